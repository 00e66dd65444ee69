// The layer manager: order, replacement, creation, the update and draw
// passes, fill and clip, masks, the runner, GUI layers and movie planes.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "app/hub/interface_hub.h"
#include "layer_test_support.h"
#include "scene/effects/drawing_effect.h"
#include "scene/effects/move_effect.h"
#include "scene/layers/gui_layer.h"
#include "scene/layers/layer_manager.h"
#include "scene/layers/multi_surface_layer.h"
#include "scene/layers/plane_surface_layer.h"

namespace {

// Counts its updates and whether it was finished.
class CManagerTestEffect : public CDrawingEffect {
public:
    explicit CManagerTestEffect(IDrawable* target) : CDrawingEffect(target) {}
    std::uint32_t Start(std::uint64_t, std::uint32_t) override { return 1; }
    // Returns 1 and does not change the target, so a test sees purely whether and how often the
    // runner advanced it.
    std::uint32_t Update(std::uint64_t) override {
        ++m_updates;
        return 1;
    }
    // Stays 0 until ApplyFinal is called, so the effect does not end by itself and has to be
    // removed by whatever the test does.
    std::uint32_t IsFinished() override { return m_finished; }
    std::uint32_t GetTypeId() override { return kEffectTypeMove; }
    // The separate count tells an effect that was brought to its end from one that was dropped:
    // after a drop m_finals is still 0.
    std::uint32_t ApplyFinal() override {
        m_finished = 1;
        ++m_finals;
        return 1;
    }
    int m_updates = 0;
    int m_finals = 0;
    std::uint32_t m_finished = 0;
};

// Adds an image of one colour at a position. With the default size of 4 by 4, a layer at (2, 3)
// covers (2, 3) up to but not including (6, 7), which the expected rectangles below build on.
smart_ptr<CLayer> AddSolidLayer(CLayerManager& manager, std::int32_t number, std::uint32_t argb, POINT at,
                                std::uint32_t w = 4, std::uint32_t h = 4) {
    return manager.LoadSurface(number, MakeLayerTestImage(w, h, 0, argb), &at);
}

// Lists (order, number) pairs in the order of the manager's list, which is also the drawing order,
// so one comparison checks both the sorting and which layers are there.
std::vector<std::pair<std::int32_t, std::int32_t>> LayerKeys(const CLayerManager& manager) {
    std::vector<std::pair<std::int32_t, std::int32_t>> keys;
    for (const smart_ptr<CLayer>& layer : manager.GetLayers())
        keys.emplace_back(layer->GetOrder(), layer->GetNumber());
    return keys;
}

// Gives each test an opaque black 16 by 16 target and default image sources. The sources are reset
// before and after, since TearDown also runs when an ASSERT leaves a test early, and no pointer to
// a test's local object may stay behind in them.
class LayerManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        GetLayerTestSources() = LayerTestSources{};
        m_target = MakeLayerTestImage(16, 16, 0, 0xFF000000);
    }
    void TearDown() override { GetLayerTestSources() = LayerTestSources{}; }

    CImage& Target() { return *m_target.Get(); }

    interface_ptr<CImage> m_target;
};

// All three layers share one place, so the pixel shows which was drawn last. The keys (5, 3), (1,
// 9) and (5, 2) must come out as (1, 9), (5, 2), (5, 3): order first, number for equal orders.
TEST_F(LayerManagerTest, LayersDrawInOrderThenNumber) {
    CLayerManager manager(60u);
    AddSolidLayer(manager, 3, 0xFF0000FF, {0, 0});
    AddSolidLayer(manager, 9, 0xFF00C000, {0, 0});
    AddSolidLayer(manager, 2, 0xFFFF0000, {0, 0});
    manager.FindLayer(3)->SetOrder(5);
    manager.FindLayer(9)->SetOrder(1);
    manager.FindLayer(2)->SetOrder(5);
    // Sorting is put off: the request marks the manager dirty and the next Update brings the list
    // into order.
    manager.RequestSort();
    EXPECT_EQ(manager.IsDirty(), 1u);
    manager.Update(0);
    EXPECT_EQ(LayerKeys(manager), (std::vector<std::pair<std::int32_t, std::int32_t>>{{1, 9}, {5, 2}, {5, 3}}));
    manager.Draw(Target());
    // (5, 3) is drawn last, so it is on top.
    EXPECT_EQ(Target().GetPixelColor(1, 1), 0xFF0000FFu);
}

TEST_F(LayerManagerTest, AddingAnUsedNumberReplacesAndDropsEffectsUnfinished) {
    CLayerManager manager(60u);
    manager.SetFillColor(1, 0xFF000000);
    smart_ptr<CLayer> old = AddSolidLayer(manager, 1, 0xFFFF0000, {2, 3});
    // Uses up what adding the first layer reported, so the rectangles collected later come from
    // the replacement alone.
    LayerTestRedraw(manager, Target());
    auto* effect = new CManagerTestEffect(old.GetPointer());
    // A second reference keeps the effect alive after the runner lets go of it, so m_finals can
    // still be read through the plain pointer.
    smart_ptr<CDrawingEffect> holder(effect);
    ASSERT_EQ(manager.GetEffectRunner()->Add(holder), 1u);

    AddSolidLayer(manager, 1, 0xFF00C000, {8, 8});
    EXPECT_EQ(manager.GetLayerCount(), 1u);
    EXPECT_EQ(manager.GetEffectRunner()->GetCount(), 0u);
    // Zero means the effect was dropped, not completed; applying its final state would be wasted
    // on a layer that is going away.
    EXPECT_EQ(effect->m_finals, 0);
    CUpdateRectSet set;
    // Both places must be reported: the old layer at (2, 3)-(6, 7) and the new one at (8, 8)-(12,
    // 12) have the bounds (2, 3)-(12, 12). With the new one alone, the red of the old layer would
    // stay on the target.
    ASSERT_EQ(manager.CollectDirtyRects(set), 1u);
    RECT bounds;
    set.GetBounds(&bounds);
    EXPECT_EQ(bounds.left, 2);
    EXPECT_EQ(bounds.top, 3);
    EXPECT_EQ(bounds.right, 12);
    EXPECT_EQ(bounds.bottom, 12);
    manager.Draw(Target());
    EXPECT_EQ(Target().GetPixelColor(3, 4), 0xFF000000u);
    EXPECT_EQ(Target().GetPixelColor(9, 9), 0xFF00C000u);
}

TEST_F(LayerManagerTest, CreatedPlanesStartHiddenAndMultisShow) {
    CLayerManager manager(60u);
    // A null size reaches the image source as 0 by 0, and the layer then reports the size of the
    // display.
    smart_ptr<CLayer> plane = manager.CreateSurface(1, nullptr, 0, nullptr);
    ASSERT_FALSE(plane.IsEmpty());
    ASSERT_EQ(GetLayerTestSources().created.size(), 1u);
    EXPECT_EQ(GetLayerTestSources().created[0], (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
    std::uint32_t w = 0, h = 0;
    plane->GetOriginalSize(&w, &h);
    EXPECT_EQ(w, kLayerTestDisplayWidth);
    EXPECT_EQ(h, kLayerTestDisplayHeight);
    EXPECT_EQ(plane->IsVisible(), 0u);
    EXPECT_EQ(plane->IsValid(), 1u);

    const SIZE size{5, 6};
    const POINT at{7, 8};
    smart_ptr<CLayer> multi = manager.CreateMultiSurface(2, &size, 1, &at);
    ASSERT_FALSE(multi.IsEmpty());
    EXPECT_EQ(multi->IsVisible(), 1u);
    EXPECT_EQ(multi->GetX(), 7);
    EXPECT_EQ(multi->GetY(), 8);
    // Entry 1 is the multi layer's own image; the plane's request came first.
    EXPECT_EQ(GetLayerTestSources().created[1], (std::pair<std::uint32_t, std::uint32_t>{5, 6}));

    // A created plane is drawn into through its drawing target.
    void* surface = nullptr;
    // The cast from void below must name the class that was asked for, hence the check of the
    // result before the pointer is used.
    ASSERT_EQ(plane->QueryInterface(InterfaceId::PlaneSurfaceLayer, &surface), S_OK);
    auto* planeLayer = static_cast<CPlaneSurfaceLayer*>(surface);
    ASSERT_NE(planeLayer->GetDrawingTarget(), nullptr);
    planeLayer->GetDrawingTarget()->FillRect(0xFF123456, nullptr);
    // Needed because the plane was created hidden; the colour filled in above would not reach the
    // target otherwise.
    planeLayer->SetVisible(1);
    manager.Update(0);
    LayerTestRedraw(manager, Target());
    EXPECT_EQ(Target().GetPixelColor(3, 3), 0xFF123456u);
}

// When no image or object is to be had, the four calls give an empty pointer and leave the list as
// it was. The movie call differs: with no movie table at all it raises, and the list must be
// unchanged then too.
TEST_F(LayerManagerTest, CreateOperationsWithoutAnImageAddNothing) {
    CLayerManager manager(60u);
    GetLayerTestSources().failCreate = true;
    EXPECT_TRUE(manager.CreateSurface(1, nullptr, 0, nullptr).IsEmpty());
    EXPECT_TRUE(manager.CreateMultiSurface(2, nullptr, 0, nullptr).IsEmpty());
    EXPECT_TRUE(manager.LoadSurface(3, interface_ptr<CImage>(), nullptr).IsEmpty());
    EXPECT_TRUE(manager.CreateGuiLayer(4, smart_ptr<CGuiObject>()).IsEmpty());
    EXPECT_EQ(manager.GetLayerCount(), 0u);
    // Without a movie table the hub's empty slot raises.
    EXPECT_THROW(manager.CreateMovieSurface(5, 1, nullptr), smart_ptr_exception);
    EXPECT_EQ(manager.GetLayerCount(), 0u);
}

// After the deletion no layer is left to report its area, so the manager itself has to keep the
// covered rectangles until the next redraw. If it lost them, red and blue would remain where black
// is expected.
TEST_F(LayerManagerTest, DeleteAllLayersRepaintsWhatTheyCovered) {
    CLayerManager manager(60u);
    manager.SetFillColor(1, 0xFF000000);
    smart_ptr<CLayer> layer = AddSolidLayer(manager, 1, 0xFFFF0000, {2, 2});
    AddSolidLayer(manager, 2, 0xFF0000FF, {9, 9});
    auto* effect = new CManagerTestEffect(layer.GetPointer());
    smart_ptr<CDrawingEffect> holder(effect);
    manager.GetEffectRunner()->Add(holder);
    manager.Update(0);
    LayerTestRedraw(manager, Target());
    EXPECT_EQ(manager.DeleteAllLayers(), 1u);
    EXPECT_EQ(manager.GetLayerCount(), 0u);
    EXPECT_EQ(manager.GetEffectRunner()->GetCount(), 0u);
    EXPECT_EQ(effect->m_finals, 0);
    manager.Update(1);
    LayerTestRedraw(manager, Target());
    EXPECT_EQ(Target().GetPixelColor(3, 3), 0xFF000000u);
    EXPECT_EQ(Target().GetPixelColor(10, 10), 0xFF000000u);
}

// A manager built from a frame rate makes its own runner, which takes its timer from the hub. With
// no hub the timer is null and construction works; with a hub whose timer slot is empty
// construction raises.
TEST_F(LayerManagerTest, OwnedRunnerReadsTheHubsFrameTimer) {
    {
        CLayerManager alone(30u);
        EXPECT_EQ(alone.GetEffectRunner()->GetTimer(), nullptr);
        EXPECT_EQ(alone.GetEffectRunner()->GetFrameRate(), 30u);
    }
    CInterfaceHub hub;
    // Creating the hub object is enough to make it the current one, so the managers built below
    // find it.
    ASSERT_EQ(GetInterfaceHub(), &hub);
    // An empty slot raises as the hub's accessor does.
    EXPECT_THROW(CLayerManager(60u), smart_ptr_exception);
    // The timer has to be in its slot before the manager is constructed, because the constructor
    // is what reads it.
    hub.m_timer.Reset(new CFrameStopwatch());
    CLayerManager manager(60u);
    EXPECT_EQ(manager.GetEffectRunner()->GetTimer(), hub.m_timer.GetPointer());
}

// While inactive, Update neither advances effects nor takes out marked layers; the mark is kept
// and acted on once the manager is active again. That later pass advances the effects before it
// drops marked layers, which is why the count still rises to 2 in the pass that removes the layer.
TEST_F(LayerManagerTest, InactiveManagerKeepsMarkedLayersAndEffects) {
    CLayerManager manager(60u);
    smart_ptr<CLayer> layer = AddSolidLayer(manager, 1, 0xFFFF0000, {0, 0});
    auto* effect = new CManagerTestEffect(layer.GetPointer());
    manager.GetEffectRunner()->Add(smart_ptr<CDrawingEffect>(effect));
    manager.Update(0);
    EXPECT_EQ(effect->m_updates, 1);
    layer->MarkForRemoval();
    manager.SetActive(0);
    manager.Update(1);
    EXPECT_EQ(manager.GetLayerCount(), 1u);
    EXPECT_EQ(effect->m_updates, 1);
    manager.SetActive(1);
    manager.Update(2);
    EXPECT_EQ(manager.GetLayerCount(), 0u);
    EXPECT_EQ(effect->m_updates, 2);
}

// A runner handed in belongs to someone else who advances it. If Update advanced it too, effects
// would step twice in a frame whenever both are driven.
TEST_F(LayerManagerTest, BorrowedRunnerIsNotAdvanced) {
    CLayerTestTimer timer;
    CEffectRunner runner(60, &timer);
    CLayerManager manager(&runner);
    smart_ptr<CLayer> layer = AddSolidLayer(manager, 1, 0xFFFF0000, {0, 0});
    auto* effect = new CManagerTestEffect(layer.GetPointer());
    runner.Add(smart_ptr<CDrawingEffect>(effect));
    manager.Update(0);
    EXPECT_EQ(effect->m_updates, 0);
    runner.UpdateAll();
    EXPECT_EQ(effect->m_updates, 1);
    EXPECT_EQ(manager.GetEffectRunner(), &runner);
}

TEST_F(LayerManagerTest, MissingRunnerAndMaskRaise) {
    // The cast selects the constructor that takes a runner pointer, here with none to give.
    CLayerManager manager(static_cast<CEffectRunner*>(nullptr));
    EXPECT_THROW(manager.GetEffectRunner(), smart_ptr_exception);
    EXPECT_THROW(manager.DeleteAllLayers(), smart_ptr_exception);
    EXPECT_THROW(manager.GetMask(), interface_ptr_exception);
    AddSolidLayer(manager, 1, 0xFFFF0000, {0, 0});
    // Deleting an existing layer needs the runner to drop its effects, so it raises without one.
    // Number 2 is not in the list, so the next call succeeds without getting that far.
    EXPECT_THROW(manager.DeleteLayer(1), smart_ptr_exception);
    EXPECT_EQ(manager.DeleteLayer(2), 1u);
}

// Once a frame is drawn nothing is pending. Setting the fill colour reports nothing either, so a
// new fill appears just where something else causes a redraw; a caller who wants it at once must
// see to the repaint.
TEST_F(LayerManagerTest, CollectWithNothingChangedAndFillAlone) {
    CLayerManager manager(60u);
    AddSolidLayer(manager, 1, 0xFFFF0000, {0, 0});
    manager.Update(0);
    manager.Draw(Target());
    CUpdateRectSet set;
    EXPECT_EQ(manager.CollectDirtyRects(set), 0u);
    EXPECT_EQ(manager.IsReported(), 0u);
    manager.SetFillColor(1, 0xFF00C000);
    EXPECT_EQ(manager.IsDirty(), 0u);
    EXPECT_EQ(manager.CollectDirtyRects(set), 0u);
}

TEST_F(LayerManagerTest, FillAndLayersAreDrawnOnlyInsideTheUnion) {
    CLayerManager manager(60u);
    manager.SetFillColor(1, 0xFF0000FF);
    smart_ptr<CLayer> a = AddSolidLayer(manager, 1, 0xFFFF0000, {1, 1}, 3, 3);
    AddSolidLayer(manager, 2, 0xFF00C000, {10, 10}, 3, 3);
    manager.Update(0);
    LayerTestRedraw(manager, Target());
    // This point lies outside both layers, so the first redraw covers more than their rectangles.
    EXPECT_EQ(Target().GetPixelColor(0, 0), 0xFF0000FFu);
    EXPECT_EQ(Target().GetPixelColor(2, 2), 0xFFFF0000u);
    EXPECT_EQ(Target().GetPixelColor(11, 11), 0xFF00C000u);

    // White occurs in neither the fill nor the layers, so after the next redraw it marks the
    // pixels that were left alone.
    Target().FillRect(0xFFFFFFFF, nullptr);
    a->SetPosition(2, 1);
    manager.Update(1);
    LayerTestRedraw(manager, Target());
    // Union of (1,1)-(4,4) and (2,1)-(5,4).
    for (std::int32_t y = 0; y < 16; ++y)
        for (std::int32_t x = 0; x < 16; ++x) {
            const bool inside = x >= 1 && x < 5 && y >= 1 && y < 4;
            // For y from 1 to 3, column 1 has been vacated and shows the blue fill, columns 2 to 4
            // show the moved red layer, and everything else keeps its white. At (1, 2) blue is
            // expected, at (4, 2) red, at (5, 2) white.
            const std::uint32_t expected = !inside ? 0xFFFFFFFF : (x >= 2 ? 0xFFFF0000 : 0xFF0000FF);
            ASSERT_EQ(Target().GetPixelColor(x, y), expected) << x << "," << y;
        }
}

// Calls Draw directly, without collecting rectangles first, and the manager still limits itself to
// what it has pending. Deleting layer 2 leaves (4, 4)-(6, 6), so layer 1 reappears there while the
// rest of the target stays white.
TEST_F(LayerManagerTest, OwnRectanglesClipADirectDraw) {
    CLayerManager manager(60u);
    AddSolidLayer(manager, 1, 0xFFFF0000, {0, 0}, 16, 16);
    AddSolidLayer(manager, 2, 0xFF00C000, {4, 4}, 2, 2);
    manager.Update(0);
    // Uses up the rectangles from adding the layers. Without it the second draw would cover their
    // whole area and (0, 0) would turn red.
    manager.Draw(Target());
    manager.DeleteLayer(2);
    Target().FillRect(0xFFFFFFFF, nullptr);
    manager.Draw(Target());
    EXPECT_EQ(Target().GetPixelColor(4, 4), 0xFFFF0000u);
    EXPECT_EQ(Target().GetPixelColor(0, 0), 0xFFFFFFFFu);
    // The clip is gone after the draw.
    Target().FillRect(0xFF000000, nullptr);
    // A clip still set on the target would have kept the fill above away from this pixel.
    EXPECT_EQ(Target().GetPixelColor(0, 0), 0xFF000000u);
}

// Layers are updated in list order, and a result of 0 ends the pass and becomes the result of
// Update. The second object is therefore not updated at all in that frame.
TEST_F(LayerManagerTest, FailedLayerUpdateStopsThePass) {
    CLayerManager manager(60u);
    auto* first = new CLayerTestGuiObject(2, 2, 0xFFFF0000);
    auto* second = new CLayerTestGuiObject(2, 2, 0xFF00C000);
    // These references keep both objects alive beside their layers, so the counters can be read
    // through the plain pointers.
    smart_ptr<CGuiObject> a(first), b(second);
    manager.CreateGuiLayer(1, a);
    manager.CreateGuiLayer(2, b);
    first->m_updateResult = 0;
    EXPECT_EQ(manager.Update(0), 0u);
    EXPECT_EQ(first->m_updates, 1);
    EXPECT_EQ(second->m_updates, 0);
}

// SetMask hands the mask to the surface layers already in the list, and the manager keeps it for
// those added later. The GUI layer in between has no surface interface, so passing the mask on has
// to step over it.
TEST_F(LayerManagerTest, MaskReachesSurfaceLayersNowAndLater) {
    CLayerManager manager(60u);
    smart_ptr<CLayer> before = AddSolidLayer(manager, 1, 0xFFFF0000, {0, 0});
    manager.CreateGuiLayer(2, smart_ptr<CGuiObject>(new CLayerTestGuiObject(2, 2, 0xFF00C000)));
    interface_ptr<CImage> mask = MakeLayerTestImage(4, 4, 0, 0xFF808080);
    manager.SetMask(mask);
    EXPECT_EQ(manager.GetMask(), mask.GetPointer());
    smart_ptr<CLayer> after = AddSolidLayer(manager, 3, 0xFFFF0000, {0, 0});
    for (CLayer* layer : {before.GetPointer(), after.GetPointer()}) {
        void* surface = nullptr;
        ASSERT_EQ(layer->QueryInterface(InterfaceId::SurfaceLayer, &surface), S_OK);
        interface_ptr<CImage> got;
        // Null for the first and third outputs asks for the mask alone.
        static_cast<CSurfaceLayer*>(surface)->GetImages(nullptr, &got, nullptr);
        EXPECT_EQ(got.GetPointer(), mask.GetPointer());
    }
}

TEST_F(LayerManagerTest, QueryInterfaceAnswersTheRoles) {
    CLayerManager manager(60u);
    void* out = nullptr;
    // The asked id decides the answer: the manager admits to its own role and to Any, refuses a
    // drawing role it lacks, and reports a null output pointer as E_POINTER instead of writing
    // through it.
    EXPECT_EQ(manager.QueryInterface(InterfaceId::LayerManager, &out), S_OK);
    EXPECT_EQ(out, &manager);
    EXPECT_EQ(manager.QueryInterface(InterfaceId::Any, &out), S_OK);
    EXPECT_EQ(manager.QueryInterface(InterfaceId::DrawStatus2D, &out), E_NOINTERFACE);
    EXPECT_EQ(manager.QueryInterface(InterfaceId::LayerManager, nullptr), E_POINTER);
    smart_ptr<CLayer> plane = AddSolidLayer(manager, 1, 0xFFFF0000, {0, 0});
    smart_ptr<CLayer> gui = manager.CreateGuiLayer(2, smart_ptr<CGuiObject>(new CLayerTestGuiObject(2, 2, 0)));
    const SIZE size{2, 2};
    smart_ptr<CLayer> multi = manager.CreateMultiSurface(3, &size, 0, nullptr);
    struct Row {
        CLayer* layer;
        std::uint32_t id;
        HRESULT expected;
    };
    // A layer must answer for its own class and the classes below it, and refuse the sibling
    // kinds. Callers cast the returned void pointer without a further check, so a wrong S_OK would
    // give them an object of another class. A multi layer is a surface layer but not a plane one.
    const Row rows[] = {
        {plane.GetPointer(), InterfaceId::PlaneSurfaceLayer, S_OK},
        {plane.GetPointer(), InterfaceId::SurfaceLayer, S_OK},
        {plane.GetPointer(), InterfaceId::Layer, S_OK},
        {plane.GetPointer(), InterfaceId::DrawStatus2D, S_OK},
        {plane.GetPointer(), InterfaceId::GuiLayer, E_NOINTERFACE},
        {plane.GetPointer(), InterfaceId::MultiSurfaceLayer, E_NOINTERFACE},
        {gui.GetPointer(), InterfaceId::GuiLayer, S_OK},
        {gui.GetPointer(), InterfaceId::Layer, S_OK},
        {gui.GetPointer(), InterfaceId::SurfaceLayer, E_NOINTERFACE},
        {multi.GetPointer(), InterfaceId::MultiSurfaceLayer, S_OK},
        {multi.GetPointer(), InterfaceId::SurfaceLayer, S_OK},
        {multi.GetPointer(), InterfaceId::PlaneSurfaceLayer, E_NOINTERFACE},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.layer->QueryInterface(row.id, &out), row.expected) << row.id;
}

// Records the order of the two calls; the first reports a new frame while
// m_newFrame is set.
struct MovieTestLog {
    std::vector<int> calls;
    std::uint32_t newFrame = 0;
};

// Writes its number to a log shared by both calls, so their order can be compared. The log is held
// by reference and must outlive the call objects.
class CMovieTestCall : public IMovieCall {
public:
    CMovieTestCall(MovieTestLog& log, int which) : m_log(log), m_which(which) {}
    std::uint32_t Invoke() override {
        m_log.calls.push_back(m_which);
        // The second call returns 7 in every frame. A plane that looked at the wrong result would
        // redraw all the time, which the test for an unchanged frame would catch.
        m_last = m_which == 1 ? m_log.newFrame : 7;
        return m_last;
    }
    std::uint32_t GetLastResult() override { return m_last; }

private:
    MovieTestLog& m_log;
    int m_which;
    std::uint32_t m_last = 0;
};

class CMovieTestSource : public IMovieImageSource {
public:
    void GetMovieImage(interface_ptr<CImage>& image, std::uint32_t movie, smart_ptr<IMovieCall>& first,
                       smart_ptr<IMovieCall>& second) override {
        // Movie 4 is the one that exists. For other numbers the outputs are left as they came, so
        // the caller is left with no image.
        if (movie != 4)
            return;
        image = m_image;
        first.Reset(new CMovieTestCall(m_log, 1));
        second.Reset(new CMovieTestCall(m_log, 2));
    }
    // Kept by the source as well as handed out, so the test can paint into the movie's image
    // later.
    interface_ptr<CImage> m_image = MakeLayerTestImage(4, 4, 0, 0xFF202020);
    MovieTestLog m_log;
};

// Each Update makes both calls in order, but just the first one's result decides whether the plane
// is redrawn. The flip filter makes the plane work from a copy, so the target also shows when that
// copy was renewed.
TEST_F(LayerManagerTest, MoviePlaneRedrawsOnTheFirstCallsResultWord) {
    // Declared before the manager and therefore destroyed after it, so the log is still there for
    // call objects held by the manager's layers.
    CMovieTestSource movies;
    GetLayerTestSources().movies = &movies;
    CLayerManager manager(60u);
    // Number 3 is missing from the source, which gives an empty layer, unlike the missing table
    // that raises.
    EXPECT_TRUE(manager.CreateMovieSurface(1, 3, nullptr).IsEmpty());
    EXPECT_EQ(manager.GetLayerCount(), 0u);
    smart_ptr<CLayer> layer = manager.CreateMovieSurface(1, 4, nullptr);
    ASSERT_FALSE(layer.IsEmpty());
    auto* plane = static_cast<CPlaneSurfaceLayer*>(layer.GetPointer());
    EXPECT_EQ(plane->IsMovie(), 1u);
    plane->SetColorFilter(3, 0); // flip: the copy follows new frames only
    manager.Update(0);
    LayerTestRedraw(manager, Target());
    EXPECT_EQ(movies.m_log.calls, (std::vector<int>{1, 2}));
    // The flip inverts the colour channels and keeps alpha: 0xFF - 0x20 = 0xDF.
    EXPECT_EQ(Target().GetPixelColor(1, 1), 0xFFDFDFDFu);

    // No new frame, no transition: nothing to redraw.
    movies.m_image->FillRect(0xFF606060, nullptr);
    manager.Update(1);
    EXPECT_EQ(plane->IsDirty(), 0u);
    CUpdateRectSet set;
    EXPECT_EQ(manager.CollectDirtyRects(set), 0u);

    movies.m_log.newFrame = 1;
    manager.Update(2);
    // The image was repainted one frame ago, but the plane becomes dirty now, when the first call
    // reports a new frame. The copy is renewed from 0x606060 and inverts to 0x9F9F9F.
    EXPECT_EQ(plane->IsDirty(), 1u);
    LayerTestRedraw(manager, Target());
    EXPECT_EQ(Target().GetPixelColor(1, 1), 0xFF9F9F9Fu);
    EXPECT_EQ(movies.m_log.calls, (std::vector<int>{1, 2, 1, 2, 1, 2}));

    // A bound transition redraws every frame.
    movies.m_log.newFrame = 0;
    // The plus sign turns the lambda into a plain function pointer, which works because it
    // captures nothing. The hook needs no context, hence the null.
    plane->GetDrawHook().Bind(
        static_cast<void*>(nullptr), +[](void*, CImage*) -> std::uint32_t { return 1; });
    manager.Update(3);
    EXPECT_EQ(plane->IsDirty(), 1u);
    plane->GetDrawHook().Reset();
}

// At creation the layer takes position, alpha and the active flag from its object. Later changes
// to position, alpha, activity and visibility are passed on to the object, while an angle is not.
TEST_F(LayerManagerTest, GuiLayerMirrorsItsManager) {
    CLayerManager manager(60u);
    auto* object = new CLayerTestGuiObject(3, 2, 0xFFFF0000);
    object->SetPosition(5, 6);
    object->SetAlpha(99);
    object->SetActive(0);
    smart_ptr<CGuiObject> gui(object);
    smart_ptr<CLayer> layer = manager.CreateGuiLayer(1, gui);
    auto* guiLayer = static_cast<CGuiLayer*>(layer.GetPointer());
    EXPECT_EQ(guiLayer->GetX(), 5);
    EXPECT_EQ(guiLayer->GetY(), 6);
    EXPECT_EQ(guiLayer->GetAlpha(), 99u);
    EXPECT_EQ(guiLayer->IsActive(), 0u);
    EXPECT_EQ(guiLayer->IsVisible(), 1u);
    guiLayer->SetPosition(1, 2);
    guiLayer->SetAlpha(300);
    EXPECT_EQ(object->GetX(), 1);
    EXPECT_EQ(object->GetY(), 2);
    // The 300 set on the layer arrives limited to 255.
    EXPECT_EQ(object->GetAlpha(), 255u);
    guiLayer->SetAngle(1.0f);
    EXPECT_EQ(object->GetAngle(), 0);
    // The rectangle follows the manager's size, whatever the destination size asks.
    const SIZE big{50, 50};
    guiLayer->SetDestSize(&big);
    RECT rect;
    // The object is 3 by 2 and now at (1, 2), which gives (1, 2)-(4, 4). The 50 by 50 destination
    // size has no part in it.
    ASSERT_EQ(guiLayer->GetRect(&rect), 1u);
    EXPECT_EQ(rect.left, 1);
    EXPECT_EQ(rect.top, 2);
    EXPECT_EQ(rect.right, 4);
    EXPECT_EQ(rect.bottom, 4);
    guiLayer->SetActive(1);
    EXPECT_EQ(object->IsActive(), 1u);
    guiLayer->SetVisible(0);
    EXPECT_EQ(object->IsVisible(), 0u);
    // Building the layer directly without an object raises, whereas CreateGuiLayer returns an
    // empty pointer for the same input.
    EXPECT_THROW(CGuiLayer(2, smart_ptr<CGuiObject>()), smart_ptr_exception);
}

// Hiding, invalidating, deleting or dropping a GUI layer reports the whole
// target: its objects may lie anywhere.
TEST_F(LayerManagerTest, GuiLayerChangesReportTheWholeTarget) {
    enum class Change { Hide, Invalidate, Delete, Drop, Show };
    for (Change change : {Change::Hide, Change::Invalidate, Change::Delete, Change::Drop, Change::Show}) {
        CLayerManager manager(60u);
        auto* object = new CLayerTestGuiObject(3, 3, 0xFFFF0000);
        smart_ptr<CLayer> layer = manager.CreateGuiLayer(1, smart_ptr<CGuiObject>(object));
        // Showing is a change just when the layer was hidden before, so this case starts from the
        // hidden state.
        if (change == Change::Show)
            layer->SetVisible(0);
        manager.Update(0);
        manager.Draw(Target());
        // The object lies far from the layer's own rectangle.
        object->CDrawable2D::SetPosition(10, 10);
        manager.Update(1);
        // Uses up all that creation and the move reported, so what is collected further down stems
        // from the change under test.
        manager.Draw(Target());
        switch (change) {
        case Change::Hide:
            layer->SetVisible(0);
            break;
        case Change::Invalidate:
            layer->SetValid(0);
            break;
        case Change::Delete:
            manager.DeleteLayer(1);
            break;
        case Change::Drop:
            layer->MarkForRemoval();
            break;
        case Change::Show:
            layer->SetVisible(1);
            break;
        }
        // Needed for the dropped layer, which leaves the list in this pass; the other changes took
        // effect when they were made.
        manager.Update(2);
        CUpdateRectSet set;
        ASSERT_EQ(manager.CollectDirtyRects(set), 1u) << static_cast<int>(change);
        RECT bounds;
        set.GetBounds(&bounds);
        // The bounds must take in the full 16 by 16 target. The layer's own small rectangle would
        // miss the object at (10, 10) and leave its pixels behind.
        EXPECT_LE(bounds.left, 0);
        EXPECT_LE(bounds.top, 0);
        EXPECT_GE(bounds.right, 16);
        EXPECT_GE(bounds.bottom, 16);
        manager.Draw(Target());
        // Reported once only.
        manager.Update(3);
        CUpdateRectSet again;
        manager.CollectDirtyRects(again);
        // Preset to an empty rectangle, so the width reads 0 should there be nothing to fill in.
        RECT next{0, 0, 0, 0};
        again.GetBounds(&next);
        EXPECT_LT(next.right - next.left, 100) << static_cast<int>(change);
    }
}

// A layer that goes by any way while a move runs on it (or on a child of
// it): the move goes with it, and the frames after touch nothing freed.
TEST_F(LayerManagerTest, AnEffectNeverOutlivesItsLayer) {
    enum class Way { MarkedGuiLayer, MarkedPlane, DeletedMultiChild, ReplacedPlane, ManagerGone };
    for (const Way way :
         {Way::MarkedGuiLayer, Way::MarkedPlane, Way::DeletedMultiChild, Way::ReplacedPlane, Way::ManagerGone}) {
        SCOPED_TRACE(static_cast<int>(way));
        CLayerTestTimer timer;
        CEffectRunner shared(60, &timer);
        // Held by pointer so that one case can destroy the manager in mid-test while the borrowed
        // runner lives on.
        auto manager = std::make_unique<CLayerManager>(&shared);
        IDrawable* target = nullptr;
        if (way == Way::MarkedGuiLayer) {
            target = manager->CreateGuiLayer(1, smart_ptr<CGuiObject>(new CLayerTestGuiObject(4, 4, 0xFF00C000)))
                         .GetPointer();
        } else if (way == Way::DeletedMultiChild) {
            const SIZE size{8, 8};
            smart_ptr<CLayer> multi = manager->CreateMultiSurface(1, &size, 0, nullptr);
            auto* owner = static_cast<CMultiSurfaceLayer*>(multi.GetPointer());
            // Here the effect runs on a child, not on the layer in the manager's list. Deleting
            // the parent has to clear the effects of its children as well.
            owner->LoadChild(4, MakeLayerTestImage(2, 2, 0, 0xFF00C000), nullptr);
            target = owner->FindChild(4);
        } else {
            target = AddSolidLayer(*manager, 1, 0xFFFF0000, {0, 0}).GetPointer();
        }
        ASSERT_NE(target, nullptr);
        ASSERT_EQ(shared.Add(smart_ptr<CDrawingEffect>(new CMoveEffect(target, 30, 0, 257, 0.0f, 1000))), 1u);
        timer.m_now = 100;
        // One step while the layer is still there, so the effect is under way and not merely
        // queued when its target goes.
        shared.UpdateAll();
        switch (way) {
        case Way::MarkedGuiLayer:
        case Way::MarkedPlane:
            manager->FindLayer(1)->MarkForRemoval();
            // Marking alone removes nothing; this pass takes the layer out and has to take its
            // effect along.
            manager->Update(0);
            break;
        case Way::DeletedMultiChild:
            manager->DeleteLayer(1);
            break;
        case Way::ReplacedPlane:
            AddSolidLayer(*manager, 1, 0xFF0000FF, {0, 0});
            break;
        case Way::ManagerGone:
            manager.reset();
            break;
        }
        for (int frame = 0; frame < 3; ++frame) {
            timer.m_now += 16;
            // An effect left in the runner would be advanced here and reach for a target that is
            // gone. Three frames follow so that later steps are covered too.
            shared.UpdateAll();
            if (manager)
                manager->Update(timer.m_now);
        }
        EXPECT_EQ(shared.IsEmpty(), 1u);
        EXPECT_EQ(shared.GetCount(), 0u);
    }
}

// Layers may be held by others beyond the life of their manager. On its way out the manager must
// clear their effects from the borrowed runner, those on children included, and cut the layers'
// link back to itself.
TEST_F(LayerManagerTest, LayersKeptAfterTheManagerStaySafe) {
    CLayerTestTimer timer;
    CEffectRunner runner(60, &timer);
    smart_ptr<CLayer> kept;
    {
        CLayerManager manager(&runner);
        kept = AddSolidLayer(manager, 1, 0xFFFF0000, {0, 0});
        runner.Add(smart_ptr<CDrawingEffect>(new CManagerTestEffect(kept.GetPointer())));
        const SIZE size{4, 4};
        smart_ptr<CLayer> multi = manager.CreateMultiSurface(2, &size, 0, nullptr);
        auto* m = static_cast<CMultiSurfaceLayer*>(multi.GetPointer());
        m->LoadChild(1, MakeLayerTestImage(2, 2, 0, 0xFF00C000), nullptr);
        runner.Add(smart_ptr<CDrawingEffect>(new CManagerTestEffect(m->FindChild(1))));
        // Replaces the reference to the plane, which leaves the manager as the holder of layer 1.
        // The multi layer is the one that survives the block.
        kept = multi;
    }
    // Both effects are gone, the one on the plane and the one on the child, although the multi
    // layer still exists.
    EXPECT_EQ(runner.GetCount(), 0u);
    // The service no longer reaches the manager.
    void* surface = nullptr;
    ASSERT_EQ(kept->QueryInterface(InterfaceId::MultiSurfaceLayer, &surface), S_OK);
    auto* multi = static_cast<CMultiSurfaceLayer*>(surface);
    // Raising shows that the layer knows its manager is gone; an old link would have led to a
    // destroyed object.
    EXPECT_THROW(multi->GetEffectRunner(), smart_ptr_exception);
    // Destroys the multi layer and its child with no manager present, while runner and timer are
    // still alive, so this teardown is part of what is tested.
    kept.Release();
}

} // namespace
