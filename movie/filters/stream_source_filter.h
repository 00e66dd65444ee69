#pragma once
// CStreamSourceFilter: a source filter whose one output pin, "SourceOutput",
// serves an IAsyncByteStream through IAsyncReader. Reads requested through
// the pin go through the filter's read queue. Sample times carry byte
// positions: one byte per second in 100-ns units.
//
// A downstream pin must ask for IAsyncReader while connecting, else the
// connection is refused with VFW_E_NO_TRANSPORT.

#include <cstdint>
#include <memory>

#include "movie/filters/async_byte_stream.h"
#include "movie/filters/async_read_queue.h"
#include "platform/media/base_filter.h"
#include "platform/media/media_interfaces.h"

// {5A407C58-92FE-11DA-BE20-005056C00008}
inline constexpr CLSID CLSID_StreamSourceFilter = {
    0x5A407C58, 0x92FE, 0x11DA, {0xBE, 0x20, 0x00, 0x50, 0x56, 0xC0, 0x00, 0x08}};

// One byte of the stream per unit of this many 100-ns ticks.
inline constexpr std::int64_t kStreamBytePeriod = 10000000;

class CStreamSourceFilter;

class CStreamSourceOutputPin : public platform::media::CBasePin, public IAsyncReader {
public:
    CStreamSourceOutputPin(HRESULT* result, CStreamSourceFilter* filter, CAsyncReadQueue* queue,
                           platform::media::CCritSec* lock);

    DECLARE_IUNKNOWN
    // IAsyncReader marks that the peer will pull from us.
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    HRESULT GetMediaType(int position, platform::media::CMediaType* type) override;
    HRESULT CheckMediaType(const platform::media::CMediaType* type) override;

    // Through the filter's ConnectOutput.
    HRESULT Connect(IPin* receiver, const AM_MEDIA_TYPE* type) override;
    HRESULT ConnectBase(IPin* receiver, const AM_MEDIA_TYPE* type);

    // IAsyncReader; BeginFlush and EndFlush serve IPin as well.
    HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props, IMemAllocator** actual) override;
    // The sample's times give the bytes. A range that runs past the end is
    // cut there (nothing past it is read); a range wider than the sample's
    // buffer, or one that starts before 0 or ends before it starts, is
    // refused.
    HRESULT Request(IMediaSample* sample, DWORD_PTR user) override;
    HRESULT WaitForNext(std::uint32_t milliseconds, IMediaSample** sample, DWORD_PTR* user) override;
    HRESULT SyncReadAligned(IMediaSample* sample) override;
    HRESULT SyncRead(std::int64_t position, std::int32_t length, std::uint8_t* buffer) override;
    HRESULT Length(std::int64_t* total, std::int64_t* available) override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    bool ReaderQueried() const { return m_readerQueried != 0; }

private:
    // The byte range of a sample, cut at the end of the data, checked
    // against its buffer and the stream's alignment.
    HRESULT PrepareSample(IMediaSample* sample, std::int64_t* position, std::uint32_t* length, std::uint8_t** buffer);

    CStreamSourceFilter* m_owner;
    CAsyncReadQueue* m_queue;
    std::uint32_t m_readerQueried = 0;
};

class CStreamSourceFilter : public platform::media::CBaseFilter {
public:
    // `outer` must be null: nothing here aggregates. The stream is not
    // owned and must outlive the filter's reads (see StopReads).
    CStreamSourceFilter(const char* objectName, IUnknown* outer, HRESULT* result, IAsyncByteStream* stream);
    ~CStreamSourceFilter() override;

    int GetPinCount() override { return 1; }
    platform::media::CBasePin* GetPin(int n) override;

    // The type the pin offers; the concrete filter fills it.
    virtual platform::media::CMediaType* LoadType() { return &m_loadType; }
    virtual HRESULT ConnectOutput(IPin* receiver, const AM_MEDIA_TYPE* type);

    CStreamSourceOutputPin* OutputPin() const { return m_pin.get(); }
    CAsyncReadQueue* ReadQueue() const { return m_queue.get(); }

protected:
    // Ends the read worker; a concrete filter calls it before its stream or
    // the stream's file goes away.
    void StopReads();

    platform::media::CCritSec m_filterLock;
    std::unique_ptr<CAsyncReadQueue> m_queue;
    platform::media::CMediaType m_loadType;
    std::unique_ptr<CStreamSourceOutputPin> m_pin;
};
