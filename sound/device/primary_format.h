#pragma once
// PrimaryFormatCode: the packed Sound settings handed from start-up to the
// sound device, and the primary output format built from it.

#include <cstdint>

#include "platform/audio/dsound.h"

namespace PrimaryFormatCode {
inline constexpr std::uint32_t SpeakerMask = 0xFF;
inline constexpr std::uint32_t SampleSizeShift = 8;
inline constexpr std::uint32_t RateShift = 16;
inline constexpr std::uint32_t AlgorithmShift = 24;
inline constexpr std::uint32_t AlgorithmMask = 0xF;
inline constexpr std::uint32_t StickyFocus = 1u << 29;
inline constexpr std::uint32_t Use3D = 1u << 31;
} // namespace PrimaryFormatCode

// The output format a code asks for on a device with these caps (only the
// low 24 bits count). False when the rate code asks for 88200 or 96000 Hz
// outside the caps' secondary rate range.
bool BuildPrimaryFormat(std::uint32_t code, const platform::audio::DSCAPS& caps,
                        platform::audio::WAVEFORMATEXTENSIBLE* format);

// The 3D algorithm chosen by bits 24-27.
GUID PrimaryFormatAlgorithm(std::uint32_t code);
