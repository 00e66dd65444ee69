/*
 * Checks the script value type `variable`: which accessors raise on which type, how strings,
 * arrays and objects store their data, and how references are followed through an IScriptHeap.
 * RecordingHeap plays that heap and writes down the index of every count taken or dropped, so a
 * test compares reference counting as an ordered list of numbers. ErrorCode turns a raised
 * variable_exception into its code. Each test declares its heap before the values that point to
 * it, because values hand their indices back to the heap when they are destroyed.
 */
#include "script/vm/variable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "core/errors/exception.h"
#include "script/vm/error_texts.h"

namespace {

// A heap that records the calls made to it and serves values by number.
class RecordingHeap : public IScriptHeap {
public:
    // Forwards one by one in ascending order, so a bulk call and single calls leave the same trace
    // in `added`.
    bool AddRefAll(const std::int32_t* indices, std::uint32_t count) override {
        for (std::uint32_t i = 0; i < count; ++i)
            AddRef(indices[i]);
        return true;
    }
    bool AddRef(std::int32_t index) override {
        added.push_back(index);
        return true;
    }
    // Works from the last index to the first, so a list 12, 13, 14 is recorded as 14, 13, 12.
    // Testing `i-- > 0` before the body keeps the unsigned counter from wrapping and makes a count
    // of 0 do nothing.
    bool ReleaseAll(const std::int32_t* indices, std::uint32_t count) override {
        for (std::uint32_t i = count; i-- > 0;)
            Release(indices[i]);
        return true;
    }
    // Records the number and destroys nothing, so entries in `values` outlive their last release.
    // An index of -1 is recorded like any other.
    bool Release(std::int32_t index) override {
        released.push_back(index);
        return true;
    }
    // Answers null for a number without an entry, which is what the dangling reference test relies
    // on. The map keeps ownership of the value.
    variable* GetValue(std::int32_t index) override {
        auto it = values.find(index);
        return it == values.end() ? nullptr : it->second.get();
    }

    std::vector<std::int32_t> added;
    std::vector<std::int32_t> released;
    // Declared last and so destroyed first: references stored here may still call Release while
    // the heap goes away, and `released` must exist then.
    std::map<std::int32_t, std::unique_ptr<variable>> values;
};

// Answers 0 when nothing was raised. Another exception type is not caught here and fails the test
// that called it.
std::uint32_t ErrorCode(const std::function<void()>& f) {
    try {
        f();
    } catch (const variable_exception& e) {
        return e.GetCode();
    }
    return 0;
}

smart_ptr<unsigned char> Bytes(std::initializer_list<unsigned char> bytes) {
    smart_ptr<unsigned char> b;
    b.Allocate(static_cast<std::int64_t>(bytes.size()));
    std::memcpy(b.GetPointer(), bytes.begin(), bytes.size());
    return b;
}

} // namespace

// Runs each accessor on one value of each type. The values are shared by all rounds, so the
// arguments are chosen to disturb little: SetArrayElement(0, 1) meets an array of length 0 and
// stores nothing.
TEST(Variable, TypedAccessorsAgainstEveryType) {
    RecordingHeap heap;
    std::vector<std::unique_ptr<variable>> values;
    values.push_back(std::make_unique<variable>(std::int64_t{5}));
    values.push_back(std::make_unique<variable>(2.5));
    values.push_back(std::make_unique<variable>(u"text"));
    values.push_back(std::make_unique<variable>(Bytes({1, 2})));
    values.push_back(std::make_unique<variable>(VariableType_Reference, &heap));
    values.push_back(std::make_unique<variable>(VariableType_Array, &heap));
    values.push_back(std::make_unique<variable>(VariableType_Object, &heap));

    struct Accessor {
        const char* name;
        std::uint32_t code;
        std::int32_t accepts; // the one type that does not raise
        std::function<void(variable&)> call;
    };
    const std::vector<Accessor> accessors = {
        {"GetInteger", 0x8EFF0211, 2, [](variable& v) { v.GetInteger(); }},
        {"GetFloat", 0x8EFF0212, 3, [](variable& v) { v.GetFloat(); }},
        {"GetStringData", 0x8EFF0213, 4, [](variable& v) { v.GetStringData(); }},
        {"GetString", 0x8EFF0214, 4, [](variable& v) { v.GetString(); }},
        {"SetInteger", 0x8EFF0215, 2, [](variable& v) { v.SetInteger(1); }},
        {"SetFloat", 0x8EFF0216, 3, [](variable& v) { v.SetFloat(1.0); }},
        {"SetString", 0x8EFF0218, 4, [](variable& v) { v.SetString(u"x"); }},
        {"GetReference", 0x8EFF0203, 6, [](variable& v) { v.GetReference(); }},
        {"SetReference", 0x8EFF0202, 6, [](variable& v) { v.SetReference(-1); }},
        {"ResizeArray", 0x8EFF0204, 7, [](variable& v) { v.ResizeArray(0); }},
        {"SetArrayElement", 0x8EFF0205, 7, [](variable& v) { v.SetArrayElement(0, 1); }},
        {"GetArrayData", 0x8EFF0206, 7, [](variable& v) { v.GetArrayData(); }},
        {"GetArrayElement", 0x8EFF0207, 7, [](variable& v) { v.GetArrayElement(0); }},
        {"AddProperty", 0x8EFF0209, 8, [](variable& v) { v.AddProperty(-1); }},
        {"GetObjectData", 0x8EFF020A, 8, [](variable& v) { v.GetObjectData(); }},
    };
    for (const Accessor& a : accessors) {
        for (auto& v : values) {
            SCOPED_TRACE(std::string(a.name) + " on type " + std::to_string(v->GetType()));
            // The reference still has its first sub-type here, so it is not followed and raises
            // for GetInteger like any other wrong type.
            const std::uint32_t expected = v->GetType() == a.accepts ? 0 : a.code;
            EXPECT_EQ(ErrorCode([&] { a.call(*v); }), expected);
        }
    }
    // SetSubType accepts the three index types.
    for (auto& v : values) {
        // Reference, array and object are 6, 7 and 8, the types that hold heap indices.
        const bool index = v->GetType() >= 6;
        EXPECT_EQ(ErrorCode([&] { v->SetSubType(1); }), index ? 0u : 0x8EFF0201u);
    }
    // GetBytes answers null instead of raising.
    for (auto& v : values) {
        // The odd start value shows whether GetBytes writes the length: on a null answer it must
        // still be 99.
        std::uint32_t length = 99;
        unsigned char* p = v->GetBytes(&length);
        if (v->GetType() == VariableType_Bytes) {
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(length, 2u);
            EXPECT_EQ(p[1], 2);
        } else {
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(length, 99u);
        }
    }
}

// Catches by the base class, so code and message must both be reachable through CException.
TEST(Variable, ExceptionCarriesTheTableText) {
    variable v(std::int64_t{1});
    try {
        v.GetFloat();
        FAIL();
    } catch (const CException& e) {
        EXPECT_EQ(e.GetCode(), 0x8EFF0212u);
        EXPECT_EQ(std::u16string(e.GetMessage()), u"変数を浮動小数値に変換できません。");
    }
    // Two codes share one text. The texts are compared as strings because comparing the pointers
    // would compare addresses.
    EXPECT_EQ(std::u16string(FindScriptErrorText(0x8EFF0217)), std::u16string(FindScriptErrorText(0x8EFF0218)));
    EXPECT_EQ(FindScriptErrorText(0x8EFF0208), nullptr);
}

TEST(Variable, ConstructionAndStorage) {
    variable i(std::int64_t{-7});
    EXPECT_EQ(i.GetInteger(), -7);
    EXPECT_EQ(i.GetLength(), 8u);
    EXPECT_EQ(i.GetSubType(), 1u);
    EXPECT_EQ(i.GetOwner(), nullptr);
    // The unused inline bytes stay 0xFF.
    EXPECT_EQ(i.GetRecordHeader().inlineData[8], 0xFF);

    // String lengths are bytes with the terminator: seven characters need (7 + 1) * 2 = 16, which
    // just fills the inline buffer. One more character needs 18 and moves to an outside block of
    // 20.
    variable seven(u"1234567");
    EXPECT_EQ(seven.GetLength(), 16u);
    EXPECT_EQ(seven.GetCapacity(), 16u);
    EXPECT_FALSE(seven.HasOutsideData());
    variable eight(std::u16string(u"12345678"));
    EXPECT_EQ(eight.GetLength(), 18u);
    EXPECT_EQ(eight.GetCapacity(), 20u);
    EXPECT_TRUE(eight.HasOutsideData());
    EXPECT_EQ(eight.GetString(), u"12345678");
    variable empty(u"");
    EXPECT_EQ(empty.GetLength(), 2u);
    EXPECT_EQ(empty.GetString(), u"");

    variable s(std::u16string(20, u'a'));
    EXPECT_EQ(s.GetCapacity(), 44u);
    // A shorter text keeps the outside block and its capacity. Compact is what brings the 8 bytes
    // of "abc" back inline.
    s.SetString(u"abc");
    EXPECT_EQ(s.GetCapacity(), 44u);
    EXPECT_TRUE(s.HasOutsideData());
    EXPECT_EQ(s.GetString(), u"abc");
    s.Compact();
    EXPECT_FALSE(s.HasOutsideData());
    EXPECT_EQ(s.GetCapacity(), 16u);
    EXPECT_EQ(s.GetLength(), 8u);
    EXPECT_EQ(std::u16string(s.GetStringData()), u"abc");
    s.SetString(std::u16string(30, u'b'));
    EXPECT_EQ(s.GetCapacity(), 64u);

    variable b(Bytes({1, 2, 3}));
    EXPECT_EQ(b.GetType(), VariableType_Bytes);
    EXPECT_EQ(b.GetLength(), 3u);
    // A null pointer and a block of size 0 are told apart by code 1 and code 2, both raised as
    // smart_ptr_exception from the constructor.
    smart_ptr<unsigned char> none;
    try {
        variable bad(none);
        FAIL();
    } catch (const smart_ptr_exception& e) {
        EXPECT_EQ(e.GetCode(), 1u);
    }
    smart_ptr<unsigned char> zero;
    zero.Allocate(0);
    try {
        variable bad(zero);
        FAIL();
    } catch (const smart_ptr_exception& e) {
        EXPECT_EQ(e.GetCode(), 2u);
    }

    RecordingHeap heap;
    // A new reference counts one index, and -1 stands for no slot. A new array counts no elements.
    variable r(VariableType_Reference, &heap);
    EXPECT_EQ(r.GetLength(), 1u);
    EXPECT_EQ(r.GetReference(), -1);
    EXPECT_EQ(r.GetOwner(), &heap);
    variable a(VariableType_Array, &heap);
    EXPECT_EQ(a.GetLength(), 0u);
}

TEST(Variable, ArraysGrowInWholeBlocksAndReleaseTheirTailLastFirst) {
    RecordingHeap heap;
    {
        variable a(VariableType_Array, &heap);
        a.ResizeArray(5, VariableType_Integer);
        EXPECT_EQ(a.GetSubType(), 2u);
        EXPECT_EQ(a.GetCapacity(), 32u);
        for (int e = 0; e < 5; ++e) {
            EXPECT_EQ(a.GetArrayElement(e), -1);
            a.SetArrayElement(e, 10 + e);
        }
        // Storing an index takes no reference: the array takes over the one the caller had, and
        // later releases it.
        EXPECT_TRUE(heap.added.empty());
        // Writes outside 0 to 4 are ignored and reads there answer -1. The ignored 99 must not
        // turn up in `released` either.
        a.SetArrayElement(5, 99);
        a.SetArrayElement(-1, 99);
        EXPECT_EQ(a.GetArrayElement(5), -1);
        EXPECT_EQ(a.GetArrayElement(-1), -1);
        // Elements 2, 3 and 4 go, last first, while capacity and sub-type stay. The exact list
        // also shows that overwriting the initial -1 entries released nothing.
        a.ResizeArray(2);
        EXPECT_EQ(heap.released, (std::vector<std::int32_t>{14, 13, 12}));
        EXPECT_EQ(a.GetCapacity(), 32u);
        EXPECT_EQ(a.GetSubType(), 2u);
        heap.released.clear();
        a.ResizeArray(2);
        EXPECT_TRUE(heap.released.empty());
        // Longer than any game's array: refused as out of memory, the array
        // as it was. The index list alone of 0xFFFFFFFF elements would be 16 GB.
        for (std::uint32_t length : {kMaxArrayLength + 1, 0xFFFFFFFFu}) {
            EXPECT_THROW(a.ResizeArray(length), std::bad_alloc) << length;
            EXPECT_EQ(a.GetLength(), 2u);
        }
    }
    // The destructor releases the two elements left. As the list was cleared before, this also
    // proves that the refused resizes released nothing.
    EXPECT_EQ(heap.released, (std::vector<std::int32_t>{11, 10}));

    variable o(VariableType_Object, &heap);
    for (int p = 0; p < 5; ++p)
        o.AddProperty(p);
    EXPECT_EQ(o.GetLength(), 5u);
    EXPECT_EQ(o.GetCapacity(), 32u);
    EXPECT_EQ(o.GetObjectData()[4], 4);
    EXPECT_TRUE(heap.added.empty());
}

TEST(Variable, CopyAddsAReferencePerIndexAndDestructionDropsThem) {
    RecordingHeap heap;
    variable a(VariableType_Array, &heap);
    a.ResizeArray(3);
    for (int e = 0; e < 3; ++e)
        a.SetArrayElement(e, e + 1);
    {
        // The copy holds the same indices and needs a reference for each, or its destructor would
        // drop the ones that belong to the original.
        variable copy(a);
        EXPECT_EQ(heap.added, (std::vector<std::int32_t>{1, 2, 3}));
        EXPECT_EQ(copy.GetArrayElement(2), 3);
    }
    EXPECT_EQ(heap.released, (std::vector<std::int32_t>{3, 2, 1}));

    variable big(std::u16string(30, u'z'));
    variable copy(big);
    EXPECT_TRUE(copy.HasOutsideData());
    // An outside block is duplicated; sharing it would free it twice.
    EXPECT_NE(copy.GetData(), big.GetData());
    EXPECT_TRUE(copy.IsEqual(big));
}

TEST(Variable, EqualityAndAssignment) {
    RecordingHeap heap;
    variable one(std::int64_t{1});
    variable oneF(1.0);
    // Values of different types are unequal even when the numbers match. Arrays are unequal even
    // to themselves.
    EXPECT_FALSE(one.IsEqual(oneF));
    EXPECT_TRUE(variable(u"same").IsEqual(variable(std::u16string(u"same"))));
    EXPECT_FALSE(variable(u"same").IsEqual(variable(u"Same")));
    variable a1(VariableType_Array, &heap);
    variable a2(VariableType_Array, &heap);
    EXPECT_FALSE(a1.IsEqual(a2));
    EXPECT_FALSE(a1.IsEqual(a1));

    variable s(u"short");
    // Assignment keeps the type of the left side: a mismatch raises and leaves the value, here 1,
    // as it was. Arrays refuse assignment, except that assigning one to itself is accepted and
    // does nothing.
    EXPECT_EQ(ErrorCode([&] { one = s; }), 0x8EFF0219u);
    EXPECT_EQ(ErrorCode([&] { a1 = a2; }), 0x8EFF021Au);
    EXPECT_EQ(ErrorCode([&] { a1 = a1; }), 0u);
    EXPECT_EQ(one.GetInteger(), 1);

    variable target(u"x");
    variable longer(std::u16string(12, u'q'));
    target = longer;
    EXPECT_EQ(target.GetString(), std::u16string(12, u'q'));
    EXPECT_NE(target.GetData(), longer.GetData());
    // Unlike SetString, assigning a short inline text gives up the outside block.
    target = s;
    EXPECT_FALSE(target.HasOutsideData());
    EXPECT_EQ(target.GetString(), u"short");
}

// Inline text lies inside the object, so after a swap the data pointer of each side must lead to
// its own buffer, not to the other object's.
TEST(Variable, SwapKeepsInlineDataPointingHome) {
    variable inl(u"ab");
    variable out(std::u16string(10, u'c'));
    inl.Swap(out);
    EXPECT_EQ(inl.GetString(), std::u16string(10, u'c'));
    EXPECT_EQ(out.GetString(), u"ab");
    EXPECT_FALSE(out.HasOutsideData());
    EXPECT_TRUE(inl.HasOutsideData());
    variable n(std::int64_t{3});
    inl.Swap(n);
    EXPECT_EQ(inl.GetInteger(), 3);
    EXPECT_FALSE(inl.HasOutsideData());
}

TEST(Variable, ReferencesAreFollowedOnlyByTheirSubType) {
    RecordingHeap heap;
    heap.values[3] = std::make_unique<variable>(std::int64_t{42});
    variable r(VariableType_Reference, &heap);
    r.SetReference(3);
    // Setting a reference releases the number held before, even the initial -1, and adds no
    // reference for the new one.
    EXPECT_EQ(heap.released, (std::vector<std::int32_t>{-1}));
    EXPECT_TRUE(heap.added.empty());
    EXPECT_EQ(ErrorCode([&] { r.GetInteger(); }), 0x8EFF0211u);
    // With sub-type integer, GetInteger and SetInteger pass through to slot 3. GetFloat does not
    // match the sub-type and raises its own code.
    r.SetSubType(VariableType_Integer);
    EXPECT_EQ(r.GetInteger(), 42);
    r.SetInteger(43);
    EXPECT_EQ(heap.values[3]->GetInteger(), 43);
    EXPECT_EQ(ErrorCode([&] { r.GetFloat(); }), 0x8EFF0212u);

    // A chain of two references with sub-type 3 ends at a float.
    heap.values[5] = std::make_unique<variable>(0.5);
    heap.values[4] = std::make_unique<variable>(VariableType_Reference, &heap);
    // Each link needs the sub-type float, since each step decides anew whether to go on: chain
    // leads to slot 4, then to slot 5.
    heap.values[4]->SetReference(5);
    heap.values[4]->SetSubType(VariableType_Float);
    variable chain(VariableType_Reference, &heap);
    chain.SetReference(4);
    chain.SetSubType(VariableType_Float);
    EXPECT_EQ(chain.GetFloat(), 0.5);
    chain.SetFloat(1.25);
    EXPECT_EQ(heap.values[5]->GetFloat(), 1.25);

    // A sub-type that names a type the target lacks: the inner step raises.
    variable wrong(VariableType_Reference, &heap);
    wrong.SetReference(3);
    wrong.SetSubType(VariableType_String);
    EXPECT_EQ(ErrorCode([&] { wrong.SetString(u"s"); }), 0x8EFF0218u);
    EXPECT_EQ(heap.values[3]->GetInteger(), 43);

    // A number that names no slot.
    variable dangling(VariableType_Reference, &heap);
    dangling.SetReference(77);
    dangling.SetSubType(VariableType_Integer);
    // A null answer from the heap ends in the same code as a wrong type.
    EXPECT_EQ(ErrorCode([&] { dangling.GetInteger(); }), 0x8EFF0211u);
}

TEST(Variable, AReferenceLoopFailsInsteadOfHanging) {
    RecordingHeap heap;
    for (int i = 0; i < 3; ++i) {
        heap.values[i] = std::make_unique<variable>(VariableType_Reference, &heap);
        // Builds the ring 0, 1, 2, 0, with a sub-type that lets every step go on. The call must
        // give up by itself and raise the code of the accessor that was used.
        heap.values[i]->SetReference((i + 1) % 3);
        heap.values[i]->SetSubType(VariableType_Integer);
    }
    EXPECT_EQ(ErrorCode([&] { heap.values[0]->GetInteger(); }), 0x8EFF0211u);
    EXPECT_EQ(ErrorCode([&] { heap.values[1]->SetInteger(1); }), 0x8EFF0215u);
}
