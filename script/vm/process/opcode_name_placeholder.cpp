#include "script/vm/interp/opcode_table.h"
#include "script/vm/process/script_process.h"

// Names by the opcode table; a family the table does not name goes to the
// process's own names (slot 26).
const char16_t* CScriptProcess::GetOpcodeName(std::uint16_t code) {
    if (const char16_t* name = FindOpcodeName(code))
        return name;
    const auto family = static_cast<std::uint8_t>(code >> 8);
    if (family == 0 || (family >= 0xA0 && family <= 0xA6))
        return kUnknownOpcodeName;
    if (const char16_t* name = GetExtendedOpcodeName(family, static_cast<std::uint8_t>(code)))
        return name;
    return kUnknownOpcodeName;
}
