// The mask fade, the mask mix draw and the cross fade with mask.

#include "scene/effects/mask_fade_effects.h"

#include "core/math/saturating_truncate.h"
#include "image/effects/filter_fade.h"
#include "image/effects/mask_fade.h"
#include "scene/effects/effect_2d_timing.h"
#include "scene/effects/surface_layer_effect.h"

namespace {

// Draws a layer's picture through a sliding window of mask values, one window for a fade and two
// mirrored ones for a change of pictures. Start fixes the window's two end positions and the start
// time, Update records the time or finishes, and Render asks Threshold for the window's lower edge
// and hands both edges to DrawThroughMask. The end is held in a marker that ApplyFinal sets, not
// worked out from the time, so a fade can be finished early.
constexpr std::int32_t kMaskFull = 255;

} // namespace

CMaskFadeEffectBase::CMaskFadeEffectBase(CSurfaceLayer* layer, const interface_ptr<CImage>& mask,
                                         std::uint64_t duration)
    : CSurfaceEffect(layer, SurfaceLayerDrawHook(layer)), m_layer(layer), m_mask(mask), m_duration(duration) {}

std::uint32_t CMaskFadeEffectBase::Update(std::uint64_t now) {
    if (IsFinished())
        return 1;
    // As an elapsed time, so that a duration near the top of the range does
    // not wrap round and end the fade at once.
    if (ElapsedSince(m_startTime, now) >= m_duration)
        return Finish();
    m_currentTime = now;
    return 1;
}

std::uint32_t CMaskFadeEffectBase::IsFinished() {
    return m_finishedMarker == kFinished ? 1 : 0;
}

std::int32_t CMaskFadeEffectBase::Threshold() const {
    const std::uint64_t elapsed = ElapsedSince(m_startTime, m_currentTime);
    // Also keeps a duration of 0 away from the division below. With a longer duration, Update
    // records no time at or past the end but finishes the fade instead.
    if (elapsed >= m_duration)
        return m_windowFrom;
    const float share = static_cast<float>(elapsed) / static_cast<float>(m_duration);
    // Widened before the subtraction, since a window end near the 32-bit minimum less 255 would
    // overflow.
    const float span = static_cast<float>(std::int64_t{m_windowTo} - m_windowFrom);
    // From 255 to -45 over a duration of 1000, an elapsed time of 250 gives 0.25 of -300, so the
    // lower edge is 255 - 75 = 180.
    return SurfaceEffectClamp32(std::int64_t{m_windowFrom} + SaturatingTruncate<std::int64_t>(share * span));
}

void CMaskFadeEffectBase::DrawThroughMask(CImage& destination, CImage* image, std::int64_t low, std::int64_t high,
                                          bool filter) const {
    CImage* mask = m_mask.GetPointer();
    if (m_layer == nullptr || image == nullptr || mask == nullptr)
        return;
    // Render adds the range in 64 bits and the edges return to 32 bits only here, so a very wide
    // range does not overflow in the sum.
    const std::int32_t lo = SurfaceEffectClamp32(low), hi = SurfaceEffectClamp32(high);
    const std::int32_t x = m_layer->GetX(), y = m_layer->GetY();
    const SIZE* size = m_layer->GetDestSize();
    const RECT* rect = m_layer->GetSourceRect();
    // The alpha forms serve pictures with an alpha channel; the keyed ones
    // leave out the colour key of those without.
    if (filter) {
        if (image->HasAlpha())
            BltFilterFadeAlpha(&destination, image, mask, x, y, lo, hi, size, rect, 0);
        else
            BltFilterFadeKeyed(&destination, image, mask, x, y, lo, hi, size, rect, 0);
    } else if (image->HasAlpha()) {
        BltMaskFadeAlpha(&destination, image, mask, x, y, lo, hi, size, rect, 0);
    } else {
        BltMaskFadeKeyed(&destination, image, mask, x, y, lo, hi, size, rect, 0);
    }
}

// m_magnitude is worked out from the member m_range, after 0 has become 255, so m_range must stay
// declared before it.
CMaskFadeEffect::CMaskFadeEffect(CSurfaceLayer* layer, const interface_ptr<CImage>& image,
                                 const interface_ptr<CImage>& mask, std::int32_t range, std::uint64_t duration)
    : CMaskFadeEffectBase(layer, mask, duration), m_image(image), m_range(range == 0 ? kMaskFull : range),
      m_magnitude(SurfaceEffectMagnitude(m_range)) {}

std::uint32_t CMaskFadeEffect::Start(std::uint64_t now, std::uint32_t frameRate) {
    static_cast<void>(frameRate);
    m_currentTime = m_startTime = now;
    // The window travels from one end of the mask's 0 to 255 to the other: a range of 45 runs from
    // 255..300 down to -45..0, and -45 runs the same way back.
    if (m_range < 0) {
        m_windowFrom = -m_magnitude;
        m_windowTo = kMaskFull;
    } else {
        m_windowFrom = kMaskFull;
        m_windowTo = -m_magnitude;
    }
    return m_layer != nullptr ? 1 : 0;
}

std::uint32_t CMaskFadeEffect::GetTypeId() {
    return kEffectTypeMaskFade;
}

std::uint32_t CMaskFadeEffect::ApplyFinal() {
    m_finishedMarker = kFinished;
    // A fade-out that a newer transition cancelled leaves the layer shown:
    // the newer one draws it now.
    if (m_range < 0 && m_drawHook != nullptr && m_layer != nullptr) {
        m_layer->SetAlpha(0);
        m_layer->SetVisible(0);
    }
    return 1;
}

std::uint32_t CMaskFadeEffect::Render(CImage& destination) {
    const std::int64_t th = Threshold();
    DrawThroughMask(destination, m_image.GetPointer(), th, th + m_magnitude, WritesAlpha());
    return 1;
}

CCrossFadeWithMaskEffect::CCrossFadeWithMaskEffect(CSurfaceLayer* layer, const interface_ptr<CImage>& newImage,
                                                   const interface_ptr<CImage>& oldImage,
                                                   const interface_ptr<CImage>& mask, std::int32_t range,
                                                   std::uint64_t duration)
    : CMaskFadeEffectBase(layer, mask, duration), m_newImage(newImage), m_oldImage(oldImage),
      m_range(range < 1 ? kMaskFull : range) {}

std::uint32_t CCrossFadeWithMaskEffect::Start(std::uint64_t now, std::uint32_t frameRate) {
    static_cast<void>(frameRate);
    m_currentTime = m_startTime = now;
    m_windowFrom = kMaskFull;
    m_windowTo = -m_range;
    return m_layer != nullptr ? 1 : 0;
}

std::uint32_t CCrossFadeWithMaskEffect::Supersede(CDrawingEffect* newer) {
    static_cast<void>(newer);
    return Cancel();
}

std::uint32_t CCrossFadeWithMaskEffect::GetTypeId() {
    return kEffectTypeCrossFadeWithMask;
}

std::uint32_t CCrossFadeWithMaskEffect::ApplyFinal() {
    m_finishedMarker = kFinished;
    return 1;
}

std::uint32_t CCrossFadeWithMaskEffect::Render(CImage& destination) {
    const std::int64_t th = Threshold();
    const std::int64_t range = m_range;
    // The old picture's window mirrors the new one's, so the two move in opposite directions: with
    // a range of 45, a threshold of 180 gives 30..75 for the old and 180..225 for the new. At the
    // start they are -45..0 and 255..300, and towards the end they change places.
    DrawThroughMask(destination, m_oldImage.GetPointer(), kMaskFull - th - range, kMaskFull - th, false);
    DrawThroughMask(destination, m_newImage.GetPointer(), th, th + range, false);
    return 1;
}
