#pragma once
// Layout of ".pcf" pack archives: a 192-byte header, a data area that may run
// on into numbered volume files, and an entry table of 128-byte records sorted
// by name. All numbers are little-endian and read byte by byte.

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kPackHeaderSize = 192;
inline constexpr std::size_t kPackVolumeHeaderSize = 32;
inline constexpr std::size_t kPackRecordSize = 128;
inline constexpr std::size_t kPackNameSize = 80;
inline constexpr char kPackMagic[8] = {'P', 'a', 'c', 'k', 'C', 'o', 'd', 'e'};
inline constexpr char kPackVolumeMagic[8] = {'P', 'a', 'c', 'k', 'D', 'i', 'v', 'F'};

// Header fields (byte offsets).
inline constexpr std::size_t kHeaderEntryCount = 8;
inline constexpr std::size_t kHeaderDataEnd = 16;
inline constexpr std::size_t kHeaderFirstFileSize = 24;
inline constexpr std::size_t kHeaderVolumeFileSize = 32;
inline constexpr std::size_t kHeaderTableOffset = 40;
inline constexpr std::size_t kHeaderTableStoredSize = 48;
inline constexpr std::size_t kHeaderMethod = 56;
inline constexpr std::size_t kHeaderTableKey = 88;
inline constexpr std::size_t kHeaderTableDigest = 96;

// Record fields (byte offsets).
inline constexpr std::size_t kRecordName = 0;
inline constexpr std::size_t kRecordDataOffset = 80;
inline constexpr std::size_t kRecordSize = 88;
inline constexpr std::size_t kRecordStoredSize = 96;
inline constexpr std::size_t kRecordMethod = 104;
inline constexpr std::size_t kRecordKey = 120;

inline constexpr std::uint32_t PackFlagSplit = 0x20000000u;
inline constexpr std::uint32_t PackFlagSealed = 0x40000000u;
inline constexpr std::uint32_t kPackMethodMask = 0x03FFFFFFu;
inline constexpr std::uint32_t kPackCipherBits = 0x03FF0000u;
// The method word of an archive object that holds no pack.
inline constexpr std::uint32_t kPackDefaultMethod = 0x220750u;

// PackMethod fields.
inline constexpr std::uint32_t kMethodBwtMask = 0x0000000Fu;
inline constexpr std::uint32_t kMethodLzssMask = 0x000000F0u;
inline constexpr std::uint32_t kMethodRangeMask = 0x00000F00u;
inline constexpr std::uint32_t kMethodHuffmanMask = 0x0000F000u;
inline constexpr std::uint32_t kMethodEntropyMask = 0x0000FF00u;
// Mode ids that take the archive's key slot instead of the record's bytes.
inline constexpr std::uint32_t kModePackKeyCbc = 0x10;
inline constexpr std::uint32_t kModePackKeyOfb = 0x20;

struct PackMethodSizes {
    std::uint64_t transformBlockSize;
    std::uint64_t entropyBlockSize;
    std::uint32_t windowBits;
};

// The block sizes and window bits a method word names (0 where absent).
PackMethodSizes DecodePackMethod(std::uint32_t method);

inline std::uint32_t PackLoad32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline std::uint64_t PackLoad64(const std::uint8_t* p) {
    return std::uint64_t(PackLoad32(p)) | std::uint64_t(PackLoad32(p + 4)) << 32;
}
inline void PackStore32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PackStore64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Names order and match byte by byte with ASCII letters lowered.
inline std::uint8_t PackLowerByte(std::uint8_t b) {
    return b >= 'A' && b <= 'Z' ? static_cast<std::uint8_t>(b + 32) : b;
}

// Key and initial value of an enciphered entry: K is SHA-256 of the key
// material folded to 16 bytes, the IV SHA-256 of K folded to 16 bytes. The
// material sits in the records next to the data, so this obscures the content
// rather than protecting it.
void DerivePackKey(const std::uint8_t* material, std::size_t length, std::uint8_t key[16], std::uint8_t iv[16]);
// MD5 of a 32-byte key slot folded to 8 bytes: the check value in records
// that use the archive's key.
void PackKeyCheckValue(const std::uint8_t slot[32], std::uint8_t out[8]);
