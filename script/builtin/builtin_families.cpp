/*
 * Fills a script process's handler table with the built-in opcode families. The thread, array,
 * math and constant prefixes get small lambdas that forward the process and the flag pointer to
 * their executor, while the string and subcode families are passed the process itself.
 */
#include "script/builtin/builtin_families.h"

#include "script/builtin/array/array_family.h"
#include "script/builtin/math/math_family.h"
#include "script/builtin/string/string_family.h"
#include "script/builtin/subcode/subcode_family.h"
#include "script/builtin/thread/thread_family.h"
#include "script/vm/process/script_process.h"

void RegisterBuiltinFamilies(CScriptProcess& process) {
    // The handlers answer true for every instruction; the table's form has no result.
    process.SetFamilyHandler(kThreadFamilyPrefix,
                             [](CScriptProcess& p, std::int32_t* flag) { ExecuteThreadOperation(p, flag); });
    // Nothing is captured: the process arrives as p on the call, so the handler keeps no state.
    process.SetFamilyHandler(kArrayFamilyPrefix,
                             [](CScriptProcess& p, std::int32_t* flag) { ExecuteArrayOperation(p, flag); });
    process.SetFamilyHandler(kMathFamilyPrefix,
                             [](CScriptProcess& p, std::int32_t* flag) { ExecuteMathOperation(p, flag); });
    process.SetFamilyHandler(kConstantFamilyPrefix,
                             [](CScriptProcess& p, std::int32_t* flag) { ExecuteConstantOperation(p, flag); });
    RegisterStringFamilies(process);
    RegisterSubCodeFamily(process);
}
