// Polygon render settings: the blend-mode table and its pixels, filters and
// shader loading through the mount table.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "files/mount/archive_mount_table.h"
#include "polygon_test_support.h"
#include "scene/polygons/polygon_item.h"
#include "scene/polygons/polygon_render_settings.h"
#include "tests/common/temp_dir.h"

namespace {

using polytest::PolygonSceneTest;
using polytest::PolyNear;

// The numbers are Direct3D 9 blend factors and operations. {5, 6, 1}, for example, is source times
// source alpha plus destination times one minus source alpha.
struct ModeWords {
    std::uint32_t src, dest, op;
};
// The table as numbers, mode by mode.
constexpr ModeWords kModeWords[11] = {{5, 6, 1}, {2, 1, 1}, {1, 2, 1},  {5, 2, 1}, {5, 2, 3}, {1, 3, 1},
                                      {1, 5, 1}, {3, 4, 1}, {10, 9, 1}, {2, 2, 4}, {2, 2, 5}};

// One channel of the Direct3D 9 blend: factors by the blend values, then
// the operation, clamped to [0, 1].
double BlendFactor(std::uint32_t blend, double sc, double sa, double dc) {
    switch (blend) {
    case 1:
        return 0.0;
    case 2:
        return 1.0;
    case 3:
        return sc;
    case 4:
        return 1.0 - sc;
    case 5:
        return sa;
    case 6:
        return 1.0 - sa;
    case 9:
        return dc;
    case 10:
        return 1.0 - dc;
    default:
        // The cases cover the factors in the table; a new mode with another factor fails loudly
        // here instead of giving a wrong expected colour.
        ADD_FAILURE() << "blend " << blend;
        return 0.0;
    }
}

std::uint32_t BlendPixel(const ModeWords& w, std::uint32_t source, std::uint32_t dest) {
    const double sa = ((source >> 24) & 255) / 255.0;
    std::uint32_t out = 0xFF000000u;
    // Shifts 0, 8 and 16 are blue, green and red. The result's alpha stays FF, and the
    // destination's alpha is not used.
    for (int shift = 0; shift < 24; shift += 8) {
        const double s = ((source >> shift) & 255) / 255.0;
        const double d = ((dest >> shift) & 255) / 255.0;
        const double fs = BlendFactor(w.src, s, sa, d);
        const double fd = BlendFactor(w.dest, s, sa, d);
        double r = 0.0;
        switch (w.op) {
        case 1:
            r = s * fs + d * fd;
            break;
        case 3:
            // The reversed subtraction takes the source from the destination, so it can go below
            // zero and needs the clamp.
            r = d * fd - s * fs;
            break;
        case 4:
            // Minimum and maximum compare the plain colours; the two factors play no part in them.
            r = std::min(s, d);
            break;
        case 5:
            r = std::max(s, d);
            break;
        default:
            ADD_FAILURE() << "op " << w.op;
        }
        r = std::clamp(r, 0.0, 1.0);
        out |= static_cast<std::uint32_t>(std::lround(r * 255.0)) << shift;
    }
    return out;
}

class PolygonRenderSettingsTest : public PolygonSceneTest {
protected:
    void SetUp() override {
        PolygonSceneTest::SetUp();
        // Shader files are opened through the mount table of the context, so one must be in place
        // before a test loads a shader.
        m_context->m_archiveMountTable.Reset(new CArchiveMountTable());
        m_item = std::make_unique<CTexturePolygon>(1, SolidTexture(16, 16, 0xFFFF0000u));
        void* part = nullptr;
        ASSERT_EQ(m_item->QueryInterface(InterfaceId::PolygonRenderState, &part), S_OK);
        m_part = static_cast<IPolygonRenderState*>(part);
        // Shader files are named relative to the game's folder: the written
        // files' folder stands in for it.
        m_savedCwd = std::filesystem::current_path();
        std::filesystem::current_path(testcommon::ProcessTempDir("polygon_shaders_"));
    }
    void TearDown() override {
        // The current folder belongs to the whole process, so it is put back for the tests that
        // follow.
        std::filesystem::current_path(m_savedCwd);
        // The item holds its texture, so it goes before the base fixture takes the device down.
        m_item.reset();
        PolygonSceneTest::TearDown();
    }
    CRenderState& State() { return *m_part->GetRenderState(); }

    std::u16string WriteFile(const std::string& name, const std::string& bytes) {
        const auto path = testcommon::ProcessTempDir("polygon_shaders_") / name;
        // Binary mode keeps compiled shader code byte for byte, and an older file of the same name
        // is emptied first.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // The bare name is returned and not the full path; it resolves because SetUp made this
        // folder the current one.
        return std::filesystem::path(name).u16string();
    }

    std::filesystem::path m_savedCwd;
    std::unique_ptr<CTexturePolygon> m_item;
    // Borrowed from m_item, whose lifetime it shares; it is not released separately.
    IPolygonRenderState* m_part = nullptr;
};

TEST_F(PolygonRenderSettingsTest, ModesGiveTheThreeWords) {
    for (std::int32_t mode = -2; mode <= 12; ++mode) {
        // Each time from another mode, so every word must be written.
        SetPolygonRenderMode(m_part, mode == 3 ? 9 : 3);
        EXPECT_EQ(SetPolygonRenderMode(m_part, mode), 1u);
        // Modes outside 0 to 10 behave as mode 0, so -2 and 12 both expect {5, 6, 1}, and the call
        // still returns 1.
        const ModeWords& want = kModeWords[mode >= 0 && mode <= 10 ? mode : 0];
        EXPECT_EQ(State().GetWord(kSrcBlendWord), want.src) << mode;
        EXPECT_EQ(State().GetWord(kDestBlendWord), want.dest) << mode;
        EXPECT_EQ(State().GetWord(kBlendOpWord), want.op) << mode;
    }
    EXPECT_EQ(SetPolygonRenderMode(nullptr, 1), 0u);
}

TEST_F(PolygonRenderSettingsTest, ModesBlendAsTheDeviceEquation) {
    m_item->SetDrawSprite(1);
    const std::int32_t dest[4] = {8, 8, 24, 24};
    m_item->SetDestRect(dest);
    m_item->SetAlphaColor(0x80FFFFFFu);
    // The red texture 0xFFFF0000 multiplied by the item colour 0x80FFFFFF: red stays FF and alpha
    // becomes 80.
    const std::uint32_t source = 0x80FF0000u;
    const std::uint32_t blue = 0xFF0000FFu;
    for (std::int32_t mode = 0; mode <= 10; ++mode) {
        SetPolygonRenderMode(m_part, mode);
        m_item->DrawSecondPass(m_pool);
        ASSERT_EQ(Device().BeginDraw(), 1u);
        // The target is cleared to blue for each mode, so one mode's result cannot serve as the
        // destination of the next.
        Draw()->Clear(nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, blue, 1.0f, 0);
        m_item->Draw(m_pool);
        ASSERT_EQ(Device().Present(), 1u);
        const auto frame = ReadBackBuffer();
        // For mode 0 the source alpha is 128/255: red gives 128 and blue 255 - 128 = 127, so
        // 0xFF80007F is expected. The tolerance of 2 leaves room for the device's rounding.
        const std::uint32_t want = BlendPixel(kModeWords[mode], source, blue);
        EXPECT_TRUE(PolyNear(Pixel(frame, 16, 16), want, 2))
            << "mode " << mode << std::hex << " got " << Pixel(frame, 16, 16) << " want " << want;
        // This point lies outside the sprite's rectangle, which starts at 8, and must keep the
        // clear colour.
        EXPECT_EQ(Pixel(frame, 2, 2), blue) << "mode " << mode;
    }
}

TEST_F(PolygonRenderSettingsTest, FilterOnTakesTheFactoryDefaultsOffIsPoint) {
    Factory()->SetFilterLevels(1, 1);
    // Checked first because the default has to differ from point filtering, or on and off would
    // look the same below.
    ASSERT_EQ(Factory()->GetMagFilter(0), static_cast<std::uint32_t>(D3DTEXF_LINEAR));
    EXPECT_EQ(SetPolygonRenderFilter(m_part, 1), 1u);
    EXPECT_EQ(State().GetWord(kMagFilterWord), static_cast<std::uint32_t>(D3DTEXF_LINEAR));
    EXPECT_EQ(State().GetWord(kMinFilterWord), Factory()->GetMinFilter(0));
    EXPECT_EQ(SetPolygonRenderFilter(m_part, 0), 1u);
    EXPECT_EQ(State().GetWord(kMagFilterWord), static_cast<std::uint32_t>(D3DTEXF_POINT));
    EXPECT_EQ(State().GetWord(kMinFilterWord), static_cast<std::uint32_t>(D3DTEXF_POINT));
    EXPECT_EQ(SetPolygonRenderFilter(nullptr, 0), 0u);
}

TEST_F(PolygonRenderSettingsTest, ShadersLoadAndUnload) {
    const std::string vsSource = "vs_2_0\ndcl_position v0\nmov oPos, v0\n";
    const std::string psSource = "ps_2_0\nmov oC0, c0\n";
    const std::u16string vsAsm = WriteFile("plain.vsh", vsSource);
    const std::u16string psAsm = WriteFile("plain.psh", psSource);
    ID3DXBuffer* code = nullptr;
    // The compiled form is made from the same source, so the later load differs in the kind of
    // file and not in the shader.
    ASSERT_EQ(
        D3DXAssembleShader(psSource.data(), static_cast<UINT>(psSource.size()), nullptr, nullptr, 0, &code, nullptr),
        D3D_OK);
    const std::u16string psCode =
        WriteFile("plain.pso", std::string(static_cast<const char*>(code->GetBufferPointer()), code->GetBufferSize()));
    code->Release();

    // No file, an entry: the entry is a file of shader assembly.
    EXPECT_EQ(LoadPolygonVertexShader(m_part, u"", vsAsm.c_str()), 1u);
    IDirect3DVertexShader9* vs = State().GetVertexShader();
    ASSERT_NE(vs, nullptr);
    EXPECT_EQ(LoadPolygonPixelShader(m_part, nullptr, psAsm.c_str()), 1u);
    EXPECT_NE(State().GetPixelShader(), nullptr);

    // Both empty: the pixel shader goes, the vertex shader stays.
    EXPECT_EQ(LoadPolygonPixelShader(m_part, u"", u""), 1u);
    EXPECT_EQ(State().GetPixelShader(), nullptr);
    EXPECT_EQ(State().GetVertexShader(), vs);

    // A file without an entry holds compiled code.
    EXPECT_EQ(LoadPolygonPixelShader(m_part, psCode.c_str(), u""), 1u);
    IDirect3DPixelShader9* ps = State().GetPixelShader();
    EXPECT_NE(ps, nullptr);

    // A file that does not open, and HLSL with an entry name: failures that
    // keep the old shaders.
    EXPECT_EQ(LoadPolygonVertexShader(m_part, u"/no/such/shader.vso", nullptr), 0u);
    EXPECT_EQ(State().GetVertexShader(), vs);
    // The file itself loaded as assembly above; naming an entry point inside it makes the call
    // expect HLSL, and that fails.
    EXPECT_EQ(LoadPolygonPixelShader(m_part, psAsm.c_str(), u"main"), 0u);
    EXPECT_EQ(State().GetPixelShader(), ps);

    // Null works like an empty string here: the vertex shader is unloaded and the pixel shader
    // stays.
    EXPECT_EQ(LoadPolygonVertexShader(m_part, nullptr, nullptr), 1u);
    EXPECT_EQ(State().GetVertexShader(), nullptr);
    EXPECT_EQ(State().GetPixelShader(), ps);
    EXPECT_EQ(LoadPolygonPixelShader(nullptr, u"", u""), 0u);
}

TEST_F(PolygonRenderSettingsTest, ShaderFilesOutsideTheGamesFolderAreRefused) {
    const std::string psSource = "ps_2_0\nmov oC0, c0\n";
    const std::u16string psAsm = WriteFile("outside.psh", psSource);
    // The relative name must work first, so that the refusals below are due to the form of the
    // path and not to the file's content.
    ASSERT_EQ(LoadPolygonPixelShader(m_part, nullptr, psAsm.c_str()), 1u);
    IDirect3DPixelShader9* ps = State().GetPixelShader();
    ASSERT_NE(ps, nullptr);
    // The same file by an absolute name and by one that climbs out and back.
    const std::filesystem::path here = std::filesystem::current_path();
    const std::u16string absolute = (here / "outside.psh").u16string();
    // It leads out to the parent folder and back into this one, so it ends at the same file; the
    // refusal therefore goes by the path as written.
    const std::u16string climbing = (std::filesystem::path("..") / here.filename() / "outside.psh").u16string();
    for (const std::u16string& path : {absolute, climbing}) {
        EXPECT_EQ(LoadPolygonPixelShader(m_part, nullptr, path.c_str()), 0u);
        EXPECT_EQ(LoadPolygonPixelShader(m_part, u"", path.c_str()), 0u);
        // A refused load leaves the earlier shader in place and does not clear it.
        EXPECT_EQ(State().GetPixelShader(), ps);
    }
}

} // namespace
