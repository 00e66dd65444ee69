// The texture family: vertex and index data, rectangles, render state,
// shaders and colour filters, run as assembled scripts in the headless scene.

#include "graphics/resources/render_state.h"
#include "graphics/resources/texture.h"
#include "graphics/resources/vertex_buffer.h"
#include "resources/builtin_shaders.h"
#include "tests/commands/polygon/polygon_test_support.h"

namespace {

using polycmdtest::PolygonCommandTest;

// Fixture whose scripts work on polygon 1, a texture polygon created in front of the test's own
// lines. The accessors look that polygon up again on each call, so they need a run that has
// created it.
class TextureCommandTest : public PolygonCommandTest {
public:
    // Texture polygon 1 of a 256 x 128 picture, then the script.
    void RunOnPicture(const std::string& script) {
        // Width and height differ, so swapping them in a texel calculation would show; both are
        // powers of two, so half a texel is exact in a float.
        const std::string file = Picture("t.png", 256, 128, 0xFFFFFFFF);
        Run(PushInt(1) + Ir(8, 1) + Sr(8, file) + Op("OPPOLYGON_CREATETEXTURE") + script);
    }
    // The same opening lines as RunOnPicture, for scripts whose own lines must raise the given
    // code.
    void FailOnPicture(const std::string& script, std::uint32_t code) {
        const std::string file = Picture("t.png", 256, 128, 0xFFFFFFFF);
        RunFailing(PushInt(1) + Ir(8, 1) + Sr(8, file) + Op("OPPOLYGON_CREATETEXTURE") + script, code);
    }
    // Setting a count also resets the vertices, so scripts use this before SetVertex.
    static std::string VertexCount(std::int32_t count) {
        return Ir(8, 1) + Ir(7, count) + Op("OPTEXTURE_SETVERTEXCOUNT");
    }
    // The texel point is pushed before the position because the command pops in reverse: x, y, z
    // first, then the texel.
    static std::string SetVertex(std::int32_t v, double x, double y, double z, std::int32_t tx, std::int32_t ty) {
        return PushPoint(tx, ty) + PushVector(x, y, z) + Ir(8, 1) + Ir(7, v) + Op("OPTEXTURE_SETVERTEX");
    }
    CVertexBuffer& Data() { return Item(1)->GetTexture()->GetVertexBuffer(); }
    const Vertex3D& VertexAt(std::uint64_t i) { return *static_cast<const Vertex3D*>(Data().GetVertex(i)); }
};

TEST_F(TextureCommandTest, TexelZeroSamplesTheTexelCentreAndReadsBackAsZero) {
    // The polygon's colour is set before the vertex is written, since the vertex takes the colour
    // the polygon has at that moment. The integer reference is pushed first, so it is popped last
    // and receives the colour.
    RunOnPicture(VertexCount(4) + Ir(7, 0x7F102030) + Ir(8, 1) + Op("OPPOLYGON_SETALPHA") +
                 SetVertex(2, 1, 2, 3, 0, 0) + PushRef(polycmdtest::kPushIntegerRef) + PushFloatRefs(5) + Ir(8, 1) +
                 Ir(7, 2) + Op("OPTEXTURE_GETVERTEX"));
    // Texel 0 is stored as (0 + 0.5) / 256 across and (0 + 0.5) / 128 down; reading back removes
    // the half, which gives the 0 checked below.
    EXPECT_FLOAT_EQ(VertexAt(2).u, 0.5f / 256.0f);
    EXPECT_FLOAT_EQ(VertexAt(2).v, 0.5f / 128.0f);
    // Pushed 0-5: the first three popped (5, 4, 3) take x, y, z; then 2, 1
    // take the texel and 0 the colour.
    EXPECT_EQ(HeapFloat(5), 1.0);
    EXPECT_EQ(HeapFloat(3), 3.0);
    EXPECT_EQ(HeapFloat(2), 0.0);
    EXPECT_EQ(HeapFloat(1), 0.0);
    // The vertex took the polygon's colour.
    EXPECT_EQ(HeapInteger(0), 0x7F102030);
    EXPECT_TRUE(HasLine(u"Set polygon [1] vertex [2]. pos(1,2,3) tex(0,0)")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Get polygon [1] vertex[2]. pos(1,2,3) tex(0,0)"));
}

TEST_F(TextureCommandTest, VertexCountsBelowOneChangeNothing) {
    struct Case {
        std::int32_t count;
        std::uint64_t want;
    };
    // Counts 0 and -1 leave the four vertices and their contents alone. Count 4 equals the present
    // count yet still resets them, so vertex 0 loses its x of 5.
    for (const Case& c : {Case{0, 4}, Case{-1, 4}, Case{4, 4}, Case{6, 6}}) {
        SCOPED_TRACE(c.count);
        RunOnPicture(VertexCount(4) + SetVertex(0, 5, 5, 5, 1, 1) + VertexCount(c.count) + Ir(8, 1) +
                     Op("OPTEXTURE_GETVERTEXCOUNT"));
        EXPECT_EQ(Ir1(), static_cast<std::int64_t>(c.want));
        // A new count resets every vertex; none keeps the old ones.
        EXPECT_EQ(VertexAt(0).x, c.count > 0 ? 0.0f : 5.0f);
        // Each round needs a fresh harness, because Run starts a new scene.
        TearDown();
        SetUp();
    }
}

// Vertex numbers run from 0 to count - 1, so with four vertices number 4 is the first one refused
// and 9 is well outside.
TEST_F(TextureCommandTest, OutOfRangeVerticesAnswerZeroAndReadNothing) {
    // Nothing is popped: with a reference left over the script's end would
    // fail.
    RunOnPicture(VertexCount(4) + SetVertex(4, 1, 1, 1, 0, 0) + Op("OP_MOV_REG ir2, ir1") + Ir(8, 1) + Ir(7, 9) +
                 Op("OPTEXTURE_GETVERTEX") + Ir(8, 1) + Ir(7, 9) + Op("OPTEXTURE_GETVERTEXNORMAL") + Ir(8, 1) +
                 Ir(7, 9) + Op("OPTEXTURE_GETINDEXNUM"));
    // The answer of the refused SetVertex, moved to ir2 because the later commands write their own
    // answers to ir1.
    EXPECT_EQ(IrAt(2), 0);
    // The answer of the last command, reading index entry 9 of a polygon whose script set no index
    // count.
    EXPECT_EQ(Ir1(), 0);
    EXPECT_TRUE(HasLine(u"Get polygon [1] vertex[9]. pos(0,0,0) tex(0,0)")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Get polygon [1] vertex[9]. normal(0,0,0)"));
}

TEST_F(TextureCommandTest, VertexAlphaRanges) {
    struct Case {
        std::int32_t first, count;
        std::int64_t result;
        std::uint32_t coloured; // bit i: vertex i took the colour
    };
    // Count -1 means up to the last vertex: from 1 it colours 1, 2 and 3, bits 0xE. From 2, a
    // count of 3 would reach 2 + 3 = 5 > 4 and is refused whole, with nothing coloured. First 4 is
    // refused even with count 0. The largest count must be refused too, although 1 + 2147483647
    // does not fit a signed 32-bit integer.
    for (const Case& c :
         {Case{1, -1, 1, 0xE}, Case{2, 3, 0, 0}, Case{0, 4, 1, 0xF}, Case{4, 0, 0, 0}, Case{1, 2147483647, 0, 0}}) {
        SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.count));
        RunOnPicture(VertexCount(4) + PushInt(0x80FF0000) + PushInt(c.count) + Ir(8, 1) + Ir(7, c.first) +
                     Op("OPTEXTURE_SETVERTEXALPHA"));
        EXPECT_EQ(Ir1(), c.result);
        // Checks both directions: vertices in the mask have the colour, and those outside it do
        // not.
        for (std::uint64_t i = 0; i < 4; ++i)
            EXPECT_EQ(VertexAt(i).colour == 0x80FF0000u, ((c.coloured >> i) & 1) != 0) << i;
        TearDown();
        SetUp();
    }
}

TEST_F(TextureCommandTest, IndexArraysStoreWhatFitsAndReadBack) {
    // Ten values for six index entries: the first six are stored and 7, 8, 9, 10 are dropped
    // without an error.
    polycmdtest::ArrayValues() = {0, 1, 2, 2, 3, 0, 7, 8, 9, 10};
    RunOnPicture(Ir(8, 1) + Ir(7, 6) + Op("OPTEXTURE_SETINDEXCOUNT") + PushRef(polycmdtest::kPushIntegerArrayRef) +
                 Ir(8, 1) + Op("OPTEXTURE_SETINDEXARRAY") + Op("OP_MOV_REG ir2, ir1") + Ir(8, 1) +
                 Op("OPTEXTURE_GETINDEXCOUNT") + Op("OP_MOV_REG ir3, ir1") + Ir(8, 1) + Ir(7, 5) +
                 Op("OPTEXTURE_GETINDEXNUM") + Op("OP_MOV_REG ir4, ir1") + PushRef(polycmdtest::kPushIntegerArrayRef) +
                 Ir(8, 1) + Op("OPTEXTURE_GETINDEXARRAY"));
    EXPECT_EQ(IrAt(2), 1);
    EXPECT_EQ(IrAt(3), 6);
    // Entry 5 is the sixth value of the list, 0.
    EXPECT_EQ(IrAt(4), 0);
    EXPECT_EQ(Ir1(), 1);
    std::vector<std::int32_t> read;
    // Position 1 is the second array pushed, the one read into. It also began with all ten values,
    // so the six found below show that the command replaced the contents, length included.
    ASSERT_TRUE(Process().GetIntegerArray(read, static_cast<std::uint32_t>(polycmdtest::ReferenceSlots().at(1))));
    EXPECT_EQ(read, (std::vector<std::int32_t>{0, 1, 2, 2, 3, 0}));
    EXPECT_TRUE(HasLine(u"Set polgyon [1] index value."));
    EXPECT_TRUE(HasLine(u"Get polgyon [1] index."));
}

TEST_F(TextureCommandTest, IndexArraysOfTheWrongKind) {
    // A string array is no integer array: 0x20 answers 0, 0x2A raises.
    RunOnPicture(Ir(8, 1) + Ir(7, 3) + Op("OPTEXTURE_SETINDEXCOUNT") + PushRef(polycmdtest::kPushStringArrayRef) +
                 Ir(8, 1) + Op("OPTEXTURE_SETINDEXARRAY"));
    // Storing from a string array is answered with 0 in ir1 and the script goes on to its end.
    EXPECT_EQ(Ir1(), 0);
    TearDown();
    SetUp();
    // Reading indices into a string array ends the frame in a command error instead, so this half
    // goes through FailOnPicture.
    FailOnPicture(Ir(8, 1) + Ir(7, 3) + Op("OPTEXTURE_SETINDEXCOUNT") + PushRef(polycmdtest::kPushStringArrayRef) +
                      Ir(8, 1) + Op("OPTEXTURE_GETINDEXARRAY"),
                  0x8F000302);
    TearDown();
    // SetUp empties ArrayValues, so the list for the next script is filled in after it.
    SetUp();
    // Without index entries the array is left as it was.
    polycmdtest::ArrayValues() = {5, 6};
    RunOnPicture(PushRef(polycmdtest::kPushIntegerArrayRef) + Ir(8, 1) + Op("OPTEXTURE_GETINDEXARRAY"));
    EXPECT_EQ(Ir1(), 0);
    std::vector<std::int32_t> read;
    ASSERT_TRUE(Process().GetIntegerArray(read, static_cast<std::uint32_t>(polycmdtest::ReferenceSlots().at(0))));
    EXPECT_EQ(read, (std::vector<std::int32_t>{5, 6}));
}

TEST_F(TextureCommandTest, ANewIndexCountKeepsTheEntriesItHolds) {
    // Growing fills only the new entries with 0; shrinking keeps the first ones.
    polycmdtest::ArrayValues() = {4, 5, 6, 7};
    // The entries go from 4, 5, 6, 7 to 4, 5, 6, 7, 0, 0 with count 6, so entry 3 reads 7 and
    // entry 5 reads 0. Count 2 then leaves 4, 5, and entry 1 reads 5.
    RunOnPicture(Ir(8, 1) + Ir(7, 4) + Op("OPTEXTURE_SETINDEXCOUNT") + PushRef(polycmdtest::kPushIntegerArrayRef) +
                 Ir(8, 1) + Op("OPTEXTURE_SETINDEXARRAY") + Ir(8, 1) + Ir(7, 6) + Op("OPTEXTURE_SETINDEXCOUNT") +
                 Ir(8, 1) + Ir(7, 3) + Op("OPTEXTURE_GETINDEXNUM") + Op("OP_MOV_REG ir2, ir1") + Ir(8, 1) + Ir(7, 5) +
                 Op("OPTEXTURE_GETINDEXNUM") + Op("OP_MOV_REG ir3, ir1") + Ir(8, 1) + Ir(7, 2) +
                 Op("OPTEXTURE_SETINDEXCOUNT") + Ir(8, 1) + Ir(7, 1) + Op("OPTEXTURE_GETINDEXNUM"));
    EXPECT_EQ(IrAt(2), 7);
    EXPECT_EQ(IrAt(3), 0);
    EXPECT_EQ(Ir1(), 5);
    EXPECT_EQ(Data().GetIndexCount(), 2u);
}

TEST_F(TextureCommandTest, IndexValuesAreKeptAsGiven) {
    // 70000 is above 65535, the most 16 bits hold; an entry cut to 16 bits would read back as
    // 70000 - 65536 = 4464.
    RunOnPicture(Ir(8, 1) + Ir(7, 2) + Op("OPTEXTURE_SETINDEXCOUNT") + PushInt(70000) + Ir(8, 1) + Ir(7, 1) +
                 Op("OPTEXTURE_SETINDEXNUM") + Ir(8, 1) + Ir(7, 1) + Op("OPTEXTURE_GETINDEXNUM"));
    EXPECT_EQ(Ir1(), 70000);
    EXPECT_TRUE(HasLine(u"Set polygon [1] index [1]. index[70000]"));
}

TEST_F(TextureCommandTest, RectanglesOfTheThreeKinds) {
    // 0x22: A, B, factor, texels, mode, popped in that order.
    const std::string rectangle = PushInt(0) + PushPoint(256, 128) + PushPoint(0, 0) + PushFloat(1.0) +
                                  PushVector(1, 1, 0) + PushVector(-1, -1, 0) + Ir(8, 1) +
                                  Op("OPTEXTURE_SETVERTEXRECT");
    // The corners, scale and texels are shared with the last part of this test, which sends the
    // same rectangle to the device.
    RunOnPicture(rectangle);
    EXPECT_EQ(Ir1(), 1);
    // Four corners drawn as two triangles of three indices each, which makes six.
    EXPECT_EQ(Data().GetVertexCount(), 4u);
    EXPECT_EQ(Data().GetIndexCount(), 6u);
    EXPECT_TRUE(HasLine(u"Set polygon [1] rectangle. pos[(-1,-1,0)-(1,1,0)] tex[(0,0)-(256,128)]")) << DumpLines();
    TearDown();
    SetUp();
    // Colour mode 2 shades between the corners' colours.
    RunOnPicture(PushInt(2) + PushPoint(256, 128) + PushPoint(0, 0) + PushFloat(1.0) + PushVector(0, 0, 1) +
                 PushInt(0xFF00FF00) + PushVector(1, 1, 0) + PushInt(0xFFFF0000) + PushVector(-1, -1, 0) + Ir(8, 1) +
                 Op("OPTEXTURE_SETVERTEXRECTFULL") + PushFloatRefs(3) + Ir(8, 1) + Ir(7, 0) +
                 Op("OPTEXTURE_GETVERTEXNORMAL"));
    EXPECT_EQ(Ir1(), 1);
    // The quad builder shades between the corners.
    bool red = false, other = false;
    // Looks over all vertices instead of fixed numbers, so the check does not depend on the order
    // in which the builder lays out the corners. One flat colour would leave one of the two flags
    // false.
    for (std::uint64_t i = 0; i < Data().GetVertexCount(); ++i) {
        red = red || VertexAt(i).colour == 0xFFFF0000u;
        other = other || VertexAt(i).colour != 0xFFFF0000u;
    }
    EXPECT_TRUE(red);
    EXPECT_TRUE(other);
    // Reference 0 was pushed first and popped last, so it holds z of the normal (0, 0, 1) given to
    // the rectangle.
    EXPECT_EQ(HeapFloat(0), 1.0);
    // Modify sends the marked data at once and clears the marks.
    TearDown();
    SetUp();
    // Set before the run because the first frame happens inside it; the state checked below should
    // come from the modify command, not from drawing.
    m_drawFrames = false;
    RunOnPicture(rectangle + Ir(8, 1) + Op("OPTEXTURE_MODIFYVERTEX"));
    EXPECT_FALSE(Item(1)->IsDirty(3));
    EXPECT_NE(Data().GetVertexBuffer(), nullptr);
}

TEST_F(TextureCommandTest, CopiesOfRenderAndVertexState) {
    const std::string file = Picture("u.png", 16, 16, 0xFFFFFFFF);
    // Polygon 1 gets render mode 3 and five vertices before polygon 2 copies from it. In both copy
    // commands ir8 names the destination and ir7 the source.
    RunOnPicture(PushInt(1) + Ir(8, 2) + Sr(8, file) + Op("OPPOLYGON_CREATETEXTURE") + Ir(8, 1) + Ir(7, 3) +
                 Op("OPTEXTURE_SETRENDERMODE") + VertexCount(5) + Ir(8, 2) + Ir(7, 1) +
                 Op("OPTEXTURE_COPYRENDERSTATUS") + Ir(8, 2) + Ir(7, 1) + Op("OPTEXTURE_COPYVERTEXSTATUS"));
    CRenderState& copied = Item(2)->GetTexture()->GetRenderState();
    CRenderState& source = Item(1)->GetTexture()->GetRenderState();
    // Compared with the source instead of fixed numbers, so the test does not depend on which
    // blend words mode 3 sets.
    EXPECT_EQ(copied.GetWord(kSrcBlendWord), source.GetWord(kSrcBlendWord));
    EXPECT_EQ(copied.GetWord(kDestBlendWord), source.GetWord(kDestBlendWord));
    EXPECT_EQ(Item(2)->GetTexture()->GetVertexBuffer().GetVertexCount(), 5u);
    EXPECT_TRUE(HasLine(u"Copy rendering status. dest[2] src[1]"));
    TearDown();
    SetUp();
    // Polygon 3 was never created, so copying from it raises, and the log has to name the missing
    // number.
    FailOnPicture(Ir(8, 1) + Ir(7, 3) + Op("OPTEXTURE_COPYRENDERSTATUS"), 0x8F00033C);
    EXPECT_TRUE(HasLine(u"[3]"));
}

TEST_F(TextureCommandTest, ShadersAndColourFilters) {
    // Done before the run, because the colour filters take their shaders from the built-in pack
    // while the script executes.
    resources::RegisterBuiltinResources();
    // Both names empty removes the shader; HLSL source cannot be compiled.
    RunOnPicture(Sr(8, "") + Sr(7, "") + Ir(8, 1) + Op("OPTEXTURE_SETVERTEXSHADER") + Op("OP_MOV_REG ir2, ir1") +
                 Sr(8, "effect.fx") + Sr(7, "main") + Ir(8, 1) + Op("OPTEXTURE_SETPIXELSHADER") +
                 Op("OP_MOV_REG ir3, ir1") + PushInt(0xFF808080) + Ir(8, 1) + Ir(7, 0) +
                 Op("OPTEXTURE_SETCOLORSHADER") + Op("OP_MOV_REG ir4, ir1") + PushInt(0xFF808080) + Ir(8, 1) +
                 Ir(7, 11) + Op("OPTEXTURE_SETCOLORSHADER") + Op("OP_MOV_REG ir5, ir1") + PushInt(0xFF808080) +
                 Ir(8, 1) + Ir(7, 1) + Op("OPTEXTURE_SETCOLORSHADER"));
    // The script uses ir2 to ir5 to keep four answers: removing a shader succeeds, HLSL source
    // fails, and filter numbers 0 and 11 both answer 1.
    EXPECT_EQ(IrAt(2), 1);
    EXPECT_EQ(IrAt(3), 0);
    EXPECT_EQ(IrAt(4), 1);
    EXPECT_EQ(IrAt(5), 1);
    // Filter 1 is shader 33 of the built-in pack.
    EXPECT_EQ(Ir1(), 1);
    // Filter 1 is set last, so the shader found here is the one it installed.
    EXPECT_NE(Item(1)->GetTexture()->GetRenderState().GetPixelShader(), nullptr);
    EXPECT_TRUE(HasLine(u"Set color filter [1] on pixel shader. filter[1] color[0xff808080]")) << DumpLines();
    TearDown();
    SetUp();
    // Filter 5 is shader 37, which the pack does not hold: the loader's
    // failure, and the shader stays as it was.
    RunOnPicture(PushInt(0xFF808080) + Ir(8, 1) + Ir(7, 1) + Op("OPTEXTURE_SETCOLORSHADER") + PushInt(0xFF808080) +
                 Ir(8, 1) + Ir(7, 5) + Op("OPTEXTURE_SETCOLORSHADER"));
    EXPECT_EQ(Ir1(), 0);
    // Filter 1 was installed first in this script, so a shader is still present after filter 5
    // fails.
    EXPECT_NE(Item(1)->GetTexture()->GetRenderState().GetPixelShader(), nullptr);
}

TEST_F(TextureCommandTest, ShaderFilesOutsideTheGameAreRefused) {
    resources::RegisterBuiltinResources();
    // An absolute path, a step to the parent, a path that enters a folder and then climbs two
    // levels, ending above its start, and a drive path. The last has its backslash doubled once
    // for C++ and once more for the script text.
    for (const std::string& path : {std::string("/etc/shader.pso"), std::string("../shader.pso"),
                                    std::string("shaders/../../shader.pso"), std::string("C:\\\\shader.pso")}) {
        SCOPED_TRACE(path);
        // A colour filter first, so the pixel shader has something to keep.
        RunOnPicture(PushInt(0xFF808080) + Ir(8, 1) + Ir(7, 1) + Op("OPTEXTURE_SETCOLORSHADER") + Sr(8, path) +
                     Sr(7, "") + Ir(8, 1) + Op("OPTEXTURE_SETPIXELSHADER") + Op("OP_MOV_REG ir2, ir1") + Sr(8, "") +
                     Sr(7, path) + Ir(8, 1) + Op("OPTEXTURE_SETPIXELSHADER"));
        // The two attempts put the path in sr8 and then in sr7 with the other name empty, so both
        // name registers are covered for each path.
        EXPECT_EQ(IrAt(2), 0);
        EXPECT_EQ(Ir1(), 0);
        EXPECT_NE(Item(1)->GetTexture()->GetRenderState().GetPixelShader(), nullptr);
        TearDown();
        SetUp();
    }
}

TEST_F(TextureCommandTest, SpriteFlagFilterAndFocusBlur) {
    // Setters and readers share one script; answers needed later are moved out of ir1 before the
    // next command. For the focus command distance 20 is pushed first and level distance 5 last,
    // so 5 is popped first.
    RunOnPicture(Ir(8, 1) + Ir(7, 1) + Op("OPTEXTURE_SETDRAWSPRITE") + Ir(8, 1) + Op("OPTEXTURE_ISDRAWSPRITE") +
                 Op("OP_MOV_REG ir2, ir1") + Ir(8, 1) + Ir(7, 0) + Op("OPTEXTURE_SETRENDERFILTER") +
                 Op("OP_MOV_REG ir3, ir1") + Ir(8, 1) + Ir(7, 1) + Op("OPTEXTURE_SETENABLEINDEX") + PushFloat(20.0) +
                 PushFloat(5.0) + Ir(8, 1) + Ir(7, 3) + Op("OPTEXTURE_SETAUTOFOCUSMODE") + Ir(8, 1) +
                 Op("OPTEXTURE_RESETFOCUSMODE"));
    EXPECT_EQ(IrAt(2), 1);
    EXPECT_EQ(IrAt(3), 1);
    EXPECT_EQ(Data().GetIndexListEnabled(), 1u);
    // Filter 0, set by the script, has to show up in the render state as point sampling.
    EXPECT_EQ(Item(1)->GetTexture()->GetRenderState().GetWord(kMagFilterWord),
              static_cast<std::uint32_t>(D3DTEXF_POINT));
    EXPECT_TRUE(HasLine(u"Set polygon [1] auto focus blur. maxlevel[3] leveldistance[5] distance[20]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Reset polygon [1] focus blur."));
}

TEST_F(TextureCommandTest, AMeshHasNoVertexRoleAndUnknownSubOpcodesGoOn) {
    // Written first because the mesh file refers to this picture by name.
    Picture("skin.png", 4, 4, 0xFFFFFFFF);
    const std::string mesh = QuadMesh("quad.x");
    // The mesh has to load without error: RunFailing compares the code, so a failure in loading
    // with another code would not pass for the expected one.
    RunFailing(Ir(8, 9) + Sr(8, mesh) + Op("OPPOLYGON_LOADMESHFROMX") + Ir(8, 9) + Op("OPTEXTURE_GETVERTEXCOUNT"),
               0x8F000340);
    TearDown();
    SetUp();
    // No mnemonic is used for sub-opcode 0x2F, so the bytes are written directly. The command is
    // logged and skipped, and the debug message after it shows that the script carried on.
    Run(Op(".byte 0xB7, 0x2F") + Sr(8, "went on") + Op("OPDEBUG_DEBUGMSG"));
    EXPECT_TRUE(HasLine(u"0x2f is not texture operand code.")) << DumpLines();
    EXPECT_TRUE(HasLine(u"went on"));
}

} // namespace
