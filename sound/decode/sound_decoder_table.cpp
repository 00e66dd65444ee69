// The decoder table in probing order.

#include "sound/decode/sound_decoder_table.h"

#include <array>

#include "sound/decode/ogg_sound_stream.h"
#include "sound/decode/riff_sound_stream.h"
#include "sound/wbcf/wbcf_row.h"

// Builds the table once, on the first call, and returns the same rows afterwards; the WBCF row is
// copied in by value, and the empty last row ends the scan.
const SoundDecoderEntry* GetSoundDecoderTable() {
    static const std::array<SoundDecoderEntry, 4> table = {
        SoundDecoderEntry{&OggProbe, &OggOpen, &OggRead, &OggSeek, &OggClose},
        *GetWbcfDecoderEntry(),
        SoundDecoderEntry{&RiffProbe, &RiffOpen, &RiffRead, &RiffSeek, &RiffClose},
        SoundDecoderEntry{},
    };
    return table.data();
}
