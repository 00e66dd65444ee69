/*
 * Gives each test a fresh Direct3D 9 device on the headless platform and takes it down afterwards.
 * SetUp resets the adapter and calls MakeDevice, which fills m_d3d, m_device and m_params; a test
 * that changes the adapter calls MakeDevice again to get a device made under the new settings.
 * m_params stays at hand for a later device reset. ReadTarget copies the current render target
 * into a vector of 32-bit pixels, row after row without padding.
 */
#pragma once
// A headless software device for the device-object tests, and a read-back of
// its render target.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/gfx/d3d9.h"
#include "platform/gfx/headless.h"

namespace resourcetest {

using platform::com::ComPtr;

inline D3DPRESENT_PARAMETERS WindowedParameters(UINT width, UINT height) {
    D3DPRESENT_PARAMETERS p{};
    p.BackBufferWidth = width;
    p.BackBufferHeight = height;
    p.BackBufferFormat = D3DFMT_A8R8G8B8;
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.Windowed = 1;
    p.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    return p;
}

class ResourceDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::gfx::headless::Reset();
        platform::gfx::SetWorkerCount(1);
        MakeDevice();
    }
    void TearDown() override {
        // The device goes before the object that created it, and the headless state is reset when
        // both have been let go.
        m_device.Reset();
        m_d3d.Reset();
        platform::gfx::headless::Reset();
    }

    // A new device after the adapter has been configured.
    void MakeDevice(UINT width = 2, UINT height = 2) {
        m_device.Reset();
        // Direct3DCreate9 returns a reference that the caller owns; Attach takes it over.
        m_d3d = ComPtr<IDirect3D9>::Attach(platform::gfx::Direct3DCreate9(D3D_SDK_VERSION));
        ASSERT_TRUE(m_d3d);
        m_params = WindowedParameters(width, height);
        ASSERT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &m_params,
                                      m_device.ReleaseAndGetAddressOf()),
                  D3D_OK);
    }

    std::vector<std::uint32_t> ReadTarget() {
        ComPtr<IDirect3DSurface9> target;
        EXPECT_EQ(m_device->GetRenderTarget(0, target.ReleaseAndGetAddressOf()), D3D_OK);
        D3DSURFACE_DESC d{};
        target->GetDesc(&d);
        // GetRenderTargetData needs a system-memory surface of the target's size and format, so
        // both come from its description.
        ComPtr<IDirect3DSurface9> copy;
        EXPECT_EQ(m_device->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM,
                                                        copy.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        EXPECT_EQ(m_device->GetRenderTargetData(target.Get(), copy.Get()), D3D_OK);
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        std::vector<std::uint32_t> out(static_cast<std::size_t>(d.Width) * d.Height);
        // Copied row by row because Pitch may be larger than Width * 4. The factor 4 limits this
        // to 32-bit formats.
        for (UINT y = 0; y < d.Height; ++y)
            std::memcpy(&out[y * d.Width], static_cast<const std::uint8_t*>(lr.pBits) + y * lr.Pitch, d.Width * 4);
        copy->UnlockRect();
        return out;
    }

    ComPtr<IDirect3D9> m_d3d;
    ComPtr<IDirect3DDevice9> m_device;
    D3DPRESENT_PARAMETERS m_params{};
};

} // namespace resourcetest
