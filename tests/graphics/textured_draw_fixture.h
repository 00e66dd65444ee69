#pragma once
// A real device for the texture, mesh and frame tests: textures made from
// pixel lists, a frame helper, the .x fixtures and file callbacks over files
// kept in memory (which log what was opened and how much was read).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/io/file_io_callbacks.h"
#include "draw_fixture.h"
#include "graphics/resources/mesh_object.h"
#include "graphics/resources/texture.h"
#include "graphics/resources/tiled_texture.h"

namespace texdrawtest {

// Files the memory callbacks answer, by name as asked.
struct MemoryFiles {
    std::map<std::u16string, std::string> files;
    std::vector<std::u16string> opened;
    // Added to the true size when asked for it (a file that reads short).
    std::uint64_t sizeLie = 0;
    // Size answered in place of the true one when not zero.
    std::uint64_t sizeOverride = 0;
    std::uint64_t bytesRead = 0;
};

inline MemoryFiles*& CurrentMemoryFiles() {
    static MemoryFiles* files = nullptr;
    return files;
}

struct MemoryFileHandle {
    const std::string* data;
    std::uint64_t position;
};

inline FileIoCallbacks MemoryFileCallbacks() {
    FileIoCallbacks io{};
    io.Open = [](const char16_t* path, std::uint32_t, std::uint32_t, std::uint32_t) -> void* {
        MemoryFiles* files = CurrentMemoryFiles();
        files->opened.emplace_back(path);
        const auto found = files->files.find(path);
        if (found == files->files.end())
            return nullptr;
        return new MemoryFileHandle{&found->second, 0};
    };
    io.Transfer = [](void* handle, void* buffer, std::uint32_t count, std::uint32_t* done, void*) {
        auto* file = static_cast<MemoryFileHandle*>(handle);
        const std::uint64_t left = file->data->size() - file->position;
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, left));
        std::memcpy(buffer, file->data->data() + file->position, n);
        file->position += n;
        CurrentMemoryFiles()->bytesRead += n;
        *done = n;
        return true;
    };
    io.Seek = [](void*, std::int64_t, std::int64_t*, std::uint32_t) { return false; };
    io.SizeOrFlush = [](void* handle, std::uint64_t* size) {
        const MemoryFiles* files = CurrentMemoryFiles();
        const std::uint64_t real = static_cast<MemoryFileHandle*>(handle)->data->size();
        *size = files->sizeOverride != 0 ? files->sizeOverride : real + files->sizeLie;
        return true;
    };
    io.Close = [](void* handle) {
        delete static_cast<MemoryFileHandle*>(handle);
        return true;
    };
    return io;
}

// A 24-bit bottom-up BMP of one colour.
inline std::string SolidBmp(std::uint32_t w, std::uint32_t h, std::uint32_t rgb) {
    const std::uint32_t row = (w * 3 + 3) / 4 * 4;
    const std::uint32_t size = 54 + row * h;
    std::string out(size, '\0');
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = static_cast<char>(v >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    out[26] = 1;
    out[28] = 24;
    put32(34, row * h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::size_t at = 54 + y * row + x * 3;
            out[at] = static_cast<char>(rgb & 0xFF);
            out[at + 1] = static_cast<char>(rgb >> 8 & 0xFF);
            out[at + 2] = static_cast<char>(rgb >> 16 & 0xFF);
        }
    return out;
}

inline std::string ReadMeshFixture(const char* name) {
    std::ifstream file(std::string(MESH_FIXTURE_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class TexturedDrawTest : public drawtest::DrawDeviceTest {
protected:
    void SetUp() override {
        drawtest::DrawDeviceTest::SetUp();
        CurrentMemoryFiles() = &m_files;
    }
    void TearDown() override {
        CurrentMemoryFiles() = nullptr;
        drawtest::DrawDeviceTest::TearDown();
    }

    CResourceFactory* Factory() const { return m_device->GetResourceFactory(); }

    // A single texture holding the pixels; the caller releases it.
    CTexture* MakeTexture(std::uint32_t w, std::uint32_t h, const std::vector<std::uint32_t>& pixels) {
        COffscreenImage* image = MakeImage(w, h, pixels);
        CTexture* texture = Factory()->CreateSingleTextureFromImage(image, 1, false);
        image->Release();
        EXPECT_NE(texture, nullptr);
        return texture;
    }
    CTexture* MakeSolidTexture(std::uint32_t w, std::uint32_t h, std::uint32_t colour) {
        return MakeTexture(w, h, std::vector<std::uint32_t>(static_cast<std::size_t>(w) * h, colour));
    }
    CTiledTexture* MakeTiledTexture(std::uint32_t w, std::uint32_t h, const std::vector<std::uint32_t>& pixels) {
        COffscreenImage* image = MakeImage(w, h, pixels);
        CTiledTexture* texture = Factory()->CreateTiledTextureFromImage(image, 1, 256, 256);
        image->Release();
        EXPECT_NE(texture, nullptr);
        return texture;
    }

    // Begins a frame cleared to the colour (and the depth buffer to 1).
    void BeginFrame(std::uint32_t colour = 0xFF000000u) {
        ASSERT_EQ(m_device->BeginDraw(), 1u);
        DWORD flags = D3DCLEAR_TARGET;
        if (m_device->GetPresentParameters().EnableAutoDepthStencil != 0)
            flags |= D3DCLEAR_ZBUFFER;
        ASSERT_TRUE(Draw()->Clear(nullptr, flags, colour, 1.0f, 0));
    }
    std::vector<std::uint32_t> EndFrame() {
        EXPECT_EQ(m_device->Present(), 1u);
        return ReadBackBuffer();
    }

    MemoryFiles m_files;
};

} // namespace texdrawtest
