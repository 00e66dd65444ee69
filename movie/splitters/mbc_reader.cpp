// CMbcReader: opening the movie, its media types, the samples and the frame
// and time answers.
#include "movie/splitters/mbc_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "image/surface/dib.h"
#include "movie/filters/async_reader_file.h"
#include "movie/mbc/mbc_movie.h"
#include "platform/audio/wave_format.h"
#include "platform/media/media_guids.h"

namespace {

// Format-word bits 6 and 7 mark a movie with alpha.
constexpr std::uint32_t kAlphaBits = 64;
// Bounds each wait for a frame being decoded, so seeks and stops find the
// demultiplexer soon.
constexpr std::uint32_t kFrameWaitMs = 20;

} // namespace

CMbcReader::CMbcReader() = default;

CMbcReader::~CMbcReader() {
    Close();
}

// Builds the file, then the movie on top of it, then the media types, and starts the movie last.
// Any earlier movie is closed first, even when source is null, and each failure after that ends in
// Close, so a failed call leaves nothing open.
HRESULT CMbcReader::Open(IAsyncReader* source) {
    Close();
    if (source == nullptr)
        return E_POINTER;
    m_file = std::make_unique<CAsyncReaderFile>(source);
    FileIoCallbacks callbacks{};
    GetAsyncReaderFileCallbacks(&callbacks);
    m_movie = std::make_unique<CMbcMovie>();
    if (!m_movie->SetFileCallbacks(&callbacks) || !m_movie->Load(m_file.get())) {
        Close();
        return E_FAIL;
    }
    m_frameCount = m_movie->GetFrameCount();
    // Capped before the cast, so a huge duration cannot turn negative and make TimeToFrame treat
    // every time as past the end.
    m_duration = static_cast<std::int64_t>(std::min<std::uint64_t>(
        m_movie->GetDuration(), static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    // Has to come before the movie's own Open, which takes the m_outputFlags chosen in SetUpVideo.
    if (!SetUpVideo() || !SetUpAudio()) {
        Close();
        return E_FAIL;
    }
    m_audioPosition = 0;
    if (!m_movie->Open(m_outputFlags)) {
        Close();
        return E_FAIL;
    }
    return S_OK;
}

// Returns false only for a picture too large to describe. A movie without a picture succeeds with
// m_videoSampleBytes still 0 from Close, and that 0 is what ReadVideoStep and GetVideoFormat take
// as "no video".
bool CMbcReader::SetUpVideo() {
    const std::uint32_t* format = m_movie->GetVideoFormat();
    const std::uint32_t width = format[2];
    const std::uint32_t height = format[3];
    if (width == 0 || height == 0)
        return true;
    const std::uint64_t stride = DibStride(width, 32);
    const std::uint64_t bytes = stride * height;
    // Sample sizes and bitmap sizes are 32-bit.
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    if (width > kMax || height > kMax || bytes > kMax)
        return false;
    VIDEOINFOHEADER info{};
    info.rcSource = {0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    // The start time of frame 1 is the length of one frame: 400,000 units of 100 ns at 25 frames a
    // second.
    info.AvgTimePerFrame = static_cast<REFERENCE_TIME>(
        std::min<std::uint64_t>(m_movie->FrameTo100ns(1), std::numeric_limits<std::int64_t>::max()));
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = static_cast<std::int32_t>(width);
    // A negative height marks a top-down bitmap, with the first row in memory at the top of the
    // picture.
    info.bmiHeader.biHeight = -static_cast<std::int32_t>(height);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = 0;
    info.bmiHeader.biSizeImage = static_cast<std::uint32_t>(bytes);
    // The mask leaves only the low byte, so the comparison is true exactly when bit 6 or 7 is set:
    // 0x40 gives alpha, 0x3F and 0x100 do not. The output flag and the subtype below both follow
    // this one value and must stay in step, or the pixels would not match the announced type.
    const bool alpha = (format[4] & 0xFF) >= kAlphaBits;
    m_outputFlags = alpha ? CMbcMovie::kOutputBgra32 : CMbcMovie::kOutputBgrx32;
    m_rowStride = stride;
    m_videoSampleBytes = bytes;
    std::uint8_t block[platform::media::kVideoInfoHeaderSize];
    platform::media::WriteVideoInfoHeader(info, block);
    m_videoType.InitMediaType();
    m_videoType.SetType(MEDIATYPE_Video);
    m_videoType.SetSubtype(alpha ? MEDIASUBTYPE_ARGB32 : MEDIASUBTYPE_RGB32);
    m_videoType.SetTemporalCompression(0);
    m_videoType.SetSampleSize(static_cast<std::uint32_t>(bytes));
    m_videoType.SetFormatType(FORMAT_VideoInfo);
    m_videoType.SetFormat(block, sizeof block);
    return true;
}

// A missing or unusable sound format returns true and leaves m_audioBufferBytes at 0, so the movie
// plays silently. Only a buffer size that comes out as 0 or too large returns false, which makes
// Open fail.
bool CMbcReader::SetUpAudio() {
    if (m_movie->GetAudioSize() == 0)
        return true;
    const auto* raw = static_cast<const std::uint8_t*>(m_movie->GetAudioFormat());
    std::uint16_t channels = 0;
    std::uint16_t bits = 0;
    std::uint32_t rate = 0;
    // Copied byte by byte because the format block need not be aligned for 16-bit and 32-bit
    // reads.
    std::memcpy(&channels, raw, 2);
    std::memcpy(&bits, raw + 2, 2);
    std::memcpy(&rate, raw + 4, 4);
    // A header without a usable sound format plays as a silent movie: no
    // frame size, no rate, or sizes that do not fit the format's fields.
    const std::uint32_t blockAlign = (std::uint32_t{bits} * channels) / 8;
    // 16-bit stereo at 44,100 Hz gives a frame of 16 × 2 / 8 = 4 bytes and 176,400 bytes a second.
    const std::uint64_t bytesPerSecond = std::uint64_t{blockAlign} * rate;
    if (blockAlign == 0 || rate == 0 || blockAlign > 0xFFFF || bytesPerSecond > 0xFFFFFFFFu)
        return true;
    WAVEFORMATEX format{};
    format.wFormatTag = 1;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.nBlockAlign = static_cast<std::uint16_t>(blockAlign);
    format.nAvgBytesPerSec = static_cast<std::uint32_t>(bytesPerSecond);
    format.wBitsPerSample = bits;
    format.cbSize = 0;
    // The sample times and seek positions need the real rate and alignment.
    m_audioRate = rate;
    m_blockAlign = format.nBlockAlign;
    // The sound of 8 video frames, up to whole KiB; worked out in 64 bits so
    // a long frame or a high rate cannot wrap into a buffer too small for it.
    const std::uint64_t ms = m_movie->FrameToMilliseconds(8);
    // The largest whole number of KiB in a signed 32-bit size, so rounding up an accepted size
    // cannot pass that limit. maxBytes + 1 serves below as the mark for "too large".
    const std::uint64_t maxBytes = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) & ~1023u;
    const std::uint64_t samples = ms > 0xFFFFFFFFu ? maxBytes + 1 : ms * rate / 1000;
    // At 25 frames a second, 8 frames last 320 ms: 14,112 samples at 44,100 Hz, or 56,448 bytes
    // with 4-byte frames. Rounding up makes that 57,344, before the cap of the movie's own bound.
    const std::uint64_t wanted = samples > maxBytes ? maxBytes + 1 : samples * blockAlign;
    if (wanted == 0 || wanted > maxBytes) {
        m_audioBufferBytes = 0;
        return false;
    }
    // The movie hands out no buffer larger than its bound, so a long frame
    // time in the header cannot make every sample larger than that.
    const auto bytes = static_cast<std::uint32_t>(
        std::min<std::uint64_t>((wanted + 1023) & ~std::uint64_t{1023}, CMbcMovie::kMaxAudioBufferBytes));
    m_audioBufferBytes = bytes;
    std::uint8_t block[kWaveFormatFixedSize];
    WriteWaveFormat(format, block);
    m_audioType.InitMediaType();
    m_audioType.SetType(MEDIATYPE_Audio);
    m_audioType.SetSubtype(MEDIASUBTYPE_PCM);
    m_audioType.SetTemporalCompression(0);
    m_audioType.SetSampleSize(bytes);
    m_audioType.SetFormatType(FORMAT_WaveFormatEx);
    m_audioType.SetFormat(block, sizeof block);
    return true;
}

// Can be called repeatedly or with nothing open. The sizes go back to 0, which switches both
// streams off until the next Open sets them.
void CMbcReader::Close() {
    if (m_movie != nullptr)
        m_movie->Close();
    // The movie goes before the file it was loaded from.
    m_movie.reset();
    m_file.reset();
    m_videoType.InitMediaType();
    m_audioType.InitMediaType();
    m_videoSampleBytes = m_audioBufferBytes = m_rowStride = 0;
    // 1 rather than 0, because ReadAudioStep divides by m_blockAlign.
    m_audioRate = m_blockAlign = 1;
    m_audioPosition = 0;
    m_outputFlags = 0;
    m_frameCount = m_duration = 0;
}

void CMbcReader::CancelWaits(bool cancel) {
    if (m_movie != nullptr)
        m_movie->CancelWaits(cancel);
}

// S_OK does not promise data: the caller has to look at the bits in filled, which may be 0. Video
// is handled first, on the current frame, and the movie advances only after both steps. While a
// frame is not ready, sound is still delivered and the next call tries the same frame again.
HRESULT CMbcReader::ReadSample(IMediaSample* video, IMediaSample* audio, std::uint32_t* filled) {
    if (filled == nullptr)
        return E_POINTER;
    *filled = 0;
    if (m_movie == nullptr)
        return E_FAIL;
    if (m_movie->IsAtEnd())
        return NS_E_NO_MORE_SAMPLES;
    const VideoStep step = ReadVideoStep(video);
    if (step == VideoStep::Filled)
        *filled |= kMediaReaderVideoFilled;
    if (ReadAudioStep(audio))
        *filled |= kMediaReaderAudioFilled;
    // A frame still being decoded is the next one all the same: stepping
    // past it would turn one late frame into a run of lost ones.
    if (step != VideoStep::NotReady)
        m_movie->Advance(0);
    return S_OK;
}

// None and NotReady differ in what ReadSample does next: after None the movie moves on without
// this picture, after NotReady it stays on the frame.
CMbcReader::VideoStep CMbcReader::ReadVideoStep(IMediaSample* video) {
    if (video == nullptr || m_videoSampleBytes == 0)
        return VideoStep::None;
    const std::uint32_t frame = m_movie->GetCurrentFrame();
    std::uint8_t* buffer = nullptr;
    if (FAILED(video->GetPointer(&buffer)) || buffer == nullptr)
        return VideoStep::None;
    const std::int32_t size = video->GetSize();
    // The converter writes whole rows at the stride: a smaller sample would
    // be overrun.
    const std::uint64_t height = m_movie->GetVideoFormat()[3];
    if (size <= 0 || m_rowStride == 0 || m_rowStride > static_cast<std::uint64_t>(size) ||
        m_rowStride * height > static_cast<std::uint64_t>(size))
        return VideoStep::None;
    // Comes after the checks on the sample, so an unusable one costs no waiting.
    if (!m_movie->WaitForCurrentFrame(kFrameWaitMs))
        return VideoStep::NotReady;
    if (!m_movie->CopyCurrentFrame(buffer, static_cast<std::int32_t>(m_rowStride)))
        return VideoStep::None;
    REFERENCE_TIME start = static_cast<REFERENCE_TIME>(m_movie->FrameTo100ns(frame));
    // The end is the start of the next frame, so samples meet without gaps: frame 10 at 25 frames
    // a second runs from 4,000,000 to 4,400,000. The sum is made in 64 bits so the highest frame
    // number does not wrap to 0.
    REFERENCE_TIME end = static_cast<REFERENCE_TIME>(m_movie->FrameTo100ns(std::uint64_t{frame} + 1));
    video->SetActualDataLength(size);
    video->SetSyncPoint(m_movie->IsCurrentKeyFrame() ? 1 : 0);
    video->SetDiscontinuity(0);
    video->SetMediaTime(&start, &end);
    video->SetTime(&start, &end);
    video->SetPreroll(0);
    return VideoStep::Filled;
}

// A buffer taken from the movie is released exactly once on either path below, and m_audioPosition
// moves by its length whether it was delivered or dropped.
bool CMbcReader::ReadAudioStep(IMediaSample* audio) {
    if (audio == nullptr || m_audioBufferBytes == 0)
        return false;
    void* data = nullptr;
    std::uint64_t bytes = 0;
    if (!m_movie->ReadAudio(&data, &bytes) || data == nullptr)
        return false;
    std::uint8_t* buffer = nullptr;
    const std::int32_t size = audio->GetSize();
    // Counted in sample frames, one sample for every channel: 56,448 bytes at 4 bytes each are
    // 14,112.
    const std::uint64_t frames = bytes / m_blockAlign;
    if (FAILED(audio->GetPointer(&buffer)) || buffer == nullptr || size < 0 ||
        bytes > static_cast<std::uint64_t>(size)) {
        // A buffer that does not fit is dropped, and its time passes, so
        // the sound after it keeps its place.
        m_movie->ReleaseAudio(data);
        m_audioPosition += frames;
        return false;
    }
    std::memcpy(buffer, data, static_cast<std::size_t>(bytes));
    // Only after the copy, since the movie may reuse the memory once it has the buffer back.
    m_movie->ReleaseAudio(data);
    // Both times come from the running position, not from adding up lengths, so rounding does not
    // build up and each buffer starts where the one before it ended.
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

HRESULT CMbcReader::SeekToTime(std::int64_t start, const std::int64_t* stop) {
    if (m_movie == nullptr)
        return E_FAIL;
    // A negative time means the first frame. The cap keeps the result within 32-bit frame numbers,
    // and so positive after the cast.
    const std::int64_t frame = start < 0 ? 0
                                         : static_cast<std::int64_t>(std::min<std::uint64_t>(
                                               m_movie->TimeToFrame(static_cast<std::uint64_t>(start)), 0xFFFFFFFFu));
    return SeekToFrame(frame, stop);
}

// The stop position is ignored, including the one SeekToTime passes on.
HRESULT CMbcReader::SeekToFrame(std::int64_t startFrame, const std::int64_t*) {
    if (m_movie == nullptr)
        return E_FAIL;
    const std::uint32_t frame = SeekFrameOf(startFrame);
    if (!m_movie->Seek(frame))
        return E_FAIL;
    // The sound clock restarts from the time of the frame sought, 4,000 ms for frame 100 at 25
    // frames a second, so both streams' times agree again. A failed seek has returned by now and
    // leaves the old position.
    if (m_audioBufferBytes != 0) {
        const std::uint64_t ms = m_movie->FrameToMilliseconds(frame);
        m_audioPosition = AudioPositionAt(ms, m_audioRate);
    }
    return S_OK;
}

// The cast loses nothing, because SetUpVideo refuses sizes above the signed 32-bit limit.
HRESULT CMbcReader::GetVideoFormat(AM_MEDIA_TYPE** type, std::uint32_t* maxSampleBytes) {
    return AnswerFormat(m_videoSampleBytes != 0, &m_videoType, static_cast<std::uint32_t>(m_videoSampleBytes), type,
                        maxSampleBytes);
}

HRESULT CMbcReader::GetAudioFormat(AM_MEDIA_TYPE** type, std::uint32_t* maxSampleBytes) {
    return AnswerFormat(m_audioBufferBytes != 0, &m_audioType, static_cast<std::uint32_t>(m_audioBufferBytes), type,
                        maxSampleBytes);
}

// Times at or past the end give the frame count, one more than the last frame's number; negative
// times give 0.
std::int64_t CMbcReader::TimeToFrame(std::int64_t time) {
    if (m_movie == nullptr || time < 0)
        return 0;
    if (time < m_duration)
        return static_cast<std::int64_t>(m_movie->TimeToFrame(static_cast<std::uint64_t>(time)));
    return m_frameCount;
}

// Mirrors TimeToFrame at the edges: any frame from the count on gives the whole duration, so an
// end position converts to the other's end and back.
std::int64_t CMbcReader::FrameToTime(std::int64_t frame) {
    if (m_movie == nullptr || frame < 0)
        return 0;
    if (frame < m_frameCount)
        return static_cast<std::int64_t>(m_movie->FrameTo100ns(static_cast<std::uint64_t>(frame)));
    return m_duration;
}
