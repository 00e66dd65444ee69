/*
 * Copies pixels between surface formats, scaled or not. BltOpaqueCopy locks the surfaces and asks
 * FindCopyPixels for the worker of the format pair. Each worker is CopyPixelsPair compiled for one
 * pair, so the format is chosen once per blit and not per pixel. The worker prepares a frame, then
 * runs a row kernel for a few unscaled pairs and ConvertOne on each pixel for everything else.
 */
#include "image/blit/opaque_copy.h"

#include "image/blit/copy_rows.h"
#include "image/blit/locked_blit.h"
#include "image/blit/pixel_access.h"
#include "image/blit/stepping_sampler.h"

namespace {

using namespace blit;
namespace PF = PixelFormat;

// Pixel size in bytes. Any code not listed counts as 4, so a new format of another size needs its
// own case.
constexpr std::size_t BytesOf(std::uint32_t format) {
    switch (format) {
    case PF::A8:
        return 1;
    case PF::A8L8:
    case PF::R5G6B5:
    case PF::A4R4G4B4:
        return 2;
    case PF::B8G8R8:
        return 3;
    default:
        return 4;
    }
}

// Each channel must stay within 0 to 255; Encode does not mask, and higher bits would spill into
// the neighbouring channel.
struct Argb {
    std::uint32_t a, r, g, b;
};

// Colour formats widened to 8-bit channels by shifting up, low bits zero.
template <std::uint32_t F> inline Argb Decode(const std::uint8_t* s) {
    if constexpr (F == PF::R5G6B5) {
        const std::uint32_t v = Load16(s);
        // White 0xFFFF becomes 248, 252, 248, not 255, since the low bits stay zero.
        return {255, (v >> 11) << 3, ((v >> 5) & 63) << 2, (v & 31) << 3};
    } else if constexpr (F == PF::A4R4G4B4) {
        const std::uint32_t v = Load16(s);
        // The top value 15 becomes 240, so a fully opaque pixel arrives in A8R8G8B8 with alpha
        // 0xF0.
        return {(v >> 12) << 4, ((v >> 8) & 15) << 4, ((v >> 4) & 15) << 4, (v & 15) << 4};
    } else if constexpr (F == PF::B8G8R8 || F == PF::X8R8G8B8) {
        return {255, s[2], s[1], s[0]};
    } else {
        // A8 and A8L8 have no decoding here; a pair that sent them this way would fail to compile.
        static_assert(F == PF::A8R8G8B8);
        return {s[3], s[2], s[1], s[0]};
    }
}

template <std::uint32_t F> inline void Encode(std::uint8_t* d, Argb c) {
    if constexpr (F == PF::R5G6B5) {
        // Low bits are cut, not rounded, which exactly undoes Decode's widening: 248 >> 3 is 31
        // again.
        Store16(d, (c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3);
    } else if constexpr (F == PF::A4R4G4B4) {
        Store16(d, (c.a >> 4) << 12 | (c.r >> 4) << 8 | (c.g >> 4) << 4 | c.b >> 4);
    } else if constexpr (F == PF::B8G8R8) {
        Store24(d, c.r << 16 | c.g << 8 | c.b);
    } else if constexpr (F == PF::X8R8G8B8) {
        // The alpha in c is dropped and the unused byte is always 0xFF.
        Store32(d, 0xFF000000u | c.r << 16 | c.g << 8 | c.b);
    } else {
        static_assert(F == PF::A8R8G8B8);
        Store32(d, c.a << 24 | c.r << 16 | c.g << 8 | c.b);
    }
}

// One pixel of a served pair.
template <std::uint32_t S, std::uint32_t D> inline void ConvertOne(const std::uint8_t* s, std::uint8_t* d) {
    // Equal formats must be tested first: A8 onto A8 would otherwise enter the A8 branch and write
    // d[3].
    if constexpr (S == D) {
        // Whole-pixel loads and stores: a byte loop would be kept byte by
        // byte, since source and destination might alias.
        if constexpr (BytesOf(S) == 1)
            d[0] = s[0];
        else if constexpr (BytesOf(S) == 2)
            Store16(d, Load16(s));
        else if constexpr (BytesOf(S) == 3)
            Store24(d, Load24(s));
        else
            Store32(d, Load32(s));
    } else if constexpr (S == PF::A8) {
        // A8L8 gets the byte twice, 0x80 giving 0x8080; the other two destinations keep their
        // colour and only their alpha is replaced.
        if constexpr (D == PF::A8L8)
            Store16(d, s[0] * 0x0101u);
        else if constexpr (D == PF::A4R4G4B4)
            Store16(d, (Load16(d) & 0x0FFFu) | static_cast<std::uint32_t>(s[0] >> 4) << 12);
        else
            d[3] = s[0];
    } else if constexpr (S == PF::A8L8) {
        // The alpha is the high byte, s[1]. The colour destinations become opaque black whatever
        // the source pixel holds.
        if constexpr (D == PF::A8)
            d[0] = s[1];
        else if constexpr (D == PF::A4R4G4B4)
            Store16(d, 0xF000u);
        else
            Store32(d, 0xFF000000u);
    } else if constexpr (D == PF::A8) {
        // The top nibble of the high byte is alpha, widened as in Decode: 0xA5 gives 0xA0.
        if constexpr (S == PF::A4R4G4B4)
            d[0] = static_cast<std::uint8_t>((s[1] >> 4) << 4);
        else
            d[0] = s[3];
    } else if constexpr (S == PF::X8R8G8B8 && D == PF::A8R8G8B8) {
        // The source's top byte carries no alpha and may hold anything, so it is forced to 0xFF.
        Store32(d, Load32(s) | 0xFF000000u);
    } else {
        Encode<D>(d, Decode<S>(s));
    }
}

template <std::uint32_t S, std::uint32_t D> std::int32_t CopyPixelsPair(BltParams& params) {
    BlitFrame frame;
    if (!frame.Prepare(params))
        return 0;
    constexpr std::size_t sb = BytesOf(S);
    constexpr std::size_t db = BytesOf(D);
    if (frame.m_unscaled) {
        std::uint8_t* d = frame.DestAt(frame.m_destRect.left, frame.m_destRect.top, db);
        const std::uint8_t* s = frame.SourceAt(frame.m_sourceRect.left, frame.m_sourceRect.top, sb);
        // Only a 32-bit format onto itself is a block copy; X8R8G8B8 keeps its top byte as it is.
        if constexpr ((S == PF::X8R8G8B8 && D == PF::X8R8G8B8) || (S == PF::A8R8G8B8 && D == PF::A8R8G8B8)) {
            CopyRows32(d, s, frame.m_destPitch, frame.m_sourcePitch, frame.Width(), frame.Height());
        } else if constexpr (S == PF::A8 && D == PF::A8R8G8B8) {
            CopyRowsAlphaToArgb(d, s, frame.m_destPitch, frame.m_sourcePitch, frame.Width(), frame.Height());
        } else if constexpr (S == PF::A8R8G8B8 && D == PF::A8) {
            CopyRowsArgbToAlpha(d, s, frame.m_destPitch, frame.m_sourcePitch, frame.Width(), frame.Height());
        } else {
            WalkUnscaled<sb, db>(frame, [](const std::uint8_t* s, std::uint8_t* d) { ConvertOne<S, D>(s, d); });
        }
    } else {
        // Scaled and mirrored blits come here for every pair, including those with a row kernel
        // above.
        WalkSampled<sb, db>(frame, [](const std::uint8_t* s, std::uint8_t* d) { ConvertOne<S, D>(s, d); });
    }
    return 1;
}

} // namespace

CopyPixelsWorker FindCopyPixels(std::uint32_t sourceFormat, std::uint32_t destFormat) {
// Taking the address also instantiates the worker, so a pair added here needs a fitting ConvertOne
// branch: R5G6B5 onto A8 would compile, yet read s[3] of a two-byte pixel.
#define PAIR(s, d)                                                                                                     \
    if (sourceFormat == (s) && destFormat == (d))                                                                      \
        return &CopyPixelsPair<(s), (d)>;
    PAIR(PF::A8, PF::A8)
    PAIR(PF::A8, PF::A8L8)
    PAIR(PF::A8, PF::A4R4G4B4)
    PAIR(PF::A8, PF::A8R8G8B8)
    PAIR(PF::A8L8, PF::A8)
    PAIR(PF::A8L8, PF::A8L8)
    PAIR(PF::A8L8, PF::A4R4G4B4)
    PAIR(PF::A8L8, PF::A8R8G8B8)
    PAIR(PF::R5G6B5, PF::R5G6B5)
    PAIR(PF::R5G6B5, PF::A4R4G4B4)
    PAIR(PF::R5G6B5, PF::B8G8R8)
    PAIR(PF::R5G6B5, PF::X8R8G8B8)
    PAIR(PF::R5G6B5, PF::A8R8G8B8)
    PAIR(PF::A4R4G4B4, PF::A8)
    PAIR(PF::A4R4G4B4, PF::R5G6B5)
    PAIR(PF::A4R4G4B4, PF::A4R4G4B4)
    PAIR(PF::A4R4G4B4, PF::B8G8R8)
    PAIR(PF::A4R4G4B4, PF::X8R8G8B8)
    PAIR(PF::A4R4G4B4, PF::A8R8G8B8)
    PAIR(PF::B8G8R8, PF::R5G6B5)
    PAIR(PF::B8G8R8, PF::A4R4G4B4)
    PAIR(PF::B8G8R8, PF::B8G8R8)
    PAIR(PF::B8G8R8, PF::X8R8G8B8)
    PAIR(PF::B8G8R8, PF::A8R8G8B8)
    PAIR(PF::X8R8G8B8, PF::R5G6B5)
    PAIR(PF::X8R8G8B8, PF::A4R4G4B4)
    PAIR(PF::X8R8G8B8, PF::B8G8R8)
    PAIR(PF::X8R8G8B8, PF::X8R8G8B8)
    PAIR(PF::X8R8G8B8, PF::A8R8G8B8)
    PAIR(PF::A8R8G8B8, PF::A8)
    PAIR(PF::A8R8G8B8, PF::R5G6B5)
    PAIR(PF::A8R8G8B8, PF::A4R4G4B4)
    PAIR(PF::A8R8G8B8, PF::B8G8R8)
    PAIR(PF::A8R8G8B8, PF::X8R8G8B8)
    PAIR(PF::A8R8G8B8, PF::A8R8G8B8)
#undef PAIR
    return nullptr;
}

std::int32_t BltOpaqueCopy(CImage* dest, CImage* source, BltParams& params) {
    return LockedBlit(dest, source, params, false, [&](std::uint32_t from, std::uint32_t to) -> std::int32_t {
        const CopyPixelsWorker worker = FindCopyPixels(from, to);
        // A pair without a worker still returns through LockedBlit, which releases both locks.
        return worker ? worker(params) : 0;
    });
}
