// Throughput of the digests and ciphers on 1 MiB buffers, beside the same
// algorithms in OpenSSL's libcrypto; prints our/OpenSSL ratios at the end.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "crypto/cipher/camellia.h"
#include "crypto/cipher/cipher_mode.h"
#include "crypto/cipher/rc4.h"
#include "crypto/cipher/rc6.h"
#include "crypto/cipher/rijndael.h"
#include "crypto/hash/md5.h"
#include "crypto/hash/sha1.h"
#include "crypto/hash/sha2.h"

namespace {

// Times one pass over a shared 1 MiB buffer per iteration and reports iterations times kSize as
// bytes processed, from which the library derives bytes_per_second. RatioReporter collects those
// rates by benchmark name while the runs print, and main then joins them into the table. The names
// set at registration are the only link between a pair: the text before "/ours" and "/openssl"
// must be identical. The OpenSSL providers have to be loaded before the run, since the OpenSSL
// bodies fetch their algorithms by name.
constexpr std::size_t kSize = 1 << 20;

const std::vector<std::uint8_t>& Input() {
    // Built on the first call and kept for the whole run. The benchmark bodies call Input() before
    // their timed loop, so the fill is not measured.
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> v(kSize);
        for (std::size_t i = 0; i < v.size(); ++i) {
            // Only the low byte is kept. The product alone would repeat every 256 bytes; i >> 9
            // adds one more for each 512 bytes. Byte 2 is 262 - 256 = 6, while byte 512 is 0 + 1 =
            // 1.
            v[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
        }
        return v;
    }();
    return data;
}

// Sixteen bytes select the 128-bit variants, which must agree with the "-128-" names fetched from
// OpenSSL.
const std::uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const std::uint8_t kIv[16] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

template <class Hash> void OurDigest(benchmark::State& state) {
    const auto& in = Input();
    std::uint8_t out[64];
    for (auto _ : state) {
        // A new object per pass gives a fresh hash state, so construction and finalisation are
        // part of the measured time.
        Hash h;
        h.Update(in.data(), in.size());
        h.Final();
        h.GetDigest(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void OpenSslDigest(benchmark::State& state, const char* name) {
    const auto& in = Input();
    // Fetched once, outside the loop, so that the provider lookup is not timed. The result is null
    // when no loaded provider offers the name; returning then leaks nothing, as the context does
    // not exist yet.
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    if (md == nullptr) {
        state.SkipWithError("digest not available");
        return;
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, in.data(), in.size());
        EVP_DigestFinal_ex(ctx, out, &len);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// Runs either direction, chosen by encrypt, which must match the template used for the "ours" half
// of the pair.
void OpenSslCipher(benchmark::State& state, const char* name, bool encrypt) {
    const auto& in = Input();
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (cipher == nullptr) {
        state.SkipWithError("cipher not available");
        return;
    }
    // EVP_CipherUpdate may write up to a block more than its input; 32 spare bytes cover the
    // 16-byte blocks used here.
    std::vector<std::uint8_t> out(kSize + 32);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int len = 0;
        // Restarts from the same key and IV on each pass, so key set-up is timed. CBC reports an
        // IV length of 16 and gets kIv; ECB and RC4 report 0 and get null.
        EVP_CipherInit_ex(ctx, cipher, nullptr, kKey, EVP_CIPHER_get_iv_length(cipher) ? kIv : nullptr,
                          encrypt ? 1 : 0);
        // With padding on, decryption would hold back the last block for a final call. 1 MiB is
        // exactly 65536 blocks of 16 bytes, so with padding off the update alone handles all of
        // it.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size()));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// The input is the plain pattern, not real ciphertext, so the output means nothing and is not
// checked; only the speed matters.
template <class Cipher, class Mode> void OurModeDecrypt(benchmark::State& state) {
    const auto& in = Input();
    std::vector<std::uint8_t> out(kSize);
    Cipher cipher;
    cipher.SetKey(kKey, sizeof(kKey));
    // The mode is given the cipher's address. Declaring the cipher first means it is destroyed
    // last, after the mode.
    Mode mode(&cipher);
    for (auto _ : state) {
        // CBC carries its chaining value forward, so the IV is put back to start each pass alike.
        // The key stays set from before the loop.
        mode.SetIV(kIv, kIv);
        std::size_t produced = 0;
        mode.Decrypt(out.data(), &produced, in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// Follows the same steps as OurModeDecrypt. SetIV is called for ECB too, although that mode has no
// IV by definition, so one template serves any mode class.
template <class Cipher, class Mode> void OurModeEncrypt(benchmark::State& state) {
    const auto& in = Input();
    std::vector<std::uint8_t> out(kSize);
    Cipher cipher;
    cipher.SetKey(kKey, sizeof(kKey));
    Mode mode(&cipher);
    for (auto _ : state) {
        mode.SetIV(kIv, kIv);
        std::size_t produced = 0;
        mode.Encrypt(out.data(), &produced, in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void OurRc4(benchmark::State& state) {
    const auto& in = Input();
    std::vector<std::uint8_t> out(kSize);
    CRC4 cipher;
    for (auto _ : state) {
        // RC4's state advances with the data, so the key is set again to restart the keystream, as
        // the init call does in OpenSslCipher.
        cipher.SetKey(kKey, sizeof(kKey));
        cipher.EncryptBlocks(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

BENCHMARK(OurDigest<CSHA1>)->Name("SHA-1/ours");
// Name() replaces the default name built from the function and the capture label, so "sha1" never
// reaches the reporter.
BENCHMARK_CAPTURE(OpenSslDigest, sha1, "SHA1")->Name("SHA-1/openssl");
BENCHMARK(OurDigest<CSHA256>)->Name("SHA-256/ours");
BENCHMARK_CAPTURE(OpenSslDigest, sha256, "SHA256")->Name("SHA-256/openssl");
BENCHMARK(OurDigest<CMD5>)->Name("MD5/ours");
BENCHMARK_CAPTURE(OpenSslDigest, md5, "MD5")->Name("MD5/openssl");
BENCHMARK(OurModeDecrypt<CRijndael, CCbcMode>)->Name("Rijndael-128-CBC-decipher/ours");
BENCHMARK_CAPTURE(OpenSslCipher, aes, "AES-128-CBC", false)->Name("Rijndael-128-CBC-decipher/openssl");
BENCHMARK(OurModeEncrypt<CCamellia, CEcbMode>)->Name("Camellia-128-ECB-encipher/ours");
BENCHMARK_CAPTURE(OpenSslCipher, camellia, "CAMELLIA-128-ECB", true)->Name("Camellia-128-ECB-encipher/openssl");
BENCHMARK(OurRc4)->Name("RC4/ours");
BENCHMARK_CAPTURE(OpenSslCipher, rc4, "RC4", true)->Name("RC4/openssl");
// Has no OpenSSL partner, so its row in the table shows dashes.
BENCHMARK(OurModeDecrypt<CRC6, CCbcMode>)->Name("RC6-CBC-decipher/ours");

// Console output plus a record of each benchmark's bytes per second.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // The base call keeps the normal console output. A run that was skipped with an error is not
    // recorded, and a later run of the same name replaces the earlier rate.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end() && !run.error_occurred) {
                rates[run.benchmark_name()] = it->second.value;
            }
        }
    }
    // Being ordered by name, the map also sets the order of the rows in main's table.
    std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char** argv) {
    // RC4 lives in OpenSSL 3's legacy provider.
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Loading any provider explicitly stops OpenSSL from loading the default one by itself, so
    // without this line the SHA, MD5 and AES fetches would fail.
    OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // Passing a reporter replaces the library's own display reporter, which is why RatioReporter
    // derives from the console one.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-28s %12s %12s %8s\n", "algorithm", "ours MB/s", "OpenSSL MB/s", "ratio");
    for (const auto& [name, rate] : reporter.rates) {
        // Rows start from the "ours" entries: "MD5/ours" gives "MD5", which is looked up as
        // "MD5/openssl". An OpenSSL result without a partner gets no row.
        const auto slash = name.find("/ours");
        if (slash == std::string::npos) {
            continue;
        }
        const std::string algorithm = name.substr(0, slash);
        const auto other = reporter.rates.find(algorithm + "/openssl");
        if (other == reporter.rates.end()) {
            std::printf("%-28s %12.1f %12s %8s\n", algorithm.c_str(), rate / 1e6, "-", "-");
        } else {
            // MB is 10^6 bytes. Rates of 500e6 and 2000e6 print as 500.0, 2000.0 and 0.25; a ratio
            // above 1 means ours is faster.
            std::printf("%-28s %12.1f %12.1f %8.2f\n", algorithm.c_str(), rate / 1e6, other->second / 1e6,
                        rate / other->second);
        }
    }
    benchmark::Shutdown();
    // A provider that failed to load is null and is passed over; its algorithms were then reported
    // as not available.
    if (legacy != nullptr) {
        OSSL_PROVIDER_unload(legacy);
    }
    if (standard != nullptr) {
        OSSL_PROVIDER_unload(standard);
    }
    return 0;
}
