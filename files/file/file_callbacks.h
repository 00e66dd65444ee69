#pragma once
// The ready-made FileIoCallbacks tables over system files, and those over
// CDiskFile objects (which follow FileSourcePolicy and may read from packs).

#include <cstdint>

#include "core/io/file_io_callbacks.h"

void* Win32OpenFile(const char16_t* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition);
bool Win32SeekFile(void* handle, std::int64_t offset, std::int64_t* newPosition, std::uint32_t origin);
bool Win32GetFileSize(void* handle, std::uint64_t* size);

bool GetWin32ReadCallbacks(FileIoCallbacks* callbacks);
bool GetWin32WriteCallbacks(FileIoCallbacks* callbacks);

// Deletes the file object; false for null or the all-bits-set handle.
bool FileObjectClose(void* handle);
bool GetFileObjectReadCallbacks(FileIoCallbacks* callbacks);
bool GetFileObjectWriteCallbacks(FileIoCallbacks* callbacks);
