// COffscreenImage and the factory's image makers on the headless device.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "files/file/file_callbacks.h"
#include "graphics/images/offscreen_image.h"
#include "graphics/resources/resource_factory.h"
#include "graphics_fixture.h"

namespace {

using graphicstest::GraphicsTest;
using graphicstest::PartsDouble;
using graphicstest::WindowedSettings;
using platform::gfx::headless::AdapterConfig;
namespace headless = platform::gfx::headless;

// Appends the low `bytes` bytes of v, least significant first, whatever the host's byte order:
// PutLe(f, 54, 4) adds 36 00 00 00 in hex. `bytes` must stay at 4 or below, because shifting a
// 32-bit value by 32 or more is undefined.
void PutLe(std::vector<unsigned char>& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A 2 x 2 24-bit BMP, rows bottom-up: top row red, green; bottom row blue, white.
std::vector<unsigned char> TwoByTwoBmp() {
    std::vector<unsigned char> f;
    f.push_back('B');
    f.push_back('M');
    // File size: 14 bytes of file header, 40 of info header and 16 of pixels, 70 in all. The
    // offset written two calls further down, 54, is the same sum without the pixels.
    PutLe(f, 14 + 40 + 16, 4);
    PutLe(f, 0, 4);
    PutLe(f, 14 + 40, 4);
    PutLe(f, 40, 4);
    // Width, then height. A positive height means rows stored bottom-up, which is why the bottom
    // row is appended before the top one.
    PutLe(f, 2, 4);
    PutLe(f, 2, 4);
    PutLe(f, 1, 2);
    PutLe(f, 24, 2);
    PutLe(f, 0, 4);
    // Pixel bytes: a row of two pixels takes 6 bytes and is padded to a multiple of four, so two
    // rows of 8 make 16.
    PutLe(f, 16, 4);
    PutLe(f, 2835, 4);
    PutLe(f, 2835, 4);
    PutLe(f, 0, 4);
    PutLe(f, 0, 4);
    const unsigned char bottom[] = {0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0}; // blue, white (B, G, R), padding
    const unsigned char top[] = {0, 0, 0xFF, 0, 0xFF, 0, 0, 0};          // red, green
    f.insert(f.end(), bottom, bottom + 8);
    f.insert(f.end(), top, top + 8);
    return f;
}

// Each char becomes one UTF-16 unit with no decoding, so the result names the same file as long as
// the path is plain ASCII.
std::u16string WidePath(const std::filesystem::path& p) {
    const std::string s = p.string();
    return std::u16string(s.begin(), s.end());
}

// Fixture holding one windowed device on the headless platform. The device is built from raw
// pointers to m_info and m_parts, so both must outlive it; the members are declared in that order,
// and the explicit resets follow it too.
class OffscreenImageTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        MakeDevice();
    }
    void TearDown() override {
        // The still-drawing count is set through a free function and lives outside the fixture.
        // Clearing it here keeps a test that stopped at a failed ASSERT from passing its count on
        // to the next one.
        headless::SetStillDrawingLocks(0);
        m_device.reset();
        m_info.reset();
        GraphicsTest::TearDown();
    }
    // Can be called again after ConfigureAdapter, so that a new device and factory ask the changed
    // adapter. The old pair goes first; plain assignment would build the new device while the old
    // one was still alive. Images and factory pointers taken from the earlier device are stale
    // afterwards.
    void MakeDevice() {
        m_device.reset();
        m_info.reset();
        DisplaySettings settings = WindowedSettings(320, 240);
        settings.m_fullWidth = 640;
        settings.m_fullHeight = 480;
        m_info = std::make_unique<CDirect3DInfo>(nullptr, &settings);
        m_device = std::make_unique<CDirect3DDevice>(nullptr, m_info.get(), &m_parts);
        // Borrowed from the device, so it has to be fetched again each time the device is rebuilt.
        m_factory = m_device->GetResourceFactory();
    }

    PartsDouble m_parts;
    std::unique_ptr<CDirect3DInfo> m_info;
    std::unique_ptr<CDirect3DDevice> m_device;
    CResourceFactory* m_factory = nullptr;
};

TEST_F(OffscreenImageTest, TextureFormatsFollowTheAdapter) {
    // Index 0 is the opaque choice and index 1 the one with alpha; the default adapter offers
    // 32-bit formats for both.
    EXPECT_EQ(m_factory->GetTextureFormat(0), D3DFMT_X8R8G8B8);
    EXPECT_EQ(m_factory->GetTextureFormat(1), D3DFMT_A8R8G8B8);
    // Without A8R8G8B8 textures: the 16-bit pair.
    ConfigureAdapter([](AdapterConfig& c) {
        // && binds tighter than ?:, so both comparisons form the condition: A8R8G8B8 is refused as
        // a texture, and other queries succeed.
        c.checkDeviceFormat = [](D3DFORMAT, DWORD, D3DRESOURCETYPE type, D3DFORMAT format) -> HRESULT {
            return type == D3DRTYPE_TEXTURE && format == D3DFMT_A8R8G8B8 ? D3DERR_NOTAVAILABLE : S_OK;
        };
    });
    MakeDevice();
    EXPECT_EQ(m_factory->GetTextureFormat(0), D3DFMT_R5G6B5);
    EXPECT_EQ(m_factory->GetTextureFormat(1), D3DFMT_A4R4G4B4);
    // A4R4G4B4 textures but no R5G6B5 surfaces: both the display format.
    ConfigureAdapter([](AdapterConfig& c) {
        c.checkDeviceFormat = [](D3DFORMAT, DWORD, D3DRESOURCETYPE type, D3DFORMAT format) -> HRESULT {
            if (type == D3DRTYPE_TEXTURE && format == D3DFMT_A8R8G8B8)
                return D3DERR_NOTAVAILABLE;
            // Refusing R5G6B5 as a surface is enough to rule out A4R4G4B4 as well, though its
            // texture query still succeeds: the 16-bit formats are taken as a pair or not at all.
            if (type == D3DRTYPE_SURFACE && format == D3DFMT_R5G6B5)
                return D3DERR_NOTAVAILABLE;
            return S_OK;
        };
    });
    MakeDevice();
    EXPECT_EQ(m_factory->GetTextureFormat(0), D3DFMT_X8R8G8B8);
    EXPECT_EQ(m_factory->GetTextureFormat(1), D3DFMT_X8R8G8B8);
}

TEST_F(OffscreenImageTest, MakersAndTheirFailures) {
    interface_ptr<CImage> image;
    // Unequal sides, 5 by 3, let the GetSize check below catch a swapped width and height.
    ASSERT_TRUE(m_device->CreateImage(&image, 5, 3, 1));
    auto* device = static_cast<COffscreenImage*>(image.Get());
    EXPECT_EQ(device->GetD3DFormat(), D3DFMT_A8R8G8B8);
    EXPECT_TRUE(device->IsSystemMemory());
    // GetFormat returns the library's own format code, not the D3DFORMAT value: 9 goes with
    // A8R8G8B8, and 3 with R5G6B5 further down.
    EXPECT_EQ(device->GetFormat(), 9u);
    EXPECT_TRUE(device->HasAlpha());
    EXPECT_EQ(device->IsImplemented(), 1);
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    device->GetSize(&w, &h);
    EXPECT_EQ(w, 5u);
    EXPECT_EQ(h, 3u);
    void* out = nullptr;
    ASSERT_EQ(device->QueryInterface(InterfaceId::DeviceImage, &out), S_OK);
    EXPECT_EQ(out, device);
    // A successful QueryInterface hands out a counted reference. This gives it back, leaving the
    // holder's own as the last one, so that replacing the image below really frees it.
    device->Release();
    ASSERT_EQ(device->QueryInterface(InterfaceId::FileImage, &out), S_OK);
    device->Release();

    // The holder gives up what it held first.
    ASSERT_TRUE(m_device->CreateImageWithFormat(&image, 2, 2, 3));
    EXPECT_EQ(static_cast<COffscreenImage*>(image.Get())->GetD3DFormat(), D3DFMT_R5G6B5);
    // One, not two: the 5 x 3 image left the factory's list when the holder let go of it.
    EXPECT_EQ(m_factory->GetImageCount(), 1u);
    // Codes without a Direct3D format: empty holder, nothing kept.
    EXPECT_FALSE(m_device->CreateImageWithFormat(&image, 2, 2, 7));
    // The failed call still releases the R5G6B5 image held until now, which takes the count from 1
    // to 0.
    EXPECT_FALSE(image);
    EXPECT_EQ(m_factory->GetImageCount(), 0u);
    EXPECT_EQ(m_factory->CreateImageWithFormat(2, 2, D3DFMT_UNKNOWN, true), nullptr);
    EXPECT_EQ(m_factory->GetImageCount(), 0u);

    // Format 0 on a live image leaves it without a surface.
    COffscreenImage* kept = m_factory->CreateImage(4, 4, 0, true);
    ASSERT_NE(kept, nullptr);
    // The old surface is gone even though the call fails, so a caller can't fall back on the
    // earlier picture. The object itself stays valid and still has to be released.
    EXPECT_FALSE(kept->CreateWithD3DFormat(4, 4, D3DFMT_UNKNOWN, true));
    EXPECT_EQ(kept->GetSurface(), nullptr);
    EXPECT_EQ(kept->GetD3DFormat(), D3DFMT_UNKNOWN);
    EXPECT_FALSE(kept->Lock());
    kept->Release(); // the last reference goes back to the factory
    EXPECT_EQ(m_factory->GetImageCount(), 0u);
}

TEST_F(OffscreenImageTest, LockAndFill) {
    COffscreenImage* image = m_factory->CreateImage(4, 2, 1, true);
    ASSERT_NE(image, nullptr);
    // Right and bottom are exclusive: columns 1 and 2 of both rows. Pixel (2, 1) therefore takes
    // the second colour, while (0, 0) and (3, 1) keep the first.
    RECT r = {1, 0, 3, 2};
    EXPECT_EQ(image->FillRect(0xFF102030u, nullptr), 1u);
    EXPECT_EQ(image->FillRect(0x80405060u, &r), 1u);
    EXPECT_EQ(image->GetDesc().m_bits, nullptr); // pixels only while locked
    EXPECT_EQ(image->GetPixelColor(0, 0), 0xFF102030u);
    EXPECT_EQ(image->GetPixelColor(2, 1), 0x80405060u);
    {
        // The lock lasts for this block; its destructor unlocks the image, which is why m_bits is
        // null again right after it.
        CImageLock lock(image);
        ASSERT_TRUE(lock.IsLocked());
        // Four pixels of 4 bytes need at least 16. The pitch may be larger, so row 1 is reached by
        // adding the pitch and not the width.
        EXPECT_GE(lock.GetPitch(), 16);
        const auto* row = reinterpret_cast<const std::uint32_t*>(lock.GetBits() + lock.GetPitch());
        EXPECT_EQ(row[3], 0xFF102030u);
    }
    EXPECT_EQ(image->GetDesc().m_bits, nullptr);

    // Default-pool images are filled by the device and never locked.
    COffscreenImage* pooled = m_factory->CreateImage(4, 4, 0, false);
    ASSERT_NE(pooled, nullptr);
    EXPECT_FALSE(pooled->IsSystemMemory());
    EXPECT_FALSE(pooled->Lock());
    EXPECT_EQ(pooled->FillRect(0xFF00FF00u, nullptr), 1u);
    pooled->Release();
    image->Release();
}

TEST_F(OffscreenImageTest, LockRetriesASurfaceStillDrawingForABoundedTime) {
    COffscreenImage* image = m_factory->CreateImage(2, 2, 0, true);
    ASSERT_NE(image, nullptr);
    // Three refusals lie within what Lock tolerates, so the caller sees a plain success. The count
    // below is large enough to outlast the retries.
    headless::SetStillDrawingLocks(3);
    EXPECT_TRUE(image->Lock());
    image->Unlock();
    // A surface that never finishes gives up instead of spinning.
    headless::SetStillDrawingLocks(0xFFFFFFFFu);
    EXPECT_FALSE(image->Lock());
    EXPECT_EQ(image->GetDesc().m_bits, nullptr);
    headless::SetStillDrawingLocks(0);
    // Giving up leaves no half-held lock behind: once the surface is free, the same image locks
    // again.
    EXPECT_TRUE(image->Lock());
    image->Unlock();
    image->Release();
}

TEST_F(OffscreenImageTest, WrapsAnExistingSurface) {
    IDirect3DSurface9* surface = nullptr;
    ASSERT_EQ(m_device->GetD3DDevice()->CreateOffscreenPlainSurface(3, 5, D3DFMT_R5G6B5, D3DPOOL_SYSTEMMEM, &surface,
                                                                    nullptr),
              S_OK);
    {
        // The wrapper sits on the stack and holds a reference of its own beside the test's, so the
        // surface outlives it.
        COffscreenImage wrapped(surface, m_device->GetD3DDevice());
        EXPECT_EQ(wrapped.GetFactory(), nullptr);
        EXPECT_EQ(wrapped.GetD3DFormat(), D3DFMT_R5G6B5);
        // The same code, 3, that CreateImageWithFormat turns into R5G6B5; here it is worked out
        // backwards from the surface.
        EXPECT_EQ(wrapped.GetFormat(), 3u);
        EXPECT_TRUE(wrapped.IsSystemMemory());
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        wrapped.GetSize(&w, &h);
        EXPECT_EQ(w, 3u);
        EXPECT_EQ(h, 5u);
        EXPECT_EQ(wrapped.GetDesc().m_bits, nullptr);
        EXPECT_TRUE(wrapped.Lock());
        EXPECT_NE(wrapped.GetDesc().m_bits, nullptr);
        wrapped.Unlock();
        // Without a factory nothing can be made in it.
        EXPECT_FALSE(wrapped.CreateWithD3DFormat(2, 2, D3DFMT_A8R8G8B8, true));
        EXPECT_EQ(wrapped.Create(2, 2, 0), 0);
        // Its final release gives up the surface, not the object.
        EXPECT_EQ(wrapped.Destroy(), 1);
        EXPECT_EQ(wrapped.GetSurface(), nullptr);
    }
    // Zero means the test held the last reference: the wrapper gave back exactly the one it took,
    // although both Destroy and its destructor ran.
    EXPECT_EQ(surface->Release(), 0u);
}

TEST_F(OffscreenImageTest, LoadsImageFiles) {
    // The clock's tick count in the name keeps separate runs from sharing a directory.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("graphics_images_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "two.bmp";
    {
        const auto bytes = TwoByTwoBmp();
        // The stream closes at the end of this block, so the bytes are on disk before the loader
        // opens the file.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const std::u16string path = WidePath(file);
    // Pixels are addressed from the top left, so (0, 0) is red although the file stores the blue
    // and white row first. The mask drops the top byte, which carries no meaning in X8R8G8B8.
    auto check = [](CImage* image) {
        auto* device = static_cast<COffscreenImage*>(image);
        EXPECT_TRUE(device->IsSystemMemory());
        EXPECT_EQ(device->GetD3DFormat(), D3DFMT_X8R8G8B8);
        EXPECT_EQ(image->GetPixelColor(0, 0) & 0xFFFFFF, 0xFF0000u);
        EXPECT_EQ(image->GetPixelColor(1, 0) & 0xFFFFFF, 0x00FF00u);
        EXPECT_EQ(image->GetPixelColor(0, 1) & 0xFFFFFF, 0x0000FFu);
        EXPECT_EQ(image->GetPixelColor(1, 1) & 0xFFFFFF, 0xFFFFFFu);
    };
    interface_ptr<CImage> image;
    ASSERT_TRUE(m_device->LoadImageFile(&image, path.c_str()));
    check(image.Get());
    FileIoCallbacks callbacks{};
    ASSERT_TRUE(GetWin32ReadCallbacks(&callbacks));
    interface_ptr<CImage> second;
    // The same file through callbacks passed in by the caller must give the same picture as the
    // plain loader.
    ASSERT_TRUE(m_device->LoadImageFileWithCallbacks(&second, path.c_str(), &callbacks));
    check(second.Get());
    EXPECT_EQ(m_factory->GetImageCount(), 2u);

    // A missing or broken file: empty holder, the list unchanged.
    const std::u16string missing = WidePath(dir / "missing.bmp");
    // `second` holds a good image at this point. The failed load releases it, so the count falls
    // from 2 to 1, the one left being `image`.
    EXPECT_FALSE(m_device->LoadImageFile(&second, missing.c_str()));
    EXPECT_FALSE(second);
    EXPECT_EQ(m_factory->GetImageCount(), 1u);
    {
        std::ofstream out(dir / "short.bmp", std::ios::binary);
        const auto bytes = TwoByTwoBmp();
        // Twenty bytes hold the whole 14-byte file header but just 6 bytes of the info header, so
        // the signature is right and the rest is cut off.
        out.write(reinterpret_cast<const char*>(bytes.data()), 20);
    }
    const std::u16string truncated = WidePath(dir / "short.bmp");
    EXPECT_EQ(m_factory->LoadImage(truncated.c_str()), nullptr);
    EXPECT_EQ(m_factory->GetImageCount(), 1u);
    std::filesystem::remove_all(dir);
}

TEST_F(OffscreenImageTest, DefaultPoolImagesOverAReset) {
    COffscreenImage* kept = m_factory->CreateImage(8, 8, 0, true);
    COffscreenImage* pooled[3] = {};
    for (auto& p : pooled) {
        p = m_factory->CreateImage(8, 4, 1, false);
        ASSERT_NE(p, nullptr);
    }
    // Remembered to show that a system-memory surface passes through the reset untouched, as the
    // very same object.
    IDirect3DSurface9* keptSurface = kept->GetSurface();
    headless::LoseDevices();
    // While the device is still lost, the restore reports failure and can be tried again later.
    EXPECT_FALSE(m_device->RestoreDevice());
    headless::RestoreDevices();
    // The reset goes through only when every default-pool surface was released.
    ASSERT_TRUE(m_device->RestoreDevice());
    EXPECT_EQ(kept->GetSurface(), keptSurface);
    for (auto* p : pooled) {
        // These surfaces were made anew, so their pointers say nothing; the description shows that
        // each came back with its first size, format and pool.
        ASSERT_NE(p->GetSurface(), nullptr);
        D3DSURFACE_DESC desc{};
        p->GetSurface()->GetDesc(&desc);
        EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
        EXPECT_EQ(desc.Width, 8u);
        EXPECT_EQ(desc.Height, 4u);
        EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
    }
    // A reset of a usable device (a settings change) passes the same rule;
    // a full-screen switch without a mode of the window's size fails.
    EXPECT_FALSE(m_device->SetFullScreen(true));
    const DisplaySettings next = WindowedSettings(640, 480);
    ASSERT_TRUE(m_device->ChangeDisplaySettings(&next));
    EXPECT_NE(pooled[2]->GetSurface(), nullptr);
    pooled[0]->Release();
    // Images still held when the device goes are deleted by its factory.
}

} // namespace
