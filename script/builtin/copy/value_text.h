#pragma once
// The text form of a script value held in the heap: one tagged, counted
// record per value, nested for arrays and objects, used for saving values as
// text and reading them back into a structure of the same shape.

#include <cstddef>
#include <cstdint>
#include <string>

class CScriptHeap;

// Characters one call appends before every further value is written "e;":
// slots shared between arrays can make the text of a small heap exponential.
inline constexpr std::size_t kSerialTextBudget = std::size_t{1} << 24;

// Appends the text form of the slot's value. False only for a value whose
// type has no text form; nested values of such a type add nothing.
bool SerializeHeapValue(CScriptHeap& heap, std::u16string& out, std::int32_t slot);

// Reads one value's text form from position into the slot's existing value,
// never creating slots or changing types. position moves past what was read;
// false at the first mismatch (what was stored before stays stored).
bool UnserializeHeapValue(CScriptHeap& heap, std::int32_t slot, const char16_t*& position, const char16_t* end);

// The readers of the text form. Each leaves position where it was when the
// text does not match.
bool ReadSerialUInt64(const char16_t*& position, const char16_t* end, std::uint64_t& value, char16_t terminator);
bool ReadSerialUInt32(const char16_t*& position, const char16_t* end, std::uint32_t& value, char16_t terminator);
// 8 hexadecimal digits are a single-precision float, 16 a double, both least
// significant byte first; any other length is refused.
bool ReadSerialFloat(const char16_t*& position, const char16_t* end, double& value, char16_t terminator);
bool ExpectSerialChar(const char16_t*& position, const char16_t* end, char16_t character);
bool ReadSerialCountedText(const char16_t*& position, const char16_t* end, std::u16string& text, char16_t terminator);
