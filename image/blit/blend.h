#pragma once
// The blend dispatcher and the entry points of modes 0 to 4. Every blit
// answers 1 when its mode's code ran and drew, 0 when it was refused or drew
// nothing; images are locked source first and unlocked source last.

#include <cstdint>

#include "image/blit/blt_mode.h"
#include "image/surface/blt_params.h"
#include "image/surface/image.h"

// Refuses a blit of an image onto itself and the modes that do not draw
// (6, 7, 8, above 14) without locking anything. word0 holds the source's
// ARGB colour key (modes 0, 3), word1 the opacity (3, 4) or offset (5).
std::int32_t BltBlend(CImage* dest, BltMode mode, CImage* source, BltParams& params);

// A null size draws at the source rectangle's size; a negative width or
// height mirrors that axis. A null source rectangle takes the whole source.
std::int32_t BltCopy(CImage* dest, CImage* source, std::int32_t x, std::int32_t y, const SIZE* destSize,
                     const RECT* sourceRect, std::uint32_t anchor);
std::int32_t BltAlpha(CImage* dest, CImage* source, std::int32_t x, std::int32_t y, const SIZE* destSize,
                      const RECT* sourceRect, std::uint32_t anchor);
std::int32_t BltKeyedOpacity(CImage* dest, CImage* source, std::int32_t x, std::int32_t y, std::int32_t opacity,
                             const SIZE* destSize, const RECT* sourceRect, std::uint32_t anchor);
std::int32_t BltAlphaOpacity(CImage* dest, CImage* source, std::int32_t x, std::int32_t y, std::int32_t opacity,
                             const SIZE* destSize, const RECT* sourceRect, std::uint32_t anchor);
// Mode 2 for a source with alpha, else mode 0 with the source's key.
std::int32_t BltTransparent(CImage* dest, CImage* source, std::int32_t x, std::int32_t y, const SIZE* destSize,
                            const RECT* sourceRect, std::uint32_t anchor);
// 255: BltTransparent; 0: 1 without touching either image; otherwise
// BltAlphaOpacity for a source with alpha, else BltKeyedOpacity.
std::int32_t BltTransparentOpacity(CImage* dest, CImage* source, std::int32_t x, std::int32_t y, std::int32_t opacity,
                                   const SIZE* destSize, const RECT* sourceRect, std::uint32_t anchor);
