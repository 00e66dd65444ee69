#pragma once
// The colour-filter pack: a 384-byte directory of 32-byte records (name,
// version token, filter id, colour register, offset, size) ended by a zero
// record, then the shader blobs.

#include <cstdint>
#include <string>
#include <vector>

namespace shader_asm {

inline constexpr std::uint32_t kPackDirectorySize = 384;
inline constexpr std::uint32_t kPackRecordSize = 32;
inline constexpr std::uint32_t kPackNameSize = 16;
inline constexpr std::uint16_t kNoRegister = 0xFFFF;

struct PackEntry {
    std::string name; // at most 15 bytes, so a NUL follows
    std::uint16_t filterId = 0;
    std::uint16_t colorRegister = kNoRegister;
    std::vector<std::uint32_t> code;
};

// The pack's bytes; false with a message when the entries do not fit.
bool LayOutPack(const std::vector<PackEntry>& entries, std::vector<unsigned char>& pack, std::string& error);

} // namespace shader_asm
