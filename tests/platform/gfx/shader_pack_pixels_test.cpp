// The built-in pixel programs run on pixels: the eight colour filters of the
// pack, found through the resource calls, over a 2x2 texture against their
// formulas worked out here; and the two screen-scaling resamplers, native
// and interpreted, against a flat image, a ramp and the oracle's cases.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gfx_fixture.h"
#include "platform/gfx/internal.h"
#include "platform/resource/resource.h"
#include "resources/builtin_shaders.h"

#include "fixtures/resample_cases.inc"

namespace {

namespace res = platform::resource;
using gfxtest::ComPtr;

// One colour with 1.0 as full intensity. The formulas may leave values outside 0..1 here, as
// YuvBlend does, because nothing is clamped or rounded until PackRgba turns the colour into bytes.
struct Rgba {
    double r, g, b, a;
};

Rgba FromArgb(std::uint32_t c) {
    // The layout is 0xAARRGGBB. The alpha shift needs no mask, since only eight bits are left of
    // an unsigned 32-bit value.
    return {((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0, (c >> 24) / 255.0};
}

double Clamp(double v) {
    return std::min(1.0, std::max(0.0, v));
}

Rgba Mul(const Rgba& x, const Rgba& y) {
    return {x.r * y.r, x.g * y.g, x.b * y.b, x.a * y.a};
}

// Clamps first and then rounds half up, so the result always fits a byte: 0.5 gives 127.5 + 0.5 =
// 128, and 1.3 gives 255. PackRgba relies on this, as a larger value would spill into the
// neighbouring channel.
std::uint32_t To8(double v) {
    return static_cast<std::uint32_t>(std::floor(Clamp(v) * 255.0 + 0.5));
}

std::string Hex(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

// Channel by channel within one step.
void ExpectNear(std::uint32_t got, std::uint32_t want, bool alpha, const std::string& where) {
    // Goes from the top byte down to blue. With alpha false it starts at red, so the top byte is
    // never compared. The shift has to be signed, because the loop ends when it reaches -8.
    for (int shift = alpha ? 24 : 16; shift >= 0; shift -= 8) {
        const int g = static_cast<int>((got >> shift) & 0xFF), w = static_cast<int>((want >> shift) & 0xFF);
        EXPECT_NEAR(g, w, 1) << where << ": got " << Hex(got) << ", want " << Hex(want) << " (bits " << shift << ")";
    }
}

// One record of the pack, looked up the way the filter loader does.
struct Filter {
    // Points into the locked pack itself; no copy is made and nothing here frees it.
    const DWORD* code = nullptr;
    UINT size = 0;
    DWORD token = 0;
    // 0xFFFF marks a filter that takes no colour constant, and Use then sets none.
    std::uint16_t colorRegister = 0xFFFF;
};

// Builds the little-endian value byte by byte, so the address needs no alignment and the host's
// byte order does not matter.
std::uint32_t PixelU32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Walks a directory of twelve 32-byte records at the start of the pack. In each, the name is at 0
// (16 bytes), the token at 16, the constant register at 22, the code offset at 24 and its size in
// bytes at 28. The output is written only after every check has passed, so a false result leaves
// it untouched.
bool FindFilter(const char* name, Filter& out) {
    resources::RegisterBuiltinResources();
    const res::HRSRC found = res::FindResourceW(nullptr, resources::kShaderPackId, resources::kShaderPackType);
    if (found == nullptr)
        return false;
    const auto* pack = static_cast<const unsigned char*>(res::LockResource(res::LoadResource(nullptr, found)));
    const std::uint32_t packSize = res::SizeofResource(nullptr, found);
    // The whole directory of 12 * 32 = 384 bytes must be present before any record is read; the
    // loop below does no further check on it.
    if (pack == nullptr || packSize < 384)
        return false;
    for (std::uint32_t at = 0; at + 32 <= 384; at += 32) {
        const unsigned char* record = pack + at;
        const std::uint32_t offset = PixelU32(record + 24), size = PixelU32(record + 28);
        // A record of size zero ends the search at once, even if a later record carries the name.
        if (size == 0)
            return false;
        // Comparing at most 16 bytes keeps the read inside the name field, even when a name fills
        // it with no terminator.
        if (std::strncmp(reinterpret_cast<const char*>(record), name, 16) != 0)
            continue;
        // The sum is taken in 64 bits, so a large offset plus size cannot wrap round and pass the
        // bound. The offset must be a multiple of four because the code is read as DWORDs.
        if (std::uint64_t{offset} + size > packSize || offset % 4 != 0)
            return false;
        out.code = reinterpret_cast<const DWORD*>(pack + offset);
        out.size = size;
        out.token = PixelU32(record + 16);
        out.colorRegister = static_cast<std::uint16_t>(record[22] | (record[23] << 8));
        return true;
    }
    return false;
}

// Texels that reach both ends of the range and differ in alpha, in rows.
const std::uint32_t kTexels[4] = {0xFF2060A0u, 0x80E0C010u, 0x40FFFFFFu, 0xC0000000u + 0x5A3C1Eu};
// White, and a tint with alpha.
const std::uint32_t kVertexColours[2] = {0xFFFFFFFFu, 0xC080C0FFu};

// The formulas of the filters on one texel t, vertex colour d and colour constant k.
using Formula = std::function<Rgba(const Rgba& t, const Rgba& d, const Rgba& k)>;

// Keeps only the luma of the tinted texel and puts a fixed chroma in place of its own, which
// shifts red by about +0.079, green by -0.009 and blue by -0.161. White has y = 1 and so becomes
// 255, 253, 214.
Rgba Sepia(const Rgba& t, const Rgba& d, const Rgba&) {
    const Rgba p = Mul(t, d);
    const double y = 0.29891 * p.r + 0.58661 * p.g + 0.11448 * p.b;
    const double cb = -0.091, cr = 0.056;
    return {Clamp(y + 1.402 * cr), Clamp(y - 0.34414 * cb - 0.71414 * cr), Clamp(y + 1.772 * cb), p.a};
}

// The three weights sum to one, so white stays white. They differ slightly from those in Sepia and
// YuvBlend.
Rgba Gray(const Rgba& t, const Rgba& d, const Rgba&) {
    const Rgba p = Mul(t, d);
    const double y = 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
    return {y, y, y, p.a};
}

// The inversion comes after the vertex colour, giving 1 - t * d and not (1 - t) * d; the two
// differ for the tinted vertex colour. Alpha is multiplied but not inverted.
Rgba Flip(const Rgba& t, const Rgba& d, const Rgba&) {
    const Rgba p = Mul(t, d);
    return {1 - p.r, 1 - p.g, 1 - p.b, p.a};
}

Rgba Add(const Rgba& t, const Rgba& d, const Rgba& k) {
    return Mul({Clamp(t.r + k.r), Clamp(t.g + k.g), Clamp(t.b + k.b), t.a}, d);
}

// Same order as Add, but here only the lower bound can take effect, since a channel minus a
// non-negative constant never exceeds one.
Rgba Sub(const Rgba& t, const Rgba& d, const Rgba& k) {
    return Mul({Clamp(t.r - k.r), Clamp(t.g - k.g), Clamp(t.b - k.b), t.a}, d);
}

// Needs no clamp, because products of values in 0..1 stay in that range.
Rgba MulFilter(const Rgba& t, const Rgba& d, const Rgba& k) {
    return Mul({t.r * k.r, t.g * k.g, t.b * k.b, t.a}, d);
}

// Moves luma by the constant's red, cb by its green and cr by its blue, with 0.5 as the neutral
// setting. For 0xFFB02070 the offsets are about +0.38, -0.75 and -0.12. Chroma is centred on zero,
// so it is raised by 0.5 for the clamp and lowered again. The colour channels returned can lie
// outside 0..1 and are clamped when packed.
Rgba YuvBlend(const Rgba& t, const Rgba& d, const Rgba& k) {
    const Rgba p = Mul(t, d);
    const double y = 0.29891 * p.r + 0.58661 * p.g + 0.11448 * p.b;
    const double cb = -0.16874 * p.r - 0.33126 * p.g + 0.5 * p.b;
    const double cr = 0.5 * p.r - 0.41869 * p.g - 0.08131 * p.b;
    const double oy = 2 * (k.r - 0.5), ob = 2 * (k.g - 0.5), orr = 2 * (k.b - 0.5);
    const double y2 = Clamp(y + oy), cb2 = Clamp(cb + 0.5 + ob) - 0.5, cr2 = Clamp(cr + 0.5 + orr) - 0.5;
    return {y2 + 1.402 * cr2, y2 - 0.34414 * cb2 - 0.71414 * cr2, y2 + 1.772 * cb2, Clamp(p.a)};
}

std::uint32_t PackRgba(const Rgba& c) {
    return To8(c.a) << 24 | To8(c.r) << 16 | To8(c.g) << 8 | To8(c.b);
}

class ShaderPackPixels : public gfxtest::DeviceTest {
protected:
    void SetUp() override {
        gfxtest::DeviceTest::SetUp();
        // An alpha-keeping target, so the filters' alpha can be read back.
        auto p = gfxtest::Windowed(2, 2);
        p.BackBufferFormat = D3DFMT_A8R8G8B8;
        MakeDevice(p);
        // Texture and target are both 2x2, so a quad over the whole target gives each texel one
        // pixel. This has to follow MakeDevice, as the next line uses the device.
        m_texture = MakeTexture(2, 2, std::vector<std::uint32_t>(std::begin(kTexels), std::end(kTexels)));
        m_device->SetTexture(0, m_texture.Get());
    }

    // Loads the named filter with its colour constant, as the filter loader does.
    bool Use(const char* name, std::uint32_t argb, ComPtr<IDirect3DPixelShader9>& ps) {
        Filter filter;
        // A missing or refused program is recorded as a failure and reported by the return value,
        // so the calling loop can go on to the next program instead of ending the test.
        if (!FindFilter(name, filter)) {
            ADD_FAILURE() << name << " is not in the pack";
            return false;
        }
        if (m_device->CreatePixelShader(filter.code, filter.size, ps.ReleaseAndGetAddressOf()) != D3D_OK) {
            ADD_FAILURE() << name << " refused";
            return false;
        }
        if (filter.colorRegister != 0xFFFF) {
            const Rgba k = FromArgb(argb);
            const float v[4] = {static_cast<float>(k.r), static_cast<float>(k.g), static_cast<float>(k.b),
                                static_cast<float>(k.a)};
            // The count of 1 is in registers of four floats, not in single floats.
            EXPECT_EQ(m_device->SetPixelShaderConstantF(filter.colorRegister, v, 1), D3D_OK);
        }
        return m_device->SetPixelShader(ps.Get()) == D3D_OK;
    }

    ComPtr<IDirect3DTexture9> m_texture;
};

// Each of the seven programs is drawn with both constants and both vertex colours. Sepia, Gray and
// Flip ignore the constant, so for them the expected pixels are the same under either one.
TEST_F(ShaderPackPixels, ColourFiltersFollowTheirFormulas) {
    const struct {
        const char* name;
        Formula formula;
    } filters[] = {
        {"ps_sepia.bin", Sepia}, {"ps_gray.bin", Gray},     {"ps_flip.bin", Flip},         {"ps_add.bin", Add},
        {"ps_sub.bin", Sub},     {"ps_mul.bin", MulFilter}, {"ps_yuvblend.bin", YuvBlend},
    };
    // The colours pushed into the filters' constant: one that clamps the
    // sums and differences, one that lifts luma and lowers chroma.
    const std::uint32_t colours[2] = {0x80409FC0u, 0xFFB02070u};
    for (const auto& f : filters) {
        for (const std::uint32_t colour : colours) {
            ComPtr<IDirect3DPixelShader9> ps;
            if (!Use(f.name, colour, ps))
                continue;
            for (const std::uint32_t diffuse : kVertexColours) {
                // Wipes the previous draw, so that a quad which draws nothing cannot pass on
                // pixels left from the last round.
                Clear(0x00000000u);
                Quad(0, 0, 2, 2, diffuse);
                const auto pixels = Read();
                for (int n = 0; n < 4; ++n) {
                    const Rgba want = f.formula(FromArgb(kTexels[n]), FromArgb(diffuse), FromArgb(colour));
                    // The texels are stored in rows of two, so texel n belongs to pixel (n % 2, n
                    // / 2); texel 2, for example, is pixel (0, 1).
                    ExpectNear(At(pixels, n % 2, n / 2), PackRgba(want), true,
                               std::string(f.name) + " colour " + Hex(colour) + " diffuse " + Hex(diffuse) + " texel " +
                                   std::to_string(n));
                }
            }
        }
    }
}

// Mosaic reads the texel at the cell centre nearest to the coordinate,
// (floor(u c0.x + 0.5) / c0.x, floor(v c0.y + 0.5) / c0.y), times the vertex
// colour. The pixel centres lie at u, v = 0.25 and 0.75.
TEST_F(ShaderPackPixels, MosaicSamplesTheCellCentre) {
    // Clamping is needed because a cell centre can fall on the far edge. With c0.x = 1, u = 0.75
    // gives floor(1.25) / 1 = 1.0, just past the last column; clamping reads column 1, where
    // wrapping would read column 0.
    m_device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    m_device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    // R and G as c0.x and c0.y: 1 keeps the texel grid, about 0.5 pulls the
    // second row or column back to the first.
    const std::uint32_t colours[3] = {0xFFFFFFFFu, 0xFFFF8000u, 0x008080FFu};
    for (const std::uint32_t colour : colours) {
        ComPtr<IDirect3DPixelShader9> ps;
        if (!Use("ps_mosaic.bin", colour, ps))
            continue;
        const Rgba k = FromArgb(colour);
        for (const std::uint32_t diffuse : kVertexColours) {
            Clear(0x00000000u);
            Quad(0, 0, 2, 2, diffuse);
            const auto pixels = Read();
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 2; ++x) {
                    const double u = 0.25 + 0.5 * x, v = 0.25 + 0.5 * y;
                    // With a constant byte of 0x80, k is about 0.502 and 0.75 gives floor(0.876) =
                    // 0, so the second row or column reads the first. The constant's red and green
                    // must not be zero, as both are divisors.
                    const double su = std::floor(u * k.r + 0.5) / k.r, sv = std::floor(v * k.g + 0.5) / k.g;
                    // Point sampling with clamping: texel floor(coordinate * 2).
                    const int tx = std::clamp(static_cast<int>(std::floor(su * 2)), 0, 1);
                    const int ty = std::clamp(static_cast<int>(std::floor(sv * 2)), 0, 1);
                    const Rgba want = Mul(FromArgb(kTexels[ty * 2 + tx]), FromArgb(diffuse));
                    ExpectNear(At(pixels, x, y), PackRgba(want), true,
                               "colour " + Hex(colour) + " diffuse " + Hex(diffuse) + " pixel " + std::to_string(x) +
                                   "," + std::to_string(y));
                }
        }
    }
}

// The screen-scaling draw: the source texture over the whole target, as the
// render context lays its filter quad out.
class Resamplers : public gfxtest::DeviceTest {
protected:
    enum Kind { kBicubic, kLanczos3 };

    // The separable setting lives outside the device, so it would carry over into later tests.
    // Restoring it here also covers a test body that an ASSERT leaves early.
    void TearDown() override {
        platform::gfx::detail::SetSeparableDraws(true);
        gfxtest::DeviceTest::TearDown();
    }

    // Each part ends in a space, so callers can append a pixel position directly.
    static std::string Name(Kind kind, bool interpreted) {
        return std::string(kind == kBicubic ? "bicubic " : "lanczos3 ") + (interpreted ? "interpreted " : "");
    }

    // `interpreted`: the program with a comment added, which the device does
    // not take for the built-in one, so the interpreter runs it.
    std::vector<std::uint32_t> Run(Kind kind, UINT srcW, UINT srcH, const std::vector<std::uint32_t>& texels, UINT dstW,
                                   UINT dstH, bool interpreted, DWORD filter = D3DTEXF_POINT,
                                   DWORD address = D3DTADDRESS_CLAMP) {
        resources::RegisterBuiltinResources();
        // Every call makes its own device with a target of exactly the size asked for, so the
        // pixels returned form dstW by dstH.
        MakeDevice(gfxtest::Windowed(dstW, dstH));
        const bool lanczos = kind == kLanczos3;
        // One coordinate pair per set: Lanczos takes six rows of taps in one column, bicubic four
        // rows in each of two columns. The declaration, the vertex data and the stride all follow
        // from this number.
        const UINT sets = lanczos ? 6 : 8;
        // POSITIONT means the positions are already in target pixels and skip vertex processing.
        // They take the first 16 bytes, and set k follows at 16 + 8 * k.
        std::vector<D3DVERTEXELEMENT9> elements{{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0}};
        for (UINT k = 0; k < sets; ++k)
            elements.push_back(
                {0, static_cast<WORD>(16 + 8 * k), D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, static_cast<BYTE>(k)});
        // The declaration is passed without a count, so this end marker is what stops the device
        // reading on.
        elements.push_back(D3DDECL_END);
        ComPtr<IDirect3DVertexDeclaration9> decl;
        EXPECT_EQ(m_device->CreateVertexDeclaration(elements.data(), decl.ReleaseAndGetAddressOf()), D3D_OK);

        // Corners (left, top), (right, top), (left, bottom), (right, bottom),
        // no half-pixel offset; base coordinates half a texel beyond the edges.
        std::vector<float> vertices;
        const float du = 1.0f / static_cast<float>(srcW), dv = 1.0f / static_cast<float>(srcH);
        // Bit 0 picks right and bit 1 picks bottom, which yields the corners in the order the
        // two-triangle strip needs.
        for (int corner = 0; corner < 4; ++corner) {
            const bool right = (corner & 1) != 0, bottom = (corner & 2) != 0;
            // The coordinates span srcW + 1 texels: for a width of 8 they run from -0.0625 to
            // 1.0625. BicubicKeepsARamp repeats this mapping in its px and py, so the two must
            // change together.
            const float u = (right ? static_cast<float>(srcW) + 0.5f : -0.5f) / static_cast<float>(srcW);
            const float v = (bottom ? static_cast<float>(srcH) + 0.5f : -0.5f) / static_cast<float>(srcH);
            vertices.insert(vertices.end(), {right ? static_cast<float>(dstW) : 0.0f,
                                             bottom ? static_cast<float>(dstH) : 0.0f, 0.0f, 1.0f});
            if (lanczos) {
                // Rows -2 to 3 around the base coordinate, all with the same u. The step between
                // columns is passed to the program as a constant.
                for (int k = -2; k <= 3; ++k)
                    vertices.insert(vertices.end(), {u, v + static_cast<float>(k) * dv});
            } else {
                // The first four sets lie one texel to the left of the base and the next four on
                // it, each with rows -1 to 2. The order of the sets is the order of the texture
                // coordinate indices.
                for (int k = -1; k <= 2; ++k)
                    vertices.insert(vertices.end(), {u - du, v + static_cast<float>(k) * dv});
                for (int k = -1; k <= 2; ++k)
                    vertices.insert(vertices.end(), {u, v + static_cast<float>(k) * dv});
            }
        }
        // 64 bytes for Lanczos and 80 for bicubic, which must equal the floats written per corner:
        // 4 + 2 * 8 = 20 floats for bicubic.
        const UINT stride = 16 + 8 * sets;
        ComPtr<IDirect3DVertexBuffer9> vb;
        EXPECT_EQ(m_device->CreateVertexBuffer(4 * stride, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT,
                                               vb.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        void* data = nullptr;
        // An offset and size of zero lock the whole buffer.
        EXPECT_EQ(vb->Lock(0, 0, &data, 0), D3D_OK);
        std::memcpy(data, vertices.data(), vertices.size() * sizeof(float));
        vb->Unlock();

        auto texture = MakeTexture(srcW, srcH, texels);
        const std::uint32_t* builtin = lanczos ? resources::kLanczos3ResampleShader : resources::kBicubicResampleShader;
        const UINT size = lanczos ? resources::kLanczos3ResampleShaderSize : resources::kBicubicResampleShaderSize;
        // The size is in bytes while the array holds 32-bit words. Working on a copy lets the
        // comment go in without touching the built-in program.
        std::vector<std::uint32_t> code(builtin, builtin + size / 4);
        // The insertion goes after the first word, because the version token must stay in front.
        // The upper half of 0x0001FFFE gives the comment's length, one word, which is the zero
        // that follows.
        if (interpreted)
            code.insert(code.begin() + 1, {0x0001FFFEu, 0u});
        ComPtr<IDirect3DPixelShader9> ps;
        EXPECT_EQ(
            m_device->CreatePixelShader(code.data(), static_cast<UINT>(code.size() * 4), ps.ReleaseAndGetAddressOf()),
            D3D_OK);
        // Two registers: c0 holds the source size and c1.x a horizontal step, one texel for
        // Lanczos and two for bicubic. The bicubic sets already start at columns -1 and 0, so a
        // step of two from them lands on columns 1 and 2.
        const float constants[8] = {static_cast<float>(srcW),
                                    static_cast<float>(srcH),
                                    0,
                                    0,
                                    (lanczos ? 1.0f : 2.0f) / static_cast<float>(srcW),
                                    0,
                                    0,
                                    0};
        m_device->SetPixelShaderConstantF(0, constants, 2);
        m_device->SetPixelShader(ps.Get());
        m_device->SetVertexDeclaration(decl.Get());
        m_device->SetStreamSource(0, vb.Get(), 0, stride);
        m_device->SetTexture(0, texture.Get());
        // The address mode decides what the border pixels get, since the base coordinates alone
        // reach half a texel outside the texture and the outer taps go further.
        m_device->SetSamplerState(0, D3DSAMP_ADDRESSU, address);
        m_device->SetSamplerState(0, D3DSAMP_ADDRESSV, address);
        m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
        m_device->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
        Clear(0xFF000000u);
        EXPECT_EQ(m_device->BeginScene(), D3D_OK);
        EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
        EXPECT_EQ(m_device->EndScene(), D3D_OK);
        // Releases the device's hold on the vertex buffer and the texture, both of which are local
        // to this call.
        m_device->SetStreamSource(0, nullptr, 0, 0);
        m_device->SetTexture(0, nullptr);
        return Read();
    }
};

TEST_F(Resamplers, FlatImageStaysFlat) {
    // On a single colour the result depends only on the tap weights adding up to one, also at the
    // edges, where clamped taps repeat the border texel.
    const std::vector<std::uint32_t> flat(6 * 5, 0xFF5A7896u);
    for (const bool interpreted : {false, true})
        for (const Kind kind : {kBicubic, kLanczos3}) {
            const auto pixels = Run(kind, 6, 5, flat, 13, 11, interpreted);
            for (UINT y = 0; y < 11; ++y)
                for (UINT x = 0; x < 13; ++x)
                    ExpectNear(At(pixels, x, y) | 0xFF000000u, 0xFF5A7896u, false,
                               Name(kind, interpreted) + std::to_string(x) + "," + std::to_string(y));
        }
}

// Catmull-Rom reproduces a linear function wherever its four taps lie inside
// the texture: R rises by 30 per column, G by 45 per row.
TEST_F(Resamplers, BicubicKeepsARamp) {
    // With these sizes the ramp peaks at 10 + 30 * 7 = 220 in red and 5 + 45 * 5 = 230 in green,
    // so no column or row overflows its byte.
    constexpr UINT kSrcW = 8, kSrcH = 6, kDstW = 19, kDstH = 17;
    std::vector<std::uint32_t> ramp;
    for (UINT y = 0; y < kSrcH; ++y)
        for (UINT x = 0; x < kSrcW; ++x)
            ramp.push_back(0xFF000000u | (10 + 30 * x) << 16 | (5 + 45 * y) << 8 | 0x33u);
    for (const bool interpreted : {false, true}) {
        const auto pixels = Run(kBicubic, kSrcW, kSrcH, ramp, kDstW, kDstH, interpreted);
        int checked = 0;
        for (UINT y = 0; y < kDstH; ++y)
            for (UINT x = 0; x < kDstW; ++x) {
                // The tap grid's position of the pixel centre (x, y).
                const double px = -0.5 + (kSrcW + 1.0) * x / kDstW, py = -0.5 + (kSrcH + 1.0) * y / kDstH;
                const double ix = std::floor(px), iy = std::floor(py);
                // The taps cover ix - 1 to ix + 2, and likewise for iy. Pixels with a tap beyond
                // the texture are skipped, because clamping bends the ramp there. Pixel (4, 4)
                // stays: px is about 1.39 and py about 1.15, so red should be 52 and green 57.
                if (ix < 1 || ix + 2 > kSrcW - 1 || iy < 1 || iy + 2 > kSrcH - 1)
                    continue;
                const std::uint32_t want =
                    0xFF000000u | To8((10 + 30 * px) / 255.0) << 16 | To8((5 + 45 * py) / 255.0) << 8 | 0x33u;
                ExpectNear(At(pixels, x, y) | 0xFF000000u, want, false,
                           Name(kBicubic, interpreted) + std::to_string(x) + "," + std::to_string(y));
                ++checked;
            }
        // Guards against a pass in which the condition above skipped everything. With the present
        // sizes, columns 4 to 13 and rows 4 to 10 qualify, which makes 70 pixels.
        EXPECT_GT(checked, 20);
    }
}

TEST_F(Resamplers, MatchTheOracle) {
    const std::vector<std::uint32_t> source(std::begin(kResampleSource), std::end(kResampleSource));
    // Each expected table is read row by row with the target width as its pitch, and both kernels
    // start from the same source image.
    const struct {
        Kind kind;
        const std::uint32_t* expected;
    } cases[] = {{kBicubic, kBicubicExpected}, {kLanczos3, kLanczos3Expected}};
    for (const bool interpreted : {false, true})
        for (const auto& c : cases) {
            const auto pixels = Run(c.kind, kResampleSourceWidth, kResampleSourceHeight, source, kResampleTargetWidth,
                                    kResampleTargetHeight, interpreted);
            for (UINT y = 0; y < kResampleTargetHeight; ++y)
                for (UINT x = 0; x < kResampleTargetWidth; ++x)
                    ExpectNear(At(pixels, x, y) | 0xFF000000u, c.expected[y * kResampleTargetWidth + x], false,
                               Name(c.kind, interpreted) + std::to_string(x) + "," + std::to_string(y));
        }
}

// The native kernels read clamped levels themselves and hand other sampler
// states to the sampler; either way the pixels are the interpreter's. (The
// draws are shaded quad by quad here, not filtered one axis at a time.)
TEST_F(Resamplers, NativeMatchesInterpretedUnderEachSamplerState) {
    // Must come before the first draw, so that all native runs below take the same path; TearDown
    // switches the setting back on.
    platform::gfx::detail::SetSeparableDraws(false);
    constexpr UINT kSrcW = 23, kSrcH = 17, kDstW = 50, kDstH = 41;
    std::vector<std::uint32_t> texels;
    // A fixed seed makes the texels the same on each run, so a mismatch can be reproduced. The
    // unsigned arithmetic wraps by definition, and alpha varies along with the colours.
    std::uint32_t seed = 36;
    for (UINT n = 0; n < kSrcW * kSrcH; ++n) {
        seed = seed * 1664525u + 1013904223u;
        texels.push_back(seed);
    }
    for (const DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR})
        for (const DWORD address : {D3DTADDRESS_CLAMP, D3DTADDRESS_BORDER, D3DTADDRESS_WRAP})
            for (const Kind kind : {kBicubic, kLanczos3}) {
                // The two runs differ only in the interpreted flag, so any difference in the
                // pixels comes from how the program is executed.
                const auto native = Run(kind, kSrcW, kSrcH, texels, kDstW, kDstH, false, filter, address);
                const auto interpreted = Run(kind, kSrcW, kSrcH, texels, kDstW, kDstH, true, filter, address);
                // An ASSERT, because the loop indexes both images by the size of the first.
                ASSERT_EQ(native.size(), interpreted.size());
                // Whole pixels are compared, alpha included and with no tolerance, unlike in
                // ExpectNear. Counting first gives one message per combination rather than up to
                // 50 * 41 = 2050.
                int differing = 0;
                for (std::size_t i = 0; i < native.size(); ++i)
                    differing += native[i] != interpreted[i] ? 1 : 0;
                EXPECT_EQ(differing, 0) << Name(kind, false) << "filter " << filter << " address " << address;
            }
}

} // namespace
