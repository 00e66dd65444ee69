// Creation by class id and task memory.

#include <gtest/gtest.h>

#include "platform/com/class_registry.h"
#include "platform/com/task_memory.h"

using namespace platform::com;

namespace {

constexpr CLSID kTestClass = {0x11112222, 0x3333, 0x4444, {1, 2, 3, 4, 5, 6, 7, 8}};
// Differs from kTestClass in the last byte only, so a lookup that compared less than the whole id
// would mix them up.
constexpr CLSID kOtherClass = {0x11112222, 0x3333, 0x4444, {1, 2, 3, 4, 5, 6, 7, 9}};

// The number of Thing objects now alive, raised and lowered by constructor and destructor, by
// which the tests see leaks.
int g_alive = 0;

class Thing final : public IUnknown {
public:
    Thing() { ++g_alive; }
    ~Thing() { --g_alive; }
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return AnswerInterface<IUnknown>(object, iid == IID_IUnknown, this);
    }
    ULONG AddRef() override { return m_refs.AddRef(); }
    ULONG Release() override { return m_refs.ReleaseOwner(this); }

private:
    CRefCount m_refs;
};

IUnknown* MakeThing() {
    return new Thing();
}

} // namespace

TEST(ClassRegistry, UnregisteredClassesAreNotRegistered) {
    // Not null to begin with, so that null afterwards shows the failed call cleared it.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(kOtherClass, nullptr, 1, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoCreateInstance(kOtherClass, nullptr, 1, IID_IUnknown, nullptr), E_POINTER);
}

TEST(ClassRegistry, RegisteredFactoryCreatesAndCanBeRemoved) {
    IClassFactory* factory = NewFunctionFactory(&MakeThing);
    RegisterClassFactory(kTestClass, factory);
    // The registry holds a reference of its own, so the test can give up its one before the class
    // is used.
    factory->Release();
    ASSERT_TRUE(IsClassRegistered(kTestClass));

    IUnknown* thing = nullptr;
    ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, 1, IID_IUnknown, reinterpret_cast<void**>(&thing)), S_OK);
    ASSERT_NE(thing, nullptr);
    EXPECT_EQ(g_alive, 1);
    thing->Release();
    EXPECT_EQ(g_alive, 0);

    // An interface the object does not serve: nothing leaks, nothing answered.
    constexpr IID kOther = {9, 9, 9, {9, 9, 9, 9, 9, 9, 9, 9}};
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, 1, kOther, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // The object had to be made before it could be asked for the interface; the count shows that
    // it was destroyed again after the refusal.
    EXPECT_EQ(g_alive, 0);

    // Serves only as an outer object that is not null. It lives on the stack, so nobody may
    // release it.
    Thing outerThing;
    IUnknown* outer = &outerThing;
    EXPECT_EQ(CoCreateInstance(kTestClass, outer, 1, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);

    // A null factory removes the entry, which also leaves the shared registry as it was for other
    // tests.
    RegisterClassFactory(kTestClass, nullptr);
    EXPECT_FALSE(IsClassRegistered(kTestClass));
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, 1, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
}

TEST(TaskMemory, AllocReallocFree) {
    auto* block = static_cast<unsigned char*>(CoTaskMemAlloc(4));
    ASSERT_NE(block, nullptr);
    block[0] = 7;
    // Growing from 4 to 4096 bytes may move the block, so the old pointer is replaced and the
    // first byte must have come along.
    block = static_cast<unsigned char*>(CoTaskMemRealloc(block, 4096));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0], 7);
    CoTaskMemFree(block);
    CoTaskMemFree(nullptr);
    // Even zero bytes give a pointer that is not null and must be freed; freeing null does
    // nothing.
    void* empty = CoTaskMemAlloc(0);
    EXPECT_NE(empty, nullptr);
    CoTaskMemFree(empty);
}
