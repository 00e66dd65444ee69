// The stack readers and the value formatting of the scene script process,
// and the shared command routines of command_conventions.h.

#include "commands/process/command_conventions.h"

#include "core/text/format.h"
#include "script/vm/script_thread.h"
#include "script/vm/variable.h"
#include "state/scene/game_scene_interface.h"

// Carries values between a running script and the scene's command handlers: arguments come off the
// script stack, register operands are reached by number in the current context, and results go
// back through registers or popped variables. The readers consume the stack, so a handler must
// call them in the order its arguments lie there. The formatting methods share one member buffer
// for their text. The remaining routines end a command: they trace an unknown code, end the turn
// with or without a wait, or report a number already in use.
void CSceneScriptProcess::PopPoint(std::int32_t& x, std::int32_t& y) {
    std::int64_t value = 0;
    PopInt64(value);
    ScriptPoint point;
    UnpackPoint(point, value);
    x = point.x;
    y = point.y;
}

void CSceneScriptProcess::PopPointRecord(ScriptPoint& point) {
    std::int64_t value = 0;
    PopInt64(value);
    UnpackPoint(point, value);
}

// A rectangle takes two stack values, not four: each 64-bit value packs one corner, the first
// top-left and the second bottom-right. The corners are not sorted, so a reversed rectangle stays
// reversed.
void CSceneScriptProcess::PopRect(ScriptRect& rect) {
    std::int64_t first = 0;
    std::int64_t second = 0;
    PopInt64s(2, &first, &second);
    ScriptPoint topLeft;
    ScriptPoint bottomRight;
    UnpackPoint(topLeft, first);
    UnpackPoint(bottomRight, second);
    rect = ScriptRect{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
}

void CSceneScriptProcess::PopBool(std::uint32_t& out) {
    std::int64_t value = 0;
    PopInt64(value);
    // The test is made on all 64 bits: 0x100000000 gives 1, where a cut to 32 bits first would
    // give 0.
    out = value != 0 ? 1u : 0u;
}

void CSceneScriptProcess::PopInteger64(std::int64_t& out) {
    PopInt64(out);
}

void CSceneScriptProcess::PopInteger(std::int32_t& out) {
    PopInt(out);
}

void CSceneScriptProcess::PopVector3(float& x, float& y, float& z) {
    PopFloats(3, &x, &y, &z);
}

void CSceneScriptProcess::StoreVector3(float x, float y, float z) {
    smart_ptr<variable> a;
    smart_ptr<variable> b;
    smart_ptr<variable> c;
    // The destinations are themselves stack arguments, so storing a result also pops three entries
    // and has to happen at their place among the handler's other pops.
    PopArguments(3, &a, &b, &c);
    a.Deref()->SetFloat(x);
    b.Deref()->SetFloat(y);
    c.Deref()->SetFloat(z);
}

const char16_t* CSceneScriptProcess::FormatVector3(float x, float y, float z, std::uint32_t selector) {
    // The low two bits of the selector pick one of four slots and the rest picks the format:
    // selector 6 is slot 2 with format 1. Calls with different low bits can feed one trace line; a
    // call with the same low bits overwrites the earlier text, including text from FormatRect.
    char16_t* slot = m_formatBuffer.data() + kFormatSlotSize * (selector & 3);
    switch (selector >> 2) {
    case 0:
        FormatTo(slot, kFormatSlotSize, u"%g,%g,%g", static_cast<double>(x), static_cast<double>(y),
                 static_cast<double>(z));
        break;
    case 1:
        // A huge value is cut at the slot's end.
        FormatTo(slot, kFormatSlotSize, u"%4.2f,%4.2f,%4.2f", static_cast<double>(x), static_cast<double>(y),
                 static_cast<double>(z));
        break;
    default:
        // Selectors from 8 up have no format and give an empty string, never null.
        slot[0] = 0;
        break;
    }
    return slot;
}

const char16_t* CSceneScriptProcess::FormatRect(std::int32_t left, std::int32_t top, std::int32_t right,
                                                std::int32_t bottom, std::uint32_t selector) {
    char16_t* slot = m_formatBuffer.data() + kFormatSlotSize * (selector & 3);
    switch (selector >> 2) {
    case 0:
        FormatTo(slot, kFormatSlotSize, u"(%d,%d)-(%d,%d)", left, top, right, bottom);
        break;
    case 1:
        FormatTo(slot, kFormatSlotSize, u"%d,%d,%d,%d", left, top, right, bottom);
        break;
    default:
        slot[0] = 0;
        break;
    }
    return slot;
}

std::int64_t& CommandIr(CSceneScriptProcess& process, int number) {
    // Numbers count from 1, and the integer registers are offset by SCRIPT_REG_IR1: number 8 is
    // SCRIPT_REG_IR1 + 7. The float and string files below start at index 0 instead.
    return process.GetCurrentContext().Integer(static_cast<std::uint8_t>(SCRIPT_REG_IR1 + number - 1));
}

double& CommandFr(CSceneScriptProcess& process, int number) {
    return process.GetCurrentContext().Float(static_cast<std::uint8_t>(number - 1));
}

std::u16string& CommandSr(CSceneScriptProcess& process, int number) {
    return process.GetCurrentContext().String(static_cast<std::uint8_t>(number - 1));
}

CEventMonitor& SceneEventMonitor(CSceneScriptProcess& process) {
    return Required(process.Scene().GetEventMonitor());
}

std::uint32_t CurrentThreadNumber(CSceneScriptProcess& process) {
    return Required(process.GetCurrentThread()).GetNumber();
}

std::u16string PopText(CSceneScriptProcess& process) {
    smart_ptr<variable> value;
    process.PopArgument(value);
    return value.Deref()->GetString();
}

std::uint8_t FetchSubOpcode(CSceneScriptProcess& process) {
    return process.GetCurrentContext().FetchByte();
}

std::uint32_t TraceUnknownSubOpcode(CSceneScriptProcess& process, const char16_t* tag, const char16_t* format,
                                    std::uint8_t subOpcode) {
    process.TracePrintf(4, tag, format, subOpcode);
    return 1;
}

std::uint32_t EndTurnForWait(CSceneScriptProcess& process, std::int32_t* continueFlag, std::uint8_t family,
                             std::uint8_t subOpcode) {
    // The wait is set before the turn ends; without a current thread this throws and the hook is
    // not asked.
    Required(process.GetCurrentThread()).WaitForCompletion(CScriptThread::kInfinite);
    return EndTurn(process, continueFlag, family, subOpcode);
}

std::uint32_t EndTurn(CSceneScriptProcess& process, std::int32_t* continueFlag, std::uint8_t family,
                      std::uint8_t subOpcode) {
    // The hook is asked even when the caller passes no flag, in which case its answer is dropped.
    // With a flag, a true answer stores 0 and a false one stores 1.
    const bool hook = process.ReservedHook(family, subOpcode);
    if (continueFlag != nullptr)
        *continueFlag = hook ? 0 : 1;
    return 1;
}

std::uint32_t ReportNumberTaken(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t code,
                                std::int32_t number) {
    // At trace level 3 the raised error leaves the function, so ir1 keeps its value; at level 2
    // the script sees ir1 = 0 and goes on.
    if (RaisesCreationErrors(process))
        process.RaiseCommandError(tag, static_cast<std::uint32_t>(code), number);
    CommandIr(process, 1) = 0;
    return 1;
}
