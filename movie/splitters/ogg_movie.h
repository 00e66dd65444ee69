#pragma once
// COggMovie: an Ogg file with one Theora stream and at most one Vorbis
// stream, read through file callbacks. It parses the headers, indexes the
// pages of both streams, answers the frame and time arithmetic, and hands
// out the frames and PCM its decoder thread (COggMovieDecoder) makes.
//
// ogg_movie.cpp holds the open, the index and the arithmetic;
// ogg_movie_playback.cpp the decoder start, the frame and audio hand-out and
// the seek.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/io/file_io_callbacks.h"
#include "platform/audio/wave_format.h"

// One indexed page: the run of pages that ends with it.
class COggMovieDecoder;
struct OggMovieStates;

struct OggPageIndexEntry {
    std::uint64_t offset; // first page of the run
    std::int64_t granule; // of this page
    std::uint64_t bytes;  // from offset to the end of this page
};
static_assert(sizeof(OggPageIndexEntry) == 24);

class COggMovie {
public:
    // No such stream.
    static constexpr std::int64_t kNoSerial = -1;

    COggMovie();
    COggMovie(const COggMovie&) = delete;
    COggMovie& operator=(const COggMovie&) = delete;
    virtual ~COggMovie();

    // Refused while a file is open; null takes the system file callbacks.
    bool SetFileCallbacks(const FileIoCallbacks* callbacks);
    // The handle is what the callbacks are given; a failed open leaves the
    // movie closed.
    bool Open(void* handle);
    bool BuildPageIndex(std::int64_t theoraSerial, std::int64_t vorbisSerial);

    std::uint32_t GetFrameCount() const;
    std::uint64_t GetDuration() const; // 100-ns units
    std::uint64_t FrameToMs(std::uint32_t frame) const;
    std::uint64_t FrameToTime(std::uint32_t frame) const;
    std::uint64_t TimeToFrame(std::uint64_t time) const;
    bool GetPictureSize(std::uint32_t* width, std::uint32_t* height) const;
    bool GetAudioFormat(WAVEFORMATEX* format) const;

    // Converts the oldest decoded frame into dst, rows stride bytes apart (0:
    // the picture width × 4), when dst holds capacity ≥ stride × height
    // bytes. On success the current frame moves on.
    bool ReadVideoFrame(void* dst, std::uint64_t stride, std::uint64_t capacity);
    // The oldest PCM buffer, cut at the front to start at the audio target.
    bool PeekAudio(std::uint8_t** data, std::uint64_t* bytes);
    bool PopAudio();
    // Peek, copy into dst (at most capacity bytes) and pop, with the queues
    // held so that a seek cannot recycle the buffer while it is copied.
    bool TakeAudio(void* dst, std::uint64_t capacity, std::uint64_t* bytes);
    // True once the decoder has read the whole file and no PCM buffer is
    // left to take: the sound has nothing more to give.
    bool IsAudioDrained();
    // True once the decoder has read the whole file and no frame is left to
    // take, whether or not the frame count was reached: pictures the file
    // promised but lost in damaged pages never come.
    bool IsVideoDrained();
    // Until the decoder has queued something new or reached the end of the
    // data, or the time passed.
    void WaitForDecoder(std::uint32_t milliseconds);
    void StartDecoder();
    // The processor's feature bits by default; a decoder started afterwards
    // takes these.
    void SetCpuFeatureBits(std::uint32_t bits) { m_cpuFeatures = bits; }
    void StopDecoder();
    bool SeekToFrame(std::uint32_t target);
    // Decoder thread, after a Vorbis packet that ends at `granule`: the
    // `decoded` sample frames made since the seek end there, which places
    // the first of them. Only the first such packet after a seek counts.
    // Under the decoder's queue lock, taken by the decoder: the thread may
    // run before the movie holds the decoder.
    void PlaceAudio(std::int64_t granule, std::uint64_t decoded);

    // The bit of the current frame.
    bool IsKeyFrame() const;
    bool IsKeyFrameAt(std::uint32_t frame) const;
    void MarkKeyFrame(std::uint32_t frame);

    // Up to 8192 more bytes into the sync state; the count that arrived.
    std::uint32_t ReadData();
    // The next complete page out of the sync state, with its file offset.
    bool NextPage();
    // The current page to each stream present.
    void PageInAll();

    void Teardown();

    bool IsOpen() const { return m_handle != nullptr; }
    bool HasTheora() const;
    bool HasVorbis() const;
    std::uint32_t CurrentFrame() const { return m_currentFrame.load(); }
    std::uint64_t AudioTarget() const { return m_audioTarget; }
    std::uint64_t AudioFront() const { return m_audioFront; }
    bool HasDecoder() const { return m_decoder != nullptr; }
    // For the decoder thread.
    OggMovieStates& LibraryStates() { return *m_states; }
    std::uint64_t VorbisRate() const { return m_vorbisRate; }
    std::uint64_t BytesPerPcmFrame() const { return m_bytesPerPcmFrame; }
    const std::vector<OggPageIndexEntry>& VideoIndex() const { return m_videoIndex; }
    const std::vector<OggPageIndexEntry>& AudioIndex() const { return m_audioIndex; }

private:
    // The page header's fields the seek needs, read at offset.
    bool ReadsContinuedPage(std::uint64_t offset, bool* continued);
    std::int64_t VideoFrameOf(std::size_t entry) const;
    std::size_t FirstVideoAtOrAbove(std::int64_t frame) const;
    std::size_t VideoStartFor(std::uint32_t target, std::int64_t* firstFrame);

    bool ReadBeginPages(std::int64_t* theoraSerial, std::int64_t* vorbisSerial);
    bool ReadRemainingHeaders();
    void ClearVorbis();
    std::int64_t LastVideoFrame() const;

    void* m_handle = nullptr;
    FileIoCallbacks m_callbacks{};
    std::unique_ptr<OggMovieStates> m_states;
    std::vector<OggPageIndexEntry> m_videoIndex;
    std::vector<OggPageIndexEntry> m_audioIndex;
    std::vector<std::uint32_t> m_keyFrames;
    std::atomic<std::uint32_t> m_currentFrame{0};
    std::uint64_t m_audioTarget = 0;
    std::uint64_t m_audioFront = 0;
    // After a seek, until the decoder has placed the sound: m_audioFront is
    // then only the index's estimate.
    bool m_audioFrontPending = false;
    std::uint64_t m_vorbisRate = 0;
    std::uint64_t m_bytesPerPcmFrame = 0;
    std::uint32_t m_cpuFeatures;
    std::uint32_t m_frameCount = 0;
    std::uint64_t m_duration = 0;
    std::unique_ptr<COggMovieDecoder> m_decoder;
};
