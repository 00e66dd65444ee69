#pragma once
// The timed effects on the view camera, which they reach through their
// target (the polygon manager answers for its camera): its position, its
// viewing direction, its roll (finite or endless) and its vertical field of
// view. A target without a camera refuses every kind (Start answers 0).

#include <cstdint>

#include "core/math/move_path.h"
#include "core/memory/smart_ptr.h"
#include "scene/drawables/vec3.h"
#include "scene/effects/drawing_effect.h"
#include "scene/effects/effect_2d_timing.h"
#include "scene/effects/endless_turn.h"

class CViewCamera;

// A straight move of the camera's position from where it is at Start.
class CViewMoveEffect : public CDrawingEffect {
public:
    // A null end is the origin.
    CViewMoveEffect(IDrawable* target, const vec3* end, std::uint32_t curveCode, float parameter,
                    std::uint64_t duration);

    std::uint32_t Start(std::uint64_t now, std::uint32_t frameRate) override;
    std::uint32_t Update(std::uint64_t now) override;
    // Once the duration is 0; a move of duration 0 lands inside Add.
    std::uint32_t IsFinished() override;
    std::uint32_t GetTypeId() override;
    std::uint32_t ApplyFinal() override;

private:
    CViewCamera* m_camera = nullptr;
    smart_ptr<CMovePath> m_path;
    std::uint64_t m_startTime = 0;
    std::uint64_t m_duration; // 0 once finished
};

// A straight move of the viewing direction, componentwise and unnormalised,
// keeping the roll the camera has each frame (a rotation may turn it
// meanwhile). A direction that passes through zero leaves the camera on its
// last usable view until it is usable again.
class CViewMoveDirEffect : public CDrawingEffect {
public:
    CViewMoveDirEffect(IDrawable* target, const vec3* end, std::uint32_t curveCode, float parameter,
                       std::uint64_t duration);

    std::uint32_t Start(std::uint64_t now, std::uint32_t frameRate) override;
    std::uint32_t Update(std::uint64_t now) override;
    std::uint32_t IsFinished() override;
    std::uint32_t GetTypeId() override;
    std::uint32_t ApplyFinal() override;

private:
    float CurrentRoll();
    CViewCamera* m_camera = nullptr;
    smart_ptr<CMovePath> m_path;
    float m_roll = 0.0f;
    std::uint64_t m_startTime = 0;
    std::uint64_t m_duration; // 0 once finished
};

// Turns the roll by an angle, or, with kEndlessDuration, at a rate in
// radians per second until finished, which restores the start roll. The
// direction is read back each frame, so another effect may move it meanwhile.
class CViewRotateEffect : public CDrawingEffect {
public:
    CViewRotateEffect(IDrawable* target, float rotation, std::uint32_t curveCode, float parameter,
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
    void SetRoll(float roll);

    CViewCamera* m_camera = nullptr;
    float m_startRoll = 0.0f;
    float m_rotation;
    EndlessTurn m_turn;
    vec3 m_startDirection{0.0f, 0.0f, 0.0f};
    Effect2DTiming m_timing;
};

// The vertical field of view (radians) from its value at Start. Even of
// duration 0 it is listed, and lands at its first update.
class CViewFovEffect : public CDrawingEffect {
public:
    CViewFovEffect(IDrawable* target, float endFov, std::uint32_t curveCode, float parameter, std::uint64_t duration);

    std::uint32_t Start(std::uint64_t now, std::uint32_t frameRate) override;
    std::uint32_t Update(std::uint64_t now) override;
    std::uint32_t IsFinished() override;
    std::uint32_t GetTypeId() override;
    std::uint32_t ApplyFinal() override;

private:
    CViewCamera* m_camera = nullptr;
    float m_endFov;
    float m_startFov = 0.0f;
    Effect2DTiming m_timing;
};
