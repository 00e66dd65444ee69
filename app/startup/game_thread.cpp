// The game thread's frame loop, play-time tick and exception path.

#include "app/startup/game_thread.h"

#include <string>
#include <thread>

#include "app/display/setting_read.h"
#include "app/errors/system_error.h"
#include "app/hub/interface_hub.h"
#include "app/hub/system_context.h"
#include "app/scene/scene_stack.h"
#include "app/settings/setting_set.h"
#include "app/settings/setting_tables.h"
#include "app/settings/user_settings.h"
#include "app/window/main_window_handler.h"
#include "core/debug/debug_output.h"
#include "core/errors/detailed_exception.h"
#include "core/errors/exception.h"
#include "core/text/format.h"
#include "core/threads/task_pool.h"
#include "core/time/frame_rate.h"
#include "graphics/device/direct3d_device.h"
#include "graphics/device/draw_context.h"
#include "graphics/device/draw_context_slot.h"
#include "input/area/input_area_manager.h"
#include "input/mouse/mouse.h"
#include "platform/os/last_error.h"
#include "platform/os/native_thread.h"
#include "platform/window/window.h"
#include "script/vm/process/script_process.h"
#include "sound/manager/sound_3d_manager.h"

namespace {

constexpr std::uint64_t kPlayTimeCallbackId = 1;
constexpr std::uint64_t kPlayTimePeriodMs = 1000;
constexpr std::uint64_t kDefaultFps = 60;
constexpr std::uint32_t kSceneKindGame = 1;
// Frames after the limit's close request until the run is ended anyway.
constexpr std::uint32_t kFrameLimitGrace = 30;
constexpr std::uint32_t kLockYieldRounds = 1000;

} // namespace

class CGameThread::CPlayTimeCallback : public ITimedCallback {
public:
    explicit CPlayTimeCallback(CGameThread* thread) : m_thread(thread) {}
    void Invoke() override { m_thread->TickPlayTime(); }

private:
    CGameThread* m_thread;
};

CGameThread::CGameThread(CSystemContext* context, CInterfaceHub* hub) : m_context(context), m_hub(hub) {
    m_pacer.Reset(new CFrameRateController());
    m_pacer->SetSleepFunction(&CGameThread::PacerSleep, this);
    // No time source: the play time runs on real time, not the pausable frame timer.
    m_scheduler.Reset(new CTimerScheduler());
    std::int64_t sum = 0;
    m_context->m_userSettings->GetInteger(user_setting::RunTimeSum, sum);
    m_playSeconds = static_cast<std::uint32_t>(sum);
}

CGameThread::~CGameThread() {
    Stop();
    m_workerPool.Release();
    m_scheduler.Release();
    m_pacer.Release();
}

void CGameThread::PacerSleep(void* self, std::uint32_t milliseconds) {
    // The thread's own sleep: a stop request ends the frame wait at once.
    static_cast<CGameThread*>(self)->Sleep(milliseconds);
}

void CGameThread::TickPlayTime() {
    const std::uint32_t seconds = m_playSeconds.load() + 1;
    m_playSeconds = seconds;
    m_context->m_userSettings->SetInteger(user_setting::RunTimeSum, static_cast<std::int64_t>(seconds));
}

void CGameThread::StartRun() {
    const CSettingSet& init = *m_context->m_initSettings.Deref();
    std::uint64_t fps = kDefaultFps;
    if (setting_read::Pointer(init, init_setting::DrawFPS) != nullptr)
        fps = static_cast<std::uint64_t>(setting_read::Integer(init, init_setting::DrawFPS));
    m_pacer->SetFPS(fps);
    // A thread started again keeps its scheduler: the last run's tick goes,
    // or the play time would count twice.
    m_scheduler->Clear();
    m_scheduler->AddAfter(kPlayTimeCallbackId, kPlayTimePeriodMs, kPlayTimePeriodMs, CTimerScheduler::kForever,
                          new CPlayTimeCallback(this));
    m_workerPool.Reset(new CWorkerPool());
    CSettingSetIntegerReader reader(m_context->m_initSettings);
    m_workerPool->Initialize(&reader);
    m_hub->m_sceneStack->SetScene(kSceneKindGame);
}

void CGameThread::LockFrame() {
    // A frame that follows the last at once would take the lock back before
    // a thread waiting for it (the window thread) wakes: that one goes first.
    for (std::uint32_t round = 0; round < kLockYieldRounds && m_lock.HasWaiters(); ++round)
        std::this_thread::yield();
    if (m_lock.TryLock() != 0)
        return;
    // The window thread suspends this thread while it holds the lock, so the
    // wait for it must count as a safe point of the cooperative suspend.
    platform::os::Thread::IdleScope idle;
    m_lock.Lock();
}

bool CGameThread::Start() {
    // A thread still running ends first, so its end cannot count for the new one.
    Stop();
    m_ended = false;
    if (CThread::Start())
        return true;
    m_ended = true;
    return false;
}

bool CGameThread::Stop() {
    // A script that never waits would keep its frame, and so this thread,
    // running for ever: its turn ends at the next instruction.
    if (GetThreadId() != 0)
        CScriptProcess::SetTurnsEnding(true);
    RequestStop();
    while (GetThreadId() != 0 && !m_ended.load()) {
        if (!platform::window::ServeWindowRequests(10))
            break;
    }
    if (!CThread::Stop())
        return false;
    CScriptProcess::SetTurnsEnding(false);
    CScriptProcess::SetRunTimeBudget(0);
    return true;
}

std::int32_t CGameThread::Run() {
    // Set here, not in Start: starting stops the thread first, which clears them.
    CScriptProcess::SetTurnsEnding(!IsRunning());
    CScriptProcess::SetRunTimeBudget(CScriptProcess::kGameRunTimeBudgetMs);
    try {
        StartRun();
        while (IsRunning()) {
            if (RunFrame())
                m_pacer->WaitNextFrame();
        }
    } catch (const IException& e) {
        ShowException(e);
    }
    m_ended = true;
    return 0;
}

bool CGameThread::RunFrame() {
    LockFrame();
    struct Unlock {
        CCriticalSection& lock;
        ~Unlock() { lock.Unlock(); }
    } unlock{m_lock};
    if (m_runFlag.load() == 0)
        return true;

    CDirect3DDevice* device = m_context->m_graphicsDevice.Deref();
    SetDrawContext(*m_workerPool, GetDeviceDrawContext(device));
    CScaledMouse* mouse = m_context->m_mouse.Deref();
    mouse->Update();
    // The areas replay the input queued by the window thread against the
    // mouse position of this frame.
    if (CInputAreaManager* areas = m_hub->m_inputAreaManager.GetPointer())
        areas->ProcessInput();
    m_hub->UpdateFrame();
    m_scheduler->Update();

    bool wait = true;
    if (m_deviceUsable.load() != 0) {
        m_hub->m_sceneStack->Update(*m_workerPool);
        m_hub->GetSound3DManager()->Update();
        if (m_pacer->IsLate() == 0 && m_runFlag.load() != 0) {
            DrawFrame();
            m_hub->m_shownFrames.fetch_add(1);
        }
        if (!device->IsDeviceReady()) {
            m_hub->PostWindowMessage(static_cast<std::uint32_t>(EngineWindowMessage::DeviceLost), 0, 0);
            m_deviceUsable = 0;
        }
    } else {
        const bool usable = device->RestoreDevice();
        m_deviceUsable = usable ? 1 : 0;
        if (usable) {
            // A reset device holds no picture of its own.
            m_redrawRequested = 1;
            m_pacer->Reset();
            wait = false;
        }
    }

    const std::uint32_t frames = m_frameCount.load() + 1;
    m_frameCount = frames;
    const std::uint32_t limit = m_frameLimit.load();
    if (limit != 0 && frames == limit)
        m_hub->PostWindowMessage(platform::window::WM_CLOSE, 0, 0);
    // A script's exit event may answer the close request and never end the
    // game: the limit still ends the run a little later.
    if (limit != 0 && frames == limit + kFrameLimitGrace)
        m_hub->PostWindowMessage(static_cast<std::uint32_t>(EngineWindowMessage::Terminate), 0, 0);
    return wait;
}

void CGameThread::DrawFrame() {
    m_hub->m_sceneStack->Prepare(*m_workerPool);
    CDrawContext* drawContext = GetDrawContext(*m_workerPool);
    if (drawContext == nullptr) {
        m_hub->m_sceneStack->Render(*m_workerPool);
        return;
    }
    // A still picture is neither composed nor presented again: the target
    // and the window keep the last one. The request is taken first, so one
    // made while this frame draws still counts for the next.
    const bool requested = m_redrawRequested.exchange(0) != 0;
    if (!requested && m_hub->m_sceneStack->IsFrameChanged() == 0 && drawContext->IsDrawing() == 0) {
        m_stillFrames = m_stillFrames.load() + 1;
        return;
    }
    m_composedFrames = m_composedFrames.load() + 1;
    IDrawTarget& target = *drawContext;
    ILockable* deviceLock = nullptr;
    bool began = false;
    // Whatever the render pass throws, a begun frame is ended and presented
    // and the device lock is given back.
    struct Finish {
        IDrawTarget& target;
        ILockable*& lock;
        bool& began;
        ~Finish() {
            if (began)
                target.EndDraw();
            target.Present();
            if (lock != nullptr)
                lock->Unlock();
        }
    } finish{target, deviceLock, began};
    if (target.IsDrawing() == 0) {
        deviceLock = m_context->m_graphicsDevice->GetLock();
        if (deviceLock != nullptr)
            deviceLock->Lock();
        began = target.BeginDraw() != 0;
    }
    m_hub->m_sceneStack->Render(*m_workerPool);
}

void CGameThread::ShowException(const IException& e) {
    // Set before the box: the exit it leads to must not count as a good one.
    m_failureCode = e.GetCode() != 0 ? static_cast<std::uint32_t>(e.GetCode()) : 1u;
    std::u16string text;
    if (e.GetMessage() != nullptr && e.GetMessage()[0] != u'\0') {
        text = e.GetMessage();
    } else if (const char16_t* message = GetSystemErrorMessage(static_cast<std::int32_t>(e.GetCode()))) {
        text = message;
    }
    std::u16string box = Format(u"%s code[0x%08lx,0x%08lx]", text.c_str(), static_cast<std::uint32_t>(e.GetCode()),
                                static_cast<std::uint32_t>(e.GetSubCode()));
    // A script's runtime error also says where it happened.
    if (const auto* detailed = dynamic_cast<const CDetailedException*>(&e);
        detailed != nullptr && !detailed->Detail().empty())
        box += u"\n" + detailed->Detail();
    const auto showCursor = static_cast<std::uint32_t>(EngineWindowMessage::ShowCursor);
    // The hub may itself be what failed: the box still comes, without an owner.
    platform::window::HWND window = nullptr;
    try {
        m_hub->PostWindowMessage(showCursor, 0, 1);
        window = m_hub->GetMainWindow();
    } catch (const IException&) {
    }
    platform::os::SetLastError(0);
    const std::int32_t shown =
        platform::window::MessageBoxW(window, box.c_str(), u"Throw Exception!", platform::window::MB_ICONHAND);
    const std::uint32_t error = platform::os::GetLastError();
    // No box could be shown: the run log keeps what the player never saw.
    if (shown == 0 && error != 0 && m_context != nullptr && !m_context->m_runLog.IsEmpty())
        m_context->m_runLog->Printf(u"Message box not shown (error %u): %s: %s", error, u"Throw Exception!",
                                    box.c_str());
    try {
        m_hub->PostWindowMessage(showCursor, 0, 0);
        m_hub->PostWindowMessage(static_cast<std::uint32_t>(EngineWindowMessage::Terminate), 0, 0);
    } catch (const IException&) {
    }
    RequestStop();
}
