// System commands on script preparation, the image cache, shader versions,
// movies and the user settings.

#include <string>

#include "app/display/setting_read.h"
#include "app/hub/interface_hub.h"
#include "app/hub/system_context.h"
#include "app/settings/setting_set.h"
#include "app/settings/setting_tables.h"
#include "app/settings/user_settings.h"
#include "app/window/main_window_handler.h"
#include "commands/families/system_command_parts.h"
#include "files/loader/caching_loader.h"
#include "graphics/device/direct3d_info.h"
#include "script/vm/file/script_library.h"
#include "script/vm/file/script_loader.h"
#include "script/vm/variable.h"
#include "state/scene/game_scene_interface.h"

namespace {

// Serves script commands on loading scripts ahead, caching images, shader versions, movie switches
// and the user settings. The sub-opcode is tried against the preparation commands first and then
// against the settings commands. Numbered settings have typed set and get commands, while global
// ones are found by name and hold text. Setting a value only stores it; the scene takes up text,
// sound and input settings through separate update commands or the reset command.
std::uint32_t Item(CSceneScriptProcess& p) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(CommandIr(p, 8)));
}

// This is the script loader of the process's library. The surface commands below use a different
// loader, the one held by the hub.
CScriptLoader& Loader(CSceneScriptProcess& p) {
    return p.GetLibrary().GetLoader();
}

// Direct3D version tokens keep the major number in bits 8-15 and the minor in bits 0-7; the upper
// half marks the shader type and is dropped. 0xFFFE0300 gives the point (3, 0).
std::int64_t PackVersion(std::uint32_t token) {
    return CScriptProcess::PackPoint(
        ScriptPoint{static_cast<std::int32_t>((token >> 8) & 0xFF), static_cast<std::int32_t>(token & 0xFF)});
}

void GetShaderVersion(const SystemCommand& c) {
    CSceneScriptProcess& p = c.process;
    smart_ptr<variable> vertexReference;
    smart_ptr<variable> pixelReference;
    // The vertex reference is popped before the pixel one; swapping the two calls would swap the
    // script's results.
    p.PopArguments(1, &vertexReference);
    p.PopArguments(1, &pixelReference);
    std::uint32_t vertex = 0;
    std::uint32_t pixel = 0;
    CDirect3DInfo info(nullptr, nullptr);
    const bool answered = info.GetShaderVersions(&vertex, &pixel);
    // Both are cleared because the query may have filled one before failing. The references are
    // written in either case, so the script's variables don't keep an old version, and slot 1
    // tells whether the zeros are real.
    if (!answered)
        vertex = pixel = 0;
    vertexReference.Deref()->SetInteger(PackVersion(vertex));
    pixelReference.Deref()->SetInteger(PackVersion(pixel));
    CommandIr(p, 1) = answered ? 1 : 0;
    p.TraceCommandNotice(c.tag, u"Get Direct3D shader version. vertex[%d.%d] pixel[%d.%d]",
                         static_cast<std::int32_t>((vertex >> 8) & 0xFF), static_cast<std::int32_t>(vertex & 0xFF),
                         static_cast<std::int32_t>((pixel >> 8) & 0xFF), static_cast<std::int32_t>(pixel & 0xFF));
}

void IsEnabledMovie(const SystemCommand& c) {
    CSceneScriptProcess& p = c.process;
    const bool onEvent = CommandIr(p, 8) != 0;
    // The settings say what is disabled, so the answer is turned round. With no init settings
    // nothing is disabled and movies count as enabled. A nonzero operand asks about movies on
    // events, 0 about those on background pictures.
    CSettingSet* init = Required(GetSystemContext()).GetInitSettings();
    const bool disabled = init != nullptr && setting_read::Bool(*init, onEvent ? init_setting::DisableMovieOnEvent
                                                                               : init_setting::DisableMovieOnBGPic);
    CommandIr(p, 1) = disabled ? 0 : 1;
    p.TraceCommand(c.tag, u"Is enable play movie [%s] ? %s", onEvent ? u"OnEvent" : u"BGPic", TruthText(!disabled));
}

bool RunScriptPreparation(const SystemCommand& c) {
    CSceneScriptProcess& p = c.process;
    switch (c.sub) {
    case OPSYSTEM_READYTOLOAD: {
        // This command hands the loader's status code to the script unchanged, while the next one
        // reduces a result code to yes or no.
        const std::int32_t code = Loader(p).GetStatus();
        CommandIr(p, 1) = code;
        p.TraceCommandNotice(c.tag, u"Ready to load script. code[0x%08x]", static_cast<std::uint32_t>(code));
        return true;
    }
    case OPSYSTEM_ISREADYTOLOAD: {
        const std::int32_t code = Loader(p).GetResult();
        // Codes are judged by sign: 0 and positive values count as ready, and anything from
        // 0x80000000 up is negative and answers 0.
        CommandIr(p, 1) = code >= 0 ? 1 : 0;
        p.TraceCommandNotice(c.tag, u"Is ready to load script ? code[0x%08x(%s)]", static_cast<std::uint32_t>(code),
                             TruthText(code >= 0));
        return true;
    }
    case OPSYSTEM_PREPARESCRIPT: {
        const std::u16string name = CommandSr(p, 8);
        const std::int32_t code = Loader(p).RequestFile(name);
        // The raw code is answered here, so the script must test its sign itself; ISPREPARESCRIPT
        // gives the plain 1 or 0 for the same name.
        CommandIr(p, 1) = code;
        p.TraceCommandNotice(c.tag, u"Prepare script. file[%s] code[0x%08x]", name, static_cast<std::uint32_t>(code));
        return true;
    }
    case OPSYSTEM_ISPREPARESCRIPT: {
        const std::u16string name = CommandSr(p, 8);
        const std::int32_t code = Loader(p).GetLoadState(name);
        CommandIr(p, 1) = code >= 0 ? 1 : 0;
        p.TraceCommandNotice(c.tag, u"Do script [%s] prepared ? %s (code[0x%08x])", name, TruthText(code >= 0),
                             static_cast<std::uint32_t>(code));
        return true;
    }
    case OPSYSTEM_EXPIRESCRIPT: {
        const std::u16string name = CommandSr(p, 8);
        const std::uint32_t code = Loader(p).Release(name);
        // Release answers an unsigned code, so only 0 counts as success. The sign test used for
        // the other loader codes would be true for every value here.
        CommandIr(p, 1) = code == 0 ? 1 : 0;
        p.TraceCommandNotice(c.tag, u"Expire script cache. file[%s] code[0x%08x]", name, code);
        return true;
    }
    case OPSYSTEM_CACHESURFACE: {
        const std::u16string name = CommandSr(p, 8);
        const bool cached = Required(Required(GetInterfaceHub()).GetLoader()).CacheSurface(name);
        CommandIr(p, 1) = cached ? 1 : 0;
        p.TraceCommandNotice(c.tag, u"Cache surface. file[%s] iscached[%s]", name, TruthText(cached));
        return true;
    }
    case OPSYSTEM_EXPIRESURFACE: {
        const std::u16string name = CommandSr(p, 8);
        const bool expired = Required(Required(GetInterfaceHub()).GetLoader()).ExpireSurface(name);
        CommandIr(p, 1) = expired ? 1 : 0;
        p.TraceCommandNotice(c.tag, u"Expire surface. file[%s] isexpired[%s]", name, TruthText(expired));
        return true;
    }
    case OPSYSTEM_GETSHADERVERSION:
        GetShaderVersion(c);
        return true;
    case OPSYSTEM_ISENABLEDMOVIE:
        IsEnabledMovie(c);
        return true;
    default:
        return false;
    }
}

bool RunUserSettings(const SystemCommand& c) {
    CSceneScriptProcess& p = c.process;
    switch (c.sub) {
    case OPSYSTEM_RESETSETTINGS: {
        // The reload must come before the three scene updates, as they are what brings the
        // reloaded values into the scene. Slot 1 reports only the reload.
        const bool reloaded = Required(GetInterfaceHub()).m_mainWindowHandler.Deref()->ReloadUserSettings();
        // What the reload kept is applied even when it failed.
        p.Scene().UpdateTextSettings();
        p.Scene().UpdateSoundSettings();
        p.Scene().UpdateInputSettings();
        CommandIr(p, 1) = reloaded ? 1 : 0;
        p.TraceCommandNotice(c.tag, u"Reset local settings");
        return true;
    }
    case OPSYSTEM_SETSETTINGINTEGER: {
        const std::uint32_t item = Item(p);
        const std::int64_t value = CommandIr(p, 7);
        CommandIr(p, 1) = SettingsOf().SetInteger(item, value) ? 1 : 0;
        // The item number is unsigned but cast back for the trace, so an operand of -1 is looked
        // up as 0xFFFFFFFF and printed as -1.
        p.TraceCommandNotice(c.tag, u"Set settings. item[%d] value[%lld]", static_cast<std::int32_t>(item), value);
        return true;
    }
    case OPSYSTEM_SETSETTINGFLOAT: {
        const std::uint32_t item = Item(p);
        // The value comes from float slot 7, while the item number stays in integer slot 8.
        const double value = CommandFr(p, 7);
        CommandIr(p, 1) = SettingsOf().SetFloat(item, value) ? 1 : 0;
        p.TraceCommandNotice(c.tag, u"Set settings. item[%d] value[%f]", static_cast<std::int32_t>(item), value);
        return true;
    }
    case OPSYSTEM_SETSETTINGSTRING: {
        const std::uint32_t item = Item(p);
        // The text is in string slot 8, not 7: strings have their own slots, so the item number in
        // integer slot 8 does not displace it.
        const std::u16string text = CommandSr(p, 8);
        CommandIr(p, 1) = SettingsOf().SetText(item, text) ? 1 : 0;
        p.TraceCommandNotice(c.tag, u"Set settings. item[%d] value[%s]", static_cast<std::int32_t>(item), text);
        return true;
    }
    case OPSYSTEM_GETSETTINGINTEGER: {
        const std::uint32_t item = Item(p);
        std::int64_t value = 0;
        // Sets 0 again in case the getter changed the value before failing. The script can't tell
        // a missing item from a stored 0, as no success flag is answered.
        if (!SettingsOf().GetInteger(item, value))
            value = 0;
        CommandIr(p, 1) = value;
        p.TraceCommandNotice(c.tag, u"Get settings. item[%d]", static_cast<std::int32_t>(item));
        return true;
    }
    case OPSYSTEM_GETSETTINGFLOAT: {
        const std::uint32_t item = Item(p);
        double value = 0;
        if (!SettingsOf().GetFloat(item, value))
            value = 0;
        CommandFr(p, 1) = value;
        p.TraceCommandNotice(c.tag, u"Get settings. item[%d]", static_cast<std::int32_t>(item));
        return true;
    }
    case OPSYSTEM_GETSETTINGSTRING: {
        const std::uint32_t item = Item(p);
        std::u16string text;
        // As with the numbers, a failed read answers a neutral value, here an empty text, and the
        // trace names only the item.
        if (!SettingsOf().GetText(item, text))
            text.clear();
        CommandSr(p, 1) = text;
        p.TraceCommandNotice(c.tag, u"Get settings. item[%d]", static_cast<std::int32_t>(item));
        return true;
    }
    case OPSYSTEM_SETGLOBALSETTINGS: {
        const std::u16string name = CommandSr(p, 8);
        const std::u16string text = CommandSr(p, 7);
        CommandIr(p, 1) = SettingsOf().SetGlobalText(name, text) ? 1 : 0;
        p.TraceCommandNotice(c.tag, u"Set global settings. item[%s] value[%s]", name, text);
        return true;
    }
    case OPSYSTEM_GETGLOBALSETTINGS: {
        const std::u16string name = CommandSr(p, 8);
        smart_ptr<variable> reference;
        // The text goes back through this reference, which leaves slot 1 free for the found flag.
        // A script can so tell a missing global from one that holds an empty text.
        p.PopArguments(1, &reference);
        std::u16string text;
        const bool found = SettingsOf().GetGlobalText(name, text);
        if (!found)
            text.clear();
        // Written even when nothing was found, so the script's variable is emptied and does not
        // keep its earlier text.
        reference.Deref()->SetString(text);
        CommandIr(p, 1) = found ? 1 : 0;
        p.TraceCommandNotice(c.tag, u"Get global settings. item[%s] value[%s]", name, text);
        return true;
    }
    case OPSYSTEM_DELETEGLOBALSETTINGS: {
        const std::u16string name = CommandSr(p, 8);
        // No answer is written, so slot 1 keeps what it held; a script that needs to know asks
        // ISEXISTSGLOBALSETTINGS.
        SettingsOf().DeleteGlobalText(name);
        p.TraceCommandNotice(c.tag, u"Delete global settings. item[%s]", name);
        return true;
    }
    case OPSYSTEM_ISEXISTSGLOBALSETTINGS: {
        const std::u16string name = CommandSr(p, 8);
        const bool exists = SettingsOf().HasSetting(name);
        CommandIr(p, 1) = exists ? 1 : 0;
        p.TraceCommandNotice(c.tag, u"Is exist global settings [%s] ? %s", name, TruthText(exists));
        return true;
    }
    // The three update commands let a script store several settings and then have the scene take
    // them up once. They answer nothing in slot 1.
    case OPSYSTEM_UPDATETEXTSETTINGS:
        p.Scene().UpdateTextSettings();
        p.TraceCommandNotice(c.tag, u"Set text settings.");
        return true;
    case OPSYSTEM_UPDATESOUNDSETTINGS:
        p.Scene().UpdateSoundSettings();
        p.TraceCommandNotice(c.tag, u"Set sound settings.");
        return true;
    case OPSYSTEM_UPDATEINPUTSETTINGS:
        p.Scene().UpdateInputSettings();
        p.TraceCommandNotice(c.tag, u"Set input settings.");
        return true;
    default:
        return false;
    }
}

} // namespace

// False comes back only when neither group knows the sub-opcode. As this is the last part the
// dispatch tries, the code is then traced as unknown.
bool RunSettingsCommand(const SystemCommand& c) {
    return RunScriptPreparation(c) || RunUserSettings(c);
}
