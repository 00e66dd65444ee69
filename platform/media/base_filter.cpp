// CBaseFilter: states with pin activation, clock, events and pin enumeration.

#include "platform/media/base_filter.h"

#include <cstring>

#include "platform/media/index_enumerator.h"

namespace platform::media {
namespace {

// Null pins are passed over; they still take a position.
struct PinEnumTraits {
    using Owner = CBaseFilter;
    using Item = IPin*;
    static constexpr const char* kName = "CEnumPins";
    static int Version(CBaseFilter* filter) { return filter->GetPinVersion(); }
    // Counts positions, not pins: a null pin at the position still answers true here, and Fetch
    // then moves past it.
    static bool Has(CBaseFilter* filter, int position) { return position < filter->GetPinCount(); }
    // Moves position past each slot it looks at, null or not. With pins {null, A}, a fetch from 0
    // answers A and leaves position at 2. The answered pin carries a reference that the receiver,
    // or Drop, must release.
    static HRESULT Fetch(CBaseFilter* filter, int& position, IPin** pin) {
        while (position < filter->GetPinCount()) {
            CBasePin* candidate = filter->GetPin(position++);
            if (candidate != nullptr) {
                candidate->AddRef();
                *pin = candidate;
                return S_OK;
            }
        }
        return S_FALSE;
    }
    static void Drop(IPin* pin) { pin->Release(); }
};

using CEnumPins = CIndexEnumerator<IEnumPins, IID_IEnumPins, PinEnumTraits>;

} // namespace

CBaseFilter::CBaseFilter(const char* objectName, CCritSec* lock, REFCLSID clsid)
    : CUnknown(objectName), m_lock(lock), m_clsid(clsid) {}

// Must not take m_lock: a derived filter that has the lock as a member, as CCodecDecoder does, has
// already destroyed it by now.
CBaseFilter::~CBaseFilter() {
    if (m_clock != nullptr)
        m_clock->Release();
}

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID iid, void** object) {
    // IUnknown is answered through IBaseFilter, so each query for it gives the same pointer, which
    // COM uses to compare objects.
    if (iid == IID_IUnknown || iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist)
        return GetInterface(static_cast<IBaseFilter*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CBaseFilter::GetClassID(CLSID* clsid) {
    if (clsid == nullptr)
        return E_POINTER;
    *clsid = m_clsid;
    return S_OK;
}

// Every connected pin gets its Inactive call even after one fails, and the filter ends up stopped
// in any case. Only the first failure is returned.
HRESULT CBaseFilter::Stop() {
    CAutoLock guard(*m_lock);
    HRESULT result = S_OK;
    if (m_state != State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (pin == nullptr || !pin->IsConnected())
                continue;
            const HRESULT hr = pin->Inactive();
            if (FAILED(hr) && SUCCEEDED(result))
                result = hr;
        }
    }
    m_state = State_Stopped;
    return result;
}

HRESULT CBaseFilter::Pause() {
    CAutoLock guard(*m_lock);
    // Only a stopped filter has pins to activate. Coming from Running they are active already, so
    // just the state changes.
    if (m_state == State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (pin == nullptr || !pin->IsConnected())
                continue;
            const HRESULT hr = pin->Active();
            if (FAILED(hr))
                return hr;
        }
    }
    m_state = State_Paused;
    return S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME start) {
    CAutoLock guard(*m_lock);
    m_tStart = start;
    if (m_state == State_Stopped) {
        // A stopped filter passes through Pause so that its pins are activated. The lock is
        // recursive, so the nested call can take it again.
        const HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    m_state = State_Running;
    return S_OK;
}

// The wait time is unused, because Stop, Pause and Run here finish the change before they return.
HRESULT CBaseFilter::GetState(std::uint32_t, FILTER_STATE* state) {
    if (state == nullptr)
        return E_POINTER;
    CAutoLock guard(*m_lock);
    *state = m_state.load();
    return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* clock) {
    CAutoLock guard(*m_lock);
    // The new clock is referenced before the old one is released, so setting the same clock again
    // cannot destroy it in between.
    if (clock != nullptr)
        clock->AddRef();
    if (m_clock != nullptr)
        m_clock->Release();
    m_clock = clock;
    return S_OK;
}

// Answers S_OK with a null clock when none is set; otherwise the caller must release the clock.
HRESULT CBaseFilter::GetSyncSource(IReferenceClock** clock) {
    if (clock == nullptr)
        return E_POINTER;
    CAutoLock guard(*m_lock);
    *clock = m_clock;
    if (m_clock != nullptr)
        m_clock->AddRef();
    return S_OK;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** pins) {
    return CEnumPins::Create(this, pins);
}

// Compares with the pin's name, which is also what CBasePin::QueryId hands out. When two pins
// share a name, the lower position wins.
HRESULT CBaseFilter::FindPin(const char16_t* id, IPin** pin) {
    if (id == nullptr || pin == nullptr)
        return E_POINTER;
    *pin = nullptr;
    CAutoLock guard(*m_lock);
    for (int i = 0; i < GetPinCount(); ++i) {
        CBasePin* candidate = GetPin(i);
        if (candidate != nullptr && candidate->PinName() == id) {
            candidate->AddRef();
            *pin = candidate;
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (info == nullptr)
        return E_POINTER;
    CAutoLock guard(*m_lock);
    CopyPinName(info->achName, m_name);
    info->pGraph = m_graph;
    // The graph in the answer carries a reference for the caller to release, though m_graph itself
    // is stored without one.
    if (m_graph != nullptr)
        m_graph->AddRef();
    return S_OK;
}

// A null graph means leaving: graph and sink are cleared, and NotifyEvent answers E_NOTIMPL from
// then on.
HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* graph, const char16_t* name) {
    CAutoLock guard(*m_lock);
    m_graph = graph;
    m_sink = nullptr;
    m_name = name != nullptr ? name : u"";
    if (graph != nullptr) {
        IMediaEventSink* sink = nullptr;
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) && sink) {
            m_sink = sink;
            // The graph owns us; a counted sink would keep it alive forever.
            sink->Release();
        }
    }
    return S_OK;
}

HRESULT CBaseFilter::QueryVendorInfo(char16_t** info) {
    if (info != nullptr)
        *info = nullptr;
    return E_NOTIMPL;
}

// With a start of 10000000 and a clock at 12000000 this gives 2000000, or 0.2 seconds in 100 ns
// units. Before the start is reached the result is negative.
HRESULT CBaseFilter::StreamTime(REFERENCE_TIME* time) {
    if (time == nullptr)
        return E_POINTER;
    CAutoLock guard(*m_lock);
    if (m_clock == nullptr)
        return VFW_E_NO_CLOCK;
    REFERENCE_TIME now = 0;
    const HRESULT hr = m_clock->GetTime(&now);
    if (FAILED(hr))
        return hr;
    *time = now - m_tStart;
    return S_OK;
}

HRESULT CBaseFilter::NotifyEvent(std::int32_t code, LONG_PTR param1, LONG_PTR param2) {
    IMediaEventSink* sink = nullptr;
    {
        // The lock covers only the read of the pointer. Notify runs without it, so a sink that
        // waits for another thread needing this lock does not deadlock.
        CAutoLock guard(*m_lock);
        sink = m_sink;
    }
    if (sink == nullptr)
        return E_NOTIMPL;
    if (code == EC_COMPLETE)
        param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    return sink->Notify(code, param1, param2);
}

// Paused counts as active, as pins are activated on leaving Stopped.
bool CBaseFilter::IsActive() const {
    return m_state.load() != State_Stopped;
}

bool CBaseFilter::IsStopped() const {
    return m_state.load() == State_Stopped;
}

} // namespace platform::media
