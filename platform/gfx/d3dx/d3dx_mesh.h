#pragma once
// Meshes of D3DX: loading a text .x file from memory into an ID3DXMesh with
// its material records, and the mesh's drawing, cloning and buffer access.
// The loader is in d3dx_mesh.cpp, the file reader in xfile_text.cpp.

#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/gfx/d3d9.h"
#include "platform/gfx/d3dx/d3dx_buffer.h"
#include "platform/gfx/d3dx/d3dx_errors.h"

inline constexpr IID IID_ID3DXMesh = {0x5A1E0102, 0x6D39, 0x4E90, {0x9A, 0x31, 0x47, 0x46, 0x58, 0x44, 0x39, 0x82}};

// Mesh options: index width and the pools and usages of the two buffers.
inline constexpr DWORD D3DXMESH_32BIT = 0x001;
inline constexpr DWORD D3DXMESH_DONOTCLIP = 0x002;
inline constexpr DWORD D3DXMESH_VB_SYSTEMMEM = 0x010;
inline constexpr DWORD D3DXMESH_VB_MANAGED = 0x020;
inline constexpr DWORD D3DXMESH_VB_WRITEONLY = 0x040;
inline constexpr DWORD D3DXMESH_VB_DYNAMIC = 0x080;
inline constexpr DWORD D3DXMESH_IB_SYSTEMMEM = 0x100;
inline constexpr DWORD D3DXMESH_IB_MANAGED = 0x200;
inline constexpr DWORD D3DXMESH_IB_WRITEONLY = 0x400;
inline constexpr DWORD D3DXMESH_IB_DYNAMIC = 0x800;
inline constexpr DWORD D3DXMESH_SYSTEMMEM = D3DXMESH_VB_SYSTEMMEM | D3DXMESH_IB_SYSTEMMEM;
inline constexpr DWORD D3DXMESH_MANAGED = D3DXMESH_VB_MANAGED | D3DXMESH_IB_MANAGED;
inline constexpr DWORD D3DXMESH_WRITEONLY = D3DXMESH_VB_WRITEONLY | D3DXMESH_IB_WRITEONLY;
inline constexpr DWORD D3DXMESH_DYNAMIC = D3DXMESH_VB_DYNAMIC | D3DXMESH_IB_DYNAMIC;

// Room for the elements of any FVF and the terminator.
inline constexpr std::uint32_t MAX_FVF_DECL_SIZE = MAXD3DDECLLENGTH + 1;

// One loaded material; the name points into the same buffer, after the
// records, or is null.
struct D3DXMATERIAL {
    D3DMATERIAL9 MatD3D;
    char* pTextureFilename;
};
static_assert(sizeof(void*) != 8 || sizeof(D3DXMATERIAL) == 80, "records lie 80 bytes apart");

// The faces [FaceStart, FaceStart + FaceCount) of one material and the
// vertices they use.
struct D3DXATTRIBUTERANGE {
    DWORD AttribId;
    DWORD FaceStart;
    DWORD FaceCount;
    DWORD VertexStart;
    DWORD VertexCount;
};

// A triangle list in a vertex and an index buffer, its faces sorted by
// material so each subset is one indexed draw.
class ID3DXMesh : public IUnknown {
public:
    // The faces of one material; an id without faces draws nothing.
    virtual HRESULT DrawSubset(DWORD attribId) = 0;
    virtual DWORD GetNumFaces() = 0;
    virtual DWORD GetNumVertices() = 0;
    virtual DWORD GetFVF() = 0;
    virtual HRESULT GetDeclaration(D3DVERTEXELEMENT9 declaration[MAX_FVF_DECL_SIZE]) = 0;
    virtual DWORD GetNumBytesPerVertex() = 0;
    virtual DWORD GetOptions() = 0;
    // Copies with the same vertex layout only (E_NOTIMPL for another one);
    // the options choose the pools as at load.
    virtual HRESULT CloneMeshFVF(DWORD options, DWORD fvf, IDirect3DDevice9* device, ID3DXMesh** cloneMesh) = 0;
    virtual HRESULT CloneMesh(DWORD options, const D3DVERTEXELEMENT9* declaration, IDirect3DDevice9* device,
                              ID3DXMesh** cloneMesh) = 0;
    virtual HRESULT LockVertexBuffer(DWORD flags, void** data) = 0;
    virtual HRESULT UnlockVertexBuffer() = 0;
    virtual HRESULT LockIndexBuffer(DWORD flags, void** data) = 0;
    virtual HRESULT UnlockIndexBuffer() = 0;
    // With a null table only the number of ranges is written.
    virtual HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* table, DWORD* size) = 0;

protected:
    ~ID3DXMesh() = default;
};

// Loads a text .x file ("xof 0303txt 0032" or "... 0064"). Every mesh of the
// file is merged into one through its frames' matrices; the materials come
// back as D3DXMATERIAL records (one white material when the file lists none)
// and adjacency, when asked, as three face numbers per face (0xFFFFFFFF for
// an open edge). Effect instances are not read: that out gets null.
HRESULT D3DXLoadMeshFromXInMemory(const void* memory, DWORD sizeOfMemory, DWORD options, IDirect3DDevice9* device,
                                  ID3DXBuffer** adjacency, ID3DXBuffer** materials, ID3DXBuffer** effectInstances,
                                  DWORD* numMaterials, ID3DXMesh** mesh);
