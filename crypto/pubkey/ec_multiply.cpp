/*
 * Computes sums of scalar multiples by recoding each scalar into sparse signed digits and running
 * through all of them in one shared chain of doublings. ComputeWnaf supplies the digits,
 * MultiplyMany pairs them with tables of odd multiples, and the curve's virtual Add, Double and
 * Invert do the group work. PrecomputeMultiples builds generator multiples split into blocks, a
 * layout that lets one long scalar be handled as several short ones. The factories at the end turn
 * packed parameter rows into ready curves.
 */
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <vector>

#include "crypto/pubkey/ec_curve.h"

using _bigint::bigint;

namespace {

// data holds the seed, then p, a, b, the generator's x and y, and the order, each parameterLength
// bytes long. The cofactor is kept apart as an integer.
struct NamedCurveRow {
    const unsigned char* data;
    std::uint64_t seedLength;
    std::uint64_t parameterLength;
    std::uint64_t cofactor;
};

#include "crypto/pubkey/named_curves_data.inc"

constexpr std::uint32_t kRowCount = 24;

// The table has the high byte first while FromBytes takes the low byte first, so the order is
// reversed: bytes 01 02 become 02 01 and read as 258.
bigint ReadNumber(const unsigned char* be, std::uint64_t length) {
    std::vector<unsigned char> le(length);
    for (std::uint64_t i = 0; i < length; ++i) {
        le[i] = be[length - 1 - i];
    }
    bigint r;
    r.FromBytes(le.data(), static_cast<std::uint32_t>(length));
    return r;
}

// A wider window costs 2^(w - 1) table points but leaves fewer non-zero digits. A 256-bit scalar
// gets w = 3, so four multiples are stored and roughly one digit in four needs an addition.
int WindowFor(std::uint32_t bits) {
    if (bits >= 2000) {
        return 6;
    }
    if (bits >= 800) {
        return 5;
    }
    if (bits >= 300) {
        return 4;
    }
    if (bits >= 70) {
        return 3;
    }
    if (bits >= 20) {
        return 2;
    }
    return 1;
}

struct ScalarPlan {
    std::unique_ptr<signed char[]> digits;
    std::uint64_t count = 0;
    // Points into the tables of MultiplyMany and is not owned. Entry i is the (2i + 1)-fold of the
    // base point.
    const std::vector<CEcPoint>* multiples = nullptr;
    std::uint64_t offset = 0; // digits of this plan start at this digit of the scalar
};

} // namespace

// Writes k as a sum of digit[j] · 2^j where each digit is zero or odd and smaller than 2^w in
// size. With w = 1, 7 becomes -1, 0, 0, 1, that is 8 - 1. Zero gives a single zero digit whatever
// the width.
std::unique_ptr<signed char[]> ComputeWnaf(const bigint& k, int w, std::uint64_t* count) {
    if (k.IsZero()) {
        std::unique_ptr<signed char[]> r(new signed char[1]);
        r[0] = 0;
        *count = 1;
        return r;
    }
    // At w = 7 the largest digit is 127, the most a signed char is sure to hold.
    if (w < 1 || w > 7) {
        return nullptr;
    }
    const int bit = 1 << w;
    const int next = bit << 1;
    const int mask = next - 1;
    const int sign = k.IsNegative() ? -1 : 1;
    const std::uint64_t len = k.BitLength();
    // Recoding can carry one place past the top bit, as 7 shows with three bits and four digits.
    std::unique_ptr<signed char[]> r(new signed char[len + 1]);
    // The window covers w + 1 bits, one more than the digit size, so that its top bit can tell
    // when a negative digit is due.
    int window = static_cast<int>(k.Digit(0) & static_cast<std::uint32_t>(mask));
    std::uint64_t j = 0;
    while (window != 0 || j + static_cast<std::uint64_t>(w) + 1 < len) {
        int digit = 0;
        if (window & 1) {
            if (window & bit) {
                digit = window - next;
                // Near the top a negative digit would just lengthen the result, so a positive one
                // is taken. With w = 1, 3 becomes 1, 1 instead of -1, 0, 1.
                if (j + static_cast<std::uint64_t>(w) + 1 >= len) {
                    digit = window & (mask >> 1);
                }
            } else {
                digit = window;
            }
            if (digit <= -bit || digit >= bit || !(digit & 1)) {
                return nullptr;
            }
            window -= digit;
            // After the digit is removed the window is 0 for a positive digit, next for a negative
            // one, or bit in the case near the top. Other values mean the recoding went wrong.
            if (window != 0 && window != next && window != bit) {
                return nullptr;
            }
        }
        if (j > len) {
            return nullptr;
        }
        r[j] = static_cast<signed char>(sign * digit);
        ++j;
        window >>= 1;
        // The shift frees the top place, and bit j + w of k fills it. A carry from a negative
        // digit may raise the window to next, which is even and so yields a zero digit.
        window += bit * (k.IsBitSet(static_cast<std::int64_t>(j + static_cast<std::uint64_t>(w))) ? 1 : 0);
        if (window > next) {
            return nullptr;
        }
    }
    if (j > len + 1) {
        return nullptr;
    }
    *count = j;
    return r;
}

bool CEcCurve::Multiply(CEcPoint& r, const bigint* g, const CEcPoint* point, const bigint* k) {
    if (point != nullptr && k != nullptr) {
        const CEcPoint* points[1] = {point};
        const bigint* scalars[1] = {k};
        return MultiplyMany(r, g, 1, points, scalars);
    }
    return MultiplyMany(r, g, 0, nullptr, nullptr);
}

// Computes g·G plus the sum of scalars[i]·points[i]. r is written at the very end, so it may also
// be one of the input points, and a failure leaves it unchanged.
bool CEcCurve::MultiplyMany(CEcPoint& r, const bigint* g, std::uint64_t count, const CEcPoint* const* points,
                            const bigint* const* scalars) {
    std::vector<ScalarPlan> plans;
    // A deque keeps the tables where they are while more are added.
    std::deque<std::vector<CEcPoint>> tables;
    std::vector<CEcPoint*> all;

    auto addPoint = [&](const CEcPoint& P, const bigint& k) -> bool {
        const int w = WindowFor(k.BitLength());
        ScalarPlan plan;
        plan.digits = ComputeWnaf(k, w, &plan.count);
        if (!plan.digits) {
            return false;
        }
        // Holds P, 3P, 5P and so on, each reached by adding 2P to the one before; w = 3 gives P,
        // 3P, 5P, 7P. P must belong to this curve, since assignment is skipped otherwise.
        std::vector<CEcPoint> multiples(std::size_t{1} << (w - 1), CEcPoint(this));
        multiples[0] = P;
        if (w > 1) {
            CEcPoint twice(this);
            Double(twice, multiples[0]);
            for (std::size_t i = 1; i < multiples.size(); ++i) {
                Add(multiples[i], multiples[i - 1], twice);
            }
        }
        tables.push_back(std::move(multiples));
        // The addresses are taken after the move into the deque, because those elements are the
        // ones the plans refer to.
        for (CEcPoint& m : tables.back()) {
            all.push_back(&m);
        }
        plan.multiples = &tables.back();
        plans.push_back(std::move(plan));
        return true;
    };

    for (std::uint64_t i = 0; i < count; ++i) {
        if (!addPoint(*points[i], *scalars[i])) {
            return false;
        }
    }
    bool usedTable = false;
    if (g != nullptr) {
        const EcPrecomputation* pre = m_precomputation.IsEmpty() ? nullptr : m_precomputation.GetPointer();
        // A table for another generator is ignored, and the generator is then treated like an
        // ordinary point.
        if (pre != nullptr && Equals(pre->generator, m_G)) {
            if (pre->pointCount != pre->blockCount * (1u << (pre->w - 1)) || pre->points.size() != pre->pointCount) {
                return false;
            }
            std::uint64_t digitCount = 0;
            std::unique_ptr<signed char[]> digits = ComputeWnaf(*g, static_cast<int>(pre->w), &digitCount);
            if (!digits) {
                return false;
            }
            // Enough blocks to cover the digits, capped at what the table has. A 256-bit scalar
            // gives 33, cut to 32; the last block then starts at digit 248 and also takes digit
            // 256 if there is one.
            std::uint64_t blocks = g->BitLength() / pre->blockSize + 1;
            if (blocks > pre->blockCount) {
                blocks = pre->blockCount;
            }
            const std::uint64_t per = std::uint64_t{1} << (pre->w - 1);
            for (std::uint64_t b = 0; b < blocks && b * pre->blockSize < digitCount; ++b) {
                // Block b holds multiples of 2^(b·blockSize)·G; the last block
                // takes every digit that is left.
                ScalarPlan plan;
                const std::uint64_t start = b * pre->blockSize;
                const std::uint64_t end = b + 1 == blocks ? digitCount : std::min(digitCount, start + pre->blockSize);
                plan.count = end - start;
                plan.digits.reset(new signed char[plan.count]);
                for (std::uint64_t d = 0; d < plan.count; ++d) {
                    plan.digits[d] = digits[start + d];
                }
                // The block's points are copied but not added to all, since PrecomputeMultiples
                // already normalises its entries.
                tables.emplace_back(pre->points.begin() + static_cast<std::ptrdiff_t>(b * per),
                                    pre->points.begin() + static_cast<std::ptrdiff_t>((b + 1) * per));
                plan.multiples = &tables.back();
                plans.push_back(std::move(plan));
            }
            usedTable = true;
        }
        if (!usedTable && !addPoint(m_G, *g)) {
            return false;
        }
    }
    // One shared inversion gives the finite multiples Z = 1, which puts the additions below on the
    // shorter path in Add.
    if (!all.empty()) {
        MakeAffineMany(all.size(), all.data());
    }
    std::uint64_t rounds = 0;
    for (const ScalarPlan& plan : plans) {
        rounds = std::max(rounds, plan.count);
    }
    CEcPoint acc(this);
    SetToInfinity(acc);
    bool inverted = false;
    // Goes from the highest digit down. Each round doubles the accumulator once for all plans
    // together, so its cost does not grow with the number of points.
    for (std::uint64_t pos = rounds; pos-- > 0;) {
        if (!IsAtInfinity(acc)) {
            Double(acc, acc);
        }
        for (const ScalarPlan& plan : plans) {
            if (pos >= plan.count || plan.digits[pos] == 0) {
                continue;
            }
            const int d = plan.digits[pos];
            // A negative digit flips the accumulator rather than the table entry. While inverted
            // is true the real sum is -acc, so adding the positive multiple to acc subtracts it
            // from the sum.
            if ((d < 0) != inverted) {
                if (!IsAtInfinity(acc)) {
                    Invert(acc);
                }
                inverted = !inverted;
            }
            // Digits are odd here, so halving the size gives the table index: -5 maps to entry 2,
            // which is 5P.
            const CEcPoint& m = (*plan.multiples)[static_cast<std::size_t>(std::abs(d) / 2)];
            if (IsAtInfinity(acc)) {
                acc = m;
            } else {
                Add(acc, acc, m);
            }
        }
    }
    if (IsAtInfinity(acc)) {
        SetToInfinity(acc);
    } else if (inverted) {
        Invert(acc);
    }
    // Assignment between different curves does nothing, so a result point without a curve adopts
    // this one first. A point that has a curve must belong to this one.
    if (r.curve == nullptr) {
        r.curve = this;
    }
    r = acc;
    return true;
}

bool CEcCurve::PrecomputeMultiples() {
    // A table already present is kept and not rebuilt.
    if (!m_precomputation.IsEmpty()) {
        return true;
    }
    if (m_n.IsZero()) {
        return false;
    }
    smart_ptr<EcPrecomputation> pre(new EcPrecomputation());
    m_precomputation = pre;
    const std::uint32_t bits = m_n.BitLength();
    // The window grows with the order. A 256-bit order gets w = 4 and 32 blocks of 8 points.
    pre->w = bits >= 2000 ? 6 : bits >= 800 ? 5 : 4;
    pre->blockCount = (bits + 7) / 8;
    if (pre->blockSize < 2) {
        return false;
    }
    const std::uint32_t per = 1u << (pre->w - 1);
    pre->pointCount = pre->blockCount * per;
    pre->points.assign(pre->pointCount, CEcPoint(this));
    pre->generator = CEcPoint(this);
    pre->generator = m_G;
    CEcPoint base(m_G);
    CEcPoint T(this);
    for (std::uint32_t b = 0; b < pre->blockCount; ++b) {
        // T is twice the block's base, the step between neighbouring odd multiples, and also the
        // starting point for the next base.
        Double(T, base);
        CEcPoint* entries = &pre->points[b * per];
        entries[0] = base;
        for (std::uint32_t i = 1; i < per; ++i) {
            Add(entries[i], T, entries[i - 1]);
        }
        if (b + 1 < pre->blockCount) {
            // Moves base on by blockSize doublings. T already holds one and this line adds the
            // second, so the loop does blockSize - 2 more: six for a block of 8.
            Double(base, T);
            for (std::uint32_t i = 0; i + 2 < pre->blockSize; ++i) {
                Double(base, base);
            }
        }
    }
    std::vector<CEcPoint*> all;
    for (CEcPoint& p : pre->points) {
        all.push_back(&p);
    }
    return MakeAffineMany(all.size(), all.data());
}

// Rows count from 1; zero and values past the last row give null. No random source is installed,
// so SetCompressed fails on the new curve until SetRandomSource is called.
CEcCurve* CreateNamedEcCurve(std::uint32_t row) {
    if (row == 0 || row > kRowCount) {
        return nullptr;
    }
    const NamedCurveRow& data = kNamedCurveRows[row - 1];
    const std::uint64_t L = data.parameterLength;
    const unsigned char* at = data.data + data.seedLength;
    const bigint p = ReadNumber(at, L);
    const bigint a = ReadNumber(at + L, L);
    const bigint b = ReadNumber(at + 2 * L, L);
    // Held by unique_ptr so that the early returns free it; release() passes ownership to the
    // caller.
    std::unique_ptr<CEcMontCurve> curve(new CEcMontCurve());
    if (!curve->SetCurve(p, a, b)) {
        return nullptr;
    }
    CEcPoint G(curve.get());
    if (!curve->SetAffine(G, ReadNumber(at + 3 * L, L), ReadNumber(at + 4 * L, L))) {
        return nullptr;
    }
    const bigint cofactor(static_cast<std::int64_t>(data.cofactor));
    curve->SetGenerator(G, ReadNumber(at + 5 * L, L), &cofactor);
    // The curve keeps a pointer into the table rather than a copy, and null when the row has no
    // seed.
    curve->SetSeed(data.seedLength != 0 ? data.data : nullptr, data.seedLength);
    return curve.release();
}

CEcCurve* CreateEcCurve(std::uint32_t curveId) {
    // Ids have gaps while rows do not, hence the mapping: id 17 is row 6 and id 33 is row 12.
    static const struct {
        std::uint32_t id;
        std::uint32_t row;
    } kIds[] = {{1, 1},   {2, 2},   {3, 3},   {4, 4},   {5, 5},   {17, 6},  {18, 7},  {19, 8},
                {20, 9},  {21, 10}, {22, 11}, {33, 12}, {34, 13}, {35, 14}, {36, 15}, {37, 16},
                {38, 17}, {39, 18}, {40, 19}, {41, 20}, {42, 21}, {49, 22}, {50, 23}, {51, 24}};
    // This curve has no parameters yet, so SetCurve must be called before it is used.
    if (curveId == 0) {
        return new CEcMontCurve();
    }
    for (const auto& entry : kIds) {
        if (entry.id == curveId) {
            return CreateNamedEcCurve(entry.row);
        }
    }
    return nullptr;
}
