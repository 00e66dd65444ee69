#pragma once
// For tests under a display: a pixel of what the SDL window shows.

#include <cstdint>
#include <vector>

namespace platform::gfx::sdl {

// 0xAARRGGBB of the first SDL window's surface at (x, y); 0 when there is none.
// On the user-interface thread only.
std::uint32_t ReadShownPixel(std::int32_t x, std::int32_t y);
// The whole surface of the first SDL window as 0xFFRRGGBB rows; false when
// there is none.
bool ReadShownFrame(std::vector<std::uint32_t>& pixels, std::int32_t& width, std::int32_t& height);

} // namespace platform::gfx::sdl
