#pragma once
// IEventMonitorSite: everything the event monitor, its waits and its input
// monitors use of the scene and the engine's services. The game scene's site
// reads the scene's members and the hub at each call (a script may replace
// the text window), and throws smart_ptr_exception (1) for an empty one;
// tests give a site of their own.

#include <cstdint>
#include <string>

class CBgmManager;
class CCharacterTable;
class CDeviceListenerList;
class CInjectedKeyDevice;
class CKeyDevice;
class CMouse;
class CMouseGesture;
class CScriptProcess;
class CStatusStore;
class CTextWindow;
class CUserSettings;
class CVoiceManager;
class CInputAreaManager;
class ICursor;
class IFile;
class IFocusManager;
class IMovieWaitTable;

class IEventMonitorSite {
public:
    virtual ~IEventMonitorSite() = default;

    // Where events are posted and threads are woken.
    virtual CScriptProcess& GetScriptProcess() = 0;
    // Whether the thread's current code position was run before; false for a
    // number that names no thread.
    virtual bool IsThreadCodePassed(std::int32_t thread) = 0;

    virtual CTextWindow& GetTextWindow() = 0;
    virtual CCharacterTable& GetCharacterTable() = 0;
    virtual ICursor& GetCursor() = 0;
    // The cursor's gesture recogniser.
    virtual CMouseGesture& GetGesture() = 0;
    virtual IFocusManager& GetFocusManager() = 0;

    // Game actions, the mouse, the physical keys alone, the mouse keys and
    // the keys pushed by code.
    virtual CKeyDevice& GetVirtualKeyboard() = 0;
    virtual CMouse& GetMouse() = 0;
    virtual CKeyDevice& GetPureKeyboard() = 0;
    virtual CKeyDevice& GetMouseKeys() = 0;
    virtual CInjectedKeyDevice& GetInjectedKeys() = 0;

    virtual CUserSettings& GetUserSettings() = 0;
    virtual CStatusStore& GetLocalStatus() = 0;
    // The scene's global store and write; its answer.
    virtual int StoreGlobalStatus() = 0;

    virtual CVoiceManager& GetVoiceManager() = 0;
    virtual CBgmManager& GetBgmManager() = 0;
    virtual IMovieWaitTable& GetMovieTable() = 0;

    // The text fields' areas; null when the game takes no text input.
    virtual CInputAreaManager* GetInputAreaManager() = 0;
    // The list that tells of display changes; null when there is none.
    virtual CDeviceListenerList* GetDeviceListeners() = 0;
    // Opens the mouse-gesture settings file; false when the setting is empty
    // or the file does not open.
    virtual bool OpenMouseSettingFile(IFile& file) = 0;
};
