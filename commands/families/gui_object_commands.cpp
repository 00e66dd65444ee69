// The GUI object family (0xB9): creating, deleting and setting up the
// scene's GUI objects, their help items, and the scene's focus.

#include <cstdint>
#include <string>

#include "app/errors/system_error.h"
#include "app/hub/interface_hub.h"
#include "commands/families/gui_commands.h"
#include "commands/families/layer_lookup.h"
#include "commands/opcodes/gui_family_opcodes.h"
#include "commands/process/command_conventions.h"
#include "gui/button/push_button.h"
#include "gui/button/text_button.h"
#include "gui/editor/line_editor.h"
#include "gui/focus/focus_manager.h"
#include "gui/manager/gui_object_manager.h"
#include "gui/manager/help_item_presenter.h"
#include "gui/menu/menu_bar.h"
#include "gui/slider/slider.h"
#include "gui/text/text_image.h"
#include "gui/textwindow/text_window.h"
#include "gui/textwindow/text_window_name.h"
#include "gui/textwindow/text_window_text.h"
#include "scene/effects/effect_runner.h"
#include "scene/layers/layer_manager.h"
#include "scene/polygons/polygon_manager.h"
#include "script/vm/script_thread.h"
#include "state/backlog/log_manager.h"
#include "state/scene/game_scene_interface.h"
#include "state/scene/line_edit_forwarder.h"

namespace {

// Runs the 0xB9 commands. The entry function at the end fetches the sub-opcode, packs it with the
// tag and two register operands into one GuiCommand, and routes it by opcode range to a handler.
// Handlers pop what further operands they need, act on the object, its manager or the scene's
// focus manager, write a result to ir1 where there is one, and trace. The answer is 1 once a
// command has run, even if it reported a taken number, and 0 or the raise's answer when a lookup
// or a picture load fails.
struct GuiCommand {
    CSceneScriptProcess& process;
    std::uint8_t subOpcode;
    std::uint16_t tag;
    std::int32_t n; // ir8: object or group number
    std::int32_t v; // ir7
};

// Returns a reference, so a handler stores the script's result by assigning to the call.
std::int64_t& Ir1(const GuiCommand& c) {
    return CommandIr(c.process, 1);
}

// Buttons and menu bars fade on the current GUI object manager's runner,
// else on the current layer manager's.
CEffectRunner* ControlRunner(CSceneScriptProcess& process) {
    // Looked up at each creation, so a control keeps to the runner of whichever manager is current
    // when it is made.
    CGuiObjectManager* manager = process.CurrentGuiObjectManager();
    if (manager != nullptr)
        return manager->GetEffectRunner();
    return process.CurrentLayerManager()->GetEffectRunner();
}

// AddRef pairs with Attach: the holder takes over the reference added here, and the scene's own
// reference to the shared image stays in place.
interface_ptr<CTextImage> DefaultText(CSceneScriptProcess& process) {
    CTextImage* text = process.Scene().GetDefaultTextImage();
    text->AddRef();
    interface_ptr<CTextImage> holder;
    holder.Attach(text);
    return holder;
}

// The two button lines format a number and a key, the others only a number, so the caller must
// pass arguments to match. The slider has its own line in CreateControl, and the default serves
// the command that registers the scene's text window.
const char16_t* CreationLine(std::uint8_t subOpcode) {
    switch (subOpcode) {
    case OPGUIOBJECT_CREATEBUTTON:
        return u"Create button object. no[%d] key[%d]";
    case OPGUIOBJECT_CREATETEXTBUTTON:
        return u"Create text button object. no[%d] key[%d]";
    case OPGUIOBJECT_CREATELINEEDITOR:
        return u"Create line editor object. no[%d]";
    case OPGUIOBJECT_CREATEMENUBAR:
        return u"Create menu bar object. no[%d]";
    case OPGUIOBJECT_CREATETEXTWINDOW:
        return u"Create text window object. no[%d]";
    default:
        return u"Set text window object. no[%d]";
    }
}

// Makes a GUI object manager and puts it on a new GUI layer under the same number, which is why
// c.n is tested against the layers and not against the GUI objects. A taken number is reported,
// yet the command still traces and answers 1; the 1 in ir1 is what marks success.
std::uint32_t CreateManager(const GuiCommand& c) {
    CSceneScriptProcess& process = c.process;
    // Tested first so a taken number leaves no manager behind.
    if (process.IsLayerRegistered(c.n)) {
        ReportNumberTaken(process, c.tag, SYSERR_LAYER_EXISTS, c.n);
    } else {
        CLayerManager* layers = process.CurrentLayerManager();
        // The manager shares the scene's focus manager and the current layer manager's runner
        // instead of having its own.
        smart_ptr<CGuiObject> manager(
            new CGuiObjectManager(process.Scene().GetFocusManager(), layers->GetEffectRunner()));
        smart_ptr<CLayer> layer = layers->CreateGuiLayer(c.n, manager);
        // Making the layer and registering it can each still fail after the test above; both
        // failures are reported as a taken number.
        if (!layer.IsEmpty() && process.RegisterLayer(layer))
            Ir1(c) = 1;
        else
            ReportNumberTaken(process, c.tag, SYSERR_LAYER_EXISTS, c.n);
    }
    process.TraceCommand(c.tag, u"Create gui object manager. no[%d]", c.n);
    return 1;
}

// The controls (0x11-0x17): made, finished and added under n. The number
// is tested before anything is made.
std::uint32_t CreateControl(const GuiCommand& c) {
    CSceneScriptProcess& process = c.process;
    std::int32_t left = 0;
    std::int32_t right = 0;
    // A slider's two key codes are popped before the number is tested, so a refused slider has
    // consumed its operands just as a created one has.
    if (c.subOpcode == OPGUIOBJECT_CREATESLIDER) {
        process.PopInteger(left);
        process.PopInteger(right);
        // Reduction can turn a nonzero code into no key: 256 gives 0, while 300 gives 44 and -300
        // gives -44.
        left = ReduceKeyCode(left);
        right = ReduceKeyCode(right);
    }
    const std::int32_t key = ReduceKeyCode(c.v);
    // Both exits call this, so a refused creation writes the same trace line as a successful one.
    // The key codes must already be reduced here, because the trace shows the reduced values.
    auto trace = [&]() {
        if (c.subOpcode == OPGUIOBJECT_CREATESLIDER)
            process.TraceCommand(c.tag, u"Create slider object. no[%d] left[%d] right[%d]", c.n, left, right);
        else if (c.subOpcode == OPGUIOBJECT_CREATEBUTTON || c.subOpcode == OPGUIOBJECT_CREATETEXTBUTTON)
            process.TraceCommand(c.tag, CreationLine(c.subOpcode), c.n, key);
        else
            process.TraceCommand(c.tag, CreationLine(c.subOpcode), c.n);
    };
    if (process.IsGuiObjectRegistered(c.n)) {
        ReportNumberTaken(process, c.tag, SYSERR_GUI_OBJECT_EXISTS, c.n);
        trace();
        return 1;
    }
    // This pointer serves the two button kinds only; the slider decides about the keyboard from
    // its own pair of keys.
    CVirtualKeyboard* keys = key != 0 ? GuiKeyboard() : nullptr;
    smart_ptr<CGuiObject> object;
    switch (c.subOpcode) {
    case OPGUIOBJECT_CREATEBUTTON:
        object.Reset(new CPushButton(GuiMouse(), keys, key, ControlRunner(process)));
        break;
    case OPGUIOBJECT_CREATETEXTBUTTON:
        object.Reset(new CTextButton(GuiMouse(), DefaultText(process), keys, key));
        break;
    case OPGUIOBJECT_CREATELINEEDITOR: {
        // An empty slot raises the hub's ownership error.
        CInputAreaManager* input = GetInterfaceHub()->m_inputAreaManager.Deref();
        auto* editor = new CLineEditor(input);
        object.Reset(editor);
        // Packs the object number into the low 32 bits and the thread number into the high 32:
        // object 5 on thread 2 gives 0x0000000200000005. Casting the number to unsigned first
        // keeps a negative one from spreading its sign bits over the thread half.
        const std::uint64_t parameter =
            static_cast<std::uint32_t>(c.n) | static_cast<std::uint64_t>(CurrentThreadNumber(process)) << 32;
        editor->SetListener(smart_ptr<ITextEditListener>(new CLineEditEventForwarder(&process, parameter)));
        CTextImage* text = editor->GetTextImage();
        if (text != nullptr) {
            // The copy from the scene's default text comes first, so that it cannot overwrite the
            // size, cell and flag settings made after it.
            text->CopyFontSettings(process.Scene().GetDefaultTextImage());
            text->SetTextSize(-1, 0);
            text->SetCellSize(0, 0);
            text->SetRenderFlags(0, 0);
        }
        break;
    }
    case OPGUIOBJECT_CREATESLIDER:
        // The keys work as a pair: if either is 0 after reduction, the slider gets no keyboard and
        // both codes are dropped, so left 37 with right 0 leaves just the mouse.
        if (left == 0 || right == 0)
            object.Reset(new CSlider(GuiMouse(), nullptr, 0, 0));
        else
            object.Reset(new CSlider(GuiMouse(), GuiKeyboard(), left, right));
        break;
    case OPGUIOBJECT_CREATEMENUBAR:
        object.Reset(new CMenuBar(ControlRunner(process), GuiMouse()));
        break;
    case OPGUIOBJECT_CREATETEXTWINDOW: {
        // The runner's frame rate serves as its id, as the scene's own window has it.
        CEffectRunner* runner = process.CurrentPolygonManager()->GetEffectRunner();
        const std::uint32_t id = runner != nullptr ? runner->GetFrameRate() : 0;
        auto* window = new CTextWindow(smart_ptr<ILogManager>(GetInterfaceHub()->m_logManager), id);
        object.Reset(window);
        const CTextImage* font = process.Scene().GetDefaultTextImage();
        // The message template, the working text and the name display each take the scene's font
        // separately, and a part the window does not have is skipped.
        if (CTextWindowText* message = window->GetTemplateText(); message != nullptr)
            CTextWindowText::CopyFont(*message, font);
        if (CTextWindowText* working = window->GetWorkingText(); working != nullptr)
            CTextWindowText::CopyFont(*working, font);
        if (CTextWindowName* name = window->GetNameDisplay(); name != nullptr)
            name->CopyFont(font);
        break;
    }
    default:
        // Setting the text window makes nothing new: the scene's existing window is registered
        // under c.n, so the scene and the registry refer to the same object.
        object = process.Scene().GetTextWindowHolder();
        break;
    }
    // The object is registered only after its setup is complete, so a lookup by number cannot find
    // a half-prepared control. Registration can still refuse, which is reported like a taken
    // number.
    if (process.AddGuiObject(object, c.n))
        Ir1(c) = 1;
    else
        ReportNumberTaken(process, c.tag, SYSERR_GUI_OBJECT_EXISTS, c.n);
    trace();
    return 1;
}

// A nonzero c.v deletes the GUI objects of the whole process. Zero limits the command to the
// current GUI object manager, and ir1 becomes 0 when there is no such manager, though the command
// still answers 1.
std::uint32_t DeleteAll(const GuiCommand& c) {
    CSceneScriptProcess& process = c.process;
    if (c.v != 0) {
        process.DeleteAllGuiObjects();
        Ir1(c) = 1;
    } else {
        CGuiObjectManager* manager = process.CurrentGuiObjectManager();
        Ir1(c) = manager != nullptr ? 1 : 0;
        if (manager != nullptr) {
            // The registry entries go before the objects do, so no number still leads to an object
            // the manager is removing.
            process.ForgetGuiObjectsOf(manager);
            manager->RemoveAllObjects();
        }
    }
    process.TraceCommand(c.tag, u"Delete all gui object. full[%s]", TruthText(c.v != 0));
    return 1;
}

// 0x1B-0x23: the flags and draw status of one object.
std::uint32_t ObjectState(const GuiCommand& c) {
    CSceneScriptProcess& process = c.process;
    ScriptPoint point;
    ScriptRect rect;
    // The point or rectangle is popped before the lookup, so a missing object does not leave these
    // operands behind for whatever pops next.
    if (c.subOpcode == OPGUIOBJECT_SETPOS)
        process.PopPointRecord(point);
    else if (c.subOpcode == OPGUIOBJECT_SETEXCLUDE)
        process.PopRect(rect);
    CGuiObject* object = FindGuiObject(process, c.tag, c.n);
    if (object == nullptr)
        return 0;
    const bool on = c.v != 0;
    switch (c.subOpcode) {
    case OPGUIOBJECT_ISACTIVE: {
        const bool value = object->IsActive() != 0;
        Ir1(c) = value ? 1 : 0;
        process.TraceCommand(c.tag, u"Is active gui object [%d] ? [%s]", c.n, TruthText(value));
        break;
    }
    case OPGUIOBJECT_ISVISIBLE: {
        const bool value = object->IsVisible() != 0;
        Ir1(c) = value ? 1 : 0;
        process.TraceCommand(c.tag, u"Is visible gui object [%d] ? [%s]", c.n, TruthText(value));
        break;
    }
    case OPGUIOBJECT_SETACTIVE:
        object->SetActive(on ? 1 : 0);
        process.TraceCommand(c.tag, u"Set active gui object [%d] to [%s]", c.n, TruthText(on));
        break;
    case OPGUIOBJECT_SETVISIBLE:
        object->SetVisible(on ? 1 : 0);
        process.TraceCommand(c.tag, u"Set visible gui object [%d] to [%s]", c.n, TruthText(on));
        break;
    case OPGUIOBJECT_SETPOS:
        object->SetPosition(point.x, point.y);
        process.TraceCommand(c.tag, u"Set gui object [%d] postion. pos(%d,%d)", c.n, point.x, point.y);
        break;
    case OPGUIOBJECT_SETALPHA:
        // A negative alpha stands for 255, so -1 sets 255; values from 0 up are passed on without
        // a cap. The trace shows the operand as given, -1 in that example.
        object->SetAlpha(c.v < 0 ? 255u : static_cast<std::uint32_t>(c.v));
        process.TraceCommand(c.tag, u"Set gui object [%d] alpha. alpha[%d]", c.n, c.v);
        break;
    case OPGUIOBJECT_SETEXCLUDE: {
        const RECT r{rect.left, rect.top, rect.right, rect.bottom};
        object->SetExcludeRect(&r);
        process.TraceCommand(c.tag, u"Set gui object [%d] exclude rect. rect[%s]", c.n,
                             process.FormatRect(rect.left, rect.top, rect.right, rect.bottom, 0));
        break;
    }
    case OPGUIOBJECT_GETPOS: {
        // Both coordinates have to fit into the single ir1 result, so they are packed into one
        // value; the script gets x and y from one read.
        const ScriptPoint at{object->GetX(), object->GetY()};
        Ir1(c) = CScriptProcess::PackPoint(at);
        process.TraceCommand(c.tag, u"Get gui object [%d] position. pos(%d,%d)", c.n, at.x, at.y);
        break;
    }
    // The alpha query is what remains of this range once the cases above are taken.
    default: {
        const auto alpha = static_cast<std::int32_t>(object->GetAlpha());
        Ir1(c) = alpha;
        process.TraceCommand(c.tag, u"Get gui object [%d] alpha. alpha[%d]", c.n, alpha);
        break;
    }
    }
    return 1;
}

// The entry of n, raising 0x8F00033F without it.
const GuiObjectRegistryEntry* Entry(const GuiCommand& c) {
    return FindGuiObjectRecord(c.process, c.tag, c.n);
}

// Adds or deletes the help picture of object c.n through the manager named in its registry entry.
// The item is keyed by the object's own number, so deleting needs no further operand.
std::uint32_t HelpItem(const GuiCommand& c) {
    CSceneScriptProcess& process = c.process;
    // Only the add form has a file name, a position and a relative flag. All three are read before
    // the lookup, so a missing object still consumes the popped ones.
    const std::u16string file = c.subOpcode == OPGUIOBJECT_ADDHELPITEM ? CommandSr(process, 8) : std::u16string();
    ScriptPoint pos;
    std::uint32_t relative = 0;
    if (c.subOpcode == OPGUIOBJECT_ADDHELPITEM) {
        process.PopPointRecord(pos);
        process.PopBool(relative);
    }
    const GuiObjectRegistryEntry* entry = Entry(c);
    if (entry == nullptr)
        return 0;
    // Help items are kept by the manager, so an object without one raises an error here, whereas
    // the focus group commands pass over such an object quietly.
    if (entry->manager == nullptr)
        return process.RaiseCommandError(c.tag, static_cast<std::uint32_t>(SYSERR_NO_GUI_MANAGER));
    const auto number = static_cast<std::uint32_t>(c.n);
    if (c.subOpcode == OPGUIOBJECT_DELETEHELPITEM) {
        entry->manager->RemoveHelpItem(number);
        process.TraceCommand(c.tag, u"Delete help item for gui object [%d].", c.n);
        return 1;
    }
    interface_ptr<CImage> picture = LoadCpuPicture(file);
    // Nothing is added when the picture fails to load. RaisesCreationErrors decides whether the
    // script gets an error naming the file or just the answer 0.
    if (picture.IsEmpty()) {
        if (RaisesCreationErrors(process))
            return process.RaiseCommandError(c.tag, static_cast<std::uint32_t>(SYSERR_PICTURE_NOT_LOADED_TO_SURFACE),
                                             file);
        return 0;
    }
    const POINT at{pos.x, pos.y};
    entry->manager->AddHelpItem(number, picture, &at, relative);
    process.TraceCommand(c.tag, u"Add help item to gui object [%d]. file[%s] pos(%d,%d) rel[%s]", c.n, file, pos.x,
                         pos.y, TruthText(relative != 0));
    return 1;
}

// Sets the time on the presenter of the current GUI object manager. Without a manager or a
// presenter the value is dropped, and the command still traces and answers 1.
std::uint32_t HelpTime(const GuiCommand& c) {
    CSceneScriptProcess& process = c.process;
    const std::int64_t time = CommandIr(process, 8);
    if (CGuiObjectManager* manager = process.CurrentGuiObjectManager(); manager != nullptr)
        if (CHelpItemPresenter* presenter = manager->GetHelpItemPresenter(); presenter != nullptr)
            presenter->SetHelpTime(time);
    // The trace narrows the time to 32 bits; the presenter was given the full 64-bit value.
    process.TraceCommand(c.tag, u"Set help item time. time[%d]", static_cast<std::int32_t>(time));
    return 1;
}

// Runs the focus commands. What c.n means depends on the sub-opcode: setting the focus, group
// membership and move items take an object number, while the group rectangle, group action, group
// deletion and move group take a group number. Only setting the focus and changing membership look
// the object up first.
std::uint32_t Focus(const GuiCommand& c) {
    CSceneScriptProcess& process = c.process;
    CFocusManager* focus = process.Scene().GetFocusManager();
    switch (c.subOpcode) {
    case OPGUIFOCUS_SETFOCUS:
        // The lookup serves only to raise the error for a missing object; the focus manager itself
        // is given the number, not the pointer.
        if (FindGuiObject(process, c.tag, c.n) == nullptr)
            return 0;
        focus->SetFocus(c.n);
        process.TraceCommand(c.tag, u"Set focus for gui object [%d].", c.n);
        break;
    case OPGUIFOCUS_GETFOCUS: {
        const std::int32_t focused = focus->GetFocusObject();
        Ir1(c) = focused;
        process.TraceCommand(c.tag, u"Get focus object. no[%d]", focused);
        break;
    }
    case OPGUIFOCUS_ADDGROUPITEM:
    case OPGUIFOCUS_DELETEGROUPITEM: {
        const GuiObjectRegistryEntry* entry = Entry(c);
        if (entry == nullptr)
            return 0;
        // Objects on GUI layers of their own take no part in groups.
        if (entry->manager != nullptr) {
            // Membership is changed through the object's own manager, with the group number coming
            // from c.v. The trace below is written whether or not there was a manager to tell.
            if (c.subOpcode == OPGUIFOCUS_ADDGROUPITEM)
                entry->manager->SetFocusGroup(static_cast<std::uint32_t>(c.n), c.v);
            else
                entry->manager->ClearFocusGroup(static_cast<std::uint32_t>(c.n));
        }
        if (c.subOpcode == OPGUIFOCUS_ADDGROUPITEM)
            process.TraceCommand(c.tag, u"Add focus to group. no[%d] group[%d]", c.n, c.v);
        else
            process.TraceCommand(c.tag, u"Delete focus from group. no[%d]", c.n);
        break;
    }
    case OPGUIFOCUS_DELETEGROUP:
        focus->DeleteGroup(c.n);
        process.TraceCommand(c.tag, u"Delete focus group. group[%d]", c.n);
        break;
    case OPGUIFOCUS_SETGROUPRECT: {
        ScriptRect rect;
        process.PopRect(rect);
        const RECT r{rect.left, rect.top, rect.right, rect.bottom};
        // A rectangle without area is handed over as null instead of as a rectangle: left 10, top
        // 10, right 10, bottom 50 has right equal to left and so gives null. The trace still shows
        // the four values as popped.
        const bool empty = r.right <= r.left || r.bottom <= r.top;
        focus->SetGroupRect(c.n, empty ? nullptr : &r);
        process.TraceCommand(c.tag, u"Set focus rectangle. group[%d] rect[%s]", c.n,
                             process.FormatRect(rect.left, rect.top, rect.right, rect.bottom, 0));
        break;
    }
    case OPGUIFOCUS_RESETGROUPRECT: {
        const RECT emptied{0, 0, 0, 0};
        focus->SetGroupRect(c.n, &emptied);
        process.TraceCommand(c.tag, u"Reset focus rectangle. group[%d]", c.n);
        break;
    }
    case OPGUIFOCUS_SETGROUPACTION: {
        const std::u16string name = PopText(process);
        const bool queued = c.v != 0;
        // The callback carries the group number as its parameter, sign-extended to 64 bits, so
        // group -1 arrives with all bits set and not as 0xFFFFFFFF. A nonzero c.v has the event
        // queued; zero has it sent to the current thread.
        focus->SetGroupAction(c.n,
                              MakeGuiEventCallback(process, kGuiGroupActionEvent, name,
                                                   static_cast<std::uint64_t>(static_cast<std::int64_t>(c.n)), queued));
        process.TraceCommand(c.tag, u"Set group focus action. group[%d] postmsg[%s] val[%s]", c.n, TruthText(queued),
                             name);
        break;
    }
    case OPGUIFOCUS_RESETGROUPACTION:
        // Resetting hands over an empty callback in place of the one set before.
        focus->SetGroupAction(c.n, smart_ptr<IEffectCallback>());
        process.TraceCommand(c.tag, u"Reset group focus action. group[%d]", c.n);
        break;
    case OPGUIFOCUS_SETMOVEKEY: {
        // The rectangle is only a carrier for four key codes. Its fields in order are the left,
        // right, up and down keys, so keys.top is the right key and keys.right is the up key.
        ScriptRect keys;
        process.PopRect(keys);
        focus->SetMoveKeys(keys.left, keys.top, keys.right, keys.bottom);
        process.TraceCommand(c.tag, u"Set focus move key. left[%d] right[%d] up[%d] down[%d]", keys.left, keys.top,
                             keys.right, keys.bottom);
        break;
    }
    case OPGUIFOCUS_SETMOVEITEM: {
        // The four fields follow the same order as for the move keys: left, right, up, down. A
        // popped 1, 2, 3, 4 therefore makes 2 the right item and 3 the up item of object c.n.
        ScriptRect items;
        process.PopRect(items);
        focus->SetMoveItem(c.n, items.left, items.top, items.right, items.bottom);
        process.TraceCommand(c.tag, u"Set focus move item. no[%d] left[%d] right[%d] up[%d] down[%d]", c.n, items.left,
                             items.top, items.right, items.bottom);
        break;
    }
    // Setting the move group is the last code the entry function lets through. The previous group
    // is popped before the next one.
    default: {
        std::int32_t previous = 0;
        std::int32_t next = 0;
        process.PopInteger(previous);
        process.PopInteger(next);
        focus->SetMoveGroup(c.n, previous, next);
        process.TraceCommand(c.tag, u"Set focus move group. group[%d] prev[%d] next[%d]", c.n, previous, next);
        break;
    }
    }
    return 1;
}

} // namespace

// Routes by range, so the order of the tests matters: each comparison relies on the codes below it
// having been handled already.
std::uint32_t ExecuteGuiObjectCommand(CSceneScriptProcess& process, std::int32_t* continueFlag) {
    // No command of this family ends the turn to wait, so the flag has no use here.
    static_cast<void>(continueFlag);
    const std::uint8_t sub = FetchSubOpcode(process);
    // Both registers are narrowed to 32 bits here for every command, since they mostly hold
    // numbers and flags. HelpTime reads ir8 again because it needs all 64 bits.
    const GuiCommand c{process, sub, CommandTag(kFamilyGuiObject, sub),
                       static_cast<std::int32_t>(CommandIr(process, 8)),
                       static_cast<std::int32_t>(CommandIr(process, 7))};
    // Codes outside the family stop here, which lets the default branches of ObjectState and Focus
    // stand for one particular command each.
    if (sub < OPGUIOBJECT_CREATEMANAGER || sub > OPGUIFOCUS_SETMOVEGROUP)
        return TraceUnknownSubOpcode(process, u"OPGUIOBJECT_UNKNOWN", u"0x%02x is not gui object operand code.", sub);
    if (sub == OPGUIOBJECT_CREATEMANAGER)
        return CreateManager(c);
    if (sub <= OPGUIOBJECT_SETTEXTWINDOW)
        return CreateControl(c);
    switch (sub) {
    case OPGUIOBJECT_DELETE: {
        // A failed deletion is not an error: ir1 becomes 0 and the command still answers 1.
        const bool deleted = process.DeleteGuiObject(c.n);
        Ir1(c) = deleted ? 1 : 0;
        process.TraceCommand(c.tag, u"Delete gui object [%d].", c.n);
        return 1;
    }
    case OPGUIOBJECT_DELETEALL:
        return DeleteAll(c);
    case OPGUIOBJECT_ISEXISTS: {
        // Asks the registry directly instead of through FindGuiObject, so a script can test a
        // missing number and get 0 without the missing-object error.
        const bool exists = process.IsGuiObjectRegistered(c.n);
        Ir1(c) = exists ? 1 : 0;
        process.TraceCommand(c.tag, u"Is exist gui object [%d] ? [%s]", c.n, TruthText(exists));
        return 1;
    }
    case OPGUIOBJECT_ADDHELPITEM:
    case OPGUIOBJECT_DELETEHELPITEM:
        return HelpItem(c);
    case kGuiObjectSetHelpTime:
        return HelpTime(c);
    default:
        break;
    }
    // The deletion, existence and help commands must have left through the switch by now; one
    // below this bound would otherwise end in ObjectState and be taken for the alpha query. What
    // lies above the bound concerns the focus.
    if (sub <= OPGUIOBJECT_GETALPHA)
        return ObjectState(c);
    return Focus(c);
}
