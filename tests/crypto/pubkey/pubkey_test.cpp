/*
 * Exercises big-number encoding, digest padding, RSA arithmetic, passphrase key derivation,
 * session encryption and secret-key protection, then drives whole RSA keys through generate, sign,
 * verify, write and read. Bytes travel in vectors, and the readers see them through KeyView as a
 * smart_ptr whose index marks the read position. Reading moves that index, so tests build a new
 * view or call SetIndex before they read the same bytes again. Keys need a random source before
 * they generate or sign. Many expected values are small enough to check by hand, such as the toy
 * key n = 55, e = 3, d = 27.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/errors/exception.h"
#include "crypto/bigint/bigint_mod.h"
#include "crypto/cipher/rijndael.h"
#include "crypto/hash/create_hash.h"
#include "crypto/pubkey/key_protection.h"
#include "crypto/pubkey/mpi.h"
#include "crypto/pubkey/public_key.h"
#include "crypto/pubkey/rsa_key_record.h"
#include "crypto/pubkey/s2k.h"
#include "tests/crypto/pubkey/test_random.h"

using _bigint::bigint;

namespace {

using Bytes = std::vector<unsigned char>;

// The view points into the vector's own storage, so the vector must outlive it and must not grow
// or be reassigned while the view is in use.
smart_ptr<unsigned char> KeyView(Bytes& bytes) {
    smart_ptr<unsigned char> v;
    v.Attach(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    return v;
}

Bytes KeyBytes(const CByteBuffer& b) {
    return Bytes(b.GetData(), b.GetData() + b.GetSize());
}

// Takes two hex digits per output byte and stops at the terminator; a single digit left at the end
// is dropped.
Bytes Hex(const char* hex) {
    Bytes out;
    // hex[i] is tested first, so hex[i + 1] is at most the terminator and nothing beyond it is
    // read.
    for (std::size_t i = 0; hex[i] != 0 && hex[i + 1] != 0; i += 2) {
        out.push_back(static_cast<unsigned char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    }
    return out;
}

bigint Dec(const char* text) {
    bigint v;
    _bigint::FromDecimal(v, text);
    return v;
}

// The helper owns the object that CreateHash returns, so the digest is copied out before the
// delete. 32 is the length of a SHA-256 digest.
Bytes Sha256(const std::string& text) {
    IHash* h = CreateHash(HASH_ID_SHA256);
    h->Init();
    h->Update(text.data(), text.size());
    h->Final();
    Bytes d(32);
    h->GetDigest(d.data());
    delete h;
    return d;
}

} // namespace

// ---- MPI ----

TEST(MpiTest, ReadsExactBitCountsAndRefusesOthers) {
    // An MPI is a two-byte big-endian bit count, then the magnitude in as few bytes as hold that
    // many bits. 000901FF states 9 bits, so two bytes follow, and 0x01FF = 511 really has 9 bits.
    // The count must equal the value's true bit length: 000A01FF also takes two bytes but is
    // refused.
    struct Case {
        const char* bytes;
        bool ok;
        const char* value;
        // A refused MPI can still move the index. A wrong bit count shows up after the magnitude
        // is consumed, while a magnitude that runs past the data leaves the index at 2, just
        // behind the count.
        std::int64_t index; // after the read
    } cases[] = {
        {"000901FF", true, "511", 4},    {"000A01FF", false, nullptr, 4}, // stated count larger than the value's
        {"0000", true, "0", 2},          {"001000FF", false, nullptr, 4}, // leading zero byte
        {"001801FF", false, nullptr, 2},                                  // magnitude runs past the data
        {"000180", false, nullptr, 3},                                    // 0x80 has 8 bits, not 1
        {"00080080", false, nullptr, 3},
    };
    for (const Case& c : cases) {
        Bytes data = Hex(c.bytes);
        smart_ptr<unsigned char> v = KeyView(data);
        bigint value;
        EXPECT_EQ(ReadMpi(value, v), c.ok) << c.bytes;
        EXPECT_EQ(v.GetIndex(), c.index) << c.bytes;
        // Refused cases carry a null value string, so Dec must not be called for them.
        if (c.ok) {
            EXPECT_EQ(value, Dec(c.value)) << c.bytes;
        }
    }
}

// Both writers must agree byte for byte, and reading back must end exactly at the end of the data.
// Zero has no magnitude and is just the two count bytes; the last value is 2^128 + 1, which needs
// 129 bits and so 17 magnitude bytes.
TEST(MpiTest, WriteAndReadRoundTrip) {
    const char* values[] = {"0", "1", "255", "256", "65537", "340282366920938463463374607431768211457"};
    for (const char* text : values) {
        const bigint value = Dec(text);
        CByteBuffer buffer;
        WriteMpi(buffer, value);
        smart_ptr<unsigned char> bytes;
        WriteMpiBytes(bytes, value);
        ASSERT_EQ(static_cast<std::uint64_t>(bytes.GetCount()), buffer.GetSize());
        EXPECT_EQ(0, std::memcmp(bytes.GetPointer(), buffer.GetData(), buffer.GetSize()));
        // WriteMpiBytes has to leave the index at the start, so that the result can be read
        // without a rewind.
        EXPECT_EQ(bytes.GetIndex(), 0);
        Bytes data = KeyBytes(buffer);
        smart_ptr<unsigned char> v = KeyView(data);
        bigint back;
        ASSERT_TRUE(ReadMpi(back, v)) << text;
        EXPECT_EQ(back, value);
        EXPECT_EQ(v.GetIndex(), static_cast<std::int64_t>(data.size()));
    }
    CByteBuffer b;
    WriteMpi(b, bigint(65537));
    // 65537 is 0x010001: its 17 bits give the count 0x0011, followed by three magnitude bytes.
    EXPECT_EQ(KeyBytes(b), Hex("0011010001"));
}

TEST(MpiTest, AppendReversed) {
    CByteBuffer b;
    const unsigned char in[] = {1, 2, 3};
    AppendReversed(b, in, 3);
    EXPECT_EQ(KeyBytes(b), (Bytes{3, 2, 1}));
}

// The block is built lowest byte first, so it is reversed before it is compared with the
// big-endian layout 00 01 FF… 00 prefix digest.
TEST(DigestBlockTest, LayoutOfFullBlock) {
    Bytes digest(32);
    for (int i = 0; i < 32; ++i) {
        digest[static_cast<std::size_t>(i)] = static_cast<unsigned char>(0xA0 + i);
    }
    const std::uint64_t k = 64;
    Bytes out(k);
    BuildPkcs1DigestBlock(out.data(), k, digest.data(), 32, HASH_ID_SHA256);
    Bytes be(out.rbegin(), out.rend());
    Bytes expected = {0x00, 0x01};
    // The 11 bytes are the fixed part besides the digest: 00 01 in front, the 00 separator and 8
    // prefix bytes. With k = 64 and a 32-byte digest, 64 − 32 − 11 = 21 bytes of FF remain.
    expected.insert(expected.end(), k - 32 - 11, 0xFF);
    expected.push_back(0x00);
    const Bytes prefix = Hex("3031300D06096086");
    expected.insert(expected.end(), prefix.begin(), prefix.end());
    expected.insert(expected.end(), digest.begin(), digest.end());
    EXPECT_EQ(be, expected);
}

// Covers the choice of prefix and two blocks too small for the full frame. Ids 1 and 99 expect the
// same prefix, so an id without an entry of its own gets a fallback and not an error.
TEST(DigestBlockTest, PrefixByHashIdAndShortBlocks) {
    const Bytes digest = {0x11, 0x22};
    struct Case {
        std::uint32_t id;
        const char* prefix;
    } cases[] = {{2, "3021300906052B0E"},  {3, "3021300906052B24"},  {9, "3041300D06096086"}, {10, "3051300D06096086"},
                 {11, "302D300D06096086"}, {12, "304E300A060628CF"}, {1, "3020300C06082A86"}, {99, "3020300C06082A86"}};
    for (const Case& c : cases) {
        Bytes out(12); // k − h = 10: digest and prefix only
        BuildPkcs1DigestBlock(out.data(), 12, digest.data(), 2, c.id);
        Bytes be(out.rbegin(), out.rend());
        // Prefix and digest take 8 + 2 of the 12 bytes. The two left at the high end are zero,
        // with no 01 marker and no FF fill.
        Bytes expected = {0, 0};
        const Bytes p = Hex(c.prefix);
        expected.insert(expected.end(), p.begin(), p.end());
        expected.push_back(0x11);
        expected.push_back(0x22);
        EXPECT_EQ(be, expected) << c.id;
    }
    // The 0xEE fill shows that the unused high bytes are really written as zero. Eight spare bytes
    // would just hold the prefix, yet it is left out at this size.
    Bytes out(10, 0xEE); // k − h = 8: digest only
    BuildPkcs1DigestBlock(out.data(), 10, digest.data(), 2, 2);
    EXPECT_EQ(out, (Bytes{0x22, 0x11, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// ---- RSA key record ----

TEST(RsaKeyRecordTest, IsValid) {
    // The rows pin down these rules: n and e are non-zero, e and d are below n, and p · q equals n
    // when both primes are present. Zero counts as absent, so {55, 3, 0, 0, 0} passes as a
    // public-only record and {55, 3, 27, 0, 7} skips the product check, while 11 · 7 = 77 fails
    // it.
    struct Case {
        int n, e, d, p, q;
        bool valid;
    } cases[] = {
        {55, 3, 27, 11, 5, true}, {55, 3, 27, 11, 7, false}, {55, 3, 55, 11, 5, false}, {55, 3, 0, 0, 0, true},
        {0, 3, 0, 0, 0, false},   {55, 0, 0, 0, 0, false},   {55, 55, 0, 0, 0, false},  {55, 3, 27, 0, 7, true},
    };
    for (const Case& c : cases) {
        RsaKeyRecord r;
        r.n = c.n;
        r.e = c.e;
        r.d = c.d;
        r.p = c.p;
        r.q = c.q;
        EXPECT_EQ(r.IsValid(), c.valid) << c.n << " " << c.e << " " << c.d << " " << c.p << " " << c.q;
    }
}

TEST(RsaKeyRecordTest, ProcessBoundsAndExponents) {
    RsaKeyRecord r;
    r.SetPrivate(nullptr, nullptr, bigint(27), nullptr, nullptr);
    r.n = 55;
    r.e = 3;
    unsigned char m55 = 55;
    unsigned char m54 = 54;
    bigint out;
    // The input must be below the modulus, so 55 is refused for n = 55 and 54 is the largest value
    // accepted. The last argument picks the exponent: true uses e, false uses d.
    EXPECT_FALSE(r.Process(out, &m55, 1, true));
    ASSERT_TRUE(r.Process(out, &m54, 1, true));
    // 54 is −1 modulo 55 and both exponents are odd, so 54^3 and 54^27 both reduce to 54.
    EXPECT_EQ(out, bigint(54 * 54 * 54 % 55));
    ASSERT_TRUE(r.Process(out, &m54, 1, false));
    EXPECT_EQ(out, _bigint::ModExp(bigint(54), bigint(27), bigint(55)));

    RsaKeyRecord pub;
    pub.SetPublic(bigint(55), bigint(3));
    // Without d the private operation fails, while the public one below still works.
    EXPECT_FALSE(pub.Process(out, &m54, 1, false));
    unsigned char bytes[4];
    // count goes in as the buffer's capacity and comes back as the number of bytes the result
    // needs: 2^3 mod 55 = 8 fits in one. With capacity 0 the call fails but still reports 1, so a
    // caller can learn the size and try again.
    std::uint32_t count = 4;
    EXPECT_FALSE(pub.ProcessToBytes(bytes, &count, bigint(2), false));
    ASSERT_TRUE(pub.ProcessToBytes(bytes, &count, bigint(2), true));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(bytes[0], 8);
    count = 0;
    EXPECT_FALSE(pub.ProcessToBytes(bytes, &count, bigint(2), true));
    EXPECT_EQ(count, 1u);
}

// SetPrivate stores the larger prime in p whatever the argument order. Primes are replaced only as
// a pair, so a call with one of them null keeps the previous two.
TEST(RsaKeyRecordTest, SetPrivateOrdersPrimes) {
    RsaKeyRecord a;
    const bigint five(5), eleven(11);
    a.SetPrivate(nullptr, nullptr, bigint(27), &five, &eleven);
    EXPECT_EQ(a.p, eleven);
    EXPECT_EQ(a.q, five);
    a.SetPrivate(nullptr, nullptr, bigint(27), &eleven, &five);
    EXPECT_EQ(a.p, eleven);
    EXPECT_EQ(a.q, five);
    a.SetPrivate(nullptr, nullptr, bigint(3), &five, nullptr);
    EXPECT_EQ(a.p, eleven); // one prime missing: both kept
}

TEST(RsaKeyRecordTest, GenerateMakesConsistentKey) {
    TestRandom random(7);
    RsaKeyRecord r;
    ASSERT_TRUE(r.Generate(&_bigint::IRandomNext32, &random, 257, 0));
    EXPECT_EQ(r.e, bigint(65537));
    // With an odd size the larger prime takes the extra bit, (257 + 1) / 2 = 129, and the product
    // must still come out at exactly 257 bits.
    EXPECT_EQ(r.n.BitLength(), 257u);
    EXPECT_TRUE(r.p > r.q);
    EXPECT_EQ(r.p.BitLength(), 129u);
    EXPECT_EQ(r.p * r.q, r.n);
    EXPECT_TRUE(r.IsValid());
    const bigint m(123456789);
    // m is below n, so raising it to e and then to d must return it unchanged. This checks that d
    // undoes e, not just that the sizes fit.
    EXPECT_EQ(_bigint::ModExp(_bigint::ModExp(m, r.e, r.n), r.d, r.n), m);
    // 31 bits is below what Generate accepts, and it reports that by returning false.
    EXPECT_FALSE(r.Generate(&_bigint::IRandomNext32, &random, 31, 0));
}

// ---- string-to-key ----

TEST(S2KTest, CipherKeySizes) {
    // Id 0 has a real size of zero, whereas −1 marks an id with no known key size, so callers must
    // test for −1 before using the result as a length. A size does not promise a cipher: id 17
    // gives 16 here, yet EncipherSessionData refuses it.
    const std::pair<std::uint32_t, std::int64_t> cases[] = {{0, 0},   {7, 16},  {11, 16}, {17, 16}, {8, 24},
                                                            {12, 24}, {18, 24}, {9, 32},  {13, 32}, {19, 32},
                                                            {1, -1},  {6, -1},  {10, -1}, {14, -1}, {20, -1}};
    for (const auto& [id, size] : cases) {
        EXPECT_EQ(GetCipherKeySize(id), size) << id;
    }
    // The three results follow (16 + low nibble) << high nibble: 0x60 gives 16 << 6 = 1024 and 255
    // gives 31 << 15 = 1015808.
    EXPECT_EQ(S2KRounds(0), 16u);
    EXPECT_EQ(S2KRounds(0x60), 1024u);
    EXPECT_EQ(S2KRounds(255), 1015808u);
}

TEST(S2KTest, FillRandomBytesDrawPattern) {
    // The first draw says how many draws to discard, here none. Each output word is then the XOR
    // of two draws, stored lowest byte first: 0x04030201 ^ 0x10101010 = 0x14131211 gives 11 12 13
    // 14, and 0xBBAA ^ 0x1111 = 0xAABB gives BB AA for the last two bytes. That makes 1 + 2 + 2 =
    // 5 draws.
    ScriptedRandom random({0, 0x04030201, 0x10101010, 0x0000BBAA, 0x00001111});
    unsigned char out[6];
    FillRandomBytes(out, 6, random);
    EXPECT_EQ(random.draws, 5);
    const unsigned char expected[6] = {0x11, 0x12, 0x13, 0x14, 0xBB, 0xAA};
    EXPECT_EQ(0, std::memcmp(out, expected, 6));

    // A first draw of 3 discards the three 9s, so the output comes from draws five and six and the
    // total is 1 + 3 + 2 = 6.
    ScriptedRandom skipping({3, 9, 9, 9, 0x01020304, 0});
    unsigned char four[4];
    FillRandomBytes(four, 4, skipping);
    EXPECT_EQ(skipping.draws, 6);
    EXPECT_EQ(four[0], 0x04);
}

TEST(S2KTest, DerivesKnownKeys) {
    // Expected keys from python3 hashlib.
    S2KSpecifier s;
    // Type 3 carries nine salt bytes: eight of salt and the count byte 0x60, which S2KRounds turns
    // into 1024. The 32-byte key is longer than a 20-byte SHA-1 digest, so a single digest cannot
    // fill it.
    s.type = 3;
    s.hashId = HASH_ID_SHA1;
    s.passphrase = "abc";
    Bytes salt = {1, 2, 3, 4, 5, 6, 7, 8, 0x60};
    s.salt.ResetArray(new unsigned char[9], 9);
    std::memcpy(s.salt.GetPointer(), salt.data(), 9);
    smart_ptr<unsigned char> key;
    key.ResetArray(new unsigned char[32], 32);
    ASSERT_EQ(DeriveS2KKey(key, s), MSGCRYPT_OK);
    // The index must still be at 0 after the key is filled, so the key can be used as it is.
    EXPECT_EQ(key.GetIndex(), 0);
    EXPECT_EQ(Bytes(key.GetPointer(), key.GetPointer() + 32),
              Hex("1b29b74c21e5ccc1ea0df5bcdf817f495d6e17ed03b96a5910ce7985120a48bc"));

    // Type 1 has eight salt bytes and no count byte. The 16-byte key is shorter than a SHA-256
    // digest, so only part of the digest is used.
    s.type = 1;
    s.hashId = HASH_ID_SHA256;
    s.passphrase = "pass";
    s.salt.ResetArray(new unsigned char[8], 8);
    std::memcpy(s.salt.GetPointer(), salt.data(), 8);
    key.ResetArray(new unsigned char[16], 16);
    ASSERT_EQ(DeriveS2KKey(key, s), MSGCRYPT_OK);
    EXPECT_EQ(Bytes(key.GetPointer(), key.GetPointer() + 16), Hex("6754afff30666360617109fccd765b13"));

    // Type 0 takes no salt, so the old one is released. The key again needs two SHA-1 digests, 20
    // bytes from the first and 12 from the second.
    s.type = 0;
    s.hashId = HASH_ID_SHA1;
    s.passphrase.clear();
    s.salt.Release();
    key.ResetArray(new unsigned char[32], 32);
    ASSERT_EQ(DeriveS2KKey(key, s), MSGCRYPT_OK);
    EXPECT_EQ(Bytes(key.GetPointer(), key.GetPointer() + 32),
              Hex("da39a3ee5e6b4b0d3255bfef95601890afd807095ba93c9db0cff93f52b521d7"));
}

TEST(S2KTest, RefusalsAndSalts) {
    S2KSpecifier s;
    s.hashId = HASH_ID_SHA1;
    smart_ptr<unsigned char> key;
    key.ResetArray(new unsigned char[16], 16);
    s.type = 1;
    // Salted types must fail when the salt is absent and not quietly derive an unsalted key.
    EXPECT_EQ(DeriveS2KKey(key, s), MSGCRYPT_S2K_NO_SALT);
    s.type = 3;
    EXPECT_EQ(DeriveS2KKey(key, s), MSGCRYPT_S2K_NO_SALT);
    s.type = 2;
    EXPECT_EQ(DeriveS2KKey(key, s), MSGCRYPT_S2K_BAD_TYPE);
    // The bad type is reported before the random source matters, which is why null can be passed,
    // and the salt stays empty.
    EXPECT_EQ(PrepareS2KSalt(s, nullptr), MSGCRYPT_S2K_BAD_TYPE);
    EXPECT_TRUE(s.salt.IsEmpty());
    s.type = 0;
    // Type 0 needs no salt, so the unknown hash id is the only thing left to refuse.
    s.hashId = 77;
    EXPECT_EQ(DeriveS2KKey(key, s), MSGCRYPT_S2K_NO_HASH);

    TestRandom random(1);
    // Type 0 leaves the salt empty, type 1 makes 8 bytes, and type 3 adds the count byte for 9.
    const std::pair<std::uint32_t, std::int64_t> sizes[] = {{0, 0}, {1, 8}, {3, 9}};
    for (const auto& [type, size] : sizes) {
        s.type = type;
        ASSERT_EQ(PrepareS2KSalt(s, &random), MSGCRYPT_OK);
        EXPECT_EQ(s.salt.IsEmpty() ? 0 : s.salt.GetCount(), size);
    }
}

// ---- session cipher and key protection ----

TEST(ChecksumTest, SumOfBytes) {
    CMsgCryptChecksum sum;
    unsigned char d[2] = {9, 9};
    // The digest can be read before Update and without Final, because the running sum starts at
    // zero.
    sum.GetDigest(d);
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[1], 0);
    // 0xFF + 0x02 = 0x101, so both digest bytes are 1 only if the carry reaches the high byte.
    const unsigned char in[2] = {0xFF, 0x02};
    sum.Update(in, 2);
    sum.Final();
    sum.GetDigest(d);
    EXPECT_EQ(d[0], 1);
    EXPECT_EQ(d[1], 1);
    EXPECT_EQ(sum.GetDigestSize(), 2u);
}

namespace {

// The bytes count up from seed and wrap past 255, so two keys of equal length with different seeds
// differ in every byte.
smart_ptr<unsigned char> KeyOf(std::size_t n, unsigned char seed) {
    smart_ptr<unsigned char> k;
    k.ResetArray(new unsigned char[n], static_cast<std::int64_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
        k.GetPointer()[i] = static_cast<unsigned char>(seed + i);
    }
    return k;
}

} // namespace

// Ciphertext is an 18-byte prefix plus the data, zero-filled to whole 16-byte blocks: length 17
// gives 18 + 32 = 50 and length 1 gives 18 + 16 = 34. The true length is not stored, so
// deciphering returns the filled size and the caller has to know where the data ends.
TEST(SessionCipherTest, EncipherDecipherSizesAndErrors) {
    TestRandom random(3);
    for (std::uint32_t id : {7u, 8u, 9u, 11u, 12u, 13u}) {
        const smart_ptr<unsigned char> key = KeyOf(static_cast<std::size_t>(GetCipherKeySize(id)), 1);
        for (std::size_t length : {16u, 17u, 1u, 40u}) {
            Bytes plain(length);
            for (std::size_t i = 0; i < length; ++i) {
                plain[i] = static_cast<unsigned char>(i * 7 + 1);
            }
            smart_ptr<unsigned char> c;
            ASSERT_EQ(EncipherSessionData(c, plain.data(), length, id, key, &random), MSGCRYPT_OK);
            EXPECT_EQ(c.GetCount(), static_cast<std::int64_t>(18 + (length + 15) / 16 * 16));
            smart_ptr<unsigned char> back;
            ASSERT_EQ(DecipherSessionData(back, c.GetPointer(), static_cast<std::uint64_t>(c.GetCount()), id, key),
                      MSGCRYPT_OK);
            ASSERT_EQ(back.GetCount(), c.GetCount() - 18);
            EXPECT_EQ(0, std::memcmp(back.GetPointer(), plain.data(), length));
            for (std::int64_t i = static_cast<std::int64_t>(length); i < back.GetCount(); ++i) {
                EXPECT_EQ(back.GetPointer()[i], 0); // zero fill
            }
            if (length == 16) {
                EXPECT_EQ(c.GetCount(), 34);
                // A key of the right size but with other bytes is caught by the prefix check. The
                // next two calls fail on length alone: 18 bytes are a prefix without data, and 33
                // leave 15 bytes, which is not a whole block.
                const smart_ptr<unsigned char> wrong = KeyOf(static_cast<std::size_t>(GetCipherKeySize(id)), 2);
                EXPECT_EQ(DecipherSessionData(back, c.GetPointer(), 34, id, wrong), MSGCRYPT_PREFIX_MISMATCH);
                EXPECT_EQ(DecipherSessionData(back, c.GetPointer(), 18, id, key), MSGCRYPT_BAD_CIPHERTEXT);
                EXPECT_EQ(DecipherSessionData(back, c.GetPointer(), 33, id, key), MSGCRYPT_BAD_CIPHERTEXT);
            }
        }
    }
    Bytes plain(16, 1);
    Bytes big(35, 0);
    smart_ptr<unsigned char> c;
    const smart_ptr<unsigned char> key16 = KeyOf(16, 1);
    // 35 − 18 = 17 is not a multiple of 16.
    EXPECT_EQ(DecipherSessionData(c, big.data(), 35, 7, key16), MSGCRYPT_BAD_CIPHERTEXT);
    // Id 17 has a key size and id 10 has none, yet both end in NO_CIPHER because neither has a
    // cipher to run.
    EXPECT_EQ(EncipherSessionData(c, plain.data(), 16, 17, key16, &random), MSGCRYPT_NO_CIPHER);
    EXPECT_EQ(EncipherSessionData(c, plain.data(), 16, 10, key16, &random), MSGCRYPT_NO_CIPHER);
    // Id 7 does have a cipher, but five bytes is not a key length it takes, and that has a result
    // of its own.
    const smart_ptr<unsigned char> key5 = KeyOf(5, 1);
    EXPECT_EQ(EncipherSessionData(c, plain.data(), 16, 7, key5, &random), MSGCRYPT_KEY_REFUSED);
}

TEST(SessionCipherTest, PrefixStepAndSetIV) {
    CRijndael aes;
    aes.SetParameters(16);
    const unsigned char key[16] = {1};
    aes.SetKey(key, 16);
    CMsgCryptCfbMode mode(&aes);
    unsigned char in[18] = {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 5, 6};
    unsigned char out[18];
    // None of the calls below yields 99, so the later check proves that produced was written.
    std::size_t produced = 99;
    // The mode begins by waiting for an 18-byte prefix. SetIV and the 16-byte call return 0 and
    // leave it waiting, so the 18-byte call is still taken as the prefix.
    EXPECT_EQ(mode.SetIV(in, in), 0u);
    EXPECT_EQ(mode.Encrypt(out, &produced, in, 16), 0u);
    ASSERT_EQ(mode.Encrypt(out, &produced, in, 18), 1u); // still waiting for its prefix
    EXPECT_EQ(produced, 18u);

    // The check compares bytes 0, 1 with 16, 17: repeating 14, 15 fails.
    in[16] = in[14];
    in[17] = in[15];
    // The first mode has already consumed its prefix, so a fresh one is needed. It shares the aes
    // object, whose key is still set.
    CMsgCryptCfbMode mode2(&aes);
    unsigned char c[34];
    // Prefix and data go in as two calls of 18 and 16 bytes, which together form the 34-byte
    // layout that DecipherSessionData reads.
    mode2.Encrypt(c, &produced, in, 18);
    unsigned char data[16] = {0};
    mode2.Encrypt(c + 18, &produced, data, 16);
    smart_ptr<unsigned char> k;
    // These are the same key bytes as aes was given, 1 followed by zeros. The mismatch can
    // therefore only come from the repeated pair, which is 19, 20 where the check wants 5, 6.
    k.ResetArray(new unsigned char[16](), 16);
    k.GetPointer()[0] = 1;
    smart_ptr<unsigned char> back;
    EXPECT_EQ(DecipherSessionData(back, c, 34, 7, k), MSGCRYPT_PREFIX_MISMATCH);
}

namespace {

// A key class stand-in for the protection layer.
class ProtectionKey : public CMsgCryptRsaKey {
public:
    ProtectionKey() : CMsgCryptRsaKey(1) {}
};

// Two MPIs, as a secret part would hold them: 511 in 9 bits and 5 in 3 bits, seven bytes together.
Bytes Plain() {
    return Hex("000901FF000305");
}

} // namespace

TEST(KeyProtectionTest, PassphraseRoundTripAndWrongPassphrase) {
    TestRandom random(11);
    for (std::uint32_t id : {7u, 9u, 12u}) {
        for (std::uint32_t type : {0u, 1u, 3u}) {
            ProtectionKey key;
            key.SetRandom(&random);
            key.SetPassphrase("secret");
            S2KSpecifier settings;
            settings.type = type;
            settings.hashId = HASH_ID_SHA256;
            settings.passphrase = "secret";
            key.SetProtection(settings);
            CByteBuffer out;
            CByteBuffer plain;
            const Bytes p = Hex("000901FF00030500");
            plain.Append(p.data(), p.size());
            ASSERT_EQ(WriteKeyProtection(key, out, plain, id), MSGCRYPT_OK);
            Bytes written = KeyBytes(out);
            ASSERT_GE(written.size(), 4u);
            EXPECT_EQ(written[0], 254);
            EXPECT_EQ(written[1], id);
            EXPECT_EQ(written[2], type);
            EXPECT_EQ(written[3], HASH_ID_SHA256);

            // The reader is given only the passphrase; the cipher id, type, hash id and salt come
            // from the written header.
            ProtectionKey reader;
            reader.SetPassphrase("secret");
            smart_ptr<unsigned char> view = KeyView(written);
            // Byte 0, the 254, is passed as an argument and not read from the view, so the view
            // starts just behind it.
            view.SetIndex(1);
            smart_ptr<unsigned char> result;
            smart_ptr<IHash> check;
            ASSERT_EQ(ReadKeyProtection(reader, view, result, 254, check), MSGCRYPT_OK);
            EXPECT_EQ(check->GetDigestSize(), 20u);
            EXPECT_EQ(reader.Protection().type, type);
            // The 8 plain bytes and the 20-byte check make 28, which is filled up to whole blocks,
            // so the total can only be checked as a minimum.
            ASSERT_GE(result.GetCount(), static_cast<std::int64_t>(p.size() + 20));
            EXPECT_EQ(0, std::memcmp(result.GetPointer(), p.data(), p.size()));
            // The final comparison is the caller's job: hash the plain bytes with the returned
            // object and compare with the 20 bytes right behind them. The filled result does not
            // say by itself where the plain part ends.
            check->Init();
            check->Update(p.data(), p.size());
            check->Final();
            EXPECT_TRUE(check->Compare(result.GetPointer() + p.size()));

            ProtectionKey wrong;
            // Only the case of one letter differs, but the derived key is a different one, so the
            // prefix check fails.
            wrong.SetPassphrase("Secret");
            view.SetIndex(1);
            const MsgCryptResult r = ReadKeyProtection(wrong, view, result, 254, check);
            EXPECT_EQ(r, MSGCRYPT_PREFIX_MISMATCH);

            ProtectionKey none;
            view.SetIndex(1);
            EXPECT_EQ(ReadKeyProtection(none, view, result, 254, check), MSGCRYPT_NO_PASSPHRASE);
            // Protection value 255 depends on a passphrase as well, so it fails in the same way as
            // 254.
            EXPECT_EQ(ReadKeyProtection(none, view, result, 255, check), MSGCRYPT_NO_PASSPHRASE);
        }
    }
}

TEST(KeyProtectionTest, WithoutPassphraseWritesOpenly) {
    TestRandom random(5);
    ProtectionKey key;
    key.SetRandom(&random);
    CByteBuffer out;
    CByteBuffer plain;
    const Bytes p = Plain();
    plain.Append(p.data(), p.size());
    ASSERT_EQ(WriteKeyProtection(key, out, plain, 7), MSGCRYPT_OK);
    Bytes written = KeyBytes(out);
    // The three extra bytes are the leading 0 and the two checksum bytes, 1 + 7 + 2 = 10. Without
    // a passphrase the cipher id 7 leaves no trace in the output.
    ASSERT_EQ(written.size(), p.size() + 3);
    EXPECT_EQ(written[0], 0);
    EXPECT_EQ(0, std::memcmp(written.data() + 1, p.data(), p.size()));
    CMsgCryptChecksum sum;
    sum.Update(p.data(), p.size());
    unsigned char d[2];
    sum.GetDigest(d);
    EXPECT_EQ(written[p.size() + 1], d[0]);
    EXPECT_EQ(written[p.size() + 2], d[1]);

    smart_ptr<unsigned char> view = KeyView(written);
    view.SetIndex(1);
    // result will point into written, so written has to stay alive and unchanged for as long as
    // result is used.
    smart_ptr<unsigned char> result;
    smart_ptr<IHash> check;
    ASSERT_EQ(ReadKeyProtection(key, view, result, 0, check), MSGCRYPT_OK);
    EXPECT_EQ(result.GetPointer() + result.GetIndex(), written.data() + 1); // a view, not a copy
    EXPECT_EQ(check->GetDigestSize(), 2u);
}

TEST(KeyProtectionTest, StoredKeyFormStillReads) {
    TestRandom random(9);
    const Bytes p = Plain();
    const smart_ptr<unsigned char> session = KeyOf(16, 0x40);
    smart_ptr<unsigned char> c;
    ASSERT_EQ(EncipherSessionData(c, p.data(), p.size(), 7, session, &random), MSGCRYPT_OK);
    // Here the first byte is the cipher id itself, followed by the raw session key and the
    // ciphertext. Seven plain bytes fill one block, so the whole is 1 + 16 + 34 = 51 bytes.
    Bytes data = {7};
    data.insert(data.end(), session.GetPointer(), session.GetPointer() + 16);
    data.insert(data.end(), c.GetPointer(), c.GetPointer() + c.GetCount());
    ProtectionKey key;
    smart_ptr<unsigned char> view = KeyView(data);
    view.SetIndex(1);
    smart_ptr<unsigned char> result;
    smart_ptr<IHash> check;
    ASSERT_EQ(ReadKeyProtection(key, view, result, 7, check), MSGCRYPT_OK);
    EXPECT_EQ(0, std::memcmp(result.GetPointer(), p.data(), p.size()));
    EXPECT_EQ(check->GetDigestSize(), 2u);

    view.SetIndex(1);
    // Ten bytes leave nine behind the id, too few for the 16-byte key.
    Bytes shortData(data.begin(), data.begin() + 10);
    smart_ptr<unsigned char> shortView = KeyView(shortData);
    shortView.SetIndex(1);
    EXPECT_EQ(ReadKeyProtection(key, shortView, result, 7, check), MSGCRYPT_DATA_SHORT);
    data[0] = 17;
    view.SetIndex(1);
    // Id 17 has a key size, so its key bytes are consumed before the absent cipher stops the read.
    // Id 10, tried next, has no key size to begin with.
    EXPECT_EQ(ReadKeyProtection(key, view, result, 17, check), MSGCRYPT_NO_CIPHER);
    EXPECT_EQ(view.GetIndex(), 17); // the 16 key bytes were taken
    EXPECT_EQ(ReadKeyProtection(key, view, result, 10, check), MSGCRYPT_NO_CIPHER);
}

TEST(KeyProtectionTest, HeaderErrors) {
    TestRandom random(2);
    ProtectionKey key;
    CByteBuffer out;
    CByteBuffer plain;
    const Bytes p = Plain();
    plain.Append(p.data(), p.size());
    // A random source is demanded even for the open form, and the refusal comes before anything is
    // written.
    EXPECT_EQ(WriteKeyProtection(key, out, plain, 7), MSGCRYPT_NO_RANDOM);
    EXPECT_EQ(out.GetSize(), 0u);

    key.SetRandom(&random);
    EXPECT_EQ(WriteKeyProtection(key, out, plain, 10), MSGCRYPT_NO_CIPHER);

    key.SetPassphrase("pw");
    S2KSpecifier settings;
    settings.hashId = HASH_ID_SHA1;
    settings.passphrase = "pw";
    key.SetProtection(settings);
    CByteBuffer out17;
    // Id 17 has a known key size, so the header is already written when the absent cipher stops
    // the call. After an error the output buffer can hold these bytes, and the caller has to
    // discard it.
    EXPECT_EQ(WriteKeyProtection(key, out17, plain, 17), MSGCRYPT_NO_CIPHER);
    const Bytes header = KeyBytes(out17);
    ASSERT_EQ(header.size(), 12u); // 254, 17, type 1, hash, 8 salt bytes
    EXPECT_EQ(header[0], 254);
    EXPECT_EQ(header[1], 17);

    // The data ends behind the cipher id, before the S2K type.
    Bytes truncated = {254, 7};
    smart_ptr<unsigned char> view = KeyView(truncated);
    view.SetIndex(1);
    smart_ptr<unsigned char> result;
    smart_ptr<IHash> check;
    EXPECT_EQ(ReadKeyProtection(key, view, result, 254, check), MSGCRYPT_DATA_SHORT);
    // Type 1 needs eight salt bytes, and only three follow the hash id.
    Bytes noSalt = {254, 7, 1, 2, 1, 2, 3};
    view = KeyView(noSalt);
    view.SetIndex(1);
    EXPECT_EQ(ReadKeyProtection(key, view, result, 254, check), MSGCRYPT_DATA_SHORT);
}

// ---- RSA key ----

namespace {

// random is declared before key, so it is built first and destroyed last; key holds a pointer to
// it. The constructor uses EXPECT_EQ because GoogleTest's ASSERT macros return from the function
// with a value-less return expression that a constructor does not allow.
struct RsaFixture {
    TestRandom random{42};
    CMsgCryptRsaKey key{1};
    explicit RsaFixture(std::uint32_t bits) {
        key.SetRandom(&random);
        EXPECT_EQ(key.Generate(bits), MSGCRYPT_OK);
    }
};

Bytes SignatureBytes(const smart_ptr<unsigned char>& s) {
    return Bytes(s.GetPointer(), s.GetPointer() + s.GetCount());
}

} // namespace

TEST(RsaKeyTest, SignVerifyAndTamper) {
    RsaFixture f(512);
    EXPECT_EQ(f.key.GetKeyBits(), 512u);
    EXPECT_TRUE(f.key.HasPublicKey());
    EXPECT_TRUE(f.key.HasSecretKey());
    // Digests of 32, 20 and 16 bytes go through the same 512-bit key, so the length of the FF fill
    // changes while the block stays at 64 bytes.
    for (std::int32_t hashId : {HASH_ID_SHA256, HASH_ID_SHA1, HASH_ID_MD5}) {
        IHash* h = CreateHash(hashId);
        const std::string message = "the message";
        h->Init();
        h->Update(message.data(), message.size());
        h->Final();
        Bytes digest(h->GetDigestSize());
        h->GetDigest(digest.data());
        delete h;
        smart_ptr<unsigned char> sig;
        ASSERT_EQ(f.key.Sign(sig, digest.data(), static_cast<std::int64_t>(digest.size()), hashId), MSGCRYPT_OK);
        Bytes s = SignatureBytes(sig);
        smart_ptr<unsigned char> v = KeyView(s);
        EXPECT_EQ(f.key.Verify(v, digest.data(), static_cast<std::int64_t>(digest.size()), hashId), MSGCRYPT_OK);

        // The signature is the private operation over the digest block.
        Bytes block(64);
        // Raising the signature to e must give back the number held in the block. The block is
        // lowest byte first, which is also the order FromBytes takes.
        BuildPkcs1DigestBlock(block.data(), 64, digest.data(), digest.size(), hashId);
        bigint m;
        m.FromBytes(block.data(), 64);
        v = KeyView(s);
        bigint sv;
        ASSERT_TRUE(ReadMpi(sv, v));
        EXPECT_EQ(_bigint::ModExp(sv, f.key.GetRecord()->e, f.key.GetRecord()->n), m);

        v = KeyView(s);
        // The digest is the same, but another hash id puts another prefix into the block, so a
        // signature is tied to its hash algorithm.
        EXPECT_EQ(f.key.Verify(v, digest.data(), static_cast<std::int64_t>(digest.size()), HASH_ID_RIPEMD160),
                  MSGCRYPT_BAD_SIGNATURE);
        Bytes tamperedDigest = digest;
        tamperedDigest[3] ^= 1;
        v = KeyView(s);
        EXPECT_EQ(f.key.Verify(v, tamperedDigest.data(), static_cast<std::int64_t>(digest.size()), hashId),
                  MSGCRYPT_BAD_SIGNATURE);
        Bytes tampered = s;
        // Bytes 0 and 1 are the bit count and byte 2 holds the top bits. A change at byte 10 keeps
        // the MPI well formed, so the failure comes from the value itself.
        tampered[10] ^= 0x20;
        v = KeyView(tampered);
        EXPECT_EQ(f.key.Verify(v, digest.data(), static_cast<std::int64_t>(digest.size()), hashId),
                  MSGCRYPT_BAD_SIGNATURE);
    }
}

TEST(RsaKeyTest, SignatureMpiAndKeyStateErrors) {
    RsaFixture f(512);
    const Bytes digest = Sha256("x");
    smart_ptr<unsigned char> sig;
    ASSERT_EQ(f.key.Sign(sig, digest.data(), 32, HASH_ID_SHA256), MSGCRYPT_OK);
    Bytes s = SignatureBytes(sig);
    Bytes leadingZero = s;
    // A count of 512 becomes 513 and asks for 65 bytes where 64 follow; a count that is not a
    // multiple of 8 keeps its byte length but no longer matches the value. Verify reports both as
    // DATA_SHORT, whereas ReadPublic reports a malformed number as BAD_MPI.
    leadingZero[1] = static_cast<unsigned char>(leadingZero[1] + 1); // one bit more than the value has
    smart_ptr<unsigned char> v = KeyView(leadingZero);
    EXPECT_EQ(f.key.Verify(v, digest.data(), 32, HASH_ID_SHA256), MSGCRYPT_DATA_SHORT);
    // One byte cannot even hold the two-byte count.
    Bytes one = {0x01};
    v = KeyView(one);
    EXPECT_EQ(f.key.Verify(v, digest.data(), 32, HASH_ID_SHA256), MSGCRYPT_DATA_SHORT);

    // The private key is still loaded, but Sign needs the random source as well.
    f.key.SetRandom(nullptr);
    EXPECT_EQ(f.key.Sign(sig, digest.data(), 32, HASH_ID_SHA256), MSGCRYPT_NO_RANDOM);
    EXPECT_EQ(f.key.Generate(512), MSGCRYPT_NO_RANDOM);

    // This key has no random source either, yet Sign answers NO_KEY, so the key is checked first.
    CMsgCryptRsaKey empty(2);
    EXPECT_EQ(empty.GetKeyBits(), kNoKeyBits);
    EXPECT_EQ(empty.GetAlgorithm(), 2u);
    EXPECT_FALSE(empty.HasPublicKey());
    CByteBuffer out;
    EXPECT_EQ(empty.WritePublic(out), MSGCRYPT_NO_KEY);
    EXPECT_EQ(empty.Sign(sig, digest.data(), 32, 8), MSGCRYPT_NO_KEY);
    v = KeyView(s);
    EXPECT_EQ(empty.Verify(v, digest.data(), 32, 8), MSGCRYPT_NO_KEY);
}

TEST(RsaKeyTest, DigestLongerThanKey) {
    TestRandom random(4);
    CMsgCryptRsaKey k511(1);
    k511.SetRandom(&random);
    ASSERT_EQ(k511.Generate(511), MSGCRYPT_OK);
    EXPECT_EQ(k511.GetKeyBits(), 511u);
    // A 511-bit modulus has room for 63 whole bytes, one less than this digest, while 512 bits
    // have room for 64. The second key only has to get past the length check, since a digest that
    // fills the block may still be refused for another reason.
    Bytes digest(64, 0x33);
    smart_ptr<unsigned char> sig;
    EXPECT_EQ(k511.Sign(sig, digest.data(), 64, HASH_ID_SHA512), MSGCRYPT_DIGEST_TOO_LONG);
    CMsgCryptRsaKey k512(1);
    k512.SetRandom(&random);
    ASSERT_EQ(k512.Generate(512), MSGCRYPT_OK);
    EXPECT_NE(k512.Sign(sig, digest.data(), 64, HASH_ID_SHA512), MSGCRYPT_DIGEST_TOO_LONG);
    EXPECT_EQ(k512.Generate(20), MSGCRYPT_GENERATE_FAILED);
}

TEST(RsaKeyTest, SignatureAtOrAboveTheModulusIsRefused) {
    RsaFixture f(512);
    const Bytes digest = Sha256("in range");
    smart_ptr<unsigned char> sig;
    ASSERT_EQ(f.key.Sign(sig, digest.data(), 32, HASH_ID_SHA256), MSGCRYPT_OK);
    Bytes s = SignatureBytes(sig);
    smart_ptr<unsigned char> v = KeyView(s);
    bigint sv;
    ASSERT_TRUE(ReadMpi(sv, v));
    const bigint& n = f.key.GetRecord()->n;
    // a is taken by value, so sv and n keep their values while the larger sums are built.
    const auto plus = [](bigint a, const bigint& b) { return a += b; };
    // s + n and s + 2n are congruent to a valid signature.
    const struct {
        // (s + n)^e equals s^e modulo n, so only a range check against n can refuse the two sums.
        // 0 and n − 1 are in range, but with an odd e they raise to 0 and n − 1, and neither is
        // the digest block.
        bigint s;
        MsgCryptResult expected;
    } cases[] = {
        {sv, MSGCRYPT_OK},
        {plus(sv, n), MSGCRYPT_BAD_SIGNATURE},
        {plus(plus(sv, n), n), MSGCRYPT_BAD_SIGNATURE},
        {bigint(0), MSGCRYPT_BAD_SIGNATURE},
        {n - bigint(1), MSGCRYPT_BAD_SIGNATURE},
        {n, MSGCRYPT_BAD_SIGNATURE},
    };
    int i = 0;
    for (const auto& c : cases) {
        CByteBuffer out;
        WriteMpi(out, c.s);
        Bytes bytes = KeyBytes(out);
        v = KeyView(bytes);
        EXPECT_EQ(f.key.Verify(v, digest.data(), 32, HASH_ID_SHA256), c.expected) << i++;
    }
}

TEST(RsaKeyTest, DigestAsLongAsTheModulusSignsOnlyWhatVerifies) {
    RsaFixture f(512);
    smart_ptr<unsigned char> sig;
    // The block is the bare digest: a non-zero top byte cannot be signed
    // without losing it, so the request is refused.
    const Bytes full(64, 0x33);
    EXPECT_EQ(f.key.Sign(sig, full.data(), 64, HASH_ID_SHA512), MSGCRYPT_SIGN_FAILED);
    Bytes leadingZero(64, 0x33);
    // Digest byte 0 becomes the highest byte of the block, so clearing it keeps the value below
    // 2^504 and no byte is lost.
    leadingZero[0] = 0;
    ASSERT_EQ(f.key.Sign(sig, leadingZero.data(), 64, HASH_ID_SHA512), MSGCRYPT_OK);
    Bytes s = SignatureBytes(sig);
    smart_ptr<unsigned char> v = KeyView(s);
    EXPECT_EQ(f.key.Verify(v, leadingZero.data(), 64, HASH_ID_SHA512), MSGCRYPT_OK);
}

TEST(RsaKeyTest, PublicKeyReadAndRefusals) {
    // n and e must be non-zero and e below n, as RsaKeyRecord::IsValid also demands. Well-formed
    // numbers that break this give INVALID_PUBLIC; BAD_MPI is kept for bytes that do not parse.
    struct Case {
        int n, e;
        MsgCryptResult result;
    } cases[] = {{55, 3, MSGCRYPT_OK},
                 {55, 0, MSGCRYPT_INVALID_PUBLIC},
                 {0, 3, MSGCRYPT_INVALID_PUBLIC},
                 {55, 55, MSGCRYPT_INVALID_PUBLIC},
                 {55, 77, MSGCRYPT_INVALID_PUBLIC}};
    for (const Case& c : cases) {
        CByteBuffer b;
        WriteMpi(b, bigint(c.n));
        WriteMpi(b, bigint(c.e));
        Bytes data = KeyBytes(b);
        CMsgCryptRsaKey key(1);
        smart_ptr<unsigned char> v = KeyView(data);
        EXPECT_EQ(key.ReadPublic(v), c.result) << c.n << " " << c.e;
    }
    // These three bytes are a complete n = 55, but the exponent is absent.
    Bytes truncated = Hex("000637");
    CMsgCryptRsaKey key(1);
    smart_ptr<unsigned char> v = KeyView(truncated);
    EXPECT_EQ(key.ReadPublic(v), MSGCRYPT_BAD_MPI);
    // The count says 16 bits, but the leading zero byte leaves 0x0037 with only 6.
    Bytes bad = Hex("0010003700");
    v = KeyView(bad);
    EXPECT_EQ(key.ReadPublic(v), MSGCRYPT_BAD_MPI);
}

TEST(RsaKeyTest, SecretRoundTripWithAndWithoutPassphrase) {
    RsaFixture f(384);
    for (const char* pass : {"", "correct horse"}) {
        f.key.SetPassphrase(pass);
        S2KSpecifier settings;
        settings.type = 3;
        settings.hashId = HASH_ID_SHA1;
        settings.passphrase = pass;
        f.key.SetProtection(settings);
        CByteBuffer out;
        ASSERT_EQ(f.key.WriteSecret(out, 9), MSGCRYPT_OK);
        Bytes data = KeyBytes(out);
        CMsgCryptRsaKey back(1);
        back.SetPassphrase(pass);
        smart_ptr<unsigned char> v = KeyView(data);
        // 99 is neither of the expected values, so the check shows that ReadSecret stored the
        // protection byte it met: 0 for the open form, 254 for the passphrase form.
        std::uint32_t protection = 99;
        ASSERT_EQ(back.ReadSecret(v, &protection), MSGCRYPT_OK) << pass;
        EXPECT_EQ(protection, pass[0] == 0 ? 0u : 254u);
        EXPECT_TRUE(back.HasSecretKey());
        EXPECT_EQ(back.GetRecord()->d, f.key.GetRecord()->d);
        EXPECT_EQ(back.GetRecord()->p, f.key.GetRecord()->p);
        EXPECT_EQ(back.GetRecord()->q, f.key.GetRecord()->q);

        const Bytes digest = Sha256("round trip");
        smart_ptr<unsigned char> sig;
        // The random source is not part of the written key, and Sign refuses without one.
        back.SetRandom(&f.random);
        ASSERT_EQ(back.Sign(sig, digest.data(), 32, HASH_ID_SHA256), MSGCRYPT_OK);
        Bytes s = SignatureBytes(sig);
        v = KeyView(s);
        // Verifying with the original key shows that the key read back is the same pair, not
        // merely a consistent one.
        EXPECT_EQ(f.key.Verify(v, digest.data(), 32, HASH_ID_SHA256), MSGCRYPT_OK);

        if (pass[0] != 0) {
            CMsgCryptRsaKey wrong(1);
            wrong.SetPassphrase("wrong");
            v = KeyView(data);
            const MsgCryptResult r = wrong.ReadSecret(v, nullptr);
            // A wrong key passes the two-byte prefix check about once in 65536 tries, and the
            // check over the plain part then catches it, so either result is correct.
            EXPECT_TRUE(r == MSGCRYPT_PREFIX_MISMATCH || r == MSGCRYPT_CHECK_MISMATCH) << r;
            CMsgCryptRsaKey none(1);
            v = KeyView(data);
            EXPECT_EQ(none.ReadSecret(v, nullptr), MSGCRYPT_NO_PASSPHRASE);
        } else {
            // A damaged open secret part fails its checksum.
            Bytes damaged = data;
            // The last two bytes are the checksum, so this bit lies in the secret numbers before
            // it. Flipping it changes the sum by one.
            damaged[damaged.size() - 5] ^= 0x01;
            v = KeyView(damaged);
            CMsgCryptRsaKey d(1);
            EXPECT_NE(d.ReadSecret(v, nullptr), MSGCRYPT_OK);
            Bytes cut(data.begin(), data.end() - 1);
            v = KeyView(cut);
            EXPECT_EQ(d.ReadSecret(v, nullptr), MSGCRYPT_DATA_SHORT);
        }
    }
}

namespace {

// Public part of the toy key n = 55, then an open secret part of the given values.
Bytes ToySecret(int n, int d, int first, int second, int u) {
    // The layout is n and e = 3 as MPIs, a protection byte 0, then d, both primes and u as MPIs,
    // with a two-byte sum over just those four. The sum is computed from the given values, so
    // inconsistent ones get past it to the checks behind.
    CByteBuffer b;
    WriteMpi(b, bigint(n));
    WriteMpi(b, bigint(3));
    const unsigned char zero = 0;
    b.Append(&zero, 1);
    CByteBuffer s;
    WriteMpi(s, bigint(d));
    WriteMpi(s, bigint(first));
    WriteMpi(s, bigint(second));
    WriteMpi(s, bigint(u));
    CMsgCryptChecksum sum;
    sum.Update(s.GetData(), s.GetSize());
    unsigned char c[2];
    sum.GetDigest(c);
    s.Append(c, 2);
    b.Append(s.GetData(), s.GetSize());
    return KeyBytes(b);
}

} // namespace

TEST(RsaKeyTest, SecretConsistencyChecks) {
    // 5⁻¹ mod 11 = 9; 11⁻¹ mod 5 = 1.
    struct Case {
        // u is the inverse of the first prime modulo the second, in stored order: 5 · 9 = 45 = 4 ·
        // 11 + 1. Row three keeps 9 with the primes swapped, and 11 · 9 = 99 leaves 4 modulo 5.
        // Row five has a correct inverse, 5 · 8 = 40 = 3 · 13 + 1, so it is the product 65 that
        // refuses it.
        int n, d, first, second, u;
        MsgCryptResult result;
    } cases[] = {
        {55, 27, 5, 11, 9, MSGCRYPT_OK},
        {55, 27, 5, 11, 8, MSGCRYPT_INCONSISTENT_SECRET}, // u not the inverse
        {55, 27, 11, 5, 9, MSGCRYPT_INCONSISTENT_SECRET}, // larger first, u of the other order
        {55, 27, 11, 5, 1, MSGCRYPT_OK},                  // larger first with its own inverse
        {55, 27, 5, 13, 8, MSGCRYPT_INCONSISTENT_SECRET}, // primes do not multiply to n
        {55, 55, 5, 11, 9, MSGCRYPT_INCONSISTENT_SECRET}, // d not below n
        {55, 27, 0, 11, 0, MSGCRYPT_INCONSISTENT_SECRET}, // no inverse at all
    };
    for (const Case& c : cases) {
        Bytes data = ToySecret(c.n, c.d, c.first, c.second, c.u);
        CMsgCryptRsaKey key(1);
        smart_ptr<unsigned char> v = KeyView(data);
        EXPECT_EQ(key.ReadSecret(v, nullptr), c.result) << c.first << " " << c.second << " " << c.u;
        if (c.result == MSGCRYPT_OK) {
            // Both accepted rows end with p = 11, because the larger prime goes into p whatever
            // the stored order.
            EXPECT_EQ(key.GetRecord()->p, bigint(11));
            EXPECT_EQ(key.GetRecord()->q, bigint(5));
        }
    }
    Bytes noByte = ToySecret(55, 27, 5, 11, 9);
    // n = 55 and e = 3 take three bytes each, so six bytes are exactly the public part and the
    // protection byte is cut off.
    noByte.resize(6);
    CMsgCryptRsaKey key(1);
    smart_ptr<unsigned char> v = KeyView(noByte);
    EXPECT_EQ(key.ReadSecret(v, nullptr), MSGCRYPT_DATA_SHORT);
}

TEST(RsaKeyTest, Generate2048) {
    TestRandom random(2048);
    CMsgCryptRsaKey key(1);
    key.SetRandom(&random);
    ASSERT_EQ(key.Generate(2048), MSGCRYPT_OK);
    EXPECT_EQ(key.GetKeyBits(), 2048u);
    const Bytes digest = Sha256("big key");
    smart_ptr<unsigned char> sig;
    ASSERT_EQ(key.Sign(sig, digest.data(), 32, HASH_ID_SHA256), MSGCRYPT_OK);
    Bytes s = SignatureBytes(sig);
    smart_ptr<unsigned char> v = KeyView(s);
    EXPECT_EQ(key.Verify(v, digest.data(), 32, HASH_ID_SHA256), MSGCRYPT_OK);
    // The middle byte is far from the bit count, so the MPI still parses and the result is
    // BAD_SIGNATURE, not DATA_SHORT.
    s[s.size() / 2] ^= 0x80;
    v = KeyView(s);
    EXPECT_EQ(key.Verify(v, digest.data(), 32, HASH_ID_SHA256), MSGCRYPT_BAD_SIGNATURE);
}

TEST(PublicKeyFactoryTest, AlgorithmIds) {
    for (std::uint32_t id = 0; id < 25; ++id) {
        // The caller owns the returned key. Unsupported ids give null, which delete accepts.
        CMsgCryptPublicKey* key = CreateMsgCryptPublicKey(id);
        if (id >= 1 && id <= 3) {
            ASSERT_NE(key, nullptr);
            // The key keeps the id it was created with, so 2 and 3 are not folded into 1.
            EXPECT_EQ(key->GetAlgorithm(), id);
        } else if (id == 19) {
            ASSERT_NE(key, nullptr);
            EXPECT_EQ(key->GetAlgorithm(), 19u);
        } else {
            EXPECT_EQ(key, nullptr);
        }
        delete key;
    }
    CMsgCryptRsaKey key(1);
    key.SetTime(1234);
    EXPECT_EQ(key.GetTime(), 1234);
}
