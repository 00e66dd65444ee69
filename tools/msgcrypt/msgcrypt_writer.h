#pragma once
// The writing side of MSGCRYPT: packet framing, key and signature packets,
// armour, and signatures over data as compiled scripts are checked.

#include <cstdint>
#include <string>
#include <vector>

#include "core/memory/byte_buffer.h"
#include "crypto/msgcrypt/result_codes.h"
#include "crypto/pubkey/public_key.h"

inline constexpr std::uint32_t kMsgCryptDefaultHash = 8; // SHA-256

struct MsgCryptHeaders {
    std::string version;
    std::string comment;
    std::string messageId;
    std::string hash;
    std::string charset;
};

// Appends one packet: the kind byte, a length header and the data.
void AppendMsgCryptPacket(CByteBuffer& body, unsigned char kind, const unsigned char* data, std::uint64_t size);

// Key packet data after the kind byte: version 1, creation time, algorithm,
// then the key's public or secret material.
MsgCryptResult WriteKeyPacketData(CByteBuffer& out, CMsgCryptPublicKey& key, bool secret, std::uint64_t time);

// Signature packet data after the kind byte: version 1, signature type, body.
MsgCryptResult WriteSignaturePacketData(CByteBuffer& out, CMsgCryptPublicKey& key, std::uint32_t hashId,
                                        unsigned char signatureType, std::uint64_t creationTime);

std::string EncodeBase64(const unsigned char* data, std::uint64_t size);

// The armoured text of a body; the checksum line uses checksumHashId.
std::string ArmourMsgCryptBlock(const char* typeName, const unsigned char* body, std::uint64_t size,
                                std::int32_t checksumHashId, const MsgCryptHeaders& headers);

// A key packet followed by a signature packet made with the same key,
// armoured as a public key block or, with secret, a private key block.
MsgCryptResult WriteMsgCryptKeyBlock(std::string& out, CMsgCryptPublicKey& key, bool secret, std::uint64_t time,
                                     std::uint32_t hashId = kMsgCryptDefaultHash);

// The digest of data under hashId, signed with the key's Sign.
MsgCryptResult SignMsgCryptData(std::vector<unsigned char>& signature, CMsgCryptPublicKey& key,
                                const unsigned char* data, std::uint64_t size,
                                std::uint32_t hashId = kMsgCryptDefaultHash);

// Checks such a signature: the counterpart the script loader uses.
MsgCryptResult VerifyMsgCryptData(const std::vector<unsigned char>& signature, CMsgCryptPublicKey& key,
                                  const unsigned char* data, std::uint64_t size,
                                  std::uint32_t hashId = kMsgCryptDefaultHash);

// Whether a key of keyBits bits can sign its own key block with hashId: the
// signature packet needs a digest shorter than the key.
bool CanSignKeyBlock(std::uint32_t keyBits, std::uint32_t hashId = kMsgCryptDefaultHash);

// The named curve ids, ascending, whose keys can sign their key block with hashId.
std::vector<std::uint32_t> KeyBlockCurveIds(std::uint32_t hashId = kMsgCryptDefaultHash);
