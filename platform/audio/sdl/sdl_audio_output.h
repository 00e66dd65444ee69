#pragma once
// The sdl sound output: an SDL2 audio device in the primary format whose
// callback pulls the mix. SDL stays inside sdl_audio_output.cpp.

#include <memory>
#include <string>
#include <vector>

#include "platform/audio/sound_mixer.h"

namespace platform::audio::sdl {

// The output devices SDL lists, each with a GUID made from its name (the
// same name gives the same GUID on every run).
std::vector<headless::OutputDevice> ListOutputDevices();

// Opens the named device (empty: SDL's default) in the core's current
// output format and starts pulling; null when it cannot be opened.
std::unique_ptr<mixer::Output> OpenOutput(mixer::Core* core, const std::u16string& name);

} // namespace platform::audio::sdl
