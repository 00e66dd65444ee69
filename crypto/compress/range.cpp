/*
 * Codes byte blocks with a static range coder: each block carries its own symbol frequencies,
 * followed by the coded bytes. The encoder counts the block, scales the counts to a total of 4096,
 * writes length, flag and table, then narrows an interval once per byte. The decoder rebuilds the
 * same cumulative table and repeats the same range arithmetic, so both sides must change together.
 * RangeState holds the model and the carry bookkeeping, and its stream takes both reads and
 * writes.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/errors/exception.h"
#include "crypto/compress/coder_state.h"
#include "crypto/compress/entropy.h"

using compress_detail::CoderState;
using compress_detail::kMoreBlocks;
using compress_detail::ReleaseState;

namespace {

constexpr std::uint32_t kTotalBits = 12;
constexpr std::uint32_t kTotal = 1u << kTotalBits;
constexpr std::uint32_t kTop = 1u << 24;
constexpr std::uint32_t kStartRange = 0xC0000000u;
// Sentinel for pending meaning that no byte has been produced yet, so the cache holds nothing to
// write.
constexpr std::uint32_t kFirstShift = 0xFFFFFFFFu;
constexpr std::uint32_t kSparseTable = 1;
constexpr std::uint32_t kFullTable = 2;
constexpr int kFullTableSymbols = 96;

// One symbol's slice of the 0..4095 scale: it covers start up to, but not including, start +
// frequency.
struct Cumulative {
    std::uint32_t start;
    std::uint32_t frequency;
};

struct RangeState : CoderState {
    using CoderState::CoderState;

    std::uint16_t frequencies[256] = {};
    Cumulative cumulative[256] = {};
    // Decoder lookup from a scaled position to its symbol, one entry for each of the 4096
    // positions.
    std::uint8_t symbols[kTotal] = {};
    // Number of 0xFF bytes held back after cache, because a later carry would turn them all into
    // 0x00.
    std::uint32_t pending = kFirstShift;
    std::uint8_t cache = 0;
};

[[noreturn]] void RangeMalformed() {
    throw CMemoryBufferException(0xFFFFFFFFu, 0);
}

void BuildCumulative(RangeState& st) {
    std::uint32_t start = 0;
    for (int s = 0; s < 256; ++s) {
        st.cumulative[s] = Cumulative{start, st.frequencies[s]};
        start += st.frequencies[s];
    }
}

// A set top bit marks a one-byte value. From 128 up, the low seven bits go first with that bit
// clear, then the rest: 300 is written as 0x2C, 0x02 and read back as 44 + (2 << 7).
void WriteFrequency(CBufferedByteStream& out, std::uint32_t value) {
    if (value < 128) {
        out.WriteByte(static_cast<std::uint8_t>(value | 0x80));
    } else {
        out.WriteByte(static_cast<std::uint8_t>(value & 0x7F));
        out.WriteByte(static_cast<std::uint8_t>(value >> 7));
    }
}

std::uint32_t ReadFrequency(CBufferedByteStream& in) {
    const std::uint32_t b = in.ReadByte();
    if ((b & 0x80) != 0)
        return b & 0x7F;
    return b | (static_cast<std::uint32_t>(in.ReadByte()) << 7);
}

// Frequencies scaled to a total of 4096; every occurring symbol keeps at least 1.
void BuildModel(RangeState& st, const std::uint8_t* data, std::uint32_t n) {
    std::uint32_t counts[256] = {};
    for (std::uint32_t i = 0; i < n; ++i)
        ++counts[data[i]];
    std::uint32_t sum = 0;
    int most = -1;
    std::uint32_t mostFrequency = 0;
    for (int s = 0; s < 256; ++s) {
        std::uint32_t f = 0;
        if (counts[s] != 0) {
            // Widened to 64 bits because count * 4096 overflows 32 bits once a count reaches 2^20.
            f = static_cast<std::uint32_t>(static_cast<std::uint64_t>(counts[s]) * kTotal / n);
            if (f == 0)
                f = 1;
            if (most < 0 || f > mostFrequency) {
                most = s;
                mostFrequency = f;
            }
        }
        st.frequencies[s] = static_cast<std::uint16_t>(f);
        sum += f;
    }
    // Rounding down leaves a shortfall, which goes to the most frequent symbol, the lowest one on
    // a tie. Three symbols seen once each get 1365, total 4095, so the first becomes 1366.
    if (sum < kTotal) {
        // An excess comes from rare symbols raised to 1. With one symbol at 99800 of 100000 bytes
        // and 200 others seen once, the sum is 4087 + 200 = 4287, so 191 must be taken back.
        st.frequencies[most] = static_cast<std::uint16_t>(st.frequencies[most] + (kTotal - sum));
    } else if (sum > kTotal) {
        // Smallest frequencies first, symbol order among equals; each is taken
        // down towards 1 until the total fits.
        std::vector<int> order;
        for (int s = 0; s < 256; ++s)
            if (st.frequencies[s] >= 2)
                order.push_back(s);
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return st.frequencies[a] < st.frequencies[b]; });
        for (const int s : order) {
            while (st.frequencies[s] > 1 && sum > kTotal) {
                --st.frequencies[s];
                --sum;
            }
            if (sum == kTotal)
                break;
        }
    }
}

class RangeEncoder {
public:
    RangeEncoder(RangeState& st) : m_st(st), m_out(st.stream) {
        m_st.pending = kFirstShift;
        m_st.cache = 0;
    }

    // Narrows the interval to the symbol's slice. On entry the range is at least 2^24, so r is at
    // least 4096 and a frequency of 1 still leaves a usable range.
    void Encode(const Cumulative& c) {
        const std::uint32_t r = m_range >> kTotalBits;
        const std::uint32_t old = m_low;
        m_low += c.start * r;
        m_range = c.frequency * r;
        // The 32-bit addition wrapped, so a carry goes into the bytes already shifted out. With
        // held bytes, cache + 1 is written and the 0xFF run becomes zeros, the last of which stays
        // in cache; otherwise cache alone absorbs it.
        if (m_low < old) {
            if (m_st.pending != 0) {
                m_out.WriteByte(static_cast<std::uint8_t>(m_st.cache + 1));
                for (std::uint32_t i = 1; i < m_st.pending; ++i)
                    m_out.WriteByte(0);
                m_st.cache = 0;
                m_st.pending = 0;
            } else {
                ++m_st.cache;
            }
        }
        while (m_range < kTop) {
            ShiftLow();
            m_range <<= 8;
        }
    }

    // Four shifts push out all of low, then the held bytes follow. The output is four bytes plus
    // one per renormalising shift, exactly what the decoder reads, so the next block starts at the
    // right position.
    void End() {
        for (int i = 0; i < 4; ++i)
            ShiftLow();
        m_out.WriteByte(m_st.cache);
        for (std::uint32_t i = 0; i < m_st.pending; ++i)
            m_out.WriteByte(0xFF);
        m_st.pending = 0;
    }

private:
    void ShiftLow() {
        const std::uint32_t top = m_low >> 24;
        if (top < 0xFF) {
            // The first shift has no earlier byte to write. Low is still below 0xC0000000 here, so
            // its top byte cannot be 0xFF and the sentinel is never incremented.
            if (m_st.pending == kFirstShift) {
                m_st.pending = 0;
            } else {
                m_out.WriteByte(m_st.cache);
                for (std::uint32_t i = 0; i < m_st.pending; ++i)
                    m_out.WriteByte(0xFF);
                m_st.pending = 0;
            }
            m_st.cache = static_cast<std::uint8_t>(top);
        } else {
            ++m_st.pending;
        }
        m_low <<= 8;
    }

    RangeState& m_st;
    CBufferedByteStream& m_out;
    std::uint32_t m_low = 0;
    std::uint32_t m_range = kStartRange;
};

void DecodeRangeBlock(RangeState& st) {
    CBufferedByteStream& in = st.stream;
    const std::uint32_t n = in.ReadU32();
    std::memset(st.frequencies, 0, sizeof st.frequencies);
    const std::uint32_t flag = in.ReadByte();
    // Only the low five bits select the table layout; the whole flag byte is kept in the state
    // further down.
    const std::uint32_t kind = flag & 0x1F;
    if (kind == kSparseTable) {
        const std::uint32_t entries = in.ReadByte();
        for (std::uint32_t i = 0; i < entries; ++i) {
            const std::uint8_t s = in.ReadByte();
            st.frequencies[s] = static_cast<std::uint16_t>(ReadFrequency(in));
        }
    } else if (kind == kFullTable) {
        for (int s = 0; s < 256; ++s)
            st.frequencies[s] = static_cast<std::uint16_t>(ReadFrequency(in));
    } else {
        RangeMalformed();
    }
    std::uint32_t sum = 0;
    for (int s = 0; s < 256; ++s)
        sum += st.frequencies[s];
    // Checked before the symbol table is filled: any other total would run
    // past it or leave values without a symbol.
    if (sum != kTotal)
        RangeMalformed();
    BuildCumulative(st);
    // A symbol with frequency 0 fills no entries, so the decoding loop cannot pick it.
    for (int s = 0; s < 256; ++s)
        std::memset(st.symbols + st.cumulative[s].start, s, st.cumulative[s].frequency);
    st.blockLength = n;
    st.flag = flag;

    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i)
        code = (code << 8) | in.ReadByte();
    std::uint32_t range = kStartRange;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t r = range >> kTotalBits;
        const std::uint32_t q = code / r;
        // Dividing the range by 4096 drops a remainder, and a damaged code can lie above the last
        // slice. With the starting range, r is 0xC0000 and code 0xFFFFFFFF gives 5461, past the
        // end of symbols.
        if (q >= kTotal)
            RangeMalformed();
        const std::uint8_t s = st.symbols[q];
        const Cumulative& c = st.cumulative[s];
        code -= c.start * r;
        range = c.frequency * r;
        in.WriteByte(s);
        // Must mirror the encoder's loop, including after the last symbol, or the byte counts of
        // the two sides drift apart.
        while (range < kTop) {
            code = (code << 8) | in.ReadByte();
            range <<= 8;
        }
    }
}

} // namespace

std::uint32_t RangeEncodeBlock(BlockCodecArgs* args) {
    if (args == nullptr)
        return 0;
    if (args->remaining == 0 || args->blockLength == 0) {
        ReleaseState(args);
        return 0;
    }
    return compress_detail::RunCoder<RangeState>(args, [args](RangeState& st) -> std::uint32_t {
        const std::uint32_t n = std::min(args->remaining, args->blockLength);
        const bool last = n == args->remaining;
        st.total = args->remaining;
        st.blockLength = n;
        CBufferedByteStream& out = st.stream;
        out.WriteU32(n);
        // The block is read twice, for the counts and for the coding, because the table precedes
        // the coded bytes.
        const std::uint8_t* data = compress_detail::BlockBytes(st, *args, n);
        BuildModel(st, data, n);
        int occurring = 0;
        for (int s = 0; s < 256; ++s)
            occurring += st.frequencies[s] != 0 ? 1 : 0;
        // From 96 distinct symbols on, all 256 frequencies are stored without symbol numbers.
        // Below that, the entry count fits in one byte.
        const bool full = occurring >= kFullTableSymbols;
        st.flag = (last ? 0 : kMoreBlocks) | (full ? kFullTable : kSparseTable);
        out.WriteByte(static_cast<std::uint8_t>(st.flag));
        if (full) {
            for (int s = 0; s < 256; ++s)
                WriteFrequency(out, st.frequencies[s]);
        } else {
            out.WriteByte(static_cast<std::uint8_t>(occurring));
            for (int s = 0; s < 256; ++s) {
                if (st.frequencies[s] != 0) {
                    out.WriteByte(static_cast<std::uint8_t>(s));
                    WriteFrequency(out, st.frequencies[s]);
                }
            }
        }
        BuildCumulative(st);
        RangeEncoder encoder(st);
        for (std::uint32_t i = 0; i < n; ++i)
            encoder.Encode(st.cumulative[data[i]]);
        encoder.End();
        out.FinishOutput();
        // Released only after the output is finished; st is not used past this point.
        if (last)
            ReleaseState(args);
        return 1;
    });
}

std::uint32_t RangeDecodeBlock(BlockCodecArgs* args) {
    return compress_detail::DecodeNextBlock<RangeState, &DecodeRangeBlock>(args);
}

std::uint32_t RangeDecode(BlockCodecArgs* args) {
    return compress_detail::DecodeAllBlocks<RangeState, &DecodeRangeBlock>(args);
}
