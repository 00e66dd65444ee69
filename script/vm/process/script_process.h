#pragma once
// CScriptProcess: the script machine as the engine sees it. It owns the heap,
// the global variables, the script library, the thread table, the event queue
// and the process clock, runs the threads once per frame, and gives the
// opcode families their operands, trace lines and runtime errors.
//
// Where its parts are:
// - process/script_process.cpp: construction, settings and hooks, Run and
//   Update, events, the Pop*/Push helpers, tracing and Raise*, saving and
//   restoring (Save, DeSerialize), the family handler table;
// - process/thread_control.cpp: thread start and end, LoadScript and
//   CallScript, JumpCode and CallCode, return records and ReturnScript;
// - interp/execute.cpp: the interpreter loop (Execute), control-flow
//   opcodes, TransferToFile, GetOpcodeName, the debug and text families;
// - interp/data_ops.cpp: data-movement opcodes and the checked heap and
//   stack value lookups (GetHeapValueChecked, GetStackValueChecked).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/debug/debug_output.h"
#include "core/errors/detailed_exception.h"
#include "core/errors/exception.h"
#include "core/io/file_io_callbacks.h"
#include "core/memory/smart_ptr.h"
#include "core/random/mersenne_twister.h"
#include "core/text/format.h"
#include "core/time/clock.h"
#include "files/archive/archive.h"
#include "script/vm/file/script_file.h"
#include "script/vm/file/script_library.h"
#include "script/vm/interp/opcodes.h"
#include "script/vm/register_script.h"
#include "script/vm/script_event.h"
#include "script/vm/script_heap.h"
#include "script/vm/script_stack.h"
#include "script/vm/script_thread.h"
#include "script/vm/variable.h"
#include "state/history/read_history.h"

class CScriptProcess;

// A runtime error as the process raised it: CException's text and code,
// with where it happened (script, line, command) as the detail.
class script_runtime_exception : public CDetailedException {
public:
    script_runtime_exception(const char16_t* message, std::uint32_t code, std::u16string where)
        : CDetailedException(message, code, std::move(where)) {}
};

// Handler of one extended opcode family (prefixes kFamilySubcode..kFamilyConstant). Clearing
// *continueFlag ends the thread's turn after the current instruction.
using ScriptFamilyHandler = void (*)(CScriptProcess& process, std::int32_t* continueFlag);

struct ScriptPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct ScriptRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

class CScriptProcess : public ISerializable {
public:
    static constexpr std::int32_t kDefaultTraceLevel = 2;
    static constexpr std::int32_t kMaxTraceLevel = 10;
    // Trace lines and error texts are cut to this many units, terminator included.
    static constexpr std::size_t kTextBufferSize = 1024;
    static constexpr std::uint8_t kFirstFamilyPrefix = kFamilySubcode;
    static constexpr std::uint8_t kLastFamilyPrefix = kFamilyConstant;
    static constexpr std::uint32_t kGeneralError = 0x8EFF0001;
    // The first instruction of every new thread's own code buffer.
    static constexpr std::uint8_t kOpJumpFile = OP_JUMP_FILE;
    static constexpr std::uint32_t kReturnRecordHeadSize = 72;

    // The game thread's runs: one that goes on this long without a wait is
    // cut at an instruction, and the cut thread goes on from there in the
    // next run, so a script that never waits cannot hold its frame for ever.
    // A handler of the event thread is not cut for time (it would not be
    // taken up again); the run ends after its turn instead, and the events
    // still queued wait for the next run. 0, the default: no bound.
    static constexpr std::uint32_t kGameRunTimeBudgetMs = 100;
    static void SetRunTimeBudget(std::uint32_t milliseconds);

    // While set (the engine stops), every thread's turn and every run end at
    // the next instruction, the event thread's too.
    static void SetTurnsEnding(bool ending);
    static bool AreTurnsEnding();

    CScriptProcess();
    CScriptProcess(const CScriptProcess&) = delete;
    CScriptProcess& operator=(const CScriptProcess&) = delete;

    // Virtual slots, in order.
    ~CScriptProcess() override;
    int Save(IArchive& archive) override;
    int Load(IArchive& archive) override { return DeSerialize(archive); }
    virtual std::uint32_t IsActive();
    virtual int SetActive(std::uint32_t active);
    virtual int Update();
    virtual int Reset();
    virtual void SetTraceLevel(std::int32_t level);
    virtual void SetDebugOutput(const smart_ptr<IDebugOutput>& output);
    virtual void SetScriptDirectory(const std::u16string& path);
    virtual void SetFileHistory(const smart_ptr<CFileHistory>& history);
    virtual void SetReadHistory(const smart_ptr<CScriptHistory>& history);
    virtual void SetGlobalVariables(const smart_ptr<CScriptStack>& globals);
    virtual void SetRandom(const smart_ptr<CRandomDistribution>& random);
    virtual void SetFileCallbacks(const FileIoCallbacks* callbacks);
    virtual smart_ptr<CScriptStack>* GetGlobalVariablesHolder();
    virtual bool StartThread(const std::u16string& fileName, const std::u16string& label);
    virtual int Run();
    virtual std::uint32_t Execute();
    virtual std::uint32_t ExecuteExtendedOpcode(std::int32_t* continueFlag, std::uint8_t opcode);
    virtual bool ReservedHook(std::uint8_t family, std::uint8_t operation);
    virtual bool CanRunThread(CScriptThread& thread);
    virtual bool LoadSpecialScript(const std::u16string& name, smart_ptr<unsigned char>* code,
                                   ScriptTextDecoder* decoder);
    virtual bool ResolveSpecialName(std::u16string& text, const std::u16string& name);
    virtual int DumpStatus(IDebugOutput& output);
    virtual const char16_t* GetExtendedOpcodeName(std::uint8_t family, std::uint8_t operation);
    virtual const char16_t* GetErrorMessage(std::uint32_t code);
    virtual void DebugPrint(const char16_t* text);

    int DeSerialize(IArchive& archive);

    // Events.
    bool PostEventCode(std::uint64_t code, const char16_t* name, std::uint64_t parameter);
    bool PostEventCodeString(std::uint64_t code, const std::u16string& name, std::uint64_t parameter);
    bool PostEvent(const CScriptEvent& event);
    void SetEventCode(std::int32_t thread, std::uint64_t code, const std::u16string& name, std::uint64_t parameter);
    void SetEvent(std::int32_t thread, const CScriptEvent& event);

    // Extended opcode families; an empty handler is the default.
    void SetFamilyHandler(std::uint8_t prefix, ScriptFamilyHandler handler);
    ScriptFamilyHandler GetFamilyHandler(std::uint8_t prefix) const;

    // Opcode names, never null; the names are constant.
    const char16_t* GetOpcodeName(std::uint16_t code);

    // The interpreter's own operations (script/vm/interp).
    std::uint32_t ExecuteDebugOperation(std::int32_t* continueFlag);
    std::uint32_t TraceTextOperation();
    // Loads (call false) or calls the file; a failure raises 0x8EFF0304.
    std::uint32_t TransferToFile(std::u16string& file, std::u16string& label, const std::u16string* returnLabel,
                                 std::uint8_t opcode, bool call);
    // 1 with the value, else the result of the raised 0x8EFF0302.
    std::uint32_t GetStackValueChecked(smart_ptr<variable>& out, CScriptStack& stack, std::int32_t slot,
                                       std::uint8_t opcode);
    std::uint32_t GetHeapValueChecked(smart_ptr<variable>& out, CScriptHeap& heap, std::int32_t slot,
                                      std::uint8_t opcode);

    // Members. Each throws smart_ptr_exception 1 when its holder is empty.
    CScriptThreadTable& GetThreadTable() const { return *m_threadTable.Deref(); }
    CScriptHeap& GetHeap() const { return *m_heap.Deref(); }
    CScriptStack& GetGlobalVariables() const { return *m_globals.Deref(); }
    CScriptLibrary& GetLibrary() const { return *m_library.Deref(); }
    IScriptEventQueue& GetEventQueue() const { return *m_eventQueue.Deref(); }
    CRandomDistribution& GetRandom() const { return *m_random.Deref(); }
    ITimer& GetClock() const { return *m_clock.Deref(); }
    IDebugOutput& GetDebugOutput() const { return *m_debugOutput.Deref(); }
    const smart_ptr<CFileHistory>& GetFileHistory() const { return m_fileHistory; }
    const smart_ptr<CScriptHistory>& GetReadHistory() const { return m_readHistory; }
    std::int32_t GetTraceLevel() const { return m_traceLevel; }

    // The current thread, or null when none is current.
    // Inline: nearly every opcode reaches the thread through them.
    CScriptThread* GetCurrentThread() { return GetThreadTable().GetCurrentThread(); }
    register_script& GetCurrentContext() {
        CScriptThread* thread = GetCurrentThread();
        if (thread == nullptr)
            throw smart_ptr_exception(1);
        return thread->GetContext();
    }
    CScriptStack& GetCurrentStack() {
        CScriptThread* thread = GetCurrentThread();
        if (thread == nullptr)
            throw smart_ptr_exception(1);
        return thread->GetStackObject();
    }

    // Stack arguments: pushes raise rsp, pops lower it.
    void PushValue(const smart_ptr<variable>& value);
    void PushValue(smart_ptr<variable>&& value);
    void PopArgument(smart_ptr<variable>& value);
    void PopInt64(std::int64_t& out);
    void PopInt(std::int32_t& out);
    void PopDouble(double& out);
    void PopFloat(float& out);
    // The list forms: the first output receives the value pushed last; rsp
    // falls by the count once, after the last pop. No output is written
    // unless every pop and conversion succeeded.
    void PopArgumentList(std::uint32_t count, smart_ptr<variable>* const* outs);
    void PopInt64List(std::uint32_t count, std::int64_t* const* outs);
    void PopIntList(std::uint32_t count, std::int32_t* const* outs);
    void PopDoubleList(std::uint32_t count, double* const* outs);
    void PopFloatList(std::uint32_t count, float* const* outs);
    template <class... Outs> void PopArguments(std::uint32_t count, Outs*... outs) {
        PopListOf<smart_ptr<variable>>(count, &CScriptProcess::PopArgumentList, outs...);
    }
    template <class... Outs> void PopInt64s(std::uint32_t count, Outs*... outs) {
        PopListOf<std::int64_t>(count, &CScriptProcess::PopInt64List, outs...);
    }
    template <class... Outs> void PopInts(std::uint32_t count, Outs*... outs) {
        PopListOf<std::int32_t>(count, &CScriptProcess::PopIntList, outs...);
    }
    template <class... Outs> void PopDoubles(std::uint32_t count, Outs*... outs) {
        PopListOf<double>(count, &CScriptProcess::PopDoubleList, outs...);
    }
    template <class... Outs> void PopFloats(std::uint32_t count, Outs*... outs) {
        PopListOf<float>(count, &CScriptProcess::PopFloatList, outs...);
    }

    // The integers of the heap array at slot; false when it holds no array
    // of integers.
    bool GetIntegerArray(std::vector<std::int32_t>& out, std::uint32_t slot);

    static std::int64_t PackPoint(const ScriptPoint& point);
    static void UnpackPoint(ScriptPoint& point, std::int64_t value);
    static void UnpackPoint(ScriptPoint& point, const variable& value);
    static void UnpackRect(ScriptRect& rect, const variable& topLeft, const variable& bottomRight);

    // Tracing. A line of level n is written when n is at most the trace level.
    void Trace(std::int32_t level, const char16_t* tag, const char16_t* format, const text_format::Arg* args,
               std::size_t count);
    void TraceCode(std::int32_t level, std::uint32_t code, const char16_t* tag, const text_format::Arg* args,
                   std::size_t count);
    template <class... Args>
    void TracePrintf(std::int32_t level, const char16_t* tag, const char16_t* format, const Args&... args) {
        const text_format::Arg list[sizeof...(Args) + 1] = {text_format::MakeArg(args)..., text_format::MakeArg(0)};
        Trace(level, tag, format, list, sizeof...(Args));
    }
    template <class... Args> void TraceCommand(std::uint16_t opcode, const char16_t* format, const Args&... args) {
        TraceOpcodeLevel(opcode, 6, format, args...);
    }
    template <class... Args>
    void TraceCommandNotice(std::uint16_t opcode, const char16_t* format, const Args&... args) {
        TraceOpcodeLevel(opcode, 5, format, args...);
    }
    template <class... Args> void TraceOpcode(std::uint16_t opcode, const char16_t* format, const Args&... args) {
        TraceOpcodeLevel(opcode, 7, format, args...);
    }
    template <class... Args>
    void TraceOpcodeVerbose(std::uint16_t opcode, const char16_t* format, const Args&... args) {
        TraceOpcodeLevel(opcode, 8, format, args...);
    }
    template <class... Args>
    void TraceOpcodeLevel(std::uint16_t opcode, std::int32_t level, const char16_t* format, const Args&... args) {
        TracePrintf(level, GetOpcodeName(opcode), format, args...);
    }
    template <class... Args> void TraceCommandCode(std::uint16_t opcode, std::uint32_t code, const Args&... args) {
        const text_format::Arg list[sizeof...(Args) + 1] = {text_format::MakeArg(args)..., text_format::MakeArg(0)};
        TraceCode(1, code, GetOpcodeName(opcode), list, sizeof...(Args));
    }

    // Runtime errors: the text is written around a register dump of the
    // current thread, then thrown as CException.
    [[noreturn]] void RaiseError(const char16_t* tag, const char16_t* format, const text_format::Arg* args,
                                 std::size_t count);
    // Returns only when the code has no text.
    void RaiseErrorCode(std::uint32_t code, const char16_t* tag, const text_format::Arg* args, std::size_t count);
    template <class... Args>
    std::uint32_t RaiseErrorCodeV(const char16_t* tag, std::uint32_t code, const Args&... args) {
        const text_format::Arg list[sizeof...(Args) + 1] = {text_format::MakeArg(args)..., text_format::MakeArg(0)};
        RaiseErrorCode(code, tag, list, sizeof...(Args));
        return 0;
    }
    template <class... Args>
    std::uint32_t RaiseCommandError(std::uint16_t opcode, std::uint32_t code, const Args&... args) {
        return RaiseErrorCodeV(GetOpcodeName(opcode), code, args...);
    }
    template <class... Args>
    [[noreturn]] void RaiseCommandErrorText(std::uint16_t opcode, const char16_t* format, const Args&... args) {
        RaiseErrorText(GetOpcodeName(opcode), format, args...);
    }
    template <class... Args>
    [[noreturn]] void RaiseErrorText(const char16_t* tag, const char16_t* format, const Args&... args) {
        const text_format::Arg list[sizeof...(Args) + 1] = {text_format::MakeArg(args)..., text_format::MakeArg(0)};
        RaiseError(tag, format, list, sizeof...(Args));
    }

    // Where the running thread is, for an error: "main.spt line 12,
    // OPLAYER_CREATE" (the command when the interpreter knows it), with the
    // detail a raiser set in front.
    std::u16string DescribePosition() const;
    // The name of the instruction being run, or null outside one.
    const char16_t* CurrentCommandName();
    // A text the next runtime error puts before its position (what was
    // looked for and where); cleared by that error.
    void SetErrorDetail(std::u16string detail) { m_errorDetail = std::move(detail); }
    // A value the command wanted from the stack was never pushed.
    [[noreturn]] void RaiseMissingOperand();

    // Thread start and transfers of control.
    std::int32_t CreateScriptThread(const std::u16string& fileName, const std::u16string& label,
                                    smart_ptr<CScriptStack>& stack);
    std::uint32_t LoadScript(const std::u16string& fileName, const std::u16string& label);
    std::uint32_t JumpCode(std::uint32_t target, bool relative);
    std::uint32_t CallCode(std::uint32_t target, bool relative);
    void MakeReturnRecord(smart_ptr<variable>& record, const std::u16string* returnLabel, std::uint32_t stopFlag);
    std::uint32_t CallScript(const std::u16string& fileName, const std::u16string& label,
                             const std::u16string* returnLabel, std::uint32_t stopFlag);
    std::uint32_t ReturnScript();
    std::uint32_t EndThread(std::int64_t exitValue);

    // The code buffer of a new thread: one OP_JUMP_FILE to the file and label.
    static smart_ptr<unsigned char> BuildStartBuffer(const std::u16string& fileName, const std::u16string& label);

private:
    template <class T, class... Outs>
    void PopListOf(std::uint32_t count, void (CScriptProcess::*pop)(std::uint32_t, T* const*), Outs*... outs) {
        static_assert((std::is_same_v<Outs, T> && ...), "every output has the list's type");
        T* const list[sizeof...(Outs) + 1] = {outs..., nullptr};
        // Exactly as many outputs as the count names.
        if (count != sizeof...(Outs))
            throw smart_ptr_exception(2);
        (this->*pop)(count, list);
    }
    // Pops count values into holders; smart_ptr_exception 1 for a missing one.
    void PopHolders(std::uint32_t count, smart_ptr<variable>* holders);
    // Execute, with every exception outside the engine's family turned into
    // a runtime error.
    void ExecuteTurn();
    // ExecuteTurn for the event thread, undoing what an unfinished handler
    // leaves behind.
    void RunEventHandlerTurn(CScriptThread& eventThread);
    void ReportReadRange();
    // JumpCode on a context in hand: the range read so far is reported, then
    // the jump starts a new one.
    void JumpContext(register_script& context, std::uint32_t target, bool relative) {
        if (!m_readHistory.IsEmpty())
            ReportReadRange();
        context.Jump(target, relative);
        context.SetReadMark();
    }
    // CallCode with the thread's context and stack in hand.
    void CallWithinScript(register_script& context, CScriptStack& stack, std::uint32_t target, bool relative);
    // ReturnScript for a record that names the script in hand and no return
    // label; false, with nothing changed, for any other top of the stack.
    bool ReturnWithinScript(register_script& context, CScriptStack& stack, std::uint32_t* stopFlag);
    // MakeReturnRecord for a thread and context already in hand.
    void MakeReturnRecord(CScriptThread& thread, register_script& context, smart_ptr<variable>& record,
                          const std::u16string* returnLabel, std::uint32_t stopFlag);
    std::uint32_t ReportPosition(std::u16string name, std::uint32_t readMark, std::uint32_t instructionPointer);
    [[noreturn]] void WriteErrorAndThrow(const std::u16string& text, std::uint32_t code);

    // Whether the turn in hand must end now (checked every few thousand
    // instructions), and whether the run must; each writes its reason once.
    bool IsTurnCut();
    bool IsRunCut(const CScriptThread* last);
    bool IsRunOverBudget() const;

    std::int32_t m_traceLevel = kDefaultTraceLevel;
    std::uint32_t m_active = 1;
    // Offset of the instruction the interpreter dispatched last in the
    // current thread's code; kNoInstruction outside a turn.
    static constexpr std::uint32_t kNoInstruction = 0xFFFFFFFFu;
    std::uint32_t m_instructionAt = kNoInstruction;
    std::u16string m_errorDetail;
    bool m_inRun = false;
    bool m_cutReported = false;
    bool m_endReported = false;
    std::chrono::steady_clock::time_point m_runStart;
    // The script and line the last OPDEBUG_SETLINENUM named, on any thread.
    std::u16string m_lastLineScript;
    std::uint32_t m_lastLineNumber = 0;
    smart_ptr<CRandomDistribution> m_random;
    smart_ptr<IDebugOutput> m_debugOutput;
    smart_ptr<CFileHistory> m_fileHistory;
    smart_ptr<CScriptHistory> m_readHistory;
    smart_ptr<CScriptHeap> m_heap;
    smart_ptr<CScriptStack> m_globals;
    smart_ptr<CScriptLibrary> m_library;
    smart_ptr<CScriptThreadTable> m_threadTable;
    smart_ptr<IScriptEventQueue> m_eventQueue;
    smart_ptr<ITimer> m_clock;
    ScriptFamilyHandler m_familyHandlers[kLastFamilyPrefix - kFirstFamilyPrefix + 1] = {};
};
