#pragma once
// What every scene command family shares beyond the process's members: the
// command tag, the unknown sub-opcode line, the wait protocol and the rule
// for a creation command that names a number in use.
//
// Operands: ir8 then ir7, fr8 then fr7, sr8 then sr7; further operands come
// from the stack through the process's Pop* readers (the first popped is the
// one pushed last). Results: ir1, fr1, sr1. Trace levels: 6 a command's line
// (TraceCommand), 5 notices (TraceCommandNotice), 4 an unknown sub-opcode,
// 1 an error text that does not stop the script (TraceCommandCode).
// Errors go through RaiseCommandError (tag, code, arguments...), which
// throws CException with the code's text.

#include <cstdint>
#include <string>

#include "app/errors/system_error.h"
#include "commands/opcodes/scene_families.h"
#include "commands/process/scene_script_process.h"
#include "core/errors/exception.h"
#include "script/builtin/family_support.h"
#include "script/vm/interp/opcodes.h"

class CEventMonitor;

// The 16-bit tag of a command: family << 8 | sub-opcode.
inline constexpr std::uint16_t CommandTag(std::uint8_t family, std::uint8_t subOpcode) {
    return static_cast<std::uint16_t>((family << 8) | subOpcode);
}

// The object a service pointer names; a missing one throws
// smart_ptr_exception(1).
template <class T> T& Required(T* object) {
    if (object == nullptr)
        throw smart_ptr_exception(1);
    return *object;
}

// The game scene's event monitor; throws smart_ptr_exception(1) without one.
CEventMonitor& SceneEventMonitor(CSceneScriptProcess& process);

// The number of the current thread; throws smart_ptr_exception(1) without one.
std::uint32_t CurrentThreadNumber(CSceneScriptProcess& process);

// The "true"/"false" text of trace lines.
using builtin_support::TruthText;

// One argument popped as text.
std::u16string PopText(CSceneScriptProcess& process);

// Register operands of the current thread.
std::int64_t& CommandIr(CSceneScriptProcess& process, int number);   // 1-8
double& CommandFr(CSceneScriptProcess& process, int number);         // 1-8
std::u16string& CommandSr(CSceneScriptProcess& process, int number); // 1-8

// A vector popped as three floats into any record with x, y and z.
template <class Vector> Vector PopCommandVector(CSceneScriptProcess& process) {
    Vector v{};
    process.PopVector3(v.x, v.y, v.z);
    return v;
}

// The sub-opcode of the command, read from the current thread's code.
std::uint8_t FetchSubOpcode(CSceneScriptProcess& process);

// The level-4 line of a sub-opcode the family lacks, under the family's own
// tag ("OPTEXT_UNKNOWN", "0x%02x is not text operand code."); answers 1 so
// the handler can return it.
std::uint32_t TraceUnknownSubOpcode(CSceneScriptProcess& process, const char16_t* tag, const char16_t* format,
                                    std::uint8_t subOpcode);

// The wait hook is asked, and the continue flag ends the turn unless the hook
// answered 0. Answers 1.
std::uint32_t EndTurn(CSceneScriptProcess& process, std::int32_t* continueFlag, std::uint8_t family,
                      std::uint8_t subOpcode);

// The end of a waiting command, after its wait condition was added to the
// event monitor: the current thread waits for completion without a time
// limit, then EndTurn. Answers 1.
std::uint32_t EndTurnForWait(CSceneScriptProcess& process, std::int32_t* continueFlag, std::uint8_t family,
                             std::uint8_t subOpcode);

// Creation and picture errors are raised only from this trace level on.
inline constexpr std::int32_t kCreationErrorTraceLevel = 3;
inline bool RaisesCreationErrors(const CScriptProcess& process) {
    return process.GetTraceLevel() >= kCreationErrorTraceLevel;
}

// A creation command that met a number in use: ir1 = 0 below trace level 3,
// the code's error from 3 on. Answers 1 so the handler can return it.
std::uint32_t ReportNumberTaken(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t code,
                                std::int32_t number);
