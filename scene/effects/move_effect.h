#pragma once
// The 2D move effects: a layer item or GUI object travels from where it is
// when the effect starts to an end point, along a straight line
// (CMoveEffect), a circular arc (CMoveThetaEffect) or a Hermite curve
// (CMoveTanEffect). They differ only in the path they build.

#include <cstdint>

#include "core/math/move_path.h"
#include "core/memory/smart_ptr.h"
#include "scene/effects/drawing_effect.h"

class CDrawStatus2D;

class CMoveEffectBase : public CDrawingEffect {
public:
    // 0 without a 2D draw status or when the path cannot be followed from
    // the target's position (a degenerate arc or Hermite curve).
    std::uint32_t Start(std::uint64_t now, std::uint32_t frameRate) override;
    std::uint32_t Update(std::uint64_t now) override;
    std::uint32_t IsFinished() override;
    // The end point; then the move counts as finished.
    std::uint32_t ApplyFinal() override;

    const CMovePath& GetPath() const { return *m_path; }

protected:
    // A duration of 0 finishes the move as soon as it is added.
    CMoveEffectBase(IDrawable* target, smart_ptr<CMovePath> path, std::uint64_t duration);

    CDrawStatus2D* m_status = nullptr;
    smart_ptr<CMovePath> m_path;
    std::uint64_t m_startTime = 0;
    std::uint64_t m_duration; // 0 once finished
};

class CMoveEffect : public CMoveEffectBase {
public:
    CMoveEffect(IDrawable* target, std::int32_t x, std::int32_t y, std::uint32_t curveCode, float parameter,
                std::uint64_t duration);
    std::uint32_t GetTypeId() override;
};

// theta is the arc's central angle in radians; a negative angle bends the
// arc to the other side of the chord.
class CMoveThetaEffect : public CMoveEffectBase {
public:
    CMoveThetaEffect(IDrawable* target, std::int32_t x, std::int32_t y, float theta, std::uint32_t curveCode,
                     float parameter, std::uint64_t duration);
    std::uint32_t GetTypeId() override;
};

// (tangentX, tangentY) is the direction the object leaves its start in; the
// arrival direction mirrors it about the chord.
class CMoveTanEffect : public CMoveEffectBase {
public:
    CMoveTanEffect(IDrawable* target, std::int32_t x, std::int32_t y, float tangentX, float tangentY,
                   std::uint32_t curveCode, float parameter, std::uint64_t duration);
    std::uint32_t GetTypeId() override;
};
