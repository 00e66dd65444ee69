/*
 * Cuts and joins null-terminated paths in buffers the caller owns, and creates a directory along
 * with its missing parents. The cutting functions all start from the last separator; the file name
 * and extension come back as pointers into the given path, valid only as long as it is. Only the
 * full path and directory creation call the system.
 */
#include "files/file/path_helpers.h"

#include <string>

#include "platform/os/file.h"

namespace {

bool IsPathSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

const char16_t* LastSeparator(const char16_t* path) {
    const char16_t* last = nullptr;
    for (const char16_t* p = path; *p != 0; ++p)
        if (IsPathSeparator(*p))
            last = p;
    return last;
}

std::size_t Length(const char16_t* s) {
    return std::char_traits<char16_t>::length(s);
}

} // namespace

char16_t* GetDirectoryPart(char16_t* out, const char16_t* path) {
    const char16_t* last = LastSeparator(path);
    if (last == nullptr) {
        // Needs room for two characters even when path is empty.
        out[0] = u'.';
        out[1] = 0;
        return out;
    }
    const std::size_t n = static_cast<std::size_t>(last - path);
    // Copying forward from the same index lets out and path be the same buffer. For "a\b/c" the
    // last separator is at 3, giving "a\b".
    for (std::size_t i = 0; i < n; ++i)
        out[i] = path[i];
    out[n] = 0;
    return out;
}

const char16_t* GetFileNamePart(const char16_t* path) {
    const char16_t* last = LastSeparator(path);
    return last == nullptr ? path : last + 1;
}

const char16_t* GetExtension(const char16_t* path) {
    const char16_t* last = LastSeparator(path);
    // For an empty path this points past the terminator, so the check below must come before the
    // scan. ".cfg" yields null, while "dir\.cfg" yields ".cfg".
    const char16_t* from = last == nullptr ? path + 1 : last + 1;
    if (*path == 0)
        return nullptr;
    const char16_t* dot = nullptr;
    for (const char16_t* p = from; *p != 0; ++p)
        if (*p == u'.')
            dot = p;
    return dot;
}

char16_t* GetFullPath(char16_t* out, const char16_t* path, std::size_t capacity) {
    if (out == nullptr || path == nullptr || capacity == 0)
        return nullptr;
    const std::size_t n = platform::os::GetFullPathName(path, out, capacity);
    if (n == 0 || n >= capacity)
        return nullptr;
    return out;
}

char16_t* AppendPathComponent(char16_t* path, const char16_t* name, std::size_t capacity) {
    std::size_t at = Length(path);
    // With capacity 8, a path of 6 characters still gets its '\' but none of the name; one of 7 is
    // left alone.
    if (capacity == 0 || at + 1 >= capacity)
        return path;
    path[at++] = u'\\';
    for (const char16_t* p = name; *p != 0 && at + 1 < capacity; ++p)
        path[at++] = *p;
    path[at] = 0;
    return path;
}

char16_t* JoinPath(char16_t* out, const char16_t* directory, const char16_t* name, std::size_t capacity) {
    // Keeps capacity - 2 below from wrapping around.
    if (capacity < 2)
        return nullptr;
    std::size_t at = 0;
    for (const char16_t* p = directory; *p != 0 && at + 1 < capacity; ++p)
        out[at++] = *p;
    out[at] = 0;
    // With capacity 8, a directory of 5 characters leaves room for one character of the name. On
    // this failure out already holds the directory, possibly cut.
    if (at >= capacity - 2)
        return nullptr;
    out[at++] = u'\\';
    for (const char16_t* p = name; *p != 0 && at + 1 < capacity; ++p)
        out[at++] = *p;
    out[at] = 0;
    return out;
}

bool CreateDirectoryTree(const char16_t* path) {
    if (path == nullptr)
        return false;
    if (*path == 0)
        return true;
    if (platform::os::DirectoryExists(path) || platform::os::CreateDirectory(path))
        return true;
    std::u16string copy(path);
    // Starting at 1 skips a leading separator and keeps copy[i - 1] in range. In "C:\a\b" the
    // separator after the colon is passed over, and the one at 4 gives "C:\a".
    for (std::size_t i = 1; i < copy.size(); ++i) {
        if (!IsPathSeparator(copy[i]) || copy[i - 1] == u':')
            continue;
        const char16_t sep = copy[i];
        // The zero ends c_str() at this parent while the string keeps its size, so the loop can go
        // on once the separator is restored.
        copy[i] = 0;
        // Another process may create the directory between the check and the call, so "already
        // exists" is no failure.
        if (!platform::os::DirectoryExists(copy.c_str()) && !platform::os::CreateDirectory(copy.c_str()) &&
            platform::os::GetLastFileError() != platform::os::kErrorAlreadyExists)
            return false;
        copy[i] = sep;
    }
    // The result is ignored because a trailing separator means the loop has already made the last
    // directory; the existence check decides.
    platform::os::CreateDirectory(path);
    return platform::os::DirectoryExists(path);
}
