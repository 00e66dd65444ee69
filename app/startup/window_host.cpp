// The main window handler's view of the application, over the real objects
// of the system context and the hub.
#include "app/display/setting_read.h"
#include "app/hub/interface_hub.h"
#include "app/hub/message_box_exchange.h"
#include "app/hub/system_context.h"
#include "app/hub/typed_value_map.h"
#include "app/settings/setting_ini.h"
#include "app/settings/setting_set.h"
#include "app/settings/setting_tables.h"
#include "app/settings/user_settings.h"
#include "app/startup/application.h"
#include "app/startup/game_thread.h"
#include "app/window/main_window_handler.h"
#include "core/debug/debug_output.h"
#include "core/errors/exception.h"
#include "core/time/frame_rate.h"
#include "files/file/disk_file.h"
#include "files/ini/ini_document.h"
#include "files/pack/pack_archive.h"
#include "graphics/device/device_listener_list.h"
#include "graphics/device/direct3d_device.h"
#include "input/keys/virtual_keyboard.h"
#include "input/mouse/mouse.h"
#include "movie/player/movie_player.h"

namespace {

// Stands for the game-thread lock while there is no game thread: the handler
// locks nothing then.
class CNoLock : public ILockable {
public:
    // Success is reported without touching any state, so a lock and unlock pair costs nothing and
    // cannot block.
    int Lock() override { return 1; }
    int Unlock() override { return 1; }
    int TryLock() override { return 1; }
    // Code that checks for ownership before it goes on is told that it holds the lock.
    bool IsOwnedByCurrentThread() override { return true; }
};

// GetGameThreadLock hands this out by reference, so it must outlive each guard built on it. It has
// no fields, so callers can share it.
CNoLock g_noLock;
// Swallows log lines until the run log exists; GetSystemLog returns it by reference, so it has
// static storage.
CDebugNullOutput g_nullLog;

} // namespace

bool CApplication::BuildDisplaySettings(DisplaySettings* settings) {
    return settings != nullptr && GetInitialDisplaySettings(settings);
}

// ApplyDisplayMode calls this before ApplyDeviceDisplaySettings, which passes Direct3DInfo() to
// the device. The result is 0 for success and -1 for failure, not a bool.
std::int32_t CApplication::ApplyDisplaySettingsToDevice(const DisplaySettings& settings) {
    return PrepareDirect3DInfo(settings) ? 0 : -1;
}

// Builds a complete second settings object from the file and copies it over only after the checks
// have passed. A missing file, a bad parse or a non-zero code returns false before the live
// settings are touched.
bool CApplication::ReloadUserSettings() {
    try {
        CSystemContext& context = GetSystemContext();
        CDiskFile file;
        smart_ptr<CPackArchive> pack;
        if (!LocateSystemFile(file, pack))
            return false;
        CIniDocument document;
        if (document.LoadFromFile(&file) < 0)
            return false;
        std::uint32_t code = 0;
        smart_ptr<CUserSettings> user =
            CreateUserSettings(*context.GetSystemSettings(), document, context.GetStatusFileManager(), code);
        // An object alone is not enough: one that comes with a non-zero code is dropped as well.
        if (user.IsEmpty() || code != 0)
            return false;
        // The global status, the scene and the scripts' readers keep the
        // object they were given, and the window thread reads it meanwhile:
        // the new values go into it rather than a new object beside it.
        if (context.m_userSettings.IsEmpty())
            context.m_userSettings = user;
        else
            context.m_userSettings->TakeValues(*user);
        // The hub is pointed at the context's object only when it holds another one or none. After
        // TakeValues the pointer is normally the same and nothing is assigned.
        if (!m_hub.IsEmpty() && m_hub->m_userSettings.GetPointer() != context.m_userSettings.GetPointer())
            m_hub->m_userSettings = context.m_userSettings;
        return true;
    } catch (const IException&) {
        // An engine exception becomes an ordinary false, so the handler's ReloadUserSettings posts
        // no display change. Exceptions of other types still pass through.
        return false;
    }
}

std::u16string CApplication::GetTitle() {
    return setting_read::Text(*GetSystemContext().GetSystemSettings(), system_setting::Title);
}

std::u16string CApplication::GetKeySettingFile() {
    return setting_read::Text(*GetSystemContext().GetSystemSettings(), system_setting::KeySettingFile);
}

// Returns true for any index from 0 to 4, even if the size read is zero; HasResolution in the
// handler makes that further test. Either output may be null, and neither is written when the
// index is out of range.
bool CApplication::GetResolution(std::int32_t n, std::uint32_t* width, std::uint32_t* height) {
    // Indexes 0 and 1 both read the primary resolution, so 2 is the secondary one and 4 the last.
    static constexpr std::uint32_t kItems[] = {system_setting::PrimaryResolution, system_setting::PrimaryResolution,
                                               system_setting::SecondaryResolution, system_setting::TeriaryResolution,
                                               system_setting::QuaternaryResolution};
    // Must come before the lookup, since n indexes the five-entry table directly.
    if (n < 0 || n > 4)
        return false;
    const setting_read::Size size =
        setting_read::Resolution(*GetSystemContext().GetSystemSettings(), kItems[static_cast<std::size_t>(n)]);
    if (width != nullptr)
        *width = size.width;
    if (height != nullptr)
        *height = size.height;
    return true;
}

bool CApplication::GetStopScreenSaver() {
    return setting_read::Bool(*GetSystemContext().GetInitSettings(), init_setting::StopScreenSaver);
}

// Stores the wish as 1 or 0 and leaves the device alone. The mode changes when the window handles
// ApplyDisplayMode, which ToggleFullScreen posts right after this call.
bool CApplication::SetUserFullScreen(bool fullScreen) {
    CSystemContext& context = GetSystemContext();
    return !context.m_userSettings.IsEmpty() &&
           context.m_userSettings->SetInteger(user_setting::IsFullScreen, fullScreen ? 1 : 0);
}

// Returns something printable at any time, so callers log without a check even before the context
// or its run log exists.
IDebugOutput& CApplication::GetSystemLog() {
    if (!m_systemContext.IsEmpty() && !m_systemContext->m_runLog.IsEmpty())
        return *m_systemContext->m_runLog;
    return g_nullLog;
}

// The test the device calls below go through. The context is checked first because the device
// pointer is read out of it.
bool CApplication::HasGraphicsDevice() {
    return !m_systemContext.IsEmpty() && !m_systemContext->m_graphicsDevice.IsEmpty();
}

bool CApplication::GetDeviceDisplaySettings(DisplaySettings* settings) {
    return HasGraphicsDevice() && m_systemContext->m_graphicsDevice->GetDisplaySettings(settings);
}

void CApplication::GetDeviceWindowSize(std::uint32_t* width, std::uint32_t* height) {
    DisplaySettings settings{};
    // Clears whatever a failed read may have left in the settings, so the sizes below don't come
    // from half-filled values.
    if (!GetDeviceDisplaySettings(&settings))
        settings = DisplaySettings{};
    // 0 stands for the screen's size.
    const std::uint32_t w = settings.m_windowWidth != 0 ? settings.m_windowWidth : settings.m_screenWidth;
    // Width and height fall back separately: a window of 0 by 600 on a 1280 by 720 screen gives
    // 1280 by 600.
    const std::uint32_t h = settings.m_windowHeight != 0 ? settings.m_windowHeight : settings.m_screenHeight;
    if (width != nullptr)
        *width = w;
    if (height != nullptr)
        *height = h;
}

// Without a device the answer is false, so the handler's WM_MOVE branch treats the window as
// windowed and records its position.
bool CApplication::IsDeviceFullScreen() {
    return HasGraphicsDevice() && m_systemContext->m_graphicsDevice->IsFullScreen();
}

bool CApplication::IsDeviceReady() {
    return HasGraphicsDevice() && m_systemContext->m_graphicsDevice->IsDeviceReady();
}

// A missing device counts as a wait that failed, which sends OnDeviceLost down its
// suspend-and-retry path.
bool CApplication::WaitForDevice(std::uint32_t milliseconds) {
    return HasGraphicsDevice() &&
           m_systemContext->m_graphicsDevice->WaitForDevice(static_cast<std::int32_t>(milliseconds));
}

bool CApplication::ResetDeviceIfLost() {
    return HasGraphicsDevice() && m_systemContext->m_graphicsDevice->RestoreDevice();
}

// Uses the info as it stands at the call, so a second try after a failure needs no new
// ApplyDisplaySettingsToDevice.
bool CApplication::ApplyDeviceDisplaySettings() {
    return HasGraphicsDevice() && m_systemContext->m_graphicsDevice->ApplyDisplaySettings(Direct3DInfo());
}

// The list belongs to the window handler, not to the context, and either may still be absent
// during start-up; then nobody is told.
void CApplication::NotifyDeviceListeners() {
    if (m_windowHandler.IsEmpty())
        return;
    if (CDeviceListenerList* list = m_windowHandler->GetDeviceListeners())
        list->NotifyAll();
}

bool CApplication::HasMovieManager() {
    return !m_systemContext.IsEmpty() && !m_systemContext->m_movieManager.IsEmpty();
}

void CApplication::PauseMovies() {
    if (HasMovieManager())
        m_systemContext->m_movieManager->PauseAll();
}

void CApplication::ResumeMovies() {
    if (HasMovieManager())
        m_systemContext->m_movieManager->ResumeAll();
}

void CApplication::SetMovieScreenSize(std::uint32_t width, std::uint32_t height) {
    if (HasMovieManager())
        m_systemContext->m_movieManager->SetScreenSize(width, height);
}

platform::window::LRESULT CApplication::OnMovieGraphEvent(platform::window::HWND window, std::uint32_t message,
                                                          platform::window::WPARAM wParam,
                                                          platform::window::LPARAM lParam) {
    return CMoviePlayer::OnGraphEvent(window, message, wParam, lParam);
}

// The draw area comes first and the window area second, the reverse of the order in which
// ApplyMouseArea gets them from GetDisplayRects.
void CApplication::SetMouseMappingRects(const RECT& draw, const RECT& window) {
    if (!m_systemContext.IsEmpty() && !m_systemContext->m_mouse.IsEmpty())
        m_systemContext->m_mouse->SetMapping(&draw, &window);
}

bool CApplication::HasVirtualKeyboard() {
    return !m_hub.IsEmpty() && !m_hub->m_virtualKeyboard.IsEmpty();
}

void CApplication::ClearKeyMap() {
    if (HasVirtualKeyboard())
        m_hub->m_virtualKeyboard->ClearKeyMap();
}

bool CApplication::SetDefaultKeyMap() {
    return HasVirtualKeyboard() && m_hub->m_virtualKeyboard->SetDefaultKeyMap();
}

bool CApplication::LoadKeyMap(IFile& file) {
    return HasVirtualKeyboard() && m_hub->m_virtualKeyboard->LoadKeyMap(&file);
}

ILockable* CApplication::GetKeyMapLock() {
    return HasVirtualKeyboard() ? &m_hub->m_virtualKeyboard->GetKeyMapLock() : nullptr;
}

// The count is stored unsigned, so a negative one would turn into a huge value; the handler passes
// 2.
void CApplication::SetKeyboardPauseCountdown(std::int32_t frames) {
    if (!m_hub.IsEmpty())
        m_hub->m_keyboardPauseCountdown.store(static_cast<std::uint32_t>(frames));
}

bool CApplication::HasGameThread() {
    return !m_hub.IsEmpty() && !m_hub->m_gameThread.IsEmpty();
}

// The result can differ between two calls if the game thread appears or goes in between. Keep the
// reference and unlock that same object, as the guards here do, rather than asking again.
ILockable& CApplication::GetGameThreadLock() {
    if (!HasGameThread())
        return g_noLock;
    return m_hub->m_gameThread->GetLock();
}

void CApplication::ClearGameThreadRunFlag() {
    if (HasGameThread())
        m_hub->m_gameThread->SetRunFlag(0);
}

void CApplication::StopGameThread() {
    if (HasGameThread())
        m_hub->m_gameThread->Stop();
}

void CApplication::SuspendGameThread() {
    if (HasGameThread())
        m_hub->m_gameThread->Suspend();
}

void CApplication::ResumeGameThread() {
    if (HasGameThread())
        m_hub->m_gameThread->Resume();
}

// A redraw is requested only when the device comes back, and after the flag is set, so that the
// request finds a usable device.
void CApplication::SetDeviceUsable(bool usable) {
    if (!HasGameThread())
        return;
    m_hub->m_gameThread->SetDeviceUsable(usable ? 1 : 0);
    if (usable)
        m_hub->m_gameThread->RequestRedraw();
}

void CApplication::ResetFramePacer() {
    if (!HasGameThread())
        return;
    // Called after a device reset or a new display mode: the screen holds
    // nothing worth keeping.
    m_hub->m_gameThread->RequestRedraw();
    // The pacer is optional, while the redraw above is requested either way.
    if (CFrameRateController* pacer = m_hub->m_gameThread->GetFramePacer())
        pacer->Reset();
}

void CApplication::RequestGameFrame() {
    if (HasGameThread())
        m_hub->m_gameThread->RequestRedraw();
}

// False covers a missing hub, a missing map and a failed lookup alike; ShowScriptMessageBox treats
// them all as no text.
bool CApplication::GetMapString(std::int32_t key, std::u16string* value) {
    return !m_hub.IsEmpty() && !m_hub->m_typedValueMap.IsEmpty() &&
           m_hub->m_typedValueMap->GetString(static_cast<std::uint32_t>(key), value);
}

bool CApplication::GetMapInt64(std::int32_t key, std::int64_t* value) {
    return !m_hub.IsEmpty() && !m_hub->m_typedValueMap.IsEmpty() &&
           m_hub->m_typedValueMap->GetInt64(static_cast<std::uint32_t>(key), value);
}

// Without a map the value is dropped and the caller is not told.
void CApplication::SetMapInt32(std::int32_t key, std::int32_t value) {
    if (!m_hub.IsEmpty() && !m_hub->m_typedValueMap.IsEmpty())
        m_hub->m_typedValueMap->SetInt32(static_cast<std::uint32_t>(key), value);
}

void CApplication::RemoveMapKey(std::int32_t key) {
    if (!m_hub.IsEmpty() && !m_hub->m_typedValueMap.IsEmpty())
        m_hub->m_typedValueMap->RemoveById(static_cast<std::uint32_t>(key));
}

// Unlike GetMapInt64 this takes the value out, which is how ShowScriptMessageBox claims a callback
// for one box.
bool CApplication::TakeMapInt64(std::int32_t key, std::int64_t* value) {
    return !m_hub.IsEmpty() && !m_hub->m_typedValueMap.IsEmpty() &&
           m_hub->m_typedValueMap->TakeInt64(static_cast<std::uint32_t>(key), value);
}

void CApplication::RunMessageBoxCallback(std::int64_t callback) {
    // The notifier hands the answer to a script thread, which the game thread
    // runs under its frame lock.
    ILockable& lock = GetGameThreadLock();
    lock.Lock();
    // Releases the lock when the function ends, also when the notifier throws. It holds the
    // reference locked above, so both calls reach the same object.
    struct Unlock {
        ILockable& lock;
        ~Unlock() { lock.Unlock(); }
    } unlock{lock};
    FireMessageBoxNotifier(callback);
}
