#pragma once
// Test stand-ins for the surface transitions: a plane layer on a test
// service (whose runner steps at 60 frames per second), a layer that counts
// its colour-filter settings, images filled per pixel, masks and a counting
// completion callback.

#include <cstdint>
#include <functional>

#include "core/memory/interface_ptr.h"
#include "core/memory/smart_ptr.h"
#include "image/surface/memory_image.h"
#include "image/surface/pixel_format.h"
#include "scene/layers/plane_surface_layer.h"
#include "tests/scene/effects/effect_2d_items.h"
#include "tests/scene/layers/layer_test_support.h"

namespace sfx {

// A plane layer that counts the colour-filter settings it receives.
class CountingLayer : public CPlaneSurfaceLayer {
public:
    CountingLayer(const interface_ptr<CImage>& image, const smart_ptr<ILayerService>& service)
        : CPlaneSurfaceLayer(1, image, 0, service) {}

    std::uint32_t SetColorFilter(std::uint32_t code, std::uint32_t argb) override {
        ++m_filterSettings;
        return CPlaneSurfaceLayer::SetColorFilter(code, argb);
    }

    int m_filterSettings = 0;
};

// An image whose pixel (x, y) is colour(x, y).
inline interface_ptr<CImage> PixelImage(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                                        const std::function<std::uint32_t(std::int32_t, std::int32_t)>& colour) {
    InitImageLibrary();
    auto* image = new CMemoryImage();
    interface_ptr<CImage> holder;
    holder.Attach(image);
    image->CreateWithFormat(width, height, format);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const RECT r{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(x + 1),
                         static_cast<std::int32_t>(y + 1)};
            image->FillRect(colour(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)), &r);
        }
    return holder;
}

inline interface_ptr<CImage> SolidImage(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                                        std::uint32_t argb) {
    InitImageLibrary();
    auto* image = new CMemoryImage();
    interface_ptr<CImage> holder;
    holder.Attach(image);
    image->CreateWithFormat(width, height, format);
    image->FillRect(argb, nullptr);
    return holder;
}

// An 8-bit mask whose byte at (x, y) is value(x, y).
inline interface_ptr<CImage> MaskImage(std::uint32_t width, std::uint32_t height,
                                       const std::function<std::uint8_t(std::int32_t, std::int32_t)>& value) {
    InitImageLibrary();
    auto* image = new CMemoryImage();
    interface_ptr<CImage> holder;
    holder.Attach(image);
    image->CreateWithFormat(width, height, PixelFormat::A8);
    image->Lock();
    const CImageDesc& desc = image->GetDesc();
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            desc.m_bits[static_cast<std::int64_t>(y) * desc.m_pitch + x] =
                value(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
    image->Unlock();
    return holder;
}

inline interface_ptr<CImage> CopyOfImage(CImage& source) {
    std::uint32_t w = 0, h = 0;
    source.GetSize(&w, &h);
    interface_ptr<CImage> copy = SolidImage(w, h, source.GetDesc().m_format, 0);
    BltCopy(copy.Get(), &source, 0, 0, nullptr, nullptr, 0);
    return copy;
}

// A surface layer on its own service; At steps the service's runner.
struct LayerStage {
    explicit LayerStage(const interface_ptr<CImage>& picture) : layer(picture, holder), callback(counter) {}

    void At(std::uint64_t now) {
        service.m_timer.m_now = now;
        service.m_runner.UpdateAll();
    }
    CEffectRunner& Runner() { return service.m_runner; }
    smart_ptr<IEffectCallback> Callback() { return callback; }
    int Calls() const { return counter->m_calls; }
    // The layer's drawing as the frame would run it: through the hook.
    std::uint32_t Draw(CImage& target) { return layer.GetDrawHook()(&target); }

    CLayerTestService service;
    smart_ptr<ILayerService> holder = MakeLayerTestServiceHolder(service);
    CountingLayer layer;
    smart_ptr<fx2d::Counter> counter{new fx2d::Counter()};
    smart_ptr<IEffectCallback> callback;
};

} // namespace sfx
