/*
 * Converts between bigint values, whose bytes are imported and exported least significant first,
 * and the big-endian MPI form used in key and signature data. The writers share one helper for the
 * magnitude and differ in where the bytes go; the reader undoes the same reversal and refuses a
 * count that does not match the value. The digest block is built little-endian instead, so that
 * RsaKeyRecord can take it without another reversal.
 */
#include "crypto/pubkey/mpi.h"

#include <cstring>
#include <vector>

using _bigint::bigint;

namespace {

// The magnitude most significant byte first, exactly (bits + 7) / 8 bytes.
std::vector<unsigned char> Magnitude(const bigint& value, std::uint32_t& bits) {
    bits = value.BitLength();
    // Zero gets a count of 0 whatever BitLength gives, so its MPI is two zero bytes with no
    // magnitude.
    if (value.IsZero()) {
        bits = 0;
    }
    std::uint32_t n = (bits + 7) / 8;
    std::vector<unsigned char> le(n == 0 ? 1 : n);
    std::uint32_t length = static_cast<std::uint32_t>(le.size());
    if (n != 0) {
        value.ToBytes(le.data(), length);
    }
    std::vector<unsigned char> be(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        be[i] = le[n - 1 - i];
    }
    return be;
}

} // namespace

bool ReadMpi(bigint& value, smart_ptr<unsigned char>& view) {
    // A head of 01 01, for example, states 257 bits, so (257 + 7) / 8 = 33 magnitude bytes must
    // follow.
    const std::uint32_t bits = static_cast<std::uint32_t>(view.At(0)) << 8 | view.At(1);
    view.SetIndex(view.GetIndex() + 2);
    const std::int64_t n = (bits + 7) / 8;
    if (view.GetCount() - view.GetIndex() < n) {
        return false;
    }
    std::vector<unsigned char> le(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        le[static_cast<std::size_t>(n - 1 - i)] = view.At(i);
    }
    view.SetIndex(view.GetIndex() + n);
    value.FromBytes(le.data(), static_cast<std::uint32_t>(n));
    // The exact comparison rejects leading zero bits: head 00 09 with bytes 00 FF yields a value
    // of 8 bits, not 9. Zero passes only with a count of 0. On a mismatch the index has already
    // moved past the magnitude.
    const std::uint32_t got = value.IsZero() ? 0 : value.BitLength();
    return got == bits;
}

void WriteMpi(CByteBuffer& out, const bigint& value) {
    std::uint32_t bits = 0;
    const std::vector<unsigned char> be = Magnitude(value, bits);
    const unsigned char head[2] = {static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
    out.Append(head, 2);
    if (!be.empty()) {
        out.Append(be.data(), be.size());
    }
}

void WriteMpiBytes(smart_ptr<unsigned char>& out, const bigint& value) {
    std::uint32_t bits = 0;
    const std::vector<unsigned char> be = Magnitude(value, bits);
    out.ResetArray(new unsigned char[be.size() + 2], static_cast<std::int64_t>(be.size() + 2));
    unsigned char* p = out.GetPointer();
    p[0] = static_cast<unsigned char>(bits >> 8);
    p[1] = static_cast<unsigned char>(bits);
    if (!be.empty()) {
        std::memcpy(p + 2, be.data(), be.size());
    }
}

// Reverses a private copy, so the caller's bytes stay as they are.
void AppendReversed(CByteBuffer& out, const unsigned char* bytes, std::uint64_t count) {
    std::vector<unsigned char> r(bytes, bytes + count);
    for (std::uint64_t i = 0; i < count / 2; ++i) {
        std::swap(r[i], r[count - 1 - i]);
    }
    if (count != 0) {
        out.Append(r.data(), count);
    }
}

// Lays the block out from its low end: reversed digest, reversed prefix, 00, a run of FF, 01 and a
// zero top byte. With k = 256 and h = 32 the prefix takes bytes 32 to 39, 00 is at 40, 213 FF
// bytes fill 41 to 253, 01 is at 254 and byte 255 stays 0. Sign relies on that zero top byte.
void BuildPkcs1DigestBlock(unsigned char* out, std::uint64_t k, const unsigned char* digest, std::uint64_t h,
                           std::uint32_t hashId) {
    static const unsigned char kSha1[8] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E};
    static const unsigned char kRipemd[8] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x24};
    static const unsigned char kSha256[8] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86};
    static const unsigned char kSha384[8] = {0x30, 0x41, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86};
    static const unsigned char kSha512[8] = {0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86};
    static const unsigned char kSha224[8] = {0x30, 0x2D, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86};
    static const unsigned char kWhirlpool[8] = {0x30, 0x4E, 0x30, 0x0A, 0x06, 0x06, 0x28, 0xCF};
    static const unsigned char kMd5[8] = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86};
    const unsigned char* prefix = kMd5;
    switch (hashId) {
    case 2:
        prefix = kSha1;
        break;
    case 3:
        prefix = kRipemd;
        break;
    case 8:
        prefix = kSha256;
        break;
    case 9:
        prefix = kSha384;
        break;
    case 10:
        prefix = kSha512;
        break;
    case 11:
        prefix = kSha224;
        break;
    case 12:
        prefix = kWhirlpool;
        break;
    default:
        break;
    }
    std::memset(out, 0, k);
    // A digest longer than the block keeps its low (last) bytes only; the
    // callers refuse such digests before they get here.
    const std::uint64_t take = h < k ? h : k;
    for (std::uint64_t i = 0; i < take; ++i) {
        out[i] = digest[h - 1 - i];
    }
    if (h >= k) {
        return;
    }
    std::uint64_t r = k - h;
    // Exactly 8 spare bytes are not enough either, because the prefix would then occupy the top
    // byte.
    if (r <= 8) {
        return;
    }
    for (int i = 0; i < 8; ++i) {
        out[h + static_cast<std::uint64_t>(i)] = prefix[7 - i];
    }
    r -= 8;
    // The padding needs at least 4 bytes: 00, one FF, 01 and the zero top byte.
    if (r < 4) {
        return;
    }
    std::uint64_t pos = h + 8;
    out[pos++] = 0x00;
    for (std::uint64_t i = 0; i < r - 3; ++i) {
        out[pos++] = 0xFF;
    }
    out[pos++] = 0x01;
}
