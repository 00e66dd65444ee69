/*
 * Counts references atomically and ends the object through the virtual Destroy when a release
 * leaves none.
 */
#include "core/memory/ref_object.h"

std::int32_t CRefObject::AddRef() {
    return m_refCount.fetch_add(1) + 1;
}

std::int32_t CRefObject::Release() {
    // fetch_sub gives the count before the subtraction, so 1 leaves 0.
    const std::int32_t left = m_refCount.fetch_sub(1) - 1;
    if (left > 0)
        return left;
    // Too many releases leave the count below zero: put it back to 0.
    if (left < 0)
        m_refCount.exchange(0);
    Destroy();
    return 0;
}

HRESULT CRefObject::QueryInterface(std::uint32_t id, void** out) {
    if (id != InterfaceId::Any)
        return E_NOINTERFACE;
    if (out == nullptr)
        return E_POINTER;
    // The caller owes a Release for this reference.
    AddRef();
    *out = this;
    return S_OK;
}

std::int32_t CRefObject::Destroy() {
    delete this;
    return 1;
}
