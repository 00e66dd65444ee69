/*
 * Turns a request to draw one image onto another into a call to the code of one blend mode. The
 * named entry points pick a mode and its two parameter words, Draw packs these with the rectangles
 * into a BltParams, and BltBlend switches on the mode to reach the copy, keyed, alpha or pattern
 * code. A caller with its own BltParams can enter at BltBlend directly. The result of the chosen
 * routine passes back unchanged, and 0 also covers null images and modes that do not draw.
 */
#include "image/blit/blend.h"

#include "image/blit/alpha_blend.h"
#include "image/blit/keyed_copy.h"
#include "image/blit/locked_blit.h"
#include "image/blit/opaque_copy.h"
#include "image/effects/patterns.h"

namespace {

// Modes 9 to 14 are locked and paired here rather than by a family
// dispatcher of their own.
std::int32_t BltPattern(CImage* dest, BltMode mode, CImage* source, BltParams& params) {
    // The pattern is picked inside the callback because the pair depends on the from and to values
    // that LockedBlit supplies. A combination PatternPairOf turns down returns 0 before any
    // pattern code runs.
    return LockedBlit(dest, source, params, false, [&](std::uint32_t from, std::uint32_t to) -> std::int32_t {
        PatternPair pair{};
        if (!PatternPairOf(from, to, &pair))
            return 0;
        switch (mode) {
        case BltMode::StripeRows:
            return CopyStripeRows(pair, params);
        case BltMode::StripeColumns:
            return CopyStripeColumns(pair, params);
        case BltMode::RandomPixels:
            return CopyRandomPixels(pair, params);
        case BltMode::RandomSpans:
            return CopyRandomSpans(pair, params);
        case BltMode::WaveColumns:
            return CopyWaveColumns(pair, params);
        case BltMode::WaveRows:
            return CopyWaveRows(pair, params);
        // BltBlend forwards just the six pattern modes, so a new pattern needs a case both here
        // and there.
        default:
            return 0;
        }
    });
}

} // namespace

std::int32_t BltBlend(CImage* dest, BltMode mode, CImage* source, BltParams& params) {
    // Tested before the switch, so the mode routines are never entered from here with a null image
    // or with one image on both sides.
    if (dest == nullptr || source == nullptr || dest == source)
        return 0;
    switch (mode) {
    case BltMode::ColorKey:
        // The key passed on is asked of the source image through NativeColorKey, not taken from
        // params.m_word0.
        return BltKeyedCopy(dest, source, params, NativeColorKey(source));
    case BltMode::Copy:
        return BltOpaqueCopy(dest, source, params);
    case BltMode::Alpha:
        return BltAlphaBlend(dest, source, params);
    case BltMode::ColorKeyOpacity:
        // Only the low 8 bits count as opacity, so a word of 300 (0x12C) blends as 44.
        return BltColorKeyOpacityBlend(dest, source, params, NativeColorKey(source),
                                       static_cast<std::uint8_t>(params.m_word1 & 0xFFu));
    case BltMode::AlphaOpacity:
        return BltAlphaOpacityBlend(dest, source, params, static_cast<std::uint8_t>(params.m_word1 & 0xFFu));
    case BltMode::AlphaOffset:
        // Cutting to 16 bits before the signed cast keeps negative offsets: 0xFFFFFFF0 becomes
        // 0xFFF0 and then -16.
        return BltAlphaOffsetBlend(dest, source, params,
                                   static_cast<std::int16_t>(static_cast<std::uint16_t>(params.m_word1 & 0xFFFFu)));
    case BltMode::StripeRows:
    case BltMode::StripeColumns:
    case BltMode::RandomPixels:
    case BltMode::RandomSpans:
    case BltMode::WaveColumns:
    case BltMode::WaveRows:
        return BltPattern(dest, mode, source, params);
    default:
        // 6 to 8 and everything above 14 never draw.
        return 0;
    }
}

namespace {

std::int32_t Draw(CImage* dest, BltMode mode, CImage* source, std::int32_t x, std::int32_t y, const SIZE* destSize,
                  const RECT* sourceRect, std::uint32_t anchor, std::uint32_t word0, std::uint32_t word1) {
    // BltBlend makes the same test, but GetDesc is called on both images before control gets
    // there.
    if (dest == nullptr || source == nullptr)
        return 0;
    BltParams params;
    const POINT point{x, y};
    params.SetSource(source->GetDesc(), sourceRect);
    params.SetDest(dest->GetDesc(), &point, destSize, anchor);
    params.m_word0 = word0;
    params.m_word1 = word1;
    return BltBlend(dest, mode, source, params);
}

} // namespace

std::int32_t BltCopy(CImage* dest, CImage* source, std::int32_t x, std::int32_t y, const SIZE* destSize,
                     const RECT* sourceRect, std::uint32_t anchor) {
    return Draw(dest, BltMode::Copy, source, x, y, destSize, sourceRect, anchor, 0, 0);
}

std::int32_t BltAlpha(CImage* dest, CImage* source, std::int32_t x, std::int32_t y, const SIZE* destSize,
                      const RECT* sourceRect, std::uint32_t anchor) {
    return Draw(dest, BltMode::Alpha, source, x, y, destSize, sourceRect, anchor, 0, 0);
}

std::int32_t BltKeyedOpacity(CImage* dest, CImage* source, std::int32_t x, std::int32_t y, std::int32_t opacity,
                             const SIZE* destSize, const RECT* sourceRect, std::uint32_t anchor) {
    // GetColorKey is read while the arguments for Draw are built, so Draw's own null test would
    // come too late.
    if (source == nullptr)
        return 0;
    return Draw(dest, BltMode::ColorKeyOpacity, source, x, y, destSize, sourceRect, anchor, source->GetColorKey(),
                static_cast<std::uint32_t>(opacity));
}

std::int32_t BltAlphaOpacity(CImage* dest, CImage* source, std::int32_t x, std::int32_t y, std::int32_t opacity,
                             const SIZE* destSize, const RECT* sourceRect, std::uint32_t anchor) {
    return Draw(dest, BltMode::AlphaOpacity, source, x, y, destSize, sourceRect, anchor, 0,
                static_cast<std::uint32_t>(opacity));
}

std::int32_t BltTransparent(CImage* dest, CImage* source, std::int32_t x, std::int32_t y, const SIZE* destSize,
                            const RECT* sourceRect, std::uint32_t anchor) {
    if (source == nullptr)
        return 0;
    // An image with alpha is blended by it and its colour key is ignored; the key matters only for
    // images without alpha.
    if (source->HasAlpha())
        return Draw(dest, BltMode::Alpha, source, x, y, destSize, sourceRect, anchor, 0, 0);
    return Draw(dest, BltMode::ColorKey, source, x, y, destSize, sourceRect, anchor, source->GetColorKey(), 0);
}

std::int32_t BltTransparentOpacity(CImage* dest, CImage* source, std::int32_t x, std::int32_t y, std::int32_t opacity,
                                   const SIZE* destSize, const RECT* sourceRect, std::uint32_t anchor) {
    // Full opacity takes the modes that have no opacity step, Alpha or ColorKey.
    if (opacity == 255)
        return BltTransparent(dest, source, x, y, destSize, sourceRect, anchor);
    // This stands ahead of the null tests, so zero opacity answers 1 even when an image is null.
    if (opacity == 0)
        return 1;
    if (source == nullptr)
        return 0;
    if (source->HasAlpha())
        return BltAlphaOpacity(dest, source, x, y, opacity, destSize, sourceRect, anchor);
    return BltKeyedOpacity(dest, source, x, y, opacity, destSize, sourceRect, anchor);
}
