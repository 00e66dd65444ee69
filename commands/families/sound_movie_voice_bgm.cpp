// The voice and background-music commands of family 0xB4 (0x21-0x36).

#include <string>

#include "app/hub/interface_hub.h"
#include "commands/families/sound_movie_family.h"
#include "commands/opcodes/family_b4_opcodes.h"
#include "commands/process/command_conventions.h"
#include "sound/manager/bgm_manager.h"
#include "sound/manager/voice_manager.h"
#include "state/character/character_table.h"
#include "state/scene/game_scene_interface.h"

namespace sound_movie {

namespace {

// Runs the voice and background-music commands, turning registers and popped values into calls on
// two sound managers and the character table. Loading, playing, replaying and stopping the current
// voice go through the character table; pan, position, queries and the play-a-named-file command
// go straight to the voice manager. Music commands all use the music manager, and the four that
// start a track meet in PlayBgm. Queries answer in ir1, or in sr1 for a file name. The meaning of
// the number argument changes from command to command: pan, volume, fade time, loop point or seek
// time.
CVoiceManager& Voice() {
    return *GetInterfaceHub()->GetVoiceManager();
}

CBgmManager& Bgm() {
    return *GetInterfaceHub()->GetBgmManager();
}

// The table is taken from the scene of the calling process, unlike the two managers above, which
// come from the hub.
CCharacterTable& Characters(CSceneScriptProcess& process) {
    return Required(process.Scene().GetCharacterTable());
}

// The fade-in curve in the low half, the old track's fade-out in the high.
std::uint32_t PopCurveWord(CSceneScriptProcess& process) {
    // The popped x is the fade-in curve and y the fade-out: x 2 and y 3 give 0x00030002. Masking
    // both to 16 bits keeps a negative x from spilling into the upper half; -1 fills only 0xFFFF.
    std::int32_t x = 0;
    std::int32_t y = 0;
    process.PopPoint(x, y);
    return (static_cast<std::uint32_t>(y) & 0xFFFFu) << 16 | (static_cast<std::uint32_t>(x) & 0xFFFFu);
}

// ir1: whether a new track started; the same music again is not restarted.
// A file that does not load is a line of the debug log at the default trace
// level, as a picture is; the game goes on without the sound.
void TraceSoundNotLoaded(CSceneScriptProcess& process, std::uint8_t sub, const std::u16string& file) {
    process.TraceCommandCode(Tag(sub), static_cast<std::uint32_t>(SYSERR_SOUND_NOT_LOADED), file);
}

// Common end of the four commands that start music. Loading and starting are separate steps, and
// ir1 becomes 1 only when both succeed. The rate is clamped here, so callers pass it as popped: -1
// and 1500 both become 1000, and 300 stays.
void PlayBgm(CSceneScriptProcess& process, std::uint8_t sub, const std::u16string& file, std::uint64_t loopPoint,
             std::int32_t rate, std::int64_t fadeTime, std::uint32_t curves) {
    std::uint32_t started = 0;
    // The music already playing is refused too, but it did load.
    const bool playing = file == Bgm().GetFileName();
    // The name was compared before this call because loading may change what the manager reports.
    // A refusal with a matching name is silent and leaves ir1 at 0; with another name it goes to
    // the log.
    if (Bgm().LoadBgm(file) != 0)
        started = Bgm().PlayBgm(loopPoint, ClampRate(rate), fadeTime, curves) != 0 ? 1 : 0;
    else if (!playing)
        TraceSoundNotLoaded(process, sub, file);
    CommandIr(process, 1) = started;
}

} // namespace

// Answers false only for a sub-opcode outside this group; a sound that did not load still counts
// as handled.
bool ExecuteVoiceBgmCommand(CSceneScriptProcess& process, std::uint8_t sub, std::int32_t number) {
    switch (sub) {
    case OPSOUND_VOICELOAD: {
        const std::u16string file = CommandSr(process, 8);
        Characters(process).SetVoice(file.c_str());
        process.TraceCommand(Tag(sub), u"Load voice file. file[%s]", file);
        return true;
    }
    case OPSOUND_VOICELOADEX: {
        // The main file is in sr8 and the second one in sr7; both are handed over in one call.
        const std::u16string main = CommandSr(process, 8);
        const std::u16string subFile = CommandSr(process, 7);
        Characters(process).SetVoices(main.c_str(), subFile.c_str());
        process.TraceCommand(Tag(sub), u"Load voice file. mainfile[%s] subfile[%s]", main, subFile);
        return true;
    }
    case OPSOUND_VOICEPOS: {
        float x = 0;
        float y = 0;
        float z = 0;
        process.PopVector3(x, y, z);
        Voice().SetVoicePosition(x, y, z);
        process.TraceCommand(Tag(sub), u"Set voice position. pos(%s)", process.FormatVector3(x, y, z, 4));
        return true;
    }
    case OPSOUND_VOICEPAN:
        Voice().SetPan(number);
        process.TraceCommand(Tag(sub), u"Set voice pan. pan[%d]", number);
        return true;
    case OPSOUND_VOICEPLAY:
        Characters(process).PlayVoice();
        process.TraceCommand(Tag(sub), u"Play voice.");
        return true;
    case OPSOUND_VOICEPLAYEX: {
        // This command skips the character table and plays the file in sr8 directly, with number
        // as the volume.
        const std::u16string file = CommandSr(process, 8);
        CVoiceManager& voice = Voice();
        // A failed load only writes the log line; the steps after it run in either case.
        if (voice.LoadVoice(file) == 0)
            TraceSoundNotLoaded(process, sub, file);
        // Pan and position are put back to zero so that values set by earlier pan or position
        // commands do not carry over to this voice. Both are set before playback starts.
        voice.SetPan(0);
        voice.SetVoicePosition(0.0f, 0.0f, 0.0f);
        voice.PlayVoice(number);
        process.TraceCommand(Tag(sub), u"Play voice. file[%s] vol[%d]", file, number);
        return true;
    }
    case OPSOUND_VOICEREPLAY:
        Characters(process).ReplayVoice();
        process.TraceCommand(Tag(sub), u"Replay now voice.");
        return true;
    case OPSOUND_VOICEISPLAY: {
        const bool playing = Voice().IsVoicePlaying() != 0;
        CommandIr(process, 1) = playing ? 1 : 0;
        process.TraceCommand(Tag(sub), u"Is play voice ? %s", TruthText(playing));
        return true;
    }
    case OPSOUND_VOICEGETNAME: {
        const std::u16string name = Voice().GetVoiceFileName();
        // Text answers go to sr1, not ir1, which this command leaves alone.
        CommandSr(process, 1) = name;
        process.TraceCommand(Tag(sub), u"Get voice file name. file[%s]", name);
        return true;
    }
    case OPSOUND_VOICESTOP:
        Characters(process).StopVoice();
        process.TraceCommand(Tag(sub), u"Stop voice.");
        return true;
    case OPSOUND_BGMPLAY:
    case OPSOUND_BGMPLAYEX: {
        const std::u16string file = CommandSr(process, 8);
        // The rate lies on top of the stack and, for the EX form only, the curve point lies below
        // it. Swapping the two pops, or popping a point for the plain form, would read the wrong
        // values. Here number is the fade time, and the loop point is fixed at 0.
        std::int32_t rate = 0;
        process.PopInteger(rate);
        const std::uint32_t curves = sub == OPSOUND_BGMPLAYEX ? PopCurveWord(process) : 0;
        PlayBgm(process, sub, file, 0, rate, number, curves);
        process.TraceCommand(Tag(sub), u"Play bgm. file[%s] fadetime[%d] rate[%d]", file, number, rate);
        return true;
    }
    case OPSOUND_BGMLOOP:
    case OPSOUND_BGMLOOPEX: {
        // In the loop forms number is the loop point, so the fade time moves to ir7. File, rate
        // and curves come as in the play forms.
        const auto fadeTime = static_cast<std::int32_t>(CommandIr(process, 7));
        const std::u16string file = CommandSr(process, 8);
        std::int32_t rate = 0;
        process.PopInteger(rate);
        const std::uint32_t curves = sub == OPSOUND_BGMLOOPEX ? PopCurveWord(process) : 0;
        // A negative loop point would start beyond any track's end.
        const std::uint64_t loopPoint = number < 0 ? 0 : static_cast<std::uint64_t>(number);
        // The manager gets the corrected loop point, while the trace shows the script's own
        // number: -1 plays with 0 and is logged as -1.
        PlayBgm(process, sub, file, loopPoint, rate, fadeTime, curves);
        process.TraceCommand(Tag(sub), u"Play bgm. file[%s] looptime[%d] fadetime[%d] rate[%d]", file, number, fadeTime,
                             rate);
        return true;
    }
    case OPSOUND_BGMPAUSE:
        Bgm().PauseBgm();
        process.TraceCommand(Tag(sub), u"Pause bgm.");
        return true;
    case OPSOUND_BGMSEEK:
        Bgm().SeekBgm(static_cast<std::uint32_t>(number));
        process.TraceCommand(Tag(sub), u"Seek bgm. time[%d]", number);
        return true;
    case OPSOUND_BGMGETTIME: {
        const auto time = static_cast<std::int32_t>(Bgm().GetBgmTime());
        CommandIr(process, 1) = time;
        process.TraceCommand(Tag(sub), u"Get bgm time. time[%d]", time);
        return true;
    }
    case OPSOUND_BGMISPLAY: {
        // The state is a set of bits, and only the playing bit is tested, so other bits that are
        // set do not change the answer.
        const bool playing = (Bgm().GetState() & CBgmManager::kStatePlaying) != 0;
        CommandIr(process, 1) = playing ? 1 : 0;
        process.TraceCommand(Tag(sub), u"Is play bgm ? %s", TruthText(playing));
        return true;
    }
    case OPSOUND_BGMSETFADE: {
        // Three sources feed one fade: the target rate is number, the time is in ir7 and the curve
        // is popped.
        const auto time = static_cast<std::int32_t>(CommandIr(process, 7));
        std::int32_t curve = 0;
        process.PopInteger(curve);
        Bgm().SetBgmFade(number, time, static_cast<std::uint32_t>(curve));
        process.TraceCommand(Tag(sub), u"Set bgm fade. rate[%d] time[%d]", number, time);
        return true;
    }
    case OPSOUND_BGMSETVOLUME:
        Bgm().SetBgmVolume(number);
        process.TraceCommand(Tag(sub), u"Set bgm volume. rate[%d]", number);
        return true;
    case OPSOUND_BGMSTOP:
        // The plain form passes curve 0. The EX form below differs only in taking the curve from
        // ir7; in both, number is the fade time.
        Bgm().StopBgm(number, 0);
        process.TraceCommand(Tag(sub), u"Stop bgm. fadetime[%d]", number);
        return true;
    case OPSOUND_BGMSTOPEX: {
        const auto curve = static_cast<std::uint32_t>(CommandIr(process, 7));
        Bgm().StopBgm(number, curve);
        process.TraceCommand(Tag(sub), u"Stop bgm. fadetime[%d]", number);
        return true;
    }
    default:
        return false;
    }
}

} // namespace sound_movie
