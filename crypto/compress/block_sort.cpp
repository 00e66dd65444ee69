/*
 * Turns a block into move-to-front codes of its Burrows-Wheeler transform and back, and packs or
 * unpacks runs of equal bytes over callback streams. The forward transform sorts the block's
 * rotations, keeps the byte in front of each and records the row of the unrotated block; the
 * inverse starts from that primary index. Move-to-front turns repeats in the sorted column into
 * zeros, which gives the run-length stage runs to shorten. The run-length pair stores its byte
 * count ahead of the data, while the transform must be told the block length.
 */
#include "crypto/compress/block_sort.h"

#include <cstring>
#include <numeric>
#include <vector>

#include "core/errors/exception.h"

namespace {

// Sorted order of the n rotations of the block, by prefix doubling over
// group ranks; identical rotations keep their start order.
std::vector<std::uint32_t> SortRotations(const std::uint8_t* block, std::uint32_t n) {
    std::vector<std::uint32_t> order(n);
    std::vector<std::uint32_t> rank(n);
    {
        // One slot more than there are two-byte keys: counts go in at key + 1, so after the
        // running sum bucket[key] is the first row of that key.
        std::vector<std::uint32_t> bucket(65537, 0);
        for (std::uint32_t i = 0; i < n; ++i) {
            // Rotations wrap, so the last byte pairs with the first; a one-byte block pairs with
            // itself.
            const std::uint32_t key = static_cast<std::uint32_t>(block[i]) << 8 | block[i + 1 == n ? 0 : i + 1];
            rank[i] = key;
            ++bucket[key + 1];
        }
        for (std::uint32_t k = 1; k <= 65536; ++k)
            bucket[k] += bucket[k - 1];
        for (std::uint32_t i = 0; i < n; ++i)
            order[bucket[rank[i]]++] = i;
    }
    // Re-rank as dense group numbers in sorted order.
    std::vector<std::uint32_t> next(n);
    std::uint32_t groups = 1;
    next[order[0]] = 0;
    for (std::uint32_t i = 1; i < n; ++i) {
        if (rank[order[i]] != rank[order[i - 1]])
            ++groups;
        next[order[i]] = groups - 1;
    }
    rank.swap(next);

    std::vector<std::uint32_t> byFirst(n);
    std::vector<std::uint32_t> count;
    // On entry the ranks cover h bytes, after the pass 2h. In "banana" the rotations at 1 and 3
    // tie on "an"; two bytes further on they read "an" and "ab", so 3 moves ahead of 1. The loop
    // ends when each rotation has its own group or when h reaches n, as ties left then are equal
    // over their whole length.
    for (std::uint64_t h = 2; h < n && groups < n; h <<= 1) {
        const std::uint32_t step = static_cast<std::uint32_t>(h);
        // Ordered by the rank h bytes further on; a stable count sort by the
        // own rank then orders by the pair.
        for (std::uint32_t i = 0; i < n; ++i)
            byFirst[i] = order[i] >= step ? order[i] - step : order[i] + n - step;
        count.assign(groups + 1, 0);
        for (std::uint32_t i = 0; i < n; ++i)
            ++count[rank[i] + 1];
        for (std::uint32_t g = 1; g <= groups; ++g)
            count[g] += count[g - 1];
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t r = byFirst[i];
            order[count[rank[r]]++] = r;
        }
        // New group numbers go to next because the comparisons still need the old ranks.
        std::uint32_t g = 0;
        next[order[0]] = 0;
        for (std::uint32_t i = 1; i < n; ++i) {
            const std::uint32_t a = order[i];
            const std::uint32_t b = order[i - 1];
            const std::uint32_t a2 = a + step < n ? a + step : a + step - n;
            const std::uint32_t b2 = b + step < n ? b + step : b + step - n;
            if (rank[a] != rank[b] || rank[a2] != rank[b2])
                ++g;
            next[a] = g;
        }
        groups = g + 1;
        rank.swap(next);
    }
    return order;
}

} // namespace

// For "banana" the sorted starts are 5, 3, 1, 0, 4, 2, the column is "nnbaaa" and the primary
// index is 3; the final codes are 110, 0, 99, 99, 0, 0. The output must not overlap the input,
// which is still being read while the column is written.
std::uint32_t BlockSortForward(BlockSortArgs* args) {
    if (args == nullptr || args->length == 0)
        return 0;
    const std::uint32_t n = args->length;
    const std::uint8_t* in = args->input;
    const std::vector<std::uint32_t> order = SortRotations(in, n);
    std::uint8_t* out = args->output;
    std::uint32_t primary = 0;
    for (std::uint32_t row = 0; row < n; ++row) {
        const std::uint32_t start = order[row];
        if (start == 0)
            primary = row;
        out[row] = in[start == 0 ? n - 1 : start - 1];
    }
    args->primaryIndex = primary;

    std::uint8_t list[256];
    std::iota(list, list + 256, 0);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t c = out[i];
        std::uint32_t pos = 0;
        while (list[pos] != c)
            ++pos;
        std::memmove(list + 1, list, pos);
        list[0] = c;
        out[i] = static_cast<std::uint8_t>(pos);
    }
    return 1;
}

// Decodes the whole input into column before writing, so input and output may be the same buffer.
std::uint32_t BlockSortInverse(BlockSortArgs* args) {
    if (args == nullptr)
        return 0;
    const std::uint32_t n = args->length;
    if (n == 0)
        return 1;
    // The chase below starts at the primary index: outside the block it
    // would index past the successor vector.
    if (args->primaryIndex >= n)
        return 0;
    std::vector<std::uint8_t> column(n);
    std::uint8_t list[256];
    std::iota(list, list + 256, 0);
    std::uint32_t start[256] = {};
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t pos = args->input[i];
        const std::uint8_t c = list[pos];
        std::memmove(list + 1, list, pos);
        list[0] = c;
        column[i] = c;
        ++start[c];
    }
    std::uint32_t sum = 0;
    for (std::uint32_t& s : start) {
        const std::uint32_t count = s;
        s = sum;
        sum += count;
    }
    // Links each row of the sorted first column to the row holding the same byte in the last
    // column. For "nnbaaa" this gives 3, 4, 5, 2, 0, 1; from row 3 the chase visits 2, 5, 1, 4, 0,
    // 3 and reads "banana".
    std::vector<std::uint32_t> successor(n);
    for (std::uint32_t i = 0; i < n; ++i)
        successor[start[column[i]]++] = i;
    std::uint32_t p = args->primaryIndex;
    std::uint8_t* out = args->output;
    for (std::uint32_t i = 0; i < n; ++i) {
        p = successor[p];
        out[i] = column[p];
    }
    return 1;
}

std::uint32_t RunLengthEncode(CodecStreamArgs* args) {
    if (args == nullptr || args->size == 0)
        return 0;
    try {
        CBufferedByteStream in;
        CBufferedByteStream out;
        in.context = out.context = args->context;
        in.read = args->read;
        out.write = args->write;
        in.SetInputLimit(args->size);
        out.WriteU32(args->size);
        const std::uint32_t size = args->size;
        std::uint8_t b = in.ReadByte();
        std::uint32_t run = 1;
        // A single byte stands alone, while a pair announces a count of further copies: five equal
        // bytes become the byte twice and 3, two become the byte twice and 0.
        auto emit = [&] {
            out.WriteByte(b);
            if (run > 1) {
                out.WriteByte(b);
                out.WriteByte(static_cast<std::uint8_t>(run - 2));
            }
        };
        for (std::uint32_t i = 1; i < size; ++i) {
            const std::uint8_t c = in.ReadByte();
            // At 257 copies the count byte holds 255, its maximum, so 300 equal bytes are split
            // into runs of 257 and 43.
            if (c == b && run < 257) {
                ++run;
                continue;
            }
            emit();
            b = c;
            run = 1;
        }
        emit();
        out.FinishOutput();
        return 1;
    } catch (const CMemoryBufferException&) {
        return 0;
    }
}

std::uint32_t RunLengthDecode(CodecStreamArgs* args) {
    if (args == nullptr)
        return 0;
    try {
        CBufferedByteStream in;
        CBufferedByteStream out;
        in.context = out.context = args->context;
        in.read = args->read;
        out.write = args->write;
        const std::uint32_t n = in.ReadU32();
        std::uint32_t written = 0;
        bool held = false;
        std::uint8_t heldByte = 0;
        while (written < n) {
            const std::uint8_t b = held ? heldByte : in.ReadByte();
            held = false;
            // A lone last byte has no partner, so looking ahead would ask for input past the end.
            if (n - written == 1) {
                out.WriteByte(b);
                ++written;
                break;
            }
            const std::uint8_t c = in.ReadByte();
            if (c != b) {
                out.WriteByte(b);
                ++written;
                // The byte read ahead starts the next unit and is used there in place of a fresh
                // read.
                held = true;
                heldByte = c;
                continue;
            }
            const std::uint32_t copies = static_cast<std::uint32_t>(in.ReadByte()) + 2;
            // A run longer than the announced size is handled like a stream failure: size 0 and
            // result 0.
            if (copies > n - written)
                throw CMemoryBufferException(0xFFFFFFFFu, 0);
            for (std::uint32_t i = 0; i < copies; ++i)
                out.WriteByte(b);
            written += copies;
        }
        out.FinishOutput();
        args->size = n;
        return 1;
    } catch (const CMemoryBufferException&) {
        args->size = 0;
        return 0;
    }
}
