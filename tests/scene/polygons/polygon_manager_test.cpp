// The polygon manager: the list and its order, the three passes with the
// back draw and its images, dispatching on and off, captures and the device
// notices.
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "graphics/resources/mesh_object.h"
#include "polygon_test_support.h"
#include "scene/effects/drawing_effect.h"
#include "scene/effects/effect_runner.h"
#include "scene/layers/layer_manager.h"
#include "scene/polygons/polygon_item.h"
#include "scene/polygons/polygon_manager.h"
#include "tests/scene/layers/layer_test_support.h"

namespace {

using polytest::PolygonSceneTest;

using ManagerLog = std::vector<std::string>;

// A polygon that logs its passes.
class CLoggingPolygon : public CPolygonBase {
public:
    // The log is borrowed and written to even by the destructor, so it must outlive the last
    // reference to the polygon.
    CLoggingPolygon(std::uint32_t number, ManagerLog* log) : CPolygonBase(number), m_log(log) {}
    ~CLoggingPolygon() override { m_log->push_back("delete" + std::to_string(m_number)); }
    HRESULT QueryInterface(std::uint32_t id, void** out) override {
        if (out == nullptr)
            return E_POINTER;
        // Texture polygon requests are refused here, which the capture test relies on to get a
        // polygon that has no texture. The pointer handed out is an IDrawable and no reference is
        // added for it.
        if (id != InterfaceId::Any && id != InterfaceId::Drawable3D)
            return E_NOINTERFACE;
        *out = static_cast<IDrawable*>(this);
        return S_OK;
    }
    std::uint32_t GetSize(std::uint32_t*, std::uint32_t*) override { return 0; }
    std::uint32_t UpdateBody(std::uint64_t) override {
        m_log->push_back("update" + std::to_string(m_number));
        // A test sets updateResult to 0 to play a polygon whose update fails; the entry is logged
        // before that, so the failed call still shows.
        return updateResult;
    }
    std::uint32_t DrawBody(DrawTarget) override {
        m_log->push_back("draw" + std::to_string(m_number));
        return 1;
    }
    std::uint32_t DrawSecondPassBody(DrawTarget) override {
        m_log->push_back("prepare" + std::to_string(m_number));
        return 1;
    }
    std::uint32_t updateResult = 1;

private:
    ManagerLog* m_log;
};

// An endless effect that counts how it ends.
class CPolyManagerTestEffect : public CDrawingEffect {
public:
    CPolyManagerTestEffect(IDrawable* target, int* finals) : CDrawingEffect(target), m_finals(finals) {}
    std::uint32_t Start(std::uint64_t, std::uint32_t) override { return 1; }
    std::uint32_t Update(std::uint64_t) override { return 1; }
    // Never finished, so the effect stays in the runner until something removes it.
    std::uint32_t IsFinished() override { return 0; }
    std::uint32_t GetTypeId() override { return kEffectTypePolygonMove; }
    std::uint32_t ApplyFinal() override {
        // Counting through the caller's pointer keeps the number readable after the effect itself
        // is deleted.
        ++*m_finals;
        return 1;
    }

private:
    int* m_finals;
};

// A 2D back draw that fills its target, remembers the thread it ran on and
// can throw.
class CManagerTestBackDraw : public CDrawable2D {
public:
    HRESULT QueryInterface(std::uint32_t id, void** out) override {
        if (out == nullptr)
            return E_POINTER;
        // Answering to Drawable2D alone presents this to the manager as a 2D picture, drawn into
        // the back image, and not as a 3D drawable.
        if (id == InterfaceId::Drawable2D) {
            *out = static_cast<CDrawable2D*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    std::uint32_t UpdateBody(std::uint64_t) override { return 1; }
    std::uint32_t DrawBody(CImage& target) override {
        // The thread and the count are noted before the possible throw, so a failing draw leaves
        // its traces too.
        ranOn = std::this_thread::get_id();
        ++draws;
        if (fail)
            throw smart_ptr_exception(2);
        target.FillRect(colour, nullptr);
        return 1;
    }
    // Marks the draw as changed without altering a property, so that the next prepare pass has a
    // reason to run it again.
    void Touch() { MarkDirty(); }
    std::thread::id ranOn;
    int draws = 0;
    bool fail = false;
    std::uint32_t colour = 0xFF00FF00u;
};

class PolygonManagerTest : public PolygonSceneTest {
protected:
    void TearDown() override {
        // The manager must go here and not with the members: m_log is declared after m_manager and
        // would be destroyed first, while the logging polygons still held by the manager write
        // their "delete" entries to it.
        m_manager.reset();
        PolygonSceneTest::TearDown();
    }

    CPolygonManager& Manager() {
        // Built on demand, so a test can first take away the list or the timer, switch the pool or
        // swap the device, and can get a new manager after a reset.
        if (!m_manager)
            m_manager = std::make_unique<CPolygonManager>(60, nullptr);
        return *m_manager;
    }

    // The manager and the returned holder share the polygon. A test that wants to see it deleted
    // must release its holder first.
    smart_ptr<IDrawable> AddLogging(std::uint32_t number, std::int32_t order) {
        auto* polygon = new CLoggingPolygon(number, &m_log);
        polygon->SetOrder(order);
        smart_ptr<IDrawable> holder(static_cast<IDrawable*>(polygon));
        EXPECT_EQ(Manager().AddPolygon(holder), 1u);
        return holder;
    }

    std::vector<std::string> Entries(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& e : m_log)
            if (e.rfind(prefix, 0) == 0)
                out.push_back(e.substr(prefix.size()));
        return out;
    }

    // Update, prepare and render, then the presented frame.
    std::vector<std::uint32_t> Frame() {
        EXPECT_EQ(Manager().Update(0), 1u);
        EXPECT_EQ(Manager().DrawSecondPass(m_pool), 1u);
        EXPECT_EQ(Device().BeginDraw(), 1u);
        EXPECT_EQ(Manager().Draw(m_pool), 1u);
        EXPECT_EQ(Device().Present(), 1u);
        return ReadBackBuffer();
    }

    // A layer manager back draw over a grey fill with one red 8 x 8 layer.
    smart_ptr<CLayer> InstallLayers() {
        m_layers.Reset(new CLayerManager(60));
        m_layers->SetFillColor(1, 0xFF808080u);
        const POINT at{4, 4};
        // At (4, 4) with 8 x 8 pixels the layer covers 4 to 11 both ways, so (6, 6) shows red and
        // (30, 30) the grey fill.
        smart_ptr<CLayer> layer = m_layers->LoadSurface(1, MakeLayerTestImage(8, 8, 0, 0xFFFF0000u), &at);
        EXPECT_FALSE(layer.IsEmpty());
        // The fixture keeps its own reference in m_layers, so tests can still hide the layer
        // manager or install it a second time.
        Manager().SetBackDraw(smart_ptr<IDrawable>(m_layers));
        return layer;
    }

    std::unique_ptr<CPolygonManager> m_manager;
    smart_ptr<CLayerManager> m_layers;
    ManagerLog m_log;
};

TEST_F(PolygonManagerTest, ConstructionJoinsTheListAndMakesTheImages) {
    CPolygonManager& manager = Manager();
    EXPECT_EQ(manager.IsListenerRegistered(), 1u);
    EXPECT_EQ(m_listeners->GetCount(), 1u);
    std::uint32_t w = 0, h = 0;
    manager.GetBackImage()->GetSize(&w, &h);
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(h, kHeight);
    manager.GetCaptureImage()->GetSize(&w, &h);
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(manager.GetCameraParams().width, static_cast<std::int32_t>(kWidth));
    EXPECT_EQ(manager.GetCameraParams().height, static_cast<std::int32_t>(kHeight));
    EXPECT_EQ(manager.HasBackDraw(), 0u);
    // Asking for a back draw that is not there throws instead of giving null, so HasBackDraw is
    // the question to ask first.
    EXPECT_THROW(manager.GetBackDraw(), smart_ptr_exception);
    void* out = nullptr;
    EXPECT_EQ(manager.QueryInterface(InterfaceId::PolygonManager, &out), S_OK);
    EXPECT_EQ(out, &manager);
    EXPECT_EQ(manager.QueryInterface(InterfaceId::ViewCamera, &out), S_OK);
    // The cast matters: the result is a void pointer, so it has to be compared with the address of
    // the CViewCamera part, which may differ from that of the whole object.
    EXPECT_EQ(out, static_cast<CViewCamera*>(&manager));
    EXPECT_EQ(manager.QueryInterface(InterfaceId::Drawable3D, &out), S_OK);
    EXPECT_EQ(manager.QueryInterface(InterfaceId::TexturePolygon, &out), E_NOINTERFACE);

    m_manager.reset();
    EXPECT_EQ(m_listeners->GetCount(), 0u) << "the destructor leaves the list";
}

TEST_F(PolygonManagerTest, ConstructionNeedsTheListAndTheTimer) {
    SetDeviceListenerList(nullptr);
    EXPECT_THROW(CPolygonManager(60, nullptr), smart_ptr_exception);
    // The list is put back so that the second failure can come from the missing timer alone.
    SetDeviceListenerList(m_listeners.get());
    m_hub->m_timer.Release();
    EXPECT_THROW(CPolygonManager(60, nullptr), smart_ptr_exception);
    // Neither failed construction may leave an entry behind, as the list would then point to an
    // object that was never finished.
    EXPECT_EQ(m_listeners->GetCount(), 0u);
}

TEST_F(PolygonManagerTest, ListDetachClearsTheRegistration) {
    CPolygonManager& manager = Manager();
    // Clearing the list also tells the manager that it is out, and its flag then keeps the
    // destructor from leaving a list it is no longer in.
    m_listeners->Clear();
    EXPECT_EQ(manager.IsListenerRegistered(), 0u);
    m_manager.reset(); // no second removal
}

TEST_F(PolygonManagerTest, OrderAndNumberDecideTheDrawOrder) {
    AddLogging(3, 3);
    AddLogging(1, 0);
    AddLogging(2, 0);
    AddLogging(9, -1);
    Frame();
    // Lower orders come first and equal orders go by number: 9 has -1, then 1 and 2 share 0, and 3
    // has 3. They were added in another order, so insertion cannot explain the result.
    EXPECT_EQ(Entries("draw"), (std::vector<std::string>{"9", "1", "2", "3"}));
    EXPECT_EQ(Entries("update"), (std::vector<std::string>{"9", "1", "2", "3"}));
    EXPECT_EQ(Entries("prepare"), (std::vector<std::string>{"9", "1", "2", "3"}));

    // An order change waits for the next update.
    static_cast<CPolygonBase*>(static_cast<CLoggingPolygon*>(Manager().GetPolygon(3)))->SetOrder(-5);
    // The request just raises a flag, which is still up here and is down after the frame, once the
    // sort has been done.
    Manager().RequestSort();
    EXPECT_EQ(Manager().IsSortNeeded(), 1u);
    m_log.clear();
    Frame();
    EXPECT_EQ(Manager().IsSortNeeded(), 0u);
    // Polygon 3 now has order -5, below the -1 of polygon 9, so it moves from last to first.
    EXPECT_EQ(Entries("draw"), (std::vector<std::string>{"3", "9", "1", "2"}));
}

TEST_F(PolygonManagerTest, SameNumberReplacesAndDropsEffectsUnfinished) {
    smart_ptr<IDrawable> first = AddLogging(4, 4);
    int finals = 0;
    Manager().GetEffectRunner()->Add(
        smart_ptr<CDrawingEffect>(new CPolyManagerTestEffect(first.GetPointer(), &finals)));
    EXPECT_EQ(Manager().GetEffectRunner()->GetCount(), 1u);
    // With this reference gone the manager holds the last one, so the replacement below deletes
    // the old polygon at once and logs "delete4".
    first.Release();
    AddLogging(4, 4);
    EXPECT_EQ(Manager().GetPolygonCount(), 1u);
    EXPECT_EQ(Entries("delete"), (std::vector<std::string>{"4"}));
    EXPECT_EQ(Manager().GetEffectRunner()->GetCount(), 0u);
    // The effect was dropped along with its target and ApplyFinal was not called: a replaced
    // polygon does not jump to its end state.
    EXPECT_EQ(finals, 0);

    // Removing a number that is not in the list counts as success and leaves the others alone.
    EXPECT_EQ(Manager().RemovePolygon(77), 1u);
    EXPECT_EQ(Manager().GetPolygonCount(), 1u);
    EXPECT_EQ(Manager().GetPolygon(77), nullptr);
    EXPECT_THROW(Manager().AddPolygon(smart_ptr<IDrawable>()), smart_ptr_exception);
}

TEST_F(PolygonManagerTest, RemovalRequestsParentsAndFailedUpdates) {
    AddLogging(1, 1);
    smart_ptr<IDrawable> second = AddLogging(2, 2);
    AddLogging(3, 3);
    auto* child = static_cast<CLoggingPolygon*>(second.GetPointer());
    struct CTestContainer : CViewCamera {
        CTestContainer() : CViewCamera(nullptr) {}
        std::uint32_t AddChild(IDrawable*) override { return 1; }
        std::uint32_t RemoveChild(IDrawable*) override { return 1; }
        CViewCamera* GetParent() override { return nullptr; }
    } container;
    // A polygon with a parent stays in the manager's list but is passed over by its update and
    // draw, as 1 and 3 alone show below.
    ASSERT_EQ(child->SetParent(&container), 1u);
    // The raw child pointer stays usable after this, because the manager still holds the polygon.
    second.Release();
    Frame();
    EXPECT_EQ(Entries("update"), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(Entries("draw"), (std::vector<std::string>{"1", "3"}));

    // Without a parent the polygon takes part in the manager's own passes again, and the container
    // on the stack is no longer referred to.
    child->SetParent(nullptr);
    static_cast<CLoggingPolygon*>(Manager().GetPolygon(1))->RequestRemove();
    static_cast<CLoggingPolygon*>(Manager().GetPolygon(2))->updateResult = 0;
    m_log.clear();
    EXPECT_EQ(Manager().Update(0), 0u);
    // Polygon 1 goes before its own update, as no "update1" follows. Polygon 2 then returns 0, and
    // polygon 3 is not reached.
    EXPECT_EQ(Entries("delete"), (std::vector<std::string>{"1"}));
    EXPECT_EQ(Entries("update"), (std::vector<std::string>{"2"})) << "a failed update ends the pass";
    // Polygons 2 and 3 are left: a failed update stops the pass but does not remove the polygon.
    EXPECT_EQ(Manager().GetPolygonCount(), 2u);

    Manager().Clear();
    EXPECT_EQ(Manager().GetPolygonCount(), 0u);
}

TEST_F(PolygonManagerTest, BackDrawVisibilityDecidesTheClear) {
    Manager().SetClear(0xFF123456u, 1.0f);
    auto frame = Frame();
    EXPECT_EQ(Pixel(frame, 10, 10), 0xFF123456u) << "no back draw: the clear colour";

    smart_ptr<CManagerTestBackDraw> back(new CManagerTestBackDraw());
    Manager().SetBackDraw(smart_ptr<IDrawable>(back));
    frame = Frame();
    EXPECT_EQ(Pixel(frame, 10, 10), 0xFF00FF00u) << "visible: the back image, no colour clear";
    // The far corner shows that the back image fills the whole screen and not just a part near the
    // origin.
    EXPECT_EQ(Pixel(frame, kWidth - 1, kHeight - 1), 0xFF00FF00u);

    // The back draw stays installed but hidden, so the clear has to go by its visibility and not
    // by its mere presence.
    back->SetVisible(0);
    frame = Frame();
    EXPECT_EQ(Pixel(frame, 10, 10), 0xFF123456u) << "invisible: cleared to the clear colour";

    Manager().SetBackDraw(smart_ptr<IDrawable>());
    EXPECT_EQ(Manager().HasBackDraw(), 0u);
}

TEST_F(PolygonManagerTest, BackImageIsRedrawnOnlyWhereLayersChanged) {
    smart_ptr<CLayer> layer = InstallLayers();
    auto frame = Frame();
    // The first frame hands one task to the pool; the count is a running total that the later
    // checks build on.
    EXPECT_EQ(m_pool.dispatched, 1);
    EXPECT_EQ(Pixel(frame, 6, 6), 0xFFFF0000u);
    EXPECT_EQ(Pixel(frame, 30, 30), 0xFF808080u);

    frame = Frame();
    EXPECT_EQ(m_pool.dispatched, 1) << "nothing changed: no task";

    // A marker over the whole back image; a move repaints only the layer's
    // old and new rectangles.
    Manager().GetBackImage()->FillRect(0xFF0000FFu, nullptr);
    layer->SetPosition(20, 4);
    frame = Frame();
    // The layer covered x 4 to 11 and now covers x 20 to 27, both at y 4 to 11. The points below
    // take one pixel inside each rectangle, one beneath them and one to the right.
    EXPECT_EQ(m_pool.dispatched, 2);
    EXPECT_EQ(Pixel(frame, 22, 6), 0xFFFF0000u) << "new place";
    EXPECT_EQ(Pixel(frame, 6, 6), 0xFF808080u) << "old place, repainted";
    EXPECT_EQ(Pixel(frame, 6, 30), 0xFF0000FFu) << "outside the union: the marker stays";
    EXPECT_EQ(Pixel(frame, 40, 6), 0xFF0000FFu);
    // The set of changed rectangles is used up by the frame; left over, it would have the same
    // areas painted again next time.
    EXPECT_EQ(Manager().GetBackUpdateSet().GetCount(), 0);
}

TEST_F(PolygonManagerTest, DispatchingOnAndOffGiveTheSameFrames) {
    auto run = [this](bool enabled) {
        // A new manager for each run, so that the second run cannot profit from images the first
        // one drew.
        m_manager.reset();
        m_pool.SetEnabled(enabled ? 1 : 0);
        smart_ptr<CLayer> layer = InstallLayers();
        smart_ptr<IDrawable> sprite;
        Manager().CreateTexturePolygon(sprite, 5, SolidTexture(16, 16, 0xFFFFFF00u));
        auto* item = static_cast<CTexturePolygon*>(sprite.GetPointer());
        item->SetDrawSprite(1);
        const std::int32_t dest[4] = {30, 10, 46, 26};
        // The rectangle is given as left, top, right, bottom: 16 x 16 pixels like the texture,
        // from (30, 10) up to but not including (46, 26).
        item->SetDestRect(dest);
        std::vector<std::vector<std::uint32_t>> frames;
        frames.push_back(Frame());
        layer->SetPosition(10, 20);
        // The layer now covers (10, 20) to (17, 27), clear of the sprite, so the check at (12, 22)
        // sees the back image alone.
        frames.push_back(Frame());
        item->SetAlphaColor(0x80FFFFFFu);
        frames.push_back(Frame());
        return frames;
    };
    const auto on = run(true);
    const auto off = run(false);
    // Back to the enabled pool, as the last run left it switched off.
    m_pool.SetEnabled(1);
    ASSERT_EQ(on.size(), off.size());
    for (std::size_t i = 0; i < on.size(); ++i)
        EXPECT_TRUE(on[i] == off[i]) << "frame " << i;
    EXPECT_EQ(Pixel(on[0], 35, 15), 0xFFFFFF00u);
    EXPECT_EQ(Pixel(on[1], 12, 22), 0xFFFF0000u);
}

TEST_F(PolygonManagerTest, BackDrawRunsOnAWorkerOnlyOnAMultithreadedDevice) {
    smart_ptr<CManagerTestBackDraw> back(new CManagerTestBackDraw());
    Manager().SetBackDraw(smart_ptr<IDrawable>(back));
    // Both are preconditions: without a multithreaded device and a pool there would be no worker
    // for the task to run on.
    ASSERT_NE(Device().GetBehaviorFlags() & D3DCREATE_MULTITHREADED, 0u);
    ASSERT_NE(m_pool.GetCurrentPool(), nullptr);
    Frame();
    EXPECT_NE(back->ranOn, std::this_thread::get_id());

    // A device made without multithreaded use: the pass runs the task inline.
    m_manager.reset();
    SetDeviceListenerList(nullptr);
    m_listeners.reset();
    m_context->m_graphicsDevice.Release();
    // Two queued failures make the first attempts to create the device fail, so it ends up made
    // with other flags; the assertion after MakeDevice checks that multithreading is indeed off.
    platform::gfx::headless::QueueCreateDeviceResults({E_FAIL, E_FAIL});
    MakeDevice(kWidth, kHeight);
    ASSERT_EQ(Device().GetBehaviorFlags() & D3DCREATE_MULTITHREADED, 0u);
    m_listeners = std::make_unique<CDeviceListenerList>(&Device());
    SetDeviceListenerList(m_listeners.get());
    // The pool must be given the draw context of the new device, as the old one belonged to the
    // device just released.
    SetDrawContext(m_pool, Draw());
    // The object was already drawn by the first manager, so it is marked changed to be sure that
    // it draws and records its thread anew.
    back->Touch();
    Manager().SetBackDraw(smart_ptr<IDrawable>(back));
    const auto frame = Frame();
    EXPECT_EQ(back->ranOn, std::this_thread::get_id());
    EXPECT_EQ(m_pool.IsEnabled(), 1u) << "the pool's setting comes back";
    EXPECT_EQ(Pixel(frame, 1, 1), 0xFF00FF00u);
}

TEST_F(PolygonManagerTest, TaskFailureReachesTheGameThread) {
    smart_ptr<CManagerTestBackDraw> back(new CManagerTestBackDraw());
    back->fail = true;
    Manager().SetBackDraw(smart_ptr<IDrawable>(back));
    AddLogging(1, 1);
    // The passes are called one by one here, because Frame would be left by the exception before
    // its later steps.
    Manager().Update(0);
    try {
        Manager().DrawSecondPass(m_pool);
        ADD_FAILURE() << "no exception";
    } catch (const smart_ptr_exception& e) {
        // Code 2 is the one thrown in the back draw's DrawBody, so the exception arrives
        // unchanged.
        EXPECT_EQ(e.GetCode(), 2);
    }
    // The exception is held back until the polygons are prepared and does not cut the pass short.
    EXPECT_EQ(Entries("prepare"), (std::vector<std::string>{"1"})) << "the polygons were still prepared";

    back->fail = false;
    back->Touch();
    const auto frame = Frame();
    EXPECT_EQ(Pixel(frame, 3, 3), 0xFF00FF00u) << "the next frame works";
}

TEST_F(PolygonManagerTest, ScreenSizeNoticeRemakesTheImages) {
    CPolygonManager& manager = Manager();
    COffscreenImage* back = manager.GetBackImage();
    COffscreenImage* capture = manager.GetCaptureImage();
    // A wrong width is planted so that the notice has to write the camera size again even when it
    // keeps the images.
    manager.GetCameraParams().width = 1;
    m_listeners->NotifyAll();
    EXPECT_EQ(manager.GetBackImage(), back) << "same size: the images stay";
    EXPECT_EQ(manager.GetCaptureImage(), capture);
    EXPECT_EQ(manager.GetCameraParams().width, static_cast<std::int32_t>(kWidth));

    DisplaySettings settings = graphicstest::WindowedSettings(80, 60);
    // The size changes on the device first, and the images follow with the notice after it.
    ASSERT_TRUE(Device().SetDisplaySettings(&settings));
    m_listeners->NotifyAll();
    std::uint32_t w = 0, h = 0;
    manager.GetBackImage()->GetSize(&w, &h);
    EXPECT_EQ(w, 80u);
    EXPECT_EQ(h, 60u);
    manager.GetCaptureImage()->GetSize(&w, &h);
    EXPECT_EQ(w, 80u);
    EXPECT_EQ(h, 60u);
    EXPECT_EQ(manager.GetCameraParams().width, 80);
    EXPECT_EQ(manager.GetCameraParams().height, 60);
}

TEST_F(PolygonManagerTest, CreatorsAndCaptures) {
    smart_ptr<IDrawable> out;
    EXPECT_EQ(Manager().CreateTexturePolygon(out, 2, SolidTexture(8, 8, 0xFFFF00FFu)), 1u);
    ASSERT_FALSE(out.IsEmpty());
    EXPECT_EQ(Manager().GetPolygon(2), out.GetPointer());
    EXPECT_THROW(Manager().CreateTexturePolygon(out, 3, interface_ptr<CTextureBase>()), interface_ptr_exception);
    // The exception comes before anything is added, so number 3 stays free.
    EXPECT_EQ(Manager().GetPolygon(3), nullptr);

    // The other kinds replace the polygon of the same number; a layer
    // surface is a texture polygon for the capture.
    const SIZE size{16, 16};
    EXPECT_EQ(Manager().CreateLayerSurfacePolygon(out, 4, &size, 1, 0), 1u);
    EXPECT_EQ(Manager().CaptureTexture(4, nullptr), 1u);
    EXPECT_EQ(Manager().CreateRenderTexturePolygon(out, 4, nullptr, 0), 1u);
    EXPECT_EQ(Manager().CreateMeshPolygon(out, 4, interface_ptr<CMeshObject>()), 1u);
    // Polygons 2 and 4 remain: number 4 was created three times, each time taking the place of the
    // one before.
    EXPECT_EQ(Manager().GetPolygonCount(), 2u);

    // The texture's picture into the capture image.
    EXPECT_EQ(Manager().CaptureTexture(2, nullptr), 1u);
    // The alpha byte is filled in on the read value, so the comparison is about the colour alone.
    EXPECT_EQ(Manager().GetCaptureImage()->GetPixelColor(3, 3) | 0xFF000000u, 0xFFFF00FFu);
    EXPECT_EQ(Manager().CaptureTexture(99, nullptr), 0u);
    AddLogging(6, 6);
    EXPECT_EQ(Manager().CaptureTexture(6, nullptr), 0u) << "no texture polygon";

    // The screen: never while drawing.
    Manager().SetClear(0xFF00FFFFu, 1.0f);
    Frame();
    EXPECT_EQ(Manager().CaptureScreen(), 1u);
    EXPECT_EQ(Manager().GetCaptureImage()->GetPixelColor(40, 40) | 0xFF000000u, 0xFF00FFFFu);
    // Between BeginDraw and Present both kinds of capture refuse with 0, the texture one too,
    // although the same call succeeded above.
    ASSERT_EQ(Device().BeginDraw(), 1u);
    EXPECT_EQ(Manager().CaptureScreen(), 0u);
    EXPECT_EQ(Manager().CaptureTexture(2, nullptr), 0u);
    // Ends the frame opened for the two refusals, so the device is not left in the middle of
    // drawing.
    Device().Present();
}

} // namespace

namespace {

TEST_F(PolygonManagerTest, AStillFrameTellsNoChangeAndEachChangeTellsOne) {
    smart_ptr<CLayer> layer = InstallLayers();
    CPolygonManager& manager = Manager();
    // Prepare only: the question is asked between the two passes.
    auto prepare = [&] {
        EXPECT_EQ(manager.Update(0), 1u);
        EXPECT_EQ(manager.DrawSecondPass(m_pool), 1u);
        return manager.IsFrameChanged();
    };
    // The answer stays 1 until a frame is really drawn; preparing alone does not count as showing
    // the change.
    EXPECT_EQ(prepare(), 1u) << "never drawn";
    Frame();
    EXPECT_EQ(prepare(), 0u) << "nothing changed since the draw";
    EXPECT_EQ(prepare(), 0u) << "and it stays so";

    int finals = 0;
    struct Case {
        const char* what;
        std::function<void()> change;
        std::function<void()> undo;
    };
    // An undo is given where the changed state would disturb the cases after it: a leftover
    // polygon or effect keeps counting as a change, and a hidden layer or back draw would mask
    // later ones. The others can stay as they are.
    const std::vector<Case> cases = {
        {"layer moved", [&] { layer->SetPosition(20, 4); }, nullptr},
        {"layer faded", [&] { layer->SetAlpha(128); }, nullptr},
        {"layer hidden", [&] { layer->SetVisible(0); }, [&] { layer->SetVisible(1); }},
        {"back draw hidden", [&] { m_layers->SetVisible(0); }, [&] { m_layers->SetVisible(1); }},
        {"effect running",
         [&] {
             manager.GetEffectRunner()->Add(
                 smart_ptr<CDrawingEffect>(new CPolyManagerTestEffect(layer.GetPointer(), &finals)));
         },
         [&] { manager.GetEffectRunner()->RemoveByTarget(layer.GetPointer()); }},
        {"polygon added", [&] { AddLogging(3, 0); }, [&] { manager.RemovePolygon(3); }},
        {"device notice", [&] { m_listeners->NotifyAll(); }, nullptr},
        {"back draw replaced", [&] { manager.SetBackDraw(smart_ptr<IDrawable>(m_layers)); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The frame was still before this, so a 1 from the prepare pass below can come from this
        // case alone.
        c.change();
        EXPECT_EQ(prepare(), 1u);
        Frame();
        if (c.undo) {
            c.undo();
            // Undoing is a change as well and must be drawn before the frame can count as still.
            Frame();
        }
        EXPECT_EQ(prepare(), 0u) << "drawn: still again";
    }

    // Without a back draw the clear colour is the picture.
    manager.SetBackDraw(smart_ptr<IDrawable>());
    // Taking the back draw away is itself a change, so it is drawn first and the new clear colour
    // is then the one thing left to notice.
    Frame();
    EXPECT_EQ(prepare(), 0u);
    manager.SetClear(0xFF123456u, 1.0f);
    EXPECT_EQ(prepare(), 1u) << "new clear colour";
    Frame();
    EXPECT_EQ(prepare(), 0u);
}

TEST_F(PolygonManagerTest, PolygonsAndEffectsCountAsChangedWhileThere) {
    smart_ptr<CLayer> layer = InstallLayers();
    CPolygonManager& manager = Manager();
    AddLogging(3, 0);
    Frame();
    // Prepared again straight after a drawn frame and with nothing altered, so a 1 can only come
    // from the polygon's presence.
    EXPECT_EQ(manager.DrawSecondPass(m_pool), 1u);
    EXPECT_EQ(manager.IsFrameChanged(), 1u) << "a polygon cannot tell";
    // Removed so that the effect alone has to account for the second answer.
    manager.RemovePolygon(3);
    int finals = 0;
    manager.GetEffectRunner()->Add(smart_ptr<CDrawingEffect>(new CPolyManagerTestEffect(layer.GetPointer(), &finals)));
    Frame();
    EXPECT_EQ(manager.DrawSecondPass(m_pool), 1u);
    EXPECT_EQ(manager.IsFrameChanged(), 1u) << "an effect cannot tell";
}

} // namespace
