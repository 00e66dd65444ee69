#pragma once
// Whole-row conversion between pixel formats, and the row-copy slots chosen
// once at image-library set-up. Widening shifts a channel up (new low bits
// zero); narrowing drops low bits. Unserved pairs answer 0 and write nothing.

#include <cstdint>

using RowCopyFunction = void (*)(void* dest, const void* source, std::uint32_t count);

// Copies of count pixels of 1, 2, 3 or 4 bytes, and a 32-bit copy that sets
// every top byte to 255. Usable before set-up (plain forms).
extern RowCopyFunction CopyRow8;
extern RowCopyFunction CopyRow16;
extern RowCopyFunction CopyRow24;
extern RowCopyFunction CopyRow32;
extern RowCopyFunction SetOpaqueRow32;

std::int32_t ConvertPixelRow(void* dest, std::uint32_t destFormat, const void* source, std::uint32_t sourceFormat,
                             std::uint32_t count);
// An opaque source into a destination with alpha is keyed: pixels equal to
// the ARGB key get alpha 0 (colour kept), the others full alpha.
std::int32_t ConvertImageRow(void* dest, std::uint32_t destFormat, const void* source, std::uint32_t sourceFormat,
                             std::uint32_t colorKey, std::uint32_t count);

// Picks the SSE2 slots when the image library's features have SSE2.
void SelectRowConverters();
// The same for a given choice; both give the same bytes.
void SelectRowConvertersFor(bool sse2);
