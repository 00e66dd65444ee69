// Frames drawn by the headless device after polygon scripts: a textured
// quad where the camera puts it, linear fog, a directional light and a
// render texture showing the polygons attached to it.

#include <cmath>

#include "graphics/device/draw_context.h"
#include "graphics/resources/texture.h"
#include "graphics/resources/vertex_buffer.h"
#include "tests/commands/polygon/polygon_test_support.h"

namespace {

using polycmdtest::PolygonCommandTest;

class PolygonFrameTest : public PolygonCommandTest {
public:
    // Polygon n: a quad of the picture, 2·half wide, at the camera's
    // reference depth plus dz.
    std::string Quad(std::int32_t n, const std::string& picture, double half, double dz = 0.0) {
        return PushInt(1) + Ir(8, n) + Sr(8, (m_dir / picture).string()) + Op("OPPOLYGON_CREATETEXTURE") + PushInt(0) +
               PushPoint(16, 16) + PushPoint(0, 0) + PushFloat(1.0) + PushVector(half, -half, 0) +
               PushVector(-half, half, 0) + Ir(8, n) + Op("OPTEXTURE_SETVERTEXRECT") +
               PushVector(0, 0, ReferenceDepth() + dz) + Ir(8, n) + Op("OPPOLYGON_SETPOS");
    }
    double ReferenceDepth() {
        // The scene's camera takes the draw context's default camera.
        return m_referenceDepth;
    }
    std::uint32_t CentrePixel() {
        const auto frame = LastFrame();
        const std::size_t at = static_cast<std::size_t>(frame.height / 2) * frame.width + frame.width / 2;
        EXPECT_LT(at, frame.pixels.size());
        return at < frame.pixels.size() ? frame.pixels[at] | 0xFF000000u : 0;
    }
    std::uint32_t CornerPixel() {
        const auto frame = LastFrame();
        return frame.pixels.empty() ? 0 : frame.pixels[0] | 0xFF000000u;
    }
    // Starts a scene only to read the camera's reference depth.
    void ReadReferenceDepth() {
        Run("");
        const CameraParams& camera = SceneManager().GetCameraParams();
        m_referenceDepth = camera.referenceDepth;
        m_halfHeight = camera.referenceHalfHeight;
        // The eye sits this far before the reference plane, so the plane's
        // height fills the view.
        m_planeDistance = camera.referenceHalfHeight / std::tan(camera.fieldOfView / 2.0f);
        TearDown();
        SetUp();
    }
    static int Channel(std::uint32_t argb, int shift) { return static_cast<int>((argb >> shift) & 0xFF); }

    double m_referenceDepth = 0.0;
    double m_halfHeight = 0.0;
    double m_planeDistance = 0.0;
};

TEST_F(PolygonFrameTest, ATexturedQuadShowsItsPictureWhereTheCameraPutsIt) {
    ReadReferenceDepth();
    ASSERT_GT(m_halfHeight, 0.0);
    Picture("red.png", 16, 16, 0xFFFF0000);
    Run(Quad(1, "red.png", m_halfHeight / 4));
    Step();
    EXPECT_EQ(CentrePixel(), 0xFFFF0000u) << std::hex << CentrePixel();
    EXPECT_NE(CornerPixel(), 0xFFFF0000u);
    // Moved aside by the camera, the centre no longer shows it.
    TearDown();
    SetUp();
    Picture("red.png", 16, 16, 0xFFFF0000);
    Run(Quad(1, "red.png", m_halfHeight / 4) + PushVector(m_halfHeight / 2, 0, 0) + Ir(8, 0) +
        Op("OPPOLYGON_SETVIEWPOS"));
    Step();
    EXPECT_NE(CentrePixel(), 0xFFFF0000u);
}

TEST_F(PolygonFrameTest, LinearFogMovesAFarQuadTowardsTheFogColour) {
    ReadReferenceDepth();
    Picture("red.png", 16, 16, 0xFFFF0000);
    // The fog measures the eye-space depth: the plane's distance from the eye.
    const double start = 0.0;
    const double end = 2.0 * m_planeDistance;
    Run(Quad(1, "red.png", m_halfHeight / 4) + Fr(8, start) + Fr(7, end) + Ir(7, 0xFF0000FF) + Ir(8, 0) +
        Op("OPPOLYGON_SETFOGLINEAR") + Ir(7, 1) + Ir(8, 0) + Op("OPPOLYGON_ENABLEFOGMODE"));
    Step();
    // f = (end - d) / (end - start) of the quad's own colour, the rest fog.
    const double f = (end - m_planeDistance) / (end - start);
    const std::uint32_t pixel = CentrePixel();
    EXPECT_NEAR(Channel(pixel, 16), 255.0 * f, 4.0) << std::hex << pixel;
    EXPECT_NEAR(Channel(pixel, 0), 255.0 * (1.0 - f), 4.0) << std::hex << pixel;
}

TEST_F(PolygonFrameTest, ADirectionalLightChangesTheShading) {
    ReadReferenceDepth();
    Picture("white.png", 16, 16, 0xFFFFFFFF);
    Run(Quad(1, "white.png", m_halfHeight / 4));
    Step();
    const std::uint32_t unlit = CentrePixel();
    TearDown();
    SetUp();
    Picture("white.png", 16, 16, 0xFFFFFFFF);
    Run(Quad(1, "white.png", m_halfHeight / 4) + PushInt(0xFF404040) + PushVector(0, 0, 1) + Ir(8, 0) +
        Op("OPPOLYGON_SETDIRLIGHT") + Ir(7, 1) + Ir(8, 0) + Op("OPPOLYGON_ENABLELIGHT"));
    Step();
    const std::uint32_t lit = CentrePixel();
    EXPECT_EQ(unlit, 0xFFFFFFFFu) << std::hex << unlit;
    EXPECT_LT(Channel(lit, 8), Channel(unlit, 8)) << std::hex << lit;
}

TEST_F(PolygonFrameTest, ARenderTextureShowsThePolygonsAttachedToIt) {
    ReadReferenceDepth();
    Picture("red.png", 16, 16, 0xFFFF0000);
    Picture("blank.png", 16, 16, 0xFF000000);
    // Polygon 4 is a render texture shown as a quad; polygon 1 goes into it.
    const std::string renderQuad = PushInt(0) + PushPoint(16, 16) + PushPoint(0, 0) + PushFloat(1.0) +
                                   PushVector(m_halfHeight / 3, -m_halfHeight / 3, 0) +
                                   PushVector(-m_halfHeight / 3, m_halfHeight / 3, 0) + Ir(8, 4) +
                                   Op("OPTEXTURE_SETVERTEXRECT") + PushVector(0, 0, m_referenceDepth) + Ir(8, 4) +
                                   Op("OPPOLYGON_SETPOS");
    Run(PushInt(0) + PushPoint(kWidth, kHeight) + Ir(8, 4) + Op("OPPOLYGON_CREATERENDERTEXTURE") + renderQuad +
        Fr(8, 1.0) + Ir(7, 0xFF00FF00) + Ir(8, 4) + Op("OPPOLYGON_SETCLEARPARAM") +
        Quad(1, "red.png", m_halfHeight * 2) + Ir(8, 1) + Ir(7, 4) + Op("OPPOLYGON_SETRENDERTARGET"));
    Step(2);
    const std::uint32_t pixel = CentrePixel();
    EXPECT_EQ(Channel(pixel, 16), 255) << std::hex << pixel;
    EXPECT_EQ(Channel(pixel, 8), 0) << std::hex << pixel;
    TearDown();
    SetUp();
    Picture("red.png", 16, 16, 0xFFFF0000);
    // Without the child only the render texture's clear colour shows.
    Run(PushInt(0) + PushPoint(kWidth, kHeight) + Ir(8, 4) + Op("OPPOLYGON_CREATERENDERTEXTURE") + renderQuad +
        Fr(8, 1.0) + Ir(7, 0xFF00FF00) + Ir(8, 4) + Op("OPPOLYGON_SETCLEARPARAM"));
    Step(2);
    EXPECT_EQ(CentrePixel(), 0xFF00FF00u) << std::hex << CentrePixel();
}

TEST_F(PolygonFrameTest, IndexValuesPastTheVerticesDrawNothingWrong) {
    ReadReferenceDepth();
    Picture("red.png", 16, 16, 0xFFFF0000);
    // The quad's second triangle gets indices far past its four vertices.
    Run(Quad(1, "red.png", m_halfHeight / 4) + PushInt(70000) + Ir(8, 1) + Ir(7, 4) + Op("OPTEXTURE_SETINDEXNUM") +
        PushInt(-1) + Ir(8, 1) + Ir(7, 5) + Op("OPTEXTURE_SETINDEXNUM") + Ir(8, 1) + Ir(7, 1) +
        Op("OPTEXTURE_SETENABLEINDEX"));
    Step(2);
    const auto frame = LastFrame();
    int red = 0;
    for (std::uint32_t p : frame.pixels)
        red += (p | 0xFF000000u) == 0xFFFF0000u ? 1 : 0;
    // The first triangle still shows: about half the quad.
    EXPECT_GT(red, 0);
    EXPECT_EQ(Item(1)->GetTexture()->GetVertexBuffer().GetVertexCount(), 4u);
}

} // namespace
