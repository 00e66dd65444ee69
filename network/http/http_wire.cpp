#include "network/http/http_wire.h"

#include <limits>

#include "core/text/encoding.h"

const char* const HttpMethodTable[kHttpMethodCount] = {"GET", "POST",   "HEAD",  "OPTIONS",
                                                       "PUT", "DELETE", "TRACE", "CONNECT"};

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The C library's decimal conversion (blanks, sign, digits), bounded by the
// end of the data and saturating instead of overflowing.
std::int64_t ReadDecimal(const char* p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r'))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    std::int64_t value = 0;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    for (; p < end && IsDigit(*p); ++p) {
        const int digit = *p - '0';
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return negative ? -value : value;
}

} // namespace

std::int32_t GetHttpMethodIndex(const char16_t* method) {
    if (method == nullptr)
        return kHttpMethodGet;
    std::size_t length = 0;
    while (method[length] != 0)
        ++length;
    // The names are matched in a 16-byte buffer: a longer name matches none.
    if (length > 15)
        return kHttpMethodUnknown;
    char ascii[16] = {};
    if (ConvertTextEncoding(ascii, method, sizeof ascii, TEXT_ENCODING_ASCII, TEXT_ENCODING_DEFAULT) < 0)
        return kHttpMethodUnknown;
    for (char& c : ascii)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    for (std::int32_t i = 0; i < kHttpMethodCount; ++i)
        if (std::string_view(ascii) == HttpMethodTable[i])
            return i;
    return kHttpMethodUnknown;
}

std::size_t FindHttpBlankLine(const char* data, std::size_t n) {
    for (std::size_t p = 1; p + 4 <= n; ++p)
        if (data[p] == '\r' && data[p + 1] == '\n' && data[p + 2] == '\r' && data[p + 3] == '\n')
            return p;
    return 0;
}

std::uint32_t ReadHttpStatus(const char* data, std::size_t n) {
    const char* p = data;
    const char* end = data + n;
    static const char kHttp[] = "http";
    for (int i = 0; i < 4; ++i, ++p) {
        if (p >= end)
            return 0;
        char c = *p;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != kHttp[i])
            return 0;
    }
    if (p >= end || *p++ != '/')
        return 0;
    while (p < end && IsDigit(*p))
        ++p;
    if (p < end && *p == '.') {
        ++p;
        while (p < end && IsDigit(*p))
            ++p;
    }
    if (p >= end || *p++ != ' ')
        return 0;
    // Stop at the end of the line: the number belongs to the status line.
    const char* lineEnd = p;
    while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n')
        ++lineEnd;
    const std::int64_t status = ReadDecimal(p, lineEnd);
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(status));
}

std::int64_t ReadHttpContentLength(std::string_view headerText) {
    static constexpr std::string_view kName = "\nContent-Length: ";
    const std::size_t at = headerText.find(kName);
    if (at == std::string_view::npos)
        return -1;
    const char* p = headerText.data() + at + kName.size();
    const char* end = headerText.data() + headerText.size();
    const char* lineEnd = p;
    while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n')
        ++lineEnd;
    const std::int64_t value = ReadDecimal(p, lineEnd);
    // A negative length is no length at all.
    return value < 0 ? -1 : value;
}

bool ReadHttpReplyHead(const char* data, std::size_t n, HttpReplyHead* head) {
    *head = HttpReplyHead{};
    if (n < 4)
        return false;
    const std::size_t p = FindHttpBlankLine(data, n);
    if (p == 0)
        return false;
    head->m_blankLine = p;
    head->m_status = ReadHttpStatus(data, p + 2);
    head->m_contentLength = ReadHttpContentLength(std::string_view(data, p + 2));
    return true;
}
