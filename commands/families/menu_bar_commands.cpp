// The menu bar family (0xC7): plates, menu and event buttons of a script's
// menu bars, and the pictures, flags and push actions of their buttons.

#include <cstdint>
#include <string>

#include "app/errors/system_error.h"
#include "commands/families/gui_commands.h"
#include "commands/families/layer_lookup.h"
#include "commands/opcodes/gui_family_opcodes.h"
#include "commands/process/command_conventions.h"
#include "gui/button/push_button.h"
#include "gui/menu/menu_bar.h"
#include "scene/drawables/interface_id.h"

namespace {

// The decoded command, built once by ExecuteMenuBarCommand after the bar was found and then only
// read by the helpers. It holds references to the process and the bar, so it owns neither and must
// not outlive the call. v is the low half of integer register 7: an item number for most commands,
// a flag for the hidden button check.
struct MenuCommand {
    CSceneScriptProcess& process;
    std::uint8_t subOpcode;
    std::uint16_t tag;
    std::int32_t n;
    std::int32_t v;
    CMenuBar& bar;
};

// Menu buttons are reached only through their bar; a negative item never
// matches.
CButton* FindMenuButton(const MenuCommand& c) {
    // The sign test comes first, so GetButton is not called with a negative number.
    CButton* button = c.v >= 0 ? c.bar.GetButton(c.v) : nullptr;
    // The error is raised here for both kinds of miss, so callers just return 0 and must not raise
    // it again.
    if (button == nullptr)
        c.process.RaiseCommandError(c.tag, static_cast<std::uint32_t>(SYSERR_INTERFACE_QUERY_FAILED));
    return button;
}

// Asks a button for its push button role, which the surface and mask commands need. The button
// must not be null. A failed query and a successful one that yields null are treated alike: the
// error is raised here and the caller only returns 0.
CPushButton* AsPushButton(const MenuCommand& c, CButton* button) {
    void* role = nullptr;
    if (FAILED(button->QueryInterface(InterfaceId::PushButton, &role)) || role == nullptr) {
        c.process.RaiseCommandError(c.tag, static_cast<std::uint32_t>(SYSERR_INTERFACE_QUERY_FAILED));
        return nullptr;
    }
    return static_cast<CPushButton*>(role);
}

// Creates a push button from popped operands and adds it to the bar. A menu button pops plate,
// next and key; an event button pops plate and key. The order must match what the script pushed:
// popping next for an event button would take its key instead.
std::uint32_t AddMenuBarButton(const MenuCommand& c) {
    CSceneScriptProcess& process = c.process;
    std::int32_t plate = 0;
    std::int32_t next = 0;
    std::int32_t key = 0;
    process.PopInteger(plate);
    if (c.subOpcode == OPMENUBAR_ADDMENUBUTTON)
        process.PopInteger(next);
    process.PopInteger(key);
    // The reduced code decides what follows, so a key that reduces to 0 counts as no key and the
    // button gets no keyboard.
    key = ReduceKeyCode(key);
    smart_ptr<CButton> button(
        new CPushButton(GuiMouse(), key != 0 ? GuiKeyboard() : nullptr, key, c.bar.GetEffectRunner()));
    const auto item = static_cast<std::uint32_t>(c.v);
    if (c.subOpcode == OPMENUBAR_ADDMENUBUTTON) {
        c.bar.AddMenuButton(item, &button, plate, next);
        process.TraceCommand(c.tag, u"Add menu button to menu bar. no[%d] item[%d] plate[%d] next[%d] key[%d]", c.n,
                             c.v, plate, next, key);
    } else {
        c.bar.AddEventButton(item, &button, plate);
        process.TraceCommand(c.tag, u"Add event button to menu bar. no[%d] item[%d] plate[%d] key[%d]", c.n, c.v, plate,
                             key);
    }
    return 1;
}

// Handles the commands that work on the bar as a whole, on its plates, or add and delete buttons.
// None of them looks up an existing button, so FindMenuButton is not used here.
std::uint32_t MenuBarItemCommand(const MenuCommand& c) {
    CSceneScriptProcess& process = c.process;
    // The add, mask and fixed calls take the item unsigned, so -1 arrives there as 4294967295; the
    // two delete calls get the signed c.v.
    const auto item = static_cast<std::uint32_t>(c.v);
    switch (c.subOpcode) {
    case OPMENUBAR_ADDPLATE: {
        const std::u16string file = CommandSr(process, 8);
        ScriptPoint pos;
        std::uint32_t parent = 0;
        // Position and parent flag are popped before the picture is loaded, so a failed load has
        // consumed the same operands as a successful one.
        process.PopPointRecord(pos);
        process.PopBool(parent);
        // An empty picture ends the command before AddPlate, and the error carries the file name.
        const interface_ptr<CImage> picture = LoadCpuPicture(file);
        if (picture.IsEmpty())
            return process.RaiseCommandError(c.tag, static_cast<std::uint32_t>(SYSERR_PICTURE_NOT_LOADED_TO_SURFACE),
                                             file);
        const POINT at{pos.x, pos.y};
        c.bar.AddPlate(item, &picture, &at, parent);
        process.TraceCommand(c.tag, u"Add plate to menu bar. no[%d] item[%d] file[%s] pos(%d,%d) isparent[%s]", c.n,
                             c.v, file, pos.x, pos.y, TruthText(parent != 0));
        break;
    }
    case OPMENUBAR_ADDMENUBUTTON:
    case OPMENUBAR_ADDEVENTBUTTON:
        return AddMenuBarButton(c);
    case OPMENUBAR_DELETEPLATE:
        c.bar.DeletePlate(c.v);
        process.TraceCommand(c.tag, u"Delete menu plate. no[%d] item[%d]", c.n, c.v);
        break;
    case OPMENUBAR_DELETEBUTTON:
        c.bar.DeleteButton(c.v);
        process.TraceCommand(c.tag, u"Delete menu button. no[%d] item[%d]", c.n, c.v);
        break;
    case OPMENUBAR_CLEAR:
        c.bar.Clear();
        process.TraceCommand(c.tag, u"Clear menu bar. no[%d]", c.n);
        break;
    case OPMENUBAR_SETPLATEMASK: {
        const std::u16string file = CommandSr(process, 8);
        // Unlike for a plate, an empty picture is no error here: it is handed to the bar, and the
        // script gets SetAreaMask's result in integer register 1.
        const interface_ptr<CImage> mask = LoadCpuPicture(file);
        CommandIr(process, 1) = c.bar.SetAreaMask(item, &mask);
        process.TraceCommand(c.tag, u"Set menu bar area mask. no[%d] item[%d] mask[%s]", c.n, c.v, file);
        break;
    }
    case OPMENUBAR_SETPLATEFIXED: {
        std::uint32_t fixed = 0;
        process.PopBool(fixed);
        c.bar.SetFixed(item, fixed);
        process.TraceCommand(c.tag, u"Set fixed menu bar. no[%d] item[%d] fixed[%s]", c.n, c.v, TruthText(fixed != 0));
        break;
    }
    case OPMENUBAR_SETHIDDENCHECK:
        // Register 7 is a flag here, not an item, and the setting applies to the bar.
        c.bar.SetHiddenButtonKeyCheck(c.v != 0 ? 1 : 0);
        process.TraceCommand(c.tag, u"Set menu bar hidden button key check. no[%d] check[%s]", c.n,
                             TruthText(c.v != 0));
        break;
    case OPMENUBAR_SETFADETIME:
    case OPMENUBAR_SETDELAYTIME: {
        // The register is read again because c.v holds only its low 32 bits. A time of 4294967296
        // reaches the bar whole, while the trace, which narrows it, shows 0.
        const auto time = static_cast<std::uint64_t>(CommandIr(process, 7));
        const bool fade = c.subOpcode == OPMENUBAR_SETFADETIME;
        if (fade)
            c.bar.SetFadeTime(time);
        else
            c.bar.SetDelayTime(time);
        process.TraceCommand(
            c.tag, fade ? u"Set menu bar fade time. no[%d] time[%d]" : u"Set menu bar delay time. no[%d] time[%d]", c.n,
            static_cast<std::int32_t>(time));
        break;
    }
    // A sub-opcode inside the range but without a case does nothing and still returns 1.
    default:
        break;
    }
    return 1;
}

// Handles the commands on one button already in the bar. Each case returns 0 when FindMenuButton
// or AsPushButton fails, the error having been raised there. Whether operands are popped before or
// after the lookup differs by case and decides what a failure leaves unpopped, so keep each order.
std::uint32_t MenuButtonCommand(const MenuCommand& c) {
    CSceneScriptProcess& process = c.process;
    switch (c.subOpcode) {
    case OPMENUBUTTON_SETPOS: {
        ScriptPoint pos;
        // Popped before the lookup, so the position is consumed even when the item does not exist.
        process.PopPointRecord(pos);
        CButton* button = FindMenuButton(c);
        if (button == nullptr)
            return 0;
        button->SetPosition(pos.x, pos.y);
        process.TraceCommand(c.tag, u"Set menu button position. no[%d] item[%d] pos(%d,%d)", c.n, c.v, pos.x, pos.y);
        break;
    }
    case OPMENUBUTTON_SETACTIVE:
    case OPMENUBUTTON_SETVISIBLE: {
        std::uint32_t flag = 0;
        // Active and visible share this single pop, also made before the lookup.
        process.PopBool(flag);
        CButton* button = FindMenuButton(c);
        if (button == nullptr)
            return 0;
        if (c.subOpcode == OPMENUBUTTON_SETACTIVE) {
            button->SetActive(flag != 0 ? 1 : 0);
            process.TraceCommand(c.tag, u"Set menu button active. no[%d] item[%d] active[%s]", c.n, c.v,
                                 TruthText(flag != 0));
        } else {
            button->SetVisible(flag != 0 ? 1 : 0);
            process.TraceCommand(c.tag, u"Set menu button visible. no[%d] item[%d] visible[%s]", c.n, c.v,
                                 TruthText(flag != 0));
        }
        break;
    }
    case OPMENUBUTTON_SETSURFACE: {
        // The button is looked up before the names are popped.
        CButton* found = FindMenuButton(c);
        if (found == nullptr)
            return 0;
        // The names come off in the order off, on, check. All three are taken before the push
        // button query, so a failure there leaves none of them behind.
        const std::u16string off = PopText(process);
        const std::u16string on = PopText(process);
        const std::u16string check = PopText(process);
        CPushButton* button = AsPushButton(c, found);
        if (button == nullptr)
            return 0;
        // The pictures are not tested, so an empty one is passed on as it is. The three loads may
        // run in any order, since C++ does not fix the order of argument evaluation.
        button->SetSurfaces(LoadCpuPicture(off), LoadCpuPicture(on), LoadCpuPicture(check));
        process.TraceCommand(c.tag, u"Set menu button surface. no[%d] item[%d] off[%s] on[%s] check[%s]", c.n, c.v, off,
                             on, check);
        break;
    }
    // These three share one path: the push button is found first, so no picture is loaded for an
    // item that cannot take it.
    case kMenuButtonSetCheckSurface:
    case OPMENUBUTTON_SETDISABLESURFACE:
    case kMenuButtonSetAreaMask: {
        CButton* found = FindMenuButton(c);
        if (found == nullptr)
            return 0;
        CPushButton* button = AsPushButton(c, found);
        if (button == nullptr)
            return 0;
        const std::u16string file = CommandSr(process, 8);
        const interface_ptr<CImage> picture = LoadCpuPicture(file);
        if (c.subOpcode == kMenuButtonSetAreaMask) {
            button->SetPushAreaMask(picture);
            process.TraceCommand(c.tag, u"Set menu button push area mask. no[%d] item[%d] mask[%s]", c.n, c.v, file);
            // The mask case leaves here; the code below chooses only between check and disable.
            break;
        }
        // The word fills two places in the trace, as in "Set check menu button surface" and
        // "check[file]".
        const char16_t* kind = c.subOpcode == kMenuButtonSetCheckSurface ? u"check" : u"disable";
        if (c.subOpcode == kMenuButtonSetCheckSurface)
            button->SetCheckSurface(picture);
        else
            button->SetDisableSurface(picture);
        process.TraceCommand(c.tag, u"Set %s menu button surface. no[%d] item[%d] %s[%s]", kind, c.n, c.v, kind, file);
        break;
    }
    // Every sub-opcode not listed above is taken as set push action. The range test in
    // ExecuteMenuBarCommand keeps higher values out, but a new button command within the range
    // needs its own case, or it would pop a flag and a name here.
    default: {
        std::uint32_t queued = 0;
        process.PopBool(queued);
        const std::u16string name = PopText(process);
        CButton* button = FindMenuButton(c);
        if (button == nullptr)
            return 0;
        // The item number travels with the callback as a 64-bit value. Negative items were already
        // turned away by the lookup, so the widening never changes the number.
        button->SetPushAction(MakeGuiEventCallback(
            process, kGuiPushEvent, name, static_cast<std::uint64_t>(static_cast<std::int64_t>(c.v)), queued != 0));
        process.TraceCommand(c.tag, u"Set menu button push action. no[%d] item[%d] postmsg[%s] val[%s]", c.n, c.v,
                             TruthText(queued != 0), name);
        break;
    }
    }
    return 1;
}

} // namespace

// Decodes the command, finds the bar by integer register 8 and returns the result of the helper it
// picks. Operands beyond the two registers are left to the helpers, because their number and order
// depend on the sub-opcode.
std::uint32_t ExecuteMenuBarCommand(CSceneScriptProcess& process, std::int32_t* continueFlag) {
    static_cast<void>(continueFlag);
    const std::uint8_t sub = FetchSubOpcode(process);
    const std::uint16_t tag = CommandTag(kFamilyMenuBar, sub);
    const auto n = static_cast<std::int32_t>(CommandIr(process, 8));
    const auto v = static_cast<std::int32_t>(CommandIr(process, 7));
    // The bar is looked up before the sub-opcode is checked, so an unknown code with a missing bar
    // returns 0 and is not traced as unknown.
    auto* bar = FindGuiObjectAs<CMenuBar>(process, tag, n, InterfaceId::MenuBar);
    if (bar == nullptr)
        return 0;
    if (sub < OPMENUBAR_ADDPLATE || sub > OPMENUBUTTON_SETPUSHACTION)
        return TraceUnknownSubOpcode(process, u"OPMENUBAR_UNKNOWN", u"0x%02x is not menu bar operand code.", sub);
    const MenuCommand c{process, sub, tag, n, v, *bar};
    // The split relies on the numeric order of the opcodes: everything up to and including
    // OPMENUBAR_SETDELAYTIME goes to the bar helper, everything above it to the button helper. A
    // new opcode must be numbered on the right side.
    if (sub <= OPMENUBAR_SETDELAYTIME)
        return MenuBarItemCommand(c);
    return MenuButtonCommand(c);
}
