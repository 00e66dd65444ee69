/*
 * Checks the Direct3D 9 device against a headless backend: what it accepts, what it refuses and
 * with which code, and what reaches the pixels. The tests share the fixture's m_d3d, m_device and
 * m_params, and some replace them halfway. Pixel results usually travel from a default-pool target
 * through GetRenderTargetData into a system-memory surface, which is then locked and read. Adapter
 * limits, busy locks, device loss and reset failures come from the headless hooks, which take no
 * device argument, so they must be set before the call they are meant to affect. A Reset succeeds
 * only after outside references to default-pool objects are gone.
 */
#include "tests/platform/gfx/gfx_fixture.h"

#include <thread>

#include "platform/gfx/internal.h"
#include "platform/window/headless.h"

namespace headless = platform::gfx::headless;
using namespace gfxtest;

namespace {

using DeviceRules = DeviceTest;

// Compares untouched states with their defaults first, then does set and get round trips, each
// group ending with an argument just outside what is allowed.
TEST_F(DeviceRules, DefaultStatesAndTheirGets) {
    // One variable serves all the DWORD reads, so a Get that failed without writing would leave
    // the previous value in it. Most reads are therefore asserted before the value is compared.
    DWORD v = 0;
    // The fixture changed these three.
    ASSERT_EQ(m_device->GetRenderState(D3DRS_CULLMODE, &v), D3D_OK);
    EXPECT_EQ(v, static_cast<DWORD>(D3DCULL_NONE));
    // Render states are all carried as DWORDs. The fog end is a float in Direct3D, so its row
    // holds the float's bits and not the integer 1.
    const std::pair<D3DRENDERSTATETYPE, DWORD> states[] = {
        {D3DRS_SRCBLEND, D3DBLEND_ONE},   {D3DRS_DESTBLEND, D3DBLEND_ZERO}, {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
        {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS}, {D3DRS_COLORWRITEENABLE, 0xF},    {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF},
        {D3DRS_FOGEND, F(1.0f)},          {D3DRS_COLORVERTEX, 1},           {D3DRS_BLENDOP, D3DBLENDOP_ADD},
        {D3DRS_ZWRITEENABLE, 1},
    };
    for (const auto& [state, value] : states) {
        ASSERT_EQ(m_device->GetRenderState(state, &v), D3D_OK);
        // The state number is printed on failure, because otherwise the message would not tell
        // which row of the table differed.
        EXPECT_EQ(v, value) << state;
    }
    ASSERT_EQ(m_device->GetTextureStageState(0, D3DTSS_COLOROP, &v), D3D_OK);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_MODULATE));
    // Only stage 0 modulates by default. A disabled stage 1 ends the texture cascade there, so
    // plain drawing uses one texture.
    ASSERT_EQ(m_device->GetTextureStageState(1, D3DTSS_COLOROP, &v), D3D_OK);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_DISABLE));
    // Each stage defaults to the coordinate set of its own index. Stage 3 is asked because stage 0
    // could not tell this rule from a constant zero.
    ASSERT_EQ(m_device->GetTextureStageState(3, D3DTSS_TEXCOORDINDEX, &v), D3D_OK);
    EXPECT_EQ(v, 3u);
    ASSERT_EQ(m_device->GetSamplerState(0, D3DSAMP_ADDRESSU, &v), D3D_OK);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTADDRESS_WRAP));
    ASSERT_EQ(m_device->GetSamplerState(0, D3DSAMP_MINFILTER, &v), D3D_OK);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTEXF_POINT));

    EXPECT_EQ(m_device->SetRenderState(D3DRS_ALPHAREF, 0x80), D3D_OK);
    m_device->GetRenderState(D3DRS_ALPHAREF, &v);
    EXPECT_EQ(v, 0x80u);
    // Stages run from 0 to 7 and these samplers from 0 to 15, so 8 and 16 are the first indices
    // past the end.
    EXPECT_EQ(m_device->SetTextureStageState(8, D3DTSS_COLOROP, D3DTOP_ADD), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->SetSamplerState(16, D3DSAMP_MINFILTER, 0), D3DERR_INVALIDCALL);

    D3DMATRIX m{};
    // The two values sit at unsymmetric places, so a transposed or partly copied matrix would fail
    // the byte comparison.
    m.m[0][0] = 2;
    m.m[3][1] = 5;
    ASSERT_EQ(m_device->SetTransform(D3DTS_VIEW, &m), D3D_OK);
    D3DMATRIX back{};
    ASSERT_EQ(m_device->GetTransform(D3DTS_VIEW, &back), D3D_OK);
    EXPECT_EQ(std::memcmp(&m, &back, sizeof m), 0);
    // The world matrix was not set here, so a 1 in the corner shows the identity default and also
    // that setting the view matrix did not spill into it.
    EXPECT_EQ(m_device->GetTransform(D3DTS_WORLD, &back), D3D_OK);
    EXPECT_EQ(back.m[0][0], 1.0f);
    // 1 names no transform: Direct3D numbers view as 2 and projection as 3, with the world
    // matrices from 256 up.
    EXPECT_EQ(m_device->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(1), &m), D3DERR_INVALIDCALL);

    D3DMATERIAL9 mat{};
    mat.Power = 7;
    m_device->SetMaterial(&mat);
    D3DMATERIAL9 matBack{};
    m_device->GetMaterial(&matBack);
    EXPECT_EQ(matBack.Power, 7.0f);

    D3DLIGHT9 light{};
    // A light that was never set has no default to return, so the read fails.
    EXPECT_EQ(m_device->GetLight(0, &light), D3DERR_INVALIDCALL);
    light.Type = D3DLIGHT_POINT;
    light.Range = 10;
    // Light 2 is set while 0 and 1 do not exist, so light indices may have gaps.
    ASSERT_EQ(m_device->SetLight(2, &light), D3D_OK);
    // Starts at 1 so that the 0 expected below can only come from the call. Setting a light does
    // not switch it on.
    BOOL on = 1;
    ASSERT_EQ(m_device->GetLightEnable(2, &on), D3D_OK);
    EXPECT_EQ(on, 0);
    m_device->LightEnable(2, 1);
    m_device->GetLightEnable(2, &on);
    // Only nonzero is asked for, since a BOOL may hold any nonzero value for true.
    EXPECT_NE(on, 0);
    D3DLIGHT9 lightBack{};
    ASSERT_EQ(m_device->GetLight(2, &lightBack), D3D_OK);
    EXPECT_EQ(lightBack.Range, 10.0f);
    // The light types are 1 to 3 (point, spot, directional), so 9 is refused even though the rest
    // of the struct was accepted before.
    light.Type = static_cast<D3DLIGHTTYPE>(9);
    EXPECT_EQ(m_device->SetLight(0, &light), D3DERR_INVALIDCALL);

    ASSERT_EQ(m_device->SetFVF(kTlFvf), D3D_OK);
    m_device->GetFVF(&v);
    EXPECT_EQ(v, kTlFvf);
    // D3DFVF_XYZ is 0x2, and 0x2 | 0x8 gives 0xA, the position format with three weights.
    EXPECT_EQ(m_device->SetFVF(D3DFVF_XYZ | 0x8), D3DERR_INVALIDCALL); // blend weights
}

// Creates each kind of resource, compares its description with the creation arguments, and probes
// the first level, byte range or format that must be refused.
TEST_F(DeviceRules, ResourcesDescribeThemselves) {
    ComPtr<IDirect3DTexture9> t;
    ASSERT_EQ(
        m_device->CreateTexture(16, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, t.ReleaseAndGetAddressOf(), nullptr),
        D3D_OK);
    EXPECT_EQ(t->GetLevelCount(), 5u); // 16x4 8x2 4x1 2x1 1x1
    D3DSURFACE_DESC d{};
    // Level 2 halves both sides twice: 16 >> 2 = 4 wide and 4 >> 2 = 1 high.
    ASSERT_EQ(t->GetLevelDesc(2, &d), D3D_OK);
    EXPECT_EQ(d.Width, 4u);
    EXPECT_EQ(d.Height, 1u);
    EXPECT_EQ(d.Pool, D3DPOOL_SYSTEMMEM);
    // Five levels are numbered 0 to 4, so 5 is the first one missing.
    EXPECT_EQ(t->GetLevelDesc(5, &d), D3DERR_INVALIDCALL);
    ComPtr<IDirect3DSurface9> level;
    ASSERT_EQ(t->GetSurfaceLevel(1, level.ReleaseAndGetAddressOf()), D3D_OK);
    level->GetDesc(&d);
    EXPECT_EQ(d.Width, 8u);
    // A level keeps its texture alive.
    IDirect3DTexture9* raw = t.Get();
    // From here the level surface holds the only reference the test owns, and the lock below must
    // still find the texture's memory.
    t.Reset();
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(level->LockRect(&lr, nullptr, 0), D3D_OK);
    // Level 1 is 8 pixels of 4 bytes, so a row needs 32 bytes. The pitch may be larger because of
    // padding, hence a lower bound and not an equality.
    EXPECT_GE(lr.Pitch, 32);
    level->UnlockRect();
    (void)raw;
    level.Reset();

    ComPtr<IDirect3DTexture9> autogen;
    ASSERT_EQ(m_device->CreateTexture(8, 8, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                      autogen.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    // An 8x8 chain would have four levels, but with automatic mipmaps the device owns the lower
    // ones and reports just the top level to the caller.
    EXPECT_EQ(autogen->GetLevelCount(), 1u);

    ComPtr<IDirect3DVertexBuffer9> vb;
    ASSERT_EQ(m_device->CreateVertexBuffer(96, D3DUSAGE_WRITEONLY, kTlFvf, D3DPOOL_DEFAULT, vb.ReleaseAndGetAddressOf(),
                                           nullptr),
              D3D_OK);
    D3DVERTEXBUFFER_DESC vd{};
    ASSERT_EQ(vb->GetDesc(&vd), D3D_OK);
    EXPECT_EQ(vd.Size, 96u);
    EXPECT_EQ(vd.FVF, kTlFvf);
    void* p = nullptr;
    // 90 + 8 = 98 runs past the 96 bytes of the buffer, while 88 + 8 = 96 ends exactly at its end
    // and is allowed.
    EXPECT_EQ(vb->Lock(90, 8, &p, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(vb->Lock(88, 8, &p, 0), D3D_OK);
    EXPECT_EQ(vb->Unlock(), D3D_OK);
    // Each Unlock needs its own Lock. The one above was already used up, so a second Unlock is an
    // error and not a harmless repeat.
    EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);

    for (D3DFORMAT f : {D3DFMT_INDEX16, D3DFMT_INDEX32}) {
        ComPtr<IDirect3DIndexBuffer9> ib;
        ASSERT_EQ(m_device->CreateIndexBuffer(12, 0, f, D3DPOOL_SYSTEMMEM, ib.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        D3DINDEXBUFFER_DESC id{};
        ib->GetDesc(&id);
        EXPECT_EQ(id.Format, f);
    }
    ComPtr<IDirect3DIndexBuffer9> bad;
    // An index buffer takes only the two index formats tried above; a colour format is refused
    // even though the size is fine.
    EXPECT_EQ(
        m_device->CreateIndexBuffer(12, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, bad.ReleaseAndGetAddressOf(), nullptr),
        D3DERR_INVALIDCALL);

    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          D3DDECL_END};
    ComPtr<IDirect3DVertexDeclaration9> decl;
    ASSERT_EQ(m_device->CreateVertexDeclaration(elements, decl.ReleaseAndGetAddressOf()), D3D_OK);
    UINT count = 0;
    // With a null array the call only reports how many elements there are. The end marker counts,
    // so two elements give 3.
    decl->GetDeclaration(nullptr, &count);
    EXPECT_EQ(count, 3u);
    // The list is well formed and properly ended, so the element type is what gets it refused.
    const D3DVERTEXELEMENT9 ubyte[] = {{0, 0, D3DDECLTYPE_UBYTE4, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END};
    EXPECT_EQ(m_device->CreateVertexDeclaration(ubyte, decl.ReleaseAndGetAddressOf()), D3DERR_INVALIDCALL);
}

// Walks through sizes, pools, usages and formats that creation must turn down, mixed with near
// neighbours that must pass. The second half swaps in an adapter with stricter limits and a small
// texture budget.
TEST_F(DeviceRules, CreationRefusals) {
    ComPtr<IDirect3DTexture9> t;
    ComPtr<IDirect3DSurface9> s;
    // Captures by reference, so it uses whatever device m_device holds at the time of the call and
    // keeps working after the device is replaced below. Every call drops the texture left in t by
    // the one before.
    auto tex = [&](UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT f, D3DPOOL pool) {
        return m_device->CreateTexture(w, h, levels, usage, f, pool, t.ReleaseAndGetAddressOf(), nullptr);
    };
    // Sides may run from 1 to 8192 on the default adapter: 0 and 8193 fail, 8192 passes. The
    // largest case uses a one-byte format, which keeps it at 64 MB.
    EXPECT_EQ(tex(0, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT), D3DERR_INVALIDCALL);
    EXPECT_EQ(tex(8193, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT), D3DERR_INVALIDCALL);
    EXPECT_EQ(tex(8192, 8192, 1, 0, D3DFMT_A8, D3DPOOL_SYSTEMMEM), D3D_OK);
    // Neither the managed pool nor DXT1 is offered, so both fail at an otherwise legal size.
    EXPECT_EQ(tex(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED), D3DERR_INVALIDCALL);
    EXPECT_EQ(tex(4, 4, 1, 0, D3DFMT_DXT1, D3DPOOL_DEFAULT), D3DERR_INVALIDCALL);
    // A render target must live in the default pool and have a format that can be drawn to. R5G6B5
    // fails as a target here but passes as a plain texture below.
    EXPECT_EQ(tex(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM), D3DERR_INVALIDCALL);
    EXPECT_EQ(tex(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R5G6B5, D3DPOOL_DEFAULT), D3DERR_INVALIDCALL);
    EXPECT_EQ(tex(4, 4, 4, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT), D3DERR_INVALIDCALL); // only 3 levels exist
    EXPECT_EQ(tex(6, 3, 1, 0, D3DFMT_R5G6B5, D3DPOOL_DEFAULT), D3D_OK);               // no POW2 by default

    EXPECT_EQ(m_device->CreateRenderTarget(4, 4, D3DFMT_R5G6B5, D3DMULTISAMPLE_NONE, 0, 0, s.ReleaseAndGetAddressOf(),
                                           nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONMASKABLE, 0, 0,
                                           s.ReleaseAndGetAddressOf(), nullptr),
              D3DERR_INVALIDCALL);
    // A colour format cannot back a depth surface.
    EXPECT_EQ(m_device->CreateDepthStencilSurface(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0,
                                                  s.ReleaseAndGetAddressOf(), nullptr),
              D3DERR_INVALIDCALL);
    // The 24-bit format is accepted for a plain system surface, while the scratch pool is refused
    // even with an ordinary 32-bit format.
    EXPECT_EQ(m_device->CreateOffscreenPlainSurface(4, 4, D3DFMT_R8G8B8, D3DPOOL_SYSTEMMEM, s.ReleaseAndGetAddressOf(),
                                                    nullptr),
              D3D_OK);
    EXPECT_EQ(m_device->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, s.ReleaseAndGetAddressOf(),
                                                    nullptr),
              D3DERR_INVALIDCALL);
    // A row pitch past 32 bits, or more pixels than any machine gives: an
    // allocation failure, with nothing allocated.
    for (const UINT width : {0xFFFFFFFFu, 0x40000001u, 0x10000u}) {
        SCOPED_TRACE(width);
        EXPECT_EQ(m_device->CreateOffscreenPlainSurface(width, 0x10000u, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                        s.ReleaseAndGetAddressOf(), nullptr),
                  E_OUTOFMEMORY);
        // The holder was emptied before the call, so null here shows that the failed creation
        // handed out no object.
        EXPECT_EQ(s.Get(), nullptr);
    }
    // Only five rows, so it is the width that matters: a single row already needs about 16 GB.
    EXPECT_EQ(m_device->CreateOffscreenPlainSurface(0xFFFFFFFFu, 5, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                    s.ReleaseAndGetAddressOf(), nullptr),
              E_OUTOFMEMORY);

    // The old interface and device go first, and the new limits are set before the next interface
    // is created, so that interface and its device are both made under them.
    m_d3d.Reset();
    m_device.Reset();
    headless::AdapterConfig config;
    config.pow2 = true;
    config.squareOnly = true;
    config.textureMemory = 1 << 20;
    headless::SetAdapterConfig(config);
    m_d3d = ComPtr<IDirect3D9>::Attach(platform::gfx::Direct3DCreate9(D3D_SDK_VERSION));
    MakeDevice(Windowed(8, 8));
    // Each size breaks one rule only: 6x6 is square but not a power of two, 8x4 has powers of two
    // but is not square.
    EXPECT_EQ(tex(6, 6, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT), D3DERR_INVALIDCALL);
    EXPECT_EQ(tex(8, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->GetAvailableTextureMem(), 1u << 20);
    // 1024 x 1024 x 4 bytes is 4 MB against a budget of 1 MB. The size itself is legal, so the
    // answer is out of video memory and not an invalid call.
    EXPECT_EQ(tex(1024, 1024, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT), D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(tex(1024, 1024, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM), D3D_OK); // outside the budget
    ComPtr<IDirect3DTexture9> half;
    // 512 x 512 x 2 bytes is 1 << 19, exactly half of the budget.
    EXPECT_EQ(
        m_device->CreateTexture(512, 512, 1, 0, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, half.ReleaseAndGetAddressOf(), nullptr),
        D3D_OK);
    EXPECT_EQ(m_device->GetAvailableTextureMem(), 1u << 19);
    // Releasing the last reference must give the memory back at once, or the budget would shrink
    // with every texture.
    half.Reset();
    EXPECT_EQ(m_device->GetAvailableTextureMem(), 1u << 20);
}

// Window sizes come from settings: a back buffer (or its depth buffer) that
// no machine holds is an allocation failure of the creation or the reset,
// not an exception thrown out of the device.
TEST_F(DeviceRules, BackBuffersBeyondMemoryAreRefused) {
    // Stays empty throughout, since each creation below has to fail without handing out a device.
    ComPtr<IDirect3DDevice9> device;
    // Squared, the sides give 2^32, 2^40 and nearly 2^64 pixels, so the byte count overflows 32
    // bits in the first case and 64 bits in the last.
    for (const UINT side : {0x10000u, 0x100000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(side);
        D3DPRESENT_PARAMETERS p = Windowed(side, side, true);
        EXPECT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p,
                                      device.ReleaseAndGetAddressOf()),
                  D3DERR_OUTOFVIDEOMEMORY);
        EXPECT_FALSE(device);
        // Built anew because Direct3D may write to the parameters it is given, and the Reset
        // should see the same request as the creation did.
        p = Windowed(side, side, true);
        EXPECT_EQ(m_device->Reset(&p), D3DERR_OUTOFVIDEOMEMORY);
        // A reset that fails leaves the device waiting for another one; it is neither lost nor
        // usable.
        EXPECT_EQ(m_device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    }
    // After three failed attempts a reasonable size must still bring the device back. The copy
    // keeps the fixture's own parameters unchanged.
    D3DPRESENT_PARAMETERS p = m_params;
    EXPECT_EQ(m_device->Reset(&p), D3D_OK);
}

// Shows which surfaces may be locked, that locks neither nest nor go unpaired, which rectangles
// are accepted, and how a busy surface answers.
TEST_F(DeviceRules, LockRectRules) {
    ComPtr<IDirect3DSurface9> rt, lockableRt, plain, sys;
    ASSERT_EQ(m_device->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0,
                                           rt.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    ASSERT_EQ(m_device->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 1,
                                           lockableRt.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    ASSERT_EQ(m_device->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                    sys.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    D3DLOCKED_RECT lr{};
    // The two targets differ only in the lockable flag given at creation, 0 for this one and 1 for
    // the next.
    EXPECT_EQ(rt->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(lockableRt->LockRect(&lr, nullptr, 0), D3D_OK);
    EXPECT_EQ(lockableRt->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL); // already locked
    EXPECT_EQ(lockableRt->UnlockRect(), D3D_OK);
    EXPECT_EQ(lockableRt->UnlockRect(), D3DERR_INVALIDCALL);
    // Right and bottom are exclusive. The first rectangle ends at x = 5 on a surface 4 wide, the
    // second has left equal to right, and the third ends at row 4, exactly the height, so it fits.
    const RECT outside{2, 2, 5, 3}, empty{1, 1, 1, 2}, inside{1, 2, 3, 4};
    EXPECT_EQ(sys->LockRect(&lr, &outside, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(sys->LockRect(&lr, &empty, 0), D3DERR_INVALIDCALL);
    ASSERT_EQ(sys->LockRect(&lr, &inside, 0), D3D_OK);
    sys->UnlockRect();

    ComPtr<IDirect3DTexture9> plainTex, dynamicTex;
    m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, plainTex.ReleaseAndGetAddressOf(), nullptr);
    m_device->CreateTexture(4, 4, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                            dynamicTex.ReleaseAndGetAddressOf(), nullptr);
    // A default-pool texture can be locked only if it was created as dynamic; that flag is the
    // sole difference between the two.
    EXPECT_EQ(plainTex->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(dynamicTex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    dynamicTex->UnlockRect(0);

    // The next two locks report a busy surface and the third succeeds, as a caller that retries
    // would see it. A busy answer takes no lock, so one unlock is enough.
    headless::SetStillDrawingLocks(2);
    EXPECT_EQ(sys->LockRect(&lr, nullptr, 0), D3DERR_WASSTILLDRAWING);
    EXPECT_EQ(sys->LockRect(&lr, nullptr, 0), D3DERR_WASSTILLDRAWING);
    EXPECT_EQ(sys->LockRect(&lr, nullptr, 0), D3D_OK);
    sys->UnlockRect();
}

// Surfaces on both sides of the 2 MB where pixel memory moves to large
// pages start as before (X8 black, others zero) and are whole to the last
// byte; the large blocks lie on 2 MB boundaries.
TEST_F(DeviceRules, NewSurfacesAroundTheLargePageSizeStartAsBefore) {
    // The 4-byte cases close in on 2 MB (2097152 bytes): 1023x512 needs 2095104, 1024x512 hits it
    // exactly, 1025x512 needs 2099200. The last case adds odd sides and a 2-byte format.
    const struct {
        UINT width, height;
        D3DFORMAT format;
        std::uint32_t first;
    } cases[] = {
        {1023, 512, D3DFMT_A8R8G8B8, 0u},          {1024, 512, D3DFMT_A8R8G8B8, 0u},
        {1025, 512, D3DFMT_X8R8G8B8, 0xFF000000u}, {1920, 1080, D3DFMT_X8R8G8B8, 0xFF000000u},
        {1921, 1081, D3DFMT_R5G6B5, 0u},
    };
    for (const auto& c : cases) {
        ComPtr<IDirect3DSurface9> s;
        ASSERT_EQ(m_device->CreateOffscreenPlainSurface(c.width, c.height, c.format, D3DPOOL_SYSTEMMEM,
                                                        s.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(s->LockRect(&lr, nullptr, 0), D3D_OK);
        auto* bits = static_cast<std::uint8_t*>(lr.pBits);
        // Counted from the pitch, so padding at the row ends is included and the last byte belongs
        // to the last row's padding if there is any.
        const std::size_t bytes = static_cast<std::size_t>(lr.Pitch) * c.height;
        const std::size_t bpp = c.format == D3DFMT_R5G6B5 ? 2 : 4;
        std::size_t wrong = 0;
        for (UINT y = 0; y < c.height; ++y)
            for (UINT x = 0; x < c.width; ++x) {
                // Starts at zero because a 2-byte pixel fills only part of it.
                std::uint32_t v = 0;
                std::memcpy(&v, bits + y * lr.Pitch + x * bpp, bpp);
                // Wrong pixels are counted and checked once; an expectation per pixel could print
                // two million failures for the 1920x1080 case.
                wrong += v != c.first;
            }
        EXPECT_EQ(wrong, 0u) << c.width << "x" << c.height;
        // Smaller blocks promise no such alignment, so they are left out of this check.
        if (bytes >= (std::size_t{2} << 20)) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bits) % (std::uintptr_t{2} << 20), 0u) << c.width;
        }
        bits[bytes - 1] = 0x5A; // the last byte is the surface's
        s->UnlockRect();
    }
    ComPtr<IDirect3DSurface9> depth;
    ASSERT_EQ(m_device->CreateDepthStencilSurface(1920, 1080, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, 0,
                                                  depth.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    // Goes past the interface to the device's own Surface class and reads its depth and stencil
    // arrays directly. A change in how depth is stored has to be followed here.
    auto* d = static_cast<platform::gfx::detail::Surface*>(depth.Get());
    // Asserted before counting, so that the counts below stand for every pixel. A new depth buffer
    // starts at the far end, 1.0, with stencil 0.
    ASSERT_EQ(d->m_depth.size(), 1920u * 1080u);
    EXPECT_EQ(std::count(d->m_depth.begin(), d->m_depth.end(), 1.0f), 1920 * 1080);
    EXPECT_EQ(std::count(d->m_stencil.begin(), d->m_stencil.end(), 0), 1920 * 1080);
}

// The surfaces differ from a valid pair in size, format, pool or target use, so most refusals
// below have a single cause. The successful calls beside them show that the surfaces themselves
// are usable.
TEST_F(DeviceRules, CopyRefusals) {
    ComPtr<IDirect3DSurface9> rt, sys, sysSmall, def, sysR5;
    m_device->CreateRenderTarget(4, 4, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, rt.ReleaseAndGetAddressOf(),
                                 nullptr);
    m_device->CreateOffscreenPlainSurface(4, 4, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, sys.ReleaseAndGetAddressOf(),
                                          nullptr);
    m_device->CreateOffscreenPlainSurface(2, 2, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, sysSmall.ReleaseAndGetAddressOf(),
                                          nullptr);
    m_device->CreateOffscreenPlainSurface(4, 4, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, def.ReleaseAndGetAddressOf(),
                                          nullptr);
    m_device->CreateOffscreenPlainSurface(4, 4, D3DFMT_R5G6B5, D3DPOOL_SYSTEMMEM, sysR5.ReleaseAndGetAddressOf(),
                                          nullptr);
    // GetRenderTargetData: a default-pool target into a system surface of the same size and format.
    EXPECT_EQ(m_device->GetRenderTargetData(rt.Get(), sys.Get()), D3D_OK);
    EXPECT_EQ(m_device->GetRenderTargetData(rt.Get(), sysSmall.Get()), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->GetRenderTargetData(rt.Get(), sysR5.Get()), D3DERR_INVALIDCALL);
    // This source is in the right pool but is not a render target. The next line has a proper
    // source and a destination in the wrong pool.
    EXPECT_EQ(m_device->GetRenderTargetData(def.Get(), sys.Get()), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->GetRenderTargetData(rt.Get(), def.Get()), D3DERR_INVALIDCALL);
    // UpdateSurface: system to default.
    const RECT r{1, 1, 3, 3}, tooBig{0, 0, 5, 4};
    // The 2x2 source placed at (2,2) ends at 4 and just fits the 4x4 surface; placed at (3,3) it
    // would end at 5. It is refused, not clipped.
    const POINT at{2, 2}, off{3, 3};
    EXPECT_EQ(m_device->UpdateSurface(sys.Get(), &r, def.Get(), &at), D3D_OK);
    EXPECT_EQ(m_device->UpdateSurface(sys.Get(), &r, def.Get(), &off), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->UpdateSurface(sys.Get(), &tooBig, def.Get(), nullptr), D3DERR_INVALIDCALL);
    // The source must be in system memory, and the formats must match, since UpdateSurface does
    // not convert.
    EXPECT_EQ(m_device->UpdateSurface(def.Get(), nullptr, rt.Get(), nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->UpdateSurface(sysR5.Get(), nullptr, def.Get(), nullptr), D3DERR_INVALIDCALL);
    // StretchRect: default pool, destination a render target.
    EXPECT_EQ(m_device->StretchRect(def.Get(), nullptr, rt.Get(), nullptr, D3DTEXF_LINEAR), D3D_OK);
    // A plain default-pool surface may be the source of a stretch but not its destination.
    EXPECT_EQ(m_device->StretchRect(rt.Get(), nullptr, def.Get(), nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->StretchRect(sys.Get(), nullptr, rt.Get(), nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->StretchRect(def.Get(), &tooBig, rt.Get(), nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->StretchRect(def.Get(), nullptr, rt.Get(), nullptr, D3DTEXF_ANISOTROPIC), D3DERR_INVALIDCALL);
    // Copying within one surface needs separate areas. The first two share pixel (1,1), while the
    // first and the last only meet at the corner (2,2), which exclusive edges leave out of the
    // first.
    const RECT left{0, 0, 2, 2}, overlap{1, 1, 3, 3}, right{2, 2, 4, 4};
    EXPECT_EQ(m_device->StretchRect(rt.Get(), &left, rt.Get(), &overlap, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->StretchRect(rt.Get(), &left, rt.Get(), &right, D3DTEXF_NONE), D3D_OK);
    ComPtr<IDirect3DTexture9> plainTex;
    m_device->CreateTexture(4, 4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, plainTex.ReleaseAndGetAddressOf(), nullptr);
    ComPtr<IDirect3DSurface9> level;
    // The level is in the default pool with a matching format, but its texture is no render
    // target. That rules it out as a stretch source here and for ColorFill below.
    plainTex->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf());
    EXPECT_EQ(m_device->StretchRect(level.Get(), nullptr, rt.Get(), nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    // ColorFill: default pool targets and plain surfaces, not plain texture levels.
    EXPECT_EQ(m_device->ColorFill(def.Get(), &r, 0xFF00FF00), D3D_OK);
    EXPECT_EQ(m_device->ColorFill(sys.Get(), nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->ColorFill(level.Get(), nullptr, 0), D3DERR_INVALIDCALL);
    // A fill rectangle reaching past the surface is an error too; it is not cut to size.
    EXPECT_EQ(m_device->ColorFill(rt.Get(), &tooBig, 0), D3DERR_INVALIDCALL);
}

// Sends four known texels from system memory through UpdateSurface, StretchRect and
// GetRenderTargetData and reads them back, first with point and then with linear filtering.
TEST_F(DeviceRules, CopiesMoveThePixels) {
    ComPtr<IDirect3DSurface9> sys, def, rt, out;
    m_device->CreateOffscreenPlainSurface(2, 2, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, sys.ReleaseAndGetAddressOf(),
                                          nullptr);
    m_device->CreateOffscreenPlainSurface(2, 2, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, def.ReleaseAndGetAddressOf(),
                                          nullptr);
    m_device->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, rt.ReleaseAndGetAddressOf(),
                                 nullptr);
    m_device->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, out.ReleaseAndGetAddressOf(),
                                          nullptr);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(sys->LockRect(&lr, nullptr, 0), D3D_OK);
    // Row by row: black and red on top, green and blue below. All four differ, so a swapped row or
    // column would show.
    const std::uint32_t texels[4] = {0xFF000000, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
    // Rows are copied one at a time because the pitch may be larger than the 8 bytes of two
    // pixels.
    for (int y = 0; y < 2; ++y)
        std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch, texels + 2 * y, 8);
    sys->UnlockRect();
    ASSERT_EQ(m_device->UpdateSurface(sys.Get(), nullptr, def.Get(), nullptr), D3D_OK);
    // This grey equals none of the texels, so a pixel that the stretch misses would stand out.
    ASSERT_EQ(m_device->ColorFill(rt.Get(), nullptr, 0x80101010), D3D_OK);
    ASSERT_EQ(m_device->StretchRect(def.Get(), nullptr, rt.Get(), nullptr, D3DTEXF_POINT), D3D_OK);
    ASSERT_EQ(m_device->GetRenderTargetData(rt.Get(), out.Get()), D3D_OK);
    ASSERT_EQ(out->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Reads lr by reference, so it follows the second lock further down as well. It may be called
    // only while the surface is locked.
    auto at = [&](int x, int y) {
        std::uint32_t c;
        std::memcpy(&c, static_cast<const std::uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, 4);
        return c;
    };
    // 2x point magnification: each texel covers a 2x2 block.
    EXPECT_EQ(at(0, 0), texels[0]);
    EXPECT_EQ(at(1, 1), texels[0]);
    EXPECT_EQ(at(2, 0), texels[1]);
    EXPECT_EQ(at(3, 1), texels[1]);
    EXPECT_EQ(at(0, 3), texels[2]);
    EXPECT_EQ(at(3, 3), texels[3]);
    out->UnlockRect();
    // Linear between black and red at the centre of the top row: halfway.
    ASSERT_EQ(m_device->StretchRect(def.Get(), nullptr, rt.Get(), nullptr, D3DTEXF_LINEAR), D3D_OK);
    m_device->GetRenderTargetData(rt.Get(), out.Get());
    out->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    // Destination pixel 1 samples source x = 0.75 - 0.5 = 0.25 → a quarter of red.
    EXPECT_EQ((at(1, 0) >> 16) & 255, 64u);
    // Pixel 0 samples at 0.25 - 0.5 = -0.25, left of the first texel centre, and must take that
    // texel unmixed.
    EXPECT_EQ(at(0, 0), texels[0]); // clamped edge
    out->UnlockRect();
}

// Follows the render target, viewport, depth buffer and scene through changes on one device, so
// later steps depend on what earlier ones left bound.
TEST_F(DeviceRules, TargetsViewportAndScenes) {
    ComPtr<IDirect3DSurface9> back, rt, depth;
    ASSERT_EQ(m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf()), D3D_OK);
    ComPtr<IDirect3DSurface9> current;
    ASSERT_EQ(m_device->GetRenderTarget(0, current.ReleaseAndGetAddressOf()), D3D_OK);
    // Compares the pointers: the target bound at the start is the back buffer itself and not a
    // copy.
    EXPECT_EQ(current.Get(), back.Get());
    // The device has a single target slot, and that slot may not be emptied.
    EXPECT_EQ(m_device->GetRenderTarget(1, current.ReleaseAndGetAddressOf()), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->SetRenderTarget(0, nullptr), D3DERR_INVALIDCALL);

    D3DVIEWPORT9 vp{2, 2, 4, 4, 0, 1};
    ASSERT_EQ(m_device->SetViewport(&vp), D3D_OK);
    // 6 + 4 = 10 goes past the 8 pixels of the back buffer. The refused viewport must leave the
    // earlier one in force, which the clear below relies on.
    const D3DVIEWPORT9 tooWide{6, 0, 4, 4, 0, 1};
    EXPECT_EQ(m_device->SetViewport(&tooWide), D3DERR_INVALIDCALL);
    // Clear stays inside the viewport.
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1, 0), D3D_OK);
    // The viewport covers pixels 2 to 5 both ways. (2,2) and (5,5) are its corners, and (1,1) and
    // (6,6) are the nearest pixels outside.
    auto pixels = Read();
    EXPECT_EQ(At(pixels, 1, 1), 0xFF000000u);
    EXPECT_EQ(At(pixels, 2, 2), 0xFFFFFFFFu);
    EXPECT_EQ(At(pixels, 5, 5), 0xFFFFFFFFu);
    EXPECT_EQ(At(pixels, 6, 6), 0xFF000000u);
    // Rectangles are cut to the viewport too.
    const D3DRECT rect{0, 0, 3, 3};
    // The rectangle covers 0 to 2 and the viewport starts at 2, so only pixel (2,2) is left to
    // turn blue.
    ASSERT_EQ(m_device->Clear(1, &rect, D3DCLEAR_TARGET, 0xFF0000FF, 1, 0), D3D_OK);
    pixels = Read();
    EXPECT_EQ(At(pixels, 2, 2), 0xFF0000FFu);
    EXPECT_EQ(At(pixels, 1, 1), 0xFF000000u);
    EXPECT_EQ(At(pixels, 3, 3), 0xFFFFFFFFu);

    // A new target resets the viewport to the whole of it.
    ASSERT_EQ(m_device->CreateRenderTarget(16, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0,
                                           rt.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    ASSERT_EQ(m_device->SetRenderTarget(0, rt.Get()), D3D_OK);
    D3DVIEWPORT9 got{};
    m_device->GetViewport(&got);
    EXPECT_EQ(got.Width, 16u);
    EXPECT_EQ(got.Height, 4u);
    EXPECT_EQ(got.X, 0u);
    // Going back to the old target also resets the viewport, to the full 8 pixels and not to the 4
    // set earlier.
    m_device->SetRenderTarget(0, back.Get());
    m_device->GetViewport(&got);
    EXPECT_EQ(got.Width, 8u);

    ASSERT_EQ(m_device->GetDepthStencilSurface(depth.ReleaseAndGetAddressOf()), D3D_OK);
    EXPECT_EQ(m_device->SetDepthStencilSurface(rt.Get()), D3DERR_INVALIDCALL);
    // Unlike the colour target, the depth buffer may be unbound. Asking for it or clearing it
    // afterwards is then an error and not a silent no-op.
    ASSERT_EQ(m_device->SetDepthStencilSurface(nullptr), D3D_OK);
    EXPECT_EQ(m_device->GetDepthStencilSurface(depth.ReleaseAndGetAddressOf()), D3DERR_NOTFOUND);
    EXPECT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1, 0), D3DERR_INVALIDCALL);

    // Draws only inside a scene.
    m_device->SetFVF(kTlFvf);
    EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);
    // Scenes come in pairs and do not nest, so an end without a begin and a second begin are both
    // refused.
    EXPECT_EQ(m_device->EndScene(), D3DERR_INVALIDCALL);
    ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    EXPECT_EQ(m_device->BeginScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1), D3DERR_INVALIDCALL); // no indices
    EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 0x100000), D3DERR_INVALIDCALL);          // past the caps
    // Presenting is refused while a scene is open; EndScene has to come first.
    EXPECT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
    ASSERT_EQ(m_device->EndScene(), D3D_OK);
}

// Each refusal sits in its own scope, so the object that blocked the reset is gone before the next
// case starts.
TEST_F(DeviceRules, ResetIsRefusedWhileADefaultPoolObjectLives) {
    D3DPRESENT_PARAMETERS p = Windowed(16, 8, true);
    {
        ComPtr<IDirect3DTexture9> t;
        m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, t.ReleaseAndGetAddressOf(), nullptr);
        EXPECT_EQ(m_device->Reset(&p), D3DERR_INVALIDCALL);
        // Even a reset refused over a leftover object leaves the device unusable until one
        // succeeds.
        EXPECT_EQ(m_device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    }
    {
        ComPtr<IDirect3DSurface9> back;
        m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf());
        // A reference to the back buffer blocks the reset as well, since the reset has to replace
        // that surface.
        EXPECT_EQ(m_device->Reset(&p), D3DERR_INVALIDCALL);
    }
    {
        // System-memory objects and bindings of the device itself do not count.
        ComPtr<IDirect3DTexture9> sys;
        m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, sys.ReleaseAndGetAddressOf(), nullptr);
        ComPtr<IDirect3DVertexBuffer9> vb;
        m_device->CreateVertexBuffer(64, 0, 0, D3DPOOL_DEFAULT, vb.ReleaseAndGetAddressOf(), nullptr);
        m_device->SetStreamSource(0, vb.Get(), 0, 16);
        // Leaves the device's stream binding as the only holder of this default-pool buffer. The
        // reset must drop it by itself.
        vb.Reset();
        // Set away from its default so that the check after the reset can tell whether states were
        // put back.
        m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        ASSERT_EQ(m_device->Reset(&p), D3D_OK);
    }
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3D_OK);
    // The new back buffer and the default states.
    ComPtr<IDirect3DSurface9> back;
    m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf());
    D3DSURFACE_DESC d{};
    back->GetDesc(&d);
    // The old back buffer was 8 wide, so 16 shows that the new parameters took effect.
    EXPECT_EQ(d.Width, 16u);
    DWORD v = 0;
    m_device->GetRenderState(D3DRS_SRCBLEND, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DBLEND_ONE));
    ComPtr<IDirect3DVertexBuffer9> stream;
    UINT offset = 0, stride = 0;
    m_device->GetStreamSource(0, stream.ReleaseAndGetAddressOf(), &offset, &stride);
    EXPECT_FALSE(stream);
}

// Walks the whole cycle: lost, restored but not yet reset, a failed reset, then a good one. The
// steps must run in this order, as each expects the state left by the one before.
TEST_F(DeviceRules, LossSequence) {
    m_device->SetFVF(kTlFvf);
    Clear(0xFF123456);
    headless::LoseDevices();
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    D3DPRESENT_PARAMETERS p = m_params;
    // A reset cannot end the loss while the device is still lost; it becomes possible only after
    // the restore.
    EXPECT_EQ(m_device->Reset(&p), D3DERR_DEVICELOST);
    // Draws while lost do nothing and succeed.
    Quad(0, 0, 8, 8, 0xFFFFFFFF);
    headless::RestoreDevices();
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // Present keeps answering lost although the cooperative level already says not reset. Only a
    // successful reset ends this.
    EXPECT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    // Queues one failure, which the next reset uses up. The device stays in the not reset state,
    // so the caller may simply try again.
    headless::QueueResetResults({D3DERR_DRIVERINTERNALERROR});
    EXPECT_EQ(m_device->Reset(&p), D3DERR_DRIVERINTERNALERROR);
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    ASSERT_EQ(m_device->Reset(&p), D3D_OK);
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3D_OK);
    EXPECT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

    // Makes the level report an error that is neither lost nor not reset. Setting it to S_OK
    // brings back the normal answer.
    headless::SetCooperativeLevelOverride(D3DERR_DRIVERINTERNALERROR);
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3DERR_DRIVERINTERNALERROR);
    headless::SetCooperativeLevelOverride(S_OK);
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3D_OK);
}

TEST_F(DeviceRules, PresentHandsTheBackBufferToTheWindowLayer) {
    platform::window::headless::Reset();
    // Frames are counted from here, while the present count below is compared with a plain 2 and
    // so relies on starting at zero.
    const std::uint32_t before = platform::window::headless::FrameCount();
    Clear(0xFF203040);
    ASSERT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // Nothing is drawn between the two presents, so the colour check on the last frame also shows
    // that presenting leaves the back buffer intact.
    ASSERT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    const auto record = headless::LastPresent();
    EXPECT_EQ(record.count, 2u);
    EXPECT_EQ(record.width, 8u);
    EXPECT_FALSE(record.fullScreen);
    EXPECT_EQ(record.interval, D3DPRESENT_INTERVAL_DEFAULT);
    const auto frame = platform::window::headless::LastFrame();
    EXPECT_EQ(platform::window::headless::FrameCount(), before + 2);
    // An 8x8 back buffer gives 64 pixels; the first and the last are opposite corners.
    ASSERT_EQ(frame.pixels.size(), 64u);
    EXPECT_EQ(frame.pixels[0], 0xFF203040u);
    EXPECT_EQ(frame.pixels[63], 0xFF203040u);
    EXPECT_FALSE(frame.letterbox);

    D3DPRESENT_PARAMETERS full = Windowed(1920, 1080);
    full.Windowed = 0;
    full.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    // Replaces the fixture's device, so the checks below concern a full-screen one.
    MakeDevice(full);
    ASSERT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_TRUE(headless::LastPresent().fullScreen);
    EXPECT_EQ(headless::LastPresent().interval, D3DPRESENT_INTERVAL_IMMEDIATE);
    // A full-screen frame keeps its shape on a desktop of another one.
    EXPECT_TRUE(platform::window::headless::LastFrame().letterbox);
}

// Four threads create and release textures and fill one shared target through the same device.
// Their calls are not checked one by one; the pixels and the final reset tell whether they
// interfered.
TEST_F(DeviceRules, CallsFromManyThreadsAreSerialised) {
    ComPtr<IDirect3DSurface9> rt;
    m_device->CreateRenderTarget(64, 64, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, rt.ReleaseAndGetAddressOf(),
                                 nullptr);
    std::vector<std::thread> threads;
    // The number is captured by value because the loop changes it while threads are starting.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                ComPtr<IDirect3DTexture9> tex;
                m_device->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, tex.ReleaseAndGetAddressOf(),
                                        nullptr);
                // Thread t owns columns 16t to 16t + 15, so the fills never overlap and the final
                // picture does not depend on the order of the threads.
                const RECT r{t * 16, 0, t * 16 + 16, 64};
                m_device->ColorFill(rt.Get(), &r, 0xFF000000u | static_cast<std::uint32_t>(t));
            }
        });
    // All threads must end before the target is read, as they use the locals of this test by
    // reference.
    for (auto& th : threads)
        th.join();
    ComPtr<IDirect3DSurface9> sys;
    m_device->CreateOffscreenPlainSurface(64, 64, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, sys.ReleaseAndGetAddressOf(),
                                          nullptr);
    ASSERT_EQ(m_device->GetRenderTargetData(rt.Get(), sys.Get()), D3D_OK);
    D3DLOCKED_RECT lr{};
    sys->LockRect(&lr, nullptr, 0);
    std::uint32_t c;
    // Column 50 lies in the strip from 48 to 63, which thread 3 fills with its own number in the
    // blue byte.
    std::memcpy(&c, static_cast<std::uint8_t*>(lr.pBits) + 50 * 4, 4);
    EXPECT_EQ(c, 0xFF000003u);
    sys->UnlockRect();
    // The target is in the default pool and would block the reset. With it gone, the reset doubles
    // as a leak check: one texture left over from the 800 made by the threads would have it
    // refused.
    rt.Reset();
    sys.Reset();
    D3DPRESENT_PARAMETERS p = m_params;
    EXPECT_EQ(m_device->Reset(&p), D3D_OK); // every texture went
}

} // namespace
