/*
 * Runs the RC4 stream cipher over single bytes. SetKey builds one 256-entry permutation and copies
 * it to both directions, which also rewinds both streams. Crypt then advances the state it is
 * handed, so a stream may be split across calls at any byte without changing the result. SetKey
 * must succeed before data is passed.
 */
#include "crypto/cipher/rc4.h"

#include <cstring>

#include "crypto/hash/bytes.h"

using namespace crypto_bytes;

namespace {

void Crypt(CRC4::State& st, std::uint8_t* out, const std::uint8_t* in, std::size_t count) {
    std::uint32_t i = st.i, j = st.j;
    std::uint32_t* s = st.s;
    std::size_t k = 0;
    // Eight keystream bytes are gathered into one word and applied at once.
    for (; k + 8 <= count; k += 8) {
        std::uint64_t stream = 0;
#pragma GCC unroll 8
        for (unsigned b = 0; b < 8; ++b) {
            i = (i + 1) & 0xff;
            const std::uint32_t si = s[i];
            j = (j + si) & 0xff;
            const std::uint32_t sj = s[j];
            s[i] = sj;
            s[j] = si;
            // The table is read after the swap. Keystream byte b sits at bit 8 * b, so the
            // little-endian load and store pair the first one with in[k], as in the byte loop
            // below.
            stream |= std::uint64_t(s[(si + sj) & 0xff]) << (8 * b);
        }
        StoreLE64(out + k, LoadLE64(in + k) ^ stream);
    }
    for (; k < count; ++k) {
        i = (i + 1) & 0xff;
        const std::uint32_t si = s[i];
        j = (j + si) & 0xff;
        const std::uint32_t sj = s[j];
        s[i] = sj;
        s[j] = si;
        out[k] = static_cast<std::uint8_t>(in[k] ^ s[(si + sj) & 0xff]);
    }
    st.i = i;
    st.j = j;
}

} // namespace

CRC4::CRC4() : m_encrypt{}, m_decrypt{} {}

std::uint32_t CRC4::SetKey(const void* key, std::size_t length) {
    // An empty key would make n % length divide by zero; the states stay as they were.
    if (length == 0) {
        return 0;
    }
    const auto* k = static_cast<const std::uint8_t*>(key);
    for (std::uint32_t n = 0; n < 256; ++n) {
        m_encrypt.s[n] = n;
    }
    std::uint32_t j = 0;
    for (std::uint32_t n = 0; n < 256; ++n) {
        // The key repeats over the 256 steps. For key bytes 1, 2, 3 the first step gives j = 1;
        // its swap leaves 0 in s[1], so the second gives 1 + 0 + 2 = 3.
        j = (j + m_encrypt.s[n] + k[n % length]) & 0xff;
        const std::uint32_t t = m_encrypt.s[n];
        m_encrypt.s[n] = m_encrypt.s[j];
        m_encrypt.s[j] = t;
    }
    m_encrypt.i = 0;
    m_encrypt.j = 0;
    m_decrypt = m_encrypt;
    return 1;
}

std::uint32_t CRC4::EncryptBlocks(void* out, const void* in, std::size_t count) {
    Crypt(m_encrypt, static_cast<std::uint8_t*>(out), static_cast<const std::uint8_t*>(in), count);
    return 1;
}

std::uint32_t CRC4::DecryptBlocks(void* out, const void* in, std::size_t count) {
    Crypt(m_decrypt, static_cast<std::uint8_t*>(out), static_cast<const std::uint8_t*>(in), count);
    return 1;
}
