// A slider knob dragged along a 200-pixel track, one frame per iteration,
// for step counts from a volume scale to the widest range a script can set.
// Target: a frame costs the same for every step count (within 4x of the
// 100-step frame), since the track, not the range, is what the mouse covers.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>

#include "gui/slider/slider.h"
#include "image/surface/memory_image.h"
#include "input/mouse/mouse.h"
#include "platform/window/window.h"

namespace {

interface_ptr<CImage> SolidImage(std::uint32_t width, std::uint32_t height) {
    auto* image = new CMemoryImage();
    interface_ptr<CImage> holder;
    holder.Attach(image);
    image->Create(width, height, 0);
    image->FillRect(0xFF808080, nullptr);
    return holder;
}

void MoveMouse(CScaledMouse& mouse, std::int32_t x, std::int32_t y, bool held) {
    using namespace platform::window;
    mouse.HandleMessage(nullptr, WM_MOUSEMOVE, held ? MK_LBUTTON : 0, MAKELPARAM(x, y));
    mouse.Update();
}

void BM_SliderDragFrame(benchmark::State& state) {
    using namespace platform::window;
    CScaledMouse mouse;
    CSlider slider(&mouse, nullptr, 0, 0);
    const interface_ptr<CImage> bar = SolidImage(260, 70);
    const interface_ptr<CImage> knob = SolidImage(10, 10);
    slider.SetSurfaces(&bar, &knob, &knob, &knob);
    slider.SetRange(0, static_cast<std::int32_t>(state.range(0)), 1);
    const POINT hot{5, 5}, start{40, 30}, end{240, 30};
    slider.SetKnobLine(&hot, &start, &end);
    MoveMouse(mouse, 140, 30, false);
    mouse.HandleMessage(nullptr, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(140, 30));
    mouse.Update();
    slider.Update(0);
    std::int32_t x = 139;
    for (auto _ : state) {
        x = x == 139 ? 141 : 139;
        MoveMouse(mouse, x, 30, true);
        slider.Update(0);
        benchmark::DoNotOptimize(slider.GetPosition());
    }
}
BENCHMARK(BM_SliderDragFrame)
    ->Arg(100)
    ->Arg(1 << 20)
    ->Arg(std::numeric_limits<std::int32_t>::max())
    ->Unit(benchmark::kMicrosecond);

} // namespace
