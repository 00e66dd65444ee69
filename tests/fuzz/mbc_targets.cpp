// Fuzz entry point of the MBC container: loading header and index, walking
// every group's records and reading the audio region through its sub-stream
// between them.
#include "tests/fuzz/fuzz_targets.h"

#include <cstdlib>
#include <vector>

#include "core/io/file_io_callbacks.h"
#include "core/threads/lock.h"
#include "movie/mbc/mbc_format.h"
#include "movie/mbc/mbc_frame_reader.h"
#include "movie/mbc/mbc_movie.h"
#include "movie/mbc/mbc_sub_stream.h"
#include "sound/wbcf/wbcf_stream.h"

namespace fuzz {
namespace {

// Two fuzz targets feed arbitrary bytes to the MBC code from memory; refused input returns 0, and
// a result that breaks a rule aborts. MbcContainerTarget drives the low-level readers by hand: the
// video and audio sub-streams share one memory stream, lock and owner word, so audio reads between
// records put that sharing to the test. MbcMovieTarget goes through the movie class instead: load,
// open, then copy, audio and advance around a few seek positions.
constexpr std::uint32_t kMbcFuzzMaxRecords = 4096;
constexpr std::uint32_t kMbcFuzzMaxBlockLength = 1 << 14;

std::uint32_t MbcFuzzLe32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

void MbcFuzzCheckRecord(const CMbcFrameReader& reader) {
    const MbcFrameHeader& header = reader.GetHeader();
    if (header.payloadSize == 0 || reader.IsPayloadTruncated())
        return;
    const std::uint8_t* payload = reader.GetPayload();
    if (payload == nullptr || reader.GetCapacity() < header.payloadSize)
        std::abort();
    // Four zero bytes must follow the payload: for a size of 10, bytes 10 to 13. The 64-bit sum
    // keeps a size near the 32-bit limit from wrapping to the start of the buffer.
    for (std::uint32_t i = 0; i < 4; ++i)
        if (payload[std::uint64_t{header.payloadSize} + i] != 0)
            std::abort();
}

} // namespace

int MbcContainerTarget(const std::uint8_t* data, std::size_t size) {
    FileIoCallbacks callbacks{};
    GetMemoryReadCallbacks(&callbacks);
    MemoryStream memory{};
    if (InitMemoryStream(&memory, data, size) == nullptr)
        return 0;
    MbcHeader header;
    std::vector<MbcIndexEntry> index;
    if (!LoadMbcHeaderAndIndex(callbacks, &memory, &header, &index))
        return 0;
    if (index.size() != header.indexCount || header.width > kMbcMaxPictureSize || header.height > kMbcMaxPictureSize)
        std::abort();

    // The lock and the owner word come before the sub-streams that get their addresses, so they
    // are destroyed after them.
    CCriticalSection lock;
    MbcOwnerWord owner = nullptr;
    CMbcSubStream video(callbacks, &memory, &lock, &owner, 0, MbcVideoRegionEnd(header));
    CMbcSubStream audio(callbacks, &memory, &lock, &owner, header.audioOffset, header.audioSize);
    CMbcFrameReader reader(&video);

    CWbcfStream wbcf;
    bool withAudio = false;
    // The block length is the four bytes at 28, hence the test for 32 bytes first. Above 16384 the
    // audio stays closed and the records are walked without it.
    if (header.audioSize >= 32 && header.audioOffset + 32 <= size &&
        MbcFuzzLe32(data + header.audioOffset + 28) <= kMbcFuzzMaxBlockLength) {
        FileIoCallbacks audioCallbacks{};
        MakeSubStreamCallbacks(&audioCallbacks);
        withAudio = wbcf.SetFileCallbacks(&audioCallbacks) && wbcf.Open(&audio);
    }
    std::vector<std::int16_t> pcm(withAudio ? std::size_t{64} * wbcf.GetChannels() : 0);

    std::uint32_t records = 0;
    for (const MbcIndexEntry& entry : index) {
        video.SetPosition(entry.offset);
        if (video.GetPosition() != entry.offset)
            std::abort();
        // The records counter runs on across the index entries, so many entries naming one long
        // group cost 4096 records in total, not 4096 each.
        for (std::uint32_t i = 0; i < entry.frameCount && records < kMbcFuzzMaxRecords; ++i, ++records) {
            if (!reader.Read())
                std::abort(); // nothing was pending
            if (video.GetPosition() > video.GetSize())
                std::abort();
            MbcFuzzCheckRecord(reader);
            // The flag is saved because it is needed after Consume, to decide whether the group
            // goes on. Without Consume, the first Read of the next round would find a record
            // pending and abort.
            const bool pending = reader.IsPending();
            if (reader.Read() == pending)
                std::abort(); // a pending record blocks the next read
            reader.Consume();
            if (withAudio) {
                std::uint32_t got = 0;
                wbcf.Read(pcm.data(), 64, &got);
            }
            if (!pending)
                break;
        }
    }
    if (!index.empty()) {
        video.SetPosition(index[0].offset);
        for (int i = 0; i < 16 && reader.Skip(); ++i)
            if (video.GetPosition() > video.GetSize())
                std::abort();
    }
    return 0;
}

} // namespace fuzz

namespace fuzz {
namespace {

// Bigger pictures only slow the fuzzer down; the size checks have their own
// tests.
constexpr std::uint64_t kMbcFuzzMaxPixels = 256 * 256;

} // namespace

int MbcMovieTarget(const std::uint8_t* data, std::size_t size) {
    FileIoCallbacks callbacks{};
    GetMemoryReadCallbacks(&callbacks);
    MemoryStream memory{};
    if (InitMemoryStream(&memory, data, size) == nullptr)
        return 0;
    CMbcMovie movie;
    if (!movie.SetFileCallbacks(&callbacks) || !movie.Load(&memory))
        return 0;
    const std::uint32_t* video = movie.GetVideoFormat();
    // The product is taken in 64 bits; in 32 bits, 65536 by 65536 would wrap to 0 and pass the
    // limit.
    if (std::uint64_t{video[0]} * video[1] > kMbcFuzzMaxPixels)
        return 0;
    // The output format comes from the header's spare byte, so every
    // converter is reached.
    const std::uint32_t output = 1 + data[152] % 3;
    if (!movie.Open(output << 28))
        return 0;
    std::vector<std::uint8_t> pixels(std::size_t{video[0] * 4 + 4} * video[1]);
    const std::uint32_t frames = movie.GetFrameCount();
    // First, middle and last frame, then one past the end: 0, 5, 9 and 10 for ten frames. With no
    // frames the guard keeps frames - 1 from wrapping, and all four are 0.
    const std::uint32_t targets[] = {0, frames / 2, frames > 0 ? frames - 1 : 0, frames};
    for (const std::uint32_t target : targets) {
        movie.Seek(target);
        for (int step = 0; step < 4; ++step) {
            movie.CopyCurrentFrame(pixels.data(), 0);
            movie.IsCurrentKeyFrame();
            void* buffer = nullptr;
            std::uint64_t bytes = 0;
            if (movie.ReadAudio(&buffer, &bytes))
                movie.ReleaseAudio(buffer);
            if (!movie.Advance(1))
                break;
        }
    }
    movie.Close();
    return 0;
}

} // namespace fuzz
