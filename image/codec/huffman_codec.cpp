/*
 * Turns blocks of 64 coefficients into a Huffman bit stream and back. WriteTable counts the
 * blocks' symbols, derives and writes code lengths and builds the codes; EncodeBlock then writes
 * blocks to the same writer. ReadTable rebuilds the same codes from the lengths alone, after which
 * the decode methods take blocks from the same reader. The object keeps plain pointers to writer
 * and reader, so these must outlive the block calls, and the table call comes first. Both
 * directions share one set of tables, so a new table replaces the old one for both.
 */
#include "image/codec/huffman_codec.h"

#include <vector>

namespace {

// Magnitudes from 2048 would need a size beyond the table: clamp them.
inline std::int32_t ClampCoefficient(std::int32_t v) {
    return v > 2047 ? 2047 : v < -2047 ? -2047 : v;
}

// The coefficient that size magnitude bits b stand for.
inline std::int32_t ValueOfBits(std::uint32_t b, std::uint32_t size) {
    // The top bit of the field tells the sign: set means negative with the magnitude as it stands,
    // clear means positive with that bit put back. With size 3, 101 gives -5 and 001 gives 1 + 4 =
    // 5. The size must be at least 1.
    return (b & (1u << (size - 1))) ? -static_cast<std::int32_t>(b) : static_cast<std::int32_t>(b + (1u << (size - 1)));
}

inline std::uint32_t BitLength(std::uint32_t m) {
    std::uint32_t s = 0;
    while (m != 0) {
        ++s;
        m >>= 1;
    }
    return s;
}

// Counts the symbols EncodeBlock would write for one block.
void CountBlock(const std::int16_t* c, std::uint32_t* counts) {
    // Run and escape rules must match EncodeBlock: a symbol that is not counted here gets no code,
    // and WriteSymbol then writes nothing for it, which would put the decoder out of step.
    std::uint32_t z = 0;
    for (int k = 0; k < 64; ++k) {
        const std::int32_t v = ClampCoefficient(c[k]);
        if (v == 0) {
            ++z;
            continue;
        }
        // A run of 15 still fits in the symbol itself; 16 zeros become one 0x0F and a run of 1.
        while (z > 15) {
            ++counts[0x0F];
            z -= 15;
        }
        const std::uint32_t s = BitLength(static_cast<std::uint32_t>(v < 0 ? -v : v));
        ++counts[((s << 4) | z) & 0xFF];
        z = 0;
    }
    // One end symbol covers all trailing zeros. A block whose last coefficient is not zero needs
    // none, as the decoder stops at 64.
    if (z > 0)
        ++counts[0];
}

} // namespace

// Joins the two rarest nodes until one tree is left, takes from it just the number of leaves at
// each depth, limits that profile to 15 bits and deals the lengths out again by frequency. If no
// symbol is counted, every length stays 0.
void CHuffmanCodec::LengthsFromCounts(const std::uint32_t* counts, std::uint8_t* lengths) {
    for (std::uint32_t i = 0; i < kSymbolCount; ++i)
        lengths[i] = 0;
    struct Node {
        std::uint64_t m_count;
        int m_first;
        int m_second;
        int m_symbol;
    };
    std::vector<Node> nodes;
    std::vector<int> list;
    for (std::uint32_t s = 0; s < kSymbolCount; ++s)
        if (counts[s] != 0) {
            list.push_back(static_cast<int>(nodes.size()));
            nodes.push_back(Node{counts[s], -1, -1, static_cast<int>(s)});
        }
    const std::vector<int> used = list;
    if (used.empty())
        return;
    auto sortByCount = [&nodes](std::vector<int>& v) {
        for (std::size_t i = 1; i < v.size(); ++i) {
            const int item = v[i];
            std::size_t j = i;
            while (j > 0 && nodes[v[j - 1]].m_count > nodes[item].m_count) {
                v[j] = v[j - 1];
                --j;
            }
            v[j] = item;
        }
    };
    std::vector<std::uint32_t> depthCount(kSymbolCount + 2, 0);
    // A lone symbol would be the root at depth 0, and length 0 means unused, so it gets one bit.
    if (used.size() == 1) {
        depthCount[1] = 1;
    } else {
        while (list.size() > 1) {
            sortByCount(list);
            const int a = list[0];
            const int b = list[1];
            list[0] = static_cast<int>(nodes.size());
            nodes.push_back(Node{nodes[a].m_count + nodes[b].m_count, a, b, -1});
            list.erase(list.begin() + 1);
        }
        // Breadth-first depths from the root.
        std::vector<std::pair<int, std::uint32_t>> queue{{list[0], 0}};
        for (std::size_t i = 0; i < queue.size(); ++i) {
            const Node& n = nodes[queue[i].first];
            if (n.m_symbol >= 0) {
                ++depthCount[queue[i].second < depthCount.size() ? queue[i].second : depthCount.size() - 1];
                continue;
            }
            queue.push_back({n.m_first, queue[i].second + 1});
            queue.push_back({n.m_second, queue[i].second + 1});
        }
    }
    std::uint32_t overflow = 0;
    for (std::size_t d = 16; d < depthCount.size(); ++d) {
        overflow += depthCount[d];
        depthCount[d] = 0;
    }
    // Each round turns a leaf at depth d into two leaves at d + 1: one for the old leaf, one for a
    // leaf cut off above. 2^-d equals 2 * 2^-(d + 1), so the code space in use does not grow.
    // Starting at 14 keeps every length within 15.
    while (overflow > 0) {
        int d = 14;
        while (d >= 1 && depthCount[d] == 0)
            --d;
        if (d < 1)
            break;
        depthCount[d] -= 1;
        depthCount[d + 1] += 2;
        --overflow;
    }
    std::vector<int> bySize = used;
    sortByCount(bySize);
    int length = 15;
    // Rarest symbols come first and take the longest lengths.
    for (const int node : bySize) {
        while (length > 0 && depthCount[length] == 0)
            --length;
        if (length == 0)
            break;
        lengths[nodes[node].m_symbol] = static_cast<std::uint8_t>(length);
        --depthCount[length];
    }
}

void CHuffmanCodec::BuildCodes() {
    std::uint32_t perLength[16] = {};
    m_maxLength = 0;
    m_codeCount = 0;
    for (std::uint32_t s = 0; s < kSymbolCount; ++s) {
        const std::uint32_t l = m_codeLength[s];
        if (l == 0)
            continue;
        ++perLength[l];
        ++m_codeCount;
        if (l > m_maxLength)
            m_maxLength = l;
    }
    std::uint32_t firstCode[16] = {};
    std::uint32_t firstIndex[16] = {};
    std::uint32_t code = 0;
    std::uint32_t index = 0;
    for (std::uint32_t l = 1; l < 16; ++l) {
        // Canonical numbering: codes of one length are consecutive, and the next length starts
        // after them with one bit appended. Lengths 1, 2, 2 give 0, 10 and 11.
        code = (code + perLength[l - 1]) << 1;
        firstCode[l] = code;
        firstIndex[l] = index;
        index += perLength[l];
    }
    // Old entries must go: a zero length marks a prefix that no short code owns and sends the
    // decoder to the slower path.
    for (auto& e : m_fast)
        e = FastEntry{0, 0};
    for (auto& e : m_lookup)
        e = LookupEntry{0, 0, 0, 0};
    for (std::uint32_t s = 0; s < kSymbolCount; ++s) {
        const std::uint32_t l = m_codeLength[s];
        if (l == 0) {
            m_encode[s] = EncodeEntry{0, 0};
            continue;
        }
        const std::uint32_t c = firstCode[l]++;
        // The encoder needs the code at the top of the word for WriteBits. The decode table aligns
        // it to m_maxLength instead, which leaves the entries in ascending order for the search in
        // ReadSymbol.
        const std::uint32_t left = c << (32 - l);
        m_encode[s] = EncodeEntry{left, static_cast<std::uint16_t>(l)};
        m_decode[firstIndex[l]++] =
            DecodeEntry{c << (m_maxLength - l), static_cast<std::uint16_t>(s), static_cast<std::uint16_t>(l)};
        if (l <= 8) {
            const std::uint32_t from = left >> 24;
            // Every byte that starts with the code gets its entry: 010 with length 3 fills 64 to
            // 95.
            const std::uint32_t to = from | ((1u << (8 - l)) - 1);
            for (std::uint32_t i = from; i <= to && i < 256; ++i)
                m_fast[i] = FastEntry{static_cast<std::uint16_t>(s), static_cast<std::uint16_t>(l)};
        }
        if (l <= kLookupBits) {
            const std::uint32_t free = kLookupBits - l;
            const std::uint32_t from = c << free;
            const std::uint32_t size = s >> 4;
            // rest runs over the bits that may follow the code. A 4-bit code of size 3 leaves 6
            // free bits: the value is in the top 3 and m_total is 7. If the size does not fit,
            // m_total stays 0 and Decode reads the value bits separately.
            for (std::uint32_t rest = 0; rest < (1u << free); ++rest) {
                LookupEntry e{static_cast<std::uint8_t>(l), 0, static_cast<std::uint8_t>(s), 0};
                if (size == 0) {
                    e.m_total = static_cast<std::uint8_t>(l);
                } else if (size <= free) {
                    e.m_total = static_cast<std::uint8_t>(l + size);
                    e.m_value = static_cast<std::int16_t>(ValueOfBits(rest >> (free - size), size));
                }
                m_lookup[from | rest] = e;
            }
        }
    }
}

bool CHuffmanCodec::WriteTable(CBitWriter* writer, const std::int16_t* const* blocks, std::uint32_t blockCount) {
    if (writer == nullptr || blocks == nullptr)
        return false;
    m_writer = writer;
    std::uint32_t counts[kSymbolCount] = {};
    for (std::uint32_t b = 0; b < blockCount; ++b)
        if (blocks[b])
            CountBlock(blocks[b], counts);
    LengthsFromCounts(counts, m_codeLength);
    // An unused symbol costs one bit, a used one five; lengths of 1 to 15 fit the four length
    // bits.
    for (std::uint32_t s = 0; s < kSymbolCount; ++s) {
        if (m_codeLength[s] == 0) {
            writer->WriteBits(0, 1);
        } else {
            writer->WriteBits(0x80000000u, 1);
            writer->WriteBits(std::uint32_t{m_codeLength[s]} << 28, 4);
        }
    }
    BuildCodes();
    return true;
}

bool CHuffmanCodec::ReadTable(CBitReader* reader) {
    if (reader == nullptr)
        return false;
    m_reader = reader;
    for (std::uint32_t s = 0; s < kSymbolCount; ++s)
        m_codeLength[s] = static_cast<std::uint8_t>(reader->ReadBits(1) ? reader->ReadBits(4) : 0);
    // An over-subscribed set of lengths has no prefix code.
    std::uint64_t kraft = 0;
    for (std::uint32_t s = 0; s < kSymbolCount; ++s)
        if (m_codeLength[s])
            kraft += std::uint64_t{1} << (15 - m_codeLength[s]);
    // Counted in units of 2^-15: three 1-bit codes make 3 * 16384 = 49152, above 32768. A lower
    // sum is accepted, since a lone symbol gives just 16384. With the count at 0, Decode returns
    // without reading.
    if (kraft > (std::uint64_t{1} << 15)) {
        m_codeCount = 0;
        m_maxLength = 0;
        return false;
    }
    BuildCodes();
    return m_codeCount >= 1 && m_codeCount <= kSymbolCount;
}

void CHuffmanCodec::WriteSymbol(std::uint32_t symbol) {
    const EncodeEntry& e = m_encode[symbol % kSymbolCount];
    if (e.m_length)
        m_writer->WriteBits(e.m_code, e.m_length);
}

std::int32_t CHuffmanCodec::EncodeBlock(const std::int16_t* coefficients) {
    if (m_writer == nullptr)
        return 1;
    std::uint32_t z = 0;
    for (int k = 0; k < 64; ++k) {
        const std::int32_t v = ClampCoefficient(coefficients[k]);
        if (v == 0) {
            ++z;
            continue;
        }
        while (z > 15) {
            WriteSymbol(0x0F);
            z -= 15;
        }
        const std::uint32_t m = static_cast<std::uint32_t>(v < 0 ? -v : v);
        const std::uint32_t s = BitLength(m);
        WriteSymbol(((s << 4) | z) & 0xFF);
        // The inverse of ValueOfBits: -5 goes out as 101 and 5 as 001.
        const std::uint32_t bits = v < 0 ? m : m - (1u << (s - 1));
        m_writer->WriteBits(bits << (32 - s), s);
        z = 0;
    }
    if (z > 0)
        WriteSymbol(0);
    return 1;
}

inline std::uint32_t CHuffmanCodec::ReadSymbol(CBitReader& reader) {
    const FastEntry& fast = m_fast[reader.PeekBits(8)];
    if (fast.m_length) {
        reader.Consume(fast.m_length);
        return fast.m_symbol;
    }
    // The search finds the first entry not below the window. Unless that entry is equal, the code
    // that starts the window is the one before it: with 101 stored as 1010, the window 1011 lands
    // one past it and steps back. m_codeCount must not be 0, which Decode checks.
    const std::uint32_t p = reader.PeekBits(m_maxLength);
    std::uint32_t lo = 0;
    std::uint32_t hi = m_codeCount;
    while (lo < hi) {
        const std::uint32_t mid = (lo + hi) / 2;
        if (m_decode[mid].m_code < p)
            lo = mid + 1;
        else
            hi = mid;
    }
    // Above every code (an incomplete code): the last entry.
    if (lo >= m_codeCount)
        lo = m_codeCount - 1;
    else if (m_decode[lo].m_code > p && lo > 0)
        --lo;
    reader.Consume(m_decode[lo].m_length);
    return m_decode[lo].m_symbol;
}

// Clearing goes through scan, so a component table touches just its own 64 of 256 places. It comes
// before the table check, so a full decode without a table still leaves zeros.
template <bool Full> std::int32_t CHuffmanCodec::Decode(std::int16_t* block, const std::uint8_t* scan) {
    if (Full)
        for (int k = 0; k < 64; ++k)
            block[scan[k]] = 0;
    if (m_reader == nullptr || m_codeCount == 0)
        return 1;
    // The bits in a local copy, so they stay in registers across the stores.
    CBitReader reader = *m_reader;
    std::uint32_t pos = 0;
    // Leave this loop by break, not return: the local reader must be copied back, or the bits it
    // consumed would be read again.
    while (pos < 64) {
        const LookupEntry& e = m_lookup[reader.PeekBits(kLookupBits)];
        std::uint32_t symbol = 0;
        std::int32_t value = 0;
        if (e.m_total != 0) {
            reader.Consume(e.m_total);
            symbol = e.m_symbol;
            value = e.m_value;
        } else {
            if (e.m_length != 0) {
                reader.Consume(e.m_length);
                symbol = e.m_symbol;
            } else {
                symbol = ReadSymbol(reader);
            }
            if ((symbol >> 4) != 0)
                value = ValueOfBits(reader.ReadBits(symbol >> 4), symbol >> 4);
        }
        const std::uint32_t run = symbol & 15;
        // Size 0 carries no coefficient: run 0 ends the block, and other runs skip places without
        // storing.
        if ((symbol >> 4) == 0) {
            if (run == 0)
                break;
            pos += run;
            continue;
        }
        pos += run;
        // A run in a damaged stream can pass the end; stopping here keeps scan[pos] within its 64
        // entries.
        if (pos >= 64)
            break;
        block[scan[pos]] = static_cast<std::int16_t>(value);
        ++pos;
    }
    *m_reader = reader;
    return 1;
}

std::int32_t CHuffmanCodec::DecodeFullBlock(std::int16_t* block, const std::uint8_t* scan) {
    return Decode<true>(block, scan);
}

// Places the stream skips keep what block held, so the caller clears them first where zeros are
// expected.
std::int32_t CHuffmanCodec::DecodeBlock(std::int16_t* block, const std::uint8_t* scan) {
    return Decode<false>(block, scan);
}
