#pragma once
// Arithmetic (0x48-0x57) and comparison (0x60-0x6A) opcodes over the
// registers of one context. They touch nothing else, so they are plain
// functions that the interpreter calls with the register operand byte.

#include <cstdint>
#include <limits>
#include <string>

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
    case 0x48:
        d = Wrap(U(d) + U(s));
        break;
    case 0x49:
        d = Wrap(U(d) - U(s));
        break;
    case 0x4A:
        d = Wrap(U(d) * U(s));
        break;
    case 0x4B:
        if (s == 0)
            break;
        d = (d == kMinInt && s == -1) ? kMinInt : d / s;
        break;
    case 0x4C:
        if (s == 0)
            break;
        d = (d == kMinInt && s == -1) ? 0 : d % s;
        break;
    case 0x4D:
        d = Wrap(0 - U(d));
        break;
    case 0x4E:
        d = Wrap(U(d) + 1);
        break;
    case 0x4F:
        d = Wrap(U(d) - 1);
        break;
    case 0x50:
        d &= s;
        break;
    case 0x51:
        d |= s;
        break;
    case 0x52:
        d = ~d;
        break;
    case 0x53:
        d ^= s;
        break;
    case 0x54:
        d = Wrap(U(d) >> (s & 63));
        break;
    case 0x55:
    case 0x57:
        d = Wrap(U(d) << (s & 63));
        break;
    case 0x56:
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
    case 0x60:
        return a < b;
    case 0x61:
        return a > b;
    case 0x62:
        return a <= b;
    case 0x63:
        return a >= b;
    case 0x64:
        return a == b;
    default:
        return a != b;
    }
}

// Text order of two register texts: negative, 0 or positive. Units compare
// unsigned up to the first difference or terminator.
int CompareScriptText(const std::u16string& a, const std::u16string& b);
