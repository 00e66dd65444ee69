/*
 * Turns raw bytes and UTF-16 text into the character forms used in requests, and cuts dates into
 * fields for the cookie reader. Percent-encoding checks the text, converts it to UTF-8 and looks
 * up each byte in a table built at compile time. It appends to the output string, whereas the
 * base64, hexadecimal and quoted-parameter writers replace it. Nothing is remembered between
 * calls; the token readers advance a position that the caller owns.
 */
#include "network/http/http_encoders.h"

#include <array>
#include <cstring>
#include <vector>

#include "core/text/encoding.h"

namespace {

// Flags, not exclusive classes: '+' carries kSubDelim, kSchemeChar and kPathChar at once.
enum : std::uint8_t {
    kUnreserved = 1 << 0,
    kGenDelim = 1 << 1,
    kSubDelim = 1 << 2,
    kSchemeChar = 1 << 3,
    kPathChar = 1 << 4,
};

constexpr std::array<std::uint8_t, 256> MakeUriTable() {
    std::array<std::uint8_t, 256> t{};
    auto mark = [&t](const char* chars, std::uint8_t bits) {
        for (const char* p = chars; *p; ++p)
            t[static_cast<unsigned char>(*p)] |= bits;
    };
    for (int c = 'a'; c <= 'z'; ++c)
        t[c] |= kUnreserved | kSchemeChar | kPathChar;
    for (int c = 'A'; c <= 'Z'; ++c)
        t[c] |= kUnreserved | kSchemeChar | kPathChar;
    for (int c = '0'; c <= '9'; ++c)
        t[c] |= kUnreserved | kSchemeChar | kPathChar;
    mark("-._~", kUnreserved | kPathChar);
    mark("#/:?@[]", kGenDelim);
    mark("!$&'()*+,;=", kSubDelim | kPathChar);
    mark("+-.", kSchemeChar);
    // '%' counts as a path character so that an escape already in the text, such as %20, is not
    // encoded a second time.
    mark(":@%", kPathChar);
    return t;
}

constexpr std::array<std::uint8_t, 256> kUriTable = MakeUriTable();

const char kUpperHex[] = "0123456789ABCDEF";
const char kLowerHex[] = "0123456789abcdef";
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

int IsUriPathChar(unsigned char c) {
    return (kUriTable[c] & kPathChar) != 0 ? 1 : 0;
}

bool HttpHasUnpairedSurrogate(const char16_t* text) {
    for (std::size_t i = 0; text[i] != 0; ++i) {
        // A high surrogate (D800 to DBFF) and a low one (DC00 to DFFF) after it are skipped as a
        // pair. Reading text[i + 1] stays in bounds: at worst it is the terminator.
        if ((text[i] & 0xFC00) == 0xD800 && (text[i + 1] & 0xFC00) == 0xDC00)
            ++i;
        else if ((text[i] & 0xF800) == 0xD800)
            return true;
    }
    return false;
}

bool HttpPercentEncode(std::string& out, const char16_t* text) {
    if (text == nullptr || *text == 0)
        return true;
    std::size_t units = 0;
    while (text[units] != 0)
        ++units;
    // Each UTF-16 unit needs at least one UTF-8 byte, so longer text is refused before a buffer is
    // allocated for it.
    if (units > kHttpMaxEncodedSource)
        return false;
    // The conversion would stop there and send the request to a shorter path.
    if (HttpHasUnpairedSurrogate(text))
        return false;
    // Three bytes per unit cover every UTF-8 form of UTF-16 text, with room
    // for what the conversion keeps free at the end.
    std::vector<char> utf8(units * 3 + 4);
    const int n = ConvertTextEncoding(utf8.data(), text, static_cast<int>(utf8.size()), TEXT_ENCODING_UTF8,
                                      TEXT_ENCODING_DEFAULT);
    if (n <= 0)
        return true;
    if (static_cast<std::size_t>(n) > kHttpMaxEncodedSource)
        return false;
    for (int i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(utf8[static_cast<std::size_t>(i)]);
        // '/' is outside kPathChar and is let through here to keep path separators; '?' is not,
        // and becomes %3F.
        if (IsUriPathChar(c) || c == '/' || c == '=' || c == '&') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kUpperHex[c >> 4]);
            out.push_back(kUpperHex[c & 15]);
        }
    }
    return true;
}

// Three bytes become four characters of six bits each: "Man" gives "TWFu". Empty input gives an
// empty string.
void HttpBase64Encode(std::string& out, const void* bytes, std::size_t length) {
    out.clear();
    const auto* p = static_cast<const unsigned char*>(bytes);
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
        out.push_back(kBase64[(v >> 18) & 63]);
        out.push_back(kBase64[(v >> 12) & 63]);
        out.push_back(kBase64[(v >> 6) & 63]);
        out.push_back(kBase64[v & 63]);
    }
    const std::size_t rest = length - i;
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t{p[i]} << 16;
        out.push_back(kBase64[(v >> 18) & 63]);
        out.push_back(kBase64[(v >> 12) & 63]);
    } else if (rest == 2) {
        // The missing third byte counts as zero bits: "Ma" is 0x4D6100, which gives "TWE" and then
        // one '='.
        const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8);
        out.push_back(kBase64[(v >> 18) & 63]);
        out.push_back(kBase64[(v >> 12) & 63]);
        out.push_back(kBase64[(v >> 6) & 63]);
    }
    // Relies on the clear at the start: the size must be that of the encoded text alone.
    while (out.size() % 4 != 0)
        out.push_back('=');
}

void HttpHexEncode(std::string& out, const void* bytes, std::size_t length) {
    out.clear();
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < length; ++i) {
        out.push_back(kLowerHex[p[i] >> 4]);
        out.push_back(kLowerHex[p[i] & 15]);
    }
}

void HttpFormatQuotedParam(std::string& out, const char* value, const char* name, bool trailingComma) {
    // This overwrites out before value and name are read, so neither may point into it.
    out.assign("    ");
    out.append(name);
    out.append("=\"");
    out.append(value ? value : "");
    out.push_back('"');
    if (trailingComma)
        out.push_back(',');
}

void HttpFormatQuotedParam(std::string& out, const std::string& value, const char* name, bool trailingComma) {
    HttpFormatQuotedParam(out, value.c_str(), name, trailingComma);
}

// After a failure out holds only the bytes gathered so far, so it is of use only when the result
// is true.
bool HttpReadFixedToken(std::string& out, const char*& position, const char* end, int width, char delimiter) {
    out.clear();
    for (int i = 0; i < width; ++i) {
        if (position >= end)
            return false;
        const char c = *position++;
        if (c == delimiter)
            return false;
        out.push_back(c);
    }
    if (delimiter == 0)
        return true;
    if (position >= end)
        return false;
    return *position++ == delimiter;
}

// Each call accepts either delimiter, whichever ended the field before, so a date may mix dashes
// and blanks.
bool HttpReadFixedToken(std::string& out, const char*& position, const char* end, int width, char delimiter1,
                        char delimiter2) {
    out.clear();
    for (int i = 0; i < width; ++i) {
        if (position >= end)
            return false;
        const char c = *position++;
        if (c == delimiter1 || c == delimiter2)
            return false;
        out.push_back(c);
    }
    if (position >= end)
        return false;
    const char c = *position++;
    return c == delimiter1 || c == delimiter2;
}
