#pragma once
// IAsyncByteStream: the byte source behind the stream source filter. The
// read queue's worker and synchronous readers both call it, so each
// SetPointer + Read pair is made between Lock and Unlock.

#include <cstdint>

#include "platform/media/media_type.h"

class IAsyncByteStream {
public:
    virtual ~IAsyncByteStream() = default;

    // The type the filter announces: a copy of `given` when there is one.
    virtual HRESULT GetMediaType(platform::media::CMediaType* out, const AM_MEDIA_TYPE* given) = 0;
    virtual HRESULT SetPointer(std::int64_t position) = 0;
    // A short read is not an error.
    virtual HRESULT Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t* read) = 0;
    // Nonzero on success; `available` may be null.
    virtual int Size(std::int64_t* total, std::int64_t* available) = 0;
    // Positions, lengths and buffers of aligned reads are multiples of this.
    virtual std::uint32_t Alignment() = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};
