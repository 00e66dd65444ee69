// The filter cross fade and the filter colour fade.

#include "scene/effects/filter_fade_effects.h"

#include "image/blit/blend.h"
#include "scene/effects/cross_fade_effect.h"
#include "scene/effects/surface_layer_effect.h"

namespace {

// Runs two frame-counted fades on a surface layer. Start turns the duration and frame rate into a
// number of steps and Update takes one step per call; both ignore the time they are given, so
// skipped updates lengthen a fade. The cross fade keeps one weight, which Render turns into two
// picture shares, while the colour fade keeps a counter per colour byte and passes the joined
// colour to the layer's filter. ApplyFinal seeks the end values itself, so it does not depend on
// the steps taken so far.
constexpr std::int32_t kFilterFadeFull = 255;

// Adding 255 before the shift keeps both ends exact: 255 with alpha 255 gives 65280 >> 8 = 255,
// and a zero factor gives 0.
std::int32_t FilterFadeShare(std::int32_t weight, std::int32_t alpha) {
    return (weight * alpha + 255) >> 8;
}

std::int32_t ColorByte(std::uint32_t argb, int shift) {
    return static_cast<std::int32_t>((argb >> shift) & 0xFFu);
}

} // namespace

CFilterCrossFadeEffect::CFilterCrossFadeEffect(CSurfaceLayer* layer, const interface_ptr<CImage>& firstImage,
                                               const interface_ptr<CImage>& secondImage, std::uint32_t fadeIn,
                                               std::uint64_t duration)
    : CSurfaceEffect(layer, SurfaceLayerDrawHook(layer)), m_layer(layer), m_firstImage(firstImage),
      m_secondImage(secondImage), m_fadeIn(fadeIn), m_duration(duration) {}

std::uint32_t CFilterCrossFadeEffect::Start(std::uint64_t now, std::uint32_t frameRate) {
    static_cast<void>(now);
    // 0 frames leaves the counter at its initial single step.
    const std::int32_t steps = CCrossFadeEffect::FrameCount(m_duration, frameRate);
    if (m_fadeIn != 0)
        m_progress.Set(0, kFilterFadeFull, steps);
    else
        m_progress.Set(kFilterFadeFull, 0, steps);
    return m_layer != nullptr ? 1 : 0;
}

std::uint32_t CFilterCrossFadeEffect::Update(std::uint64_t now) {
    static_cast<void>(now);
    if (IsFinished())
        return 1;
    m_progress.StepForward();
    if (m_progress.IsAtEnd())
        return Finish();
    return 1;
}

std::uint32_t CFilterCrossFadeEffect::IsFinished() {
    return m_progress.IsAtEnd() ? 1 : 0;
}

std::uint32_t CFilterCrossFadeEffect::Supersede(CDrawingEffect* newer) {
    // With the images swapped the weights swap as well: at 100 this fade shows its first image
    // with 100 and its second with 155, so the newer one, whose first image is this one's second,
    // goes on from 155.
    auto* fade = dynamic_cast<CFilterCrossFadeEffect*>(newer);
    if (fade != nullptr && fade->m_firstImage.GetPointer() == m_secondImage.GetPointer() &&
        fade->m_secondImage.GetPointer() == m_firstImage.GetPointer())
        fade->m_progress.SeekValue(kFilterFadeFull - m_progress.GetValue());
    return Cancel();
}

std::uint32_t CFilterCrossFadeEffect::GetTypeId() {
    return kEffectTypeFilterCrossFade;
}

std::uint32_t CFilterCrossFadeEffect::ApplyFinal() {
    m_progress.SeekValue(m_fadeIn != 0 ? kFilterFadeFull : 0);
    if (m_fadeIn == 0 && m_drawHook != nullptr && m_layer != nullptr)
        m_layer->SetColorFilter(0, 0xFFFFFFFF);
    return 1;
}

std::uint32_t CFilterCrossFadeEffect::Render(CImage& destination) {
    if (m_layer == nullptr)
        return 0;
    // The second image is drawn first and the first one over it. A progress of 100 with a layer
    // alpha of 128 gives shares of 78 and 50; a zero share or an empty image is skipped.
    const auto alpha = static_cast<std::int32_t>(m_layer->GetAlpha());
    const std::int32_t v = m_progress.GetValue();
    const std::int32_t secondShare = FilterFadeShare(kFilterFadeFull - v, alpha);
    const std::int32_t firstShare = FilterFadeShare(v, alpha);
    const std::int32_t x = m_layer->GetX(), y = m_layer->GetY();
    const SIZE* size = m_layer->GetDestSize();
    const RECT* rect = m_layer->GetSourceRect();
    if (secondShare != 0 && m_secondImage.GetPointer() != nullptr)
        BltTransparentOpacity(&destination, m_secondImage.GetPointer(), x, y, secondShare, size, rect, 0);
    if (firstShare != 0 && m_firstImage.GetPointer() != nullptr)
        BltTransparentOpacity(&destination, m_firstImage.GetPointer(), x, y, firstShare, size, rect, 0);
    return 1;
}

CFilterColorFadeEffect::CFilterColorFadeEffect(CSurfaceLayer* layer, std::uint32_t endColor, std::uint32_t startColor,
                                               std::int32_t filterNumber, std::uint64_t duration)
    : CDrawingEffect(layer), m_layer(layer), m_filterNumber(filterNumber), m_duration(duration), m_endColor(endColor),
      m_startColor(startColor), m_currentColor(startColor) {}

std::uint32_t CFilterColorFadeEffect::FilterCode() const {
    return static_cast<std::uint32_t>(SurfaceEffectMagnitude(m_filterNumber));
}

std::uint32_t CFilterColorFadeEffect::Start(std::uint64_t now, std::uint32_t frameRate) {
    static_cast<void>(now);
    const std::int32_t steps = CCrossFadeEffect::FrameCount(m_duration, frameRate);
    // The four bytes get the same step count and Update steps them together; IsFinished relies on
    // this and asks only the blue counter.
    for (int i = 0; i < kChannels; ++i)
        m_channels[i].Set(ColorByte(m_startColor, 8 * i), ColorByte(m_endColor, 8 * i), steps);
    if (m_layer == nullptr)
        return 0;
    m_layer->SetColorFilter(FilterCode(), m_startColor);
    return 1;
}

std::uint32_t CFilterColorFadeEffect::Update(std::uint64_t now) {
    static_cast<void>(now);
    if (IsFinished())
        return 1;
    std::uint32_t color = 0;
    for (int i = 0; i < kChannels; ++i) {
        m_channels[i].StepForward();
        color |= (static_cast<std::uint32_t>(m_channels[i].GetValue()) & 0xFFu) << (8 * i);
    }
    // m_currentColor is the colour last given to the filter. It begins as the start colour, which
    // Start has already set, so a step that changes no byte makes no call.
    if (color != m_currentColor && m_layer != nullptr) {
        m_layer->SetColorFilter(FilterCode(), color);
        m_currentColor = color;
    }
    if (IsFinished())
        return Finish();
    return 1;
}

std::uint32_t CFilterColorFadeEffect::IsFinished() {
    return m_channels[0].IsAtEnd() ? 1 : 0;
}

std::uint32_t CFilterColorFadeEffect::GetTypeId() {
    return kEffectTypeFilterColorFade;
}

std::uint32_t CFilterColorFadeEffect::ApplyFinal() {
    for (int i = 0; i < kChannels; ++i)
        m_channels[i].SeekValue(ColorByte(m_endColor, 8 * i));
    m_currentColor = m_endColor;
    if (m_layer == nullptr)
        return 0;
    // The sign is read here directly because FilterCode drops it: -3 fades with code 3 and then
    // sets code 0, while 3 keeps code 3 with the end colour.
    if (m_filterNumber < 0)
        m_layer->SetColorFilter(0, 0xFF000000);
    else
        m_layer->SetColorFilter(static_cast<std::uint32_t>(m_filterNumber), m_endColor);
    return 1;
}
