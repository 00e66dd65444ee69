/*
 * Declares the interface for reading a message: a caller gives a flags word, a handle and file
 * callbacks to the message class, which holds the key, the signature and the header texts behind
 * getters. Both the armoured and the raw reader work on the same record type, so a block has one
 * form whichever way it arrived. A body is split into a list of separate byte buffers, the same
 * type that the packet method takes one at a time. Outcomes are MsgCryptResult codes, and data
 * comes back through reference or pointer parameters.
 */
#pragma once
// The MSGCRYPT message: reads armoured or raw blocks of key and signature
// packets and keeps the key and the last verified signature.

#include <cstdint>
#include <list>
#include <string>

#include "core/io/file_io_callbacks.h"
#include "core/memory/smart_ptr.h"
#include "crypto/msgcrypt/result_codes.h"
#include "crypto/msgcrypt/signature_packet.h"
#include "crypto/pubkey/public_key.h"

// Flags word of CMsgCryptMessage::Read: block type in the top four bits,
// packet kinds met below.
using MsgCryptBlockFlags = std::uint32_t;

// Block types are numbers, not single bits, so mask first and compare for equality. Testing one
// bit misleads: 0x30000000 contains the bits of both 0x10000000 and 0x20000000, and 0x50000000
// contains 0x10000000.
inline constexpr std::uint32_t kMsgCryptBlockTypeMask = 0xF0000000u;
inline constexpr std::uint32_t kMsgCryptBlockDetect = 0x00000000u;
inline constexpr std::uint32_t kMsgCryptBlockPublicKey = 0x10000000u;
inline constexpr std::uint32_t kMsgCryptBlockPrivateKey = 0x20000000u;
inline constexpr std::uint32_t kMsgCryptBlockUnsupported = 0x30000000u;
inline constexpr std::uint32_t kMsgCryptBlockMessage = 0x50000000u;
inline constexpr std::uint32_t kMsgCryptBlockRaw = 0x60000000u;

// Each kind has a bit of its own below the type mask, so several can be set beside one block type:
// 0x10000011 is a public key block in which a public key and a signature were met.
inline constexpr std::uint32_t kMsgCryptMetPublicKey = 0x1;
inline constexpr std::uint32_t kMsgCryptMetSecretKey = 0x2;
inline constexpr std::uint32_t kMsgCryptMetKind1 = 0x4;
inline constexpr std::uint32_t kMsgCryptMetKind3 = 0x8;
inline constexpr std::uint32_t kMsgCryptMetSignature = 0x10;
inline constexpr std::uint32_t kMsgCryptMetKind11 = 0x20;
inline constexpr std::uint32_t kMsgCryptMetKind9 = 0x40;
inline constexpr std::uint32_t kMsgCryptMetKind8 = 0x80;
inline constexpr std::uint32_t kMsgCryptMetKind13 = 0x400;

// Largest armoured text read.
inline constexpr std::uint64_t kMsgCryptMaxArmour = 0x1000000;

struct MsgCryptArmourRecord {
    smart_ptr<unsigned char> body;
    smart_ptr<unsigned char> checksum; // hash id, then the body's digest
    std::string version;
    std::string comment;
    std::string messageId;
    std::string hash;
    std::string charset;
};

class CMsgCryptMessage {
public:
    CMsgCryptMessage();
    ~CMsgCryptMessage();
    // Deleting the copy operations also keeps the compiler from declaring moves, so a message
    // stays in one place and is passed by reference or pointer.
    CMsgCryptMessage(const CMsgCryptMessage&) = delete;
    CMsgCryptMessage& operator=(const CMsgCryptMessage&) = delete;

    MsgCryptResult Read(MsgCryptBlockFlags* flags, void* handle, const FileIoCallbacks* callbacks);
    MsgCryptResult DecodeBlock(std::uint32_t* blockType, MsgCryptArmourRecord& record, void* handle,
                               const FileIoCallbacks* callbacks);
    MsgCryptResult ReadPacket(std::uint32_t* bits, const smart_ptr<unsigned char>& packet);

    // The getters that return references expose the members themselves: a reference must not
    // outlive the message, and it shows any later change to the member.
    const smart_ptr<CMsgCryptPublicKey>& GetKey() const { return m_key; }
    const smart_ptr<CMsgCryptPacket>& GetSignature() const { return m_signature; }
    const std::string& GetVersion() const { return m_version; }
    const std::string& GetComment() const { return m_comment; }
    const std::string& GetMessageId() const { return m_messageId; }
    const std::string& GetHash() const { return m_hash; }
    const std::string& GetCharset() const { return m_charset; }
    void SetPassphrase(const std::string& passphrase) { m_passphrase = passphrase; }
    std::uint32_t GetKeyAlgorithm() const { return m_keyAlgorithm; }
    std::uint32_t GetKeyProtection() const { return m_keyProtection; }
    std::uint32_t GetHashId() const { return m_hashId; }

private:
    smart_ptr<CMsgCryptPublicKey> m_key;
    smart_ptr<CMsgCryptPacket> m_signature;
    std::string m_version;
    std::string m_comment;
    std::string m_messageId;
    std::string m_hash;
    std::string m_charset;
    std::string m_passphrase;
    // Start values, used unless a constructor initializes the member itself. There are getters but
    // no setters, so just the class's own code can change them.
    std::uint32_t m_keyAlgorithm = 1;
    std::uint32_t m_keyProtection = 7;
    std::uint32_t m_hashId = 2;
};

using MsgCryptPacketList = std::list<smart_ptr<unsigned char>>;

MsgCryptResult SplitMsgCryptPackets(MsgCryptPacketList& packets, const smart_ptr<unsigned char>& body);

using MsgCryptReadFn = bool (*)(void* handle, void* buffer, std::uint32_t count, std::uint32_t* done, void* reserved);
using MsgCryptSizeFn = bool (*)(void* handle, std::uint64_t* size);

MsgCryptResult ReadMsgCryptArmour(MsgCryptArmourRecord& record, void* handle, MsgCryptReadFn read,
                                  MsgCryptSizeFn getSize, const char* typeName);
MsgCryptResult ReadMsgCryptRaw(MsgCryptArmourRecord& record, void* handle, const FileIoCallbacks* callbacks);

// A view of text with its position.
struct MsgCryptTextView {
    // Plain pointer that the view neither copies nor frees, so the text must outlive the view.
    const char* text;
    std::uint64_t size;
    std::uint64_t position;
};

bool ReadArmourHeaderLine(MsgCryptTextView& view, std::string& destination, const char* key);
bool ReadRawHeaderString(MsgCryptTextView& view, std::string& destination, std::uint64_t length);
