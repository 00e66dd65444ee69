/*
 * Wraps and unwraps the secret part of a key, either in the open or enciphered under a session
 * key, with a check value behind the plaintext. Writing starts with a header step that picks the
 * check and derives the session key from the pass phrase, then adds the check value and enciphers.
 * Reading reverses this but leaves comparing the check value to the caller, which knows where the
 * secret ends. The cipher runs in a feedback mode whose first call handles a random prefix and
 * whose later calls go to the base class.
 */
#include "crypto/pubkey/key_protection.h"

#include <cstring>
#include <memory>
#include <vector>

#include "crypto/cipher/camellia.h"
#include "crypto/cipher/rijndael.h"
#include "crypto/hash/sha1.h"
#include "crypto/pubkey/s2k.h"

namespace {

// Values of the protection byte that announce a pass phrase: 254 goes with a SHA-1 check, 255 with
// the byte sum. The writing side emits 254; 255 is handled on reading.
constexpr std::uint32_t kProtectionSha1 = 254;
constexpr std::uint32_t kProtectionSum = 255;

std::unique_ptr<IBlockCipher> MakeSessionCipher(std::uint32_t cipherId) {
    switch (cipherId) {
    case 7:
    case 8:
    case 9: {
        auto cipher = std::make_unique<CRijndael>();
        cipher->SetParameters(16);
        return cipher;
    }
    case 11:
    case 12:
    case 13:
        return std::make_unique<CCamellia>();
    default:
        return nullptr;
    }
}

MsgCryptResult PrepareCipher(std::unique_ptr<IBlockCipher>& cipher, std::uint32_t cipherId,
                             const smart_ptr<unsigned char>& sessionKey) {
    cipher = MakeSessionCipher(cipherId);
    if (!cipher) {
        return MSGCRYPT_NO_CIPHER;
    }
    const std::int64_t keyBytes = sessionKey.IsEmpty() ? 0 : sessionKey.GetCount() - sessionKey.GetIndex();
    if (keyBytes <= 0 ||
        cipher->SetKey(sessionKey.GetPointer() + sessionKey.GetIndex(), static_cast<std::size_t>(keyBytes)) != 1) {
        return MSGCRYPT_KEY_REFUSED;
    }
    return MSGCRYPT_OK;
}

std::int64_t ProtectedRemaining(const smart_ptr<unsigned char>& view) {
    const std::int64_t left = view.IsEmpty() ? 0 : view.GetCount() - view.GetIndex();
    return left < 0 ? 0 : left;
}

} // namespace

// The first call must bring exactly B + 2 prefix bytes, otherwise it returns 0 and changes
// nothing. The first block is XORed with the encrypted zero block, and the two extra bytes with
// the start of the encrypted first cipher text block.
std::uint32_t CMsgCryptCfbMode::Encrypt(void* out, std::size_t* produced, const void* in, std::size_t length) {
    if (m_prefixEncrypted) {
        return CChainedMode::Encrypt(out, produced, in, length);
    }
    const std::size_t B = m_blockSize;
    if (length != B + 2) {
        return 0;
    }
    auto* o = static_cast<std::uint8_t*>(out);
    const auto* i = static_cast<const std::uint8_t*>(in);
    std::vector<std::uint8_t> zero(B, 0);
    std::vector<std::uint8_t> t(B);
    m_cipher->EncryptBlocks(t.data(), zero.data(), 1);
    for (std::size_t k = 0; k < B; ++k) {
        o[k] = static_cast<std::uint8_t>(t[k] ^ i[k]);
    }
    m_cipher->EncryptBlocks(t.data(), o, 1);
    o[B] = static_cast<std::uint8_t>(i[B] ^ t[0]);
    o[B + 1] = static_cast<std::uint8_t>(i[B + 1] ^ t[1]);
    // The chain continues from the last B bytes of cipher text, not from the last full block: with
    // B = 16, bytes 2 to 17 of the 18. Decrypt must take the same bytes, or the data after the
    // prefix comes out wrong.
    std::memcpy(m_encryptChain, o + 2, B);
    m_encryptBuffered = 0;
    m_decryptBuffered = 0;
    *produced = B + 2;
    m_prefixEncrypted = true;
    return 1;
}

std::uint32_t CMsgCryptCfbMode::Decrypt(void* out, std::size_t* produced, const void* in, std::size_t length) {
    if (m_prefixDecrypted) {
        return CChainedMode::Decrypt(out, produced, in, length);
    }
    const std::size_t B = m_blockSize;
    if (length != B + 2) {
        return 0;
    }
    auto* o = static_cast<std::uint8_t*>(out);
    // Works on a copy because the cipher text is needed again after o has been written, for the
    // second keystream block and for the chain; in and out may thus be the same buffer.
    const std::vector<std::uint8_t> i(static_cast<const std::uint8_t*>(in),
                                      static_cast<const std::uint8_t*>(in) + B + 2);
    std::vector<std::uint8_t> zero(B, 0);
    std::vector<std::uint8_t> t(B);
    m_cipher->EncryptBlocks(t.data(), zero.data(), 1);
    for (std::size_t k = 0; k < B; ++k) {
        o[k] = static_cast<std::uint8_t>(t[k] ^ i[k]);
    }
    m_cipher->EncryptBlocks(t.data(), i.data(), 1);
    o[B] = static_cast<std::uint8_t>(i[B] ^ t[0]);
    o[B + 1] = static_cast<std::uint8_t>(i[B + 1] ^ t[1]);
    std::memcpy(m_decryptChain, i.data() + 2, B);
    m_encryptBuffered = 0;
    m_decryptBuffered = 0;
    *produced = B + 2;
    m_prefixDecrypted = true;
    return 1;
}

void CMsgCryptChecksum::Update(const void* data, std::uint64_t length) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::uint64_t i = 0; i < length; ++i) {
        m_sum += p[i];
    }
}

// Stores the low 16 bits of the sum, high byte first: the bytes 01 FF 10 add up to 0x110 and give
// 01 10.
void CMsgCryptChecksum::GetDigest(void* out) {
    auto* o = static_cast<unsigned char*>(out);
    o[0] = static_cast<unsigned char>(m_sum >> 8);
    o[1] = static_cast<unsigned char>(m_sum);
}

MsgCryptResult EncipherSessionData(smart_ptr<unsigned char>& out, const unsigned char* plaintext, std::uint64_t length,
                                   std::uint32_t cipherId, const smart_ptr<unsigned char>& sessionKey,
                                   IRandom* random) {
    std::unique_ptr<IBlockCipher> cipher;
    if (const MsgCryptResult r = PrepareCipher(cipher, cipherId, sessionKey); r != MSGCRYPT_OK) {
        return r;
    }
    if (random == nullptr) {
        return MSGCRYPT_NO_RANDOM;
    }
    CMsgCryptCfbMode mode(cipher.get());
    const std::uint64_t B = cipher->GetBlockSize();
    // Prefix plus the data rounded up to whole blocks. With B = 16 and 54 bytes: 18 + (54 + 15) /
    // 16 * 16 = 18 + 64 = 82.
    const std::uint64_t total = B + 2 + (length + B - 1) / B * B;
    out.ResetArray(new unsigned char[total](), static_cast<std::int64_t>(total));
    unsigned char* o = out.GetPointer();
    std::vector<unsigned char> prefix(B + 2);
    FillRandomBytes(prefix.data(), B, *random);
    // Repeating two bytes lets DecipherSessionData notice a wrong key before it deciphers the
    // rest.
    prefix[B] = prefix[0];
    prefix[B + 1] = prefix[1];
    std::size_t produced = 0;
    std::uint64_t at = 0;
    mode.Encrypt(o, &produced, prefix.data(), B + 2);
    at += produced;
    if (length != 0) {
        mode.Encrypt(o + at, &produced, plaintext, length);
        at += produced;
    }
    mode.FinishEncrypt(o + at, &produced);
    return MSGCRYPT_OK;
}

MsgCryptResult DecipherSessionData(smart_ptr<unsigned char>& out, const unsigned char* ciphertext, std::uint64_t length,
                                   std::uint32_t cipherId, const smart_ptr<unsigned char>& sessionKey) {
    std::unique_ptr<IBlockCipher> cipher;
    if (const MsgCryptResult r = PrepareCipher(cipher, cipherId, sessionKey); r != MSGCRYPT_OK) {
        return r;
    }
    CMsgCryptCfbMode mode(cipher.get());
    const std::uint64_t B = cipher->GetBlockSize();
    // At least one whole block must follow the prefix. With B = 16, 82 bytes leave 64 and pass,
    // while 18 leave none and 83 leave 65, so both are refused.
    if (length <= B + 2 || (length - B - 2) % B != 0) {
        return MSGCRYPT_BAD_CIPHERTEXT;
    }
    std::vector<unsigned char> prefix(B + 2);
    std::size_t produced = 0;
    mode.Decrypt(prefix.data(), &produced, ciphertext, B + 2);
    // A wrong key still matches by chance about once in 65536 tries, so the check value compared
    // by the caller has to settle it.
    if (prefix[0] != prefix[B] || prefix[1] != prefix[B + 1]) {
        return MSGCRYPT_PREFIX_MISMATCH;
    }
    // This count includes the padding, so the caller has to find the end of the data from its
    // content.
    const std::uint64_t n = length - B - 2;
    out.ResetArray(new unsigned char[n](), static_cast<std::int64_t>(n));
    mode.Decrypt(out.GetPointer(), &produced, ciphertext + B + 2, n);
    return MSGCRYPT_OK;
}

// Writes 0 for the open form, or 254, cipher id, S2K type, hash id and any salt. An empty
// sessionKey on success tells WriteKeyProtection that nothing is to be enciphered; check is then
// the byte sum, otherwise SHA-1. After an error, out may already hold part of the header.
MsgCryptResult WriteKeyProtectionHeader(CMsgCryptPublicKey& key, CByteBuffer& out, std::uint32_t protection,
                                        smart_ptr<unsigned char>& sessionKey, smart_ptr<IHash>& check) {
    check.Release();
    sessionKey.Release();
    S2KSpecifier& s2k = key.Protection();
    const std::int64_t keySize = GetCipherKeySize(protection);
    if (protection == 0 || (keySize > 0 && s2k.passphrase.empty())) {
        // Without a pass phrase a stored session key would only look like
        // protection, so the part is written openly.
        const unsigned char zero = 0;
        out.Append(&zero, 1);
    } else if (keySize > 0) {
        sessionKey.ResetArray(new unsigned char[static_cast<std::size_t>(keySize)](), keySize);
        const unsigned char head[2] = {static_cast<unsigned char>(kProtectionSha1),
                                       static_cast<unsigned char>(protection)};
        out.Append(head, 2);
        // Must come before the salt is written and the key derived, since both use what it puts
        // into s2k.
        if (const MsgCryptResult r = PrepareS2KSalt(s2k, key.GetRandom()); r != MSGCRYPT_OK) {
            return r;
        }
        const unsigned char s2kHead[2] = {static_cast<unsigned char>(s2k.type), static_cast<unsigned char>(s2k.hashId)};
        out.Append(s2kHead, 2);
        if (!s2k.salt.IsEmpty()) {
            out.Append(s2k.salt.GetPointer(), static_cast<std::uint64_t>(s2k.salt.GetCount()));
        }
        if (const MsgCryptResult r = DeriveS2KKey(sessionKey, s2k); r != MSGCRYPT_OK) {
            return r;
        }
        check.Reset(new CSHA1());
    } else {
        return MSGCRYPT_NO_CIPHER;
    }
    if (check.IsEmpty()) {
        check.Reset(new CMsgCryptChecksum());
    }
    return MSGCRYPT_OK;
}

// Appends the check value to the caller's plaintext buffer, then writes that buffer openly or
// enciphered. A 34-byte secret with SHA-1 grows to 54 bytes and takes 82 when enciphered in
// 16-byte blocks. A random source is required even for the open form.
MsgCryptResult WriteKeyProtection(CMsgCryptPublicKey& key, CByteBuffer& out, CByteBuffer& plaintext,
                                  std::uint32_t protection) {
    if (key.GetRandom() == nullptr) {
        return MSGCRYPT_NO_RANDOM;
    }
    smart_ptr<unsigned char> sessionKey;
    smart_ptr<IHash> check;
    if (const MsgCryptResult r = WriteKeyProtectionHeader(key, out, protection, sessionKey, check); r != MSGCRYPT_OK) {
        return r;
    }
    check->Init();
    check->Update(plaintext.GetData(), plaintext.GetSize());
    check->Final();
    std::vector<unsigned char> digest(static_cast<std::size_t>(check->GetDigestSize()));
    check->GetDigest(digest.data());
    plaintext.Append(digest.data(), digest.size());
    if (sessionKey.IsEmpty()) {
        out.Append(plaintext.GetData(), plaintext.GetSize());
        return MSGCRYPT_OK;
    }
    smart_ptr<unsigned char> enciphered;
    if (const MsgCryptResult r = EncipherSessionData(enciphered, plaintext.GetData(), plaintext.GetSize(), protection,
                                                     sessionKey, key.GetRandom());
        r != MSGCRYPT_OK) {
        return r;
    }
    out.Append(enciphered.GetPointer(), static_cast<std::uint64_t>(enciphered.GetCount()));
    return MSGCRYPT_OK;
}

// Hands back the plaintext and a check object of the matching kind. The pass-phrase forms
// overwrite type, hash id and salt in the key's protection settings and use the pass phrase
// already there. On success the view stands at its end.
MsgCryptResult ReadKeyProtection(CMsgCryptPublicKey& key, smart_ptr<unsigned char>& view,
                                 smart_ptr<unsigned char>& plaintext, std::uint32_t protection,
                                 smart_ptr<IHash>& check) {
    check.Release();
    if (protection == 0) {
        // Copied before the view moves to its end, so plaintext keeps the index at which the
        // secret starts.
        plaintext = view;
        view.SetIndex(view.GetCount());
        check.Reset(new CMsgCryptChecksum());
        return MSGCRYPT_OK;
    }
    std::uint32_t cipherId = protection;
    smart_ptr<unsigned char> sessionKey;
    if (protection == kProtectionSha1 || protection == kProtectionSum) {
        S2KSpecifier& s2k = key.Protection();
        if (s2k.passphrase.empty()) {
            return MSGCRYPT_NO_PASSPHRASE;
        }
        if (ProtectedRemaining(view) < 3) {
            return MSGCRYPT_DATA_SHORT;
        }
        if (protection == kProtectionSha1) {
            check.Reset(new CSHA1());
        }
        cipherId = view.At(0);
        s2k.type = view.At(1);
        s2k.hashId = view.At(2);
        view.SetIndex(view.GetIndex() + 3);
        // Called for the size of the salt; its bytes come from the view below, so no random source
        // is passed.
        if (const MsgCryptResult r = PrepareS2KSalt(s2k, nullptr); r != MSGCRYPT_OK) {
            return r;
        }
        const std::int64_t saltSize = s2k.salt.IsEmpty() ? 0 : s2k.salt.GetCount();
        if (ProtectedRemaining(view) < saltSize) {
            return MSGCRYPT_DATA_SHORT;
        }
        for (std::int64_t i = 0; i < saltSize; ++i) {
            s2k.salt.At(i) = view.At(i);
        }
        view.SetIndex(view.GetIndex() + saltSize);
        const std::int64_t keySize = GetCipherKeySize(cipherId);
        if (keySize <= 0) {
            return MSGCRYPT_NO_CIPHER;
        }
        sessionKey.ResetArray(new unsigned char[static_cast<std::size_t>(keySize)](), keySize);
        if (const MsgCryptResult r = DeriveS2KKey(sessionKey, s2k); r != MSGCRYPT_OK) {
            return r;
        }
    } else {
        // The stored-key form, still read for keys written that way.
        const std::int64_t keySize = GetCipherKeySize(cipherId);
        if (keySize <= 0) {
            return MSGCRYPT_NO_CIPHER;
        }
        if (ProtectedRemaining(view) < keySize) {
            return MSGCRYPT_DATA_SHORT;
        }
        sessionKey.ResetArray(new unsigned char[static_cast<std::size_t>(keySize)](), keySize);
        for (std::int64_t i = 0; i < keySize; ++i) {
            sessionKey.At(i) = view.At(i);
        }
        view.SetIndex(view.GetIndex() + keySize);
    }
    const std::int64_t rest = ProtectedRemaining(view);
    // With nothing left the pointer is null, and DecipherSessionData refuses the length 0 before
    // reading from it.
    const unsigned char* data = rest > 0 ? view.GetPointer() + view.GetIndex() : nullptr;
    if (const MsgCryptResult r =
            DecipherSessionData(plaintext, data, static_cast<std::uint64_t>(rest), cipherId, sessionKey);
        r != MSGCRYPT_OK) {
        return r;
    }
    view.SetIndex(view.GetCount());
    // Still empty for 255 and for the stored-key form, both of which carry the byte sum.
    if (check.IsEmpty()) {
        check.Reset(new CMsgCryptChecksum());
    }
    return MSGCRYPT_OK;
}
