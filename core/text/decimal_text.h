#pragma once
// A number's decimal digits as wide text, for messages built by concatenation.

#include <cstdint>
#include <string>

inline std::u16string DecimalText(std::uint64_t n) {
    std::u16string text;
    do {
        text.insert(text.begin(), static_cast<char16_t>(u'0' + n % 10));
        n /= 10;
    } while (n != 0);
    return text;
}
