// The value readers and block decoding of the WBCF modes.
#include "sound/wbcf/wbcf_block.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Each edge is the first frequency of the next band, so 200 already belongs to band 1. The
// searches stop at band 15 and never go past the last entry.
constexpr std::uint64_t kBandEdges[16] = {200,  400,  600,  800,  1000,  1400,  1800,  2600,
                                          3400, 4200, 6000, 8000, 10000, 12000, 16000, 2147483647};

// value m + 2^n, or m - 2^(n+1) with the sign bit.
std::int16_t SignedMagnitude(CBitReader& reader, std::uint32_t n, bool negative) {
    // With n = 5 and m = 3 this gives 35, or -61 with the sign bit. The negative is not the mirror
    // of the positive: m counts up from the lowest value in both cases.
    const std::int32_t m = static_cast<std::int32_t>(reader.ReadBits(n));
    return static_cast<std::int16_t>(negative ? m - (1 << (n + 1)) : m + (1 << n));
}

// Multipliers by frequency: each holds up to and including its last frequency.
struct MultiplierRange {
    std::uint64_t last;
    std::uint32_t multiplier;
};
constexpr MultiplierRange kMultipliers[] = {
    {30, 315}, {60, 45}, {125, 10}, {250, 3}, {7999, 1}, {15999, 3}, {~std::uint64_t{0}, 10}};

const MultiplierRange& MultiplierRangeOf(std::uint64_t f) {
    const MultiplierRange* r = kMultipliers;
    // The last range ends at the largest 64-bit value, so the search stops inside the table for
    // any frequency.
    while (f > r->last)
        ++r;
    return *r;
}

} // namespace

bool IsKnownWbcfMode(std::uint16_t mode) {
    return mode == WbcfMode::Raw || mode == WbcfMode::Delta || mode == WbcfMode::Walsh ||
           (mode >= WbcfMode::Lapped && mode <= WbcfMode::LappedBanded12k);
}

std::uint32_t WbcfBandLimit(std::uint16_t mode) {
    if (mode == WbcfMode::LappedBanded16k)
        return 16000;
    if (mode == WbcfMode::LappedBanded12k)
        return 12000;
    return 0;
}

std::uint32_t WbcfCodedCount(std::uint32_t rowLength, std::uint32_t sampleRate, std::uint32_t bandLimit) {
    const std::uint32_t nyquist = sampleRate / 2;
    if (bandLimit == 0 || bandLimit >= nyquist)
        return rowLength;
    // For a rate of 44100, a limit of 16000 and rows of 1024, this is 16000 * 1024 / 22050 = 743
    // coded positions. The test above also keeps the divisor from being 0.
    return static_cast<std::uint32_t>(std::uint64_t{bandLimit} * rowLength / nyquist);
}

std::uint32_t WbcfBandOf(std::uint64_t frequency) {
    std::uint32_t band = 0;
    // Frequency 1000 passes the edges 200, 400, 600, 800 and 1000 and lands in band 5.
    while (band < 15 && kBandEdges[band] <= frequency)
        ++band;
    return band;
}

std::uint32_t WbcfMultiplierOf(std::uint64_t f) {
    return MultiplierRangeOf(f).multiplier;
}

std::int16_t ReadCoefficient(CBitReader& reader) {
    // The head holds a sign bit and a 3-bit size class. Classes 0 to 6 read 5 to 11 more bits and
    // cover the positive values 32 to 4095; class 7 leads to a second class for the sizes outside
    // that range.
    const std::uint32_t head = reader.ReadBits(4);
    const bool negative = (head & 8) != 0;
    const std::uint32_t c = head & 7;
    if (c < 7)
        return SignedMagnitude(reader, c + 5, negative);
    const std::uint32_t e = reader.ReadBits(3);
    if (e == 0) {
        // The smallest class has a single bit: 0 or 1, or with the sign -2 or -1.
        const std::int32_t b = static_cast<std::int32_t>(reader.ReadBits(1));
        return static_cast<std::int16_t>(negative ? b - 2 : b);
    }
    // Classes 1 to 4 read as many bits and give 2 to 31; classes 5 to 7 read 12 to 14 bits and
    // give 4096 to 32767. This closes the gaps on both sides of the short codes.
    return SignedMagnitude(reader, e <= 4 ? e : e + 7, negative);
}

std::int16_t ReadDelta(CBitReader& reader, std::int16_t previous) {
    // The prefix picks the step size. Values 0 to 6 give shifts 3 to 9, for differences from 136
    // to 16384; 7 leads to a second prefix for the smaller and larger ones.
    const std::uint32_t p = reader.ReadBits(3);
    std::uint32_t m = 0;
    std::int32_t shift = -1;
    std::int32_t delta = 0;
    if (p < 7) {
        m = reader.ReadBits(5);
        shift = static_cast<std::int32_t>(p) + 3;
    } else {
        const std::uint32_t q = reader.ReadBits(3);
        // Here 1 gives exact differences of 1 to 16, 2 to 4 give shifts 0 to 2, and 5 and 6 give
        // shifts 10 and 11. With 0 nothing is added and the previous sample repeats.
        if (q == 1) {
            m = reader.ReadBits(5);
            delta = static_cast<std::int32_t>(m & 15) + 1;
            if (m & 16)
                delta = -delta;
        } else if (q >= 2 && q <= 4) {
            m = reader.ReadBits(5);
            shift = static_cast<std::int32_t>(q) - 2;
        } else if (q == 5 || q == 6) {
            m = reader.ReadBits(5);
            shift = static_cast<std::int32_t>(q) + 5;
        } else if (q == 7) {
            delta = 0x8000;
        }
    }
    if (shift >= 0) {
        // The low four bits of m choose one of sixteen steps and bit 16 is the sign. For p = 2 and
        // m = 19 the shift is 5, so (3 + 17) << 5 = 640 is subtracted.
        delta = (static_cast<std::int32_t>(m & 15) + 17) << shift;
        if (m & 16)
            delta = -delta;
    }
    // The sum wraps at 16 bits and is not limited: 32000 + 1024 becomes -32512.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(previous) + static_cast<std::uint32_t>(delta));
}

WbcfRunLevel ReadRunLevel(CBitReader& reader) {
    const std::uint32_t p = reader.ReadBits(3);
    if (p == 0) {
        // Up to fifteen 1 bits, then a 0 unless all fifteen came.
        const std::uint32_t ones = static_cast<std::uint32_t>(std::countl_one(reader.PeekBits(15) << 17));
        if (ones >= 15) {
            reader.Consume(15);
            return {0, 0};
        }
        reader.Consume(ones + 1);
        return {0, ones + 1};
    }
    if (p < 7) {
        // The top bit of m is the sign and the rest is added to h. For p = 3 and m = 6, h is 4 and
        // the magnitude 2 + 4 = 6, so the value is -6. These codes cover magnitudes 1 to 63.
        const std::uint32_t m = reader.ReadBits(p);
        const std::uint32_t h = 1u << (p - 1);
        const std::int32_t magnitude = static_cast<std::int32_t>((m & (h - 1)) + h);
        return {static_cast<std::int16_t>((m & h) ? -magnitude : magnitude), 0};
    }
    const std::uint32_t t = reader.ReadBits(7);
    std::uint32_t k = 0;
    // The leading ones of t give the size class k. Seven of them mean that the value follows as 16
    // plain bits.
    while (k < 7 && (t & (0x40u >> k)))
        ++k;
    if (k == 7)
        return {static_cast<std::int16_t>(static_cast<std::uint16_t>(reader.ReadBits(16))), 0};
    const std::uint32_t h = 1u << (k + 5);
    std::uint32_t m = t & (0x3Fu >> k);
    // The bits of t left after the prefix are the top of m, and 2k more are read to make k + 6
    // bits. With the added 32 the classes join up: 64 to 95 for k = 0, 96 to 159 for k = 1, and so
    // on to 4127.
    if (k > 0)
        m = (m << (2 * k)) | reader.ReadBits(2 * k);
    const std::int32_t magnitude = static_cast<std::int32_t>((m & (h - 1)) + h + 32);
    return {static_cast<std::int16_t>((m & h) ? -magnitude : magnitude), 0};
}

void DecodeBandedBlock(const WbcfBlockLayout& layout, CBitReader& reader, IWbcfTransform& transform,
                       std::int16_t* planar) {
    const std::uint32_t p = layout.rowLength;
    const std::uint32_t channels = layout.channels;
    const std::uint64_t area = std::uint64_t{p} * channels;
    const std::uint32_t coded = WbcfCodedCount(p, layout.sampleRate, WbcfBandLimit(layout.mode));

    const std::uint32_t head = reader.ReadBits(8);
    // The upper four bits must all be set for a block with content; otherwise nothing more is read
    // from the stream.
    if ((head & 0xF0) != 0xF0) {
        // Silence: the transform's history is left as it was.
        std::memset(planar, 0, area * sizeof(std::int16_t));
        return;
    }
    const bool midSide = (head & 8) != 0;
    // Mid and side rows are decoded into the second half of planar and combined into the first, so
    // planar must have room for twice the area.
    std::int16_t* target = midSide ? planar + area : planar;
    const std::uint64_t nyquist = layout.sampleRate / 2;

    for (std::uint32_t c = 0; c < channels; ++c) {
        std::int16_t* row = target + std::uint64_t{c} * p;
        std::uint32_t shifts[16];
        // Each channel starts with sixteen shifts of 0 to 15, one for each band, ahead of its run
        // and level codes.
        for (std::uint32_t& s : shifts)
            s = reader.ReadBits(4);
        std::uint32_t i = 0;
        while (i < coded) {
            const WbcfRunLevel code = ReadRunLevel(reader);
            if (code.value != 0) {
                row[i++] = code.value;
                continue;
            }
            const std::uint32_t left = coded - i;
            // Run 0 and runs that are too long both end at the coded part. The run is at least 1,
            // so the loop moves on with each code and never writes past the row.
            const std::uint32_t run = (code.run == 0 || code.run > left) ? left : code.run;
            std::fill_n(row + i, run, std::int16_t{0});
            i += run;
        }
        // Positions above the band limit are not in the stream and must be cleared before the
        // inverse transform reads them.
        std::fill(row + coded, row + p, std::int16_t{0});

        // Frequencies only grow with k: band and multiplier move on in step.
        std::uint32_t band = 0;
        std::uint64_t nextEdge = kBandEdges[0];
        std::uint32_t multiplier = kMultipliers[0].multiplier;
        std::uint64_t multiplierEnd = kMultipliers[0].last;
        for (std::uint32_t k = 0; k < coded; ++k) {
            if (row[k] == 0)
                continue;
            // At a rate of 44100 with rows of 1024, k = 100 stands for 100 * 22050 / 1024 = 2153,
            // which is band 7 with multiplier 1. Zeros were skipped above, so the band search may
            // have to pass several edges at once.
            const std::uint64_t f = std::uint64_t{k} * nyquist / p;
            while (band < 15 && f >= nextEdge)
                nextEdge = kBandEdges[++band];
            if (f > multiplierEnd) {
                const MultiplierRange& range = MultiplierRangeOf(f);
                multiplier = range.multiplier;
                multiplierEnd = range.last;
            }
            const std::uint32_t shift = shifts[band];
            // The scaling is unsigned, so an overflow wraps and the low 16 bits are kept. A level
            // of 5 with shift 2 and multiplier 3 becomes 60.
            std::uint32_t v = static_cast<std::uint32_t>(static_cast<std::int32_t>(row[k]));
            if (shift >= 1)
                v <<= shift;
            if (multiplier >= 2)
                v *= multiplier;
            row[k] = static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
        }
    }

    if (midSide) {
        const std::int16_t* source = planar + area;
        std::uint32_t c = 0;
        for (; c + 1 < channels; c += 2) {
            const std::int16_t* mid = source + std::uint64_t{c} * p;
            const std::int16_t* side = mid + p;
            std::int16_t* first = planar + std::uint64_t{c} * p;
            std::int16_t* second = first + p;
            for (std::uint32_t i = 0; i < p; ++i) {
                // The halving rounds toward zero: mid 7 and side 2 give 3 + 2 = 5 and 3 - 2 = 1.
                const std::int32_t half = mid[i] / 2;
                first[i] = static_cast<std::int16_t>(half + side[i]);
                second[i] = static_cast<std::int16_t>(half - side[i]);
            }
        }
        // A last channel without a partner is taken as coded.
        if (c < channels)
            std::memcpy(planar + std::uint64_t{c} * p, source + std::uint64_t{c} * p, p * sizeof(std::int16_t));
    }

    // The inverse runs only after mid and side are undone, so it gets each channel's own
    // coefficients along with the channel's index.
    for (std::uint32_t c = 0; c < channels; ++c)
        transform.Inverse(planar + std::uint64_t{c} * p, c);
}

void DecodeWbcfBlock(const WbcfBlockLayout& layout, CBitReader& reader, IWbcfTransform& transform, std::int16_t* planar,
                     std::int16_t* output) {
    const std::uint32_t p = layout.rowLength;
    const std::uint32_t channels = layout.channels;
    // A short block fills only part of each row: 1000 samples in two channels give 500 each, and
    // Raw and Delta set the rest to zero. The other modes decode whole rows. The channel count
    // must not be 0.
    const std::uint32_t perChannel = std::min(layout.samples / channels, p);
    switch (layout.mode) {
    case WbcfMode::Raw:
        for (std::uint32_t c = 0; c < channels; ++c) {
            std::int16_t* row = planar + std::uint64_t{c} * p;
            for (std::uint32_t i = 0; i < perChannel; ++i)
                row[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(reader.ReadBits(16)));
            std::fill(row + perChannel, row + p, std::int16_t{0});
        }
        break;
    case WbcfMode::Delta:
        for (std::uint32_t c = 0; c < channels; ++c) {
            std::int16_t* row = planar + std::uint64_t{c} * p;
            std::uint32_t i = 0;
            if (perChannel > 0) {
                // The first sample of each channel is stored in full, and each later one builds on
                // the sample before it in the same row.
                row[0] = static_cast<std::int16_t>(static_cast<std::uint16_t>(reader.ReadBits(16)));
                for (i = 1; i < perChannel; ++i)
                    row[i] = ReadDelta(reader, row[i - 1]);
            }
            std::fill(row + i, row + p, std::int16_t{0});
        }
        break;
    case WbcfMode::Walsh:
    case WbcfMode::Lapped:
        for (std::uint32_t c = 0; c < channels; ++c) {
            std::int16_t* row = planar + std::uint64_t{c} * p;
            for (std::uint32_t i = 0; i < p; ++i)
                row[i] = ReadCoefficient(reader);
            transform.Inverse(row, c);
        }
        break;
    case WbcfMode::LappedBanded:
    case WbcfMode::LappedBandedAlt:
    case WbcfMode::LappedBanded16k:
    case WbcfMode::LappedBanded12k:
        DecodeBandedBlock(layout, reader, transform, planar);
        break;
    default:
        // An unknown mode leaves the output untouched.
        return;
    }

    if (channels == 1) {
        std::memcpy(output, planar, std::size_t{p} * sizeof(std::int16_t));
        return;
    }
    // Interleaves the rows: sample i of channel c goes to output[i * channels + c], so sample 2 of
    // channel 1 in stereo lands at index 5. Whole rows are written, so output needs room for p *
    // channels samples even when the block is short.
    for (std::uint32_t c = 0; c < channels; ++c) {
        const std::int16_t* row = planar + std::uint64_t{c} * p;
        std::int16_t* out = output + c;
        for (std::uint32_t i = 0; i < p; ++i)
            out[std::uint64_t{i} * channels] = row[i];
    }
}
