/*
 * Checks reference ownership with a COM object that adds one to a caller's counter when its last
 * reference goes. Two tests follow that counter while ComPtr copies, moves, resets and hands out
 * its slot; the last one compares GUID values. Each counter is declared before the pointers, so it
 * outlives the object that writes to it.
 */
#include "platform/com/com_ptr.h"

#include <gtest/gtest.h>

namespace {

// Counts its own end so the tests see every reference given back.
class CCounted final : public IUnknown {
public:
    explicit CCounted(int* ended) : m_ended(ended) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown) {
            *object = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return m_ref.AddRef(); }
    ULONG Release() override {
        // Kept in a local because m_ref is gone once delete this has run.
        const ULONG left = m_ref.Release();
        if (left == 0) {
            ++*m_ended;
            delete this;
        }
        return left;
    }

private:
    ~CCounted() = default;
    platform::com::CRefCount m_ref;
    int* m_ended;
};

using platform::com::ComPtr;

TEST(ComPtr, CopiesShareAndTheLastReleaseEnds) {
    int ended = 0;
    {
        auto a = ComPtr<CCounted>::Attach(new CCounted(&ended));
        ComPtr<CCounted> b = a;
        ComPtr<CCounted> c = std::move(b);
        // The move leaves the count alone and empties b, so a and c hold the object; after the
        // Reset c alone keeps it alive.
        EXPECT_FALSE(b);
        a.Reset();
        EXPECT_EQ(ended, 0);
        EXPECT_TRUE(c);
    }
    EXPECT_EQ(ended, 1);
}

TEST(ComPtr, AddressOfReleasesWhatWasHeldAndQueryAnswersNoInterface) {
    int ended = 0;
    auto a = ComPtr<CCounted>::Attach(new CCounted(&ended));
    // Starts non-null, so the check below proves that a refused query clears it.
    void* other = reinterpret_cast<void*>(1);
    const IID unknownIid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(a->QueryInterface(unknownIid, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    IUnknown** slot = reinterpret_cast<IUnknown**>(a.ReleaseAndGetAddressOf());
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(*slot, nullptr);
}

TEST(Guid, ComparesEveryField) {
    GUID a = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    GUID b = a;
    EXPECT_TRUE(IsEqualGUID(a, b));
    b.Data4[7] = 9;
    EXPECT_FALSE(a == b);
    EXPECT_EQ(sizeof(GUID), 16u);
}

} // namespace
