// The scene object registry on the headless scene's real managers: nested
// deletion through layer-surface polygons and GUI layers, the delete-all
// passes, taken numbers, Reset and the current managers.

#include "gui/focus/focus_manager.h"
#include "gui/manager/gui_object_manager.h"
#include "scene/drawables/gui_object.h"
#include "scene/effects/effect_runner.h"
#include "scene/layers/gui_layer.h"
#include "scene/layers/layer_manager.h"
#include "scene/polygons/layer_surface_polygon.h"
#include "scene/polygons/polygon_manager.h"
#include "state/history/read_history.h"
#include "tests/commands/support/command_harness.h"
#include "tests/commands/support/test_family.h"

namespace {

using commandtest::CommandHarness;

class RegistryGuiObject : public CGuiObject {
public:
    std::uint32_t UpdateBody(std::uint64_t) override { return 1; }
    std::uint32_t DrawBody(CImage&) override { return 1; }
    // Answers for one interface id. A null out is rejected before the id is looked at, and an
    // unknown id leaves out unwritten.
    HRESULT QueryInterface(std::uint32_t id, void** out) override {
        if (out == nullptr)
            return E_POINTER;
        if (id != InterfaceId::GuiObject)
            return E_NOINTERFACE;
        *out = this;
        return S_OK;
    }
};

class RegistryTest : public CommandHarness {
protected:
    // The base set-up comes first because StartScene relies on the harness. The runner must exist
    // before MakeGuiManager, which hands out its raw pointer.
    void SetUp() override {
        CommandHarness::SetUp();
        StartScene("  OP_END\n");
        m_runner = std::make_unique<CEffectRunner>(60, nullptr);
    }
    // Reverse order of use: the fixture's manager references go before the runner they were given
    // by raw pointer, and the harness with the scene goes last.
    void TearDown() override {
        m_guiManagers.clear();
        m_runner.reset();
        CommandHarness::TearDown();
    }

    CSceneScriptProcess& P() { return Process(); }
    CPolygonManager& Polygons() { return *Scene().GetPolygonManager(); }
    CLayerManager& Layers() { return *Scene().GetLayerManager(); }

    // A layer-surface polygon in the current polygon manager, registered.
    smart_ptr<IDrawable> MakeSurfacePolygon(std::uint32_t number) {
        smart_ptr<IDrawable> polygon;
        const SIZE size{16, 16};
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_NE(P().CurrentPolygonManager()->CreateLayerSurfacePolygon(polygon, number, &size, 1, 1), 0u);
        EXPECT_TRUE(P().RegisterPolygon(polygon));
        return polygon;
    }
    // The part comes back as void*, so the cast is right only while the id and the type named here
    // match. The reference is usable only as long as the polygon lives.
    CLayerSurfaceHost& Host(const smart_ptr<IDrawable>& polygon) {
        void* part = nullptr;
        EXPECT_EQ(polygon->QueryInterface(InterfaceId::LayerSurfaceHost, &part), S_OK);
        return *static_cast<CLayerSurfaceHost*>(part);
    }
    smart_ptr<CGuiObjectManager> MakeGuiManager() {
        smart_ptr<CGuiObjectManager> manager(new CGuiObjectManager(Scene().GetFocusManager(), m_runner.get()));
        // Tests pass the manager to the process as a raw pointer; this reference keeps it alive
        // until TearDown.
        m_guiManagers.push_back(manager);
        return manager;
    }
    // A GUI layer showing the manager, in the current layer manager, registered.
    void ShowGuiManager(const smart_ptr<CGuiObjectManager>& manager, std::int32_t number) {
        smart_ptr<CLayer> layer = P().CurrentLayerManager()->CreateGuiLayer(number, smart_ptr<CGuiObject>(manager));
        // A failure here returns from this helper only, and the calling test runs on.
        ASSERT_TRUE(P().RegisterLayer(layer));
    }
    static smart_ptr<CGuiObject> Object() { return smart_ptr<CGuiObject>(new RegistryGuiObject()); }

    std::unique_ptr<CEffectRunner> m_runner;
    std::vector<smart_ptr<CGuiObjectManager>> m_guiManagers;
};

TEST_F(RegistryTest, ANumberRegistersOnce) {
    smart_ptr<IDrawable> polygon = MakeSurfacePolygon(3);
    // The same polygon again is refused too, not just another one with its number. The empty
    // pointers below must be refused without adding an entry, hence the size of 1.
    EXPECT_FALSE(P().RegisterPolygon(polygon));
    EXPECT_TRUE(P().IsPolygonRegistered(3));
    EXPECT_FALSE(P().RegisterPolygon(smart_ptr<IDrawable>()));
    EXPECT_FALSE(P().RegisterLayer(smart_ptr<CLayer>()));
    EXPECT_FALSE(P().AddGuiObject(smart_ptr<CGuiObject>(), 1));
    ASSERT_EQ(P().GetPolygonRegistry().size(), 1u);
    EXPECT_EQ(P().GetPolygonRegistry().at(3).manager, &Polygons());
}

// Builds the chain polygon 1, layer manager sub, layers 10 and 11, then object 20 inside the
// manager on layer 11. Deleting the polygon must clear all three registries.
TEST_F(RegistryTest, DeletingASurfacePolygonForgetsWhatHangsBelowIt) {
    smart_ptr<IDrawable> polygon = MakeSurfacePolygon(1);
    smart_ptr<CLayerManager> sub(new CLayerManager(60u));
    Host(polygon).SetLayerManager(sub);
    // From here new layers go into sub instead of the scene's layer manager.
    P().SetCurrentLayerManager(sub.GetPointer());
    // A single object on GUI layer 10 and a manager on GUI layer 11 holding 20.
    ASSERT_TRUE(P().AddGuiObject(Object(), 10));
    smart_ptr<CGuiObjectManager> gui = MakeGuiManager();
    ShowGuiManager(gui, 11);
    // Set only after object 10 was added: with a current GUI manager an object goes into it,
    // without one it gets a layer of its own.
    P().SetCurrentGuiObjectManager(gui.GetPointer());
    ASSERT_TRUE(P().AddGuiObject(Object(), 20));
    EXPECT_NE(sub->FindLayer(10), nullptr);
    EXPECT_NE(gui->GetObject(20), nullptr);
    EXPECT_EQ(P().GetLayerRegistry().at(10).manager, sub.GetPointer());
    EXPECT_EQ(P().GetGuiObjectRegistry().at(20).manager, gui.GetPointer());

    EXPECT_TRUE(P().DeletePolygon(1));
    EXPECT_EQ(Polygons().GetPolygon(1), nullptr);
    EXPECT_TRUE(P().GetPolygonRegistry().empty());
    EXPECT_TRUE(P().GetLayerRegistry().empty());
    EXPECT_TRUE(P().GetGuiObjectRegistry().empty());
    // The test still holds sub and gui, so neither has been destroyed; the process itself must
    // stop using them. Layers go back to the scene's manager, while GUI objects have no manager to
    // go back to.
    EXPECT_EQ(P().GetCurrentLayerManagerPointer(), &Layers());
    EXPECT_EQ(P().CurrentGuiObjectManager(), nullptr);
    // The numbers are free again.
    EXPECT_TRUE(P().AddGuiObject(Object(), 10));
    EXPECT_FALSE(P().DeletePolygon(1));
}

TEST_F(RegistryTest, AGuiObjectWithoutManagerLivesOnItsGuiLayer) {
    // With no current GUI manager, one call creates and registers two things under number 7: the
    // object and a GUI layer.
    ASSERT_TRUE(P().AddGuiObject(Object(), 7));
    CLayer* layer = Layers().FindLayer(7);
    ASSERT_NE(layer, nullptr);
    void* part = nullptr;
    EXPECT_EQ(layer->QueryInterface(InterfaceId::GuiLayer, &part), S_OK);
    EXPECT_TRUE(P().IsLayerRegistered(7));
    EXPECT_TRUE(P().IsGuiObjectRegistered(7));

    // Deleting the object deletes its layer.
    EXPECT_TRUE(P().DeleteGuiObject(7));
    EXPECT_EQ(Layers().FindLayer(7), nullptr);
    EXPECT_FALSE(P().IsLayerRegistered(7));

    // Deleting the layer forgets the object.
    ASSERT_TRUE(P().AddGuiObject(Object(), 8));
    EXPECT_TRUE(P().DeleteLayer(8));
    EXPECT_EQ(Layers().FindLayer(8), nullptr);
    EXPECT_FALSE(P().IsGuiObjectRegistered(8));
    // Deleting the layer removed both entries, so neither kind of deletion finds number 8 any
    // more.
    EXPECT_FALSE(P().DeleteGuiObject(8));
    EXPECT_FALSE(P().DeleteLayer(8));
}

TEST_F(RegistryTest, ATakenNumberCreatesNothing) {
    // A surface layer already holds number 4: no GUI layer replaces it.
    const SIZE size{8, 8};
    smart_ptr<CLayer> plane = Layers().CreateSurface(4, &size, 1, nullptr);
    ASSERT_FALSE(plane.IsEmpty());
    ASSERT_TRUE(P().RegisterLayer(plane));
    // Number 4 is free among GUI objects but taken among layers. The call must fail as a whole,
    // leaving the surface layer in place and no object registered.
    EXPECT_FALSE(P().AddGuiObject(Object(), 4));
    EXPECT_EQ(Layers().FindLayer(4), plane.GetPointer());
    EXPECT_FALSE(P().IsGuiObjectRegistered(4));
    // A GUI object number in use, in a manager.
    smart_ptr<CGuiObjectManager> gui = MakeGuiManager();
    P().SetCurrentGuiObjectManager(gui.GetPointer());
    smart_ptr<CGuiObject> first = Object();
    ASSERT_TRUE(P().AddGuiObject(first, 5));
    EXPECT_FALSE(P().AddGuiObject(Object(), 5));
    EXPECT_EQ(gui->GetObject(5), first.GetPointer());
}

TEST_F(RegistryTest, DeleteAllGuiObjectsEmptiesEachManagerAndTheirLayers) {
    smart_ptr<CGuiObjectManager> a = MakeGuiManager();
    smart_ptr<CGuiObjectManager> b = MakeGuiManager();
    ShowGuiManager(a, 30);
    ShowGuiManager(b, 31);
    P().SetCurrentGuiObjectManager(a.GetPointer());
    ASSERT_TRUE(P().AddGuiObject(Object(), 1));
    ASSERT_TRUE(P().AddGuiObject(Object(), 2));
    P().SetCurrentGuiObjectManager(b.GetPointer());
    ASSERT_TRUE(P().AddGuiObject(Object(), 3));
    // Null returns to the mode without a manager, so objects 1 and 2 are in a, 3 is in b and 4 is
    // on its own layer.
    P().SetCurrentGuiObjectManager(nullptr);
    ASSERT_TRUE(P().AddGuiObject(Object(), 4)); // on GUI layer 4

    P().DeleteAllGuiObjects();
    EXPECT_EQ(a->GetObject(1), nullptr);
    EXPECT_EQ(a->GetObject(2), nullptr);
    EXPECT_EQ(b->GetObject(3), nullptr);
    EXPECT_EQ(Layers().FindLayer(4), nullptr);
    EXPECT_TRUE(P().GetGuiObjectRegistry().empty());
    // The layers that showed the managers stay.
    EXPECT_NE(Layers().FindLayer(30), nullptr);
    // Deleting by number must fail for each of them, whichever manager held it.
    for (std::int32_t n : {1, 2, 3, 4})
        EXPECT_FALSE(P().DeleteGuiObject(n));
}

TEST_F(RegistryTest, DeleteAllLayersAndPolygonsReachEveryManagerOnce) {
    smart_ptr<IDrawable> surface = MakeSurfacePolygon(1);
    MakeSurfacePolygon(2);
    smart_ptr<CLayerManager> sub(new CLayerManager(60u));
    Host(surface).SetLayerManager(sub);
    P().SetCurrentLayerManager(sub.GetPointer());
    ASSERT_TRUE(P().AddGuiObject(Object(), 5));
    // Null makes layer commands use the scene's manager again, so layer 5 is in sub and layer 6 in
    // the scene's.
    P().SetCurrentLayerManager(nullptr);
    ASSERT_TRUE(P().AddGuiObject(Object(), 6));

    P().DeleteAllLayers();
    EXPECT_EQ(sub->GetLayerCount(), 0u);
    EXPECT_EQ(Layers().FindLayer(6), nullptr);
    EXPECT_TRUE(P().GetLayerRegistry().empty());
    // The objects were never deleted by name; they are forgotten along with the layers that held
    // them.
    EXPECT_TRUE(P().GetGuiObjectRegistry().empty());
    for (std::int32_t n : {5, 6})
        EXPECT_FALSE(P().DeleteLayer(n));

    P().DeleteAllPolygons();
    EXPECT_EQ(Polygons().GetPolygonCount(), 0u);
    EXPECT_TRUE(P().GetPolygonRegistry().empty());
    EXPECT_FALSE(P().DeletePolygon(1));
    EXPECT_FALSE(P().DeletePolygon(2));
}

TEST_F(RegistryTest, ResetForgetsRegistrationsButLeavesTheObjects) {
    MakeSurfacePolygon(9);
    // Number 9 is used for a polygon, a layer and a GUI object at once, as each kind has its own
    // registry.
    ASSERT_TRUE(P().AddGuiObject(Object(), 9));
    smart_ptr<CGuiObjectManager> gui = MakeGuiManager();
    P().SetCurrentGuiObjectManager(gui.GetPointer());
    // Shows that the null pointer after Reset is a change and not the starting state.
    ASSERT_NE(P().GetCurrentPolygonManagerPointer(), nullptr); // handed over by the scene

    P().Reset();
    EXPECT_TRUE(P().GetPolygonRegistry().empty());
    EXPECT_TRUE(P().GetLayerRegistry().empty());
    EXPECT_TRUE(P().GetGuiObjectRegistry().empty());
    EXPECT_NE(Polygons().GetPolygon(9), nullptr);
    EXPECT_NE(Layers().FindLayer(9), nullptr);
    // These two getters return the stored pointer, null after Reset, whereas CurrentPolygonManager
    // and CurrentLayerManager below substitute the scene's own.
    EXPECT_EQ(P().GetCurrentPolygonManagerPointer(), nullptr);
    EXPECT_EQ(P().GetCurrentLayerManagerPointer(), nullptr);
    EXPECT_EQ(P().CurrentGuiObjectManager(), nullptr);
    // Commands then fall back on the scene's own managers.
    EXPECT_EQ(P().CurrentPolygonManager(), &Polygons());
    EXPECT_EQ(P().CurrentLayerManager(), &Layers());
}

class ThreadCodeTest : public CommandHarness {
protected:
    CSceneScriptProcess& P() { return Process(); }
};

TEST_F(ThreadCodeTest, ThreadCodeIsPassedWhenItsPositionWasRead) {
    commandtest::ScopedTestFamily body([](CSceneScriptProcess& p, std::int32_t* cont, std::uint8_t sub) {
        EndTurnForWait(p, cont, kFamilyPolygon, sub);
    });
    StartScene("  .byte 0xB6, 0x10\n  OP_END\n");
    InstallFamily(kFamilyPolygon, &commandtest::RunTestFamily);
    // Thread 1 is looked up only after this step has run the script.
    Step();
    CScriptThread* thread = P().GetThreadTable().FindThread(1);
    ASSERT_NE(thread, nullptr);
    const std::u16string script = thread->GetContext().GetScriptName();
    // Empties the history first, so that anything recorded during the step cannot make the first
    // check pass.
    m_hub->m_scriptHistory->Reset();
    EXPECT_FALSE(P().IsThreadCodePassed(1));
    // The range is entered under the thread's own script name and starts at 0, wide enough to take
    // in the thread's position in this short script.
    m_hub->m_scriptHistory->AddRange(script, 0, 0x1000);
    EXPECT_TRUE(P().IsThreadCodePassed(1));
    // A read script does not make another thread number count as passed.
    EXPECT_FALSE(P().IsThreadCodePassed(2));
}

} // namespace
