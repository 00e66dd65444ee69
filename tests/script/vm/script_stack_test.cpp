/*
 * Exercises a stack of value slots that can carry names, share one value and be saved to an
 * archive. Lookups by name use an index kept beside the slots, so pushes, drops and loads have to
 * keep both in step. A shared slot is an alias that records its source slot and points at the same
 * value. Integers and byte strings may also be kept in a compact form until a value is asked for;
 * the last two tests compare such stacks with ordinary ones, down to the saved bytes.
 */
#include "script/vm/script_stack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/errors/exception.h"
#include "files/archive/memory_archive.h"
#include "script/vm/script_heap.h"
#include "script/vm/value_pool.h"

namespace {

smart_ptr<variable> Int(std::int64_t v) {
    return CreateValue(v);
}

// Copies up to the write position, since the buffer may be larger than the record in it.
std::vector<unsigned char> StackBytes(CMemoryArchive& a) {
    const unsigned char* p = a.GetBuffer().GetPointer();
    return std::vector<unsigned char>(p, p + a.GetPosition());
}

// Switches the archive to reading from a copy of these bytes. The copy is skipped for an empty
// vector, whose data pointer may be null.
void LoadStack(CMemoryArchive& archive, const std::vector<unsigned char>& bytes) {
    smart_ptr<unsigned char> buffer;
    buffer.Allocate(static_cast<std::int64_t>(bytes.size()));
    if (!bytes.empty())
        std::memcpy(buffer.GetPointer(), bytes.data(), bytes.size());
    archive.GetBuffer() = buffer;
    archive.SetMode(0);
}

} // namespace

TEST(ScriptStack, PushPopAndNames) {
    CScriptStack stack;
    EXPECT_EQ(stack.Push(Int(1)), 0);
    // The last argument makes the name private. A lookup with true passes over private names,
    // while one with false finds them as well.
    EXPECT_TRUE(stack.PushNamed(u"a", Int(2), true));
    EXPECT_EQ(stack.FindByName(u"a", true), -1);
    EXPECT_EQ(stack.FindByName(u"a", false), 1);
    EXPECT_EQ(stack.FindByName(u"b", false), -1);
    stack.Push(Int(3));
    stack.PushNamed(u"a", Int(4), false);
    EXPECT_EQ(stack.FindByName(u"a", false), 3);
    EXPECT_EQ(stack.FindByName(u"a", true), 3);
    stack.Push(Int(5));
    stack.PushNamed(u"a", Int(6), true);
    // The name now belongs to slots 1 (private), 3 and 5 (private). The newest match wins: 5 when
    // private names count, 3 when they do not.
    EXPECT_EQ(stack.FindByName(u"a", false), 5);
    EXPECT_EQ(stack.FindByName(u"a", true), 3);
    // A private slot has a share count of 0, and a source of -1 marks a slot that is not an alias.
    EXPECT_EQ(stack.GetSlot(5)->count, 0);
    EXPECT_EQ(stack.GetSlot(3)->source, -1);

    smart_ptr<variable> top;
    stack.Pop(top);
    EXPECT_EQ(top->GetInteger(), 6);
    EXPECT_EQ(stack.Count(), 5u);
    // Removing a slot also removes its entry from the name index, which uncovers the older one.
    EXPECT_EQ(stack.FindByName(u"a", false), 3);
    stack.Drop();
    stack.Drop();
    EXPECT_EQ(stack.FindByName(u"a", false), 1);

    EXPECT_EQ(stack.GetValue(0)->GetInteger(), 1);
    // Out of range gives an empty holder, but a slot in range that holds no value throws, as the
    // empty push below shows.
    EXPECT_TRUE(stack.GetValue(3).IsEmpty());
    EXPECT_TRUE(stack.GetValue(-1).IsEmpty());
    stack.Push(smart_ptr<variable>());
    EXPECT_THROW(stack.GetValue(3), smart_ptr_exception);

    stack.Clear();
    EXPECT_EQ(stack.Count(), 0u);
    EXPECT_EQ(stack.FindByName(u"a", false), -1);
    // Popping an empty stack empties the holder and touches nothing.
    stack.Pop(top);
    EXPECT_TRUE(top.IsEmpty());
    stack.Drop();
    EXPECT_EQ(stack.Count(), 0u);
}

TEST(ScriptStack, RegisterAndUnregisterOnlyTouchTheFront) {
    CScriptStack stack;
    // Entries for one name form a list with the newest in front. The index takes the slot numbers
    // as given: the stack is empty here.
    stack.RegisterName(u"n", 1);
    stack.RegisterName(u"n", 4);
    stack.UnregisterName(u"n", 1); // not the front: left alone
    EXPECT_EQ(stack.FindByName(u"n", false), 4);
    stack.UnregisterName(u"n", 4);
    EXPECT_EQ(stack.FindByName(u"n", false), 1);
    stack.UnregisterName(u"n", 1);
    EXPECT_EQ(stack.FindByName(u"n", false), -1);
    stack.UnregisterName(u"absent", 0);
}

TEST(ScriptStack, SharingSlots) {
    CScriptStack stack;
    stack.Push(Int(0));
    stack.Push(Int(1));
    stack.Push(Int(2));
    stack.PushNamed(u"v", Int(30), false);
    stack.PushNamed(u"p", Int(40), true);
    // Pushes slot 5 as an alias of slot 3. The alias takes over the name and is registered under
    // it, so it hides its source until it is dropped.
    EXPECT_EQ(stack.Share(3, false), 1);
    const ScriptValueSlot* alias = stack.GetSlot(5);
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(alias->source, 3);
    EXPECT_EQ(alias->count, 2);
    EXPECT_EQ(alias->name, u"v");
    EXPECT_EQ(stack.FindByName(u"v", false), 5);
    // Source and alias hold one value, so a change through either is seen through both.
    stack.GetValue(5)->SetInteger(31);
    EXPECT_EQ(stack.GetValue(3)->GetInteger(), 31);

    // A private slot is refused unless the second argument allows it. A slot number out of range
    // is refused even then, and neither failure pushes anything.
    EXPECT_EQ(stack.Share(4, false), -1); // private by name
    EXPECT_EQ(stack.Share(9, true), -1);
    EXPECT_EQ(stack.Count(), 6u);
    EXPECT_EQ(stack.Share(4, true), 1); // a by-reference argument
    // The alias of a private slot keeps the count at 0 and is not entered in the name index, so
    // "p" still leads to slot 4.
    EXPECT_EQ(stack.GetSlot(6)->count, 0);
    EXPECT_EQ(stack.FindByName(u"p", false), 4);
    stack.Drop(); // the unregistered alias leaves the name list alone
    EXPECT_EQ(stack.FindByName(u"p", false), 4);
    stack.Drop();
    EXPECT_EQ(stack.FindByName(u"v", false), 3);
}

TEST(ScriptStack, GlobalsAreNamedScalars) {
    CScriptStack globals;
    const std::u16string names[] = {u"score", u"name", u"rate"};
    for (const std::u16string& name : names) {
        // Looking up before pushing keeps each name unique; a second push would hide the first
        // value and not replace it. "score" already exists below, so the 9 is not stored.
        if (globals.FindByName(name, false) < 0)
            globals.PushNamed(name, Int(0), false);
    }
    if (globals.FindByName(u"score", false) < 0)
        globals.PushNamed(u"score", Int(9), false);
    EXPECT_EQ(globals.Count(), 3u);
    globals.GetValue(globals.FindByName(u"score", false))->SetInteger(100);

    // A renamed global is still found until the names are rebuilt by a load.
    EXPECT_TRUE(globals.SetName(1, u""));
    EXPECT_FALSE(globals.SetName(7, u"x"));
    EXPECT_EQ(globals.FindByName(u"name", false), 1);
    CMemoryArchive archive;
    archive.Serialize(static_cast<ISerializable&>(globals));
    archive.SetMode(0);
    CScriptStack loaded;
    archive.Serialize(static_cast<ISerializable&>(loaded));
    EXPECT_EQ(loaded.FindByName(u"name", false), -1);
    EXPECT_EQ(loaded.GetValue(loaded.FindByName(u"score", false))->GetInteger(), 100);
    EXPECT_EQ(loaded.FindByName(u"rate", false), 2);
}

TEST(ScriptStack, ValueRecords) {
    CScriptStack stack;
    smart_ptr<variable> shrunk = CreateValue(std::u16string(20, u'x'));
    // Saving moves a string this short back into the variable, so no data block is written and the
    // outside buffer is gone afterwards. The save thus changes the value's storage, not its
    // content.
    shrunk->SetString(u"abcd"); // 10 bytes left in an outside buffer
    stack.Push(shrunk);
    CMemoryArchive a;
    stack.Save(a);
    // count, name (4 + 2), source, share, header block (4 + 32): no data block.
    EXPECT_EQ(a.GetPosition(), 4u + 6 + 4 + 4 + 36);
    EXPECT_FALSE(shrunk->HasOutsideData());

    CScriptStack longer;
    longer.Push(CreateValue(std::u16string(40, u'y')));
    CMemoryArchive b;
    longer.Save(b);
    const std::vector<unsigned char> bytes = StackBytes(b);
    // Forty characters and a terminator take 40 * 2 + 2 = 82 bytes. They follow the fixed 54 with
    // a size of their own, so byte 54 is the low byte of 82.
    ASSERT_EQ(bytes.size(), 4u + 6 + 4 + 4 + 36 + 4 + 82);
    EXPECT_EQ(bytes[54], 82);
}

TEST(ScriptStack, RoundTripKeepsSharingAndHeapOwners) {
    CScriptHeap heap;
    std::int32_t target;
    heap.Allocate(nullptr, &target, variable(std::int64_t{8}));
    {
        // This scope ends the loaded stack before the last check of the count, which shows that
        // its reference was given back.
        CScriptStack stack(&heap);
        stack.Push(Int(0));
        stack.Push(Int(1));
        stack.PushNamed(u"shared", Int(2), false);
        stack.Push(CreateValue(2.5));
        stack.Share(2, false);
        smart_ptr<variable> ref = CreateValue(VariableType_Reference, static_cast<IScriptHeap*>(&heap));
        // The reference value owns this one, so the target stands at 2 until the stack is cleared.
        heap.AddRef(target);
        ref->SetReference(target);
        ref->SetSubType(VariableType_Integer);
        stack.PushNamed(u"r", ref, false);
        ref.Release();
        smart_ptr<unsigned char> raw;
        raw.Allocate(20);
        std::memset(raw.GetPointer(), 0xAB, 20);
        stack.Push(CreateValue(raw));
        EXPECT_EQ(heap.GetReferenceCount(target), 2);

        CMemoryArchive archive;
        stack.Save(archive);
        const std::vector<unsigned char> all = StackBytes(archive);
        stack.Clear();
        EXPECT_EQ(heap.GetReferenceCount(target), 1);

        CMemoryArchive in;
        LoadStack(in, all);
        CScriptStack loaded(&heap);
        EXPECT_EQ(loaded.Load(in), 1);
        // A heap saved at the same time would have been loaded with a count of 2. This heap was
        // kept instead and is back at 1, so the loaded reference is added by hand; without it the
        // stack's end would free the target.
        heap.AddRef(target); // the saved count includes the loaded reference
        ASSERT_EQ(loaded.Count(), 7u);
        EXPECT_EQ(loaded.GetSlot(4)->source, 2);
        EXPECT_EQ(loaded.GetSlot(4)->count, 2);
        loaded.GetValue(4)->SetInteger(22);
        EXPECT_EQ(loaded.GetValue(2)->GetInteger(), 22);
        // The rebuilt index puts the alias in front of its source, as it was before the save.
        EXPECT_EQ(loaded.FindByName(u"shared", false), 4);
        EXPECT_EQ(loaded.GetValue(3)->GetFloat(), 2.5);
        EXPECT_EQ(loaded.GetValue(5)->GetOwner(), static_cast<IScriptHeap*>(&heap));
        EXPECT_EQ(loaded.GetValue(5)->GetInteger(), 8);
        std::uint32_t length = 0;
        const unsigned char* p = loaded.GetValue(6)->GetBytes(&length);
        ASSERT_EQ(length, 20u);
        EXPECT_EQ(p[19], 0xAB);
    }
    EXPECT_EQ(heap.GetReferenceCount(target), 1);
}

TEST(ScriptStack, DamagedAndTruncatedRecordsFail) {
    CScriptStack stack;
    // Slot 0 is an integer named "a", slot 1 an unnamed string too long to stay inside its
    // variable, and slot 2 an alias of slot 0.
    stack.PushNamed(u"a", Int(1), false);
    stack.Push(CreateValue(std::u16string(10, u'q')));
    stack.Share(0, false);
    CMemoryArchive archive;
    stack.Save(archive);
    const std::vector<unsigned char> all = StackBytes(archive);
    for (std::size_t cut = 0; cut < all.size(); ++cut) {
        SCOPED_TRACE(cut);
        CMemoryArchive in;
        LoadStack(in, std::vector<unsigned char>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cut)));
        CScriptStack loaded;
        // A value already on the stack must not survive a failed load.
        loaded.Push(Int(5));
        EXPECT_THROW(loaded.Load(in), IException);
        EXPECT_EQ(loaded.Count(), 0u);
    }

    // Slot 1 (the string) starts after slot 0: count 4, name 8, source 4,
    // share 4, header 36.
    const std::size_t slot1 = 4 + 8 + 4 + 4 + 36;
    const std::size_t header1 = slot1 + 6 + 4 + 4 + 4; // past name, source, share, block size
    const std::size_t data1 = header1 + 32 + 4;
    std::vector<std::size_t> sourceOf2;
    struct Damage {
        const char* name;
        std::size_t at;
        unsigned char value;
    };
    const std::size_t slot2Source = data1 + 22 + 8; // past the data and slot 2's name "a"
    // A source must name an earlier slot, so both 2 and 3 are refused for slot 2. The string is 22
    // bytes with its terminator: a block of 20 is too short for it, and a length of 21 is no whole
    // number of 16-bit characters.
    const std::vector<Damage> cases = {
        {"source naming a later slot", slot2Source, 3},          {"source naming itself", slot2Source, 2},
        {"data block longer than the capacity", data1 - 4, 200}, {"data block shorter than the length", data1 - 4, 20},
        {"string without its terminator", data1 + 20, 0x41},     {"odd string length", header1 + 8, 21},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        std::vector<unsigned char> bad = all;
        bad[d.at] = d.value;
        CMemoryArchive in;
        LoadStack(in, bad);
        CScriptStack loaded;
        EXPECT_THROW(loaded.Load(in), IException);
        EXPECT_EQ(loaded.Count(), 0u);
    }
    CMemoryArchive in;
    LoadStack(in, all);
    CScriptStack loaded;
    EXPECT_EQ(loaded.Load(in), 1);
    EXPECT_EQ(loaded.GetValue(1)->GetString(), std::u16string(10, u'q'));
}

// A stack that keeps pushed integers as numbers until they are asked for
// must look, by every way in, like one that made their values at the push.
TEST(ScriptStack, IntegersPushedAsNumbersLookLikePushedValues) {
    const auto fill = [](CScriptStack& stack, bool asNumbers) {
        // The last number needs more than 32 bits; it is made 64 bits wide before the shift.
        for (std::int64_t v : {std::int64_t{7}, std::int64_t{-1}, std::int64_t{1} << 40}) {
            if (asNumbers)
                stack.PushInteger(v);
            else
                stack.Push(Int(v));
        }
    };
    // Comparing records covers type, length, capacity and data at once. Mode 1 is set for writing.
    const auto saved = [](CScriptStack& stack) {
        CMemoryArchive archive;
        archive.SetMode(1);
        stack.Save(archive);
        return StackBytes(archive);
    };
    CScriptStack numbers, values;
    fill(numbers, true);
    fill(values, false);
    EXPECT_EQ(numbers.Count(), 3u);
    EXPECT_EQ(saved(numbers), saved(values));

    // Each way in makes the value once; the number it kept is gone with it.
    for (std::int32_t i = 0; i < 3; ++i) {
        // A fresh stack for each index, because the first look at a slot changes how it is stored.
        CScriptStack stack;
        fill(stack, true);
        std::int64_t kept = 0;
        EXPECT_TRUE(stack.PeekInteger(i, kept));
        EXPECT_EQ(kept, values.PeekValue(i)->GetInteger());
        // Builds the value in place and stores it in the slot. From here on the number can no
        // longer be peeked, and the later accesses return the same object, so a change made
        // through one is not lost to another.
        const variable* peeked = stack.PeekValue(i);
        ASSERT_NE(peeked, nullptr);
        EXPECT_EQ(peeked->GetRecordHeader().type, VariableType_Integer);
        EXPECT_EQ(std::memcmp(peeked->GetData(), values.PeekValue(i)->GetData(), 8), 0);
        EXPECT_FALSE(stack.PeekInteger(i, kept));
        EXPECT_EQ(stack.GetValue(i).GetPointer(), peeked);
        EXPECT_EQ(stack.GetSlot(i)->holder.GetPointer(), peeked);
    }
    std::int64_t kept = 0;
    EXPECT_FALSE(numbers.PeekInteger(3, kept));
    EXPECT_FALSE(numbers.PeekInteger(-1, kept));

    // A shared slot shares the value made for it.
    CScriptStack shared;
    shared.PushInteger(5);
    ASSERT_TRUE(shared.SetName(0, u"n"));
    // Sharing forces the number into a value first; an alias of a bare number would have nothing
    // in common with its source.
    EXPECT_EQ(shared.Share(0, true), 1);
    EXPECT_EQ(shared.GetValue(0).GetPointer(), shared.GetValue(1).GetPointer());
    shared.GetValue(1)->SetInteger(6);
    EXPECT_EQ(shared.GetValue(0)->GetInteger(), 6);

    // Popped as a value or as a number, in stack order.
    numbers.Clear();
    fill(numbers, true);
    smart_ptr<variable> popped;
    numbers.Pop(popped);
    ASSERT_FALSE(popped.IsEmpty());
    EXPECT_EQ(popped->GetInteger(), std::int64_t{1} << 40);
    // The stack keeps no holder of its own after the pop.
    EXPECT_EQ(popped.GetUseCount(), 1u);
    EXPECT_TRUE(numbers.PopKeptInteger(kept));
    EXPECT_EQ(kept, -1);
    numbers.Push(Int(3));
    // The top is now an ordinary value, so the call refuses and leaves it in place: 7 and 3
    // remain.
    EXPECT_FALSE(numbers.PopKeptInteger(kept));
    EXPECT_EQ(numbers.Count(), 2u);
    // Asking for more than there is empties the stack.
    numbers.DropMany(5);
    EXPECT_EQ(numbers.Count(), 0u);
    EXPECT_FALSE(numbers.PopKeptInteger(kept));
}

// The same for byte strings kept in the stack's own buffer (return records):
// each one is made as the value a push of those bytes would have been, and
// the buffer of a deep stack does not outlive its slots.
TEST(ScriptStack, ByteStringsKeptByTheStackLookLikePushedValues) {
    // Consecutive byte values from a chosen start, so that bytes from a neighbouring slot or a
    // wrong offset do not match.
    const auto bytesOf = [](std::uint32_t n, unsigned char fill) {
        std::vector<unsigned char> bytes(n);
        for (std::uint32_t i = 0; i < n; ++i)
            bytes[i] = static_cast<unsigned char>(fill + i);
        return bytes;
    };
    const std::vector<std::uint32_t> lengths = {90, 5, 200, 72};
    const auto fill = [&](CScriptStack& stack, bool kept) {
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            const std::vector<unsigned char> bytes = bytesOf(lengths[i], static_cast<unsigned char>(16 * i));
            // Both ways hand back a pointer to the storage, which is filled after the slot has
            // been pushed. Each byte string is followed by an integer, so strings are in slots 0,
            // 2, 4 and 6 and integers between them.
            unsigned char* at = nullptr;
            if (kept)
                stack.PushBytes(lengths[i], &at);
            else
                stack.Push(stack.MakeBytes(lengths[i], &at));
            std::memcpy(at, bytes.data(), bytes.size());
            stack.PushInteger(static_cast<std::int64_t>(i));
        }
    };
    const auto saved = [](CScriptStack& stack) {
        CMemoryArchive archive;
        archive.SetMode(1);
        stack.Save(archive);
        return StackBytes(archive);
    };
    CScriptStack kept, values;
    fill(kept, true);
    fill(values, false);
    EXPECT_EQ(saved(kept), saved(values));

    for (std::int32_t i = 0; i < 8; i += 2) {
        CScriptStack stack;
        fill(stack, true);
        const variable* peeked = stack.PeekValue(i);
        ASSERT_NE(peeked, nullptr);
        const variable* expected = values.PeekValue(i);
        EXPECT_EQ(peeked->GetRecordHeader().type, expected->GetRecordHeader().type);
        EXPECT_EQ(peeked->GetRecordHeader().length, expected->GetRecordHeader().length);
        // Capacity is part of the saved header, so it has to agree as well, not just the bytes.
        EXPECT_EQ(peeked->GetRecordHeader().capacity, expected->GetRecordHeader().capacity);
        EXPECT_EQ(std::memcmp(peeked->GetData(), expected->GetData(), peeked->GetLength()), 0);
        EXPECT_EQ(stack.GetValue(i).GetPointer(), peeked);
        // The slots above it still read their own bytes, and new pushes
        // after drops do not write over the ones below.
        stack.DropMany(8 - i - 2);
        std::uint32_t length = 0;
        stack.Drop();
        ASSERT_NE(stack.PeekTopBytes(length), nullptr);
        EXPECT_EQ(length, lengths[static_cast<std::size_t>(i / 2)]);
        unsigned char* at = nullptr;
        stack.PushBytes(40, &at);
        // Overwrites the 40 new bytes. If the drops had set the buffer's end too low, this would
        // damage the strings that are compared next.
        std::memset(at, 0xEE, 40);
        for (std::int32_t below = 0; below <= i; below += 2)
            EXPECT_EQ(std::memcmp(stack.PeekValue(below)->GetData(), values.PeekValue(below)->GetData(),
                                  lengths[static_cast<std::size_t>(below / 2)]),
                      0);
    }

    // Shared, the alias holds the value made for the slot; dropping the
    // alias leaves the bytes of the slots between as they were.
    CScriptStack shared;
    fill(shared, true);
    ASSERT_TRUE(shared.SetName(0, u"r"));
    EXPECT_EQ(shared.Share(0, true), 1);
    // Eight slots were filled, so the alias is slot 8. Its value was made for slot 0, whose bytes
    // lie at the bottom of the buffer under those of the other strings.
    EXPECT_EQ(shared.GetValue(0).GetPointer(), shared.GetValue(8).GetPointer());
    shared.Drop();
    unsigned char* at = nullptr;
    // Longer than what was there before, so the buffer may have to grow; the bytes kept for the
    // slots below must survive that.
    shared.PushBytes(300, &at);
    std::memset(at, 0xAB, 300);
    std::uint32_t length = 0;
    shared.Drop();
    // The first drop removes the 300 bytes and the second the integer in slot 7. The string in
    // slot 6 is then on top, 72 bytes starting at 16 * 3 = 48.
    shared.Drop();
    const unsigned char* top = shared.PeekTopBytes(length);
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(length, 72u);
    EXPECT_EQ(std::memcmp(top, bytesOf(72, 48).data(), 72), 0);

    // Popped, the value is the slot's bytes; an integer top has none.
    smart_ptr<variable> popped;
    shared.Pop(popped);
    ASSERT_FALSE(popped.IsEmpty());
    EXPECT_EQ(popped.GetUseCount(), 1u);
    EXPECT_EQ(std::memcmp(popped->GetData(), bytesOf(72, 48).data(), 72), 0);
    // Slot 5, an integer, is on top now; null tells the caller that the top has no bytes.
    EXPECT_EQ(shared.PeekTopBytes(length), nullptr);

    // A stack that grew deep and came back still has the bytes it kept below.
    CScriptStack deep;
    // Grows the buffer to 20000 * 90 = 1,800,000 bytes. Only the first byte of each string is set,
    // and for slot 0 it is 0.
    for (int i = 0; i < 20000; ++i) {
        deep.PushBytes(90, &at);
        at[0] = static_cast<unsigned char>(i);
    }
    // Leaves just slot 0. Giving back the large buffer must not lose or move away the 90 bytes
    // still in use.
    deep.DropMany(19999);
    ASSERT_NE(deep.PeekTopBytes(length), nullptr);
    EXPECT_EQ(deep.PeekValue(0)->GetLength(), 90u);
    EXPECT_EQ(static_cast<const unsigned char*>(deep.PeekValue(0)->GetData())[0], 0);
}
