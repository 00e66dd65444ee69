#pragma once
// Decoding one WBCF block: the value readers of the delta, coefficient and
// banded modes, the banded dequantiser with its mid/side step, and the mode
// dispatch that fills planar rows and interleaves them.

#include <cstdint>

#include "image/codec/bit_stream.h"
#include "sound/wbcf/wbcf_transform.h"

namespace WbcfMode {
inline constexpr std::uint16_t Raw = 0;
inline constexpr std::uint16_t Delta = 1;
inline constexpr std::uint16_t Walsh = 64;
inline constexpr std::uint16_t Lapped = 256;
inline constexpr std::uint16_t LappedBanded = 257;
inline constexpr std::uint16_t LappedBandedAlt = 258;
inline constexpr std::uint16_t LappedBanded16k = 259;
inline constexpr std::uint16_t LappedBanded12k = 260;
// The lapped modes: their output lags one block.
inline constexpr std::uint16_t LagBit = 0x100;
} // namespace WbcfMode

// True for the modes that have a decoding.
bool IsKnownWbcfMode(std::uint16_t mode);
// The band limit in Hz of a banded mode; 0 for no limit.
std::uint32_t WbcfBandLimit(std::uint16_t mode);
// Coefficients coded per channel in a banded block.
std::uint32_t WbcfCodedCount(std::uint32_t rowLength, std::uint32_t sampleRate, std::uint32_t bandLimit);
// Band index 0..15 and multiplier of a frequency in Hz.
std::uint32_t WbcfBandOf(std::uint64_t frequency);
std::uint32_t WbcfMultiplierOf(std::uint64_t frequency);

std::int16_t ReadCoefficient(CBitReader& reader);
std::int16_t ReadDelta(CBitReader& reader, std::int16_t previous);

struct WbcfRunLevel {
    std::int16_t value; // 0 stands for a run of zeros
    std::uint32_t run;  // 0: all the remaining coefficients
};
WbcfRunLevel ReadRunLevel(CBitReader& reader);

struct WbcfBlockLayout {
    std::uint16_t mode;
    std::uint32_t channels;
    std::uint32_t rowLength;  // P: samples per channel of a full block
    std::uint32_t sampleRate; // R
    std::uint32_t samples;    // this block's samples, all channels
};

// Decodes one block into `planar` (two areas of rowLength × channels values)
// and interleaves it into `output` (rowLength × channels values).
void DecodeWbcfBlock(const WbcfBlockLayout& layout, CBitReader& reader, IWbcfTransform& transform, std::int16_t* planar,
                     std::int16_t* output);

// The banded modes' part of the above, leaving the rows planar.
void DecodeBandedBlock(const WbcfBlockLayout& layout, CBitReader& reader, IWbcfTransform& transform,
                       std::int16_t* planar);
