#pragma once
// Media samples and the memory allocator that lends them. A sample whose
// last reference goes returns to its allocator instead of ending; GetBuffer
// waits for one to come back and fails once the allocator is decommitted,
// which also wakes every waiting caller.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/media_interfaces.h"
#include "platform/media/unknown_base.h"

namespace platform::media {

class CBaseAllocator;

class CMediaSample final : public IMediaSample {
public:
    CMediaSample(CBaseAllocator* allocator, std::uint8_t* buffer, std::int32_t size);
    ~CMediaSample();

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    // The last reference hands the sample back to its allocator.
    ULONG Release() override;

    HRESULT GetPointer(std::uint8_t** buffer) override;
    std::int32_t GetSize() override { return m_size; }
    HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* end) override;
    HRESULT IsSyncPoint() override { return m_sync ? S_OK : S_FALSE; }
    HRESULT SetSyncPoint(BOOL sync) override;
    HRESULT IsPreroll() override { return m_preroll ? S_OK : S_FALSE; }
    HRESULT SetPreroll(BOOL preroll) override;
    std::int32_t GetActualDataLength() override { return m_actual; }
    HRESULT SetActualDataLength(std::int32_t length) override;
    HRESULT GetMediaType(AM_MEDIA_TYPE** type) override;
    HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT IsDiscontinuity() override { return m_discontinuity ? S_OK : S_FALSE; }
    HRESULT SetDiscontinuity(BOOL discontinuity) override;
    HRESULT GetMediaTime(std::int64_t* start, std::int64_t* end) override;
    HRESULT SetMediaTime(const std::int64_t* start, const std::int64_t* end) override;

    // Clears times, flags and the type for the next borrower.
    void ResetForReuse();
    // Points the sample at other memory (an allocator of its own kind).
    void SetPointer(std::uint8_t* buffer, std::int32_t size);

private:
    CBaseAllocator* m_allocator;
    std::uint8_t* m_buffer;
    std::int32_t m_size;
    std::int32_t m_actual;
    std::atomic<ULONG> m_ref{0};
    REFERENCE_TIME m_start = 0;
    REFERENCE_TIME m_end = 0;
    std::int64_t m_mediaStart = 0;
    std::int64_t m_mediaEnd = 0;
    bool m_startValid = false;
    bool m_endValid = false;
    bool m_mediaTimeValid = false;
    bool m_sync = false;
    bool m_preroll = false;
    bool m_discontinuity = false;
    AM_MEDIA_TYPE* m_type = nullptr;
};

// The lending and waiting part of an allocator; the memory itself comes
// from Alloc/Free of the concrete kind.
class CBaseAllocator : public CUnknown, public IMemAllocator {
public:
    explicit CBaseAllocator(const char* name);
    ~CBaseAllocator() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    HRESULT SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
    HRESULT Commit() override;
    // Samples lent out stay valid; their memory goes once all are back.
    HRESULT Decommit() override;
    HRESULT GetBuffer(IMediaSample** sample, const REFERENCE_TIME* start, const REFERENCE_TIME* end,
                      std::uint32_t flags) override;
    HRESULT ReleaseBuffer(IMediaSample* sample) override;

    bool IsCommitted() const;
    // Samples lent out and not yet back.
    std::int32_t Outstanding() const;

protected:
    // Under the lock: builds m_all / m_free from the properties.
    virtual HRESULT Alloc() = 0;
    // Under the lock, with every sample back.
    virtual void Free() = 0;

    mutable std::mutex m_lock;
    std::condition_variable m_sampleBack;
    ALLOCATOR_PROPERTIES m_props{};
    bool m_propsSet = false;
    bool m_committed = false;
    bool m_decommitPending = false;
    bool m_allocated = false;
    std::vector<std::unique_ptr<CMediaSample>> m_all;
    std::vector<CMediaSample*> m_free;
};

// Samples over one block of heap memory, each buffer aligned as asked
// with its prefix in front.
class CMemAllocator final : public CBaseAllocator {
public:
    CMemAllocator();
    ~CMemAllocator() override;

    // A new allocator with one reference for the caller.
    static IMemAllocator* Create();

    HRESULT SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;

private:
    HRESULT Alloc() override;
    void Free() override;

    std::unique_ptr<std::uint8_t[]> m_memory;
};

} // namespace platform::media
