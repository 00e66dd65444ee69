/*
 * Reads a key or signature block from a caller's stream, given as text armour or as a raw binary
 * form. DecodeBlock picks the parser, which fills a record with header strings, body and checksum
 * and verifies the body against the checksum. Read then copies the strings, has the body split
 * into packets, and passes them in order to ReadPacket, which builds m_key and m_signature. A
 * signature can be read only when a key is already held, so packet order matters.
 */
#include "crypto/msgcrypt/message.h"

#include <cstring>
#include <memory>
#include <vector>

#include "core/errors/exception.h"
#include "crypto/bigint/base64.h"
#include "crypto/bigint/bigint.h"
#include "crypto/hash/create_hash.h"

namespace {

constexpr const char* kTypePublic = "PUBLIC KEY BLOCK";
constexpr const char* kTypePrivate = "PRIVATE KEY BLOCK";
constexpr const char* kTypeMessage = "MESSAGE";
// Fixed header length of the raw form; the text and body offsets stored in it count from its end.
constexpr std::uint64_t kRawHeaderSize = 64;

// Each byte is widened before the shift, since a byte of 128 or more shifted by 24 as an int would
// reach the sign bit.
std::uint32_t LE32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t LE16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Moves to an absolute position and reports false when the stream offers no Seek callback.
bool SeekTo(const FileIoCallbacks* callbacks, void* handle, std::int64_t position) {
    std::int64_t at = 0;
    return callbacks->Seek != nullptr && callbacks->Seek(handle, position, &at, 0);
}

// A transfer that succeeds but delivers fewer bytes than asked counts as a failure, so callers may
// use the whole buffer on true.
bool ReadExactly(const FileIoCallbacks* callbacks, void* handle, void* buffer, std::uint32_t count) {
    std::uint32_t done = 0;
    return callbacks->Transfer != nullptr && callbacks->Transfer(handle, buffer, count, &done, nullptr) &&
           done == count;
}

// Relies on text being zero-terminated: the comparison stops at that zero, so a prefix longer than
// the remaining text is simply not matched.
bool StartsWith(const char* text, const std::string& expected) {
    return std::strncmp(text, expected.c_str(), expected.size()) == 0;
}

void ClearBuffers(MsgCryptArmourRecord& record) {
    record.body.Reset();
    record.checksum.Reset();
}

} // namespace

CMsgCryptMessage::CMsgCryptMessage() = default;

CMsgCryptMessage::~CMsgCryptMessage() {
    // The signature refers to the key: let it go first.
    m_signature.Reset();
    m_key.Reset();
}

// flags is read and written: it brings in the wanted block type and takes back the type found plus
// bits for the packets met. It is left alone when decoding or splitting fails, but is updated when
// a packet fails, so the caller can see what the block held.
MsgCryptResult CMsgCryptMessage::Read(MsgCryptBlockFlags* flags, void* handle, const FileIoCallbacks* callbacks) {
    if (flags == nullptr || handle == nullptr || callbacks == nullptr) {
        return MSGCRYPT_BAD_ARGUMENT;
    }
    std::uint32_t blockType = *flags & kMsgCryptBlockTypeMask;
    std::uint32_t bits = 0;
    MsgCryptArmourRecord record;
    MsgCryptResult result = DecodeBlock(&blockType, record, handle, callbacks);
    if (result != MSGCRYPT_OK) {
        return result;
    }
    // The strings are taken over before the body is split, so they describe this block even if its
    // packets turn out to be unusable.
    m_version = record.version;
    m_comment = record.comment;
    m_messageId = record.messageId;
    m_hash = record.hash;
    m_charset = record.charset;
    MsgCryptPacketList packets;
    result = SplitMsgCryptPackets(packets, record.body);
    if (result != MSGCRYPT_OK) {
        return result;
    }
    // Packets are handled in stream order up to the first that does not return MSGCRYPT_OK.
    // Objects stored by earlier packets stay in place.
    for (const smart_ptr<unsigned char>& packet : packets) {
        // Crafted key material can make the key classes throw; a block from
        // outside must never end the program.
        try {
            result = ReadPacket(&bits, packet);
        } catch (const IException&) {
            result = MSGCRYPT_DATA_SHORT;
        } catch (const _bigint::bigint_exception&) {
            result = MSGCRYPT_BAD_MPI;
        }
        if (result != MSGCRYPT_OK) {
            break;
        }
    }
    *flags = bits | blockType;
    return result;
}

// Turns a requested type into a filled record. For detection it also replaces *blockType with the
// form that matched, which Read then reports through flags.
MsgCryptResult CMsgCryptMessage::DecodeBlock(std::uint32_t* blockType, MsgCryptArmourRecord& record, void* handle,
                                             const FileIoCallbacks* callbacks) {
    std::int64_t start = 0;
    // Moving by 0 from the current position changes nothing but yields that position, the starting
    // point for all later rewinds.
    if (callbacks->Seek == nullptr || !callbacks->Seek(handle, 0, &start, 1)) {
        return MSGCRYPT_SIZE_FAILED;
    }
    MsgCryptResult result = MSGCRYPT_OK;
    switch (*blockType) {
    case kMsgCryptBlockDetect: {
        struct Form {
            const char* name; // null: raw
            std::uint32_t type;
        } const forms[] = {{nullptr, kMsgCryptBlockRaw},
                           {kTypeMessage, kMsgCryptBlockMessage},
                           {kTypePublic, kMsgCryptBlockPublicKey},
                           {kTypePrivate, kMsgCryptBlockPrivateKey}};
        // Stays in force when no form fits, so detection reports one general result in place of
        // the separate errors of each attempt.
        result = MSGCRYPT_UNSUPPORTED;
        for (const Form& form : forms) {
            ClearBuffers(record);
            // The previous attempt has consumed part of the stream, so each form must start from
            // the same position.
            if (!SeekTo(callbacks, handle, start)) {
                break;
            }
            // The raw form is tried first; it has a null name, while the armour forms differ only
            // in the name within their begin and end lines.
            const MsgCryptResult r = form.name == nullptr ? ReadMsgCryptRaw(record, handle, callbacks)
                                                          : ReadMsgCryptArmour(record, handle, callbacks->Transfer,
                                                                               callbacks->SizeOrFlush, form.name);
            if (r == MSGCRYPT_OK) {
                *blockType = form.type;
                result = MSGCRYPT_OK;
                break;
            }
        }
        if (result != MSGCRYPT_OK) {
            return result;
        }
        break;
    }
    // With an explicit type there is a single attempt, and the parser's own error code goes back
    // to the caller.
    case kMsgCryptBlockPublicKey:
    case kMsgCryptBlockPrivateKey:
    case kMsgCryptBlockMessage: {
        const char* name = *blockType == kMsgCryptBlockPublicKey    ? kTypePublic
                           : *blockType == kMsgCryptBlockPrivateKey ? kTypePrivate
                                                                    : kTypeMessage;
        result = ReadMsgCryptArmour(record, handle, callbacks->Transfer, callbacks->SizeOrFlush, name);
        if (result != MSGCRYPT_OK) {
            return result;
        }
        break;
    }
    case kMsgCryptBlockRaw:
        result = ReadMsgCryptRaw(record, handle, callbacks);
        if (result != MSGCRYPT_OK) {
            return result;
        }
        break;
    case kMsgCryptBlockUnsupported:
        return MSGCRYPT_UNSUPPORTED;
    default:
        return MSGCRYPT_BAD_ARGUMENT;
    }
    // After success the stream is moved back to where the caller had it; the error returns above
    // do not pass through here.
    SeekTo(callbacks, handle, start);
    return MSGCRYPT_OK;
}

// Parses the text form from start to end: begin line, headers, blank line, Base64 body, a checksum
// line led by '=', end line. pos marks the next unread character throughout, and each part must
// end in CR LF.
MsgCryptResult ReadMsgCryptArmour(MsgCryptArmourRecord& record, void* handle, MsgCryptReadFn read,
                                  MsgCryptSizeFn getSize, const char* typeName) {
    std::uint64_t size = 0;
    if (getSize == nullptr || !getSize(handle, &size)) {
        return MSGCRYPT_SIZE_FAILED;
    }
    // The limit is tested before the buffer is allocated, so the reported stream size cannot
    // demand arbitrary memory.
    if (size > kMsgCryptMaxArmour) {
        return MSGCRYPT_TEXT_TOO_LARGE;
    }
    if (size < 64) {
        return MSGCRYPT_TEXT_TOO_SMALL;
    }
    std::vector<char> buffer(size + 1);
    buffer[size] = 0;
    std::uint32_t done = 0;
    // The read must return the whole reported size, so the stream has to stand at its beginning
    // when this is called.
    if (read == nullptr || !read(handle, buffer.data(), static_cast<std::uint32_t>(size), &done, nullptr) ||
        done != size) {
        return MSGCRYPT_SHORT_READ;
    }
    // The zero byte at the end stops every comparison below, so embedded
    // zeros simply end the text.
    const char* text = buffer.data();
    std::uint64_t pos = 0;
    // Skips a UTF-8 byte order mark, as some text editors put one in front.
    if (StartsWith(text, "\xEF\xBB\xBF")) {
        pos = 3;
    }
    // The type name is part of the line to match, so a private key block is refused when a public
    // one was asked for.
    const std::string begin = std::string("----- BEGIN MSGCRYPT ") + typeName + " -----\r\n";
    if (!StartsWith(text + pos, begin)) {
        return MSGCRYPT_NO_BEGIN_LINE;
    }
    pos += begin.size();

    MsgCryptTextView view{text, size, pos};
    // Each header that is read moves view.position past its line, so the loop advances until the
    // blank line. Any other line, as well as the end of the text, matches no key and ends in
    // MSGCRYPT_UNKNOWN_HEADER. The headers may come in any order, and a repeated one overwrites
    // the earlier value.
    while (!StartsWith(text + view.position, "\r\n")) {
        if (!ReadArmourHeaderLine(view, record.version, "Version") &&
            !ReadArmourHeaderLine(view, record.comment, "Comment") &&
            !ReadArmourHeaderLine(view, record.messageId, "MessageID") &&
            !ReadArmourHeaderLine(view, record.hash, "Hash") &&
            !ReadArmourHeaderLine(view, record.charset, "Charset")) {
            return MSGCRYPT_UNKNOWN_HEADER;
        }
    }
    // Steps over the blank line that separates the headers from the body.
    pos = view.position + 2;

    std::uint32_t consumed = 0;
    // The first pass has no output buffer and only measures; the second decodes into a buffer of
    // exactly that size.
    const std::uint32_t bodySize = DecodeBase64(nullptr, 0, text + pos, &consumed, true);
    if (bodySize == kBase64Malformed || bodySize == 0) {
        return MSGCRYPT_BAD_BODY;
    }
    record.body.Allocate(bodySize);
    if (DecodeBase64(record.body.GetPointer(), bodySize, text + pos, &consumed, true) != bodySize) {
        return MSGCRYPT_BAD_BODY;
    }
    // consumed counts characters of text, not decoded bytes, so it is what pos has to move by.
    pos += consumed;
    if (!StartsWith(text + pos, "\r\n")) {
        return MSGCRYPT_BAD_BODY;
    }
    pos += 2;
    if (text[pos] != '=') {
        return MSGCRYPT_BAD_CHECKSUM_LINE;
    }
    ++pos;
    // The checksum line holds one byte naming the hash, followed by the digest itself.
    const std::uint32_t checkSize = DecodeBase64(nullptr, 0, text + pos, &consumed, false);
    if (checkSize == kBase64Malformed || checkSize == 0) {
        return MSGCRYPT_BAD_CHECKSUM_LINE;
    }
    record.checksum.Allocate(checkSize);
    DecodeBase64(record.checksum.GetPointer(), checkSize, text + pos, &consumed, false);
    pos += consumed;
    if (!StartsWith(text + pos, "\r\n")) {
        return MSGCRYPT_BAD_CHECKSUM_LINE;
    }
    pos += 2;

    std::unique_ptr<IHash> digest(CreateHash(record.checksum.GetPointer()[0]));
    // The length has to fit the hash named: a 20-byte digest needs checkSize 21. This must come
    // before Compare, which is given only a pointer and no length.
    if (!digest || digest->GetDigestSize() + 1 != checkSize) {
        return MSGCRYPT_BAD_CHECKSUM_HASH;
    }
    // Only the decoded body is hashed; the header strings are not covered by the checksum.
    digest->Update(record.body.GetPointer(), bodySize);
    digest->Final();
    if (!digest->Compare(record.checksum.GetPointer() + 1)) {
        return MSGCRYPT_CHECKSUM_MISMATCH;
    }

    // The end line must name the same type as the begin line. Text after it is not examined.
    const std::string end = std::string("----- END MSGCRYPT ") + typeName + " -----\r\n";
    if (!StartsWith(text + pos, end)) {
        return MSGCRYPT_NO_END_LINE;
    }
    return MSGCRYPT_OK;
}

// Reads one "Key: value" line if it has the given key. On false neither destination nor the
// position has changed, so the caller can try the next key on the same line.
bool ReadArmourHeaderLine(MsgCryptTextView& view, std::string& destination, const char* key) {
    const char* at = view.text + view.position;
    const std::size_t keyLength = std::strlen(key);
    // The tests run left to right and stop at the first mismatch, so no character past the
    // terminating zero is read.
    if (std::strncmp(at, key, keyLength) != 0 || at[keyLength] != ':' || at[keyLength + 1] != ' ') {
        return false;
    }
    const char* value = at + keyLength + 2;
    // The value runs to the first CR, which must be followed by LF; a lone CR inside a value makes
    // the line fail. An empty value is accepted.
    const char* cr = std::strchr(value, '\r');
    if (cr == nullptr || cr[1] != '\n') {
        return false;
    }
    destination.assign(value, cr);
    view.position = static_cast<std::uint64_t>(cr + 2 - view.text);
    return true;
}

// Reads the binary form: a fixed header, then a text area and a body at stored offsets. It fills
// the same record as the armour parser, so the code after it need not know which form was used.
MsgCryptResult ReadMsgCryptRaw(MsgCryptArmourRecord& record, void* handle, const FileIoCallbacks* callbacks) {
    std::uint64_t size = 0;
    if (callbacks->SizeOrFlush == nullptr || !callbacks->SizeOrFlush(handle, &size)) {
        return MSGCRYPT_SIZE_FAILED;
    }
    if (size < kRawHeaderSize) {
        return MSGCRYPT_RAW_TOO_SMALL;
    }
    unsigned char header[kRawHeaderSize];
    if (!ReadExactly(callbacks, handle, header, sizeof header)) {
        return MSGCRYPT_SHORT_READ;
    }
    // The header states the total length, and it must equal the stream size exactly, so both cut
    // and extended files are refused.
    if (std::memcmp(header, "MSGCRYPT", 8) != 0 || LE32(header + 8) != size) {
        return MSGCRYPT_BAD_RAW;
    }
    const std::uint32_t textOffset = LE32(header + 32);
    const std::uint32_t textSize = LE32(header + 36);
    const std::uint32_t bodyOffset = LE32(header + 40);
    const std::uint32_t bodySize = LE32(header + 44);
    // Sizes come from the file: nothing larger than the stream is allocated,
    // and an empty body is refused rather than read.
    if (textSize > size || bodySize == 0 || bodySize > size) {
        return MSGCRYPT_BAD_RAW;
    }
    std::vector<char> headerText;
    if (textSize != 0) {
        headerText.assign(textSize + 1, 0);
        // kRawHeaderSize is 64 bits wide, so adding a large 32-bit offset cannot wrap round to a
        // small position.
        if (!SeekTo(callbacks, handle, static_cast<std::int64_t>(kRawHeaderSize + textOffset)) ||
            !ReadExactly(callbacks, handle, headerText.data(), textSize)) {
            return MSGCRYPT_BAD_RAW;
        }
    }
    record.body.Allocate(bodySize);
    if (!SeekTo(callbacks, handle, static_cast<std::int64_t>(kRawHeaderSize + bodyOffset)) ||
        !ReadExactly(callbacks, handle, record.body.GetPointer(), bodySize)) {
        return MSGCRYPT_BAD_RAW;
    }
    // Header byte 13 names the hash, as the first checksum byte does in the armour form.
    std::unique_ptr<IHash> digest(CreateHash(header[13]));
    if (!digest) {
        return MSGCRYPT_BAD_CHECKSUM_HASH;
    }
    digest->Update(record.body.GetPointer(), bodySize);
    digest->Final();
    // The header has room for just 16 checksum bytes, so the digest is compared in folded form
    // instead of in full.
    if (!digest->CompareFolded(header + 16, 16)) {
        return MSGCRYPT_CHECKSUM_MISMATCH;
    }
    const std::uint64_t digestSize = digest->GetDigestSize();
    // Rebuilds the checksum in the layout of the armour form: the hash byte first, then the full
    // digest.
    record.checksum.Allocate(static_cast<std::int64_t>(digestSize + 1));
    record.checksum.GetPointer()[0] = header[13];
    digest->GetDigest(record.checksum.GetPointer() + 1);
    if (textSize != 0) {
        MsgCryptTextView view{headerText.data(), textSize, 0};
        std::string* values[] = {&record.version, &record.comment, &record.messageId, &record.hash, &record.charset};
        // Five 16-bit lengths sit at header offsets 48, 50, 52, 54 and 56. The strings follow one
        // another in the text area without separators, so they must be taken in this order; a
        // length of 0 uses up nothing.
        for (int i = 0; i < 5; ++i) {
            const std::uint16_t length = LE16(header + 48 + 2 * i);
            if (length != 0) {
                ReadRawHeaderString(view, *values[i], length);
            }
        }
    }
    return MSGCRYPT_OK;
}

// Takes the next length bytes of the text area. The position never passes the size, so the
// subtraction cannot wrap, and on false nothing is changed.
bool ReadRawHeaderString(MsgCryptTextView& view, std::string& destination, std::uint64_t length) {
    if (view.size - view.position < length) {
        return false;
    }
    destination.assign(view.text + view.position, length);
    view.position += length;
    return true;
}

// Cuts the body into packets and joins the pieces of each. A stored packet consists of its kind
// byte followed by the payload with all length headers removed, so ReadPacket can use fixed
// offsets. Packets already added stay in the list when a later one is truncated.
MsgCryptResult SplitMsgCryptPackets(MsgCryptPacketList& packets, const smart_ptr<unsigned char>& body) {
    const unsigned char* p = body.GetPointer();
    // Reading begins at the index kept in the body, and an empty rest is an error, not an empty
    // list.
    if (p == nullptr || body.GetIndex() >= body.GetCount()) {
        return MSGCRYPT_PACKET_TRUNCATED;
    }
    p += body.GetIndex();
    std::uint64_t remaining = static_cast<std::uint64_t>(body.GetCount() - body.GetIndex());
    while (remaining != 0) {
        const unsigned char kind = p[0];
        // consumed counts input bytes including length headers, while collected counts output
        // bytes; both start at 1 for the kind byte.
        std::uint64_t consumed = 1;
        std::uint64_t collected = 1;
        std::vector<std::pair<const unsigned char*, std::uint64_t>> chunks;
        bool partial = true;
        while (partial) {
            // A length header must still follow, both after the kind byte and after each partial
            // chunk.
            if (consumed >= remaining) {
                return MSGCRYPT_PACKET_TRUNCATED;
            }
            const unsigned char* h = p + consumed;
            const std::uint64_t left = remaining - consumed;
            std::uint64_t headerSize;
            std::uint64_t length;
            partial = false;
            // The first header byte selects the length form; values below 192 are the length
            // itself.
            if (h[0] < 192) {
                headerSize = 1;
                length = h[0];
            } else if (h[0] < 224) {
                if (left < 2) {
                    return MSGCRYPT_PACKET_TRUNCATED;
                }
                headerSize = 2;
                // Two-byte form for 192 to 8383. Bytes 193 and 10 give (1 << 8) + 10 + 192 = 458.
                length = (static_cast<std::uint64_t>(h[0] - 192) << 8) + h[1] + 192;
            } else if (h[0] < 255) {
                headerSize = 1;
                // A partial chunk has a power of two as its length, so 226 means 1 << 2 = 4 bytes,
                // and another length header comes after it.
                length = std::uint64_t{1} << (h[0] - 224);
                partial = true;
            } else {
                if (left < 5) {
                    return MSGCRYPT_PACKET_TRUNCATED;
                }
                headerSize = 5;
                length = static_cast<std::uint64_t>(h[1]) << 24 | static_cast<std::uint64_t>(h[2]) << 16 |
                         static_cast<std::uint64_t>(h[3]) << 8 | h[4];
            }
            // Both values are 64-bit and length fits in 32 bits, so the sum cannot overflow and
            // hide an oversized length.
            if (headerSize + length > left) {
                return MSGCRYPT_PACKET_TRUNCATED;
            }
            // Only pointers into the body are kept for now, because the total size is known after
            // the last chunk.
            chunks.emplace_back(h + headerSize, length);
            consumed += headerSize + length;
            collected += length;
        }
        smart_ptr<unsigned char> packet;
        packet.Allocate(static_cast<std::int64_t>(collected));
        unsigned char* out = packet.GetPointer();
        out[0] = kind;
        std::uint64_t at = 1;
        for (const auto& [start, length] : chunks) {
            if (length != 0) {
                std::memcpy(out + at, start, length);
            }
            at += length;
        }
        packets.push_back(packet);
        p += consumed;
        // Every chunk was checked against the bytes left, so consumed never exceeds remaining and
        // the unsigned subtraction cannot wrap.
        remaining -= consumed;
    }
    return MSGCRYPT_OK;
}

// Handles one joined packet by its kind byte. The matching bit is set before the contents are
// parsed, so Read can report a packet that was recognised but could not be used.
MsgCryptResult CMsgCryptMessage::ReadPacket(std::uint32_t* bits, const smart_ptr<unsigned char>& packet) {
    const std::int64_t size = packet.GetCount();
    const unsigned char* p = packet.GetPointer();
    const unsigned kind = packet.At(0);
    switch (kind) {
    // This kind and the five after it are only noted in bits; the result then makes Read stop.
    case 1:
        *bits |= kMsgCryptMetKind1;
        return MSGCRYPT_UNSUPPORTED;
    case 3:
        *bits |= kMsgCryptMetKind3;
        return MSGCRYPT_UNSUPPORTED;
    case 8:
        *bits |= kMsgCryptMetKind8;
        return MSGCRYPT_UNSUPPORTED;
    case 9:
        *bits |= kMsgCryptMetKind9;
        return MSGCRYPT_UNSUPPORTED;
    case 11:
        *bits |= kMsgCryptMetKind11;
        return MSGCRYPT_UNSUPPORTED;
    case 13:
        *bits |= kMsgCryptMetKind13;
        return MSGCRYPT_UNSUPPORTED;
    case 2: {
        if (size < 11) {
            return MSGCRYPT_PACKET_SHORT;
        }
        if (p[1] != 1) {
            return MSGCRYPT_BAD_VERSION;
        }
        // The signature object is created from the key, so the key must come from an earlier
        // packet or an earlier Read.
        if (m_key.IsEmpty()) {
            return MSGCRYPT_SIGNATURE_WITHOUT_KEY;
        }
        smart_ptr<CMsgCryptPacket> signature(CreateMsgCryptPacket(m_key.GetPointer()));
        signature->SetSignatureType(p[2]);
        smart_ptr<unsigned char> view;
        // The payload starts after the kind, version and signature type bytes, hence 3.
        view.Attach(const_cast<unsigned char*>(p) + 3, size - 3);
        *bits |= kMsgCryptMetSignature;
        const MsgCryptResult result = signature->Read(view, &m_hashId);
        // A signature that fails to parse does not displace the one already held.
        if (result == MSGCRYPT_OK) {
            m_signature = signature;
        }
        return result;
    }
    case 5:
    case 6:
    case 7:
    case 14: {
        // The fixed fields fill exactly 11 bytes: kind, version, eight bytes of time and the
        // algorithm. This check covers all indexing up to p[10].
        if (size < 11) {
            return MSGCRYPT_PACKET_SHORT;
        }
        if (p[1] != 1) {
            return MSGCRYPT_BAD_VERSION;
        }
        smart_ptr<CMsgCryptPublicKey> key(CreateMsgCryptPublicKey(p[10]));
        if (key.IsEmpty()) {
            return MSGCRYPT_UNSUPPORTED;
        }
        std::uint64_t time = 0;
        // The time is stored with its most significant byte first, so each step shifts the earlier
        // bytes up.
        for (int i = 2; i < 10; ++i) {
            time = (time << 8) | p[i];
        }
        key->SetTime(static_cast<std::int64_t>(time));
        // The passphrase has to be in place before ReadSecret is called on this key.
        key->SetPassphrase(m_passphrase);
        smart_ptr<unsigned char> view;
        view.Attach(const_cast<unsigned char*>(p) + 11, size - 11);
        MsgCryptResult result;
        // Kinds 7 and 14 share the layout and pass the same checks, but end as unsupported and
        // leave m_key as it was.
        if (kind == 5) {
            *bits |= kMsgCryptMetSecretKey;
            result = key->ReadSecret(view, &m_keyProtection);
        } else if (kind == 6) {
            *bits |= kMsgCryptMetPublicKey;
            result = key->ReadPublic(view);
        } else {
            return MSGCRYPT_UNSUPPORTED;
        }
        // Members change only after a successful read. The old signature belongs to the old key,
        // so it is released first, in the same order as in the destructor.
        if (result == MSGCRYPT_OK) {
            m_keyAlgorithm = p[10];
            m_signature.Reset();
            m_key = key;
        }
        return result;
    }
    default:
        return MSGCRYPT_UNKNOWN_PACKET;
    }
}
