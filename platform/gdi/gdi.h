#pragma once
// A small stand-in for the GDI bitmap calls the image library makes: DIB
// sections kept as heap objects, memory device contexts, logical palettes,
// bitmap descriptions, row copies between depths and a plain block copy.
// Nothing is ever shown; one backend serves tests and the engine alike.
//
// Structure fields keep the names the image code reads (biWidth …), as RECT
// keeps left/top/right/bottom.

#include <cstdint>

#include "platform/types.h"

namespace platform::gdi {

// Largest width or height and largest pixel block of a DIB section; the image
// readers and memory images use the same limits.
inline constexpr std::int32_t kMaxDibDimension = 32767;
inline constexpr std::uint64_t kMaxDibBytes = std::uint64_t{1} << 30;

inline constexpr std::uint32_t BI_RGB = 0;
inline constexpr std::uint32_t BI_BITFIELDS = 3;
inline constexpr std::uint32_t DIB_RGB_COLORS = 0;
inline constexpr std::uint32_t DIB_PAL_COLORS = 1;
inline constexpr std::uint32_t SRCCOPY = 0x00CC0020;
inline constexpr std::int32_t OBJ_BITMAP = 7;

struct RGBQUAD {
    std::uint8_t rgbBlue;
    std::uint8_t rgbGreen;
    std::uint8_t rgbRed;
    std::uint8_t rgbReserved;
};

struct BITMAPINFOHEADER {
    std::uint32_t biSize;
    std::int32_t biWidth;
    std::int32_t biHeight; // positive: rows stored bottom-up
    std::uint16_t biPlanes;
    std::uint16_t biBitCount;
    std::uint32_t biCompression;
    std::uint32_t biSizeImage;
    std::int32_t biXPelsPerMeter;
    std::int32_t biYPelsPerMeter;
    std::uint32_t biClrUsed;
    std::uint32_t biClrImportant;
};

// Always has room for 256 colour entries. With BI_BITFIELDS the first three
// entries hold the red, green and blue masks as little-endian words.
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[256];
};

struct BITMAP {
    std::int32_t bmType;
    std::int32_t bmWidth;
    std::int32_t bmHeight;
    std::int32_t bmWidthBytes;
    std::uint16_t bmPlanes;
    std::uint16_t bmBitsPixel;
    void* bmBits; // null when the pixels cannot be reached directly
};

struct PALETTEENTRY {
    std::uint8_t peRed;
    std::uint8_t peGreen;
    std::uint8_t peBlue;
    std::uint8_t peFlags;
};

struct LOGPALETTE {
    std::uint16_t palVersion;
    std::uint16_t palNumEntries;
    PALETTEENTRY palPalEntry[256];
};

struct BitmapObject;
struct PaletteObject;
struct DeviceContext;
using HBITMAP = BitmapObject*;
using HPALETTE = PaletteObject*;
using HDC = DeviceContext*;

// Bytes per row of a DIB of that width and depth (rows padded to 4 bytes).
std::uint64_t DibRowBytes(std::int64_t width, std::uint32_t bitsPerPixel);

// One channel of a bit-field pixel as 8 bits: widened by shifting up,
// narrowed by dropping low bits; 0 for an empty mask.
std::uint8_t MaskChannel(std::uint32_t pixel, std::uint32_t mask);

// A memory context; the argument is ignored (there is no screen).
HDC CreateCompatibleDC(HDC compatibleWith);
// Deselects what the context holds and frees it.
BOOL DeleteDC(HDC dc);

// Makes a DIB section of 1, 4, 8, 16, 24 or 32 bits per pixel (BI_BITFIELDS
// for 16 and 32 only) with zeroed pixels. The colour table (at most 256
// entries, biClrUsed or the full depth) is read from the info as RGB quads for
// either usage: the engine's palettes always match the table it passes.
// Null for a bad header or a size beyond the limits above.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, std::uint32_t usage, void** bits);

// Selecting null deselects; answers the bitmap selected before (or null).
HBITMAP SelectObject(HDC dc, HBITMAP bitmap);
// Fails for a bitmap that is still selected into a context.
BOOL DeleteObject(HBITMAP bitmap);
BOOL DeleteObject(HPALETTE palette);

// Null for a null pointer or an entry count outside 1 to 256.
HPALETTE CreatePalette(const LOGPALETTE* palette);
HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL forceBackground);
// The number of entries of the selected palette (0 without one).
std::uint32_t RealizePalette(HDC dc);

// Fills a BITMAP for a bitmap handle; answers the bytes written, 0 on failure.
std::int32_t GetObjectW(HBITMAP bitmap, std::int32_t size, void* out);

// Copies scan lines [start, start + lines) (0 is the bottom row) of a bitmap
// into a buffer laid out as the info describes (biWidth must match, biHeight
// gives the orientation). Depths served: 1, 4 and 8 into 8 (nearest colour of
// the info's table), and 1, 4, 8, 16 (5-5-5 or masks), 24 and 32 into 24 or
// 32. Answers the number of lines copied, 0 on failure.
std::int32_t GetDIBits(HDC dc, HBITMAP bitmap, std::uint32_t start, std::uint32_t lines, void* bits, BITMAPINFO* info,
                       std::uint32_t usage);

// SRCCOPY between the bitmaps selected into two memory contexts of the same
// depth, clipped to both.
BOOL BitBlt(HDC dest, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, HDC source,
            std::int32_t sourceX, std::int32_t sourceY, std::uint32_t rop);

// Test hook: the number of live bitmaps, palettes and contexts together.
std::int64_t LiveObjectCount();
// Test hook: the pixel bytes of every DIB section made so far, added up, so a
// test can bound what a load cost.
std::uint64_t BitmapBytesMade();

} // namespace platform::gdi
