// CMbcContainer and CMbcMovie: loading, opening the streams and queues,
// the decode thread, seeking, audio filling and the reader's operations.
#include "movie/mbc/mbc_movie.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/system/cpu.h"
#include "files/file/file_callbacks.h"
#include "movie/mbc/mbc_frame_decoder.h"
#include "platform/time/time.h"

namespace {

__extension__ typedef unsigned __int128 MbcWide;

// a * b / c without the product wrapping; saturates at the top.
std::uint64_t MulDiv(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    if (c == 0)
        return 0;
    const MbcWide q = MbcWide{a} * b / c;
    return q > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                         : static_cast<std::uint64_t>(q);
}

std::uint64_t SaturatingMul(std::uint64_t a, std::uint64_t b) {
    return MulDiv(a, b, 1);
}

// Hostile depths would size the frame ring past any need.
constexpr std::uint32_t kMinQueueDepth = 8;
constexpr std::uint32_t kMaxQueueDepth = 64;

} // namespace

// ---- CMbcContainer ----

CMbcContainer::CMbcContainer() : m_header{}, m_cpuFeatures(GetCpuFeatures()) {
    ResetMbcHeader(&m_header);
}

bool CMbcContainer::SetupStreams(bool decode, std::uint32_t width, std::uint32_t height, std::uint32_t format) {
    m_codecs = MbcCodecSet{};
    if (width == 0)
        width = m_header.width;
    if (height == 0)
        height = m_header.height;
    if (format == 0)
        format = m_header.format;
    if (width == 0 || height == 0 || m_header.scale == 0)
        return false;
    if (!CreateMbcCodecSet(decode, width, height, format, m_cpuFeatures, &m_codecs))
        return false;
    m_header.width = m_header.outputWidth = width;
    m_header.height = m_header.outputHeight = height;
    m_header.format = m_codecs.format & 0xFFFFF;
    return true;
}

bool CMbcContainer::LoadIntraMatrices() {
    return LoadMbcQuantMatrix(m_codecs.stage.get(), m_header.intraMatrix);
}

bool CMbcContainer::LoadInterMatrices() {
    return LoadMbcQuantMatrix(m_codecs.stage.get(), m_header.interMatrix);
}

// ---- CMbcMovie: set-up ----

CMbcMovie::CMbcMovie() {
    GetWin32ReadCallbacks(&m_callbacks);
}

CMbcMovie::~CMbcMovie() {
    Close();
    m_index.clear();
    if (m_file != nullptr && m_callbacks.Close != nullptr)
        m_callbacks.Close(m_file);
    m_file = nullptr;
}

bool CMbcMovie::SetFileCallbacks(const FileIoCallbacks* callbacks) {
    if (m_file != nullptr)
        return false;
    if (callbacks == nullptr)
        return GetWin32ReadCallbacks(&m_callbacks);
    m_callbacks = *callbacks;
    return true;
}

bool CMbcMovie::Load(void* handle) {
    if (handle == nullptr)
        return false;
    Close();
    m_index.clear();
    if (m_file != nullptr && m_callbacks.Close != nullptr)
        m_callbacks.Close(m_file);
    m_file = handle;
    if (!LoadMbcHeaderAndIndex(m_callbacks, m_file, &m_header, &m_index))
        return false;
    // Frames past the last group have no data: the movie ends there, and its
    // length says so.
    if (!m_index.empty())
        m_header.frameCount = std::min(m_header.frameCount, m_index.back().firstFrame + m_index.back().frameCount);
    m_endFrame = DataEndFrame();
    return true;
}

std::uint32_t CMbcMovie::DataEndFrame() const {
    // Each frame has a record of its own, at least a record header long, in
    // the video data. Frames past what the data has room for are an index's
    // damage: filling them in would play for hours and seal the groups
    // frame by frame.
    if (m_index.empty())
        return m_header.frameCount;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(m_header.frameCount, m_header.videoSize / kMbcFrameHeaderSize));
}

std::uint32_t CMbcMovie::Close() {
    if (m_thread) {
        m_thread->Stop();
        m_thread->Destroy();
        m_thread.reset();
    }
    CScopedLock lock(m_lock);
    if (m_wbcf) {
        m_wbcf->Close();
        m_wbcf.reset();
    }
    m_audioStream.reset();
    if (m_reader) {
        m_reader->FreeBuffer();
        m_reader.reset();
    }
    m_videoStream.reset();
    m_owner = nullptr;
    m_audioQueue.reset();
    m_videoQueue.reset();
    return 1;
}

bool CMbcMovie::Open(std::uint32_t flags) {
    Close();
    CScopedLock lock(m_lock);
    m_groupIndex = m_framesInGroup = m_currentFrame = 0;
    m_sealing = false;
    m_audioFramePosition = m_audioSamplePosition = 0;
    m_endFrame = DataEndFrame();
    m_lastDataFrame = -1;
    m_workingFormat = (m_header.format & 0xFFFFF) | (flags & 0xFFF00000u);
    if (m_file == nullptr || !SetupStreams(true, m_header.width, m_header.height, m_workingFormat))
        return false;
    m_workingFormat = m_codecs.format;
    const std::uint32_t depth = std::min(std::max(m_header.bufferDepth, kMinQueueDepth), kMaxQueueDepth);
    m_videoQueue = std::make_unique<CMbcVideoQueue>(m_codecs.width16, m_codecs.height16, depth);
    m_videoQueue->Initialize(m_cpuFeatures);
    m_videoStream =
        std::make_unique<CMbcSubStream>(m_callbacks, m_file, &m_lock, &m_owner, 0, MbcVideoRegionEnd(m_header));
    m_reader = std::make_unique<CMbcFrameReader>(m_videoStream.get());

    if (m_header.audioSize != 0 && (flags & kNoAudio) == 0) {
        m_wbcf = std::make_unique<CWbcfStream>();
        m_audioStream = std::make_unique<CMbcSubStream>(m_callbacks, m_file, &m_lock, &m_owner, m_header.audioOffset,
                                                        m_header.audioSize);
        MakeSubStreamCallbacks(&m_audioCallbacks);
        if (m_wbcf->SetFileCallbacks(&m_audioCallbacks) && m_wbcf->Open(m_audioStream.get()) &&
            m_wbcf->GetBlockAlign() != 0 && m_wbcf->GetBlockAlign() <= kMaxAudioBufferBytes &&
            m_wbcf->GetSampleRate() != 0) {
            m_sampleRate = m_wbcf->GetSampleRate();
            m_blockAlign = m_wbcf->GetBlockAlign();
            // About six video frames of sound per buffer; in 64 bits, as slow
            // frame rates overflow a 32-bit product. The frame time comes from
            // the file: a buffer holds at least one block and at most a bound.
            const std::uint64_t frameMs = MulDiv(m_header.scale, 6000, m_header.rate);
            std::uint64_t bytes = SaturatingMul(SaturatingMul(m_sampleRate, m_blockAlign), frameMs) / 1000;
            bytes = std::clamp<std::uint64_t>(bytes, m_blockAlign, kMaxAudioBufferBytes);
            bytes = std::min<std::uint64_t>((bytes + 1023) & ~1023ull, kMaxAudioBufferBytes);
            m_audioBufferBytes = bytes;
            m_audioQueue = std::make_unique<CMbcAudioQueue>(bytes, 2 * (depth / 4) + 4);
            m_audioQueue->Initialize(m_cpuFeatures);
        } else {
            m_wbcf->Close();
            m_wbcf.reset();
            m_audioStream.reset();
        }
    }
    if (!SeekInternal(0))
        return false;
    m_thread = std::make_unique<CDecoderThread>();
    m_thread->Init();
    if (!m_thread->Start(&CMbcMovie::DecodeThreadEntry, this))
        return false;
    m_thread->SetPriority(1);
    return true;
}

// ---- Time ----

std::uint64_t CMbcMovie::GetDuration() const {
    return FrameTo100ns(m_header.frameCount);
}

std::uint64_t CMbcMovie::FrameToMilliseconds(std::uint64_t frame) const {
    return MulDiv(SaturatingMul(m_header.scale, frame), 1000, m_header.rate);
}

std::uint64_t CMbcMovie::FrameTo100ns(std::uint64_t frame) const {
    return MulDiv(SaturatingMul(m_header.scale, frame), 10000000, m_header.rate);
}

std::uint64_t CMbcMovie::TimeToFrame(std::uint64_t time) const {
    return MulDiv(m_header.rate, time, SaturatingMul(m_header.scale, 10000000));
}

// ---- The reader's operations ----

bool CMbcMovie::CopyCurrentFrame(void* destination, std::int32_t pitch) {
    CScopedLock lock(m_lock);
    if (!m_videoQueue || !m_codecs.converter || destination == nullptr)
        return false;
    // Rows shorter than the picture's would run into each other and past
    // the caller's buffer.
    const std::uint64_t rowBytes = std::uint64_t{m_header.outputWidth} * (m_workingFormat >> 28 == 1 ? 3 : 4);
    if (pitch != 0 && static_cast<std::uint64_t>(pitch < 0 ? -std::int64_t{pitch} : pitch) < rowBytes)
        return false;
    void* pixels = nullptr;
    if (m_videoQueue->GetFrame(m_currentFrame, &pixels) != CMbcVideoQueue::kDone)
        return false;
    m_codecs.converter->SetDestination(destination);
    m_codecs.converter->SetSource(pixels);
    m_codecs.converter->SetDestinationPitch(pitch);
    m_codecs.converter->ConvertFrame();
    return true;
}

bool CMbcMovie::IsCurrentKeyFrame() {
    CScopedLock lock(m_lock);
    return m_videoQueue && m_videoQueue->IsKeyFrame(m_currentFrame);
}

bool CMbcMovie::ReadAudio(void** buffer, std::uint64_t* bytes) {
    CScopedLock lock(m_lock);
    if (!m_audioQueue || buffer == nullptr || bytes == nullptr || m_audioQueue->GetEntryCount() == 0)
        return false;
    return m_audioQueue->PeekFront(buffer, bytes) == CMbcAudioQueue::kDone;
}

bool CMbcMovie::ReleaseAudio(void* buffer) {
    CScopedLock lock(m_lock);
    return m_audioQueue && m_audioQueue->ReleaseBuffer(buffer) == CMbcAudioQueue::kDone;
}

bool CMbcMovie::Advance(std::uint32_t n) {
    CScopedLock lock(m_lock);
    if (!m_thread || !m_videoQueue)
        return false;
    const std::uint64_t next = std::uint64_t{m_currentFrame} + std::max<std::uint32_t>(n, 1);
    if (next < m_endFrame) {
        for (std::uint64_t f = m_currentFrame; f < next; ++f) {
            const std::uint32_t code = m_videoQueue->ReleaseFrame(static_cast<std::uint32_t>(f));
            // Frames past the newest entry are released as they complete.
            if (code == CMbcVideoQueue::kTooNew || code == CMbcVideoQueue::kEmpty)
                break;
        }
        m_currentFrame = static_cast<std::uint32_t>(next);
        m_thread->Wake();
        return true;
    }
    m_currentFrame = m_audioFramePosition = m_endFrame;
    m_groupIndex = static_cast<std::uint32_t>(m_index.size());
    m_framesInGroup = 0;
    m_sealing = false;
    return false;
}

bool CMbcMovie::WaitForCurrentFrame(std::uint32_t milliseconds) {
    const std::uint64_t began = platform::time::GetTickCount64();
    for (;;) {
        {
            CScopedLock lock(m_lock);
            if (!m_thread || !m_videoQueue || m_currentFrame >= m_endFrame)
                return false;
            void* pixels = nullptr;
            if (m_videoQueue->GetFrame(m_currentFrame, &pixels) == CMbcVideoQueue::kDone)
                return true;
        }
        const std::uint64_t waited = platform::time::GetTickCount64() - began;
        if (waited >= milliseconds || m_waitsCancelled.load())
            return false;
        m_progress.Wait(static_cast<std::uint32_t>(milliseconds - waited));
    }
}

void CMbcMovie::CancelWaits(bool cancel) {
    m_waitsCancelled.store(cancel);
    if (cancel)
        m_progress.Set();
}

bool CMbcMovie::Seek(std::uint32_t frame) {
    CScopedLock lock(m_lock);
    if (!m_thread || !m_videoQueue || !m_reader)
        return false;
    m_videoQueue->Reset(frame);
    if (m_audioQueue)
        m_audioQueue->Reset(0);
    m_reader->Consume();
    const std::uint32_t previous = m_currentFrame;
    const bool found = SeekInternal(frame);
    // A target that cannot be reached leaves the movie where it was, decoded
    // afresh from that frame's group; when even that fails, at its end. Either
    // way the groups, the queues and the reader agree again.
    if (!found && !SeekInternal(previous))
        SeekInternal(m_endFrame);
    m_thread->Wake();
    return found;
}

// ---- Groups and records ----

void CMbcMovie::StartGroup(std::uint32_t group) {
    m_groupIndex = group;
    m_framesInGroup = 0;
    m_sealing = false;
    m_reader->Consume();
    if (group < m_index.size())
        m_videoStream->SetPosition(m_index[group].offset);
}

bool CMbcMovie::FrameInGroup(std::uint32_t frame) const {
    const MbcIndexEntry& group = m_index[m_groupIndex];
    return frame >= group.firstFrame && frame - group.firstFrame < group.frameCount && frame < m_endFrame;
}

CMbcMovie::Outcome CMbcMovie::CountRecord() {
    ++m_framesInGroup;
    if (m_framesInGroup >= m_index[m_groupIndex].frameCount)
        return EndGroup();
    return Outcome::Done;
}

CMbcMovie::Outcome CMbcMovie::EndGroup() {
    if (SealGroup(m_groupIndex) == Outcome::Full) {
        m_sealing = true;
        return Outcome::Full;
    }
    StartGroup(m_groupIndex + 1);
    return Outcome::Done;
}

CMbcMovie::Outcome CMbcMovie::SealGroup(std::uint32_t group) {
    // Frames that no record delivered would stay "not decoded" and stop the
    // queue from ever dropping older frames, and the reader would wait for
    // them forever. From the oldest entry on, so holes between groups are
    // filled too, and after the last group up to the frame count.
    const MbcIndexEntry& entry = m_index[group];
    const std::uint64_t end =
        group + 1 == m_index.size()
            ? m_endFrame.load()
            : std::min<std::uint64_t>(std::uint64_t{entry.firstFrame} + entry.frameCount, m_endFrame.load());
    for (std::uint64_t f = m_videoQueue->GetBaseFrame(); f < end; ++f) {
        if (RepeatFrame(static_cast<std::uint32_t>(f)) == Outcome::Full)
            return Outcome::Full;
    }
    return Outcome::Done;
}

void CMbcMovie::ReleaseIfPassed(std::uint32_t frame) {
    if (frame < m_currentFrame)
        m_videoQueue->ReleaseFrame(frame);
}

CMbcMovie::Slot CMbcMovie::TakeFrameBuffer(std::uint32_t frame, std::uint16_t type, void** pixels) {
    const std::uint32_t code = m_videoQueue->GetWriteBuffer(frame, pixels);
    if (code == CMbcVideoQueue::kDone)
        return Slot::Ready;
    if (code != CMbcVideoQueue::kFull)
        return Slot::Never;
    void* probe = nullptr;
    if (m_videoQueue->GetFrame(frame, &probe) == CMbcVideoQueue::kNotDecoded) {
        // A full ring only stops appending; this entry is there already and
        // may be what keeps older frames from being dropped. It is completed
        // first so that its pixels can be had; the lock hides it until written.
        m_videoQueue->CompleteFrame(frame, type);
        m_videoQueue->GetFrame(frame, pixels);
        return *pixels != nullptr ? Slot::Completed : Slot::Never;
    }
    if (!m_videoQueue->CanEverHold(frame))
        return Slot::Never;
    // Records come in decoding order, so an entry still undecoded when a
    // record needs room lost its record; it would keep the ring from ever
    // dropping a frame.
    const std::uint64_t end = std::uint64_t{m_videoQueue->GetBaseFrame()} + m_videoQueue->GetEntryCount();
    for (std::uint64_t f = m_videoQueue->GetBaseFrame(); f < end; ++f) {
        void* entry = nullptr;
        if (m_videoQueue->GetFrame(static_cast<std::uint32_t>(f), &entry) == CMbcVideoQueue::kNotDecoded)
            RepeatFrame(static_cast<std::uint32_t>(f));
    }
    return Slot::Full;
}

CMbcMovie::Outcome CMbcMovie::CopyPreviousFrame(std::uint32_t frame) {
    void* pixels = nullptr;
    // Typed as predicted: the ring may drop what is before it.
    const Slot slot = TakeFrameBuffer(frame, CMbcVideoQueue::kTypePredicted, &pixels);
    if (slot == Slot::Full)
        return Outcome::Full;
    if (slot == Slot::Never)
        return Outcome::Done;
    const auto bytes = static_cast<std::size_t>(m_videoQueue->GetBufferSize());
    void* previous = nullptr;
    if (frame > 0 && m_videoQueue->GetFrame(frame - 1, &previous) == CMbcVideoQueue::kDone && previous != pixels)
        std::memcpy(pixels, previous, bytes);
    else
        std::memset(pixels, 0, bytes);
    if (slot == Slot::Ready)
        m_videoQueue->CompleteFrame(frame, CMbcVideoQueue::kTypePredicted);
    ReleaseIfPassed(frame);
    return Outcome::Done;
}

CMbcMovie::Outcome CMbcMovie::RepeatFrame(std::uint32_t frame) {
    void* probe = nullptr;
    const std::uint32_t state = m_videoQueue->GetFrame(frame, &probe);
    if (state == CMbcVideoQueue::kDone || state == CMbcVideoQueue::kTooOld)
        return Outcome::Done;
    if (state == CMbcVideoQueue::kNotDecoded) {
        if (m_videoQueue->RepeatPreviousFrame(frame) == CMbcVideoQueue::kDone) {
            ReleaseIfPassed(frame);
            return Outcome::Done;
        }
        return CopyPreviousFrame(frame); // the oldest entry: nothing before it
    }
    if (state == CMbcVideoQueue::kEmpty)
        return CopyPreviousFrame(frame);
    // A run of repeats keeps every entry since the last key or predicted
    // frame; when the ring could not take one more frame after this one, a
    // copy takes its place so that the run cannot fill the ring for good.
    if (frame < 0xFFFFFFFFu && m_videoQueue->CanEverHold(frame + 1)) {
        const std::uint32_t code = m_videoQueue->RepeatPreviousFrame(frame);
        if (code == CMbcVideoQueue::kDone) {
            ReleaseIfPassed(frame);
            return Outcome::Done;
        }
        if (code == CMbcVideoQueue::kFull)
            return Outcome::Full;
        // Not next to the newest frame: the group's end fills the gap.
        return Outcome::Done;
    }
    return CopyPreviousFrame(frame);
}

CMbcMovie::Outcome CMbcMovie::CodedFrame(std::uint32_t frame, std::uint32_t type) {
    void* probe = nullptr;
    const std::uint32_t state = m_videoQueue->GetFrame(frame, &probe);
    // A frame decoded already (a repeated frame number) or dropped already is
    // not written again: its entry may be on screen or gone.
    if (state == CMbcVideoQueue::kDone || state == CMbcVideoQueue::kTooOld) {
        m_reader->Consume();
        return Outcome::Done;
    }
    void* pixels = nullptr;
    const Slot slot = TakeFrameBuffer(frame, static_cast<std::uint16_t>(type), &pixels);
    if (slot == Slot::Full)
        return Outcome::Full;
    if (slot == Slot::Never) {
        // Used up; the group's end fills the frame.
        m_reader->Consume();
        return Outcome::Done;
    }
    const MbcFrameHeader& header = m_reader->GetHeader();
    const bool inter = type != kMbcFrameKey;
    void* backward = nullptr;
    void* forward = nullptr;
    bool ok = !m_reader->IsPayloadTruncated() && m_reader->GetPayload() != nullptr;
    if (ok && inter) {
        const std::uint32_t back = MbcBackwardDistance(header.frameWord);
        ok = back <= frame && m_videoQueue->GetFrame(frame - back, &backward) == CMbcVideoQueue::kDone;
        if (ok && type == kMbcFrameBidirectional) {
            const std::uint64_t ahead = std::uint64_t{frame} + MbcForwardDistance(header.frameWord);
            ok = ahead < m_header.frameCount &&
                 m_videoQueue->GetFrame(static_cast<std::uint32_t>(ahead), &forward) == CMbcVideoQueue::kDone;
        } else {
            forward = backward;
        }
        // A frame completed early above is no reference of its own.
        ok = ok && backward != pixels && forward != pixels;
    }
    if (ok)
        ok = DecodeMbcPayload(m_codecs, inter, inter ? m_header.interMatrix : m_header.intraMatrix,
                              m_reader->GetPayload(), header.payloadSize, static_cast<std::uint8_t*>(pixels),
                              static_cast<const std::uint8_t*>(backward), static_cast<const std::uint8_t*>(forward));
    // Every failure comes before the first stored macroblock, so a cleared
    // picture is what was decoded; the record is used up either way so a bad
    // one cannot stall the movie.
    if (!ok)
        std::memset(pixels, 0, static_cast<std::size_t>(m_videoQueue->GetBufferSize()));
    if (slot == Slot::Ready)
        m_videoQueue->CompleteFrame(frame, static_cast<std::uint16_t>(type));
    ReleaseIfPassed(frame);
    m_reader->Consume();
    return Outcome::Done;
}

CMbcMovie::Outcome CMbcMovie::DecodeKeyFrame(std::uint32_t frame) {
    return CodedFrame(frame, kMbcFrameKey);
}

CMbcMovie::Outcome CMbcMovie::DecodeInterFrame(std::uint32_t frame) {
    return CodedFrame(frame, MbcFrameTypeOf(m_reader->GetHeader().frameWord));
}

CMbcMovie::Outcome CMbcMovie::HandleRecord(bool markOnly, std::uint32_t* frame, std::uint32_t* type) {
    if (!m_reader->IsPending())
        m_reader->Read();
    const MbcFrameHeader& header = m_reader->GetHeader();
    *type = MbcFrameTypeOf(header.frameWord);
    const std::uint64_t number = std::uint64_t{m_index[m_groupIndex].firstFrame} + MbcFrameNumber(header.frameWord);
    *frame = static_cast<std::uint32_t>(std::min<std::uint64_t>(number, 0xFFFFFFFFu));
    if (*type == 0) {
        // Nothing pending: the region ended (the group has no more records)
        // or an empty record, counted as one.
        if (m_videoStream->GetPosition() < m_videoStream->GetSize())
            return Outcome::Done;
        // The last group's records ran out before the frames it claims: the
        // movie ends after the last frame that had a record, whatever the
        // index and the header promised.
        if (m_groupIndex + 1 == m_index.size())
            EndDataAt(static_cast<std::uint32_t>(m_lastDataFrame + 1));
        return Outcome::End;
    }
    if (number != *frame || !FrameInGroup(*frame)) {
        m_reader->Consume();
        *type = 0;
        return Outcome::Done;
    }
    m_lastDataFrame = std::max<std::int64_t>(m_lastDataFrame, *frame);
    switch (*type) {
    case kMbcFrameKey:
        return DecodeKeyFrame(*frame);
    case kMbcFramePredicted:
        return DecodeInterFrame(*frame);
    case kMbcFrameBidirectional:
        if (markOnly) {
            void* probe = nullptr;
            if (m_videoQueue->GetFrame(*frame, &probe) == CMbcVideoQueue::kNotDecoded) {
                m_videoQueue->CompleteFrame(*frame, CMbcVideoQueue::kTypeBidirectional);
                ReleaseIfPassed(*frame);
            }
            m_reader->Consume();
            return Outcome::Done;
        }
        return DecodeInterFrame(*frame);
    default:
        // A repeat, or a type nobody writes, which shows the previous frame
        // as the best guess.
        if (RepeatFrame(*frame) == Outcome::Full)
            return Outcome::Full;
        m_reader->Consume();
        return Outcome::Done;
    }
}

void CMbcMovie::EndDataAt(std::uint32_t end) {
    if (end >= m_endFrame)
        return;
    m_endFrame = end;
    // The sound up to the new end is queued; none after it is.
    if (m_audioQueue && m_audioFramePosition < end) {
        m_audioFramePosition = end;
        FillAudio(end);
    }
}

// ---- Seeking ----

bool CMbcMovie::SeekInternal(std::uint32_t target) {
    CScopedLock lock(m_lock);
    const std::uint32_t frames = m_endFrame;
    const auto groups = static_cast<std::uint32_t>(m_index.size());
    if (target >= frames) {
        m_groupIndex = groups;
        m_framesInGroup = 0;
        m_sealing = false;
        m_currentFrame = m_audioFramePosition = frames;
        m_videoQueue->Reset(frames);
        return true;
    }
    const std::uint32_t wanted = std::min<std::uint32_t>(4, frames - target);
    std::uint32_t group = 0;
    while (group < groups &&
           !(target >= m_index[group].firstFrame && target - m_index[group].firstFrame < m_index[group].frameCount))
        ++group;
    if (group == groups)
        return false;
    m_videoQueue->Reset(m_index[group].firstFrame);
    // Frames before the target are released as they complete.
    m_currentFrame = target;
    StartGroup(group);
    const std::uint32_t wantedMask = (1u << wanted) - 1;
    std::uint32_t doneMask = 0;
    bool beyond = false;
    // The furthest frame the look-ahead decoded: the sound is queued up to
    // there, as the decode thread does after each record.
    std::uint64_t furthest = std::uint64_t{target} + wanted;
    while (m_groupIndex < groups && doneMask != wantedMask) {
        if (m_sealing || m_index[m_groupIndex].frameCount == 0) {
            // A fill that waits for the reader goes on in the decode thread.
            if (EndGroup() == Outcome::Full)
                break;
            continue;
        }
        std::uint32_t frame = 0, type = 0;
        const Outcome outcome = HandleRecord(!beyond, &frame, &type);
        // The record waits for the reader; the decode thread goes on with it.
        if (outcome == Outcome::Full)
            break;
        if (outcome == Outcome::End) {
            EndGroup();
            continue;
        }
        if ((type == kMbcFrameKey || type == kMbcFramePredicted) && frame > target)
            beyond = true;
        CountRecord();
        furthest = std::max<std::uint64_t>(furthest, std::min<std::uint64_t>(std::uint64_t{frame} + 1, frames));
        if (type != 0 && frame >= target && frame - target < wanted)
            doneMask |= 1u << (frame - target);
    }
    // Sealed frames count as there too.
    for (std::uint32_t i = 0; i < wanted; ++i) {
        void* pixels = nullptr;
        if (m_videoQueue->GetFrame(target + i, &pixels) == CMbcVideoQueue::kDone)
            doneMask |= 1u << i;
    }
    m_currentFrame = target;
    if (!m_audioQueue)
        return true;
    m_audioFramePosition = target;
    m_audioSamplePosition = MulDiv(SaturatingMul(target, m_sampleRate), m_header.scale, m_header.rate);
    m_audioQueue->Reset(0);
    m_wbcf->Seek(static_cast<std::uint32_t>(std::min<std::uint64_t>(m_audioSamplePosition, 0xFFFFFFFFu)));
    // Sound the queue cannot hold yet is read as its buffers come back.
    FillAudio(static_cast<std::uint32_t>(furthest));
    return true;
}

// ---- Audio ----

bool CMbcMovie::FillAudio(std::uint32_t frame) {
    if (!m_audioQueue || !m_wbcf)
        return false;
    const std::uint64_t goal = MulDiv(SaturatingMul(frame, m_sampleRate), m_header.scale, m_header.rate);
    if (m_audioSamplePosition >= goal)
        return true;
    CScopedLock lock(m_lock);
    const std::uint64_t chunk =
        std::min<std::uint64_t>(std::max<std::uint64_t>(m_audioBufferBytes / m_blockAlign, 1), 0xFFFFFFFFu);
    std::uint64_t remaining = goal - m_audioSamplePosition;
    while (remaining > 0) {
        const std::uint64_t n = std::min(remaining, chunk);
        void* buffer = nullptr;
        // A full queue: what was queued stays, and the position moves by it,
        // so sound is neither repeated nor skipped at the next fill.
        if (m_audioQueue->AcquireWriteBuffer(&buffer) != CMbcAudioQueue::kDone || buffer == nullptr)
            return false;
        std::uint32_t got = 0;
        m_wbcf->Read(buffer, static_cast<std::uint32_t>(n), &got);
        if (got < n)
            std::memset(static_cast<std::uint8_t*>(buffer) + std::uint64_t{got} * m_blockAlign, 0,
                        static_cast<std::size_t>((n - got) * m_blockAlign));
        m_audioQueue->SetBufferBytes(buffer, n * m_blockAlign);
        m_audioSamplePosition += n;
        remaining -= n;
    }
    m_audioFramePosition = frame;
    m_audioSamplePosition = goal;
    return true;
}

// ---- The decode thread ----

void CMbcMovie::DecodeThreadEntry(void* self) {
    static_cast<CMbcMovie*>(self)->DecodeThread();
}

void CMbcMovie::DecodeThread() {
    while (!m_thread->IsStopRequested()) {
        bool idle = false;
        bool paced = false;
        {
            CScopedLock lock(m_lock);
            if (!m_videoQueue || !m_reader || m_groupIndex >= m_index.size()) {
                idle = true;
            } else if (m_sealing || m_index[m_groupIndex].frameCount == 0) {
                idle = EndGroup() == Outcome::Full;
            } else {
                std::uint32_t frame = 0, type = 0;
                const Outcome outcome = HandleRecord(false, &frame, &type);
                if (outcome == Outcome::Full) {
                    idle = true;
                } else if (outcome == Outcome::End) {
                    idle = EndGroup() == Outcome::Full;
                } else {
                    idle = CountRecord() == Outcome::Full;
                    // The sound follows the furthest frame decoded, not the
                    // records counted: a seek's look-ahead has handled
                    // records of frames past those it counts.
                    const std::uint32_t end = m_endFrame;
                    if (m_audioQueue && m_audioFramePosition < end) {
                        const std::uint32_t before = m_audioFramePosition;
                        m_audioFramePosition = static_cast<std::uint32_t>(
                            std::max<std::uint64_t>(before, std::min<std::uint64_t>(std::uint64_t{frame} + 1, end)));
                        if (m_audioFramePosition / 4 != before / 4 || m_audioFramePosition == end)
                            FillAudio(m_audioFramePosition);
                    }
                    paced = std::uint64_t{frame} > std::uint64_t{m_currentFrame} + 4;
                }
            }
        }
        m_progress.Set();
        if (idle) {
            m_thread->Wait(INFINITE);
        } else if (paced) {
            const std::uint64_t half = MulDiv(m_header.scale, 1000, m_header.rate) / 2;
            m_thread->Wait(static_cast<std::uint32_t>(std::min<std::uint64_t>(half, INFINITE - 1)));
        }
    }
}
