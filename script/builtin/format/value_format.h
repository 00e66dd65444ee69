#pragma once
// Script formats: printf-style conversions that scripts write, parsed here
// and formatted through the engine's formatter, so no script text reaches a
// C library printf. A conversion is "%", then any of the digits, ".", "+",
// "-", "#" and space, then an optional length (hh h ll l I64 I32 I w), then
// one letter. A letter that does not suit the value writes the value in its
// type's default form; "n" and "*" are never honoured.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/memory/smart_ptr.h"
#include "script/vm/variable.h"

namespace script_format {

// A conversion of more characters is dropped.
inline constexpr std::size_t kMaxConversionLength = 15;
// Formatted integers and doubles hold at most this many characters.
inline constexpr std::size_t kMaxNumberText = 63;

// The end of the conversion that starts with the "%" at format[pos], or npos
// when the format ends inside it.
std::size_t FindConversionEnd(std::u16string_view format, std::size_t pos);

// The format applied to one value; every conversion of the format gets the
// same value. The results are cut to the formatter's limits.
std::u16string FormatInteger(std::u16string_view format, std::int64_t value);
std::u16string FormatFloat(std::u16string_view format, double value);
std::u16string FormatText(std::u16string_view format, std::u16string_view text);

// Appends the value with the format, or in its default form when format is
// null: decimal, "%#g" or the text itself. Answers the value's type, or 0 and
// appends nothing for a type without a text form.
std::int32_t FormatScriptValue(std::u16string& output, const char16_t* format, const variable& value);

// The print format over count values taken with pop (the first conversion gets
// the first value); surplus conversions are dropped and surplus values are
// still taken.
void PrintFormatValues(std::u16string& output, std::u16string_view format, std::uint32_t count,
                       const std::function<smart_ptr<variable>()>& pop);

} // namespace script_format
