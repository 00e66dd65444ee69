#pragma once
// The compiled script file: a 128-byte header, four sections, a folded
// section digest, per-file enciphered sections and an optional signature.
// These are the format's checks and text rules, shared by the library, the
// sources and the builder.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/memory/smart_ptr.h"

namespace ScriptFileError {
inline constexpr std::uint32_t NotSupported = 0x8EFF0101;
inline constexpr std::uint32_t NotReady = 0x8EFF0102;
inline constexpr std::uint32_t LoadFailed = 0x8EFF0103;
inline constexpr std::uint32_t BadHeader = 0x8EFF0111;
inline constexpr std::uint32_t BadVersion = 0x8EFF0112;
inline constexpr std::uint32_t BadSize = 0x8EFF0113;
inline constexpr std::uint32_t BadType = 0x8EFF0114;
inline constexpr std::uint32_t BadDigest = 0x8EFF0115;
inline constexpr std::uint32_t BadKeyData = 0x8EFF0116;
inline constexpr std::uint32_t NoSignature = 0x8EFF011A;
inline constexpr std::uint32_t BadSignatureInfo = 0x8EFF011B;
inline constexpr std::uint32_t BadSignature = 0x8EFF011C;
} // namespace ScriptFileError

inline constexpr std::uint32_t kScriptFileHeaderSize = 128;
inline constexpr std::uint8_t kScriptFileVersion = 2;
inline constexpr char kScriptFileMagic[] = "SideroScriptFile"; // 16 bytes used, no terminator
inline constexpr std::uint32_t kScriptSignedHeaderBytes = 120;
inline constexpr std::uint32_t kScriptSectionCount = 4;

inline constexpr std::uint32_t kScriptFlagEncipheredMask = 0x0000000Fu;
inline constexpr std::uint32_t kScriptFlagEncodingMask = 0x000000F0u;
inline constexpr std::uint32_t kScriptFlagLabelTable = 0x40000000u;
inline constexpr std::uint32_t kScriptFlagScript = 0x80000000u;

// The value of flags & 0xF0.
enum ScriptTextEncoding : std::uint32_t {
    SCRIPT_TEXT_UTF16LE = 0x00,
    SCRIPT_TEXT_LOCALE = 0x10,
    SCRIPT_TEXT_UTF8 = 0x20,
    SCRIPT_TEXT_UTF16LE_ALT = 0x30,
    SCRIPT_TEXT_UTF16BE = 0x40,
};

// Units of the conversion buffer (and so the longest converted text).
inline constexpr std::size_t kScriptConversionUnits = 4096;

struct ScriptSection {
    std::uint32_t offset; // from the end of the header
    std::uint32_t size;
};

// The header's fields, read and written byte by byte.
struct ScriptFileHeader {
    unsigned char magic[16];
    std::uint8_t version;
    unsigned char reserved0[7];
    std::uint32_t labelCount;
    std::uint32_t flags;
    unsigned char sectionDigest[16];
    unsigned char sectionKey[16];
    unsigned char reserved1[16];
    ScriptSection sections[kScriptSectionCount];
    unsigned char reserved2[8];
    std::uint8_t keyAlgorithm;
    std::uint8_t hashAlgorithm;
    std::uint16_t signatureLength;
    std::uint32_t signatureOffset;

    // bytes must hold kScriptFileHeaderSize bytes.
    static ScriptFileHeader Read(const unsigned char* bytes);
    void Write(unsigned char* bytes) const;

    std::uint32_t Encoding() const { return flags & kScriptFlagEncodingMask; }
};

// Magic, version and the sizes the header claims against the file size. A
// file shorter than the header, or a section that ends past the file, is a
// size failure.
std::uint32_t CheckScriptFileHeader(const unsigned char* header, std::uint64_t fileSize);

// RC6 in CBC mode, the key doubling as the initial value; whole 16-byte
// blocks only, in place.
void DecipherScriptSection(const unsigned char* key, unsigned char* data, std::size_t length);
void EncipherScriptSection(const unsigned char* key, unsigned char* data, std::size_t length);

// SHA-256 over the four sections as stored, folded to 16 bytes.
void ComputeScriptSectionDigest(const unsigned char* file, std::uint64_t fileSize, const ScriptFileHeader& header,
                                unsigned char* digest16);

// Text decoders of the file's encodings: one terminated string of the file
// into the conversion buffer of kScriptConversionUnits units, cut to fit.
using ScriptTextDecoder = const char16_t* (*)(char16_t* conversionBuffer, const unsigned char* text);
const char16_t* DecodeLocaleText(char16_t* buffer, const unsigned char* text);
const char16_t* DecodeUtf8Text(char16_t* buffer, const unsigned char* text);
const char16_t* DecodeUtf16BeText(char16_t* buffer, const unsigned char* text);
// The decoder of an encoding; null for the UTF-16LE forms, used as stored.
ScriptTextDecoder GetScriptTextDecoder(std::uint32_t encoding);
// The bounded form for file data: at most available bytes are read, the end
// of the data counting as the terminator. Null for an encoding without a
// decoder.
const char16_t* DecodeScriptText(std::uint32_t encoding, char16_t* buffer, const unsigned char* text,
                                 std::size_t available);
// The encoding a decoder serves (SCRIPT_TEXT_UTF16LE for none).
std::uint32_t GetScriptDecoderEncoding(ScriptTextDecoder decoder);

// Bytes of a stored string's unit: 1 for the 8-bit encodings, else 2.
std::size_t ScriptTextUnitSize(std::uint32_t encoding);

// A name in the file's form with its terminator; false when a character has
// no form there or the result would not fit the conversion buffer.
bool EncodeScriptText(std::uint32_t encoding, const std::u16string& name, std::vector<unsigned char>& out);

// Compares a terminated key with the stored string at text (available bytes):
// by unsigned byte for the 8-bit encodings, by 16-bit unit (in the stored byte
// order) for the UTF-16 forms; a prefix comes first. Sets valid to false when
// the stored string has no terminator inside the data.
int CompareScriptText(std::uint32_t encoding, const unsigned char* key, const unsigned char* text,
                      std::size_t available, bool* valid);

// A stored UTF-16 string read into a wide string; false without a terminator
// inside the data.
bool ReadScriptWideText(std::uint32_t encoding, const unsigned char* text, std::size_t available, std::u16string& out);

// True when a stored string ends inside the data.
bool HasScriptTextTerminator(std::uint32_t encoding, const unsigned char* text, std::size_t available);
