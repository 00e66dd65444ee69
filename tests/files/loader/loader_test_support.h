#pragma once
// Test helpers for the resource loaders: a system context with a headless
// graphics device and sound device, image files written by the image
// library, a small WAVE file, and file callbacks that count every open.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/hub/system_context.h"
#include "files/file/file_callbacks.h"
#include "graphics/device/direct3d_device.h"
#include "graphics/device/direct3d_info.h"
#include "image/file/image_file.h"
#include "image/surface/memory_image.h"
#include "platform/audio/headless_audio.h"
#include "platform/gfx/headless.h"
#include "platform/os/file.h"
#include "sound/device/primary_format.h"
#include "sound/device/sound_device.h"
#include "tests/common/temp_dir.h"
#include "tests/graphics/graphics_fixture.h"

namespace loadertest {

inline std::filesystem::path LoaderTempDir() {
    return testcommon::ProcessTempDir("loader_tests_");
}

// The engine's name of a file in the temporary folder.
inline std::u16string LoaderPath(const std::string& name) {
    return platform::os::FromSystemPath((LoaderTempDir() / name).string());
}

// An opaque PNG of that size in one colour, written once per process.
inline std::u16string WritePng(const std::string& name, std::uint32_t width, std::uint32_t height,
                               std::uint32_t colour = 0xFF336699) {
    static std::set<std::string> written;
    const std::u16string path = LoaderPath(name);
    if (written.insert(name).second) {
        CMemoryImage image;
        EXPECT_TRUE(image.CreateWithFormat(width, height, PixelFormat::X8R8G8B8));
        EXPECT_TRUE(image.FillRect(colour, nullptr));
        EXPECT_TRUE(image.SavePng(path.c_str(), nullptr, 0));
    }
    return path;
}

// 100 ms of 16-bit mono PCM at 22050 Hz in a RIFF WAVE file.
inline std::u16string WriteWave(const std::string& name) {
    const std::uint32_t rate = 22050, frames = 2205, bytes = frames * 2;
    std::vector<std::uint8_t> f;
    auto put = [&f](std::uint32_t v, int size) {
        for (int i = 0; i < size; ++i)
            f.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto tag = [&f](const char* t) { f.insert(f.end(), t, t + 4); };
    tag("RIFF");
    put(36 + bytes, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2); // PCM
    put(1, 2); // mono
    put(rate, 4);
    put(rate * 2, 4);
    put(2, 2);
    put(16, 2);
    tag("data");
    put(bytes, 4);
    for (std::uint32_t i = 0; i < frames; ++i)
        put(static_cast<std::uint16_t>((i * 37) % 8000 + 1000), 2);
    const auto path = LoaderTempDir() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    return platform::os::FromSystemPath(path.string());
}

// Read callbacks over the system ones that count the opens of each path.
struct OpenCounter {
    static std::map<std::u16string, int>& Opens() {
        static std::map<std::u16string, int> opens;
        return opens;
    }
    static FileIoCallbacks& System() {
        static FileIoCallbacks callbacks{};
        return callbacks;
    }
    static void* Open(const char16_t* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition) {
        ++Opens()[path];
        return System().Open(path, access, share, disposition);
    }
    static FileIoCallbacks Make() {
        GetWin32ReadCallbacks(&System());
        FileIoCallbacks counting = System();
        counting.Open = &OpenCounter::Open;
        return counting;
    }
    static int Count(const std::u16string& path) {
        auto it = Opens().find(path);
        return it == Opens().end() ? 0 : it->second;
    }
};

// A registered system context holding a headless graphics device with a
// 320 x 240 screen and, on request, a headless sound device.
class LoaderContextTest : public graphicstest::GraphicsTest {
protected:
    static constexpr std::uint32_t kScreenWidth = 320;
    static constexpr std::uint32_t kScreenHeight = 240;

    void SetUp() override {
        ASSERT_EQ(GetSystemContext(), nullptr);
        graphicstest::GraphicsTest::SetUp();
        platform::audio::headless::Reset();
        OpenCounter::Opens().clear();
        m_context = std::make_unique<CSystemContext>();
    }
    void TearDown() override {
        m_context.reset();
        m_info.reset();
        platform::audio::headless::Reset();
        graphicstest::GraphicsTest::TearDown();
    }

    void AddGraphicsDevice() {
        DisplaySettings settings = graphicstest::WindowedSettings(kScreenWidth, kScreenHeight);
        settings.m_fullWidth = 640;
        settings.m_fullHeight = 480;
        m_info = std::make_unique<CDirect3DInfo>(nullptr, &settings);
        m_context->m_graphicsDevice.Reset(new CDirect3DDevice(nullptr, m_info.get()));
        m_counting = OpenCounter::Make();
        m_context->m_graphicsDevice->GetImageFile()->SetFileCallbacks(&m_counting);
    }

    void AddSoundDevice(bool listener) {
        const std::uint32_t code = 0x10 | (2u << 8) | (1u << 16) | (listener ? PrimaryFormatCode::Use3D : 0u);
        m_context->m_soundDevice.Reset(new CSoundDevice(nullptr, nullptr, code));
    }

    CDirect3DDevice& Device() { return *m_context->m_graphicsDevice.Deref(); }

    std::unique_ptr<CSystemContext> m_context;
    std::unique_ptr<CDirect3DInfo> m_info;
    FileIoCallbacks m_counting{};
};

} // namespace loadertest
