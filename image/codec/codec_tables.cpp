/*
 * Builds the zigzag order at compile time and hands out pointers to constant 64-byte matrices with
 * static lifetime, which callers must not free. The scan table maps a position in the coefficient
 * stream to a place in the 8 x 8 block, and the component tables spread that same order over four
 * interleaved lanes in a buffer the caller supplies. The matrices are in natural order, so the
 * entry for scan position k is found through the zigzag table, not at k.
 */
#include "image/codec/codec_tables.h"

#include <array>

#include "image/codec/bit_stream.h"

namespace {

// Walks the anti-diagonals, alternating direction, as the scan is defined.
constexpr std::array<std::uint8_t, 64> MakeZigzag() {
    // s is x + y, from 0 to 14 in an 8 x 8 block. Even diagonals climb from the lower left and odd
    // ones descend from the upper right, so the table starts 0, 1, 8, 16, 9, 2.
    std::array<std::uint8_t, 64> table{};
    int k = 0;
    for (int s = 0; s < 15; ++s) {
        if (s % 2 == 0) {
            // Past s = 7 the start is held at 7 and the second test ends the walk at the opposite
            // edge: s = 14 leaves just y = 7, x = 7, index 63.
            for (int y = s < 8 ? s : 7; y >= 0 && s - y < 8; --y)
                table[k++] = static_cast<std::uint8_t>(y * 8 + (s - y));
        } else {
            for (int x = s < 8 ? s : 7; x >= 0 && s - x < 8; --x)
                table[k++] = static_cast<std::uint8_t>((s - x) * 8 + x);
        }
    }
    return table;
}

constexpr std::array<std::uint8_t, 64> kZigzag = MakeZigzag();

constexpr std::uint8_t kFlat[64] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

constexpr std::uint8_t kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

constexpr std::uint8_t kChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                      24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

constexpr std::uint8_t kIntra[64] = {8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37,
                                     19, 22, 26, 27, 29, 34, 34, 38, 22, 22, 26, 27, 29, 34, 37, 40,
                                     22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
                                     26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

constexpr std::uint8_t kInter[64] = {16, 17, 18, 19, 20, 21, 22, 23, 17, 18, 19, 20, 21, 22, 23, 24,
                                     18, 19, 20, 21, 22, 23, 24, 25, 19, 20, 21, 22, 23, 24, 26, 27,
                                     20, 21, 22, 23, 25, 26, 27, 28, 21, 22, 23, 24, 26, 27, 28, 30,
                                     22, 23, 24, 26, 27, 28, 30, 31, 23, 24, 25, 27, 28, 30, 31, 33};

} // namespace

const std::uint8_t* GetZigzagTable() {
    return kZigzag.data();
}

void BuildComponentScanTables(std::uint8_t** lanes, std::uint8_t* buffer) {
    // Without a buffer, lanes is left untouched too.
    if (buffer == nullptr)
        return;
    for (int c = 0; c < 4; ++c) {
        // The largest entry is 63 * 4 + 3 = 255, which just fits a byte.
        for (int k = 0; k < 64; ++k)
            buffer[c * 64 + k] = static_cast<std::uint8_t>(kZigzag[k] * 4 + c);
        if (lanes)
            lanes[c] = buffer + c * 64;
    }
}

const std::uint8_t* GetFlatQuantTable() {
    return kFlat;
}
const std::uint8_t* GetLumaQuantTable() {
    return kLuma;
}
const std::uint8_t* GetChromaQuantTable() {
    return kChroma;
}
const std::uint8_t* GetIntraQuantMatrix() {
    return kIntra;
}
const std::uint8_t* GetInterQuantMatrix() {
    return kInter;
}

void* AllocBlockBuffer(void** raw, std::uint32_t count) {
    // The count is widened before the multiplication: 2^24 blocks make 2^32 bytes, which a 32-bit
    // product would wrap to 0.
    return AllocAligned16(raw, std::uint64_t{count} * 256);
}
