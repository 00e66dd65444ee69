// Mesh polygons: the roles they answer, the materials' texture names and
// textures, the tint through the alpha colour, drawing in a frame and the
// polygon made without a mesh.
#include <string>

#include "graphics/resources/mesh_object.h"
#include "polygon_kinds_support.h"
#include "scene/polygons/mesh_polygon.h"

namespace {

using polykinds::PolygonKindsTest;

// Each test loads the cube, has the manager build a polygon around it and then works on the
// polygon through a raw pointer. The mesh stays reachable through GetMesh, so edits made by the
// polygon can be read back from the mesh itself.
class MeshPolygonTest : public PolygonKindsTest {
protected:
    // A failed load is recorded but does not stop the helper. It then returns an empty pointer,
    // the same value the mesh-less test passes on purpose.
    interface_ptr<CMeshObject> LoadCube() {
        const std::string path = std::string(MESH_FIXTURE_DIR) + "/cube_materials.x";
        // Widens the path one byte to one UTF-16 unit, which holds for ASCII paths only.
        const std::u16string wide(path.begin(), path.end());
        interface_ptr<CMeshObject> out;
        CMeshObject* mesh = Factory()->LoadMesh(wide.c_str());
        EXPECT_NE(mesh, nullptr);
        if (mesh != nullptr)
            out.Attach(mesh);
        return out;
    }

    // The local smart pointer is gone on return, so the raw result relies on the manager keeping
    // the polygon under its number.
    CMeshPolygon* MakeMeshPolygon(std::uint32_t number, const interface_ptr<CMeshObject>& mesh) {
        smart_ptr<IDrawable> out;
        EXPECT_EQ(Manager().CreateMeshPolygon(out, number, mesh), 1u);
        EXPECT_FALSE(out.IsEmpty());
        // The cast is unchecked and rests on CreateMeshPolygon having made this type. A null
        // passes through it unchanged and is caught by the callers' ASSERT_NE.
        return static_cast<CMeshPolygon*>(out.GetPointer());
    }
};

TEST_F(MeshPolygonTest, AnswersItsRolesAndHasNoSize) {
    CMeshPolygon* polygon = MakeMeshPolygon(7, LoadCube());
    ASSERT_NE(polygon, nullptr);
    EXPECT_EQ(Manager().GetPolygon(7), static_cast<IDrawable*>(polygon));
    struct Role {
        std::uint32_t id;
        void* expected;
    };
    // Each base is cast before it turns into a void pointer, because with several bases a part can
    // lie at another address than the whole object. Without the cast the comparison would be
    // against the wrong address.
    const Role roles[] = {
        {InterfaceId::MeshPolygon, polygon},
        {InterfaceId::PolygonItem, static_cast<CPolygonBase*>(polygon)},
        {InterfaceId::Drawable3D, static_cast<CDrawable3D*>(polygon)},
        {InterfaceId::Any, static_cast<IDrawable*>(polygon)},
        {InterfaceId::DrawStatus3D, static_cast<CDrawStatus3D*>(polygon)},
        {InterfaceId::PolygonTextureSource, static_cast<IPolygonTextureSource*>(polygon)},
        {InterfaceId::PolygonRenderState, static_cast<IPolygonRenderState*>(polygon)},
    };
    for (const Role& role : roles) {
        // Starts from null for each role, so an answer left by the previous one cannot pass.
        void* out = nullptr;
        EXPECT_EQ(polygon->QueryInterface(role.id, &out), S_OK) << role.id;
        EXPECT_EQ(out, role.expected) << role.id;
    }
    void* out = nullptr;
    EXPECT_EQ(polygon->QueryInterface(InterfaceId::TexturePolygon, &out), E_NOINTERFACE)
        << "vertex commands find no texture polygon";
    EXPECT_EQ(polygon->QueryInterface(InterfaceId::Any, nullptr), E_POINTER);

    // Nonzero starting values prove that GetSize writes the zeros instead of leaving its outputs
    // alone.
    std::uint32_t w = 9, h = 9;
    EXPECT_EQ(polygon->GetSize(&w, &h), 1u);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(polygon->GetOrder(), 7);
    EXPECT_EQ(polygon->GetAlphaColor(), 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(polygon->GetPosition().z, 1.0f);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(polygon->GetDestRect()[i], 0);
        EXPECT_EQ(polygon->GetSourceRect()[i], 0);
    }
    // Comparing addresses shows that the polygon hands out the mesh's own state and not a copy.
    EXPECT_EQ(polygon->GetRenderState(), &polygon->GetMesh()->GetRenderState());
}

TEST_F(MeshPolygonTest, TextureNamesAndReplacedTextures) {
    CMeshPolygon* polygon = MakeMeshPolygon(1, LoadCube());
    ASSERT_NE(polygon, nullptr);
    // The count includes material 1, which has no texture file, so a valid index can still yield
    // no name.
    EXPECT_EQ(polygon->GetTextureCount(), 3u);
    std::u16string name = u"kept";
    EXPECT_EQ(polygon->GetTextureName(0, &name), 1u);
    EXPECT_EQ(name, u"red.png");
    EXPECT_EQ(polygon->GetTextureName(2, &name), 1u);
    EXPECT_EQ(name, u"textures/blue.bmp");
    // Reset because the lookups above overwrote it; the last check then proves that neither failed
    // call touched the string.
    name = u"kept";
    EXPECT_EQ(polygon->GetTextureName(1, &name), 0u) << "a material without a texture file";
    EXPECT_EQ(polygon->GetTextureName(3, &name), 0u) << "no such material";
    EXPECT_EQ(name, u"kept");

    CMeshObject* mesh = polygon->GetMesh();
    CTextureBase* before = mesh->GetTexture(2);
    EXPECT_EQ(polygon->LoadTexture(2, TiledTexture(32, 32)), 0u) << "a tiled texture is refused";
    EXPECT_EQ(mesh->GetTexture(2), before);

    interface_ptr<CTextureBase> green = SolidTexture(4, 4, 0xFF00FF00u);
    EXPECT_EQ(polygon->LoadTexture(2, green), 1u);
    EXPECT_EQ(mesh->GetTexture(2), green.GetPointer());
    EXPECT_EQ(polygon->LoadTexture(5, green), 0u) << "no such material";
    // An empty pointer throws even though material 0 exists, while a tiled texture or a bad index
    // only returns 0.
    EXPECT_THROW(polygon->LoadTexture(0, interface_ptr<CTextureBase>()), interface_ptr_exception);
}

TEST_F(MeshPolygonTest, AlphaColourModulatesEveryMaterialsDiffuse) {
    CMeshPolygon* polygon = MakeMeshPolygon(1, LoadCube());
    ASSERT_NE(polygon, nullptr);
    CMeshObject* mesh = polygon->GetMesh();
    ASSERT_EQ(polygon->SetAlphaColor(0x80FFFFFFu), 1u);
    EXPECT_EQ(polygon->GetAlphaColor(), 0x80FFFFFFu);
    // Alpha 0x80 is 128 of 255, about 0.502. Material 1 starts at alpha 0.5 and ends near 0.251,
    // which shows a product and not a replacement; the white colour channels multiply by 1 and
    // change nothing.
    const float half = 128.0f / 255.0f;
    EXPECT_FLOAT_EQ(mesh->GetMaterial(0)->Diffuse.r, 1.0f);
    EXPECT_FLOAT_EQ(mesh->GetMaterial(0)->Diffuse.a, half);
    EXPECT_FLOAT_EQ(mesh->GetMaterial(1)->Diffuse.g, 1.0f);
    EXPECT_FLOAT_EQ(mesh->GetMaterial(1)->Diffuse.a, 0.5f * half);

    polygon->SetZFunc(D3DCMP_ALWAYS);
    EXPECT_EQ(mesh->GetRenderState().GetWord(kZFuncWord), static_cast<std::uint32_t>(D3DCMP_ALWAYS));
}

TEST_F(MeshPolygonTest, DrawsTheMeshAtItsPositionOrThroughTheCallback) {
    CMeshPolygon* polygon = MakeMeshPolygon(1, LoadCube());
    ASSERT_NE(polygon, nullptr);
    // A solid texture gives the centre pixel one exact colour to compare with, whatever the texel
    // sampled.
    ASSERT_EQ(polygon->LoadTexture(2, SolidTexture(4, 4, 0xFF0000FFu)), 1u);
    polygon->SetPosition(0.0f, 0.0f, 5.0f);
    Manager().SetClear(0xFF000000u, 1.0f);
    auto frame = Frame();
    EXPECT_EQ(Pixel(frame, kWidth / 2, kHeight / 2), 0xFF0000FFu) << "the textured near face";
    EXPECT_EQ(Pixel(frame, 1, 1), 0xFF000000u);

    polygon->SetPosition(0.0f, 0.0f, -5.0f);
    frame = Frame();
    EXPECT_EQ(Pixel(frame, kWidth / 2, kHeight / 2), 0xFF000000u) << "behind the eye";

    int calls = 0;
    // The unary plus turns the lambda into a plain function pointer, which cannot capture, so the
    // counter travels through the context argument. Draw hands the callback's 6 back as its own
    // result.
    polygon->GetDrawCallback().Bind(
        &calls, +[](void* context, CDrawContext*) -> std::uint32_t {
            ++*static_cast<int*>(context);
            return 6;
        });
    EXPECT_EQ(polygon->Draw(m_pool), 6u);
    EXPECT_EQ(calls, 1);
}

TEST_F(MeshPolygonTest, WithoutAMeshEveryMeshOperationThrows) {
    CMeshPolygon* polygon = MakeMeshPolygon(3, interface_ptr<CMeshObject>());
    ASSERT_NE(polygon, nullptr);
    std::u16string name;
    EXPECT_THROW(polygon->GetTextureCount(), interface_ptr_exception);
    EXPECT_THROW(polygon->GetTextureName(0, &name), interface_ptr_exception);
    EXPECT_THROW(polygon->SetAlphaColor(0xFF000000u), interface_ptr_exception);
    EXPECT_THROW(polygon->SetZFunc(D3DCMP_LESS), interface_ptr_exception);
    EXPECT_THROW(polygon->SetZWrite(1), interface_ptr_exception);
    EXPECT_THROW(polygon->GetRenderState(), interface_ptr_exception);
    // Update and the second pass succeed without a mesh, unlike the calls around them.
    EXPECT_EQ(polygon->Update(0), 1u);
    EXPECT_EQ(polygon->DrawSecondPass(m_pool), 1u);
    EXPECT_THROW(polygon->DrawWithMatrix(*Draw(), nullptr), interface_ptr_exception);
    Manager().SetClear(0xFF102030u, 1.0f);
    const auto frame = Frame();
    EXPECT_EQ(Pixel(frame, kWidth / 2, kHeight / 2), 0xFF102030u) << "the frame goes on without it";
}

} // namespace
