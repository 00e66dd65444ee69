// Fuzz entry points of the Ogg movie reader: its open and page index, and
// its decoding with a seek; and the MBC and Theora splitters' readers played
// to the end of a damaged movie.
#include "tests/fuzz/fuzz_targets.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/io/file_io_callbacks.h"
#include "movie/splitters/mbc_reader.h"
#include "movie/splitters/ogg_movie.h"
#include "movie/splitters/theora_reader.h"
#include "platform/media/media_sample.h"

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

// The splitters' readers over damaged movies, played to their end as the
// demultiplexing thread plays them: a movie that never ends is a failure.
namespace fuzz {
namespace {

// The file bytes as the source filter's pull interface serves them.
class FuzzAsyncReader final : public IAsyncReader {
public:
    FuzzAsyncReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IAsyncReader) {
            AddRef();
            *object = static_cast<IAsyncReader*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override { return --m_refs; }
    HRESULT RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*, IMemAllocator**) override { return E_NOTIMPL; }
    HRESULT Request(IMediaSample*, DWORD_PTR) override { return E_NOTIMPL; }
    HRESULT WaitForNext(std::uint32_t, IMediaSample**, DWORD_PTR*) override { return E_NOTIMPL; }
    HRESULT SyncReadAligned(IMediaSample*) override { return E_NOTIMPL; }
    HRESULT SyncRead(std::int64_t position, std::int32_t length, std::uint8_t* buffer) override {
        if (position < 0 || length < 0 || static_cast<std::uint64_t>(position) + length > m_size)
            return E_FAIL;
        if (length > 0)
            std::memcpy(buffer, m_data + position, static_cast<std::size_t>(length));
        return S_OK;
    }
    HRESULT Length(std::int64_t* total, std::int64_t* available) override {
        *total = static_cast<std::int64_t>(m_size);
        if (available != nullptr)
            *available = *total;
        return S_OK;
    }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::atomic<ULONG> m_refs{0};
};

// Bigger pictures only slow the fuzzer down.
constexpr std::uint32_t kReaderFuzzMaxSampleBytes = 256 * 256 * 4;
// Far beyond what a movie of fuzzer size needs to play through.
constexpr auto kReaderFuzzPlayLimit = std::chrono::seconds(10);

// Reads samples until the end of the movie, with a seek to the middle on
// the way; traps when the end does not come in time.
void PlayReaderToItsEnd(IMediaReader& reader) {
    AM_MEDIA_TYPE* type = nullptr;
    std::uint32_t videoBytes = 0;
    std::uint32_t audioBytes = 0;
    if (FAILED(reader.GetVideoFormat(&type, &videoBytes)))
        videoBytes = 0;
    if (FAILED(reader.GetAudioFormat(&type, &audioBytes)))
        audioBytes = 0;
    if (videoBytes > kReaderFuzzMaxSampleBytes || audioBytes > kReaderFuzzMaxSampleBytes)
        return;
    std::vector<std::uint8_t> videoMemory(videoBytes + 1);
    std::vector<std::uint8_t> audioMemory(audioBytes + 1);
    platform::media::CMediaSample video(nullptr, videoMemory.data(), static_cast<std::int32_t>(videoBytes));
    platform::media::CMediaSample audio(nullptr, audioMemory.data(), static_cast<std::int32_t>(audioBytes));
    const auto until = std::chrono::steady_clock::now() + kReaderFuzzPlayLimit;
    bool seeked = false;
    for (std::uint64_t calls = 0;; ++calls) {
        std::uint32_t filled = 0;
        const HRESULT hr =
            reader.ReadSample(videoBytes != 0 ? &video : nullptr, audioBytes != 0 ? &audio : nullptr, &filled);
        if (hr != S_OK)
            break;
        if (!seeked && calls == 8) {
            seeked = true;
            reader.SeekToFrame(reader.FrameCount() / 2, nullptr);
        }
        if (std::chrono::steady_clock::now() > until)
            __builtin_trap(); // the movie never ends
    }
}

} // namespace

int MbcReaderPlayTarget(const std::uint8_t* data, std::size_t size) {
    FuzzAsyncReader source(data, size);
    CMbcReader reader;
    if (reader.Open(&source) == S_OK)
        PlayReaderToItsEnd(reader);
    reader.Close();
    return 0;
}

int TheoraReaderPlayTarget(const std::uint8_t* data, std::size_t size) {
    FuzzAsyncReader source(data, size);
    CTheoraReader reader;
    if (reader.Open(&source) == S_OK)
        PlayReaderToItsEnd(reader);
    reader.Close();
    return 0;
}

} // namespace fuzz
