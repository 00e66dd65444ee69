// COggMovie during playback: the decoder's start and stop, the hand-out of
// frames and PCM, and the seek.
#include <algorithm>
#include <cstring>

#include "movie/splitters/ogg_movie.h"
#include "movie/splitters/ogg_movie_decoder.h"
#include "movie/splitters/ogg_movie_states.h"
#include "platform/time/time.h"

namespace {

constexpr std::uint32_t kSeekWaitStepMs = 5;
// A first frame that never decodes must not hold the seek for ever.
constexpr std::uint64_t kSeekWaitLimitMs = 1000;
constexpr std::uint32_t kPlaybackPageHeaderBytes = 27;
constexpr std::uint8_t kContinuedPacket = 0x01;

} // namespace

void COggMovie::StartDecoder() {
    if (m_decoder == nullptr && IsOpen())
        m_decoder = std::make_unique<COggMovieDecoder>(this, m_cpuFeatures);
}

void COggMovie::StopDecoder() {
    m_decoder.reset();
}

bool COggMovie::ReadVideoFrame(void* dst, std::uint64_t stride, std::uint64_t capacity) {
    if (m_decoder == nullptr || m_decoder->Video() == nullptr)
        return false;
    const std::uint64_t width = m_states->theoraInfo.pic_width;
    const std::uint64_t height = m_states->theoraInfo.pic_height;
    if (stride == 0)
        stride = width * 4;
    // Rows that overlap or run past the buffer get nothing; the frame is
    // still taken so that playback moves on.
    const bool fits = dst != nullptr && stride >= width * 4 && height != 0 && stride <= capacity / height;
    const std::uint32_t r =
        m_decoder->Video()->PopFrame(fits ? static_cast<std::uint8_t*>(dst) : nullptr, stride, &m_currentFrame);
    if (r == COggVideoQueue::kEmpty)
        return false;
    m_decoder->Wake();
    return r == COggVideoQueue::kOk && fits;
}

bool COggMovie::PeekAudio(std::uint8_t** data, std::uint64_t* bytes) {
    if (m_decoder == nullptr || m_decoder->Audio() == nullptr || data == nullptr || bytes == nullptr ||
        m_bytesPerPcmFrame == 0)
        return false;
    COggAudioQueue* audio = m_decoder->Audio();
    CScopedLock lock(m_decoder->QueueLock());
    if (m_audioFrontPending) {
        // Nothing goes out before the sound is placed, unless the decoder
        // cannot place it: a ring full before the first page's end, or no
        // data left. The index's estimate then holds.
        if (!audio->IsFull() && !m_decoder->NoDataLeft())
            return false;
        m_audioFrontPending = false;
    }
    for (;;) {
        std::uint8_t* buffer = nullptr;
        std::uint64_t size = 0;
        if (audio->Peek(&buffer, &size) != COggAudioQueue::kOk)
            return false;
        const std::uint64_t frames = size / m_bytesPerPcmFrame;
        if (m_audioFront >= m_audioTarget) {
            m_audioFront += frames;
            m_audioTarget = m_audioFront;
            *data = buffer;
            *bytes = size;
            m_decoder->Wake();
            return true;
        }
        if (frames <= m_audioTarget - m_audioFront) {
            audio->Pop();
            m_audioFront += frames;
            continue;
        }
        const std::uint64_t cut = m_audioTarget - m_audioFront;
        *data = buffer + cut * m_bytesPerPcmFrame;
        *bytes = size - cut * m_bytesPerPcmFrame;
        m_audioFront += frames;
        m_audioTarget += frames - cut;
        m_decoder->Wake();
        return true;
    }
}

void COggMovie::PlaceAudio(std::int64_t granule, std::uint64_t decoded) {
    if (!m_audioFrontPending || granule < 0)
        return;
    const auto end = static_cast<std::uint64_t>(granule);
    m_audioFront = end > decoded ? end - decoded : 0;
    m_audioFrontPending = false;
}

bool COggMovie::PopAudio() {
    if (m_decoder == nullptr || m_decoder->Audio() == nullptr)
        return false;
    return m_decoder->Audio()->Pop() == COggAudioQueue::kOk;
}

bool COggMovie::TakeAudio(void* dst, std::uint64_t capacity, std::uint64_t* bytes) {
    if (m_decoder == nullptr || m_decoder->Audio() == nullptr || dst == nullptr || bytes == nullptr)
        return false;
    CScopedLock lock(m_decoder->QueueLock());
    std::uint8_t* data = nullptr;
    if (!PeekAudio(&data, bytes))
        return false;
    const bool fits = *bytes <= capacity;
    if (fits)
        std::memcpy(dst, data, static_cast<std::size_t>(*bytes));
    PopAudio();
    return fits;
}

bool COggMovie::IsAudioDrained() {
    if (m_decoder == nullptr || m_decoder->Audio() == nullptr)
        return true;
    // Counting, not peeking: a peek moves the seek trim on.
    CScopedLock lock(m_decoder->QueueLock());
    return m_decoder->NoDataLeft() && m_decoder->Audio()->Count() == 0;
}

bool COggMovie::IsVideoDrained() {
    if (m_decoder == nullptr || m_decoder->Video() == nullptr)
        return true;
    // The flag first: every frame queued before it is counted after it.
    const bool end = m_decoder->NoDataLeft();
    CScopedLock lock(m_decoder->QueueLock());
    return end && m_decoder->Video()->Count() == 0;
}

void COggMovie::WaitForDecoder(std::uint32_t milliseconds) {
    if (m_decoder != nullptr)
        m_decoder->WaitForProgress(milliseconds);
}

bool COggMovie::ReadsContinuedPage(std::uint64_t offset, bool* continued) {
    std::uint8_t header[kPlaybackPageHeaderBytes];
    std::uint32_t got = 0;
    *continued = false;
    if (!m_callbacks.Seek(m_handle, static_cast<std::int64_t>(offset), nullptr, 0) ||
        !m_callbacks.Transfer(m_handle, header, kPlaybackPageHeaderBytes, &got, nullptr) ||
        got < kPlaybackPageHeaderBytes || std::memcmp(header, "OggS", 4) != 0)
        return false;
    *continued = (header[5] & kContinuedPacket) != 0;
    return true;
}

std::int64_t COggMovie::VideoFrameOf(std::size_t entry) const {
    return th_granule_frame(m_states->decoder, m_videoIndex[entry].granule);
}

std::size_t COggMovie::FirstVideoAtOrAbove(std::int64_t frame) const {
    for (std::size_t i = 0; i < m_videoIndex.size(); ++i)
        if (VideoFrameOf(i) >= frame)
            return i;
    return m_videoIndex.size() - 1;
}

// The run to decode from: it must begin at or before the keyframe the
// target depends on, so that the target decodes as it does in a full run.
// firstFrame is the frame of the first packet the stream yields from that
// run: a packet carried over from the page before is dropped by the stream.
std::size_t COggMovie::VideoStartFor(std::uint32_t target, std::int64_t* firstFrame) {
    const OggMovieStates& s = *m_states;
    const int shift = s.theoraInfo.keyframe_granule_shift;
    auto keyFrameOf = [&](std::size_t i) {
        const std::int64_t granule = m_videoIndex[i].granule;
        return granule < 0 || shift < 0 || shift > 62 ? std::int64_t{0}
                                                      : th_granule_frame(s.decoder, (granule >> shift) << shift);
    };
    const std::size_t containing = FirstVideoAtOrAbove(target);
    std::int64_t key = keyFrameOf(containing);
    if (key > static_cast<std::int64_t>(target))
        key = containing > 0 ? keyFrameOf(containing - 1) : 0;
    std::size_t entry = FirstVideoAtOrAbove(key);
    for (;;) {
        const std::int64_t before = entry == 0 ? -1 : VideoFrameOf(entry - 1);
        bool continued = false;
        ReadsContinuedPage(m_videoIndex[entry].offset, &continued);
        *firstFrame = before + 1 + (continued ? 1 : 0);
        if (*firstFrame <= key || entry == 0)
            return entry;
        --entry;
    }
}

bool COggMovie::SeekToFrame(std::uint32_t target) {
    if (m_decoder == nullptr)
        return false;
    if (target == m_currentFrame.load())
        return true;
    OggMovieStates& s = *m_states;
    if (m_videoIndex.empty() || s.decoder == nullptr)
        return false;
    target = std::min(target, GetFrameCount());
    bool ok = true;
    {
        CScopedLock decoderLock(m_decoder->DecoderLock());
        CScopedLock queueLock(m_decoder->QueueLock());
        std::int64_t firstFrame = 0;
        const std::size_t video = VideoStartFor(target, &firstFrame);
        std::uint64_t start = m_videoIndex[video].offset;
        s.theoraFrom = start;
        std::uint64_t audioTarget = 0;
        std::size_t audio = 0;
        if (s.hasVorbis && !m_audioIndex.empty()) {
            audioTarget = FrameToMs(target) * m_vorbisRate / 1000;
            // A page's granule is where its last packet ends, and decoding
            // from a page gives nothing for its first packet. Two pages
            // before the first that reaches the target: the page between
            // ends before the target, so the sound decoded from there
            // begins at or before it. Where the sound begins is learnt from
            // the first granule the decoder meets.
            std::size_t reaching = m_audioIndex.size();
            for (std::size_t i = 0; i < m_audioIndex.size(); ++i) {
                if (m_audioIndex[i].granule >= 0 &&
                    static_cast<std::uint64_t>(m_audioIndex[i].granule) >= audioTarget) {
                    reaching = i;
                    break;
                }
            }
            audio = reaching >= 2 ? reaching - 2 : 0;
            s.vorbisFrom = m_audioIndex[audio].offset;
            start = std::min(start, s.vorbisFrom);
        }
        if (COggVideoQueue* queue = m_decoder->Video())
            queue->Reset(0);
        if (COggAudioQueue* queue = m_decoder->Audio())
            queue->Reset(0);
        if (COggVideoQueue* queue = m_decoder->Video())
            queue->SetSkipCount(static_cast<std::int64_t>(target) > firstFrame
                                    ? static_cast<std::uint64_t>(static_cast<std::int64_t>(target) - firstFrame)
                                    : 0);
        if (s.decoder != nullptr)
            th_decode_free(s.decoder);
        s.decoder = th_decode_alloc(&s.theoraInfo, s.setup);
        ok = s.decoder != nullptr;
        if (COggVideoQueue* queue = m_decoder->Video())
            queue->SetDecoder(s.decoder);
        if (s.dspReady)
            vorbis_synthesis_restart(&s.dsp);
        m_callbacks.Seek(m_handle, static_cast<std::int64_t>(start), nullptr, 0);
        ogg_sync_reset(&s.sync);
        ogg_stream_reset(&s.theoraStream);
        if (s.hasVorbis)
            ogg_stream_reset(&s.vorbisStream);
        s.pageOffset = s.nextPageOffset = start;
        m_currentFrame = target;
        if (s.hasVorbis) {
            m_audioTarget = audioTarget;
            // The estimate: the sound starts about where the page before
            // ends.
            const std::int64_t front = audio == 0 || m_audioIndex.empty() ? 0 : m_audioIndex[audio - 1].granule;
            m_audioFront = front < 0 ? 0 : static_cast<std::uint64_t>(front);
            m_audioFrontPending = m_decoder->Audio() != nullptr;
        }
        m_decoder->ClearNoDataLeft();
        m_decoder->Wake();
    }
    if (!ok)
        return false;
    if (target < GetFrameCount() && m_decoder->Video() != nullptr) {
        const std::uint64_t began = platform::time::GetTickCount64();
        // Woken by each turn of the decoder: the first frame is taken as
        // soon as it is there.
        while (m_decoder->Video()->Count() == 0 && !m_decoder->NoDataLeft() &&
               platform::time::GetTickCount64() - began < kSeekWaitLimitMs)
            m_decoder->WaitForProgress(kSeekWaitStepMs);
    }
    return true;
}
