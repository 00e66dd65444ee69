#pragma once
// CApplication: the one object of the process. It owns the system context and
// the hub, runs the six start-up steps, the message loop while the game thread
// runs the frames, and releases everything in a fixed order.
//
// Files: application.cpp (life cycle, steps 1, 3 and 4, the loop, the loader
// seams), system_files.cpp (step 2), device_step.cpp (step 5 and the display
// helpers), interface_step.cpp (step 6 and the font test), window_host.cpp
// (the main window handler's view of the application).

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/display/display_settings.h"
#include "app/display/startup_settings.h"
#include "app/window/main_window_host.h"
#include "app/window/window_application.h"
#include "core/memory/handle_ptr.h"
#include "core/memory/smart_ptr.h"
#include "platform/window/window.h"

class CTimeSource;
class CComInitializer;
class CSystemContext;
class CInterfaceHub;
class CMainWindowHandler;
class IDebugOutput;
class CDiskFile;
class CPackArchive;
class CRegistryKey;
class CSettingSet;
class CDirect3DInfo;
class CApplicationDisplayRules;

// Sizes of the buffers the steps read names into.
inline constexpr std::uint32_t kModulePathSize = 2048;
inline constexpr std::uint32_t kRegistryValueSize = 2048;
inline constexpr std::uint32_t kClassNameSize = 256;
inline constexpr std::uint32_t kSubPathSize = 256;
inline constexpr std::uint32_t kSystemFileNameSize = 64;

// The fallback text of a step code that is not one of the engine's.
inline constexpr char16_t kUnknownErrorText[] = u"不明なエラーが発生しました。";

class CApplication : public CWindowApplication, public IMainWindowHost {
public:
    CApplication(HANDLE_VALUE instance, HANDLE_VALUE previousInstance, const char16_t* commandLine,
                 std::int32_t showCommand);
    CApplication(const CApplication&) = delete;
    CApplication& operator=(const CApplication&) = delete;
    // Releases the members in reverse order. A game thread still running (an
    // exception left Run) is stopped and joined first.
    ~CApplication() override;

    // 1; every failure is thrown.
    std::int32_t Initialize();
    // The exit code of WM_QUIT, or the code of the exception that ended the
    // game with its error box.
    std::int32_t Run();
    std::int32_t Terminate();
    // Taken by the game thread Run makes: after that many frames it asks the
    // window to close. 0: no limit.
    void SetFrameLimit(std::uint32_t frames) { m_frameLimit = frames; }
    // 1 for a code that is not negative; throws CException otherwise.
    std::int32_t CheckStepResult(std::int32_t code);

    // smart_ptr_exception (1) when empty.
    CSystemContext& GetSystemContext();
    IDebugOutput& GetInitLog();

    // The six steps; each returns 0 or a negative code.
    std::int32_t CreateServiceHolders();
    std::int32_t InitializeSystemFiles();
    // Moves an unreadable global data file aside and notes it for the player.
    void KeepUnreadableGlobalFile(const std::u16string& name, std::int32_t code);
    std::int32_t InitializeLogs();
    std::int32_t CreateMainWindow();
    std::int32_t InitializeDevices();
    std::int32_t InitializeInterfaces();

    // Opens the system information file into file; pack is emptied before it
    // returns.
    bool LocateSystemFile(CDiskFile& file, smart_ptr<CPackArchive>& pack);
    // 0 when RegistryKey is empty, else 1; key always holds a new object.
    std::int32_t OpenGameRegistryKey(const CSettingSet& system, smart_ptr<CRegistryKey>& key);
    // Mode 0: the application-data folder and the sub-path, created; mode 1:
    // the current directory. A sub-path that is absolute or climbs with ".."
    // is refused.
    bool ResolveUserFolder(std::int32_t mode, const char16_t* subPath);
    std::uint32_t GetPrimaryFormatCode();

    // The display helpers of the device step, over the display functions.
    bool CheckResolutions();
    bool GetInitialDisplaySettings(DisplaySettings* settings);
    bool PrepareDirect3DInfo(const DisplaySettings& settings);
    std::uint32_t GetMipMapLevel();

    const std::u16string& GetUserFolder() const { return m_userFolder; }
    CMainWindowHandler* GetMainWindowHandler() const { return m_windowHandler.GetPointer(); }
    platform::window::HACCEL GetAcceleratorTable() const { return m_acceleratorTable.Get(); }
    std::uint32_t GetOsCode() const { return m_osCode; }

    // IMainWindowHost.
    CWindowApplication& GetWindowApplication() override { return *this; }
    const DisplaySettings& GetDesktopDisplaySettings() override { return m_desktopSettings; }
    const std::u16string& GetDataFolder() override { return m_secondFolder; }
    bool BuildDisplaySettings(DisplaySettings* settings) override;
    std::int32_t ApplyDisplaySettingsToDevice(const DisplaySettings& settings) override;
    bool ReloadUserSettings() override;
    std::u16string GetTitle() override;
    std::u16string GetKeySettingFile() override;
    bool GetResolution(std::int32_t n, std::uint32_t* width, std::uint32_t* height) override;
    bool GetStopScreenSaver() override;
    bool SetUserFullScreen(bool fullScreen) override;
    IDebugOutput& GetSystemLog() override;
    bool HasGraphicsDevice() override;
    bool GetDeviceDisplaySettings(DisplaySettings* settings) override;
    void GetDeviceWindowSize(std::uint32_t* width, std::uint32_t* height) override;
    bool IsDeviceFullScreen() override;
    bool IsDeviceReady() override;
    bool WaitForDevice(std::uint32_t milliseconds) override;
    bool ResetDeviceIfLost() override;
    bool ApplyDeviceDisplaySettings() override;
    void NotifyDeviceListeners() override;
    bool HasMovieManager() override;
    void PauseMovies() override;
    void ResumeMovies() override;
    void SetMovieScreenSize(std::uint32_t width, std::uint32_t height) override;
    platform::window::LRESULT OnMovieGraphEvent(platform::window::HWND window, std::uint32_t message,
                                                platform::window::WPARAM wParam,
                                                platform::window::LPARAM lParam) override;
    void SetMouseMappingRects(const RECT& draw, const RECT& window) override;
    bool HasVirtualKeyboard() override;
    void ClearKeyMap() override;
    bool SetDefaultKeyMap() override;
    bool LoadKeyMap(IFile& file) override;
    ILockable* GetKeyMapLock() override;
    void SetKeyboardPauseCountdown(std::int32_t frames) override;
    bool HasGameThread() override;
    ILockable& GetGameThreadLock() override;
    void ClearGameThreadRunFlag() override;
    void StopGameThread() override;
    void SuspendGameThread() override;
    void ResumeGameThread() override;
    void SetDeviceUsable(bool usable) override;
    void ResetFramePacer() override;
    void RequestGameFrame() override;
    bool GetMapString(std::int32_t key, std::u16string* value) override;
    bool GetMapInt64(std::int32_t key, std::int64_t* value) override;
    void SetMapInt32(std::int32_t key, std::int32_t value) override;
    void RemoveMapKey(std::int32_t key) override;
    bool TakeMapInt64(std::int32_t key, std::int64_t* value) override;
    void RunMessageBoxCallback(std::int64_t callback) override;

protected:
    // The three setting sets of the display functions; smart_ptr_exception
    // when one is missing.
    StartupSettingSets SettingSets();
    // The Direct3D information object the logs step or the device step made.
    CDirect3DInfo* Direct3DInfo();
    IDirect3DSetupPort& SetupPort();

    // Members in the order of release (reverse).
    smart_ptr<CTimeSource> m_timeSource;
    smart_ptr<CComInitializer> m_com;
    smart_ptr<CSystemContext> m_systemContext;
    smart_ptr<CInterfaceHub> m_hub;
    smart_ptr<CMainWindowHandler> m_windowHandler;
    smart_ptr<IDebugOutput> m_initLog;
    handle_ptr<std::FILE*> m_initLogFile;
    handle_ptr<platform::window::HACCEL> m_acceleratorTable;
    std::u16string m_userFolder;
    // What start-up did with a global data file it could not read; told to
    // the player in the game's window once start-up is done.
    std::u16string m_globalDataNotice;
    // The system information file that was opened, and what a failed
    // start-up step looked for (the folder, the file or the keys), which
    // the error box adds to the code's text.
    std::u16string m_systemFilePath;
    std::u16string m_startupDetail;
    std::u16string m_secondFolder; // the handler's data folder; nothing fills it
    DisplaySettings m_desktopSettings{};
    std::uint32_t m_osCode = 0;
    std::uint32_t m_frameLimit = 0;
    smart_ptr<IDirect3DSetupPort> m_setupPort;
    smart_ptr<CApplicationDisplayRules> m_displayRules;
};
