// Fuzz entry point of the cursor file reader.
#include "tests/fuzz/fuzz_targets.h"

#include <cstdlib>

#include "platform/window/cursor_file.h"

namespace fuzz {

int CursorFileLoadTarget(const std::uint8_t* data, std::size_t size) {
    platform::window::CursorShape shape;
    platform::window::CursorFileError error;
    if (!platform::window::ReadCursorFile(data, size, &shape, &error))
        return 0;
    // Every pixel the reader promises is there.
    std::uint32_t sum = 0;
    for (const auto& frame : shape.frames) {
        if (frame.pixels.size() != static_cast<std::size_t>(frame.width) * frame.height)
            std::abort();
        for (std::uint32_t p : frame.pixels)
            sum += p;
    }
    for (std::uint64_t t = 0; t < 2000; t += 97)
        if (platform::window::CursorFrameAt(shape, t) >= (shape.frames.empty() ? 1 : shape.frames.size()))
            std::abort();
    return static_cast<int>(sum & 0);
}

} // namespace fuzz
