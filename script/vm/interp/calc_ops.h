#pragma once
// Arithmetic (0x48-0x57) and comparison (0x60-0x6A) opcodes over the
// registers of one context. They touch nothing else, so they are plain
// functions that the interpreter calls with the register operand byte.

#include <cstdint>
#include <string>

#include "script/vm/register_script.h"

// Applies the opcode; when trace is not null it receives the trace text.
void ExecuteCalcOpcode(register_script& context, std::uint8_t opcode, std::uint8_t operand, std::u16string* trace);
void ExecuteCompareOpcode(register_script& context, std::uint8_t opcode, std::uint8_t operand, std::u16string* trace);

// Text order of two register texts: negative, 0 or positive. Units compare
// unsigned up to the first difference or terminator.
int CompareScriptText(const std::u16string& a, const std::u16string& b);
