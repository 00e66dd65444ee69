// The class factory registry and the function factory.

#include "platform/com/class_registry.h"

#include <mutex>
#include <vector>

namespace platform::com {
namespace {

// Each entry owns one reference to its factory. The pointer is never null, because registering
// null erases the entry instead.
struct Entry {
    CLSID clsid;
    IClassFactory* factory;
};

struct Registry {
    std::mutex lock;
    std::vector<Entry> entries;

    // Gives back the references still held when static objects end.
    ~Registry() {
        for (Entry& e : entries)
            e.factory->Release();
    }
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

class FunctionFactory final : public IClassFactory {
public:
    explicit FunctionFactory(CreateFunction create) : m_create(create) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        return AnswerInterface<IClassFactory>(object, iid == IID_IUnknown || iid == IID_IClassFactory, this);
    }
    ULONG AddRef() override { return m_refs.AddRef(); }
    ULONG Release() override { return m_refs.ReleaseOwner(this); }

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        IUnknown* created = m_create();
        if (created == nullptr)
            return E_OUTOFMEMORY;
        // The function hands over an object with one reference. On success QueryInterface adds
        // another and the Release below takes 2 back to 1 for the caller; on refusal the Release
        // takes 1 to 0 and the object ends.
        const HRESULT hr = created->QueryInterface(iid, object);
        created->Release();
        return hr;
    }
    HRESULT LockServer(int) override { return S_OK; }

private:
    CreateFunction m_create;
    CRefCount m_refs;
};

} // namespace

void RegisterClassFactory(REFCLSID clsid, IClassFactory* factory) {
    Registry& registry = TheRegistry();
    IClassFactory* old = nullptr;
    {
        std::lock_guard<std::mutex> guard(registry.lock);
        // Taken before the old reference is dropped, so registering the same factory again cannot
        // bring its count to 0 in between.
        if (factory != nullptr)
            factory->AddRef();
        auto it = registry.entries.begin();
        for (; it != registry.entries.end(); ++it) {
            if (it->clsid == clsid)
                break;
        }
        // Replacing in place keeps at most one entry per class id. Null for an unknown id changes
        // nothing.
        if (it != registry.entries.end()) {
            old = it->factory;
            if (factory != nullptr)
                it->factory = factory;
            else
                registry.entries.erase(it);
        } else if (factory != nullptr) {
            registry.entries.push_back({clsid, factory});
        }
    }
    // Released outside the lock: a factory's end may register again.
    if (old != nullptr)
        old->Release();
}

bool IsClassRegistered(REFCLSID clsid) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    for (const Entry& e : registry.entries) {
        if (e.clsid == clsid)
            return true;
    }
    return false;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, std::uint32_t, REFIID iid, void** object) {
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (outer != nullptr)
        return CLASS_E_NOAGGREGATION;
    IClassFactory* factory = nullptr;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> guard(registry.lock);
        for (const Entry& e : registry.entries) {
            if (e.clsid == clsid) {
                factory = e.factory;
                // Keeps the factory alive after the lock is gone, even if another thread replaces
                // the entry meanwhile.
                factory->AddRef();
                break;
            }
        }
    }
    if (factory == nullptr)
        return REGDB_E_CLASSNOTREG;
    // Runs outside the lock, which is not recursive, so a factory may itself create or register
    // classes.
    const HRESULT hr = factory->CreateInstance(nullptr, iid, object);
    factory->Release();
    return hr;
}

// The count starts at 1 for the caller. RegisterClassFactory adds its own reference, so the caller
// must still release this one.
IClassFactory* NewFunctionFactory(CreateFunction create) {
    return new FunctionFactory(create);
}

} // namespace platform::com
