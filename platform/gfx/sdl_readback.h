#pragma once
// For tests under a display: a pixel of what the SDL window shows.

#include <cstdint>

namespace platform::gfx::sdl {

// 0xAARRGGBB of the first SDL window's surface at (x, y); 0 when there is none.
// On the user-interface thread only.
std::uint32_t ReadShownPixel(std::int32_t x, std::int32_t y);

} // namespace platform::gfx::sdl
