/*
 * Declares three layers: a key pair over a curve, a signature that works with such a pair, and the
 * serializable key that holds both together with the curve. The key uses smart pointers, while the
 * pair and the signature keep raw ones, so the curve must outlive the pair and both must outlive
 * the signature. Digests enter through the key's methods, which prepare them for the two lower
 * layers.
 */
#pragma once
// ECDSA: the key pair, the signature over it, and the key of public-key
// algorithm 19 that reads and writes them.

#include <cstdint>

#include "crypto/pubkey/ec_curve.h"
#include "crypto/pubkey/public_key.h"

class CEcKeyPair {
public:
    explicit CEcKeyPair(CEcCurve* curve) : m_curve(curve), m_Q(curve) {
        // A new pair has its point at infinity, which HasPublicKey reports as no public key.
        if (curve != nullptr) {
            curve->SetToInfinity(m_Q);
        }
    }

    void SetPublicPoint(const CEcPoint& point) { m_Q = point; }
    // Sets d without testing it against the point; call Validate afterwards, as ReadSecret does.
    void SetPrivateScalar(const _bigint::bigint& d) { m_d = d; }
    bool Generate();
    bool Validate();
    // The digest comes reversed; it becomes 0x01, 0xFF filler, then the
    // digest, read big-endian, in as many bytes as the order has.
    bool DigestToInteger(_bigint::bigint& out, const unsigned char* digest, std::uint64_t length) const;
    std::uint32_t GetOrderBits() const { return m_curve->GetOrder().BitLength(); }

    CEcCurve* GetCurve() const { return m_curve; }
    const CEcPoint& GetPublicPoint() const { return m_Q; }
    const _bigint::bigint& GetPrivateScalar() const { return m_d; }

private:
    CEcCurve* m_curve;
    CEcPoint m_Q;
    // Zero means that the pair has no private scalar.
    _bigint::bigint m_d;
};

class CEcdsaSignature {
public:
    CEcdsaSignature() = default;
    // Must run before the other methods, which fail while the pointers are null; neither object is
    // owned.
    void Attach(CEcCurve* curve, CEcKeyPair* keyPair) {
        m_curve = curve;
        m_keyPair = keyPair;
    }
    bool Sign(const unsigned char* digest, std::uint64_t length);
    bool Verify(const unsigned char* digest, std::uint64_t length);
    bool GetValues(_bigint::bigint& r, _bigint::bigint& s) const;
    bool SetValues(const _bigint::bigint& r, const _bigint::bigint& s);

private:
    CEcCurve* m_curve = nullptr;
    CEcKeyPair* m_keyPair = nullptr;
    _bigint::bigint m_r;
    _bigint::bigint m_s;
};

class CMsgCryptEcdsaKey : public CMsgCryptPublicKey {
public:
    CMsgCryptEcdsaKey() = default;
    ~CMsgCryptEcdsaKey() override;

    void SetRandom(IRandom* random) override;
    std::uint32_t GetAlgorithm() override { return 19; }
    MsgCryptResult Generate(std::uint32_t curveId) override;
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

    const smart_ptr<CEcCurve>& GetCurve() const { return m_curve; }
    const smart_ptr<CEcKeyPair>& GetKeyPair() const { return m_keyPair; }
    std::uint32_t GetCurveId() const { return m_curveId; }

private:
    MsgCryptResult ReadPublicMaterial(smart_ptr<unsigned char>& data);

    smart_ptr<CEcCurve> m_curve;
    smart_ptr<CEcKeyPair> m_keyPair;
    // Attached last; while it is empty, Sign and Verify return MSGCRYPT_NO_CURVE and GetKeyBits
    // returns kNoKeyBits.
    smart_ptr<CEcdsaSignature> m_signature;
    // Written as the first byte of the public part; 0 means that the curve parameters follow in
    // full.
    std::uint32_t m_curveId = 0;
};
