// Quad builders against vertices worked out by hand: corners, gradient modes
// and their weight, colour rounding, rotation, the rectangle fit and its
// quadratic, and the cut into tiles.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "graphics/resources/quad_geometry.h"
#include "resource_device_fixture.h"

namespace {

// Both are fully opaque, so blends between them keep alpha at FF while red and blue move in
// opposite directions; halfway is 0xFF800080.
constexpr std::uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu;

// The arguments follow the order of the members in Vertex2D, since the braces fill them by
// position.
Vertex2D Corner2D(float x, float y, float z, float rhw, std::uint32_t colour, float u, float v) {
    return Vertex2D{x, y, z, rhw, colour, u, v};
}

// Takes the normal as one vector and spreads it over nx, ny and nz. It isn't normalised here, so
// tests can pass normals of other lengths.
Vertex3D Corner3D(float x, float y, float z, D3DXVECTOR3 n, std::uint32_t colour, float u, float v) {
    return Vertex3D{x, y, z, n.x, n.y, n.z, colour, u, v};
}

class QuadGeometryTest : public resourcetest::ResourceDeviceTest {
protected:
    // GetVertex returns an untyped pointer and the cast isn't checked, so this belongs on buffers
    // filled by the 2D builders. The 3D ones, with 36-byte vertices instead of 28, go through
    // Vertices3D.
    std::vector<Vertex2D> Vertices2D(CVertexBuffer& vb) {
        std::vector<Vertex2D> out(vb.GetVertexCount());
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = *static_cast<const Vertex2D*>(vb.GetVertex(i));
        return out;
    }
    std::vector<Vertex3D> Vertices3D(CVertexBuffer& vb) {
        std::vector<Vertex3D> out(vb.GetVertexCount());
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = *static_cast<const Vertex3D*>(vb.GetVertex(i));
        return out;
    }
    // Reads the full 32-bit indices, which carry a tile number in the top byte for tiled quads.
    // The device's index buffer holds 16-bit values without it.
    std::vector<std::uint32_t> Indices(CVertexBuffer& vb) {
        std::vector<std::uint32_t> out(vb.GetIndexCount());
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = *vb.GetIndex(i);
        return out;
    }
};

// The tolerance absorbs the rounding that sine and cosine bring into rotated corners.
void ExpectAt(const Vertex2D& v, float x, float y, const char* what) {
    EXPECT_NEAR(v.x, x, 1e-4) << what;
    EXPECT_NEAR(v.y, y, 1e-4) << what;
}

TEST_F(QuadGeometryTest, FlatQuadMakesTheMissingCornersFromAAndB) {
    CVertexBuffer vb(m_device.Get());
    const Vertex2D a = Corner2D(10, 20, 0.5f, 1.0f, kRed, 0.0f, 0.25f);
    const Vertex2D b = Corner2D(110, 70, 0.25f, 0.5f, kBlue, 0.75f, 1.0f);
    EXPECT_FALSE(BuildQuad2D(vb, nullptr, &b, 0, 0));
    EXPECT_FALSE(BuildQuad2D(vb, &a, nullptr, 0, 0));
    ASSERT_TRUE(BuildQuad2D(vb, &a, &b, 0, 0));
    // 0x144 is D3DFVF_XYZRHW, D3DFVF_DIFFUSE and D3DFVF_TEX1 together. Four floats of position, a
    // 4-byte colour and two texture floats give the stride of 28.
    EXPECT_EQ(vb.GetVertexFormat(), 0x144u);
    EXPECT_EQ(vb.GetVertexStride(), 28u);
    EXPECT_EQ(vb.GetGeometryReady(), 1u);
    EXPECT_NE(vb.GetVertexBuffer(), nullptr);
    EXPECT_NE(vb.GetIndexBuffer(), nullptr);
    // Corners run top-left, top-right, bottom-left, bottom-right. The triangles 0, 1, 3 and 3, 2,
    // 0 share the diagonal from A to B and both turn clockwise on the screen.
    EXPECT_EQ(Indices(vb), (std::vector<std::uint32_t>{0, 1, 3, 3, 2, 0}));
    const auto v = Vertices2D(vb);
    ASSERT_EQ(v.size(), 4u);
    // Corner 1 takes x and u from B and y and v from A; corner 2 does the reverse.
    const struct {
        float x, y, u, v;
    } want[4] = {{10, 20, 0.0f, 0.25f}, {110, 20, 0.75f, 0.25f}, {10, 70, 0.0f, 1.0f}, {110, 70, 0.75f, 1.0f}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(v[i].x, want[i].x) << i;
        EXPECT_EQ(v[i].y, want[i].y) << i;
        EXPECT_EQ(v[i].u, want[i].u) << i;
        EXPECT_EQ(v[i].v, want[i].v) << i;
        // Flat: A's z, rhw and colour everywhere.
        EXPECT_EQ(v[i].z, 0.5f) << i;
        EXPECT_EQ(v[i].rhw, 1.0f) << i;
        EXPECT_EQ(v[i].colour, kRed) << i;
    }
}

TEST_F(QuadGeometryTest, GradientModesSpreadEachComponent) {
    // A 100 x 50 quad: t = 100^2 / (100^2 + 50^2) = 0.8. z from 0 to 1.
    const Vertex2D a = Corner2D(0, 0, 0.0f, 1.0f, kRed, 0, 0);
    const Vertex2D b = Corner2D(100, 50, 1.0f, 0.5f, kBlue, 1, 1);
    // Weight of B at each corner. Modes 0, 1 and 4 stay flat, 2 runs top to bottom and 3 left to
    // right. Mode 5 follows the diagonal from A to B, with t at the top right and 1 - t at the
    // bottom left. Mode 6 runs from the top right to the bottom left, and mode 7 is mode 6
    // reversed. The weights come from projecting a corner on the diagonal: (100, 0) on (100, 50)
    // gives 10000 / 12500 = 0.8.
    const struct {
        std::uint32_t mode;
        float z[4];
    } cases[] = {
        {0, {0, 0, 0, 0}}, {1, {0, 0, 0, 0}},       {4, {0, 0, 0, 0}},       {2, {0, 0, 1, 1}},
        {3, {0, 1, 0, 1}}, {5, {0, 0.8f, 0.2f, 1}}, {6, {0.8f, 0, 1, 0.2f}}, {7, {0.2f, 1, 0, 0.8f}},
    };
    for (const auto& c : cases) {
        CVertexBuffer vb(m_device.Get());
        // The z mode starts at bit 8 of the flags, the rhw mode at bit 12 and the colour mode at
        // bit 0. Setting the z mode alone must leave rhw and colour flat, which the loop checks
        // too.
        ASSERT_TRUE(BuildQuad2D(vb, &a, &b, 0, c.mode << 8));
        const auto v = Vertices2D(vb);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(v[i].z, c.z[i], 1e-6) << "z mode " << c.mode << " corner " << i;
            EXPECT_EQ(v[i].rhw, 1.0f);
            EXPECT_EQ(v[i].colour, kRed);
        }
    }
    // rhw top to bottom, colours left to right, each by its own bits.
    CVertexBuffer vb(m_device.Get());
    // Mode 2 for rhw and mode 3 for colour, with the z bits zero, so z stays at A's value although
    // B's is 1.
    ASSERT_TRUE(BuildQuad2D(vb, &a, &b, 0, (2u << 12) | 3u));
    const auto v = Vertices2D(vb);
    const float rhw[4] = {1.0f, 1.0f, 0.5f, 0.5f};
    const std::uint32_t colours[4] = {kRed, kBlue, kRed, kBlue};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(v[i].rhw, rhw[i]) << i;
        EXPECT_EQ(v[i].colour, colours[i]) << i;
        EXPECT_EQ(v[i].z, 0.0f) << i;
    }
}

TEST_F(QuadGeometryTest, DiagonalModeOnASquareMeetsInTheMiddle) {
    // w = h: t = 0.5. Alpha 0 -> 255, red 255 -> 0, blue 0 -> 255: each
    // channel at 0.5 x 255 + 0.5 = 128.
    const Vertex2D a = Corner2D(0, 0, 0, 1, 0x00FF0000u, 0, 0);
    const Vertex2D b = Corner2D(40, 40, 0, 1, 0xFF0000FFu, 1, 1);
    CVertexBuffer vb(m_device.Get());
    // Mode 5 in the colour bits. On a square, t and 1 - t are equal, so the two corners off the
    // diagonal get the same colour.
    ASSERT_TRUE(BuildQuad2D(vb, &a, &b, 0, 5));
    const auto v = Vertices2D(vb);
    EXPECT_EQ(v[0].colour, 0x00FF0000u);
    EXPECT_EQ(v[1].colour, 0x80800080u);
    EXPECT_EQ(v[2].colour, 0x80800080u);
    EXPECT_EQ(v[3].colour, 0xFF0000FFu);
}

TEST(QuadColour, ChannelsRoundAndClamp) {
    // Each 8-bit channel is blended by itself, clamped, then rounded by adding half and cutting
    // the fraction. Two clamps worked out: from 0x10 towards 0xFF at -0.5 is 16 - 119.5 = -103.5,
    // giving 0; from 0xF0 at 3 is 240 + 45 = 285, giving 255. NaN needs an answer of its own,
    // because converting it to an integer is undefined.
    const struct {
        std::uint32_t from, to;
        float t;
        std::uint32_t want;
    } cases[] = {
        {0x00000000u, 0xFFFFFFFFu, 0.5f, 0x80808080u},  // 127.5 + 0.5
        {0x00000000u, 0x000000FFu, 0.25f, 0x00000040u}, // 63.75 + 0.5 = 64.25
        {0xFF00FF00u, 0x00FF00FFu, 0.5f, 0x80808080u},  // both directions
        {0x00000000u, 0x000000FFu, 1.0f, 0x000000FFu},  // 1 gives 255
        {0x000000FFu, 0x00000000u, 1.0f, 0x00000000u},  // 0 gives 0
        {0x00000010u, 0x000000FFu, -0.5f, 0x00000000u}, // below 0 clamps
        {0x000000F0u, 0x000000FFu, 3.0f, 0x000000FFu},  // above 1 clamps
        {0x12345678u, 0x12345678u, 0.7f, 0x12345678u},  // equal ends stay
        {0x000000FFu, 0x00000000u, std::nanf(""), 0u},  // no number: 0
    };
    for (const auto& c : cases)
        EXPECT_EQ(LerpColour(c.from, c.to, c.t), c.want) << std::hex << c.from << " " << c.to << " " << c.t;
}

TEST(QuadLerp, VerticesInterpolatePositionAndColourOnly) {
    const Vertex2D from = Corner2D(0, 10, 0.0f, 1.0f, 0xFF000000u, 0.25f, 0.5f);
    const Vertex2D to = Corner2D(100, 30, 1.0f, 0.5f, 0xFFFFFFFFu, 0.75f, 1.0f);
    Vertex2D out{};
    // At t = 0.25, rhw is 1 - 0.25 x 0.5 = 0.875 and each colour channel 63.75 + 0.5, cut to 64 =
    // 0x40. The texture coordinates are those of `from`; blending would have made u 0.375. A
    // caller that needs other coordinates has to set them itself.
    LerpVertex2D(&out, from, to, 0.25f);
    EXPECT_FLOAT_EQ(out.x, 25);
    EXPECT_FLOAT_EQ(out.y, 15);
    EXPECT_FLOAT_EQ(out.z, 0.25f);
    EXPECT_FLOAT_EQ(out.rhw, 0.875f);
    EXPECT_EQ(out.colour, 0xFF404040u);
    EXPECT_EQ(out.u, 0.25f);
    EXPECT_EQ(out.v, 0.5f);

    const Vertex3D f3 = Corner3D(0, 0, 0, {0, 0, 1}, 0, 0.5f, 0.5f);
    const Vertex3D t3 = Corner3D(2, 4, 8, {0, 1, 0}, 0xFF0000FFu, 1, 1);
    Vertex3D o3{};
    // The normal is blended too, but not brought back to unit length: halfway between two
    // perpendicular unit normals it is (0, 0.5, 0.5), about 0.707 long.
    LerpVertex3D(&o3, f3, t3, 0.5f);
    EXPECT_FLOAT_EQ(o3.x, 1);
    EXPECT_FLOAT_EQ(o3.y, 2);
    EXPECT_FLOAT_EQ(o3.z, 4);
    EXPECT_FLOAT_EQ(o3.ny, 0.5f);
    EXPECT_FLOAT_EQ(o3.nz, 0.5f);
    EXPECT_EQ(o3.colour, 0x80000080u);
    EXPECT_EQ(o3.u, 0.5f);
}

TEST_F(QuadGeometryTest, RotationTurnsAboutTheBuffersCentre) {
    const Vertex2D a = Corner2D(10, 20, 0.5f, 1, kRed, 0, 0);
    const Vertex2D b = Corner2D(110, 70, 0.5f, 1, kRed, 1, 1);
    CVertexBuffer vb(m_device.Get());
    // The builder reads the centre from the buffer and writes turned positions into the vertices,
    // so the centre is set before the build. (60, 45) is the middle of this quad.
    vb.SetCentre(60, 45, 0);
    // Traced for A: (10, 20) lies (-50, -25) from the centre, turns to (25, -50) and ends at (85,
    // -5). With y pointing down, a positive angle turns clockwise on the screen.
    ASSERT_TRUE(BuildQuad2D(vb, &a, &b, std::numbers::pi_v<float> / 2, 0));
    const auto v = Vertices2D(vb);
    // (x - 60, y - 45) -> (-(y - 45), x - 60): the 100 x 50 quad stands up as
    // 50 x 100 about the same middle.
    ExpectAt(v[0], 85, -5, "top-left");
    ExpectAt(v[1], 85, 95, "top-right");
    ExpectAt(v[2], 35, -5, "bottom-left");
    ExpectAt(v[3], 35, 95, "bottom-right");
    // The turn moves x and y alone; texture coordinates and z stay with the corner they were given
    // to.
    EXPECT_EQ(v[1].u, 1.0f);
    EXPECT_EQ(v[1].v, 0.0f);
    EXPECT_EQ(v[3].z, 0.5f);

    // About the origin (the default centre) by a quarter turn back.
    CVertexBuffer origin(m_device.Get());
    // A quarter turn back maps (x, y) to (y, -x), so A at (10, 20) goes to (20, -10).
    ASSERT_TRUE(BuildQuad2D(origin, &a, &b, -std::numbers::pi_v<float> / 2, 0));
    ExpectAt(Vertices2D(origin)[0], 20, -10, "about the origin");
}

TEST(QuadQuadratic, RootsInTheirStableForm) {
    // The roots come in a fixed order, not sorted by size, and the order matters because the
    // rectangle fit picks a root by position. It matches q = -(b ± sqrt(b² - 4ac)) / 2 with the
    // sign that avoids cancellation, then q / a and c / q. For 2, 4, -6: the square root is 8, q =
    // -6, and the roots are -3 and 1.
    const struct {
        double a, b, c;
        bool solvable;
        double r0, r1;
    } cases[] = {
        {1, -3, 2, true, 2, 1},
        {1, 0, -4, true, 2, -2},
        {1, 2, 1, true, -1, -1},
        {2, 4, -6, true, -3, 1},
        {1, 0, 1, false, 0, 0},
        {0, 1, 1, false, 0, 0},
        // b = c = 0: the double root 0 rather than 0 / 0.
        {1, 0, 0, true, 0, 0},
        {5, 0, 0, true, 0, 0},
    };
    for (const auto& c : cases) {
        // Values that no case expects, so a solver that reports success without writing the roots
        // is caught.
        double roots[2] = {-99, -99};
        ASSERT_EQ(SolveQuadratic(c.a, c.b, c.c, roots), c.solvable) << c.a << " " << c.b << " " << c.c;
        // With a = 0 or a negative discriminant there is no answer, and nothing is required of the
        // roots array.
        if (!c.solvable)
            continue;
        EXPECT_DOUBLE_EQ(roots[0], c.r0);
        EXPECT_DOUBLE_EQ(roots[1], c.r1);
    }
}

TEST_F(QuadGeometryTest, RectangleFitPlacesTheOtherCorners) {
    const D3DXVECTOR3 up(0, 0, 2), side(0, 3, 0);
    // p1 is the top-right corner, p2 the bottom-left, and s the wanted length of A-p1 over that of
    // A-p2. For "two to one" these lengths are 4 and 2. The z of both corners comes from the z
    // mode, so with flags 0 it equals A's. In "double root", x and y of both corners fall on the
    // middle of A and B, (3, 4), while mode 6 gives p1 the z of A and p2 that of B.
    const struct {
        const char* what;
        Vertex3D a, b;
        float s;
        std::uint32_t flags;
        float p1[3], p2[3];
    } cases[] = {
        // s = 0: axis-aligned in x and y, z from the gradient.
        {"s 0", Corner3D(0, 0, 1, up, kRed, 0, 0), Corner3D(4, 2, 3, side, kRed, 1, 1), 0, 0, {4, 0, 1}, {0, 2, 1}},
        // s = 1 in a plane of constant z: the square on the diagonal A-B.
        {"square",
         Corner3D(0, 0, 5, up, kRed, 0, 0),
         Corner3D(10, 10, 5, side, kRed, 1, 1),
         1,
         0,
         {10, 0, 5},
         {0, 10, 5}},
        {"square on a level diagonal",
         Corner3D(0, 0, 5, up, kRed, 0, 0),
         Corner3D(10, 0, 5, side, kRed, 1, 1),
         1,
         0,
         {5, 5, 5},
         {5, -5, 5}},
        // s = 2 on the diagonal of a 4 x 2 box: k = -0.6, the second root.
        {"two to one",
         Corner3D(0, 0, 0, up, kRed, 0, 0),
         Corner3D(4, 2, 0, side, kRed, 1, 1),
         2,
         0,
         {4, 0, 0},
         {0, 2, 0}},
        // The quadratic with b = c = 0 (z mode 6 at t = 0.5): finite corners.
        {"double root",
         Corner3D(0, 0, 10, up, kRed, 0, 0),
         Corner3D(6, 8, 0, side, kRed, 1, 1),
         1,
         6u << 8,
         {3, 4, 10},
         {3, 4, 0}},
    };
    for (const auto& c : cases) {
        CVertexBuffer vb(m_device.Get());
        ASSERT_TRUE(BuildQuad3D(vb, &c.a, &c.b, c.s, c.flags)) << c.what;
        const auto v = Vertices3D(vb);
        // Just corners 1 and 2 are compared, since these are the ones the fit has to find; A and B
        // are given.
        EXPECT_NEAR(v[1].x, c.p1[0], 1e-4) << c.what;
        EXPECT_NEAR(v[1].y, c.p1[1], 1e-4) << c.what;
        EXPECT_NEAR(v[1].z, c.p1[2], 1e-4) << c.what;
        EXPECT_NEAR(v[2].x, c.p2[0], 1e-4) << c.what;
        EXPECT_NEAR(v[2].y, c.p2[1], 1e-4) << c.what;
        EXPECT_NEAR(v[2].z, c.p2[2], 1e-4) << c.what;
    }

    // Refusals: a negative aspect, a diagonal along z only, and no real root
    // (the top-right corner lifted far beyond the diagonal's length).
    CVertexBuffer vb(m_device.Get());
    const Vertex3D a = Corner3D(0, 0, 0, up, kRed, 0, 0);
    const Vertex3D b = Corner3D(2, 0, 100, side, kRed, 1, 1);
    // Differs from A in z alone, so the diagonal has no extent in x and y from which the other
    // corners could be placed.
    const Vertex3D above = Corner3D(0, 0, 9, side, kRed, 1, 1);
    EXPECT_FALSE(BuildQuad3D(vb, &a, &b, -1, 0));
    EXPECT_FALSE(BuildQuad3D(vb, &a, &above, 1, 0));
    // z mode 3 gives the top-right corner B's z of 100, while A and B are just 2 apart in x and
    // level in y.
    EXPECT_FALSE(BuildQuad3D(vb, &a, &b, 1, 3u << 8));
    EXPECT_FALSE(BuildQuad3D(vb, nullptr, &b, 1, 0));
    // The same buffer went through all four refusals and still has no vertices: the builder fails
    // without leaving a partial quad.
    EXPECT_EQ(vb.GetVertexCount(), 0u);
}

TEST_F(QuadGeometryTest, ThreeDQuadNormalisesAndSpreadsNormalsAndColours) {
    const Vertex3D a = Corner3D(0, 0, 1, {0, 0, 2}, kRed, 0, 0.25f);
    const Vertex3D b = Corner3D(4, 2, 1, {0, 3, 0}, kBlue, 0.5f, 1);
    CVertexBuffer vb(m_device.Get());
    // Normal mode 3 starts at bit 4 and runs left to right; colour mode 2 runs top to bottom. The
    // two must not influence each other.
    ASSERT_TRUE(BuildQuad3D(vb, &a, &b, 0, (3u << 4) | 2u));
    // 0x152 is D3DFVF_XYZ, D3DFVF_NORMAL, D3DFVF_DIFFUSE and D3DFVF_TEX1 together: 12 + 12 + 4 + 8
    // bytes, the stride of 36.
    EXPECT_EQ(vb.GetVertexFormat(), 0x152u);
    EXPECT_EQ(vb.GetVertexStride(), 36u);
    const auto v = Vertices3D(vb);
    // The normals went in with lengths 2 and 3 and are expected at length 1. Corners 0 and 2 carry
    // A's, corners 1 and 3 carry B's.
    const float nz[4] = {1, 0, 1, 0}, ny[4] = {0, 1, 0, 1};
    const std::uint32_t colours[4] = {kRed, kRed, kBlue, kBlue};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(v[i].nz, nz[i]) << i;
        EXPECT_FLOAT_EQ(v[i].ny, ny[i]) << i;
        EXPECT_EQ(v[i].colour, colours[i]) << i;
    }
    EXPECT_EQ(v[1].u, 0.5f);
    EXPECT_EQ(v[1].v, 0.25f);
    EXPECT_EQ(v[2].u, 0.0f);
    EXPECT_EQ(v[2].v, 1.0f);
}

TEST_F(QuadGeometryTest, TiledQuadMakesOnePiecePerCoveredTile) {
    // u from 1/3 to 1 over 3 columns: tile units 1 to 3; v over the top row of 2.
    const Vertex2D a = Corner2D(0, 0, 0, 1, kRed, 1.0f / 3.0f, 0);
    const Vertex2D b = Corner2D(200, 100, 0, 1, kRed, 1, 0.5f);
    CVertexBuffer vb(m_device.Get());
    // Texture coordinates count over the whole grid: u times 3 columns runs from 1 to 3, v times 2
    // rows from 0 to 1. That covers columns 1 and 2 of the top row and makes two pieces.
    ASSERT_TRUE(BuildTiledQuad2D(vb, &a, &b, 0, 0, 3, 2));
    EXPECT_EQ(vb.GetGeometryReady(), 1u);
    const auto v = Vertices2D(vb);
    ASSERT_EQ(v.size(), 8u);
    // Column 1 from x = 0 to the split at t = (2 - 1) / (3 - 1), column 2 on.
    const float xs[8] = {0, 100, 0, 100, 100, 200, 100, 200};
    const float ys[8] = {0, 0, 100, 100, 0, 0, 100, 100};
    // Inside each piece u starts again at 0. The edge at x = 100 therefore needs its vertices
    // twice, once with u = 1 and once with u = 0, and pieces can't share them.
    const float us[8] = {0, 1, 0, 1, 0, 1, 0, 1};
    const float vs[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(v[i].x, xs[i], 1e-4) << i;
        EXPECT_NEAR(v[i].y, ys[i], 1e-4) << i;
        EXPECT_NEAR(v[i].u, us[i], 1e-6) << i;
        EXPECT_NEAR(v[i].v, vs[i], 1e-6) << i;
    }
    // The top byte holds the tile number, row x columns + column, and the low bits hold the vertex
    // number. The second piece is tile 2 and begins at vertex 4.
    const std::uint32_t t1 = 1u << 24, t2 = (2u << 24) | 4u;
    EXPECT_EQ(Indices(vb), (std::vector<std::uint32_t>{t1, t1 + 1, t1 + 3, t1 + 3, t1 + 2, t1, t2, t2 + 1, t2 + 3,
                                                       t2 + 3, t2 + 2, t2}));
    // The device's copy keeps the low 16 bits only.
    void* p = nullptr;
    ASSERT_EQ(vb.GetIndexBuffer()->Lock(0, 0, &p, D3DLOCK_READONLY), D3D_OK);
    // Index 6 opens the second piece: 0x02000004 in the buffer's own list, plain 4 in the
    // device's.
    EXPECT_EQ(static_cast<const std::uint16_t*>(p)[6], 4);
    vb.GetIndexBuffer()->Unlock();
}

TEST_F(QuadGeometryTest, TiledQuadSplitsRowsAndColumnsWithInterpolatedCorners) {
    // Tile units 0.5 to 1.5 on a 2 x 2 grid: four pieces meeting at the middle,
    // colours running red to blue from left to right.
    const Vertex2D a = Corner2D(0, 0, 0, 1, kRed, 0.25f, 0.25f);
    const Vertex2D b = Corner2D(100, 60, 0, 1, kBlue, 0.75f, 0.75f);
    CVertexBuffer vb(m_device.Get());
    // Both axes split where the tile unit reaches 1, at t = (1 - 0.5) / (1.5 - 0.5) = 0.5, hence x
    // = 50 and y = 30. Colour mode 3 gives the split column the halfway colour.
    ASSERT_TRUE(BuildTiledQuad2D(vb, &a, &b, 0, 3, 2, 2));
    const auto v = Vertices2D(vb);
    ASSERT_EQ(v.size(), 16u);
    // Pieces come row by row, four vertices each. Positions and colours agree along shared edges,
    // while u and v count within the tile: the last corner is at unit 1.5, which is 0.5 inside
    // tile 3.
    const struct {
        float x, y, u, v;
        std::uint32_t colour;
    } want[16] = {
        // tile 0
        {0, 0, 0.5f, 0.5f, kRed},
        {50, 0, 1, 0.5f, 0xFF800080u},
        {0, 30, 0.5f, 1, kRed},
        {50, 30, 1, 1, 0xFF800080u},
        // tile 1
        {50, 0, 0, 0.5f, 0xFF800080u},
        {100, 0, 0.5f, 0.5f, kBlue},
        {50, 30, 0, 1, 0xFF800080u},
        {100, 30, 0.5f, 1, kBlue},
        // tile 2
        {0, 30, 0.5f, 0, kRed},
        {50, 30, 1, 0, 0xFF800080u},
        {0, 60, 0.5f, 0.5f, kRed},
        {50, 60, 1, 0.5f, 0xFF800080u},
        // tile 3
        {50, 30, 0, 0, 0xFF800080u},
        {100, 30, 0.5f, 0, kBlue},
        {50, 60, 0, 0.5f, 0xFF800080u},
        {100, 60, 0.5f, 0.5f, kBlue},
    };
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(v[i].x, want[i].x, 1e-4) << i;
        EXPECT_NEAR(v[i].y, want[i].y, 1e-4) << i;
        EXPECT_NEAR(v[i].u, want[i].u, 1e-6) << i;
        EXPECT_NEAR(v[i].v, want[i].v, 1e-6) << i;
        EXPECT_EQ(v[i].colour, want[i].colour) << i;
    }
    const auto indices = Indices(vb);
    // A piece takes six indices and four vertices, so piece 3 opens at index 18 with tile 3 and
    // vertex 12. Piece and tile numbers coincide here because the whole grid is covered in row
    // order.
    for (std::uint32_t k = 0; k < 4; ++k)
        EXPECT_EQ(indices[k * 6], (k << 24) | (k * 4)) << k;
}

TEST_F(QuadGeometryTest, MirroredTiledQuadKeepsItsWinding) {
    // u running right to left: the corners are sorted and the index pattern
    // follows, (1, 0, 3, 2).
    const Vertex2D a = Corner2D(0, 0, 0, 1, kRed, 1, 0);
    const Vertex2D b = Corner2D(100, 50, 0, 1, kRed, 0, 1);
    CVertexBuffer vb(m_device.Get());
    ASSERT_TRUE(BuildTiledQuad2D(vb, &a, &b, 0, 0, 1, 1));
    const auto v = Vertices2D(vb);
    ASSERT_EQ(v.size(), 4u);
    // Vertex 0 is the corner with the smaller u, which lies on B's side of the quad at x = 100.
    EXPECT_EQ(v[0].x, 100.0f);
    EXPECT_EQ(v[0].u, 0.0f);
    EXPECT_EQ(v[1].x, 0.0f);
    EXPECT_EQ(v[1].u, 1.0f);
    // The usual 0, 1, 3, 3, 2, 0 passed through (1, 0, 3, 2). On the screen the triangles still
    // turn clockwise; without the remapping, sorting the corners would flip them, and back-face
    // culling could drop them.
    EXPECT_EQ(Indices(vb), (std::vector<std::uint32_t>{1, 0, 2, 2, 3, 1}));
}

TEST_F(QuadGeometryTest, TiledQuadOutsideTheGridOrOverTooManyTilesIsRefused) {
    // The 17 x 16 case covers 0.05 x 17 = 0.85 of a tile, so it touches tile 0 alone and is still
    // refused: the limit goes by the grid, not by the tiles in use. With equal u values the
    // covered range is 0, which would be the divisor when a split position is worked out.
    const struct {
        const char* what;
        float u0, v0, u1, v1;
        std::uint32_t columns, rows;
    } cases[] = {
        {"u past the grid", 0, 0, 1.5f, 1, 2, 1},
        {"v below the grid", 0, -0.25f, 1, 1, 2, 2},
        {"no columns", 0, 0, 1, 1, 0, 1},
        // Tile numbers are 8 bits: 17 x 16 tiles cannot all be named.
        {"272 tiles", 0, 0, 0.05f, 0.05f, 17, 16},
        {"no width", 0.5f, 0, 0.5f, 1, 2, 1},
    };
    for (const auto& c : cases) {
        const Vertex2D a = Corner2D(0, 0, 0, 1, kRed, c.u0, c.v0);
        const Vertex2D b = Corner2D(10, 10, 0, 1, kRed, c.u1, c.v1);
        CVertexBuffer vb(m_device.Get());
        EXPECT_FALSE(BuildTiledQuad2D(vb, &a, &b, 0, 0, c.columns, c.rows)) << c.what;
        // A refusal leaves the buffer empty and not marked ready, so it can't be mistaken for a
        // finished quad.
        EXPECT_EQ(vb.GetVertexCount(), 0u) << c.what;
        EXPECT_EQ(vb.GetGeometryReady(), 0u) << c.what;
    }
    // 16 x 16 is the largest grid; its last tile is number 255.
    const Vertex2D a = Corner2D(0, 0, 0, 1, kRed, 0.95f, 0.95f);
    const Vertex2D b = Corner2D(10, 10, 0, 1, kRed, 1, 1);
    CVertexBuffer vb(m_device.Get());
    // 0.95 x 16 = 15.2, so the quad lies within column 15 of row 15, tile 15 x 16 + 15 = 255. The
    // far end, exactly 16, is allowed and must not open a seventeenth column.
    ASSERT_TRUE(BuildTiledQuad2D(vb, &a, &b, 0, 0, 16, 16));
    EXPECT_EQ(*vb.GetIndex(0) >> 24, 255u);
}

TEST_F(QuadGeometryTest, TiledThreeDQuadCutsTheFittedRectangle) {
    const Vertex3D a = Corner3D(0, 0, 0, {0, 0, 1}, kRed, 0, 0);
    const Vertex3D b = Corner3D(8, 4, 0, {0, 0, 1}, kRed, 1, 1);
    CVertexBuffer vb(m_device.Get());
    // s = 0 gives an axis-aligned 8 x 4 rectangle, and two columns cut it at x = 4. Vertices 1 and
    // 3 are the right corners of the first piece, vertex 5 the top right of the second.
    ASSERT_TRUE(BuildTiledQuad3D(vb, &a, &b, 0, 0, 2, 1));
    EXPECT_EQ(vb.GetVertexFormat(), 0x152u);
    const auto v = Vertices3D(vb);
    ASSERT_EQ(v.size(), 8u);
    EXPECT_NEAR(v[1].x, 4, 1e-5);
    EXPECT_NEAR(v[3].y, 4, 1e-5);
    EXPECT_NEAR(v[5].x, 8, 1e-5);
    // Six indices per piece, so index 6 is the first of the second piece, tile 1.
    EXPECT_EQ(*vb.GetIndex(6) >> 24, 1u);
}

TEST(QuadEuler, QuaternionFollowsYawPitchRoll) {
    D3DXQUATERNION q;
    // The function returns the pointer it was given, so a call can stand inside a larger
    // expression. The angles are in radians: yaw turns about y, pitch about x and roll about z.
    EXPECT_EQ(QuaternionFromEuler(std::numbers::pi_v<float> / 2, 0, 0, &q), &q);
    // A quarter turn about y: (0, sin 45°, 0, cos 45°).
    EXPECT_NEAR(q.x, 0, 1e-6);
    EXPECT_NEAR(q.y, std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR(q.z, 0, 1e-6);
    EXPECT_NEAR(q.w, std::sqrt(0.5f), 1e-6);
    QuaternionFromEuler(0, 0, std::numbers::pi_v<float>, &q);
    // Half a turn has a half angle of 90°, so z is 1 or -1. Both signs describe the same rotation,
    // hence the absolute value.
    EXPECT_NEAR(std::fabs(q.z), 1, 1e-6);
    QuaternionFromEuler(0, std::numbers::pi_v<float> / 2, 0, &q);
    EXPECT_NEAR(q.x, std::sqrt(0.5f), 1e-6);
}

} // namespace
