/*
 * Runs script threads cooperatively, with one current thread at a time, and saves and restores
 * them. A pass starts with BeginRun, which sorts the list by priority and stands at its head;
 * PrepareCurrentThread then decides whether the current thread may run, and Advance moves on until
 * it returns false. Sleeping and waiting calls just record a state, a parameter and a timer start,
 * and PrepareCurrentThread later turns a finished wait into THREAD_RUNNING. Thread 0 is the event
 * thread, which runs handlers taken from the event queue. The bitmap of used numbers and the
 * thread list must change together, because lookups consult the bitmap first.
 */
#include "script/vm/script_thread.h"

#include "core/errors/exception.h"
#include "script/vm/file/script_library.h"
#include "script/vm/script_stack.h"

CScriptThread::CScriptThread(std::uint32_t number) : m_number(number) {
    m_waitTimer.Reset(new CStopwatch());
    m_ageTimer.Reset(new CStopwatch());
}

// The parameter's meaning follows the state: a timeout for sleeps and waits, a thread number for
// THREAD_WAIT_THREAD, and the outcome of the wait once the thread is running again. The suspend
// count restarts at zero.
int CScriptThread::SetState(std::uint32_t state, std::uint64_t parameter) {
    m_state = state;
    m_parameter = parameter;
    m_suspendCount = 0;
    return 1;
}

std::uint32_t CScriptThread::Suspend() {
    // A saved state other than THREAD_SUSPENDED means an earlier call has already parked the real
    // state. Going on would overwrite it with THREAD_SUSPENDED and leave Resume nothing to return
    // to.
    if (m_savedState != THREAD_SUSPENDED)
        return 0;
    m_savedState = m_state;
    m_state = THREAD_SUSPENDED;
    // The result is the count before this call, so a first suspension returns 0, the same value as
    // a refused one.
    return m_suspendCount++;
}

std::uint32_t CScriptThread::Resume() {
    if (m_state != THREAD_SUSPENDED)
        return 0;
    const std::uint32_t before = m_suspendCount;
    // Widening to signed 64 bits makes a count of 0 give -1 instead of wrapping to 4294967295. A
    // count of 3 drops to 2 and the thread stays suspended; a count of 1 or 0 falls through and
    // ends the suspension.
    if (static_cast<std::int64_t>(before) - 1 > 0) {
        m_suspendCount = before - 1;
        return before;
    }
    m_suspendCount = 0;
    // A new thread has THREAD_SUSPENDED as its saved state too, so Resume alone does not start it;
    // it first needs a state from SetState or one of the wait methods.
    m_state = m_savedState;
    // Marks the parked state as used up, which lets the next Suspend pass its check.
    m_savedState = THREAD_SUSPENDED;
    return before;
}

// Ends a sleep early or on time. A thread suspended in its sleep has THREAD_SLEEPING in
// m_savedState, so that copy is changed instead: the thread stays suspended and is running once
// Resume restores it. In other states nothing changes, and the result is still 1.
int CScriptThread::Awake() {
    if (m_state == THREAD_SLEEPING) {
        m_state = THREAD_RUNNING;
        m_parameter = 0;
    } else if (m_savedState == THREAD_SLEEPING) {
        m_savedState = THREAD_RUNNING;
        m_parameter = 0;
    }
    return 1;
}

int CScriptThread::Sleep(std::uint64_t milliseconds) {
    m_state = THREAD_SLEEPING;
    m_parameter = milliseconds;
    GetWaitTimer().Restart();
    return 1;
}

int CScriptThread::WaitForEvent(std::uint64_t timeout) {
    // An event code left from before would make PrepareCurrentThread end this wait at once.
    ClearEvent();
    m_state = THREAD_WAIT_EVENT;
    m_parameter = timeout;
    GetWaitTimer().Restart();
    return 1;
}

// Differs from WaitForEvent in the state alone, and that decides what happens to the event on
// wake-up: PrepareCurrentThread clears it for THREAD_WAIT_OBJECT and leaves it readable for
// THREAD_WAIT_EVENT.
int CScriptThread::WaitForCompletion(std::uint64_t timeout) {
    ClearEvent();
    m_state = THREAD_WAIT_OBJECT;
    m_parameter = timeout;
    GetWaitTimer().Restart();
    return 1;
}

// Stores the event without touching the state; a waiting thread is released at its next
// PrepareCurrentThread. There is one slot, so a second event replaces an unread first one. A null
// name is stored as an empty one.
int CScriptThread::SetEventCode(std::int64_t code, const char16_t* name, std::uint64_t parameter) {
    m_eventCode = code;
    m_eventName = name != nullptr ? name : u"";
    m_eventParameter = parameter;
    return 1;
}

int CScriptThread::SetEventCode(std::int64_t code, const std::u16string& name, std::uint64_t parameter) {
    m_eventCode = code;
    m_eventName = name;
    m_eventParameter = parameter;
    return 1;
}

int CScriptThread::SetEvent(const CScriptEvent& event) {
    return SetEventCode(static_cast<std::int64_t>(event.code), event.name, event.parameter);
}

// Copies the event without consuming it, so repeated calls give the same answer until ClearEvent
// or a new wait. When the code is -1, meaning no event, the caller's structure is left untouched.
bool CScriptThread::GetEvent(CScriptEvent& event) const {
    if (m_eventCode == -1)
        return false;
    event.code = static_cast<std::uint64_t>(m_eventCode);
    event.parameter = m_eventParameter;
    event.name = m_eventName;
    return true;
}

// Each output may be null when the caller does not want it. With no event set, none of them is
// written, so callers should initialise them first, as PrepareCurrentThread does with -1.
bool CScriptThread::GetEventCode(std::int64_t* code, std::u16string* name, std::uint64_t* parameter) const {
    if (m_eventCode == -1)
        return false;
    if (code != nullptr)
        *code = m_eventCode;
    if (name != nullptr)
        *name = m_eventName;
    if (parameter != nullptr)
        *parameter = m_eventParameter;
    return true;
}

int CScriptThread::ClearEvent() {
    m_eventCode = -1;
    m_eventParameter = ~0ull;
    m_eventName.clear();
    return 1;
}

int CScriptThread::Save(IArchive& archive) {
    // Elapsed times are stored instead of clock readings, so a wait can carry on after a load with
    // the time it had already used.
    std::uint64_t age = GetAgeTimer().GetElapsed();
    std::uint64_t wait = GetWaitTimer().GetElapsed();
    archive.Serialize(m_number).Serialize(m_priority).Serialize(m_suspendCount).Serialize(m_attribute);
    archive.Serialize(m_parameter).Serialize(m_state).Serialize(m_savedState).Serialize(m_eventCode);
    archive.Serialize(m_eventParameter).Serialize(m_eventName);
    archive.Serialize(age).Serialize(wait);
    // The context and the stack must have been set by now, since their accessors throw when the
    // pointer is missing.
    archive.Serialize(GetContext());
    archive.Serialize(GetStackObject());
    return 1;
}

// Reads the fields in exactly the order Save writes them; a field added to one must be added at
// the same place in the other. The caller has to attach a context and a stack beforehand, because
// they are filled in place.
int CScriptThread::Load(IArchive& archive) {
    archive.Serialize(m_number).Serialize(m_priority).Serialize(m_suspendCount).Serialize(m_attribute);
    archive.Serialize(m_parameter).Serialize(m_state).Serialize(m_savedState).Serialize(m_eventCode);
    archive.Serialize(m_eventParameter).Serialize(m_eventName);
    std::uint64_t age = 0;
    std::uint64_t wait = 0;
    archive.Serialize(age).Serialize(wait);
    archive.Serialize(GetContext());
    GetAgeTimer().SetElapsed(age);
    GetWaitTimer().SetElapsed(wait);
    archive.Serialize(GetStackObject());
    return 1;
}

// ---------------------------------------------------------------------------

CScriptThreadTable::CScriptThreadTable() {
    Reset();
}

bool CScriptThreadTable::IsInUse(std::int32_t number) const {
    // The range check must come first: a negative or too large number would index outside m_used.
    if (number < 0 || number >= static_cast<std::int32_t>(kThreadCount))
        return false;
    return (m_used[number / 32] >> (number % 32)) & 1u;
}

CScriptThreadTable::ThreadList::iterator CScriptThreadTable::Find(std::int32_t number) {
    // The bitmap answers for unused numbers without a walk through the list. The walk can still
    // end empty-handed, so callers compare the result with end().
    if (!IsInUse(number))
        return m_threads.end();
    for (auto it = m_threads.begin(); it != m_threads.end(); ++it)
        if ((*it)->GetNumber() == static_cast<std::uint32_t>(number))
            return it;
    return m_threads.end();
}

CScriptThread* CScriptThreadTable::FindThread(std::int32_t number) {
    const auto it = Find(number);
    return it != m_threads.end() ? it->GetPointer() : nullptr;
}

bool CScriptThreadTable::HasPendingEvent() const {
    return m_eventQueue != nullptr && m_eventQueue->HasPendingEvent();
}

// Takes the lowest free number, so numbers of deleted threads are used again. The new thread is
// suspended and has neither context nor stack; the caller must supply them. Returns -1 when no
// number is free.
std::int32_t CScriptThreadTable::CreateThread() {
    std::int32_t number = -1;
    for (std::uint32_t word = 0; word < kThreadCount / 32 && number < 0; ++word) {
        if (m_used[word] == ~0u)
            continue;
        // Bit 0 of word 0 is skipped because number 0 belongs to the event thread. If that is the
        // one free bit in the word, the inner loop finds nothing and the search goes on with the
        // next word.
        for (std::uint32_t bit = word == 0 ? 1 : 0; bit < 32; ++bit) {
            if (!((m_used[word] >> bit) & 1u)) {
                number = static_cast<std::int32_t>(word * 32 + bit);
                break;
            }
        }
    }
    if (number < 0)
        return -1;
    m_threads.push_back(smart_ptr<CScriptThread>(new CScriptThread(static_cast<std::uint32_t>(number))));
    // Set after the insertion, so that an allocation failure above does not leave a number marked
    // as used without a thread.
    SetBit(static_cast<std::uint32_t>(number));
    m_resort = 1;
    return number;
}

// Creates thread 0 with an empty context, which PrepareCurrentThread fills with handler code for
// each event. Returns -1 if it already exists, and otherwise its number, 0.
std::int32_t CScriptThreadTable::CreateEventThread() {
    if (IsInUse(0))
        return -1;
    smart_ptr<CScriptThread> thread(new CScriptThread(0));
    thread->SetContext(smart_ptr<register_script>(new register_script()));
    thread->SetStack(smart_ptr<CScriptStack>(new CScriptStack(nullptr)));
    thread->SetPriority(kEventThreadPriority);
    thread->Suspend();
    m_threads.push_back(thread);
    SetBit(0);
    m_resort = 1;
    return 0;
}

bool CScriptThreadTable::DeleteThread(std::int32_t number) {
    const auto it = Find(number);
    // Thread 1, the first number CreateThread hands out in a fresh table, cannot be deleted.
    // Neither can the current thread, whose list position is still needed by Advance.
    if (it == m_threads.end() || number == 1 || it->GetPointer() == GetCurrentThread())
        return false;
    // Erasing the element would leave this iterator dangling, and GetCurrentThread may read it.
    if (m_eventPosition == it)
        m_eventPosition = m_threads.end();
    m_threads.erase(it);
    ClearBit(static_cast<std::uint32_t>(number));
    if (m_eventQueue != nullptr)
        m_eventQueue->ReleaseThreadHandlers(number);
    return true;
}

bool CScriptThreadTable::SetPriority(std::int32_t number, std::int32_t priority) {
    CScriptThread* thread = FindThread(number);
    if (thread == nullptr)
        return false;
    thread->SetPriority(priority);
    // Sorting waits for the next BeginRun, so a change made during a pass does not reorder the
    // list under the current position.
    m_resort = 1;
    return true;
}

// The output is written in both cases: an unknown number gives 0, which is also a valid priority,
// so the return value has to be checked.
bool CScriptThreadTable::GetPriority(std::int32_t number, std::int32_t& priority) {
    CScriptThread* thread = FindThread(number);
    priority = thread != nullptr ? thread->GetPriority() : 0;
    return thread != nullptr;
}

bool CScriptThreadTable::GetAttribute(std::int32_t number, std::uint64_t& attribute) {
    CScriptThread* thread = FindThread(number);
    attribute = thread != nullptr ? thread->GetAttribute() : 0;
    return thread != nullptr;
}

bool CScriptThreadTable::SetAttribute(std::int32_t number, std::uint64_t attribute) {
    CScriptThread* thread = FindThread(number);
    if (thread == nullptr)
        return false;
    thread->SetAttribute(attribute);
    return true;
}

bool CScriptThreadTable::SetThreadEventCode(std::int32_t number, std::int64_t code, const char16_t* name,
                                            std::uint64_t parameter) {
    CScriptThread* thread = FindThread(number);
    return thread != nullptr && thread->SetEventCode(code, name, parameter);
}

bool CScriptThreadTable::SetThreadEventCode(std::int32_t number, std::int64_t code, const std::u16string& name,
                                            std::uint64_t parameter) {
    CScriptThread* thread = FindThread(number);
    return thread != nullptr && thread->SetEventCode(code, name, parameter);
}

bool CScriptThreadTable::SetThreadEvent(std::int32_t number, const CScriptEvent& event) {
    CScriptThread* thread = FindThread(number);
    return thread != nullptr && thread->SetEvent(event);
}

// Returns the count from Suspend, or -1 for an unknown number; 0 is therefore not a failure.
std::int32_t CScriptThreadTable::SuspendThread(std::int32_t number) {
    CScriptThread* thread = FindThread(number);
    return thread != nullptr ? static_cast<std::int32_t>(thread->Suspend()) : -1;
}

std::int32_t CScriptThreadTable::ResumeThread(std::int32_t number) {
    CScriptThread* thread = FindThread(number);
    return thread != nullptr ? static_cast<std::int32_t>(thread->Resume()) : -1;
}

int CScriptThreadTable::AwakeThread(std::int32_t number) {
    CScriptThread* thread = FindThread(number);
    return thread != nullptr ? thread->Awake() : 0;
}

void CScriptThreadTable::BeginRun() {
    if (m_resort) {
        // std::list::sort is a stable merge sort: equal priorities keep
        // their creation order.
        m_threads.sort([](const smart_ptr<CScriptThread>& a, const smart_ptr<CScriptThread>& b) {
            return a->GetPriority() < b->GetPriority();
        });
        m_resort = 0;
    }
    // Must follow the sort, since the head of the list may have changed.
    m_currentPosition = m_threads.begin();
    m_eventPosition = m_threads.end();
}

// Decides whether the current thread may execute now, and updates its state on the way. For thread
// 0 it picks a handler, delivers the event and loads the handler's code; for others it checks
// whether their wait is over. False means the caller should move on with Advance.
bool CScriptThreadTable::PrepareCurrentThread() {
    CScriptThread* thread = GetCurrentThread();
    if (thread == nullptr)
        return false;
    if (thread->GetNumber() == 0) {
        // The queue calls build on each other: a handler is selected, then the event is delivered
        // to the thread, then the code is fetched. A failure at any step leaves the event thread
        // without new code and not run.
        if (m_eventQueue == nullptr || !m_eventQueue->HasPendingEvent() || !m_eventQueue->SelectNextHandler())
            return false;
        if (!m_eventQueue->DeliverEvent(*thread, *this))
            return false;
        smart_ptr<unsigned char> code;
        if (!m_eventQueue->GetHandlerCode(code))
            return false;
        // Moves the pointer past the head that precedes the handler's instructions.
        code.SetIndex(code.GetIndex() + CScriptEventQueue::kCodeHead);
        thread->GetContext().SetCode(kEventProcName, code);
        thread->SetState(THREAD_RUNNING, thread->GetParameter());
        return true;
    }
    const std::uint64_t parameter = thread->GetParameter();
    switch (thread->GetState()) {
    case THREAD_SLEEPING:
        // A sleep of 100 with 99 elapsed goes on; at 100 it ends. An infinite sleep needs an
        // explicit Awake.
        if (parameter != CScriptThread::kInfinite && thread->GetWaitTimer().GetElapsed() >= parameter)
            thread->Awake();
        break;
    case THREAD_WAIT_EVENT:
    case THREAD_WAIT_OBJECT: {
        std::int64_t code = -1;
        thread->GetEventCode(&code, nullptr, nullptr);
        // The parameter becomes the result of the wait: 1 when an event arrived, 0 on timeout. The
        // event is tested first, so one that arrives together with the timeout still counts.
        if (code >= 0) {
            if (thread->GetState() == THREAD_WAIT_OBJECT)
                thread->ClearEvent();
            thread->SetState(THREAD_RUNNING, 1);
        } else if (parameter != CScriptThread::kInfinite && thread->GetWaitTimer().GetElapsed() >= parameter) {
            thread->SetState(THREAD_RUNNING, 0);
        }
        break;
    }
    case THREAD_WAIT_THREAD: {
        // The awaited number is in the low 32 bits of the parameter. A thread that no longer
        // exists counts as finished, so waiting on a deleted one does not hang; there is no
        // timeout here.
        const auto awaited = static_cast<std::int32_t>(static_cast<std::uint32_t>(parameter));
        CScriptThread* other = FindThread(awaited);
        if (other == nullptr || other->GetState() == THREAD_ENDED)
            thread->SetState(THREAD_RUNNING, 0);
        break;
    }
    default:
        break;
    }
    return thread->GetState() == THREAD_RUNNING;
}

bool CScriptThreadTable::Advance() {
    // The event thread is not stepped over, so it stays current while further events are pending
    // and handles them before the walk continues.
    if (m_currentPosition != m_threads.end() && (*m_currentPosition)->GetNumber() != 0)
        ++m_currentPosition;
    for (;;) {
        if (m_currentPosition == m_threads.end()) {
            if (!HasPendingEvent()) {
                if (m_eventPosition != m_threads.end() && (*m_eventPosition)->GetNumber() == 0)
                    (*m_eventPosition)->SetState(THREAD_SUSPENDED, 0);
                m_eventPosition = m_threads.end();
                return false;
            }
            // The list is done but events arrived during the pass. The current position stays at
            // the end and m_eventPosition points to thread 0, which GetCurrentThread then returns
            // as its fallback.
            m_eventPosition = m_threads.end();
            for (auto it = m_threads.begin(); it != m_threads.end(); ++it) {
                if ((*it)->GetNumber() == 0) {
                    m_eventPosition = it;
                    break;
                }
            }
            return m_eventPosition != m_threads.end();
        }
        CScriptThread& thread = **m_currentPosition;
        if (thread.GetState() == THREAD_DELETED) {
            const std::uint32_t number = thread.GetNumber();
            // erase returns the following element, so the loop continues without another
            // increment. The number is read beforehand because the reference to the thread may not
            // outlive the erase.
            m_currentPosition = m_threads.erase(m_currentPosition);
            ClearBit(number);
            continue;
        }
        if (thread.GetNumber() != 0)
            return true;
        if (HasPendingEvent())
            return true;
        thread.SetState(THREAD_SUSPENDED, 0);
        ++m_currentPosition;
    }
}

void CScriptThreadTable::ReportPositions(const CCallback& callback) {
    for (const auto& thread : m_threads) {
        // Uses the holder because GetContext would throw for a thread that has no context yet.
        const smart_ptr<register_script>& context = thread->GetContextHolder();
        if (context.IsEmpty() || context->GetScriptName().empty())
            continue;
        callback(context->GetScriptName(), context->GetReadMark(), context->GetInstructionPointer());
    }
}

// Removes the event thread as well; Reset is the call that puts it back. Both positions must be
// set again, as clearing the list invalidates iterators to its elements.
void CScriptThreadTable::Clear() {
    m_threads.clear();
    m_currentPosition = m_threads.end();
    m_eventPosition = m_threads.end();
    for (auto& word : m_used)
        word = 0;
    m_resort = 0;
}

void CScriptThreadTable::ClearStacks() {
    for (const auto& thread : m_threads)
        if (!thread->GetStack().IsEmpty())
            thread->GetStack()->Clear();
}

void CScriptThreadTable::Reset() {
    Clear();
    CreateEventThread();
}

std::list<std::int32_t> CScriptThreadTable::GetOrder() const {
    std::list<std::int32_t> order;
    for (const auto& thread : m_threads)
        order.push_back(static_cast<std::int32_t>(thread->GetNumber()));
    return order;
}

int CScriptThreadTable::Save(IArchive& archive) {
    unsigned char map[kThreadCount / 8];
    // Writes each word lowest byte first, so the map does not depend on the machine's byte order.
    // Number 33 is bit 1 of word 1 and ends up as value 2 in byte 4.
    for (std::uint32_t w = 0; w < kThreadCount / 32; ++w)
        for (int b = 0; b < 4; ++b)
            map[w * 4 + b] = static_cast<unsigned char>(m_used[w] >> (8 * b));
    RawBlock block{map, sizeof map};
    archive.Serialize(block);
    // With no current position the marker 0xFFFFFFFF is stored; Load converts it to -1, which
    // IsInUse rejects, and the position stays at the end.
    std::uint32_t current = m_currentPosition != m_threads.end() ? (*m_currentPosition)->GetNumber() : 0xFFFFFFFFu;
    std::uint32_t count = static_cast<std::uint32_t>(m_threads.size());
    archive.Serialize(current).Serialize(count);
    for (const auto& thread : m_threads)
        archive.Serialize(*thread);
    return 1;
}

int CScriptThreadTable::Load(IArchive& archive) {
    // Read everything first, so that a damaged archive leaves the table as it was.
    unsigned char map[kThreadCount / 8];
    RawBlock block{map, sizeof map};
    archive.Serialize(block);
    std::uint32_t current = 0;
    std::uint32_t count = 0;
    archive.Serialize(current).Serialize(count);
    // A short map or more threads than numbers cannot be a saved table.
    if (block.size != sizeof map || count > kThreadCount)
        throw smart_ptr_exception(2);

    ThreadList loaded;
    // Each number once: a twin would be out of reach once the other is gone.
    std::uint32_t listed[kThreadCount / 32] = {};
    for (std::uint32_t i = 0; i < count; ++i) {
        smart_ptr<register_script> context(new register_script());
        if (m_library != nullptr) {
            CCallback loader;
            loader.Bind(m_library, &CScriptLibrary::LoadScriptCode);
            context->SetCodeLoader(loader);
        }
        // Number 0 is a placeholder that the thread's own Load overwrites. The context and stack
        // are attached first because that Load reads into them.
        smart_ptr<CScriptThread> thread(new CScriptThread(0));
        thread->SetContext(context);
        thread->SetStack(smart_ptr<CScriptStack>(new CScriptStack(m_heap)));
        archive.Serialize(*thread);
        const std::uint32_t number = thread->GetNumber();
        // The range test comes first and keeps the index into listed within bounds.
        if (number >= kThreadCount || (listed[number / 32] >> (number % 32)) & 1u)
            throw smart_ptr_exception(2);
        listed[number / 32] |= 1u << (number % 32);
        loaded.push_back(thread);
    }

    // From here on the old threads are gone; everything that can reject the archive has already
    // run.
    Clear();
    m_threads = std::move(loaded);
    for (std::uint32_t w = 0; w < kThreadCount / 32; ++w) {
        m_used[w] = 0;
        for (int b = 0; b < 4; ++b)
            m_used[w] |= static_cast<std::uint32_t>(map[w * 4 + b]) << (8 * b);
    }
    // Every listed thread must be reachable by its number.
    for (const auto& thread : m_threads)
        SetBit(thread->GetNumber());
    m_currentPosition = m_threads.end();
    m_eventPosition = m_threads.end();
    if (IsInUse(static_cast<std::int32_t>(current)))
        m_currentPosition = Find(static_cast<std::int32_t>(current));
    // Forces a sort at the next BeginRun.
    m_resort = 1;
    return 1;
}
