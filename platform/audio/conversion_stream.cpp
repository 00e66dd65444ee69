// Chooses the conversion stream for a pair of formats, and the suggested PCM format.

#include "platform/audio/conversion_stream.h"

#include "platform/audio/conversion_stream_impl.h"

namespace platform::audio {

// Selects a converter by the source's format tag, PCM or MPEG; output is PCM only, so another
// destination tag gives null at once. SuggestPcmFormat handles the same two source tags and
// proposes a destination format.
std::unique_ptr<ConversionStream> OpenConversionStream(const WaveFormatWithExtra& source,
                                                       const WaveFormatWithExtra& destination) {
    if (destination.format.wFormatTag != WAVE_FORMAT_PCM)
        return nullptr;
    switch (source.format.wFormatTag) {
    case WAVE_FORMAT_PCM:
        return OpenPcmConversion(source.format, destination.format);
    case WAVE_FORMAT_MPEGLAYER3:
        return OpenMpegConversion(source.format, destination.format);
    default:
        return nullptr;
    }
}

// Writes *suggested only when it returns true.
bool SuggestPcmFormat(const WAVEFORMATEX& source, WAVEFORMATEX* suggested) {
    if (suggested == nullptr)
        return false;
    switch (source.wFormatTag) {
    case WAVE_FORMAT_PCM:
        if (!IsSupportedPcm(source))
            return false;
        *suggested = source;
        // The copy may carry the source's count of extra bytes, but none follow a plain
        // WAVEFORMATEX.
        suggested->cbSize = 0;
        return true;
    case WAVE_FORMAT_MPEGLAYER3:
        // Stereo at 44100 Hz, for instance, suggests 16-bit stereo PCM at 44100.
        if (source.nChannels < 1 || source.nChannels > 2 || source.nSamplesPerSec == 0)
            return false;
        *suggested = MakePcmFormat(source.nChannels, source.nSamplesPerSec, 16);
        return true;
    default:
        return false;
    }
}

} // namespace platform::audio
