/*
 * Reads the framing of HTTP replies from memory and maps method names to table indexes.
 * ReadHttpReplyHead looks for the blank line behind the headers and, once it is there, takes the
 * status and the content length from the text before it. IsHttpChunked tells from the headers
 * whether the body is chunked, and HttpChunkDecoder takes such a body apart in whatever pieces it
 * arrives. The reply readers work between explicit bounds and need no terminator; only the decoder
 * keeps state between calls.
 */
#include "network/http/http_wire.h"

#include <limits>

#include "core/text/encoding.h"

// The position in the table is the index GetHttpMethodIndex returns, so the order must agree with
// the kHttpMethod constants. The names must be in capitals, as the search raises its input to
// capitals first.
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
        // The test comes before the multiplication, so nothing overflows, and once at the maximum
        // the value stays there. Its negative fits in 64 bits as well.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return negative ? -value : value;
}

} // namespace

// Null means GET, while an empty name matches no entry and gives kHttpMethodUnknown. ASCII case is
// ignored: "post" gives 1.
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
    // Starting at 1 keeps 0 free to mean not found. The result is the offset of the CR that ends
    // the last header line: 15 when the blank line directly follows "HTTP/1.1 200 OK".
    for (std::size_t p = 1; p + 4 <= n; ++p)
        if (data[p] == '\r' && data[p + 1] == '\n' && data[p + 2] == '\r' && data[p + 3] == '\n')
            return p;
    return 0;
}

// Gives 0 for anything that is not a status line with a three-digit status. The version digits are
// passed over and the minor number may be missing: "HTTP/2 204" gives 204.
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
    // Out of range the number would wrap to another, real status.
    return status >= 100 && status <= 999 ? static_cast<std::uint32_t>(status) : 0;
}

// The leading LF of a marker ties the name to the start of a line. The result is the offset of
// that LF, so callers add the marker's size to reach the value.
std::size_t FindHttpHeaderMarker(std::string_view text, std::string_view marker, std::size_t from) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (marker.empty() || marker.size() > text.size())
        return std::string_view::npos;
    for (std::size_t at = from; at + marker.size() <= text.size(); ++at) {
        // Every marker starts with the line's LF: the scan skips to the next one.
        if (text[at] != marker[0])
            continue;
        std::size_t i = 1;
        while (i < marker.size() && lower(text[at + i]) == lower(marker[i]))
            ++i;
        if (i == marker.size())
            return at;
    }
    return std::string_view::npos;
}

std::int64_t ReadHttpContentLength(std::string_view headerText) {
    static constexpr std::string_view kName = "\nContent-Length: ";
    const std::size_t at = FindHttpHeaderMarker(headerText, kName);
    if (at == std::string_view::npos)
        return -1;
    const char* p = headerText.data() + at + kName.size();
    const char* end = headerText.data() + headerText.size();
    const char* lineEnd = p;
    // ReadDecimal skips CR and LF as blanks, so without this bound an empty value would take its
    // number from the next line.
    while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n')
        ++lineEnd;
    const std::int64_t value = ReadDecimal(p, lineEnd);
    // A negative length is no length at all.
    return value < 0 ? -1 : value;
}

bool ReadHttpReplyHead(const char* data, std::size_t n, HttpReplyHead* head) {
    *head = HttpReplyHead{};
    // The head has been reset by now, so after false it holds its defaults and nothing of an
    // earlier reply.
    if (n < 4)
        return false;
    const std::size_t p = FindHttpBlankLine(data, n);
    if (p == 0)
        return false;
    head->m_blankLine = p;
    // p + 2 takes in the CR LF of the last header line but not the blank line.
    head->m_status = ReadHttpStatus(data, p + 2);
    head->m_contentLength = ReadHttpContentLength(std::string_view(data, p + 2));
    return true;
}

namespace {

char WireLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool WireEqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (WireLower(a[i]) != WireLower(b[i]))
            return false;
    return true;
}

std::string_view WireTrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

int WireHexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = WireLower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

bool IsHttpChunked(std::string_view headerText) {
    bool chunked = false;
    std::size_t start = 0;
    while (start < headerText.size()) {
        std::size_t end = headerText.find('\n', start);
        if (end == std::string_view::npos)
            end = headerText.size();
        std::string_view line = headerText.substr(start, end - start);
        // After a last line without LF this lands one past the size, which ends the loop.
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !WireEqualsNoCase(line.substr(0, colon), "Transfer-Encoding"))
            continue;
        // The last coding of the last such header decides.
        std::string_view value = line.substr(colon + 1);
        // "gzip, chunked" gives true and "chunked, gzip" gives false.
        const std::size_t comma = value.rfind(',');
        if (comma != std::string_view::npos)
            value = value.substr(comma + 1);
        chunked = WireEqualsNoCase(WireTrimBlanks(value), "chunked");
    }
    return chunked;
}

// "1A;x=y" gives 26: the extension from ';' on is cut off and the rest is read as hexadecimal.
// m_chunkLeft changes only on success.
bool HttpChunkDecoder::ReadSizeLine() {
    // m_line holds the line without its CR LF.
    std::string_view line = m_line;
    const std::size_t semicolon = line.find(';');
    if (semicolon != std::string_view::npos)
        line = line.substr(0, semicolon);
    line = WireTrimBlanks(line);
    if (line.empty())
        return false;
    // Leading zeros add nothing; fifteen digits after them keep every size
    // far from overflowing.
    while (line.size() > 1 && line.front() == '0')
        line.remove_prefix(1);
    if (line.size() > 15)
        return false;
    std::uint64_t size = 0;
    for (const char c : line) {
        const int digit = WireHexDigit(c);
        if (digit < 0)
            return false;
        size = size * 16 + static_cast<std::uint64_t>(digit);
    }
    m_chunkLeft = size;
    return true;
}

HttpChunkDecoder::Result HttpChunkDecoder::Next(const char*& position, const char* end, const char** data,
                                                std::size_t* size) {
    for (;;) {
        switch (m_state) {
        case kStateDone:
            return kDone;
        case kStateBad:
            return kBad;
        case kStateData: {
            if (position >= end)
                return kNeedMore;
            const auto available = static_cast<std::uint64_t>(end - position);
            // At least 1, since this state is entered only with a size above 0 and bytes are
            // available. A chunk cut off by the end of the buffer is handed out in parts.
            const std::size_t n = static_cast<std::size_t>(available < m_chunkLeft ? available : m_chunkLeft);
            *data = position;
            *size = n;
            position += n;
            m_chunkLeft -= n;
            if (m_chunkLeft == 0)
                m_state = kStateDataEnd;
            return kData;
        }
        case kStateSize:
        case kStateDataEnd:
        case kStateTrailer:
            break;
        }
        // The line states: gather one line up to its LF.
        for (;;) {
            // m_line and the state keep the partial line, so the next call goes on where this one
            // ran out.
            if (position >= end)
                return kNeedMore;
            const char c = *position++;
            if (c == '\n')
                break;
            m_line.push_back(c);
            const std::size_t limit = m_state == kStateTrailer ? kMaxTrailer : kMaxSizeLine;
            // Tested at each byte, so a line that never ends cannot grow m_line without bound.
            // Behind chunk data only the CR may precede the LF; a chunk longer than its stated
            // size is refused.
            if (m_line.size() > limit || (m_state == kStateDataEnd && m_line.size() > 1)) {
                m_state = kStateBad;
                return kBad;
            }
        }
        // A LF without a CR before it is refused in all the line states.
        if (m_line.empty() || m_line.back() != '\r') {
            m_state = kStateBad;
            return kBad;
        }
        m_line.pop_back();
        if (m_state == kStateDataEnd) {
            m_state = kStateSize;
        } else if (m_state == kStateSize) {
            if (!ReadSizeLine()) {
                m_state = kStateBad;
                return kBad;
            }
            m_state = m_chunkLeft == 0 ? kStateTrailer : kStateData;
        } else {
            // Trailer fields are read past, not used; an empty line ends them.
            m_trailerBytes += m_line.size() + 2;
            if (m_trailerBytes > kMaxTrailer) {
                m_state = kStateBad;
                return kBad;
            }
            if (m_line.empty())
                m_state = kStateDone;
        }
        // The buffer is shared by all the line states and must be empty before the next line is
        // gathered.
        m_line.clear();
    }
}
