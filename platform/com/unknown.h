#pragma once
// The one reference-counted interface root shared by the graphics, sound,
// input and movie layers. Layouts and values follow the Windows types of the
// same names, so identifiers written by games and tools compare as they did.

#include <atomic>
#include <cstdint>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

using ULONG = std::uint32_t;

using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr bool IsEqualGUID(const GUID& a, const GUID& b) {
    return a == b;
}

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // Objects end through Release, never through a pointer to the root.
    ~IUnknown() = default;
};

namespace platform::com {

// Thread-safe reference count for implementations: derive from the
// interfaces, hold one of these, forward AddRef/Release to it and delete
// the object when Release answers 0.
class CRefCount {
public:
    ULONG AddRef() { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() { return m_count.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    ULONG Count() const { return m_count.load(std::memory_order_relaxed); }
    // Release for an object that owns this count: the last one deletes it.
    template <class T> ULONG ReleaseOwner(T* owner) {
        const ULONG left = Release();
        if (left == 0)
            delete owner;
        return left;
    }

private:
    std::atomic<ULONG> m_count{1};
};

// QueryInterface's answer: `as` with a new reference when the object serves
// the asked id, else E_NOINTERFACE and a null answer.
template <class I> HRESULT AnswerInterface(void** object, bool served, I* as) {
    if (object == nullptr)
        return E_POINTER;
    if (!served) {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    as->AddRef();
    *object = as;
    return S_OK;
}

} // namespace platform::com
