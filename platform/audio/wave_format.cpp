// WAVEFORMATEX read and written field by field.

#include "platform/audio/wave_format.h"

#include <cstring>

namespace {

// The bytes widen to int before the shift, so 0x44 0xAC reads as 0xAC44 = 44100 whatever the
// host's byte order, and p needs no alignment.
std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Get32(const std::uint8_t* p) {
    // Each byte becomes unsigned 32-bit before it is shifted; a top byte of 0x80 or more shifted
    // by 24 as an int would reach the sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace

bool ReadWaveFormat(const std::uint8_t* bytes, std::size_t size, WAVEFORMATEX* format) {
    // The 16 bytes end with wBitsPerSample. Checking before the first store leaves *format
    // untouched on failure.
    if (bytes == nullptr || format == nullptr || size < 16)
        return false;
    format->wFormatTag = Get16(bytes);
    format->nChannels = Get16(bytes + 2);
    format->nSamplesPerSec = Get32(bytes + 4);
    format->nAvgBytesPerSec = Get32(bytes + 8);
    format->nBlockAlign = Get16(bytes + 12);
    format->wBitsPerSample = Get16(bytes + 14);
    // A size of 16 or 17 holds no complete cbSize, so those bytes are not read.
    format->cbSize = size >= kWaveFormatFixedSize ? Get16(bytes + 16) : 0;
    return true;
}

void WriteWaveFormat(const WAVEFORMATEX& format, std::uint8_t* bytes) {
    Put16(bytes, format.wFormatTag);
    Put16(bytes + 2, format.nChannels);
    Put32(bytes + 4, format.nSamplesPerSec);
    Put32(bytes + 8, format.nAvgBytesPerSec);
    Put16(bytes + 12, format.nBlockAlign);
    Put16(bytes + 14, format.wBitsPerSample);
    Put16(bytes + 16, format.cbSize);
}

bool SameWaveFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
    // Compared by field because the struct can have tail padding that a memcmp would include.
    // Extra bytes play no part, even when cbSize is not zero.
    return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
           a.nAvgBytesPerSec == b.nAvgBytesPerSec && a.nBlockAlign == b.nBlockAlign &&
           a.wBitsPerSample == b.wBitsPerSample && a.cbSize == b.cbSize;
}

WAVEFORMATEX MakePcmFormat(std::uint16_t channels, std::uint32_t samplesPerSec, std::uint16_t bitsPerSample) {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = samplesPerSec;
    format.wBitsPerSample = bitsPerSample;
    // Two channels of 16 bits give 2 * 16 / 8 = 4 bytes. The division drops any remainder.
    format.nBlockAlign = static_cast<std::uint16_t>(std::uint32_t{channels} * bitsPerSample / 8);
    // Uses the block align just computed: 44100 * 4 = 176400.
    format.nAvgBytesPerSec = samplesPerSec * format.nBlockAlign;
    format.cbSize = 0;
    return format;
}

WaveFormatWithExtra WaveFormatWithExtra::From(const WAVEFORMATEX& format, const std::uint8_t* extraBytes) {
    WaveFormatWithExtra out;
    out.format = format;
    // A non-null extraBytes must have cbSize readable bytes. Both branches leave extra.size()
    // equal to cbSize.
    if (extraBytes != nullptr)
        out.extra.assign(extraBytes, extraBytes + format.cbSize);
    else
        out.extra.assign(format.cbSize, 0);
    return out;
}

void WaveFormatWithExtra::Write(std::uint8_t* bytes) const {
    WriteWaveFormat(format, bytes);
    // The length copied comes from extra, but the header just written carries format.cbSize, so a
    // reader finds the right end only while the two agree.
    if (!extra.empty())
        std::memcpy(bytes + kWaveFormatFixedSize, extra.data(), extra.size());
}

bool ReadWaveFormatWithExtra(const std::uint8_t* bytes, std::size_t size, WaveFormatWithExtra* out) {
    // Testing for 18 first refuses the 16-byte form that ReadWaveFormat accepts, and keeps the
    // subtraction below from wrapping.
    if (out == nullptr || size < kWaveFormatFixedSize || !ReadWaveFormat(bytes, size, &out->format))
        return false;
    // With cbSize 12, a size of 30 passes and 29 fails. By now out->format is overwritten but
    // out->extra is not, so *out is only meaningful after true.
    if (out->format.cbSize > size - kWaveFormatFixedSize)
        return false;
    out->extra.assign(bytes + kWaveFormatFixedSize, bytes + kWaveFormatFixedSize + out->format.cbSize);
    return true;
}
