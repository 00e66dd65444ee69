#pragma once
// The interpreter's opcode handlers and the value helpers they share.

#include <cstdint>

#include "script/vm/process/script_process.h"

// Reads its operands, acts and writes its trace line; answers the instruction
// result (1, or 0 when a raised error returned).
using OpcodeHandler = std::uint32_t (*)(CScriptProcess& process, register_script& context, std::int32_t* continueFlag,
                                        std::uint8_t opcode);

// Data movement, variable and reference opcodes; null for other bytes.
OpcodeHandler GetDataOpcodeHandler(std::uint8_t opcode);

// Level-8 lines are built only when they will be written.
inline bool IsVerbose(const CScriptProcess& process) {
    return process.GetTraceLevel() >= 8;
}

// A new value from a register: integer for banks 0 and 1, float for 2,
// string for 3.
void MakeValueFromRegister(smart_ptr<variable>& holder, register_script* context, std::uint8_t number);
// The same, refilling one of the stack's spent values when it keeps any.
smart_ptr<variable> MakeValueFromRegister(CScriptStack& stack, register_script* context, std::uint8_t number);
// A register from a value; references are followed, other types refused.
void LoadRegisterFromValue(register_script* context, const variable& value, std::uint8_t number);
// A register stored into an existing value of its type.
void StoreRegisterIntoValue(register_script* context, variable& value, std::uint8_t number);
