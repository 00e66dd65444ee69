/*
 * Tests the owning and viewing pointer holders: smart_ptr with its ways of taking an object,
 * interface_ptr over the object's own count, handle_ptr with a close function, and SafeDelete.
 * Static counters in the test types and destroy functions record when something is freed, and each
 * test resets the ones it uses before starting. The later tests cover custom destroy functions and
 * assignment from a holder that lives inside the object about to be released.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "core/memory/handle_ptr.h"
#include "core/memory/interface_ptr.h"
#include "core/memory/ref_object.h"
#include "core/memory/safe_delete.h"
#include "core/memory/smart_ptr.h"

namespace {

struct Counted {
    static inline int live = 0;
    static inline int destroyed = 0;
    Counted() { ++live; }
    virtual ~Counted() {
        --live;
        ++destroyed;
    }
    int value = 0;
};

// The extra array makes Derived larger than Counted, so an array of Derived cannot be walked or
// destroyed correctly in steps of Counted.
struct Derived : Counted {
    ~Derived() override { ++derivedDestroyed; }
    static inline int derivedDestroyed = 0;
    std::uint64_t extra[4] = {};
};

class CountedTest : public ::testing::Test {
protected:
    // The counters are static and keep their values between tests, so they are cleared before each
    // one.
    void SetUp() override {
        Counted::live = 0;
        Counted::destroyed = 0;
        Derived::derivedDestroyed = 0;
    }
    // Runs after the test body's locals are gone, so an object still alive here was leaked by a
    // holder.
    void TearDown() override { EXPECT_EQ(Counted::live, 0); }
};

// Returns 0 when f does not throw. The tests below expect code 1 for an empty holder and 2 for an
// index out of range; exceptions of other types pass through.
template <class F> std::uint32_t ThrownCode(F f) {
    try {
        f();
    } catch (const smart_ptr_exception& e) {
        return e.GetCode();
    }
    return 0;
}

TEST_F(CountedTest, SharedThreeWaysDestroyedOnce) {
    smart_ptr<Counted> a(new Counted);
    smart_ptr<Counted> b(a);
    smart_ptr<Counted> c;
    c = b;
    EXPECT_EQ(a.GetUseCount(), 3u);
    a.Release();
    b.Release();
    EXPECT_EQ(Counted::destroyed, 0);
    EXPECT_EQ(c.GetUseCount(), 1u);
    c.Release();
    EXPECT_EQ(Counted::destroyed, 1);
    EXPECT_TRUE(c.IsEmpty());
    EXPECT_EQ(c.GetCount(), 0);
    EXPECT_EQ(c.GetIndex(), 0);
}

TEST_F(CountedTest, SelfAssignmentKeepsObject) {
    smart_ptr<Counted> a(new Counted);
    smart_ptr<Counted>& alias = a;
    a.Assign(alias);
    a = alias;
    EXPECT_EQ(a.GetUseCount(), 1u);
    EXPECT_EQ(Counted::live, 1);
    // Assigning an empty holder gives up the share, here the last one.
    a.Assign(smart_ptr<Counted>());
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(Counted::live, 0);
}

TEST_F(CountedTest, DerivedObjectsAndArraysAreDestroyedAsMade) {
    {
        smart_ptr<Derived> d(new Derived);
        smart_ptr<Counted> base;
        // The share crosses from Derived to Counted. Once d lets go, base is the only holder, and
        // the Derived destructor must still run.
        base.AssignFrom(d);
        d.Release();
        EXPECT_EQ(base.GetUseCount(), 1u);
    }
    EXPECT_EQ(Derived::derivedDestroyed, 1);

    {
        smart_ptr<Derived> array;
        array.ResetArray(new Derived[3], 3);
        EXPECT_EQ(Counted::live, 3);
        array.SetIndex(2);
        array.Get().value = 9;
        // At counts from the current index, not from the start: with index 2, At(0) is the element
        // Get just wrote.
        EXPECT_EQ(array.At(0).value, 9);
        smart_ptr<Derived> copy(array);
        array.Release();
        EXPECT_EQ(Counted::live, 3);
    }
    // One single object from the first block plus three array elements. Each also runs the Counted
    // destructor, so both totals are 4.
    EXPECT_EQ(Derived::derivedDestroyed, 4);
    EXPECT_EQ(Counted::destroyed, 4);
}

TEST_F(CountedTest, AssignFromHolderThatSharesOurObject) {
    smart_ptr<Derived> d(new Derived);
    smart_ptr<Counted> base(d);
    base.AssignFrom(d); // releasing our share first must not free the object
    // d and base, no more: the old share is dropped as the new one is taken, otherwise the count
    // would be 3.
    EXPECT_EQ(base.GetUseCount(), 2u);
    EXPECT_EQ(Counted::live, 1);
}

TEST(SmartPtr, ElementAccessChecks) {
    smart_ptr<int> array;
    array.Allocate(4);
    for (int i = 0; i < 4; ++i)
        array.At(i) = i * 10;
    array.SetIndex(3);
    EXPECT_EQ(array.Get(), 30);
    // Index 3 plus offset 1 is 4, one past the last element.
    EXPECT_EQ(ThrownCode([&] { array.At(1); }), 2u);
    // SetIndex accepts a value out of range; the check comes at access, in Get or At. Deref only
    // refuses an empty holder.
    array.SetIndex(-1);
    EXPECT_EQ(ThrownCode([&] { array.Get(); }), 2u);
    array.SetIndex(7);
    EXPECT_EQ(array.Deref(), array.GetPointer()); // no index check on Deref

    smart_ptr<int> empty;
    EXPECT_EQ(ThrownCode([&] { empty.Get(); }), 1u);
    EXPECT_EQ(ThrownCode([&] { empty.Deref(); }), 1u);
    EXPECT_EQ(ThrownCode([&] { empty.At(0); }), 1u);
}

TEST(SmartPtr, AllocateZeroAndOne) {
    smart_ptr<unsigned char> none;
    none.Allocate(0);
    // Zero elements is not the same as empty: the holder has a block, so Get fails on the index
    // with code 2 rather than with code 1.
    EXPECT_FALSE(none.IsEmpty());
    EXPECT_EQ(none.GetCount(), 0);
    EXPECT_EQ(ThrownCode([&] { none.Get(); }), 2u);

    smart_ptr<unsigned char> one;
    one.Allocate(1);
    EXPECT_EQ(one.GetCount(), 1);
    one.Get() = 0x5A;
    EXPECT_EQ(one.At(0), 0x5A);

    smart_ptr<std::uint64_t> wide; // n * 8 overflows: refused before allocating
    EXPECT_THROW(wide.Allocate(INT64_MAX), std::bad_alloc);
    // A refused allocation leaves the holder as it was. Negative counts are refused with the same
    // exception.
    EXPECT_TRUE(wide.IsEmpty());
    EXPECT_THROW(wide.Allocate(-1), std::bad_alloc);
}

TEST_F(CountedTest, ViewingHoldersNeverFree) {
    // A stack object: if the view deleted it, that would be an error, and its destructor would run
    // twice.
    Counted local;
    smart_ptr<Counted> view;
    view.AttachUnowned(&local);
    EXPECT_FALSE(view.IsOwning());
    view.Release();
    EXPECT_TRUE(view.IsEmpty());
    EXPECT_EQ(Counted::destroyed, 0);

    unsigned char bytes[3] = {1, 2, 3};
    smart_ptr<unsigned char> b;
    b.Attach(bytes, 3);
    EXPECT_EQ(b.At(2), 3);
    // A copy of a viewing holder is a viewer too, so neither release may free the stack array.
    smart_ptr<unsigned char> copy(b);
    copy.Release();
    b.Release();
    EXPECT_EQ(bytes[0], 1);

    view.AttachUnowned(nullptr);
    EXPECT_TRUE(view.IsEmpty());
}

class Unknown : public CRefObject {
public:
    static inline int destroyed = 0;
    ~Unknown() override { ++destroyed; }
};

TEST(InterfacePtr, AssignmentAndRelease) {
    Unknown::destroyed = 0;
    auto* object = new Unknown; // count 1, held by a
    interface_ptr<Unknown> a;
    // Attach takes over the reference the object was created with and adds none, so the count
    // reaches 2 only when b joins.
    a.Attach(object);
    interface_ptr<Unknown> b;
    b = a;
    EXPECT_EQ(object->GetRefCount(), 2);
    interface_ptr<Unknown>& alias = b;
    // Self-assignment through the alias must leave the count at 2 and must not release the object
    // on the way.
    b = alias;
    EXPECT_EQ(object->GetRefCount(), 2);
    b = interface_ptr<Unknown>();
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(object->GetRefCount(), 1);
    a.Release();
    EXPECT_EQ(Unknown::destroyed, 1);
    try {
        a.Get();
        FAIL();
    } catch (const interface_ptr_exception& e) {
        EXPECT_EQ(e.GetCode(), 1u);
    }
}

int g_closed = 0;
void CloseHandle(int) {
    ++g_closed;
}

TEST(HandlePtr, CloseFunctionRunsOnceAtLastRelease) {
    g_closed = 0;
    {
        handle_ptr<int> a;
        a.Reset(42, &CloseHandle);
        handle_ptr<int> b(a);
        // b still shares the handle, so the close function waits until b leaves the block.
        a.Release();
        EXPECT_EQ(g_closed, 0);
        EXPECT_EQ(b.Get(), 42);
    }
    EXPECT_EQ(g_closed, 1);
    {
        handle_ptr<int> a;
        a.Reset(42); // no close function: never closed
    }
    EXPECT_EQ(g_closed, 1);
}

TEST(SafeDelete, FreesAndClears) {
    char* buffer = new char[8];
    // The caller's own pointer is cleared, so the second call finds null and has nothing to free.
    SafeDelete(buffer);
    EXPECT_EQ(buffer, nullptr);
    SafeDelete(buffer);
}

} // namespace

namespace {
int g_customDestroyed = 0;
// The object arrives as void*, so it is cast back to int* first; deleting through void* is
// undefined.
void CustomDestroy(void* p) {
    ++g_customDestroyed;
    delete static_cast<int*>(p);
}
} // namespace

TEST(SmartPtr, ResetWithDeleterRunsItOnTheLastRelease) {
    g_customDestroyed = 0;
    smart_ptr<int> a;
    a.ResetWithDeleter(new int(5), &CustomDestroy);
    EXPECT_EQ(a.GetCount(), 1);
    smart_ptr<int> b = a;
    a.Release();
    EXPECT_EQ(g_customDestroyed, 0);
    EXPECT_EQ(*b, 5);
    b.Release();
    EXPECT_EQ(g_customDestroyed, 1);
    a.ResetWithDeleter(nullptr, &CustomDestroy);
    EXPECT_TRUE(a.IsEmpty());
}

namespace {
// count has to stay the first member: FreeOwnCounted casts the pointer it receives to the whole
// struct, which works for the address of count only at offset 0.
struct OwnCountedInt {
    core_detail::SharedCount count;
    int value;
};
int g_ownCountFreed = 0;
void FreeOwnCounted(void* block) {
    ++g_ownCountFreed;
    delete reinterpret_cast<OwnCountedInt*>(block);
}
} // namespace

TEST(SmartPtr, ACallerMadeCountIsHandedToItsDestroyOnTheLastRelease) {
    g_ownCountFreed = 0;
    auto* both = new OwnCountedInt{{1, 1, nullptr, &FreeOwnCounted}, 7};
    // Set after construction because the address of value is known only once the block exists.
    both->count.object = &both->value;
    smart_ptr<int> a;
    a.ResetWithCount(&both->value, &both->count);
    // The caller's count starts at 1 and is adopted as it stands; ResetWithCount does not add a
    // use for a.
    EXPECT_EQ(a.GetUseCount(), 1u);
    EXPECT_EQ(a.GetCount(), 1);
    EXPECT_TRUE(a.IsOwning());
    smart_ptr<int> b = a;
    smart_ptr<int> c;
    c.AssignFrom(b);
    EXPECT_EQ(b.GetUseCount(), 3u);
    // The three holders let go in three ways: Release, Reset and assignment of an empty holder.
    // Only the last one may free the block, and it frees count and value together.
    a.Release();
    b.Reset();
    EXPECT_EQ(g_ownCountFreed, 0);
    EXPECT_EQ(*c, 7);
    EXPECT_THROW(c.At(1), smart_ptr_exception);
    c = smart_ptr<int>();
    EXPECT_EQ(g_ownCountFreed, 1);
    a.ResetWithCount(nullptr, nullptr);
    EXPECT_TRUE(a.IsEmpty());
}

namespace {
// A list node that owns the next one: moving a holder along the list assigns
// from a holder that lives inside the object the holder lets go.
struct ListNode {
    static inline int destroyed = 0;
    explicit ListNode(int v) : value(v) {}
    ~ListNode() { ++destroyed; }
    int value;
    smart_ptr<ListNode> next;
};

// Builds from the back, so the value 1 ends up at the head: MakeList(3) gives 1, 2, 3. The local
// holders are gone on return, which leaves each node with one holder, either the node before it or
// the returned head. For n = 0 the result is empty.
smart_ptr<ListNode> MakeList(int n) {
    smart_ptr<ListNode> head;
    for (int i = n; i > 0; --i) {
        smart_ptr<ListNode> node(new ListNode(i));
        node->next = head;
        head = node;
    }
    return head;
}

struct ChainLink : CRefObject {
    static inline int destroyed = 0;
    ~ChainLink() override { ++destroyed; }
    interface_ptr<ChainLink> next;
};
} // namespace

TEST(SmartPtr, AssigningFromAHolderInsideTheHeldObjectKeepsItsTarget) {
    ListNode::destroyed = 0;
    smart_ptr<ListNode> cursor = MakeList(3);
    // The cursor is the only holder of node 1, whose member holds node 2.
    cursor = cursor->next;
    ASSERT_FALSE(cursor.IsEmpty());
    EXPECT_EQ(cursor->value, 2);
    // Node 1 took its next member with it when it was destroyed, so the cursor's share of node 2
    // is the only one left.
    EXPECT_EQ(cursor.GetUseCount(), 1u);
    EXPECT_EQ(ListNode::destroyed, 1);
    // Assign has to take its share of node 3 before node 2 goes, because the source holder is
    // destroyed along with node 2.
    cursor.Assign(cursor->next);
    ASSERT_FALSE(cursor.IsEmpty());
    EXPECT_EQ(cursor->value, 3);
    EXPECT_EQ(ListNode::destroyed, 2);
    cursor = std::move(cursor->next); // empty: node 3 had no next
    EXPECT_TRUE(cursor.IsEmpty());
    EXPECT_EQ(ListNode::destroyed, 3);

    cursor = MakeList(2);
    cursor = std::move(cursor->next);
    ASSERT_FALSE(cursor.IsEmpty());
    EXPECT_EQ(cursor->value, 2);
    cursor.Release();
    // Three nodes from the first list and two from the second.
    EXPECT_EQ(ListNode::destroyed, 5);
}

TEST(InterfacePtr, AssigningFromAHolderInsideTheHeldObjectKeepsItsTarget) {
    ChainLink::destroyed = 0;
    interface_ptr<ChainLink> cursor;
    // Each Attach adopts the new link's first reference, so every link starts with exactly one
    // holder.
    cursor.Attach(new ChainLink);
    cursor->next.Attach(new ChainLink);
    cursor->next->next.Attach(new ChainLink);
    cursor = cursor->next; // the cursor held the first link's only reference
    ASSERT_FALSE(cursor.IsEmpty());
    EXPECT_EQ(cursor->GetRefCount(), 1);
    EXPECT_EQ(ChainLink::destroyed, 1);
    // The source is a member of the link being released, so its pointer must be taken out before
    // that release.
    cursor = std::move(cursor->next);
    ASSERT_FALSE(cursor.IsEmpty());
    EXPECT_EQ(cursor->GetRefCount(), 1);
    EXPECT_EQ(ChainLink::destroyed, 2);
    cursor.Release();
    EXPECT_EQ(ChainLink::destroyed, 3);
}
