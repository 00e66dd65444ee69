#pragma once
// CDecoderThread: the thread a movie decoder decodes ahead on, with a stop
// event the owner sets to end it and a wake event that tells the loop new
// room or a new position is there. The owner embeds it and calls Init once
// and Destroy at the end.

#include <cstdint>
#include <memory>

#include "core/threads/lock.h"
#include "core/threads/thread.h"

class CDecoderThread {
public:
    using Entry = void (*)(void* argument);

    // Results of Wait.
    static constexpr int kWaitStop = 0;
    static constexpr int kWaitWake = 1;
    static constexpr int kWaitTimeout = -1;

    CDecoderThread() = default;
    CDecoderThread(const CDecoderThread&) = delete;
    CDecoderThread& operator=(const CDecoderThread&) = delete;
    ~CDecoderThread();

    // Creates both events unsignalled.
    void Init();
    // Stops a running thread, then runs entry (argument) on a new one and
    // returns once it has begun; false when no thread could be made.
    bool Start(Entry entry, void* argument);
    void SetPriority(int priority);
    void Wake();
    // Until the stop or the wake event is signalled or milliseconds pass
    // (INFINITE waits without limit); the stop event wins when both are set.
    int Wait(std::uint32_t milliseconds);
    bool IsStopRequested() const;
    // Asks the thread to end and waits for it. From the thread itself it only
    // asks, since a thread cannot wait for its own end.
    void Stop();
    void Destroy();

    bool IsRunning() const { return m_thread != nullptr; }

private:
    static std::int32_t Trampoline(void* self);

    std::unique_ptr<CEvent> m_stop;
    std::unique_ptr<CEvent> m_wake;
    // Written by the owner only while no decode thread runs (before it
    // starts, after it is joined), so the thread itself may read it.
    std::unique_ptr<CThread> m_thread;
    Entry m_entry = nullptr;
    void* m_argument = nullptr;
};
