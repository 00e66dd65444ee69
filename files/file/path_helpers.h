#pragma once
// Wide-string path helpers shared by the file code and its users. Both '\' and
// '/' separate unless a function says otherwise.

#include <cstddef>

// Text before the last separator; "." without one; "" for a separator at the
// first character. out must hold the whole path.
char16_t* GetDirectoryPart(char16_t* out, const char16_t* path);
const char16_t* GetFileNamePart(const char16_t* path);
// The last dot after the last separator, or null; without a separator a dot
// at the first character does not count.
const char16_t* GetExtension(const char16_t* path);
// Null when the system fails or the full path needs more than capacity.
char16_t* GetFullPath(char16_t* out, const char16_t* path, std::size_t capacity);
// Appends '\' and name in place within capacity - 1 characters (name cut).
// A path that already takes capacity - 1 characters or more is left alone.
char16_t* AppendPathComponent(char16_t* path, const char16_t* name, std::size_t capacity);
// directory '\' name within capacity - 1 characters; null when the directory
// takes capacity - 2 characters or more.
char16_t* JoinPath(char16_t* out, const char16_t* directory, const char16_t* name, std::size_t capacity);
bool CreateDirectoryTree(const char16_t* path);
