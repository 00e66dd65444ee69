/*
 * Copies pixels except where the source has its colour key. BltKeyedCopy locks both surfaces
 * through LockedBlit and chooses by format: an X8R8G8B8 source goes through the key test, an
 * A8R8G8B8 source is copied whole without one, and other pairs return 0.
 */
#include "image/blit/keyed_copy.h"

#include "image/blit/copy_rows.h"
#include "image/blit/locked_blit.h"
#include "image/blit/opaque_copy.h"
#include "image/blit/pixel_access.h"
#include "image/blit/stepping_sampler.h"

using blit::Load32;
using blit::Store32;

std::int32_t CopyPixelsKeyed(BltParams& params, std::uint32_t nativeKey, bool toAlpha) {
    BlitFrame frame;
    if (!frame.Prepare(params))
        return 0;
    if (frame.m_unscaled) {
        CopyRowsKeyed32(frame.DestAt(frame.m_destRect.left, frame.m_destRect.top, 4),
                        frame.SourceAt(frame.m_sourceRect.left, frame.m_sourceRect.top, 4), frame.m_destPitch,
                        frame.m_sourcePitch, frame.Width(), frame.Height(), params.m_word0);
        return 1;
    }
    // Onto X8R8G8B8 the scaled path keeps the source's top byte.
    const std::uint32_t top = toAlpha ? 0xFF000000u : 0;
    WalkSampled<4, 4>(frame, [nativeKey, top](const std::uint8_t* s, std::uint8_t* d) {
        const std::uint32_t pixel = Load32(s);
        // The pixel's top byte is masked off, so a nativeKey with any top bit set would match
        // nothing.
        if ((pixel & 0x00FFFFFFu) != nativeKey)
            Store32(d, pixel | top);
    });
    return 1;
}

std::int32_t BltKeyedCopy(CImage* dest, CImage* source, BltParams& params, std::uint32_t nativeKey) {
    return LockedBlit(dest, source, params, false, [&](std::uint32_t from, std::uint32_t to) -> std::int32_t {
        if (from == PixelFormat::X8R8G8B8 && (to == PixelFormat::X8R8G8B8 || to == PixelFormat::A8R8G8B8))
            return CopyPixelsKeyed(params, nativeKey, to == PixelFormat::A8R8G8B8);
        // The worker is called without a null test because FindCopyPixels lists both of these
        // pairs.
        if (from == PixelFormat::A8R8G8B8 && (to == PixelFormat::X8R8G8B8 || to == PixelFormat::A8R8G8B8))
            return FindCopyPixels(from, to)(params);
        return 0;
    });
}
