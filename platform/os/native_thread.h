#pragma once
// Threads with a start latch, best-effort priorities and a cooperative pause
// gate. Linux cannot suspend another thread, so a paused thread stops at its
// next safe point: a call of PassGate, or the end of a wait made inside an
// IdleScope. A thread blocked in such a wait counts as already paused.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace platform::os {

struct ThreadState;

// The engine's priority scale (-15 … 15) and its named levels.
inline constexpr int kThreadPriorityIdle = -15;
inline constexpr int kThreadPriorityLowest = -2;
inline constexpr int kThreadPriorityBelowNormal = -1;
inline constexpr int kThreadPriorityNormal = 0;
inline constexpr int kThreadPriorityAboveNormal = 1;
inline constexpr int kThreadPriorityHighest = 2;
inline constexpr int kThreadPriorityTimeCritical = 15;

// Processors available to the process; at least 1.
std::uint32_t ProcessorCount();

// For tests: the creation after the next `creations` ones is refused; a
// negative value refuses none.
void FailThreadCreationAfter(int creations);

class Thread {
public:
    using Entry = void (*)(void* argument);

    // Starts a thread that waits at its start latch until Go; null when the
    // system refuses to create it.
    static std::unique_ptr<Thread> Create(Entry entry, void* argument);

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    // A thread that was not joined is detached.
    ~Thread();

    void Go();
    std::uint32_t Id() const { return m_id; }
    // Waits until the thread has ended; never call it from the thread itself.
    void Join();
    // Applies a priority on the engine's scale as a nice value; false when the
    // system refused (raising usually needs privileges).
    bool SetPriority(int priority);

    // Returns once the thread stands at its gate, is blocked in an idle wait,
    // or has ended.
    void Pause();
    void Release();
    bool IsPaused();

    // Safe point of the calling thread: blocks while its pause is requested.
    // Does nothing on threads not made by Create.
    static void PassGate();
    // For the calling thread. While deferred, a wake-up of this thread does
    // not take the core from the thread that woke it: it runs at the next
    // scheduling point instead. Cleared, it is an ordinary thread again, and
    // so are the threads it starts. False when the system refused.
    static bool SetDeferredWakeup(bool deferred);

    // Marks the calling thread idle for the scope's lifetime (it may be paused
    // meanwhile); leaving the scope passes the gate.
    class IdleScope {
    public:
        IdleScope();
        IdleScope(const IdleScope&) = delete;
        IdleScope& operator=(const IdleScope&) = delete;
        ~IdleScope();

    private:
        ThreadState* m_state;
    };

private:
    Thread() = default;
    static void* Trampoline(void* state);

    std::uint32_t m_id = 0;
    bool m_joined = false;
    // Shared with the running thread, which may outlive this object when it
    // was detached.
    std::shared_ptr<ThreadState> m_state;
};

} // namespace platform::os
