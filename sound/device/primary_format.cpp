// Building the primary format and the 3D algorithm from a PrimaryFormatCode.

#include "sound/device/primary_format.h"

using namespace platform::audio;

namespace {

// Unpacks a settings code into a wave format: the low byte gives the channel count, the next byte
// the sample size and the third the rate, while four bits above them pick the 3D algorithm.
// Unknown channel and size codes fall back to stereo and 16 bits, so only the rate can make the
// build fail.
std::uint16_t ChannelsOf(std::uint32_t layout) {
    switch (layout) {
    case 0x10:
        return 1;
    case 0x21:
        return 3;
    case 0x40:
        return 4;
    case 0x51:
        return 6;
    case 0x71:
        return 8;
    default:
        return 2;
    }
}

std::uint16_t BitsOf(std::uint32_t size) {
    switch (size) {
    case 1:
        return 8;
    case 3:
        return 24;
    case 4:
        return 32;
    default:
        return 16;
    }
}

bool InRange(const DSCAPS& caps, std::uint32_t rate) {
    return caps.dwMinSecondarySampleRate <= rate && caps.dwMaxSecondarySampleRate >= rate;
}

} // namespace

bool BuildPrimaryFormat(std::uint32_t code, const DSCAPS& caps, WAVEFORMATEXTENSIBLE* format) {
    const std::uint16_t channels = ChannelsOf(code & PrimaryFormatCode::SpeakerMask);
    const std::uint16_t bits = BitsOf((code >> PrimaryFormatCode::SampleSizeShift) & 0xFF);
    // Plain PCM covers up to two channels of up to 16 bits; beyond that the extensible record is
    // used.
    bool extensible = channels > 2 || bits > 16;
    std::uint32_t rate = 0;
    switch ((code >> PrimaryFormatCode::RateShift) & 0xFF) {
    case 1:
        rate = 22050;
        break;
    case 2:
        rate = 32000;
        break;
    case 3:
        rate = 44100;
        break;
    case 4:
        rate = 48000;
        break;
    case 5:
    case 6:
        rate = ((code >> PrimaryFormatCode::RateShift) & 0xFF) == 5 ? 88200 : 96000;
        // Only these two rates can be refused, and the refusal comes before *format is written.
        if (!InRange(caps, rate))
            return false;
        extensible = true;
        break;
    default:
        rate = 44100;
        // Without a known rate code the first of these within the caps wins; if none fits, 44100
        // stays.
        for (std::uint32_t r : {44100u, 48000u, 32000u, 22050u})
            if (InRange(caps, r)) {
                rate = r;
                break;
            }
        break;
    }
    *format = WAVEFORMATEXTENSIBLE{};
    WAVEFORMATEX& f = format->Format;
    f.wFormatTag = extensible ? WAVE_FORMAT_EXTENSIBLE : 1;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    // Code 0x040351 gives 6 channels, 24 bits and 48000 Hz: 24 * 6 / 8 = 18 bytes a frame, 864000
    // bytes a second.
    f.nBlockAlign = static_cast<std::uint16_t>(bits * channels / 8);
    f.nAvgBytesPerSec = f.nBlockAlign * rate;
    if (extensible) {
        f.cbSize = 22;
        format->wValidBitsPerSample = bits;
        format->dwChannelMask = 0;
        format->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    }
    return true;
}

GUID PrimaryFormatAlgorithm(std::uint32_t code) {
    switch ((code >> PrimaryFormatCode::AlgorithmShift) & PrimaryFormatCode::AlgorithmMask) {
    case 0:
    case 9:
        return DS3DALG_HRTF_LIGHT;
    case 2:
        return DS3DALG_NO_VIRTUALIZATION;
    case 10:
        return DS3DALG_HRTF_FULL;
    default:
        return DS3DALG_DEFAULT;
    }
}
