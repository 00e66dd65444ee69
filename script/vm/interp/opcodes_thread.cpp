/*
 * Lists the kFamilyThread operations as constant rows and exports them as one pointer and count.
 * The layouts are empty because the operands arrive in registers and on the value stack, not as
 * bytes behind the opcode; a row given a layout here would describe bytes that the code does not
 * carry.
 */
#include <iterator>

#include "script/vm/interp/opcode_table.h"
#include "script/vm/interp/opcodes.h"

namespace {

// Operands come from ir7, ir8, sr7, sr8 and the stack.
constexpr OpcodeRow kThreadRows[] = {
    OPCODE_ROW(kFamilyThread, OPTHREAD_CREATE, {}),
    OPCODE_ROW(kFamilyThread, OPTHREAD_REGISTEVENTHANDLER, {}),
    OPCODE_ROW(kFamilyThread, OPTHREAD_UNREGISTEVENTHANDLER, {}),
    OPCODE_ROW(kFamilyThread, OPTHREAD_SETPRIORITY, {}),
    OPCODE_ROW(kFamilyThread, OPTHREAD_GETPRIORITY, {}),
    OPCODE_ROW(kFamilyThread, OPTHREAD_SETATTRIBUTE, {}),
    OPCODE_ROW(kFamilyThread, OPTHREAD_GETATTRIBUTE, {}),
    OPCODE_ROW(kFamilyThread, OPTHREAD_SETEVENTCODE, {}),
    OPCODE_ROW(kFamilyThread, OPTHREAD_GETEVENTCODE, {}),
    OPCODE_ROW(kFamilyThread, OPTHREAD_POSTEVENTCODE, {}),
    OPCODE_ROW(kFamilyThread, OPTHREAD_RESETEVENT, {}),
    OPCODE_ROW(kFamilyThread, OPTHREAD_WAITFOREVENT, {}),
    OPCODE_ROW(kFamilyThread, OPTHREAD_WAITFORTHREAD, {}),
    OPCODE_ROW(kFamilyThread, OPTHREAD_SLEEP, {}),
    OPCODE_ROW(kFamilyThread, OPTHREAD_AWAKE, {}),
    OPCODE_ROW(kFamilyThread, OPTHREAD_SUSPEND, {}),
    OPCODE_ROW(kFamilyThread, OPTHREAD_RESUME, {}),
    OPCODE_ROW(kFamilyThread, OPTHREAD_CLOSE, {}),
    OPCODE_ROW(kFamilyThread, OPTHREAD_DELETE, {}),
    OPCODE_ROW(kFamilyThread, OPTHREAD_ISALIVE, {}),
    OPCODE_ROW(kFamilyThread, OPTHREAD_GETTHREADNO, {}),
    OPCODE_ROW(kFamilyThread, OPTHREAD_GETSCRIPTNAME, {}),
    OPCODE_ROW(kFamilyThread, OPTHREAD_GETEXITCODE, {}),
};

} // namespace

// Pointer and count travel together: the pointer alone does not tell where the rows end, and
// std::size keeps the count true to the array.
const OpcodeRows kThreadOpcodeRows{kThreadRows, std::size(kThreadRows)};
