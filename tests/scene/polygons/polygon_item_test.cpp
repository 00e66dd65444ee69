// Polygon items: vertex, index and colour edits, dirty flags, the base's
// words and container link, and drawing as a 3D object or a sprite.
#include <climits>
#include <cmath>

#include "polygon_test_support.h"
#include "scene/polygons/polygon_item.h"

namespace {

using polytest::PolygonSceneTest;
using polytest::PolyNear;

// A container that takes or refuses children and logs the calls.
class CItemTestContainer : public CViewCamera {
public:
    explicit CItemTestContainer(bool accept) : CViewCamera(nullptr), m_accept(accept) {}
    // The call is counted before the answer, so refused attempts show up in adds too. A return of
    // 0 is what SetParent treats as a refusal.
    std::uint32_t AddChild(IDrawable*) override {
        ++adds;
        return m_accept ? 1 : 0;
    }
    std::uint32_t RemoveChild(IDrawable*) override {
        ++removes;
        return 1;
    }
    // Ends the parent chain here, so nothing above the container takes part.
    CViewCamera* GetParent() override { return nullptr; }
    int adds = 0;
    int removes = 0;

private:
    bool m_accept;
};

// Items here belong to the test and not to a scene manager, so each test runs the preparing pass,
// the frame and the draw itself.
class PolygonItemTest : public PolygonSceneTest {
protected:
    // The default sizes are powers of two, which keeps texel arithmetic exact; the number is fixed
    // at 7.
    std::unique_ptr<CTexturePolygon> MakeItem(std::uint32_t w = 256, std::uint32_t h = 256,
                                              std::uint32_t colour = 0xFFFF0000u) {
        return std::make_unique<CTexturePolygon>(7, SolidTexture(w, h, colour));
    }

    // One frame cleared to the colour with the item prepared and drawn.
    std::vector<std::uint32_t> DrawFrame(CPolygonItem& item, std::uint32_t clear = 0xFF0000FFu) {
        // The preparing pass comes first because it builds the device buffers from edited vertices
        // and indices, which the draw below then uses.
        item.DrawSecondPass(m_pool);
        EXPECT_EQ(Device().BeginDraw(), 1u);
        // Depth is cleared to 1.0, the farthest value, so geometry in range passes the default
        // less-or-equal test.
        Draw()->Clear(nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clear, 1.0f, 0);
        item.Draw(m_pool);
        EXPECT_EQ(Device().Present(), 1u);
        return ReadBackBuffer();
    }
};

TEST_F(PolygonItemTest, ConstructionTakesTheTextureSizes) {
    // Sizes that are no powers of two tell the image size from the texture size. The device may
    // round the texture up, hence the "at least" checks further down.
    auto item = std::make_unique<CTexturePolygon>(3, SolidTexture(100, 60, 0xFF00FF00u));
    std::uint32_t w = 0, h = 0;
    item->GetSize(&w, &h);
    EXPECT_EQ(w, 100u);
    EXPECT_EQ(h, 60u);
    item->GetTextureSize(&w, &h);
    EXPECT_GE(w, 100u);
    EXPECT_GE(h, 60u);
    EXPECT_EQ(item->GetNumber(), 3u);
    EXPECT_EQ(item->GetOrder(), 3);
    // Rectangles hold left, top, right and bottom, so element 2 is the width and element 3 the
    // height when they start at zero.
    EXPECT_EQ(item->GetDestRect()[2], 100);
    EXPECT_EQ(item->GetSourceRect()[3], 60);
    EXPECT_FLOAT_EQ(item->GetPosition().z, 1.0f);
    EXPECT_FLOAT_EQ(item->GetSortDepth(), 1.0f);
    EXPECT_EQ(item->GetAlphaColor(), 0xFFFFFFFFu);
    // Bit 1 marks edited vertices and bit 2 edited indices; the mask 3 asks about both.
    EXPECT_EQ(item->IsDirty(3), 0u);
    EXPECT_THROW(CTexturePolygon(1, interface_ptr<CTextureBase>()), interface_ptr_exception);
}

TEST_F(PolygonItemTest, QueryInterfaceAnswersTheParts) {
    auto item = MakeItem();
    void* out = nullptr;
    EXPECT_EQ(item->QueryInterface(InterfaceId::TexturePolygon, &out), S_OK);
    EXPECT_EQ(out, item.get());
    EXPECT_EQ(item->QueryInterface(InterfaceId::PolygonItem, &out), S_OK);
    EXPECT_EQ(out, static_cast<CPolygonItem*>(item.get()));
    EXPECT_EQ(item->QueryInterface(InterfaceId::DrawStatus3D, &out), S_OK);
    EXPECT_EQ(out, static_cast<CDrawStatus3D*>(item.get()));
    EXPECT_EQ(item->QueryInterface(InterfaceId::PolygonTextureSource, &out), S_OK);
    EXPECT_EQ(out, static_cast<IPolygonTextureSource*>(item.get()));
    EXPECT_EQ(item->QueryInterface(InterfaceId::PolygonRenderState, &out), S_OK);
    // The void pointer may only be cast back to the exact interface that was asked for, since it
    // holds that part's address.
    EXPECT_EQ(static_cast<IPolygonRenderState*>(out)->GetRenderState(), &item->GetTexture()->GetRenderState());
    EXPECT_EQ(item->QueryInterface(InterfaceId::Drawable3D, &out), S_OK);
    EXPECT_EQ(item->QueryInterface(InterfaceId::Any, &out), S_OK);
    EXPECT_EQ(item->QueryInterface(InterfaceId::MeshPolygon, &out), E_NOINTERFACE);
    EXPECT_EQ(item->QueryInterface(InterfaceId::Any, nullptr), E_POINTER);
}

TEST_F(PolygonItemTest, VertexCountStartsVerticesFromTheAlphaColour) {
    auto item = MakeItem();
    // Set before the vertices exist, because SetVertexCount fills new ones with the alpha colour
    // of that moment.
    item->SetAlphaColor(0x80FFFFFFu);
    ASSERT_EQ(item->SetVertexCount(4), 1u);
    EXPECT_EQ(item->IsDirty(1), 1u);
    EXPECT_EQ(item->IsDirty(2), 0u);
    for (int i = 0; i < 4; ++i) {
        PolygonVertex v{};
        ASSERT_EQ(item->GetVertex(i, &v), 1u);
        EXPECT_EQ(v.x, 0.0f);
        EXPECT_EQ(v.z, 0.0f);
        EXPECT_EQ(v.colour, 0x80FFFFFFu);
        vec3 n;
        ASSERT_EQ(item->GetVertexNormal(i, &n), 1u);
        EXPECT_EQ(n.z, -1.0f);
    }
    PolygonVertex v{};
    // Four vertices have the indices 0 to 3, so 4 is the first one refused.
    EXPECT_EQ(item->GetVertex(4, &v), 0u);
    EXPECT_EQ(item->GetVertex(-1, &v), 0u);
}

// A texel is stored as its centre, (u + 0.5) / size, and read back by scaling up and cutting
// toward zero. So 255 becomes 255.5 and returns as 255, but -3 becomes -2.5 and returns as -2, and
// -1 becomes -0.5 and returns as 0. Coordinates past the texture, such as 1000, are neither
// wrapped nor clamped. INT_MAX rounds to 2^31 as a float, one past the integer range, and must
// still come back as INT_MAX.
TEST_F(PolygonItemTest, TexelCoordinatesRoundTrip) {
    auto item = MakeItem(256, 256);
    ASSERT_EQ(item->SetVertexCount(1), 1u);
    // Must match the texture's width. As a power of two it divides without rounding, which allows
    // the exact float comparison below.
    const float kTexel = 256.0f;
    struct Case {
        std::int32_t u, v;
        std::int32_t backU, backV;
    } cases[] = {
        {0, 0, 0, 0}, {-3, 0, -2, 0}, {255, 17, 255, 17}, {1000, -1, 1000, 0}, {INT_MAX, INT_MIN, INT_MAX, INT_MIN},
    };
    for (const Case& c : cases) {
        const PolygonVertex in{1.0f, 2.0f, 3.0f, c.u, c.v, 0x11223344u};
        // The last argument 1 keeps the vertex's own colour; 0 would replace it with the item's
        // alpha colour.
        ASSERT_EQ(item->SetVertex(0, &in, 1), 1u);
        const auto* raw = static_cast<const Vertex3D*>(item->GetTexture()->GetVertexBuffer().GetVertex(0));
        EXPECT_EQ(raw->u, (static_cast<float>(c.u) + 0.5f) / kTexel);
        PolygonVertex out{};
        ASSERT_EQ(item->GetVertex(0, &out), 1u);
        EXPECT_EQ(out.u, c.backU) << c.u;
        EXPECT_EQ(out.v, c.backV) << c.v;
        EXPECT_EQ(out.colour, 0x11223344u);
        EXPECT_EQ(out.y, 2.0f);
    }
    // Without its own colour a vertex takes the alpha colour.
    const PolygonVertex plain{0.0f, 0.0f, 0.0f, 0, 0, 0x11223344u};
    item->SetAlphaColor(0xFF00FF00u);
    item->SetVertex(0, &plain, 0);
    PolygonVertex out{};
    item->GetVertex(0, &out);
    EXPECT_EQ(out.colour, 0xFF00FF00u);
    // Only one vertex exists, so index 1 is already out of range.
    EXPECT_EQ(item->SetVertex(1, &plain, 1), 0u);
    EXPECT_EQ(item->SetVertex(-1, &plain, 1), 0u);
}

// A negative count means up to the end, and a negative first starts at vertex 0. A range that runs
// over the end is refused whole: 2 + 3 is 5, past 4, so not even vertices 2 and 3 change. Two
// INT32_MAX values would wrap to -2 in a 32-bit sum and look in range, so that case guards the
// bounds check. An empty range succeeds and colours nothing.
TEST_F(PolygonItemTest, VertexColourRanges) {
    struct Case {
        std::int32_t first, count;
        std::uint32_t result;
        const char* coloured; // which of the four vertices take the new colour
    } cases[] = {
        {-5, -1, 1, "1111"}, {0, -1, 1, "1111"}, {2, 3, 0, "0000"},
        {4, -1, 0, "0000"},  {1, 2, 1, "0110"},  {0, INT32_MAX, 0, "0000"},
        {3, 1, 1, "0001"},   {0, 0, 1, "0000"},  {INT32_MAX, INT32_MAX, 0, "0000"},
    };
    for (const Case& c : cases) {
        auto item = MakeItem();
        ASSERT_EQ(item->SetVertexCount(4), 1u);
        // Clears the dirty bit left by SetVertexCount, so the check at the end of the loop sees
        // only what SetVertexColor did.
        item->Refresh();
        EXPECT_EQ(item->SetVertexColor(c.first, c.count, 0xFF123456u), c.result) << c.first << "," << c.count;
        for (int i = 0; i < 4; ++i) {
            PolygonVertex v{};
            item->GetVertex(i, &v);
            EXPECT_EQ(v.colour, c.coloured[i] == '1' ? 0xFF123456u : 0xFFFFFFFFu)
                << c.first << "," << c.count << " vertex " << i;
        }
        // The dirty bit follows the result: a refused range leaves it clear, and the accepted
        // empty range still sets it.
        EXPECT_EQ(item->IsDirty(1), c.result);
    }
}

TEST_F(PolygonItemTest, IndicesAreKeptAsWritten) {
    auto item = MakeItem();
    ASSERT_EQ(item->SetIndexCount(6), 1u);
    EXPECT_EQ(item->IsDirty(2), 1u);
    const std::vector<std::uint32_t> all{9, 8, 7, 6, 5, 4};
    ASSERT_EQ(item->SetIndexArray(&all), 1u);
    const std::vector<std::uint32_t> three{1, 2, 3};
    // A shorter array overwrites only the front, so the 6, 5, 4 written before stay in the last
    // three slots.
    ASSERT_EQ(item->SetIndexArray(&three), 1u);
    // The stray 42 shows that GetIndexArray replaces the vector's contents and does not append.
    std::vector<std::uint32_t> got{42};
    ASSERT_EQ(item->GetIndexArray(&got), 1u);
    EXPECT_EQ(got, (std::vector<std::uint32_t>{1, 2, 3, 6, 5, 4}));

    // Eight values meet six slots: 16 and 17 are dropped, and the index count does not grow.
    const std::vector<std::uint32_t> many{10, 11, 12, 13, 14, 15, 16, 17};
    item->SetIndexArray(&many);
    item->GetIndexArray(&got);
    EXPECT_EQ(got, (std::vector<std::uint32_t>{10, 11, 12, 13, 14, 15}));

    // Values beyond the vertex count stay as they are; scripts may set
    // indices before the vertices.
    EXPECT_EQ(item->SetIndex(0, 100000u), 1u);
    std::uint32_t value = 0;
    EXPECT_EQ(item->GetIndex(0, &value), 1u);
    EXPECT_EQ(value, 100000u);
    EXPECT_EQ(item->SetIndex(6, 1), 0u);
    EXPECT_EQ(item->SetIndex(-1, 1), 0u);
    EXPECT_EQ(item->GetIndex(6, &value), 0u);

    // With no index slots the array call still succeeds and marks the indices dirty, but stores
    // nothing. The read then empties a vector that held six values.
    auto empty = MakeItem();
    EXPECT_EQ(empty->SetIndexArray(&three), 1u);
    EXPECT_EQ(empty->IsDirty(2), 1u);
    empty->GetIndexArray(&got);
    EXPECT_TRUE(got.empty());
}

TEST_F(PolygonItemTest, RefreshBuildsDeviceBuffersOnce) {
    auto item = MakeItem();
    item->SetVertexCount(3);
    item->SetIndexCount(3);
    CVertexBuffer& buffer = item->GetTexture()->GetVertexBuffer();
    // Setting counts touches only the system-side data; the device buffer appears with the first
    // preparing pass.
    EXPECT_EQ(buffer.GetVertexBuffer(), nullptr);
    item->DrawSecondPass(m_pool);
    EXPECT_EQ(item->IsDirty(3), 0u);
    // Kept to compare after the second pass: the same pointer means the buffer was not made again.
    IDirect3DVertexBuffer9* built = buffer.GetVertexBuffer();
    EXPECT_NE(built, nullptr);
    EXPECT_NE(buffer.GetIndexBuffer(), nullptr);
    item->DrawSecondPass(m_pool);
    EXPECT_EQ(buffer.GetVertexBuffer(), built) << "nothing edited: nothing rebuilt";
}

TEST_F(PolygonItemTest, AlphaColourRecoloursVertices) {
    auto item = MakeItem();
    EXPECT_EQ(item->SetAlphaColor(0x40FFFFFFu), 1u);
    EXPECT_EQ(item->IsDirty(1), 0u) << "no vertices: only the colour is kept";
    EXPECT_EQ(item->GetAlphaColor(), 0x40FFFFFFu);
    item->SetVertexCount(3);
    // Gives one vertex a colour of its own, to show that the next alpha colour overwrites this one
    // as well.
    item->SetVertexColor(1, 1, 0xFF00FF00u);
    // Clears the dirty bits, so the check below can only be answered by SetAlphaColor.
    item->Refresh();
    item->SetAlphaColor(0xFF0000FFu);
    EXPECT_EQ(item->IsDirty(1), 1u);
    for (int i = 0; i < 3; ++i) {
        PolygonVertex v{};
        item->GetVertex(i, &v);
        EXPECT_EQ(v.colour, 0xFF0000FFu);
    }
}

TEST_F(PolygonItemTest, InvalidItemIsNeitherUpdatedNorDrawn) {
    auto item = MakeItem();
    EXPECT_EQ(item->IsActive(), 1u);
    item->SetValid(0);
    EXPECT_EQ(item->IsActive(), 0u);
    EXPECT_EQ(item->IsVisible(), 0u);
    EXPECT_EQ(item->Draw(m_pool), 0u);
    EXPECT_EQ(item->DrawSecondPass(m_pool), 0u);
    // Made valid again so that the last check depends on the visible flag alone.
    item->SetValid(1);
    item->SetVisible(0);
    EXPECT_EQ(item->IsVisible(), 0u);
}

// SetParent leaves the old container before asking the new one, and goes back if it is refused.
// For the accepting container that gives add 1, remove 1 and add 2 around the refusal, remove 2
// for the null parent, add 3, and remove 3 from the destructor.
TEST_F(PolygonItemTest, ParentRefusalKeepsTheOldParent) {
    // The containers are declared outside the item's block so that they outlive it; the item's
    // destructor still calls into its parent.
    CItemTestContainer accepting(true);
    CItemTestContainer refusing(false);
    {
        auto item = MakeItem();
        EXPECT_EQ(item->SetParent(&accepting), 1u);
        EXPECT_EQ(item->GetParent(), &accepting);
        EXPECT_EQ(item->SetParent(&refusing), 0u);
        EXPECT_EQ(item->GetParent(), &accepting);
        EXPECT_EQ(accepting.removes, 1);
        EXPECT_EQ(accepting.adds, 2) << "taken back after the refusal";
        EXPECT_EQ(item->SetParent(nullptr), 1u);
        EXPECT_EQ(item->GetParent(), nullptr);
        EXPECT_EQ(item->SetParent(&accepting), 1u);
    }
    EXPECT_EQ(accepting.removes, 3) << "the destructor leaves the container";
}

TEST_F(PolygonItemTest, WorldMatrixFromTheDrawStatus) {
    auto item = MakeItem();
    const vec3 position(3.0f, -2.0f, 7.0f);
    const vec3 scale(2.0f, 0.5f, 1.5f);
    item->SetPosition(&position);
    item->SetScale(&scale);
    // The order is yaw, pitch, roll: element 0 turns about y, element 1 about x and element 2
    // about z.
    const float angles[3] = {0.4f, -0.3f, 1.1f};
    item->SetAngles(angles);

    // Row vectors: scale, roll about z, pitch about x, yaw about y, move.
    const float cz = std::cos(1.1f), sz = std::sin(1.1f);
    const float cx = std::cos(-0.3f), sx = std::sin(-0.3f);
    const float cy = std::cos(0.4f), sy = std::sin(0.4f);
    const D3DXMATRIX s(2, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1.5f, 0, 0, 0, 0, 1);
    const D3DXMATRIX rz(cz, sz, 0, 0, -sz, cz, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    const D3DXMATRIX rx(1, 0, 0, 0, 0, cx, sx, 0, 0, -sx, cx, 0, 0, 0, 0, 1);
    const D3DXMATRIX ry(cy, 0, -sy, 0, 0, 1, 0, 0, sy, 0, cy, 0, 0, 0, 0, 1);
    const D3DXMATRIX t(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3.0f, -2.0f, 7.0f, 1);
    // With row vectors the leftmost matrix acts first. Scaling therefore follows the object's own
    // axes, and the move comes last, so it is neither turned nor scaled. Three different scales
    // and angles make a swapped factor visible.
    const D3DXMATRIX expected = s * rz * rx * ry * t;
    D3DXMATRIX world;
    item->ComputeWorldMatrix(&world);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(world(r, c), expected(r, c), 1e-5f) << r << c;
}

TEST_F(PolygonItemTest, DepthWordsOfTheTexture) {
    auto item = MakeItem();
    // A reference to the texture's live state, so the reads below see the item's edits without
    // fetching it again.
    CRenderState& state = item->GetTexture()->GetRenderState();
    EXPECT_EQ(state.GetWord(kZFuncWord), static_cast<std::uint32_t>(D3DCMP_LESSEQUAL));
    item->SetZFunc(D3DCMP_ALWAYS);
    EXPECT_EQ(state.GetWord(kZFuncWord), static_cast<std::uint32_t>(D3DCMP_ALWAYS));
    // Saved to show that SetZWrite leaves the enable word alone, as it does the compare word set
    // above.
    const std::uint32_t zEnable = state.GetWord(kZEnableWord);
    EXPECT_EQ(item->SetZWrite(0), 1u);
    EXPECT_EQ(state.GetWord(kZEnableWord), zEnable);
    EXPECT_EQ(state.GetWord(kZFuncWord), static_cast<std::uint32_t>(D3DCMP_ALWAYS));
}

TEST_F(PolygonItemTest, SpriteDrawsAtItsRectangles) {
    auto item = MakeItem(32, 32, 0xFFFF0000u);
    item->SetDrawSprite(1);
    // Right and bottom are exclusive: the sprite covers x 10 to 29 and y 8 to 19. Pixel (29, 19)
    // is therefore the last one inside, while x 30 and y 20 already show the clear colour. The 32
    // by 32 texture is fitted into 20 by 12 pixels.
    const std::int32_t dest[4] = {10, 8, 30, 20};
    item->SetDestRect(dest);
    // For a sprite only the depth matters here: 0.5 lies in front of the cleared 1.0, and the
    // rectangle alone places it.
    item->SetPosition(0.0f, 0.0f, 0.5f);
    const auto frame = DrawFrame(*item);
    EXPECT_EQ(Pixel(frame, 15, 12), 0xFFFF0000u);
    EXPECT_EQ(Pixel(frame, 29, 19), 0xFFFF0000u);
    EXPECT_EQ(Pixel(frame, 9, 12), 0xFF0000FFu);
    EXPECT_EQ(Pixel(frame, 30, 12), 0xFF0000FFu);
    EXPECT_EQ(Pixel(frame, 15, 20), 0xFF0000FFu);
    EXPECT_EQ(Pixel(frame, 15, 7), 0xFF0000FFu);
    D3DXMATRIX identity;
    EXPECT_EQ(item->DrawWithMatrix(*Draw(), &identity), 0u) << "a sprite has no matrix draw";
}

TEST_F(PolygonItemTest, ObjectDrawUsesTheWorldTransform) {
    // A quad over the whole texture, moved into view by the draw status: the
    // default camera shows y from -h/2 to h/2 at its reference depth.
    auto item = MakeItem(16, 16, 0xFF00FF00u);
    CameraParams camera{};
    Draw()->GetDefaultCamera(&camera);
    D3DXMATRIX projection, view;
    Draw()->ComputeCameraMatrices(&projection, &view, camera);
    // The same two matrices serve the draw and the test's own projection, so the expected pixels
    // follow the default camera and need no fixed numbers.
    Draw()->SetMatrices(&projection, &view);
    // The corners span 0.25 to each side of the origin, and 16 is the texture's full size.
    const PolygonVertex a{-0.25f, 0.25f, 0.0f, 0, 0, 0xFFFFFFFFu};
    const PolygonVertex b{0.25f, -0.25f, 0.0f, 16, 16, 0xFFFFFFFFu};
    ASSERT_EQ(item->SetRectangle(&a, &b, nullptr, 0.0f, 0), 1u);
    // SetRectangle leaves the item dirty, so the preparing pass in DrawFrame has buffers to build.
    EXPECT_EQ(item->IsDirty(3), 1u);
    // Where a point of the quad lands, by the test's own matrices.
    auto project = [&](float x, float y) {
        D3DXVECTOR3 p(x, y, 0.0f);
        D3DXMATRIX world;
        item->ComputeWorldMatrix(&world);
        const D3DXMATRIX all = world * view * projection;
        D3DXVECTOR3 out;
        // This transform also divides by w, which gives coordinates from -1 to 1 in view. The
        // mapping below turns x = 0 into half the width and flips y, because pixel rows count
        // downward.
        D3DXVec3TransformCoord(&out, &p, &all);
        return std::pair<int, int>(static_cast<int>((out.x + 1.0f) * 0.5f * kWidth),
                                   static_cast<int>((1.0f - out.y) * 0.5f * kHeight));
    };
    const vec3 position(-0.5f, 0.2f, camera.referenceDepth);
    // Must come before project is called, as the lambda computes the world matrix anew on each
    // call.
    item->SetPosition(&position);
    const auto frame = DrawFrame(*item);
    const auto centre = project(0.0f, 0.0f);
    EXPECT_EQ(Pixel(frame, centre.first, centre.second), 0xFF00FF00u);
    // 0.4 is beyond the quad's half width of 0.25, so this point must show the clear colour.
    const auto outside = project(0.4f, 0.0f);
    EXPECT_EQ(Pixel(frame, outside.first, outside.second), 0xFF0000FFu);
    EXPECT_LT(centre.first, static_cast<int>(kWidth / 2) - 8) << "moved left by the position";
    EXPECT_LT(centre.second, static_cast<int>(kHeight / 2) - 2) << "and up";
}

// The vertex and index arrays are filled by hand, so the test also has to set the primitive type
// and the ready flag itself. The first triangle uses 0, 1, 2 and must appear although the second
// one names vertex 100000 of only three.
TEST_F(PolygonItemTest, IndexPastTheVerticesDropsOnlyItsTriangle) {
    auto item = MakeItem(16, 16, 0xFF00FF00u);
    CameraParams camera{};
    Draw()->GetDefaultCamera(&camera);
    D3DXMATRIX projection, view;
    Draw()->ComputeCameraMatrices(&projection, &view, camera);
    Draw()->SetMatrices(&projection, &view);
    ASSERT_EQ(item->SetVertexCount(3), 1u);
    const PolygonVertex corners[3] = {{-0.5f, 0.5f, 0.0f, 0, 0, 0xFFFFFFFFu},
                                      {0.5f, 0.5f, 0.0f, 15, 0, 0xFFFFFFFFu},
                                      {-0.5f, -0.5f, 0.0f, 0, 15, 0xFFFFFFFFu}};
    for (int i = 0; i < 3; ++i)
        item->SetVertex(i, &corners[i], 1);
    ASSERT_EQ(item->SetIndexCount(6), 1u);
    const std::vector<std::uint32_t> indices{0, 1, 2, 1, 100000, 2};
    item->SetIndexArray(&indices);
    item->GetTexture()->GetVertexBuffer().SetPrimitiveType(D3DPT_TRIANGLELIST);
    item->GetTexture()->GetVertexBuffer().SetGeometryReady(1);
    // At the camera's reference depth the unit-wide triangle sits around the middle of the view,
    // with its slanted edge through the centre. A pixel up and left of the centre is thus inside
    // it.
    const vec3 position(0.0f, 0.0f, camera.referenceDepth);
    item->SetPosition(&position);
    const auto frame = DrawFrame(*item);
    // Upper-left half of the screen's centre square: the first triangle.
    EXPECT_EQ(Pixel(frame, kWidth / 2 - 6, kHeight / 2 - 6), 0xFF00FF00u);
    // A corner pixel far from the triangle must keep the clear colour, so the bad index may not
    // smear geometry over the frame.
    EXPECT_EQ(Pixel(frame, 2, 2), 0xFF0000FFu);
}

TEST_F(PolygonItemTest, CustomDrawCallbackReplacesTheDraw) {
    auto item = MakeItem();
    struct Seen {
        CDrawContext* dc = nullptr;
        int calls = 0;
    } seen;
    // The context pointer carries the record, since a function without captures cannot reach it
    // otherwise.
    item->GetDrawCallback().Bind(
        &seen, +[](void* context, CDrawContext* dc) -> std::uint32_t {
            auto* s = static_cast<Seen*>(context);
            s->dc = dc;
            ++s->calls;
            return 5;
        });
    // Called without a preparing pass or an open frame, as the callback stands in for the drawing
    // and its 5 becomes the result.
    EXPECT_EQ(item->Draw(m_pool), 5u);
    EXPECT_EQ(seen.calls, 1);
    // The callback receives the device's own draw context, so it can draw with the same object the
    // item would use.
    EXPECT_EQ(seen.dc, Draw());
}

} // namespace
