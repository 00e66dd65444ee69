// The outline filter of smooth text, plain and SSE2.
#include "gui/text/text_outline.h"

#include <emmintrin.h>

#include <algorithm>

#include "image/surface/image.h"

// Puts the edge colour under one source pixel. The early returns cover opaque ink, no edge at all,
// and an edge with no ink on it; only what is left needs the division by the joint alpha.
// OutlineEight has to follow the same cases and the same rounding, or blocks and row tails would
// differ.
std::uint32_t OutlinePixel(std::uint32_t s, std::uint32_t m, std::uint32_t edge) {
    const std::uint32_t a = s >> 24;
    if (a == 255)
        return s;
    const std::uint32_t d = 256 - m;
    // The edge alpha rises steeply for faint neighbours: m = 128 gives (65536 - 16384) >> 8 = 192,
    // and with an opaque edge ea = (192 * 255 + 255) >> 8 = 192. With m = 0 the product is 0 and
    // ea is 0, so the pixel stays as it is.
    const std::uint32_t e = ((65536 - d * d) >> 8) * (edge >> 24) + 255;
    const std::uint32_t ea = e >> 8;
    if (ea == 0)
        return s;
    if (a == 0)
        return (ea << 24) | (edge & 0x00FFFFFF);
    // The weights a and w add up to exactly alpha: a = 128 and ea = 192 give w = 96 and alpha =
    // 224. As a is below 256, alpha cannot pass 255, so it stays a valid index and fits the top
    // byte.
    const std::uint32_t w = ((256 - a) * ea) >> 8;
    const std::uint32_t alpha = (((256 - ea) * a) >> 8) + ea;
    const std::uint32_t r = ReciprocalTable[alpha][0];
    std::uint32_t out = alpha << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        const std::uint32_t sc = (s >> shift) & 0xFF;
        const std::uint32_t ec = (edge >> shift) & 0xFF;
        out |= std::min<std::uint32_t>(255, ((sc * a + w * ec + 255) * r) >> 14) << shift;
    }
    return out;
}

namespace {

// Diagonal neighbours do not count. It reads one pixel to each side and one row up and down, so
// the centre must not lie on the rim of the source.
std::uint32_t NeighbourAlpha(const std::uint32_t* centre, std::int64_t pitch) {
    return std::max({centre[-1] >> 24, centre[1] >> 24, centre[-pitch] >> 24, centre[pitch] >> 24});
}

} // namespace

void ApplyTextOutlineScalar(const TextOutlineRows& rows, std::uint32_t edge) {
    for (std::uint32_t y = 0; y < rows.height; ++y) {
        // Skipping two rows and two columns puts target pixel (0, 0) on the first pixel inside the
        // border, which keeps the neighbours of the outermost pixels within the source.
        const std::uint32_t* src = rows.source + (std::int64_t{y} + 2) * rows.sourcePitch + 2;
        std::uint32_t* dst = rows.target + std::int64_t{y} * rows.targetPitch;
        for (std::uint32_t x = 0; x < rows.width; ++x)
            dst[x] = OutlinePixel(src[x], NeighbourAlpha(src + x, rows.sourcePitch), edge);
    }
}

namespace {

// Eight pixels in 16-bit lanes. Every product below stays under 65536, so the
// low half of a 16-bit multiply is exact. The channel division by A goes
// through r4 = 4 * floor(16320 / A): (sum * r) >> 14 is the high half of
// sum * r4, and a sum past 16 bits (saturated) is past 255 in the end anyway,
// since r4 >= 256.
struct OutlineEdge {
    // The edge colour spread over all eight lanes, set once per image. channel[0] is the lowest
    // byte of the pixel, in step with the shift 8 * c used for the source.
    __m128i alpha, channel[3];
};

inline __m128i AlphaOf(__m128i p0, __m128i p1) {
    return _mm_packs_epi32(_mm_srli_epi32(p0, 24), _mm_srli_epi32(p1, 24));
}

inline __m128i ChannelOf(__m128i p0, __m128i p1, int shift) {
    const __m128i byte = _mm_set1_epi32(0xFF);
    return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, shift), byte),
                           _mm_and_si128(_mm_srli_epi32(p1, shift), byte));
}

// Each mask lane must be all ones or all zeros, as the compare instructions give it; anything else
// would mix bits of both values.
inline __m128i Select16(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// floor(16320 / alpha) * 4; single precision gives the floor exactly for
// alpha 1..255.
inline __m128i Reciprocal4(__m128i alpha) {
    const __m128i zero = _mm_setzero_si128();
    const __m128 n = _mm_set1_ps(16320.0f);
    const __m128i one = _mm_set1_epi16(1);
    // Lanes with alpha 0 divide by 1 instead. Their result is dropped later, because alpha 0 means
    // ea is 0 and the source pixel is kept. The largest quotient, 16320, fits the signed pack, and
    // four times that, 65280, still fits 16 unsigned bits.
    const __m128i safe = _mm_max_epi16(alpha, one);
    const __m128i lo = _mm_cvttps_epi32(_mm_div_ps(n, _mm_cvtepi32_ps(_mm_unpacklo_epi16(safe, zero))));
    const __m128i hi = _mm_cvttps_epi32(_mm_div_ps(n, _mm_cvtepi32_ps(_mm_unpackhi_epi16(safe, zero))));
    return _mm_slli_epi16(_mm_packs_epi32(lo, hi), 2);
}

// Computes all cases for eight pixels and picks the right one per lane at the end. It reads from
// src - 1 to src + 8 and eight pixels in the rows above and below, and writes eight pixels to dst.
void OutlineEight(const std::uint32_t* src, std::int64_t pitch, std::uint32_t* dst, const OutlineEdge& edge) {
    const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4));
    // The byte-wise maximum of the neighbours holds the largest alpha on top.
    const __m128i n0 = _mm_max_epu8(_mm_max_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src - 1)),
                                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 1))),
                                    _mm_max_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src - pitch)),
                                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + pitch))));
    const __m128i n1 = _mm_max_epu8(_mm_max_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3)),
                                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 5))),
                                    _mm_max_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 - pitch)),
                                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 + pitch))));
    const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i zero = _mm_setzero_si128();
    const __m128i ink = _mm_and_si128(_mm_or_si128(_mm_or_si128(s0, s1), _mm_or_si128(n0, n1)), alphaMask);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(ink, zero)) == 0xFFFF) {
        // No ink here nor around: the pixels pass unchanged.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), s0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4), s1);
        return;
    }
    const __m128i c255 = _mm_set1_epi16(255);
    const __m128i c256 = _mm_set1_epi16(256);
    const __m128i a = AlphaOf(s0, s1);
    const __m128i m = AlphaOf(n0, n1);
    // 65536 - (256 - m)^2 = m * (512 - m)
    const __m128i t = _mm_srli_epi16(_mm_mullo_epi16(m, _mm_sub_epi16(_mm_set1_epi16(512), m)), 8);
    const __m128i ea = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(t, edge.alpha), c255), 8);
    const __m128i w = _mm_srli_epi16(_mm_mullo_epi16(_mm_sub_epi16(c256, a), ea), 8);
    const __m128i alpha = _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_sub_epi16(c256, ea), a), 8), ea);
    const __m128i r4 = Reciprocal4(alpha);
    // These masks stand for the early returns of OutlinePixel. keep is applied outside bare, so a
    // pixel with neither ink nor edge keeps its source value instead of taking the edge colour.
    const __m128i keep = _mm_or_si128(_mm_cmpeq_epi16(a, c255), _mm_cmpeq_epi16(ea, zero));
    const __m128i bare = _mm_cmpeq_epi16(a, zero);
    __m128i out[4];
    for (int c = 0; c < 3; ++c) {
        const __m128i sc = ChannelOf(s0, s1, 8 * c);
        const __m128i sum =
            _mm_adds_epu16(_mm_adds_epu16(_mm_mullo_epi16(sc, a), _mm_mullo_epi16(w, edge.channel[c])), c255);
        const __m128i q = _mm_mulhi_epu16(sum, r4);
        // This is the minimum of q and 255. At alpha 1 with a sum of 510, r4 is 65280 and q is
        // 508; taking off the excess of 253 leaves 255.
        const __m128i blended = _mm_sub_epi16(q, _mm_subs_epu16(q, c255));
        out[c] = Select16(keep, sc, Select16(bare, edge.channel[c], blended));
    }
    out[3] = Select16(keep, a, Select16(bare, ea, alpha));
    const __m128i low = _mm_or_si128(out[0], _mm_slli_epi16(out[1], 8));
    const __m128i high = _mm_or_si128(out[2], _mm_slli_epi16(out[3], 8));
    // Interleaving the two halves puts bytes 0 to 3 of each pixel back in order, the first four
    // pixels in the low result.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi16(low, high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4), _mm_unpackhi_epi16(low, high));
}

} // namespace

void ApplyTextOutlineSse2(const TextOutlineRows& rows, std::uint32_t edge) {
    OutlineEdge e;
    e.alpha = _mm_set1_epi16(static_cast<short>(edge >> 24));
    for (int c = 0; c < 3; ++c)
        e.channel[c] = _mm_set1_epi16(static_cast<short>((edge >> (8 * c)) & 0xFF));
    const std::int64_t pitch = rows.sourcePitch;
    for (std::uint32_t y = 0; y < rows.height; ++y) {
        const std::uint32_t* src = rows.source + (std::int64_t{y} + 2) * pitch + 2;
        std::uint32_t* dst = rows.target + std::int64_t{y} * rows.targetPitch;
        std::uint32_t x = 0;
        // A width of 19 takes two blocks for pixels 0 to 15 and leaves 16 to 18 to OutlinePixel,
        // so a block does not write past the row.
        for (; x + 8 <= rows.width; x += 8)
            OutlineEight(src + x, pitch, dst + x, e);
        for (; x < rows.width; ++x)
            dst[x] = OutlinePixel(src[x], NeighbourAlpha(src + x, pitch), edge);
    }
}

bool ApplyTextOutline(CImage* target, CImage* source, std::uint32_t edge) {
    // The filter reads neighbours while it writes, so one image cannot be both source and target.
    if (target == nullptr || source == nullptr || target == source)
        return false;
    std::uint32_t tw = 0, th = 0, sw = 0, sh = 0;
    target->GetSize(&tw, &th);
    source->GetSize(&sw, &sh);
    // The sizes are widened first, so that adding the border of 4 cannot wrap a 32-bit width or
    // height.
    if (PixelFormatBitCount(target->GetFormat()) != 32 || PixelFormatBitCount(source->GetFormat()) != 32 ||
        std::uint64_t{sw} < std::uint64_t{tw} + 4 || std::uint64_t{sh} < std::uint64_t{th} + 4)
        return false;
    InitImageLibrary();
    CImageLock sourceLock(source);
    CImageLock targetLock(target);
    if (!sourceLock.IsLocked() || !targetLock.IsLocked())
        return false;
    TextOutlineRows rows;
    rows.target = reinterpret_cast<std::uint32_t*>(targetLock.GetBits());
    // The lock gives the pitch in bytes, while the rows are stepped in 32-bit pixels.
    rows.targetPitch = targetLock.GetPitch() / 4;
    rows.source = reinterpret_cast<const std::uint32_t*>(sourceLock.GetBits());
    rows.sourcePitch = sourceLock.GetPitch() / 4;
    rows.width = tw;
    rows.height = th;
    if (CpuHasSse2())
        ApplyTextOutlineSse2(rows, edge);
    else
        ApplyTextOutlineScalar(rows, edge);
    return true;
}
