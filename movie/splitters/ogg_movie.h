#pragma once
// COggMovie: an Ogg file with one Theora stream and at most one Vorbis
// stream, read through file callbacks. It parses the headers, indexes the
// pages of both streams and answers the frame and time arithmetic. The
// library states are kept in ogg_movie.cpp.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/io/file_io_callbacks.h"
#include "platform/audio/wave_format.h"

// One indexed page: the run of pages that ends with it.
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

    // The bit of the current frame.
    bool IsKeyFrame() const;
    bool IsKeyFrameAt(std::uint32_t frame) const;
    void MarkKeyFrame(std::uint32_t frame);

    // Up to 8192 more bytes into the sync state; the count that arrived.
    std::uint32_t ReadData();
    // The current page to each stream present.
    void PageInAll();

    void Teardown();

    bool IsOpen() const { return m_handle != nullptr; }
    bool HasTheora() const;
    bool HasVorbis() const;
    std::uint32_t CurrentFrame() const { return m_currentFrame; }
    std::uint64_t VorbisRate() const { return m_vorbisRate; }
    std::uint64_t BytesPerPcmFrame() const { return m_bytesPerPcmFrame; }
    const std::vector<OggPageIndexEntry>& VideoIndex() const { return m_videoIndex; }
    const std::vector<OggPageIndexEntry>& AudioIndex() const { return m_audioIndex; }

private:
    struct States;

    bool ReadBeginPages(std::int64_t* theoraSerial, std::int64_t* vorbisSerial);
    bool ReadRemainingHeaders();
    void ClearVorbis();
    std::int64_t LastVideoFrame() const;

    void* m_handle = nullptr;
    FileIoCallbacks m_callbacks{};
    std::unique_ptr<States> m_states;
    std::vector<OggPageIndexEntry> m_videoIndex;
    std::vector<OggPageIndexEntry> m_audioIndex;
    std::vector<std::uint32_t> m_keyFrames;
    std::uint32_t m_currentFrame = 0;
    std::uint64_t m_vorbisRate = 0;
    std::uint64_t m_bytesPerPcmFrame = 0;
};
