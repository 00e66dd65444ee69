// Fuzz entry point of the WBCF audio stream.
#include "tests/fuzz/fuzz_targets.h"

#include <cstdlib>
#include <vector>

#include "core/io/file_io_callbacks.h"
#include "sound/wbcf/wbcf_stream.h"

namespace fuzz {
namespace {

// Keeps runs short: big blocks are skipped, and reading stops after this many
// samples whatever the header claims.
constexpr std::uint32_t kMaxBlockLength = 1 << 14;
// Counted over all channels and tested before each read, so a pass may overshoot by one buffer.
constexpr std::uint32_t kMaxSamples = 1 << 17;

std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// A successful read must deliver between 1 and `frames` frames; a zero would leave the loop
// without progress.
void Drain(CWbcfStream& stream, std::vector<std::int16_t>& buffer, std::uint32_t frames) {
    std::uint64_t samples = 0;
    std::uint32_t read = 0;
    while (samples < kMaxSamples && stream.Read(buffer.data(), frames, &read)) {
        if (read == 0 || read > frames)
            std::abort();
        samples += std::uint64_t{read} * stream.GetChannels();
    }
}

} // namespace

int WbcfStreamTarget(const std::uint8_t* data, std::size_t size) {
    // Checked on the raw bytes before the stream opens; inputs under 32 bytes go on to Open, which
    // may refuse them.
    if (size >= 32 && Le32(data + 28) > kMaxBlockLength)
        return 0;
    FileIoCallbacks callbacks{};
    GetMemoryReadCallbacks(&callbacks);
    MemoryStream memory{};
    if (InitMemoryStream(&memory, data, size) == nullptr)
        return 0;
    CWbcfStream stream;
    if (!stream.SetFileCallbacks(&callbacks) || !stream.Open(&memory))
        return 0;
    // Samples are 16-bit, so stereo must report an alignment of 4. Zero channels would also leave
    // the buffer empty and stop Drain from counting.
    const std::uint32_t channels = stream.GetChannels();
    if (channels == 0 || stream.GetBlockAlign() != 2 * channels)
        std::abort();
    const std::uint32_t frames = 333;
    std::vector<std::int16_t> buffer(std::size_t{frames} * channels);
    Drain(stream, buffer, frames);
    const std::uint32_t total = stream.GetTotalFrames();
    // With 1000 frames, 500 must return 0 and 1001 must return 1, while 1000 may return either.
    // Reading goes on after a refused seek too, and the last round rewinds to the start.
    for (std::uint32_t frame : {total / 2, total, total + 1, 0u}) {
        const std::uint32_t result = stream.Seek(frame);
        if ((frame < total && result != 0) || (frame > total && result != 1))
            std::abort();
        Drain(stream, buffer, frames);
    }
    return 0;
}

} // namespace fuzz
