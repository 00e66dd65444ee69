#pragma once
// Arbitrary-precision signed integer: 32-bit digits, least significant first,
// four of them inline so values up to 128 bits never touch the heap. Storage
// grows by exactly what an operation needs and is kept for the value's life,
// so RSA and curve code that reuses values allocates once.
//
// Operations are free functions, result first; the result may be one of the
// operands. Invalid arguments throw _bigint::bigint_exception.

#include <cstdint>

#include "core/errors/exception.h"

namespace _bigint {

class bigint {
public:
    static constexpr std::uint32_t kInlineDigits = 4;

    bigint();
    bigint(std::int32_t value);
    bigint(std::int64_t value);
    bigint(const bigint& other);
    // Decimal text; null gives zero.
    explicit bigint(const char16_t* text);
    ~bigint();

    bigint& operator=(const bigint& other);
    bigint& operator=(std::int32_t value);

    void Reserve(std::uint32_t digits);
    void ReserveBits(std::uint32_t bits);
    void Clear();

    bool IsZero() const { return m_used == 1 && m_digits[0] == 0; }
    bool IsNegative() const { return m_sign != 0; }
    void SetNegative(bool negative);
    std::uint32_t BitLength() const;
    bool IsBitSet(std::int64_t n) const;
    void SetBit(std::uint32_t n);

    // Magnitude as bytes, least significant first. length: room in, bytes out.
    bool ToBytes(std::uint8_t* out, std::uint32_t& length) const;
    bool FromBytes(const std::uint8_t* bytes, std::uint32_t count);

    // Decimal text in wide characters. length: room in, characters (with the
    // terminator) out. A null output only asks for the needed length.
    bool ToString(char16_t* out, std::uint64_t* length) const;

    bigint& operator+=(const bigint& other);
    bigint& operator-=(const bigint& other);
    bigint& operator*=(const bigint& other);
    bigint& operator/=(const bigint& other);
    bigint& operator%=(const bigint& other);
    bigint& operator--();
    bigint operator-() const;

    // Digit-level access for the arithmetic. Digits() has at least Used()
    // valid entries; after Reserve(n) it has room for n.
    std::uint32_t* Digits() { return m_digits; }
    const std::uint32_t* Digits() const { return m_digits; }
    std::uint32_t Used() const { return m_used; }
    std::uint32_t Capacity() const { return m_capacity; }
    bool IsInline() const { return m_digits == m_inline; }
    std::uint32_t Digit(std::uint32_t i) const { return i < m_used ? m_digits[i] : 0; }
    // Sets the used count and drops top zero digits; zero loses its sign.
    void SetUsed(std::uint32_t used);
    void Normalize();
    void SetSignRaw(bool negative) { m_sign = negative ? 1 : 0; }

private:
    std::uint32_t* m_digits;
    std::uint32_t m_inline[kInlineDigits];
    std::uint32_t m_used;
    std::uint32_t m_capacity;
    std::uint32_t m_sign;
};

int Compare(const bigint& a, const bigint& b);
// Only the sign of the result is meaningful.
int CompareMagnitudes(const bigint& a, const bigint& b);

bool operator<(const bigint& a, const bigint& b);
bool operator>(const bigint& a, const bigint& b);
bool operator>=(const bigint& a, const bigint& b);
bool operator==(const bigint& a, const bigint& b);
bool operator!=(const bigint& a, const bigint& b);

void Add(bigint& r, const bigint& a, const bigint& b);
void Sub(bigint& r, const bigint& a, const bigint& b);
void AddMagnitudes(bigint& r, const bigint& a, const bigint& b);
// Needs abs(a) >= abs(b); throws otherwise.
void SubMagnitudes(bigint& r, const bigint& a, const bigint& b);
void Mul(bigint& r, const bigint& a, const bigint& b);
void Square(bigint& r, const bigint& a);
void AddWord(bigint& a, std::uint32_t w);
void SubWord(bigint& a, std::uint32_t w);
void MulWord(bigint& a, std::uint32_t w);
void LeftShift(bigint& r, const bigint& a, std::int32_t n);
void RightShift(bigint& r, const bigint& a, std::int32_t n);
void LeftShift1(bigint& r, const bigint& a);
void RightShift1(bigint& r, const bigint& a);

bigint operator-(const bigint& a, const bigint& b);
bigint operator*(const bigint& a, const bigint& b);
bigint operator%(const bigint& a, const bigint& b);

// Decimal text, 8-bit. ToDecimal needs a length (room in, characters written
// with the terminator out); with too little room, or a null output, it stores
// the needed length and gives false.
bool ToDecimal(char* out, const bigint& value, std::uint64_t* length);
// Reads an optional '-' and the run of decimal digits that follows; false for
// a null text or one without digits, leaving the value unchanged.
bool FromDecimal(bigint& value, const char* text);

} // namespace _bigint
