#pragma once
// One-image pixel operations: the codes and the dispatcher that locks the
// image, refreshes the record's source descriptor and runs the worker for
// the operation and pixel format.

#include <cstdint>

#include "image/surface/blt_params.h"
#include "image/surface/image.h"

namespace PixelOp {
inline constexpr std::uint32_t Fill = 0;
inline constexpr std::uint32_t FillKeyed = 1;
inline constexpr std::uint32_t Add = 2;
inline constexpr std::uint32_t Subtract = 3;
inline constexpr std::uint32_t Multiply = 4;
inline constexpr std::uint32_t YuvBlend = 5;
inline constexpr std::uint32_t HsvAdjust = 6;
inline constexpr std::uint32_t Sepia = 7;
inline constexpr std::uint32_t Gray = 8;
inline constexpr std::uint32_t Invert = 9;
inline constexpr std::uint32_t Threshold = 10;
inline constexpr std::uint32_t AlphaLevels = 11;
inline constexpr std::uint32_t Mosaic = 12;
inline constexpr std::uint32_t Blur = 13;
inline constexpr std::uint32_t Last = 13;
} // namespace PixelOp

// The record carries the image as source, the rectangle and word0 (value);
// 1 when the worker ran.
std::uint32_t DispatchPixelOp(CImage* image, std::uint32_t op, BltParams* record);

// Operations 1 to 13 over the rectangle (null: the whole image within its
// clip); word1 carries the image's colour key. 0 for other codes.
std::uint32_t ApplyPixelOp(CImage* image, std::int32_t op, std::uint32_t value, const RECT* rect);

// The value PixelOp::Fill writes for an ARGB colour in a format (24-bit: the
// bytes B, G, R in the low three bytes).
std::uint32_t PackFillColor(std::uint32_t format, std::uint32_t argb);
