// Row loops of the one-image pixel operations: per-pixel rules and their
// SSE2 and AVX2 block forms.

#include "image/effects/pixel_op_rows.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "image/effects/pixel_ops.h"
#include "image/effects/pixel_walk.h"
#include "image/surface/pixel_format.h"
#include "image/surface/pixel_op.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define PIXEL_ROWS_SSE2 1
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define PIXEL_ROWS_AVX2 1
#endif
#endif

namespace {

constexpr std::uint32_t kColour = 0x00FFFFFFu;
constexpr std::uint32_t kTop = 0xFF000000u;

bool Served(std::uint32_t op, std::uint32_t format) {
    const bool a8 = format == PixelFormat::A8, x8 = format == PixelFormat::X8R8G8B8;
    if (!a8 && !x8 && format != PixelFormat::A8R8G8B8)
        return false;
    switch (op) {
    case PixelOp::FillKeyed:
        return x8;
    case PixelOp::Sepia:
    case PixelOp::Gray:
        return !a8;
    case PixelOp::Add:
    case PixelOp::Subtract:
    case PixelOp::Multiply:
    case PixelOp::Invert:
    case PixelOp::Threshold:
        return true;
    default:
        return false;
    }
}

// The key every 32-bit pixel is compared with as a whole: the stored key on
// X8R8G8B8; on A8R8G8B8 sepia, grey and invert leave only all-zero pixels.
std::uint32_t WholeKey(const PixelRowArgs& args) {
    return args.m_format == PixelFormat::X8R8G8B8 ? args.m_key32 : 0u;
}

// ---- Per-pixel rules -------------------------------------------------------

inline std::uint32_t AddByte(std::uint32_t p, std::uint32_t c) {
    return std::min(p + c, 255u);
}
inline std::uint32_t SubByte(std::uint32_t p, std::uint32_t c) {
    return p > c ? p - c : 0u;
}
inline std::uint32_t MulByte(std::uint32_t p, std::uint32_t c) {
    return (p * c + 255) >> 8;
}

using pixelwalk::EachByte;
using pixelwalk::EachPixel32;

// Each channel's result for every byte, where it depends only on that
// channel and the value: worked out once per call.
struct ChannelTable {
    std::uint8_t m_out[4][256];

    template <class F> explicit ChannelTable(F rule) {
        for (std::uint32_t ch = 0; ch < 4; ++ch)
            for (std::uint32_t p = 0; p < 256; ++p)
                m_out[ch][p] = static_cast<std::uint8_t>(rule(ch, p));
    }
    std::uint32_t Map(std::uint32_t p) const {
        return static_cast<std::uint32_t>(m_out[0][p & 0xFF]) |
               static_cast<std::uint32_t>(m_out[1][(p >> 8) & 0xFF]) << 8 |
               static_cast<std::uint32_t>(m_out[2][(p >> 16) & 0xFF]) << 16 |
               static_cast<std::uint32_t>(m_out[3][p >> 24]) << 24;
    }
};

// Add, subtract and multiply: A8 against the value's alpha, A8R8G8B8 all
// four bytes, X8R8G8B8 the colour bytes with the X byte kept and the
// whole-pixel key test.
void SaturatePerPixel(std::uint32_t op, const PixelRowArgs& args, const PixelArea& area) {
    const auto rule = op == PixelOp::Add ? AddByte : op == PixelOp::Subtract ? SubByte : MulByte;
    const std::uint32_t value = args.m_value;
    if (args.m_format == PixelFormat::A8) {
        const ChannelTable t([&](std::uint32_t, std::uint32_t p) { return rule(p, value >> 24); });
        EachByte(area, [&](std::uint32_t p) { return t.m_out[0][p]; });
        return;
    }
    const bool x8 = args.m_format == PixelFormat::X8R8G8B8;
    const ChannelTable t(
        [&](std::uint32_t ch, std::uint32_t p) { return x8 && ch == 3 ? p : rule(p, (value >> (8 * ch)) & 0xFF); });
    if (x8)
        EachPixel32(area, [&](std::uint32_t p) { return p == args.m_key32 ? p : t.Map(p); });
    else
        EachPixel32(area, [&](std::uint32_t p) { return t.Map(p); });
}

// Threshold: each colour channel 255 when at least the value's channel,
// else 0. A8 against the value's alpha; X8R8G8B8 with the 24-bit key test
// and the X byte set to 255; A8R8G8B8 keeps alpha and has no key test.
void ThresholdPerPixel(const PixelRowArgs& args, const PixelArea& area) {
    const std::uint32_t value = args.m_value;
    if (args.m_format == PixelFormat::A8) {
        const std::uint32_t level = value >> 24;
        EachByte(area, [&](std::uint32_t p) { return p >= level ? 255u : 0u; });
        return;
    }
    const bool x8 = args.m_format == PixelFormat::X8R8G8B8;
    const ChannelTable t([&](std::uint32_t ch, std::uint32_t p) {
        if (ch == 3)
            return x8 ? 255u : p;
        return p >= ((value >> (8 * ch)) & 0xFF) ? 255u : 0u;
    });
    if (x8) {
        const std::uint32_t key = args.m_key24 & kColour;
        EachPixel32(area, [&](std::uint32_t p) { return (p & kColour) == key ? p : t.Map(p); });
    } else {
        EachPixel32(area, [&](std::uint32_t p) { return t.Map(p); });
    }
}

void RunPerPixel(std::uint32_t op, const PixelRowArgs& args, const PixelArea& area) {
    switch (op) {
    case PixelOp::FillKeyed: {
        const std::uint32_t fill = kTop | (args.m_value & kColour), key = args.m_key24 & kColour;
        EachPixel32(area, [&](std::uint32_t p) { return (p & kColour) == key ? p : fill; });
        break;
    }
    case PixelOp::Add:
    case PixelOp::Subtract:
    case PixelOp::Multiply:
        SaturatePerPixel(op, args, area);
        break;
    case PixelOp::Sepia:
    case PixelOp::Gray: {
        const auto rule = op == PixelOp::Sepia ? SepiaPixel : GrayPixel;
        const std::uint32_t key = WholeKey(args);
        EachPixel32(area, [&](std::uint32_t p) { return p == key ? p : rule(p); });
        break;
    }
    case PixelOp::Invert:
        if (args.m_format == PixelFormat::A8) {
            EachByte(area, [](std::uint32_t p) { return 255 - p; });
        } else {
            const std::uint32_t key = WholeKey(args);
            EachPixel32(area, [&](std::uint32_t p) { return p == key ? p : p ^ kColour; });
        }
        break;
    default:
        ThresholdPerPixel(args, area);
        break;
    }
}

#if defined(PIXEL_ROWS_SSE2)

// ---- Block forms ------------------------------------------------------------
// A step maps 16 bytes (four 32-bit pixels or sixteen A8 pixels) at a time;
// every lane is computed as its pixel's rule, so the block forms agree with
// the per-pixel rules bit for bit. Steps that offer Wide() map 32 bytes with
// the same lane arithmetic.

inline __m128i Splat(std::uint32_t v) {
    return _mm_set1_epi32(static_cast<int>(v));
}

// Where mask is set the pixel stays as it was.
inline __m128i Keep(__m128i mask, __m128i kept, __m128i changed) {
    return _mm_or_si128(_mm_and_si128(mask, kept), _mm_andnot_si128(mask, changed));
}

// The value's bytes as the 16-byte blocks meet them: A8 repeats the alpha
// byte, the 32-bit formats repeat the four bytes (a row starts on a pixel,
// so each byte meets its own channel).
std::uint32_t BytePattern(const PixelRowArgs& args, std::uint32_t value) {
    return args.m_format == PixelFormat::A8 ? (value >> 24) * 0x01010101u : value;
}

#if defined(PIXEL_ROWS_AVX2)
__attribute__((target("avx2"))) inline __m256i KeepWide(__m256i mask, __m256i kept, __m256i changed) {
    return _mm256_blendv_epi8(changed, kept, mask);
}
#endif

// Sepia's K >> 10 for blue, green and red.
constexpr std::int32_t kSepiaBlue = -42152014 >> 10;
constexpr std::int32_t kSepiaGreen = -2310064 >> 10;
constexpr std::int32_t kSepiaRed = 21054632 >> 10;

template <std::uint32_t Op, bool Keyed> struct SaturateStep {
    __m128i m_bytes; // add and subtract: the value's bytes
    __m128i m_even;  // multiply: the factors of bytes 0 and 2 of each word pair, in 16-bit lanes
    __m128i m_odd;   // multiply: the factors of bytes 1 and 3
    __m128i m_key;

    explicit SaturateStep(const PixelRowArgs& args) {
        const bool x8 = args.m_format == PixelFormat::X8R8G8B8;
        // On X8R8G8B8 the X byte meets 0 in add and subtract and 256 in
        // multiply, which all give it back: (x * 256 + 255) >> 8 = x.
        const std::uint32_t value = BytePattern(args, args.m_value);
        m_bytes = Splat(x8 ? value & kColour : value);
        auto factor = [&](int ch) { return x8 && ch == 3 ? 256u : (value >> (8 * ch)) & 0xFF; };
        m_even = Splat(factor(0) | factor(2) << 16);
        m_odd = Splat(factor(1) | factor(3) << 16);
        m_key = Splat(args.m_key32);
    }

    __m128i operator()(__m128i v) const {
        __m128i r;
        if constexpr (Op == PixelOp::Add) {
            r = _mm_adds_epu8(v, m_bytes);
        } else if constexpr (Op == PixelOp::Subtract) {
            r = _mm_subs_epu8(v, m_bytes);
        } else {
            // Each byte in a 16-bit lane: (p * c + 255) >> 8 fits 16 bits.
            const __m128i round = _mm_set1_epi16(255);
            const __m128i even = _mm_srli_epi16(
                _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi16(0xFF)), m_even), round), 8);
            const __m128i odd = _mm_and_si128(_mm_add_epi16(_mm_mullo_epi16(_mm_srli_epi16(v, 8), m_odd), round),
                                              _mm_set1_epi16(static_cast<short>(0xFF00)));
            r = _mm_or_si128(even, odd);
        }
        if constexpr (Keyed)
            r = Keep(_mm_cmpeq_epi32(v, m_key), v, r);
        return r;
    }

#if defined(PIXEL_ROWS_AVX2)
    __attribute__((target("avx2"))) __m256i Wide(__m256i v) const {
        __m256i r;
        if constexpr (Op == PixelOp::Add) {
            r = _mm256_adds_epu8(v, _mm256_broadcastsi128_si256(m_bytes));
        } else if constexpr (Op == PixelOp::Subtract) {
            r = _mm256_subs_epu8(v, _mm256_broadcastsi128_si256(m_bytes));
        } else {
            const __m256i round = _mm256_set1_epi16(255);
            const __m256i even =
                _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi16(0xFF)),
                                                                      _mm256_broadcastsi128_si256(m_even)),
                                                   round),
                                  8);
            const __m256i odd = _mm256_and_si256(
                _mm256_add_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(v, 8), _mm256_broadcastsi128_si256(m_odd)),
                                 round),
                _mm256_set1_epi16(static_cast<short>(0xFF00)));
            r = _mm256_or_si256(even, odd);
        }
        if constexpr (Keyed)
            r = KeepWide(_mm256_cmpeq_epi32(v, _mm256_broadcastsi128_si256(m_key)), v, r);
        return r;
    }
#endif
};

// Luma in 32-bit lanes: B and R as the word pair of each pixel against
// (116, 306), G and A against (601, 0).
inline __m128i Luma10(__m128i v) {
    const __m128i br = _mm_and_si128(v, Splat(0x00FF00FFu));
    const __m128i ga = _mm_srli_epi16(v, 8);
    return _mm_add_epi32(_mm_madd_epi16(br, Splat(116u | 306u << 16)), _mm_madd_epi16(ga, Splat(601u)));
}

template <bool Sepia> struct LumaStep {
    __m128i m_key;

    explicit LumaStep(const PixelRowArgs& args) : m_key(Splat(WholeKey(args))) {}

    __m128i operator()(__m128i v) const {
        const __m128i y10 = Luma10(v);
        __m128i r;
        if constexpr (Sepia) {
            // ((Y10 << 10) + K) >> 20 is (Y10 + (K >> 10)) >> 10: K's low ten
            // bits never carry into bit 20. Scaled by 64, each channel's sum
            // holds the channel as the signed upper half of its lane, and
            // the unsigned pack clamps it to 0..255 from however far outside.
            const __m128i y = _mm_slli_epi32(y10, 6);
            const __m128i b = _mm_add_epi32(y, _mm_set1_epi32(kSepiaBlue * 64));
            const __m128i g = _mm_add_epi32(y, _mm_set1_epi32(kSepiaGreen * 64));
            const __m128i red = _mm_add_epi32(y, _mm_set1_epi32(kSepiaRed * 64));
            const __m128i bg = _mm_or_si128(_mm_srli_epi32(b, 16), _mm_and_si128(g, Splat(0xFFFF0000u)));
            // Bytes b0 g0 b1 g1 b2 g2 b3 g3 r0 0 r1 0 r2 0 r3 0, then the word
            // pairs interleaved back into pixels.
            const __m128i planes = _mm_packus_epi16(bg, _mm_srli_epi32(red, 16));
            r = _mm_unpacklo_epi16(planes, _mm_srli_si128(planes, 8));
        } else {
            const __m128i y = _mm_srli_epi32(y10, 10);
            r = _mm_or_si128(_mm_or_si128(y, _mm_slli_epi32(y, 8)), _mm_slli_epi32(y, 16));
        }
        // The alpha byte always stays, and the whole pixel where the key
        // test passes.
        return Keep(_mm_or_si128(_mm_cmpeq_epi32(v, m_key), Splat(kTop)), v, r);
    }

#if defined(PIXEL_ROWS_AVX2)
    __attribute__((target("avx2"))) __m256i Wide(__m256i v) const {
        const __m256i br = _mm256_and_si256(v, _mm256_set1_epi32(0x00FF00FF));
        const __m256i ga = _mm256_srli_epi16(v, 8);
        const __m256i y10 = _mm256_add_epi32(_mm256_madd_epi16(br, _mm256_set1_epi32(116 | 306 << 16)),
                                             _mm256_madd_epi16(ga, _mm256_set1_epi32(601)));
        __m256i r;
        if constexpr (Sepia) {
            // As the narrow step: one word blend pairs blue and green, the
            // unsigned pack clamps, one byte shuffle makes pixels again.
            const __m256i y = _mm256_slli_epi32(y10, 6);
            const __m256i b = _mm256_add_epi32(y, _mm256_set1_epi32(kSepiaBlue * 64));
            const __m256i g = _mm256_add_epi32(y, _mm256_set1_epi32(kSepiaGreen * 64));
            const __m256i red = _mm256_add_epi32(y, _mm256_set1_epi32(kSepiaRed * 64));
            const __m256i bg = _mm256_blend_epi16(_mm256_srli_epi32(b, 16), g, 0xAA);
            const __m256i planes = _mm256_packus_epi16(bg, _mm256_srli_epi32(red, 16));
            const __m256i order =
                _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 1, 8, -1, 2, 3, 10, -1, 4, 5, 12, -1, 6, 7, 14, -1));
            r = _mm256_shuffle_epi8(planes, order);
        } else {
            // Y (below 256) from byte 0 of each pixel into bytes 0 to 2.
            const __m256i y = _mm256_srli_epi32(y10, 10);
            const __m256i spread =
                _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 0, 0, -1, 4, 4, 4, -1, 8, 8, 8, -1, 12, 12, 12, -1));
            r = _mm256_shuffle_epi8(y, spread);
        }
        // The alpha byte always stays, and the whole pixel where the key
        // test passes.
        const __m256i kept = _mm256_or_si256(_mm256_cmpeq_epi32(v, _mm256_broadcastsi128_si256(m_key)),
                                             _mm256_set1_epi32(static_cast<int>(kTop)));
        return KeepWide(kept, v, r);
    }
#endif
};

// Invert: A8 flips every byte; the 32-bit formats flip the colour bytes of
// pixels that fail the whole-pixel key test.
template <bool Bytes> struct InvertStep {
    __m128i m_key;

    explicit InvertStep(const PixelRowArgs& args) : m_key(Splat(WholeKey(args))) {}

    __m128i operator()(__m128i v) const {
        if constexpr (Bytes)
            return _mm_xor_si128(v, _mm_set1_epi32(-1));
        else
            return Keep(_mm_cmpeq_epi32(v, m_key), v, _mm_xor_si128(v, Splat(kColour)));
    }

#if defined(PIXEL_ROWS_AVX2)
    __attribute__((target("avx2"))) __m256i Wide(__m256i v) const {
        if constexpr (Bytes) {
            return _mm256_xor_si256(v, _mm256_set1_epi32(-1));
        } else {
            return KeepWide(_mm256_cmpeq_epi32(v, _mm256_broadcastsi128_si256(m_key)), v,
                            _mm256_xor_si256(v, _mm256_set1_epi32(static_cast<int>(kColour))));
        }
    }
#endif
};

// The keyed fill of X8R8G8B8: every pixel failing the 24-bit key test.
struct FillKeyedStep {
    __m128i m_fill;
    __m128i m_key;

    explicit FillKeyedStep(const PixelRowArgs& args)
        : m_fill(Splat(kTop | (args.m_value & kColour))), m_key(Splat(args.m_key24 & kColour)) {}

    __m128i operator()(__m128i v) const {
        return Keep(_mm_cmpeq_epi32(_mm_and_si128(v, Splat(kColour)), m_key), v, m_fill);
    }
};

// Threshold: p >= c exactly where max(p, c) = p.
template <std::uint32_t Format> struct ThresholdStep {
    __m128i m_levels;
    __m128i m_key;

    explicit ThresholdStep(const PixelRowArgs& args)
        : m_levels(Splat(BytePattern(args, args.m_value))), m_key(Splat(args.m_key24 & kColour)) {}

    __m128i operator()(__m128i v) const {
        const __m128i at = _mm_cmpeq_epi8(_mm_max_epu8(v, m_levels), v);
        if constexpr (Format == PixelFormat::A8)
            return at;
        else if constexpr (Format == PixelFormat::A8R8G8B8)
            return _mm_or_si128(_mm_and_si128(at, Splat(kColour)), _mm_and_si128(v, Splat(kTop)));
        else
            return Keep(_mm_cmpeq_epi32(_mm_and_si128(v, Splat(kColour)), m_key), v, _mm_or_si128(at, Splat(kTop)));
    }
};

// A row's last bytes, fewer than one block: copied into a scratch block,
// mapped and copied back.
template <class Step> inline void Tail(std::uint8_t* at, std::size_t n, const Step& step) {
    alignas(16) std::uint8_t scratch[16] = {};
    std::memcpy(scratch, at, n);
    auto* q = reinterpret_cast<__m128i*>(scratch);
    _mm_store_si128(q, step(_mm_load_si128(q)));
    std::memcpy(at, scratch, n);
}

inline std::size_t RowBytes(const PixelArea& a, std::uint32_t bpp) {
    return static_cast<std::size_t>(a.m_width) * bpp;
}

// The step by value: a local copy that the pixel stores cannot alias, so its
// constants stay in registers.
template <class Step> void Blocks(const PixelArea& a, std::uint32_t bpp, const Step step) {
    if (a.m_width <= 0 || a.m_height <= 0)
        return;
    const std::size_t rowBytes = RowBytes(a, bpp);
    std::uint8_t* row = a.m_bits;
    for (std::int32_t y = 0; y < a.m_height; ++y, row += a.m_pitch) {
        std::size_t i = 0;
        // Two blocks a turn keep the loop's own work small against the steps'.
        for (; i + 32 <= rowBytes; i += 32) {
            auto* q = reinterpret_cast<__m128i*>(row + i);
            const __m128i a = step(_mm_loadu_si128(q)), b = step(_mm_loadu_si128(q + 1));
            _mm_storeu_si128(q, a);
            _mm_storeu_si128(q + 1, b);
        }
        if (i + 16 <= rowBytes) {
            auto* q = reinterpret_cast<__m128i*>(row + i);
            _mm_storeu_si128(q, step(_mm_loadu_si128(q)));
            i += 16;
        }
        if (i < rowBytes)
            Tail(row + i, rowBytes - i, step);
    }
}

#if defined(PIXEL_ROWS_AVX2)
// 64 bytes a turn, then at most one 32-byte and one 16-byte block and the
// scratch tail.
template <class Step>
__attribute__((target("avx2"))) void WideBlocks(const PixelArea& a, std::uint32_t bpp, const Step step) {
    if (a.m_width <= 0 || a.m_height <= 0)
        return;
    const std::size_t rowBytes = RowBytes(a, bpp);
    std::uint8_t* row = a.m_bits;
    for (std::int32_t y = 0; y < a.m_height; ++y, row += a.m_pitch) {
        std::size_t i = 0;
        for (; i + 64 <= rowBytes; i += 64) {
            auto* q = reinterpret_cast<__m256i*>(row + i);
            const __m256i a = step.Wide(_mm256_loadu_si256(q)), b = step.Wide(_mm256_loadu_si256(q + 1));
            _mm256_storeu_si256(q, a);
            _mm256_storeu_si256(q + 1, b);
        }
        if (i + 32 <= rowBytes) {
            auto* q = reinterpret_cast<__m256i*>(row + i);
            _mm256_storeu_si256(q, step.Wide(_mm256_loadu_si256(q)));
            i += 32;
        }
        if (i + 16 <= rowBytes) {
            auto* q = reinterpret_cast<__m128i*>(row + i);
            _mm_storeu_si128(q, step(_mm_loadu_si128(q)));
            i += 16;
        }
        if (i < rowBytes)
            Tail(row + i, rowBytes - i, step);
    }
}

bool CpuHasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

// Steps with a wide form run 32 bytes at a time; the others 16.
template <class Step> void RunWide(const PixelArea& a, std::uint32_t bpp, const Step& step) {
    if constexpr (requires(const Step& s, __m256i v) { s.Wide(v); })
        WideBlocks(a, bpp, step);
    else
        Blocks(a, bpp, step);
}
#endif

// One block form over its walker (Blocks or WideBlocks).
template <class Walk> void RunBlocks(std::uint32_t op, const PixelRowArgs& args, Walk walk) {
    const std::uint32_t format = args.m_format;
    const bool a8 = format == PixelFormat::A8, x8 = format == PixelFormat::X8R8G8B8;
    const std::uint32_t bpp = a8 ? 1 : 4;
    auto saturate = [&]<std::uint32_t Op>() {
        if (x8)
            walk(bpp, SaturateStep<Op, true>(args));
        else
            walk(bpp, SaturateStep<Op, false>(args));
    };
    switch (op) {
    case PixelOp::FillKeyed:
        walk(bpp, FillKeyedStep(args));
        break;
    case PixelOp::Add:
        saturate.template operator()<PixelOp::Add>();
        break;
    case PixelOp::Subtract:
        saturate.template operator()<PixelOp::Subtract>();
        break;
    case PixelOp::Multiply:
        saturate.template operator()<PixelOp::Multiply>();
        break;
    case PixelOp::Sepia:
        walk(bpp, LumaStep<true>(args));
        break;
    case PixelOp::Gray:
        walk(bpp, LumaStep<false>(args));
        break;
    case PixelOp::Invert:
        if (a8)
            walk(bpp, InvertStep<true>(args));
        else
            walk(bpp, InvertStep<false>(args));
        break;
    default:
        if (a8)
            walk(bpp, ThresholdStep<PixelFormat::A8>(args));
        else if (x8)
            walk(bpp, ThresholdStep<PixelFormat::X8R8G8B8>(args));
        else
            walk(bpp, ThresholdStep<PixelFormat::A8R8G8B8>(args));
        break;
    }
}

#endif

} // namespace

bool HasPixelRowForm(PixelRowForm form) {
    switch (form) {
    case PixelRowForm::PerPixel:
        return true;
    case PixelRowForm::Sse2:
#if defined(PIXEL_ROWS_SSE2)
        return true;
#else
        return false;
#endif
    case PixelRowForm::Avx2:
#if defined(PIXEL_ROWS_AVX2)
        return CpuHasAvx2();
#else
        return false;
#endif
    }
    return false;
}

PixelRowForm BestPixelRowForm() {
    static const PixelRowForm best = HasPixelRowForm(PixelRowForm::Avx2)   ? PixelRowForm::Avx2
                                     : HasPixelRowForm(PixelRowForm::Sse2) ? PixelRowForm::Sse2
                                                                           : PixelRowForm::PerPixel;
    return best;
}

bool RunPixelRows(PixelRowForm form, std::uint32_t op, const PixelRowArgs& args, const PixelArea& area) {
    if (!Served(op, args.m_format) || !HasPixelRowForm(form))
        return false;
    switch (form) {
    case PixelRowForm::PerPixel:
        RunPerPixel(op, args, area);
        return true;
#if defined(PIXEL_ROWS_SSE2)
    case PixelRowForm::Sse2:
        RunBlocks(op, args, [&](std::uint32_t bpp, const auto& step) { Blocks(area, bpp, step); });
        return true;
#endif
#if defined(PIXEL_ROWS_AVX2)
    case PixelRowForm::Avx2:
        RunBlocks(op, args, [&](std::uint32_t bpp, const auto& step) { RunWide(area, bpp, step); });
        return true;
#endif
    default:
        return false;
    }
}
