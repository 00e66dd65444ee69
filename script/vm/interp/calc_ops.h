#pragma once
// Arithmetic (OP_CALC_ADD-OP_CALC_SAL) and comparison (OP_COMP_LT-OP_COMP_GETFLAGS) opcodes over the
// registers of one context. They touch nothing else, so they are plain
// functions that the interpreter calls with the register operand byte.

#include <cstdint>
#include <limits>
#include <string>

#include "script/vm/interp/opcodes.h"
#include "script/vm/register_script.h"

// Applies the opcode; when trace is not null it receives the trace text.
void ExecuteCalcOpcode(register_script& context, std::uint8_t opcode, std::uint8_t operand, std::u16string* trace);
void ExecuteCompareOpcode(register_script& context, std::uint8_t opcode, std::uint8_t operand, std::u16string* trace);

namespace calc_detail {
inline constexpr std::int64_t kMinInt = std::numeric_limits<std::int64_t>::min();

inline std::int64_t Wrap(std::uint64_t v) {
    return static_cast<std::int64_t>(v);
}

inline std::uint64_t U(std::int64_t v) {
    return static_cast<std::uint64_t>(v);
}

// Integer banks 0 and 1. Division by zero leaves dst alone: there is no error
// code for it and a fault would take the whole game down.
inline void IntegerCalc(std::uint8_t opcode, std::int64_t& d, std::int64_t s) {
    switch (opcode) {
    case OP_CALC_ADD:
        d = Wrap(U(d) + U(s));
        break;
    case OP_CALC_SUB:
        d = Wrap(U(d) - U(s));
        break;
    case OP_CALC_MUL:
        d = Wrap(U(d) * U(s));
        break;
    case OP_CALC_DIV:
        if (s == 0)
            break;
        d = (d == kMinInt && s == -1) ? kMinInt : d / s;
        break;
    case OP_CALC_MOD:
        if (s == 0)
            break;
        d = (d == kMinInt && s == -1) ? 0 : d % s;
        break;
    case OP_CALC_NEG:
        d = Wrap(0 - U(d));
        break;
    case OP_CALC_INC:
        d = Wrap(U(d) + 1);
        break;
    case OP_CALC_DEC:
        d = Wrap(U(d) - 1);
        break;
    case OP_CALC_AND:
        d &= s;
        break;
    case OP_CALC_OR:
        d |= s;
        break;
    case OP_CALC_NOT:
        d = ~d;
        break;
    case OP_CALC_XOR:
        d ^= s;
        break;
    case OP_CALC_SHR:
        d = Wrap(U(d) >> (s & 63));
        break;
    case OP_CALC_SHL:
    case OP_CALC_SAL:
        d = Wrap(U(d) << (s & 63));
        break;
    case OP_CALC_SAR:
        d >>= (s & 63);
        break;
    default:
        break;
    }
}

} // namespace calc_detail

// The integer banks' operations, inline so that a constant opcode folds.
inline void IntegerCalc(std::uint8_t opcode, std::int64_t& d, std::int64_t s) {
    calc_detail::IntegerCalc(opcode, d, s);
}

inline bool IntegerCompare(std::uint8_t opcode, std::int64_t a, std::int64_t b) {
    switch (opcode) {
    case OP_COMP_LT:
        return a < b;
    case OP_COMP_GT:
        return a > b;
    case OP_COMP_LE:
        return a <= b;
    case OP_COMP_GE:
        return a >= b;
    case OP_COMP_EQ:
        return a == b;
    default:
        return a != b;
    }
}

// Text order of two register texts: negative, 0 or positive. Units compare
// unsigned up to the first difference or terminator.
int CompareScriptText(const std::u16string& a, const std::u16string& b);
