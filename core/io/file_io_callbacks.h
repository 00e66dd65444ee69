#pragma once
// FileIoCallbacks: the five-function table through which packs, the mount
// table, sound, images, movies and script sources reach file data without an
// IFile object; and the memory stream behind the memory table.

#include <cstdint>

struct FileIoCallbacks {
    // path, Win32 access mask, share mode, creation disposition -> handle or null
    void* (*Open)(const char16_t* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition);
    // Read for read tables, Write for write tables. reserved is always null.
    bool (*Transfer)(void* handle, void* buffer, std::uint32_t count, std::uint32_t* done, void* reserved);
    // origin: 0 begin, 1 current, 2 end
    bool (*Seek)(void* handle, std::int64_t offset, std::int64_t* newPosition, std::uint32_t origin);
    // GetSize for read tables, Flush (size unused) for write tables.
    bool (*SizeOrFlush)(void* handle, std::uint64_t* size);
    bool (*Close)(void* handle);
};

struct MemoryStream {
    const unsigned char* data;  // not owned
    std::uint64_t size;
    std::uint64_t position;
};

// Null for a null stream or null data (even for size 0).
MemoryStream* InitMemoryStream(MemoryStream* stream, const void* data, std::uint64_t size);

// The caller passes its MemoryStream pointer in place of the path.
void* MemoryStreamOpen(const char16_t* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition);
bool MemoryStreamRead(void* stream, void* buffer, std::uint32_t count, std::uint32_t* done, void* reserved);
bool MemoryStreamSeek(void* stream, std::int64_t offset, std::int64_t* newPosition, std::uint32_t origin);
bool MemoryStreamGetSize(void* stream, std::uint64_t* size);
bool MemoryStreamClose(void* stream);

bool GetMemoryReadCallbacks(FileIoCallbacks* callbacks);
