#pragma once
// Finding script-made layers and GUI objects by number for the layer and
// 2D drawing families: the registry entry, a role of the layer, and the
// pictures loaded for them. Each finder raises the command's error when the
// number or the role is missing; it answers null only if the raise returns.

#include <cstdint>
#include <string>

#include "commands/process/scene_script_process.h"
#include "core/memory/interface_ptr.h"

class CEffectRunner;
class CImage;

// The entry of a registered layer; 0x8F00033D with the number otherwise.
const LayerRegistryEntry* FindLayerEntry(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t number);
// The registered layer asked for a role (InterfaceId); 0x8F000340 when it
// has none.
void* QueryLayerRole(CSceneScriptProcess& process, std::uint16_t tag, CLayer* layer, std::uint32_t id);
template <class T>
T* FindLayerAs(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t number, std::uint32_t id) {
    const LayerRegistryEntry* entry = FindLayerEntry(process, tag, number);
    if (entry == nullptr)
        return nullptr;
    return static_cast<T*>(QueryLayerRole(process, tag, entry->object, id));
}

// The entry of a registered GUI object (0x8F00033F with the number) whose
// owning manager exists (0x8F000342).
const GuiObjectRegistryEntry* FindGuiObjectEntry(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t number);

// The picture of a file as a display image through the resource loader, and
// as a CPU image; an empty holder when it does not load.
interface_ptr<CImage> LoadDisplayPicture(const std::u16string& name);
interface_ptr<CImage> LoadCpuPicture(const std::u16string& name);
// A CPU picture usable as a mask (8-bit alpha only); empty otherwise.
interface_ptr<CImage> LoadMaskPicture(const std::u16string& name);
