/*
 * Parses, formats, splits, searches and converts NUL-terminated UTF-16 text in buffers that the
 * caller owns. The tokenizers and integer formatters write through PutBounded and Terminate, which
 * together keep one unit free for the terminator. The integer parsers are built from ReadSign and
 * ReadDigits, with HexDigit deciding what counts as a digit. No state survives a call, so a
 * tokenizing loop feeds the returned pointer back in until it is null.
 */
#include "core/text/wide_string.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "core/text/format.h"
#include "platform/text/cp932.h"

namespace {

bool IsNumberBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// A null list behaves as an empty one. The terminator of the list is never compared, so a zero
// character is never found in it.
bool InList(char16_t c, const char16_t* list) {
    if (list == nullptr)
        return false;
    for (; *list != 0; ++list)
        if (*list == c)
            return true;
    return false;
}

void PutBounded(char16_t* out, std::size_t size, std::size_t& n, char16_t c) {
    // Written as n + 1 < size rather than n < size - 1, so that a size of 0 cannot wrap around.
    // When the buffer is full the character is dropped and n stays, which lets callers go on
    // consuming input.
    if (out != nullptr && n + 1 < size)
        out[n++] = c;
}

void Terminate(char16_t* out, std::size_t size, std::size_t n) {
    // Relies on n having been advanced only by PutBounded, which keeps it at size - 1 or below.
    if (out != nullptr && size > 0)
        out[n] = 0;
}

template <class T> const char16_t* ReadSign(const char16_t* p, T& negate) {
    if (*p == u'+' || *p == u'-') {
        // Toggles instead of assigning, so that two signs read one after the other combine: minus
        // twice gives plus.
        if (*p == u'-')
            negate = !negate;
        ++p;
    }
    return p;
}

template <class U> U ReadDigits(const char16_t* p, unsigned base) {
    U value = 0;
    for (;; ++p) {
        const int d = HexDigit(*p);
        // HexDigit also accepts letters, so the base check is what ends a decimal number at 'a'.
        // The terminator gives -1 and stops the loop as well.
        if (d < 0 || static_cast<unsigned>(d) >= base)
            break;
        value = static_cast<U>(value * base + static_cast<unsigned>(d));
    }
    return value;
}

// Unsigned arithmetic so that overflow wraps instead of being undefined.
template <class S> S ParseWithPrefix(const char16_t* p) {
    using U = std::make_unsigned_t<S>;
    if (p == nullptr)
        return 0;
    bool negate = false;
    while (IsNumberBlank(*p))
        ++p;
    p = ReadSign(p, negate);
    unsigned base = 10;
    // Looking at p[1] is in bounds because p[0] is '0' and thus not the terminator.
    if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'X')) {
        base = 16;
        p += 2;
    }
    while (IsNumberBlank(*p))
        ++p;
    // The blanks and this second sign are accepted without a prefix too: "- 5" gives -5, and
    // "-0x-10" negates twice and gives 16.
    p = ReadSign(p, negate);
    const U v = ReadDigits<U>(p, base);
    // Negating in the unsigned type keeps the minimum reachable: for 32 bits "-2147483648" reads v
    // as 0x80000000, whose negation is the same bit pattern. In the same way "4294967295" wraps to
    // -1.
    return static_cast<S>(negate ? static_cast<U>(0 - v) : v);
}

// Takes one sign and no prefix. With base 16, "0x10" yields 0, as reading stops at the 'x'.
template <class S> S ParseSingleBase(const char16_t* p, unsigned base) {
    using U = std::make_unsigned_t<S>;
    if (p == nullptr)
        return 0;
    bool negate = false;
    while (IsNumberBlank(*p))
        ++p;
    p = ReadSign(p, negate);
    const U v = ReadDigits<U>(p, base);
    return static_cast<S>(negate ? static_cast<U>(0 - v) : v);
}

template <class S> int IntegerToText(S value, char16_t* out, std::size_t size, char16_t zero, char16_t minus) {
    using U = std::make_unsigned_t<S>;
    if (out == nullptr || size == 0)
        return 1;
    // Ample for 64 bits, whose longest magnitude has 20 digits; the sign goes directly to the
    // output and not through here.
    char16_t work[30];
    std::size_t n = 0;
    const bool negative = value < 0;
    // Negated after the conversion to unsigned, since the minimum value has no positive
    // counterpart in S.
    U magnitude = negative ? static_cast<U>(0 - static_cast<U>(value)) : static_cast<U>(value);
    // Digits come out lowest first, and the loop body runs at least once so that 0 still gives one
    // digit. Adding to zero works for ASCII and full-width digits alike, as both sets are
    // contiguous.
    do {
        work[n++] = static_cast<char16_t>(zero + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::size_t written = 0;
    if (negative)
        PutBounded(out, size, written, minus);
    // Reads the digits back in reverse, highest first. A short buffer loses the low digits: -120
    // with size 4 becomes "-12", and the return value is still 1.
    while (n > 0)
        PutBounded(out, size, written, work[--n]);
    Terminate(out, size, written);
    return 1;
}

} // namespace

// Accepts ASCII forms only; a full-width digit gives -1.
int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

const char16_t* SkipBlanks(const char16_t* text) {
    if (text == nullptr)
        return nullptr;
    while (*text == u' ' || *text == u'\t' || *text == u'\r' || *text == u'\n')
        ++text;
    // Text made up only of blanks gives null, the same answer as null input, so callers need a
    // single test for the end.
    return *text == 0 ? nullptr : text;
}

// Each delimiter ends one token, so "a,,b" split at commas gives "a", "" and "b". After "a," the
// result points at the empty rest and is not null; the next call then yields an empty token and
// null. Null delimiters make the whole text one token.
const char16_t* ExtractToken(const char16_t* text, const char16_t* delimiters, char16_t* out, std::size_t outSize) {
    std::size_t n = 0;
    const char16_t* rest = nullptr;
    if (text != nullptr) {
        for (; *text != 0; ++text) {
            if (InList(*text, delimiters)) {
                rest = text + 1;
                break;
            }
            PutBounded(out, outSize, n, *text);
        }
    }
    Terminate(out, outSize, n);
    return rest;
}

const char16_t* ExtractNonEmptyToken(const char16_t* text, const char16_t* delimiters, char16_t* out,
                                     std::size_t outSize) {
    // Skips the leading run of delimiters, so "  ab cd" split at spaces gives "ab" and returns
    // "cd". Text with nothing but delimiters left still gives an empty token and null.
    if (text != nullptr)
        while (*text != 0 && InList(*text, delimiters))
            ++text;
    return ExtractToken(text, delimiters, out, outSize);
}

const char16_t* ExtractListItem(const char16_t* text, char16_t* out, std::size_t outSize) {
    return ExtractToken(text, u", \t\n", out, outSize);
}

const char16_t* ExtractWord(const char16_t* text, char16_t* out, std::size_t outSize) {
    return ExtractNonEmptyToken(text, u" \t\n", out, outSize);
}

const char16_t* FindSubstring(const char16_t* text, const char16_t* pattern) {
    if (text == nullptr || pattern == nullptr || *text == 0 || *pattern == 0)
        return nullptr;
    for (; *text != 0; ++text) {
        std::size_t i = 0;
        // Cannot run past the end of text: its terminator differs from the nonzero pattern unit
        // and ends the comparison.
        while (pattern[i] != 0 && text[i] == pattern[i])
            ++i;
        if (pattern[i] == 0)
            return text;
    }
    return nullptr;
}

double ParseDouble(const char16_t* text) {
    if (text == nullptr)
        return 0.0;
    const char16_t* p = text;
    while (*p == u' ')
        ++p;
    bool negative = false;
    p = ReadSign(p, negative);
    double value = 0.0;
    // Reading stops at the first character that does not fit, and what was read so far counts.
    for (; *p >= u'0' && *p <= u'9'; ++p)
        value = value * 10.0 + (*p - u'0');
    if (*p == u'.') {
        ++p;
        double fraction = 0.0;
        int k = 0;
        // Digits past the 300th add less than 10^-300: they are read over,
        // as taking them would overflow the fraction and give NaN.
        for (; *p >= u'0' && *p <= u'9'; ++p)
            if (k < 300) {
                fraction = fraction * 10.0 + (*p - u'0');
                ++k;
            }
        // The fraction is gathered as a whole number and scaled once by its digit count k: "1.25"
        // gives 1 + 25 * 10^-2.
        value += fraction * std::pow(10.0, -k);
    }
    if (*p == u'd' || *p == u'D' || *p == u'e' || *p == u'E') {
        ++p;
        bool negativeExponent = false;
        p = ReadSign(p, negativeExponent);
        std::uint32_t x = 0;
        for (; *p >= u'0' && *p <= u'9'; ++p)
            x = x * 10u + static_cast<std::uint32_t>(*p - u'0');
        // The exponent is kept unsigned, so a long one wraps; the cast to a signed type below
        // turns the negated value back into a negative power.
        if (negativeExponent)
            x = 0u - x;
        // Zero stays zero under any exponent (0 times infinity is NaN).
        if (value != 0.0)
            value *= std::pow(10.0, static_cast<double>(static_cast<std::int32_t>(x)));
    }
    return negative ? -value : value;
}

int HexTextToBytes(const char16_t* text, std::uint8_t* out, int n) {
    if (text == nullptr || out == nullptr || n < 1)
        return 0;
    int count = 0;
    // A character that is no hexadecimal digit counts as 0 instead of ending the conversion, so
    // "G1" gives the byte 0x01.
    auto digit = [](char16_t c) { return HexDigit(c) < 0 ? 0 : HexDigit(c); };
    while (count < n && text[0] != 0) {
        if (text[1] == 0) {
            out[count] = static_cast<std::uint8_t>(digit(text[0]) << 4);
            break;
        }
        out[count++] = static_cast<std::uint8_t>((digit(text[0]) << 4) | digit(text[1]));
        text += 2;
    }
    return count;
}

int IntToFullWidthText(std::int32_t value, char16_t* out, std::size_t size) {
    return IntegerToText(value, out, size, u'０', u'－');
}

int DoubleToText(double value, char16_t* out, std::size_t size) {
    FormatTo(out, size, u"%#g", value);
    return 1;
}

int BytesToHexText(const std::uint8_t* bytes, int n, char16_t* out, std::size_t size) {
    if (out == nullptr || size == 0)
        return 1;
    static const char16_t digits[] = u"0123456789abcdef";
    // Rounds the room before the terminator down to an even count, so a byte is never cut to one
    // digit. With size 6 the limit is 4: two bytes are written and out[4] takes the terminator.
    const std::size_t limit = (size - 1) & ~std::size_t{1};
    std::size_t written = 0;
    for (int i = 0; bytes != nullptr && i < n && written + 2 <= limit; ++i) {
        out[written++] = digits[bytes[i] >> 4];
        out[written++] = digits[bytes[i] & 0xF];
    }
    out[written] = 0;
    return 1;
}

int GuidToText(char16_t* out, const GUID* guid) {
    if (out == nullptr || guid == nullptr)
        return 0;
    const std::uint8_t* b = guid->Data4;
    // 37 is 32 digits, 4 hyphens and the terminator.
    FormatTo(out, 37, u"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", guid->Data1, guid->Data2, guid->Data3, b[0],
             b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
    return 1;
}

int TextToGuid(GUID* guid, const char16_t* text) {
    if (guid == nullptr || text == nullptr)
        return 0;
    static const int groups[5] = {8, 4, 4, 4, 12};
    std::uint8_t digits[32];
    int d = 0;
    const char16_t* p = text;
    // Checks the complete text before guid is touched, so a failed call leaves it unchanged.
    // Either case of digit is accepted; braces, blanks or trailing text are not.
    for (int g = 0; g < 5; ++g) {
        for (int i = 0; i < groups[g]; ++i, ++p) {
            const int v = HexDigit(*p);
            if (v < 0)
                return 0;
            digits[d++] = static_cast<std::uint8_t>(v);
        }
        if (g < 4 ? *p != u'-' : *p != 0)
            return 0;
        ++p;
    }
    auto field = [&](int from, int count) {
        std::uint32_t v = 0;
        for (int i = 0; i < count; ++i)
            v = (v << 4) | digits[from + i];
        return v;
    };
    guid->Data1 = field(0, 8);
    guid->Data2 = static_cast<std::uint16_t>(field(8, 4));
    guid->Data3 = static_cast<std::uint16_t>(field(12, 4));
    // Data4 takes digits 16 to 31 in text order: the fourth group fills its first two bytes, the
    // last group the other six.
    for (int i = 0; i < 8; ++i)
        guid->Data4[i] = static_cast<std::uint8_t>(field(16 + 2 * i, 2));
    return 1;
}

bool IsCharInSet(const char16_t* ch, const void* set, int elementWidth) {
    // The terminator belongs to no set, so the end of the text is neither forbidden at a line
    // start nor at a line end.
    if (ch == nullptr || set == nullptr || *ch == 0)
        return false;
    if (elementWidth == 1) {
        const auto low = static_cast<unsigned char>(*ch & 0xFF);
        for (const auto* s = static_cast<const unsigned char*>(set); *s != 0; ++s)
            if (*s == low)
                return true;
        return false;
    }
    return InList(*ch, static_cast<const char16_t*>(set));
}

// The line-breaking tables are compared by whole 16-bit units, the ASCII
// ones too: by its low byte alone 中 (U+4E2D) would be a '-'.
bool IsLineStartForbidden(const char16_t* ch) {
    static const char16_t ascii[] = u"-),.?>]}";
    static const char16_t closing[] = u"－、。，？＞」〕］｝〉》』】♪";
    static const char16_t smallKana[] = u"ぁぃぅぇぉっゃゅょゎヵんァィゥェォッャュョヮヶンー々ゝゞヽヾ";
    return IsCharInSet(ch, ascii, 2) || IsCharInSet(ch, closing, 2) || IsCharInSet(ch, smallKana, 2);
}

bool IsLineEndForbidden(const char16_t* ch) {
    static const char16_t ascii[] = u"([{<";
    static const char16_t opening[] = u"（「〔［｛〈《『【＜";
    return IsCharInSet(ch, ascii, 2) || IsCharInSet(ch, opening, 2);
}

std::uint32_t WideStringByteLength(const char16_t* text) {
    // Two bytes per UTF-16 unit, without the terminator; a buffer for a copy needs two bytes more.
    return WideStringLength(text) * 2;
}

std::uint32_t WideStringLength(const char16_t* text) {
    std::uint32_t n = 0;
    if (text != nullptr)
        while (text[n] != 0)
            ++n;
    return n;
}

char* WideToAnsi(char* out, const char16_t* text, int outSizeBytes) {
    if (out == nullptr || text == nullptr || outSizeBytes < 1)
        return nullptr;
    const auto size = static_cast<std::size_t>(outSizeBytes);
    std::size_t n = 0;
    for (const char16_t* p = text;; ++p) {
        unsigned char bytes[2] = {'?', 0};
        int len = platform::text::EncodeCp932Char(*p, bytes);
        if (len == 0) {
            // One replacement per character, a surrogate pair included.
            if ((p[0] & 0xFC00) == 0xD800 && (p[1] & 0xFC00) == 0xDC00)
                ++p;
            bytes[0] = '?';
            len = 1;
        }
        // Tested before writing, so a two-byte character is never split. The terminator passes
        // through this loop like other characters and needs its room too.
        if (n + static_cast<std::size_t>(len) > size) {
            out[0] = 0;
            return nullptr;
        }
        for (int i = 0; i < len; ++i)
            out[n++] = static_cast<char>(bytes[i]);
        if (*p == 0)
            return out;
    }
}

char16_t* AnsiToWide(char16_t* out, const char* text, int outSizeUnits) {
    if (out == nullptr || text == nullptr || outSizeUnits < 1)
        return nullptr;
    const auto size = static_cast<std::size_t>(outSizeUnits);
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    std::size_t n = 0;
    for (;;) {
        if (n >= size) {
            out[0] = 0;
            return nullptr;
        }
        // A lead byte may look at its second byte only when that is not the
        // terminator.
        const std::size_t available = p[0] != 0 && p[1] != 0 ? 2 : 1;
        char16_t u = 0;
        int used = platform::text::DecodeCp932Char(p, available, &u);
        if (used == 0) {
            u = u'\u30FB';
            // Moves on by one byte only, so the byte after an undecodable one gets its own
            // attempt.
            used = 1;
        }
        out[n++] = u;
        if (*p == 0)
            return out;
        p += used;
    }
}

// Cuts silently: the return value is out whether or not the text fitted, and null text gives an
// empty one.
char16_t* CopyWideStringBounded(char16_t* out, const char16_t* text, std::size_t size) {
    if (out == nullptr || size == 0)
        return out;
    std::size_t n = 0;
    if (text != nullptr)
        for (; n + 1 < size && text[n] != 0; ++n)
            out[n] = text[n];
    out[n] = 0;
    return out;
}

std::int32_t ParseInt32(const char16_t* text) {
    return ParseWithPrefix<std::int32_t>(text);
}
std::int64_t ParseInt64(const char16_t* text) {
    return ParseWithPrefix<std::int64_t>(text);
}
std::int32_t ParseInt32Decimal(const char16_t* text) {
    return ParseSingleBase<std::int32_t>(text, 10);
}
std::int32_t ParseInt32Hex(const char16_t* text) {
    return ParseSingleBase<std::int32_t>(text, 16);
}
std::int64_t ParseInt64Decimal(const char16_t* text) {
    return ParseSingleBase<std::int64_t>(text, 10);
}
std::int64_t ParseInt64Hex(const char16_t* text) {
    return ParseSingleBase<std::int64_t>(text, 16);
}

int Int32ToText(std::int32_t value, char16_t* out, std::size_t size) {
    return IntegerToText(value, out, size, u'0', u'-');
}

int Int64ToText(std::int64_t value, char16_t* out, std::size_t size) {
    return IntegerToText(value, out, size, u'0', u'-');
}

char16_t* ReplaceAll(char16_t* buffer, std::size_t capacity, const char16_t* pattern, const char16_t* replacement) {
    if (buffer == nullptr || capacity == 0 || pattern == nullptr || replacement == nullptr)
        return nullptr;
    std::size_t length = 0;
    // Bounded by capacity, so a buffer without a terminator is not read past its end.
    while (length < capacity && buffer[length] != 0)
        ++length;
    const std::size_t p = WideStringLength(pattern);
    const std::size_t r = WideStringLength(replacement);
    // An empty pattern would match everywhere without advancing, and the search below would not
    // end.
    if (length == 0 || p == 0)
        return nullptr;
    std::vector<std::size_t> matches;
    for (std::size_t i = 0; i + p <= length;) {
        std::size_t k = 0;
        while (k < p && buffer[i + k] == pattern[k])
            ++k;
        if (k == p) {
            matches.push_back(i);
            // Continues behind the match, so matches cannot overlap: replacing "aa" by "b" in
            // "aaa" gives "ba".
            i += p;
        } else {
            ++i;
        }
    }
    if (matches.empty())
        return nullptr;
    // Built apart from buffer because a longer replacement would overwrite text not yet copied.
    // Inserted text is not searched again, as the matches were fixed beforehand.
    std::vector<char16_t> work;
    work.reserve(length - matches.size() * p + matches.size() * r + 2);
    std::size_t m = 0;
    for (std::size_t i = 0; i < length;) {
        if (m < matches.size() && matches[m] == i) {
            work.insert(work.end(), replacement, replacement + r);
            i += p;
            ++m;
        } else {
            work.push_back(buffer[i++]);
        }
    }
    if (work.size() + 1 > capacity) {
        buffer[0] = 0;
        return nullptr;
    }
    std::copy(work.begin(), work.end(), buffer);
    buffer[work.size()] = 0;
    return buffer;
}
