#pragma once
// The engine's printf-style formatter. Formats keep their Windows meanings:
//
//   %[flags][width][.precision][length]conversion
//   flags       - + space # 0
//   width       digits or * (taken from an integer argument; negative means -)
//   precision   .digits or .* (a negative * precision counts as none)
//   length      hh h l ll I64 I32 I w
//               hh 8-bit, h 16-bit, none and l and I32 32-bit (long is 32 bits,
//               as on Windows), ll and I64 and I 64-bit; h, l and w also pick
//               the width of a %s or %c argument on Windows and change nothing
//               here, where every string is formatted by its own type
//   d i         signed decimal of the length's width
//   u o x X     unsigned decimal, octal, hexadecimal of the length's width
//   c           one character (an integer or character argument)
//   s S         a string: const char16_t*, std::u16string(_view) or
//               const char*, std::string(_view); in a wide format %s expects a
//               wide and %S a narrow string, in a narrow format the other way
//               round, but each is formatted by its actual type; narrow text
//               is code page 932. A null pointer prints "(null)"
//   e E f g G   floating point (float or double)
//   p           pointer as 16 upper-case hexadecimal digits
//   %           a percent sign
//
// Integer arguments of any width fit every integer conversion: the value is
// cut to the length's width, as Windows reads it. A conversion whose argument
// has the wrong kind writes "%!c(mismatch)" for conversion c, a missing
// argument "%!c(missing)", and an unknown conversion (%n among them)
// "%!c(unsupported)". Extra arguments are ignored.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace text_format {

struct Arg {
    enum class Kind : std::uint8_t { Signed, Unsigned, Float, Narrow, Wide, Pointer };
    Kind kind;
    union {
        std::int64_t i;
        std::uint64_t u;
        double d;
        const void* p;
        const char* narrow;
        const char16_t* wide;
    };
    // Length of a string argument, or npos for a terminated one.
    std::size_t length = std::string::npos;
    // A char or char16_t argument, for %c across the two widths.
    enum class Char : std::uint8_t { None, Narrow, Wide } character = Char::None;
};

inline Arg MakeArg(const char16_t* s) {
    Arg a{Arg::Kind::Wide, {}};
    a.wide = s;
    return a;
}
inline Arg MakeArg(const char* s) {
    Arg a{Arg::Kind::Narrow, {}};
    a.narrow = s;
    return a;
}
inline Arg MakeArg(std::u16string_view s) {
    Arg a{Arg::Kind::Wide, {}};
    a.wide = s.data();
    a.length = s.size();
    return a;
}
inline Arg MakeArg(std::string_view s) {
    Arg a{Arg::Kind::Narrow, {}};
    a.narrow = s.data();
    a.length = s.size();
    return a;
}
inline Arg MakeArg(const std::u16string& s) {
    return MakeArg(std::u16string_view(s));
}
inline Arg MakeArg(const std::string& s) {
    return MakeArg(std::string_view(s));
}
inline Arg MakeArg(std::nullptr_t) {
    Arg a{Arg::Kind::Pointer, {}};
    a.p = nullptr;
    return a;
}
template <class T>
requires std::integral<T> Arg MakeArg(T v) {
    Arg a{std::is_signed_v<T> ? Arg::Kind::Signed : Arg::Kind::Unsigned, {}};
    if constexpr (std::is_signed_v<T>)
        a.i = v;
    else
        a.u = v;
    if constexpr (std::is_same_v<T, char>)
        a.character = Arg::Char::Narrow;
    if constexpr (std::is_same_v<T, char16_t>)
        a.character = Arg::Char::Wide;
    return a;
}
template <class T>
requires std::is_enum_v<T> Arg MakeArg(T v) {
    return MakeArg(static_cast<std::underlying_type_t<T>>(v));
}
template <class T>
requires std::floating_point<T> Arg MakeArg(T v) {
    Arg a{Arg::Kind::Float, {}};
    a.d = static_cast<double>(v);
    return a;
}
template <class T>
requires(!std::is_same_v<std::remove_cv_t<T>, char> && !std::is_same_v<std::remove_cv_t<T>, char16_t>) Arg
    MakeArg(T* v) {
    Arg a{Arg::Kind::Pointer, {}};
    a.p = const_cast<const void*>(static_cast<const volatile void*>(v));
    return a;
}

void FormatInto(std::u16string& out, const char16_t* format, const Arg* args, std::size_t count);
void FormatInto(std::string& out, const char* format, const Arg* args, std::size_t count);

} // namespace text_format

template <class... Args> std::u16string Format(const char16_t* format, const Args&... args) {
    std::u16string out;
    const text_format::Arg list[sizeof...(Args) + 1] = {text_format::MakeArg(args)..., text_format::MakeArg(0)};
    text_format::FormatInto(out, format, list, sizeof...(Args));
    return out;
}

template <class... Args> std::string Format(const char* format, const Args&... args) {
    std::string out;
    const text_format::Arg list[sizeof...(Args) + 1] = {text_format::MakeArg(args)..., text_format::MakeArg(0)};
    text_format::FormatInto(out, format, list, sizeof...(Args));
    return out;
}

// Formats into buffer[0..size): at most size - 1 units and a terminator
// (nothing at all for size 0). Returns the length of the whole formatted text,
// so a result of size or more means the text was cut.
template <class... Args>
std::size_t FormatTo(char16_t* buffer, std::size_t size, const char16_t* format, const Args&... args) {
    const std::u16string text = Format(format, args...);
    if (buffer != nullptr && size > 0)
        buffer[text.copy(buffer, size - 1)] = 0;
    return text.size();
}

template <class... Args> std::size_t FormatTo(char* buffer, std::size_t size, const char* format, const Args&... args) {
    const std::string text = Format(format, args...);
    if (buffer != nullptr && size > 0)
        buffer[text.copy(buffer, size - 1)] = 0;
    return text.size();
}
