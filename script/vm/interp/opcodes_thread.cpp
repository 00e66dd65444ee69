#include <iterator>

#include "script/vm/interp/opcode_table.h"

namespace {

// Operands come from ir7, ir8, sr7, sr8 and the stack.
constexpr OpcodeRow kRows[] = {
    {0xA2, 0x10, u"OPTHREAD_CREATE", {}},
    {0xA2, 0x11, u"OPTHREAD_REGISTEVENTHANDLER", {}},
    {0xA2, 0x12, u"OPTHREAD_UNREGISTEVENTHANDLER", {}},
    {0xA2, 0x13, u"OPTHREAD_SETPRIORITY", {}},
    {0xA2, 0x14, u"OPTHREAD_GETPRIORITY", {}},
    {0xA2, 0x15, u"OPTHREAD_SETATTRIBUTE", {}},
    {0xA2, 0x16, u"OPTHREAD_GETATTRIBUTE", {}},
    {0xA2, 0x17, u"OPTHREAD_SETEVENTCODE", {}},
    {0xA2, 0x18, u"OPTHREAD_GETEVENTCODE", {}},
    {0xA2, 0x19, u"OPTHREAD_POSTEVENTCODE", {}},
    {0xA2, 0x1A, u"OPTHREAD_RESETEVENT", {}},
    {0xA2, 0x1B, u"OPTHREAD_WAITFOREVENT", {}},
    {0xA2, 0x1C, u"OPTHREAD_WAITFORTHREAD", {}},
    {0xA2, 0x1D, u"OPTHREAD_SLEEP", {}},
    {0xA2, 0x1E, u"OPTHREAD_AWAKE", {}},
    {0xA2, 0x1F, u"OPTHREAD_SUSPEND", {}},
    {0xA2, 0x20, u"OPTHREAD_RESUME", {}},
    {0xA2, 0x21, u"OPTHREAD_CLOSE", {}},
    {0xA2, 0x22, u"OPTHREAD_DELETE", {}},
    {0xA2, 0x23, u"OPTHREAD_ISALIVE", {}},
    {0xA2, 0x24, u"OPTHREAD_GETTHREADNO", {}},
    {0xA2, 0x25, u"OPTHREAD_GETSCRIPTNAME", {}},
    {0xA2, 0x26, u"OPTHREAD_GETEXITCODE", {}},
};

} // namespace

const OpcodeRows kThreadOpcodeRows{kRows, std::size(kRows)};
