// Mosaic blocks and the binomial blur.
#include "image/effects/mosaic_blur.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "image/surface/pixel_format.h"

namespace {

// Blur orders summing to this or more are refused: 255 << 23 still fits the
// 32-bit sums.
constexpr std::int32_t kBlurOrderLimit = 24;

// Pixels both effects rewrite in place: m_bits is pixel (0, 0), and rows are reached as m_bits + y
// * m_pitch in 64-bit arithmetic.
struct Target {
    std::uint8_t* m_bits = nullptr;
    std::int64_t m_pitch = 0;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
};

// Both halves are sign-extended, so 0x00030002 gives low 2 and high 3, while 0xFFFF gives low -1;
// the workers therefore have to test for negatives.
void SplitValue(std::uint32_t value, std::int32_t& low, std::int32_t& high) {
    low = static_cast<std::int16_t>(value & 0xFFFFu);
    high = static_cast<std::int16_t>(value >> 16);
}

bool Served(std::uint32_t format) {
    return format == PixelFormat::A8 || format == PixelFormat::X8R8G8B8 || format == PixelFormat::A8R8G8B8;
}

// Each block takes the colour of its pixel at (w / 2, h / 2), with w and h already cut at the
// right and bottom edges. Width 10 with bw 4 gives blocks of 4, 4 and 2, the last sampled at
// column 9. bw and bh must be at least 1, or the loops would not advance.
template <std::uint32_t Bpp> void MosaicBlocks(const Target& t, std::int32_t bw, std::int32_t bh) {
    for (std::int32_t by = 0; by < t.m_height; by += bh) {
        const std::int32_t h = std::min(bh, t.m_height - by);
        std::uint8_t* blockRow = t.m_bits + by * t.m_pitch;
        for (std::int32_t bx = 0; bx < t.m_width; bx += bw) {
            const std::int32_t w = std::min(bw, t.m_width - bx);
            std::uint8_t* block = blockRow + static_cast<std::int64_t>(bx) * Bpp;
            // A copy is needed because the fill also overwrites the sampled pixel.
            std::uint8_t pixel[Bpp];
            std::memcpy(pixel, block + (h / 2) * t.m_pitch + static_cast<std::int64_t>(w / 2) * Bpp, Bpp);
            for (std::int32_t y = 0; y < h; ++y) {
                std::uint8_t* q = block + y * t.m_pitch;
                for (std::int32_t x = 0; x < w; ++x, q += Bpp)
                    std::memcpy(q, pixel, Bpp);
            }
        }
    }
}

// Failure comes back as null instead of an exception, and BlurWorker turns it into a result of 0.
void* AllocateBlock(std::size_t bytes) {
    return ::operator new(bytes, std::nothrow);
}

void ReleaseBlock(void* block) {
    ::operator delete(block);
}

// The binomial sums as cascades of two-tap additions, which give the
// weighted sums exactly: bw passes along the padded row, then bh stages
// down each column, each stage keeping the previous row's input.
template <std::uint32_t C>
void BlurRows(const Target& t, std::int32_t bw, std::int32_t bh, bool opaqueTop, std::uint32_t* memory) {
    const std::int32_t width = t.m_width, height = t.m_height;
    const std::size_t rowElems = static_cast<std::size_t>(width) * C;
    std::uint32_t* stages = memory; // bh rows of the vertical stages' inputs
    std::uint32_t* work = memory + static_cast<std::size_t>(bh) * rowElems;
    // The first fed rows read stage inputs before any were stored; the zeros define those reads
    // but never reach a written row.
    std::memset(stages, 0, static_cast<std::size_t>(bh) * rowElems * sizeof(std::uint32_t));
    const std::int32_t n = bw + bh;
    // The weights sum to 2^n, so adding half rounds to nearest. With bw 2 and bh 0, pixels 10, 20,
    // 40 give 10 + 40 + 40 = 90, and (90 + 2) >> 2 = 23. The shift requires n >= 1.
    const std::uint32_t half = 1u << (n - 1);
    // An odd order reaches one pixel further left and up: bw 3 covers columns x - 2 to x + 1.
    const std::int32_t before = bw - bw / 2, above = bh - bh / 2;

    for (std::int32_t fed = 0, v = -above; v < height + bh / 2; ++v, ++fed) {
        const std::uint8_t* src = t.m_bits + std::clamp(v, 0, height - 1) * t.m_pitch;
        // Padded row: the first pixel repeated in front, the last behind.
        const std::int32_t padded = width + bw;
        for (std::int32_t q = 0; q < padded; ++q) {
            const std::uint8_t* p = src + static_cast<std::int64_t>(std::clamp(q - before, 0, width - 1)) * C;
            for (std::uint32_t c = 0; c < C; ++c)
                work[static_cast<std::size_t>(q) * C + c] = p[c];
        }
        // Ascending order lets each addition read a right neighbour this pass has not changed yet.
        // Every pass shortens the valid row by one pixel, leaving exactly width pixels after bw
        // passes.
        for (std::int32_t pass = 1; pass <= bw; ++pass) {
            const std::size_t count = static_cast<std::size_t>(padded - pass) * C;
            for (std::size_t i = 0; i < count; ++i)
                work[i] += work[i + C];
        }
        for (std::int32_t k = 0; k < bh; ++k) {
            std::uint32_t* state = stages + static_cast<std::size_t>(k) * rowElems;
            for (std::size_t i = 0; i < rowElems; ++i) {
                const std::uint32_t in = work[i];
                work[i] = state[i] + in;
                state[i] = in;
            }
        }
        // The first bh rows only fill the stages. From then on row v - bh / 2 is written, which
        // later iterations no longer read, so the blur can work in place.
        if (fed < bh)
            continue;
        // Every source row this output row needs has been read by now.
        std::uint8_t* out = t.m_bits + (fed - bh) * t.m_pitch;
        for (std::size_t i = 0; i < rowElems; ++i)
            out[i] = static_cast<std::uint8_t>(std::min<std::uint32_t>((work[i] + half) >> n, 255));
        // Without this the unused top byte would hold blurred leftovers; for A8R8G8B8 alpha is
        // blurred like the colours.
        if (opaqueTop)
            for (std::int32_t x = 0; x < width; ++x)
                out[static_cast<std::size_t>(x) * 4 + 3] = 0xFF;
    }
}

} // namespace

std::uint32_t MosaicWorker(std::uint32_t format, BltParams& record) {
    std::int32_t bw = 0, bh = 0;
    SplitValue(record.m_word0, bw, bh);
    // A 1 x 1 block changes nothing, so it counts as done, even for a format that is not served.
    if (bw + bh < 3 || bw < 1 || bh < 1)
        return 1;
    if (!Served(format))
        return 0;
    const std::uint32_t bpp = format == PixelFormat::A8 ? 1 : 4;
    Target t;
    if (!PrepareTarget(&t.m_bits, &t.m_pitch, nullptr, &t.m_width, &t.m_height, bpp, record))
        return 0;
    if (bpp == 1)
        MosaicBlocks<1>(t, bw, bh);
    else
        MosaicBlocks<4>(t, bw, bh);
    return 1;
}

BlurMemory DefaultBlurMemory() {
    return BlurMemory{AllocateBlock, ReleaseBlock};
}

std::uint32_t BlurWorker(std::uint32_t format, BltParams& record, const BlurMemory& memory) {
    std::int32_t bw = 0, bh = 0;
    SplitValue(record.m_word0, bw, bh);
    // One order may be 0, which blurs along the other axis only.
    if (bw + bh < 1 || bw < 0 || bh < 0)
        return 1;
    if (bw + bh >= kBlurOrderLimit)
        return 0;
    if (!Served(format))
        return 0;
    const std::uint32_t c = format == PixelFormat::A8 ? 1 : 4;
    Target t;
    if (!PrepareTarget(&t.m_bits, &t.m_pitch, nullptr, &t.m_width, &t.m_height, c, record))
        return 0;
    // An empty target must leave here: the clamps in BlurRows would otherwise get an upper bound
    // of -1.
    if (t.m_width == 0 || t.m_height == 0)
        return 1;
    // Room for bh stage rows plus one padded row: width 100, bw 2, bh 3 and four channels need
    // (300 + 100 + 2) * 4 = 1608 elements.
    const std::uint64_t elems = (static_cast<std::uint64_t>(bh) * static_cast<std::uint64_t>(t.m_width) +
                                 static_cast<std::uint64_t>(t.m_width) + static_cast<std::uint64_t>(bw)) *
                                c;
    if (elems > std::numeric_limits<std::size_t>::max() / sizeof(std::uint32_t))
        return 0;
    auto* block =
        static_cast<std::uint32_t*>(memory.m_allocate(static_cast<std::size_t>(elems) * sizeof(std::uint32_t)));
    if (block == nullptr)
        return 0;
    if (c == 1)
        BlurRows<1>(t, bw, bh, false, block);
    else
        BlurRows<4>(t, bw, bh, format == PixelFormat::X8R8G8B8, block);
    memory.m_release(block);
    return 1;
}
