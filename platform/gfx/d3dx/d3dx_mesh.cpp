// The ID3DXMesh implementation and the .x loader that builds it: meshes
// merged through their world matrices, faces split into fans, vertices split
// where a corner's normal differs, faces sorted by material.

#include "platform/gfx/d3dx/d3dx_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numeric>
#include <unordered_map>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/gfx/d3dx/xfile_text.h"

namespace {

using platform::com::AnswerInterface;
using platform::com::ComPtr;

// Marks a face side with no neighbour in the adjacency buffer; MakeAdjacency also uses it to mean
// that no second face has been found yet.
constexpr DWORD kNoFace = 0xFFFFFFFFu;
// With at most 65535 vertices the highest index is 65534, so a 16-bit index buffer never holds
// 0xFFFF. One vertex more and Fill switches to 32-bit indices.
constexpr std::uint32_t k16BitVertexLimit = 65535;

// Meshes are built with a position, then any of normal, diffuse colour and
// one pair of texture coordinates.
DWORD StrideOf(DWORD fvf) {
    // The sizes here have to agree with DeclarationOf and PackVertices, which lay out the same
    // fields in the same order. With all three optional parts the stride is 12 + 12 + 4 + 8 = 36
    // bytes.
    DWORD stride = 12;
    if (fvf & D3DFVF_NORMAL)
        stride += 12;
    if (fvf & D3DFVF_DIFFUSE)
        stride += 4;
    if (fvf & D3DFVF_TEX1)
        stride += 8;
    return stride;
}

// Declaration of a mesh FVF, terminator included; the element count is returned.
UINT DeclarationOf(DWORD fvf, D3DVERTEXELEMENT9* out) {
    // The caller's array needs room for up to five entries: four elements and the terminator. Each
    // add places its element at the running offset and then advances it, so the calls must follow
    // the packing order. A full vertex gets offsets 0, 12, 24 and 28.
    UINT n = 0;
    WORD offset = 0;
    const auto add = [&](BYTE type, BYTE usage, WORD size) {
        out[n++] = {0, offset, type, D3DDECLMETHOD_DEFAULT, usage, 0};
        offset = static_cast<WORD>(offset + size);
    };
    add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 12);
    if (fvf & D3DFVF_NORMAL)
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 12);
    if (fvf & D3DFVF_DIFFUSE)
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 4);
    if (fvf & D3DFVF_TEX1)
        add(D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 8);
    out[n++] = D3DDECL_END;
    return n;
}

// Compares field by field, so two terminators also match and a declaration has to end where the
// mesh's own does.
bool SameElement(const D3DVERTEXELEMENT9& a, const D3DVERTEXELEMENT9& b) {
    return a.Stream == b.Stream && a.Offset == b.Offset && a.Type == b.Type && a.Method == b.Method &&
           a.Usage == b.Usage && a.UsageIndex == b.UsageIndex;
}

// A reference-counted mesh holding one vertex buffer, one index buffer and a material number per
// face. Create is the way in: it stores the face materials, then Fill makes and fills the buffers
// and builds the attribute table that DrawSubset searches. Faces must arrive sorted by material.
// The vertex layout is fixed at creation, and cloning copies it without converting.
class Mesh final : public ID3DXMesh {
public:
    static HRESULT Create(IDirect3DDevice9* device, DWORD options, DWORD fvf, std::uint32_t vertexCount,
                          const void* vertices, const std::vector<std::uint32_t>& indices,
                          std::vector<DWORD> attributes, ID3DXMesh** out) {
        *out = nullptr;
        // Declared outside the try so the handler can delete a mesh that was already allocated.
        // When new itself throws, the pointer is still null and the delete does nothing.
        Mesh* mesh = nullptr;
        try {
            mesh = new Mesh;
            mesh->m_attributes = std::move(attributes);
        } catch (const std::bad_alloc&) {
            delete mesh;
            return E_OUTOFMEMORY;
        }
        // From here the holder owns the mesh, so a failing Fill releases it on return, along with
        // whichever buffers it had made. On success Detach passes that ownership to the caller.
        ComPtr<Mesh> holder = ComPtr<Mesh>::Attach(mesh);
        const HRESULT hr = mesh->Fill(device, options, fvf, vertexCount, vertices, indices);
        if (FAILED(hr))
            return hr;
        *out = holder.Detach();
        return D3D_OK;
    }

    HRESULT QueryInterface(REFIID iid, void** object) override {
        const bool served = IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_ID3DXMesh);
        return AnswerInterface<ID3DXMesh>(object, served, this);
    }
    ULONG AddRef() override { return m_refs.AddRef(); }
    ULONG Release() override { return m_refs.ReleaseOwner(this); }

    HRESULT DrawSubset(DWORD attribId) override {
        // A linear search that stops at the first match, which is enough because sorted faces give
        // each material a single range. A material without faces has no range, and drawing it
        // succeeds without touching the device.
        const auto range = std::find_if(m_table.begin(), m_table.end(),
                                        [&](const D3DXATTRIBUTERANGE& r) { return r.AttribId == attribId; });
        if (range == m_table.end())
            return D3D_OK;
        // The first failing call skips the rest and its result is returned. The format, stream 0
        // and index buffer stay set on the device afterwards. Material and texture are not set
        // here, so the caller sets them before drawing the subset.
        HRESULT hr = m_device->SetFVF(m_fvf);
        if (SUCCEEDED(hr))
            hr = m_device->SetStreamSource(0, m_vertexBuffer.Get(), 0, m_stride);
        if (SUCCEEDED(hr))
            hr = m_device->SetIndices(m_indexBuffer.Get());
        // Indices count from the start of the whole vertex buffer, hence the base of 0.
        // VertexStart and VertexCount just bound the vertices the range uses. A range starting at
        // face 10 begins at index 30.
        if (SUCCEEDED(hr))
            hr = m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, range->VertexStart, range->VertexCount,
                                                range->FaceStart * 3, range->FaceCount);
        return hr;
    }

    DWORD GetNumFaces() override { return static_cast<DWORD>(m_attributes.size()); }
    DWORD GetNumVertices() override { return m_vertexCount; }
    DWORD GetFVF() override { return m_fvf; }
    HRESULT GetDeclaration(D3DVERTEXELEMENT9 declaration[MAX_FVF_DECL_SIZE]) override {
        if (declaration == nullptr)
            return D3DERR_INVALIDCALL;
        DeclarationOf(m_fvf, declaration);
        return D3D_OK;
    }
    DWORD GetNumBytesPerVertex() override { return m_stride; }
    DWORD GetOptions() override { return m_options; }

    HRESULT CloneMeshFVF(DWORD options, DWORD fvf, IDirect3DDevice9* device, ID3DXMesh** cloneMesh) override {
        if (cloneMesh == nullptr || device == nullptr)
            return D3DERR_INVALIDCALL;
        *cloneMesh = nullptr;
        // No format conversion is done: a clone has to keep the mesh's own FVF.
        if (fvf != m_fvf)
            return E_NOTIMPL;
        return Clone(options, device, cloneMesh);
    }

    HRESULT CloneMesh(DWORD options, const D3DVERTEXELEMENT9* declaration, IDirect3DDevice9* device,
                      ID3DXMesh** cloneMesh) override {
        if (cloneMesh == nullptr || device == nullptr || declaration == nullptr)
            return D3DERR_INVALIDCALL;
        *cloneMesh = nullptr;
        // The caller's declaration is compared with the one this mesh's FVF produces, terminator
        // included. The loop stops at the first difference, so a shorter declaration fails at its
        // own terminator and is not read beyond it.
        D3DVERTEXELEMENT9 own[MAX_FVF_DECL_SIZE];
        const UINT count = DeclarationOf(m_fvf, own);
        for (UINT i = 0; i < count; ++i) {
            if (!SameElement(declaration[i], own[i]))
                return E_NOTIMPL;
        }
        return Clone(options, device, cloneMesh);
    }

    HRESULT LockVertexBuffer(DWORD flags, void** data) override {
        if (data == nullptr)
            return D3DERR_INVALIDCALL;
        return m_vertexBuffer->Lock(0, 0, data, flags);
    }
    HRESULT UnlockVertexBuffer() override { return m_vertexBuffer->Unlock(); }
    HRESULT LockIndexBuffer(DWORD flags, void** data) override {
        if (data == nullptr)
            return D3DERR_INVALIDCALL;
        return m_indexBuffer->Lock(0, 0, data, flags);
    }
    HRESULT UnlockIndexBuffer() override { return m_indexBuffer->Unlock(); }

    // Either pointer may be null, but not both, so a caller can ask for the size first and the
    // ranges second. size is written and not read as a capacity: table must have room for every
    // range.
    HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* table, DWORD* size) override {
        if (table == nullptr && size == nullptr)
            return D3DERR_INVALIDCALL;
        if (table != nullptr)
            std::copy(m_table.begin(), m_table.end(), table);
        if (size != nullptr)
            *size = static_cast<DWORD>(m_table.size());
        return D3D_OK;
    }

private:
    // Private so that a mesh is made through Create and destroyed through its reference count; the
    // friend declaration lets the counter reach the destructor.
    Mesh() = default;
    ~Mesh() = default;
    friend class platform::com::CRefCount;

    static D3DPOOL PoolOf(DWORD options, DWORD systemBit, DWORD managedBit) {
        // The device keeps no managed pool: system memory survives a reset as
        // managed buffers would.
        return (options & (systemBit | managedBit)) != 0 ? D3DPOOL_SYSTEMMEM : D3DPOOL_DEFAULT;
    }

    HRESULT Fill(IDirect3DDevice9* device, DWORD options, DWORD fvf, std::uint32_t vertexCount, const void* vertices,
                 const std::vector<std::uint32_t>& indices) {
        m_device = ComPtr<IDirect3DDevice9>(device);
        m_fvf = fvf;
        m_stride = StrideOf(fvf);
        m_vertexCount = vertexCount;
        // The index width follows the vertex count as well as the caller's options. The result is
        // recorded in m_options, because Clone reads it back to know how wide the stored indices
        // are, and GetOptions reports it.
        const bool wide = (options & D3DXMESH_32BIT) != 0 || vertexCount > k16BitVertexLimit;
        m_options = wide ? options | D3DXMESH_32BIT : options;

        // Turns mesh options into buffer usage flags. The vertex and index buffers have separate
        // option bits, so the caller passes the pair to test.
        const auto usage = [&](DWORD writeOnly, DWORD dynamic) {
            DWORD u = 0;
            if (options & writeOnly)
                u |= D3DUSAGE_WRITEONLY;
            if (options & dynamic)
                u |= D3DUSAGE_DYNAMIC;
            return u;
        };
        const UINT vertexBytes = vertexCount * m_stride;
        HRESULT hr = device->CreateVertexBuffer(vertexBytes, usage(D3DXMESH_VB_WRITEONLY, D3DXMESH_VB_DYNAMIC), fvf,
                                                PoolOf(options, D3DXMESH_VB_SYSTEMMEM, D3DXMESH_VB_MANAGED),
                                                m_vertexBuffer.ReleaseAndGetAddressOf(), nullptr);
        if (FAILED(hr))
            return hr;
        const UINT indexBytes = static_cast<UINT>(indices.size() * (wide ? 4 : 2));
        hr = device->CreateIndexBuffer(indexBytes, usage(D3DXMESH_IB_WRITEONLY, D3DXMESH_IB_DYNAMIC),
                                       wide ? D3DFMT_INDEX32 : D3DFMT_INDEX16,
                                       PoolOf(options, D3DXMESH_IB_SYSTEMMEM, D3DXMESH_IB_MANAGED),
                                       m_indexBuffer.ReleaseAndGetAddressOf(), nullptr);
        if (FAILED(hr))
            return hr;

        // Offset and size of 0 lock the whole buffer. The buffers are filled one after the other,
        // each unlocked before the next is locked.
        void* p = nullptr;
        if (FAILED(hr = m_vertexBuffer->Lock(0, 0, &p, 0)))
            return hr;
        std::memcpy(p, vertices, vertexBytes);
        m_vertexBuffer->Unlock();
        if (FAILED(hr = m_indexBuffer->Lock(0, 0, &p, 0)))
            return hr;
        // Indices arrive as 32-bit values, so a wide buffer takes them as one block. Otherwise
        // each is narrowed to 16 bits, which loses nothing because a mesh that gets here has at
        // most 65535 vertices.
        if (wide) {
            std::memcpy(p, indices.data(), indexBytes);
        } else {
            auto* out = static_cast<std::uint8_t*>(p);
            for (std::size_t i = 0; i < indices.size(); ++i) {
                const auto v = static_cast<std::uint16_t>(indices[i]);
                std::memcpy(out + i * 2, &v, 2);
            }
        }
        m_indexBuffer->Unlock();
        // Built from the indices still in memory, which saves reading the index buffer back.
        BuildTable(indices);
        return D3D_OK;
    }

    // One range per material that has faces, in ascending material order.
    void BuildTable(const std::vector<std::uint32_t>& indices) {
        m_table.clear();
        for (DWORD f = 0; f < m_attributes.size(); ++f) {
            // A new range opens whenever the material differs from that of the previous face. This
            // relies on faces being sorted: with materials 0, 1, 0 there would be two ranges for
            // 0, and DrawSubset would draw just the first.
            if (m_table.empty() || m_table.back().AttribId != m_attributes[f])
                m_table.push_back({m_attributes[f], f, 0, 0xFFFFFFFFu, 0});
            D3DXATTRIBUTERANGE& r = m_table.back();
            ++r.FaceCount;
            for (int c = 0; c < 3; ++c) {
                const DWORD v = indices[f * 3 + static_cast<std::size_t>(c)];
                // The range's end is worked out before VertexStart moves, otherwise lowering the
                // start would shift the end too. For corners 5, 3, 9 the start and count go 5 and
                // 1, then 3 and 3, then 3 and 7, covering vertices 3 to 9. The start value
                // 0xFFFFFFFF means no corner has been seen yet.
                const DWORD end = r.VertexStart == 0xFFFFFFFFu ? v + 1 : r.VertexStart + r.VertexCount;
                r.VertexStart = std::min(r.VertexStart, v);
                r.VertexCount = std::max(end, v + 1) - r.VertexStart;
            }
        }
    }

    // Copies both buffers into memory and builds a new mesh from them through Create, so the clone
    // can live on another device and use other options. Face order and materials carry over
    // unchanged, which keeps the faces sorted for the new attribute table.
    HRESULT Clone(DWORD options, IDirect3DDevice9* device, ID3DXMesh** out) {
        void* p = nullptr;
        HRESULT hr = m_vertexBuffer->Lock(0, 0, &p, D3DLOCK_READONLY);
        if (FAILED(hr))
            return hr;
        std::vector<std::uint8_t> vertices(static_cast<const std::uint8_t*>(p),
                                           static_cast<const std::uint8_t*>(p) + m_vertexCount * m_stride);
        m_vertexBuffer->Unlock();
        if (FAILED(hr = m_indexBuffer->Lock(0, 0, &p, D3DLOCK_READONLY)))
            return hr;
        // Indices are widened to 32 bits whatever their stored width, since Create takes that
        // form. It then picks the clone's width afresh from the new options and the vertex count.
        std::vector<std::uint32_t> indices(m_attributes.size() * 3);
        const auto* in = static_cast<const std::uint8_t*>(p);
        for (std::size_t i = 0; i < indices.size(); ++i) {
            if (m_options & D3DXMESH_32BIT) {
                std::memcpy(&indices[i], in + i * 4, 4);
            } else {
                std::uint16_t v;
                std::memcpy(&v, in + i * 2, 2);
                indices[i] = v;
            }
        }
        m_indexBuffer->Unlock();
        return Create(device, options, m_fvf, m_vertexCount, vertices.data(), indices, m_attributes, out);
    }

    platform::com::CRefCount m_refs;
    ComPtr<IDirect3DDevice9> m_device;
    DWORD m_options = 0;
    DWORD m_fvf = 0;
    DWORD m_stride = 0;
    std::uint32_t m_vertexCount = 0;
    ComPtr<IDirect3DVertexBuffer9> m_vertexBuffer;
    ComPtr<IDirect3DIndexBuffer9> m_indexBuffer;
    // One material number per face. Its length is also the mesh's face count, and three times that
    // is the index count.
    std::vector<DWORD> m_attributes;
    std::vector<D3DXATTRIBUTERANGE> m_table;
};

using platform::gfx::xfile::kMaxCount;
using platform::gfx::xfile::Material;

// The working form of a vertex, with every field present whatever the final format. The defaults
// stand in for data a mesh lacks when another mesh in the file has it: opaque white, texture
// coordinates 0, 0 and a zero normal.
struct Vertex {
    D3DVECTOR position{};
    D3DVECTOR normal{};
    // Set once a normal has been assigned. Build uses it to tell a vertex that can still take one
    // in place from a vertex that must be copied.
    bool hasNormal = false;
    D3DCOLOR color = 0xFFFFFFFFu;
    float u = 0, v = 0;
};

D3DCOLOR ToColor(const D3DCOLORVALUE& c) {
    const auto channel = [](float f) {
        // Written as a negated comparison so that NaN, like zero and negative values, gives 0.
        // Values from 1 up give 255 and the rest round to nearest: 0.5 becomes 127.5 + 0.5 = 128.
        if (!(f > 0.0f))
            return 0u;
        return f >= 1.0f ? 255u : static_cast<std::uint32_t>(f * 255.0f + 0.5f);
    };
    return D3DCOLOR_ARGB(channel(c.a), channel(c.r), channel(c.g), channel(c.b));
}

// Takes the point as a row vector with w = 1, so the fourth row adds the translation. The fourth
// column is ignored and there is no divide by w, which suits affine matrices.
D3DVECTOR TransformPoint(const D3DVECTOR& p, const D3DMATRIX& m) {
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

// Normals go through the inverse transpose of the matrix's 3x3 part, kept up
// to scale (the cofactors, with the sign of the determinant so mirrored frames
// keep their normals outward), then back to unit length.
struct NormalMatrix {
    float q[3][3];
    // Taking rows and columns cyclically (i + 1, i + 2, modulo 3) gives each cofactor its sign
    // without a separate step. Nothing is divided by the determinant, so a flattening matrix
    // causes no division by zero. For a scale of (2, 1, 1) the cofactors are 1, 2, 2 on the
    // diagonal, and the normal (1, 1, 0) becomes (1, 2, 0) before normalising.
    explicit NormalMatrix(const D3DMATRIX& m) {
        const auto a = [&](int i, int j) { return m.m[i % 3][j % 3]; };
        float det = 0;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                q[i][j] = a(i + 1, j + 1) * a(i + 2, j + 2) - a(i + 1, j + 2) * a(i + 2, j + 1);
        for (int j = 0; j < 3; ++j)
            det += m.m[0][j] * q[0][j];
        if (det < 0)
            for (auto& row : q)
                for (float& v : row)
                    v = -v;
    }
    D3DVECTOR Apply(const D3DVECTOR& n) const {
        D3DVECTOR r{n.x * q[0][0] + n.y * q[1][0] + n.z * q[2][0], n.x * q[0][1] + n.y * q[1][1] + n.z * q[2][1],
                    n.x * q[0][2] + n.y * q[1][2] + n.z * q[2][2]};
        const float length = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
        // A normal that comes out as zero stays zero rather than being divided by its length.
        if (length > 0) {
            r.x /= length;
            r.y /= length;
            r.z /= length;
        }
        return r;
    }
};

// A corner's vertex: its file vertex and its normal, bit for bit (with -0
// taken as 0), so a file of many normals on one vertex stays linear.
struct CornerKey {
    std::uint32_t vertex;
    std::uint32_t normal[3];
    bool operator==(const CornerKey& o) const {
        return vertex == o.vertex && normal[0] == o.normal[0] && normal[1] == o.normal[1] && normal[2] == o.normal[2];
    }
};
struct CornerKeyHash {
    std::size_t operator()(const CornerKey& k) const {
        // Folds the vertex and the three normal words in one by one, then mixes high bits into the
        // low ones. Equal keys hash alike because both the hash and the comparison use the same
        // four integers.
        std::uint64_t h = k.vertex;
        for (std::uint32_t n : k.normal)
            h = h * 0x9E3779B97F4A7C15ull + n;
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};
CornerKey KeyOf(std::uint32_t vertex, const D3DVECTOR& n) {
    CornerKey k{vertex, {}};
    // Adding 0.0f turns -0 into +0 and leaves other numbers as they are. Without it, two normals
    // that compare equal could have different bits and split a vertex needlessly.
    const float parts[3] = {n.x + 0.0f, n.y + 0.0f, n.z + 0.0f};
    std::memcpy(k.normal, parts, sizeof(parts));
    return k;
}

// The whole file as one mesh, passed from Build to the packing, adjacency and material steps.
// pointReps runs parallel to vertices, and attributes holds one material index per three indices.
struct Built {
    DWORD fvf = D3DFVF_XYZ;
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> pointReps; // the unsplit vertex of each vertex
    std::vector<std::uint32_t> indices;
    std::vector<DWORD> attributes;
    std::vector<Material> materials;
};

// Appends every placement to one vertex, index and material list, then sorts the faces by
// material. A mesh placed twice is written out twice, each time through its own world matrix.
HRESULT Build(const std::vector<platform::gfx::xfile::Mesh>& meshes,
              const std::vector<platform::gfx::xfile::Placement>& placements, Built* out) {
    // The format is settled first because all placements share one vertex buffer: if one mesh has
    // normals and another has colours, every vertex gets both.
    for (const auto& p : placements) {
        const auto& m = meshes[p.mesh];
        if (m.hasNormals)
            out->fvf |= D3DFVF_NORMAL;
        if (m.hasColors)
            out->fvf |= D3DFVF_DIFFUSE;
        if (m.hasTexCoords)
            out->fvf |= D3DFVF_TEX1;
    }
    std::int64_t white = -1; // the material of meshes that list none
    std::vector<std::uint32_t> faceOfTriangle;
    for (const auto& p : placements) {
        const auto& m = meshes[p.mesh];
        // Indices in the file count from the mesh's own first vertex; adding base makes them count
        // from the start of the merged list.
        const auto base = static_cast<std::uint32_t>(out->vertices.size());
        const NormalMatrix normalMatrix(p.world);
        for (std::size_t i = 0; i < m.positions.size(); ++i) {
            Vertex v;
            v.position = TransformPoint(m.positions[i], p.world);
            if (m.hasColors)
                v.color = ToColor(m.colors[i]);
            if (m.hasTexCoords) {
                v.u = m.texCoords[i][0];
                v.v = m.texCoords[i][1];
            }
            out->vertices.push_back(v);
            // Each file vertex stands for itself; the copies made further down point back to the
            // file vertex they came from.
            out->pointReps.push_back(base + static_cast<std::uint32_t>(i));
        }
        std::uint32_t materialBase = 0;
        if (m.hasMaterials) {
            // Material numbers in the file are local to the mesh, so they are shifted by the
            // materials already gathered. If three are present, the mesh's material 1 becomes 4.
            materialBase = static_cast<std::uint32_t>(out->materials.size());
            out->materials.insert(out->materials.end(), m.materials.begin(), m.materials.end());
        } else if (m.FaceCount() > 0 || out->materials.empty()) {
            // Meshes without a material list share one default material, added when the first of
            // them needs it.
            if (white < 0) {
                white = static_cast<std::int64_t>(out->materials.size());
                out->materials.push_back(Material{});
            }
            materialBase = static_cast<std::uint32_t>(white);
        }
        // The vertex of each (file vertex, normal) met so far.
        std::unordered_map<CornerKey, std::uint32_t, CornerKeyHash> split;
        std::vector<std::uint32_t> corners;
        for (std::uint32_t f = 0; f < m.FaceCount(); ++f) {
            corners.clear();
            for (std::uint32_t c = m.faceStarts[f]; c < m.faceStarts[f + 1]; ++c) {
                const std::uint32_t own = base + m.corners[c];
                std::uint32_t index = own;
                if (m.hasNormals) {
                    const D3DVECTOR n = normalMatrix.Apply(m.normals[m.normalCorners[c]]);
                    // The value offered is the index a new copy would get, the current end of the
                    // vertex list. If the pair is already known, the stored index is reused. The
                    // first normal on a vertex replaces that value with the vertex's own index, so
                    // a vertex whose corners agree is never copied.
                    const auto [it, added] =
                        split.try_emplace(KeyOf(own, n), static_cast<std::uint32_t>(out->vertices.size()));
                    if (!added) {
                        index = it->second;
                    } else if (!out->vertices[own].hasNormal) {
                        // The file's vertex itself takes the first normal it meets.
                        out->vertices[own].normal = n;
                        out->vertices[own].hasNormal = true;
                        it->second = own;
                    } else {
                        // The copy keeps the position, colour and texture coordinates and differs
                        // in its normal alone. Appending it puts it at exactly the index stored in
                        // the map, so nothing may be added to the vertex list between the lookup
                        // and here.
                        Vertex copy = out->vertices[own];
                        copy.normal = n;
                        index = it->second;
                        out->vertices.push_back(copy);
                        out->pointReps.push_back(own);
                    }
                }
                corners.push_back(index);
            }
            const DWORD attribute = materialBase + (m.hasMaterials ? m.faceMaterials[f] : 0);
            // Fans the face out from its first corner: five corners give triangles (0, 1, 2), (0,
            // 2, 3) and (0, 3, 4). A face with fewer than three corners gives none.
            for (std::size_t i = 1; i + 1 < corners.size(); ++i) {
                out->indices.insert(out->indices.end(), {corners[0], corners[i], corners[i + 1]});
                out->attributes.push_back(attribute);
            }
            // Checked after each face, because splitting and fanning can make the output larger
            // than the counts in the file; growth stops soon after the limit is passed.
            if (out->vertices.size() > kMaxCount || out->attributes.size() > kMaxCount)
                return D3DXERR_INVALIDDATA;
        }
    }
    // Also reached when the file has vertices but no face with at least three corners.
    if (out->vertices.empty() || out->attributes.empty())
        return D3DXERR_LOADEDMESHHASNODATA;
    if (out->materials.empty())
        out->materials.push_back(Material{});

    // Faces in material order; faces of one material keep their file order.
    std::vector<std::uint32_t> order(out->attributes.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return out->attributes[a] < out->attributes[b]; });
    std::vector<std::uint32_t> indices(out->indices.size());
    std::vector<DWORD> attributes(out->attributes.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        attributes[i] = out->attributes[order[i]];
        std::copy_n(out->indices.begin() + order[i] * 3, 3, indices.begin() + static_cast<std::ptrdiff_t>(i) * 3);
    }
    out->indices = std::move(indices);
    out->attributes = std::move(attributes);
    return D3D_OK;
}

// Writes the fields one at a time instead of copying Vertex whole, since Vertex also holds
// hasNormal and parts the format may leave out.
std::vector<std::uint8_t> PackVertices(const Built& built) {
    const DWORD stride = StrideOf(built.fvf);
    std::vector<std::uint8_t> bytes(built.vertices.size() * stride);
    std::uint8_t* p = bytes.data();
    for (const Vertex& v : built.vertices) {
        std::memcpy(p, &v.position, 12);
        std::size_t at = 12;
        if (built.fvf & D3DFVF_NORMAL) {
            std::memcpy(p + at, &v.normal, 12);
            at += 12;
        }
        if (built.fvf & D3DFVF_DIFFUSE) {
            std::memcpy(p + at, &v.color, 4);
            at += 4;
        }
        if (built.fvf & D3DFVF_TEX1) {
            std::memcpy(p + at, &v.u, 4);
            std::memcpy(p + at + 4, &v.v, 4);
        }
        p += stride;
    }
    return bytes;
}

// Three neighbours per face across its edges (a, b), (b, c), (c, a), found
// through the unsplit vertices so a crease in the normals joins its faces.
HRESULT MakeAdjacency(const Built& built, ID3DXBuffer** out) {
    const std::size_t faces = built.attributes.size();
    HRESULT hr = D3DXCreateBuffer(static_cast<std::uint32_t>(faces * 3 * sizeof(DWORD)), out);
    if (FAILED(hr))
        return hr;
    auto* adjacency = static_cast<DWORD*>((*out)->GetBufferPointer());
    // Every side starts without a neighbour, so open edges need no further work below.
    std::fill_n(adjacency, faces * 3, kNoFace);
    // The smaller vertex goes in the high half, so an edge gets the same key in either direction:
    // (3, 7) and (7, 3) match, as they do on two neighbours wound the same way.
    const auto key = [](std::uint32_t a, std::uint32_t b) {
        return static_cast<std::uint64_t>(std::min(a, b)) << 32 | std::max(a, b);
    };
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> edges; // edge -> face * 3 + side
    for (std::uint32_t f = 0; f < faces; ++f)
        for (std::uint32_t s = 0; s < 3; ++s) {
            const std::uint32_t a = built.pointReps[built.indices[f * 3 + s]];
            const std::uint32_t b = built.pointReps[built.indices[f * 3 + (s + 1) % 3]];
            // A side whose two ends are the same point is no edge and keeps kNoFace.
            if (a != b)
                edges[key(a, b)].push_back(f * 3 + s);
        }
    // Each side takes the edge's first face, or its second other face for the
    // first face's own sides; linear however many faces share an edge.
    for (const auto& [edge, sides] : edges) {
        // A side is stored as face * 3 + side, so dividing by 3 gives back the face. With faces 2,
        // 5 and 9 on one edge, face 2 gets 5, while 5 and 9 both get 2.
        const std::uint32_t first = sides.front() / 3;
        std::uint32_t second = kNoFace;
        for (std::uint32_t side : sides) {
            if (side / 3 != first) {
                second = side / 3;
                break;
            }
        }
        if (second == kNoFace)
            continue;
        for (std::uint32_t side : sides)
            adjacency[side] = side / 3 != first ? first : second;
    }
    return D3D_OK;
}

// Puts the records and their texture names in one buffer, records first. The name pointers point
// into that same buffer, so they are valid for as long as the caller keeps it.
HRESULT MakeMaterials(const std::vector<Material>& materials, ID3DXBuffer** out) {
    std::size_t size = materials.size() * sizeof(D3DXMATERIAL);
    for (const Material& m : materials)
        if (m.hasTexture)
            size += m.texture.size() + 1;
    if (size > 0xFFFFFFFFu)
        return E_OUTOFMEMORY;
    HRESULT hr = D3DXCreateBuffer(static_cast<std::uint32_t>(size), out);
    if (FAILED(hr))
        return hr;
    auto* base = static_cast<std::uint8_t*>((*out)->GetBufferPointer());
    auto* names = reinterpret_cast<char*>(base + materials.size() * sizeof(D3DXMATERIAL));
    for (std::size_t i = 0; i < materials.size(); ++i) {
        const Material& m = materials[i];
        D3DXMATERIAL record{};
        record.MatD3D.Diffuse = m.faceColor;
        record.MatD3D.Ambient = {0, 0, 0, 0};
        record.MatD3D.Specular = m.specular;
        record.MatD3D.Emissive = m.emissive;
        record.MatD3D.Power = m.power;
        if (m.hasTexture) {
            record.pTextureFilename = names;
            std::memcpy(names, m.texture.data(), m.texture.size()); // the buffer is zero-filled
            names += m.texture.size() + 1;
        }
        std::memcpy(base + i * sizeof(D3DXMATERIAL), &record, sizeof(record));
    }
    return D3D_OK;
}

} // namespace

// Reads the text, merges it with Build, packs the vertices and creates the mesh, then makes the
// side buffers the caller asked for. Every output is cleared before anything can fail, and
// effectInstances stays null even on success.
HRESULT D3DXLoadMeshFromXInMemory(const void* memory, DWORD sizeOfMemory, DWORD options, IDirect3DDevice9* device,
                                  ID3DXBuffer** adjacency, ID3DXBuffer** materials, ID3DXBuffer** effectInstances,
                                  DWORD* numMaterials, ID3DXMesh** mesh) {
    if (adjacency != nullptr)
        *adjacency = nullptr;
    if (materials != nullptr)
        *materials = nullptr;
    if (effectInstances != nullptr)
        *effectInstances = nullptr;
    if (numMaterials != nullptr)
        *numMaterials = 0;
    if (mesh != nullptr)
        *mesh = nullptr;
    if (memory == nullptr || device == nullptr || mesh == nullptr)
        return D3DERR_INVALIDCALL;
    try {
        std::vector<platform::gfx::xfile::Mesh> meshes;
        std::vector<platform::gfx::xfile::Placement> placements;
        HRESULT hr = platform::gfx::xfile::ReadText(memory, sizeOfMemory, &meshes, &placements);
        if (FAILED(hr))
            return hr;
        Built built;
        if (FAILED(hr = Build(meshes, placements, &built)))
            return hr;
        // The parsed meshes are no longer needed once merged, so they go before the packed copy
        // and the buffers are made.
        meshes.clear();
        const std::vector<std::uint8_t> vertices = PackVertices(built);
        ComPtr<ID3DXMesh> made;
        hr = Mesh::Create(device, options, built.fvf, static_cast<std::uint32_t>(built.vertices.size()),
                          vertices.data(), built.indices, built.attributes, made.ReleaseAndGetAddressOf());
        if (FAILED(hr))
            return hr;
        // Both buffers are held locally until everything has succeeded. If making the second one
        // fails, the first and the mesh are released and the caller's pointers stay null.
        ComPtr<ID3DXBuffer> adjacencyBuffer, materialBuffer;
        if (adjacency != nullptr && FAILED(hr = MakeAdjacency(built, adjacencyBuffer.ReleaseAndGetAddressOf())))
            return hr;
        if (materials != nullptr &&
            FAILED(hr = MakeMaterials(built.materials, materialBuffer.ReleaseAndGetAddressOf())))
            return hr;
        if (adjacency != nullptr)
            *adjacency = adjacencyBuffer.Detach();
        if (materials != nullptr)
            *materials = materialBuffer.Detach();
        if (numMaterials != nullptr)
            *numMaterials = static_cast<DWORD>(built.materials.size());
        *mesh = made.Detach();
        return D3D_OK;
    } catch (const std::bad_alloc&) {
        // Allocation failures in the containers arrive as exceptions and are turned into a result
        // code, so bad_alloc does not leave this function.
        return E_OUTOFMEMORY;
    }
}
