#pragma once
// IMediaReader: the container reader behind each of the engine's splitters.
// The demultiplexing thread asks it for the next video and audio sample; the
// seeking object repositions it and converts between time and frames.

#include <algorithm>
#include <cstdint>

#include "platform/media/media_interfaces.h"

// Every reader answers this at the end of the movie.
inline constexpr HRESULT NS_E_NO_MORE_SAMPLES = static_cast<HRESULT>(0xC00D0BCFu);

// Bits of ReadSample's `filled`.
inline constexpr std::uint32_t kMediaReaderVideoFilled = 4;
inline constexpr std::uint32_t kMediaReaderAudioFilled = 2;

class IMediaReader {
public:
    IMediaReader() = default;
    IMediaReader(const IMediaReader&) = delete;
    IMediaReader& operator=(const IMediaReader&) = delete;
    virtual ~IMediaReader() = default;

    // Fills at most one sample of each kind (either may be null) with data
    // and times, and reports which in `filled`. A reader writes no more than
    // the sample's size.
    virtual HRESULT ReadSample(IMediaSample* video, IMediaSample* audio, std::uint32_t* filled) = 0;
    // start in 100-ns units; a null stop means up to the end.
    virtual HRESULT SeekToTime(std::int64_t start, const std::int64_t* stop) = 0;
    virtual HRESULT SeekToFrame(std::int64_t startFrame, const std::int64_t* stopFrame) = 0;
    // The type stays the reader's; E_NOTIMPL when there is no such stream.
    virtual HRESULT GetVideoFormat(AM_MEDIA_TYPE** type, std::uint32_t* maxSampleBytes) = 0;
    virtual HRESULT GetAudioFormat(AM_MEDIA_TYPE** type, std::uint32_t* maxSampleBytes) = 0;
    virtual int SupportsFrameFormat() { return 0; }
    // The streams (kMediaReaderVideoFilled, kMediaReaderAudioFilled) whose
    // sample ReadSample does without when the pin has none free just now,
    // so that one stream held up downstream does not hold up the other.
    // None here: such a reader is given both samples or waits for them.
    virtual std::uint32_t OptionalSamples() const { return 0; }
    // While set, a ReadSample that waits for data being made (a frame still
    // being decoded) gives up at once and fills nothing it waited for: the
    // demuxer sets it when it stops reading, so a stop or a seek does not
    // wait out a frame. Any thread.
    virtual void CancelWaits(bool) {}
    virtual std::int64_t TimeToFrame(std::int64_t) { return 0; }
    virtual std::int64_t FrameToTime(std::int64_t) { return 0; }

    // Filled by the reader when it opens; 0 frames when the container does
    // not tell.
    std::int64_t FrameCount() const { return m_frameCount; }
    std::int64_t Duration() const { return m_duration; }

protected:
    // A Get*Format answer over the reader's own type; `present` is whether
    // the stream exists.
    static HRESULT AnswerFormat(bool present, AM_MEDIA_TYPE* own, std::uint32_t ownBytes, AM_MEDIA_TYPE** type,
                                std::uint32_t* maxSampleBytes) {
        if (type == nullptr || maxSampleBytes == nullptr)
            return E_POINTER;
        if (!present)
            return E_NOTIMPL;
        *type = own;
        *maxSampleBytes = ownBytes;
        return S_OK;
    }

    // The frame a seek goes to: negative is 0, and past 32 bits is the last
    // 32-bit frame.
    static std::uint32_t SeekFrameOf(std::int64_t startFrame) {
        return startFrame < 0 ? 0u
                              : static_cast<std::uint32_t>(
                                    std::min<std::uint64_t>(static_cast<std::uint64_t>(startFrame), 0xFFFFFFFFu));
    }
    // The audio position, in sample frames, of a time in milliseconds: whole
    // sample frames, rounded up.
    static std::uint64_t AudioPositionAt(std::uint64_t ms, std::uint64_t rate) { return (ms * rate + 999) / 1000; }
    // The start time, in 100-ns units, of an audio position: whole
    // milliseconds, rounded up.
    static REFERENCE_TIME AudioTimeOf(std::uint64_t position, std::uint64_t rate) {
        return static_cast<REFERENCE_TIME>((position * 1000 + rate - 1) / rate * 10000);
    }

    std::int64_t m_frameCount = 0;
    std::int64_t m_duration = 0; // 100-ns units
};
