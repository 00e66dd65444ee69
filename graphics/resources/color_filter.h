#pragma once
// The colour filters: pixel shaders of the built-in pack (resource "BINARY"
// 201) put into a render state with their colour constant.

#include <cstdint>

#include "graphics/resources/render_state.h"

// Ids 33-36 and 38-41 (sepia, grey, flip, mosaic, add, subtract, multiply,
// YUV blend). False for another id, a missing or malformed pack, a filter the
// device's pixel-shader version cannot run, a failed creation, or a refused
// colour upload (the new pixel shader is then removed again).
bool LoadColorFilterShader(std::uint32_t filterId, CRenderState& state, std::uint32_t argb);
