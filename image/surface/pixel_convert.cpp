/*
 * Converts rows of pixels between formats, with one small row function for each served kind of
 * conversion. ConvertPixelRow picks either a replaceable slot (the CopyRow pointers and
 * SetOpaqueRow32) or a fixed converter, runs it over the row and answers 1. ConvertImageRow stands
 * in front of it: it sends an opaque source with an alpha destination to the keyed converters and
 * hands the rest on. The slots are plain global pointers without synchronisation, so
 * SelectRowConverters has to run before other threads convert rows.
 */
#include "image/surface/pixel_convert.h"

#include <cstring>

#include "image/surface/image.h"
#include "image/surface/pixel_format.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using Row = void (*)(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n);

// Builds the value byte by byte, low byte first, so neither the alignment of p nor the byte order
// of the host matters: bytes 34 12 give 0x1234. Odd row addresses are therefore fine for the
// converters built on it.
inline std::uint32_t Load16(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
}
inline std::uint32_t Load32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
// Bits above the low 16 are dropped by the casts, so callers must have each channel in place
// before the call.
inline void Store16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Store32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// ---- row-copy slots ----

void PlainCopy8(void* d, const void* s, std::uint32_t n) {
    std::memcpy(d, s, n);
}
void PlainCopy16(void* d, const void* s, std::uint32_t n) {
    // The count is widened before the multiplication; in 32 bits a count of 0x80000000 times 2
    // would wrap to 0.
    std::memcpy(d, s, std::size_t{n} * 2);
}
void PlainCopy24(void* d, const void* s, std::uint32_t n) {
    std::memcpy(d, s, std::size_t{n} * 3);
}
void PlainCopy32(void* d, const void* s, std::uint32_t n) {
    std::memcpy(d, s, std::size_t{n} * 4);
}
// Each pixel is loaded before it is stored, so dest and source may be the same row.
void PlainOpaque32(void* dv, const void* sv, std::uint32_t n) {
    auto* d = static_cast<std::uint8_t*>(dv);
    const auto* s = static_cast<const std::uint8_t*>(sv);
    for (std::uint32_t i = 0; i < n; ++i)
        Store32(d + 4 * i, Load32(s + 4 * i) | 0xFF000000u);
}

#if defined(__SSE2__)
// The vector slots copy with the C library: the core's FastCopy streams past
// the cache and fences every call, which makes row copies of images that are
// read again soon several times slower. The bytes are the same.
void VectorCopy8(void* d, const void* s, std::uint32_t n) {
    std::memcpy(d, s, n);
}
void VectorCopy16(void* d, const void* s, std::uint32_t n) {
    std::memcpy(d, s, std::size_t{n} * 2);
}
void VectorCopy24(void* d, const void* s, std::uint32_t n) {
    std::memcpy(d, s, std::size_t{n} * 3);
}
void VectorCopy32(void* d, const void* s, std::uint32_t n) {
    std::memcpy(d, s, std::size_t{n} * 4);
}

// Does what PlainOpaque32 does, four pixels to a register. With 15 pixels the aligned path takes
// 8, then 4, and leaves 3 to the scalar loop; the unaligned path takes 4 three times and leaves
// the same 3.
void Sse2Opaque32(void* dv, const void* sv, std::uint32_t n) {
    auto* d = static_cast<std::uint8_t*>(dv);
    const auto* s = static_cast<const std::uint8_t*>(sv);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    std::uint32_t i = 0;
    // The OR of both addresses has its low four bits clear only when each address is a multiple of
    // 16. The aligned loads and stores below fault on anything else, so one misaligned pointer
    // sends the whole row to the unaligned loop.
    if (((reinterpret_cast<std::uintptr_t>(d) | reinterpret_cast<std::uintptr_t>(s)) & 15) == 0) {
        for (; i + 8 <= n; i += 8) {
            const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
            const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(s + 4 * i + 16));
            _mm_store_si128(reinterpret_cast<__m128i*>(d + 4 * i), _mm_or_si128(a, alpha));
            _mm_store_si128(reinterpret_cast<__m128i*>(d + 4 * i + 16), _mm_or_si128(b, alpha));
        }
        for (; i + 4 <= n; i += 4) {
            const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
            _mm_store_si128(reinterpret_cast<__m128i*>(d + 4 * i), _mm_or_si128(v, alpha));
        }
    } else {
        for (; i + 4 <= n; i += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), _mm_or_si128(v, alpha));
        }
    }
    // Carries on from the i that either branch left, at most three pixels before the end.
    for (; i < n; ++i)
        Store32(d + 4 * i, Load32(s + 4 * i) | 0xFF000000u);
}
#endif

// ---- converters (source -> destination) ----

void R565ToA4444(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t v = Load16(s + 2 * i);
        // Keeps the top four bits of each channel: red from bits 15-12, green from 10-7, blue from
        // 4-1. Magenta 0xF81F becomes 0xFF0F, with alpha always full.
        Store16(d + 2 * i, 0xF000u | (v >> 12) << 8 | ((v >> 7) & 0xF) << 4 | ((v >> 1) & 0xF));
    }
}

// Writes blue, green, red. The low bits stay zero, so white 0xFFFF comes out as F8 FC F8 and not
// as three times 255.
void R565To888(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t v = Load16(s + 2 * i);
        d[3 * i] = static_cast<std::uint8_t>((v & 0x1F) << 3);
        d[3 * i + 1] = static_cast<std::uint8_t>(((v >> 5) & 0x3F) << 2);
        d[3 * i + 2] = static_cast<std::uint8_t>((v >> 11) << 3);
    }
}

// Moves each 565 field to the top of its own byte: red up by 8, green by 5, blue by 3, so 0xFFFF
// gives 0xF8FCF8. The top byte stays 0, which lets the callers OR in the alpha they want.
inline std::uint32_t Widen565(std::uint32_t v) {
    return (v & 0xF800u) << 8 | (v & 0x07E0u) << 5 | (v & 0x001Fu) << 3;
}

// Serves X8R8G8B8 and A8R8G8B8 alike, because the top byte is set to 255 in both cases.
void R565To8888(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) {
    std::uint32_t i = 0;
#if defined(__SSE2__)
    // Eight pixels a step: B and G, then R and alpha, as 16-bit lanes.
    const __m128i maskRB = _mm_set1_epi16(0xF8), maskG = _mm_set1_epi16(0xFC);
    const __m128i alpha = _mm_set1_epi16(static_cast<short>(0xFF00));
    for (; i + 8 <= n; i += 8) {
        // For 0xF81F the lanes become r = 0xF8, g = 0 and b = 0xF8. The masks are needed because
        // the shifts drag bits of the neighbouring channels into the lane.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i));
        const __m128i r = _mm_and_si128(_mm_srli_epi16(v, 8), maskRB);
        const __m128i g = _mm_and_si128(_mm_srli_epi16(v, 3), maskG);
        const __m128i b = _mm_and_si128(_mm_slli_epi16(v, 3), maskRB);
        const __m128i bg = _mm_or_si128(b, _mm_slli_epi16(g, 8));
        const __m128i ra = _mm_or_si128(r, alpha);
        // Interleaving the bg and ra lanes puts the bytes in the order blue, green, red, alpha, so
        // 0xF81F ends as 0xFFF800F8, the same value the scalar loop gives. The low half holds the
        // first four pixels, the high half the next four.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), _mm_unpacklo_epi16(bg, ra));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i + 16), _mm_unpackhi_epi16(bg, ra));
    }
#endif
    // Finishes the up to seven pixels left over, or does the whole row in a build without SSE2.
    for (; i < n; ++i)
        Store32(d + 4 * i, 0xFF000000u | Widen565(Load16(s + 2 * i)));
}

// Alpha is dropped without blending. Each nibble lands at the top of its wider field and the bits
// below stay zero, so white 0xFFFF becomes 0xF79E and not 0xFFFF.
void A4444To565(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t v = Load16(s + 2 * i);
        Store16(d + 2 * i, ((v >> 8) & 0xF) << 12 | ((v >> 4) & 0xF) << 7 | (v & 0xF) << 1);
    }
}

// Same-format copy that ConvertPixelRow uses for A4R4G4B4 in place of the CopyRow16 slot; alpha is
// kept as it is.
void A4444Copy(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i)
        Store16(d + 2 * i, Load16(s + 2 * i));
}

// Each nibble becomes the high half of a byte. Green already sits in bits 7-4 and needs only the
// mask; 0x0ABC is written as C0 B0 A0.
void A4444To888(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t v = Load16(s + 2 * i);
        d[3 * i] = static_cast<std::uint8_t>((v & 0xF) << 4);
        d[3 * i + 1] = static_cast<std::uint8_t>(v & 0xF0);
        d[3 * i + 2] = static_cast<std::uint8_t>((v >> 4) & 0xF0);
    }
}

// The source alpha is replaced by 255: 0x1ABC becomes 0xFFA0B0C0.
void A4444ToX8888(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t v = Load16(s + 2 * i);
        Store32(d + 4 * i, 0xFF000000u | (v & 0xF00) << 12 | (v & 0xF0) << 8 | (v & 0xF) << 4);
    }
}

// Alpha is widened like the colours, so 0x1ABC becomes 0x10A0B0C0 and a full source alpha of 0xF
// arrives as 0xF0, not 255.
void A4444ToA8888(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t v = Load16(s + 2 * i);
        Store32(d + 4 * i, (v & 0xF000) << 16 | (v & 0xF00) << 12 | (v & 0xF0) << 8 | (v & 0xF) << 4);
    }
}

void B888To565(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t b = s[3 * i], g = s[3 * i + 1], r = s[3 * i + 2];
        // Red and blue lose three bits and green two, so red or blue levels below 8 and green
        // levels below 4 turn into 0.
        Store16(d + 2 * i, (r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
    }
}

void B888To4444(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t b = s[3 * i], g = s[3 * i + 1], r = s[3 * i + 2];
        // Keeps the high nibble of each byte under a full alpha nibble; bytes 40 80 FF give
        // 0xFF84.
        Store16(d + 2 * i, 0xF000u | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4);
    }
}

// Four pixels (12 bytes in, 16 out) per step, then the rest.
void B888To8888(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) {
    std::uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const std::uint8_t* p = s + 3 * i;
        std::uint8_t* q = d + 4 * i;
        // The four-byte load also picks up the blue byte of the next pixel; the OR with 0xFF000000
        // covers it, so no mask is needed.
        Store32(q, 0xFF000000u | Load32(p));
        Store32(q + 4, 0xFF000000u | Load32(p + 3));
        Store32(q + 8, 0xFF000000u | Load32(p + 6));
        // The last pixel of the group is read byte by byte: a four-byte load at p + 9 would touch
        // p[12], which lies past the row when this group ends it.
        Store32(q + 12, 0xFF000000u | std::uint32_t{p[9]} | std::uint32_t{p[10]} << 8 | std::uint32_t{p[11]} << 16);
    }
    for (; i < n; ++i)
        Store32(d + 4 * i, 0xFF000000u | std::uint32_t{s[3 * i]} | std::uint32_t{s[3 * i + 1]} << 8 |
                               std::uint32_t{s[3 * i + 2]} << 16);
}

// Drops the fourth byte of each pixel. ConvertPixelRow uses it for A8R8G8B8 sources too, whose
// alpha is then lost without blending. The grouped loop and the tail write the same bytes.
void X8888To888(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) {
    std::uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        for (int k = 0; k < 4; ++k) {
            d[3 * (i + k)] = s[4 * (i + k)];
            d[3 * (i + k) + 1] = s[4 * (i + k) + 1];
            d[3 * (i + k) + 2] = s[4 * (i + k) + 2];
        }
    }
    for (; i < n; ++i) {
        d[3 * i] = s[4 * i];
        d[3 * i + 1] = s[4 * i + 1];
        d[3 * i + 2] = s[4 * i + 2];
    }
}

#if defined(__SSE2__)
// Narrows four 32-bit pixels to 565, one in each 32-bit lane, ignoring alpha. The lanes come back
// sign-extended, ready for the signed pack in A8888To565.
inline __m128i Narrow565(__m128i v) {
    // Red and blue in one multiply-add: B + R * 2048, then both down by 3.
    const __m128i rb = _mm_and_si128(v, _mm_set1_epi32(0x00F800F8));
    const __m128i g = _mm_and_si128(v, _mm_set1_epi32(0x0000FC00));
    // For pure red, rb is 0x00F80000, the multiply-add gives 0xF8 * 2048 = 0x7C000, and the shift
    // by 3 leaves 0xF800. Taken as a 32-bit number that is 63488, which the pack would clamp to
    // 0x7FFF; sign-extended to -2048 it keeps its bits.
    const __m128i t =
        _mm_or_si128(_mm_srli_epi32(_mm_madd_epi16(rb, _mm_set1_epi32(0x08000001)), 3), _mm_srli_epi32(g, 5));
    // Sign-extend the 16-bit result so that the saturating pack keeps its bits.
    return _mm_srai_epi32(_mm_slli_epi32(t, 16), 16);
}
#endif

void A8888To565(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) {
    std::uint32_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= n; i += 8) {
        const __m128i lo = Narrow565(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i)));
        const __m128i hi = Narrow565(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i + 16)));
        // The pack puts lo in the lower four 16-bit lanes and hi in the upper four, which keeps
        // the pixels in order.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * i), _mm_packs_epi32(lo, hi));
    }
#endif
    for (; i < n; ++i) {
        const std::uint32_t v = Load32(s + 4 * i);
        // Each shift takes a channel's top bits straight to its 565 field and the mask removes the
        // rest: 0xFF336699 gives 0x3000, 0x0320 and 0x0013, together 0x3333.
        Store16(d + 2 * i, (v >> 8 & 0xF800u) | (v >> 5 & 0x07E0u) | (v >> 3 & 0x001Fu));
    }
}

void A8888To4444(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t v = Load32(s + 4 * i);
        // Takes the high nibble of all four bytes, alpha included: 0x80FF8040 becomes 0x8F84.
        Store16(d + 2 * i, (v >> 16 & 0xF000u) | (v >> 12 & 0x0F00u) | (v >> 8 & 0x00F0u) | (v >> 4 & 0x000Fu));
    }
}

void Call(RowCopyFunction f, std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) {
    f(d, s, n);
}

// ---- keyed converters (opaque source into alpha) ----

void Key565To4444(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n, std::uint32_t key) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t v = Load16(s + 2 * i);
        const std::uint32_t c = (v >> 12) << 8 | ((v >> 7) & 0xF) << 4 | ((v >> 1) & 0xF);
        Store16(d + 2 * i, (v == key ? 0u : 0xF000u) | c);
    }
}

// A keyed pixel keeps its widened colour under alpha 0: 0xF81F as key gives 0x00F800F8.
void Key565To8888(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n, std::uint32_t key) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t v = Load16(s + 2 * i);
        Store32(d + 4 * i, (v == key ? 0u : 0xFF000000u) | Widen565(v));
    }
}

void Key888To4444(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n, std::uint32_t key) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t b = s[3 * i], g = s[3 * i + 1], r = s[3 * i + 2];
        // The bytes are put together as red, green, blue from the top down, the layout of the
        // 24-bit key, and compared at full depth before the nibbles are cut.
        const bool keyed = (r << 16 | g << 8 | b) == key;
        Store16(d + 2 * i, (keyed ? 0u : 0xF000u) | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4);
    }
}

void Key888To8888(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n, std::uint32_t key) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t c =
            std::uint32_t{s[3 * i]} | std::uint32_t{s[3 * i + 1]} << 8 | std::uint32_t{s[3 * i + 2]} << 16;
        Store32(d + 4 * i, (c == key ? 0u : 0xFF000000u) | c);
    }
}

void KeyX8888To8888(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n, std::uint32_t key) {
    for (std::uint32_t i = 0; i < n; ++i) {
        // The top byte of the source is masked off first, so whatever it holds can neither spoil
        // the match with the 24-bit key nor leak into the alpha set below.
        const std::uint32_t c = Load32(s + 4 * i) & 0xFFFFFFu;
        Store32(d + 4 * i, (c == key ? 0u : 0xFF000000u) | c);
    }
}

} // namespace

// These are constant-initialised with function addresses, so the slots hold callable functions
// even while other static objects are being constructed.
RowCopyFunction CopyRow8 = PlainCopy8;
RowCopyFunction CopyRow16 = PlainCopy16;
RowCopyFunction CopyRow24 = PlainCopy24;
RowCopyFunction CopyRow32 = PlainCopy32;
RowCopyFunction SetOpaqueRow32 = PlainOpaque32;

// Sets all five slots together. It does not ask the processor itself: passing true in an SSE2
// build requires a processor that has it. Passing false restores the plain forms, so the choice
// can be changed again; without SSE2 in the build the argument has no effect.
void SelectRowConvertersFor(bool sse2) {
#if defined(__SSE2__)
    if (sse2) {
        CopyRow8 = VectorCopy8;
        CopyRow16 = VectorCopy16;
        CopyRow24 = VectorCopy24;
        CopyRow32 = VectorCopy32;
        SetOpaqueRow32 = Sse2Opaque32;
        return;
    }
#else
    (void)sse2;
#endif
    CopyRow8 = PlainCopy8;
    CopyRow16 = PlainCopy16;
    CopyRow24 = PlainCopy24;
    CopyRow32 = PlainCopy32;
    SetOpaqueRow32 = PlainOpaque32;
}

void SelectRowConverters() {
    SelectRowConvertersFor(CpuHasSse2());
}

// Looks up the pair in two nested switches and then runs the function found. A served pair answers
// 1 even for a count of 0. The caller provides room for count pixels in the destination format.
std::int32_t ConvertPixelRow(void* dest, std::uint32_t destFormat, const void* source, std::uint32_t sourceFormat,
                             std::uint32_t count) {
    auto* d = static_cast<std::uint8_t*>(dest);
    const auto* s = static_cast<const std::uint8_t*>(source);
    // At most one of these two gets set. They are separate because the slots take void pointers
    // and the fixed converters byte pointers; a pair that no case names leaves both null and ends
    // in the 0 at the bottom.
    Row row = nullptr;
    RowCopyFunction slot = nullptr;
    switch (sourceFormat) {
    // The two formats without colour channels, A8 and A8L8, are served only into themselves.
    case PixelFormat::A8:
        if (destFormat == PixelFormat::A8)
            slot = CopyRow8;
        break;
    case PixelFormat::A8L8:
        if (destFormat == PixelFormat::A8L8)
            slot = CopyRow16;
        break;
    case PixelFormat::R5G6B5:
        switch (destFormat) {
        case PixelFormat::R5G6B5:
            slot = CopyRow16;
            break;
        case PixelFormat::A4R4G4B4:
            row = R565ToA4444;
            break;
        case PixelFormat::B8G8R8:
            row = R565To888;
            break;
        case PixelFormat::X8R8G8B8:
        case PixelFormat::A8R8G8B8:
            row = R565To8888;
            break;
        }
        break;
    case PixelFormat::A4R4G4B4:
        switch (destFormat) {
        case PixelFormat::R5G6B5:
            row = A4444To565;
            break;
        case PixelFormat::A4R4G4B4:
            row = A4444Copy;
            break;
        case PixelFormat::B8G8R8:
            row = A4444To888;
            break;
        case PixelFormat::X8R8G8B8:
            row = A4444ToX8888;
            break;
        case PixelFormat::A8R8G8B8:
            row = A4444ToA8888;
            break;
        }
        break;
    case PixelFormat::B8G8R8:
        switch (destFormat) {
        case PixelFormat::R5G6B5:
            row = B888To565;
            break;
        case PixelFormat::A4R4G4B4:
            row = B888To4444;
            break;
        case PixelFormat::B8G8R8:
            slot = CopyRow24;
            break;
        case PixelFormat::X8R8G8B8:
        case PixelFormat::A8R8G8B8:
            row = B888To8888;
            break;
        }
        break;
    // This source is served only into the 24-bit and 32-bit formats; the 16-bit destinations
    // answer 0.
    case PixelFormat::X8R8G8B8:
        switch (destFormat) {
        case PixelFormat::B8G8R8:
            row = X8888To888;
            break;
        case PixelFormat::X8R8G8B8:
            slot = CopyRow32;
            break;
        case PixelFormat::A8R8G8B8:
            // The top byte of an X8R8G8B8 pixel carries no meaning, but the destination reads it
            // as alpha, so a plain copy could make pixels transparent.
            slot = SetOpaqueRow32;
            break;
        }
        break;
    case PixelFormat::A8R8G8B8:
        switch (destFormat) {
        case PixelFormat::R5G6B5:
            row = A8888To565;
            break;
        case PixelFormat::A4R4G4B4:
            row = A8888To4444;
            break;
        case PixelFormat::B8G8R8:
            row = X8888To888;
            break;
        // A plain copy is enough for both: X8R8G8B8 simply carries the old alpha in its unused
        // byte.
        case PixelFormat::X8R8G8B8:
        case PixelFormat::A8R8G8B8:
            slot = CopyRow32;
            break;
        }
        break;
    default:
        break;
    }
    if (slot) {
        Call(slot, d, s, count);
        return 1;
    }
    if (row) {
        row(d, s, count);
        return 1;
    }
    return 0;
}

// The key matters only when an opaque source meets a destination with alpha; for other pairs it is
// ignored and ConvertPixelRow decides.
std::int32_t ConvertImageRow(void* dest, std::uint32_t destFormat, const void* source, std::uint32_t sourceFormat,
                             std::uint32_t colorKey, std::uint32_t count) {
    if (!PixelFormatHasAlpha(destFormat) || PixelFormatHasAlpha(sourceFormat))
        return ConvertPixelRow(dest, destFormat, source, sourceFormat, count);
    auto* d = static_cast<std::uint8_t*>(dest);
    const auto* s = static_cast<const std::uint8_t*>(source);
    const std::uint32_t r = (colorKey >> 16) & 0xFF, g = (colorKey >> 8) & 0xFF, b = colorKey & 0xFF;
    // The key is cut down just as B888To565 cuts a pixel, so that it can equal a 565 source value.
    // Several keys then match the same pixel: 0xFF00FF and 0xF800F8 both give 0xF81F.
    const std::uint32_t key565 = (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
    // The alpha byte of the key is removed, because the 24-bit comparisons are made on colour
    // alone.
    const std::uint32_t key24 = colorKey & 0xFFFFFFu;
    // Keying is served for these five pairs only. Other destinations with alpha, such as A8, reach
    // the final else and answer 0 with nothing written.
    if (sourceFormat == PixelFormat::R5G6B5 && destFormat == PixelFormat::A4R4G4B4)
        Key565To4444(d, s, count, key565);
    else if (sourceFormat == PixelFormat::R5G6B5 && destFormat == PixelFormat::A8R8G8B8)
        Key565To8888(d, s, count, key565);
    else if (sourceFormat == PixelFormat::B8G8R8 && destFormat == PixelFormat::A4R4G4B4)
        Key888To4444(d, s, count, key24);
    else if (sourceFormat == PixelFormat::B8G8R8 && destFormat == PixelFormat::A8R8G8B8)
        Key888To8888(d, s, count, key24);
    else if (sourceFormat == PixelFormat::X8R8G8B8 && destFormat == PixelFormat::A8R8G8B8)
        KeyX8888To8888(d, s, count, key24);
    else
        return 0;
    return 1;
}
