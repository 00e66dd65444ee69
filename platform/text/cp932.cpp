/*
 * Converts single characters between code page 932 and UTF-16 through two lookup tables, built
 * with iconv on first use and only read afterwards. The decode table is filled first, and the
 * encode table is derived from it, so an encoded character decodes back to itself. The Locale
 * functions choose at each call between these tables and plain ASCII, by a process-wide flag that
 * starts off. Converters return the number of bytes read or written, and 0 when there is no
 * conversion.
 */
#include "platform/text/cp932.h"

#include <iconv.h>

#include <atomic>
#include <memory>
#include <vector>

namespace platform::text {
namespace {

// Both tables have 0x10000 entries, so any 16-bit code or unit indexes them without a range check.
struct Tables {
    // Index: byte for single bytes, (lead << 8) | trail for pairs. 0 = none,
    // except decode[0], which is U+0000 itself.
    std::vector<char16_t> decode = std::vector<char16_t>(0x10000, 0);
    // Index: UTF-16 unit; value: the byte, or (lead << 8) | trail; 0 = none.
    std::vector<std::uint16_t> encode = std::vector<std::uint16_t>(0x10000, 0);
};

// Converts one character of one or two bytes. False when iconv rejects it, leaves input unread, or
// yields anything but a single UTF-16 unit.
bool ConvertOne(iconv_t cd, const unsigned char* in, std::size_t inLen, char16_t* out) {
    // Returns the descriptor to its initial state, so a failed attempt cannot affect the next one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char inBuf[2] = {static_cast<char>(in[0]), inLen > 1 ? static_cast<char>(in[1]) : '\0'};
    unsigned char outBuf[8] = {};
    char* inPtr = inBuf;
    char* outPtr = reinterpret_cast<char*>(outBuf);
    std::size_t inLeft = inLen;
    std::size_t outLeft = sizeof(outBuf);
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0)
        return false;
    // Exactly one BMP unit, little-endian.
    if (sizeof(outBuf) - outLeft != 2)
        return false;
    *out = static_cast<char16_t>(outBuf[0] | (outBuf[1] << 8));
    return true;
}

std::unique_ptr<Tables> BuildTables() {
    auto t = std::make_unique<Tables>();
    iconv_t cd = iconv_open("UTF-16LE", "CP932");
    // Without the converter both tables stay zero, and only U+0000 still converts, since the
    // callers handle it before the lookup.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return t;
    for (unsigned b = 1; b < 0x100; ++b) {
        // A lead byte has no meaning alone; its decode entry stays 0 and the pair loop below
        // covers it.
        if (IsCp932LeadByte(static_cast<unsigned char>(b)))
            continue;
        const unsigned char in[1] = {static_cast<unsigned char>(b)};
        char16_t u = 0;
        if (ConvertOne(cd, in, 1, &u))
            t->decode[b] = u;
    }
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        if (!IsCp932LeadByte(static_cast<unsigned char>(lead)))
            continue;
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
            if (trail == 0x7F)
                continue;
            const unsigned char in[2] = {static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)};
            char16_t u = 0;
            if (ConvertOne(cd, in, 2, &u))
                t->decode[(lead << 8) | trail] = u;
        }
    }
    iconv_close(cd);

    // Single bytes that Windows' code page 932 maps and glibc leaves out.
    t->decode[0x80] = 0x0080;
    t->decode[0xA0] = 0xF8F0;
    t->decode[0xFD] = 0xF8F1;
    t->decode[0xFE] = 0xF8F2;
    t->decode[0xFF] = 0xF8F3;

    // The inverse. Several pairs decode to the same character (NEC row 13 and
    // the two copies of the IBM extensions); keep the one glibc's encoder
    // picks, which is also the one Windows writes.
    iconv_t ce = iconv_open("CP932", "UTF-16LE");
    // Codes rise and the first one found is kept, so a single byte wins over a pair. The bytes set
    // by hand above must already be in decode, or they would get no inverse.
    for (unsigned code = 1; code < 0x10000; ++code) {
        const char16_t u = t->decode[code];
        if (u == 0)
            continue;
        if (t->encode[u] == 0)
            t->encode[u] = static_cast<std::uint16_t>(code);
    }
    // If the encoder cannot be opened, the lowest code found above stays in use for each
    // character.
    if (ce != reinterpret_cast<iconv_t>(-1)) {
        for (unsigned u = 1; u < 0x10000; ++u) {
            if (t->encode[u] == 0)
                continue;
            iconv(ce, nullptr, nullptr, nullptr, nullptr);
            char inBuf[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
            unsigned char outBuf[4] = {};
            char* inPtr = inBuf;
            char* outPtr = reinterpret_cast<char*>(outBuf);
            std::size_t inLeft = 2;
            std::size_t outLeft = sizeof(outBuf);
            if (iconv(ce, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
                continue;
            const std::size_t n = sizeof(outBuf) - outLeft;
            // U+3042 goes in as 42 30 and comes out as 82 A0, so n is 2 and code is 0x82A0. Any
            // other length gives 0 and keeps the earlier choice.
            const unsigned code = n == 1 ? outBuf[0] : n == 2 ? ((outBuf[0] << 8) | outBuf[1]) : 0;
            // The encoder's choice is taken only when it decodes back to the same unit, which
            // keeps the two tables consistent.
            if (code != 0 && t->decode[code] == u)
                t->encode[u] = static_cast<std::uint16_t>(code);
        }
        iconv_close(ce);
    }
    return t;
}

const Tables& GetTables() {
    // A local static is initialized once even when several threads arrive together, so later reads
    // need no lock.
    static const std::unique_ptr<Tables> tables = BuildTables();
    return *tables;
}

std::atomic<bool> g_japaneseLocale{false};

} // namespace

bool IsCp932LeadByte(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Returns 0 both for bytes that map to nothing and for a lead byte with its trail missing; *out is
// then left alone.
int DecodeCp932Char(const unsigned char* bytes, std::size_t available, char16_t* out) {
    if (bytes == nullptr || available == 0)
        return 0;
    const unsigned char b = bytes[0];
    if (b == 0) {
        *out = 0;
        return 1;
    }
    const Tables& t = GetTables();
    if (!IsCp932LeadByte(b)) {
        if (t.decode[b] == 0)
            return 0;
        *out = t.decode[b];
        return 1;
    }
    if (available < 2)
        return 0;
    // The bytes 82 A0 look up index 0x82A0. An impossible trail byte needs no test of its own,
    // because its entry was never filled.
    const char16_t u = t.decode[(b << 8) | bytes[1]];
    if (u == 0)
        return 0;
    *out = u;
    return 2;
}

// out needs room for two bytes. Zero is handled first because 0 in the table means no mapping.
int EncodeCp932Char(char16_t unit, unsigned char* out) {
    if (unit == 0) {
        out[0] = 0;
        return 1;
    }
    const std::uint16_t code = GetTables().encode[unit];
    if (code == 0)
        return 0;
    // Pairs start at 0x8140, so a code below 0x100 is a single byte.
    if (code < 0x100) {
        out[0] = static_cast<unsigned char>(code);
        return 1;
    }
    out[0] = static_cast<unsigned char>(code >> 8);
    out[1] = static_cast<unsigned char>(code & 0xFF);
    return 2;
}

// The flag is only ever turned on; nothing turns it off again.
void SetJapaneseLocaleFlag() {
    g_japaneseLocale.store(true, std::memory_order_release);
}

bool IsJapaneseLocaleSet() {
    return g_japaneseLocale.load(std::memory_order_acquire);
}

int LocaleDecodeChar(const unsigned char* bytes, std::size_t available, char16_t* out) {
    if (IsJapaneseLocaleSet())
        return DecodeCp932Char(bytes, available, out);
    // Without the Japanese locale only ASCII converts, and bytes from 0x80 up are refused rather
    // than guessed at.
    if (bytes == nullptr || available == 0 || bytes[0] >= 0x80)
        return 0;
    *out = bytes[0];
    return 1;
}

int LocaleEncodeChar(char16_t unit, unsigned char* out) {
    if (IsJapaneseLocaleSet())
        return EncodeCp932Char(unit, out);
    // The same ASCII limit as in decoding, so both directions accept the same characters.
    if (unit >= 0x80)
        return 0;
    out[0] = static_cast<unsigned char>(unit);
    return 1;
}

} // namespace platform::text
