/*
 * Drives the threads of one script process and carries the services their commands use. Update
 * leads to Run, which walks the thread table, gives a runnable thread its turn through
 * ExecuteTurn, and reports the code it read before moving on. Escaping exceptions are turned into
 * runtime errors here; m_instructionAt and m_errorDetail supply the command name and the detail
 * for their text. The operand functions keep the value stack and the stack pointer register in
 * step. Save and DeSerialize must pass the parts to the archive in the same order.
 */
#include "script/vm/process/script_process.h"
#include "script/vm/interp/opcode_table.h"

#include <atomic>
#include <cmath>
#include <exception>
#include <new>

#include "core/errors/exception.h"
#include "script/vm/array_helpers/array_helpers.h"
#include "script/vm/error_texts.h"
#include "script/vm/value_pool.h"

namespace {

// Cuts text to what a buffer of kTextBufferSize units holds.
void CutText(std::u16string& text) {
    // One unit is kept back for the terminating NUL, so a text of exactly kTextBufferSize units
    // loses its last one.
    if (text.size() > CScriptProcess::kTextBufferSize - 1)
        text.resize(CScriptProcess::kTextBufferSize - 1);
}

} // namespace

CScriptProcess::CScriptProcess() {
    m_random.Reset(new CRandomDistribution());
    m_debugOutput.Reset(new CDebugNullOutput());
    m_heap.Reset(new CScriptHeap());
    m_globals.Reset(new CScriptStack(nullptr));
    m_library.Reset(new CScriptLibrary());
    m_threadTable.Reset(new CScriptThreadTable());
    m_eventQueue.Reset(new CScriptEventQueue());
    m_clock.Reset(new CStopwatch());

    // The parts are created first because the table is now given pointers to the library, the
    // queue and the heap.
    m_threadTable->SetLibrary(m_library.GetPointer());
    m_threadTable->SetEventQueue(m_eventQueue.GetPointer());
    m_threadTable->SetHeap(static_cast<IScriptHeap*>(m_heap.GetPointer()));
    // Through this hook the library reaches LoadSpecialScript, which answers for the event
    // procedure's name with code taken from the event queue.
    CCallback hook;
    hook.Bind(this, &CScriptProcess::LoadSpecialScript);
    m_library->SetLoadHook(hook);

    // A pool that SetValuePool refuses still belongs to this constructor and is released at once;
    // an accepted one must not be released here.
    auto* pool = new CScriptValuePool();
    if (!SetValuePool(pool))
        pool->Release();
}

// The order matters: the thread table, whose stacks hold values, and the globals go before the
// heap, because a value gives its number back to the heap it was made in.
CScriptProcess::~CScriptProcess() {
    m_clock.Release();
    m_eventQueue.Release();
    m_threadTable.Release();
    m_library.Release();
    m_globals.Release();
    m_heap.Release();
    m_readHistory.Release();
    m_fileHistory.Release();
    m_debugOutput.Release();
    m_random.Release();
}

// The archive receives heap, threads, library, elapsed time and then the queue, framed by the
// queue's BeginSerialize. DeSerialize reads in this same order, so a part added or moved here must
// be added or moved there too. The elapsed time is taken first, so the time spent writing does not
// count.
int CScriptProcess::Save(IArchive& archive) {
    std::uint64_t elapsed = GetClock().GetElapsed();
    CScriptThreadTable& table = GetThreadTable();
    // Threads that are in the middle of a script have code behind them that no finished turn has
    // reported yet. The test also protects ReportPosition, which uses the history without checking
    // it.
    if (!m_readHistory.IsEmpty()) {
        CCallback report;
        report.Bind(this, &CScriptProcess::ReportPosition);
        table.ReportPositions(report);
    }
    IScriptEventQueue& queue = GetEventQueue();
    // The queue puts the handlers' values on the event thread's stack for the
    // archive; a save made while a handler runs leaves it its own stack.
    struct EventStackKeeper {
        CScriptThread* thread;
        smart_ptr<CScriptStack> stack;
        // Runs on an exception from the archive as well, so the running handler gets its stack
        // back either way.
        ~EventStackKeeper() {
            if (thread != nullptr)
                thread->SetStack(stack);
        }
    } keeper{table.FindThread(0), smart_ptr<CScriptStack>()};
    // Taken before the queue is touched, or the keeper would put back a stack the queue has
    // already changed. Without a thread 0 there is nothing to restore.
    if (keeper.thread != nullptr)
        keeper.stack = keeper.thread->GetStack();
    queue.BeginSerialize(archive, table);
    archive.Serialize(GetHeap());
    archive.Serialize(static_cast<ISerializable&>(table));
    archive.Serialize(GetLibrary());
    archive.Serialize(elapsed);
    queue.Serialize(archive, table);
    return 1;
}

// Mirrors the order of Save. The clock is set last, so a load that throws leaves it at its old
// time, while the old stacks and queued events are already gone by then.
int CScriptProcess::DeSerialize(IArchive& archive) {
    CScriptThreadTable& table = GetThreadTable();
    IScriptEventQueue& queue = GetEventQueue();
    queue.BeginSerialize(archive, table);
    // Values held outside the heap give their numbers back to the heap they
    // were made in: dropped after the heap is read, they would release slots
    // of the loaded heap whose saved counts already stand.
    table.ClearStacks();
    queue.Clear();
    std::uint64_t elapsed = 0;
    try {
        archive.Serialize(GetHeap());
        archive.Serialize(static_cast<ISerializable&>(table));
        archive.Serialize(GetLibrary());
        archive.Serialize(elapsed);
    } catch (const register_script_exception& e) {
        // A thread's script could not be loaded again.
        RaiseErrorCodeV(u"DeSerialize", e.GetCode(), e.GetMessage());
        // A code without a text raises nothing, but the archive stands inside
        // the thread's record: what follows is not the rest of the process.
        throw;
    }
    queue.Serialize(archive, table);
    GetClock().SetElapsed(elapsed);
    return 1;
}

std::uint32_t CScriptProcess::IsActive() {
    return m_active;
}

int CScriptProcess::SetActive(std::uint32_t active) {
    m_active = active;
    return 1;
}

// The result is 1 for an inactive process and for a finished run alike, so it does not tell
// whether a thread had a turn.
int CScriptProcess::Update() {
    if (m_active == 0)
        return 1;
    return Run();
}

// The globals, the histories, the random source and the active flag are not reset here; a caller
// that wants a wholly fresh process has to replace those itself.
int CScriptProcess::Reset() {
    GetHeap().Clear();
    GetThreadTable().Reset();
    GetEventQueue().Clear();
    GetClock().Restart();
    return 1;
}

// Out-of-range levels are pulled to the nearest end, so -3 becomes 0. Trace lets a message through
// when its level is not above this one, so 0 silences messages of level 1 and up.
void CScriptProcess::SetTraceLevel(std::int32_t level) {
    m_traceLevel = level < 0 ? 0 : (level > kMaxTraceLevel ? kMaxTraceLevel : level);
}

void CScriptProcess::SetDebugOutput(const smart_ptr<IDebugOutput>& output) {
    m_debugOutput = output;
}

void CScriptProcess::SetScriptDirectory(const std::u16string& path) {
    GetLibrary().GetFolderSource().SetDirectory(path);
}

void CScriptProcess::SetFileHistory(const smart_ptr<CFileHistory>& history) {
    m_fileHistory = history;
}

// An empty holder switches read tracking off: Save and ReportReadRange both test for it before
// they report.
void CScriptProcess::SetReadHistory(const smart_ptr<CScriptHistory>& history) {
    m_readHistory = history;
}

void CScriptProcess::SetGlobalVariables(const smart_ptr<CScriptStack>& globals) {
    m_globals = globals;
}

void CScriptProcess::SetRandom(const smart_ptr<CRandomDistribution>& random) {
    m_random = random;
}

void CScriptProcess::SetFileCallbacks(const FileIoCallbacks* callbacks) {
    GetLibrary().GetFolderSource().SetFileCallbacks(callbacks);
}

// Hands out the address of the member, not a copy of the holder: a caller that keeps it sees a
// stack set later by SetGlobalVariables, and may use it only while this process lives.
smart_ptr<CScriptStack>* CScriptProcess::GetGlobalVariablesHolder() {
    return &m_globals;
}

namespace {

// Both values are shared by all processes in the program, and are atomic so that another thread
// can set them while a script runs. A budget of 0 means no limit.
std::atomic<bool> g_turnsEnding{false};
std::atomic<std::uint32_t> g_runBudgetMs{0};

} // namespace

void CScriptProcess::SetRunTimeBudget(std::uint32_t milliseconds) {
    g_runBudgetMs.store(milliseconds);
}

void CScriptProcess::SetTurnsEnding(bool ending) {
    g_turnsEnding.store(ending);
}

bool CScriptProcess::AreTurnsEnding() {
    return g_turnsEnding.load();
}

// The budget covers the whole run, not one turn: with 100 ms, a thread that starts after others
// have used 70 ms is over after 30 more. Outside Run the start time means nothing, hence the
// m_inRun test. The budget is loaded once, so both tests see the same value even if it is changed
// meanwhile.
bool CScriptProcess::IsRunOverBudget() const {
    const std::uint32_t budget = g_runBudgetMs.load();
    return m_inRun && budget != 0 && std::chrono::steady_clock::now() - m_runStart >= std::chrono::milliseconds(budget);
}

// The end of the engine cuts a turn on any thread. The time budget spares thread 0, because a
// handler stopped halfway is not taken up again; its runs are limited between handlers by IsRunCut
// instead.
bool CScriptProcess::IsTurnCut() {
    if (AreTurnsEnding()) {
        // This flag is shared with IsRunCut, so whichever notices the end first writes the message
        // and the other stays quiet.
        if (!m_endReported) {
            m_endReported = true;
            TracePrintf(1, u"Execute", u"The engine ends while this script runs without waiting.");
        }
        return true;
    }
    const CScriptThread* thread = GetCurrentThread();
    if (thread == nullptr || thread->GetNumber() == 0 || !IsRunOverBudget())
        return false;
    // Also shared with IsRunCut: while the flag is set, further overruns still cut the turn but
    // add nothing to the log.
    if (!m_cutReported) {
        m_cutReported = true;
        TracePrintf(1, u"Execute", u"This script ran %u ms without waiting: it goes on in the next frame.",
                    g_runBudgetMs.load());
    }
    return true;
}

// Asked by Run after a turn, when the handler has already stopped, so the budget ends the sequence
// of handlers and not one of them midway.
bool CScriptProcess::IsRunCut(const CScriptThread* last) {
    // Only the event thread's turns follow each other without end; every
    // other thread has its turn, cut at once when turns are ending.
    if (last == nullptr || last->GetNumber() != 0)
        return false;
    if (AreTurnsEnding()) {
        if (!m_endReported) {
            m_endReported = true;
            TracePrintf(1, u"Run", u"The engine ends while event handlers keep running (last line set: %s line %u).",
                        m_lastLineScript, m_lastLineNumber);
        }
        return true;
    }
    if (!IsRunOverBudget())
        return false;
    if (!m_cutReported) {
        m_cutReported = true;
        TracePrintf(1, u"Run",
                    u"Event handlers ran %u ms without end (a handler that queues its own event?): "
                    u"the events still queued wait for the next frame (last line set: %s line %u).",
                    g_runBudgetMs.load(), m_lastLineScript, m_lastLineNumber);
    }
    return true;
}

// Makes one pass over the thread table. An exception from a turn leaves the pass at once, and the
// threads after it get no turn in this run.
int CScriptProcess::Run() {
    CScriptThreadTable& table = GetThreadTable();
    table.BeginRun();
    m_runStart = std::chrono::steady_clock::now();
    m_inRun = true;
    // A destructor clears the flag because a turn can throw; a flag left set would let
    // IsRunOverBudget measure against the start of a run that is over.
    struct RunEnd {
        bool& inRun;
        ~RunEnd() { inRun = false; }
    } runEnd{m_inRun};
    do {
        CScriptThread* thread = table.GetCurrentThread();
        // CanRunThread is asked first, so a thread it refuses is not prepared at all.
        if (thread != nullptr && CanRunThread(*thread) && table.PrepareCurrentThread()) {
            if (thread->GetNumber() == 0) {
                RunEventHandlerTurn(*thread);
            } else {
                ExecuteTurn();
            }
            // Must come before Advance, since it reads the table's current thread and would
            // otherwise report the next one.
            ReportReadRange();
        }
        if (IsRunCut(thread))
            break;
    } while (table.Advance());
    return 1;
}

// The values an event's delivery puts on the registering thread's stack:
// parameter, name, code and the handler's value.
constexpr std::uint32_t kDeliveredEventValues = 4;

// A handler whose turn ends before it returns (a sleep, a wait) is not taken
// up again: the next event starts the next handler afresh. What it left on
// the stack it shares with the registering thread would be popped there, and
// its system mode would refuse every thread's break, so both go with it.
void CScriptProcess::RunEventHandlerTurn(CScriptThread& eventThread) {
    // The copied holder keeps hold of the stack the delivery used, even if the turn gives the
    // thread another one.
    const smart_ptr<CScriptStack> stack = eventThread.GetStack();
    // The count below the delivered values is what must remain afterwards. With 10 entries the
    // base is 6; if the handler stops with 8 on the stack, 2 are dropped. Fewer than 4 entries
    // give base 0, which avoids an unsigned wrap.
    const std::uint32_t base =
        stack.IsEmpty() || stack->Count() < kDeliveredEventValues ? 0 : stack->Count() - kDeliveredEventValues;
    ExecuteTurn();
    IScriptEventQueue& queue = GetEventQueue();
    // System mode that is already off means the handler returned by itself, so its stack needs no
    // tidying.
    if (queue.IsSystemMode() == 0)
        return;
    if (!stack.IsEmpty() && stack->Count() > base)
        stack->DropMany(static_cast<std::int32_t>(stack->Count() - base));
    queue.ExitSystemMode(~0ull);
}

// The frame loop handles the engine's own exceptions only. Anything else a
// turn throws (the big-number arithmetic refusing a zero divisor, a value
// too large to allocate) would end the program without a word: it ends the
// run as a runtime error instead, with the thread's position.
//
// The engine's own exceptions that a command lets escape (a value that does
// not convert, an empty holder) become runtime errors too, so they name the
// command, the script and the line, and reach the debug log; their code
// stays.
void CScriptProcess::ExecuteTurn() {
    // The first matching handler wins, so the specific types stand before the general ones. A
    // script_runtime_exception has already been logged and described; caught further down, it
    // would be wrapped and logged a second time.
    try {
        Execute();
    } catch (const script_runtime_exception&) {
        // Forgets the failed command, so that a later message does not name it.
        m_instructionAt = kNoInstruction;
        throw;
    } catch (const IException& e) {
        const char16_t* name = CurrentCommandName();
        std::u16string text = Format(u"%s: Error! ", name != nullptr ? name : u"Execute");
        const char16_t* message = e.GetMessage();
        // An exception that carries only its code takes the code's text.
        if (message == nullptr || message[0] == u'\0')
            message = GetErrorMessage(static_cast<std::uint32_t>(e.GetCode()));
        text += message != nullptr ? message : u"";
        // The detail has to be stored before WriteErrorAndThrow, which puts it in the log and at
        // the front of the position text.
        if (const auto* detailed = dynamic_cast<const CDetailedException*>(&e))
            SetErrorDetail(detailed->Detail());
        CutText(text);
        WriteErrorAndThrow(text, static_cast<std::uint32_t>(e.GetCode()));
    } catch (const _bigint::bigint_exception&) {
        RaiseErrorText(u"Execute", u"Big-number arithmetic refused its operands.");
    } catch (const std::bad_alloc&) {
        RaiseErrorText(u"Execute", u"Out of memory.");
    } catch (const std::exception& e) {
        RaiseErrorText(u"Execute", u"%S", e.what());
    }
}

// Returns 0 for any operation: this class has no extended operations, just as
// GetExtendedOpcodeName has no names for them.
std::uint32_t CScriptProcess::ExecuteExtendedOpcode(std::int32_t*, std::uint8_t) {
    return 0;
}

bool CScriptProcess::ReservedHook(std::uint8_t, std::uint8_t) {
    return true;
}

// Accepts any thread, which leaves the decision in Run to PrepareCurrentThread alone.
bool CScriptProcess::CanRunThread(CScriptThread&) {
    return true;
}

// Answers only for the event procedure's name and returns false for others, with the outputs
// untouched. The decoder is set to null so that the handler code does not keep one left in the
// caller's variable.
bool CScriptProcess::LoadSpecialScript(const std::u16string& name, smart_ptr<unsigned char>* code,
                                       ScriptTextDecoder* decoder) {
    if (name != CScriptThreadTable::kEventProcName || code == nullptr)
        return false;
    GetEventQueue().GetHandlerCode(*code);
    if (decoder != nullptr)
        *decoder = nullptr;
    return true;
}

// Knows no special names. The text is emptied even so, and a caller cannot take its old content
// for a result.
bool CScriptProcess::ResolveSpecialName(std::u16string& text, const std::u16string&) {
    text.clear();
    return false;
}

// The number -1 stands for no current thread; it cannot be confused with the event thread, which
// is 0. A thread without a context gets the two heading lines but no registers.
int CScriptProcess::DumpStatus(IDebugOutput& output) {
    CScriptThread* thread = GetCurrentThread();
    // Outside a run there is no thread to show; the lines still say so.
    const std::int32_t number = thread != nullptr ? static_cast<std::int32_t>(thread->GetNumber()) : -1;
    output.Printf(u"on thread %d", number);
    output.Printf(u"thread %d register status", number);
    if (thread != nullptr && !thread->GetContextHolder().IsEmpty())
        thread->GetContext().DumpRegisters(output);
    return 1;
}

// Null makes GetOpcodeName fall back to kUnknownOpcodeName.
const char16_t* CScriptProcess::GetExtendedOpcodeName(std::uint8_t, std::uint8_t) {
    return nullptr;
}

const char16_t* CScriptProcess::GetErrorMessage(std::uint32_t code) {
    return GetScriptErrorMessage(code);
}

void CScriptProcess::DebugPrint(const char16_t* text) {
    GetDebugOutput().Write(text);
}

bool CScriptProcess::GetIntegerArray(std::vector<std::int32_t>& out, std::uint32_t slot) {
    return GetIntegersFromArray(GetHeap(), slot, out);
}

bool CScriptProcess::PostEventCode(std::uint64_t code, const char16_t* name, std::uint64_t parameter) {
    return GetEventQueue().PostEventCode(code, name, parameter);
}

bool CScriptProcess::PostEventCodeString(std::uint64_t code, const std::u16string& name, std::uint64_t parameter) {
    return GetEventQueue().PostEventCodeString(code, name, parameter);
}

bool CScriptProcess::PostEvent(const CScriptEvent& event) {
    return GetEventQueue().PostEvent(event);
}

void CScriptProcess::SetEventCode(std::int32_t thread, std::uint64_t code, const std::u16string& name,
                                  std::uint64_t parameter) {
    GetThreadTable().SetThreadEventCode(thread, static_cast<std::int64_t>(code), name, parameter);
}

void CScriptProcess::SetEvent(std::int32_t thread, const CScriptEvent& event) {
    GetThreadTable().SetThreadEvent(thread, event);
}

// The array starts at the first family prefix, so that prefix uses element 0. A prefix outside the
// range is ignored without an error, and GetFamilyHandler returns null for it.
void CScriptProcess::SetFamilyHandler(std::uint8_t prefix, ScriptFamilyHandler handler) {
    if (prefix < kFirstFamilyPrefix || prefix > kLastFamilyPrefix)
        return;
    m_familyHandlers[prefix - kFirstFamilyPrefix] = handler;
}

ScriptFamilyHandler CScriptProcess::GetFamilyHandler(std::uint8_t prefix) const {
    if (prefix < kFirstFamilyPrefix || prefix > kLastFamilyPrefix)
        return nullptr;
    return m_familyHandlers[prefix - kFirstFamilyPrefix];
}

// The hot stack paths look the thread up once for its context and stack.
void CScriptProcess::PushValue(const smart_ptr<variable>& value) {
    // The stack pointer register has to follow the number of values on the stack. The push comes
    // first, so if it throws, the register has not moved.
    CScriptThread* thread = GetCurrentThread();
    if (thread == nullptr)
        throw smart_ptr_exception(1);
    register_script& context = thread->GetContext();
    thread->GetStackObject().Push(value);
    context.AdjustStackPointer(1);
}

// Same steps as the copying form, but the caller's holder is given up to the stack, which spares a
// second reference.
void CScriptProcess::PushValue(smart_ptr<variable>&& value) {
    CScriptThread* thread = GetCurrentThread();
    if (thread == nullptr)
        throw smart_ptr_exception(1);
    register_script& context = thread->GetContext();
    thread->GetStackObject().Push(std::move(value));
    context.AdjustStackPointer(1);
}

void CScriptProcess::PopArgument(smart_ptr<variable>& value) {
    CScriptThread* thread = GetCurrentThread();
    if (thread == nullptr)
        throw smart_ptr_exception(1);
    register_script& context = thread->GetContext();
    CScriptStack& stack = thread->GetStackObject();
    // Tested before anything changes. RaiseMissingOperand throws, so the register is not moved for
    // a value that does not exist.
    if (stack.Count() == 0)
        RaiseMissingOperand();
    context.AdjustStackPointer(-1);
    stack.Pop(value);
}

void CScriptProcess::PopInt64(std::int64_t& out) {
    smart_ptr<variable> value;
    PopArgument(value);
    out = value.Deref()->GetInteger();
}

// Keeps the low 32 bits and reads them as signed, without a range error: 4294967295 becomes -1 and
// 4294967301 becomes 5.
void CScriptProcess::PopInt(std::int32_t& out) {
    std::int64_t value = 0;
    PopInt64(value);
    out = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

void CScriptProcess::PopDouble(double& out) {
    smart_ptr<variable> value;
    PopArgument(value);
    out = value.Deref()->GetFloat();
}

void CScriptProcess::PopFloat(float& out) {
    double value = 0;
    PopDouble(value);
    out = static_cast<float>(value);
}

// The order is that of popping: after pushing a, b and c, a count of 3 puts c in holders[0] and a
// in holders[2]. The whole count is tested up front, so a short stack raises the error before any
// value is taken.
void CScriptProcess::PopHolders(std::uint32_t count, smart_ptr<variable>* holders) {
    register_script& context = GetCurrentContext();
    CScriptStack& stack = GetCurrentStack();
    if (stack.Count() < count)
        RaiseMissingOperand();
    for (std::uint32_t i = 0; i < count; ++i) {
        stack.Pop(holders[i]);
        if (holders[i].IsEmpty())
            throw smart_ptr_exception(1);
    }
    // The count is widened to a signed type before the minus; negating the unsigned 3 would give
    // 4294967293 and move the pointer the wrong way.
    context.AdjustStackPointer(-static_cast<std::int64_t>(count));
}

void CScriptProcess::PopArgumentList(std::uint32_t count, smart_ptr<variable>* const* outs) {
    // The values go to local holders first, so the caller's variables are written only once all of
    // them have been popped.
    std::vector<smart_ptr<variable>> holders(count);
    PopHolders(count, holders.data());
    for (std::uint32_t i = 0; i < count; ++i)
        *outs[i] = holders[i];
}

namespace {

// Works in two passes because a conversion can throw: if the third value does not convert, the
// first two outputs still have their old content. The operands are off the stack by then in either
// case.
template <class T, class Convert>
void ConvertList(std::vector<smart_ptr<variable>>& holders, T* const* outs, Convert convert) {
    std::vector<T> values;
    values.reserve(holders.size());
    for (const auto& holder : holders)
        values.push_back(convert(*holder));
    for (std::size_t i = 0; i < values.size(); ++i)
        *outs[i] = values[i];
}

} // namespace

void CScriptProcess::PopInt64List(std::uint32_t count, std::int64_t* const* outs) {
    std::vector<smart_ptr<variable>> holders(count);
    PopHolders(count, holders.data());
    ConvertList(holders, outs, [](const variable& v) { return v.GetInteger(); });
}

void CScriptProcess::PopIntList(std::uint32_t count, std::int32_t* const* outs) {
    std::vector<smart_ptr<variable>> holders(count);
    PopHolders(count, holders.data());
    ConvertList(holders, outs, [](const variable& v) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v.GetInteger())));
    });
}

void CScriptProcess::PopDoubleList(std::uint32_t count, double* const* outs) {
    std::vector<smart_ptr<variable>> holders(count);
    PopHolders(count, holders.data());
    ConvertList(holders, outs, [](const variable& v) { return v.GetFloat(); });
}

void CScriptProcess::PopFloatList(std::uint32_t count, float* const* outs) {
    std::vector<smart_ptr<variable>> holders(count);
    PopHolders(count, holders.data());
    ConvertList(holders, outs, [](const variable& v) { return static_cast<float>(v.GetFloat()); });
}

// Puts x in the low half and y in the high half. Going through 32-bit unsigned stops a negative x
// from spreading its sign into y: x -1 and y 2 give 0x00000002FFFFFFFF, which UnpackPoint turns
// back into the same pair.
std::int64_t CScriptProcess::PackPoint(const ScriptPoint& point) {
    const std::uint64_t x = static_cast<std::uint32_t>(point.x);
    const std::uint64_t y = static_cast<std::uint32_t>(point.y);
    return static_cast<std::int64_t>(x | (y << 32));
}

void CScriptProcess::UnpackPoint(ScriptPoint& point, std::int64_t value) {
    const auto bits = static_cast<std::uint64_t>(value);
    point.x = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
    point.y = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 32));
}

void CScriptProcess::UnpackPoint(ScriptPoint& point, const variable& value) {
    UnpackPoint(point, value.GetInteger());
}

// The corners are taken as they come, without sorting, so right can be less than left if the
// script passed them the other way round.
void CScriptProcess::UnpackRect(ScriptRect& rect, const variable& topLeft, const variable& bottomRight) {
    ScriptPoint a, b;
    UnpackPoint(a, topLeft);
    UnpackPoint(b, bottomRight);
    rect.left = a.x;
    rect.top = a.y;
    rect.right = b.x;
    rect.bottom = b.y;
}

void CScriptProcess::Trace(std::int32_t level, const char16_t* tag, const char16_t* format,
                           const text_format::Arg* args, std::size_t count) {
    // Tested before any formatting, so a message that is filtered out costs only this comparison.
    if (level > m_traceLevel)
        return;
    std::u16string line;
    if (level <= 8) {
        // Outside a run the position is empty.
        CScriptThread* thread = GetCurrentThread();
        const register_script* context =
            thread != nullptr && !thread->GetContextHolder().IsEmpty() ? &thread->GetContext() : nullptr;
        const std::u16string name = context != nullptr ? context->GetScriptName() : std::u16string();
        const std::int32_t lineNumber = context != nullptr ? static_cast<std::int32_t>(context->GetLineNumber()) : 0;
        line = tag != nullptr ? Format(u"(%s)[%d] > %s: ", name, lineNumber, tag)
                              : Format(u"(%s)[%d] > ", name, lineNumber);
    } else if (tag != nullptr) {
        line = Format(u"%s: ", tag);
    }
    if (format != nullptr)
        text_format::FormatInto(line, format, args, count);
    // Cuts the finished line, so a long script name in front leaves less room for the message.
    CutText(line);
    DebugPrint(line.c_str());
    GetDebugOutput().Flush();
}

void CScriptProcess::TraceCode(std::int32_t level, std::uint32_t code, const char16_t* tag,
                               const text_format::Arg* args, std::size_t count) {
    // The same test as in Trace, made early to spare the text lookup. A code without a text logs
    // nothing.
    if (level > m_traceLevel)
        return;
    const char16_t* format = GetErrorMessage(code);
    if (format == nullptr)
        return;
    Trace(level, tag, format, args, count);
}

std::u16string CScriptProcess::DescribePosition() const {
    std::u16string where = m_errorDetail;
    CScriptThread* thread = const_cast<CScriptProcess*>(this)->GetCurrentThread();
    if (thread == nullptr || thread->GetContextHolder().IsEmpty())
        return where;
    const register_script& context = thread->GetContext();
    if (!where.empty())
        where += u"; ";
    // A new thread runs a start buffer of its own before its first script.
    if (context.GetScriptName().empty())
        where += u"at the start of a thread";
    else
        where += Format(u"at %s line %d", context.GetScriptName(), static_cast<std::int32_t>(context.GetLineNumber()));
    if (const char16_t* name = const_cast<CScriptProcess*>(this)->CurrentCommandName())
        where += Format(u", %s", name);
    return where;
}

const char16_t* CScriptProcess::CurrentCommandName() {
    if (m_instructionAt == kNoInstruction)
        return nullptr;
    CScriptThread* thread = GetCurrentThread();
    if (thread == nullptr || thread->GetContextHolder().IsEmpty())
        return nullptr;
    const smart_ptr<unsigned char>& code = thread->GetContext().GetCodeBuffer();
    const unsigned char* bytes = code.GetPointer();
    // The stored offset counts from the buffer holder's own index, while bytes and GetCount refer
    // to the whole block, so the index is added. The range is tested by hand, so a bad position
    // gives null and not a second error while the first is being described.
    const std::int64_t at = code.GetIndex() + m_instructionAt;
    if (bytes == nullptr || at < 0 || at >= code.GetCount())
        return nullptr;
    const std::uint8_t first = bytes[at];
    std::uint16_t opcode = first;
    // A first byte found in the base family is a complete opcode. Otherwise it names a family and
    // the next byte the operation, so that byte must lie inside the code too.
    if (GetOpcodeTable().Find(kFamilyBase, first) == nullptr) {
        if (at + 1 >= code.GetCount())
            return nullptr;
        opcode = OpcodeCode(first, bytes[at + 1]);
    }
    return GetOpcodeName(opcode);
}

void CScriptProcess::RaiseMissingOperand() {
    const char16_t* name = CurrentCommandName();
    RaiseErrorText(name != nullptr ? name : u"Execute",
                   u"An operand is missing on the stack: the command takes more values than were pushed.");
}

void CScriptProcess::WriteErrorAndThrow(const std::u16string& text, std::uint32_t code) {
    // Must come before the detail is moved out below, because the position text begins with it.
    const std::u16string where = DescribePosition();
    // What was looked for goes to the log as a code message of its own,
    // before the error's lines; the register dump names the script and line.
    if (!m_errorDetail.empty()) {
        const std::u16string detail = std::move(m_errorDetail);
        // Cleared explicitly, since a moved-from string has no promised content and a leftover
        // would turn up in the next error.
        m_errorDetail.clear();
        TracePrintf(1, nullptr, u"%s", detail);
    }
    DebugPrint(text.c_str());
    DumpStatus(GetDebugOutput());
    DebugPrint(text.c_str());
    // Flushed before the throw, as nothing after it in this function runs. The function does not
    // return normally.
    GetDebugOutput().Flush();
    throw script_runtime_exception(text.c_str(), code, where);
}

void CScriptProcess::RaiseError(const char16_t* tag, const char16_t* format, const text_format::Arg* args,
                                std::size_t count) {
    std::u16string text = tag != nullptr ? Format(u"%s: Error! ", tag) : std::u16string(u"Error! ");
    if (format != nullptr)
        text_format::FormatInto(text, format, args, count);
    CutText(text);
    WriteErrorAndThrow(text, kGeneralError);
}

// Unlike RaiseError, this can return: a code without a text raises nothing. A caller that must not
// go on needs its own throw after it, as DeSerialize has.
void CScriptProcess::RaiseErrorCode(std::uint32_t code, const char16_t* tag, const text_format::Arg* args,
                                    std::size_t count) {
    const char16_t* message = GetErrorMessage(code);
    if (message == nullptr)
        return;
    std::u16string text = tag != nullptr ? Format(u"%s: Error! ", tag) : std::u16string(u"Error! ");
    text_format::FormatInto(text, message, args, count);
    CutText(text);
    WriteErrorAndThrow(text, code);
}

// Records the stretch between the read mark and the instruction pointer once a turn is over. Code
// without a script name, such as a new thread's start buffer, is skipped because the history files
// ranges by name.
void CScriptProcess::ReportReadRange() {
    if (m_readHistory.IsEmpty())
        return;
    CScriptThread* thread = GetCurrentThread();
    if (thread == nullptr || thread->GetContextHolder().IsEmpty())
        return;
    register_script& context = thread->GetContext();
    if (context.GetScriptName().empty())
        return;
    const std::uint32_t mark = context.GetReadMark();
    const std::uint32_t ip = context.GetInstructionPointer();
    // Only a forward stretch counts: mark 0x40 with pointer 0x58 is recorded, while pointer 0x20
    // after a jump back is not, nor is an equal pair. The comparison is signed, so an offset with
    // its top bit set counts as negative.
    if (static_cast<std::int32_t>(mark) < static_cast<std::int32_t>(ip))
        m_readHistory->AddRange(context.GetScriptName(), mark, ip);
}

// Called back by the thread table during Save, which binds it only when a history is set; it
// relies on that and makes no check itself. The range is handed on as given, without the forward
// test of ReportReadRange.
std::uint32_t CScriptProcess::ReportPosition(std::u16string name, std::uint32_t readMark,
                                             std::uint32_t instructionPointer) {
    m_readHistory->AddRange(name, readMark, instructionPointer);
    return 1;
}
