/*
 * Copies between native lists and arrays on the script heap. The entry points first find the array
 * through its heap slot and check its element type, so a refusal comes before anything changes.
 * The two setters then share one refill routine that puts newly allocated heap values in place of
 * the old elements, while the reader follows the array's element numbers back to the heap.
 */
#include "script/vm/array_helpers/array_helpers.h"

#include <limits>
#include <new>
#include <utility>

#include "script/vm/script_heap.h"

namespace {

// The array held by the slot, or null.
smart_ptr<variable> FindArray(CScriptHeap& heap, std::uint32_t slot) {
    // A slot above 2147483647 would turn negative in the signed heap index, so it counts as
    // holding no array.
    if (slot > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        return smart_ptr<variable>();
    smart_ptr<variable> value = heap.GetValue(static_cast<std::int32_t>(slot), std::nothrow);
    if (!value || value->GetType() != VariableType_Array)
        return smart_ptr<variable>();
    return value;
}

template <class T>
void Refill(CScriptHeap& heap, variable& array, const std::vector<T>& list, std::uint32_t elementType) {
    // New values first: a failed allocation leaves the array as it was.
    std::vector<std::int32_t> numbers(list.size(), -1);
    try {
        for (std::size_t i = 0; i < list.size(); ++i)
            heap.Allocate(nullptr, &numbers[i], variable(list[i]));
    } catch (...) {
        // Entries not reached still hold -1: if the third of five allocations throws, the first
        // two values are released and the rest skipped.
        for (std::int32_t n : numbers) {
            if (n >= 0)
                heap.Release(n);
        }
        throw;
    }
    // Going through length zero drops the old elements, so none is carried over into the resized
    // array.
    array.ResizeArray(0);
    array.ResizeArray(static_cast<std::uint32_t>(list.size()), elementType);
    for (std::size_t i = 0; i < numbers.size(); ++i)
        array.SetArrayElement(static_cast<std::int64_t>(i), numbers[i]);
}

} // namespace

bool SetArrayFromStrings(CScriptHeap& heap, std::uint32_t slot, const std::vector<std::u16string>& list,
                         std::uint32_t elementType) {
    // The holder keeps the array alive while its old elements are released.
    smart_ptr<variable> array = FindArray(heap, slot);
    if (!array || (elementType != 0 && array->GetSubType() != elementType))
        return false;
    // Refill narrows the length to 32 bits, which would cut a longer list.
    if (list.size() > std::numeric_limits<std::uint32_t>::max())
        return false;
    Refill(heap, *array, list, elementType);
    return true;
}

bool SetArrayFromIntegers(CScriptHeap& heap, std::uint32_t slot, const std::vector<std::int32_t>& list) {
    smart_ptr<variable> array = FindArray(heap, slot);
    if (!array || array->GetSubType() != VariableType_Integer)
        return false;
    if (list.size() > std::numeric_limits<std::uint32_t>::max())
        return false;
    // Widened because Refill builds each heap value from the list's own element type, here 64
    // bits; -5 stays -5.
    std::vector<std::int64_t> values(list.begin(), list.end());
    Refill(heap, *array, values, 0);
    return true;
}

bool GetIntegersFromArray(CScriptHeap& heap, std::uint32_t slot, std::vector<std::int32_t>& out) {
    smart_ptr<variable> array = FindArray(heap, slot);
    if (!array || array->GetSubType() != VariableType_Integer)
        return false;
    // Gathered apart from out, which is replaced only once the last element has passed.
    std::vector<std::int32_t> values;
    values.reserve(array->GetLength());
    for (std::uint32_t i = 0; i < array->GetLength(); ++i) {
        smart_ptr<variable> element = heap.GetValue(array->GetArrayElement(i), std::nothrow);
        if (!element || element->GetType() != VariableType_Integer)
            return false;
        values.push_back(static_cast<std::int32_t>(element->GetInteger()));
    }
    out = std::move(values);
    return true;
}
