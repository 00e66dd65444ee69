/*
 * Tests the reference-counted base object, the growing byte buffer, the handler chain, the bound
 * callback and the list helper that erases and deletes. Lifetimes are observed from outside:
 * destructors bump an int owned by the test, and use counts are read after each step. That int has
 * to be declared before the objects that point to it, so that it outlives them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <list>

#include "core/memory/byte_buffer.h"
#include "core/memory/callback.h"
#include "core/memory/chained_handler.h"
#include "core/memory/list_helpers.h"
#include "core/memory/ref_object.h"

namespace {

class Probe : public CRefObject {
public:
    explicit Probe(int* destroyed) : m_destroyed(destroyed) {}
    ~Probe() override { ++*m_destroyed; }

private:
    int* m_destroyed;
};

TEST(RefObject, CountingAndDestroy) {
    int destroyed = 0;
    auto* p = new Probe(&destroyed);
    // A new object already carries its creator's reference, so one AddRef needs two Release calls
    // to balance. AddRef and Release return the count after the change; once Release returns 0, p
    // must not be used again.
    EXPECT_EQ(p->GetRefCount(), 1);
    EXPECT_EQ(p->AddRef(), 2);
    EXPECT_EQ(p->Release(), 1);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(p->Release(), 0);
    EXPECT_EQ(destroyed, 1);
}

TEST(RefObject, QueryInterfaceTestsIdBeforePointer) {
    int destroyed = 0;
    auto* p = new Probe(&destroyed);
    void* out = reinterpret_cast<void*>(0x1234);
    // An unknown id wins over a null pointer: the answer is E_NOINTERFACE, not E_POINTER. The odd
    // value in out shows that a refused query leaves the caller's pointer untouched.
    EXPECT_EQ(p->QueryInterface(7, nullptr), E_NOINTERFACE);
    EXPECT_EQ(p->QueryInterface(7, &out), E_NOINTERFACE);
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(p->QueryInterface(InterfaceId::Any, nullptr), E_POINTER);
    EXPECT_EQ(p->QueryInterface(InterfaceId::Any, &out), S_OK);
    EXPECT_EQ(out, p);
    // A successful query adds a reference that the caller has to give back, hence the two releases
    // below.
    EXPECT_EQ(p->GetRefCount(), 2);
    p->Release();
    p->Release();
    EXPECT_EQ(destroyed, 1);
}

TEST(ByteBuffer, GrowsAndKeepsBytesInOrder) {
    CByteBuffer b;
    EXPECT_EQ(b.GetCapacity(), 8192u);
    std::vector<unsigned char> data(8193);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7);
    // 8192 bytes fill the initial capacity exactly; the single byte after them needs a second
    // step, giving 16384.
    b.Append(data.data(), 8192);
    b.Append(data.data() + 8192, 1);
    EXPECT_EQ(b.GetCapacity(), 16384u);
    EXPECT_EQ(b.GetSize(), 8193u);
    EXPECT_EQ(std::memcmp(b.GetData(), data.data(), data.size()), 0);

    // A write larger than one step grows by as many steps as it needs.
    std::vector<unsigned char> big(50000, 0xAB);
    b.Append(big.data(), big.size());
    // 8193 + 50000 = 58193, so the last byte is at 58192. Seven steps hold only 57344 bytes, so at
    // least eight are needed.
    EXPECT_EQ(b.GetSize(), 58193u);
    EXPECT_EQ(b.GetCapacity() % 8192, 0u);
    EXPECT_GE(b.GetCapacity(), b.GetSize());
    EXPECT_EQ(b.GetData()[58192], 0xAB);
    EXPECT_EQ(b.GetData()[8192], data[8192]);
}

TEST(ByteBuffer, PadAndShare) {
    struct Case {
        std::uint64_t alignment;
        // 20 bytes are rounded up to a multiple of the alignment: 16 gives 32 and 7 gives 21,
        // while 20 already fits. Alignments 0 and 1 add nothing; 0 has to be handled apart, since
        // it cannot be a divisor.
        std::int64_t viewCount;
    } cases[] = {{0, 20}, {1, 20}, {16, 32}, {20, 20}, {7, 21}};
    for (const Case& c : cases) {
        CByteBuffer b;
        unsigned char bytes[20];
        std::memset(bytes, 0xFF, sizeof bytes);
        b.Append(bytes, sizeof bytes);
        b.SetPosition(4);
        smart_ptr<unsigned char> view;
        b.PadAndShare(view, c.alignment);
        EXPECT_EQ(view.GetCount(), c.viewCount) << c.alignment;
        // The buffer's position becomes the view's index. The padding counts in the view only; the
        // buffer still reports 20 bytes.
        EXPECT_EQ(view.GetIndex(), 4);
        EXPECT_FALSE(view.IsOwning());
        EXPECT_EQ(b.GetSize(), 20u);
        for (std::int64_t i = 20; i < c.viewCount; ++i)
            EXPECT_EQ(view.GetPointer()[i], 0);
    }
}

TEST(ByteBuffer, AtChecksPosition) {
    CByteBuffer b;
    EXPECT_THROW(b.At(0), membuf_exception);
    unsigned char bytes[3] = {1, 2, 3};
    b.Append(bytes, 3);
    b.SetPosition(1);
    // Offsets are relative to the position: from 1, offset 1 reads bytes[2] and -1 reads bytes[0].
    // Offset 2 lands on 3, one past the end, and -2 lands on -1; both throw.
    EXPECT_EQ(*b.At(1), 3);
    EXPECT_EQ(*b.At(-1), 1);
    try {
        b.At(2);
        FAIL();
    } catch (const membuf_exception& e) {
        EXPECT_EQ(e.GetCode(), 2u);
    }
    EXPECT_THROW(b.At(-2), membuf_exception);
}

// Ask goes straight to Forward, so a head's own m_add never enters the result. Each later handler
// adds the request and its m_add to what the rest of the chain answers, and the end of the chain
// answers 1.
class Loader : public CChainedHandler<int, int> {
public:
    explicit Loader(int add) : m_add(add) {}
    int Ask(int request) { return Forward(request); }

protected:
    int HandleRequest(int request) override { return request + m_add + Forward(request); }

private:
    int m_add;
};

TEST(ChainedHandler, ForwardsDownTheChain) {
    Loader head(100);
    EXPECT_EQ(head.Ask(5), 1); // no next handler
    smart_ptr<CChainedHandler<int, int>> second(new Loader(10));
    head.SetNext(second);
    EXPECT_EQ(head.Ask(5), 5 + 10 + 1);
    head.SetNext(head.GetNext()); // its own holder: nothing happens
    // One use is the test's holder and the other is the head's; setting the same holder again must
    // neither drop nor add a share.
    EXPECT_EQ(second.GetUseCount(), 2u);
    head.ClearNext();
    EXPECT_EQ(head.Ask(5), 1);
    EXPECT_EQ(second.GetUseCount(), 1u);
}

TEST(ChainedHandler, UnlinkingTheNextHandlerKeepsTheOneAfterIt) {
    Loader head(100);
    {
        smart_ptr<CChainedHandler<int, int>> second(new Loader(10));
        smart_ptr<CChainedHandler<int, int>> third(new Loader(1));
        second->SetNext(third);
        head.SetNext(second);
    }
    // The head holds the second handler alone; the holder handed on lives
    // inside it.
    head.SetNext(head.GetNext()->GetNext());
    // The second handler, with its 10, is gone: 5 + 1 from the third, plus 1 for the end of the
    // chain.
    EXPECT_EQ(head.Ask(5), 5 + 1 + 1);
    EXPECT_EQ(head.GetNext().GetUseCount(), 1u);
}

std::uint32_t AddWithContext(void* context, int a, int b) {
    return *static_cast<int*>(context) + a + b;
}

struct Base {
    virtual ~Base() = default;
    int baseValue = 3;
};
struct Target {
    virtual ~Target() = default;
    int factor = 2;
    std::uint32_t Scale(int v) { return static_cast<std::uint32_t>(v * factor); }
    void Touch() { ++touched; }
    int touched = 0;
};
// Target is the second base, so its part of the object does not start where Both starts. A call
// that skipped the pointer adjustment would not find factor at the right place.
struct Both : Base, Target {};

TEST(Callback, BindCallShare) {
    CCallback unbound;
    EXPECT_FALSE(unbound.IsBound());
    EXPECT_EQ(unbound(1, 2), 0u);

    int context = 100;
    CCallback f;
    f.Bind(&context, &AddWithContext);
    EXPECT_TRUE(f.IsBound());
    EXPECT_EQ(f(1, 2), 103u);
    EXPECT_EQ(f(1), 0u);     // wrong argument list: answered as unbound
    EXPECT_EQ(f(1u, 2), 0u); // wrong argument type

    Both object;
    CCallback m;
    m.Bind(&object, &Target::Scale); // the language applies the base adjustment
    EXPECT_EQ(m(21), 42u);
    CCallback v;
    v.Bind(&object, &Target::Touch);
    // A bound method that returns void answers 0, the same as an unbound callback, so the touched
    // counter is what proves the call happened.
    EXPECT_EQ(v(), 0u);
    EXPECT_EQ(object.touched, 1);

    m.Reset();
    EXPECT_FALSE(m.IsBound());
    EXPECT_EQ(m(21), 0u);
}

TEST(Callback, TargetFreedOnceAtLastSharer) {
    int context = 1;
    auto* a = new CCallback;
    a->Bind(&context, &AddWithContext);
    auto* b = new CCallback(*a);
    auto* c = new CCallback;
    *c = *b;
    EXPECT_EQ(a->GetUseCount(), 3u);
    // The callback that did the binding goes first; the copies must keep the target usable without
    // it.
    delete a;
    EXPECT_EQ(c->GetUseCount(), 2u);
    delete b;
    EXPECT_EQ(c->GetUseCount(), 1u);
    EXPECT_EQ((*c)(0, 0), 1u);
    delete c; // the sanitizer build checks the single free
}

TEST(ListHelpers, EraseAndDeleteObject) {
    struct Item {
        explicit Item(int* d) : destroyed(d) {}
        virtual ~Item() { ++*destroyed; }
        int* destroyed;
    };
    int destroyed = 0;
    std::list<Item*> list{new Item(&destroyed), new Item(&destroyed)};
    Item stranger(&destroyed);
    // A pointer that is not in the list must not be deleted; stranger lives on the stack, so
    // deleting it would be an error.
    EXPECT_EQ(EraseAndDeleteObject(list, &stranger), 0);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(list.size(), 2u);
    Item* first = list.front();
    EXPECT_EQ(EraseAndDeleteObject(list, first), 1);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(list.size(), 1u);
    // The list holds raw pointers and does not delete them, so the remaining item is freed by
    // hand.
    delete list.front();
}

} // namespace
