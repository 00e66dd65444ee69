// The ripple and wave displacement: the displacement functions, the row
// workers by kind and format pair, the dispatcher and the entry point.
#include "image/effects/ripple.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>
#include <numbers>
#include <vector>

#include "core/math/double_to_int.h"
#include "image/blit/blend_rules.h"
#include "image/blit/locked_blit.h"
#include "image/blit/pixel_access.h"

namespace {

// Angles arrive as integers with 65536 to the full turn, so 16384 is a quarter turn.
constexpr double kAngleUnit = std::numbers::pi / 32768.0;

// The refracted slope, the displacement along the wave and the shading of
// the phase angle theta.
std::int64_t Refract(const WaveSurface& s, double theta, double* displacement) {
    // The slope of a sine wave of this amplitude and wave number at theta.
    const double t = std::cos(theta) * (s.amplitude * s.waveNumber);
    // A flat spot, where t is 0, must skip the division by t * t. With refractionSquared at least
    // 1 the root is at least 1, and at exactly 1 q equals t, so nothing is displaced.
    const double q = t == 0.0 ? 0.0 : t / std::sqrt((s.refractionSquared - 1.0) / (t * t) + s.refractionSquared);
    *displacement = ((t - q) / (q * t + 1.0)) * ((std::sin(theta) + 2.0) * s.amplitude);
    // A flat surface gives 65536 and steeper slopes less: a slope of 1 gives about 46341.
    const std::int64_t shade = DoubleToInt32(65536.0 / std::sqrt(t * t + 1.0));
    return std::clamp<std::int64_t>(shade, 0, 65536);
}

// floor(v) + c, the sum wrapped to 32 bits as the sample is stored.
std::int32_t FloorPlus(double v, std::int32_t c) {
    return static_cast<std::int32_t>(static_cast<std::int64_t>(FloorToInt32(v)) + c);
}

// What the ripple takes from the distance alone, the same for every pixel
// at the same |dx| and |dy|.
struct RadialWave {
    double distance;
    double displacement;
    std::int64_t shade;
};

// Squaring makes the signs of dx and dy irrelevant, which is what lets ForEachSample reuse one
// result on both sides of the centre. With a positive wave number, a growing phase moves the rings
// outwards.
RadialWave RadialAt(const WaveSurface& s, double dx, double dy) {
    RadialWave r{};
    r.distance = std::sqrt(dy * dy + dx * dx);
    r.shade = Refract(s, s.waveNumber * r.distance - s.phase, &r.displacement);
    return r;
}

void RadialSample(WaveSurface& s, const RadialWave& r, double dx, double dy) {
    // The centre has no direction to move in, and the division below would be by zero.
    if (r.distance == 0.0) {
        s.sampleX = s.centerX;
        s.sampleY = s.centerY;
    } else {
        // Moves the point along the line through the centre; the 0.5 turns the floor into rounding
        // to nearest. An offset of (3, 4) with displacement 10 has distance 5 and samples at
        // offset (9, 12).
        s.sampleX = FloorPlus(r.displacement * dx / r.distance + dx + 0.5, s.centerX);
        s.sampleY = FloorPlus(r.displacement * dy / r.distance + dy + 0.5, s.centerY);
    }
}

// The prepared rectangles: row-0 pointers, pitches, both rectangles.
struct RippleFrame {
    // Both pointers address the image's row 0, not the rectangle's corner, so the rectangle's
    // offsets must be added when a pixel is addressed.
    std::uint8_t* destBits;
    std::uint8_t* sourceBits;
    std::int64_t destPitch;
    std::int64_t sourcePitch;
    RECT dest;
    RECT source;
};

// Walks the destination rectangle, handing each pixel its clamped sample
// position and shading. What depends on one axis only is worked out once.
template <class Visit> bool ForEachSample(WaveSurface& s, RippleWaveKind kind, const RippleFrame& f, Visit&& visit) {
    const std::int64_t width = static_cast<std::int64_t>(f.source.right) - f.source.left;
    const std::int64_t height = static_cast<std::int64_t>(f.source.bottom) - f.source.top;
    // A sample that lands outside the source rectangle takes the nearest edge pixel, so reads stay
    // inside. The right and bottom bounds are exclusive, hence the - 1.
    const auto clampX = [&](std::int32_t x) { return std::clamp(x, f.source.left, f.source.right - 1); };
    const auto clampY = [&](std::int32_t y) { return std::clamp(y, f.source.top, f.source.bottom - 1); };
    std::vector<std::int32_t> columnSample;
    std::vector<std::int64_t> columnShade;
    // Radial: a row's pixels left and right of the centre share their wave.
    std::vector<RadialWave> rowWave;
    // The row for which each rowWave slot was last computed. Comparing it with j saves clearing
    // the cache on every row; -1 matches no row.
    std::vector<std::int64_t> rowWaveStamp;
    if (kind == RippleWaveKind::Radial) {
        try {
            rowWave.resize(static_cast<std::size_t>(width));
            rowWaveStamp.assign(static_cast<std::size_t>(width), -1);
        } catch (const std::bad_alloc&) {
            // The buffers are allocated before the first visit, so a failure here leaves the
            // destination unchanged.
            return false;
        }
    }
    const std::int64_t dxLeft = static_cast<std::int64_t>(f.source.left) - s.centerX;
    const std::int64_t dxRight = static_cast<std::int64_t>(f.source.right) - 1 - s.centerX;
    // The smallest |dx| in the rectangle, 0 if the centre's column lies inside. Subtracting it
    // keeps slots within the width: columns 10 to 19 with the centre at 4 have |dx| 6 to 15 and
    // use slots 0 to 9.
    const std::int64_t minAbsDx = dxLeft <= 0 && dxRight >= 0 ? 0 : std::min(std::abs(dxLeft), std::abs(dxRight));
    if (kind == RippleWaveKind::AlongX) {
        try {
            columnSample.resize(static_cast<std::size_t>(width));
            columnShade.resize(static_cast<std::size_t>(width));
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (std::int64_t i = 0; i < width; ++i) {
            const auto x = static_cast<std::int32_t>(f.source.left + i);
            // The call leaves its position in s.sampleX, which the next call overwrites, so it is
            // read at once. The row passed in does not affect that column.
            columnShade[static_cast<std::size_t>(i)] = DisplaceWaveHorizontal(s, x, f.source.top);
            columnSample[static_cast<std::size_t>(i)] = clampX(s.sampleX);
        }
    }
    for (std::int64_t j = 0; j < height; ++j) {
        const auto y = static_cast<std::int32_t>(f.source.top + j);
        std::int64_t rowShade = 0;
        std::int32_t rowSample = 0;
        if (kind == RippleWaveKind::AlongY) {
            // This wave depends on y alone, so one evaluation serves the whole row, and the
            // columns pass through unshifted.
            rowShade = DisplaceWaveVertical(s, f.source.left, y);
            rowSample = clampY(s.sampleY);
        }
        for (std::int64_t i = 0; i < width; ++i) {
            const auto x = static_cast<std::int32_t>(f.source.left + i);
            switch (kind) {
            case RippleWaveKind::Radial: {
                const std::int64_t dx = static_cast<std::int64_t>(x) - s.centerX;
                const double dy = static_cast<double>(y) - s.centerY;
                const auto slot = static_cast<std::size_t>(std::abs(dx) - minAbsDx);
                if (rowWaveStamp[slot] != j) {
                    rowWave[slot] = RadialAt(s, static_cast<double>(dx), dy);
                    rowWaveStamp[slot] = j;
                }
                RadialSample(s, rowWave[slot], static_cast<double>(dx), dy);
                visit(i, j, clampX(s.sampleX), clampY(s.sampleY), rowWave[slot].shade);
                break;
            }
            case RippleWaveKind::AlongY:
                visit(i, j, x, rowSample, rowShade);
                break;
            case RippleWaveKind::AlongX:
                visit(i, j, columnSample[static_cast<std::size_t>(i)], y, columnShade[static_cast<std::size_t>(i)]);
                break;
            }
        }
    }
    return true;
}

std::uint32_t ShadeFactor(std::int64_t shade) {
    // Brings the shade to a byte. Full shade, 65536, would give 256 and is held at 255; 46341
    // gives 181.
    return static_cast<std::uint32_t>(std::min<std::int64_t>(shade >> 8, 255));
}

// Source pixel s (A8R8G8B8, or an A8 byte as alpha with black colour) over
// destination d of the destination format; a >= 1.
std::uint32_t Compose(std::uint32_t s, std::uint32_t d, std::uint32_t a, bool destHasAlpha) {
    return destHasAlpha ? blit::OntoAlpha(s, d, a) : blit::OverOpaque(s, d, a);
}

// Draws the displaced source over the destination and returns 1 when done, 0 if preparation or the
// walk's buffers fail. It writes s.sampleX and s.sampleY as it goes, so the surface must belong to
// this call.
std::uint32_t RunRows(WaveSurface& s, RippleWaveKind kind, std::uint32_t from, std::uint32_t to, BltParams& params) {
    RippleFrame f{};
    if (!PrepareUnscaledBlt(&f.destBits, &f.sourceBits, &f.destPitch, &f.sourcePitch, &f.dest, &f.source, params))
        return 0;
    // A8 into A8: nothing is written and the draw counts as done.
    if (from == 1 && to == 1)
        return 1;
    const std::int64_t sourceBytes = from == 1 ? 1 : 4;
    const bool destHasAlpha = to == 9;
    const bool ok = ForEachSample(
        s, kind, f, [&](std::int64_t i, std::int64_t j, std::int32_t sx, std::int32_t sy, std::int64_t shade) {
            // sx and sy are already image coordinates, clamped to the source rectangle, while i
            // and j below are offsets that still need the destination's corner.
            const std::uint8_t* in = f.sourceBits + sy * f.sourcePitch + sx * sourceBytes;
            const std::uint32_t pixel = from == 1 ? std::uint32_t{*in} << 24 : blit::Load32(in);
            // Shading dims the alpha, not the colour. Adding 255 keeps 255 * 255 at 255 and lets
            // only a zero product reach 0; alpha 128 with factor 181 gives 91.
            const std::uint32_t a = ((pixel >> 24) * ShadeFactor(shade) + 255) >> 8;
            if (a == 0)
                return;
            std::uint8_t* out = f.destBits + (f.dest.top + j) * f.destPitch + (f.dest.left + i) * 4;
            const std::uint32_t colour = from == 1 ? 0 : pixel;
            blit::Store32(out, Compose(colour, blit::Load32(out), a, destHasAlpha));
        });
    return ok ? 1 : 0;
}

} // namespace

// Unpacks the record in the layout BltRippleWave packs: the refraction's float bits in word1, the
// centre in the words, then amplitude, wave number and phase. The casts back to signed restore
// negative values.
WaveSurface MakeWaveSurface(const BltParams& params) {
    std::uint32_t cx = 0, cy = 0, p0 = 0, p1 = 0, p2 = 0;
    params.GetWords(&cx, &cy);
    params.GetParams(&p0, &p1, &p2);
    WaveSurface s{};
    const double n = std::bit_cast<float>(params.m_word1);
    // Amplitude is 16.16 fixed point, so 65536 is one pixel. The wave number is angle units per
    // pixel: 2048 repeats every 32 pixels.
    s.amplitude = static_cast<std::int32_t>(p0) / 65536.0;
    s.waveNumber = static_cast<std::int32_t>(p1) * kAngleUnit;
    s.phase = static_cast<std::int32_t>(p2) * kAngleUnit;
    s.refraction = n;
    s.refractionSquared = n * n;
    s.centerX = static_cast<std::int32_t>(cx);
    s.centerY = static_cast<std::int32_t>(cy);
    s.sampleX = s.centerX;
    s.sampleY = s.centerY;
    return s;
}

// Evaluates one point through the same two steps as the cached walk, so both give the same sample.
// The position is left in sampleX and sampleY, not clamped to any rectangle.
std::int64_t DisplaceRipple(WaveSurface& s, std::int32_t x, std::int32_t y) {
    // Differences as doubles: exact, where 32 bits could overflow.
    const double dx = static_cast<double>(x) - s.centerX;
    const double dy = static_cast<double>(y) - s.centerY;
    const RadialWave r = RadialAt(s, dx, dy);
    RadialSample(s, r, dx, dy);
    return r.shade;
}

std::int64_t DisplaceWaveVertical(WaveSurface& s, std::int32_t x, std::int32_t y) {
    // The distance keeps its sign, so the wave runs straight across the centre line instead of
    // mirroring around it as the ripple does.
    const double dy = static_cast<double>(y) - s.centerY;
    double displacement = 0;
    const std::int64_t shade = Refract(s, s.waveNumber * dy - s.phase, &displacement);
    s.sampleX = x;
    s.sampleY = FloorPlus(displacement + dy + 0.5, s.centerY);
    return shade;
}

// The counterpart of DisplaceWaveVertical with the axes swapped: x is displaced and y passes
// through.
std::int64_t DisplaceWaveHorizontal(WaveSurface& s, std::int32_t x, std::int32_t y) {
    const double dx = static_cast<double>(x) - s.centerX;
    double displacement = 0;
    const std::int64_t shade = Refract(s, s.waveNumber * dx - s.phase, &displacement);
    s.sampleX = FloorPlus(displacement + dx + 0.5, s.centerX);
    s.sampleY = y;
    return shade;
}

std::uint32_t DispatchRippleWave(CImage* dest, std::uint32_t kind, CImage* source, BltParams& params) {
    // Source and destination must differ: samples come from displaced positions, and drawing in
    // place would read pixels already overwritten.
    if (dest == nullptr || source == nullptr || dest == source)
        return 0;
    if (kind < 1 || kind > 3)
        return 0;
    const std::int32_t result =
        LockedBlit(dest, source, params, false, [&](std::uint32_t from, std::uint32_t to) -> std::int32_t {
            // An A8R8G8B8 source goes onto formats 8 and 9, an A8 source onto A8 and 9. Any other
            // pair answers 0 without drawing.
            const bool served = (from == 9 && (to == 8 || to == 9)) || (from == 1 && (to == 1 || to == 9));
            if (!served)
                return 0;
            WaveSurface surface = MakeWaveSurface(params);
            return static_cast<std::int32_t>(RunRows(surface, static_cast<RippleWaveKind>(kind), from, to, params));
        });
    return static_cast<std::uint32_t>(result);
}

// Packs the arguments into a record for DispatchRippleWave. The centre is in source image pixels,
// because the walk subtracts it from source coordinates, while x and y place the result in the
// destination.
std::uint32_t BltRippleWave(CImage* dest, CImage* source, std::int32_t kind, std::int32_t x, std::int32_t y,
                            std::int32_t amplitude, std::int32_t waveNumber, std::int32_t phase, float refraction,
                            std::int32_t centerX, std::int32_t centerY, const RECT* sourceRect) {
    if (dest == nullptr || source == nullptr)
        return 0;
    BltParams params;
    // Zero or a negative refraction selects the default. Values between 0 and 1 are not replaced
    // but refused below, which keeps the root in Refract real.
    if (refraction <= 0.0f)
        refraction = 1.333f;
    // Written so that NaN is refused along with values below 1.
    if (!(refraction >= 1.0f))
        return 0;
    params.m_word1 = std::bit_cast<std::uint32_t>(refraction);
    const POINT point{x, y};
    params.SetSource(source->GetDesc(), sourceRect);
    params.SetDest(dest->GetDesc(), &point, nullptr, 0);
    params.SetWords(static_cast<std::uint32_t>(centerX), static_cast<std::uint32_t>(centerY));
    params.SetParams(static_cast<std::uint32_t>(amplitude), static_cast<std::uint32_t>(waveNumber),
                     static_cast<std::uint32_t>(phase));
    // Checked while kind is still signed, so a negative kind is refused before the cast to
    // unsigned.
    if (kind < 1 || kind > 3)
        return 0;
    return DispatchRippleWave(dest, static_cast<std::uint32_t>(kind), source, params);
}
