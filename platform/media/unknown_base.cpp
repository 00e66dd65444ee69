// CUnknown's counting and the interface answer helper.

#include "platform/media/unknown_base.h"

namespace platform::media {

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID, void** object) {
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() {
    return m_ref.fetch_add(1) + 1;
}

ULONG CUnknown::NonDelegatingRelease() {
    const ULONG left = m_ref.fetch_sub(1) - 1;
    if (left == 0) {
        // Guards against a destructor's own AddRef/Release pair deleting twice.
        m_ref.store(1);
        delete this;
    }
    return left;
}

HRESULT GetInterface(IUnknown* object, void** answer) {
    if (answer == nullptr)
        return E_POINTER;
    *answer = object;
    object->AddRef();
    return S_OK;
}

} // namespace platform::media
