/*
 * Holds one typed value buffer per row of a static setting table and turns those buffers into
 * numbers or text. LoadWith fills them through the row reader it is handed; after that an item
 * number indexes the table directly and the buffers after subtracting m_first. The getters decode
 * the stored bytes, lowest byte first, SetValue replaces them, and the two reader classes answer
 * lookups by number or by key name on a set they share. Nothing here locks, so LoadWith and
 * SetValue must not overlap with reads from other threads.
 */
#include "app/settings/setting_set.h"

#include <cstring>
#include <string_view>

#include "app/settings/setting_tables.h"
#include "core/errors/exception.h"
#include "core/text/format.h"

// An empty or reversed range becomes a set of no items: first 5 and end 3 store 5 and 5, so Covers
// refuses every number and m_end - m_first cannot wrap. The rows are kept by pointer, so the table
// must outlive the set.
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
            // Drops anything the reader stored before failing, so the item counts as having no
            // value.
            value.Release();
            result = false;
        }
        // Runs for headers and failed rows too; skipping one would shift every later item off its
        // m_values[item - m_first] slot.
        m_values.push_back(std::move(value));
    }
    return result;
}

// The pointer is borrowed from the set: reloading, or SetValue on a text item, replaces the buffer
// behind it.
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
    // Taken before the length test, so an item without a value raises here instead of returning
    // false; GetIntegerItem catches that.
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
        // Two zero bytes must close the text: u"ab" needs 6 bytes, and two zero bytes alone are
        // the empty text.
        if (size < 2 || size % 2 != 0 || p[size - 2] != 0 || p[size - 1] != 0)
            return false;
        // Filled before the old buffer is replaced, so bytes may point into the item's own current
        // value.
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
    // An integer stored as -1 leaves GetInt32 as 0xFFFFFFFF, and this cast turns it back into -1.
    value = static_cast<std::int32_t>(v);
    return true;
}

bool CSettingSet::FindItem(const char16_t* name, std::uint32_t& item) const {
    if (name == nullptr)
        return false;
    const std::u16string_view wanted(name);
    for (std::uint32_t i = m_first; i < m_end; ++i) {
        if (m_rows[i].type != SettingType::Section && wanted == m_rows[i].name) {
            item = i;
            return true;
        }
    }
    return false;
}

std::u16string CSettingSet::FormatForLog() const {
    std::u16string out;
    for (std::uint32_t item = m_first; item < m_end; ++item) {
        const SettingDef& row = m_rows[item];
        if (row.type == SettingType::Section) {
            out += u"[";
            out += row.name;
            out += u"]\n";
            continue;
        }
        out += row.name;
        out += u"=";
        // Tested before the value is fetched, so a secret row is masked even when its value is
        // empty or absent.
        if (IsSecretSettingRow(&row)) {
            out += u"********";
        } else {
            std::u16string text;
            if (GetItemText(item, text))
                out += text;
        }
        out += u"\n";
    }
    return out;
}

bool CSettingSet::GetItemText(std::uint32_t item, std::u16string& text) const {
    const SettingDef* row = GetRow(item);
    if (row == nullptr || row->type == SettingType::Section)
        return false;
    const SettingValue& buffer = m_values[item - m_first];
    if (buffer.IsEmpty())
        return false;
    const unsigned char* p = &buffer.At(0);
    const auto size = static_cast<std::size_t>(buffer.GetCount() - buffer.GetIndex());
    // Builds the number from the highest byte down: 2C 01 00 00 gives 0, 0, 1, then 1 * 256 + 44 =
    // 300.
    auto le = [p](std::size_t bytes) {
        std::uint64_t v = 0;
        for (std::size_t i = bytes; i-- > 0;)
            v = v << 8 | p[i];
        return v;
    };
    switch (row->type) {
    case SettingType::Bool:
    case SettingType::Bool64:
        if (size < 4)
            return false;
        text = le(4) != 0 ? u"1" : u"0";
        return true;
    case SettingType::Integer:
        if (size < 8)
            return false;
        text = Format(u"%I64d", static_cast<std::int64_t>(le(8)));
        return true;
    case SettingType::String:
    case SettingType::Path: {
        std::u16string value;
        for (std::size_t i = 0; i + 1 < size; i += 2, p += 2) {
            const auto c = static_cast<char16_t>(p[0] | p[1] << 8);
            if (c == 0)
                break;
            value.push_back(c);
        }
        text = std::move(value);
        return true;
    }
    default:
        break;
    }
    // The other types have their settings-file form.
    return FormatSettingValue(text, *row, buffer);
}

bool CSettingSetNamedReader::GetSettingText(const char16_t* name, std::u16string& text) {
    std::uint32_t item = 0;
    if (m_set.IsEmpty() || !m_set->FindItem(name, item))
        return false;
    return m_set->GetItemText(item, text);
}
