// Row conversion, 32-bit image copy and fill against pixman and memcpy.
// Targets: copies within 1.1x of memcpy, fills within 1.2x of pixman_fill,
// conversions within 1.5x of pixman's SRC composite for the same formats.

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <vector>

#include "image/surface/dib.h"
#include "image/surface/memory_image.h"
#include "image/surface/pixel_convert.h"

namespace {

// Times the image library's row conversion, copy and fill at three sizes, each beside a pixman or
// memcpy loop doing the same work. The benchmark argument is an index into kSizes. Both converters
// get their buffers from Planes, so they read identical bytes at identical pitches. Every loop
// ends with DoNotOptimize and ClobberMemory, without which the compiler could drop writes that
// nobody reads.
struct Size {
    int w, h;
};
const Size kSizes[] = {{64, 64}, {512, 512}, {1920, 1080}};

// Translates the image library's format numbers to pixman's. Format 9 reaches a8r8g8b8 through the
// default, and so would any number not listed, so a new format needs its own case before it is
// measured.
pixman_format_code_t PixmanFormat(std::uint32_t format) {
    switch (format) {
    case 3:
        return PIXMAN_r5g6b5;
    case 6:
        return PIXMAN_r8g8b8;
    case 8:
        return PIXMAN_x8r8g8b8;
    default:
        return PIXMAN_a8r8g8b8;
    }
}

// Source and destination buffers for one conversion, each with the pitch of its own format. The
// pitches are set in the initialiser list because the body sizes the vectors from them. The source
// bytes run 7, 138, 13 and so on, modulo 256; as 131 is odd, all 256 values occur before the
// pattern repeats.
struct Planes {
    std::vector<std::uint8_t> source, dest;
    std::uint64_t sourcePitch, destPitch;
    Planes(const Size& s, std::uint32_t from, std::uint32_t to)
        : sourcePitch(DibStride(s.w, PixelFormatBitCount(from))), destPitch(DibStride(s.w, PixelFormatBitCount(to))) {
        source.resize(sourcePitch * s.h);
        dest.resize(destPitch * s.h);
        for (std::size_t i = 0; i < source.size(); ++i)
            source[i] = static_cast<std::uint8_t>(i * 131 + 7);
    }
};

void Convert(benchmark::State& state, std::uint32_t from, std::uint32_t to) {
    // Called ahead of the loop, so the set-up is not timed.
    InitImageLibrary();
    const Size s = kSizes[state.range(0)];
    Planes p(s, from, to);
    for (auto _ : state) {
        for (int y = 0; y < s.h; ++y)
            ConvertPixelRow(p.dest.data() + y * p.destPitch, to, p.source.data() + y * p.sourcePitch, from,
                            static_cast<std::uint32_t>(s.w));
        benchmark::DoNotOptimize(p.dest.data());
        benchmark::ClobberMemory();
    }
    // Counts four bytes a pixel whatever the formats, so rates compare pixels: 64 x 64 always
    // counts as 16384 bytes. The cast comes first to keep the product in 64 bits; at 1920 x 1080
    // an int would overflow after 258 passes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * s.w * s.h * 4);
}

void PixmanConvert(benchmark::State& state, std::uint32_t from, std::uint32_t to) {
    const Size s = kSizes[state.range(0)];
    Planes p(s, from, to);
    // The pixman images wrap the vectors of p without copying, so p must outlive them. Pixman
    // wants row strides in bytes that are multiples of four.
    pixman_image_t* src =
        pixman_image_create_bits(PixmanFormat(from), s.w, s.h, reinterpret_cast<std::uint32_t*>(p.source.data()),
                                 static_cast<int>(p.sourcePitch));
    pixman_image_t* dst = pixman_image_create_bits(
        PixmanFormat(to), s.w, s.h, reinterpret_cast<std::uint32_t*>(p.dest.data()), static_cast<int>(p.destPitch));
    for (auto _ : state) {
        // SRC replaces the destination with the converted source, without blending. There is no
        // mask, and all offsets are 0.
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, s.w, s.h);
        benchmark::DoNotOptimize(p.dest.data());
        benchmark::ClobberMemory();
    }
    // Releases only pixman's own records; the pixels still belong to p.
    pixman_image_unref(src);
    pixman_image_unref(dst);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * s.w * s.h * 4);
}

void Memcpy(benchmark::State& state) {
    const Size s = kSizes[state.range(0)];
    // Both vectors are filled on construction, so their pages have been touched before the timing
    // starts.
    std::vector<std::uint8_t> a(static_cast<std::size_t>(s.w) * s.h * 4, 1), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(a.size()));
}

void CopyFrom32(benchmark::State& state) {
    InitImageLibrary();
    const Size s = kSizes[state.range(0)];
    CMemoryImage a, b;
    // Source and destination share one format, so this measures a copy without conversion, to be
    // held against Memcpy.
    a.CreateWithFormat(s.w, s.h, 8);
    b.CreateWithFormat(s.w, s.h, 8);
    a.FillRect(0xFF123456, nullptr);
    for (auto _ : state) {
        b.CopyFrom(&a, 0, 0, nullptr);
        benchmark::DoNotOptimize(b.GetDesc().m_bits);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * s.w * s.h * 4);
}

void FillRect32(benchmark::State& state) {
    InitImageLibrary();
    const Size s = kSizes[state.range(0)];
    CMemoryImage a;
    a.CreateWithFormat(s.w, s.h, 9);
    for (auto _ : state) {
        // The same colour value as in PixmanFill32, so the two fills write comparable data.
        a.FillRect(0x80123456, nullptr);
        benchmark::DoNotOptimize(a.GetDesc().m_bits);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * s.w * s.h * 4);
}

void PixmanFill32(benchmark::State& state) {
    const Size s = kSizes[state.range(0)];
    std::vector<std::uint32_t> a(static_cast<std::size_t>(s.w) * s.h);
    for (auto _ : state) {
        // The stride here counts 32-bit words and not bytes, hence s.w and not s.w * 4.
        pixman_fill(a.data(), s.w, 32, 0, 0, s.w, s.h, 0x80123456);
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * s.w * s.h * 4);
}

} // namespace

// Covers the indexes 0 to 2 of kSizes, so the range has to change along with that array.
#define SIZES DenseRange(0, 2)
// Each conversion is registered in pairs with equal names and format numbers, so the library's
// result stands next to pixman's.
BENCHMARK_CAPTURE(Convert, x8r8g8b8_to_a8r8g8b8, 8, 9)->SIZES;
BENCHMARK_CAPTURE(PixmanConvert, x8r8g8b8_to_a8r8g8b8, 8, 9)->SIZES;
BENCHMARK_CAPTURE(Convert, b8g8r8_to_a8r8g8b8, 6, 9)->SIZES;
BENCHMARK_CAPTURE(PixmanConvert, b8g8r8_to_a8r8g8b8, 6, 9)->SIZES;
BENCHMARK_CAPTURE(Convert, r5g6b5_to_a8r8g8b8, 3, 9)->SIZES;
BENCHMARK_CAPTURE(PixmanConvert, r5g6b5_to_a8r8g8b8, 3, 9)->SIZES;
BENCHMARK_CAPTURE(Convert, a8r8g8b8_to_r5g6b5, 9, 3)->SIZES;
BENCHMARK_CAPTURE(PixmanConvert, a8r8g8b8_to_r5g6b5, 9, 3)->SIZES;
BENCHMARK(Memcpy)->SIZES;
BENCHMARK(CopyFrom32)->SIZES;
BENCHMARK(FillRect32)->SIZES;
BENCHMARK(PixmanFill32)->SIZES;
