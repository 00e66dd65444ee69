#pragma once
// Files for the engine's Windows-shaped file code: handles with a file pointer,
// the Win32 access masks, share modes and creation dispositions, read-only
// mapped views, deletion, directories and full paths.
//
// Paths inside the engine are UTF-16 with '\' separators (an absolute Linux
// path /home/u/a.png is \home\u\a.png); '/' is accepted too. They become Linux
// paths only here. A name that does not exist exactly is looked up without
// ASCII case, since games are made on a case-insensitive file system.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/os/last_error.h"

namespace platform::os {

inline constexpr std::uint32_t kGenericRead = 0x80000000u;
inline constexpr std::uint32_t kGenericWrite = 0x40000000u;

// Share modes are recorded with the handle but not enforced: POSIX has no
// mandatory sharing locks, and the engine never relies on being refused.
inline constexpr std::uint32_t kFileShareRead = 1;
inline constexpr std::uint32_t kFileShareWrite = 2;
inline constexpr std::uint32_t kFileShareDelete = 4;

inline constexpr std::uint32_t kCreateNew = 1;
inline constexpr std::uint32_t kCreateAlways = 2;
inline constexpr std::uint32_t kOpenExisting = 3;
inline constexpr std::uint32_t kOpenAlways = 4;
inline constexpr std::uint32_t kTruncateExisting = 5;

inline constexpr std::uint32_t kFileBegin = 0;
inline constexpr std::uint32_t kFileCurrent = 1;
inline constexpr std::uint32_t kFileEnd = 2;

// System error numbers the file code checks.
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorFileExists = 80;
inline constexpr std::uint32_t kErrorNegativeSeek = 131;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;

// Error of the calling thread's last failed file operation (the shared last
// error of the platform layers).
std::uint32_t GetLastFileError();

struct FileObject;
using FileHandle = FileObject*;
// All bits set, as the Win32 invalid handle value.
inline FileHandle InvalidFileHandle() {
    return reinterpret_cast<FileHandle>(~std::uintptr_t{0});
}
inline bool IsValidFileHandle(FileHandle h) {
    return h != nullptr && h != InvalidFileHandle();
}

// InvalidFileHandle() on failure. Directories are not files and do not open.
FileHandle CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition);
bool ReadFile(FileHandle h, void* buffer, std::uint32_t count, std::uint32_t* done);
bool WriteFile(FileHandle h, const void* buffer, std::uint32_t count, std::uint32_t* done);
// A target before the start of the file fails and leaves the pointer.
bool SetFilePointer(FileHandle h, std::int64_t offset, std::int64_t* newPosition, std::uint32_t origin);
bool GetFileSize(FileHandle h, std::uint64_t* size);
bool FlushFileBuffers(FileHandle h);
// Ends the file at the file pointer.
bool SetEndOfFile(FileHandle h);
bool CloseHandle(FileHandle h);

// A read-only view of a whole file.
struct FileMapping;
FileMapping* MapWholeFile(FileHandle h);
const unsigned char* MappingView(const FileMapping* mapping);
std::uint64_t MappingSize(const FileMapping* mapping);
void UnmapFile(FileMapping* mapping);

bool DeleteFile(const char16_t* path);
bool DirectoryExists(const char16_t* path);
// Sets the last error to kErrorAlreadyExists when the name is taken.
bool CreateDirectory(const char16_t* path);

// The Win32 full-path contract: the absolute engine-form path with '.' and
// '..' resolved goes to out when it fits with its terminator (returns its
// length); otherwise returns the capacity it needs, terminator included.
// 0 on failure.
std::size_t GetFullPathName(const char16_t* path, char16_t* out, std::size_t capacity);

// The Linux path for an engine path, after the lookup without case (for tests
// and tools).
std::string ToSystemPath(const char16_t* path);
// The engine form of a Linux path (UTF-8 to UTF-16, '/' to '\').
std::u16string FromSystemPath(const std::string& path);

// The working directory in engine form. Returns its length when it fits with
// its terminator, else the size it needs, terminator included; 0 on failure.
std::uint32_t GetCurrentDirectoryW(std::uint32_t size, char16_t* buffer);

// Whether a relative path stays below the folder it is joined to: nothing
// absolute (a leading separator or a drive) and no ".." part. The empty path
// stays.
bool IsContainedSubPath(const std::u16string& path);

} // namespace platform::os
