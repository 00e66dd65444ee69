// The numbered text window commands (family 0xC4). The window is found by
// its GUI object number before the sub-opcode is looked at, so an unknown
// sub-opcode on a missing window still raises the missing object.

#include "commands/families/text_window_commands.h"

#include <string>

#include "commands/families/gui_commands.h"
#include "commands/families/text_window_helpers.h"
#include "commands/opcodes/family_c4_opcodes.h"
#include "commands/process/command_conventions.h"
#include "core/math/wrapping_math.h"
#include "gui/text/text_image.h"
#include "gui/textwindow/text_window.h"
#include "image/surface/image.h"
#include "scene/drawables/gui_object.h"
#include "scene/drawables/interface_id.h"
#include "state/scene/game_scene_interface.h"

namespace {} // namespace

// Applies one text command to a window that the script picks by number, rather than to the scene's
// own. The sub-opcode is fetched, the registers are read and the window is looked up, and only
// then does the switch act on it. Since integer register 8 holds the window number, single values
// come from register 7 and commands needing more pop them. Text and file names come from string
// registers, and the caret query answers in integer register 1. Recognised commands finish at once
// and return 1.
std::uint32_t ExecuteTextWindowCommand(CSceneScriptProcess& process, std::int32_t* continueFlag) {
    // No command in this family waits, so the flag stays untouched; the cast only marks the
    // parameter as deliberately unused.
    static_cast<void>(continueFlag);
    const std::uint8_t sub = FetchSubOpcode(process);
    const auto no = static_cast<std::int32_t>(CommandIr(process, 8));
    const std::int64_t ir7 = CommandIr(process, 7);
    // Two views of the low 32 bits of register 7: signed for sizes and offsets, unsigned for
    // colours and times. A register value of -1 is -1 in value and 0xffffffff in colour.
    const auto value = static_cast<std::int32_t>(ir7);
    const auto colour = static_cast<std::uint32_t>(ir7);
    const std::uint16_t tag = CommandTag(kFamilyTextWindow, sub);

    // A null result ends the command with 1 before the switch, so nothing below needs to test the
    // window again. It also means an unknown sub-opcode is traced as such only when the window
    // exists.
    CTextWindow* found = FindGuiObjectAs<CTextWindow>(process, tag, no, InterfaceId::TextWindow);
    if (found == nullptr)
        return 1;
    CTextWindow& window = *found;

    switch (sub) {
    case OPTEXTWINDOW_UPDATE:
        window.UpdateText();
        process.TraceCommand(tag, u"Update text. no[%d]", no);
        break;
    case OPTEXTWINDOW_CLEAR:
        // Clears the window without posting an event, unlike the scene window's clear command,
        // which also posts TextCleared.
        window.ClearText(1);
        process.TraceCommand(tag, u"Clear text window. no[%d]", no);
        break;
    case OPTEXTWINDOW_CLEARNOLOG:
        window.ClearText(0);
        process.TraceCommand(tag, u"Clear text window without log text. no[%d]", no);
        break;
    case OPTEXTWINDOW_SETTEXT: {
        const std::u16string text = CommandSr(process, 8);
        window.SetText(text.c_str());
        process.TraceCommand(tag, u"Set text. no[%d]", no);
        break;
    }
    case OPTEXTWINDOW_SETCOLOR:
        PreparedImage(window).SetTextColor(colour);
        process.TraceCommand(tag, u"Set text color. no[%d] color[0x%08x]", no, colour);
        break;
    case OPTEXTWINDOW_SETCOLOREX: {
        std::int32_t top = 0;
        std::int32_t bottom = 0;
        // Two colours do not fit in the one free register, so they are popped as signed integers,
        // top first, and then cast to unsigned with their bits unchanged.
        process.PopIntegerList(2, &top, &bottom);
        const auto topColour = static_cast<std::uint32_t>(top);
        const auto bottomColour = static_cast<std::uint32_t>(bottom);
        PreparedImage(window).SetTextGradient(topColour, bottomColour);
        process.TraceCommand(tag, u"Set text color. no[%d] begin[0x%08x] end[0x%08x]", no, topColour, bottomColour);
        break;
    }
    case OPTEXTWINDOW_SETSIZE:
        // The text size is the first argument and the kana size the second; -1 stands in for the
        // one not being set. There is no sign test here, so negative values are passed on, whereas
        // the scene window's size command skips them.
        PreparedImage(window).SetTextSize(value, -1);
        process.TraceCommand(tag, u"Set text size. no[%d] size[%d]", no, value);
        break;
    case OPTEXTWINDOW_SETKANASIZE:
        PreparedImage(window).SetTextSize(-1, value);
        process.TraceCommand(tag, u"Set kana size. no[%d] size[%d]", no, value);
        break;
    case OPTEXTWINDOW_SETHEIGHT:
        // The sign chooses the meaning: 24 calls SetLinePitch(24), while -24 calls
        // SetCellSize(-24, -1) with the sign kept. Zero counts as a line pitch.
        if (value >= 0)
            PreparedImage(window).SetLinePitch(value);
        else
            PreparedImage(window).SetCellSize(value, -1);
        process.TraceCommand(tag, u"Set text height, no[%d] height[%d]", no, value);
        break;
    case OPTEXTWINDOW_SETWEIGHT:
        // A negative weight changes nothing, but the command is still traced and returns 1.
        if (value >= 0)
            PreparedImage(window).SetWeight(value);
        process.TraceCommand(tag, u"Set text weight. no[%d] weight[%d]", no, value);
        break;
    case OPTEXTWINDOW_SETCHARTIME:
        // Takes the unsigned view of register 7, which has nothing to do with colour here; the
        // trace prints the signed view of the same bits.
        PreparedText(window).charTime = colour;
        process.TraceCommand(tag, u"Set text speed. no[%d] chartime[%d]", no, value);
        break;
    case OPTEXTWINDOW_SETXOFFSET:
        // The offset is added to the current caret, so repeated commands accumulate: from 100, two
        // offsets of -20 lead to 60. The sum wraps instead of overflowing.
        PreparedText(window).caretX = WrappingSum(PreparedText(window).caretX, value);
        process.TraceCommand(tag, u"Set x offset. no[%d] offset[%d]", no, value);
        break;
    case OPTEXTWINDOW_SETYOFFSET:
        PreparedText(window).caretY = WrappingSum(PreparedText(window).caretY, value);
        process.TraceCommand(tag, u"Set y offset. no[%d] offset[%d]", no, value);
        break;
    case OPTEXTWINDOW_SETSHADOWCOLOR:
        PreparedImage(window).SetShadowColor(colour);
        process.TraceCommand(tag, u"Set text shadow color. no[%d] color[0x%08x]", no, colour);
        break;
    case OPTEXTWINDOW_SETFONTNAME: {
        const std::u16string face = CommandSr(process, 8);
        PreparedImage(window).SetFaceName(face.c_str());
        process.TraceCommand(tag, u"Set text font. no[%d] font[%s]", no, face.c_str());
        break;
    }
    case OPTEXTWINDOW_UPDATESTATUS:
        CopyDefaultFontToWindow(process, window);
        process.TraceCommand(tag, u"Update text window status. no[%d]", no);
        break;
    case OPTEXTWINDOW_SETSTATUS: {
        std::int32_t fadeTime = 0;
        std::int32_t charTime = 0;
        // Fade time is popped first and character time second, and both go to the message area's
        // record, not to the prepared text.
        process.PopIntegerList(2, &fadeTime, &charTime);
        CTextWindowText& text = MessageAreaText(window);
        text.fadeTime = static_cast<std::uint32_t>(fadeTime);
        text.charTime = static_cast<std::uint32_t>(charTime);
        process.TraceCommand(tag, u"Set text window status. no[%d] fadetime[%d] chartime[%d]", no, fadeTime, charTime);
        break;
    }
    case OPTEXTWINDOW_SETTEXTWINDOW: {
        const std::u16string windowName = CommandSr(process, 8);
        const std::u16string maskName = CommandSr(process, 7);
        interface_ptr<CImage> image;
        interface_ptr<CImage> mask;
        LoadTextFrameImages(process, tag, windowName, maskName, image, mask);
        // The frame colour comes from integer register 7, because register 8 already holds the
        // window number. The scene window's version of this command reads it from register 8.
        window.SetWindowImage(image, mask, colour);
        process.TraceCommand(tag, u"Set text window. no[%d] window[%s] mask[%s] color[0x%08x]", no, windowName.c_str(),
                             maskName.c_str(), colour);
        break;
    }
    case OPTEXTWINDOW_RESETWINDOW:
        // Resets the text frame only; the 0 leaves the name frame as it is.
        window.ResetWindowImages(1, 0);
        process.TraceCommand(tag, u"Reset text window. no[%d]", no);
        break;
    case OPTEXTWINDOW_RESETLOGMANAGER:
        // The scene's own window keeps feeding the message log.
        if (&window != process.Scene().GetTextWindow())
            window.ResetLogManager();
        // Traced even when the window is the scene's own and its log manager was left in place, so
        // this trace alone does not prove a reset.
        process.TraceCommand(tag, u"Reset text window log manager. no[%d]", no);
        break;
    case OPTEXTWINDOW_SETTEXTRECT: {
        ScriptRect rect;
        process.PopRect(rect);
        window.SetTextRect(RECT{rect.left, rect.top, rect.right, rect.bottom});
        process.TraceCommand(tag, u"Set text rectangle. no[%d] rect[%s]", no,
                             process.FormatRect(rect.left, rect.top, rect.right, rect.bottom, 0));
        break;
    }
    case OPTEXTWINDOW_SETTEXTCURSOR: {
        ScriptPoint caret;
        process.PopPointRecord(caret);
        CTextWindowText& text = PreparedText(window);
        // Replaces both coordinates, where the two offset commands add to one of them.
        text.caretX = caret.x;
        text.caretY = caret.y;
        process.TraceCommand(tag, u"Set text caret. no[%d] pos(%d,%d)", no, caret.x, caret.y);
        break;
    }
    case OPTEXTWINDOW_GETTEXTCURSOR: {
        const CTextWindowText& text = PreparedText(window);
        // Packs x and y into one integer in register 1, the same form the scene window's caret
        // query returns.
        CommandIr(process, 1) = CScriptProcess::PackPoint(ScriptPoint{text.caretX, text.caretY});
        process.TraceCommand(tag, u"Get text caret. no[%d] pos(%d,%d)", no, text.caretX, text.caretY);
        break;
    }
    default:
        return TraceUnknownSubOpcode(process, u"OPTEXTWINDOW_UNKNOWN", u"0x%02x is not text window operand code.", sub);
    }
    return 1;
}
