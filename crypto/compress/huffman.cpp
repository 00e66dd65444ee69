/*
 * Turns blocks of bytes into canonical Huffman codes and back. Encoding counts a block's bytes,
 * derives code lengths of at most 15 bits, then writes the block length, a flag byte, 128 bytes of
 * packed lengths and the codes. Decoding rebuilds the codes from those lengths alone, so
 * BuildCodes must assign them identically in both directions. HuffmanState holds the tables and
 * carries whole bytes read past one block's end into the next block's header.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/errors/exception.h"
#include "crypto/compress/coder_state.h"
#include "crypto/compress/entropy.h"

using compress_detail::CoderState;
using compress_detail::kMoreBlocks;
using compress_detail::ReleaseState;

namespace {

constexpr int kMaxCodeLength = 15;

struct CodeEntry {
    std::uint32_t code;
    std::uint16_t length;
};

struct DecodeEntry {
    std::uint16_t symbol;
    std::uint16_t length;
};

struct HuffmanState : CoderState {
    using CoderState::CoderState;

    std::uint32_t maxLength = 0;
    std::uint8_t lengths[256] = {};
    CodeEntry codes[256] = {};
    DecodeEntry table[1u << kMaxCodeLength] = {};
    std::uint32_t decodeBits = 0;
    std::uint32_t decodeBitCount = 0;
    std::uint32_t encodeBits = 0;
    std::uint32_t encodeBitCount = 0;
};

[[noreturn]] void Malformed() {
    throw CMemoryBufferException(0xFFFFFFFFu, 0);
}

// Canonical codes, left-aligned in 32 bits. False when the lengths are
// over-subscribed (they would not form a prefix code).
bool BuildCodes(const std::uint8_t* lengths, CodeEntry* codes, std::uint32_t& maxLength) {
    std::uint32_t count[kMaxCodeLength + 1] = {};
    maxLength = 0;
    for (int s = 0; s < 256; ++s) {
        ++count[lengths[s]];
        maxLength = std::max<std::uint32_t>(maxLength, lengths[s]);
    }
    count[0] = 0;
    // Sums the code space each length takes, in units of 1/32768. Lengths 1, 1, 1 give 3 * 16384 =
    // 49152 and are refused. A smaller sum than 32768 passes, which a block with one distinct byte
    // needs: its single code of length 1 takes only half the space.
    std::uint64_t kraft = 0;
    for (int l = 1; l <= kMaxCodeLength; ++l)
        kraft += static_cast<std::uint64_t>(count[l]) << (kMaxCodeLength - l);
    if (kraft > (1u << kMaxCodeLength))
        return false;
    // Shorter codes take the lower values, and equal lengths go in symbol order: lengths 1, 2, 2
    // give 0x00000000, 0x80000000 and 0xC0000000. The sums are 64-bit because a complete code ends
    // at exactly 2^32.
    std::uint64_t next[kMaxCodeLength + 2] = {};
    std::uint64_t code = 0;
    for (int l = 1; l <= kMaxCodeLength; ++l) {
        next[l] = code;
        code += static_cast<std::uint64_t>(count[l]) << (32 - l);
    }
    for (int s = 0; s < 256; ++s) {
        const int l = lengths[s];
        codes[s].length = static_cast<std::uint16_t>(l);
        codes[s].code = 0;
        if (l != 0) {
            codes[s].code = static_cast<std::uint32_t>(next[l]);
            next[l] += std::uint64_t{1} << (32 - l);
        }
    }
    return true;
}

// Code lengths for one block: the tree, its depths capped at 15, then the
// lengths handed out again by frequency.
void BuildLengths(const std::uint8_t* data, std::uint32_t n, std::uint8_t* lengths) {
    std::uint32_t freq[512] = {};
    int left[512];
    int right[512];
    for (std::uint32_t i = 0; i < n; ++i)
        ++freq[data[i]];
    std::fill(left, left + 512, -1);
    std::fill(right, right + 512, -1);
    std::memset(lengths, 0, 256);

    std::vector<int> list;
    for (int s = 0; s < 256; ++s)
        if (freq[s] != 0)
            list.push_back(s);
    if (list.empty())
        return;
    int nextNode = 256;
    while (list.size() > 1) {
        for (std::size_t i = 1; i < list.size(); ++i) {
            const int node = list[i];
            std::size_t j = i;
            while (j > 0 && freq[list[j - 1]] > freq[node]) {
                list[j] = list[j - 1];
                --j;
            }
            list[j] = node;
        }
        const int a = list[0];
        const int b = list[1];
        const int made = nextNode++;
        freq[made] = freq[a] + freq[b];
        left[made] = a;
        right[made] = b;
        list[0] = made;
        list.erase(list.begin() + 1);
    }
    const int root = list[0];

    std::uint32_t count[kMaxCodeLength + 1] = {};
    std::uint32_t overflow = 0;
    // With one distinct byte there is no tree, and its depth would be 0. It gets length 1 instead,
    // because length 0 marks an unused symbol.
    if (root < 256) {
        count[1] = 1;
    } else {
        std::vector<std::pair<int, int>> queue{{root, 0}};
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const auto [node, depth] = queue[head];
            if (node < 256) {
                if (depth > kMaxCodeLength)
                    ++overflow;
                else
                    ++count[depth];
                continue;
            }
            queue.emplace_back(left[node], depth + 1);
            queue.emplace_back(right[node], depth + 1);
        }
    }
    // Each round makes room for one leaf that lay too deep: a leaf of length l becomes two of
    // length l + 1. That adds one leaf and leaves the code space in use unchanged, as 2^-l = 2 *
    // 2^-(l+1).
    for (; overflow > 0; --overflow) {
        for (int l = kMaxCodeLength - 1; l >= 1; --l) {
            if (count[l] > 0) {
                --count[l];
                count[l + 1] += 2;
                break;
            }
        }
    }

    std::vector<int> symbols;
    for (int s = 0; s < 256; ++s)
        if (freq[s] != 0)
            symbols.push_back(s);
    // Only the number of codes of each length is kept from the tree. The rarest bytes take the
    // longest codes, which keeps the block short; among equal counts the lower byte value is
    // served first.
    std::stable_sort(symbols.begin(), symbols.end(), [&](int x, int y) { return freq[x] < freq[y]; });
    std::size_t next = 0;
    for (int l = kMaxCodeLength; l >= 1; --l)
        for (std::uint32_t k = 0; k < count[l] && next < symbols.size(); ++k)
            lengths[symbols[next++]] = static_cast<std::uint8_t>(l);
}

// Bytes of a block header come first from whole bytes still held in the bit
// buffer from the previous block.
std::uint8_t NextByte(HuffmanState& st) {
    if (st.decodeBitCount >= 8) {
        st.decodeBitCount -= 8;
        return static_cast<std::uint8_t>(st.decodeBits >> st.decodeBitCount);
    }
    return st.stream.ReadByte();
}

// Decodes one block into the state's stream; the caller finishes the output.
void DecodeOneBlock(HuffmanState& st) {
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
        n |= static_cast<std::uint32_t>(NextByte(st)) << (8 * i);
    const std::uint32_t flag = NextByte(st);
    if ((flag & 1) != 0 || (flag & 2) == 0)
        Malformed();
    for (int i = 0; i < 128; ++i) {
        const std::uint8_t b = NextByte(st);
        st.lengths[2 * i] = b & 15;
        st.lengths[2 * i + 1] = b >> 4;
    }
    st.blockLength = n;
    st.flag = flag;
    if (!BuildCodes(st.lengths, st.codes, st.maxLength))
        Malformed();
    if (n == 0)
        return;
    // Bytes are promised but no symbol has a code. Stopping here also keeps the shift by 32 - m
    // below from reaching 32.
    if (st.maxLength == 0)
        Malformed();

    const std::uint32_t m = st.maxLength;
    const std::uint32_t used = 1u << m;
    std::fill(st.table, st.table + used, DecodeEntry{0, 0});
    for (int s = 0; s < 256; ++s) {
        const std::uint32_t l = st.codes[s].length;
        if (l == 0)
            continue;
        // A code shorter than m bits owns every index that starts with it. With m = 3, code 0 of
        // length 1 gets first = 0 and span = 4, so entries 0..3. The check in BuildCodes keeps all
        // spans inside the used part.
        const std::uint32_t first = st.codes[s].code >> (32 - m);
        const std::uint32_t span = 1u << (m - l);
        for (std::uint32_t k = 0; k < span; ++k)
            st.table[first + k] = DecodeEntry{static_cast<std::uint16_t>(s), static_cast<std::uint16_t>(l)};
    }

    std::uint32_t bits = st.decodeBits;
    std::uint32_t count = st.decodeBitCount;
    const std::uint32_t mask = used - 1;
    CBufferedByteStream& stream = st.stream;
    for (std::uint32_t i = 0; i < n; ++i) {
        // Refills until m bits are present even when the next code is shorter, so reading can run
        // past the block's last code. The count is at most 14 before a refill and 22 after it,
        // which fits 32 bits.
        while (count < m) {
            bits = (bits << 8) | stream.ReadByte();
            count += 8;
        }
        const DecodeEntry e = st.table[(bits >> (count - m)) & mask];
        // A code outside an incomplete table means damaged data.
        if (e.length == 0)
            Malformed();
        stream.WriteByte(static_cast<std::uint8_t>(e.symbol));
        count -= e.length;
    }
    // Drops the padding bits of the block's last byte and keeps whole bytes for NextByte. With 21
    // bits left, 5 are padding and 2 bytes belong to what follows.
    count -= count % 8;
    st.decodeBits = bits;
    st.decodeBitCount = count;
}

} // namespace

std::uint32_t HuffmanEncodeBlock(BlockCodecArgs* args) {
    if (args == nullptr)
        return 0;
    if (args->remaining == 0 || args->blockLength == 0) {
        ReleaseState(args);
        return 0;
    }
    return compress_detail::RunCoder<HuffmanState>(args, [args](HuffmanState& st) -> std::uint32_t {
        const std::uint32_t n = std::min(args->remaining, args->blockLength);
        const bool last = n == args->remaining;
        st.total = args->remaining;
        st.blockLength = n;
        CBufferedByteStream& out = st.stream;
        out.WriteU32(n);
        const std::uint8_t* data = compress_detail::BlockBytes(st, *args, n);
        BuildLengths(data, n, st.lengths);
        BuildCodes(st.lengths, st.codes, st.maxLength);
        st.flag = last ? 0x02 : 0x82;
        out.WriteByte(static_cast<std::uint8_t>(st.flag));
        for (int i = 0; i < 128; ++i)
            out.WriteByte(static_cast<std::uint8_t>(st.lengths[2 * i] | (st.lengths[2 * i + 1] << 4)));

        std::uint64_t acc = 0;
        std::uint32_t accBits = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            const CodeEntry& c = st.codes[data[i]];
            acc = (acc << c.length) | (c.code >> (32 - c.length));
            accBits += c.length;
            while (accBits >= 8) {
                accBits -= 8;
                out.WriteByte(static_cast<std::uint8_t>(acc >> accBits));
            }
        }
        // Pads with zero bits on the right, so the next block starts on a byte boundary: three
        // bits 101 become 0xA0.
        if (accBits > 0)
            out.WriteByte(static_cast<std::uint8_t>(acc << (8 - accBits)));
        st.encodeBits = 0;
        st.encodeBitCount = 0;
        if (last) {
            // The decoder can look up to 14 bits beyond the last code, and these two bytes let it
            // do so at the end of the stream.
            out.WriteByte(0);
            out.WriteByte(0);
            out.FinishOutput();
            ReleaseState(args);
        }
        return 1;
    });
}

// Uses the same step as HuffmanDecode. Bytes read ahead by one block stay in the HuffmanState, so
// the following block has to be decoded with that state.
std::uint32_t HuffmanDecodeBlock(BlockCodecArgs* args) {
    return compress_detail::DecodeNextBlock<HuffmanState, &DecodeOneBlock>(args);
}

std::uint32_t HuffmanDecode(BlockCodecArgs* args) {
    return compress_detail::DecodeAllBlocks<HuffmanState, &DecodeOneBlock>(args);
}
