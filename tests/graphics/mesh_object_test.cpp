// CMeshObject and the factory's mesh makers over the .x fixtures: materials
// and their textures, diffuse colours, the refused files and texture names,
// and meshes drawn through the draw context (again after a reset, and with
// subsets that have no texture).

#include <gtest/gtest.h>

#include <string>

#include "graphics/resources/mesh_object.h"
#include "platform/gfx/headless.h"
#include "textured_draw_fixture.h"

namespace {

using platform::com::ComPtr;
using texdrawtest::MemoryFileCallbacks;
using texdrawtest::ReadMeshFixture;
using texdrawtest::SolidBmp;

constexpr std::uint32_t kMeshRed = 0xFF0000;
constexpr std::uint32_t kMeshBlue = 0x0000FF;

class MeshObjectTest : public texdrawtest::TexturedDrawTest {
protected:
    void SetUp() override {
        TexturedDrawTest::SetUp();
        MakeDevice(64, 64, 64, 64);
        m_files.files[u"cube.x"] = ReadMeshFixture("cube_materials.x");
        ASSERT_FALSE(m_files.files[u"cube.x"].empty());
        m_files.files[u"red.png"] = SolidBmp(4, 4, kMeshRed);
        m_files.files[u"textures/blue.bmp"] = SolidBmp(4, 4, kMeshBlue);
        m_io = MemoryFileCallbacks();
    }

    CMeshObject* LoadCube() {
        CMeshObject* mesh = Factory()->LoadMeshWithCallbacks(u"cube.x", &m_io);
        EXPECT_NE(mesh, nullptr);
        return mesh;
    }

    // The cube 5 units in front of the default camera: its z = -1 face (the
    // third material's) fills the middle of the screen.
    std::vector<std::uint32_t> DrawCubeFrame(CMeshObject* mesh) {
        BeginFrame(0xFF000000u);
        D3DXMATRIX world;
        D3DXMatrixTranslation(&world, 0.0f, 0.0f, 5.0f);
        EXPECT_TRUE(Draw()->DrawMesh(mesh, &world));
        return EndFrame();
    }
    static std::uint32_t Centre(const std::vector<std::uint32_t>& frame) { return frame[32 * 64 + 32] & 0xFFFFFF; }

    FileIoCallbacks m_io{};
};

TEST_F(MeshObjectTest, LoadsThreeMaterialsAndTexturesUpToTheFirstWithoutName) {
    const std::size_t kept = Factory()->GetObjectCount();
    CMeshObject* mesh = LoadCube();
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(Factory()->GetObjectCount(), kept + 1);
    void* out = nullptr;
    ASSERT_EQ(mesh->QueryInterface(InterfaceId::Mesh, &out), S_OK);
    EXPECT_EQ(out, mesh);
    mesh->Release();

    ASSERT_EQ(mesh->GetMaterialCount(), 3u);
    EXPECT_NE(mesh->GetDrawnMesh(), nullptr);
    EXPECT_STREQ(mesh->GetTextureFileName(0), "red.png");
    EXPECT_EQ(mesh->GetTextureFileName(1), nullptr);
    EXPECT_STREQ(mesh->GetTextureFileName(2), "textures/blue.bmp");
    EXPECT_EQ(mesh->GetTextureFileName(3), nullptr);
    // The D3DMATERIAL9 part of each loaded record: face colour, power,
    // specular, emissive as the file gives them.
    const D3DMATERIAL9* red = mesh->GetMaterial(0);
    EXPECT_FLOAT_EQ(red->Diffuse.r, 1.0f);
    EXPECT_FLOAT_EQ(red->Power, 12.5f);
    EXPECT_FLOAT_EQ(red->Specular.g, 0.5f);
    EXPECT_FLOAT_EQ(red->Emissive.r, 0.1f);
    EXPECT_FLOAT_EQ(mesh->GetMaterial(1)->Diffuse.a, 0.5f);

    // The second material names no file: the walk stops there.
    EXPECT_FALSE(mesh->LoadTexturesWithCallbacks(&m_io));
    EXPECT_NE(mesh->GetTexture(0), nullptr);
    EXPECT_EQ(mesh->GetTexture(1), nullptr);
    EXPECT_EQ(mesh->GetTexture(2), nullptr);
    EXPECT_EQ(std::count(m_files.opened.begin(), m_files.opened.end(), u"textures/blue.bmp"), 0);
    // The image the texture was made from is gone; mesh and texture stay.
    EXPECT_EQ(Factory()->GetObjectCount(), kept + 2);
    EXPECT_EQ(Factory()->GetImageCount(), 0u);

    mesh->Release();
    EXPECT_EQ(Factory()->GetObjectCount(), kept);
}

TEST_F(MeshObjectTest, DiffuseColoursScaleTheLoadedOnesAndNullRestoresThem) {
    CMeshObject* mesh = LoadCube();
    ASSERT_NE(mesh, nullptr);
    const std::uint32_t half = 0x80FF4000u;
    ASSERT_TRUE(mesh->SetDiffuseColor(&half));
    // Plain is (0, 1, 0, 0.5).
    const D3DCOLORVALUE scaled = mesh->GetMaterial(1)->Diffuse;
    EXPECT_FLOAT_EQ(scaled.r, 0.0f);
    EXPECT_FLOAT_EQ(scaled.g, 64.0f / 255.0f);
    EXPECT_FLOAT_EQ(scaled.b, 0.0f);
    EXPECT_FLOAT_EQ(scaled.a, 0.5f * 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(mesh->GetMaterial(0)->Diffuse.r, 1.0f);
    // Twice does not compound: it always starts from the loaded colour.
    ASSERT_TRUE(mesh->SetDiffuseColor(&half));
    EXPECT_FLOAT_EQ(mesh->GetMaterial(1)->Diffuse.g, 64.0f / 255.0f);
    // The other colours stay.
    EXPECT_FLOAT_EQ(mesh->GetMaterial(0)->Specular.g, 0.5f);

    ASSERT_TRUE(mesh->SetDiffuseColor(nullptr));
    for (std::uint32_t i = 0; i < 3; ++i) {
        const D3DCOLORVALUE d = mesh->GetMaterial(i)->Diffuse;
        const float want[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 0.5f}, {0, 0, 1, 1}};
        EXPECT_FLOAT_EQ(d.r, want[i][0]) << i;
        EXPECT_FLOAT_EQ(d.g, want[i][1]) << i;
        EXPECT_FLOAT_EQ(d.b, want[i][2]) << i;
        EXPECT_FLOAT_EQ(d.a, want[i][3]) << i;
    }
    mesh->Release();
}

TEST_F(MeshObjectTest, SetTextureChecksTheIndexAndReplacesTheOldEntry) {
    CMeshObject* mesh = LoadCube();
    ASSERT_NE(mesh, nullptr);
    const std::size_t kept = Factory()->GetObjectCount();
    CTexture* first = MakeSolidTexture(2, 2, 0xFF102030u);
    CTexture* second = MakeSolidTexture(2, 2, 0xFF405060u);
    // At the count: refused, the reference stays the caller's.
    EXPECT_FALSE(mesh->SetTexture(3, first));
    EXPECT_EQ(first->GetRefCount(), 1);
    EXPECT_TRUE(mesh->SetTexture(2, first));
    EXPECT_EQ(mesh->GetTexture(2), first);
    // The old entry's reference is released, which deletes it.
    EXPECT_TRUE(mesh->SetTexture(2, second));
    EXPECT_EQ(Factory()->GetObjectCount(), kept + 1);
    EXPECT_EQ(mesh->GetTexture(2), second);

    COffscreenImage* image = MakeImage(2, 2, std::vector<std::uint32_t>(4, 0xFF00FF00u));
    EXPECT_FALSE(mesh->SetTextureFromImage(3, image));
    EXPECT_TRUE(mesh->SetTextureFromImage(0, image));
    EXPECT_NE(mesh->GetTexture(0), nullptr);
    image->Release();
    // The mesh's end releases its textures.
    mesh->Release();
    EXPECT_EQ(Factory()->GetObjectCount(), kept - 1);
}

TEST_F(MeshObjectTest, RefusesLargeShortAndBrokenFiles) {
    const std::size_t kept = Factory()->GetObjectCount();
    // Too large: refused before anything is read.
    m_files.sizeOverride = CMeshObject::kMaxFileSize + 1;
    EXPECT_EQ(Factory()->LoadMeshWithCallbacks(u"cube.x", &m_io), nullptr);
    EXPECT_EQ(m_files.bytesRead, 0u);
    m_files.sizeOverride = 0;
    // A file that ends before its size.
    m_files.sizeLie = 16;
    EXPECT_EQ(Factory()->LoadMeshWithCallbacks(u"cube.x", &m_io), nullptr);
    m_files.sizeLie = 0;
    // Missing, and not a mesh.
    EXPECT_EQ(Factory()->LoadMeshWithCallbacks(u"none.x", &m_io), nullptr);
    m_files.files[u"junk.x"] = "xof 0303txt 0032\nMesh {";
    EXPECT_EQ(Factory()->LoadMeshWithCallbacks(u"junk.x", &m_io), nullptr);
    EXPECT_EQ(Factory()->GetObjectCount(), kept);
    // A failed load keeps the mesh that was there.
    CMeshObject* mesh = LoadCube();
    ASSERT_NE(mesh, nullptr);
    const std::string& junk = m_files.files[u"junk.x"];
    EXPECT_FALSE(mesh->LoadFromMemory(junk.data(), static_cast<std::uint32_t>(junk.size())));
    EXPECT_EQ(mesh->GetMaterialCount(), 3u);
    EXPECT_NE(mesh->GetDrawnMesh(), nullptr);
    mesh->Release();
}

TEST_F(MeshObjectTest, TextureNamesMustStayBesideTheGameFiles) {
    const std::string cube = m_files.files[u"cube.x"];
    struct Case {
        const char* name;
        bool allowed;
    } cases[] = {
        {"/etc/red.png", false},
        {"\\\\host\\red.png", false},
        {"C:red.png", false},
        {"c:\\red.png", false},
        {"../red.png", false},
        {"textures/../../red.png", false},
        {"textures\\..\\red.png", false},
        {"..", false},
        {"red..png", true},
        {"./red.png", true},
    };
    for (const Case& c : cases) {
        std::string text = cube;
        text.replace(text.find("red.png"), 7, c.name);
        // The .x reader takes backslashes in strings as they stand.
        CMeshObject* mesh = Factory()->LoadMeshWithCallbacks(u"cube.x", &m_io);
        ASSERT_NE(mesh, nullptr);
        ASSERT_TRUE(mesh->LoadFromMemory(text.data(), static_cast<std::uint32_t>(text.size()))) << c.name;
        ASSERT_STREQ(mesh->GetTextureFileName(0), c.name);
        m_files.opened.clear();
        m_files.files[std::u16string(c.name, c.name + std::strlen(c.name))] = SolidBmp(2, 2, kMeshRed);
        EXPECT_FALSE(mesh->LoadTexturesWithCallbacks(&m_io));
        EXPECT_EQ(mesh->GetTexture(0) != nullptr, c.allowed) << c.name;
        EXPECT_EQ(m_files.opened.size(), c.allowed ? 1u : 0u) << c.name;
        mesh->Release();
    }
}

TEST_F(MeshObjectTest, DrawsUntexturedSubsetsAndAgainAfterAReset) {
    CMeshObject* mesh = LoadCube();
    ASSERT_NE(mesh, nullptr);
    EXPECT_FALSE(mesh->LoadTexturesWithCallbacks(&m_io));
    // The front face's material has no texture: drawn white, no exception.
    auto frame = DrawCubeFrame(mesh);
    EXPECT_EQ(Centre(frame), 0xFFFFFFu);
    EXPECT_EQ(frame[0] & 0xFFFFFF, 0u);

    ASSERT_TRUE(mesh->SetTexture(2, MakeSolidTexture(2, 2, 0xFF0000FFu)));
    frame = DrawCubeFrame(mesh);
    EXPECT_EQ(Centre(frame), kMeshBlue);
    // The material and stage 0 are as they were.
    D3DMATERIAL9 material{};
    D3D()->GetMaterial(&material);
    EXPECT_FLOAT_EQ(material.Diffuse.b, 0.0f);
    ComPtr<IDirect3DBaseTexture9> bound;
    D3D()->GetTexture(0, bound.ReleaseAndGetAddressOf());
    EXPECT_EQ(bound.Get(), nullptr);

    platform::gfx::headless::LoseDevices();
    EXPECT_TRUE(mesh->GetDrawnMesh() != nullptr);
    platform::gfx::headless::RestoreDevices();
    ASSERT_TRUE(m_device->RestoreDevice());
    ASSERT_NE(mesh->GetDrawnMesh(), nullptr);
    frame = DrawCubeFrame(mesh);
    EXPECT_EQ(Centre(frame), kMeshBlue);
    mesh->Release();
}

TEST_F(MeshObjectTest, DeviceEndDeletesMeshesWithTexturesMadeBeforeAndAfterThem) {
    // Kept before the mesh: deleted first when the factory goes, so the
    // mesh must not release it again; kept after: the mesh's release
    // deletes it while the factory is emptying its list.
    CTexture* before = MakeSolidTexture(2, 2, 0xFF101010u);
    CMeshObject* mesh = LoadCube();
    ASSERT_NE(mesh, nullptr);
    CTexture* after = MakeSolidTexture(2, 2, 0xFF202020u);
    ASSERT_TRUE(mesh->SetTexture(0, before));
    ASSERT_TRUE(mesh->SetTexture(2, after));
    m_device.reset();
    SUCCEED();
}

TEST_F(MeshObjectTest, DrawMeshRefusesAMeshWithoutMaterialsOrDrawnCopy) {
    ASSERT_EQ(m_device->BeginDraw(), 1u);
    EXPECT_FALSE(Draw()->DrawMesh(nullptr, nullptr));
    CMeshObject* mesh = LoadCube();
    ASSERT_NE(mesh, nullptr);
    mesh->OnLostDevice();
    EXPECT_FALSE(Draw()->DrawMesh(mesh, nullptr));
    EXPECT_TRUE(mesh->OnResetDevice());
    EXPECT_TRUE(Draw()->DrawMesh(mesh, nullptr));
    m_device->EndDraw();
    mesh->Release();
}

} // namespace
