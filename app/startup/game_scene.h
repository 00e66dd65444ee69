#pragma once
// CGameScene: the one kind of scene the engine runs. It owns what a game
// shows and runs (the script process, the 2D layers and 3D polygons, the
// cursor, the focus manager, the text window, a timed-callback scheduler and
// the default text image), builds them in a fixed order, registers what is
// saved and starts the game's start script.
//
// The accessors are inline so that command code can use a scene without
// linking the start-up library. Each throws smart_ptr_exception (1) when its
// member is empty (the default text image: interface_ptr_exception (1)).

#include <atomic>
#include <cstdint>

#include "app/scene/scene.h"
#include "core/errors/exception.h"
#include "core/memory/smart_ptr.h"

class CCursor;
class CFocusManager;
class CLayerManager;
class CPolygonManager;
class CScriptProcess;
class CScriptStack;
class CTextImage;
class CTextWindow;
class CTimerScheduler;
class CWorkerPool;

// Run once at the start of the scene's next update, then dropped.
class ISceneOneShot {
public:
    virtual ~ISceneOneShot() = default;
    virtual void Invoke(CWorkerPool& context) = 0;
};

// The focus manager of the current game scene, for GUI code that has no
// scene at hand; null while no game scene exists. Written only while a game
// scene is initialised or destroyed.
inline std::atomic<CFocusManager*> g_gameSceneFocusManager{nullptr};
inline CFocusManager* GetGameSceneFocusManager() {
    return g_gameSceneFocusManager.load();
}

class CGameScene : public IScene {
public:
    // Start-script failure: the start thread could not be made.
    static constexpr std::uint32_t kStartScriptFailed = 0x8F000183u;

    // Reset flags of the global status, from the initialisation settings.
    static constexpr std::uint32_t kResetFileHistory = 1;
    static constexpr std::uint32_t kResetScriptHistory = 2;
    static constexpr std::uint32_t kResetCharacter = 4;
    static constexpr std::uint32_t kResetGlobalVariable = 8;

    CGameScene() = default;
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

    // Replaces any pending one; the scene takes ownership.
    void SetOneShot(ISceneOneShot* callback) { m_oneShot.Reset(callback); }

    CScriptProcess* GetScriptProcess() const { return m_scriptProcess.Deref(); }
    CTextWindow* GetTextWindow() const { return m_textWindow.Deref(); }
    // The holder the text-window command replaces.
    smart_ptr<CTextWindow>& GetTextWindowHolder() { return m_textWindow; }
    CCursor* GetCursor() const { return m_cursor.Deref(); }
    const smart_ptr<CCursor>& GetCursorHolder() const { return m_cursor; }
    CFocusManager* GetFocusManager() const { return m_focusManager.Deref(); }
    CTimerScheduler* GetTimerScheduler() const { return m_scheduler.Deref(); }
    CLayerManager* GetLayerManager() const { return m_layerManager.Deref(); }
    CPolygonManager* GetPolygonManager() const { return m_polygonManager.Deref(); }
    CTextImage* GetDefaultTextImage() const {
        if (m_defaultTextImage == nullptr)
            throw interface_ptr_exception(1);
        return m_defaultTextImage;
    }
    // The reset flags the last Initialize built.
    std::uint32_t GetResetFlags() const { return m_resetFlags; }
    std::uint32_t GetFrameRate() const { return m_frameRate; }

private:
    void ReleaseDefaultTextImage();

    smart_ptr<CScriptProcess> m_scriptProcess;
    smart_ptr<CScriptStack> m_globalVariables;
    smart_ptr<CFocusManager> m_focusManager;
    smart_ptr<CPolygonManager> m_polygonManager;
    smart_ptr<CLayerManager> m_layerManager;
    smart_ptr<CCursor> m_cursor;
    smart_ptr<CTextWindow> m_textWindow;
    smart_ptr<CTimerScheduler> m_scheduler;
    smart_ptr<ISceneOneShot> m_oneShot;
    CTextImage* m_defaultTextImage = nullptr; // one reference, ours
    std::uint32_t m_frameRate = 0;
    std::uint32_t m_resetFlags = 0;
};
