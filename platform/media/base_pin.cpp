// CBasePin: connection, disconnection, type enumeration and segments.

#include <cstring>

#include "platform/com/task_memory.h"
#include "platform/media/base_filter.h"
#include "platform/media/index_enumerator.h"

namespace platform::media {
namespace {

// A pin's types come from its GetMediaType; each one answered is a copy.
struct MediaTypeEnumTraits {
    using Owner = CBasePin;
    using Item = AM_MEDIA_TYPE*;
    static constexpr const char* kName = "CEnumMediaTypes";
    static int Version(CBasePin* pin) { return pin->GetMediaTypeVersion(); }
    // Builds the type only to see whether it exists. Anything but S_OK ends the list, failures
    // included, so a pin that keeps the base GetMediaType simply offers no types.
    static bool Has(CBasePin* pin, int position) {
        CMediaType type;
        return pin->GetMediaType(position, &type) == S_OK;
    }
    // The position advances only once the copy exists, so a fetch that ran out of memory can be
    // repeated for the same type. The receiver owns the copy and frees it with DeleteMediaType.
    static HRESULT Fetch(CBasePin* pin, int& position, AM_MEDIA_TYPE** answer) {
        CMediaType type;
        if (pin->GetMediaType(position, &type) != S_OK)
            return S_FALSE;
        AM_MEDIA_TYPE* copy = CreateMediaType(type);
        if (copy == nullptr)
            return E_OUTOFMEMORY;
        *answer = copy;
        ++position;
        return S_OK;
    }
    static void Drop(AM_MEDIA_TYPE* type) { DeleteMediaType(type); }
};

using CEnumMediaTypes = CIndexEnumerator<IEnumMediaTypes, IID_IEnumMediaTypes, MediaTypeEnumTraits>;

} // namespace

// Keeps at most 127 units, leaving the last of the 128 for the terminator. Units after the
// terminator are not written.
void CopyPinName(char16_t* target, const std::u16string& name) {
    const std::size_t n = name.size() < 127 ? name.size() : 127;
    std::memcpy(target, name.data(), n * sizeof(char16_t));
    target[n] = u'\0';
}

CBasePin::CBasePin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result, const char16_t* name,
                   PIN_DIRECTION direction)
    : CUnknown(objectName), m_name(name != nullptr ? name : u""), m_filter(filter), m_lock(lock), m_dir(direction) {
    // The result is written only on failure, so one variable can be handed to several pins in turn
    // and keep an earlier error.
    if (result != nullptr && (filter == nullptr || lock == nullptr))
        *result = E_POINTER;
}

CBasePin::~CBasePin() {
    if (m_connected != nullptr)
        m_connected->Release();
}

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IUnknown || iid == IID_IPin)
        return GetInterface(static_cast<IPin*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// Whoever holds just a pin thereby keeps the whole filter alive, and the pin is never deleted
// through its own count.
ULONG CBasePin::NonDelegatingAddRef() {
    return m_filter->AddRef();
}

ULONG CBasePin::NonDelegatingRelease() {
    return m_filter->Release();
}

bool CBasePin::IsStopped() const {
    return m_filter->IsStopped();
}

HRESULT CBasePin::Connect(IPin* receiver, const AM_MEDIA_TYPE* type) {
    if (receiver == nullptr)
        return E_POINTER;
    CAutoLock guard(*m_lock);
    if (m_connected != nullptr)
        return VFW_E_ALREADY_CONNECTED;
    // The filter changes its state under the same lock, so it stays stopped for the whole
    // negotiation.
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    // No type means any: the default type's ids are all null.
    CMediaType partial;
    if (type != nullptr)
        partial = *type;
    return AgreeMediaType(receiver, &partial);
}

// Tries both pins' type lists until one type connects. A more specific error from the first list
// is kept when the second merely has nothing suitable.
HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* partial) {
    // A complete type is tried on its own.
    if (!partial->IsPartiallySpecified())
        return AttemptConnection(receivePin, partial);

    HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
    // The output pin's types go first, then the input pin's.
    for (int pass = 0; pass < 2; ++pass) {
        // On an output pin, pass 0 is ours and pass 1 the peer's; on an input pin it is the other
        // way round. Either way the output pin's list is tried first.
        const bool ours = (pass == 0) == (m_dir == PINDIR_OUTPUT);
        IEnumMediaTypes* types = nullptr;
        const HRESULT got = ours ? EnumMediaTypes(&types) : receivePin->EnumMediaTypes(&types);
        if (FAILED(got) || types == nullptr)
            continue;
        const HRESULT hr = TryMediaTypes(receivePin, partial, types);
        types->Release();
        if (SUCCEEDED(hr))
            return S_OK;
        if (hr != VFW_E_NO_ACCEPTABLE_TYPES)
            last = hr;
    }
    return last;
}

HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types) {
    HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
    // An enumerator that cannot be rewound is treated like an empty list.
    if (FAILED(types->Reset()))
        return last;
    for (;;) {
        AM_MEDIA_TYPE* next = nullptr;
        std::uint32_t fetched = 0;
        // The end of the list and an enumerator error both finish the search with the last
        // attempt's error.
        if (types->Next(1, &next, &fetched) != S_OK || fetched != 1)
            return last;
        // The entry is copied and freed at once, so no path below has to release it.
        CMediaType candidate(*next);
        DeleteMediaType(next);
        if (!candidate.MatchesPartial(*partial))
            continue;
        const HRESULT hr = AttemptConnection(receivePin, &candidate);
        if (SUCCEEDED(hr))
            return S_OK;
        last = hr;
    }
}

// Makes one complete attempt with one type. On failure this pin is unconnected again with an empty
// type, so the caller can go straight on to the next candidate.
HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* type) {
    HRESULT hr = CheckConnect(receivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(type);
    // Only S_OK accepts. A success code such as S_FALSE is turned into an error, or the caller
    // would take the refusal for a connection.
    if (hr != S_OK) {
        BreakConnect();
        return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    }
    // The peer is set and referenced before the steps below, so SetMediaType, ReceiveConnection
    // and CompleteConnect already see this pin as connected.
    m_connected = receivePin;
    m_connected->AddRef();
    hr = SetMediaType(type);
    if (SUCCEEDED(hr)) {
        hr = receivePin->ReceiveConnection(this, type);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(receivePin);
            if (SUCCEEDED(hr))
                return S_OK;
            // The peer has finished its own side by now and would stay connected to a pin that
            // gave up.
            receivePin->Disconnect();
        }
    }
    // Runs while m_connected is still valid, so an override can still reach the peer.
    BreakConnect();
    m_connected->Release();
    m_connected = nullptr;
    m_mt.InitMediaType();
    return hr;
}

// The receiving half of AttemptConnection, called by the connecting pin. It repeats the checks
// because each side judges the peer and the type for itself.
HRESULT CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (connector == nullptr || type == nullptr)
        return E_POINTER;
    CAutoLock guard(*m_lock);
    if (m_connected != nullptr)
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    const CMediaType proposed(*type);
    hr = CheckMediaType(&proposed);
    if (hr != S_OK) {
        BreakConnect();
        return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    }
    m_connected = connector;
    m_connected->AddRef();
    hr = SetMediaType(&proposed);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(connector);
        if (SUCCEEDED(hr))
            return S_OK;
    }
    m_connected->Release();
    m_connected = nullptr;
    m_mt.InitMediaType();
    // Here the peer is already released, unlike in AttemptConnection, so an override of
    // BreakConnect must cope with a null m_connected.
    BreakConnect();
    return hr;
}

HRESULT CBasePin::Disconnect() {
    CAutoLock guard(*m_lock);
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

// Takes the lock again for callers that do not come through Disconnect; the mutex is recursive.
HRESULT CBasePin::DisconnectInternal() {
    CAutoLock guard(*m_lock);
    if (m_connected == nullptr)
        return S_FALSE;
    const HRESULT hr = BreakConnect();
    // If BreakConnect fails, the peer and the type are kept and the pin still counts as connected.
    if (FAILED(hr))
        return hr;
    m_connected->Release();
    m_connected = nullptr;
    m_mt.InitMediaType();
    return S_OK;
}

// Unconnected, it sets the answer to null and fails; connected, the caller must release the pin it
// gets.
HRESULT CBasePin::ConnectedTo(IPin** pin) {
    if (pin == nullptr)
        return E_POINTER;
    CAutoLock guard(*m_lock);
    *pin = m_connected;
    if (m_connected == nullptr)
        return VFW_E_NOT_CONNECTED;
    m_connected->AddRef();
    return S_OK;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (type == nullptr)
        return E_POINTER;
    CAutoLock guard(*m_lock);
    if (m_connected == nullptr) {
        *type = AM_MEDIA_TYPE{};
        return VFW_E_NOT_CONNECTED;
    }
    // The caller gets its own copy, format block included, and must free it.
    return CopyMediaType(type, m_mt) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* info) {
    if (info == nullptr)
        return E_POINTER;
    info->pFilter = m_filter;
    // The caller must release the filter in the answer.
    m_filter->AddRef();
    info->dir = m_dir;
    CopyPinName(info->achName, m_name);
    return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* direction) {
    if (direction == nullptr)
        return E_POINTER;
    *direction = m_dir;
    return S_OK;
}

HRESULT CBasePin::QueryId(char16_t** id) {
    if (id == nullptr)
        return E_POINTER;
    // Room for the terminator is included: the name In takes 3 units, 6 bytes. The caller frees
    // the string with CoTaskMemFree.
    const std::size_t bytes = (m_name.size() + 1) * sizeof(char16_t);
    *id = static_cast<char16_t*>(com::CoTaskMemAlloc(bytes));
    if (*id == nullptr)
        return E_OUTOFMEMORY;
    std::memcpy(*id, m_name.c_str(), bytes);
    return S_OK;
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (type == nullptr)
        return E_POINTER;
    const CMediaType proposed(*type);
    const HRESULT hr = CheckMediaType(&proposed);
    // Each refusal becomes S_FALSE, whatever error CheckMediaType gave.
    return hr == S_OK ? S_OK : S_FALSE;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
    return CEnumMediaTypes::Create(this, types);
}

HRESULT CBasePin::EndOfStream() {
    return S_OK;
}

HRESULT CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    m_tStart = start;
    m_tStop = stop;
    m_dRate = rate;
    return S_OK;
}

HRESULT CBasePin::GetMediaType(int, CMediaType*) {
    return E_UNEXPECTED;
}

HRESULT CBasePin::CheckConnect(IPin* pin) {
    PIN_DIRECTION other = PINDIR_INPUT;
    const HRESULT hr = pin->QueryDirection(&other);
    if (FAILED(hr))
        return hr;
    // Two pins connect only when their directions differ; an output pin offered another output pin
    // is refused here.
    return other == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* type) {
    m_mt = *type;
    return S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin*) {
    return S_OK;
}

HRESULT CBasePin::BreakConnect() {
    return S_OK;
}

HRESULT CBasePin::Active() {
    return S_OK;
}

HRESULT CBasePin::Inactive() {
    // Clears the error of the last run, so the pin can stream again after a restart.
    m_bRunTimeError = false;
    return S_OK;
}

} // namespace platform::media
