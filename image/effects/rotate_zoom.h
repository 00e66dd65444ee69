#pragma once
// Rotation and zoom: a source drawn turned about a pivot, scaled (a negative
// zoom mirrors left to right) and composited by a colour key, its alpha
// and an opacity, taking the nearest source pixel for each destination
// pixel. Entry point, the three paths that fill the record, the four
// dispatchers that lock and choose a worker by the pair of formats.
//
// Angles are 65536 units a turn, clockwise on screen; zooms are 16.16. The
// anchor code is 10 * destination digit + source digit (each an
// ImageAnchor 0 to 8): the source digit picks the pivot in the clipped
// source rectangle, the destination digit the point of the zoomed, unturned
// rectangle at (x, y) where the pivot is drawn. Every destination written is
// 32-bit; the destination's clip rectangle does not limit the drawing, the
// source's does. Results are 1 when the drawing ran (even with no pixel
// written), 0 otherwise; the images are unchanged on 0.

#include <cstdint>

#include "image/surface/blt_params.h"
#include "image/surface/image.h"
#include "platform/types.h"

// 255: the opaque path; 0: 1 at once, nothing locked; otherwise the
// partial paths with the opacity's low byte. Null images give 0.
std::uint32_t BltRotateZoom(CImage* dest, CImage* source, std::int32_t x, std::int32_t y, std::int32_t opacity,
                            std::int32_t angle, std::int32_t zoom, std::int32_t anchorCode, const RECT* sourceRect);

std::uint32_t BltRotateZoomOpaque(CImage* dest, CImage* source, std::int32_t x, std::int32_t y, std::int32_t angle,
                                  std::int32_t zoom, std::int32_t anchorCode, const RECT* sourceRect);
// Partial opacity, source without alpha.
std::uint32_t BltRotateZoomKeyedOpacity(CImage* dest, CImage* source, std::int32_t x, std::int32_t y,
                                        std::int32_t opacity, std::int32_t angle, std::int32_t zoom,
                                        std::int32_t anchorCode, const RECT* sourceRect);
// Partial opacity, source with alpha.
std::uint32_t BltRotateZoomAlphaOpacity(CImage* dest, CImage* source, std::int32_t x, std::int32_t y,
                                        std::int32_t opacity, std::int32_t angle, std::int32_t zoom,
                                        std::int32_t anchorCode, const RECT* sourceRect);

// The record carries angle, zoom and anchor code as param0..2. key is the
// source's NativeColorKey; opacity is the low byte.
std::uint32_t RotateZoomKeyedDispatch(CImage* dest, CImage* source, BltParams& params, std::uint32_t key);
std::uint32_t RotateZoomAlphaDispatch(CImage* dest, CImage* source, BltParams& params);
std::uint32_t RotateZoomKeyedOpacityDispatch(CImage* dest, CImage* source, BltParams& params, std::uint32_t key,
                                             std::uint8_t opacity);
// A8 and A8L8 pairs run the geometry and write nothing: 1 when the box is
// not empty.
std::uint32_t RotateZoomAlphaOpacityDispatch(CImage* dest, CImage* source, BltParams& params, std::uint8_t opacity);
