/*
 * Reads and writes signature packets and holds the values they carry: times, issuer, preference
 * lists and notations. Reading hashes the first subpacket area, passes both areas through one
 * parser that calls the packet's setters, then compares two check bytes before asking the key to
 * verify. Writing builds the hashed area from the same fields, hashes it, adds an empty second
 * area and lets the key sign the digest. A usable key must be set before either direction. Input
 * is consumed by moving the index of the data buffer, so each step starts where the last one
 * stopped.
 */
#include "crypto/msgcrypt/signature_packet.h"

#include <cstring>
#include <ctime>
#include <memory>

#include "crypto/hash/create_hash.h"

namespace {

std::int64_t Remaining(const smart_ptr<unsigned char>& data) {
    return data.GetCount() - data.GetIndex();
}

const unsigned char* Here(const smart_ptr<unsigned char>& data) {
    return data.GetPointer() + data.GetIndex();
}

// Takes the first byte as the highest: 01 02 with width 2 gives 258. The caller must have checked
// that width bytes are there, and a width above 8 would push the first bytes out of the result.
std::uint64_t ReadBE(const unsigned char* p, int width) {
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// Inverse of ReadBE: 258 with width 2 is shifted by 8, then by 0, giving 01 02. Width may be at
// most 8, the size of the local array, and higher bytes of v that don't fit the width are dropped.
void AppendBE(CByteBuffer& out, std::uint64_t v, int width) {
    unsigned char bytes[8];
    for (int i = 0; i < width; ++i) {
        bytes[i] = static_cast<unsigned char>(v >> (8 * (width - 1 - i)));
    }
    out.Append(bytes, static_cast<std::uint64_t>(width));
}

// Resets the list before looking at the input, so a zero count or null pointer clears it. For the
// same reason bytes must not point into the list being replaced.
void CopyList(smart_ptr<unsigned char>& list, const unsigned char* bytes, std::uint64_t count) {
    list.Reset();
    if (count == 0 || bytes == nullptr) {
        return;
    }
    list.Allocate(static_cast<std::int64_t>(count));
    std::memcpy(list.GetPointer(), bytes, count);
}

// Leaves out untouched when there is no list, so callers must look at the return value.
bool GetList(const smart_ptr<unsigned char>& list, smart_ptr<unsigned char>& out) {
    if (list.IsEmpty()) {
        return false;
    }
    out = list;
    return true;
}

std::int64_t Now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

} // namespace

// The expiration is a span counted from creation, not a date, and 0 means no limit. Created at
// 1000 with a span of 60, the signature is current up to and including 1060.
bool IMsgCryptPacket::IsSignatureCurrent() {
    const std::uint64_t expiration = GetExpirationTime();
    if (expiration == 0) {
        return true;
    }
    return static_cast<std::int64_t>(GetCreationTime() + expiration) >= Now();
}

// Same sum as for the signature, but counted from the key's creation time, which the caller
// supplies. Here 0 again means no limit, while kKeyExpirationNotSet gives false.
bool IMsgCryptPacket::IsKeyCurrent(std::uint64_t keyCreationTime) {
    const std::uint64_t expiration = GetKeyExpirationTime();
    if (expiration == 0) {
        return true;
    }
    if (expiration == kKeyExpirationNotSet) {
        return false;
    }
    return static_cast<std::int64_t>(keyCreationTime + expiration) >= Now();
}

CMsgCryptPacket::CMsgCryptPacket() : m_creationTime(static_cast<std::uint64_t>(Now())) {}

void CMsgCryptPacket::SetIssuer(const unsigned char* issuer) {
    std::memcpy(m_issuer, issuer, sizeof m_issuer);
}

void CMsgCryptPacket::GetIssuer(unsigned char* out) {
    std::memcpy(out, m_issuer, sizeof m_issuer);
}

void CMsgCryptPacket::SetPreferredCiphers(const unsigned char* bytes, std::uint64_t count) {
    CopyList(m_preferredCiphers, bytes, count);
}

void CMsgCryptPacket::SetPreferredHashes(const unsigned char* bytes, std::uint64_t count) {
    CopyList(m_preferredHashes, bytes, count);
}

void CMsgCryptPacket::SetPreferredCompression(const unsigned char* bytes, std::uint64_t count) {
    CopyList(m_preferredCompression, bytes, count);
}

bool CMsgCryptPacket::GetPreferredCiphers(smart_ptr<unsigned char>& out) {
    return GetList(m_preferredCiphers, out);
}

bool CMsgCryptPacket::GetPreferredHashes(smart_ptr<unsigned char>& out) {
    return GetList(m_preferredHashes, out);
}

bool CMsgCryptPacket::GetPreferredCompression(smart_ptr<unsigned char>& out) {
    return GetList(m_preferredCompression, out);
}

// Keeps names unique and non-empty. The list is created on the first addition, so an existing list
// holds at least one pair; Write relies on the list alone to decide whether there are notations to
// emit.
bool CMsgCryptPacket::AddNotation(const std::string& name, const std::string& value) {
    if (name.empty()) {
        return false;
    }
    if (m_notations.IsEmpty()) {
        m_notations.Reset(new NotationList);
    }
    for (const auto& pair : *m_notations) {
        if (pair.first == name) {
            return false;
        }
    }
    m_notations->emplace_back(name, value);
    return true;
}

// An empty name removes all notations, which is unambiguous because AddNotation refuses empty
// names. Removing the last pair also drops the list, keeping the rule that an existing list is not
// empty.
bool CMsgCryptPacket::RemoveNotation(const std::string& name) {
    if (name.empty()) {
        m_notations.Reset();
        return true;
    }
    if (m_notations.IsEmpty()) {
        return false;
    }
    for (auto it = m_notations->begin(); it != m_notations->end(); ++it) {
        if (it->first == name) {
            // Erasing invalidates the iterator, so the loop must be left right after it.
            m_notations->erase(it);
            if (m_notations->empty()) {
                m_notations.Reset();
            }
            return true;
        }
    }
    return false;
}

// The count is 0 when no list exists, so this check also guards the dereference below. Indexes
// shift down when an earlier notation is removed.
bool CMsgCryptPacket::GetNotation(std::uint64_t index, std::string& name, std::string& value) {
    if (index >= GetNotationCount()) {
        return false;
    }
    name = (*m_notations)[index].first;
    value = (*m_notations)[index].second;
    return true;
}

bool CMsgCryptPacket::FindNotation(const std::string& name, std::string& value) {
    if (m_notations.IsEmpty()) {
        return false;
    }
    for (const auto& pair : *m_notations) {
        if (pair.first == name) {
            value = pair.second;
            return true;
        }
    }
    return false;
}

std::uint64_t CMsgCryptPacket::GetNotationCount() {
    return m_notations.IsEmpty() ? 0 : m_notations->size();
}

// Expects algorithm, hash id, two subpacket areas, two check bytes and then the signature,
// starting at the data's index. Setters run while the areas are parsed, before verification, so
// the packet's fields may have changed even when this fails; rely on them only after MSGCRYPT_OK.
// Fields from earlier use are not cleared first.
MsgCryptResult CMsgCryptPacket::Read(smart_ptr<unsigned char>& data, std::uint32_t* hashId) {
    if (m_key == nullptr || m_key->GetKeyBits() == kNoKeyBits) {
        return MSGCRYPT_SIGNATURE_NO_KEY;
    }
    if (Remaining(data) < 2) {
        return MSGCRYPT_DATA_SHORT;
    }
    const std::uint32_t algorithm = Here(data)[0];
    const std::uint32_t hash = Here(data)[1];
    data.SetIndex(data.GetIndex() + 2);
    if (algorithm != m_key->GetAlgorithm()) {
        return MSGCRYPT_ALGORITHM_MISMATCH;
    }
    std::unique_ptr<IHash> digest(CreateHash(static_cast<std::int32_t>(hash)));
    if (!digest) {
        return MSGCRYPT_NO_HASH;
    }
    const std::uint64_t digestSize = digest->GetDigestSize();
    // The digest must have fewer bits than the key: 32 bytes make 256 bits, so GetKeyBits must
    // return at least 257.
    if (digestSize * 8 >= m_key->GetKeyBits()) {
        return MSGCRYPT_READ_DIGEST_TOO_LONG;
    }
    if (Remaining(data) < 4) {
        return MSGCRYPT_DATA_SHORT;
    }
    const std::uint64_t hashedLength = ReadBE(Here(data), 4);
    // The sum is done in 64 bits, so even the largest four-byte length plus 4 cannot wrap past the
    // check.
    if (static_cast<std::uint64_t>(Remaining(data)) < hashedLength + 4) {
        return MSGCRYPT_DATA_SHORT;
    }
    // Must come before the parser, which moves the index past this area. The four length bytes are
    // skipped, matching the span that Write hashes.
    digest->Update(Here(data) + 4, hashedLength);
    MsgCryptResult result = ReadSubpacketArea(*this, data);
    if (result == MSGCRYPT_OK) {
        result = ReadSubpacketArea(*this, data);
    }
    if (result != MSGCRYPT_OK) {
        return result;
    }
    digest->Final();
    std::vector<unsigned char> value(digestSize);
    digest->GetDigest(value.data());
    if (Remaining(data) < 2) {
        return MSGCRYPT_DATA_SHORT;
    }
    // A cheap comparison that rejects a damaged packet before the key operation.
    if (Here(data)[0] != value[0] || Here(data)[1] != value[1]) {
        return MSGCRYPT_DIGEST_CHECK_MISMATCH;
    }
    data.SetIndex(data.GetIndex() + 2);
    result = m_key->Verify(data, value.data(), static_cast<std::int64_t>(digestSize), hash);
    if (result != MSGCRYPT_OK) {
        return result;
    }
    // The hash id is reported only on success, and callers that don't need it may pass null.
    if (hashId != nullptr) {
        *hashId = hash;
    }
    return MSGCRYPT_OK;
}

// Appends to out as it goes, so when Sign fails the buffer already holds the start of a packet and
// the caller must discard it.
MsgCryptResult CMsgCryptPacket::Write(CByteBuffer& out, std::uint32_t hashId) {
    if (m_key == nullptr || m_key->GetKeyBits() == kNoKeyBits) {
        return MSGCRYPT_SIGNATURE_NO_KEY;
    }
    std::unique_ptr<IHash> digest(CreateHash(static_cast<std::int32_t>(hashId)));
    if (!digest) {
        return MSGCRYPT_NO_HASH;
    }
    const std::uint64_t digestSize = digest->GetDigestSize();
    if (digestSize * 8 >= m_key->GetKeyBits()) {
        return MSGCRYPT_WRITE_DIGEST_TOO_LONG;
    }
    const unsigned char ids[2] = {static_cast<unsigned char>(m_key->GetAlgorithm()),
                                  static_cast<unsigned char>(hashId)};
    out.Append(ids, 2);
    // Marks where the hashed area will begin, even if out held bytes before this call. The start
    // computed below depends on the position staying here while data is appended.
    out.SetPosition(out.GetSize());
    WriteHashedSubpackets(*this, out);
    const std::uint64_t start = out.GetPosition() + 4;
    digest->Update(out.GetData() + start, out.GetSize() - start);
    // A zero length stands for the second, empty area; without it Read would take the check bytes
    // for a length.
    AppendBE(out, 0, 4);
    digest->Final();
    std::vector<unsigned char> value(digestSize);
    digest->GetDigest(value.data());
    out.Append(value.data(), 2);
    smart_ptr<unsigned char> signature;
    const MsgCryptResult result = m_key->Sign(signature, value.data(), static_cast<std::int64_t>(digestSize), hashId);
    if (result != MSGCRYPT_OK) {
        return result;
    }
    out.Append(signature.GetPointer(), static_cast<std::uint64_t>(signature.GetCount()));
    return MSGCRYPT_OK;
}

// The packet is created with new and returned as a bare pointer, so the caller has to take charge
// of it.
CMsgCryptPacket* CreateMsgCryptPacket(CMsgCryptPublicKey* key) {
    CMsgCryptPacket* packet = new CMsgCryptPacket;
    packet->SetKey(key);
    return packet;
}

// Walks one area: a four-byte length, then subpackets made of a length, a type byte and data.
// Broken lengths and unknown types end the walk at once. A bad value is only recorded and the walk
// goes on, so the index still reaches the end of the area; with several bad values the last code
// is returned.
MsgCryptResult ReadSubpacketArea(IMsgCryptPacket& packet, smart_ptr<unsigned char>& data) {
    if (Remaining(data) < 4) {
        return MSGCRYPT_DATA_SHORT;
    }
    std::uint64_t left = ReadBE(Here(data), 4);
    data.SetIndex(data.GetIndex() + 4);
    // Once this holds, checking each subpacket against left is enough to keep all later reads
    // inside the buffer.
    if (left > static_cast<std::uint64_t>(Remaining(data))) {
        return MSGCRYPT_DATA_SHORT;
    }
    MsgCryptResult recorded = MSGCRYPT_OK;
    while (left != 0) {
        const unsigned char* p = Here(data);
        std::uint64_t length;
        std::uint64_t header;
        if (p[0] < 192) {
            length = p[0];
            header = 1;
        } else if (p[0] < 255) {
            if (left < 2) {
                return MSGCRYPT_BAD_SUBPACKET_LENGTH;
            }
            // First bytes 192 to 254 open a two-byte length that continues where one byte ends.
            // Bytes 193 and 10 give 256 + 10 + 192 = 458; the largest, 254 and 255, give 16319.
            length = (static_cast<std::uint64_t>(p[0] - 192) << 8) + p[1] + 192;
            header = 2;
        } else {
            if (left < 5) {
                return MSGCRYPT_BAD_SUBPACKET_LENGTH;
            }
            length = ReadBE(p + 1, 4);
            header = 5;
        }
        left -= header;
        // The length counts the type byte, so zero would leave no type to read and make the size
        // below wrap around.
        if (length == 0 || length > left) {
            return MSGCRYPT_BAD_SUBPACKET_LENGTH;
        }
        const unsigned char type = p[header];
        const unsigned char* d = p + header + 1;
        const std::uint64_t size = length - 1;
        switch (type) {
        case 2:
        case 3:
        case 9: {
            std::uint64_t time;
            if (size == 8) {
                time = ReadBE(d, 8);
            } else if (size == 4) {
                // Four-byte times are sign-extended to 64 bits: 00 00 0E 10 gives 3600, while FF
                // FF FF FF becomes 64 one bits.
                time = static_cast<std::uint64_t>(
                    static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(ReadBE(d, 4)))));
            } else {
                recorded = MSGCRYPT_BAD_SUBPACKET_DATA;
                // Leaves only the switch, so the step at the bottom of the loop still skips this
                // subpacket.
                break;
            }
            if (type == 2) {
                packet.SetCreationTime(time);
            } else if (type == 3) {
                packet.SetExpirationTime(time);
            } else {
                packet.SetKeyExpirationTime(time);
            }
            break;
        }
        case 11:
        case 21:
        case 22:
            // An empty preference list is malformed, not a request to clear.
            if (size == 0) {
                recorded = MSGCRYPT_BAD_SUBPACKET_DATA;
            } else if (type == 11) {
                packet.SetPreferredCiphers(d, size);
            } else if (type == 21) {
                packet.SetPreferredHashes(d, size);
            } else {
                packet.SetPreferredCompression(d, size);
            }
            break;
        case 16:
            if (size == 16) {
                packet.SetIssuer(d);
            } else {
                recorded = MSGCRYPT_BAD_SUBPACKET_DATA;
            }
            break;
        case 20: {
            if (size < 4) {
                recorded = MSGCRYPT_BAD_SUBPACKET_DATA;
                break;
            }
            const std::uint64_t n = ReadBE(d, 2);
            const std::uint64_t v = ReadBE(d + 2, 2);
            // The two strings must fill the rest exactly: with n = 3 and v = 2 the size has to be
            // 9. This also bounds both string reads below.
            if (n + v + 4 != size) {
                recorded = MSGCRYPT_BAD_SUBPACKET_DATA;
            } else if (!packet.AddNotation(std::string(reinterpret_cast<const char*>(d + 4), n),
                                           std::string(reinterpret_cast<const char*>(d + 4 + n), v))) {
                // AddNotation refuses an empty name or one the packet already holds, including a
                // name added before this read.
                recorded = MSGCRYPT_NOTATION_REFUSED;
            }
            break;
        }
        default:
            return MSGCRYPT_UNKNOWN_SUBPACKET;
        }
        // The index moves over header and length together, but left was already reduced by the
        // header above, so only the length comes off here.
        data.SetIndex(data.GetIndex() + static_cast<std::int64_t>(header + length));
        left -= length;
    }
    return recorded;
}

// Picks the shortest length form that the parser understands, counting the type byte in the
// length. An empty list is written as a type byte alone, with length 1.
void WriteSubpacket(CByteBuffer& out, unsigned char type, const smart_ptr<unsigned char>& bytes) {
    const std::uint64_t size = static_cast<std::uint64_t>(bytes.IsEmpty() ? 0 : bytes.GetCount());
    const std::uint64_t length = size + 1;
    if (length < 192) {
        AppendBE(out, length, 1);
    } else if (length < 16320) {
        const std::uint64_t v = length - 192;
        // Undoes the parser's sum: length 458 gives v = 266, so the bytes are 1 + 192 = 193 and
        // 10.
        AppendBE(out, ((v >> 8) + 192) << 8 | (v & 0xFF), 2);
    } else {
        AppendBE(out, 255, 1);
        AppendBE(out, length, 4);
    }
    out.Append(&type, 1);
    if (size != 0) {
        out.Append(bytes.GetPointer(), size);
    }
}

// Collects the subpackets in a local buffer first, because their total length has to precede them
// in out. Creation and expiration times and the issuer are always written; the other fields only
// when set.
MsgCryptResult WriteHashedSubpackets(CMsgCryptPacket& packet, CByteBuffer& out) {
    CByteBuffer area;
    const auto time = [&area](unsigned char type, std::uint64_t value) {
        // Nine is the type byte plus the eight-byte time.
        AppendBE(area, 9, 1);
        area.Append(&type, 1);
        AppendBE(area, value, 8);
    };
    time(2, packet.m_creationTime);
    time(3, packet.m_expirationTime);
    if (packet.m_keyExpirationTime != kKeyExpirationNotSet) {
        time(9, packet.m_keyExpirationTime);
    }
    // Seventeen is the type byte plus a 16-byte issuer, so it must change together with the size
    // of m_issuer and the parser's size check.
    AppendBE(area, 17, 1);
    const unsigned char issuerType = 16;
    area.Append(&issuerType, 1);
    area.Append(packet.m_issuer, sizeof packet.m_issuer);
    if (!packet.m_preferredCiphers.IsEmpty()) {
        WriteSubpacket(area, 11, packet.m_preferredCiphers);
    }
    if (!packet.m_preferredHashes.IsEmpty()) {
        WriteSubpacket(area, 21, packet.m_preferredHashes);
    }
    if (!packet.m_preferredCompression.IsEmpty()) {
        WriteSubpacket(area, 22, packet.m_preferredCompression);
    }
    if (!packet.m_notations.IsEmpty()) {
        for (const auto& [name, value] : *packet.m_notations) {
            std::string data;
            // Each length includes the zero byte appended after its string: name "ab" and value
            // "c" give n = 3 and v = 2, hence 9 data bytes.
            const std::uint64_t n = name.size() + 1;
            const std::uint64_t v = value.size() + 1;
            data.push_back(static_cast<char>(n >> 8));
            data.push_back(static_cast<char>(n));
            data.push_back(static_cast<char>(v >> 8));
            data.push_back(static_cast<char>(v));
            data += name;
            data.push_back('\0');
            data += value;
            data.push_back('\0');
            smart_ptr<unsigned char> bytes;
            // Wraps the string's own storage, so data must not be changed or destroyed until
            // WriteSubpacket has used it. Being declared later, bytes is destroyed before data.
            bytes.Attach(reinterpret_cast<unsigned char*>(data.data()), static_cast<std::int64_t>(data.size()));
            WriteSubpacket(area, 20, bytes);
        }
    }
    AppendBE(out, area.GetSize(), 4);
    if (area.GetSize() != 0) {
        out.Append(area.GetData(), area.GetSize());
    }
    return MSGCRYPT_OK;
}
