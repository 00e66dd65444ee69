#pragma once
// The arithmetic of the assorted services, apart from the registers and the
// stack they read: decimal big numbers, dates, colours and packed values.

#include <cstdint>
#include <string>
#include <string_view>

namespace script_subcode {

enum class BigNumberOp { Add, Subtract, Multiply, Divide, Modulo };

// Decimal text: an optional "-" and at least one digit, nothing else; only
// the first 2048 characters are read.
bool IsDecimalText(std::u16string_view text);
// a op b on decimal texts; the quotient truncates toward zero and the
// remainder takes the dividend's sign. False, with "0" as the result, when an
// operand is not decimal text. Division by zero throws bigint_exception.
bool BigNumberArithmetic(BigNumberOp op, std::u16string_view a, std::u16string_view b, std::u16string& result);
// -1, 0 or 1; false, with 0, when an operand is not decimal text.
bool BigNumberCompare(std::u16string_view a, std::u16string_view b, int& result);

// Valid when 1 <= year <= 4000, 1 <= month <= 12 and day lies in the month.
bool IsValidDate(std::int64_t year, std::int64_t month, std::int64_t day);
// Local date and time to seconds since 1970 UTC with daylight saving off;
// fields out of range are normalised. -1 for a time the runtime could not
// take (before 1970 or after the year 3000).
std::int64_t DateToTime(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour, std::int64_t minute,
                        std::int64_t second);

// A channel above 255 (as unsigned 32 bits) becomes 255.
std::uint32_t LimitChannel(std::int64_t c);
// A channel from [0, 1] (clamped), times 255, truncated.
std::uint32_t ChannelFromFloat(double c);
double ClampUnit(double c);
std::int64_t PackColor(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b);
// Bits 8 * shift.. of the low 32 bits.
std::int64_t ColorChannel(std::int64_t color, int shift);

// high * 2^32 + the low 32 bits of low.
std::int64_t PackHalves(std::int64_t low, std::int64_t high);

} // namespace script_subcode
