// CRenderSurface: creation rules, the viewport, attaching, the depth-sharing
// ring and the re-creation of targets and shared depth surfaces over a reset.

#include <gtest/gtest.h>

#include <memory>

#include "graphics/resources/render_surface.h"
#include "resource_device_fixture.h"

namespace {

// Answers both multisample queries with fixed values, no multisampling and quality 0, so the
// surfaces in these tests do not depend on a setting elsewhere.
class PlainSurface : public CRenderSurface {
public:
    using CRenderSurface::CRenderSurface;
    D3DMULTISAMPLE_TYPE GetMultiSampleType() const override { return D3DMULTISAMPLE_NONE; }
    std::uint32_t GetMultiSampleQuality() const override { return 0; }
};

class RenderSurfaceTest : public resourcetest::ResourceDeviceTest {
protected:
    // Follows GetNextShared until it comes back to s. A surface that shares with nobody points at
    // itself, so the loop body does not run and the answer is 1. The bound of 100 ends the walk
    // over a broken ring that does not return to s; the test then fails on the count instead of
    // hanging.
    static std::uint32_t RingLength(const CRenderSurface& s) {
        std::uint32_t n = 1;
        for (const CRenderSurface* p = s.GetNextShared(); p != &s && n < 100; p = p->GetNextShared())
            ++n;
        return n;
    }
    // The lost-device round: every surface released, the device reset (which
    // fails while any default-pool object lives), then targets before depths.
    void ResetAll(std::initializer_list<CRenderSurface*> surfaces) {
        for (CRenderSurface* s : surfaces)
            EXPECT_EQ(s->ReleaseSurfaces(), S_OK);
        // The ASSERT returns from this helper alone: after a failed reset the calling test goes on
        // with surfaces that were not re-created.
        ASSERT_EQ(m_device->Reset(&m_params), D3D_OK);
        for (CRenderSurface* s : surfaces)
            EXPECT_EQ(s->RecreateRenderTarget(), S_OK);
        // A loop of its own, because one depth surface can serve several targets: all of them
        // exist again when the first call here runs.
        for (CRenderSurface* s : surfaces)
            EXPECT_EQ(s->RecreateDepthStencil(), S_OK);
    }
};

TEST_F(RenderSurfaceTest, NewSurfaceIsEmpty) {
    PlainSurface s(m_device.Get());
    // Both start at 1, so the zero sum shows that GetSize wrote them.
    std::uint32_t w = 1, h = 1;
    EXPECT_TRUE(s.GetSize(&w, &h));
    EXPECT_EQ(w + h, 0u);
    EXPECT_TRUE(s.GetDepthStencilSize(&w, &h));
    EXPECT_EQ(w + h, 0u);
    // A lone surface is its own neighbour, not null. RingLength relies on this.
    EXPECT_EQ(s.GetNextShared(), &s);
    EXPECT_EQ(s.GetViewport().Width, 0u);
    // A zeroed matrix would give 0 here; the 1 on the diagonal is what an identity matrix has.
    EXPECT_EQ(s.Projection()(0, 0), 1.0f);
    EXPECT_EQ(s.View()(3, 3), 1.0f);
    // Releasing and re-creating succeed with nothing to do, so a lost-device round may include
    // surfaces that never got a target.
    EXPECT_EQ(s.ReleaseSurfaces(), S_OK);
    EXPECT_EQ(s.RecreateRenderTarget(), S_OK);
    EXPECT_EQ(s.RecreateDepthStencil(), S_OK);
    EXPECT_EQ(s.GetRenderTarget(), nullptr);
    // Without a render target any depth size is taken.
    EXPECT_TRUE(s.CreateDepthStencil(16, 8, D3DFMT_D16));
}

TEST_F(RenderSurfaceTest, DepthAndViewportMustFitTheTarget) {
    PlainSurface s(m_device.Get());
    ASSERT_TRUE(s.CreateRenderTarget(640, 480, D3DFMT_A8R8G8B8));
    // 320 x 240 is too small both ways. The next size lacks a single row, and one short dimension
    // is enough for a refusal.
    EXPECT_FALSE(s.CreateDepthStencil(320, 240, D3DFMT_D16));
    EXPECT_FALSE(s.CreateDepthStencil(640, 479, D3DFMT_D16));
    EXPECT_EQ(s.GetDepthStencil(), nullptr);
    // Larger than the target is accepted: 1024 covers 640 and 512 covers 480. The size read back
    // is the depth surface's own, not the target's.
    ASSERT_TRUE(s.CreateDepthStencil(1024, 512, D3DFMT_D16));
    std::uint32_t w = 0, h = 0;
    s.GetDepthStencilSize(&w, &h);
    EXPECT_EQ(w, 1024u);
    EXPECT_EQ(h, 512u);

    // 10 + 630 = 640 and 20 + 460 = 480, so this rectangle ends exactly on the target's edges.
    ASSERT_TRUE(s.SetViewport(10, 20, 630, 460));
    EXPECT_FALSE(s.SetViewport(0, 0, 641, 480));
    EXPECT_FALSE(s.SetViewport(0, 1, 640, 480));
    // A width that would wrap the sum around.
    EXPECT_FALSE(s.SetViewport(1, 0, 0xFFFFFFFFu, 10));
    // The refused calls left the accepted viewport in place. In 32 bits 1 + 0xFFFFFFFF is 0, so a
    // check of the plain sum would have let the last one through.
    const D3DVIEWPORT9 v = s.GetViewport();
    EXPECT_EQ(v.X, 10u);
    EXPECT_EQ(v.Y, 20u);
    EXPECT_EQ(v.Width, 630u);
    EXPECT_EQ(v.Height, 460u);
    EXPECT_EQ(v.MinZ, 0.0f);
    EXPECT_EQ(v.MaxZ, 1.0f);

    // A failed creation keeps the target; a new one drops the depth surface.
    EXPECT_FALSE(s.CreateRenderTarget(0, 0, D3DFMT_A8R8G8B8));
    EXPECT_NE(s.GetRenderTarget(), nullptr);
    EXPECT_NE(s.GetDepthStencil(), nullptr);
    ASSERT_TRUE(s.CreateRenderTarget(32, 32, D3DFMT_X8R8G8B8));
    // 1024 x 512 would still cover a 32 x 32 target, yet the depth surface goes, and its format
    // with it.
    EXPECT_EQ(s.GetDepthStencil(), nullptr);
    EXPECT_EQ(s.GetDepthStencilFormat(), D3DFMT_UNKNOWN);
    EXPECT_EQ(s.GetFormat(), D3DFMT_X8R8G8B8);
}

TEST_F(RenderSurfaceTest, AttachTakesAReferenceAndSetsTheViewport) {
    platform::com::ComPtr<IDirect3DTexture9> texture;
    ASSERT_EQ(m_device->CreateTexture(64, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                      texture.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    platform::com::ComPtr<IDirect3DSurface9> level;
    texture->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf());
    {
        PlainSurface s(m_device.Get());
        // Gives the surface a target of its own first, so that Attach has one to replace.
        ASSERT_TRUE(s.CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8));
        EXPECT_TRUE(s.Attach(level.Get(), 64, 32, D3DFMT_A8R8G8B8));
        EXPECT_EQ(s.GetRenderTarget(), level.Get());
        EXPECT_EQ(s.GetViewport().Width, 64u);
        EXPECT_EQ(s.GetViewport().Height, 32u);
        // COM has no call that reads a reference count, so one is added and taken back; Release
        // returns what is left.
        level->AddRef();
        EXPECT_EQ(level->Release(), 3u); // ours, the surface's and the texture's
    }
    // The end of the scope destroyed s, which gave back its reference: 3 - 1 = 2.
    level->AddRef();
    EXPECT_EQ(level->Release(), 2u);
}

TEST_F(RenderSurfaceTest, SharingNeedsTargetsAndExactlyOneDepthOwner) {
    PlainSurface a(m_device.Get()), b(m_device.Get()), c(m_device.Get());
    EXPECT_FALSE(a.ShareDepthStencil(b));
    ASSERT_TRUE(a.CreateRenderTarget(64, 64, D3DFMT_A8R8G8B8));
    ASSERT_TRUE(b.CreateRenderTarget(64, 64, D3DFMT_A8R8G8B8));
    EXPECT_FALSE(a.ShareDepthStencil(b)); // neither has one
    ASSERT_TRUE(a.CreateDepthStencil(64, 64, D3DFMT_D16));
    ASSERT_TRUE(b.CreateDepthStencil(64, 64, D3DFMT_D16));
    EXPECT_FALSE(a.ShareDepthStencil(b)); // both have one
    EXPECT_FALSE(a.ShareDepthStencil(a));
    // Leaves a as the one owner, which the size case and the successful sharing below need.
    b.ReleaseDepthStencil();
    ASSERT_TRUE(c.CreateRenderTarget(128, 64, D3DFMT_A8R8G8B8));
    EXPECT_FALSE(a.ShareDepthStencil(c)); // too small for c
    PlainSurface none(m_device.Get());
    EXPECT_FALSE(a.ShareDepthStencil(none));

    // Either side may be the owner.
    ASSERT_TRUE(b.ShareDepthStencil(a));
    // The same pointer, not a second surface of equal size. b had none, so it took the one of its
    // argument, along with the format.
    EXPECT_EQ(b.GetDepthStencil(), a.GetDepthStencil());
    EXPECT_EQ(b.GetDepthStencilFormat(), D3DFMT_D16);
    EXPECT_EQ(RingLength(a), 2u);
    EXPECT_EQ(a.GetNextShared(), &b);
    // The sharer leaves, not the owner. The ring falls apart into two rings of one, and a keeps
    // the surface.
    b.ReleaseDepthStencil();
    EXPECT_EQ(RingLength(a), 1u);
    EXPECT_EQ(RingLength(b), 1u);
    EXPECT_NE(a.GetDepthStencil(), nullptr);
}

TEST_F(RenderSurfaceTest, TargetWithoutDepthComesBackAfterAReset) {
    PlainSurface s(m_device.Get());
    ASSERT_TRUE(s.CreateRenderTarget(32, 16, D3DFMT_A8R8G8B8));
    ResetAll({&s});
    ASSERT_NE(s.GetRenderTarget(), nullptr);
    // The description comes from the new Direct3D surface itself, not from the size that s
    // remembers.
    D3DSURFACE_DESC d{};
    s.GetRenderTarget()->GetDesc(&d);
    EXPECT_EQ(d.Width, 32u);
    EXPECT_EQ(d.Height, 16u);
    EXPECT_EQ(s.GetDepthStencil(), nullptr);
}

TEST_F(RenderSurfaceTest, ThreeSharersKeepTheirRingOverAReset) {
    PlainSurface a(m_device.Get()), b(m_device.Get()), c(m_device.Get());
    for (PlainSurface* s : {&a, &b, &c})
        ASSERT_TRUE(s->CreateRenderTarget(64, 64, D3DFMT_A8R8G8B8));
    ASSERT_TRUE(a.CreateDepthStencil(64, 64, D3DFMT_D24S8));
    // A new sharer goes in directly behind the owner: c gives a -> c, then b gives a -> b -> c.
    ASSERT_TRUE(a.ShareDepthStencil(c));
    ASSERT_TRUE(a.ShareDepthStencil(b)); // ring a -> b -> c
    EXPECT_EQ(RingLength(a), 3u);
    EXPECT_EQ(a.GetNextShared(), &b);

    // The middle one leaves; a and c still share.
    b.ReleaseDepthStencil();
    EXPECT_EQ(RingLength(a), 2u);
    EXPECT_EQ(a.GetNextShared(), &c);
    EXPECT_EQ(c.GetNextShared(), &a);

    // b has left the ring but still holds a default-pool target, so it must take part or the reset
    // would fail.
    ResetAll({&a, &b, &c});
    ASSERT_NE(a.GetDepthStencil(), nullptr);
    // One surface is made for the whole ring; two of equal size and format would not do.
    EXPECT_EQ(c.GetDepthStencil(), a.GetDepthStencil());
    EXPECT_EQ(b.GetDepthStencil(), nullptr);
    EXPECT_NE(b.GetRenderTarget(), nullptr);
    D3DSURFACE_DESC d{};
    a.GetDepthStencil()->GetDesc(&d);
    EXPECT_EQ(d.Format, D3DFMT_D24S8);

    // The shared surface lives until its last holder lets go.
    a.ReleaseDepthStencil();
    EXPECT_NE(c.GetDepthStencil(), nullptr);
    EXPECT_EQ(RingLength(c), 1u);

    // And a second reset still works: nothing leaked into the default pool.
    ResetAll({&a, &b, &c});
    // c is now the sole holder and brings the surface back, although a created it. a let go and
    // gets none.
    EXPECT_NE(c.GetDepthStencil(), nullptr);
    EXPECT_EQ(a.GetDepthStencil(), nullptr);
}

TEST_F(RenderSurfaceTest, ReleasingWhileLostForgetsTheDepthAndLeavesTheRing) {
    PlainSurface a(m_device.Get());
    // b and c are on the heap so that c can be destroyed in mid-test, while the device waits for
    // its reset.
    auto b = std::make_unique<PlainSurface>(m_device.Get());
    auto c = std::make_unique<PlainSurface>(m_device.Get());
    for (PlainSurface* s : {&a, b.get(), c.get()})
        ASSERT_TRUE(s->CreateRenderTarget(16, 16, D3DFMT_A8R8G8B8));
    ASSERT_TRUE(a.CreateDepthStencil(16, 16, D3DFMT_D16));
    ASSERT_TRUE(a.ShareDepthStencil(*b));
    ASSERT_TRUE(a.ShareDepthStencil(*c));
    // Releasing for a lost device drops the Direct3D surfaces but keeps the ring for the
    // re-creation. The two departures below act on this remembered ring.
    for (PlainSurface* s : {&a, b.get(), c.get()})
        s->ReleaseSurfaces();
    // b asks for no depth surface while the device is lost, c goes away.
    b->ReleaseDepthStencil();
    c.reset();
    // 3 - 1 - 1 = 1. The destructor had to unlink c, or this walk would follow a pointer into
    // freed memory.
    EXPECT_EQ(RingLength(a), 1u);
    ASSERT_EQ(m_device->Reset(&m_params), D3D_OK);
    for (PlainSurface* s : {&a, b.get()})
        EXPECT_EQ(s->RecreateRenderTarget(), S_OK);
    for (PlainSurface* s : {&a, b.get()})
        EXPECT_EQ(s->RecreateDepthStencil(), S_OK);
    EXPECT_NE(a.GetDepthStencil(), nullptr);
    // The release was asked for when there was no surface to release, and it still counts: b gets
    // back its target alone.
    EXPECT_EQ(b->GetDepthStencil(), nullptr);
}

} // namespace
