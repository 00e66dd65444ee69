#pragma once
// SoundDecoderEntry: one row of the decoder table. Each row reads one family
// of sound files (Ogg Vorbis, WBCF, RIFF WAVE or MPEG audio) as PCM.

#include <cstdint>

#include "core/io/file_io_callbacks.h"
#include "platform/audio/wave_format.h"

struct SoundDecoderEntry {
    // Nonzero when the row can read the file; 0 when fewer than 64 head bytes.
    std::uint32_t (*probe)(const char16_t* fileName, const std::uint8_t* head, std::uint64_t headBytes);
    // `source` is the file name, or the caller's context for a caller's row
    // (callbacks null then). Null on failure; on success the 18-byte format
    // (cbSize 0) and the length in ms are written.
    void* (*open)(const void* source, const FileIoCallbacks* callbacks, WAVEFORMATEX* format,
                  std::uint32_t* lengthMs);
    // Up to `bytes` bytes of PCM; *done 0 at the end. Nonzero on success.
    std::uint32_t (*read)(void* handle, void* buffer, std::uint64_t bytes, std::uint64_t* done);
    std::uint32_t (*seek)(void* handle, std::uint32_t ms);
    std::uint32_t (*close)(void* handle);
};
