#pragma once
// What the text commands (family 0xA7) and the numbered text window
// commands (family 0xC4) share: the frame images of a window, the default
// font copied into a window, and the prepared message's records.

#include <cstdint>
#include <string>

#include "core/memory/interface_ptr.h"

class CImage;
class CSceneScriptProcess;
class CTextImage;
class CTextWindow;
struct CTextWindowText;

// Loads a window image and a mask, each only when its name is not empty.
// The first that cannot be loaded raises 0x8F000333 with its name, before
// anything is kept (an image loaded before it is released again).
void LoadTextFrameImages(CSceneScriptProcess& process, std::uint16_t tag, const std::u16string& windowName,
                         const std::u16string& maskName, interface_ptr<CImage>& window, interface_ptr<CImage>& mask);

// One image through the hub's loader; raises 0x8F000333 with the name
// (also for an empty one) when there is none.
interface_ptr<CImage> LoadTextCommandImage(CSceneScriptProcess& process, std::uint16_t tag, const std::u16string& name);

// The scene's default text image into the window's message and name areas;
// interface_ptr_exception (1) when the scene has none.
void CopyDefaultFontToWindow(CSceneScriptProcess& process, CTextWindow& window);

// The prepared message's record; never null.
CTextWindowText& PreparedText(CTextWindow& window);
// The message area's record; never null.
CTextWindowText& MessageAreaText(CTextWindow& window);

// The prepared message's text image; interface_ptr_exception (1) without one.
CTextImage& PreparedImage(CTextWindow& window);
