// The text commands (family 0xA7) on the game scene's text window, its
// event monitor, its character table and the hub's message log. Style
// commands act on the prepared message, so they apply to the text that
// follows.

#include "commands/families/text_commands.h"

#include <string>

#include "app/hub/interface_hub.h"
#include "commands/events/event_monitor.h"
#include "commands/events/script_event_code.h"
#include "commands/families/text_window_helpers.h"
#include "commands/opcodes/family_a7_opcodes.h"
#include "commands/process/command_conventions.h"
#include "core/math/wrapping_math.h"
#include "gui/text/text_image.h"
#include "gui/textwindow/text_window.h"
#include "image/surface/image.h"
#include "script/vm/script_thread.h"
#include "script/vm/variable.h"
#include "sound/manager/sound_effect_manager.h"
#include "state/backlog/log_manager.h"
#include "state/character/character_table.h"
#include "state/scene/game_scene_interface.h"
#include "state/serializer/serializer.h"

namespace {

// Runs the script commands of one opcode family against the scene's current text window and the
// services around it. ExecuteTextCommand fetches the sub-opcode, builds a trace tag from it and
// picks ExecuteOptext or ExecuteOptextEx by the range the value falls in. Inputs come from the
// process's integer and string registers or are popped as arguments, and results go back into
// register 1. The two wait commands end through EndTurnForWait and return its result, while the
// other recognised commands return 1. The window is looked up again for each command, so nothing
// here holds on to it between commands.
CTextWindow& SceneTextWindow(CSceneScriptProcess& process) {
    return Required(process.Scene().GetTextWindow());
}

// Walks from the hub to its log manager on each call and passes both pointers through Required, so
// the log commands below can use the reference without null checks of their own.
CLogManager& TextLogManager() {
    return Required(Required(GetInterfaceHub()).GetLogManager());
}

// Returns 1 for a command that has run, 0 for a sub-opcode without a case, and the result of
// EndTurnForWait for the two waits. continueFlag is used for nothing but those waits.
std::uint32_t ExecuteOptext(CSceneScriptProcess& process, std::int32_t* continueFlag, std::uint8_t sub,
                            std::uint16_t tag) {
    // Integer register 8 is read once, before the switch, and kept in three views: all 64 bits for
    // the wait time, unsigned for colours and modes, signed for sizes and offsets. A register
    // holding -1 is therefore 0xffffffff as ir8u and -1 as ir8i. Commands that take a string
    // simply ignore these values.
    const std::int64_t ir8 = CommandIr(process, 8);
    const auto ir8u = static_cast<std::uint32_t>(ir8);
    const auto ir8i = static_cast<std::int32_t>(ir8);
    switch (sub) {
    case OPTEXT_BEGIN: {
        // The save mode is a set of bits, so TextStart is tested with a mask and other bits may be
        // set beside it. The serializer is fetched only when the bit is set; a null one then
        // throws before the event below is posted. The local store is written first, so it is
        // already stored when TextBegin goes out.
        if ((SceneEventMonitor(process).m_autoSaveMode & AutoSaveMode::TextStart) != 0) {
            CSerializer* serializer = Required(GetInterfaceHub()).m_serializer.GetPointer();
            if (serializer == nullptr)
                throw smart_ptr_exception(1);
            serializer->GetLocalStore().Store();
        }
        process.PostEventCode(static_cast<std::uint64_t>(ScriptEventCode::TextBegin), nullptr,
                              CurrentThreadNumber(process));
        process.TraceCommand(tag, u"Begin output text.");
        break;
    }
    case OPTEXT_UPDATE:
        SceneTextWindow(process).UpdateText();
        process.TraceCommand(tag, u"Update text.");
        break;
    case OPTEXT_CLEAR:
        // The window is cleared before TextCleared is posted, so the event describes something
        // already done. The argument 1 is the ordinary clear; the numbered window commands pass 0
        // for a clear without log text.
        SceneTextWindow(process).ClearText(1);
        process.PostEventCode(static_cast<std::uint64_t>(ScriptEventCode::TextCleared), nullptr,
                              CurrentThreadNumber(process));
        process.TraceCommand(tag, u"Clear text window.");
        break;
    case OPTEXT_WAITTEXT: {
        // The wait is registered with the event monitor under this thread's number before the turn
        // ends. The result of EndTurnForWait has to be returned as it is, because the shared
        // return of 1 at the end of the function would lose it.
        SceneEventMonitor(process).AddWaitText(CurrentThreadNumber(process), &SceneTextWindow(process), ir8u);
        const std::uint32_t result = EndTurnForWait(process, continueFlag, kFamilyText, sub);
        process.TraceCommand(tag, u"Wait text. wait mode[0x%04x].", ir8u);
        return result;
    }
    case OPTEXT_WAITTIME: {
        // Follows the same order as the text wait, but hands over the full 64-bit time. Only the
        // trace narrows it to 32 bits, so a very long wait can be traced with a different number
        // than the one in use.
        SceneEventMonitor(process).AddWaitTime(CurrentThreadNumber(process), &SceneTextWindow(process), ir8);
        const std::uint32_t result = EndTurnForWait(process, continueFlag, kFamilyText, sub);
        process.TraceCommand(tag, u"Wait time. time is %dms.", ir8i);
        return result;
    }
    case OPTEXT_SETTEXT: {
        const std::u16string text = CommandSr(process, 8);
        SceneTextWindow(process).SetText(text.c_str());
        process.TraceCommand(tag, u"Set text.");
        break;
    }
    case OPTEXT_SETCOLOR:
        PreparedImage(SceneTextWindow(process)).SetTextColor(ir8u);
        process.TraceCommand(tag, u"Set text color. color[0x%08x]", ir8u);
        break;
    case OPTEXT_SETSIZE:
        // A negative size leaves the image's size alone, though the command is still traced and
        // returns 1. The -1 fills the place of the kana size, which this command does not set.
        if (ir8i >= 0)
            PreparedImage(SceneTextWindow(process)).SetTextSize(ir8i, -1);
        process.TraceCommand(tag, u"Set text size. size[%d]", ir8i);
        break;
    case OPTEXT_SETCHARTIME:
        PreparedText(SceneTextWindow(process)).charTime = ir8u;
        process.TraceCommand(tag, u"Set text speed. chartime[%d]", ir8i);
        break;
    // Despite its name, this moves the caret vertically relative to where it stands, and no size
    // changes. With caretY at 40 and a register value of -6, the caret ends up at 34. WrappingSum
    // keeps extreme script values from becoming signed overflow, which C++ leaves undefined.
    case OPTEXT_SETSIZEALIGN: {
        CTextWindowText& text = PreparedText(SceneTextWindow(process));
        text.caretY = WrappingSum(text.caretY, ir8i);
    }
        process.TraceCommand(tag, u"Set text alignment. align[%d]", ir8i);
        break;
    case OPTEXT_SETSHADOWCOLOR:
        PreparedImage(SceneTextWindow(process)).SetShadowColor(ir8u);
        process.TraceCommand(tag, u"Set text shadow color. color[0x%08x]", ir8u);
        break;
    case OPTEXT_SETFONTNAME: {
        const std::u16string face = CommandSr(process, 8);
        PreparedImage(SceneTextWindow(process)).SetFaceName(face.c_str());
        process.TraceCommand(tag, u"Set text font. font[%s]", face.c_str());
        break;
    }
    case OPTEXT_PLAYSOUND: {
        const std::u16string file = CommandSr(process, 8);
        // The manager is checked by hand and a null one throws. Playback starts only if LoadSound
        // returns non-zero; the trace is written and 1 is returned in both cases, so the script
        // gets no sign of a failed load here.
        CSoundEffectManager* sounds = Required(GetInterfaceHub()).GetSoundEffectManager();
        if (sounds == nullptr)
            throw smart_ptr_exception(1);
        // A file that does not load is the manager's to report.
        if (sounds->LoadSound(1, file, 1) != 0)
            sounds->PlaySound(1, 1000, 0, smart_ptr<IEffectCallback>());
        process.TraceCommand(tag, u"Set and play sound. file[%s]", file.c_str());
        break;
    }
    case OPTEXT_PLAYVOICE: {
        const std::u16string file = CommandSr(process, 8);
        CCharacterTable& table = Required(process.Scene().GetCharacterTable());
        // PlayVoice takes no file name, so SetVoice has to come first to tell the table which
        // voice to play.
        table.SetVoice(file.c_str());
        table.PlayVoice();
        process.TraceCommand(tag, u"Set and play voice. file[%s]", file.c_str());
        break;
    }
    case OPTEXT_SETCHARANAME: {
        const std::u16string name = CommandSr(process, 8);
        SceneTextWindow(process).SetName(name.c_str());
        process.TraceCommand(tag, u"Set character name. name[%s]", name.c_str());
        break;
    }
    case OPTEXT_SETCHARANAMEEX: {
        const std::u16string name = CommandSr(process, 8);
        CCharacterTable& table = Required(process.Scene().GetCharacterTable());
        // The starting value of -1 is not a "not found" marker. The return value of FindByName
        // picks the branch, and number is read only after a match. Without a match the name goes
        // straight to the window and no character is selected.
        std::int32_t number = -1;
        // The table's answer alone: -1 is a character number like any other.
        if (table.FindByName(number, name) != 0)
            table.SelectByNumber(number);
        else
            SceneTextWindow(process).SetName(name.c_str());
        process.TraceCommand(tag, u"Set character name and status. name[%s]", name.c_str());
        break;
    }
    case OPTEXT_SETCHARAPLATE: {
        const std::u16string file = CommandSr(process, 8);
        // The image is loaded under this command's tag, and the window receives whatever
        // interface_ptr the helper returns.
        const interface_ptr<CImage> image = LoadTextCommandImage(process, tag, file);
        SceneTextWindow(process).SetNamePlate(image);
        process.TraceCommand(tag, u"Set character name plate. file[%s]", file.c_str());
        break;
    }
    case OPTEXT_SETCHARACTER:
        Required(process.Scene().GetCharacterTable()).SelectByNumber(ir8i);
        process.TraceCommand(tag, u"Set character status. no[%d]", ir8i);
        break;
    default:
        return 0;
    }
    return 1;
}

// Shared by the text frame and name frame commands, which differ only in nameArea. The colour is
// in integer register 8, the window file in string register 8 and the mask file in string register
// 7; the integer and string registers are separate, so the two uses of 8 do not clash.
std::uint32_t SetFrameCommand(CSceneScriptProcess& process, std::uint16_t tag, bool nameArea) {
    const auto color = static_cast<std::uint32_t>(CommandIr(process, 8));
    const std::u16string windowName = CommandSr(process, 8);
    const std::u16string maskName = CommandSr(process, 7);
    interface_ptr<CImage> window;
    interface_ptr<CImage> mask;
    // Fills both image pointers through its last two parameters. It runs before the target window
    // is looked up, so the images are loaded even if that lookup then fails.
    LoadTextFrameImages(process, tag, windowName, maskName, window, mask);
    CTextWindow& target = SceneTextWindow(process);
    if (nameArea)
        target.SetNameWindowImage(window, mask, color);
    else
        target.SetWindowImage(window, mask, color);
    process.TraceCommand(tag, u"Set %s window. window[%s] mask[%s] color[0x%08x]", nameArea ? u"name" : u"text",
                         windowName.c_str(), maskName.c_str(), color);
    return 1;
}

// Returns 1 for a command that has run and 0 for a sub-opcode without a case. It has no
// continueFlag because none of these commands waits.
std::uint32_t ExecuteOptextEx(CSceneScriptProcess& process, std::uint8_t sub, std::uint16_t tag) {
    // Both registers are copied before the switch, so writing a result to register 1 later cannot
    // disturb them. Commands that pop their arguments or read strings leave one or both unused.
    const std::int64_t ir8 = CommandIr(process, 8);
    const std::int64_t ir7 = CommandIr(process, 7);
    switch (sub) {
    case OPTEXTEX_UPDATESTATUS:
        CopyDefaultFontToWindow(process, SceneTextWindow(process));
        process.TraceCommand(tag, u"Update text window status.");
        break;
    case OPTEXTEX_SETSTATUS: {
        // The times are written to the text record returned by MessageAreaText, not to the one
        // from PreparedText that the style commands change.
        CTextWindowText& text = MessageAreaText(SceneTextWindow(process));
        text.fadeTime = static_cast<std::uint32_t>(ir8);
        text.charTime = static_cast<std::uint32_t>(ir7);
        process.TraceCommand(tag, u"Set text window status. fadetime[%d] chartime[%d]", static_cast<std::int32_t>(ir8),
                             static_cast<std::int32_t>(ir7));
        break;
    }
    case OPTEXTEX_SETTEXTCOLOREX: {
        const auto top = static_cast<std::uint32_t>(ir8);
        const auto bottom = static_cast<std::uint32_t>(ir7);
        PreparedImage(SceneTextWindow(process)).SetTextGradient(top, bottom);
        process.TraceCommand(tag, u"Set text color on window. color[0x%08x->0x%08x]", top, bottom);
        break;
    }
    case OPTEXTEX_SETTEXTWINDOW:
        return SetFrameCommand(process, tag, false);
    case OPTEXTEX_SETNAMEWINDOW:
        return SetFrameCommand(process, tag, true);
    case OPTEXTEX_RESETWINDOW: {
        // Register 8 is a set of bits: bit 0 selects the text frame and bit 1 the name frame. A
        // value of 2 resets only the name frame, 3 resets both and 0 resets neither.
        const bool text = (ir8 & 1) != 0;
        const bool name = (ir8 & 2) != 0;
        SceneTextWindow(process).ResetWindowImages(text ? 1 : 0, name ? 1 : 0);
        process.TraceCommand(tag, u"Reset text window. text[%s] name[%s]", TruthText(text), TruthText(name));
        break;
    }
    case OPTEXTEX_SETTEXTRECT: {
        ScriptRect rect;
        process.PopRect(rect);
        SceneTextWindow(process).SetTextRect(RECT{rect.left, rect.top, rect.right, rect.bottom});
        process.TraceCommand(tag, u"Set text rectangle. rect[%s]",
                             process.FormatRect(rect.left, rect.top, rect.right, rect.bottom, 0));
        break;
    }
    case OPTEXTEX_SETNAMERECT: {
        ScriptRect rect;
        ScriptPoint position;
        std::int32_t textPosition = 0;
        // The pops must stay in this order, rectangle, then position, then text position, because
        // each one takes the next argument the script left. Swapping two of them would read one
        // value as part of another.
        process.PopRect(rect);
        process.PopPointRecord(position);
        process.PopInteger(textPosition);
        SceneTextWindow(process).SetNameRect(RECT{rect.left, rect.top, rect.right, rect.bottom}, position.x, position.y,
                                             static_cast<std::uint32_t>(textPosition));
        process.TraceCommand(tag, u"Set name rectangle. rect[%s] pos(%d,%d) textpos[%d]",
                             process.FormatRect(rect.left, rect.top, rect.right, rect.bottom, 0), position.x,
                             position.y, textPosition);
        break;
    }
    case OPTEXTEX_SETWAITOBJECT: {
        ScriptPoint position;
        ScriptPoint size;
        std::int64_t time = 0;
        // Position, size and time are popped in that order, while the file name comes from string
        // register 8. The sizes are cast to unsigned and the time is cut to its low 32 bits, so a
        // size of -1 would reach the window as 4294967295.
        process.PopPointRecord(position);
        process.PopPointRecord(size);
        process.PopInteger64(time);
        const std::u16string file = CommandSr(process, 8);
        const interface_ptr<CImage> image = LoadTextCommandImage(process, tag, file);
        SceneTextWindow(process).SetWaitItem(image, position.x, position.y, static_cast<std::uint32_t>(size.x),
                                             static_cast<std::uint32_t>(size.y), static_cast<std::uint32_t>(time));
        process.TraceCommand(tag, u"Set wait item. item[%s] pos(%d,%d) size(%d,%d) time[%d]", file.c_str(), position.x,
                             position.y, size.x, size.y, static_cast<std::int32_t>(time));
        break;
    }
    case OPTEXTEX_RESETWAITOBJECT:
        // An empty image with zero position, size and time takes the place of the wait item; there
        // is no separate removal call.
        SceneTextWindow(process).SetWaitItem(interface_ptr<CImage>(), 0, 0, 0, 0, 0);
        process.TraceCommand(tag, u"Reset wait item.");
        break;
    case OPTEXTEX_SETVISIBLE: {
        const bool visible = ir8 != 0;
        SceneTextWindow(process).SetVisible(visible ? 1 : 0);
        process.TraceCommand(tag, u"Set text window visible. visible[%s]", TruthText(visible));
        break;
    }
    case OPTEXTEX_SETTEXTCURSOR: {
        ScriptPoint caret;
        process.PopPointRecord(caret);
        CTextWindowText& text = PreparedText(SceneTextWindow(process));
        // Sets the caret outright, unlike OPTEXT_SETSIZEALIGN, which adds to the current caretY.
        text.caretX = caret.x;
        text.caretY = caret.y;
        process.TraceCommand(tag, u"Set text caret. pos(%d,%d)", caret.x, caret.y);
        break;
    }
    case OPTEXTEX_GETTEXTCURSOR: {
        const CTextWindowText& text = PreparedText(SceneTextWindow(process));
        // Both coordinates are packed into a single integer, so the script receives the whole
        // point in register 1.
        CommandIr(process, 1) = CScriptProcess::PackPoint(ScriptPoint{text.caretX, text.caretY});
        process.TraceCommand(tag, u"Get text caret. pos(%d,%d)", text.caretX, text.caretY);
        break;
    }
    case OPTEXTEX_GETNOWTEXT:
    case OPTEXTEX_GETNOWNAME: {
        std::u16string text;
        std::u16string name;
        // One call fetches both strings, which is why the two commands share this case. Only the
        // one asked for is copied to string register 1.
        SceneTextWindow(process).GetDrawingText(text, name);
        if (sub == OPTEXTEX_GETNOWTEXT) {
            CommandSr(process, 1) = text;
            process.TraceCommand(tag, u"Get text on drawing text window. text[%s]", text.c_str());
        } else {
            CommandSr(process, 1) = name;
            process.TraceCommand(tag, u"Get name on drawing text window. name[%s]", name.c_str());
        }
        break;
    }
    case OPTEXTEX_ADDLOG: {
        smart_ptr<variable> nameValue;
        smart_ptr<variable> voiceValue;
        smart_ptr<variable> textValue;
        // The arguments are popped as name, voice, text, but CLogItem takes name, text, voice.
        // Keep the two orders apart when editing, since all three are strings and the compiler
        // would accept a swap.
        process.PopArguments(3, &nameValue, &voiceValue, &textValue);
        const std::u16string name = nameValue.Deref()->GetStringData();
        const std::u16string voice = voiceValue.Deref()->GetStringData();
        const std::u16string text = textValue.Deref()->GetStringData();
        const bool added = TextLogManager().Add(CLogItem(name, text, voice)) != 0;
        CommandIr(process, 1) = added ? 1 : 0;
        process.TraceCommand(tag, u"Add log item. name[%s] voice[%s] text[%s]", name.c_str(), voice.c_str(),
                             text.c_str());
        break;
    }
    case OPTEXTEX_DELLOG: {
        // A negative number names no entry.
        const bool deleted = ir8 >= 0 && TextLogManager().Delete(static_cast<std::uint64_t>(ir8)) != 0;
        // The sign test comes first and short-circuits, so a negative number never reaches the
        // cast, where -1 would become 18446744073709551615. The script reads 0 in register 1 both
        // for a negative number and for a delete that the manager refuses.
        CommandIr(process, 1) = deleted ? 1 : 0;
        process.TraceCommand(tag, u"Delete log item no[%d].", static_cast<std::int32_t>(ir8));
        break;
    }
    case OPTEXTEX_SETNOTE: {
        const std::u16string note = CommandSr(process, 8);
        // The note goes to the newest entry, so there is no entry number to pass. Register 1 tells
        // the script whether the manager accepted it.
        const bool set = TextLogManager().SetNewestNote(note) != 0;
        CommandIr(process, 1) = set ? 1 : 0;
        process.TraceCommand(tag, u"Set note to log. note[%s]", note.c_str());
        break;
    }
    case OPTEXTEX_CLEARLOG:
        TextLogManager().Clear();
        process.TraceCommand(tag, u"Clear text log.");
        break;
    case OPTEXTEX_GETLOGCOUNT: {
        const std::uint64_t count = TextLogManager().GetCount();
        // The count is cut to 32 unsigned bits before it is widened again, so the register never
        // receives a negative number.
        CommandIr(process, 1) = static_cast<std::int64_t>(static_cast<std::uint32_t>(count));
        process.TraceCommand(tag, u"Get log count. cnt[%d]", static_cast<std::int32_t>(count));
        break;
    }
    case OPTEXTEX_GETLOGITEM: {
        smart_ptr<variable> index;
        smart_ptr<variable> name;
        smart_ptr<variable> voice;
        smart_ptr<variable> text;
        smart_ptr<variable> note;
        // All five variables are popped before the lookup, so the same number of arguments is
        // consumed whether or not an entry is found. The entry wanted is given by register 8; the
        // index variable is purely an output.
        process.PopArguments(5, &index, &name, &voice, &text, &note);
        CLogItem item;
        const bool found = ir8 >= 0 && TextLogManager().GetItem(static_cast<std::uint64_t>(ir8), item) != 0;
        // On failure the script's variables keep their old contents, so the script must check
        // register 1 before using them.
        if (found) {
            index.Deref()->SetInteger(item.GetIndex());
            name.Deref()->SetString(item.GetName());
            voice.Deref()->SetString(item.GetVoice());
            text.Deref()->SetString(item.GetText());
            note.Deref()->SetString(item.GetNote());
        }
        CommandIr(process, 1) = found ? 1 : 0;
        process.TraceCommand(tag, u"Get log item no[%d].", static_cast<std::int32_t>(ir8));
        break;
    }
    default:
        return 0;
    }
    return 1;
}

} // namespace

// The sub-opcode is fetched first because both the tag and the choice of handler depend on it.
// Each range test relies on its first and last constants enclosing the whole group, so a command
// added beyond either end needs the bound moved as well. A value inside a range but without a case
// returns 0 from the handler and skips the unknown-code trace.
std::uint32_t ExecuteTextCommand(CSceneScriptProcess& process, std::int32_t* continueFlag) {
    const std::uint8_t sub = FetchSubOpcode(process);
    const std::uint16_t tag = CommandTag(kFamilyText, sub);
    if (sub >= OPTEXT_BEGIN && sub <= OPTEXT_SETCHARACTER)
        return ExecuteOptext(process, continueFlag, sub, tag);
    if (sub >= OPTEXTEX_UPDATESTATUS && sub <= OPTEXTEX_GETLOGITEM)
        return ExecuteOptextEx(process, sub, tag);
    return TraceUnknownSubOpcode(process, u"OPTEXT_UNKNOWN", u"0x%02x is not text operand code.", sub);
}
