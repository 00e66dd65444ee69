#pragma once
// Reading instruction operands from a thread's code.

#include <cstdint>
#include <string>

#include "script/vm/register_script.h"

// The 64-bit operand at the instruction pointer; a later byte outside the
// code fails like the first.
inline std::int64_t FetchQword(register_script& context) {
    const std::uint64_t low = context.FetchDword();
    const std::uint64_t high = context.FetchDword();
    return static_cast<std::int64_t>(low | (high << 32));
}

// The string at a code offset, copied at once: a converted text lives only
// until the next read. Without a fetch hook the text is UTF-16LE in the code,
// and every unit up to its terminator must lie inside the code.
std::u16string ReadCodeString(register_script& context, std::uint32_t offset);

// The S32 operand at the instruction pointer and its string.
inline std::u16string FetchString(register_script& context) {
    return ReadCodeString(context, context.FetchDword());
}

// Fields of a register operand byte.
inline std::uint8_t RegisterBank(std::uint8_t operand) {
    return operand >> 6;
}
// Register numbers 0-31 of fields A and B with the byte's bank.
inline std::uint8_t RegisterA(std::uint8_t operand) {
    return static_cast<std::uint8_t>(((operand >> 6) << 3) | ((operand >> 3) & 7));
}
inline std::uint8_t RegisterB(std::uint8_t operand) {
    return static_cast<std::uint8_t>(((operand >> 6) << 3) | (operand & 7));
}
// System registers named by fields A and B, whatever the bank.
inline std::uint8_t SystemA(std::uint8_t operand) {
    return (operand >> 3) & 7;
}
inline std::uint8_t SystemB(std::uint8_t operand) {
    return operand & 7;
}
// A system register used as a slot number or base: its low 32 bits, signed.
inline std::int32_t SlotOf(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}
