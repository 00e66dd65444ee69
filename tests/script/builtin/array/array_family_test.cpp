/*
 * Runs script array operations through one FamilyCall and checks their results, heap arrays,
 * stack, trace lines and error codes. Make puts an array on the script heap and returns its
 * number, which goes into rap as the target of the next operation. Run expects success, while
 * ErrorCode turns a thrown exception into its code. Further operands are set in numbered registers
 * or pushed on the stack, and results are read back through index 1. The call object lasts for a
 * whole test, so the heap and leftover stack entries carry over from one operation to the next.
 */
#include "script/builtin/array/array_family.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

#include "core/errors/exception.h"
#include "script/builtin/array/array_operations.h"
#include "tests/script/vm/test_support/family_call.h"

namespace {

void ArrayHandler(CScriptProcess& p, std::int32_t* flag) {
    ExecuteArrayOperation(p, flag);
}

class ArrayFamily : public ::testing::Test {
protected:
    ArrayFamily() : call(ArrayHandler) {}

    CScriptHeap& Heap() { return call.process.GetHeap(); }
    // An array holds heap numbers and not the values themselves. Ints({3, 7}) therefore allocates
    // an entry for 3, one for 7 and finally one for the array, whose number is returned. The array
    // is sized first so that the slots exist when they are filled. The type has to suit T, as
    // nothing here compares them.
    template <class T> std::int32_t Make(const std::vector<T>& values, std::int32_t type) {
        variable a(VariableType_Array, &Heap());
        a.ResizeArray(static_cast<std::uint32_t>(values.size()), static_cast<std::uint32_t>(type));
        for (std::size_t i = 0; i < values.size(); ++i) {
            std::int32_t n = -1;
            Heap().Allocate(nullptr, &n, variable(values[i]));
            a.SetArrayElement(static_cast<std::int64_t>(i), n);
        }
        std::int32_t n = -1;
        Heap().Allocate(nullptr, &n, a);
        return n;
    }
    std::int32_t Ints(const std::vector<std::int64_t>& v) { return Make(v, VariableType_Integer); }
    std::int32_t Floats(const std::vector<double>& v) { return Make(v, VariableType_Float); }
    std::int32_t Strings(const std::vector<std::u16string>& v) { return Make(v, VariableType_String); }
    // Reads through GetArrayElementValue because a slot holds the number of a heap entry. The
    // number passed in has to belong to an existing array: the pointer is not checked.
    std::vector<std::int64_t> IntsOf(std::int32_t n) {
        std::vector<std::int64_t> out;
        variable& a = *Heap().GetValue(n);
        for (std::uint32_t i = 0; i < a.GetLength(); ++i)
            out.push_back(GetArrayElementValue(Heap(), a, i)->GetInteger());
        return out;
    }
    // Runs the operation on the array in rap.
    void Run(std::uint8_t op, std::int32_t array) {
        // Set again for every call, so a test can change the target freely without depending on
        // what the last operation left in rap.
        call.Rap() = array;
        EXPECT_EQ(call.Run(op), 1);
    }
    // Calls the operation without Run's check, so a refusal is a result and not a test failure. 0
    // means nothing was thrown; an exception of a type other than CException passes through to the
    // test.
    std::uint32_t ErrorCode(std::uint8_t op, std::int32_t array) {
        call.Rap() = array;
        try {
            call.Run(op);
        } catch (const CException& e) {
            return static_cast<std::uint32_t>(e.GetCode());
        }
        return 0;
    }

    FamilyCall call;
};

using V = std::vector<std::int64_t>;

TEST_F(ArrayFamily, CountAndCopy) {
    const std::int32_t a = Ints({1, 2, 3});
    Run(0x10, a);
    EXPECT_EQ(call.Int(1), 3);
    call.ExpectLine(0xA410, u"OPARRAY_COUNT: Get array length. length[3].");
    Run(0x10, 4000);
    // For a number that names no array the count is 32 bits of ones widened without a sign:
    // 4294967295 and not -1. A script that compares it with -1 would miss it.
    EXPECT_EQ(call.Int(1), 4294967295);
    Run(0x10, -1);
    EXPECT_EQ(call.Int(1), 4294967295);
    // No kind check: a string gives its length field.
    std::int32_t s = -1;
    Heap().Allocate(nullptr, &s, variable(u"abc"));
    Run(0x10, s);
    // Three characters and a terminator at two bytes each make 8, so this is a size in bytes and
    // not a count of characters.
    EXPECT_EQ(call.Int(1), 8);

    const std::int32_t d = Ints({0, 0});
    // The source goes in index 8 and the target in rap. Copying never lengthens the target: with
    // two slots it takes 1 and 2 and drops the 3.
    call.Int(8) = a;
    Run(0x11, d);
    EXPECT_EQ(IntsOf(d), (V{1, 2}));
    call.ExpectLine(0xA411, u"OPARRAY_COPY: Copy array variable. dest[" + Format(u"%d", d) + u"] src[" +
                                Format(u"%d", a) + u"]");
    const std::int32_t f = Floats({0});
    call.Int(8) = a;
    // Integers are not converted for a float array; the copy is refused with a code of its own,
    // different from those of the operations below.
    EXPECT_EQ(ErrorCode(0x11, f), 0x8EFF0361u);
    const std::u16string error =
        Format(u"OPARRAY_COPY: Error! index[%d]からindex[%d]への変数のコピーに失敗しました。", a, f);
    // The comparison starts at the first colon, so what stands before it in the line does not
    // matter.
    EXPECT_NE(call.Lines().front().find(error.substr(error.find(u": "))), std::u16string::npos);
}

TEST_F(ArrayFamily, RefusedArraysRaiseBeforeAnyChange) {
    std::int32_t scalar = -1;
    Heap().Allocate(nullptr, &scalar, variable(std::int64_t{5}));
    // These operations take a single array. A plain integer and a number that names nothing are
    // refused with the same code.
    for (std::uint8_t op = 0x12; op <= 0x25; ++op) {
        EXPECT_EQ(ErrorCode(op, scalar), 0x8EFF0381u) << std::hex << int(op);
        EXPECT_EQ(ErrorCode(op, -1), 0x8EFF0381u) << std::hex << int(op);
    }
    // The refusal must come before any operand is popped, so the stack pointer has not moved.
    EXPECT_EQ(call.Rsp(), 0);
    const std::int32_t ints = Ints({1}), floats = Floats({1.0});
    // These take two arrays. Two real arrays of different types give 0x8EFF0382, while a plain
    // value on either side gives 0x8EFF0381, and the message names the offending number.
    for (std::uint8_t op = 0x26; op <= 0x2A; ++op) {
        call.Int(8) = floats;
        EXPECT_EQ(ErrorCode(op, ints), 0x8EFF0382u);
        call.Int(8) = scalar;
        EXPECT_EQ(ErrorCode(op, ints), 0x8EFF0381u);
        EXPECT_NE(call.Lines().front().find(Format(u"配列[%d]は一次元配列ではありません。", scalar)),
                  std::u16string::npos);
        call.Int(8) = ints;
        EXPECT_EQ(ErrorCode(op, scalar), 0x8EFF0381u);
    }
    EXPECT_EQ(IntsOf(ints), (V{1}));
}

TEST_F(ArrayFamily, ResizeSetAndSetFromTakeTheirOperands) {
    const std::int32_t a = Ints({1, 2});
    // A negative length changes nothing and is not an error, yet the requested -5 still comes back
    // as the result.
    call.Int(8) = -5;
    Run(0x12, a);
    EXPECT_EQ(call.Int(1), -5);
    EXPECT_EQ(IntsOf(a), (V{1, 2}));
    call.ExpectLine(0xA412, u"OPARRAY_RESIZE: Resize array size. length[-5]");

    // The last value pushed is popped first and goes to index 0, so pushing 10, 20, 30 stores 30,
    // 20, 10.
    for (std::int64_t v : {10, 20, 30})
        call.Push(v);
    call.Int(8) = 3;
    Run(0x13, a);
    EXPECT_EQ(IntsOf(a), (V{30, 20, 10}));
    EXPECT_EQ(call.Int(1), 3);
    EXPECT_EQ(call.Rsp(), 0);
    call.ExpectLine(0xA413, u"OPARRAY_SET: Set array value. length[3]");

    // A stack shorter than the count leaves the array as it was.
    call.Push(std::int64_t{1});
    call.Int(8) = 2;
    // One value is on the stack and two are asked for. The shortage has to be found before the
    // first element is written.
    EXPECT_THROW(Run(0x13, a), script_runtime_exception);
    EXPECT_EQ(IntsOf(a), (V{30, 20, 10}));
    // Put back by hand after the failed call, so that the later check of the stack pointer starts
    // from an empty stack.
    call.Context().Integer(SCRIPT_REG_RSP) = 0;

    call.Push(std::int64_t{8});
    call.Push(std::int64_t{9});
    // Index 7 is the start and index 8 the count. Start -1 means the last of three elements, index
    // 2. The 9 is popped first and stored there; the 8 has no slot left. The result is therefore
    // 1, but both values are popped.
    call.Int(7) = -1;
    call.Int(8) = 2;
    Run(0x14, a);
    EXPECT_EQ(call.Int(1), 1);
    EXPECT_EQ(IntsOf(a), (V{30, 20, 9}));
    EXPECT_EQ(call.Rsp(), 0);
    call.ExpectLine(0xA414, u"OPARRAY_SETEX: Set array value.");
}

TEST_F(ArrayFamily, EndsAndFronts) {
    const std::int32_t a = Ints({1, 2});
    call.Push(std::int64_t{3});
    // Adding at either end returns the new length, while removing returns the removed element.
    // After 0x15 and 0x17 the array is 0, 1, 2, 3; 0x16 then takes the 3 from the back and 0x18
    // the 0 from the front.
    Run(0x15, a);
    EXPECT_EQ(call.Int(1), 3);
    call.ExpectLine(0xA415, u"OPARRAY_PUSH: Push value to array.");
    call.Push(std::int64_t{0});
    Run(0x17, a);
    EXPECT_EQ(call.Int(1), 4);
    EXPECT_EQ(IntsOf(a), (V{0, 1, 2, 3}));
    Run(0x16, a);
    EXPECT_EQ(call.Int(1), 3);
    Run(0x18, a);
    EXPECT_EQ(call.Int(1), 0);
    call.ExpectLine(0xA418, u"OPARRAY_UNSHIFT: Unshift value from array.");
    EXPECT_EQ(IntsOf(a), (V{1, 2}));

    const std::int32_t f = Floats({});
    // The 9.0 makes it visible that removing from an empty array writes a zero instead of leaving
    // the old result.
    call.Float(1) = 9.0;
    Run(0x16, f);
    EXPECT_EQ(call.Float(1), 0.0);
    call.Float(1) = 9.0;
    Run(0x18, f);
    EXPECT_EQ(call.Float(1), 0.0);
    const std::int32_t s = Strings({u"x", u"y"});
    Run(0x16, s);
    EXPECT_EQ(call.String(1), u"y");
}

TEST_F(ArrayFamily, FillRangeAndStringArrays) {
    const std::int32_t a = Ints({0, 0, 0, 0});
    // Popped as value, start, count: pushed in the other order.
    call.Push(std::int64_t{-1});
    // Start -10 reaches back beyond the four elements and is held at 0, and count -1 means up to
    // the end, so every element becomes 7. The trace line shows the operands as given, not as
    // adjusted.
    call.Push(std::int64_t{-10});
    call.Push(std::int64_t{7});
    Run(0x19, a);
    EXPECT_EQ(IntsOf(a), (V{7, 7, 7, 7}));
    call.ExpectLine(0xA419, u"OPARRAY_FILL: Fill value in array. start[-10] num[-1]");

    const std::int32_t r = Ints({0, 0, 0, 0, 0});
    // Pushed as count 3, start 1, step -2, first value 10. Indexes 1 to 3 receive 10, 8 and 6, and
    // the elements on either side stay 0.
    call.Push(std::int64_t{3});
    call.Push(std::int64_t{1});
    call.Push(std::int64_t{-2});
    call.Push(std::int64_t{10});
    Run(0x1A, r);
    EXPECT_EQ(IntsOf(r), (V{0, 10, 8, 6, 0}));
    call.ExpectLine(0xA41A, u"OPARRAY_RANGE: Range value in array. start[1] num[3]");

    // A string array is not an error: a level-1 line names the array.
    const std::int32_t s = Strings({u"a"});
    call.Push(std::int64_t{1});
    call.Push(std::int64_t{0});
    call.Push(u"y");
    call.Push(u"x");
    Run(0x1A, s);
    ASSERT_EQ(call.Lines().size(), 2u);
    EXPECT_NE(call.Lines()[0].find(Format(u": この命令では配列[%d]の型の操作をサポートしていません。", s)),
              std::u16string::npos);
    // The four operands are popped although the operation did nothing with the array; otherwise
    // the script's stack would be out of step afterwards.
    EXPECT_EQ(call.Rsp(), 0);
    // An old value is put in first, so the check shows that an unsupported sum still overwrites
    // the result.
    call.String(1) = u"old";
    Run(0x1D, s);
    EXPECT_EQ(call.String(1), u"");
    ASSERT_EQ(call.Lines().size(), 2u);
    call.ExpectLine(0xA41D, u"OPARRAY_SUMVALUE: Sum array value.");
    // Level 1 only: the code message stays when the trace level is 1.
    call.process.SetTraceLevel(1);
    Run(0x1D, s);
    EXPECT_EQ(call.Lines().size(), 1u);
}

TEST_F(ArrayFamily, SearchSumAndExtremes) {
    const std::int32_t a = Ints({3, 7, 7, 1});
    call.Push(std::int64_t{7});
    Run(0x1C, a);
    // The value 7 is at indexes 1 and 2, and the first match is returned.
    EXPECT_EQ(call.Int(1), 1);
    call.ExpectLine(0xA41C, u"OPARRAY_SEARCH: Serach value from array. index[1]");
    // The search compares types as well, so the float 7.0 does not find the integer 7.
    call.Push(7.0);
    Run(0x1C, a);
    EXPECT_EQ(call.Int(1), -1);
    call.ExpectLine(0xA41C, u"OPARRAY_SEARCH: Serach value from array. index[-1]");
    Run(0x1D, a);
    EXPECT_EQ(call.Int(1), 18);
    Run(0x1E, a);
    EXPECT_EQ(call.Int(1), 7);
    call.ExpectLine(0xA41E, u"OPARRAY_MAXVALUE: Get max value.");
    Run(0x1F, a);
    // Of two equal largest values the first gives the index.
    EXPECT_EQ(call.Int(1), 1);
    call.ExpectLine(0xA41F, u"OPARRAY_MAXINDEX: Get max index value. index[1]");
    Run(0x20, a);
    EXPECT_EQ(call.Int(1), 1);
    call.ExpectLine(0xA420, u"OPARRAY_MINVALUE: Get min value.");
    Run(0x21, a);
    EXPECT_EQ(call.Int(1), 3);
    call.ExpectLine(0xA421, u"OPARRAY_MININDEX: Get min index value. index[3]");
    Run(0x1F, Ints({}));
    // An empty array has no largest element, so the index is -1.
    EXPECT_EQ(call.Int(1), -1);
    // Strings are ordered character by character and not by length: "b" is above "abc", and "ab"
    // is below it because it is a prefix.
    const std::int32_t s = Strings({u"ab", u"b", u"abc"});
    Run(0x1E, s);
    EXPECT_EQ(call.String(1), u"b");
    Run(0x20, s);
    EXPECT_EQ(call.String(1), u"ab");
    const std::int32_t f = Floats({0.5, 0.25});
    Run(0x1D, f);
    // 0.5, 0.25 and their sum are exact in binary, so an exact comparison holds.
    EXPECT_EQ(call.Float(1), 0.75);
}

TEST_F(ArrayFamily, RandomShuffleAndSort) {
    auto run = [&](std::uint64_t seed) {
        // The random source is seeded on every run, and the shuffle comes before the draw, so one
        // seed fixes both. The drawn value is appended to the shuffled order to compare the two
        // together.
        call.process.GetRandom().GetSource()->Seed64(seed);
        const std::int32_t a = Ints({1, 2, 3, 4, 5, 6, 7, 8});
        Run(0x23, a);
        call.ExpectLine(0xA423, u"OPARRAY_SHUFFLE: Shuffle value in array.");
        Run(0x22, a);
        call.ExpectLine(0xA422, u"OPARRAY_RAND: Get rand value from array.");
        V out = IntsOf(a);
        out.push_back(call.Int(1));
        Run(0x24, a);
        // Getting 1 to 8 back in order also shows that the shuffle neither lost nor doubled a
        // value.
        EXPECT_EQ(IntsOf(a), (V{1, 2, 3, 4, 5, 6, 7, 8}));
        call.ExpectLine(0xA424, u"OPARRAY_SORT: Sort value in array.");
        Run(0x25, a);
        EXPECT_EQ(IntsOf(a), (V{8, 7, 6, 5, 4, 3, 2, 1}));
        call.ExpectLine(0xA425, u"OPARRAY_RSORT: Sort value in array for reverse.");
        return out;
    };
    const V first = run(11);
    EXPECT_EQ(run(11), first);

    // An empty array: no draw, the default element and a level-4 line.
    const std::int32_t e = Strings({});
    call.String(1) = u"old";
    Run(0x22, e);
    EXPECT_EQ(call.String(1), u"");
    ASSERT_EQ(call.Lines().size(), 2u);
    EXPECT_NE(call.Lines()[0].find(u": no value to draw"), std::u16string::npos);
}

TEST_F(ArrayFamily, TwoArrayOperations) {
    const struct {
        std::uint8_t op;
        V d, s, after;
        const char16_t* name;
        const char16_t* text;
    } cases[] = {
        {0x26, {9}, {1, 2}, {1, 2}, u"OPARRAY_CLONE", u"Clone"},
        {0x27, {1}, {2}, {1, 2}, u"OPARRAY_JOIN", u"Join"},
        {0x28, {1, 1, 2}, {2, 3, 3, 4}, {1, 1, 2, 3, 4}, u"OPARRAY_MERGE", u"Merge"},
        {0x29, {1, 2, 2, 3}, {2}, {1, 3}, u"OPARRAY_EXCLUDE", u"Exclude"},
        {0x2A, {1, 2, 2, 3}, {2, 5}, {2, 2}, u"OPARRAY_INTERSECT", u"Intersect"},
    };
    // Clone replaces the target and its length. Merge keeps the target's own duplicates but adds
    // each missing value once: 1, 1, 2 with 2, 3, 3, 4 gives 1, 1, 2, 3, 4. Exclude removes both
    // 2s for a single 2 in the source, and intersect keeps both, while the 5 found only in the
    // source adds nothing.
    for (const auto& c : cases) {
        const std::int32_t d = Ints(c.d), s = Ints(c.s);
        call.Int(8) = s;
        Run(c.op, d);
        EXPECT_EQ(IntsOf(d), c.after);
        EXPECT_EQ(call.Int(1), static_cast<std::int64_t>(c.after.size()));
        // The line's code is the operation number in the low byte below 0xA4, so 0x26 gives
        // 0xA426.
        call.ExpectLine(static_cast<std::uint16_t>(0xA400 | c.op),
                        std::u16string(c.name) + u": " + c.text + Format(u" array value. dest[%d] src[%d]", d, s));
    }
    const std::int32_t ints = Ints({1}), floats = Floats({1.0});
    call.Int(8) = floats;
    // Even clone, which replaces the whole content, does not change the target's element type. The
    // message names the target first and the source second.
    EXPECT_EQ(ErrorCode(0x26, ints), 0x8EFF0382u);
    EXPECT_NE(call.Lines().front().find(Format(u"配列[%d]と[%d]は同じ変数型の配列ではありません。", ints, floats)),
              std::u16string::npos);
}

TEST_F(ArrayFamily, UnknownOperationGoesOn) {
    call.process.SetTraceLevel(4);
    // 0x2B lies just above the operations tested here and 0x09 below them. Both still return 1, so
    // an unknown number is reported in a line and does not stop the script.
    Run(0x2B, 0);
    EXPECT_EQ(call.LastLine(), u"OPARRAY_UNKNOWN: 0x2b is not array operand code.");
    // The instruction pointer has moved on by one, so the script continues after the unknown
    // operation instead of meeting it again.
    EXPECT_EQ(call.Context().GetInstructionPointer(), 1u);
    Run(0x09, 0);
    EXPECT_EQ(call.LastLine(), u"OPARRAY_UNKNOWN: 0x09 is not array operand code.");
}

} // namespace
