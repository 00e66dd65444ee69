#pragma once
// Translations between Direct3D formats and the engine's pixel-format codes,
// the format names of the logs and reports, and the red-blue swap.

#include <cstdint>

#include "platform/gfx/d3d9_types.h"

// 0 (D3DFMT_UNKNOWN) for codes the device does not draw in.
D3DFORMAT PixelFormatToD3DFormat(std::uint32_t pixelFormat);
// 0 for formats without an engine code.
std::uint32_t D3DFormatToPixelFormat(std::uint32_t format);
// The enumeration's spelling; "D3DFMT_UNKNOWN" for any value it does not define.
const char16_t* D3DFormatName(std::uint32_t format);
// Exchanges bytes 0 and 2 of a 24-bit colour; the top byte becomes 0.
std::uint32_t SwapRedBlue(std::uint32_t color);
