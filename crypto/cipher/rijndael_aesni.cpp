// Rijndael with 16-byte blocks through the processor's AES instructions.
// Compiled with per-function target attributes; callers check
// crypto_accel::UseAes() first.

#include "crypto/cipher/rijndael.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// The attribute covers one function at a time, so LoadKeys needs it too: its byte shuffle is an
// SSSE3 instruction, and inlining it requires callers with a matching target.
#define AES_TARGET __attribute__((target("aes,sse4.1,ssse3")))

namespace rijndael_detail {
namespace {

// The schedule holds big-endian words; the instructions want the bytes in
// order, so each word is byte-swapped on load.
AES_TARGET inline void LoadKeys(__m128i* keys, const std::uint32_t* words, std::uint32_t nr) {
    // The arguments run from byte 15 down to byte 0, so result byte 0 comes from source byte 3.
    // The word 0x00010203 lies in memory as 03 02 01 00 and becomes 00 01 02 03.
    const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    for (std::uint32_t r = 0; r <= nr; ++r) {
        keys[r] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4 * r)), swap);
    }
}

} // namespace

// Applies the first key by XOR, rounds 1 to nr - 1 with aesenc and the last with aesenclast, which
// leaves out the column mixing. Each batch is loaded before it is stored, so out may equal in.
AES_TARGET void EncryptAesNi(const std::uint32_t* rk, std::uint32_t nr, std::uint8_t* out, const std::uint8_t* in,
                             std::size_t count) {
    // Room for the most rounds Rijndael has, 14, plus the key applied before round 1.
    __m128i k[15];
    LoadKeys(k, rk, nr);
    std::size_t b = 0;
    // The blocks do not depend on one another, so four go through the rounds together and the
    // processor can overlap their instructions. For count = 11 this loop takes 8 blocks and the
    // one below takes 3.
    for (; b + 4 <= count; b += 4) {
        const auto* src = reinterpret_cast<const __m128i*>(in + 16 * b);
        __m128i x0 = _mm_xor_si128(_mm_loadu_si128(src), k[0]);
        __m128i x1 = _mm_xor_si128(_mm_loadu_si128(src + 1), k[0]);
        __m128i x2 = _mm_xor_si128(_mm_loadu_si128(src + 2), k[0]);
        __m128i x3 = _mm_xor_si128(_mm_loadu_si128(src + 3), k[0]);
        for (std::uint32_t r = 1; r < nr; ++r) {
            x0 = _mm_aesenc_si128(x0, k[r]);
            x1 = _mm_aesenc_si128(x1, k[r]);
            x2 = _mm_aesenc_si128(x2, k[r]);
            x3 = _mm_aesenc_si128(x3, k[r]);
        }
        auto* dst = reinterpret_cast<__m128i*>(out + 16 * b);
        _mm_storeu_si128(dst, _mm_aesenclast_si128(x0, k[nr]));
        _mm_storeu_si128(dst + 1, _mm_aesenclast_si128(x1, k[nr]));
        _mm_storeu_si128(dst + 2, _mm_aesenclast_si128(x2, k[nr]));
        _mm_storeu_si128(dst + 3, _mm_aesenclast_si128(x3, k[nr]));
    }
    for (; b < count; ++b) {
        __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * b)), k[0]);
        for (std::uint32_t r = 1; r < nr; ++r) {
            x = _mm_aesenc_si128(x, k[r]);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * b), _mm_aesenclast_si128(x, k[nr]));
    }
}

// Runs the rounds backwards. The two ends use plain keys from rk, the middle rounds use keys from
// dk that have been through the inverse column mixing. CRijndael passes one array for both, since
// its end keys are left plain.
AES_TARGET void DecryptAesNi(const std::uint32_t* rk, const std::uint32_t* dk, std::uint32_t nr, std::uint8_t* out,
                             const std::uint8_t* in, std::size_t count) {
    __m128i k[15];
    LoadKeys(k, dk, nr);
    __m128i first, last;
    {
        // Only two keys of this set are wanted: plain[nr] opens deciphering and plain[0] closes
        // it.
        __m128i plain[15];
        LoadKeys(plain, rk, nr);
        first = plain[nr];
        last = plain[0];
    }
    std::size_t b = 0;
    for (; b + 8 <= count; b += 8) {
        const auto* src = reinterpret_cast<const __m128i*>(in + 16 * b);
        __m128i x0 = _mm_xor_si128(_mm_loadu_si128(src), first);
        __m128i x1 = _mm_xor_si128(_mm_loadu_si128(src + 1), first);
        __m128i x2 = _mm_xor_si128(_mm_loadu_si128(src + 2), first);
        __m128i x3 = _mm_xor_si128(_mm_loadu_si128(src + 3), first);
        __m128i x4 = _mm_xor_si128(_mm_loadu_si128(src + 4), first);
        __m128i x5 = _mm_xor_si128(_mm_loadu_si128(src + 5), first);
        __m128i x6 = _mm_xor_si128(_mm_loadu_si128(src + 6), first);
        __m128i x7 = _mm_xor_si128(_mm_loadu_si128(src + 7), first);
        // aesdec applies the inverse mixing to the state before it XORs the key, which is why the
        // keys from dk must be mixed as well.
        for (std::uint32_t r = nr - 1; r >= 1; --r) {
            const __m128i kr = k[r];
            x0 = _mm_aesdec_si128(x0, kr);
            x1 = _mm_aesdec_si128(x1, kr);
            x2 = _mm_aesdec_si128(x2, kr);
            x3 = _mm_aesdec_si128(x3, kr);
            x4 = _mm_aesdec_si128(x4, kr);
            x5 = _mm_aesdec_si128(x5, kr);
            x6 = _mm_aesdec_si128(x6, kr);
            x7 = _mm_aesdec_si128(x7, kr);
        }
        auto* dst = reinterpret_cast<__m128i*>(out + 16 * b);
        _mm_storeu_si128(dst, _mm_aesdeclast_si128(x0, last));
        _mm_storeu_si128(dst + 1, _mm_aesdeclast_si128(x1, last));
        _mm_storeu_si128(dst + 2, _mm_aesdeclast_si128(x2, last));
        _mm_storeu_si128(dst + 3, _mm_aesdeclast_si128(x3, last));
        _mm_storeu_si128(dst + 4, _mm_aesdeclast_si128(x4, last));
        _mm_storeu_si128(dst + 5, _mm_aesdeclast_si128(x5, last));
        _mm_storeu_si128(dst + 6, _mm_aesdeclast_si128(x6, last));
        _mm_storeu_si128(dst + 7, _mm_aesdeclast_si128(x7, last));
    }
    for (; b < count; ++b) {
        __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * b)), first);
        for (std::uint32_t r = nr - 1; r >= 1; --r) {
            x = _mm_aesdec_si128(x, k[r]);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * b), _mm_aesdeclast_si128(x, last));
    }
}

} // namespace rijndael_detail

#else

namespace rijndael_detail {
// On other processors these satisfy the linker and write no output; blocks have to take the table
// route in CRijndael.
void EncryptAesNi(const std::uint32_t*, std::uint32_t, std::uint8_t*, const std::uint8_t*, std::size_t) {}
void DecryptAesNi(const std::uint32_t*, const std::uint32_t*, std::uint32_t, std::uint8_t*, const std::uint8_t*,
                  std::size_t) {}
} // namespace rijndael_detail

#endif
