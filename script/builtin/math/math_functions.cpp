#include "script/builtin/math/math_functions.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "crypto/bigint/bigint.h"

std::int64_t ScriptDoubleToInt64(double value) {
    // 2^63 is exact as a double; the valid range is [-2^63, 2^63).
    constexpr double kLimit = 9223372036854775808.0;
    if (!(value >= -kLimit && value < kLimit))
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

std::int64_t ScriptAbsInt(std::int64_t x) {
    const std::uint64_t u = static_cast<std::uint64_t>(x);
    return static_cast<std::int64_t>(x < 0 ? 0 - u : u);
}

double ScriptRound(double d) {
    return std::floor(d + 0.5);
}

std::int64_t ScriptAtan2Degrees(std::int64_t x, std::int64_t y) {
    if (x == 0 && y == 0)
        return 0;
    const double deg = std::floor(std::atan2(static_cast<double>(y), static_cast<double>(x)) * 180.0 / kScriptPi + 0.5);
    return ScriptDoubleToInt64(deg);
}

namespace {

// counter * (counter-1) * ... for steps factors, wrapping; stops at 0.
std::uint64_t FallingProduct(std::uint64_t counter, std::uint64_t steps) {
    std::uint64_t product = 1;
    for (std::uint64_t i = 0; i < steps && product != 0; ++i)
        product *= counter - i;
    return product;
}

} // namespace

std::int64_t ScriptFactorial(std::int64_t x) {
    if (x < 0)
        return 0;
    // Factors x down to 2; 0! and 1! are 1.
    const std::uint64_t steps = x < 2 ? 0 : static_cast<std::uint64_t>(x) - 1;
    return static_cast<std::int64_t>(FallingProduct(static_cast<std::uint64_t>(x), steps));
}

std::int64_t ScriptPermutation(std::int64_t x, std::int64_t y) {
    if (x < y || y < 0)
        return 0;
    return static_cast<std::int64_t>(FallingProduct(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y)));
}

std::int64_t ScriptCombination(std::int64_t x, std::int64_t y) {
    std::int64_t r = ScriptPermutation(x, y);
    // A zero product stays zero; otherwise it wrapped at most a few dozen
    // factors in, so the divisions are few.
    for (std::int64_t d = y; d >= 2 && r != 0; --d) {
        r /= d;
    }
    return r;
}

std::u16string ScriptBigFactorial(std::int64_t x) {
    if (x < 0 || x > kBigFactorialLimit)
        return u"0";
    _bigint::bigint r(std::int64_t{1});
    for (std::int64_t counter = x; counter > 0; --counter)
        r *= _bigint::bigint(counter);
    std::uint64_t length = 0;
    _bigint::ToDecimal(nullptr, r, &length);
    std::vector<char> buffer(static_cast<std::size_t>(length));
    if (!_bigint::ToDecimal(buffer.data(), r, &length))
        return u"0";
    std::u16string text;
    for (char c : buffer) {
        if (c == '\0')
            break;
        text.push_back(static_cast<char16_t>(c));
    }
    return text;
}

namespace {

constexpr std::int64_t kIntMin = std::numeric_limits<std::int64_t>::min();

constexpr ScriptConstant kConstants[] = {
    {0x10, true, kIntMin, 0},
    {0x11, true, std::numeric_limits<std::int64_t>::max(), 0},
    {0x12, false, 0, 0x0010000000000000}, // smallest positive normal
    {0x13, false, 0, 0x7FEFFFFFFFFFFFFF},
    {0x14, false, 0, 0x3CB0000000000000}, // 2^-52
    {0x15, false, 0, 0x3FF0000000000000},
    {0x16, false, 0, 0x0000000000000000},
    {0x17, false, 0, 0x400921FB54442D18}, // pi
    {0x18, false, 0, 0x4005BF0A8B145769}, // e
    {0x19, false, 0, 0x3FF6A09E667F3BCD}, // sqrt 2
    {0x1A, false, 0, 0x3FD45F306DC9C883}, // 1/pi
    {0x1B, false, 0, 0x3FD78B56362CEF38}, // 1/e
    // The bits of sqrt 2 with the exponent lowered by one, one unit in the
    // last place above the nearest double to 1/sqrt 2.
    {0x1C, false, 0, 0x3FE6A09E667F3BCD},
    {0x1D, false, 0, 0x3FE62E42FEFA39EF}, // ln 2
    {0x1E, false, 0, 0x40026BB1BBB55516}, // ln 10
    {0x1F, false, 0, 0x3FF71547652B82FE}, // log2 e
    {0x20, false, 0, 0x3FDBCB7B1526E50E}, // log10 e
};

} // namespace

const ScriptConstant* FindScriptConstant(std::uint8_t operation) {
    for (const ScriptConstant& c : kConstants)
        if (c.operation == operation)
            return &c;
    return nullptr;
}

double ScriptConstantFloat(const ScriptConstant& constant) {
    double d;
    std::memcpy(&d, &constant.floatBits, sizeof d);
    return d;
}
