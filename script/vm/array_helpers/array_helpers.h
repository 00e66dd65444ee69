#pragma once
// Filling a script array from a list: the array is emptied, sized to the
// list and element i refers to a new heap value holding list[i].

#include <cstdint>
#include <string>
#include <vector>

class CScriptHeap;

// False, changing nothing, when the slot holds no array or elementType is
// given (not 0) and differs from the array's element type.
bool SetArrayFromStrings(CScriptHeap& heap, std::uint32_t slot, const std::vector<std::u16string>& list,
                         std::uint32_t elementType = 0);
// False, changing nothing, when the slot holds no array of integers.
bool SetArrayFromIntegers(CScriptHeap& heap, std::uint32_t slot, const std::vector<std::int32_t>& list);
// The integers of the array in the slot, in element order; false, leaving
// out as it was, when the slot holds no array of integers or an element is
// missing or no integer.
bool GetIntegersFromArray(CScriptHeap& heap, std::uint32_t slot, std::vector<std::int32_t>& out);
