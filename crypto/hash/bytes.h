/*
 * Assembles and splits integers byte by byte, so results depend neither on the host's byte order
 * nor on the pointer's alignment. The 64-bit forms are built from two 32-bit halves, and the
 * rotations accept any count.
 */
#pragma once
// Byte-order helpers for the digests and ciphers; compilers turn these into
// single loads and stores.

#include <cstdint>

namespace crypto_bytes {

inline std::uint32_t LoadBE32(const std::uint8_t* p) {
    // Each byte is widened before shifting; a plain p[0] << 24 would be done in signed int.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
inline std::uint32_t LoadLE32(const std::uint8_t* p) {
    return (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
}
inline std::uint64_t LoadBE64(const std::uint8_t* p) {
    return (std::uint64_t(LoadBE32(p)) << 32) | LoadBE32(p + 4);
}
inline std::uint64_t LoadLE64(const std::uint8_t* p) {
    return (std::uint64_t(LoadLE32(p + 4)) << 32) | LoadLE32(p);
}
inline void StoreBE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}
inline void StoreLE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}
inline void StoreBE64(std::uint8_t* p, std::uint64_t v) {
    StoreBE32(p, std::uint32_t(v >> 32));
    StoreBE32(p + 4, std::uint32_t(v));
}
inline void StoreLE64(std::uint8_t* p, std::uint64_t v) {
    StoreLE32(p, std::uint32_t(v));
    StoreLE32(p + 4, std::uint32_t(v >> 32));
}
// Both shift counts are masked, because shifting by the full width is undefined. With n = 0 both
// become 0 and the result is v | v, which is v; n = 33 acts as 1.
inline constexpr std::uint32_t Rotl32(std::uint32_t v, unsigned n) {
    n &= 31;
    return (v << n) | (v >> ((32 - n) & 31));
}
inline constexpr std::uint32_t Rotr32(std::uint32_t v, unsigned n) {
    n &= 31;
    return (v >> n) | (v << ((32 - n) & 31));
}
inline constexpr std::uint64_t Rotr64(std::uint64_t v, unsigned n) {
    n &= 63;
    return (v >> n) | (v << ((64 - n) & 63));
}

} // namespace crypto_bytes
