#pragma once
// The WBCF row of the sound decoder table.

#include "sound/decode/sound_decoder_entry.h"

const SoundDecoderEntry* GetWbcfDecoderEntry();
