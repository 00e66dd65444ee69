#pragma once
// Loops over runs of 32-bit digits, least significant first. These carry the
// whole cost of multiplication, division and reduction, so they stay small
// enough for the compiler to keep everything in registers.

#include <cstdint>

namespace _bigint::digits {

inline int Compare(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t n) {
    for (std::uint32_t i = n; i-- > 0;) {
        if (a[i] != b[i]) {
            return a[i] > b[i] ? 1 : -1;
        }
    }
    return 0;
}

// r = a + b over n digits; returns the carry.
inline std::uint32_t Add(std::uint32_t* r, const std::uint32_t* a, const std::uint32_t* b, std::uint32_t n) {
    std::uint64_t carry = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        carry += static_cast<std::uint64_t>(a[i]) + b[i];
        r[i] = static_cast<std::uint32_t>(carry);
        carry >>= 32;
    }
    return static_cast<std::uint32_t>(carry);
}

// r = a + carry over n digits; returns the carry out.
inline std::uint32_t AddCarry(std::uint32_t* r, const std::uint32_t* a, std::uint32_t n, std::uint32_t carry) {
    std::uint32_t i = 0;
    for (; i < n && carry != 0; ++i) {
        const std::uint64_t t = static_cast<std::uint64_t>(a[i]) + carry;
        r[i] = static_cast<std::uint32_t>(t);
        carry = static_cast<std::uint32_t>(t >> 32);
    }
    if (r != a) {
        for (; i < n; ++i) {
            r[i] = a[i];
        }
    }
    return carry;
}

// r = a - b over n digits; returns the borrow (0 or 1).
inline std::uint32_t Sub(std::uint32_t* r, const std::uint32_t* a, const std::uint32_t* b, std::uint32_t n) {
    std::uint32_t borrow = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t t = static_cast<std::uint64_t>(a[i]) - b[i] - borrow;
        r[i] = static_cast<std::uint32_t>(t);
        borrow = static_cast<std::uint32_t>(t >> 63);
    }
    return borrow;
}

// r = a - borrow over n digits, for any 32-bit borrow; returns 1 when it runs out.
inline std::uint32_t SubBorrow(std::uint32_t* r, const std::uint32_t* a, std::uint32_t n, std::uint32_t borrow) {
    std::uint32_t i = 0;
    for (; i < n && borrow != 0; ++i) {
        const std::uint32_t d = a[i];
        r[i] = d - borrow;
        borrow = d < borrow ? 1 : 0;
    }
    if (r != a) {
        for (; i < n; ++i) {
            r[i] = a[i];
        }
    }
    return borrow;
}

// r = a·w over n digits; returns the top digit.
inline std::uint32_t MulWord(std::uint32_t* r, const std::uint32_t* a, std::uint32_t n, std::uint32_t w) {
    std::uint64_t carry = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        carry += static_cast<std::uint64_t>(a[i]) * w;
        r[i] = static_cast<std::uint32_t>(carry);
        carry >>= 32;
    }
    return static_cast<std::uint32_t>(carry);
}

// r += a·w over n digits; returns the carry out of the top. The sum
// a[i]·w + r[i] + carry never exceeds 2^64 − 1. The plain loop measured
// faster than unrolled or two-chain forms: the compiler schedules it best.
inline std::uint32_t MulAdd(std::uint32_t* r, const std::uint32_t* a, std::uint32_t n, std::uint32_t w) {
    std::uint64_t carry = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t t = static_cast<std::uint64_t>(a[i]) * w + r[i] + carry;
        r[i] = static_cast<std::uint32_t>(t);
        carry = t >> 32;
    }
    return static_cast<std::uint32_t>(carry);
}

// r -= a·w over n digits; returns what is still to be subtracted above the top.
inline std::uint32_t MulSub(std::uint32_t* r, const std::uint32_t* a, std::uint32_t n, std::uint32_t w) {
    std::uint64_t carry = 0; // product carry plus borrow
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t p = static_cast<std::uint64_t>(a[i]) * w + carry;
        const std::uint32_t lo = static_cast<std::uint32_t>(p);
        const std::uint32_t d = r[i];
        r[i] = d - lo;
        carry = (p >> 32) + (d < lo ? 1 : 0);
    }
    return static_cast<std::uint32_t>(carry);
}

// r (na + nb digits) = a·b, schoolbook, over the shorter operand's digits.
inline void Mul(std::uint32_t* r, const std::uint32_t* a, std::uint32_t na, const std::uint32_t* b, std::uint32_t nb) {
    if (na < nb) {
        const std::uint32_t* t = a;
        a = b;
        b = t;
        const std::uint32_t tn = na;
        na = nb;
        nb = tn;
    }
    for (std::uint32_t i = 0; i < na + nb; ++i) {
        r[i] = 0;
    }
    for (std::uint32_t i = 0; i < nb; ++i) {
        if (b[i] != 0) {
            r[i + na] = MulAdd(r + i, a, na, b[i]);
        }
    }
}

// r (2n digits, room for 2n + 1) = a²: cross products once, doubled, then the
// squares of the single digits.
inline void Square(std::uint32_t* r, const std::uint32_t* a, std::uint32_t n) {
    for (std::uint32_t i = 0; i < 2 * n + 1; ++i) {
        r[i] = 0;
    }
    for (std::uint32_t i = 0; i + 1 < n; ++i) {
        r[i + n] = MulAdd(r + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
    }
    std::uint32_t high = 0;
    for (std::uint32_t i = 0; i < 2 * n; ++i) {
        const std::uint32_t d = r[i];
        r[i] = (d << 1) | high;
        high = d >> 31;
    }
    std::uint64_t carry = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t sq = static_cast<std::uint64_t>(a[i]) * a[i];
        const std::uint64_t lo = static_cast<std::uint64_t>(r[2 * i]) + static_cast<std::uint32_t>(sq) + carry;
        r[2 * i] = static_cast<std::uint32_t>(lo);
        const std::uint64_t hi = static_cast<std::uint64_t>(r[2 * i + 1]) + (sq >> 32) + (lo >> 32);
        r[2 * i + 1] = static_cast<std::uint32_t>(hi);
        carry = hi >> 32;
    }
}

} // namespace _bigint::digits
