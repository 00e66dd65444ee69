/*
 * Builds MSGCRYPT key blocks as text, and makes and checks signatures over plain data. For a key
 * block, the key material and a signature made with the same key are each written to a buffer,
 * framed as packets in one body, and then armoured as base64 with a checksum line. Data signatures
 * skip packets and armour: the data is hashed and the key signs the digest directly. The helpers
 * append to the caller's buffer, so the order of calls is the order of the bytes, and a failed
 * step can leave a partly filled buffer behind.
 */
#include "tools/msgcrypt/msgcrypt_writer.h"

#include <memory>

#include "crypto/hash/create_hash.h"
#include "crypto/msgcrypt/signature_packet.h"
#include "crypto/pubkey/ec_curve.h"

namespace {

void AppendByte(CByteBuffer& out, unsigned char b) {
    out.Append(&b, 1);
}

// Writes the lowest width bytes of v, highest first: v = 1000 with width 4 gives 00 00 03 E8 in
// hexadecimal.
void AppendBE(CByteBuffer& out, std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) {
        AppendByte(out, static_cast<unsigned char>(v >> (8 * i)));
    }
}

// Returns false when the hash id is unknown, and out is then left as it was. Final has to come
// before GetDigest, and out is sized first because GetDigest writes into it.
bool Digest(std::vector<unsigned char>& out, std::uint32_t hashId, const unsigned char* data, std::uint64_t size) {
    std::unique_ptr<IHash> h(CreateHash(static_cast<std::int32_t>(hashId)));
    if (!h) {
        return false;
    }
    h->Update(data, size);
    h->Final();
    out.resize(h->GetDigestSize());
    h->GetDigest(out.data());
    return true;
}

} // namespace

// The first length byte tells the reader which form follows: 0 to 191 is the length itself, 192 to
// 223 starts a two-byte form, and 255 announces four bytes.
void AppendMsgCryptPacket(CByteBuffer& body, unsigned char kind, const unsigned char* data, std::uint64_t size) {
    AppendByte(body, kind);
    if (size < 192) {
        AppendByte(body, static_cast<unsigned char>(size));
    } else if (size < 8384) {
        // Size 1000 gives v = 808, or 0x328, so the bytes are 3 + 192 = 195 and 40. The largest
        // size here, 8383, gives v = 8191 and the bytes 223 and 255. Subtracting 192 avoids a
        // second way to write the short lengths.
        const std::uint64_t v = size - 192;
        AppendByte(body, static_cast<unsigned char>((v >> 8) + 192));
        AppendByte(body, static_cast<unsigned char>(v));
    } else {
        AppendByte(body, 255);
        AppendBE(body, size, 4);
    }
    // A packet without data is just its kind and a zero length; data may then be null.
    if (size != 0) {
        body.Append(data, size);
    }
}

MsgCryptResult WriteKeyPacketData(CByteBuffer& out, CMsgCryptPublicKey& key, bool secret, std::uint64_t time) {
    AppendByte(out, 1);
    AppendBE(out, time, 8);
    AppendByte(out, static_cast<unsigned char>(key.GetAlgorithm()));
    // The algorithm byte comes before the material, so a reader knows how to take the rest apart.
    return secret ? key.WriteSecret(out, 7) : key.WritePublic(out);
}

MsgCryptResult WriteSignaturePacketData(CByteBuffer& out, CMsgCryptPublicKey& key, std::uint32_t hashId,
                                        unsigned char signatureType, std::uint64_t creationTime) {
    CMsgCryptPacket packet;
    // The packet gets its key, type and time before Write, which makes the signature. The version
    // and type bytes are appended here, ahead of what Write adds.
    packet.SetKey(&key);
    packet.SetSignatureType(signatureType);
    packet.SetCreationTime(creationTime);
    AppendByte(out, 1);
    AppendByte(out, signatureType);
    return packet.Write(out, hashId);
}

std::string EncodeBase64(const unsigned char* data, std::uint64_t size) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Takes three bytes at a time and turns them into four characters of six bits. Missing bytes
    // count as zero and their characters become padding: the single byte 77 gives v = 0x4D0000,
    // indexes 19 and 16, and so "TQ==". Empty input gives an empty string.
    for (std::uint64_t i = 0; i < size; i += 3) {
        const std::uint32_t b0 = data[i];
        const std::uint32_t b1 = i + 1 < size ? data[i + 1] : 0;
        const std::uint32_t b2 = i + 2 < size ? data[i + 2] : 0;
        const std::uint32_t v = b0 << 16 | b1 << 8 | b2;
        out.push_back(kAlphabet[v >> 18]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back(i + 2 < size ? kAlphabet[v & 63] : '=');
    }
    return out;
}

std::string ArmourMsgCryptBlock(const char* typeName, const unsigned char* body, std::uint64_t size,
                                std::int32_t checksumHashId, const MsgCryptHeaders& headers) {
    std::string text = std::string("----- BEGIN MSGCRYPT ") + typeName + " -----\r\n";
    // The array fixes the order of the header lines and only points at the strings in headers.
    // Empty ones are left out.
    const std::pair<const char*, const std::string*> lines[] = {{"Version", &headers.version},
                                                                {"Comment", &headers.comment},
                                                                {"MessageID", &headers.messageId},
                                                                {"Hash", &headers.hash},
                                                                {"Charset", &headers.charset}};
    for (const auto& [key, value] : lines) {
        if (!value->empty()) {
            text += std::string(key) + ": " + *value + "\r\n";
        }
    }
    // The blank line ends the headers and is written even when there are none.
    text += "\r\n";
    const std::string encoded = EncodeBase64(body, size);
    // Each full line of 64 characters carries 48 bytes of the body.
    for (std::size_t i = 0; i < encoded.size(); i += 64) {
        text += encoded.substr(i, 64) + "\r\n";
    }
    std::vector<unsigned char> checksum;
    Digest(checksum, static_cast<std::uint32_t>(checksumHashId), body, size);
    // The hash id goes in front of the digest so that a reader knows which hash to use. With
    // SHA-256 that makes 1 + 32 = 33 bytes, or 44 characters. The digest covers the raw body, not
    // its base64 text, so line breaks do not affect it.
    checksum.insert(checksum.begin(), static_cast<unsigned char>(checksumHashId));
    text += "=" + EncodeBase64(checksum.data(), checksum.size()) + "\r\n";
    text += std::string("----- END MSGCRYPT ") + typeName + " -----\r\n";
    return text;
}

MsgCryptResult WriteMsgCryptKeyBlock(std::string& out, CMsgCryptPublicKey& key, bool secret, std::uint64_t time,
                                     std::uint32_t hashId) {
    CByteBuffer keyData;
    // Both packets are made before out is assigned, so out is unchanged when either fails.
    if (const MsgCryptResult r = WriteKeyPacketData(keyData, key, secret, time); r != MSGCRYPT_OK) {
        return r;
    }
    CByteBuffer signatureData;
    if (const MsgCryptResult r = WriteSignaturePacketData(signatureData, key, hashId, 0x13, time); r != MSGCRYPT_OK) {
        return r;
    }
    CByteBuffer body;
    // The key packet comes first and its signature second. The kind byte is 5 for a private key
    // and 6 for a public one, and has to agree with the block title chosen below.
    AppendMsgCryptPacket(body, secret ? 5 : 6, keyData.GetData(), keyData.GetSize());
    AppendMsgCryptPacket(body, 2, signatureData.GetData(), signatureData.GetSize());
    MsgCryptHeaders headers;
    headers.version = "1";
    // The armour checksum uses the default hash, whatever hashId was used for the signature.
    out = ArmourMsgCryptBlock(secret ? "PRIVATE KEY BLOCK" : "PUBLIC KEY BLOCK", body.GetData(), body.GetSize(),
                              static_cast<std::int32_t>(kMsgCryptDefaultHash), headers);
    return MSGCRYPT_OK;
}

MsgCryptResult SignMsgCryptData(std::vector<unsigned char>& signature, CMsgCryptPublicKey& key,
                                const unsigned char* data, std::uint64_t size, std::uint32_t hashId) {
    std::vector<unsigned char> digest;
    if (!Digest(digest, hashId, data, size)) {
        return MSGCRYPT_NO_HASH;
    }
    smart_ptr<unsigned char> out;
    // The key signs the digest, not the data, and is told the hash id as well. signature is
    // replaced only after success.
    const MsgCryptResult r = key.Sign(out, digest.data(), static_cast<std::int64_t>(digest.size()), hashId);
    if (r != MSGCRYPT_OK) {
        return r;
    }
    signature.assign(out.GetPointer(), out.GetPointer() + out.GetCount());
    return MSGCRYPT_OK;
}

MsgCryptResult VerifyMsgCryptData(const std::vector<unsigned char>& signature, CMsgCryptPublicKey& key,
                                  const unsigned char* data, std::uint64_t size, std::uint32_t hashId) {
    std::vector<unsigned char> digest;
    if (!Digest(digest, hashId, data, size)) {
        return MSGCRYPT_NO_HASH;
    }
    // Attach needs memory it can write to, while signature is const, so the view is put over a
    // copy. The view is declared after the copy and is therefore destroyed first.
    std::vector<unsigned char> copy = signature;
    smart_ptr<unsigned char> view;
    view.Attach(copy.data(), static_cast<std::int64_t>(copy.size()));
    return key.Verify(view, digest.data(), static_cast<std::int64_t>(digest.size()), hashId);
}

bool CanSignKeyBlock(std::uint32_t keyBits, std::uint32_t hashId) {
    std::unique_ptr<IHash> h(CreateHash(static_cast<std::int32_t>(hashId)));
    // Strictly shorter: a 32-byte digest is 256 bits, so a 256-bit key is refused and a 257-bit
    // one passes. An unknown hash id gives false.
    return h && std::uint64_t{h->GetDigestSize()} * 8 < keyBits;
}

std::vector<std::uint32_t> KeyBlockCurveIds(std::uint32_t hashId) {
    std::vector<std::uint32_t> ids;
    // Curve ids are 1 to 63; id 0 is the empty curve.
    for (std::uint32_t id = 1; id < 64; ++id) {
        // CreateEcCurve may give no curve for an id, and such gaps are skipped. Every id is tried
        // on each call, so the list is built anew each time.
        const std::unique_ptr<CEcCurve> curve(CreateEcCurve(id));
        if (curve && CanSignKeyBlock(static_cast<std::uint32_t>(curve->GetOrder().BitLength()), hashId)) {
            ids.push_back(id);
        }
    }
    return ids;
}
