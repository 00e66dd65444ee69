// The one ID3DXBuffer implementation.

#include "platform/gfx/d3dx/d3dx_buffer.h"

#include <new>
#include <vector>

namespace {

using platform::com::AnswerInterface;

// The size is fixed at creation, so the data pointer stays valid until the last Release.
class Buffer final : public ID3DXBuffer {
public:
    // Parentheses choose the vector's count constructor, which zeroes each byte; braces would be
    // read as a list of elements.
    explicit Buffer(std::uint32_t size) : m_bytes(size) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        const bool served = IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_ID3DXBuffer);
        return AnswerInterface<ID3DXBuffer>(object, served, this);
    }
    ULONG AddRef() override { return m_refs.AddRef(); }
    ULONG Release() override { return m_refs.ReleaseOwner(this); }
    // An empty buffer answers null, so a null pointer here does not mean a failure.
    void* GetBufferPointer() override { return m_bytes.empty() ? nullptr : m_bytes.data(); }
    std::uint32_t GetBufferSize() override { return static_cast<std::uint32_t>(m_bytes.size()); }

private:
    platform::com::CRefCount m_refs;
    std::vector<unsigned char> m_bytes;
};

} // namespace

HRESULT D3DXCreateBuffer(std::uint32_t size, ID3DXBuffer** buffer) {
    if (buffer == nullptr)
        return E_POINTER;
    *buffer = nullptr;
    // The out pointer was cleared first, so it stays null when the allocation throws.
    try {
        *buffer = new Buffer(size);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}
