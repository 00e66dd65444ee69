/*
 * Checks Rijndael, Camellia, RC6 and RC4 against fixed answers and by deciphering what they
 * enciphered. A cipher first takes its parameters, where it accepts any, then the key, then the
 * data; these calls return 1 on success and 0 on refusal. The three block ciphers share
 * CheckVectors, while RC4 is compared as a bare keystream. Rijndael also runs with acceleration
 * switched on and off through AccelScope, and both routes have to meet the same answers. Round
 * trips alone cannot show a mistake made alike in both directions; the fixed answers can.
 */
#include <gtest/gtest.h>

#include <memory>

#include "crypto/cipher/camellia.h"
#include "crypto/cipher/rc4.h"
#include "crypto/cipher/rc6.h"
#include "crypto/cipher/rijndael.h"
#include "tests/crypto/cipher/test_util.h"

using namespace cipher_test;

namespace {

// Hexadecimal text. plain and cipher hold exactly one block each, because CheckVectors sizes its
// buffer from plain and processes a single block.
struct BlockVector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Rijndael with 16-byte blocks: the example vectors of FIPS 197, appendix C
// (checked with the openssl command).
const BlockVector kRijndaelVectors[] = {
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
     "8ea2b7ca516745bfeafc49904b496089"},
};

// RFC 3713, appendix A (checked with the openssl command).
const BlockVector kCamelliaVectors[] = {
    {"0123456789abcdeffedcba9876543210", "0123456789abcdeffedcba9876543210", "67673138549669730857065648eabe43"},
    {"0123456789abcdeffedcba98765432100011223344556677", "0123456789abcdeffedcba9876543210",
     "b4993401b3e996f84ee5cee7d79b09b9"},
    {"0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff", "0123456789abcdeffedcba9876543210",
     "9acc237dff16d76c20ef7c919e3a7509"},
};

// The vectors of the RC6 submission for 16-, 24- and 32-byte keys, as
// rc6_oracle.py (an independent rendering of the algorithm) computes them.
const BlockVector kRc6Vectors[] = {
    {"00000000000000000000000000000000", "00000000000000000000000000000000", "8fc3a53656b1f778c129df4e9848a41e"},
    {"0123456789abcdef0112233445566778", "02132435465768798a9bacbdcedfe0f1", "524e192f4715c6231f51f6367ea43f18"},
    {"000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
     "6cd61bcb190b30384e8a3f168690ae82"},
    {"0123456789abcdef0112233445566778899aabbccddeeff0", "02132435465768798a9bacbdcedfe0f1",
     "688329d019e505041e52e92af95291d4"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
     "8f5fbd0510d15fa893fa3fda6e857ec2"},
    {"0123456789abcdef0112233445566778899aabbccddeeff01032547698badcfe", "02132435465768798a9bacbdcedfe0f1",
     "c8241816f0d7e48920ad16a1674e5d48"},
};

// One cipher object serves the whole table, so each SetKey must replace the previous schedule
// completely, also when the key length changes. Deciphering works in place on the output just
// produced, which covers shared buffers too. A failed ASSERT leaves only this function, not the
// calling test.
void CheckVectors(IBlockCipher& cipher, const BlockVector* vectors, std::size_t count) {
    for (std::size_t n = 0; n < count; ++n) {
        const auto& v = vectors[n];
        const auto key = cipher_test::FromHex(v.key);
        const auto plain = cipher_test::FromHex(v.plain);
        ASSERT_EQ(cipher.SetKey(key.data(), key.size()), 1u) << v.key;
        std::vector<std::uint8_t> out(plain.size());
        EXPECT_EQ(cipher.EncryptBlocks(out.data(), plain.data(), 1), 1u);
        EXPECT_EQ(Hex(out), v.cipher) << v.key;
        EXPECT_EQ(cipher.DecryptBlocks(out.data(), out.data(), 1), 1u);
        EXPECT_EQ(Hex(out), v.plain) << v.key;
    }
}

// The parameter picks the route: true for the AES instructions, false for portable code. A skip in
// SetUp keeps the test body from running.
class RijndaelPaths : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam() && !crypto_accel::HasAesNi()) {
            GTEST_SKIP() << "processor lacks the AES instructions";
        }
        // Held as a member so that the setting lasts through the test body, where the ciphers are
        // created.
        m_scope = std::make_unique<AccelScope>(GetParam());
    }
    std::unique_ptr<AccelScope> m_scope;
};

TEST_P(RijndaelPaths, Fips197Vectors) {
    CRijndael cipher;
    CheckVectors(cipher, kRijndaelVectors, std::size(kRijndaelVectors));
}

TEST_P(RijndaelPaths, ManyBlocksInPlaceRoundTrip) {
    for (std::size_t keyLength : {16u, 24u, 32u}) {
        CRijndael cipher;
        const auto key = Pattern(keyLength, 3);
        cipher.SetKey(key.data(), key.size());
        // 21 is no multiple of 2, 4 or 8, so code that takes blocks in groups of such sizes also
        // has a remainder to handle.
        const auto plain = Pattern(16 * 21, 4);
        auto data = plain;
        cipher.EncryptBlocks(data.data(), data.data(), 21);
        EXPECT_NE(data, plain);
        // Every block enciphers alone: block 20 equals a one-block call.
        std::vector<std::uint8_t> single(16);
        // data was overwritten in place, so the single block is read from the untouched plain. A
        // match rules out chaining between blocks.
        cipher.EncryptBlocks(single.data(), plain.data() + 16 * 20, 1);
        EXPECT_TRUE(std::equal(single.begin(), single.end(), data.begin() + 16 * 20));
        cipher.DecryptBlocks(data.data(), data.data(), 21);
        EXPECT_EQ(data, plain);
    }
}

INSTANTIATE_TEST_SUITE_P(Rijndael, RijndaelPaths, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Accelerated" : "Portable"; });

// Compares the ciphertexts of both routes for the same key and data. That catches a route which
// reverses its own output but disagrees with the other.
TEST(Rijndael, AcceleratedMatchesPortable) {
    if (!crypto_accel::HasAesNi()) {
        GTEST_SKIP() << "processor lacks the AES instructions";
    }
    for (std::size_t keyLength : {16u, 24u, 32u}) {
        const auto key = Pattern(keyLength, 7);
        const auto plain = Pattern(16 * 13, 8);
        std::vector<std::uint8_t> out[2];
        for (int on = 0; on < 2; ++on) {
            // The scope comes before the cipher, so the setting covers the key setup as well as
            // both directions.
            AccelScope scope(on != 0);
            CRijndael cipher;
            cipher.SetKey(key.data(), key.size());
            out[on].resize(plain.size());
            cipher.EncryptBlocks(out[on].data(), plain.data(), 13);
            std::vector<std::uint8_t> back(plain.size());
            cipher.DecryptBlocks(back.data(), out[on].data(), 13);
            EXPECT_EQ(back, plain);
        }
        EXPECT_EQ(out[0], out[1]) << keyLength;
    }
}

TEST(Rijndael, WideBlocksRoundTripForEveryKeyLength) {
    for (std::uint32_t block : {24u, 32u}) {
        for (std::size_t keyLength : {16u, 24u, 32u}) {
            CRijndael cipher;
            // The block size has to be set before the key, because Rijndael's round count and key
            // schedule depend on it: a 32-byte block takes 14 rounds even with a 16-byte key.
            ASSERT_EQ(cipher.SetParameters(block), 1u);
            EXPECT_EQ(cipher.GetBlockSize(), block);
            const auto key = Pattern(keyLength, 11);
            ASSERT_EQ(cipher.SetKey(key.data(), key.size()), 1u);
            const auto plain = Pattern(block * 3, 12);
            std::vector<std::uint8_t> out(plain.size()), back(plain.size());
            cipher.EncryptBlocks(out.data(), plain.data(), 3);
            EXPECT_NE(out, plain);
            cipher.DecryptBlocks(back.data(), out.data(), 3);
            EXPECT_EQ(back, plain) << block << " " << keyLength;
            // Diffusion reaches the whole block: one input bit changes most
            // output bytes.
            auto flipped = plain;
            flipped[0] ^= 1;
            std::vector<std::uint8_t> out2(plain.size());
            cipher.EncryptBlocks(out2.data(), flipped.data(), 1);
            int same = 0;
            for (std::uint32_t i = 0; i < block; ++i) {
                same += out[i] == out2[i];
            }
            // Unrelated bytes agree by chance once in 256, about 0.1 matches in a 32-byte block,
            // so a limit of 4 leaves a wide margin.
            EXPECT_LT(same, 4);
        }
    }
}

// FIPS 197 fixes the block at 16 bytes, so its vectors cannot cover these sizes.
TEST(Rijndael, WideBlockKnownAnswers) {
    // Blocks of 24 and 32 bytes, plaintext bytes 00 01 02 ..., key bytes 80 81
    // 82 ...; answers from the mcrypt command (rijndael-192 and rijndael-256,
    // ECB, raw hexadecimal key), whose 16-byte block agrees with openssl.
    const struct {
        std::uint32_t block;
        std::size_t keyLength;
        const char* cipher;
    } cases[] = {
        {24, 16, "2b21de905374abe4fce795fa7e96a9c1260c626d3c5f01db"},
        {24, 24, "acbe3bb1d128ac5c8da3297bfe40906a9551230c70535395"},
        {24, 32, "b14d2b106d8d0a399397d673be1c18a12d7f142ee3484fdc"},
        {32, 16, "be153bb36d5c7ee37cd97330b0895b545f2fb0b19754ea0f15f5c3caef773579"},
        {32, 24, "4a42660d3ac24c8bcd6b9a642d7def6c451e3e8fb6bca4ddd85e5115cfe53598"},
        {32, 32, "110077cd92a44cec6ac66aa223750763d41e70f4481f2ecfd52a299c8e78780a"},
    };
    for (const auto& c : cases) {
        CRijndael cipher;
        ASSERT_EQ(cipher.SetParameters(c.block), 1u);
        std::vector<std::uint8_t> key(c.keyLength), plain(c.block);
        for (std::size_t i = 0; i < key.size(); ++i) {
            key[i] = static_cast<std::uint8_t>(0x80 + i);
        }
        for (std::size_t i = 0; i < plain.size(); ++i) {
            plain[i] = static_cast<std::uint8_t>(i);
        }
        ASSERT_EQ(cipher.SetKey(key.data(), key.size()), 1u);
        std::vector<std::uint8_t> out(c.block);
        ASSERT_EQ(cipher.EncryptBlocks(out.data(), plain.data(), 1), 1u);
        EXPECT_EQ(Hex(out), c.cipher) << c.block << " " << c.keyLength;
        ASSERT_EQ(cipher.DecryptBlocks(out.data(), out.data(), 1), 1u);
        EXPECT_EQ(out, plain) << c.block << " " << c.keyLength;
    }
}

TEST(Rijndael, ParametersAndKeyLengths) {
    CRijndael cipher;
    // The low 16 bits give the block size, the bits above them restrict the direction. 20 and 40
    // are refused, and so is 0x10011, whose low part is 17; afterwards the size is still 16.
    EXPECT_EQ(cipher.SetParameters(20), 0u);
    EXPECT_EQ(cipher.SetParameters(40), 0u);
    EXPECT_EQ(cipher.SetParameters(0x10000u | 16u | 1u), 0u);
    EXPECT_EQ(cipher.GetBlockSize(), 16u);
    const auto key = Pattern(20);
    EXPECT_EQ(cipher.SetKey(key.data(), 20), 0u);

    // 0x10018 is 0x10000 plus 24: enciphering only, with a 24-byte block.
    ASSERT_EQ(cipher.SetParameters(0x10018u), 1u);
    EXPECT_EQ(cipher.GetBlockSize(), 24u);
    ASSERT_EQ(cipher.SetKey(key.data(), 16), 1u);
    std::uint8_t block[24] = {};
    EXPECT_EQ(cipher.EncryptBlocks(block, block, 1), 1u);
    EXPECT_EQ(cipher.DecryptBlocks(block, block, 1), 0u);

    // 0x20010 is 0x20000 plus 16: deciphering only. With a count of 0 the forbidden direction
    // still returns 0 and the allowed one 1, so the direction matters even when there is nothing
    // to process.
    ASSERT_EQ(cipher.SetParameters(0x20010u), 1u);
    ASSERT_EQ(cipher.SetKey(key.data(), 16), 1u);
    EXPECT_EQ(cipher.EncryptBlocks(block, block, 0), 0u);
    EXPECT_EQ(cipher.DecryptBlocks(block, block, 0), 1u);

    ASSERT_EQ(cipher.SetParameters(0x30000u), 0u); // block size 0
    ASSERT_EQ(cipher.SetParameters(0x40010u), 1u); // neither direction
    EXPECT_EQ(cipher.EncryptBlocks(block, block, 1), 0u);
    EXPECT_EQ(cipher.DecryptBlocks(block, block, 1), 0u);
}

TEST(Rijndael, CountZeroWritesNothing) {
    CRijndael cipher;
    const auto key = Pattern(16);
    cipher.SetKey(key.data(), 16);
    std::uint8_t block[16] = {1, 2, 3};
    EXPECT_EQ(cipher.EncryptBlocks(block, block, 0), 1u);
    EXPECT_EQ(block[0], 1);
}

TEST(Camellia, Rfc3713Vectors) {
    CCamellia cipher;
    CheckVectors(cipher, kCamelliaVectors, std::size(kCamelliaVectors));
}

TEST(Camellia, RefusedKeyKeepsThePreviousKey) {
    CCamellia cipher;
    const auto key = cipher_test::FromHex(kCamelliaVectors[0].key);
    cipher.SetKey(key.data(), key.size());
    const auto bad = Pattern(20);
    // A refused key must not disturb the schedule in use; the first vector, enciphered afterwards,
    // shows that the old key still applies.
    EXPECT_EQ(cipher.SetKey(bad.data(), bad.size()), 0u);
    EXPECT_EQ(cipher.SetParameters(16), 0u);
    EXPECT_EQ(cipher.GetBlockSize(), 16u);
    auto block = cipher_test::FromHex(kCamelliaVectors[0].plain);
    cipher.EncryptBlocks(block.data(), block.data(), 1);
    EXPECT_EQ(Hex(block), kCamelliaVectors[0].cipher);
    const auto plain = Pattern(16 * 9, 5);
    std::vector<std::uint8_t> out(plain.size()), back(plain.size());
    cipher.EncryptBlocks(out.data(), plain.data(), 9);
    cipher.DecryptBlocks(back.data(), out.data(), 9);
    EXPECT_EQ(back, plain);
}

struct Rc4Vector {
    const char* key;
    // Entry k holds the 16 keystream bytes that start at kRc4Offsets[k], in hexadecimal.
    const char* stream[18];
};

// RFC 6229 keystream at offsets 0, 16, 240, 256, ... 4080, 4096 (computed
// with OpenSSL's RC4).
const Rc4Vector kRc4Vectors[] = {
#include "tests/crypto/cipher/rc4_vectors.inc"
};
// Order and count must match Rc4Vector::stream. The last window ends at 4096 + 16 = 4112, the
// buffer length used in the test.
const std::size_t kRc4Offsets[18] = {0,    16,   240,  256,  496,  512,  752,  768,  1008,
                                     1024, 1520, 1536, 2032, 2048, 3056, 3072, 4080, 4096};

TEST(RC4, Rfc6229KeystreamInBothDirections) {
    for (const auto& v : kRc4Vectors) {
        const auto key = cipher_test::FromHex(v.key);
        CRC4 cipher;
        ASSERT_EQ(cipher.SetKey(key.data(), key.size()), 1u);
        // RC4 combines data with the keystream by XOR, so zero input yields the keystream itself.
        std::vector<std::uint8_t> zeros(4112), enc(4112), dec(4112);
        cipher.EncryptBlocks(enc.data(), zeros.data(), zeros.size());
        // The deciphering state is independent: fed in odd pieces it gives
        // the same keystream.
        std::size_t pos = 0;
        // Pieces grow as 1, 4, 13, 40, 121, 364 and 1093, which makes 1636 bytes; the next would
        // be 3280 and is cut to the remaining 2476. The uneven sizes show that the state carries
        // over between calls.
        for (std::size_t piece = 1; pos < dec.size(); piece = piece * 3 + 1) {
            const std::size_t n = std::min(piece, dec.size() - pos);
            cipher.DecryptBlocks(dec.data() + pos, zeros.data() + pos, n);
            pos += n;
        }
        for (std::size_t k = 0; k < 18; ++k) {
            EXPECT_EQ(Hex(enc.data() + kRc4Offsets[k], 16), v.stream[k]) << v.key << " @" << kRc4Offsets[k];
        }
        // Covers the full 4112 bytes, including the stretches between the listed windows.
        EXPECT_EQ(enc, dec);
    }
}

TEST(RC4, RoundTripWithOneObjectAndRefusals) {
    CRC4 cipher;
    EXPECT_EQ(cipher.SetKey("k", 0), 0u);
    EXPECT_EQ(cipher.SetKey("key", 3), 1u);
    EXPECT_EQ(cipher.SetParameters(16), 0u);
    EXPECT_EQ(cipher.GetBlockSize(), 1u);
    const auto plain = Pattern(10);
    std::vector<std::uint8_t> data = plain;
    cipher.EncryptBlocks(data.data(), data.data(), data.size());
    EXPECT_NE(data, plain);
    // No new SetKey is needed: the deciphering state still stands at the start of the keystream,
    // whereas a state shared with enciphering would already be 10 bytes further on.
    cipher.DecryptBlocks(data.data(), data.data(), data.size());
    EXPECT_EQ(data, plain);
}

TEST(RC6, SubmissionVectors) {
    CRC6 cipher;
    CheckVectors(cipher, kRc6Vectors, std::size(kRc6Vectors));
}

TEST(RC6, KeyLengthCountsWholeWordsOnly) {
    const auto key = Pattern(24, 9);
    const auto plain = Pattern(16 * 4, 10);
    auto encipher = [&](std::size_t length) {
        CRC6 cipher;
        EXPECT_EQ(cipher.SetKey(key.data(), length), 1u);
        std::vector<std::uint8_t> out(plain.size());
        cipher.EncryptBlocks(out.data(), plain.data(), 4);
        return out;
    };
    // 20 to 23 bytes hold five whole 4-byte words and must give the same output, as 17 must match
    // 16. The sixth word at 24 has to change it.
    const auto twenty = encipher(20);
    for (std::size_t extra = 1; extra <= 3; ++extra) {
        EXPECT_EQ(encipher(20 + extra), twenty) << extra;
    }
    EXPECT_EQ(encipher(17), encipher(16));
    EXPECT_NE(encipher(24), twenty);

    CRC6 cipher;
    // Three bytes hold no whole word, so there is no key to set.
    EXPECT_EQ(cipher.SetKey(key.data(), 3), 0u);
    EXPECT_EQ(cipher.SetParameters(16), 0u);
    EXPECT_EQ(cipher.GetBlockSize(), 16u);
}

TEST(RC6, LongKeysRoundTrip) {
    // 4 bytes are a single word. With RC6's 20 rounds the schedule has 44 words, 176 bytes, so the
    // two longest keys hold more words than the schedule. The round trip shows that both
    // directions fit each other, not which key bytes count.
    for (std::size_t length : {4u, 40u, 1024u, 1500u}) {
        const auto key = Pattern(length, 13);
        CRC6 cipher;
        ASSERT_EQ(cipher.SetKey(key.data(), key.size()), 1u);
        const auto plain = Pattern(16 * 3, 14);
        std::vector<std::uint8_t> out(plain.size()), back(plain.size());
        cipher.EncryptBlocks(out.data(), plain.data(), 3);
        cipher.DecryptBlocks(back.data(), out.data(), 3);
        EXPECT_EQ(back, plain) << length;
    }
}

} // namespace
