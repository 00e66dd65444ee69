/*
 * Reads, checks and writes the compiled script file's header, runs the cipher and the digest over
 * its sections, and converts its stored strings. The header has to be checked against the file
 * size before section offsets are used. The digest covers the bytes as stored, so it has to be
 * taken before a section is deciphered in place. The text functions are steered by the encoding
 * bits of the header flags, and their bounded forms stop at the end of the data when a terminator
 * is missing. No state is kept between calls.
 */
#include "script/vm/file/script_file.h"

#include <cstring>

#include "core/text/encoding.h"
#include "crypto/cipher/cipher_mode.h"
#include "crypto/cipher/rc6.h"
#include "crypto/hash/bytes.h"
#include "crypto/hash/sha2.h"

namespace {

// Units of the conversion buffer that hold text; the last one is the terminator.
constexpr std::size_t kTextRoom = kScriptConversionUnits - 1;

// Everything but the two 8-bit encodings counts as wide, including values the enum doesn't name,
// such as 0x50.
bool IsWideEncoding(std::uint32_t encoding) {
    return encoding != SCRIPT_TEXT_LOCALE && encoding != SCRIPT_TEXT_UTF8;
}

// Joins two stored bytes into one unit: 30 42 gives 0x3042 as UTF-16BE and 0x4230 for any other
// encoding.
std::uint16_t UnitAt(std::uint32_t encoding, const unsigned char* p) {
    if (encoding == SCRIPT_TEXT_UTF16BE)
        return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// The bytes of an 8-bit string before its terminator or the end of the data.
std::string BoundedBytes(const unsigned char* text, std::size_t available) {
    std::size_t n = 0;
    while (n < available && text[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(text), n);
}

// Handles whole blocks only: of 40 bytes, 32 are processed and the last 8 stay as they are, in
// both directions. The cipher and the chain are set up anew on each call, so a section has to be
// passed in one piece; splitting it would restart the chain in the middle.
void RunCbc(const unsigned char* key, unsigned char* data, std::size_t length, bool decipher) {
    const std::size_t whole = length / 16 * 16;
    if (whole == 0)
        return;
    CRC6 cipher;
    cipher.SetKey(key, 16);
    CCbcMode mode(&cipher);
    mode.SetIV(key, key);
    std::size_t produced = 0;
    if (decipher)
        mode.Decrypt(data, &produced, data, whole);
    else
        mode.Encrypt(data, &produced, data, whole);
}

} // namespace

// Fields are taken from fixed byte offsets, so neither struct padding nor the host's byte order
// matters. Nothing is validated here.
ScriptFileHeader ScriptFileHeader::Read(const unsigned char* b) {
    ScriptFileHeader h{};
    std::memcpy(h.magic, b, 16);
    h.version = b[16];
    std::memcpy(h.reserved0, b + 17, 7);
    h.labelCount = crypto_bytes::LoadLE32(b + 24);
    h.flags = crypto_bytes::LoadLE32(b + 28);
    std::memcpy(h.sectionDigest, b + 32, 16);
    std::memcpy(h.sectionKey, b + 48, 16);
    std::memcpy(h.reserved1, b + 64, 16);
    // Offset and size pairs fill bytes 80 to 111; section 2 has its offset at 96 and its size at
    // 100.
    for (std::uint32_t i = 0; i < kScriptSectionCount; ++i) {
        h.sections[i].offset = crypto_bytes::LoadLE32(b + 80 + 8 * i);
        h.sections[i].size = crypto_bytes::LoadLE32(b + 84 + 8 * i);
    }
    std::memcpy(h.reserved2, b + 112, 8);
    h.keyAlgorithm = b[120];
    h.hashAlgorithm = b[121];
    h.signatureLength = static_cast<std::uint16_t>(b[122] | b[123] << 8);
    h.signatureOffset = crypto_bytes::LoadLE32(b + 124);
    return h;
}

// Mirrors Read offset for offset, so a layout change has to be made in both. The reserved bytes
// are written back too, which lets a header survive a round trip unchanged.
void ScriptFileHeader::Write(unsigned char* b) const {
    std::memcpy(b, magic, 16);
    b[16] = version;
    std::memcpy(b + 17, reserved0, 7);
    crypto_bytes::StoreLE32(b + 24, labelCount);
    crypto_bytes::StoreLE32(b + 28, flags);
    std::memcpy(b + 32, sectionDigest, 16);
    std::memcpy(b + 48, sectionKey, 16);
    std::memcpy(b + 64, reserved1, 16);
    for (std::uint32_t i = 0; i < kScriptSectionCount; ++i) {
        crypto_bytes::StoreLE32(b + 80 + 8 * i, sections[i].offset);
        crypto_bytes::StoreLE32(b + 84 + 8 * i, sections[i].size);
    }
    std::memcpy(b + 112, reserved2, 8);
    b[120] = keyAlgorithm;
    b[121] = hashAlgorithm;
    b[122] = static_cast<unsigned char>(signatureLength);
    b[123] = static_cast<unsigned char>(signatureLength >> 8);
    crypto_bytes::StoreLE32(b + 124, signatureOffset);
}

// Returns 0 when the header fits the file, otherwise the first failure met. The header pointer
// needs to cover only the smaller of the file size and 128 bytes, and may be null for an empty
// file.
std::uint32_t CheckScriptFileHeader(const unsigned char* header, std::uint64_t fileSize) {
    // A short file is compared as far as it goes, so a cut-off script still
    // reads as a size failure rather than as a foreign file.
    const std::size_t magicBytes = fileSize < 16 ? static_cast<std::size_t>(fileSize) : 16;
    if (fileSize != 0 && (header == nullptr || std::memcmp(header, kScriptFileMagic, magicBytes) != 0))
        return ScriptFileError::BadHeader;
    // With 16 bytes or fewer there is no version byte to read. From 17 bytes on, the version is
    // judged before the full header length, so a short file of another version reports BadVersion.
    if (fileSize <= 16)
        return ScriptFileError::BadSize;
    if (header[16] != kScriptFileVersion)
        return ScriptFileError::BadVersion;
    if (fileSize < kScriptFileHeaderSize)
        return ScriptFileError::BadSize;
    const ScriptFileHeader h = ScriptFileHeader::Read(header);
    // Summed in 64 bits, since 32-bit claims from the file could wrap around and appear to fit.
    std::uint64_t required = kScriptFileHeaderSize;
    if (h.signatureLength != 0) {
        required += static_cast<std::uint64_t>(h.signatureLength) + h.signatureOffset;
    } else {
        // Without a signature the section sizes are added up, so sections that share bytes are
        // counted separately: two of 100 bytes need a file of at least 328.
        for (const ScriptSection& s : h.sections)
            required += s.size;
    }
    if (required > fileSize)
        return ScriptFileError::BadSize;
    // The total says nothing about where a section lies. In a 200-byte file, a section at offset
    // 40 with size 40 would end at 208 and is refused. The offset of an empty section is ignored.
    for (const ScriptSection& s : h.sections) {
        if (s.size != 0 && kScriptFileHeaderSize + static_cast<std::uint64_t>(s.offset) + s.size > fileSize)
            return ScriptFileError::BadSize;
    }
    return 0;
}

void DecipherScriptSection(const unsigned char* key, unsigned char* data, std::size_t length) {
    RunCbc(key, data, length, true);
}

void EncipherScriptSection(const unsigned char* key, unsigned char* data, std::size_t length) {
    RunCbc(key, data, length, false);
}

// Feeds the non-empty sections to the hash in table order, wherever they lie in the file. The
// result is written only at the end, so digest16 is untouched when a section range throws.
void ComputeScriptSectionDigest(const unsigned char* file, std::uint64_t fileSize, const ScriptFileHeader& header,
                                unsigned char* digest16) {
    CSHA256 hash;
    hash.Init();
    for (const ScriptSection& s : header.sections) {
        if (s.size == 0)
            continue;
        const std::uint64_t start = kScriptFileHeaderSize + static_cast<std::uint64_t>(s.offset);
        // Testing start first keeps the subtraction from wrapping below zero. With 300 bytes and a
        // start of 228, a size of 72 passes and 73 throws.
        if (start >= fileSize || s.size > fileSize - start)
            throw smart_ptr_exception(2);
        hash.Update(file + start, s.size);
    }
    hash.Final();
    hash.FoldDigest(digest16, 16);
}

namespace {

// The bytes are copied into a string first because the converter expects a terminator, which the
// file data may lack. Clearing the first unit makes the buffer read as empty if the conversion
// writes nothing.
const char16_t* DecodeLocaleBounded(char16_t* buffer, const unsigned char* text, std::size_t available) {
    const std::string bytes = BoundedBytes(text, available);
    buffer[0] = 0;
    MultiByteToWideLocale(buffer, bytes.c_str(), static_cast<int>(kScriptConversionUnits));
    return buffer;
}

const char16_t* DecodeUtf8Bounded(char16_t* buffer, const unsigned char* text, std::size_t available) {
    const std::string bytes = BoundedBytes(text, available);
    buffer[0] = 0;
    Utf8ToUtf16(buffer, bytes.c_str(), static_cast<int>(kScriptConversionUnits));
    return buffer;
}

const char16_t* DecodeUtf16BeBounded(char16_t* buffer, const unsigned char* text, std::size_t available) {
    std::size_t n = 0;
    // Stops at 4095 units to leave room for the terminator, and takes only complete pairs: 5
    // available bytes give at most two units.
    while (n < kTextRoom && 2 * n + 1 < available) {
        const std::uint16_t unit = UnitAt(SCRIPT_TEXT_UTF16BE, text + 2 * n);
        if (unit == 0)
            break;
        buffer[n++] = static_cast<char16_t>(unit);
    }
    buffer[n] = 0;
    return buffer;
}

// The largest size, so the length tests never end a scan. The decoders that pass it take no
// length, and their text must therefore be terminated.
constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

} // namespace

const char16_t* DecodeLocaleText(char16_t* buffer, const unsigned char* text) {
    return DecodeLocaleBounded(buffer, text, kUnbounded);
}

const char16_t* DecodeUtf8Text(char16_t* buffer, const unsigned char* text) {
    return DecodeUtf8Bounded(buffer, text, kUnbounded);
}

const char16_t* DecodeUtf16BeText(char16_t* buffer, const unsigned char* text) {
    return DecodeUtf16BeBounded(buffer, text, kUnbounded);
}

// The returned addresses also identify the encoding, as GetScriptDecoderEncoding compares against
// them. A new decoder has to be added here, in DecodeScriptText and in that function's list.
ScriptTextDecoder GetScriptTextDecoder(std::uint32_t encoding) {
    switch (encoding) {
    case SCRIPT_TEXT_LOCALE:
        return &DecodeLocaleText;
    case SCRIPT_TEXT_UTF8:
        return &DecodeUtf8Text;
    case SCRIPT_TEXT_UTF16BE:
        return &DecodeUtf16BeText;
    default:
        return nullptr;
    }
}

const char16_t* DecodeScriptText(std::uint32_t encoding, char16_t* buffer, const unsigned char* text,
                                 std::size_t available) {
    switch (encoding) {
    case SCRIPT_TEXT_LOCALE:
        return DecodeLocaleBounded(buffer, text, available);
    case SCRIPT_TEXT_UTF8:
        return DecodeUtf8Bounded(buffer, text, available);
    case SCRIPT_TEXT_UTF16BE:
        return DecodeUtf16BeBounded(buffer, text, available);
    default:
        return nullptr;
    }
}

// SCRIPT_TEXT_UTF16LE_ALT doesn't survive the round trip: it has no decoder, so it comes back as
// SCRIPT_TEXT_UTF16LE. An unknown decoder gives the same answer.
std::uint32_t GetScriptDecoderEncoding(ScriptTextDecoder decoder) {
    for (const std::uint32_t e : {SCRIPT_TEXT_LOCALE, SCRIPT_TEXT_UTF8, SCRIPT_TEXT_UTF16BE}) {
        if (decoder != nullptr && GetScriptTextDecoder(e) == decoder)
            return e;
    }
    return SCRIPT_TEXT_UTF16LE;
}

std::size_t ScriptTextUnitSize(std::uint32_t encoding) {
    return IsWideEncoding(encoding) ? 2 : 1;
}

// Whenever this returns false, out is left empty, because units are appended only after the checks
// have passed.
bool EncodeScriptText(std::uint32_t encoding, const std::u16string& name, std::vector<unsigned char>& out) {
    out.clear();
    // A zero inside the name would end the stored string early.
    if (name.find(u'\0') != std::u16string::npos)
        return false;
    if (encoding == SCRIPT_TEXT_LOCALE || encoding == SCRIPT_TEXT_UTF8) {
        // The conversion buffer's bytes; a result that fills them may be cut.
        constexpr int kBytes = static_cast<int>(kScriptConversionUnits * 2);
        std::vector<char> bytes(kBytes);
        const int n = encoding == SCRIPT_TEXT_LOCALE ? WideToMultiByteLocale(bytes.data(), name.c_str(), kBytes)
                                                     : Utf16ToUtf8(bytes.data(), name.c_str(), kBytes);
        if (n < 0 || n >= kBytes - 4)
            return false;
        // A conversion that stopped early has not covered the whole name.
        std::u16string back(static_cast<std::size_t>(n) + 1, u'\0');
        const std::string converted(bytes.data(), static_cast<std::size_t>(n));
        const int m = encoding == SCRIPT_TEXT_LOCALE
                          ? MultiByteToWideLocale(back.data(), converted.c_str(), static_cast<int>(back.size()))
                          : Utf8ToUtf16(back.data(), converted.c_str(), static_cast<int>(back.size()));
        // The text converted back must equal the name exactly, which also refuses a character that
        // the locale replaced with a substitute.
        if (m < 0 || back.compare(0, static_cast<std::size_t>(m), name) != 0 ||
            static_cast<std::size_t>(m) != name.size())
            return false;
        out.assign(converted.begin(), converted.end());
        out.push_back(0);
        return true;
    }
    if (name.size() > kTextRoom)
        return false;
    // For "A" this yields 00 41 in UTF-16BE and 41 00 otherwise, followed by two zero bytes.
    for (char16_t c : name) {
        const unsigned char lo = static_cast<unsigned char>(c);
        const unsigned char hi = static_cast<unsigned char>(c >> 8);
        if (encoding == SCRIPT_TEXT_UTF16BE) {
            out.push_back(hi);
            out.push_back(lo);
        } else {
            out.push_back(lo);
            out.push_back(hi);
        }
    }
    out.push_back(0);
    out.push_back(0);
    return true;
}

// The key must be terminated in the same encoding; its terminator ends the loop at the latest, so
// it isn't read beyond that. Key "ab" against stored "abc" meets 0 against 'c' and gives -1. Whole
// units are compared because bytes would misorder UTF-16LE: 0x00FF is stored as FF 00 and 0x0100
// as 00 01.
int CompareScriptText(std::uint32_t encoding, const unsigned char* key, const unsigned char* text,
                      std::size_t available, bool* valid) {
    *valid = true;
    const std::size_t unit = ScriptTextUnitSize(encoding);
    for (std::size_t at = 0;; at += unit) {
        // The data ran out while both strings were still equal. The 0 returned here doesn't mean a
        // match, so valid has to be looked at first. A difference found earlier is returned with
        // valid still true.
        if (at + unit > available) {
            *valid = false;
            return 0;
        }
        const std::uint32_t a = unit == 1 ? key[at] : UnitAt(encoding, key + at);
        const std::uint32_t b = unit == 1 ? text[at] : UnitAt(encoding, text + at);
        if (a != b)
            return a < b ? -1 : 1;
        if (a == 0)
            return 0;
    }
}

// Meant for the 16-bit encodings, as it always steps by two bytes. On false, out keeps the units
// read so far. Unlike the decoders, it has no limit of 4095 units.
bool ReadScriptWideText(std::uint32_t encoding, const unsigned char* text, std::size_t available, std::u16string& out) {
    out.clear();
    for (std::size_t at = 0; at + 1 < available; at += 2) {
        const std::uint16_t u = UnitAt(encoding, text + at);
        if (u == 0)
            return true;
        out.push_back(static_cast<char16_t>(u));
    }
    return false;
}

// Looks only at unit boundaries: in 41 00 00 42 the two zero bytes belong to different units, so
// they don't end a 16-bit string.
bool HasScriptTextTerminator(std::uint32_t encoding, const unsigned char* text, std::size_t available) {
    const std::size_t unit = ScriptTextUnitSize(encoding);
    for (std::size_t at = 0; at + unit <= available; at += unit) {
        if (text[at] == 0 && (unit == 1 || text[at + 1] == 0))
            return true;
    }
    return false;
}
