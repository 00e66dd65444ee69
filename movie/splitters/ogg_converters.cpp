// The Ogg movie's row, frame and PCM converters, plain and SSE2.
#include "movie/splitters/ogg_converters.h"

#include <algorithm>
#include <cstring>

#include <emmintrin.h>

namespace {

// Rec. 601 with studio range, in 12-bit fixed point: every colour space a
// Theora header can name (none, Rec. 470M, Rec. 470BG) codes with this
// matrix.
constexpr int kLumaScale = 4769;
constexpr int kCrToR = 6537;
constexpr int kCbToG = 1605;
constexpr int kCrToG = 3330;
constexpr int kCbToB = 8263;

// Scaled sums can leave the byte range: y = 255 with neutral chroma gives 239 * 4769 >> 12 = 278,
// which becomes 255.
inline int Clamp255(int v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// With neutral chroma (128), y = 16 is black and y = 235 gives 219 * 4769 >> 12 = 254 in each
// channel, so 0xFFFEFEFE. The shift is arithmetic: a negative sum stays negative until Clamp255
// makes it 0.
inline std::uint32_t PixelOf(int y, int cb, int cr) {
    const int luma = (y - 16) * kLumaScale;
    const int u = cb - 128;
    const int v = cr - 128;
    const int r = Clamp255((luma + kCrToR * v) >> 12);
    const int g = Clamp255((luma - kCbToG * u - kCrToG * v) >> 12);
    const int b = Clamp255((luma + kCbToB * u) >> 12);
    return 0xFF000000u | static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 |
           static_cast<std::uint32_t>(b);
}

// A 16-bit pair per 32-bit lane: low half first.
inline __m128i Pair(int low, int high) {
    // The mask keeps the sign bits of a negative low half out of the high half: -3330 goes in as
    // 0xF2FE, not 0xFFFFF2FE.
    return _mm_set1_epi32(
        static_cast<int>((static_cast<std::uint32_t>(high) << 16) | (static_cast<std::uint32_t>(low) & 0xFFFFu)));
}

// Factors laid out for _mm_madd_epi16, which multiplies the 16-bit halves of each lane and adds
// the two 32-bit products. The data must be interleaved in the same order: luma with zero, Cr low
// with Cb high.
struct VectorConstants {
    __m128i luma = Pair(kLumaScale, 0);
    __m128i r = Pair(kCrToR, 0); // on (Cr, Cb) pairs
    __m128i g = Pair(-kCrToG, -kCbToG);
    __m128i b = Pair(0, kCbToB);
    __m128i lumaOffset = _mm_set1_epi16(16);
    __m128i chromaOffset = _mm_set1_epi16(128);
};

// memcpy reads exactly four bytes at any alignment, so a block does not touch bytes beyond its own
// samples.
inline __m128i Load4(const std::uint8_t* p) {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

// 8 pixels of 12-bit channel sums (two vectors of four lanes each) to BGRA.
inline void StorePixels(std::uint32_t* dst, __m128i rLo, __m128i rHi, __m128i gLo, __m128i gHi, __m128i bLo,
                        __m128i bHi, bool eight) {
    const __m128i r16 = _mm_packs_epi32(_mm_srai_epi32(rLo, 12), _mm_srai_epi32(rHi, 12));
    const __m128i g16 = _mm_packs_epi32(_mm_srai_epi32(gLo, 12), _mm_srai_epi32(gHi, 12));
    const __m128i b16 = _mm_packs_epi32(_mm_srai_epi32(bLo, 12), _mm_srai_epi32(bHi, 12));
    // Unsigned saturation does the work of Clamp255; the 16-bit sums packed above are small enough
    // to arrive here unchanged.
    const __m128i r8 = _mm_packus_epi16(r16, r16);
    const __m128i g8 = _mm_packus_epi16(g16, g16);
    const __m128i b8 = _mm_packus_epi16(b16, b16);
    // Blue with green and red with alpha, then both as 16-bit units, gives B, G, R, A in memory:
    // the little-endian layout of PixelOf's value.
    const __m128i bg = _mm_unpacklo_epi8(b8, g8);
    const __m128i ra = _mm_unpacklo_epi8(r8, _mm_set1_epi8(-1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi16(bg, ra));
    // With eight false the caller's block is four pixels, and this store would run past it.
    if (eight)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4), _mm_unpackhi_epi16(bg, ra));
}

} // namespace

void OggRowHalvedPlain(std::uint32_t* dst, const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                       std::uint32_t i0, std::uint32_t n) {
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint32_t i = i0 + k;
        // The chroma index comes from the absolute column, not from k, so an odd start works: i0 =
        // 5 takes y[5] with cb[2], then y[6] with cb[3].
        dst[k] = PixelOf(y[i], cb[i / 2], cr[i / 2]);
    }
}

void OggRowFullPlain(std::uint32_t* dst, const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                     std::uint32_t i0, std::uint32_t n) {
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint32_t i = i0 + k;
        dst[k] = PixelOf(y[i], cb[i], cr[i]);
    }
}

void OggRowHalvedSse2(std::uint32_t* dst, const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                      std::uint32_t i0, std::uint32_t n) {
    // Up to the next multiple of 8, so each block starts on a chroma pair.
    std::uint32_t k = std::min(n, (8 - i0 % 8) % 8);
    // With i0 = 5 and n = 20 this lead is 3 pixels, the loop does two blocks of 8 and the last
    // call does 1. A row shorter than the lead is finished here.
    OggRowHalvedPlain(dst, y, cb, cr, i0, k);
    const VectorConstants c;
    const __m128i zero = _mm_setzero_si128();
    for (; k + 8 <= n; k += 8) {
        const std::uint32_t i = i0 + k;
        const __m128i y16 = _mm_sub_epi16(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + i)), zero), c.lumaOffset);
        const __m128i yLo = _mm_madd_epi16(_mm_unpacklo_epi16(y16, zero), c.luma);
        const __m128i yHi = _mm_madd_epi16(_mm_unpackhi_epi16(y16, zero), c.luma);
        const __m128i cb16 = _mm_sub_epi16(_mm_unpacklo_epi8(Load4(cb + i / 2), zero), c.chromaOffset);
        const __m128i cr16 = _mm_sub_epi16(_mm_unpacklo_epi8(Load4(cr + i / 2), zero), c.chromaOffset);
        const __m128i crcb = _mm_unpacklo_epi16(cr16, cb16);
        // Doubling each (Cr, Cb) pair spreads it over its two pixels: pairs 0, 0, 1, 1 here and 2,
        // 2, 3, 3 below.
        const __m128i lo = _mm_unpacklo_epi32(crcb, crcb); // chroma of pixels 0..3
        const __m128i hi = _mm_unpackhi_epi32(crcb, crcb); // and of 4..7
        StorePixels(dst + k, _mm_add_epi32(yLo, _mm_madd_epi16(lo, c.r)), _mm_add_epi32(yHi, _mm_madd_epi16(hi, c.r)),
                    _mm_add_epi32(yLo, _mm_madd_epi16(lo, c.g)), _mm_add_epi32(yHi, _mm_madd_epi16(hi, c.g)),
                    _mm_add_epi32(yLo, _mm_madd_epi16(lo, c.b)), _mm_add_epi32(yHi, _mm_madd_epi16(hi, c.b)), true);
    }
    // Only dst is advanced; the planes are indexed by absolute column, so i0 + k carries the
    // position.
    OggRowHalvedPlain(dst + k, y, cb, cr, i0 + k, n - k);
}

void OggRowFullSse2(std::uint32_t* dst, const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                    std::uint32_t i0, std::uint32_t n) {
    // Each pixel has its own chroma here, so the length of this lead does not affect the colours.
    std::uint32_t k = std::min(n, (4 - i0 % 4) % 4);
    OggRowFullPlain(dst, y, cb, cr, i0, k);
    const VectorConstants c;
    const __m128i zero = _mm_setzero_si128();
    for (; k + 4 <= n; k += 4) {
        const std::uint32_t i = i0 + k;
        const __m128i y16 = _mm_sub_epi16(_mm_unpacklo_epi8(Load4(y + i), zero), c.lumaOffset);
        const __m128i luma = _mm_madd_epi16(_mm_unpacklo_epi16(y16, zero), c.luma);
        const __m128i cb16 = _mm_sub_epi16(_mm_unpacklo_epi8(Load4(cb + i), zero), c.chromaOffset);
        const __m128i cr16 = _mm_sub_epi16(_mm_unpacklo_epi8(Load4(cr + i), zero), c.chromaOffset);
        const __m128i crcb = _mm_unpacklo_epi16(cr16, cb16);
        const __m128i r = _mm_add_epi32(luma, _mm_madd_epi16(crcb, c.r));
        const __m128i g = _mm_add_epi32(luma, _mm_madd_epi16(crcb, c.g));
        const __m128i b = _mm_add_epi32(luma, _mm_madd_epi16(crcb, c.b));
        // Each register holds four sums and is passed twice to fill the packs; false keeps the
        // duplicates from being stored.
        StorePixels(dst + k, r, r, g, g, b, b, false);
    }
    OggRowFullPlain(dst + k, y, cb, cr, i0 + k, n - k);
}

namespace {

// The product is signed and pointer-sized, so a negative stride steps backwards through memory.
inline const std::uint8_t* RowOf(const OggPlane& plane, std::uint32_t row) {
    return plane.data + static_cast<std::ptrdiff_t>(row) * plane.stride;
}

} // namespace

// Needs a halved row converter. Chroma rows follow the absolute luma row: with region.y = 3, luma
// row 3 uses chroma row 1, and rows 4 and 5 use row 2.
void OggFrame420(const OggFrameRecord& frame, const OggPictureRegion& region, std::uint8_t* dst,
                 std::uint64_t dstStride, OggRowConverter row) {
    for (std::uint32_t r = 0; r < region.height; ++r, dst += dstStride) {
        const std::uint32_t source = region.y + r;
        row(reinterpret_cast<std::uint32_t*>(dst), RowOf(frame.planes[0], source), RowOf(frame.planes[1], source / 2),
            RowOf(frame.planes[2], source / 2), region.x, region.width);
    }
}

// The row converter settles the horizontal sampling: halved for 4:2:2, full for 4:4:4.
void OggFrameRowPerRow(const OggFrameRecord& frame, const OggPictureRegion& region, std::uint8_t* dst,
                       std::uint64_t dstStride, OggRowConverter row) {
    for (std::uint32_t r = 0; r < region.height; ++r, dst += dstStride) {
        const std::uint32_t source = region.y + r;
        row(reinterpret_cast<std::uint32_t*>(dst), RowOf(frame.planes[0], source), RowOf(frame.planes[1], source),
            RowOf(frame.planes[2], source), region.x, region.width);
    }
}

// Both range tests come before the cast, as converting an out-of-range float to int is undefined.
// A NaN fails both and needs its own test. 0.5 gives 16383 and -1.0 gives -32767.
std::int16_t OggPcmSamplePlain(float value) {
    const float scaled = value * 32767.0f;
    if (scaled >= 32767.0f)
        return 32767;
    if (scaled <= -32768.0f)
        return -32768;
    if (scaled != scaled)
        return 0; // not a number
    return static_cast<std::int16_t>(static_cast<int>(scaled));
}

std::size_t OggPcmPlain(std::int16_t* dst, const float* const* pcm, int channels, std::size_t from, std::size_t n,
                        std::size_t capacityFrames) {
    // Capacity counts frames, not samples, so dst needs room for take * channels values.
    const std::size_t take = std::min(n, capacityFrames);
    for (std::size_t f = 0; f < take; ++f)
        for (int ch = 0; ch < channels; ++ch)
            *dst++ = OggPcmSamplePlain(pcm[ch][from + f]);
    return take;
}

namespace {

// × 32768, clamped in float so that values past the 32-bit range saturate
// too, then truncated toward zero.
inline __m128i ScaleVector(__m128 v) {
    v = _mm_mul_ps(v, _mm_set1_ps(32768.0f));
    v = _mm_max_ps(_mm_min_ps(v, _mm_set1_ps(32767.0f)), _mm_set1_ps(-32768.0f));
    return _mm_cvttps_epi32(v);
}

} // namespace

// Output is indexed by frame alone, so channels must be 1; it is only handed on to OggPcmPlain for
// the tail.
std::size_t OggPcmMonoSse2(std::int16_t* dst, const float* const* pcm, int channels, std::size_t from, std::size_t n,
                           std::size_t capacityFrames) {
    const std::size_t take = std::min(n, capacityFrames);
    const float* p = pcm[0] + from;
    std::size_t f = 0;
    for (; f + 8 <= take; f += 8) {
        const __m128i lo = ScaleVector(_mm_loadu_ps(p + f));
        const __m128i hi = ScaleVector(_mm_loadu_ps(p + f + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + f), _mm_packs_epi32(lo, hi));
    }
    // The last 0 to 7 frames use the plain scale: 0.5 is 16384 in a block but 16383 here.
    OggPcmPlain(dst + f, pcm, channels, from + f, take - f, take - f);
    return take;
}

// Reads pcm[0] and pcm[1] and writes two samples per frame, so channels must be 2 for the tail to
// continue the same layout.
std::size_t OggPcmStereoSse2(std::int16_t* dst, const float* const* pcm, int channels, std::size_t from, std::size_t n,
                             std::size_t capacityFrames) {
    const std::size_t take = std::min(n, capacityFrames);
    const float* left = pcm[0] + from;
    const float* right = pcm[1] + from;
    std::size_t f = 0;
    for (; f + 4 <= take; f += 4) {
        const __m128i l = ScaleVector(_mm_loadu_ps(left + f));
        const __m128i r = ScaleVector(_mm_loadu_ps(right + f));
        // The unpacks give l0 r0 l1 r1 and l2 r2 l3 r3; the pack then narrows them with the order
        // kept.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * f),
                         _mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r)));
    }
    OggPcmPlain(dst + 2 * f, pcm, channels, from + f, take - f, take - f);
    return take;
}
