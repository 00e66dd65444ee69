/*
 * Blends one image onto another with per-pixel alpha, a constant opacity, a colour key with
 * opacity, or an alpha offset. Each public function at the end passes LockedBlit a callback that
 * receives the two pixel formats, picks a blend routine and returns 0 for a pair it does not
 * support. The routine prepares a BlitFrame from the parameters, then runs either a row kernel,
 * for many unscaled 32-bit blits, or a walk that calls a small function for each pixel. The
 * destination is a 32-bit format throughout, and whether it has a real alpha channel decides
 * between the OverOpaque and OntoAlpha forms.
 */
#include "image/blit/alpha_blend.h"

#include "image/blit/blend_rows.h"
#include "image/blit/blend_rules.h"
#include "image/blit/locked_blit.h"
#include "image/blit/pixel_access.h"
#include "image/blit/stepping_sampler.h"

namespace {

using namespace blit;
namespace PF = PixelFormat;

// Serves the cases without a row kernel: one pixel function covers both the unscaled and the
// scaled walk. SourceBytes is 1 for an A8 source and 4 for the 32-bit ones; the destination is
// fixed at 4.
template <std::size_t SourceBytes, class Op> void WalkEither(const BlitFrame& frame, Op&& op) {
    if (frame.m_unscaled)
        WalkUnscaled<SourceBytes, 4>(frame, op);
    else
        WalkSampled<SourceBytes, 4>(frame, op);
}

// Starts of the prepared rectangles for a row kernel.
struct KernelArgs {
    std::uint8_t* m_dest;
    const std::uint8_t* m_source;
};
// Both addresses are computed for 4-byte pixels, so this must not be used for an A8 source. The
// callers that accept A8 deal with it and return before they get here.
KernelArgs StartsOf(const BlitFrame& frame) {
    return {frame.DestAt(frame.m_destRect.left, frame.m_destRect.top, 4),
            frame.SourceAt(frame.m_sourceRect.left, frame.m_sourceRect.top, 4)};
}

// Mask of an A8 source: only the destination's alpha changes.
void MaskPixel(const std::uint8_t* s, std::uint8_t* d) {
    // Adding 255 before the shift makes a mask of 255 keep the alpha exactly: 255 * 200 + 255 =
    // 51255, and >> 8 gives 200. A mask of 128 turns 200 into 100, and 0 gives 0.
    d[3] = static_cast<std::uint8_t>((s[0] * static_cast<std::uint32_t>(d[3]) + 255) >> 8);
}

std::int32_t BlendPixelsAlpha(BltParams& params, std::uint32_t from, std::uint32_t to) {
    BlitFrame frame;
    if (!frame.Prepare(params))
        return 0;
    // A8 must be handled first, as everything below reads four bytes per source pixel.
    if (from == PF::A8) {
        WalkEither<1>(frame, [](const std::uint8_t* s, std::uint8_t* d) { MaskPixel(s, d); });
        return 1;
    }
    if (frame.m_unscaled) {
        const KernelArgs k = StartsOf(frame);
        if (to == PF::X8R8G8B8)
            BlendRowsAlphaOverOpaque(k.m_dest, k.m_source, frame.m_destPitch, frame.m_sourcePitch, frame.Width(),
                                     frame.Height());
        else
            BlendRowsAlphaOverAlpha(k.m_dest, k.m_source, frame.m_destPitch, frame.m_sourcePitch, frame.Width(),
                                    frame.Height());
        return 1;
    }
    if (to == PF::X8R8G8B8) {
        WalkSampled<4, 4>(frame, [](const std::uint8_t* sp, std::uint8_t* dp) {
            const std::uint32_t s = Load32(sp);
            const std::uint32_t a = s >> 24;
            // The ends of the range need no mixing: 255 replaces the pixel, with the top byte
            // forced to 0xFF, and 0 leaves the destination untouched.
            if (a == 255)
                Store32(dp, s | 0xFF000000u);
            else if (a != 0)
                Store32(dp, OverOpaque(s, Load32(dp), a));
        });
    } else {
        WalkSampled<4, 4>(frame, [](const std::uint8_t* sp, std::uint8_t* dp) {
            const std::uint32_t s = Load32(sp);
            const std::uint32_t a = s >> 24;
            if (a == 0)
                return;
            const std::uint32_t d = Load32(dp);
            // At 255 the source word can be stored as it is, because its top byte already holds
            // the right alpha for this destination.
            Store32(dp, a == 255 ? s : OntoAlpha(s, d, a));
        });
    }
    return 1;
}

std::int32_t BlendPixelsKeyedOpacity(BltParams& params, std::uint32_t to, std::uint32_t nativeKey,
                                     std::uint32_t opacity) {
    BlitFrame frame;
    if (!frame.Prepare(params))
        return 0;
    if (to == PF::X8R8G8B8) {
        if (frame.m_unscaled) {
            const KernelArgs k = StartsOf(frame);
            BlendRowsKeyedOpacity32(k.m_dest, k.m_source, frame.m_destPitch, frame.m_sourcePitch, frame.Width(),
                                    frame.Height(), params.m_word0, opacity);
            return 1;
        }
        // Nothing would show at opacity 0, yet the result is 1: the blit counts as done, not as
        // refused.
        if (opacity == 0)
            return 1;
        WalkSampled<4, 4>(frame, [nativeKey, opacity](const std::uint8_t* sp, std::uint8_t* dp) {
            const std::uint32_t s = Load32(sp);
            // The top byte of an X8R8G8B8 pixel carries no meaning, so it is masked off before the
            // comparison. The key must have a zero top byte, or no pixel would ever match it.
            if ((s & 0x00FFFFFFu) != nativeKey)
                Store32(dp, OverOpaque(s, Load32(dp), opacity));
        });
        return 1;
    }
    if (opacity == 0)
        return 1;
    // There is no row kernel here for a keyed blit onto an alpha destination, so the same pixel
    // function serves scaled and unscaled frames.
    WalkEither<4>(frame, [nativeKey, opacity](const std::uint8_t* sp, std::uint8_t* dp) {
        const std::uint32_t s = Load32(sp);
        if ((s & 0x00FFFFFFu) != nativeKey)
            Store32(dp, OntoAlpha(s, Load32(dp), opacity));
    });
    return 1;
}

// The source has no alpha of its own, so the one opacity value stands in as the alpha of every
// pixel.
std::int32_t BlendPixelsOpacity(BltParams& params, std::uint32_t to, std::uint32_t opacity) {
    BlitFrame frame;
    if (!frame.Prepare(params))
        return 0;
    if (opacity == 0)
        return 1;
    if (to == PF::X8R8G8B8)
        WalkEither<4>(frame, [opacity](const std::uint8_t* sp, std::uint8_t* dp) {
            Store32(dp, OverOpaque(Load32(sp), Load32(dp), opacity));
        });
    else
        WalkEither<4>(frame, [opacity](const std::uint8_t* sp, std::uint8_t* dp) {
            Store32(dp, OntoAlpha(Load32(sp), Load32(dp), opacity));
        });
    return 1;
}

// Here the pixel's own alpha and the constant opacity are first combined by OpacityAlpha. Where
// that gives 0, the scaled walks leave the destination pixel alone.
std::int32_t BlendPixelsAlphaOpacity(BltParams& params, std::uint32_t to, std::uint32_t opacity) {
    BlitFrame frame;
    if (!frame.Prepare(params))
        return 0;
    if (frame.m_unscaled) {
        const KernelArgs k = StartsOf(frame);
        if (to == PF::X8R8G8B8)
            BlendRowsAlphaOpacityOverOpaque(k.m_dest, k.m_source, frame.m_destPitch, frame.m_sourcePitch, frame.Width(),
                                            frame.Height(), opacity);
        else
            BlendRowsAlphaOpacityOverAlpha(k.m_dest, k.m_source, frame.m_destPitch, frame.m_sourcePitch, frame.Width(),
                                           frame.Height(), opacity);
        return 1;
    }
    if (to == PF::X8R8G8B8)
        WalkSampled<4, 4>(frame, [opacity](const std::uint8_t* sp, std::uint8_t* dp) {
            const std::uint32_t s = Load32(sp);
            const std::uint32_t a = OpacityAlpha(s >> 24, opacity);
            if (a != 0)
                Store32(dp, OverOpaque(s, Load32(dp), a));
        });
    else
        WalkSampled<4, 4>(frame, [opacity](const std::uint8_t* sp, std::uint8_t* dp) {
            const std::uint32_t s = Load32(sp);
            const std::uint32_t a = OpacityAlpha(s >> 24, opacity);
            if (a != 0)
                Store32(dp, OntoAlpha(s, Load32(dp), a));
        });
    return 1;
}

// The alpha used is the source's own after OffsetAlpha has applied the signed offset, so the tests
// for 0 and 255 look at the adjusted value, not the stored one.
std::int32_t BlendPixelsAlphaOffset(BltParams& params, std::uint32_t from, std::uint32_t to, std::int32_t offset) {
    BlitFrame frame;
    if (!frame.Prepare(params))
        return 0;
    if (from == PF::A8) {
        WalkEither<1>(frame, [offset](const std::uint8_t* sp, std::uint8_t* dp) {
            // A black source: at a = 255 the composite leaves only 0xFF000000.
            const std::uint32_t a = OffsetAlpha(sp[0], offset);
            // The colour passed is 0, so an A8 source darkens the destination by its coverage.
            // This differs from BlendPixelsAlpha, where A8 scales the destination's alpha and
            // leaves its colour alone.
            if (a != 0)
                Store32(dp, OntoAlpha(0, Load32(dp), a));
        });
        return 1;
    }
    // The row kernels take the offset as an unsigned word. A negative one keeps its two's
    // complement bits: -16 is passed as 0xFFFFFFF0.
    const std::uint32_t word = static_cast<std::uint32_t>(offset);
    if (frame.m_unscaled) {
        const KernelArgs k = StartsOf(frame);
        if (to == PF::X8R8G8B8)
            BlendRowsAlphaOffsetOverOpaque(k.m_dest, k.m_source, frame.m_destPitch, frame.m_sourcePitch, frame.Width(),
                                           frame.Height(), word);
        else
            BlendRowsAlphaOffsetOverAlpha(k.m_dest, k.m_source, frame.m_destPitch, frame.m_sourcePitch, frame.Width(),
                                          frame.Height(), word);
        return 1;
    }
    if (to == PF::X8R8G8B8)
        WalkSampled<4, 4>(frame, [offset](const std::uint8_t* sp, std::uint8_t* dp) {
            const std::uint32_t s = Load32(sp);
            Store32(dp, OverOpaque(s, Load32(dp), OffsetAlpha(s >> 24, offset)));
        });
    else
        WalkSampled<4, 4>(frame, [offset](const std::uint8_t* sp, std::uint8_t* dp) {
            const std::uint32_t s = Load32(sp);
            const std::uint32_t a = OffsetAlpha(s >> 24, offset);
            if (a == 0)
                return;
            const std::uint32_t d = Load32(dp);
            // The adjusted alpha can be 255 where the stored one is not, so the copy is made with
            // a. Storing s directly would bring back the alpha from before the offset.
            Store32(dp, a == 255 ? CopyWithAlpha(s, a) : OntoAlpha(s, d, a));
        });
    return 1;
}

// The two destination formats that the 32-bit routines write; they differ in whether the top byte
// is alpha.
bool Is32(std::uint32_t format) {
    return format == PF::X8R8G8B8 || format == PF::A8R8G8B8;
}

} // namespace

std::int32_t BltAlphaBlend(CImage* dest, CImage* source, BltParams& params) {
    return LockedBlit(dest, source, params, true, [&](std::uint32_t from, std::uint32_t to) -> std::int32_t {
        // An A8 mask needs an A8R8G8B8 destination because it changes nothing but alpha, which
        // X8R8G8B8 does not have. A source with alpha may go onto either 32-bit format.
        if ((from == PF::A8 && to == PF::A8R8G8B8) || (from == PF::A8R8G8B8 && Is32(to)))
            return BlendPixelsAlpha(params, from, to);
        return 0;
    });
}

std::int32_t BltColorKeyOpacityBlend(CImage* dest, CImage* source, BltParams& params, std::uint32_t nativeKey,
                                     std::uint8_t opacity) {
    return LockedBlit(dest, source, params, false, [&](std::uint32_t from, std::uint32_t to) -> std::int32_t {
        if (!Is32(to))
            return 0;
        // The key applies to sources without alpha only. An A8R8G8B8 source ignores nativeKey and
        // is blended by its own alpha and the opacity, exactly as in BltAlphaOpacityBlend.
        if (from == PF::X8R8G8B8)
            return BlendPixelsKeyedOpacity(params, to, nativeKey, opacity);
        if (from == PF::A8R8G8B8)
            return BlendPixelsAlphaOpacity(params, to, opacity);
        return 0;
    });
}

std::int32_t BltAlphaOpacityBlend(CImage* dest, CImage* source, BltParams& params, std::uint8_t opacity) {
    return LockedBlit(dest, source, params, false, [&](std::uint32_t from, std::uint32_t to) -> std::int32_t {
        if (!Is32(to))
            return 0;
        // The source format decides what opacity means: it is the whole alpha for X8R8G8B8, and a
        // second factor beside the pixel's own alpha for A8R8G8B8.
        if (from == PF::X8R8G8B8)
            return BlendPixelsOpacity(params, to, opacity);
        if (from == PF::A8R8G8B8)
            return BlendPixelsAlphaOpacity(params, to, opacity);
        return 0;
    });
}

std::int32_t BltAlphaOffsetBlend(CImage* dest, CImage* source, BltParams& params, std::int16_t offset) {
    return LockedBlit(dest, source, params, true, [&](std::uint32_t from, std::uint32_t to) -> std::int32_t {
        // The same format pairs as in BltAlphaBlend. The 16-bit offset is widened with its sign on
        // the way into the routine, so negative values arrive intact.
        if ((from == PF::A8 && to == PF::A8R8G8B8) || (from == PF::A8R8G8B8 && Is32(to)))
            return BlendPixelsAlphaOffset(params, from, to, offset);
        return 0;
    });
}
