/*
 * Gives a test its own Direct3D 9 device on the headless platform, with the worker count set to
 * one. SetUp creates the interface and calls MakeDevice, which a derived fixture can call again
 * for another size. Quad builds four vertices and passes them to Draw, which copies them into a
 * temporary vertex buffer and issues one draw call in a scene of its own. Read copies the bound
 * render target into a vector and stores its width, which At needs to find a pixel, so Read has to
 * come first.
 */
#pragma once
// A headless device with a small back buffer and helpers to draw and read.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/gfx/d3d9.h"
#include "platform/gfx/headless.h"

namespace gfxtest {

using platform::com::ComPtr;

inline D3DPRESENT_PARAMETERS Windowed(UINT width, UINT height, bool depth = false) {
    D3DPRESENT_PARAMETERS p{};
    p.BackBufferWidth = width;
    p.BackBufferHeight = height;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.Windowed = 1;
    p.EnableAutoDepthStencil = depth ? 1 : 0;
    p.AutoDepthStencilFormat = D3DFMT_D24X8;
    p.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    return p;
}

// SetRenderState takes a DWORD even for float states, so the bits are copied, not converted:
// F(1.0f) is 0x3F800000, not 1.
inline DWORD F(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

// The member order must match kTlFvf, and Draw passes sizeof(V) as the stride, so an added member
// needs its flag there too.
struct TlVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
};
inline constexpr DWORD kTlFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::gfx::headless::Reset();
        platform::gfx::SetWorkerCount(1);
        m_d3d = ComPtr<IDirect3D9>::Attach(platform::gfx::Direct3DCreate9(D3D_SDK_VERSION));
        ASSERT_TRUE(m_d3d);
        MakeDevice(Windowed(8, 8, true));
    }
    void TearDown() override {
        m_device.Reset();
        m_d3d.Reset();
        platform::gfx::headless::Reset();
        platform::gfx::SetWorkerCount(1);
    }

    // Replaces the device. The new one starts from default states, so states set earlier must be
    // set again, and textures made on the old device can't be used with it. A failed ASSERT
    // returns from this function only, not from the caller.
    void MakeDevice(D3DPRESENT_PARAMETERS p) {
        m_device.Reset();
        m_params = p;
        ASSERT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &m_params,
                                      m_device.ReleaseAndGetAddressOf()),
                  D3D_OK);
        // States that make the scenes below plain: no culling, lighting or depth.
        m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        m_device->SetRenderState(D3DRS_LIGHTING, 0);
        m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    }

    // The back buffer's pixels, read through a system-memory copy.
    std::vector<std::uint32_t> Read() {
        ComPtr<IDirect3DSurface9> target;
        EXPECT_EQ(m_device->GetRenderTarget(0, target.ReleaseAndGetAddressOf()), D3D_OK);
        D3DSURFACE_DESC d{};
        target->GetDesc(&d);
        ComPtr<IDirect3DSurface9> copy;
        EXPECT_EQ(m_device->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM,
                                                        copy.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        EXPECT_EQ(m_device->GetRenderTargetData(target.Get(), copy.Get()), D3D_OK);
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        std::vector<std::uint32_t> out(static_cast<std::size_t>(d.Width) * d.Height);
        // Rows are copied one by one because Pitch may be larger than the row's bytes. Four bytes
        // per pixel are assumed.
        for (UINT y = 0; y < d.Height; ++y)
            std::memcpy(&out[y * d.Width], static_cast<const std::uint8_t*>(lr.pBits) + y * lr.Pitch, d.Width * 4);
        copy->UnlockRect();
        m_width = d.Width;
        return out;
    }
    std::uint32_t At(const std::vector<std::uint32_t>& pixels, UINT x, UINT y) const { return pixels[y * m_width + x]; }

    void Clear(D3DCOLOR color) { ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, color, 1.0f, 0), D3D_OK); }

    // The count is of primitives, not vertices: a strip of four vertices has a count of 2.
    template <class V> void Draw(D3DPRIMITIVETYPE type, UINT count, const std::vector<V>& vertices, DWORD fvf) {
        ComPtr<IDirect3DVertexBuffer9> vb;
        const UINT bytes = static_cast<UINT>(vertices.size() * sizeof(V));
        ASSERT_EQ(m_device->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, fvf, D3DPOOL_SYSTEMMEM,
                                               vb.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        void* p = nullptr;
        ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
        std::memcpy(p, vertices.data(), bytes);
        vb->Unlock();
        m_device->SetFVF(fvf);
        m_device->SetStreamSource(0, vb.Get(), 0, sizeof(V));
        ASSERT_EQ(m_device->BeginScene(), D3D_OK);
        ASSERT_EQ(m_device->DrawPrimitive(type, 0, count), D3D_OK);
        ASSERT_EQ(m_device->EndScene(), D3D_OK);
        // Unbinds the buffer so that the device doesn't keep it after vb is released.
        m_device->SetStreamSource(0, nullptr, 0, 0);
    }

    // A quad of pretransformed vertices covering [x0, x1) x [y0, y1) with the
    // engine's half-pixel shift, texture coordinates 0..1.
    void Quad(float x0, float y0, float x1, float y1, D3DCOLOR color, float u1 = 1.0f, float v1 = 1.0f) {
        // Direct3D 9 has pixel centres at whole coordinates. With x0 = 2 and x1 = 5 the edges lie
        // at 1.5 and 4.5, which covers exactly the columns 2, 3 and 4.
        const std::vector<TlVertex> v = {{x0 - 0.5f, y0 - 0.5f, 0, 1, color, 0, 0},
                                         {x1 - 0.5f, y0 - 0.5f, 0, 1, color, u1, 0},
                                         {x0 - 0.5f, y1 - 0.5f, 0, 1, color, 0, v1},
                                         {x1 - 0.5f, y1 - 0.5f, 0, 1, color, u1, v1}};
        Draw(D3DPT_TRIANGLESTRIP, 2, v, kTlFvf);
    }

    // A texture of the given texels (rows of width), A8R8G8B8, default pool via UpdateSurface.
    ComPtr<IDirect3DTexture9> MakeTexture(UINT width, UINT height, const std::vector<std::uint32_t>& texels,
                                          UINT levels = 1) {
        ComPtr<IDirect3DTexture9> staging, texture;
        EXPECT_EQ(m_device->CreateTexture(width, height, levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                          staging.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        EXPECT_EQ(m_device->CreateTexture(width, height, levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                          texture.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        // Runs on through the levels, so texels holds them one after another: for 4x4 with three
        // levels that is 16 + 4 + 1 values, and level 1 starts at index 16. Texels past the end of
        // the vector become 0.
        std::size_t at = 0;
        for (UINT level = 0; level < staging->GetLevelCount(); ++level) {
            D3DSURFACE_DESC d{};
            staging->GetLevelDesc(level, &d);
            D3DLOCKED_RECT lr{};
            EXPECT_EQ(staging->LockRect(level, &lr, nullptr, 0), D3D_OK);
            for (UINT y = 0; y < d.Height; ++y)
                for (UINT x = 0; x < d.Width; ++x) {
                    const std::uint32_t c = at < texels.size() ? texels[at] : 0;
                    ++at;
                    std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &c, 4);
                }
            staging->UnlockRect(level);
            ComPtr<IDirect3DSurface9> s, t;
            staging->GetSurfaceLevel(level, s.ReleaseAndGetAddressOf());
            texture->GetSurfaceLevel(level, t.ReleaseAndGetAddressOf());
            EXPECT_EQ(m_device->UpdateSurface(s.Get(), nullptr, t.Get(), nullptr), D3D_OK);
        }
        return texture;
    }

    ComPtr<IDirect3D9> m_d3d;
    ComPtr<IDirect3DDevice9> m_device;
    D3DPRESENT_PARAMETERS m_params{};
    // Set by Read and used by At as the row length.
    UINT m_width = 0;
};

} // namespace gfxtest
