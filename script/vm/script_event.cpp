/*
 * Queues events and offers the front one to the registered handlers in list order until one
 * answers 0 or the list ends. SelectNextHandler moves m_position, DeliverEvent puts the event's
 * values on the stack of the handler's thread, GetHandlerCode hands out the code to run, and
 * ExitSystemMode stores the result that the next SelectNextHandler reads. With m_position at the
 * end of the list, no handler is selected. Methods call one another while holding m_lock, so one
 * thread must be able to lock it repeatedly.
 */
#include "script/vm/script_event.h"

#include <cstring>

#include "core/errors/exception.h"
#include "script/vm/interp/opcodes.h"
#include "script/vm/script_stack.h"
#include "script/vm/script_thread.h"
#include "script/vm/value_pool.h"
#include "script/vm/variable.h"

namespace {

void PutLE(unsigned char* out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Runs up to and including size() to add a 16-bit zero: a text of n units takes 2n + 2 bytes,
// which the offsets in BuildHandlerCode rely on.
void PutText(unsigned char* out, const std::u16string& text) {
    for (std::size_t i = 0; i <= text.size(); ++i)
        PutLE(out + 2 * i, i < text.size() ? text[i] : 0, 2);
}

} // namespace

bool CScriptEventQueue::BuildHandlerCode(smart_ptr<unsigned char>& buffer, const std::u16string& file,
                                         const std::u16string& label) {
    if (file.empty() || label.empty())
        return false;
    const std::uint64_t f = file.size();
    const std::uint64_t l = label.size();
    smart_ptr<unsigned char> code;
    // After the head come 30 bytes of instructions and texts of 2f + 2 and 2l + 2 bytes; that
    // makes 2(f + l) + 34 and leaves 128 bytes for kCodeHead.
    code.Allocate(static_cast<std::int64_t>(2 * (f + l) + 162));
    unsigned char* p = code.GetPointer();
    std::memset(p, 0, kCodeHead);
    unsigned char* c = p + kCodeHead;
    c[0] = OP_JUMP_CODEST;
    PutLE(c + 1, 1, 4);
    c[5] = OP_SYSEXIT;
    c[6] = OP_SYSENTER;
    c[7] = OP_CALL_FILENAME;
    // The two operands are where the texts start, counted from c: the file at 30, the label after
    // the file's zero. A file name of 4 units puts the label at 40.
    PutLE(c + 8, 30, 4);
    PutLE(c + 12, 2 * f + 32, 4);
    c[16] = OP_VAR_RELEASE;
    // The 4 matches the number of values DeliverEvent pushes; the two must change together.
    PutLE(c + 17, 4, 8);
    c[25] = OP_JUMP_CODE;
    PutLE(c + 26, 5, 4);
    PutText(c + 30, file);
    PutText(c + 30 + 2 * f + 2, label);
    buffer = code;
    return true;
}

bool CScriptEventQueue::RegisterHandler(const std::u16string& file, const std::u16string& label, std::int32_t thread,
                                        const smart_ptr<variable>& value) {
    // A handler without call code would end the game at its first event:
    // such a registration registers nothing and keeps the thread's handler.
    smart_ptr<unsigned char> code;
    if (!BuildHandlerCode(code, file, label))
        return false;
    smart_ptr<ScriptEventHandler> handler(new ScriptEventHandler());
    handler->thread = thread;
    // Anything but 0 lets the event go on to the next handler, so a handler that has not answered
    // yet does not consume it.
    handler->result = ~0ull;
    handler->code = code;
    handler->value = value;
    CScopedLock hold(m_lock);
    ReleaseThreadHandlers(thread);
    m_handlers.push_back(handler);
    return true;
}

bool CScriptEventQueue::HasHandlers() {
    CScopedLock hold(m_lock);
    return !m_handlers.empty();
}

// Marks the entry with -1 instead of erasing it, because m_position may point at it; SkipReleased
// erases it during a later walk. Until then it still counts for HasHandlers and PostEvent. The
// search stops at one match, as RegisterHandler releases a thread's old handler before adding
// another.
bool CScriptEventQueue::ReleaseThreadHandlers(std::int32_t thread) {
    CScopedLock hold(m_lock);
    for (auto& handler : m_handlers) {
        if (handler->thread == thread) {
            handler->thread = -1;
            return true;
        }
    }
    return false;
}

bool CScriptEventQueue::Clear() {
    CScopedLock hold(m_lock);
    m_pending.clear();
    m_handlers.clear();
    m_position = m_handlers.end();
    m_positionUnvisited = false;
    return true;
}

bool CScriptEventQueue::HasPendingEvent() {
    CScopedLock hold(m_lock);
    return !m_handlers.empty() && !m_pending.empty();
}

std::size_t CScriptEventQueue::GetPendingCount() {
    CScopedLock hold(m_lock);
    return m_pending.size();
}

// Erases released entries from m_position up to the next live one or the end. The caller must hold
// m_lock.
void CScriptEventQueue::SkipReleased() {
    while (m_position != m_handlers.end() && (*m_position)->thread == -1)
        m_position = m_handlers.erase(m_position);
}

void CScriptEventQueue::PopFrontEvent() {
    CScopedLock hold(m_lock);
    if (!m_pending.empty())
        m_pending.pop_front();
}

void CScriptEventQueue::DiscardEvents() {
    CScopedLock hold(m_lock);
    m_pending.clear();
}

// Picks the handler to run next and returns false when there is no work. With handlers A and B and
// events 1 and 2, the calls select A and B for 1, then A and B for 2; if A answers 0 to event 1, B
// is passed over and A gets event 2.
bool CScriptEventQueue::SelectNextHandler() {
    CScopedLock hold(m_lock);
    const bool unvisited = m_positionUnvisited;
    m_positionUnvisited = false;
    if (m_position == m_handlers.end() && !unvisited && !HasPendingEvent())
        return false;
    if (m_position != m_handlers.end() || unvisited) {
        bool consumed = false;
        // After DeliverEvent erased a handler, m_position already stands on its successor or at
        // the end, so it must be neither advanced nor asked for a result.
        if (!unvisited) {
            consumed = (*m_position)->result == 0;
            ++m_position;
        }
        SkipReleased();
        if (consumed)
            m_position = m_handlers.end();
        if (m_position == m_handlers.end()) {
            PopFrontEvent();
            if (!HasPendingEvent())
                return false;
        }
    }
    if (m_position != m_handlers.end())
        return true;
    m_position = m_handlers.begin();
    SkipReleased();
    if (m_position != m_handlers.end())
        return true;
    // The released handlers were the last ones and are now erased, so nobody is left to take the
    // events.
    DiscardEvents();
    return false;
}

// Needs a handler chosen by SelectNextHandler. If its thread is gone or has no stack or context,
// the handler is dropped and the caller must select again.
bool CScriptEventQueue::DeliverEvent(CScriptThread& eventThread, CScriptThreadTable& table) {
    CScopedLock hold(m_lock);
    if (!HasPendingEvent() || m_position == m_handlers.end())
        return false;
    const CScriptEvent event = m_pending.front();
    ScriptEventHandler& handler = **m_position;
    CScriptThread* owner = table.FindThread(handler.thread);
    if (owner == nullptr || owner->GetStack().IsEmpty() || owner->GetContextHolder().IsEmpty()) {
        m_position = m_handlers.erase(m_position);
        // The handler now selected has not had this event yet.
        m_positionUnvisited = true;
        return false;
    }
    const smart_ptr<CScriptStack> stack = owner->GetStack();
    eventThread.SetStack(stack);
    stack->Push(CreateValue(static_cast<std::int64_t>(event.parameter)));
    stack->Push(CreateValue(event.name));
    stack->Push(CreateValue(static_cast<std::int64_t>(event.code)));
    stack->Push(handler.value.IsEmpty() ? CreateValue(std::int64_t{0}) : handler.value);
    register_script& from = owner->GetContext();
    register_script& to = eventThread.GetContext();
    // The event thread shares the owner's stack but has its own rsp: an owner's 10 becomes 14
    // here, counting the four values pushed, while the owner's registers stay unchanged.
    to.Integer(SCRIPT_REG_RSP) = from.Integer(SCRIPT_REG_RSP);
    to.Integer(SCRIPT_REG_RBP) = from.Integer(SCRIPT_REG_RBP);
    to.AdjustStackPointer(4);
    return true;
}

bool CScriptEventQueue::GetHandlerCode(smart_ptr<unsigned char>& buffer) {
    CScopedLock hold(m_lock);
    if (m_position == m_handlers.end())
        return false;
    const smart_ptr<unsigned char>& code = (*m_position)->code;
    // The caller gets a separate copy, so changes to the running code do not reach the handler's.
    // A handler with empty code yields an empty buffer and still true.
    smart_ptr<unsigned char> copy;
    if (!code.IsEmpty()) {
        copy.Allocate(code.GetCount());
        std::memcpy(copy.GetPointer(), code.GetPointer(), static_cast<std::size_t>(code.GetCount()));
    }
    buffer = copy;
    return true;
}

bool CScriptEventQueue::FindPendingEvent(std::uint64_t code, const std::u16string* name,
                                         const std::uint64_t* parameter) {
    CScopedLock hold(m_lock);
    if (m_handlers.empty())
        return false;
    for (const auto& event : m_pending) {
        if (event.code == code && (parameter == nullptr || event.parameter == *parameter) &&
            (name == nullptr || event.name == *name))
            return true;
    }
    return false;
}

bool CScriptEventQueue::PostEventCodeString(std::uint64_t code, const std::u16string& name, std::uint64_t parameter) {
    return PostEvent(CScriptEvent{code, parameter, name});
}

bool CScriptEventQueue::PostEventCode(std::uint64_t code, const char16_t* name, std::uint64_t parameter) {
    return PostEvent(CScriptEvent{code, parameter, name != nullptr ? name : u""});
}

// Refuses events while the handler list is empty. On a full queue the new event is dropped; m_full
// limits the notice to the first refusal of a run, and the next accepted event ends the run.
bool CScriptEventQueue::PostEvent(const CScriptEvent& event) {
    CScopedLock hold(m_lock);
    if (m_handlers.empty())
        return false;
    if (m_pending.size() >= kMaxPendingEvents) {
        if (!m_full)
            m_fullNotice = true;
        m_full = true;
        return false;
    }
    m_full = false;
    m_pending.push_back(event);
    return true;
}

bool CScriptEventQueue::TakeFullNotice() {
    CScopedLock hold(m_lock);
    const bool notice = m_fullNotice;
    m_fullNotice = false;
    return notice;
}

bool CScriptEventQueue::EnterSystemMode() {
    m_systemMode = 1;
    return true;
}

// A result of 0 makes the next SelectNextHandler finish the event without asking later handlers.
// With no handler selected, the result is dropped.
bool CScriptEventQueue::ExitSystemMode(std::uint64_t result) {
    m_systemMode = 0;
    CScopedLock hold(m_lock);
    if (m_position != m_handlers.end())
        (*m_position)->result = result;
    return true;
}

std::int32_t CScriptEventQueue::GetCurrentHandlerThread() {
    CScopedLock hold(m_lock);
    return m_position != m_handlers.end() ? (*m_position)->thread : -1;
}

std::uint64_t CScriptEventQueue::GetHandlerResult(std::int32_t thread) {
    CScopedLock hold(m_lock);
    for (const auto& handler : m_handlers)
        if (handler->thread == thread)
            return handler->result;
    return ~0ull;
}

// Puts the handlers' values on a new stack for thread 0. Pushing from last to first leaves the
// first on top, so Serialize can pop them in list order. Released entries are included, since
// Serialize counts them too.
bool CScriptEventQueue::BeginSerialize(IArchive& archive, CScriptThreadTable& table) {
    if (!archive.IsStoring())
        return true;
    CScopedLock hold(m_lock);
    smart_ptr<CScriptStack> stack(new CScriptStack(nullptr));
    for (auto it = m_handlers.rbegin(); it != m_handlers.rend(); ++it)
        // A handler without a value keeps an integer 0, as its delivery would.
        stack->Push((*it)->value.IsEmpty() ? CreateValue(std::int64_t{0}) : (*it)->value);
    if (CScriptThread* eventThread = table.FindThread(0))
        eventThread->SetStack(stack);
    return true;
}

// The values travel on thread 0's stack, so that stack must be restored before this loads. The
// selected handler and the pending events are not stored.
bool CScriptEventQueue::Serialize(IArchive& archive, CScriptThreadTable& table) {
    CScopedLock hold(m_lock);
    if (archive.IsStoring()) {
        std::int32_t mode = static_cast<std::int32_t>(m_systemMode);
        std::int32_t count = static_cast<std::int32_t>(m_handlers.size());
        archive.Serialize(mode).Serialize(count);
        for (auto& handler : m_handlers) {
            archive.Serialize(handler->thread).Serialize(handler->result).Serialize(handler->code);
        }
        return true;
    }
    std::int32_t mode = 0;
    std::int32_t count = 0;
    archive.Serialize(mode).Serialize(count);
    CScriptThread* eventThread = table.FindThread(0);
    CScriptStack* stack = eventThread != nullptr ? eventThread->GetStack().GetPointer() : nullptr;
    // Each record takes its value from the event thread's stack.
    if (count < 0 || (count > 0 && (stack == nullptr || static_cast<std::uint32_t>(count) > stack->Count())))
        throw smart_ptr_exception(2);
    // Records gather here first, so an exception while reading leaves m_handlers as it was.
    HandlerList loaded;
    for (std::int32_t i = 0; i < count; ++i) {
        smart_ptr<ScriptEventHandler> handler(new ScriptEventHandler());
        archive.Serialize(handler->thread).Serialize(handler->result).Serialize(handler->code);
        loaded.push_back(handler);
    }
    // Each record pops its value, released ones too; filtering earlier would hand the remaining
    // handlers the wrong values.
    for (auto& handler : loaded)
        stack->Pop(handler->value);
    m_handlers.clear();
    // A handler without call code (from a save made before registrations
    // were checked) would end the game at its first event.
    for (auto& handler : loaded)
        if (handler->thread != -1 && !handler->code.IsEmpty())
            m_handlers.push_back(handler);
    m_systemMode = static_cast<std::uint32_t>(mode);
    m_position = m_handlers.end();
    m_positionUnvisited = false;
    DiscardEvents();
    return true;
}
