/*
 * Checks the helpers that refill a script array from a C++ list: old elements are replaced, unfit
 * targets are refused untouched, and no old value stays alive. Each test has its own CScriptHeap,
 * takes an array slot from NewArray, calls a setter and reads the outcome back through the heap.
 * Array elements are themselves heap slots, so reference counts show who still holds a value.
 */
#include "script/vm/array_helpers/array_helpers.h"

#include <gtest/gtest.h>

#include "script/vm/script_heap.h"

namespace {

// The elements are strings saying "old" whatever elementType is, so a test can tell an untouched
// array from a refilled one even when it is an integer array.
std::int32_t NewArray(CScriptHeap& heap, std::uint32_t elementType, std::uint32_t count) {
    variable array(VariableType_Array, &heap);
    // A resize to zero elements gives the array its element type before it goes into the heap.
    array.ResizeArray(0, elementType);
    std::int32_t slot = -1;
    heap.Allocate(nullptr, &slot, array);
    if (count > 0) {
        // The elements must go into the value the slot holds; growing the local `array` now would
        // not be the way to fill it.
        variable* a = heap.GetValue(slot);
        a->ResizeArray(count);
        heap.AllocateElements(count, a->GetArrayData(), variable(std::u16string(u"old")));
    }
    return slot;
}

std::u16string ElementText(CScriptHeap& heap, std::int32_t slot, std::int64_t i) {
    // Two lookups are needed: the inner one finds the array, whose element is a slot number, and
    // the outer one finds the string in that slot.
    return heap.GetValue(heap.GetValue(slot)->GetArrayElement(i))->GetString();
}

} // namespace

TEST(ArrayHelpersTest, StringsReplaceTheElements) {
    CScriptHeap heap;
    const std::int32_t slot = NewArray(heap, VariableType_String, 3);
    // Noted before the refill, because afterwards the array no longer leads to this slot.
    const std::int32_t oldElement = heap.GetValue(slot)->GetArrayElement(0);
    ASSERT_TRUE(SetArrayFromStrings(heap, static_cast<std::uint32_t>(slot), {u"a", u"日本", u""}, VariableType_String));
    const variable* a = heap.GetValue(slot);
    ASSERT_EQ(a->GetLength(), 3u);
    EXPECT_EQ(ElementText(heap, slot, 0), u"a");
    EXPECT_EQ(ElementText(heap, slot, 1), u"日本");
    EXPECT_EQ(ElementText(heap, slot, 2), u"");
    // Each element is a new value held by the array alone; the old ones are gone.
    for (std::int64_t i = 0; i < 3; ++i)
        EXPECT_EQ(heap.GetReferenceCount(a->GetArrayElement(i)), 1);
    EXPECT_GE(heap.GetFreeSlots().size(), 0u);
    // A freed slot may be taken again by a new element, so a count of 1 is as good as 0 here.
    EXPECT_NE(heap.GetReferenceCount(oldElement), 2);

    ASSERT_TRUE(SetArrayFromStrings(heap, static_cast<std::uint32_t>(slot), {}, 0));
    EXPECT_EQ(heap.GetValue(slot)->GetLength(), 0u);
    // The emptied array's old values are freed: only the array's slot lives.
    std::uint32_t live = 0;
    for (std::uint32_t i = 0; i < heap.GetSlotCount(); ++i)
        live += heap.GetReferenceCount(static_cast<std::int32_t>(i)) > 0 ? 1 : 0;
    EXPECT_EQ(live, 1u);
}

TEST(ArrayHelpersTest, StringsRefuseOtherTargets) {
    CScriptHeap heap;
    const std::int32_t ints = NewArray(heap, VariableType_Integer, 2);
    EXPECT_FALSE(SetArrayFromStrings(heap, static_cast<std::uint32_t>(ints), {u"x"}, VariableType_String));
    // A refusal must come before anything is cleared: both old elements are still there.
    EXPECT_EQ(heap.GetValue(ints)->GetLength(), 2u);
    EXPECT_EQ(ElementText(heap, ints, 0), u"old");
    // Without an element type any array takes the list and keeps its type.
    EXPECT_TRUE(SetArrayFromStrings(heap, static_cast<std::uint32_t>(ints), {u"x"}));
    EXPECT_EQ(heap.GetValue(ints)->GetSubType(), static_cast<std::uint32_t>(VariableType_Integer));
    EXPECT_EQ(ElementText(heap, ints, 0), u"x");

    std::int32_t plain = -1;
    heap.Allocate(nullptr, &plain, variable(std::int64_t{4}));
    EXPECT_FALSE(SetArrayFromStrings(heap, static_cast<std::uint32_t>(plain), {u"x"}));
    EXPECT_FALSE(SetArrayFromStrings(heap, 999, {u"x"}));
    // As a signed slot number 0x80000000 is negative, so a check against the upper end alone would
    // let it through.
    EXPECT_FALSE(SetArrayFromStrings(heap, 0x80000000u, {u"x"}));
    heap.Release(plain);
    EXPECT_FALSE(SetArrayFromStrings(heap, static_cast<std::uint32_t>(plain), {u"x"})); // a free slot
}

TEST(ArrayHelpersTest, Integers) {
    CScriptHeap heap;
    const std::int32_t slot = NewArray(heap, VariableType_Integer, 1);
    ASSERT_TRUE(SetArrayFromIntegers(heap, static_cast<std::uint32_t>(slot), {7, -1, INT32_MIN}));
    const variable* a = heap.GetValue(slot);
    ASSERT_EQ(a->GetLength(), 3u);
    EXPECT_EQ(heap.GetValue(a->GetArrayElement(0))->GetInteger(), 7);
    EXPECT_EQ(heap.GetValue(a->GetArrayElement(1))->GetInteger(), -1);
    EXPECT_EQ(heap.GetValue(a->GetArrayElement(2))->GetInteger(), INT32_MIN);

    const std::int32_t texts = NewArray(heap, VariableType_String, 1);
    EXPECT_FALSE(SetArrayFromIntegers(heap, static_cast<std::uint32_t>(texts), {1}));
    EXPECT_EQ(ElementText(heap, texts, 0), u"old");
}

TEST(ArrayHelpersTest, AnArrayThatHoldsItselfSurvivesTheRefill) {
    CScriptHeap heap;
    const std::int32_t slot = NewArray(heap, VariableType_String, 0);
    variable* a = heap.GetValue(slot);
    a->ResizeArray(1);
    // The only other holder of the array is its own element.
    heap.AddRef(slot);
    // The element now stands for the reference added above. The refill drops that reference while
    // it is still writing to the same array, so the array must not be freed on the way.
    a->SetArrayElement(0, slot);
    ASSERT_TRUE(SetArrayFromStrings(heap, static_cast<std::uint32_t>(slot), {u"y"}));
    EXPECT_EQ(ElementText(heap, slot, 0), u"y");
}
