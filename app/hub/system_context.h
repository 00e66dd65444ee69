#pragma once
// CSystemContext: the process-wide holder of the devices, the system services
// and the setting objects. As with the hub, member types are only declared;
// each holder destroys its object through the deleter it captured when the
// object was stored. Filled on the user-interface thread during start-up; no
// lock of its own.
//
// An accessor returns the object a member holds and raises
// smart_ptr_exception (1) when the member is empty.

#include <cstdio>
#include <vector>

#include "core/memory/handle_ptr.h"
#include "core/memory/smart_ptr.h"

class CDirect3DDevice;
class IDirect3DInformation;
class CSoundDevice;
class CDirectInput;
class CMovieManager;
class CMovieObjectManager;
class CScaledMouse;
class CDirectInputKeyboard;
class CMouseKeyDevice;
class CJoypadDevice;
class IDebugOutput;
class CArchiveMountTable;
class CStatusFileManager;
class CSettingSet;
class CUserSettings;
class CWinsockLibrary;
class CHttpClient;
class CMsgCryptMessage;
class CImeInputWindow;
class CInputAreaManager;
class CWindowMessageListenerList;
class CLockedRandom;

class CSystemContext {
public:
    // Registers itself as the process-wide context when none is registered.
    CSystemContext();
    CSystemContext(const CSystemContext&) = delete;
    CSystemContext& operator=(const CSystemContext&) = delete;
    // Ends the registration, empties the keep-alive list, then releases the
    // members from the last to the first: the graphics device goes last.
    ~CSystemContext();

    CSettingSet* GetSystemSettings() const;
    CSettingSet* GetInitSettings() const;
    CArchiveMountTable* GetArchiveMountTable() const;
    CStatusFileManager* GetStatusFileManager() const;
    // The DirectInput keyboard alone, not merged with the other devices.
    CDirectInputKeyboard* GetPureKeyboard() const;

    // The application keeps the list; the context only refers to it, so
    // releasing the context never deletes it.
    void AttachWindowListenerList(CWindowMessageListenerList* list);
    CWindowMessageListenerList* GetWindowListenerList() const { return m_windowListenerList.GetPointer(); }

    smart_ptr<CDirect3DDevice> m_graphicsDevice;
    smart_ptr<IDirect3DInformation> m_direct3DInfo; // the report's view of the Direct3D information
    smart_ptr<CSoundDevice> m_soundDevice;
    smart_ptr<CDirectInput> m_directInput;
    smart_ptr<CMovieManager> m_movieManager;
    smart_ptr<CMovieObjectManager> m_movieObjectManager;
    smart_ptr<CScaledMouse> m_mouse; // shared with hub slot 2
    smart_ptr<CDirectInputKeyboard> m_keyboard;
    smart_ptr<CMouseKeyDevice> m_mouseKeys;
    smart_ptr<CJoypadDevice> m_joypad; // the DirectInput pad, or the null pad without a controller
    smart_ptr<IDebugOutput> m_runLog;
    handle_ptr<std::FILE*> m_runLogFile;
    smart_ptr<CArchiveMountTable> m_archiveMountTable;
    smart_ptr<CStatusFileManager> m_statusFileManager;
    smart_ptr<CSettingSet> m_systemSettings;
    smart_ptr<CSettingSet> m_initSettings;
    smart_ptr<CUserSettings> m_userSettings; // shared with hub slot 6
    smart_ptr<CWinsockLibrary> m_winsock;
    smart_ptr<CHttpClient> m_httpClient;
    smart_ptr<CMsgCryptMessage> m_signedMessage; // nothing in start-up fills it
    smart_ptr<CImeInputWindow> m_imeInputWindow;
    smart_ptr<CInputAreaManager> m_inputAreas; // shared with hub slot 4

private:
    smart_ptr<CWindowMessageListenerList> m_windowListenerList; // never owning

public:
    smart_ptr<CLockedRandom> m_randomDevice;
    // Objects that must live as long as the context: the run log's sinks.
    std::vector<smart_ptr<IDebugOutput>> m_keepAlive;
};

// The registered context, or null.
CSystemContext* GetSystemContext();
