// Blend-mode blits against memcpy and pixman, in cache (one image pair used
// again and again) and out of cache (a ring of pairs of 64 MiB or more).
// Targets: the unscaled copy within 1.1x of memcpy; scaled copies within
// 1.5x of pixman SRC with NEAREST; modes 2 and 4 onto X8R8G8B8 within 2x of
// pixman OVER; mode 2 onto A8R8G8B8 within 2.5x; keyed copy within 2x of
// memcpy. pixman blends premultiplied pixels: a throughput anchor only.

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/image_fill.h"
#include "image/blit/blend.h"
#include "image/surface/memory_image.h"

namespace {

// Times the image library's copy, keyed and alpha blits beside memcpy and pixman, over three image
// sizes and two cache states. Each benchmark takes a size index and a cold flag, builds a ring of
// source and destination images, and draws the next pair on every pass. One pair keeps the data in
// cache; a ring of at least 64 MiB pushes it out before it comes round again. Ring holds the
// library's images and PixmanRing the same shapes for pixman, and all speeds are counted in
// destination pixels.
struct Size {
    int w, h;
};
const Size kSizes[] = {{64, 64}, {256, 256}, {1920, 1080}};
constexpr std::size_t kColdBytes = std::size_t{64} << 20;

using benchimage::Fill;

// A ring of source and destination images; one pair when in cache.
struct Ring {
    std::vector<std::unique_ptr<CMemoryImage>> sources, dests;
    std::size_t next = 0;
    // The cold count rounds up so the ring reaches kColdBytes, at 4 bytes a pixel. A 64x64 pair
    // takes 32768 bytes and gives 2048 pairs; a 1920x1080 pair takes 16588800 and gives 5.
    Ring(Size source, Size dest, std::uint32_t from, std::uint32_t to, bool cold) {
        const std::size_t pair =
            static_cast<std::size_t>(source.w) * source.h * 4 + static_cast<std::size_t>(dest.w) * dest.h * 4;
        const std::size_t count = cold ? (kColdBytes + pair - 1) / pair : 1;
        for (std::size_t i = 0; i < count; ++i) {
            sources.push_back(std::make_unique<CMemoryImage>());
            dests.push_back(std::make_unique<CMemoryImage>());
            sources.back()->CreateWithFormat(source.w, source.h, from);
            dests.back()->CreateWithFormat(dest.w, dest.h, to);
            Fill(*sources.back(), 7);
            Fill(*dests.back(), 3);
        }
    }
    // The destination comes first. Both pointers have the same type, so a caller that unpacks them
    // the other way round would still compile.
    std::pair<CMemoryImage*, CMemoryImage*> Next() {
        const std::size_t i = next;
        next = (next + 1) % sources.size();
        return {dests[i].get(), sources[i].get()};
    }
};

// pixman images made from caller memory do not own their pixels, so buffers must outlive them.
// Growing the outer vector moves the inner ones without moving their pixels, which keeps the
// addresses given to pixman valid.
struct PixmanRing {
    std::vector<std::vector<std::uint32_t>> buffers;
    std::vector<pixman_image_t*> sources, dests;
    std::size_t next = 0;
    PixmanRing(Size source, Size dest, pixman_format_code_t from, pixman_format_code_t to, bool cold) {
        const std::size_t pair =
            static_cast<std::size_t>(source.w) * source.h * 4 + static_cast<std::size_t>(dest.w) * dest.h * 4;
        const std::size_t count = cold ? (kColdBytes + pair - 1) / pair : 1;
        for (std::size_t i = 0; i < count; ++i) {
            buffers.emplace_back(static_cast<std::size_t>(source.w) * source.h);
            // The product is cut to 32 bits, so the top byte, alpha in a8r8g8b8, changes from
            // pixel to pixel: 0x00, 0x9E, 0x3C for k = 0, 1, 2. A uniformly opaque or clear source
            // could let pixman take a shortcut.
            for (std::size_t k = 0; k < buffers.back().size(); ++k)
                buffers.back()[k] = static_cast<std::uint32_t>(k * 0x9E3779B1u);
            sources.push_back(pixman_image_create_bits(from, source.w, source.h, buffers.back().data(), source.w * 4));
            buffers.emplace_back(static_cast<std::size_t>(dest.w) * dest.h, 0x80402010u);
            dests.push_back(pixman_image_create_bits(to, dest.w, dest.h, buffers.back().data(), dest.w * 4));
        }
    }
    // Runs before the members are destroyed, so the images are gone by the time their pixel
    // buffers are freed.
    ~PixmanRing() {
        for (auto* i : sources)
            pixman_image_unref(i);
        for (auto* i : dests)
            pixman_image_unref(i);
    }
    std::pair<pixman_image_t*, pixman_image_t*> Next() {
        const std::size_t i = next;
        next = (next + 1) % sources.size();
        return {dests[i], sources[i]};
    }
};

void Count(benchmark::State& state, Size s) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * s.w * s.h);
}

// scale: 0 same size, 1 twice the source, 2 half the source.
Size SourceOf(Size dest, int scale) {
    // For a 1920x1080 destination, scale 1 reads a 960x540 source and scale 2 a 3840x2160 one.
    if (scale == 1)
        return {dest.w / 2, dest.h / 2};
    if (scale == 2)
        return {dest.w * 2, dest.h * 2};
    return dest;
}

void BM_BltCopy(benchmark::State& state, int scale) {
    // Done ahead of the timed loop, so library set-up is not part of the blit time.
    InitImageLibrary();
    const Size d = kSizes[state.range(0)];
    const Size s = SourceOf(d, scale);
    Ring ring(s, d, 8, 8, state.range(1) != 0);
    const SIZE size{d.w, d.h};
    for (auto _ : state) {
        auto [dest, source] = ring.Next();
        benchmark::DoNotOptimize(BltCopy(dest, source, 0, 0, &size, nullptr, 0));
    }
    Count(state, d);
}

void BM_Memcpy(benchmark::State& state) {
    const Size d = kSizes[state.range(0)];
    Ring ring(d, d, 8, 8, state.range(1) != 0);
    for (auto _ : state) {
        auto [dest, source] = ring.Next();
        const CImageDesc& dd = dest->GetDesc();
        const CImageDesc& sd = source->GetDesc();
        // Goes row by row because each image has its own pitch, which need not equal width times
        // 4.
        for (int y = 0; y < d.h; ++y)
            std::memcpy(dd.m_bits + y * dd.m_pitch, sd.m_bits + y * sd.m_pitch, static_cast<std::size_t>(d.w) * 4);
        // Makes the compiler treat the written pixels as read, so the copies cannot be dropped.
        benchmark::ClobberMemory();
    }
    Count(state, d);
}

void BM_PixmanScaled(benchmark::State& state, int scale) {
    const Size d = kSizes[state.range(0)];
    const Size s = SourceOf(d, scale);
    PixmanRing ring(s, d, PIXMAN_x8r8g8b8, PIXMAN_x8r8g8b8, state.range(1) != 0);
    pixman_transform_t t;
    // A pixman transform maps destination to source coordinates, so the factor is source over
    // destination: 0.5 when enlarging to twice the size, 2.0 when halving.
    pixman_transform_init_scale(&t, pixman_double_to_fixed(static_cast<double>(s.w) / d.w),
                                pixman_double_to_fixed(static_cast<double>(s.h) / d.h));
    // The transform and filter stay with each image, so setting them once before the loop covers
    // every pass.
    for (auto* i : ring.sources) {
        pixman_image_set_transform(i, &t);
        pixman_image_set_filter(i, PIXMAN_FILTER_NEAREST, nullptr, 0);
    }
    for (auto _ : state) {
        auto [dest, source] = ring.Next();
        pixman_image_composite32(PIXMAN_OP_SRC, source, nullptr, dest, 0, 0, 0, 0, 0, 0, d.w, d.h);
        benchmark::ClobberMemory();
    }
    Count(state, d);
}

// Mode 0 is the keyed blit and 2 the alpha blit; any other value ends in the opacity blit. The
// destination is not refilled between passes, so with a single pair each blend lands on the
// previous result.
void BM_Mode(benchmark::State& state, int mode, std::uint32_t to) {
    InitImageLibrary();
    const Size d = kSizes[state.range(0)];
    Ring ring(d, d, mode == 0 ? 8 : 9, to, state.range(1) != 0);
    for (auto _ : state) {
        auto [dest, source] = ring.Next();
        if (mode == 0)
            benchmark::DoNotOptimize(BltTransparent(dest, source, 0, 0, nullptr, nullptr, 0));
        else if (mode == 2)
            benchmark::DoNotOptimize(BltAlpha(dest, source, 0, 0, nullptr, nullptr, 0));
        else
            benchmark::DoNotOptimize(BltAlphaOpacity(dest, source, 0, 0, 128, nullptr, nullptr, 0));
    }
    Count(state, d);
}

void BM_PixmanOver(benchmark::State& state, pixman_format_code_t to, bool opacity) {
    const Size d = kSizes[state.range(0)];
    PixmanRing ring(d, d, PIXMAN_a8r8g8b8, to, state.range(1) != 0);
    // Channels here are 16-bit, so the 8-bit opacity 128 used in BM_Mode becomes 128 * 257 =
    // 0x8080.
    const pixman_color_t half{0, 0, 0, 0x8080};
    pixman_image_t* mask = opacity ? pixman_image_create_solid_fill(&half) : nullptr;
    for (auto _ : state) {
        auto [dest, source] = ring.Next();
        pixman_image_composite32(PIXMAN_OP_OVER, source, mask, dest, 0, 0, 0, 0, 0, 0, d.w, d.h);
        benchmark::ClobberMemory();
    }
    // The mask exists just for the opacity case, and this function holds its reference.
    if (mask)
        pixman_image_unref(mask);
    Count(state, d);
}

// Gives each benchmark 3 sizes times 2 cache states, 6 cases. The bound 3 must match the length of
// kSizes, which range(0) indexes.
void Sizes(benchmark::internal::Benchmark* b) {
    for (int cold = 0; cold <= 1; ++cold)
        for (int s = 0; s < 3; ++s)
            b->Args({s, cold});
    b->ArgNames({"size", "cold"});
}

// Registration order is output order, so blits are listed close to the memcpy or pixman run they
// are measured against.
BENCHMARK_CAPTURE(BM_BltCopy, unscaled, 0)->Apply(Sizes);
BENCHMARK(BM_Memcpy)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_BltCopy, x2, 1)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_PixmanScaled, x2, 1)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_BltCopy, half, 2)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_PixmanScaled, half, 2)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Mode, mode2_9to8, 2, 8u)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Mode, mode4_9to8, 4, 8u)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_PixmanOver, onto_x8r8g8b8, PIXMAN_x8r8g8b8, false)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_PixmanOver, onto_x8r8g8b8_solid_mask, PIXMAN_x8r8g8b8, true)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Mode, mode2_9to9, 2, 9u)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_PixmanOver, onto_a8r8g8b8, PIXMAN_a8r8g8b8, false)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Mode, mode0_keyed_8to8, 0, 8u)->Apply(Sizes);

} // namespace
