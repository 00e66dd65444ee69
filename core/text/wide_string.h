#pragma once
// Free functions over NUL-terminated UTF-16 text. Sizes are in characters with
// the terminator included, unless a name says bytes. The tokenizers and the
// formatters take the size of their output and cut what does not fit; none of
// them allocates for the caller or throws (ReplaceAll takes a work buffer).

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/com/guid.h"

// Skips space, tab, CR and LF; null when nothing else remains.
const char16_t* SkipBlanks(const char16_t* text);

// Tokenizers: copy the token into out (at most outSize - 1 characters, always
// terminated; a longer token is cut but still consumed) and return the text
// right behind the delimiter that ended it, or null when the text ended first.
const char16_t* ExtractToken(const char16_t* text, const char16_t* delimiters, char16_t* out, std::size_t outSize);
const char16_t* ExtractNonEmptyToken(const char16_t* text, const char16_t* delimiters, char16_t* out,
                                     std::size_t outSize);
// Delimiters comma, space, tab and LF.
const char16_t* ExtractListItem(const char16_t* text, char16_t* out, std::size_t outSize);
// Delimiters space, tab and LF; never empty while text remains.
const char16_t* ExtractWord(const char16_t* text, char16_t* out, std::size_t outSize);

// First occurrence of pattern; null when absent or either text is empty.
const char16_t* FindSubstring(const char16_t* text, const char16_t* pattern);

double ParseDouble(const char16_t* text);

// The value of one hexadecimal digit, or -1.
int HexDigit(char16_t c);

// Pairs of hexadecimal digits to bytes, at most n; returns the bytes written.
int HexTextToBytes(const char16_t* text, std::uint8_t* out, int n);

int IntToFullWidthText(std::int32_t value, char16_t* out, std::size_t size);
// "%#g": six significant digits and always a decimal point.
int DoubleToText(double value, char16_t* out, std::size_t size);
int BytesToHexText(const std::uint8_t* bytes, int n, char16_t* out, std::size_t size);

// 36 lower-case characters without braces; out holds 37.
int GuidToText(char16_t* out, const GUID* guid);
int TextToGuid(GUID* guid, const char16_t* text);

// elementWidth 2: set is a char16_t list; 1: a byte string whose bytes are
// compared with the character's low byte. Both lists end with 0.
bool IsCharInSet(const char16_t* ch, const void* set, int elementWidth);
bool IsLineStartForbidden(const char16_t* ch);
bool IsLineEndForbidden(const char16_t* ch);

std::uint32_t WideStringByteLength(const char16_t* text);
std::uint32_t WideStringLength(const char16_t* text);

// Code page 932 conversions of the whole text with its terminator. Null when
// the output is too small (the output then holds the empty text) or nothing
// could be written. A character without a form in the target is written as
// '?' (to code page 932) or U+30FB (from it), as Windows does.
char* WideToAnsi(char* out, const char16_t* text, int outSizeBytes);
char16_t* AnsiToWide(char16_t* out, const char* text, int outSizeUnits);

// Compares without case for ASCII letters only (other characters compare by
// code unit): <0, 0, >0. At most count units when count is given.
inline int CompareNoCaseAscii(const char16_t* a, const char16_t* b, std::size_t count = static_cast<std::size_t>(-1)) {
    for (std::size_t i = 0; i < count; ++i) {
        char16_t x = a[i];
        char16_t y = b[i];
        if (x >= u'A' && x <= u'Z')
            x = static_cast<char16_t>(x + (u'a' - u'A'));
        if (y >= u'A' && y <= u'Z')
            y = static_cast<char16_t>(y + (u'a' - u'A'));
        if (x != y)
            return x < y ? -1 : 1;
        if (x == 0)
            return 0;
    }
    return 0;
}

// Whole-text equality under CompareNoCaseAscii's rules; a zero inside text
// makes it differ rather than end it.
inline bool EqualsNoCaseAscii(const std::u16string& text, const char16_t* other) {
    const std::size_t n = std::char_traits<char16_t>::length(other);
    return text.size() == n && CompareNoCaseAscii(text.data(), other, n) == 0;
}

char16_t* CopyWideStringBounded(char16_t* out, const char16_t* text, std::size_t size);

// Blanks, a sign, for ParseInt32/64 an optional 0x prefix followed by blanks and
// a second sign, then digits; wraps on overflow, 0 without digits.
std::int32_t ParseInt32(const char16_t* text);
std::int64_t ParseInt64(const char16_t* text);
std::int32_t ParseInt32Decimal(const char16_t* text);
std::int32_t ParseInt32Hex(const char16_t* text);
std::int64_t ParseInt64Decimal(const char16_t* text);
std::int64_t ParseInt64Hex(const char16_t* text);

// Decimal; a text longer than size allows is cut at its end.
int Int32ToText(std::int32_t value, char16_t* out, std::size_t size);
int Int64ToText(std::int64_t value, char16_t* out, std::size_t size);

// Replaces every non-overlapping occurrence in place. Null when nothing was
// replaced (buffer unchanged) or when the result does not fit the capacity
// (the buffer then holds the empty text).
char16_t* ReplaceAll(char16_t* buffer, std::size_t capacity, const char16_t* pattern, const char16_t* replacement);
