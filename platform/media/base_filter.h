#pragma once
// The base pins and the base filter. Pins live inside their filter and
// count their references on it; all share the filter's lock.
//
// Connecting: the output pin offers its own types first, then the input
// pin's; each candidate goes through CheckConnect, CheckMediaType, the
// peer's ReceiveConnection, SetMediaType and CompleteConnect, and any
// failure on the way ends in BreakConnect so that nothing is left half made.
//
// base_pin.cpp holds CBasePin and the type enumerator, output_pin.cpp the
// output and input pins, base_filter.cpp the filter and the pin enumerator.

#include <atomic>
#include <mutex>
#include <string>

#include "platform/media/media_interfaces.h"
#include "platform/media/media_type.h"
#include "platform/media/unknown_base.h"

namespace platform::media {

class CBaseFilter;

using CCritSec = std::recursive_mutex;
using CAutoLock = std::lock_guard<std::recursive_mutex>;

class CBasePin : public CUnknown, public IPin {
public:
    CBasePin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result, const char16_t* name,
             PIN_DIRECTION direction);
    ~CBasePin() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
    // A pin's references are its filter's.
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    // IPin
    HRESULT Connect(IPin* receiver, const AM_MEDIA_TYPE* type) override;
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    HRESULT Disconnect() override;
    HRESULT ConnectedTo(IPin** pin) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT QueryPinInfo(PIN_INFO* info) override;
    HRESULT QueryDirection(PIN_DIRECTION* direction) override;
    HRESULT QueryId(char16_t** id) override;
    // S_OK or S_FALSE, never a failure.
    HRESULT QueryAccept(const AM_MEDIA_TYPE* type) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
    HRESULT EndOfStream() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // What a pin kind decides.
    virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
    // The types offered, from position 0; VFW_S_NO_MORE_ITEMS past the last.
    virtual HRESULT GetMediaType(int position, CMediaType* type);
    virtual HRESULT CheckConnect(IPin* pin);
    virtual HRESULT SetMediaType(const CMediaType* type);
    virtual HRESULT CompleteConnect(IPin* receivePin);
    virtual HRESULT BreakConnect();
    virtual HRESULT Active();
    virtual HRESULT Inactive();

    // Drops the connection without asking the state; S_FALSE when none.
    HRESULT DisconnectInternal();

    bool IsConnected() const { return m_connected != nullptr; }
    IPin* GetConnected() const { return m_connected; }
    bool IsStopped() const;
    const CMediaType& CurrentMediaType() const { return m_mt; }
    const std::u16string& PinName() const { return m_name; }
    PIN_DIRECTION Direction() const { return m_dir; }
    CBaseFilter* Filter() const { return m_filter; }
    REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
    REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
    double CurrentRate() const { return m_dRate; }

    // The type list changed: open enumerators answer out of sync.
    void IncrementTypeVersion() { ++m_typeVersion; }
    int GetMediaTypeVersion() const { return m_typeVersion.load(); }

protected:
    // For a pin that offers a single type: S_OK for position 0 with a type
    // to fill, else what GetMediaType answers (E_INVALIDARG below 0,
    // VFW_S_NO_MORE_ITEMS past it, E_POINTER without a type).
    static HRESULT CheckSingleTypePosition(int position, const CMediaType* type) {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        return type == nullptr ? E_POINTER : S_OK;
    }

    HRESULT AgreeMediaType(IPin* receivePin, const CMediaType* partial);
    HRESULT TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types);
    HRESULT AttemptConnection(IPin* receivePin, const CMediaType* type);

    std::u16string m_name;
    CBaseFilter* m_filter;
    CCritSec* m_lock;
    PIN_DIRECTION m_dir;
    IPin* m_connected = nullptr;
    CMediaType m_mt;
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = 0x7FFFFFFFFFFFFFFF;
    double m_dRate = 1.0;
    // Read by streaming threads while a state change clears it.
    std::atomic<bool> m_bRunTimeError{false};
    std::atomic<int> m_typeVersion{1};
};

class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result, const char16_t* name);
    ~CBaseOutputPin() override;

    // The peer must serve IMemInputPin.
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    // Commits the allocator; Inactive decommits it, which releases a
    // GetDeliveryBuffer that waits.
    HRESULT Active() override;
    HRESULT Inactive() override;

    // Input-side calls on an output pin are wrong.
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    // Fills in the sizes on the allocator chosen: calls SetProperties.
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
    // The input pin's allocator when it offers one and the sizes take,
    // else our own.
    virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
    virtual HRESULT InitAllocator(IMemAllocator** allocator);

    virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                      std::uint32_t flags);
    virtual HRESULT Deliver(IMediaSample* sample);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    IMemAllocator* Allocator() const { return m_allocator; }
    IMemInputPin* InputPin() const { return m_inputPin; }

protected:
    IMemAllocator* m_allocator = nullptr;
    IMemInputPin* m_inputPin = nullptr;
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result, const char16_t* name);
    ~CBaseInputPin() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    // IMemInputPin
    HRESULT GetAllocator(IMemAllocator** allocator) override;
    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    // Checks the streaming state and a type change carried by the sample;
    // a pin kind does its work after calling this.
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT ReceiveMultiple(IMediaSample** samples, std::int32_t count, std::int32_t* processed) override;
    // S_FALSE only when every connected output of the filter leads to inputs
    // that never block; a renderer (no outputs) may block.
    HRESULT ReceiveCanBlock() override;

    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT EndOfStream() override;

    HRESULT BreakConnect() override;
    HRESULT Inactive() override;

    // S_OK when samples may flow: connected, not flushing, not stopped and
    // without an earlier run-time error (S_FALSE while flushing).
    HRESULT CheckStreaming();
    bool IsFlushing() const { return m_flushing.load(); }
    bool IsReadOnly() const { return m_readOnly; }

protected:
    IMemAllocator* m_allocator = nullptr;
    bool m_readOnly = false;
    std::atomic<bool> m_flushing{false};
};

class CBaseFilter : public CUnknown, public IBaseFilter {
public:
    CBaseFilter(const char* objectName, CCritSec* lock, REFCLSID clsid);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    HRESULT GetClassID(CLSID* clsid) override;
    // Stopping makes connected pins inactive; leaving Stopped makes them
    // active. The first failure is returned, the state changes anyway.
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(std::uint32_t milliseconds, FILTER_STATE* state) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;
    HRESULT GetSyncSource(IReferenceClock** clock) override;
    HRESULT EnumPins(IEnumPins** pins) override;
    HRESULT FindPin(const char16_t* id, IPin** pin) override;
    HRESULT QueryFilterInfo(FILTER_INFO* info) override;
    HRESULT JoinFilterGraph(IFilterGraph* graph, const char16_t* name) override;
    HRESULT QueryVendorInfo(char16_t** info) override;

    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;

    // Stream time: the clock's time less the start given to Run.
    HRESULT StreamTime(REFERENCE_TIME* time);
    // To the graph's event sink; E_NOTIMPL outside a graph. EC_COMPLETE
    // carries the filter as its second parameter.
    HRESULT NotifyEvent(std::int32_t code, LONG_PTR param1, LONG_PTR param2);

    bool IsActive() const;
    bool IsStopped() const;
    FILTER_STATE State() const { return m_state.load(); }
    IFilterGraph* Graph() const { return m_graph; }
    IReferenceClock* Clock() const { return m_clock; }
    REFERENCE_TIME StartTime() const { return m_tStart; }
    CCritSec* Lock() const { return m_lock; }

    void IncrementPinVersion() { ++m_pinVersion; }
    int GetPinVersion() const { return m_pinVersion.load(); }

protected:
    CCritSec* m_lock;
    CLSID m_clsid;
    // Read without the lock: streaming threads ask it while a state change
    // may hold the lock and wait for them.
    std::atomic<FILTER_STATE> m_state{State_Stopped};
    IReferenceClock* m_clock = nullptr;
    REFERENCE_TIME m_tStart = 0;
    IFilterGraph* m_graph = nullptr;
    // Not referenced: the graph owns the filter and outlives its membership.
    IMediaEventSink* m_sink = nullptr;
    std::u16string m_name;
    std::atomic<int> m_pinVersion{1};
};

// Copies a name into a 128-unit field, cut and terminated.
void CopyPinName(char16_t* target, const std::u16string& name);

} // namespace platform::media
