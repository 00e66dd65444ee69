/*
 * Converts pixel rows between the codec's padded 32-bit picture and the caller's 24-bit or 32-bit
 * rows. ConvertFrame walks the visible rows and hands each to the virtual RowOut; RowIn does the
 * opposite for a single row. The RGB classes copy colour bytes unchanged, while the YCbCr classes
 * use 12-bit fixed-point arithmetic. The SSE2 paths give the same pixels as the plain loops, which
 * also finish what is left of a row. Source and destination must be set before ConvertFrame,
 * otherwise it returns 0.
 */
#include "movie/mbc/mbc_converters.h"

#include <cstring>

#include "image/surface/image.h"

#include <emmintrin.h>

namespace {

inline std::uint32_t Load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void Store32(std::uint8_t* p, std::uint32_t v) {
    std::memcpy(p, &v, 4);
}

// The table index is offset by 384, so v must not fall below -384. The widest range here is that
// of blue in YccToBgr, from -227 to 480.
inline std::uint8_t Clamp(std::int32_t v) {
    return ClampTable[v + 384];
}

// Cr, Cb, Y of a picture pixel to B | G << 8 | R << 16.
inline std::uint32_t YccToBgr(std::uint32_t pixel) {
    const std::int32_t cr = static_cast<std::int32_t>(pixel & 0xFF) - 128;
    const std::int32_t cb = static_cast<std::int32_t>((pixel >> 8) & 0xFF) - 128;
    // 4096 stands for 1.0, and 2048 rounds the later shift. Y 100, Cb 128, Cr 228 gives b = 411648
    // >> 12 = 100, g = (411648 - 292500) >> 12 = 29 and r = (411648 + 574200) >> 12 = 240.
    const std::int32_t y = 4096 * static_cast<std::int32_t>((pixel >> 16) & 0xFF) + 2048;
    const std::uint32_t b = Clamp((y + 7258 * cb) >> 12);
    const std::uint32_t g = Clamp((y - 1410 * cb - 2925 * cr) >> 12);
    const std::uint32_t r = Clamp((y + 5742 * cr) >> 12);
    return b | (g << 8) | (r << 16);
}

// B, G, R to Cr | Cb << 8 | Y << 16.
inline std::uint32_t BgrToYcc(std::int32_t b, std::int32_t g, std::int32_t r) {
    // The weights add up to 4096, so y stays within 0 to 255 and needs no clamp. Chroma does: pure
    // blue gives y 29 and Cb 128 + 128 = 256, which is clamped to 255.
    const std::int32_t y = (469 * b + 2403 * g + 1224 * r) >> 12;
    const std::uint32_t cb = Clamp((((b - y) * 2313 + 2048) >> 12) + 128);
    const std::uint32_t cr = Clamp((((r - y) * 2911 + 2048) >> 12) + 128);
    return cr | (cb << 8) | (static_cast<std::uint32_t>(y) << 16);
}

// The 32-bit B, G, R sums of four picture pixels, before the shift.
inline void YccSumsSse2(__m128i pixels, __m128i* b, __m128i* g, __m128i* r) {
    const __m128i byteMask = _mm_set1_epi32(0xFF);
    // Each 32-bit lane gets Cr in its low and Cb in its high 16 bits, both less 128. One
    // _mm_madd_epi16 then forms both products and their sum, so the weight pairs below are written
    // Cb first, Cr second.
    const __m128i chroma =
        _mm_sub_epi16(_mm_or_si128(_mm_and_si128(pixels, byteMask),
                                   _mm_and_si128(_mm_slli_epi32(pixels, 8), _mm_set1_epi32(0xFF0000))),
                      _mm_set1_epi16(128));
    // The same 4096 * Y + 2048 as in YccToBgr. The three results leave this function already
    // shifted by 12 but not yet clamped.
    const __m128i y =
        _mm_add_epi32(_mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(pixels, 16), byteMask), 12), _mm_set1_epi32(2048));
    *b =
        _mm_srai_epi32(_mm_add_epi32(y, _mm_madd_epi16(chroma, _mm_set_epi16(7258, 0, 7258, 0, 7258, 0, 7258, 0))), 12);
    *g = _mm_srai_epi32(
        _mm_add_epi32(y, _mm_madd_epi16(chroma, _mm_set_epi16(-1410, -2925, -1410, -2925, -1410, -2925, -1410, -2925))),
        12);
    *r =
        _mm_srai_epi32(_mm_add_epi32(y, _mm_madd_epi16(chroma, _mm_set_epi16(0, 5742, 0, 5742, 0, 5742, 0, 5742))), 12);
}

// Four picture pixels to B, G, R, 0: the plain form's arithmetic in 32-bit
// lanes; the 16-bit packs saturate exactly as the clamp table does.
inline __m128i YccToBgrSse2(__m128i pixels) {
    __m128i b, g, r;
    YccSumsSse2(pixels, &b, &g, &r);
    const __m128i bg = _mm_unpacklo_epi16(_mm_packs_epi32(b, b), _mm_packs_epi32(g, g));
    const __m128i r0 = _mm_unpacklo_epi16(_mm_packs_epi32(r, r), _mm_setzero_si128());
    const __m128i bytes = _mm_packus_epi16(bg, r0); // B0 G0 B1 G1 ... R0 0 R1 0 ...
    // The low half holds B G pairs and the high half R 0 pairs; interleaving them as 16-bit units
    // gives B G R 0 for each pixel.
    return _mm_unpacklo_epi16(bytes, _mm_srli_si128(bytes, 8));
}

// Eight picture pixels at once: the packs of two groups of four shared.
inline void YccToBgr8Sse2(__m128i p0, __m128i p1, __m128i* out0, __m128i* out1) {
    __m128i b0, g0, r0, b1, g1, r1;
    YccSumsSse2(p0, &b0, &g0, &r0);
    YccSumsSse2(p1, &b1, &g1, &r1);
    const __m128i br = _mm_packus_epi16(_mm_packs_epi32(b0, b1), _mm_packs_epi32(r0, r1)); // B0..B7 R0..R7
    const __m128i gz = _mm_packus_epi16(_mm_packs_epi32(g0, g1), _mm_setzero_si128());     // G0..G7 0..
    const __m128i bg = _mm_unpacklo_epi8(br, gz);
    const __m128i rz = _mm_unpackhi_epi8(br, _mm_setzero_si128());
    *out0 = _mm_unpacklo_epi16(bg, rz);
    *out1 = _mm_unpackhi_epi16(bg, rz);
}

} // namespace

// Sizes are rounded up to a multiple of 16: width 100 becomes 112, and 112 stays. The source pitch
// follows the padded width, here 448 bytes, while the destination pitch starts as the default row
// size.
CMbcPixelConverter::CMbcPixelConverter(std::uint32_t width, std::uint32_t height, std::uint32_t rowSize,
                                       std::uint32_t alphaMask)
    : m_width(width), m_height(height), m_rowSize(rowSize), m_width16((width + 15) & ~15u),
      m_height16((height + 15) & ~15u), m_sourcePitch(m_width16 * 4), m_pitch(static_cast<std::int32_t>(rowSize)),
      m_alphaMask(alphaMask) {
    // The YCbCr rows read the image library's clamp table.
    InitImageLibrary();
}

// Only the 32-bit converters read this flag; the 24-bit ones run their plain loops in either case.
bool CMbcPixelConverter::SetCpuFeatures(std::uint32_t features) {
    m_sse2 = (features & 0x20) != 0;
    return true;
}

void CMbcPixelConverter::GetPaddedSize(std::uint32_t* width16, std::uint32_t* height16,
                                       std::uint32_t* sourcePitch) const {
    if (width16 != nullptr)
        *width16 = m_width16;
    if (height16 != nullptr)
        *height16 = m_height16;
    if (sourcePitch != nullptr)
        *sourcePitch = m_sourcePitch;
}

std::int32_t CMbcPixelConverter::ConvertFrame() {
    if (m_destination == nullptr || m_source == nullptr)
        return 0;
    std::uint8_t* destination = m_destination;
    const std::uint8_t* source = m_source;
    // Only the visible part is converted, so the padding on the right and at the bottom is
    // skipped. The destination pitch is signed: with a negative one, and the destination set to
    // the last row in memory, the picture is written bottom-up.
    for (std::uint32_t y = 0; y < m_height; ++y) {
        RowOut(destination, source, m_width);
        destination += m_pitch;
        source += m_sourcePitch;
    }
    Finish();
    return 1;
}

// ---- RGB, 24-bit ----

CMbcRgb24Converter::CMbcRgb24Converter(std::uint32_t width, std::uint32_t height)
    : CMbcPixelConverter(width, height, (3 * width + 3) & ~3u, 0) {}

// Drops the fourth byte. A row of 5 pixels writes 15 bytes of the default 16-byte row and leaves
// the last one as it was.
void CMbcRgb24Converter::RowOut(void* destination, const void* source, std::uint32_t count) {
    auto* d = static_cast<std::uint8_t*>(destination);
    const auto* s = static_cast<const std::uint8_t*>(source);
    for (std::uint32_t i = 0; i < count; ++i, d += 3, s += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
    }
}

void CMbcRgb24Converter::RowIn(void* destination, const void* source, std::uint32_t count) {
    auto* d = static_cast<std::uint8_t*>(destination);
    const auto* s = static_cast<const std::uint8_t*>(source);
    for (std::uint32_t i = 0; i < count; ++i, d += 4, s += 3) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 0xFF;
    }
}

// ---- RGB, 32-bit ----

CMbcRgb32Converter::CMbcRgb32Converter(std::uint32_t width, std::uint32_t height, std::uint32_t alphaMask)
    : CMbcPixelConverter(width, height, 4 * width, alphaMask) {}

namespace {

// Takes four pixels at a time with SSE2 and the rest one by one: 10 pixels are 8 and 2. A mask of
// 0 makes this a plain copy. The unaligned loads and stores allow any row address.
void OrMaskRow(std::uint8_t* d, const std::uint8_t* s, std::uint32_t count, std::uint32_t mask, bool sse2) {
    std::uint32_t i = 0;
    if (sse2) {
        const __m128i m = _mm_set1_epi32(static_cast<int>(mask));
        for (; i + 4 <= count; i += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 4),
                             _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4)), m));
    }
    for (; i < count; ++i)
        Store32(d + i * 4, Load32(s + i * 4) | mask);
}

} // namespace

void CMbcRgb32Converter::RowOut(void* destination, const void* source, std::uint32_t count) {
    OrMaskRow(static_cast<std::uint8_t*>(destination), static_cast<const std::uint8_t*>(source), count, m_alphaMask,
              m_sse2);
}

void CMbcRgb32Converter::RowIn(void* destination, const void* source, std::uint32_t count) {
    OrMaskRow(static_cast<std::uint8_t*>(destination), static_cast<const std::uint8_t*>(source), count, m_alphaMask,
              m_sse2);
}

// ---- YCbCr, 24-bit ----

CMbcYcc24Converter::CMbcYcc24Converter(std::uint32_t width, std::uint32_t height)
    : CMbcPixelConverter(width, height, (3 * width + 3) & ~3u, 0) {}

void CMbcYcc24Converter::RowOut(void* destination, const void* source, std::uint32_t count) {
    auto* d = static_cast<std::uint8_t*>(destination);
    const auto* s = static_cast<const std::uint8_t*>(source);
    for (std::uint32_t i = 0; i < count; ++i, d += 3, s += 4) {
        // The bytes are stored singly because a 4-byte store could run past the end of the row at
        // the last pixel.
        const std::uint32_t bgr = YccToBgr(Load32(s));
        d[0] = static_cast<std::uint8_t>(bgr);
        d[1] = static_cast<std::uint8_t>(bgr >> 8);
        d[2] = static_cast<std::uint8_t>(bgr >> 16);
    }
}

void CMbcYcc24Converter::RowIn(void* destination, const void* source, std::uint32_t count) {
    auto* d = static_cast<std::uint8_t*>(destination);
    const auto* s = static_cast<const std::uint8_t*>(source);
    for (std::uint32_t i = 0; i < count; ++i, d += 4, s += 3)
        Store32(d, BgrToYcc(s[0], s[1], s[2]) | 0xFF000000u);
}

// ---- YCbCr, 32-bit ----

CMbcYcc32Converter::CMbcYcc32Converter(std::uint32_t width, std::uint32_t height, std::uint32_t alphaMask)
    : CMbcPixelConverter(width, height, 4 * width, alphaMask) {}

void CMbcYcc32Converter::RowOut(void* destination, const void* source, std::uint32_t count) {
    auto* d = static_cast<std::uint8_t*>(destination);
    const auto* s = static_cast<const std::uint8_t*>(source);
    std::uint32_t i = 0;
    if (m_sse2) {
        // The converted pixels carry 0 in their top byte, so the picture's alpha can be ORed in,
        // then the mask. Alpha 0x40 stays 0x40 with mask 0 and becomes 0xFF with mask 0xFF000000.
        const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
        const __m128i mask = _mm_set1_epi32(static_cast<int>(m_alphaMask));
        for (; i + 8 <= count; i += 8) {
            const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4));
            const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4 + 16));
            __m128i c0, c1;
            YccToBgr8Sse2(p0, p1, &c0, &c1);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 4),
                             _mm_or_si128(_mm_or_si128(c0, _mm_and_si128(p0, alpha)), mask));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 4 + 16),
                             _mm_or_si128(_mm_or_si128(c1, _mm_and_si128(p1, alpha)), mask));
        }
        for (; i + 4 <= count; i += 4) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4));
            const __m128i out = _mm_or_si128(_mm_or_si128(YccToBgrSse2(p), _mm_and_si128(p, alpha)), mask);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 4), out);
        }
    }
    for (; i < count; ++i) {
        const std::uint32_t p = Load32(s + i * 4);
        Store32(d + i * 4, YccToBgr(p) | (p & 0xFF000000u) | m_alphaMask);
    }
}

void CMbcYcc32Converter::RowIn(void* destination, const void* source, std::uint32_t count) {
    auto* d = static_cast<std::uint8_t*>(destination);
    const auto* s = static_cast<const std::uint8_t*>(source);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t p = Load32(s + i * 4);
        const std::uint32_t alpha = (p & 0xFF000000u) | m_alphaMask;
        // BgrToYcc leaves the top byte 0, which makes room for the alpha.
        Store32(d + i * 4, BgrToYcc(p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF) | alpha);
    }
}
