#pragma once
// The decoder table: the rows that CSoundDecoder probes in order (Ogg Vorbis,
// WBCF, RIFF WAVE or MPEG audio), ended by a row whose probe is null.

#include <cstdint>

#include "sound/decode/sound_decoder_entry.h"

const SoundDecoderEntry* GetSoundDecoderTable();

// The WBCF row lives beside the WBCF stream (sound/wbcf/wbcf_row.h).
