#pragma once
// The text work of the string family over UTF-16 code units, apart from the
// registers and the stack it reads.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace script_string {

// A register's text up to its first NUL unit.
std::u16string_view CStringView(const std::u16string& text);

// Index of the first (last) occurrence, -1 when absent; code 0 gives the length.
std::int32_t FindCode(std::u16string_view text, char16_t code);
std::int32_t FindLastCode(std::u16string_view text, char16_t code);
// Index of the first occurrence; an empty pattern gives 0.
std::int32_t FindString(std::u16string_view text, std::u16string_view pattern);
// -1, 0 or 1, unit by unit as unsigned numbers; the shorter text is smaller.
int CompareStrings(std::u16string_view a, std::u16string_view b);
int CompareStrings(std::u16string_view a, std::u16string_view b, std::uint64_t count);

// The token from position up to a delimiter or the end. position moves behind
// the delimiter, or to -1 when the end ended the token; a position outside
// the text starts at 0.
std::u16string NextToken(std::u16string_view text, std::u16string_view delimiters, std::int64_t& position);
// Every token of the text: one more than the delimiters it holds.
std::vector<std::u16string> SplitTokens(std::u16string_view text, std::u16string_view delimiters);

// start and count as the script gives them; usedStart and usedCount receive
// the start and count after the negative rules.
std::u16string SubString(const std::u16string& text, std::int32_t start, std::int32_t count, std::int32_t* usedStart,
                         std::int32_t* usedCount);
// Every occurrence, left to right without overlap; an empty pattern replaces
// nothing.
std::u16string ReplaceAll(std::u16string_view text, std::u16string_view pattern, std::u16string_view replacement);
// The unit at index, or at 0 for an index outside the text; 0 for an empty text.
char16_t CharToCode(const std::u16string& text, std::int32_t index);

// The class tests of sub-operations 0x29-0x35; false for any other.
bool TestCharClass(std::uint8_t sub, char16_t c);
// The class words of the trace.
const char16_t* CharClassWord(std::uint8_t sub);
// Sub-operations 0x36-0x3B: every unit passes (the empty text does).
bool TestStringClass(std::uint8_t sub, const std::u16string& text);
const char16_t* StringClassWord(std::uint8_t sub);

// Blanks of trimming: line feed, carriage return, tab, vertical tab, bell,
// backspace and space.
bool IsTrimBlank(char16_t c);

} // namespace script_string
