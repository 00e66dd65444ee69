// The interpreter loop, control flow, opcode names and the debug family.

#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "script/vm/error_texts.h"
#include "script/vm/interp/calc_ops.h"
#include "script/vm/interp/handlers.h"
#include "script/vm/interp/opcode_table.h"
#include "script/vm/interp/opcodes.h"
#include "script/vm/interp/operands.h"
#include "script/vm/process/call_frames.h"

namespace {

// Runs script bytecode. Execute reads an opcode byte and either carries it out in its own switch
// or calls the handler stored for that byte in a 256-entry table. Handlers work on the process and
// the context they are given, and clear the continue flag to end the run; their result then
// becomes Execute's. Execute mirrors the context pointer, stack, code and instruction pointer in
// locals, so its paths write the pointer back before calling out and read it again afterwards.
// Since the trace level chooses between switch and handler, a change to an opcode found in both
// places has to be made in both. The rest supplies opcode names and the debug and text families.
constexpr std::uint32_t kLabelMissing = 0x8EFF0303;
constexpr std::uint32_t kCannotLoad = 0x8EFF0304;
constexpr std::uint32_t kNoLabelText = 0x0EFF0301;
constexpr std::uint32_t kVariableMissing = 0x8EFF0302;

// A thread's stack, or null when it has none.
CScriptStack* StackOf(CScriptThread* thread) {
    return thread != nullptr ? thread->GetStack().GetPointer() : nullptr;
}

// With the stack at its base there is no caller left, so the thread ends: OP_RETURN hands over IR1
// as the exit value, OP_END gives 0. Otherwise ReturnScript goes back to the caller, and a nonzero
// result from it stops the loop as well.
std::uint32_t OpEnd(CScriptProcess& p, register_script& c, std::int32_t* cont, std::uint8_t op) {
    if (c.IsStackAtBase()) {
        const std::int64_t exitValue = op == OP_RETURN ? c.Integer(SCRIPT_REG_IR1) : 0;
        p.EndThread(exitValue);
        *cont = 0;
        p.TraceCommandNotice(op, u"end script. return value is %lld.", static_cast<long long>(exitValue));
        return 1;
    }
    if (p.ReturnScript() != 0)
        *cont = 0;
    if (IsVerbose(p)) {
        // The return may have made another context current, so the trace asks the process again
        // instead of using c, which still refers to the context that was returned from.
        register_script& now = p.GetCurrentContext();
        p.TraceOpcodeVerbose(op, u"return to [%s](%d).", now.GetScriptName(),
                             static_cast<std::int32_t>(now.GetLineNumber()));
    }
    return 1;
}

std::uint32_t OpNop(CScriptProcess& p, register_script&, std::int32_t*, std::uint8_t op) {
    if (IsVerbose(p))
        p.TraceOpcodeVerbose(op, u"No operation.");
    return 1;
}

// The loop stops only while the event queue is outside system mode. Inside it the opcode has no
// effect but a trace line, and the script runs on with the next instruction.
std::uint32_t OpBreak(CScriptProcess& p, register_script&, std::int32_t* cont, std::uint8_t op) {
    if (p.GetEventQueue().IsSystemMode() == 0) {
        *cont = 0;
        if (IsVerbose(p))
            p.TraceOpcodeVerbose(op, u"Break execute loop.");
    } else if (IsVerbose(p)) {
        p.TraceOpcodeVerbose(op, u"Can't break loop on system mode.");
    }
    return 1;
}

std::uint32_t OpSysEnter(CScriptProcess& p, register_script&, std::int32_t*, std::uint8_t op) {
    p.GetEventQueue().EnterSystemMode();
    if (IsVerbose(p))
        p.TraceOpcodeVerbose(op, u"Enter to system mode.");
    return 1;
}

// The exit code comes from IR1. The continue flag is cleared whatever the code is, so Execute
// returns right after this opcode.
std::uint32_t OpSysExit(CScriptProcess& p, register_script& c, std::int32_t* cont, std::uint8_t op) {
    const std::int64_t code = c.Integer(SCRIPT_REG_IR1);
    p.GetEventQueue().ExitSystemMode(static_cast<std::uint64_t>(code));
    *cont = 0;
    if (IsVerbose(p))
        p.TraceOpcodeVerbose(op, u"Exit from system mode. code[%lld]", static_cast<long long>(code));
    return 1;
}

std::uint32_t OpTry(CScriptProcess& p, register_script&, std::int32_t*, std::uint8_t op) {
    if (IsVerbose(p))
        p.TraceOpcodeVerbose(op, op == OP_TRY ? u"try execute.(not implement)" : u"throw exception.(not implement)");
    return 1;
}

std::uint32_t OpPassLabel(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t op) {
    // The label name is stored inline after the opcode, so it has to be fetched even when nothing
    // is traced; otherwise its bytes would be run as opcodes.
    const std::u16string name = FetchString(c);
    p.GetReadHistory().Deref()->AddLabel(name);
    if (IsVerbose(p))
        p.TraceOpcodeVerbose(op, u"Pass label [%s].", name);
    return 1;
}

std::uint32_t OpJump(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t op) {
    // The operand is fetched before the flag is looked at, so a jump that is not taken still ends
    // up on the next instruction.
    const std::uint32_t target = c.FetchDword();
    const bool relative = op == OP_JUMP_CODEST || op == OP_JUMP_FLAGST;
    const bool conditional = op == OP_JUMP_FLAG || op == OP_JUMP_FLAGST;
    // Taken after the operand, so it is the address of the next instruction. With the opcode at
    // 0x10 the operand fills 0x11 to 0x14 and from is 0x15; a relative target of 0x20 is traced as
    // 0x35. The sum wraps at 32 bits, so 0xFFFFFFF0 is shown as a step back by 16, to 0x05.
    const std::uint32_t from = c.GetInstructionPointer();
    const bool taken = !conditional || c.GetFlags() != 0;
    if (taken)
        p.JumpCode(target, relative);
    if (!IsVerbose(p))
        return 1;
    if (!taken)
        p.TraceOpcodeVerbose(op, u"Pass jump code.");
    else if (relative)
        p.TraceOpcodeVerbose(
            op, conditional ? u"Jump to code[0x%x + 0x%x = 0x%x]." : u"Jump to address[0x%x + 0x%x = 0x%x].", from,
            target, from + target);
    else
        p.TraceOpcodeVerbose(op, conditional ? u"Jump to code[0x%x]." : u"Jump to address[0x%x].", target);
    return 1;
}

std::uint32_t OpCallCode(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t op) {
    const std::uint32_t target = c.FetchDword();
    const bool relative = op == OP_CALL_CODEST;
    // Kept before CallCode moves the instruction pointer; the trace below could not recover it
    // from the context afterwards.
    const std::uint32_t from = c.GetInstructionPointer();
    p.CallCode(target, relative);
    if (!IsVerbose(p))
        return 1;
    if (relative)
        p.TraceOpcodeVerbose(op, u"Call to address[0x%x + 0x%x = 0x%x].", from, target, from + target);
    else
        p.TraceOpcodeVerbose(op, u"Call to address[0x%x].", target);
    return 1;
}

std::uint32_t OpJumpFile(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t op) {
    // The file name comes first in the code, then the label, and both must be fetched in that
    // order. They are not const because TransferToFile takes them by reference and may fill in the
    // label.
    std::u16string file = FetchString(c);
    std::u16string label = FetchString(c);
    if (p.TransferToFile(file, label, nullptr, op, false) == 0)
        return 0;
    if (IsVerbose(p))
        p.TraceOpcodeVerbose(op, u"Jump to file [%s](%s).", file, label);
    return 1;
}

std::uint32_t OpCallLabelTable(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t op) {
    // One form carries the key inline, the other takes it from SR8 and has no operand to fetch.
    // The library then finds the file from the label alone; a key it does not know raises an error
    // before any transfer is tried.
    std::u16string key = op == OP_CALL_LABELTABLE ? FetchString(c) : c.GetSr8Text();
    std::u16string file;
    if (!p.GetLibrary().FindLabel(key, nullptr, file))
        return p.RaiseCommandError(op, kLabelMissing, key);
    std::u16string label = key;
    if (p.TransferToFile(file, label, nullptr, op, true) == 0)
        return 0;
    if (IsVerbose(p))
        p.TraceOpcodeVerbose(op, u"Call to file [%s](%s).", file, label);
    return 1;
}

std::uint32_t OpCallFile(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t op) {
    std::u16string returnLabel, file, label;
    // The two return-label forms have that label as their first inline string, so it is fetched
    // before anything else. The file and label then come either inline or from SR8 and SR7;
    // fetching strings in a form that has none would swallow the instructions after it.
    const bool hasReturn = op == OP_CALL_FILERETLABEL || op == OP_CALL_FILERETLABELSTR;
    if (hasReturn)
        returnLabel = FetchString(c);
    if (op == OP_CALL_FILENAME || op == OP_CALL_FILERETLABEL) {
        file = FetchString(c);
        label = FetchString(c);
    } else {
        file = c.GetSr8Text();
        label = c.GetSr7Text();
    }
    // A null return label tells CallScript that the opcode named none, which differs from passing
    // an empty string.
    if (p.TransferToFile(file, label, hasReturn ? &returnLabel : nullptr, op, true) == 0)
        return 0;
    if (IsVerbose(p))
        p.TraceOpcodeVerbose(op, u"Call to file [%s](%s).", file, label);
    return 1;
}

std::uint32_t OpCallObject(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t op) {
    const std::uint8_t reg = RegisterA(c.FetchByte());
    // An integer or system register as a rule; a float register gives its
    // bits, a string register no number.
    std::int64_t raw = 0;
    // Numbers below 16 are 64-bit integer registers and 16 to 23 are doubles, so each needs its
    // own cast. Any other number leaves raw at 0, and the object slot is made from that 0.
    if (reg < 16)
        raw = *static_cast<std::int64_t*>(c.GetRegister(reg));
    else if (reg < 24)
        raw = static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(*static_cast<double*>(c.GetRegister(reg))));
    const std::int32_t object = SlotOf(raw);
    std::u16string file = c.GetSr8Text();
    std::u16string label = c.GetSr7Text();
    // Copied before the transfer, because TransferToFile replaces an empty label with a message
    // text and the trace is to show what the script passed.
    const std::u16string shownLabel = label;
    if (p.TransferToFile(file, label, nullptr, op, true) == 0)
        return 0;
    // Set only after the transfer and through GetCurrentContext, so that the called script finds
    // the object number in its own registers. The number itself was read from c beforehand, while
    // the caller's registers were still in place.
    p.GetCurrentContext().Integer(SCRIPT_REG_ROP) = object;
    if (IsVerbose(p))
        p.TraceOpcodeVerbose(op, u"Call object [%d] method (%s)[%s]", object, shownLabel, file);
    return 1;
}

// Takes the operands OpCalc does not handle itself. The null text pointer asks for the calculation
// without a description, so a string is built only when it will be traced.
std::uint32_t CalcTraced(CScriptProcess& p, register_script& c, std::uint8_t op, std::uint8_t operand) {
    if (!IsVerbose(p)) {
        ExecuteCalcOpcode(c, op, operand, nullptr);
        return 1;
    }
    std::u16string text;
    ExecuteCalcOpcode(c, op, operand, &text);
    p.TraceOpcodeVerbose(op, u"%s", text);
    return 1;
}

// One handler per opcode, so the integer banks' operation folds to a few
// instructions; other banks and tracing take the general path.
template <std::uint8_t Op> std::uint32_t OpCalc(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t) {
    const std::uint8_t operand = c.FetchByte();
    // An operand byte below 0x80 names integer registers on both sides, which is what makes the
    // two casts to 64-bit integers valid. From 0x80 up at least one side needs the general path.
    // The operand byte is already consumed by then, so it is passed on and must not be fetched
    // again.
    if (operand < 0x80 && !IsVerbose(p)) {
        std::int64_t& d = *static_cast<std::int64_t*>(c.GetRegister(RegisterB(operand)));
        IntegerCalc(Op, d, *static_cast<std::int64_t*>(c.GetRegister(RegisterA(operand))));
        return 1;
    }
    return CalcTraced(p, c, Op, operand);
}

std::uint32_t CompareTraced(CScriptProcess& p, register_script& c, std::uint8_t op, std::uint8_t operand) {
    if (!IsVerbose(p)) {
        ExecuteCompareOpcode(c, op, operand, nullptr);
        return 1;
    }
    std::u16string text;
    ExecuteCompareOpcode(c, op, operand, &text);
    p.TraceOpcodeVerbose(op, u"%s", text);
    return 1;
}

template <std::uint8_t Op> std::uint32_t OpCompare(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t) {
    const std::uint8_t operand = c.FetchByte();
    // Opcodes numbered above OP_COMP_NE, such as the null tests and flag transfers, do not get
    // this block compiled in and go straight to CompareTraced. The shortcut thus depends on the
    // opcode numbering: a comparison added above that number would work without it.
    if constexpr (Op <= OP_COMP_NE) {
        if (operand < 0x80 && !IsVerbose(p)) {
            // The B register is the left side and the A register the right side, so swapping them
            // would turn a less-than into a greater-than. The result is stored as exactly 1 or 0
            // in the flags, which the conditional jumps test against 0.
            const std::int64_t a = *static_cast<std::int64_t*>(c.GetRegister(RegisterB(operand)));
            const std::int64_t b = *static_cast<std::int64_t*>(c.GetRegister(RegisterA(operand)));
            c.SetFlags(IntegerCompare(Op, a, b) ? 1 : 0);
            return 1;
        }
    }
    return CompareTraced(p, c, Op, operand);
}

// Writes one table entry for each opcode in the sequence. The choice between compare and
// calculation is made at run time, so both templates are instantiated for each listed opcode and
// both have to compile for it.
template <std::uint8_t... Ops>
void SetTemplated(std::array<OpcodeHandler, 256>& handlers, bool compare, std::integer_sequence<std::uint8_t, Ops...>) {
    ((handlers[Ops] = compare ? &OpCompare<Ops> : &OpCalc<Ops>), ...);
}

std::uint32_t OpDebugFamily(CScriptProcess& p, register_script&, std::int32_t* cont, std::uint8_t) {
    p.ExecuteDebugOperation(cont);
    return 1;
}

// Until a family's handler is installed its operations are unknown.
std::uint32_t OpFamily(CScriptProcess& p, register_script& c, std::int32_t* cont, std::uint8_t op) {
    // An installed handler is called with the instruction pointer still on the sub-operation byte
    // and has to fetch it itself. Without a handler that byte is consumed and reported here, and
    // the loop goes on with the byte after it.
    if (ScriptFamilyHandler handler = p.GetFamilyHandler(op)) {
        handler(p, cont);
        return 1;
    }
    const std::uint8_t sub = c.FetchByte();
    p.TracePrintf(4, kUnknownOpcodeName, u"0x%02x is not operand code.[0x%x]", sub, c.GetInstructionPointer());
    return 1;
}

// Serves the opcodes that have no handler of their own in the table. The extension is asked first,
// so it can take over the text family too; text operations it declines are only traced, and what
// remains is reported as unknown without stopping the script.
std::uint32_t OpExtended(CScriptProcess& p, register_script& c, std::int32_t* cont, std::uint8_t op) {
    if (const std::uint32_t taken = p.ExecuteExtendedOpcode(cont, op); taken != 0)
        return 1;
    if (op == kFamilyText)
        return p.TraceTextOperation();
    p.TracePrintf(4, kUnknownOpcodeName, u"0x%02x is not operand code.[0x%x]", op, c.GetInstructionPointer());
    return 1;
}

// The order of construction matters: the table is filled with OpExtended, specific handlers then
// replace entries, and refetch is worked out last because it looks at the finished handlers.
struct DispatchTable {
    std::array<OpcodeHandler, 256> handlers;
    std::array<bool, 256> refetch;
    DispatchTable() {
        handlers.fill(&OpExtended);
        const auto set = [&](int first, int last, OpcodeHandler h) {
            for (int b = first; b <= last; ++b)
                handlers[static_cast<std::size_t>(b)] = h;
        };
        set(OP_END, OP_END, &OpEnd);
        set(OP_RETURN, OP_RETURN, &OpEnd);
        set(OP_NOP, OP_NOP, &OpNop);
        set(OP_BREAK, OP_BREAK, &OpBreak);
        set(OP_SYSENTER, OP_SYSENTER, &OpSysEnter);
        set(OP_SYSEXIT, OP_SYSEXIT, &OpSysExit);
        set(OP_TRY, OP_THROW, &OpTry);
        // A data opcode without a handler gives null and is skipped, so its entry stays OpExtended
        // and is never a null pointer that Execute would call.
        for (int b = OP_MOV_REG; b <= OP_VAR_RELEASE; ++b)
            if (OpcodeHandler h = GetDataOpcodeHandler(static_cast<std::uint8_t>(b)))
                handlers[static_cast<std::size_t>(b)] = h;
        SetTemplated(
            handlers, false,
            std::integer_sequence<std::uint8_t, OP_CALC_ADD, OP_CALC_SUB, OP_CALC_MUL, OP_CALC_DIV, OP_CALC_MOD,
                                  OP_CALC_NEG, OP_CALC_INC, OP_CALC_DEC, OP_CALC_AND, OP_CALC_OR, OP_CALC_NOT,
                                  OP_CALC_XOR, OP_CALC_SHR, OP_CALC_SHL, OP_CALC_SAR, OP_CALC_SAL>{});
        SetTemplated(handlers, true,
                     std::integer_sequence<std::uint8_t, OP_COMP_LT, OP_COMP_GT, OP_COMP_LE, OP_COMP_GE, OP_COMP_EQ,
                                           OP_COMP_NE, OP_COMP_NULL, OP_COMP_NOTNULL, OP_COMP_GETFLAG, OP_COMP_SETFLAGS,
                                           OP_COMP_GETFLAGS>{});
        set(kFamilyDebug, kFamilyDebug, &OpDebugFamily);
        set(kFamilySubcode, kFamilyConstant, &OpFamily);
        set(OP_PASS_LABEL, OP_PASS_LABEL, &OpPassLabel);
        set(OP_JUMP_CODE, OP_JUMP_FLAGST, &OpJump);
        set(OP_JUMP_FILE, OP_JUMP_FILE, &OpJumpFile);
        set(OP_CALL_CODE, OP_CALL_CODEST, &OpCallCode);
        set(OP_CALL_LABELTABLE, OP_CALL_LABELTABLESTR, &OpCallLabelTable);
        set(OP_CALL_FILENAME, OP_CALL_FILERETLABELSTR, &OpCallFile);
        set(OP_CALL_OBJECT, OP_CALL_OBJECT, &OpCallObject);
        // Ends, returns, transfers into files, the families and extended
        // opcodes may leave another context current; after every other
        // opcode the context in hand is still the current one.
        refetch.fill(true);
        // Opcodes outside this range keep true. A handler inside the range that can switch the
        // thread or context has to be excluded here as well, or Execute would go on with a stale
        // context pointer and stack.
        for (int b = OP_NOP; b <= OP_JUMP_FLAGST; ++b)
            refetch[static_cast<std::size_t>(b)] =
                (b >= kFamilySubcode && b <= kFamilyConstant) || handlers[static_cast<std::size_t>(b)] == &OpExtended;
    }
};

// Built on the first call and constant from then on, so all processes share one table. C++ makes
// the initialization of a local static happen once even if several threads arrive together.
const DispatchTable& Dispatch() {
    static const DispatchTable table;
    return table;
}

// The context's code held in locals: register writes in the loop are 64-bit
// stores the compiler must take as reaching the code buffer's fields, so a
// fetch through the context loads them again every time. Taken again after
// anything that may load other code. A code start outside the buffer is
// left to the context, which fails each read as before.
class CodeView {
public:
    // Measures from the buffer's current index, not from its first byte: with index 16 and count
    // 100 the view starts at byte 16 and holds 84 bytes. The pointer is borrowed, so a view must
    // not be used once the context's code has been replaced. An empty view makes each Has for one
    // or more bytes fail, which sends reads to the context.
    void Take(const register_script& context) {
        const smart_ptr<unsigned char>& code = context.GetCodeBuffer();
        const std::int64_t index = code.GetIndex();
        const std::int64_t count = code.GetCount();
        if (code.GetPointer() == nullptr || index < 0 || index > count) {
            m_begin = nullptr;
            m_size = 0;
            return;
        }
        m_begin = code.GetPointer() + index;
        m_size = static_cast<std::uint64_t>(count - index);
    }
    // Whether count bytes at ip lie inside the code.
    bool Has(std::uint32_t ip, std::uint32_t count) const { return m_size >= std::uint64_t{ip} + std::uint64_t{count}; }
    // Neither this nor the two wider reads check their range; the caller must have had a true
    // result from Has for the full width first. Has adds in 64 bits, so an ip of 0xFFFFFFFF plus 1
    // does not wrap to 0 and pass.
    std::uint8_t Byte(std::uint32_t ip) const { return m_begin[ip]; }
    std::uint32_t Dword(std::uint32_t ip) const {
        const unsigned char* b = m_begin + ip;
        // Low byte first, whatever the host's byte order or alignment: the bytes 78 56 34 12 give
        // 0x12345678.
        return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
               static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    }
    std::int64_t Qword(std::uint32_t ip) const {
        return static_cast<std::int64_t>(std::uint64_t{Dword(ip)} | std::uint64_t{Dword(ip + 4)} << 32);
    }

private:
    const unsigned char* m_begin = nullptr;
    std::uint64_t m_size = 0; // 0 without code
};

} // namespace

// Below the verbose trace level the opcodes a running script spends its time
// in (integer arithmetic and compares, jumps, calls and returns within a
// script, integer moves and pushes) run in the loop's own switch, so the
// compiler inlines them and each gets its own branch. Whatever such a case
// does not take (other banks, operands outside the code) falls through to
// the handler table, which every other opcode and all tracing use. Operands
// are read through the code view; a read that does not fit goes through the
// context, which fails it as before.
//
// The instruction pointer is kept in a local: through the context every
// fetch would wait for the store of the one before. Each case writes it back
// once its operands are read, before anything that may fail or look at the
// context; after anything that may move it the local is read again.
#define ENGINE_CALC_CASE(OP)                                                                                           \
    case OP:                                                                                                           \
        if (!code.Has(ip, 1) || (operand = code.Byte(ip)) >= 0x80)                                                     \
            break;                                                                                                     \
        context->SetInstructionPointer(++ip);                                                                          \
        IntegerCalc(OP, *static_cast<std::int64_t*>(context->GetRegister(RegisterB(operand))),                         \
                    *static_cast<std::int64_t*>(context->GetRegister(RegisterA(operand))));                            \
        continue;
// A break here leaves ip on the operand byte with nothing consumed, so the handler can fetch the
// operand afresh. The continue skips the handler and the reloading after it, which is fine because
// only the flags and the instruction pointer have changed.
#define ENGINE_COMPARE_CASE(OP)                                                                                        \
    case OP:                                                                                                           \
        if (!code.Has(ip, 1) || (operand = code.Byte(ip)) >= 0x80)                                                     \
            break;                                                                                                     \
        context->SetInstructionPointer(++ip);                                                                          \
        context->SetFlags(IntegerCompare(OP, *static_cast<std::int64_t*>(context->GetRegister(RegisterB(operand))),    \
                                         *static_cast<std::int64_t*>(context->GetRegister(RegisterA(operand))))        \
                              ? 1                                                                                      \
                              : 0);                                                                                    \
        continue;

namespace {

// Operand reads at a local instruction pointer; one that does not fit in the
// code goes through the context, which fails it as before.
inline std::uint32_t FetchDwordAt(CodeView code, register_script& context, std::uint32_t& ip) {
    if (!code.Has(ip, 4)) {
        // The context's pointer can lag behind the local one, for example when a move has stepped
        // over its register byte only locally. Without this store the context would read from the
        // wrong place.
        context.SetInstructionPointer(ip);
        const std::uint32_t value = context.FetchDword();
        ip = context.GetInstructionPointer();
        return value;
    }
    const std::uint32_t value = code.Dword(ip);
    ip += 4;
    return value;
}

// Works like FetchDwordAt for eight bytes. At an ip of 0xFFFFFFFD, ip + 4 would wrap to 1 and the
// high half would be read from the start of the code; 0xFFFFFFF7 is the last start for which even
// ip + 8 still fits in 32 bits.
inline std::int64_t FetchQwordAt(CodeView code, register_script& context, std::uint32_t& ip) {
    // The second word of one that starts in the last eight offsets wraps.
    if (ip > 0xFFFFFFF7u || !code.Has(ip, 8)) {
        context.SetInstructionPointer(ip);
        const std::int64_t value = FetchQword(context);
        ip = context.GetInstructionPointer();
        return value;
    }
    const std::int64_t value = code.Qword(ip);
    ip += 8;
    return value;
}

} // namespace

// Runs the current thread until the turn is cut, a return asks to stop, a handler clears the
// continue flag or an exception leaves the loop. At the top of each round the context, stack, code
// view and ip must describe the current thread, and ip must equal the context's own pointer.
std::uint32_t CScriptProcess::Execute() {
    const DispatchTable& dispatch = Dispatch();
    std::int32_t continueFlag = 1;
    register_script* context = &GetCurrentContext();
    CScriptStack* stack = StackOf(GetCurrentThread());
    CodeView code;
    code.Take(*context);
    std::uint32_t ip = context->GetInstructionPointer();
    // The trace level changes only in handlers; read again after each.
    bool inlineOpcodes = m_traceLevel < 8;
    // Forgets the position left by an earlier run, so an error raised before this run has set one
    // is not placed at an old command.
    m_instructionAt = kNoInstruction;
    // The clock and the stop request are looked at every so many
    // instructions; a cut turn goes on at the next one in the next run.
    constexpr std::uint32_t kCutCheckMask = 0xFFFF;
    std::uint32_t steps = 0;
    for (;;) {
        // True first at step 65536 and then at each multiple of it; the counter wrapping to 0
        // keeps that rhythm. The test stands before the fetch, when the context already holds the
        // address of the next instruction, so the next run neither repeats nor skips one.
        if ((++steps & kCutCheckMask) == 0 && IsTurnCut())
            return 1;
        std::uint8_t opcode = 0;
        if (code.Has(ip, 1)) {
            opcode = code.Byte(ip);
            context->SetInstructionPointer(++ip);
        } else {
            opcode = context->FetchByte();
            ip = context->GetInstructionPointer();
        }
        std::uint8_t operand = 0;
        if (inlineOpcodes) {
            switch (opcode) {
                // Division, remainder, negation, NOT and the shifts are not listed here; they
                // reach OpCalc through the default case.
                ENGINE_CALC_CASE(OP_CALC_ADD)
                ENGINE_CALC_CASE(OP_CALC_SUB)
                ENGINE_CALC_CASE(OP_CALC_MUL)
                ENGINE_CALC_CASE(OP_CALC_INC)
                ENGINE_CALC_CASE(OP_CALC_DEC)
                ENGINE_CALC_CASE(OP_CALC_AND)
                ENGINE_CALC_CASE(OP_CALC_OR)
                ENGINE_CALC_CASE(OP_CALC_XOR)
                ENGINE_COMPARE_CASE(OP_COMP_LT)
                ENGINE_COMPARE_CASE(OP_COMP_GT)
                ENGINE_COMPARE_CASE(OP_COMP_LE)
                ENGINE_COMPARE_CASE(OP_COMP_GE)
                ENGINE_COMPARE_CASE(OP_COMP_EQ)
                ENGINE_COMPARE_CASE(OP_COMP_NE)
            case OP_JUMP_CODE:
            case OP_JUMP_CODEST:
            case OP_JUMP_FLAG:
            case OP_JUMP_FLAGST: {
                const std::uint32_t target = FetchDwordAt(code, *context, ip);
                // JumpContext is given no start address, so a relative jump has only the context's
                // pointer to count from. It must already stand behind the operand, as it does in
                // OpJump.
                context->SetInstructionPointer(ip);
                const bool conditional = opcode == OP_JUMP_FLAG || opcode == OP_JUMP_FLAGST;
                if (!conditional || context->GetFlags() != 0) {
                    JumpContext(*context, target, opcode == OP_JUMP_CODEST || opcode == OP_JUMP_FLAGST);
                    code.Take(*context);
                    ip = context->GetInstructionPointer();
                }
                continue;
            }
            // Calls and returns within a script.
            case OP_CALL_CODE:
            case OP_CALL_CODEST: {
                // The thread, and with it the context and stack, stays.
                const std::uint32_t target = FetchDwordAt(code, *context, ip);
                // The call can learn where to return to only from the context, so the pointer has
                // to be past the operand first. Otherwise the return would land on the operand
                // bytes and run them as opcodes.
                context->SetInstructionPointer(ip);
                if (stack != nullptr)
                    CallWithinScript(*context, *stack, target, opcode == OP_CALL_CODEST);
                else
                    CallCode(target, opcode == OP_CALL_CODEST);
                code.Take(*context);
                ip = context->GetInstructionPointer();
                continue;
            }
            case OP_END:
            case OP_RETURN: {
                // ip already stands behind the opcode byte, so the instruction itself began one
                // byte earlier.
                m_instructionAt = ip - 1;
                std::uint32_t stop = 0;
                // The base test comes first because a thread at its base has no frame to return to
                // and must end through OpEnd. When ReturnWithinScript gives false, OpEnd performs
                // the whole return, so a false result must leave the frame in place.
                if (stack != nullptr && !context->IsStackAtBase() && ReturnWithinScript(*context, *stack, &stop)) {
                    if (stop != 0)
                        return 1;
                    code.Take(*context);
                    ip = context->GetInstructionPointer();
                    continue;
                }
                const std::uint32_t result = OpEnd(*this, *context, &continueFlag, opcode);
                if (continueFlag == 0)
                    return result;
                // A return into another script loads it through the
                // library, whose hooks may change the settings.
                context = &GetCurrentContext();
                stack = StackOf(GetCurrentThread());
                code.Take(*context);
                ip = context->GetInstructionPointer();
                inlineOpcodes = m_traceLevel < 8;
                continue;
            }
            // The moves and pushes of integer registers and the stack's own
            // operations; other banks and a missing stack take the handler.
            case OP_MOV_SRCVAR: {
                // The operand is assigned inside the condition, after the range test. Banks 0 and
                // 1 are the integer registers; for others the break leaves ip unmoved and the
                // handler reads the whole instruction itself.
                if (!code.Has(ip, 1) || RegisterBank(operand = code.Byte(ip)) >= 2)
                    break;
                ++ip;
                const std::int64_t value = FetchQwordAt(code, *context, ip);
                context->SetInstructionPointer(ip);
                *static_cast<std::int64_t*>(context->GetRegister(RegisterB(operand))) = value;
                continue;
            }
            case OP_MOV_SRCLOCAL: {
                if (stack == nullptr || !code.Has(ip, 1) || RegisterBank(operand = code.Byte(ip)) >= 2)
                    break;
                ++ip;
                const std::int32_t displacement = static_cast<std::int32_t>(FetchDwordAt(code, *context, ip));
                context->SetInstructionPointer(ip);
                // The slot is a base from a system register plus a signed displacement. Adding as
                // unsigned makes the sum wrap instead of overflowing, which would be undefined for
                // signed numbers. With a base of 100 and a displacement of 0xFFFFFFFD, meaning -3,
                // the slot is 97.
                const std::int32_t slot =
                    static_cast<std::int32_t>(static_cast<std::uint32_t>(SlotOf(context->Integer(SystemA(operand)))) +
                                              static_cast<std::uint32_t>(displacement));
                if (std::int64_t number = 0; stack->PeekInteger(slot, number)) {
                    *static_cast<std::int64_t*>(context->GetRegister(RegisterB(operand))) = number;
                    continue;
                }
                const variable* value = stack->PeekValue(slot);
                if (value == nullptr) {
                    // Goes back over the four displacement bytes, the register byte and the
                    // opcode. With the opcode at 0x20, ip is 0x26 by now, and 0x26 - 6 names 0x20
                    // again.
                    m_instructionAt = ip - 6;
                    RaiseCommandError(opcode, kVariableMissing, slot);
                    code.Take(*context);
                    ip = context->GetInstructionPointer();
                } else if (value->GetType() == VariableType_Integer) {
                    std::memcpy(context->GetRegister(RegisterB(operand)), value->GetData(), sizeof(std::int64_t));
                } else {
                    LoadRegisterFromValue(context, *value, RegisterB(operand));
                    code.Take(*context);
                    ip = context->GetInstructionPointer();
                }
                continue;
            }
            case OP_PUSH_REG:
                if (stack == nullptr || !code.Has(ip, 1) || RegisterBank(operand = code.Byte(ip)) >= 2)
                    break;
                context->SetInstructionPointer(++ip);
                stack->PushInteger(*static_cast<std::int64_t*>(context->GetRegister(RegisterA(operand))));
                // The stack and the context's stack pointer are kept in separate objects. Each
                // push, pop and release has to change both by the same amount, or later slot
                // numbers would be off.
                context->AdjustStackPointer(1);
                continue;
            case OP_POP: {
                if (stack == nullptr)
                    break;
                if (stack->Count() == 0) {
                    m_instructionAt = ip - 1;
                    RaiseMissingOperand();
                }
                // An integer the slot keeps itself, into an integer register.
                if (std::int64_t kept = 0;
                    code.Has(ip, 1) && RegisterB(code.Byte(ip)) < 16 && stack->PopKeptInteger(kept)) {
                    // PopKeptInteger stands last in the condition because it removes the slot when
                    // it succeeds. The operand and its register are checked before it, and a false
                    // result must leave the stack alone, since the path below pops the same value
                    // again.
                    context->AdjustStackPointer(-1);
                    *static_cast<std::int64_t*>(context->GetRegister(RegisterB(code.Byte(ip)))) = kept;
                    context->SetInstructionPointer(++ip);
                    continue;
                }
                smart_ptr<variable> value;
                context->AdjustStackPointer(-1);
                stack->Pop(value);
                if (value.IsEmpty())
                    throw smart_ptr_exception(1);
                std::uint8_t number = 0;
                if (code.Has(ip, 1)) {
                    number = RegisterB(code.Byte(ip));
                    context->SetInstructionPointer(++ip);
                } else {
                    number = RegisterB(context->FetchByte());
                    ip = context->GetInstructionPointer();
                }
                // An integer bound for an integer register is copied as its eight bytes. Other
                // pairings of value and register need LoadRegisterFromValue, after which the code
                // view and ip are taken again.
                if (number < 16 && value->GetType() == VariableType_Integer) {
                    std::memcpy(context->GetRegister(number), value->GetData(), sizeof(std::int64_t));
                } else {
                    LoadRegisterFromValue(context, *value, number);
                    code.Take(*context);
                    ip = context->GetInstructionPointer();
                }
                // Hands the popped object back to the stack, so it has to come after the last use
                // of value.
                stack->Recycle(value);
                continue;
            }
            case OP_VAR_RELEASE: {
                if (stack == nullptr)
                    break;
                const std::int32_t count = SlotOf(FetchQwordAt(code, *context, ip));
                context->SetInstructionPointer(ip);
                stack->DropMany(count);
                // Widened to 64 bits before the minus, so that even the smallest 32-bit count can
                // be negated without overflow. Dropping 3 values moves the pointer by -3.
                context->AdjustStackPointer(-static_cast<std::int64_t>(count));
                continue;
            }
            default:
                break;
            }
        }
        // Where a runtime error names the command from.
        m_instructionAt = ip - 1;
        const std::uint32_t result = dispatch.handlers[opcode](*this, *context, &continueFlag, opcode);
        // The result counts only when the flag was cleared. A handler that returns 0 but leaves
        // the flag at 1, as a failed file transfer can, does not end the run by itself.
        if (continueFlag == 0)
            return result;
        inlineOpcodes = m_traceLevel < 8;
        // Transfers, families and extended opcodes may change the thread's
        // code or context: fetch it again after them.
        if (dispatch.refetch[opcode]) {
            context = &GetCurrentContext();
            stack = StackOf(GetCurrentThread());
        }
        // Done after each handler, whatever refetch says: handlers fetch their operands through
        // the context and so move its pointer, which leaves the local ip behind.
        code.Take(*context);
        ip = context->GetInstructionPointer();
    }
}

#undef ENGINE_CALC_CASE
#undef ENGINE_COMPARE_CASE

// Shared by the file jumps and calls. A call goes through CallScript, which also gets the return
// label; a jump goes through LoadScript and ignores it. On failure the error is raised here, so
// callers only pass the 0 on.
std::uint32_t CScriptProcess::TransferToFile(std::u16string& file, std::u16string& label,
                                             const std::u16string* returnLabel, std::uint8_t opcode, bool call) {
    const std::uint32_t r = call ? CallScript(file, label, returnLabel, 0) : LoadScript(file, label);
    if (r == 0)
        return RaiseCommandError(opcode, kCannotLoad, file);
    // The transfer is over by now, so this text no longer affects where the script goes; it gives
    // the callers' traces something to show for a missing label.
    if (label.empty()) {
        const char16_t* text = GetErrorMessage(kNoLabelText);
        label = text != nullptr ? text : u"";
    }
    return 1;
}

const char16_t* CScriptProcess::GetOpcodeName(std::uint16_t code) {
    // The family is the high byte and the operation the low one: 0x0712 splits into 0x07 and 0x12.
    const auto family = static_cast<std::uint8_t>(code >> 8);
    const auto operation = static_cast<std::uint8_t>(code & 0xFF);
    if (family == kFamilyBase || (family >= kFamilyDebug && family <= kFamilyText)) {
        if (const char16_t* name = FindOpcodeName(code))
            return name;
        // Only the text family goes on to the extended names when the lookup finds nothing. The
        // other families handled here end as unknown at once, so an extension cannot name their
        // operations. The result is never null.
        if (family != kFamilyText)
            return kUnknownOpcodeName;
    }
    const char16_t* name = GetExtendedOpcodeName(family, operation);
    return name != nullptr ? name : kUnknownOpcodeName;
}

std::uint32_t CScriptProcess::ExecuteDebugOperation(std::int32_t*) {
    register_script& context = GetCurrentContext();
    const std::uint8_t sub = context.FetchByte();
    switch (sub) {
    case OPDEBUG_DEBUGMSG:
        TraceOpcodeLevel(OpcodeCode(kFamilyDebug, OPDEBUG_DEBUGMSG), 2, u"%s", context.GetSr8Text());
        break;
    case OPDEBUG_SETSCRIPTNAME:
        // The operand is read and dropped, which keeps the instruction pointer on the next opcode;
        // no name is set.
        context.FetchDword();
        break;
    case OPDEBUG_SETLINENUM:
        context.SetLineNumber(static_cast<std::uint32_t>(static_cast<std::uint64_t>(FetchQword(context))));
        // Kept for the notice of an end that cuts event handlers, which run
        // in the event thread's own context.
        if (m_lastLineScript != context.GetScriptName())
            m_lastLineScript = context.GetScriptName();
        // The number is stored at each line operation, while the name above is assigned only when
        // it differs, which spares a string assignment for each line within the same script.
        m_lastLineNumber = context.GetLineNumber();
        break;
    default:
        break;
    }
    return 1;
}

// Carries out no text work: it consumes the sub-operation byte and writes a trace. OpExtended
// comes here when the extension has not taken the opcode.
std::uint32_t CScriptProcess::TraceTextOperation() {
    register_script& context = GetCurrentContext();
    const std::uint8_t sub = context.FetchByte();
    // Register IR8, reached as the seventh after IR1. It is read up front for all sub-operations,
    // though only the numeric ones print it.
    const long long ir8 = static_cast<long long>(context.Integer(SCRIPT_REG_IR1 + 7));
    const std::uint16_t code = OpcodeCode(kFamilyText, sub);
    switch (sub) {
    case OPTEXT_UPDATE:
    case OPTEXT_CLEAR:
        TraceCommand(code, u"");
        break;
    case OPTEXT_WAITTEXT:
    case OPTEXT_SETCOLOR:
    case OPTEXT_SETSHADOWCOLOR:
        // These values are shown in hexadecimal with at least eight digits, the group below in
        // decimal: 255 appears as [000000ff] here and as [255] there.
        TraceCommand(code, u"[%08llx]", ir8);
        break;
    case OPTEXT_WAITTIME:
    case OPTEXT_SETSIZE:
    case OPTEXT_SETCHARTIME:
    case OPTEXT_SETSIZEALIGN:
    case OPTEXT_SETCHARACTER:
        TraceCommand(code, u"[%lld]", ir8);
        break;
    case OPTEXT_SETTEXT:
    case OPTEXT_SETFONTNAME:
    case OPTEXT_PLAYSOUND:
    case OPTEXT_PLAYVOICE:
    case OPTEXT_SETCHARANAME:
    case OPTEXT_SETCHARANAMEEX:
    case OPTEXT_SETCHARAPLATE:
        TraceCommand(code, u"[%s]", context.GetSr8Text());
        break;
    default:
        TracePrintf(4, u"OPTEXT_UNKNOWN", u"0x%02x is not text operand code.", sub);
        break;
    }
    return 1;
}
