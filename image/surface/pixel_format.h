#pragma once
// Pixel-format codes of the image library, their free helpers, the anchor
// codes and the rectangle helpers. Rectangles are right and bottom exclusive.

#include <cstdint>

#include "platform/types.h"

namespace PixelFormat {
inline constexpr std::uint32_t None = 0;
inline constexpr std::uint32_t A8 = 1;   // alpha byte, no colour
inline constexpr std::uint32_t A8L8 = 2; // high byte alpha, low byte a second value
inline constexpr std::uint32_t R5G6B5 = 3;
inline constexpr std::uint32_t X4R4G4B4 = 4;
inline constexpr std::uint32_t A4R4G4B4 = 5;
inline constexpr std::uint32_t B8G8R8 = 6; // bytes blue, green, red
inline constexpr std::uint32_t R8G8B8 = 7; // bytes red, green, blue
inline constexpr std::uint32_t X8R8G8B8 = 8;
inline constexpr std::uint32_t A8R8G8B8 = 9;
inline constexpr std::uint32_t X2R10G10B10 = 10; // format map only: no pixel work
inline constexpr std::uint32_t A2R10G10B10 = 11;
} // namespace PixelFormat

std::uint32_t PixelFormatFromBitCount(std::uint32_t bits);
std::uint32_t PixelFormatBitCount(std::uint32_t format);
// 0 for the codes that no pixel operation touches (10, 11 and unknown ones).
std::uint32_t PixelFormatBytesPerPixel(std::uint32_t format);
bool PixelFormatHasAlpha(std::uint32_t format);
std::uint32_t PixelFormatWithAlpha(std::uint32_t format, bool alpha);

// Column = code mod 3 (left, centre, right), row = code div 3 (top, middle,
// bottom); codes above 8 act as 0.
namespace ImageAnchor {
inline constexpr std::uint32_t TopLeft = 0;
inline constexpr std::uint32_t Center = 4;
inline constexpr std::uint32_t BottomRight = 8;
} // namespace ImageAnchor
std::uint32_t AnchorColumn(std::uint32_t anchor);
std::uint32_t AnchorRow(std::uint32_t anchor);

std::int32_t RectClear(RECT& r);
std::int32_t RectSet(RECT& r, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);
bool RectIsEmpty(const RECT& r);
std::int32_t RectOffset(RECT& r, std::int32_t dx, std::int32_t dy);
bool RectContains(const RECT& outer, const RECT& inner);
// 0 (and out all zero) only when a and b are strictly apart; rectangles that
// merely touch answer 1 with an empty out. out may be a or b.
std::int32_t RectIntersect(RECT& out, const RECT& a, const RECT& b);
// 1 with the bounding rectangle, or 0 and all zero when that is empty.
std::int32_t RectUnion(RECT& out, const RECT& a, const RECT& b);
// A centred axis spans point - size/2 to point + size/2 (one pixel short for
// odd sizes).
std::int32_t RectFromAnchor(RECT& out, const POINT& point, const SIZE& size, std::uint32_t anchor);
