// Rotation and blur at 1920x1080 against pixman. Targets: BltRotateZoom at
// 30 degrees within 2x of a pixman affine transform with NEAREST sampling;
// the blur at orders 4 and 4 is reported against pixman's separable
// convolution filter with the same binomial weights (edge pixels padded).

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/image_fill.h"
#include "image/effects/rotate_zoom.h"
#include "image/surface/memory_image.h"
#include "image/surface/pixel_op.h"

namespace {

// Pairs two of the library's operations with pixman set-ups that do comparable work on frames of
// the same size. Image creation, pixel fills, transforms and filter tables are all prepared before
// the timed loops, which hold just the drawing call and a barrier against the optimiser. The
// bodies report pixels as items, so the rates can be compared directly.
constexpr int kWidth = 1920, kHeight = 1080;
// 30 degrees in 65536ths of a turn.
constexpr std::int32_t kAngle30 = 65536 / 12;

using benchimage::Fill;

void BM_RotateZoom30(benchmark::State& state) {
    InitImageLibrary();
    CMemoryImage source, dest;
    // The argument is the source format; the destination stays X8R8G8B8 in both runs.
    const auto format = static_cast<std::uint32_t>(state.range(0));
    source.CreateWithFormat(kWidth, kHeight, format);
    dest.CreateWithFormat(kWidth, kHeight, PixelFormat::X8R8G8B8);
    Fill(source, 7);
    Fill(dest, 3);
    for (auto _ : state) {
        const std::uint32_t r = BltRotateZoom(&dest, &source, 0, 0, 255, kAngle30, 0x10000, 44, nullptr);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_RotateZoom30)->Arg(PixelFormat::X8R8G8B8)->Arg(PixelFormat::A8R8G8B8)->Unit(benchmark::kMillisecond);

// The inverse turn about the centre: destination to source, as pixman
// expects.
void BM_PixmanRotate30(benchmark::State& state) {
    // Argument 1 blends an alpha source with OVER, beside the A8R8G8B8 run of BM_RotateZoom30;
    // argument 0 copies an opaque one with SRC, beside the X8R8G8B8 run.
    const bool over = state.range(0) != 0;
    std::vector<std::uint32_t> sourceBits(static_cast<std::size_t>(kWidth) * kHeight),
        destBits(sourceBits.size(), 0x80402010u);
    // Multiplying the index by a large odd constant and keeping 32 bits gives varied pixels that
    // are the same on every run.
    for (std::size_t k = 0; k < sourceBits.size(); ++k)
        sourceBits[k] = static_cast<std::uint32_t>(k * 0x9E3779B1u);
    pixman_image_t* source = pixman_image_create_bits(over ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8, kWidth, kHeight,
                                                      sourceBits.data(), kWidth * 4);
    pixman_image_t* dest = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, destBits.data(), kWidth * 4);
    // The first factor is 1/32768, so the product is angle * 2 * pi / 65536. kAngle30 is truncated
    // to 5461, which gives about 0.52357 radians, or 29.998 degrees; using the constant here keeps
    // both sides at the same angle.
    const double theta = kAngle30 * 3.0517578125e-05 * 3.141592653589793;
    const double c = std::cos(theta), s = std::sin(theta), cx = kWidth / 2.0, cy = kHeight / 2.0;
    pixman_f_transform f;
    pixman_f_transform_init_identity(&f);
    f.m[0][0] = c;
    f.m[0][1] = s;
    // This offset and the one in the second row keep the centre fixed: for (cx, cy) the first row
    // gives c * cx + s * cy + cx - c * cx - s * cy = cx. The bottom row stays as the identity set
    // it.
    f.m[0][2] = cx - c * cx - s * cy;
    f.m[1][0] = -s;
    f.m[1][1] = c;
    f.m[1][2] = cy + s * cx - c * cy;
    pixman_transform_t t;
    // pixman samples with 16.16 fixed-point matrices, so the double matrix is converted once,
    // before the loop.
    pixman_transform_from_pixman_f_transform(&t, &f);
    pixman_image_set_transform(source, &t);
    pixman_image_set_filter(source, PIXMAN_FILTER_NEAREST, nullptr, 0);
    // Samples outside the source read as transparent, so under OVER the uncovered corners keep the
    // destination's pixels.
    pixman_image_set_repeat(source, PIXMAN_REPEAT_NONE);
    for (auto _ : state) {
        pixman_image_composite32(over ? PIXMAN_OP_OVER : PIXMAN_OP_SRC, source, nullptr, dest, 0, 0, 0, 0, 0, 0, kWidth,
                                 kHeight);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight);
    // pixman uses the vectors' memory directly, so the images are released while the vectors are
    // still alive.
    pixman_image_unref(source);
    pixman_image_unref(dest);
}
BENCHMARK(BM_PixmanRotate30)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Blur44(benchmark::State& state) {
    InitImageLibrary();
    CMemoryImage image;
    image.CreateWithFormat(kWidth, kHeight, PixelFormat::A8R8G8B8);
    Fill(image, 5);
    for (auto _ : state) {
        // The two 16-bit halves of the value each hold 4, the two blur orders. The image is not
        // refilled between iterations.
        const std::uint32_t r = ApplyPixelOp(&image, static_cast<std::int32_t>(PixelOp::Blur), 0x00040004u, nullptr);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_Blur44)->Unit(benchmark::kMillisecond);

// Five taps 1 4 6 4 1 over 16 in each direction, no sub-pixel phases.
void BM_PixmanSeparableBlur44(benchmark::State& state) {
    std::vector<std::uint32_t> sourceBits(static_cast<std::size_t>(kWidth) * kHeight), destBits(sourceBits.size());
    for (std::size_t k = 0; k < sourceBits.size(); ++k)
        sourceBits[k] = static_cast<std::uint32_t>(k * 0x9E3779B1u);
    pixman_image_t* source = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, sourceBits.data(), kWidth * 4);
    pixman_image_t* dest = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, destBits.data(), kWidth * 4);
    // In 16.16 fixed point the weights are 4096, 16384, 24576, 16384 and 4096. They add up to
    // 65536, exactly 1.0, so a flat colour keeps its brightness.
    const pixman_fixed_t w[5] = {pixman_int_to_fixed(1) / 16, pixman_int_to_fixed(4) / 16, pixman_int_to_fixed(6) / 16,
                                 pixman_int_to_fixed(4) / 16, pixman_int_to_fixed(1) / 16};
    // The layout pixman expects is width, height, the phase bits for x and y, then the x weights
    // and the y weights. Zero phase bits mean one phase per direction, so the list has 4 + 5 + 5 =
    // 14 entries, and the count passed must match.
    std::vector<pixman_fixed_t> params = {pixman_int_to_fixed(5), pixman_int_to_fixed(5), 0, 0};
    params.insert(params.end(), w, w + 5);
    params.insert(params.end(), w, w + 5);
    pixman_image_set_filter(source, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params.data(),
                            static_cast<int>(params.size()));
    // Taps beyond the border repeat the nearest edge pixel, so the edges do not fade towards
    // transparent.
    pixman_image_set_repeat(source, PIXMAN_REPEAT_PAD);
    for (auto _ : state) {
        // Source and destination are separate, so each iteration filters the same unblurred input.
        pixman_image_composite32(PIXMAN_OP_SRC, source, nullptr, dest, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight);
    pixman_image_unref(source);
    pixman_image_unref(dest);
}
BENCHMARK(BM_PixmanSeparableBlur44)->Unit(benchmark::kMillisecond);

} // namespace
