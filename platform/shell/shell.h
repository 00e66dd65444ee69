#pragma once
// Shell folders in the shape of the two shell32 calls the engine looks up by
// name. The application-data folder is the user's XDG data folder
// ($XDG_DATA_HOME, else ~/.local/share), in engine form without a final
// separator. Both calls also stand in the "shell32.dll" module record.

#include <cstdint>

namespace platform::shell {

inline constexpr std::int32_t CSIDL_APPDATA = 26;
inline constexpr std::int32_t kMaxPath = 260;
inline constexpr std::int32_t kSOk = 0;
inline constexpr std::int32_t kEFail = static_cast<std::int32_t>(0x80004005u);
inline constexpr std::int32_t kEInvalidArg = static_cast<std::int32_t>(0x80070057u);

// path holds kMaxPath characters. S_OK, or E_INVALIDARG for a folder other
// than CSIDL_APPDATA, E_FAIL when no folder can be named.
std::int32_t SHGetFolderPathW(void* window, std::int32_t folder, void* token, std::uint32_t flags, char16_t* path);
// Non-zero on success; create makes the folder when it is missing.
std::int32_t SHGetSpecialFolderPathW(void* window, char16_t* path, std::int32_t folder, std::int32_t create);

} // namespace platform::shell
