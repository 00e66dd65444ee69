/*
 * Checks the text form of heap values in both directions. The writer turns a slot into a record
 * made of a type letter, a counted name and a value, or a nested group in braces. The reader
 * parses a record into a slot that already exists, so the target must have a fitting shape before
 * the call. The record "e;" stands for something the writer left out, and the reader passes over
 * it. Nesting depth and text size are both bounded.
 */
#include "script/builtin/copy/value_text.h"

#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

#include "core/errors/exception.h"
#include "script/builtin/copy/value_copy.h"
#include "script/vm/script_heap.h"
#include "script/vm/variable.h"

namespace {

class ValueText : public ::testing::Test {
protected:
    // The name is written into the text along with the value; a null name comes out as a length of
    // 0.
    std::int32_t Put(const variable& v, const char16_t* name = nullptr) {
        std::int32_t n = -1;
        heap.Allocate(name, &n, v);
        return n;
    }
    std::int32_t Array(std::uint32_t count, const variable& element) {
        variable a(VariableType_Array, &heap);
        a.ResizeArray(count, static_cast<std::uint32_t>(element.GetType()));
        heap.AllocateElements(count, a.GetArrayData(), element);
        return Put(a);
    }
    variable* At(std::int32_t array, std::int64_t i) { return heap.GetValue(heap.GetValue(array)->GetArrayElement(i)); }
    // Success is expected even for slots that do not exist, because those are written as "e;" and
    // not reported as failures.
    std::u16string Write(std::int32_t slot) {
        std::u16string out;
        EXPECT_TRUE(SerializeHeapValue(heap, out, slot));
        return out;
    }
    bool Read(std::int32_t slot, const std::u16string& text, std::size_t* consumed = nullptr) {
        const char16_t* p = text.data();
        const bool ok = UnserializeHeapValue(heap, slot, p, text.data() + text.size());
        if (consumed)
            *consumed = static_cast<std::size_t>(p - text.data());
        return ok;
    }

    CScriptHeap heap;
};

// Compares doubles by their bits, since == treats -0.0 and 0.0 as equal and NaN as unequal to
// itself.
std::uint64_t Bits(double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// In "i:1:x:-5;" the 1 is the length of the name x and -5 is the value. A string carries a second
// count for its text. A float is written as the hex of its bytes, lowest first: 1.0 is
// 0x3FF0000000000000 and becomes 000000000000f03f.
TEST_F(ValueText, WritesTheDocumentedForms) {
    variable obj(VariableType_Object, &heap);
    obj.AddProperty(Put(variable(std::int64_t{-5}), u"x"));
    obj.AddProperty(Put(variable(u"ab"), u"s"));
    EXPECT_EQ(Write(Put(obj)), u"o:0::2:{i:1:x:-5;s:1:s:2:ab;}");
    EXPECT_EQ(Write(Put(variable(1.0))), u"f:0::000000000000f03f;");
    EXPECT_EQ(Write(-1), u"e;");
    EXPECT_EQ(Write(12345), u"e;");
    smart_ptr<unsigned char> bytes;
    bytes.Allocate(3);
    EXPECT_EQ(Write(Put(variable(bytes), u"named")), u"e;");
    variable ref(VariableType_Reference, &heap);
    EXPECT_EQ(Write(Put(ref, u"r")), u"e;");
    // The text ends at its first NUL; the count is in UTF-16 units.
    EXPECT_EQ(Write(Put(variable(std::u16string(u"日本\0tail", 7)), u"名")), u"s:1:名:2:日本;");
    const std::int32_t arr = Array(2, variable(std::int64_t{0}));
    // The smallest integer has no positive counterpart in 64 bits, so its digits cannot come from
    // simply negating it.
    At(arr, 1)->SetInteger(std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(Write(arr), u"a:0::2:{i:0::0;i:0::-9223372036854775808;}");
}

TEST_F(ValueText, RoundTripsEveryTypeThroughNestedContainers) {
    // Builds the same shape with or without content, because the reader fills existing slots and
    // does not create the structure itself.
    auto build = [&](bool fill) {
        variable inner(VariableType_Array, &heap);
        inner.ResizeArray(3, VariableType_Float);
        heap.AllocateElements(3, inner.GetArrayData(), variable(0.0));
        variable obj(VariableType_Object, &heap);
        obj.AddProperty(Put(variable(std::int64_t{0}), u"n"));
        obj.AddProperty(Put(variable(u""), u"t"));
        obj.AddProperty(Put(inner, u"list"));
        const std::int32_t o = Put(obj);
        if (fill) {
            const std::int32_t* props = heap.GetValue(o)->GetObjectData();
            heap.GetValue(props[0])->SetInteger(-42);
            // The text contains the format's own separators and braces; only its length tells the
            // reader where it ends.
            heap.GetValue(props[1])->SetString(u"a;b:c}{");
            const std::int32_t list = props[2];
            At(list, 0)->SetFloat(-0.0);
            At(list, 1)->SetFloat(std::numeric_limits<double>::denorm_min());
            At(list, 2)->SetFloat(std::numeric_limits<double>::quiet_NaN());
        }
        return o;
    };
    const std::int32_t src = build(true), dst = build(false);
    const std::u16string text = Write(src);
    std::size_t used = 0;
    ASSERT_TRUE(Read(dst, text, &used));
    EXPECT_EQ(used, text.size());
    // Writing the target again and comparing the text also covers the denormal at index 1, which
    // has no check of its own below.
    EXPECT_EQ(Write(dst), text);
    const std::int32_t* props = heap.GetValue(dst)->GetObjectData();
    EXPECT_EQ(heap.GetValue(props[0])->GetInteger(), -42);
    EXPECT_EQ(heap.GetValue(props[1])->GetString(), u"a;b:c}{");
    EXPECT_EQ(Bits(At(props[2], 0)->GetFloat()), Bits(-0.0));
    EXPECT_EQ(Bits(At(props[2], 2)->GetFloat()), Bits(std::numeric_limits<double>::quiet_NaN()));
}

TEST_F(ValueText, ReadFillsAPrefixAndRefusesAShorterTarget) {
    const std::int32_t src = Array(3, variable(std::int64_t{0}));
    for (int i = 0; i < 3; ++i)
        At(src, i)->SetInteger(i + 1);
    const std::u16string text = Write(src);
    const std::int32_t five = Array(5, variable(std::int64_t{9}));
    ASSERT_TRUE(Read(five, text));
    EXPECT_EQ(At(five, 2)->GetInteger(), 3);
    EXPECT_EQ(At(five, 3)->GetInteger(), 9);
    const std::int32_t two = Array(2, variable(std::int64_t{9}));
    // The count of 3 must be refused before the first element is stored, or element 0 would no
    // longer be 9.
    EXPECT_FALSE(Read(two, text));
    EXPECT_EQ(At(two, 0)->GetInteger(), 9);
}

TEST_F(ValueText, ReferencesAreSkippedOnWriteAndFollowedOnRead) {
    const std::int32_t target = Put(variable(std::int64_t{1}));
    variable ref(VariableType_Reference, &heap);
    ref.SetSubType(VariableType_Integer);
    heap.AddRef(target);
    ref.SetReference(target);
    const std::int32_t r = Put(ref);
    EXPECT_EQ(Write(r), u"e;");
    // Reading back "e;" succeeds and leaves the target alone, so a reference written out and read
    // in again does no harm.
    ASSERT_TRUE(Read(r, Write(r)));
    EXPECT_EQ(heap.GetValue(target)->GetInteger(), 1);
    ASSERT_TRUE(Read(r, u"r:0::{i:0::77;}"));
    EXPECT_EQ(heap.GetValue(target)->GetInteger(), 77);
    // An "i" record stores through the reference as the setter does.
    ASSERT_TRUE(Read(r, u"i:0::78;"));
    EXPECT_EQ(heap.GetValue(target)->GetInteger(), 78);
}

TEST_F(ValueText, FloatFieldsOfEightAndSixteenDigits) {
    const std::int32_t f = Put(variable(0.0));
    // Eight digits are the bytes of a 32-bit float, sixteen those of a 64-bit one, lowest byte
    // first. 1.0 as a 32-bit float is 0x3F800000 and reads 0000803f. Hex letters may be in either
    // case, and other lengths are refused.
    struct Case {
        const char16_t* text;
        bool ok;
        double value;
    } cases[] = {
        {u"f:0::0000803f;", true, 1.0},
        {u"f:0::0000803F;", true, 1.0},
        {u"f:0::000000000000F03F;", true, 1.0},
        {u"f:0::000000000000f0bf;", true, -1.0},
        {u"f:0::00803f;", false, 0},
        {u"f:0::;", false, 0},
        {u"f:0::000000000000f03f00;", false, 0},
        {u"f:0::000000000000f03g;", false, 0},
        {u"f:0::0000803;", false, 0},
    };
    for (const Case& c : cases) {
        // Setting 5.0 before each row keeps an earlier result from hiding a refused read that
        // still wrote something.
        heap.GetValue(f)->SetFloat(5.0);
        EXPECT_EQ(Read(f, c.text), c.ok) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
        EXPECT_EQ(heap.GetValue(f)->GetFloat(), c.ok ? c.value : 5.0);
    }
}

TEST_F(ValueText, MalformedTextFailsAndKeepsTheTarget) {
    const std::int32_t i = Put(variable(std::int64_t{3}));
    // Some of these fail only because of the counts. In "i:1::12;" the one-character name is the
    // second colon, so a digit stands where the next colon is due. In "i:5:ab:12;" the name
    // swallows "ab:12". The number 9223372036854775808 is one above the largest 64-bit integer.
    const std::u16string bad[] = {
        u"",
        u"x",
        u"i",
        u"i:0::12",
        u"i:0::12:",
        u"i:1::12;",
        u"i:5:ab:12;",
        u"i:0::--1;",
        u"i:0::1-;",
        u"i:0::9223372036854775808;",
        u"i:0::-9223372036854775809;",
        u"i:0::99999999999999999999999;",
        u"i:99999999999:ab:1;",
        u"e",
        u"e:",
    };
    for (const std::u16string& text : bad) {
        EXPECT_FALSE(Read(i, text)) << std::string(text.begin(), text.end());
        EXPECT_EQ(heap.GetValue(i)->GetInteger(), 3);
    }
    ASSERT_TRUE(Read(i, u"i:0::-9223372036854775808;"));
    EXPECT_EQ(heap.GetValue(i)->GetInteger(), std::numeric_limits<std::int64_t>::min());
    ASSERT_TRUE(Read(i, u"e;"));
    EXPECT_FALSE(Read(-1, u"e;"));
}

// Well-formed text for a target of another type throws, whereas malformed text returns false. Each
// record type brings its own error code.
TEST_F(ValueText, ATargetOfTheWrongKindThrowsTheSettersError) {
    const std::int32_t s = Put(variable(u"text"));
    struct Case {
        const char16_t* text;
        std::uint32_t code;
    } cases[] = {
        {u"i:0::1;", 0x8EFF0215},   {u"f:0::000000000000f03f;", 0x8EFF0216},
        {u"a:0::0:{}", 0x8EFF0207}, {u"o:0::0:{}", 0x8EFF020A},
        {u"r:0::{e;}", 0x8EFF0203},
    };
    for (const Case& c : cases) {
        try {
            Read(s, c.text);
            ADD_FAILURE() << "no throw for case " << c.code;
        } catch (const variable_exception& e) {
            EXPECT_EQ(static_cast<std::uint32_t>(e.GetCode()), c.code);
        }
    }
    const std::int32_t i = Put(variable(std::int64_t{0}));
    try {
        Read(i, u"s:0::1:x;");
        ADD_FAILURE();
    } catch (const variable_exception& e) {
        EXPECT_EQ(static_cast<std::uint32_t>(e.GetCode()), 0x8EFF0218u);
    }
}

TEST_F(ValueText, SelfContainingArraysAndDeepChainsStayBounded) {
    // Each element holds the array itself: the writer stops following at the
    // loop and keeps the count right.
    const std::int32_t self = Array(2, variable(std::int64_t{0}));
    variable* a = heap.GetValue(self);
    // Swaps both elements for the array itself, keeping one reference count per position.
    for (int k = 0; k < 2; ++k) {
        heap.Release(a->GetArrayElement(k));
        heap.AddRef(self);
        a->SetArrayElement(k, self);
    }
    EXPECT_EQ(Write(self), u"a:0::2:{e;e;}");

    auto chain = [&](int levels) {
        std::int32_t inner = Put(variable(std::int64_t{7}));
        for (int i = 0; i < levels; ++i) {
            variable arr(VariableType_Array, &heap);
            arr.ResizeArray(1, i == 0 ? VariableType_Integer : VariableType_Array);
            arr.SetArrayElement(0, inner);
            inner = Put(arr);
        }
        return inner;
    };
    const std::int32_t deep = chain(kHeapValueDepthLimit + 1);
    const std::u16string text = Write(deep);
    std::u16string expected;
    // The writer opens as many arrays as the limit allows and puts "e;" where the next one would
    // start.
    for (int i = 0; i < kHeapValueDepthLimit; ++i)
        expected += u"a:0::1:{";
    expected += u"e;";
    for (int i = 0; i < kHeapValueDepthLimit; ++i)
        expected += u'}';
    EXPECT_EQ(text, expected);

    // The reader refuses text nested past the limit without recursing on.
    const std::int32_t target = chain(kHeapValueDepthLimit + 1);
    std::u16string nested;
    // The <= makes one level more than the limit. The target is just as deep, so the refusal comes
    // from the limit and not from a shape mismatch.
    for (int i = 0; i <= kHeapValueDepthLimit; ++i)
        nested += u"a:0::1:{";
    nested += u"i:0::1;";
    for (int i = 0; i <= kHeapValueDepthLimit; ++i)
        nested += u'}';
    EXPECT_FALSE(Read(target, nested));
    const std::int32_t shallow = chain(kHeapValueDepthLimit);
    std::u16string ok;
    for (int i = 0; i < kHeapValueDepthLimit; ++i)
        ok += u"a:0::1:{";
    ok += u"i:0::1;";
    for (int i = 0; i < kHeapValueDepthLimit; ++i)
        ok += u'}';
    EXPECT_TRUE(Read(shallow, ok));
}

TEST_F(ValueText, SharedTextsStayWithinTheTextBudget) {
    // Four levels of 16 elements that all share one slot: 65536 paths to one
    // 1024-character string, far more text than the heap holds.
    std::int32_t shared = Put(variable(std::u16string(1024, u'x')));
    for (int level = 0; level < 4; ++level) {
        variable arr(VariableType_Array, &heap);
        arr.ResizeArray(16, level == 0 ? VariableType_String : VariableType_Array);
        for (int k = 0; k < 16; ++k) {
            // Each of the 16 positions takes its own count on the same slot. The release after the
            // loop gives up the count held since Put, leaving the array as the holder.
            heap.AddRef(shared);
            arr.SetArrayElement(k, shared);
        }
        heap.Release(shared);
        shared = Put(arr);
    }
    const std::u16string text = Write(shared);
    // The budget may be overshot a little: a string already begun is finished, and the remaining
    // positions and closing braces still have to be written to keep the text readable.
    EXPECT_GE(text.size(), kSerialTextBudget);
    EXPECT_LE(text.size(), kSerialTextBudget + 8192);
    // What was cut is written "e;", so the counts still match what follows.
    std::size_t consumed = 0;
    EXPECT_TRUE(Read(shared, text, &consumed));
    EXPECT_EQ(consumed, text.size());
}

TEST(SerialReaders, LeaveThePositionOnMismatch) {
    const std::u16string text = u"12x";
    const char16_t* p = text.data();
    std::uint64_t v = 99;
    // The digits end at x while a semicolon is asked for, so the call fails and p stays at the
    // start instead of after the digits.
    EXPECT_FALSE(ReadSerialUInt64(p, text.data() + text.size(), v, u';'));
    EXPECT_EQ(p, text.data());
    EXPECT_TRUE(ReadSerialUInt64(p, text.data() + text.size(), v, u'x'));
    EXPECT_EQ(v, 12u);
    EXPECT_EQ(p, text.data() + 3);

    const std::u16string empty = u":";
    p = empty.data();
    EXPECT_TRUE(ReadSerialUInt64(p, p + 1, v, u':'));
    EXPECT_EQ(v, 0u);

    const std::u16string big = u"4294967296:";
    p = big.data();
    std::uint32_t v32;
    EXPECT_FALSE(ReadSerialUInt32(p, big.data() + big.size(), v32, u':'));
    EXPECT_EQ(p, big.data());

    const std::u16string counted = u"3:a:b;rest";
    p = counted.data();
    std::u16string out;
    // With the end at 5 the reader sees "3:a:b" and no terminator, so it must fail. With the full
    // text the inner colon counts as content, and p stops after the semicolon, at 6.
    EXPECT_FALSE(ReadSerialCountedText(p, counted.data() + 5, out, u';'));
    EXPECT_EQ(p, counted.data());
    EXPECT_TRUE(ReadSerialCountedText(p, counted.data() + counted.size(), out, u';'));
    EXPECT_EQ(out, u"a:b");
    EXPECT_EQ(p, counted.data() + 6);
}

} // namespace
