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
        : in_(in), out_(out), size_(size), reach_(1u << bits), ring_(2u << bits), mask_(ring_ - 1), window_(ring_),
          older_(ring_, -1), newer_(ring_, -1), heads_(kHashBuckets, -1) {}

    void Run() {
        window_[0] = in_.ReadByte();
        read_ = 1;
        while (read_ < kLookAhead && read_ < size_)
            window_[read_++ & mask_] = in_.ReadByte();
        Insert(0);
        EmitLiteral(0);

        std::uint32_t p = 1;
        while (p < size_) {
            if (p + 4 <= size_) {
                std::uint32_t distance = 0;
                std::uint32_t extra = 0;
                if (Search(p, distance, extra)) {
                    EmitMatch(distance, extra);
                    const std::uint32_t length = 4 + extra;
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
        FlushGroup();
        out_.FinishOutput();
    }

private:
    std::uint32_t Hash(std::uint32_t pos) const {
        const std::uint32_t k = static_cast<std::uint32_t>(window_[pos & mask_]) |
                                static_cast<std::uint32_t>(window_[(pos + 1) & mask_]) << 8 |
                                static_cast<std::uint32_t>(window_[(pos + 2) & mask_]) << 16 |
                                static_cast<std::uint32_t>(window_[(pos + 3) & mask_]) << 24;
        const std::uint32_t h =
            (((((k >> 16) & 255) + (k >> 24) * 47) * 277 + ((k >> 8) & 255)) * 131 + (k & 255)) * 383;
        return h % kHashBuckets;
    }

    void Insert(std::uint32_t pos) {
        const std::int32_t p = static_cast<std::int32_t>(pos & mask_);
        const std::uint32_t bucket = Hash(pos);
        const std::int32_t head = heads_[bucket];
        older_[p] = head;
        newer_[p] = -1;
        if (head >= 0)
            newer_[head] = p;
        heads_[bucket] = p;
    }

    void Remove(std::uint32_t pos) {
        const std::int32_t p = static_cast<std::int32_t>(pos & mask_);
        const std::int32_t o = older_[p];
        const std::int32_t n = newer_[p];
        if (o >= 0)
            newer_[o] = n;
        if (n >= 0)
            older_[n] = o;
        else
            heads_[Hash(pos)] = o;
    }

    void Advance(std::uint32_t p) {
        if (p >= reach_)
            Remove(p - reach_);
        if (read_ < size_) {
            Insert(p);
            window_[read_ & mask_] = in_.ReadByte();
            ++read_;
        }
    }

    bool Search(std::uint32_t p, std::uint32_t& distance, std::uint32_t& extra) const {
        const std::uint32_t q = p & mask_;
        const std::uint32_t ahead = read_ - p;
        const std::uint32_t longest = (ahead < 256 ? ahead : 256) - 4;
        const std::uint8_t* w = window_.data();
        const std::uint8_t k0 = w[q], k1 = w[(q + 1) & mask_], k2 = w[(q + 2) & mask_], k3 = w[(q + 3) & mask_];
        std::uint32_t best = 0;
        bool found = false;
        for (std::int32_t c = heads_[Hash(p)]; c >= 0; c = older_[c]) {
            const std::uint32_t uc = static_cast<std::uint32_t>(c);
            if (w[uc] != k0 || w[(uc + 1) & mask_] != k1 || w[(uc + 2) & mask_] != k2 || w[(uc + 3) & mask_] != k3)
                continue;
            std::uint32_t e = 0;
            while (e < longest && w[(uc + 4 + e) & mask_] == w[(q + 4 + e) & mask_])
                ++e;
            if (e > best) {
                best = e;
                found = true;
                distance = q > uc ? q - uc : ring_ - uc + q;
                if (e >= longest)
                    break;
            }
        }
        extra = best;
        return found;
    }

    void EmitLiteral(std::uint32_t p) {
        flags_ |= static_cast<std::uint8_t>(1u << items_);
        group_[groupFill_++] = window_[p & mask_];
        EndItem();
    }

    void EmitMatch(std::uint32_t distance, std::uint32_t extra) {
        group_[groupFill_++] = static_cast<std::uint8_t>(distance);
        group_[groupFill_++] = static_cast<std::uint8_t>(distance >> 8);
        group_[groupFill_++] = static_cast<std::uint8_t>(extra);
        EndItem();
    }

    void EndItem() {
        if (++items_ == 8)
            FlushGroup();
    }

    void FlushGroup() {
        out_.WriteByte(flags_);
        out_.WriteBytes(group_, groupFill_);
        flags_ = 0;
        items_ = 0;
        groupFill_ = 0;
    }

    CBufferedByteStream& in_;
    CBufferedByteStream& out_;
    std::uint32_t size_;
    std::uint32_t reach_;
    std::uint32_t ring_;
    std::uint32_t mask_;
    std::uint32_t read_ = 0;
    std::vector<std::uint8_t> window_;
    std::vector<std::int32_t> older_;
    std::vector<std::int32_t> newer_;
    std::vector<std::int32_t> heads_;
    std::uint8_t flags_ = 0;
    std::uint32_t items_ = 0;
    std::uint8_t group_[24] = {};
    std::size_t groupFill_ = 0;
};

} // namespace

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
            if (count > length - produced)
                count = length - produced;
            const std::uint32_t src = (pos - distance) & mask;
            if (src + count <= ringSize && pos + count <= ringSize) {
                CopyInWindow(w + pos, w + src, count);
                out.WriteBytes(w + pos, count);
                pos = (pos + count) & mask;
            } else {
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
