#pragma once
// Number, date and trim forms of script text, and the scanners of string
// expansion.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "script/vm/variable.h"

namespace script_format {

// The value with thousands separators, rounded to decimals places: an
// integer, a double (its "%f" text) or the leading digits and dots of a
// string; other types append nothing.
void FormatNumberValue(std::u16string& output, const variable& value, std::int64_t decimals);
// The same on the text of a number ("-1234.5678").
void FormatNumberText(std::u16string& output, std::u16string_view text, std::int64_t decimals);

// The date directives of scripts on the local time of t (seconds since 1970
// UTC); a time the runtime cannot take, or one outside the years 1970 to
// 3000, writes 1970-01-01 00:00:00.
void FormatDateText(std::u16string& output, std::u16string_view format, std::int64_t t);

// mode bit 1 trims the left side, bit 2 the right side.
void TrimText(std::u16string& output, std::u16string_view text, std::uint32_t mode);

// Copies text from pos up to the next complete "#{...}" into output and puts
// the expression between the braces into expression; answers the position
// after its "}", or npos when the text ended (an unclosed "#{" is copied as
// it stands).
std::size_t CopyUntilExpression(std::u16string& output, std::u16string_view text, std::size_t pos,
                                std::u16string& expression);
// The content between the first open character from pos and its matching
// close character; answers the position after the close, or npos.
std::size_t ExtractBracketed(std::u16string_view text, std::size_t pos, char16_t open, char16_t close,
                             std::u16string& content);

} // namespace script_format
