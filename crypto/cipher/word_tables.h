#pragma once
// Fixed data of the engine's word ciphers. Chosen once (from a seeded
// shuffle) and never changed: changing any value changes the ciphers.

#include <cstdint>

namespace word_tables {

// Key-schedule step constants, indexed by step modulo 8.
extern const std::uint32_t kStepConstants[8];
// Key-schedule byte substitution: table p for byte position p of a word.
extern const std::uint8_t kKeySubstitution[4][256];
// The multi-round cipher's bank of permutations.
extern const std::uint8_t kBank[8][256];
// Per selector: bank tables for byte positions 0 to 3 when enciphering, then
// the inverse of each for deciphering.
extern const std::uint8_t kSelector[16][8];

} // namespace word_tables
