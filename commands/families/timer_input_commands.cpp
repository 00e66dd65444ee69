// The timer and input commands (family 0xB3). Script timers live in the
// game scene's scheduler next to the engine's own timed callbacks; each
// firing raises TimerFired through a shared event callback.

#include "commands/families/timer_input_commands.h"

#include <memory>
#include <string>

#include "app/hub/interface_hub.h"
#include "app/hub/system_context.h"
#include "app/window/main_window_handler.h"
#include "commands/events/event_callbacks.h"
#include "commands/events/event_monitor.h"
#include "commands/events/script_event_code.h"
#include "commands/opcodes/family_b3_opcodes.h"
#include "commands/process/command_conventions.h"
#include "core/time/frame_rate.h"
#include "input/directinput/direct_input.h"
#include "input/keys/virtual_keyboard.h"
#include "input/mouse/mouse.h"
#include "script/vm/script_thread.h"
#include "script/vm/variable.h"
#include "state/scene/game_scene_interface.h"

namespace {

CVirtualKeyboard& SceneVirtualKeyboard() {
    CVirtualKeyboard* keyboard = Required(GetInterfaceHub()).GetVirtualKeyboard();
    if (keyboard == nullptr)
        throw smart_ptr_exception(1);
    return *keyboard;
}

// A missing system context and a missing keyboard end in the same exception. The result is the
// CKeyDevice base, which lets the key queries treat this device and the virtual keyboard alike.
CKeyDevice& ScenePureKeyboard() {
    CSystemContext* context = GetSystemContext();
    CDirectInputKeyboard* keyboard = context != nullptr ? context->GetPureKeyboard() : nullptr;
    if (keyboard == nullptr)
        throw smart_ptr_exception(1);
    return *keyboard;
}

CScaledMouse& SceneMouse() {
    CScaledMouse* mouse = Required(GetInterfaceHub()).GetMouse();
    if (mouse == nullptr)
        throw smart_ptr_exception(1);
    return *mouse;
}

// The mouse event bits in the order they are tested.
bool HappenedMouseEvent(CScaledMouse& mouse, std::uint32_t mask) {
    struct Bit {
        std::uint32_t bit;
        bool (CMouse::*test)();
    };
    // Pairs each mask bit with its test. The button bits ask for the release of a button, while
    // the separate button-down commands use the push tests.
    static const Bit kBits[] = {
        {0x00000002u, &CMouse::IsLeftButtonPushUp},   {0x00000004u, &CMouse::IsRightButtonPushUp},
        {0x00000008u, &CMouse::IsMiddleButtonPushUp}, {0x00000010u, &CMouse::IsX1ButtonPushUp},
        {0x00000020u, &CMouse::IsX2ButtonPushUp},     {0x00010000u, &CMouse::IsWheelUp},
        {0x00020000u, &CMouse::IsWheelDown},          {0x01000000u, &CMouse::IsMoved},
    };
    // Stops at the first selected test that holds. Mask 0x00010002 asks for a left button release
    // and then for wheel up; a mask with none of the listed bits gives false.
    for (const Bit& entry : kBits)
        if ((mask & entry.bit) != 0 && (mouse.*entry.test)())
            return true;
    return false;
}

// Register 8 holds the timer id and register 7 the time; the queue flag, the count and the name
// come from the stack. The name and id go into an event callback for the current thread, which is
// wrapped in an adapter and handed to the scene's scheduler.
std::uint32_t SetTimerEvent(CSceneScriptProcess& process, std::uint16_t tag) {
    const std::int64_t id = CommandIr(process, 8);
    const std::int64_t time = CommandIr(process, 7);
    std::int32_t toQueue = 0;
    std::int32_t count = 0;
    // PopPoint serves here to pop two plain integers in one call; they are not coordinates.
    process.PopPoint(toQueue, count);
    smart_ptr<variable> nameValue;
    process.PopArgument(nameValue);
    const std::u16string name = nameValue.Deref()->GetString();

    // Checked before the callback is created, so a scene without a scheduler throws with nothing
    // to undo.
    CTimerScheduler* scheduler = process.Scene().GetTimerScheduler();
    if (scheduler == nullptr)
        throw smart_ptr_exception(1);
    const std::uint32_t thread = CurrentThreadNumber(process);
    smart_ptr<CEventCallback> callback =
        process.CreateEventCallback(thread, static_cast<std::uint64_t>(ScriptEventCode::TimerFired), name.c_str(),
                                    static_cast<std::uint64_t>(id), toQueue != 0 ? 1u : 0u);
    // A count of 0 schedules nothing, and so does a callback that could not be created. The
    // command is traced and returns 1 all the same.
    if (!callback.IsEmpty() && count != 0) {
        // -1 sign-extends to the scheduler's "for ever".
        const auto schedulerCount = static_cast<std::uint64_t>(static_cast<std::int64_t>(count));
        // Passed for both time arguments of AddAfter, so a time of 500 is the delay before the
        // first firing as well as the interval after it.
        const auto period = static_cast<std::uint64_t>(time);
        // The scheduler owns what it fires; the event callback stays shared.
        auto adapter = std::make_unique<CTimedEventCallback>(callback);
        // Ownership passes over only when the scheduler accepts the timer. If it refuses, the
        // unique_ptr still holds the adapter and deletes it at the end of the block; releasing it
        // earlier would leak it.
        if (scheduler->AddAfter(ScriptTimerSchedulerId(id), period, period, schedulerCount, adapter.get()))
            static_cast<void>(adapter.release());
    }
    process.TraceCommand(tag, u"Set timer event. id[%d] time[%d] cnt[%d] param[%s]", static_cast<std::int32_t>(id),
                         static_cast<std::int32_t>(time), count, name.c_str());
    return 1;
}

} // namespace

// Entry point of the family. Register 8 is read once before the switch and serves, depending on
// the operation, as key number, event mask or timer id. Answers go back in register 1.
std::uint32_t ExecuteTimerInputCommand(CSceneScriptProcess& process, std::int32_t* continueFlag) {
    static_cast<void>(continueFlag);
    const std::uint8_t sub = FetchSubOpcode(process);
    const std::uint16_t tag = CommandTag(kFamilyTimerInput, sub);
    const std::int64_t ir8 = CommandIr(process, 8);
    // Only the low byte counts as a key number: 0x141 is treated as 0x41, which is 65.
    const auto key = static_cast<std::int32_t>(ir8 & 0xFF);
    const auto mask = static_cast<std::uint32_t>(ir8);

    switch (sub) {
    case OPTIMER_RESET:
        // This timer belongs to the current script thread, so a restart does not disturb other
        // threads. The global pair of operations uses the clock of the process instead.
        Required(process.GetCurrentThread()).GetAgeTimer().Restart();
        process.TraceCommand(tag, u"Reset timer.");
        break;
    case OPTIMER_GET: {
        const std::uint64_t elapsed = Required(process.GetCurrentThread()).GetAgeTimer().GetElapsed();
        // The register receives the full 64-bit value; only the trace text narrows it to 32 bits.
        CommandIr(process, 1) = static_cast<std::int64_t>(elapsed);
        process.TraceCommand(tag, u"Get time. time[%d]", static_cast<std::int32_t>(elapsed));
        break;
    }
    case OPTIMER_RESETGLOBAL:
        process.GetClock().Restart();
        process.TraceCommand(tag, u"Reset machine timer.");
        break;
    case OPTIMER_GETGLOBAL: {
        const std::uint64_t elapsed = process.GetClock().GetElapsed();
        CommandIr(process, 1) = static_cast<std::int64_t>(elapsed);
        process.TraceCommand(tag, u"Get machine timer. time[%d]", static_cast<std::int32_t>(elapsed));
        break;
    }
    case OPTIMER_SETEVENT:
        return SetTimerEvent(process, tag);
    case OPTIMER_KILLEVENT: {
        CTimerScheduler* scheduler = process.Scene().GetTimerScheduler();
        if (scheduler == nullptr)
            throw smart_ptr_exception(1);
        // The script's id must go through the same mapping SetTimerEvent used, or the scheduler
        // would look for a different timer. Register 1 is 0 when Cancel found nothing to cancel.
        CommandIr(process, 1) = scheduler->Cancel(ScriptTimerSchedulerId(ir8)) ? 1 : 0;
        process.TraceCommand(tag, u"Kill timer event. id[%d]", static_cast<std::int32_t>(ir8));
        break;
    }
    case OPINPUT_LOADKEY:
        // Only posts a message to the window; the reload itself is not done in this command.
        Required(GetInterfaceHub())
            .PostWindowMessage(static_cast<std::uint32_t>(EngineWindowMessage::ReloadKeySettings), 0, 0);
        process.TraceCommand(tag, u"Load key settings.");
        break;
    case OPINPUT_ISVKEYPUSH:
    case OPINPUT_ISVKEYPUSHUP:
    case OPINPUT_ISVKEYPRESS:
    case OPINPUT_ISPKEYPUSH:
    case OPINPUT_ISPKEYPUSHUP:
    case OPINPUT_ISPKEYPRESS: {
        // Relies on the opcode order: the three pure key operations must be numbered after the
        // three virtual ones.
        const bool pure = sub >= OPINPUT_ISPKEYPUSH;
        CKeyDevice& device = pure ? ScenePureKeyboard() : static_cast<CKeyDevice&>(SceneVirtualKeyboard());
        const auto number = static_cast<std::uint32_t>(key);
        bool result = false;
        const char16_t* format = nullptr;
        // Shifts a pure key operation down onto its virtual counterpart, so three cases serve six
        // operations. This holds only while both groups list push, push up and press in the same
        // order and spacing.
        switch (pure ? sub - (OPINPUT_ISPKEYPUSH - OPINPUT_ISVKEYPUSH) : sub) {
        case OPINPUT_ISVKEYPUSH:
            result = device.IsKeyPush(number);
            format = pure ? u"Is pure key %d pushed on ? %s" : u"Is virtual key %d pushed on ? %s";
            break;
        case OPINPUT_ISVKEYPUSHUP:
            result = device.IsKeyPushUp(number);
            format = pure ? u"Is pure key %d pushed up ? %s" : u"Is virtual key %d pushed up ? %s";
            break;
        // Only the two press operations can get here, since the outer case labels admit nothing
        // else.
        default:
            result = device.IsKeyPress(number);
            format = pure ? u"Is pure key %d pressed ? %s" : u"Is virtual key %d pressed ? %s";
            break;
        }
        CommandIr(process, 1) = result ? 1 : 0;
        process.TraceCommand(tag, format, key, TruthText(result));
        break;
    }
    case OPINPUT_ISANYKEYPUSH: {
        // The any-key queries ask the virtual keyboard alone; the pure keyboard plays no part in
        // them.
        const bool result = SceneVirtualKeyboard().IsAnyKeyPush();
        CommandIr(process, 1) = result ? 1 : 0;
        process.TraceCommand(tag, u"Is any key push ? %s", TruthText(result));
        break;
    }
    case OPINPUT_ISANYKEYPUSHUP: {
        const bool result = SceneVirtualKeyboard().IsAnyKeyPushUp();
        CommandIr(process, 1) = result ? 1 : 0;
        process.TraceCommand(tag, u"Is any key push up ? %s", TruthText(result));
        break;
    }
    case OPINPUT_ISLBUTTONDOWN:
    case OPINPUT_ISMBUTTONDOWN:
    case OPINPUT_ISRBUTTONDOWN:
    case OPINPUT_ISX1BUTTONDOWN:
    case OPINPUT_ISX2BUTTONDOWN:
    case OPINPUT_ISWHEELUP:
    case OPINPUT_ISWHEELDOWN:
    case OPINPUT_ISMOUSEMOVE: {
        struct Query {
            bool (CMouse::*test)();
            const char16_t* format;
        };
        // Rows must follow the numeric order of the opcodes, with the middle button before the
        // right one. The bit table in HappenedMouseEvent has these two the other way round, so
        // rows cannot be copied across unchanged.
        static const Query kQueries[] = {
            {&CMouse::IsLeftButtonPush, u"Is left button down ? %s"},
            {&CMouse::IsMiddleButtonPush, u"Is middle button down ? %s"},
            {&CMouse::IsRightButtonPush, u"Is right button down ? %s"},
            {&CMouse::IsX1ButtonPush, u"Is x1 button down ? %s"},
            {&CMouse::IsX2ButtonPush, u"Is x2 button down ? %s"},
            {&CMouse::IsWheelUp, u"Is wheel up ? %s"},
            {&CMouse::IsWheelDown, u"Is wheel down ? %s"},
            {&CMouse::IsMoved, u"Is move cursor ? %s"},
        };
        // The distance from the first opcode is the row number, without a range check. The eight
        // opcodes must therefore be consecutive, from row 0 for the left button to row 7 for mouse
        // movement.
        const Query& query = kQueries[sub - OPINPUT_ISLBUTTONDOWN];
        CScaledMouse& mouse = SceneMouse();
        const bool result = (mouse.*query.test)();
        CommandIr(process, 1) = result ? 1 : 0;
        process.TraceCommand(tag, query.format, TruthText(result));
        break;
    }
    case OPINPUT_ISMOUSEEVENT: {
        const bool result = HappenedMouseEvent(SceneMouse(), mask);
        CommandIr(process, 1) = result ? 1 : 0;
        process.TraceCommand(tag, u"Is happened mouse event [0x%08x] ? %s", mask, TruthText(result));
        break;
    }
    case OPINPUT_SETKEYMASK:
        // This and the two mask operations after it hand all 32 low bits of register 8 to the
        // scene's event monitor, without filtering out unknown bits.
        SceneEventMonitor(process).SetKeyEventMask(mask);
        process.TraceCommand(tag, u"Set key event mask. mask[0x%08x]", mask);
        break;
    case OPINPUT_SETKEYEXMASK:
        SceneEventMonitor(process).SetUserKeyEventMask(mask);
        process.TraceCommand(tag, u"Set user key event mask. mask[0x%08x]", mask);
        break;
    case OPINPUT_SETMOUSEMASK:
        SceneEventMonitor(process).SetMouseEventMask(mask);
        process.TraceCommand(tag, u"Set mouse event mask. mask[0x%08x]", mask);
        break;
    default:
        return TraceUnknownSubOpcode(process, u"OPTIMERINPUT_UNKNOWN", u"0x%02x is not input or timer operand code.",
                                     sub);
    }
    return 1;
}
