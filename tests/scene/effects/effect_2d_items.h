#pragma once
// Test stand-ins for the 2D effects' targets: a drawable with the 2D draw
// status and optional size and rectangle slots, one without any status, the
// frame timer and a counting completion callback.

#include <cstdint>

#include "core/memory/smart_ptr.h"
#include "core/time/clock.h"
#include "image/effects/effect_callback.h"
#include "image/surface/image.h"
#include "scene/drawables/drawable_2d.h"
#include "scene/effects/effect_runner.h"

namespace fx2d {

class Item : public CDrawable2D {
public:
    explicit Item(bool withSlots = true) : CDrawable2D(withSlots ? &m_size : nullptr, withSlots ? &m_rect : nullptr) {}

    std::uint32_t UpdateBody(std::uint64_t) override { return 1; }
    std::uint32_t DrawBody(CImage&) override { return 1; }
    HRESULT QueryInterface(std::uint32_t id, void** out) override {
        if (out == nullptr)
            return E_POINTER;
        if (id == InterfaceId::Any || id == InterfaceId::Drawable2D)
            *out = static_cast<IDrawable*>(this);
        else if (id == InterfaceId::DrawStatus2D)
            *out = static_cast<CDrawStatus2D*>(this);
        else
            return E_NOINTERFACE;
        return S_OK;
    }

    SIZE m_size{100, 50};
    RECT m_rect{0, 0, 100, 100};
};

// Answers only "any drawable".
class Bare : public IDrawable {
public:
    std::uint32_t Update(std::uint64_t) override { return 1; }
    std::uint32_t Draw(DrawTarget) override { return 0; }
    std::uint32_t DrawSecondPass(DrawTarget) override { return 0; }
    std::uint32_t IsActive() override { return 1; }
    std::uint32_t IsVisible() override { return 1; }
    std::uint32_t SetActive(std::uint32_t) override { return 1; }
    std::uint32_t SetVisible(std::uint32_t) override { return 1; }
    HRESULT QueryInterface(std::uint32_t id, void** out) override {
        if (out == nullptr)
            return E_POINTER;
        if (id != InterfaceId::Any)
            return E_NOINTERFACE;
        *out = static_cast<IDrawable*>(this);
        return S_OK;
    }
};

class Timer : public ITimer {
public:
    std::uint64_t Restart() override { return m_now = 0; }
    std::uint64_t GetElapsed() override { return m_now; }
    std::uint64_t SetElapsed(std::uint64_t milliseconds) override { return m_now = milliseconds; }
    void Pause() override {}
    void Resume() override {}

    std::uint64_t m_now = 0;
};

class Counter : public IEffectCallback {
public:
    void Invoke() override { ++m_calls; }
    int m_calls = 0;
};

// A runner at 60 frames per second with its timer, and a callback to hand out.
struct Stage {
    Stage() : callback(counter) {}

    // Runs one frame at the given time.
    void At(std::uint64_t now) {
        timer.m_now = now;
        runner.UpdateAll();
    }
    // A share of the counting callback; the stage keeps the counter alive.
    smart_ptr<IEffectCallback> Callback() { return callback; }
    int Calls() const { return counter->m_calls; }

    Timer timer;
    CEffectRunner runner{60, &timer};
    smart_ptr<Counter> counter{new Counter()};
    smart_ptr<IEffectCallback> callback;
};

} // namespace fx2d
