/*
 * Applies printf-style formats written by scripts to script values. Walk splits a format into
 * literal text and conversions, ParseConversion takes a conversion apart, and Rebuild makes a new
 * one that fits the type of the value before the engine's Format sees it. FormatScriptValue picks
 * the path by the type of the variable. PrintFormatValues does its own splitting, because there a
 * conversion takes its own value, and hands the pieces to FormatScriptValue.
 */
#include "script/builtin/format/value_format.h"

#include <algorithm>

#include "core/text/format.h"
#include "core/text/wide_string.h"

namespace script_format {
namespace {

// A loose test that finds the extent of a conversion; ParseConversion checks the order later. "*"
// is not in the set, so it ends a conversion as its letter: "%*d" with 5 writes the default "5"
// and then a literal "d".
bool IsConversionFlag(char16_t c) {
    return (c >= u'0' && c <= u'9') || c == u'.' || c == u'+' || c == u'-' || c == u'#' || c == u' ';
}

// The length part of a conversion at format[pos]: its size, and whether it
// asks for 64 bits.
std::size_t LengthPrefix(std::u16string_view format, std::size_t pos, bool* wide, bool* half, bool* byte) {
    auto at = [&](std::size_t i) { return pos + i < format.size() ? format[pos + i] : u'\0'; };
    *wide = *half = *byte = false;
    // Longer prefixes are tested before the shorter ones they begin with. With "h" first, "%hhd"
    // would end at the second "h" and leave "d" as literal text. at() gives a null character past
    // the end, so these tests need no bounds checks.
    if (at(0) == u'h' && at(1) == u'h') {
        *byte = true;
        return 2;
    }
    if (at(0) == u'h') {
        *half = true;
        return 1;
    }
    if (at(0) == u'l' && at(1) == u'l') {
        *wide = true;
        return 2;
    }
    if (at(0) == u'l' || at(0) == u'w')
        return 1;
    if (at(0) == u'I' && at(1) == u'6' && at(2) == u'4') {
        *wide = true;
        return 3;
    }
    if (at(0) == u'I' && at(1) == u'3' && at(2) == u'2')
        return 3;
    // Only "ll" and "I64" ask for 64 bits; "I" alone is read as a length
    // and changes nothing.
    if (at(0) == u'I')
        return 1;
    return 0;
}

// One parsed conversion, rebuilt in a form the engine's formatter reads the
// same way: flags, width, precision, length and letter, nothing else.
struct Conversion {
    std::u16string flags;
    int width = -1;
    int precision = -1;
    bool wide = false, half = false, byte = false;
    bool wellFormed = true;
    char16_t letter = 0;
};

// Keeps hostile widths from asking for huge texts: every result is cut far
// below this anyway.
constexpr int kMaxField = 4096;

Conversion ParseConversion(std::u16string_view text) {
    // text starts with "%" and ends with the letter.
    Conversion c;
    std::size_t i = 1;
    while (i < text.size() &&
           (text[i] == u'-' || text[i] == u'+' || text[i] == u' ' || text[i] == u'#' || text[i] == u'0')) {
        if (c.flags.find(text[i]) == std::u16string::npos)
            c.flags.push_back(text[i]);
        ++i;
    }
    auto digits = [&](int& value) {
        bool any = false;
        value = 0;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
            // Capping at every digit keeps a long run of digits from overflowing int.
            value = std::min(kMaxField, value * 10 + (text[i] - u'0'));
            ++i;
            any = true;
        }
        return any;
    };
    int width = 0;
    if (digits(width))
        c.width = width;
    if (i < text.size() && text[i] == u'.') {
        ++i;
        int precision = 0;
        // The result is ignored on purpose: a dot without digits means precision 0, as in C, so
        // "%.f" differs from "%f", where precision stays -1.
        digits(precision);
        c.precision = precision;
    }
    i += LengthPrefix(text, i, &c.wide, &c.half, &c.byte);
    // Anything left before the letter ("%5-3d", "%1.2.3f") is no printf form.
    if (i + 1 != text.size())
        c.wellFormed = false;
    c.letter = text.back();
    return c;
}

// Writes the parts in the order printf expects and leaves out a width or precision of -1.
// "%08.3I64d" comes back as "%08.3lld" when length is "ll".
std::u16string Rebuild(const Conversion& c, const char16_t* length, char16_t letter) {
    std::u16string f = u"%" + c.flags;
    if (c.width >= 0)
        f += Format(u"%d", c.width);
    if (c.precision >= 0)
        f += Format(u".%d", c.precision);
    f += length;
    f.push_back(letter);
    return f;
}

bool IsIntegerLetter(char16_t c) {
    return c == u'd' || c == u'i' || c == u'u' || c == u'o' || c == u'x' || c == u'X' || c == u'c';
}

bool IsFloatLetter(char16_t c) {
    return c == u'e' || c == u'E' || c == u'f' || c == u'g' || c == u'G';
}

bool IsTextLetter(char16_t c) {
    return c == u's' || c == u'S';
}

std::u16string IntegerDefault(std::int64_t value) {
    return Format(u"%lld", value);
}

std::u16string FloatDefault(double value) {
    return Format(u"%#g", value);
}

std::u16string IntegerConversion(std::u16string_view text, std::int64_t value) {
    const Conversion c = ParseConversion(text);
    if (!c.wellFormed || !IsIntegerLetter(c.letter))
        return IntegerDefault(value);
    // Integers print their low 32 bits unless the conversion asks for 64.
    const char16_t* length = c.wide ? u"ll" : c.half ? u"h" : c.byte ? u"hh" : u"";
    if (c.letter == u'c')
        return Format(Rebuild(c, u"", u'c').c_str(), static_cast<char16_t>(value & 0xFFFF));
    return Format(Rebuild(c, length, c.letter).c_str(), value);
}

std::u16string FloatConversion(std::u16string_view text, double value) {
    const Conversion c = ParseConversion(text);
    if (!c.wellFormed || !IsFloatLetter(c.letter))
        return FloatDefault(value);
    // The length is dropped because value is a double whatever the script wrote: "%lf" and "%hf"
    // both become "%f".
    return Format(Rebuild(c, u"", c.letter).c_str(), value);
}

std::u16string TextConversion(std::u16string_view text, std::u16string_view value) {
    const Conversion c = ParseConversion(text);
    if (!c.wellFormed || !IsTextLetter(c.letter))
        return std::u16string(value);
    return Format(Rebuild(c, u"", u's').c_str(), value);
}

// Walks a format of literal text and conversions, formatting each
// conversion with convert.
template <class Convert> std::u16string Walk(std::u16string_view format, std::size_t limit, Convert convert) {
    std::u16string out;
    std::size_t i = 0;
    while (i < format.size() && out.size() < limit) {
        const char16_t ch = format[i];
        if (ch != u'%') {
            out.push_back(ch);
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == u'%') {
            out.push_back(u'%');
            i += 2;
            continue;
        }
        const std::size_t end = FindConversionEnd(format, i);
        // The format ended inside a conversion, which is dropped: "100%" writes "100".
        if (end == std::u16string_view::npos)
            break;
        const std::u16string_view conversion = format.substr(i, end - i);
        if (conversion.size() <= kMaxConversionLength) {
            // Catches a percent sign with flags or width before it, such as "%5%", which the "%%"
            // test above does not match. It writes a bare "%" and does not call convert.
            if (conversion.back() == u'%')
                out.push_back(u'%');
            else
                out += convert(conversion);
        }
        i = end;
    }
    // The loop tests the limit before a piece is added, so the last piece can overshoot it, for
    // instance through a large width.
    if (out.size() > limit)
        out.resize(limit);
    return out;
}

// Rounds 2 * characters + 10 down to a multiple of 8 and takes off one: 5 characters give 20, then
// 16, then 15, and an empty text gives 7. The result is above twice the length, so a plain "%s" is
// not cut.
std::size_t TextLimit(std::size_t characters) {
    return (2 * characters + 10) / 8 * 8 - 1;
}

} // namespace

std::size_t FindConversionEnd(std::u16string_view format, std::size_t pos) {
    std::size_t i = pos + 1;
    while (i < format.size() && IsConversionFlag(format[i]))
        ++i;
    bool wide, half, byte;
    // The flags are not used here, just the size. ParseConversion calls the same function, so both
    // agree on where the letter stands.
    i += LengthPrefix(format, i, &wide, &half, &byte);
    if (i >= format.size())
        return std::u16string_view::npos;
    return i + 1;
}

std::u16string FormatInteger(std::u16string_view format, std::int64_t value) {
    return Walk(format, kMaxNumberText, [&](std::u16string_view c) { return IntegerConversion(c, value); });
}

std::u16string FormatFloat(std::u16string_view format, double value) {
    return Walk(format, kMaxNumberText, [&](std::u16string_view c) { return FloatConversion(c, value); });
}

std::u16string FormatText(std::u16string_view format, std::u16string_view text) {
    return Walk(format, TextLimit(text.size()), [&](std::u16string_view c) { return TextConversion(c, text); });
}

std::int32_t FormatScriptValue(std::u16string& output, const char16_t* format, const variable& value) {
    switch (value.GetType()) {
    case VariableType_Integer: {
        const std::int64_t v = value.GetInteger();
        output += format != nullptr ? FormatInteger(format, v) : IntegerDefault(v);
        return VariableType_Integer;
    }
    case VariableType_Float: {
        const double v = value.GetFloat();
        output += format != nullptr ? FormatFloat(format, v) : FloatDefault(v);
        return VariableType_Float;
    }
    case VariableType_String: {
        const std::u16string v = value.GetString();
        output += format != nullptr ? FormatText(format, v) : v;
        return VariableType_String;
    }
    default:
        return 0;
    }
}

void PrintFormatValues(std::u16string& output, std::u16string_view format, std::uint32_t count,
                       const std::function<smart_ptr<variable>()>& pop) {
    std::size_t i = 0;
    while (i < format.size()) {
        const char16_t ch = format[i];
        if (ch != u'%') {
            output.push_back(ch);
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == u'%') {
            output.push_back(u'%');
            i += 2;
            continue;
        }
        const std::size_t end = FindConversionEnd(format, i);
        // Leaves the loop rather than the function, so the values not yet taken are still popped
        // below.
        if (end == std::u16string_view::npos)
            break;
        if (count > 0) {
            // A conversion too long to use still takes its value, so the
            // later conversions keep theirs.
            smart_ptr<variable> value = pop();
            --count;
            // FormatScriptValue takes a null-terminated format, which a view into the middle of
            // format is not, so the piece is copied.
            const std::u16string conversion(format.substr(i, end - i));
            if (conversion.size() <= kMaxConversionLength && value)
                FormatScriptValue(output, conversion.c_str(), *value);
        }
        i = end;
    }
    // The caller announced count values, and they have to be taken whether or not the format used
    // them.
    for (; count > 0; --count)
        pop();
}

} // namespace script_format
