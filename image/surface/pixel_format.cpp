/*
 * Answers questions about pixel-format codes by switching on their numbers, splits anchor codes
 * into column and row, and does integer arithmetic on rectangles. Nothing here keeps state:
 * results go back as return values or into the caller's RECT. The rectangle functions that return
 * a number answer 1, except that intersection and union answer 0 with a zeroed result when there
 * is none.
 */
#include "image/surface/pixel_format.h"

#include <algorithm>

namespace {

// Arithmetic on edges is done in 64 bits and wrapped back, so extreme inputs
// cannot overflow.
std::int32_t Wrap(std::int64_t v) {
    // Going through the unsigned type keeps the low 32 bits: 2147483647 + 1 comes back as
    // -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

} // namespace

// Names one opaque format per depth (alpha-only for 8 bits), so it does not undo
// PixelFormatBitCount: code 5 has 16 bits, and 16 gives code 3.
std::uint32_t PixelFormatFromBitCount(std::uint32_t bits) {
    switch (bits) {
    case 8:
        return PixelFormat::A8;
    case 16:
        return PixelFormat::R5G6B5;
    case 24:
        return PixelFormat::B8G8R8;
    case 32:
        return PixelFormat::X8R8G8B8;
    default:
        return PixelFormat::None;
    }
}

std::uint32_t PixelFormatBitCount(std::uint32_t format) {
    switch (format) {
    case 1:
        return 8;
    case 2:
    case 3:
    case 4:
    case 5:
        return 16;
    case 6:
    case 7:
        return 24;
    case 8:
    case 9:
    case 10:
    case 11:
        return 32;
    default:
        return 0;
    }
}

std::uint32_t PixelFormatBytesPerPixel(std::uint32_t format) {
    // This test must come first, since PixelFormatBitCount answers 32 for codes 10 and 11 and they
    // would otherwise count as 4 bytes.
    if (format >= 10)
        return 0;
    return PixelFormatBitCount(format) / 8;
}

bool PixelFormatHasAlpha(std::uint32_t format) {
    return format == 1 || format == 2 || format == 5 || format == 9 || format == 11;
}

// The change is not always reversible or of equal size. Code 3 goes to 5 and comes back as 4; code
// 6 goes to the 32-bit code 9 and comes back as 8. Codes 1, 2 and 7 and unknown ones pass through
// unchanged.
std::uint32_t PixelFormatWithAlpha(std::uint32_t format, bool alpha) {
    switch (format) {
    case 3:
        return alpha ? 5 : 3;
    case 4:
    case 5:
        return alpha ? 5 : 4;
    case 6:
        return alpha ? 9 : 6;
    case 8:
    case 9:
        return alpha ? 9 : 8;
    case 10:
    case 11:
        return alpha ? 11 : 10;
    default:
        return format;
    }
}

std::uint32_t AnchorColumn(std::uint32_t anchor) {
    // Code 5 gives column 2 here and row 1 in AnchorRow: right edge, middle.
    return anchor > 8 ? 0 : anchor % 3;
}
std::uint32_t AnchorRow(std::uint32_t anchor) {
    return anchor > 8 ? 0 : anchor / 3;
}

std::int32_t RectClear(RECT& r) {
    r = RECT{0, 0, 0, 0};
    return 1;
}

std::int32_t RectSet(RECT& r, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
    r = RECT{left, top, right, bottom};
    return 1;
}

bool RectIsEmpty(const RECT& r) {
    return r.left >= r.right || r.top >= r.bottom;
}

std::int32_t RectOffset(RECT& r, std::int32_t dx, std::int32_t dy) {
    r.left = Wrap(std::int64_t{r.left} + dx);
    r.right = Wrap(std::int64_t{r.right} + dx);
    r.top = Wrap(std::int64_t{r.top} + dy);
    r.bottom = Wrap(std::int64_t{r.bottom} + dy);
    return 1;
}

bool RectContains(const RECT& outer, const RECT& inner) {
    return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
           outer.bottom >= inner.bottom;
}

std::int32_t RectIntersect(RECT& out, const RECT& a, const RECT& b) {
    if (a.left > b.right || b.left > a.right || a.top > b.bottom || b.top > a.bottom) {
        out = RECT{0, 0, 0, 0};
        return 0;
    }
    // The new rectangle is complete before it is assigned, which is what lets out be a or b.
    out = RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
    return 1;
}

// Empty inputs are not left out: joining 0,0,0,0 with 5,5,10,10 gives 0,0,10,10.
std::int32_t RectUnion(RECT& out, const RECT& a, const RECT& b) {
    const RECT u{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                 std::max(a.bottom, b.bottom)};
    if (RectIsEmpty(u)) {
        out = RECT{0, 0, 0, 0};
        return 0;
    }
    out = u;
    return 1;
}

std::int32_t RectFromAnchor(RECT& out, const POINT& point, const SIZE& size, std::uint32_t anchor) {
    // Places one axis. For point 10 and size 5, where 0 gives 10 to 15, 1 gives 8 to 12 (5 / 2 is
    // 2 on both sides) and 2 gives 5 to 10.
    auto span = [](std::int64_t p, std::int64_t s, std::uint32_t where, std::int32_t& lo, std::int32_t& hi) {
        switch (where) {
        case 1:
            lo = Wrap(p - s / 2);
            hi = Wrap(p + s / 2);
            break;
        case 2:
            lo = Wrap(p - s);
            hi = Wrap(p);
            break;
        default:
            lo = Wrap(p);
            hi = Wrap(p + s);
            break;
        }
    };
    span(point.x, size.cx, AnchorColumn(anchor), out.left, out.right);
    span(point.y, size.cy, AnchorRow(anchor), out.top, out.bottom);
    return 1;
}
