#pragma once
// Base64 (RFC 4648 alphabet) decoding for armoured text.

#include <cstdint>

constexpr std::uint32_t kBase64Malformed = 0xFFFFFFFF;

// Decodes text up to the first character outside the alphabet; returns the
// byte count, or kBase64Malformed for a cut or badly padded group, or when the
// bytes do not fit in outSize. A null out only counts. consumed gets the
// characters of the data with its padding. With skipLineBreaks, CR and LF are
// skipped before each character of a group.
std::uint32_t DecodeBase64(std::uint8_t* out, std::uint32_t outSize, const char* text, std::uint32_t* consumed,
                           bool skipLineBreaks);
