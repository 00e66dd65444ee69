#pragma once
// CMbcReader: the reader behind the MBC splitter. It plays the movie through
// CMbcMovie over a file adapter on the source's IAsyncReader and hands out
// its frames as 32-bit top-down RGB or ARGB samples and its sound as PCM.

#include <cstdint>
#include <memory>

#include "movie/splitters/media_reader.h"
#include "platform/media/media_type.h"

class CAsyncReaderFile;
class CMbcMovie;

class CMbcReader final : public IMediaReader {
public:
    CMbcReader();
    ~CMbcReader() override;

    HRESULT ReadSample(IMediaSample* video, IMediaSample* audio, std::uint32_t* filled) override;
    // The stop is not used: the demuxer ends the playback itself.
    HRESULT SeekToTime(std::int64_t start, const std::int64_t* stop) override;
    HRESULT SeekToFrame(std::int64_t startFrame, const std::int64_t* stopFrame) override;
    HRESULT GetVideoFormat(AM_MEDIA_TYPE** type, std::uint32_t* maxSampleBytes) override;
    HRESULT GetAudioFormat(AM_MEDIA_TYPE** type, std::uint32_t* maxSampleBytes) override;
    int SupportsFrameFormat() override { return 1; }
    // Sound waits in the movie's queue for the next call; a picture never
    // goes without its sample, as the frame moves on with it.
    std::uint32_t OptionalSamples() const override { return kMediaReaderAudioFilled; }
    void CancelWaits(bool cancel) override;
    std::int64_t TimeToFrame(std::int64_t time) override;
    std::int64_t FrameToTime(std::int64_t frame) override;

    HRESULT Open(IAsyncReader* source);
    void Close();

    // The row stride a renderer's wider rows ask for.
    void SetRowStride(std::uint64_t stride) { m_rowStride = stride; }
    std::uint64_t RowStride() const { return m_rowStride; }
    std::uint64_t AudioPosition() const { return m_audioPosition; }
    std::uint32_t OutputFlags() const { return m_outputFlags; }
    const platform::media::CMediaType& VideoType() const { return m_videoType; }
    CMbcMovie* Movie() { return m_movie.get(); }

private:
    enum class VideoStep {
        Filled,
        None,     // no picture for this sample; the movie moves on
        NotReady, // the frame is not decoded yet: asked for again
    };
    VideoStep ReadVideoStep(IMediaSample* video);
    bool ReadAudioStep(IMediaSample* audio);
    bool SetUpVideo();
    bool SetUpAudio();

    std::unique_ptr<CAsyncReaderFile> m_file;
    std::unique_ptr<CMbcMovie> m_movie;
    platform::media::CMediaType m_videoType;
    platform::media::CMediaType m_audioType;
    std::uint64_t m_videoSampleBytes = 0;
    std::uint64_t m_audioBufferBytes = 0;
    std::uint64_t m_rowStride = 0;
    std::uint64_t m_audioRate = 1;
    std::uint64_t m_audioPosition = 0; // sample frames handed out
    std::uint64_t m_blockAlign = 1;
    std::uint32_t m_outputFlags = 0;
};
