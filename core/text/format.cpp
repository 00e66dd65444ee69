/*
 * Expands printf-style format strings into UTF-16 or narrow (code page 932) text from an array of
 * typed arguments. FormatImpl copies literal units, lets ParseDirective fill a Directive at a
 * percent sign, takes star values and then the value from the arguments in order, and appends the
 * resulting body with its padding. The recorded kind of an argument decides how it is read, so a
 * wrong or missing one becomes a marker in the text instead of a misread value. Numbers are built
 * as ASCII and then widened, while strings and characters go through overloads picked by the
 * output's unit type.
 */
#include "core/text/format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/text/cp932.h"

namespace text_format {
namespace {

// Keeps a hostile width or precision from asking for gigabytes.
constexpr int kMaxField = 1 << 16;

// Filled by ParseDirective, with star values added later by FormatImpl. A precision of -1 means
// none was given, which differs from 0: it selects six decimals for floats, at least one digit for
// integers and no cut for strings. conv stays 0 when the format ends inside a directive.
struct Directive {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int width = 0;
    int precision = -1;
    bool widthStar = false, precisionStar = false;
    int bits = 32;
    char conv = 0;
};

bool IsInteger(const Arg& a) {
    return a.kind == Arg::Kind::Signed || a.kind == Arg::Kind::Unsigned;
}

bool IsString(const Arg& a) {
    return a.kind == Arg::Kind::Narrow || a.kind == Arg::Kind::Wide;
}

// Signed values are held sign-extended to 64 bits, so an int of -1 gives sixty-four one bits;
// FormatInteger cuts them to the directive's width, %p keeps them whole.
std::uint64_t Bits(const Arg& a) {
    return a.kind == Arg::Kind::Signed ? static_cast<std::uint64_t>(a.i) : a.u;
}

std::uint64_t Address(const Arg& a) {
    const void* p = a.kind == Arg::Kind::Narrow ? static_cast<const void*>(a.narrow)
                    : a.kind == Arg::Kind::Wide ? static_cast<const void*>(a.wide)
                                                : a.p;
    return reinterpret_cast<std::uintptr_t>(p);
}

// Needs IsString to hold, because a kind other than Narrow is read through the wide pointer. The
// pointer is tested, not the length.
bool IsNullString(const Arg& a) {
    return a.kind == Arg::Kind::Narrow ? a.narrow == nullptr : a.wide == nullptr;
}

std::string Marker(char conv, const char* what) {
    std::string m = "%!";
    // A format that ends right after the percent sign has no conversion to show and gives
    // "%!(unsupported)".
    if (conv != 0)
        m += conv;
    m += '(';
    m += what;
    m += ')';
    return m;
}

template <class CharT> void AppendAscii(std::basic_string<CharT>& out, const std::string& s) {
    for (char c : s)
        out.push_back(static_cast<CharT>(static_cast<unsigned char>(c)));
}

template <class CharT> void Pad(std::basic_string<CharT>& out, std::size_t n, CharT c) {
    out.append(n, c);
}

// Places body in a field of the directive's width.
template <class CharT>
void AppendField(std::basic_string<CharT>& out, const Directive& s, const std::basic_string<CharT>& body) {
    // Width counts output units, so a two-byte character fills two places in narrow text. A body
    // longer than the field is kept whole.
    const std::size_t width = static_cast<std::size_t>(s.width);
    const std::size_t fill = body.size() < width ? width - body.size() : 0;
    if (!s.left)
        Pad(out, fill, static_cast<CharT>(' '));
    out += body;
    if (s.left)
        Pad(out, fill, static_cast<CharT>(' '));
}

std::string FormatInteger(const Directive& s, std::uint64_t raw) {
    // Shifting a 64-bit value by 64 is undefined, hence the separate case for the full mask.
    const std::uint64_t mask = s.bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << s.bits) - 1;
    std::uint64_t v = raw & mask;
    bool negative = false;
    const bool isSigned = s.conv == 'd' || s.conv == 'i';
    // The sign is the top bit of the cut value. With %hhd, 200 is 0xC8, which negates to 0x38 and
    // prints as -56; staying unsigned lets the lowest value, 0x80, come out as -128 without
    // overflow.
    if (isSigned && (v >> (s.bits - 1)) != 0) {
        negative = true;
        v = (~v + 1) & mask;
    }
    const unsigned base = s.conv == 'o' ? 8 : (s.conv == 'x' || s.conv == 'X') ? 16 : 10;
    const char* digitSet = s.conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string digits;
    // Zero yields no digits here. It gets its "0" below only when no precision was given, so %.0d
    // of 0 prints nothing, as in C.
    for (std::uint64_t n = v; n != 0; n /= base)
        digits.insert(digits.begin(), digitSet[n % base]);
    if (s.precision < 0 && digits.empty())
        digits = "0";
    if (s.precision > 0 && digits.size() < static_cast<std::size_t>(s.precision))
        digits.insert(0, static_cast<std::size_t>(s.precision) - digits.size(), '0');
    std::string prefix;
    if (isSigned)
        prefix = negative ? "-" : s.plus ? "+" : s.space ? " " : "";
    if (s.alt && v != 0 && base == 16)
        prefix = s.conv == 'X' ? "0X" : "0x";
    // Runs after the precision zeros so that a leading 0 is not doubled: %#.3o of 8 is already
    // "010", while %#.0o of 0 becomes "0".
    if (s.alt && base == 8 && (digits.empty() || digits[0] != '0'))
        digits.insert(digits.begin(), '0');
    const std::size_t len = prefix.size() + digits.size();
    const std::size_t width = static_cast<std::size_t>(s.width);
    // Zeros go between prefix and digits, so %06d of -42 gives "-00042". A left flag or a
    // precision turns this off, and AppendField pads with spaces instead.
    if (s.zero && !s.left && s.precision < 0 && len < width)
        digits.insert(0, width - len, '0');
    return prefix + digits;
}

// The C library formats the one double, with a C format built here from the
// directive; no caller's format ever reaches it.
std::string FormatFloat(const Directive& s, double d) {
    std::string f = "%";
    if (s.left)
        f += '-';
    if (s.plus)
        f += '+';
    if (s.space)
        f += ' ';
    if (s.alt)
        f += '#';
    if (s.zero)
        f += '0';
    f += "*.*";
    f += s.conv;
    const int precision = s.precision < 0 ? 6 : s.precision;
    // The first call only measures, since %f of a large double can run to hundreds of digits.
    // Width and precision travel as the two star arguments: %08.2f becomes "%0*.*f" with 8 and 2.
    const int n = std::snprintf(nullptr, 0, f.c_str(), s.width, precision, d);
    if (n <= 0)
        return std::string();
    std::vector<char> buf(static_cast<std::size_t>(n) + 1);
    std::snprintf(buf.data(), buf.size(), f.c_str(), s.width, precision, d);
    return std::string(buf.data(), static_cast<std::size_t>(n));
}

std::string FormatPointer(std::uint64_t v) {
    static const char* const hex = "0123456789ABCDEF";
    std::string body(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4)
        body[static_cast<std::size_t>(i)] = hex[v & 0xF];
    return body;
}

// The limit is checked before the unit is read, so an array without a terminator can be passed if
// it holds at least limit units.
template <class CharT> std::size_t BoundedLength(const CharT* p, std::size_t limit) {
    std::size_t n = 0;
    while (n < limit && p[n] != 0)
        ++n;
    return n;
}

// The text of a string argument in the output's width, cut to at most
// `limit` output units.
void StringText(const Arg& a, std::size_t limit, std::u16string& out) {
    if (a.kind == Arg::Kind::Wide) {
        const std::size_t n = a.length != std::string::npos ? std::min(a.length, limit) : BoundedLength(a.wide, limit);
        out.assign(a.wide, n);
        return;
    }
    // A byte gives at most one unit, so 2 * limit bytes are always enough.
    const std::size_t readLimit = limit > std::string::npos / 2 ? std::string::npos : limit * 2;
    // out must come in empty, as the loop below measures the limit against its whole size.
    const std::size_t n =
        a.length != std::string::npos ? std::min(a.length, readLimit) : BoundedLength(a.narrow, readLimit);
    const auto* p = reinterpret_cast<const unsigned char*>(a.narrow);
    for (std::size_t i = 0; i < n && out.size() < limit;) {
        char16_t u = 0;
        // Passing the bytes left keeps a lead byte at the end from pulling in a byte beyond the
        // text. A failed decode skips one byte, so decoding can resume at the next.
        const int used = platform::text::DecodeCp932Char(p + i, n - i, &u);
        if (used == 0) {
            out.push_back(u'?');
            ++i;
        } else {
            out.push_back(u);
            i += static_cast<std::size_t>(used);
        }
    }
}

// Adds a whole character or nothing: a two-byte character that would cross the limit is dropped
// rather than split. The limit applies to the total size of out.
void AppendCp932(std::string& out, char16_t u, std::size_t limit) {
    unsigned char b[2];
    const int n = platform::text::EncodeCp932Char(u, b);
    if (n == 0) {
        if (out.size() < limit)
            out.push_back('?');
    } else if (out.size() + static_cast<std::size_t>(n) <= limit) {
        out.append(reinterpret_cast<const char*>(b), static_cast<std::size_t>(n));
    }
}

void StringText(const Arg& a, std::size_t limit, std::string& out) {
    if (a.kind == Arg::Kind::Narrow) {
        const std::size_t n =
            a.length != std::string::npos ? std::min(a.length, limit) : BoundedLength(a.narrow, limit);
        out.assign(a.narrow, n);
        return;
    }
    // A surrogate pair uses two units for one output byte, so twice the limit is scanned. Doubling
    // cannot overflow, because a limit other than npos comes from a precision of at most
    // kMaxField.
    const std::size_t n = a.length != std::string::npos
                              ? a.length
                              : BoundedLength(a.wide, limit == std::string::npos ? limit : limit * 2);
    for (std::size_t i = 0; i < n && out.size() < limit; ++i) {
        const std::size_t before = out.size();
        AppendCp932(out, a.wide[i], limit);
        // No growth means the next character did not fit. Stopping here keeps a later one-byte
        // character from slipping into the gap: with limit 3, two two-byte characters give 2 bytes
        // and the text ends.
        if (out.size() == before)
            break;
        // One replacement for the whole surrogate pair.
        if ((a.wide[i] & 0xFC00) == 0xD800 && i + 1 < n && (a.wide[i + 1] & 0xFC00) == 0xDC00)
            ++i;
    }
}

// A char is decoded as a single code page 932 byte, so a lone lead byte becomes '?'. Plain
// integers and char16_t values are taken as a UTF-16 unit.
void CharText(const Arg& a, std::u16string& out) {
    if (a.character == Arg::Char::Narrow) {
        const unsigned char b = static_cast<unsigned char>(Bits(a));
        char16_t u = 0;
        out.push_back(platform::text::DecodeCp932Char(&b, 1, &u) == 1 ? u : u'?');
    } else {
        out.push_back(static_cast<char16_t>(Bits(a) & 0xFFFF));
    }
}

// A char16_t is encoded and may give two bytes; a plain integer supplies its low byte unchanged.
void CharText(const Arg& a, std::string& out) {
    if (a.character == Arg::Char::Wide)
        AppendCp932(out, static_cast<char16_t>(Bits(a) & 0xFFFF), std::string::npos);
    else
        out.push_back(static_cast<char>(Bits(a) & 0xFF));
}

// Expects f just past the percent sign and returns the position after the conversion.
template <class CharT> const CharT* ParseDirective(const CharT* f, Directive& s) {
    for (;; ++f) {
        if (*f == '-')
            s.left = true;
        else if (*f == '+')
            s.plus = true;
        else if (*f == ' ')
            s.space = true;
        else if (*f == '#')
            s.alt = true;
        else if (*f == '0')
            s.zero = true;
        else
            break;
    }
    if (*f == '*') {
        s.widthStar = true;
        ++f;
    } else {
        // Clamping at each digit keeps the product within int however many digits follow.
        for (; *f >= '0' && *f <= '9'; ++f)
            s.width = std::min(kMaxField, s.width * 10 + static_cast<int>(*f - '0'));
    }
    if (*f == '.') {
        ++f;
        s.precision = 0;
        if (*f == '*') {
            s.precisionStar = true;
            ++f;
        } else {
            for (; *f >= '0' && *f <= '9'; ++f)
                s.precision = std::min(kMaxField, s.precision * 10 + static_cast<int>(*f - '0'));
        }
    }
    // Longer prefixes are tested first, or "hh" would be taken as "h" and "I64" as "I". Later
    // units are read only after the earlier ones match, so the terminator is not passed.
    if (f[0] == 'h' && f[1] == 'h') {
        s.bits = 8;
        f += 2;
    } else if (f[0] == 'h') {
        s.bits = 16;
        ++f;
    } else if (f[0] == 'l' && f[1] == 'l') {
        s.bits = 64;
        f += 2;
    } else if (f[0] == 'l' || f[0] == 'w') {
        ++f;
    } else if (f[0] == 'I' && f[1] == '6' && f[2] == '4') {
        s.bits = 64;
        f += 3;
    } else if (f[0] == 'I' && f[1] == '3' && f[2] == '2') {
        f += 3;
    } else if (f[0] == 'I') {
        s.bits = 64;
        ++f;
    }
    const auto c = static_cast<std::uint32_t>(*f);
    // Without the range check, narrowing could turn a wide unit such as U+0164 into 'd'. '?' is
    // not a supported conversion, so these end up as a marker.
    s.conv = c < 0x80 ? static_cast<char>(c) : '?';
    // Staying on the terminator lets the loop in FormatImpl end there.
    return *f == 0 ? f : f + 1;
}

bool Supported(char c) {
    // strchr also finds the terminator, so 0 has to be ruled out first.
    return c != 0 && std::strchr("diuoxXcsSeEfgGp%", c) != nullptr;
}

template <class CharT>
void FormatImpl(std::basic_string<CharT>& out, const CharT* f, const Arg* args, std::size_t count) {
    if (f == nullptr)
        return;
    std::size_t next = 0;
    while (*f != 0) {
        if (*f != '%') {
            out.push_back(*f++);
            continue;
        }
        Directive s;
        f = ParseDirective(f + 1, s);
        if (!Supported(s.conv)) {
            AppendAscii(out, Marker(s.conv, "unsupported"));
            continue;
        }
        // Handled before the stars, so a percent sign consumes no argument even when written with
        // a width.
        if (s.conv == '%') {
            out.push_back(static_cast<CharT>('%'));
            continue;
        }
        bool bad = false;
        // On failure the marker is already written, and the caller just moves on to the next
        // directive.
        auto take = [&](const Arg*& a) {
            if (next >= count) {
                AppendAscii(out, Marker(s.conv, "missing"));
                return false;
            }
            a = &args[next++];
            return true;
        };
        const Arg* a = nullptr;
        if (s.widthStar) {
            if (!take(a))
                continue;
            // A wrong star argument is only noted here; the value is still taken below, so later
            // directives keep their own arguments.
            if (!IsInteger(*a)) {
                bad = true;
            } else {
                const auto w = static_cast<std::int32_t>(Bits(*a));
                s.left = s.left || w < 0;
                // Negating in 64 bits avoids the overflow that the lowest 32-bit value would
                // cause. A width of -5 becomes 5 with left set.
                s.width = static_cast<int>(std::min<std::int64_t>(kMaxField, w < 0 ? -std::int64_t{w} : w));
            }
        }
        if (s.precisionStar) {
            if (!take(a))
                continue;
            if (!IsInteger(*a)) {
                bad = true;
            } else {
                const auto p = static_cast<std::int32_t>(Bits(*a));
                s.precision = p < 0 ? -1 : std::min(kMaxField, static_cast<int>(p));
            }
        }
        if (!take(a))
            continue;
        std::basic_string<CharT> body;
        switch (s.conv) {
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            if (!IsInteger(*a))
                bad = true;
            else
                AppendAscii(body, FormatInteger(s, Bits(*a)));
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
            if (a->kind != Arg::Kind::Float)
                bad = true;
            else
                AppendAscii(body, FormatFloat(s, a->d));
            break;
        case 'p':
            if (a->kind == Arg::Kind::Float)
                bad = true;
            else if (IsString(*a) || a->kind == Arg::Kind::Pointer)
                AppendAscii(body, FormatPointer(Address(*a)));
            else
                AppendAscii(body, FormatPointer(Bits(*a)));
            break;
        case 'c':
            if (!IsInteger(*a))
                bad = true;
            else
                CharText(*a, body);
            break;
        default: // s, S
            if (!IsString(*a)) {
                bad = true;
            } else {
                // The precision also cuts the null text: %.3s of a null pointer prints "(nu".
                const std::size_t limit = s.precision < 0 ? std::string::npos : static_cast<std::size_t>(s.precision);
                if (IsNullString(*a)) {
                    AppendAscii(body, std::string("(null)").substr(0, limit));
                } else {
                    StringText(*a, limit, body);
                }
            }
            break;
        }
        if (bad)
            AppendAscii(out, Marker(s.conv, "mismatch"));
        else if (s.conv == 'e' || s.conv == 'E' || s.conv == 'f' || s.conv == 'g' || s.conv == 'G')
            out += body; // the C library already placed it in its field
        else
            AppendField(out, s, body);
    }
}

} // namespace

// Appends to out without clearing it, and a null format leaves it unchanged. count must leave out
// the extra element that Format places at the end of its list.
void FormatInto(std::u16string& out, const char16_t* format, const Arg* args, std::size_t count) {
    FormatImpl(out, format, args, count);
}

void FormatInto(std::string& out, const char* format, const Arg* args, std::size_t count) {
    FormatImpl(out, format, args, count);
}

} // namespace text_format
