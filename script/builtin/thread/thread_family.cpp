/*
 * Carries out the interpreter's thread operations: creating, pausing, waking and ending script
 * threads, passing events between them and registering event handlers. ExecuteThreadOperation
 * fetches the operation byte, wraps the process's current state in a ThreadCall and switches on
 * the byte. Operands come from integer and string registers and from values popped off the
 * caller's stack; numeric results go to ir1. An operation after which the running thread should
 * not go on clears the caller's continue flag through EndTurn. Most outcomes are also reported as
 * trace notices.
 */
#include "script/builtin/thread/thread_family.h"

#include <string>
#include <vector>

#include "core/errors/exception.h"
#include "script/builtin/family_support.h"
#include "script/vm/interp/opcodes.h"
#include "script/vm/process/script_process.h"
#include "script/vm/value_pool.h"

namespace {

using builtin_support::Low32;
using builtin_support::PopValue;
using builtin_support::TruthText;

constexpr std::uint32_t kUnknownCallForm = 0x8EFF0321;
constexpr std::uint32_t kNoScriptName = 0x8EFF0322;
constexpr std::uint32_t kCreateFailed = 0x8EFF0323;
// Message whose text stands in for an empty label in traces; see LabelText.
constexpr std::uint32_t kNoLabelText = 0x0EFF0301;
constexpr std::uint32_t kJumpLabelMissing = 0x8EFF0121;

// The call forms of the interpreter's call instructions.
constexpr std::uint16_t kFormCode = OP_CALL_CODE;
constexpr std::uint16_t kFormLabelTable = OP_CALL_LABELTABLE;
constexpr std::uint16_t kFormFileName = OP_CALL_FILENAME;

// Takes the result of FindThread directly, so an unknown number counts as not alive. A sleeping,
// waiting or suspended thread is still alive.
bool IsAlive(const CScriptThread* thread) {
    return thread != nullptr && thread->GetState() != THREAD_ENDED && thread->GetState() != THREAD_DELETED;
}

// The view one operation has of the process, built anew for each operation. It holds references to
// the current context and thread, so it must not outlive the operation, and a current thread must
// exist before it is constructed.
class ThreadCall {
public:
    ThreadCall(CScriptProcess& process, std::uint8_t operation, std::int32_t* continueFlag)
        : process(process), context(process.GetCurrentContext()), table(process.GetThreadTable()),
          current(*process.GetCurrentThread()), self(static_cast<std::int32_t>(current.GetNumber())),
          code(static_cast<std::uint16_t>(kThreadFamilyPrefix << 8 | operation)), m_flag(continueFlag) {}

    // Returned by reference because results are written through it; ir7 and ir8 are handed out as
    // copies.
    std::int64_t& Ir1() { return context.Integer(SCRIPT_REG_IR1); }
    std::int64_t Ir7() { return context.Integer(SCRIPT_REG_IR1 + 6); }
    std::int64_t Ir8() { return context.Integer(SCRIPT_REG_IR1 + 7); }
    // Signed, so that operations can recognise a negative thread number or a time of -1. Depending
    // on the operation, ir8 holds a thread number or a time in milliseconds.
    std::int32_t Number() { return Low32(Ir8()); }
    // Without a flag from the caller this does nothing.
    void EndTurn() {
        if (m_flag != nullptr)
            *m_flag = 0;
    }

    template <class... Args> void Notice(const char16_t* format, const Args&... args) {
        process.TraceCommandNotice(code, format, args...);
    }

    smart_ptr<variable> Pop() { return PopValue(process); }

    // The thread whose handlers an operation names: the event thread acts
    // for the thread whose handler it runs.
    std::int32_t HandlerOwner() { return self == 0 ? process.GetEventQueue().GetCurrentHandlerThread() : self; }

    // The script and label named by a call form; raises for an unknown form
    // or a missing script name.
    void ResolveCall(std::u16string& script, std::u16string& label) {
        // Only the low 16 bits of ir8 select the form; Create reads its value count from the 16
        // bits above them.
        const std::uint16_t form = static_cast<std::uint16_t>(Ir8());
        switch (form) {
        case kFormCode:
            script = context.GetScriptName();
            label = context.GetSr8Text();
            break;
        case kFormLabelTable:
            label = context.GetSr8Text();
            // This form names only a label, and the library supplies the script that has it.
            // Clearing the name on failure sends an unknown label into the missing-name error
            // below.
            if (!process.GetLibrary().FindLabel(label, nullptr, script))
                script.clear();
            break;
        case kFormFileName:
            script = context.GetSr8Text();
            label = context.GetSr7Text();
            break;
        default:
            process.RaiseCommandError(code, kUnknownCallForm, static_cast<std::uint32_t>(form));
            throw smart_ptr_exception(2); // reached only when the code has no text
        }
        if (script.empty()) {
            process.RaiseCommandError(code, kNoScriptName);
            // Should the raise return, the throw still keeps the caller from going on with an
            // empty script name.
            throw smart_ptr_exception(2);
        }
    }

    std::u16string LabelText(const std::u16string& label) {
        if (!label.empty())
            return label;
        const char16_t* text = process.GetErrorMessage(kNoLabelText);
        return text != nullptr ? text : u"";
    }

    CScriptProcess& process;
    register_script& context;
    CScriptThreadTable& table;
    CScriptThread& current;
    // Initialised from current, so it must stay declared after it.
    const std::int32_t self;
    // The family prefix in the high byte and the operation in the low byte, as traces and errors
    // expect it.
    const std::uint16_t code;

private:
    std::int32_t* m_flag;
};

// Starts a thread at the resolved script and label, moving the given number of values from the
// caller's stack to a new one. The call is resolved before anything is popped, so an unknown form
// or missing script name raises with the caller's stack still whole.
void Create(ThreadCall& c) {
    std::u16string script, label;
    c.ResolveCall(script, label);
    // An ir8 of 0x0002 in the upper half and the form in the lower half means two values.
    const std::uint32_t count = static_cast<std::uint32_t>(c.Ir8()) >> 16;
    std::vector<smart_ptr<variable>> values;
    values.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
        values.push_back(c.Pop());
    // The new stack holds the values in the caller's order, the same holders,
    // with a 0 on top where a call keeps its return record.
    smart_ptr<CScriptStack> stack(new CScriptStack(static_cast<IScriptHeap*>(&c.process.GetHeap())));
    // Popping reversed the order, so the values are pushed from the last to the first: a caller's
    // A, B is popped as B, A and pushed as A, B. The loop condition also copes with no values at
    // all.
    for (std::size_t i = values.size(); i-- > 0;)
        stack->Push(values[i]);
    stack->Push(CreateValue(std::int64_t{0}));
    const std::int32_t number = c.process.CreateScriptThread(script, label, stack);
    // A negative number means that no thread was made. The popped values are not put back and ir1
    // keeps its old value.
    if (number < 0) {
        c.process.RaiseCommandError(c.code, kCreateFailed);
        return;
    }
    // The creation has just returned this number, so the lookup is relied on to find the thread.
    // Its state is set to running only after its context has been prepared.
    CScriptThread* thread = c.table.FindThread(number);
    thread->GetContext().SetReadMark();
    thread->SetState(THREAD_RUNNING, 0);
    c.Ir1() = number;
    c.Notice(u"Create thread [%d]. Script[%s](%s)", number, script, c.LabelText(label));
}

// Hands the current thread's pending event to the script through three output variables, popped in
// the order code, name, parameter. They are popped before the event is looked at, so the stack
// ends up the same whether or not there is one; without an event they keep their values and ir1 is
// 0.
void GetEventCode(ThreadCall& c) {
    const smart_ptr<variable> codeOut = c.Pop();
    const smart_ptr<variable> nameOut = c.Pop();
    const smart_ptr<variable> parameterOut = c.Pop();
    std::int64_t code = 0;
    std::u16string name;
    std::uint64_t parameter = 0;
    if (!c.current.GetEventCode(&code, &name, &parameter)) {
        c.Ir1() = 0;
        c.Notice(u"Not set thread event.");
        return;
    }
    // The event is already copied to locals, so it can be cleared here. Clearing it keeps a second
    // read from returning the same event again.
    c.current.ClearEvent();
    codeOut->SetInteger(code);
    nameOut->SetString(name);
    parameterOut->SetInteger(static_cast<std::int64_t>(parameter));
    c.Ir1() = 1;
    c.Notice(u"Get thread event. code[0x%08llx:\"%s\",%lld]", code, name, parameter);
}

// Only an ended thread yields its stored parameter as exit code. An unknown number gives 0 and a
// thread in another state gives -1, so a script cannot tell these apart from real exit codes of 0
// and -1 by ir1 alone. The last notice reads ir1 back and so follows every branch.
void GetExitCode(ThreadCall& c) {
    const std::int32_t n = c.Number();
    const CScriptThread* thread = c.table.FindThread(n);
    if (thread == nullptr) {
        c.Ir1() = 0;
        c.Notice(u"Thread [%d] is not found.", n);
    } else if (thread->GetState() == THREAD_ENDED) {
        c.Ir1() = static_cast<std::int64_t>(thread->GetParameter());
    } else {
        c.Ir1() = -1;
        c.Notice(u"Thread [%d] is not exit.", n);
    }
    c.Notice(u"Get thread [%d] exit code[%lld].", n, c.Ir1());
}

// Whether the handler's script can be loaded and has the label; an empty
// label is the script's start.
bool HandlerLabelExists(CScriptProcess& process, const std::u16string& script, const std::u16string& label) {
    if (label.empty())
        return true;
    CScriptLibrary& library = process.GetLibrary();
    smart_ptr<unsigned char> code;
    register_script& context = process.GetCurrentContext();
    // A handler in the running script is looked up in the code already in memory; another script
    // is loaded through the library, and a failed load counts as a missing label.
    if (script == context.GetScriptName() && !context.GetCodeBuffer().IsEmpty())
        code = context.GetCodeBuffer();
    else if (library.LoadScriptCode(script, &code, nullptr) != 0 || code.IsEmpty())
        return false;
    // Code that was not read from a script file (it starts at its buffer's
    // start, before any header) has no labels to look in.
    if (code.GetIndex() == 0)
        return true;
    // The lookup needs somewhere to put the address, but only its success matters here.
    std::uint32_t address = 0;
    return library.FindLabelAddress(label, code, &address);
}

} // namespace

// Returns true even for an unknown operation byte, which is merely traced: no register is changed
// and nothing is popped, though the byte itself has been consumed.
bool ExecuteThreadOperation(CScriptProcess& process, std::int32_t* continueFlag) {
    const std::uint8_t operation = process.GetCurrentContext().FetchByte();
    if (operation < OPTHREAD_CREATE || operation > OPTHREAD_GETEXITCODE) {
        process.TracePrintf(4, u"OPTHREAD_UNKNOWN", u"0x%02x is not thread operand code.", operation);
        return true;
    }
    // ThreadCall dereferences the current thread in its constructor, so this test has to come
    // first.
    if (process.GetCurrentThread() == nullptr)
        throw smart_ptr_exception(1);
    ThreadCall c(process, operation, continueFlag);
    CScriptThreadTable& table = c.table;
    switch (operation) {
    case OPTHREAD_CREATE:
        Create(c);
        break;
    case OPTHREAD_REGISTEVENTHANDLER: {
        // The value registered with the handler is on top of the stack and is taken off before the
        // call form is resolved, so it is gone even if resolving raises.
        const smart_ptr<variable> value = c.Pop();
        std::u16string script, label;
        c.ResolveCall(script, label);
        const std::int32_t owner = c.HandlerOwner();
        // Stays 0 on the paths below, success included; a refusal shows only in the trace.
        c.Ir1() = 0;
        // A label the script lacks is refused here, where the mistake is,
        // not at the first event the handler would be called for.
        if (!HandlerLabelExists(process, script, label)) {
            process.TraceCommandCode(c.code, kJumpLabelMissing, c.LabelText(label));
            process.TraceOpcodeLevel(
                c.code, 1, u"label [%s] is not in script [%s]: the event handler is not registered.", label, script);
            break;
        }
        // A label the handler cannot be called at is reported as a missing
        // jump label, without ending the game.
        if (!process.GetEventQueue().RegisterHandler(script, label, owner, value)) {
            process.TraceCommandCode(c.code, kJumpLabelMissing, c.LabelText(label));
            break;
        }
        c.Notice(u"Regist event handler [%d]. Script[%s](%s)", owner, script, c.LabelText(label));
        break;
    }
    case OPTHREAD_UNREGISTEVENTHANDLER: {
        std::int32_t n = c.Number();
        // A negative number selects the caller's own handlers. In the event thread that means
        // those of the thread whose handler is running, and ir1 receives the number actually used.
        if (n < 0)
            n = c.HandlerOwner();
        process.GetEventQueue().ReleaseThreadHandlers(n);
        c.Ir1() = n;
        c.Notice(u"Unregist event handler [%d]", n);
        break;
    }
    case OPTHREAD_SETPRIORITY: {
        const std::int32_t priority = Low32(c.Ir7());
        table.SetPriority(c.Number(), priority);
        c.Notice(u"Set thread [%d] priority. priority[%d]", c.Number(), priority);
        break;
    }
    case OPTHREAD_GETPRIORITY: {
        std::int32_t priority = 0;
        // When the table cannot supply a priority the script gets 0, which looks the same as a
        // real priority of 0.
        if (!table.GetPriority(c.Number(), priority))
            priority = 0;
        c.Ir1() = priority;
        c.Notice(u"Get thread [%d] priority. priority[%d]", c.Number(), priority);
        break;
    }
    case OPTHREAD_SETATTRIBUTE: {
        const std::uint64_t attribute = static_cast<std::uint64_t>(c.Ir7());
        table.SetAttribute(c.Number(), attribute);
        c.Notice(u"Set thread [%d] attribute. attribute[0x%16llx]", c.Number(), attribute);
        break;
    }
    case OPTHREAD_GETATTRIBUTE: {
        std::uint64_t attribute = 0;
        if (!table.GetAttribute(c.Number(), attribute))
            attribute = 0;
        c.Ir1() = static_cast<std::int64_t>(attribute);
        c.Notice(u"Get thread [%d] attribute. attribute[0x%16llx]", c.Number(), attribute);
        break;
    }
    case OPTHREAD_SETEVENTCODE: {
        // The name lies on top of the stack with the parameter below it. The target thread is in
        // ir8 and the event code in ir7.
        const std::u16string name = c.Pop()->GetString();
        std::int64_t parameter = 0;
        process.PopInt64(parameter);
        table.SetThreadEventCode(c.Number(), c.Ir7(), name, static_cast<std::uint64_t>(parameter));
        c.Notice(u"Set event to thread [%d]. code[0x%08llx:\"%s\",%lld]", c.Number(), c.Ir7(), name, parameter);
        break;
    }
    case OPTHREAD_GETEVENTCODE:
        GetEventCode(c);
        break;
    case OPTHREAD_POSTEVENTCODE: {
        const std::u16string name = c.Pop()->GetString();
        std::int64_t parameter = 0;
        process.PopInt64(parameter);
        // No thread is named here, so the code sits in ir8, not in ir7 as for
        // OPTHREAD_SETEVENTCODE.
        const std::uint64_t code = static_cast<std::uint64_t>(c.Ir8());
        if (process.PostEventCodeString(code, name, static_cast<std::uint64_t>(parameter)))
            c.Notice(u"Post event. code[0x%08llx:\"%s\",%lld]", code, name, parameter);
        else
            c.Notice(u"Event procedure not found.");
        break;
    }
    case OPTHREAD_RESETEVENT:
        c.current.ClearEvent();
        c.Notice(u"Reset thread event.");
        break;
    case OPTHREAD_WAITFOREVENT: {
        const std::int32_t timeout = c.Number();
        // An event that arrived earlier satisfies the wait at once, and the thread keeps its turn.
        // The event is not cleared, so a following OPTHREAD_GETEVENTCODE can still fetch it.
        if (c.current.GetEventCode(nullptr, nullptr, nullptr)) {
            c.Notice(u"Event signal caught.");
            break;
        }
        // A timeout of -1 becomes 0xFFFFFFFF here, the value reported below as an infinite wait.
        c.current.WaitForEvent(static_cast<std::uint32_t>(timeout));
        c.EndTurn();
        if (timeout == -1)
            c.Notice(u"Wait for thread event infinite.");
        else
            c.Notice(u"Wait for thread event. time[%dms]", timeout);
        break;
    }
    case OPTHREAD_WAITFORTHREAD: {
        const std::int32_t n = c.Number();
        // Waiting for a thread that has ended or is unknown would have nothing to wait for, so the
        // script simply carries on.
        if (IsAlive(table.FindThread(n))) {
            c.current.SetState(THREAD_WAIT_THREAD, static_cast<std::uint64_t>(n));
            c.EndTurn();
            c.Notice(u"Wait for thread [%d].", n);
        } else {
            c.Notice(u"No wait this thread.");
        }
        break;
    }
    case OPTHREAD_SLEEP: {
        const std::int32_t time = c.Number();
        c.current.Sleep(static_cast<std::uint32_t>(time));
        // The sleep is set in either case, but the turn ends here only if the hook returns true.
        if (process.ReservedHook(kThreadFamilyPrefix, operation))
            c.EndTurn();
        if (time == -1)
            c.Notice(u"Sleep thread. sleep infinite");
        else
            c.Notice(u"Sleep thread. time[%dms]", time);
        break;
    }
    case OPTHREAD_AWAKE:
        table.AwakeThread(c.Number());
        c.Notice(u"Send thread [%d] awake signal.", c.Number());
        break;
    case OPTHREAD_SUSPEND: {
        const std::int32_t last = table.SuspendThread(c.Number());
        c.Ir1() = last;
        // Suspending another thread leaves the caller running; only suspending itself ends the
        // turn. ir1 receives the count that SuspendThread returned.
        if (c.Number() == c.self)
            c.EndTurn();
        c.Notice(u"Suspend thread [%d]. LastSuspendCount[%d]", c.Number(), last);
        break;
    }
    case OPTHREAD_RESUME: {
        const std::int32_t last = table.ResumeThread(c.Number());
        c.Ir1() = last;
        c.Notice(u"Resume thread [%d]. LastSuspendCount[%d]", c.Number(), last);
        break;
    }
    case OPTHREAD_CLOSE: {
        const std::int32_t n = c.Number();
        // A thread that wants to end itself uses OPTHREAD_DELETE, which marks its state instead of
        // deleting it from the table.
        if (n == c.self)
            process.RaiseCommandErrorText(c.code, u"Thread [%d] is this thread.", n);
        if (table.DeleteThread(n))
            c.Notice(u"Close thread [%d].", n);
        else
            c.Notice(u"Can't close thread %d.", n);
        break;
    }
    case OPTHREAD_DELETE:
        // Threads 0 and 1 cannot delete themselves; the request leaves only a notice, and the
        // script goes on.
        if (c.self == 0) {
            c.Notice(u"This thread is event thread. so this operation is ignored.");
        } else if (c.self == 1) {
            c.Notice(u"This thread is main thread. so this operation is ignored.");
        } else {
            // The thread is only marked, since this call still works with it through c.current.
            // Its handlers are released as well, so that none stays registered for a deleted
            // thread, and the turn ends.
            c.current.SetState(THREAD_DELETED, 0);
            process.GetEventQueue().ReleaseThreadHandlers(c.self);
            c.EndTurn();
            c.Notice(u"Delete this thread.");
        }
        break;
    case OPTHREAD_ISALIVE: {
        const bool alive = IsAlive(table.FindThread(c.Number()));
        c.Ir1() = alive ? 1 : 0;
        c.Notice(u"Is alive thread [%d] ? %s", c.Number(), TruthText(alive));
        break;
    }
    case OPTHREAD_GETTHREADNO:
        c.Ir1() = c.self;
        c.Notice(u"Get current thread [%d] number.", c.self);
        break;
    case OPTHREAD_GETSCRIPTNAME:
        // A text result goes to string register 0; ir1 is not touched.
        c.context.String(0) = c.context.GetScriptName();
        c.Notice(u"Get current script file name.[%s]", c.context.String(0));
        break;
    default:
        // OPTHREAD_GETEXITCODE, the upper bound of the range checked at the start, arrives here.
        GetExitCode(c);
        break;
    }
    return true;
}
