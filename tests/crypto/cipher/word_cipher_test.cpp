/*
 * Runs three word-based block ciphers through the same checks and tests the fixed tables for
 * consistency. Cases supplies a maker for each cipher and the number of key bytes it uses; a test
 * then calls SetParameters, SetKey and the block functions in that order. Later tests cover what
 * sets the ciphers apart, such as the round count and the mixing between words.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "crypto/cipher/word_ciphers.h"
#include "crypto/cipher/word_tables.h"
#include "tests/crypto/cipher/test_util.h"

using namespace cipher_test;

namespace {

struct WordCase {
    const char* name;
    std::function<std::unique_ptr<IBlockCipher>()> make;
    // Number of leading key bytes that affect the result; longer keys are accepted and the rest is
    // ignored.
    std::size_t keyBytes;
};

std::vector<WordCase> Cases() {
    return {
        {"AddXor", [] { return std::unique_ptr<IBlockCipher>(new CAddXorCipher); }, 16},
        {"RotateXor", [] { return std::unique_ptr<IBlockCipher>(new CRotateXorCipher); }, 16},
        {"MultiRound", [] { return std::unique_ptr<IBlockCipher>(new CMultiRoundCipher); }, 32},
    };
}

TEST(WordCiphers, RoundTripForEveryBlockSizeAndKeyLength) {
    for (const auto& c : Cases()) {
        for (std::uint32_t block : {4u, 8u, 12u, 16u}) {
            // The lengths include an empty key, keys shorter than the used part, and 40 bytes,
            // which is more than any of the three ciphers uses.
            for (std::size_t keyLength : {0u, 5u, 16u, 20u, 32u, 40u}) {
                auto cipher = c.make();
                ASSERT_EQ(cipher->SetParameters(block), 1u);
                EXPECT_EQ(cipher->GetBlockSize(), block);
                const auto key = Pattern(keyLength, 21);
                EXPECT_EQ(cipher->SetKey(key.data(), key.size()), 1u);
                const auto plain = Pattern(block * 7, 22);
                std::vector<std::uint8_t> out(plain.size()), back(plain.size());
                EXPECT_EQ(cipher->EncryptBlocks(out.data(), plain.data(), 7), 1u);
                // Without this check a cipher that merely copied its input would pass the round
                // trip.
                EXPECT_NE(out, plain);
                EXPECT_EQ(cipher->DecryptBlocks(back.data(), out.data(), 7), 1u);
                EXPECT_EQ(back, plain) << c.name << " block " << block << " key " << keyLength;
                // In place as well.
                auto data = plain;
                cipher->EncryptBlocks(data.data(), data.data(), 7);
                EXPECT_EQ(data, out);
                cipher->DecryptBlocks(data.data(), data.data(), 7);
                EXPECT_EQ(data, plain);
            }
        }
    }
}

TEST(WordCiphers, OnlyTheUsedKeyBytesCount) {
    for (const auto& c : Cases()) {
        auto a = c.make();
        auto b = c.make();
        a->SetParameters(16);
        b->SetParameters(16);
        auto key = Pattern(c.keyBytes + 8, 31);
        a->SetKey(key.data(), key.size());
        // Changes a byte past the used part: for a 16-byte cipher, index 19 of a 24-byte key.
        key[c.keyBytes + 3] ^= 0xFF;
        b->SetKey(key.data(), key.size());
        const auto plain = Pattern(32, 32);
        std::vector<std::uint8_t> outA(32), outB(32);
        a->EncryptBlocks(outA.data(), plain.data(), 2);
        b->EncryptBlocks(outB.data(), plain.data(), 2);
        EXPECT_EQ(outA, outB) << c.name;
        // A changed byte within the used part changes the result, and a short
        // key is the same as its zero-padded form.
        key[c.keyBytes - 1] ^= 0x01;
        // The byte changed earlier is still different, but it has just been shown not to matter,
        // so a new result comes from the last used byte alone.
        b->SetKey(key.data(), key.size());
        b->EncryptBlocks(outB.data(), plain.data(), 2);
        EXPECT_NE(outA, outB) << c.name;
        auto shortKey = Pattern(5, 33);
        std::vector<std::uint8_t> padded(c.keyBytes, 0);
        std::copy(shortKey.begin(), shortKey.end(), padded.begin());
        // SetKey on a keyed object must replace the old key completely; stale bytes after the 5
        // given ones would make the two outputs differ.
        a->SetKey(shortKey.data(), shortKey.size());
        b->SetKey(padded.data(), padded.size());
        a->EncryptBlocks(outA.data(), plain.data(), 2);
        b->EncryptBlocks(outB.data(), plain.data(), 2);
        EXPECT_EQ(outA, outB) << c.name;
    }
}

// Each block is enciphered on its own: neither its position in the call nor the block before it
// may influence the result. Chaining is left to the modes.
TEST(WordCiphers, IdenticalBlocksInOneCallGiveIdenticalOutput) {
    for (const auto& c : Cases()) {
        auto cipher = c.make();
        cipher->SetParameters(12);
        cipher->SetKey("some key", 8);
        auto plain = Pattern(12, 41);
        plain.insert(plain.end(), plain.begin(), plain.end());
        std::vector<std::uint8_t> out(24);
        cipher->EncryptBlocks(out.data(), plain.data(), 2);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + 12, out.begin() + 12)) << c.name;
    }
}

TEST(WordCiphers, ParameterRefusalsChangeNothing) {
    for (const auto& c : Cases()) {
        auto cipher = c.make();
        EXPECT_EQ(cipher->GetBlockSize(), 4u);
        // Accepted block sizes are 4, 8, 12 and 16. A refused value returns 0 and leaves the
        // initial size of 4 in place.
        for (std::uint32_t bad : {0u, 2u, 6u, 20u, 32u}) {
            EXPECT_EQ(cipher->SetParameters(bad), 0u) << c.name << " " << bad;
        }
        EXPECT_EQ(cipher->GetBlockSize(), 4u);
    }
    CAddXorCipher addXor;
    // The block size is read from the low 16 bits, here 8, and this cipher ignores the upper half.
    EXPECT_EQ(addXor.SetParameters(0x7FFF0008u), 1u);
    EXPECT_EQ(addXor.GetBlockSize(), 8u);

    CMultiRoundCipher multi;
    EXPECT_EQ(multi.GetRounds(), CMultiRoundCipher::kDefaultRounds);
    // For this cipher the upper 16 bits carry the round count. A count of 2 is accepted but not
    // used: the rounds stay at the default.
    EXPECT_EQ(multi.SetParameters((2u << 16) | 8u), 1u);
    EXPECT_EQ(multi.GetRounds(), CMultiRoundCipher::kDefaultRounds);
    EXPECT_EQ(multi.SetParameters((20u << 16) | 8u), 1u);
    EXPECT_EQ(multi.GetRounds(), 20u);
    // 33 rounds is refused although block size 16 is valid by itself. Both halves must be checked
    // before either is stored, so the earlier 20 rounds and 8-byte block remain.
    EXPECT_EQ(multi.SetParameters((33u << 16) | 16u), 0u);
    EXPECT_EQ(multi.GetRounds(), 20u);
    EXPECT_EQ(multi.GetBlockSize(), 8u);
    EXPECT_EQ(multi.SetParameters((32u << 16) | 16u), 1u);
    EXPECT_EQ(multi.GetRounds(), 32u);
}

TEST(WordCiphers, MoreRoundsGiveADifferentCipher) {
    const auto plain = Pattern(16, 51);
    std::vector<std::uint8_t> out[2];
    for (int k = 0; k < 2; ++k) {
        CMultiRoundCipher cipher;
        // Rounds go in the upper half and the block size in the lower: 12 rounds with 16-byte
        // blocks is 12 * 65536 + 16 = 786448.
        cipher.SetParameters(((k ? 13u : 12u) << 16) | 16u);
        cipher.SetKey("key", 3);
        out[k].resize(16);
        cipher.EncryptBlocks(out[k].data(), plain.data(), 1);
        std::vector<std::uint8_t> back(16);
        cipher.DecryptBlocks(back.data(), out[k].data(), 1);
        EXPECT_EQ(back, plain);
    }
    EXPECT_NE(out[0], out[1]);
}

TEST(WordCiphers, WiderBlocksMixAcrossWords) {
    // The straddling step carries a change in one word into its neighbour;
    // a 4-byte block has only the per-word substitution step.
    CMultiRoundCipher cipher;
    cipher.SetParameters(8);
    cipher.SetKey("key", 3);
    auto a = Pattern(8, 61);
    auto b = a;
    b[0] ^= 1;
    std::uint8_t outA[8], outB[8];
    cipher.EncryptBlocks(outA, a.data(), 1);
    cipher.EncryptBlocks(outB, b.data(), 1);
    // Only the first word of the input differs, so a difference in bytes 4 to 7 shows that the
    // change crossed into the second word.
    EXPECT_FALSE(std::equal(outA + 4, outA + 8, outB + 4));

    CAddXorCipher addXor;
    addXor.SetParameters(8);
    addXor.SetKey("key", 3);
    addXor.EncryptBlocks(outA, a.data(), 1);
    addXor.EncryptBlocks(outB, b.data(), 1);
    // This cipher treats words separately, so the second word stays the same.
    EXPECT_TRUE(std::equal(outA + 4, outA + 8, outB + 4));
}

TEST(WordCiphers, FixedTablesArePermutationsWithPairedInverses) {
    using namespace word_tables;
    // With 256 entries of one byte each, having no repeats means that each value occurs exactly
    // once, so the table can be inverted.
    auto isPermutation = [](const std::uint8_t* t) {
        bool seen[256] = {};
        for (int i = 0; i < 256; ++i) {
            if (seen[t[i]]) {
                return false;
            }
            seen[t[i]] = true;
        }
        return true;
    };
    for (const auto& t : kKeySubstitution) {
        EXPECT_TRUE(isPermutation(t));
    }
    for (const auto& t : kBank) {
        EXPECT_TRUE(isPermutation(t));
    }
    for (const auto& entry : kSelector) {
        for (int p = 0; p < 4; ++p) {
            // These stop the test before an entry outside 0 to 7 is used as an index into kBank.
            ASSERT_LT(entry[p], 8);
            ASSERT_LT(entry[4 + p], 8);
            for (int x = 0; x < 256; ++x) {
                // Entries 0 to 3 of a selector name the forward tables and entries 4 to 7 their
                // inverses at the same position, so applying both must give x back.
                EXPECT_EQ(kBank[entry[4 + p]][kBank[entry[p]][x]], x);
            }
        }
    }
}

} // namespace
