/*
 * Turns window messages into actions on the application, which is reached only through the host
 * interface. HandleMessage answers the system's messages first and the engine's private ones
 * second; longer work such as exit or a mode change is often posted back to the window, so it runs
 * as a message of its own. Work that touches the device or the key map holds the matching lock,
 * because the game thread runs beside the window thread. A lost device is tried once at once and
 * then on a timer, with the game thread suspended in between.
 */
#include "app/window/main_window_handler.h"

#include <optional>
#include <thread>

#include "app/errors/system_error.h"
#include "app/settings/settings_text_check.h"
#include "app/window/window_application.h"
#include "core/debug/debug_output.h"
#include "core/errors/exception.h"
#include "core/threads/lock.h"
#include "files/file/disk_file.h"
#include "files/file/path_helpers.h"
#include "platform/os/close_signal.h"
#include "platform/os/file.h"
#include "platform/os/last_error.h"

using namespace platform::window;

namespace {

constexpr std::uint32_t Msg(EngineWindowMessage m) {
    return static_cast<std::uint32_t>(m);
}

// Counts room for a terminator, so ConfirmExit keeps at most 255 characters.
constexpr std::size_t kExitTextLimit = 256;

// Leaves the lock however the scope ends.
class LockGuard {
public:
    explicit LockGuard(ILockable& lock) : m_lock(lock) { m_lock.Lock(); }
    // A copy would unlock the same lock a second time, so the guard can be neither copied nor
    // moved.
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
    ~LockGuard() { m_lock.Unlock(); }

private:
    ILockable& m_lock;
};

} // namespace

// Returns false if Windows could not create the table. The holder gets DestroyAcceleratorTable as
// its closer, so the caller frees nothing by hand.
bool BuildAcceleratorTable(handle_ptr<HACCEL>& table) {
    const std::uint8_t alt = FVIRTKEY | FNOINVERT | FALT;
    // The four command ids must stay consecutive, because WM_COMMAND accepts them by testing a
    // range from AltPrintScreen to AltF4.
    const ACCEL entries[4] = {
        {alt, VK_SNAPSHOT, static_cast<std::uint16_t>(AcceleratorCommand::AltPrintScreen)},
        {FVIRTKEY | FNOINVERT, VK_SNAPSHOT, static_cast<std::uint16_t>(AcceleratorCommand::PrintScreen)},
        {alt, VK_RETURN, static_cast<std::uint16_t>(AcceleratorCommand::AltEnter)},
        {alt, VK_F4, static_cast<std::uint16_t>(AcceleratorCommand::AltF4)},
    };
    table.Reset(CreateAcceleratorTableW(entries, 4), DestroyAcceleratorTable);
    return !table.IsEmpty();
}

// The window must exist already, as its handle is read once here and kept for the handler's
// lifetime.
CMainWindowHandler::CMainWindowHandler(IMainWindowHost& application)
    : m_application(application), m_window(application.GetWindowApplication().GetWindow()) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    m_application.GetDeviceWindowSize(&width, &height);
    const DisplaySettings& desktop = m_application.GetDesktopDisplaySettings();
    // Centres the window: on a desktop 1920 wide, a window of 1280 starts at (1920 - 1280) / 2 =
    // 320. The casts come before the subtraction so that a window wider than the desktop gives a
    // negative start, not a huge unsigned one.
    m_windowX = (static_cast<std::int32_t>(desktop.m_fullWidth) - static_cast<std::int32_t>(width)) / 2;
    m_windowY = (static_cast<std::int32_t>(desktop.m_fullHeight) - static_cast<std::int32_t>(height)) / 2;
}

LRESULT CMainWindowHandler::HandleMessage(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    // A still scene is not presented again on its own: a window that lost
    // its picture asks for one.
    if (message == WM_PAINT || message == WM_SIZE)
        m_application.RequestGameFrame();
    switch (message) {
    case WM_MOVE:
        // Full-screen moves are ignored, so the last windowed position survives for
        // ApplyWindowStyle to go back to.
        if (!m_application.IsDeviceFullScreen()) {
            // The coordinates are signed 16-bit halves: 0xFFF6 means -10, as on a monitor left of
            // the primary one. Without the narrow cast it would read as 65526.
            m_windowX = static_cast<std::int16_t>(lParam & 0xFFFF);
            m_windowY = static_cast<std::int16_t>((lParam >> 16) & 0xFFFF);
        }
        return 1;
    case WM_PAINT:
        // Windows keeps sending WM_PAINT while part of the window is invalid; the picture itself
        // comes from the frame requested above.
        ValidateRect(window, nullptr);
        return 0;
    case WM_CLOSE:
        // A signal is the system asking the process to end: neither the
        // question nor a script's exit event may keep it.
        if (wParam == kCloseBySignal) {
            m_application.GetSystemLog().Printf(u"Close signal: the game ends.");
            PostToWindow(EngineWindowMessage::Terminate);
        } else {
            PostToWindow(EngineWindowMessage::ConfirmExit);
        }
        return 0;
    case WM_COMMAND: {
        const std::uint16_t command = LOWORD(wParam);
        // A high word of 1 marks a command that came from an accelerator, not from a menu or a
        // control.
        if (HIWORD(wParam) == 1 && command >= static_cast<std::uint16_t>(AcceleratorCommand::AltPrintScreen) &&
            command <= static_cast<std::uint16_t>(AcceleratorCommand::AltF4)) {
            if (command == static_cast<std::uint16_t>(AcceleratorCommand::AltEnter))
                ToggleFullScreen();
            else if (command == static_cast<std::uint16_t>(AcceleratorCommand::AltF4))
                PostToWindow(EngineWindowMessage::ConfirmExit);
            // Applies to all four commands, including the two print-screen ones, which do nothing
            // else here.
            m_application.SetKeyboardPauseCountdown(2);
        }
        return 0;
    }
    case WM_SYSCOMMAND:
        // Swallowed so that Alt or F10 does not put the window into menu mode.
        if (wParam == SC_KEYMENU)
            return 0;
        if (wParam == SC_SCREENSAVE && m_application.GetStopScreenSaver())
            return 0;
        return 1;
    case WM_TIMER:
        // The timer is killed only after a successful reset; until then it fires again and each
        // tick is another try.
        if (wParam == GetRetryTimerId() && RetryDeviceReset())
            KillTimer(window, wParam);
        return 1;
    case kMovieGraphMessage:
        m_application.OnMovieGraphEvent(window, message, wParam, lParam);
        return 0;
    default:
        break;
    }
    switch (static_cast<EngineWindowMessage>(message)) {
    case EngineWindowMessage::DeviceLost:
        // Setting a timer with the same id replaces the old one, so repeated DeviceLost messages
        // do not pile up timers.
        if (!OnDeviceLost())
            SetTimer(window, GetRetryTimerId(), 200);
        return 0;
    case EngineWindowMessage::ApplyDisplayMode:
        ApplyDisplayMode();
        return 0;
    case EngineWindowMessage::ReloadKeySettings:
        ReloadKeySettings();
        return 0;
    case EngineWindowMessage::ShowCursor:
        platform::window::ShowCursor(lParam != 0);
        return 0;
    case EngineWindowMessage::ShowScriptMessageBox:
        ShowScriptMessageBox(wParam, static_cast<std::uint32_t>(lParam));
        return 0;
    case EngineWindowMessage::Terminate:
        Terminate(window);
        return 0;
    case EngineWindowMessage::ConfirmExit:
        ConfirmExit();
        return 0;
    }
    // Reached by messages neither switch answers, WM_SIZE among them: it asked for a frame above
    // but still counts as not handled.
    return 1;
}

void CMainWindowHandler::Terminate(HWND window) {
    if (m_terminated)
        return;
    // Set before any of the work, so a second Terminate message returns at once, even one that
    // arrives while this call is still running.
    m_terminated = true;
    if (m_application.HasGameThread()) {
        // The run flag is cleared before the stop, so the thread has been told to finish by the
        // time Stop is called.
        m_application.ClearGameThreadRunFlag();
        m_application.StopGameThread();
    }
    // Runs after the game thread has ended, so what it stores is final.
    if (m_terminateCallback)
        m_terminateCallback->Invoke(window);
    // What a close signal's watch guards is stored: the rest may take its time.
    platform::os::EndCloseSignalWatch();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    m_application.GetSystemLog().Printf(u"Application terminate.");
    DestroyWindow(window);
}

std::int32_t CMainWindowHandler::SetExitCallback(const smart_ptr<IWindowCallback>& callback) {
    // Waits while ConfirmExit is running the old callback, so that one is not released in
    // mid-call. An empty pointer brings the built-in question back.
    LockGuard lock(m_exitCallbackLock);
    m_exitCallback = callback;
    return 1;
}

std::int32_t CMainWindowHandler::SetTerminateCallback(const smart_ptr<IWindowCallback>& callback) {
    m_terminateCallback = callback;
    return 1;
}

// A resolution counts only if both sides are non-zero, since GetResolution also succeeds for an
// entry that reads as zero.
bool CMainWindowHandler::HasResolution(std::int32_t n) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (n < 0 || n > 4 || !m_application.GetResolution(n, &width, &height))
        return false;
    return width != 0 && height != 0;
}

// Tries the bare file name in the data folder first, then the value as written. With the folder
// D:\data, the value conf\keys.ini is looked for as D:\data\keys.ini and then as conf\keys.ini.
bool CMainWindowHandler::OpenSettingFile(const std::u16string& value, IFile& file) {
    if (value.empty())
        return false;
    const std::u16string& folder = m_application.GetDataFolder();
    const std::u16string name = GetFileNamePart(value.c_str());
    const std::u16string inFolder = folder.empty() ? name : folder + u"\\" + name;
    using namespace platform::os;
    // Remembers which path worked, so the check below names the file that was really opened.
    const std::u16string* opened = nullptr;
    if (file.Open(inFolder.c_str(), kGenericRead, kFileShareRead, kOpenExisting))
        opened = &inFolder;
    else if (file.Open(value.c_str(), kGenericRead, kFileShareRead, kOpenExisting))
        opened = &value;
    if (opened == nullptr)
        return false;
    // Key and mouse settings of random bytes read as no settings: the
    // defaults stay, and the file and why are told.
    CheckSettingsTextFile(file, *opened);
    return true;
}

bool CMainWindowHandler::ReloadUserSettings() {
    if (!m_application.ReloadUserSettings())
        return false;
    // The display change is posted, not made here, so true means only that the settings were read
    // and the message was queued.
    return PostToWindow(EngineWindowMessage::ApplyDisplayMode);
}

bool CMainWindowHandler::CheckBoxResult(std::int32_t result, std::uint32_t lastError) {
    if (result != 0 || lastError != 0)
        return true;
    m_application.GetSystemLog().Printf(u"Message Box Error. Application terminate.");
    DestroyWindow(m_window);
    return false;
}

std::int32_t CMainWindowHandler::ShowMessageBox(const char16_t* text, const char16_t* caption, std::uint32_t type) {
    platform::window::ShowCursor(true);
    // A successful call need not clear the last error, so an old code could otherwise be taken for
    // this box's failure.
    platform::os::SetLastError(0);
    const std::int32_t result = MessageBoxW(m_window, text, caption, type);
    // Read before the cursor call below, which could overwrite it.
    const std::uint32_t error = platform::os::GetLastError();
    platform::window::ShowCursor(false);
    // No box could be shown at all: the player never saw the text, so the
    // log keeps it; the window stays and the run goes on.
    if (result == 0 && error != 0)
        m_application.GetSystemLog().Printf(u"Message box not shown (error %u): %s: %s", error, caption, text);
    CheckBoxResult(result, error);
    return result;
}

bool CMainWindowHandler::PostToWindow(EngineWindowMessage message) {
    return PostMessageW(m_window, Msg(message), 0, 0);
}

bool CMainWindowHandler::ConfirmExit() {
    // Scripts set and drop the callback on the game thread. It is called
    // under its own lock, never copied here: its count is the game thread's
    // alone, and a drop cannot free it while it runs. Not the frame lock: a
    // close request must not wait for a frame. The call only posts.
    {
        // The inner block ends the lock before the question is shown. Held across the box, it
        // would block SetExitCallback for as long as the player takes to answer.
        LockGuard lock(m_exitCallbackLock);
        if (m_exitCallback) {
            m_exitCallback->Invoke(m_window);
            return true;
        }
    }
    std::u16string text = Format(u"%sを終了します。よろしいですか？", m_application.GetTitle());
    if (text.size() > kExitTextLimit - 1)
        text.resize(kExitTextLimit - 1);
    const std::int32_t result = ShowMessageBox(text.c_str(), u"終了確認", MB_YESNO | MB_ICONQUESTION);
    // Yes only queues the end, and any other answer leaves the game running. The function returns
    // true in each case.
    if (result == IDYES)
        PostToWindow(EngineWindowMessage::Terminate);
    return true;
}

bool CMainWindowHandler::ShowScriptMessageBox(WPARAM expectedButton, std::uint32_t type) {
    std::u16string text;
    std::u16string caption;
    std::int64_t callback = 0;
    // The callback is taken out first and the texts copied before the box
    // shows, so a request made meanwhile can neither change this box nor have
    // its callback run by it.
    if (!m_application.TakeMapInt64(3, &callback))
        return false;
    if (!m_application.GetMapString(1, &text) || !m_application.GetMapString(2, &caption)) {
        // Wake the waiting script rather than leave it waiting for ever.
        if (callback != 0)
            m_application.RunMessageBoxCallback(callback);
        return false;
    }
    const std::int32_t result = ShowMessageBox(text.c_str(), caption.c_str(), type);
    m_application.SetMapInt32(4, result);
    // Key 4 holds the button pressed and key 5 whether it was the expected one: if 6 (IDYES) is
    // expected and pressed, key 5 becomes 1, and for No it becomes 0. Both are written before the
    // callback wakes the script that may read them.
    m_application.SetMapInt32(5, static_cast<WPARAM>(static_cast<std::int64_t>(result)) == expectedButton ? 1 : 0);
    if (callback != 0)
        m_application.RunMessageBoxCallback(callback);
    return true;
}

bool CMainWindowHandler::OnDeviceLost() {
    LockGuard lock(m_application.GetGameThreadLock());
    m_application.PauseMovies();
    if (!m_application.IsDeviceReady()) {
        // Waits up to 50 ms and then tries one reset; the wait is short because the window handles
        // no messages meanwhile.
        if (!m_application.WaitForDevice(50) || !m_application.ResetDeviceIfLost()) {
            // Suspended while this call holds the frame lock. The movies stay paused too, until
            // RetryDeviceReset succeeds.
            m_application.SuspendGameThread();
            return false;
        }
    }
    m_application.ResetFramePacer();
    m_application.ResumeMovies();
    m_application.SetDeviceUsable(true);
    return true;
}

// The timer's half of OnDeviceLost: same wait and reset, with nothing changed on failure so that
// the next tick can repeat it.
bool CMainWindowHandler::RetryDeviceReset() {
    if (!m_application.WaitForDevice(50) || !m_application.ResetDeviceIfLost())
        return false;
    m_application.ResetFramePacer();
    m_application.ResumeMovies();
    m_application.SetDeviceUsable(true);
    // Comes last, so the thread wakes to a restored device, a reset pacer and running movies.
    m_application.ResumeGameThread();
    return true;
}

bool CMainWindowHandler::ApplyDisplayMode() {
    if (!m_application.HasGraphicsDevice() || !m_application.HasGameThread())
        return false;
    DisplaySettings current{};
    DisplaySettings wanted{};
    if (!m_application.GetDeviceDisplaySettings(&current) || !m_application.BuildDisplaySettings(&wanted))
        return false;
    // Compared as yes or no, because any non-zero value means full screen; 1 and 2 are the same
    // mode.
    const bool sameMode = (current.m_fullScreen != 0) == (wanted.m_fullScreen != 0);
    // When nothing differs the device is left alone, which saves a reset after a settings reload
    // that did not touch the display.
    if (sameMode && current.m_screenWidth == wanted.m_screenWidth && current.m_screenHeight == wanted.m_screenHeight &&
        current.m_windowWidth == wanted.m_windowWidth && current.m_windowHeight == wanted.m_windowHeight &&
        current.m_fullWidth == wanted.m_fullWidth && current.m_fullHeight == wanted.m_fullHeight)
        return true;

    LockGuard lock(m_application.GetGameThreadLock());
    m_application.PauseMovies();
    m_application.ApplyDisplaySettingsToDevice(wanted);
    // On failure the window is shown normally and the device gets up to a second before the only
    // second try.
    if (!m_application.ApplyDeviceDisplaySettings()) {
        ShowWindow(m_window, SW_SHOWNORMAL);
        UpdateWindow(m_window);
        if (!m_application.WaitForDevice(1000) || !m_application.ApplyDeviceDisplaySettings()) {
            m_application.SetDeviceUsable(false);
            m_application.SuspendGameThread();
            // The guard releases the frame lock as the exception leaves, but the game thread stays
            // suspended and the movies paused.
            throw CException(GetSystemErrorMessage(SYSERR_DEVICE_RESET_FAILED),
                             static_cast<std::uint32_t>(SYSERR_DEVICE_RESET_FAILED));
        }
    }
    // The null argument makes both calls read the settings back from the device, so window and
    // mouse follow the mode it really took. Listeners are told after that, and movies resume last.
    ApplyWindowStyle(nullptr);
    ApplyMouseArea(nullptr);
    m_application.NotifyDeviceListeners();
    m_application.ResetFramePacer();
    m_application.ResumeMovies();
    return true;
}

bool CMainWindowHandler::ToggleFullScreen() {
    // The new wish is the opposite of what the device shows now, not of the stored setting, so the
    // key still toggles if the two differ.
    m_application.SetUserFullScreen(!m_application.IsDeviceFullScreen());
    return PostToWindow(EngineWindowMessage::ApplyDisplayMode);
}

// Explicit settings win; null means the device's own, and the output is cleared first in case the
// device cannot supply them.
bool CMainWindowHandler::CurrentSettings(const DisplaySettings* given, DisplaySettings* out) {
    if (given != nullptr) {
        *out = *given;
        return true;
    }
    *out = DisplaySettings{};
    return m_application.GetDeviceDisplaySettings(out);
}

bool CMainWindowHandler::ApplyWindowStyle(const DisplaySettings* settings) {
    DisplaySettings s;
    CurrentSettings(settings, &s);
    std::int32_t width;
    std::int32_t height;
    std::uint32_t style;
    std::int32_t x;
    std::int32_t y;
    if (s.m_fullScreen != 0) {
        width = static_cast<std::int32_t>(s.m_fullWidth);
        height = static_cast<std::int32_t>(s.m_fullHeight);
        style = kFullScreenStyle;
        x = 0;
        y = 0;
    } else {
        width = static_cast<std::int32_t>(s.m_windowWidth);
        height = static_cast<std::int32_t>(s.m_windowHeight);
        style = kWindowModeStyle;
        // The position last recorded by WM_MOVE, or the centred one from the constructor if the
        // window has not moved.
        x = m_windowX;
        y = m_windowY;
    }
    const std::uint32_t exStyle = 0;
    m_application.GetWindowApplication().SetWindowPlacement(&exStyle, &style, &x, &y, &width, &height);
    // The zero position and size are ignored because of the two NO flags. The call takes the
    // window out of the topmost group and makes Windows recompute the frame for the new style.
    SetWindowPos(m_window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_FRAMECHANGED);
    SetForegroundWindow(m_window);
    UpdateWindow(m_window);
    if (m_application.HasMovieManager())
        m_application.SetMovieScreenSize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    m_application.GetSystemLog().Printf(u"ウィンドウスタイルの変更完了。Window(%dx%d) Style[0x%08x]", width, height,
                                        style);
    return true;
}

bool CMainWindowHandler::ApplyMouseArea(const DisplaySettings* settings) {
    DisplaySettings s;
    CurrentSettings(settings, &s);
    RECT draw{};
    RECT window{};
    // Fills the window rectangle first and the draw rectangle second; swapping them would turn the
    // mouse mapping round.
    GetDisplayRects(&s, &window, &draw, s.m_fullScreen != 0);
    m_application.SetMouseMappingRects(draw, window);
    m_application.GetSystemLog().Printf(u"マウス領域の設定完了。 Draw(%d,%d)-(%d,%d) => Window(%d,%d)-(%d,%d)",
                                        draw.left, draw.top, draw.right, draw.bottom, window.left, window.top,
                                        window.right, window.bottom);
    return true;
}

bool CMainWindowHandler::ReloadKeySettings() {
    if (!m_application.HasVirtualKeyboard())
        return false;
    // The game thread merges through the map meanwhile: held from the clear
    // to the load, it sees the old map or the new one, never an empty one
    // (which would release and push again every held action).
    std::optional<LockGuard> guard;
    if (ILockable* lock = m_application.GetKeyMapLock(); lock != nullptr)
        guard.emplace(*lock);
    m_application.ClearKeyMap();
    // The defaults go in before the file is looked for, so a missing or unnamed settings file
    // still leaves a usable map.
    if (!m_application.SetDefaultKeyMap())
        return false;
    CDiskFile file;
    // No file is not an error: the defaults stand and the reload counts as done.
    if (!OpenSettingFile(m_application.GetKeySettingFile(), file))
        return true;
    return m_application.LoadKeyMap(file);
}
