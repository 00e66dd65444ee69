// The class factories of the MBC and Windows Media splitters.
#include "movie/splitters/splitter_classes.h"

#include <new>

#include "movie/splitters/mbc_splitter.h"
#include "movie/splitters/windows_media_splitter.h"
#include "platform/com/class_registry.h"

namespace {

// A new splitter holding one reference, or null.
template <class Splitter> IUnknown* NewSplitter() {
    HRESULT created = S_OK;
    auto* splitter = new (std::nothrow) Splitter(nullptr, &created);
    if (splitter == nullptr)
        return nullptr;
    IUnknown* unknown = nullptr;
    // QueryInterface supplies the one reference the caller gets. If it or the constructor fails
    // there is no reference to release, so the object is deleted directly.
    if (FAILED(created) || FAILED(splitter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)))) {
        delete splitter;
        return nullptr;
    }
    return unknown;
}

void Register(REFCLSID clsid, platform::com::CreateFunction create) {
    IClassFactory* factory = platform::com::NewFunctionFactory(create);
    platform::com::RegisterClassFactory(clsid, factory);
    // Gives up this function's own reference; from here on the factory lives by the references the
    // registry holds.
    factory->Release();
}

} // namespace

void RegisterMovieSplitterClasses() {
    // Passes the making function, not an object, so registering builds no splitter.
    Register(CLSID_MbcSplitter, &NewSplitter<CMbcSplitter>);
    Register(CLSID_WindowsMediaSplitter, &NewSplitter<CWindowsMediaSplitter>);
}
