/*
 * Splits a signature packet into an abstract interface, through which callers set and read fields,
 * and one concrete class that keeps those fields in memory. The key pointer and the signature type
 * sit in the base with ready-made accessors; times, issuer, preference lists and notations sit in
 * the derived class. Read takes a body in and Write sends one out, while the free functions at the
 * end deal with the sub-packet areas.
 */
#pragma once
// Signature packets: the fields a signature carries in its sub-packets, and
// how a signature body is read, verified and written.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/memory/byte_buffer.h"
#include "core/memory/smart_ptr.h"
#include "crypto/msgcrypt/result_codes.h"
#include "crypto/pubkey/public_key.h"

// All ones rather than zero is the default, so a stored key expiration of zero stays
// distinguishable from one that was not set.
inline constexpr std::uint64_t kKeyExpirationNotSet = 0xFFFFFFFFFFFFFFFFull;

// Copying is deleted, so packets travel by pointer or reference, and the virtual destructor makes
// deletion through a base pointer valid.
class IMsgCryptPacket {
public:
    IMsgCryptPacket() = default;
    IMsgCryptPacket(const IMsgCryptPacket&) = delete;
    IMsgCryptPacket& operator=(const IMsgCryptPacket&) = delete;
    virtual ~IMsgCryptPacket() = default;
    // Keeps the bare pointer, so the key must outlive the packet's use of it.
    virtual void SetKey(CMsgCryptPublicKey* key) { m_key = key; }
    virtual void SetSignatureType(std::uint32_t type) { m_signatureType = type; }
    virtual std::uint32_t GetSignatureType() { return m_signatureType; }
    virtual void SetCreationTime(std::uint64_t seconds) = 0;
    virtual void SetExpirationTime(std::uint64_t seconds) = 0;
    virtual void SetKeyExpirationTime(std::uint64_t seconds) = 0;
    // No length comes with the pointer, so both sides must agree on the size; CMsgCryptPacket
    // reserves 16 bytes for the value.
    virtual void SetIssuer(const unsigned char* issuer) = 0;
    virtual void SetPreferredCiphers(const unsigned char* bytes, std::uint64_t count) = 0;
    virtual void SetPreferredHashes(const unsigned char* bytes, std::uint64_t count) = 0;
    virtual void SetPreferredCompression(const unsigned char* bytes, std::uint64_t count) = 0;
    virtual bool AddNotation(const std::string& name, const std::string& value) = 0;
    virtual bool RemoveNotation(const std::string& name) = 0;
    virtual std::uint64_t GetCreationTime() = 0;
    virtual std::uint64_t GetExpirationTime() = 0;
    virtual std::uint64_t GetKeyExpirationTime() = 0;
    virtual void GetIssuer(unsigned char* out) = 0;
    virtual bool GetPreferredCiphers(smart_ptr<unsigned char>& out) = 0;
    virtual bool GetPreferredHashes(smart_ptr<unsigned char>& out) = 0;
    virtual bool GetPreferredCompression(smart_ptr<unsigned char>& out) = 0;
    virtual bool GetNotation(std::uint64_t index, std::string& name, std::string& value) = 0;
    virtual bool FindNotation(const std::string& name, std::string& value) = 0;
    virtual std::uint64_t GetNotationCount() = 0;
    // Not pure, unlike the getters above. The base stores no times, so a shared implementation has
    // to obtain them through those virtual getters.
    virtual bool IsSignatureCurrent();
    virtual bool IsKeyCurrent(std::uint64_t keyCreationTime);
    // hashId is a pointer here but a plain value in Write: reading can report the id, writing must
    // be told it.
    virtual MsgCryptResult Read(smart_ptr<unsigned char>& data, std::uint32_t* hashId) = 0;
    virtual MsgCryptResult Write(CByteBuffer& out, std::uint32_t hashId) = 0;

protected:
    CMsgCryptPublicKey* m_key = nullptr; // not owned
    std::uint32_t m_signatureType = 0;
};

class CMsgCryptPacket : public IMsgCryptPacket {
public:
    CMsgCryptPacket();

    void SetCreationTime(std::uint64_t seconds) override { m_creationTime = seconds; }
    void SetExpirationTime(std::uint64_t seconds) override { m_expirationTime = seconds; }
    void SetKeyExpirationTime(std::uint64_t seconds) override { m_keyExpirationTime = seconds; }
    void SetIssuer(const unsigned char* issuer) override;
    void SetPreferredCiphers(const unsigned char* bytes, std::uint64_t count) override;
    void SetPreferredHashes(const unsigned char* bytes, std::uint64_t count) override;
    void SetPreferredCompression(const unsigned char* bytes, std::uint64_t count) override;
    bool AddNotation(const std::string& name, const std::string& value) override;
    bool RemoveNotation(const std::string& name) override;
    std::uint64_t GetCreationTime() override { return m_creationTime; }
    std::uint64_t GetExpirationTime() override { return m_expirationTime; }
    std::uint64_t GetKeyExpirationTime() override { return m_keyExpirationTime; }
    void GetIssuer(unsigned char* out) override;
    bool GetPreferredCiphers(smart_ptr<unsigned char>& out) override;
    bool GetPreferredHashes(smart_ptr<unsigned char>& out) override;
    bool GetPreferredCompression(smart_ptr<unsigned char>& out) override;
    bool GetNotation(std::uint64_t index, std::string& name, std::string& value) override;
    bool FindNotation(const std::string& name, std::string& value) override;
    std::uint64_t GetNotationCount() override;
    MsgCryptResult Read(smart_ptr<unsigned char>& data, std::uint32_t* hashId) override;
    MsgCryptResult Write(CByteBuffer& out, std::uint32_t hashId) override;

    using NotationList = std::vector<std::pair<std::string, std::string>>;

private:
    // The writer takes the concrete class and may read its private fields, whereas
    // ReadSubpacketArea gets the interface and is limited to its public methods.
    friend MsgCryptResult WriteHashedSubpackets(CMsgCryptPacket& packet, CByteBuffer& out);

    // Has no initializer here, unlike the two times below, so the constructor must give it a
    // value.
    std::uint64_t m_creationTime;
    std::uint64_t m_expirationTime = 0;
    std::uint64_t m_keyExpirationTime = kKeyExpirationNotSet;
    unsigned char m_issuer[16] = {};
    // A vector of pairs keeps insertion order and does not itself prevent duplicate names; any
    // such rule has to be enforced by AddNotation.
    smart_ptr<NotationList> m_notations;
    // No byte count is stored beside these three lists, so their length has to come from the
    // smart_ptr.
    smart_ptr<unsigned char> m_preferredCiphers;
    smart_ptr<unsigned char> m_preferredHashes;
    smart_ptr<unsigned char> m_preferredCompression;
};

// Owned by the caller.
CMsgCryptPacket* CreateMsgCryptPacket(CMsgCryptPublicKey* key);

MsgCryptResult ReadSubpacketArea(IMsgCryptPacket& packet, smart_ptr<unsigned char>& data);
MsgCryptResult WriteHashedSubpackets(CMsgCryptPacket& packet, CByteBuffer& out);
void WriteSubpacket(CByteBuffer& out, unsigned char type, const smart_ptr<unsigned char>& bytes);
