#pragma once
// The moving transitions of surface layers: the wave wipe (a new picture
// copied in band by band in a diagonal sweep), the wave shave (every column
// or row shifted by a travelling sine wave) and the ripple. The last two
// take amplitude and phase from a CWaveAnimator; with an endless duration
// they run until finished from outside and take no completion callback.

#include <cstdint>

#include "core/math/fixed_trig.h"
#include "core/memory/interface_ptr.h"
#include "core/memory/smart_ptr.h"
#include "platform/types.h"
#include "scene/effects/drawing_effect.h"
#include "scene/effects/wave_animator.h"

class CSurfaceLayer;

class CWaveWipeFadeEffect : public CSurfaceEffect {
public:
    using StripeOp = std::int32_t (*)(CImage* dest, CImage* source, std::int32_t x, std::int32_t y, std::int32_t step,
                                      std::int32_t bandWidth, const RECT* sourceRect);

    // Copies the source into the destination image, which the layer's
    // drawing then shows: rows when vertical, else columns, in bands of
    // |width| lines; a negative width sweeps the other way.
    CWaveWipeFadeEffect(CSurfaceLayer* layer, const interface_ptr<CImage>& destinationImage,
                        const interface_ptr<CImage>& sourceImage, std::int32_t width, std::uint32_t vertical,
                        std::uint64_t duration);

    // 0 without a layer or for a width of 0.
    std::uint32_t Start(std::uint64_t now, std::uint32_t frameRate) override;
    std::uint32_t Update(std::uint64_t now) override;
    std::uint32_t IsFinished() override;
    std::uint32_t GetTypeId() override;
    // The destination ends as a copy of the source.
    std::uint32_t ApplyFinal() override;
    // Applies the steps reached since the last Render, each once, then
    // draws the destination image with the layer's status.
    std::uint32_t Render(CImage& destination) override;

    std::int32_t GetProgress() { return m_progress.GetValue(); }
    std::int32_t GetLastStep() const { return m_lastStep; }
    std::int32_t GetStepCount() const { return m_count; }

private:
    void ApplySteps(std::int32_t first, std::int32_t last);

    CSurfaceLayer* m_layer;
    interface_ptr<CImage> m_destinationImage;
    interface_ptr<CImage> m_sourceImage;
    std::int32_t m_lastStep = 0;
    std::int32_t m_width;
    std::uint32_t m_band;
    std::uint64_t m_duration;
    CStepCounter m_progress;
    StripeOp m_stripe;
    std::int32_t m_count = 0;  // the sweep's number of steps
    std::int32_t m_extent = 0; // lines across the sweep: later steps copy nothing
    std::int32_t m_finalStep = 0;
};

// The wave shave's and the ripple's shared timing around the animator.
class CWaveAnimatedEffect : public CSurfaceEffect {
public:
    // 0 without a layer.
    std::uint32_t Start(std::uint64_t now, std::uint32_t frameRate) override;
    std::uint32_t Update(std::uint64_t now) override;
    // Finished once the animator has been let go.
    std::uint32_t IsFinished() override;
    std::uint32_t AcceptsCallback() override;
    // The layer's own picture is untouched: it shows again once the effect
    // has gone.
    std::uint32_t ApplyFinal() override;

    CWaveAnimator* GetAnimator() const { return m_animator.GetPointer(); }

protected:
    CWaveAnimatedEffect(CSurfaceLayer* layer, float amplitude, float fixedAngle, float startAngle, float rate,
                        std::uint32_t curveCode, float curveParameter, float floor, std::uint64_t duration);

    CSurfaceLayer* m_layer;
    smart_ptr<CWaveAnimator> m_animator;
};

class CWaveShaveEffect : public CWaveAnimatedEffect {
public:
    using WaveOp = std::int32_t (*)(CImage* dest, CImage* source, std::int32_t x, std::int32_t y,
                                    std::int32_t amplitude, std::uint32_t phaseStep, std::uint32_t phase,
                                    const RECT* sourceRect);

    // The work image is drawn into every frame (the maker gives one of the
    // layer's size); vertical shifts columns, else rows.
    CWaveShaveEffect(CSurfaceLayer* layer, const interface_ptr<CImage>& workImage,
                     const interface_ptr<CImage>& sourceImage, float amplitude, float fixedAngle, float startAngle,
                     float rate, std::uint32_t vertical, std::uint32_t curveCode, float curveParameter, float floor,
                     std::uint64_t duration);

    std::uint32_t GetTypeId() override;
    // 0 (nothing drawn) once finished.
    std::uint32_t Render(CImage& destination) override;

private:
    interface_ptr<CImage> m_workImage;
    interface_ptr<CImage> m_sourceImage;
    WaveOp m_wave;
};

class CRippleWaveEffect : public CWaveAnimatedEffect {
public:
    // centre: two values, x then y; null stands for (0, 0).
    CRippleWaveEffect(CSurfaceLayer* layer, const interface_ptr<CImage>& image, const std::int32_t* centre,
                      float amplitude, float fixedAngle, float startAngle, float rate, float aspect,
                      std::int32_t rippleType, std::uint32_t curveCode, float curveParameter, float floor,
                      std::uint64_t duration);

    std::uint32_t GetTypeId() override;
    // Without the layer's alpha and destination size. 0 (nothing drawn)
    // once finished.
    std::uint32_t Render(CImage& destination) override;

private:
    interface_ptr<CImage> m_image;
    std::int32_t m_centreX;
    std::int32_t m_centreY;
    std::int32_t m_rippleType;
    float m_aspect;
};
