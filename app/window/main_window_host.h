#pragma once
// The application as the main window handler sees it: the window part, the
// desktop display record, and the services of the system context and the hub
// that the handler drives. The application implements it; tests use doubles.

#include <cstdint>
#include <string>

#include "app/display/display_settings.h"
#include "platform/types.h"
#include "platform/window/window.h"

class CWindowApplication;
class IDebugOutput;
class IFile;
class ILockable;

class IMainWindowHost {
public:
    virtual ~IMainWindowHost() = default;

    // Application.
    virtual CWindowApplication& GetWindowApplication() = 0;
    virtual const DisplaySettings& GetDesktopDisplaySettings() = 0;
    virtual const std::u16string& GetDataFolder() = 0;
    // Fills the wanted settings from the setting files; false when they are
    // not usable.
    virtual bool BuildDisplaySettings(DisplaySettings* settings) = 0;
    virtual std::int32_t ApplyDisplaySettingsToDevice(const DisplaySettings& settings) = 0;
    // Reads the system information file again and installs new user settings
    // (system context and hub); false when any step fails.
    virtual bool ReloadUserSettings() = 0;
    // System settings the handler reads.
    virtual std::u16string GetTitle() = 0;
    virtual std::u16string GetKeySettingFile() = 0;
    // Resolution n (0 and 1 primary … 4 quaternary); false when n is outside.
    virtual bool GetResolution(std::int32_t n, std::uint32_t* width, std::uint32_t* height) = 0;
    // Initialisation setting StopScreenSaver.
    virtual bool GetStopScreenSaver() = 0;
    // User setting IsFullScreen.
    virtual bool SetUserFullScreen(bool fullScreen) = 0;
    virtual IDebugOutput& GetSystemLog() = 0;

    // Graphics device. The lock wait of the game thread must be a safe point of
    // its cooperative suspend: the handler suspends it while holding the lock.
    virtual bool HasGraphicsDevice() = 0;
    virtual bool GetDeviceDisplaySettings(DisplaySettings* settings) = 0;
    virtual void GetDeviceWindowSize(std::uint32_t* width, std::uint32_t* height) = 0;
    virtual bool IsDeviceFullScreen() = 0;
    virtual bool IsDeviceReady() = 0;
    virtual bool WaitForDevice(std::uint32_t milliseconds) = 0;
    virtual bool ResetDeviceIfLost() = 0;
    virtual bool ApplyDeviceDisplaySettings() = 0;
    // The device listener list: every listener hears of the changed display.
    virtual void NotifyDeviceListeners() = 0;

    // Movies (nothing happens without a movie manager).
    virtual bool HasMovieManager() = 0;
    virtual void PauseMovies() = 0;
    virtual void ResumeMovies() = 0;
    virtual void SetMovieScreenSize(std::uint32_t width, std::uint32_t height) = 0;
    virtual platform::window::LRESULT OnMovieGraphEvent(platform::window::HWND window, std::uint32_t message,
                                                        platform::window::WPARAM wParam,
                                                        platform::window::LPARAM lParam) = 0;

    // Mouse and keyboard.
    virtual void SetMouseMappingRects(const RECT& draw, const RECT& window) = 0;
    virtual bool HasVirtualKeyboard() = 0;
    virtual void ClearKeyMap() = 0;
    virtual bool SetDefaultKeyMap() = 0;
    virtual bool LoadKeyMap(IFile& file) = 0;
    // Held by a reload from the clear to the load; null without a virtual
    // keyboard.
    virtual ILockable* GetKeyMapLock() = 0;
    virtual void SetKeyboardPauseCountdown(std::int32_t frames) = 0;

    // Game thread (all false or nothing without one).
    virtual bool HasGameThread() = 0;
    virtual ILockable& GetGameThreadLock() = 0;
    virtual void ClearGameThreadRunFlag() = 0;
    virtual void StopGameThread() = 0;
    virtual void SuspendGameThread() = 0;
    virtual void ResumeGameThread() = 0;
    virtual void SetDeviceUsable(bool usable) = 0;
    virtual void ResetFramePacer() = 0;
    // The window lost its picture: the game thread's next frame is drawn
    // whole even when nothing in the scene changed.
    virtual void RequestGameFrame() {}

    // Typed value map of the hub.
    virtual bool GetMapString(std::int32_t key, std::u16string* value) = 0;
    virtual bool GetMapInt64(std::int32_t key, std::int64_t* value) = 0;
    virtual void SetMapInt32(std::int32_t key, std::int32_t value) = 0;
    virtual void RemoveMapKey(std::int32_t key) = 0;
    // Reads and removes a 64-bit entry in one step; hosts whose map is not
    // shared between threads may keep this default.
    virtual bool TakeMapInt64(std::int32_t key, std::int64_t* value) {
        if (!GetMapInt64(key, value))
            return false;
        RemoveMapKey(key);
        return true;
    }
    // Runs and deletes the callback object a script left in the map.
    virtual void RunMessageBoxCallback(std::int64_t callback) = 0;
};
