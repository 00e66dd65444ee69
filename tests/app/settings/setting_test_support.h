/*
 * Keeps section, key and text triples in a map and offers them to the settings code through a
 * reader callback. The callback looks up a row's name and its override key in the given section
 * and hands both texts to ParseSettingValue. The value helpers go the other way, rebuilding
 * numbers and UTF-16 texts from a buffer's little-endian bytes.
 */
#pragma once
// Settings documents for tests: sections of keys with texts, read the way a
// settings file gives them, and helpers that decode value buffers.

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "app/settings/setting_set.h"
#include "app/settings/setting_value.h"

class FakeSettingsDocument {
public:
    // "[section]" lines and "key=value" lines, as a settings file has them.
    static FakeSettingsDocument FromText(const std::u16string& text) {
        FakeSettingsDocument doc;
        std::u16string section;
        std::size_t start = 0;
        // Using <= also handles the text after the last line break; start then becomes size + 1
        // and the loop ends.
        while (start <= text.size()) {
            std::size_t end = text.find(u'\n', start);
            if (end == std::u16string::npos)
                end = text.size();
            const std::u16string line = text.substr(start, end - start);
            start = end + 1;
            // The length test protects front and back from an empty line and keeps a lone bracket
            // from counting as a section.
            if (line.size() >= 2 && line.front() == u'[' && line.back() == u']') {
                section = line.substr(1, line.size() - 2);
            } else if (const std::size_t eq = line.find(u'='); eq != std::u16string::npos) {
                doc.Set(section, line.substr(0, eq), line.substr(eq + 1));
            }
        }
        return doc;
    }

    FakeSettingsDocument& Set(const std::u16string& section, const std::u16string& key, const std::u16string& text) {
        m_keys[{section, key}] = text;
        return *this;
    }
    FakeSettingsDocument& Erase(const std::u16string& section, const std::u16string& key) {
        m_keys.erase({section, key});
        return *this;
    }
    // Null means the key is absent, which differs from an empty text. The pointer refers to the
    // stored string and lasts until that key is set again or erased.
    const char16_t* Find(const std::u16string& section, const std::u16string& key) const {
        auto it = m_keys.find({section, key});
        return it == m_keys.end() ? nullptr : it->second.c_str();
    }
    // The callback holds a pointer to this document, so the document must outlive it; later
    // changes are visible through it.
    SettingRowReader Reader() const {
        return [this](SettingValue& value, const char16_t* section, const SettingDef& row, SettingType type) {
            return ParseSettingValue(value, row, type, Find(section, row.name),
                                     Find(section, SettingOverrideKey(row.name)));
        };
    }

private:
    std::map<std::pair<std::u16string, std::u16string>, std::u16string> m_keys;
};

inline std::uint64_t ValueLe(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

// Here word counts 4-byte units, so word 1 starts at byte 4.
inline std::uint32_t ValueU32(const SettingValue& v, int word = 0) {
    return static_cast<std::uint32_t>(ValueLe(&v.At(4 * word), 4));
}
inline std::int32_t ValueI32(const SettingValue& v, int word = 0) {
    return static_cast<std::int32_t>(ValueU32(v, word));
}
inline std::int64_t ValueI64(const SettingValue& v) {
    return static_cast<std::int64_t>(ValueLe(&v.At(0), 8));
}
inline double ValueF64(const SettingValue& v) {
    const std::uint64_t bits = ValueLe(&v.At(0), 8);
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
// The text up to its terminator; the terminator must be the buffer's last unit.
inline std::u16string ValueText(const unsigned char* p, std::int64_t size) {
    std::u16string s;
    // Needs both bytes of a unit inside the buffer, so an odd last byte is not read.
    for (std::int64_t i = 0; i + 1 < size; i += 2) {
        const auto c = static_cast<char16_t>(ValueLe(p + i, 2));
        if (c == 0)
            return i + 2 == size ? s : u"(terminator before the end)";
        s.push_back(c);
    }
    return u"(no terminator)";
}
// The text up to its terminator, for buffers whose size the caller does not see.
inline std::u16string TerminatedText(const unsigned char* p) {
    std::u16string s;
    // Both bytes must be zero to stop, as a letter such as a has a zero high byte. The caller must
    // ensure that a terminator exists.
    for (; p[0] != 0 || p[1] != 0; p += 2)
        s.push_back(static_cast<char16_t>(p[0] | p[1] << 8));
    return s;
}
inline std::u16string ValueText(const SettingValue& v) {
    return ValueText(&v.At(0), v.GetCount());
}
