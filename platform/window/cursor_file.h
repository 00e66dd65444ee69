#pragma once
// Cursor files: ".cur" (and ".ico") directories of bitmap entries, and
// ".ani" animations (RIFF "ACON") holding such files as frames with their
// display rates and order. Everything is checked against the bytes given;
// a file that does not hold up is refused as a whole.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::window {

// Limits on what a file may ask for.
inline constexpr std::uint32_t kMaxCursorSide = 256;
inline constexpr std::uint32_t kMaxCursorFrames = 1024;
// All frames together, in pixels (64 MiB of ARGB).
inline constexpr std::uint64_t kMaxCursorPixels = 16u * 1024 * 1024;

struct CursorImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t hotspotX = 0;
    std::int32_t hotspotY = 0;
    std::uint32_t bitCount = 0;
    // Top row first, 0xAARRGGBB with straight alpha.
    std::vector<std::uint32_t> pixels;
};

struct CursorStep {
    std::uint32_t frame = 0;
    std::uint32_t milliseconds = 0;
};

// What a cursor shows: one image, or frames shown in steps that repeat.
struct CursorShape {
    std::uint32_t systemId = 0; // a system cursor (IDC_ value); no frames
    std::vector<CursorImage> frames;
    std::vector<CursorStep> steps; // empty for a still cursor
    std::uint64_t cycleMilliseconds = 0;
};

enum class CursorFileError {
    None,
    Truncated,     // a size or offset points outside the data
    NotACursor,    // neither a cursor directory nor RIFF "ACON"
    BadSize,       // a side of 0 or above the limit, or sizes that disagree
    PngEntry,      // an entry stored as PNG, which is not read
    BadBitmap,     // an unknown bit count, compression or header
    TooManyFrames, // frames or steps above the limit
    TooLarge,      // the frames together exceed the pixel limit
};

// Reads a ".cur"/".ico" or ".ani" file. The largest entry of a directory is
// taken. False with the reason when the data is refused.
bool ReadCursorFile(const std::uint8_t* data, std::size_t size, CursorShape* out, CursorFileError* error);

// The frame an animated shape shows after the time; 0 for a still one.
std::uint32_t CursorFrameAt(const CursorShape& shape, std::uint64_t elapsedMilliseconds);

} // namespace platform::window
