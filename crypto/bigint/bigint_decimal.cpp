// Decimal text in both directions, and the wide forms through a bounded
// 8-bit buffer.

#include <type_traits>
#include <vector>

#include "crypto/bigint/bigint.h"
#include "crypto/bigint/digits.h"

namespace _bigint {

namespace {

// The largest power of ten that fits in 32 bits, so one limb holds nine decimal digits.
constexpr std::uint32_t kLimb = 1000000000; // 10^9
constexpr std::uint64_t kWideBuffer = 2048;

std::uint64_t DecimalLength(const bigint& value) {
    const std::uint64_t b = value.BitLength();
    return 3 * b / 10 + 3 * b / 1000 + 4 + (value.IsNegative() ? 1 : 0);
}

bool IsHexDigit(std::uint32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Copies a leading '-' and then hexadecimal digits (upper case), at most
// room − 1 characters, and terminates the copy.
template <typename From, typename To> void CopyNumberText(To* out, const From* text, std::uint64_t room) {
    if (room == 0) {
        return;
    }
    std::uint64_t n = 0;
    // n indexes both texts, so source and copy stay in step whether or not there is a sign.
    if (n + 1 < room && static_cast<std::uint32_t>(text[0]) == '-') {
        out[n] = static_cast<To>('-');
        ++n;
    }
    while (n + 1 < room) {
        std::uint32_t c = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<From>>(text[n]));
        if (!IsHexDigit(c)) {
            break;
        }
        if (c >= 'a' && c <= 'f') {
            c -= 'a' - 'A';
        }
        out[n] = static_cast<To>(c);
        ++n;
    }
    out[n] = 0;
}

} // namespace

bool ToDecimal(char* out, const bigint& value, std::uint64_t* length) {
    const std::uint64_t needed = DecimalLength(value);
    if (length == nullptr) {
        return false; // no room given: nothing can be written safely
    }
    // The test uses the bound, not the exact length: zero asks for 4 characters though it fills 2.
    if (out == nullptr || *length < needed) {
        *length = needed;
        return false;
    }
    std::vector<std::uint32_t> limbs;
    limbs.reserve(needed / 9 + 1);
    std::vector<std::uint32_t> copy(value.Digits(), value.Digits() + value.Used());
    std::uint32_t used = value.Used();
    // Divides by 10^9 until nothing is left, lowest limb first: 5000000007 gives 7, then 5. Zero
    // skips the loop and leaves limbs empty.
    while (used > 1 || copy[0] != 0) {
        std::uint64_t rem = 0;
        for (std::uint32_t i = used; i-- > 0;) {
            // rem is below kLimb, so the quotient is below 2^32 and the cast loses nothing.
            const std::uint64_t num = (rem << 32) | copy[i];
            copy[i] = static_cast<std::uint32_t>(num / kLimb);
            rem = num % kLimb;
        }
        limbs.push_back(static_cast<std::uint32_t>(rem));
        while (used > 1 && copy[used - 1] == 0) {
            --used;
        }
    }
    std::uint64_t n = 0;
    if (value.IsNegative()) {
        out[n++] = '-';
    }
    if (limbs.empty()) {
        out[n++] = '0';
    }
    // Zeros are dropped only ahead of the first nonzero digit; later limbs print all nine places,
    // so limbs 5 and 7 become 5 and 000000007.
    bool leading = true;
    for (std::size_t i = limbs.size(); i-- > 0;) {
        std::uint32_t limb = limbs[i];
        for (std::uint32_t div = 100000000; div != 0; div /= 10) {
            const std::uint32_t digit = limb / div;
            limb %= div;
            if (digit != 0 || !leading) {
                out[n++] = static_cast<char>('0' + digit);
                leading = false;
            }
        }
    }
    out[n++] = '\0';
    *length = n;
    return true;
}

bool FromDecimal(bigint& value, const char* text) {
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    const bool negative = text[0] == '-';
    const char* digits = negative ? text + 1 : text;
    std::uint32_t n = 0;
    while (digits[n] >= '0' && digits[n] <= '9') {
        ++n;
    }
    if (n == 0) {
        return false;
    }
    // The text has been checked by now, so a failed call never reaches the value.
    value.Clear();
    // Four bits per digit is more than the 3.33 or so needed.
    value.ReserveBits(4 * n);
    std::uint32_t pos = 0;
    // The short group comes first, so each later one has nine digits and matches the factor kLimb:
    // 13 digits are read as 4 and 9.
    std::uint32_t group = n % 9 == 0 ? 9 : n % 9;
    while (pos < n) {
        std::uint32_t part = 0;
        for (std::uint32_t i = 0; i < group; ++i) {
            part = part * 10 + static_cast<std::uint32_t>(digits[pos + i] - '0');
        }
        MulWord(value, kLimb);
        AddWord(value, part);
        pos += group;
        group = 9;
    }
    // The sign comes last, so the steps above work on a non-negative value; "-0" stays plain zero.
    value.SetNegative(negative);
    value.Normalize();
    return true;
}

bool bigint::ToString(char16_t* out, std::uint64_t* length) const {
    if (out == nullptr) {
        std::uint64_t needed = 0;
        ToDecimal(nullptr, *this, &needed);
        if (length == nullptr) {
            return false;
        }
        *length = needed;
        return true;
    }
    if (length == nullptr) {
        return false; // the output's size is unknown
    }
    const std::uint64_t room = *length;
    char buffer[kWideBuffer];
    // Capped by both the caller's room and the local buffer, so ToDecimal stays inside buffer and
    // its text fits in out.
    std::uint64_t written = room < kWideBuffer ? room : kWideBuffer;
    if (!ToDecimal(buffer, *this, &written)) {
        *length = written;
        return false;
    }
    CopyNumberText(out, buffer, room);
    *length = written;
    return true;
}

bigint::bigint(const char16_t* text) : bigint() {
    if (text == nullptr) {
        return;
    }
    char buffer[kWideBuffer];
    CopyNumberText(buffer, text, kWideBuffer);
    // Hexadecimal letters pass the copy, but FromDecimal stops at the first one. Text without
    // leading digits leaves the zero set by the default constructor.
    FromDecimal(*this, buffer);
}

} // namespace _bigint
