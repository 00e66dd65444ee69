/*
 * Collects changed rectangles in eight slots, the last being workspace for an arrival that finds
 * the other seven taken. The convenience forms of adding end in the virtual Add, so one place
 * decides what is kept. Areas are cached beside the rectangles and must be rewritten with them,
 * since both ways of merging weigh unions against them. Order is not kept: gaps are filled from
 * the end.
 */
#include "image/surface/update_rect_set.h"

#include "image/surface/pixel_format.h"

namespace {

// Two areas can add up to more than 64 bits, and overlapping pairs give negative costs.
__extension__ using Int128 = __int128;

// Sides are widened before subtracting: one can reach 2^32 - 1, whose square still fits in 64
// unsigned bits.
std::uint64_t Area(const RECT& r) {
    if (RectIsEmpty(r))
        return 0;
    return static_cast<std::uint64_t>(std::int64_t{r.right} - r.left) *
           static_cast<std::uint64_t>(std::int64_t{r.bottom} - r.top);
}

// Wraps modulo 2^32: 2147483647 + 1 becomes -2147483648, without the undefined overflow of a
// signed 32-bit addition.
std::int32_t WrapCoordinate(std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

} // namespace

std::int32_t IUpdateRectSet::AddRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
    const RECT r{left, top, right, bottom};
    return Add(&r);
}

std::int32_t IUpdateRectSet::AddPointSize(const POINT* point, const SIZE* size) {
    if (point == nullptr || size == nullptr)
        return 0;
    return AddXYWH(point->x, point->y, size->cx, size->cy);
}

std::int32_t IUpdateRectSet::AddXYWH(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    const RECT r{x, y, WrapCoordinate(std::int64_t{x} + width), WrapCoordinate(std::int64_t{y} + height)};
    return Add(&r);
}

std::int32_t IUpdateRectSet::AddRects(IUpdateRectSet* other) {
    if (other == nullptr)
        return 0;
    if (other == this)
        return 1; // every rectangle is covered already
    const std::int32_t count = other->GetCount();
    const RECT* rects = other->GetRects();
    for (std::int32_t i = 0; i < count; ++i)
        Add(&rects[i]);
    return 1;
}

CUpdateRectSet::CUpdateRectSet() {
    Clear();
}

std::int32_t CUpdateRectSet::Clear() {
    for (int i = 0; i < 8; ++i) {
        m_rects[i] = RECT{0, 0, 0, 0};
        m_areas[i] = 0;
    }
    m_count = 0;
    return 1;
}

std::int32_t CUpdateRectSet::Add(const RECT* rect) {
    // An empty rectangle changes nothing on screen; keeping it would waste a
    // slot and give it a meaningless area.
    if (rect == nullptr || RectIsEmpty(*rect))
        return 1;
    const RECT r = *rect;
    // The first match ends the search, so other kept rectangles that r also covers may stay in the
    // set.
    for (std::int32_t k = 0; k < m_count; ++k) {
        if (RectContains(m_rects[k], r))
            return 1;
        if (RectContains(r, m_rects[k])) {
            m_rects[k] = r;
            m_areas[k] = Area(r);
            return 1;
        }
    }
    m_rects[m_count] = r;
    m_areas[m_count] = Area(r);
    if (m_count < kMaxRects) {
        ++m_count;
        return 1;
    }

    // Eight rectangles: merge the cheapest pair (ties keep the earlier one).
    int bestI = 0, bestJ = 1;
    RECT bestUnion{};
    bool found = false;
    Int128 bestCost = 0;
    for (int i = 0; i < 8 && !found; ++i) {
        for (int j = i + 1; j < 8; ++j) {
            RECT u;
            RectUnion(u, m_rects[i], m_rects[j]);
            // A rectangle inside an earlier one merges without loss, so no better pair need be
            // sought.
            if (RectContains(m_rects[i], m_rects[j])) {
                bestI = i;
                bestJ = j;
                bestUnion = u;
                found = true;
                break;
            }
            // What the union adds beyond the pair: 10x10 squares with a gap of 10 give 300 - 200 =
            // 100, touching ones 0.
            const Int128 cost = Int128(Area(u)) - Int128(m_areas[i]) - Int128(m_areas[j]);
            if ((i == 0 && j == 1) || cost < bestCost) {
                bestCost = cost;
                bestI = i;
                bestJ = j;
                bestUnion = u;
            }
        }
    }
    m_rects[bestI] = bestUnion;
    m_areas[bestI] = Area(bestUnion);
    // bestJ is above bestI, so only bestJ can be slot 7; otherwise the eighth rectangle moves into
    // the freed slot.
    if (bestJ != 7) {
        m_rects[bestJ] = m_rects[7];
        m_areas[bestJ] = m_areas[7];
    }
    m_rects[7] = RECT{0, 0, 0, 0};
    m_areas[7] = 0;
    m_count = kMaxRects;
    return 1;
}

std::int32_t CUpdateRectSet::Coalesce() {
    std::int32_t last = m_count - 1;
    if (last < 1)
        return 1;
    for (std::int32_t i = 0; i < last; ++i) {
        std::int32_t j = i + 1;
        while (j <= last) {
            RECT u;
            RectUnion(u, m_rects[i], m_rects[j]);
            const std::uint64_t area = Area(u);
            // Strictly smaller: 10x10 squares shifted by 2 merge (120 < 200), touching ones stay
            // apart (200 = 200).
            if (Int128(area) < Int128(m_areas[i]) + Int128(m_areas[j])) {
                m_rects[i] = u;
                m_areas[i] = area;
                // The last rectangle fills the gap and j stays put, so the moved one is tested
                // next.
                if (j != last) {
                    m_rects[j] = m_rects[last];
                    m_areas[j] = m_areas[last];
                }
                --last;
            } else {
                ++j;
            }
        }
    }
    m_count = last + 1;
    return 1;
}

std::int32_t CUpdateRectSet::GetBounds(RECT* out) {
    if (out == nullptr)
        return 0;
    if (m_count == 0)
        return RectClear(*out);
    RECT bounds = m_rects[0];
    for (std::int32_t i = 1; i < m_count; ++i)
        RectUnion(bounds, bounds, m_rects[i]);
    *out = bounds;
    return 1;
}

std::int32_t CUpdateRectSet::GetCount() {
    return m_count;
}

// Only the first GetCount() entries are meaningful, and later changes to the set rewrite them in
// place.
const RECT* CUpdateRectSet::GetRects() {
    return m_rects;
}
