/*
 * Declares the script thread and the table that schedules it. A thread joins a small state machine
 * (state, parameter, wait timer, one event slot) with the register context and value stack its
 * code runs on. The constructor creates the timers, while context and stack come from outside and
 * must be set before they are used or archived. The table holds the threads in a list, tracks used
 * numbers in a bitmap and keeps two list positions, from which GetCurrentThread finds the running
 * thread.
 */
#pragma once
// Script threads: numbered records scheduled on the game thread, and the
// table that keeps them in run order. Neither holds a lock: the thread that
// runs the process owns them (in the engine the game thread, under its frame
// lock), and any other thread takes that lock before it touches them.

#include <cstdint>
#include <list>
#include <string>

#include "core/memory/callback.h"
#include "core/memory/smart_ptr.h"
#include "core/time/clock.h"
#include "files/archive/archive.h"
#include "script/vm/register_script.h"
#include "script/vm/script_event.h"

class CScriptStack;
class CScriptLibrary;
class IScriptHeap;

// Save writes these numbers into archives as they are, so renumbering them would change the
// meaning of existing saves.
enum ScriptThreadState : std::uint32_t {
    THREAD_RUNNING = 1,
    THREAD_SUSPENDED = 2,
    THREAD_SLEEPING = 3,
    THREAD_WAIT_EVENT = 4,
    THREAD_WAIT_OBJECT = 5,
    THREAD_WAIT_THREAD = 6,
    THREAD_DELETED = 7,
    THREAD_ENDED = 8,
};

class CScriptThread : public ISerializable {
public:
    // A wait parameter that never times out.
    static constexpr std::uint64_t kInfinite = 0xFFFFFFFFu;

    explicit CScriptThread(std::uint32_t number);
    CScriptThread(const CScriptThread&) = delete;
    CScriptThread& operator=(const CScriptThread&) = delete;
    ~CScriptThread() override = default;

    int Save(IArchive& archive) override;
    int Load(IArchive& archive) override;

    int SetState(std::uint32_t state, std::uint64_t parameter);
    std::uint32_t Suspend();
    std::uint32_t Resume();
    int Awake();
    int Sleep(std::uint64_t milliseconds);
    int WaitForEvent(std::uint64_t timeout);
    int WaitForCompletion(std::uint64_t timeout);
    int SetEventCode(std::int64_t code, const char16_t* name, std::uint64_t parameter);
    int SetEventCode(std::int64_t code, const std::u16string& name, std::uint64_t parameter);
    int SetEvent(const CScriptEvent& event);
    bool GetEvent(CScriptEvent& event) const;
    // Null outputs are skipped; returns false when no event is set.
    bool GetEventCode(std::int64_t* code, std::u16string* name, std::uint64_t* parameter) const;
    int ClearEvent();

    void SetPriority(std::int32_t priority) { m_priority = priority; }
    void SetAttribute(std::uint64_t attribute) { m_attribute = attribute; }
    void SetContext(const smart_ptr<register_script>& context) { m_context = context; }
    void SetStack(const smart_ptr<CScriptStack>& stack) { m_stack = stack; }
    const smart_ptr<CScriptStack>& GetStack() const { return m_stack; }
    // smart_ptr_exception 1 when missing.
    ITimer& GetWaitTimer() const { return *m_waitTimer.Deref(); }
    ITimer& GetAgeTimer() const { return *m_ageTimer.Deref(); }
    register_script& GetContext() const { return *m_context.Deref(); }
    CScriptStack& GetStackObject() const { return *m_stack.Deref(); }
    // The way to test whether a context exists, since GetContext throws when it is missing.
    const smart_ptr<register_script>& GetContextHolder() const { return m_context; }

    std::uint32_t GetNumber() const { return m_number; }
    std::int32_t GetPriority() const { return m_priority; }
    std::uint32_t GetSuspendCount() const { return m_suspendCount; }
    std::uint64_t GetAttribute() const { return m_attribute; }
    std::uint64_t GetParameter() const { return m_parameter; }
    std::uint32_t GetState() const { return m_state; }
    std::uint32_t GetSavedState() const { return m_savedState; }

private:
    std::uint32_t m_number;
    // Lower values come earlier in the run order.
    std::int32_t m_priority = 0;
    // Suspensions counted by Suspend; Resume restores the saved state when the count is 1 or 0.
    std::uint32_t m_suspendCount = 0;
    std::uint64_t m_attribute = 0;
    // Timeout, awaited thread number or wait result, depending on m_state.
    std::uint64_t m_parameter = 0;
    std::uint32_t m_state = THREAD_SUSPENDED;
    // The state to return to after a suspension. THREAD_SUSPENDED here means that nothing is
    // parked, which is the condition for Suspend to take effect.
    std::uint32_t m_savedState = THREAD_SUSPENDED;
    // -1 means no event. PrepareCurrentThread ends a wait for codes of 0 and above.
    std::int64_t m_eventCode = -1;
    std::uint64_t m_eventParameter = ~0ull;
    std::u16string m_eventName;
    // Restarted by each sleep or wait and compared with m_parameter; the age timer is not
    // restarted by these calls.
    smart_ptr<ITimer> m_waitTimer;
    smart_ptr<ITimer> m_ageTimer;
    smart_ptr<register_script> m_context;
    smart_ptr<CScriptStack> m_stack;
};

class CScriptThreadTable : public ISerializable {
public:
    // Valid numbers are 0 to 2047. It must remain a multiple of 32 for the bitmap words, and it
    // sets the size of the saved map, so Load rejects tables saved with a larger or smaller value.
    static constexpr std::uint32_t kThreadCount = 2048;
    // The sort is ascending, so -256 places the event thread ahead of threads with the default
    // priority 0, and pending events are handled first.
    static constexpr std::int32_t kEventThreadPriority = -256;
    // Names the event thread's code in its context.
    static constexpr const char16_t* kEventProcName = u"*EventProc";

    CScriptThreadTable();
    // Copied iterators would still point into the other table's list.
    CScriptThreadTable(const CScriptThreadTable&) = delete;
    CScriptThreadTable& operator=(const CScriptThreadTable&) = delete;
    ~CScriptThreadTable() override = default;

    int Save(IArchive& archive) override;
    int Load(IArchive& archive) override;

    // Wired once by the process; none is owned.
    void SetLibrary(CScriptLibrary* library) { m_library = library; }
    // Until a queue is set, the event thread does not run and deleting a thread releases no
    // handlers.
    void SetEventQueue(IScriptEventQueue* queue) { m_eventQueue = queue; }
    // Given to the stacks that Load creates, so it has to be set before a table is loaded.
    void SetHeap(IScriptHeap* heap) { m_heap = heap; }

    std::int32_t CreateThread();
    // Returns 0 on success and -1 if thread 0 exists already.
    std::int32_t CreateEventThread();
    CScriptThread* FindThread(std::int32_t number);
    bool DeleteThread(std::int32_t number);
    bool SetPriority(std::int32_t number, std::int32_t priority);
    bool GetPriority(std::int32_t number, std::int32_t& priority);
    bool GetAttribute(std::int32_t number, std::uint64_t& attribute);
    bool SetAttribute(std::int32_t number, std::uint64_t attribute);
    bool SetThreadEventCode(std::int32_t number, std::int64_t code, const char16_t* name, std::uint64_t parameter);
    bool SetThreadEventCode(std::int32_t number, std::int64_t code, const std::u16string& name,
                            std::uint64_t parameter);
    bool SetThreadEvent(std::int32_t number, const CScriptEvent& event);
    std::int32_t SuspendThread(std::int32_t number);
    std::int32_t ResumeThread(std::int32_t number);
    int AwakeThread(std::int32_t number);
    // Inline: the interpreter asks for it on every stack access.
    CScriptThread* GetCurrentThread() {
        if (m_currentPosition != m_threads.end())
            return m_currentPosition->GetPointer();
        if (m_eventPosition != m_threads.end())
            return m_eventPosition->GetPointer();
        return nullptr;
    }

    void BeginRun();
    bool PrepareCurrentThread();
    // False ends the pass; BeginRun must be called before the next one.
    bool Advance();

    // callback(std::u16string name, std::uint32_t readMark, std::uint32_t ip)
    void ReportPositions(const CCallback& callback);
    void Clear();
    // Clear followed by a new event thread, the state a new table starts in.
    void Reset();
    // Empties every thread's value stack; the threads stay.
    void ClearStacks();

    bool IsInUse(std::int32_t number) const;
    std::size_t GetThreadCount() const { return m_threads.size(); }
    bool GetResortFlag() const { return m_resort != 0; }
    // Numbers in list order.
    std::list<std::int32_t> GetOrder() const;

private:
    using ThreadList = std::list<smart_ptr<CScriptThread>>;

    // Number 70 is bit 6 of word 2. There is no range check, so callers must pass a number below
    // kThreadCount.
    void SetBit(std::uint32_t number) { m_used[number / 32] |= 1u << (number % 32); }
    void ClearBit(std::uint32_t number) { m_used[number / 32] &= ~(1u << (number % 32)); }
    ThreadList::iterator Find(std::int32_t number);
    bool HasPendingEvent() const;

    CScriptLibrary* m_library = nullptr;
    IScriptEventQueue* m_eventQueue = nullptr;
    IScriptHeap* m_heap = nullptr;
    // Nonzero when the list may be out of priority order; BeginRun sorts and clears it.
    std::uint32_t m_resort = 0;
    // One bit per number, set for each thread in m_threads.
    std::uint32_t m_used[kThreadCount / 32] = {};
    ThreadList m_threads;
    // Members are initialised in declaration order, so both iterators must stay below m_threads,
    // whose end() they take.
    ThreadList::iterator m_eventPosition = m_threads.end();
    ThreadList::iterator m_currentPosition = m_threads.end();
};
