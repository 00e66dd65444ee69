// Fuzz entry point of the Ogg movie reader's open and page index.
#include "tests/fuzz/fuzz_targets.h"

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

} // namespace fuzz
