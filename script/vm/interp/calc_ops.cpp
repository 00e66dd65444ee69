/*
 * Carries out one arithmetic or comparison instruction on the registers named by a single operand
 * byte. The byte yields a destination, a source and a bank, and the bank decides whether the
 * registers are handled as integers, doubles or text. Arithmetic writes its result back into the
 * destination register, while the relational and null tests leave the registers alone and put 1 or
 * 0 in the context's flag word, which later instructions can copy into an integer register. The
 * trace text is built after the operation and only when the caller passes a string for it.
 */
#include "script/vm/interp/calc_ops.h"

#include <cmath>
#include <limits>

#include "core/text/format.h"
#include "script/vm/interp/operands.h"

namespace {

// Works on the float bank. d is the live register and s a copy, so an instruction naming one
// register twice still sees the old source value. Opcodes without a case here, such as the bitwise
// and shift ones, leave d as it was.
void FloatCalc(std::uint8_t opcode, double& d, double s, bool same) {
    switch (opcode) {
    case OP_CALC_ADD:
        d += s;
        break;
    case OP_CALC_SUB:
        d -= s;
        break;
    case OP_CALC_MUL:
        d *= s;
        break;
    case OP_CALC_DIV:
        // There is no zero check as in the integer banks: with IEEE doubles 1.0 / 0.0 gives
        // infinity and 0.0 / 0.0 gives NaN, and neither traps.
        d /= s;
        break;
    case OP_CALC_MOD:
        // fmod keeps the sign of the dividend, as the integer % does: -5.5 modulo 2.0 gives -1.5.
        // A zero divisor gives NaN.
        d = std::fmod(d, s);
        break;
    case OP_CALC_NEG:
        d = -d;
        break;
    case OP_CALC_INC:
        d += 1.0;
        break;
    case OP_CALC_DEC:
        d -= 1.0;
        break;
    case OP_CALC_XOR:
        // XOR has a meaning for doubles only as the idiom that clears a register by combining it
        // with itself; with two different registers d keeps its value.
        if (same)
            d = 0.0;
        break;
    default:
        break;
    }
}

// Text knows two operations: ADD appends, and XOR of a register with itself empties it. Both
// strings arrive by reference, so d and s are the same object when same is set.
void StringCalc(std::uint8_t opcode, std::u16string& d, const std::u16string& s, bool same) {
    if (opcode == OP_CALC_ADD) {
        // Appending a register to itself goes through a temporary copy, so the source is not the
        // string that is growing: "ab" becomes "abab".
        if (same)
            d += std::u16string(d);
        else
            d += s;
    } else if (opcode == OP_CALC_XOR && same) {
        d.clear();
    }
}

// Picks the trace wording from the opcode alone, apart from XOR, and tells the caller through
// arity how many names the format takes: 1 for the destination only, 3 for two operands and the
// result. A format whose count of %s differs from arity would get the wrong arguments.
const char16_t* CalcFormat(std::uint8_t opcode, bool same, int* arity) {
    *arity = 3;
    switch (opcode) {
    case OP_CALC_ADD:
        return u"add %s and %s to %s.";
    case OP_CALC_SUB:
        return u"subtract %s from %s to %s.";
    case OP_CALC_MUL:
        return u"multiply %s by %s to %s.";
    case OP_CALC_DIV:
        return u"divide %s by %s to %s.";
    case OP_CALC_MOD:
        return u"%s modulo %s to %s.";
    case OP_CALC_NEG:
        *arity = 1;
        return u"Negate %s.";
    case OP_CALC_INC:
        *arity = 1;
        return u"Increment %s.";
    case OP_CALC_DEC:
        *arity = 1;
        return u"Decrement %s.";
    case OP_CALC_AND:
        return u"%s and %s to %s.";
    case OP_CALC_OR:
        return u"%s or %s to %s.";
    case OP_CALC_NOT:
        *arity = 1;
        return u"not %s.";
    case OP_CALC_XOR:
        // A register combined with itself always ends up zero or empty, so the trace calls it a
        // clear and names it once.
        if (same) {
            *arity = 1;
            return u"clear %s.";
        }
        return u"%s exclusive or %s to %s.";
    case OP_CALC_SHR:
        return u"Logical shift right %s count %s to %s.";
    case OP_CALC_SHL:
        return u"Logical shift left %s count %s to %s.";
    case OP_CALC_SAR:
        return u"Shift right %s count %s to %s.";
    default:
        return u"Shift left %s count %s to %s.";
    }
}

const char16_t* TruthText(bool value) {
    return value ? u"true" : u"false";
}

} // namespace

// Working through c_str() makes an embedded NUL end the text, unlike operator<. The terminator
// also settles prefixes: for "ab" and "abc" the loop stops at 0 against 'c', and 0 is the smaller
// unit, so the result is -1.
int CompareScriptText(const std::u16string& a, const std::u16string& b) {
    const char16_t* p = a.c_str();
    const char16_t* q = b.c_str();
    while (*p != 0 && *p == *q) {
        ++p;
        ++q;
    }
    return *p == *q ? 0 : (*p < *q ? -1 : 1);
}

void ExecuteCalcOpcode(register_script& context, std::uint8_t opcode, std::uint8_t operand, std::u16string* trace) {
    const std::uint8_t dst = RegisterB(operand);
    const std::uint8_t src = RegisterA(operand);
    const bool same = dst == src;
    switch (RegisterBank(operand)) {
    case 0:
    case 1: {
        std::int64_t& d = *static_cast<std::int64_t*>(context.GetRegister(dst));
        // The source is copied before the destination changes. With both names on one register
        // holding 5, SUB works out 5 - 5 and stores 0.
        const std::int64_t s = *static_cast<std::int64_t*>(context.GetRegister(src));
        ::IntegerCalc(opcode, d, s);
        break;
    }
    case 2: {
        double& d = *static_cast<double*>(context.GetRegister(dst));
        const double s = *static_cast<double*>(context.GetRegister(src));
        FloatCalc(opcode, d, s, same);
        break;
    }
    default:
        StringCalc(opcode, *static_cast<std::u16string*>(context.GetRegister(dst)),
                   *static_cast<std::u16string*>(context.GetRegister(src)), same);
        break;
    }
    if (trace == nullptr)
        return;
    int arity = 0;
    const char16_t* format = CalcFormat(opcode, same, &arity);
    const char16_t* d = GetRegisterName(dst);
    const char16_t* s = GetRegisterName(src);
    if (arity == 1)
        *trace = Format(format, d);
    else if (opcode == OP_CALC_SUB)
        *trace = Format(format, s, d, d);
    else
        *trace = Format(format, d, s, d);
}

void ExecuteCompareOpcode(register_script& context, std::uint8_t opcode, std::uint8_t operand, std::u16string* trace) {
    const std::uint8_t dst = RegisterB(operand);
    const std::uint8_t src = RegisterA(operand);
    const std::uint8_t bank = RegisterBank(operand);
    void* d = context.GetRegister(dst);
    void* s = context.GetRegister(src);
    const char16_t* dn = GetRegisterName(dst);
    const char16_t* sn = GetRegisterName(src);

    // The six relational opcodes are expected to be numbered up to OP_COMP_NE; the switch below
    // treats whatever is not one of the first five as "not equal".
    if (opcode <= OP_COMP_NE) {
        // Three-way order, or unordered for a NaN.
        bool unordered = false;
        int order = 0;
        if (bank <= 1) {
            const std::int64_t a = *static_cast<std::int64_t*>(d), b = *static_cast<std::int64_t*>(s);
            order = a < b ? -1 : (a > b ? 1 : 0);
        } else if (bank == 2) {
            const double a = *static_cast<double*>(d), b = *static_cast<double*>(s);
            unordered = std::isnan(a) || std::isnan(b);
            // A NaN fails both tests and lands on 0, the same as equality. That is why unordered
            // is kept apart and checked with each opcode.
            order = a < b ? -1 : (a > b ? 1 : 0);
        } else {
            order = CompareScriptText(*static_cast<std::u16string*>(d), *static_cast<std::u16string*>(s));
        }
        bool holds = false;
        const char16_t* format = nullptr;
        switch (opcode) {
        case OP_COMP_LT:
            holds = !unordered && order < 0;
            format = u"%s < %s ? %s";
            break;
        case OP_COMP_GT:
            holds = !unordered && order > 0;
            format = u"%s > %s ? %s";
            break;
        case OP_COMP_LE:
            holds = !unordered && order <= 0;
            format = u"%s <= %s ? %s";
            break;
        case OP_COMP_GE:
            holds = !unordered && order >= 0;
            format = u"%s >= %s ? %s";
            break;
        case OP_COMP_EQ:
            holds = !unordered && order == 0;
            format = u"%s = %s ? %s";
            break;
        default:
            // Not-equal is the one relation that holds for a NaN, so it stays the exact opposite
            // of OP_COMP_EQ.
            holds = unordered || order != 0;
            format = u"%s != %s ? %s";
            break;
        }
        context.SetFlags(holds ? 1 : 0);
        if (trace != nullptr)
            *trace = Format(format, dn, sn, TruthText(holds));
        return;
    }

    switch (opcode) {
    case OP_COMP_NULL:
    case OP_COMP_NOTNULL: {
        // What counts as null depends on the bank. System registers carry slot numbers, where 0 is
        // a valid slot and only a negative number means none; the other integer registers and
        // floats are null at zero, and text when empty. A NaN is not null, since it does not equal
        // 0.0.
        bool isNull = false;
        if (bank == 0)
            isNull = *static_cast<std::int64_t*>(d) < 0;
        else if (bank == 1)
            isNull = *static_cast<std::int64_t*>(d) == 0;
        else if (bank == 2)
            isNull = *static_cast<double*>(d) == 0.0;
        else
            isNull = static_cast<std::u16string*>(d)->empty();
        const bool holds = opcode == OP_COMP_NULL ? isNull : !isNull;
        context.SetFlags(holds ? 1 : 0);
        if (trace != nullptr)
            *trace = Format(opcode == OP_COMP_NULL ? u"%s is null ? %s" : u"%s is not null ? %s", dn, TruthText(holds));
        break;
    }
    case OP_COMP_GETFLAG: {
        // Going through a signed 32-bit value extends the sign, so a flag word of 0xFFFFFFFF
        // reaches the register as -1. Float and text registers are not written.
        const std::uint32_t flags = context.GetFlags();
        if (bank <= 1)
            *static_cast<std::int64_t*>(d) = static_cast<std::int32_t>(flags);
        if (trace != nullptr)
            *trace = Format(u"Compare flag [%s] to %s.", TruthText(bank <= 1 && flags != 0), dn);
        break;
    }
    case OP_COMP_SETFLAGS:
        if (trace != nullptr)
            *trace = Format(u"Set compare flag %s and %s. (not implement)", sn, dn);
        break;
    case OP_COMP_GETFLAGS:
        if (bank <= 1)
            *static_cast<std::int64_t*>(d) = static_cast<std::int64_t>(context.GetFlags());
        if (trace != nullptr)
            *trace = Format(u"Get compare flag to %s", dn);
        break;
    default:
        break;
    }
}
