/*
 * Tests the reader and the writer of MSGCRYPT key blocks from both sides. A block written by hand
 * checks the reader without help from the writer; after that, small helpers build packets from
 * real keys, wrap them as armoured text and feed them to CMsgCryptMessage, often with one
 * deliberate change. Each check looks at the result code and at what the message kept: flags, key,
 * signature and hash id. One RSA and one ECDSA key are generated on first use and shared by the
 * tests that need them. The last tests cover the rule that a key must be longer than the SHA-256
 * digest, first in the library and then through the built command line program.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/io/file_io_callbacks.h"
#include "crypto/hash/create_hash.h"
#include "crypto/msgcrypt/message.h"
#include "crypto/pubkey/ec_curve.h"
#include "crypto/pubkey/ecdsa_key.h"
#include "crypto/pubkey/mpi.h"
#include "crypto/pubkey/rsa_key_record.h"
#include "tests/crypto/pubkey/test_random.h"
#include "tools/msgcrypt/msgcrypt_writer.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Written by hand from the format, not by the writer: an RSA public key of
// 1023 bits, then a signature (digest block with the 8-byte prefix) over a hashed area of creation time and issuer
// (SHA-256), SHA-1 checksum, 76-character lines.
const char kHandMadeBlock[] = "----- BEGIN MSGCRYPT PUBLIC KEY BLOCK -----\r\n"
                              "Comment: hand-made: colons: and blanks\r\n"
                              "\r\n"
                              "BpEBAAAAAGVT8QABA/9AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n"
                              "AAAAAAAAAAAAAAAAAATiB2UiMxhKAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n"
                              "AAAAAAAAAAAAAAAAAAGk0m6b/RwkDKU2fKYmqwARAQABAqwBEwEIAAAAHAkCAAAAAGVT8QAREAAB\r\n"
                              "AgMEBQYHCAkKCwwNDg8AAAAAiMQD/RrQrZdfABMdS0o/KC54MqL28B7FaWlrijaPJw6j5fNsV4OZ\r\n"
                              "3NFI6RDo1oV22OWs2CE0ncMXu9s9lg3vp24nk/rePirx+72khfIncy+wrYWM8Dzbdij3acXa1rWe\r\n"
                              "LSGd8NfGZWLhmcgJdnUxVaEgtWHfZb/YKxaStC9dxQ3Ql7K8\r\n"
                              "=AvPzUiO9R7JpiS2LBWYoi5cZMmMN\r\n"
                              "----- END MSGCRYPT PUBLIC KEY BLOCK -----\r\n";

// Reads one text from memory and keeps the message and the flags for inspection. The flags work
// both ways: they go in as the wanted block type and come out with bits added for the packets met.
// The stream exists only during the call, so tests look at the message's own state afterwards.
struct Reader {
    CMsgCryptMessage message;
    MsgCryptBlockFlags flags = 0;
    MsgCryptResult Read(const std::string& text, std::uint32_t blockType) {
        MemoryStream stream;
        FileIoCallbacks callbacks;
        GetMemoryReadCallbacks(&callbacks);
        flags = blockType;
        // InitMemoryStream returns the handle that Read takes, and the handle refers to the text,
        // which has to stay alive until Read returns.
        return message.Read(&flags, InitMemoryStream(&stream, text.data(), text.size()), &callbacks);
    }
};

// For cases where only the result code matters; the message and its flags are dropped.
MsgCryptResult ReadText(const std::string& text, std::uint32_t blockType = kMsgCryptBlockPublicKey) {
    Reader r;
    return r.Read(text, blockType);
}

// Wraps raw packet bytes as a block without headers. hashId picks the checksum hash, 2 being SHA-1
// as in the fixture. The checksum is made from the body given, so a damaged body passes it and the
// error under test comes from the packets.
std::string Armour(const Bytes& body, const char* type = "PUBLIC KEY BLOCK", std::int32_t hashId = 2) {
    return ArmourMsgCryptBlock(type, body.data(), body.size(), hashId, MsgCryptHeaders{});
}

// Puts the kind byte and a length header before the data. The length is worked out from the data
// as given, so altered data still makes a well-formed packet.
Bytes Packet(unsigned char kind, const Bytes& data) {
    CByteBuffer b;
    AppendMsgCryptPacket(b, kind, data.data(), data.size());
    return Bytes(b.GetData(), b.GetData() + b.GetSize());
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The contents of a public key packet without its header, so tests can change a field by its
// offset before Packet wraps it. A write error marks the test as failed but does not stop it.
Bytes KeyPacketData(CMsgCryptPublicKey& key) {
    CByteBuffer b;
    EXPECT_EQ(WriteKeyPacketData(b, key, false, 1234), MSGCRYPT_OK);
    return Bytes(b.GetData(), b.GetData() + b.GetSize());
}

// The contents of a signature packet made by the key over itself, with type 0x13, the same type
// the fixture carries. hashId chooses the digest: 2 is SHA-1 and 8 is SHA-256.
Bytes SignaturePacketData(CMsgCryptPublicKey& key, std::uint32_t hashId) {
    CByteBuffer b;
    EXPECT_EQ(WriteSignaturePacketData(b, key, hashId, 0x13, 99), MSGCRYPT_OK);
    return Bytes(b.GetData(), b.GetData() + b.GetSize());
}

// The random source is declared first because both keys hold a pointer to it: it must exist before
// they generate and outlive them. The fixed seed keeps runs repeatable. The modulus test depends
// on the RSA size of 1024 bits.
struct Keys {
    TestRandom random{4242};
    CMsgCryptRsaKey rsa{1};
    CMsgCryptEcdsaKey ecdsa;
    Keys() {
        rsa.SetRandom(&random);
        ecdsa.SetRandom(&random);
        EXPECT_EQ(rsa.Generate(1024), MSGCRYPT_OK);
        EXPECT_EQ(ecdsa.Generate(4), MSGCRYPT_OK);
    }
};

Keys& SharedKeys() {
    // A function static, so the slow key generation happens once, at the first call. The tests
    // share the same objects and should leave the keys as they found them.
    static Keys keys;
    return keys;
}

} // namespace

TEST(MsgCryptMessageTest, HandMadeFixtureReadsAndVerifies) {
    Reader r;
    ASSERT_EQ(r.Read(kHandMadeBlock, kMsgCryptBlockPublicKey), MSGCRYPT_OK);
    // The wanted type stays in the word and one bit is added for each kind of packet met, here the
    // key and its signature.
    EXPECT_EQ(r.flags, kMsgCryptBlockPublicKey | kMsgCryptMetPublicKey | kMsgCryptMetSignature);
    ASSERT_FALSE(r.message.GetKey().IsEmpty());
    EXPECT_EQ(r.message.GetKey()->GetKeyBits(), 1023u);
    EXPECT_EQ(r.message.GetKey()->GetTime(), 1700000000);
    ASSERT_FALSE(r.message.GetSignature().IsEmpty());
    EXPECT_EQ(r.message.GetSignature()->GetSignatureType(), 0x13u);
    EXPECT_EQ(r.message.GetSignature()->GetCreationTime(), 1700000000u);
    EXPECT_EQ(r.message.GetHashId(), 8u);
    // Only the first colon and blank end the header name; later colons belong to the text. No
    // Version header is present, so the version below is empty, not an error.
    EXPECT_EQ(r.message.GetComment(), "hand-made: colons: and blanks");
    EXPECT_EQ(r.message.GetVersion(), "");

    // Detection finds it as a public key block; with a byte-order mark too.
    Reader d;
    EXPECT_EQ(d.Read(std::string("\xEF\xBB\xBF") + kHandMadeBlock, kMsgCryptBlockDetect), MSGCRYPT_OK);
    EXPECT_EQ(d.flags & kMsgCryptBlockTypeMask, kMsgCryptBlockPublicKey);
    // A block of another type counts as having no begin line, because the reader looks for the
    // line of the type it was asked for.
    EXPECT_EQ(ReadText(kHandMadeBlock, kMsgCryptBlockPrivateKey), MSGCRYPT_NO_BEGIN_LINE);
    EXPECT_EQ(ReadText(kHandMadeBlock, kMsgCryptBlockUnsupported), MSGCRYPT_UNSUPPORTED);
    EXPECT_EQ(ReadText(kHandMadeBlock, 0x40000000), MSGCRYPT_BAD_ARGUMENT);
}

TEST(MsgCryptMessageTest, ArmourErrors) {
    const std::string good = kHandMadeBlock;
    // Makes a copy of the good block with the first match changed. The check on the position
    // catches a pattern that no longer occurs after an edit to the fixture.
    const auto replace = [&good](const std::string& from, const std::string& to) {
        std::string t = good;
        const std::size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        t.replace(at, from.size(), to);
        return t;
    };
    // Skips the line break and the equals sign, giving the first base64 character of the checksum.
    const std::size_t checksum = good.find("\r\n=") + 3;
    std::string badChecksum = good;
    // Swapping to A or B always changes the character and keeps it valid base64. The first decoded
    // byte names the hash; the sixth character lies beyond it in the digest, so the outcome is a
    // mismatch, not a malformed line.
    badChecksum[checksum + 5] = badChecksum[checksum + 5] == 'A' ? 'B' : 'A';
    std::string badBody = good;
    // The header lines and the blank line take 87 characters, so position 200 falls in the second
    // line of the body.
    badBody[200] = badBody[200] == 'A' ? 'B' : 'A';
    // One edit per case, in reading order: begin line, header, end line, checksum, body. The end
    // line needs its own line break, yet text after it is ignored. Dropping one body character
    // leaves a base64 group incomplete. The last case keeps 63 characters, which is under the
    // smallest text accepted.
    const struct {
        std::string text;
        MsgCryptResult result;
    } cases[] = {
        {"\r\n" + good, MSGCRYPT_NO_BEGIN_LINE},
        {replace("Comment: ", "Comment:"), MSGCRYPT_UNKNOWN_HEADER},
        {replace("Comment: ", "Remark: "), MSGCRYPT_UNKNOWN_HEADER},
        {replace("----- END MSGCRYPT PUBLIC KEY BLOCK -----\r\n", "----- END MSGCRYPT PUBLIC KEY BLOCK -----"),
         MSGCRYPT_NO_END_LINE},
        {replace("----- END MSGCRYPT", "----- FIN MSGCRYPT"), MSGCRYPT_NO_END_LINE},
        {badChecksum, MSGCRYPT_CHECKSUM_MISMATCH},
        {badBody, MSGCRYPT_CHECKSUM_MISMATCH},
        {replace("\r\n=", "\r\n"), MSGCRYPT_BAD_CHECKSUM_LINE},
        {replace("\r\n=", "\r\n=*"), MSGCRYPT_BAD_CHECKSUM_LINE},
        {replace("\r\n\r\n", "\r\n\r\n*"), MSGCRYPT_BAD_BODY},
        {replace("\r\n\r\nBp", "\r\n\r\nB"), MSGCRYPT_BAD_BODY},
        {replace("\r\n\r\n", "\r\n\r\n\r\n="), MSGCRYPT_BAD_BODY}, // empty body
        {good + "trailing text", MSGCRYPT_OK},
        {good.substr(0, 63), MSGCRYPT_TEXT_TOO_SMALL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadText(c.text), c.result) << c.text.substr(0, 120);
    }

    // Checksum naming MD5 but holding 21 bytes; checksum of an unknown hash.
    const std::size_t line = good.find("\r\n", checksum);
    std::string wrongLength = good;
    // The new value decodes cleanly to 21 bytes, but its first byte, 1, names MD5. That calls for
    // 1 + 16 = 17 bytes, so the length gives it away before a digest is compared.
    wrongLength.replace(
        checksum, line - checksum,
        EncodeBase64(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}.data(), 21));
    EXPECT_EQ(ReadText(wrongLength), MSGCRYPT_BAD_CHECKSUM_HASH);
    const Bytes body = {6, 0};
    // Hash id 4 is not known to the reader. The checksum is judged before the packets, so the
    // empty key packet in the body does not decide the result.
    EXPECT_EQ(ReadText(Armour(body, "PUBLIC KEY BLOCK", 4)), MSGCRYPT_BAD_CHECKSUM_HASH);
}

TEST(MsgCryptMessageTest, SizeLimits) {
    // A valid block padded after the end line up to the limit still reads.
    std::string text = kHandMadeBlock;
    // Spaces after the end line count towards the size although they are ignored as text. The
    // limit itself is allowed; one character more is not.
    text.resize(kMsgCryptMaxArmour, ' ');
    EXPECT_EQ(ReadText(text), MSGCRYPT_OK);
    text.push_back(' ');
    EXPECT_EQ(ReadText(text), MSGCRYPT_TEXT_TOO_LARGE);
    Reader r;
    MemoryStream stream;
    FileIoCallbacks callbacks;
    GetMemoryReadCallbacks(&callbacks);
    MsgCryptBlockFlags flags = 0;
    // An empty key text gives no stream handle.
    EXPECT_EQ(r.message.Read(&flags, InitMemoryStream(&stream, nullptr, 0), &callbacks), MSGCRYPT_BAD_ARGUMENT);
    // Unlike the null text above, an empty but real pointer gives a handle. Read then gets as far
    // as looking for a block and finds no kind it supports.
    EXPECT_EQ(r.message.Read(&flags, InitMemoryStream(&stream, "", 0), &callbacks), MSGCRYPT_UNSUPPORTED);
    EXPECT_EQ(r.message.Read(&flags, nullptr, &callbacks), MSGCRYPT_BAD_ARGUMENT);
    // The stream was set up by the calls above, so the missing flags word is the only thing wrong
    // here.
    EXPECT_EQ(r.message.Read(nullptr, &stream, &callbacks), MSGCRYPT_BAD_ARGUMENT);
}

TEST(MsgCryptMessageTest, PacketResults) {
    Keys& keys = SharedKeys();
    const Bytes key = Packet(6, KeyPacketData(keys.rsa));
    const Bytes sig = Packet(2, SignaturePacketData(keys.rsa, 8));
    Bytes wrongAlgorithm = KeyPacketData(keys.rsa);
    // Key data starts with a version byte and eight further bytes, which puts the algorithm at
    // offset 9.
    wrongAlgorithm[9] = 17;
    Bytes wrongVersion = KeyPacketData(keys.rsa);
    wrongVersion[0] = 2;
    // The length header still promises the full size, so the packet runs one byte past the end of
    // the body.
    Bytes truncated = key;
    truncated.pop_back();
    // bits are the flags expected beyond the block type: 0x1 for a public key, 0x10 for a
    // signature, and others for kinds that are recognised but refused. A key with a bad version or
    // algorithm sets none, while one that fails later, in its numbers, has already set 0x1. The
    // crafted MPI claims 0xFFFF bits, or 8192 bytes, and has one. The short bodies stop inside a
    // two-byte length, inside a five-byte length, and after a partial length whose chunk is
    // missing.
    const struct {
        Bytes body;
        MsgCryptResult result;
        std::uint32_t bits;
    } cases[] = {
        {key, MSGCRYPT_OK, 0x1},
        {Concat(key, sig), MSGCRYPT_OK, 0x11},
        {sig, MSGCRYPT_SIGNATURE_WITHOUT_KEY, 0},
        {Concat(key, Packet(13, {'u'})), MSGCRYPT_UNSUPPORTED, 0x401},
        {Packet(6, wrongAlgorithm), MSGCRYPT_UNSUPPORTED, 0},
        {Packet(6, wrongVersion), MSGCRYPT_BAD_VERSION, 0},
        {Packet(6, {1, 0, 0}), MSGCRYPT_PACKET_SHORT, 0},
        {Packet(2, {1, 0, 0}), MSGCRYPT_PACKET_SHORT, 0},
        {Packet(0x99, {1}), MSGCRYPT_UNKNOWN_PACKET, 0},
        {Packet(4, {1}), MSGCRYPT_UNKNOWN_PACKET, 0},
        {Packet(14, KeyPacketData(keys.rsa)), MSGCRYPT_UNSUPPORTED, 0},
        {Concat(key, Packet(8, {})), MSGCRYPT_UNSUPPORTED, 0x81},
        {truncated, MSGCRYPT_PACKET_TRUNCATED, 0},
        {{6, 0xC0}, MSGCRYPT_PACKET_TRUNCATED, 0},
        {{6, 0xFF, 0, 0}, MSGCRYPT_PACKET_TRUNCATED, 0},
        {{6, 0xE0}, MSGCRYPT_PACKET_TRUNCATED, 0},
        // Crafted key material: an MPI that claims more bytes than there are.
        {Packet(6, {1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xFF, 0xFF, 1}), MSGCRYPT_BAD_MPI, 0x1},
    };
    int index = 0;
    for (const auto& c : cases) {
        Reader r;
        EXPECT_EQ(r.Read(Armour(c.body), kMsgCryptBlockPublicKey), c.result) << index;
        // For a truncated body the flags are checked on their own after the loop.
        if (c.result != MSGCRYPT_PACKET_TRUNCATED) {
            EXPECT_EQ(r.flags, kMsgCryptBlockPublicKey | c.bits) << index;
        }
        ++index;
    }

    // The flags word stays as given when the block itself does not read.
    Reader r;
    r.flags = kMsgCryptBlockPublicKey;
    EXPECT_EQ(r.Read(Armour(truncated), kMsgCryptBlockPublicKey), MSGCRYPT_PACKET_TRUNCATED);
    // The body begins with a key packet, yet no bit is set: the body is split into packets as a
    // whole, and a failure there comes before the first one is handled.
    EXPECT_EQ(r.flags, kMsgCryptBlockPublicKey);
}

// Packets are applied in order and a later key takes the place of an earlier one. The signature
// belonged to the first key, so it must not stay beside the second.
TEST(MsgCryptMessageTest, SecondKeyReplacesFirstAndDropsSignature) {
    Keys& keys = SharedKeys();
    const Bytes rsaKey = Packet(6, KeyPacketData(keys.rsa));
    const Bytes ecKey = Packet(6, KeyPacketData(keys.ecdsa));
    Reader r;
    ASSERT_EQ(r.Read(Armour(Concat(Concat(rsaKey, Packet(2, SignaturePacketData(keys.rsa, 2))), ecKey)),
                     kMsgCryptBlockPublicKey),
              MSGCRYPT_OK);
    EXPECT_EQ(r.message.GetKeyAlgorithm(), 19u);
    EXPECT_TRUE(r.message.GetSignature().IsEmpty());
    EXPECT_EQ(r.message.GetHashId(), 2u);
    // A failing later packet leaves what earlier ones set.
    Reader f;
    // The short packet decides the result code, but the key and signature before it were already
    // accepted and are not rolled back. A caller must therefore check the result and not just
    // whether a signature is present.
    EXPECT_EQ(f.Read(Armour(Concat(Concat(ecKey, Packet(2, SignaturePacketData(keys.ecdsa, 8))), Packet(2, {1, 0}))),
                     kMsgCryptBlockPublicKey),
              MSGCRYPT_PACKET_SHORT);
    EXPECT_FALSE(f.message.GetSignature().IsEmpty());
    EXPECT_EQ(f.message.GetHashId(), 8u);
}

TEST(MsgCryptMessageTest, PartialChunksJoin) {
    // Length headers: partial 2^1, then a final 2-byte header of 192.
    Bytes body = {9, 0xE1, 'a', 'b', 0xC0, 0x00};
    body.resize(body.size() + 192, 'c');
    MsgCryptPacketList list;
    smart_ptr<unsigned char> view;
    // The view points into the vector's storage, so the body has to reach its full size first; a
    // later resize could move the bytes.
    view.Attach(body.data(), static_cast<std::int64_t>(body.size()));
    ASSERT_EQ(SplitMsgCryptPackets(list, view), MSGCRYPT_OK);
    ASSERT_EQ(list.size(), 1u);
    // One kind byte plus 2 + 192 data bytes. The length header between the chunks is gone, so the
    // first c follows straight after the b, at index 3.
    EXPECT_EQ(list.front().GetCount(), 1 + 2 + 192);
    EXPECT_EQ(list.front().At(1), 'a');
    EXPECT_EQ(list.front().At(3), 'c');
    const struct {
        Bytes header;
        // Each length form at a telling value. 0xDF 0xFF is the largest two-byte length: 31 * 256
        // + 255 + 192 = 8383. After 0xFF come four bytes, highest first: 0x2000 = 8192. A single 0
        // means no data.
        std::int64_t length;
    } lengths[] = {{{0xDF, 0xFF}, 8383}, {{0xFF, 0x00, 0x00, 0x20, 0x00}, 8192}, {{0}, 0}};
    for (const auto& c : lengths) {
        Bytes b = {6};
        b.insert(b.end(), c.header.begin(), c.header.end());
        b.resize(b.size() + static_cast<std::size_t>(c.length), 1);
        MsgCryptPacketList l;
        view.Attach(b.data(), static_cast<std::int64_t>(b.size()));
        ASSERT_EQ(SplitMsgCryptPackets(l, view), MSGCRYPT_OK);
        // The count includes the kind byte, so a packet without data still has one byte.
        EXPECT_EQ(l.front().GetCount(), 1 + c.length);
    }
}

// Covers the binary form of a block: a 64-byte header, then the version and comment text run
// together, then the packets. The header is filled by hand so that single fields can be made
// wrong.
TEST(MsgCryptMessageTest, RawForm) {
    Keys& keys = SharedKeys();
    const Bytes body = Packet(6, KeyPacketData(keys.rsa));
    const std::string text = "1.0Note";
    // The three arguments are the fields the cases vary: checksum hash, size of the text area and
    // length of the version within it. The true text is 7 bytes, 3 of version and 4 of comment, so
    // build(8, 7, 3) is the correct block.
    const auto build = [&](std::uint32_t hashId, std::uint32_t textSize, std::uint16_t versionLength) {
        Bytes raw(64, 0);
        std::memcpy(raw.data(), "MSGCRYPT", 8);
        // Writes least significant byte first, unlike the lengths inside packets. It indexes raw
        // anew on each call, so it still works after the vector has grown.
        const auto le32 = [&raw](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) {
                raw[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
            }
        };
        raw[13] = static_cast<unsigned char>(hashId);
        std::unique_ptr<IHash> h(CreateHash(static_cast<std::int32_t>(hashId)));
        // An unknown id gives no hash object and the digest stays zero. That does not disturb the
        // case with id 4, which expects the id itself to be refused.
        if (h) {
            h->Update(body.data(), body.size());
            h->Final();
            // The digest covers the packets only, not the header or text, and is folded to the 16
            // bytes the header has for it, whatever the hash's own length.
            h->FoldDigest(raw.data() + 16, 16);
        }
        le32(32, 0);
        le32(36, textSize);
        // The body starts after the text, counted from the end of the header, so this is 7; its
        // size follows at offset 44.
        le32(40, static_cast<std::uint32_t>(text.size()));
        le32(44, static_cast<std::uint32_t>(body.size()));
        raw[48] = static_cast<unsigned char>(versionLength);
        raw[50] = 4; // Comment
        raw.insert(raw.end(), text.begin(), text.end());
        raw.insert(raw.end(), body.begin(), body.end());
        // Holds the size of the whole block, so it can only be filled in once text and body have
        // been added.
        le32(8, static_cast<std::uint32_t>(raw.size()));
        return std::string(raw.begin(), raw.end());
    };
    Reader r;
    ASSERT_EQ(r.Read(build(8, 7, 3), kMsgCryptBlockDetect), MSGCRYPT_OK);
    // Detection replaces the open type with the raw one. No signature packet is needed for a key
    // to be read.
    EXPECT_EQ(r.flags, kMsgCryptBlockRaw | kMsgCryptMetPublicKey);
    EXPECT_EQ(r.message.GetVersion(), "1.0");
    EXPECT_EQ(r.message.GetComment(), "Note");
    Reader s;
    ASSERT_EQ(s.Read(build(8, 7, 8), kMsgCryptBlockRaw), MSGCRYPT_OK);
    EXPECT_EQ(s.message.GetVersion(), ""); // does not fit: left empty, Comment read from the start
    EXPECT_EQ(s.message.GetComment(), "1.0N");
    Reader t;
    ASSERT_EQ(t.Read(build(8, 0, 3), kMsgCryptBlockRaw), MSGCRYPT_OK);
    EXPECT_EQ(t.message.GetComment(), "");

    EXPECT_EQ(ReadText(build(4, 7, 3), kMsgCryptBlockRaw), MSGCRYPT_BAD_CHECKSUM_HASH);
    std::string tampered = build(8, 7, 3);
    // The last byte of the block is the last byte of the packets, so the digest no longer fits.
    tampered.back() ^= 1;
    EXPECT_EQ(ReadText(tampered, kMsgCryptBlockRaw), MSGCRYPT_CHECKSUM_MISMATCH);
    std::string badMagic = build(8, 7, 3);
    badMagic[0] = 'N';
    EXPECT_EQ(ReadText(badMagic, kMsgCryptBlockRaw), MSGCRYPT_BAD_RAW);
    // Asked for raw, the reader reports a bad block; asked to detect, it finds nothing it knows.
    // The same damage thus has two results.
    EXPECT_EQ(ReadText(badMagic, kMsgCryptBlockDetect), MSGCRYPT_UNSUPPORTED);
    // The total size in the header must match the text exactly, so even one extra byte is refused,
    // unlike text after an armoured block.
    std::string longer = build(8, 7, 3) + "x";
    EXPECT_EQ(ReadText(longer, kMsgCryptBlockRaw), MSGCRYPT_BAD_RAW);
    std::string hugeBody = build(8, 7, 3);
    // Byte 47 is the highest byte of the body size, so the header now claims about two thousand
    // million bytes. The size must be checked against what is there before it is used.
    hugeBody[44 + 3] = 0x7F;
    EXPECT_EQ(ReadText(hugeBody, kMsgCryptBlockRaw), MSGCRYPT_BAD_RAW);
    std::string noBody = build(8, 7, 3);
    std::memset(&noBody[44], 0, 4);
    EXPECT_EQ(ReadText(noBody, kMsgCryptBlockRaw), MSGCRYPT_BAD_RAW);
    // One byte less than the fixed header.
    EXPECT_EQ(ReadText(build(8, 7, 3).substr(0, 63), kMsgCryptBlockRaw), MSGCRYPT_RAW_TOO_SMALL);
}

TEST(MsgCryptWriterTest, KeyBlocksReadBackAndSignaturesVerify) {
    Keys& keys = SharedKeys();
    // The same steps must hold for both algorithms, so the test works through the common base
    // class.
    for (CMsgCryptPublicKey* key :
         {static_cast<CMsgCryptPublicKey*>(&keys.rsa), static_cast<CMsgCryptPublicKey*>(&keys.ecdsa)}) {
        std::string publicBlock;
        std::string privateBlock;
        ASSERT_EQ(WriteMsgCryptKeyBlock(publicBlock, *key, false, 777), MSGCRYPT_OK);
        ASSERT_EQ(WriteMsgCryptKeyBlock(privateBlock, *key, true, 777), MSGCRYPT_OK);

        Reader pub;
        ASSERT_EQ(pub.Read(publicBlock, kMsgCryptBlockPublicKey), MSGCRYPT_OK);
        EXPECT_EQ(pub.flags, kMsgCryptBlockPublicKey | kMsgCryptMetPublicKey | kMsgCryptMetSignature);
        EXPECT_EQ(pub.message.GetHashId(), 8u);
        EXPECT_EQ(pub.message.GetKeyAlgorithm(), key->GetAlgorithm());
        // The public block must not carry the secret half, even though the key it was written from
        // has it.
        EXPECT_FALSE(pub.message.GetKey()->HasSecretKey());

        Reader priv;
        ASSERT_EQ(priv.Read(privateBlock, kMsgCryptBlockDetect), MSGCRYPT_OK);
        EXPECT_EQ(priv.flags, kMsgCryptBlockPrivateKey | kMsgCryptMetSecretKey | kMsgCryptMetSignature);
        ASSERT_TRUE(priv.message.GetKey()->HasSecretKey());
        // The key read from the block is a new object without a random source, so it gets one
        // before it signs.
        priv.message.GetKey()->SetRandom(&keys.random);

        const std::string script = "compiled script bytes";
        const auto* data = reinterpret_cast<const unsigned char*>(script.data());
        std::vector<unsigned char> signature;
        ASSERT_EQ(SignMsgCryptData(signature, *priv.message.GetKey(), data, script.size()), MSGCRYPT_OK);
        // Signing uses the key from the private block and checking the one from the public block,
        // which shows that the two blocks hold matching halves.
        CMsgCryptPublicKey& verifier = *pub.message.GetKey();
        EXPECT_EQ(VerifyMsgCryptData(signature, verifier, data, script.size()), MSGCRYPT_OK);

        // One flipped byte in the signed data or the signature fails.
        std::string changed = script;
        changed[3] ^= 1;
        EXPECT_EQ(VerifyMsgCryptData(signature, verifier, reinterpret_cast<const unsigned char*>(changed.data()),
                                     changed.size()),
                  MSGCRYPT_BAD_SIGNATURE);
        std::vector<unsigned char> badSignature = signature;
        // The last byte belongs to the signature's final number, so the data still parses and only
        // the arithmetic fails.
        badSignature[badSignature.size() - 1] ^= 1;
        EXPECT_EQ(VerifyMsgCryptData(badSignature, verifier, data, script.size()), MSGCRYPT_BAD_SIGNATURE);
    }
}

TEST(MsgCryptWriterTest, FlippedSignaturePacketByteFailsVerification) {
    Keys& keys = SharedKeys();
    const Bytes key = Packet(6, KeyPacketData(keys.rsa));
    const Bytes sigData = SignaturePacketData(keys.rsa, 8);
    // Offsets in the signature data: version, type, algorithm, hash, area...
    const std::size_t areaByte = 2 + 2 + 4 + 3;
    // After the same 8 bytes come the 38-byte area and 4 more bytes, so offset 50 is the first of
    // the stored digest check bytes.
    const std::size_t checkByte = 2 + 2 + 4 + 38 + 4;
    const struct {
        std::size_t at;
        MsgCryptResult result;
    } cases[] = {{areaByte, MSGCRYPT_DIGEST_CHECK_MISMATCH},
                 {checkByte, MSGCRYPT_DIGEST_CHECK_MISMATCH},
                 {sigData.size() - 1, MSGCRYPT_BAD_SIGNATURE},
                 {2, MSGCRYPT_ALGORITHM_MISMATCH}};
    for (const auto& c : cases) {
        Bytes bad = sigData;
        bad[c.at] ^= 0x01;
        Reader r;
        EXPECT_EQ(r.Read(Armour(Concat(key, Packet(2, bad))), kMsgCryptBlockPublicKey), c.result) << c.at;
        EXPECT_TRUE(r.message.GetSignature().IsEmpty());
        // The refused signature names hash 8, but the id stays at 2: it is taken over only from a
        // signature that was accepted.
        EXPECT_EQ(r.message.GetHashId(), 2u);
    }
}

// Adding the modulus n to a signature s gives a number with the same remainder modulo n, so the
// RSA arithmetic alone would accept both. The test requires the reader to insist on s being
// smaller than n, so a signature has one valid form.
TEST(MsgCryptWriterTest, KeyBlockSignatureAtOrAboveTheModulusFails) {
    Keys& keys = SharedKeys();
    const Bytes key = Packet(6, KeyPacketData(keys.rsa));
    const Bytes sigData = SignaturePacketData(keys.rsa, 8);
    // The packet ends with the MPI of s: 2 + 128 bytes for this 1024-bit key.
    const std::size_t at = sigData.size() - 130;
    Bytes tail(sigData.begin() + static_cast<std::ptrdiff_t>(at), sigData.end());
    smart_ptr<unsigned char> view;
    view.Attach(tail.data(), static_cast<std::int64_t>(tail.size()));
    _bigint::bigint s;
    ASSERT_TRUE(ReadMpi(s, view));
    // Confirms that the 130 bytes cut off are exactly one number: a 2-byte bit count and 128 bytes
    // of value.
    ASSERT_EQ(view.GetIndex(), 130);
    // The unchanged packet must pass, so that the failure below can only come from the raised
    // number.
    ASSERT_EQ(ReadText(Armour(Concat(key, Packet(2, sigData)))), MSGCRYPT_OK);
    _bigint::bigint raised = s;
    raised += keys.rsa.GetRecord()->n;
    CByteBuffer mpi;
    WriteMpi(mpi, raised);
    // Everything before the number is kept, so digest and check bytes still fit. Packet works out
    // the length again in case the raised number needs one more byte.
    Bytes bad(sigData.begin(), sigData.begin() + static_cast<std::ptrdiff_t>(at));
    bad.insert(bad.end(), mpi.GetData(), mpi.GetData() + mpi.GetSize());
    Reader r;
    EXPECT_EQ(r.Read(Armour(Concat(key, Packet(2, bad))), kMsgCryptBlockPublicKey), MSGCRYPT_BAD_SIGNATURE);
    EXPECT_TRUE(r.message.GetSignature().IsEmpty());
}

TEST(MsgCryptWriterTest, KeyBlocksNeedAKeyLongerThanTheDigest) {
    const std::vector<std::uint32_t> ids = KeyBlockCurveIds();
    for (const std::uint32_t id : {1u, 3u, 42u}) {
        EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0) << id;
    }
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 4u), 1);
    for (std::uint32_t id = 1; id < 64; ++id) {
        const std::unique_ptr<CEcCurve> curve(CreateEcCurve(id));
        const bool listed = std::count(ids.begin(), ids.end(), id) != 0;
        // The list must equal the rule for ids 1 to 63: an id is listed exactly when the curve
        // exists and its order has more than 256 bits. The null test comes first because an
        // unknown id gives no curve.
        EXPECT_EQ(listed, curve != nullptr && curve->GetOrder().BitLength() > 256) << id;
    }
    // What the list spares the tool's users: a curve of 256 bits makes a key
    // whose own key block cannot be signed.
    TestRandom random(77);
    CMsgCryptEcdsaKey small;
    small.SetRandom(&random);
    // Making the key itself works; only signing its own block is refused, at the writing step.
    ASSERT_EQ(small.Generate(3), MSGCRYPT_OK);
    EXPECT_FALSE(CanSignKeyBlock(small.GetKeyBits()));
    std::string block;
    EXPECT_EQ(WriteMsgCryptKeyBlock(block, small, false, 1), MSGCRYPT_WRITE_DIGEST_TOO_LONG);
    EXPECT_FALSE(CanSignKeyBlock(256));
    // 256 and 257 mark the boundary: the key has to be strictly longer than the digest.
    EXPECT_TRUE(CanSignKeyBlock(257));
}

TEST(MsgCryptToolTest, GenkeyRefusesCurvesAndSizesThatCannotSignTheirBlock) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("msgcrypt_tool_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
         std::to_string(reinterpret_cast<std::uintptr_t>(&dir)));
    std::filesystem::create_directories(dir);
    // Runs the built program and replaces errors with what it wrote to its error output. The
    // status is compared with zero only, since the form of other values from std::system depends
    // on the platform.
    const auto run = [&](const std::string& arguments, std::string& errors) {
        const std::filesystem::path log = dir / "stderr.txt";
        const std::string command =
            std::string("\"") + MSGCRYPT_TOOL_PATH + "\" " + arguments + " 2>\"" + log.string() + "\"";
        const int status = std::system(command.c_str());
        std::ifstream in(log);
        errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return status;
    };
    // Joins the ids with single blanks, as the program prints them. The searches below include the
    // line end, so an extra id after the list would be noticed too.
    std::string list;
    for (const std::uint32_t id : KeyBlockCurveIds()) {
        list += (list.empty() ? "" : " ") + std::to_string(id);
    }
    const std::string pub = (dir / "pub.txt").string();
    const std::string priv = (dir / "priv.txt").string();
    std::string errors;
    for (const char* id : {"1", "3", "42"}) {
        SCOPED_TRACE(id);
        EXPECT_NE(run(std::string("genkey ecdsa ") + id + " " + pub + " " + priv, errors), 0);
        EXPECT_NE(errors.find("SHA-256"), std::string::npos) << errors;
        EXPECT_NE(errors.find("curve ids: " + list + "\n"), std::string::npos) << errors;
        EXPECT_EQ(errors.find("result"), std::string::npos) << errors; // refused before generating
        // The refusal comes before output is opened, so not even an empty key file may appear.
        EXPECT_FALSE(std::filesystem::exists(pub));
        EXPECT_FALSE(std::filesystem::exists(priv));
    }
    EXPECT_NE(run("genkey ecdsa 6 " + pub + " " + priv, errors), 0);
    // An id with no curve behind it gets a different message from a curve that exists but is too
    // small.
    EXPECT_NE(errors.find("unknown curve id 6"), std::string::npos) << errors;
    // For RSA the same rule applies to the modulus size, and 256 bits is just not enough.
    EXPECT_NE(run("genkey rsa 256 " + pub + " " + priv, errors), 0);
    EXPECT_NE(errors.find("more than 256 bits"), std::string::npos) << errors;
    EXPECT_FALSE(std::filesystem::exists(pub));
    // The usage text names the curves the tool can make keys for.
    EXPECT_NE(run("", errors), 0);
    EXPECT_NE(errors.find("ecdsa curve ids (default 4): " + list + "\n"), std::string::npos) << errors;
    // A curve it lists makes a key pair.
    EXPECT_EQ(run("genkey ecdsa 4 " + pub + " " + priv, errors), 0) << errors;
    EXPECT_TRUE(std::filesystem::exists(pub));
    EXPECT_TRUE(std::filesystem::exists(priv));
    std::filesystem::remove_all(dir);
}
