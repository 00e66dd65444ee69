// COggVideoQueue and COggAudioQueue: the rings between the Ogg decoder
// thread and the reader, with their spare buffers.
#include <algorithm>
#include <cstring>

#include "core/system/cpu.h"
#include "movie/splitters/ogg_movie_decoder.h"

namespace {

// Hands decoded pictures and sound from the decoder thread to the reader through two rings, whose
// indexes are guarded by a lock the owner passes in. PushFrame copies the decoder's planes into a
// buffer and PopFrame converts them for the reader; Fill gathers converted PCM into buffers that
// the reader looks at with Peek and gives back with Pop. Pictures are copied and converted outside
// the lock, so a reset counter tells PopFrame when a Reset came in between. Initialize picks the
// converters that PopFrame and Fill call, so it belongs before them.
constexpr std::uint32_t kFrameBitsPerPixel = 24;

// Adding 15 and clearing the low four bits takes 20 to 32, while 16 stays 16 and 0 stays 0.
std::uint64_t QueueRoundUp16(std::uint64_t v) {
    return (v + 15) & ~std::uint64_t{15};
}

void* PlainCopy(void* destination, const void* source, std::size_t n) {
    return std::memcpy(destination, source, n);
}

} // namespace

// Buffers are sized from the whole coded frame, while m_region keeps only the visible picture
// inside it, which is the part PopFrame converts. The decoder and the lock are borrowed and have
// to outlive the queue.
COggVideoQueue::COggVideoQueue(const th_info& info, th_dec_ctx* decoder, CCriticalSection* queueLock)
    : CMediaQueue(info.frame_width, info.frame_height, kFrameBitsPerPixel, kSpareBuffers), m_ring{},
      m_pixelFormat(info.pixel_fmt), m_decoder(decoder),
      m_lock(queueLock), m_region{info.pic_x, info.pic_y, info.pic_width, info.pic_height}, m_copy(&PlainCopy) {}

// Reset enters the same lock again, so it has to be a lock that its holder may take twice.
COggVideoQueue::~COggVideoQueue() {
    CScopedLock lock(*m_lock);
    Reset(0);
}

// 4:2:2 halves chroma in width only, so it shares the halved row converters with 4:2:0 but walks
// the frame row for row. RegionFits reads the chroma layout back from these two pointers, so a new
// converter has to be made known there too.
void COggVideoQueue::Initialize(std::uint32_t cpuFeatures) {
    const bool vector = (cpuFeatures & CpuFeature::Sse2) != 0;
    m_copy = vector ? &FastCopy : &PlainCopy;
    switch (m_pixelFormat) {
    case TH_PF_420:
        m_convertFrame = &OggFrame420;
        m_convertRow = vector ? &OggRowHalvedSse2 : &OggRowHalvedPlain;
        break;
    case TH_PF_422:
        m_convertFrame = &OggFrameRowPerRow;
        m_convertRow = vector ? &OggRowHalvedSse2 : &OggRowHalvedPlain;
        break;
    case TH_PF_444:
        m_convertFrame = &OggFrameRowPerRow;
        m_convertRow = vector ? &OggRowFullSse2 : &OggRowFullPlain;
        break;
    default:
        m_convertFrame = &OggFrame420;
        m_convertRow = &OggRowHalvedPlain;
        break;
    }
}

// Queued buffers are recycled before the spare ones are freed. The argument is ignored and the
// result is 0 in every case.
std::uint32_t COggVideoQueue::Reset(std::uint32_t) {
    CScopedLock lock(*m_lock);
    while (m_read != m_write) {
        RecycleBuffer(m_ring[m_read].raw);
        m_ring[m_read] = OggFrameRecord{};
        m_read = (m_read + 1) % kRingSize;
    }
    m_read = m_write = 0;
    FreeSpareBuffers();
    m_skipCount = 0;
    // PopFrame compares this count before and after converting, to notice that its frame belongs
    // to the time before a seek.
    ++m_resets;
    return 0;
}

// One slot stays unused, because equal indexes already mean empty: a ring of 8 would hold 7
// frames.
bool COggVideoQueue::IsFull() const {
    CScopedLock lock(*m_lock);
    return (m_write + 1) % kRingSize == m_read;
}

std::uint32_t COggVideoQueue::Count() const {
    CScopedLock lock(*m_lock);
    // Adding the ring size first keeps the unsigned difference from wrapping: with a ring of 8,
    // write 1 and read 6 give (1 + 8 - 6) % 8 = 3.
    return (m_write + kRingSize - m_read) % kRingSize;
}

// Each plane row by row at a compact stride (its width rounded up to 16),
// so a buffer of three frame-sized planes holds every pixel format.
bool COggVideoQueue::CopyPlanes(OggFrameRecord* record, const th_ycbcr_buffer planes) {
    // The space is summed before a buffer is taken, so a refusal here has nothing to give back. A
    // 4:2:0 frame of 640x480 needs 307200 + 2 * 76800 = 460800 bytes.
    std::uint64_t need = 0;
    for (int p = 0; p < 3; ++p) {
        if (planes[p].width <= 0 || planes[p].height <= 0 || planes[p].data == nullptr)
            return false;
        need +=
            QueueRoundUp16(static_cast<std::uint64_t>(planes[p].width)) * static_cast<std::uint64_t>(planes[p].height);
    }
    if (need > GetBufferSize())
        return false;
    void* raw = nullptr;
    std::uint8_t* at = nullptr;
    {
        CScopedLock lock(*m_lock);
        // Two pointers come back: the planes start at the aligned one, while raw is the one
        // RecycleBuffer is given later.
        at = static_cast<std::uint8_t*>(AcquireAlignedBuffer(&raw));
    }
    if (at == nullptr)
        return false;
    // Only this thread fills the buffer: the copy runs outside the lock.
    record->raw = static_cast<std::uint8_t*>(raw);
    // Only the width of each row is copied, so the padding up to the stride keeps whatever it
    // held. The source offset is computed signed, which lets a plane with a negative stride be
    // walked too.
    for (int p = 0; p < 3; ++p) {
        const th_img_plane& src = planes[p];
        const std::uint64_t stride = QueueRoundUp16(static_cast<std::uint64_t>(src.width));
        for (int row = 0; row < src.height; ++row)
            m_copy(at + stride * static_cast<std::uint64_t>(row),
                   src.data + static_cast<std::ptrdiff_t>(row) * src.stride, static_cast<std::size_t>(src.width));
        record->planes[p] = {src.width, src.height, static_cast<std::int32_t>(stride), at};
        at += stride * static_cast<std::uint64_t>(src.height);
    }
    return true;
}

std::uint32_t COggVideoQueue::PushFrame(bool decoded) {
    {
        CScopedLock lock(*m_lock);
        // Fullness is tested before the skip count, so a call refused with kFull doesn't use up a
        // skip.
        if ((m_write + 1) % kRingSize == m_read)
            return kFull;
        if (m_skipCount != 0) {
            --m_skipCount;
            return kSkipped;
        }
    }
    // A duplicated frame leaves the decoder's output as it was: its copy
    // repeats the previous picture.
    (void)decoded;
    OggFrameRecord record{};
    th_ycbcr_buffer planes;
    // A frame that can't be fetched or copied still takes a slot, as an empty record. PopFrame
    // then reports kNoPicture and still counts the frame, so the numbering keeps step with the
    // pushes.
    if (m_decoder == nullptr || th_decode_ycbcr_out(m_decoder, planes) != 0 || !CopyPlanes(&record, planes))
        record = OggFrameRecord{};
    // The room found above still holds as long as one thread pushes, because PopFrame and Reset
    // only make more.
    CScopedLock lock(*m_lock);
    m_ring[m_write] = record;
    m_write = (m_write + 1) % kRingSize;
    return kOk;
}

bool COggVideoQueue::RegionFits(const OggFrameRecord& record) const {
    const OggPlane* p = record.planes;
    // The edges are summed in 64 bits, so a large offset plus a large width can't wrap round and
    // seem to fit.
    const std::uint64_t right = std::uint64_t{m_region.x} + m_region.width;
    const std::uint64_t bottom = std::uint64_t{m_region.y} + m_region.height;
    if (m_region.width == 0 || m_region.height == 0 || right > static_cast<std::uint64_t>(p[0].width) ||
        bottom > static_cast<std::uint64_t>(p[0].height))
        return false;
    const bool halfWidth = m_convertRow != &OggRowFullPlain && m_convertRow != &OggRowFullSse2;
    const bool halfHeight = m_convertFrame == &OggFrame420;
    // Halving rounds up, since an odd edge still needs its last chroma sample: right 5 needs 3
    // columns and right 4 needs 2. The zero test above keeps right - 1 from wrapping.
    const std::uint64_t chromaRight = halfWidth ? (right - 1) / 2 + 1 : right;
    const std::uint64_t chromaBottom = halfHeight ? (bottom - 1) / 2 + 1 : bottom;
    for (int c = 1; c < 3; ++c) {
        if (chromaRight > static_cast<std::uint64_t>(p[c].width) ||
            chromaBottom > static_cast<std::uint64_t>(p[c].height))
            return false;
    }
    return true;
}

// Takes the oldest record under the lock, converts it without the lock and recycles its buffer
// under the lock again. With a null dst the frame is dropped but still counted.
std::uint32_t COggVideoQueue::PopFrame(std::uint8_t* dst, std::uint64_t dstStride,
                                       std::atomic<std::uint32_t>* currentFrame) {
    OggFrameRecord record{};
    std::uint64_t resets = 0;
    {
        CScopedLock lock(*m_lock);
        if (m_read == m_write)
            return kEmpty;
        record = m_ring[m_read];
        m_ring[m_read] = OggFrameRecord{};
        m_read = (m_read + 1) % kRingSize;
        resets = m_resets;
    }
    const bool picture = record.raw != nullptr && dst != nullptr && RegionFits(record);
    // Off the ring, the buffer is the reader's alone while it converts.
    if (picture)
        m_convertFrame(record, m_region, dst, dstStride, m_convertRow);
    CScopedLock lock(*m_lock);
    // The buffer goes back before the reset test, because the record has left the ring and an
    // early return would lose it.
    RecycleBuffer(record.raw);
    if (resets != m_resets)
        return kSeekedMeanwhile;
    if (currentFrame != nullptr)
        currentFrame->fetch_add(1);
    return picture ? kOk : kNoPicture;
}

// About a tenth of a second, rounded up to 256 frames, plus a little. For 44100 Hz stereo, 4410
// becomes 4608, and (4608 + 4 - 1) * 4 gives 18444 bytes. Zero channels give 0, which Fill turns
// away.
std::uint64_t COggAudioQueue::BufferBytesFor(std::uint64_t rate, std::uint64_t channels) {
    const std::uint64_t bytesPerFrame = channels * 2;
    return (((rate / 10 + 255) & ~std::uint64_t{255}) + bytesPerFrame - 1) * bytesPerFrame;
}

COggAudioQueue::COggAudioQueue(const vorbis_info& info, vorbis_dsp_state* dsp, CCriticalSection* queueLock,
                               std::uint64_t bufferBytes)
    : CMediaQueue(bufferBytes, kSpareBuffers), m_ring{}, m_channels(info.channels), m_dsp(dsp), m_lock(queueLock),
      m_bytesPerFrame(static_cast<std::uint64_t>(info.channels) * 2) {}

COggAudioQueue::~COggAudioQueue() {
    CScopedLock lock(*m_lock);
    Reset(0);
}

// The plain converter serves every channel count; the SSE2 ones are chosen only for mono and
// stereo.
void COggAudioQueue::Initialize(std::uint32_t cpuFeatures) {
    m_convert = &OggPcmPlain;
    if ((cpuFeatures & CpuFeature::Sse2) != 0) {
        if (m_channels == 1)
            m_convert = &OggPcmMonoSse2;
        else if (m_channels == 2)
            m_convert = &OggPcmStereoSse2;
    }
}

std::uint32_t COggAudioQueue::Reset(std::uint32_t) {
    CScopedLock lock(*m_lock);
    // The buffer being filled isn't in the ring yet, so the loop below wouldn't reach it.
    RecycleBuffer(m_filling);
    m_filling = nullptr;
    m_filled = 0;
    m_framesTaken = 0;
    while (m_read != m_write) {
        RecycleBuffer(m_ring[m_read].buffer);
        m_ring[m_read] = Entry{};
        m_read = (m_read + 1) % kRingSize;
    }
    m_read = m_write = 0;
    FreeSpareBuffers();
    return 0;
}

bool COggAudioQueue::IsFull() const {
    CScopedLock lock(*m_lock);
    return RingFull();
}

// Counts queued buffers only; the one still being filled is left out.
std::uint32_t COggAudioQueue::Count() const {
    CScopedLock lock(*m_lock);
    return (m_write + kRingSize - m_read) % kRingSize;
}

// Moves PCM from the Vorbis decoder into buffers until the PCM, the buffers or the ring run out.
// kFull can also come back after PCM was taken, when the last buffer found no slot.
std::uint32_t COggAudioQueue::Fill() {
    const std::uint64_t size = GetBufferSize();
    // Keeps the division for the room below from dividing by zero, and the loop from running with
    // buffers that can't hold one frame.
    if (m_bytesPerFrame == 0 || size < m_bytesPerFrame)
        return kEmpty;
    {
        CScopedLock lock(*m_lock);
        // A full buffer that found the ring full waits here for room.
        if (m_filling != nullptr && size - m_filled < m_bytesPerFrame) {
            if (RingFull())
                return kFull;
            m_ring[m_write] = {m_filling, m_filled};
            m_write = (m_write + 1) % kRingSize;
            m_filling = nullptr;
            m_filled = 0;
        }
        if (RingFull())
            return kFull;
    }
    float** pcm = nullptr;
    // This call only shows the waiting PCM; vorbis_synthesis_read is what consumes it.
    int n = vorbis_synthesis_pcmout(m_dsp, &pcm);
    if (n < 1)
        return kEmpty;
    bool took = false;
    for (;;) {
        if (m_filling == nullptr) {
            CScopedLock lock(*m_lock);
            m_filling = static_cast<std::uint8_t*>(AcquireBuffer());
            m_filled = 0;
            if (m_filling == nullptr)
                return took ? kOk : kEmpty; // the PCM stays for the next call
        }
        // Whole frames only: with 18444 bytes, 18000 of them filled and 4 a frame, 111 more fit.
        // There is room for at least one, as a full buffer was queued before this point.
        const std::size_t room = static_cast<std::size_t>((size - m_filled) / m_bytesPerFrame);
        const std::size_t taken = m_convert(reinterpret_cast<std::int16_t*>(m_filling + m_filled), pcm, m_channels, 0,
                                            static_cast<std::size_t>(n), room);
        // Only the converted frames are consumed, so the rest is shown again by the next pcmout
        // call.
        vorbis_synthesis_read(m_dsp, static_cast<int>(taken));
        m_framesTaken += taken;
        m_filled += taken * m_bytesPerFrame;
        took = took || taken != 0;
        if (size - m_filled < m_bytesPerFrame) {
            CScopedLock lock(*m_lock);
            if (RingFull())
                return kFull; // kept as the buffer being filled
            m_ring[m_write] = {m_filling, m_filled};
            m_write = (m_write + 1) % kRingSize;
            m_filling = nullptr;
            m_filled = 0;
        }
        n = vorbis_synthesis_pcmout(m_dsp, &pcm);
        if (n < 1)
            return took ? kOk : kEmpty;
    }
}

// Queues a buffer before it is full, for the tail of the sound. False means only that the ring has
// no room and the call can be repeated; having nothing to queue counts as success.
bool COggAudioQueue::QueuePartial() {
    CScopedLock lock(*m_lock);
    if (m_filling == nullptr || m_filled == 0)
        return true;
    if (RingFull())
        return false;
    m_ring[m_write] = {m_filling, m_filled};
    m_write = (m_write + 1) % kRingSize;
    m_filling = nullptr;
    m_filled = 0;
    return true;
}

// The buffer stays in the ring, so the pointer holds until the next Pop or Reset.
std::uint32_t COggAudioQueue::Peek(std::uint8_t** data, std::uint64_t* bytes) {
    CScopedLock lock(*m_lock);
    if (m_read == m_write)
        return kEmpty;
    *data = m_ring[m_read].buffer;
    *bytes = m_ring[m_read].bytes;
    return kOk;
}

std::uint32_t COggAudioQueue::Pop() {
    CScopedLock lock(*m_lock);
    if (m_read == m_write)
        return kEmpty;
    RecycleBuffer(m_ring[m_read].buffer);
    m_ring[m_read] = Entry{};
    m_read = (m_read + 1) % kRingSize;
    return kOk;
}
