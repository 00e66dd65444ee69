#pragma once
// Creation by class id: layers register a factory per class id, and
// CoCreateInstance asks the factory for a new object. Class ids nobody
// registered answer REGDB_E_CLASSNOTREG.

#include "platform/com/unknown.h"

inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IClassFactory : public IUnknown {
public:
    // outer must be null: no object here aggregates.
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    virtual HRESULT LockServer(int lock) = 0;

protected:
    ~IClassFactory() = default;
};

namespace platform::com {

// Registers (or replaces) the factory for a class id; the registry holds a
// reference. Null removes the entry.
void RegisterClassFactory(REFCLSID clsid, IClassFactory* factory);
bool IsClassRegistered(REFCLSID clsid);

// E_POINTER without an answer slot; CLASS_E_NOAGGREGATION with an outer;
// REGDB_E_CLASSNOTREG for an unknown class id; else the factory's answer.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, std::uint32_t context, REFIID iid, void** object);

// A factory over a plain creation function, for layers that register their
// own classes. The function answers a new object holding one reference.
using CreateFunction = IUnknown* (*)();
IClassFactory* NewFunctionFactory(CreateFunction create);

} // namespace platform::com
