// The cross fade of surface layers.

#include "scene/effects/cross_fade_effect.h"

#include <algorithm>
#include <limits>

#include "image/blit/blend.h"
#include "scene/drawables/draw_status_2d.h"
#include "scene/effects/effect_2d_timing.h"

namespace {

// Both the full opacity and the end value of the step counter, so a counter value v and its
// complement kOpaque - v share out the whole opacity.
constexpr std::int32_t kOpaque = 255;

// Scales by alpha / 255 without a division. Adding 255 before the shift keeps both ends exact: 255
// × 255 + 255 = 65280 gives 255, and a zero weight gives 0.
std::int32_t Weighted(std::int32_t weight, std::int32_t alpha) {
    return (weight * alpha + 255) >> 8;
}

} // namespace

CCrossFadeEffect::CCrossFadeEffect(IDrawable* target, const interface_ptr<CImage>& newImage,
                                   const interface_ptr<CImage>& oldImage, CCallback* drawHook, std::uint64_t duration)
    : CSurfaceEffect(target, drawHook), m_newImage(newImage), m_oldImage(oldImage), m_duration(duration) {}

std::int32_t CCrossFadeEffect::FrameCount(std::uint64_t duration, std::uint32_t frameRate) {
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    // Split so that no product leaves 64 bits: the seconds, then the rest.
    const std::uint64_t seconds = duration / 1000;
    const std::uint64_t rest = duration % 1000;
    // Tested by division so that seconds * frameRate stays within kMax; the zero check protects
    // that division. A rate of 0 yields 0 frames, which Start raises to 1.
    if (frameRate != 0 && seconds > kMax / frameRate)
        return std::numeric_limits<std::int32_t>::max();
    // 1500 ms at 60 frames per second is 1 × 60 + 500 × 60 / 1000 = 90 frames.
    const std::uint64_t frames = seconds * frameRate + rest * frameRate / 1000;
    return static_cast<std::int32_t>(std::min(frames, kMax));
}

std::uint32_t CCrossFadeEffect::Start(std::uint64_t now, std::uint32_t frameRate) {
    static_cast<void>(now);
    // A fade shorter than a frame still shows for one frame; its end is the
    // new picture all the same.
    m_steps = std::max(FrameCount(m_duration, frameRate), 1);
    m_progress.Set(0, kOpaque, m_steps);
    m_status = QueryDrawStatus2D(m_target);
    return m_status != nullptr ? 1 : 0;
}

std::uint32_t CCrossFadeEffect::Update(std::uint64_t now) {
    static_cast<void>(now);
    if (IsFinished())
        return 1;
    // The clock plays no part here: each call is one step, and the call that reaches the end also
    // runs Finish.
    m_progress.StepForward();
    if (m_progress.IsAtEnd())
        return Finish();
    return 1;
}

std::uint32_t CCrossFadeEffect::IsFinished() {
    return m_progress.IsAtEnd() ? 1 : 0;
}

std::uint32_t CCrossFadeEffect::Supersede(CDrawingEffect* newer) {
    auto* fade = dynamic_cast<CCrossFadeEffect*>(newer);
    // With this fade at 100, its old picture has weight 155. That picture is the newer fade's new
    // one, so the newer fade continues at 255 - 100 = 155. The newer fade must have been started
    // already, because its Start sets the counter up from 0 and would undo the seek;
    // CEffectRunner::Add keeps that order.
    if (fade != nullptr && fade->m_newImage.GetPointer() == m_oldImage.GetPointer() &&
        fade->m_oldImage.GetPointer() == m_newImage.GetPointer())
        fade->m_progress.SeekValue(kOpaque - m_progress.GetValue());
    Cancel();
    return 1;
}

std::uint32_t CCrossFadeEffect::GetTypeId() {
    return kEffectTypeCrossFade;
}

std::uint32_t CCrossFadeEffect::ApplyFinal() {
    // IsFinished asks the counter alone, so moving it to the end value both selects the new
    // picture and ends the fade.
    m_progress.SeekValue(kOpaque);
    return 1;
}

std::uint32_t CCrossFadeEffect::Render(CImage& destination) {
    if (m_status == nullptr)
        return 0;
    const auto alpha = static_cast<std::int32_t>(m_status->GetAlpha());
    const std::int32_t v = m_progress.GetValue();
    // At v = 64 with a layer alpha of 128, the old picture gets (191 × 128 + 255) >> 8 = 96 and
    // the new one (64 × 128 + 255) >> 8 = 32.
    const std::int32_t oldAlpha = Weighted(kOpaque - v, alpha);
    const std::int32_t newAlpha = Weighted(v, alpha);
    const std::int32_t x = m_status->GetX();
    const std::int32_t y = m_status->GetY();
    const SIZE* size = m_status->GetDestSize();
    const RECT* rect = m_status->GetSourceRect();
    // The old picture goes down first and the new one over it. A picture whose weight is 0 is
    // skipped, as the new one is at v = 0 and the old one at v = 255.
    if (oldAlpha != 0 && m_oldImage.GetPointer() != nullptr)
        BltTransparentOpacity(&destination, m_oldImage.GetPointer(), x, y, oldAlpha, size, rect, 0);
    if (newAlpha != 0 && m_newImage.GetPointer() != nullptr)
        BltTransparentOpacity(&destination, m_newImage.GetPointer(), x, y, newAlpha, size, rect, 0);
    return 1;
}
