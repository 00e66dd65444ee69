// The line editor family (0xC6): text, caret, edit area, font and the event
// mask of the script's line editors.

#include <cstdint>
#include <string>

#include "commands/families/gui_commands.h"
#include "commands/families/layer_lookup.h"
#include "commands/opcodes/gui_family_opcodes.h"
#include "commands/process/command_conventions.h"
#include "gui/editor/line_editor.h"
#include "gui/text/text_image.h"
#include "scene/drawables/interface_id.h"
#include "state/scene/game_scene_interface.h"
#include "state/scene/line_edit_forwarder.h"

namespace {

// The editor's script listener, when it is the one the editor was made with.
CLineEditEventForwarder* Forwarder(CLineEditor& editor) {
    // The cast gives null for a missing listener as well as for one of another class, so both
    // event mask cases test the result before they use it.
    return dynamic_cast<CLineEditEventForwarder*>(editor.GetListener());
}

} // namespace

// Runs one line editor command. Integer register 8 picks the editor, register 7 carries the
// integer argument and string register 8 the text; results go to integer or string register 1.
// Returns 0 when no editor is found and 1 after a handled command, even if a case had nothing to
// change.
std::uint32_t ExecuteLineEditCommand(CSceneScriptProcess& process, std::int32_t* continueFlag) {
    static_cast<void>(continueFlag);
    const std::uint8_t sub = FetchSubOpcode(process);
    const std::uint16_t tag = CommandTag(kFamilyLineEdit, sub);
    // Both registers are read for every sub-opcode, before it is known whether v is needed. The
    // casts keep the low 32 bits, so 0x100000005 becomes 5.
    const auto n = static_cast<std::int32_t>(CommandIr(process, 8));
    const auto v = static_cast<std::int32_t>(CommandIr(process, 7));
    // The lookup comes before the switch, so an unknown sub-opcode aimed at a missing editor
    // returns 0 without reaching the default case.
    auto* editor = FindGuiObjectAs<CLineEditor>(process, tag, n, InterfaceId::LineEditor);
    if (editor == nullptr)
        return 0;
    // This is a reference, so assigning it in a case writes the script's register directly; cases
    // that do not assign it leave the old value there.
    std::int64_t& ir1 = CommandIr(process, 1);
    switch (sub) {
    case OPLINEEDIT_GETTEXT: {
        const char16_t* text = editor->GetText();
        // A null text becomes an empty string, because a u16string must not be built from a null
        // pointer.
        const std::u16string value = text != nullptr ? text : u"";
        CommandSr(process, 1) = value;
        process.TraceCommand(tag, u"Get text. no[%d] text[%s]", n, value);
        break;
    }
    case OPLINEEDIT_SETTEXT: {
        const std::u16string text = CommandSr(process, 8);
        editor->SetText(text.c_str());
        process.TraceCommand(tag, u"Set text. no[%d] text[%s]", n, text);
        break;
    }
    case OPLINEEDIT_GETCARETPOS: {
        const auto caret = static_cast<std::int32_t>(editor->GetCaret());
        ir1 = caret;
        process.TraceCommand(tag, u"Get caret position. no[%d] caret[%d]", n, caret);
        break;
    }
    case OPLINEEDIT_SETCARETPOS:
        // Negative positions are raised to 0, since the cast alone would turn -1 into 4294967295.
        // The trace prints v as the script gave it.
        editor->SetCaret(static_cast<std::uint32_t>(v > 0 ? v : 0));
        process.TraceCommand(tag, u"Set caret position. no[%d] caret[%d]", n, v);
        break;
    case OPLINEEDIT_MOVECARET:
        // The value keeps its sign here, unlike in the set caret case, so -2 reaches the editor as
        // -2.
        editor->MoveCaret(v);
        process.TraceCommand(tag, u"Move caret position. no[%d] caret[%d]", n, v);
        break;
    case OPLINEEDIT_JUMPCARET:
        editor->JumpCaret(v != 0 ? 1 : 0);
        process.TraceCommand(tag, u"Jump caret position. no[%d] istop[%s]", n, TruthText(v != 0));
        break;
    case OPLINEEDIT_INSERTTEXT: {
        const std::u16string text = CommandSr(process, 8);
        editor->InsertText(text.c_str());
        process.TraceCommand(tag, u"Insert text to caret position. no[%d] text[%s]", n, text);
        break;
    }
    case OPLINEEDIT_ERASETEXT:
        editor->EraseText(v);
        process.TraceCommand(tag, u"Erase text from caret position. no[%d] count[%d]", n, v);
        break;
    case OPLINEEDIT_CLEARTEXT:
        editor->ClearText();
        process.TraceCommand(tag, u"Clear text. no[%d]", n);
        break;
    case OPLINEEDIT_ISEMPTYTEXT: {
        const bool empty = editor->IsEmpty();
        ir1 = empty ? 1 : 0;
        process.TraceCommand(tag, u"Is empty text [%d] ? [%s]", n, TruthText(empty));
        break;
    }
    case OPLINEEDIT_SETEDITPOS: {
        // The point is popped from the process and v is not used. The pop happens after the editor
        // was found, so a failed lookup returns before it.
        ScriptPoint point;
        process.PopPointRecord(point);
        const POINT at{point.x, point.y};
        editor->SetEditPosition(&at);
        process.TraceCommand(tag, u"Set edit position. no[%d] pos(%d,%d)", n, point.x, point.y);
        break;
    }
    case OPLINEEDIT_SETEDITRECT: {
        ScriptRect rect;
        process.PopRect(rect);
        // The four values are edges, not a corner with a width and height.
        const RECT r{rect.left, rect.top, rect.right, rect.bottom};
        editor->SetEditRect(&r);
        process.TraceCommand(tag, u"Set edit rectangle. no[%d] rect[%s]", n,
                             process.FormatRect(rect.left, rect.top, rect.right, rect.bottom, 0));
        break;
    }
    case OPLINEEDIT_SETEDITLENGTH:
        // Same lower limit as for the caret: a length of -5 is passed as 0.
        editor->SetMaxLength(static_cast<std::uint32_t>(v > 0 ? v : 0));
        process.TraceCommand(tag, u"Set edit max length. no[%d] length[%d]", n, v);
        break;
    case OPLINEEDIT_SETCARETCOLOR:
        // The cast keeps the 32 bits as they are, so a v of -1 is the color 0xffffffff.
        editor->SetCaretColor(static_cast<std::uint32_t>(v));
        process.TraceCommand(tag, u"Set caret color. no[%d] color[0x%08x]", n, static_cast<std::uint32_t>(v));
        break;
    case OPLINEEDIT_UPDATESTATUS:
        // Copies the font settings of the scene's default text image onto the editor's own. An
        // editor without a text image is skipped, yet the command is still traced and succeeds.
        if (CTextImage* text = editor->GetTextImage(); text != nullptr)
            text->CopyFontSettings(process.Scene().GetDefaultTextImage());
        process.TraceCommand(tag, u"Set text status. no[%d]", n);
        break;
    case OPLINEEDIT_SETCOLOR:
        if (CTextImage* text = editor->GetTextImage(); text != nullptr)
            text->SetTextColor(static_cast<std::uint32_t>(v));
        process.TraceCommand(tag, u"Set text color. no[%d] color[0x%08x]", n, static_cast<std::uint32_t>(v));
        break;
    case OPLINEEDIT_SETWEIGHT:
        // A negative weight is ignored and the current one stays; 0 is passed on.
        if (CTextImage* text = editor->GetTextImage(); text != nullptr && v >= 0)
            text->SetWeight(v);
        process.TraceCommand(tag, u"Set text weight. no[%d] weight[%d]", n, v);
        break;
    case OPLINEEDIT_SETTEXTSIZE:
        if (CTextImage* text = editor->GetTextImage(); text != nullptr)
            text->SetTextSize(v, -1);
        process.TraceCommand(tag, u"Set text size. no[%d] size[%d]", n, v);
        break;
    case OPLINEEDIT_SETFONTNAME: {
        const std::u16string face = CommandSr(process, 8);
        if (CTextImage* text = editor->GetTextImage(); text != nullptr)
            text->SetFaceName(face.c_str());
        process.TraceCommand(tag, u"Set font name. no[%d] font[%s]", n, face);
        break;
    }
    case OPLINEEDIT_GETEVENTMASK: {
        CLineEditEventForwarder* forwarder = Forwarder(*editor);
        // With any other listener the script reads 0, the same answer as from a forwarder whose
        // mask is 0.
        ir1 = forwarder != nullptr ? forwarder->GetEventMask() : 0;
        process.TraceCommand(tag, u"Get event mask. no[%d]", n);
        break;
    }
    case OPLINEEDIT_SETEVENTMASK:
        // Without a forwarder the mask is dropped, though the trace line is written and the
        // command returns 1.
        if (CLineEditEventForwarder* forwarder = Forwarder(*editor); forwarder != nullptr)
            forwarder->SetEventMask(static_cast<std::uint32_t>(v));
        process.TraceCommand(tag, u"Set event mask. no[%d] mask[0x%04x]", n, static_cast<std::uint32_t>(v));
        break;
    default:
        return TraceUnknownSubOpcode(process, u"OPLINEDIT_UNKNOWN", u"0x%02x is not line editor operand code.", sub);
    }
    return 1;
}
