// The status commands.

#include "commands/families/status_commands.h"

#include <string>

#include "app/hub/system_context.h"
#include "commands/events/event_monitor.h"
#include "commands/events/wait_conditions.h"
#include "commands/opcodes/family_b1_opcodes.h"
#include "commands/process/command_conventions.h"
#include "graphics/images/offscreen_image.h"
#include "platform/time/calendar.h"
#include "scene/polygons/polygon_manager.h"
#include "script/vm/variable.h"
#include "state/scene/game_scene_interface.h"
#include "state/status/status_file_manager.h"
#include "state/status/status_info.h"

namespace {

// Runs the status commands: execution flags and waits of the event monitor, stored and backed-up
// game state, screen captures, and the status files with their title, note, attribute and time.
// ExecuteStatusCommand fetches the sub-opcode and offers it to three groups in turn, each
// answering false for a code it does not know. Arguments come from registers and the script stack;
// most outcomes go to ir1 as 1 or 0, so a failed file operation is a result for the script to test
// and not an error raised here. A screen capture has to be taken before it can be written to a
// file.
CStatusFileManager& Files() {
    return Required(Required(GetSystemContext()).GetStatusFileManager());
}

CPolygonManager& Polygons(CSceneScriptProcess& p) {
    return Required(p.Scene().GetPolygonManager());
}

// Pops one argument as a variable object rather than as a plain value, so that ReadStatus can
// write its answers into it. StatusPopString uses the same pop to read.
smart_ptr<variable> StatusPopValue(CSceneScriptProcess& p) {
    smart_ptr<variable> value;
    p.PopArguments(1, &value);
    return value;
}

// Null string data becomes an empty string, because building a u16string from a null pointer is
// undefined. The text is copied while the local pointer still holds the variable.
std::u16string StatusPopString(CSceneScriptProcess& p) {
    const smart_ptr<variable> value = StatusPopValue(p);
    const char16_t* text = value.Deref()->GetStringData();
    return text != nullptr ? std::u16string(text) : std::u16string();
}

// A rectangle without area stands for no rectangle at all: (0,0,0,0) and (10,0,10,50) are both
// empty, as is one with swapped edges. The capture commands then pass null instead of an area.
bool IsEmptyRect(const ScriptRect& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

RECT ToRect(const ScriptRect& r) {
    return RECT{r.left, r.top, r.right, r.bottom};
}

// Reads the header data of the file named in sr8 and spreads it over four variables given by the
// script, popped in the order attribute, title, note, time.
void ReadStatus(CSceneScriptProcess& p, std::uint16_t tag) {
    const std::u16string name = CommandSr(p, 8);
    const smart_ptr<variable> attribute = StatusPopValue(p);
    const smart_ptr<variable> title = StatusPopValue(p);
    const smart_ptr<variable> note = StatusPopValue(p);
    const smart_ptr<variable> time = StatusPopValue(p);
    CStatusInfo info;
    // All four variables are popped before the read, so the stack ends up the same whether it
    // succeeds or not. On failure they keep their old values and ir1 is 0.
    const bool read = Files().ReadStatusInfo(name, info) != 0;
    if (read) {
        attribute.Deref()->SetInteger(info.m_attribute);
        title.Deref()->SetString(info.m_title);
        note.Deref()->SetString(info.m_note);
        // The time is handed over as seconds. If the stored fields cannot be converted the
        // variable gets -1, while ir1 still says that the read succeeded.
        time.Deref()->SetInteger(StatusTimeToSeconds(info.m_saveTime));
    }
    CommandIr(p, 1) = read ? 1 : 0;
    p.TraceCommand(tag, u"Read status from file. file[%s]", name);
}

// Writes title, note and attribute together to the file named in sr8. Title and note are popped
// first, then the attribute, which also carries in its sign whether the time is to be written.
void WriteStatus(CSceneScriptProcess& p, std::uint16_t tag) {
    const std::u16string name = CommandSr(p, 8);
    CStatusInfo info;
    info.m_title = StatusPopString(p);
    info.m_note = StatusPopString(p);
    std::int64_t attribute = 0;
    p.PopInteger64(attribute);
    // The mask names the fields that this write is meant to set; the two single-field commands
    // further down use it with one bit each.
    info.m_mask = StatusInfoMask::Attribute | StatusInfoMask::Title | StatusInfoMask::Note;
    // A negative attribute asks for the current time as well, and the sign is then cut off with
    // the upper bits. For example -16777211 sets the time bit and stores 5, while plain 5 stores 5
    // without the time. The test has to use the full 64-bit value, since only the low 24 bits
    // remain afterwards.
    if (attribute < 0)
        info.m_mask |= StatusInfoMask::CurrentTime;
    info.m_attribute = static_cast<std::uint32_t>(static_cast<std::uint64_t>(attribute)) & 0x00FFFFFFu;
    CommandIr(p, 1) = Files().WriteStatusInfo(name, info) != 0 ? 1 : 0;
    p.TraceCommand(tag, u"Write status to file. file[%s]", name);
}

// Writes the captured picture to the file named in sr8, with an optional source rectangle and a
// size, popped in that order.
void WriteScreen(CSceneScriptProcess& p, std::uint16_t tag) {
    const std::u16string name = CommandSr(p, 8);
    ScriptRect rect{};
    p.PopRect(rect);
    ScriptPoint size{};
    p.PopPointRecord(size);
    const RECT area = ToRect(rect);
    // This is the picture held by the polygon manager, not a new capture. Without one the scene is
    // not called and ir1 becomes 0; the arguments have been popped by then.
    CImage* capture = Polygons(p).GetCaptureImage();
    const int written =
        capture != nullptr
            ? p.Scene().WriteCaptureScreen(name, capture, IsEmptyRect(rect) ? nullptr : &area, size.x, size.y)
            : 0;
    CommandIr(p, 1) = written != 0 ? 1 : 0;
    p.TraceCommand(tag, u"Write capture screen to file. file[%s] size(%d,%d)", name, size.x, size.y);
}

// Handles the commands that act on the scene's event monitor. Only the queries write ir1; the ones
// that set or control something leave it as it was.
bool RunMonitorCommand(CSceneScriptProcess& p, std::uint8_t sub, std::uint16_t tag) {
    switch (sub) {
    case OPSTATUS_GETEXECSTATUS: {
        const std::uint16_t status = SceneEventMonitor(p).m_executeStatus;
        CommandIr(p, 1) = status;
        p.TraceCommand(tag, u"Get execute status. status[0x%04x]", static_cast<std::uint32_t>(status));
        return true;
    }
    case OPSTATUS_SETEXECSTATUS: {
        // Only the low 16 bits of ir8 are kept, so 0x12345 becomes 0x2345.
        const auto status = static_cast<std::uint16_t>(static_cast<std::uint64_t>(CommandIr(p, 8)));
        // The whole word is replaced, including the Auto and Skip bits that the two queries below
        // test. To change one bit, a script has to get the word first and put the rest back.
        SceneEventMonitor(p).m_executeStatus = status;
        p.TraceCommand(tag, u"Set execute status. status[0x%04x]", static_cast<std::uint32_t>(status));
        return true;
    }
    case OPSTATUS_ISAUTOMODE: {
        const bool on = (SceneEventMonitor(p).m_executeStatus & ExecuteStatus::Auto) != 0;
        CommandIr(p, 1) = on ? 1 : 0;
        p.TraceCommand(tag, u"Is auto execute mode ? %s", TruthText(on));
        return true;
    }
    case OPSTATUS_ISSKIPMODE: {
        const bool on = (SceneEventMonitor(p).m_executeStatus & ExecuteStatus::Skip) != 0;
        CommandIr(p, 1) = on ? 1 : 0;
        p.TraceCommand(tag, u"Is skip mode ? %s", TruthText(on));
        return true;
    }
    case OPSTATUS_SETSAVEMODE: {
        const auto mode = static_cast<std::uint16_t>(static_cast<std::uint64_t>(CommandIr(p, 8)));
        SceneEventMonitor(p).m_autoSaveMode = mode;
        p.TraceCommand(tag, u"Set auto save mode. status[0x%04x]", static_cast<std::uint32_t>(mode));
        return true;
    }
    case OPSTATUS_SUSPENDEVENT:
        // The member function is passed as a pointer and applied to the waits the monitor holds.
        // Suspend, resume and one-frame stop differ only in that pointer.
        SceneEventMonitor(p).ForEachWait(&CWaitCondition::Suspend);
        p.TraceCommand(tag, u"Suspend monitor event.");
        return true;
    case OPSTATUS_RESUMEEVENT:
        SceneEventMonitor(p).ForEachWait(&CWaitCondition::Resume);
        p.TraceCommand(tag, u"Resume monitor event.");
        return true;
    case OPSTATUS_STOPONEFRAMEEVENT:
        SceneEventMonitor(p).ForEachWait(&CWaitCondition::StopOneFrame);
        p.TraceCommand(tag, u"Stop monitor event on one frame.");
        return true;
    case OPSTATUS_RESETEVENT:
        // This clears the waits instead of pausing them, so a later resume has none of them left
        // to act on.
        SceneEventMonitor(p).ClearWaits();
        p.TraceCommand(tag, u"Reset monitor event.");
        return true;
    default:
        return false;
    }
}

// Handles stored state, backup and captures. The stored local status belongs to the scene, while
// the backup is held by the event monitor, so storing and backing up are separate and have
// separate queries.
bool RunSnapshotCommand(CSceneScriptProcess& p, std::uint8_t sub, std::uint16_t tag) {
    IGameScene& scene = p.Scene();
    switch (sub) {
    case OPSTATUS_STORELOCALSTATUS:
        // In system mode nothing is stored and ir1 keeps its earlier value; only the trace tells
        // of it.
        if (p.GetEventQueue().IsSystemMode() != 0) {
            p.TraceCommand(tag, u"Not store on system mode.");
        } else {
            CommandIr(p, 1) = scene.StoreLocalStatus() != 0 ? 1 : 0;
            p.TraceCommand(tag, u"Store local status.");
        }
        return true;
    case OPSTATUS_STOREGLOBALSTATUS:
        CommandIr(p, 1) = scene.StoreGlobalStatus() != 0 ? 1 : 0;
        p.TraceCommand(tag, u"Store global status.");
        return true;
    case OPSTATUS_ISSTORESTATUS: {
        const bool stored = scene.IsLocalStatusStored() != 0;
        CommandIr(p, 1) = stored ? 1 : 0;
        p.TraceCommand(tag, u"Is store local status ? %s", TruthText(stored));
        return true;
    }
    case OPSTATUS_EXPIRESTATUS:
        CommandIr(p, 1) = scene.ExpireLocalStatus() != 0 ? 1 : 0;
        p.TraceCommand(tag, u"Expire local status.");
        return true;
    case OPSTATUS_ISBACKUPSTATUS: {
        // The answer comes from whether the monitor holds a backup object, not from a flag kept
        // beside it.
        const bool backup = !SceneEventMonitor(p).GetBackup().IsEmpty();
        CommandIr(p, 1) = backup ? 1 : 0;
        p.TraceCommand(tag, u"Is back up local status ? %s", TruthText(backup));
        return true;
    }
    case OPSTATUS_BACKUPSTATUS:
        SceneEventMonitor(p).BackupLocalStatus();
        // The backup call gives no result that is looked at here, so ir1 is simply set to 1;
        // restoring does report its outcome.
        CommandIr(p, 1) = 1;
        p.TraceCommand(tag, u"Back up local status.");
        return true;
    case OPSTATUS_RESTORESTATUS:
        CommandIr(p, 1) = SceneEventMonitor(p).RestoreLocalStatus() != 0 ? 1 : 0;
        p.TraceCommand(tag, u"Restore local status.");
        return true;
    case OPSTATUS_RESETSTATUS:
        // The register is reduced to a flag first, so 5 in ir8 is passed as 1. The call reserves
        // the reset, and ir1 tells whether the reservation was accepted.
        CommandIr(p, 1) = scene.ReserveResetStatus(CommandIr(p, 8) != 0 ? 1u : 0u) != 0 ? 1 : 0;
        p.TraceCommand(tag, u"Reserved reset system status.");
        return true;
    case OPSTATUS_CAPTURESCREEN:
        // The picture taken here is what the write-screen command later asks the same manager for.
        Polygons(p).CaptureScreen();
        p.TraceCommand(tag, u"Capture now screen.");
        return true;
    case OPSTATUS_CAPTURETEXTURE: {
        const auto number = static_cast<std::int32_t>(CommandIr(p, 8));
        ScriptRect rect{};
        p.PopRect(rect);
        const RECT area = ToRect(rect);
        // The target texture number is in ir8. An empty rectangle becomes null, as in WriteScreen,
        // but the trace still prints the popped one.
        const std::uint32_t copied =
            Polygons(p).CaptureTexture(static_cast<std::uint32_t>(number), IsEmptyRect(rect) ? nullptr : &area);
        CommandIr(p, 1) = copied != 0 ? 1 : 0;
        p.TraceCommand(tag, u"Capture texture no[%d]. rect(%s)", number,
                       p.FormatRect(rect.left, rect.top, rect.right, rect.bottom, 0));
        return true;
    }
    case OPSTATUS_WRITESCREEN:
        WriteScreen(p, tag);
        return true;
    default:
        return false;
    }
}

// Handles the commands on status and user files. The two names are read before the switch as
// copies, so they are fetched even for commands that need one or neither, and later writes to the
// registers cannot change them.
bool RunStatusFileCommand(CSceneScriptProcess& p, std::uint8_t sub, std::uint16_t tag) {
    const std::u16string s = CommandSr(p, 8);
    const std::u16string t = CommandSr(p, 7);
    // This is a reference to ir1 itself, so assigning to it is the answer to the script.
    // ReadStatus and WriteStatus set the same register on their own.
    std::int64_t& result = CommandIr(p, 1);
    switch (sub) {
    case OPSTATUS_ISEXISTSFILE: {
        // Here and in the validity query below a zero from the manager counts as yes, the reverse
        // of the other calls in this switch, where nonzero is success.
        const bool exists = Files().IsExistsFile(s) == 0;
        result = exists ? 1 : 0;
        p.TraceCommand(tag, u"Is exist data file %s ? %s", s, TruthText(exists));
        return true;
    }
    case OPSTATUS_ISVALIDFILE: {
        const bool valid = Files().IsValidFile(s) == 0;
        result = valid ? 1 : 0;
        p.TraceCommand(tag, u"Is valid data file %s ? %s", s, TruthText(valid));
        return true;
    }
    case OPSTATUS_LOADSTATUS:
        result = p.Scene().LoadStatusFile(s) != 0 ? 1 : 0;
        p.TraceCommand(tag, u"Load status from file. file[%s]", s);
        return true;
    case OPSTATUS_READSTATUS:
        ReadStatus(p, tag);
        return true;
    case OPSTATUS_SAVESTATUS:
        // The file name is in sr8 and the title in sr7.
        result = p.Scene().SaveStatusFile(s, t) != 0 ? 1 : 0;
        p.TraceCommand(tag, u"Save status to file. file[%s] title[%s]", s, t);
        return true;
    case OPSTATUS_WRITESTATUS:
        WriteStatus(p, tag);
        return true;
    case OPSTATUS_SETSTATUSNOTE: {
        CStatusInfo info;
        // Only the note bit is set, so the other fields of this fresh record are not marked for
        // writing.
        info.m_mask = StatusInfoMask::Note;
        info.m_note = t;
        result = Files().WriteStatusInfo(s, info) != 0 ? 1 : 0;
        p.TraceCommand(tag, u"Set note to status file. file[%s] note[%s]", s, t);
        return true;
    }
    case OPSTATUS_SETSTATUSATTR: {
        // The low 32 bits of ir8 are taken whole. Unlike in WriteStatus, the top byte is kept and
        // a negative value does not ask for the time: -1 is written as 0xFFFFFFFF.
        const auto attribute = static_cast<std::uint32_t>(static_cast<std::uint64_t>(CommandIr(p, 8)));
        CStatusInfo info;
        info.m_mask = StatusInfoMask::Attribute;
        info.m_attribute = attribute;
        result = Files().WriteStatusInfo(s, info) != 0 ? 1 : 0;
        p.TraceCommand(tag, u"Set attribute to status file. file[%s] attribute[0x%08x]", s, attribute);
        return true;
    }
    case OPSTATUS_MOVEFILE:
        // The destination comes first: sr8 is where the file goes and sr7 where it comes from.
        // Copying and the user-file forms keep the same order, and swapping them would act on the
        // wrong file.
        result = Files().MoveStatusFile(s, t) != 0 ? 1 : 0;
        p.TraceCommand(tag, u"Move status file. dest[%s] src[%s]", s, t);
        return true;
    case OPSTATUS_COPYFILE:
        result = Files().CopyStatusFile(s, t) != 0 ? 1 : 0;
        p.TraceCommand(tag, u"Copy status file. dest[%s] src[%s]", s, t);
        return true;
    case OPSTATUS_EXCHANGEFILE:
        result = Files().ExchangeStatusFiles(s, t) != 0 ? 1 : 0;
        p.TraceCommand(tag, u"Exchange status file. file[%s] and file[%s]", s, t);
        return true;
    case OPSTATUS_DELETEFILE:
        result = Files().DeleteStatusFile(s) != 0 ? 1 : 0;
        p.TraceCommand(tag, u"Delete status file. file[%s]", s);
        return true;
    case OPSTATUS_MOVEUSERFILE:
        result = Files().MoveUserFile(s, t) != 0 ? 1 : 0;
        p.TraceCommand(tag, u"Move user file. dest[%s] src[%s]", s, t);
        return true;
    case OPSTATUS_COPYUSERFILE:
        result = Files().CopyUserFile(s, t) != 0 ? 1 : 0;
        p.TraceCommand(tag, u"Copy user file. dest[%s] src[%s]", s, t);
        return true;
    case OPSTATUS_DELETEUSERFILE:
        result = Files().DeleteUserFile(s) != 0 ? 1 : 0;
        p.TraceCommand(tag, u"Delete user file. file[%s]", s);
        return true;
    case OPSTATUS_MAKEFILENAME: {
        std::u16string path;
        // On failure the path is emptied, so whatever the call may have left in it does not reach
        // the script. An empty sr1 is the only sign of failure, as ir1 is not written.
        if (Files().MakeUserFileName(path, s) == 0)
            path.clear();
        CommandSr(p, 1) = path;
        p.TraceCommand(tag, u"Make user file name. name[%s]", path);
        return true;
    }
    default:
        return false;
    }
}

} // namespace

// Turns calendar fields, read as local time, into a count of seconds, so the same fields can give
// another number under another time zone.
std::int64_t StatusTimeToSeconds(const platform::time::SystemTime& time) {
    // Fields the system cannot convert answer -1, as the C library does.
    std::int64_t seconds = -1;
    if (!platform::time::FromLocalCalendar(time.year, time.month, time.day, time.hour, time.minute, time.second,
                                           &seconds))
        return -1;
    return seconds;
}

// Entry point of the family. It returns 1 for a known code even when the operation failed, since
// that outcome is in ir1. The second parameter is unnamed because no status command ends the
// script's turn.
std::uint32_t ExecuteStatusCommand(CSceneScriptProcess& process, std::int32_t*) {
    const std::uint8_t sub = FetchSubOpcode(process);
    const std::uint16_t tag = CommandTag(kFamilyStatus, sub);
    // The or stops at the first group that knows the code, so one command runs at most once. The
    // file group comes last and reads its registers only when the other two have declined.
    if (RunMonitorCommand(process, sub, tag) || RunSnapshotCommand(process, sub, tag) ||
        RunStatusFileCommand(process, sub, tag))
        return 1;
    return TraceUnknownSubOpcode(process, u"OPSTATUS_UNKNOWN", u"0x%02x is not status operand code.", sub);
}
