#pragma once
// The Ogg Vorbis row of the decoder table: vorbisfile decoding with its file
// access routed through the engine's FileIoCallbacks. The handle the row's
// open returns is a COggSoundStream.

#include <cstdint>

#include "core/io/file_io_callbacks.h"
#include "platform/audio/wave_format.h"

class COggSoundStream;

std::uint32_t OggProbe(const char16_t* fileName, const std::uint8_t* head, std::uint64_t headBytes);
void* OggOpen(const void* source, const FileIoCallbacks* callbacks, WAVEFORMATEX* format, std::uint32_t* lengthMs);
// 16-bit little-endian PCM; at the end false with *done 0.
std::uint32_t OggRead(void* handle, void* buffer, std::uint64_t bytes, std::uint64_t* done);
std::uint32_t OggSeek(void* handle, std::uint32_t ms);
std::uint32_t OggClose(void* handle);
