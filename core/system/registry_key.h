#pragma once
// Owner of one open registry key with string-value access.

#include <cstdint>
#include <string>

#include "platform/registry/registry.h"

using platform::registry::HKEY;

class CRegistryKey {
public:
    CRegistryKey() = default;
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;
    ~CRegistryKey();

    // 0, or the system's error code; on failure the key held before stays.
    std::int32_t Open(HKEY root, const char16_t* subKeyPath, std::uint32_t access);
    // As Open, making the key and its missing parents first.
    std::int32_t Create(HKEY root, const char16_t* subKeyPath, std::uint32_t access);

    // In: the buffer's size in characters; out: the value's size in characters,
    // its terminator included. A null buffer only asks for the size. False
    // without a key, for a missing value, a buffer too small (length kept) or a
    // value that is not a plain string.
    bool QueryString(const char16_t* valueName, char16_t* buffer, std::uint32_t* length);

    // Length -1 stores the text up to its terminator; another length stores
    // that many characters (never past the terminator) and a terminator.
    bool SetString(const char16_t* valueName, const char16_t* text, int length);

    HKEY Key() const { return m_key; }
    HKEY Root() const { return m_root; }
    const std::u16string& SubKeyPath() const { return m_subKeyPath; }

private:
    std::int32_t Take(HKEY root, const char16_t* subKeyPath, std::int32_t status, HKEY opened);

    HKEY m_key = nullptr;
    HKEY m_root = nullptr;
    std::u16string m_subKeyPath;
};
