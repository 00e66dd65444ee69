#pragma once
// Protection of a key's secret part: the prefixed CFB session cipher, the
// check values and the protection header the key classes write and read.

#include <cstdint>

#include "core/memory/byte_buffer.h"
#include "core/memory/smart_ptr.h"
#include "core/random/random.h"
#include "crypto/cipher/cipher_mode.h"
#include "crypto/hash/hash.h"
#include "crypto/pubkey/msgcrypt_result.h"
#include "crypto/pubkey/public_key.h"

// CFB whose first step enciphers a block of random bytes and two check bytes,
// then resynchronises on the ciphertext; it always starts from a zero chain.
class CMsgCryptCfbMode : public CCfbMode {
public:
    explicit CMsgCryptCfbMode(IBlockCipher* cipher) : CCfbMode(cipher) {}
    std::uint32_t Encrypt(void* out, std::size_t* produced, const void* in, std::size_t length) override;
    std::uint32_t Decrypt(void* out, std::size_t* produced, const void* in, std::size_t length) override;
    std::uint32_t SetIV(const void*, const void*) override { return 0; }

private:
    bool m_prefixEncrypted = false;
    bool m_prefixDecrypted = false;
};

// The 16-bit sum of all bytes, most significant byte first.
class CMsgCryptChecksum : public IHash {
public:
    void Init() override { m_sum = 0; }
    void Update(const void* data, std::uint64_t length) override;
    void Final() override {}
    void GetDigest(void* out) override;
    std::uint64_t GetDigestSize() override { return 2; }

private:
    std::uint64_t m_sum = 0;
};

MsgCryptResult EncipherSessionData(smart_ptr<unsigned char>& out, const unsigned char* plaintext, std::uint64_t length,
                                   std::uint32_t cipherId, const smart_ptr<unsigned char>& sessionKey, IRandom* random);
MsgCryptResult DecipherSessionData(smart_ptr<unsigned char>& out, const unsigned char* ciphertext, std::uint64_t length,
                                   std::uint32_t cipherId, const smart_ptr<unsigned char>& sessionKey);

// A cipher id asked for by a key without a pass phrase writes the header of an
// unprotected part (0) and no session key.
MsgCryptResult WriteKeyProtectionHeader(CMsgCryptPublicKey& key, CByteBuffer& out, std::uint32_t protection,
                                        smart_ptr<unsigned char>& sessionKey, smart_ptr<IHash>& check);
MsgCryptResult WriteKeyProtection(CMsgCryptPublicKey& key, CByteBuffer& out, CByteBuffer& plaintext,
                                  std::uint32_t protection);
// view: positioned after the protection byte; it is consumed to its end.
MsgCryptResult ReadKeyProtection(CMsgCryptPublicKey& key, smart_ptr<unsigned char>& view,
                                 smart_ptr<unsigned char>& plaintext, std::uint32_t protection,
                                 smart_ptr<IHash>& check);
