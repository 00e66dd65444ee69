#pragma once
// Damage a PNG's first image-data chunk where only its decode can see it:
// the zlib header stays, the bytes after it become a block type deflate does
// not have, and the chunk's CRC is made to hold again.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testcommon {

// False when the file has no image-data chunk long enough to damage.
inline bool DamagePngImageData(std::vector<std::uint8_t>& png) {
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 |
                                     std::uint32_t{png[at + 2]} << 8 | png[at + 3];
        if (at + 12 + std::size_t{length} > png.size())
            return false;
        if (std::equal(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                       png.begin() + static_cast<std::ptrdiff_t>(at + 8), "IDAT") &&
            length > 4) {
            for (std::uint32_t i = 2; i < length; ++i)
                png[at + 8 + i] = 0xFF;
            std::uint32_t crc = 0xFFFFFFFFu;
            for (std::size_t i = at + 4; i < at + 8 + length; ++i) {
                crc ^= png[i];
                for (int k = 0; k < 8; ++k)
                    crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
            }
            crc ^= 0xFFFFFFFFu;
            for (int k = 0; k < 4; ++k)
                png[at + 8 + length + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
            return true;
        }
        at += 12 + std::size_t{length};
    }
    return false;
}

} // namespace testcommon
