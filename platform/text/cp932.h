#pragma once
// Code page 932 (Shift_JIS with the NEC and IBM extensions) one character at a
// time, and the switch that stands in for the C runtime's Japanese locale.
// The tables come from glibc's CP932 converter once, on first use; nothing
// else in the engine talks to iconv.

#include <cstddef>
#include <cstdint>

namespace platform::text {

// True for a byte that begins a two-byte character (0x81-0x9F, 0xE0-0xFC).
bool IsCp932LeadByte(unsigned char b);

// Decodes one character from at most `available` bytes. Returns the bytes used
// (1 or 2), or 0 for a byte sequence with no character, a lead byte without
// its second byte, or nothing available.
int DecodeCp932Char(const unsigned char* bytes, std::size_t available, char16_t* out);

// Encodes one UTF-16 unit into out[0..1]. Returns the bytes written (1 or 2),
// or 0 when the unit has no form in code page 932. Only forms that decode back
// to the same unit are produced.
int EncodeCp932Char(char16_t unit, unsigned char* out);

// The C runtime locale of the process. Until it is set to Japanese the
// locale-dependent conversions below know ASCII only, as the "C" locale does.
void SetJapaneseLocaleFlag();
bool IsJapaneseLocaleSet();

// Multibyte/wide conversions of one character under the current locale,
// shaped like DecodeCp932Char and EncodeCp932Char.
int LocaleDecodeChar(const unsigned char* bytes, std::size_t available, char16_t* out);
int LocaleEncodeChar(char16_t unit, unsigned char* out);

} // namespace platform::text
