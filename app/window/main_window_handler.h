#pragma once
// The engine's answers to the main window's messages: exit confirmation and
// termination, device-lost recovery, window and full-screen switching, key
// settings, the cursor and the message boxes scripts ask for.

#include <cstdint>

#include "app/display/display_settings.h"
#include "app/window/main_window_host.h"
#include "app/window/window_listener.h"
#include "core/memory/handle_ptr.h"
#include "core/memory/smart_ptr.h"
#include "platform/window/window.h"

class IFile;
class CDeviceListenerList;

// The engine's private window messages.
enum class EngineWindowMessage : std::uint32_t {
    DeviceLost = 0x8080,
    ApplyDisplayMode = 0x8081,
    ReloadKeySettings = 0x8084,
    ShowCursor = 0x8088,
    ShowScriptMessageBox = 0x8089,
    Terminate = 0x8090,
    ConfirmExit = 0x8091,
};

// Ids of the accelerator commands.
enum class AcceleratorCommand : std::uint16_t {
    AltPrintScreen = 0x2000,
    PrintScreen = 0x2001,
    AltEnter = 0x2002,
    AltF4 = 0x2003,
};

inline constexpr std::uint32_t kMovieGraphMessage = 0x1401;
inline constexpr std::uint32_t kWindowModeStyle = 0x02CA0000u;
inline constexpr std::uint32_t kFullScreenStyle = 0x82080000u;

// A hook run with the main window: the exit callback (replaces the exit
// question) and the terminate callback (after the game thread has ended).
class IWindowCallback {
public:
    virtual ~IWindowCallback() = default;
    virtual void Invoke(platform::window::HWND window) = 0;
};

// The four-entry table of the accelerator commands, closed by the holder.
bool BuildAcceleratorTable(handle_ptr<platform::window::HACCEL>& table);

class CMainWindowHandler : public IWindowMessageListener {
public:
    using HWND = platform::window::HWND;
    using WPARAM = platform::window::WPARAM;
    using LPARAM = platform::window::LPARAM;
    using LRESULT = platform::window::LRESULT;

    explicit CMainWindowHandler(IMainWindowHost& application);
    CMainWindowHandler(const CMainWindowHandler&) = delete;
    CMainWindowHandler& operator=(const CMainWindowHandler&) = delete;
    ~CMainWindowHandler() override = default;

    // 0 when handled, 1 when not.
    LRESULT HandleMessage(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) override;

    std::int32_t SetExitCallback(const smart_ptr<IWindowCallback>& callback);
    std::int32_t SetTerminateCallback(const smart_ptr<IWindowCallback>& callback);
    const smart_ptr<IWindowCallback>& GetTerminateCallback() const { return m_terminateCallback; }
    bool HasResolution(std::int32_t n);
    bool OpenSettingFile(const std::u16string& value, IFile& file);
    bool ReloadUserSettings();
    std::int32_t ShowMessageBox(const char16_t* text, const char16_t* caption, std::uint32_t type);
    bool PostToWindow(EngineWindowMessage message);

    bool ConfirmExit();
    bool ShowScriptMessageBox(WPARAM expectedButton, std::uint32_t type);
    bool OnDeviceLost();
    bool RetryDeviceReset();
    // Throws CException 0x8F0001A1 when the device cannot be reset.
    bool ApplyDisplayMode();
    bool ToggleFullScreen();
    bool ApplyWindowStyle(const DisplaySettings* settings);
    bool ApplyMouseArea(const DisplaySettings* settings);
    bool ReloadKeySettings();

    HWND GetWindow() const { return m_window; }
    // The listeners of the graphics device (the movie table, the polygon
    // managers); start-up makes the list once the device exists, the handler
    // keeps it.
    void SetDeviceListeners(const smart_ptr<CDeviceListenerList>& list) { m_deviceListeners = list; }
    CDeviceListenerList* GetDeviceListeners() const { return m_deviceListeners.GetPointer(); }
    std::uintptr_t GetRetryTimerId() const { return reinterpret_cast<std::uintptr_t>(this) + 1; }
    POINT GetWindowPosition() const { return POINT{m_windowX, m_windowY}; }

private:
    void Terminate(HWND window);
    bool CurrentSettings(const DisplaySettings* given, DisplaySettings* out);
    // Handles a box that could not be shown; true when it could.
    bool CheckBoxResult(std::int32_t result, std::uint32_t lastError);

    IMainWindowHost& m_application;
    HWND m_window;
    std::int32_t m_windowX = 0;
    std::int32_t m_windowY = 0;
    // Guards the exit callback alone; taken with no other lock held after it.
    CCriticalSection m_exitCallbackLock;
    smart_ptr<IWindowCallback> m_exitCallback;
    smart_ptr<IWindowCallback> m_terminateCallback;
    smart_ptr<CDeviceListenerList> m_deviceListeners;
    // The game ends once: a close signal, the frame limit and the exit
    // question's yes may each ask for it.
    bool m_terminated = false;
};
