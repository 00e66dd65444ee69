// The alpha fade of 2D drawables.

#include "scene/effects/alpha_fade_effect.h"

#include "core/math/saturating_truncate.h"
#include "scene/drawables/draw_status_2d.h"

// Moves a 2D draw status's alpha along a timing curve. Start stamps the time and looks up the
// status, Update writes the interpolated alpha, and once the time is over Finish leads to
// ApplyFinal, which writes the exact end alpha. Update relies on a Start that answered 1, since it
// uses the status directly.
CAlphaFadeEffect::CAlphaFadeEffect(IDrawable* target, std::uint32_t endAlpha, std::uint32_t startAlpha,
                                   std::uint32_t curveCode, float parameter, std::uint64_t duration)
    : CDrawingEffect(target), m_endAlpha(endAlpha), m_startAlpha(startAlpha), m_timing(curveCode, parameter, duration) {
}

std::uint32_t CAlphaFadeEffect::Start(std::uint64_t now, std::uint32_t frameRate) {
    static_cast<void>(frameRate);
    m_timing.startTime = now;
    m_status = QueryDrawStatus2D(m_target);
    return m_status != nullptr ? 1 : 0;
}

std::uint32_t CAlphaFadeEffect::Update(std::uint64_t now) {
    if (IsFinished())
        return 1;
    // A duration of 0 is over at the first update, so the end alpha is written without any
    // interpolation.
    if (m_timing.IsOver(now))
        return Finish();
    const float p = m_timing.Progress(now);
    // From 255 to 55 at p = 0.25 this gives 191.25 + 13.75 = 205.
    const float alpha = Interpolate(static_cast<float>(m_startAlpha), static_cast<float>(m_endAlpha), p);
    m_status->SetAlpha(SaturatingTruncate<std::uint32_t>(alpha));
    return 1;
}

std::uint32_t CAlphaFadeEffect::IsFinished() {
    return m_timing.IsFinished() ? 1 : 0;
}

std::uint32_t CAlphaFadeEffect::GetTypeId() {
    return kEffectTypeAlphaFade;
}

std::uint32_t CAlphaFadeEffect::ApplyFinal() {
    // Marked before the status is checked, so an effect without a status also counts as finished.
    m_timing.MarkFinished();
    if (m_status == nullptr)
        return 0;
    m_status->SetAlpha(m_endAlpha);
    return 1;
}
