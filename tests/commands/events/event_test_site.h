/*
 * Runs an event monitor frame by frame without a real window, real time or real movies. A test
 * moves the mouse or holds a key, calls Frame to let the devices read it, and then updates the
 * monitor, which reaches the devices through CEventTestSite. What the monitor posts stays in the
 * script process's queue, where HasEvent and EventCount look it up. The site holds only a
 * reference to CEventTestWorld, so the world must outlive both site and monitor. The clock source,
 * the window layer and the headless input are global, so only one world may exist at a time.
 */
#pragma once
// A site for the event monitor over real input devices on the headless
// backends: a scaled mouse fed by window messages, the headless DirectInput
// keyboard, injected keys and mouse keys merged into a virtual keyboard, a
// plain script process whose queue the tests read, a real text window, and
// a movie table double. Time is stepped through the clock's source.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/hub/interface_hub.h"
#include "app/settings/user_settings.h"
#include "app/window/window_listener.h"
#include "commands/events/event_monitor.h"
#include "commands/events/event_monitor_site.h"
#include "core/time/clock.h"
#include "files/archive/memory_archive.h"
#include "files/file/disk_file.h"
#include "gui/cursor/mouse_cursor.h"
#include "gui/focus/focus_manager.h"
#include "gui/textwindow/text_window.h"
#include "image/surface/memory_image.h"
#include "input/directinput/direct_input.h"
#include "input/gesture/gesture_strokes.h"
#include "input/gesture/mouse_gesture.h"
#include "input/keys/key_device.h"
#include "input/keys/virtual_keyboard.h"
#include "input/mouse/mouse.h"
#include "movie/table/movie_wait_table.h"
#include "platform/backend.h"
#include "platform/font/scripted_face.h"
#include "platform/input/headless.h"
#include "platform/os/file.h"
#include "platform/window/headless.h"
#include "platform/window/window.h"
#include "script/vm/process/script_process.h"
#include "script/vm/script_event.h"
#include "sound/manager/bgm_manager.h"
#include "sound/manager/voice_manager.h"
#include "state/character/character_table.h"
#include "state/scene/scene_callback.h"
#include "state/serializer/serializer.h"
#include "tests/gui/text/grid_face.h"
#include "tests/gui/textwindow/text_window_test_support.h"

namespace eventtest {

// One variable is shared by all test sources that include this header. Each world sets it back to
// 1000, so no test depends on the time another one left.
inline std::uint64_t g_now = 1000;
inline std::uint64_t Now() {
    return g_now;
}

// The time changes only through Restart and SetElapsed, so Pause and Resume have nothing to stop.
class CManualTimer : public ITimer {
public:
    std::uint64_t Restart() override { return now = 0; }
    std::uint64_t GetElapsed() override { return now; }
    std::uint64_t SetElapsed(std::uint64_t milliseconds) override { return now = milliseconds; }
    void Pause() override {}
    void Resume() override {}
    std::uint64_t now = 0;
};

// Mouse input does not pass through here: the world hands its messages straight to the listener
// list. The window class only needs a valid procedure.
inline platform::window::LRESULT WindowProc(platform::window::HWND window, std::uint32_t message,
                                            platform::window::WPARAM wParam, platform::window::LPARAM lParam) {
    return platform::window::DefWindowProcW(window, message, wParam, lParam);
}

// Keys of the headless keyboard bound to actions.
namespace Key {
inline constexpr std::uint8_t Enter = 0x1C;    // OK
inline constexpr std::uint8_t Control = 0x1F;  // SkipSys (S)
inline constexpr std::uint8_t PageDown = 0xD1; // PageDown
inline constexpr std::uint8_t A = 0x1E;        // USER0
inline constexpr std::uint8_t Z = 0x2C;        // no action
} // namespace Key

class CMovieDouble : public IMovieWaitTable {
public:
    // Looking up an unknown number adds it as not playing, so a movie that a test never mentions
    // counts as ended.
    std::int32_t IsMoviePlaying(std::uint32_t number) override { return playing[number] ? 1 : 0; }
    std::int32_t StopMovie(std::uint32_t number) override {
        ++stops[number];
        playing[number] = false;
        return 1;
    }
    std::uint32_t ReleaseMovie(std::uint32_t number) override {
        // Only the call is counted. The playing flag stays as it was, so a test can tell a release
        // from a stop.
        ++releases[number];
        return 1;
    }
    std::map<std::uint32_t, bool> playing;
    std::map<std::uint32_t, int> stops;
    std::map<std::uint32_t, int> releases;
};

// Records AddGesture; the rest of the cursor is not used by the monitor.
class CCursorDouble : public ICursor {
public:
    struct Added {
        std::uint32_t id;
        // The text is copied, so it can be compared after the caller's buffer is gone.
        std::u16string definition;
        smart_ptr<IEffectCallback> action;
    };
    explicit CCursorDouble(CMouseGesture& gesture) : m_gesture(gesture) {}
    std::uint32_t GetPosition(POINT* point) override {
        *point = POINT{0, 0};
        return 1;
    }
    std::uint32_t SetPosition(const POINT*) override { return 1; }
    std::uint32_t MoveTo(const POINT*, std::uint32_t) override { return 1; }
    std::uint32_t EnableMove(bool) override { return 1; }
    std::uint32_t Show(bool) override { return 1; }
    std::uint32_t GetLastClickPosition(POINT*) override { return 1; }
    std::uint32_t SetImageCursor(const interface_ptr<CImage>&, const POINT*, const SIZE*, std::uint32_t) override {
        return 1;
    }
    std::uint32_t SetSystemCursor(const CursorHandle&) override { return 1; }
    std::uint32_t SetHideTime(std::uint32_t) override { return 1; }
    std::uint32_t ResetCursor() override { return 1; }
    std::uint32_t SetGestureTrailPen(std::uint32_t, std::uint32_t) override { return 1; }
    // As the real cursor: parse, then hand to the recogniser.
    std::uint32_t AddGesture(std::uint32_t id, const char16_t* definition,
                             const smart_ptr<IEffectCallback>& action) override {
        // The gesture is recorded before it is parsed, so a definition that fails to parse is
        // listed here as well, although the call then returns 0.
        added.push_back({id, definition, action});
        smart_ptr<std::vector<GestureStroke>> strokes(new std::vector<GestureStroke>());
        if (!ParseGestureStrokes(*strokes, definition))
            return 0;
        return m_gesture.AddGesture(id, strokes, action) ? 1 : 0;
    }
    std::uint32_t RemoveGesture(std::uint32_t) override { return 1; }
    // The record and the recogniser are emptied together, so that added does not list gestures
    // from before the clearing.
    std::uint32_t ClearGestures() override {
        added.clear();
        return m_gesture.ClearGestures() ? 1 : 0;
    }
    std::vector<Added> added;

private:
    CMouseGesture& m_gesture;
};

// The focus manager, with the focused control's push reports set by the test.
class CFocusOverride : public CFocusManager {
public:
    using CFocusManager::CFocusManager;
    // Both reports are false until a test sets them, so by default no focused control claims a
    // click or a key.
    bool IsFocusMousePushed() override { return mousePushed; }
    bool IsFocusKeyPushed() override { return keyPushed; }
    bool mousePushed = false;
    bool keyPushed = false;
};

class CFocusCursorDouble : public IFocusCursor {
public:
    std::uint32_t GetPosition(POINT* out) override {
        *out = POINT{0, 0};
        return 1;
    }
    std::uint32_t SetPosition(const POINT*) override { return 1; }
};

// The hub the text window draws through: a frame timer and memory images.
class CEventTestHub {
public:
    // As a base class of the world, the hub is complete before the text window is built and is
    // destroyed after it. The scripted face is registered globally, so the destructor must clear
    // it again.
    CEventTestHub() {
        hub.m_timer.Reset(new CFrameStopwatch());
        hub.m_loader.Reset(new textwindow_test::CMemoryLoader());
        hub.m_timer->SetElapsed(0);
        platform::gdi::RegisterScriptedFace(u"Grid", GridTextFace());
    }
    CEventTestHub(const CEventTestHub&) = delete;
    CEventTestHub& operator=(const CEventTestHub&) = delete;
    ~CEventTestHub() { platform::gdi::ClearScriptedFaces(); }
    CInterfaceHub hub;
};

// Everything one test's monitor runs on; Frame() is the input step of a frame.
class CEventTestWorld : public CEventTestHub {
public:
    CEventTestWorld() {
        using namespace platform::window;
        // The previous clock source is kept so that the destructor can put it back.
        m_previousTime = SetTimeFunction(&Now);
        g_now = 1000;
        platform::SetBackend(platform::Backend::Headless);
        // The window layer and both headless states are reset first, so windows, pointer or held
        // keys left by an earlier test do not reach this one.
        ShutdownWindowLayer();
        headless::Reset();
        platform::input::headless::Reset();
        WNDCLASSEXW wc{};
        wc.lpfnWndProc = WindowProc;
        wc.lpszClassName = u"EventTest";
        RegisterClassExW(wc);
        m_window = CreateWindowExW(0, u"EventTest", u"events", 0, 0, 0, 640, 480, nullptr);
        headless::SetPointer(10, 10, true);
        // Without this entry the messages sent by Move and the button methods would never reach
        // the mouse.
        m_list.Add(&mouse);
        m_input = std::make_unique<CDirectInput>(nullptr);
        keyboard = m_input->CreateKeyboardDevice();
        // The order gives the devices their numbers: keyboard 0, mouse keys 1, injected keys 2.
        // The mappings below use 0 and 2 as literals, so a device added in front would bind them
        // to the wrong one.
        keys.AddDevice(keyboard);
        keys.AddDevice(&mouseKeys);
        keys.AddDevice(&injected);
        const struct {
            std::uint32_t action;
            std::uint8_t key;
        } bindings[] = {{1, Key::Enter}, {7, Key::Control}, {12, Key::PageDown}, {48, Key::A}};
        for (const auto& b : bindings)
            keys.AddKeyMapping(b.action, 0, b.key);
        // Injected key k presses action k for 0 to 39. Action 12 therefore has two sources here,
        // the PageDown key and injected key 12.
        for (std::uint32_t k = 0; k < 40; ++k)
            keys.AddKeyMapping(k, 2, k);
        // Defaults for every item.
        CMemoryArchive archive;
        // An empty list and a zero count are written, then the archive is switched to reading with
        // mode 0. The two values must come in the order in which the settings load them.
        archive.Reset();
        std::vector<SettingValue> none;
        archive.Serialize(none);
        std::uint32_t noNames = 0;
        archive.Serialize(noNames);
        archive.SetMode(0);
        settings.Load(archive);
        // The queue takes events only while it has a handler; without this line every event check
        // would find nothing.
        process.GetEventQueue().RegisterHandler(u"main.spt", u"*EventProc", 1, smart_ptr<variable>());
        // The callback gets the plain address of voices, which is destroyed before the callback
        // because it is declared later. The destructor therefore takes the address back first.
        sceneCallback->SetVoiceManager(&voices);
        textWindow.GetTemplateText()->textImage->SetFaceName(u"Grid");
        // A character time above zero makes a text appear bit by bit, which ShowText and Advance
        // rely on.
        textWindow.GetTemplateText()->charTime = 50;
        textWindow.SetTextRect(RECT{0, 0, 400, 100});
    }
    // Shows a text that is still being revealed.
    void ShowText(const char16_t* text) {
        textWindow.SetText(text);
        textWindow.UpdateText();
        // The body is updated at the present time without moving it, so the reveal starts but does
        // not finish. A test that needs the whole text calls FinishText afterwards.
        textWindow.UpdateBody(hub.m_timer->GetElapsed());
    }
    CEventTestWorld(const CEventTestWorld&) = delete;
    CEventTestWorld& operator=(const CEventTestWorld&) = delete;
    ~CEventTestWorld() {
        sceneCallback->SetVoiceManager(nullptr);
        // The virtual keyboard forgets its devices before the DirectInput keyboard is released,
        // and that keyboard goes before the input object that created it.
        keys.Clear();
        if (keyboard != nullptr)
            keyboard->Release();
        m_input.reset();
        m_list.Clear();
        platform::window::ShutdownWindowLayer();
        platform::window::headless::Reset();
        platform::input::headless::Reset();
        // Later tests in the same program would otherwise keep reading g_now.
        SetTimeFunction(m_previousTime);
    }

    // The position is remembered, because the button messages sent later carry it too. A held
    // button is passed in the flags, so a move between press and release is a drag.
    void Move(std::int32_t x, std::int32_t y) {
        m_x = x;
        m_y = y;
        Send(platform::window::WM_MOUSEMOVE,
             (m_left ? platform::window::MK_LBUTTON : 0) | (m_right ? platform::window::MK_RBUTTON : 0));
    }
    void LeftDown() {
        m_left = true;
        Send(platform::window::WM_LBUTTONDOWN, platform::window::MK_LBUTTON);
    }
    void LeftUp() {
        m_left = false;
        Send(platform::window::WM_LBUTTONUP, 0);
    }
    void RightDown() {
        m_right = true;
        Send(platform::window::WM_RBUTTONDOWN, platform::window::MK_RBUTTON);
    }
    void RightUp() {
        m_right = false;
        Send(platform::window::WM_RBUTTONUP, 0);
    }
    // Only the state of the headless keyboard changes; the world's keys see it at the next Frame.
    void Hold(std::uint8_t key, bool down) { platform::input::headless::SetKey(key, down); }
    void Frame() {
        // The mouse comes first because the mouse keys, read as part of the virtual keyboard, take
        // their state from it. The other way round they would lag by one frame.
        mouse.Update();
        keys.Update();
    }
    // The time passes in shown frames of at most 16 ms, as a running game
    // reveals its text.
    void Advance(std::uint64_t ms) {
        // The last step takes what is left: 2599 ms become 162 steps of 16 ms and one of 7 ms. A
        // time of 0 does nothing.
        for (std::uint64_t left = ms; left > 0;) {
            const std::uint64_t step = left < 16 ? left : 16;
            g_now += step;
            // The clock and the hub's timer move by the same step, so waits that use the one and
            // text that uses the other stay in time.
            hub.m_timer->SetElapsed(hub.m_timer->GetElapsed() + step);
            hub.m_shownFrames.fetch_add(1);
            textWindow.UpdateBody(hub.m_timer->GetElapsed());
            left -= step;
        }
    }
    void Set(std::uint32_t item, std::int64_t value) { settings.SetInteger(item, value); }

    // The order of these members matters, because several take the address of an earlier one: the
    // mouse keys and the gesture need the mouse, the cursor needs the gesture, the focus needs its
    // cursor and the keys, and the characters need the scene callback.
    CScaledMouse mouse;
    CMouseKeyDevice mouseKeys{&mouse};
    CInjectedKeyDevice injected{40};
    CVirtualKeyboard keys;
    // A plain pointer that the destructor must give back with Release; it is null until the
    // constructor has created the device.
    CDirectInputKeyboard* keyboard = nullptr;
    CUserSettings settings;
    CScriptProcess process;
    CTextWindow textWindow{smart_ptr<ILogManager>(), 1};
    smart_ptr<CSceneCallback> sceneCallback{new CSceneCallback([] { return false; })};
    CCharacterTable characters{CCharacterTable::kSceneFlags, smart_ptr<ICharacterCallback>(sceneCallback)};
    CMouseGestureRecognizer gesture{&mouse};
    CCursorDouble cursor{gesture};
    CFocusCursorDouble focusCursor;
    CFocusOverride focus{&focusCursor, &keys};
    CStatusStore localStatus;
    CVoiceManager voices{smart_ptr<ISoundLoader>()};
    CBgmManager bgm{smart_ptr<ISoundLoader>()};
    CMovieDouble movies;
    CInputAreaManager* inputAreas = nullptr; // none unless a test gives one
    std::u16string mouseSettingFile;
    std::map<std::int32_t, bool> passedThreads;
    int globalStores = 0;

private:
    void Send(std::uint32_t message, platform::window::WPARAM wParam) {
        // The message goes straight to the listeners, without a queue, so the mouse has it when
        // this call returns. The x position is in the low half of the last parameter and y in the
        // high half.
        m_list.Dispatch(m_window, message, wParam, platform::window::MAKELPARAM(m_x, m_y));
    }

    TimeFunction m_previousTime = nullptr;
    platform::window::HWND m_window = nullptr;
    CWindowMessageListenerList m_list;
    std::unique_ptr<CDirectInput> m_input;
    std::int32_t m_x = 100;
    std::int32_t m_y = 100;
    bool m_left = false;
    bool m_right = false;
};

class CEventTestSite : public IEventMonitorSite {
public:
    explicit CEventTestSite(CEventTestWorld& world) : m_world(world) {}
    CScriptProcess& GetScriptProcess() override { return m_world.process; }
    // A thread that is not in the map counts as not passed, so a test names only those whose code
    // has been read before.
    bool IsThreadCodePassed(std::int32_t thread) override { return m_world.passedThreads[thread]; }
    CTextWindow& GetTextWindow() override { return m_world.textWindow; }
    CCharacterTable& GetCharacterTable() override { return m_world.characters; }
    ICursor& GetCursor() override { return m_world.cursor; }
    CMouseGesture& GetGesture() override { return m_world.gesture; }
    IFocusManager& GetFocusManager() override { return m_world.focus; }
    CKeyDevice& GetVirtualKeyboard() override { return m_world.keys; }
    CMouse& GetMouse() override { return m_world.mouse; }
    CKeyDevice& GetPureKeyboard() override { return *m_world.keyboard; }
    CKeyDevice& GetMouseKeys() override { return m_world.mouseKeys; }
    CInjectedKeyDevice& GetInjectedKeys() override { return m_world.injected; }
    CUserSettings& GetUserSettings() override { return m_world.settings; }
    CStatusStore& GetLocalStatus() override { return m_world.localStatus; }
    // The comma counts the call and then returns 1, the result for success, whatever the count is.
    int StoreGlobalStatus() override { return ++m_world.globalStores, 1; }
    CVoiceManager& GetVoiceManager() override { return m_world.voices; }
    CBgmManager& GetBgmManager() override { return m_world.bgm; }
    IMovieWaitTable& GetMovieTable() override { return m_world.movies; }
    // Null unless a test sets it, and then the monitor joins no list. It must be set before the
    // site is moved into a monitor.
    CDeviceListenerList* GetDeviceListeners() override { return listeners; }
    CInputAreaManager* GetInputAreaManager() override { return m_world.inputAreas; }
    bool OpenMouseSettingFile(IFile& file) override {
        // An empty path stands for a game without such a file, so the load fails before any file
        // is touched.
        if (m_world.mouseSettingFile.empty())
            return false;
        return file.Open(m_world.mouseSettingFile.c_str(), platform::os::kGenericRead, platform::os::kFileShareRead,
                         platform::os::kOpenExisting);
    }
    CDeviceListenerList* listeners = nullptr;

private:
    CEventTestWorld& m_world;
};

inline interface_ptr<CImage> MakeEventTestImage(std::uint32_t width, std::uint32_t height) {
    auto* image = new CMemoryImage();
    image->Create(width, height, 1);
    image->FillRect(0xFFFFFFFFu, nullptr);
    interface_ptr<CImage> out;
    // Attach takes over the reference that the new image starts with; adding another one here
    // would leak the image.
    out.Attach(image);
    return out;
}

inline CScriptEventQueue& QueueOf(CScriptProcess& process) {
    // A cast to a reference throws std::bad_cast if the process has another kind of queue, so a
    // mismatch stops the test at once.
    return dynamic_cast<CScriptEventQueue&>(process.GetEventQueue());
}

// A queue takes events only while it has a handler.
inline void ResetEvents(CScriptProcess& process) {
    // The handler is registered after the clearing, so the queue is ready for new events whatever
    // Clear has removed.
    QueueOf(process).Clear();
    process.GetEventQueue().RegisterHandler(u"main.spt", u"*EventProc", 1, smart_ptr<variable>());
}

// The parameter is compared as 64 unsigned bits, so a negative one must be written as its bit
// pattern, such as 0xFFFFFFFF00000001.
inline bool HasEvent(CScriptProcess& process, std::uint64_t code, std::uint64_t parameter) {
    return QueueOf(process).FindPendingEvent(code, nullptr, &parameter);
}

inline std::size_t EventCount(CScriptProcess& process) {
    // The count covers events of every code. No script runs in this world to take them, so they
    // add up over the frames of a test.
    return QueueOf(process).GetPendingCount();
}

} // namespace eventtest
