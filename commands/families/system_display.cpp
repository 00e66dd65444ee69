// System commands on the window caption, full-screen mode, the screen sizes
// and the display resolution.

#include <string>

#include "app/hub/interface_hub.h"
#include "app/hub/system_context.h"
#include "app/settings/setting_set.h"
#include "app/settings/setting_tables.h"
#include "app/settings/user_settings.h"
#include "app/window/main_window_handler.h"
#include "commands/families/system_command_parts.h"
#include "graphics/device/direct3d_device.h"
#include "platform/window/window.h"

namespace {

// Serves script commands on the window caption, full-screen mode, screen sizes and the resolution
// number. A mode change has two steps: the new value is stored in the user settings, then a
// message asks the main window to apply it. Sizes are read from the graphics device and answered
// as one packed point, while resolution numbers are checked with the window handler.
bool IsFullScreen() {
    std::int64_t value = 0;
    return SettingsOf().GetInteger(user_setting::IsFullScreen, value) && value != 0;
}

// Both message parameters are 0, so the message says only that the mode should be applied, not
// which one. Callers must store the new setting before calling this.
void ApplyDisplayMode() {
    Required(GetInterfaceHub())
        .PostWindowMessage(static_cast<std::uint32_t>(EngineWindowMessage::ApplyDisplayMode), 0, 0);
}

bool HasResolution(std::int32_t n) {
    return Required(GetInterfaceHub()).m_mainWindowHandler.Deref()->HasResolution(n);
}

// Besides tracing, this writes the script's answer. The getter comes in as a member pointer so
// that the three size commands share one failure rule: no device or a failed getter answers 0 by
// 0.
void TraceSize(const SystemCommand& c, const char16_t* what,
               bool (CGraphicsDevice::*get)(std::uint32_t*, std::uint32_t*) const) {
    CSceneScriptProcess& p = c.process;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    CGraphicsDevice* device = Required(GetSystemContext()).m_graphicsDevice.GetPointer();
    // Both values are cleared again because a getter may have filled one of them before failing.
    if (device == nullptr || !(device->*get)(&width, &height))
        width = height = 0;
    CommandIr(p, 1) =
        CScriptProcess::PackPoint(ScriptPoint{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)});
    p.TraceCommandNotice(c.tag, u"Get %s size. width[%d] height[%d]", what, static_cast<std::int32_t>(width),
                         static_cast<std::int32_t>(height));
}

} // namespace

bool RunDisplayCommand(const SystemCommand& c) {
    CSceneScriptProcess& p = c.process;
    switch (c.sub) {
    case OPSYSTEM_SETCAPTION: {
        const std::u16string text = CommandSr(p, 8);
        platform::window::SetWindowTextW(Required(GetInterfaceHub()).GetMainWindow(), text.c_str());
        p.TraceCommandNotice(c.tag, u"Set window caption. text[%s]", text);
        return true;
    }
    case OPSYSTEM_RESETCAPTION: {
        std::u16string title;
        // Without system settings or a title item the window gets an empty caption instead of
        // keeping the script's one.
        CSettingSet* settings = Required(GetSystemContext()).GetSystemSettings();
        if (settings == nullptr || !settings->GetItemText(system_setting::Title, title))
            title.clear();
        platform::window::SetWindowTextW(Required(GetInterfaceHub()).GetMainWindow(), title.c_str());
        p.TraceCommandNotice(c.tag, u"Reset window caption.");
        return true;
    }
    case OPSYSTEM_ISFULLSCREEN: {
        const bool full = IsFullScreen();
        CommandIr(p, 1) = full ? 1 : 0;
        p.TraceCommandNotice(c.tag, u"Is full screen mode ? %s", TruthText(full));
        return true;
    }
    case OPSYSTEM_SETFULLSCREEN: {
        // Any nonzero operand means full screen and is stored as 1, so 5 and 1 leave the same
        // setting.
        const bool full = CommandIr(p, 8) != 0;
        SettingsOf().SetInteger(user_setting::IsFullScreen, full ? 1 : 0);
        ApplyDisplayMode();
        p.TraceCommandNotice(c.tag, u"Set full screen mode. [%s]", TruthText(full));
        return true;
    }
    case OPSYSTEM_SWITCHSCREEN: {
        // A setting that can't be read counts as windowed, so switching then turns full screen on.
        const bool old = IsFullScreen();
        SettingsOf().SetInteger(user_setting::IsFullScreen, old ? 0 : 1);
        ApplyDisplayMode();
        p.TraceCommandNotice(c.tag, u"Switch screen mode. [%s] -> [%s]", TruthText(old), TruthText(!old));
        return true;
    }
    case OPSYSTEM_GETDRAWSIZE:
        TraceSize(c, u"draw screen", &CGraphicsDevice::GetScreenSize);
        return true;
    case OPSYSTEM_GETWINDOWSIZE:
        TraceSize(c, u"window", &CGraphicsDevice::GetWindowSize);
        return true;
    case OPSYSTEM_GETSCREENSIZE:
        TraceSize(c, u"screen", &CGraphicsDevice::GetFullScreenSize);
        return true;
    case OPSYSTEM_ISVALIDRESOLUTION: {
        const auto n = static_cast<std::int32_t>(CommandIr(p, 8));
        const bool valid = HasResolution(n);
        CommandIr(p, 1) = valid ? 1 : 0;
        p.TraceCommandNotice(c.tag, u"Is valid resolution number [%d] ? %s", n, TruthText(valid));
        return true;
    }
    case OPSYSTEM_GETRESOLUTION: {
        std::int64_t value = 0;
        if (!SettingsOf().GetInteger(user_setting::ResolutionSelect, value))
            value = 0;
        // The casts keep the low 32 bits of the stored value: 0x100000001 reads as 1, and -1 stays
        // -1. A missing setting has already become 0.
        const auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
        CommandIr(p, 1) = n;
        p.TraceCommandNotice(c.tag, u"Get screen resultion. resolution number [%d]", n);
        return true;
    }
    case OPSYSTEM_SETRESOLUTION: {
        const auto n = static_cast<std::int32_t>(CommandIr(p, 8));
        // The check is the same one the validity command uses, so a number it accepts can also be
        // set. A rejected number changes no setting, posts nothing and answers 0.
        const bool valid = HasResolution(n);
        if (valid) {
            SettingsOf().SetInteger(user_setting::ResolutionSelect, n);
            ApplyDisplayMode();
        }
        CommandIr(p, 1) = valid ? 1 : 0;
        p.TraceCommandNotice(c.tag, u"Set screen resolution. resolution number [%d]", n);
        return true;
    }
    default:
        return false;
    }
}
