#pragma once
// A set of typed settings read once from a settings file: one value buffer per
// item, addressed by item number.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/settings/setting_def.h"
#include "app/settings/setting_value.h"
#include "core/memory/smart_ptr.h"
#include "core/settings/integer_setting_reader.h"
#include "core/settings/named_setting_reader.h"

class CIniDocument;

// Reads one row from the given section of a settings document into value;
// false when the row yields no value.
using SettingRowReader =
    std::function<bool(SettingValue& value, const char16_t* section, const SettingDef& row, SettingType type)>;

class CSettingSet {
public:
    // Item i is rows[i]; the set covers items first .. end - 1.
    CSettingSet(const SettingDef* rows, std::uint32_t first, std::uint32_t end);
    virtual ~CSettingSet() = default;

    // Refills every item, each row from the section of the header row above
    // it; section headers get no value. True when every row yielded a value;
    // all rows are read even after a failure.
    bool LoadWith(const SettingRowReader& readRow);
    // LoadWith over ReadSettingFromIni on the document.
    bool Load(CIniDocument& ini);

    // Outside [first, end): false, nothing changes. An item without a value
    // raises smart_ptr_exception (1).
    bool GetValuePointer(std::uint32_t item, const unsigned char** pointer) const;
    // The low 32 bits of an integer item; false for any other type.
    bool GetInt32(std::uint32_t item, std::uint32_t* value) const;
    // A string or path item takes a new buffer of size bytes, which must hold
    // a whole terminated UTF-16 text; any other item needs at least its
    // buffer's length and copies exactly that much. False for an item
    // without a value.
    bool SetValue(std::uint32_t item, const void* bytes, std::size_t size);

    // The row of an item; null outside [first, end).
    const SettingDef* GetRow(std::uint32_t item) const { return Covers(item) ? &m_rows[item] : nullptr; }
    // The first item whose row has that key name (section headers excluded).
    bool FindItem(const char16_t* name, std::uint32_t& item) const;
    // "[Section]" and "Key=value" lines, one per row, for logs and reports;
    // secret rows write "********" in place of their value.
    std::u16string FormatForLog() const;
    // The value as INamedSettingReader gives it; false for a section header
    // or an item without a value.
    bool GetItemText(std::uint32_t item, std::u16string& text) const;

    std::uint32_t GetFirstItem() const { return m_first; }
    std::uint32_t GetEndItem() const { return m_end; }

private:
    bool Covers(std::uint32_t item) const { return item >= m_first && item < m_end; }

    std::vector<SettingValue> m_values;
    const SettingDef* m_rows;
    std::uint32_t m_first;
    std::uint32_t m_end;
};

// What the worker pool reads of the initialisation set.
class CSettingSetIntegerReader : public IIntegerSettingReader {
public:
    explicit CSettingSetIntegerReader(smart_ptr<CSettingSet> set) : m_set(std::move(set)) {}
    bool GetIntegerItem(std::uint32_t number, std::int32_t& value) override;

private:
    smart_ptr<CSettingSet> m_set;
};

// Reads a set's items by key name. The set is read-only once loaded, so any
// thread may read through this.
class CSettingSetNamedReader : public INamedSettingReader {
public:
    explicit CSettingSetNamedReader(smart_ptr<CSettingSet> set) : m_set(std::move(set)) {}
    bool GetSettingText(const char16_t* name, std::u16string& text) override;

private:
    smart_ptr<CSettingSet> m_set;
};
