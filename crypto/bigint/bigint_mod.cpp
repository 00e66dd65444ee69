/*
 * Implements arithmetic modulo a number on top of Divide and the signed and magnitude operations
 * of bigint. General routines reduce through a division, while the Quick ones expect operands
 * already in [0, m) and correct with at most one addition or subtraction per step. Where an output
 * may be the modulus itself, the modulus is copied before it can be overwritten. The
 * number-theoretic part builds on these: ModInverse runs Euclid's algorithm, and ModSqrt uses
 * Kronecker to find a non-residue and ModExp for its powers, then checks its answer by squaring.
 */
#include "crypto/bigint/bigint_mod.h"

#include <utility>

namespace _bigint {

void NonNegativeMod(bigint& r, const bigint& a, const bigint& m) {
    // The correction below still needs m after Divide has written r.
    if (&r == &m) {
        const bigint copy(m);
        NonNegativeMod(r, a, copy);
        return;
    }
    Divide(nullptr, &r, a, m);
    // The remainder has a's sign and is smaller than |m|, so adding |m| once is enough: −7 modulo
    // 5 gives −2, then 3. For a negative m, subtracting it adds |m|.
    if (r.IsNegative()) {
        if (m.IsNegative()) {
            Sub(r, r, m);
        } else {
            Add(r, r, m);
        }
    }
}

void ModAdd(bigint& r, const bigint& a, const bigint& b, const bigint& m) {
    bigint sum;
    Add(sum, a, b);
    NonNegativeMod(r, sum, m);
}

void ModAddQuick(bigint& r, const bigint& a, const bigint& b, const bigint& m) {
    if (&r == &m) {
        const bigint copy(m);
        ModAddQuick(r, a, b, copy);
        return;
    }
    // With a and b in [0, m) the sum is below 2m, so one subtraction reduces it: 7 + 8 modulo 10
    // is 15, then 5.
    AddMagnitudes(r, a, b);
    if (CompareMagnitudes(r, m) >= 0) {
        SubMagnitudes(r, r, m);
    }
}

void ModSubQuick(bigint& r, const bigint& a, const bigint& b, const bigint& m) {
    if (&r == &m) {
        const bigint copy(m);
        ModSubQuick(r, a, b, copy);
        return;
    }
    Sub(r, a, b);
    // For operands in [0, m) the difference is above −m, so one addition suffices.
    if (r.IsNegative()) {
        Add(r, r, m);
    }
}

void ModMul(bigint& r, const bigint& a, const bigint& b, const bigint& m) {
    bigint product;
    if (&a == &b) {
        Square(product, a);
    } else {
        Mul(product, a, b);
    }
    // Divide is used directly, so the result keeps the product's sign: −3 · 4 modulo 5 gives −2.
    // Callers needing [0, m) must pass non-negative factors.
    Divide(nullptr, &r, product, m);
}

void ModSquare(bigint& r, const bigint& a, const bigint& m) {
    bigint product;
    Square(product, a);
    Divide(nullptr, &r, product, m);
}

namespace {

// r in [0, m) for a non-negative m; shifts as far as the room below m allows,
// then subtracts m once.
void ShiftWithin(bigint& r, std::int32_t n, const bigint& m) {
    const std::int64_t mbits = m.BitLength();
    while (n > 0) {
        // room is how far r can shift without outgrowing m's bit length. The shifted value stays
        // below 2m, so one subtraction reduces it.
        const std::int64_t room = mbits - static_cast<std::int64_t>(r.BitLength());
        if (room < 0) {
            break;
        }
        std::int32_t step = room < n ? static_cast<std::int32_t>(room) : n;
        // With no room left, doubling still stays below 2m. For m = 1000, r = 5, n = 9 the steps
        // are 7, 1 and 1: 640, then 1280 − 1000 = 280, then 560.
        if (step == 0) {
            step = 1;
        }
        LeftShift(r, r, step);
        n -= step;
        if (CompareMagnitudes(r, m) >= 0) {
            SubMagnitudes(r, r, m);
        }
    }
}

} // namespace

void ModLeftShiftQuick(bigint& r, const bigint& a, std::int32_t n, const bigint& m) {
    // r may be m, and the assignment below would destroy it. a must already be in [0, m).
    const bigint modulus(m);
    r = a;
    ShiftWithin(r, n, modulus);
}

void ModLeftShift(bigint& r, const bigint& a, std::int32_t n, const bigint& m) {
    // The shift loop wants a non-negative modulus, so it works with |m|.
    bigint modulus(m);
    modulus.SetNegative(false);
    NonNegativeMod(r, a, modulus);
    ShiftWithin(r, n, modulus);
}

void ModLeftShift1Quick(bigint& r, const bigint& a, const bigint& m) {
    if (&r == &m) {
        const bigint copy(m);
        ModLeftShift1Quick(r, a, copy);
        return;
    }
    LeftShift1(r, a);
    if (CompareMagnitudes(r, m) >= 0) {
        SubMagnitudes(r, r, m);
    }
}

void Gcd(bigint& r, const bigint& a, const bigint& b) {
    // By magnitudes: the subtraction steps only shrink non-negative values.
    const bool aLarger = CompareMagnitudes(a, b) >= 0;
    bigint x(aLarger ? a : b);
    bigint y(aLarger ? b : a);
    x.SetNegative(false);
    y.SetNegative(false);
    std::int32_t shifts = 0;
    // Binary gcd: a factor 2 common to both is counted and put back at the end, one in a single
    // value is dropped, and two odd values are replaced by half their difference. For 18 and 12: 9
    // and 6, 9 and 3, 3 and 3, 3 and 0, then 3 shifted once gives 6.
    while (!y.IsZero()) {
        const bool xEven = !x.IsBitSet(0);
        const bool yEven = !y.IsBitSet(0);
        if (xEven && yEven) {
            RightShift1(x, x);
            RightShift1(y, y);
            ++shifts;
            continue;
        }
        if (xEven) {
            RightShift1(x, x);
        } else if (yEven) {
            RightShift1(y, y);
        } else {
            Sub(x, x, y);
            RightShift1(x, x);
        }
        // Keeping x ≥ y stops the subtraction from going negative and makes the zero end up in y.
        if (Compare(x, y) < 0) {
            std::swap(x, y);
        }
    }
    LeftShift(r, x, shifts);
}

void ModInverse(bigint& r, const bigint& a, const bigint& n) {
    bigint A(a);
    if (A.IsNegative()) {
        NonNegativeMod(A, a, n); // the coefficients below assume a ≥ 0
    }
    bigint B(n);
    bigint X(0);
    bigint Y(1);
    bigint D;
    bigint M;
    bigint T;
    // X and Y hold only magnitudes, and sign tracks their alternating signs. Throughout, sign·Y·a
    // ≡ A and −sign·X·a ≡ B modulo n.
    int sign = 1;
    while (!B.IsZero()) {
        Divide(&D, &M, A, B);
        // The swaps rotate the values without copying digits; what lands in M and T is scrap for
        // the next round.
        std::swap(A, B); // A = B
        std::swap(B, M); // B = M
        Mul(T, D, X);
        Add(T, T, Y);
        std::swap(Y, X); // Y = X
        std::swap(X, T); // X = T
        sign = -sign;
    }
    // The coefficient is −Y here, so n − Y stands for it. For a = 3, n = 7 the loop ends with Y =
    // 2 and sign = −1, giving 5, and 3 · 5 = 15 ≡ 1.
    if (sign < 0) {
        Sub(Y, n, Y);
    }
    // A now holds the gcd, and an inverse exists only when that is 1.
    if (!(A.Used() == 1 && A.Digits()[0] == 1 && !A.IsNegative())) {
        throw bigint_exception();
    }
    NonNegativeMod(r, Y, n);
}

// b is taken by value because the loop consumes it.
int Kronecker(const bigint& aIn, bigint b) {
    // (2/n) by n mod 8.
    static constexpr int tab[8] = {0, 1, 0, -1, 0, -1, 0, 1};
    bigint a(aIn);
    // The symbol over 0 is 1 for a = ±1 and 0 otherwise.
    if (b.IsZero()) {
        return (a.Used() == 1 && a.Digits()[0] == 1) ? 1 : 0;
    }
    if (!a.IsBitSet(0) && !b.IsBitSet(0)) {
        return 0;
    }
    std::int32_t v = 0;
    while (!b.IsBitSet(v)) {
        ++v;
    }
    RightShift(b, b, v);
    // Each factor 2 taken out of b contributes (a/2), so only an odd count matters. The table
    // reads the same for n and 8 − n, so the digit of a negative a's magnitude serves too.
    int result = (v & 1) != 0 ? tab[a.Digits()[0] & 7] : 1;
    if (b.IsNegative()) {
        b.SetNegative(false);
        // The symbol over −1 is −1 exactly when a is negative.
        if (a.IsNegative()) {
            result = -result;
        }
    }
    bigint t;
    while (!a.IsZero()) {
        v = 0;
        while (!a.IsBitSet(v)) {
            ++v;
        }
        RightShift(a, a, v);
        if ((v & 1) != 0) {
            result *= tab[b.Digits()[0] & 7];
        }
        // a ≡ 3 and b ≡ 3 (mod 4); for a negative a the complement of its low
        // digit gives that test for the value itself.
        const std::uint32_t alow = a.IsNegative() ? ~a.Digits()[0] : a.Digits()[0];
        if ((alow & b.Digits()[0] & 2) != 0) {
            result = -result;
        }
        bigint absA(a);
        absA.SetNegative(false);
        // By reciprocity the roles swap: b becomes |a| and a becomes b mod |a|. Both values shrink
        // until a is 0.
        NonNegativeMod(t, b, absA);
        b = absA;
        a = t;
    }
    // b ends as the gcd of the odd parts; anything but 1 makes the symbol 0.
    return (b.Used() == 1 && b.Digits()[0] == 1) ? result : 0;
}

namespace {

bool IsOne(const bigint& x) {
    return x.Used() == 1 && x.Digits()[0] == 1 && !x.IsNegative();
}

} // namespace

bool ModSqrt(bigint& r, const bigint& a, const bigint& p, RandomFunction random, void* context) {
    const bool pOdd = p.IsBitSet(0);
    const bool pIsTwo = p.Used() == 1 && p.Digits()[0] == 2 && !p.IsNegative();
    if ((!pOdd && !pIsTwo) || IsOne(p) || p.IsNegative()) {
        throw bigint_exception();
    }
    if (a.IsZero() || IsOne(a)) {
        r = a;
        return true;
    }
    bigint A;
    NonNegativeMod(A, a, p);
    if (pIsTwo) {
        r = A; // 0 and 1 are their own roots modulo 2
        return true;
    }
    // p − 1 = 2^e · q with q odd.
    std::int32_t e = 1;
    // p is odd, so above bit 0 it has the same bits as p − 1, and its next set bit gives e.
    while (!p.IsBitSet(e)) {
        ++e;
    }
    bigint x;
    bigint t;
    bigint y;
    bigint b;
    if (e == 1) {
        // p ≡ 3 (mod 4): A^((p + 1) / 4).
        RightShift(t, p, 2);
        // p >> 2 drops the remainder 3, so adding 1 gives (p + 1) / 4: for p = 7 that is 2, and A
        // = 2 yields 4, whose square 16 is 2 modulo 7.
        AddWord(t, 1);
        ModExp(x, A, t, p);
    } else if (e == 2) {
        // p ≡ 5 (mod 8): with t = 2A and b = t^((p − 5) / 8), x = A·b·(t·b² − 1).
        ModLeftShift1Quick(t, A, p);
        // This is (p − 5) / 8. With p = 13 and A = 10: t = 7, b = 7, b² = 10, t·b² − 1 = 4, and x
        // = 10 · 7 · 4 ≡ 7, whose square is 10.
        RightShift(y, p, 3);
        ModExp(b, t, y, p);
        ModSquare(y, b, p);
        ModMul(t, t, y, p);
        SubWord(t, 1);
        ModMul(x, A, b, p);
        ModMul(x, x, t, p);
    } else {
        // Tonelli and Shanks: first a non-residue y.
        bigint q(p);
        q.SetNegative(false);
        const std::int32_t pbits = static_cast<std::int32_t>(p.BitLength());
        int i = 2;
        int symbol = 1;
        for (;;) {
            // Small numbers are tried first, so the random source is needed only if 2 to 21 all
            // fail.
            if (i < 22) {
                y = i;
            } else {
                if (random == nullptr) {
                    throw bigint_exception();
                }
                RandomBits(random, context, y, pbits, 0, 0);
                // y has at most pbits bits and so is below 2p; one subtraction reduces it.
                if (CompareMagnitudes(y, p) >= 0) {
                    SubMagnitudes(y, y, p);
                }
                if (y.IsZero()) {
                    y = i;
                }
            }
            symbol = Kronecker(y, q);
            if (symbol == 0) {
                throw bigint_exception(); // y shares a factor with p
            }
            if (symbol < 0) {
                break;
            }
            if (++i >= 82) {
                return false;
            }
        }
        // Shifting p also drops its bit 0, so this is (p − 1) / 2^e. Raised to that q, the
        // non-residue y has order 2^e when p is prime.
        RightShift(q, q, e);
        ModExp(y, y, q, p);
        if (IsOne(y)) {
            throw bigint_exception(); // p is not prime
        }
        RightShift(t, q, 1);
        if (t.IsZero()) {
            if (A.IsZero()) {
                r.Clear();
                return true;
            }
            x = 1;
        } else {
            ModExp(x, A, t, p);
            if (x.IsZero()) {
                r.Clear();
                return true;
            }
        }
        // x is A^((q − 1) / 2) here. These three lines make b = A^q and x = A^((q + 1) / 2), which
        // sets up x² ≡ A·b, the relation the loop keeps.
        ModSquare(b, x, p);
        ModMul(b, b, A, p);
        ModMul(x, x, A, p);
        while (!IsOne(b)) {
            std::int32_t k = 1;
            ModSquare(t, b, p);
            // Finds the smallest k with b^(2^k) = 1. If k reaches e, A has no root.
            while (!IsOne(t)) {
                ++k;
                if (k == e) {
                    return false;
                }
                ModSquare(t, t, p);
            }
            // t becomes y^(2^(e − k − 1)). Multiplying x by t and b by t² keeps x² ≡ A·b and
            // lowers the order of b, and since e drops to k the loop ends once b is 1.
            t = y;
            for (std::int32_t j = e - k - 1; j > 0; --j) {
                ModSquare(t, t, p);
            }
            ModSquare(y, t, p);
            ModMul(x, x, t, p);
            ModMul(b, b, y, p);
            e = k;
        }
    }
    // Checks the root for all three branches, since the formulas also produce a value when A is
    // not a square.
    ModSquare(t, x, p);
    if (Compare(t, A) != 0) {
        return false;
    }
    r = x;
    return true;
}

bigint Gcd(const bigint& a, const bigint& b) {
    bigint r;
    Gcd(r, a, b);
    return r;
}

bigint ModMul(const bigint& a, const bigint& b, const bigint& m) {
    bigint r;
    ModMul(r, a, b, m);
    return r;
}

bigint ModExp(const bigint& a, const bigint& p, const bigint& m) {
    bigint r;
    ModExp(r, a, p, m);
    return r;
}

bigint ModInverse(const bigint& a, const bigint& n) {
    bigint r;
    ModInverse(r, a, n);
    return r;
}

} // namespace _bigint
