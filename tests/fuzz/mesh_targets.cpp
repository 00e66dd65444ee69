// Fuzz entry point of the .x mesh loader, on a headless device made once.
#include "tests/fuzz/fuzz_targets.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/gfx/d3d9.h"
#include "platform/gfx/d3dx/d3dx_mesh.h"

namespace fuzz {
namespace {

// Loads arbitrary bytes as an .x mesh and checks that the loader's outputs agree with each other.
// The device is made on the first call and kept for later inputs; without one the target aborts. A
// failed load must leave all three output pointers null, while a successful one has its attribute
// ranges, indices and material names checked in that order before everything is released.
IDirect3DDevice9* Device() {
    static IDirect3DDevice9* device = [] {
        IDirect3DDevice9* made = nullptr;
        IDirect3D9* d3d = platform::gfx::Direct3DCreate9(D3D_SDK_VERSION);
        if (d3d == nullptr)
            return made;
        D3DPRESENT_PARAMETERS p{};
        p.BackBufferWidth = 4;
        p.BackBufferHeight = 4;
        p.BackBufferFormat = D3DFMT_X8R8G8B8;
        p.BackBufferCount = 1;
        p.SwapEffect = D3DSWAPEFFECT_DISCARD;
        p.Windowed = 1;
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &made);
        d3d->Release();
        return made;
    }();
    return device;
}

} // namespace

int XMeshLoadTarget(const std::uint8_t* data, std::size_t size) {
    IDirect3DDevice9* device = Device();
    if (device == nullptr)
        std::abort();
    ID3DXMesh* mesh = nullptr;
    ID3DXBuffer* materials = nullptr;
    ID3DXBuffer* adjacency = nullptr;
    DWORD count = 0;
    const HRESULT hr = D3DXLoadMeshFromXInMemory(data, static_cast<DWORD>(size), D3DXMESH_SYSTEMMEM, device, &adjacency,
                                                 &materials, nullptr, &count, &mesh);
    if (FAILED(hr)) {
        if (mesh != nullptr || materials != nullptr || adjacency != nullptr)
            std::abort();
        return 0;
    }
    // Every index lies inside the vertices and every range inside the faces.
    DWORD ranges = 0;
    // The first call, with no table, only asks for the number of ranges, so that the vector can be
    // sized for the second.
    mesh->GetAttributeTable(nullptr, &ranges);
    std::vector<D3DXATTRIBUTERANGE> table(ranges);
    mesh->GetAttributeTable(table.data(), &ranges);
    DWORD faces = 0;
    for (const D3DXATTRIBUTERANGE& r : table) {
        // Ranges must follow one another without gap or overlap: with 10 and 6 faces they start at
        // 0 and 10, and the mesh must then have 16 faces.
        if (r.AttribId >= count || r.FaceStart != faces || r.VertexStart + r.VertexCount > mesh->GetNumVertices())
            std::abort();
        faces += r.FaceCount;
    }
    void* p = nullptr;
    if (faces != mesh->GetNumFaces() || FAILED(mesh->LockIndexBuffer(D3DLOCK_READONLY, &p)))
        std::abort();
    // The index width follows the mesh options; reading 16-bit indices as 32-bit ones would join
    // pairs and run past the buffer.
    const bool wide = (mesh->GetOptions() & D3DXMESH_32BIT) != 0;
    for (DWORD i = 0; i < faces * 3; ++i) {
        const DWORD v = wide ? static_cast<const std::uint32_t*>(p)[i] : static_cast<const std::uint16_t*>(p)[i];
        if (v >= mesh->GetNumVertices())
            std::abort();
    }
    mesh->UnlockIndexBuffer();
    // Every texture name ends inside the buffer.
    const auto* record = static_cast<const D3DXMATERIAL*>(materials->GetBufferPointer());
    const auto* end = static_cast<const char*>(materials->GetBufferPointer()) + materials->GetBufferSize();
    // Names share the buffer with the records, so each must start after the last record. A null
    // name is allowed.
    for (DWORD i = 0; i < count; ++i) {
        const char* name = record[i].pTextureFilename;
        if (name != nullptr &&
            (name < reinterpret_cast<const char*>(record + count) || name + std::strlen(name) >= end))
            std::abort();
    }
    adjacency->Release();
    materials->Release();
    mesh->Release();
    return 0;
}

} // namespace fuzz
