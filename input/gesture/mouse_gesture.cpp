// The gesture base (flags, capture rectangle, thresholds, pen, no-match
// action) and the recogniser (trail, segmentation, matching, trail drawing).

#include "input/gesture/mouse_gesture.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// The stock pen: opaque black, 1 pixel; shared without a close function.
GesturePen g_stockPen{0x000000, 1};

// Close function for pens made by SetPen. The stock pen is a global and must never reach it.
void DeletePen(GesturePen* pen) {
    delete pen;
}

// The larger of the two axis distances: (0,0) to (3,-7) gives 7. Widening to 64 bits first keeps
// the subtraction from overflowing.
std::int64_t Chebyshev(const POINT& a, const POINT& b) {
    return std::max(std::llabs(std::int64_t{a.x} - b.x), std::llabs(std::int64_t{a.y} - b.y));
}

double Clamp1(double v) {
    return std::clamp(v, -1.0, 1.0);
}

// Every pixel of the line from a to b, both ends included, as a square of
// the pen's width.
void DrawSegment(CImage* target, const POINT& a, const POINT& b, std::uint32_t argb, std::int32_t width) {
    // Bresenham's line with dy held negative, so one error term serves all slopes. From (0,0) to
    // (2,1) the error starts at 2 - 1 = 1, and the pixels are (0,0), (1,1) and (2,1).
    const std::int64_t dx = std::llabs(std::int64_t{b.x} - a.x);
    const std::int64_t dy = -std::llabs(std::int64_t{b.y} - a.y);
    const std::int64_t sx = a.x < b.x ? 1 : -1;
    const std::int64_t sy = a.y < b.y ? 1 : -1;
    std::int64_t x = a.x;
    std::int64_t y = a.y;
    std::int64_t error = dx + dy;
    const std::int64_t half = width / 2;
    for (;;) {
        // The square reaches from x - half to left + width: width 3 covers x - 1 to x + 1, and an
        // even width leans one pixel to the left and top.
        const std::int64_t left = x - half;
        const std::int64_t top = y - half;
        const RECT r{static_cast<std::int32_t>(std::clamp<std::int64_t>(left, INT32_MIN, INT32_MAX)),
                     static_cast<std::int32_t>(std::clamp<std::int64_t>(top, INT32_MIN, INT32_MAX)),
                     static_cast<std::int32_t>(std::clamp<std::int64_t>(left + width, INT32_MIN, INT32_MAX)),
                     static_cast<std::int32_t>(std::clamp<std::int64_t>(top + width, INT32_MIN, INT32_MAX))};
        target->FillRect(argb, &r);
        // Tested after drawing, so the end point is painted and a line of zero length still gives
        // one square.
        if (x == b.x && y == b.y)
            break;
        // Both tests use the same doubled error, taken before either step changes it; a diagonal
        // move takes both branches.
        const std::int64_t e2 = 2 * error;
        if (e2 >= dy) {
            error += dy;
            x += sx;
        }
        if (e2 <= dx) {
            error += dx;
            y += sy;
        }
    }
}

} // namespace

CMouseGesture::CMouseGesture()
    : m_firstCosine(std::cos(std::numbers::pi / 6.0)), m_secondCosine(std::cos(std::numbers::pi / 3.0)) {
    // No close function is passed, because the handle must not delete the shared global.
    m_pen.Reset(&g_stockPen);
}

CMouseGesture::~CMouseGesture() = default;

bool CMouseGesture::SetEnabled(bool flag) {
    m_enabled = flag ? 1 : 0;
    return true;
}

bool CMouseGesture::SetCaptureRect(const RECT* rect) {
    if (rect == nullptr)
        return false;
    m_captureRect = *rect;
    const std::int64_t width = std::int64_t{rect->right} - rect->left;
    const std::int64_t height = std::int64_t{rect->bottom} - rect->top;
    const std::int64_t size = std::min(width, height);
    // A rectangle smaller than 16 on either side is still stored, but the thresholds keep their
    // former values.
    if (size >= 16)
        SetThresholds(static_cast<std::int32_t>(std::min<std::int64_t>(size, INT32_MAX)));
    return true;
}

bool CMouseGesture::SetPen(std::uint32_t colour, std::uint32_t width) {
    // The close function travels with the pen, so the handle frees it when it is replaced. Bits
    // above the 24 colour bits are dropped; the width is kept as given and limited only when
    // drawing.
    m_pen.Reset(new GesturePen{colour & 0xFFFFFFu, width}, &DeletePen);
    return true;
}

bool CMouseGesture::SetPenHandle(const GesturePenHandle& pen) {
    m_pen = pen;
    return true;
}

bool CMouseGesture::SetNoMatchAction(const smart_ptr<IEffectCallback>& action) {
    m_noMatchAction = action;
    return true;
}

// Right and bottom are exclusive, so an empty rectangle captures nothing.
bool CMouseGesture::InCapture(std::int32_t x, std::int32_t y) const {
    return x >= m_captureRect.left && x < m_captureRect.right && y >= m_captureRect.top && y < m_captureRect.bottom;
}

void CMouseGesture::SetThresholds(std::int32_t size) {
    // Size 160 gives a sampling distance of 10 and a unit length of 0.625. Size 64 would give 4,
    // so the floor of 6 applies and the unit is 0.375. The floor also keeps the distance above
    // zero, which Segment needs for its divisions.
    m_samplingDistance = std::max(size / 16, 6);
    m_unitLength = m_samplingDistance * 0.0625;
    // Turn limits kept as cosines, 30 degrees (about 0.866) and 60 degrees (0.5). A larger angle
    // has a smaller cosine, so comparisons against them read reversed.
    m_firstCosine = std::cos(std::numbers::pi / 6.0);
    m_secondCosine = std::cos(std::numbers::pi / 3.0);
}

CMouseGestureRecognizer::CMouseGestureRecognizer(CMouse* mouse) : m_mouse(mouse) {}

bool CMouseGestureRecognizer::BeginGesture() {
    if (!IsWorking() || m_mouse == nullptr)
        return false;
    std::int32_t x = 0;
    std::int32_t y = 0;
    m_mouse->GetPosition(&x, &y);
    if (!InCapture(x, y))
        return false;
    // Replaces any trail still present. The first point is stored here, and the bounding box
    // starts with zero width and height around it.
    m_trail.Reset(new std::vector<POINT>{POINT{x, y}});
    m_boundingBox = RECT{x, y, x, y};
    m_lastDrawnPoint = 0;
    return true;
}

bool CMouseGestureRecognizer::Sample() {
    // Having nothing to record is not an error: the result is true whether or not a point was
    // added.
    if (!IsWorking() || m_definitions.empty() || m_trail.IsEmpty() || m_mouse == nullptr)
        return true;
    std::int32_t x = 0;
    std::int32_t y = 0;
    m_mouse->GetPosition(&x, &y);
    if (!InCapture(x, y) || !m_mouse->IsMoved())
        return true;
    // Only points inside the capture rectangle and after a movement are added. The box's right and
    // bottom edges are exclusive: starting at x = 100, a point at 105 moves the right edge to 106.
    m_trail->push_back(POINT{x, y});
    // The capture test keeps x and y below INT32_MAX, so x + 1 cannot wrap.
    if (x < m_boundingBox.left)
        m_boundingBox.left = x;
    else if (x >= m_boundingBox.right)
        m_boundingBox.right = x + 1;
    if (y < m_boundingBox.top)
        m_boundingBox.top = y;
    else if (y >= m_boundingBox.bottom)
        m_boundingBox.bottom = y + 1;
    return true;
}

bool CMouseGestureRecognizer::EndGesture() {
    // Returns before the trail is cleared, so a trail that exists at this point stays as it is.
    if (!IsWorking() || m_definitions.empty() || m_trail.IsEmpty())
        return false;
    // Takes in movement since the last Sample; this final point is added without the capture test.
    if (m_mouse != nullptr && m_mouse->IsMoved()) {
        std::int32_t x = 0;
        std::int32_t y = 0;
        m_mouse->GetPosition(&x, &y);
        m_trail->push_back(POINT{x, y});
    }
    const GestureDefinition* match = nullptr;
    std::vector<RecognizedStroke> strokes;
    // A trail that cannot be segmented and one that fits no definition both leave match null and
    // lead to the no-match action.
    if (Recognize(strokes))
        match = Match(strokes);
    // The action may change the definitions: hold it across the call.
    smart_ptr<IEffectCallback> action = match != nullptr ? match->action : m_noMatchAction;
    // Invoked before ClearTrail, so the action can still read the trail points. match points into
    // m_definitions and must not be used after this call, since the action may change that list.
    if (action)
        action->Invoke();
    ClearTrail();
    return true;
}

bool CMouseGestureRecognizer::Recognize(std::vector<RecognizedStroke>& out) {
    if (m_trail.IsEmpty())
        return false;
    const std::int64_t width = std::int64_t{m_boundingBox.right} - m_boundingBox.left;
    const std::int64_t height = std::int64_t{m_boundingBox.bottom} - m_boundingBox.top;
    const std::int64_t size = std::min(width, height);
    if (size < 16)
        return false;
    // Thresholds are scaled to this trail, replacing those from the capture rectangle, so the same
    // shape drawn larger is sampled more coarsely and its strokes keep similar ratios.
    SetThresholds(static_cast<std::int32_t>(std::min<std::int64_t>(size, INT32_MAX)));
    return Segment(out);
}

std::uint32_t StrokeDirection(std::int32_t dx, std::int32_t dy) {
    using namespace GestureDirection;
    // Handled apart because the slope below divides by dx.
    if (dx == 0)
        return dy < 0 ? Up : Down;
    if (dy == 0)
        return dx < 0 ? Left : Right;
    // In 64 bits: dy * 65536 overflows 32 bits for long strokes.
    const std::int64_t s = (std::int64_t{dy} * 65536) / dx;
    std::uint32_t direction = Down;
    if (s < -158218)
        direction = Down;
    else if (s < -27146)
        direction = DownLeft;
    else if (s < 0)
        direction = Left;
    else if (s < 27416)
        direction = Right;
    else if (s < 158218)
        direction = DownRight;
    // A slope is the same for opposite directions, and the choice above assumes a downward stroke,
    // so an upward one is turned round. With dx = 10 and dy = -10, s is -65536, which gives
    // DownLeft and then UpRight.
    if (dy < 0) {
        switch (direction) {
        case Down:
            return Up;
        case DownLeft:
            return UpRight;
        case Left:
            return Right;
        case Right:
            return Left;
        case DownRight:
            return UpLeft;
        default:
            break;
        }
    }
    return direction;
}

void CMouseGestureRecognizer::EmitStroke(const POINT& s, const POINT& e, std::vector<RecognizedStroke>& out) const {
    const std::int64_t dx = std::int64_t{e.x} - s.x;
    const std::int64_t dy = std::int64_t{e.y} - s.y;
    const double length = std::sqrt(static_cast<double>(dx * dx + dy * dy));
    // Strokes shorter than the unit length are dropped as jitter, so the recorded ratios are about
    // 1 or more.
    if (length < m_unitLength)
        return;
    // Trail points come from the mouse, whose coordinates stay within 16 bits
    // of the window; the clamp only keeps a wild point from wrapping.
    const auto narrow = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    };
    out.push_back(
        RecognizedStroke{StrokeDirection(narrow(dx), narrow(dy)), static_cast<float>(length / m_unitLength), s, e});
}

bool CMouseGestureRecognizer::Segment(std::vector<RecognizedStroke>& out) const {
    if (m_trail.IsEmpty() || m_trail->empty())
        return false;
    const std::vector<POINT>& p = *m_trail;
    const std::int64_t d = m_samplingDistance;
    // The first leg ends at the first point at least d away from the start. A trail that never
    // gets that far holds no stroke.
    std::size_t k = 1;
    while (k < p.size() && Chebyshev(p[k], p[0]) < d)
        ++k;
    if (k == p.size())
        return false;
    // s is where the current stroke began, and a to b is the latest leg. acc is the cosine of the
    // turn gathered since s, 1 meaning none, and sign is the side it went to, 0 while undecided.
    POINT s = p[0];
    POINT a = p[0];
    POINT b = p[k];
    double acc = 1.0;
    std::int64_t sign = 0;
    for (std::size_t i = k + 1; i < p.size(); ++i) {
        const POINT& c = p[i];
        // Points too near b are skipped. This also keeps both legs at least d long, so neither
        // length in the division below is zero.
        if (Chebyshev(c, b) < d)
            continue;
        const double v1x = static_cast<double>(std::int64_t{b.x} - a.x);
        const double v1y = static_cast<double>(std::int64_t{b.y} - a.y);
        const double v2x = static_cast<double>(std::int64_t{c.x} - b.x);
        const double v2y = static_cast<double>(std::int64_t{c.y} - b.y);
        // Rounding may push the cosine just past 1; sqrt of a negative would
        // poison every later test with NaN.
        const double cosine =
            Clamp1((v1x * v2x + v1y * v2y) / (std::sqrt(v1x * v1x + v1y * v1y) * std::sqrt(v2x * v2x + v2y * v2y)));
        // The sign of the cross product tells to which side c lies of the line from a to b;
        // multiplied by sign, it is negative when the path bends back against the gathered turn.
        const std::int64_t cross = (std::int64_t{b.x} - a.x) * (std::int64_t{c.y} - a.y) -
                                   (std::int64_t{b.y} - a.y) * (std::int64_t{c.x} - a.x);
        const std::int64_t t = cross * sign;
        // The product of the two sines, as needed by the cosine rule for sums: subtracted, it adds
        // the new turn to the gathered one, and added, it takes one from the other.
        const double root = std::sqrt(std::max(0.0, 1.0 - cosine * cosine)) * std::sqrt(std::max(0.0, 1.0 - acc * acc));
        const double turned = Clamp1(t < 0 ? cosine * acc + root : cosine * acc - root);
        // A total turn of 90 degrees or more is a corner. The trail (0,0), (20,0), (20,20) with d
        // = 6 has cosine 0 at (20,0), so a Right stroke is emitted and a new one starts there; the
        // tail then gives Down.
        if (turned <= 0.0) {
            EmitStroke(s, b, out);
            s = b;
            acc = 1.0;
            sign = 0;
        } else if (turned <= m_firstCosine && sign != 0) {
            // Past 30 degrees, a bend to the same side goes on as one curve, while a bend back
            // ends the stroke.
            if (t >= 0) {
                acc = turned;
            } else {
                // A gathered turn strictly between 30 and 60 degrees is ambiguous, so that piece
                // is discarded and the next stroke still starts at b.
                if (acc <= m_secondCosine || acc >= m_firstCosine)
                    EmitStroke(s, b, out);
                s = b;
                acc = 1.0;
                sign = 0;
            }
        } else {
            acc = turned;
            if (t < 0 && turned > cosine)
                sign = cross > 0 ? 1 : -1;
            else if (t >= 0 && sign == 0 && cross != 0)
                sign = cross > 0 ? 1 : -1;
        }
        a = b;
        b = c;
    }
    // The last stroke has no corner to close it, so it is emitted here under the same angle test.
    if (acc <= m_secondCosine || acc >= m_firstCosine)
        EmitStroke(s, b, out);
    return true;
}

const GestureDefinition* CMouseGestureRecognizer::Match(const std::vector<RecognizedStroke>& strokes) const {
    if (strokes.empty())
        return nullptr;
    // Definitions are kept in ascending identifier order, so the lowest identifier that fits wins.
    for (const GestureDefinition& definition : m_definitions) {
        if (definition.pattern.IsEmpty())
            continue;
        const std::vector<GestureStroke>& pattern = *definition.pattern;
        std::size_t j = 0;
        std::size_t i = 0;
        double reference = 0.0;
        while (j < pattern.size()) {
            const GestureStroke& item = pattern[j];
            // One shared bit is enough, so an item made of several names accepts any of them. An
            // optional item that does not fit is passed over without using up a stroke, while Move
            // uses one up whatever its direction.
            if ((item.direction & strokes[i].direction) == 0) {
                if ((item.direction & GestureDirection::Empty) != 0) {
                    ++j;
                    continue;
                }
                if ((item.direction & GestureDirection::Move) == 0)
                    break;
            }
            // Weights compare proportions, not lengths. With "852/1,456/2", ratios 10 and 20 both
            // give 10 and agree, but 10 and 25 give 10 and 12.5, whose whole parts differ. Items
            // without a weight take no part.
            if (item.weight > 0.0f) {
                const double ratio = static_cast<double>(strokes[i].ratio) / item.weight;
                if (reference > 0.0) {
                    // The strokes keep to the weights while the whole-number
                    // parts agree.
                    if (std::trunc(ratio) != std::trunc(reference))
                        break;
                } else {
                    reference = ratio;
                }
            }
            ++i;
            ++j;
            // Leaves before strokes[i] could be read past the end.
            if (i >= strokes.size())
                break;
        }
        // Both lists must be used up: a leftover stroke or a leftover item means no match.
        if (j >= pattern.size() && i >= strokes.size())
            return &definition;
    }
    return nullptr;
}

bool CMouseGestureRecognizer::DrawTrail(CImage* target) {
    if (target == nullptr)
        return false;
    if (!IsWorking() || m_definitions.empty() || m_trail.IsEmpty())
        return true;
    const std::vector<POINT>& p = *m_trail;
    const std::int64_t last = static_cast<std::int64_t>(p.size()) - 1;
    // Only segments added since the last call are drawn. With five points and m_lastDrawnPoint at
    // 2, the segments 2-3 and 3-4 are painted and the index becomes 4. The target is not
    // remembered, so earlier segments are not repeated on a different image.
    if (m_lastDrawnPoint >= last)
        return true;
    const GesturePen pen = m_pen.IsEmpty() ? g_stockPen : *m_pen.Get();
    // The pen's colour carries no alpha, so full opacity is added here.
    const std::uint32_t argb = 0xFF000000u | (pen.colour & 0xFFFFFFu);
    // A square of 65535 already covers the largest image from any point of it.
    const std::int32_t width = static_cast<std::int32_t>(std::clamp<std::uint32_t>(pen.width, 1, 65535));
    for (std::int64_t i = m_lastDrawnPoint; i < last; ++i)
        DrawSegment(target, p[static_cast<std::size_t>(i)], p[static_cast<std::size_t>(i + 1)], argb, width);
    m_lastDrawnPoint = last;
    return true;
}

bool CMouseGestureRecognizer::AddGesture(std::uint32_t identifier, const smart_ptr<std::vector<GestureStroke>>& pattern,
                                         const smart_ptr<IEffectCallback>& action) {
    if (pattern.IsEmpty() || pattern->empty() || action.IsEmpty())
        return false;
    // upper_bound keeps the list sorted and puts an equal identifier behind the ones already
    // there. Duplicates are thus allowed, and the earliest added is tried first by Match.
    const auto at = std::upper_bound(
        m_definitions.begin(), m_definitions.end(), identifier,
        [](std::uint32_t id, const GestureDefinition& definition) { return id < definition.identifier; });
    m_definitions.insert(at, GestureDefinition{identifier, pattern, action});
    return true;
}

bool CMouseGestureRecognizer::RemoveGesture(std::uint32_t identifier) {
    const auto at = std::find_if(m_definitions.begin(), m_definitions.end(),
                                 [identifier](const GestureDefinition& d) { return d.identifier == identifier; });
    if (at == m_definitions.end())
        return false;
    // Removes one entry only; with duplicates it is the one added first, and the others remain.
    m_definitions.erase(at);
    return true;
}

bool CMouseGestureRecognizer::ClearGestures() {
    m_definitions.clear();
    return true;
}

bool CMouseGestureRecognizer::ClearTrail() {
    m_trail.Reset();
    // Reset along with the trail, since an old index would make DrawTrail skip the start of the
    // next one.
    m_lastDrawnPoint = 0;
    return true;
}

bool CMouseGestureRecognizer::GetTrailPoint(std::int64_t index, std::int32_t* x, std::int32_t* y) {
    // The index counts from 0. Either output pointer may be null when only one coordinate is
    // wanted, and on failure neither is written.
    if (m_trail.IsEmpty() || index < 0 || index >= static_cast<std::int64_t>(m_trail->size()))
        return false;
    const POINT& point = (*m_trail)[static_cast<std::size_t>(index)];
    if (x != nullptr)
        *x = point.x;
    if (y != nullptr)
        *y = point.y;
    return true;
}

std::int64_t CMouseGestureRecognizer::GetTrailPointCount() {
    return m_trail.IsEmpty() ? 0 : static_cast<std::int64_t>(m_trail->size());
}
