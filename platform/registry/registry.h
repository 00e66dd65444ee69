#pragma once
// The registry under the current user's software branch, kept as a file store:
// one folder per key below the store root ($XDG_CONFIG_HOME, or ~/.config),
// one file of values per key. Key names are split on '\' and every component
// is written in UTF-8 with every ASCII character but letters, digits, '-' and
// '_' percent-encoded, so no name can leave the store. Names compare without ASCII case, as the registry's do. Results
// are the Windows error numbers the engine checks.

#include <cstdint>
#include <string>

namespace platform::registry {

using LSTATUS = std::int32_t;
inline constexpr LSTATUS ERROR_SUCCESS = 0;
inline constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;
inline constexpr LSTATUS ERROR_ACCESS_DENIED = 5;
inline constexpr LSTATUS ERROR_INVALID_HANDLE = 6;
inline constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;
inline constexpr LSTATUS ERROR_MORE_DATA = 234;

inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;

inline constexpr std::uint32_t KEY_QUERY_VALUE = 0x0001;
inline constexpr std::uint32_t KEY_SET_VALUE = 0x0002;
inline constexpr std::uint32_t KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr std::uint32_t KEY_READ = 0x20019;
inline constexpr std::uint32_t KEY_WRITE = 0x20006;
inline constexpr std::uint32_t KEY_ALL_ACCESS = 0xF003F;

struct KeyObject;
using HKEY = KeyObject*;

// The current user's branch: the store root itself.
extern const HKEY HKEY_CURRENT_USER;

// Puts the store in another folder (tests); an empty folder restores the
// default. Handles opened before keep their own folders.
void SetStoreRoot(const std::string& folder);

// Fails with ERROR_FILE_NOT_FOUND when a component of the path is absent.
LSTATUS OpenKey(HKEY root, const char16_t* subKey, std::uint32_t access, HKEY* result);
// Opens the key, making the missing components first.
LSTATUS CreateKey(HKEY root, const char16_t* subKey, std::uint32_t access, HKEY* result);
LSTATUS CloseKey(HKEY key);

// With null data only the size is reported. A buffer smaller than the value
// gives ERROR_MORE_DATA with the needed size. Null or empty name: the key's
// unnamed value.
LSTATUS QueryValue(HKEY key, const char16_t* name, std::uint32_t* type, std::uint8_t* data, std::uint32_t* size);
LSTATUS SetValue(HKEY key, const char16_t* name, std::uint32_t type, const std::uint8_t* data, std::uint32_t size);

} // namespace platform::registry
