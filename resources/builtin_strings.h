#pragma once
// The program's string resources and its icon. RegisterBuiltinStrings adds
// them to platform/resource; the program calls it once at start (as with the
// shaders, nothing would pull a registration the linker cannot see).

#include <cstdint>

namespace resources {

inline constexpr std::uint32_t kApplicationIcon = 101;
inline constexpr std::uint32_t kProductNameString = 106;      // "Odalin", the window class name
inline constexpr std::uint32_t kVersionMajorString = 107;     // "1", the engine version
inline constexpr std::uint32_t kVersionMinorString = 108;     // "2"
inline constexpr std::uint32_t kVersionThirdString = 109;     // "0"
inline constexpr std::uint32_t kPackSystemFileString = 116;   // "pack/system.ini"
inline constexpr std::uint32_t kSystemFolderFileString = 117; // "system/system.ini"
inline constexpr std::uint32_t kSystemFileString = 118;       // "system.ini"

void RegisterBuiltinStrings();

} // namespace resources
