/*
 * Creates ECDSA keys, reads and writes their serialized form, and signs and verifies digests with
 * them. The key object reverses a digest and passes it to the signature object, which turns it
 * into an integer through the key pair and does the modular arithmetic on the curve. A signature
 * object is attached as the last step of generating or reading a key, so an empty m_signature
 * marks a key that is not ready. Exceptions from the arithmetic become result codes in the key
 * object's read, sign and verify methods.
 */
#include "crypto/pubkey/ecdsa_key.h"

#include <vector>

#include "crypto/bigint/bigint_mod.h"
#include "crypto/pubkey/key_protection.h"
#include "crypto/pubkey/mpi.h"

using _bigint::bigint;

namespace {

std::int64_t EcdsaRemaining(const smart_ptr<unsigned char>& view) {
    const std::int64_t left = view.IsEmpty() ? 0 : view.GetCount() - view.GetIndex();
    return left < 0 ? 0 : left;
}

bool ReadKeyMpi(bigint& value, smart_ptr<unsigned char>& view) {
    return EcdsaRemaining(view) >= 2 && ReadMpi(value, view);
}

// Puts the last digest byte first, so 01 02 03 becomes 03 02 01. DigestToInteger fills its buffer
// from the low end and relies on this order.
std::vector<unsigned char> Reversed(const unsigned char* digest, std::int64_t length) {
    std::vector<unsigned char> r(static_cast<std::size_t>(length));
    for (std::int64_t i = 0; i < length; ++i) {
        r[static_cast<std::size_t>(i)] = digest[length - 1 - i];
    }
    return r;
}

} // namespace

// Index 0 of the buffer is the least significant byte, which is why the digest must arrive
// reversed. Sign and Verify both come through here, so changing the layout would invalidate
// existing signatures. Example: a 256-bit order gives L = 32; a 20-byte digest fills b[0] to
// b[19], 0xFF fills b[20] to b[30], and b[31] is 0x01.
bool CEcKeyPair::DigestToInteger(bigint& out, const unsigned char* digest, std::uint64_t length) const {
    const std::uint64_t L = (m_curve->GetOrder().BitLength() + 7) / 8;
    if (L == 0) {
        return false;
    }
    std::vector<unsigned char> b(L);
    for (std::uint64_t i = 0; i + 1 < L; ++i) {
        b[i] = i < length ? digest[i] : 0xFF;
    }
    b[L - 1] = 0x01;
    out.FromBytes(b.data(), static_cast<std::uint32_t>(L));
    return true;
}

// Draws d from 1 to n - 1 and computes Q as d times the generator. The members are assigned after
// every step has succeeded, so a failed call leaves the pair as it was. Sign also uses this to
// make its one-time nonce and point.
bool CEcKeyPair::Generate() {
    const bigint& n = m_curve->GetOrder();
    if (n.IsZero()) {
        return false;
    }
    bigint d;
    do {
        if (!m_curve->RandomBelow(d, n)) {
            return false;
        }
    } while (d.IsZero());
    CEcPoint Q(m_curve);
    if (!m_curve->Multiply(Q, &d, nullptr, nullptr)) {
        return false;
    }
    m_Q = Q;
    m_d = d;
    return true;
}

// Requires Q to lie on the curve and n times Q to be infinity, which ties Q to the stated order. A
// nonzero m_d must also be below n and reproduce Q from the generator; a zero m_d skips that part,
// so a public-only key can pass.
bool CEcKeyPair::Validate() {
    const bigint& n = m_curve->GetOrder();
    if (!m_curve->IsOnCurve(m_Q) || n.IsZero()) {
        return false;
    }
    CEcPoint nQ(m_curve);
    if (!m_curve->Multiply(nQ, nullptr, &m_Q, &n) || !m_curve->IsAtInfinity(nQ)) {
        return false;
    }
    if (!m_d.IsZero()) {
        if (!(m_d < n)) {
            return false;
        }
        CEcPoint dG(m_curve);
        if (!m_curve->Multiply(dG, &m_d, nullptr, nullptr) || !m_curve->Equals(dG, m_Q)) {
            return false;
        }
    }
    return true;
}

// Computes r as the x coordinate of the nonce point mod n, and s as (z + r * d) / k mod n, where
// the ephemeral pair supplies the nonce k and its point. m_r and m_s are written on success alone.
bool CEcdsaSignature::Sign(const unsigned char* digest, std::uint64_t length) {
    // Without a private scalar the result could never verify.
    if (m_curve == nullptr || m_keyPair == nullptr || m_keyPair->GetPrivateScalar().IsZero()) {
        return false;
    }
    const bigint& n = m_curve->GetOrder();
    bigint z;
    if (!m_keyPair->DigestToInteger(z, digest, length)) {
        return false;
    }
    bigint r;
    bigint s;
    // With a prime order a nonce fails once in about n/2 draws; an order
    // stated by explicit parameters may let none succeed, so the draws end.
    constexpr int kMaxNonceDraws = 64;
    for (int draw = 0;; ++draw) {
        if (draw == kMaxNonceDraws) {
            return false;
        }
        CEcKeyPair ephemeral(m_curve);
        if (!ephemeral.Generate()) {
            return false;
        }
        bigint x;
        if (!m_curve->GetAffine(ephemeral.GetPublicPoint(), &x, nullptr)) {
            continue;
        }
        _bigint::NonNegativeMod(r, x, n);
        // An order given as explicit parameters need not be prime: a nonce
        // without an inverse is drawn again instead of throwing.
        if (r.IsZero() || _bigint::Gcd(ephemeral.GetPrivateScalar(), n) != bigint(1)) {
            continue;
        }
        // t goes from r * d to r * d + z, and multiplying by the inverse of the nonce gives s.
        // With n = 7, r = 2, d = 3, z = 4 and nonce 5: t = 6, then 10 mod 7 = 3; the inverse of 5
        // is 3, so s = 9 mod 7 = 2.
        bigint t = _bigint::ModMul(r, m_keyPair->GetPrivateScalar(), n);
        _bigint::ModAdd(t, t, z, n);
        s = _bigint::ModMul(t, _bigint::ModInverse(ephemeral.GetPrivateScalar(), n), n);
        if (!s.IsZero()) {
            break;
        }
    }
    m_r = r;
    m_s = s;
    return true;
}

// Rebuilds the nonce point as u1 times the generator plus u2 times Q and compares its x mod n with
// r. This works because u1 + u2 * d = (z + r * d) / s, which is the nonce. With the numbers used
// in Sign: w = 4, u1 = 16 mod 7 = 2, u2 = 8 mod 7 = 1, and 2 + 1 * 3 = 5.
bool CEcdsaSignature::Verify(const unsigned char* digest, std::uint64_t length) {
    if (m_curve == nullptr || m_keyPair == nullptr || m_s.IsZero() || m_r.IsZero()) {
        return false;
    }
    const bigint& n = m_curve->GetOrder();
    if (n.IsZero()) {
        return false;
    }
    // Only 1 <= r, s <= n - 1: a value congruent to a valid one is not a
    // signature.
    if (m_r.IsNegative() || m_s.IsNegative() || _bigint::Compare(m_r, n) >= 0 || _bigint::Compare(m_s, n) >= 0) {
        return false;
    }
    // s ≡ 0 (mod n), s = n included, has no inverse: refused here rather than
    // letting the inverse throw.
    bigint sr;
    _bigint::NonNegativeMod(sr, m_s, n);
    if (sr.IsZero() || _bigint::Gcd(sr, n) != bigint(1)) {
        return false;
    }
    bigint z;
    if (!m_keyPair->DigestToInteger(z, digest, length)) {
        return false;
    }
    const bigint w = _bigint::ModInverse(sr, n);
    const bigint u1 = _bigint::ModMul(z, w, n);
    const bigint u2 = _bigint::ModMul(m_r, w, n);
    CEcPoint a(m_curve);
    CEcPoint b(m_curve);
    if (!m_curve->Multiply(a, &u1, nullptr, nullptr) ||
        !m_curve->Multiply(b, nullptr, &m_keyPair->GetPublicPoint(), &u2)) {
        return false;
    }
    CEcPoint R(m_curve);
    m_curve->Add(R, a, b);
    bigint x;
    if (!m_curve->GetAffine(R, &x, nullptr)) {
        // A sum at infinity has no x. Zero then gives v = 0, which cannot equal m_r because a zero
        // r was refused at the top.
        x = 0;
    }
    bigint v;
    _bigint::NonNegativeMod(v, x, n);
    return v == m_r;
}

bool CEcdsaSignature::GetValues(bigint& r, bigint& s) const {
    if (m_keyPair == nullptr || m_s.IsZero()) {
        return false;
    }
    r = m_r;
    s = m_s;
    return true;
}

// Stores the values unchecked; the range tests are in Verify, so a pair outside 1 to n - 1 is
// accepted here and refused there.
bool CEcdsaSignature::SetValues(const bigint& r, const bigint& s) {
    if (m_keyPair == nullptr) {
        return false;
    }
    m_r = r;
    m_s = s;
    return true;
}

// Goes from dependent to owner: the signature holds raw pointers to the pair and the curve, and
// the pair holds one to the curve.
CMsgCryptEcdsaKey::~CMsgCryptEcdsaKey() {
    m_signature.Release();
    m_keyPair.Release();
    m_curve.Release();
}

void CMsgCryptEcdsaKey::SetRandom(IRandom* random) {
    CMsgCryptPublicKey::SetRandom(random);
    if (!m_curve.IsEmpty()) {
        m_curve->SetRandomSource(random != nullptr ? &_bigint::IRandomNext32 : nullptr, random);
    }
}

// Once a random source is known to exist, the old key is dropped, so a later failure does not
// bring it back. If the draw fails, m_signature stays empty and Sign, Verify and GetKeyBits treat
// the key as absent.
MsgCryptResult CMsgCryptEcdsaKey::Generate(std::uint32_t curveId) {
    if (m_random == nullptr) {
        return MSGCRYPT_NO_RANDOM;
    }
    m_signature.Release();
    m_keyPair.Release();
    m_curve.Release();
    m_curveId = curveId;
    m_curve.Reset(CreateEcCurve(curveId));
    if (m_curve.IsEmpty()) {
        return MSGCRYPT_UNKNOWN_CURVE;
    }
    m_curve->SetRandomSource(&_bigint::IRandomNext32, m_random);
    m_keyPair.Reset(new CEcKeyPair(m_curve.GetPointer()));
    if (!m_keyPair->Generate()) {
        return MSGCRYPT_GENERATE_FAILED;
    }
    m_signature.Reset(new CEcdsaSignature());
    m_signature->Attach(m_curve.GetPointer(), m_keyPair.GetPointer());
    return MSGCRYPT_OK;
}

bool CMsgCryptEcdsaKey::HasPublicKey() {
    if (m_curve.IsEmpty() || m_keyPair.IsEmpty()) {
        return false;
    }
    const CEcPoint& Q = m_keyPair->GetPublicPoint();
    return !m_curve->IsAtInfinity(Q) && m_curve->IsOnCurve(Q);
}

bool CMsgCryptEcdsaKey::HasSecretKey() {
    return !m_curve.IsEmpty() && !m_keyPair.IsEmpty() && !m_keyPair->GetPrivateScalar().IsZero();
}

MsgCryptResult CMsgCryptEcdsaKey::ReadPublic(smart_ptr<unsigned char>& data) {
    // Explicit parameters come from outside: a composite field "prime" makes
    // inversions impossible, which the arithmetic reports by throwing.
    try {
        return ReadPublicMaterial(data);
    } catch (const _bigint::bigint_exception&) {
        return MSGCRYPT_INVALID_KEY_PAIR;
    }
}

// Layout: one byte of curve id; for id 0 the MPIs p, a, b, n, gx, gy; then qx and qy. Everything
// is built in local objects and put into the members after Validate passes, so a failed read keeps
// the key held before, although the view's index has moved on.
MsgCryptResult CMsgCryptEcdsaKey::ReadPublicMaterial(smart_ptr<unsigned char>& data) {
    const std::uint32_t id = data.At(0);
    data.SetIndex(data.GetIndex() + 1);
    smart_ptr<CEcCurve> curve(CreateEcCurve(id));
    if (curve.IsEmpty()) {
        return MSGCRYPT_UNKNOWN_CURVE;
    }
    if (id == 0) {
        bigint p, a, b;
        if (!ReadKeyMpi(p, data) || !ReadKeyMpi(a, data) || !ReadKeyMpi(b, data)) {
            return MSGCRYPT_BAD_MPI;
        }
        if (!curve->SetCurve(p, a, b)) {
            return MSGCRYPT_BAD_CURVE;
        }
        bigint n, gx, gy;
        if (!ReadKeyMpi(n, data) || !ReadKeyMpi(gx, data) || !ReadKeyMpi(gy, data)) {
            return MSGCRYPT_BAD_MPI;
        }
        CEcPoint G(curve.GetPointer());
        curve->SetAffine(G, gx, gy);
        curve->SetGenerator(G, n, nullptr);
    }
    if (m_random != nullptr) {
        curve->SetRandomSource(&_bigint::IRandomNext32, m_random);
    }
    smart_ptr<CEcKeyPair> pair(new CEcKeyPair(curve.GetPointer()));
    bigint qx, qy;
    if (!ReadKeyMpi(qx, data) || !ReadKeyMpi(qy, data)) {
        return MSGCRYPT_BAD_MPI;
    }
    CEcPoint Q(curve.GetPointer());
    curve->SetAffine(Q, qx, qy);
    pair->SetPublicPoint(Q);
    if (!pair->Validate()) {
        return MSGCRYPT_INVALID_KEY_PAIR;
    }
    smart_ptr<CEcdsaSignature> signature(new CEcdsaSignature());
    signature->Attach(curve.GetPointer(), pair.GetPointer());
    // The old signature is replaced first because it points into the old pair and curve.
    m_signature = signature;
    m_keyPair = pair;
    m_curve = curve;
    m_curveId = id;
    return MSGCRYPT_OK;
}

// Reads the public part, one protection byte, then the protected scalar with its check value.
// ReadPublic has already replaced the key when the protection is looked at, so a missing pass
// phrase still leaves a key that can verify.
MsgCryptResult CMsgCryptEcdsaKey::ReadSecret(smart_ptr<unsigned char>& data, std::uint32_t* protection) {
    if (const MsgCryptResult r = ReadPublic(data); r != MSGCRYPT_OK) {
        return r;
    }
    if (EcdsaRemaining(data) < 1) {
        return MSGCRYPT_DATA_SHORT;
    }
    const std::uint32_t p = data.At(0);
    data.SetIndex(data.GetIndex() + 1);
    smart_ptr<unsigned char> plain;
    smart_ptr<IHash> check;
    if (const MsgCryptResult r = ReadKeyProtection(*this, data, plain, p, check); r != MSGCRYPT_OK) {
        return r;
    }
    // For protection 0, plain is the same data as the view and its index is not 0, so the start of
    // the scalar is remembered for the check.
    const std::int64_t start = plain.GetIndex();
    bigint d;
    if (!ReadKeyMpi(d, plain)) {
        return MSGCRYPT_BAD_MPI;
    }
    // Surplus bytes are accepted, since deciphered data is padded to whole blocks. A 34-byte MPI
    // with a 20-byte digest makes 54 bytes, padded to 64 with 16-byte blocks: 30 remain after the
    // MPI and 20 of them are compared.
    if (static_cast<std::uint64_t>(EcdsaRemaining(plain)) < check->GetDigestSize()) {
        return MSGCRYPT_DATA_SHORT;
    }
    check->Init();
    check->Update(plain.GetPointer() + start, static_cast<std::uint64_t>(plain.GetIndex() - start));
    check->Final();
    if (!check->Compare(plain.GetPointer() + plain.GetIndex())) {
        return MSGCRYPT_CHECK_MISMATCH;
    }
    m_keyPair->SetPrivateScalar(d);
    bool valid = false;
    // This second Validate tests d against Q and runs outside the catch in ReadPublic, so it needs
    // one of its own.
    try {
        valid = m_keyPair->Validate();
    } catch (const _bigint::bigint_exception&) {
        valid = false;
    }
    if (!valid) {
        return MSGCRYPT_INVALID_KEY_PAIR;
    }
    if (protection != nullptr) {
        *protection = p;
    }
    return MSGCRYPT_OK;
}

// Mirrors ReadPublicMaterial; the order of the MPIs must stay the same in both.
MsgCryptResult CMsgCryptEcdsaKey::WritePublic(CByteBuffer& out) {
    if (m_curve.IsEmpty() || m_keyPair.IsEmpty()) {
        return MSGCRYPT_NO_CURVE;
    }
    const unsigned char id = static_cast<unsigned char>(m_curveId);
    out.Append(&id, 1);
    if (m_curveId == 0) {
        bigint p, a, b, n, gx, gy;
        m_curve->GetCurve(&p, &a, &b);
        CEcPoint G(m_curve.GetPointer());
        m_curve->GetGenerator(&G, &n, nullptr);
        m_curve->GetAffine(G, &gx, &gy);
        WriteMpi(out, p);
        WriteMpi(out, a);
        WriteMpi(out, b);
        WriteMpi(out, n);
        WriteMpi(out, gx);
        WriteMpi(out, gy);
    }
    bigint qx, qy;
    m_curve->GetAffine(m_keyPair->GetPublicPoint(), &qx, &qy);
    WriteMpi(out, qx);
    WriteMpi(out, qy);
    return MSGCRYPT_OK;
}

MsgCryptResult CMsgCryptEcdsaKey::WriteSecret(CByteBuffer& out, std::uint32_t cipherId) {
    if (const MsgCryptResult r = WritePublic(out); r != MSGCRYPT_OK) {
        return r;
    }
    CByteBuffer secret;
    WriteMpi(secret, m_keyPair->GetPrivateScalar());
    return WriteKeyProtection(*this, out, secret, cipherId);
}

std::uint32_t CMsgCryptEcdsaKey::GetKeyBits() {
    return m_signature.IsEmpty() ? kNoKeyBits : m_curve->GetOrder().BitLength();
}

// The output is r and s as consecutive MPIs in a new array. The digest may not have more bits than
// the order: a 521-bit order takes 64 bytes (512 bits) and refuses 66 (528 bits).
MsgCryptResult CMsgCryptEcdsaKey::Sign(smart_ptr<unsigned char>& out, const unsigned char* digest, std::int64_t length,
                                       std::uint32_t) {
    if (m_signature.IsEmpty()) {
        return MSGCRYPT_NO_CURVE;
    }
    // The negative test comes first, because the cast would turn -1 into a huge unsigned value.
    if (length < 0 || m_curve->GetOrder().BitLength() < 8 * static_cast<std::uint64_t>(length)) {
        return MSGCRYPT_DIGEST_TOO_LONG;
    }
    if (m_random == nullptr) {
        return MSGCRYPT_NO_RANDOM;
    }
    const std::vector<unsigned char> work = Reversed(digest, length);
    bool signedOk = false;
    try {
        signedOk = m_signature->Sign(work.data(), work.size());
    } catch (const _bigint::bigint_exception&) {
        signedOk = false;
    }
    if (!signedOk) {
        return MSGCRYPT_SIGN_FAILED;
    }
    bigint r, s;
    m_signature->GetValues(r, s);
    CByteBuffer buffer;
    WriteMpi(buffer, r);
    WriteMpi(buffer, s);
    const std::uint64_t size = buffer.GetSize();
    out.ResetArray(new unsigned char[size], static_cast<std::int64_t>(size));
    for (std::uint64_t i = 0; i < size; ++i) {
        out.GetPointer()[i] = buffer.GetData()[i];
    }
    return MSGCRYPT_OK;
}

MsgCryptResult CMsgCryptEcdsaKey::Verify(smart_ptr<unsigned char>& data, const unsigned char* digest,
                                         std::int64_t length, std::uint32_t) {
    if (m_signature.IsEmpty()) {
        return MSGCRYPT_NO_CURVE;
    }
    bigint r, s;
    if (!ReadKeyMpi(r, data) || !ReadKeyMpi(s, data)) {
        return MSGCRYPT_DATA_SHORT;
    }
    // Replaces whatever pair the signature object held, so GetValues afterwards returns the
    // received values.
    if (!m_signature->SetValues(r, s)) {
        return MSGCRYPT_BAD_SIGNATURE;
    }
    if (length < 0) {
        return MSGCRYPT_BAD_SIGNATURE;
    }
    const std::vector<unsigned char> work = Reversed(digest, length);
    try {
        return m_signature->Verify(work.data(), work.size()) ? MSGCRYPT_OK : MSGCRYPT_BAD_SIGNATURE;
    } catch (const _bigint::bigint_exception&) {
        return MSGCRYPT_BAD_SIGNATURE;
    }
}
