// The spare-buffer ring shared by the decoded-media queues.
#include "movie/queues/media_queue.h"

#include <cstdlib>
#include <limits>

#include "image/codec/bit_stream.h"

namespace {

constexpr std::uint64_t kLargestBuffer = std::uint64_t{1} << 40;
constexpr std::uint64_t kUnallocatable = std::numeric_limits<std::uint64_t>::max();

// A ring of capacity 0 would divide by zero; one slot holds nothing either.
std::uint64_t RingCapacity(std::uint64_t capacity) {
    return capacity == 0 ? 1 : capacity;
}

std::uint64_t RoundUp16(std::uint32_t value) {
    return (std::uint64_t{value} + 15) & ~std::uint64_t{15};
}

// a × b, or kUnallocatable when the product does not fit.
std::uint64_t MulOrMax(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > kUnallocatable / a)
        return kUnallocatable;
    return a * b;
}

} // namespace

CMediaQueue::CMediaQueue(std::uint64_t bufferBytes, std::uint64_t capacity)
    : m_spare(new void*[RingCapacity(capacity)]()), m_capacity(RingCapacity(capacity)), m_bufferSize(bufferBytes) {}

CMediaQueue::CMediaQueue(std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel, std::uint64_t capacity)
    : CMediaQueue(0, capacity) {
    const std::uint64_t width16 = RoundUp16(width);
    const std::uint64_t height16 = RoundUp16(height);
    constexpr std::uint64_t kLargest16 = 0xFFFFFFF0u;
    m_width = static_cast<std::uint32_t>(width16 > kLargest16 ? kLargest16 : width16);
    m_height = static_cast<std::uint32_t>(height16 > kLargest16 ? kLargest16 : height16);
    const std::uint64_t bytesPerPixel = (std::uint64_t{bitsPerPixel} + 7) / 8;
    // A size that cannot be represented must make every allocation fail, not
    // wrap to a small buffer that the decoder would overrun.
    if (width16 > kLargest16 || height16 > kLargest16)
        m_bufferSize = kUnallocatable;
    else
        m_bufferSize = MulOrMax(MulOrMax(bytesPerPixel, width16), height16);
}

CMediaQueue::~CMediaQueue() {
    FreeSpareBuffers();
}

std::uint64_t CMediaQueue::GetSpareCount() const {
    return (m_write + m_capacity - m_read) % m_capacity;
}

void* CMediaQueue::TakeSpare() {
    if (m_read == m_write)
        return nullptr;
    void* buffer = m_spare[m_read];
    m_spare[m_read] = nullptr;
    m_read = (m_read + 1) % m_capacity;
    return buffer;
}

void* CMediaQueue::AcquireAlignedBuffer(void** raw) {
    if (raw == nullptr)
        return nullptr;
    if (void* spare = TakeSpare()) {
        *raw = spare;
        return reinterpret_cast<void*>((reinterpret_cast<std::uintptr_t>(spare) + 15) & ~std::uintptr_t{15});
    }
    return AllocAligned16(raw, m_bufferSize);
}

void* CMediaQueue::AcquireBuffer() {
    if (void* spare = TakeSpare())
        return spare;
    // The same ceiling as the aligned allocations.
    if (m_bufferSize > kLargestBuffer)
        return nullptr;
    // malloc(0) may answer null; a queue of empty buffers still hands out one.
    return std::malloc(m_bufferSize == 0 ? 1 : static_cast<std::size_t>(m_bufferSize));
}

void CMediaQueue::RecycleBuffer(void* raw) {
    if (raw == nullptr)
        return;
    if ((m_write + 1) % m_capacity == m_read) {
        std::free(raw);
        return;
    }
    m_spare[m_write] = raw;
    m_write = (m_write + 1) % m_capacity;
}

void CMediaQueue::FreeSpareBuffers() {
    while (void* spare = TakeSpare())
        std::free(spare);
    m_read = 0;
    m_write = 0;
}
