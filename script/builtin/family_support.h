#pragma once
// Small helpers the built-in family handlers share.

#include <cstdint>

#include "core/errors/exception.h"
#include "core/memory/smart_ptr.h"
#include "script/vm/process/script_process.h"
#include "script/vm/variable.h"

namespace builtin_support {

// Trace formats print registers with "%d": their low 32 bits.
inline std::int32_t Low32(std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

inline const char16_t* TruthText(bool b) {
    return b ? u"true" : u"false";
}

// One argument off the current thread's stack; none left is an error.
inline smart_ptr<variable> PopValue(CScriptProcess& process) {
    smart_ptr<variable> value;
    process.PopArgument(value);
    if (value.IsEmpty())
        throw smart_ptr_exception(1);
    return value;
}

} // namespace builtin_support
