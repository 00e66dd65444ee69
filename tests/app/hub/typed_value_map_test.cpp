/*
 * These tests pin down how a value is packed into a byte record and how a map keeps one such
 * record per key, where a key is a number or a name. The first test builds records directly and
 * reads their raw words; the others go through the map's setters, getters and removers, so a value
 * is checked by storing it and fetching it back. Getters report success as a bool and write
 * through out pointers, which is why many tests check both the result and the out variable. The
 * last two tests cover how long a returned pointer stays good and use from two threads.
 */
#include "app/hub/typed_value_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

// Reads eight bytes in the machine's own byte order. The copy avoids any alignment demand on the
// record's byte pointer. The caller must keep offset + 8 within the record; offsets 0 and 8 fit
// even the smallest one, which is the bare 16-byte head.
std::uint64_t RecordWord(const smart_ptr<unsigned char>& record, std::size_t offset) {
    std::uint64_t v = 0;
    std::memcpy(&v, record.GetPointer() + offset, sizeof v);
    return v;
}

} // namespace

TEST(TypedValueMapTest, RecordsHoldKindSizeAndValuePaddedToEight) {
    struct Row {
        std::size_t textLength;
        std::size_t recordSize;
    };
    // 2n + 2 value bytes, rounded up to 8, plus the 16-byte head.
    for (const Row& r : {Row{0, 24}, Row{1, 24}, Row{2, 24}, Row{3, 24}, Row{4, 32}, Row{7, 32}, Row{11, 40}}) {
        SCOPED_TRACE(r.textLength);
        // Each of these characters is one UTF-16 unit, so n characters take 2n bytes and the
        // terminator two more. For n = 3 that is 8 bytes, an exact fit giving 8 + 16 = 24; for n =
        // 4 it is 10, padded to 16, giving 32.
        const std::u16string text(r.textLength, u'あ');
        const smart_ptr<unsigned char> record =
            MakeTypedValueRecord(TypedValueKind::String, text.c_str(), 2 * text.size() + 2);
        ASSERT_FALSE(record.IsEmpty());
        EXPECT_EQ(static_cast<std::size_t>(record.GetCount()), r.recordSize);
        EXPECT_EQ(TypedValueRecordSize(2 * r.textLength + 2), r.recordSize);
        EXPECT_EQ(RecordWord(record, 0), 3u);
        // The size word keeps the unpadded byte count, so n = 4 stores 10 although the record is
        // 32 bytes long. Without it a reader could not tell padding from value.
        EXPECT_EQ(RecordWord(record, 8), 2 * r.textLength + 2);
        // Building the string from a bare pointer stops at the first zero unit, so a match also
        // shows that the terminator was copied.
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(record.GetPointer() + 16)), text);
    }
    const std::int32_t i = -5;
    const smart_ptr<unsigned char> int32 = MakeTypedValueRecord(TypedValueKind::Int32, &i, sizeof i);
    EXPECT_EQ(int32.GetCount(), 24);
    EXPECT_EQ(RecordWord(int32, 0), 1u);
    EXPECT_EQ(RecordWord(int32, 8), 4u);
    // A null source is accepted when the size is zero: the record is then just its head.
    EXPECT_EQ(MakeTypedValueRecord(TypedValueKind::Blob, nullptr, 0).GetCount(), 16);

    // What cannot be sized or copied makes no record.
    EXPECT_EQ(TypedValueRecordSize(std::numeric_limits<std::size_t>::max() - 3), 0u);
    // Null with a non-zero size has nothing to copy from, unlike the empty blob above.
    EXPECT_TRUE(MakeTypedValueRecord(TypedValueKind::Blob, nullptr, 4).IsEmpty());
    EXPECT_TRUE(MakeTypedValueRecord(TypedValueKind::Blob, &i, std::numeric_limits<std::size_t>::max()).IsEmpty());
}

TEST(TypedValueMapTest, EachKindRoundTripsByIdAndByName) {
    CTypedValueMap map;
    const unsigned char bytes[5] = {1, 2, 0, 4, 5};
    EXPECT_TRUE(map.SetInt32(10, -7));
    EXPECT_TRUE(map.SetDouble(11, 2.5));
    EXPECT_TRUE(map.SetString(12, u"テキスト"));
    // The explicit length 3 keeps the embedded zero in the string object; without it the literal
    // would already end after "a" and the test would prove nothing.
    EXPECT_TRUE(map.SetString(13, std::u16string(u"a\0b", 3)));
    EXPECT_TRUE(map.SetInt64(14, -0x123456789LL));
    EXPECT_TRUE(map.SetBlob(15, bytes, sizeof bytes));
    EXPECT_TRUE(map.SetBlob(16, nullptr, 0));

    std::int32_t i32 = 0;
    double d = 0;
    std::u16string s;
    const char16_t* p = nullptr;
    std::int64_t i64 = 0;
    const void* blob = nullptr;
    std::size_t size = 99;
    EXPECT_TRUE(map.GetInt32(10, &i32));
    EXPECT_EQ(i32, -7);
    EXPECT_TRUE(map.GetDouble(11, &d));
    EXPECT_EQ(d, 2.5);
    EXPECT_TRUE(map.GetString(12, &s));
    EXPECT_EQ(s, u"テキスト");
    EXPECT_TRUE(map.GetStringPointer(12, &p));
    EXPECT_EQ(std::u16string(p), u"テキスト");
    EXPECT_TRUE(map.GetString(13, &s));
    EXPECT_EQ(s, u"a") << "a string object is stored up to its first terminator";
    EXPECT_TRUE(map.GetInt64(14, &i64));
    EXPECT_EQ(i64, -0x123456789LL);
    EXPECT_TRUE(map.GetBlob(15, &blob, &size));
    ASSERT_EQ(size, 5u);
    EXPECT_EQ(std::memcmp(blob, bytes, 5), 0);
    EXPECT_NE(blob, static_cast<const void*>(bytes)) << "the map keeps its own copy";
    // An empty blob is still an entry: the get succeeds and overwrites the 5 left in size with 0,
    // so callers can tell it from a missing key.
    EXPECT_TRUE(map.GetBlob(16, &blob, &size));
    EXPECT_EQ(size, 0u);

    EXPECT_TRUE(map.SetInt32(u"volume", 3));
    EXPECT_TRUE(map.SetDouble(u"rate", -1.25));
    EXPECT_TRUE(map.SetString(u"title", u"題名"));
    EXPECT_TRUE(map.SetString(u"title2", std::u16string(u"x")));
    // This value needs more than 32 bits, so a path that narrowed it on the way would return a
    // different number.
    EXPECT_TRUE(map.SetInt64(u"big", 1LL << 40));
    EXPECT_TRUE(map.SetBlob(u"raw", bytes, 3));
    EXPECT_TRUE(map.GetInt32(u"volume", &i32));
    EXPECT_EQ(i32, 3);
    EXPECT_TRUE(map.GetDouble(u"rate", &d));
    EXPECT_EQ(d, -1.25);
    EXPECT_TRUE(map.GetStringPointer(u"title", &p));
    EXPECT_EQ(std::u16string(p), u"題名");
    EXPECT_TRUE(map.GetString(u"title2", &s));
    EXPECT_EQ(s, u"x");
    EXPECT_TRUE(map.GetInt64(u"big", &i64));
    EXPECT_EQ(i64, 1LL << 40);
    EXPECT_TRUE(map.GetBlob(u"raw", &blob, &size));
    EXPECT_EQ(size, 3u);

    // Null input and null outs are refused without a change.
    EXPECT_FALSE(map.SetString(10, static_cast<const char16_t*>(nullptr)));
    EXPECT_FALSE(map.SetBlob(10, nullptr, 4));
    EXPECT_FALSE(map.SetString(u"volume", static_cast<const char16_t*>(nullptr)));
    // Key 10 was the target of two refused sets, so reading -7 shows that input is checked before
    // the old entry is given up.
    EXPECT_TRUE(map.GetInt32(10, &i32));
    EXPECT_EQ(i32, -7);
    EXPECT_FALSE(map.GetInt32(10, nullptr));
    EXPECT_FALSE(map.GetString(12, nullptr));
    EXPECT_FALSE(map.GetStringPointer(12, nullptr));
    EXPECT_FALSE(map.GetBlob(15, nullptr, &size));
    EXPECT_FALSE(map.GetBlob(15, &blob, nullptr));
}

TEST(TypedValueMapTest, AGetOfAnotherKindFailsAndLeavesTheOutValue) {
    CTypedValueMap map;
    map.SetInt32(1, 42);
    map.SetString(2, u"text");
    map.SetBlob(3, "ab", 2);
    // The starting values differ from anything stored below, so a getter that wrote before
    // checking the kind would be seen. The address of the map only serves as a recognisable
    // pointer and is never read through.
    std::int64_t i64 = 77;
    double d = 1.5;
    std::int32_t i32 = 9;
    std::u16string s = u"kept";
    const char16_t* p = u"kept";
    const void* blob = &map;
    std::size_t size = 5;
    // Kinds must match exactly: the stored 32-bit 42 is not widened to a 64-bit integer or a
    // double.
    EXPECT_FALSE(map.GetInt64(1, &i64));
    EXPECT_FALSE(map.GetDouble(1, &d));
    EXPECT_FALSE(map.GetString(1, &s));
    EXPECT_FALSE(map.GetStringPointer(1, &p));
    EXPECT_FALSE(map.GetBlob(1, &blob, &size));
    EXPECT_FALSE(map.GetInt32(2, &i32));
    EXPECT_FALSE(map.GetBlob(2, &blob, &size));
    EXPECT_FALSE(map.GetString(3, &s));
    // A missing key gives the same false as a wrong kind, so the result alone does not tell them
    // apart.
    EXPECT_FALSE(map.GetInt32(99, &i32));
    EXPECT_FALSE(map.GetInt32(u"1", &i32));
    EXPECT_EQ(i64, 77);
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(i32, 9);
    EXPECT_EQ(s, u"kept");
    EXPECT_EQ(std::u16string(p), u"kept");
    EXPECT_EQ(blob, static_cast<const void*>(&map));
    EXPECT_EQ(size, 5u);
}

TEST(TypedValueMapTest, ASetReplacesAnEntryOfAnyKind) {
    CTypedValueMap map;
    map.SetInt32(7, 1);
    EXPECT_TRUE(map.SetString(7, u"now text"));
    std::int32_t i32 = 0;
    EXPECT_FALSE(map.GetInt32(7, &i32));
    std::u16string s;
    EXPECT_TRUE(map.GetString(7, &s));
    EXPECT_EQ(s, u"now text");
    EXPECT_TRUE(map.SetDouble(7, 0.5));
    EXPECT_FALSE(map.GetString(7, &s));
    // Three sets under id 7 have left a single entry, hence a count of 1 here and 0 on the second
    // try.
    EXPECT_EQ(map.RemoveById(7), 1u) << "one entry per key, whatever it held";
    EXPECT_EQ(map.RemoveById(7), 0u);

    map.SetString(u"k", u"a");
    map.SetInt64(u"k", 5);
    std::int64_t i64 = 0;
    EXPECT_TRUE(map.GetInt64(u"k", &i64));
    EXPECT_EQ(i64, 5);
    EXPECT_EQ(map.RemoveByName(u"k"), 1u);
    EXPECT_EQ(map.RemoveByName(u"k"), 0u);
}

TEST(TypedValueMapTest, NameAndIdKeysAreSeparateEntries) {
    CTypedValueMap map;
    map.SetInt32(1, 100);
    map.SetInt32(u"1", 200);
    // The empty name is an ordinary key, found again below and dropped by Clear like the rest.
    map.SetInt32(u"", 300);
    map.SetInt32(u"10", 400);
    std::int32_t v = 0;
    EXPECT_TRUE(map.GetInt32(1, &v));
    EXPECT_EQ(v, 100);
    EXPECT_TRUE(map.GetInt32(u"1", &v));
    EXPECT_EQ(v, 200);
    EXPECT_TRUE(map.GetInt32(u"", &v));
    EXPECT_EQ(v, 300);
    EXPECT_EQ(map.RemoveById(1), 1u);
    EXPECT_TRUE(map.GetInt32(u"1", &v)) << "removing the id leaves the name";
    EXPECT_EQ(map.RemoveByName(u"1"), 1u);
    EXPECT_TRUE(map.GetInt32(u"10", &v)) << "a prefix is a key of its own";
    EXPECT_EQ(v, 400);

    map.SetInt32(2, 1);
    map.Clear();
    EXPECT_FALSE(map.GetInt32(2, &v));
    EXPECT_FALSE(map.GetInt32(u"10", &v));
    EXPECT_FALSE(map.GetInt32(u"", &v));
}

TEST(TypedValueMapTest, APointerIntoAnEntryLastsUntilThatEntryChanges) {
    CTypedValueMap map;
    map.SetString(1, u"shown text");
    const char16_t* text = nullptr;
    ASSERT_TRUE(map.GetStringPointer(1, &text));
    // Other entries coming and going leave it alone.
    for (std::uint32_t id = 2; id < 200; ++id)
        map.SetInt32(id, static_cast<std::int32_t>(id));
    // The 198 entries added and removed around id 1 make the container grow and shrink, which
    // would expose a design that moves the text when its neighbours change.
    for (std::uint32_t id = 2; id < 200; ++id)
        map.RemoveById(id);
    // The name "1" is not the id 1, so setting it must not replace the record that text points
    // into.
    map.SetString(u"1", u"other");
    EXPECT_EQ(std::u16string(text), u"shown text");
}

TEST(TypedValueMapTest, BothThreadsMayUseTheMapAtOnce) {
    CTypedValueMap map;
    constexpr int kRounds = 2000;
    std::thread writer([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Each value is stored under its own remainder, which lets the reader check it without
            // knowing the round: 35 goes to key 3, and 35 % 16 is 3 again.
            map.SetInt32(static_cast<std::uint32_t>(i % 16), i);
            map.SetString(u"shared", std::u16string(static_cast<std::size_t>(i % 40), u'x'));
            // Removes the key half a turn away from the one just set (round 3 sets 3 and removes
            // 11), so the reader meets missing keys too and must treat a failed get as normal.
            map.RemoveById(static_cast<std::uint32_t>((i + 8) % 16));
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        std::int32_t v = 0;
        std::u16string s;
        if (map.GetInt32(static_cast<std::uint32_t>(i % 16), &v)) {
            ASSERT_EQ(v % 16, i % 16);
        }
        // The reader takes a copy of the text. A pointer from GetStringPointer would last only
        // until the writer's next set of this name.
        if (map.GetString(u"shared", &s)) {
            for (char16_t c : s)
                ASSERT_EQ(c, u'x');
        }
    }
    // The thread uses the map by reference, so it must end before the map goes away, and the final
    // read needs the last write done.
    writer.join();
    std::u16string last;
    EXPECT_TRUE(map.GetString(u"shared", &last));
    // "shared" is never removed, so the last round decides its length: 1999 % 40 = 39.
    EXPECT_EQ(last.size(), static_cast<std::size_t>((kRounds - 1) % 40));
}
