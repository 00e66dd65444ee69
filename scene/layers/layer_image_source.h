#pragma once
// Where a layer manager's images come from: the caching loader of the
// running game. Kept as two free functions so that the scene library does
// not depend on the loader.

#include <cstdint>

#include "core/memory/interface_ptr.h"

class CImage;

// The cached or newly loaded image of that name; false with out empty when
// it cannot be had.
bool LoadLayerImage(interface_ptr<CImage>& out, const char16_t* name);
// A new image; a width or height of 0 means the display's size. False with
// out empty on failure.
bool CreateLayerImage(interface_ptr<CImage>& out, std::uint32_t width, std::uint32_t height, std::uint32_t alpha);
