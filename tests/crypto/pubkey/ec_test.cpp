/*
 * Checks elliptic-curve arithmetic and the ECDSA keys and signatures built on it. Curves come from
 * the factory by id. Their points are tested against group laws, a slow reference multiplication,
 * published P-256 constants and key pairs made by OpenSSL. The ECDSA tests pass keys and
 * signatures through their serialised bytes, then change bytes or numbers and expect a particular
 * result code. Points and key pairs are built on a curve pointer, so each test creates the curve
 * first. A key needs its random source before it can generate or sign, whereas verifying needs
 * none.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/errors/exception.h"
#include "crypto/bigint/bigint_mod.h"
#include "crypto/pubkey/ec_curve.h"
#include "crypto/pubkey/ecdsa_key.h"
#include "crypto/pubkey/key_protection.h"
#include "crypto/pubkey/mpi.h"
#include "tests/crypto/pubkey/test_random.h"

using _bigint::bigint;

namespace {

using Bytes = std::vector<unsigned char>;

// Accepted ids come in four runs: 1 to 5, 17 to 22, 33 to 42 and 49 to 51.
// CurveIdsAndSharedParameters probes the ids just outside these runs, so a new curve id means
// changing both places.
const std::uint32_t kCurveIds[] = {1,  2,  3,  4,  5,  17, 18, 19, 20, 21, 22, 33,
                                   34, 35, 36, 37, 38, 39, 40, 41, 42, 49, 50, 51};

// A view carries a read position as well as the bytes: two ReadMpi calls on one view yield r and
// then s. The tests therefore build a new view before each further read of the same bytes.
smart_ptr<unsigned char> EcView(Bytes& bytes) {
    smart_ptr<unsigned char> v;
    v.Attach(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    return v;
}

Bytes EcBytes(const CByteBuffer& b) {
    return Bytes(b.GetData(), b.GetData() + b.GetSize());
}

// Takes two digits at a time from the end of the string, because FromBytes wants the least
// significant byte first: "0102" becomes the bytes 02, 01. The string needs an even number of
// digits, since a single leading digit left over is skipped by the loop condition.
bigint Hex(const std::string& hex) {
    Bytes le;
    for (std::size_t i = hex.size(); i >= 2; i -= 2) {
        le.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i - 2, 2), nullptr, 16)));
    }
    bigint v;
    v.FromBytes(le.data(), static_cast<std::uint32_t>(le.size()));
    return v;
}

// Right-to-left double-and-add, independent of the wNAF code.
CEcPoint Naive(CEcCurve& c, const CEcPoint& P, const bigint& k) {
    // Adds the doublings of P that match the set bits of k. For k = 5, binary 101, it adds P,
    // skips 2P and adds 4P. With k = 0 the loop never runs and the result is infinity. The sign of
    // k is not looked at, so a test with a negative scalar inverts the result itself.
    CEcPoint acc(&c);
    c.SetToInfinity(acc);
    CEcPoint base(P);
    for (std::uint32_t i = 0; i < k.BitLength(); ++i) {
        if (k.IsBitSet(i)) {
            // Sums and doublings go into a fresh point and are then assigned, so the reference
            // does not depend on Add or Double accepting an output that is also an input.
            CEcPoint t(&c);
            c.Add(t, acc, base);
            acc = t;
        }
        CEcPoint d(&c);
        c.Double(d, base);
        base = d;
    }
    return acc;
}

bigint RandomScalar(TestRandom& random, const bigint& n) {
    bigint k;
    _bigint::RandomBelow(&_bigint::IRandomNext32, &random, k, n);
    return k;
}

// Wraps the three-operand Add so that expected values such as sv + n can be written inline. It
// does no modular reduction, which the out-of-range signature cases rely on.
bigint operator+(const bigint& a, const bigint& b) {
    bigint r;
    _bigint::Add(r, a, b);
    return r;
}

// Takes ownership of the raw pointer from the factory. An id the factory refuses gives an empty
// unique_ptr, which callers must check before use.
std::unique_ptr<CEcCurve> Curve(std::uint32_t id) {
    return std::unique_ptr<CEcCurve>(CreateEcCurve(id));
}

} // namespace

TEST(EcCurveTest, EveryNamedCurveHasItsGeneratorOfOrderN) {
    for (std::uint32_t id : kCurveIds) {
        auto c = Curve(id);
        ASSERT_NE(c, nullptr) << id;
        EXPECT_EQ(c->GetFieldKind(), 2);
        EXPECT_TRUE(c->CheckDiscriminant()) << id;
        const CEcPoint& G = c->GetG();
        EXPECT_TRUE(c->IsOnCurve(G)) << id;
        EXPECT_FALSE(c->IsAtInfinity(G)) << id;
        CEcPoint r(c.get());
        const bigint n = c->GetOrder();
        // Multiply computes gG + kP, and a null argument drops its term, so this is nG alone.
        // Reaching infinity proves that the order of G divides n; the check above has already
        // ruled out G being infinity itself.
        ASSERT_TRUE(c->Multiply(r, &n, nullptr, nullptr));
        EXPECT_TRUE(c->IsAtInfinity(r)) << id;
        bigint nm1 = n - bigint(1);
        ASSERT_TRUE(c->Multiply(r, &nm1, nullptr, nullptr));
        // Invert works in place, so the curve's own generator is copied first. The expected
        // equality follows from nG being infinity: (n - 1)G = nG - G = -G.
        CEcPoint minusG(G);
        c->Invert(minusG);
        EXPECT_TRUE(c->Equals(r, minusG)) << id;
    }
}

TEST(EcCurveTest, CurveIdsAndSharedParameters) {
    // These are the neighbours of the accepted runs, such as 6 after 5 and 16 before 17, plus 255.
    // An off-by-one in the id ranges would show up here.
    for (std::uint32_t id : {6u, 16u, 23u, 32u, 43u, 48u, 52u, 255u}) {
        EXPECT_EQ(CreateEcCurve(id), nullptr) << id;
    }
    EXPECT_EQ(CreateNamedEcCurve(0), nullptr);
    EXPECT_EQ(CreateNamedEcCurve(25), nullptr);
    // Id 0 is not an error for this factory: it yields a curve object with no parameters. The
    // serialised keys below use the same id to announce that explicit parameters follow.
    auto empty = Curve(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->GetP().IsZero());
    EXPECT_TRUE(empty->GetOrder().IsZero());

    // Each pair names one curve equation and order under two ids. Coefficients are compared as
    // integers, because the two ids produce separate curve objects.
    const std::pair<std::uint32_t, std::uint32_t> same[] = {{51, 2}, {22, 3}};
    for (const auto& [a, b] : same) {
        auto ca = Curve(a);
        auto cb = Curve(b);
        bigint pa, aa, ba, pb, ab, bb;
        ca->GetCurve(&pa, &aa, &ba);
        cb->GetCurve(&pb, &ab, &bb);
        EXPECT_EQ(pa, pb);
        EXPECT_EQ(aa, ab);
        EXPECT_EQ(ba, bb);
        EXPECT_EQ(ca->GetOrder(), cb->GetOrder());
    }
    // Published P-256 values.
    auto p256 = Curve(3);
    bigint gx, gy;
    ASSERT_TRUE(p256->GetAffine(p256->GetG(), &gx, &gy));
    EXPECT_EQ(gx, Hex("6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296"));
    EXPECT_EQ(p256->GetOrder(), Hex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551"));
    // P-256 has a = p - 3, a value for which point doubling has a shorter formula. Curve 42 covers
    // the opposite answer.
    EXPECT_TRUE(p256->IsAMinus3());
    EXPECT_FALSE(Curve(42)->IsAMinus3());
}

TEST(EcCurveTest, SetCurveParameters) {
    CEcMontCurve c;
    // The modulus must be odd and greater than 3, so 3 and 10 are both refused. The short equation
    // y² = x³ + ax + b does not cover fields of characteristic 2 or 3.
    EXPECT_FALSE(c.SetCurve(bigint(3), bigint(1), bigint(1)));
    EXPECT_FALSE(c.SetCurve(bigint(10), bigint(1), bigint(1)));
    // Coefficients may arrive negative or above p and are stored reduced: modulo 5, -1 becomes 4
    // and 7 becomes 2. The degree checked below is the bit length of p, and 5 is binary 101, hence
    // 3.
    EXPECT_TRUE(c.SetCurve(bigint(5), bigint(-1), bigint(7)));
    bigint p, a, b;
    c.GetCurve(&p, &a, &b);
    EXPECT_EQ(p, bigint(5));
    EXPECT_EQ(a, bigint(4));
    EXPECT_EQ(b, bigint(2));
    EXPECT_EQ(c.GetDegree(), 3u);
}

TEST(EcCurveTest, PointArithmetic) {
    auto c = Curve(3);
    TestRandom random(1);
    const CEcPoint& G = c->GetG();
    CEcPoint P(c.get());
    const bigint k = RandomScalar(random, c->GetOrder());
    ASSERT_TRUE(c->Multiply(P, &k, nullptr, nullptr));
    // The product stays in Jacobian form with Z not 1. The later checks need this, since otherwise
    // MakeAffine would have nothing to convert.
    EXPECT_FALSE(P.zIsOne);

    CEcPoint minus(P);
    c->Invert(minus);
    CEcPoint r(c.get());
    c->Add(r, P, minus);
    EXPECT_TRUE(c->IsAtInfinity(r));

    CEcPoint copy(P);
    CEcPoint twice(c.get());
    // Adding equal points makes the general addition formula collapse to zero, so Add has to
    // notice the case and double instead. It is tried with a separate copy and again with the very
    // same object as both operands.
    c->Add(r, P, copy);
    c->Double(twice, P);
    EXPECT_TRUE(c->Equals(r, twice));
    c->Add(r, P, P);
    EXPECT_TRUE(c->Equals(r, twice));

    // Infinity is the neutral element: adding it changes nothing, it counts as lying on the curve,
    // and it equals itself but no finite point.
    CEcPoint inf(c.get());
    c->SetToInfinity(inf);
    c->Add(r, inf, P);
    EXPECT_TRUE(c->Equals(r, P));
    EXPECT_TRUE(c->IsOnCurve(inf));
    EXPECT_TRUE(c->Equals(inf, inf));
    EXPECT_FALSE(c->Equals(inf, P));

    // Affine forms agree with the Jacobian ones.
    bigint x1, y1, x2, y2;
    ASSERT_TRUE(c->GetAffine(P, &x1, &y1));
    CEcPoint affine(P);
    ASSERT_TRUE(c->MakeAffine(affine));
    EXPECT_TRUE(affine.zIsOne);
    ASSERT_TRUE(c->GetAffine(affine, &x2, &y2));
    EXPECT_EQ(x1, x2);
    EXPECT_EQ(y1, y2);
    // Equality is about the point and not its stored coordinates: affine has Z = 1 and P does not,
    // yet they must compare equal.
    EXPECT_TRUE(c->Equals(affine, P));
    // Infinity has no affine coordinates, so callers must check the return value before using x
    // and y.
    EXPECT_FALSE(c->GetAffine(inf, &x1, &y1));

    // A point of another curve is not assigned.
    auto other = Curve(4);
    CEcPoint foreign(other.get());
    foreign = P;
    EXPECT_TRUE(other->IsAtInfinity(foreign));

    CEcPoint bad(c.get());
    // For a given x only y and p - y can satisfy the equation, so raising y by one leaves the
    // curve.
    c->SetAffine(bad, x1, y1 + bigint(1));
    EXPECT_FALSE(c->IsOnCurve(bad));
    (void)G;
}

TEST(EcCurveTest, MakeAffineManyKeepsInfinity) {
    auto c = Curve(1);
    std::vector<CEcPoint> pts(4, CEcPoint(c.get()));
    // The zero scalar places infinity between finite points. If a shared inversion multiplied its
    // Z of zero into a common product, the other three results would be ruined too.
    const bigint ks[] = {bigint(3), bigint(0), bigint(12345), bigint(7)};
    for (int i = 0; i < 4; ++i) {
        c->Multiply(pts[static_cast<std::size_t>(i)], &ks[i], nullptr, nullptr);
    }
    // MakeAffineMany rewrites the points in place through the pointers, so the Jacobian originals
    // are saved first for comparison.
    std::vector<CEcPoint> before = pts;
    std::vector<CEcPoint*> ptrs = {&pts[0], &pts[1], &pts[2], &pts[3]};
    ASSERT_TRUE(c->MakeAffineMany(ptrs.size(), ptrs.data()));
    EXPECT_TRUE(c->IsAtInfinity(pts[1]));
    for (int i : {0, 2, 3}) {
        EXPECT_TRUE(pts[static_cast<std::size_t>(i)].zIsOne);
        EXPECT_TRUE(c->Equals(pts[static_cast<std::size_t>(i)], before[static_cast<std::size_t>(i)]));
    }
}

TEST(EcCurveTest, OctetsAndCompressedPoints) {
    auto c = Curve(2);
    TestRandom random(5);
    // SetCompressed has to take a square root, which on this curve draws random numbers. Without a
    // source it returns false, as the noRandom curve shows at the end.
    c->SetRandomSource(&_bigint::IRandomNext32, &random);
    const std::uint64_t L = 28;
    std::uint64_t length = 0;
    // A null buffer asks only for the size. The encoding is x followed by y with no leading format
    // byte, so 28-byte coordinates give 56 bytes.
    ASSERT_TRUE(c->PointToOctets(c->GetG(), nullptr, &length));
    EXPECT_EQ(length, 2 * L);
    Bytes buf(length);
    ASSERT_TRUE(c->PointToOctets(c->GetG(), buf.data(), &length));
    CEcPoint back(c.get());
    ASSERT_TRUE(c->OctetsToPoint(back, buf.data(), length));
    EXPECT_TRUE(c->Equals(back, c->GetG()));
    EXPECT_FALSE(c->OctetsToPoint(back, buf.data(), length - 1));
    Bytes big(2 * L, 0xFF); // x = 2^224 − 1 >= p
    EXPECT_FALSE(c->OctetsToPoint(back, big.data(), big.size()));
    EXPECT_FALSE(c->PointToOctets(c->GetG(), buf.data(), nullptr));

    bigint gx, gy;
    c->GetAffine(c->GetG(), &gx, &gy);
    CEcPoint comp(c.get());
    // The last argument is the parity of the wanted y. Since p is odd, y and p - y have opposite
    // parity, so one bit picks the root; the flipped bit below must give -G.
    ASSERT_TRUE(c->SetCompressed(comp, gx, gy.IsBitSet(0) ? 1 : 0));
    EXPECT_TRUE(c->Equals(comp, c->GetG()));
    ASSERT_TRUE(c->SetCompressed(comp, gx, gy.IsBitSet(0) ? 0 : 1));
    CEcPoint minusG(c->GetG());
    c->Invert(minusG);
    EXPECT_TRUE(c->Equals(comp, minusG));
    auto noRandom = Curve(2);
    EXPECT_FALSE(noRandom->SetCompressed(comp, gx, 0));
}

TEST(EcMultiplyTest, WnafDigits) {
    // Digits are listed from the least significant upwards: {3, 0, 1} is 3 + 0·2 + 1·4 = 7. The
    // form {-1, 0, 0, 1} would also be 7, but the expected one saves a digit at the top. A value
    // of 15 gives -1 + 16. Zero still yields one digit, and a negative scalar yields the digits of
    // its magnitude with their signs turned.
    struct Case {
        int value;
        int w;
        std::vector<int> digits;
    } cases[] = {
        {7, 2, {3, 0, 1}}, {15, 2, {-1, 0, 0, 0, 1}}, {0, 3, {0}}, {-7, 2, {-3, 0, -1}}, {1, 1, {1}},
    };
    for (const Case& c : cases) {
        std::uint64_t count = 0;
        auto d = ComputeWnaf(bigint(c.value), c.w, &count);
        ASSERT_TRUE(d) << c.value;
        ASSERT_EQ(count, c.digits.size()) << c.value;
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(d[i], c.digits[i]) << c.value << " digit " << i;
        }
    }
    std::uint64_t count = 0;
    // Widths 0 and 8 lie just outside the accepted range of 1 to 7, which the loop below covers in
    // full.
    EXPECT_FALSE(ComputeWnaf(bigint(5), 0, &count));
    EXPECT_FALSE(ComputeWnaf(bigint(5), 8, &count));
    // Every width reconstructs its scalar.
    TestRandom random(8);
    for (int w = 1; w <= 7; ++w) {
        bigint k;
        _bigint::RandomBits(&_bigint::IRandomNext32, &random, k, 300, -1, 0);
        auto d = ComputeWnaf(k, w, &count);
        ASSERT_TRUE(d);
        bigint sum;
        // Rebuilds the scalar from the top digit down by doubling and adding. The digits of 15
        // above give 1, 2, 4, 8 and then 16 - 1 = 15. The decrement sits in the condition because
        // the counter is unsigned and has to stop after index 0.
        for (std::uint64_t i = count; i-- > 0;) {
            _bigint::LeftShift1(sum, sum);
            sum += bigint(static_cast<std::int32_t>(d[i]));
        }
        EXPECT_EQ(sum, k) << w;
    }
}

TEST(EcMultiplyTest, AgreesWithDoubleAndAdd) {
    TestRandom random(99);
    for (std::uint32_t id : {1u, 3u, 5u, 33u, 42u, 49u}) {
        auto c = Curve(id);
        const bigint& n = c->GetOrder();
        const CEcPoint& G = c->GetG();
        for (int round = 0; round < 3; ++round) {
            const bigint g = RandomScalar(random, n);
            const bigint k1 = RandomScalar(random, n);
            const bigint k2 = RandomScalar(random, n);
            // The input points come from Naive, so an error in the multiplication under test
            // cannot also distort its inputs.
            CEcPoint P1 = Naive(*c, G, RandomScalar(random, n));
            CEcPoint P2 = Naive(*c, G, RandomScalar(random, n));

            CEcPoint r(c.get());
            ASSERT_TRUE(c->Multiply(r, &g, nullptr, nullptr));
            EXPECT_TRUE(c->Equals(r, Naive(*c, G, g))) << id;
            ASSERT_TRUE(c->Multiply(r, nullptr, &P1, &k1));
            EXPECT_TRUE(c->Equals(r, Naive(*c, P1, k1))) << id;

            // Points and scalars are passed as parallel arrays of pointers: entry i of one belongs
            // to entry i of the other. The generator term stays separate, giving gG + k1·P1 +
            // k2·P2.
            const CEcPoint* pts[2] = {&P1, &P2};
            const bigint* ks[2] = {&k1, &k2};
            ASSERT_TRUE(c->MultiplyMany(r, &g, 2, pts, ks));
            CEcPoint expect(c.get());
            CEcPoint t(c.get());
            c->Add(t, Naive(*c, G, g), Naive(*c, P1, k1));
            c->Add(expect, t, Naive(*c, P2, k2));
            EXPECT_TRUE(c->Equals(r, expect)) << id;
        }
        // Zero and one.
        const bigint zero(0), one(1);
        CEcPoint r(c.get());
        ASSERT_TRUE(c->Multiply(r, &zero, nullptr, nullptr));
        EXPECT_TRUE(c->IsAtInfinity(r));
        // A zero generator scalar must contribute nothing while the other term still counts: 0·G +
        // 1·G = G.
        ASSERT_TRUE(c->Multiply(r, &zero, &G, &one));
        EXPECT_TRUE(c->Equals(r, G));
        // With both terms left out the sum is empty, which is infinity and a success, not an
        // error.
        ASSERT_TRUE(c->Multiply(r, nullptr, nullptr, nullptr));
        EXPECT_TRUE(c->IsAtInfinity(r));
        // A negative scalar is accepted and means the inverse point. The expected value is built
        // as 5G and then inverted because Naive takes no account of sign.
        const bigint minus = -bigint(5);
        ASSERT_TRUE(c->Multiply(r, &minus, nullptr, nullptr));
        CEcPoint five = Naive(*c, G, bigint(5));
        c->Invert(five);
        EXPECT_TRUE(c->Equals(r, five));
    }
}

TEST(EcMultiplyTest, PrecomputedGeneratorTableAgrees) {
    TestRandom random(123);
    for (std::uint32_t id : {3u, 22u}) {
        auto c = Curve(id);
        auto plain = Curve(id);
        // Only c receives the table, while plain multiplies without one, so each round compares
        // two ways to the same product. The second call checks that repeating the precomputation
        // succeeds.
        ASSERT_TRUE(c->PrecomputeMultiples());
        ASSERT_TRUE(c->PrecomputeMultiples()); // already there
        for (int round = 0; round < 4; ++round) {
            const bigint g = round == 0 ? bigint(1) : RandomScalar(random, c->GetOrder());
            CEcPoint a(c.get());
            CEcPoint b(plain.get());
            ASSERT_TRUE(c->Multiply(a, &g, nullptr, nullptr));
            ASSERT_TRUE(plain->Multiply(b, &g, nullptr, nullptr));
            // The two results belong to different curve objects, so they are compared as affine
            // integers and not with Equals.
            bigint xa, ya, xb, yb;
            ASSERT_TRUE(c->GetAffine(a, &xa, &ya));
            ASSERT_TRUE(plain->GetAffine(b, &xb, &yb));
            EXPECT_EQ(xa, xb);
            EXPECT_EQ(ya, yb);
        }
    }
    CEcMontCurve empty;
    // This curve has no parameters set and hence no generator to build a table from.
    EXPECT_FALSE(empty.PrecomputeMultiples());
}

// ---- ECDSA ----

namespace {

// A fixed pattern stands in for a hash. Sums wrap at 256: with seed 7, byte 1 is 20 and byte 20 is
// 267 - 256 = 11.
Bytes Digest(int n, unsigned char seed) {
    Bytes d(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        d[static_cast<std::size_t>(i)] = static_cast<unsigned char>(seed + 13 * i);
    }
    return d;
}

Bytes Sig(const smart_ptr<unsigned char>& s) {
    return Bytes(s.GetPointer(), s.GetPointer() + s.GetCount());
}

// The serialised signature is r and then s, each as an MPI. It applies no range check, so invalid
// pairs can be produced on purpose.
Bytes SigOf(const bigint& r, const bigint& s) {
    CByteBuffer b;
    WriteMpi(b, r);
    WriteMpi(b, s);
    return EcBytes(b);
}

} // namespace

TEST(EcdsaTest, SignVerifyAndTamperOnSeveralCurves) {
    TestRandom random(2024);
    for (std::uint32_t id : {1u, 3u, 4u, 5u, 34u, 37u, 42u, 49u}) {
        CMsgCryptEcdsaKey key;
        key.SetRandom(&random);
        ASSERT_EQ(key.Generate(id), MSGCRYPT_OK) << id;
        EXPECT_TRUE(key.HasPublicKey());
        EXPECT_TRUE(key.HasSecretKey());
        EXPECT_EQ(key.GetAlgorithm(), 19u);
        // A digest longer than the key is refused with MSGCRYPT_DIGEST_TOO_LONG, so the length
        // follows the curve: a 112-bit key gets min(20, 14) = 14 bytes.
        const int h = std::min(20, static_cast<int>(key.GetKeyBits() / 8));
        const Bytes digest = Digest(h, static_cast<unsigned char>(id));
        smart_ptr<unsigned char> sig;
        ASSERT_EQ(key.Sign(sig, digest.data(), h, 0), MSGCRYPT_OK) << id;
        Bytes s = Sig(sig);
        smart_ptr<unsigned char> v = EcView(s);
        // The last argument was 0 when signing and is 8 here, yet the signature holds: that value
        // does not enter the signed number.
        EXPECT_EQ(key.Verify(v, digest.data(), h, 8), MSGCRYPT_OK) << id;

        Bytes other = digest;
        other[0] ^= 1;
        v = EcView(s);
        EXPECT_EQ(key.Verify(v, other.data(), h, 8), MSGCRYPT_BAD_SIGNATURE) << id;
        Bytes tampered = s;
        // The first two bytes are the bit count of r, so index 4 lies within its value. The
        // signature still parses, and the refusal comes from the mathematics instead of from a
        // read error.
        tampered[4] ^= 0x10;
        v = EcView(tampered);
        EXPECT_EQ(key.Verify(v, digest.data(), h, 8), MSGCRYPT_BAD_SIGNATURE) << id;

        // Public half alone verifies, with no random source at all.
        CByteBuffer pub;
        ASSERT_EQ(key.WritePublic(pub), MSGCRYPT_OK);
        Bytes pubBytes = EcBytes(pub);
        EXPECT_EQ(pubBytes[0], id);
        CMsgCryptEcdsaKey reader;
        smart_ptr<unsigned char> pv = EcView(pubBytes);
        ASSERT_EQ(reader.ReadPublic(pv), MSGCRYPT_OK);
        EXPECT_FALSE(reader.HasSecretKey());
        v = EcView(s);
        EXPECT_EQ(reader.Verify(v, digest.data(), h, 8), MSGCRYPT_OK);
        // The reader lacks both a random source and a private scalar. The missing source is
        // reported first; PublicOnlyKeyDoesNotSign supplies one and receives MSGCRYPT_SIGN_FAILED
        // instead.
        EXPECT_EQ(reader.Sign(sig, digest.data(), h, 8), MSGCRYPT_NO_RANDOM);
    }
}

// Splits a genuine signature into its two numbers and verifies altered pairs. Replacing s by n - s
// only turns the computed point into its inverse, which has the same x, so r still matches. Adding
// n leaves the value modulo n unchanged, so only an explicit range check can refuse those cases.
TEST(EcdsaTest, ZeroOrOrderSRefusedWithoutThrowing) {
    TestRandom random(3);
    CMsgCryptEcdsaKey key;
    key.SetRandom(&random);
    ASSERT_EQ(key.Generate(3), MSGCRYPT_OK);
    const Bytes digest = Digest(32, 1);
    smart_ptr<unsigned char> sig;
    ASSERT_EQ(key.Sign(sig, digest.data(), 32, 8), MSGCRYPT_OK);
    Bytes s = Sig(sig);
    smart_ptr<unsigned char> v = EcView(s);
    bigint r, sv;
    ASSERT_TRUE(ReadMpi(r, v));
    ASSERT_TRUE(ReadMpi(sv, v));
    const bigint& n = key.GetCurve()->GetOrder();
    const bigint one(1);
    // Only 1 <= r, s <= n - 1 is a signature: values congruent to a valid one
    // but out of range are refused too. (r, n - s) is the valid twin.
    const struct {
        bigint r, s;
        MsgCryptResult expected;
    } cases[] = {
        {r, sv, MSGCRYPT_OK},
        {r, n - sv, MSGCRYPT_OK},
        {r, bigint(0), MSGCRYPT_BAD_SIGNATURE},
        {r, n, MSGCRYPT_BAD_SIGNATURE},
        {r, n + n, MSGCRYPT_BAD_SIGNATURE},
        {r, n - one, MSGCRYPT_BAD_SIGNATURE},
        {bigint(0), sv, MSGCRYPT_BAD_SIGNATURE},
        {n, sv, MSGCRYPT_BAD_SIGNATURE},
        {r, sv + n, MSGCRYPT_BAD_SIGNATURE},
        {r + n, sv, MSGCRYPT_BAD_SIGNATURE},
        {r + n, sv + n, MSGCRYPT_BAD_SIGNATURE},
    };
    int i = 0;
    for (const auto& c : cases) {
        Bytes bytes = SigOf(c.r, c.s);
        smart_ptr<unsigned char> bv = EcView(bytes);
        EXPECT_EQ(key.Verify(bv, digest.data(), 32, 8), c.expected) << i++;
    }
    // One byte cannot hold even the two-byte bit count of the first MPI.
    Bytes shortSig = {0x00};
    v = EcView(shortSig);
    EXPECT_EQ(key.Verify(v, digest.data(), 32, 8), MSGCRYPT_DATA_SHORT);
}

TEST(EcdsaTest, DigestToInteger) {
    auto c3 = Curve(3);
    auto c4 = Curve(4);
    CEcKeyPair k3(c3.get());
    CEcKeyPair k4(c4.get());
    Bytes d = Digest(32, 7);
    // DigestToInteger takes its input least significant byte first. Passing the digest reversed
    // makes d read in its natural order in the expected hex strings.
    Bytes reversed(d.rbegin(), d.rend());
    bigint z;
    ASSERT_TRUE(k3.DigestToInteger(z, reversed.data(), 32));
    // The number has the byte length of the order and begins with 01. A 32-byte digest fills all
    // 32 bytes here, so 01 stands in the place of d[0]: with d starting 07, 14, 21 in hex, the
    // result starts 01, 14, 21.
    std::string hex = "01";
    char b[3];
    for (int i = 1; i < 32; ++i) {
        std::snprintf(b, sizeof b, "%02X", d[static_cast<std::size_t>(i)]);
        hex += b;
    }
    EXPECT_EQ(z, Hex(hex));
    ASSERT_TRUE(k4.DigestToInteger(z, reversed.data(), 32));
    // The 384-bit order leaves room for the whole digest: one byte 01, then 15 bytes FF, then 32
    // digest bytes, 48 in all.
    hex = "01" + std::string(30, 'F');
    for (int i = 0; i < 32; ++i) {
        std::snprintf(b, sizeof b, "%02X", d[static_cast<std::size_t>(i)]);
        hex += b;
    }
    EXPECT_EQ(z, Hex(hex));
    EXPECT_EQ(k3.GetOrderBits(), 256u);
}

TEST(EcdsaTest, KeyMaterialErrors) {
    TestRandom random(17);
    CMsgCryptEcdsaKey key;
    EXPECT_EQ(key.Generate(3), MSGCRYPT_NO_RANDOM);
    key.SetRandom(&random);
    EXPECT_EQ(key.Generate(6), MSGCRYPT_UNKNOWN_CURVE);
    EXPECT_EQ(key.Generate(52), MSGCRYPT_UNKNOWN_CURVE);
    // The failed Generate calls leave the key without a curve, so size, export and signing all
    // report that state.
    EXPECT_EQ(key.GetKeyBits(), kNoKeyBits);
    CByteBuffer out;
    EXPECT_EQ(key.WritePublic(out), MSGCRYPT_NO_CURVE);
    smart_ptr<unsigned char> sig;
    const Bytes digest = Digest(32, 2);
    EXPECT_EQ(key.Sign(sig, digest.data(), 32, 8), MSGCRYPT_NO_CURVE);
    // From here on the key is valid, and the off-curve and truncated cases below reuse its public
    // part. Its order takes 48 bytes, so a 64-byte digest is too long.
    ASSERT_EQ(key.Generate(4), MSGCRYPT_OK);
    const Bytes d64 = Digest(64, 3);
    EXPECT_EQ(key.Sign(sig, d64.data(), 64, 10), MSGCRYPT_DIGEST_TOO_LONG);
    EXPECT_EQ(key.GetKeyBits(), 384u);

    Bytes empty;
    smart_ptr<unsigned char> ev = EcView(empty);
    CMsgCryptEcdsaKey reader;
    // Reading the very first byte from an exhausted view throws instead of returning a code. An
    // empty view gives code 1, and a position at the end of a non-empty one gives code 2.
    try {
        reader.ReadPublic(ev);
        ADD_FAILURE() << "no exception";
    } catch (const smart_ptr_exception& e) {
        EXPECT_EQ(e.GetCode(), 1u);
    }
    Bytes one = {3, 0};
    smart_ptr<unsigned char> ov = EcView(one);
    ov.SetIndex(2);
    try {
        reader.ReadPublic(ov);
        ADD_FAILURE() << "no exception";
    } catch (const smart_ptr_exception& e) {
        EXPECT_EQ(e.GetCode(), 2u);
    }
    Bytes unknown = {6, 0, 0};
    smart_ptr<unsigned char> uv = EcView(unknown);
    EXPECT_EQ(reader.ReadPublic(uv), MSGCRYPT_UNKNOWN_CURVE);

    // A point off the curve.
    CByteBuffer pub;
    ASSERT_EQ(key.WritePublic(pub), MSGCRYPT_OK);
    Bytes bytes = EcBytes(pub);
    // The last byte is the low byte of the point's y, so this moves y by one. The lengths still
    // agree, and the curve equation has to catch it.
    bytes.back() ^= 1;
    smart_ptr<unsigned char> bv = EcView(bytes);
    EXPECT_EQ(reader.ReadPublic(bv), MSGCRYPT_INVALID_KEY_PAIR);
    EXPECT_FALSE(reader.HasPublicKey());
    Bytes cut = EcBytes(pub);
    // The MPI for y now announces more bytes than remain, so reading stops before the point is
    // examined.
    cut.resize(cut.size() - 3);
    bv = EcView(cut);
    EXPECT_EQ(reader.ReadPublic(bv), MSGCRYPT_BAD_MPI);
}

TEST(EcdsaTest, ExplicitParameters) {
    TestRandom random(61);
    auto named = Curve(35);
    bigint p, a, b, gx, gy;
    named->GetCurve(&p, &a, &b);
    named->GetAffine(named->GetG(), &gx, &gy);
    const bigint n = named->GetOrder();

    CMsgCryptEcdsaKey source;
    source.SetRandom(&random);
    ASSERT_EQ(source.Generate(35), MSGCRYPT_OK);
    bigint qx, qy;
    source.GetCurve()->GetAffine(source.GetKeyPair()->GetPublicPoint(), &qx, &qy);

    // Produces public material with explicit parameters: a zero byte in place of the curve id,
    // then p, a, b, the order, G and Q as MPIs. Order and prime are arguments so that the cases
    // below can spoil one at a time.
    auto build = [&](const bigint& order, const bigint& prime) {
        CByteBuffer out;
        const unsigned char zero = 0;
        out.Append(&zero, 1);
        for (const bigint* v : std::initializer_list<const bigint*>{&prime, &a, &b, &order, &gx, &gy, &qx, &qy}) {
            WriteMpi(out, *v);
        }
        return EcBytes(out);
    };
    Bytes data = build(n, p);
    CMsgCryptEcdsaKey key;
    smart_ptr<unsigned char> v = EcView(data);
    ASSERT_EQ(key.ReadPublic(v), MSGCRYPT_OK);
    EXPECT_EQ(key.GetCurveId(), 0u);
    EXPECT_EQ(key.GetKeyBits(), 128u);
    CByteBuffer written;
    ASSERT_EQ(key.WritePublic(written), MSGCRYPT_OK);
    EXPECT_EQ(EcBytes(written), data);

    const Bytes digest = Digest(16, 9);
    smart_ptr<unsigned char> sig;
    // The source key signs on the named curve and the other key verifies on the same curve given
    // explicitly, so both descriptions must lead to identical arithmetic.
    ASSERT_EQ(source.Sign(sig, digest.data(), 16, 0), MSGCRYPT_OK);
    Bytes s = Sig(sig);
    smart_ptr<unsigned char> sv = EcView(s);
    EXPECT_EQ(key.Verify(sv, digest.data(), 16, 0), MSGCRYPT_OK);

    // With n + 2 the stated order no longer fits the points: (n + 2)G = 2G, which is not infinity.
    Bytes wrongOrder = build(n + bigint(2), p);
    v = EcView(wrongOrder);
    EXPECT_EQ(key.ReadPublic(v), MSGCRYPT_INVALID_KEY_PAIR);
    // The prime is odd, so p + 1 is even and is refused as a modulus before the points matter.
    Bytes evenPrime = build(n, p + bigint(1));
    v = EcView(evenPrime);
    EXPECT_EQ(key.ReadPublic(v), MSGCRYPT_BAD_CURVE);
    EXPECT_EQ(key.GetKeyBits(), 128u); // the earlier key stays
}

TEST(EcdsaTest, SecretRoundTripAndValidation) {
    TestRandom random(77);
    CMsgCryptEcdsaKey key;
    key.SetRandom(&random);
    ASSERT_EQ(key.Generate(3), MSGCRYPT_OK);
    for (const char* pass : {"", "ecdsa pass"}) {
        key.SetPassphrase(pass);
        S2KSpecifier settings;
        settings.type = 3;
        settings.hashId = 8;
        settings.passphrase = pass;
        key.SetProtection(settings);
        CByteBuffer out;
        ASSERT_EQ(key.WriteSecret(out, 7), MSGCRYPT_OK);
        Bytes data = EcBytes(out);
        CMsgCryptEcdsaKey back;
        back.SetPassphrase(pass);
        smart_ptr<unsigned char> v = EcView(data);
        // Starts at 1, which is neither expected value, so the check below also proves that
        // ReadSecret wrote the result.
        std::uint32_t protection = 1;
        ASSERT_EQ(back.ReadSecret(v, &protection), MSGCRYPT_OK);
        EXPECT_EQ(protection, pass[0] == 0 ? 0u : 254u);
        EXPECT_TRUE(back.HasSecretKey());
        EXPECT_EQ(back.GetKeyPair()->GetPrivateScalar(), key.GetKeyPair()->GetPrivateScalar());
        if (pass[0] != 0) {
            CMsgCryptEcdsaKey wrong;
            wrong.SetPassphrase("nope");
            v = EcView(data);
            const MsgCryptResult r = wrong.ReadSecret(v, nullptr);
            // A wrong passphrase decrypts to meaningless bytes. Depending on what they contain,
            // either the prefix test or the checksum fails first, so both codes are accepted.
            EXPECT_TRUE(r == MSGCRYPT_PREFIX_MISMATCH || r == MSGCRYPT_CHECK_MISMATCH) << r;
        }
    }

    // d ≥ n, and a d that does not give Q.
    CByteBuffer pub;
    key.WritePublic(pub);
    const bigint n = key.GetCurve()->GetOrder();
    // The first two scalars are out of range; the third is the real one plus one, whose product
    // with G is Q + G and not Q.
    for (const bigint& d : {n, n + bigint(5), key.GetKeyPair()->GetPrivateScalar() + bigint(1)}) {
        CByteBuffer all;
        all.Append(pub.GetData(), pub.GetSize());
        const unsigned char zero = 0;
        all.Append(&zero, 1);
        CByteBuffer secret;
        WriteMpi(secret, d);
        // The checksum is made to match the altered scalar, so reading gets past it and the
        // key-pair check is what refuses the data.
        CMsgCryptChecksum sum;
        sum.Update(secret.GetData(), secret.GetSize());
        unsigned char c[2];
        sum.GetDigest(c);
        secret.Append(c, 2);
        all.Append(secret.GetData(), secret.GetSize());
        Bytes bytes = EcBytes(all);
        CMsgCryptEcdsaKey reader;
        smart_ptr<unsigned char> v = EcView(bytes);
        EXPECT_EQ(reader.ReadSecret(v, nullptr), MSGCRYPT_INVALID_KEY_PAIR);
        // Breaking the checksum as well changes the reported error, which shows that it is tested
        // before the scalar is judged.
        bytes.back() ^= 1;
        v = EcView(bytes);
        EXPECT_EQ(reader.ReadSecret(v, nullptr), MSGCRYPT_CHECK_MISMATCH);
    }
}

TEST(EcdsaTest, SignatureObject) {
    auto c = Curve(1);
    CEcdsaSignature sig;
    bigint r, s;
    EXPECT_FALSE(sig.GetValues(r, s));
    EXPECT_FALSE(sig.SetValues(bigint(1), bigint(1)));
    const unsigned char d[4] = {1, 2, 3, 4};
    EXPECT_FALSE(sig.Sign(d, 4));
    EXPECT_FALSE(sig.Verify(d, 4));
    CEcKeyPair pair(c.get());
    EXPECT_TRUE(c->IsAtInfinity(pair.GetPublicPoint()));
    EXPECT_FALSE(pair.Generate()); // no random source on the curve
    sig.Attach(c.get(), &pair);
    // After Attach, zero is stored without complaint; the range is enforced later, when the values
    // are fetched or verified.
    EXPECT_TRUE(sig.SetValues(bigint(1), bigint(0)));
    EXPECT_FALSE(sig.GetValues(r, s));
    EXPECT_FALSE(sig.Verify(d, 4));
}

TEST(EcdsaTest, CompositeExplicitPrimeIsRefusedWithoutThrowing) {
    // p = 35 is odd but not prime: inverses modulo it may not exist.
    for (int n : {7, 12, 35}) {
        CByteBuffer out;
        const unsigned char zero = 0;
        out.Append(&zero, 1);
        // The order is p, a, b, n, G, Q. The point (0, 1) satisfies y² = x³ + x + 1 modulo 35, so
        // the curve equation alone does not reject this key. Either acceptance or
        // MSGCRYPT_INVALID_KEY_PAIR is allowed, but not an exception.
        for (int v : {35, 1, 1, n, 0, 1, 0, 1}) {
            WriteMpi(out, bigint(v));
        }
        Bytes data = EcBytes(out);
        smart_ptr<unsigned char> view = EcView(data);
        CMsgCryptEcdsaKey key;
        MsgCryptResult r = MSGCRYPT_OK;
        EXPECT_NO_THROW(r = key.ReadPublic(view));
        if (r == MSGCRYPT_OK) {
            // The value s = 5 has an inverse modulo 7 and modulo 12 but none modulo 35. Only the
            // absence of an exception matters here, so the result of Verify is not compared.
            Bytes sig = SigOf(bigint(3), bigint(5));
            smart_ptr<unsigned char> sv = EcView(sig);
            const unsigned char digest[1] = {1};
            EXPECT_NO_THROW(key.Verify(sv, digest, 1, 0));
        } else {
            EXPECT_EQ(r, MSGCRYPT_INVALID_KEY_PAIR);
        }
    }
}

TEST(EcdsaTest, PublicOnlyKeyDoesNotSign) {
    // A key read from public material has no private scalar: signing must
    // fail instead of handing back a signature that can never verify.
    TestRandom random(77);
    CMsgCryptEcdsaKey key;
    key.SetRandom(&random);
    ASSERT_EQ(key.Generate(3), MSGCRYPT_OK);
    CByteBuffer pub;
    ASSERT_EQ(key.WritePublic(pub), MSGCRYPT_OK);
    Bytes pubBytes = EcBytes(pub);
    CMsgCryptEcdsaKey reader;
    // With a random source present, the missing private scalar is the only reason left for Sign to
    // fail.
    reader.SetRandom(&random);
    smart_ptr<unsigned char> pv = EcView(pubBytes);
    ASSERT_EQ(reader.ReadPublic(pv), MSGCRYPT_OK);
    ASSERT_FALSE(reader.HasSecretKey());
    const Bytes digest = Digest(32, 9);
    smart_ptr<unsigned char> sig;
    EXPECT_EQ(reader.Sign(sig, digest.data(), 32, 8), MSGCRYPT_SIGN_FAILED);
    EXPECT_TRUE(sig.IsEmpty());
}

TEST(EcdsaTest, SignGivesUpOnAnOrderNoNonceCanServe) {
    // Explicit parameters: y² = x³ + x over GF(7) with G = (0, 0), a point of
    // order 2, and a stated order of 2^128. Every usable nonce is odd, so kG
    // is G and r = 0 each time: signing must fail rather than draw forever.
    bigint order;
    order.SetBit(128);
    CByteBuffer out;
    const unsigned char zero = 0;
    out.Append(&zero, 1);
    // In order: p, a, b, the stated order, G and Q. The order is even, so multiplying the order-2
    // point by it gives infinity, and the secret scalar 1 written below matches Q = G. The key is
    // therefore consistent enough to be read.
    for (const bigint& v : {bigint(7), bigint(1), bigint(0), order, bigint(0), bigint(0), bigint(0), bigint(0)}) {
        WriteMpi(out, v);
    }
    out.Append(&zero, 1); // open secret part
    CByteBuffer secret;
    WriteMpi(secret, bigint(1));
    // The open secret part ends with the 16-bit sum of its bytes, high byte first. The MPI for 1
    // is 00 01 01, so the sum is 2 and the check bytes are 00 02.
    unsigned sum = 0;
    for (std::uint64_t i = 0; i < secret.GetSize(); ++i) {
        sum += secret.GetData()[i];
    }
    const unsigned char check[2] = {static_cast<unsigned char>(sum >> 8), static_cast<unsigned char>(sum)};
    secret.Append(check, 2);
    out.Append(secret.GetData(), secret.GetSize());
    Bytes data = EcBytes(out);
    TestRandom random(5);
    CMsgCryptEcdsaKey key;
    key.SetRandom(&random);
    smart_ptr<unsigned char> view = EcView(data);
    ASSERT_EQ(key.ReadSecret(view, nullptr), MSGCRYPT_OK);
    ASSERT_TRUE(key.HasSecretKey());
    const Bytes digest = Digest(16, 3);
    smart_ptr<unsigned char> sig;
    EXPECT_EQ(key.Sign(sig, digest.data(), 16, 0), MSGCRYPT_SIGN_FAILED);
}

TEST(EcMultiplyTest, PublicPointsOfOpenSslKeys) {
    // Private scalars and their public points as the openssl command made
    // them (ecparam -genkey, then ec -text), on curves of several shapes.
    const struct {
        std::uint32_t id;
        const char* d;
        const char* x;
        const char* y;
    } cases[] = {
        {3, "cfd8a90f27dfbdd7cca456d59dcc28009219640b2310747073440c31b257d195",
         "13c28a49dbdce64176acac3942bed464cb505ef7b8dda529df0e26aa3d4a014a",
         "ce44484e1bb990786d45a1346d4c59f74d6764d9f61603a71a24857199422eef"},
        {5,
         "013504bb7c62e5454fae057e7c1378d011560527f12e5eb3366d73fe90feb35780e36fd5ea281e693664b387677e2aeecad2e7ee7fa9f"
         "f"
         "57659fd2e124adb459a928",
         "cf889269947a38babc93d34dff382fbaecb920387137fdc618b2c54bde7157e5c8a223520ce755ea611ad28df55c5a18268601b71578"
         "3ba1578477ae68fe830bfa",
         "01b6e810a3073c6154917879ffb53d8ed9d6da65ed1a4731b44c2021a8b9b07ca856b8f68d343a1752d7fa15e92a8564b08be059699e2"
         "7cbd0f058bafce32f087d97"},
        {42, "ed21baa5e1de1b5e969447456ad1f30a162e2dca6a4f7a5094e9980448fcd62e",
         "e8a84daf47452234fade1b0fabb11ac6a8efca30976062724bfb5107cb52edeb",
         "580dc0cb97e6d1fd687eb44bc6c9fdde4afb49d70b315e1b19a78b85cd44e6b6"},
        {33, "456e15d4f04ee9c738de2d24e487", "8fe6beb41bd8039c9f7743bfd697", "76a9133d5d6950734f265368af22"},
        {49, "87169e9633a1f991cf18fec9bd21", "cb4af567428f1025dbb6ba81660a", "cdffcd5c74dfa48a5187a6c77b68"},
    };
    for (const auto& c : cases) {
        auto curve = Curve(c.id);
        ASSERT_TRUE(curve) << c.id;
        const bigint d = Hex(c.d);
        CEcPoint byGenerator(curve.get());
        ASSERT_TRUE(curve->Multiply(byGenerator, &d, nullptr, nullptr)) << c.id;
        CEcPoint byPoint(curve.get());
        // Passes G as an ordinary point, so the same product is computed once through the
        // generator argument and once through the general one. Both must match the OpenSSL values.
        ASSERT_TRUE(curve->Multiply(byPoint, nullptr, &curve->GetG(), &d)) << c.id;
        for (const CEcPoint* q : {&byGenerator, &byPoint}) {
            bigint x, y;
            ASSERT_TRUE(curve->GetAffine(*q, &x, &y)) << c.id;
            EXPECT_EQ(x, Hex(c.x)) << c.id;
            EXPECT_EQ(y, Hex(c.y)) << c.id;
        }
    }
}
