#pragma once
// CGameScene: the one kind of scene the engine runs. It owns what a game
// shows and runs (the script process, the 2D layers and 3D polygons, the
// cursor, the focus manager, the character table, the text window, a
// timed-callback scheduler and the default text image), builds them in a
// fixed order, registers what is saved and has the global status loaded,
// which starts the game's start script.
//
// Commands reach the scene through IGameScene. Each accessor throws
// smart_ptr_exception (1) when its member is empty (the default text image:
// interface_ptr_exception (1)). The status operations forward to the scene's
// CSceneStatusServices, which reach the scene through its IGameSceneHost.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "app/scene/scene.h"
#include "core/errors/exception.h"
#include "core/memory/smart_ptr.h"
#include "platform/types.h"
#include "state/scene/deferred_call.h"
#include "state/scene/game_scene_interface.h"
#include "state/scene/status_services.h"

class CCharacterTable;
class CCursor;
class CEventMonitor;
class CImage;
class CFocusManager;
class CLayerManager;
class CPolygonManager;
class CScriptProcess;
class CSceneScriptProcess;
class CScriptStack;
class CTextImage;
class CTextWindow;
class CTimerScheduler;
class CWorkerPool;
class CGameSceneHost;
class CSceneCallback;
class IEventMonitorHooks;
class IWindowCallback;

// The focus manager of the current game scene, for GUI code that has no
// scene at hand; null while no game scene exists. Written only while a game
// scene is initialised or destroyed.
inline std::atomic<CFocusManager*> g_gameSceneFocusManager{nullptr};
inline CFocusManager* GetGameSceneFocusManager() {
    return g_gameSceneFocusManager.load();
}

class CGameScene : public IScene, public IGameScene {
public:
    // Start-script failure: the start thread could not be made.
    static constexpr std::uint32_t kStartScriptFailed = 0x8F000183u;

    // Reset flags of the global status, from the initialisation settings.
    static constexpr std::uint32_t kResetFileHistory = 1;
    static constexpr std::uint32_t kResetScriptHistory = 2;
    static constexpr std::uint32_t kResetCharacter = 4;
    static constexpr std::uint32_t kResetGlobalVariable = 8;

    CGameScene();
    CGameScene(const CGameScene&) = delete;
    CGameScene& operator=(const CGameScene&) = delete;
    ~CGameScene() override;

    // Needs the registered hub and context filled by start-up; what they
    // lack, a missing setting value or a start script that cannot start is
    // thrown to the caller.
    std::int32_t Initialize() override;
    std::int32_t Activate(std::int32_t active) override;
    std::int32_t Update(CWorkerPool& context) override;
    std::int32_t Render(CWorkerPool& context) override;
    std::int32_t Prepare(CWorkerPool& context) override;
    // The polygon manager's and the cursor's answers.
    std::int32_t IsFrameChanged() override;

    // The pending one-shot call, run at the start of the next update and then
    // dropped; replaces any pending one.
    void SetOneShot(const smart_ptr<CDeferredCall>& call) { m_oneShot = call; }
    bool HasOneShot() const { return !m_oneShot.IsEmpty(); }

    // Status operations; results and errors are the services'.
    int StoreLocalStatus() override { return m_statusServices->StoreLocalStatus(); }
    int StoreGlobalStatus() override { return m_statusServices->StoreGlobalStatus(); }
    int IsLocalStatusStored() override { return m_statusServices->IsLocalStatusStored(); }
    int ExpireLocalStatus() override { return m_statusServices->ExpireLocalStatus(); }
    int LoadStatusFile(const std::u16string& name) override { return m_statusServices->LoadStatusFile(name); }
    int SaveStatusFile(const std::u16string& name, const std::u16string& title) override {
        return m_statusServices->SaveStatusFile(name, title);
    }
    int ReserveResetStatus(std::uint32_t restore) override { return m_statusServices->ReserveResetStatus(restore); }
    int ReloadGlobalStatus() { return m_statusServices->ReloadGlobalStatus(); }
    int LoadGlobalStatus(std::uint32_t flags) { return m_statusServices->LoadGlobalStatus(flags); }
    void ResetScene(std::uint32_t fromRestore) { m_statusServices->ResetScene(fromRestore); }
    int WriteCaptureScreen(const std::u16string& name, CImage* image, const RECT* rect, std::int32_t width,
                           std::int32_t height) override {
        return m_statusServices->WriteCaptureScreen(name, image, rect, width, height);
    }

    // The user-settings appliers over the scene's and the hub's objects; 1.
    int UpdateTextSettings() override;
    int UpdateSoundSettings() override;
    int UpdateInputSettings() override;

    CScriptProcess* GetScriptProcess() const override { return m_scriptProcess.Deref(); }
    CEventMonitor* GetEventMonitor() const override { return m_eventMonitor.Deref(); }
    // The same process as the scene's own class; null before Initialize.
    CSceneScriptProcess* GetSceneScriptProcess() const override { return m_sceneScriptProcess; }
    CTextWindow* GetTextWindow() const override { return m_textWindow.Deref(); }
    // The holder the text-window command replaces.
    smart_ptr<CTextWindow>& GetTextWindowHolder() override { return m_textWindow; }
    CCharacterTable* GetCharacterTable() const override { return m_characterTable.Deref(); }
    CCursor* GetCursor() const override { return m_cursor.Deref(); }
    const smart_ptr<CCursor>& GetCursorHolder() const { return m_cursor; }
    CFocusManager* GetFocusManager() const override { return m_focusManager.Deref(); }
    CTimerScheduler* GetTimerScheduler() const override { return m_scheduler.Deref(); }
    CLayerManager* GetLayerManager() const override { return m_layerManager.Deref(); }
    CPolygonManager* GetPolygonManager() const override { return m_polygonManager.Deref(); }
    CTextImage* GetDefaultTextImage() const override {
        if (m_defaultTextImage == nullptr)
            throw interface_ptr_exception(1);
        return m_defaultTextImage;
    }
    // The reset flags the last Initialize built.
    std::uint32_t GetResetFlags() const { return m_resetFlags; }
    std::uint32_t GetFrameRate() const { return m_frameRate; }

private:
    friend class CGameSceneHost;

    void ReleaseDefaultTextImage();
    // The image library's failure sink while the scene lives: a picture that
    // does not load is written to the trace with its name and reason.
    static void TraceImageLoadFailure(void* scene, const char16_t* name, const char16_t* reason);
    // Layer manager, then the polygon manager over it as its back draw.
    void MakeDrawingManagers(std::uint32_t frameRate);

    smart_ptr<CScriptProcess> m_scriptProcess;
    CSceneScriptProcess* m_sceneScriptProcess = nullptr; // m_scriptProcess, borrowed
    smart_ptr<CScriptStack> m_globalVariables;
    smart_ptr<CFocusManager> m_focusManager;
    smart_ptr<CEventMonitor> m_eventMonitor;
    smart_ptr<CPolygonManager> m_polygonManager;
    smart_ptr<CLayerManager> m_layerManager;
    smart_ptr<CCharacterTable> m_characterTable;
    smart_ptr<CCursor> m_cursor;
    smart_ptr<CTextWindow> m_textWindow;
    smart_ptr<CTimerScheduler> m_scheduler;
    smart_ptr<CDeferredCall> m_oneShot;
    CTextImage* m_defaultTextImage = nullptr; // one reference, ours
    std::uint32_t m_frameRate = 0;
    std::uint32_t m_resetFlags = 0;

    std::unique_ptr<CGameSceneHost> m_host;
    std::unique_ptr<CSceneStatusServices> m_statusServices;
    // What this scene gave the main window handler, so the destructor removes
    // only its own.
    smart_ptr<IWindowCallback> m_terminateCallback;
    // The table's callback may outlive the scene in the global store: the
    // destructor takes its targets and the monitor it asks away.
    smart_ptr<CSceneCallback> m_sceneCallback;
    std::shared_ptr<IEventMonitorHooks*> m_monitorHooks = std::make_shared<IEventMonitorHooks*>(nullptr);
};
