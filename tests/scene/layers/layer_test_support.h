#pragma once
// Helpers of the layer tests: solid images, a layer service over memory
// images, a GUI object that paints its rectangle, the owner's redraw cycle
// and pixel comparison.

#include <cstdint>
#include <string>
#include <vector>

#include "core/memory/interface_ptr.h"
#include "core/memory/smart_ptr.h"
#include "core/time/clock.h"
#include "image/blit/blend.h"
#include "image/surface/memory_image.h"
#include "movie/table/movie_image_source.h"
#include "scene/drawables/gui_object.h"
#include "scene/effects/effect_runner.h"
#include "scene/layers/layer.h"
#include "scene/layers/layer_manager.h"

// The display size that a 0 width or height stands for in these tests.
inline constexpr std::uint32_t kLayerTestDisplayWidth = 64;
inline constexpr std::uint32_t kLayerTestDisplayHeight = 48;

inline interface_ptr<CImage> MakeLayerTestImage(std::uint32_t width, std::uint32_t height, std::uint32_t alpha,
                                                std::uint32_t argb) {
    InitImageLibrary();
    auto* image = new CMemoryImage();
    interface_ptr<CImage> holder;
    holder.Attach(image);
    if (image->Create(width, height, alpha) == 0)
        return {};
    image->FillRect(argb, nullptr);
    return holder;
}

// What the test binary's image and movie sources hand out.
struct LayerTestSources {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> created; // sizes asked for
    bool failCreate = false;
    IMovieImageSource* movies = nullptr; // null: as an empty hub slot
};
LayerTestSources& GetLayerTestSources();

class CLayerTestTimer : public ITimer {
public:
    std::uint64_t Restart() override { return m_now = 0; }
    std::uint64_t GetElapsed() override { return m_now; }
    std::uint64_t SetElapsed(std::uint64_t milliseconds) override { return m_now = milliseconds; }
    void Pause() override {}
    void Resume() override {}

    std::uint64_t m_now = 0;
};

// An owner of layers built directly by the tests.
class CLayerTestService : public ILayerService {
public:
    CLayerTestService() : m_runner(60, &m_timer) {}

    std::uint32_t LoadImage(interface_ptr<CImage>& out, const char16_t* name) override {
        static_cast<void>(name);
        out.Release();
        return 0;
    }
    std::uint32_t CreateImage(interface_ptr<CImage>& out, std::uint32_t width, std::uint32_t height,
                              std::uint32_t alpha) override {
        ++m_createCount;
        if (m_failCreate) {
            out.Release();
            return 0;
        }
        out = MakeLayerTestImage(width == 0 ? kLayerTestDisplayWidth : width,
                                 height == 0 ? kLayerTestDisplayHeight : height, alpha, 0);
        return out.IsEmpty() ? 0 : 1;
    }
    interface_ptr<CImage>* GetMaskSlot() override { return &m_mask; }
    CEffectRunner* GetEffectRunner() override { return &m_runner; }

    CLayerTestTimer m_timer;
    CEffectRunner m_runner;
    interface_ptr<CImage> m_mask;
    int m_createCount = 0;
    bool m_failCreate = false;
};

inline smart_ptr<ILayerService> MakeLayerTestServiceHolder(CLayerTestService& service) {
    smart_ptr<ILayerService> holder;
    holder.AttachUnowned(&service);
    return holder;
}

// Paints its known size at its position in one colour with its alpha.
class CLayerTestGuiObject : public CGuiObject {
public:
    CLayerTestGuiObject(std::int32_t width, std::int32_t height, std::uint32_t argb)
        : m_picture(
              MakeLayerTestImage(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 0, argb)) {
        SetKnownSize(width, height);
    }

    std::uint32_t UpdateBody(std::uint64_t now) override {
        static_cast<void>(now);
        ++m_updates;
        return m_updateResult;
    }
    std::uint32_t DrawBody(CImage& target) override {
        ++m_draws;
        BltTransparentOpacity(&target, m_picture.Get(), m_x, m_y, static_cast<std::int32_t>(m_alpha), nullptr, nullptr,
                              0);
        return 1;
    }
    HRESULT QueryInterface(std::uint32_t id, void** out) override { return QueryGuiObjectInterface(id, out, nullptr); }

    interface_ptr<CImage> m_picture;
    int m_updates = 0;
    int m_draws = 0;
    std::uint32_t m_updateResult = 1;
};

// The owner's cycle: whole while the manager is dirty, else within the
// collected rectangles; nothing when nothing changed.
inline void LayerTestRedraw(CLayerManager& manager, CImage& target) {
    if (manager.IsDirty() != 0) {
        manager.Draw(target);
        return;
    }
    CUpdateRectSet set;
    if (manager.CollectDirtyRects(set) == 0)
        return;
    RECT bounds;
    set.GetBounds(&bounds);
    target.SetClipRect(&bounds);
    manager.Draw(target);
    target.SetClipRect(nullptr);
}

// The first pixel that differs, as "x,y a b", or empty when equal.
inline std::string LayerTestDiff(CImage& a, CImage& b) {
    std::uint32_t w = 0, h = 0, w2 = 0, h2 = 0;
    a.GetSize(&w, &h);
    b.GetSize(&w2, &h2);
    if (w != w2 || h != h2)
        return "size";
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const auto xi = static_cast<std::int32_t>(x), yi = static_cast<std::int32_t>(y);
            if (a.GetPixelColor(xi, yi) != b.GetPixelColor(xi, yi))
                return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(a.GetPixelColor(xi, yi)) +
                       " " + std::to_string(b.GetPixelColor(xi, yi));
        }
    return {};
}
