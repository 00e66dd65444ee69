// The game scene joined with its status services, settings appliers and
// character callback: global status at start and at exit, resets through the
// scene, the drawing managers and the character table's way to the window.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/settings/user_settings.h"
#include "app/startup/game_scene.h"
#include "app/window/main_window_handler.h"
#include "core/threads/task_pool.h"
#include "files/mount/archive_mount_table.h"
#include "graphics/device/draw_context_slot.h"
#include "gui/text/text_image.h"
#include "gui/textwindow/text_window.h"
#include "gui/textwindow/text_window_name.h"
#include "scene/layers/layer_manager.h"
#include "scene/polygons/polygon_manager.h"
#include "script/vm/process/script_process.h"
#include "script/vm/script_stack.h"
#include "script/vm/value_pool.h"
#include "sound/manager/voice_manager.h"
#include "state/character/character_table.h"
#include "state/serializer/serializer.h"
#include "tests/app/startup/startup_test_support.h"
#include "tests/files/pack_entry.h"
#include "tools/pack/pack_writer.h"

namespace {

// Starts() searches the run log for the text moved into sr8 here, so one run of this script adds
// one matching line; the two texts must change together.
constexpr const char* kSceneStateScript = "OP_MOV_SRCVAR sr8, \"state scene start\"\n"
                                          "OPDEBUG_DEBUGMSG\n"
                                          "OP_END\n";

// A test builds the services, makes a scene over them and drives it frame by frame. Two runs of
// the game in one test are BuildScene, EndProcess and another build over the same save folder.
class GameSceneStateTest : public startuptest::StartupTest {
protected:
    void SetUp() override {
        // Written for every test, because a scene whose start script is missing throws in its
        // first Update.
        startuptest::StartupTest::SetUp();
        WriteScript("main.spt", kSceneStateScript);
    }

    void TearDown() override {
        // m_scene belongs to this class and would otherwise live until the fixture itself is
        // destroyed, after the base teardown has already run.
        m_scene.reset();
        startuptest::StartupTest::TearDown();
    }

    // The debug level lets the start script's message through.
    std::string System() const { return "[BaseSystem]\n" + ScriptFolderLine() + "[SystemDebug]\nDebugLogLevel=2\n"; }

    // The ASSERT at the end leaves only this helper when it fails; the calling test still goes on
    // with its next line.
    void BuildScene() {
        Build(System(), "");
        m_pool = std::make_unique<CWorkerPool>();
        // The scene's passes get the pool as their only argument and find the draw context through
        // it, so it is set before the first Update or Render.
        SetDrawContext(*m_pool, GetDeviceDrawContext(m_context->m_graphicsDevice.GetPointer()));
        m_scene = std::make_unique<CGameScene>();
        ASSERT_EQ(m_scene->Initialize(), 1);
    }

    // Drops the scene and every service, as a process that ends does; the
    // save folder stays.
    void EndProcess() {
        // The scene goes first, as it was made over the services below it. The listener list is
        // unregistered before it is freed, so that the device side does not keep a pointer to it.
        m_scene.reset();
        m_pool.reset();
        m_hub.reset();
        SetDeviceListenerList(nullptr);
        m_listeners.reset();
        m_context.reset();
    }

    // Counts runs of the start script by its message. The search is for a part of the line, so
    // whatever the log puts around the message does not matter.
    std::size_t Starts() {
        std::size_t count = 0;
        for (const std::u16string& line : m_runLog->Lines())
            if (line.find(u"state scene start") != std::u16string::npos)
                ++count;
        return count;
    }

    // The tests take the presence of this file as the sign that global status was stored, and its
    // absence as the sign that nothing has stored it yet.
    bool GlobalFileExists() const { return std::filesystem::exists(SaveFolder() / "global.dat"); }

    // Writes a pack with the single entry x.txt and mounts it as a script could during play. The
    // checks are EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    std::u16string MountAPack() {
        const std::filesystem::path path = m_dir / "extra.pcf";
        std::string error;
        EXPECT_TRUE(pack_tool::WritePack(path.string(), {files_test::Entry("x.txt", files_test::B("x"), 0)}, {}, error))
            << error;
        const std::u16string name = startuptest::StartupWide(path.string());
        EXPECT_TRUE(m_context->m_archiveMountTable->Mount(name.c_str(), u"extra", nullptr));
        return name;
    }

    // Filled by BuildScene only; the tests that call Build themselves leave it empty and do not
    // use it.
    std::unique_ptr<CWorkerPool> m_pool;
    std::unique_ptr<CGameScene> m_scene;
};

// The applied sizes and volume are compared with what the settings object reports, not with fixed
// numbers, so other defaults do not break the test.
TEST_F(GameSceneStateTest, WithoutAUserSettingsFileTheDefaultsAreAppliedAndTheScriptStarts) {
    BuildScene();
    EXPECT_FALSE(GlobalFileExists());
    std::int64_t size = 0;
    std::int64_t volume = 0;
    ASSERT_TRUE(m_hub->m_userSettings->GetInteger(user_setting::TextFontSize, size));
    ASSERT_TRUE(m_hub->m_userSettings->GetInteger(user_setting::VoiceVolume, volume));
    // Starting from -1 shows a GetTextSize that leaves its outputs untouched.
    std::int32_t textSize = -1;
    std::int32_t rubySize = -1;
    m_scene->GetDefaultTextImage()->GetTextSize(&textSize, &rubySize);
    EXPECT_EQ(textSize, size);
    EXPECT_EQ(m_hub->m_voiceManager->GetVolume(), volume);
    m_scene->Update(*m_pool);
    // One update is enough for the script to reach its message.
    EXPECT_EQ(Starts(), 1u);
}

// Plays two runs of the game: the first changes the globals and the character table and stores
// them through the callback, the second must find both in the file.
TEST_F(GameSceneStateTest, TheTerminateCallbackWritesGlobalStatusAndTheNextSceneStartsFromIt) {
    BuildScene();
    const smart_ptr<IWindowCallback> hook = m_hub->m_mainWindowHandler->GetTerminateCallback();
    ASSERT_FALSE(hook.IsEmpty());
    m_scene->GetScriptProcess()->GetGlobalVariablesHolder()->Deref()->Push(CreateValue(std::int64_t{77}));
    // Counted after the push. If a fresh scene holds n globals this is n + 1, so the equal count
    // in the second run shows that the pushed value came back.
    const std::uint32_t globals = m_scene->GetScriptProcess()->GetGlobalVariablesHolder()->Deref()->Count();
    ASSERT_EQ(m_scene->GetCharacterTable()->Add(3, u"mio", u"Mio"), 1);

    // Called by the test directly, while the scene is still there to be stored.
    hook->Invoke(m_hub->m_mainWindowHandler->GetWindow());
    EXPECT_TRUE(GlobalFileExists());
    // A gone scene leaves the handler nothing to call.
    m_scene.reset();
    EXPECT_TRUE(m_hub->m_mainWindowHandler->GetTerminateCallback().IsEmpty());
    EndProcess();

    BuildScene();
    EXPECT_EQ(m_scene->GetScriptProcess()->GetGlobalVariablesHolder()->Deref()->Count(), globals);
    std::u16string name;
    EXPECT_EQ(m_scene->GetCharacterTable()->GetName(3, name), 1);
    EXPECT_EQ(name, u"Mio");
    m_scene->Update(*m_pool);
    // The first scene was never updated, so this one start line belongs to the second: loaded
    // global status does not keep the start script from running.
    EXPECT_EQ(Starts(), 1u);
}

// Stopping the game thread and storing are separate steps: the file must still be absent after
// Stop and appear only once the message is handled.
TEST_F(GameSceneStateTest, TheTerminateMessageAfterTheGameThreadStoresGlobalStatus) {
    Build(System(), "");
    CGameThread& thread = MakeThread();
    // The game thread paces its frames by the test clock, which has to move for the frames to go
    // on.
    startuptest::StartupFollowRealTime();
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(Until([&] { return Starts() == 1; }));
    thread.Stop();
    EXPECT_FALSE(GlobalFileExists());
    CMainWindowHandler& handler = *m_hub->m_mainWindowHandler;
    // Handed straight to the handler, so no message loop is needed, and after Stop, so no frame
    // runs during the store.
    handler.HandleMessage(handler.GetWindow(), static_cast<std::uint32_t>(EngineWindowMessage::Terminate), 0, 0);
    EXPECT_TRUE(GlobalFileExists());
}

// The first run stores one character; the second starts with ResetCharacter set and must find the
// table empty. The test above shows that such a character comes back without the flag.
TEST_F(GameSceneStateTest, ResetFlagsClearWhatTheUserSettingsFileHeld) {
    BuildScene();
    ASSERT_EQ(m_scene->GetCharacterTable()->Add(3, u"mio", u"Mio"), 1);
    ASSERT_EQ(m_scene->StoreGlobalStatus(), 1);
    EndProcess();

    Build(System(), "[DebugStatus]\nResetCharacter=1\n");
    // No pool is made here, as the scene is only initialised and never updated.
    m_scene = std::make_unique<CGameScene>();
    ASSERT_EQ(m_scene->Initialize(), 1);
    EXPECT_TRUE(m_scene->GetCharacterTable()->GetCharacters().empty());
}

TEST_F(GameSceneStateTest, AResetWithoutRestoreDropsScriptMountsAndStartsOver) {
    BuildScene();
    m_scene->Update(*m_pool);
    ASSERT_EQ(Starts(), 1u);
    MountAPack();
    ASSERT_EQ(m_context->m_archiveMountTable->GetMounts().size(), 1u);
    m_scene->GetScriptProcess()->GetGlobalVariablesHolder()->Deref()->Push(CreateValue(std::int64_t{5}));
    const std::uint32_t globals = m_scene->GetScriptProcess()->GetGlobalVariablesHolder()->Deref()->Count();

    // Only books the reset. It is carried out by the next Update, which is why HasOneShot is true
    // before that call and false after it.
    EXPECT_EQ(m_scene->ReserveResetStatus(0), 1);
    EXPECT_TRUE(m_scene->HasOneShot());
    m_scene->Update(*m_pool);
    EXPECT_FALSE(m_scene->HasOneShot());
    // The restarted script already runs in the same update that did the reset, so the count goes
    // from 1 to 2 at once.
    EXPECT_EQ(Starts(), 2u);
    EXPECT_TRUE(m_context->m_archiveMountTable->GetMounts().empty());
    // Global status stays as it was in memory; the file is not read again.
    EXPECT_EQ(m_scene->GetScriptProcess()->GetGlobalVariablesHolder()->Deref()->Count(), globals);
    EXPECT_FALSE(GlobalFileExists());
}

// The counterpart of the test above: local status is stored after the script has shown its line,
// so restoring it must not show the line again.
TEST_F(GameSceneStateTest, AResetWithRestoreKeepsMountsAndDoesNotStartOver) {
    BuildScene();
    m_scene->Update(*m_pool);
    ASSERT_EQ(m_scene->StoreLocalStatus(), 1);
    EXPECT_EQ(m_scene->IsLocalStatusStored(), 1);
    // Mounted after the store, so a mount that is still there comes from the reset leaving mounts
    // alone.
    MountAPack();

    EXPECT_EQ(m_scene->ReserveResetStatus(1), 1);
    m_scene->Update(*m_pool);
    EXPECT_EQ(Starts(), 1u);
    EXPECT_EQ(m_context->m_archiveMountTable->GetMounts().size(), 1u);
    EXPECT_NO_THROW(m_scene->Render(*m_pool));
}

TEST_F(GameSceneStateTest, TheLayerManagerIsThePolygonManagersBackDrawAlsoAfterARebuild) {
    BuildScene();
    // Round 0 checks the link made by Initialize, round 1 the one made again by ResetScene.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(m_scene->GetPolygonManager()->HasBackDraw(), 1u);
        // The cast gives the address of the IDrawable part, which can differ from that of the
        // whole object when a class has several bases.
        EXPECT_EQ(m_scene->GetPolygonManager()->GetBackDraw(), static_cast<IDrawable*>(m_scene->GetLayerManager()));
        m_scene->ResetScene(1);
    }
}

TEST_F(GameSceneStateTest, TheCharacterTableReachesTheTextWindowThroughTheCallback) {
    BuildScene();
    CCharacterTable& table = *m_scene->GetCharacterTable();
    EXPECT_EQ(table.GetFlags(), 3u);
    ASSERT_EQ(table.Add(2, u"ren", u"Ren"), 1);
    // Selecting a character is what sends its name on; the text window is never called by the test
    // itself.
    EXPECT_EQ(table.SelectByNumber(2), 1);
    CTextWindowName* name = m_scene->GetTextWindow()->GetNameDisplay();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::u16string(name->GetTextImage()->GetText()), u"Ren");
}

} // namespace
