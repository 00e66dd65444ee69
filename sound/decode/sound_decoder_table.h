#pragma once
// The decoder table: the rows that CSoundDecoder probes in order (Ogg Vorbis,
// WBCF, RIFF WAVE or MPEG audio), ended by a row whose probe is null.

#include <cstdint>

#include "sound/decode/sound_decoder_entry.h"

const SoundDecoderEntry* GetSoundDecoderTable();

// The WBCF row, defined beside the WBCF stream.
const SoundDecoderEntry* GetWbcfDecoderEntry();

// The WBCF row functions.
extern std::uint32_t WbcfProbe(const char16_t* fileName, const std::uint8_t* head, std::uint64_t headBytes);
extern void* WbcfOpen(const void* source, const FileIoCallbacks* callbacks, WAVEFORMATEX* format,
                      std::uint32_t* lengthMs);
extern std::uint32_t WbcfRead(void* handle, void* buffer, std::uint64_t bytes, std::uint64_t* done);
extern std::uint32_t WbcfSeek(void* handle, std::uint32_t ms);
extern std::uint32_t WbcfClose(void* handle);
