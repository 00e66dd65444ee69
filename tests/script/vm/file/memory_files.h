/*
 * Serves file reads from a map that the test fills. The callbacks are static functions, so Open
 * and Read reach the object through Current(), which the constructor sets and the destructor
 * clears; keep one object alive at a time, and for as long as reads go on.
 */
#pragma once
// Script files held in memory behind the five file functions, with a log of
// the paths opened.

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/io/file_io_callbacks.h"

class MemoryFiles {
public:
    using Bytes = std::vector<unsigned char>;

    MemoryFiles() { Current() = this; }
    ~MemoryFiles() { Current() = nullptr; }
    MemoryFiles(const MemoryFiles&) = delete;
    MemoryFiles& operator=(const MemoryFiles&) = delete;

    std::map<std::u16string, Bytes> files;
    std::vector<std::u16string> opened;
    // Reads deliver at most this many bytes (a short read).
    std::uint32_t readLimit = 0xFFFFFFFFu;

    static FileIoCallbacks Callbacks() { return FileIoCallbacks{&Open, &Read, &Seek, &Size, &Close}; }

private:
    struct Handle {
        // Points into the map entry, so the entry must not be erased or changed while the handle
        // is open.
        const Bytes* bytes;
        std::uint64_t position;
    };
    static MemoryFiles*& Current() {
        static MemoryFiles* current = nullptr;
        return current;
    }
    static void* Open(const char16_t* path, std::uint32_t, std::uint32_t, std::uint32_t) {
        MemoryFiles* self = Current();
        self->opened.push_back(path);
        const auto it = self->files.find(path);
        if (it == self->files.end())
            return nullptr;
        return new Handle{&it->second, 0};
    }
    static bool Read(void* handle, void* buffer, std::uint32_t count, std::uint32_t* done, void*) {
        auto* h = static_cast<Handle*>(handle);
        // With 10 bytes, position 8 and count 5, n is 2. At the end it is 0, and the read still
        // succeeds with *done = 0.
        std::uint64_t n = h->bytes->size() - h->position;
        if (n > count)
            n = count;
        if (n > Current()->readLimit)
            n = Current()->readLimit;
        if (n != 0)
            std::memcpy(buffer, h->bytes->data() + h->position, n);
        h->position += n;
        *done = static_cast<std::uint32_t>(n);
        return true;
    }
    // Refused, so a reader has to go from front to back.
    static bool Seek(void*, std::int64_t, std::int64_t*, std::uint32_t) { return false; }
    static bool Size(void* handle, std::uint64_t* size) {
        *size = static_cast<Handle*>(handle)->bytes->size();
        return true;
    }
    static bool Close(void* handle) {
        delete static_cast<Handle*>(handle);
        return true;
    }
};
