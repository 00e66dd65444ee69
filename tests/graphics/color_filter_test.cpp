// LoadColorFilterShader: the eight filters drawn over a 2x2 texture against
// pixels worked out from their formulas, the ids without a filter, the
// device's shader version, the colour constant, and packs that are short,
// unterminated or point outside themselves.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/resources/color_filter.h"
#include "platform/resource/resource.h"
#include "resource_device_fixture.h"
#include "resources/builtin_shaders.h"

namespace {

using resourcetest::ComPtr;

// Opaque blue-ish, half-transparent yellow, quarter white, three-quarter brown.
constexpr std::uint32_t kFilterTexels[4] = {0xFF2060A0u, 0x80E0C010u, 0x40FFFFFFu, 0xC05A3C1Eu};
// The colour handed to the filters that take one: (0.251, 0.624, 0.753, 0.502).
constexpr std::uint32_t kFilterColour = 0x80409FC0u;

struct TexelVertex {
    float x, y, z, rhw;
    std::uint32_t colour;
    float u, v;
};

std::string HexColour(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

void ExpectPixelNear(std::uint32_t got, std::uint32_t want, const std::string& where) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        const int g = static_cast<int>((got >> shift) & 0xFF), w = static_cast<int>((want >> shift) & 0xFF);
        EXPECT_NEAR(g, w, 1) << where << ": got " << HexColour(got) << ", want " << HexColour(want);
    }
}

class ColorFilterTest : public resourcetest::ResourceDeviceTest {
protected:
    void SetUp() override {
        resourcetest::ResourceDeviceTest::SetUp();
        resources::RegisterBuiltinResources();
    }
    void TearDown() override {
        // Tests below swap the pack for their own.
        resources::RegisterBuiltinResources();
        resourcetest::ResourceDeviceTest::TearDown();
    }

    void UseTexture() {
        ComPtr<IDirect3DTexture9> staging;
        ASSERT_EQ(m_device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                          staging.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        ASSERT_EQ(m_device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                          m_texture.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(staging->LockRect(0, &lr, nullptr, 0), D3D_OK);
        for (int n = 0; n < 4; ++n)
            std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + (n / 2) * lr.Pitch + (n % 2) * 4, &kFilterTexels[n], 4);
        staging->UnlockRect(0);
        ComPtr<IDirect3DSurface9> from, to;
        staging->GetSurfaceLevel(0, from.ReleaseAndGetAddressOf());
        m_texture->GetSurfaceLevel(0, to.ReleaseAndGetAddressOf());
        ASSERT_EQ(m_device->UpdateSurface(from.Get(), nullptr, to.Get(), nullptr), D3D_OK);
        m_device->SetTexture(0, m_texture.Get());
        m_device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        m_device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
        m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        m_device->SetRenderState(D3DRS_LIGHTING, 0);
        m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    }

    // The whole 2x2 target, one texel per pixel, white vertices.
    std::vector<std::uint32_t> DrawFiltered(CRenderState& state) {
        EXPECT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
        const TexelVertex quad[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 0, 0},
                                     {1.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 1, 0},
                                     {-0.5f, 1.5f, 0, 1, 0xFFFFFFFFu, 0, 1},
                                     {1.5f, 1.5f, 0, 1, 0xFFFFFFFFu, 1, 1}};
        m_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        ComPtr<IDirect3DVertexBuffer9> vb;
        EXPECT_EQ(m_device->CreateVertexBuffer(sizeof quad, 0, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1,
                                               D3DPOOL_SYSTEMMEM, vb.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        void* p = nullptr;
        vb->Lock(0, 0, &p, 0);
        std::memcpy(p, quad, sizeof quad);
        vb->Unlock();
        m_device->SetStreamSource(0, vb.Get(), 0, sizeof(TexelVertex));
        state.BindShaders(true);
        EXPECT_EQ(m_device->BeginScene(), D3D_OK);
        EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
        EXPECT_EQ(m_device->EndScene(), D3D_OK);
        state.BindShaders(false);
        m_device->SetStreamSource(0, nullptr, 0, 0);
        return ReadTarget();
    }

    std::vector<float> PixelConstant(UINT reg) {
        std::vector<float> v(4);
        EXPECT_EQ(m_device->GetPixelShaderConstantF(reg, v.data(), 1), D3D_OK);
        return v;
    }

    ComPtr<IDirect3DTexture9> m_texture;
};

TEST_F(ColorFilterTest, FiltersDrawTheirFormulas) {
    UseTexture();
    // Texels 0-3 through each filter with the colour (0.251, 0.624, 0.753).
    // Sepia of texel 0: Y = 0.29891 x 0.125 + 0.58661 x 0.376 + 0.11448 x 0.627
    // = 0.3290; R' = Y + 1.402 x 0.056 = 0.4075 -> 0x68, G' = Y + 0.0313 - 0.0400
    // -> 0x52, B' = Y - 0.1613 -> 0x2B. Grey of texel 0: 0.299 x 32 + 0.587 x 96
    // + 0.114 x 160 = 84.2 -> 0x54. Add of texel 0: 0x20 + 0x40 = 0x60, G and B
    // clamp. Sub of texel 1: 0xE0 - 0x40 = 0xA0, 0xC0 - 0x9F = 0x21, B clamps
    // at 0. Mul of texel 2: the colour itself. Alpha is the texel's throughout.
    const struct {
        std::uint32_t id;
        std::uint32_t pixels[4];
    } cases[] = {
        {33, {0xFF68522Bu, 0x80C9B38Cu, 0x40FFFDD6u, 0xC0563F18u}},
        {34, {0xFF545454u, 0x80B6B6B6u, 0x40FFFFFFu, 0xC0424242u}},
        {35, {0xFFDF9F5Fu, 0x801F3FEFu, 0x40000000u, 0xC0A5C3E1u}},
        {38, {0xFF60FFFFu, 0x80FFFFD0u, 0x40FFFFFFu, 0xC09ADBDEu}},
        {39, {0xFF000000u, 0x80A02100u, 0x40BF603Fu, 0xC01A0000u}},
        {40, {0xFF083C78u, 0x8038780Cu, 0x40409FC0u, 0xC0172517u}},
        // Luma lifted by 2 x (0.251 - 0.5), chroma moved by the other two.
        {41, {0xFF8100BBu, 0x80E90001u, 0x40FF0FF0u, 0xC0B3004Cu}},
    };
    for (const auto& c : cases) {
        CRenderState state(m_device.Get());
        ASSERT_TRUE(LoadColorFilterShader(c.id, state, kFilterColour)) << c.id;
        ASSERT_NE(state.GetPixelShader(), nullptr);
        const auto pixels = DrawFiltered(state);
        for (int n = 0; n < 4; ++n)
            ExpectPixelNear(pixels[n], c.pixels[n], "filter " + std::to_string(c.id) + " texel " + std::to_string(n));
    }

    // Mosaic with c0 = (1.0, 0.502): columns keep their texel, both rows read
    // the first row (v = 0.75 x 0.502 + 0.5 rounds down to 0).
    CRenderState mosaic(m_device.Get());
    ASSERT_TRUE(LoadColorFilterShader(36, mosaic, 0xFFFF8000u));
    const auto pixels = DrawFiltered(mosaic);
    const std::uint32_t want[4] = {kFilterTexels[0], kFilterTexels[1], kFilterTexels[0], kFilterTexels[1]};
    for (int n = 0; n < 4; ++n)
        ExpectPixelNear(pixels[n], want[n], "mosaic pixel " + std::to_string(n));
}

TEST_F(ColorFilterTest, ColourReachesTheFiltersRegister) {
    CRenderState state(m_device.Get());
    ASSERT_TRUE(LoadColorFilterShader(38, state, 0x80FF0000u));
    const auto c0 = PixelConstant(0);
    EXPECT_FLOAT_EQ(c0[0], 1.0f);
    EXPECT_FLOAT_EQ(c0[1], 0.0f);
    EXPECT_FLOAT_EQ(c0[2], 0.0f);
    EXPECT_NEAR(c0[3], 0.50196f, 1e-5);
    ASSERT_TRUE(LoadColorFilterShader(41, state, 0xFF336699u));
    const auto c9 = PixelConstant(9);
    EXPECT_NEAR(c9[0], 0.2f, 1e-6);
    EXPECT_NEAR(c9[1], 0.4f, 1e-6);
    EXPECT_NEAR(c9[2], 0.6f, 1e-6);
    EXPECT_FLOAT_EQ(c9[3], 1.0f);
}

// The colour is the render state's, not the last upload's: two filtered
// textures each draw with their own colour, also after other shaders (the
// screen's resampling filter sets c0 every frame) wrote the register, and a
// copied state carries its colour along.
TEST_F(ColorFilterTest, EachStateDrawsWithItsOwnColour) {
    UseTexture();
    CRenderState red(m_device.Get()), blue(m_device.Get());
    ASSERT_TRUE(LoadColorFilterShader(38, red, 0xFF400000u));
    ASSERT_TRUE(LoadColorFilterShader(38, blue, 0xFF000040u));
    const float screen[8] = {800.0f, 600.0f, 0.0f, 0.0f, 0.0025f, 0.0f, 0.0f, 0.0f};
    ASSERT_EQ(m_device->SetPixelShaderConstantF(0, screen, 2), D3D_OK);
    // Texel 0 is 0xFF2060A0: red 0x20 + 0x40, blue 0xA0 + 0x40.
    ExpectPixelNear(DrawFiltered(red)[0], 0xFF6060A0u, "red state");
    ExpectPixelNear(DrawFiltered(blue)[0], 0xFF2060E0u, "blue state");
    CRenderState copy(m_device.Get());
    copy = red;
    ASSERT_EQ(m_device->SetPixelShaderConstantF(0, screen, 2), D3D_OK);
    ExpectPixelNear(DrawFiltered(copy)[0], 0xFF6060A0u, "copy of the red state");
    // A shader put in its place carries no filter colour.
    red.SetPixelShader(nullptr, nullptr);
    ASSERT_TRUE(LoadColorFilterShader(35, red, 0));
    ASSERT_EQ(m_device->SetPixelShaderConstantF(0, screen, 1), D3D_OK);
    DrawFiltered(red);
    const auto c0 = PixelConstant(0);
    EXPECT_FLOAT_EQ(c0[0], 800.0f);
}

TEST_F(ColorFilterTest, IdsWithoutAFilterLeaveTheStateAlone) {
    CRenderState state(m_device.Get());
    ASSERT_TRUE(LoadColorFilterShader(35, state, 0));
    IDirect3DPixelShader9* kept = state.GetPixelShader();
    for (const std::uint32_t id : {0u, 32u, 37u, 42u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(LoadColorFilterShader(id, state, 0xFFFFFFFFu)) << id;
        EXPECT_EQ(state.GetPixelShader(), kept);
    }
}

TEST_F(ColorFilterTest, DeviceVersionDecidesWhichFiltersLoad) {
    auto config = platform::gfx::headless::GetAdapterConfig();
    config.pixelShaderVersion = D3DPS_VERSION(1, 4);
    platform::gfx::headless::SetAdapterConfig(config);
    MakeDevice();
    for (const std::uint32_t id : {33u, 34u, 35u, 38u, 39u, 40u}) {
        CRenderState state(m_device.Get());
        EXPECT_TRUE(LoadColorFilterShader(id, state, 0xFF808080u)) << id;
    }
    for (const std::uint32_t id : {36u, 41u}) {
        CRenderState state(m_device.Get());
        EXPECT_FALSE(LoadColorFilterShader(id, state, 0xFF808080u)) << id;
        EXPECT_EQ(state.GetPixelShader(), nullptr);
    }
}

// Packs of our own making in place of the built-in one.
class ColorFilterPackTest : public ColorFilterTest {
protected:
    struct Record {
        const char* name;
        std::uint32_t token;
        std::uint16_t reg;
        std::uint32_t offset;
        std::uint32_t size;
    };
    static void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    // The records from offset 0 (no terminator is added), then `tail` at `tailAt`.
    void Register(const std::vector<Record>& records, std::size_t total, std::size_t tailAt,
                  const std::vector<std::uint8_t>& tail) {
        m_pack.assign(total, 0);
        for (std::size_t i = 0; i < records.size(); ++i) {
            const std::size_t at = i * 32;
            std::memcpy(&m_pack[at], records[i].name, std::strlen(records[i].name));
            Put32(m_pack, at + 16, records[i].token);
            m_pack[at + 22] = static_cast<std::uint8_t>(records[i].reg);
            m_pack[at + 23] = static_cast<std::uint8_t>(records[i].reg >> 8);
            Put32(m_pack, at + 24, records[i].offset);
            Put32(m_pack, at + 28, records[i].size);
        }
        if (!tail.empty())
            std::memcpy(m_pack.data() + tailAt, tail.data(), tail.size());
        ASSERT_TRUE(platform::resource::RegisterResource(resources::kShaderPackType, resources::kShaderPackId,
                                                         m_pack.data(), static_cast<std::uint32_t>(m_pack.size())));
    }
    static std::vector<std::uint8_t> FlipCode() {
        const char source[] = "ps_1_1\ntex t0\nmul r0, t0, v0\nmov r0.rgb, 1-r0\n";
        ComPtr<ID3DXBuffer> code;
        EXPECT_EQ(
            D3DXAssembleShader(source, sizeof source - 1, nullptr, nullptr, 0, code.ReleaseAndGetAddressOf(), nullptr),
            D3D_OK);
        const auto* p = static_cast<const std::uint8_t*>(code->GetBufferPointer());
        return std::vector<std::uint8_t>(p, p + code->GetBufferSize());
    }
    std::vector<std::uint8_t> m_pack;
};

TEST_F(ColorFilterPackTest, WalkTakesTheFirstUsableRecordInsideThePack) {
    const std::vector<std::uint8_t> code = FlipCode();
    const auto size = static_cast<std::uint32_t>(code.size());
    // A record the device cannot run comes first; the blob sits off a 4-byte
    // boundary.
    Register({{"ps_flip.bin", 0xFFFF0400, 0xFFFF, 8, 4}, {"ps_flip.bin", 0xFFFF0101, 0xFFFF, 98, size}},
             98 + code.size(), 98, code);
    CRenderState state(m_device.Get());
    EXPECT_TRUE(LoadColorFilterShader(35, state, 0));
    EXPECT_NE(state.GetPixelShader(), nullptr);
    // Names match in full: "ps_flip.bin" is not "ps_flip.bin2" nor a prefix.
    Register({{"ps_flip.bin2", 0xFFFF0101, 0xFFFF, 96, size}, {"ps_flip.bi", 0xFFFF0101, 0xFFFF, 96, size}},
             96 + code.size(), 96, code);
    CRenderState other(m_device.Get());
    EXPECT_FALSE(LoadColorFilterShader(35, other, 0));
}

TEST_F(ColorFilterPackTest, BrokenPacksAreRefused) {
    const std::vector<std::uint8_t> code = FlipCode();
    const auto size = static_cast<std::uint32_t>(code.size());
    CRenderState state(m_device.Get());
    // A blob that reaches past the end, one whose offset wraps, a directory
    // without its end record that stops inside a record, and an empty pack.
    Register({{"ps_flip.bin", 0xFFFF0101, 0xFFFF, 64, size + 1}}, 64 + code.size(), 64, code);
    EXPECT_FALSE(LoadColorFilterShader(35, state, 0));
    Register({{"ps_flip.bin", 0xFFFF0101, 0xFFFF, 0xFFFFFFF0u, 0x20}}, 64 + code.size(), 64, code);
    EXPECT_FALSE(LoadColorFilterShader(35, state, 0));
    Register({{"ps_gray.bin", 0xFFFF0101, 0xFFFF, 0, 32}}, 48, 40, {});
    EXPECT_FALSE(LoadColorFilterShader(35, state, 0));
    // A blob that overlaps its own record.
    Register({{"ps_flip.bin", 0xFFFF0101, 0xFFFF, 16, size}}, 64 + code.size(), 64, code);
    EXPECT_FALSE(LoadColorFilterShader(35, state, 0));
    // Without an end record the walk stops where the first blob begins, even
    // when the blob's bytes read as a record that would load.
    std::uint8_t record[32] = {'p', 's', '_', 'f', 'l', 'i', 'p', '.', 'b', 'i', 'n'};
    const std::uint32_t fields[4] = {0xFFFF0101, 0xFFFF0000, 64, size};
    for (int f = 0; f < 4; ++f)
        for (int i = 0; i < 4; ++i)
            record[16 + f * 4 + i] = static_cast<std::uint8_t>(fields[f] >> (8 * i));
    std::vector<std::uint8_t> blobLikeRecord(record, record + 32);
    blobLikeRecord.insert(blobLikeRecord.end(), code.begin(), code.end());
    Register({{"ps_gray.bin", 0xFFFF0101, 0xFFFF, 32, 32}}, 32 + blobLikeRecord.size(), 32, blobLikeRecord);
    EXPECT_FALSE(LoadColorFilterShader(35, state, 0));
    // The same bytes behind a real directory entry do load.
    Register({{"ps_gray.bin", 0xFFFF0101, 0xFFFF, 64, 32}, {"ps_flip.bin", 0xFFFF0101, 0xFFFF, 64, size}},
             64 + code.size(), 64, code);
    EXPECT_TRUE(LoadColorFilterShader(35, state, 0));
    state.SetPixelShader(nullptr, nullptr);
    const std::uint8_t none = 0;
    ASSERT_TRUE(platform::resource::RegisterResource(resources::kShaderPackType, resources::kShaderPackId, &none, 0));
    EXPECT_FALSE(LoadColorFilterShader(35, state, 0));
    EXPECT_EQ(state.GetPixelShader(), nullptr);
}

TEST_F(ColorFilterPackTest, RefusedColourRemovesTheNewShader) {
    const std::vector<std::uint8_t> code = FlipCode();
    // A register past the device's 224: the upload fails.
    Register({{"ps_add.bin", 0xFFFF0101, 500, 64, static_cast<std::uint32_t>(code.size())}}, 64 + code.size(), 64,
             code);
    CRenderState state(m_device.Get());
    EXPECT_FALSE(LoadColorFilterShader(35, state, 0)); // only "ps_add.bin" is there
    EXPECT_FALSE(LoadColorFilterShader(38, state, 0xFFFFFFFFu));
    EXPECT_EQ(state.GetPixelShader(), nullptr);
    EXPECT_EQ(state.GetPixelShaderTable().table.Get(), nullptr);
}

} // namespace
