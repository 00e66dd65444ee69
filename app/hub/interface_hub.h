#pragma once
// CInterfaceHub: the process-wide holder of the services the game works with,
// in 23 numbered slots. Member types are only declared here: each holder
// destroys its object through the deleter it captured when the object was
// stored, so the hub needs none of their libraries. Slots are filled on the
// user-interface thread before the game thread starts (slot 22 just before);
// the hub takes no lock of its own.
//
// An accessor returns the object a slot holds and raises smart_ptr_exception
// (1) when the slot is empty.

#include <atomic>
#include <cstdint>

#include "core/memory/smart_ptr.h"
#include "platform/window/window.h"

class CMainWindowHandler;
class CFrameStopwatch;
class CScaledMouse;
class CVirtualKeyboard;
class CInputAreaManager;
class CInjectedKeyDevice;
class CUserSettings;
class CSerializer;
class CFileHistory;
class CScriptHistory;
class CLogManager;
class CCachingLoader;
class CMovieTable;
class CFileLoader;
class CSoundEffectManager;
class CSound3DManager;
class CVoiceManager;
class CBgmManager;
class CTypedValueMap;
class CRandomDistribution;
class CSceneFactory;
class CSceneStack;
class CGameThread;

class CInterfaceHub {
public:
    // Registers itself as the process-wide hub when none is registered.
    CInterfaceHub();
    CInterfaceHub(const CInterfaceHub&) = delete;
    CInterfaceHub& operator=(const CInterfaceHub&) = delete;
    // The scene stack and the scene factory go first, while the hub is still
    // registered, so scene destructors can reach it; then the registration
    // ends and slots 22 down to 0 are released.
    ~CInterfaceHub();

    CFrameStopwatch* GetTimer() const;
    CScaledMouse* GetMouse() const;
    CVirtualKeyboard* GetVirtualKeyboard() const;
    CUserSettings* GetUserSettings() const;
    CLogManager* GetLogManager() const;
    CCachingLoader* GetLoader() const;
    CMovieTable* GetMovieTable() const;
    CSoundEffectManager* GetSoundEffectManager() const;
    CSound3DManager* GetSound3DManager() const;
    CVoiceManager* GetVoiceManager() const;
    CBgmManager* GetBgmManager() const;
    CTypedValueMap* GetTypedValueMap() const;
    CRandomDistribution* GetRandomDistribution() const;

    // Posts to the window of the main window handler (slot 0); its result is
    // the post's. smart_ptr_exception 1 for an empty slot, 2 for a holder
    // positioned outside its object.
    bool PostWindowMessage(std::uint32_t message, platform::window::WPARAM wParam,
                           platform::window::LPARAM lParam) const;
    platform::window::HWND GetMainWindow() const;

    // The per-frame step, on the game thread under its lock: the frame timer,
    // the keyboard merge (skipped while the countdown runs), the movie table
    // and the sound-effect, voice and music managers. Every one of those
    // slots must be filled (smart_ptr_exception otherwise). Its body is in
    // app/startup/hub_frame_step.cpp, beside the services it drives, so this
    // library needs none of their libraries.
    void UpdateFrame();

    smart_ptr<CMainWindowHandler> m_mainWindowHandler;   // 0, shared with the application
    smart_ptr<CFrameStopwatch> m_timer;                  // 1
    smart_ptr<CScaledMouse> m_mouse;                     // 2, shared with the context
    smart_ptr<CVirtualKeyboard> m_virtualKeyboard;       // 3
    smart_ptr<CInputAreaManager> m_inputAreaManager;     // 4, shared with the context; empty without IME input
    smart_ptr<CInjectedKeyDevice> m_injectedKeyDevice;   // 5
    smart_ptr<CUserSettings> m_userSettings;             // 6, shared with the context
    smart_ptr<CSerializer> m_serializer;                 // 7
    smart_ptr<CFileHistory> m_fileHistory;               // 8
    smart_ptr<CScriptHistory> m_scriptHistory;           // 9
    smart_ptr<CLogManager> m_logManager;                 // 10, the message backlog
    smart_ptr<CCachingLoader> m_loader;                  // 11, head of the resource loader chain
    smart_ptr<CMovieTable> m_movieTable;                 // 12
    smart_ptr<CFileLoader> m_fileLoader;                 // 13, for sounds
    smart_ptr<CSoundEffectManager> m_soundEffectManager; // 14
    smart_ptr<CSound3DManager> m_sound3DManager;         // 15
    smart_ptr<CVoiceManager> m_voiceManager;             // 16
    smart_ptr<CBgmManager> m_bgmManager;                 // 17
    smart_ptr<CTypedValueMap> m_typedValueMap;           // 18
    smart_ptr<CRandomDistribution> m_randomDistribution; // 19
    smart_ptr<CSceneFactory> m_sceneFactory;             // 20
    smart_ptr<CSceneStack> m_sceneStack;                 // 21
    smart_ptr<CGameThread> m_gameThread;                 // 22

    // Frames whose keyboard merge is still to be skipped: the window thread
    // sets it after an accelerator command, the game thread counts it down.
    std::atomic<std::uint32_t> m_keyboardPauseCountdown{0};
    // Frames whose drawing step ran (composed and presented, or kept as
    // still): effects a script starts count their time from the first of
    // these that shows them. Frames skipped as late do not count.
    std::atomic<std::uint64_t> m_shownFrames{0};
    // The time between frames at the game's frame rate, in ms: the first
    // step of a timed thing after the frame that showed it.
    std::atomic<std::uint32_t> m_framePeriod{16};
};

// The registered hub, or null.
CInterfaceHub* GetInterfaceHub();
