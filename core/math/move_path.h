#pragma once
// Move paths: the point a moving drawable or camera is at for the progress
// its curve gives. The effect that owns a path sets the end at construction,
// the start when it begins, then calls Prepare once before evaluating.

#include <cstdint>

#include "platform/gfx/d3dx/d3dx_math.h"

class CMovePath {
public:
    CMovePath(const D3DXVECTOR3& end, std::uint32_t curveCode, float parameter, std::uint64_t duration);
    CMovePath(const CMovePath&) = delete;
    CMovePath& operator=(const CMovePath&) = delete;
    virtual ~CMovePath() = default;

    virtual void SetStart(const D3DXVECTOR3* start);
    virtual void SetEnd(const D3DXVECTOR3* end);
    // 0 when the path cannot be followed; the base always can.
    virtual std::uint32_t Prepare();
    virtual std::uint32_t Evaluate(D3DXVECTOR3* out, std::uint64_t elapsed) = 0;

    const D3DXVECTOR3& GetStart() const { return m_start; }
    const D3DXVECTOR3& GetEnd() const { return m_end; }

protected:
    // The curve's progress elapsed milliseconds in.
    float Progress(std::uint64_t elapsed) const;

    D3DXVECTOR3 m_end;
    D3DXVECTOR3 m_start;
    std::uint32_t m_curveCode;
    float m_parameter;
    std::uint64_t m_duration;
};

// Straight from start to end.
class CLinearMovePath : public CMovePath {
public:
    using CMovePath::CMovePath;
    std::uint32_t Evaluate(D3DXVECTOR3* out, std::uint64_t elapsed) override;
};

// Along a circular arc of central angle theta (radians) whose plane is turned
// by phi about the chord; Prepare fails for a zero chord or a zero angle.
class CArcMovePath : public CMovePath {
public:
    CArcMovePath(const D3DXVECTOR3& end, std::uint32_t curveCode, float parameter, std::uint64_t duration, float theta,
                 float phi);
    std::uint32_t Prepare() override;
    std::uint32_t Evaluate(D3DXVECTOR3* out, std::uint64_t elapsed) override;

private:
    float m_theta;
    float m_phi;
    // Prepared: the frame in which the arc turns about the origin in the xy
    // plane, the start in that frame and the arc's measures.
    D3DXMATRIX m_inverseFrame;
    D3DXVECTOR3 m_frameStart;
    float m_radius = 0.0f;
    float m_centreDistance = 0.0f;
    float m_halfChord = 0.0f;
    float m_preparedTheta = 0.0f;
};

// A cubic Hermite curve. A missing tangent (zero) is the other one turned by
// a half turn about the chord, which makes the curve symmetric; Prepare fails
// when start and end coincide or both tangents are zero.
class CHermiteMovePath : public CMovePath {
public:
    CHermiteMovePath(const D3DXVECTOR3& end, const D3DXVECTOR3& endTangent, const D3DXVECTOR3& startTangent,
                     std::uint32_t curveCode, float parameter, std::uint64_t duration);
    std::uint32_t Prepare() override;
    std::uint32_t Evaluate(D3DXVECTOR3* out, std::uint64_t elapsed) override;

    const D3DXVECTOR3& GetPreparedEndTangent() const { return m_preparedEndTangent; }
    const D3DXVECTOR3& GetPreparedStartTangent() const { return m_preparedStartTangent; }

private:
    D3DXVECTOR3 m_endTangent;
    D3DXVECTOR3 m_startTangent;
    D3DXVECTOR3 m_preparedEnd;
    D3DXVECTOR3 m_preparedStart;
    D3DXVECTOR3 m_preparedEndTangent;
    D3DXVECTOR3 m_preparedStartTangent;
};
