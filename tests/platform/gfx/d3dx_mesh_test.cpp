// Meshes from text .x files: what the loader builds (vertices, faces,
// subsets, material records), how it refuses broken files, drawing a subset
// and the clone's place in the device's reset rule.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/gfx/d3dx/d3dx_math.h"
#include "platform/gfx/d3dx/d3dx_mesh.h"
#include "tests/platform/gfx/gfx_fixture.h"

namespace {

using gfxtest::ComPtr;

// Binary mode hands the loader the file's exact bytes, with no newline translation. The open check
// is non-fatal: a missing fixture is reported by name and an empty string comes back, so the
// caller's own check on the load result is what ends the test.
std::string Fixture(const char* name) {
    std::ifstream file(std::string(MESH_FIXTURE_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(file) << name;
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Joins n copies of s; zero or a negative n gives an empty string.
std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Results of one load. The smart pointers own the mesh and both buffers, so a Loaded has to
// outlive raw pointers taken from it, such as texture names that point into the materials buffer.
struct Loaded {
    // Starts as a failure, so a result that was never filled in cannot pass for a successful load.
    HRESULT hr = E_FAIL;
    ComPtr<ID3DXMesh> mesh;
    ComPtr<ID3DXBuffer> materials;
    ComPtr<ID3DXBuffer> adjacency;
    DWORD count = 0;
};

class MeshTest : public gfxtest::DeviceTest {
protected:
    // Runs the in-memory loader with an explicit byte count, so nothing relies on a terminating
    // zero. Adjacency is requested on demand; otherwise null is passed, which also exercises the
    // optional output. The HRESULT is returned unchecked because many callers expect a failure.
    Loaded Load(const std::string& text, DWORD options = D3DXMESH_SYSTEMMEM, bool adjacency = false) {
        Loaded l;
        // A non-null marker that is never dereferenced. Starting from null would hide a loader
        // that leaves this output untouched; the check after the call covers failed loads as well
        // as successful ones.
        ID3DXBuffer* effects = reinterpret_cast<ID3DXBuffer*>(1); // must come back null
        l.hr = D3DXLoadMeshFromXInMemory(text.data(), static_cast<DWORD>(text.size()), options, m_device.Get(),
                                         adjacency ? l.adjacency.ReleaseAndGetAddressOf() : nullptr,
                                         l.materials.ReleaseAndGetAddressOf(), &effects, &l.count,
                                         l.mesh.ReleaseAndGetAddressOf());
        EXPECT_EQ(effects, nullptr);
        return l;
    }

    // Copies the whole vertex buffer out, so the lock is released before the caller looks at the
    // data. T has to mirror the mesh's vertex layout exactly: the size of the copy is computed
    // from sizeof(T), not from the mesh's stride.
    template <class T> static std::vector<T> Vertices(ID3DXMesh* mesh) {
        EXPECT_EQ(mesh->GetNumBytesPerVertex(), sizeof(T));
        void* p = nullptr;
        EXPECT_EQ(mesh->LockVertexBuffer(D3DLOCK_READONLY, &p), D3D_OK);
        std::vector<T> out(mesh->GetNumVertices());
        std::memcpy(out.data(), p, out.size() * sizeof(T));
        mesh->UnlockVertexBuffer();
        return out;
    }

    // Reads the index buffer widened to 32 bits, so meshes with 16-bit and 32-bit indices can be
    // compared directly.
    static std::vector<std::uint32_t> Indices(ID3DXMesh* mesh) {
        void* p = nullptr;
        EXPECT_EQ(mesh->LockIndexBuffer(D3DLOCK_READONLY, &p), D3D_OK);
        std::vector<std::uint32_t> out(mesh->GetNumFaces() * 3);
        // The mesh option, not the vertex count, decides the stride: 4 bytes per index when the
        // flag is set, 2 otherwise. Reading with the wrong stride would mix neighbouring indices
        // together.
        const bool wide = (mesh->GetOptions() & D3DXMESH_32BIT) != 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (wide) {
                std::memcpy(&out[i], static_cast<const std::uint8_t*>(p) + i * 4, 4);
            } else {
                std::uint16_t v;
                std::memcpy(&v, static_cast<const std::uint8_t*>(p) + i * 2, 2);
                out[i] = v;
            }
        }
        mesh->UnlockIndexBuffer();
        return out;
    }

    // Uses the two-call pattern: a null table returns the number of entries, then a second call
    // fills an array of that size.
    static std::vector<D3DXATTRIBUTERANGE> Table(ID3DXMesh* mesh) {
        DWORD n = 0;
        EXPECT_EQ(mesh->GetAttributeTable(nullptr, &n), D3D_OK);
        std::vector<D3DXATTRIBUTERANGE> table(n);
        EXPECT_EQ(mesh->GetAttributeTable(table.data(), &n), D3D_OK);
        return table;
    }
};

// Mirrors the layout of XYZ, NORMAL and TEX1 in that order: position at byte 0, normal at 12,
// texture coordinates at 24, 32 bytes in total. Reordering the fields would make Vertices return
// scrambled data.
struct CubeVertex {
    float x, y, z, nx, ny, nz, u, v;
};

// Compares all five fields, so a test can state a whole table entry in one expression.
bool operator==(const D3DXATTRIBUTERANGE& a, const D3DXATTRIBUTERANGE& b) {
    return a.AttribId == b.AttribId && a.FaceStart == b.FaceStart && a.FaceCount == b.FaceCount &&
           a.VertexStart == b.VertexStart && a.VertexCount == b.VertexCount;
}

// Covers the path from file vertices to the finished mesh: splitting corners that need several
// normals, cutting quads into triangles, sorting faces into subsets and describing the layout.
TEST_F(MeshTest, CubeSplitsCornersByNormalAndSortsFacesByMaterial) {
    const Loaded l = Load(Fixture("cube_materials.x"));
    ASSERT_EQ(l.hr, D3D_OK);
    ID3DXMesh* mesh = l.mesh.Get();
    EXPECT_EQ(mesh->GetFVF(), D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    // Each corner touches three faces of different normals: 8 × 3 vertices.
    EXPECT_EQ(mesh->GetNumVertices(), 24u);
    EXPECT_EQ(mesh->GetNumFaces(), 12u); // six quads as fans
    // The 24 vertices are far below the point where indices widen, so they must stay 16-bit.
    EXPECT_EQ(mesh->GetOptions() & D3DXMESH_32BIT, 0u);

    const auto v = Vertices<CubeVertex>(mesh);
    // The file's vertices keep their numbers, with the normal of their first face.
    const CubeVertex first = v[0];
    EXPECT_EQ(first.x, -1.0f);
    EXPECT_EQ(first.y, -1.0f);
    EXPECT_EQ(first.z, -1.0f);
    EXPECT_EQ(first.nz, -1.0f);
    EXPECT_EQ(v[6].x, 1.0f);
    EXPECT_EQ(v[6].u, 0.75f);
    EXPECT_EQ(v[6].v, 0.25f);
    EXPECT_EQ(v[6].nz, 1.0f); // first seen in the back face

    // Faces grouped by material in file order: material 0 holds the back and
    // right faces, 1 left and top, 2 front and bottom.
    const auto table = Table(mesh);
    // Fatal, because the loop below indexes three entries.
    ASSERT_EQ(table.size(), 3u);
    for (DWORD i = 0; i < 3; ++i) {
        EXPECT_EQ(table[i].AttribId, i);
        // Two quads per material make four triangles, so the subsets start at faces 0, 4 and 8.
        // Material 2 therefore begins at index 24.
        EXPECT_EQ(table[i].FaceStart, i * 4);
        EXPECT_EQ(table[i].FaceCount, 4u);
    }
    const auto indices = Indices(mesh);
    // The back face (4, 5, 6, 7) opens material 0 as the fan (4, 5, 6), (4, 6, 7).
    EXPECT_EQ(indices[0], 4u);
    EXPECT_EQ(indices[1], 5u);
    EXPECT_EQ(indices[2], 6u);
    // Index 5 is the last corner of the second triangle, the one place in this fan where vertex 7
    // appears.
    EXPECT_EQ(indices[5], 7u);
    // Every corner's normal is its face's: the first triangle of each subset
    // lies in the plane its normal is the axis of.
    for (std::size_t f = 0; f < 12; ++f) {
        const CubeVertex& a = v[indices[f * 3]];
        for (int c = 1; c < 3; ++c) {
            const CubeVertex& b = v[indices[f * 3 + c]];
            EXPECT_EQ(a.nx, b.nx);
            EXPECT_EQ(a.ny, b.ny);
            EXPECT_EQ(a.nz, b.nz);
            // On a cube reaching from -1 to 1, a point on a face dotted with that face's outward
            // unit normal is 1. Corner (-1, -1, -1) with normal (0, 0, -1) gives 0 + 0 + 1. An
            // inward normal would give -1, and a normal from another face could not hold for all
            // the triangles.
            EXPECT_EQ(a.x * a.nx + a.y * a.ny + a.z * a.nz, 1.0f) << "face " << f;
        }
    }
    // A draw call passes the vertex range along with the faces, so no index of a subset may fall
    // outside it. The check is on containment; it does not require the range to be as tight as
    // possible.
    for (const auto& r : table) {
        for (DWORD i = r.FaceStart * 3; i < (r.FaceStart + r.FaceCount) * 3; ++i) {
            EXPECT_GE(indices[i], r.VertexStart);
            EXPECT_LT(indices[i], r.VertexStart + r.VertexCount);
        }
    }

    D3DVERTEXELEMENT9 decl[MAX_FVF_DECL_SIZE];
    ASSERT_EQ(mesh->GetDeclaration(decl), D3D_OK);
    EXPECT_EQ(decl[0].Usage, D3DDECLUSAGE_POSITION);
    EXPECT_EQ(decl[1].Usage, D3DDECLUSAGE_NORMAL);
    // Three position floats come first, 3 × 4 = 12 bytes; the three normal floats then put the
    // texture coordinates at 24.
    EXPECT_EQ(decl[1].Offset, 12);
    EXPECT_EQ(decl[2].Usage, D3DDECLUSAGE_TEXCOORD);
    EXPECT_EQ(decl[2].Type, D3DDECLTYPE_FLOAT2);
    EXPECT_EQ(decl[2].Offset, 24);
    // Stream 0xFF marks the end of a declaration, so this also proves that there are exactly three
    // elements.
    EXPECT_EQ(decl[3].Stream, 0xFF);
}

// Pins the memory layout of the material buffer, which callers walk as a plain array. On a 64-bit
// build a record is 68 bytes of D3DMATERIAL9, 4 of padding and an 8-byte pointer: 80.
TEST_F(MeshTest, MaterialRecordsLieEightyBytesApartWithTheirNamesAfterThem) {
    const Loaded l = Load(Fixture("cube_materials.x"));
    ASSERT_EQ(l.hr, D3D_OK);
    ASSERT_EQ(l.count, 3u);
    auto* base = static_cast<std::uint8_t*>(l.materials->GetBufferPointer());
    ASSERT_GE(l.materials->GetBufferSize(), 3u * 80u);
    // Copies record i out at the literal stride of 80 instead of indexing a D3DXMATERIAL array, so
    // a change of the structure's size shows up here rather than moving along with it.
    const auto record = [&](int i) {
        D3DXMATERIAL m;
        std::memcpy(&m, base + i * 80, sizeof(m));
        return m;
    };
    const D3DXMATERIAL red = record(0), plain = record(1), blue = record(2);
    EXPECT_EQ(red.MatD3D.Diffuse.r, 1.0f);
    EXPECT_EQ(red.MatD3D.Diffuse.a, 1.0f);
    EXPECT_EQ(red.MatD3D.Power, 12.5f);
    EXPECT_EQ(red.MatD3D.Specular.g, 0.5f);
    // 0.1 has no exact binary form, so this comparison allows a few units in the last place;
    // values such as 0.5 and 12.5 are exact and use strict equality.
    EXPECT_FLOAT_EQ(red.MatD3D.Emissive.r, 0.1f);
    // The text Material carries a face colour, a power, a specular and an emissive colour, but no
    // ambient one, so the record's ambient stays zero, alpha included.
    EXPECT_EQ(red.MatD3D.Ambient.r, 0.0f);
    EXPECT_EQ(red.MatD3D.Ambient.a, 0.0f);
    EXPECT_EQ(plain.MatD3D.Diffuse.g, 1.0f);
    EXPECT_EQ(plain.MatD3D.Diffuse.a, 0.5f);
    // A material without a texture has a null name, not an empty string.
    EXPECT_EQ(plain.pTextureFilename, nullptr);
    EXPECT_FLOAT_EQ(blue.MatD3D.Emissive.b, 0.2f);
    // Fatal, because the string comparisons and strlen below dereference these pointers.
    ASSERT_NE(red.pTextureFilename, nullptr);
    ASSERT_NE(blue.pTextureFilename, nullptr);
    EXPECT_STREQ(red.pTextureFilename, "red.png");
    EXPECT_STREQ(blue.pTextureFilename, "textures/blue.bmp");
    // The names live in the same buffer, past the records.
    for (const char* name : {red.pTextureFilename, blue.pTextureFilename}) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(name);
        EXPECT_GE(p, base + 3 * 80);
        // The + 1 counts the terminating zero, which has to lie inside the buffer too.
        EXPECT_LE(p + std::strlen(name) + 1, base + l.materials->GetBufferSize());
    }
}

// Matches XYZ with DIFFUSE, 16 bytes. The colour is packed as 0xAARRGGBB.
struct ColorVertex {
    float x, y, z;
    D3DCOLOR color;
};

// Checks that vertices are put through the accumulated frame matrices, and that vertex, face and
// material numbers of the second mesh are shifted past those of the first.
TEST_F(MeshTest, MeshesMergeThroughTheirFramesMatrices) {
    const Loaded l = Load(Fixture("two_frames.x"));
    ASSERT_EQ(l.hr, D3D_OK);
    ID3DXMesh* mesh = l.mesh.Get();
    EXPECT_EQ(mesh->GetFVF(), D3DFVF_XYZ | D3DFVF_DIFFUSE);
    ASSERT_EQ(mesh->GetNumVertices(), 7u);
    EXPECT_EQ(mesh->GetNumFaces(), 3u);
    const auto v = Vertices<ColorVertex>(mesh);
    // Expected result after all transforms. Local (1, 0, 0) of the triangle is scaled to (2, 0,
    // 0), moved to (2, 1, 0) by its own frame and to (12, 1, 0) by the root. Moving before scaling
    // would give other numbers.
    struct Expect {
        float x, y, z;
        D3DCOLOR color;
    };
    // The triangle: scaled by 2, moved by (0, 1, 0) and then by the root's
    // (10, 0, 0). The square: the root's move only; vertex colours 0 and 2.
    const Expect expected[] = {{10, 1, 0, 0xFFFFFFFF}, {12, 1, 0, 0xFFFFFFFF}, {10, 3, 0, 0xFFFFFFFF},
                               {10, 0, 5, 0xFFFF0000}, {11, 0, 5, 0xFFFFFFFF}, {11, 1, 5, 0x800000FF},
                               {10, 1, 5, 0xFFFFFFFF}};
    for (std::size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(v[i].x, expected[i].x);
        EXPECT_EQ(v[i].y, expected[i].y);
        EXPECT_EQ(v[i].z, expected[i].z);
        // The merged mesh has one layout, so vertices without a colour of their own still need a
        // value, opaque white. 0x800000FF is blue at half alpha, which shows that alpha is kept.
        EXPECT_EQ(v[i].color, expected[i].color);
    }
    // Materials of both lists one after the other; the referenced one is
    // copied for each. The square's face uses its list's second: 1 + 1.
    ASSERT_EQ(l.count, 3u);
    const auto* records = static_cast<const D3DXMATERIAL*>(l.materials->GetBufferPointer());
    EXPECT_FLOAT_EQ(records[0].MatD3D.Diffuse.b, 0.6f);
    EXPECT_FLOAT_EQ(records[1].MatD3D.Diffuse.b, 0.6f);
    // The first list supplied one record, so material 1 of the square's list lands at index 2.
    EXPECT_EQ(records[2].MatD3D.Diffuse.g, 1.0f);
    const auto table = Table(mesh);
    // Three materials but two entries: a subset without faces gets no row, so a row's position in
    // the table is not its material number.
    ASSERT_EQ(table.size(), 2u);
    // The fields are material, first face, face count, first vertex, vertex count. The inner
    // parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_TRUE((table[0] == D3DXATTRIBUTERANGE{0, 0, 1, 0, 3}));
    // The square's two triangles follow the triangle's single face, and its four vertices start
    // after the triangle's three.
    EXPECT_TRUE((table[1] == D3DXATTRIBUTERANGE{2, 1, 2, 3, 4}));
    EXPECT_EQ(mesh->DrawSubset(1), D3D_OK); // a material without faces draws nothing
}

// Matches a mesh with the XYZ format alone, 12 bytes.
struct PositionVertex {
    float x, y, z;
};

TEST_F(MeshTest, AReferencedMeshIsMergedOncePerFrameThatRefersToIt) {
    const Loaded l = Load(Fixture("referenced_mesh.x"));
    ASSERT_EQ(l.hr, D3D_OK);
    ID3DXMesh* mesh = l.mesh.Get();
    EXPECT_EQ(mesh->GetFVF(), static_cast<DWORD>(D3DFVF_XYZ));
    ASSERT_EQ(mesh->GetNumVertices(), 6u);
    EXPECT_EQ(mesh->GetNumFaces(), 2u);
    const auto v = Vertices<PositionVertex>(mesh);
    // Left moves by (10, 0, 0); Right scales by two and moves by (0, 5, 0).
    const PositionVertex expected[] = {{10, 0, 0}, {11, 0, 0}, {10, 1, 0}, {0, 5, 0}, {2, 5, 0}, {0, 7, 0}};
    // Scaling comes before the move here as well: (1, 0, 0) in the second copy becomes (2, 0, 0)
    // and then (2, 5, 0).
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(v[i].x, expected[i].x);
        EXPECT_EQ(v[i].y, expected[i].y);
        EXPECT_EQ(v[i].z, expected[i].z);
    }
    // The second copy's indices are 0, 1, 2 raised by the three vertices already merged.
    EXPECT_EQ(Indices(mesh), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    // Each copy brings its own material record, texture name included.
    ASSERT_EQ(l.count, 2u);
    const auto* records = static_cast<const D3DXMATERIAL*>(l.materials->GetBufferPointer());
    for (DWORD i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].MatD3D.Diffuse.r, 1.0f);
        EXPECT_EQ(records[i].MatD3D.Power, 8.0f);
        ASSERT_NE(records[i].pTextureFilename, nullptr);
        EXPECT_STREQ(records[i].pTextureFilename, "red.png");
    }
    // The names are equal as strings but stored separately, one for each record.
    EXPECT_NE(records[0].pTextureFilename, records[1].pTextureFilename);
    const auto table = Table(mesh);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_TRUE((table[0] == D3DXATTRIBUTERANGE{0, 0, 1, 0, 3}));
    // The copies do not share a subset even though their materials are equal.
    EXPECT_TRUE((table[1] == D3DXATTRIBUTERANGE{1, 1, 1, 3, 3}));
}

// Covers where a reference may stand, what it may name, and how many copies result.
TEST_F(MeshTest, MeshReferencesResolveByNameAnywhereInTheFile) {
    // The body of a one-triangle mesh. Its first vertex is the origin, so after merging that
    // vertex's x equals the frame's move along x.
    const std::string tri = " 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; ";
    // Builds a frame matrix that only moves along x. The move sits in the last row, as vectors are
    // multiplied from the left.
    const auto moved = [](const char* x) {
        return std::string("FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, ") + x + ",0,0,1;; } ";
    };
    struct Case {
        const char* name;
        std::string text;
        HRESULT hr;
        DWORD vertices;
        std::vector<float> xs; // x of the first vertex of each copy
    };
    // Vertex counts are three per copy. A top-level mesh that is referred to is not also merged in
    // its own place, so "at the top level" gives 3, not 6. In "inside a mesh" the reference does
    // not count, so M is merged where it stands and the total is 6. A matching name is enough even
    // when the uuid beside it belongs to nothing.
    const Case cases[] = {
        {"unknown in a frame", "Mesh M {" + tri + "} Frame { { Nowhere } }", D3DXERR_INVALIDDATA, 0, {}},
        {"unknown at the top level", "Mesh M {" + tri + "} { Nowhere }", D3DXERR_INVALIDDATA, 0, {}},
        {"unknown uuid",
         "Mesh M <00000000-0000-0000-0000-000000000001> {" + tri +
             "} Frame { { <00000000-0000-0000-0000-000000000002> } }",
         D3DXERR_INVALIDDATA,
         0,
         {}},
        {"at the top level", "Mesh M {" + tri + "} { M }", D3D_OK, 3, {0}},
        {"before the definition", "Frame { " + moved("4") + "{ M } } Mesh M {" + tri + "}", D3D_OK, 3, {4}},
        {"twice in one frame", "Mesh M {" + tri + "} Frame { " + moved("4") + "{ M } { M } }", D3D_OK, 6, {4, 4}},
        {"name and uuid",
         "Mesh M {" + tri + "} Frame { " + moved("4") + "{ M <01234567-0000-0000-0000-000000000000> } }",
         D3D_OK,
         3,
         {4}},
        // A mesh inside a frame stays there and is copied for each reference.
        {"inside a frame",
         "Frame { " + moved("2") + "Mesh In {" + tri + "} } Frame { " + moved("7") + "{ In } }",
         D3D_OK,
         6,
         {2, 7}},
        // References are followed only to meshes: a frame referring to
        // itself or to a material is no loop and adds nothing.
        {"a frame's own name", "Frame A { { A } Mesh {" + tri + "} }", D3D_OK, 3, {0}},
        {"frames referring to each other", "Frame A { { B } Mesh {" + tri + "} } Frame B { { A } }", D3D_OK, 3, {0}},
        {"a material",
         "Material Red { 1;0;0;1;; 0; 0;0;0;; 0;0;0;; } Frame { { Red } Mesh {" + tri + "} }",
         D3D_OK,
         3,
         {0}},
        // Inside a mesh a reference is still not followed.
        {"inside a mesh", "Mesh M {" + tri + "} Mesh {" + tri + "{ M } }", D3D_OK, 6, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded l = Load("xof 0303txt 0032 " + c.text);
        ASSERT_EQ(l.hr, c.hr);
        // A refused file must hand back neither output, not even the parts read before the error.
        if (FAILED(c.hr)) {
            EXPECT_FALSE(l.mesh);
            EXPECT_FALSE(l.materials);
            continue;
        }
        ASSERT_EQ(l.mesh->GetNumVertices(), c.vertices);
        const auto v = Vertices<PositionVertex>(l.mesh.Get());
        for (std::size_t i = 0; i < c.xs.size(); ++i)
            EXPECT_EQ(v[i * 3].x, c.xs[i]) << i;
    }
}

// Guards against small files that expand enormously, since a short reference can repeat a large
// mesh or a long texture name.
TEST_F(MeshTest, CountsThroughReferencesKeepTheLimit) {
    // One face of 2^22 corners is 2^22 - 2 triangles: four copies fit under
    // 2^24, five do not. The copies are counted before any is built.
    std::string fan = "Mesh M { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 4194304;";
    // Each corner is two characters, a digit and a comma, so the string of about 8 MB grows
    // without reallocating.
    fan.reserve(fan.size() + 4194304 * 2 + 8);
    for (int i = 0; i < 4194304; ++i)
        fan += i % 2 == 0 ? "0," : "1,";
    fan += ";; } ";
    // Five copies would be 5 × 4,194,302 = 20,971,510 triangles, above 2^24 = 16,777,216; four
    // would be 16,777,208.
    EXPECT_EQ(Load("xof 0303txt 0032 " + fan + Repeat("Frame { { M } } ", 5)).hr, D3DXERR_INVALIDDATA);
    // A 2^22-byte texture name: four copies of its material fit, five do not,
    // whether the copies come from frames or from one material list.
    const std::string name(4194300, 'a');
    const std::string textured = "Material T { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; TextureFilename { \"" + name + "\"; } } ";
    const std::string tri = " 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; ";
    const std::string mesh = "Mesh M {" + tri + "MeshMaterialList { 1; 1; 0;; { T } } } ";
    const Loaded four = Load("xof 0303txt 0032 " + textured + mesh + Repeat("Frame { { M } } ", 4));
    ASSERT_EQ(four.hr, D3D_OK);
    // One record per reference; the definition itself adds none.
    EXPECT_EQ(four.count, 4u);
    EXPECT_EQ(Load("xof 0303txt 0032 " + textured + mesh + Repeat("Frame { { M } } ", 5)).hr, D3DXERR_INVALIDDATA);
    EXPECT_EQ(Load("xof 0303txt 0032 " + textured + "Mesh {" + tri + "MeshMaterialList { 1; 1; 0;; " +
                   Repeat("{ T } ", 5) + "} }")
                  .hr,
              D3DXERR_INVALIDDATA);
}

// Matches XYZ with NORMAL, 24 bytes.
struct NormalVertex {
    float x, y, z, nx, ny, nz;
};

// Normals need the inverse transpose of the frame's matrix followed by normalising. Each case
// starts from the normal (1, 0, 0) and a different matrix.
TEST_F(MeshTest, NormalsFollowTheFrameAtUnitLength) {
    struct Case {
        const char* matrix;
        // The expected direction before normalising; the loop divides it by its length.
        float nx, ny, nz;
    };
    // The shear separates the right method from a plain multiplication. The matrix sends (1, 0, 0)
    // to itself, while its inverse transpose gives (1, -1, 0), or about (0.707, -0.707, 0) at unit
    // length. In the first case the move by (5, 5, 5) must leave the normal alone.
    const Case cases[] = {
        {"0,1,0,0, -1,0,0,0, 0,0,1,0, 5,5,5,1", 0, 1, 0},  // quarter turn about z
        {"2,0,0,0, 0,3,0,0, 0,0,4,0, 0,0,0,1", 1, 0, 0},   // scaled
        {"-1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1", -1, 0, 0}, // mirrored
        {"1,0,0,0, 1,1,0,0, 0,0,1,0, 0,0,0,1", 1, -1, 0},  // sheared: the inverse transpose
    };
    for (const Case& c : cases) {
        const Loaded l = Load(std::string("xof 0303txt 0032 Frame { FrameTransformMatrix { ") + c.matrix +
                              ";; } Mesh { 3; 0;0;0;, 0;1;0;, 0;0;1;; 1; 3;0,1,2;;"
                              " MeshNormals { 1; 1;0;0;; 1; 3;0,0,0;; } } }");
        ASSERT_EQ(l.hr, D3D_OK) << c.matrix;
        const auto v = Vertices<NormalVertex>(l.mesh.Get());
        const float length = std::sqrt(c.nx * c.nx + c.ny * c.ny + c.nz * c.nz);
        EXPECT_FLOAT_EQ(v[0].nx, c.nx / length) << c.matrix;
        EXPECT_FLOAT_EQ(v[0].ny, c.ny / length) << c.matrix;
        EXPECT_NEAR(v[0].nz, c.nz / length, 1e-6) << c.matrix;
    }
}

// A mesh without a material list still gets one record and one subset, so code that loops over
// materials and draws subsets needs no special case.
TEST_F(MeshTest, NoMaterialListGivesOneWhiteMaterial) {
    const Loaded l = Load("xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\n");
    ASSERT_EQ(l.hr, D3D_OK);
    EXPECT_EQ(l.mesh->GetFVF(), D3DFVF_XYZ);
    ASSERT_EQ(l.count, 1u);
    // Exactly one record: without a texture name there is nothing to store behind it.
    ASSERT_EQ(l.materials->GetBufferSize(), sizeof(D3DXMATERIAL));
    const auto* m = static_cast<const D3DXMATERIAL*>(l.materials->GetBufferPointer());
    EXPECT_EQ(m->MatD3D.Diffuse.r, 1.0f);
    EXPECT_EQ(m->MatD3D.Diffuse.g, 1.0f);
    EXPECT_EQ(m->MatD3D.Diffuse.b, 1.0f);
    EXPECT_EQ(m->MatD3D.Diffuse.a, 1.0f);
    EXPECT_EQ(m->MatD3D.Ambient.r, 0.0f);
    EXPECT_EQ(m->pTextureFilename, nullptr);
    const auto table = Table(l.mesh.Get());
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].AttribId, 0u);
}

// Adjacency has to be worked out on the file's vertices, before corners are split. After the
// split, cube faces meeting at an edge have different vertices there and would look unconnected.
TEST_F(MeshTest, AdjacencyJoinsFacesAcrossEdgesOfTheFileVertices) {
    const Loaded cube = Load(Fixture("cube_materials.x"), D3DXMESH_SYSTEMMEM, true);
    ASSERT_EQ(cube.hr, D3D_OK);
    // Twelve triangles with three edges each, one 32-bit face number per edge.
    ASSERT_EQ(cube.adjacency->GetBufferSize(), 12u * 3u * 4u);
    const auto* adj = static_cast<const DWORD*>(cube.adjacency->GetBufferPointer());
    // Closed: every edge has a neighbour although the corners were split.
    for (int i = 0; i < 36; ++i) {
        // An edge without a neighbour is marked 0xFFFFFFFF, so staying below 12 rules out both
        // open edges and bad face numbers.
        EXPECT_LT(adj[i], 12u);
        // Entry i belongs to face i / 3, and a face must not be its own neighbour.
        EXPECT_NE(adj[i], static_cast<DWORD>(i / 3));
    }
    const Loaded quad =
        Load("xof 0303txt 0032 Mesh { 4; 0;0;0;, 1;0;0;, 1;1;0;, 0;1;0;; 1; 4;0,1,2,3;; }", D3DXMESH_SYSTEMMEM, true);
    ASSERT_EQ(quad.hr, D3D_OK);
    const auto* q = static_cast<const DWORD*>(quad.adjacency->GetBufferPointer());
    // Fan (0, 1, 2), (0, 2, 3): only the diagonal 2-0 / 0-2 is shared.
    const DWORD expected[] = {0xFFFFFFFF, 0xFFFFFFFF, 1, 0, 0xFFFFFFFF, 0xFFFFFFFF};
    // Entry 2 is edge 2-0 of face 0 and names face 1; entry 3 is edge 0-2 of face 1 and names face
    // 0. The four outer edges stay unmatched.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(q[i], expected[i]) << i;
}

// Tests both sides of the switch to 32-bit indices. It depends on the vertex count: with 65536
// vertices the largest index, 65535, would still fit in 16 bits, yet the mesh must be wide.
TEST_F(MeshTest, IndicesWidenOnlyAboveSixtyFiveThousandFiveHundredThirtyFiveVertices) {
    for (const DWORD vertices : {65535u, 65536u}) {
        std::string text = "xof 0303txt 0032 Mesh { " + std::to_string(vertices) + ";";
        // Positions repeat every seven vertices, so the load must not merge equal positions or
        // drop unused vertices, or the numbers in the face would change.
        for (DWORD i = 0; i < vertices; ++i)
            text += " " + std::to_string(i % 7) + ";0;0;,";
        text += "; 1; 3;0," + std::to_string(vertices - 2) + "," + std::to_string(vertices - 1) + ";; }";
        const Loaded l = Load(text);
        ASSERT_EQ(l.hr, D3D_OK) << vertices;
        EXPECT_EQ((l.mesh->GetOptions() & D3DXMESH_32BIT) != 0, vertices > 65535) << vertices;
        const auto indices = Indices(l.mesh.Get());
        // The last corner uses the highest index, the first value to suffer from a wrong width.
        EXPECT_EQ(indices[2], vertices - 1);
    }
}

// Cuts the file at each possible length, so parsing stops in the middle of every kind of token the
// fixture holds.
TEST_F(MeshTest, TruncatedFilesFailCleanly) {
    const std::string text = Fixture("cube_materials.x");
    // Trailing whitespace is left out, because a file missing nothing else would be complete and
    // load. The longest prefix tried lacks just the last significant character.
    const std::size_t end = text.find_last_not_of(" \r\n\t") + 1;
    for (std::size_t size = 0; size < end; ++size) {
        const Loaded l = Load(text.substr(0, size));
        ASSERT_TRUE(FAILED(l.hr)) << size;
        EXPECT_FALSE(l.mesh);
        EXPECT_FALSE(l.materials);
    }
}

// The error code matters as well as the refusal: E_NOTIMPL for formats that are recognised but not
// read, D3DXERR_LOADEDMESHHASNODATA for readable files with nothing to draw, D3DXERR_INVALIDDATA
// for broken content.
TEST_F(MeshTest, MalformedFilesAreRefused) {
    const std::string mesh = " 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; ";
    struct Case {
        const char* name;
        std::string text;
        HRESULT hr;
    };
    // The two large counts sit on either side of the limit: 16777217 is 2^24 + 1 and exceeds it,
    // while 16777216 is allowed as a count but must still fail because the text holds a single
    // vertex.
    const Case cases[] = {
        {"binary", "xof 0303bin 0032\x01\x02\x03\x04", E_NOTIMPL},
        {"compressed", "xof 0303tzip0032 xxxx", E_NOTIMPL},
        {"bad magic", "xox 0303txt 0032 Mesh {" + mesh + "}", D3DXERR_INVALIDDATA},
        {"float size", "xof 0303txt 0016 Mesh {" + mesh + "}", D3DXERR_INVALIDDATA},
        {"no mesh", "xof 0303txt 0032 Header { 1; 0; 1; }", D3DXERR_LOADEDMESHHASNODATA},
        {"no faces", "xof 0303txt 0032 Mesh { 1; 0;0;0;; 0;; }", D3DXERR_LOADEDMESHHASNODATA},
        {"vertex index", "xof 0303txt 0032 Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,3;; }", D3DXERR_INVALIDDATA},
        {"two corners", "xof 0303txt 0032 Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 2;0,1;; }", D3DXERR_INVALIDDATA},
        {"count limit", "xof 0303txt 0032 Mesh { 16777217; 0;0;0;; }", D3DXERR_INVALIDDATA},
        {"vertices past the data", "xof 0303txt 0032 Mesh { 16777216; 0;0;0;; 1; 3;0,0,0;; }", D3DXERR_INVALIDDATA},
        {"not a number", "xof 0303txt 0032 Mesh { 3; 0;x;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }", D3DXERR_INVALIDDATA},
        {"normal index", "xof 0303txt 0032 Mesh {" + mesh + "MeshNormals { 1; 0;0;1;; 1; 3;0,0,1;; } }",
         D3DXERR_INVALIDDATA},
        {"normal faces", "xof 0303txt 0032 Mesh {" + mesh + "MeshNormals { 1; 0;0;1;; 2; 3;0,0,0;, 3;0,0,0;; } }",
         D3DXERR_INVALIDDATA},
        {"normal corners", "xof 0303txt 0032 Mesh {" + mesh + "MeshNormals { 1; 0;0;1;; 1; 4;0,0,0,0;; } }",
         D3DXERR_INVALIDDATA},
        {"texture coordinates", "xof 0303txt 0032 Mesh {" + mesh + "MeshTextureCoords { 2; 0;0;, 1;1;; } }",
         D3DXERR_INVALIDDATA},
        {"colour index", "xof 0303txt 0032 Mesh {" + mesh + "MeshVertexColors { 1; 3;1;1;1;1;;; } }",
         D3DXERR_INVALIDDATA},
        {"material index",
         "xof 0303txt 0032 Mesh {" + mesh +
             "MeshMaterialList { 1; 1; 1;; Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; } } }",
         D3DXERR_INVALIDDATA},
        {"face indexes", "xof 0303txt 0032 Mesh {" + mesh + "MeshMaterialList { 1; 2; 0, 0;; { M } } }",
         D3DXERR_INVALIDDATA},
        {"materials missing", "xof 0303txt 0032 Mesh {" + mesh + "MeshMaterialList { 2; 1; 0;; } }",
         D3DXERR_INVALIDDATA},
        {"unknown reference", "xof 0303txt 0032 Mesh {" + mesh + "MeshMaterialList { 1; 1; 0;; { Nowhere } } }",
         D3DXERR_INVALIDDATA},
        {"open string",
         "xof 0303txt 0032 Mesh {" + mesh +
             "MeshMaterialList { 1; 1; 0;; Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; TextureFilename { \"a.png; } } } }",
         D3DXERR_INVALIDDATA},
        {"stray close", "xof 0303txt 0032 } Mesh {" + mesh + "}", D3DXERR_INVALIDDATA},
        {"frames too deep", "xof 0303txt 0032 " + Repeat("Frame { ", 200) + "Mesh {" + mesh + "}" + Repeat("} ", 200),
         D3DXERR_INVALIDDATA},
    };
    for (const Case& c : cases) {
        const Loaded l = Load(c.text);
        // Non-fatal, so one wrong case does not hide the others.
        EXPECT_EQ(l.hr, c.hr) << c.name;
        EXPECT_FALSE(l.mesh) << c.name;
    }
    // Nesting a model needs still loads.
    EXPECT_EQ(Load("xof 0303txt 0032 " + Repeat("Frame { ", 16) + "Mesh {" + mesh + "}" + Repeat("} ", 16)).hr, D3D_OK);
    // Missing data and missing outputs are a caller's error, reported with a different code from a
    // bad file.
    EXPECT_EQ(D3DXLoadMeshFromXInMemory(nullptr, 0, 0, m_device.Get(), nullptr, nullptr, nullptr, nullptr, nullptr),
              D3DERR_INVALIDCALL);
}

// Checks by reading pixels back that a subset draws its own faces and leaves the other half of the
// target alone.
TEST_F(MeshTest, DrawSubsetDrawsOnlyThatMaterialsFaces) {
    // Two squares in clip space, left red on material 0, right green on 1.
    const std::string text = "xof 0303txt 0032\n"
                             "Mesh {\n"
                             " 8; -1;-1;0.5;, 0;-1;0.5;, 0;1;0.5;, -1;1;0.5;,\n"
                             "    0;-1;0.5;, 1;-1;0.5;, 1;1;0.5;, 0;1;0.5;;\n"
                             " 2; 4;0,1,2,3;, 4;4,5,6,7;;\n"
                             " MeshVertexColors { 8; 0;1;0;0;1;;, 1;1;0;0;1;;, 2;1;0;0;1;;, 3;1;0;0;1;;,\n"
                             "   4;0;1;0;1;;, 5;0;1;0;1;;, 6;0;1;0;1;;, 7;0;1;0;1;;; }\n"
                             " MeshMaterialList { 2; 2; 0, 1;;\n"
                             "  Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; }\n"
                             "  Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; } }\n"
                             "}\n";
    const Loaded l = Load(text);
    ASSERT_EQ(l.hr, D3D_OK);
    const D3DXMATRIX identity;
    // With all three transforms set to identity, the positions in the text serve directly as clip
    // coordinates: x from -1 to 0 covers the left half, 0 to 1 the right.
    m_device->SetTransform(D3DTS_WORLD, &identity);
    m_device->SetTransform(D3DTS_VIEW, &identity);
    m_device->SetTransform(D3DTS_PROJECTION, &identity);
    // The pixel takes the interpolated vertex colour alone, so the expected values can be compared
    // exactly.
    m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    for (DWORD subset : {0u, 1u}) {
        // Clearing before each subset removes the previous one's pixels; a half that was not drawn
        // stays opaque black.
        Clear(0xFF000000);
        ASSERT_EQ(m_device->BeginScene(), D3D_OK);
        ASSERT_EQ(l.mesh->DrawSubset(subset), D3D_OK);
        ASSERT_EQ(m_device->EndScene(), D3D_OK);
        const auto pixels = Read();
        const D3DCOLOR left = subset == 0 ? 0xFFFF0000 : 0xFF000000;
        const D3DCOLOR right = subset == 1 ? 0xFF00FF00 : 0xFF000000;
        for (UINT y = 0; y < 8; ++y) {
            // Clip x = 0 falls at column 4 of 8, so columns 0 to 3 belong to the left square.
            for (UINT x = 0; x < 8; ++x)
                EXPECT_EQ(At(pixels, x, y), x < 4 ? left : right) << subset << " at " << x << "," << y;
        }
    }
}

// Resources in the default pool must be released before a device can be reset, while those in
// system memory may stay. The clone is made in both places to show the difference.
TEST_F(MeshTest, CloneToTheDefaultPoolBlocksResetUntilReleased) {
    const Loaded l = Load(Fixture("cube_materials.x"));
    ASSERT_EQ(l.hr, D3D_OK);
    // The system-memory mesh survives a reset.
    D3DPRESENT_PARAMETERS p = m_params;
    ASSERT_EQ(m_device->Reset(&p), D3D_OK);

    D3DVERTEXELEMENT9 decl[MAX_FVF_DECL_SIZE];
    ASSERT_EQ(l.mesh->GetDeclaration(decl), D3D_OK);
    ComPtr<ID3DXMesh> clone;
    // Options of 0 ask for neither system memory nor 32-bit indices, which puts the clone's
    // buffers in the default pool.
    ASSERT_EQ(l.mesh->CloneMesh(0, decl, m_device.Get(), clone.ReleaseAndGetAddressOf()), D3D_OK);
    EXPECT_EQ(clone->GetNumVertices(), l.mesh->GetNumVertices());
    EXPECT_EQ(clone->GetNumFaces(), l.mesh->GetNumFaces());
    EXPECT_EQ(Indices(clone.Get()), Indices(l.mesh.Get()));
    const auto a = Vertices<CubeVertex>(clone.Get()), b = Vertices<CubeVertex>(l.mesh.Get());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(CubeVertex)), 0);
    // The subsets are carried over with the geometry, so the clone can be drawn by material like
    // its source.
    EXPECT_EQ(Table(clone.Get()).size(), 3u);

    // Reset takes a non-const structure and may write to it, so each call starts from a fresh copy
    // of the parameters.
    p = m_params;
    EXPECT_EQ(m_device->Reset(&p), D3DERR_INVALIDCALL);
    // This drops the pointer's reference to the clone; it is not a device reset. Once the clone's
    // buffers are gone, the same call that was just refused succeeds.
    clone.Reset();
    p = m_params;
    EXPECT_EQ(m_device->Reset(&p), D3D_OK);

    // Another layout is not converted.
    EXPECT_EQ(l.mesh->CloneMeshFVF(0, D3DFVF_XYZ, m_device.Get(), clone.ReleaseAndGetAddressOf()), E_NOTIMPL);
    // The refused clone must leave the output null.
    EXPECT_FALSE(clone);
    // The vertex format equals the source's, so no conversion is needed; asking for 32-bit indices
    // changes their width but not their values.
    ASSERT_EQ(l.mesh->CloneMeshFVF(D3DXMESH_32BIT | D3DXMESH_SYSTEMMEM, l.mesh->GetFVF(), m_device.Get(),
                                   clone.ReleaseAndGetAddressOf()),
              D3D_OK);
    EXPECT_NE(clone->GetOptions() & D3DXMESH_32BIT, 0u);
    EXPECT_EQ(Indices(clone.Get()), Indices(l.mesh.Get()));
    p = m_params;
    // The new clone is still alive here, but it lives in system memory and does not block the
    // reset.
    EXPECT_EQ(m_device->Reset(&p), D3D_OK);
}

} // namespace
