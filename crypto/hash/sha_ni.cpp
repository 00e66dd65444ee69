// SHA-1 and SHA-256 block transforms with the processor's SHA extensions.
// Compiled with per-function target attributes so the library needs no -m
// flags; callers check crypto_accel::UseSha() first.

#include <cstdint>

#include "crypto/hash/sha1.h"
#include "crypto/hash/sha2.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// Permits these instructions in the marked functions alone, so the rest of the program still runs
// on processors without them.
#define SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

namespace sha2_detail {

SHA_TARGET void Transform256Sha(std::uint32_t state[8], const std::uint8_t block[64]) {
    // Reverses the bytes within each 32-bit lane, turning big-endian message words into native
    // ones while keeping their order.
    const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i st1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    // The round instruction wants the state as two registers, a, b, e, f and c, d, g, h, highest
    // lane first. These four steps regroup the a to d and e to h halves into that form.
    tmp = _mm_shuffle_epi32(tmp, 0xB1);
    st1 = _mm_shuffle_epi32(st1, 0x1B);
    __m128i st0 = _mm_alignr_epi8(tmp, st1, 8);
    st1 = _mm_blend_epi16(st1, tmp, 0xF0);
    const __m128i save0 = st0;
    const __m128i save1 = st1;

    __m128i m[4];
    // Fully unrolled so the four schedule registers stay in registers.
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {
        if (g < 4) {
            m[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * g)), mask);
        } else {
            // m is a ring of the last 16 schedule words, so m[g & 3] still holds the four from 16
            // places back. The alignr supplies the words 7 back, and msg2 finishes the sum using
            // the newest ones.
            const __m128i x = _mm_sha256msg1_epu32(m[g & 3], m[(g + 1) & 3]);
            const __m128i y = _mm_add_epi32(x, _mm_alignr_epi8(m[(g + 3) & 3], m[(g + 2) & 3], 4));
            m[g & 3] = _mm_sha256msg2_epu32(y, m[(g + 3) & 3]);
        }
        __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kK256 + 4 * g));
        __m128i msg = _mm_add_epi32(m[g & 3], k);
        // Two rounds use the low two lanes of msg and return the new a, b, e, f; the old st0 then
        // serves as c, d, g, h. The second call swaps the roles back.
        st1 = _mm_sha256rnds2_epu32(st1, st0, msg);
        // Moves the upper two message words down for the next two rounds.
        msg = _mm_shuffle_epi32(msg, 0x0E);
        st0 = _mm_sha256rnds2_epu32(st0, st1, msg);
    }
    st0 = _mm_add_epi32(st0, save0);
    st1 = _mm_add_epi32(st1, save1);

    // Undoes the regrouping, so state is again in plain a to h order.
    tmp = _mm_shuffle_epi32(st0, 0x1B);
    st1 = _mm_shuffle_epi32(st1, 0xB1);
    st0 = _mm_blend_epi16(tmp, st1, 0xF0);
    st1 = _mm_alignr_epi8(st1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), st0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), st1);
}

} // namespace sha2_detail

namespace sha1_detail {
namespace {

// Four rounds per group; F selects the round function, a compile-time value.
template <int F>
SHA_TARGET inline void Groups(__m128i& abcd, __m128i& e, __m128i m[4], const std::uint8_t* block, __m128i mask) {
#pragma GCC unroll 5
    // Each F covers five groups, or 20 rounds: F = 2 runs groups 10 to 14, which are rounds 40 to
    // 59.
    for (int g = 5 * F; g < 5 * F + 5; ++g) {
        if (g < 4) {
            m[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * g)), mask);
        } else {
            const __m128i x = _mm_xor_si128(_mm_sha1msg1_epu32(m[g & 3], m[(g + 1) & 3]), m[(g + 2) & 3]);
            m[g & 3] = _mm_sha1msg2_epu32(x, m[(g + 3) & 3]);
        }
        // Later groups derive their e from the a of four rounds before, rotated by 30; the first
        // has no earlier group and adds the given e directly.
        const __m128i ein = g == 0 ? _mm_add_epi32(e, m[0]) : _mm_sha1nexte_epu32(e, m[g & 3]);
        e = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, ein, F);
    }
}

} // namespace

SHA_TARGET void TransformSha(std::uint32_t state[5], const std::uint8_t block[64]) {
    // Reverses all 16 bytes, which puts the first message word in the top lane, where the SHA-1
    // instructions expect it.
    const __m128i mask = _mm_set_epi64x(0x0001020304050607ll, 0x08090a0b0c0d0e0fll);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    const __m128i saveAbcd = abcd;
    const __m128i saveE = e;
    __m128i m[4];
    Groups<0>(abcd, e, m, block, mask);
    Groups<1>(abcd, e, m, block, mask);
    Groups<2>(abcd, e, m, block, mask);
    Groups<3>(abcd, e, m, block, mask);
    // Here e holds the state from before the last group, so its top lane still needs the rotation
    // before the old e is added.
    e = _mm_sha1nexte_epu32(e, saveE);
    abcd = _mm_add_epi32(abcd, saveAbcd);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e, 3));
}

} // namespace sha1_detail

#else

namespace sha2_detail {
// On other processors the same symbols exist and forward to the portable code, so callers link
// unchanged.
void Transform256Sha(std::uint32_t state[8], const std::uint8_t block[64]) {
    Transform256Portable(state, block);
}
} // namespace sha2_detail
namespace sha1_detail {
void TransformSha(std::uint32_t state[5], const std::uint8_t block[64]) {
    TransformPortable(state, block);
}
} // namespace sha1_detail

#endif
