// Montgomery and reciprocal reduction and the modular exponentiations.

#include <algorithm>

#include "crypto/bigint/bigint_mod.h"
#include "crypto/bigint/digits.h"

namespace _bigint {

namespace {

// The sign is not looked at; the callers have already refused negative moduli.
bool IsMagnitudeOne(const bigint& x) {
    return x.Used() == 1 && x.Digits()[0] == 1;
}

// Reduces t (a value below N·R, in place) and stores t·R⁻¹ mod N in r. The
// scratch value t is grown to 2·used(N) + 1 digits and keeps that storage, so
// an exponentiation allocates once.
void MontgomeryReduce(bigint& r, bigint& t, const MontgomeryContext& context) {
    // Each round adds a multiple of N that clears the lowest remaining digit. After n rounds the
    // low n digits are zero, and dropping them divides by R exactly.
    const std::uint32_t n = context.N.Used();
    const std::uint32_t used = t.Used();
    if (used > 2 * n) {
        throw bigint_exception(); // not below N·R
    }
    t.Reserve(2 * n + 1);
    std::uint32_t* td = t.Digits();
    // Digits above the used length can be left over from an earlier product, and the loop reads
    // them, so they are cleared first.
    std::fill(td + used, td + 2 * n + 1, 0u);
    const std::uint32_t* nd = context.N.Digits();
    const std::uint32_t nprime = context.nprime;
    std::uint32_t high = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        // nprime is −N⁻¹ mod 2^32, so td[i] + u·N[0] ends in a zero digit. With N[0] = 3, nprime
        // is 0x55555555; td[i] = 2 gives u = 0xAAAAAAAA, and 2 + 3u = 0x200000000.
        const std::uint32_t u = td[i] * nprime;
        const std::uint32_t carry = digits::MulAdd(td + i, nd, n, u);
        // The sum of two digits and a carry bit fits 64 bits; high is 0 or 1 and belongs to the
        // next digit up, which the next round handles.
        const std::uint64_t s = static_cast<std::uint64_t>(td[i + n]) + carry + high;
        td[i + n] = static_cast<std::uint32_t>(s);
        high = static_cast<std::uint32_t>(s >> 32);
    }
    td[2 * n] += high;
    r.Reserve(n + 1);
    std::copy(td + n, td + 2 * n + 1, r.Digits());
    r.SetSignRaw(false);
    r.SetUsed(n + 1);
    // For t below N·R the result is below 2N, so one subtraction completes the reduction.
    if (CompareMagnitudes(r, context.N) >= 0) {
        SubMagnitudes(r, r, context.N);
    }
}

// Montgomery products with one scratch value for the whole exponentiation.
class MontgomeryMultiplier {
public:
    // The context is held by reference and must outlive the multiplier.
    explicit MontgomeryMultiplier(const MontgomeryContext& context) : m_context(context) {}

    // The product goes to m_scratch and r is written only by the reduction, so r may be a or b.
    // Passing the same object twice selects the squaring routine.
    void operator()(bigint& r, const bigint& a, const bigint& b) {
        if (&a == &b) {
            Square(m_scratch, a);
        } else {
            Mul(m_scratch, a, b);
        }
        MontgomeryReduce(r, m_scratch, m_context);
    }

private:
    const MontgomeryContext& m_context;
    bigint m_scratch;
};

// Has the same call form as MontgomeryMultiplier, so SlidingWindow works with either, but values
// stay in plain form. The context is not const because a division may recompute its reciprocal.
class ReciprocalMultiplier {
public:
    explicit ReciprocalMultiplier(ReciprocalContext& context) : m_context(context) {}

    void operator()(bigint& r, const bigint& a, const bigint& b) {
        if (&a == &b) {
            Square(m_scratch, a);
        } else {
            Mul(m_scratch, a, b);
        }
        DivideByReciprocal(nullptr, r, m_scratch, m_context);
    }

private:
    ReciprocalContext& m_context;
    bigint m_scratch;
};

// A window of w bits needs 2^(w − 1) odd powers, so 32 entries match the largest width
// ExpWindowBits returns, 6. Raise the two together.
constexpr int kMaxWindowTable = 32;

// Left-to-right sliding window over the exponent p. table[0] is the base in
// the multiplier's form; acc starts as one in that form.
template <typename Multiplier> void SlidingWindow(bigint& acc, bigint* table, const bigint& p, Multiplier& mul) {
    const std::uint32_t bits = p.BitLength();
    const int window = ExpWindowBits(bits);
    if (window > 1) {
        bigint d;
        mul(d, table[0], table[0]);
        // table[i] becomes base^(2i + 1), with d holding the base squared. A window of 3 bits
        // gives the powers 1, 3, 5 and 7.
        for (int i = 1; i < (1 << (window - 1)); ++i) {
            mul(table[i], table[i - 1], d);
        }
    }
    // Until the first set bit has been multiplied in, acc is one and squaring it would be wasted
    // work.
    bool started = false;
    std::int64_t j = static_cast<std::int64_t>(bits) - 1;
    while (j >= 0) {
        if (!p.IsBitSet(j)) {
            if (started) {
                mul(acc, acc, acc);
            }
            --j;
            continue;
        }
        // The longest window of at most `window` bits from j down that ends
        // in a set bit.
        std::uint32_t value = 1;
        int end = 0;
        for (int i = 1; i < window && j - i >= 0; ++i) {
            if (p.IsBitSet(j - i)) {
                // The shift also brings in the zero bits skipped since the last set bit. For bits
                // 1011 and a window of 4, value goes 1, 5, 11 and end finishes at 3.
                value = (value << (i - end)) | 1u;
                end = i;
            }
        }
        if (started) {
            // One squaring for each of the end + 1 bits that the window covers.
            for (int i = 0; i <= end; ++i) {
                mul(acc, acc, acc);
            }
        }
        // value is odd, so value >> 1 is the index of base^value: 11 picks table[5].
        mul(acc, acc, table[value >> 1]);
        j -= end + 1;
        started = true;
    }
}

} // namespace

// A wider window saves multiplications but costs a larger table, so the width grows with the
// exponent. A 100-bit exponent gets 4, a table of 8 powers; below 24 bits only the base itself is
// kept.
int ExpWindowBits(std::uint32_t exponentBits) {
    if (exponentBits >= 675) {
        return 6;
    }
    if (exponentBits >= 240) {
        return 5;
    }
    if (exponentBits >= 80) {
        return 4;
    }
    if (exponentBits >= 24) {
        return 3;
    }
    return 1;
}

void MontgomeryContext::Set(const bigint& modulus) {
    // An even modulus, zero included, has no inverse modulo 2^32, and the reduction depends on
    // that inverse.
    if (!modulus.IsBitSet(0) || modulus.IsNegative()) {
        throw bigint_exception();
    }
    N = modulus;
    // Rounds up to whole digits: a 33-bit modulus gives 64.
    ri = (N.BitLength() + 31) / 32 * 32;
    const bigint t(static_cast<std::int64_t>(N.Digits()[0]));
    bigint word;
    word.SetBit(32);
    bigint inverse;
    // With t the low digit of N and v the inverse of 2^32 modulo t, (v·2^32 − 1) / t is −t⁻¹ mod
    // 2^32. For t = 3, v is 1 and the quotient is 0x55555555.
    ModInverse(inverse, word, t);
    LeftShift(inverse, inverse, 32);
    // Happens for t = 1, where every residue is 0; the value wanted is then −1 mod 2^32.
    if (inverse.IsZero()) {
        inverse = bigint(static_cast<std::int64_t>(0xFFFFFFFF));
    } else {
        SubWord(inverse, 1);
    }
    Divide(&Ni, nullptr, inverse, t);
    nprime = Ni.Digits()[0];
    bigint r2;
    // A Montgomery product with R² mod N turns x into x·R, which is how the exponentiations enter
    // Montgomery form.
    r2.SetBit(2 * ri);
    Divide(nullptr, &RR, r2, N);
}

void FromMontgomery(bigint& r, const bigint& a, const MontgomeryContext& context) {
    // With a context that was not set, r is left as it was; ModMulMontgomery throws in the same
    // case.
    if (context.ri == 0 || context.N.IsZero()) {
        return;
    }
    if (a.IsNegative()) {
        throw bigint_exception();
    }
    // The reduction works in place, so it gets a copy of a.
    bigint t(a);
    MontgomeryReduce(r, t, context);
}

// Yields a·b·R⁻¹ mod N, so two factors in Montgomery form give a product in that form. The product
// must be below N·R.
void ModMulMontgomery(bigint& r, const bigint& a, const bigint& b, const MontgomeryContext& context) {
    if (context.ri == 0 || context.N.IsZero()) {
        throw bigint_exception(); // context not set
    }
    MontgomeryMultiplier mul(context);
    mul(r, a, b);
}

void ReciprocalContext::Set(const bigint& modulus) {
    N = modulus;
    N.SetNegative(false);
    Nr.Clear();
    bits = static_cast<std::int32_t>(N.BitLength());
    // Marks the reciprocal as stale; the first division that needs it computes it.
    shift = 0;
}

// Estimates the quotient with two shifts and a multiplication by Nr, then corrects it upwards. For
// N = 7 and a = 35: i = 6, Nr = 9, t = 4, q = 36 >> 3 = 4, r = 7, and one correction gives q = 5,
// r = 0.
void DivideByReciprocal(bigint* quotient, bigint& remainder, const bigint& a, ReciprocalContext& context) {
    const bigint& N = context.N;
    if (CompareMagnitudes(a, N) < 0) {
        remainder = a;
        if (quotient != nullptr && quotient != &remainder) {
            quotient->Clear();
        }
        return;
    }
    const bool negA = a.IsNegative();
    const bool negQ = negA != N.IsNegative();
    // A product of two reduced factors has at most 2·bits bits, so i stays the same through an
    // exponentiation and the costly division for Nr runs at most once. A longer a forces a new
    // reciprocal.
    const std::int32_t i = std::max(static_cast<std::int32_t>(a.BitLength()), 2 * context.bits);
    if (i != context.shift) {
        bigint power;
        power.SetBit(static_cast<std::uint32_t>(i));
        Divide(&context.Nr, nullptr, power, N);
        context.shift = i;
    }
    bigint t;
    bigint q;
    bigint r;
    RightShift(t, a, context.bits);
    Mul(q, t, context.Nr);
    RightShift(q, q, i - context.bits);
    q.SetNegative(false);
    Mul(r, N, q);
    SubMagnitudes(r, a, r); // q never exceeds the true quotient: |a| ≥ N·q
    int corrections = 0;
    while (CompareMagnitudes(r, N) >= 0) {
        // The truncations can leave q only slightly low, so a fourth correction means the inputs
        // or the context are inconsistent.
        if (++corrections > 3) {
            throw bigint_exception();
        }
        SubMagnitudes(r, r, N);
        AddWord(q, 1);
    }
    r.SetNegative(negA);
    q.SetNegative(negQ);
    remainder = r;
    if (quotient != nullptr && quotient != &remainder) {
        *quotient = q;
    }
}

void ModExpMontgomery(bigint& r, const bigint& a, const bigint& p, const bigint& m, const MontgomeryContext* context) {
    if (!m.IsBitSet(0) || p.IsNegative() || m.IsNegative()) {
        throw bigint_exception();
    }
    // Tested before the zero exponent, because modulo 1 even x^0 is 0.
    if (IsMagnitudeOne(m)) {
        r.Clear(); // everything is 0 modulo 1
        return;
    }
    if (p.IsZero()) {
        r = 1;
        return;
    }
    // Declared at function scope because context may point to it until the end. A context passed
    // in must have been set for this same m.
    MontgomeryContext own;
    if (context == nullptr) {
        own.Set(m);
        context = &own;
    }
    bigint table[kMaxWindowTable];
    // The Montgomery product needs its factors reduced, so the base is brought into [0, m) first.
    if (a.IsNegative() || CompareMagnitudes(a, m) >= 0) {
        NonNegativeMod(table[0], a, m);
    } else {
        table[0] = a;
    }
    if (table[0].IsZero()) {
        r.Clear();
        return;
    }
    MontgomeryMultiplier mul(*context);
    // Base and accumulator both enter Montgomery form here; one becomes R mod N.
    mul(table[0], table[0], context->RR);
    bigint acc(1);
    mul(acc, acc, context->RR);
    SlidingWindow(acc, table, p, mul);
    // A reduction without a product multiplies by R⁻¹ and so leaves Montgomery form.
    bigint t(acc);
    MontgomeryReduce(r, t, *context);
}

void ModExpMontgomeryWord(bigint& r, std::uint32_t w, const bigint& p, const bigint& m,
                          const MontgomeryContext* context) {
    if (!m.IsBitSet(0) || p.IsNegative() || m.IsNegative()) {
        throw bigint_exception();
    }
    if (IsMagnitudeOne(m)) {
        r.Clear();
        return;
    }
    if (p.IsZero()) {
        r = 1;
        return;
    }
    if (w == 0) {
        r.Clear();
        return;
    }
    MontgomeryContext own;
    if (context == nullptr) {
        own.Set(m);
        context = &own;
    }
    // The running power is acc·u, where u is a single word. While u has room the steps are plain
    // 64-bit products, and acc is touched only when u is about to overflow.
    MontgomeryMultiplier mul(*context);
    bigint acc;
    bool accIsOne = true;
    // Folds the word accumulator into acc, which stays in Montgomery form.
    auto fold = [&](std::uint32_t u) {
        if (accIsOne) {
            const bigint word(static_cast<std::int64_t>(u));
            mul(acc, word, context->RR);
            accIsOne = false;
        } else {
            // acc already carries the factor R, so multiplying by a plain word and dividing keeps
            // it in Montgomery form.
            MulWord(acc, u);
            Divide(nullptr, &acc, acc, context->N);
        }
    };
    // Starting at w accounts for the exponent's top bit, so the loop begins at bits − 2.
    std::uint32_t u = w;
    const std::int64_t bits = p.BitLength();
    for (std::int64_t b = bits - 2; b >= 0; --b) {
        std::uint64_t next = static_cast<std::uint64_t>(u) * u;
        // u is folded before acc is squared, so that the squaring covers it as well. With u =
        // 0x10000 the square is 2^32, which no longer fits, and u restarts at 1.
        if ((next >> 32) != 0) {
            fold(u);
            next = 1;
        }
        u = static_cast<std::uint32_t>(next);
        if (!accIsOne) {
            mul(acc, acc, acc);
        }
        if (p.IsBitSet(b)) {
            next = static_cast<std::uint64_t>(u) * w;
            // Here acc has been squared already, so the old u is folded in and w stays behind as
            // the new word.
            if ((next >> 32) != 0) {
                fold(u);
                next = w;
            }
            u = static_cast<std::uint32_t>(next);
        }
    }
    if (u != 1) {
        fold(u);
    }
    // Nothing was folded and u is 1, as with w = 1.
    if (accIsOne) {
        r = 1;
        return;
    }
    MontgomeryReduce(r, acc, *context);
}

void ModExpReciprocal(bigint& r, const bigint& a, const bigint& p, const bigint& m) {
    // A negative modulus is refused here as the Montgomery paths refuse it,
    // so the answer never depends on the modulus's parity.
    if (m.IsZero() || p.IsNegative() || m.IsNegative()) {
        throw bigint_exception();
    }
    if (IsMagnitudeOne(m)) {
        r.Clear();
        return;
    }
    if (p.IsZero()) {
        r = 1;
        return;
    }
    ReciprocalContext context;
    context.Set(m);
    bigint table[kMaxWindowTable];
    // Values stay in plain form here, so the base only needs reducing and acc starts at an
    // ordinary one.
    NonNegativeMod(table[0], a, context.N);
    ReciprocalMultiplier mul(context);
    bigint acc(1);
    SlidingWindow(acc, table, p, mul);
    r = acc;
}

void ModExp(bigint& r, const bigint& a, const bigint& p, const bigint& m) {
    // Montgomery reduction needs an odd modulus. Even ones take the reciprocal path, which also
    // refuses zero.
    if (!m.IsBitSet(0)) {
        ModExpReciprocal(r, a, p, m);
        return;
    }
    // The word path reads only the base's digit and not its sign, so a negative base is reduced
    // first; the recursion then sees a non-negative one.
    if (a.IsNegative()) {
        bigint reduced;
        NonNegativeMod(reduced, a, m);
        ModExp(r, reduced, p, m);
        return;
    }
    if (a.Used() > 1) {
        ModExpMontgomery(r, a, p, m, nullptr);
    } else {
        ModExpMontgomeryWord(r, a.Digits()[0], p, m, nullptr);
    }
}

} // namespace _bigint
