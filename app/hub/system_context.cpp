// The system context's registration, release order and accessors.

#include "app/hub/system_context.h"

#include <atomic>

namespace {

// Keeps the pointer to the process-wide context, claimed by the first one constructed, and fixes
// the order in which its devices, services and settings are let go. The registration ends before
// the first release, so a destructor run by those releases gets null from GetSystemContext instead
// of a half-emptied context.
std::atomic<CSystemContext*> g_systemContext{nullptr};

} // namespace

CSystemContext::CSystemContext() {
    CSystemContext* none = nullptr;
    g_systemContext.compare_exchange_strong(none, this);
}

CSystemContext::~CSystemContext() {
    // Only our own registration ends: a second context never took the place.
    CSystemContext* self = this;
    g_systemContext.compare_exchange_strong(self, nullptr);
    // Releasing one by one makes the order front to back; clear() alone would leave the order to
    // the library.
    for (smart_ptr<IDebugOutput>& kept : m_keepAlive)
        kept.Release();
    m_keepAlive.clear();
    m_randomDevice.Release();
    m_windowListenerList.Release();
    // The input areas, like the user settings and the mouse below, are shared with the hub: only
    // the context's share ends here.
    m_inputAreas.Release();
    m_imeInputWindow.Release();
    m_signedMessage.Release();
    m_httpClient.Release();
    m_winsock.Release();
    m_userSettings.Release();
    m_initSettings.Release();
    m_systemSettings.Release();
    m_statusFileManager.Release();
    m_archiveMountTable.Release();
    m_runLogFile.Release();
    m_runLog.Release();
    m_joypad.Release();
    m_mouseKeys.Release();
    m_keyboard.Release();
    m_mouse.Release();
    m_movieObjectManager.Release();
    m_movieManager.Release();
    m_directInput.Release();
    m_soundDevice.Release();
    m_direct3DInfo.Release();
    m_graphicsDevice.Release();
}

CSystemContext* GetSystemContext() {
    return g_systemContext.load();
}

CSettingSet* CSystemContext::GetSystemSettings() const {
    return m_systemSettings.Deref();
}

CSettingSet* CSystemContext::GetInitSettings() const {
    return m_initSettings.Deref();
}

CArchiveMountTable* CSystemContext::GetArchiveMountTable() const {
    return m_archiveMountTable.Deref();
}

CStatusFileManager* CSystemContext::GetStatusFileManager() const {
    return m_statusFileManager.Deref();
}

CDirectInputKeyboard* CSystemContext::GetPureKeyboard() const {
    return m_keyboard.Deref();
}

// The caller keeps ownership, so the list must outlive its use through the context.
void CSystemContext::AttachWindowListenerList(CWindowMessageListenerList* list) {
    m_windowListenerList.AttachUnowned(list);
}
