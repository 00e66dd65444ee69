// Fuzz entry points of the sound file readers.
#include "tests/fuzz/fuzz_targets.h"

#include <cstdlib>
#include <vector>

#include "core/io/file_io_callbacks.h"
#include "sound/decode/riff_sound_stream.h"
#include "sound/decode/sound_decoder.h"

namespace fuzz {
namespace {

// Keeps runs short: a damaged header may claim hours of sound.
constexpr std::uint64_t kMaxDecodedBytes = 1 << 18;

// Every open starts at the first byte, as a file does.
void* OpenMemoryAtStart(const char16_t* path, std::uint32_t, std::uint32_t, std::uint32_t) {
    auto* stream = reinterpret_cast<MemoryStream*>(const_cast<char16_t*>(path));
    stream->position = 0;
    return stream;
}

void DrainDecoder(CSoundDecoder& decoder, std::vector<std::uint8_t>& buffer) {
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    while (total < kMaxDecodedBytes && decoder.Read(buffer.data(), buffer.size(), &done) && done != 0) {
        if (done > buffer.size())
            std::abort();
        total += done;
    }
}

} // namespace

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

// The decoder table over any file: the probes choose the row (Ogg Vorbis,
// WBCF, RIFF or MPEG audio), then reads and seeks as the sound buffers make
// them, once as decoded and once converted to another PCM format.
int SoundDecoderTarget(const std::uint8_t* data, std::size_t size) {
    static const std::uint8_t empty = 0;
    MemoryStream stream{};
    if (InitMemoryStream(&stream, size != 0 ? data : &empty, size) == nullptr)
        return 0;
    FileIoCallbacks io{};
    GetMemoryReadCallbacks(&io);
    io.Open = &OpenMemoryAtStart;
    const auto* name = reinterpret_cast<const char16_t*>(&stream);
    std::vector<std::uint8_t> buffer(8820);
    for (int pass = 0; pass < 2; ++pass) {
        CSoundDecoder decoder;
        std::uint32_t length = 0;
        if (!decoder.OpenFile(name, &io, &length))
            return 0;
        const WAVEFORMATEX other = MakePcmFormat(1, 22050, 8);
        if (pass == 1 && !decoder.SetOutputFormat(&other))
            return 0;
        DrainDecoder(decoder, buffer);
        for (std::uint32_t ms : {length / 2, length, 0u}) {
            decoder.Seek(ms);
            DrainDecoder(decoder, buffer);
        }
    }
    return 0;
}

} // namespace fuzz
