/*
 * Searches, compares, cuts, replaces and classifies UTF-16 text one code unit at a time, keeping
 * no state between calls. Positions are unit indexes, with -1 for "not found" or "no more".
 * Out-of-range starts and indexes are brought back to a defined place instead of failing. The
 * class tests share small range predicates, and the test and word functions are parallel switches
 * over the same sub-operation numbers, so a new class needs a case in both.
 */
#include "script/builtin/string/string_ops.h"
#include "script/vm/interp/opcodes.h"

#include <algorithm>

#include "core/text/char_class.h"

namespace script_string {

// Without a NUL, find returns npos and substr takes the whole text. The view points into the
// argument, so it must not be used after that string is changed or destroyed.
std::u16string_view CStringView(const std::u16string& text) {
    const std::size_t end = text.find(u'\0');
    return std::u16string_view(text).substr(0, end);
}

std::int32_t FindCode(std::u16string_view text, char16_t code) {
    // As with strchr in C, looking for the terminator finds the place where the text ends: code 0
    // in "abc" gives 3.
    if (code == 0)
        return static_cast<std::int32_t>(text.size());
    const std::size_t at = text.find(code);
    return at == std::u16string_view::npos ? -1 : static_cast<std::int32_t>(at);
}

// Searches from the back: 'a' in "abca" gives 3, where FindCode gives 0.
std::int32_t FindLastCode(std::u16string_view text, char16_t code) {
    if (code == 0)
        return static_cast<std::int32_t>(text.size());
    const std::size_t at = text.rfind(code);
    return at == std::u16string_view::npos ? -1 : static_cast<std::int32_t>(at);
}

std::int32_t FindString(std::u16string_view text, std::u16string_view pattern) {
    if (pattern.empty())
        return 0;
    const std::size_t at = text.find(pattern);
    return at == std::u16string_view::npos ? -1 : static_cast<std::int32_t>(at);
}

int CompareStrings(std::u16string_view a, std::u16string_view b) {
    // The largest count never ends the loop first; the end of the shorter text or a differing unit
    // does.
    return CompareStrings(a, b, UINT64_MAX);
}

int CompareStrings(std::u16string_view a, std::u16string_view b, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) {
        // The ends are tested before the units are read, so neither index runs past its text
        // however large count is. "ab" against "abc" gives -1 at i = 2, where only the first has
        // ended; "abc" against "abd" gives 0 for count 2 and -1 for count 3.
        const bool aEnds = i >= a.size();
        const bool bEnds = i >= b.size();
        if (aEnds || bEnds)
            return aEnds == bEnds ? 0 : aEnds ? -1 : 1;
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

// Each unit of delimiters is a delimiter of its own, and neighbouring ones are not merged: in
// "a,,b" the calls give "a" with position 2, an empty token with position 3, then "b" with
// position -1.
std::u16string NextToken(std::u16string_view text, std::u16string_view delimiters, std::int64_t& position) {
    std::size_t p =
        position < 0 || position >= static_cast<std::int64_t>(text.size()) ? 0 : static_cast<std::size_t>(position);
    const std::size_t start = p;
    while (p < text.size() && delimiters.find(text[p]) == std::u16string_view::npos)
        ++p;
    std::u16string token(text.substr(start, p - start));
    // Stepping over the delimiter here keeps the next call from stopping at once on the same one.
    position = p < text.size() ? static_cast<std::int64_t>(p + 1) : -1;
    return token;
}

// Makes the same cut as NextToken but in one pass: "a,,b" gives "a", "" and "b", and "a," gives
// "a" and "".
std::vector<std::u16string> SplitTokens(std::u16string_view text, std::u16string_view delimiters) {
    std::vector<std::u16string> tokens;
    std::size_t start = 0;
    for (;;) {
        std::size_t p = start;
        while (p < text.size() && delimiters.find(text[p]) == std::u16string_view::npos)
            ++p;
        tokens.emplace_back(text.substr(start, p - start));
        if (p >= text.size())
            return tokens;
        // start can become text.size() after a trailing delimiter. substr allows that position, so
        // the next round adds the last, empty token and returns.
        start = p + 1;
    }
}

// A negative start counts from the end and a negative count means the whole length. For "hello",
// start -2 and count -1 become 3 and 5, and "lo" is returned; start -9 becomes 0, and start 9
// becomes 5, giving an empty text.
std::u16string SubString(const std::u16string& text, std::int32_t start, std::int32_t count, std::int32_t* usedStart,
                         std::int32_t* usedCount) {
    const std::int64_t n = static_cast<std::int64_t>(text.size());
    std::int64_t s;
    if (start >= n)
        s = n;
    else if (start >= 0)
        s = start;
    else if (-static_cast<std::int64_t>(start) < n)
        s = start + n;
    else
        s = 0;
    // usedCount reports this value before it is cut to the text, so it may exceed the number of
    // units returned.
    const std::int64_t c = count < 0 ? n : count;
    if (usedStart != nullptr)
        *usedStart = static_cast<std::int32_t>(s);
    if (usedCount != nullptr)
        *usedCount = static_cast<std::int32_t>(c);
    // s lies between 0 and n, so n - s is never negative and the result ends with the text.
    const std::int64_t take = std::min(c, n - s);
    return text.substr(static_cast<std::size_t>(s), static_cast<std::size_t>(take));
}

std::u16string ReplaceAll(std::u16string_view text, std::u16string_view pattern, std::u16string_view replacement) {
    // An empty pattern would match at from every time without moving it, and the loop would not
    // end.
    if (pattern.empty())
        return std::u16string(text);
    std::u16string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(pattern, from);
        if (at == std::u16string_view::npos)
            break;
        out.append(text.substr(from, at - from));
        out.append(replacement);
        // The search goes on in the original text behind the match, so inserted text is never
        // matched again: replacing "aa" by "b" in "aaa" gives "ba".
        from = at + pattern.size();
    }
    out.append(text.substr(from));
    return out;
}

char16_t CharToCode(const std::u16string& text, std::int32_t index) {
    if (text.empty())
        return 0;
    // The negative test comes first, because the cast to an unsigned size is only meaningful for
    // an index of 0 or more.
    if (index < 0 || static_cast<std::size_t>(index) >= text.size())
        index = 0;
    return text[static_cast<std::size_t>(index)];
}

namespace {

// The full-width forms of A to Z and a to z; the units between the two ranges are punctuation.
bool IsFullWidthAlpha(char16_t c) {
    return (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A);
}

bool IsFullWidthDigit(char16_t c) {
    return c >= 0xFF10 && c <= 0xFF19;
}

// Ends at 0x30A0, directly before the katakana range begins, so no unit belongs to both.
bool IsHiragana(char16_t c) {
    return c >= 0x3041 && c <= 0x30A0;
}

bool IsKatakana(char16_t c) {
    return c >= 0x30A1 && c <= 0x30FF;
}

// Has a lower bound only, so each unit from 0x4E00 to 0xFFFF passes, the full-width letters and
// both halves of a surrogate pair included.
bool IsKanji(char16_t c) {
    return c >= 0x4E00;
}

// The middle range covers hiragana and katakana together, and the first adds the CJK punctuation
// from 0x3000 to 0x303F.
bool IsJapanese(char16_t c) {
    return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3041 && c <= 0x30FF) || c >= 0x4E00;
}

} // namespace

bool TestCharClass(std::uint8_t sub, char16_t c) {
    switch (sub) {
    case OPSTRING_ISALPHA:
        return IsScriptAlpha(c);
    case OPSTRING_ISDIGIT:
        return IsScriptDigit(c);
    case OPSTRING_ISGRAPH:
        // Letters and digits are graphic too, so they are taken out to leave the signs.
        return IsScriptGraphic(c) && !IsScriptAlphaNumeric(c);
    case OPSTRING_ISALPHANUM:
        return IsScriptAlphaNumeric(c);
    case OPSTRING_ISMULTIBYTE:
        return c >= 0x80;
    case OPSTRING_ISMULTIALPHA:
        return IsFullWidthAlpha(c);
    case OPSTRING_ISMULTIDIGIT:
        return IsFullWidthDigit(c);
    case OPSTRING_ISMULTIGRAPH:
        // The CJK punctuation, then the stretches before, between and after the full-width digits
        // and letters. The gaps are exactly those two groups, so no unit is both a multibyte graph
        // and a multibyte alphanumeric.
        return (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) ||
               (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65);
    case OPSTRING_ISMULTIALPHANUM:
        return IsFullWidthAlpha(c) || IsFullWidthDigit(c);
    case OPSTRING_ISHIRAGANA:
        return IsHiragana(c);
    case OPSTRING_ISKATAKANA:
        return IsKatakana(c);
    case OPSTRING_ISKANJI:
        return IsKanji(c);
    case OPSTRING_ISJAPANESE:
        return IsJapanese(c);
    default:
        return false;
    }
}

// Returns string literals, so the caller may keep the pointer; an unknown number gives an empty
// word, not null.
const char16_t* CharClassWord(std::uint8_t sub) {
    switch (sub) {
    case OPSTRING_ISALPHA:
        return u"alphabet";
    case OPSTRING_ISDIGIT:
        return u"digit";
    case OPSTRING_ISGRAPH:
        return u"graph";
    case OPSTRING_ISALPHANUM:
        return u"alphabet or numeric";
    case OPSTRING_ISMULTIBYTE:
        return u"multibyte";
    case OPSTRING_ISMULTIALPHA:
        return u"multibyte alphabet";
    case OPSTRING_ISMULTIDIGIT:
        return u"multibyte digit";
    case OPSTRING_ISMULTIGRAPH:
        return u"multibyte graph";
    case OPSTRING_ISMULTIALPHANUM:
        return u"multibyte alphabet or numeric";
    case OPSTRING_ISHIRAGANA:
        return u"hiragana";
    case OPSTRING_ISKATAKANA:
        return u"katakana";
    case OPSTRING_ISKANJI:
        return u"kanji";
    case OPSTRING_ISJAPANESE:
        return u"Japanese";
    default:
        return u"";
    }
}

// all_of stops at the first unit that fails. An unknown sub-operation is false even for the empty
// text, because no test is run.
bool TestStringClass(std::uint8_t sub, const std::u16string& text) {
    auto all = [&](auto test) { return std::all_of(text.begin(), text.end(), test); };
    switch (sub) {
    case OPSTRING_ISSINGLEBYTESTRING:
        return all([](char16_t c) { return c < 0x80; });
    case OPSTRING_ISMULTIBYTESTRING:
        return all([](char16_t c) { return c >= 0x80; });
    case OPSTRING_ISHIRAGANASTRING:
        return all(IsHiragana);
    case OPSTRING_ISKATAKANASTRING:
        return all(IsKatakana);
    case OPSTRING_ISKANJISTRING:
        return all(IsKanji);
    case OPSTRING_ISJAPANESESTRING:
        return all(IsJapanese);
    default:
        return false;
    }
}

const char16_t* StringClassWord(std::uint8_t sub) {
    switch (sub) {
    case OPSTRING_ISSINGLEBYTESTRING:
        return u"single byte";
    case OPSTRING_ISMULTIBYTESTRING:
        return u"multi byte";
    case OPSTRING_ISHIRAGANASTRING:
        return u"hiragana";
    case OPSTRING_ISKATAKANASTRING:
        return u"katakana";
    case OPSTRING_ISKANJISTRING:
        return u"kanji";
    case OPSTRING_ISJAPANESESTRING:
        return u"Japanese";
    default:
        return u"";
    }
}

// The full-width space 0x3000 is not in this set, and neither is NUL.
bool IsTrimBlank(char16_t c) {
    return c == u'\n' || c == u'\r' || c == u'\t' || c == u'\v' || c == 7 || c == 8 || c == u' ';
}

} // namespace script_string
