/*
 * Converts zero-terminated text between Shift-JIS, EUC-JP, UTF-8 and UTF-16 in both byte orders,
 * and recognises and supplies byte order marks. ConvertTextEncoding chooses the function for a
 * pair of encodings. Many converters read one character at a time and pass its units to an Output,
 * which keeps to the limit and adds the terminator. Shift-JIS to and from Unicode goes through the
 * platform's locale functions instead of a table here. Sources carry no length, so a missing
 * terminator would let the loops run on.
 */
#include "core/text/encoding.h"

#include <string>

#include "platform/text/cp932.h"

namespace {

const std::uint8_t kUtf8Mark[3] = {0xEF, 0xBB, 0xBF};
const std::uint8_t kUtf16LEMark[2] = {0xFF, 0xFE};
const std::uint8_t kUtf16BEMark[2] = {0xFE, 0xFF};

// 0x1234 becomes 0x3412; swapping twice restores the unit.
char16_t Swap(char16_t u) {
    return static_cast<char16_t>(((u & 0xFF) << 8) | (u >> 8));
}

const unsigned char* Bytes(const char* p) {
    return reinterpret_cast<const unsigned char*>(p);
}

// Output of the single-pair converters: whole characters within the limit.
template <class Unit> class Output {
public:
    // The limit leaves out the terminator. Callers pass less than the buffer's size, so that
    // Finish can still write the final zero when the limit is reached.
    Output(Unit* dst, int limit) : m_dst(dst), m_limit(limit) {}
    // False when the character does not fit; the result is then -1.
    bool Put(const Unit* units, int n) {
        if (m_count + n > m_limit) {
            m_full = true;
            return false;
        }
        for (int i = 0; i < n; ++i)
            m_dst[m_count++] = units[i];
        return true;
    }
    // Reaching the limit exactly ends a loop without an error, even if source text remains. With
    // two-byte characters, a limit of 4 gives two of them and the result 4, but a limit of 3 takes
    // one, refuses the second and gives -1.
    bool Room() const { return m_count < m_limit; }
    int Finish() {
        m_dst[m_count] = 0;
        return m_full ? -1 : m_count;
    }

private:
    Unit* m_dst;
    int m_limit;
    int m_count = 0;
    bool m_full = false;
};

// UTF-8 form of one BMP unit; surrogates are the caller's business.
int EncodeUtf8(std::uint32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    // Needed for code points joined from a surrogate pair. A single unit takes three bytes at
    // most, which is why ShiftJisToUtf8 manages with a three-byte buffer.
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

int Utf8ToUtf16Impl(char16_t* dst, const char* src, int size, bool bigEndian) {
    if (dst == nullptr || src == nullptr || size < 1)
        return -1;
    Output<char16_t> out(dst, size - 1);
    while (*src != 0 && out.Room()) {
        char16_t units[2] = {0, 0};
        const int used = DecodeUtf8Char(units, src);
        // An invalid or cut sequence ends the conversion; the text before it is kept and its
        // length returned.
        if (used == 0)
            break;
        // Four source bytes are the one case in which DecodeUtf8Char fills two units.
        const int n = used == 4 ? 2 : 1;
        if (bigEndian) {
            units[0] = Swap(units[0]);
            units[1] = Swap(units[1]);
        }
        if (!out.Put(units, n))
            break;
        src += used;
    }
    return out.Finish();
}

int Utf16ToUtf8Impl(char* dst, const char16_t* src, int size, bool bigEndian) {
    if (dst == nullptr || src == nullptr || size < 2)
        return -1;
    // Stops one byte earlier than the other converters: with size 10 at most 8 bytes of text are
    // written, then the terminator.
    Output<char> out(dst, size - 2);
    auto unit = [&](std::size_t i) { return bigEndian ? Swap(src[i]) : src[i]; };
    std::size_t i = 0;
    while (src[i] != 0 && out.Room()) {
        const char16_t u = unit(i);
        std::uint32_t cp = u;
        std::size_t used = 1;
        // A low surrogate without a high one before it ends the text here.
        if ((u & 0xFC00) == 0xDC00)
            break;
        if ((u & 0xFC00) == 0xD800) {
            // If the text ends after a high surrogate, the zero fails the next test, and nothing
            // past the terminator is read.
            const char16_t low = src[i + 1] == 0 ? char16_t{0} : unit(i + 1);
            if ((low & 0xFC00) != 0xDC00)
                break;
            // Each half carries ten bits: D83D DE00 gives 0xF400 + 0x200 + 0x10000 = 0x1F600.
            cp = ((static_cast<std::uint32_t>(u) - 0xD800) << 10) + (low - 0xDC00u) + 0x10000;
            used = 2;
        }
        char bytes[4];
        if (!out.Put(bytes, EncodeUtf8(cp, bytes)))
            break;
        i += used;
    }
    return out.Finish();
}

// Whole-text conversion under the locale; stops at an invalid sequence.
int LocaleToWide(char16_t* dst, const char* src, int size) {
    const unsigned char* p = Bytes(src);
    int count = 0;
    // A null destination only counts the units, without the terminator, and ignores the size.
    const bool measure = dst == nullptr;
    if (!measure && size < 1)
        return 0;
    while (*p != 0 && (measure || count < size - 1)) {
        char16_t u = 0;
        // The second byte is offered only if it is not the terminator, so a lead byte at the end
        // of the text is seen as one lone byte.
        const int used = platform::text::LocaleDecodeChar(p, p[1] == 0 ? 1 : 2, &u);
        if (used == 0)
            break;
        if (!measure)
            dst[count] = u;
        ++count;
        p += used;
    }
    if (!measure)
        dst[count] = 0;
    return count;
}

int WideToLocale(char* dst, const char16_t* src, int size) {
    if (dst == nullptr || src == nullptr || size < 1)
        return -1;
    int count = 0;
    int result = 0;
    for (; *src != 0; ++src) {
        unsigned char bytes[2];
        const int n = platform::text::LocaleEncodeChar(*src, bytes);
        if (n == 0) {
            // A character without a form in the locale gives -1, although the text before it is
            // still written and terminated. A buffer that is too small merely shortens the text.
            result = -1;
            break;
        }
        // Tested for the whole character, so a double-byte one is never cut in half.
        if (count + n > size - 1)
            break;
        for (int i = 0; i < n; ++i)
            dst[count++] = static_cast<char>(bytes[i]);
    }
    dst[count] = 0;
    return result < 0 ? -1 : count;
}

template <class Unit> int CopyText(Unit* dst, const Unit* src, int size) {
    if (size < 1)
        return -1;
    int n = 0;
    for (; n < size - 1 && src[n] != 0; ++n)
        dst[n] = src[n];
    dst[n] = 0;
    return n;
}

} // namespace

TextEncoding DetectByteOrderMark(const void* data, std::uint32_t length, std::uint32_t* skip) {
    // Without data the skip count is not touched; in the other cases it is set, to 0 when no mark
    // is found.
    if (data == nullptr || skip == nullptr)
        return TEXT_ENCODING_DEFAULT;
    const auto* b = static_cast<const std::uint8_t*>(data);
    *skip = 0;
    if (length >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        *skip = 3;
        return TEXT_ENCODING_UTF8;
    }
    // The three-byte mark is tested first, since two bytes are enough for the UTF-16 marks below.
    // Text without a mark is taken as Shift-JIS.
    if (length < 2)
        return TEXT_ENCODING_SHIFT_JIS;
    if (b[0] == 0xFF && b[1] == 0xFE) {
        *skip = 2;
        return TEXT_ENCODING_UTF16LE;
    }
    if (b[0] == 0xFE && b[1] == 0xFF) {
        *skip = 2;
        return TEXT_ENCODING_UTF16BE;
    }
    return TEXT_ENCODING_SHIFT_JIS;
}

const std::uint8_t* GetByteOrderMark(TextEncoding encoding, std::uint32_t* length) {
    const std::uint8_t* mark = nullptr;
    std::uint32_t n = 0;
    switch (encoding) {
    // The default encoding shares the UTF-16LE mark, just as ConvertTextEncoding treats it as
    // UTF-16LE. The returned pointer refers to a constant array and must not be freed.
    case TEXT_ENCODING_DEFAULT:
    case TEXT_ENCODING_UTF16LE:
        mark = kUtf16LEMark;
        n = 2;
        break;
    case TEXT_ENCODING_UTF8:
        mark = kUtf8Mark;
        n = 3;
        break;
    case TEXT_ENCODING_UTF16BE:
        mark = kUtf16BEMark;
        n = 2;
        break;
    default:
        break;
    }
    if (length != nullptr)
        *length = n;
    return mark;
}

void SetJapaneseLocale() {
    if (!platform::text::IsJapaneseLocaleSet())
        platform::text::SetJapaneseLocaleFlag();
}

// Returns the number of bytes used, or 0 for a byte that cannot start a character and for a
// sequence cut by the terminator. Up to three bytes give one unit, and four give a surrogate pair.
int DecodeUtf8Char(char16_t* out, const char* bytes) {
    if (out == nullptr || bytes == nullptr)
        return 0;
    const unsigned char* b = Bytes(bytes);
    out[0] = 0;
    const unsigned lead = b[0];
    int n = 0;
    std::uint32_t value = 0;
    if (lead < 0x80) {
        out[0] = static_cast<char16_t>(lead);
        // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only begin overlong forms
        // of ASCII, so neither is accepted as a lead.
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
        n = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    for (int i = 1; i < n; ++i) {
        // Stopping at a zero keeps the loop from reading beyond the end of the text.
        if (b[i] == 0)
            return 0;
        value = (value << 6) | (b[i] & 0x3Fu);
    }
    if (n == 2) {
        out[0] = value < 0x80 ? char16_t{0} : static_cast<char16_t>(value);
    } else if (n == 3) {
        // Three bytes for a value below 0x800 are an overlong form: E0 81 81 would be 0x41 and
        // gives a zero unit, yet three bytes count as used.
        out[0] = value < 0x800 ? char16_t{0} : static_cast<char16_t>(value);
    } else if (value >= 0x10000 && value <= 0x10FFFF) {
        // 0x1F600 less 0x10000 is 0xF600; its upper bits 0x3D give D83D and its low ten bits 0x200
        // give DE00. The subtraction does not change the low ten bits, so the next line can use
        // the value directly.
        out[0] = static_cast<char16_t>(((value - 0x10000) >> 10) + 0xD800);
        out[1] = static_cast<char16_t>((value & 0x3FF) + 0xDC00);
    } else {
        out[1] = 0;
    }
    return n;
}

// Counts bytes, not characters: a two-byte character adds 2. An impossible lead byte gives -1.
int Utf8Length(const char* text) {
    if (text == nullptr)
        return -1;
    const unsigned char* b = Bytes(text);
    int i = 0;
    while (b[i] != 0) {
        const unsigned lead = b[i];
        const int n = lead < 0x80                    ? 1
                      : lead >= 0xC2 && lead <= 0xDF ? 2
                      : lead >= 0xE0 && lead <= 0xEF ? 3
                      : lead >= 0xF0 && lead <= 0xF7 ? 4
                                                     : 0;
        if (n == 0)
            return -1;
        ++i;
        // A last character cut by the terminator counts with the bytes that are there.
        for (int k = 1; k < n && b[i] != 0; ++k)
            ++i;
    }
    return i;
}

int Utf8ToUtf16(char16_t* destination, const char* source, int size) {
    return Utf8ToUtf16Impl(destination, source, size, false);
}

int Utf8ToUtf16BE(char16_t* destination, const char* source, int size) {
    return Utf8ToUtf16Impl(destination, source, size, true);
}

int Utf16ToUtf8(char* destination, const char16_t* source, int size) {
    return Utf16ToUtf8Impl(destination, source, size, false);
}

int Utf16BEToUtf8(char* destination, const char16_t* source, int size) {
    return Utf16ToUtf8Impl(destination, source, size, true);
}

int SwapUtf16Bytes(char16_t* destination, const char16_t* source, int size) {
    if (destination == nullptr || source == nullptr || size < 1)
        return -1;
    Output<char16_t> out(destination, size - 1);
    // Zero is the same in both byte orders, so one loop serves either direction and needs no order
    // flag.
    for (; *source != 0 && out.Room(); ++source) {
        const char16_t u = Swap(*source);
        out.Put(&u, 1);
    }
    return out.Finish();
}

int ShiftJisToEucJp(char* destination, const char* source, int size) {
    if (destination == nullptr || source == nullptr || size < 1)
        return -1;
    Output<char> out(destination, size - 1);
    const unsigned char* p = Bytes(source);
    while (*p != 0 && out.Room()) {
        unsigned s1 = p[0];
        char bytes[2];
        int n = 1;
        int used = 1;
        if ((s1 >= 0x81 && s1 <= 0x9F) || (s1 >= 0xE0 && s1 <= 0xFE)) {
            unsigned s2 = p[1];
            if (s2 == 0)
                break; // a lead byte cut short by the terminator
            // Lead bytes jump from 0x9F to 0xE0. Moving the upper block down makes them continuous
            // for the arithmetic below.
            if (s1 >= 0xE0)
                s1 -= 0x40;
            // Trail bytes leave out 0x7F, so those above it move down by one to close the gap.
            if (s2 >= 0x80)
                s2 -= 1;
            unsigned e1, e2;
            // One lead byte covers two rows of 94 characters, and the trail byte tells which. For
            // 82 A0 the trail becomes 0x9F, so the second row applies: e1 = 0x12 * 2 = 0x24 and e2
            // = 0x22, written as A4 A2.
            if (s2 >= 0x9E) {
                e1 = (s1 - 0x70) * 2;
                e2 = s2 - 0x7D;
            } else {
                e1 = (s1 - 0x70) * 2 - 1;
                e2 = s2 - 0x1F;
            }
            bytes[0] = static_cast<char>((e1 + 0x80) & 0xFF);
            bytes[1] = static_cast<char>((e2 + 0x80) & 0xFF);
            n = used = 2;
        } else if (s1 >= 0xA1 && s1 <= 0xDF) {
            // Half-width katakana take one byte in Shift-JIS but need the prefix 0x8E in EUC-JP:
            // B1 becomes 8E B1. One byte is read and two are written.
            bytes[0] = static_cast<char>(0x8E);
            bytes[1] = static_cast<char>(s1);
            n = 2;
        } else {
            bytes[0] = static_cast<char>(s1);
        }
        if (!out.Put(bytes, n))
            break;
        p += used;
    }
    return out.Finish();
}

int EucJpToShiftJis(char* destination, const char* source, int size) {
    if (destination == nullptr || source == nullptr || size < 1)
        return -1;
    Output<char> out(destination, size - 1);
    const unsigned char* p = Bytes(source);
    while (*p != 0 && out.Room()) {
        const unsigned e1 = p[0];
        char bytes[2];
        int n = 1;
        int used = 1;
        if (e1 == 0x8E) {
            if (p[1] == 0)
                break;
            // The prefix is dropped, so two bytes are read and one is written.
            bytes[0] = static_cast<char>(p[1]);
            used = 2;
        } else if (e1 >= 0xA1) {
            if (p[1] == 0)
                break;
            const unsigned j1 = e1 - 0x80;
            const unsigned j2 = static_cast<unsigned>(p[1]) - 0x80;
            // Two rows share one lead byte. For A4 A2, j1 is 0x24 and j2 is 0x22, so s1 = 0x12 +
            // 0x70 = 0x82, and the even row gives s2 = 0x22 + 0x7E = 0xA0.
            unsigned s1 = (j1 + 1) / 2 + 0x70;
            // Leads from 0xA0 on continue at 0xE0, because Shift-JIS uses the bytes between for
            // half-width katakana.
            if (s1 >= 0xA0)
                s1 += 0x40;
            unsigned s2;
            if ((j1 & 1) != 0) {
                s2 = j2 + 0x1F;
                // Steps over 0x7F, which is not a trail byte: j2 = 0x60 gives 0x7F and is moved to
                // 0x80.
                if (s2 >= 0x7F)
                    s2 += 1;
            } else {
                s2 = j2 + 0x7E;
            }
            bytes[0] = static_cast<char>(s1 & 0xFF);
            bytes[1] = static_cast<char>(s2 & 0xFF);
            n = used = 2;
        } else {
            bytes[0] = static_cast<char>(e1);
        }
        if (!out.Put(bytes, n))
            break;
        p += used;
    }
    return out.Finish();
}

int ShiftJisToUtf8(char* destination, const char* source, int size) {
    // The locale functions called below depend on this setting, so it comes before the first
    // character; Utf8ToShiftJis does the same.
    SetJapaneseLocale();
    if (destination == nullptr || source == nullptr || size < 1)
        return -1;
    Output<char> out(destination, size - 1);
    const unsigned char* p = Bytes(source);
    while (*p != 0 && out.Room()) {
        char16_t u = 0;
        const int used = platform::text::LocaleDecodeChar(p, p[1] == 0 ? 1 : 2, &u);
        if (used == 0)
            break;
        char bytes[3];
        if (!out.Put(bytes, EncodeUtf8(u, bytes)))
            break;
        p += used;
    }
    return out.Finish();
}

int Utf8ToShiftJis(char* destination, const char* source, int size) {
    SetJapaneseLocale();
    if (destination == nullptr || source == nullptr || size < 1)
        return -1;
    Output<char> out(destination, size - 1);
    while (*source != 0 && out.Room()) {
        char16_t units[2] = {0, 0};
        const int used = DecodeUtf8Char(units, source);
        if (used == 0)
            break;
        unsigned char bytes[2] = {0, 0};
        int n = 1;
        // A zero unit is not put to the encoder; it is written as a single zero byte.
        if (units[0] != 0) {
            // A surrogate pair has no form in code page 932.
            n = used == 4 ? 0 : platform::text::LocaleEncodeChar(units[0], bytes);
            if (n == 0)
                break;
        }
        const char chars[2] = {static_cast<char>(bytes[0]), static_cast<char>(bytes[1])};
        if (!out.Put(chars, n))
            break;
        source += used;
    }
    return out.Finish();
}

// Bad arguments give 0 here, not the -1 of most converters. The text is first converted in native
// order and then swapped in place.
int ShiftJisToUtf16BE(char16_t* destination, const char* source, int size) {
    if (destination == nullptr || source == nullptr || size < 1)
        return 0;
    const int n = LocaleToWide(destination, source, size);
    for (int i = 0; i < n; ++i)
        destination[i] = Swap(destination[i]);
    return n;
}

int Utf16BEToShiftJis(char* destination, const char16_t* source, int size) {
    if (destination == nullptr || source == nullptr || size < 1)
        return -1;
    // WideToLocale reads units in native order, so the whole source is swapped into a copy first.
    std::u16string little;
    for (; *source != 0; ++source)
        little.push_back(Swap(*source));
    return WideToLocale(destination, little.c_str(), size);
}

// With a null destination the result is the number of units needed without the terminator, so a
// caller allocates one more.
int MultiByteToWideLocale(char16_t* destination, const char* source, int size) {
    if (source == nullptr)
        return 0;
    return LocaleToWide(destination, source, size);
}

int WideToMultiByteLocale(char* destination, const char16_t* source, int size) {
    return WideToLocale(destination, source, size);
}

int ConvertTextEncoding(void* destination, const void* source, int sizeInBytes, TextEncoding target,
                        TextEncoding sourceEncoding) {
    // On both sides the default stands for UTF-16LE.
    const int to = target == TEXT_ENCODING_DEFAULT ? TEXT_ENCODING_UTF16LE : target;
    const int from = sourceEncoding == TEXT_ENCODING_DEFAULT ? TEXT_ENCODING_UTF16LE : sourceEncoding;
    if (destination == nullptr || source == nullptr || from < 1 || from > 6 || to < 1 || to > 6)
        return -1;
    const bool wideTarget = to == TEXT_ENCODING_UTF16LE || to == TEXT_ENCODING_UTF16BE;
    // The UTF-16 converters count units: 10 bytes give a size of 5, terminator included, and an
    // odd last byte is left unused.
    const int size = wideTarget ? sizeInBytes / 2 : sizeInBytes;
    auto* d8 = static_cast<char*>(destination);
    auto* d16 = static_cast<char16_t*>(destination);
    const auto* s8 = static_cast<const char*>(source);
    const auto* s16 = static_cast<const char16_t*>(source);
    // Depends on the numbering of TextEncoding: the byte encodings must come no later than UTF-8,
    // and both UTF-16 forms after it.
    const bool byteSource = from <= TEXT_ENCODING_UTF8;
    if (byteSource && !wideTarget) {
        if (from == TEXT_ENCODING_SHIFT_JIS && to == TEXT_ENCODING_EUC_JP)
            return ShiftJisToEucJp(d8, s8, size);
        if (from == TEXT_ENCODING_SHIFT_JIS && to == TEXT_ENCODING_UTF8)
            return ShiftJisToUtf8(d8, s8, size);
        if (from == TEXT_ENCODING_EUC_JP && to == TEXT_ENCODING_SHIFT_JIS)
            return EucJpToShiftJis(d8, s8, size);
        // There is no direct way between EUC-JP and Unicode. A caller can go through Shift-JIS in
        // two calls.
        if (from == TEXT_ENCODING_EUC_JP && to == TEXT_ENCODING_UTF8)
            return -1;
        if (from == TEXT_ENCODING_UTF8 && to == TEXT_ENCODING_SHIFT_JIS)
            return Utf8ToShiftJis(d8, s8, size);
        if (from == TEXT_ENCODING_UTF8 && to == TEXT_ENCODING_EUC_JP)
            return -1;
        // What remains is equal encodings and pairs with ASCII on one side; their bytes are copied
        // unchanged.
        const int n = CopyText(d8, s8, size);
        // UTF-8 text is measured again after the copy, so an impossible lead byte in it turns the
        // result into -1.
        return n < 0 || from != TEXT_ENCODING_UTF8 ? n : Utf8Length(d8);
    }
    if (byteSource) {
        const bool big = to == TEXT_ENCODING_UTF16BE;
        switch (from) {
        // ASCII is a subset of UTF-8, so the same decoder serves both.
        case TEXT_ENCODING_ASCII:
        case TEXT_ENCODING_UTF8:
            return big ? Utf8ToUtf16BE(d16, s8, size) : Utf8ToUtf16(d16, s8, size);
        case TEXT_ENCODING_SHIFT_JIS:
            // The size is tested here because LocaleToWide answers a size below 1 with 0 and not
            // with -1.
            return big ? ShiftJisToUtf16BE(d16, s8, size) : size < 1 ? -1 : MultiByteToWideLocale(d16, s8, size);
        default:
            return -1;
        }
    }
    const bool bigSource = from == TEXT_ENCODING_UTF16BE;
    switch (to) {
    case TEXT_ENCODING_ASCII:
    case TEXT_ENCODING_UTF8:
        return bigSource ? Utf16BEToUtf8(d8, s16, size) : Utf16ToUtf8(d8, s16, size);
    case TEXT_ENCODING_SHIFT_JIS:
        return bigSource ? Utf16BEToShiftJis(d8, s16, size) : WideToMultiByteLocale(d8, s16, size);
    case TEXT_ENCODING_EUC_JP:
        return -1;
    default:
        if (to == from) {
            const int n = CopyText(d16, s16, size);
            // An unchanged UTF-16 copy reports bytes, so 3 units give 6, while the swap below
            // reports units.
            return n < 0 ? n : n * 2;
        }
        return SwapUtf16Bytes(d16, s16, size);
    }
}
