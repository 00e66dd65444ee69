#pragma once
// The game thread: every frame of the engine runs on it. It refreshes the
// input, runs the hub's frame step and the timed callbacks, updates, prepares
// and draws the current scene, notices a lost device, counts the play time,
// and ends the game with an error box when an exception escapes a frame.

#include <atomic>
#include <cstdint>

#include "core/memory/smart_ptr.h"
#include "core/threads/lock.h"
#include "core/threads/thread.h"

class CSystemContext;
class CInterfaceHub;
class CFrameRateController;
class CTimerScheduler;
class CWorkerPool;
class IException;

class CGameThread : public CThread {
public:
    // Both borrowed; they outlive the thread. Reads the play time from the
    // context's user settings (smart_ptr_exception (1) without them).
    CGameThread(CSystemContext* context, CInterfaceHub* hub);
    ~CGameThread() override;

    bool Start() override;
    // From the window thread it runs the boxes this thread asks for while
    // it waits: the last frame's exception box must not wait for a thread
    // that waits for it.
    bool Stop() override;
    // The frame loop; 0 when the thread ends.
    std::int32_t Run() override;

    // The frame lock: a frame runs under it, so it guards the scenes, the
    // script process and its threads. The window thread takes it while it
    // resets the device, changes the display mode or hands a message box's
    // answer to a script, and clears the run flag at exit.
    CCriticalSection& GetLock() { return m_lock; }
    void SetRunFlag(std::uint32_t run) { m_runFlag.store(run); }
    std::uint32_t GetRunFlag() const { return m_runFlag.load(); }
    std::uint32_t IsDeviceUsable() const { return m_deviceUsable.load(); }
    void SetDeviceUsable(std::uint32_t usable) { m_deviceUsable.store(usable); }
    CSystemContext* GetSystemContext() const { return m_context; }
    CInterfaceHub* GetHub() const { return m_hub; }

    // Set before Start: after that many frames the thread posts WM_CLOSE once,
    // so a run without a player ends through the normal exit path, and 30
    // frames later the end itself, should an exit event have kept the game
    // going. 0: no limit.
    void SetFrameLimit(std::uint32_t frames) { m_frameLimit.store(frames); }
    std::uint32_t GetFrameLimit() const { return m_frameLimit.load(); }
    // Frames that ran with the run flag set.
    std::uint32_t GetFrameCount() const { return m_frameCount.load(); }

    // The next drawn frame is composed and presented whatever the scene says:
    // for the window thread when the window lost its picture (an expose, a
    // resize, a new display mode).
    void RequestRedraw() { m_redrawRequested.store(1); }
    // Frames composed and presented, and frames whose drawing was skipped
    // because nothing on screen changed.
    std::uint32_t GetComposedFrames() const { return m_composedFrames.load(); }
    std::uint32_t GetStillFrames() const { return m_stillFrames.load(); }

    std::uint32_t GetPlaySeconds() const { return m_playSeconds.load(); }
    // The code of the exception that ended the game with the error box, or 0
    // while none did (1 for an exception whose code is 0).
    std::uint32_t GetFailureCode() const { return m_failureCode.load(); }
    // The pacer, for the window thread's reset after a device recovery.
    CFrameRateController* GetFramePacer() const { return m_pacer.GetPointer(); }
    CTimerScheduler* GetScheduler() const { return m_scheduler.GetPointer(); }
    // Null until Run has made it.
    CWorkerPool* GetWorkerPool() const { return m_workerPool.GetPointer(); }

    // Adds one second of play time and stores it in the user settings.
    void TickPlayTime();

private:
    class CPlayTimeCallback;

    static void PacerSleep(void* self, std::uint32_t milliseconds);
    void StartRun();
    // One pass of the loop; false when the next frame starts without a wait.
    bool RunFrame();
    void DrawFrame();
    void LockFrame();
    void ShowException(const IException& e);

    CSystemContext* m_context = nullptr;
    CInterfaceHub* m_hub = nullptr;
    CCriticalSection m_lock;
    smart_ptr<CFrameRateController> m_pacer;
    smart_ptr<CTimerScheduler> m_scheduler;
    smart_ptr<CWorkerPool> m_workerPool;
    std::atomic<std::uint32_t> m_playSeconds{0};
    // Both cross threads: the window thread writes them.
    std::atomic<std::uint32_t> m_deviceUsable{1};
    std::atomic<std::uint32_t> m_runFlag{1};
    std::atomic<std::uint32_t> m_frameLimit{0};
    std::atomic<std::uint32_t> m_frameCount{0};
    std::atomic<std::uint32_t> m_failureCode{0};
    std::atomic<std::uint32_t> m_redrawRequested{1};
    std::atomic<std::uint32_t> m_composedFrames{0};
    std::atomic<std::uint32_t> m_stillFrames{0};
    // True while no Run is under way.
    std::atomic<bool> m_ended{true};
};
