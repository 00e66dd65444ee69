#pragma once
// One rule for turning a double into 32 bits, shared by the effects: the
// value truncated towards zero, and INT32_MIN (the processor's "indefinite
// integer") for NaN and for anything outside the int32 range. A plain cast
// of such values is undefined behaviour.

#include <cmath>
#include <cstdint>
#include <limits>

constexpr std::int32_t DoubleToInt32(double value) {
    // -2147483648.999… truncates into range; 2147483648 does not.
    if (!(value > -2147483649.0 && value < 2147483648.0))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// floor, then the same rule.
inline std::int32_t FloorToInt32(double value) {
    return DoubleToInt32(std::floor(value));
}
