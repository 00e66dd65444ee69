#pragma once
// CSoundWorker: one pooled worker thread of the sound device. It sleeps on its
// wake event, runs the task it is given, signals its done event after each
// command and ends on the quit command. The task event is handed to the
// sound that runs on the worker; the sound waits on it and is woken through it.

#include <cstdint>
#include <memory>

#include "core/threads/lock.h"
#include "platform/os/native_thread.h"

class CSoundWorker {
public:
    using TaskFunction = std::uint32_t (*)(void* argument);
    using ThreadHandle = platform::os::Thread*;

    enum Command : std::uint32_t { None = 0, Quit = 1, Run = 2 };

    CSoundWorker() = default;
    CSoundWorker(const CSoundWorker&) = delete;
    CSoundWorker& operator=(const CSoundWorker&) = delete;
    // Stops the thread when it still runs.
    ~CSoundWorker();

    // Stops any thread it has, then starts a new one; false when the system
    // refuses the thread.
    bool Start();
    // Asks the thread to quit, wakes a task still running and waits for the
    // thread to end.
    void Stop();

    // Hands the thread a task and wakes it.
    void Assign(TaskFunction function, void* argument, std::int32_t priority);
    void WaitDone();
    void SetPriority(std::int32_t priority);

    ThreadHandle GetThread() const { return m_thread.get(); }
    CEvent* GetTaskEvent() { return m_taskEvent.get(); }

private:
    static void Entry(void* self);
    void Main();

    std::unique_ptr<platform::os::Thread> m_thread;
    std::uint32_t m_threadId = 0;
    std::unique_ptr<CEvent> m_taskEvent;
    std::unique_ptr<CEvent> m_doneEvent;
    std::uint32_t m_command = None;
    TaskFunction m_function = nullptr;
    void* m_argument = nullptr;
    CEvent m_wake{false};
    CCriticalSection m_lock;
    std::uint32_t m_result = 0;
};
