#pragma once
// A plain FFmpeg decode-and-convert loop, the anchor the codec benchmark
// measures the filters against. Not part of the engine: only the benchmark
// links it.

#include <cstdint>
#include <vector>

namespace platform::media::codecs {

// Decodes every picture of the first video stream of the container in
// `bytes` and converts each to 32-bit BGRX; answers the pictures made, or
// -1 when the file does not open.
int ReferenceDecodeToRgb32(const std::vector<std::uint8_t>& bytes);

} // namespace platform::media::codecs
