#include "app/settings/setting_set.h"

#include <cstring>

#include "core/errors/exception.h"

CSettingSet::CSettingSet(const SettingDef* rows, std::uint32_t first, std::uint32_t end)
    : m_values(end > first ? end - first : 0), m_rows(rows), m_first(first), m_end(end > first ? end : first) {}

bool CSettingSet::LoadWith(const SettingRowReader& readRow) {
    m_values.clear();
    m_values.reserve(m_end - m_first);
    bool result = true;
    const char16_t* section = nullptr;
    for (std::uint32_t item = m_first; item < m_end; ++item) {
        const SettingDef& row = m_rows[item];
        SettingValue value;
        const auto type = static_cast<std::uint32_t>(row.type);
        if (row.type == SettingType::Section) {
            section = row.name;
        } else if (section == nullptr) {
            // Every set begins with a section header; an item before it keeps
            // its place without a value.
        } else if (type < 1 || type > 13) {
            result = false;
        } else if (!readRow || !readRow(value, section, row, row.type)) {
            value.Release();
            result = false;
        }
        m_values.push_back(std::move(value));
    }
    return result;
}

bool CSettingSet::GetValuePointer(std::uint32_t item, const unsigned char** pointer) const {
    if (!Covers(item) || pointer == nullptr)
        return false;
    *pointer = &m_values[item - m_first].At(0);
    return true;
}

bool CSettingSet::GetInt32(std::uint32_t item, std::uint32_t* value) const {
    if (!Covers(item) || value == nullptr || m_rows[item].type != SettingType::Integer)
        return false;
    const SettingValue& buffer = m_values[item - m_first];
    const unsigned char* p = &buffer.At(0);
    if (buffer.GetCount() - buffer.GetIndex() < 8)
        return false;
    *value = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
             static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    return true;
}

bool CSettingSet::SetValue(std::uint32_t item, const void* bytes, std::size_t size) {
    if (!Covers(item) || (bytes == nullptr && size != 0))
        return false;
    SettingValue& buffer = m_values[item - m_first];
    const SettingType type = m_rows[item].type;
    if (type == SettingType::String || type == SettingType::Path) {
        // Readers take the text up to its terminator: refuse what has none.
        const auto* p = static_cast<const unsigned char*>(bytes);
        if (size < 2 || size % 2 != 0 || p[size - 2] != 0 || p[size - 1] != 0)
            return false;
        SettingValue fresh;
        fresh.Allocate(static_cast<std::int64_t>(size));
        std::memcpy(fresh.GetPointer(), bytes, size);
        buffer = std::move(fresh);
        return true;
    }
    if (buffer.IsEmpty())
        return false;
    const auto length = static_cast<std::size_t>(buffer.GetCount() - buffer.GetIndex());
    if (size < length)
        return false;
    std::memcpy(&buffer.At(0), bytes, length);
    return true;
}

bool CSettingSetIntegerReader::GetIntegerItem(std::uint32_t number, std::int32_t& value) {
    if (m_set.IsEmpty())
        return false;
    std::uint32_t v = 0;
    try {
        if (!m_set->GetInt32(number, &v))
            return false;
    } catch (const smart_ptr_exception&) {
        // An item without a value reads as absent here.
        return false;
    }
    value = static_cast<std::int32_t>(v);
    return true;
}
