// CTheoraReader: opening the movie, its media types and the frame and time
// answers.
#include "movie/splitters/theora_reader.h"

#include <algorithm>
#include <limits>

#include "image/surface/dib.h"
#include "movie/filters/async_reader_file.h"
#include "movie/splitters/ogg_movie.h"
#include "platform/audio/wave_format.h"
#include "platform/media/media_guids.h"
#include "platform/time/time.h"

namespace {

// Opens an Ogg movie over an asynchronous source, describes its pictures as RGB32 and its sound as
// PCM, and fills the demultiplexer's samples with decoded data. Open sets up the types and buffer
// sizes and starts the decoder; a size of zero then stands for an absent stream throughout.
// OptionalSamples says which buffers may be missing, and the next ReadSample acts on that answer.
// Picture times come from frame numbers, sound times from m_audioPosition, a running count that
// seeks set anew.
constexpr std::uint64_t kAudioTailWaitMs = 1000;
// The tail of the sound is polled in steps of this length until the decoder delivers, is drained
// or has used up the limit above.
constexpr std::uint32_t kAudioTailStepMs = 5;
// Bounds each wait for the decoder, so seeks and stops find the
// demultiplexer soon.
constexpr std::uint32_t kIdleWaitMs = 10;

} // namespace

CTheoraReader::CTheoraReader() = default;

CTheoraReader::~CTheoraReader() {
    Close();
}

HRESULT CTheoraReader::Open(IAsyncReader* source) {
    Close();
    if (source == nullptr)
        return E_POINTER;
    m_file = std::make_unique<CAsyncReaderFile>(source);
    FileIoCallbacks callbacks{};
    GetAsyncReaderFileCallbacks(&callbacks);
    m_movie = std::make_unique<COggMovie>();
    // The movie reads through m_file, so the callbacks must be in place before it opens. Close on
    // failure drops both objects again.
    if (!m_movie->SetFileCallbacks(&callbacks) || !m_movie->Open(m_file.get())) {
        Close();
        return E_FAIL;
    }
    m_frameCount = m_movie->GetFrameCount();
    m_duration = static_cast<std::int64_t>(m_movie->GetDuration());

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (m_movie->HasTheora() && m_movie->GetPictureSize(&width, &height)) {
        const std::uint64_t stride = DibStride(width, 32);
        // Width and height are also checked on their own below, since they go into signed 32-bit
        // header fields and a zero in one would hide a huge value in the other.
        const std::uint64_t bytes = stride * height;
        // Sample sizes and bitmap sizes are 32-bit.
        if (width > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
            height > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
            bytes > std::numeric_limits<std::int32_t>::max()) {
            Close();
            return E_FAIL;
        }
        VIDEOINFOHEADER info{};
        info.rcSource = {0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
        // The start time of frame 1 serves as the length of one frame.
        info.AvgTimePerFrame = static_cast<REFERENCE_TIME>(m_movie->FrameToTime(1));
        info.bmiHeader.biSize = 40;
        info.bmiHeader.biWidth = static_cast<std::int32_t>(width);
        // A negative height declares the rows as top-down, the first row in memory being the top
        // one.
        info.bmiHeader.biHeight = -static_cast<std::int32_t>(height);
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = 0;
        info.bmiHeader.biSizeImage = static_cast<std::uint32_t>(bytes);
        m_rowStride = stride;
        m_videoSampleBytes = bytes;
        std::uint8_t block[platform::media::kVideoInfoHeaderSize];
        platform::media::WriteVideoInfoHeader(info, block);
        m_videoType.InitMediaType();
        m_videoType.SetType(MEDIATYPE_Video);
        m_videoType.SetSubtype(MEDIASUBTYPE_RGB32);
        m_videoType.SetTemporalCompression(0);
        m_videoType.SetSampleSize(static_cast<std::uint32_t>(bytes));
        m_videoType.SetFormatType(FORMAT_VideoInfo);
        m_videoType.SetFormat(block, sizeof block);
    }

    WAVEFORMATEX format{};
    if (m_movie->HasVorbis() && m_movie->GetAudioFormat(&format) && format.nBlockAlign != 0) {
        m_audioRate = format.nSamplesPerSec;
        m_blockAlign = format.nBlockAlign;
        // Room for a tenth of a second, rounded up to 256 frames, plus nBlockAlign - 1 spare
        // frames. For 44100 Hz and 4-byte frames: 4410 becomes 4608, then (4608 + 3) * 4 = 18444
        // bytes.
        m_audioBufferBytes = (((m_audioRate / 10 + 255) & ~std::uint64_t{255}) + m_blockAlign - 1) * m_blockAlign;
        // The buffer size is a 32-bit sample size too: a hostile rate must
        // not truncate it below what a buffer is filled with.
        if (m_audioBufferBytes > std::numeric_limits<std::int32_t>::max()) {
            Close();
            return E_FAIL;
        }
        std::uint8_t block[kWaveFormatFixedSize];
        WriteWaveFormat(format, block);
        m_audioType.InitMediaType();
        m_audioType.SetType(MEDIATYPE_Audio);
        m_audioType.SetSubtype(MEDIASUBTYPE_PCM);
        m_audioType.SetTemporalCompression(0);
        m_audioType.SetSampleSize(static_cast<std::uint32_t>(m_audioBufferBytes));
        m_audioType.SetFormatType(FORMAT_WaveFormatEx);
        m_audioType.SetFormat(block, sizeof block);
    }
    m_audioPosition = 0;
    // The decoder starts last, when no later step can fail and the sizes and types are settled.
    m_movie->StartDecoder();
    return S_OK;
}

void CTheoraReader::Close() {
    // The decoder is stopped before the movie goes, and the movie goes before the file it reads
    // from.
    if (m_movie != nullptr)
        m_movie->StopDecoder();
    m_movie.reset();
    m_file.reset();
    m_videoType.InitMediaType();
    m_audioType.InitMediaType();
    m_videoSampleBytes = m_audioBufferBytes = m_rowStride = 0;
    // One, not zero: m_blockAlign is a divisor and m_audioRate takes part in time conversions.
    m_audioRate = m_blockAlign = 1;
    m_audioPosition = 0;
    m_discontinuity = 0;
    m_frameCount = m_duration = 0;
}

// Uses m_movie unchecked, so callers must test it for null first.
bool CTheoraReader::PicturesDone() const {
    // At the end of the data the pictures end, even short of the count a
    // damaged file promised.
    return m_movie->CurrentFrame() >= m_movie->GetFrameCount() || (m_movie->HasTheora() && m_movie->IsVideoDrained());
}

std::uint32_t CTheoraReader::OptionalSamples() const {
    // Sound is optional while pictures remain, so a busy audio buffer does not hold them up. Once
    // they are done, a movie with sound needs an audio buffer to go on. The answer is remembered
    // for ReadSample.
    m_audioOptional = m_movie == nullptr || !m_movie->HasVorbis() || !PicturesDone();
    return m_audioOptional ? kMediaReaderVideoFilled | kMediaReaderAudioFilled : kMediaReaderVideoFilled;
}

HRESULT CTheoraReader::ReadSample(IMediaSample* video, IMediaSample* audio, std::uint32_t* filled) {
    if (filled == nullptr)
        return E_POINTER;
    *filled = 0;
    if (m_movie == nullptr)
        return E_FAIL;
    const bool audioOptional = m_audioOptional;
    // The remembered answer holds for one call. The decoder may run out of pictures between
    // OptionalSamples and here, and a missing audio buffer must not be taken for the end of the
    // movie then.
    m_audioOptional = false;
    if (PicturesDone()) {
        // The last pictures went out while the audio buffers were busy: the
        // demultiplexer asks again, and now waits for one.
        if (audio == nullptr && audioOptional && m_movie->HasVorbis() && !m_movie->IsAudioDrained())
            return S_OK;
        // The sound may run on past the last picture: what the decoder still
        // brings goes out before the end.
        if (!ReadAudioTail(audio))
            return NS_E_NO_MORE_SAMPLES;
        *filled |= kMediaReaderAudioFilled;
        return S_OK;
    }
    // Picture and sound are tried independently, so one call may fill both samples, one or
    // neither; the bits in filled tell which to deliver.
    if (ReadVideoStep(video))
        *filled |= kMediaReaderVideoFilled;
    if (ReadAudioStep(audio))
        *filled |= kMediaReaderAudioFilled;
    // Nothing ready: the demultiplexer asks again at once, so the wait for
    // the decoder is here rather than a spin.
    if (*filled == 0)
        m_movie->WaitForDecoder(kIdleWaitMs);
    return S_OK;
}

bool CTheoraReader::ReadVideoStep(IMediaSample* video) {
    if (video == nullptr || !m_movie->HasTheora() || m_videoSampleBytes == 0)
        return false;
    // Number and key flag are taken before the read, so that they describe the picture about to be
    // copied and not the one after it.
    const std::uint32_t frame = m_movie->CurrentFrame();
    const bool key = m_movie->IsKeyFrame();
    std::uint8_t* buffer = nullptr;
    if (FAILED(video->GetPointer(&buffer)) || buffer == nullptr)
        return false;
    const std::int32_t size = video->GetSize();
    if (size <= 0 || !m_movie->ReadVideoFrame(buffer, m_rowStride, static_cast<std::uint64_t>(size)))
        return false;
    REFERENCE_TIME start = static_cast<REFERENCE_TIME>(m_movie->FrameToTime(frame));
    REFERENCE_TIME end = static_cast<REFERENCE_TIME>(m_movie->FrameToTime(frame + 1));
    video->SetActualDataLength(size);
    video->SetSyncPoint(key ? 1 : 0);
    video->SetDiscontinuity(m_discontinuity != 0 ? 1 : 0);
    video->SetMediaTime(&start, &end);
    video->SetTime(&start, &end);
    video->SetPreroll(0);
    // Cleared only once a picture has carried it: attempts that find no picture ready leave the
    // mark for the next one.
    m_discontinuity = 0;
    return true;
}

bool CTheoraReader::ReadAudioTail(IMediaSample* audio) {
    if (audio == nullptr || !m_movie->HasVorbis())
        return false;
    const std::uint64_t began = platform::time::GetTickCount64();
    for (;;) {
        if (ReadAudioStep(audio))
            return true;
        // The limit keeps a stalled decoder from holding the thread for good. Giving up makes
        // ReadSample report the end of the samples, just as a drained decoder does.
        if (m_movie->IsAudioDrained() || platform::time::GetTickCount64() - began >= kAudioTailWaitMs)
            return false;
        platform::time::Sleep(kAudioTailStepMs);
    }
}

bool CTheoraReader::ReadAudioStep(IMediaSample* audio) {
    if (audio == nullptr || !m_movie->HasVorbis() || m_audioBufferBytes == 0)
        return false;
    std::uint8_t* buffer = nullptr;
    if (FAILED(audio->GetPointer(&buffer)) || buffer == nullptr)
        return false;
    const std::int32_t size = audio->GetSize();
    std::uint64_t bytes = 0;
    if (size <= 0 || !m_movie->TakeAudio(buffer, static_cast<std::uint64_t>(size), &bytes))
        return false;
    const std::uint64_t frames = bytes / m_blockAlign;
    // Both times come from the running frame count, not from added-up durations, so rounding does
    // not accumulate and each end is the next start. With 4-byte frames, 17640 bytes are 4410
    // frames and move the position from 44100 to 48510.
    REFERENCE_TIME start = AudioTimeOf(m_audioPosition, m_audioRate);
    REFERENCE_TIME end = AudioTimeOf(m_audioPosition + frames, m_audioRate);
    audio->SetActualDataLength(static_cast<std::int32_t>(bytes));
    audio->SetSyncPoint(1);
    audio->SetDiscontinuity(0);
    audio->SetMediaTime(&start, &end);
    audio->SetTime(&start, &end);
    audio->SetPreroll(0);
    m_audioPosition += frames;
    return true;
}

HRESULT CTheoraReader::SeekToTime(std::int64_t start, const std::int64_t* stop) {
    if (m_movie == nullptr)
        return E_FAIL;
    // A start before the movie counts as frame 0, which also keeps a negative value out of the
    // unsigned conversion. The stop position is handed on but has no effect in SeekToFrame.
    const std::int64_t frame =
        start < 0 ? 0 : static_cast<std::int64_t>(m_movie->TimeToFrame(static_cast<std::uint64_t>(start)));
    return SeekToFrame(frame, stop);
}

HRESULT CTheoraReader::SeekToFrame(std::int64_t startFrame, const std::int64_t*) {
    if (m_movie == nullptr)
        return E_FAIL;
    const std::uint32_t frame = SeekFrameOf(startFrame);
    // Nothing of the reader's own state has changed yet, so a failed seek leaves the sound
    // position and discontinuity mark alone.
    if (!m_movie->SeekToFrame(frame))
        return E_FAIL;
    if (m_movie->HasVorbis() && m_audioBufferBytes != 0) {
        // The sound position follows the frame really sought, not the requested time, so both
        // streams count from the same point.
        const std::uint64_t ms = m_movie->FrameToMs(frame);
        m_audioPosition = AudioPositionAt(ms, m_audioRate);
    }
    m_discontinuity = 1;
    return S_OK;
}

HRESULT CTheoraReader::GetVideoFormat(AM_MEDIA_TYPE** type, std::uint32_t* maxSampleBytes) {
    // The size doubles as the sign that there is a video type to give. Open kept it within 32
    // signed bits, so the cast loses nothing.
    return AnswerFormat(m_videoSampleBytes != 0, &m_videoType, static_cast<std::uint32_t>(m_videoSampleBytes), type,
                        maxSampleBytes);
}

HRESULT CTheoraReader::GetAudioFormat(AM_MEDIA_TYPE** type, std::uint32_t* maxSampleBytes) {
    return AnswerFormat(m_audioBufferBytes != 0, &m_audioType, static_cast<std::uint32_t>(m_audioBufferBytes), type,
                        maxSampleBytes);
}

std::int64_t CTheoraReader::TimeToFrame(std::int64_t time) {
    if (m_movie == nullptr || time < 0)
        return 0;
    // Times at or past the end give the frame count, one past the last frame. FrameToTime mirrors
    // this: with 250 frames, the duration becomes 250 and 250 becomes the duration again.
    if (time < m_duration)
        return static_cast<std::int64_t>(m_movie->TimeToFrame(static_cast<std::uint64_t>(time)));
    return m_frameCount;
}

std::int64_t CTheoraReader::FrameToTime(std::int64_t frame) {
    if (m_movie == nullptr || frame < 0)
        return 0;
    // Only existing frames reach the movie, which also keeps the value within the 32-bit cast.
    if (frame < m_frameCount)
        return static_cast<std::int64_t>(m_movie->FrameToTime(static_cast<std::uint32_t>(frame)));
    return m_duration;
}
