/*
 * Checks the growth, byte layout, sharing and failure rules of CMemoryArchive. A test stores
 * values, then either compares the raw buffer with exact bytes or calls SetMode(0), which rewinds
 * the position, and reads the values back. Records carry no type tags, so loads must repeat the
 * order of the stores. Written takes out what was stored, LoadFrom plants hand-made bytes, and
 * SmartPtrCode turns a thrown smart_ptr_exception into a number: 2 for a transfer that does not
 * fit the buffer, 1 for a holder whose buffer was released.
 */
#include "files/archive/memory_archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

// Cuts at the position, not at the capacity: after one 4-byte value this gives 4 bytes although
// the buffer holds 4096. Call it before SetMode(0), since the rewound position would make the
// result empty.
std::vector<unsigned char> Written(CMemoryArchive& archive) {
    const unsigned char* p = archive.GetBuffer().GetPointer();
    return std::vector<unsigned char>(p, p + archive.GetPosition());
}

// An archive in loading mode over exactly these bytes.
void LoadFrom(CMemoryArchive& archive, const std::vector<unsigned char>& bytes) {
    // The buffer is exactly as long as the data, so one byte too many already fails. An archive
    // that stored the bytes itself would still have spare capacity to read from.
    smart_ptr<unsigned char> buffer;
    buffer.Allocate(static_cast<std::int64_t>(bytes.size()));
    // An empty vector may return a null data pointer, which memcpy must not be given even for a
    // size of 0. The truncation test passes here with no bytes at all.
    if (!bytes.empty())
        std::memcpy(buffer.GetPointer(), bytes.data(), bytes.size());
    // The holders share one allocation, so the bytes stay alive when the local holder goes out of
    // scope.
    archive.GetBuffer() = buffer;
    archive.SetMode(0);
}

// A result of 0 means that nothing was thrown. Other exception types pass through and fail the
// test, so a std::bad_alloc from a huge reservation cannot be mistaken for code 2.
int SmartPtrCode(const std::function<void()>& f) {
    try {
        f();
    } catch (const smart_ptr_exception& e) {
        return static_cast<int>(e.GetCode());
    }
    return 0;
}

// Save and Load have the same body because Serialize writes or reads according to the archive's
// mode. The two fields follow each other with no length in front, 8 bytes in all.
struct Point : ISerializable {
    std::int32_t x = 0;
    std::int32_t y = 0;
    int Save(IArchive& a) override {
        a.Serialize(x).Serialize(y);
        return 1;
    }
    int Load(IArchive& a) override {
        a.Serialize(x).Serialize(y);
        return 1;
    }
};

} // namespace

TEST(MemoryArchive, NewArchiveAndGrowth) {
    CMemoryArchive a;
    EXPECT_EQ(a.GetBuffer().GetCount(), 4096);
    EXPECT_EQ(a.GetPosition(), 0u);
    EXPECT_TRUE(a.IsStoring());

    // Exactly the initial capacity: the buffer may fill to its last byte without growing, and only
    // byte 4097 makes it larger.
    std::vector<unsigned char> block(4096, 0x5A);
    a.WriteBytes(block.data(), block.size());
    EXPECT_EQ(a.GetBuffer().GetCount(), 4096);
    unsigned char one = 1;
    a.WriteBytes(&one, 1);
    EXPECT_EQ(a.GetBuffer().GetCount(), 8192);
    EXPECT_EQ(a.GetPosition(), 4097u);
    // The archive counts its position itself; the index of the buffer holder stays at 0.
    EXPECT_EQ(a.GetBuffer().GetIndex(), 0);
    // The bytes before the growth survive it.
    EXPECT_EQ(a.GetBuffer().GetPointer()[4095], 0x5A);
    EXPECT_EQ(a.GetBuffer().GetPointer()[4096], 1);

    CMemoryArchive b;
    std::vector<unsigned char> big(5000, 7);
    b.WriteBytes(big.data(), big.size());
    // The growth is the size of the write rounded up to a multiple of 4096, not the missing part.
    // 5000 rounds to 8192, which is added to the 4096 already there, although only 904 bytes were
    // short.
    EXPECT_EQ(b.GetBuffer().GetCount(), 4096 + 8192);
}

TEST(MemoryArchive, ReserveRoundsTo256AndKeepsData) {
    CMemoryArchive a;
    std::uint32_t v = 0x11223344;
    a.Serialize(v);
    // This second share also keeps the old allocation from being freed, so its address cannot be
    // reused and the pointer comparison below stays meaningful.
    smart_ptr<unsigned char> old = a.GetBuffer();
    // 100 is below the current capacity of 4096, so the same buffer stays in place.
    EXPECT_EQ(a.Reserve(100), 1);
    EXPECT_EQ(a.GetBuffer().GetPointer(), old.GetPointer());
    EXPECT_EQ(a.Reserve(5000), 1);
    // 5000 / 256 is a little over 19.5, so 20 blocks are needed: 20 * 256 = 5120.
    EXPECT_EQ(a.GetBuffer().GetCount(), 5120);
    EXPECT_NE(a.GetBuffer().GetPointer(), old.GetPointer());
    EXPECT_EQ(std::memcmp(a.GetBuffer().GetPointer(), old.GetPointer(), 4), 0);
    // The caller's share keeps the old bytes alive.
    EXPECT_EQ(old.GetUseCount(), 1u);
}

TEST(MemoryArchive, ZeroByteTransfersAtTheEnd) {
    CMemoryArchive a;
    std::vector<unsigned char> block(4096, 1);
    a.WriteBytes(block.data(), block.size());
    // The position stands at the very end of the buffer. A write of no bytes must not grow it, and
    // the null pointer is fine because nothing is copied.
    a.WriteBytes(nullptr, 0);
    EXPECT_EQ(a.GetBuffer().GetCount(), 4096);
    a.SetMode(0);
    a.ReadBytes(block.data(), 4096);
    EXPECT_NO_THROW(a.ReadBytes(nullptr, 0));
    EXPECT_EQ(a.GetPosition(), 4096u);
    unsigned char b;
    // The same position with one real byte is past the end, which shows that the zero-byte read
    // above passed because of its size.
    EXPECT_EQ(SmartPtrCode([&] { a.ReadBytes(&b, 1); }), 2);
}

// The values lie back to back without padding: d at 0, f at 8, i64 at 12, u64 at 20, l at 28, ul
// at 32, u32 at 36, i32 at 40, u16 at 44 and i16 at 46, 48 bytes in all.
TEST(MemoryArchive, ValueFormsAreLittleEndian) {
    CMemoryArchive a;
    double d = 1.5;
    float f = -2.0f;
    std::int64_t i64 = -2;
    std::uint64_t u64 = 0x0102030405060708ull;
    // The two wrapper types take 4 bytes each, as the size sum below requires.
    ArchiveLong l{-3};
    ArchiveULong ul{0xA0B0C0D0u};
    std::uint32_t u32 = 0xDEADBEEF;
    std::int32_t i32 = -1;
    std::uint16_t u16 = 0x1234;
    std::int16_t i16 = -2;
    a.Serialize(d).Serialize(f).Serialize(i64).Serialize(u64).Serialize(l).Serialize(ul);
    a.Serialize(u32).Serialize(i32).Serialize(u16).Serialize(i16);
    // Taken before the switch to loading, which sets the position back to 0.
    const std::vector<unsigned char> bytes = Written(a);
    ASSERT_EQ(bytes.size(), 8u + 4 + 8 + 8 + 4 + 4 + 4 + 4 + 2 + 2);
    const std::vector<unsigned char> expectU64 = {8, 7, 6, 5, 4, 3, 2, 1};
    // u64 follows 8 + 4 + 8 = 20 bytes. Its eight bytes all differ, so a swapped order would show.
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 20, bytes.begin() + 28), expectU64);
    const std::vector<unsigned char> expectU32 = {0xEF, 0xBE, 0xAD, 0xDE};
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 36, bytes.begin() + 40), expectU32);
    EXPECT_EQ(bytes[44], 0x34);
    EXPECT_EQ(bytes[45], 0x12);
    // 1.5 is 0x3FF8000000000000.
    EXPECT_EQ(bytes[7], 0x3F);
    EXPECT_EQ(bytes[6], 0xF8);

    a.SetMode(0);
    double d2 = 0;
    float f2 = 0;
    std::int64_t i642 = 0;
    std::uint64_t u642 = 0;
    ArchiveLong l2{};
    ArchiveULong ul2{};
    std::uint32_t u322 = 0;
    std::int32_t i322 = 0;
    std::uint16_t u162 = 0;
    std::int16_t i162 = 0;
    // The same order as the stores; a different one would read the bytes of one value into
    // another.
    a.Serialize(d2).Serialize(f2).Serialize(i642).Serialize(u642).Serialize(l2).Serialize(ul2);
    a.Serialize(u322).Serialize(i322).Serialize(u162).Serialize(i162);
    EXPECT_EQ(d2, d);
    EXPECT_EQ(f2, f);
    EXPECT_EQ(i642, i64);
    EXPECT_EQ(u642, u64);
    EXPECT_EQ(l2, l);
    EXPECT_EQ(ul2, ul);
    EXPECT_EQ(u322, u32);
    EXPECT_EQ(i322, i32);
    EXPECT_EQ(u162, u16);
    EXPECT_EQ(i162, i16);
}

// Pins the stored bytes of each kind, so that existing data stays readable. Counts and lengths are
// 4 bytes, low byte first.
TEST(MemoryArchive, StoredForms) {
    struct Case {
        const char* name;
        std::function<void(CMemoryArchive&)> store;
        std::vector<unsigned char> bytes;
    };
    const std::vector<Case> cases = {
        {"string ab",
         [](CMemoryArchive& a) {
             // The length counts bytes and includes the closing zero unit: (2 + 1) * 2 = 6.
             std::u16string s = u"ab";
             a.Serialize(s);
         },
         {6, 0, 0, 0, 0x61, 0, 0x62, 0, 0, 0}},
        {"empty string",
         [](CMemoryArchive& a) {
             // An empty string still stores its zero unit, so its length is 2 and not 0.
             std::u16string s;
             a.Serialize(s);
         },
         {2, 0, 0, 0, 0, 0}},
        {"non-ASCII unit",
         [](CMemoryArchive& a) {
             std::u16string s = u"\u3042";
             a.Serialize(s);
         },
         {4, 0, 0, 0, 0x42, 0x30, 0, 0}},
        {"empty byte buffer",
         [](CMemoryArchive& a) {
             // A buffer record starts with its count and its index. Both are written even when
             // there is no data, which makes 8 bytes.
             smart_ptr<unsigned char> b;
             a.Serialize(b);
         },
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {"byte buffer with index",
         [](CMemoryArchive& a) {
             smart_ptr<unsigned char> b;
             b.Allocate(3);
             b.GetPointer()[0] = 9;
             b.GetPointer()[1] = 8;
             b.GetPointer()[2] = 7;
             // The index is stored after the count, but the data still starts at byte 0: all three
             // bytes are written, not just those from the index on.
             b.SetIndex(2);
             a.Serialize(b);
         },
         {3, 0, 0, 0, 2, 0, 0, 0, 9, 8, 7}},
        {"vector of strings",
         [](CMemoryArchive& a) {
             // An element count of 2, then one full string record for each element: 4 + (4 + 4) +
             // (4 + 2) = 18 bytes.
             std::vector<std::u16string> v = {u"a", u""};
             a.Serialize(v);
         },
         {2, 0, 0, 0, 4, 0, 0, 0, 0x61, 0, 0, 0, 2, 0, 0, 0, 0, 0}},
        {"vector of bytes",
         [](CMemoryArchive& a) {
             std::vector<unsigned char> v = {1, 2, 3};
             a.Serialize(v);
         },
         {3, 0, 0, 0, 1, 2, 3}},
        {"raw block",
         [](CMemoryArchive& a) {
             unsigned char m[3] = {0xA, 0xB, 0xC};
             RawBlock r{m, 3};
             a.Serialize(r);
         },
         {3, 0, 0, 0, 0xA, 0xB, 0xC}},
        {"vector of byte buffers",
         [](CMemoryArchive& a) {
             // The first element stays empty and takes 8 zero bytes. The second takes 4 + 4 + 1
             // bytes, so the whole record is 4 + 8 + 9 = 21.
             std::vector<smart_ptr<unsigned char>> v(2);
             v[1].Allocate(1);
             v[1].GetPointer()[0] = 0x77;
             a.Serialize(v);
         },
         {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x77}},
        {"nested archive",
         [](CMemoryArchive& a) {
             CMemoryArchive inner;
             std::uint16_t v = 0xBBAA;
             inner.Serialize(v);
             // The stored length is the inner position, 2, and not the 4096 bytes of its capacity.
             // The cast selects the form for archives.
             a.Serialize(static_cast<IArchive&>(inner));
         },
         {2, 0, 0, 0, 0xAA, 0xBB}},
        {"serializable object",
         [](CMemoryArchive& a) {
             Point p;
             p.x = 1;
             p.y = 2;
             // Goes through Point::Save and adds nothing of its own, so the reader must know which
             // type comes next.
             a.Serialize(static_cast<ISerializable&>(p));
         },
         {1, 0, 0, 0, 2, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryArchive a;
        c.store(a);
        EXPECT_EQ(Written(a), c.bytes);
    }
}

TEST(MemoryArchive, RoundTripOfEveryKind) {
    CMemoryArchive a;
    std::u16string text = u"日本語 text";
    std::vector<std::u16string> texts = {u"one", u"", u"three"};
    std::vector<unsigned char> bytes = {0, 255, 7};
    smart_ptr<unsigned char> buffer;
    buffer.Allocate(5);
    for (int i = 0; i < 5; ++i)
        buffer.GetPointer()[i] = static_cast<unsigned char>(i + 10);
    // An index other than 0 shows that it travels with the bytes.
    buffer.SetIndex(3);
    std::vector<smart_ptr<unsigned char>> buffers = {buffer, smart_ptr<unsigned char>()};
    unsigned char area[6] = {1, 2, 3, 4, 5, 6};
    RawBlock block{area, sizeof area};
    CMemoryArchive inner;
    std::uint32_t innerValue = 42;
    inner.Serialize(innerValue);
    Point p;
    p.x = -5;
    p.y = 6;
    a.Serialize(text).Serialize(texts).Serialize(bytes).Serialize(buffer).Serialize(buffers).Serialize(block);
    a.Serialize(static_cast<IArchive&>(inner)).Serialize(static_cast<ISerializable&>(p));

    a.SetMode(0);
    // The first three targets start with other contents, which proves that a load replaces them
    // and does not append.
    std::u16string text2 = u"old";
    std::vector<std::u16string> texts2 = {u"old"};
    std::vector<unsigned char> bytes2 = {9};
    smart_ptr<unsigned char> buffer2;
    std::vector<smart_ptr<unsigned char>> buffers2;
    unsigned char area2[8] = {};
    // On loading, the size goes in as the room available, here 8, and comes out as the number of
    // bytes stored, here 6.
    RawBlock block2{area2, sizeof area2};
    CMemoryArchive inner2;
    Point p2;
    a.Serialize(text2).Serialize(texts2).Serialize(bytes2).Serialize(buffer2).Serialize(buffers2).Serialize(block2);
    a.Serialize(static_cast<IArchive&>(inner2)).Serialize(static_cast<ISerializable&>(p2));
    EXPECT_EQ(text2, text);
    EXPECT_EQ(texts2, texts);
    EXPECT_EQ(bytes2, bytes);
    // An assertion that ends the test, so that memcmp below cannot run over a shorter buffer.
    ASSERT_EQ(buffer2.GetCount(), 5);
    EXPECT_EQ(buffer2.GetIndex(), 3);
    EXPECT_EQ(std::memcmp(buffer2.GetPointer(), buffer.GetPointer(), 5), 0);
    ASSERT_EQ(buffers2.size(), 2u);
    EXPECT_EQ(buffers2[0].GetCount(), 5);
    EXPECT_TRUE(buffers2[1].IsEmpty());
    EXPECT_EQ(block2.size, 6u);
    EXPECT_EQ(std::memcmp(area2, area, 6), 0);
    // A loaded inner archive is ready for reading at once: loading mode, position 0 and a buffer
    // of exactly the stored 4 bytes.
    EXPECT_FALSE(inner2.IsStoring());
    EXPECT_EQ(inner2.GetBuffer().GetCount(), 4);
    std::uint32_t innerValue2 = 0;
    inner2.Serialize(innerValue2);
    EXPECT_EQ(innerValue2, 42u);
    EXPECT_EQ(p2.x, -5);
    EXPECT_EQ(p2.y, 6);
}

TEST(MemoryArchive, EmptyNestedArchiveLoadsEmptyInLoadingMode) {
    CMemoryArchive a;
    CMemoryArchive inner;
    a.Serialize(static_cast<IArchive&>(inner));
    a.SetMode(0);
    CMemoryArchive loaded;
    a.Serialize(static_cast<IArchive&>(loaded));
    EXPECT_FALSE(loaded.IsStoring());
    EXPECT_EQ(loaded.GetBuffer().GetCount(), 0);
    unsigned char b;
    // A buffer loaded with no bytes counts as too short, code 2, unlike a released holder, which
    // gives code 1.
    EXPECT_EQ(SmartPtrCode([&] { loaded.ReadBytes(&b, 1); }), 2);
}

TEST(MemoryArchive, StringTextEndsAtItsZeroUnitButPositionMovesByN) {
    // N says 8 bytes but the text stops after one unit.
    CMemoryArchive a;
    // The length 8 covers the units 'A', 0, 'B', 0. Loading keeps only "A" but must step over all
    // of them, 4 + 8 = 12, so that the next value starts at the 0x7F.
    LoadFrom(a, {8, 0, 0, 0, 0x41, 0, 0, 0, 0x42, 0, 0, 0, 0x7F, 0, 0, 0});
    std::u16string s;
    a.Serialize(s);
    EXPECT_EQ(s, u"A");
    EXPECT_EQ(a.GetPosition(), 12u);
    // Without a 0 unit inside its record the text stops at the record's end.
    CMemoryArchive b;
    // The length 4 covers 'A' and 'B' only. The 'C' belongs to whatever follows, so the search for
    // a zero unit must not run on into it.
    LoadFrom(b, {4, 0, 0, 0, 0x41, 0, 0x42, 0, 0x43, 0, 0, 0});
    b.Serialize(s);
    EXPECT_EQ(s, u"AB");
    EXPECT_EQ(b.GetPosition(), 8u);
}

TEST(MemoryArchive, ReadingBeyondWrittenDataButInsideCapacity) {
    CMemoryArchive a;
    std::uint32_t v = 5;
    a.Serialize(v);
    // Loading is bounded by the buffer's capacity and not by how much was written: after these 4
    // bytes a further read of 8 still succeeds.
    a.SetMode(0);
    std::uint32_t r = 0;
    a.Serialize(r);
    EXPECT_EQ(r, 5u);
    std::uint64_t more = 0;
    EXPECT_NO_THROW(a.Serialize(more)); // inside the 4096-byte capacity
    a.SetMode(0);
    // One byte more than the capacity. The rewind above makes the read start at 0, and the refused
    // read leaves the position there.
    std::vector<unsigned char> all(4097);
    EXPECT_EQ(SmartPtrCode([&] { a.ReadBytes(all.data(), all.size()); }), 2);
    EXPECT_EQ(a.GetPosition(), 0u);
}

TEST(MemoryArchive, EmptyHolderThrowsOne) {
    CMemoryArchive a;
    // The holder now has no buffer at all, which is reported apart from a read past the end.
    a.GetBuffer().Release();
    a.SetMode(0);
    std::uint32_t v = 0;
    EXPECT_EQ(SmartPtrCode([&] { a.Serialize(v); }), 1);
}

// A stored count is checked against the bytes that remain before room is made for it. Otherwise a
// few damaged bytes could ask for gigabytes.
TEST(MemoryArchive, CountsThatCannotFitFailBeforeReserving) {
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        std::function<void(CMemoryArchive&)> load;
    };
    // The targets live outside the load functions so that their contents can be checked after the
    // failures.
    std::vector<std::u16string> strings = {u"kept"};
    std::vector<unsigned char> bytes = {1, 2};
    std::vector<smart_ptr<unsigned char>> buffers(1);
    smart_ptr<unsigned char> buffer;
    std::u16string text = u"kept";
    // "strings just over" is the tight case: two strings need at least 2 * 4 = 8 bytes for their
    // lengths, but only 4 follow the count. "bytes" asks for 3 with 2 left.
    const std::vector<Case> cases = {
        {"strings", {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}, [&](CMemoryArchive& a) { a.Serialize(strings); }},
        {"strings just over", {2, 0, 0, 0, 2, 0, 0, 0}, [&](CMemoryArchive& a) { a.Serialize(strings); }},
        {"bytes", {3, 0, 0, 0, 1, 2}, [&](CMemoryArchive& a) { a.Serialize(bytes); }},
        {"buffers", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, [&](CMemoryArchive& a) { a.Serialize(buffers); }},
        {"buffer", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 1}, [&](CMemoryArchive& a) { a.Serialize(buffer); }},
        {"string", {0xFF, 0xFF, 0xFF, 0xFF, 0x41, 0}, [&](CMemoryArchive& a) { a.Serialize(text); }},
        {"nested",
         {0xFF, 0xFF, 0xFF, 0xFF, 0x41, 0},
         [&](CMemoryArchive& a) {
             CMemoryArchive inner;
             a.Serialize(static_cast<IArchive&>(inner));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryArchive a;
        LoadFrom(a, c.bytes);
        EXPECT_EQ(SmartPtrCode([&] { c.load(a); }), 2);
    }
    // A failed load leaves the target as it was.
    EXPECT_EQ(strings, std::vector<std::u16string>{u"kept"});
    EXPECT_EQ(bytes, (std::vector<unsigned char>{1, 2}));
    EXPECT_EQ(buffers.size(), 1u);
    EXPECT_EQ(text, u"kept");
}

TEST(MemoryArchive, RawBlockLargerThanTheTargetFails) {
    CMemoryArchive a;
    LoadFrom(a, {5, 0, 0, 0, 1, 2, 3, 4, 5});
    unsigned char area[4] = {9, 9, 9, 9};
    RawBlock block{area, sizeof area};
    // Five stored bytes do not fit an area of 4. The block is refused as a whole and not cut, so
    // neither the area nor the size changes.
    EXPECT_EQ(SmartPtrCode([&] { a.Serialize(block); }), 2);
    EXPECT_EQ(area[0], 9);
    EXPECT_EQ(block.size, 4u);
    // A smaller stored size is read and recorded.
    CMemoryArchive b;
    LoadFrom(b, {2, 0, 0, 0, 1, 2});
    b.Serialize(block);
    // The size now says 2, and the next load into this block would take that as the room
    // available. Set it again before reusing the block.
    EXPECT_EQ(block.size, 2u);
    EXPECT_EQ(area[1], 2);
    EXPECT_EQ(area[2], 9);
}

TEST(MemoryArchive, EveryTruncationPointFails) {
    // One record of every kind, then each prefix of it must fail to load.
    CMemoryArchive full;
    std::u16string text = u"xyz";
    std::vector<std::u16string> texts = {u"a", u"bc"};
    std::vector<unsigned char> bytes = {1, 2, 3};
    smart_ptr<unsigned char> buffer;
    buffer.Allocate(4);
    std::memset(buffer.GetPointer(), 3, 4);
    std::vector<smart_ptr<unsigned char>> buffers = {buffer};
    unsigned char area[5] = {1, 2, 3, 4, 5};
    RawBlock block{area, sizeof area};
    CMemoryArchive inner;
    std::uint32_t v = 77;
    inner.Serialize(v);
    std::uint64_t u64 = 1;
    std::uint16_t u16 = 2;
    full.Serialize(text).Serialize(texts).Serialize(bytes).Serialize(buffer).Serialize(buffers).Serialize(block);
    // Ends with plain values, so the last cuts fall inside a fixed-size number and not only inside
    // records with a length.
    full.Serialize(static_cast<IArchive&>(inner)).Serialize(u64).Serialize(u16);
    const std::vector<unsigned char> all = Written(full);

    // Must mirror the order of the stores above. Fresh targets for each call keep one failed load
    // from influencing the next.
    auto loadAll = [](CMemoryArchive& a) {
        std::u16string t;
        std::vector<std::u16string> ts;
        std::vector<unsigned char> bs;
        smart_ptr<unsigned char> b;
        std::vector<smart_ptr<unsigned char>> bv;
        unsigned char m[5];
        RawBlock r{m, sizeof m};
        CMemoryArchive in;
        std::uint64_t x64;
        std::uint16_t x16;
        a.Serialize(t).Serialize(ts).Serialize(bs).Serialize(b).Serialize(bv).Serialize(r);
        a.Serialize(static_cast<IArchive&>(in)).Serialize(x64).Serialize(x16);
    };
    {
        CMemoryArchive a;
        LoadFrom(a, all);
        // The uncut data must load and end exactly at its last byte, otherwise the failures below
        // would prove nothing about the cuts.
        EXPECT_NO_THROW(loadAll(a));
        EXPECT_EQ(a.GetPosition(), all.size());
    }
    // Starts at 0, an empty buffer, and stops one short of the full size, which is the case that
    // loads.
    for (std::size_t cut = 0; cut < all.size(); ++cut) {
        SCOPED_TRACE(cut);
        CMemoryArchive a;
        LoadFrom(a, std::vector<unsigned char>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cut)));
        EXPECT_EQ(SmartPtrCode([&] { loadAll(a); }), 2);
    }
}

TEST(MemoryArchive, ResetSetModeAndCopyFrom) {
    CMemoryArchive a;
    std::vector<unsigned char> block(100);
    for (int i = 0; i < 100; ++i)
        block[i] = static_cast<unsigned char>(i);
    a.WriteBytes(block.data(), block.size());
    // A second share of the buffer, used after the reset to show that Reset takes a new allocation
    // and does not clear the shared one.
    smart_ptr<unsigned char> kept = a.GetBuffer();

    CMemoryArchive c;
    c.CopyFrom(a);
    EXPECT_EQ(c.GetPosition(), 100u);
    EXPECT_TRUE(c.IsStoring());
    EXPECT_EQ(c.GetBuffer().GetCount(), 4096);
    // The copy has its own allocation, so writing to one archive does not change the other.
    EXPECT_NE(c.GetBuffer().GetPointer(), a.GetBuffer().GetPointer());
    EXPECT_EQ(Written(c), block);

    a.SetMode(0);
    CMemoryArchive d;
    // The mode and the position are copied too: the source is loading at 0, and so is the copy.
    d.CopyFrom(a);
    EXPECT_FALSE(d.IsStoring());
    EXPECT_EQ(d.GetPosition(), 0u);

    c.CopyFrom(c); // a copy of itself keeps its bytes
    EXPECT_EQ(Written(c), block);

    // The archive was in loading mode here; the reset brings it back to storing with a fresh
    // buffer of the initial size.
    EXPECT_EQ(a.Reset(), 1);
    EXPECT_TRUE(a.IsStoring());
    EXPECT_EQ(a.GetPosition(), 0u);
    EXPECT_EQ(a.GetBuffer().GetCount(), 4096);
    EXPECT_NE(a.GetBuffer().GetPointer(), kept.GetPointer());
    EXPECT_EQ(kept.GetPointer()[99], 99); // the shared bytes outlive the reset
}

TEST(MemoryArchive, NestingAnArchiveInItself) {
    CMemoryArchive a;
    // Leaves 6 free bytes: the 4-byte length still fits, and the 4090 bytes after it force the
    // buffer to grow while it is also the source.
    std::vector<unsigned char> block(4090, 3);
    a.WriteBytes(block.data(), block.size());
    a.Serialize(static_cast<IArchive&>(a)); // grows while copying its own bytes
    // The inner length must be taken before its own prefix moves the position, so it is 4090 and
    // not 4094. The total is 8184.
    ASSERT_EQ(a.GetPosition(), 4090u + 4 + 4090);
    EXPECT_EQ(a.GetBuffer().GetPointer()[4090 + 4 + 4089], 3);
}
