/*
 * Stores a list of values under each key, where CIniDocument stores one, and offers the same
 * loading, saving and listing through IIniDocument. Values are reached by index, counted from 0 in
 * the order they were read or added. Sections and keys are looked up by exact name, and AddValue
 * creates either when missing.
 */
#pragma once
// The INI document that keeps every value of a repeated key, in file order.

#include "files/ini/ini_document.h"

struct IniMultiEntry {
    // Can become empty through RemoveValue or RemoveValueAt; the key then still exists and keeps
    // its order.
    std::list<std::u16string> values;
    // Place of the key, not of its values, within the section: 0 up to the key count minus 1.
    std::int64_t order = 0;
};

struct IniMultiSection {
    std::u16string name;
    std::map<std::u16string, IniMultiEntry> keys;
};

class CMultiValueIniDocument : public IIniDocument {
public:
    CMultiValueIniDocument();
    ~CMultiValueIniDocument() override;

    std::int32_t Load(const char16_t* path) override;
    std::int32_t LoadFromFile(IFile* file) override;
    std::int32_t LoadFromArchive(const char16_t* name, CPackArchive* archive) override;
    std::int32_t Save(const char16_t* path, const char16_t* section, std::uint32_t overwrite) override;
    std::int32_t GetSectionNames(std::vector<std::u16string>& names) override;
    std::int32_t GetKeyNames(const char16_t* section, std::vector<std::u16string>& names) override;
    bool HasSection(const char16_t* section) override;
    bool HasKey(const char16_t* section, const char16_t* key) override;
    std::int32_t RemoveKey(const char16_t* section, const char16_t* key) override;
    std::int32_t RemoveSection(const char16_t* section) override;
    std::int32_t Clear() override;

    // Returns the number of values and replaces what out held.
    virtual std::int32_t GetValueList(const char16_t* section, const char16_t* key, std::list<std::u16string>& out);
    // Fills buffer as CIniDocument::GetString does, and a null buffer asks for the size needed.
    virtual std::int32_t GetValueAt(const char16_t* section, const char16_t* key, std::uint32_t index, char16_t* buffer,
                                    std::uint32_t size);
    virtual std::int32_t AddValue(const char16_t* section, const char16_t* key, const char16_t* value,
                                  std::uint32_t unique);
    virtual std::int32_t GetValueCount(const char16_t* section, const char16_t* key);
    virtual std::int32_t RemoveValueAt(const char16_t* section, const char16_t* key, std::uint32_t index);
    virtual std::int32_t RemoveValue(const char16_t* section, const char16_t* key, const char16_t* value);

    std::int32_t AddSection(const char16_t* section);
    std::int32_t Parse(IFile* file);

private:
    IniMultiSection* FindSection(const char16_t* section);
    IniMultiEntry* FindEntry(const char16_t* section, const char16_t* key);

    // In the order read or added; of two sections with one name, lookups see the first.
    std::vector<IniMultiSection> m_sections;
};
