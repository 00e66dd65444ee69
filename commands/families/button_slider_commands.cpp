// The button and slider family (0xC5): pictures, text, colours and geometry
// of push buttons, text buttons and sliders, their event bindings, check
// states and slider values.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "app/errors/system_error.h"
#include "commands/families/gui_commands.h"
#include "commands/families/layer_lookup.h"
#include "commands/opcodes/gui_family_opcodes.h"
#include "commands/process/command_conventions.h"
#include "core/text/wide_string.h"
#include "gui/button/push_button.h"
#include "gui/button/text_button.h"
#include "gui/slider/slider.h"
#include "gui/text/text_image.h"
#include "scene/drawables/interface_id.h"
#include "state/scene/game_scene_interface.h"

namespace {

// The laid-out text of a text button fits this many characters.
constexpr std::uint32_t kFormattedTextChars = 512;

// The operands that ExecuteButtonSliderCommand reads once for the handlers below. The number n
// picks the button or slider; v is a value or a truth flag, read by the button role and slider
// handlers alone. Both are cut to 32 bits, so a handler that needs the full width, as the fade
// time does, reads CommandIr again. The process is held by reference, so the struct must not
// outlive the command.
struct ControlCommand {
    CSceneScriptProcess& process;
    std::uint8_t subOpcode;
    std::uint16_t tag;
    std::int32_t n;
    std::int32_t v;
};

// Hands back the result of RaiseCommandError, so that a handler can report a picture and leave in
// one statement.
std::uint32_t PictureError(const ControlCommand& c, const std::u16string& name) {
    return c.process.RaiseCommandError(c.tag, static_cast<std::uint32_t>(SYSERR_PICTURE_NOT_LOADED_TO_SURFACE), name);
}

// Widens with the sign kept: -1 becomes 0xFFFFFFFFFFFFFFFF, not 0x00000000FFFFFFFF. A script that
// compares the event parameter with its own 64-bit number needs this form.
std::uint64_t ObjectParameter(std::int32_t n) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(n));
}

// The surface command takes its three names from the stack; the others take theirs from CommandSr
// 8. That is why the surface command is handled on its own, ahead of the shared lookup.
std::uint32_t PushButtonCommand(const ControlCommand& c) {
    CSceneScriptProcess& process = c.process;
    if (c.subOpcode == OPBUTTON_SETSURFACE) {
        // Popped before the button is looked up, so an unknown number still removes the command's
        // operands from the stack. The pop order, off, push, focus, is part of the command's
        // format.
        const std::u16string off = PopText(process);
        const std::u16string push = PopText(process);
        const std::u16string focus = PopText(process);
        auto* button = FindGuiObjectAs<CPushButton>(process, c.tag, c.n, InterfaceId::PushButton);
        if (button == nullptr)
            return 0;
        const interface_ptr<CImage> offImage = LoadCpuPicture(off);
        const interface_ptr<CImage> pushImage = LoadCpuPicture(push);
        const interface_ptr<CImage> focusImage = LoadCpuPicture(focus);
        // The push picture is the one that must load. The test comes before SetSurfaces, so on an
        // error the button keeps the pictures it had; empty off and focus pictures are passed on.
        if (pushImage.IsEmpty())
            return PictureError(c, push);
        button->SetSurfaces(offImage, pushImage, focusImage);
        process.TraceCommand(c.tag, u"Set button surface. no[%d] off[%s] push[%s] focus[%s]", c.n, off, push, focus);
        return 1;
    }
    auto* button = FindGuiObjectAs<CPushButton>(process, c.tag, c.n, InterfaceId::PushButton);
    if (button == nullptr)
        return 0;
    // Read for all the remaining commands, though the fade time does not use it.
    const std::u16string name = CommandSr(process, 8);
    switch (c.subOpcode) {
    case OPBUTTON_SETCHECKSURFACE:
        // No picture error is raised in this case or the next: the button gets whatever
        // LoadCpuPicture returned.
        button->SetCheckSurface(LoadCpuPicture(name));
        process.TraceCommand(c.tag, u"Set %s button surface. no[%d] %s[%s]", u"check", c.n, u"check", name);
        break;
    case OPBUTTON_SETDISABLESURFACE:
        button->SetDisableSurface(LoadCpuPicture(name));
        process.TraceCommand(c.tag, u"Set %s button surface. no[%d] %s[%s]", u"disable", c.n, u"disable", name);
        break;
    case OPBUTTON_SETFADETIME: {
        // Read at full width, because c.v already holds just the low 32 bits.
        const std::int64_t time = CommandIr(process, 7);
        // The button keeps 32 bits: a longer time is the longest it can
        // keep, not its low bits.
        button->SetFadeTime(static_cast<std::int32_t>(std::clamp<std::int64_t>(time, INT32_MIN, INT32_MAX)));
        process.TraceCommand(c.tag, u"Set button fade time. no[%d] time[%d]", c.n, static_cast<std::int32_t>(time));
        break;
    }
    // Takes the codes of the push button range that have no case above, the area mask among them.
    // The script learns from CommandIr 1 whether the mask was accepted.
    default:
        CommandIr(process, 1) = button->SetPushAreaMask(LoadCpuPicture(name)) ? 1 : 0;
        process.TraceCommand(c.tag, u"Set button push area mask. no[%d] mask[%s]", c.n, name);
        break;
    }
    return 1;
}

// The text's lines broken for the width of the face's text rectangle.
void SetFormattedText(CTextButtonFace& face, const std::u16string& text) {
    // Filled with zeros, so the buffer is a terminated empty string before the layout writes into
    // it.
    std::array<char16_t, kFormattedTextChars> buffer{};
    CTextImage* image = face.textImage.Get();
    // The rectangle is the script's: its width can exceed 32 bits.
    const std::int64_t width = static_cast<std::int64_t>(face.textRect.right) - face.textRect.left;
    // A rectangle from -1 to 2147483647 is 2147483648 wide, one more than 32 signed bits hold; the
    // clamp passes 2147483647 instead of a negative width.
    image->LayoutText(buffer.data(), kFormattedTextChars, text.c_str(), IsLineStartForbidden, IsLineEndForbidden,
                      static_cast<std::int32_t>(std::clamp<std::int64_t>(width, INT32_MIN, INT32_MAX)), 0);
    image->SetText(buffer.data());
}

// Works in two passes over the same sub-opcode: the first pops the operands, the second applies
// them to the button's face. The lookup stands between them, so a missing button still leaves the
// stack as the script expects. A new command with stack operands needs a case in both switches.
std::uint32_t TextButtonCommand(const ControlCommand& c) {
    CSceneScriptProcess& process = c.process;
    std::u16string names[3];
    std::int32_t colors[4] = {0, 0, 0, 0};
    ScriptRect rect;
    std::int32_t pos = 0;
    switch (c.subOpcode) {
    case OPTEXTBUTTON_SETWINDOW:
        for (std::u16string& name : names)
            name = PopText(process);
        break;
    // Both commands take two integers, so they share the pops; the second switch reads them as
    // colours or as sizes.
    case OPTEXTBUTTON_SETCOLOR:
    case OPTEXTBUTTON_SETFONTSIZE:
        process.PopInteger(colors[0]);
        process.PopInteger(colors[1]);
        break;
    // The order is normal top, normal bottom, select top, select bottom, as the second switch
    // assigns them.
    case OPTEXTBUTTON_SETCOLOREX:
        for (std::int32_t& color : colors)
            process.PopInteger(color);
        break;
    // The rectangle comes off the stack first, then the position.
    case OPTEXTBUTTON_SETRECT:
        process.PopRect(rect);
        process.PopInteger(pos);
        break;
    default:
        break;
    }
    auto* button = FindGuiObjectAs<CTextButton>(process, c.tag, c.n, InterfaceId::TextButton);
    if (button == nullptr)
        return 0;
    CTextButtonFace& face = *button->GetFace();
    // Colours are popped as signed integers and reinterpreted bit for bit: -1 is the colour
    // 0xFFFFFFFF.
    const auto color = [&](int i) { return static_cast<std::uint32_t>(colors[i]); };
    switch (c.subOpcode) {
    case OPTEXTBUTTON_SETTEXT: {
        const std::u16string text = CommandSr(process, 8);
        face.textImage->SetText(text.c_str());
        process.TraceCommand(c.tag, u"Set text to text button. no[%d] text[%s]", c.n, text);
        break;
    }
    // The lines are broken for the rectangle the face has now. A later OPTEXTBUTTON_SETRECT stores
    // its new rectangle without breaking them again, so a script sets the rectangle first.
    case OPTEXTBUTTON_SETTEXTFORMAT:
        SetFormattedText(face, CommandSr(process, 8));
        process.TraceCommand(c.tag, u"Set text to text button. no[%d].", c.n);
        break;
    case OPTEXTBUTTON_SETWINDOW:
        face.SetWindowSurfaces(LoadCpuPicture(names[0]), LoadCpuPicture(names[1]), LoadCpuPicture(names[2]));
        process.TraceCommand(c.tag, u"Set window to text button. no[%d] off[%s] push[%s] focus[%s]", c.n, names[0],
                             names[1], names[2]);
        break;
    // One colour fills both the top and the bottom of a state, giving a plain text; the EX form
    // sets the two apart for a gradient.
    case OPTEXTBUTTON_SETCOLOR:
        face.normalTop = face.normalBottom = color(0);
        face.selectTop = face.selectBottom = color(1);
        process.TraceCommand(c.tag, u"Set text color to text button. no[%d] normal[0x%08x] select[0x%08x]", c.n,
                             color(0), color(1));
        break;
    case OPTEXTBUTTON_SETCOLOREX:
        face.normalTop = color(0);
        face.normalBottom = color(1);
        face.selectTop = color(2);
        face.selectBottom = color(3);
        process.TraceCommand(c.tag,
                             u"Set text color to text button. no[%d] normal[0x%08x-0x%08x] select[0x%08x-0x%08x]", c.n,
                             color(0), color(1), color(2), color(3));
        break;
    case OPTEXTBUTTON_SETFONTSIZE:
        face.SetTextSize(colors[0], colors[1]);
        process.TraceCommand(c.tag, u"set text size to text button. no[%d] text[%d] kana[%d]", c.n, colors[0],
                             colors[1]);
        break;
    case OPTEXTBUTTON_SETRECT:
        face.textRect = RECT{rect.left, rect.top, rect.right, rect.bottom};
        // A negative position leaves the anchor as it was, while the rectangle is replaced in
        // either case.
        if (pos >= 0)
            face.anchor = pos;
        process.TraceCommand(c.tag, u"Set text rectangle to text button. no[%d] rect[%s] pos[%d]", c.n,
                             process.FormatRect(rect.left, rect.top, rect.right, rect.bottom, 0), pos);
        break;
    case OPTEXTBUTTON_UPDATESTATUS:
        // Copies the font settings of the scene's default text image as they are at this moment; a
        // later change there needs this command again.
        face.textImage->CopyFontSettings(process.Scene().GetDefaultTextImage());
        process.TraceCommand(c.tag, u"Update text status to text button. no[%d]", c.n);
        break;
    default:
        button->ModifyText();
        process.TraceCommand(c.tag, u"Modify text to text button. no[%d]", c.n);
        break;
    }
    return 1;
}

// Looks the object up by InterfaceId::Button rather than by a particular button kind, so these
// commands serve whatever object answers to that interface.
std::uint32_t ButtonRoleCommand(const ControlCommand& c) {
    CSceneScriptProcess& process = c.process;
    // Just these two commands carry a handler name on the stack. Popping for the others would take
    // a value that belongs to something else.
    const bool binds = c.subOpcode == OPPUSHBUTTON_SETPUSHACTION || c.subOpcode == OPPUSHBUTTON_SETSTEPONACTION;
    const std::u16string name = binds ? PopText(process) : std::u16string();
    auto* button = FindGuiObjectAs<CButton>(process, c.tag, c.n, InterfaceId::Button);
    if (button == nullptr)
        return 0;
    // The same operand has two meanings: for the two binding commands it is the postmsg choice
    // given to MakeGuiEventCallback, for OPPUSHBUTTON_SETCHECK the new check state.
    const bool flag = c.v != 0;
    switch (c.subOpcode) {
    case OPPUSHBUTTON_SETPUSHACTION:
        button->SetPushAction(MakeGuiEventCallback(process, kGuiPushEvent, name, ObjectParameter(c.n), flag));
        process.TraceCommand(c.tag, u"Set button push action. no[%d] postmsg[%s] val[%s]", c.n, TruthText(flag), name);
        break;
    // Stepping on and stepping off get a callback each, with the same name, parameter and flag;
    // the event code alone tells the handler which one happened.
    case OPPUSHBUTTON_SETSTEPONACTION: {
        smart_ptr<IEffectCallback> on =
            MakeGuiEventCallback(process, kGuiStepOnEvent, name, ObjectParameter(c.n), flag);
        smart_ptr<IEffectCallback> off =
            MakeGuiEventCallback(process, kGuiStepOffEvent, name, ObjectParameter(c.n), flag);
        button->SetStepActions(on, off);
        process.TraceCommand(c.tag, u"Set button step on action. no[%d] postmsg[%s] val[%s]", c.n, TruthText(flag),
                             name);
        break;
    }
    case OPPUSHBUTTON_RESETACTION:
        button->ResetActions();
        process.TraceCommand(c.tag, u"Reset button action. no[%d]", c.n);
        break;
    case OPPUSHBUTTON_SETCHECK:
        button->SetCheck(flag ? 1 : 0);
        process.TraceCommand(c.tag, u"Set button check status. no[%d] check[%s]", c.n, TruthText(flag));
        break;
    // The new state is worked out once, before SetCheck, so the trace shows the state that was
    // set.
    case OPPUSHBUTTON_INVERTCHECK: {
        const bool now = !button->IsChecked();
        button->SetCheck(now ? 1 : 0);
        process.TraceCommand(c.tag, u"Invert button check status. no[%d] check[%s]", c.n, TruthText(now));
        break;
    }
    // The answer goes to CommandIr 1 as 1 or 0; the return value just says that the command ran.
    default: {
        const bool checked = button->IsChecked();
        CommandIr(process, 1) = checked ? 1 : 0;
        process.TraceCommand(c.tag, u"Is checked button [%d] ? [%s]", c.n, TruthText(checked));
        break;
    }
    }
    return 1;
}

// Built like TextButtonCommand: operands are popped first, then the slider is looked up, then the
// command is applied. The commands that use n and v alone have no case in the first switch.
std::uint32_t SliderCommand(const ControlCommand& c) {
    CSceneScriptProcess& process = c.process;
    std::u16string names[4];
    std::int32_t values[3] = {0, 0, 0};
    ScriptPoint points[3];
    switch (c.subOpcode) {
    // The order is bar, knob off, knob held, knob focused; the same indexes are used for the
    // images below.
    case OPSLIDER_SETSURFACE:
        for (std::u16string& name : names)
            name = PopText(process);
        break;
    case OPSLIDER_SETDISABLESURFACE:
        names[0] = PopText(process);
        names[1] = PopText(process);
        break;
    // The order is minimum, maximum, interval.
    case OPSLIDER_SETRANGE:
        for (std::int32_t& value : values)
            process.PopInteger(value);
        break;
    case OPSLIDER_SETKEYMOVE:
    case OPSLIDER_SETWHEELMOVE:
        process.PopInteger(values[0]);
        process.PopInteger(values[1]);
        break;
    // The order is the knob's centre, then the start and the end of the line it moves along.
    case OPSLIDER_SETKNOBPOS:
        for (ScriptPoint& point : points)
            process.PopPointRecord(point);
        break;
    case OPSLIDER_SETMOVEACTION:
    case OPSLIDER_SETHOLDACTION:
        names[0] = PopText(process);
        break;
    default:
        break;
    }
    auto* slider = FindGuiObjectAs<CSliderBase>(process, c.tag, c.n, InterfaceId::Slider);
    if (slider == nullptr)
        return 0;
    const bool flag = c.v != 0;
    switch (c.subOpcode) {
    case OPSLIDER_SETSURFACE: {
        interface_ptr<CImage> images[4];
        // All four pictures are loaded before the slider is touched, so a failed load leaves its
        // present surfaces in place.
        for (int i = 0; i < 4; ++i)
            images[i] = LoadCpuPicture(names[i]);
        if (images[0].IsEmpty() || images[2].IsEmpty())
            return PictureError(c, names[0]);
        slider->SetSurfaces(&images[0], &images[1], &images[2], &images[3]);
        process.TraceCommand(c.tag, u"Set slider surface. no[%d] bar[%s] knoboff[%s] knobhold[%s] knobfocus[%s]", c.n,
                             names[0], names[1], names[2], names[3]);
        break;
    }
    case OPSLIDER_SETDISABLESURFACE: {
        const interface_ptr<CImage> bar = LoadCpuPicture(names[0]);
        const interface_ptr<CImage> knob = LoadCpuPicture(names[1]);
        // Empty pictures are passed on here without an error, unlike in the command above.
        slider->SetDisabledSurfaces(&bar, &knob);
        process.TraceCommand(c.tag, u"Set disable slider surface. no[%d] slider[%s] knob[%s]", c.n, names[0], names[1]);
        break;
    }
    case OPSLIDER_SETRANGE:
        slider->SetRange(values[0], values[1], values[2]);
        process.TraceCommand(c.tag, u"Set slider range. no[%d] min[%d] max[%d] interval[%d]", c.n, values[0], values[1],
                             values[2]);
        break;
    case OPSLIDER_SETKEYMOVE:
        slider->SetKeyMoveDistance(values[0], values[1]);
        process.TraceCommand(c.tag, u"Set slider key move distance. no[%d] left[%d] right[%d]", c.n, values[0],
                             values[1]);
        break;
    case OPSLIDER_SETWHEELMOVE:
        slider->SetWheelMoveDistance(values[0], values[1], 0, 0);
        process.TraceCommand(c.tag, u"Set slider wheel move distance. no[%d] up[%d] down[%d]", c.n, values[0],
                             values[1]);
        break;
    case OPSLIDER_SETKNOBPOS: {
        const POINT center{points[0].x, points[0].y};
        const POINT start{points[1].x, points[1].y};
        const POINT end{points[2].x, points[2].y};
        // The slider gets pointers to locals of this block, which end with the case.
        slider->SetKnobLine(&center, &start, &end);
        process.TraceCommand(c.tag, u"Set slider knob position. no[%d] knob center(%d,%d) start(%d,%d) end(%d,%d)", c.n,
                             center.x, center.y, start.x, start.y, end.x, end.y);
        break;
    }
    case OPSLIDER_SETMOVEACTION:
        // The number of the slider is bound into the callback as the event parameter, so one
        // handler can serve several sliders.
        slider->SetValueCallback(
            MakeGuiEventCallback(process, kGuiSliderMoveEvent, names[0], ObjectParameter(c.n), flag));
        process.TraceCommand(c.tag, u"Set slider action. no[%d] postmsg[%s] val[%s]", c.n, TruthText(flag), names[0]);
        break;
    // The start and the end of a hold share the name and differ by event code, like the step
    // actions of a button.
    case OPSLIDER_SETHOLDACTION: {
        smart_ptr<IEffectCallback> start =
            MakeGuiEventCallback(process, kGuiHoldStartEvent, names[0], ObjectParameter(c.n), flag);
        smart_ptr<IEffectCallback> end =
            MakeGuiEventCallback(process, kGuiHoldEndEvent, names[0], ObjectParameter(c.n), flag);
        slider->SetHoldCallbacks(start, end);
        process.TraceCommand(c.tag, u"Set slider hold action. no[%d] postmsg[%s] val[%s]", c.n, TruthText(flag),
                             names[0]);
        break;
    }
    case OPSLIDER_RESETACTION:
        slider->ClearCallbacks();
        process.TraceCommand(c.tag, u"Reset slider action. no[%d]", c.n);
        break;
    // This sets where the knob stands, the next case what the slider's value is. Both take c.v as
    // it is; no range is checked here.
    case OPSLIDER_SETPOS:
        slider->SetKnobPosition(c.v);
        process.TraceCommand(c.tag, u"Set slider knob position. no[%d] pos[%d]", c.n, c.v);
        break;
    case OPSLIDER_SETVALUE:
        slider->SetValue(c.v);
        process.TraceCommand(c.tag, u"Set slider value. no[%d] value[%d]", c.n, c.v);
        break;
    default: {
        // Read once, so that the script's result in CommandIr 1 and the trace show the same value.
        const std::int32_t value = slider->GetValue();
        CommandIr(process, 1) = value;
        process.TraceCommand(c.tag, u"Get slider value. no[%d] value[%d]", c.n, value);
        break;
    }
    }
    return 1;
}

} // namespace

// Entry point of the family. It fetches the sub-opcode, gathers the shared operands and passes
// them to one of four handlers, chosen by range. A handler returns 1 when the command was carried
// out and 0 when the object was not found; a picture error returns what RaiseCommandError gave.
std::uint32_t ExecuteButtonSliderCommand(CSceneScriptProcess& process, std::int32_t* continueFlag) {
    static_cast<void>(continueFlag);
    const std::uint8_t sub = FetchSubOpcode(process);
    // The tag joins family and sub-opcode, so errors and traces name the exact command.
    const ControlCommand c{process, sub, CommandTag(kFamilyButtonSlider, sub),
                           static_cast<std::int32_t>(CommandIr(process, 8)),
                           static_cast<std::int32_t>(CommandIr(process, 7))};
    // Must come before the range tests: they check upper bounds alone, so a code below the first
    // one would otherwise reach PushButtonCommand.
    if (sub < OPBUTTON_SETSURFACE || sub > OPSLIDER_GETVALUE)
        return TraceUnknownSubOpcode(process, u"OPBUTTONSLIDER_UNKNOWN",
                                     u"0x%02x is not button or slider operand code.", sub);
    // The tests rely on the sub-opcodes being numbered group by group, and on this ascending
    // order. A code added outside its group's range would land in the default case of another
    // handler.
    if (sub <= OPBUTTON_SETAREAMASK)
        return PushButtonCommand(c);
    if (sub <= OPTEXTBUTTON_MODIFYTEXT)
        return TextButtonCommand(c);
    if (sub <= OPPUSHBUTTON_ISCHECKED)
        return ButtonRoleCommand(c);
    return SliderCommand(c);
}
