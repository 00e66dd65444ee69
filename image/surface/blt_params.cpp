/*
 * Works out which source pixels go to which destination pixels of a blit, after anchoring,
 * mirroring, scaling and clipping. SetSource and SetDest store the image descriptors and the
 * request, Prepare turns them into the final rectangles, and the free functions run Prepare and
 * hand out bits, pitches and rectangles. The rectangles are to be read only after Prepare has
 * returned true, since a refusal may leave older values in them. Null output pointers are skipped
 * throughout.
 */
#include "image/surface/blt_params.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

// Edges are worked out in 64 bits, so far-off points, sizes from 32768 up and
// INT32_MIN widths cannot overflow.
struct Rect64 {
    std::int64_t left, top, right, bottom;
};

// Saturates instead of wrapping, so a far-off edge stays on its own side.
std::int32_t Narrow(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Source pixels for a destination cut; 128-bit so that huge steps cannot
// overflow, capped far beyond any source size.
std::int64_t SourceCut(std::int64_t cut, std::int64_t step) {
    __extension__ using I128 = __int128;
    const I128 v = (I128(cut) * step) >> 16;
    return v > (I128(1) << 40) ? (std::int64_t{1} << 40) : static_cast<std::int64_t>(v);
}

RECT ToRect(const Rect64& r) {
    return RECT{Narrow(r.left), Narrow(r.top), Narrow(r.right), Narrow(r.bottom)};
}

// Copies the descriptor and cuts its clip to the image, then points the copy at its own rectangle
// so that it does not depend on the caller's. In a 100 x 50 image a clip of {-10, 5, 120, 40}
// becomes {0, 5, 100, 40}; one wholly outside becomes empty. A null clip stays as copied.
void CopyClamped(CImageDesc& to, const CImageDesc& from) {
    to = from;
    if (from.m_activeClip == nullptr)
        return;
    const RECT c = *from.m_activeClip;
    const std::int64_t w = from.m_width, h = from.m_height;
    if (c.right >= 0 && c.left <= w && c.bottom >= 0 && c.top <= h)
        to.m_clipRect = RECT{std::max(c.left, 0), std::max(c.top, 0), Narrow(std::min<std::int64_t>(c.right, w)),
                             Narrow(std::min<std::int64_t>(c.bottom, h))};
    else
        to.m_clipRect = RECT{0, 0, 0, 0};
    to.m_activeClip = &to.m_clipRect;
}

} // namespace

// The null pointers are defaults that Prepare understands: the whole source, the destination's
// origin, and the source's own size.
BltParams::BltParams()
    : m_sourceRect{0, 0, 0, 0}, m_destRect{0, 0, 0, 0}, m_requestedSource(nullptr), m_destPoint(nullptr),
      m_destSize(nullptr), m_anchor(0), m_unscaled(0), m_word0(0), m_word1(0), m_word2(0), m_word3(0), m_param0(0),
      m_param1(0), m_param2(0), m_reserved(0) {
    m_source.m_clipRect = RECT{0, 0, 0, 0};
    m_dest.m_clipRect = RECT{0, 0, 0, 0};
}

// The rectangle is kept by pointer, not copied, so it must live until the last Prepare that uses
// it. The same holds for the point and size given to SetDest.
void BltParams::SetSource(const CImageDesc& desc, const RECT* rect) {
    CopyClamped(m_source, desc);
    m_requestedSource = rect;
}

void BltParams::SetDest(const CImageDesc& desc, const POINT* point, const SIZE* size, std::uint32_t anchor) {
    CopyClamped(m_dest, desc);
    m_destPoint = point;
    m_destSize = size;
    m_anchor = anchor;
}

// Exchanges the images while the requested rectangle, point, size and anchor stay.
void BltParams::UpdateDescs(const CImageDesc* source, const CImageDesc* dest) {
    if (source)
        CopyClamped(m_source, *source);
    if (dest)
        CopyClamped(m_dest, *dest);
}

void BltParams::GetSource(CImageDesc* desc, RECT* rect) const {
    if (desc)
        *desc = m_source;
    if (rect)
        *rect = m_sourceRect;
}

void BltParams::GetDest(CImageDesc* desc, RECT* rect) const {
    if (desc)
        *desc = m_dest;
    if (rect)
        *rect = m_destRect;
}

void BltParams::GetRects(RECT* sourceRect, RECT* destRect) const {
    if (sourceRect)
        *sourceRect = m_sourceRect;
    if (destRect)
        *destRect = m_destRect;
}

void BltParams::SetParams(std::uint32_t p0, std::uint32_t p1, std::uint32_t p2) {
    m_param0 = p0;
    m_param1 = p1;
    m_param2 = p2;
}

void BltParams::GetParams(std::uint32_t* p0, std::uint32_t* p1, std::uint32_t* p2) const {
    if (p0)
        *p0 = m_param0;
    if (p1)
        *p1 = m_param1;
    if (p2)
        *p2 = m_param2;
}

void BltParams::SetWords(std::uint32_t w2, std::uint32_t w3) {
    m_word2 = w2;
    m_word3 = w3;
}

void BltParams::GetWords(std::uint32_t* w2, std::uint32_t* w3) const {
    if (w2)
        *w2 = m_word2;
    if (w3)
        *w3 = m_word3;
}

// Point mode cuts the source to its clip and ignores the anchor, the requested size and the
// destination clip. The other mode uses those three and leaves the source clip out.
bool BltParams::Prepare(bool pointMode) {
    const std::int64_t sw = m_source.m_width, sh = m_source.m_height;
    Rect64 s{0, 0, sw, sh};
    if (m_requestedSource) {
        const RECT& r = *m_requestedSource;
        if (r.left >= r.right || r.top >= r.bottom)
            return false;
        if (r.left > sw || r.right < 0 || r.top > sh || r.bottom < 0)
            return false;
        s = Rect64{std::max<std::int64_t>(r.left, 0), std::max<std::int64_t>(r.top, 0),
                   std::min<std::int64_t>(r.right, sw), std::min<std::int64_t>(r.bottom, sh)};
    }

    if (pointMode) {
        if (m_source.m_activeClip) {
            const RECT& c = *m_source.m_activeClip;
            // Edges that merely touch pass this test, so point mode can succeed with an empty
            // source rectangle.
            if (s.left > c.right || c.left > s.right || s.top > c.bottom || c.top > s.bottom) {
                m_sourceRect = RECT{0, 0, 0, 0};
                return false;
            }
            s = Rect64{std::max<std::int64_t>(s.left, c.left), std::max<std::int64_t>(s.top, c.top),
                       std::min<std::int64_t>(s.right, c.right), std::min<std::int64_t>(s.bottom, c.bottom)};
            // A clip set the wrong way round cuts to nothing, never to a
            // rectangle whose edges are exchanged.
            s.right = std::max(s.right, s.left);
            s.bottom = std::max(s.bottom, s.top);
        }
        if (m_destPoint) {
            const std::int64_t x = m_destPoint->x, y = m_destPoint->y;
            // The destination's full size placed at the point, not cut to its edges.
            m_destRect = ToRect(Rect64{x, y, x + m_dest.m_width, y + m_dest.m_height});
        } else {
            m_destRect = RECT{0, 0, 0, 0};
        }
        m_sourceRect = ToRect(s);
        m_unscaled = 1;
        return true;
    }

    std::int64_t x = m_destPoint ? m_destPoint->x : 0;
    std::int64_t y = m_destPoint ? m_destPoint->y : 0;
    // A negative size asks for a mirrored axis; the sign is kept in w and h, while the geometry
    // uses absW and absH.
    const std::int64_t w = m_destSize ? m_destSize->cx : s.right - s.left;
    const std::int64_t h = m_destSize ? m_destSize->cy : s.bottom - s.top;
    if (w == 0 || h == 0)
        return false;
    const std::int64_t absW = w < 0 ? -w : w;
    const std::int64_t absH = h < 0 ? -h : h;

    if (m_anchor >= 1 && m_anchor <= 8) {
        // The anchor numbers a 3 x 3 grid row by row, and 0 or anything above 8 shifts nothing.
        // Anchor 5 is column 2, row 1: a 40 x 20 picture at (100, 100) moves to (60, 90).
        const std::uint32_t column = m_anchor % 3, row = m_anchor / 3;
        if (column == 1)
            x -= absW >> 1;
        else if (column == 2)
            x -= absW;
        if (row == 1)
            y -= absH >> 1;
        else if (row == 2)
            y -= absH;
    }
    Rect64 d{x, y, x + absW, y + absH};

    Rect64 c{0, 0, m_dest.m_width, m_dest.m_height};
    if (m_dest.m_activeClip) {
        const RECT& a = *m_dest.m_activeClip;
        c = Rect64{a.left, a.top, a.right, a.bottom};
    }

    // Destination pixels cut at each edge.
    const std::int64_t cutLeft = d.left < c.left ? c.left - d.left : 0;
    const std::int64_t cutTop = d.top < c.top ? c.top - d.top : 0;
    const std::int64_t cutRight = d.right > c.right ? d.right - c.right : 0;
    const std::int64_t cutBottom = d.bottom > c.bottom ? d.bottom - c.bottom : 0;
    d.left += cutLeft;
    d.top += cutTop;
    d.right -= cutRight;
    d.bottom -= cutBottom;

    // The uncut mapping, which a sampling worker follows: set for an unscaled
    // record too, as a fade samples it when its mask is scaled.
    m_columns = SampledAxis{Narrow(s.left), Narrow(s.right), absW, cutLeft};
    m_rows = SampledAxis{Narrow(s.top), Narrow(s.bottom), absH, cutTop};
    // Compared with the signed sizes, so a mirrored blit takes the scaled branch even at equal
    // size. Here one destination pixel is one source pixel, and the cuts carry over directly.
    if (s.right - s.left == w && s.bottom - s.top == h) {
        m_unscaled = 1;
        s.left += cutLeft;
        s.top += cutTop;
        s.right -= cutRight;
        s.bottom -= cutBottom;
    } else {
        m_unscaled = 0;
        // A source 50 wide shown 100 wide gives a step of 0x8000, so 10 pixels cut on the left
        // take 5 from the source. The zero test above keeps the division valid.
        const std::int64_t stepX = ((s.right - s.left) << 16) / absW;
        const std::int64_t stepY = ((s.bottom - s.top) << 16) / absH;
        // A mirrored axis takes its cuts from the opposite source edge, so a
        // visible destination pixel keeps the source pixel it shows.
        if (w > 0) {
            s.left += SourceCut(cutLeft, stepX);
            s.right -= SourceCut(cutRight, stepX);
        } else {
            // With a source of 0 to 100 shown mirrored at 50 wide, the step is 2, and 10 pixels
            // cut on the left bring s.right down to 80.
            s.right -= SourceCut(cutLeft, stepX);
            s.left += SourceCut(cutRight, stepX);
        }
        if (h > 0) {
            s.top += SourceCut(cutTop, stepY);
            s.bottom -= SourceCut(cutBottom, stepY);
        } else {
            s.bottom -= SourceCut(cutTop, stepY);
            s.top += SourceCut(cutBottom, stepY);
        }
    }

    if (s.left >= s.right || s.top >= s.bottom || d.left >= d.right || d.top >= d.bottom)
        return false;
    // Mirroring reaches the caller as exchanged destination edges, left greater than right; the
    // source rectangle stays in order. This must follow the emptiness test, which would refuse
    // exchanged edges.
    if (w < 0)
        std::swap(d.left, d.right);
    if (h < 0)
        std::swap(d.top, d.bottom);
    m_sourceRect = ToRect(s);
    m_destRect = ToRect(d);
    return true;
}

// The bits are those of the whole images, so the caller still has to apply the rectangles'
// offsets.
bool PrepareBlt(std::uint8_t** destBits, std::uint8_t** sourceBits, std::int64_t* destPitch, std::int64_t* sourcePitch,
                RECT* destRect, RECT* sourceRect, BltParams& params) {
    if (!params.Prepare(false))
        return false;
    if (destBits)
        *destBits = params.m_dest.m_bits;
    if (sourceBits)
        *sourceBits = params.m_source.m_bits;
    if (destPitch)
        *destPitch = params.m_dest.m_pitch;
    if (sourcePitch)
        *sourcePitch = params.m_source.m_pitch;
    params.GetRects(sourceRect, destRect);
    return true;
}

// A scaled blit returns false after the outputs have been written, so the result must be tested,
// not the outputs.
bool PrepareUnscaledBlt(std::uint8_t** destBits, std::uint8_t** sourceBits, std::int64_t* destPitch,
                        std::int64_t* sourcePitch, RECT* destRect, RECT* sourceRect, BltParams& params) {
    if (!PrepareBlt(destBits, sourceBits, destPitch, sourcePitch, destRect, sourceRect, params))
        return false;
    return params.m_unscaled == 1;
}

// Two sources drawn to one destination, which is taken from first alone. The source rectangles
// must agree after clipping, so that one pair of coordinates serves both; outputs are written only
// after that.
bool PrepareDualBlt(std::uint8_t** destBits, std::uint8_t** firstBits, std::uint8_t** secondBits,
                    std::int64_t* destPitch, std::int64_t* firstPitch, std::int64_t* secondPitch, RECT* destRect,
                    RECT* firstRect, RECT* secondRect, BltParams& first, BltParams& second) {
    if (!first.Prepare(false) || !second.Prepare(false))
        return false;
    const RECT& a = first.m_sourceRect;
    const RECT& b = second.m_sourceRect;
    if (a.left != b.left || a.top != b.top || a.right != b.right || a.bottom != b.bottom)
        return false;
    if (destBits)
        *destBits = first.m_dest.m_bits;
    if (firstBits)
        *firstBits = first.m_source.m_bits;
    if (secondBits)
        *secondBits = second.m_source.m_bits;
    if (destPitch)
        *destPitch = first.m_dest.m_pitch;
    if (firstPitch)
        *firstPitch = first.m_source.m_pitch;
    if (secondPitch)
        *secondPitch = second.m_source.m_pitch;
    if (destRect)
        *destRect = first.m_destRect;
    if (firstRect)
        *firstRect = a;
    if (secondRect)
        *secondRect = b;
    return true;
}

// Uses point mode, and the width and height are the whole destination image's, not the
// rectangle's.
bool PrepareRawBlt(std::uint8_t** destBits, std::uint8_t** sourceBits, std::int64_t* destPitch,
                   std::int64_t* sourcePitch, RECT* destRect, RECT* sourceRect, std::int32_t* destWidth,
                   std::int32_t* destHeight, BltParams& params) {
    if (!params.Prepare(true))
        return false;
    if (destBits)
        *destBits = params.m_dest.m_bits;
    if (sourceBits)
        *sourceBits = params.m_source.m_bits;
    if (destPitch)
        *destPitch = params.m_dest.m_pitch;
    if (sourcePitch)
        *sourcePitch = params.m_source.m_pitch;
    params.GetRects(sourceRect, destRect);
    if (destWidth)
        *destWidth = Narrow(params.m_dest.m_width);
    if (destHeight)
        *destHeight = Narrow(params.m_dest.m_height);
    return true;
}

// Here the source descriptor is the surface to be drawn on. The bits are moved to the rectangle's
// first pixel: left 10, top 2, a pitch of 400 and 4 bytes a pixel give an offset of 2 * 400 + 10 *
// 4 = 840. An empty rectangle can still return true, with a width or height of 0.
bool PrepareTarget(std::uint8_t** bits, std::int64_t* pitch, RECT* rect, std::int32_t* width, std::int32_t* height,
                   std::uint32_t bytesPerPixel, BltParams& params) {
    if (params.m_source.m_bits == nullptr || !params.Prepare(true))
        return false;
    const RECT& r = params.m_sourceRect;
    if (bits)
        *bits = params.m_source.m_bits + r.top * params.m_source.m_pitch +
                static_cast<std::int64_t>(r.left) * bytesPerPixel;
    if (pitch)
        *pitch = params.m_source.m_pitch;
    if (rect)
        *rect = r;
    if (width)
        *width = std::max(r.right - r.left, 0);
    if (height)
        *height = std::max(r.bottom - r.top, 0);
    return true;
}
