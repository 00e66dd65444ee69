/*
 * Checks that CMsgCryptPacket writes, signs, reads and verifies signature bodies. SharedKeys
 * supplies keys that are generated once and reused, since generating them is slow. Round trips go
 * from Write through FromBuffer to ReadBody, while BodyWithArea signs hand-made sub-packet areas
 * so that the parser, not the signature check, decides the result. The remaining tests pin down
 * the byte layout, the error codes, and the notation and expiry rules.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "crypto/hash/create_hash.h"
#include "crypto/msgcrypt/signature_packet.h"
#include "crypto/pubkey/ecdsa_key.h"
#include "tests/crypto/pubkey/test_random.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The vector still owns the bytes, so it must stay alive and must not be resized while the view is
// in use.
smart_ptr<unsigned char> View(Bytes& bytes) {
    smart_ptr<unsigned char> v;
    v.Attach(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    return v;
}

Bytes FromBuffer(const CByteBuffer& b) {
    return Bytes(b.GetData(), b.GetData() + b.GetSize());
}

struct Keys {
    // Declared first so that it is built before the keys and destroyed after them; they are given
    // its address.
    TestRandom random{99};
    CMsgCryptRsaKey rsa512{1};
    CMsgCryptRsaKey rsa1024{1};
    CMsgCryptEcdsaKey ecdsa;
    Keys() {
        rsa512.SetRandom(&random);
        rsa1024.SetRandom(&random);
        ecdsa.SetRandom(&random);
        // EXPECT is used because GoogleTest's ASSERT macros return from the function and cannot be
        // used in a constructor.
        EXPECT_EQ(rsa512.Generate(512), MSGCRYPT_OK);
        EXPECT_EQ(rsa1024.Generate(1024), MSGCRYPT_OK);
        EXPECT_EQ(ecdsa.Generate(4), MSGCRYPT_OK);
    }
};

Keys& SharedKeys() {
    static Keys keys;
    return keys;
}

// Builds a signature body around a hand-made hashed area, signed properly.
Bytes BodyWithArea(CMsgCryptPublicKey& key, std::uint32_t hashId, const Bytes& area, const Bytes& unhashed = {}) {
    Bytes body = {static_cast<unsigned char>(key.GetAlgorithm()), static_cast<unsigned char>(hashId)};
    // Appends the low 32 bits, high byte first: 48 becomes 00 00 00 30.
    const auto be32 = [&body](std::size_t n) {
        for (int s = 24; s >= 0; s -= 8) {
            body.push_back(static_cast<unsigned char>(n >> s));
        }
    };
    be32(area.size());
    body.insert(body.end(), area.begin(), area.end());
    be32(unhashed.size());
    body.insert(body.end(), unhashed.begin(), unhashed.end());
    std::unique_ptr<IHash> h(CreateHash(static_cast<std::int32_t>(hashId)));
    // Only the hashed area goes into the digest, so the unhashed bytes can differ without
    // affecting the signature.
    h->Update(area.data(), area.size());
    h->Final();
    Bytes digest(h->GetDigestSize());
    h->GetDigest(digest.data());
    // The first two digest bytes are stored in clear in front of the signature.
    body.push_back(digest[0]);
    body.push_back(digest[1]);
    smart_ptr<unsigned char> sig;
    EXPECT_EQ(key.Sign(sig, digest.data(), static_cast<std::int64_t>(digest.size()), hashId), MSGCRYPT_OK);
    body.insert(body.end(), sig.GetPointer(), sig.GetPointer() + sig.GetCount());
    return body;
}

MsgCryptResult ReadBody(CMsgCryptPublicKey& key, Bytes& body, CMsgCryptPacket& packet,
                        std::uint32_t* hashId = nullptr) {
    // The key has to be set before Read, which needs it to check the algorithm and the signature.
    packet.SetKey(&key);
    smart_ptr<unsigned char> v = View(body);
    return packet.Read(v, hashId);
}

} // namespace

TEST(CreateHashTest, IdsAndSizes) {
    const struct {
        std::int32_t id;
        std::uint64_t size;
    } cases[] = {{1, 16}, {2, 20}, {3, 20}, {8, 32}, {9, 48}, {10, 64}, {11, 28}, {12, 64}};
    for (const auto& c : cases) {
        std::unique_ptr<IHash> h(CreateHash(c.id));
        ASSERT_TRUE(h) << c.id;
        EXPECT_EQ(h->GetDigestSize(), c.size) << c.id;
    }
    for (std::int32_t id : {0, 4, 5, 6, 7, 13, 255, -1}) {
        EXPECT_EQ(CreateHash(id), nullptr) << id;
    }
}

TEST(SignaturePacketTest, WriteThenReadRoundTripsFieldsWithEachKey) {
    Keys& keys = SharedKeys();
    for (CMsgCryptPublicKey* key :
         {static_cast<CMsgCryptPublicKey*>(&keys.rsa1024), static_cast<CMsgCryptPublicKey*>(&keys.ecdsa)}) {
        // Digests of 20 and 32 bytes, so each key type signs more than one length.
        for (std::uint32_t hashId : {2u, 8u}) {
            CMsgCryptPacket writer;
            writer.SetKey(key);
            writer.SetCreationTime(0x0102030405060708ull);
            writer.SetExpirationTime(3600);
            writer.SetKeyExpirationTime(0);
            unsigned char issuer[16];
            for (int i = 0; i < 16; ++i) {
                issuer[i] = static_cast<unsigned char>(i * 7);
            }
            writer.SetIssuer(issuer);
            const unsigned char ciphers[] = {7, 9};
            writer.SetPreferredCiphers(ciphers, 2);
            const unsigned char hashes[] = {8};
            writer.SetPreferredHashes(hashes, 1);
            EXPECT_TRUE(writer.AddNotation("n", "v"));
            CByteBuffer out;
            ASSERT_EQ(writer.Write(out, hashId), MSGCRYPT_OK);
            Bytes body = FromBuffer(out);

            CMsgCryptPacket reader;
            std::uint32_t id = 0;
            ASSERT_EQ(ReadBody(*key, body, reader, &id), MSGCRYPT_OK) << hashId;
            EXPECT_EQ(id, hashId);
            EXPECT_EQ(reader.GetCreationTime(), 0x0102030405060708ull);
            EXPECT_EQ(reader.GetExpirationTime(), 3600u);
            EXPECT_EQ(reader.GetKeyExpirationTime(), 0u);
            unsigned char back[16];
            reader.GetIssuer(back);
            EXPECT_EQ(0, std::memcmp(back, issuer, 16));
            smart_ptr<unsigned char> list;
            ASSERT_TRUE(reader.GetPreferredCiphers(list));
            EXPECT_EQ(list.GetCount(), 2);
            // This list was never set on the writer, so the reader must report it as absent.
            EXPECT_FALSE(reader.GetPreferredCompression(list));
            std::string value;
            // The reader keeps the written terminators.
            ASSERT_TRUE(reader.FindNotation(std::string("n\0", 2), value));
            EXPECT_EQ(value, std::string("v\0", 2));

            // Any flipped byte of the signed part fails.
            for (std::size_t i = 0; i < body.size(); ++i) {
                Bytes bad = body;
                bad[i] ^= 0x01;
                CMsgCryptPacket r;
                // A failed read must leave the caller's hash id alone; 77 is a marker that no
                // successful read here would return.
                std::uint32_t unchanged = 77;
                EXPECT_NE(ReadBody(*key, bad, r, &unchanged), MSGCRYPT_OK) << i;
                EXPECT_EQ(unchanged, 77u);
            }
        }
    }
}

TEST(SignaturePacketTest, HashedAreaLayoutOfWriter) {
    Keys& keys = SharedKeys();
    CMsgCryptPacket writer;
    writer.SetKey(&keys.rsa1024);
    writer.SetCreationTime(1);
    EXPECT_TRUE(writer.AddNotation("a", "b"));
    CByteBuffer out;
    ASSERT_EQ(writer.Write(out, 8), MSGCRYPT_OK);
    const Bytes b = FromBuffer(out);
    ASSERT_GT(b.size(), 6u);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 8);
    // Each sub-packet is a length that counts the type byte, the type, then the data. Creation
    // time 1 takes 10 bytes, the unset expiration 10, the zero issuer 18 and the notation 10, for
    // 48 in all. The notation's two lengths are 2 because each string is stored with its
    // terminator. The last four zeros are the length of the empty unhashed area.
    const Bytes expected = {0, 0, 0, 48, // area length
                            9, 2, 0, 0,  0, 0, 0, 0, 0, 1, 9, 3, 0, 0,  0, 0, 0, 0, 0,   0, 17,  16, 0, 0, 0, 0,
                            0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 9, 20, 0, 2, 0, 2, 'a', 0, 'b', 0,  0, 0, 0, 0};
    ASSERT_GE(b.size(), 2 + expected.size());
    EXPECT_EQ(Bytes(b.begin() + 2, b.begin() + 2 + static_cast<std::ptrdiff_t>(expected.size())), expected);

    // With the key expiration set to 0 a type 9 sub-packet holding 0 appears.
    writer.SetKeyExpirationTime(0);
    CByteBuffer out2;
    ASSERT_EQ(writer.Write(out2, 8), MSGCRYPT_OK);
    const Bytes b2 = FromBuffer(out2);
    // Offset 5 is the low byte of the area length. The area starts at 6, and two 10-byte
    // sub-packets put the new one at 26, with its type at 27.
    EXPECT_EQ(b2[5], 48 + 10);
    EXPECT_EQ(b2[26], 9);
    EXPECT_EQ(b2[27], 9);
}

TEST(SignaturePacketTest, ReadErrors) {
    Keys& keys = SharedKeys();
    CMsgCryptPacket p;
    Bytes empty;
    EXPECT_EQ(ReadBody(keys.rsa1024, empty, p), MSGCRYPT_DATA_SHORT);
    // Never generated, so it has a type but no key material.
    CMsgCryptRsaKey noKey(1);
    Bytes two = {1, 2};
    EXPECT_EQ(ReadBody(noKey, two, p), MSGCRYPT_SIGNATURE_NO_KEY);
    // This and the next two bodies end right after the area length. The expected codes show that
    // algorithm, hash id and digest size are judged before the missing rest.
    Bytes wrongAlgorithm = {1, 8, 0, 0, 0, 0};
    EXPECT_EQ(ReadBody(keys.ecdsa, wrongAlgorithm, p), MSGCRYPT_ALGORITHM_MISMATCH);
    Bytes noHash = {1, 4, 0, 0, 0, 0};
    EXPECT_EQ(ReadBody(keys.rsa1024, noHash, p), MSGCRYPT_NO_HASH);
    // A SHA-512 digest is 64 bytes, as long as the whole 512-bit modulus, which leaves no room for
    // padding.
    Bytes sha512 = {1, 10, 0, 0, 0, 0};
    EXPECT_EQ(ReadBody(keys.rsa512, sha512, p), MSGCRYPT_READ_DIGEST_TOO_LONG);
    // The area claims 9 bytes but a single one follows.
    Bytes areaTooLong = {1, 8, 0, 0, 0, 9, 1};
    EXPECT_EQ(ReadBody(keys.rsa1024, areaTooLong, p), MSGCRYPT_DATA_SHORT);
    CByteBuffer out;
    p.SetKey(&keys.rsa512);
    EXPECT_EQ(p.Write(out, 10), MSGCRYPT_WRITE_DIGEST_TOO_LONG);
    p.SetKey(&keys.rsa1024);
    // The same hash works with the 1024-bit key, so the refusal above depends on the key size and
    // not on the hash.
    EXPECT_EQ(p.Write(out, 10), MSGCRYPT_OK);
    EXPECT_EQ(p.Write(out, 5), MSGCRYPT_NO_HASH);
}

TEST(SignaturePacketTest, SubpacketAreaCases) {
    Keys& keys = SharedKeys();
    // In order: an unknown type, an 8-byte issuer where 16 are needed, a length of 0 with no type
    // byte, a length beyond the area, and a long length form cut short. Then come an empty
    // preference list, a notation with two bytes left over, a repeated name and an empty name. The
    // five-byte form 255, 0, 0, 0, 2 is valid and covers type 21 and one data byte. Last, 192, 0
    // claims more bytes than the area has.
    const struct {
        Bytes area;
        MsgCryptResult result;
    } cases[] = {
        {{5, 4, 1, 2, 3, 4}, MSGCRYPT_UNKNOWN_SUBPACKET},
        {{9, 16, 1, 2, 3, 4, 5, 6, 7, 8, 5, 2, 0xFF, 0xFF, 0xFF, 0xFF}, MSGCRYPT_BAD_SUBPACKET_DATA},
        {{0}, MSGCRYPT_BAD_SUBPACKET_LENGTH},
        {{9, 2, 0}, MSGCRYPT_BAD_SUBPACKET_LENGTH},
        {{192}, MSGCRYPT_BAD_SUBPACKET_LENGTH},
        {{1, 11}, MSGCRYPT_BAD_SUBPACKET_DATA}, // an empty preference list
        {{9, 20, 0, 1, 0, 1, 'x', 'y', 0, 0}, MSGCRYPT_BAD_SUBPACKET_DATA},
        {{7, 20, 0, 1, 0, 1, 'x', 'y', 7, 20, 0, 1, 0, 1, 'x', 'z'}, MSGCRYPT_NOTATION_REFUSED},
        {{6, 20, 0, 0, 0, 1, 'y', 2, 21, 8}, MSGCRYPT_NOTATION_REFUSED},
        {{255, 0, 0, 0, 2, 21, 8}, MSGCRYPT_OK},
        {{192, 0}, MSGCRYPT_BAD_SUBPACKET_LENGTH},
    };
    for (const auto& c : cases) {
        // The signature is valid in every case, so a result other than OK comes from the
        // sub-packet parsing.
        Bytes body = BodyWithArea(keys.rsa1024, 8, c.area);
        CMsgCryptPacket p;
        EXPECT_EQ(ReadBody(keys.rsa1024, body, p), c.result) << c.area.size() << " " << int(c.area[0]);
    }
    // A 4-byte time is signed; later sub-packets still count after a recorded error.
    Bytes body = BodyWithArea(keys.rsa1024, 8, {9, 16, 1, 2, 3, 4, 5, 6, 7, 8, 5, 2, 0xFF, 0xFF, 0xFF, 0xFF});
    CMsgCryptPacket p;
    // The result is ignored because the short issuer makes this read fail; what matters is that
    // the time after it was still stored.
    ReadBody(keys.rsa1024, body, p);
    // FF FF FF FF is widened with its sign, giving -1 and not 4294967295.
    EXPECT_EQ(static_cast<std::int64_t>(p.GetCreationTime()), -1);
    // The unhashed area sets fields without being covered.
    Bytes unhashed = BodyWithArea(keys.rsa1024, 8, {}, {5, 3, 0, 0, 0, 60});
    CMsgCryptPacket q;
    ASSERT_EQ(ReadBody(keys.rsa1024, unhashed, q), MSGCRYPT_OK);
    EXPECT_EQ(q.GetExpirationTime(), 60u);
}

TEST(SignaturePacketTest, NotationsAndCurrency) {
    CMsgCryptPacket p;
    // An empty name succeeds even when there are no notations, while a name that is not found
    // fails.
    EXPECT_TRUE(p.RemoveNotation(""));
    EXPECT_FALSE(p.RemoveNotation("a"));
    EXPECT_FALSE(p.AddNotation("", "x"));
    EXPECT_TRUE(p.AddNotation("a", "1"));
    EXPECT_TRUE(p.AddNotation("b", "2"));
    // A second notation with the same name is refused, and the count below stays at 2.
    EXPECT_FALSE(p.AddNotation("a", "3"));
    EXPECT_EQ(p.GetNotationCount(), 2u);
    std::string n, v;
    ASSERT_TRUE(p.GetNotation(1, n, v));
    EXPECT_EQ(n + v, "b2");
    EXPECT_FALSE(p.GetNotation(2, n, v));
    EXPECT_TRUE(p.RemoveNotation("a"));
    EXPECT_TRUE(p.RemoveNotation("b"));
    EXPECT_EQ(p.GetNotationCount(), 0u);
    EXPECT_FALSE(p.FindNotation("b", v));

    // With no expiration set, a signature counts as current.
    EXPECT_TRUE(p.IsSignatureCurrent());
    p.SetCreationTime(1000);
    p.SetExpirationTime(1);
    EXPECT_FALSE(p.IsSignatureCurrent());
    p.SetExpirationTime(0x7FFFFFFF);
    EXPECT_TRUE(p.IsSignatureCurrent());
    // An unset key expiration is not the same as 0: unset makes the key not current, while an
    // explicit 0 means that it does not expire.
    EXPECT_FALSE(p.IsKeyCurrent(0));
    p.SetKeyExpirationTime(0);
    EXPECT_TRUE(p.IsKeyCurrent(0));
    p.SetKeyExpirationTime(10);
    EXPECT_FALSE(p.IsKeyCurrent(0));
    // The argument is the key's creation time, to which the 10 is added. From 0 that moment is
    // long past; from this far-off value it is still ahead.
    EXPECT_TRUE(p.IsKeyCurrent(0x7FFFFFFF00ll));
}
