// StretchRect against a model of its filtering, pixel for pixel: destination
// pixel centres mapped into the source rectangle, clamped at its edges; point
// takes the texel under the centre, linear mixes the four around it with
// 8-bit fractions, (sum + 32768) >> 16 per channel.

#include "tests/platform/gfx/gfx_fixture.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <string>

#include "platform/gfx/internal.h"

using namespace gfxtest;

namespace {

// The formats' own conversions, as the device documents them.
std::uint32_t StretchModelRead(D3DFORMAT f, std::uint32_t raw) {
    // Widens a raw texel to 8-bit ARGB, the one layout the model filters in. X8 texels get full
    // alpha here because their top byte holds random bits in these tests.
    switch (f) {
    case D3DFMT_X8R8G8B8:
        return raw | 0xFF000000u;
    case D3DFMT_R5G6B5: {
        const std::uint32_t r = raw >> 11 & 31, g = raw >> 5 & 63, b = raw & 31;
        // The top bits are repeated below, so that the full range is reached: a five-bit 31
        // becomes 248 | 7 = 255, and 16 becomes 128 | 4 = 132.
        return 0xFF000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 2) | (g >> 4)) << 8 | ((b << 3) | (b >> 2));
    }
    case D3DFMT_A2R10G10B10:
        // Two-bit alpha scales by 85, so 3 gives 255. The ten-bit colours lose their two low bits,
        // so 514 reads as 128.
        return ((raw >> 30) * 85) << 24 | (raw >> 22 & 255) << 16 | (raw >> 12 & 255) << 8 | (raw >> 2 & 255);
    default:
        return raw;
    }
}

std::uint32_t StretchModelWrite(D3DFORMAT f, std::uint32_t c) {
    const std::uint32_t a = c >> 24, r = c >> 16 & 255, g = c >> 8 & 255, b = c & 255;
    // Scales 0-255 to the narrower range and rounds to nearest. With five bits, 132 gives (132 *
    // 31 + 127) / 255 = 16, the value that StretchModelRead widens to 132.
    auto pack = [](std::uint32_t v, std::uint32_t bits) { return (v * ((1u << bits) - 1) + 127) / 255; };
    switch (f) {
    case D3DFMT_X8R8G8B8:
        return c | 0xFF000000u;
    case D3DFMT_R5G6B5:
        return pack(r, 5) << 11 | pack(g, 6) << 5 | pack(b, 5);
    case D3DFMT_A2R10G10B10:
        return pack(a, 2) << 30 | (r * 1023 + 127) / 255 << 20 | (g * 1023 + 127) / 255 << 10 | (b * 1023 + 127) / 255;
    default:
        return c;
    }
}

std::uint32_t StretchModelBytes(D3DFORMAT f) {
    return f == D3DFMT_R5G6B5 ? 2 : 4;
}

// The expected destination rectangle, row by row, in the destination format.
std::vector<std::uint32_t> StretchModel(const std::vector<std::uint32_t>& texels, UINT pitch, D3DFORMAT format,
                                        D3DFORMAT destFormat, const RECT& sr, const RECT& dr, bool linear) {
    const std::int64_t sw = sr.right - sr.left, sh = sr.bottom - sr.top;
    const std::int64_t dw = dr.right - dr.left, dh = dr.bottom - dr.top;
    auto at = [&](std::int64_t x, std::int64_t y) {
        // Coordinates are relative to the source rectangle and clamp to it, not to the surface, so
        // texels just outside the rectangle never bleed into the result. The pitch counts texels,
        // not bytes.
        x = std::clamp<std::int64_t>(x, 0, sw - 1);
        y = std::clamp<std::int64_t>(y, 0, sh - 1);
        return StretchModelRead(format, texels[static_cast<std::size_t>((sr.top + y) * pitch + sr.left + x)]);
    };
    std::vector<std::uint32_t> out;
    for (std::int64_t y = 0; y < dh; ++y)
        for (std::int64_t x = 0; x < dw; ++x) {
            // The pixel centre as a fraction of the destination rectangle. For 100 texels
            // stretched to 333 pixels, x = 0 lands at 0.5 / 333 * 100, about 0.15 texels.
            const double u = (static_cast<double>(x) + 0.5) / static_cast<double>(dw);
            const double v = (static_cast<double>(y) + 0.5) / static_cast<double>(dh);
            std::uint32_t c = 0;
            if (!linear) {
                // Both products are positive, so the cast rounds down to the texel that holds the
                // centre.
                c = at(static_cast<std::int64_t>(u * sw), static_cast<std::int64_t>(v * sh));
            } else {
                // Texel centres lie at half positions, hence the - 0.5; the result is in 1/256
                // texels, rounded to nearest. The 0.15 above gives -90. It needs floor, as a cast
                // would round negative values towards zero.
                const auto fx = static_cast<std::int64_t>(std::floor((u * sw - 0.5) * 256.0 + 0.5));
                const auto fy = static_cast<std::int64_t>(std::floor((v * sh - 0.5) * 256.0 + 0.5));
                // The low eight bits are the weight of the right or lower neighbour, and the rest
                // is the texel index. For -90 the weight is 166 and the index -1, which at()
                // clamps to 0, so both columns read the edge texel.
                const std::uint32_t ax = fx & 255, ay = fy & 255;
                const std::uint32_t c00 = at(fx >> 8, fy >> 8), c10 = at((fx >> 8) + 1, fy >> 8),
                                    c01 = at(fx >> 8, (fy >> 8) + 1), c11 = at((fx >> 8) + 1, (fy >> 8) + 1);
                for (int s = 0; s < 32; s += 8) {
                    // The four weights add up to 65536, so the largest sum is 255 * 65536, which
                    // fits in 32 bits even with the rounding term.
                    const std::uint32_t sum = (c00 >> s & 255) * (256 - ax) * (256 - ay) +
                                              (c10 >> s & 255) * ax * (256 - ay) + (c01 >> s & 255) * (256 - ax) * ay +
                                              (c11 >> s & 255) * ax * ay;
                    // Halves round up: 10 and 13 mixed equally give 11.5 and end as 12. The result
                    // can't exceed 255, so it needs no mask before it is shifted into its channel.
                    c |= ((sum + 32768) >> 16) << s;
                }
            }
            out.push_back(StretchModelWrite(destFormat, c));
        }
    return out;
}

struct StretchCase {
    const char* name;
    D3DFORMAT source, dest;
    UINT sourceW, sourceH, destW, destH;
    RECT sr, dr;
};

// GoogleTest finds this overload by argument lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const StretchCase& c, std::ostream* os) {
    *os << c.name;
}

// Besides plain scaling, the cases cover a source of a single texel, where all four neighbours
// clamp to the same one, an axis left unscaled, and conversion between formats. Names must be
// unique and alphanumeric, since they become test names.
const StretchCase kStretchCases[] = {
    {"ScreenUpscale", D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, 100, 60, 333, 201, {0, 0, 100, 60}, {0, 0, 333, 201}},
    {"AlphaUpscale", D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, 7, 5, 23, 17, {0, 0, 7, 5}, {0, 0, 23, 17}},
    {"Downscale", D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, 37, 29, 11, 9, {0, 0, 37, 29}, {0, 0, 11, 9}},
    {"OneTexel", D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, 4, 4, 5, 3, {2, 1, 3, 2}, {0, 0, 5, 3}},
    {"OneColumn", D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, 2, 7, 9, 2, {1, 0, 2, 7}, {0, 1, 9, 2}},
    {"RowsOnly", D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, 13, 3, 13, 11, {0, 0, 13, 3}, {0, 0, 13, 11}},
    {"InsideRectangles", D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, 32, 32, 48, 40, {3, 2, 20, 15}, {5, 4, 40, 30}},
    {"OpaqueToAlpha", D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, 19, 9, 64, 31, {0, 0, 19, 9}, {1, 0, 62, 31}},
    {"SixteenBit", D3DFMT_R5G6B5, D3DFMT_R5G6B5, 9, 7, 30, 20, {0, 0, 9, 7}, {0, 0, 30, 20}},
    {"TenBit", D3DFMT_A2R10G10B10, D3DFMT_A2R10G10B10, 10, 6, 25, 15, {0, 0, 10, 6}, {0, 0, 25, 15}},
    {"OpaqueToTenBit", D3DFMT_X8R8G8B8, D3DFMT_A2R10G10B10, 9, 7, 30, 20, {0, 0, 9, 7}, {0, 0, 30, 20}},
};

class StretchTest : public DeviceTest, public ::testing::WithParamInterface<StretchCase> {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Render targets of every format the cases use.
        auto config = platform::gfx::headless::GetAdapterConfig();
        // Accepts every format query, so this check turns down none of the formats in the table.
        config.checkDeviceFormat = [](D3DFORMAT, DWORD, D3DRESOURCETYPE, D3DFORMAT) { return D3D_OK; };
        platform::gfx::headless::SetAdapterConfig(config);
        MakeDevice(Windowed(8, 8));
    }
    void TearDown() override {
        // The test's last pass leaves wide vectors off, and the setting lives outside the fixture,
        // so it has to be put back for later tests.
        platform::gfx::detail::SetWideVectors(true);
        DeviceTest::TearDown();
    }

    // A surface of random texels (alpha bytes of X8 ones included) in the
    // default pool, and the texels as written.
    ComPtr<IDirect3DSurface9> RandomSource(const StretchCase& c, std::vector<std::uint32_t>& texels) {
        // UpdateSurface copies from system memory to the default pool, so the texels are written
        // to one surface and handed over in the other.
        ComPtr<IDirect3DSurface9> sys, def;
        EXPECT_EQ(m_device->CreateOffscreenPlainSurface(c.sourceW, c.sourceH, c.source, D3DPOOL_SYSTEMMEM,
                                                        sys.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        EXPECT_EQ(m_device->CreateOffscreenPlainSurface(c.sourceW, c.sourceH, c.source, D3DPOOL_DEFAULT,
                                                        def.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        // Seeding from the size makes each run repeat the same texels, so a failure can be
        // reproduced.
        std::mt19937 random(c.sourceW * 131 + c.sourceH);
        const std::uint32_t bytes = StretchModelBytes(c.source);
        texels.assign(static_cast<std::size_t>(c.sourceW) * c.sourceH, 0);
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(sys->LockRect(&lr, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < c.sourceH; ++y)
            for (UINT x = 0; x < c.sourceW; ++x) {
                // Sixteen-bit texels are masked so that the copy kept for the model equals what
                // the surface stores.
                const std::uint32_t v = bytes == 2 ? random() & 0xFFFF : static_cast<std::uint32_t>(random());
                texels[y * c.sourceW + x] = v;
                // Surface rows are lr.Pitch bytes apart and may be padded, while texels is packed
                // at sourceW per row. That is why the test passes sourceW to the model as its
                // pitch.
                std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch + x * bytes, &v, bytes);
            }
        sys->UnlockRect();
        EXPECT_EQ(m_device->UpdateSurface(sys.Get(), nullptr, def.Get(), nullptr), D3D_OK);
        return def;
    }

    // The destination rectangle after the stretch, in the destination format.
    std::vector<std::uint32_t> Stretched(const StretchCase& c, IDirect3DSurface9* source, D3DTEXTUREFILTERTYPE filter) {
        ComPtr<IDirect3DTexture9> target;
        ComPtr<IDirect3DSurface9> level, copy;
        EXPECT_EQ(m_device->CreateTexture(c.destW, c.destH, 1, D3DUSAGE_RENDERTARGET, c.dest, D3DPOOL_DEFAULT,
                                          target.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        target->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf());
        // A known colour everywhere first, so that a stretch writing left of its rectangle can be
        // noticed below.
        EXPECT_EQ(m_device->ColorFill(level.Get(), nullptr, 0x12345678), D3D_OK);
        EXPECT_EQ(m_device->StretchRect(source, &c.sr, level.Get(), &c.dr, filter), D3D_OK);
        EXPECT_EQ(m_device->CreateOffscreenPlainSurface(c.destW, c.destH, c.dest, D3DPOOL_SYSTEMMEM,
                                                        copy.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        // A default-pool render target can't be locked directly, so it is read through a system
        // memory copy of the same size and format.
        EXPECT_EQ(m_device->GetRenderTargetData(level.Get(), copy.Get()), D3D_OK);
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        const std::uint32_t bytes = StretchModelBytes(c.dest);
        std::vector<std::uint32_t> out;
        for (LONG y = c.dr.top; y < c.dr.bottom; ++y)
            for (LONG x = c.dr.left; x < c.dr.right; ++x) {
                // Starts at zero because a 16-bit format fills only two of the four bytes.
                std::uint32_t v = 0;
                std::memcpy(&v, static_cast<const std::uint8_t*>(lr.pBits) + y * lr.Pitch + x * bytes, bytes);
                out.push_back(v);
            }
        // Outside the rectangle the fill stays.
        std::uint32_t outside = 0;
        // Samples column 0 of the rectangle's first row, which lies outside only if the rectangle
        // starts further right.
        if (c.dr.left > 0)
            std::memcpy(&outside, static_cast<const std::uint8_t*>(lr.pBits) + c.dr.top * lr.Pitch, bytes);
        copy->UnlockRect();
        if (c.dr.left > 0) {
            // The fill colour passes through the destination format too: for X8R8G8B8, 0x12345678
            // is expected back as 0xFF345678.
            EXPECT_EQ(outside, StretchModelWrite(c.dest, 0x12345678));
        }
        return out;
    }
};

TEST_P(StretchTest, FiltersMatchTheModel) {
    const StretchCase& c = GetParam();
    std::vector<std::uint32_t> texels;
    const ComPtr<IDirect3DSurface9> source = RandomSource(c, texels);
    for (const bool linear : {true, false}) {
        const std::vector<std::uint32_t> expected =
            StretchModel(texels, c.sourceW, c.source, c.dest, c.sr, c.dr, linear);
        // Vector width and worker count must not change a single pixel, so all four combinations
        // are held against the same expected data.
        for (const bool wide : {true, false})
            for (const std::uint32_t workers : {1u, 3u}) {
                platform::gfx::detail::SetWideVectors(wide);
                platform::gfx::SetWorkerCount(workers);
                const std::vector<std::uint32_t> got =
                    Stretched(c, source.Get(), linear ? D3DTEXF_LINEAR : D3DTEXF_POINT);
                // Stops here on a size mismatch, as the loop below indexes expected by the length
                // of got.
                ASSERT_EQ(got.size(), expected.size());
                std::size_t differ = 0;
                // Turns the flat index back into a position within the rectangle: at width 35,
                // index 40 is (5, 1).
                const auto w = static_cast<std::size_t>(c.dr.right - c.dr.left);
                // Every mismatch is counted, but only the first three are printed, which keeps a
                // wholly wrong image from flooding the log.
                for (std::size_t i = 0; i < got.size(); ++i)
                    if (got[i] != expected[i] && ++differ <= 3)
                        ADD_FAILURE() << (linear ? "linear" : "point") << " wide " << wide << " workers " << workers
                                      << " at (" << i % w << ", " << i / w << "): " << std::hex << got[i] << " not "
                                      << expected[i];
                EXPECT_EQ(differ, 0u);
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StretchTest, ::testing::ValuesIn(kStretchCases),
                         [](const ::testing::TestParamInfo<StretchCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
