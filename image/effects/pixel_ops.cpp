/*
 * Recolours the pixels of one rectangle in place, by a rule chosen with the operation code.
 * RunPixelOpWorker is the way in: it checks the format, has Prepare turn the record into a
 * PixelArea, then hands the area to RunPixelRows or, for the YUV, HSV and alpha-level rules, walks
 * it with EachPixel32. Mosaic and blur get the record unprepared and go to their own workers.
 * Whatever depends on the value alone is worked out before the walk, and the single-pixel
 * functions for YUV and HSV share their arithmetic with it.
 */
#include "image/effects/pixel_ops.h"

#include <algorithm>

#include "image/effects/mosaic_blur.h"
#include "image/effects/pixel_op_rows.h"
#include "image/effects/pixel_walk.h"
#include "image/surface/pixel_format.h"
#include "image/surface/pixel_op.h"

namespace {

// Callers shift their fixed-point sums down first; the shift keeps the sign, so a negative sum
// still arrives here negative and becomes 0.
inline std::uint32_t ClampByte(std::int32_t v) {
    return v < 0 ? 0u : v > 255 ? 255u : static_cast<std::uint32_t>(v);
}

inline std::uint32_t Channel(std::uint32_t p, int i) {
    return (p >> (8 * i)) & 0xFFu;
}

// Brightness with 10 fraction bits. The weights add up to 1023, not 1024, so white gives 1023 *
// 255 = 260865, which shifts down to 254.
inline std::int32_t Luma10(std::uint32_t p) {
    return 306 * static_cast<std::int32_t>(Channel(p, 2)) + 601 * static_cast<std::int32_t>(Channel(p, 1)) +
           116 * static_cast<std::int32_t>(Channel(p, 0));
}

// Takes only the top byte from p. The channels must already lie in 0..255, or they spill into
// their neighbours.
inline std::uint32_t Pack(std::uint32_t p, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return (p & 0xFF000000u) | r << 16 | g << 8 | b;
}

using Target = PixelArea;

// Here bpp counts bytes per pixel: 1 for A8, 4 for the 32-bit formats.
bool Prepare(Target& t, std::uint32_t bpp, BltParams& record) {
    return PrepareTarget(&t.m_bits, &t.m_pitch, nullptr, &t.m_width, &t.m_height, bpp, record);
}

using pixelwalk::EachPixel32;

} // namespace

std::uint32_t GrayPixel(std::uint32_t p) {
    const std::uint32_t y = static_cast<std::uint32_t>(Luma10(p) >> 10);
    return Pack(p, y, y, y);
}

std::uint32_t SepiaPixel(std::uint32_t p) {
    // The extra shift gives 20 fraction bits, in which the offsets are about +20.1, -2.2 and -40.2
    // levels. Black becomes (20, 0, 0) and white (255, 252, 214), so both ends need the clamp.
    const std::int32_t y = Luma10(p) << 10;
    return Pack(p, ClampByte((y + 21054632) >> 20), ClampByte((y - 2310064) >> 20), ClampByte((y - 42152014) >> 20));
}

namespace {

// The value's part of the YUV shift and of the HSV adjustment, worked out
// once per call rather than per pixel.
struct YuvShift {
    // A byte of 128 means no shift. With 10 fraction bits, a step of the brightness byte moves two
    // levels and a step of either colour byte one unit.
    std::int32_t m_dY, m_dU, m_dV;
    explicit YuvShift(std::uint32_t value)
        : m_dY((static_cast<std::int32_t>(Channel(value, 2)) - 128) * 2048),
          m_dU((static_cast<std::int32_t>(Channel(value, 1)) - 128) * 1024),
          m_dV((static_cast<std::int32_t>(Channel(value, 0)) - 128) * 1024) {}
};

struct HsvShift {
    // A hue step is 6 of the 1536 units in a full turn, so m_dH stays within -768..762, at most
    // half a turn either way.
    std::int32_t m_dH, m_dS, m_dV;
    explicit HsvShift(std::uint32_t value)
        : m_dH(6 * (static_cast<std::int32_t>(Channel(value, 2)) - 128)),
          m_dS(static_cast<std::int32_t>(Channel(value, 1)) - 128),
          m_dV(static_cast<std::int32_t>(Channel(value, 0)) - 128) {}
};

inline std::uint32_t ShiftYuv(std::uint32_t p, const YuvShift& shift) {
    const std::int32_t r = static_cast<std::int32_t>(Channel(p, 2)), b = static_cast<std::int32_t>(Channel(p, 0));
    const std::int32_t dY = shift.m_dY, dU = shift.m_dU, dV = shift.m_dV;
    const std::int32_t y10 = Luma10(p), y = y10 >> 10;
    // Brings brightness to 20 fraction bits, matching the products of the 10-bit u and v with
    // their 10-bit factors. Black with a brightness byte of 138 and neutral colour bytes gives 10
    // * 2048 * 1024 >> 20 = 20 in each channel.
    const std::int32_t t = (y10 + dY) * 1024;
    const std::int32_t u = (b - y) * 578 + dU;
    const std::int32_t v = (r - y) * 730 + dV;
    return Pack(p, ClampByte((t + 1436 * v) >> 20), ClampByte((t - 352 * u - 731 * v) >> 20),
                ClampByte((t + 1815 * u) >> 20));
}

// Converts to hue, saturation and value, shifts them and converts back. With a neutral value,
// (200, 100, 50) has max 200, s = 150 * 255 / 200 = 191 and h = 50 * 255 / 150 = 85, and comes
// back as (200, 100, 50).
inline std::uint32_t AdjustHsv(std::uint32_t p, const HsvShift& shift) {
    const std::int32_t r = static_cast<std::int32_t>(Channel(p, 2)), g = static_cast<std::int32_t>(Channel(p, 1)),
                       b = static_cast<std::int32_t>(Channel(p, 0));
    const std::int32_t dH = shift.m_dH, dS = shift.m_dS, dV = shift.m_dV;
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
    // A grey pixel has no hue and would divide by zero here, so its hue stays 0.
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
    // The hue is in 0..1535 before the shift, and the shift is at most half a turn, so one
    // correction brings it back into range.
    h += dH;
    if (h < 0)
        h += 1536;
    else if (h >= 1536)
        h -= 1536;
    // The change is proportional to s, so a grey pixel stays grey whatever the saturation byte.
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
    // Mixes the pure hue towards white as saturation falls, then scales by v2. Adding 255 before
    // each shift makes a factor of 255 exact: with s2 = 0 the result is v2 itself.
    auto out = [&](std::int32_t c) {
        return static_cast<std::uint32_t>((((((255 - c) * (255 - s2) + 255) >> 8) + c) * v2 + 255) >> 8);
    };
    return Pack(p, out(hr), out(hg), out(hb));
}

} // namespace

std::uint32_t YuvBlendPixel(std::uint32_t p, std::uint32_t value) {
    return ShiftYuv(p, YuvShift(value));
}

std::uint32_t HsvAdjustPixel(std::uint32_t p, std::uint32_t value) {
    return AdjustHsv(p, HsvShift(value));
}

std::uint32_t AlphaLevelsScale(std::uint32_t value) {
    const std::uint32_t d = (value >> 16) - (value & 0xFFFFu);
    // An odd width adds one to the truncated quotient. Bounds 64 and 192 give 512 << 8 = 131072,
    // so alpha 128 maps to 64 * 131072 >> 16 = 128.
    return d == 0 ? 0u : ((d & 1) + 65536u / d) << 8;
}

std::uint32_t RunPixelOpWorker(std::uint32_t op, std::uint32_t format, const PixelOpKeys& keys, BltParams& record) {
    const bool a8 = format == PixelFormat::A8, x8 = format == PixelFormat::X8R8G8B8;
    if (!a8 && !x8 && format != PixelFormat::A8R8G8B8)
        return 0;
    const std::uint32_t value = record.m_word0;
    const PixelRowArgs rowArgs{format, value, keys.m_key24, keys.m_key32};
    Target t;
    switch (op) {
    case PixelOp::FillKeyed: {
        // Only the colour-keyed format; the dispatcher fills the others.
        if (!x8 || !Prepare(t, 4, record))
            return 0;
        return RunPixelRows(BestPixelRowForm(), op, rowArgs, t) ? 1 : 0;
    }
    case PixelOp::Add:
    case PixelOp::Subtract:
    case PixelOp::Multiply:
    case PixelOp::Invert:
    case PixelOp::Threshold:
        if (!Prepare(t, a8 ? 1 : 4, record))
            return 0;
        return RunPixelRows(BestPixelRowForm(), op, rowArgs, t) ? 1 : 0;
    case PixelOp::YuvBlend:
    case PixelOp::HsvAdjust: {
        if (a8)
            return 1;
        if (!Prepare(t, 4, record))
            return 0;
        const std::uint32_t key = keys.m_key24 & 0xFFFFFFu;
        auto run = [&](auto rule) {
            // Pixels matching the key keep all 32 bits; the others get a top byte of 255.
            if (x8)
                EachPixel32(t, [&](std::uint32_t p) { return (p & 0xFFFFFFu) == key ? p : rule(p) | 0xFF000000u; });
            else
                EachPixel32(t, rule);
        };
        if (op == PixelOp::YuvBlend)
            run([shift = YuvShift(value)](std::uint32_t p) { return ShiftYuv(p, shift); });
        else
            run([shift = HsvShift(value)](std::uint32_t p) { return AdjustHsv(p, shift); });
        return 1;
    }
    case PixelOp::Sepia:
    case PixelOp::Gray: {
        if (a8)
            return 1;
        if (!Prepare(t, 4, record))
            return 0;
        return RunPixelRows(BestPixelRowForm(), op, rowArgs, t) ? 1 : 0;
    }
    case PixelOp::AlphaLevels: {
        // On A8 the window is not applied: the operation answers failure.
        if (a8)
            return 0;
        if (x8)
            return 1;
        if (!Prepare(t, 4, record))
            return 0;
        // The new alpha depends only on the old one: one table per call.
        const std::uint32_t lo = value & 0xFFFFu, hi = value >> 16;
        const std::uint64_t scale = keys.m_alphaScale;
        std::uint32_t levels[256];
        for (std::uint32_t a = 0; a < 256; ++a) {
            std::uint32_t out;
            // The low bound is tested first, so a - lo cannot wrap below. If the bounds are equal
            // or reversed, these two tests cover every alpha and the scale goes unused.
            if (a <= lo)
                out = 0;
            else if (a >= hi)
                out = 255;
            else
                out = static_cast<std::uint32_t>(std::min<std::uint64_t>(((a - lo) * scale) >> 16, 255));
            levels[a] = out << 24;
        }
        EachPixel32(t, [&](std::uint32_t p) {
            // The colour channels stay.
            return (p & 0xFFFFFFu) | levels[p >> 24];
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
