// The system command dispatch, the application commands and the script
// message boxes.

#include <memory>
#include <string>

#include "app/hub/interface_hub.h"
#include "app/hub/message_box_exchange.h"
#include "app/hub/system_context.h"
#include "app/hub/typed_value_map.h"
#include "app/window/main_window_handler.h"
#include "commands/events/event_callbacks.h"
#include "commands/events/script_event_code.h"
#include "commands/families/system_command_parts.h"
#include "core/memory/smart_ptr.h"
#include "core/system/library.h"
#include "platform/module/module.h"
#include "platform/shell/launch.h"
#include "script/vm/script_thread.h"
#include "state/scene/game_scene_interface.h"

namespace {

// Runs one sub-opcode of the system family by offering it to the application, file, display and
// settings parts in turn until one claims it. Handlers read operands from numbered slots of the
// process, mostly 8 and 7, and leave an answer, where there is one, in slot 1. Work that belongs
// to the main window is posted to it through the hub and not done in place. A message box passes
// its texts and its notifier through the hub's typed value map while the script thread waits for
// the closing event. Dialog results are taken from that same map by a separate command.
void PostEngineMessage(EngineWindowMessage message, platform::window::WPARAM wParam = 0,
                       platform::window::LPARAM lParam = 0) {
    Required(GetInterfaceHub()).PostWindowMessage(static_cast<std::uint32_t>(message), wParam, lParam);
}

CMainWindowHandler& WindowHandler() {
    return *Required(GetInterfaceHub()).m_mainWindowHandler.Deref();
}

using ShellExecuteFunction = std::intptr_t (*)(void*, const char16_t*, const char16_t*, const char16_t*,
                                               const char16_t*, std::int32_t);

// Through the shell library's export, as the library may be absent.
bool ShellOpen(const std::u16string& file) {
    platform::module::HMODULE shell = LoadShell32();
    if (shell == nullptr)
        return false;
    auto function = reinterpret_cast<ShellExecuteFunction>(platform::module::GetProcAddress(shell, "ShellExecuteW"));
    // ShellExecute answers a value above 32 on success and an error number up to 32 otherwise. A
    // missing export leaves 0, so it counts as a failed start just like a refused file.
    const std::intptr_t answer =
        function != nullptr ? function(nullptr, nullptr, file.c_str(), nullptr, nullptr, platform::shell::kSwShowNormal)
                            : 0;
    platform::module::FreeLibrary(shell);
    return answer > 32;
}

// Integer and string slots are numbered separately, so the kind code and the text can both sit in
// slot 8. The turn ends only on the path that starts a wait; without a map the function returns
// early and the script continues.
void ShowMessageBox(const SystemCommand& c) {
    CSceneScriptProcess& p = c.process;
    const ScriptMessageBoxKind kind = ScriptMessageBoxKindOf(CommandIr(p, 8));
    const std::u16string text = CommandSr(p, 8);
    const std::u16string caption = CommandSr(p, 7);
    CScriptThread& thread = Required(p.GetCurrentThread());
    CTypedValueMap* shared = Required(GetInterfaceHub()).m_typedValueMap.GetPointer();
    if (shared == nullptr) {
        // No window thread to show it: the box counts as not answered and the
        // thread goes on.
        p.TraceCommand(c.tag, u"Open message box. text[%s] caption[%s]", text, caption);
        return;
    }
    CTypedValueMap& map = *shared;
    // The callback names the thread that is about to wait, so the number is taken before anything
    // is stored or posted. The notifier built from it moves into the request.
    smart_ptr<CEventCallback> callback = p.CreateEventCallback(
        thread.GetNumber(), static_cast<std::uint64_t>(ScriptEventCode::MessageBoxClosed), nullptr, kind.style, 0);
    const bool stored =
        StoreMessageBoxRequest(map, text, caption, std::make_unique<CMessageBoxEventNotifier>(std::move(callback)));
    // The thread waits before the box is asked for: the window thread may
    // answer at once, and starting the wait later would drop that answer.
    thread.WaitForEvent(CScriptThread::kInfinite);
    if (stored)
        PostEngineMessage(EngineWindowMessage::ShowScriptMessageBox, static_cast<std::uint32_t>(kind.positive),
                          kind.style);
    EndTurn(p, c.continueFlag, kFamilySystem, c.sub);
    p.TraceCommand(c.tag, u"Open message box. text[%s] caption[%s]", text, caption);
}

} // namespace

CUserSettings& SettingsOf() {
    return Required(Required(GetInterfaceHub()).GetUserSettings());
}

// Example: 0x21 gives MB_YESNO with MB_ICONQUESTION and IDYES as the positive button. Unlisted
// button bits fall back to a lone OK, unlisted icon bits show no icon, and bits above the low
// eight are ignored.
ScriptMessageBoxKind ScriptMessageBoxKindOf(std::int64_t code) {
    using namespace platform::window;
    ScriptMessageBoxKind kind{MB_OK, IDOK};
    switch (code & 0xF0) {
    case 0x10:
        kind = {MB_OKCANCEL, IDOK};
        break;
    case 0x20:
        kind = {MB_YESNO, IDYES};
        break;
    case 0x30:
        kind = {MB_YESNOCANCEL, IDYES};
        break;
    default:
        break;
    }
    // The icon is added second because the button cases assign the whole struct and would wipe an
    // icon bit set earlier.
    switch (code & 0x0F) {
    case 1:
        kind.style |= MB_ICONQUESTION;
        break;
    case 2:
        kind.style |= MB_ICONASTERISK;
        break;
    case 3:
        kind.style |= MB_ICONEXCLAMATION;
        break;
    default:
        break;
    }
    return kind;
}

// True means the sub-opcode was recognised, not that the action succeeded; where success matters
// it is told through slot 1.
bool RunApplicationCommand(const SystemCommand& c) {
    CSceneScriptProcess& p = c.process;
    switch (c.sub) {
    case OPSYSTEM_POSTQUIT:
        if (c.continueFlag != nullptr)
            *c.continueFlag = 0;
        // Quitting deactivates the process at once, before the window is told to terminate. The
        // exit command further down only posts its question and leaves the process active, since
        // the answer may be no.
        p.SetActive(0);
        PostEngineMessage(EngineWindowMessage::Terminate);
        p.TraceCommandNotice(c.tag, u"Post quit message to system.");
        return true;
    case OPSYSTEM_POSTRESET:
        // A reset is reserved on the scene and needs no window message, unlike quit and exit.
        p.Scene().ReserveResetStatus(0);
        if (c.continueFlag != nullptr)
            *c.continueFlag = 0;
        p.TraceCommandNotice(c.tag, u"Post reset message to system.");
        return true;
    case OPSYSTEM_POSTEXIT:
        PostEngineMessage(EngineWindowMessage::ConfirmExit);
        if (c.continueFlag != nullptr)
            *c.continueFlag = 0;
        p.TraceCommandNotice(c.tag, u"Post exit message to system.");
        return true;
    case OPSYSTEM_SETEXITEVENT: {
        const std::u16string name = CommandSr(p, 8);
        smart_ptr<CEventCallback> event = p.CreateQueueEventCallback(
            static_cast<std::uint64_t>(ScriptEventCode::ExitRequested), name, CurrentThreadNumber(p));
        // The script event is wrapped in a window callback because the window handler only knows
        // that interface. The event carries the name from slot 8 and the number of the thread that
        // set it.
        smart_ptr<IWindowCallback> callback(new CExitEventCallback(std::move(event)));
        WindowHandler().SetExitCallback(callback);
        p.TraceCommandNotice(c.tag, u"Set exit callback on system. arg[%s]", name);
        return true;
    }
    case OPSYSTEM_RESETEXITEVENT:
        // An empty pointer replaces the stored callback, which is how the exit event is switched
        // off.
        WindowHandler().SetExitCallback(smart_ptr<IWindowCallback>());
        p.TraceCommandNotice(c.tag, u"Reset exit callback on system.");
        return true;
    case OPSYSTEM_SHELLEXEC: {
        const std::u16string file = CommandSr(p, 8);
        CommandIr(p, 1) = ShellOpen(file) ? 1 : 0;
        p.TraceCommandNotice(c.tag, u"Shell execute. FileName[%s]", file);
        return true;
    }
    case OPSYSTEM_CREATEPROCESS: {
        const std::u16string program = CommandSr(p, 8);
        const std::u16string line = CommandSr(p, 7);
        // An empty argument string is passed as null, so the program is started without a command
        // line of its own.
        const bool started = platform::shell::CreateProcessW(program.c_str(), line.empty() ? nullptr : line.c_str(),
                                                             platform::shell::kCreateDefaultErrorMode |
                                                                 platform::shell::kNormalPriorityClass);
        CommandIr(p, 1) = started ? 1 : 0;
        p.TraceCommandNotice(c.tag, u"Create process. FileName[%s] Argument[\"%s\"]", program, line);
        return true;
    }
    case OPSYSTEM_MESSAGEBOX:
        ShowMessageBox(c);
        return true;
    case OPSYSTEM_GETDIALOGRESULT: {
        const std::int64_t which = CommandIr(p, 8);
        std::int32_t answer = -1;
        CTypedValueMap* map = Required(GetInterfaceHub()).m_typedValueMap.GetPointer();
        // Only 0 and 1 name a dialog result. Any other number, or a missing map, skips the lookup
        // and answers -1.
        if ((which == 0 || which == 1) && map != nullptr)
            answer = TakeDialogResult(*map, static_cast<std::uint32_t>(which));
        CommandIr(p, 1) = answer;
        p.TraceCommand(c.tag, u"Get dialog result. result[%d]", answer);
        return true;
    }
    default:
        return false;
    }
}

std::uint32_t ExecuteSystemCommand(CSceneScriptProcess& process, std::int32_t* continueFlag) {
    const std::uint8_t sub = FetchSubOpcode(process);
    const SystemCommand command{process, continueFlag, sub, CommandTag(kFamilySystem, sub)};
    // Evaluation stops at the first part that answers true, so a sub-opcode runs once at most. A
    // part must therefore answer false without side effects for codes it does not own.
    if (RunApplicationCommand(command) || RunFileCommand(command) || RunDisplayCommand(command) ||
        RunSettingsCommand(command))
        return 1;
    return TraceUnknownSubOpcode(process, u"OPSYSTEM_UNKNOWN", u"0x%02x is not system operand code.", sub);
}
