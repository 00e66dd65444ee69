#pragma once
// Family 0xB4: sound effects, the voice, the background music and numbered
// movies, all behind one handler.
//
// Where its parts are:
// - sound_movie_family.cpp: the handler and the sound-effect commands;
// - sound_movie_voice_bgm.cpp: the voice and background-music commands;
// - sound_movie_movies.cpp: the movie commands.

#include <cstdint>

#include "commands/opcodes/scene_families.h"
#include "commands/process/command_conventions.h"

class CSceneScriptProcess;

std::uint32_t ExecuteSoundMovieCommand(CSceneScriptProcess& process, std::int32_t* continueFlag);

namespace sound_movie {

// A popped rate or volume as the commands use it: negative counts as the
// full 1000, and nothing goes above it.
inline constexpr std::uint16_t Tag(std::uint8_t sub) {
    return CommandTag(kFamilySoundMovie, sub);
}

inline std::int32_t ClampRate(std::int32_t rate) {
    return rate < 0 ? 1000 : (rate > 1000 ? 1000 : rate);
}

// Each answers false when the sub-opcode is not one of its group.
bool ExecuteSoundEffectCommand(CSceneScriptProcess& process, std::uint8_t sub, std::int32_t number);
bool ExecuteVoiceBgmCommand(CSceneScriptProcess& process, std::uint8_t sub, std::int32_t number);
bool ExecuteMovieCommand(CSceneScriptProcess& process, std::int32_t* continueFlag, std::uint8_t sub,
                         std::int32_t number);

} // namespace sound_movie
