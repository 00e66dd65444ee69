#pragma once
// The colour-filter fades of surface layers: CFilterCrossFadeEffect mixes
// the layer's filtered picture with its unfiltered one (a transition drawn
// through the draw hook), CFilterColorFadeEffect moves the value of the
// layer's colour filter byte by byte (a plain effect, so it runs beside a
// transition). Both count frames, not milliseconds.

#include <cstdint>

#include "core/math/fixed_trig.h"
#include "core/memory/interface_ptr.h"
#include "scene/effects/drawing_effect.h"

class CSurfaceLayer;

class CFilterCrossFadeEffect : public CSurfaceEffect {
public:
    // Each image may be empty; those given get a reference of their own, so
    // the fade keeps drawing them when the layer's images change.
    CFilterCrossFadeEffect(CSurfaceLayer* layer, const interface_ptr<CImage>& firstImage,
                           const interface_ptr<CImage>& secondImage, std::uint32_t fadeIn, std::uint64_t duration);

    // The progress runs 0 to 255 (fading in) or 255 to 0 over duration ×
    // frameRate / 1000 frames; under one frame, the first update ends it.
    std::uint32_t Start(std::uint64_t now, std::uint32_t frameRate) override;
    std::uint32_t Update(std::uint64_t now) override;
    std::uint32_t IsFinished() override;
    // A newer fade with the two images swapped continues from the mix on
    // screen; then this fade lets go of the hook.
    std::uint32_t Supersede(CDrawingEffect* newer) override;
    std::uint32_t GetTypeId() override;
    // A fade-out that still owns the hook removes the layer's colour filter.
    std::uint32_t ApplyFinal() override;
    // The second image with the share 255 - v, then the first with v, both
    // scaled by the layer's alpha. Copies no holder.
    std::uint32_t Render(CImage& destination) override;

    std::int32_t GetProgress() { return m_progress.GetValue(); }
    CImage* GetFirstImage() const { return m_firstImage.GetPointer(); }
    CImage* GetSecondImage() const { return m_secondImage.GetPointer(); }

private:
    CSurfaceLayer* m_layer;
    interface_ptr<CImage> m_firstImage;
    interface_ptr<CImage> m_secondImage;
    std::uint32_t m_fadeIn;
    std::uint64_t m_duration;
    CStepCounter m_progress;
};

class CFilterColorFadeEffect : public CDrawingEffect {
public:
    // filterNumber: the layer's colour filter code; a negative number fades
    // with |filterNumber| and removes the filter at the end.
    CFilterColorFadeEffect(CSurfaceLayer* layer, std::uint32_t endColor, std::uint32_t startColor,
                           std::int32_t filterNumber, std::uint64_t duration);

    // Sets the filter to the start colour; 0 without a layer.
    std::uint32_t Start(std::uint64_t now, std::uint32_t frameRate) override;
    // One step of each byte; the filter is set again only when the colour
    // changed, since each setting redoes the layer's filtered copy.
    std::uint32_t Update(std::uint64_t now) override;
    std::uint32_t IsFinished() override;
    std::uint32_t GetTypeId() override;
    std::uint32_t ApplyFinal() override;

    std::uint32_t GetCurrentColor() const { return m_currentColor; }

private:
    static constexpr int kChannels = 4; // blue, green, red, alpha: shifts 0, 8, 16, 24

    std::uint32_t FilterCode() const;

    CSurfaceLayer* m_layer;
    std::int32_t m_filterNumber;
    std::uint64_t m_duration;
    std::uint32_t m_endColor;
    std::uint32_t m_startColor;
    std::uint32_t m_currentColor;
    CStepCounter m_channels[kChannels];
};
