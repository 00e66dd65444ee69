// Rotation and zoom: the paths, dispatchers and RotatePixels workers.
#include "image/effects/rotate_zoom.h"

#include <algorithm>
#include <cmath>

#include "core/math/double_to_int.h"
#include "image/blit/blend_rules.h"
#include "image/blit/locked_blit.h"
#include "image/blit/pixel_access.h"
#include "image/surface/pixel_format.h"

namespace {

// Draws a turned, scaled or mirrored source by working backwards: each destination pixel inside
// the turned outline's bounding box is mapped to one source pixel. The entry points pack their
// arguments for RunPath, which fills a BltParams record and picks a dispatcher. Within the
// LockedBlit callback the dispatcher matches the format pair to a pixel rule and hands it to
// RotatePixels. There PrepareRotation must succeed before WalkRotation touches a pixel, since it
// supplies the pointers, the clipped box and the fixed-point steps. A rule leaves a pixel alone by
// returning the destination value unchanged.
constexpr double kPi = 3.141592653589793;
// Source coordinates are 14.18 fixed point.
constexpr double kFraction = 262144.0;
// Half a source pixel in 14.18, added before the shift by 18 so that the shift rounds to the
// nearest pixel. Position 2.5 is 655360; plus 131072 it is 786432, which shifts to 3.
constexpr std::uint32_t kHalf = 0x20000;

// What PrepareRotation hands to WalkRotation. The pointers are borrowed, and the contents are
// complete only when PrepareRotation returned true, because the bit pointers and the source
// rectangle are stored last.
struct RotateGeometry {
    const std::uint8_t* m_sourceBits = nullptr;
    std::int64_t m_sourcePitch = 0;
    std::uint32_t m_sourceBpp = 0;
    std::uint8_t* m_destBits = nullptr;
    std::int64_t m_destPitch = 0;
    // In whole-image coordinates, right and bottom exclusive. WalkRotation offsets m_sourceBits by
    // absolute positions, so the pointer must belong to pixel (0, 0), not to the rectangle's
    // corner.
    RECT m_source{0, 0, 0, 0};
    // The box to scan in destination pixels, already clipped to the surface; right and bottom are
    // exclusive.
    std::int32_t m_left = 0, m_top = 0, m_right = 0, m_bottom = 0;
    // The 14.18 source position of the box's top-left pixel, then its change for one pixel to the
    // right (dux, dvx) and for one row down (duy, dvy).
    std::int32_t m_u0 = 0, m_v0 = 0, m_dux = 0, m_dvx = 0, m_duy = 0, m_dvy = 0;
};

// Point of an anchor digit along one axis: the near edge, the halved sum or
// the far (exclusive) edge.
std::int64_t AnchorPoint(std::int64_t lo, std::int64_t hi, std::int32_t which) {
    // With lo 10 and hi 21 the three results are 10, 15 and 21. Callers pass a digit's remainder
    // or quotient by 3, so which stays within 0 to 2.
    return which == 0 ? lo : which == 1 ? (lo + hi) >> 1 : hi;
}

// The zoomed extent: the product wraps like the 32-bit arithmetic it stands
// for, then shifts arithmetically.
std::int64_t ZoomedExtent(std::int64_t absZoom, std::int64_t length) {
    // A zoom of 1.5 (98304) on a length of 100 gives 9830400, which shifts to 150. A zoom of 2
    // (131072) on 16384 reaches 2^31 and wraps to -32768, which then moves the centre and far
    // destination anchors.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(absZoom * length)) >> 16;
}

// Clip, pivots, box and inverse mapping; false when nothing can be drawn.
bool PrepareRotation(BltParams& params, std::uint32_t sourceBpp, RotateGeometry& g) {
    std::uint8_t* destBits = nullptr;
    std::uint8_t* sourceBits = nullptr;
    RECT destRect, s;
    std::int32_t destWidth = 0, destHeight = 0;
    // Only the left and top of destRect are used below; the drawn extent comes from the source
    // rectangle and the zoom. destWidth and destHeight limit the box later.
    if (!PrepareRawBlt(&destBits, &sourceBits, &g.m_destPitch, &g.m_sourcePitch, &destRect, &s, &destWidth, &destHeight,
                       params))
        return false;
    if (destBits == nullptr || sourceBits == nullptr)
        return false;
    std::uint32_t p0 = 0, p1 = 0, p2 = 0;
    params.GetParams(&p0, &p1, &p2);
    const auto angle = static_cast<std::int32_t>(p0);
    const auto zoom = static_cast<std::int32_t>(p1);
    const auto anchor = static_cast<std::int32_t>(p2);

    // Widened before negating, because the negative of the smallest 32-bit value does not fit in
    // 32 bits.
    const std::int64_t absZoom = zoom < 0 ? -static_cast<std::int64_t>(zoom) : zoom;
    const std::int64_t zl = destRect.left, zt = destRect.top;
    const std::int64_t zr = zl + ZoomedExtent(absZoom, static_cast<std::int64_t>(s.right) - s.left);
    const std::int64_t zb = zt + ZoomedExtent(absZoom, static_cast<std::int64_t>(s.bottom) - s.top);

    // The factor is 1/32768, so 16384 becomes half of pi, a quarter turn.
    const double theta = static_cast<double>(angle) * 3.0517578125e-05 * kPi;
    const double c = std::cos(theta), sn = std::sin(theta);
    const double zy = static_cast<double>(absZoom) * (1.0 / 65536.0);
    const bool mirrored = zoom < 0;
    // Only the horizontal scale carries the sign, so a negative zoom mirrors left to right and the
    // vertical scale stays positive.
    const double zx = mirrored ? -zy : zy;

    // Code 48 splits into destination digit 4, the centre, and source digit 8, the bottom right
    // corner. Digit 9 is refused, and so is any negative code: -3 leaves e = -3, and -10 gives d =
    // -1.
    const std::int32_t d = anchor / 10, e = anchor - 10 * d;
    if (e < 0 || e > 8 || d < 0 || d > 8)
        return false;
    // Each digit is read as column (remainder by 3) and row (quotient by 3), so 5 is the far edge
    // across and the middle down.
    const double sx = static_cast<double>(AnchorPoint(s.left, s.right, e % 3));
    const double sy = static_cast<double>(AnchorPoint(s.top, s.bottom, e / 3));
    const double px = static_cast<double>(AnchorPoint(zl, zr, d % 3));
    const double py = static_cast<double>(AnchorPoint(zt, zb, d / 3));

    std::int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
    // The corners use the exclusive right and bottom edges, so the largest X and Y found serve as
    // exclusive bounds of the box.
    const std::int32_t cornersX[4] = {s.left, s.right, s.left, s.right};
    const std::int32_t cornersY[4] = {s.top, s.top, s.bottom, s.bottom};
    for (int k = 0; k < 4; ++k) {
        const double dx = cornersX[k] - sx, dy = cornersY[k] - sy;
        std::int32_t X, Y;
        if (mirrored) {
            // Mirrored before the turn, as the sampling below is, so the box
            // holds every pixel that is drawn.
            const double mx = dx * zx, my = dy * zy;
            X = DoubleToInt32(mx * c - my * sn + px + 0.5);
            Y = DoubleToInt32(mx * sn + my * c + py + 0.5);
        } else {
            // Here zx equals zy, so turning before scaling gives the same point as scaling first.
            // With a mirror the two scales differ in sign and the order matters.
            X = DoubleToInt32((dx * c - dy * sn) * zx + px + 0.5);
            Y = DoubleToInt32((dx * sn + dy * c) * zy + py + 0.5);
        }
        // The first corner seeds all four limits; the zeros they start with must not take part, or
        // the box would stretch to the origin.
        if (k == 0 || X < minX)
            minX = X;
        if (k == 0 || X > maxX)
            maxX = X;
        if (k == 0 || Y < minY)
            minY = Y;
        if (k == 0 || Y > maxY)
            maxY = Y;
    }
    // Clipped to the surface, not to destRect, whose corner serves only to place the drawing.
    g.m_left = std::max(minX, 0);
    g.m_top = std::max(minY, 0);
    g.m_right = std::min(maxX, destWidth);
    g.m_bottom = std::min(maxY, destHeight);
    // This also catches a zoom of 0: all four corners then fall on the same point, the box is
    // empty, and the divisions by zx and zy below are not reached.
    if (g.m_left >= g.m_right || g.m_top >= g.m_bottom)
        return false;

    // Measured from the clipped corner, so pixels cut off at the left or top already count in the
    // starting source position.
    const double ex = g.m_left - px, ey = g.m_top - py;
    // The inverse of the corner mapping: turn back by the angle, divide by the scale, add the
    // source pivot. Dividing u by the signed zx undoes the mirror.
    g.m_u0 = DoubleToInt32(((ex * c + ey * sn) / zx + sx) * kFraction);
    g.m_v0 = DoubleToInt32(((ey * c - ex * sn) / zy + sy) * kFraction);
    // At angle 0 and zoom 2, dux is 131072, half a source pixel per column. At a quarter turn and
    // zoom 1, dvx is -262144, so one column to the right reads one source row higher.
    g.m_dux = DoubleToInt32(c / zx * kFraction);
    g.m_dvx = DoubleToInt32(-sn / zy * kFraction);
    g.m_duy = DoubleToInt32(sn / zx * kFraction);
    g.m_dvy = DoubleToInt32(c / zy * kFraction);

    g.m_sourceBits = sourceBits;
    g.m_sourceBpp = sourceBpp;
    g.m_destBits = destBits;
    g.m_source = s;
    return true;
}

// Steps through the box; rule(source pixel, destination pixel) for each
// destination pixel whose sample lies inside the source rectangle.
template <class Rule> void WalkRotation(const RotateGeometry& g, Rule rule) {
    // Positions and steps are held unsigned so that additions wrap modulo 2^32, where signed
    // overflow would be undefined. Read back as signed 14.18, a position spans whole pixels -8192
    // to 8191.
    const std::uint32_t l = static_cast<std::uint32_t>(g.m_source.left);
    const std::uint32_t t = static_cast<std::uint32_t>(g.m_source.top);
    const std::uint32_t w = static_cast<std::uint32_t>(g.m_source.right - g.m_source.left);
    const std::uint32_t h = static_cast<std::uint32_t>(g.m_source.bottom - g.m_source.top);
    const auto dux = static_cast<std::uint32_t>(g.m_dux), dvx = static_cast<std::uint32_t>(g.m_dvx);
    const auto duy = static_cast<std::uint32_t>(g.m_duy), dvy = static_cast<std::uint32_t>(g.m_dvy);
    const std::int32_t count = g.m_right - g.m_left;
    // The position at the start of the current row, advanced separately from u and v so that the
    // column steps do not carry over into the next row.
    auto uj = static_cast<std::uint32_t>(g.m_u0), vj = static_cast<std::uint32_t>(g.m_v0);
    // Four bytes per destination pixel are assumed here and in the loop; the dispatchers must pass
    // only 32-bit destinations.
    std::uint8_t* row = g.m_destBits + g.m_top * g.m_destPitch + static_cast<std::int64_t>(g.m_left) * 4;
    for (std::int32_t j = g.m_top; j < g.m_bottom; ++j, row += g.m_destPitch) {
        std::uint32_t u = uj + kHalf, v = vj + kHalf;
        std::uint8_t* q = row;
        for (std::int32_t i = 0; i < count; ++i, q += 4) {
            // The cast back to signed makes the shift keep the sign, so a position left of or
            // above the image becomes a negative index, which turns into a huge unsigned
            // difference and fails the test below.
            const std::int32_t ix = static_cast<std::int32_t>(u) >> 18;
            const std::int32_t iy = static_cast<std::int32_t>(v) >> 18;
            // Unsigned differences test l <= ix < r and t <= iy < b at once.
            if (static_cast<std::uint32_t>(ix) - l < w && static_cast<std::uint32_t>(iy) - t < h)
                rule(g.m_sourceBits + iy * g.m_sourcePitch + static_cast<std::int64_t>(ix) * g.m_sourceBpp, q);
            u += dux;
            v += dvx;
        }
        uj += duy;
        vj += dvy;
    }
}

// sourceBpp must equal the number of bytes the rule reads per source pixel: 4 for rules wrapped by
// Word, 1 for the A8 rule. The result reports that the walk ran, not that a pixel changed.
template <class Rule> std::uint32_t RotatePixels(BltParams& params, std::uint32_t sourceBpp, Rule rule) {
    RotateGeometry g;
    if (!PrepareRotation(params, sourceBpp, g))
        return 0;
    WalkRotation(g, rule);
    return 1;
}

using blit::OverOpaque;

// a = 0 leaves the pixel; onto alpha 0 the colour is taken with alpha a.
// fullTakes: a = 255 takes the colour too (the source's own alpha); the
// scaled weights composite even at 255.
std::uint32_t Over(std::uint32_t s, std::uint32_t d, std::uint32_t a, bool fullTakes) {
    if (a == 0)
        return d;
    if (fullTakes && a == 255)
        return blit::CopyWithAlpha(s, a);
    return blit::OntoAlpha(s, d, a);
}

// Adapts a function of two 32-bit pixels to the pointer form WalkRotation calls. Returning d means
// "leave it", and the store is then skipped. f is captured by value, so the returned rule does not
// depend on the argument's lifetime.
template <class F> auto Word(F f) {
    return [f](const std::uint8_t* sp, std::uint8_t* dp) {
        const std::uint32_t d = blit::Load32(dp);
        const std::uint32_t out = f(blit::Load32(sp), d);
        if (out != d)
            blit::Store32(dp, out);
    };
}

bool IsAlphaPlane(std::uint32_t format) {
    return format == PixelFormat::A8 || format == PixelFormat::A8L8;
}

// The entry points fill this by position in braces, so reordering the fields means reordering
// those lists; several neighbours share a type and a mix-up would still compile.
struct PathArgs {
    CImage* m_dest;
    CImage* m_source;
    std::int32_t m_x, m_y, m_opacity, m_angle, m_zoom, m_anchor;
    const RECT* m_sourceRect;
};

// Decides which words RunPath puts in the record and which dispatcher it calls. Only Opaque looks
// at whether the source has alpha; the other two trust the caller's choice.
enum class Path { Opaque, KeyedOpacity, AlphaOpacity };

std::uint32_t RunPath(const PathArgs& a, Path path) {
    if (a.m_dest == nullptr || a.m_source == nullptr)
        return 0;
    BltParams params;
    const POINT point{a.m_x, a.m_y};
    params.SetSource(a.m_source->GetDesc(), a.m_sourceRect);
    // No destination rectangle is given, only the point. The anchor code goes in here and again as
    // param2, and param2 is the one PrepareRotation decodes.
    params.SetDest(a.m_dest->GetDesc(), &point, nullptr, static_cast<std::uint32_t>(a.m_anchor));
    const bool alpha = a.m_source->HasAlpha();
    // The pixel rules compare against the NativeColorKey value passed to the dispatcher below, not
    // against this word.
    if (path == Path::KeyedOpacity || (path == Path::Opaque && !alpha))
        params.m_word0 = a.m_source->GetColorKey();
    if (path != Path::Opaque)
        params.m_word1 = static_cast<std::uint32_t>(a.m_opacity);
    params.SetParams(static_cast<std::uint32_t>(a.m_angle), static_cast<std::uint32_t>(a.m_zoom),
                     static_cast<std::uint32_t>(a.m_anchor));
    // Drawing an image onto itself would sample pixels the walk has already overwritten.
    if (a.m_dest == a.m_source)
        return 0;
    // The dispatchers get only the low byte while word1 keeps the full value: 300 acts as 44, and
    // 256 acts as 0, which leaves every pixel as it was.
    const auto low = static_cast<std::uint8_t>(a.m_opacity);
    switch (path) {
    case Path::Opaque:
        return alpha ? RotateZoomAlphaDispatch(a.m_dest, a.m_source, params)
                     : RotateZoomKeyedDispatch(a.m_dest, a.m_source, params, NativeColorKey(a.m_source));
    case Path::KeyedOpacity:
        return RotateZoomKeyedOpacityDispatch(a.m_dest, a.m_source, params, NativeColorKey(a.m_source), low);
    default:
        return RotateZoomAlphaOpacityDispatch(a.m_dest, a.m_source, params, low);
    }
}

} // namespace

std::uint32_t BltRotateZoom(CImage* dest, CImage* source, std::int32_t x, std::int32_t y, std::int32_t opacity,
                            std::int32_t angle, std::int32_t zoom, std::int32_t anchorCode, const RECT* sourceRect) {
    if (dest == nullptr || source == nullptr)
        return 0;
    // Compared as a full integer, so 511 goes to a partial path although its low byte is also 255.
    if (opacity == 255)
        return BltRotateZoomOpaque(dest, source, x, y, angle, zoom, anchorCode, sourceRect);
    // Answered before any geometry, so an anchor code that PrepareRotation would refuse still
    // gives 1 here.
    if (opacity == 0)
        return 1;
    if (source->HasAlpha())
        return BltRotateZoomAlphaOpacity(dest, source, x, y, opacity, angle, zoom, anchorCode, sourceRect);
    return BltRotateZoomKeyedOpacity(dest, source, x, y, opacity, angle, zoom, anchorCode, sourceRect);
}

std::uint32_t BltRotateZoomOpaque(CImage* dest, CImage* source, std::int32_t x, std::int32_t y, std::int32_t angle,
                                  std::int32_t zoom, std::int32_t anchorCode, const RECT* sourceRect) {
    // The 255 merely fills the field; RunPath neither stores nor passes on the opacity for this
    // path.
    return RunPath({dest, source, x, y, 255, angle, zoom, anchorCode, sourceRect}, Path::Opaque);
}

std::uint32_t BltRotateZoomKeyedOpacity(CImage* dest, CImage* source, std::int32_t x, std::int32_t y,
                                        std::int32_t opacity, std::int32_t angle, std::int32_t zoom,
                                        std::int32_t anchorCode, const RECT* sourceRect) {
    return RunPath({dest, source, x, y, opacity, angle, zoom, anchorCode, sourceRect}, Path::KeyedOpacity);
}

std::uint32_t BltRotateZoomAlphaOpacity(CImage* dest, CImage* source, std::int32_t x, std::int32_t y,
                                        std::int32_t opacity, std::int32_t angle, std::int32_t zoom,
                                        std::int32_t anchorCode, const RECT* sourceRect) {
    return RunPath({dest, source, x, y, opacity, angle, zoom, anchorCode, sourceRect}, Path::AlphaOpacity);
}

std::uint32_t RotateZoomKeyedDispatch(CImage* dest, CImage* source, BltParams& params, std::uint32_t key) {
    // The key is compared on colour alone; the top byte of an X8R8G8B8 pixel carries no meaning
    // and is masked off on both sides.
    const std::uint32_t k = key & 0xFFFFFFu;
    return static_cast<std::uint32_t>(
        LockedBlit(dest, source, params, false, [&](std::uint32_t sf, std::uint32_t df) -> std::int32_t {
            if (sf != PixelFormat::X8R8G8B8)
                return 0;
            if (df == PixelFormat::X8R8G8B8)
                return static_cast<std::int32_t>(RotatePixels(
                    params, 4, Word([k](std::uint32_t s, std::uint32_t d) { return (s & 0xFFFFFFu) == k ? d : s; })));
            // The source's top byte is undefined as alpha, so it is forced to 255 to make the
            // copied pixel opaque.
            if (df == PixelFormat::A8R8G8B8)
                return static_cast<std::int32_t>(RotatePixels(params, 4, Word([k](std::uint32_t s, std::uint32_t d) {
                                                                  return (s & 0xFFFFFFu) == k ? d : s | 0xFF000000u;
                                                              })));
            return 0;
        }));
}

std::uint32_t RotateZoomAlphaDispatch(CImage* dest, CImage* source, BltParams& params) {
    return static_cast<std::uint32_t>(
        LockedBlit(dest, source, params, false, [&](std::uint32_t sf, std::uint32_t df) -> std::int32_t {
            // An A8 source acts as a mask: it scales the destination's alpha and leaves its
            // colour. Adding 255 before the shift makes 255 keep the alpha exactly and 0 clear it;
            // 128 on 128 gives 64. Pixels outside the turned source are not masked.
            if (sf == PixelFormat::A8 && df == PixelFormat::A8R8G8B8)
                return static_cast<std::int32_t>(RotatePixels(params, 1, [](const std::uint8_t* sp, std::uint8_t* dp) {
                    dp[3] = static_cast<std::uint8_t>((dp[3] * static_cast<std::uint32_t>(sp[0]) + 255) >> 8);
                }));
            if (sf != PixelFormat::A8R8G8B8)
                return 0;
            if (df == PixelFormat::X8R8G8B8)
                return static_cast<std::int32_t>(
                    RotatePixels(params, 4, Word([](std::uint32_t s, std::uint32_t d) {
                                     const std::uint32_t a = s >> 24;
                                     return a == 0 ? d : a == 255 ? s | 0xFF000000u : OverOpaque(s, d, a);
                                 })));
            if (df == PixelFormat::A8R8G8B8)
                return static_cast<std::int32_t>(RotatePixels(
                    params, 4, Word([](std::uint32_t s, std::uint32_t d) { return Over(s, d, s >> 24, true); })));
            return 0;
        }));
}

std::uint32_t RotateZoomKeyedOpacityDispatch(CImage* dest, CImage* source, BltParams& params, std::uint32_t key,
                                             std::uint8_t opacity) {
    const std::uint32_t k = key & 0xFFFFFFu, o = opacity;
    return static_cast<std::uint32_t>(
        LockedBlit(dest, source, params, false, [&](std::uint32_t sf, std::uint32_t df) -> std::int32_t {
            if (sf != PixelFormat::X8R8G8B8)
                return 0;
            // The opacity is the weight for the whole image. Zero has to be handled here, whereas
            // the A8R8G8B8 rule below relies on Over for it.
            if (df == PixelFormat::X8R8G8B8)
                return static_cast<std::int32_t>(RotatePixels(params, 4, Word([k, o](std::uint32_t s, std::uint32_t d) {
                                                                  return (s & 0xFFFFFFu) == k || o == 0
                                                                             ? d
                                                                             : OverOpaque(s, d, o);
                                                              })));
            if (df == PixelFormat::A8R8G8B8)
                return static_cast<std::int32_t>(RotatePixels(params, 4, Word([k, o](std::uint32_t s, std::uint32_t d) {
                                                                  return (s & 0xFFFFFFu) == k ? d
                                                                                              : Over(s, d, o, false);
                                                              })));
            return 0;
        }));
}

std::uint32_t RotateZoomAlphaOpacityDispatch(CImage* dest, CImage* source, BltParams& params, std::uint8_t opacity) {
    const std::uint32_t o = opacity;
    return static_cast<std::uint32_t>(
        LockedBlit(dest, source, params, false, [&](std::uint32_t sf, std::uint32_t df) -> std::int32_t {
            // Must come before the A8R8G8B8 check, which would answer 0 for these sources.
            if (IsAlphaPlane(sf) && IsAlphaPlane(df)) {
                // No rule for these pairs: the geometry decides the answer and
                // nothing is written.
                RotateGeometry g;
                return PrepareRotation(params, PixelFormatBytesPerPixel(sf), g) ? 1 : 0;
            }
            if (sf != PixelFormat::A8R8G8B8)
                return 0;
            // The weight is source alpha times opacity, rounded up: alpha 255 gives the opacity
            // itself, 128 with 128 gives 64, and 1 with 1 gives 1, so it is 0 only when one of the
            // two is 0.
            if (df == PixelFormat::X8R8G8B8)
                return static_cast<std::int32_t>(RotatePixels(params, 4, Word([o](std::uint32_t s, std::uint32_t d) {
                                                                  const std::uint32_t a = ((s >> 24) * o + 255) >> 8;
                                                                  return a == 0 ? d : OverOpaque(s, d, a);
                                                              })));
            if (df == PixelFormat::A8R8G8B8)
                return static_cast<std::int32_t>(RotatePixels(params, 4, Word([o](std::uint32_t s, std::uint32_t d) {
                                                                  return Over(s, d, ((s >> 24) * o + 255) >> 8, false);
                                                              })));
            return 0;
        }));
}
