/*
 * Serves a byte vector held in memory as a one-pin source, so that a splitter can be fed without a
 * disk file or a reading thread. The filter creates its pin and shares its lock with it; the pin
 * offers the single media type it was built for and answers a query for IAsyncReader with itself.
 * A connected reader learns the size from Length and fetches data with SyncRead, which copies
 * straight out of the vector. Queued requests are refused.
 */
#pragma once
// A source filter for the splitter tests whose output pin serves the bytes
// of a file through IAsyncReader, as stream bytes of one subtype.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/base_filter.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_interfaces.h"

namespace bytes_source {

class BytesSourcePin final : public platform::media::CBasePin, public IAsyncReader {
public:
    BytesSourcePin(platform::media::CBaseFilter* filter, platform::media::CCritSec* lock, const GUID& subtype,
                   std::vector<std::uint8_t> bytes)
        : CBasePin(nullptr, filter, lock, nullptr, u"Output", PINDIR_OUTPUT), m_subtype(subtype),
          m_bytes(std::move(bytes)) {}

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        // Answered here before the base class is asked; the cast picks the IAsyncReader part of
        // the object, whose address differs from that of the pin part.
        if (iid == IID_IAsyncReader)
            return platform::media::GetInterface(static_cast<IAsyncReader*>(this), object);
        return CBasePin::NonDelegatingQueryInterface(iid, object);
    }
    HRESULT CheckMediaType(const platform::media::CMediaType* type) override {
        return type->majortype == MEDIATYPE_Stream && type->subtype == m_subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, platform::media::CMediaType* type) override {
        // There is one type, at position 0; any other position ends the caller's enumeration.
        if (position != 0)
            return VFW_S_NO_MORE_ITEMS;
        type->InitMediaType();
        type->SetType(MEDIATYPE_Stream);
        type->SetSubtype(m_subtype);
        return S_OK;
    }
    HRESULT RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*, IMemAllocator**) override { return E_NOTIMPL; }
    HRESULT Request(IMediaSample*, DWORD_PTR) override { return E_NOTIMPL; }
    HRESULT WaitForNext(std::uint32_t, IMediaSample**, DWORD_PTR*) override { return E_NOTIMPL; }
    HRESULT SyncReadAligned(IMediaSample*) override { return E_NOTIMPL; }
    HRESULT SyncRead(std::int64_t position, std::int32_t length, std::uint8_t* buffer) override {
        const auto size = static_cast<std::int64_t>(m_bytes.size());
        // All or nothing: a range reaching past the end fails and is not shortened. With 10 bytes,
        // position 8 and length 2 works, length 3 does not.
        if (position < 0 || length < 0 || position + length > size)
            return E_FAIL;
        std::copy_n(m_bytes.begin() + position, length, buffer);
        return S_OK;
    }
    HRESULT Length(std::int64_t* total, std::int64_t* available) override {
        *total = static_cast<std::int64_t>(m_bytes.size());
        if (available != nullptr)
            *available = *total;
        return S_OK;
    }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }

private:
    GUID m_subtype;
    std::vector<std::uint8_t> m_bytes;
};

class BytesSource final : public platform::media::CBaseFilter {
public:
    BytesSource(const GUID& subtype, std::vector<std::uint8_t> bytes) : CBaseFilter(nullptr, &m_lock, GUID_NULL) {
        pin = std::make_unique<BytesSourcePin>(this, &m_lock, subtype, std::move(bytes));
    }
    int GetPinCount() override { return 1; }
    platform::media::CBasePin* GetPin(int n) override { return n == 0 ? pin.get() : nullptr; }

    // Declared before the pin, which holds its address: members are destroyed in reverse order, so
    // the lock outlives the pin.
    platform::media::CCritSec m_lock;
    std::unique_ptr<BytesSourcePin> pin;
};

} // namespace bytes_source
