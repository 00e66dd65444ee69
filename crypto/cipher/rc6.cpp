/*
 * Enciphers 16-byte blocks with RC6 in 20 rounds on four 32-bit words. SetKey mixes the key into
 * 44 schedule words; EncryptBlocks uses them from first to last, and DecryptBlocks from last to
 * first, undoing each step. Both need a successful SetKey. Each block is loaded in full before it
 * is stored, so out may equal in.
 */
#include "crypto/cipher/rc6.h"

#include <vector>

#include "crypto/hash/bytes.h"

using namespace crypto_bytes;

CRC6::CRC6() : m_s{} {}

std::uint32_t CRC6::SetKey(const void* key, std::size_t length) {
    const std::size_t c = length / 4;
    if (c == 0) {
        return 0;
    }
    const auto* k = static_cast<const std::uint8_t*>(key);
    // Whole words only: trailing 1 to 3 bytes are ignored.
    std::uint32_t stackWords[256];
    std::vector<std::uint32_t> heapWords;
    std::uint32_t* l = stackWords;
    if (c > 256) {
        heapWords.resize(c);
        l = heapWords.data();
    }
    for (std::size_t n = 0; n < c; ++n) {
        l[n] = LoadLE32(k + 4 * n);
    }
    m_s[0] = 0xB7E15163u;
    for (int n = 1; n < 44; ++n) {
        m_s[n] = m_s[n - 1] + 0x9E3779B9u;
    }
    std::uint32_t a = 0, b = 0;
    std::size_t i = 0, j = 0;
    // The longer of the two arrays is passed over three times: a 16-byte key has c = 4, giving 132
    // steps, so each key word is mixed 33 times.
    const std::size_t steps = 3 * (c > 44 ? c : 44);
    for (std::size_t n = 0; n < steps; ++n) {
        a = m_s[i] = Rotl32(m_s[i] + a + b, 3);
        // Uses the a just updated above. The count a + b is not reduced here; the rotation goes by
        // its low five bits.
        b = l[j] = Rotl32(l[j] + a + b, a + b);
        i = (i + 1) % 44;
        j = (j + 1) % c;
    }
    return 1;
}

std::uint32_t CRC6::EncryptBlocks(void* out, const void* in, std::size_t count) {
    auto* o = static_cast<std::uint8_t*>(out);
    const auto* p = static_cast<const std::uint8_t*>(in);
    for (std::size_t n = 0; n < count; ++n, o += 16, p += 16) {
        std::uint32_t a = LoadLE32(p), b = LoadLE32(p + 4), c = LoadLE32(p + 8), d = LoadLE32(p + 12);
        b += m_s[0];
        d += m_s[1];
        for (int r = 1; r <= 20; ++r) {
            // Rotating by 5 brings the product's top five bits to the bottom, where they set the
            // data-dependent rotation below. For b = 0x80000000 the product is 0x80000000 and t is
            // 16, so c turns by 16 bits.
            const std::uint32_t t = Rotl32(b * (2 * b + 1), 5);
            const std::uint32_t u = Rotl32(d * (2 * d + 1), 5);
            a = Rotl32(a ^ t, u) + m_s[2 * r];
            c = Rotl32(c ^ u, t) + m_s[2 * r + 1];
            const std::uint32_t x = a;
            a = b;
            b = c;
            c = d;
            d = x;
        }
        a += m_s[42];
        c += m_s[43];
        StoreLE32(o, a);
        StoreLE32(o + 4, b);
        StoreLE32(o + 8, c);
        StoreLE32(o + 12, d);
    }
    return 1;
}

std::uint32_t CRC6::DecryptBlocks(void* out, const void* in, std::size_t count) {
    auto* o = static_cast<std::uint8_t*>(out);
    const auto* p = static_cast<const std::uint8_t*>(in);
    for (std::size_t n = 0; n < count; ++n, o += 16, p += 16) {
        std::uint32_t a = LoadLE32(p), b = LoadLE32(p + 4), c = LoadLE32(p + 8), d = LoadLE32(p + 12);
        c -= m_s[43];
        a -= m_s[42];
        for (int r = 20; r >= 1; --r) {
            // The register turn is undone first: b and d then hold the values from which the
            // enciphering round took t and u, so both can be recomputed.
            const std::uint32_t x = d;
            d = c;
            c = b;
            b = a;
            a = x;
            const std::uint32_t u = Rotl32(d * (2 * d + 1), 5);
            const std::uint32_t t = Rotl32(b * (2 * b + 1), 5);
            c = Rotr32(c - m_s[2 * r + 1], t) ^ u;
            a = Rotr32(a - m_s[2 * r], u) ^ t;
        }
        d -= m_s[1];
        b -= m_s[0];
        StoreLE32(o, a);
        StoreLE32(o + 4, b);
        StoreLE32(o + 8, c);
        StoreLE32(o + 12, d);
    }
    return 1;
}
