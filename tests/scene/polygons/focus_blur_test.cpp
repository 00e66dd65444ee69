// Focus blur of polygon items: the levels a texture allows, the halved
// picture in W0's corner with scaled texture coordinates, the automatic
// level from the camera distance (the item's container first, a reference
// that went first keeps the level), rebuilds on edits, the resumed chain and
// the reset.
#include <cmath>
#include <limits>
#include <memory>

#include "polygon_kinds_support.h"
#include "scene/polygons/render_texture_polygon.h"

namespace {

using polykinds::CKindsTestCamera;
using polykinds::PolygonKindsTest;

// Checks the focus blur of polygon items over complete frames. A probe is added to the manager
// with a rectangle and a two-coloured texture, a blur level is requested, and the next Frame()
// builds the reduced picture that is drawn in place of the texture. Request and result are apart,
// so the tests call Frame() before they read the applied level or pixels. The left and right
// halves of the texture have these two colours, which shows whether the reduced picture is
// complete and in the right place.
constexpr std::uint32_t kBlurLeft = 0xFFFF0000u;
constexpr std::uint32_t kBlurRight = 0xFF0000FFu;

// Opens the focus-blur state to the tests.
class CBlurProbe : public CTexturePolygon {
public:
    using CTexturePolygon::CTexturePolygon;
    CTexture* Full() const { return static_cast<CTexture*>(m_blurFull.GetPointer()); }
    CTextureBase* HalfA() const { return m_blurHalfA.GetPointer(); }
    CTextureBase* HalfB() const { return m_blurHalfB.GetPointer(); }
    std::int32_t Level() const { return m_blurLevel; }
    // The level W0 was last built at, whereas Level() is the one wanted. On a fresh item it is -1
    // after a request until a frame has done the build.
    std::int32_t Applied() const { return m_blurAppliedLevel; }
    CTextureBase* Drawn() const { return GetDrawnTexture(); }
};

class FocusBlurTest : public PolygonKindsTest {
protected:
    // Adds a probe under the given number and returns a borrowed pointer: the local holder ends
    // with this method, and the manager's reference keeps the item alive until RemovePolygon or
    // the end of the manager. Texture coordinates are given in texture pixels, from (0, 0) to (w,
    // h).
    CBlurProbe* MakeProbe(std::uint32_t w, std::uint32_t h, std::uint32_t number = 1) {
        auto* probe = new CBlurProbe(number, SplitTexture(w, h, kBlurLeft, kBlurRight));
        smart_ptr<IDrawable> holder(static_cast<IDrawable*>(probe));
        EXPECT_EQ(Manager().AddPolygon(holder), 1u);
        const PolygonVertex a{-1.0f, 1.0f, 0.0f, 0, 0, 0xFFFFFFFFu};
        const PolygonVertex b{1.0f,       -1.0f, 0.0f, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h),
                              0xFFFFFFFFu};
        EXPECT_EQ(probe->SetRectangle(&a, &b, nullptr, 0.0f, 0), 1u);
        return probe;
    }
    // The index is passed on unchecked; the rectangle made by MakeProbe has the vertices 0 to 3.
    static float VertexU(CTextureBase* texture, std::uint64_t i) {
        return static_cast<const Vertex3D*>(texture->GetVertexBuffer().GetVertex(i))->u;
    }
    static float VertexV(CTextureBase* texture, std::uint64_t i) {
        return static_cast<const Vertex3D*>(texture->GetVertexBuffer().GetVertex(i))->v;
    }
};

TEST_F(FocusBlurTest, LevelsAllowedBySize) {
    struct Case {
        std::uint32_t w, h;
        std::int32_t level;
        std::uint32_t accepted;
    };
    // A level of 1 or more is accepted while the shorter side, halved that many times, is still at
    // least 2. For 256 x 64, level 5 leaves 64 >> 5 = 2 and passes, level 6 leaves 1 and is
    // refused. Level 0 and negative levels are refused too.
    const Case cases[] = {
        {256, 256, 0, 0}, {256, 256, 1, 1}, {256, 256, 7, 1}, {256, 256, 8, 0}, {256, 256, -1, 0}, {256, 64, 5, 1},
        {256, 64, 6, 0},  {2, 2, 1, 0},     {4, 4, 1, 1},     {4, 4, 2, 0},     {8, 8, 2, 1},      {8, 8, 3, 0},
    };
    for (const Case& c : cases) {
        CBlurProbe* probe = MakeProbe(c.w, c.h);
        EXPECT_EQ(probe->SetManualFocusBlur(c.level), c.accepted) << c.w << "x" << c.h << " level " << c.level;
        // A refused request must not leave a blur texture behind.
        EXPECT_EQ(probe->Full() != nullptr, c.accepted != 0) << c.w << "x" << c.h << " level " << c.level;
        EXPECT_EQ(probe->SetAutoFocusBlur(c.level, 1.0f, 1.0f, nullptr), c.accepted);
        // Every case uses number 1 again, so the item has to go before the next one is added.
        Manager().RemovePolygon(1);
    }

    auto* tiled = new CBlurProbe(2, TiledTexture(64, 64));
    // This item is never added to the manager, so the holder is what owns it.
    smart_ptr<IDrawable> holder(static_cast<IDrawable*>(tiled));
    EXPECT_EQ(tiled->SetManualFocusBlur(1), 0u) << "a tiled texture has no single view";
    EXPECT_EQ(tiled->Full(), nullptr);
}

TEST_F(FocusBlurTest, ManualLevelsHalveIntoTheCornerAndScaleTheCoordinates) {
    for (std::int32_t level = 1; level <= 3; ++level) {
        CBlurProbe* probe = MakeProbe(64, 64);
        ASSERT_EQ(probe->SetManualFocusBlur(level), 1u);
        EXPECT_EQ(probe->Applied(), -1);
        EXPECT_EQ(probe->Drawn(), probe->Full()) << "W0 is drawn in place of the texture";
        Frame();
        EXPECT_EQ(probe->Applied(), level);
        // Level 3 turns 64 into 8, so only the 8 x 8 corner of W0 holds the picture, and the
        // samples fall on (2, 4) and (6, 4). A quarter and three quarters of the width stay clear
        // of the middle, where halving could mix the two colours.
        const std::uint32_t reduced = 64u >> level;
        std::uint32_t w = 0;
        const auto pixels = TexturePixels(probe->Full(), &w);
        ASSERT_EQ(w, 64u);
        EXPECT_EQ(At(pixels, w, reduced / 4, reduced / 2), kBlurLeft) << level;
        EXPECT_EQ(At(pixels, w, reduced * 3 / 4, reduced / 2), kBlurRight) << level;
        // Exactly 0.5, 0.25 and 0.125 for the three levels. Without this scaling the item would
        // show all of W0 instead of the corner that holds the picture.
        const float scale = std::ldexp(1.0f, -level);
        for (std::uint64_t i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(VertexU(probe->Full(), i), VertexU(probe->GetTexture(), i) * scale);
            EXPECT_FLOAT_EQ(VertexV(probe->Full(), i), VertexV(probe->GetTexture(), i) * scale);
        }
        EXPECT_EQ(probe->Full()->GetRenderState().GetWord(kMagFilterWord), static_cast<std::uint32_t>(D3DTEXF_LINEAR));
        EXPECT_EQ(probe->Full()->GetRenderState().GetWord(kMinFilterWord), static_cast<std::uint32_t>(D3DTEXF_LINEAR));
        EXPECT_NE(probe->HalfA(), nullptr) << "a plain texture halves through W1 at every level";
        EXPECT_EQ(probe->HalfB() != nullptr, level > 2);
        // The second half-size texture is needed from level 3 on; levels 1 and 2 must do without
        // it.
        Manager().RemovePolygon(1);
    }
}

TEST_F(FocusBlurTest, AutomaticLevelFollowsTheDistance) {
    CKindsTestCamera camera(Draw());
    const vec3 origin{0.0f, 0.0f, 0.0f};
    camera.SetPosition(&origin);
    CBlurProbe* probe = MakeProbe(64, 64);
    ASSERT_EQ(probe->SetAutoFocusBlur(3, 5.0f, 10.0f, &camera), 1u);
    EXPECT_EQ(probe->Level(), 0);
    struct Case {
        float distance;
        std::int32_t level;
    };
    // The level is the distance from the focus at 10, divided by 5, cut to a whole number and
    // capped at 3. 14 gives 0.8 and so 0, 15 gives 1, 40 gives 6 and is capped to 3. Nearer counts
    // like farther: 0 gives 2.
    const Case cases[] = {{10.0f, 0}, {14.0f, 0}, {15.0f, 1}, {40.0f, 3}, {0.0f, 2}, {21.0f, 2}};
    for (const Case& c : cases) {
        // 0.6 and 0.8 are the sides of a right triangle with hypotenuse 1, so the item is
        // c.distance away from the origin without lying on an axis.
        probe->SetPosition(0.0f, c.distance * 0.6f, c.distance * 0.8f);
        Frame();
        EXPECT_EQ(probe->Level(), c.level) << c.distance;
        EXPECT_EQ(probe->Applied(), c.level) << c.distance;
    }

    // The last case left level 2, and that is the level to be kept.
    probe->SetPosition(std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f);
    Frame();
    EXPECT_EQ(probe->Level(), 2) << "a NaN distance keeps the level";

    ASSERT_EQ(probe->SetAutoFocusBlur(3, 0.0f, 10.0f, &camera), 1u);
    // 40 is 30 away from the focus, which gave the top level with a step of 5; the 0 below
    // therefore comes from the step of 0 alone.
    probe->SetPosition(0.0f, 0.0f, 40.0f);
    Frame();
    EXPECT_EQ(probe->Level(), 0) << "a level distance of 0 gives level 0";

    ASSERT_EQ(probe->SetAutoFocusBlur(3, 5.0f, 10.0f, nullptr), 1u);
    Frame();
    EXPECT_EQ(probe->Level(), 0) << "no camera: the level stays";
}

TEST_F(FocusBlurTest, ReferenceCameraThatWentFirstKeepsTheLevel) {
    // Kept in a unique_ptr so that the camera can be destroyed while the item still refers to it.
    auto camera = std::make_unique<CKindsTestCamera>(Draw());
    CBlurProbe* probe = MakeProbe(64, 64);
    ASSERT_EQ(probe->SetAutoFocusBlur(3, 5.0f, 10.0f, camera.get()), 1u);
    probe->SetPosition(0.0f, 0.0f, 20.0f);
    Frame();
    EXPECT_EQ(probe->Level(), 2);
    camera.reset();
    // With the camera alive this distance would give level 3. Staying at 2 shows that the item
    // noticed the camera was gone and no longer measures from it.
    probe->SetPosition(0.0f, 0.0f, 40.0f);
    Frame();
    EXPECT_EQ(probe->Level(), 2);
    EXPECT_EQ(probe->Applied(), 2);
}

TEST_F(FocusBlurTest, ItemInsideARenderTextureMeasuresFromItsCamera) {
    smart_ptr<IDrawable> holder;
    const SIZE size{32, 32};
    ASSERT_EQ(Manager().CreateRenderTexturePolygon(holder, 9, &size, 0), 1u);
    auto* container = static_cast<CRenderTexturePolygon*>(holder.GetPointer());
    // The container's camera at -40 and the item at 10 are 50 apart: 40 from the focus, 8 steps,
    // capped to 3. The distance of 10 to the reference camera would give 0.
    const vec3 far{0.0f, 0.0f, -40.0f};
    static_cast<CViewCamera*>(container)->SetPosition(&far);

    CKindsTestCamera reference(Draw());
    CBlurProbe* probe = MakeProbe(64, 64);
    probe->SetPosition(0.0f, 0.0f, 10.0f);
    ASSERT_EQ(probe->SetAutoFocusBlur(3, 5.0f, 10.0f, &reference), 1u);
    ASSERT_EQ(probe->SetParent(static_cast<CViewCamera*>(container)), 1u);
    Frame();
    EXPECT_EQ(probe->Level(), 3) << "50 from the container's camera, not 10 from the reference";
}

TEST_F(FocusBlurTest, EditsRebuildAtTheSameLevelAndRenderModesWaitForTheRebuild) {
    CBlurProbe* probe = MakeProbe(64, 64);
    ASSERT_EQ(probe->SetManualFocusBlur(1), 1u);
    Frame();
    ASSERT_EQ(probe->Applied(), 1);

    // Changes a render state of the item's own texture only. This is no edit that triggers a
    // rebuild, so W0 does not pick it up in the next frame.
    probe->GetTexture()->GetRenderState().SetWord(kZFuncWord, D3DCMP_ALWAYS);
    Frame();
    EXPECT_NE(probe->Full()->GetRenderState().GetWord(kZFuncWord), static_cast<std::uint32_t>(D3DCMP_ALWAYS))
        << "W0 keeps the render state of the last rebuild";

    // A changed vertex colour does trigger a rebuild, and the render state set earlier comes along
    // with it.
    ASSERT_EQ(probe->SetVertexColor(0, 1, 0xFF00FF00u), 1u);
    Frame();
    EXPECT_EQ(probe->Applied(), 1) << "the same level, not one more";
    EXPECT_EQ(static_cast<const Vertex3D*>(probe->Full()->GetVertexBuffer().GetVertex(0))->colour, 0xFF00FF00u);
    EXPECT_EQ(probe->Full()->GetRenderState().GetWord(kZFuncWord), static_cast<std::uint32_t>(D3DCMP_ALWAYS));
    // Each rebuild starts from the item's own coordinates. Scaling those of W0 again would give
    // 0.25 here instead of 0.5.
    EXPECT_FLOAT_EQ(VertexU(probe->Full(), 1), VertexU(probe->GetTexture(), 1) * 0.5f)
        << "coordinates scaled once from the item's";
}

TEST_F(FocusBlurTest, ResumedChainMatchesAFreshBuild) {
    CKindsTestCamera camera(Draw());
    CBlurProbe* resumed = MakeProbe(64, 64, 1);
    CBlurProbe* fresh = MakeProbe(64, 64, 2);
    ASSERT_EQ(resumed->SetAutoFocusBlur(4, 5.0f, 10.0f, &camera), 1u);
    resumed->SetPosition(0.0f, 0.0f, 20.0f);
    Frame();
    ASSERT_EQ(resumed->Applied(), 2);
    // Distance 30 moves the level from 2 to 4, so the build can go on from the picture already in
    // W0. The result must not differ from one made in a single run from the texture.
    resumed->SetPosition(0.0f, 0.0f, 30.0f);
    Frame();
    ASSERT_EQ(resumed->Applied(), 4);
    ASSERT_EQ(fresh->SetManualFocusBlur(4), 1u);
    Frame();
    ASSERT_EQ(fresh->Applied(), 4);
    std::uint32_t w = 0;
    const auto a = TexturePixels(resumed->Full(), &w);
    const auto b = TexturePixels(fresh->Full());
    // Level 4 reduces 64 to 4, so these 16 pixels are the whole picture.
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(At(a, w, x, y), At(b, w, x, y)) << x << "," << y;

    // From level 1 upwards too.
    resumed->SetPosition(0.0f, 0.0f, 15.0f);
    Frame();
    ASSERT_EQ(resumed->Applied(), 1);
    resumed->SetPosition(0.0f, 0.0f, 25.0f);
    Frame();
    ASSERT_EQ(resumed->Applied(), 3);
    const auto c = TexturePixels(resumed->Full());
    EXPECT_EQ(At(c, w, 2, 4), kBlurLeft);
    EXPECT_EQ(At(c, w, 6, 4), kBlurRight);
}

TEST_F(FocusBlurTest, ResetDrawsTheTextureAgainAndASecondBlurMakesNewTextures) {
    CBlurProbe* probe = MakeProbe(64, 64);
    ASSERT_EQ(probe->SetManualFocusBlur(3), 1u);
    Frame();
    EXPECT_EQ(probe->ResetFocusBlur(), 1u);
    EXPECT_EQ(probe->Full(), nullptr);
    EXPECT_EQ(probe->HalfA(), nullptr);
    EXPECT_EQ(probe->HalfB(), nullptr);
    EXPECT_EQ(probe->Drawn(), probe->GetTexture());
    EXPECT_EQ(probe->Applied(), 3) << "level and applied level keep their values";
    // A frame between the reset and the next blur: the item has to draw without any blur textures,
    // although its applied level still reads 3.
    Frame();

    ASSERT_EQ(probe->SetManualFocusBlur(2), 1u);
    EXPECT_NE(probe->Full(), nullptr);
    EXPECT_NE(probe->HalfA(), nullptr);
    Frame();
    EXPECT_EQ(probe->Applied(), 2);
}

// A render-texture polygon with its focus-blur state open to the tests.
class CRenderBlurProbe : public CRenderTexturePolygon {
public:
    using CRenderTexturePolygon::CRenderTexturePolygon;
    CTexture* Full() const { return static_cast<CTexture*>(m_blurFull.GetPointer()); }
    CTextureBase* HalfA() const { return m_blurHalfA.GetPointer(); }
    std::int32_t Applied() const { return m_blurAppliedLevel; }
};

TEST_F(FocusBlurTest, RenderTargetTexturesAreHalvedOnTheDevice) {
    interface_ptr<CTextureBase> texture;
    m_hub->GetLoader()->CreateRenderTexture(texture, 32, 32, 0);
    ASSERT_FALSE(texture.IsEmpty());
    auto* probe = new CRenderBlurProbe(4, texture, Draw());
    smart_ptr<IDrawable> holder(static_cast<IDrawable*>(probe));
    ASSERT_EQ(Manager().AddPolygon(holder), 1u);
    // The item has nothing inside it, so clearing to green alone decides what its texture holds.
    probe->SetClear(0xFF00FF00u, 1.0f);
    ASSERT_EQ(probe->SetManualFocusBlur(1), 1u);
    Frame();
    std::uint32_t w = 0;
    const auto pixels = TexturePixels(probe->Full(), &w);
    // Level 1 of 32 x 32 fills the 16 x 16 corner: (4, 4) and (12, 12) lie in it, (24, 24) does
    // not.
    EXPECT_EQ(At(pixels, w, 4, 4), 0xFF00FF00u);
    EXPECT_EQ(At(pixels, w, 12, 12), 0xFF00FF00u);
    EXPECT_NE(At(pixels, w, 24, 24), 0xFF00FF00u) << "outside the corner: untouched";
    EXPECT_EQ(probe->HalfA(), nullptr) << "level 1 from a render target needs no half-size texture";
    Frame();
    EXPECT_EQ(probe->Applied(), 1) << "rebuilt every frame";
}

TEST_F(FocusBlurTest, BlurredSpriteShowsTheReducedPictureStretched) {
    CBlurProbe* probe = MakeProbe(32, 32);
    probe->SetDrawSprite(1);
    const std::int32_t dest[4] = {0, 0, 32, 32};
    probe->SetDestRect(dest);
    ASSERT_EQ(probe->SetManualFocusBlur(1), 1u);
    const auto frame = Frame();
    // The 16 x 16 corner is stretched to 32 x 32, so column 4 shows its column 2 and column 28 its
    // column 14. A sprite that used all of W0 would read column 28 from outside the corner.
    EXPECT_EQ(Pixel(frame, 4, 16), kBlurLeft);
    EXPECT_EQ(Pixel(frame, 28, 16), kBlurRight);
}

} // namespace
