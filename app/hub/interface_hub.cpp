// The service hub's registration, release order and accessors.

#include "app/hub/interface_hub.h"

#include "app/window/main_window_handler.h"

namespace {

// Holds the one process-wide hub pointer and runs the hub's life around it: the first hub
// constructed claims the pointer, and its destructor gives it up part way through releasing the
// slots. Other code reaches the hub through GetInterfaceHub and then a service through an
// accessor, which checks its slot on every call. Window messages take the same path through slot
// 0.
std::atomic<CInterfaceHub*> g_interfaceHub{nullptr};

} // namespace

CInterfaceHub::CInterfaceHub() {
    CInterfaceHub* none = nullptr;
    // The exchange succeeds only while the pointer is null, so a second hub leaves the first
    // registered. On failure it writes the registered hub into none, which is why a local is
    // passed.
    g_interfaceHub.compare_exchange_strong(none, this);
}

CInterfaceHub::~CInterfaceHub() {
    m_sceneStack.Release();
    m_sceneFactory.Release();
    // Only our own registration ends: a second hub never took the place.
    CInterfaceHub* self = this;
    g_interfaceHub.compare_exchange_strong(self, nullptr);
    m_gameThread.Release();
    m_sceneStack.Release();
    m_sceneFactory.Release();
    m_randomDistribution.Release();
    m_typedValueMap.Release();
    m_bgmManager.Release();
    m_voiceManager.Release();
    m_sound3DManager.Release();
    m_soundEffectManager.Release();
    m_fileLoader.Release();
    m_movieTable.Release();
    m_loader.Release();
    m_logManager.Release();
    m_scriptHistory.Release();
    m_fileHistory.Release();
    m_serializer.Release();
    m_userSettings.Release();
    m_injectedKeyDevice.Release();
    m_inputAreaManager.Release();
    m_virtualKeyboard.Release();
    m_mouse.Release();
    m_timer.Release();
    m_mainWindowHandler.Release();
}

CInterfaceHub* GetInterfaceHub() {
    // Null before a hub registers and again once the registered one has released its scenes and is
    // going away. The pointer does not keep the hub alive.
    return g_interfaceHub.load();
}

CFrameStopwatch* CInterfaceHub::GetTimer() const {
    return m_timer.Deref();
}

CScaledMouse* CInterfaceHub::GetMouse() const {
    return m_mouse.Deref();
}

CVirtualKeyboard* CInterfaceHub::GetVirtualKeyboard() const {
    return m_virtualKeyboard.Deref();
}

CUserSettings* CInterfaceHub::GetUserSettings() const {
    return m_userSettings.Deref();
}

CLogManager* CInterfaceHub::GetLogManager() const {
    return m_logManager.Deref();
}

CCachingLoader* CInterfaceHub::GetLoader() const {
    return m_loader.Deref();
}

CMovieTable* CInterfaceHub::GetMovieTable() const {
    return m_movieTable.Deref();
}

CSoundEffectManager* CInterfaceHub::GetSoundEffectManager() const {
    return m_soundEffectManager.Deref();
}

CSound3DManager* CInterfaceHub::GetSound3DManager() const {
    return m_sound3DManager.Deref();
}

CVoiceManager* CInterfaceHub::GetVoiceManager() const {
    return m_voiceManager.Deref();
}

CBgmManager* CInterfaceHub::GetBgmManager() const {
    return m_bgmManager.Deref();
}

CTypedValueMap* CInterfaceHub::GetTypedValueMap() const {
    return m_typedValueMap.Deref();
}

CRandomDistribution* CInterfaceHub::GetRandomDistribution() const {
    return m_randomDistribution.Deref();
}

bool CInterfaceHub::PostWindowMessage(std::uint32_t message, platform::window::WPARAM wParam,
                                      platform::window::LPARAM lParam) const {
    // GetMainWindow runs first, so an empty slot 0 raises before anything is posted. A true result
    // means the message was queued, not that it was handled.
    return platform::window::PostMessageW(GetMainWindow(), message, wParam, lParam);
}

platform::window::HWND CInterfaceHub::GetMainWindow() const {
    return m_mainWindowHandler.Get().GetWindow();
}
