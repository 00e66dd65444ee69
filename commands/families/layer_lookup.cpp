// Registry lookups and picture loading shared by the layer and 2D drawing
// families.

#include "commands/families/layer_lookup.h"

#include "app/errors/system_error.h"
#include "app/hub/interface_hub.h"
#include "commands/families/gui_commands.h"
#include "files/loader/caching_loader.h"
#include "gui/manager/gui_object_manager.h"
#include "image/surface/image.h"
#include "image/surface/pixel_format.h"
#include "scene/layers/layer.h"

// Turns the numbers and file names a script gives into registry entries, layer roles and pictures
// for the command handlers. The finders raise the command's error themselves and then return null,
// so a caller only has to stop. The picture loaders raise nothing and hand back an empty holder,
// leaving the choice of error to the caller.
const LayerRegistryEntry* FindLayerEntry(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t number) {
    const auto& registry = process.GetLayerRegistry();
    const auto found = registry.find(number);
    // An entry that is being cleared, or that holds no object, counts as missing just like an
    // unknown number.
    if (found == registry.end() || found->second.clearing || found->second.object == nullptr) {
        process.RaiseCommandError(tag, static_cast<std::uint32_t>(SYSERR_LAYER_MISSING), number);
        return nullptr;
    }
    return &found->second;
}

void* QueryLayerRole(CSceneScriptProcess& process, std::uint16_t tag, CLayer* layer, std::uint32_t id) {
    void* role = nullptr;
    // A null layer, a failed query and a query that succeeds without a pointer all end in the same
    // error.
    if (layer == nullptr || FAILED(layer->QueryInterface(id, &role)) || role == nullptr) {
        process.RaiseCommandError(tag, static_cast<std::uint32_t>(SYSERR_INTERFACE_QUERY_FAILED));
        return nullptr;
    }
    return role;
}

const GuiObjectRegistryEntry* FindGuiObjectEntry(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t number) {
    // Null is passed on without a second error here; the manager test below raises one of its own.
    const GuiObjectRegistryEntry* entry = FindGuiObjectRecord(process, tag, number);
    if (entry == nullptr)
        return nullptr;
    if (entry->manager == nullptr) {
        process.RaiseCommandError(tag, static_cast<std::uint32_t>(SYSERR_NO_GUI_MANAGER));
        return nullptr;
    }
    return entry;
}

interface_ptr<CImage> LoadDisplayPicture(const std::u16string& name) {
    interface_ptr<CImage> image;
    GetInterfaceHub()->GetLoader()->GetSurfaceImage(image, name);
    return image;
}

interface_ptr<CImage> LoadCpuPicture(const std::u16string& name) {
    interface_ptr<CImage> image;
    GetInterfaceHub()->GetLoader()->LoadImage(image, name);
    return image;
}

interface_ptr<CImage> LoadMaskPicture(const std::u16string& name) {
    interface_ptr<CImage> image = LoadCpuPicture(name);
    // Releasing the image makes a picture in another format look the same to the caller as one
    // that did not load.
    if (!image.IsEmpty() && image->GetFormat() != PixelFormat::A8)
        image.Release();
    return image;
}
