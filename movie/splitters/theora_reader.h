#pragma once
// CTheoraReader: the reader behind the Theora splitter. It opens the Ogg
// movie through a file adapter over the source's IAsyncReader and describes
// its streams as 32-bit top-down RGB frames and 16-bit PCM audio.

#include <cstdint>
#include <memory>

#include "movie/splitters/media_reader.h"
#include "platform/media/media_type.h"

class CAsyncReaderFile;
class COggMovie;

class CTheoraReader final : public IMediaReader {
public:
    CTheoraReader();
    ~CTheoraReader() override;

    HRESULT ReadSample(IMediaSample* video, IMediaSample* audio, std::uint32_t* filled) override;
    HRESULT SeekToTime(std::int64_t start, const std::int64_t* stop) override;
    HRESULT SeekToFrame(std::int64_t startFrame, const std::int64_t* stopFrame) override;
    HRESULT GetVideoFormat(AM_MEDIA_TYPE** type, std::uint32_t* maxSampleBytes) override;
    HRESULT GetAudioFormat(AM_MEDIA_TYPE** type, std::uint32_t* maxSampleBytes) override;
    int SupportsFrameFormat() override { return 1; }
    // Pictures and sound come from queues of their own; once the pictures
    // are out, the sound left needs its buffer.
    std::uint32_t OptionalSamples() const override;
    std::int64_t TimeToFrame(std::int64_t time) override;
    std::int64_t FrameToTime(std::int64_t frame) override;

    HRESULT Open(IAsyncReader* source);
    void Close();

    // The row stride a renderer's wider rows ask for.
    void SetRowStride(std::uint64_t stride) { m_rowStride = stride; }
    std::uint64_t RowStride() const { return m_rowStride; }
    std::uint64_t AudioPosition() const { return m_audioPosition; }
    const platform::media::CMediaType& VideoType() const { return m_videoType; }
    const COggMovie* Movie() const { return m_movie.get(); }
    COggMovie* Movie() { return m_movie.get(); }

private:
    // Every picture is out: at the frame count or at the end of the data.
    bool PicturesDone() const;
    bool ReadVideoStep(IMediaSample* video);
    bool ReadAudioStep(IMediaSample* audio);
    // After the last picture: the sound still to come, waiting for the
    // decoder (at most a second) while it has data left.
    bool ReadAudioTail(IMediaSample* audio);

    std::unique_ptr<CAsyncReaderFile> m_file;
    std::unique_ptr<COggMovie> m_movie;
    platform::media::CMediaType m_videoType;
    platform::media::CMediaType m_audioType;
    std::uint64_t m_videoSampleBytes = 0;
    std::uint64_t m_audioBufferBytes = 0;
    std::uint64_t m_rowStride = 0;
    std::uint64_t m_audioRate = 1;
    std::uint64_t m_audioPosition = 0;
    std::uint64_t m_blockAlign = 1;
    std::uint32_t m_discontinuity = 0;
    // The demultiplexer was last told it may do without an audio buffer:
    // a read then given none has not seen the end of the sound.
    mutable bool m_audioOptional = false;
};
