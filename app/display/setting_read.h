#pragma once
// Typed reads of a setting set's value buffers (little-endian, laid out by the
// row's type).

#include <cstdint>
#include <string>

#include "app/settings/setting_set.h"
#include "core/errors/exception.h"

namespace setting_read {

// The value buffer of an item; null for an item outside the set or without a
// value (a row without a default that its file did not give).
inline const unsigned char* Pointer(const CSettingSet& set, std::uint32_t item) {
    const unsigned char* p = nullptr;
    try {
        if (!set.GetValuePointer(item, &p))
            return nullptr;
    } catch (const smart_ptr_exception&) {
        return nullptr;
    }
    return p;
}

inline std::uint64_t Le(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

// A bool item (u32): false for an item outside the set.
inline bool Bool(const CSettingSet& set, std::uint32_t item) {
    const unsigned char* p = Pointer(set, item);
    return p != nullptr && Le(p, 4) != 0;
}

// An integer item (i64): 0 for an item outside the set.
inline std::int64_t Integer(const CSettingSet& set, std::uint32_t item) {
    const unsigned char* p = Pointer(set, item);
    if (p == nullptr)
        return 0;
    return static_cast<std::int64_t>(Le(p, 8));
}

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A resolution item (two u32): 0 by 0 for an item outside the set.
inline Size Resolution(const CSettingSet& set, std::uint32_t item) {
    const unsigned char* p = Pointer(set, item);
    if (p == nullptr)
        return {};
    return Size{static_cast<std::uint32_t>(Le(p, 4)), static_cast<std::uint32_t>(Le(p + 4, 4))};
}

inline bool SetResolution(CSettingSet& set, std::uint32_t item, Size size) {
    unsigned char bytes[8];
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<unsigned char>(size.width >> (8 * i));
        bytes[4 + i] = static_cast<unsigned char>(size.height >> (8 * i));
    }
    return set.SetValue(item, bytes, sizeof bytes);
}

// A string or path item up to its terminator: empty for an item outside the set.
inline std::u16string Text(const CSettingSet& set, std::uint32_t item) {
    const unsigned char* p = nullptr;
    std::u16string out;
    if (!set.GetValuePointer(item, &p) || p == nullptr)
        return out;
    for (; p[0] != 0 || p[1] != 0; p += 2)
        out.push_back(static_cast<char16_t>(p[0] | p[1] << 8));
    return out;
}

} // namespace setting_read
