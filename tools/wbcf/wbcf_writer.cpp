// WBCF writer: value codes, forward transforms, quantisers and file layout.
#include "tools/wbcf/wbcf_writer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace wbcf_writer {

namespace {

// Encodes interleaved 16-bit samples into WBCF files. EncodeWbcf checks the settings, cuts the
// input into rows of rowLength frames and asks Encoder for one byte block per row: modes 0, 1 and
// 64 code each row by itself, while modes from 256 up transform windows that overlap by half. The
// blocks write their values through the variable-length codes into a CBitString. AssembleWbcf then
// joins the blocks behind a header and an offset table. Blocks are independent except in the
// banded modes, where EncodeWbcf carries the silence of the previous block forward.
constexpr std::uint32_t kHeaderSize = 96;

// The limits are tested before rounding, so the cast can't overflow. Halves round away from zero:
// -2.5 becomes -3.
std::int16_t Saturate(double v) {
    if (v >= 32767.0)
        return 32767;
    if (v <= -32768.0)
        return -32768;
    return static_cast<std::int16_t>(std::lround(v));
}

void PutLe16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void PutLe32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The position of the highest set bit, counted from one: 5 gives 3, and 0 gives 0.
std::uint32_t BitLength(std::uint32_t v) {
    std::uint32_t n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

bool IsPowerOfTwo(std::uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// The reader's band layout, written out independently of it.
std::uint32_t BandOf(std::uint64_t f) {
    static const std::uint64_t edges[15] = {200,  400,  600,  800,  1000,  1400,  1800, 2600,
                                            3400, 4200, 6000, 8000, 10000, 12000, 16000};
    std::uint32_t band = 0;
    // Counts the edges at or below f, so an edge belongs to the upper band: 199 is in band 0, 200
    // in band 1, and 16000 or more in band 15.
    for (std::uint64_t e : edges)
        band += e <= f;
    return band;
}

// The base quantiser unit at frequency f, coarsest at the low end and finest from 251 to 7999. The
// low limits are inclusive and the high ones are not: 250 gives 3, 251 gives 1 and 8000 gives 3.
std::uint32_t MultiplierOf(std::uint64_t f) {
    if (f <= 30)
        return 315;
    if (f <= 60)
        return 45;
    if (f <= 125)
        return 10;
    if (f <= 250)
        return 3;
    if (f < 8000)
        return 1;
    if (f < 16000)
        return 3;
    return 10;
}

// Zero stands for no limit; Quantised then codes the whole row.
std::uint32_t BandLimitOf(std::uint16_t mode) {
    return mode == 259 ? 16000 : mode == 260 ? 12000 : 0;
}

} // namespace

// Appends the low n bits of value, highest first, and ignores the bits above them. A zero byte is
// started whenever the count reaches a multiple of 8, so the unused tail of the last byte stays
// zero. Put(5, 3) on an empty string gives the byte 0xA0.
void CBitString::Put(std::uint32_t value, std::uint32_t n) {
    for (std::uint32_t i = n; i-- > 0;) {
        if (m_bits % 8 == 0)
            m_bytes.push_back(0);
        if ((value >> i) & 1)
            m_bytes.back() |= static_cast<std::uint8_t>(0x80 >> (m_bits % 8));
        ++m_bits;
    }
}

// Other characters are skipped, so bit patterns may be grouped with spaces.
void CBitString::PutText(const std::string& bits) {
    for (char c : bits)
        if (c == '0' || c == '1')
            Put(c == '1', 1);
}

std::vector<std::uint8_t> BitsToBytes(const std::string& bits) {
    CBitString s;
    s.PutText(bits);
    return s.Bytes();
}

// A sign bit and a 3-bit class come first, then the offset within a power-of-two range. Classes 0
// to 6 stand for n from 5 to 11; class 7 is followed by a 3-bit selector for the other ranges. For
// 100, n is 6 and m is 36, so the code is 0001 100100.
void WriteCoefficient(CBitString& out, std::int16_t value) {
    const std::int32_t v = value;
    // Values from -2 to 1 use selector 0 and one more bit: -2 and 0 write 0, -1 and 1 write 1.
    if (v >= -2 && v <= 1) {
        const bool negative = v < 0;
        out.Put((negative ? 8u : 0u) | 7u, 4);
        out.Put(0, 3);
        out.Put(static_cast<std::uint32_t>(negative ? v + 2 : v), 1);
        return;
    }
    const bool negative = v < 0;
    // Positive values lie in [2^n, 2^(n+1)), negative ones in [-2^(n+1), -2^n).
    const std::uint32_t n = negative ? BitLength(static_cast<std::uint32_t>(-v - 1)) - 1 : BitLength(v) - 1;
    const std::uint32_t m = static_cast<std::uint32_t>(negative ? v + (1 << (n + 1)) : v - (1 << n));
    const std::uint32_t sign = negative ? 8u : 0u;
    if (n >= 5 && n <= 11) {
        out.Put(sign | (n - 5), 4);
    } else {
        out.Put(sign | 7u, 4);
        // Selectors 1 to 4 are n itself and 5 to 7 mean n from 12 to 14, so none collides with the
        // 0 used for small values.
        out.Put(n <= 4 ? n : n - 7, 3);
    }
    out.Put(m, n);
}

// Tries every code and keeps the one that lands nearest to target, taking the shorter code on a
// tie. It returns the sample actually reached, which the caller must pass as the next previous, so
// that coding errors do not pile up. From 0 to a target of 101, the best step is 100, and the next
// delta starts at 100.
std::int16_t WriteDelta(CBitString& out, std::int16_t previous, std::int16_t target) {
    struct Choice {
        std::uint32_t bits;  // the whole code, right-aligned
        std::uint32_t width; // its length in bits
        std::int32_t delta;
    };
    // Built once, on the first call, and shared by later calls.
    static const std::vector<Choice> choices = [] {
        std::vector<Choice> choices;
        choices.push_back({0x38, 6, 0});         // 111 000
        choices.push_back({0x3F, 6, 0x8000});    // 111 111
        for (std::uint32_t m = 0; m < 32; ++m) { // 111 001 m
            const std::int32_t d = static_cast<std::int32_t>(m & 15) + 1;
            choices.push_back({(0x39u << 5) | m, 11, (m & 16) ? -d : d});
        }
        // Steps of 17 to 32 times 2^shift, with either sign. Shifts 3 to 9 get the 3-bit prefixes
        // 0 to 6; the others share the prefix 111 and take the 3-bit values that the entries above
        // leave free, so no code is the start of another.
        for (std::uint32_t shift = 0; shift <= 11; ++shift) {
            std::uint32_t prefix = 0;
            std::uint32_t width = 0;
            if (shift <= 2) {
                prefix = 0x38 | (shift + 2);
                width = 6;
            } else if (shift <= 9) {
                prefix = shift - 3;
                width = 3;
            } else {
                prefix = 0x38 | (shift - 5);
                width = 6;
            }
            for (std::uint32_t m = 0; m < 32; ++m) {
                const std::int32_t d = (static_cast<std::int32_t>(m & 15) + 17) << shift;
                choices.push_back({(prefix << 5) | m, width + 5, (m & 16) ? -d : d});
            }
        }
        return choices;
    }();
    const Choice* best = nullptr;
    std::int32_t bestError = 0;
    std::int16_t bestSample = 0;
    for (const Choice& c : choices) {
        // The sum wraps at 16 bits, so 32767 plus 1 gives -32768. The error is measured after
        // wrapping, which lets a large step reach a target by going round.
        const auto sample = static_cast<std::int16_t>(
            static_cast<std::uint16_t>(static_cast<std::uint16_t>(previous) + static_cast<std::uint32_t>(c.delta)));
        const std::int32_t error = std::abs(std::int32_t{sample} - target);
        if (best == nullptr || error < bestError || (error == bestError && c.width < best->width)) {
            best = &c;
            bestError = error;
            bestSample = sample;
        }
    }
    out.Put(best->bits, best->width);
    return bestSample;
}

// Writes one nonzero level. The 3-bit prefix is the bit length for magnitudes 1 to 63, and 7 for
// the longer forms; prefix 0 belongs to WriteZeroRun. Banded sends zeros there and never here.
void WriteLevel(CBitString& out, std::int16_t value) {
    const std::int32_t v = value;
    const bool negative = v < 0;
    const std::uint32_t magnitude = static_cast<std::uint32_t>(negative ? -v : v);
    if (magnitude >= 1 && magnitude < 64) {
        const std::uint32_t p = BitLength(magnitude);
        const std::uint32_t h = 1u << (p - 1);
        out.Put(p, 3);
        // The top bit of a magnitude is implied by p, so its place carries the sign: 5 is 011 001
        // and -5 is 011 101.
        out.Put((magnitude - h) | (negative ? h : 0), p);
        return;
    }
    // Seven ranges cover 64 to 4127: 64 to 95 for k = 0, 96 to 159 for k = 1, and so on, each
    // twice as wide as the last. Of the 7 bits after the prefix, k ones and a zero name the range
    // and the remaining 6 - k hold the top of m; 2k more bits hold the rest. For 100, k is 1 and m
    // is 4, giving 111 1000001 00.
    for (std::uint32_t k = 0; k < 7; ++k) {
        const std::uint32_t h = 1u << (k + 5);
        if (magnitude >= h + 32 && magnitude < 2 * h + 32) {
            const std::uint32_t m = (magnitude - 32 - h) | (negative ? h : 0);
            const std::uint32_t ones = (0x7Fu << (7 - k)) & 0x7F;
            out.Put(7, 3);
            out.Put(ones | (m >> (2 * k)), 7);
            if (k > 0)
                out.Put(m & ((1u << (2 * k)) - 1), 2 * k);
            return;
        }
    }
    // Seven ones match none of the ranges, so they can announce the raw 16-bit value.
    out.Put(7, 3);
    out.Put(0x7F, 7);
    out.Put(static_cast<std::uint16_t>(value), 16);
}

// A run of 1 to 15 is written as run - 1 ones and a zero, so 3 gives 000 110. Fifteen ones mean
// that the rest of the row is zero. Both 0 and anything above 15 produce that ending, so a longer
// run inside a row must be split by the caller.
void WriteZeroRun(CBitString& out, std::uint32_t run) {
    out.Put(0, 3);
    if (run == 0 || run >= 16) {
        out.Put(0x7FFF, 15);
        return;
    }
    for (std::uint32_t i = 1; i < run; ++i)
        out.Put(1, 1);
    out.Put(0, 1);
}

// Offsets count from the start of the file, so with two blocks the first is 96 + 8 = 104. Header
// bytes that are not set below stay zero.
std::vector<std::uint8_t> AssembleWbcf(const WbcfFileFields& fields,
                                       const std::vector<std::vector<std::uint8_t>>& blocks) {
    const std::size_t tableEnd = kHeaderSize + 4 * blocks.size();
    std::vector<std::uint8_t> out(tableEnd, 0);
    std::size_t largest = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // Must come before the insert, while the size still equals this block's start.
        PutLe32(out, kHeaderSize + 4 * i, static_cast<std::uint32_t>(out.size()));
        out.insert(out.end(), blocks[i].begin(), blocks[i].end());
        largest = std::max(largest, blocks[i].size());
    }
    out[0] = 'W';
    out[1] = 'B';
    out[2] = 'C';
    out[3] = 'F';
    // The total length is known only once the blocks are in place.
    PutLe32(out, 4, static_cast<std::uint32_t>(out.size()));
    PutLe16(out, 8, fields.mode);
    PutLe16(out, 10, fields.channels);
    PutLe16(out, 12, fields.bitsPerSample);
    PutLe32(out, 16, fields.sampleRate);
    PutLe32(out, 20, static_cast<std::uint32_t>(blocks.size()));
    PutLe32(out, 24, fields.totalSamples);
    PutLe32(out, 28, fields.blockLength);
    PutLe32(out, 32, static_cast<std::uint32_t>(largest));
    return out;
}

// Correlates the row with each Walsh function and divides by n, truncating toward zero. The length
// must be a power of two, since the index reversal works on exactly log2(n) bits; EncodeWbcf
// enforces this. With n = 4, k = 1 gives natural index 2 and the signs + + - -, which change once;
// k = 3 gives index 1 and + - + -, which change three times.
std::vector<std::int16_t> WalshForward(const std::vector<std::int16_t>& samples) {
    const std::size_t n = samples.size();
    std::uint32_t bits = 0;
    while ((std::size_t{1} << bits) < n)
        ++bits;
    std::vector<std::int16_t> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        // Sequency k is Walsh function bitreverse(gray(k)) in natural order.
        const std::size_t gray = k ^ (k >> 1);
        std::size_t natural = 0;
        for (std::uint32_t b = 0; b < bits; ++b)
            if (gray & (std::size_t{1} << b))
                natural |= std::size_t{1} << (bits - 1 - b);
        std::int64_t sum = 0;
        for (std::size_t i = 0; i < n; ++i)
            sum += (std::popcount(i & natural) & 1) ? -samples[i] : samples[i];
        out[k] = static_cast<std::int16_t>(std::clamp<std::int64_t>(sum / static_cast<std::int64_t>(n), -32768, 32767));
    }
    return out;
}

// Turns 2N samples into N coefficients. N must be even, because the fold splits the window at N/2
// and 3N/2.
std::vector<double> LappedForward(const std::vector<double>& window) {
    const std::size_t n = window.size() / 2;
    const double pi = std::numbers::pi;
    // Windowed input folded into N values whose DCT-IV is the result.
    std::vector<double> folded(n, 0.0);
    for (std::size_t i = 0; i < 2 * n; ++i) {
        // The index is mirrored at the middle, so the window is symmetric. The squares of its
        // values at i and i + N add up to one, which lets overlapping blocks be windowed again and
        // summed without a change in level.
        const double s = std::sin(pi * (static_cast<double>(std::min(i, 2 * n - 1 - i)) + 0.5) / (2.0 * n));
        const double z = window[i] * std::sin(pi / 2 * s * s);
        if (i < n / 2)
            folded[n / 2 - 1 - i] += z;
        else if (i < 3 * n / 2)
            folded[i - n / 2] += z;
        else
            folded[5 * n / 2 - 1 - i] -= z;
    }
    // cos(pi (2m+1)(2k+1) / 4N) repeats with period 8N in the product.
    std::vector<double> table(8 * n);
    for (std::size_t i = 0; i < 8 * n; ++i)
        table[i] = std::cos(pi * static_cast<double>(i) / (4.0 * n));
    std::vector<double> out(n, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        double sum = 0;
        for (std::size_t m = 0; m < n; ++m)
            sum += folded[m] * table[((2 * m + 1) * (2 * k + 1)) % (8 * n)];
        out[k] = sum * 2.0 / static_cast<double>(n);
    }
    return out;
}

namespace {

// Borrows the caller's samples, which must outlive it. Its methods are const and keep nothing
// between blocks.
struct Encoder {
    const std::int16_t* samples;
    std::size_t frames;
    WbcfEncodeOptions o;

    // Frames outside the input read as silence. The lapped windows rely on this before the first
    // frame and after the last.
    double Sample(std::int64_t frame, std::uint32_t channel) const {
        if (frame < 0 || static_cast<std::size_t>(frame) >= frames)
            return 0.0;
        return samples[static_cast<std::size_t>(frame) * o.channels + channel];
    }

    // Coefficients of coded block j of a lapped mode: the window over the
    // input blocks j - 1 and j, so that output block j holds input block j - 1.
    std::vector<double> Coefficients(std::size_t j, std::uint32_t channel) const {
        const std::size_t n = o.rowLength;
        std::vector<double> window(2 * n);
        // Computed in signed arithmetic because block 0 starts before the input: with rows of 64
        // it covers frames -64 to 63.
        const std::int64_t start = (static_cast<std::int64_t>(j) - 1) * static_cast<std::int64_t>(n);
        for (std::size_t i = 0; i < 2 * n; ++i)
            window[i] = Sample(start + static_cast<std::int64_t>(i), channel);
        return LappedForward(window);
    }

    std::vector<std::uint8_t> Plain(std::size_t j) const {
        CBitString out;
        const std::size_t first = j * o.rowLength;
        // The last row may be short: 100 frames in rows of 64 leave 36. The block index must lie
        // inside the input, or the subtraction would wrap.
        const std::size_t count = std::min<std::size_t>(o.rowLength, frames - first);
        for (std::uint32_t c = 0; c < o.channels; ++c) {
            if (o.mode == 0) {
                for (std::size_t i = 0; i < count; ++i)
                    out.Put(static_cast<std::uint16_t>(samples[(first + i) * o.channels + c]), 16);
            } else if (o.mode == 1) {
                // The first sample is stored whole, so each channel of each block can be decoded
                // without the block before it.
                std::int16_t previous = samples[first * o.channels + c];
                out.Put(static_cast<std::uint16_t>(previous), 16);
                for (std::size_t i = 1; i < count; ++i)
                    previous = WriteDelta(out, previous, samples[(first + i) * o.channels + c]);
            } else {
                // The transform needs a full row, so a short last one is padded with zeros.
                std::vector<std::int16_t> row(o.rowLength, 0);
                for (std::size_t i = 0; i < count; ++i)
                    row[i] = samples[(first + i) * o.channels + c];
                for (std::int16_t v : WalshForward(row))
                    WriteCoefficient(out, v);
            }
        }
        return out.Bytes();
    }

    std::vector<std::uint8_t> Lapped(std::size_t j) const {
        CBitString out;
        for (std::uint32_t c = 0; c < o.channels; ++c)
            for (double x : Coefficients(j, c))
                WriteCoefficient(out, Saturate(x));
        return out.Bytes();
    }

    // Quantised banded rows of block j (with the mid/side pairs formed).
    std::vector<std::vector<std::int16_t>> Quantised(std::size_t j,
                                                     std::vector<std::vector<std::uint32_t>>& shifts) const {
        const std::uint32_t p = o.rowLength;
        std::vector<std::vector<double>> rows;
        for (std::uint32_t c = 0; c < o.channels; ++c)
            rows.push_back(Coefficients(j, c));
        // Replaces each channel pair by its sum and half its difference; an odd last channel is
        // left as it is. Left 10 and right 4 become 14 and 3, and 14 / 2 plus or minus 3 restores
        // them.
        if (o.midSide)
            for (std::uint32_t c = 0; c + 1 < o.channels; c += 2)
                for (std::uint32_t i = 0; i < p; ++i) {
                    const double l = rows[c][i];
                    const double r = rows[c + 1][i];
                    rows[c][i] = l + r;
                    rows[c + 1][i] = (l - r) / 2;
                }
        const std::uint64_t nyquist = o.sampleRate / 2;
        const std::uint32_t limit = BandLimitOf(o.mode);
        // Coefficients from the band limit up are dropped. At 44100 Hz in mode 259, a row of 1024
        // keeps 16000 * 1024 / 22050 = 743.
        const std::uint32_t coded =
            (limit == 0 || limit >= nyquist) ? p : static_cast<std::uint32_t>(std::uint64_t{limit} * p / nyquist);
        // The coarsest shift each band allows: its smallest multiplier times
        // 2^shift stays at most the step.
        std::vector<std::uint32_t> smallest(16, 1000);
        for (std::uint32_t i = 0; i < coded; ++i) {
            const std::uint64_t f = std::uint64_t{i} * nyquist / p;
            smallest[BandOf(f)] = std::min(smallest[BandOf(f)], MultiplierOf(f));
        }
        std::vector<std::uint32_t> bandShift(16, 0);
        for (std::uint32_t b = 0; b < 16; ++b)
            while (bandShift[b] < 15 && smallest[b] * std::ldexp(1.0, static_cast<int>(bandShift[b]) + 1) <= o.step)
                ++bandShift[b];
        shifts.assign(o.channels, bandShift);
        std::vector<std::vector<std::int16_t>> out(o.channels, std::vector<std::int16_t>(coded, 0));
        for (std::uint32_t c = 0; c < o.channels; ++c)
            for (std::uint32_t i = 0; i < coded; ++i) {
                const std::uint64_t f = std::uint64_t{i} * nyquist / p;
                const double unit = MultiplierOf(f) * std::ldexp(1.0, static_cast<int>(bandShift[BandOf(f)]));
                // Keeps level times unit within 16 bits. A unit of 630 allows levels up to 52,
                // which is 32760.
                const double limitLevel = std::floor(32767.0 / unit);
                const double q = std::clamp(std::round(rows[c][i] / unit), -limitLevel, limitLevel);
                out[c][i] = static_cast<std::int16_t>(q);
            }
        return out;
    }

    // Codes one block and reports through silent whether all its levels were zero; the caller
    // passes that back as previousSilent for the next block.
    std::vector<std::uint8_t> Banded(std::size_t j, bool previousSilent, bool* silent) const {
        std::vector<std::vector<std::uint32_t>> shifts;
        const auto rows = Quantised(j, shifts);
        bool allZero = true;
        for (const auto& row : rows)
            for (std::int16_t v : row)
                allZero = allZero && v == 0;
        *silent = allZero;
        CBitString out;
        // The marker leaves the transform's history alone, so it is exact only
        // when that history is silent too.
        if (allZero && previousSilent) {
            out.Put(0, 8);
            return out.Bytes();
        }
        out.Put(o.midSide ? 0xF8 : 0xF0, 8);
        // Each channel is written as its 16 band shifts followed by its levels and zero runs.
        for (std::uint32_t c = 0; c < o.channels; ++c) {
            for (std::uint32_t s : shifts[c])
                out.Put(s, 4);
            const auto& row = rows[c];
            std::size_t i = 0;
            while (i < row.size()) {
                if (row[i] != 0) {
                    WriteLevel(out, row[i++]);
                    continue;
                }
                std::size_t end = i;
                while (end < row.size() && row[end] == 0)
                    ++end;
                // Trailing zeros take a single end code, whatever their number. A row that ends in
                // a nonzero level has no end code.
                if (end == row.size()) {
                    WriteZeroRun(out, 0);
                    break;
                }
                // Zeros before another level are split into runs of at most 15: 40 become 15, 15
                // and 10.
                while (i < end) {
                    const std::size_t run = std::min<std::size_t>(end - i, 15);
                    WriteZeroRun(out, static_cast<std::uint32_t>(run));
                    i += run;
                }
            }
        }
        return out.Bytes();
    }
};

} // namespace

// Returns an empty vector when the settings are refused. A null sample pointer is accepted only
// with zero frames.
std::vector<std::uint8_t> EncodeWbcf(const std::int16_t* samples, std::size_t frames,
                                     const WbcfEncodeOptions& options) {
    const std::uint16_t mode = options.mode;
    const bool known = mode == 0 || mode == 1 || mode == 64 || (mode >= 256 && mode <= 260);
    if (!known || options.channels == 0 || options.sampleRate == 0 || options.rowLength < 64 ||
        !IsPowerOfTwo(options.rowLength) || (samples == nullptr && frames > 0))
        return {};
    const Encoder encoder{samples, frames, options};
    // Rounds up, so 100 frames in rows of 64 make 2 blocks.
    const std::size_t inputBlocks = (frames + options.rowLength - 1) / options.rowLength;
    std::vector<std::vector<std::uint8_t>> blocks;
    if (mode < 256) {
        for (std::size_t j = 0; j < inputBlocks; ++j)
            blocks.push_back(encoder.Plain(j));
    } else {
        // One block more than the input: the first only primes the transform.
        bool previousSilent = true;
        for (std::size_t j = 0; j <= inputBlocks; ++j) {
            if (mode == 256) {
                blocks.push_back(encoder.Lapped(j));
            } else {
                bool silent = false;
                blocks.push_back(encoder.Banded(j, previousSilent, &silent));
                previousSilent = silent;
            }
        }
    }
    WbcfFileFields fields;
    fields.mode = mode;
    fields.channels = options.channels;
    fields.sampleRate = options.sampleRate;
    // Both this count and the block length cover all channels together: stereo rows of 64 give a
    // block length of 128.
    fields.totalSamples = static_cast<std::uint32_t>(frames * options.channels);
    fields.blockLength = options.rowLength * options.channels;
    return AssembleWbcf(fields, blocks);
}

} // namespace wbcf_writer
