// Reading, skipping and dropping frame records.
#include "movie/mbc/mbc_frame_reader.h"

#include <cstring>
#include <new>

// A short read clears the header, so its type is 0 and nothing counts as pending.
bool CMbcFrameReader::ReadRecordHeader(MbcFrameHeader* header) {
    std::uint8_t bytes[kMbcFrameHeaderSize];
    std::uint32_t done = 0;
    m_video->Read(bytes, sizeof bytes, &done);
    if (done < sizeof bytes) {
        *header = MbcFrameHeader{};
        return false;
    }
    ParseMbcFrameHeader(bytes, header);
    return true;
}

bool CMbcFrameReader::Read() {
    if (IsPending())
        return false;
    m_truncated = false;
    // The result can be ignored: at the end of the region the cleared header has payload size 0,
    // and the check below returns true with nothing pending.
    ReadRecordHeader(&m_header);
    const std::uint64_t size = m_header.payloadSize;
    if (size == 0)
        return true;
    const std::uint64_t left = m_video->GetSize() - m_video->GetPosition();
    if (size > left) {
        m_truncated = true;
        m_video->SetPosition(m_video->GetSize());
        return true;
    }
    if (m_capacity < size) {
        // Freed first so that the old and the new buffer never exist together; the old payload is
        // no longer needed.
        FreeBuffer();
        // Sizes in 64 bits: near 4 GiB the rounded size must not wrap.
        const std::uint64_t bytes = (size + 1027) & ~std::uint64_t{1023};
        m_buffer.reset(new (std::nothrow) std::uint8_t[bytes]);
        if (m_buffer == nullptr) {
            m_truncated = true;
            // Steps over the payload so that the next read starts at a record header.
            m_video->SetPosition(m_video->GetPosition() + size);
            return true;
        }
        // The size is rounded up to a multiple of 1024 with four bytes kept back for the zeros:
        // size 1020 takes 1024 bytes, size 1021 takes 2048 and gives a capacity of 2044.
        m_capacity = bytes - 4;
    }
    std::uint64_t got = 0;
    while (got < size) {
        const std::uint64_t want = size - got > 0x40000000u ? 0x40000000u : size - got;
        std::uint32_t done = 0;
        m_video->Read(m_buffer.get() + got, static_cast<std::uint32_t>(want), &done);
        if (done == 0)
            break;
        got += done;
    }
    if (got < size) {
        // The file ended inside the region: what is missing reads as zeros
        // and the record is bad data.
        std::memset(m_buffer.get() + got, 0, static_cast<std::size_t>(size - got));
        m_truncated = true;
    }
    std::memset(m_buffer.get() + size, 0, 4);
    return true;
}

bool CMbcFrameReader::Skip() {
    MbcFrameHeader next{};
    if (!ReadRecordHeader(&next))
        return false;
    // Clamped so that an oversized payload moves to the region's end and not beyond it.
    const std::uint64_t left = m_video->GetSize() - m_video->GetPosition();
    m_video->SetPosition(m_video->GetPosition() + (next.payloadSize < left ? next.payloadSize : left));
    return true;
}

// Clearing the frame word makes the type 0, which is what IsPending tests; the buffer stays for
// the next payload.
void CMbcFrameReader::Consume() {
    m_header.frameWord = 0;
    m_header.payloadSize = 0;
    m_truncated = false;
}

void CMbcFrameReader::FreeBuffer() {
    m_buffer.reset();
    m_capacity = 0;
}
