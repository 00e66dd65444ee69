// The event monitor in a running game scene: waits added by a command on
// the current thread, events through the script's event handler, a display
// change told through the window handler's listener list, and gestures
// read from the MouseSettingFile.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/display/display_settings.h"
#include "app/settings/setting_tables.h"
#include "app/settings/user_settings.h"
#include "app/window/main_window_handler.h"
#include "commands/events/event_monitor.h"
#include "graphics/device/direct3d_device.h"
#include "gui/cursor/mouse_cursor.h"
#include "input/gesture/mouse_gesture.h"
#include "input/keys/virtual_keyboard.h"
#include "script/vm/script_thread.h"
#include "tests/commands/support/command_harness.h"
#include "tests/commands/support/test_family.h"

namespace {

using commandtest::ScopedTestFamily;

// The same byte is written as 0xB6 in the scripts of this file, so the two must change together.
// The byte after it, 0x10, is the sub code handed to the test's body.
constexpr std::uint8_t kEventTestFamily = 0xB6;

// A handler for queued events that traces each one, and a main thread that
// sleeps on.
constexpr const char* kEventProcScript = "  OP_PUSH_INT 0\n"
                                         "  OP_MOV_SRCVAR sr8, \"EventProc\"\n"
                                         "  OP_MOV_SRCVAR ir8, 0xEE\n"
                                         "  OPTHREAD_REGISTEVENTHANDLER\n"
                                         "  .byte 0xB6, 0x10\n"
                                         "idle:\n"
                                         "  OP_MOV_SRCVAR ir8, 1000\n"
                                         "  OPTHREAD_SLEEP\n"
                                         "  OP_JUMP_CODE idle\n"
                                         "EventProc:\n"
                                         "  OP_MOV_SRCLOCAL rbp, ir3, -3\n"
                                         "  OP_MOV_SRCLOCAL rbp, sr3, -4\n"
                                         "  OP_MOV_SRCLOCAL rbp, ir4, -5\n"
                                         "  OPSUBCODE_STRVAL ir3, sr2\n"
                                         "  OPSUBCODE_STRVAL ir4, sr4\n"
                                         "  OP_MOV_SRCVAR sr5, \" \"\n"
                                         "  OP_MOV_SRCVAR sr8, \"event \"\n"
                                         "  OP_CALC_ADD sr8, sr2\n"
                                         "  OP_CALC_ADD sr8, sr5\n"
                                         "  OP_CALC_ADD sr8, sr3\n"
                                         "  OP_CALC_ADD sr8, sr5\n"
                                         "  OP_CALC_ADD sr8, sr4\n"
                                         "  OPDEBUG_DEBUGMSG\n"
                                         "  OP_MOV_SRCVAR ir1, 0\n"
                                         "  OP_RETURN\n";

class EventSceneTest : public commandtest::CommandHarness {
protected:
    // The harness's scene, with the window handler's listener list and the
    // injected keys of the real start-up.
    CGameScene& StartEventScene(const std::string& main, const std::string& system = "") {
        // The script and the settings must be on disk before the scene initialises. Nothing of the
        // script runs until the first Step, so a test can still adjust the scene after this method
        // returns.
        WriteSceneScript("main.spt", main);
        Build("[BaseSystem]\n" + ScriptFolderLine() + "[SystemDebug]\nDebugLogLevel=6\n" + system,
              "[Graphics]\nDrawFPS=60\n");
        m_keys = std::make_unique<CScriptedDevice>();
        m_keyDevice = m_hub->m_virtualKeyboard->AddDevice(m_keys.get());
        m_hub->m_injectedKeyDevice.Reset(new CInjectedKeyDevice(40));
        const std::uint32_t injected = m_hub->m_virtualKeyboard->AddDevice(m_hub->m_injectedKeyDevice.GetPointer());
        // Injected key k presses action k, so an action pushed by number, such as 12 or 2, shows
        // up under the same number in IsKeyPush.
        for (std::uint32_t k = 0; k < 40; ++k)
            m_hub->m_virtualKeyboard->AddKeyMapping(k, injected, k);
        // The list must be with the window handler before the scene is made, because the monitor
        // registers with it while it is being built.
        m_deviceListeners.Reset(new CDeviceListenerList(m_context->m_graphicsDevice.GetPointer()));
        m_hub->m_mainWindowHandler->SetDeviceListeners(m_deviceListeners);
        m_pool = std::make_unique<CWorkerPool>();
        m_scene = std::make_unique<CGameScene>();
        EXPECT_EQ(m_scene->Initialize(), 1);
        InstallFamily(kEventTestFamily, &commandtest::RunTestFamily);
        return *m_scene;
    }
    // The harness draws a small screen: a right-button drag up across it,
    // leaning a little as a hand does (a trail narrower than 16 is no
    // gesture), released.
    void DragGestureUp() {
        using namespace platform::window;
        // The pointer is moved to the start and a frame is run before the press, so the trail
        // begins at a known point.
        SendMouse(WM_MOUSEMOVE, 24, 46);
        Step();
        SendMouse(WM_RBUTTONDOWN, 24, 46, MK_RBUTTON);
        Step();
        // 22 moves go from y = 44 to y = 2. The integer division keeps x at 24 for the first move,
        // gives 32 at y = 24 and 41 at y = 2. The trail is thus 17 wide, just over the limit of
        // 16, and a smaller lean would no longer count as a gesture.
        for (std::int32_t y = 44; y >= 2; y -= 2) {
            SendMouse(WM_MOUSEMOVE, 24 + (46 - y) * 17 / 44, y, MK_RBUTTON);
            Step();
        }
        // The release is at the point of the last move, so it adds no further stroke.
        SendMouse(WM_RBUTTONUP, 41, 2);
        Step();
    }
    void TearDown() override {
        // The scene goes first, so that its monitor can leave the listener list while the list
        // still exists. Then the handler's reference and the fixture's own are dropped, and only
        // then does the harness take down the rest. The hub is checked because a test may fail
        // before Build.
        m_scene.reset();
        if (m_hub != nullptr && !m_hub->m_mainWindowHandler.IsEmpty())
            m_hub->m_mainWindowHandler->SetDeviceListeners(smart_ptr<CDeviceListenerList>());
        m_deviceListeners.Release();
        commandtest::CommandHarness::TearDown();
    }
    // Valid only between StartEventScene and the end of the scene; a test that resets m_scene must
    // not call it afterwards.
    CEventMonitor& Monitor() { return *m_scene->GetEventMonitor(); }

    smart_ptr<CDeviceListenerList> m_deviceListeners;
};

TEST_F(EventSceneTest, ATimeWaitOfTheCurrentThreadWakesItAndStoresTheLocalStatus) {
    // The body runs when the script reaches the 0xB6 byte, long after this line, so it asks for
    // the scene then. The object must live for the whole test, which is why it is declared before
    // the scene starts.
    ScopedTestFamily body([&](CSceneScriptProcess& p, std::int32_t* cont, std::uint8_t sub) {
        CEventMonitor& monitor = *Scene().GetEventMonitor();
        monitor.m_autoSaveMode = AutoSaveMode::TimeWait;
        // The wait names the thread that is running the command, so its end wakes that thread
        // instead of going to the event handler.
        monitor.AddWaitTime(static_cast<std::uint32_t>(p.GetCurrentThread()->GetNumber()), Scene().GetTextWindow(),
                            100);
        EndTurnForWait(p, cont, kEventTestFamily, sub);
    });
    StartEventScene("  .byte 0xB6, 0x10\n"
                    "  OP_MOV_SRCVAR sr8, \"woken\"\n"
                    "  OPDEBUG_DEBUGMSG\n"
                    "  OP_END\n");
    Step();
    EXPECT_EQ(Monitor().GetWaitList().size(), 1u);
    // Adding the wait only notes the auto-save mode; the store itself comes when the wait ends.
    EXPECT_EQ(Scene().IsLocalStatusStored(), 0);
    // At 60 frames a second five frames are about 83 ms, short of the 100 ms asked for. The two
    // frames after them bring the time to about 117 ms.
    Step(5);
    EXPECT_FALSE(HasLine(u"woken"));
    Step(2);
    EXPECT_TRUE(Monitor().GetWaitList().empty());
    EXPECT_EQ(Scene().IsLocalStatusStored(), 1);
    // The wait's end and the store are seen one frame before the thread's next line is checked, so
    // the script gets a frame of its own to print it.
    Step();
    EXPECT_TRUE(HasLine(u"woken")) << DumpLines();
}

TEST_F(EventSceneTest, AWaitOfThreadZeroReachesTheEventHandler) {
    ScopedTestFamily body([&](CSceneScriptProcess&, std::int32_t*, std::uint8_t) {
        // With no effect runner there is nothing to wait for, so the wait ends at an update
        // without time having to pass.
        Scene().GetEventMonitor()->AddWaitAllEffects(0, nullptr, 3);
    });
    StartEventScene(kEventProcScript);
    Step(3);
    // The parameter is 0xFFFFFFFF00000003 printed as a signed number: -4294967296 + 3 =
    // -4294967293. The two spaces enclose the event's empty text.
    EXPECT_EQ(CountLines(u"event 8464  -4294967293"), 1) << DumpLines();
}

TEST_F(EventSceneTest, ADisplayChangeRaisesScreenChangedWithTheModeAndSize) {
    ScopedTestFamily body([](CSceneScriptProcess&, std::int32_t*, std::uint8_t) {});
    StartEventScene(kEventProcScript);
    // The script needs this frame to register its handler, since a queue takes events only while
    // it has one.
    Step();
    ASSERT_EQ(m_deviceListeners->GetCount(), 1u);
    m_hub->m_userSettings->SetInteger(user_setting::IsFullScreen, 1);
    m_hub->m_userSettings->SetInteger(user_setting::ResolutionSelect, 2);
    CDirect3DDevice& device = *m_context->m_graphicsDevice;
    DisplaySettings settings{};
    device.GetDisplaySettings(&settings);
    // The window and full-screen sizes differ on purpose, so the expected text shows which pair is
    // reported.
    settings.m_screenWidth = 1280;
    settings.m_screenHeight = 720;
    settings.m_fullWidth = 1920;
    settings.m_fullHeight = 1080;
    settings.m_fullScreen = 1;
    settings.m_flags |= kDisplayValidated;
    ASSERT_TRUE(device.SetDisplaySettings(&settings));
    // The listeners are told by hand, and only after the device has taken the new settings,
    // because they are to report the new size.
    m_deviceListeners->NotifyAll();
    Step(2);
    // The text holds the full-screen setting, the resolution choice, the width and the height. The
    // parameter packs the height above the width: 720 * 4294967296 + 1280 = 3092376454400.
    EXPECT_EQ(CountLines(u"event 284 true,2,1280,720 3092376454400"), 1) << DumpLines();
    // The scene gone, no listener is left behind.
    m_scene.reset();
    EXPECT_EQ(m_deviceListeners->GetCount(), 0u);
}

TEST_F(EventSceneTest, ARightDragOfTheSettingsFilePushesItsActionNextFrame) {
    const std::filesystem::path file = m_dir / "mouse.ini";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the scene starts and reads it.
    std::ofstream(file) << "[MouseGesture]\nvkey,PageDown=258\n";
    ScopedTestFamily body([](CSceneScriptProcess&, std::int32_t*, std::uint8_t) {});
    StartEventScene(kEventProcScript, "[SettingFileName]\nMouseSettingFile=" + file.string() + "\n");
    CMouseGesture& gesture = *Scene().GetCursor()->GetGesture();
    gesture.SetEnabled(true);
    gesture.SetAllowed(true);
    // As a display change sets it: the drawing area.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    m_context->m_graphicsDevice->GetScreenSize(&width, &height);
    const RECT capture{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    gesture.SetCaptureRect(&capture);
    using namespace platform::window;
    DragGestureUp();
    // The frame of the release recognises the gesture and pushes the injected key, but the virtual
    // keyboard was already read in that frame. The push is therefore seen one Step later.
    EXPECT_FALSE(m_hub->m_virtualKeyboard->IsKeyPush(12));
    Step();
    EXPECT_TRUE(m_hub->m_virtualKeyboard->IsKeyPush(12));
    // Key 2 is Cancel, the result of a right click without a match; its absence shows that the
    // drag was taken as a gesture.
    EXPECT_FALSE(m_hub->m_virtualKeyboard->IsKeyPush(2));

    // Gestures off: a right click is Cancel.
    gesture.SetEnabled(false);
    SendMouse(WM_RBUTTONDOWN, 32, 2, MK_RBUTTON);
    Step();
    SendMouse(WM_RBUTTONUP, 41, 2);
    Step();
    // The first Step after the release handles the click, the second lets the keyboard read the
    // Cancel it pushed.
    Step();
    EXPECT_TRUE(m_hub->m_virtualKeyboard->IsKeyPush(2));
}

TEST_F(EventSceneTest, GesturesWorkBeforeAnyDisplayChange) {
    // A windowed game may never change its display: the drawing area must
    // take gestures from the start.
    const std::filesystem::path file = m_dir / "mouse.ini";
    std::ofstream(file) << "[MouseGesture]\nvkey,PageDown=258\n";
    ScopedTestFamily body([](CSceneScriptProcess&, std::int32_t*, std::uint8_t) {});
    StartEventScene(kEventProcScript, "[SettingFileName]\nMouseSettingFile=" + file.string() + "\n");
    // Unlike the test above, no capture rectangle is set here, so the drag depends on the area the
    // scene gave the gesture at its start.
    CMouseGesture& gesture = *Scene().GetCursor()->GetGesture();
    gesture.SetEnabled(true);
    gesture.SetAllowed(true);
    using namespace platform::window;
    DragGestureUp();
    Step();
    EXPECT_TRUE(m_hub->m_virtualKeyboard->IsKeyPush(12));
    // No display change was announced.
    EXPECT_EQ(CountLines(u"event 284"), 0) << DumpLines();
}

} // namespace
