/*
 * Keeps a number as a sign and a magnitude and does signed arithmetic on it. The larger free
 * functions settle the result's sign and size, grow it with Reserve, leave the digit loops to the
 * digits namespace and finish through SetUsed, which trims top zero digits. Comparison and
 * BitLength rely on that trimming: m_used is at least 1, the top digit is zero only for the value
 * zero, and zero carries no sign. Reserve may move the storage, so digit pointers must be fetched
 * after it. m_capacity stays 0 while the digits are inline.
 */
#include "crypto/bigint/bigint.h"

#include <algorithm>
#include <cstring>

#include "crypto/bigint/bigint_mod.h"
#include "crypto/bigint/digits.h"

namespace _bigint {

bigint::bigint() : m_digits(m_inline), m_inline{0, 0, 0, 0}, m_used(1), m_capacity(0), m_sign(0) {}

bigint::bigint(std::int32_t value) : bigint() {
    // Negating as unsigned keeps INT32_MIN defined: it gives the magnitude 2^31, where -value
    // would overflow.
    const std::uint32_t magnitude =
        value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    m_inline[0] = magnitude;
    m_sign = value < 0 ? 1 : 0;
}

bigint::bigint(std::int64_t value) : bigint() {
    const std::uint64_t magnitude =
        value < 0 ? 0ull - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    m_inline[0] = static_cast<std::uint32_t>(magnitude);
    m_inline[1] = static_cast<std::uint32_t>(magnitude >> 32);
    // The upper half counts only when it is nonzero, so 5 has one digit and 2^32 has two.
    m_used = m_inline[1] != 0 ? 2 : 1;
    m_sign = value < 0 ? 1 : 0;
}

bigint::bigint(const bigint& other) : bigint() {
    // Storage follows the digits in use, not the source's capacity, so a heap-held value that has
    // shrunk to four digits or fewer is copied inline.
    if (other.m_used > kInlineDigits) {
        m_digits = new std::uint32_t[other.m_used];
        m_capacity = other.m_used;
    }
    std::memcpy(m_digits, other.m_digits, other.m_used * sizeof(std::uint32_t));
    m_used = other.m_used;
    m_sign = other.m_sign;
}

bigint::~bigint() {
    if (m_digits != m_inline) {
        delete[] m_digits;
        m_digits = m_inline;
        m_capacity = 0;
    }
    m_used = 1;
    m_inline[0] = 0;
    m_sign = 0;
}

bigint& bigint::operator=(const bigint& other) {
    if (this == &other) {
        return *this;
    }
    // Storage that is large enough is reused. The new array is allocated before the old one is
    // freed, so if new throws, this value is unchanged.
    if (other.m_used > kInlineDigits && m_capacity < other.m_used) {
        auto* fresh = new std::uint32_t[other.m_used];
        if (m_digits != m_inline) {
            delete[] m_digits;
        }
        m_digits = fresh;
        m_capacity = other.m_used;
    }
    std::memcpy(m_digits, other.m_digits, other.m_used * sizeof(std::uint32_t));
    m_used = other.m_used;
    m_sign = other.m_sign;
    return *this;
}

// Keeps any heap storage for later use; digits above the lowest are stale once m_used is 1.
bigint& bigint::operator=(std::int32_t value) {
    m_digits[0] = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    m_used = 1;
    m_sign = value < 0 ? 1 : 0;
    return *this;
}

// Grows to exactly the requested count, never shrinks, and keeps the value. A heap array always
// has more than four digits, so the first test holds for both kinds of storage.
void bigint::Reserve(std::uint32_t digits) {
    if (digits <= kInlineDigits || digits <= m_capacity) {
        return;
    }
    auto* fresh = new std::uint32_t[digits]();
    std::memcpy(fresh, m_digits, m_used * sizeof(std::uint32_t));
    if (m_digits != m_inline) {
        delete[] m_digits;
    }
    m_digits = fresh;
    m_capacity = digits;
}

void bigint::ReserveBits(std::uint32_t bits) {
    // Rounds up without adding 31 first, which could overflow: 33 bits need 2 digits.
    Reserve(bits / 32 + (bits % 32 != 0 ? 1 : 0));
}

void bigint::Clear() {
    m_digits[0] = 0;
    m_used = 1;
    m_sign = 0;
}

// Ignored for zero, so callers can pass a sign without checking whether their result came out as
// zero.
void bigint::SetNegative(bool negative) {
    if (!IsZero()) {
        m_sign = negative ? 1 : 0;
    }
}

std::uint32_t bigint::BitLength() const {
    const std::uint32_t top = m_digits[m_used - 1];
    if (top == 0) {
        return 0; // only zero has a zero top digit
    }
    // With two digits and a top digit of 1, this is 64 - 31 = 33 bits. __builtin_clz(0) is
    // undefined, so the zero test must come first.
    return 32 * m_used - static_cast<std::uint32_t>(__builtin_clz(top));
}

bool bigint::IsBitSet(std::int64_t n) const {
    // Bits above the used digits read as 0, and so do negative positions.
    if (n < 0 || static_cast<std::uint64_t>(n) / 32 >= m_used) {
        return false;
    }
    return ((m_digits[n / 32] >> (n % 32)) & 1u) != 0;
}

void bigint::SetBit(std::uint32_t n) {
    const std::uint32_t index = n / 32;
    if (index >= m_used) {
        Reserve(index + 1);
        // Storage above m_used may hold old digits, so the gap is zeroed before it becomes part of
        // the value.
        std::fill(m_digits + m_used, m_digits + index + 1, 0u);
        m_used = index + 1;
    }
    m_digits[index] |= 1u << (n % 32);
}

bool bigint::ToBytes(std::uint8_t* out, std::uint32_t& length) const {
    // Only the magnitude is written, and zero needs 0 bytes. When the room is short, out is left
    // untouched and length tells the caller what to provide.
    const std::uint32_t needed = (BitLength() + 7) / 8;
    if (out == nullptr) {
        length = needed;
        return true;
    }
    if (length < needed) {
        length = needed;
        return false;
    }
    for (std::uint32_t i = 0; i < needed; ++i) {
        out[i] = static_cast<std::uint8_t>(m_digits[i / 4] >> (8 * (i % 4)));
    }
    length = needed;
    return true;
}

bool bigint::FromBytes(const std::uint8_t* bytes, std::uint32_t count) {
    if (count == 0) {
        Clear();
        return true;
    }
    const std::uint32_t digits = count / 4 + (count % 4 != 0 ? 1 : 0);
    Reserve(digits);
    // The loop ORs bytes in, so the digits must start at zero. Five bytes take two digits, and
    // high zero bytes are trimmed by SetUsed.
    std::fill(m_digits, m_digits + digits, 0u);
    for (std::uint32_t i = 0; i < count; ++i) {
        m_digits[i / 4] |= static_cast<std::uint32_t>(bytes[i]) << (8 * (i % 4));
    }
    m_sign = 0;
    SetUsed(digits);
    return true;
}

// The digits below used must already be written. A sign set with SetSignRaw before this call is
// dropped if the value turns out to be zero.
void bigint::SetUsed(std::uint32_t used) {
    m_used = used == 0 ? 1 : used;
    if (used == 0) {
        m_digits[0] = 0;
    }
    Normalize();
}

void bigint::Normalize() {
    while (m_used > 1 && m_digits[m_used - 1] == 0) {
        --m_used;
    }
    if (m_used == 1 && m_digits[0] == 0) {
        m_sign = 0;
    }
}

bigint& bigint::operator+=(const bigint& other) {
    Add(*this, *this, other);
    return *this;
}

bigint& bigint::operator-=(const bigint& other) {
    Sub(*this, *this, other);
    return *this;
}

bigint& bigint::operator*=(const bigint& other) {
    Mul(*this, *this, other);
    return *this;
}

bigint& bigint::operator/=(const bigint& other) {
    // The quotient goes to the first argument and the remainder to the second; null marks the one
    // not wanted.
    Divide(this, nullptr, *this, other);
    return *this;
}

bigint& bigint::operator%=(const bigint& other) {
    Divide(nullptr, this, *this, other);
    return *this;
}

bigint& bigint::operator--() {
    SubWord(*this, 1);
    return *this;
}

bigint bigint::operator-() const {
    bigint result(*this);
    result.SetNegative(!IsNegative());
    return result;
}

int CompareMagnitudes(const bigint& a, const bigint& b) {
    // More digits means a larger magnitude only because top zeros are trimmed.
    if (a.Used() != b.Used()) {
        return static_cast<int>(a.Used()) - static_cast<int>(b.Used());
    }
    return digits::Compare(a.Digits(), b.Digits(), a.Used());
}

int Compare(const bigint& a, const bigint& b) {
    if (a.IsNegative() != b.IsNegative()) {
        return a.IsNegative() ? -1 : 1;
    }
    const int m = CompareMagnitudes(a, b);
    const int s = m > 0 ? 1 : (m < 0 ? -1 : 0);
    // Among negatives the larger magnitude is the smaller number: for -5 and -3, s is 1 and the
    // result is -1.
    return a.IsNegative() ? -s : s;
}

bool operator<(const bigint& a, const bigint& b) {
    return Compare(a, b) < 0;
}
bool operator>(const bigint& a, const bigint& b) {
    return Compare(a, b) > 0;
}
bool operator>=(const bigint& a, const bigint& b) {
    return Compare(a, b) >= 0;
}
bool operator==(const bigint& a, const bigint& b) {
    return Compare(a, b) == 0;
}
bool operator!=(const bigint& a, const bigint& b) {
    return Compare(a, b) != 0;
}

void AddMagnitudes(bigint& r, const bigint& a, const bigint& b) {
    const bigint& longer = a.Used() >= b.Used() ? a : b;
    const bigint& shorter = a.Used() >= b.Used() ? b : a;
    const std::uint32_t nl = longer.Used();
    const std::uint32_t ns = shorter.Used();
    r.Reserve(nl + 1);
    // Pointers are taken after the growth: r may be one of the operands.
    std::uint32_t* rd = r.Digits();
    const std::uint32_t* ld = longer.Digits();
    const std::uint32_t* sd = shorter.Digits();
    // Adds the digits both operands have, then carries through the rest of the longer one.
    // 0xFFFFFFFF + 1 leaves a zero digit and a carry, which becomes a second digit.
    std::uint32_t carry = digits::Add(rd, ld, sd, ns);
    carry = digits::AddCarry(rd + ns, ld + ns, nl - ns, carry);
    std::uint32_t used = nl;
    if (carry != 0) {
        rd[nl] = 1;
        ++used;
    }
    r.SetSignRaw(false);
    r.SetUsed(used);
}

void SubMagnitudes(bigint& r, const bigint& a, const bigint& b) {
    const std::uint32_t na = a.Used();
    const std::uint32_t nb = b.Used();
    // This throw leaves r as it was; the one below comes after r's digits have been overwritten.
    if (na < nb) {
        throw bigint_exception();
    }
    r.Reserve(na);
    std::uint32_t* rd = r.Digits();
    const std::uint32_t* ad = a.Digits();
    const std::uint32_t* bd = b.Digits();
    std::uint32_t borrow = digits::Sub(rd, ad, bd, nb);
    borrow = digits::SubBorrow(rd + nb, ad + nb, na - nb, borrow);
    if (borrow != 0) {
        // abs(a) < abs(b) with equal lengths: refuse rather than wrap around.
        r.SetUsed(na);
        throw bigint_exception();
    }
    r.SetSignRaw(false);
    r.SetUsed(na);
}

namespace {

// r = sa·|a| + sb·|b| for the signs given (true = negative).
void AddSigned(bigint& r, const bigint& a, bool negA, const bigint& b, bool negB) {
    // Equal signs add the magnitudes; unequal ones subtract the smaller from the larger and take
    // the larger's sign, so 3 + (-5) computes 5 - 3 and gives -2. The signs are passed by value,
    // so they survive r being an operand.
    if (negA == negB) {
        AddMagnitudes(r, a, b);
        r.SetNegative(negA);
        return;
    }
    const int m = CompareMagnitudes(a, b);
    if (m == 0) {
        r.Clear();
    } else if (m > 0) {
        SubMagnitudes(r, a, b);
        r.SetNegative(negA);
    } else {
        SubMagnitudes(r, b, a);
        r.SetNegative(negB);
    }
}

} // namespace

void Add(bigint& r, const bigint& a, const bigint& b) {
    AddSigned(r, a, a.IsNegative(), b, b.IsNegative());
}

void Sub(bigint& r, const bigint& a, const bigint& b) {
    // Subtraction is addition with b's sign flipped. A zero b arrives marked negative, which does
    // not change the result because its magnitude adds nothing.
    AddSigned(r, a, a.IsNegative(), b, !b.IsNegative());
}

void Mul(bigint& r, const bigint& a, const bigint& b) {
    if (a.IsZero() || b.IsZero()) {
        r.Clear();
        return;
    }
    if (&r == &a || &r == &b) {
        // r is about to be overwritten: work on a copy of the aliased operand.
        const bigint copy(&r == &a ? a : b);
        // When both factors are r, the one copy must stand for both; passing r again would read
        // digits that are being overwritten.
        if (&a == &b) {
            Mul(r, copy, copy);
        } else if (&r == &a) {
            Mul(r, copy, b);
        } else {
            Mul(r, a, copy);
        }
        return;
    }
    const bool negative = a.IsNegative() != b.IsNegative();
    // A product never needs more digits than its factors have together. 2 * 3 fills one of two,
    // and SetUsed drops the other.
    const std::uint32_t n = a.Used() + b.Used();
    r.Reserve(n);
    digits::Mul(r.Digits(), a.Digits(), a.Used(), b.Digits(), b.Used());
    r.SetSignRaw(negative);
    r.SetUsed(n);
}

void Square(bigint& r, const bigint& a) {
    if (&r == &a) {
        const bigint copy(a);
        Square(r, copy);
        return;
    }
    const std::uint32_t n = a.Used();
    r.Reserve(2 * n + 1);
    digits::Square(r.Digits(), a.Digits(), n);
    r.SetSignRaw(false);
    r.SetUsed(2 * n);
}

void AddWord(bigint& a, std::uint32_t w) {
    if (w == 0) {
        return;
    }
    if (a.IsNegative()) {
        // For -5 + 8 the sign is cleared, SubWord turns 5 into -3, and the flip below gives 3.
        // SubWord sees a positive number here, so it does not call back.
        a.SetSignRaw(false);
        SubWord(a, w);
        // |a| - w has the opposite sign of a + w.
        a.SetNegative(!a.IsNegative());
        return;
    }
    const std::uint32_t n = a.Used();
    std::uint32_t* d = a.Digits();
    const std::uint32_t carry = digits::AddCarry(d, d, n, w);
    // Without a carry the digit count stands. Reserve may move the digits, so Digits() is called
    // again after it.
    if (carry != 0) {
        a.Reserve(n + 1);
        a.Digits()[n] = carry;
        a.SetUsed(n + 1);
    }
}

void SubWord(bigint& a, std::uint32_t w) {
    if (w == 0) {
        return;
    }
    // Here the result is -(|a| + w): -3 - 4 becomes 3 + 4, then negative. w is nonzero, so the sum
    // is too and SetNegative takes effect.
    if (a.IsZero() || a.IsNegative()) {
        a.SetSignRaw(false);
        AddWord(a, w);
        a.SetNegative(true);
        return;
    }
    std::uint32_t* d = a.Digits();
    // 3 - 8 is stored as 5 with the sign set. Past this test a is at least w, so the borrow below
    // ends inside a.
    if (a.Used() == 1 && d[0] < w) {
        d[0] = w - d[0];
        a.SetSignRaw(true);
        return;
    }
    digits::SubBorrow(d, d, a.Used(), w);
    // The top digit may have become zero: 2^32 - 1 goes from two digits to one.
    a.SetUsed(a.Used());
}

void MulWord(bigint& a, std::uint32_t w) {
    if (w == 0) {
        a.Clear();
        return;
    }
    const std::uint32_t n = a.Used();
    const std::uint32_t carry = digits::MulWord(a.Digits(), a.Digits(), n, w);
    // This carry can be any digit value, not just 0 or 1. The sign is kept, since only the
    // magnitude is multiplied.
    if (carry != 0) {
        a.Reserve(n + 1);
        a.Digits()[n] = carry;
        a.SetUsed(n + 1);
    }
}

void LeftShift(bigint& r, const bigint& a, std::int32_t n) {
    if (n < 0) {
        // Negating INT32_MIN would overflow, so it is handled before the call to RightShift.
        if (n == INT32_MIN) {
            r.Clear(); // a right shift by 2^31 bits leaves nothing of any value
            return;
        }
        RightShift(r, a, -n);
        return;
    }
    const std::uint32_t whole = static_cast<std::uint32_t>(n) / 32;
    const std::uint32_t bits = static_cast<std::uint32_t>(n) % 32;
    const std::uint32_t na = a.Used();
    const bool negative = a.IsNegative();
    r.Reserve(na + whole + 1);
    std::uint32_t* rd = r.Digits();
    const std::uint32_t* ad = a.Digits();
    // From the top down, so r may be a.
    if (bits == 0) {
        // Whole-digit shifts have their own path because shifting a 32-bit digit by 32 is
        // undefined.
        rd[na + whole] = 0;
        for (std::uint32_t i = na; i-- > 0;) {
            rd[i + whole] = ad[i];
        }
    } else {
        std::uint32_t high = 0;
        for (std::uint32_t i = na; i-- > 0;) {
            const std::uint32_t d = ad[i];
            // Joins the digit above, already shifted, with the bits leaving d. 0x80000001 shifted
            // by 1 gives a new top digit 1 and a low digit 2.
            rd[i + whole + 1] = high | (d >> (32 - bits));
            high = d << bits;
        }
        rd[whole] = high;
    }
    // Cleared last: when r is a, these low digits are source digits until the loop is done.
    std::fill(rd, rd + whole, 0u);
    r.SetSignRaw(negative);
    r.SetUsed(na + whole + 1);
}

// Shifts the magnitude, so negative values round towards zero: -5 shifted by 1 gives -2, and -1
// gives 0 without a sign.
void RightShift(bigint& r, const bigint& a, std::int32_t n) {
    if (n < 0) {
        if (n == INT32_MIN) {
            throw bigint_exception(); // 2^31 bits: no such storage
        }
        LeftShift(r, a, -n);
        return;
    }
    const std::uint32_t whole = static_cast<std::uint32_t>(n) / 32;
    const std::uint32_t bits = static_cast<std::uint32_t>(n) % 32;
    const std::uint32_t na = a.Used();
    if (whole >= na) {
        r.Clear();
        return;
    }
    const bool negative = a.IsNegative();
    const std::uint32_t nr = na - whole;
    r.Reserve(nr);
    std::uint32_t* rd = r.Digits();
    const std::uint32_t* ad = a.Digits() + whole;
    // From the bottom up, so r may be a.
    if (bits == 0) {
        for (std::uint32_t i = 0; i < nr; ++i) {
            rd[i] = ad[i];
        }
    } else {
        for (std::uint32_t i = 0; i + 1 < nr; ++i) {
            rd[i] = (ad[i] >> bits) | (ad[i + 1] << (32 - bits));
        }
        // The top digit has no neighbour above it to take bits from, so it stays out of the loop.
        rd[nr - 1] = ad[nr - 1] >> bits;
    }
    r.SetSignRaw(negative);
    r.SetUsed(nr);
}

void LeftShift1(bigint& r, const bigint& a) {
    LeftShift(r, a, 1);
}

void RightShift1(bigint& r, const bigint& a) {
    RightShift(r, a, 1);
}

bigint operator-(const bigint& a, const bigint& b) {
    bigint r;
    Sub(r, a, b);
    return r;
}

bigint operator*(const bigint& a, const bigint& b) {
    bigint r;
    // r is neither operand, so Mul needs no copy.
    Mul(r, a, b);
    return r;
}

bigint operator%(const bigint& a, const bigint& b) {
    bigint r;
    Divide(nullptr, &r, a, b);
    return r;
}

} // namespace _bigint
