// The mouse extension commands (family 0xC8) on the game scene's cursor.
// Cursor handles loaded here are destroyed with their last holder; the
// shared system arrow is held without a close function.

#include "commands/families/mouse_ex_commands.h"

#include <string>

#include "app/hub/interface_hub.h"
#include "commands/events/event_monitor.h"
#include "commands/opcodes/family_c8_opcodes.h"
#include "commands/process/command_conventions.h"
#include "files/loader/caching_loader.h"
#include "gui/cursor/mouse_cursor.h"
#include "image/surface/image.h"
#include "input/gesture/mouse_gesture.h"
#include "input/mouse/mouse.h"
#include "platform/module/module.h"
#include "platform/window/window.h"
#include "state/scene/game_scene_interface.h"

namespace {

// Returns the scene's cursor as a reference, so callers need no null test. A scene without a
// cursor ends the command with an exception, not with a command error.
CCursor& SceneCursor(CSceneScriptProcess& process) {
    CCursor* cursor = process.Scene().GetCursor();
    if (cursor == nullptr)
        throw smart_ptr_exception(1);
    return *cursor;
}

// The gesture is reached through the cursor, so a missing cursor and a missing gesture both throw.
CMouseGesture& SceneGesture(CSceneScriptProcess& process) {
    CMouseGesture* gesture = SceneCursor(process).GetGesture();
    if (gesture == nullptr)
        throw smart_ptr_exception(1);
    return *gesture;
}

// The close function given to a CursorHandle for cursors loaded without LR_SHARED. Windows does
// not allow a shared cursor to be destroyed, so it must not be paired with one.
void DestroyCursorHandle(platform::window::HCURSOR cursor) {
    static_cast<void>(platform::window::DestroyCursor(cursor));
}

// Makes a cursor from an image file named in string register 8. Hotspot, cell size and frame time
// are popped in that order before the load, so a failed load has consumed them too; it then raises
// a command error and leaves the current cursor in place.
std::uint32_t SetUserCursor(CSceneScriptProcess& process, std::uint16_t tag) {
    const std::u16string name = CommandSr(process, 8);
    ScriptPoint hotspot;
    ScriptPoint size;
    std::int32_t frameTime = 0;
    process.PopPointRecord(hotspot);
    process.PopPointRecord(size);
    process.PopInteger(frameTime);
    interface_ptr<CImage> image;
    // Success is judged by whether image was filled, not by a return value.
    Required(Required(GetInterfaceHub()).GetLoader()).LoadImage(image, name);
    if (image.IsEmpty())
        return process.RaiseCommandError(tag, static_cast<std::uint32_t>(SYSERR_PICTURE_NOT_LOADED_TO_SURFACE),
                                         name.c_str());
    const POINT spot{hotspot.x, hotspot.y};
    const SIZE cell{size.x, size.y};
    SceneCursor(process).SetImageCursor(image, &spot, &cell, static_cast<std::uint32_t>(frameTime));
    process.TraceCommand(tag, u"Set user cursor. file[%s] hotspot(%d,%d) size(%d,%d) time(%d)", name.c_str(), hotspot.x,
                         hotspot.y, size.x, size.y, frameTime);
    return 1;
}

// Picks a cursor by the number in integer register 8: a negative one means the standard arrow,
// zero or more a resource of the running program. Both ways end in the same SetSystemCursor call.
std::uint32_t SetSystemCursor(CSceneScriptProcess& process, std::uint16_t tag) {
    using namespace platform::window;
    const auto id = static_cast<std::int32_t>(CommandIr(process, 8));
    CursorHandle handle;
    if (id < 0) {
        // Instance 0 selects the system's own cursor, and LR_DEFAULTSIZE with zero width and
        // height asks for the system's default cursor size.
        handle.Reset(LoadImageW(0, reinterpret_cast<const char16_t*>(IDC_ARROW), IMAGE_CURSOR, 0, 0,
                                LR_SHARED | LR_DEFAULTSIZE));
    } else {
        // The program's own cursor resources, by the id's low 16 bits.
        const auto instance = reinterpret_cast<HANDLE_VALUE>(platform::module::GetModuleHandleW(nullptr));
        // LoadImageW accepts a number in place of a name pointer when only the low 16 bits are
        // used. An id of 65537, which is 0x10001, therefore selects resource 1.
        const auto resource = static_cast<std::uintptr_t>(static_cast<std::uint32_t>(id) & 0xFFFFu);
        // Without a module handle the load is skipped, because instance 0 would search the
        // system's cursors instead of the program's. Both misses end in the error below.
        HCURSOR cursor = instance != 0
                             ? LoadImageW(instance, reinterpret_cast<const char16_t*>(resource), IMAGE_CURSOR, 0, 0, 0)
                             : nullptr;
        if (cursor == nullptr)
            return process.RaiseCommandError(tag, static_cast<std::uint32_t>(SYSERR_RESOURCE_NOT_LOADED), id);
        // The handle takes the cursor only after the null test, so the error return above has
        // nothing to release.
        handle.Reset(cursor, &DestroyCursorHandle);
    }
    SceneCursor(process).SetSystemCursor(handle);
    process.TraceCommand(tag, u"Set system cursor. resource[%d]", id);
    return 1;
}

// Loads a cursor file named in string register 8 and installs it as SetSystemCursor does with a
// resource. A failed load raises a command error before the scene's cursor is touched.
std::uint32_t SetFileCursor(CSceneScriptProcess& process, std::uint16_t tag) {
    using namespace platform::window;
    const std::u16string name = CommandSr(process, 8);
    // LR_LOADFROMFILE makes Windows read the name as a file path. The name goes straight to the
    // system, not through the hub's loader that SetUserCursor uses.
    HCURSOR cursor = LoadImageW(0, name.c_str(), IMAGE_CURSOR, 0, 0, LR_LOADFROMFILE);
    if (cursor == nullptr)
        return process.RaiseCommandError(tag, static_cast<std::uint32_t>(SYSERR_RESOURCE_FILE_NOT_OPENED),
                                         name.c_str());
    CursorHandle handle;
    handle.Reset(cursor, &DestroyCursorHandle);
    SceneCursor(process).SetSystemCursor(handle);
    process.TraceCommand(tag, u"Set file cursor. file[%s]", name.c_str());
    return 1;
}

} // namespace

// Runs one mouse extension command, with integer arguments mostly in registers 8 and 7 and results
// in register 1. Nothing is looked up in advance: each case fetches the object it needs, so an
// unknown sub-opcode is reported even when the scene has no cursor. Missing objects throw, while
// files and resources that fail to load raise command errors.
std::uint32_t ExecuteMouseExCommand(CSceneScriptProcess& process, std::int32_t* continueFlag) {
    static_cast<void>(continueFlag);
    const std::uint8_t sub = FetchSubOpcode(process);
    const std::uint16_t tag = CommandTag(kFamilyMouseEx, sub);

    switch (sub) {
    case OPMOUSEEX_GETPOS: {
        POINT point{0, 0};
        SceneCursor(process).GetPosition(&point);
        // Both coordinates are packed into the one result register, as in the other commands that
        // return a point.
        CommandIr(process, 1) = CScriptProcess::PackPoint(ScriptPoint{point.x, point.y});
        process.TraceCommand(tag, u"Get cursor position. pos(%d,%d)", point.x, point.y);
        break;
    }
    case OPMOUSEEX_SETPOS: {
        const POINT point{static_cast<std::int32_t>(CommandIr(process, 8)),
                          static_cast<std::int32_t>(CommandIr(process, 7))};
        SceneCursor(process).SetPosition(&point);
        process.TraceCommand(tag, u"Set cursor position. pos(%d,%d)", point.x, point.y);
        break;
    }
    case OPMOUSEEX_CLICKPOS: {
        // The start value is what the script receives if the call leaves the point untouched.
        POINT point{-1, -1};
        SceneCursor(process).GetLastClickPosition(&point);
        CommandIr(process, 1) = CScriptProcess::PackPoint(ScriptPoint{point.x, point.y});
        process.TraceCommand(tag, u"Get last click position. pos(%d,%d)", point.x, point.y);
        break;
    }
    case OPMOUSEEX_GETWHEELMOVE: {
        // The wheel count comes from the hub's mouse, so this command works without a scene
        // cursor.
        CScaledMouse* mouse = Required(GetInterfaceHub()).GetMouse();
        if (mouse == nullptr)
            throw smart_ptr_exception(1);
        const std::int32_t count = mouse->GetWheelCount();
        CommandIr(process, 1) = count;
        process.TraceCommand(tag, u"Get wheel move count. count[%d].", count);
        break;
    }
    case OPMOUSEEX_MOVECURSOR: {
        // The time is popped before the registers are read.
        std::int32_t time = 0;
        process.PopInteger(time);
        const POINT point{static_cast<std::int32_t>(CommandIr(process, 8)),
                          static_cast<std::int32_t>(CommandIr(process, 7))};
        SceneCursor(process).MoveTo(&point, static_cast<std::uint32_t>(time));
        process.TraceCommand(tag, u"Move cursor. pos(%d,%d) time[%d]", point.x, point.y, time);
        break;
    }
    case OPMOUSEEX_SETMOVECURSOR: {
        // The full 64-bit register is tested, so 4294967296 counts as true, where a cast to 32
        // bits would have made it 0.
        const bool move = CommandIr(process, 8) != 0;
        SceneCursor(process).EnableMove(move);
        process.TraceCommand(tag, u"Set whether move cursor. move[%s]", TruthText(move));
        break;
    }
    case OPMOUSEEX_SHOWCURSOR: {
        const bool show = CommandIr(process, 8) != 0;
        SceneCursor(process).Show(show);
        process.TraceCommand(tag, u"Set show cursor. show[%s]", TruthText(show));
        break;
    }
    case OPMOUSEEX_SETUSERCURSOR:
        // The three cursor loading commands return directly, since they write their own trace and
        // can fail.
        return SetUserCursor(process, tag);
    case OPMOUSEEX_SETSYSTEMCURSOR:
        return SetSystemCursor(process, tag);
    case OPMOUSEEX_SETFILECURSOR:
        return SetFileCursor(process, tag);
    case OPMOUSEEX_RESETCURSOR:
        SceneCursor(process).ResetCursor();
        process.TraceCommand(tag, u"Reset cursor.");
        break;
    case OPMOUSEEX_LOADGESTURE: {
        // Loading goes through the scene's event monitor, whereas clearing goes through the cursor
        // and enabling through its gesture.
        CEventMonitor* monitor = process.Scene().GetEventMonitor();
        if (monitor == nullptr)
            throw smart_ptr_exception(1);
        monitor->LoadMouseGesture();
        process.TraceCommand(tag, u"Load mouse gesture.");
        break;
    }
    case OPMOUSEEX_CLEARGESTURE:
        SceneCursor(process).ClearGestures();
        process.TraceCommand(tag, u"Reset mouse gesture.");
        break;
    case OPMOUSEEX_SETACTIVEGESTURE: {
        const bool active = CommandIr(process, 8) != 0;
        SceneGesture(process).SetEnabled(active);
        process.TraceCommand(tag, u"Set mouse gesture active. active[%s]", TruthText(active));
        break;
    }
    case OPMOUSEEX_GETMOUSEPTNUM: {
        const std::int64_t count = SceneGesture(process).GetTrailPointCount();
        CommandIr(process, 1) = count;
        process.TraceCommand(tag, u"Get mouse gesture point count. count[%d]", static_cast<std::int32_t>(count));
        break;
    }
    case OPMOUSEEX_GETMOUSEPOINT: {
        // The index keeps its 64 bits for the lookup; only the trace narrows it.
        const std::int64_t n = CommandIr(process, 8);
        std::int32_t x = -1;
        std::int32_t y = -1;
        // On failure both values are set back, so the script gets (-1,-1) whatever the call left
        // in them.
        if (!SceneGesture(process).GetTrailPoint(n, &x, &y)) {
            x = -1;
            y = -1;
        }
        CommandIr(process, 1) = CScriptProcess::PackPoint(ScriptPoint{x, y});
        process.TraceCommand(tag, u"Get mouse gesture point. num[%d] pos(%d,%d)", static_cast<std::int32_t>(n), x, y);
        break;
    }
    default:
        return TraceUnknownSubOpcode(process, u"OPMOUSEEX_UNKNOWN", u"0x%02x is not mouse extend operand code.", sub);
    }
    return 1;
}
