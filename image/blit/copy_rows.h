#pragma once
// Row kernels of the unscaled copies: 32-bit block copies, the alpha byte
// into and out of A8R8G8B8, and the colour-keyed 32-bit copy.

#include <cstdint>

void CopyRows32(std::uint8_t* dest, const std::uint8_t* source, std::int64_t destPitch, std::int64_t sourcePitch,
                std::int32_t width, std::int32_t height);
// Destination A8R8G8B8 keeps its colour and takes the A8 byte as alpha.
void CopyRowsAlphaToArgb(std::uint8_t* dest, const std::uint8_t* source, std::int64_t destPitch,
                         std::int64_t sourcePitch, std::int32_t width, std::int32_t height);
// Destination A8 takes the A8R8G8B8 alpha byte.
void CopyRowsArgbToAlpha(std::uint8_t* dest, const std::uint8_t* source, std::int64_t destPitch,
                         std::int64_t sourcePitch, std::int32_t width, std::int32_t height);
// A source pixel equal to key in all 32 bits leaves the destination; any
// other is written with its top byte set to 0xFF.
void CopyRowsKeyed32(std::uint8_t* dest, const std::uint8_t* source, std::int64_t destPitch, std::int64_t sourcePitch,
                     std::int32_t width, std::int32_t height, std::uint32_t key);
