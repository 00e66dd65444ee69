/*
 * Implements Rijndael with tables built at compile time, handing 16-byte blocks to the processor's
 * AES instructions when crypto_accel::UseAes() allows. SetParameters fixes the block size and the
 * directions, SetKey expands the key for them, and EncryptBlocks or DecryptBlocks work from the
 * stored schedules. The schedule and round count depend on the block size, so SetKey has to be
 * called again after SetParameters changes it. A direction that was not selected returns 0 and
 * writes nothing.
 */
#include "crypto/cipher/rijndael.h"

#include <array>
#include <cstring>

#include "crypto/hash/bytes.h"
#include "crypto/hash/cpu_accel.h"

using namespace crypto_bytes;

namespace {

// Multiplies by 2 in GF(2^8); a carry out of bit 7 is folded back with 0x1B, the low byte of
// 0x11B. So 0x80 gives 0x1B.
constexpr std::uint8_t XTime(std::uint8_t x) {
    return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
}

// XORs together the doublings of a picked by the bits of b: Mul(0x80, 3) is 0x80 ^ 0x1B = 0x9B.
constexpr std::uint8_t Mul(std::uint8_t a, std::uint8_t b) {
    std::uint8_t r = 0;
    while (b != 0) {
        if (b & 1) {
            r ^= a;
        }
        a = XTime(a);
        b >>= 1;
    }
    return r;
}

// te and td join substitution and column mixing in one lookup per byte. Tables 1 to 3 are table 0
// rotated right by 8, 16 and 24 bits, one table for each row of the state.
struct Tables {
    std::uint8_t sbox[256];
    std::uint8_t inverse[256];
    std::uint32_t te[4][256];
    std::uint32_t td[4][256];
    std::uint32_t rcon[32];
};

// Built at compile time from GF(2^8) arithmetic with the polynomial 0x11B.
constexpr Tables MakeTables() {
    Tables t{};
    // Inverses through powers of the generator 3.
    std::uint8_t power[255] = {};
    std::uint8_t log[256] = {};
    std::uint8_t p = 1;
    for (int e = 0; e < 255; ++e) {
        power[e] = p;
        log[p] = static_cast<std::uint8_t>(e);
        // p ^ XTime(p) is 3 times p, so the 255 steps visit each nonzero byte once.
        p = static_cast<std::uint8_t>(p ^ XTime(p));
    }
    for (int x = 0; x < 256; ++x) {
        // The inverse of 3^e is 3^(255 - e). The modulo serves x = 1, whose log 0 would otherwise
        // index power[255], past the end. Zero has no inverse and maps to 0.
        const std::uint8_t inv = x == 0 ? 0 : power[(255 - log[x]) % 255];
        std::uint8_t s = inv;
        for (int k = 1; k < 5; ++k) {
            // XORs in inv rotated left by k. For x = 1 this gives 0x01 ^ 0x02 ^ 0x04 ^ 0x08 ^ 0x10
            // = 0x1F, and with 0x63 the entry becomes 0x7C.
            s ^= static_cast<std::uint8_t>((inv << k) | (inv >> (8 - k)));
        }
        s ^= 0x63;
        t.sbox[x] = s;
        t.inverse[s] = static_cast<std::uint8_t>(x);
    }
    for (int x = 0; x < 256; ++x) {
        const std::uint8_t s = t.sbox[x];
        const std::uint32_t e =
            (std::uint32_t(Mul(s, 2)) << 24) | (std::uint32_t(s) << 16) | (std::uint32_t(s) << 8) | Mul(s, 3);
        const std::uint8_t i = t.inverse[x];
        const std::uint32_t d = (std::uint32_t(Mul(i, 14)) << 24) | (std::uint32_t(Mul(i, 9)) << 16) |
                                (std::uint32_t(Mul(i, 13)) << 8) | Mul(i, 11);
        for (int k = 0; k < 4; ++k) {
            t.te[k][x] = Rotr32(e, 8 * k);
            t.td[k][x] = Rotr32(d, 8 * k);
        }
    }
    std::uint8_t r = 1;
    for (int k = 1; k < 32; ++k) {
        t.rcon[k] = std::uint32_t(r) << 24;
        r = XTime(r);
    }
    return t;
}

constexpr Tables kT = MakeTables();

inline std::uint32_t SubWord(std::uint32_t w) {
    return (std::uint32_t(kT.sbox[w >> 24]) << 24) | (std::uint32_t(kT.sbox[(w >> 16) & 0xff]) << 16) |
           (std::uint32_t(kT.sbox[(w >> 8) & 0xff]) << 8) | kT.sbox[w & 0xff];
}

inline std::uint32_t InvMixColumn(std::uint32_t w) {
    // td already contains the inverse substitution, so passing each byte through sbox first
    // cancels it and leaves the inverse mixing alone.
    return kT.td[0][kT.sbox[w >> 24]] ^ kT.td[1][kT.sbox[(w >> 16) & 0xff]] ^ kT.td[2][kT.sbox[(w >> 8) & 0xff]] ^
           kT.td[3][kT.sbox[w & 0xff]];
}

constexpr std::uint32_t kFlagEncrypt = 1;
constexpr std::uint32_t kFlagDecrypt = 2;
constexpr std::uint32_t kFlagParameters = 4;

// Column offsets of rows 1 to 3 in ShiftRows.
inline void Shifts(std::uint32_t nb, std::uint32_t& c1, std::uint32_t& c2, std::uint32_t& c3) {
    c1 = 1;
    c2 = nb == 8 ? 3 : 2;
    c3 = nb == 8 ? 4 : 3;
}

void EncryptBlock(const std::uint32_t* rk, std::uint32_t nr, std::uint32_t nb, std::uint8_t* out,
                  const std::uint8_t* in) {
    std::uint32_t s[8], t[8];
    std::uint32_t c1, c2, c3;
    Shifts(nb, c1, c2, c3);
    for (std::uint32_t c = 0; c < nb; ++c) {
        s[c] = LoadBE32(in + 4 * c) ^ rk[c];
    }
    for (std::uint32_t r = 1; r < nr; ++r) {
        rk += nb;
        for (std::uint32_t c = 0; c < nb; ++c) {
            t[c] = kT.te[0][s[c] >> 24] ^ kT.te[1][(s[(c + c1) % nb] >> 16) & 0xff] ^
                   kT.te[2][(s[(c + c2) % nb] >> 8) & 0xff] ^ kT.te[3][s[(c + c3) % nb] & 0xff] ^ rk[c];
        }
        // The new columns are gathered in t because each one reads four old columns of s.
        std::memcpy(s, t, sizeof(std::uint32_t) * nb);
    }
    rk += nb;
    // The last round substitutes and shifts but does not mix columns, hence the plain S-box.
    for (std::uint32_t c = 0; c < nb; ++c) {
        const std::uint32_t w = (std::uint32_t(kT.sbox[s[c] >> 24]) << 24) |
                                (std::uint32_t(kT.sbox[(s[(c + c1) % nb] >> 16) & 0xff]) << 16) |
                                (std::uint32_t(kT.sbox[(s[(c + c2) % nb] >> 8) & 0xff]) << 8) |
                                kT.sbox[s[(c + c3) % nb] & 0xff];
        StoreBE32(out + 4 * c, w ^ rk[c]);
    }
}

void DecryptBlock(const std::uint32_t* ek, const std::uint32_t* dk, std::uint32_t nr, std::uint32_t nb,
                  std::uint8_t* out, const std::uint8_t* in) {
    std::uint32_t s[8], t[8];
    std::uint32_t c1, c2, c3;
    Shifts(nb, c1, c2, c3);
    for (std::uint32_t c = 0; c < nb; ++c) {
        // ek supplies the plain first and last round keys, dk the mixed ones between; one array
        // holding both forms may be passed for the two.
        s[c] = LoadBE32(in + 4 * c) ^ ek[nr * nb + c];
    }
    for (std::uint32_t r = nr - 1; r >= 1; --r) {
        const std::uint32_t* k = dk + r * nb;
        for (std::uint32_t c = 0; c < nb; ++c) {
            // The rows shift the opposite way to enciphering; adding nb first keeps the unsigned
            // subtraction from wrapping.
            t[c] = kT.td[0][s[c] >> 24] ^ kT.td[1][(s[(c + nb - c1) % nb] >> 16) & 0xff] ^
                   kT.td[2][(s[(c + nb - c2) % nb] >> 8) & 0xff] ^ kT.td[3][s[(c + nb - c3) % nb] & 0xff] ^ k[c];
        }
        std::memcpy(s, t, sizeof(std::uint32_t) * nb);
    }
    for (std::uint32_t c = 0; c < nb; ++c) {
        const std::uint32_t w = (std::uint32_t(kT.inverse[s[c] >> 24]) << 24) |
                                (std::uint32_t(kT.inverse[(s[(c + nb - c1) % nb] >> 16) & 0xff]) << 16) |
                                (std::uint32_t(kT.inverse[(s[(c + nb - c2) % nb] >> 8) & 0xff]) << 8) |
                                kT.inverse[s[(c + nb - c3) % nb] & 0xff];
        StoreBE32(out + 4 * c, w ^ ek[c]);
    }
}

} // namespace

CRijndael::CRijndael()
    : m_encryptKey{}, m_decryptKey{}, m_nk(4), m_nr(10), m_blockSize(16), m_nb(4),
      m_flags(kFlagEncrypt | kFlagDecrypt) {}

std::uint32_t CRijndael::SetParameters(std::uint32_t parameters) {
    const std::uint32_t size = parameters & 0xFFFFu;
    if ((size != 16 && size != 24 && size != 32) || (parameters & 7u) != 0) {
        return 0;
    }
    m_blockSize = size;
    m_nb = size / 4;
    // 0x10010 selects 16-byte blocks for enciphering alone, while a plain 16 selects both
    // directions.
    const std::uint32_t selection = parameters < 0x10000u ? (kFlagEncrypt | kFlagDecrypt) : (parameters >> 16) & 3u;
    m_flags = kFlagParameters | selection;
    return 1;
}

std::uint32_t CRijndael::SetKey(const void* key, std::size_t length) {
    if ((m_flags & kFlagParameters) == 0) {
        SetParameters(16 | ((m_flags & 3u) << 16));
    }
    // With neither direction selected there is nothing to prepare, and the key is not examined.
    if ((m_flags & 3u) == 0) {
        return 1;
    }
    if (length != 16 && length != 24 && length != 32) {
        return 0;
    }
    const auto* k = static_cast<const std::uint8_t*>(key);
    const std::uint32_t nk = static_cast<std::uint32_t>(length / 4);
    const std::uint32_t nr = (nk > m_nb ? nk : m_nb) + 6;
    const std::uint32_t needed = (nr + 1) * m_nb;
    // Rounded up to whole groups of nk words. A 24-byte key with 16-byte blocks has nr = 12, needs
    // 52 words and expands 54; the largest case is 120, within the 128 reserved.
    const std::uint32_t words = (needed + nk - 1) / nk * nk;
    std::uint32_t w[128];
    for (std::uint32_t i = 0; i < nk; ++i) {
        w[i] = LoadBE32(k + 4 * i);
    }
    for (std::uint32_t i = nk; i < words; ++i) {
        std::uint32_t temp = w[i - 1];
        if (i % nk == 0) {
            temp = SubWord(Rotl32(temp, 8)) ^ kT.rcon[i / nk];
        } else if (nk > 6 && i % nk == 4) {
            // Only 32-byte keys (nk = 8) get this extra substitution halfway through a group, at i
            // = 12, 20 and so on.
            temp = SubWord(temp);
        }
        w[i] = w[i - nk] ^ temp;
    }
    m_nk = nk;
    m_nr = nr;
    // Deciphering runs the rounds in reverse and needs the plain round keys of
    // the first and last rounds, so both directions keep the expansion.
    std::memcpy(m_encryptKey, w, sizeof(std::uint32_t) * words);
    if (m_flags & kFlagDecrypt) {
        std::memcpy(m_decryptKey, w, sizeof(std::uint32_t) * words);
        // The first and last round keys stay plain, words 0 to 3 and 40 to 43 for a 16-byte key
        // and block, so this one array can serve DecryptBlock as both ek and dk.
        for (std::uint32_t i = m_nb; i < nr * m_nb; ++i) {
            m_decryptKey[i] = InvMixColumn(w[i]);
        }
    }
    return 1;
}

std::uint32_t CRijndael::EncryptBlocks(void* out, const void* in, std::size_t count) {
    if ((m_flags & kFlagEncrypt) == 0) {
        return 0;
    }
    auto* o = static_cast<std::uint8_t*>(out);
    const auto* i = static_cast<const std::uint8_t*>(in);
    // The instructions work on 16-byte blocks only, so wider blocks stay on the tables.
    if (m_nb == 4 && crypto_accel::UseAes()) {
        rijndael_detail::EncryptAesNi(m_encryptKey, m_nr, o, i, count);
        return 1;
    }
    for (std::size_t b = 0; b < count; ++b) {
        EncryptBlock(m_encryptKey, m_nr, m_nb, o + b * m_blockSize, i + b * m_blockSize);
    }
    return 1;
}

std::uint32_t CRijndael::DecryptBlocks(void* out, const void* in, std::size_t count) {
    if ((m_flags & kFlagDecrypt) == 0) {
        return 0;
    }
    auto* o = static_cast<std::uint8_t*>(out);
    const auto* i = static_cast<const std::uint8_t*>(in);
    if (m_nb == 4 && crypto_accel::UseAes()) {
        rijndael_detail::DecryptAesNi(m_decryptKey, m_decryptKey, m_nr, o, i, count);
        return 1;
    }
    for (std::size_t b = 0; b < count; ++b) {
        DecryptBlock(m_decryptKey, m_decryptKey, m_nr, m_nb, o + b * m_blockSize, i + b * m_blockSize);
    }
    return 1;
}
