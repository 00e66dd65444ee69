/*
 * Callers obtain a key from the factory by algorithm id, give it a random source and protection
 * settings, then generate or read it and use it through the base class. The settings live in the
 * base, where the protection functions reach them through Protection() and GetRandom(). SetRandom
 * must come before generating or signing with an RSA key, and a pass phrase must be set before
 * WriteSecret if the secret part is to be enciphered.
 */
#pragma once
// The interface through which the message layer uses every public key, and
// the RSA key behind it.

#include <cstdint>
#include <string>

#include "core/memory/byte_buffer.h"
#include "core/memory/smart_ptr.h"
#include "core/random/random.h"
#include "crypto/pubkey/msgcrypt_result.h"
#include "crypto/pubkey/rsa_key_record.h"

// Pass-phrase protection of a key's secret part.
struct S2KSpecifier {
    std::uint32_t type = 1;   // 0 simple, 1 salted, 3 iterated and salted
    // DeriveS2KKey fails with MSGCRYPT_S2K_NO_HASH if CreateHash returns nothing for this id.
    std::uint32_t hashId = 0; // CreateHash numbering; set by SetProtection or a read
    std::string passphrase;
    // For type 3 the last byte is the coded round count and not salt: 9 bytes are 8 of salt and 1
    // of count. Type 0 ignores the salt.
    smart_ptr<unsigned char> salt;
};

// Returned by the RSA GetKeyBits when there is no record; test for it before computing a size from
// the result.
inline constexpr std::uint32_t kNoKeyBits = 0xFFFFFFFFu;

class CMsgCryptPublicKey {
public:
    CMsgCryptPublicKey();
    // Virtual because the factory hands out a base pointer that its owner deletes.
    virtual ~CMsgCryptPublicKey();
    CMsgCryptPublicKey(const CMsgCryptPublicKey&) = delete;
    CMsgCryptPublicKey& operator=(const CMsgCryptPublicKey&) = delete;

    virtual void SetRandom(IRandom* random);
    virtual void SetPassphrase(const std::string& passphrase);
    virtual void SetProtection(const S2KSpecifier& protection);
    virtual void SetTime(std::int64_t time);
    virtual std::int64_t GetTime();
    virtual std::uint32_t GetAlgorithm() = 0;
    virtual MsgCryptResult Generate(std::uint32_t size) = 0;
    virtual bool HasPublicKey() = 0;
    virtual bool HasSecretKey() = 0;
    // The RSA readers start at the index of data and advance it, so consecutive parts can be read
    // from one view.
    virtual MsgCryptResult ReadPublic(smart_ptr<unsigned char>& data) = 0;
    // The RSA key accepts null for protection when the caller does not need the byte.
    virtual MsgCryptResult ReadSecret(smart_ptr<unsigned char>& data, std::uint32_t* protection) = 0;
    virtual MsgCryptResult WritePublic(CByteBuffer& out) = 0;
    virtual MsgCryptResult WriteSecret(CByteBuffer& out, std::uint32_t cipherId) = 0;
    virtual std::uint32_t GetKeyBits() = 0;
    virtual MsgCryptResult Sign(smart_ptr<unsigned char>& out, const unsigned char* digest, std::int64_t length,
                                std::uint32_t hashId) = 0;
    virtual MsgCryptResult Verify(smart_ptr<unsigned char>& data, const unsigned char* digest, std::int64_t length,
                                  std::uint32_t hashId) = 0;

    // What the protection layer reads and fills.
    S2KSpecifier& Protection() { return m_protection; }
    IRandom* GetRandom() const { return m_random; }

protected:
    S2KSpecifier m_protection;
    // Not owned: the key never deletes it, so the source must stay alive as long as the key may
    // use it.
    IRandom* m_random;
    std::int64_t m_time;
};

class CMsgCryptRsaKey : public CMsgCryptPublicKey {
public:
    explicit CMsgCryptRsaKey(std::uint32_t algorithm);
    ~CMsgCryptRsaKey() override;

    std::uint32_t GetAlgorithm() override { return m_algorithm; }
    MsgCryptResult Generate(std::uint32_t bits) override;
    bool HasPublicKey() override;
    bool HasSecretKey() override;
    MsgCryptResult ReadPublic(smart_ptr<unsigned char>& data) override;
    MsgCryptResult ReadSecret(smart_ptr<unsigned char>& data, std::uint32_t* protection) override;
    MsgCryptResult WritePublic(CByteBuffer& out) override;
    MsgCryptResult WriteSecret(CByteBuffer& out, std::uint32_t cipherId) override;
    std::uint32_t GetKeyBits() override;
    MsgCryptResult Sign(smart_ptr<unsigned char>& out, const unsigned char* digest, std::int64_t length,
                        std::uint32_t hashId) override;
    MsgCryptResult Verify(smart_ptr<unsigned char>& data, const unsigned char* digest, std::int64_t length,
                          std::uint32_t hashId) override;

    // Refers to the member itself, so a later Generate or ReadPublic changes what the caller sees.
    // The pointer is empty until one of them has stored a record.
    const smart_ptr<RsaKeyRecord>& GetRecord() const { return m_record; }

private:
    smart_ptr<RsaKeyRecord> m_record;
    std::uint32_t m_algorithm;
    std::uint32_t m_requestedBits;
};

// Ids 1 to 3: RSA; 19: ECDSA; otherwise null. Owned by the caller.
CMsgCryptPublicKey* CreateMsgCryptPublicKey(std::uint32_t algorithm);
