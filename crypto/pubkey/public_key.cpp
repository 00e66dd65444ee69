/*
 * Holds the state handling common to the key types, and the RSA key, which works through an
 * RsaKeyRecord. Reading a secret key first builds the record from the public MPIs, then lets
 * ReadKeyProtection deliver the plaintext secret MPIs, which are tested against their check value
 * before they enter the record. Writing follows the same sequence in the other direction. Signing
 * and verifying build the same digest block, one to transform it with the private exponent, the
 * other to compare it with what the signature yields. Writing, signing and verifying need a record
 * that a generation or a read has put in m_record.
 */
#include "crypto/pubkey/public_key.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "crypto/bigint/bigint_mod.h"
#include "crypto/pubkey/ecdsa_key.h"
#include "crypto/pubkey/key_protection.h"
#include "crypto/pubkey/mpi.h"

using _bigint::bigint;

namespace {

// Counts the bytes from the index to the end. A null view and an index beyond the end both count
// as 0, so callers can compare the result with a size directly.
std::int64_t KeyRemaining(const smart_ptr<unsigned char>& view) {
    const std::int64_t left = view.IsEmpty() ? 0 : view.GetCount() - view.GetIndex();
    return left < 0 ? 0 : left;
}

// An MPI with its 2-byte head present; false when missing or malformed.
bool ReadPublicMpi(bigint& value, smart_ptr<unsigned char>& view) {
    return KeyRemaining(view) >= 2 && ReadMpi(value, view);
}

} // namespace

// The key's time starts as the moment of construction; a key loaded from storage needs SetTime to
// carry its own.
CMsgCryptPublicKey::CMsgCryptPublicKey() : m_random(nullptr), m_time(static_cast<std::int64_t>(std::time(nullptr))) {}

CMsgCryptPublicKey::~CMsgCryptPublicKey() = default;

void CMsgCryptPublicKey::SetRandom(IRandom* random) {
    m_random = random;
}

// Replaces the pass phrase alone; type, hash id and salt keep what SetProtection or a read put
// there.
void CMsgCryptPublicKey::SetPassphrase(const std::string& passphrase) {
    m_protection.passphrase = passphrase;
}

void CMsgCryptPublicKey::SetProtection(const S2KSpecifier& protection) {
    m_protection.type = protection.type;
    m_protection.hashId = protection.hashId;
    m_protection.passphrase = protection.passphrase;
    m_protection.salt = protection.salt;
}

void CMsgCryptPublicKey::SetTime(std::int64_t time) {
    m_time = time;
}

std::int64_t CMsgCryptPublicKey::GetTime() {
    return m_time;
}

// The id is kept only to be reported by GetAlgorithm; it does not restrict which operations the
// key performs.
CMsgCryptRsaKey::CMsgCryptRsaKey(std::uint32_t algorithm) : m_algorithm(algorithm), m_requestedBits(0) {}

CMsgCryptRsaKey::~CMsgCryptRsaKey() = default;

MsgCryptResult CMsgCryptRsaKey::Generate(std::uint32_t bits) {
    if (m_random == nullptr) {
        return MSGCRYPT_NO_RANDOM;
    }
    // The old key is dropped before the attempt, so a failed generation does not bring it back.
    // The test for a random source comes earlier and leaves the old key in place.
    m_record.Release();
    m_requestedBits = bits;
    m_record.Reset(new RsaKeyRecord());
    if (!m_record->Generate(&_bigint::IRandomNext32, m_random, bits, 0)) {
        return MSGCRYPT_GENERATE_FAILED;
    }
    return MSGCRYPT_OK;
}

bool CMsgCryptRsaKey::HasPublicKey() {
    return !m_record.IsEmpty() && !m_record->n.IsZero() && !m_record->e.IsZero();
}

bool CMsgCryptRsaKey::HasSecretKey() {
    return !m_record.IsEmpty() && !m_record->n.IsZero() && !m_record->d.IsZero();
}

// Expects n, then e. The new record replaces m_record only once it has passed IsValid, so a
// refused read keeps the previous key, although the index of data may have advanced.
MsgCryptResult CMsgCryptRsaKey::ReadPublic(smart_ptr<unsigned char>& data) {
    bigint n;
    bigint e;
    if (!ReadPublicMpi(n, data) || !ReadPublicMpi(e, data)) {
        return MSGCRYPT_BAD_MPI;
    }
    smart_ptr<RsaKeyRecord> record(new RsaKeyRecord());
    record->SetPublic(n, e);
    if (!record->IsValid()) {
        return MSGCRYPT_INVALID_PUBLIC;
    }
    m_record = record;
    return MSGCRYPT_OK;
}

// Public part, protection byte and secret part are read in that order. ReadPublic has already
// replaced the record when the later steps run, so a failure there does not restore the former
// key. The protection byte is reported only on success.
MsgCryptResult CMsgCryptRsaKey::ReadSecret(smart_ptr<unsigned char>& data, std::uint32_t* protection) {
    if (const MsgCryptResult r = ReadPublic(data); r != MSGCRYPT_OK) {
        return r;
    }
    if (KeyRemaining(data) < 1) {
        return MSGCRYPT_DATA_SHORT;
    }
    const std::uint32_t p = data.At(0);
    data.SetIndex(data.GetIndex() + 1);
    smart_ptr<unsigned char> plain;
    smart_ptr<IHash> check;
    if (const MsgCryptResult r = ReadKeyProtection(*this, data, plain, p, check); r != MSGCRYPT_OK) {
        return r;
    }
    const std::int64_t start = plain.GetIndex();
    bigint d;
    bigint first;
    bigint second;
    bigint u;
    // The order matches WriteSecret: d, the two primes, then the inverse of the first prime modulo
    // the second.
    if (!ReadPublicMpi(d, plain) || !ReadPublicMpi(first, plain) || !ReadPublicMpi(second, plain) ||
        !ReadPublicMpi(u, plain)) {
        return MSGCRYPT_BAD_MPI;
    }
    const std::uint64_t digestSize = check->GetDigestSize();
    if (static_cast<std::uint64_t>(KeyRemaining(plain)) < digestSize) {
        return MSGCRYPT_DATA_SHORT;
    }
    // The check value covers the four MPIs with their 2-byte heads and follows directly after
    // them. GetPointer refers to the start of the buffer, so start and the index are added as
    // offsets.
    check->Init();
    check->Update(plain.GetPointer() + start, static_cast<std::uint64_t>(plain.GetIndex() - start));
    check->Final();
    if (!check->Compare(plain.GetPointer() + plain.GetIndex())) {
        return MSGCRYPT_CHECK_MISMATCH;
    }
    // Null for modulus and exponent keeps the pair ReadPublic stored. SetPrivate may swap the
    // primes to put the larger in p, so the test of u below uses first and second in their stored
    // order.
    m_record->SetPrivate(nullptr, nullptr, d, &first, &second);
    if (!m_record->IsValid()) {
        return MSGCRYPT_INCONSISTENT_SECRET;
    }
    // u must invert the first prime modulo the second; a prime pair without
    // an inverse (one of them 0 or 1, or equal primes) fails the same check.
    if (second.IsZero() || second == bigint(1) || _bigint::Gcd(first, second) != bigint(1) ||
        _bigint::ModInverse(first, second) != u) {
        return MSGCRYPT_INCONSISTENT_SECRET;
    }
    if (protection != nullptr) {
        *protection = p;
    }
    return MSGCRYPT_OK;
}

MsgCryptResult CMsgCryptRsaKey::WritePublic(CByteBuffer& out) {
    if (m_record.IsEmpty()) {
        return MSGCRYPT_NO_KEY;
    }
    WriteMpi(out, m_record->n);
    WriteMpi(out, m_record->e);
    return MSGCRYPT_OK;
}

// Appends the public part itself, so out must not already hold it. If the protection step then
// fails, the public bytes remain in out.
MsgCryptResult CMsgCryptRsaKey::WriteSecret(CByteBuffer& out, std::uint32_t cipherId) {
    if (const MsgCryptResult r = WritePublic(out); r != MSGCRYPT_OK) {
        return r;
    }
    const RsaKeyRecord& rec = *m_record;
    bigint u;
    // ModInverse is called only for nonzero, coprime primes. Since q is written before p, u is the
    // inverse of q modulo p: for q = 3 and p = 11 it is 4, because 3 * 4 = 12 = 1 mod 11.
    if (!rec.p.IsZero() && !rec.q.IsZero() && _bigint::Gcd(rec.q, rec.p) == bigint(1)) {
        u = _bigint::ModInverse(rec.q, rec.p);
    }
    CByteBuffer secret;
    WriteMpi(secret, rec.d);
    WriteMpi(secret, rec.q);
    WriteMpi(secret, rec.p);
    WriteMpi(secret, u);
    return WriteKeyProtection(*this, out, secret, cipherId);
}

std::uint32_t CMsgCryptRsaKey::GetKeyBits() {
    return m_record.IsEmpty() ? kNoKeyBits : m_record->n.BitLength();
}

// Writes the signature to out as a complete MPI, the form Verify reads back.
MsgCryptResult CMsgCryptRsaKey::Sign(smart_ptr<unsigned char>& out, const unsigned char* digest, std::int64_t length,
                                     std::uint32_t hashId) {
    if (m_record.IsEmpty()) {
        return MSGCRYPT_NO_KEY;
    }
    const std::uint64_t bits = m_record->n.BitLength();
    if (length < 0 || bits < 8 * static_cast<std::uint64_t>(length)) {
        return MSGCRYPT_DIGEST_TOO_LONG;
    }
    if (m_random == nullptr) {
        return MSGCRYPT_NO_RANDOM;
    }
    const std::uint64_t k = (bits + 7) / 8;
    if (k < 2) {
        return MSGCRYPT_SIGN_FAILED;
    }
    std::vector<unsigned char> block(k);
    BuildPkcs1DigestBlock(block.data(), k, digest, static_cast<std::uint64_t>(length), hashId);
    // A digest as long as the modulus fills the block's top byte, which the
    // private operation leaves out: such a signature could never verify.
    if (block[k - 1] != 0) {
        return MSGCRYPT_SIGN_FAILED;
    }
    bigint s;
    // Leaving out the zero top byte loses nothing and keeps the number below n: it has at most 8 *
    // (k - 1) bits, while n has at least one bit more. Process also returns false when the key has
    // no private exponent.
    if (!m_record->Process(s, block.data(), static_cast<std::uint32_t>(k - 1), false)) {
        return MSGCRYPT_SIGN_FAILED;
    }
    WriteMpiBytes(out, s);
    return MSGCRYPT_OK;
}

MsgCryptResult CMsgCryptRsaKey::Verify(smart_ptr<unsigned char>& data, const unsigned char* digest, std::int64_t length,
                                       std::uint32_t hashId) {
    if (m_record.IsEmpty()) {
        return MSGCRYPT_NO_KEY;
    }
    bigint s;
    if (!ReadPublicMpi(s, data)) {
        return MSGCRYPT_DATA_SHORT;
    }
    const std::uint64_t bits = m_record->n.BitLength();
    const std::uint64_t k = (bits + 7) / 8;
    // Only s < n is a signature; s + n would otherwise pass as s.
    if (length < 0 || k == 0 || _bigint::Compare(s, m_record->n) >= 0) {
        return MSGCRYPT_BAD_SIGNATURE;
    }
    // One buffer holds two blocks of k bytes: the value recovered from the signature, then the
    // block expected for the digest. Both are little-endian, and all k bytes are compared,
    // including the top one.
    std::vector<unsigned char> work(2 * k, 0);
    std::uint32_t count = static_cast<std::uint32_t>(k);
    if (!m_record->ProcessToBytes(work.data(), &count, s, true)) {
        return MSGCRYPT_BAD_SIGNATURE;
    }
    BuildPkcs1DigestBlock(work.data() + k, k, digest, static_cast<std::uint64_t>(length), hashId);
    return std::equal(work.begin(), work.begin() + static_cast<std::ptrdiff_t>(k),
                      work.begin() + static_cast<std::ptrdiff_t>(k))
               ? MSGCRYPT_OK
               : MSGCRYPT_BAD_SIGNATURE;
}

CMsgCryptPublicKey* CreateMsgCryptPublicKey(std::uint32_t algorithm) {
    // The three RSA ids share one class, which remembers the id it was created with.
    if (algorithm >= 1 && algorithm <= 3) {
        return new CMsgCryptRsaKey(algorithm);
    }
    if (algorithm == 19) {
        return new CMsgCryptEcdsaKey();
    }
    return nullptr;
}
