#pragma once
// ISoundSink: an object that watches the audio of a sound source: told of the
// output format before it is attached, of stops and seeks, and (as the data
// sink) of every block of PCM about to be played.

#include <cstdint>

#include "core/memory/ref_object.h"

class ISoundSink : public CRefObject {
public:
    // The sound was stopped or repositioned.
    virtual void OnNotify() = 0;
    // Nonzero accepts the sound; asked once before the sink is stored.
    virtual std::uint32_t OnFormat(std::uint32_t samplesPerSec, std::uint16_t channels,
                                   std::uint16_t bitsPerSample) = 0;
    // `frames` sample frames of output PCM that are about to be played.
    virtual void OnData(const void* pcm, std::uint32_t frames) = 0;
};
