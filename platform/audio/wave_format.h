#pragma once
// WAVEFORMATEX: the wave format record that sound files, the sound device and
// the converter pass around. Stored files hold it little-endian and packed
// (18 fixed bytes, then cbSize extra bytes), so it is read and written byte by
// byte, never cast over the bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr std::uint16_t WAVE_FORMAT_PCM = 0x0001;
constexpr std::uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x0055;

struct WAVEFORMATEX {
    std::uint16_t wFormatTag;
    std::uint16_t nChannels;
    std::uint32_t nSamplesPerSec;
    std::uint32_t nAvgBytesPerSec;
    std::uint16_t nBlockAlign;
    std::uint16_t wBitsPerSample;
    std::uint16_t cbSize;
};

// Bytes of the fixed part in a file or stream.
constexpr std::size_t kWaveFormatFixedSize = 18;

// Reads the fixed part from `size` bytes; false when fewer than 16 are there.
// The 16-byte form some files use (no cbSize) reads with cbSize 0.
bool ReadWaveFormat(const std::uint8_t* bytes, std::size_t size, WAVEFORMATEX* format);

// Writes the fixed part: exactly kWaveFormatFixedSize bytes.
void WriteWaveFormat(const WAVEFORMATEX& format, std::uint8_t* bytes);

// True when the 18-byte fixed parts are equal.
bool SameWaveFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b);

// A PCM format with its block align and average rate worked out.
WAVEFORMATEX MakePcmFormat(std::uint16_t channels, std::uint32_t samplesPerSec, std::uint16_t bitsPerSample);

// A format together with its cbSize extra bytes (extra.size() == format.cbSize),
// as the converter and the sound sources keep their own copies.
struct WaveFormatWithExtra {
    WAVEFORMATEX format{};
    std::vector<std::uint8_t> extra;

    // The extra bytes are zeros when `extraBytes` is null.
    static WaveFormatWithExtra From(const WAVEFORMATEX& format, const std::uint8_t* extraBytes = nullptr);
    std::size_t ByteSize() const { return kWaveFormatFixedSize + extra.size(); }
    // Writes ByteSize() bytes.
    void Write(std::uint8_t* bytes) const;
};

// Reads 18 + cbSize bytes; false when they are not all within `size`.
bool ReadWaveFormatWithExtra(const std::uint8_t* bytes, std::size_t size, WaveFormatWithExtra* out);
