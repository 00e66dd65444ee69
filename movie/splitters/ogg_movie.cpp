// COggMovie: opening, the header parse, the page index and the frame and
// time arithmetic.
#include "movie/splitters/ogg_movie.h"

#include <atomic>
#include <cstring>
#include <limits>

#include "core/system/cpu.h"
#include "files/file/file_callbacks.h"
#include "movie/splitters/ogg_movie_decoder.h"
#include "movie/splitters/ogg_movie_states.h"

namespace {

constexpr std::uint32_t kReadChunk = 8192;
constexpr std::uint32_t kPageHeaderBytes = 27;
// An Ogg page header is a fixed part plus a table of up to 255 lacing bytes, so one read of 282
// bytes covers the largest.
constexpr std::uint32_t kLargestPageHeader = kPageHeaderBytes + 255;
constexpr int kHeaderPackets = 3;
// Units per second: times are in steps of 100 ns.
constexpr std::uint64_t kTimeUnits = 10000000;

std::uint32_t ReadLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Eight 0xFF bytes come out as -1, the granule value BuildPageIndex tests for.
std::int64_t ReadLe64(const std::uint8_t* p) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(ReadLe32(p)) |
                                     static_cast<std::uint64_t>(ReadLe32(p + 4)) << 32);
}

// Where the current run of pages of one stream began; -1 when the page
// before ended a packet.
struct RunStart {
    std::int64_t serial = COggMovie::kNoSerial;
    std::int64_t start = -1;
};

} // namespace

// The Win32 readers are installed from the start, so Open works without a call to
// SetFileCallbacks.
COggMovie::COggMovie() : m_states(std::make_unique<OggMovieStates>()), m_cpuFeatures(GetCpuFeatures()) {
    GetWin32ReadCallbacks(&m_callbacks);
}

COggMovie::~COggMovie() {
    Teardown();
}

// Refused while a file is open, because Teardown must close the handle with the callbacks that go
// with it. Null brings back the Win32 readers.
bool COggMovie::SetFileCallbacks(const FileIoCallbacks* callbacks) {
    if (m_handle != nullptr)
        return false;
    if (callbacks == nullptr)
        return GetWin32ReadCallbacks(&m_callbacks);
    m_callbacks = *callbacks;
    return true;
}

bool COggMovie::HasTheora() const {
    return m_states->hasTheora;
}

bool COggMovie::HasVorbis() const {
    return m_states->hasVorbis;
}

// Parses the headers, sets up the decoders, then indexes the pages; each step needs the results of
// the one before. A null handle or a missing required callback returns false with the handle
// untouched. After that the movie owns the handle, and a later failure closes it through Teardown.
// Close itself is optional.
bool COggMovie::Open(void* handle) {
    Teardown();
    if (handle == nullptr || m_callbacks.Transfer == nullptr || m_callbacks.Seek == nullptr ||
        m_callbacks.SizeOrFlush == nullptr)
        return false;
    m_handle = handle;
    OggMovieStates& s = *m_states;
    ogg_sync_init(&s.sync);
    // The ready flags record which library structures have been initialised, so that Teardown
    // clears just those, however far Open got.
    s.syncReady = true;
    th_info_init(&s.theoraInfo);
    th_comment_init(&s.theoraComment);
    s.theoraHeadersReady = true;
    vorbis_info_init(&s.vorbisInfo);
    vorbis_comment_init(&s.vorbisComment);
    s.vorbisHeadersReady = true;

    std::int64_t theoraSerial = kNoSerial;
    std::int64_t vorbisSerial = kNoSerial;
    bool ok = ReadBeginPages(&theoraSerial, &vorbisSerial) && ReadRemainingHeaders();
    if (ok) {
        s.decoder = th_decode_alloc(&s.theoraInfo, s.setup);
        ok = s.decoder != nullptr;
    }
    if (ok && s.hasVorbis) {
        // The synthesis state is built from vorbisInfo, which is complete only after all three
        // header packets; the block in turn needs the synthesis state.
        ok = vorbis_synthesis_init(&s.dsp, &s.vorbisInfo) == 0;
        s.dspReady = ok;
        if (ok) {
            ok = vorbis_block_init(&s.dsp, &s.block) == 0;
            s.blockReady = ok;
        }
        m_vorbisRate = static_cast<std::uint64_t>(s.vorbisInfo.rate);
        // Two bytes per 16-bit sample and channel, so 4 for stereo.
        m_bytesPerPcmFrame = static_cast<std::uint64_t>(s.vorbisInfo.channels) * 2;
    }
    // Runs after the Theora decoder is allocated, because turning a granule into a frame or a time
    // needs that context.
    ok = ok && BuildPageIndex(theoraSerial, s.hasVorbis ? vorbisSerial : kNoSerial);
    // Without audio pages there is nothing to play or seek in that stream.
    if (ok && s.hasVorbis && m_audioIndex.empty())
        ClearVorbis();
    // Undoes whatever was set up, including the rate fields written above, and closes the handle.
    if (!ok)
        Teardown();
    return ok;
}

// Takes the first Theora and the first Vorbis stream among the beginning-of-stream pages, which an
// Ogg file places ahead of all others. Further streams are dropped. Vorbis is optional, but
// without Theora the result is false.
bool COggMovie::ReadBeginPages(std::int64_t* theoraSerial, std::int64_t* vorbisSerial) {
    OggMovieStates& s = *m_states;
    for (;;) {
        const int got = ogg_sync_pageout(&s.sync, &s.page);
        if (got < 0)
            continue; // bytes skipped to the next page
        if (got == 0) {
            if (ReadData() == 0)
                return false;
            continue;
        }
        if (!ogg_page_bos(&s.page))
            break;
        // Each page gets a trial stream state, as its codec is known only once a library accepts
        // the first packet.
        ogg_stream_state temp{};
        ogg_stream_init(&temp, ogg_page_serialno(&s.page));
        ogg_packet packet{};
        const bool havePacket = ogg_stream_pagein(&temp, &s.page) == 0 && ogg_stream_packetout(&temp, &packet) == 1;
        if (havePacket && !s.hasTheora && th_decode_headerin(&s.theoraInfo, &s.theoraComment, &s.setup, &packet) >= 0) {
            // The struct copy hands the stream's buffers to the states, so temp must not be
            // cleared on this path; only the rejected case clears it.
            s.theoraStream = temp;
            s.hasTheora = true;
            s.theoraHeaders = 1;
            *theoraSerial = static_cast<std::uint32_t>(ogg_page_serialno(&s.page));
        } else if (havePacket && !s.hasVorbis &&
                   vorbis_synthesis_headerin(&s.vorbisInfo, &s.vorbisComment, &packet) == 0) {
            s.vorbisStream = temp;
            s.hasVorbis = true;
            s.vorbisHeaders = 1;
            *vorbisSerial = static_cast<std::uint32_t>(ogg_page_serialno(&s.page));
        } else {
            ogg_stream_clear(&temp);
        }
    }
    // The page that ended the loop is already out of the sync buffer and may carry header packets,
    // so it is delivered here or it would be lost.
    PageInAll();
    return s.hasTheora;
}

// Alternates between draining packets from both streams and feeding one more page, until each
// stream present has its three headers. The inner loops stop at the third, so data packets that
// follow stay queued in the stream states.
bool COggMovie::ReadRemainingHeaders() {
    OggMovieStates& s = *m_states;
    while ((s.hasTheora && s.theoraHeaders < kHeaderPackets) || (s.hasVorbis && s.vorbisHeaders < kHeaderPackets)) {
        ogg_packet packet{};
        while (s.hasTheora && s.theoraHeaders < kHeaderPackets) {
            const int got = ogg_stream_packetout(&s.theoraStream, &packet);
            // A negative result means a gap in the stream, and a header with a lost part cannot be
            // used.
            if (got < 0)
                return false;
            if (got == 0)
                break;
            // 0 is a data packet before the headers are complete.
            if (th_decode_headerin(&s.theoraInfo, &s.theoraComment, &s.setup, &packet) <= 0)
                return false;
            ++s.theoraHeaders;
        }
        while (s.hasVorbis && s.vorbisHeaders < kHeaderPackets) {
            const int got = ogg_stream_packetout(&s.vorbisStream, &packet);
            if (got < 0)
                return false;
            if (got == 0)
                break;
            if (vorbis_synthesis_headerin(&s.vorbisInfo, &s.vorbisComment, &packet) != 0)
                return false;
            ++s.vorbisHeaders;
        }
        // Checked again before fetching, so that no further page is taken once the headers are
        // complete.
        const bool theoraDone = !s.hasTheora || s.theoraHeaders >= kHeaderPackets;
        const bool vorbisDone = !s.hasVorbis || s.vorbisHeaders >= kHeaderPackets;
        if (theoraDone && vorbisDone)
            break;
        // A negative result means bytes were skipped to regain sync, and the loop simply tries
        // again. Zero needs more file data, and running out of it before the headers are complete
        // is a failure.
        const int page = ogg_sync_pageout(&s.sync, &s.page);
        if (page > 0)
            PageInAll();
        else if (page == 0 && ReadData() == 0)
            return false;
    }
    return true;
}

// Walks the file from page header to page header, skipping the bodies, and records where each
// finished run of pages starts, its granule and its length. Then derives the frame count,
// key-frame bits and duration from the last video entry.
bool COggMovie::BuildPageIndex(std::int64_t theoraSerial, std::int64_t vorbisSerial) {
    if (m_handle == nullptr)
        return false;
    std::int64_t remembered = 0;
    std::uint64_t size = 0;
    // A zero move from the current position fetches that position. The sync buffer has read up to
    // there, so it is restored after the scan for ReadData to go on in step.
    if (!m_callbacks.Seek(m_handle, 0, &remembered, 1) || !m_callbacks.SizeOrFlush(m_handle, &size))
        return false;

    std::vector<OggPageIndexEntry> video;
    std::vector<OggPageIndexEntry> audio;
    // A packet that spans pages is indexed from its first page: the run is
    // kept per stream, as the other stream's pages may lie in between.
    RunStart runs[2];
    runs[0].serial = theoraSerial;
    runs[1].serial = vorbisSerial;
    bool ok = true;
    std::uint64_t offset = 0;
    while (offset < size) {
        std::uint8_t header[kLargestPageHeader];
        std::uint32_t got = 0;
        // Near the end of the file fewer than 282 bytes may arrive; that is fine as long as the
        // fixed part and the lacing table are there. A page that does not start at the expected
        // offset fails the whole index.
        if (!m_callbacks.Seek(m_handle, static_cast<std::int64_t>(offset), nullptr, 0) ||
            !m_callbacks.Transfer(m_handle, header, kLargestPageHeader, &got, nullptr) || got < kPageHeaderBytes ||
            std::memcmp(header, "OggS", 4) != 0) {
            ok = false;
            break;
        }
        const std::uint32_t segments = header[26];
        if (got < kPageHeaderBytes + segments) {
            ok = false;
            break;
        }
        // The body size is the sum of the lacing bytes: a table of 255, 255, 10 gives 27 + 3 + 520
        // = 550.
        std::uint64_t pageSize = kPageHeaderBytes + segments;
        for (std::uint32_t i = 0; i < segments; ++i)
            pageSize += header[kPageHeaderBytes + i];
        // A page cut off by the end of the file is never read whole.
        if (pageSize > size - offset)
            break;
        const std::int64_t granule = ReadLe64(header + 6);
        // Widened from unsigned, as ReadBeginPages does with its serials, so that a serial with
        // the top bit set compares equal.
        const std::int64_t serial = ReadLe32(header + 14);
        const std::uint32_t sequence = ReadLe32(header + 18);
        for (int k = 0; k < 2; ++k) {
            RunStart& run = runs[k];
            if (run.serial == kNoSerial || run.serial != serial)
                continue;
            if (run.start < 0)
                run.start = static_cast<std::int64_t>(offset);
            // A granule of -1 marks a page on which no packet ends, so run.start is kept for the
            // page that finishes it.
            if (granule == -1)
                break; // the packet goes on in the next page of this stream
            const auto start = static_cast<std::uint64_t>(run.start);
            run.start = -1;
            // Pages 0 and 1 of a stream end a run but get no entry. The length reaches from the
            // run's start to the end of this page, other streams' pages included: a run from 1000
            // ending with a 400-byte page at 5000 has length 4400.
            if (sequence > 1)
                (k == 0 ? video : audio).push_back({start, granule, offset + pageSize - start});
        }
        offset += pageSize;
    }
    // Done before the result is looked at, so the position is restored after a failed scan too.
    m_callbacks.Seek(m_handle, remembered, nullptr, 0);
    if (!ok)
        return false;
    // The members are replaced only after a full scan, and before LastVideoFrame, which reads
    // m_videoIndex.
    m_videoIndex = std::move(video);
    m_audioIndex = std::move(audio);
    m_keyFrames.clear();
    // Without a frame there is no frame count or duration to give.
    const std::int64_t last = LastVideoFrame();
    // Every frame takes at least one lacing byte of the file, so a larger
    // count comes from a damaged granule.
    if (last < 0 || static_cast<std::uint64_t>(last) >= size ||
        static_cast<std::uint64_t>(last) >= std::numeric_limits<std::uint32_t>::max())
        return false;
    // The frame number is zero-based, hence the + 1; the limit above makes the count fit 32 bits.
    const auto frames = static_cast<std::uint64_t>(last) + 1;
    // One bit per frame, rounded up generously: 33 frames take 2 words and 64 take 3. Only frame 0
    // is known to be a key frame now; MarkKeyFrame adds others.
    m_keyFrames.assign(frames / 32 + 1, 0);
    m_keyFrames[0] = 1;
    m_frameCount = static_cast<std::uint32_t>(frames);
    const double seconds = th_granule_time(m_states->decoder, m_videoIndex.back().granule);
    m_duration = seconds <= 0 ? 0 : static_cast<std::uint64_t>(seconds * static_cast<double>(kTimeUnits));
    return true;
}

// A Theora granule packs a key-frame number and an offset from it, so the library has to decode
// it. The result is zero-based, and -1 when there is no page or no decoder.
std::int64_t COggMovie::LastVideoFrame() const {
    if (m_videoIndex.empty() || m_states->decoder == nullptr)
        return -1;
    return th_granule_frame(m_states->decoder, m_videoIndex.back().granule);
}

// Cached at open: a seek replaces the decoder context while readers ask.
std::uint32_t COggMovie::GetFrameCount() const {
    return m_frameCount;
}

std::uint64_t COggMovie::GetDuration() const {
    return m_duration;
}

std::uint64_t COggMovie::FrameToMs(std::uint32_t frame) const {
    const th_info& info = m_states->theoraInfo;
    if (!m_states->hasTheora || info.fps_numerator == 0)
        return 0;
    // Multiplying first keeps the fraction: at 30000/1001, frame 30 gives 1001 * 30 * 1000 / 30000
    // = 1001 ms.
    return static_cast<std::uint64_t>(info.fps_denominator) * frame * 1000 / info.fps_numerator;
}

std::uint64_t COggMovie::FrameToTime(std::uint32_t frame) const {
    const th_info& info = m_states->theoraInfo;
    if (!m_states->hasTheora || info.fps_numerator == 0)
        return 0;
    // At 25/1, frame 50 gives 50 * 10000000 / 25 = 20000000, which is 2 seconds.
    return static_cast<std::uint64_t>(info.fps_denominator) * frame * kTimeUnits / info.fps_numerator;
}

// The inverse of FrameToTime, rounded down. Both truncate, so at 30/1 frame 1 becomes 333333, and
// that time maps back to frame 0.
std::uint64_t COggMovie::TimeToFrame(std::uint64_t time) const {
    const th_info& info = m_states->theoraInfo;
    if (!m_states->hasTheora || info.fps_denominator == 0)
        return 0;
    return static_cast<std::uint64_t>(info.fps_numerator) * time /
           (static_cast<std::uint64_t>(info.fps_denominator) * kTimeUnits);
}

// Gives the visible picture, which can be smaller than the coded frame, as Theora codes whole
// macroblocks.
bool COggMovie::GetPictureSize(std::uint32_t* width, std::uint32_t* height) const {
    if (width == nullptr || height == nullptr || !m_states->hasTheora)
        return false;
    *width = m_states->theoraInfo.pic_width;
    *height = m_states->theoraInfo.pic_height;
    return true;
}

bool COggMovie::GetAudioFormat(WAVEFORMATEX* format) const {
    if (format == nullptr || !m_states->hasVorbis || m_states->vorbisHeaders < kHeaderPackets)
        return false;
    const vorbis_info& info = m_states->vorbisInfo;
    *format = WAVEFORMATEX{};
    // Format tag 1 is integer PCM, matching the 16-bit samples of the Ogg PCM converters rather
    // than Vorbis's own floats.
    format->wFormatTag = 1;
    format->nChannels = static_cast<std::uint16_t>(info.channels);
    format->nSamplesPerSec = static_cast<std::uint32_t>(info.rate);
    format->wBitsPerSample = 16;
    format->nBlockAlign = static_cast<std::uint16_t>(info.channels * 2);
    format->nAvgBytesPerSec = format->nSamplesPerSec * format->nBlockAlign;
    format->cbSize = 0;
    return true;
}

bool COggMovie::IsKeyFrame() const {
    return IsKeyFrameAt(m_currentFrame);
}

// The decoder thread marks while the reader asks: the words are accessed
// atomically.
bool COggMovie::IsKeyFrameAt(std::uint32_t frame) const {
    // Frame 70 is bit 6 of word 2. Frames past the table, or any frame with no movie open, are not
    // key frames.
    const std::size_t word = frame / 32;
    if (word >= m_keyFrames.size())
        return false;
    // atomic_ref needs a non-const object, hence the cast; the word is only loaded.
    std::atomic_ref<std::uint32_t> bits(const_cast<std::uint32_t&>(m_keyFrames[word]));
    return (bits.load(std::memory_order_relaxed) >> (frame % 32) & 1u) != 0;
}

void COggMovie::MarkKeyFrame(std::uint32_t frame) {
    // The frame count is tested as well because the last word has spare bits beyond the final
    // frame.
    if (frame < GetFrameCount() && frame / 32 < m_keyFrames.size()) {
        std::atomic_ref<std::uint32_t> bits(m_keyFrames[frame / 32]);
        bits.fetch_or(1u << (frame % 32), std::memory_order_relaxed);
    }
}

// Moves one chunk from the file into the sync buffer. End of file, a failed read and a closed
// movie all return 0, so callers take 0 as no more data.
std::uint32_t COggMovie::ReadData() {
    OggMovieStates& s = *m_states;
    if (m_handle == nullptr || !s.syncReady)
        return 0;
    char* buffer = ogg_sync_buffer(&s.sync, kReadChunk);
    if (buffer == nullptr)
        return 0;
    std::uint32_t got = 0;
    if (!m_callbacks.Transfer(m_handle, buffer, kReadChunk, &got, nullptr))
        got = 0;
    // The count comes from a replaceable callback; ogg_sync_wrote must not be told of more bytes
    // than the buffer was asked to hold.
    if (got > kReadChunk)
        got = kReadChunk;
    ogg_sync_wrote(&s.sync, static_cast<long>(got));
    return got;
}

// Uses pageseek because it reports byte counts, from which the page's file offset is tracked. With
// nextPageOffset at 4000, 20 skipped bytes and a 500-byte page give pageOffset 4020 and a next
// offset of 4520. False means the buffer holds no whole page yet.
bool COggMovie::NextPage() {
    OggMovieStates& s = *m_states;
    if (!s.syncReady)
        return false;
    for (;;) {
        const long got = ogg_sync_pageseek(&s.sync, &s.page);
        if (got == 0)
            return false;
        if (got < 0) {
            s.nextPageOffset += static_cast<std::uint64_t>(-got); // bytes skipped
            continue;
        }
        s.pageOffset = s.nextPageOffset;
        s.nextPageOffset += static_cast<std::uint64_t>(got);
        return true;
    }
}

// Offers the page to both streams; libogg refuses a page whose serial is not the stream's own. The
// From offsets let each stream ignore pages that start before its own point in the file.
void COggMovie::PageInAll() {
    OggMovieStates& s = *m_states;
    if (s.hasTheora && s.pageOffset >= s.theoraFrom)
        ogg_stream_pagein(&s.theoraStream, &s.page);
    if (s.hasVorbis && s.pageOffset >= s.vorbisFrom)
        ogg_stream_pagein(&s.vorbisStream, &s.page);
}

// Releases the block before the synthesis state it belongs to. The info and comment structures
// stay for Teardown. Resetting the flags makes a second call harmless, as when Open drops the
// audio and Teardown follows later.
void COggMovie::ClearVorbis() {
    OggMovieStates& s = *m_states;
    if (s.blockReady)
        vorbis_block_clear(&s.block);
    if (s.dspReady)
        vorbis_dsp_clear(&s.dsp);
    if (s.hasVorbis)
        ogg_stream_clear(&s.vorbisStream);
    s.blockReady = s.dspReady = s.hasVorbis = false;
    s.vorbisHeaders = 0;
    m_audioIndex.clear();
    m_vorbisRate = 0;
    m_bytesPerPcmFrame = 0;
}

void COggMovie::Teardown() {
    // The decoder goes first, before the indexes, key-frame words and library states below are
    // released.
    m_decoder.reset();
    OggMovieStates& s = *m_states;
    m_videoIndex.clear();
    m_audioIndex.clear();
    m_keyFrames.clear();
    ClearVorbis();
    // Comes after ClearVorbis, because the synthesis state refers to vorbisInfo while it is being
    // cleared.
    if (s.vorbisHeadersReady) {
        vorbis_comment_clear(&s.vorbisComment);
        vorbis_info_clear(&s.vorbisInfo);
    }
    if (s.hasTheora)
        ogg_stream_clear(&s.theoraStream);
    if (s.decoder != nullptr)
        th_decode_free(s.decoder);
    if (s.setup != nullptr)
        th_setup_free(s.setup);
    if (s.theoraHeadersReady) {
        th_comment_clear(&s.theoraComment);
        th_info_clear(&s.theoraInfo);
    }
    if (s.syncReady)
        ogg_sync_clear(&s.sync);
    if (m_handle != nullptr && m_callbacks.Close != nullptr)
        m_callbacks.Close(m_handle);
    m_handle = nullptr;
    // Fresh states drop the flags and the freed pointers, so Teardown can run again, as it does at
    // the start of Open and in the destructor.
    s = OggMovieStates{};
    m_currentFrame = 0;
    m_audioTarget = m_audioFront = 0;
    m_audioFrontPending = false;
    m_frameCount = 0;
    m_duration = 0;
}
