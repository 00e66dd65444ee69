// Fuzz entry points of the Ogg movie reader: its open and page index, and
// its decoding with a seek.
#include "tests/fuzz/fuzz_targets.h"

#include <chrono>
#include <thread>
#include <vector>

#include "core/io/file_io_callbacks.h"
#include "movie/splitters/ogg_movie.h"

namespace fuzz {

int OggMovieOpenTarget(const std::uint8_t* data, std::size_t size) {
    static const std::uint8_t empty = 0;
    MemoryStream stream{};
    if (InitMemoryStream(&stream, size != 0 ? data : &empty, size) == nullptr)
        return 0;
    FileIoCallbacks io{};
    GetMemoryReadCallbacks(&io);
    COggMovie movie;
    movie.SetFileCallbacks(&io);
    if (!movie.Open(&stream))
        return 0;
    // The answers an opened movie gives must hold together.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    movie.GetPictureSize(&width, &height);
    WAVEFORMATEX format{};
    movie.GetAudioFormat(&format);
    const std::uint32_t frames = movie.GetFrameCount();
    movie.MarkKeyFrame(frames / 2);
    movie.IsKeyFrameAt(frames / 2);
    movie.FrameToTime(frames);
    movie.TimeToFrame(movie.GetDuration());
    for (const auto* index : {&movie.VideoIndex(), &movie.AudioIndex()}) {
        for (const OggPageIndexEntry& e : *index) {
            if (e.offset + e.bytes > size)
                __builtin_trap();
        }
    }
    return 0;
}

// Plays a few frames and audio buffers, seeks to the middle and plays on;
// each wait for the decoder thread is bounded.
int OggMovieDecodeTarget(const std::uint8_t* data, std::size_t size) {
    static const std::uint8_t empty = 0;
    MemoryStream stream{};
    if (InitMemoryStream(&stream, size != 0 ? data : &empty, size) == nullptr)
        return 0;
    FileIoCallbacks io{};
    GetMemoryReadCallbacks(&io);
    COggMovie movie;
    movie.SetFileCallbacks(&io);
    if (!movie.Open(&stream))
        return 0;
    movie.SetCpuFeatureBits((size & 1) != 0 ? 0 : 0x33);
    movie.StartDecoder();
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    movie.GetPictureSize(&width, &height);
    // Pictures too large for a quick run are only opened.
    if (std::uint64_t{width} * height > (1u << 20))
        return 0;
    std::vector<std::uint8_t> frame(std::uint64_t{width} * height * 4 + 1);
    std::vector<std::uint8_t> audio(1 << 20);
    auto play = [&](int frames) {
        for (int i = 0; i < frames && movie.CurrentFrame() < movie.GetFrameCount(); ++i) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            const std::uint32_t before = movie.CurrentFrame();
            while (!movie.ReadVideoFrame(frame.data(), 0, frame.size()) && movie.CurrentFrame() == before &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            std::uint64_t bytes = 0;
            movie.TakeAudio(audio.data(), audio.size(), &bytes);
        }
    };
    play(4);
    movie.SeekToFrame(movie.GetFrameCount() / 2 + 1);
    play(3);
    return 0;
}

} // namespace fuzz
