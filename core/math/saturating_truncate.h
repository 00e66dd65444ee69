#pragma once
// The scene's rule for turning a floating-point value into an integer field:
// truncation toward zero, NaN as 0, and anything outside the target type
// clamped to its nearest end. A plain cast of such values is undefined
// behaviour. (The image effects keep their own INT32_MIN rule in
// double_to_int.h; the two are not interchangeable.)

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

template <std::integral T> constexpr T SaturatingTruncate(double value) {
    if (value != value)
        return 0;
    // Both limits of every integer type up to 64 bits are exact in double
    // except the top of the unsigned and signed 64-bit types, which round up
    // to a power of two; comparing with >= keeps that bound outside.
    constexpr double kLow = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double kHighExclusive = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
    if (value <= kLow)
        return std::numeric_limits<T>::min();
    if (value >= kHighExclusive)
        return std::numeric_limits<T>::max();
    return static_cast<T>(value);
}

// a + b held to the 32-bit range instead of wrapping.
constexpr std::int32_t SaturatingSum(std::int32_t a, std::int32_t b) {
    const std::int64_t sum = std::int64_t{a} + b;
    if (sum < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    if (sum > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(sum);
}
