// CBaseOutputPin and CBaseInputPin: allocators, delivery and streaming checks.

#include "platform/media/base_filter.h"
#include "platform/media/media_sample.h"

namespace platform::media {

// Carries out both ends of a sample connection between filters. The output side finds the peer's
// IMemInputPin in CheckConnect, settles a shared allocator in CompleteConnect, commits it in
// Active, and then hands out buffers and delivers samples. Samples travel through m_inputPin,
// while end of stream, flushes and segments go to m_connected. The input side keeps its own
// reference to the agreed allocator and tests each arriving sample against the connection, flush,
// stop and error state before a derived pin uses it.
CBaseOutputPin::CBaseOutputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
                               const char16_t* name)
    : CBasePin(objectName, filter, lock, result, name, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
    if (m_allocator != nullptr)
        m_allocator->Release();
    if (m_inputPin != nullptr)
        m_inputPin->Release();
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr))
        return hr;
    IMemInputPin* input = nullptr;
    hr = pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
    if (FAILED(hr))
        return hr;
    // The reference from the query is kept until BreakConnect or the destructor. A repeated check
    // replaces the one from an earlier attempt, so a single reference is held at a time.
    if (m_inputPin != nullptr)
        m_inputPin->Release();
    m_inputPin = input;
    return S_OK;
}

// Relies on CheckConnect having stored m_inputPin; the pin passed here is not looked at.
HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
    if (m_inputPin == nullptr)
        return E_UNEXPECTED;
    return DecideAllocator(m_inputPin, &m_allocator);
}

HRESULT CBaseOutputPin::BreakConnect() {
    if (m_allocator != nullptr) {
        // Decommitted before the release because the input pin holds a reference of its own, so
        // the allocator can outlive this one.
        m_allocator->Decommit();
        m_allocator->Release();
        m_allocator = nullptr;
    }
    if (m_inputPin != nullptr) {
        m_inputPin->Release();
        m_inputPin = nullptr;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
    if (pin == nullptr || allocator == nullptr)
        return E_POINTER;
    if (*allocator != nullptr) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    ALLOCATOR_PROPERTIES props{};
    // The answer is ignored on purpose: a pin may have no requirements, as CBaseInputPin answers
    // E_NOTIMPL, and the zeroed properties then stand, with the alignment raised from 0 to 1.
    pin->GetAllocatorRequirements(&props);
    if (props.cbAlign == 0)
        props.cbAlign = 1;

    // Sizes the allocator just got and offers it to the pin; a refused one
    // is let go. An allocator answered as null counts as refused.
    auto settle = [&](HRESULT hr) {
        if (SUCCEEDED(hr) && *allocator == nullptr)
            hr = E_POINTER;
        if (SUCCEEDED(hr))
            hr = DecideBufferSize(*allocator, &props);
        // Offered only once its buffers are sized. The 0 is the readOnly argument, so the pin
        // notes the samples as writable.
        if (SUCCEEDED(hr))
            hr = pin->NotifyAllocator(*allocator, 0);
        if (FAILED(hr) && *allocator != nullptr) {
            (*allocator)->Release();
            *allocator = nullptr;
            return hr;
        }
        return S_OK;
    };
    // The input pin's allocator first, then one of our own.
    if (SUCCEEDED(settle(pin->GetAllocator(allocator))))
        return S_OK;
    return settle(InitAllocator(allocator));
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator) {
    if (allocator == nullptr)
        return E_POINTER;
    *allocator = CMemAllocator::Create();
    return *allocator != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBaseOutputPin::Active() {
    if (m_allocator == nullptr)
        return VFW_E_NO_ALLOCATOR;
    return m_allocator->Commit();
}

// The error flag is cleared even when there is no allocator, so a failed run does not carry over
// into the next.
HRESULT CBaseOutputPin::Inactive() {
    m_bRunTimeError = false;
    if (m_allocator == nullptr)
        return VFW_E_NO_ALLOCATOR;
    return m_allocator->Decommit();
}

// End of stream and flushes run downstream, from an output pin to the input pin it is connected
// to. An output pin is never their target, so these three calls answer E_UNEXPECTED.
HRESULT CBaseOutputPin::EndOfStream() {
    return E_UNEXPECTED;
}

HRESULT CBaseOutputPin::BeginFlush() {
    return E_UNEXPECTED;
}

HRESULT CBaseOutputPin::EndFlush() {
    return E_UNEXPECTED;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                          std::uint32_t flags) {
    if (sample == nullptr)
        return E_POINTER;
    *sample = nullptr;
    if (m_allocator == nullptr)
        return VFW_E_NO_ALLOCATOR;
    return m_allocator->GetBuffer(sample, start, end, flags);
}

// The peer's answer goes back unchanged. S_FALSE, which CheckStreaming gives during a flush, is a
// success code, so a caller must compare with S_OK to notice that it should stop sending.
HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
    if (m_inputPin == nullptr)
        return VFW_E_NOT_CONNECTED;
    return m_inputPin->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    if (m_connected == nullptr)
        return VFW_E_NOT_CONNECTED;
    return m_connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
    if (m_connected == nullptr)
        return VFW_E_NOT_CONNECTED;
    return m_connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
    if (m_connected == nullptr)
        return VFW_E_NOT_CONNECTED;
    return m_connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    if (m_connected == nullptr)
        return VFW_E_NOT_CONNECTED;
    return m_connected->NewSegment(start, stop, rate);
}

CBaseInputPin::CBaseInputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
                             const char16_t* name)
    : CBasePin(objectName, filter, lock, result, name, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
    if (m_allocator != nullptr)
        m_allocator->Release();
}

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IMemInputPin)
        return GetInterface(static_cast<IMemInputPin*>(this), object);
    return CBasePin::NonDelegatingQueryInterface(iid, object);
}

HRESULT CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
    if (allocator == nullptr)
        return E_POINTER;
    CAutoLock guard(*m_lock);
    // Created on the first request and then kept. The pin holds one reference and the caller gets
    // another.
    if (m_allocator == nullptr)
        m_allocator = CMemAllocator::Create();
    *allocator = m_allocator;
    if (m_allocator == nullptr)
        return E_OUTOFMEMORY;
    m_allocator->AddRef();
    return S_OK;
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
    if (allocator == nullptr)
        return E_POINTER;
    CAutoLock guard(*m_lock);
    // Added before the old one is released, since both may be the same allocator. With one
    // reference held by the pin and one by the caller of GetAllocator, the count goes 2, 3, 2 and
    // never touches zero.
    allocator->AddRef();
    if (m_allocator != nullptr)
        m_allocator->Release();
    m_allocator = allocator;
    m_readOnly = readOnly != 0;
    return S_OK;
}

HRESULT CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) {
    return E_NOTIMPL;
}

// The order decides the answer when several states hold: a flush is reported before a stop, so a
// sample arriving in both gets S_FALSE and not an error.
HRESULT CBaseInputPin::CheckStreaming() {
    if (m_connected == nullptr)
        return VFW_E_NOT_CONNECTED;
    if (m_flushing.load())
        return S_FALSE;
    if (IsStopped())
        return VFW_E_WRONG_STATE;
    if (m_bRunTimeError)
        return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

HRESULT CBaseInputPin::Receive(IMediaSample* sample) {
    if (sample == nullptr)
        return E_POINTER;
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    AM_MEDIA_TYPE* changed = nullptr;
    // S_OK means that the sample carries a type change. The returned type belongs to the caller,
    // so it is copied and freed before the check can leave the method.
    if (sample->GetMediaType(&changed) == S_OK && changed != nullptr) {
        const CMediaType proposed(*changed);
        DeleteMediaType(changed);
        if (CheckMediaType(&proposed) != S_OK) {
            // A stream that switches to a type we cannot take is over.
            m_bRunTimeError = true;
            // Called after the error flag is set, so later samples are already refused with
            // VFW_E_RUNTIME_ERROR. The call is virtual, which lets a derived pin end its stream.
            EndOfStream();
            m_filter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
            return VFW_E_INVALIDMEDIATYPE;
        }
        SetMediaType(&proposed);
    }
    return S_OK;
}

// Stops at the first answer other than S_OK. If the third of five samples gets S_FALSE, processed
// is 2 and S_FALSE is returned; a count of 0 gives S_OK.
HRESULT CBaseInputPin::ReceiveMultiple(IMediaSample** samples, std::int32_t count, std::int32_t* processed) {
    if (samples == nullptr || processed == nullptr)
        return E_POINTER;
    *processed = 0;
    HRESULT hr = S_OK;
    while (*processed < count) {
        hr = Receive(samples[*processed]);
        if (hr != S_OK)
            break;
        ++*processed;
    }
    return hr;
}

// S_OK means that Receive may block. S_FALSE needs at least one output pin and no connected peer
// that may block; without outputs the samples end here, so blocking is assumed.
HRESULT CBaseInputPin::ReceiveCanBlock() {
    int outputs = 0;
    const int count = m_filter->GetPinCount();
    for (int i = 0; i < count; ++i) {
        CBasePin* pin = m_filter->GetPin(i);
        if (pin == nullptr || pin->Direction() != PINDIR_OUTPUT)
            continue;
        ++outputs;
        IPin* peer = pin->GetConnected();
        if (peer == nullptr)
            continue;
        IMemInputPin* input = nullptr;
        if (SUCCEEDED(peer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)))) {
            const HRESULT hr = input->ReceiveCanBlock();
            input->Release();
            if (hr != S_FALSE)
                return S_OK;
        } else {
            // A peer without IMemInputPin cannot be asked, so it counts as one that may block.
            return S_OK;
        }
    }
    return outputs == 0 ? S_OK : S_FALSE;
}

HRESULT CBaseInputPin::BeginFlush() {
    CAutoLock guard(*m_lock);
    // CheckStreaming reads this flag without taking the lock, so a streaming thread sees the flush
    // at its next sample.
    m_flushing.store(true);
    return S_OK;
}

HRESULT CBaseInputPin::EndFlush() {
    CAutoLock guard(*m_lock);
    m_flushing.store(false);
    // A flush starts the stream afresh, so one that was ended by a refused type can deliver again.
    m_bRunTimeError = false;
    return S_OK;
}

// Only a missing connection is an error. Flushing, stopped and failed states still give S_OK,
// which Receive needs when it ends a stream it has just marked as failed.
HRESULT CBaseInputPin::EndOfStream() {
    return CheckStreaming() == VFW_E_NOT_CONNECTED ? VFW_E_NOT_CONNECTED : S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
    CAutoLock guard(*m_lock);
    if (m_allocator != nullptr) {
        m_allocator->Decommit();
        m_allocator->Release();
        m_allocator = nullptr;
    }
    m_readOnly = false;
    return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
    // A stop in the middle of a flush would otherwise leave the pin answering S_FALSE after the
    // next start.
    m_flushing.store(false);
    return CBasePin::Inactive();
}

} // namespace platform::media
