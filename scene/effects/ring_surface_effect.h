#pragma once
// CRingSurfaceEffect: scrolls a window over a surface layer's image, wrapping
// round at the image's right and bottom edges. A finite one moves the window
// by (dx, dy) in all over its duration and leaves the layer's source
// rectangle at the final window; an endless one moves it by (dx, dy) every
// second until it is finished from outside.

#include <cstdint>

#include "core/memory/interface_ptr.h"
#include "platform/types.h"
#include "scene/effects/drawing_effect.h"

class CSurfaceLayer;

class CRingSurfaceEffect : public CSurfaceEffect {
public:
    static constexpr std::uint64_t kEndless = ~std::uint64_t{0};

    CRingSurfaceEffect(CSurfaceLayer* layer, const interface_ptr<CImage>& image, const RECT& rect, std::int32_t dx,
                       std::int32_t dy, std::uint64_t duration);

    // 0 without a layer, or for an image or window of zero width or height
    // (nothing to wrap round).
    std::uint32_t Start(std::uint64_t now, std::uint32_t frameRate) override;
    std::uint32_t Update(std::uint64_t now) override;
    std::uint32_t IsFinished() override;
    // Only a finite scroll takes a completion callback.
    std::uint32_t AcceptsCallback() override;
    std::uint32_t GetTypeId() override;
    std::uint32_t ApplyFinal() override;
    // The window in up to four pieces, so that it wraps round the image.
    std::uint32_t Render(CImage& destination) override;

    const RECT& GetCurrentRect() const { return m_currentRect; }

private:
    // Moves the window to its base plus the share f of one move.
    void PlaceWindow(float share);

    CSurfaceLayer* m_layer;
    interface_ptr<CImage> m_image;
    RECT m_initialRect;
    RECT m_currentRect;
    std::int32_t m_moveX;
    std::int32_t m_moveY;
    std::int32_t m_baseX;
    std::int32_t m_baseY;
    std::int32_t m_imageWidth = 0;
    std::int32_t m_imageHeight = 0;
    std::int32_t m_rectWidth;
    std::int32_t m_rectHeight;
    std::uint64_t m_startTime = 0;
    std::uint64_t m_nextSecond = 0;
    std::uint64_t m_duration; // 0 once finished
};

// base + steps moves of move, as remainders of modulus with the sign of
// the dividend, as stepping one move at a time would give. A modulus of 0
// or less leaves the base.
std::int32_t RingSurfaceAdvance(std::int32_t base, std::int32_t move, std::uint64_t steps, std::int32_t modulus);
