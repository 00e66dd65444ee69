// Render-texture polygons: creation with the depth buffer, containers that
// refuse cycles, children updated, sorted and drawn into the texture (not by
// the manager), the clear colour, children given back on destruction, and
// dispatching on and off with a layer-surface child.
#include <string>
#include <vector>

#include "polygon_kinds_support.h"
#include "scene/layers/layer_manager.h"
#include "scene/polygons/layer_surface_polygon.h"
#include "scene/polygons/render_texture_polygon.h"
#include "tests/scene/layers/layer_test_support.h"

namespace {

using polykinds::PolygonKindsTest;

using RenderLog = std::vector<std::string>;

// A polygon that logs its update and draw.
class CRenderLogPolygon : public CPolygonBase {
public:
    // The log is borrowed and has to outlive the polygon. Polygons sharing one log write into a
    // single list, which is how their relative order can be checked.
    CRenderLogPolygon(std::uint32_t number, RenderLog* log) : CPolygonBase(number), m_log(log) {}
    // Gives the IDrawable pointer for two ids, without adding a reference, so the caller has none
    // to release. With any other id, out is left as it was.
    HRESULT QueryInterface(std::uint32_t id, void** out) override {
        if (out == nullptr)
            return E_POINTER;
        if (id != InterfaceId::Any && id != InterfaceId::Drawable3D)
            return E_NOINTERFACE;
        *out = static_cast<IDrawable*>(this);
        return S_OK;
    }
    std::uint32_t GetSize(std::uint32_t*, std::uint32_t*) override { return 0; }
    std::uint32_t UpdateBody(std::uint64_t) override {
        m_log->push_back("update" + std::to_string(m_number));
        // The call is logged before the result is returned, so a test can set 0 here and still see
        // that the update took place.
        return updateResult;
    }
    std::uint32_t DrawBody(DrawTarget) override {
        m_log->push_back("draw" + std::to_string(m_number));
        return 1;
    }
    // Records the pool's state at the moment of the call, because the container switches pools
    // around its children and switches back afterwards. Without a pass the recorded values stay as
    // they were.
    std::uint32_t DrawSecondPassBody(DrawTarget target) override {
        m_log->push_back("prepare" + std::to_string(m_number));
        if (target.GetPass() != nullptr) {
            enabledSeen = target.GetPass()->IsEnabled();
            poolSeen = target.GetPass()->GetCurrentPool();
        }
        return 1;
    }
    // The value 99 is neither on nor off, so a polygon that was never prepared cannot pass for
    // either.
    std::uint32_t enabledSeen = 99;
    CTaskThreadPool* poolSeen = nullptr;
    std::uint32_t updateResult = 1;

private:
    RenderLog* m_log;
};

class RenderTexturePolygonTest : public PolygonKindsTest {
protected:
    void TearDown() override {
        // The layer manager was built on the polygon manager's effect runner, so it is let go
        // before the base fixture takes the scene down.
        m_layers.Release();
        PolygonKindsTest::TearDown();
    }

    // A 32 x 32 render texture shown as a sprite at (32, 0).
    CRenderTexturePolygon* MakeContainer(std::uint32_t number) {
        // The local pointer gives up its reference on return. The raw pointer that is returned
        // stays usable only while the manager keeps the polygon, so it must not be used after
        // RemovePolygon.
        smart_ptr<IDrawable> out;
        const SIZE size{32, 32};
        EXPECT_EQ(Manager().CreateRenderTexturePolygon(out, number, &size, 0), 1u);
        auto* polygon = static_cast<CRenderTexturePolygon*>(out.GetPointer());
        if (polygon == nullptr)
            return nullptr;
        polygon->SetDrawSprite(1);
        // Left, top, right, bottom. The rectangle is as large as the texture, so texel (tx, ty)
        // appears at screen pixel (32 + tx, ty): screen pixel (40, 8) shows texel (8, 8).
        const std::int32_t dest[4] = {32, 0, 64, 32};
        polygon->SetDestRect(dest);
        return polygon;
    }
    // A container is a polygon and a camera at once; children take the camera part as their
    // parent.
    static CViewCamera* CameraOf(CRenderTexturePolygon* polygon) { return static_cast<CViewCamera*>(polygon); }

    CTexturePolygon* MakeSprite(std::uint32_t number, std::uint32_t argb, std::int32_t x, std::int32_t y) {
        smart_ptr<IDrawable> out;
        EXPECT_EQ(Manager().CreateTexturePolygon(out, number, SolidTexture(16, 16, argb)), 1u);
        auto* sprite = static_cast<CTexturePolygon*>(out.GetPointer());
        sprite->SetDrawSprite(1);
        // The rectangle matches the 16 x 16 texture, so nothing is scaled. Inside a container the
        // same numbers count from the corner of its texture and not from the screen's.
        const std::int32_t dest[4] = {x, y, x + 16, y + 16};
        sprite->SetDestRect(dest);
        return sprite;
    }

    CRenderLogPolygon* AddLogging(std::uint32_t number) {
        auto* polygon = new CRenderLogPolygon(number, &m_log);
        EXPECT_EQ(Manager().AddPolygon(smart_ptr<IDrawable>(static_cast<IDrawable*>(polygon))), 1u);
        return polygon;
    }
    // Keeps the log order and cuts the prefix off: with "draw", the entry "draw3" becomes "3" and
    // "update3" is skipped. The rfind from position 0 tests only the start of the entry.
    std::vector<std::string> Entries(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& e : m_log)
            if (e.rfind(prefix, 0) == 0)
                out.push_back(e.substr(prefix.size()));
        return out;
    }

    RenderLog m_log;
    smart_ptr<CLayerManager> m_layers;
};

TEST_F(RenderTexturePolygonTest, CreationMakesADepthBufferOfTheResolvedSize) {
    smart_ptr<IDrawable> out;
    ASSERT_EQ(Manager().CreateRenderTexturePolygon(out, 3, nullptr, 1), 1u);
    auto* polygon = static_cast<CRenderTexturePolygon*>(out.GetPointer());
    std::uint32_t w = 0, h = 0;
    polygon->GetSize(&w, &h);
    EXPECT_EQ(w, kWidth) << "no size: the screen's";
    EXPECT_EQ(h, kHeight);
    void* found = nullptr;
    // The texture's interface is queried because the depth buffer hangs on its render surface,
    // which the polygon itself does not show here.
    ASSERT_EQ(polygon->GetTexture()->QueryInterface(InterfaceId::SingleTexture, &found), S_OK);
    auto* single = static_cast<CTexture*>(found);
    ASSERT_NE(single->GetRenderSurface(), nullptr);
    IDirect3DSurface9* depth = single->GetRenderSurface()->GetDepthStencil();
    ASSERT_NE(depth, nullptr);
    D3DSURFACE_DESC desc{};
    depth->GetDesc(&desc);
    EXPECT_EQ(desc.Width, kWidth);
    EXPECT_EQ(desc.Height, kHeight);
    // Gives back the reference obtained from the texture's query. The pointers queried from the
    // polygon below are not released.
    single->Release();

    EXPECT_EQ(polygon->QueryInterface(InterfaceId::ViewCamera, &found), S_OK);
    // The bases of a polygon can lie at different addresses, and a void pointer carries no type.
    // The query therefore has to return exactly the base that belongs to the id, or a cast back
    // would be wrong.
    EXPECT_EQ(found, static_cast<CViewCamera*>(polygon));
    EXPECT_EQ(polygon->QueryInterface(InterfaceId::TexturePolygon, &found), S_OK);
    EXPECT_EQ(found, static_cast<CPolygonItem*>(polygon));
    EXPECT_EQ(polygon->QueryInterface(InterfaceId::LayerSurfaceHost, &found), E_NOINTERFACE);
    EXPECT_EQ(polygon->GetClearColor(), 0xFF000000u);
    EXPECT_FLOAT_EQ(polygon->GetClearDepth(), 1.0f);

    // 1 << 20 is 1048576 pixels a side, more than Direct3D 9 devices offer for a texture. The
    // failed creation must also empty out, which still held polygon 3, and must leave no polygon 4
    // in the manager.
    const SIZE huge{1 << 20, 1 << 20};
    EXPECT_EQ(Manager().CreateRenderTexturePolygon(out, 4, &huge, 0), 0u);
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_EQ(Manager().GetPolygon(4), nullptr);
}

TEST_F(RenderTexturePolygonTest, ContainersRefuseCycles) {
    CRenderTexturePolygon* a = MakeContainer(1);
    CRenderTexturePolygon* b = MakeContainer(2);
    CRenderTexturePolygon* c = MakeContainer(3);
    // From here A is in B. Each refused SetParent below returns 0 and must leave both the parent
    // and the child counts as they are.
    ASSERT_EQ(a->SetParent(CameraOf(b)), 1u);
    EXPECT_EQ(b->SetParent(CameraOf(a)), 0u) << "B into A while A is in B";
    // The camera part has a GetParent too, so the qualifier picks the polygon's one.
    EXPECT_EQ(b->CPolygonBase::GetParent(), nullptr) << "B keeps its parent";
    EXPECT_EQ(b->SetParent(CameraOf(b)), 0u) << "into itself";
    EXPECT_EQ(a->SetParent(CameraOf(a)), 0u);
    EXPECT_EQ(a->CPolygonBase::GetParent(), CameraOf(b)) << "A stays in B";
    EXPECT_EQ(b->GetChildCount(), 1u);

    // The chain is now C in A in B. Putting B into C would close the loop, which a look at C's
    // direct parent alone would not show, so the check has to follow the whole chain of parents.
    ASSERT_EQ(c->SetParent(CameraOf(a)), 1u);
    EXPECT_EQ(b->SetParent(CameraOf(c)), 0u) << "two levels up";
    EXPECT_EQ(c->RemoveChild(static_cast<IDrawable*>(a)), 0u) << "not a child";

    // Leaving and joining again.
    ASSERT_EQ(c->SetParent(nullptr), 1u);
    // C was A's only child. Joining B next makes two children there, A and C.
    EXPECT_EQ(a->GetChildCount(), 0u);
    EXPECT_EQ(c->SetParent(CameraOf(b)), 1u);
    EXPECT_EQ(b->GetChildCount(), 2u);
}

TEST_F(RenderTexturePolygonTest, ChildrenAreDrawnIntoTheTextureNotByTheManager) {
    CRenderTexturePolygon* container = MakeContainer(10);
    auto frame = Frame();
    // The main scene is black as well, so this check alone cannot tell whether the texture was
    // shown; the blue clear colour that follows can.
    EXPECT_EQ(Pixel(frame, 40, 8), 0xFF000000u) << "cleared without children";
    container->SetClear(0xFF0000FFu, 1.0f);
    frame = Frame();
    EXPECT_EQ(Pixel(frame, 40, 8), 0xFF0000FFu) << "the camera part's clear colour";

    CTexturePolygon* child = MakeSprite(1, 0xFFFF0000u, 0, 0);
    ASSERT_EQ(child->SetParent(CameraOf(container)), 1u);
    frame = Frame();
    // The sprite's rectangle (0, 0) to (16, 16) would cover this pixel if the manager still drew
    // the child itself.
    EXPECT_EQ(Pixel(frame, 8, 8), 0xFF000000u) << "the manager does not draw the child";
    EXPECT_EQ(Pixel(frame, 40, 8), 0xFFFF0000u) << "the child in the texture";
    // Screen pixel (56, 24) is texel (24, 24), beyond the child's 16 x 16 pixels, so the clear
    // colour remains.
    EXPECT_EQ(Pixel(frame, 56, 24), 0xFF0000FFu);

    // A null parent hands the child back to the manager. Its rectangle has not changed but counts
    // from the screen's corner again.
    child->SetParent(nullptr);
    frame = Frame();
    EXPECT_EQ(Pixel(frame, 8, 8), 0xFFFF0000u) << "back in the main scene";
    EXPECT_EQ(Pixel(frame, 40, 8), 0xFF0000FFu);
}

TEST_F(RenderTexturePolygonTest, ChildrenAreSortedUpdatedAndGivenBack) {
    CRenderTexturePolygon* container = MakeContainer(10);
    // The variables are named by the order of adding, while the log shows numbers: first is 3,
    // second is 1 and third is 2. Sorted output therefore differs from the order of joining.
    CRenderLogPolygon* first = AddLogging(3);
    CRenderLogPolygon* second = AddLogging(1);
    CRenderLogPolygon* third = AddLogging(2);
    for (CRenderLogPolygon* p : {first, second, third})
        ASSERT_EQ(p->SetParent(CameraOf(container)), 1u);
    // Number 1 sorts to the front, so its failed update would keep 2 and 3 from running if the
    // container stopped at a failure. It is still drawn as well.
    second->updateResult = 0;
    Frame();
    EXPECT_EQ(Entries("update"), (std::vector<std::string>{"1", "2", "3"})) << "sorted; a failed update goes on";
    EXPECT_EQ(Entries("draw"), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(Entries("prepare"), (std::vector<std::string>{"1", "2", "3"}));

    // Order counts before number: -4 puts 2 ahead, and the other two, equal in order, stay sorted
    // by number. That gives 2, 1, 3.
    third->SetOrder(-4);
    Manager().RequestSort();
    m_log.clear();
    Frame();
    EXPECT_EQ(Entries("draw"), (std::vector<std::string>{"2", "1", "3"})) << "the new order from the next update";

    second->updateResult = 1;
    // This destroys the container, so its pointer must not be used from here on. The children live
    // on in the manager with no parent.
    Manager().RemovePolygon(10);
    for (CRenderLogPolygon* p : {first, second, third})
        EXPECT_EQ(p->GetParent(), nullptr);
    m_log.clear();
    Frame();
    EXPECT_EQ(Entries("draw"), (std::vector<std::string>{"2", "1", "3"})) << "the manager draws them again, in order";
}

TEST_F(RenderTexturePolygonTest, ChildrenPrepareOnTheSecondPoolAndDispatchingOffStaysOff) {
    CRenderTexturePolygon* container = MakeContainer(10);
    CRenderLogPolygon* child = AddLogging(1);
    ASSERT_EQ(child->SetParent(CameraOf(container)), 1u);
    // The pass is run directly rather than through a whole frame, so the pool can be examined
    // straight after it. The child's recorded values show the state during the pass, and m_pool
    // shows what was restored.
    EXPECT_EQ(container->DrawSecondPass(m_pool), 1u);
    EXPECT_EQ(child->enabledSeen, 1u);
    EXPECT_EQ(child->poolSeen, m_pool.GetSecondaryPool()) << "the second pool (none: inline)";
    EXPECT_EQ(m_pool.GetCurrentPool(), m_pool.GetPrimaryPool()) << "back on the first pool";

    // A pass run with dispatching off (a device not made for threads).
    m_pool.SetEnabled(0);
    EXPECT_EQ(container->DrawSecondPass(m_pool), 1u);
    // The container switches pools for its children but must not switch dispatching on while doing
    // so; the pool has to be off both during the pass and after it.
    EXPECT_EQ(child->enabledSeen, 0u);
    EXPECT_EQ(m_pool.IsEnabled(), 0u);
    m_pool.SetEnabled(1);
}

TEST_F(RenderTexturePolygonTest, DispatchingOnAndOffGiveTheSameFramesWithNestedChildren) {
    auto run = [this](std::uint32_t enabled) {
        // Layers go before the manager whose effect runner they were given. Dropping the manager
        // also frees the numbers 10 to 12, so the second run can build the same scene again.
        m_layers.Release();
        m_manager.reset();
        m_pool.SetEnabled(enabled);
        CRenderTexturePolygon* outer = MakeContainer(10);
        smart_ptr<IDrawable> out;
        const SIZE size{16, 16};
        EXPECT_EQ(Manager().CreateRenderTexturePolygon(out, 11, &size, 0), 1u);
        auto* inner = static_cast<CRenderTexturePolygon*>(out.GetPointer());
        inner->SetDrawSprite(1);
        // Counted in the outer texture, which starts at screen x = 32, so the inner one covers the
        // screen from (48, 16) to (64, 32).
        const std::int32_t innerDest[4] = {16, 16, 32, 32};
        inner->SetDestRect(innerDest);
        inner->SetClear(0xFF00FF00u, 1.0f);
        EXPECT_EQ(inner->SetParent(CameraOf(outer)), 1u);

        // Reusing out drops its hold on the inner polygon, which stays alive in the manager.
        EXPECT_EQ(Manager().CreateLayerSurfacePolygon(out, 12, &size, 1, 0), 1u);
        auto* surface = static_cast<CLayerSurfacePolygon*>(out.GetPointer());
        surface->SetDrawSprite(1);
        // Kept in the fixture and not in a local, so the layers last through both frames and are
        // released in TearDown.
        m_layers.Reset(new CLayerManager(Manager().GetEffectRunner()));
        m_layers->SetFillColor(1, 0xFFFFFF00u);
        const POINT at{0, 0};
        smart_ptr<CLayer> layer = m_layers->LoadSurface(1, MakeLayerTestImage(8, 8, 0, 0xFFFF0000u), &at);
        surface->SetLayerManager(m_layers);
        EXPECT_EQ(surface->SetParent(CameraOf(outer)), 1u);

        std::vector<std::vector<std::uint32_t>> frames;
        frames.push_back(Frame());
        // The 8 x 8 red image moves from the surface's top left quarter to its bottom right one.
        // On the screen, red leaves (36, 4) and appears at (44, 12), and yellow fill takes its old
        // place.
        layer->SetPosition(8, 8);
        frames.push_back(Frame());
        return frames;
    };
    const auto on = run(1);
    const auto off = run(0);
    m_pool.SetEnabled(1);
    // The checks below index both frames, so a wrong count has to end the test here.
    ASSERT_EQ(on.size(), 2u);
    // Compares every pixel of both frames; the single pixels below then show that the common
    // result is also the right one.
    EXPECT_EQ(on, off);
    EXPECT_EQ(Pixel(on[0], 36, 4), 0xFFFF0000u) << "the layer surface inside the outer texture";
    EXPECT_EQ(Pixel(on[0], 44, 12), 0xFFFFFF00u);
    EXPECT_EQ(Pixel(on[0], 52, 20), 0xFF00FF00u) << "the inner texture inside the outer";
    EXPECT_EQ(Pixel(on[1], 36, 4), 0xFFFFFF00u) << "redrawn on the second pool";
    EXPECT_EQ(Pixel(on[1], 44, 12), 0xFFFF0000u);
}

} // namespace
