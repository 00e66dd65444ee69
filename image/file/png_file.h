#pragma once
// PNG rows of the codec table and the PNG writer (libpng underneath).

#include <cstdint>

#include "image/surface/dib.h"

bool ProbePng(const std::uint8_t* data, std::uint64_t size);
// The chunks walked to IEND: lengths inside the data, IHDR first, every CRC
// right, at least one IDAT, no chunk the reader would refuse for its size.
// The pixel data itself is not inflated.
bool CheckPngStructure(const std::uint8_t* data, std::uint64_t size);
bool ReadPngHeader(platform::gdi::BITMAPINFOHEADER* header, const std::uint8_t* data, std::uint64_t size);
HBITMAP DecodePng(const std::uint8_t* data, std::uint64_t size, void** bits);
// Test hook: the most bytes libpng held at once during the last read
// (header or decode) on this thread.
std::uint64_t PngLastReadPeakBytes();
// texts: textCount pairs of zero-terminated keyword and text, back to back.
bool WritePng(const char16_t* path, HBITMAP bitmap, const char* texts, std::uint32_t textCount);
