// Knuth's algorithm D on 32-bit digits.

#include <algorithm>

#include "crypto/bigint/bigint_mod.h"
#include "crypto/bigint/digits.h"

namespace _bigint {

namespace {

// |a| / d for one digit d; q gets used(a) digits.
std::uint32_t DivideByDigit(std::uint32_t* q, const std::uint32_t* a, std::uint32_t na, std::uint32_t d) {
    // Long division from the top digit down. rem stays below d, so num / d fits one digit; d must
    // not be zero.
    std::uint64_t rem = 0;
    for (std::uint32_t i = na; i-- > 0;) {
        const std::uint64_t num = (rem << 32) | a[i];
        q[i] = static_cast<std::uint32_t>(num / d);
        rem = num % d;
    }
    return static_cast<std::uint32_t>(rem);
}

// Shifts n digits left by s < 32 bits into r (n + 1 digits when extra).
void ShiftDigitsLeft(std::uint32_t* r, const std::uint32_t* a, std::uint32_t n, std::uint32_t s, bool extra) {
    // The zero shift has its own path because the loop would shift a 32-bit digit by 32, which is
    // undefined.
    if (s == 0) {
        std::copy(a, a + n, r);
        if (extra) {
            r[n] = 0;
        }
        return;
    }
    // high carries the bits pushed out of one digit into the next. a[i] is read again after r[i]
    // is written, so r and a must be different buffers.
    std::uint32_t high = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        r[i] = (a[i] << s) | high;
        high = a[i] >> (32 - s);
    }
    if (extra) {
        r[n] = high;
    }
}

} // namespace

// Truncating division: the remainder takes the dividend's sign and the quotient is negative when
// the signs differ, so -7 / 2 gives -3 and -1. The signs are read before anything is written,
// since an output may also be an operand.
void Divide(bigint* quotient, bigint* remainder, const bigint& a, const bigint& d) {
    if (d.IsZero()) {
        throw bigint_exception();
    }
    const bool negA = a.IsNegative();
    const bool negQ = negA != d.IsNegative();
    if (CompareMagnitudes(a, d) < 0) {
        // The remainder first: the quotient may be a itself.
        if (remainder != nullptr) {
            *remainder = a;
        }
        if (quotient != nullptr && quotient != remainder) {
            quotient->Clear();
        }
        return;
    }
    // From here |a| ≥ |d|, so na ≥ nd and na - nd + 1 cannot wrap.
    const std::uint32_t na = a.Used();
    const std::uint32_t nd = d.Used();
    // Results go straight into the outputs unless one of them is an operand.
    bigint tempQ;
    bigint tempR;
    // When both outputs are the same object the remainder wins, and the quotient is built in tempQ
    // and dropped.
    const bool qFree = quotient != nullptr && quotient != &a && quotient != &d && quotient != remainder;
    const bool rFree = remainder != nullptr && remainder != &a && remainder != &d;
    bigint& Q = qFree ? *quotient : tempQ;
    bigint& R = rFree ? *remainder : tempR;
    Q.Reserve(na - nd + 1);
    // The general path reads the two top divisor digits, so a one-digit divisor needs this branch.
    if (nd == 1) {
        Q.Reserve(na);
        const std::uint32_t rem = DivideByDigit(Q.Digits(), a.Digits(), na, d.Digits()[0]);
        Q.SetSignRaw(false);
        Q.SetUsed(na);
        R.SetSignRaw(false);
        R.Digits()[0] = rem;
        R.SetUsed(1);
    } else {
        // Shifting both operands by s sets the top bit of the divisor's top digit, which keeps the
        // digit estimates close. The quotient is unchanged and the remainder comes out multiplied
        // by 2^s.
        const std::uint32_t s = static_cast<std::uint32_t>(__builtin_clz(d.Digits()[nd - 1]));
        bigint D;
        bigint A;
        D.Reserve(nd);
        A.Reserve(na + 1);
        ShiftDigitsLeft(D.Digits(), d.Digits(), nd, s, false);
        ShiftDigitsLeft(A.Digits(), a.Digits(), na, s, true);
        std::uint32_t* ad = A.Digits();
        const std::uint32_t* dd = D.Digits();
        std::uint32_t* qd = Q.Digits();
        const std::uint32_t d0 = dd[nd - 1];
        const std::uint32_t d1 = dd[nd - 2];
        for (std::uint32_t j = na - nd + 1; j-- > 0;) {
            const std::uint32_t a2 = ad[j + nd];
            const std::uint32_t a1 = ad[j + nd - 1];
            const std::uint32_t a0 = ad[j + nd - 2];
            const std::uint64_t num = (static_cast<std::uint64_t>(a2) << 32) | a1;
            std::uint64_t qhat;
            std::uint64_t rhat;
            // The window's leading digits can equal d0, and then num / d0 would not fit a digit,
            // so the estimate is capped at the largest digit.
            if (a2 >= d0) {
                qhat = 0xFFFFFFFFull;
                rhat = num - qhat * d0;
            } else {
                qhat = num / d0;
                rhat = num % d0;
            }
            // The second divisor digit corrects the estimate. Once rhat passes 32 bits the test
            // can no longer succeed and the shift would lose bits, so the loop stops.
            while (rhat <= 0xFFFFFFFFull && qhat * d1 > ((rhat << 32) | a0)) {
                --qhat;
                rhat += d0;
            }
            const std::uint32_t borrow = digits::MulSub(ad + j, dd, nd, static_cast<std::uint32_t>(qhat));
            const std::uint32_t top = ad[j + nd];
            ad[j + nd] = top - borrow;
            if (top < borrow) {
                // q̂ was one too large: add the divisor back.
                --qhat;
                // The carry out of the addition wraps the top digit back and cancels the borrow.
                ad[j + nd] += digits::Add(ad + j, ad + j, dd, nd);
            }
            qd[j] = static_cast<std::uint32_t>(qhat);
        }
        Q.SetSignRaw(false);
        Q.SetUsed(na - nd + 1);
        R.Reserve(nd);
        std::uint32_t* rd = R.Digits();
        // Undo the scaling by 2^s. The zero shift is separate again, as ad[i + 1] << 32 would be
        // undefined.
        if (s == 0) {
            std::copy(ad, ad + nd, rd);
        } else {
            for (std::uint32_t i = 0; i < nd; ++i) {
                rd[i] = (ad[i] >> s) | (ad[i + 1] << (32 - s));
            }
        }
        R.SetSignRaw(false);
        R.SetUsed(nd);
    }
    R.SetNegative(negA);
    Q.SetNegative(negQ);
    // Operands that double as outputs are overwritten only now, after their last read.
    if (remainder != nullptr && !rFree) {
        *remainder = R;
    }
    if (quotient != nullptr && !qFree && quotient != remainder) {
        *quotient = Q;
    }
}

std::uint32_t ModWord(const bigint& a, std::uint32_t w) {
    if (w == 0) {
        throw bigint_exception();
    }
    // The sign of a is ignored. rem stays below w, so the shifted value fits 64 bits: digits {5,
    // 1} with w = 10 give 1, then 4294967301 % 10 = 1.
    std::uint64_t rem = 0;
    const std::uint32_t* d = a.Digits();
    for (std::uint32_t i = a.Used(); i-- > 0;) {
        rem = ((rem << 32) | d[i]) % w;
    }
    return static_cast<std::uint32_t>(rem);
}

} // namespace _bigint
