// Opcode rows of the sound and movie commands (family 0xB4, 0x10-0x42).

#include "commands/opcodes/family_b4_opcodes.h"
#include "commands/opcodes/scene_families.h"
#include "commands/opcodes/scene_opcode_table.h"

namespace {

// The 51 rows keep the grouping of the header: 17 sound rows, counting the general stop, then ten
// voice, twelve music and twelve movie rows. All of them pass kFamilySoundMovie, movies included,
// so a movie command is told from a sound command by its opcode alone. As the array is const, the
// rows cannot be changed at run time; adding a command means adding its constant to the header and
// its row here.
const OpcodeRow kSoundMovieRows[] = {
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_STOPALL, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_SOUNDLOAD, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_SOUNDLOADNL, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_SOUNDPLAY, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_SOUNDPLAYLOOP, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_SOUNDPLAYEVENT, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_SOUNDPLAYVOLUME, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_SOUNDPLAYVOLUMEEVENT, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_SOUNDPAUSE, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_SOUNDSEEK, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_SOUNDGETTIME, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_SOUNDISPLAY, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_SOUNDSETVOLUME, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_SOUNDSETPAN, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_SOUNDSTOP, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_SOUNDRELEASE, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_SOUNDSTOPALL, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_VOICELOAD, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_VOICELOADEX, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_VOICEPOS, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_VOICEPAN, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_VOICEPLAY, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_VOICEPLAYEX, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_VOICEREPLAY, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_VOICEISPLAY, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_VOICEGETNAME, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_VOICESTOP, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_BGMPLAY, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_BGMPLAYEX, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_BGMLOOP, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_BGMLOOPEX, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_BGMPAUSE, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_BGMSEEK, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_BGMGETTIME, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_BGMISPLAY, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_BGMSETFADE, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_BGMSETVOLUME, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_BGMSTOP, {}),
    OPCODE_ROW(kFamilySoundMovie, OPSOUND_BGMSTOPEX, {}),
    OPCODE_ROW(kFamilySoundMovie, OPMOVIE_PLAYWINDOW, {}),
    OPCODE_ROW(kFamilySoundMovie, OPMOVIE_PLAYASYNC, {}),
    OPCODE_ROW(kFamilySoundMovie, OPMOVIE_LOADLAYER, {}),
    OPCODE_ROW(kFamilySoundMovie, OPMOVIE_LOADTEXTURE, {}),
    OPCODE_ROW(kFamilySoundMovie, OPMOVIE_PLAYONCE, {}),
    OPCODE_ROW(kFamilySoundMovie, OPMOVIE_PLAYLOOP, {}),
    OPCODE_ROW(kFamilySoundMovie, OPMOVIE_ISPLAY, {}),
    OPCODE_ROW(kFamilySoundMovie, OPMOVIE_PAUSE, {}),
    OPCODE_ROW(kFamilySoundMovie, OPMOVIE_SEEK, {}),
    OPCODE_ROW(kFamilySoundMovie, OPMOVIE_GETTIME, {}),
    OPCODE_ROW(kFamilySoundMovie, OPMOVIE_STOP, {}),
    OPCODE_ROW(kFamilySoundMovie, OPMOVIE_STOPALL, {}),
};

} // namespace

// Dividing the array's size in bytes by the size of its first row gives 51, whatever the size of a
// row may be, so a change to OpcodeRow needs no change here. This works because kSoundMovieRows is
// still an array at this point. With a pointer in its place, the same expression would compile but
// divide the size of a pointer by the size of a row, giving a count that has nothing to do with
// the table.
const OpcodeRows kFamilyB4Rows = {kSoundMovieRows, sizeof(kSoundMovieRows) / sizeof(kSoundMovieRows[0])};
