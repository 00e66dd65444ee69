#pragma once
// CMbcFrameReader: reads the video region one frame record at a time into a
// payload buffer that keeps four zero bytes after the payload.

#include <cstdint>
#include <memory>

#include "movie/mbc/mbc_format.h"
#include "movie/mbc/mbc_sub_stream.h"

class CMbcFrameReader {
public:
    // The sub-stream is borrowed.
    explicit CMbcFrameReader(CMbcSubStream* video) : m_video(video) {}
    CMbcFrameReader(const CMbcFrameReader&) = delete;
    CMbcFrameReader& operator=(const CMbcFrameReader&) = delete;

    // Reads the next record unless one is pending (then false). At the end
    // of the region the header stays zero. A payload that runs past the
    // region (or cannot be held) is not read: the region is skipped to its
    // end and IsPayloadTruncated tells the caller to drop the record.
    bool Read();
    // Steps over the next record without touching the pending one; false
    // when no whole record header was left.
    bool Skip();
    // Drops the pending record.
    void Consume();
    void FreeBuffer();

    bool IsPending() const { return MbcFrameTypeOf(m_header.frameWord) != 0; }
    const MbcFrameHeader& GetHeader() const { return m_header; }
    // Payload bytes followed by four zero bytes; null before the first
    // payload.
    const std::uint8_t* GetPayload() const { return m_buffer.get(); }
    std::uint64_t GetCapacity() const { return m_capacity; }
    // The pending record's payload did not come whole: it ran past the
    // region, the file ended early or the buffer could not be had.
    bool IsPayloadTruncated() const { return m_truncated; }
    CMbcSubStream* GetSubStream() const { return m_video; }

private:
    bool ReadRecordHeader(MbcFrameHeader* header);

    CMbcSubStream* m_video;
    MbcFrameHeader m_header{};
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::uint64_t m_capacity = 0;
    bool m_truncated = false;
};
