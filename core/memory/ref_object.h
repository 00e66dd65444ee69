#pragma once
// CRefObject: base of engine objects that count their own references and
// answer queries by numeric interface id.

#include <atomic>
#include <cstdint>

#include "platform/com/hresult.h"

// Numeric interface ids answered by QueryInterface. Each family adds its own
// ids to this namespace.
namespace InterfaceId {
inline constexpr std::uint32_t Any = 1;
}

class CRefObject {
public:
    CRefObject() = default;
    CRefObject(const CRefObject&) = delete;
    CRefObject& operator=(const CRefObject&) = delete;
    virtual ~CRefObject() = default;

    virtual std::int32_t AddRef();
    virtual std::int32_t Release();
    virtual HRESULT QueryInterface(std::uint32_t id, void** out);
    // Frees the object when the last reference goes; a class whose storage
    // belongs to somebody else overrides it.
    virtual std::int32_t Destroy();

    std::int32_t GetRefCount() const { return m_refCount.load(); }

private:
    std::atomic<std::int32_t> m_refCount{1}; // the creator holds the first reference
};
