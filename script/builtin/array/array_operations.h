#pragma once
// The array operations of the script machine over heap arrays, free of the
// process: the family handler takes the operands from registers and stack
// and calls these.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/memory/smart_ptr.h"
#include "script/vm/variable.h"

class CScriptHeap;
class CRandomDistribution;

// A plain value of one of the element types 2 (integer), 3 (float), 4 (string).
struct ScriptScalar {
    std::int32_t type = VariableType_Integer;
    std::int64_t integer = 0;
    double real = 0.0;
    std::u16string text;
};

// The array in the slot when it is one-dimensional (element type 2, 3 or 4);
// empty otherwise.
smart_ptr<variable> FindOneDimensionalArray(CScriptHeap& heap, std::int32_t number);

// The value held by element i; smart_ptr_exception 1 for an element without a slot.
smart_ptr<variable> GetArrayElementValue(CScriptHeap& heap, const variable& array, std::uint32_t i);

// The value converted for the element type (GetInteger, GetFloat or GetString).
ScriptScalar ReadScalar(const variable& value, std::int32_t type);
ScriptScalar DefaultScalar(std::int32_t type);
variable MakeDefaultElement(std::int32_t type);

// The slice [begin, end) that start and count select in n elements; empty
// when start is at or past the end. A negative count runs to the end.
struct ArraySlice {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
};
ArraySlice GetArraySlice(std::int64_t start, std::int64_t count, std::uint32_t n);

void ResizeScriptArray(CScriptHeap& heap, variable& array, std::int64_t length);
// Replaces every element by copies of the values, the first becoming element 0.
void SetScriptArray(CScriptHeap& heap, variable& array, const std::vector<smart_ptr<variable>>& values);
// Pops count values with pop and assigns them into the elements from start on;
// values for positions past the end are dropped. Answers the number assigned.
std::int64_t SetScriptArrayFrom(CScriptHeap& heap, variable& array, std::int64_t start, std::uint32_t count,
                                const std::function<smart_ptr<variable>()>& pop);
std::uint32_t PushScriptArray(CScriptHeap& heap, variable& array, const variable& value);
std::uint32_t InsertFrontScriptArray(CScriptHeap& heap, variable& array, const variable& value);
// Removes the last (or first) element and gives its value converted; the
// default element for an empty array. The value is read before the removal,
// so a conversion failure removes nothing.
ScriptScalar PopScriptArray(CScriptHeap& heap, variable& array);
ScriptScalar RemoveFrontScriptArray(CScriptHeap& heap, variable& array);
void FillScriptArray(CScriptHeap& heap, variable& array, const variable& value, std::int64_t start, std::int64_t count);
// False for a string array, which has no progression (nothing is written).
bool RangeScriptArray(CScriptHeap& heap, variable& array, const variable& first, const variable& step,
                      std::int64_t start, std::int64_t count);
void ReverseScriptArray(variable& array);
std::int64_t SearchScriptArray(CScriptHeap& heap, const variable& array, const variable& value);
// False for a string array (its sum is the empty string).
bool SumScriptArray(CScriptHeap& heap, const variable& array, ScriptScalar& sum);
// Index of the largest (or smallest) element, the earliest on ties; -1 when empty.
std::int64_t FindBestScriptArray(CScriptHeap& heap, const variable& array, bool largest, ScriptScalar& value);
// False for an empty array, which gives the default element without a draw.
bool RandomScriptArrayElement(CScriptHeap& heap, const variable& array, CRandomDistribution& random,
                              ScriptScalar& value);
void ShuffleScriptArray(variable& array, CRandomDistribution& random);
// Sorts the values in place in the existing element slots. Floats use a total
// order with NaN after every number.
void SortScriptArray(CScriptHeap& heap, variable& array, bool descending);

// Two-array operations: destination d, source s (may be the same array).
// Each answers the destination's new length.
std::uint32_t CloneScriptArray(CScriptHeap& heap, variable& d, const variable& s);
std::uint32_t JoinScriptArray(CScriptHeap& heap, variable& d, const variable& s);
std::uint32_t MergeScriptArray(CScriptHeap& heap, variable& d, const variable& s);
std::uint32_t ExcludeScriptArray(CScriptHeap& heap, variable& d, const variable& s);
std::uint32_t IntersectScriptArray(CScriptHeap& heap, variable& d, const variable& s);

// The integers of an integer array, each cut to 32 bits; false, leaving out
// as it was, when GetIntegersFromArray refuses the slot.
bool GetIntegerArray(CScriptHeap& heap, std::vector<std::uint32_t>& out, std::uint32_t arrayNumber);
