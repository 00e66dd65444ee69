#pragma once
// BMP rows of the codec table and the BMP writer.

#include <cstdint>

#include "image/surface/dib.h"

bool ProbeBmp(const std::uint8_t* data, std::uint64_t size);
bool ReadBmpHeader(platform::gdi::BITMAPINFOHEADER* header, const std::uint8_t* data, std::uint64_t size);
// Refuses an offset past the data, negative heights, compression other than
// none and bit fields, colour tables that do not fit, sizes beyond the DIB
// limits and pixel data shorter than the header promises (the last row's
// padding may be missing); copies no more than the data and the DIB hold.
HBITMAP DecodeBmp(const std::uint8_t* data, std::uint64_t size, void** bits);
bool WriteBmp(const char16_t* path, HBITMAP bitmap);
