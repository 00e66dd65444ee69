#include "image/effects/pixel_blend.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/blit/locked_blit.h"
#include "image/blit/stepping_sampler.h"

namespace {

inline std::uint32_t Load(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline std::uint32_t Clamp(std::int32_t v) {
    return v < 0 ? 0u : v > 255 ? 255u : static_cast<std::uint32_t>(v);
}

inline std::uint32_t Weighted(std::uint32_t s, std::uint32_t a) {
    return (s * a + 255) >> 8;
}

inline std::uint32_t Mix(std::uint32_t s, std::uint32_t d) {
    return (s * d + 255) >> 8;
}

inline std::uint32_t HardLightRule(bool high, std::uint32_t s, std::uint32_t d) {
    return high ? 2 * (s + d - Mix(s, d)) - 255 : (2 * s * d + 255) >> 8;
}

double SoftLightChannel(std::uint32_t s, std::uint32_t d) {
    const double e = d < 128 ? static_cast<double>(255 - d) * 0.0078125 : 128.0 / static_cast<double>(d);
    return std::pow(static_cast<double>(s) / 255.0, e) * 255.0;
}

// Add, subtract and multiply: the source's alpha weighs a source of format
// 9; a source of format 8 drops its key colour. The unscaled path keeps the
// destination's fourth byte; the scaled one sets it to 255 on format 8.
std::int32_t WeightedMember(std::int32_t op, bool sourceAlpha, bool destKeepsFourth, std::uint32_t word0,
                            std::uint32_t key24, BltParams& params) {
    BlitFrame frame;
    if (!frame.Prepare(params))
        return 0;
    if (frame.m_unscaled) {
        WalkUnscaled<4, 4>(frame, [&](const std::uint8_t* s, std::uint8_t* d) {
            if (!sourceAlpha && Load(s) == word0)
                return;
            const std::uint32_t a = sourceAlpha ? s[3] : 255u;
            for (int i = 0; i < 3; ++i) {
                const std::uint32_t w = Weighted(s[i], a);
                std::uint32_t out;
                if (op == PixelBlendOp::Add)
                    out = Clamp(static_cast<std::int32_t>(d[i] + w));
                else if (op == PixelBlendOp::Subtract)
                    out = Clamp(static_cast<std::int32_t>(d[i]) - static_cast<std::int32_t>(w));
                else
                    out = (d[i] * w + 255) >> 8;
                d[i] = static_cast<std::uint8_t>(out);
            }
        });
        return 1;
    }
    WalkSampled<4, 4>(frame, [&](const std::uint8_t* s, std::uint8_t* d) {
        if (!sourceAlpha && (Load(s) & 0xFFFFFFu) == key24)
            return;
        const std::uint32_t a = sourceAlpha ? s[3] : 255u;
        for (int i = 0; i < 3; ++i) {
            std::uint32_t out;
            if (op == PixelBlendOp::Add)
                out = Clamp(static_cast<std::int32_t>(d[i] + Weighted(s[i], a)));
            else if (op == PixelBlendOp::Subtract)
                out = Clamp(static_cast<std::int32_t>(d[i]) - static_cast<std::int32_t>(Weighted(s[i], a)));
            else
                out = ((s[i] * a + 255) * d[i] + 255) >> 16;
            d[i] = static_cast<std::uint8_t>(out);
        }
        if (!destKeepsFourth)
            d[3] = 255;
    });
    return 1;
}

// Codes 4 to 13: every source drops its key colour, alpha plays no part and
// the destination's fourth byte is never written.
std::int32_t ChannelMember(std::int32_t op, std::uint32_t key24, BltParams& params) {
    BlitFrame frame;
    if (!frame.Prepare(params))
        return 0;
    auto combine = [&](const std::uint8_t* s, std::uint8_t* d) {
        if ((Load(s) & 0xFFFFFFu) == key24)
            return;
        if (op == PixelBlendOp::SoftLight) {
            SoftLightPixel(s, d);
            return;
        }
        for (int i = 0; i < 3; ++i)
            d[i] = static_cast<std::uint8_t>(PixelBlendChannel(op, s[i], d[i]));
    };
    if (frame.m_unscaled)
        WalkUnscaled<4, 4>(frame, combine);
    else
        WalkSampled<4, 4>(frame, combine);
    return 1;
}

bool IsServed(std::uint32_t format) {
    return format == PixelFormat::X8R8G8B8 || format == PixelFormat::A8R8G8B8;
}

} // namespace

std::uint32_t PixelBlendChannel(std::int32_t op, std::uint32_t s, std::uint32_t d) {
    switch (op) {
    case PixelBlendOp::Screen:
        return s + d - Mix(s, d);
    case PixelBlendOp::HardLight:
        return HardLightRule(s >= 128, s, d);
    case PixelBlendOp::SoftLight:
        return static_cast<std::uint32_t>(SoftLightChannel(s, d));
    case PixelBlendOp::Overlay:
        return HardLightRule(d >= 128, s, d);
    case PixelBlendOp::ColorDodge:
        return d == 255 ? 255u : std::min(255u, 255 * s / (255 - d));
    case PixelBlendOp::ColorBurn:
        return d == 0 ? 0u : Clamp(255 - static_cast<std::int32_t>(255 * (255 - s) / d));
    case PixelBlendOp::Darken:
        return std::min(s, d);
    case PixelBlendOp::Lighten:
        return std::max(s, d);
    case PixelBlendOp::Difference:
        return d > s ? d - s : s - d;
    case PixelBlendOp::Exclusion:
        return Clamp(static_cast<std::int32_t>(s + d) - 2 * static_cast<std::int32_t>(Mix(s, d)));
    default:
        return d;
    }
}

void SoftLightPixel(const std::uint8_t* source, std::uint8_t* dest) {
    for (int i = 0; i < 3; ++i)
        dest[i] = static_cast<std::uint8_t>(SoftLightChannel(source[i], dest[i]));
}

std::int32_t DispatchPixelBlendOp(CImage* dest, std::int32_t op, CImage* source, BltParams& params) {
    if (dest == nullptr || source == nullptr || dest == source || op < PixelBlendOp::Add ||
        op > PixelBlendOp::Exclusion)
        return 0;
    const std::uint32_t key24 = NativeColorKey(source) & 0xFFFFFFu;
    const std::uint32_t word0 = params.m_word0;
    return LockedBlit(dest, source, params, false, [&](std::uint32_t sf, std::uint32_t df) -> std::int32_t {
        if (!IsServed(sf) || !IsServed(df))
            return 0;
        if (op <= PixelBlendOp::Multiply)
            return WeightedMember(op, sf == PixelFormat::A8R8G8B8, df == PixelFormat::A8R8G8B8, word0, key24, params);
        return ChannelMember(op, key24, params);
    });
}

std::int32_t BltPixelOp(CImage* dest, std::int32_t op, CImage* source, std::int32_t x, std::int32_t y, const SIZE* size,
                        const RECT* sourceRect, std::uint32_t anchor) {
    if (dest == nullptr || source == nullptr)
        return 0;
    BltParams params;
    const POINT point{x, y};
    params.SetSource(source->GetDesc(), sourceRect);
    params.SetDest(dest->GetDesc(), &point, size, anchor);
    params.m_word0 = source->GetColorKey();
    if (op < PixelBlendOp::Add || op > PixelBlendOp::Exclusion)
        return 0;
    return DispatchPixelBlendOp(dest, op, source, params);
}
