/*
 * Exercises a heap of numbered, reference-counted variable slots whose freed numbers are used
 * again. Arrays, objects and references name slots by number and own one reference to each target,
 * so freeing one can free a whole chain. Most tests build such graphs, release the tests' own
 * references and read the resulting free list, whose front is the next number handed out. The rest
 * save a heap, cut or patch the bytes and load them again, where a bad record must throw and leave
 * the heap empty.
 */
#include "script/vm/script_heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/errors/exception.h"
#include "files/archive/memory_archive.h"
#include "script/vm/script_stack.h"
#include "script/vm/value_pool.h"

namespace {

// Starts from -2, which is neither a slot number nor the -1 used for "no slot", so an allocation
// that fails to write its result stands out. The new slot has a count of 1, which belongs to the
// caller.
std::int32_t AllocInt(CScriptHeap& heap, std::int64_t v, const char16_t* name = nullptr) {
    std::int32_t n = -2;
    EXPECT_TRUE(heap.Allocate(name, &n, variable(v)));
    return n;
}

// A slot holding an array that owns one reference to each number.
std::int32_t AllocArray(CScriptHeap& heap, std::initializer_list<std::int32_t> elements) {
    variable a(VariableType_Array, &heap);
    a.ResizeArray(static_cast<std::uint32_t>(elements.size()));
    std::int64_t e = 0;
    for (std::int32_t index : elements) {
        // Setting an element does not add a reference, so one is added first for the array to own.
        heap.AddRef(index);
        a.SetArrayElement(e++, index);
    }
    std::int32_t n = -2;
    // The slot stores a copy that takes references of its own, and the local array drops its
    // references on return. An element that had a count of 1 goes to 2, then 3, and ends at 2: one
    // for the caller and one for the slot.
    heap.Allocate(nullptr, &n, a);
    return n;
}

// Takes the bytes up to the write position, not the whole buffer, whose size may differ from what
// was written.
std::vector<unsigned char> Bytes(CMemoryArchive& a) {
    const unsigned char* p = a.GetBuffer().GetPointer();
    return std::vector<unsigned char>(p, p + a.GetPosition());
}

// Puts the bytes in place of the archive's buffer and switches it to reading. An empty vector
// skips the copy, since its data pointer may be null.
void LoadFrom(CMemoryArchive& archive, const std::vector<unsigned char>& bytes) {
    smart_ptr<unsigned char> buffer;
    buffer.Allocate(static_cast<std::int64_t>(bytes.size()));
    if (!bytes.empty())
        std::memcpy(buffer.GetPointer(), bytes.data(), bytes.size());
    archive.GetBuffer() = buffer;
    archive.SetMode(0);
}

std::uint32_t U32At(const std::vector<unsigned char>& b, std::size_t at) {
    // The lower three bytes fit in an int after their shifts; the top one is cast first because it
    // could reach the sign bit.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

} // namespace

TEST(ScriptHeap, NumbersAreReusedLastFreedFirst) {
    CScriptHeap heap;
    EXPECT_EQ(AllocInt(heap, 10), 0);
    EXPECT_EQ(AllocInt(heap, 11), 1);
    EXPECT_EQ(AllocInt(heap, 12), 2);
    EXPECT_TRUE(heap.Release(0));
    EXPECT_TRUE(heap.Release(2));
    EXPECT_EQ(heap.GetReferenceCount(0), 0);
    // Slot 2 was freed after slot 0, so it is handed out first, then 0. With the free list empty
    // the heap grows to slot 3.
    EXPECT_EQ(AllocInt(heap, 20, u"named"), 2);
    EXPECT_EQ(AllocInt(heap, 21), 0);
    EXPECT_EQ(AllocInt(heap, 22), 3);
    std::u16string name;
    EXPECT_TRUE(heap.GetName(2, name));
    EXPECT_EQ(name, u"named");
    EXPECT_FALSE(heap.GetName(9, name));
    EXPECT_EQ(heap.GetValue(2)->GetInteger(), 20);
}

TEST(ScriptHeap, ReferenceCountsAndLookups) {
    CScriptHeap heap;
    for (int i = 0; i < 5; ++i)
        AllocInt(heap, i);
    EXPECT_TRUE(heap.AddRef(1));
    EXPECT_EQ(heap.GetReferenceCount(1), 2);
    EXPECT_TRUE(heap.Release(1));
    EXPECT_EQ(heap.GetReferenceCount(1), 1);
    EXPECT_FALSE(heap.AddRef(-1));
    EXPECT_FALSE(heap.AddRef(5));
    EXPECT_FALSE(heap.Release(-1));
    // Slot 7 does not exist. The call reports failure but still handles the valid numbers on both
    // sides of it, so false does not mean that nothing changed.
    const std::int32_t some[] = {0, 7, 1};
    EXPECT_FALSE(heap.AddRefAll(some, 3));
    EXPECT_EQ(heap.GetReferenceCount(0), 2);
    EXPECT_EQ(heap.GetReferenceCount(1), 2);
    EXPECT_FALSE(heap.ReleaseAll(some, 3));
    EXPECT_EQ(heap.GetReferenceCount(0), 1);

    heap.Release(4);
    EXPECT_TRUE(heap.AddRef(4)); // a free slot is left alone
    EXPECT_EQ(heap.GetReferenceCount(4), 0);
    // Releasing a free slot succeeds without listing it again; a second entry would hand the same
    // number to two owners.
    EXPECT_TRUE(heap.Release(4));
    EXPECT_EQ(heap.GetFreeSlots().size(), 1u);
    // A free slot and a number past the end differ: the plain lookup throws for the first and
    // returns null for the second. The nothrow form gives an empty holder.
    EXPECT_THROW(heap.GetValue(4), smart_ptr_exception);
    EXPECT_TRUE(heap.GetValue(4, std::nothrow).IsEmpty());
    EXPECT_EQ(heap.GetValue(5), nullptr);
    EXPECT_TRUE(heap.AcquireValue(4).IsEmpty());

    smart_ptr<variable> v = heap.AcquireValue(2);
    ASSERT_FALSE(v.IsEmpty());
    EXPECT_EQ(v->GetInteger(), 2);
    // Acquiring a value also takes a reference to its slot, which the caller has to give back.
    EXPECT_EQ(heap.GetReferenceCount(2), 2);

    // A value reaching a freed slot through a reference fails in order.
    variable r(VariableType_Reference, &heap);
    // The added reference is for r, bringing slot 3 to 2. The two releases below free the slot
    // while r still names it, so reading through r has to throw instead of reaching a dead value.
    heap.AddRef(3);
    r.SetReference(3);
    r.SetSubType(VariableType_Integer);
    EXPECT_EQ(r.GetInteger(), 3);
    heap.Release(3);
    heap.Release(3);
    EXPECT_THROW(r.GetInteger(), smart_ptr_exception);
}

TEST(ScriptHeap, FindNameIn) {
    CScriptHeap heap;
    AllocInt(heap, 0, u"x");
    AllocInt(heap, 1);
    AllocInt(heap, 2, u"y");
    AllocInt(heap, 3, u"x");
    AllocInt(heap, 4);
    // The numbers -1 and 7 are skipped, so a list may hold unset or stale entries. Slot 0 is also
    // called "x", but it is not in the list and slot 3 is the answer.
    const std::int32_t list[] = {-1, 7, 3};
    EXPECT_EQ(heap.FindNameIn(u"x", list, 3), 3);
    EXPECT_EQ(heap.FindNameIn(u"y", list, 3), -1);
    EXPECT_EQ(heap.FindNameIn(u"", list, 3), -1);
    EXPECT_EQ(heap.FindNameIn(u"x", list, 0), -1);
    // Names are compared with case.
    EXPECT_EQ(heap.FindNameIn(u"X", list, 3), -1);
}

TEST(ScriptHeap, AllocateElementsFillsOnlyTheMissing) {
    CScriptHeap heap;
    AllocInt(heap, 100);
    // Just the entries holding -1 get a new slot, so the two gaps become 1 and 2 while the
    // existing 0 stays and its slot is untouched.
    std::int32_t indices[] = {-1, 0, -1};
    EXPECT_TRUE(heap.AllocateElements(3, indices, variable(u"p")));
    EXPECT_EQ(indices[0], 1);
    EXPECT_EQ(indices[1], 0);
    EXPECT_EQ(indices[2], 2);
    EXPECT_EQ(heap.GetValue(2)->GetString(), u"p");
    // Slot copies of an index value share its targets.
    variable a(VariableType_Array, &heap);
    a.ResizeArray(1);
    heap.AddRef(0);
    a.SetArrayElement(0, 0);
    std::int32_t more[] = {-1};
    heap.AllocateElements(1, more, a);
    // One reference from the allocation, one added for the local array and one taken by the copy
    // in the new slot.
    EXPECT_EQ(heap.GetReferenceCount(0), 3);
}

TEST(ScriptHeap, FreeingFollowsDepthFirstLastIndexFirst) {
    CScriptHeap heap;
    for (int i = 0; i < 4; ++i)
        AllocInt(heap, i);
    AllocInt(heap, 40);
    AllocInt(heap, 50);
    // The array gets slot 6. After the two releases below it is the sole owner of 4 and 5, so its
    // release frees all three.
    const std::int32_t arr = AllocArray(heap, {4, 5});
    heap.Release(4);
    heap.Release(5);
    EXPECT_EQ(heap.GetReferenceCount(4), 1);
    heap.Release(arr);
    // Slot 5 goes first, then 4, then the array's own slot.
    EXPECT_EQ(heap.GetFreeSlots(), (std::deque<std::int32_t>{6, 4, 5}));

    // A shared target: P = [A, B], A = [B]. P's last element B drops to one,
    // then A frees and takes B with it.
    CScriptHeap shared;
    // B is slot 0, A slot 1 and P slot 2. Once the caller's references are released, B has two
    // owners (A and P) and A has one (P).
    const std::int32_t b = AllocInt(shared, 1);
    const std::int32_t a = AllocArray(shared, {b});
    const std::int32_t p = AllocArray(shared, {a, b});
    shared.Release(a);
    shared.Release(b);
    shared.Release(p);
    EXPECT_EQ(shared.GetFreeSlots(), (std::deque<std::int32_t>{p, a, b}));
    EXPECT_EQ(AllocInt(shared, 9), p);
}

TEST(ScriptHeap, ALongChainIsFreedWithoutDeepRecursion) {
    CScriptHeap heap;
    // Long enough that one nested call per link would risk exhausting the call stack.
    constexpr int kLength = 200000;
    std::int32_t previous = AllocInt(heap, 0);
    for (int i = 1; i < kLength; ++i) {
        variable r(VariableType_Reference, &heap);
        // No reference is added: r takes over the one from the allocation. The copy in the new
        // slot raises the count to 2, and resetting r to -1 brings it back to 1, which leaves the
        // link as the target's sole owner.
        r.SetReference(previous); // the slot's own reference moves into r
        std::int32_t n = -1;
        heap.Allocate(nullptr, &n, r);
        r.SetReference(-1); // the slot's copy keeps its own reference
        previous = n;
    }
    for (std::int32_t i = 0; i < kLength - 1; ++i)
        ASSERT_EQ(heap.GetReferenceCount(i), 1) << i;
    heap.Release(previous);
    ASSERT_EQ(heap.GetFreeSlots().size(), static_cast<std::size_t>(kLength));
    // Targets are finished before the slot that names them: slot 0, the far end, is freed first
    // and so ends at the back, while the head of the chain is at the front.
    EXPECT_EQ(heap.GetFreeSlots().front(), kLength - 1);
    EXPECT_EQ(heap.GetFreeSlots().back(), 0);
}

TEST(ScriptHeap, SaveDropsTrailingFreeSlots) {
    CScriptHeap heap;
    for (int i = 0; i < 6; ++i)
        AllocInt(heap, i);
    heap.Release(5);
    heap.Release(2);
    CMemoryArchive archive;
    EXPECT_EQ(heap.Save(archive), 1);
    const std::vector<unsigned char> b = Bytes(archive);
    // The record opens with the slot count and the number of free slots, and ends with the free
    // numbers. Slot 5 was free at the end and is cut off, leaving 5 slots and the single free
    // number 2.
    EXPECT_EQ(U32At(b, 0), 5u);
    EXPECT_EQ(U32At(b, 4), 1u);
    EXPECT_EQ(U32At(b, b.size() - 4), 2u);
    // Saving also shortens the running heap, not just the record.
    EXPECT_EQ(heap.GetSlotCount(), 5u);
    EXPECT_EQ(AllocInt(heap, 9), 2);
}

TEST(ScriptHeap, RoundTripOfAPopulatedHeap) {
    CScriptHeap heap;
    AllocInt(heap, -5, u"int");
    std::int32_t n;
    // Forty characters do not fit inside the variable, so this slot also covers a value with an
    // outside buffer.
    heap.Allocate(u"text", &n, variable(std::u16string(40, u'w')));
    heap.Allocate(nullptr, &n, variable(0.25));
    AllocInt(heap, 77);
    const std::int32_t arr = AllocArray(heap, {0, 1, 2});
    {
        // The inner scope destroys the local reference before counts are compared. Slot 4 then has
        // two owners: the caller's allocation and the reference stored in slot 5.
        variable ref(VariableType_Reference, &heap);
        heap.AddRef(arr);
        ref.SetReference(arr);
        ref.SetSubType(VariableType_Array);
        heap.Allocate(u"ref", &n, ref);
    }
    heap.Release(3); // a free slot in the middle

    CMemoryArchive archive;
    // The cast picks the archive's overload for serializable objects.
    archive.Serialize(static_cast<ISerializable&>(heap));
    archive.SetMode(0);
    CScriptHeap loaded;
    AllocInt(loaded, 1234); // replaced by the load
    archive.Serialize(static_cast<ISerializable&>(loaded));
    ASSERT_EQ(loaded.GetSlotCount(), heap.GetSlotCount());
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(heap.GetSlotCount()); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(loaded.GetReferenceCount(i), heap.GetReferenceCount(i));
        std::u16string a, b;
        heap.GetName(i, a);
        loaded.GetName(i, b);
        EXPECT_EQ(a, b);
    }
    EXPECT_EQ(loaded.GetFreeSlots(), (std::deque<std::int32_t>{3}));
    EXPECT_EQ(loaded.GetValue(0)->GetInteger(), -5);
    EXPECT_EQ(loaded.GetValue(1)->GetString(), std::u16string(40, u'w'));
    EXPECT_EQ(loaded.GetValue(2)->GetFloat(), 0.25);
    // The owner pointer is set again to the heap doing the load; values that name no slots, like
    // the integer in slot 0, have none.
    EXPECT_EQ(loaded.GetValue(4)->GetOwner(), static_cast<IScriptHeap*>(&loaded));
    EXPECT_EQ(loaded.GetValue(4)->GetArrayElement(2), 2);
    EXPECT_EQ(loaded.GetValue(0)->GetOwner(), nullptr);
    EXPECT_EQ(loaded.GetValue(5)->GetReference(), 4);
    EXPECT_EQ(loaded.GetValue(5)->GetSubType(), static_cast<std::uint32_t>(VariableType_Array));
    // Loaded counts already include the loaded numbers: freeing balances out.
    loaded.Release(5);
    EXPECT_EQ(loaded.GetReferenceCount(4), 1);
    loaded.Release(4);
    EXPECT_EQ(loaded.GetReferenceCount(0), 1);
}

TEST(ScriptHeap, FreeSlotsOfALoadedRecord) {
    // Three slots: 0 live, 1 free and listed, 2 free and not listed.
    CScriptHeap heap;
    AllocInt(heap, 0);
    AllocInt(heap, 1);
    AllocInt(heap, 2);
    // A live last slot keeps the two free ones before it from being cut off by the save.
    AllocInt(heap, 3);
    heap.Release(1);
    heap.Release(2);
    CMemoryArchive archive;
    heap.Save(archive);
    std::vector<unsigned char> b = Bytes(archive);
    // Drop the free number 2 from the record: slot 2 stays free but unlisted.
    ASSERT_EQ(U32At(b, 4), 2u);
    // Lowers the count of free numbers from 2 to 1 through its low byte, then cuts the last four
    // bytes. The numbers are saved in the order of freeing, so the one removed is 2.
    b[4] = 1;
    b.resize(b.size() - 4);
    CMemoryArchive in;
    LoadFrom(in, b);
    CScriptHeap loaded;
    loaded.Load(in);
    EXPECT_EQ(loaded.GetReferenceCount(2), 0);
    EXPECT_TRUE(loaded.GetValue(2, std::nothrow).IsEmpty());
    EXPECT_EQ(AllocInt(loaded, 5), 1);
    // After the listed number 1 is used up the heap grows to 4. Slot 2 is free but not listed, so
    // it is not handed out.
    EXPECT_EQ(AllocInt(loaded, 6), 4);
}

TEST(ScriptHeap, DamagedAndTruncatedRecordsFailAndLeaveItEmpty) {
    CScriptHeap heap;
    AllocInt(heap, 1, u"a");
    std::int32_t n;
    heap.Allocate(nullptr, &n, variable(std::u16string(12, u'z')));
    AllocArray(heap, {0, 1});
    AllocInt(heap, 4);
    heap.Release(3);
    // Mixes reused numbers, names, an array and an outside string, and ends with slot 3 free in
    // front of the live slot 4, so the record has a free number to damage.
    heap.Allocate(nullptr, &n, variable(u"s")); // reuses 3
    heap.Release(1);
    AllocInt(heap, 9);
    heap.Release(3);
    CMemoryArchive archive;
    heap.Save(archive);
    const std::vector<unsigned char> all = Bytes(archive);

    // Tries each proper prefix of the record. The slot allocated before the load must be gone too,
    // so a failed load leaves neither old nor partly loaded slots.
    for (std::size_t cut = 0; cut < all.size(); ++cut) {
        SCOPED_TRACE(cut);
        CMemoryArchive in;
        LoadFrom(in, std::vector<unsigned char>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cut)));
        CScriptHeap loaded;
        AllocInt(loaded, 1);
        EXPECT_THROW(loaded.Load(in), IException);
        EXPECT_EQ(loaded.GetSlotCount(), 0u);
    }

    // Slot 0: count at 8, name record, source, then the value header block.
    const std::size_t header = 8 + 4 + (4 + 4) + 4 + 4; // u32 32 before the header
    struct Damage {
        const char* name;
        std::size_t at;
        unsigned char value;
    };
    // Each case changes one byte, the low one of its field. There are five slots, so 200 names
    // none, while 0 names one in use; the slot count becomes 255, far more than the record holds.
    const std::vector<Damage> cases = {
        {"free number naming a live slot", all.size() - 4, 0},
        {"free number naming no slot", all.size() - 4, 200},
        {"header block size", header - 4, 31},
        {"type", header, 9},
        {"integer length", header + 8, 9},
        {"capacity below inline", header + 12, 15},
        {"slot count", 0, 0xFF},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        std::vector<unsigned char> bad = all;
        bad[d.at] = d.value;
        CMemoryArchive in;
        LoadFrom(in, bad);
        CScriptHeap loaded;
        EXPECT_THROW(loaded.Load(in), IException);
        EXPECT_EQ(loaded.GetSlotCount(), 0u);
    }
    CMemoryArchive good;
    LoadFrom(good, all);
    CScriptHeap loaded;
    // The untouched bytes load, so the failures above come from the changed byte and not from the
    // record itself.
    EXPECT_EQ(loaded.Load(good), 1);
}

TEST(ScriptHeap, AValueStillHeldElsewhereKeepsItsTargets) {
    CScriptHeap heap;
    const std::int32_t element = AllocInt(heap, 3);
    const std::int32_t arr = AllocArray(heap, {element});
    heap.Release(element);
    // Holds the array's value without holding its slot. Releasing the slot frees number 1, but the
    // value lives on and with it its reference to the element.
    smart_ptr<variable> kept = heap.GetValue(arr, std::nothrow);
    heap.Release(arr);
    EXPECT_EQ(heap.GetFreeSlots(), (std::deque<std::int32_t>{arr}));
    EXPECT_EQ(heap.GetReferenceCount(element), 1);
    kept.Release();
    // Dropping the last holder destroys the array, which frees the element then; being freed
    // later, it is at the front.
    EXPECT_EQ(heap.GetFreeSlots(), (std::deque<std::int32_t>{element, arr}));
}

TEST(ScriptHeap, HeapStackAndGlobalsInOneArchive) {
    CMemoryArchive archive;
    {
        CScriptHeap heap;
        CScriptStack stack(&heap);
        CScriptStack globals;
        const std::int32_t element = AllocInt(heap, 11, u"prop");
        std::int32_t obj;
        {
            variable object(VariableType_Object, &heap);
            // Like an array element, a property is stored without adding a reference. The slot's
            // copy adds one and the end of this scope removes the local one, so the object's slot
            // ends as the sole owner.
            object.AddProperty(element); // takes the element's first reference
            heap.Allocate(nullptr, &obj, object);
        }
        smart_ptr<variable> ref = CreateValue(VariableType_Reference, static_cast<IScriptHeap*>(&heap));
        ref->SetReference(obj); // takes the object slot's first reference
        ref->SetSubType(VariableType_Object);
        stack.PushNamed(u"o", ref, false);
        // Leaves the stack as the only holder of the reference value.
        ref.Release();
        globals.PushNamed(u"g", CreateValue(u"global text"), false);
        // The heap's record includes the reference held from the stack, so the two must be saved
        // together, and they have to be read back in the order they were written.
        archive.Serialize(static_cast<ISerializable&>(heap))
            .Serialize(static_cast<ISerializable&>(stack))
            .Serialize(static_cast<ISerializable&>(globals));
        stack.Clear();
    }
    archive.SetMode(0);
    CScriptHeap heap;
    CScriptStack stack(&heap);
    CScriptStack globals;
    archive.Serialize(static_cast<ISerializable&>(heap))
        .Serialize(static_cast<ISerializable&>(stack))
        .Serialize(static_cast<ISerializable&>(globals));
    smart_ptr<variable> ref = stack.GetValue(stack.FindByName(u"o", false));
    variable* object = heap.GetValue(ref->GetReference());
    ASSERT_NE(object, nullptr);
    const std::int32_t prop = heap.FindNameIn(u"prop", object->GetObjectData(), object->GetLength());
    EXPECT_EQ(heap.GetValue(prop)->GetInteger(), 11);
    EXPECT_EQ(globals.GetValue(globals.FindByName(u"g", false))->GetString(), u"global text");
    // With this holder still alive, clearing the stack would not destroy the reference and the
    // object would stay.
    ref.Release();
    stack.Clear(); // the reference's drop frees the object and its property
    EXPECT_EQ(heap.GetFreeSlots().size(), 2u);
}

TEST(ScriptHeap, ReferenceCountsStayInRange) {
    CScriptHeap heap;
    AllocInt(heap, 7);
    AllocInt(heap, 8);
    CMemoryArchive archive;
    heap.Save(archive);
    const std::vector<unsigned char> all = Bytes(archive);
    ASSERT_EQ(U32At(all, 8), 1u); // slot 0's count

    // A count no running heap reaches is a damaged record, as at the top of
    // the range where the next reference would overflow.
    for (const std::uint32_t count : {0x7FFFFFFFu, CScriptHeap::kMaxReferenceCount + 1}) {
        SCOPED_TRACE(count);
        std::vector<unsigned char> bad = all;
        // Writes the count over bytes 8 to 11, low byte first, which is how the record stores it.
        for (int i = 0; i < 4; ++i)
            bad[8 + i] = static_cast<unsigned char>(count >> (8 * i));
        CMemoryArchive in;
        LoadFrom(in, bad);
        CScriptHeap loaded;
        EXPECT_THROW(loaded.Load(in), IException);
        EXPECT_EQ(loaded.GetSlotCount(), 0u);
    }

    // The highest count loads, and one more reference is refused, not wrapped.
    std::vector<unsigned char> top = all;
    for (int i = 0; i < 4; ++i)
        top[8 + i] = static_cast<unsigned char>(CScriptHeap::kMaxReferenceCount >> (8 * i));
    CMemoryArchive in;
    LoadFrom(in, top);
    CScriptHeap loaded;
    ASSERT_EQ(loaded.Load(in), 1);
    // The refused call leaves the count as it was. Wrapping would make it negative and the slot
    // would look free or damaged while in use.
    EXPECT_FALSE(loaded.AddRef(0));
    EXPECT_EQ(loaded.GetReferenceCount(0), static_cast<std::int32_t>(CScriptHeap::kMaxReferenceCount));
    EXPECT_EQ(loaded.GetValue(0)->GetInteger(), 7);
    EXPECT_TRUE(loaded.Release(0));
    EXPECT_EQ(loaded.GetReferenceCount(0), static_cast<std::int32_t>(CScriptHeap::kMaxReferenceCount) - 1);
}
