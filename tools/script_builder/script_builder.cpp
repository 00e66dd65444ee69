/*
 * Builds a script or label table file in memory: a header, four sections and an optional
 * signature. Names are encoded and appended to a section, and each leaves a Row with its offsets;
 * the sorted rows become section 0, the index. The steps of BuildScriptFile depend on their order:
 * layout, section key, enciphering, digest, then signing, each working on the result of those
 * before. Sign needs the header already written into the file, which is why a signed file has its
 * header written twice.
 */
#include "tools/script_builder/script_builder.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/io/file_io_callbacks.h"
#include "core/random/system_random.h"
#include "crypto/hash/sha2.h"
#include "crypto/msgcrypt/message.h"
#include "script/vm/file/script_file.h"
#include "tools/msgcrypt/msgcrypt_writer.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Lowest byte first, whatever the host's byte order: 0x12345678 is stored as 78 56 34 12.
void PutU32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

bool Fits32(std::uint64_t v) {
    return v <= std::numeric_limits<std::uint32_t>::max();
}

// One index entry. The key serves only sorting and the search for duplicates; the two numbers are
// what reaches section 0, eight bytes a row.
struct Row {
    Bytes key;            // the sorted name in the file's form
    std::uint32_t first;  // name offset (scripts) or file offset (tables)
    std::uint32_t second; // address (scripts) or label offset (tables)
};

bool Less(std::uint32_t encoding, const Bytes& a, const Bytes& b) {
    bool valid = true;
    return CompareScriptText(encoding, a.data(), b.data(), b.size(), &valid) < 0;
}

// Appends a name in the file's form and answers its offset in the section.
bool AppendText(std::uint32_t encoding, const std::u16string& text, Bytes& section, Bytes* encoded,
                std::uint32_t* offset, std::string& error) {
    Bytes bytes;
    if (!EncodeScriptText(encoding, text, bytes)) {
        error = "a name has no form in the file's text encoding or is too long";
        return false;
    }
    // The name will start at the section's present end, so that size has to fit a 32-bit offset.
    // Whether the grown section still fits is checked when BuildScriptFile lays out the sections.
    if (!Fits32(section.size())) {
        error = "a section is larger than 4 GiB";
        return false;
    }
    *offset = static_cast<std::uint32_t>(section.size());
    section.insert(section.end(), bytes.begin(), bytes.end());
    if (encoded != nullptr)
        *encoded = std::move(bytes);
    return true;
}

// Reorders the rows only; the texts stay where they were appended, so the stored offsets remain
// right.
bool SortRows(std::uint32_t encoding, std::vector<Row>& rows, std::string& error) {
    std::stable_sort(rows.begin(), rows.end(),
                     [encoding](const Row& a, const Row& b) { return Less(encoding, a.key, b.key); });
    // Sorting puts equal names side by side, so comparing neighbours finds every duplicate. In
    // sorted order a row that is not less than the next one must equal it: "b", "a", "b" sorts to
    // "a", "b", "b" and fails at i = 2.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (!Less(encoding, rows[i - 1].key, rows[i].key)) {
            error = "a label name occurs twice";
            return false;
        }
    }
    return true;
}

// Expects file to hold the written header and the complete body, without the signature. The header
// bytes between the signed part and the body are left out of the signed data.
bool Sign(const Bytes& file, const ScriptBuildOptions& options, Bytes& signature, std::uint8_t* keyAlgorithm,
          std::string& error) {
    MemoryStream stream;
    FileIoCallbacks callbacks;
    GetMemoryReadCallbacks(&callbacks);
    CMsgCryptMessage message;
    message.SetPassphrase(options.passphrase);
    MsgCryptBlockFlags flags = kMsgCryptBlockPrivateKey;
    const MsgCryptResult read = message.Read(
        &flags, InitMemoryStream(&stream, options.privateKeyBlock.data(), options.privateKeyBlock.size()), &callbacks);
    // A block holding just a public key may parse well but cannot sign, hence the separate test
    // for the secret key.
    if (read != MSGCRYPT_OK || message.GetKey().IsEmpty() || !message.GetKey()->HasSecretKey()) {
        error = "not a usable private key block";
        return false;
    }
    CSystemRandom systemRandom;
    message.GetKey()->SetRandom(options.random != nullptr ? options.random : &systemRandom);
    *keyAlgorithm = static_cast<std::uint8_t>(message.GetKey()->GetAlgorithm());

    // Header bytes 0 to 119, then the body.
    Bytes signedData(file.begin(), file.begin() + kScriptSignedHeaderBytes);
    signedData.insert(signedData.end(), file.begin() + kScriptFileHeaderSize, file.end());
    if (SignMsgCryptData(signature, *message.GetKey(), signedData.data(), signedData.size(), options.hashAlgorithm) !=
        MSGCRYPT_OK) {
        error = "signing failed";
        return false;
    }
    // The header stores the length in 16 bits: 65535 still fits, while 65536 would be cut to 0.
    if (signature.empty() || signature.size() > 0xFFFF) {
        error = "the signature does not fit its length field";
        return false;
    }
    return true;
}

} // namespace

bool BuildScriptFile(const ScriptBuildInput& input, const ScriptBuildOptions& options, Bytes& file,
                     std::string& error) {
    file.clear();
    const std::uint32_t encoding = options.encoding & kScriptFlagEncodingMask;
    // Stray bits are refused because these values are merged into header.flags, where they would
    // change the meaning of other flags.
    if (options.encoding != encoding || (options.encipher & ~kScriptFlagEncipheredMask) != 0) {
        error = "the text encoding or the enciphered sections are out of range";
        return false;
    }

    Bytes sections[kScriptSectionCount];
    std::vector<Row> rows;
    if (!options.labelTable) {
        // The code comes first and the names follow it, so label addresses into the code need no
        // adjustment. With 16 bytes of code the first name has offset 16.
        sections[1] = input.code;
        for (const ScriptBuildLabel& label : input.labels) {
            Row row{};
            if (!AppendText(encoding, label.name, sections[1], &row.key, &row.first, error))
                return false;
            row.second = label.address;
            rows.push_back(std::move(row));
        }
        sections[2] = input.section2;
    } else {
        sections[1] = input.section1;
        sections[2] = input.section2;
        for (const ScriptBuildTableEntry& entry : input.tableEntries) {
            Row row{};
            // Both texts go behind the caller's section 2 bytes, the file name before its label.
            // Only the label is kept as the sort key, so several labels may name the same file.
            if (!AppendText(encoding, entry.file, sections[2], nullptr, &row.first, error) ||
                !AppendText(encoding, entry.label, sections[2], &row.key, &row.second, error))
                return false;
            rows.push_back(std::move(row));
        }
    }
    sections[3] = input.section3;
    if (!SortRows(encoding, rows, error))
        return false;
    for (const Row& row : rows) {
        PutU32(sections[0], row.first);
        PutU32(sections[0], row.second);
    }

    ScriptFileHeader header{};
    std::memcpy(header.magic, kScriptFileMagic, 16);
    header.version = kScriptFileVersion;
    header.labelCount = static_cast<std::uint32_t>(rows.size());
    header.flags = (options.labelTable ? kScriptFlagLabelTable : kScriptFlagScript) | encoding | options.encipher |
                   options.extraFlags;
    // Offsets count from the end of the header. Sections of 24, 40, 0 and 5 bytes get offsets 0,
    // 24, 64 and 64.
    std::uint64_t offset = 0;
    for (std::uint32_t i = 0; i < kScriptSectionCount; ++i) {
        if (!Fits32(offset) || !Fits32(sections[i].size()) || !Fits32(offset + sections[i].size())) {
            error = "the sections do not fit 32-bit offsets";
            return false;
        }
        header.sections[i] = {static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(sections[i].size())};
        offset += sections[i].size();
    }

    if (options.hasKey) {
        std::memcpy(header.sectionKey, options.sectionKey.data(), 16);
    } else {
        // Same sections, same key: builds repeat byte for byte.
        CSHA256 hash;
        // The hash runs over the sections before they are enciphered, and the first 16 of its 32
        // bytes become the key.
        hash.Init();
        for (const Bytes& s : sections)
            hash.Update(s.data(), s.size());
        hash.Final();
        unsigned char digest[32];
        hash.GetDigest(digest);
        std::memcpy(header.sectionKey, digest, 16);
    }
    // Bit i selects section i, so a value of 6 enciphers sections 1 and 2. This works in place and
    // keeps the sizes, so the layout above still holds.
    for (std::uint32_t i = 0; i < kScriptSectionCount; ++i) {
        if (options.encipher & (1u << i))
            EncipherScriptSection(header.sectionKey, sections[i].data(), sections[i].size());
    }

    // Reserves zeroed room for the header, which can be written only once the digest over the
    // enciphered sections is known.
    file.resize(kScriptFileHeaderSize);
    for (const Bytes& s : sections)
        file.insert(file.end(), s.begin(), s.end());
    ComputeScriptSectionDigest(file.data(), file.size(), header, header.sectionDigest);

    if (!options.privateKeyBlock.empty()) {
        if (!Fits32(file.size() - kScriptFileHeaderSize)) {
            error = "the body is too large to sign";
            return false;
        }
        header.hashAlgorithm = options.hashAlgorithm;
        header.signatureOffset = static_cast<std::uint32_t>(file.size() - kScriptFileHeaderSize);
        // The signature covers the start of the header, so the hash id and signature offset must
        // be in the file before Sign reads it.
        header.Write(file.data());
        Bytes signature;
        std::uint8_t keyAlgorithm = 0;
        if (!Sign(file, options, signature, &keyAlgorithm, error)) {
            file.clear();
            return false;
        }
        header.keyAlgorithm = keyAlgorithm;
        header.signatureLength = static_cast<std::uint16_t>(signature.size());
        file.insert(file.end(), signature.begin(), signature.end());
    }
    // Writes the final header, now with the key algorithm and signature length if the file was
    // signed. The pointer is fetched anew because appending the signature may have moved the
    // buffer.
    header.Write(file.data());
    return true;
}
