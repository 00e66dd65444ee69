/*
 * Checks the operations on script arrays kept in a CScriptHeap. An array variable holds slot
 * numbers and its elements sit in slots of their own, so an operation can either move slot numbers
 * or write new values into the slots. The fixture builds arrays and hands back their slot numbers,
 * a test runs an operation on them, and helpers then read back the values or the slot numbers.
 * Comparing the two views shows which way an operation worked.
 */
#include "script/builtin/array/array_operations.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <new>
#include <vector>

#include "core/errors/exception.h"
#include "core/random/mersenne_twister.h"
#include "script/vm/script_heap.h"

namespace {

class ArrayOps : public ::testing::Test {
protected:
    // Gives each value a slot of its own, lists those slots in an array variable, then stores that
    // variable in a further slot and returns its number. The element type comes in separately
    // because an empty vector cannot show it: Floats({}) still makes a float array.
    template <class T> std::int32_t Make(const std::vector<T>& values, std::int32_t type) {
        variable a(VariableType_Array, &heap);
        a.ResizeArray(static_cast<std::uint32_t>(values.size()), static_cast<std::uint32_t>(type));
        for (std::size_t i = 0; i < values.size(); ++i) {
            std::int32_t n = -1;
            heap.Allocate(nullptr, &n, variable(values[i]));
            a.SetArrayElement(static_cast<std::int64_t>(i), n);
        }
        std::int32_t n = -1;
        heap.Allocate(nullptr, &n, a);
        return n;
    }
    std::int32_t Ints(const std::vector<std::int64_t>& v) { return Make(v, VariableType_Integer); }
    std::int32_t Floats(const std::vector<double>& v) { return Make(v, VariableType_Float); }
    std::int32_t Strings(const std::vector<std::u16string>& v) { return Make(v, VariableType_String); }
    variable& A(std::int32_t n) { return *heap.GetValue(n); }
    // Goes through each slot number to the value behind it. Equal values in different slots look
    // the same here; SlotsOf tells them apart.
    std::vector<std::int64_t> IntsOf(std::int32_t n) {
        std::vector<std::int64_t> out;
        for (std::uint32_t i = 0; i < A(n).GetLength(); ++i)
            out.push_back(GetArrayElementValue(heap, A(n), i)->GetInteger());
        return out;
    }
    std::vector<double> FloatsOf(std::int32_t n) {
        std::vector<double> out;
        for (std::uint32_t i = 0; i < A(n).GetLength(); ++i)
            out.push_back(GetArrayElementValue(heap, A(n), i)->GetFloat());
        return out;
    }
    std::vector<std::u16string> StringsOf(std::int32_t n) {
        std::vector<std::u16string> out;
        for (std::uint32_t i = 0; i < A(n).GetLength(); ++i)
            out.push_back(GetArrayElementValue(heap, A(n), i)->GetString());
        return out;
    }
    std::vector<std::int32_t> SlotsOf(std::int32_t n) {
        return std::vector<std::int32_t>(A(n).GetArrayData(), A(n).GetArrayData() + A(n).GetLength());
    }

    CScriptHeap heap;
};

using V = std::vector<std::int64_t>;

TEST(ArraySlice, StartAndCountRules) {
    // Expected ranges are half-open. With n = 4, a start of -1 counts from the end and gives 3,
    // and 3 + 5 is cut to 4. A start of -10 is raised to 0, and a count of -1 runs to the end. A
    // start equal to n gives 0, 0, while a zero count at 2 gives 2, 2. In the last row 1 +
    // 0x100000001 keeps its low 32 bits, which are 2.
    const struct {
        std::int64_t start, count;
        std::uint32_t n, begin, end;
    } cases[] = {
        {0, -1, 4, 0, 4},
        {-10, -1, 4, 0, 4},
        {4, 1, 4, 0, 0},
        {-1, 5, 4, 3, 4},
        {1, 2, 4, 1, 3},
        {-4, 1, 4, 0, 1},
        {2, 0, 4, 2, 2},
        {0, 100, 4, 0, 4},
        {0, -5, 0, 0, 0},
        // The end is a 32-bit sum: a count that wraps it selects nothing.
        {1, 0xFFFFFFFF, 4, 1, 1},
        {1, 0x100000001, 4, 1, 2},
    };
    for (const auto& c : cases) {
        const ArraySlice s = GetArraySlice(c.start, c.count, c.n);
        EXPECT_EQ(s.begin, c.begin) << c.start << "," << c.count;
        EXPECT_EQ(s.end, c.end) << c.start << "," << c.count;
    }
}

TEST_F(ArrayOps, OneDimensionalCheck) {
    EXPECT_TRUE(FindOneDimensionalArray(heap, Ints({1})));
    EXPECT_TRUE(FindOneDimensionalArray(heap, Floats({})));
    EXPECT_TRUE(FindOneDimensionalArray(heap, Strings({u"a"})));
    EXPECT_FALSE(FindOneDimensionalArray(heap, -1));
    EXPECT_FALSE(FindOneDimensionalArray(heap, 10000));
    std::int32_t scalar = -1;
    heap.Allocate(nullptr, &scalar, variable(std::int64_t{1}));
    EXPECT_FALSE(FindOneDimensionalArray(heap, scalar));
    variable nested(VariableType_Array, &heap);
    // With a length of zero there is no element to look at, so the refusal has to come from the
    // declared element type.
    nested.ResizeArray(0, VariableType_Array);
    std::int32_t n = -1;
    heap.Allocate(nullptr, &n, nested);
    EXPECT_FALSE(FindOneDimensionalArray(heap, n));
}

TEST_F(ArrayOps, ResizeSetAndSetFrom) {
    const std::int32_t s = Strings({u"a", u"b"});
    ResizeScriptArray(heap, A(s), 4);
    EXPECT_EQ(StringsOf(s), (std::vector<std::u16string>{u"a", u"b", u"", u""}));
    ResizeScriptArray(heap, A(s), -5);
    EXPECT_EQ(A(s).GetLength(), 4u);
    ResizeScriptArray(heap, A(s), 1);
    EXPECT_EQ(StringsOf(s), (std::vector<std::u16string>{u"a"}));
    try {
        // The low 32 bits of this length are 1, the current length. Narrowed before the range
        // check, it would pass as a resize to the same size instead of throwing.
        ResizeScriptArray(heap, A(s), (std::int64_t{1} << 32) + 1);
        ADD_FAILURE();
    } catch (const variable_exception& e) {
        EXPECT_EQ(static_cast<std::uint32_t>(e.GetCode()), 0x8EFF0204u);
    }
    EXPECT_EQ(A(s).GetLength(), 1u);
    // Past the longest array a game may make, the resize is refused as out
    // of memory before any element is made.
    for (std::int64_t length : {std::int64_t{kMaxArrayLength} + 1, std::int64_t{20000000}, std::int64_t{0x7FFFFFFF}}) {
        EXPECT_THROW(ResizeScriptArray(heap, A(s), length), std::bad_alloc) << length;
        EXPECT_EQ(A(s).GetLength(), 1u);
    }

    const std::int32_t a = Ints({7, 7});
    std::vector<smart_ptr<variable>> values;
    for (std::int64_t v : {30, 20, 10})
        values.push_back(smart_ptr<variable>(new variable(v)));
    SetScriptArray(heap, A(a), values);
    EXPECT_EQ(IntsOf(a), (V{30, 20, 10}));

    // count is how many values are offered, assigned how many find a place. For start -1 and count
    // 2, the value 100 goes to the last element and 101 is dropped. Start -9 is raised to 0, so
    // three of four values are stored.
    struct Case {
        std::int64_t start;
        std::uint32_t count;
        std::int64_t assigned;
        V after;
    } cases[] = {
        {-1, 2, 1, {1, 2, 100}},
        {3, 2, 0, {1, 2, 3}},
        {0, 2, 2, {100, 101, 3}},
        {-9, 4, 3, {100, 101, 102}},
    };
    for (const Case& c : cases) {
        const std::int32_t t = Ints({1, 2, 3});
        int popped = 0;
        // Numbers the values by call order, so the array contents show which call filled which
        // element. Values without a place must still be taken, which is why popped has to reach
        // count.
        auto pop = [&] { return smart_ptr<variable>(new variable(std::int64_t{100 + popped++})); };
        EXPECT_EQ(SetScriptArrayFrom(heap, A(t), c.start, c.count, pop), c.assigned) << c.start;
        EXPECT_EQ(popped, static_cast<int>(c.count));
        EXPECT_EQ(IntsOf(t), c.after) << c.start;
    }
    // Scalar assignment needs the element's own type.
    const std::int32_t t = Ints({1});
    auto popFloat = [] { return smart_ptr<variable>(new variable(1.0)); };
    EXPECT_THROW(SetScriptArrayFrom(heap, A(t), 0, 1, popFloat), variable_exception);
}

TEST_F(ArrayOps, EndsAndFrontsMoveSlotsWithTheirValues) {
    const std::int32_t a = Ints({1, 2, 3});
    const std::vector<std::int32_t> before = SlotsOf(a);
    EXPECT_EQ(PushScriptArray(heap, A(a), variable(std::int64_t{4})), 4u);
    EXPECT_EQ(InsertFrontScriptArray(heap, A(a), variable(std::int64_t{0})), 5u);
    EXPECT_EQ(IntsOf(a), (V{0, 1, 2, 3, 4}));
    // The old first element sits at index 1 with its old slot number, so the insert shifted slot
    // numbers and did not copy values into new slots.
    EXPECT_EQ(SlotsOf(a)[1], before[0]);
    EXPECT_EQ(RemoveFrontScriptArray(heap, A(a)).integer, 0);
    EXPECT_EQ(PopScriptArray(heap, A(a)).integer, 4);
    EXPECT_EQ(SlotsOf(a), before);
    ReverseScriptArray(A(a));
    EXPECT_EQ(IntsOf(a), (V{3, 2, 1}));
    EXPECT_EQ(SlotsOf(a)[0], before[2]);

    const std::int32_t f = Floats({});
    // An empty array has nothing to pop, yet the result is a zero of the array's own element type
    // and the length stays 0 instead of wrapping.
    const ScriptScalar p = PopScriptArray(heap, A(f));
    EXPECT_EQ(p.type, VariableType_Float);
    EXPECT_EQ(p.real, 0.0);
    EXPECT_EQ(RemoveFrontScriptArray(heap, A(f)).real, 0.0);
    EXPECT_EQ(A(f).GetLength(), 0u);
    // A removed element's slot goes back to the heap.
    const std::int32_t last = SlotsOf(a).back();
    PopScriptArray(heap, A(a));
    EXPECT_EQ(heap.GetReferenceCount(last), 0);
}

TEST_F(ArrayOps, FillRangeAndSum) {
    const std::int32_t a = Ints({0, 0, 0, 0});
    FillScriptArray(heap, A(a), variable(std::int64_t{5}), -10, -1);
    EXPECT_EQ(IntsOf(a), (V{5, 5, 5, 5}));
    FillScriptArray(heap, A(a), variable(std::int64_t{6}), 4, -1);
    EXPECT_EQ(IntsOf(a), (V{5, 5, 5, 5}));
    EXPECT_THROW(FillScriptArray(heap, A(a), variable(u"x"), 0, 1), variable_exception);

    const std::int32_t r = Ints({0, 0, 0, 0, 0});
    // Start value 10 and step -2 go in from index 1 for three elements; the zeros on both sides
    // must survive.
    ASSERT_TRUE(RangeScriptArray(heap, A(r), variable(std::int64_t{10}), variable(std::int64_t{-2}), 1, 3));
    EXPECT_EQ(IntsOf(r), (V{0, 10, 8, 6, 0}));
    const std::int32_t w = Ints({0, 0});
    RangeScriptArray(heap, A(w), variable(std::numeric_limits<std::int64_t>::max()), variable(std::int64_t{1}), 0, -1);
    EXPECT_EQ(IntsOf(w)[1], std::numeric_limits<std::int64_t>::min());
    const std::int32_t f = Floats({0, 0, 0});
    ASSERT_TRUE(RangeScriptArray(heap, A(f), variable(0.5), variable(0.25), 0, -1));
    EXPECT_EQ(FloatsOf(f), (std::vector<double>{0.5, 0.75, 1.0}));
    const std::int32_t s = Strings({u"a"});
    EXPECT_FALSE(RangeScriptArray(heap, A(s), variable(u"x"), variable(u"y"), 0, -1));
    EXPECT_EQ(StringsOf(s)[0], u"a");

    ScriptScalar sum;
    ASSERT_TRUE(SumScriptArray(heap, A(w), sum));
    // w holds the largest and the smallest integer, so the sum is -1 and the expected expression
    // itself does not overflow.
    EXPECT_EQ(sum.integer, std::numeric_limits<std::int64_t>::min() + std::numeric_limits<std::int64_t>::max());
    ASSERT_TRUE(SumScriptArray(heap, A(f), sum));
    EXPECT_EQ(sum.real, 2.25);
    EXPECT_FALSE(SumScriptArray(heap, A(s), sum));
    EXPECT_EQ(sum.text, u"");
    ASSERT_TRUE(SumScriptArray(heap, A(Floats({})), sum));
    EXPECT_EQ(sum.real, 0.0);
}

TEST_F(ArrayOps, SearchUsesExactEquality) {
    // A float pushed into an integer array is kept as it is.
    const std::int32_t a = Ints({});
    PushScriptArray(heap, A(a), variable(1.0));
    PushScriptArray(heap, A(a), variable(std::int64_t{1}));
    // Index 0 holds the float 1.0 and index 1 the integer 1. The search passes over the float, so
    // the type is part of the match.
    EXPECT_EQ(SearchScriptArray(heap, A(a), variable(std::int64_t{1})), 1);
    EXPECT_EQ(SearchScriptArray(heap, A(a), variable(std::int64_t{2})), -1);
    const std::int32_t f = Floats({0.0});
    // In C++ 0.0 == -0.0 is true, so finding nothing here means the comparison is stricter than
    // ==.
    EXPECT_EQ(SearchScriptArray(heap, A(f), variable(-0.0)), -1);
    EXPECT_EQ(SearchScriptArray(heap, A(Ints({})), variable(std::int64_t{0})), -1);
}

TEST_F(ArrayOps, BestElementsKeepTheEarliestTie) {
    ScriptScalar v;
    const std::int32_t a = Ints({3, 7, 7, 1});
    EXPECT_EQ(FindBestScriptArray(heap, A(a), true, v), 1);
    EXPECT_EQ(v.integer, 7);
    EXPECT_EQ(FindBestScriptArray(heap, A(a), false, v), 3);
    const std::int32_t s = Strings({u"ab", u"b", u"abc"});
    EXPECT_EQ(FindBestScriptArray(heap, A(s), true, v), 1);
    EXPECT_EQ(v.text, u"b");
    EXPECT_EQ(FindBestScriptArray(heap, A(s), false, v), 0);
    EXPECT_EQ(v.text, u"ab");
    // Code units compare unsigned: U+FF21 is above 'z'.
    EXPECT_EQ(FindBestScriptArray(heap, A(Strings({u"z", u"\uFF21"})), true, v), 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // No ordering comparison with NaN is true, so a NaN in first place is not beaten by 5.0. In
    // the next array NaN fails to beat 1.0, and 5.0 then wins at index 2.
    EXPECT_EQ(FindBestScriptArray(heap, A(Floats({nan, 5.0})), true, v), 0);
    EXPECT_TRUE(std::isnan(v.real));
    EXPECT_EQ(FindBestScriptArray(heap, A(Floats({1.0, nan, 5.0})), true, v), 2);
    EXPECT_EQ(FindBestScriptArray(heap, A(Ints({})), true, v), -1);
    EXPECT_EQ(v.integer, 0);
}

TEST_F(ArrayOps, SortWritesValuesIntoTheExistingSlots) {
    // With the smallest integer in the list, ordering by subtraction would overflow, for example
    // at 5 minus that value.
    const std::int32_t a = Ints({5, -1, 3, std::numeric_limits<std::int64_t>::min()});
    const std::vector<std::int32_t> slots = SlotsOf(a);
    SortScriptArray(heap, A(a), false);
    EXPECT_EQ(IntsOf(a), (V{std::numeric_limits<std::int64_t>::min(), -1, 3, 5}));
    EXPECT_EQ(SlotsOf(a), slots);
    SortScriptArray(heap, A(a), true);
    EXPECT_EQ(IntsOf(a), (V{5, 3, -1, std::numeric_limits<std::int64_t>::min()}));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> many;
    // NaN goes in at i = 0, 3 and so on up to 198, which makes 67. The other values lie between 0
    // and 100. Among them i = 101 gives the single 0 that the descending sort must leave at the
    // end.
    for (int i = 0; i < 200; ++i)
        many.push_back(i % 3 == 0 ? nan : static_cast<double>((i * 37) % 101));
    const std::int32_t f = Floats(many);
    // NaN is neither below nor above a number, so < alone gives a sort no consistent order. The
    // checks expect NaN last when ascending and first when descending.
    SortScriptArray(heap, A(f), false);
    const std::vector<double> sorted = FloatsOf(f);
    std::size_t firstNan = 0;
    while (firstNan < sorted.size() && !std::isnan(sorted[firstNan]))
        ++firstNan;
    EXPECT_EQ(firstNan, 200u - 67u);
    for (std::size_t i = 1; i < firstNan; ++i)
        EXPECT_LE(sorted[i - 1], sorted[i]);
    for (std::size_t i = firstNan; i < sorted.size(); ++i)
        EXPECT_TRUE(std::isnan(sorted[i]));
    SortScriptArray(heap, A(f), true);
    EXPECT_TRUE(std::isnan(FloatsOf(f).front()));
    EXPECT_EQ(FloatsOf(f).back(), 0.0);

    const std::int32_t s = Strings({u"b", u"ab", u"abc", u""});
    SortScriptArray(heap, A(s), false);
    EXPECT_EQ(StringsOf(s), (std::vector<std::u16string>{u"", u"ab", u"abc", u"b"}));

    // An element of another type stops the sort before anything is written.
    const std::int32_t mixed = Ints({2, 1});
    PushScriptArray(heap, A(mixed), variable(u"x"));
    try {
        SortScriptArray(heap, A(mixed), false);
        ADD_FAILURE();
    } catch (const variable_exception& e) {
        EXPECT_EQ(static_cast<std::uint32_t>(e.GetCode()), 0x8EFF0211u);
    }
    // A sorted write would have put 1 here, so the 2 shows that the type error came before the
    // first write.
    EXPECT_EQ(GetArrayElementValue(heap, A(mixed), 0)->GetInteger(), 2);
}

TEST_F(ArrayOps, RandomPickAndShuffleFollowTheSeed) {
    CMersenneTwister source;
    CRandomDistribution random(&source);
    // Returns the shuffled array with the randomly picked element appended. Each run seeds the
    // source and builds a new array, so only the seed differs.
    auto run = [&](std::uint64_t seed) {
        source.Seed64(seed);
        const std::int32_t a = Ints({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
        ShuffleScriptArray(A(a), random);
        ScriptScalar v;
        EXPECT_TRUE(RandomScriptArrayElement(heap, A(a), random, v));
        V out = IntsOf(a);
        out.push_back(v.integer);
        return out;
    };
    const V first = run(42);
    EXPECT_EQ(run(42), first);
    EXPECT_NE(run(43), first);
    V perm(first.begin(), first.end() - 1);
    std::sort(perm.begin(), perm.end());
    EXPECT_EQ(perm, (V{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

    // One draw per position, the last one included; none for an empty array.
    source.Seed64(7);
    ShuffleScriptArray(A(Ints({1})), random);
    // The next raw number shows how far the generator has moved. If shuffling one element draws as
    // much as one NextBelow(1), both paths reach the same number.
    const std::uint32_t afterOne = source.Next32();
    source.Seed64(7);
    random.NextBelow(1);
    EXPECT_EQ(source.Next32(), afterOne);
    source.Seed64(7);
    ShuffleScriptArray(A(Ints({})), random);
    ScriptScalar v;
    EXPECT_FALSE(RandomScriptArrayElement(heap, A(Strings({})), random, v));
    EXPECT_EQ(v.type, VariableType_String);
    const std::uint32_t untouched = source.Next32();
    source.Seed64(7);
    EXPECT_EQ(source.Next32(), untouched);
}

TEST_F(ArrayOps, TwoArrayOperations) {
    // d is changed in place, s is only read, and the result is the new length of d. In the merge
    // row 2 is already present and 3 is added once, while the repeated 1 in d stays. Intersect
    // filters d without removing repeats, so both 2s remain.
    struct Case {
        const char* name;
        std::uint32_t (*op)(CScriptHeap&, variable&, const variable&);
        V d, s, after;
    } cases[] = {
        {"clone", CloneScriptArray, {9, 9, 9}, {1, 2}, {1, 2}},
        {"join", JoinScriptArray, {1}, {2, 3}, {1, 2, 3}},
        {"merge", MergeScriptArray, {1, 1, 2}, {2, 3, 3, 4}, {1, 1, 2, 3, 4}},
        {"exclude", ExcludeScriptArray, {1, 2, 2, 3}, {2}, {1, 3}},
        {"intersect", IntersectScriptArray, {1, 2, 2, 3}, {2, 5}, {2, 2}},
        {"exclude-none", ExcludeScriptArray, {1, 2}, {}, {1, 2}},
        {"intersect-none", IntersectScriptArray, {1, 2}, {}, {}},
    };
    for (const Case& c : cases) {
        const std::int32_t d = Ints(c.d), s = Ints(c.s);
        EXPECT_EQ(c.op(heap, A(d), A(s)), c.after.size()) << c.name;
        EXPECT_EQ(IntsOf(d), c.after) << c.name;
        EXPECT_EQ(IntsOf(s), c.s) << c.name;
    }
    // The same array on both sides.
    const struct {
        const char* name;
        std::uint32_t (*op)(CScriptHeap&, variable&, const variable&);
        V after;
    } self[] = {
        {"clone", CloneScriptArray, {1, 2, 2}},         {"join", JoinScriptArray, {1, 2, 2, 1, 2, 2}},
        {"merge", MergeScriptArray, {1, 2, 2}},         {"exclude", ExcludeScriptArray, {}},
        {"intersect", IntersectScriptArray, {1, 2, 2}},
    };
    // Destination and source are the same variable, so an operation that changes it while reading
    // would see its own output. Join must stop after the original three elements, and merge finds
    // each value already there.
    for (const auto& c : self) {
        const std::int32_t a = Ints({1, 2, 2});
        EXPECT_EQ(c.op(heap, A(a), A(a)), c.after.size()) << c.name;
        EXPECT_EQ(IntsOf(a), c.after) << c.name;
    }
    // Clones are copies in new slots, not shared ones.
    const std::int32_t d = Ints({}), s = Ints({5});
    CloneScriptArray(heap, A(d), A(s));
    EXPECT_NE(SlotsOf(d)[0], SlotsOf(s)[0]);
}

TEST_F(ArrayOps, IntegerArrayForCommands) {
    // The 99 must be gone after the call, so the output is replaced and not added to. Elements are
    // narrowed to 32 bits, which turns 0x100000002 into 2.
    std::vector<std::uint32_t> out{99};
    ASSERT_TRUE(GetIntegerArray(heap, out, static_cast<std::uint32_t>(Ints({1, -1, 0x100000002}))));
    EXPECT_EQ(out, (std::vector<std::uint32_t>{1, 0xFFFFFFFF, 2}));
    EXPECT_FALSE(GetIntegerArray(heap, out, static_cast<std::uint32_t>(Floats({1.0}))));
    EXPECT_FALSE(GetIntegerArray(heap, out, 0xFFFFFFFF));
    EXPECT_FALSE(GetIntegerArray(heap, out, 5000));
    EXPECT_EQ(out.size(), 3u);
}

} // namespace
