/*
 * Turns a pack's method word into block sizes and window bits, and derives the key, initial value
 * and check value used with enciphered entries. The functions share no state; each writes only to
 * its result or the caller's buffers.
 */
#include "files/pack/pack_format.h"

#include "crypto/hash/md5.h"
#include "crypto/hash/sha2.h"

namespace {

constexpr std::uint64_t kTransformBlockSizes[11] = {0,        0x20000,  0x40000,  0x60000,  0x80000, 0xC0000,
                                                    0x100000, 0x180000, 0x200000, 0x300000, 0x400000};
constexpr std::uint64_t kEntropyBlockSizes[12] = {0,       0x8000,  0xC000,  0x10000, 0x18000, 0x20000,
                                                  0x30000, 0x40000, 0x60000, 0x80000, 0xC0000, 0x100000};

} // namespace

PackMethodSizes DecodePackMethod(std::uint32_t method) {
    PackMethodSizes s{0, 0, 0};
    const std::uint32_t bwt = method & kMethodBwtMask;
    // An id past the table leaves the size at 0, as id 0 does.
    if (bwt <= 10)
        s.transformBlockSize = kTransformBlockSizes[bwt];
    const std::uint32_t lzss = (method & kMethodLzssMask) >> 4;
    if (lzss >= 1 && lzss <= 6)
        s.windowBits = 9 + lzss;
    // One of the two ids must be 0, so the sum is the other: range 0 with Huffman 3 gives 0x10000.
    const std::uint32_t range = (method & kMethodRangeMask) >> 8;
    const std::uint32_t huffman = (method & kMethodHuffmanMask) >> 12;
    if (range != 0 && huffman != 0)
        s.entropyBlockSize = 0;
    else if (range + huffman <= 11)
        s.entropyBlockSize = kEntropyBlockSizes[range + huffman];
    return s;
}

void DerivePackKey(const std::uint8_t* material, std::size_t length, std::uint8_t key[16], std::uint8_t iv[16]) {
    CSHA256 sha;
    sha.Init();
    sha.Update(material, length);
    sha.Final();
    sha.FoldDigest(key, 16);
    // The key must be folded out first, because the second hash reads it.
    sha.Init();
    sha.Update(key, 16);
    sha.Final();
    sha.FoldDigest(iv, 16);
}

void PackKeyCheckValue(const std::uint8_t slot[32], std::uint8_t out[8]) {
    CMD5 md5;
    md5.Init();
    md5.Update(slot, 32);
    md5.Final();
    md5.FoldDigest(out, 8);
}
