#pragma once
// The computations behind the maths and constant opcodes, free of the
// process so they can be checked on their own.

#include <cstdint>
#include <string>

// Truncation toward zero; NaN, infinities and values outside the 64-bit range
// give INT64_MIN, the processor's "integer indefinite" that scripts rely on.
std::int64_t ScriptDoubleToInt64(double value);

// |x| with INT64_MIN kept as it is.
std::int64_t ScriptAbsInt(std::int64_t x);

// floor(d + 0.5): halves round up.
double ScriptRound(double d);

// Whole degrees of the point (x, y): 0 at the origin, else -180..180.
std::int64_t ScriptAtan2Degrees(std::int64_t x, std::int64_t y);

// The counting functions in 64-bit wrapping arithmetic. Each stops as soon as
// the wrapped product is 0, which no later factor changes, so huge arguments
// end after a few dozen steps.
std::int64_t ScriptFactorial(std::int64_t x);
std::int64_t ScriptPermutation(std::int64_t x, std::int64_t y);
std::int64_t ScriptCombination(std::int64_t x, std::int64_t y);

// Largest argument of the exact factorial; above it the text is "0", as for a
// negative argument. 10000! has 35660 digits and takes about 45 ms.
inline constexpr std::int64_t kBigFactorialLimit = 10000;
std::u16string ScriptBigFactorial(std::int64_t x);

// The loaded constants of the constant family, by sub-operation.
struct ScriptConstant {
    std::uint8_t operation;
    bool integer;
    std::int64_t intValue;
    std::uint64_t floatBits;
};
// Null for an operation without a constant.
const ScriptConstant* FindScriptConstant(std::uint8_t operation);
double ScriptConstantFloat(const ScriptConstant& constant);

// The pi of the angle conversions, the same double as the loaded constant.
inline constexpr double kScriptPi = 3.141592653589793;
