/*
 * Carries out the arithmetic of a prime-field curve whose points are held as Jacobian coordinates
 * in Montgomery form. Plain numbers are reduced and encoded on the way in by the Set methods and
 * decoded on the way out by the Get methods; Add, Double, IsOnCurve and Equals stay in encoded
 * form throughout. SetCurve has to run first, because it builds the Montgomery context that each
 * field operation uses. The group operations avoid inversion, which is left to GetAffine and
 * MakeAffineMany.
 */
#include "crypto/pubkey/ec_curve.h"

#include <vector>

using _bigint::bigint;

// The curve pointer is not assigned. A point built without a curve therefore cannot receive a
// curve's point until its curve member is set, as MultiplyMany does for its result.
CEcPoint& CEcPoint::operator=(const CEcPoint& other) {
    if (this == &other || curve != other.curve) {
        return *this;
    }
    X = other.X;
    Y = other.Y;
    Z = other.Z;
    zIsOne = other.zIsOne;
    return *this;
}

// m_G is tied to this curve from the start; otherwise the assignment in SetGenerator would be
// skipped as one between different curves.
CEcCurve::CEcCurve()
    : m_random(nullptr), m_randomContext(nullptr), m_G(this), m_seed(nullptr), m_seedLength(0), m_aIsMinus3(false) {}

CEcCurve::~CEcCurve() = default;

// Resets the equation and drops this curve's reference to the precomputed table. Generator, order,
// cofactor, seed and random source keep their values.
void CEcCurve::Clear() {
    m_p = 0;
    m_a = 0;
    m_b = 0;
    m_precomputation.Release();
}

void CEcCurve::SetRandomSource(_bigint::RandomFunction random, void* context) {
    m_random = random;
    m_randomContext = context;
}

// Without a random source it returns false and leaves out untouched.
bool CEcCurve::RandomBelow(bigint& out, const bigint& bound) {
    if (m_random == nullptr) {
        return false;
    }
    _bigint::RandomBelow(m_random, m_randomContext, out, bound);
    return true;
}

// The point must belong to this curve, or m_G keeps its old value. A null cofactor stands for 1.
// An existing precomputed table is not dropped here; MultiplyMany compares generators before using
// it.
void CEcCurve::SetGenerator(const CEcPoint& point, const bigint& order, const bigint* cofactor) {
    m_G = point;
    m_n = order;
    m_h = cofactor != nullptr ? *cofactor : bigint(1);
}

// Each output may be null. The caller's point must already belong to this curve for the assignment
// to take effect.
void CEcCurve::GetGenerator(CEcPoint* point, bigint* order, bigint* cofactor) const {
    if (point != nullptr) {
        *point = m_G;
    }
    if (order != nullptr) {
        *order = m_n;
    }
    if (cofactor != nullptr) {
        *cofactor = m_h;
    }
}

void CEcCurve::SetPrecomputation(const smart_ptr<EcPrecomputation>& table) {
    m_precomputation = table;
}

// Rejects even moduli and those under three bits, so the smallest accepted value is 5. The sign of
// p is dropped, and a and b may be negative or larger than p since both are reduced. For an
// encoded field the Montgomery context must already be in place, because a and b are encoded here.
bool CEcCurve::SetCurveParameters(const bigint& p, const bigint& a, const bigint& b) {
    if (p.BitLength() < 3 || !p.IsBitSet(0)) {
        return false;
    }
    m_p = p;
    m_p.SetNegative(false);
    bigint t;
    _bigint::NonNegativeMod(t, a, m_p);
    // The test for a = -3 is made on the plain value, before encoding. With p = 23 and a = -3, t
    // is 20 and t3 becomes 23, which equals p, so the flag is set.
    bigint t3(t);
    _bigint::AddWord(t3, 3);
    m_aIsMinus3 = t3 == m_p;
    if (IsFieldEncoded()) {
        FieldEncode(m_a, t);
    } else {
        m_a = t;
    }
    _bigint::NonNegativeMod(t, b, m_p);
    if (IsFieldEncoded()) {
        FieldEncode(m_b, t);
    } else {
        m_b = t;
    }
    return true;
}

// ---- CEcMontCurve ----

void CEcMontCurve::Clear() {
    CEcCurve::Clear();
    m_one = 0;
    m_aIsMinus3 = false;
    // Ready() looks at ri in this context, so replacing it decides whether FieldDecode converts or
    // passes values through.
    m_context = _bigint::MontgomeryContext();
}

// The modulus is checked before the context is built from it, and the context must be complete
// before SetCurveParameters, which encodes a and b through it.
bool CEcMontCurve::SetCurve(const bigint& p, const bigint& a, const bigint& b) {
    if (p.BitLength() < 3 || !p.IsBitSet(0)) {
        return false;
    }
    bigint mod(p);
    mod.SetNegative(false);
    m_context.Set(mod);
    // A Montgomery product divides by R, so R² times 1 gives R mod p, the encoded form of one.
    _bigint::ModMulMontgomery(m_one, m_context.RR, bigint(1), m_context);
    return SetCurveParameters(p, a, b);
}

// p is stored plain, whereas a and b have to be decoded. Null outputs are skipped.
bool CEcMontCurve::GetCurve(bigint* p, bigint* a, bigint* b) {
    if (p != nullptr) {
        *p = m_p;
    }
    if (a != nullptr) {
        FieldDecode(*a, m_a);
    }
    if (b != nullptr) {
        FieldDecode(*b, m_b);
    }
    return true;
}

// Tests that 4a³ + 27b² is non-zero mod p, using decoded values. For a prime p of at least 5
// neither 4 nor 27 vanishes, so if one coefficient is zero the other decides alone. With p = 23, a
// = 20 and b = 2 the terms are 7 and 16; their sum is 0 mod 23, and the curve is refused.
bool CEcMontCurve::CheckDiscriminant() {
    bigint a;
    bigint b;
    FieldDecode(a, m_a);
    FieldDecode(b, m_b);
    if (a.IsZero()) {
        return !b.IsZero();
    }
    if (b.IsZero()) {
        return true;
    }
    bigint a3 = _bigint::ModMul(_bigint::ModMul(a, a, m_p), a, m_p);
    bigint b2 = _bigint::ModMul(b, b, m_p);
    bigint d = _bigint::ModMul(a3, bigint(4), m_p);
    _bigint::ModAdd(d, d, _bigint::ModMul(b2, bigint(27), m_p), m_p);
    return !d.IsZero();
}

// Z alone marks infinity. X and Y keep whatever they held, so test IsAtInfinity before using them.
void CEcMontCurve::SetToInfinity(CEcPoint& point) {
    point.Z = 0;
    point.zIsOne = false;
}

// Takes plain coordinates of any size or sign. Reduction comes before the comparison with one, so
// z = p + 1 also sets zIsOne, and a z that is a multiple of p yields infinity. Whether the point
// lies on the curve is not tested.
bool CEcMontCurve::SetJacobian(CEcPoint& point, const bigint& x, const bigint& y, const bigint& z) {
    bigint t;
    _bigint::NonNegativeMod(t, x, m_p);
    FieldEncode(point.X, t);
    _bigint::NonNegativeMod(t, y, m_p);
    FieldEncode(point.Y, t);
    _bigint::NonNegativeMod(t, z, m_p);
    point.zIsOne = t == bigint(1);
    if (point.zIsOne) {
        point.Z = m_one;
    } else {
        FieldEncode(point.Z, t);
    }
    return true;
}

// Returns the stored coordinates decoded but not divided by powers of Z; GetAffine does that
// division.
bool CEcMontCurve::GetJacobian(const CEcPoint& point, bigint* x, bigint* y, bigint* z) {
    if (x != nullptr) {
        FieldDecode(*x, point.X);
    }
    if (y != nullptr) {
        FieldDecode(*y, point.Y);
    }
    if (z != nullptr) {
        FieldDecode(*z, point.Z);
    }
    return true;
}

bool CEcMontCurve::SetAffine(CEcPoint& point, const bigint& x, const bigint& y) {
    return SetJacobian(point, x, y, bigint(1));
}

// Computes x = X/Z² and y = Y/Z³ with one inversion, or merely decodes when Z is one. Infinity has
// no affine form, so it returns false and leaves the outputs alone.
bool CEcMontCurve::GetAffine(const CEcPoint& point, bigint* x, bigint* y) {
    if (IsAtInfinity(point)) {
        return false;
    }
    bigint z;
    FieldDecode(z, point.Z);
    if (z == bigint(1)) {
        if (x != nullptr) {
            FieldDecode(*x, point.X);
        }
        if (y != nullptr) {
            FieldDecode(*y, point.Y);
        }
        return true;
    }
    const bigint zi = _bigint::ModInverse(z, m_p);
    const bigint zi2 = _bigint::ModMul(zi, zi, m_p);
    // zi2 is plain while point.X is encoded. The R in X cancels against the division by R in the
    // Montgomery product, so the result is already plain and needs no FieldDecode.
    if (x != nullptr) {
        FieldMul(*x, point.X, zi2);
    }
    if (y != nullptr) {
        FieldMul(*y, point.Y, _bigint::ModMul(zi2, zi, m_p));
    }
    return true;
}

// Solves y² = x³ + ax + b and uses the low bit of yBit to pick one of the two roots. The square
// root needs the random source, so SetRandomSource must come first. On failure the point is
// unchanged.
bool CEcMontCurve::SetCompressed(CEcPoint& point, const bigint& x, int yBit) {
    if (m_random == nullptr) {
        return false;
    }
    bigint xr;
    _bigint::NonNegativeMod(xr, x, m_p);
    bigint a;
    bigint b;
    FieldDecode(a, m_a);
    FieldDecode(b, m_b);
    bigint rhs = _bigint::ModMul(_bigint::ModMul(xr, xr, m_p), xr, m_p);
    _bigint::ModAdd(rhs, rhs, _bigint::ModMul(a, xr, m_p), m_p);
    _bigint::ModAdd(rhs, rhs, b, m_p);
    bigint y;
    if (!_bigint::ModSqrt(y, rhs, m_p, m_random, m_randomContext)) {
        return false;
    }
    if (static_cast<int>(y.IsBitSet(0)) != (yBit & 1)) {
        // Zero is its own negative, so an odd root cannot be supplied here, and p - 0 would give
        // an unreduced value.
        if (y.IsZero()) {
            return false;
        }
        // p is odd, so y and p - y differ in parity. On y² = x³ + x + 1 mod 23, x = 3 has the
        // roots 10 and 13; a yBit of 1 selects 13.
        y = m_p - y;
    }
    return SetAffine(point, xr, y);
}

// Writes x then y, each in L bytes with no leading tag, or a single zero byte for infinity. A null
// buffer asks for the size alone, which is returned in length.
bool CEcMontCurve::PointToOctets(const CEcPoint& point, unsigned char* buffer, std::uint64_t* length) {
    if (length == nullptr) {
        return false;
    }
    // Rounds up to whole bytes: a 521-bit p gives L = 66 and 132 bytes for a finite point.
    const std::uint32_t L = (m_p.BitLength() + 7) / 8;
    if (IsAtInfinity(point)) {
        if (buffer != nullptr) {
            if (*length == 0) {
                return false;
            }
            buffer[0] = 0;
        }
        *length = 1;
        return true;
    }
    *length = 2ull * L;
    if (buffer == nullptr) {
        return true;
    }
    bigint x;
    bigint y;
    GetAffine(point, &x, &y);
    // The zero fill gives each coordinate its fixed width: any bytes ToBytes leaves unwritten stay
    // zero.
    std::vector<unsigned char> bytes(2ull * L, 0);
    std::uint32_t n = L;
    x.ToBytes(bytes.data(), n);
    n = L;
    y.ToBytes(bytes.data() + L, n);
    for (std::uint32_t i = 0; i < 2 * L; ++i) {
        buffer[i] = bytes[i];
    }
    return true;
}

// Accepts exactly 2L bytes, so the one-byte form of infinity is refused, as is any input while p
// is still zero.
bool CEcMontCurve::OctetsToPoint(CEcPoint& point, const unsigned char* bytes, std::uint64_t length) {
    const std::uint32_t L = (m_p.BitLength() + 7) / 8;
    if (L == 0 || length != 2ull * L) {
        return false;
    }
    bigint x;
    bigint y;
    x.FromBytes(bytes, L);
    y.FromBytes(bytes + L, L);
    // Requiring reduced coordinates gives each point one accepted encoding; SetAffine would
    // otherwise silently fold larger values.
    if (!(x < m_p) || !(y < m_p)) {
        return false;
    }
    // Works on a candidate with the same curve pointer, so the final assignment takes effect and a
    // rejected input leaves the caller's point as it was.
    CEcPoint candidate(point.curve);
    SetAffine(candidate, x, y);
    if (!IsOnCurve(candidate)) {
        return false;
    }
    point = candidate;
    return true;
}

// Brings both points to a common denominator: U is X and S is Y, each scaled by the other point's
// Z² and Z³. The results are collected in locals and stored at the end, so r may be the same
// object as a or b, as in MultiplyMany.
void CEcMontCurve::Add(CEcPoint& r, const CEcPoint& a, const CEcPoint& b) {
    if (&a == &b) {
        Double(r, a);
        return;
    }
    if (IsAtInfinity(a)) {
        r = b;
        return;
    }
    if (IsAtInfinity(b)) {
        r = a;
        return;
    }
    const bigint& p = m_p;
    bigint U1, S1, U2, S2, t;
    // With Z equal to one the scaling changes nothing, which saves four field multiplications.
    // This is the gain from normalising tables beforehand.
    if (b.zIsOne) {
        U1 = a.X;
        S1 = a.Y;
    } else {
        FieldSqr(t, b.Z);
        FieldMul(U1, a.X, t);
        FieldMul(t, t, b.Z);
        FieldMul(S1, a.Y, t);
    }
    if (a.zIsOne) {
        U2 = b.X;
        S2 = b.Y;
    } else {
        FieldSqr(t, a.Z);
        FieldMul(U2, b.X, t);
        FieldMul(t, t, a.Z);
        FieldMul(S2, b.Y, t);
    }
    bigint H, R;
    _bigint::ModSubQuick(H, U1, U2, p);
    _bigint::ModSubQuick(R, S1, S2, p);
    // Equal x means the points are equal or opposite. The general formula would give Z = 0 in both
    // cases, so equal points must go to Double, while opposite ones really do sum to infinity.
    if (H.IsZero()) {
        if (R.IsZero()) {
            const CEcPoint copy(a);
            Double(r, copy);
        } else {
            SetToInfinity(r);
        }
        return;
    }
    bigint T, M;
    _bigint::ModAddQuick(T, U1, U2, p);
    _bigint::ModAddQuick(M, S1, S2, p);
    bigint Zr(H);
    if (!a.zIsOne) {
        FieldMul(Zr, Zr, a.Z);
    }
    if (!b.zIsOne) {
        FieldMul(Zr, Zr, b.Z);
    }
    bigint H2, TH2, Xr;
    FieldSqr(H2, H);
    FieldMul(TH2, T, H2);
    FieldSqr(Xr, R);
    _bigint::ModSubQuick(Xr, Xr, TH2, p);
    bigint V;
    _bigint::ModSubQuick(V, TH2, Xr, p);
    _bigint::ModSubQuick(V, V, Xr, p);
    bigint H3, MH3, Yr;
    FieldMul(H3, H2, H);
    FieldMul(MH3, M, H3);
    FieldMul(Yr, V, R);
    _bigint::ModSubQuick(Yr, Yr, MH3, p);
    // The formula yields twice the wanted Y. Adding the odd p to an odd value makes it even
    // without changing its residue: with p = 23, 7 becomes 30 and then 15, and 2 · 15 is 7 mod 23.
    if (Yr.IsBitSet(0)) {
        _bigint::Add(Yr, Yr, p);
    }
    _bigint::RightShift1(Yr, Yr);
    r.X = Xr;
    r.Y = Yr;
    r.Z = Zr;
    r.zIsOne = false;
}

// Uses m = 3X² + aZ⁴ and s = 4XY², then X = m² - 2s, Y = m(s - X) - 8Y⁴ and Z = 2YZ. A point with
// Y = 0 gets Z = 0, so its double is infinity without a separate test. r may be the same object as
// a.
void CEcMontCurve::Double(CEcPoint& r, const CEcPoint& a) {
    if (IsAtInfinity(a)) {
        SetToInfinity(r);
        return;
    }
    const bigint& p = m_p;
    bigint m, t, u;
    if (a.zIsOne) {
        FieldSqr(t, a.X);
        _bigint::ModAddQuick(m, t, t, p);
        _bigint::ModAddQuick(m, m, t, p);
        _bigint::ModAddQuick(m, m, m_a, p);
    } else if (m_aIsMinus3) {
        // For a = -3 the slope term factors into 3(X + Z²)(X - Z²), costing two field
        // multiplications instead of four.
        bigint z2;
        FieldSqr(z2, a.Z);
        _bigint::ModAddQuick(t, a.X, z2, p);
        _bigint::ModSubQuick(u, a.X, z2, p);
        FieldMul(t, t, u);
        _bigint::ModAddQuick(m, t, t, p);
        _bigint::ModAddQuick(m, m, t, p);
    } else {
        FieldSqr(t, a.X);
        _bigint::ModAddQuick(m, t, t, p);
        _bigint::ModAddQuick(m, m, t, p);
        FieldSqr(u, a.Z);
        FieldSqr(u, u);
        FieldMul(u, u, m_a);
        _bigint::ModAddQuick(m, m, u, p);
    }
    bigint Zr;
    if (a.zIsOne) {
        _bigint::ModAddQuick(Zr, a.Y, a.Y, p);
    } else {
        FieldMul(Zr, a.Y, a.Z);
        _bigint::ModAddQuick(Zr, Zr, Zr, p);
    }
    bigint Y2, s, Xr;
    FieldSqr(Y2, a.Y);
    FieldMul(s, a.X, Y2);
    _bigint::ModAddQuick(s, s, s, p);
    _bigint::ModAddQuick(s, s, s, p);
    FieldSqr(Xr, m);
    _bigint::ModSubQuick(Xr, Xr, s, p);
    _bigint::ModSubQuick(Xr, Xr, s, p);
    bigint t8;
    FieldSqr(t8, Y2);
    // Three doublings turn Y⁴ into 8Y⁴.
    for (int i = 0; i < 3; ++i) {
        _bigint::ModAddQuick(t8, t8, t8, p);
    }
    bigint Yr;
    _bigint::ModSubQuick(Yr, s, Xr, p);
    FieldMul(Yr, m, Yr);
    _bigint::ModSubQuick(Yr, Yr, t8, p);
    r.X = Xr;
    r.Y = Yr;
    r.Z = Zr;
    r.zIsOne = false;
}

// Negates y as p - y, which holds for encoded values too because the encoding is linear. Zero is
// left alone, since p itself would be out of range.
void CEcMontCurve::Invert(CEcPoint& point) {
    if (IsAtInfinity(point) || point.Y.IsZero()) {
        return;
    }
    point.Y = m_p - point.Y;
}

// Checks Y² = X³ + aXZ⁴ + bZ⁶, the curve equation multiplied through by Z⁶, so no inversion is
// needed. Infinity counts as on the curve.
bool CEcMontCurve::IsOnCurve(const CEcPoint& point) {
    if (IsAtInfinity(point)) {
        return true;
    }
    const bigint& p = m_p;
    bigint lhs, rhs, t;
    FieldSqr(lhs, point.Y);
    FieldSqr(rhs, point.X);
    FieldMul(rhs, rhs, point.X);
    if (point.zIsOne) {
        FieldMul(t, m_a, point.X);
        _bigint::ModAddQuick(rhs, rhs, t, p);
        _bigint::ModAddQuick(rhs, rhs, m_b, p);
    } else {
        bigint z2, z4, z6;
        FieldSqr(z2, point.Z);
        FieldSqr(z4, z2);
        FieldMul(z6, z4, z2);
        FieldMul(t, point.X, z4);
        if (m_aIsMinus3) {
            _bigint::ModSubQuick(rhs, rhs, t, p);
            _bigint::ModSubQuick(rhs, rhs, t, p);
            _bigint::ModSubQuick(rhs, rhs, t, p);
        } else {
            FieldMul(t, t, m_a);
            _bigint::ModAddQuick(rhs, rhs, t, p);
        }
        FieldMul(t, m_b, z6);
        _bigint::ModAddQuick(rhs, rhs, t, p);
    }
    return lhs == rhs;
}

// The same point can have many Jacobian forms, so each side is scaled by the other's Z² and Z³. In
// plain numbers mod 23, (3, 10) with Z = 1 equals (12, 11) with Z = 2, since 3 · 4 = 12 and 10 · 8
// = 80 = 11.
bool CEcMontCurve::Equals(const CEcPoint& a, const CEcPoint& b) {
    if (IsAtInfinity(a)) {
        return IsAtInfinity(b);
    }
    if (IsAtInfinity(b)) {
        return false;
    }
    if (a.zIsOne && b.zIsOne) {
        return a.X == b.X && a.Y == b.Y;
    }
    bigint xa(a.X), ya(a.Y), xb(b.X), yb(b.Y), t;
    if (!b.zIsOne) {
        FieldSqr(t, b.Z);
        FieldMul(xa, xa, t);
        FieldMul(t, t, b.Z);
        FieldMul(ya, ya, t);
    }
    if (!a.zIsOne) {
        FieldSqr(t, a.Z);
        FieldMul(xb, xb, t);
        FieldMul(t, t, a.Z);
        FieldMul(yb, yb, t);
    }
    return xa == xb && ya == yb;
}

// A point at infinity is left as it is and reported as success, so true does not prove that zIsOne
// is set.
bool CEcMontCurve::MakeAffine(CEcPoint& point) {
    if (point.zIsOne || IsAtInfinity(point)) {
        return true;
    }
    bigint x, y;
    GetAffine(point, &x, &y);
    SetAffine(point, x, y);
    return point.zIsOne;
}

bool CEcMontCurve::MakeAffineMany(std::uint64_t count, CEcPoint** points) {
    // Products of the non-zero Z values, one inversion, then the inverses
    // walked back out of the products.
    std::vector<CEcPoint*> live;
    // A zero Z would make the whole product zero and spoil the shared inverse, so infinity is
    // skipped. Each pointer must appear once, since a repeated point would be scaled twice.
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!IsAtInfinity(*points[i]) && !points[i]->zIsOne) {
            live.push_back(points[i]);
        }
    }
    if (live.empty()) {
        return true;
    }
    std::vector<bigint> prefix(live.size());
    prefix[0] = live[0]->Z;
    for (std::size_t i = 1; i < live.size(); ++i) {
        FieldMul(prefix[i], prefix[i - 1], live[i]->Z);
    }
    // The plain inverse of an encoded value, encoded twice, is the encoded
    // inverse of the value it stands for.
    bigint inv = _bigint::ModInverse(prefix.back(), m_p);
    // The inverse of zR is z⁻¹R⁻¹. The first encoding turns it into z⁻¹, the second into z⁻¹R.
    FieldEncode(inv, inv);
    FieldEncode(inv, inv);
    // On entry to each step inv is the inverse of prefix[i]. Multiplying by prefix[i - 1] isolates
    // the inverse of this Z, and multiplying by this Z prepares inv for the next step. Both must
    // happen before pt.Z is overwritten.
    for (std::size_t i = live.size(); i-- > 0;) {
        bigint zi;
        if (i == 0) {
            zi = inv;
        } else {
            FieldMul(zi, inv, prefix[i - 1]);
            FieldMul(inv, inv, live[i]->Z);
        }
        CEcPoint& pt = *live[i];
        bigint zi2;
        FieldSqr(zi2, zi);
        FieldMul(pt.X, pt.X, zi2);
        FieldMul(zi2, zi2, zi);
        FieldMul(pt.Y, pt.Y, zi2);
        pt.Z = m_one;
        pt.zIsOne = true;
    }
    return true;
}

// Two encoded factors give an encoded product; one encoded and one plain factor give a plain
// product, which GetAffine relies on.
void CEcMontCurve::FieldMul(bigint& r, const bigint& x, const bigint& y) {
    _bigint::ModMulMontgomery(r, x, y, m_context);
}

void CEcMontCurve::FieldSqr(bigint& r, const bigint& x) {
    _bigint::ModMulMontgomery(r, x, x, m_context);
}

// Multiplying by R² and dividing by R leaves xR, so x should be plain.
bool CEcMontCurve::FieldEncode(bigint& r, const bigint& x) {
    _bigint::ModMulMontgomery(r, x, m_context.RR, m_context);
    return true;
}

bool CEcMontCurve::FieldDecode(bigint& r, const bigint& x) {
    // With no modulus set there is nothing to convert, so the value passes through unchanged.
    if (!Ready()) {
        r = x;
        return true;
    }
    _bigint::FromMontgomery(r, x, m_context);
    return true;
}

bool CEcMontCurve::FieldSetToOne(bigint& r) {
    r = m_one;
    return true;
}
