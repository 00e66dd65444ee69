// Resampling draws filtered one axis at a time, against the same draws shaded
// quad by quad (the native kernels, whose pixels are the interpreter's) and,
// where they are small, against the interpreter itself: within a level per
// channel over a table of sizes, rectangles and source rectangles; the same
// bits with SSE2 or AVX2 kernels and on one or two workers; the depth test
// of the screen copy's states; and the draws left to the quads, to the bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gfx_fixture.h"
#include "platform/gfx/internal.h"
#include "resources/builtin_shaders.h"

namespace {

using gfxtest::ComPtr;

enum class ResampleKind { Bicubic, Lanczos3 };

constexpr std::uint32_t kResampleClear = 0xFF304050u;

const char* ResampleName(ResampleKind kind) {
    return kind == ResampleKind::Bicubic ? "bicubic" : "lanczos3";
}

// A level of texW x texH texels, of which the source rectangle is drawn to
// the target rectangle (x0, y0)-(x1, y1) of a target of targetW x targetH,
// as the screen copy lays its quad out.
struct ResampleCase {
    const char* name;
    UINT texW, texH;
    RECT source;
    UINT targetW, targetH;
    float x0, y0, x1, y1;
};

// The case's texels: a random field with a few hard edges.
std::vector<std::uint32_t> SeparableResampleTestTexels(const ResampleCase& c) {
    std::mt19937 random(c.texW * 131 + c.texH);
    std::vector<std::uint32_t> texels(static_cast<std::size_t>(c.texW) * c.texH);
    for (UINT y = 0; y < c.texH; ++y)
        for (UINT x = 0; x < c.texW; ++x) {
            std::uint32_t t = random();
            if ((x / 3 + y / 2) % 4 == 0)
                t = (t & 0xFF000000u) | ((x & 1) != 0 ? 0xFFFFFFu : 0u);
            texels[static_cast<std::size_t>(y) * c.texW + x] = t;
        }
    return texels;
}

// How the draw is made; the defaults are a plain store of an A8R8G8B8 level.
struct ResampleDraw {
    bool separable = true;
    bool interpreted = false; // the program with a comment: no kernel, no separable form
    D3DFORMAT format = D3DFMT_A8R8G8B8;
    bool screenStates = false; // depth, alpha test and OVER blend, as the engine's device leaves them
    DWORD filter = D3DTEXF_POINT;
    DWORD address = D3DTADDRESS_CLAMP;
    DWORD writeMask = 0xF;
    float texDiffV = 0.0f; // TexDiffU's height, in texels
    float shear = 0.0f;    // pixels the bottom corners move right
    float slantU = 0.0f;   // texels the bottom corners' u move
    bool blendWithAlpha = false;
    bool sameDevice = false; // draw on the device of the draw before
};

class SeparableResampleTest : public gfxtest::DeviceTest {
protected:
    void TearDown() override {
        platform::gfx::detail::SetSeparableDraws(true);
        platform::gfx::detail::SetWideVectors(true);
        gfxtest::DeviceTest::TearDown();
    }

    ComPtr<IDirect3DTexture9> ResampleLevel(UINT w, UINT h, D3DFORMAT format,
                                            const std::vector<std::uint32_t>& texels) {
        ComPtr<IDirect3DTexture9> staging, texture;
        EXPECT_EQ(
            m_device->CreateTexture(w, h, 1, 0, format, D3DPOOL_SYSTEMMEM, staging.ReleaseAndGetAddressOf(), nullptr),
            D3D_OK);
        EXPECT_EQ(
            m_device->CreateTexture(w, h, 1, 0, format, D3DPOOL_DEFAULT, texture.ReleaseAndGetAddressOf(), nullptr),
            D3D_OK);
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(staging->LockRect(0, &lr, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < h; ++y)
            std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch, &texels[static_cast<std::size_t>(y) * w],
                        w * 4);
        staging->UnlockRect(0);
        ComPtr<IDirect3DSurface9> s, t;
        staging->GetSurfaceLevel(0, s.ReleaseAndGetAddressOf());
        texture->GetSurfaceLevel(0, t.ReleaseAndGetAddressOf());
        EXPECT_EQ(m_device->UpdateSurface(s.Get(), nullptr, t.Get(), nullptr), D3D_OK);
        return texture;
    }

    std::vector<std::uint32_t> Resample(ResampleKind kind, const ResampleCase& c, const ResampleDraw& d) {
        resources::RegisterBuiltinResources();
        platform::gfx::detail::SetSeparableDraws(d.separable);
        if (!d.sameDevice)
            MakeDevice(gfxtest::Windowed(c.targetW, c.targetH, d.screenStates));
        const bool lanczos = kind == ResampleKind::Lanczos3;
        const UINT sets = lanczos ? 6 : 8;
        std::vector<D3DVERTEXELEMENT9> elements{{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0}};
        for (UINT k = 0; k < sets; ++k)
            elements.push_back(
                {0, static_cast<WORD>(16 + 8 * k), D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, static_cast<BYTE>(k)});
        elements.push_back(D3DDECL_END);
        ComPtr<IDirect3DVertexDeclaration9> decl;
        EXPECT_EQ(m_device->CreateVertexDeclaration(elements.data(), decl.ReleaseAndGetAddressOf()), D3D_OK);

        const float w = static_cast<float>(c.texW), h = static_cast<float>(c.texH);
        const float du = 1.0f / w, dv = 1.0f / h;
        std::vector<float> vertices;
        for (int corner = 0; corner < 4; ++corner) {
            const bool right = (corner & 1) != 0, bottom = (corner & 2) != 0;
            float u = right ? (static_cast<float>(c.source.right) + 0.5f) / w
                            : (static_cast<float>(c.source.left) - 0.5f) / w;
            const float v = bottom ? (static_cast<float>(c.source.bottom) + 0.5f) / h
                                   : (static_cast<float>(c.source.top) - 0.5f) / h;
            if (bottom)
                u += d.slantU * du;
            vertices.insert(vertices.end(),
                            {(right ? c.x1 : c.x0) + (bottom ? d.shear : 0.0f), bottom ? c.y1 : c.y0, 0.0f, 1.0f});
            if (lanczos) {
                for (int k = -2; k <= 3; ++k)
                    vertices.insert(vertices.end(), {u, v + static_cast<float>(k) * dv});
            } else {
                for (int k = -1; k <= 2; ++k)
                    vertices.insert(vertices.end(), {u - du, v + static_cast<float>(k) * dv});
                for (int k = -1; k <= 2; ++k)
                    vertices.insert(vertices.end(), {u, v + static_cast<float>(k) * dv});
            }
        }
        const UINT stride = 16 + 8 * sets;
        ComPtr<IDirect3DVertexBuffer9> vb;
        EXPECT_EQ(m_device->CreateVertexBuffer(4 * stride, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT,
                                               vb.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        void* data = nullptr;
        EXPECT_EQ(vb->Lock(0, 0, &data, 0), D3D_OK);
        std::memcpy(data, vertices.data(), vertices.size() * sizeof(float));
        vb->Unlock();

        const auto texels = SeparableResampleTestTexels(c);
        auto texture = ResampleLevel(c.texW, c.texH, d.format, texels);
        const std::uint32_t* builtin = lanczos ? resources::kLanczos3ResampleShader : resources::kBicubicResampleShader;
        const UINT size = lanczos ? resources::kLanczos3ResampleShaderSize : resources::kBicubicResampleShaderSize;
        std::vector<std::uint32_t> code(builtin, builtin + size / 4);
        if (d.interpreted)
            code.insert(code.begin() + 1, {0x0001FFFEu, 0u});
        ComPtr<IDirect3DPixelShader9> ps;
        EXPECT_EQ(
            m_device->CreatePixelShader(code.data(), static_cast<UINT>(code.size() * 4), ps.ReleaseAndGetAddressOf()),
            D3D_OK);
        const float constants[8] = {w, h, 0, 0, (lanczos ? 1.0f : 2.0f) / w, d.texDiffV / h, 0, 0};
        m_device->SetPixelShaderConstantF(0, constants, 2);
        m_device->SetPixelShader(ps.Get());
        m_device->SetVertexDeclaration(decl.Get());
        m_device->SetStreamSource(0, vb.Get(), 0, stride);
        m_device->SetTexture(0, texture.Get());
        m_device->SetSamplerState(0, D3DSAMP_ADDRESSU, d.address);
        m_device->SetSamplerState(0, D3DSAMP_ADDRESSV, d.address);
        m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, d.filter);
        m_device->SetSamplerState(0, D3DSAMP_MINFILTER, d.filter);
        m_device->SetRenderState(D3DRS_COLORWRITEENABLE, d.writeMask);
        if (d.screenStates) {
            m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
            m_device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
            m_device->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
            m_device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
            m_device->SetRenderState(D3DRS_ALPHAREF, 0);
        }
        if (d.screenStates || d.blendWithAlpha) {
            m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
            m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        }
        EXPECT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | (d.screenStates ? D3DCLEAR_ZBUFFER : 0), kResampleClear,
                                  0.75f, 0),
                  D3D_OK);
        EXPECT_EQ(m_device->BeginScene(), D3D_OK);
        EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
        EXPECT_EQ(m_device->EndScene(), D3D_OK);
        m_device->SetStreamSource(0, nullptr, 0, 0);
        m_device->SetTexture(0, nullptr);
        m_device->SetPixelShader(nullptr);
        if (d.screenStates) {
            // A quad at depth 0.5 over the target shows where the draw left
            // a depth of 0: it is drawn only where the depth is still 0.75.
            m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
            const std::vector<gfxtest::TlVertex> over = {
                {0, 0, 0.5f, 1, 0xFFFF00FFu, 0, 0},
                {static_cast<float>(c.targetW), 0, 0.5f, 1, 0xFFFF00FFu, 0, 0},
                {0, static_cast<float>(c.targetH), 0.5f, 1, 0xFFFF00FFu, 0, 0},
                {static_cast<float>(c.targetW), static_cast<float>(c.targetH), 0.5f, 1, 0xFFFF00FFu, 0, 0}};
            Draw(D3DPT_TRIANGLESTRIP, 2, over, gfxtest::kTlFvf);
        }
        return Read();
    }

    // The largest difference of a channel of two pixels.
    static int ResampleGap(std::uint32_t a, std::uint32_t b) {
        int gap = 0;
        for (int shift = 0; shift < 32; shift += 8)
            gap =
                std::max(gap, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
        return gap;
    }

    // Pixels with a channel more than `tolerance` apart.
    static int ResampleApart(const std::vector<std::uint32_t>& got, const std::vector<std::uint32_t>& want,
                             int tolerance, std::size_t* first = nullptr) {
        if (got.size() != want.size())
            return -1;
        int apart = 0;
        for (std::size_t i = 0; i < got.size(); ++i)
            if (ResampleGap(got[i], want[i]) > tolerance && apart++ == 0 && first != nullptr)
                *first = i;
        return apart;
    }

    static void ExpectResampleNear(const std::vector<std::uint32_t>& got, const std::vector<std::uint32_t>& want,
                                   UINT width, int tolerance, const std::string& what) {
        std::size_t first = 0;
        const int apart = ResampleApart(got, want, tolerance, &first);
        EXPECT_EQ(apart, 0) << what;
        if (apart > 0)
            ADD_FAILURE() << what << ": first at " << first % width << "," << first / width << ": " << std::hex
                          << got[first] << " against " << want[first];
    }
};

// Sizes the screen copy meets and the edges of the filter's arithmetic:
// the engine's 2.4 x 1.8 stretch, a screen in a larger level, shrinking,
// odd sizes, one texel across, levels narrower than a window of taps,
// targets not a multiple of the vector widths, fractional and clipped
// rectangles, a source rectangle inside the level, and whole texel steps.
const ResampleCase kResampleCases[] = {
    {"stretch 2.4 x 1.8", 100, 75, {0, 0, 100, 75}, 240, 135, 0, 0, 240, 135},
    {"screen in a larger level", 128, 128, {0, 0, 100, 75}, 250, 150, 25, 0, 225, 150},
    {"shrink", 97, 61, {0, 0, 97, 61}, 40, 33, 0, 0, 40, 33},
    {"odd sizes", 13, 7, {0, 0, 13, 7}, 29, 23, 0, 0, 29, 23},
    {"one column", 1, 9, {0, 0, 1, 9}, 5, 20, 0, 0, 5, 20},
    {"one row", 9, 1, {0, 0, 9, 1}, 21, 3, 0, 0, 21, 3},
    {"narrower than a window", 3, 3, {0, 0, 3, 3}, 10, 10, 0, 0, 10, 10},
    {"one pixel wide", 17, 5, {0, 0, 17, 5}, 9, 9, 4, 0, 5, 9},
    {"seven wide", 17, 5, {0, 0, 17, 5}, 11, 9, 2, 1, 9, 9},
    {"thirteen wide", 17, 5, {0, 0, 17, 5}, 15, 9, 1, 0, 14, 9},
    {"fractional rectangle", 23, 17, {0, 0, 23, 17}, 64, 48, 3.5f, 2.25f, 50.75f, 40.5f},
    {"clipped by the target", 23, 17, {0, 0, 23, 17}, 40, 30, -6.0f, -3.0f, 47.0f, 36.0f},
    {"source inside the level", 64, 40, {5, 3, 45, 33}, 100, 75, 0, 0, 100, 75},
    {"whole texel steps", 16, 12, {0, 0, 16, 12}, 34, 26, 0, 0, 34, 26},
};

bool SmallResampleCase(const ResampleCase& c) {
    return c.targetW * c.targetH <= 5000;
}

// The position on the source axis, in texels, of target pixel p of a
// rectangle from a to b: pixels lie at their own positions, and the axis
// runs from half a texel before the source rectangle to half a texel past.
double ResampleAt(double p, double a, double b, LONG first, LONG last) {
    const double from = first - 0.5, to = last + 0.5;
    return from + (to - from) * (p - a) / (b - a);
}

// The taps of s: the texels around floor(s), clamped, and their weights
// (Catmull-Rom, or Lanczos-3 divided by the sum) of its fraction.
void ResampleModelTaps(ResampleKind kind, double s, int size, int* index, double* weight) {
    const double pi = 3.14159265358979323846;
    const double base = std::floor(s), t = s - base;
    if (kind == ResampleKind::Bicubic) {
        const double w[4] = {-0.5 * t * t * t + t * t - 0.5 * t, 1.5 * t * t * t - 2.5 * t * t + 1,
                             -1.5 * t * t * t + 2 * t * t + 0.5 * t, 0.5 * t * t * t - 0.5 * t * t};
        for (int k = 0; k < 4; ++k) {
            index[k] = std::clamp(static_cast<int>(base) - 1 + k, 0, size - 1);
            weight[k] = w[k];
        }
        return;
    }
    double sum = 0;
    for (int k = 0; k < 6; ++k) {
        const double d = (k - 2) - t;
        weight[k] = d == 0 ? 1.0 : std::sin(pi * d) * std::sin(pi * d / 3) / (pi * d * pi * d / 3);
        sum += weight[k];
        index[k] = std::clamp(static_cast<int>(base) - 2 + k, 0, size - 1);
    }
    for (int k = 0; k < 6; ++k)
        weight[k] /= sum;
}

// The screen copy worked out in doubles from the filters' definitions, a
// product of a column's and a row's weights, summed along x first;
// `outside` where the rectangle does not reach.
std::vector<std::uint32_t> ResampleModel(ResampleKind kind, const ResampleCase& c, bool opaque, std::uint32_t outside) {
    const auto texels = SeparableResampleTestTexels(c);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(c.targetW) * c.targetH, outside);
    const int taps = kind == ResampleKind::Bicubic ? 4 : 6;
    const auto inside = [](UINT p, float a, float b) { return p >= std::ceil(a) && p < std::ceil(b); };
    // Each texel row filtered along x at every target column, per channel.
    std::vector<double> rows(static_cast<std::size_t>(c.texH) * c.targetW * 4, 0.0);
    for (UINT x = 0; x < c.targetW; ++x) {
        if (!inside(x, c.x0, c.x1))
            continue;
        int ix[6];
        double wx[6];
        ResampleModelTaps(kind, ResampleAt(x, c.x0, c.x1, c.source.left, c.source.right), static_cast<int>(c.texW), ix,
                          wx);
        for (UINT row = 0; row < c.texH; ++row)
            for (int channel = 0; channel < 4; ++channel) {
                double sum = 0;
                for (int i = 0; i < taps; ++i) {
                    const std::uint32_t t = texels[static_cast<std::size_t>(row) * c.texW + ix[i]];
                    sum += wx[i] * (channel == 3 && opaque ? 255.0 : ((t >> (8 * channel)) & 0xFF)) / 255.0;
                }
                rows[(static_cast<std::size_t>(row) * c.targetW + x) * 4 + channel] = sum;
            }
    }
    for (UINT y = 0; y < c.targetH; ++y) {
        if (!inside(y, c.y0, c.y1))
            continue;
        int iy[6];
        double wy[6];
        ResampleModelTaps(kind, ResampleAt(y, c.y0, c.y1, c.source.top, c.source.bottom), static_cast<int>(c.texH), iy,
                          wy);
        for (UINT x = 0; x < c.targetW; ++x) {
            if (!inside(x, c.x0, c.x1))
                continue;
            std::uint32_t pixel = 0;
            for (int channel = 0; channel < 4; ++channel) {
                double sum = 0;
                for (int j = 0; j < taps; ++j)
                    sum += wy[j] * rows[(static_cast<std::size_t>(iy[j]) * c.targetW + x) * 4 + channel];
                pixel |= static_cast<std::uint32_t>(std::floor(std::clamp(sum, 0.0, 1.0) * 255.0 + 0.5))
                         << (8 * channel);
            }
            // The target is X8R8G8B8.
            out[static_cast<std::size_t>(y) * c.targetW + x] = pixel | 0xFF000000u;
        }
    }
    return out;
}

// Whether the source position of target column x or row y of the case lies
// on a texel edge: where the stage rounds each tap's coordinate apart.
bool ResampleOnAnEdge(const ResampleCase& c, UINT x, UINT y) {
    const double sx = ResampleAt(x, c.x0, c.x1, c.source.left, c.source.right);
    const double sy = ResampleAt(y, c.y0, c.y1, c.source.top, c.source.bottom);
    return std::fabs(sx - std::round(sx)) < 1e-3 || std::fabs(sy - std::round(sy)) < 1e-3;
}

TEST_F(SeparableResampleTest, WithinALevelOfTheFiltersOnEveryCase) {
    for (const ResampleKind kind : {ResampleKind::Bicubic, ResampleKind::Lanczos3})
        for (const ResampleCase& c : kResampleCases)
            ExpectResampleNear(Resample(kind, c, ResampleDraw{}), ResampleModel(kind, c, false, kResampleClear),
                               c.targetW, 1, std::string(ResampleName(kind)) + " " + c.name);
}

// Against the stage quad by quad (and, on the small cases, the interpreter):
// within a level, but where a source position lands on a texel edge and the
// stage's rounding of a tap's own coordinate takes the texel past it.
TEST_F(SeparableResampleTest, WithinALevelOfTheStageButWhereItsTapsSlip) {
    for (const ResampleKind kind : {ResampleKind::Bicubic, ResampleKind::Lanczos3})
        for (const ResampleCase& c : kResampleCases) {
            const std::string what = std::string(ResampleName(kind)) + " " + c.name;
            const auto got = Resample(kind, c, ResampleDraw{});
            const auto model = ResampleModel(kind, c, false, kResampleClear);
            ResampleDraw quads;
            quads.separable = false;
            std::vector<std::vector<std::uint32_t>> stages = {Resample(kind, c, quads)};
            if (SmallResampleCase(c)) {
                ResampleDraw interpreted;
                interpreted.interpreted = true;
                stages.push_back(Resample(kind, c, interpreted));
            }
            for (const auto& stage : stages) {
                for (UINT y = 0; y < c.targetH; ++y)
                    for (UINT x = 0; x < c.targetW; ++x) {
                        const std::size_t i = static_cast<std::size_t>(y) * c.targetW + x;
                        if (ResampleGap(got[i], stage[i]) <= 1)
                            continue;
                        // The stage is the one off the filters there.
                        EXPECT_TRUE(ResampleOnAnEdge(c, x, y) && ResampleGap(stage[i], model[i]) > 1)
                            << what << ": pixel " << x << "," << y << " is " << std::hex << got[i] << ", the stage's "
                            << stage[i] << ", the filters' " << model[i];
                    }
            }
            // The filter rounds otherwise than the stage's floats: on a random
            // field some pixels come out a level apart, so the draw was filtered.
            if (&c == &kResampleCases[0]) {
                EXPECT_GT(ResampleApart(got, stages[0], 0), 0) << what;
            }
        }
}

TEST_F(SeparableResampleTest, SameBitsWithEitherKernelAndOnTwoWorkers) {
    for (const ResampleKind kind : {ResampleKind::Bicubic, ResampleKind::Lanczos3})
        for (const std::size_t n : {0, 1, 3, 6, 9, 10}) {
            const ResampleCase& c = kResampleCases[n];
            const std::string what = std::string(ResampleName(kind)) + " " + c.name;
            platform::gfx::detail::SetWideVectors(false);
            const auto narrow = Resample(kind, c, ResampleDraw{});
            platform::gfx::detail::SetWideVectors(true);
            const auto wide = Resample(kind, c, ResampleDraw{});
            platform::gfx::SetWorkerCount(2);
            const auto banded = Resample(kind, c, ResampleDraw{});
            platform::gfx::SetWorkerCount(1);
            ExpectResampleNear(wide, narrow, c.targetW, 0, what + " wide");
            ExpectResampleNear(banded, narrow, c.targetW, 0, what + " two workers");
        }
}

// The engine's device draws its screen copy with the depth test on (a z of
// 0 against the depth buffer, written), alpha test and OVER blend, from an
// X8R8G8B8 level; a quad at depth 0.5 drawn after it shows only outside.
TEST_F(SeparableResampleTest, TheScreenCopysStatesAndTheDepthItWrites) {
    for (const ResampleKind kind : {ResampleKind::Bicubic, ResampleKind::Lanczos3})
        for (const std::size_t n : {0, 1, 10, 11}) {
            const ResampleCase& c = kResampleCases[n];
            ResampleDraw screen;
            screen.screenStates = true;
            screen.format = D3DFMT_X8R8G8B8;
            ExpectResampleNear(Resample(kind, c, screen), ResampleModel(kind, c, true, 0xFFFF00FFu), c.targetW, 1,
                               std::string(ResampleName(kind)) + " " + c.name);
        }
}

// A device keeps the taps of its last such draw for the next: draws that
// differ from the one before in their program, level, rectangle or source
// take their own (a level made anew may take the address of the last).
TEST_F(SeparableResampleTest, EachDrawTakesItsOwnTapsOnOneDevice) {
    const ResampleCase cases[] = {
        {"whole", 23, 17, {0, 0, 23, 17}, 64, 48, 0, 0, 64, 48},
        {"whole", 23, 17, {0, 0, 23, 17}, 64, 48, 0, 0, 64, 48},
        {"moved", 23, 17, {0, 0, 23, 17}, 64, 48, 1.5f, 0, 60, 48},
        {"other source", 23, 17, {2, 1, 20, 17}, 64, 48, 1.5f, 0, 60, 48},
        {"other level", 29, 17, {2, 1, 20, 17}, 64, 48, 1.5f, 0, 60, 48},
    };
    std::vector<std::vector<std::uint32_t>> fresh;
    for (const ResampleKind kind : {ResampleKind::Bicubic, ResampleKind::Lanczos3})
        for (const ResampleCase& c : cases)
            fresh.push_back(Resample(kind, c, ResampleDraw{}));
    ResampleDraw again;
    again.sameDevice = true;
    std::size_t n = 0;
    for (const ResampleKind kind : {ResampleKind::Bicubic, ResampleKind::Lanczos3})
        for (const ResampleCase& c : cases)
            ExpectResampleNear(Resample(kind, c, again), fresh[n++], c.targetW, 0,
                               std::string(ResampleName(kind)) + " " + c.name);
}

// Draws that are not one axis at a time, or whose pixels are not stored as
// shaded, are shaded quad by quad: the same bits as with the filter off.
TEST_F(SeparableResampleTest, DrawsTheFilterCannotTakeStayWithTheQuads) {
    struct Variation {
        const char* name;
        void (*apply)(ResampleDraw&);
        bool bicubicOnly;
    };
    const Variation variations[] = {
        {"linear filter", [](ResampleDraw& d) { d.filter = D3DTEXF_LINEAR; }, false},
        {"wrapped", [](ResampleDraw& d) { d.address = D3DTADDRESS_WRAP; }, false},
        {"colour channels masked", [](ResampleDraw& d) { d.writeMask = 0x7; }, false},
        {"TexDiffU with a height", [](ResampleDraw& d) { d.texDiffV = 1.0f; }, true},
        {"sheared", [](ResampleDraw& d) { d.shear = 3.0f; }, false},
        {"u along the columns too", [](ResampleDraw& d) { d.slantU = 2.0f; }, false},
        {"blended with the level's alpha", [](ResampleDraw& d) { d.blendWithAlpha = true; }, false},
    };
    for (const ResampleKind kind : {ResampleKind::Bicubic, ResampleKind::Lanczos3})
        for (const Variation& v : variations) {
            if (v.bicubicOnly && kind != ResampleKind::Bicubic)
                continue;
            for (const std::size_t n : {3, 10}) {
                const ResampleCase& c = kResampleCases[n];
                ResampleDraw draw;
                v.apply(draw);
                ResampleDraw quads = draw;
                quads.separable = false;
                ExpectResampleNear(Resample(kind, c, draw), Resample(kind, c, quads), c.targetW, 0,
                                   std::string(ResampleName(kind)) + " " + c.name + " " + v.name);
            }
        }
}

} // namespace
