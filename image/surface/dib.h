#pragma once
// Device-independent bitmap helpers: the row pitch that memory images share
// with DIBs, row tables, BITMAPINFO builders with grey palettes, and DIB
// sections made through the GDI layer.

#include <cstdint>

#include "platform/gdi/gdi.h"

using platform::gdi::BITMAP;
using platform::gdi::BITMAPINFO;
using platform::gdi::HBITMAP;

// ((width * bits) / 8 + 3) rounded down to 4; depths below a byte round
// their bits up to a whole byte first.
std::uint64_t DibStride(std::uint32_t width, std::uint32_t bitsPerPixel);

// rows gets |height| pointers in picture order: bottom-up storage for a
// positive height, top-down for a negative one.
void BuildDibRowTable(std::uint8_t** rows, std::uint8_t* bits, std::int32_t width, std::int32_t height,
                      std::uint32_t bitsPerPixel);

// Writes the grey palette of 2, 16 or 256 entries for 1, 4 or 8 bits.
void WriteGreyPalette(BITMAPINFO& info, std::uint32_t bitsPerPixel);

// Allocates a BITMAPINFO (always with room for 256 entries) for a bitmap
// description: bit count at least 8, grey palette at 8; stride of the depth
// written. Free it with FreeDib. withPalette only matters for the block size
// a caller reports, which this layer does not need.
bool BuildBitmapInfo(BITMAPINFO** info, std::uint64_t* stride, const BITMAP& bitmap, bool withPalette);
bool CreateBitmapInfo(BITMAPINFO** info, std::uint64_t* stride, bool* hasPalette, std::int32_t width,
                      std::int32_t height, std::uint32_t bitsPerPixel);

// A DIB section for the info; with a source bitmap its pixels are copied in
// (converted to the info's depth). Null on failure.
HBITMAP CreateDibSectionFrom(void** bits, const BITMAPINFO* info, std::uint32_t usage, HBITMAP sourceBitmap);

namespace DibBitsFlag {
inline constexpr std::uint32_t NewSection = 0x1;      // always copy into a new section
inline constexpr std::uint32_t PaletteToRgb = 0x4;    // depths of 8 and below become 24
inline constexpr std::uint32_t HighColorToRgb = 0x10; // 16 to 23 become 24
inline constexpr std::uint32_t DeepToRgb = 0x20;      // 25 and more become 24
} // namespace DibBitsFlag

// The pixels of a bitmap in DIB layout, through a new section when the flags
// or its depth ask for one (returned in newSection, to be freed with FreeDib
// with the info). Null (and all outputs cleared) on failure.
void* GetDibBits(HBITMAP bitmap, BITMAPINFO** info, HBITMAP* newSection, std::uint64_t* stride, std::uint32_t* infoSize,
                 std::uint32_t flags);

// Deletes the section when there is one and frees the info block.
void FreeDib(HBITMAP section, BITMAPINFO* info);
