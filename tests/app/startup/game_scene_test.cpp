// The scene factory and controller, and the game scene's initialisation,
// frame passes and release, over the headless devices.

#include <gtest/gtest.h>

#include "app/startup/game_scene.h"
#include "app/startup/scene_factory.h"
#include "commands/events/event_monitor.h"
#include "core/errors/exception.h"
#include "core/threads/task_pool.h"
#include "graphics/device/draw_context_slot.h"
#include "graphics/device/format_maps.h"
#include "graphics/resources/resource_factory.h"
#include "gui/cursor/mouse_cursor.h"
#include "gui/text/text_image.h"
#include "script/vm/process/script_process.h"
#include "state/character/character_table.h"
#include "tests/app/startup/startup_test_support.h"

namespace {

using startuptest::StartupNow;

// The tests look for this greeting in the run log to tell that the start script has run.
constexpr const char* kGreetingScript = "OP_MOV_SRCVAR sr8, \"hello from main\"\n"
                                        "OPDEBUG_DEBUGMSG\n"
                                        "OP_END\n";

// Most tests go through Build, MakeScene and Initialize in that order, and then call the frame
// passes by hand with a pool of their own. The test with the game thread leaves scene and frames
// to that thread.
class GameSceneTest : public startuptest::StartupTest {
protected:
    void TearDown() override {
        // The scene is dropped before the base teardown; as a member of this class it would
        // otherwise outlast it.
        m_scene.reset();
        startuptest::StartupTest::TearDown();
    }

    // A system file whose script folder is the test's, with more lines.
    std::string System(const std::string& more = "") { return "[BaseSystem]\n" + ScriptFolderLine() + more; }

    // The new scene is constructed before the assignment destroys an old one, so tests that loop
    // reset m_scene first to keep two scenes from overlapping. The returned reference is good only
    // until that reset.
    CGameScene& MakeScene() {
        m_scene = std::make_unique<CGameScene>();
        return *m_scene;
    }

    std::unique_ptr<CGameScene> m_scene;
};

TEST_F(GameSceneTest, TheFactoryMakesTheGameSceneForKindsOneAndTwoOnly) {
    CSceneFactory factory;
    // Kinds 0 and 3 are the neighbours just outside the accepted range and must give null.
    for (std::uint32_t kind : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(kind);
        IScene* scene = factory.Create(kind);
        if (kind == 1 || kind == 2) {
            ASSERT_NE(scene, nullptr);
            auto* controller = dynamic_cast<CSceneController*>(scene);
            ASSERT_NE(controller, nullptr);
            EXPECT_NE(controller->GetGameScene(), nullptr);
            // Create hands out a plain pointer that the caller owns, and Destroy takes it back. It
            // reports 1 for a scene and 0 for null.
            EXPECT_EQ(factory.Destroy(scene), 1);
        } else {
            EXPECT_EQ(scene, nullptr);
        }
    }
    EXPECT_EQ(factory.Destroy(nullptr), 0);
}

TEST_F(GameSceneTest, InitializeBuildsRegistersAndStartsTheStartScript) {
    WriteScript("main.spt", kGreetingScript);
    // The two numbers are chosen to be found again below: the level 5 as the script's trace level
    // and DrawFPS 30 as the scene's frame rate.
    Build(System("[SystemDebug]\nDebugLogLevel=5\n"), "[Graphics]\nDrawFPS=30\n");
    CGameScene& scene = MakeScene();
    ASSERT_EQ(scene.Initialize(), 1);

    EXPECT_EQ(scene.GetFrameRate(), 30u);
    EXPECT_EQ(scene.GetScriptProcess()->GetTraceLevel(), 5);
    // The focus manager is also reachable without the scene, through this global function; the end
    // of the test checks that the pointer is cleared with the scene.
    EXPECT_EQ(GetGameSceneFocusManager(), scene.GetFocusManager());
    EXPECT_NE(scene.GetTextWindow(), nullptr);
    EXPECT_NE(scene.GetLayerManager(), nullptr);
    EXPECT_NE(scene.GetPolygonManager(), nullptr);
    EXPECT_NE(scene.GetTimerScheduler(), nullptr);
    // The default text image must use the same format as the factory's textures, so the expected
    // value is taken from the factory and translated through the format map.
    const D3DFORMAT transparent = m_context->m_graphicsDevice->GetResourceFactory()->GetTextureFormat(1);
    EXPECT_EQ(scene.GetDefaultTextImage()->GetPixelFormat(),
              D3DFormatToPixelFormat(static_cast<std::uint32_t>(transparent)));

    // The global store gets the character table, then the global variables;
    // the local store the script process, the event monitor, then the
    // message log.
    auto& global = m_hub->m_serializer->GetGlobalStore().GetObjects();
    auto& local = m_hub->m_serializer->GetLocalStore().GetObjects();
    // The sizes are asserted first, as the lines after them index into the lists.
    ASSERT_EQ(global.size(), 2u);
    EXPECT_EQ(global[0].GetPointer(), static_cast<ISerializable*>(scene.GetCharacterTable()));
    EXPECT_EQ(global[1].GetPointer(),
              static_cast<ISerializable*>(scene.GetScriptProcess()->GetGlobalVariablesHolder()->GetPointer()));
    ASSERT_EQ(local.size(), 3u);
    EXPECT_EQ(local[0].GetPointer(), static_cast<ISerializable*>(scene.GetScriptProcess()));
    EXPECT_EQ(local[1].GetPointer(), static_cast<ISerializable*>(scene.GetEventMonitor()));
    EXPECT_EQ(local[2].GetPointer(), static_cast<ISerializable*>(m_hub->m_logManager.GetPointer()));

    CWorkerPool pool;
    // Set before Update, since the scene gets at the draw context only through the pool.
    SetDrawContext(pool, GetDeviceDrawContext(m_context->m_graphicsDevice.GetPointer()));
    EXPECT_EQ(scene.Update(pool), 1);
    EXPECT_TRUE(m_runLog->Has(u"hello from main"));

    // Dropped here and not left to TearDown, so that the cleared focus manager can be seen.
    m_scene.reset();
    EXPECT_EQ(GetGameSceneFocusManager(), nullptr);
}

// The four settings are checked in pairs: the two histories give 3, the character and global
// variable resets give 12, and all four give 3 + 12 = 15. Which setting of a pair owns which bit
// is not told apart here.
TEST_F(GameSceneTest, ResetFlagsComeFromTheInitialisationSettings) {
    struct Case {
        const char* ini;
        std::uint32_t flags;
    };
    WriteScript("main.spt", kGreetingScript);
    for (const Case& c : {Case{"", 0}, Case{"[DebugStatus]\nResetCharacter=1\nResetGlobalVariable=1\n", 12},
                          Case{"[DebugStatus]\nResetFileHistory=1\nResetScriptHistory=1\n", 3},
                          Case{"[DebugStatus]\nResetFileHistory=1\nResetScriptHistory=1\nResetCharacter=1\n"
                               "ResetGlobalVariable=1\n",
                               15}}) {
        SCOPED_TRACE(c.ini);
        Build(System(), c.ini);
        CGameScene& scene = MakeScene();
        ASSERT_EQ(scene.Initialize(), 1);
        EXPECT_EQ(scene.GetResetFlags(), c.flags);
        // Each case needs its own services, because the settings are given to Build. The scene
        // goes before the hub, and the listener list is unregistered before it is freed.
        m_scene.reset();
        m_hub.reset();
        SetDeviceListenerList(nullptr);
        m_listeners.reset();
        m_context.reset();
    }
}

// Neither file sets DebugLogLevel, so the level seen is the default.
TEST_F(GameSceneTest, TheDefaultDebugLogLevelGivesTraceLevelZero) {
    WriteScript("main.spt", kGreetingScript);
    Build(System(), "");
    CGameScene& scene = MakeScene();
    ASSERT_EQ(scene.Initialize(), 1);
    EXPECT_EQ(scene.GetScriptProcess()->GetTraceLevel(), 0);
}

TEST_F(GameSceneTest, AMissingStartScriptFailsInTheFirstUpdate) {
    // The start thread is made without reading its file; the load error is the
    // script's runtime error, thrown from the update to the game thread's box.
    struct Case {
        const char* system;
        const char* what;
    };
    // The script folder holds a script, but not under a name that either case starts with: the
    // first falls back to main.spt, the second asks for missing.spt.
    WriteScript("other.spt", kGreetingScript);
    for (const Case& c : {Case{"", "no main.spt"}, Case{"[SettingFileName]\nBeginScriptFile=missing.spt\n", "named"}}) {
        SCOPED_TRACE(c.what);
        Build(System(c.system), "");
        CGameScene& scene = MakeScene();
        // Still succeeds: the missing file is not noticed until the script first runs.
        ASSERT_EQ(scene.Initialize(), 1);
        CWorkerPool pool;
        SetDrawContext(pool, GetDeviceDrawContext(m_context->m_graphicsDevice.GetPointer()));
        bool thrown = false;
        try {
            scene.Update(pool);
        } catch (const IException&) {
            thrown = true;
        }
        EXPECT_TRUE(thrown);
        m_scene.reset();
        m_hub.reset();
        SetDeviceListenerList(nullptr);
        m_listeners.reset();
        m_context.reset();
    }
}

TEST_F(GameSceneTest, TheStartScriptNamedBySettingRuns) {
    // No main.spt is written, so the message can only come from the script named in the settings.
    WriteScript("begin.spt", "OP_MOV_SRCVAR sr8, \"named start\"\nOPDEBUG_DEBUGMSG\nOP_END\n");
    Build(System("[SystemDebug]\nDebugLogLevel=2\n[SettingFileName]\nBeginScriptFile=begin.spt\n"), "");
    CGameScene& scene = MakeScene();
    ASSERT_EQ(scene.Initialize(), 1);
    CWorkerPool pool;
    SetDrawContext(pool, GetDeviceDrawContext(m_context->m_graphicsDevice.GetPointer()));
    scene.Update(pool);
    EXPECT_TRUE(m_runLog->Has(u"named start"));
}

TEST_F(GameSceneTest, ACursorSharedWithAnotherOwnerIsNotUpdatedByTheScene) {
    WriteScript("main.spt", kGreetingScript);
    Build(System(), "");
    CWorkerPool pool;
    SetDrawContext(pool, GetDeviceDrawContext(m_context->m_graphicsDevice.GetPointer()));
    // The same steps run twice, differing only in whether the test holds a second reference to the
    // cursor. The services are built once and serve both scenes.
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared);
        CGameScene& scene = MakeScene();
        ASSERT_EQ(scene.Initialize(), 1);
        smart_ptr<CCursor> other;
        if (shared)
            other = scene.GetCursorHolder();
        // An idle cursor hides after its hide time, in its own update.
        scene.GetCursor()->SetVisible(1);
        // With a hide time of 100 and a clock that jumps by 500 between two updates, the second
        // update finds the time long past and hides the cursor, provided that the scene updates it
        // at all.
        scene.GetCursor()->SetHideTime(100);
        scene.Update(pool);
        StartupNow() += 500;
        scene.Update(pool);
        // Still visible when shared: the scene left the cursor's update to the other owner.
        EXPECT_EQ(scene.GetCursor()->IsVisible(), shared ? 1u : 0u);
        // Drawing does not depend on who else holds it.
        EXPECT_NO_THROW(scene.Prepare(pool));
        other.Release();
        m_scene.reset();
        // The hub outlives the scene in this loop, so what the scene registered is taken out by
        // hand; otherwise the next Initialize would add to the old entries.
        m_hub->m_serializer->GetGlobalStore().GetObjects().clear();
        m_hub->m_serializer->GetLocalStore().GetObjects().clear();
    }
}

TEST_F(GameSceneTest, TheControllerForwardsAndTheGameThreadRunsTheGame) {
    WriteScript("main.spt", kGreetingScript);
    Build(System("[SystemDebug]\nDebugLogLevel=2\n"), "");
    CGameThread& thread = MakeThread();
    // The thread paces its frames by the test clock, so the clock has to run for the waits below
    // to be met.
    startuptest::StartupFollowRealTime();
    ASSERT_TRUE(thread.Start());
    EXPECT_TRUE(Until([&] { return m_runLog->Has(u"hello from main"); }));
    EXPECT_TRUE(Until([&] { return thread.GetFrameCount() >= 3; }));
    EXPECT_TRUE(thread.IsRunning());
    // Once the script has shown its line the picture stops changing, and the
    // thread should skip composing it.
    EXPECT_TRUE(Until([&] { return thread.GetStillFrames() >= 3; }));
    // The thread must be stopped before the test touches the scene, as a frame could otherwise run
    // at the same time.
    thread.Stop();
    auto* controller = dynamic_cast<CSceneController*>(m_hub->m_sceneStack->GetCurrentScene());
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->GetGameScene()->Activate(0), 1);
    // The scene is still alive inside the stack after Stop, so the global pointer must still lead
    // to its focus manager.
    EXPECT_EQ(GetGameSceneFocusManager(), controller->GetGameScene()->GetFocusManager());
}

} // namespace
