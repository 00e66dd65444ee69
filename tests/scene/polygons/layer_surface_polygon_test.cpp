// Layer-surface polygons: creation through the manager, the redraw of only
// the changed layers' bounds (and its upload), whole redraws when the layer
// manager is dirty as a whole, the mouse offset during the update, a texture
// that lends no image, a failing redraw task and dispatching on and off.
#include <stdexcept>
#include <utility>
#include <vector>

#include "input/mouse/mouse.h"
#include "polygon_kinds_support.h"
#include "scene/layers/layer_manager.h"
#include "scene/polygons/layer_surface_polygon.h"
#include "tests/scene/layers/layer_test_support.h"

namespace {

using polykinds::PolygonKindsTest;

// Checks polygons whose texture is painted by a layer manager. A change to a layer makes its
// manager dirty; the next frame redraws the changed bounds in the texture's CPU picture, uploads
// them and draws the polygon. To tell redraw and upload apart, tests plant marker pixels in the
// CPU picture without uploading them, then look for them there and in the finished frame. Further
// tests cover errors thrown during the redraw, focus blur on top of it, and drawing with and
// without the task pool.
constexpr std::uint32_t kSurfaceGrey = 0xFF808080u;
constexpr std::uint32_t kSurfaceRed = 0xFFFF0000u;
constexpr std::uint32_t kSurfaceMarker = 0xFF00FF00u;

// Logs the offsets it is given.
class CSurfaceTestMouse : public CScaledMouse {
public:
    // Logs the call and then passes it on, so the mouse still behaves as usual while the order of
    // the offsets can be checked.
    bool SetOffset(std::int32_t x, std::int32_t y) override {
        offsets.emplace_back(x, y);
        return CScaledMouse::SetOffset(x, y);
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> offsets;
};

// A layer manager whose draw fails.
class CThrowingLayers : public CLayerManager {
public:
    // The typed null selects the constructor that takes an effect runner; this manager works
    // without one.
    CThrowingLayers() : CLayerManager(static_cast<CEffectRunner*>(nullptr)) {}
    // Throws in the middle of a redraw, at a time when the polygon has borrowed the texture's
    // image and must still give it back.
    std::uint32_t DrawBody(CImage&) override { throw smart_ptr_exception(2); }
};

class LayerSurfacePolygonTest : public PolygonKindsTest {
protected:
    // The layer manager borrows the polygon manager's runner: it goes first.
    void TearDown() override {
        m_layer.Release();
        m_layers.Release();
        PolygonKindsTest::TearDown();
    }

    // A screen-sized layer surface drawn as a sprite over the whole frame,
    // showing a grey fill with a red 8 x 8 layer at (4, 4).
    CLayerSurfacePolygon* MakeSurface() {
        // Only a local reference: the manager keeps the polygon alive, and callers get a borrowed
        // pointer.
        smart_ptr<IDrawable> out;
        EXPECT_EQ(Manager().CreateLayerSurfacePolygon(out, 5, nullptr, 1, 0), 1u);
        auto* polygon = static_cast<CLayerSurfacePolygon*>(out.GetPointer());
        // EXPECT does not stop the test, so a failed creation returns null and the callers check
        // for it.
        if (polygon == nullptr)
            return nullptr;
        polygon->SetDrawSprite(1);
        m_layers.Reset(new CLayerManager(Manager().GetEffectRunner()));
        m_layers->SetFillColor(1, kSurfaceGrey);
        const POINT at{4, 4};
        // The layer is kept in the fixture so that tests can move it and thereby dirty just its
        // bounds.
        m_layer = m_layers->LoadSurface(1, MakeLayerTestImage(8, 8, 0, kSurfaceRed), &at);
        EXPECT_FALSE(m_layer.IsEmpty());
        EXPECT_EQ(polygon->SetLayerManager(m_layers), 1u);
        return polygon;
    }

    // A marker in the texture's CPU picture that is not uploaded.
    static void MarkStaging(CLayerSurfacePolygon* polygon, std::int32_t x, std::int32_t y) {
        CImage* image = nullptr;
        ASSERT_TRUE(polygon->GetTexture()->LockImage(&image));
        const RECT spot{x, y, x + 1, y + 1};
        image->FillRect(kSurfaceMarker, &spot);
        // Unlocking with a rectangle limits the upload to it. Only pixel (0, 0) goes up and the
        // marker stays in the CPU picture alone, so a marker must not be placed at (0, 0).
        const RECT elsewhere{0, 0, 1, 1};
        polygon->GetTexture()->UnlockImage(image, &elsewhere);
    }
    static std::uint32_t StagingPixel(CLayerSurfacePolygon* polygon, std::int32_t x, std::int32_t y) {
        CImage* image = nullptr;
        EXPECT_TRUE(polygon->GetTexture()->LockImage(&image));
        if (image == nullptr)
            return 0;
        // The top byte is forced to 0xFF so that the result can be compared with the opaque colour
        // constants.
        const std::uint32_t c = image->GetPixelColor(x, y) | 0xFF000000u;
        polygon->GetTexture()->UnlockImage(image, nullptr);
        return c;
    }

    smart_ptr<CLayerManager> m_layers;
    smart_ptr<CLayer> m_layer;
};

TEST_F(LayerSurfacePolygonTest, CreationSizesRolesAndFailure) {
    smart_ptr<IDrawable> out;
    ASSERT_EQ(Manager().CreateLayerSurfacePolygon(out, 2, nullptr, 1, 0), 1u);
    auto* polygon = static_cast<CLayerSurfacePolygon*>(out.GetPointer());
    std::uint32_t w = 0, h = 0;
    EXPECT_EQ(polygon->GetSurfaceSize(&w, &h), 1u);
    EXPECT_EQ(w, kWidth) << "no size: the screen's";
    EXPECT_EQ(h, kHeight);
    EXPECT_EQ(Manager().GetPolygon(2), out.GetPointer());
    struct Role {
        std::uint32_t id;
        void* expected;
    };
    // With several base classes the same object has different addresses, so each expected pointer
    // is cast to its base before it becomes void*. The texture polygon and polygon item roles
    // share one address, that of CPolygonItem.
    const Role roles[] = {
        {InterfaceId::LayerSurfaceHost, static_cast<CLayerSurfaceHost*>(polygon)},
        {InterfaceId::LayerSurfacePolygon, polygon},
        {InterfaceId::TexturePolygon, static_cast<CPolygonItem*>(polygon)},
        {InterfaceId::PolygonItem, static_cast<CPolygonItem*>(polygon)},
        {InterfaceId::Drawable3D, static_cast<CDrawable3D*>(polygon)},
        {InterfaceId::Any, static_cast<IDrawable*>(polygon)},
        {InterfaceId::DrawStatus3D, static_cast<CDrawStatus3D*>(polygon)},
        {InterfaceId::PolygonTextureSource, static_cast<IPolygonTextureSource*>(polygon)},
        {InterfaceId::PolygonRenderState, static_cast<IPolygonRenderState*>(polygon)},
    };
    for (const Role& role : roles) {
        void* found = nullptr;
        EXPECT_EQ(polygon->QueryInterface(role.id, &found), S_OK) << role.id;
        EXPECT_EQ(found, role.expected) << role.id;
    }

    const SIZE size{40, 24};
    ASSERT_EQ(Manager().CreateLayerSurfacePolygon(out, 3, &size, 0, 1), 1u);
    static_cast<CLayerSurfacePolygon*>(out.GetPointer())->GetSurfaceSize(&w, &h);
    EXPECT_EQ(w, 40u);
    EXPECT_EQ(h, 24u);

    // In spite of its name this size is 1048576 on each side, a texture that cannot be made.
    const SIZE empty{1 << 20, 1 << 20};
    EXPECT_EQ(Manager().CreateLayerSurfacePolygon(out, 4, &empty, 1, 0), 0u);
    // The pointer still held polygon 3 before the call; a failed creation has to clear it rather
    // than leave the old polygon in place.
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_EQ(Manager().GetPolygon(4), nullptr) << "nothing added";
}

TEST_F(LayerSurfacePolygonTest, WithoutLayerManagerNothingIsRedrawn) {
    smart_ptr<IDrawable> out;
    ASSERT_EQ(Manager().CreateLayerSurfacePolygon(out, 2, nullptr, 1, 0), 1u);
    auto* polygon = static_cast<CLayerSurfacePolygon*>(out.GetPointer());
    EXPECT_EQ(polygon->NeedsRedraw(), 0u);
    EXPECT_EQ(static_cast<IDrawable*>(polygon)->Update(0), 1u);
    // Having nothing to draw counts as success here, while DrawLayers itself answers 0 because
    // there is no layer manager to draw.
    EXPECT_EQ(polygon->Redraw(), 1u);
    CImage* image = nullptr;
    ASSERT_TRUE(polygon->GetTexture()->LockImage(&image));
    EXPECT_EQ(polygon->DrawLayers(*image), 0u);
    polygon->GetTexture()->UnlockImage(image, nullptr);
    Frame();
}

TEST_F(LayerSurfacePolygonTest, OnlyTheChangedLayersBoundsAreRedrawnAndUploaded) {
    CLayerSurfacePolygon* polygon = MakeSurface();
    ASSERT_NE(polygon, nullptr);
    auto frame = Frame();
    EXPECT_EQ(Pixel(frame, 6, 6), kSurfaceRed);
    EXPECT_EQ(Pixel(frame, 30, 30), kSurfaceGrey);
    EXPECT_EQ(polygon->GetClipRect().right, 0) << "the first draw is whole";

    MarkStaging(polygon, 50, 40);
    // This marker shares rows with the layer but lies to the right of it, so a redraw of whole
    // rows would wipe it out.
    MarkStaging(polygon, 30, 6);
    // The old place spans columns 4 to 12 and the new one 12 to 20, both in rows 4 to 12. The
    // redraw has to cover their union, (4, 4) to (20, 12), or the old red square would stay.
    m_layer->SetPosition(12, 4);
    frame = Frame();
    const RECT& clip = polygon->GetClipRect();
    EXPECT_EQ(clip.left, 4);
    EXPECT_EQ(clip.top, 4);
    EXPECT_EQ(clip.right, 20);
    EXPECT_EQ(clip.bottom, 12);
    EXPECT_EQ(Pixel(frame, 13, 5), kSurfaceRed) << "new place";
    EXPECT_EQ(Pixel(frame, 5, 5), kSurfaceGrey) << "old place, repainted";
    EXPECT_EQ(Pixel(frame, 50, 40), kSurfaceGrey) << "outside the bounds: not uploaded";
    EXPECT_EQ(StagingPixel(polygon, 50, 40), kSurfaceMarker) << "outside the bounds: not redrawn";
    EXPECT_EQ(StagingPixel(polygon, 30, 6), kSurfaceMarker);
    // The collected bounds are used up by the redraw; left in place, they would be drawn again in
    // the next frame.
    EXPECT_EQ(polygon->GetUpdateSet().GetCount(), 0);

    // Nothing changed: nothing drawn, the clip of the last redraw stays.
    frame = Frame();
    EXPECT_EQ(polygon->GetClipRect().right, 20);
    EXPECT_EQ(StagingPixel(polygon, 50, 40), kSurfaceMarker);

    // Hiding the layer manager marks it dirty as a whole: a whole redraw (of
    // nothing, as it is hidden) and a whole upload.
    m_layers->SetVisible(0);
    frame = Frame();
    EXPECT_EQ(polygon->GetClipRect().right, 0);
    EXPECT_EQ(Pixel(frame, 50, 40), kSurfaceMarker) << "the whole picture went up";
}

TEST_F(LayerSurfacePolygonTest, UpdateOffsetsTheMouseByTheDestinationCorner) {
    CSurfaceTestMouse mouse;
    // Set before MakeSurface, so the polygon created there already works with this mouse.
    m_mouse = &mouse;
    CLayerSurfacePolygon* polygon = MakeSurface();
    ASSERT_NE(polygon, nullptr);
    const std::int32_t dest[4] = {100, 50, 164, 98};
    polygon->SetDestRect(dest);
    std::int32_t x = 0, y = 0;
    EXPECT_EQ(polygon->GetMouseOffset(&x, &y), 1u);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 50);
    EXPECT_EQ(static_cast<IDrawable*>(polygon)->Update(0), 1u);
    // Two calls per update: the destination corner while the layers are updated, then back to (0,
    // 0), so that the shift does not stay on for later users of the mouse.
    const std::vector<std::pair<std::int32_t, std::int32_t>> expected{{100, 50}, {0, 0}};
    EXPECT_EQ(mouse.offsets, expected);

    polygon->SetLayerManager(smart_ptr<CLayerManager>());
    mouse.offsets.clear();
    EXPECT_EQ(static_cast<IDrawable*>(polygon)->Update(0), 1u);
    EXPECT_TRUE(mouse.offsets.empty()) << "no layer manager: no offset";
    // The polygon goes before the mouse on this stack.
    m_layer.Release();
    m_layers.Release();
    m_manager.reset();
}

TEST_F(LayerSurfacePolygonTest, TextureThatLendsNoImageSkipsTheRedraw) {
    CLayerSurfacePolygon* polygon = MakeSurface();
    ASSERT_NE(polygon, nullptr);
    CImage* lent = nullptr;
    // The test holds the image itself, so the polygon's own attempt to borrow it fails.
    ASSERT_TRUE(polygon->GetTexture()->LockImage(&lent));
    EXPECT_EQ(polygon->Redraw(), 0u);
    // The layers must stay dirty, otherwise the skipped change would be lost and the next frame
    // would not draw it.
    EXPECT_EQ(m_layers->IsDirty(), 1u) << "nothing drawn";
    polygon->GetTexture()->UnlockImage(lent, nullptr);
    const auto frame = Frame();
    EXPECT_EQ(Pixel(frame, 6, 6), kSurfaceRed) << "drawn in the next frame";
}

TEST_F(LayerSurfacePolygonTest, FailingRedrawReachesTheGameThread) {
    // With the pool on, the redraw can run as a task and its exception has to be carried over to
    // the caller; with the pool off it is thrown directly. Both must look the same to the caller
    // of DrawSecondPass.
    for (const std::uint32_t enabled : {1u, 0u}) {
        m_pool.SetEnabled(enabled);
        smart_ptr<IDrawable> out;
        ASSERT_EQ(Manager().CreateLayerSurfacePolygon(out, 2, nullptr, 1, 0), 1u);
        auto* polygon = static_cast<CLayerSurfacePolygon*>(out.GetPointer());
        polygon->SetLayerManager(smart_ptr<CLayerManager>(new CThrowingLayers()));
        EXPECT_EQ(Manager().Update(0), 1u);
        EXPECT_THROW(Manager().DrawSecondPass(m_pool), smart_ptr_exception) << enabled;
        CImage* image = nullptr;
        // The lock succeeds only if the failed redraw returned the image it had borrowed.
        EXPECT_TRUE(polygon->GetTexture()->LockImage(&image)) << "the image went back";
        polygon->GetTexture()->UnlockImage(image, nullptr);

        // Without a layer manager nothing can throw any more, so an exception in the second pass
        // could only be the earlier one, kept by mistake.
        polygon->SetLayerManager(smart_ptr<CLayerManager>());
        EXPECT_EQ(Manager().DrawSecondPass(m_pool), 1u) << "no stale failure";
    }
    m_pool.SetEnabled(1);
}

TEST_F(LayerSurfacePolygonTest, BlurRebuildSeesThisFramesLayers) {
    CLayerSurfacePolygon* polygon = MakeSurface();
    ASSERT_NE(polygon, nullptr);
    ASSERT_EQ(polygon->SetManualFocusBlur(1), 1u);
    const int before = m_pool.dispatched;
    auto frame = Frame();
    // The count stays the same, so a blurred surface is not handed to the pool: its layers must be
    // finished before the blur halves the picture.
    EXPECT_EQ(m_pool.dispatched, before) << "redrawn before the blur reads the picture";
    EXPECT_EQ(Pixel(frame, 20, 20), kSurfaceGrey);
    // A geometry edit rebuilds the blur in the same pass as the redraw.
    m_layer->SetPosition(16, 16);
    polygon->MarkDirty(1);
    frame = Frame();
    // The moved layer covers (16, 16) to (24, 24), so (20, 20) lies well inside it. A tolerance of
    // 8 is allowed because the picture was halved and stretched again.
    EXPECT_TRUE(polytest::PolyNear(Pixel(frame, 20, 20), kSurfaceRed, 8)) << std::hex << Pixel(frame, 20, 20);
    EXPECT_EQ(Pixel(frame, 1, 40), kSurfaceGrey);
}

TEST_F(LayerSurfacePolygonTest, ABlurredSurfaceFollowsItsLayers) {
    CLayerSurfacePolygon* polygon = MakeSurface();
    ASSERT_NE(polygon, nullptr);
    ASSERT_EQ(polygon->SetManualFocusBlur(1), 1u);
    auto frame = Frame();
    EXPECT_EQ(Pixel(frame, 20, 20), kSurfaceGrey);
    // Only the layers change, the polygon's geometry stays.
    m_layer->SetPosition(16, 16);
    frame = Frame();
    EXPECT_TRUE(polytest::PolyNear(Pixel(frame, 20, 20), kSurfaceRed, 8)) << std::hex << Pixel(frame, 20, 20);
    EXPECT_EQ(Pixel(frame, 1, 40), kSurfaceGrey);
    // Nothing changes: the picture stays as it is.
    frame = Frame();
    EXPECT_TRUE(polytest::PolyNear(Pixel(frame, 20, 20), kSurfaceRed, 8)) << std::hex << Pixel(frame, 20, 20);
}

TEST_F(LayerSurfacePolygonTest, DispatchingOnAndOffGiveTheSameFrames) {
    auto run = [this](std::uint32_t enabled) {
        // Each run starts from a new manager, so nothing drawn in the first run can help the
        // second. The layers go first, as they borrow the manager's runner.
        m_layer.Release();
        m_layers.Release();
        m_manager.reset();
        m_pool.SetEnabled(enabled);
        CLayerSurfacePolygon* polygon = MakeSurface();
        std::vector<std::vector<std::uint32_t>> frames;
        // ASSERT macros cannot be used in a lambda that returns a value, so a failed set-up
        // returns an empty list instead.
        if (polygon == nullptr)
            return frames;
        frames.push_back(Frame());
        m_layer->SetPosition(30, 20);
        frames.push_back(Frame());
        polygon->SetAlphaColor(0x80FFFFFFu);
        frames.push_back(Frame());
        return frames;
    };
    const auto on = run(1);
    const auto off = run(0);
    m_pool.SetEnabled(1);
    // Without this check two empty lists would be equal, and the test would pass without having
    // drawn anything.
    ASSERT_EQ(on.size(), 3u);
    EXPECT_EQ(on, off);
}

} // namespace
