#pragma once
// Writer of WBCF audio files for fixtures and the command-line tool: the
// value codes of every mode, the forward transforms and the file layout.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wbcf_writer {

// An MSB-first bit string in memory.
class CBitString {
public:
    // The low n bits of value, first bit most significant; n from 0 to 32.
    void Put(std::uint32_t value, std::uint32_t n);
    // '0' and '1' characters; anything else (spaces) is skipped.
    void PutText(const std::string& bits);
    // The bytes, the last one padded with zero bits.
    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }
    std::uint64_t BitCount() const { return m_bits; }

private:
    std::vector<std::uint8_t> m_bytes;
    std::uint64_t m_bits = 0;
};

// Bytes of a bit text such as "1010 0001".
std::vector<std::uint8_t> BitsToBytes(const std::string& bits);

// Exact for every 16-bit value.
void WriteCoefficient(CBitString& out, std::int16_t value);
// The closest delta code from previous towards target; returns the sample the
// reader rebuilds from it.
std::int16_t WriteDelta(CBitString& out, std::int16_t previous, std::int16_t target);
// A non-zero value of the banded modes.
void WriteLevel(CBitString& out, std::int16_t value);
// A run of 1 to 15 zeros, or 0 for all the remaining coefficients.
void WriteZeroRun(CBitString& out, std::uint32_t run);

struct WbcfFileFields {
    std::uint16_t mode = 0;
    std::uint16_t channels = 1;
    std::uint16_t bitsPerSample = 16;
    std::uint32_t sampleRate = 44100;
    std::uint32_t totalSamples = 0; // all channels together
    std::uint32_t blockLength = 0;  // all channels together
};

// Header, offset table and the given coded blocks, in order.
std::vector<std::uint8_t> AssembleWbcf(const WbcfFileFields& fields,
                                       const std::vector<std::vector<std::uint8_t>>& blocks);

struct WbcfEncodeOptions {
    std::uint16_t mode = 0;
    std::uint16_t channels = 1;
    std::uint32_t sampleRate = 44100;
    // Samples per channel of a block: a power of two, at least 64.
    std::uint32_t rowLength = 1024;
    // Banded modes: code channel pairs as mid and side.
    bool midSide = false;
    // Banded modes: the coarsest quantiser step a band may take.
    double step = 1.0;
};

// The whole file for interleaved 16-bit samples; empty for bad options.
std::vector<std::uint8_t> EncodeWbcf(const std::int16_t* samples, std::size_t frames, const WbcfEncodeOptions& options);

// The coefficients of the lapped modes for a window of 2N samples of one
// channel (N = window.size() / 2), before rounding.
std::vector<double> LappedForward(const std::vector<double>& window);

// Walsh coefficients of N samples in sequency order, rounded toward zero.
std::vector<std::int16_t> WalshForward(const std::vector<std::int16_t>& samples);

} // namespace wbcf_writer
