#include "script/vm/process/script_process.h"

// Stands in for the interpreter until it is built: every turn ends at once.
std::uint32_t CScriptProcess::Execute() {
    return 1;
}
