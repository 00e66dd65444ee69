#pragma once
// The outline filter of smooth text: the text drawn into a work image 2
// pixels larger on every side is copied into the target, and every pixel
// next to ink gets the edge colour with an alpha that grows with the nearest
// ink's alpha, under the text. A plain form and an SSE2 form give the same
// pixels.

#include <cstdint>

class CImage;

struct TextOutlineRows {
    std::uint32_t* target = nullptr;
    std::int64_t targetPitch = 0; // pixels per row
    const std::uint32_t* source = nullptr;
    std::int64_t sourcePitch = 0; // pixels per row; the source is width + 4 by height + 4
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// One pixel: s the source pixel, m the largest alpha of its four neighbours.
std::uint32_t OutlinePixel(std::uint32_t s, std::uint32_t m, std::uint32_t edge);
void ApplyTextOutlineScalar(const TextOutlineRows& rows, std::uint32_t edge);
void ApplyTextOutlineSse2(const TextOutlineRows& rows, std::uint32_t edge);

// Both images 32 bits, the source at least 4 pixels wider and taller than
// the target; picks the SSE2 form when the processor has it. False when the
// images do not fit or cannot be locked.
bool ApplyTextOutline(CImage* target, CImage* source, std::uint32_t edge);
