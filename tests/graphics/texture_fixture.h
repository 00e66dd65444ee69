/*
 * Gives each test a resource factory on a fresh headless device and turns texture contents into
 * plain pixel vectors that can be compared. TextureFactoryDevice passes the fixture's device
 * pointers and parameters to the factory, so MakeFactory fills it in before building the factory,
 * and drops the old factory before replacing the device. Pixels go in through FillStaging, which
 * leaves the upload to the caller, and come back row-major through ReadTargetLevel or
 * DrawTextureLevel. Both read paths end in a copy to 32-bit values, so formats stay limited to the
 * two that Is32Bit accepts.
 */
#pragma once
// A resource factory over the headless device for the texture tests, with
// read-backs of a texture level: render-target levels are copied out, other
// textures are drawn one texel per pixel onto the back buffer.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "graphics/resources/resource_factory.h"
#include "graphics/resources/texture.h"
#include "resource_device_fixture.h"

namespace texturetest {

using platform::com::ComPtr;
namespace headless = platform::gfx::headless;

// The device as the factory sees it; records the camera requests.
class TextureFactoryDevice : public IFactoryDevice {
public:
    IDirect3D9* GetDirect3D9() const override { return d3d; }
    IDirect3DDevice9* GetD3DDevice() const override { return device; }
    std::uint32_t GetAdapterIndex() const override { return 0; }
    const D3DPRESENT_PARAMETERS& GetPresentParameters() const override { return params; }
    IDeviceResource* GetDrawContextResource() const override { return nullptr; }
    IImageFile* GetImageDecoder() const override { return nullptr; }
    // Sets one recognisable element in each matrix and leaves the rest alone; a test finds 2.0 and
    // 5.0 again in the render surface to show that these matrices were taken over.
    bool ComputeDefaultCamera(std::uint32_t width, std::uint32_t height, D3DXMATRIX* projection,
                              D3DXMATRIX* view) const override {
        cameraWidth = width;
        cameraHeight = height;
        (*projection)(0, 0) = 2.0f;
        (*view)(3, 2) = 5.0f;
        return true;
    }

    // Plain pointers without a reference of their own; the fixture's m_d3d and m_device keep the
    // objects alive, and MakeFactory refreshes both pointers when it makes a new device.
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    D3DPRESENT_PARAMETERS params{};
    // Mutable because ComputeDefaultCamera is const in the interface but has to record the size it
    // was asked for. A later request overwrites the earlier one.
    mutable std::uint32_t cameraWidth = 0;
    mutable std::uint32_t cameraHeight = 0;
};

class TextureTest : public resourcetest::ResourceDeviceTest {
protected:
    void SetUp() override {
        resourcetest::ResourceDeviceTest::SetUp();
        MakeFactory();
    }
    // The factory goes first, so that what it holds on the device is given up before the base
    // class takes the device down.
    void TearDown() override {
        m_factory.reset();
        resourcetest::ResourceDeviceTest::TearDown();
    }

    // A new device of 512 x 512 under the changed adapter, and its factory.
    void MakeFactory(const std::function<void(headless::AdapterConfig&)>& change = {}) {
        // The old factory refers to the old device, so it is dropped before MakeDevice replaces
        // that device. Pointers a test got from the earlier factory must not be used after this.
        m_factory.reset();
        // Works on a copy of the current settings, so a change adds to what is already set. The
        // copy is put back before MakeDevice, because the new device is made under it.
        auto config = headless::GetAdapterConfig();
        if (change)
            change(config);
        headless::SetAdapterConfig(config);
        MakeDevice(512, 512);
        m_double.d3d = m_d3d.Get();
        m_double.device = m_device.Get();
        m_double.params = m_params;
        // Changed just in the copy the factory sees; m_params, which LoseAndReset hands to the
        // device, keeps its own format.
        m_double.params.BackBufferFormat = D3DFMT_X8R8G8B8;
        m_factory = std::make_unique<CResourceFactory>(m_double);
    }

    // The lost-device round of the factory over a real device reset (which
    // fails while any default-pool object is still alive).
    void LoseAndReset() {
        EXPECT_TRUE(m_factory->OnLostDevice());
        // A failed assertion leaves this function before OnResetDevice, but the calling test goes
        // on, so later failures there may stem from this line.
        ASSERT_EQ(m_device->Reset(&m_params), D3D_OK);
        EXPECT_TRUE(m_factory->OnResetDevice());
    }

    // Level `level` of a render-target texture, row-major ARGB.
    std::vector<std::uint32_t> ReadTargetLevel(IDirect3DTexture9* texture, UINT level = 0) {
        ComPtr<IDirect3DSurface9> surface;
        EXPECT_EQ(texture->GetSurfaceLevel(level, surface.ReleaseAndGetAddressOf()), D3D_OK);
        return ReadTargetSurface(surface.Get());
    }
    // A default-pool render target cannot be locked directly, so it is copied to a system-memory
    // surface first. GetRenderTargetData wants the same size and format on both sides, hence the
    // description taken from the source.
    std::vector<std::uint32_t> ReadTargetSurface(IDirect3DSurface9* surface) {
        D3DSURFACE_DESC d{};
        surface->GetDesc(&d);
        ComPtr<IDirect3DSurface9> copy;
        EXPECT_EQ(m_device->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM,
                                                        copy.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        EXPECT_EQ(m_device->GetRenderTargetData(surface, copy.Get()), D3D_OK);
        return ReadSystemSurface(copy.Get());
    }
    static bool Is32Bit(D3DFORMAT format) { return format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8; }
    static std::vector<std::uint32_t> ReadSystemSurface(IDirect3DSurface9* surface) {
        D3DSURFACE_DESC d{};
        surface->GetDesc(&d);
        EXPECT_TRUE(Is32Bit(d.Format));
        // EXPECT_TRUE lets the function go on, so other formats leave here with an empty vector
        // instead of being copied at four bytes per pixel.
        if (!Is32Bit(d.Format))
            return {};
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(surface->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        std::vector<std::uint32_t> out(static_cast<std::size_t>(d.Width) * d.Height);
        // Rows are copied one by one because the pitch may be larger than Width * 4; the result
        // has no gaps between rows.
        for (UINT y = 0; y < d.Height; ++y)
            std::memcpy(&out[y * d.Width], static_cast<const std::uint8_t*>(lr.pBits) + y * lr.Pitch, d.Width * 4);
        surface->UnlockRect();
        return out;
    }

    // Level 0 of any texture drawn one texel per pixel at the back buffer's
    // top-left with point sampling; the w x h pixels, row-major.
    std::vector<std::uint32_t> DrawTextureLevel(IDirect3DTexture9* texture) {
        D3DSURFACE_DESC d{};
        EXPECT_EQ(texture->GetLevelDesc(0, &d), D3D_OK);
        const float w = static_cast<float>(d.Width), h = static_cast<float>(d.Height);
        // Direct3D 9 puts pixel centres at whole coordinates, so the quad is moved by half a pixel
        // to make texel and pixel centres meet. For a width of 16 it spans -0.5 to 15.5, and pixel
        // 0 samples u = 0.5 / 16, the centre of texel 0. The corners are in strip order: top left,
        // top right, bottom left, bottom right.
        const Vertex2D quad[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 0, 0},
                                  {w - 0.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 1, 0},
                                  {-0.5f, h - 0.5f, 0, 1, 0xFFFFFFFFu, 0, 1},
                                  {w - 0.5f, h - 0.5f, 0, 1, 0xFFFFFFFFu, 1, 1}};
        ComPtr<IDirect3DVertexBuffer9> vb;
        EXPECT_EQ(m_device->CreateVertexBuffer(sizeof quad, 0, kVertex2DFormat, D3DPOOL_SYSTEMMEM,
                                               vb.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        void* p = nullptr;
        vb->Lock(0, 0, &p, 0);
        std::memcpy(p, quad, sizeof quad);
        vb->Unlock();
        m_device->SetTexture(0, texture);
        m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        m_device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        m_device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
        m_device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        m_device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
        // Colour and alpha are both taken from the texture alone, so the vertex colour has no part
        // in the result.
        m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        m_device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        m_device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        m_device->SetRenderState(D3DRS_LIGHTING, 0);
        m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        // Without this, texels with low alpha could be mixed with the clear colour instead of
        // being written as they are.
        m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
        m_device->SetFVF(kVertex2DFormat);
        m_device->SetStreamSource(0, vb.Get(), 0, sizeof(Vertex2D));
        // The clear colour differs from the colours the tests draw, so a pixel the quad misses
        // shows up as a wrong value.
        EXPECT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x12345678u, 1.0f, 0), D3D_OK);
        EXPECT_EQ(m_device->BeginScene(), D3D_OK);
        EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
        EXPECT_EQ(m_device->EndScene(), D3D_OK);
        // Takes the buffer and the texture off the device, which would otherwise keep references
        // to them and could make a later reset fail.
        m_device->SetStreamSource(0, nullptr, 0, 0);
        m_device->SetTexture(0, nullptr);
        const std::vector<std::uint32_t> target = ReadTarget();
        std::vector<std::uint32_t> out(static_cast<std::size_t>(d.Width) * d.Height);
        // The target's rows are BackBufferWidth pixels long and the result's rows d.Width, so the
        // two need different strides. The texture must fit the 512 x 512 back buffer.
        for (UINT y = 0; y < d.Height; ++y)
            for (UINT x = 0; x < d.Width; ++x)
                out[y * d.Width + x] = target[y * m_params.BackBufferWidth + x];
        return out;
    }

    // Fills a rectangle (null: all) of a texture's staging surface through
    // the lent image, without uploading it.
    static void FillStaging(CTextureBase& texture, std::uint32_t argb, const RECT* rect) {
        IDirect3DSurface9* staging = texture.GetStagingSurface();
        ASSERT_NE(staging, nullptr);
        D3DSURFACE_DESC d{};
        staging->GetDesc(&d);
        ASSERT_TRUE(Is32Bit(d.Format));
        const RECT whole{0, 0, static_cast<LONG>(d.Width), static_cast<LONG>(d.Height)};
        // The rectangle is used as given, without clipping, so it must lie inside the surface.
        // Right and bottom are exclusive.
        const RECT r = rect != nullptr ? *rect : whole;
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(staging->LockRect(&lr, nullptr, 0), D3D_OK);
        for (LONG y = r.top; y < r.bottom; ++y)
            for (LONG x = r.left; x < r.right; ++x)
                std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &argb, 4);
        staging->UnlockRect();
    }

    TextureFactoryDevice m_double;
    // Declared after m_double, which it refers to, so it would also be destroyed before it.
    std::unique_ptr<CResourceFactory> m_factory;
};

inline std::uint32_t At(const std::vector<std::uint32_t>& pixels, std::uint32_t width, std::uint32_t x,
                        std::uint32_t y) {
    // An index past the end of the vector throws, but an x of width or more in an earlier row
    // reads from the next row, so width must be the real row length.
    return pixels.at(static_cast<std::size_t>(y) * width + x);
}

} // namespace texturetest
