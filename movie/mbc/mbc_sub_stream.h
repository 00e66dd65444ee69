#pragma once
// CMbcSubStream: a bounded region of the movie file, served through the file
// callbacks so that the audio reader can open the audio region as a file.
// The video and audio sub-streams share one file handle and one owner word;
// each re-seeks the file only when the other has moved it since.

#include <cstdint>

#include "core/io/file_io_callbacks.h"
#include "core/threads/lock.h"

class CMbcSubStream;

// Names the sub-stream that last positioned the shared file, or null.
using MbcOwnerWord = const CMbcSubStream*;

class CMbcSubStream {
public:
    // The callbacks are copied; the file, lock and owner word are borrowed
    // and must outlive the sub-stream.
    CMbcSubStream(const FileIoCallbacks& callbacks, void* file, ILockable* lock, MbcOwnerWord* owner,
                  std::uint64_t base, std::uint64_t size);
    CMbcSubStream(const CMbcSubStream&) = delete;
    CMbcSubStream& operator=(const CMbcSubStream&) = delete;

    // Reads up to n bytes at the position, clipped to the region; done gets
    // the bytes read. Always true: read errors of the file are not reported.
    bool Read(void* buffer, std::uint32_t n, std::uint32_t* done);
    // origin 0 start, 1 current, 2 end; the result is clamped to the region.
    // False only for an unknown origin.
    bool Seek(std::int64_t offset, std::int64_t* newPosition, std::uint32_t origin);
    // Clamped to the region; a change makes the next read re-seek the file.
    void SetPosition(std::uint64_t position);

    std::uint64_t GetPosition() const { return m_position; }
    std::uint64_t GetSize() const { return m_size; }
    std::uint64_t GetBase() const { return m_base; }

private:
    FileIoCallbacks m_callbacks;
    void* m_file;
    ILockable* m_lock;
    MbcOwnerWord* m_owner;
    std::uint64_t m_base;
    std::uint64_t m_size;
    std::uint64_t m_position = 0;
};

// The callbacks through which a reader opens a sub-stream: Open gets the
// sub-stream in place of the name and hands it back as the handle.
void MakeSubStreamCallbacks(FileIoCallbacks* callbacks);
