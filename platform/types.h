#pragma once
// Plain Windows-shaped value types shared by the platform layers and the
// image library. Rectangles are right and bottom exclusive.

#include <cstdint>

using BOOL = std::int32_t;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;

struct RECT {
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
};

struct POINT {
    std::int32_t x;
    std::int32_t y;
};

struct SIZE {
    std::int32_t cx;
    std::int32_t cy;
};
