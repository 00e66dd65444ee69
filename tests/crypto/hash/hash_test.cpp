/*
 * Checks the hash classes, mostly through the IHash objects that CreateHash returns for numeric
 * ids. The usual order is Update any number of times, Final once, then reading, folding or
 * comparing the digest. HashPaths runs the known vectors with processor acceleration off and on,
 * switching a global setting through AccelScope. Other tests cover reuse after Init, the effect of
 * a repeated Final, and digests folded to another length.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crypto/hash/cpu_accel.h"
#include "crypto/hash/create_hash.h"
#include "crypto/hash/md5.h"
#include "crypto/hash/sha1.h"
#include "crypto/hash/sha2.h"
#include "crypto/hash/whirlpool.h"

namespace {

// The message is text repeated repeat times, which keeps long inputs small in the table. A repeat
// of 0 gives the empty message.
struct HashVector {
    int id;
    const char* text;
    std::size_t repeat;
    const char* hex;
};

// Digests computed with Python's hashlib and the openssl command.
#include "tests/crypto/hash/hash_vectors.inc"

std::string Hex(const std::uint8_t* p, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string DigestHex(IHash& h) {
    // 64 bytes hold the longest digest the factory test lists; only the first GetDigestSize()
    // bytes are printed.
    std::uint8_t out[64] = {};
    h.GetDigest(out);
    return Hex(out, h.GetDigestSize());
}

std::string Message(const HashVector& v) {
    std::string m;
    for (std::size_t i = 0; i < v.repeat; ++i) {
        m += v.text;
    }
    return m;
}

// Runs a test once with the processor's instructions and once without.
class AccelScope {
public:
    explicit AccelScope(bool on) { crypto_accel::SetEnabled(on); }
    // Turns acceleration back on instead of restoring an earlier state, so scopes must not be
    // nested: the end of an inner one would undo an outer AccelScope(false).
    ~AccelScope() { crypto_accel::SetEnabled(true); }
};

class HashPaths : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // The skip returns before a scope exists, and GoogleTest then does not run the test body.
        // The portable variant runs on every processor.
        if (GetParam() && !crypto_accel::HasShaExtensions()) {
            GTEST_SKIP() << "processor lacks the SHA extensions";
        }
        m_scope = std::make_unique<AccelScope>(GetParam());
    }
    // Lives as long as the fixture, so the setting holds for the whole test body and is reset
    // before the next test.
    std::unique_ptr<AccelScope> m_scope;
};

TEST_P(HashPaths, PublishedVectorsInOneUpdate) {
    for (const auto& v : kHashVectors) {
        std::unique_ptr<IHash> h(CreateHash(v.id));
        ASSERT_NE(h, nullptr);
        const std::string m = Message(v);
        h->Update(m.data(), m.size());
        h->Final();
        EXPECT_EQ(DigestHex(*h), v.hex) << "id " << v.id << " length " << m.size();
    }
}

TEST_P(HashPaths, PiecesOfAnySizeGiveTheSameDigest) {
    // The zeros check that an empty Update changes nothing. The first 64-byte piece starts at
    // offset 1 + 3 + 7 = 11, so it crosses a block boundary instead of filling one block neatly.
    const std::size_t pieces[] = {0, 1, 3, 0, 7, 64, 13, 128, 0, 55, 200};
    for (const auto& v : kHashVectors) {
        if (v.repeat > 1000) {
            continue;
        }
        const std::string m = Message(v);
        std::unique_ptr<IHash> h(CreateHash(v.id));
        std::size_t pos = 0;
        // Cycles through the sizes and shortens the last piece to fit. An empty message skips the
        // loop, so Final runs with no Update before it.
        for (std::size_t k = 0; pos < m.size(); ++k) {
            const std::size_t n = std::min(pieces[k % std::size(pieces)], m.size() - pos);
            h->Update(m.data() + pos, n);
            pos += n;
        }
        h->Final();
        EXPECT_EQ(DigestHex(*h), v.hex) << "id " << v.id << " length " << m.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Hash, HashPaths, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Accelerated" : "Portable"; });

TEST(Hash, AcceleratedTransformsMatchPortableOnEveryLength) {
    if (!crypto_accel::HasShaExtensions()) {
        GTEST_SKIP() << "processor lacks the SHA extensions";
    }
    std::vector<std::uint8_t> data(700);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // 131 is odd, so the data runs through all 256 byte values before it repeats.
        data[i] = static_cast<std::uint8_t>(i * 131 + 7);
    }
    for (int id : {HASH_ID_SHA1, HASH_ID_SHA256, HASH_ID_SHA224}) {
        // 9 shares no factor with the 64-byte block, so the lengths 0 to 693 leave every possible
        // remainder for the padding code.
        for (std::size_t len = 0; len <= data.size(); len += 9) {
            std::string digests[2];
            for (int on = 0; on < 2; ++on) {
                // Covers one pass only, so the setting is back on before the digests are compared.
                AccelScope scope(on != 0);
                std::unique_ptr<IHash> h(CreateHash(id));
                h->Update(data.data(), len);
                h->Final();
                digests[on] = DigestHex(*h);
            }
            EXPECT_EQ(digests[0], digests[1]) << "id " << id << " length " << len;
        }
    }
}

TEST(Hash, FactoryIdsAndDigestSizes) {
    const struct {
        int id;
        std::uint64_t size;
    } known[] = {{1, 16}, {2, 20}, {3, 20}, {8, 32}, {9, 48}, {10, 64}, {11, 28}, {12, 64}};
    for (const auto& k : known) {
        std::unique_ptr<IHash> h(CreateHash(k.id));
        ASSERT_NE(h, nullptr) << k.id;
        EXPECT_EQ(h->GetDigestSize(), k.size) << k.id;
    }
    // Gaps between the known ids, values past the end and a negative one must all give null
    // instead of some default hash.
    for (int id : {0, 4, 5, 6, 7, 13, 14, 100, -1}) {
        std::unique_ptr<IHash> h(CreateHash(id));
        EXPECT_EQ(h, nullptr) << id;
    }
}

TEST(Hash, InitAfterFinalStartsAFreshMessage) {
    for (int id : {1, 2, 3, 8, 9, 10, 11, 12}) {
        std::unique_ptr<IHash> fresh(CreateHash(id));
        fresh->Update("abc", 3);
        fresh->Final();
        std::unique_ptr<IHash> reused(CreateHash(id));
        const std::string junk(300, 'x');
        // 295 bytes fill no whole number of 64 or 128 byte blocks, so Init has a partly filled
        // buffer to clear as well as the state and length.
        reused->Update(junk.data(), junk.size() - 5);
        reused->Final();
        reused->Init();
        reused->Update("abc", 3);
        reused->Final();
        EXPECT_EQ(DigestHex(*reused), DigestHex(*fresh)) << id;
    }
}

TEST(Hash, SecondFinalPadsAgain) {
    CSHA256 h;
    h.Update("abc", 3);
    h.Final();
    const std::string first = DigestHex(h);
    // Final changes the state each time, so it must be called once per message; call Init before
    // hashing another.
    h.Final();
    EXPECT_NE(DigestHex(h), first);
}

TEST(Hash, FoldedSha256OfAbc) {
    CSHA256 h;
    h.Update("abc", 3);
    h.Final();
    std::uint8_t folded[40];
    h.FoldDigest(folded, 16);
    // Digest byte i is XORed into position i % 16. The first byte is 0xBA ^ 0xB0 = 0x0A, from
    // digest bytes 0 and 16.
    EXPECT_EQ(Hex(folded, 16), "0a7b771c1916b576f551bfbfafae378e");
    h.FoldDigest(folded, 32);
    EXPECT_EQ(Hex(folded, 32), DigestHex(h));
    // The fill proves that FoldDigest itself writes the eight zero bytes beyond the 32-byte
    // digest.
    std::memset(folded, 0xAA, sizeof(folded));
    h.FoldDigest(folded, 40);
    EXPECT_EQ(Hex(folded, 40), DigestHex(h) + std::string(16, '0'));

    std::uint8_t value[16];
    h.FoldDigest(value, 16);
    EXPECT_TRUE(h.CompareFolded(value, 16));
    value[5] ^= 0x10;
    EXPECT_FALSE(h.CompareFolded(value, 16));

    std::uint8_t digest[32];
    h.GetDigest(digest);
    EXPECT_TRUE(h.Compare(digest));
    digest[31] ^= 1;
    EXPECT_FALSE(h.Compare(digest));
}

TEST(Hash, FoldingOfShorterAndLongerDigests) {
    for (int id : {HASH_ID_MD5, HASH_ID_SHA1, HASH_ID_WHIRLPOOL}) {
        std::unique_ptr<IHash> h(CreateHash(id));
        h->Update("fold", 4);
        h->Final();
        std::uint8_t digest[64];
        h->GetDigest(digest);
        std::uint8_t expected[16] = {};
        for (std::uint64_t i = 0; i < h->GetDigestSize(); ++i) {
            // SHA-1 has 20 bytes, so bytes 16 to 19 land on 0 to 3 and the rest stay as they are.
            // MD5 fits exactly and is unchanged, while Whirlpool folds four layers.
            expected[i % 16] ^= digest[i];
        }
        std::uint8_t folded[16];
        h->FoldDigest(folded, 16);
        EXPECT_EQ(Hex(folded, 16), Hex(expected, 16)) << id;
        if (id == HASH_ID_MD5) {
            EXPECT_EQ(Hex(folded, 16), Hex(digest, 16));
        }
        if (id == HASH_ID_SHA1) {
            EXPECT_EQ(folded[0], digest[0] ^ digest[16]);
            EXPECT_EQ(folded[4], digest[4]);
        }
    }
}

TEST(Hash, CompareFoldedRefusesLengthsOutsideTheScratchBuffer) {
    CSHA512 h;
    h.Final();
    // Has room for the longest length asked for, so the refusals below depend on the length
    // argument alone.
    std::uint8_t value[65] = {};
    EXPECT_FALSE(h.CompareFolded(value, 0));
    EXPECT_FALSE(h.CompareFolded(value, 65));
}

} // namespace
