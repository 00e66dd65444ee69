#include "script/vm/process/script_process.h"

// Stands in for the opcode table until it is built: only the families that a
// derived process names have names.
const char16_t* CScriptProcess::GetOpcodeName(std::uint16_t code) {
    const auto family = static_cast<std::uint8_t>(code >> 8);
    if (family != 0 && (family < 0xA0 || family > 0xA6)) {
        if (const char16_t* name = GetExtendedOpcodeName(family, static_cast<std::uint8_t>(code)))
            return name;
    }
    return u"OP_UNKNOWN";
}
