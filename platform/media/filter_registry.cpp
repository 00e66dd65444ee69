// The filter registry, the mapper over it with its monikers and property
// bags, and the string and variant helpers they answer with.

#include "platform/media/filter_registry.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/com/class_registry.h"
#include "platform/com/task_memory.h"
#include "platform/media/unknown_base.h"

namespace platform::media {

// Builds one block of byte count, characters and terminator, and returns a pointer to the
// characters. For u"abc", length is 3 and bytes is 6, so the block takes 4 + 6 + 2 = 12 bytes and
// the result points 4 bytes into it. An empty text still gives a block with count 0; only null
// input or a failure gives null.
BSTR SysAllocString(const char16_t* text) {
    if (text == nullptr)
        return nullptr;
    std::size_t length = 0;
    while (text[length] != u'\0')
        ++length;
    const std::size_t bytes = length * sizeof(char16_t);
    // The limit keeps the size sum below from wrapping and lets the count fit its 32-bit prefix.
    if (bytes > 0x7FFFFFF0u)
        return nullptr;
    // The byte length sits in front of the characters, as callers that only
    // see the character pointer cannot tell it otherwise.
    auto* block = static_cast<std::uint8_t*>(com::CoTaskMemAlloc(sizeof(std::uint32_t) + bytes + sizeof(char16_t)));
    if (block == nullptr)
        return nullptr;
    // The count leaves out the terminator, which SysStringLen relies on.
    const auto stored = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &stored, sizeof(stored));
    auto* chars = reinterpret_cast<char16_t*>(block + sizeof(std::uint32_t));
    std::memcpy(chars, text, bytes);
    chars[length] = u'\0';
    return chars;
}

// Steps back over the 4-byte count to the address the allocator returned. A pointer that did not
// come from SysAllocString must not be passed here.
void SysFreeString(BSTR text) {
    if (text != nullptr)
        com::CoTaskMemFree(reinterpret_cast<std::uint8_t*>(text) - sizeof(std::uint32_t));
}

// Takes the length from the prefix instead of scanning for a terminator: a stored 6 gives 3
// characters. Null counts as an empty string.
std::uint32_t SysStringLen(BSTR text) {
    if (text == nullptr)
        return 0;
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<std::uint8_t*>(text) - sizeof(std::uint32_t), sizeof(bytes));
    return bytes / sizeof(char16_t);
}

// Overwrites the value without looking at it, so it suits uninitialised memory. A variant that
// already owns a string needs VariantClear, or the string is lost.
void VariantInit(VARIANT* value) {
    if (value != nullptr)
        *value = VARIANT{VT_EMPTY, nullptr};
}

// Reads vt to decide what to free, so the variant must have been initialised. Only a BSTR is
// released; other types are just reset. The value ends up VT_EMPTY, which makes a second clear
// harmless.
HRESULT VariantClear(VARIANT* value) {
    if (value == nullptr)
        return E_POINTER;
    if (value->vt == VT_BSTR)
        SysFreeString(value->bstrVal);
    *value = VARIANT{VT_EMPTY, nullptr};
    return S_OK;
}

namespace {

struct FilterRegistry {
    // Guards entries; the functions below hold it for each access to the list.
    std::mutex lock;
    // Kept in order of registration, with at most one entry per clsid.
    std::vector<MediaFilterRegistration> entries;
};

FilterRegistry& TheFilterRegistry() {
    // Built on the first call, so registering from another file's static initialiser works
    // whatever the initialisation order.
    static FilterRegistry registry;
    return registry;
}

// Major and minor types must both match. Unless exact is set, GUID_NULL on either side is a
// wildcard: a registered (video, GUID_NULL) accepts a wanted (video, X), but with exact it accepts
// only a minor type that is itself GUID_NULL.
bool PairMatches(const std::pair<GUID, GUID>& registered, const GUID& major, const GUID& minor, bool exact) {
    auto matches = [exact](const GUID& a, const GUID& b) {
        if (!exact && (a == GUID_NULL || b == GUID_NULL))
            return true;
        return a == b;
    };
    return matches(registered.first, major) && matches(registered.second, minor);
}

// Whether one of the (major, minor) pairs in `wanted` matches the list.
bool AnyTypeMatches(const std::vector<std::pair<GUID, GUID>>& registered, std::uint32_t count, const GUID* wanted,
                    bool exact) {
    // No wanted types means no restriction, so even an empty list passes, and wanted may be null
    // as it is not read.
    if (count == 0)
        return true;
    for (std::uint32_t i = 0; i < count; ++i) {
        for (const auto& entry : registered) {
            // The wanted array is flat and count is in pairs: with count 2, indices 0 to 3 are
            // read.
            if (PairMatches(entry, wanted[2 * i], wanted[2 * i + 1], exact))
                return true;
        }
    }
    // Also reached when the registered list is empty: a wanted type then fails, even a wildcard.
    return false;
}

// Keeps its own copy of the name, so it can outlive the moniker that made it.
class CFilterPropertyBag final : public CUnknown, public IPropertyBag {
public:
    explicit CFilterPropertyBag(std::u16string friendlyName)
        : CUnknown("CFilterPropertyBag"), m_friendlyName(std::move(friendlyName)) {}

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IPropertyBag)
            return GetInterface(static_cast<IPropertyBag*>(this), object);
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }

    HRESULT Read(const char16_t* name, VARIANT* value, IUnknown*) override {
        if (name == nullptr || value == nullptr)
            return E_POINTER;
        if (std::u16string_view(name) != u"FriendlyName")
            return E_INVALIDARG;
        // On entry vt tells which type the caller will take; VT_EMPTY leaves the choice to the
        // bag.
        if (value->vt != VT_EMPTY && value->vt != VT_BSTR)
            return E_INVALIDARG;
        // Allocated before the variant is touched, so running out of memory leaves the caller's
        // value as it was. On success the caller owns the string.
        BSTR text = SysAllocString(m_friendlyName.c_str());
        if (text == nullptr)
            return E_OUTOFMEMORY;
        value->vt = VT_BSTR;
        value->bstrVal = text;
        return S_OK;
    }
    HRESULT Write(const char16_t*, VARIANT*) override { return E_ACCESSDENIED; }

private:
    std::u16string m_friendlyName;
};

// Holds a copy of the registration, so it can still create its filter after the entry is replaced
// or unregistered.
class CFilterMoniker final : public CUnknown, public IMoniker {
public:
    explicit CFilterMoniker(MediaFilterRegistration entry) : CUnknown("CFilterMoniker"), m_entry(std::move(entry)) {}

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IMoniker)
            return GetInterface(static_cast<IMoniker*>(this), object);
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }

    HRESULT BindToObject(IUnknown*, IMoniker*, REFIID iid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (!m_entry.create)
            return REGDB_E_CLASSNOTREG;
        IBaseFilter* filter = m_entry.create();
        if (filter == nullptr)
            return E_OUTOFMEMORY;
        // The query takes the caller's own reference, so the creator's is dropped either way; if
        // the interface is missing, that release lets the filter go.
        const HRESULT hr = filter->QueryInterface(iid, object);
        filter->Release();
        return hr;
    }

    HRESULT BindToStorage(IUnknown*, IMoniker*, REFIID iid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        auto* bag = new CFilterPropertyBag(m_entry.friendlyName);
        // Holds the new bag through the query. The release after it leaves the caller's reference
        // alone, or frees the bag if the query failed.
        bag->NonDelegatingAddRef();
        const HRESULT hr = bag->NonDelegatingQueryInterface(iid, object);
        bag->NonDelegatingRelease();
        return hr;
    }

private:
    MediaFilterRegistration m_entry;
};

// Walks a private list of entries, so later changes to the registry do not disturb an enumeration
// under way.
class CEnumFilterMonikers final : public CUnknown, public IEnumMoniker {
public:
    CEnumFilterMonikers(std::vector<MediaFilterRegistration> entries, std::size_t position)
        : CUnknown("CEnumFilterMonikers"), m_entries(std::move(entries)), m_position(position) {}

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IEnumMoniker)
            return GetInterface(static_cast<IEnumMoniker*>(this), object);
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }

    HRESULT Next(std::uint32_t count, IMoniker** monikers, std::uint32_t* fetched) override {
        if (monikers == nullptr)
            return E_POINTER;
        // Without fetched the caller has only the return code to go by, which is enough for a
        // single item: S_OK means one, S_FALSE none.
        if (fetched == nullptr && count != 1)
            return E_INVALIDARG;
        std::uint32_t got = 0;
        while (got < count && m_position < m_entries.size()) {
            auto* moniker = new CFilterMoniker(m_entries[m_position++]);
            // This reference passes to the caller, who must release each moniker returned.
            moniker->NonDelegatingAddRef();
            monikers[got++] = moniker;
        }
        if (fetched != nullptr)
            *fetched = got;
        // With five entries and a count of 3, the first call gives three and S_OK, the second two
        // and S_FALSE. Slots beyond the number fetched are not written.
        return got == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(std::uint32_t count) override {
        // Comparing with what is left avoids a sum that could wrap. At position 3 of 5, Skip(4)
        // finds 2 left, stops at 5 and answers S_FALSE.
        const std::size_t left = m_entries.size() - m_position;
        if (count > left) {
            m_position = m_entries.size();
            return S_FALSE;
        }
        m_position += count;
        return S_OK;
    }
    HRESULT Reset() override {
        m_position = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumMoniker** copy) override {
        if (copy == nullptr)
            return E_POINTER;
        // The copy starts at the current position, not at the beginning, and then moves
        // independently.
        return GetInterface(static_cast<IEnumMoniker*>(new CEnumFilterMonikers(m_entries, m_position)),
                            reinterpret_cast<void**>(copy));
    }

private:
    std::vector<MediaFilterRegistration> m_entries;
    // Index of the next entry to hand out; it never passes m_entries.size(), which the subtraction
    // in Skip depends on.
    std::size_t m_position;
};

class CFilterMapper final : public CUnknown, public IFilterMapper2 {
public:
    CFilterMapper() : CUnknown("CFilterMapper") {}

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IFilterMapper2)
            return GetInterface(static_cast<IFilterMapper2*>(this), object);
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }

    HRESULT EnumMatchingFilters(IEnumMoniker** result, std::uint32_t, BOOL exactMatch, std::uint32_t minimumMerit,
                                BOOL inputNeeded, std::uint32_t inputTypeCount, const GUID* inputTypes,
                                const REGPINMEDIUM* inputMedium, const CLSID* inputCategory, BOOL render,
                                BOOL outputNeeded, std::uint32_t outputTypeCount, const GUID* outputTypes,
                                const REGPINMEDIUM* outputMedium, const CLSID* outputCategory) override {
        if (result == nullptr)
            return E_POINTER;
        *result = nullptr;
        // The type counts are in pairs, so each array must hold twice as many GUIDs as its count.
        if ((inputTypeCount > 0 && inputTypes == nullptr) || (outputTypeCount > 0 && outputTypes == nullptr))
            return E_POINTER;
        // Mediums and pin categories are not recorded: asking for one can
        // only be answered wrongly.
        if (inputMedium != nullptr || inputCategory != nullptr || outputMedium != nullptr || outputCategory != nullptr)
            return E_NOTIMPL;
        std::vector<MediaFilterRegistration> matching;
        // The loop runs over a fresh copy already sorted by merit, so matches come out best first
        // and no lock is held while filtering.
        for (MediaFilterRegistration& entry : RegisteredMediaFilters()) {
            if (entry.merit < minimumMerit)
                continue;
            if (inputNeeded && entry.inputTypes.empty())
                continue;
            if (outputNeeded && entry.outputTypes.empty())
                continue;
            if (render && !entry.renders)
                continue;
            if (!AnyTypeMatches(entry.inputTypes, inputTypeCount, inputTypes, exactMatch != 0))
                continue;
            if (!AnyTypeMatches(entry.outputTypes, outputTypeCount, outputTypes, exactMatch != 0))
                continue;
            // Moving is fine because the entry belongs to the temporary copy, not to the registry.
            matching.push_back(std::move(entry));
        }
        // When nothing matches the caller still gets an enumerator, and its first Next reports
        // S_FALSE.
        return GetInterface(static_cast<IEnumMoniker*>(new CEnumFilterMonikers(std::move(matching), 0)),
                            reinterpret_cast<void**>(result));
    }
};

} // namespace

// A known clsid is replaced in place, so it keeps its position and with it its rank among entries
// of equal merit.
void RegisterMediaFilter(const MediaFilterRegistration& filter) {
    FilterRegistry& registry = TheFilterRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    for (MediaFilterRegistration& entry : registry.entries) {
        if (entry.clsid == filter.clsid) {
            entry = filter;
            return;
        }
    }
    registry.entries.push_back(filter);
}

// An unknown clsid is ignored. Copies already handed to monikers and enumerators stay usable.
void UnregisterMediaFilter(REFCLSID clsid) {
    FilterRegistry& registry = TheFilterRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    std::erase_if(registry.entries, [&](const MediaFilterRegistration& e) { return e.clsid == clsid; });
}

std::vector<MediaFilterRegistration> RegisteredMediaFilters() {
    std::vector<MediaFilterRegistration> copy;
    {
        // The inner scope releases the lock before the sort, so other threads wait only for the
        // copying.
        FilterRegistry& registry = TheFilterRegistry();
        std::lock_guard<std::mutex> guard(registry.lock);
        copy = registry.entries;
    }
    // Highest merit first; the stable sort keeps registration order among equals. A(1), B(2), C(1)
    // becomes B, A, C.
    std::stable_sort(copy.begin(), copy.end(), [](const MediaFilterRegistration& a, const MediaFilterRegistration& b) {
        return a.merit > b.merit;
    });
    return copy;
}

IFilterMapper2* CreateFilterMapper() {
    auto* mapper = new CFilterMapper();
    // The mapper is returned with this one reference, which the caller must release.
    mapper->NonDelegatingAddRef();
    return mapper;
}

} // namespace platform::media
