#pragma once
// The timed effects on polygon items, through their 3D draw status: moves
// along a straight, arc or Hermite path, scaling, the destination and
// source rectangles, the colour-and-alpha fade, and rotations by yaw, pitch
// and roll or about an axis, finite or endless. A target without a 3D draw
// status refuses every kind (Start answers 0).

#include <cstdint>

#include "core/math/move_path.h"
#include "core/memory/smart_ptr.h"
#include "scene/drawables/vec3.h"
#include "scene/effects/drawing_effect.h"
#include "scene/effects/effect_2d_timing.h"
#include "scene/effects/endless_turn.h"

class CDrawStatus3D;

// A point of the status (position or scale) carried along a path.
class CPolygonMoveEffectBase : public CDrawingEffect {
public:
    // 0 without a 3D draw status or when the path cannot be followed (a
    // degenerate arc or Hermite curve).
    std::uint32_t Start(std::uint64_t now, std::uint32_t frameRate) override;
    std::uint32_t Update(std::uint64_t now) override;
    // Once the duration is 0; a move of duration 0 lands inside Add.
    std::uint32_t IsFinished() override;
    std::uint32_t ApplyFinal() override;

    const CMovePath& GetPath() const { return *m_path; }

protected:
    CPolygonMoveEffectBase(IDrawable* target, smart_ptr<CMovePath> path, std::uint64_t duration);

    // The moves carry the position; scaling overrides both with the scale.
    virtual vec3 ReadPoint() const;
    virtual void WritePoint(const vec3& point);

    CDrawStatus3D* m_status = nullptr;
    smart_ptr<CMovePath> m_path;
    std::uint64_t m_startTime = 0;
    std::uint64_t m_duration; // 0 once finished
};

class CPolygonMoveEffect : public CPolygonMoveEffectBase {
public:
    CPolygonMoveEffect(IDrawable* target, const vec3& end, std::uint32_t curveCode, float parameter,
                       std::uint64_t duration);
    std::uint32_t GetTypeId() override;
};

// thr and thd go to the arc as they are: the arc's central angle and the
// turn of its plane about the chord, both radians.
class CPolygonMoveThetaEffect : public CPolygonMoveEffectBase {
public:
    CPolygonMoveThetaEffect(IDrawable* target, const vec3& end, float thr, float thd, std::uint32_t curveCode,
                            float parameter, std::uint64_t duration);
    std::uint32_t GetTypeId() override;
};

// The tangent is the direction the item leaves its start in; the arrival
// direction mirrors it about the chord. A null tangent is zero, which no
// path can follow.
class CPolygonMoveVecEffect : public CPolygonMoveEffectBase {
public:
    CPolygonMoveVecEffect(IDrawable* target, const vec3& end, const vec3* tangent, std::uint32_t curveCode,
                          float parameter, std::uint64_t duration);
    std::uint32_t GetTypeId() override;
};

// Straight from the current scale to the end scale.
class CPolygonScalingEffect : public CPolygonMoveEffectBase {
public:
    CPolygonScalingEffect(IDrawable* target, const vec3& endScale, std::uint32_t curveCode, float parameter,
                          std::uint64_t duration);
    std::uint32_t GetTypeId() override;

protected:
    vec3 ReadPoint() const override;
    void WritePoint(const vec3& point) override;
};

// One of the status's rectangles (left, top, right, bottom), each edge
// interpolated and truncated toward zero.
class CPolygonRectEffectBase : public CDrawingEffect {
public:
    using RectGetter = const std::int32_t* (*)(const CDrawStatus3D& status);
    using RectSetter = std::uint32_t (*)(CDrawStatus3D& status, const std::int32_t* rect);

    std::uint32_t Start(std::uint64_t now, std::uint32_t frameRate) override;
    std::uint32_t Update(std::uint64_t now) override;
    // Even of duration 0 it is listed, and lands at its first update.
    std::uint32_t IsFinished() override;
    std::uint32_t ApplyFinal() override;

protected:
    CPolygonRectEffectBase(IDrawable* target, RectGetter getter, RectSetter setter, const std::int32_t* endRect,
                           std::uint32_t curveCode, float parameter, std::uint64_t duration);

    CDrawStatus3D* m_status = nullptr;
    RectGetter m_getRect;
    RectSetter m_setRect;
    std::int32_t m_endRect[4];
    std::int32_t m_startRect[4] = {0, 0, 0, 0};
    Effect2DTiming m_timing;
};

class CPolygonDestRectEffect : public CPolygonRectEffectBase {
public:
    // endRect: four values; null is the empty rectangle at the origin.
    CPolygonDestRectEffect(IDrawable* target, const std::int32_t* endRect, std::uint32_t curveCode, float parameter,
                           std::uint64_t duration);
    std::uint32_t GetTypeId() override;
};

class CPolygonSourceRectEffect : public CPolygonRectEffectBase {
public:
    CPolygonSourceRectEffect(IDrawable* target, const std::int32_t* endRect, std::uint32_t curveCode, float parameter,
                             std::uint64_t duration);
    std::uint32_t GetTypeId() override;
};

// Fades the ARGB colour byte by byte, each truncated on its own.
class CPolygonAlphaFadeEffect : public CDrawingEffect {
public:
    CPolygonAlphaFadeEffect(IDrawable* target, std::uint32_t endColor, std::uint32_t startColor,
                            std::uint32_t curveCode, float parameter, std::uint64_t duration);

    std::uint32_t Start(std::uint64_t now, std::uint32_t frameRate) override;
    std::uint32_t Update(std::uint64_t now) override;
    std::uint32_t IsFinished() override;
    std::uint32_t GetTypeId() override;
    std::uint32_t ApplyFinal() override;

private:
    CDrawStatus3D* m_status = nullptr;
    std::uint32_t m_endColor;
    std::uint8_t m_endBytes[4];   // A, R, G, B
    std::uint8_t m_startBytes[4]; // A, R, G, B
    Effect2DTiming m_timing;
};

// Turns yaw, pitch and roll by the given amounts, or, with kEndlessDuration,
// keeps turning them at those rates (radians per second) until finished,
// which returns all three to their start.
class CPolygonRotateEffect : public CDrawingEffect {
public:
    // rotation: three floats yaw, pitch, roll; null turns by nothing.
    CPolygonRotateEffect(IDrawable* target, const float* rotation, std::uint32_t curveCode, float parameter,
                         std::uint64_t duration);

    std::uint32_t Start(std::uint64_t now, std::uint32_t frameRate) override;
    std::uint32_t Update(std::uint64_t now) override;
    std::uint32_t IsFinished() override;
    // An endless rotation never finishes by itself, so no wait may count it.
    std::uint32_t AcceptsCallback() override;
    std::uint32_t GetTypeId() override;
    std::uint32_t ApplyFinal() override;

    bool IsEndless() const { return m_timing.duration == kEndlessDuration; }

private:
    CDrawStatus3D* m_status = nullptr;
    float m_startAngles[3] = {0.0f, 0.0f, 0.0f};
    float m_rotation[3];
    EndlessTurn m_turns[3]; // one per axis
    Effect2DTiming m_timing;
};

// Moves the orientation's axis toward the given one while turning it by an
// angle. The endless kind spins about the axis the item had at Start and
// ignores the given one. An item never turned has no axis (the identity
// rotation); its axis stays zero, which sets the identity rotation again.
class CPolygonAxisRotateEffect : public CDrawingEffect {
public:
    // A null axis is zero.
    CPolygonAxisRotateEffect(IDrawable* target, const vec3* axis, float angle, std::uint32_t curveCode, float parameter,
                             std::uint64_t duration);

    std::uint32_t Start(std::uint64_t now, std::uint32_t frameRate) override;
    std::uint32_t Update(std::uint64_t now) override;
    std::uint32_t IsFinished() override;
    std::uint32_t AcceptsCallback() override;
    std::uint32_t GetTypeId() override;
    std::uint32_t ApplyFinal() override;

    bool IsEndless() const { return m_timing.duration == kEndlessDuration; }
    const vec3& GetStartAxis() const { return m_startAxis; }
    float GetStartAngle() const { return m_startAngle; }

private:
    CDrawStatus3D* m_status = nullptr;
    vec3 m_startAxis{0.0f, 0.0f, 0.0f};
    vec3 m_axis;
    float m_startAngle = 0.0f;
    float m_rotation;
    EndlessTurn m_turn;
    Effect2DTiming m_timing;
};
