/*
 * Callers load, list, edit and save through IIniDocument, while reading and setting values belongs
 * to the concrete class, since the two kinds store them differently. The integer results of
 * loading, saving and removing are 1 for success and 0 for failure. CIniDocument holds sections in
 * a vector in the order they were read or added, and each section maps key names to an IniEntry.
 */
#pragma once
// INI documents: the interface shared by the single-value and the multi-value
// kind, and CIniDocument, which keeps one value per key.

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

class IFile;
class CPackArchive;

class IIniDocument {
public:
    virtual ~IIniDocument() = default;
    // Replaces the content, as does LoadFromFile; LoadFromArchive adds to it in both kinds.
    virtual std::int32_t Load(const char16_t* path) = 0;
    virtual std::int32_t LoadFromFile(IFile* file) = 0;
    virtual std::int32_t LoadFromArchive(const char16_t* name, CPackArchive* archive) = 0;
    // With overwrite 0 the text is appended to an existing file.
    virtual std::int32_t Save(const char16_t* path, const char16_t* section, std::uint32_t overwrite) = 0;
    virtual std::int32_t GetSectionNames(std::vector<std::u16string>& names) = 0;
    virtual std::int32_t GetKeyNames(const char16_t* section, std::vector<std::u16string>& names) = 0;
    virtual bool HasSection(const char16_t* section) = 0;
    virtual bool HasKey(const char16_t* section, const char16_t* key) = 0;
    virtual std::int32_t RemoveKey(const char16_t* section, const char16_t* key) = 0;
    virtual std::int32_t RemoveSection(const char16_t* section) = 0;
    virtual std::int32_t Clear() = 0;
};

struct IniEntry {
    std::u16string value;
    // Position of the key within its section, from 0 to the key count minus 1, each number used
    // once.
    std::int64_t order = 0;
};

struct IniSection {
    std::u16string name;
    // Sorted by name, so the sequence of the file survives in IniEntry::order alone.
    std::map<std::u16string, IniEntry> keys;
};

class CIniDocument : public IIniDocument {
public:
    CIniDocument();
    ~CIniDocument() override;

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

    virtual std::int32_t GetInt(const char16_t* section, const char16_t* key, std::int32_t* out);
    virtual std::int32_t GetString(const char16_t* section, const char16_t* key, char16_t* buffer, std::uint32_t size);
    virtual std::int32_t SetInt(const char16_t* section, const char16_t* key, std::int32_t value);
    virtual std::int32_t SetString(const char16_t* section, const char16_t* key, const char16_t* value);

    // SetString calls this itself, so an explicit call is needed just for a section without keys.
    std::int32_t AddSection(const char16_t* section);
    std::int32_t Parse(IFile* file);

private:
    // Both lookups return null when nothing matches or a name is null.
    IniSection* FindSection(const char16_t* section);
    IniEntry* FindEntry(const char16_t* section, const char16_t* key);

    // May hold two sections of one name after a load; lookups take the first.
    std::vector<IniSection> m_sections;
};
