/*
 * Checks CopyHeapValue, which copies the content of one heap slot into another, with the
 * destination slot given before the source. The tests go from scalars to arrays, objects and
 * references, and end with cycles, deep nesting and shared slots. The destination keeps its own
 * shape and slots and only takes over values. A false result means that some part could not be
 * copied, not that the destination is unchanged.
 */
#include "script/builtin/copy/value_copy.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "script/vm/script_heap.h"
#include "script/vm/variable.h"

namespace {

std::int32_t Put(CScriptHeap& heap, const variable& v) {
    std::int32_t n = -1;
    heap.Allocate(nullptr, &n, v);
    return n;
}

// An array of count elements, each a fresh slot holding a copy of element.
std::int32_t PutArray(CScriptHeap& heap, std::uint32_t count, const variable& element) {
    variable a(VariableType_Array, &heap);
    a.ResizeArray(count, static_cast<std::uint32_t>(element.GetType()));
    // AllocateElements writes the new slot numbers straight into the array's data, so the resize
    // has to make room for them first.
    heap.AllocateElements(count, a.GetArrayData(), element);
    return Put(heap, a);
}

} // namespace

TEST(CopyHeapValue, ScalarsCopyAndKindsMustMatch) {
    CScriptHeap heap;
    const std::int32_t i1 = Put(heap, variable(std::int64_t{7}));
    const std::int32_t i2 = Put(heap, variable(std::int64_t{-3}));
    const std::int32_t s1 = Put(heap, variable(u"text"));
    const std::int32_t s2 = Put(heap, variable(u""));
    const std::int32_t f1 = Put(heap, variable(2.5));
    const std::int32_t f2 = Put(heap, variable(0.0));
    EXPECT_TRUE(CopyHeapValue(heap, i2, i1));
    EXPECT_EQ(heap.GetValue(i2)->GetInteger(), 7);
    EXPECT_TRUE(CopyHeapValue(heap, s2, s1));
    EXPECT_EQ(heap.GetValue(s2)->GetString(), u"text");
    EXPECT_TRUE(CopyHeapValue(heap, f2, f1));
    EXPECT_EQ(heap.GetValue(f2)->GetFloat(), 2.5);
    // A type mismatch, a negative slot and an unused slot are reported by false and not by an
    // exception, and i1 keeps its 7.
    EXPECT_FALSE(CopyHeapValue(heap, i1, s1));
    EXPECT_FALSE(CopyHeapValue(heap, -1, i1));
    EXPECT_FALSE(CopyHeapValue(heap, i1, -1));
    EXPECT_FALSE(CopyHeapValue(heap, i1, 999));
    EXPECT_EQ(heap.GetValue(i1)->GetInteger(), 7);
}

TEST(CopyHeapValue, ArraysCopyTheCommonPrefixAndSubTypesMustMatch) {
    CScriptHeap heap;
    const std::int32_t src = PutArray(heap, 3, variable(std::int64_t{0}));
    for (std::int64_t i = 0; i < 3; ++i)
        heap.GetValue(heap.GetValue(src)->GetArrayElement(i))->SetInteger(10 + i);
    // The source holds 10, 11, 12. The array of two takes 10 and 11, the array of five takes all
    // three and keeps -1 in its last two elements.
    const std::int32_t shortDst = PutArray(heap, 2, variable(std::int64_t{0}));
    const std::int32_t longDst = PutArray(heap, 5, variable(std::int64_t{-1}));
    const std::int32_t strings = PutArray(heap, 3, variable(u"x"));
    EXPECT_TRUE(CopyHeapValue(heap, shortDst, src));
    EXPECT_TRUE(CopyHeapValue(heap, longDst, src));
    auto at = [&](std::int32_t a, std::int64_t i) { return heap.GetValue(heap.GetValue(a)->GetArrayElement(i)); };
    EXPECT_EQ(at(shortDst, 1)->GetInteger(), 11);
    EXPECT_EQ(at(longDst, 2)->GetInteger(), 12);
    EXPECT_EQ(at(longDst, 3)->GetInteger(), -1);
    EXPECT_FALSE(CopyHeapValue(heap, strings, src));
    EXPECT_EQ(at(strings, 0)->GetString(), u"x");
    // The source's own elements stay separate slots from the copy's.
    at(src, 0)->SetInteger(99);
    EXPECT_EQ(at(longDst, 0)->GetInteger(), 10);
}

TEST(CopyHeapValue, ObjectsCopyByPositionAndEveryPropertyIsTried) {
    CScriptHeap heap;
    variable od(VariableType_Object, &heap), os(VariableType_Object, &heap);
    std::int32_t n;
    heap.Allocate(u"a", &n, variable(u"s-first"));
    os.AddProperty(n);
    heap.Allocate(u"b", &n, variable(std::int64_t{5}));
    os.AddProperty(n);
    heap.Allocate(u"zz", &n, variable(std::int64_t{0})); // wrong kind for position 0
    od.AddProperty(n);
    heap.Allocate(u"yy", &n, variable(std::int64_t{0}));
    od.AddProperty(n);
    const std::int32_t d = Put(heap, od), s = Put(heap, os);
    // Position 0 would put a string into an integer, so the result is false. Position 1 is still
    // copied, although the properties there are named yy and b, because names play no part.
    EXPECT_FALSE(CopyHeapValue(heap, d, s));
    EXPECT_EQ(heap.GetValue(heap.GetValue(d)->GetObjectData()[1])->GetInteger(), 5);
}

TEST(CopyHeapValue, ReferencesAreFollowed) {
    CScriptHeap heap;
    const std::int32_t a = Put(heap, variable(std::int64_t{1}));
    const std::int32_t b = Put(heap, variable(std::int64_t{2}));
    variable ra(VariableType_Reference, &heap), rb(VariableType_Reference, &heap);
    ra.SetSubType(VariableType_Integer);
    rb.SetSubType(VariableType_Integer);
    // The reference counts as one more holder of a, so its count is added before the slot number
    // is stored.
    heap.AddRef(a);
    ra.SetReference(a);
    heap.AddRef(b);
    rb.SetReference(b);
    const std::int32_t pa = Put(heap, ra), pb = Put(heap, rb);
    EXPECT_TRUE(CopyHeapValue(heap, pa, pb));
    EXPECT_EQ(heap.GetValue(a)->GetInteger(), 2);
}

TEST(CopyHeapValue, LoopsAndDeepChainsEndWithFalse) {
    CScriptHeap heap;
    // An array holding itself twice: a naive copy would never end.
    const std::int32_t self = PutArray(heap, 2, variable(std::int64_t{0}));
    variable* a = heap.GetValue(self);
    // The old element is released while the array still lists its number, and self gains a count
    // for each position that will hold it.
    for (std::int64_t i = 0; i < 2; ++i) {
        heap.Release(a->GetArrayElement(i));
        heap.AddRef(self);
        a->SetArrayElement(i, self);
    }
    EXPECT_FALSE(CopyHeapValue(heap, self, self));

    // A chain of nested arrays one past the limit, and one within it.
    auto chain = [&](int levels) {
        std::int32_t inner = Put(heap, variable(std::int64_t{levels}));
        // Wraps one integer in the given number of arrays. Only the innermost array declares
        // integer elements; the outer ones hold arrays. inner needs no AddRef because it is stored
        // in a single place.
        for (int i = 0; i < levels; ++i) {
            variable arr(VariableType_Array, &heap);
            arr.ResizeArray(1, i == 0 ? VariableType_Integer : VariableType_Array);
            arr.SetArrayElement(0, inner);
            inner = Put(heap, arr);
        }
        return inner;
    };
    const std::int32_t deepA = chain(kHeapValueDepthLimit + 1), deepB = chain(kHeapValueDepthLimit + 1);
    EXPECT_FALSE(CopyHeapValue(heap, deepA, deepB));
    const std::int32_t okA = chain(kHeapValueDepthLimit), okB = chain(kHeapValueDepthLimit);
    EXPECT_TRUE(CopyHeapValue(heap, okA, okB));
}

TEST(CopyHeapValue, SharedScalarSlotsCopyElementByElement) {
    CScriptHeap heap;
    const std::int32_t a = Put(heap, variable(std::int64_t{1}));
    const std::int32_t b = Put(heap, variable(std::int64_t{2}));
    const std::int32_t c = Put(heap, variable(std::int64_t{3}));
    auto array = [&](std::initializer_list<std::int32_t> elements) {
        variable v(VariableType_Array, &heap);
        v.ResizeArray(static_cast<std::uint32_t>(elements.size()), VariableType_Integer);
        std::int64_t i = 0;
        for (std::int32_t e : elements) {
            heap.AddRef(e);
            v.SetArrayElement(i++, e);
        }
        return Put(heap, v);
    };
    // D = [a, b, a] from S = [b, c, b]: a = b, then b = c, then a = b again.
    const std::int32_t d = array({a, b, a});
    const std::int32_t s = array({b, c, b});
    EXPECT_TRUE(CopyHeapValue(heap, d, s));
    // The destination and the source share b, so the order of writes shows. The second step sets b
    // to 3 and the third reads that new value; reading the whole source up front would leave a at
    // 2.
    EXPECT_EQ(heap.GetValue(a)->GetInteger(), 3);
    EXPECT_EQ(heap.GetValue(b)->GetInteger(), 3);
    EXPECT_EQ(heap.GetValue(c)->GetInteger(), 3);
}
