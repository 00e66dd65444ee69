/*
 * Serves the read callbacks from a block of memory instead of a file. The caller fills a
 * MemoryStream with InitMemoryStream, passes its address to Open in place of a path, and gets the
 * same address back as the handle. Reads and seeks then share the position kept in that struct, so
 * it and the data must outlive the handle.
 */
#include "core/io/file_io_callbacks.h"

#include <cstring>

MemoryStream* InitMemoryStream(MemoryStream* stream, const void* data, std::uint64_t size) {
    if (stream == nullptr || data == nullptr)
        return nullptr;
    stream->data = static_cast<const unsigned char*>(data);
    stream->size = size;
    stream->position = 0;
    return stream;
}

void* MemoryStreamOpen(const char16_t* path, std::uint32_t, std::uint32_t, std::uint32_t) {
    return const_cast<char16_t*>(path);
}

bool MemoryStreamRead(void* handle, void* buffer, std::uint32_t count, std::uint32_t* done, void*) {
    auto* s = static_cast<MemoryStream*>(handle);
    const std::uint64_t left = s->position < s->size ? s->size - s->position : 0;
    // A request past the end is cut short and still succeeds: with 10 bytes left, asking for 16
    // copies 10 and reports 10, and the next read reports 0.
    const std::uint64_t n = count < left ? count : left;
    if (n != 0)
        std::memcpy(buffer, s->data + s->position, n);
    s->position += n;
    if (done != nullptr)
        *done = static_cast<std::uint32_t>(n);
    return true;
}

bool MemoryStreamSeek(void* handle, std::int64_t offset, std::int64_t* newPosition, std::uint32_t origin) {
    auto* s = static_cast<MemoryStream*>(handle);
    std::int64_t base;
    switch (origin) {
    case 0:
        base = 0;
        break;
    case 1:
        base = static_cast<std::int64_t>(s->position);
        break;
    case 2:
        base = static_cast<std::int64_t>(s->size);
        break;
    default:
        return false;
    }
    // Clamp without overflowing: offsets come from callers' files.
    const std::int64_t size = static_cast<std::int64_t>(s->size);
    std::int64_t target;
    // Each bound is compared before adding, so base + offset cannot overflow. With size 100 and
    // position 40, an offset of -50 from the current position lands on 0, and one of 70 exceeds
    // the remaining 60 and lands on 100.
    if (offset < 0)
        target = offset < -base ? 0 : base + offset;
    else
        target = offset > size - base ? size : base + offset;
    s->position = static_cast<std::uint64_t>(target);
    if (newPosition != nullptr)
        *newPosition = target;
    return true;
}

bool MemoryStreamGetSize(void* handle, std::uint64_t* size) {
    if (size == nullptr)
        return false;
    *size = static_cast<MemoryStream*>(handle)->size;
    return true;
}

bool MemoryStreamClose(void* handle) {
    // There is nothing to release, as the caller owns both the stream and its data.
    return handle != nullptr;
}

bool GetMemoryReadCallbacks(FileIoCallbacks* callbacks) {
    if (callbacks == nullptr)
        return false;
    callbacks->Open = &MemoryStreamOpen;
    callbacks->Transfer = &MemoryStreamRead;
    callbacks->Seek = &MemoryStreamSeek;
    callbacks->SizeOrFlush = &MemoryStreamGetSize;
    callbacks->Close = &MemoryStreamClose;
    return true;
}
