#pragma once
// The mask transitions of surface layers: a picture faded in or out in the
// order of a grey-scale mask (CMaskFadeEffect), the same written as the
// layer's alpha (CMaskMixDrawEffect), and a change from an old picture to a
// new one through the mask (CCrossFadeWithMaskEffect). Update only records
// the frame time; Render turns it into the mask window, so a transition
// drawn before its first update shows its start state.

#include <cstdint>

#include "core/memory/interface_ptr.h"
#include "image/surface/image.h"
#include "scene/effects/drawing_effect.h"

class CSurfaceLayer;

class CMaskFadeEffectBase : public CSurfaceEffect {
public:
    // The layer is borrowed; its draw hook is bound at once. A null layer
    // makes an effect that does not start.
    CMaskFadeEffectBase(CSurfaceLayer* layer, const interface_ptr<CImage>& mask, std::uint64_t duration);

    std::uint32_t Update(std::uint64_t now) override;
    std::uint32_t IsFinished() override;

    // The window's start at the recorded time: from while the time is before
    // the end (and for a duration of 0), else moving linearly to to.
    std::int32_t Threshold() const;
    std::int32_t GetWindowFrom() const { return m_windowFrom; }
    std::int32_t GetWindowTo() const { return m_windowTo; }

protected:
    static constexpr std::uint32_t kRunning = 257;
    static constexpr std::uint32_t kFinished = 0xFFFFFFFF;

    // Draws image through the window [low, high] of the mask at the layer's
    // position, destination size and source rectangle. filter: the alpha
    // form (the mask window becomes the destination's alpha).
    void DrawThroughMask(CImage& destination, CImage* image, std::int64_t low, std::int64_t high, bool filter) const;

    CSurfaceLayer* m_layer;
    interface_ptr<CImage> m_mask;
    std::uint32_t m_finishedMarker = kRunning;
    std::int32_t m_windowFrom = 0;
    std::int32_t m_windowTo = 0;
    std::uint64_t m_currentTime = 0;
    std::uint64_t m_duration;
    std::uint64_t m_startTime = 0;
};

class CMaskFadeEffect : public CMaskFadeEffectBase {
public:
    // A range of 0 stands for 255. A negative range fades the picture out
    // (low mask values first) and hides the layer at the end; otherwise the
    // picture fades in, high mask values first. |range| is the width of the
    // soft edge in mask steps.
    CMaskFadeEffect(CSurfaceLayer* layer, const interface_ptr<CImage>& image, const interface_ptr<CImage>& mask,
                    std::int32_t range, std::uint64_t duration);

    std::uint32_t Start(std::uint64_t now, std::uint32_t frameRate) override;
    std::uint32_t GetTypeId() override;
    std::uint32_t ApplyFinal() override;
    std::uint32_t Render(CImage& destination) override;

    std::int32_t GetRange() const { return m_range; }

protected:
    virtual bool WritesAlpha() const { return false; }

    interface_ptr<CImage> m_image;
    std::int32_t m_range;
    std::int32_t m_magnitude;
};

// The mask fade that writes the picture's colours with the window's alpha.
class CMaskMixDrawEffect : public CMaskFadeEffect {
public:
    CMaskMixDrawEffect(CSurfaceLayer* layer, const interface_ptr<CImage>& image, const interface_ptr<CImage>& mask,
                       std::int32_t range, std::uint64_t duration)
        : CMaskFadeEffect(layer, image, mask, range, duration) {}

protected:
    bool WritesAlpha() const override { return true; }
};

class CCrossFadeWithMaskEffect : public CMaskFadeEffectBase {
public:
    // A range below 1 stands for 255.
    CCrossFadeWithMaskEffect(CSurfaceLayer* layer, const interface_ptr<CImage>& newImage,
                             const interface_ptr<CImage>& oldImage, const interface_ptr<CImage>& mask,
                             std::int32_t range, std::uint64_t duration);

    std::uint32_t Start(std::uint64_t now, std::uint32_t frameRate) override;
    // Even a reversal starts the newer fade from its beginning.
    std::uint32_t Supersede(CDrawingEffect* newer) override;
    std::uint32_t GetTypeId() override;
    std::uint32_t ApplyFinal() override;
    // The old picture through the inverted window, then the new one.
    std::uint32_t Render(CImage& destination) override;

    std::int32_t GetRange() const { return m_range; }

private:
    interface_ptr<CImage> m_newImage;
    interface_ptr<CImage> m_oldImage;
    std::int32_t m_range;
};
