#pragma once
// Textured quads built on the CPU into a CVertexBuffer: the 2D and 3D vertex
// layouts, the gradient modes that spread z, rhw, normal and colour over the
// corners, rotation about the buffer's centre, the rectangle fit of 3D quads
// and the cut of a quad into the tiles of a grid.
//
// Corners come in the order top-left, top-right, bottom-left, bottom-right;
// one quad is the triangles 0 1 3 and 3 2 0. The flags word holds the colour
// gradient mode in bits 0-2, the normal mode in bits 4-6 (3D), the z mode in
// bits 8-10 and the rhw mode in bits 12-14 (2D).

#include <cstdint>

#include "graphics/resources/vertex_buffer.h"
#include "platform/gfx/d3dx/d3dx_math.h"

struct Vertex2D {
    float x, y, z, rhw;
    std::uint32_t colour;
    float u, v;
};
static_assert(sizeof(Vertex2D) == 28);
inline constexpr std::uint32_t kVertex2DFormat = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

struct Vertex3D {
    float x, y, z;
    float nx, ny, nz;
    std::uint32_t colour;
    float u, v;
};
static_assert(sizeof(Vertex3D) == 36);
inline constexpr std::uint32_t kVertex3DFormat = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// A tile number lives in the top 8 bits of an index.
inline constexpr std::uint32_t kMaxTiles = 256;

// yaw about y, pitch about x, roll about z.
D3DXQUATERNION* QuaternionFromEuler(float yaw, float pitch, float roll, D3DXQUATERNION* out);

// One ARGB colour channel by channel at t, each clamped to 0..255 and rounded.
std::uint32_t LerpColour(std::uint32_t from, std::uint32_t to, float t);
// Position (and rhw or normal) and colour at t; texture coordinates are taken
// from `from`.
void LerpVertex2D(Vertex2D* out, const Vertex2D& from, const Vertex2D& to, float t);
void LerpVertex3D(Vertex3D* out, const Vertex3D& from, const Vertex3D& to, float t);

// Real roots of a x^2 + b x + c = 0 in a numerically stable form; false for
// a = 0 or no real root. b = c = 0 gives two roots 0.
bool SolveQuadratic(double a, double b, double c, double roots[2]);
// Places corners 1 and 2 of a 3D quad so that the four make a rectangle of
// width-to-height ratio s with diagonal 0-3 (s = 0: axis-aligned in x and y).
// False for a negative s, a diagonal without x or y extent, or no solution.
bool FitRectangle(Vertex3D corners[4], float s);

// One quad from corner a (top-left) to corner b (bottom-right): 4 vertices, 6
// indices, the Direct3D buffers built and the buffer marked ready. False for
// a missing corner (2D) or a failed fit (3D).
bool BuildQuad2D(CVertexBuffer& buffer, const Vertex2D* a, const Vertex2D* b, float angle, std::uint32_t flags);
bool BuildQuad3D(CVertexBuffer& buffer, const Vertex3D* a, const Vertex3D* b, float aspect, std::uint32_t flags);
// The same quad cut into one piece per tile of a grid of columns x rows
// (texture coordinates 0..1 over the whole grid). Each group of six indices
// carries its tile number (columns x row + column) in bits 24-31. False when
// the quad reaches outside the grid (by more than one texel of a tile of the
// given size) or the grid has more than kMaxTiles tiles.
bool BuildTiledQuad2D(CVertexBuffer& buffer, const Vertex2D* a, const Vertex2D* b, float angle, std::uint32_t flags,
                      std::uint32_t columns, std::uint32_t rows, std::uint32_t tileWidth = 256,
                      std::uint32_t tileHeight = 256);
bool BuildTiledQuad3D(CVertexBuffer& buffer, const Vertex3D* a, const Vertex3D* b, float aspect, std::uint32_t flags,
                      std::uint32_t columns, std::uint32_t rows, std::uint32_t tileWidth = 256,
                      std::uint32_t tileHeight = 256);
