// The wave wipe, the wave shave and the ripple.

#include "scene/effects/wave_effects.h"

#include <algorithm>
#include <limits>

#include "image/blit/blend.h"
#include "image/effects/patterns.h"
#include "image/effects/ripple.h"
#include "scene/effects/cross_fade_effect.h"
#include "scene/effects/surface_layer_effect.h"

// Draws a surface layer while a wave wipe, a wave shave or a ripple runs on it. Start sets up a
// step counter or a clock, Update advances it, and Render turns the current state into pixels. The
// wipe builds up its destination image stripe by stripe and remembers the last step applied, so
// Render only adds what is new. The shave and the ripple share a base class that owns a
// CWaveAnimator; holding one is what marks them as running, and ApplyFinal ends them by dropping
// it. Without a layer, Start and Render answer 0.
CWaveWipeFadeEffect::CWaveWipeFadeEffect(CSurfaceLayer* layer, const interface_ptr<CImage>& destinationImage,
                                         const interface_ptr<CImage>& sourceImage, std::int32_t width,
                                         std::uint32_t vertical, std::uint64_t duration)
    : CSurfaceEffect(layer, SurfaceLayerDrawHook(layer)), m_layer(layer), m_destinationImage(destinationImage),
      m_sourceImage(sourceImage), m_width(width), m_band(static_cast<std::uint32_t>(SurfaceEffectMagnitude(width))),
      m_duration(duration), m_stripe(vertical != 0 ? &BltStripeRows : &BltStripeColumns) {}

std::uint32_t CWaveWipeFadeEffect::Start(std::uint64_t now, std::uint32_t frameRate) {
    static_cast<void>(now);
    if (m_layer == nullptr || m_width == 0)
        return 0;
    std::uint32_t w = 0, h = 0;
    if (CImage* image = m_destinationImage.GetPointer(); image != nullptr)
        image->GetSize(&w, &h);
    // Row stripes advance over the height, column stripes over the width. Without a destination
    // image the extent is 0.
    const std::int64_t extent = m_stripe == &BltStripeRows ? h : w;
    const std::int64_t band = m_band;
    // The band is at least 1 here, since a width of 0 was refused above, so the division is
    // defined. For an extent of 100, a band of 32 gives 100 steps, a band of 100 gives 101 and a
    // band of 200 gives 200.
    const std::int64_t count = band < extent ? extent : band + extent / band;
    // Room for the step past either end that marks "nothing applied yet".
    m_count = static_cast<std::int32_t>(std::min<std::int64_t>(count, std::numeric_limits<std::int32_t>::max() - 1));
    m_extent = static_cast<std::int32_t>(std::min<std::int64_t>(extent, std::numeric_limits<std::int32_t>::max()));
    // 0 frames leaves the counter at its initial single step.
    const std::int32_t steps = CCrossFadeEffect::FrameCount(m_duration, frameRate);
    // The sign of the width picks the direction, its magnitude being the band. m_lastStep begins
    // one step outside the range, at -1 or m_count + 1, so that the first Render also applies the
    // step the counter starts on.
    if (m_width >= 0) {
        m_progress.Set(0, m_count, steps);
        m_lastStep = -1;
        m_finalStep = m_count;
    } else {
        m_progress.Set(m_count, 0, steps);
        m_lastStep = m_count + 1;
        m_finalStep = 0;
    }
    return 1;
}

std::uint32_t CWaveWipeFadeEffect::Update(std::uint64_t now) {
    static_cast<void>(now);
    if (IsFinished())
        return 1;
    // Progress counts updates, not time: Start turned the duration into a number of steps, so late
    // or missing updates make the wipe last longer.
    m_progress.StepForward();
    if (m_progress.IsAtEnd())
        return Finish();
    return 1;
}

std::uint32_t CWaveWipeFadeEffect::IsFinished() {
    return m_progress.IsAtEnd() ? 1 : 0;
}

std::uint32_t CWaveWipeFadeEffect::GetTypeId() {
    return kEffectTypeWaveWipeFade;
}

// Applies the steps first to last, both included, in rising order whichever way the wipe runs. A
// range that is empty after clamping does nothing. With an extent of 100, a call for 98 to 120
// applies 98 and 99.
void CWaveWipeFadeEffect::ApplySteps(std::int32_t first, std::int32_t last) {
    // A step s copies only lines at or past s, so steps from the extent on
    // copy nothing and are skipped.
    first = std::max(first, 0);
    last = std::min(last, m_extent - 1);
    CImage* dest = m_destinationImage.GetPointer();
    CImage* source = m_sourceImage.GetPointer();
    if (dest == nullptr || source == nullptr)
        return;
    const auto band = static_cast<std::int32_t>(m_band);
    for (std::int32_t s = first; s <= last; ++s)
        m_stripe(dest, source, 0, 0, s, band, nullptr);
}

std::uint32_t CWaveWipeFadeEffect::ApplyFinal() {
    // A difference means that steps are still outstanding; one copy of the source image then
    // stands in for the remaining stripes. If Render has already reached the final step, nothing
    // is copied.
    if (m_lastStep != m_finalStep) {
        if (CImage* dest = m_destinationImage.GetPointer(); dest != nullptr && m_sourceImage.GetPointer() != nullptr)
            BltCopy(dest, m_sourceImage.GetPointer(), 0, 0, nullptr, nullptr, 0);
    }
    // Moving the counter to its end makes IsFinished answer 1, and setting m_lastStep to match
    // keeps a later Render from applying stripes over the finished image.
    m_progress.SeekValue(m_finalStep);
    m_lastStep = m_finalStep;
    return 1;
}

std::uint32_t CWaveWipeFadeEffect::Render(CImage& destination) {
    if (m_layer == nullptr)
        return 0;
    const std::int32_t v = m_progress.GetValue();
    // Several updates may pass between two renders, so the whole gap is applied, each step once.
    // Going from 4 to 7 applies 5, 6 and 7; going back from 7 to 4 applies 4, 5 and 6.
    if (v != m_lastStep) {
        if (v > m_lastStep)
            ApplySteps(m_lastStep + 1, v);
        else
            ApplySteps(v, m_lastStep - 1);
        m_lastStep = v;
    }
    // Drawn on each call, even when no step was added, because the layer's picture comes from this
    // image while the wipe runs.
    if (CImage* image = m_destinationImage.GetPointer(); image != nullptr)
        BltTransparentOpacity(&destination, image, m_layer->GetX(), m_layer->GetY(),
                              static_cast<std::int32_t>(m_layer->GetAlpha()), m_layer->GetDestSize(),
                              m_layer->GetSourceRect(), 0);
    return 1;
}

// A null layer is accepted here, as the hook helper then gives a null hook; the refusal comes from
// Start. The animator is created in either case.
CWaveAnimatedEffect::CWaveAnimatedEffect(CSurfaceLayer* layer, float amplitude, float fixedAngle, float startAngle,
                                         float rate, std::uint32_t curveCode, float curveParameter, float floor,
                                         std::uint64_t duration)
    : CSurfaceEffect(layer, SurfaceLayerDrawHook(layer)), m_layer(layer),
      m_animator(
          new CWaveAnimator(curveCode, curveParameter, floor, rate, amplitude, fixedAngle, startAngle, duration)) {}

std::uint32_t CWaveAnimatedEffect::Start(std::uint64_t now, std::uint32_t frameRate) {
    // The animator is gone once the effect has finished, so a finished effect cannot be started
    // again.
    if (m_layer == nullptr || m_animator.IsEmpty())
        return 0;
    return m_animator->Start(now, frameRate);
}

std::uint32_t CWaveAnimatedEffect::Update(std::uint64_t now) {
    CWaveAnimator* animator = m_animator.GetPointer();
    if (animator == nullptr)
        return 1;
    // Tested before advancing, so the animator is not moved to a time at or past its end. An
    // endless wave never gets here by itself and runs until it is finished from outside.
    if (animator->IsDone(now) != 0)
        return Finish();
    animator->Update(now);
    return 1;
}

std::uint32_t CWaveAnimatedEffect::IsFinished() {
    return m_animator.IsEmpty() ? 1 : 0;
}

std::uint32_t CWaveAnimatedEffect::AcceptsCallback() {
    CWaveAnimator* animator = m_animator.GetPointer();
    // An endless wave answers 0, since a wait for its end would not return by itself. A finished
    // effect answers 1.
    return animator == nullptr ? 1 : animator->IsFinite();
}

std::uint32_t CWaveAnimatedEffect::ApplyFinal() {
    // No closing picture is drawn: from here on Render finds no animator, answers 0 and leaves the
    // destination alone.
    m_animator.Reset();
    return 1;
}

CWaveShaveEffect::CWaveShaveEffect(CSurfaceLayer* layer, const interface_ptr<CImage>& workImage,
                                   const interface_ptr<CImage>& sourceImage, float amplitude, float fixedAngle,
                                   float startAngle, float rate, std::uint32_t vertical, std::uint32_t curveCode,
                                   float curveParameter, float floor, std::uint64_t duration)
    : CWaveAnimatedEffect(layer, amplitude, fixedAngle, startAngle, rate, curveCode, curveParameter, floor, duration),
      m_workImage(workImage), m_sourceImage(sourceImage), m_wave(vertical != 0 ? &BltWaveColumns : &BltWaveRows) {}

std::uint32_t CWaveShaveEffect::GetTypeId() {
    return kEffectTypeWaveShave;
}

std::uint32_t CWaveShaveEffect::Render(CImage& destination) {
    const CWaveAnimator* animator = m_animator.GetPointer();
    CImage* work = m_workImage.GetPointer();
    if (animator == nullptr || m_layer == nullptr)
        return 0;
    // With nothing to draw from, the call still answers 1; 0 is kept for a finished effect or a
    // missing layer.
    if (work == nullptr)
        return 1;
    // Each frame is waved afresh from the untouched source, so distortion does not build up in the
    // work image. Without a source the work image is drawn as it stands. A negative angle survives
    // the unsigned cast, because 2^32 is a whole number of 65536-unit turns: -16384 has the low 16
    // bits 49152, the same direction.
    if (CImage* source = m_sourceImage.GetPointer(); source != nullptr)
        m_wave(work, source, 0, 0, WaveFixed16(animator->GetCurrentAmplitude()),
               static_cast<std::uint32_t>(WaveAngleUnits(animator->GetCurrentAngle())),
               static_cast<std::uint32_t>(WaveAngleUnits(animator->GetFixedAngle())), nullptr);
    BltTransparentOpacity(&destination, work, m_layer->GetX(), m_layer->GetY(),
                          static_cast<std::int32_t>(m_layer->GetAlpha()), m_layer->GetDestSize(),
                          m_layer->GetSourceRect(), 0);
    return 1;
}

// The centre is read here as two values, x then y, so the caller's array need not outlive the
// call; null means (0, 0).
CRippleWaveEffect::CRippleWaveEffect(CSurfaceLayer* layer, const interface_ptr<CImage>& image,
                                     const std::int32_t* centre, float amplitude, float fixedAngle, float startAngle,
                                     float rate, float aspect, std::int32_t rippleType, std::uint32_t curveCode,
                                     float curveParameter, float floor, std::uint64_t duration)
    : CWaveAnimatedEffect(layer, amplitude, fixedAngle, startAngle, rate, curveCode, curveParameter, floor, duration),
      m_image(image), m_centreX(centre != nullptr ? centre[0] : 0), m_centreY(centre != nullptr ? centre[1] : 0),
      m_rippleType(rippleType), m_aspect(aspect) {}

std::uint32_t CRippleWaveEffect::GetTypeId() {
    return kEffectTypeRippleWave;
}

std::uint32_t CRippleWaveEffect::Render(CImage& destination) {
    const CWaveAnimator* animator = m_animator.GetPointer();
    if (animator == nullptr || m_layer == nullptr)
        return 0;
    // The ripple goes straight to the destination without a work image, and the layer's alpha and
    // destination size are not passed on. Mind the order of the angles: the fixed one comes before
    // the current one, the reverse of the shave's call. Without an image nothing is drawn, yet the
    // answer is still 1.
    if (CImage* image = m_image.GetPointer(); image != nullptr)
        BltRippleWave(&destination, image, m_rippleType, m_layer->GetX(), m_layer->GetY(),
                      WaveFixed16(animator->GetCurrentAmplitude()), WaveAngleUnits(animator->GetFixedAngle()),
                      WaveAngleUnits(animator->GetCurrentAngle()), m_aspect, m_centreX, m_centreY,
                      m_layer->GetSourceRect());
    return 1;
}
