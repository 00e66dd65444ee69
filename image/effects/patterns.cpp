// Stripe, random and sine-wave pattern copies and their entry points.
#include "image/effects/patterns.h"

#include <algorithm>
#include <cstring>

#include "core/math/fixed_trig.h"
#include "image/blit/blend.h"

namespace {

// How one pixel (or a run of them) moves for each pair.
template <PatternPair P> struct Pixels;

// A run needs a count of 0 or more, since the cast would turn a negative one into a huge length,
// and rows that do not overlap.
template <> struct Pixels<PatternPair::A8ToA8> {
    static constexpr std::int64_t kSource = 1, kDest = 1;
    static void Copy(std::uint8_t* d, const std::uint8_t* s) { *d = *s; }
    static void Run(std::uint8_t* d, const std::uint8_t* s, std::int64_t n) {
        std::memcpy(d, s, static_cast<std::size_t>(n));
    }
};

// Offset 3 is the top byte of a little-endian pixel, its alpha. The colour bytes are never
// written, so the destination keeps its colours.
template <> struct Pixels<PatternPair::A8ToArgb> {
    static constexpr std::int64_t kSource = 1, kDest = 4;
    static void Copy(std::uint8_t* d, const std::uint8_t* s) { d[3] = *s; }
    static void Run(std::uint8_t* d, const std::uint8_t* s, std::int64_t n) {
        for (std::int64_t i = 0; i < n; ++i)
            d[4 * i + 3] = s[i];
    }
};

template <> struct Pixels<PatternPair::Same32> {
    static constexpr std::int64_t kSource = 4, kDest = 4;
    static void Copy(std::uint8_t* d, const std::uint8_t* s) { std::memcpy(d, s, 4); }
    static void Run(std::uint8_t* d, const std::uint8_t* s, std::int64_t n) {
        std::memcpy(d, s, static_cast<std::size_t>(n) * 4);
    }
};

// The top byte becomes 255 in both directions, so a source's alpha is dropped rather than applied
// to the colours.
template <> struct Pixels<PatternPair::Mixed32> {
    static constexpr std::int64_t kSource = 4, kDest = 4;
    static void Copy(std::uint8_t* d, const std::uint8_t* s) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 0xFF;
    }
    static void Run(std::uint8_t* d, const std::uint8_t* s, std::int64_t n) {
        for (std::int64_t i = 0; i < n; ++i)
            Copy(d + 4 * i, s + 4 * i);
    }
};

// The prepared rectangles: top-left pixels, pitches and the shared size.
struct Frame {
    std::uint8_t* dest;
    const std::uint8_t* source;
    std::int64_t destPitch;
    std::int64_t sourcePitch;
    std::int64_t width;
    std::int64_t height;
};

// On false the frame must not be used, and the workers answer 0. The size comes from the
// destination rectangle alone, so the source rectangle has to match it.
template <class Px> bool PrepareFrame(BltParams& params, Frame& f) {
    std::uint8_t* destBits = nullptr;
    std::uint8_t* sourceBits = nullptr;
    RECT destRect{}, sourceRect{};
    if (!PrepareUnscaledBlt(&destBits, &sourceBits, &f.destPitch, &f.sourcePitch, &destRect, &sourceRect, params))
        return false;
    f.dest = destBits + destRect.top * f.destPitch + destRect.left * Px::kDest;
    f.source = sourceBits + sourceRect.top * f.sourcePitch + sourceRect.left * Px::kSource;
    f.width = static_cast<std::int64_t>(destRect.right) - destRect.left;
    f.height = static_cast<std::int64_t>(destRect.bottom) - destRect.top;
    return true;
}

// The stripe selection on lines of one axis (rows for mode 9, columns for
// mode 10). 64-bit arithmetic: the first line of a large step or band does
// not fit in 32 bits.
template <class CopyLine>
std::int32_t Stripe(std::int32_t step, std::int32_t band, std::int64_t lines, CopyLine&& copy) {
    // Picture the lines laid out in rows of w: line n sits at row n / w, column n % w, and step t
    // picks the lines whose row plus column is t. With w above 0, the steps from 0 upward
    // therefore visit each line exactly once. While t is below w the diagonal starts at line t and
    // has t + 1 entries: step 2 with band 8 gives 2, 9 and 16. A negative step makes the count 0
    // or less, so nothing is copied and the answer is 1.
    const std::int64_t t = step, w = band;
    std::int64_t first = t, count = t + 1;
    if (t >= w) {
        // A band of 0 or less copies nothing; its first line lies left of 0.
        if (w <= 0)
            return 1;
        // From t = w on, the diagonal starts in the last column, at row t - (w - 1), and has w
        // entries. Step 8 with band 8 gives (8 - 7) * 8 + 7 = 15, then 22, 29 and so on up to 64.
        first = (t - (w - 1)) * w + (w - 1);
        count = w;
    }
    if (first > lines)
        return 0;
    std::int64_t line = first;
    // One row down and one column left is w - 1 lines further on. A band of 1 makes that 0, but
    // the count is then at most 1, so no line repeats.
    for (std::int64_t k = 0; k < count && line < lines; ++k, line += w - 1)
        copy(line);
    return 1;
}

template <class Px> std::int32_t StripeRows(BltParams& params) {
    Frame f{};
    if (!PrepareFrame<Px>(params, f))
        return 0;
    return Stripe(
        static_cast<std::int32_t>(params.m_param0), static_cast<std::int32_t>(params.m_word2), f.height,
        [&](std::int64_t row) { Px::Run(f.dest + row * f.destPitch, f.source + row * f.sourcePitch, f.width); });
}

template <class Px> std::int32_t StripeColumns(BltParams& params) {
    Frame f{};
    if (!PrepareFrame<Px>(params, f))
        return 0;
    return Stripe(static_cast<std::int32_t>(params.m_param0), static_cast<std::int32_t>(params.m_word2), f.width,
                  [&](std::int64_t column) {
                      std::uint8_t* d = f.dest + column * Px::kDest;
                      const std::uint8_t* s = f.source + column * Px::kSource;
                      for (std::int64_t j = 0; j < f.height; ++j, d += f.destPitch, s += f.sourcePitch)
                          Px::Copy(d, s);
                  });
}

template <class Px> std::int32_t RandomPixels(BltParams& params) {
    const auto n = static_cast<std::int32_t>(params.m_param0);
    // A count of 0 answers 0, while a negative one passes this test, runs the loop zero times and
    // answers 1.
    if (n == 0)
        return 0;
    Frame f{};
    if (!PrepareFrame<Px>(params, f))
        return 0;
    const auto w = static_cast<std::uint32_t>(f.width), h = static_cast<std::uint32_t>(f.height);
    for (std::int32_t k = 0; k < n; ++k) {
        // The row is drawn before the column; swapping them would pick other pixels from the same
        // generator state. Earlier draws are not remembered, so a pixel can come up more than
        // once.
        const std::int64_t j = ImageRandom.NextBelow32(h);
        const std::int64_t i = ImageRandom.NextBelow32(w);
        Px::Copy(f.dest + j * f.destPitch + i * Px::kDest, f.source + j * f.sourcePitch + i * Px::kSource);
    }
    return 1;
}

template <class Px> std::int32_t RandomSpans(BltParams& params) {
    const auto n = static_cast<std::int32_t>(params.m_param0);
    const std::int64_t half = static_cast<std::int32_t>(params.m_word2);
    // The doubled half length is a 32-bit bound, as the draws take it.
    const std::uint32_t bound = params.m_word2 * 2u;
    // A word2 of 0 or 0x80000000 doubles to a bound of 0, and either answers 0.
    if (n == 0 || bound == 0)
        return 0;
    Frame f{};
    if (!PrepareFrame<Px>(params, f))
        return 0;
    const auto w = static_cast<std::uint32_t>(f.width), h = static_cast<std::uint32_t>(f.height);
    for (std::int32_t k = 0; k < n; ++k) {
        // Each turn makes three draws in a fixed order, even when the span turns out empty.
        // Skipping or reordering one would change every later span.
        const std::int64_t j = ImageRandom.NextBelow32(h);
        const std::int64_t x = ImageRandom.NextBelow32(w);
        std::int64_t len = ImageRandom.NextBelow32(bound);
        // 64 bits: x - h and the grown length overflow 32 bits for large h.
        std::int64_t start = x - half;
        // A start left of the rectangle moves to column 0 and its distance is added to the length:
        // x 2, half 5 and length 4 give start -3, which becomes start 0 with length 7.
        if (start < 0) {
            len -= start;
            start = 0;
        }
        // Cuts the span at the right edge. The count is 0 or less when the length is 0, or when a
        // negative half puts the start at or past the width, and Run must not get a negative
        // count.
        const std::int64_t count = std::min(f.width - start, len);
        if (count > 0)
            Px::Run(f.dest + j * f.destPitch + start * Px::kDest, f.source + j * f.sourcePitch + start * Px::kSource,
                    count);
    }
    return 1;
}

// The shift of one column or row: the table's sine times the 16.16
// amplitude, the 64-bit product's high word (rounded toward minus infinity).
std::int64_t WaveShift(std::uint32_t phase, std::int32_t amplitude) {
    // Bits 7 to 15 of the phase pick one of 512 entries, so a phase of 16384 reads entry 128, a
    // quarter turn. Higher bits are ignored, so the callers' phase may wrap at 2^32, a multiple of
    // 65536, without a jump in the wave.
    const std::int64_t s = SineTableEntry(static_cast<int>((phase >> 7) & 511u));
    // An entry of 65536 and an amplitude of 524288, which is 8 pixels in 16.16, multiply to 2^35
    // and shift down to 8. Rounding is lopsided near zero: a tiny negative product gives -1, a
    // tiny positive one 0.
    return static_cast<std::int32_t>((s * amplitude) >> 32);
}

template <class Px> std::int32_t WaveColumns(BltParams& params) {
    Frame f{};
    if (!PrepareFrame<Px>(params, f))
        return 0;
    const auto amplitude = static_cast<std::int32_t>(params.m_param0);
    std::uint32_t phase = params.m_param2;
    // The phase advances in the loop header, so a column skipped by continue still takes its place
    // in the wave.
    for (std::int64_t i = 0; i < f.width; ++i, phase += params.m_param1) {
        const std::int64_t d = WaveShift(phase, amplitude);
        // A positive shift moves the column down. With height 10 and shift 3, destination rows 3
        // to 9 take source rows 0 to 6; with shift -3, rows 0 to 6 take 3 to 9. Uncovered rows
        // keep what they held, and a shift of the full height or more leaves nothing to copy.
        const std::int64_t top = std::max<std::int64_t>(0, d), bottom = std::min(f.height, f.height + d);
        if (top >= bottom)
            continue;
        std::uint8_t* out = f.dest + top * f.destPitch + i * Px::kDest;
        const std::uint8_t* in = f.source + (top - d) * f.sourcePitch + i * Px::kSource;
        for (std::int64_t j = top; j < bottom; ++j, out += f.destPitch, in += f.sourcePitch)
            Px::Copy(out, in);
    }
    return 1;
}

template <class Px> std::int32_t WaveRows(BltParams& params) {
    Frame f{};
    if (!PrepareFrame<Px>(params, f))
        return 0;
    const auto amplitude = static_cast<std::int32_t>(params.m_param0);
    std::uint32_t phase = params.m_param2;
    for (std::int64_t j = 0; j < f.height; ++j, phase += params.m_param1) {
        const std::int64_t d = WaveShift(phase, amplitude);
        // A positive shift moves the row right, clipped as in WaveColumns. The test below also
        // keeps a negative length away from Run when the shift exceeds the width.
        const std::int64_t left = std::max<std::int64_t>(0, d), right = std::min(f.width, f.width + d);
        if (left < right)
            Px::Run(f.dest + j * f.destPitch + left * Px::kDest,
                    f.source + j * f.sourcePitch + (left - d) * Px::kSource, right - left);
    }
    return 1;
}

// Turns the runtime pair into a compile-time Pixels type, so the inner loops carry no format
// switch. A value outside the four pairs answers 0.
template <class Worker> std::int32_t ByPair(PatternPair pair, Worker&& worker) {
    switch (pair) {
    case PatternPair::A8ToA8:
        return worker.template operator()<Pixels<PatternPair::A8ToA8>>();
    case PatternPair::A8ToArgb:
        return worker.template operator()<Pixels<PatternPair::A8ToArgb>>();
    case PatternPair::Same32:
        return worker.template operator()<Pixels<PatternPair::Same32>>();
    case PatternPair::Mixed32:
        return worker.template operator()<Pixels<PatternPair::Mixed32>>();
    }
    return 0;
}

std::int32_t Draw(CImage* dest, BltMode mode, CImage* source, std::int32_t x, std::int32_t y, const RECT* sourceRect,
                  std::uint32_t p0, std::uint32_t p1, std::uint32_t p2, std::uint32_t word2) {
    if (dest == nullptr || source == nullptr)
        return 0;
    BltParams params;
    const POINT point{x, y};
    params.SetSource(source->GetDesc(), sourceRect);
    params.SetDest(dest->GetDesc(), &point, nullptr, 0);
    params.SetParams(p0, p1, p2);
    params.m_word2 = word2;
    return BltBlend(dest, mode, source, params);
}

} // namespace

// The pair is written only on success. A8 into X8R8G8B8 and a 32-bit source into A8 are among the
// combinations refused.
bool PatternPairOf(std::uint32_t sourceFormat, std::uint32_t destFormat, PatternPair* pair) {
    if (sourceFormat == 1 && destFormat == 1)
        *pair = PatternPair::A8ToA8;
    else if (sourceFormat == 1 && destFormat == 9)
        *pair = PatternPair::A8ToArgb;
    else if ((sourceFormat == 8 || sourceFormat == 9) && (destFormat == 8 || destFormat == 9))
        *pair = sourceFormat == destFormat ? PatternPair::Same32 : PatternPair::Mixed32;
    else
        return false;
    return true;
}

std::int32_t CopyStripeRows(PatternPair pair, BltParams& params) {
    return ByPair(pair, [&]<class Px>() { return StripeRows<Px>(params); });
}
std::int32_t CopyStripeColumns(PatternPair pair, BltParams& params) {
    return ByPair(pair, [&]<class Px>() { return StripeColumns<Px>(params); });
}
std::int32_t CopyRandomPixels(PatternPair pair, BltParams& params) {
    return ByPair(pair, [&]<class Px>() { return RandomPixels<Px>(params); });
}
std::int32_t CopyRandomSpans(PatternPair pair, BltParams& params) {
    return ByPair(pair, [&]<class Px>() { return RandomSpans<Px>(params); });
}
std::int32_t CopyWaveColumns(PatternPair pair, BltParams& params) {
    return ByPair(pair, [&]<class Px>() { return WaveColumns<Px>(params); });
}
std::int32_t CopyWaveRows(PatternPair pair, BltParams& params) {
    return ByPair(pair, [&]<class Px>() { return WaveRows<Px>(params); });
}

std::int32_t BltStripeRows(CImage* dest, CImage* source, std::int32_t x, std::int32_t y, std::int32_t step,
                           std::int32_t bandWidth, const RECT* sourceRect) {
    return Draw(dest, BltMode::StripeRows, source, x, y, sourceRect, static_cast<std::uint32_t>(step), 0, 0,
                static_cast<std::uint32_t>(bandWidth));
}

std::int32_t BltStripeColumns(CImage* dest, CImage* source, std::int32_t x, std::int32_t y, std::int32_t step,
                              std::int32_t bandWidth, const RECT* sourceRect) {
    return Draw(dest, BltMode::StripeColumns, source, x, y, sourceRect, static_cast<std::uint32_t>(step), 0, 0,
                static_cast<std::uint32_t>(bandWidth));
}

std::int32_t BltWaveColumns(CImage* dest, CImage* source, std::int32_t x, std::int32_t y, std::int32_t amplitude,
                            std::uint32_t phaseStep, std::uint32_t phase, const RECT* sourceRect) {
    // The amplitude passes through unsigned and is cast back in the worker, so a negative one
    // survives and flips the wave.
    return Draw(dest, BltMode::WaveColumns, source, x, y, sourceRect, static_cast<std::uint32_t>(amplitude), phaseStep,
                phase, 0);
}

std::int32_t BltWaveRows(CImage* dest, CImage* source, std::int32_t x, std::int32_t y, std::int32_t amplitude,
                         std::uint32_t phaseStep, std::uint32_t phase, const RECT* sourceRect) {
    return Draw(dest, BltMode::WaveRows, source, x, y, sourceRect, static_cast<std::uint32_t>(amplitude), phaseStep,
                phase, 0);
}
