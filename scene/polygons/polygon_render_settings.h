#pragma once
// The render settings of a polygon, as the texture script commands set
// them: the blend mode from a table of eleven, texture filtering on or off,
// and vertex and pixel shaders loaded from files. Each works on the
// polygon's render-state part (IDrawable::QueryInterface (28)) and answers 0
// when that gives no render state.
//
// Shader files and their includes come through the archive mount table (the
// system context's, else the process's); HLSL source (a file with an entry
// name) cannot be compiled here and fails, keeping the old shader.

#include <cstdint>

class IPolygonRenderState;

// Source blend, destination blend, blend operation; a mode outside 0-10 is 0.
std::uint32_t SetPolygonRenderMode(IPolygonRenderState* part, std::int32_t mode);
// On: the resource factory's default filters; off: point sampling.
std::uint32_t SetPolygonRenderFilter(IPolygonRenderState* part, std::int32_t on);
// File given: compiled code, or HLSL with an entry name. No file and no
// entry: the shader is removed. No file but an entry: the entry names a file
// of shader assembly.
std::uint32_t LoadPolygonVertexShader(IPolygonRenderState* part, const char16_t* file, const char16_t* entry);
std::uint32_t LoadPolygonPixelShader(IPolygonRenderState* part, const char16_t* file, const char16_t* entry);

struct PolygonRenderMode {
    std::uint32_t sourceBlend;
    std::uint32_t destBlend;
    std::uint32_t blendOp;
};
// The table row of a mode (outside 0-10: row 0).
PolygonRenderMode GetPolygonRenderMode(std::int32_t mode);
