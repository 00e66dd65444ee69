/*
 * Checks four block cipher modes for known answers, streaming in pieces, zero padding, chaining
 * and in-place use. A test keys a cipher first, wraps it with MakeMode, sets the starting values
 * with SetIV where they matter, and often pushes data through Stream, which feeds pieces and
 * gathers the output. A mode works on the caller's cipher through a pointer, so the cipher must
 * outlive it, and state inside the cipher, such as an RC4 keystream, is shared by the modes built
 * on it. One mode object keeps separate chaining values and waiting bytes for encryption and
 * decryption.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "crypto/cipher/cipher_mode.h"
#include "crypto/cipher/rc4.h"
#include "crypto/cipher/rc6.h"
#include "crypto/cipher/rijndael.h"
#include "crypto/cipher/word_ciphers.h"
#include "tests/crypto/cipher/test_util.h"

using namespace cipher_test;

namespace {

// Passes calls to a real cipher and counts them.
class CountingCipher : public IBlockCipher {
public:
    // The wrapped cipher is held by reference and must outlive the wrapper. It can be keyed
    // beforehand, since the wrapper keeps no key or block size of its own.
    explicit CountingCipher(IBlockCipher& inner) : m_inner(inner) {}
    std::uint32_t SetKey(const void* key, std::size_t length) override { return m_inner.SetKey(key, length); }
    std::uint32_t SetParameters(std::uint32_t p) override { return m_inner.SetParameters(p); }
    std::uint32_t GetBlockSize() override { return m_inner.GetBlockSize(); }
    std::uint32_t EncryptBlocks(void* out, const void* in, std::size_t count) override {
        ++encryptCalls;
        return m_inner.EncryptBlocks(out, in, count);
    }
    std::uint32_t DecryptBlocks(void* out, const void* in, std::size_t count) override {
        ++decryptCalls;
        return m_inner.DecryptBlocks(out, in, count);
    }
    // Counts calls, not blocks: one call with count 4 adds one. The number depends on how a mode
    // groups its blocks, so the test compares it with zero and not with an exact figure.
    int encryptCalls = 0;
    int decryptCalls = 0;

private:
    IBlockCipher& m_inner;
};

// The order is relied on: tests cast 0 to 3 to Mode, kModeNames is indexed by the same numbers,
// and a loop starting at 1 skips ECB.
enum class Mode { Ecb, Cbc, Cfb, Ofb };

// The returned mode does not take ownership of the cipher; several tests pass the address of a
// local object.
std::unique_ptr<CCipherMode> MakeMode(Mode mode, IBlockCipher* cipher) {
    switch (mode) {
    case Mode::Ecb:
        return std::make_unique<CEcbMode>(cipher);
    case Mode::Cbc:
        return std::make_unique<CCbcMode>(cipher);
    case Mode::Cfb:
        return std::make_unique<CCfbMode>(cipher);
    // Ofb lands here, which also gives the function a result for a value outside the enumeration.
    default:
        return std::make_unique<COfbMode>(cipher);
    }
}

const char* kModeNames[] = {"ECB", "CBC", "CFB", "OFB"};

// Feeds the input through one direction of the mode, taking piece sizes from the list in rotation,
// and returns the bytes produced. The list must not be empty, and it needs a nonzero size or the
// loop would never advance. With finish false, bytes of an incomplete last block stay waiting in
// the mode.
std::vector<std::uint8_t> Stream(CCipherMode& mode, bool encrypt, const std::vector<std::uint8_t>& in,
                                 const std::vector<std::size_t>& pieces, bool finish) {
    // Finishing can make the output longer than the input, for example 32 bytes from 17 with a
    // 16-byte block, so the buffer has spare room.
    std::vector<std::uint8_t> out(in.size() + 64);
    std::size_t written = 0, pos = 0;
    std::size_t k = 0;
    // The body runs before the test, so an empty input still reaches the mode once with length 0.
    do {
        // The last piece is clipped to what is left: sizes {5, 17, 3} split 64 bytes into 5, 17,
        // 3, 5, 17, 3, 5 and 9.
        const std::size_t n = std::min(pieces[k++ % pieces.size()], in.size() - pos);
        // The mode has to overwrite this value even when it produces nothing; a count left at 99
        // would shift the write position and spoil the result.
        std::size_t produced = 99;
        const auto r = encrypt ? mode.Encrypt(out.data() + written, &produced, in.data() + pos, n)
                               : mode.Decrypt(out.data() + written, &produced, in.data() + pos, n);
        EXPECT_EQ(r, 1u);
        written += produced;
        pos += n;
    } while (pos < in.size());
    if (finish) {
        std::size_t produced = 99;
        EXPECT_EQ(encrypt ? mode.FinishEncrypt(out.data() + written, &produced)
                          : mode.FinishDecrypt(out.data() + written, &produced),
                  1u);
        written += produced;
    }
    out.resize(written);
    return out;
}

TEST(CipherModes, OpenSslKnownAnswersForChainedModes) {
    // AES-128 over the bytes 0..63, computed with openssl enc -nopad.
    const struct {
        // CFB and OFB agree in their first 16 bytes because both XOR the first plaintext block
        // with the enciphered IV. They part at the second block, where CFB feeds back ciphertext
        // and OFB feeds back the cipher's own output.
        Mode mode;
        const char* cipher;
    } cases[] = {
        {Mode::Cbc, "7df76b0c1ab899b33e42f047b91b546f1caa8018c80b15b8e7aea82794adcb00bbc1e295910b9de4f1358dcb4213bdd8"
                    "eefa3154215f4709af46573fc8cb07b9"},
        {Mode::Cfb, "50ff65cf9d6834b1d2003de297a2e26f73b15dd3f6575d3e4994d4ca738acb36571768c63b6c1615e50df1cae3ec6ccc"
                    "c8679a2c70fa7ef10272389c545aa625"},
        {Mode::Ofb, "50ff65cf9d6834b1d2003de297a2e26fc9b5c8c91c8735887392276d9cfc486b87a93b7b1b262ec08e961c9a1447910c"
                    "f6e2735e1d236a58f3b76b991b87a771"},
    };
    const auto key = cipher_test::FromHex("2b7e151628aed2a6abf7158809cf4f3c");
    const auto iv = cipher_test::FromHex("000102030405060708090a0b0c0d0e0f");
    std::vector<std::uint8_t> plain(64);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        plain[i] = static_cast<std::uint8_t>(i);
    }
    for (bool accel : {false, true}) {
        // Set before the cipher is created, so that key setup and block processing both run under
        // the chosen setting.
        AccelScope scope(accel);
        for (const auto& c : cases) {
            CRijndael aes;
            aes.SetKey(key.data(), key.size());
            auto mode = MakeMode(c.mode, &aes);
            // SetIV takes one starting value for each direction.
            mode->SetIV(iv.data(), iv.data());
            EXPECT_EQ(Hex(Stream(*mode, true, plain, {64}, true)), c.cipher);
            // The same object deciphers from the IV although its encryption side has already moved
            // on by four blocks. The uneven pieces also make blocks straddle calls.
            EXPECT_EQ(Stream(*mode, false, cipher_test::FromHex(c.cipher), {5, 17, 3}, true), plain);
        }
    }
}

// Ciphers of several block sizes for the round trips.
struct CipherCase {
    const char* name;
    // Returns a new, already keyed cipher on each call, so that one test step cannot inherit
    // keystream state from another.
    std::function<std::unique_ptr<IBlockCipher>()> make;
};

// Entries that choose a block size call SetParameters before SetKey; in Rijndael the amount of
// expanded key depends on the block size. The key lengths leave out the terminating zero of the
// literals.
std::vector<CipherCase> Ciphers() {
    return {
        {"Rijndael16",
         [] {
             auto c = std::make_unique<CRijndael>();
             c->SetKey("0123456789abcdef", 16);
             return std::unique_ptr<IBlockCipher>(std::move(c));
         }},
        {"Rijndael32",
         [] {
             auto c = std::make_unique<CRijndael>();
             c->SetParameters(32);
             c->SetKey("0123456789abcdef01234567", 24);
             return std::unique_ptr<IBlockCipher>(std::move(c));
         }},
        {"RC6",
         [] {
             auto c = std::make_unique<CRC6>();
             c->SetKey("0123456789abcdef", 16);
             return std::unique_ptr<IBlockCipher>(std::move(c));
         }},
        {"MultiRound12",
         [] {
             auto c = std::make_unique<CMultiRoundCipher>();
             c->SetParameters(12);
             c->SetKey("key", 3);
             return std::unique_ptr<IBlockCipher>(std::move(c));
         }},
        {"RC4",
         [] {
             auto c = std::make_unique<CRC4>();
             c->SetKey("key", 3);
             return std::unique_ptr<IBlockCipher>(std::move(c));
         }},
    };
}

TEST(CipherModes, RoundTripsOverWholeAndPartialLengths) {
    const auto iv = Pattern(32, 77);
    for (const auto& c : Ciphers()) {
        for (int m = 0; m < 4; ++m) {
            // The lengths fall on and around block boundaries: 24 is whole for 12-byte blocks but
            // partial for 16-byte ones, and 96 is whole for blocks of 12, 16 and 32 bytes.
            for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 24u, 47u, 96u, 100u, 333u}) {
                auto cipher = c.make();
                const std::size_t bs = cipher->GetBlockSize();
                auto mode = MakeMode(static_cast<Mode>(m), cipher.get());
                mode->SetIV(iv.data(), iv.data());
                const auto plain = Pattern(length, static_cast<unsigned>(length));
                const auto enc = Stream(*mode, true, plain, {7, 1, 30}, true);
                // Rounds up to whole blocks: 17 bytes become 32 with a 16-byte block and 24 with a
                // 12-byte block, while 0 stays 0. With a block size of 1 the length is unchanged.
                const std::size_t padded = (length + bs - 1) / bs * bs;
                ASSERT_EQ(enc.size(), padded) << c.name << " " << kModeNames[m] << " " << length;
                // A stream cipher under a feedback mode advances its one
                // enciphering state in both directions: decipher with a fresh
                // object.
                auto decipher = c.make();
                auto decMode = MakeMode(static_cast<Mode>(m), decipher.get());
                decMode->SetIV(iv.data(), iv.data());
                const auto dec = Stream(*decMode, false, enc, {3, 50}, true);
                // This must stop the test on a mismatch, because the checks below read dec up to
                // the padded length.
                ASSERT_EQ(dec.size(), padded);
                EXPECT_TRUE(std::equal(plain.begin(), plain.end(), dec.begin()))
                    << c.name << " " << kModeNames[m] << " " << length;
                // The finishing call completes the stream with zero bytes.
                for (std::size_t i = length; i < padded; ++i) {
                    EXPECT_EQ(dec[i], 0) << c.name << " " << kModeNames[m];
                }
                // Splitting the input differently gives the same ciphertext.
                auto cipher2 = c.make();
                auto mode2 = MakeMode(static_cast<Mode>(m), cipher2.get());
                mode2->SetIV(iv.data(), iv.data());
                // Needs its own cipher as well as its own mode, since the first RC4 object has
                // already advanced its keystream.
                EXPECT_EQ(Stream(*mode2, true, plain, {length == 0 ? 1 : length}, true), enc);
            }
        }
    }
}

TEST(CipherModes, BufferingAndFinishingRules) {
    for (int m = 0; m < 4; ++m) {
        CRijndael aes;
        aes.SetKey("0123456789abcdef", 16);
        auto mode = MakeMode(static_cast<Mode>(m), &aes);
        std::uint8_t out[64];
        const auto in = Pattern(64);
        std::size_t produced = 99;
        // Empty input succeeds and must still set the count to 0.
        EXPECT_EQ(mode->Encrypt(out, &produced, in.data(), 0), 1u);
        EXPECT_EQ(produced, 0u);
        mode->Encrypt(out, &produced, in.data(), 10);
        EXPECT_EQ(produced, 0u);
        // The 10 waiting bytes and these 6 fill one block, which comes out at once and leaves
        // nothing for the finishing call to pad.
        mode->Encrypt(out, &produced, in.data() + 10, 6);
        EXPECT_EQ(produced, 16u);
        mode->FinishEncrypt(out, &produced);
        EXPECT_EQ(produced, 0u);

        mode = MakeMode(static_cast<Mode>(m), &aes);
        // Of 20 bytes, 16 leave as a whole block and 4 wait until finishing pads them to a second
        // block.
        mode->Encrypt(out, &produced, in.data(), 20);
        EXPECT_EQ(produced, 16u);
        mode->FinishEncrypt(out + 16, &produced);
        EXPECT_EQ(produced, 16u);
        // The last block is the 4 waiting bytes and 12 zero bytes.
        std::uint8_t back[32];
        auto check = MakeMode(static_cast<Mode>(m), &aes);
        // No IV was set on either object, so both chains start from the same value and the fresh
        // mode can decipher the other's output.
        check->Decrypt(back, &produced, out, 32);
        EXPECT_EQ(produced, 32u);
        EXPECT_TRUE(std::equal(back, back + 20, in.begin()));
        for (int i = 20; i < 32; ++i) {
            EXPECT_EQ(back[i], 0);
        }
        // The chaining value is not reset by finishing: the stream continues.
        mode->Encrypt(out, &produced, in.data(), 16);
        EXPECT_EQ(produced, 16u);
    }
}

// With a one-byte block each input byte is already a whole block, so 3 bytes in give 3 out and
// finishing has nothing to add. The modes share one RC4 object, which is harmless here because
// lengths are compared and not contents.
TEST(CipherModes, ByteCipherNeverBuffers) {
    CRC4 rc4;
    rc4.SetKey("key", 3);
    for (int m = 0; m < 4; ++m) {
        auto mode = MakeMode(static_cast<Mode>(m), &rc4);
        std::uint8_t out[8];
        std::size_t produced = 0;
        mode->Encrypt(out, &produced, "abc", 3);
        EXPECT_EQ(produced, 3u);
        mode->FinishEncrypt(out, &produced);
        EXPECT_EQ(produced, 0u);
        mode->FinishDecrypt(out, &produced);
        EXPECT_EQ(produced, 0u);
    }
}

TEST(CipherModes, SetIVDiscardsWaitingPartialBlocks) {
    const auto iv = Pattern(16, 3);
    for (int m = 0; m < 4; ++m) {
        CRijndael aes;
        aes.SetKey("0123456789abcdef", 16);
        auto mode = MakeMode(static_cast<Mode>(m), &aes);
        const auto in = Pattern(32);
        std::uint8_t out[48];
        std::size_t produced = 0;
        // Leaves 5 bytes waiting on the encryption side and 7 on the decryption side, so that
        // SetIV has both buffers to clear.
        mode->Encrypt(out, &produced, in.data(), 5);
        mode->Decrypt(out, &produced, in.data(), 7);
        EXPECT_EQ(mode->SetIV(iv.data(), iv.data()), 1u);
        // A leftover byte would be padded here and come out as a 16-byte block, so a count of 0
        // shows that the buffer was emptied.
        mode->FinishEncrypt(out, &produced);
        EXPECT_EQ(produced, 0u);
        mode->FinishDecrypt(out, &produced);
        EXPECT_EQ(produced, 0u);
        mode->Encrypt(out, &produced, in.data(), 16);
        EXPECT_EQ(produced, 16u);
        // Same as a fresh object with the same IV.
        auto fresh = MakeMode(static_cast<Mode>(m), &aes);
        fresh->SetIV(iv.data(), iv.data());
        std::uint8_t expected[16];
        fresh->Encrypt(expected, &produced, in.data(), 16);
        EXPECT_TRUE(std::equal(out, out + 16, expected)) << kModeNames[m];
    }
}

TEST(CipherModes, ChainingStartsFromZeroAndEcbRepeats) {
    CRijndael aes;
    aes.SetKey("0123456789abcdef", 16);
    const std::vector<std::uint8_t> twice(32, 0x5A);
    std::uint8_t zeroIv[16] = {};
    // Starts at 1 because ECB has no chaining value to compare.
    for (int m = 1; m < 4; ++m) {
        auto implicit = MakeMode(static_cast<Mode>(m), &aes);
        auto explicitIv = MakeMode(static_cast<Mode>(m), &aes);
        explicitIv->SetIV(zeroIv, zeroIv);
        // A mode that never had SetIV called must behave as if given a zero IV.
        EXPECT_EQ(Stream(*implicit, true, twice, {32}, false), Stream(*explicitIv, true, twice, {32}, false));
    }
    CEcbMode ecb(&aes);
    const auto iv = Pattern(16);
    ecb.SetIV(iv.data(), iv.data());
    const auto out = Stream(ecb, true, twice, {32}, false);
    // Equal plaintext blocks give equal ciphertext blocks even with an IV set, and the comparison
    // with a direct EncryptBlocks call below shows that ECB ignores the IV.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 16, out.begin() + 16));
    std::uint8_t single[16];
    aes.EncryptBlocks(single, twice.data(), 1);
    EXPECT_TRUE(std::equal(single, single + 16, out.begin()));
    CCbcMode cbc(&aes);
    const auto chained = Stream(cbc, true, twice, {32}, false);
    // CBC XORs the second block with the first ciphertext block before enciphering, so equal
    // plaintext blocks no longer give equal output.
    EXPECT_FALSE(std::equal(chained.begin(), chained.begin() + 16, chained.begin() + 16));
}

TEST(CipherModes, FeedbackModesOnlyUseTheEncipheringDirection) {
    CRijndael aes;
    aes.SetKey("0123456789abcdef", 16);
    for (Mode m : {Mode::Cfb, Mode::Ofb}) {
        // Created anew for each mode, so the counts start from zero.
        CountingCipher counting(aes);
        auto mode = MakeMode(m, &counting);
        const auto plain = Pattern(100);
        const auto enc = Stream(*mode, true, plain, {100}, true);
        Stream(*mode, false, enc, {100}, true);
        EXPECT_EQ(counting.decryptCalls, 0);
        EXPECT_GT(counting.encryptCalls, 0);
    }
    // OFB deciphers with the enciphering transform.
    COfbMode ofb(&aes);
    const auto plain = Pattern(48);
    // Both directions of one object can be compared because each has its own chaining value, and
    // both start from zero. OFB XORs the same keystream either way, so the results match.
    EXPECT_EQ(Stream(ofb, false, plain, {48}, false), Stream(ofb, true, plain, {48}, false));
}

// Output may overwrite the input buffer. This is delicate when CBC and CFB decipher, since the
// ciphertext block needed for the next step must be kept before plaintext replaces it. The check
// covers ten blocks, with acceleration off and on.
TEST(CipherModes, InPlaceOperationForEveryMode) {
    const auto iv = Pattern(16, 5);
    const auto plain = Pattern(160, 6);
    for (bool accel : {false, true}) {
        AccelScope scope(accel);
        for (int m = 0; m < 4; ++m) {
            CRijndael aes;
            aes.SetKey("0123456789abcdef", 16);
            auto separate = MakeMode(static_cast<Mode>(m), &aes);
            separate->SetIV(iv.data(), iv.data());
            const auto expected = Stream(*separate, true, plain, {160}, false);

            auto mode = MakeMode(static_cast<Mode>(m), &aes);
            mode->SetIV(iv.data(), iv.data());
            auto data = plain;
            std::size_t produced = 0;
            mode->Encrypt(data.data(), &produced, data.data(), data.size());
            EXPECT_EQ(data, expected) << kModeNames[m];
            // Uses the untouched decryption chain of the same object, which still starts from the
            // IV.
            mode->Decrypt(data.data(), &produced, data.data(), data.size());
            EXPECT_EQ(data, plain) << kModeNames[m];
        }
    }
}

TEST(CipherModes, GetCipherReturnsTheWrappedCipher) {
    CRC6 rc6;
    CCfbMode mode(&rc6);
    // Compares addresses: the mode must hand back the caller's own object, not a copy.
    EXPECT_EQ(mode.GetCipher(), &rc6);
}

} // namespace
