#pragma once
// CAlphaFadeEffect: fades a 2D drawable's alpha from a start to an end value
// (the script commands pass the current alpha as the start).

#include <cstdint>

#include "scene/effects/drawing_effect.h"
#include "scene/effects/effect_2d_timing.h"

class CDrawStatus2D;

class CAlphaFadeEffect : public CDrawingEffect {
public:
    // Alphas above 255 are passed on as given; the status limits them.
    CAlphaFadeEffect(IDrawable* target, std::uint32_t endAlpha, std::uint32_t startAlpha, std::uint32_t curveCode,
                     float parameter, std::uint64_t duration);

    // 0 without a 2D draw status. The alpha is first written at the first
    // update.
    std::uint32_t Start(std::uint64_t now, std::uint32_t frameRate) override;
    std::uint32_t Update(std::uint64_t now) override;
    std::uint32_t IsFinished() override;
    std::uint32_t GetTypeId() override;
    std::uint32_t ApplyFinal() override;

private:
    CDrawStatus2D* m_status = nullptr;
    std::uint32_t m_endAlpha;
    std::uint32_t m_startAlpha;
    Effect2DTiming m_timing;
};
