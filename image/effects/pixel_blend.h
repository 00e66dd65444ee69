#pragma once
// Two-image pixel operations: a source combined into a destination per
// colour channel, placed, scaled and mirrored like every blit. Only
// X8R8G8B8 and A8R8G8B8 take part, on either side.

#include <cstdint>

#include "image/surface/blt_params.h"
#include "image/surface/image.h"
#include "platform/types.h"

// Numbered on their own: they do not match the one-image PixelOp codes.
namespace PixelBlendOp {
inline constexpr std::int32_t Add = 1;
inline constexpr std::int32_t Subtract = 2;
inline constexpr std::int32_t Multiply = 3;
inline constexpr std::int32_t Screen = 4;
inline constexpr std::int32_t HardLight = 5;
inline constexpr std::int32_t SoftLight = 6;
inline constexpr std::int32_t Overlay = 7;
inline constexpr std::int32_t ColorDodge = 8;
inline constexpr std::int32_t ColorBurn = 9;
inline constexpr std::int32_t Darken = 10;
inline constexpr std::int32_t Lighten = 11;
inline constexpr std::int32_t Difference = 12;
inline constexpr std::int32_t Exclusion = 13;
} // namespace PixelBlendOp

// 1 when the operation ran over a non-empty area. Null size: the source
// rectangle's size; null rectangle: the whole source.
std::int32_t BltPixelOp(CImage* dest, std::int32_t op, CImage* source, std::int32_t x, std::int32_t y, const SIZE* size,
                        const RECT* sourceRect, std::uint32_t anchor);
// The record carries the source's colour key (as stored) in word0.
std::int32_t DispatchPixelBlendOp(CImage* dest, std::int32_t op, CImage* source, BltParams& params);

// One colour channel under codes 4 to 13 (SoftLight included).
std::uint32_t PixelBlendChannel(std::int32_t op, std::uint32_t s, std::uint32_t d);
// The three colour bytes of one 32-bit destination pixel under SoftLight.
void SoftLightPixel(const std::uint8_t* source, std::uint8_t* dest);
