#pragma once
// The audio conversion stream that stands in for the system's compression
// manager: MPEG audio (format tag 0x55, layers I to III) to 16-bit PCM, and
// PCM to PCM of another width, channel count or rate.
//
// Contract: failures are false or a null stream, never exceptions. Sizes are
// byte counts; a size that does not fit 32 bits is a failure.

#include <cstdint>
#include <memory>

#include "platform/audio/wave_format.h"

namespace platform::audio {

// PCM limits of the converter.
inline constexpr std::uint16_t kMaxPcmChannels = 8;
inline constexpr std::uint32_t kMinPcmRate = 100;
inline constexpr std::uint32_t kMaxPcmRate = 200000;

class ConversionStream {
public:
    virtual ~ConversionStream() = default;

    // Source bytes that produce `destinationBytes` of output.
    virtual bool SourceSize(std::uint32_t destinationBytes, std::uint32_t* sourceBytes) const = 0;
    // Output bytes that `sourceBytes` of source produce.
    virtual bool DestinationSize(std::uint32_t sourceBytes, std::uint32_t* destinationBytes) const = 0;
    // Converts *sourceLength bytes into at most *destinationLength bytes and
    // replaces both by the lengths used. Output that does not fit is kept and
    // handed out first by the next call (also one with no source bytes).
    virtual bool Convert(const void* source, std::uint32_t* sourceLength, void* destination,
                         std::uint32_t* destinationLength) = 0;
    // Drops all state held between calls (kept output, codec history).
    virtual void Reset() = 0;
};

// Null when the pair is not supported or a format is out of range.
std::unique_ptr<ConversionStream> OpenConversionStream(const WaveFormatWithExtra& source,
                                                       const WaveFormatWithExtra& destination);

// The PCM format a source converts to: PCM keeps its own format, MPEG audio
// gives 16-bit PCM at its channels and rate. False for anything else.
bool SuggestPcmFormat(const WAVEFORMATEX& source, WAVEFORMATEX* suggested);

} // namespace platform::audio
