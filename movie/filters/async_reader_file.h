#pragma once
// CAsyncReaderFile: an IAsyncReader seen as a file behind FileIoCallbacks,
// for readers written against the engine's file callbacks. The caller
// passes the adapter in place of the path to Open, and the adapter is the
// handle from then on; Close leaves it to its owner. It holds one reference
// to the reader, takes the reader's length once when it is made, and keeps
// its position under its own lock.

#include <cstdint>

#include "core/io/file_io_callbacks.h"
#include "platform/media/base_filter.h"
#include "platform/media/media_interfaces.h"

class CAsyncReaderFile {
public:
    explicit CAsyncReaderFile(IAsyncReader* reader);
    CAsyncReaderFile(const CAsyncReaderFile&) = delete;
    CAsyncReaderFile& operator=(const CAsyncReaderFile&) = delete;
    ~CAsyncReaderFile();

    // Up to the end of the data; false when nothing was read or the reader
    // failed (nothing counted, position kept).
    bool Read(void* buffer, std::uint32_t count, std::uint32_t* done);
    // Clamped to 0..size; false only for an unknown origin.
    bool Seek(std::int64_t offset, std::int64_t* newPosition, std::uint32_t origin);
    bool GetSize(std::uint64_t* size);

    // The value to pass as the path to the Open callback.
    const char16_t* AsPath() const { return reinterpret_cast<const char16_t*>(this); }

    std::int64_t Position();
    std::int64_t Size() const { return m_size; }

private:
    platform::media::CCritSec m_lock;
    IAsyncReader* m_reader;
    std::int64_t m_position = 0;
    std::int64_t m_size = 0;
};

// Open answers the adapter given as the path, for reading an existing file
// only; Close does nothing.
bool GetAsyncReaderFileCallbacks(FileIoCallbacks* callbacks);
