// COggMovieDecoder: the decoding thread of an Ogg movie and its loop.
#include "movie/splitters/ogg_movie_decoder.h"

#include <algorithm>

#include "movie/splitters/ogg_movie.h"

COggMovieDecoder::COggMovieDecoder(COggMovie* movie, std::uint32_t features)
    : m_movie(movie), m_decoderLock(std::make_unique<CCriticalSection>()),
      m_queueLock(std::make_unique<CCriticalSection>()) {
    m_thread.Init();
    OggMovieStates& s = m_movie->LibraryStates();
    if (s.hasTheora) {
        m_video = std::make_unique<COggVideoQueue>(s.theoraInfo, s.decoder, m_queueLock.get());
        m_video->Initialize(features);
    }
    if (s.hasVorbis && s.dspReady && s.blockReady) {
        m_audio = std::make_unique<COggAudioQueue>(
            s.vorbisInfo, &s.dsp, m_queueLock.get(),
            COggAudioQueue::BufferBytesFor(static_cast<std::uint64_t>(s.vorbisInfo.rate),
                                           static_cast<std::uint64_t>(s.vorbisInfo.channels)));
        m_audio->Initialize(features);
    }
    m_thread.Start(&COggMovieDecoder::Entry, this);
}

COggMovieDecoder::~COggMovieDecoder() {
    m_thread.Stop();
    m_audio.reset();
    m_video.reset();
    m_queueLock.reset();
    m_decoderLock.reset();
    m_thread.Destroy();
}

void COggMovieDecoder::Entry(void* self) {
    static_cast<COggMovieDecoder*>(self)->Run();
}

void COggMovieDecoder::Run() {
    while (!m_thread.IsStopRequested()) {
        std::uint32_t waitMs = INFINITE;
        if (Turn(&waitMs))
            continue;
        m_thread.Wait(waitMs);
    }
}

bool COggMovieDecoder::Turn(std::uint32_t* waitMs) {
    const bool next = TurnLocked(waitMs);
    m_progress.Set();
    return next;
}

bool COggMovieDecoder::TurnLocked(std::uint32_t* waitMs) {
    CScopedLock lock(*m_decoderLock);
    OggMovieStates& s = m_movie->LibraryStates();
    bool videoDone = false;
    const bool videoRoom = m_video != nullptr && !m_video->IsFull();
    if (videoRoom && s.decoder != nullptr) {
        ogg_packet packet{};
        const int got = ogg_stream_packetout(&s.theoraStream, &packet);
        if (got < 0)
            return true; // a gap in the stream: the next packet follows
        if (got > 0) {
            if (packet.granulepos >= 0)
                th_decode_ctl(s.decoder, TH_DECCTL_SET_GRANPOS, &packet.granulepos, sizeof packet.granulepos);
            const int r = th_decode_packetin(s.decoder, &packet, nullptr);
            // A refused packet is dropped like a gap. With nothing queued, no
            // take would wake the loop for the packets after it.
            if (r < 0)
                return true;
            m_video->PushFrame(r == 0);
            videoDone = true;
            if (th_packet_iskeyframe(&packet) == 1 && packet.granulepos >= 0) {
                const ogg_int64_t frame = th_granule_frame(s.decoder, packet.granulepos);
                if (frame >= 0 && frame <= 0xFFFFFFFF)
                    m_movie->MarkKeyFrame(static_cast<std::uint32_t>(frame));
            }
            if (m_video->Count() < 2)
                return true;
            *waitMs = static_cast<std::uint32_t>(m_movie->FrameToMs(1) / 2);
        }
    }
    if (AudioStep())
        return true;
    if (!videoDone && (videoRoom || AudioHungry())) {
        // Pages already buffered count too: at the end of a file the last
        // read brought pages that no read after it would take out.
        const bool read = m_movie->ReadData() > 0;
        bool paged = false;
        while (m_movie->NextPage()) {
            m_movie->PageInAll();
            paged = true;
        }
        if (read || paged)
            return true;
        // Pictures or sound held back by a full ring are still to come: the
        // reader's next take wakes the loop for them.
        if (!AudioWaiting() && !VideoWaiting())
            m_noDataLeft = true;
    }
    return false;
}

bool COggMovieDecoder::AudioHungry() {
    if (m_audio == nullptr || m_audio->IsFull() || m_audio->Count() >= kAudioLowWater)
        return false;
    OggMovieStates& s = m_movie->LibraryStates();
    return s.vorbisStream.e_o_s == 0 && ogg_stream_packetpeek(&s.vorbisStream, nullptr) == 0 &&
           (m_video == nullptr || s.theoraStream.body_fill < kReadAheadBytes);
}

bool COggMovieDecoder::VideoWaiting() {
    OggMovieStates& s = m_movie->LibraryStates();
    return m_video != nullptr && s.decoder != nullptr && ogg_stream_packetpeek(&s.theoraStream, nullptr) != 0;
}

bool COggMovieDecoder::AudioWaiting() {
    if (m_audio == nullptr)
        return false;
    OggMovieStates& s = m_movie->LibraryStates();
    if (m_audio->IsFull() || ogg_stream_packetpeek(&s.vorbisStream, nullptr) != 0 ||
        vorbis_synthesis_pcmout(&s.dsp, nullptr) > 0)
        return true;
    // The last buffer is queued however little it holds.
    return !m_audio->QueuePartial();
}

// PCM still waiting in the DSP state goes out before the next packet: a new
// block would overwrite it.
bool COggMovieDecoder::AudioStep() {
    if (m_audio == nullptr || m_audio->IsFull())
        return false;
    OggMovieStates& s = m_movie->LibraryStates();
    if (m_audio->Fill() == COggAudioQueue::kFull)
        return false;
    ogg_packet packet{};
    const int got = ogg_stream_packetout(&s.vorbisStream, &packet);
    if (got < 0)
        return true;
    if (got == 0)
        return false;
    if (vorbis_synthesis(&s.block, &packet) == 0 && vorbis_synthesis_blockin(&s.dsp, &s.block) == 0) {
        if (packet.granulepos >= 0) {
            CScopedLock lock(*m_queueLock);
            m_movie->PlaceAudio(packet.granulepos,
                                m_audio->FramesTaken() +
                                    static_cast<std::uint64_t>(std::max(vorbis_synthesis_pcmout(&s.dsp, nullptr), 0)));
        }
        while (m_audio->Fill() == COggAudioQueue::kOk) {
        }
    }
    return true;
}
