// The interpreter loop, control flow, opcode names and the debug family.

#include <array>
#include <bit>
#include <utility>

#include "script/vm/error_texts.h"
#include "script/vm/interp/calc_ops.h"
#include "script/vm/interp/handlers.h"
#include "script/vm/interp/opcode_table.h"
#include "script/vm/interp/operands.h"

namespace {

constexpr std::uint32_t kLabelMissing = 0x8EFF0303;
constexpr std::uint32_t kCannotLoad = 0x8EFF0304;
constexpr std::uint32_t kNoLabelText = 0x0EFF0301;
constexpr std::uint8_t kTextFamily = 0xA7;

std::uint32_t OpEnd(CScriptProcess& p, register_script& c, std::int32_t* cont, std::uint8_t op) {
    if (c.IsStackAtBase()) {
        const std::int64_t exitValue = op == 0xFC ? c.Integer(SCRIPT_REG_IR1) : 0;
        p.EndThread(exitValue);
        *cont = 0;
        p.TraceCommandNotice(op, u"end script. return value is %lld.", static_cast<long long>(exitValue));
        return 1;
    }
    if (p.ReturnScript() != 0)
        *cont = 0;
    if (IsVerbose(p)) {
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
        p.TraceOpcodeVerbose(op, op == 0x05 ? u"try execute.(not implement)" : u"throw exception.(not implement)");
    return 1;
}

std::uint32_t OpPassLabel(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t op) {
    const std::u16string name = FetchString(c);
    p.GetReadHistory().Deref()->AddLabel(name);
    if (IsVerbose(p))
        p.TraceOpcodeVerbose(op, u"Pass label [%s].", name);
    return 1;
}

std::uint32_t OpJump(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t op) {
    const std::uint32_t target = c.FetchDword();
    const bool relative = op == 0xEA || op == 0xEC;
    const bool conditional = op == 0xEB || op == 0xEC;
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
    const bool relative = op == 0xEF;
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
    std::u16string file = FetchString(c);
    std::u16string label = FetchString(c);
    if (p.TransferToFile(file, label, nullptr, op, false) == 0)
        return 0;
    if (IsVerbose(p))
        p.TraceOpcodeVerbose(op, u"Jump to file [%s](%s).", file, label);
    return 1;
}

std::uint32_t OpCallLabelTable(CScriptProcess& p, register_script& c, std::int32_t*, std::uint8_t op) {
    std::u16string key = op == 0xF0 ? FetchString(c) : c.GetSr8Text();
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
    const bool hasReturn = op == 0xF3 || op == 0xF5;
    if (hasReturn)
        returnLabel = FetchString(c);
    if (op == 0xF2 || op == 0xF3) {
        file = FetchString(c);
        label = FetchString(c);
    } else {
        file = c.GetSr8Text();
        label = c.GetSr7Text();
    }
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
    if (reg < 16)
        raw = *static_cast<std::int64_t*>(c.GetRegister(reg));
    else if (reg < 24)
        raw = static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(*static_cast<double*>(c.GetRegister(reg))));
    const std::int32_t object = SlotOf(raw);
    std::u16string file = c.GetSr8Text();
    std::u16string label = c.GetSr7Text();
    const std::u16string shownLabel = label;
    if (p.TransferToFile(file, label, nullptr, op, true) == 0)
        return 0;
    p.GetCurrentContext().Integer(SCRIPT_REG_ROP) = object;
    if (IsVerbose(p))
        p.TraceOpcodeVerbose(op, u"Call object [%d] method (%s)[%s]", object, shownLabel, file);
    return 1;
}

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
    if constexpr (Op <= 0x65) {
        if (operand < 0x80 && !IsVerbose(p)) {
            const std::int64_t a = *static_cast<std::int64_t*>(c.GetRegister(RegisterB(operand)));
            const std::int64_t b = *static_cast<std::int64_t*>(c.GetRegister(RegisterA(operand)));
            c.SetFlags(IntegerCompare(Op, a, b) ? 1 : 0);
            return 1;
        }
    }
    return CompareTraced(p, c, Op, operand);
}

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
    if (ScriptFamilyHandler handler = p.GetFamilyHandler(op)) {
        handler(p, cont);
        return 1;
    }
    const std::uint8_t sub = c.FetchByte();
    p.TracePrintf(4, kUnknownOpcodeName, u"0x%02x is not operand code.[0x%x]", sub, c.GetInstructionPointer());
    return 1;
}

std::uint32_t OpExtended(CScriptProcess& p, register_script& c, std::int32_t* cont, std::uint8_t op) {
    if (const std::uint32_t taken = p.ExecuteExtendedOpcode(cont, op); taken != 0)
        return 1;
    if (op == kTextFamily)
        return p.TraceTextOperation();
    p.TracePrintf(4, kUnknownOpcodeName, u"0x%02x is not operand code.[0x%x]", op, c.GetInstructionPointer());
    return 1;
}

struct DispatchTable {
    std::array<OpcodeHandler, 256> handlers;
    std::array<bool, 256> refetch;
    DispatchTable() {
        handlers.fill(&OpExtended);
        const auto set = [&](int first, int last, OpcodeHandler h) {
            for (int b = first; b <= last; ++b)
                handlers[static_cast<std::size_t>(b)] = h;
        };
        set(0x00, 0x00, &OpEnd);
        set(0xFC, 0xFC, &OpEnd);
        set(0x01, 0x01, &OpNop);
        set(0x02, 0x02, &OpBreak);
        set(0x03, 0x03, &OpSysEnter);
        set(0x04, 0x04, &OpSysExit);
        set(0x05, 0x06, &OpTry);
        for (int b = 0x08; b <= 0x3E; ++b)
            if (OpcodeHandler h = GetDataOpcodeHandler(static_cast<std::uint8_t>(b)))
                handlers[static_cast<std::size_t>(b)] = h;
        SetTemplated(handlers, false,
                     std::integer_sequence<std::uint8_t, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51,
                                           0x52, 0x53, 0x54, 0x55, 0x56, 0x57>{});
        SetTemplated(
            handlers, true,
            std::integer_sequence<std::uint8_t, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A>{});
        set(0xA0, 0xA0, &OpDebugFamily);
        set(0xA1, 0xA6, &OpFamily);
        set(0xE8, 0xE8, &OpPassLabel);
        set(0xE9, 0xEC, &OpJump);
        set(0xED, 0xED, &OpJumpFile);
        set(0xEE, 0xEF, &OpCallCode);
        set(0xF0, 0xF1, &OpCallLabelTable);
        set(0xF2, 0xF5, &OpCallFile);
        set(0xF6, 0xF6, &OpCallObject);
        // Ends, returns, transfers into files, the families and extended
        // opcodes may leave another context current; after every other
        // opcode the context in hand is still the current one.
        refetch.fill(true);
        for (int b = 0x01; b <= 0xEC; ++b)
            refetch[static_cast<std::size_t>(b)] =
                (b >= 0xA1 && b <= 0xA6) || handlers[static_cast<std::size_t>(b)] == &OpExtended;
    }
};

const DispatchTable& Dispatch() {
    static const DispatchTable table;
    return table;
}

} // namespace

std::uint32_t CScriptProcess::Execute() {
    const DispatchTable& dispatch = Dispatch();
    std::int32_t continueFlag = 1;
    register_script* context = &GetCurrentContext();
    for (;;) {
        const std::uint8_t opcode = context->FetchByte();
        const std::uint32_t result = dispatch.handlers[opcode](*this, *context, &continueFlag, opcode);
        if (continueFlag == 0)
            return result;
        // Transfers, families and extended opcodes may change the thread's
        // code or context: fetch it again after them.
        if (dispatch.refetch[opcode])
            context = &GetCurrentContext();
    }
}

std::uint32_t CScriptProcess::TransferToFile(std::u16string& file, std::u16string& label,
                                             const std::u16string* returnLabel, std::uint8_t opcode, bool call) {
    const std::uint32_t r = call ? CallScript(file, label, returnLabel, 0) : LoadScript(file, label);
    if (r == 0)
        return RaiseCommandError(opcode, kCannotLoad, file);
    if (label.empty()) {
        const char16_t* text = GetErrorMessage(kNoLabelText);
        label = text != nullptr ? text : u"";
    }
    return 1;
}

const char16_t* CScriptProcess::GetOpcodeName(std::uint16_t code) {
    const auto family = static_cast<std::uint8_t>(code >> 8);
    const auto operation = static_cast<std::uint8_t>(code & 0xFF);
    if (family == kFamilyBase || (family >= kFamilyDebug && family <= kTextFamily)) {
        if (const char16_t* name = FindOpcodeName(code))
            return name;
        if (family != kTextFamily)
            return kUnknownOpcodeName;
    }
    const char16_t* name = GetExtendedOpcodeName(family, operation);
    return name != nullptr ? name : kUnknownOpcodeName;
}

std::uint32_t CScriptProcess::ExecuteDebugOperation(std::int32_t*) {
    register_script& context = GetCurrentContext();
    const std::uint8_t sub = context.FetchByte();
    switch (sub) {
    case 0x10:
        TraceOpcodeLevel(0xA010, 2, u"%s", context.GetSr8Text());
        break;
    case 0x11:
        context.FetchDword();
        break;
    case 0x12:
        context.SetLineNumber(static_cast<std::uint32_t>(static_cast<std::uint64_t>(FetchQword(context))));
        break;
    default:
        break;
    }
    return 1;
}

std::uint32_t CScriptProcess::TraceTextOperation() {
    register_script& context = GetCurrentContext();
    const std::uint8_t sub = context.FetchByte();
    const long long ir8 = static_cast<long long>(context.Integer(SCRIPT_REG_IR1 + 7));
    const std::uint16_t code = static_cast<std::uint16_t>(0xA700 | sub);
    switch (sub) {
    case 0x11:
    case 0x12:
        TraceCommand(code, u"");
        break;
    case 0x13:
    case 0x16:
    case 0x1A:
        TraceCommand(code, u"[%08llx]", ir8);
        break;
    case 0x14:
    case 0x17:
    case 0x18:
    case 0x19:
    case 0x21:
        TraceCommand(code, u"[%lld]", ir8);
        break;
    case 0x15:
    case 0x1B:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
        TraceCommand(code, u"[%s]", context.GetSr8Text());
        break;
    default:
        TracePrintf(4, u"OPTEXT_UNKNOWN", u"0x%02x is not text operand code.", sub);
        break;
    }
    return 1;
}
