/*
 * Keeps INI text in memory as a list of sections, each with a map from key name to a single value.
 * Loading goes through the ini_detail helpers, which open the source and hand it back to Parse;
 * lookups, edits and saving then work on m_sections. Names are compared exactly, case included.
 * Every key carries an order number, and within a section these run from 0 without gaps, which
 * lets Save and GetKeyNames restore file order from a map sorted by name.
 */
#include "files/ini/ini_document.h"

#include "core/text/wide_string.h"
#include "files/file/disk_file.h"
#include "files/ini/ini_syntax.h"
#include "files/pack/pack_archive.h"
#include "platform/os/file.h"

namespace os = platform::os;

namespace {

// 0-9 and the full-width digits, which the C runtime's wide digit test also
// accepts; a full-width digit then reads as 0.
bool IsWideDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= 0xFF10 && c <= 0xFF19);
}

} // namespace

CIniDocument::CIniDocument() = default;
CIniDocument::~CIniDocument() = default;

// The result points into m_sections, so it holds good only until sections are added, removed or
// cleared.
IniSection* CIniDocument::FindSection(const char16_t* section) {
    return ini_detail::FindSection(m_sections, section);
}

IniEntry* CIniDocument::FindEntry(const char16_t* section, const char16_t* key) {
    IniSection* s = FindSection(section);
    if (s == nullptr || key == nullptr)
        return nullptr;
    auto it = s->keys.find(key);
    return it == s->keys.end() ? nullptr : &it->second;
}

// Adds the sections read to those already held. A repeated key keeps its first place and takes the
// last value: a=1, b=2, a=3 in one section leaves a=3 with order 0 and b=2 with order 1.
std::int32_t CIniDocument::Parse(IFile* file) {
    ini_detail::ReadSections(
        file, m_sections,
        [](std::map<std::u16string, IniEntry>& keys, std::u16string name, std::u16string value, std::int64_t& counter) {
            auto it = keys.find(name);
            if (it != keys.end()) {
                it->second.value = std::move(value);
                return;
            }
            // The counter advances only for a new key, so a repeated one leaves no gap in the
            // numbers.
            keys.emplace(std::move(name), IniEntry{std::move(value), counter++});
        });
    return 1;
}

std::int32_t CIniDocument::Load(const char16_t* path) {
    // Clearing comes before the open, so a failed load leaves an empty document.
    Clear();
    return ini_detail::LoadPath(path, [this](IFile* file) { Parse(file); });
}

std::int32_t CIniDocument::LoadFromFile(IFile* file) {
    Clear();
    return ini_detail::LoadOpenFile(file, [this](IFile* f) { Parse(f); });
}

// Does not clear first: the entry's sections go behind those already held, and a lookup by name
// finds the earlier of two equal names.
std::int32_t CIniDocument::LoadFromArchive(const char16_t* name, CPackArchive* archive) {
    return ini_detail::LoadPackEntry(name, archive, [this](IFile* file) { Parse(file); });
}

// A null section saves them all. Sections without keys are left out, and the text is complete
// before the file is opened.
std::int32_t CIniDocument::Save(const char16_t* path, const char16_t* section, std::uint32_t overwrite) {
    std::string bytes;
    for (const IniSection& s : m_sections) {
        if (s.keys.empty() || (section != nullptr && s.name != section))
            continue;
        ini_detail::AppendHeader(bytes, s.name);
        for (const auto* kv : ini_detail::KeysInOrder(s))
            if (kv != nullptr)
                ini_detail::AppendKeyLine(bytes, kv->first, kv->second.value);
        ini_detail::AppendEmptyLine(bytes);
    }
    return ini_detail::WriteTextFile(path, overwrite, bytes);
}

std::int32_t CIniDocument::GetSectionNames(std::vector<std::u16string>& names) {
    names.clear();
    for (const IniSection& s : m_sections)
        names.push_back(s.name);
    return 1;
}

std::int32_t CIniDocument::GetKeyNames(const char16_t* section, std::vector<std::u16string>& names) {
    names.clear();
    IniSection* s = FindSection(section);
    if (s == nullptr)
        return 0;
    ini_detail::KeyNamesInOrder(*s, names);
    return 1;
}

bool CIniDocument::HasSection(const char16_t* section) {
    return FindSection(section) != nullptr;
}

bool CIniDocument::HasKey(const char16_t* section, const char16_t* key) {
    return FindEntry(section, key) != nullptr;
}

std::int32_t CIniDocument::RemoveKey(const char16_t* section, const char16_t* key) {
    IniSection* s = FindSection(section);
    if (s == nullptr || key == nullptr)
        return 0;
    ini_detail::RemoveKeyRenumber(*s, key);
    return 1;
}

// Gives 1 for an unknown section too. The vector is contiguous, so the pointer's distance from
// data() is the index to erase.
std::int32_t CIniDocument::RemoveSection(const char16_t* section) {
    IniSection* s = FindSection(section);
    if (s != nullptr)
        m_sections.erase(m_sections.begin() + (s - m_sections.data()));
    return 1;
}

std::int32_t CIniDocument::Clear() {
    m_sections.clear();
    return 1;
}

// Returns the length of the value plus 1, whether or not it is a number. The value 12 gives 3 and
// sets *out to 12; abc gives 4 and leaves *out as the caller set it.
std::int32_t CIniDocument::GetInt(const char16_t* section, const char16_t* key, std::int32_t* out) {
    if (out == nullptr)
        return 0;
    IniEntry* e = FindEntry(section, key);
    if (e == nullptr)
        return 0;
    if (!e->value.empty() && IsWideDigit(e->value[0]))
        *out = ParseInt32Decimal(e->value.c_str());
    return static_cast<std::int32_t>(e->value.size() + 1);
}

// 0 means there is no such key; an empty value still gives 1, for its terminator.
std::int32_t CIniDocument::GetString(const char16_t* section, const char16_t* key, char16_t* buffer,
                                     std::uint32_t size) {
    IniEntry* e = FindEntry(section, key);
    if (e == nullptr)
        return 0;
    return ini_detail::CopyValue(e->value, buffer, size);
}

std::int32_t CIniDocument::SetInt(const char16_t* section, const char16_t* key, std::int32_t value) {
    if (section == nullptr || key == nullptr)
        return 0;
    // The longest text, -2147483648, needs 11 characters and a terminator.
    char16_t text[32];
    Int32ToText(value, text, 32);
    return SetString(section, key, text);
}

std::int32_t CIniDocument::SetString(const char16_t* section, const char16_t* key, const char16_t* value) {
    if (section == nullptr || key == nullptr || value == nullptr)
        return 0;
    AddSection(section);
    // Looked up after AddSection, because appending to the vector can move the sections.
    IniSection* s = FindSection(section);
    auto it = s->keys.find(key);
    if (it != s->keys.end()) {
        it->second.value = value;
        return 1;
    }
    // The key count is the next unused number because RemoveKey closes gaps: removing order 1 from
    // 0, 1, 2 leaves 0, 1, and the new key gets 2.
    const auto order = static_cast<std::int64_t>(s->keys.size());
    s->keys.emplace(key, IniEntry{value, order});
    return 1;
}

std::int32_t CIniDocument::AddSection(const char16_t* section) {
    if (section == nullptr)
        return 0;
    if (FindSection(section) == nullptr) {
        IniSection s;
        s.name = section;
        m_sections.push_back(std::move(s));
    }
    return 1;
}
