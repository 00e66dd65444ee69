// What the GUI command families share.

#include <cstdint>
#include <string>

#include "app/errors/system_error.h"
#include "app/hub/interface_hub.h"
#include "commands/families/gui_commands.h"
#include "commands/process/command_conventions.h"
#include "scene/drawables/gui_object.h"
#include "script/vm/script_thread.h"
#include "script/vm/variable.h"

// Gives the GUI command families their input sources, object lookups and event callbacks. The
// lookups build on one another: the role lookup asks for the object, which asks for the registry
// entry, so a missing number is raised once at the bottom and the callers above just pass the null
// on.
CScaledMouse* GuiMouse() {
    return GetInterfaceHub()->GetMouse();
}

CVirtualKeyboard* GuiKeyboard() {
    return GetInterfaceHub()->GetVirtualKeyboard();
}

const GuiObjectRegistryEntry* FindGuiObjectRecord(CSceneScriptProcess& process, std::uint16_t tag,
                                                  std::int32_t number) {
    const auto& registry = process.GetGuiObjectRegistry();
    const auto found = registry.find(number);
    // An entry marked as clearing or holding no object counts as missing, so a returned entry has
    // a non-null object.
    if (found == registry.end() || found->second.clearing || found->second.object == nullptr) {
        process.RaiseCommandError(tag, static_cast<std::uint32_t>(SYSERR_GUI_OBJECT_MISSING), number);
        return nullptr;
    }
    return &found->second;
}

CGuiObject* FindGuiObject(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t number) {
    const GuiObjectRegistryEntry* entry = FindGuiObjectRecord(process, tag, number);
    return entry != nullptr ? entry->object : nullptr;
}

void* FindGuiObjectRole(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t number, std::uint32_t id) {
    CGuiObject* object = FindGuiObject(process, tag, number);
    if (object == nullptr)
        return nullptr;
    void* role = nullptr;
    // A query that succeeds but leaves the role null fails too. This raise carries no object
    // number.
    if (FAILED(object->QueryInterface(id, &role)) || role == nullptr) {
        process.RaiseCommandError(tag, static_cast<std::uint32_t>(SYSERR_INTERFACE_QUERY_FAILED));
        return nullptr;
    }
    return role;
}

smart_ptr<IEffectCallback> MakeGuiEventCallback(CSceneScriptProcess& process, std::uint64_t code,
                                                const std::u16string& name, std::uint64_t parameter, bool toQueue) {
    smart_ptr<IEffectCallback> holder;
    // The thread number is taken now, so the event belongs to the thread that set it up.
    process.MakeEventCallback(holder, CurrentThreadNumber(process), code, name.c_str(), parameter, toQueue ? 1 : 0);
    return holder;
}
