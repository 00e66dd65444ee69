/*
 * Holds one open registry key and reads and writes string values under it. Open and Create ask the
 * platform layer for a handle and leave the rest to Take, which replaces the held key only on
 * success. QueryString and SetString work on that key and return false when there is none. Text is
 * converted between UTF-16 units and little-endian bytes one byte at a time.
 */
#include "core/system/registry_key.h"

#include <vector>

namespace reg = platform::registry;

CRegistryKey::~CRegistryKey() {
    if (m_key != nullptr)
        reg::CloseKey(m_key);
    m_key = nullptr;
    m_root = nullptr;
}

std::int32_t CRegistryKey::Open(HKEY root, const char16_t* subKeyPath, std::uint32_t access) {
    HKEY opened = nullptr;
    const reg::LSTATUS status = reg::OpenKey(root, subKeyPath, access, &opened);
    return Take(root, subKeyPath, status, opened);
}

std::int32_t CRegistryKey::Create(HKEY root, const char16_t* subKeyPath, std::uint32_t access) {
    HKEY opened = nullptr;
    const reg::LSTATUS status = reg::CreateKey(root, subKeyPath, access, &opened);
    return Take(root, subKeyPath, status, opened);
}

std::int32_t CRegistryKey::Take(HKEY root, const char16_t* subKeyPath, std::int32_t status, HKEY opened) {
    if (status != reg::ERROR_SUCCESS)
        return status;
    // The old key is closed only once the new one is open. The root is just remembered; closing it
    // stays with the caller.
    if (m_key != nullptr)
        reg::CloseKey(m_key);
    m_key = opened;
    m_root = root;
    m_subKeyPath = subKeyPath != nullptr ? subKeyPath : u"";
    return 0;
}

bool CRegistryKey::QueryString(const char16_t* valueName, char16_t* buffer, std::uint32_t* length) {
    if (m_key == nullptr || length == nullptr)
        return false;
    std::uint32_t type = reg::REG_NONE;
    std::uint32_t stored = 0;
    // The first query asks for the size alone, and the second fetches the bytes into a buffer of
    // that size.
    if (reg::QueryValue(m_key, valueName, &type, nullptr, &stored) != reg::ERROR_SUCCESS)
        return false;
    std::vector<std::uint8_t> bytes(stored);
    if (stored > 0 && reg::QueryValue(m_key, valueName, &type, bytes.data(), &stored) != reg::ERROR_SUCCESS)
        return false;
    std::uint32_t units = stored / 2;
    // A string stored without its terminator is handed out with one, and its
    // size says so, so that the caller's buffer always ends in one.
    const bool terminated = units > 0 && bytes[2 * units - 2] == 0 && bytes[2 * units - 1] == 0;
    // The count includes the terminator: "abc" stored as 6 bytes gives 3 units and is raised to 4,
    // while 8 bytes with a terminator already give 4.
    if (type == reg::REG_SZ && !terminated)
        ++units;
    if (buffer != nullptr) {
        // The caller's length counts characters, so for other value types it is doubled to compare
        // with the stored bytes.
        const bool fits = type == reg::REG_SZ ? units <= *length : stored <= std::uint64_t{*length} * 2;
        if (!fits)
            return false;
        if (type == reg::REG_SZ) {
            for (std::uint32_t i = 0; i < stored / 2; ++i)
                buffer[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
            if (!terminated)
                buffer[units - 1] = 0;
        }
    }
    *length = units;
    return type == reg::REG_SZ;
}

bool CRegistryKey::SetString(const char16_t* valueName, const char16_t* text, int length) {
    if (m_key == nullptr || text == nullptr || length < -1)
        return false;
    std::size_t n = 0;
    // Whichever comes first ends the text: "abcdef" with length 3 stores "abc" and a terminator, 8
    // bytes in all.
    while (text[n] != 0 && (length < 0 || n < static_cast<std::size_t>(length)))
        ++n;
    std::vector<std::uint8_t> bytes;
    bytes.reserve((n + 1) * 2);
    for (std::size_t i = 0; i < n; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(text[i] & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(text[i] >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return reg::SetValue(m_key, valueName, reg::REG_SZ, bytes.data(), static_cast<std::uint32_t>(bytes.size())) ==
           reg::ERROR_SUCCESS;
}
