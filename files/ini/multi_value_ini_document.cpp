/*
 * Keeps INI text in memory with a list of values for each key, so a key repeated in a section
 * collects its values instead of replacing them. Loading passes through the ini_detail helpers to
 * Parse, and the accessors address a value by section, key and its index in the list. Keys carry
 * gapless order numbers from 0 within their section, which Save and GetKeyNames rely on. Removing
 * values never removes their key; RemoveKey does that.
 */
#include "files/ini/multi_value_ini_document.h"

#include <iterator>

#include "files/file/disk_file.h"
#include "files/ini/ini_syntax.h"
#include "files/pack/pack_archive.h"
#include "platform/os/file.h"

namespace os = platform::os;

CMultiValueIniDocument::CMultiValueIniDocument() = default;
CMultiValueIniDocument::~CMultiValueIniDocument() = default;

// The pointer leads into m_sections and is stale once sections are added, removed or cleared.
IniMultiSection* CMultiValueIniDocument::FindSection(const char16_t* section) {
    return ini_detail::FindSection(m_sections, section);
}

IniMultiEntry* CMultiValueIniDocument::FindEntry(const char16_t* section, const char16_t* key) {
    IniMultiSection* s = FindSection(section);
    if (s == nullptr || key == nullptr)
        return nullptr;
    auto it = s->keys.find(key);
    return it == s->keys.end() ? nullptr : &it->second;
}

// Adds to the sections already held. The lines a=1, b=2, a=3 give a the order 0 with values 1 and
// 3, and b the order 1 with value 2.
std::int32_t CMultiValueIniDocument::Parse(IFile* file) {
    ini_detail::ReadSections(file, m_sections,
                             [](std::map<std::u16string, IniMultiEntry>& keys, std::u16string name,
                                std::u16string value, std::int64_t& counter) {
                                 auto it = keys.find(name);
                                 if (it == keys.end()) {
                                     IniMultiEntry entry;
                                     // A number is taken on the first appearance only, which keeps
                                     // the order dense.
                                     entry.order = counter++;
                                     // emplace returns the new entry's iterator, so new and known
                                     // keys share the push_back below.
                                     it = keys.emplace(std::move(name), std::move(entry)).first;
                                 }
                                 it->second.values.push_back(std::move(value));
                             });
    return 1;
}

std::int32_t CMultiValueIniDocument::Load(const char16_t* path) {
    // Done before the open: after a failed load the document is empty.
    Clear();
    return ini_detail::LoadPath(path, [this](IFile* file) { Parse(file); });
}

std::int32_t CMultiValueIniDocument::LoadFromFile(IFile* file) {
    Clear();
    return ini_detail::LoadOpenFile(file, [this](IFile* f) { Parse(f); });
}

// Keeps the present content and puts the entry's sections behind it, so a name found in both leads
// to the earlier section.
std::int32_t CMultiValueIniDocument::LoadFromArchive(const char16_t* name, CPackArchive* archive) {
    return ini_detail::LoadPackEntry(name, archive, [this](IFile* file) { Parse(file); });
}

// A null section saves every section that has keys; a name saves just the sections equal to it. If
// none match, the file is still opened, and emptied when overwrite is set.
std::int32_t CMultiValueIniDocument::Save(const char16_t* path, const char16_t* section, std::uint32_t overwrite) {
    std::string bytes;
    for (const IniMultiSection& s : m_sections) {
        if (s.keys.empty() || (section != nullptr && s.name != section))
            continue;
        ini_detail::AppendHeader(bytes, s.name);
        for (const auto* kv : ini_detail::KeysInOrder(s))
            if (kv != nullptr)
                for (const std::u16string& value : kv->second.values)
                    ini_detail::AppendKeyLine(bytes, kv->first, value);
        ini_detail::AppendEmptyLine(bytes);
    }
    return ini_detail::WriteTextFile(path, overwrite, bytes);
}

std::int32_t CMultiValueIniDocument::GetSectionNames(std::vector<std::u16string>& names) {
    names.clear();
    for (const IniMultiSection& s : m_sections)
        names.push_back(s.name);
    return 1;
}

std::int32_t CMultiValueIniDocument::GetKeyNames(const char16_t* section, std::vector<std::u16string>& names) {
    names.clear();
    IniMultiSection* s = FindSection(section);
    if (s == nullptr)
        return 0;
    ini_detail::KeyNamesInOrder(*s, names);
    return 1;
}

bool CMultiValueIniDocument::HasSection(const char16_t* section) {
    return FindSection(section) != nullptr;
}

bool CMultiValueIniDocument::HasKey(const char16_t* section, const char16_t* key) {
    return FindEntry(section, key) != nullptr;
}

std::int32_t CMultiValueIniDocument::RemoveKey(const char16_t* section, const char16_t* key) {
    IniMultiSection* s = FindSection(section);
    if (s == nullptr || key == nullptr)
        return 0;
    // Lowers the order of later keys by one, which AddValue needs to number the next key. An
    // unknown key changes nothing and still gives 1.
    ini_detail::RemoveKeyRenumber(*s, key);
    return 1;
}

// Unlike the single-value document, this gives 0 for an unknown section.
std::int32_t CMultiValueIniDocument::RemoveSection(const char16_t* section) {
    IniMultiSection* s = FindSection(section);
    if (s == nullptr)
        return 0;
    // Subtracting data() turns the pointer into an index.
    m_sections.erase(m_sections.begin() + (s - m_sections.data()));
    return 1;
}

std::int32_t CMultiValueIniDocument::Clear() {
    m_sections.clear();
    return 1;
}

// Hands out a copy, so changing the list does not touch the document. 0 can mean a missing key or
// a key whose values were all removed; HasKey tells them apart.
std::int32_t CMultiValueIniDocument::GetValueList(const char16_t* section, const char16_t* key,
                                                  std::list<std::u16string>& out) {
    out.clear();
    IniMultiEntry* e = FindEntry(section, key);
    if (e == nullptr)
        return 0;
    out = e->values;
    return static_cast<std::int32_t>(out.size());
}

std::int32_t CMultiValueIniDocument::GetValueAt(const char16_t* section, const char16_t* key, std::uint32_t index,
                                                char16_t* buffer, std::uint32_t size) {
    IniMultiEntry* e = FindEntry(section, key);
    // The index is checked first because std::next past the end of a list is undefined.
    if (e == nullptr || index >= e->values.size())
        return 0;
    // The result is the number of characters copied plus 1, so even an empty value differs from
    // the 0 of a missing one.
    return ini_detail::CopyValue(*std::next(e->values.begin(), index), buffer, size);
}

// Creates the section and the key as needed. With unique set, a value the key already has is
// refused with 0; the comparison is exact.
std::int32_t CMultiValueIniDocument::AddValue(const char16_t* section, const char16_t* key, const char16_t* value,
                                              std::uint32_t unique) {
    if (section == nullptr || key == nullptr || value == nullptr)
        return 0;
    AddSection(section);
    // Searched again here, since AddSection may have moved the vector's elements.
    IniMultiSection* s = FindSection(section);
    auto it = s->keys.find(key);
    if (it == s->keys.end()) {
        IniMultiEntry entry;
        // Equals the highest order plus one, as the numbers have no gaps: two keys hold 0 and 1,
        // the third gets 2.
        entry.order = static_cast<std::int64_t>(s->keys.size());
        entry.values.push_back(value);
        s->keys.emplace(key, std::move(entry));
        return 1;
    }
    if (unique != 0)
        for (const std::u16string& v : it->second.values)
            if (v == value)
                return 0;
    it->second.values.push_back(value);
    return 1;
}

std::int32_t CMultiValueIniDocument::GetValueCount(const char16_t* section, const char16_t* key) {
    IniMultiEntry* e = FindEntry(section, key);
    return e == nullptr ? 0 : static_cast<std::int32_t>(e->values.size());
}

std::int32_t CMultiValueIniDocument::RemoveValueAt(const char16_t* section, const char16_t* key, std::uint32_t index) {
    IniMultiEntry* e = FindEntry(section, key);
    if (e == nullptr || index >= e->values.size())
        return 0;
    // Later values move down by one, so a caller removing several by index should go from the
    // highest to the lowest.
    e->values.erase(std::next(e->values.begin(), index));
    return 1;
}

// Removes every equal value, and gives 1 even when there was none, provided the key exists.
std::int32_t CMultiValueIniDocument::RemoveValue(const char16_t* section, const char16_t* key, const char16_t* value) {
    IniMultiEntry* e = FindEntry(section, key);
    if (e == nullptr || value == nullptr)
        return 0;
    e->values.remove_if([value](const std::u16string& v) { return v == value; });
    return 1;
}

// An existing section is left as it is and also gives 1.
std::int32_t CMultiValueIniDocument::AddSection(const char16_t* section) {
    if (section == nullptr)
        return 0;
    if (FindSection(section) == nullptr) {
        IniMultiSection s;
        s.name = section;
        m_sections.push_back(std::move(s));
    }
    return 1;
}
