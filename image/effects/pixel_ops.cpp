#include "image/effects/pixel_ops.h"

#include <algorithm>
#include <cstring>

#include "image/effects/mosaic_blur.h"
#include "image/surface/pixel_format.h"
#include "image/surface/pixel_op.h"

namespace {

inline std::uint32_t ClampByte(std::int32_t v) {
    return v < 0 ? 0u : v > 255 ? 255u : static_cast<std::uint32_t>(v);
}

inline std::uint32_t Channel(std::uint32_t p, int i) {
    return (p >> (8 * i)) & 0xFFu;
}

inline std::int32_t Luma10(std::uint32_t p) {
    return 306 * static_cast<std::int32_t>(Channel(p, 2)) + 601 * static_cast<std::int32_t>(Channel(p, 1)) +
           116 * static_cast<std::int32_t>(Channel(p, 0));
}

inline std::uint32_t Pack(std::uint32_t p, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return (p & 0xFF000000u) | r << 16 | g << 8 | b;
}

struct Target {
    std::uint8_t* m_bits = nullptr;
    std::int64_t m_pitch = 0;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
};

bool Prepare(Target& t, std::uint32_t bpp, BltParams& record) {
    return PrepareTarget(&t.m_bits, &t.m_pitch, nullptr, &t.m_width, &t.m_height, bpp, record);
}

template <class F> void ForPixels32(const Target& t, F f) {
    std::uint8_t* row = t.m_bits;
    for (std::int32_t y = 0; y < t.m_height; ++y, row += t.m_pitch) {
        std::uint8_t* q = row;
        for (std::int32_t x = 0; x < t.m_width; ++x, q += 4) {
            std::uint32_t p;
            std::memcpy(&p, q, 4);
            p = f(p);
            std::memcpy(q, &p, 4);
        }
    }
}

template <class F> void ForBytes8(const Target& t, F f) {
    std::uint8_t* row = t.m_bits;
    for (std::int32_t y = 0; y < t.m_height; ++y, row += t.m_pitch)
        for (std::int32_t x = 0; x < t.m_width; ++x)
            row[x] = static_cast<std::uint8_t>(f(row[x]));
}

// Byte-wise rule against a 16-byte pattern (the value's bytes repeated):
// whole 16-byte blocks, then the row's remainder through a scratch block.
// The pattern's period divides 16 and rows start on a pixel, so every byte
// meets its own channel of the value.
template <class F> void ForBlocks(const Target& t, std::uint32_t bpp, const std::uint8_t (&pattern)[16], F f) {
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(t.m_width) * bpp;
    auto block = [&](std::uint8_t* d) {
        for (int k = 0; k < 16; ++k)
            d[k] = static_cast<std::uint8_t>(f(d[k], pattern[k]));
    };
    std::uint8_t* row = t.m_bits;
    for (std::int32_t y = 0; y < t.m_height; ++y, row += t.m_pitch) {
        std::uint64_t i = 0;
        for (; i + 16 <= rowBytes; i += 16)
            block(row + i);
        if (i < rowBytes) {
            std::uint8_t scratch[16] = {};
            const auto rest = static_cast<std::size_t>(rowBytes - i);
            std::memcpy(scratch, row + i, rest);
            block(scratch);
            std::memcpy(row + i, scratch, rest);
        }
    }
}

void MakePattern(std::uint8_t (&pattern)[16], std::uint32_t format, std::uint32_t value) {
    for (int k = 0; k < 16; ++k)
        pattern[k] = format == PixelFormat::A8 ? static_cast<std::uint8_t>(value >> 24)
                                               : static_cast<std::uint8_t>(value >> (8 * (k & 3)));
}

inline std::uint32_t AddByte(std::uint32_t p, std::uint32_t c) {
    return std::min(p + c, 255u);
}
inline std::uint32_t SubByte(std::uint32_t p, std::uint32_t c) {
    return p > c ? p - c : 0u;
}
inline std::uint32_t MulByte(std::uint32_t p, std::uint32_t c) {
    return (p * c + 255) >> 8;
}

// The colour channels of an X8R8G8B8 pixel through a byte rule; the X byte
// stays.
template <class F> std::uint32_t ColourChannels(std::uint32_t p, std::uint32_t value, F f) {
    std::uint32_t out = p & 0xFF000000u;
    for (int i = 0; i < 3; ++i)
        out |= f(Channel(p, i), Channel(value, i)) << (8 * i);
    return out;
}

std::uint32_t ThresholdColour(std::uint32_t p, std::uint32_t value) {
    std::uint32_t out = 0;
    for (int i = 0; i < 3; ++i)
        out |= (Channel(p, i) >= Channel(value, i) ? 0xFFu : 0u) << (8 * i);
    return out;
}

std::uint32_t SaturatingWorker(std::uint32_t op, std::uint32_t format, const PixelOpKeys& keys, BltParams& record) {
    const std::uint32_t bpp = format == PixelFormat::A8 ? 1 : 4;
    Target t;
    if (!Prepare(t, bpp, record))
        return 0;
    const std::uint32_t value = record.m_word0;
    auto rule = op == PixelOp::Add ? AddByte : op == PixelOp::Subtract ? SubByte : MulByte;
    if (format == PixelFormat::X8R8G8B8) {
        ForPixels32(t, [&](std::uint32_t p) { return p == keys.m_key32 ? p : ColourChannels(p, value, rule); });
        return 1;
    }
    std::uint8_t pattern[16];
    MakePattern(pattern, format, value);
    ForBlocks(t, bpp, pattern, rule);
    return 1;
}

} // namespace

std::uint32_t GrayPixel(std::uint32_t p) {
    const std::uint32_t y = static_cast<std::uint32_t>(Luma10(p) >> 10);
    return Pack(p, y, y, y);
}

std::uint32_t SepiaPixel(std::uint32_t p) {
    const std::int32_t y = Luma10(p) << 10;
    return Pack(p, ClampByte((y + 21054632) >> 20), ClampByte((y - 2310064) >> 20), ClampByte((y - 42152014) >> 20));
}

std::uint32_t YuvBlendPixel(std::uint32_t p, std::uint32_t value) {
    const std::int32_t r = static_cast<std::int32_t>(Channel(p, 2)), b = static_cast<std::int32_t>(Channel(p, 0));
    const std::int32_t dY = (static_cast<std::int32_t>(Channel(value, 2)) - 128) * 2048;
    const std::int32_t dU = (static_cast<std::int32_t>(Channel(value, 1)) - 128) * 1024;
    const std::int32_t dV = (static_cast<std::int32_t>(Channel(value, 0)) - 128) * 1024;
    const std::int32_t y10 = Luma10(p), y = y10 >> 10;
    const std::int32_t t = (y10 + dY) * 1024;
    const std::int32_t u = (b - y) * 578 + dU;
    const std::int32_t v = (r - y) * 730 + dV;
    return Pack(p, ClampByte((t + 1436 * v) >> 20), ClampByte((t - 352 * u - 731 * v) >> 20),
                ClampByte((t + 1815 * u) >> 20));
}

std::uint32_t HsvAdjustPixel(std::uint32_t p, std::uint32_t value) {
    const std::int32_t r = static_cast<std::int32_t>(Channel(p, 2)), g = static_cast<std::int32_t>(Channel(p, 1)),
                       b = static_cast<std::int32_t>(Channel(p, 0));
    const std::int32_t dH = 6 * (static_cast<std::int32_t>(Channel(value, 2)) - 128);
    const std::int32_t dS = static_cast<std::int32_t>(Channel(value, 1)) - 128;
    const std::int32_t dV = static_cast<std::int32_t>(Channel(value, 0)) - 128;
    // Ties go to green, then red, then blue, which picks the hue formula.
    int which = 1;
    std::int32_t max = g;
    if (r > max) {
        which = 2;
        max = r;
    }
    if (b > max) {
        which = 0;
        max = b;
    }
    const std::int32_t min = std::min({r, g, b});
    const std::int32_t s = max == 0 ? 0 : (max - min) * 255 / max;
    std::int32_t h = 0;
    if (max != min) {
        if (which == 2)
            h = (g - b) * 255 / (max - min);
        else if (which == 1)
            h = 512 + (b - r) * 255 / (max - min);
        else
            h = 1024 + (r - g) * 255 / (max - min);
        if (h < 0)
            h += 1536;
    }
    h += dH;
    if (h < 0)
        h += 1536;
    else if (h >= 1536)
        h -= 1536;
    const std::int32_t s2 = static_cast<std::int32_t>(ClampByte(s + dS * s / 128));
    const std::int32_t v2 = static_cast<std::int32_t>(ClampByte(max + dV));
    const std::int32_t f = h & 255;
    std::int32_t hr = 0, hg = 0, hb = 0;
    switch (h >> 8) {
    case 0:
        hr = 255, hg = f, hb = 0;
        break;
    case 1:
        hr = 255 - f, hg = 255, hb = 0;
        break;
    case 2:
        hr = 0, hg = 255, hb = f;
        break;
    case 3:
        hr = 0, hg = 255 - f, hb = 255;
        break;
    case 4:
        hr = f, hg = 0, hb = 255;
        break;
    default:
        hr = 255, hg = 0, hb = 255 - f;
        break;
    }
    auto out = [&](std::int32_t c) {
        return static_cast<std::uint32_t>((((((255 - c) * (255 - s2) + 255) >> 8) + c) * v2 + 255) >> 8);
    };
    return Pack(p, out(hr), out(hg), out(hb));
}

std::uint32_t AlphaLevelsScale(std::uint32_t value) {
    const std::uint32_t d = (value >> 16) - (value & 0xFFFFu);
    return d == 0 ? 0u : ((d & 1) + 65536u / d) << 8;
}

std::uint32_t RunPixelOpWorker(std::uint32_t op, std::uint32_t format, const PixelOpKeys& keys, BltParams& record) {
    const bool a8 = format == PixelFormat::A8, x8 = format == PixelFormat::X8R8G8B8;
    if (!a8 && !x8 && format != PixelFormat::A8R8G8B8)
        return 0;
    const std::uint32_t value = record.m_word0;
    Target t;
    switch (op) {
    case PixelOp::FillKeyed: {
        // Only the colour-keyed format; the dispatcher fills the others.
        if (!x8 || !Prepare(t, 4, record))
            return 0;
        const std::uint32_t fill = 0xFF000000u | (value & 0xFFFFFFu), key = keys.m_key24 & 0xFFFFFFu;
        ForPixels32(t, [&](std::uint32_t p) { return (p & 0xFFFFFFu) == key ? p : fill; });
        return 1;
    }
    case PixelOp::Add:
    case PixelOp::Subtract:
    case PixelOp::Multiply:
        return SaturatingWorker(op, format, keys, record);
    case PixelOp::YuvBlend:
    case PixelOp::HsvAdjust: {
        if (a8)
            return 1;
        if (!Prepare(t, 4, record))
            return 0;
        auto rule = op == PixelOp::YuvBlend ? YuvBlendPixel : HsvAdjustPixel;
        if (x8) {
            const std::uint32_t key = keys.m_key24 & 0xFFFFFFu;
            ForPixels32(t, [&](std::uint32_t p) { return (p & 0xFFFFFFu) == key ? p : rule(p, value) | 0xFF000000u; });
        } else {
            ForPixels32(t, [&](std::uint32_t p) { return rule(p, value); });
        }
        return 1;
    }
    case PixelOp::Sepia:
    case PixelOp::Gray: {
        if (a8)
            return 1;
        if (!Prepare(t, 4, record))
            return 0;
        auto rule = op == PixelOp::Sepia ? SepiaPixel : GrayPixel;
        const std::uint32_t key = x8 ? keys.m_key32 : 0u;
        ForPixels32(t, [&](std::uint32_t p) { return p == key ? p : rule(p); });
        return 1;
    }
    case PixelOp::Invert: {
        if (!Prepare(t, a8 ? 1 : 4, record))
            return 0;
        if (a8) {
            ForBytes8(t, [](std::uint32_t p) { return 255 - p; });
            return 1;
        }
        const std::uint32_t key = x8 ? keys.m_key32 : 0u;
        ForPixels32(t, [&](std::uint32_t p) { return p == key ? p : p ^ 0xFFFFFFu; });
        return 1;
    }
    case PixelOp::Threshold: {
        if (!Prepare(t, a8 ? 1 : 4, record))
            return 0;
        if (a8) {
            const std::uint32_t level = value >> 24;
            ForBytes8(t, [&](std::uint32_t p) { return p >= level ? 255u : 0u; });
        } else if (x8) {
            const std::uint32_t key = keys.m_key24 & 0xFFFFFFu;
            ForPixels32(t, [&](std::uint32_t p) {
                return (p & 0xFFFFFFu) == key ? p : 0xFF000000u | ThresholdColour(p, value);
            });
        } else {
            ForPixels32(t, [&](std::uint32_t p) { return (p & 0xFF000000u) | ThresholdColour(p, value); });
        }
        return 1;
    }
    case PixelOp::AlphaLevels: {
        // On A8 the window is not applied: the operation answers failure.
        if (a8)
            return 0;
        if (x8)
            return 1;
        if (!Prepare(t, 4, record))
            return 0;
        const std::uint32_t lo = value & 0xFFFFu, hi = value >> 16;
        const std::uint64_t scale = keys.m_alphaScale;
        ForPixels32(t, [&](std::uint32_t p) {
            const std::uint32_t a = p >> 24;
            std::uint32_t out;
            if (a <= lo)
                out = 0;
            else if (a >= hi)
                out = 255;
            else
                out = static_cast<std::uint32_t>(std::min<std::uint64_t>(((a - lo) * scale) >> 16, 255));
            return (p & 0xFFFFFFu) | out << 24;
        });
        return 1;
    }
    case PixelOp::Mosaic:
        return MosaicWorker(format, record);
    case PixelOp::Blur:
        return BlurWorker(format, record);
    default:
        return 0;
    }
}
