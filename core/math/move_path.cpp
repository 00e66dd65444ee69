// Move paths: straight, arc and Hermite.

#include "core/math/move_path.h"

#include <cmath>

#include "core/math/curve.h"

namespace {

bool IsZero(const D3DXVECTOR3& v) {
    return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

// v turned by a half turn about axis.
D3DXVECTOR3 HalfTurn(const D3DXVECTOR3& v, const D3DXVECTOR3& axis) {
    // A half turn keeps the part of v along the axis and reverses the rest: (1, 2, 0) about the x
    // axis becomes (1, -2, 0).
    D3DXMATRIX rotation;
    D3DXMatrixRotationAxis(&rotation, &axis, 3.1415927f);
    D3DXVECTOR3 out;
    D3DXVec3TransformCoord(&out, &v, &rotation);
    return out;
}

} // namespace

CMovePath::CMovePath(const D3DXVECTOR3& end, std::uint32_t curveCode, float parameter, std::uint64_t duration)
    : m_end(end), m_start(), m_curveCode(curveCode), m_parameter(parameter), m_duration(duration) {}

// A null pointer keeps the current point. The arc and Hermite paths work from values computed in
// Prepare, so a new start or end takes effect there after the next Prepare; the linear path reads
// it at once.
void CMovePath::SetStart(const D3DXVECTOR3* start) {
    if (start)
        m_start = *start;
}

void CMovePath::SetEnd(const D3DXVECTOR3* end) {
    if (end)
        m_end = *end;
}

std::uint32_t CMovePath::Prepare() {
    return 1;
}

// The value can exceed 1 when elapsed passes the duration, and the paths do not clamp it.
float CMovePath::Progress(std::uint64_t elapsed) const {
    return EvaluateCurve(m_curveCode, m_parameter, elapsed, m_duration);
}

std::uint32_t CLinearMovePath::Evaluate(D3DXVECTOR3* out, std::uint64_t elapsed) {
    const float p = Progress(elapsed);
    const float q = 1.0f - p;
    *out = D3DXVECTOR3(p * m_end.x + q * m_start.x, p * m_end.y + q * m_start.y, p * m_end.z + q * m_start.z);
    return 1;
}

CArcMovePath::CArcMovePath(const D3DXVECTOR3& end, std::uint32_t curveCode, float parameter, std::uint64_t duration,
                           float theta, float phi)
    : CMovePath(end, curveCode, parameter, duration), m_theta(theta), m_phi(phi) {}

// Finds a frame in which the arc's circle is centred on the origin in the xy plane, so that
// Evaluate needs just one rotation about z. Results are stored after the last check; a return of 0
// leaves the previously prepared arc in place.
std::uint32_t CArcMovePath::Prepare() {
    const D3DXVECTOR3 mid((m_start.x + m_end.x) / 2.0f, (m_start.y + m_end.y) / 2.0f, (m_start.z + m_end.z) / 2.0f);
    const D3DXVECTOR3 half((m_end.x - m_start.x) / 2.0f, (m_end.y - m_start.y) / 2.0f, (m_end.z - m_start.z) / 2.0f);
    const float halfChord = std::sqrt(half.x * half.x + half.y * half.y + half.z * half.z);
    const float s = std::sin(m_theta / 2.0f);
    const float c = std::cos(m_theta / 2.0f);
    // Coinciding ends or an angle of 0 define no circle, and the divisions below would fail.
    if (halfChord == 0.0f || s == 0.0f)
        return 0;
    // Half the chord is the side opposite half the angle: a half chord of 1 and a quarter turn
    // give a radius of about 1.414 and a centre distance of 1.
    const float radius = halfChord / s;
    const float centreDistance = c * radius;

    // Turn the chord into the xy plane, then onto +y; then turn the arc's
    // plane by phi about the chord and put the circle's centre at the origin.
    D3DXMATRIX toPlane;
    // Without a z part the signed y is used as it stands; otherwise the first turn folds z into y,
    // whose length is then w. For a half chord of (3, 0, 4), w is 4 and the second turn takes it
    // to (0, 5, 0).
    float chordY = half.y;
    const float w = std::sqrt(half.y * half.y + half.z * half.z);
    if (half.z != 0.0f && w != 0.0f) {
        toPlane(1, 1) = half.y / w;
        toPlane(1, 2) = -half.z / w;
        toPlane(2, 1) = half.z / w;
        toPlane(2, 2) = half.y / w;
        chordY = w;
    }
    D3DXMATRIX ontoY;
    ontoY(0, 0) = chordY / halfChord;
    ontoY(0, 1) = half.x / halfChord;
    ontoY(1, 0) = -half.x / halfChord;
    ontoY(1, 1) = chordY / halfChord;
    D3DXMATRIX fromMid, turn, toCentre;
    D3DXMatrixTranslation(&fromMid, -mid.x, -mid.y, -mid.z);
    // The chord now lies on the y axis, so this turn tilts the arc without moving its ends.
    D3DXMatrixRotationY(&turn, -m_phi);
    D3DXMatrixTranslation(&toCentre, centreDistance, 0.0f, 0.0f);
    // Points are row vectors, so the product applies from left to right, beginning with the move
    // of the chord's middle to the origin. The start ends up at (centreDistance, -halfChord, 0)
    // and the end at (centreDistance, halfChord, 0), exactly theta apart.
    const D3DXMATRIX frame = fromMid * toPlane * ontoY * turn * toCentre;

    D3DXMATRIX inverse;
    if (D3DXMatrixInverse(&inverse, nullptr, &frame) == nullptr)
        return 0;
    m_inverseFrame = inverse;
    D3DXVec3TransformCoord(&m_frameStart, &m_start, &frame);
    m_radius = radius;
    m_centreDistance = centreDistance;
    m_halfChord = halfChord;
    m_preparedTheta = m_theta;
    return 1;
}

std::uint32_t CArcMovePath::Evaluate(D3DXVECTOR3* out, std::uint64_t elapsed) {
    D3DXMATRIX turn;
    D3DXMatrixRotationZ(&turn, Progress(elapsed) * m_preparedTheta);
    // The start is turned within the circle's frame first, then carried back to world space.
    // Progress 0 gives the start point and 1 the end, up to rounding. Prepare must have returned 1
    // before.
    const D3DXMATRIX back = turn * m_inverseFrame;
    D3DXVec3TransformCoord(out, &m_frameStart, &back);
    return 1;
}

CHermiteMovePath::CHermiteMovePath(const D3DXVECTOR3& end, const D3DXVECTOR3& endTangent,
                                   const D3DXVECTOR3& startTangent, std::uint32_t curveCode, float parameter,
                                   std::uint64_t duration)
    : CMovePath(end, curveCode, parameter, duration), m_endTangent(endTangent), m_startTangent(startTangent) {}

std::uint32_t CHermiteMovePath::Prepare() {
    // Evaluate reads these copies, so tangents derived below do not overwrite the ones given, and
    // a later Prepare can derive them again from new end points.
    m_preparedEnd = m_end;
    m_preparedStart = m_start;
    m_preparedEndTangent = m_endTangent;
    m_preparedStartTangent = m_startTangent;
    if (m_start.x == m_end.x && m_start.y == m_end.y && m_start.z == m_end.z)
        return 0;
    // A zero tangent counts as not given and is derived from the other by a half turn about the
    // chord, which makes the curve symmetrical. A start tangent of (1, 2, 0) along a chord on x
    // gives (1, -2, 0) at the end: leaving upwards, arriving downwards. With neither given there
    // is nothing to derive from.
    if (IsZero(m_endTangent)) {
        if (IsZero(m_startTangent))
            return 0;
        const D3DXVECTOR3 chord(m_end.x - m_start.x, m_end.y - m_start.y, m_end.z - m_start.z);
        m_preparedEndTangent = HalfTurn(m_startTangent, chord);
        return 1;
    }
    if (IsZero(m_startTangent)) {
        // The chord points the other way here, which does not alter a half turn beyond rounding.
        const D3DXVECTOR3 chord(m_start.x - m_end.x, m_start.y - m_end.y, m_start.z - m_end.z);
        m_preparedStartTangent = HalfTurn(m_endTangent, chord);
    }
    return 1;
}

std::uint32_t CHermiteMovePath::Evaluate(D3DXVECTOR3* out, std::uint64_t elapsed) {
    // The order is start point, start tangent, end point, end tangent, while the constructor takes
    // the end's values first.
    D3DXVec3Hermite(out, &m_preparedStart, &m_preparedStartTangent, &m_preparedEnd, &m_preparedEndTangent,
                    Progress(elapsed));
    return 1;
}
