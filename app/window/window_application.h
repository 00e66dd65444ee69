#pragma once
// The window part of the application: the single-instance lock, the window
// class, the one main window and its listener list.

#include <cstdint>
#include <memory>
#include <string>

#include "app/window/window_listener.h"
#include "platform/window/window.h"

namespace platform::os {
class SingleInstanceLock;
}

class CWindowApplication {
public:
    using HWND = platform::window::HWND;
    using HANDLE_VALUE = platform::window::HANDLE_VALUE;

    // The previous instance is ignored.
    CWindowApplication(HANDLE_VALUE instance, HANDLE_VALUE previousInstance, const char16_t* commandLine,
                       std::int32_t showCommand);
    CWindowApplication(const CWindowApplication&) = delete;
    CWindowApplication& operator=(const CWindowApplication&) = delete;
    // Lets the lock go and deletes the list; neither destroys the window nor
    // unregisters the class.
    virtual ~CWindowApplication();

    // True when this process now holds the lock named by name, or by the
    // executable's path with every '\' made '?' when name is null. False when
    // it cannot be made or another instance holds it; that instance has then
    // been sent this executable's file name and raises its window.
    bool AcquireSingleInstance(const char16_t* name);
    bool RegisterWindowClass(const char16_t* className, platform::window::WNDPROC procedure,
                             const std::uint32_t* classStyle, const HANDLE_VALUE* brush, const HANDLE_VALUE* icon,
                             const HANDLE_VALUE* cursor, const HANDLE_VALUE* menu);
    bool CreateMainWindow(std::uint32_t exStyle, std::uint32_t style, std::int32_t x, std::int32_t y,
                          std::int32_t width, std::int32_t height);
    // Each null argument keeps the window's current value.
    bool SetWindowPlacement(const std::uint32_t* exStyle, const std::uint32_t* style, const std::int32_t* x,
                            const std::int32_t* y, const std::int32_t* width, const std::int32_t* height);
    CWindowMessageListenerList* GetWindowMessageListeners() { return m_listeners.get(); }

    HWND GetWindow() const { return m_window; }
    const std::u16string& GetClassName() const { return m_className; }
    std::int32_t GetShowCommand() const { return m_showCommand; }

private:
    HANDLE_VALUE m_instance;
    std::int32_t m_showCommand;
    HWND m_window = nullptr;
    std::unique_ptr<platform::os::SingleInstanceLock> m_mutex;
    HANDLE_VALUE m_menu = 0;
    platform::window::ATOM m_classAtom = 0;
    std::u16string m_className;
    std::unique_ptr<CWindowMessageListenerList> m_listeners;
};

// Brings the window forward when fileName is this executable's file name
// (compared case-sensitively). Returns true to go on looking, false when the
// window was raised. Called from the lock's listener thread.
bool ActivateInstanceWindow(platform::window::HWND window, const char16_t* fileName);

// This executable's full path, or empty when it cannot be read.
std::u16string GetExecutablePath();
