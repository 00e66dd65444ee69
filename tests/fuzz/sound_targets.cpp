// Fuzz entry points of the sound file readers.
#include "tests/fuzz/fuzz_targets.h"

#include <vector>

#include "core/io/file_io_callbacks.h"
#include "sound/decode/riff_sound_stream.h"

namespace fuzz {

int RiffHeaderTarget(const std::uint8_t* data, std::size_t size) {
    // The memory stream wants a non-null pointer even for no bytes.
    static const std::uint8_t empty = 0;
    MemoryStream stream{};
    if (InitMemoryStream(&stream, size != 0 ? data : &empty, size) == nullptr)
        return 0;
    FileIoCallbacks io{};
    GetMemoryReadCallbacks(&io);
    RiffHeaderInfo info;
    ReadRiffHeader(io, &stream, &info);

    // The whole row: open, a few reads, a seek and more reads.
    stream.position = 0;
    WAVEFORMATEX format{};
    std::uint32_t length = 0;
    void* handle = RiffOpen(&stream, &io, &format, &length);
    if (handle == nullptr)
        return 0;
    std::vector<std::uint8_t> buffer(16384);
    std::uint64_t done = 0;
    for (int i = 0; i < 4 && RiffRead(handle, buffer.data(), buffer.size(), &done) && done != 0; ++i) {
    }
    RiffSeek(handle, length / 2);
    RiffRead(handle, buffer.data(), buffer.size(), &done);
    RiffClose(handle);
    return 0;
}

} // namespace fuzz
