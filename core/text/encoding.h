#pragma once
// Text encodings, byte-order marks and the conversions between them. Sizes are
// of the output buffer in output units (bytes, or 16-bit units for UTF-16
// outputs) with the terminator included; results are the units written before
// the terminator, or -1. Output is always terminated within its size, input is
// never read past its terminator, and a conversion stops at the first invalid
// sequence with what it has written so far.

#include <cstdint>

enum TextEncoding : std::int32_t {
    TEXT_ENCODING_DEFAULT = 0, // UTF-16LE wherever an encoding is asked for
    TEXT_ENCODING_ASCII = 1,
    TEXT_ENCODING_SHIFT_JIS = 2, // code page 932
    TEXT_ENCODING_EUC_JP = 3,
    TEXT_ENCODING_UTF8 = 4,
    TEXT_ENCODING_UTF16LE = 5,
    TEXT_ENCODING_UTF16BE = 6,
};

// UTF-8, UTF-16LE or UTF-16BE from the mark at the start of the data, with the
// mark's length in skip; Shift_JIS and 0 when there is none.
TextEncoding DetectByteOrderMark(const void* data, std::uint32_t length, std::uint32_t* skip);
// The mark's bytes, or null (length 0) for an encoding without one.
const std::uint8_t* GetByteOrderMark(TextEncoding encoding, std::uint32_t* length);

// Puts the conversions that follow the C runtime locale on code page 932.
void SetJapaneseLocale();

int ConvertTextEncoding(void* destination, const void* source, int sizeInBytes, TextEncoding target,
                        TextEncoding sourceEncoding);

// One character: writes one unit (or a surrogate pair for a 4-byte form) and
// returns the bytes used; 0 for an invalid lead byte or a form cut short by the
// terminator. Overlong and out-of-range forms give the unit 0.
int DecodeUtf8Char(char16_t* out, const char* bytes);
// Bytes before the terminator, or -1 at an invalid lead byte.
int Utf8Length(const char* text);

int Utf8ToUtf16(char16_t* destination, const char* source, int size);
int Utf8ToUtf16BE(char16_t* destination, const char* source, int size);
// These two keep one byte more than the others free (size at least 2).
int Utf16ToUtf8(char* destination, const char16_t* source, int size);
int Utf16BEToUtf8(char* destination, const char16_t* source, int size);
int SwapUtf16Bytes(char16_t* destination, const char16_t* source, int size);
int ShiftJisToEucJp(char* destination, const char* source, int size);
int EucJpToShiftJis(char* destination, const char* source, int size);
int ShiftJisToUtf8(char* destination, const char* source, int size);
int Utf8ToShiftJis(char* destination, const char* source, int size);
int ShiftJisToUtf16BE(char16_t* destination, const char* source, int size);
int Utf16BEToShiftJis(char* destination, const char16_t* source, int size);
// With a null destination: the units the whole text needs.
int MultiByteToWideLocale(char16_t* destination, const char* source, int size);
// -1 when a character has no form in the locale's code page.
int WideToMultiByteLocale(char* destination, const char16_t* source, int size);
