#pragma once
// Effects on the picture frame of a 2D drawable: its destination size
// (CDestSizeEffect) and its source rectangle (CSourceRectEffect), each
// interpolated from the value the target has when the effect starts.

#include <cstdint>

#include "platform/types.h"
#include "scene/effects/drawing_effect.h"
#include "scene/effects/effect_2d_timing.h"

class CDrawStatus2D;

class CDestSizeEffect : public CDrawingEffect {
public:
    CDestSizeEffect(IDrawable* target, const SIZE& endSize, std::uint32_t curveCode, float parameter,
                    std::uint64_t duration);

    // 0 without a 2D draw status or when the target has no destination size.
    std::uint32_t Start(std::uint64_t now, std::uint32_t frameRate) override;
    std::uint32_t Update(std::uint64_t now) override;
    std::uint32_t IsFinished() override;
    std::uint32_t GetTypeId() override;
    std::uint32_t ApplyFinal() override;

private:
    CDrawStatus2D* m_status = nullptr;
    SIZE m_endSize;
    SIZE m_startSize{0, 0};
    Effect2DTiming m_timing;
};

class CSourceRectEffect : public CDrawingEffect {
public:
    CSourceRectEffect(IDrawable* target, const RECT& endRect, std::uint32_t curveCode, float parameter,
                      std::uint64_t duration);

    // 0 without a 2D draw status or when the target has no source rectangle.
    std::uint32_t Start(std::uint64_t now, std::uint32_t frameRate) override;
    std::uint32_t Update(std::uint64_t now) override;
    std::uint32_t IsFinished() override;
    std::uint32_t GetTypeId() override;
    std::uint32_t ApplyFinal() override;

private:
    CDrawStatus2D* m_status = nullptr;
    RECT m_endRect;
    RECT m_startRect{0, 0, 0, 0};
    Effect2DTiming m_timing;
};
