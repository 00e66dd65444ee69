// The destination-size and source-rectangle effects.

#include "scene/effects/size_rect_effects.h"

#include "core/math/saturating_truncate.h"
#include "scene/drawables/draw_status_2d.h"

namespace {

// Moves a 2D drawable's destination size or source rectangle from the value it has at Start to a
// fixed end value. Both classes run alike: Start stamps the time, looks up the draw status and
// copies the current value; Update writes an interpolated value through that status; ApplyFinal
// writes the end value itself. Update uses the status without a null check, so it relies on a
// Start that answered 1.
std::int32_t Between(std::int32_t start, std::int32_t end, float p) {
    return SaturatingTruncate<std::int32_t>(Interpolate(static_cast<float>(start), static_cast<float>(end), p));
}

} // namespace

CDestSizeEffect::CDestSizeEffect(IDrawable* target, const SIZE& endSize, std::uint32_t curveCode, float parameter,
                                 std::uint64_t duration)
    : CDrawingEffect(target), m_endSize(endSize), m_timing(curveCode, parameter, duration) {}

std::uint32_t CDestSizeEffect::Start(std::uint64_t now, std::uint32_t frameRate) {
    static_cast<void>(frameRate);
    m_timing.startTime = now;
    m_status = QueryDrawStatus2D(m_target);
    // GetDestSize hands back a pointer that may be null, so it is tested before the copy below
    // dereferences it.
    if (m_status == nullptr || m_status->GetDestSize() == nullptr)
        return 0;
    // Kept as a copy because Update overwrites the target's size: each frame interpolates from the
    // same start, not from the previous frame's result.
    m_startSize = *m_status->GetDestSize();
    return 1;
}

std::uint32_t CDestSizeEffect::Update(std::uint64_t now) {
    if (IsFinished())
        return 1;
    if (m_timing.IsOver(now))
        return Finish();
    const float p = m_timing.Progress(now);
    const SIZE size{Between(m_startSize.cx, m_endSize.cx, p), Between(m_startSize.cy, m_endSize.cy, p)};
    m_status->SetDestSize(&size);
    return 1;
}

std::uint32_t CDestSizeEffect::IsFinished() {
    return m_timing.IsFinished() ? 1 : 0;
}

std::uint32_t CDestSizeEffect::GetTypeId() {
    return kEffectTypeDestSize;
}

std::uint32_t CDestSizeEffect::ApplyFinal() {
    // Marked before the null check, so the effect counts as finished even when there is no status
    // to write to.
    m_timing.MarkFinished();
    if (m_status == nullptr)
        return 0;
    m_status->SetDestSize(&m_endSize);
    return 1;
}

CSourceRectEffect::CSourceRectEffect(IDrawable* target, const RECT& endRect, std::uint32_t curveCode, float parameter,
                                     std::uint64_t duration)
    : CDrawingEffect(target), m_endRect(endRect), m_timing(curveCode, parameter, duration) {}

std::uint32_t CSourceRectEffect::Start(std::uint64_t now, std::uint32_t frameRate) {
    static_cast<void>(frameRate);
    m_timing.startTime = now;
    m_status = QueryDrawStatus2D(m_target);
    if (m_status == nullptr || m_status->GetSourceRect() == nullptr)
        return 0;
    m_startRect = *m_status->GetSourceRect();
    return 1;
}

std::uint32_t CSourceRectEffect::Update(std::uint64_t now) {
    if (IsFinished())
        return 1;
    if (m_timing.IsOver(now))
        return Finish();
    const float p = m_timing.Progress(now);
    // Each edge travels on its own, so the rectangle can change size as it moves: left 0 to 100
    // with right 50 to 250 takes the width from 50 to 150.
    const RECT rect{Between(m_startRect.left, m_endRect.left, p), Between(m_startRect.top, m_endRect.top, p),
                    Between(m_startRect.right, m_endRect.right, p), Between(m_startRect.bottom, m_endRect.bottom, p)};
    m_status->SetSourceRect(&rect);
    return 1;
}

std::uint32_t CSourceRectEffect::IsFinished() {
    return m_timing.IsFinished() ? 1 : 0;
}

std::uint32_t CSourceRectEffect::GetTypeId() {
    return kEffectTypeSourceRect;
}

std::uint32_t CSourceRectEffect::ApplyFinal() {
    m_timing.MarkFinished();
    if (m_status == nullptr)
        return 0;
    m_status->SetSourceRect(&m_endRect);
    return 1;
}
