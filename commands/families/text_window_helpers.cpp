// The routines the text and the numbered text window commands share.

#include "commands/families/text_window_helpers.h"

#include "app/errors/system_error.h"
#include "app/hub/interface_hub.h"
#include "commands/process/command_conventions.h"
#include "commands/process/scene_script_process.h"
#include "core/errors/exception.h"
#include "files/loader/caching_loader.h"
#include "gui/text/text_image.h"
#include "gui/textwindow/text_window.h"
#include "image/surface/image.h"
#include "state/scene/game_scene_interface.h"

namespace {

[[noreturn]] void RaisePictureNotLoaded(CSceneScriptProcess& process, std::uint16_t tag, const std::u16string& name) {
    process.RaiseCommandError(tag, static_cast<std::uint32_t>(SYSERR_PICTURE_NOT_LOADED_TO_SURFACE), name.c_str());
    // The code always has its text, so the raise throws.
    throw CException(u"picture not loaded", static_cast<std::uint32_t>(SYSERR_PICTURE_NOT_LOADED_TO_SURFACE));
}

} // namespace

// An empty name skips the loader and leaves the pointer empty, so the one check below catches both
// an empty name and a failed load. The emptiness of the pointer decides; nothing LoadImage may
// return is looked at.
interface_ptr<CImage> LoadTextCommandImage(CSceneScriptProcess& process, std::uint16_t tag,
                                           const std::u16string& name) {
    interface_ptr<CImage> image;
    if (!name.empty())
        Required(Required(GetInterfaceHub()).GetLoader()).LoadImage(image, name);
    if (image.IsEmpty())
        RaisePictureNotLoaded(process, tag, name);
    return image;
}

void LoadTextFrameImages(CSceneScriptProcess& process, std::uint16_t tag, const std::u16string& windowName,
                         const std::u16string& maskName, interface_ptr<CImage>& window, interface_ptr<CImage>& mask) {
    // Both images load into locals first. If the mask raises, the caller's two pointers still hold
    // what they held before the call.
    interface_ptr<CImage> loadedWindow;
    interface_ptr<CImage> loadedMask;
    if (!windowName.empty())
        loadedWindow = LoadTextCommandImage(process, tag, windowName);
    if (!maskName.empty())
        loadedMask = LoadTextCommandImage(process, tag, maskName);
    // An image whose name was empty is handed over as an empty pointer, so the caller's old one is
    // dropped and not kept.
    window = loadedWindow;
    mask = loadedMask;
}

void CopyDefaultFontToWindow(CSceneScriptProcess& process, CTextWindow& window) {
    // The exception type tells the cases apart: interface_ptr_exception for a missing text image,
    // smart_ptr_exception for a missing record of the window.
    CTextImage* source = process.Scene().GetDefaultTextImage();
    if (source == nullptr)
        throw interface_ptr_exception(1);
    CTextWindowText::CopyFont(MessageAreaText(window), source);
    CTextWindowName* name = window.GetNameDisplay();
    if (name == nullptr)
        throw smart_ptr_exception(1);
    name->CopyFont(source);
}

CTextWindowText& PreparedText(CTextWindow& window) {
    CTextWindowText* text = window.GetWorkingText();
    if (text == nullptr)
        throw smart_ptr_exception(1);
    return *text;
}

CTextWindowText& MessageAreaText(CTextWindow& window) {
    CTextWindowText* text = window.GetTemplateText();
    if (text == nullptr)
        throw smart_ptr_exception(1);
    return *text;
}

// Goes through PreparedText, so a window without a working text throws smart_ptr_exception before
// the image is looked at.
CTextImage& PreparedImage(CTextWindow& window) {
    CTextWindowText& text = PreparedText(window);
    if (text.textImage.IsEmpty())
        throw interface_ptr_exception(1);
    return *text.textImage.Get();
}
