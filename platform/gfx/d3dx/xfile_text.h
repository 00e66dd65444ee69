#pragma once
// Reader of text .x files: the frames, meshes and materials the mesh loader
// builds from, each mesh with the world matrix of its frames. Binary and
// compressed files are not read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gfx/d3d9_types.h"

namespace platform::gfx::xfile {

// Counts and indices above this are refused before anything is kept.
inline constexpr std::uint32_t kMaxCount = 1u << 24;

struct Material {
    D3DCOLORVALUE faceColor{1, 1, 1, 1};
    float power = 0;
    D3DCOLORVALUE specular{0, 0, 0, 1};
    D3DCOLORVALUE emissive{0, 0, 0, 1};
    bool hasTexture = false;
    std::string texture;
};

struct Mesh {
    std::vector<D3DVECTOR> positions;
    // Face f has the corners [faceStarts[f], faceStarts[f + 1]).
    std::vector<std::uint32_t> faceStarts{0};
    std::vector<std::uint32_t> corners; // position indices
    bool hasNormals = false;
    std::vector<D3DVECTOR> normals;
    std::vector<std::uint32_t> normalCorners; // normal indices, laid out as corners
    bool hasTexCoords = false;
    std::vector<std::array<float, 2>> texCoords; // one per position
    bool hasColors = false;
    std::vector<D3DCOLORVALUE> colors; // one per position, white where the file gives none
    bool hasMaterials = false;
    std::vector<Material> materials;
    std::vector<std::uint32_t> faceMaterials; // one per face

    std::uint32_t FaceCount() const { return static_cast<std::uint32_t>(faceStarts.size() - 1); }
};

// One copy of a mesh in the merged result, under the world matrix of the
// frame that holds it or refers to it.
struct Placement {
    std::uint32_t mesh = 0;
    D3DMATRIX world{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
};

// The meshes of the file in the order they are defined, and their placements
// in the order they appear. A mesh inside a frame is placed there; a
// reference `{ name }` in a frame or at the top level places the named mesh
// (wherever it is defined) under that frame; a top-level mesh is placed on
// its own only when nothing refers to it. The placements' total vertices,
// faces, materials and texture-name bytes stay within kMaxCount.
// S_OK, E_NOTIMPL for a binary or compressed file, D3DXERR_INVALIDDATA (the
// mesh header's value) for anything malformed or truncated or a reference to
// a name the file does not define, E_OUTOFMEMORY.
HRESULT ReadText(const void* data, std::size_t size, std::vector<Mesh>* meshes, std::vector<Placement>* placements);

} // namespace platform::gfx::xfile
