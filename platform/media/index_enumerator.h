#pragma once
// The enumerator shape shared by a filter's pins and a pin's media types: a
// position over the owner's numbered items, and the owner's version when the
// enumeration began, so a change of items answers VFW_E_ENUM_OUT_OF_SYNC.
// The owner stays alive while the enumerator does.
//
// Traits supply Owner, Item, kName, Version(owner), Has(owner, position) and
// Fetch(owner, position, item): S_OK with the item and position moved past
// it, S_FALSE at the end, or a failure; Drop(item) undoes a fetched item.

#include <cstdint>

#include "platform/media/media_errors.h"
#include "platform/media/unknown_base.h"

namespace platform::media {

template <class Interface, const IID& kIid, class Traits>
class CIndexEnumerator final : public CUnknown, public Interface {
public:
    using Owner = typename Traits::Owner;
    using Item = typename Traits::Item;

    CIndexEnumerator(Owner* owner, int position, int version)
        : CUnknown(Traits::kName), m_owner(owner), m_position(position), m_version(version) {
        m_owner->AddRef();
    }
    ~CIndexEnumerator() override { m_owner->Release(); }

    // A new enumerator from the start, answered through `answer`.
    static HRESULT Create(Owner* owner, Interface** answer) {
        if (answer == nullptr)
            return E_POINTER;
        return GetInterface(static_cast<Interface*>(new CIndexEnumerator(owner, 0, Traits::Version(owner))),
                            reinterpret_cast<void**>(answer));
    }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == kIid)
            return GetInterface(static_cast<Interface*>(this), object);
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }

    HRESULT Next(std::uint32_t count, Item* items, std::uint32_t* fetched) override {
        if (items == nullptr)
            return E_POINTER;
        if (fetched == nullptr && count != 1)
            return E_INVALIDARG;
        if (fetched != nullptr)
            *fetched = 0;
        if (OutOfSync())
            return VFW_E_ENUM_OUT_OF_SYNC;
        std::uint32_t got = 0;
        while (got < count) {
            const HRESULT hr = Traits::Fetch(m_owner, m_position, &items[got]);
            if (hr == S_FALSE)
                break;
            if (FAILED(hr)) {
                while (got > 0)
                    Traits::Drop(items[--got]);
                return hr;
            }
            ++got;
        }
        if (fetched != nullptr)
            *fetched = got;
        return got == count ? S_OK : S_FALSE;
    }

    HRESULT Skip(std::uint32_t count) override {
        if (OutOfSync())
            return VFW_E_ENUM_OUT_OF_SYNC;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!Traits::Has(m_owner, m_position))
                return S_FALSE;
            ++m_position;
        }
        return S_OK;
    }

    HRESULT Reset() override {
        m_position = 0;
        m_version = Traits::Version(m_owner);
        return S_OK;
    }

    HRESULT Clone(Interface** copy) override {
        if (copy == nullptr)
            return E_POINTER;
        if (OutOfSync()) {
            *copy = nullptr;
            return VFW_E_ENUM_OUT_OF_SYNC;
        }
        return GetInterface(static_cast<Interface*>(new CIndexEnumerator(m_owner, m_position, m_version)),
                            reinterpret_cast<void**>(copy));
    }

private:
    bool OutOfSync() const { return m_version != Traits::Version(m_owner); }

    Owner* m_owner;
    int m_position;
    int m_version;
};

} // namespace platform::media
