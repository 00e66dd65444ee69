/*
 * Helpers for the cipher tests: hex conversion, repeatable test bytes and a scoped switch for
 * hardware acceleration.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/hash/cpu_accel.h"

namespace cipher_test {

// Takes two digits at a time; an odd last digit is dropped, and std::stoi throws when a pair does
// not start with a number.
inline std::vector<std::uint8_t> FromHex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline std::string Hex(const std::uint8_t* p, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string Hex(const std::vector<std::uint8_t>& v) {
    return Hex(v.data(), v.size());
}

inline std::vector<std::uint8_t> Pattern(std::size_t n, unsigned seed = 1) {
    std::vector<std::uint8_t> v(n);
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after short
        // periods.
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return v;
}

class AccelScope {
public:
    explicit AccelScope(bool on) { crypto_accel::SetEnabled(on); }
    // Turns acceleration on whatever the setting was before, so an inner scope ending early also
    // changes the outer one.
    ~AccelScope() { crypto_accel::SetEnabled(true); }
    AccelScope(const AccelScope&) = delete;
    AccelScope& operator=(const AccelScope&) = delete;
};

} // namespace cipher_test
