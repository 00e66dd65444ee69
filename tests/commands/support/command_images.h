#pragma once
// Image files for command tests, written by the image library into a
// folder, named as the engine names files.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "image/surface/memory_image.h"
#include "platform/os/file.h"

namespace commandtest {

// A PNG of that size in one colour; with alpha when the colour's alpha is
// not 0xFF. The answer is its path with "/", ready for a script's string.
inline std::u16string WriteCommandPng(const std::filesystem::path& folder, const std::string& name, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t colour) {
    const std::string system = (folder / name).string();
    const std::u16string path = platform::os::FromSystemPath(system);
    CMemoryImage image;
    const std::uint32_t format = (colour >> 24) == 0xFF ? PixelFormat::X8R8G8B8 : PixelFormat::A8R8G8B8;
    EXPECT_TRUE(image.CreateWithFormat(width, height, format));
    EXPECT_TRUE(image.FillRect(colour, nullptr));
    EXPECT_TRUE(image.SavePng(path.c_str(), nullptr, 0));
    return std::u16string(system.begin(), system.end());
}

// ASCII texts only (the test folders' paths).
inline std::string Narrow(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}
inline std::u16string Widen(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

} // namespace commandtest
