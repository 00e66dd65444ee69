#pragma once
// The line grammar both INI document kinds read and the line forms they write,
// with the section helpers they share.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "files/file/disk_file.h"

class CPackArchive;

namespace ini_detail {

inline constexpr std::size_t kLineLimit = 1024;
// Room for a full piece, a surrogate pair that may end it, and the terminator.
inline constexpr std::size_t kLineBufferSize = kLineLimit + 4;
// Names and values are cut to 255 characters.
inline constexpr std::size_t kNameSize = 256;

enum class LineKind { Ignored, Header, Key };

// A header leaves its name in name; a key line its name in name and its value
// in value. Both buffers hold kNameSize characters.
LineKind ClassifyLine(const char16_t* line, char16_t* name, char16_t* value);

// Reads every line of file into sections. add(keys, name, value, counter) puts
// one key line into the current key table.
template <class Section, class Add> void ReadSections(IFile* file, std::vector<Section>& sections, Add add) {
    std::vector<char16_t> line(kLineBufferSize, 0);
    char16_t name[kNameSize];
    char16_t value[kNameSize];
    Section current;
    std::int64_t counter = 0;
    while (file->ReadLine(line.data(), kLineLimit)) {
        switch (ClassifyLine(line.data(), name, value)) {
        case LineKind::Header:
            if (!current.keys.empty())
                sections.push_back(std::move(current));
            current = Section{};
            current.name = name;
            counter = 0;
            break;
        case LineKind::Key:
            add(current.keys, std::u16string(name), std::u16string(value), counter);
            break;
        case LineKind::Ignored:
            break;
        }
    }
    if (!current.keys.empty())
        sections.push_back(std::move(current));
}

template <class Section> Section* FindSection(std::vector<Section>& sections, const char16_t* name) {
    if (name == nullptr)
        return nullptr;
    for (Section& s : sections)
        if (s.name == name)
            return &s;
    return nullptr;
}

template <class Section> void KeyNamesInOrder(const Section& section, std::vector<std::u16string>& names) {
    names.assign(section.keys.size(), std::u16string());
    for (const auto& [key, entry] : section.keys)
        if (entry.order >= 0 && static_cast<std::size_t>(entry.order) < names.size())
            names[static_cast<std::size_t>(entry.order)] = key;
}

// Removes the key and closes the gap in the order numbers.
template <class Section> void RemoveKeyRenumber(Section& section, const char16_t* key) {
    auto it = section.keys.find(key);
    if (it == section.keys.end())
        return;
    const std::int64_t order = it->second.order;
    section.keys.erase(it);
    for (auto& [name, entry] : section.keys)
        if (entry.order > order)
            --entry.order;
}

// Copies at most size - 1 characters and a terminator; the number copied + 1.
std::int32_t CopyValue(const std::u16string& value, char16_t* buffer, std::uint32_t size);

// Line forms in the output code page, every line feed written as CR LF.
void AppendHeader(std::string& bytes, const std::u16string& name);
void AppendKeyLine(std::string& bytes, const std::u16string& key, const std::u16string& value);
void AppendEmptyLine(std::string& bytes);

// Writes bytes to path, created or truncated when overwrite is set, else
// appended. 0 when the file cannot be opened or a write or the close fails.
std::int32_t WriteTextFile(const char16_t* path, std::uint32_t overwrite, const std::string& bytes);

// The keys of sections in key order, for the writer.
template <class Section>
std::vector<const typename decltype(Section::keys)::value_type*> KeysInOrder(const Section& s) {
    std::vector<const typename decltype(Section::keys)::value_type*> out(s.keys.size(), nullptr);
    for (const auto& kv : s.keys)
        if (kv.second.order >= 0 && static_cast<std::size_t>(kv.second.order) < out.size())
            out[static_cast<std::size_t>(kv.second.order)] = &kv;
    return out;
}

// The loading entry points both document kinds share: open the source, let
// parse read its lines, then close it (a caller's file is put back where it
// was). 1 when the source could be read, else 0.
using ParseLines = std::function<void(IFile*)>;
std::int32_t LoadPath(const char16_t* path, const ParseLines& parse);
std::int32_t LoadOpenFile(IFile* file, const ParseLines& parse);
std::int32_t LoadPackEntry(const char16_t* name, CPackArchive* archive, const ParseLines& parse);

} // namespace ini_detail
