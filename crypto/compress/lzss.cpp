/*
 * Replaces repeated bytes with references to earlier output and restores them. After the total
 * length and the window bits come groups of one flag byte and up to eight items, lowest bit first:
 * a set bit means a literal byte, a clear one a 16-bit distance and a byte holding the match
 * length minus 4. LzssEncoder reads ahead into a ring and finds earlier positions through hash
 * chains. LzssDecode keeps a ring of the same size and wraps positions with the same mask.
 */
#include "crypto/compress/lzss.h"

#include <cstring>
#include <memory>
#include <vector>

#include "core/errors/exception.h"

namespace {

constexpr std::uint32_t kMinWindowBits = 10;
constexpr std::uint32_t kMaxWindowBits = 15;
constexpr std::uint32_t kHashBuckets = 8623;
constexpr std::uint32_t kLookAhead = 260;
constexpr std::uint32_t kMinSource = 16;

bool ValidWindowBits(std::uint32_t bits) {
    return bits >= kMinWindowBits && bits <= kMaxWindowBits;
}

// Same result as copying one byte at a time from the front, which repeats the
// pattern when the source ends inside the destination.
void CopyInWindow(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t count) {
    if (src >= dst || static_cast<std::uint32_t>(dst - src) >= count) {
        std::memmove(dst, src, count);
        return;
    }
    // From here on the source ends inside the destination. Copying 8 at a time is right only for a
    // gap of 8 or more, when the bytes each step reads are already written. A gap of 3 goes byte
    // by byte, so abc with count 7 becomes abcabca.
    const std::uint32_t gap = static_cast<std::uint32_t>(dst - src);
    std::uint32_t i = 0;
    if (gap >= 8) {
        for (; i + 8 <= count; i += 8)
            std::memcpy(dst + i, src + i, 8);
    }
    for (; i < count; ++i)
        dst[i] = src[i];
}

class LzssEncoder {
public:
    LzssEncoder(CBufferedByteStream& in, CBufferedByteStream& out, std::uint32_t size, std::uint32_t bits)
        : m_in(in), m_out(out), m_size(size), m_reach(1u << bits), m_ring(2u << bits), m_mask(m_ring - 1),
          m_window(m_ring), m_older(m_ring, -1), m_newer(m_ring, -1), m_heads(kHashBuckets, -1) {}

    void Run() {
        m_window[0] = m_in.ReadByte();
        m_read = 1;
        while (m_read < kLookAhead && m_read < m_size)
            m_window[m_read++ & m_mask] = m_in.ReadByte();
        Insert(0);
        EmitLiteral(0);

        std::uint32_t p = 1;
        while (p < m_size) {
            if (p + 4 <= m_size) {
                std::uint32_t distance = 0;
                std::uint32_t extra = 0;
                if (Search(p, distance, extra)) {
                    EmitMatch(distance, extra);
                    const std::uint32_t length = 4 + extra;
                    // Every byte of the match passes through Advance, so that positions inside it
                    // can serve later matches and the look-ahead is refilled.
                    for (std::uint32_t i = 0; i < length; ++i)
                        Advance(p + i);
                    p += length;
                } else {
                    EmitLiteral(p);
                    Advance(p);
                    ++p;
                }
            } else {
                EmitLiteral(p);
                ++p;
            }
        }
        // If the last item just completed a group, this writes a lone zero flag byte; the decoder
        // counts produced bytes and stops before using it.
        FlushGroup();
        m_out.FinishOutput();
    }

private:
    std::uint32_t Hash(std::uint32_t pos) const {
        const std::uint32_t k = static_cast<std::uint32_t>(m_window[pos & m_mask]) |
                                static_cast<std::uint32_t>(m_window[(pos + 1) & m_mask]) << 8 |
                                static_cast<std::uint32_t>(m_window[(pos + 2) & m_mask]) << 16 |
                                static_cast<std::uint32_t>(m_window[(pos + 3) & m_mask]) << 24;
        const std::uint32_t h =
            (((((k >> 16) & 255) + (k >> 24) * 47) * 277 + ((k >> 8) & 255)) * 131 + (k & 255)) * 383;
        return h % kHashBuckets;
    }

    // Each bucket is a doubly linked chain of ring slots, newest first, with -1 as its end. Hash
    // reads four bytes from pos, so they must already be in the ring.
    void Insert(std::uint32_t pos) {
        const std::int32_t p = static_cast<std::int32_t>(pos & m_mask);
        const std::uint32_t bucket = Hash(pos);
        const std::int32_t head = m_heads[bucket];
        m_older[p] = head;
        m_newer[p] = -1;
        if (head >= 0)
            m_newer[head] = p;
        m_heads[bucket] = p;
    }

    void Remove(std::uint32_t pos) {
        const std::int32_t p = static_cast<std::int32_t>(pos & m_mask);
        const std::int32_t o = m_older[p];
        const std::int32_t n = m_newer[p];
        if (o >= 0)
            m_newer[o] = n;
        // With no newer neighbour the slot is its bucket's head. The bucket is found by hashing
        // again, so the four bytes at pos must still be intact; a ring of twice the reach ensures
        // that.
        if (n >= 0)
            m_older[n] = o;
        else
            m_heads[Hash(pos)] = o;
    }

    // Drops the position that falls out of reach before adding p, so distances stay at most 32768
    // and fit two bytes. Insertion stops for the last 259 positions, when the source is used up,
    // yet a removed position was always inserted, as it lies at least 1024 behind p.
    void Advance(std::uint32_t p) {
        if (p >= m_reach)
            Remove(p - m_reach);
        if (m_read < m_size) {
            Insert(p);
            m_window[m_read & m_mask] = m_in.ReadByte();
            ++m_read;
        }
    }

    // Walks the chain from the newest position and replaces the best match only by a longer one,
    // so the nearest of equals wins. Since best starts at 0, an agreement of exactly four bytes is
    // not reported; the shortest match is five.
    bool Search(std::uint32_t p, std::uint32_t& distance, std::uint32_t& extra) const {
        const std::uint32_t q = p & m_mask;
        const std::uint32_t ahead = m_read - p;
        // Run calls this with at least four bytes left, so the subtraction does not wrap. The cap
        // keeps extra at 252 or less, which fits its byte.
        const std::uint32_t longest = (ahead < 256 ? ahead : 256) - 4;
        const std::uint8_t* w = m_window.data();
        const std::uint8_t k0 = w[q], k1 = w[(q + 1) & m_mask], k2 = w[(q + 2) & m_mask], k3 = w[(q + 3) & m_mask];
        std::uint32_t best = 0;
        bool found = false;
        for (std::int32_t c = m_heads[Hash(p)]; c >= 0; c = m_older[c]) {
            const std::uint32_t uc = static_cast<std::uint32_t>(c);
            if (w[uc] != k0 || w[(uc + 1) & m_mask] != k1 || w[(uc + 2) & m_mask] != k2 || w[(uc + 3) & m_mask] != k3)
                continue;
            std::uint32_t e = 0;
            while (e < longest && w[(uc + 4 + e) & m_mask] == w[(q + 4 + e) & m_mask])
                ++e;
            if (e > best) {
                best = e;
                found = true;
                // Slots wrap: with a ring of 2048, q = 5 and uc = 2040 give 2048 - 2040 + 5 = 13.
                distance = q > uc ? q - uc : m_ring - uc + q;
                if (e >= longest)
                    break;
            }
        }
        extra = best;
        return found;
    }

    void EmitLiteral(std::uint32_t p) {
        m_flags |= static_cast<std::uint8_t>(1u << m_items);
        m_group[m_groupFill++] = m_window[p & m_mask];
        EndItem();
    }

    // Leaves this item's bit in m_flags clear, which marks a match. Eight items of three bytes are
    // the most m_group has to hold.
    void EmitMatch(std::uint32_t distance, std::uint32_t extra) {
        m_group[m_groupFill++] = static_cast<std::uint8_t>(distance);
        m_group[m_groupFill++] = static_cast<std::uint8_t>(distance >> 8);
        m_group[m_groupFill++] = static_cast<std::uint8_t>(extra);
        EndItem();
    }

    void EndItem() {
        if (++m_items == 8)
            FlushGroup();
    }

    void FlushGroup() {
        m_out.WriteByte(m_flags);
        m_out.WriteBytes(m_group, m_groupFill);
        m_flags = 0;
        m_items = 0;
        m_groupFill = 0;
    }

    CBufferedByteStream& m_in;
    CBufferedByteStream& m_out;
    std::uint32_t m_size;
    std::uint32_t m_reach;
    std::uint32_t m_ring;
    std::uint32_t m_mask;
    std::uint32_t m_read = 0;
    std::vector<std::uint8_t> m_window;
    std::vector<std::int32_t> m_older;
    std::vector<std::int32_t> m_newer;
    std::vector<std::int32_t> m_heads;
    std::uint8_t m_flags = 0;
    std::uint32_t m_items = 0;
    std::uint8_t m_group[24] = {};
    std::size_t m_groupFill = 0;
};

} // namespace

// Settings are checked before any stream is set up. A later failure also returns 0, but output
// already handed to the write callback stays written.
std::uint32_t LzssEncode(CodecStreamArgs* args) {
    if (args == nullptr || !ValidWindowBits(args->windowBits) || args->size < kMinSource)
        return 0;
    try {
        CBufferedByteStream in;
        CBufferedByteStream out;
        in.context = out.context = args->context;
        in.read = args->read;
        out.write = args->write;
        in.SetInputLimit(args->size);
        out.WriteU32(args->size);
        out.WriteU16(static_cast<std::uint16_t>(args->windowBits));
        auto encoder = std::make_unique<LzssEncoder>(in, out, args->size, args->windowBits);
        encoder->Run();
        return 1;
    } catch (const CMemoryBufferException&) {
        return 0;
    }
}

// On success args->size receives the decoded length, on failure 0. A stream of length 0 also
// leaves 0, so only the return value tells the two apart.
std::uint32_t LzssDecode(CodecStreamArgs* args) {
    if (args == nullptr)
        return 0;
    try {
        CBufferedByteStream in;
        CBufferedByteStream out;
        in.context = out.context = args->context;
        in.read = args->read;
        out.write = args->write;
        const std::uint32_t length = in.ReadU32();
        const std::uint32_t bits = in.ReadU16();
        if (!ValidWindowBits(bits)) {
            args->size = 0;
            return 0;
        }
        // Zeroed, so a match reaching before the first byte yields zeros.
        const std::uint32_t ringSize = 2u << bits;
        const std::uint32_t mask = ringSize - 1;
        std::vector<std::uint8_t> window(ringSize);
        std::uint8_t* w = window.data();
        std::uint32_t pos = 0;
        std::uint32_t produced = 0;
        std::uint32_t flags = 0;
        std::uint32_t flagBits = 0;
        while (produced < length) {
            if (flagBits == 0) {
                flags = in.ReadByte();
                flagBits = 8;
            }
            const bool literal = (flags & 1) != 0;
            flags >>= 1;
            --flagBits;
            if (literal) {
                const std::uint8_t c = in.ReadByte();
                out.WriteByte(c);
                w[pos] = c;
                pos = (pos + 1) & mask;
                ++produced;
                continue;
            }
            const std::uint32_t distance = in.ReadU16();
            std::uint32_t count = static_cast<std::uint32_t>(in.ReadByte()) + 4;
            // A match may claim more bytes than the header's length leaves; cutting it keeps the
            // output to exactly length bytes.
            if (count > length - produced)
                count = length - produced;
            // The unsigned difference may wrap, which the power-of-two mask corrects: pos 5 and
            // distance 13 in a ring of 2048 give slot 2040.
            const std::uint32_t src = (pos - distance) & mask;
            if (src + count <= ringSize && pos + count <= ringSize) {
                CopyInWindow(w + pos, w + src, count);
                out.WriteBytes(w + pos, count);
                pos = (pos + count) & mask;
            } else {
                // One of the ranges crosses the end of the ring, so each index wraps separately.
                // Writing each byte before reading the next keeps the repetition of overlapping
                // matches.
                for (std::uint32_t i = 0, from = src; i < count; ++i) {
                    const std::uint8_t c = w[from];
                    out.WriteByte(c);
                    w[pos] = c;
                    from = (from + 1) & mask;
                    pos = (pos + 1) & mask;
                }
            }
            produced += count;
        }
        out.FinishOutput();
        args->size = length;
        return 1;
    } catch (const CMemoryBufferException&) {
        args->size = 0;
        return 0;
    }
}
