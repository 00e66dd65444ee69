// Image effects at 1920 x 1080 against pixman and memcpy, in one run.
// Targets (time per frame): the mask fades, keyed X8R8G8B8 onto X8R8G8B8
// and alpha A8R8G8B8 onto A8R8G8B8 unscaled, within 2x of pixman OVER with
// an a8 mask; BltPixelOp's Add, Multiply, Screen, Overlay, Darken and
// Difference within 2x of pixman's operators of those names (SoftLight, with
// pow per channel, reported only); ApplyPixelOp's Add, Multiply, Gray, Sepia
// and Invert within 2x of memcpy over the same pixels. pixman works on
// premultiplied pixels: it anchors the throughput, not the results.

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "image/effects/mask_fade.h"
#include "image/effects/pixel_blend.h"
#include "image/effects/pixel_op_rows.h"
#include "image/surface/memory_image.h"
#include "image/surface/pixel_op.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

void Fill(CMemoryImage& image, std::uint32_t seed) {
    image.Lock();
    const CImageDesc& d = image.GetDesc();
    const std::size_t bytes = static_cast<std::size_t>(d.m_pitch) * d.m_height;
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < bytes; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        d.m_bits[i] = static_cast<std::uint8_t>(x);
    }
    image.Unlock();
}

CMemoryImage* Make(std::uint32_t format, std::uint32_t seed) {
    auto* image = new CMemoryImage();
    image->CreateWithFormat(kWidth, kHeight, format);
    Fill(*image, seed);
    return image;
}

void CountPixels(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight);
}

// pixman images over buffers of their own, filled like ours.
struct PixmanImage {
    std::vector<std::uint32_t> pixels;
    pixman_image_t* image = nullptr;
    PixmanImage(pixman_format_code_t format, int bytesPerPixel, std::uint32_t seed) {
        const int stride = (kWidth * bytesPerPixel + 3) & ~3;
        pixels.resize(static_cast<std::size_t>(stride / 4) * kHeight);
        std::uint32_t x = seed * 2654435761u + 1;
        for (auto& p : pixels) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            p = x;
        }
        image = pixman_image_create_bits(format, kWidth, kHeight, pixels.data(), stride);
    }
    ~PixmanImage() { pixman_image_unref(image); }
    PixmanImage(const PixmanImage&) = delete;
    PixmanImage& operator=(const PixmanImage&) = delete;
};

void PixmanComposite(benchmark::State& state, pixman_op_t op, pixman_format_code_t from, pixman_format_code_t to,
                     bool a8Mask) {
    PixmanImage source(from, 4, 7), dest(to, 4, 3);
    PixmanImage* mask = a8Mask ? new PixmanImage(PIXMAN_a8, 1, 11) : nullptr;
    for (auto _ : state) {
        pixman_image_composite32(op, source.image, mask ? mask->image : nullptr, dest.image, 0, 0, 0, 0, 0, 0, kWidth,
                                 kHeight);
        benchmark::ClobberMemory();
    }
    delete mask;
    CountPixels(state);
}

// ---- Mask fades ----------------------------------------------------------

// The window lies in the middle of the mask's range, so that pixels fall
// outside, inside and above it.
void MaskFade(benchmark::State& state, bool keyed) {
    InitImageLibrary();
    const std::uint32_t format = keyed ? PixelFormat::X8R8G8B8 : PixelFormat::A8R8G8B8;
    CMemoryImage* source = Make(format, 7);
    CMemoryImage* dest = Make(format, 3);
    CMemoryImage* mask = Make(PixelFormat::A8, 11);
    for (auto _ : state) {
        const std::int32_t drawn = keyed ? BltMaskFadeKeyed(dest, source, mask, 0, 0, 64, 192, nullptr, nullptr, 0)
                                         : BltMaskFadeAlpha(dest, source, mask, 0, 0, 64, 192, nullptr, nullptr, 0);
        benchmark::DoNotOptimize(drawn);
    }
    delete mask;
    delete dest;
    delete source;
    CountPixels(state);
}

BENCHMARK_CAPTURE(MaskFade, keyed_x8r8g8b8_to_x8r8g8b8, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PixmanComposite, over_a8_mask_to_x8r8g8b8, PIXMAN_OP_OVER, PIXMAN_a8r8g8b8, PIXMAN_x8r8g8b8, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MaskFade, alpha_a8r8g8b8_to_a8r8g8b8, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PixmanComposite, over_a8_mask_to_a8r8g8b8, PIXMAN_OP_OVER, PIXMAN_a8r8g8b8, PIXMAN_a8r8g8b8, true)
    ->Unit(benchmark::kMillisecond);

// ---- Two-image pixel operations -------------------------------------------

void PixelBlend(benchmark::State& state, std::int32_t op) {
    InitImageLibrary();
    CMemoryImage* source = Make(PixelFormat::X8R8G8B8, 7);
    CMemoryImage* dest = Make(PixelFormat::X8R8G8B8, 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(BltPixelOp(dest, op, source, 0, 0, nullptr, nullptr, 0));
    delete dest;
    delete source;
    CountPixels(state);
}

#define PIXEL_BLEND_PAIR(name, ours, theirs)                                                                           \
    BENCHMARK_CAPTURE(PixelBlend, name, PixelBlendOp::ours)->Unit(benchmark::kMillisecond);                            \
    BENCHMARK_CAPTURE(PixmanComposite, name, theirs, PIXMAN_x8r8g8b8, PIXMAN_x8r8g8b8, false)                          \
        ->Unit(benchmark::kMillisecond)

PIXEL_BLEND_PAIR(add, Add, PIXMAN_OP_ADD);
PIXEL_BLEND_PAIR(multiply, Multiply, PIXMAN_OP_MULTIPLY);
PIXEL_BLEND_PAIR(screen, Screen, PIXMAN_OP_SCREEN);
PIXEL_BLEND_PAIR(overlay, Overlay, PIXMAN_OP_OVERLAY);
PIXEL_BLEND_PAIR(darken, Darken, PIXMAN_OP_DARKEN);
PIXEL_BLEND_PAIR(difference, Difference, PIXMAN_OP_DIFFERENCE);
PIXEL_BLEND_PAIR(soft_light, SoftLight, PIXMAN_OP_SOFT_LIGHT);

// ---- One-image pixel operations -------------------------------------------

void OnePixelOp(benchmark::State& state, std::int32_t op, std::uint32_t value) {
    InitImageLibrary();
    CMemoryImage* image = Make(PixelFormat::X8R8G8B8, 5);
    for (auto _ : state)
        benchmark::DoNotOptimize(ApplyPixelOp(image, op, value, nullptr));
    delete image;
    CountPixels(state);
}

void Memcpy(benchmark::State& state) {
    std::vector<std::uint8_t> from(static_cast<std::size_t>(kWidth) * kHeight * 4, 1), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
    }
    CountPixels(state);
}

BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OnePixelOp, add, PixelOp::Add, 0x00204060u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OnePixelOp, multiply, PixelOp::Multiply, 0x00C0A080u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OnePixelOp, gray, PixelOp::Gray, 0u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OnePixelOp, sepia, PixelOp::Sepia, 0u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OnePixelOp, invert, PixelOp::Invert, 0u)->Unit(benchmark::kMillisecond);

// The same operations through one row form alone: SSE2, the baseline where
// the processor lacks AVX2 (reported).
void PixelRows(benchmark::State& state, PixelRowForm form, std::uint32_t op, std::uint32_t value) {
    if (!HasPixelRowForm(form)) {
        state.SkipWithError("form not offered");
        return;
    }
    CMemoryImage* image = Make(PixelFormat::X8R8G8B8, 5);
    image->Lock();
    const CImageDesc& d = image->GetDesc();
    const PixelArea area{d.m_bits, d.m_pitch, kWidth, kHeight};
    const PixelRowArgs args{PixelFormat::X8R8G8B8, value, 0x00FF00u, 0xFF00FF00u};
    for (auto _ : state) {
        benchmark::DoNotOptimize(RunPixelRows(form, op, args, area));
        benchmark::ClobberMemory();
    }
    image->Unlock();
    delete image;
    CountPixels(state);
}

BENCHMARK_CAPTURE(PixelRows, sse2_add, PixelRowForm::Sse2, PixelOp::Add, 0x00204060u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PixelRows, sse2_multiply, PixelRowForm::Sse2, PixelOp::Multiply, 0x00C0A080u)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PixelRows, sse2_gray, PixelRowForm::Sse2, PixelOp::Gray, 0u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PixelRows, sse2_sepia, PixelRowForm::Sse2, PixelOp::Sepia, 0u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PixelRows, sse2_invert, PixelRowForm::Sse2, PixelOp::Invert, 0u)->Unit(benchmark::kMillisecond);

// Rotation, zoom and the blur are measured in effect_rotate_bench.cpp, the
// patterns and the ripple in effect_pattern_bench.cpp: one program, one run.

} // namespace
