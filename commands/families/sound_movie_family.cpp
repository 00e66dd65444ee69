// The family 0xB4 handler and its sound-effect commands (0x10-0x20).

#include "commands/families/sound_movie_family.h"

#include <string>

#include "app/hub/interface_hub.h"
#include "commands/events/event_callbacks.h"
#include "commands/events/script_event_code.h"
#include "commands/opcodes/family_b4_opcodes.h"
#include "commands/process/command_conventions.h"
#include "movie/table/movie_table.h"
#include "script/vm/variable.h"
#include "sound/manager/bgm_manager.h"
#include "sound/manager/sound_effect_manager.h"
#include "sound/manager/voice_manager.h"

namespace sound_movie {

namespace {

// Runs the sound-effect commands and passes the other codes of the family on to the voice, music
// and movie commands. The handler at the end fetches the sub code and the item number, then offers
// them to one executor after another until one answers true. A sound-effect command reads its
// operands from registers or the stack, calls a manager from the hub, puts a result in integer
// register 1 if it has one, and writes a trace line.
CSoundEffectManager& Effects() {
    return *GetInterfaceHub()->GetSoundEffectManager();
}

// The event name comes after the rate: a script pushes it first.
std::u16string PopEventName(CSceneScriptProcess& process) {
    // The smart pointer holds the popped variable while its text is copied into the returned
    // string.
    smart_ptr<variable> value;
    process.PopArgument(value);
    return value->GetString();
}

// Plays the sound once, with a callback that carries the stop event code, the script's event name
// and the item number. The number is widened with its sign, so -1 becomes a 64-bit value with all
// bits set and still reads as -1 when taken as signed.
void PlayWithStopEvent(CSceneScriptProcess& process, std::int32_t number, std::int32_t rate,
                       const std::u16string& name) {
    smart_ptr<IEffectCallback> callback;
    process.MakeQueueEventCallback(callback, EventCodeValue(ScriptEventCode::SoundStopped), name,
                                   static_cast<std::uint64_t>(static_cast<std::int64_t>(number)));
    Effects().PlaySound(static_cast<std::uint32_t>(number), rate, 0, callback);
}

} // namespace

// True means that the code belongs to this group, even if the work itself failed, as with a file
// that does not load. For a foreign code it returns false before touching registers or stack, so
// the next executor finds its operands in place.
bool ExecuteSoundEffectCommand(CSceneScriptProcess& process, std::uint8_t sub, std::int32_t number) {
    const auto item = static_cast<std::uint32_t>(number);
    switch (sub) {
    // Silences effects, voices and music together, unlike OPSOUND_SOUNDSTOPALL below, which stops
    // the sound effects alone.
    case OPSOUND_STOPALL: {
        CInterfaceHub* hub = GetInterfaceHub();
        hub->GetSoundEffectManager()->StopAll();
        hub->GetVoiceManager()->StopAll();
        hub->GetBgmManager()->StopAll();
        process.TraceCommand(Tag(sub), u"Stop all sound.");
        return true;
    }
    case OPSOUND_SOUNDLOAD:
    case OPSOUND_SOUNDLOADNL: {
        const std::u16string name = CommandSr(process, 8);
        const std::uint32_t loaded = Effects().LoadSound(item, name, sub == OPSOUND_SOUNDLOAD ? 1 : 0);
        // The script learns of a failed load through a 0 in register 1; the command still counts
        // as handled.
        CommandIr(process, 1) = loaded != 0 ? 1 : 0;
        process.TraceCommand(Tag(sub), u"Load sound file. no[%d] file[%s]", number, name);
        // Logged at the default trace level, as a picture that does not load.
        if (loaded == 0)
            process.TraceCommandCode(Tag(sub), static_cast<std::uint32_t>(SYSERR_SOUND_NOT_LOADED), name);
        return true;
    }
    case OPSOUND_SOUNDPLAY: {
        std::int32_t rate = 0;
        process.PopInteger(rate);
        // The clamped rate is what plays, while the trace shows the number as the script gave it.
        Effects().PlaySound(item, ClampRate(rate), 0);
        process.TraceCommand(Tag(sub), u"Play sound. no[%d] rate[%d]", number, rate);
        return true;
    }
    case OPSOUND_SOUNDPLAYLOOP: {
        // The loop count comes from register 7, but the rate comes from the stack.
        const auto count = static_cast<std::int32_t>(CommandIr(process, 7));
        std::int32_t rate = 0;
        process.PopInteger(rate);
        Effects().PlaySound(item, ClampRate(rate), count);
        process.TraceCommand(Tag(sub), u"Play sound. no[%d] loop[%d] rate[%d]", number, count, rate);
        return true;
    }
    case OPSOUND_SOUNDPLAYEVENT: {
        std::int32_t rate = 0;
        process.PopInteger(rate);
        // Must come after the rate has been popped, because the name lies beneath it on the stack.
        const std::u16string name = PopEventName(process);
        PlayWithStopEvent(process, number, ClampRate(rate), name);
        process.TraceCommand(Tag(sub), u"Play sound with stop callback. no[%d] rate[%d] param[%s]", number, rate, name);
        return true;
    }
    case OPSOUND_SOUNDPLAYVOLUME: {
        std::int32_t volume = 0;
        process.PopInteger(volume);
        // Rate and volume share one parameter of PlaySound, and the sign tells them apart. A
        // volume of 80 that passes the clamp unchanged arrives as -80, a rate of 80 as 80. A
        // volume of 0 has no sign and arrives just like a rate of 0.
        Effects().PlaySound(item, -ClampRate(volume), 0);
        process.TraceCommand(Tag(sub), u"Play sound with volume. no[%d] volume[%d]", number, volume);
        return true;
    }
    case OPSOUND_SOUNDPLAYVOLUMEEVENT: {
        std::int32_t volume = 0;
        process.PopInteger(volume);
        const std::u16string name = PopEventName(process);
        PlayWithStopEvent(process, number, -ClampRate(volume), name);
        process.TraceCommand(Tag(sub), u"Play sound with volume and stop callback. no[%d] volume[%d] param[%s]", number,
                             volume, name);
        return true;
    }
    case OPSOUND_SOUNDPAUSE:
        Effects().PauseSound(item);
        process.TraceCommand(Tag(sub), u"Pause sound. no[%d]", number);
        return true;
    case OPSOUND_SOUNDSEEK: {
        const auto time = static_cast<std::int32_t>(CommandIr(process, 7));
        // The time is signed for the trace but handed over as unsigned, so a negative time arrives
        // as a very large one.
        Effects().SeekSound(item, static_cast<std::uint32_t>(time));
        process.TraceCommand(Tag(sub), u"Seek sound. no[%d] time[%d]", number, time);
        return true;
    }
    case OPSOUND_SOUNDGETTIME: {
        const auto time = static_cast<std::int32_t>(Effects().GetSoundTime(item));
        CommandIr(process, 1) = time;
        process.TraceCommand(Tag(sub), u"Get sound time. no[%d] time[%d]", number, time);
        return true;
    }
    case OPSOUND_SOUNDISPLAY: {
        const bool playing = Effects().IsSoundPlaying(item) != 0;
        CommandIr(process, 1) = playing ? 1 : 0;
        process.TraceCommand(Tag(sub), u"Is play sound [%d] ? %s", number, TruthText(playing));
        return true;
    }
    case OPSOUND_SOUNDSETVOLUME: {
        const auto volume = static_cast<std::int32_t>(CommandIr(process, 7));
        // The level goes to the manager as read, without the clamp and the negative sign that the
        // play commands use.
        Effects().SetSoundVolume(item, volume);
        process.TraceCommand(Tag(sub), u"Set sound volume. no[%d] volume[%d]", number, volume);
        return true;
    }
    case OPSOUND_SOUNDSETPAN: {
        const auto pan = static_cast<std::int32_t>(CommandIr(process, 7));
        Effects().SetSoundPan(item, pan);
        process.TraceCommand(Tag(sub), u"Set sound pan. no[%d] pan[%d]", number, pan);
        return true;
    }
    case OPSOUND_SOUNDSTOP:
        Effects().StopSound(item);
        process.TraceCommand(Tag(sub), u"Stop sound. no[%d]", number);
        return true;
    case OPSOUND_SOUNDRELEASE:
        Effects().ReleaseSound(item);
        process.TraceCommand(Tag(sub), u"Release sound from memory. no[%d]", number);
        return true;
    case OPSOUND_SOUNDSTOPALL:
        Effects().StopAll();
        process.TraceCommand(Tag(sub), u"Stop sound all item.");
        return true;
    default:
        return false;
    }
}

} // namespace sound_movie

std::uint32_t ExecuteSoundMovieCommand(CSceneScriptProcess& process, std::int32_t* continueFlag) {
    const std::uint8_t sub = FetchSubOpcode(process);
    const auto number = static_cast<std::int32_t>(CommandIr(process, 8));
    // The executors are tried from left to right and the first true ends the search. One that
    // answers false must leave the operands alone, or the next would read the wrong ones. Only the
    // movie commands receive the continue flag.
    if (sound_movie::ExecuteSoundEffectCommand(process, sub, number) ||
        sound_movie::ExecuteVoiceBgmCommand(process, sub, number) ||
        sound_movie::ExecuteMovieCommand(process, continueFlag, sub, number))
        return 1;
    return TraceUnknownSubOpcode(process, u"OPSOUNDMOVIE_UNKNOWN", u"0x%02x is not sound or movie operand code.", sub);
}
