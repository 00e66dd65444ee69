/*
 * Checks the HTTP parsing helpers on literal text, without any socket: method names to indexes,
 * the reply head with its status and length, detection of chunked coding, and the chunk decoder.
 * Most tests walk a table of inputs and expected results. The decoder is instead driven through a
 * helper that cuts the same text into pieces of different sizes, because its state has to survive
 * from one call to the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "network/http/http_wire.h"

namespace {

// Case is ignored but the whole name must match: "GET " with its blank and the repeated "GET" both
// fall to 8, the result for an unknown method. A null name counts as GET, while an empty one is
// unknown.
TEST(HttpWire, MethodIndex) {
    struct Case {
        const char16_t* name;
        std::int32_t index;
    };
    const Case cases[] = {
        {nullptr, 0},    {u"GET", 0},
        {u"post", 1},    {u"Head", 2},
        {u"OPTIONS", 3}, {u"put", 4},
        {u"DELETE", 5},  {u"trace", 6},
        {u"CoNnEcT", 7}, {u"FETCH", 8},
        {u"", 8},        {u"GET ", 8},
        {u"\u3042", 8},  {u"GETGETGETGETGETG", 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetHttpMethodIndex(c.name), c.index);
}

TEST(HttpWire, HeadReading) {
    // blankLine is the offset of the CR LF CR LF that ends the head: "HTTP/1.1 200 OK" has 15
    // characters, so it is 15 there. A length of -1 means that no Content-Length was found, which
    // differs from a length of 0.
    struct Case {
        std::string reply;
        bool hasHead;
        std::size_t blankLine;
        std::uint32_t status;
        std::int64_t length;
    };
    // Edge cases of the length: too many digits stop at INT64_MAX instead of wrapping, an empty
    // value is 0 and does not pick up the 7 on the next line, and the name must start its line, so
    // X-Content-Length is passed over. A blank line at offset 0 is no head, but one character
    // before it is enough to make one.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", true, 15, 200, -1},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", true, 35, 200, 12},
        {"HTTP/1.1 200 OK\r\nX: 1\r\nContent-Length: 99999999999\r\n\r\n", true, 50, 200, 99999999999},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", true, 56, 200, INT64_MAX},
        {"HTTP/1.1 200 OK\r\nContent-Length: \r\n7\r\n\r\n", true, 36, 200, 0},
        {"HTTP/1.1 200 OK\r\ncontent-length: 12\r\n\r\n", true, 35, 200, 12},
        {"HTTP/1.1 200 OK\r\nX-Content-Length: 3\r\ncOnTeNt-LeNgTh: 12\r\n\r\n", true, 56, 200, 12},
        {"HTTP/1.1  201\r\n\r\n", true, 13, 201, -1},
        {"HTTP/1.1 -5\r\n\r\n", true, 11, 0, -1},
        {"HTTP/1.\r\n\r\n", true, 7, 0, -1},
        {"HTTP/\r\n\r\n", true, 5, 0, -1},
        {"HTTP/1.1 \r\n200\r\n\r\n", true, 14, 0, -1},
        {"\r\n\r\n", false, 0, 0, -1},
        {"x\r\n\r", false, 0, 0, -1},
        {"x\r\n\r\n", true, 1, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // A new object for each case, so that values from the previous head cannot hide a field
        // left unset.
        HttpReplyHead head;
        EXPECT_EQ(ReadHttpReplyHead(c.reply.data(), c.reply.size(), &head), c.hasHead);
        EXPECT_EQ(head.m_blankLine, c.blankLine);
        EXPECT_EQ(head.m_status, c.status);
        EXPECT_EQ(head.m_contentLength, c.length);
    }
    // The status line is read only within the bytes given.
    EXPECT_EQ(ReadHttpStatus("HTTP/1.1 2045", 12), 204u);
    // Text that ends before the number gives 0, the same result as for an unusable status.
    EXPECT_EQ(ReadHttpStatus("HTTP", 4), 0u);
}

// The cases fix the accepted range at three digits: 100 and 999 pass, 99 and 1000 give 0.
// 4294967496 is 2^32 + 200 and would look like 200 if it were cut to 32 bits. A plus sign is
// accepted, a minus sign is not.
TEST(HttpWire, StatusNumbersOutOfRangeAreNoStatus) {
    struct Case {
        const char* line;
        std::uint32_t status;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK", 200}, {"HTTP/1.1 100 Continue", 100}, {"HTTP/1.1 999 X", 999},
        {"HTTP/1.1 99 X", 0},     {"HTTP/1.1 1000 X", 0},         {"HTTP/1.1 4294967496 X", 0},
        {"HTTP/1.1 -200 X", 0},   {"HTTP/1.1 +404 X", 404},       {"HTTP/1.1 99999999999999999999 X", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadHttpStatus(c.line, std::strlen(c.line)), c.status) << c.line;
}

// Only the last coding in the list decides, so "gzip, chunked" is chunked and "chunked, gzip" is
// not. Case, a missing blank after the colon and a trailing blank make no difference.
TEST(HttpWire, ChunkedTransferCoding) {
    struct Case {
        const char* head;
        bool chunked;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n", true},
        {"HTTP/1.1 200 OK\r\ntransfer-encoding:Chunked \r\n", true},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n", true},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n", false},
        {"HTTP/1.1 200 OK\r\nX-Transfer-Encoding: chunked\r\n", false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsHttpChunked(c.head), c.chunked) << c.head;
}

// Feeds the text in pieces of the given size; the decoded bytes, and whether
// the end was reached (true), or the framing was refused (false).
std::pair<std::string, int> DecodeChunked(const std::string& text, std::size_t piece) {
    // One decoder serves all pieces; a size line or line break cut in two is completed from what
    // it remembers.
    HttpChunkDecoder decoder;
    std::string out;
    for (std::size_t at = 0; at < text.size(); at += piece) {
        const char* p = text.data() + at;
        const char* end = text.data() + std::min(text.size(), at + piece);
        // A piece can hold several runs of data, so Next is asked again from where it left p until
        // it reports something other than data.
        for (;;) {
            const char* data = nullptr;
            std::size_t size = 0;
            const HttpChunkDecoder::Result r = decoder.Next(p, end, &data, &size);
            if (r == HttpChunkDecoder::kData) {
                out.append(data, size);
                continue;
            }
            // The number returned with the bytes is 1 for a finished body, -1 for refused framing
            // and 0 when the text ran out first.
            if (r == HttpChunkDecoder::kDone)
                return {out, 1};
            if (r == HttpChunkDecoder::kBad)
                return {out, -1};
            // Leaves only the inner loop: the decoder needs more bytes, and the next piece
            // supplies them.
            break;
        }
    }
    return {out, 0};
}

TEST(HttpWire, ChunkDecoderIsIndependentOfHowTheBytesArrive) {
    // Holds a chunk extension, a size in hexadecimal digits (1A is 26), two trailer lines and text
    // behind the end. Neither the extension, the trailers nor "after" may show up in the decoded
    // bytes.
    const std::string good = "5;a=b\r\nhello\r\n1A\r\n" + std::string(26, 'z') + "\r\n0\r\nX: 1\r\nY: 2\r\n\r\nafter";
    // Pieces of one byte split each CR LF; the last size hands over everything at once.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, good.size()}) {
        const auto [bytes, state] = DecodeChunked(good, piece);
        EXPECT_EQ(state, 1) << piece;
        EXPECT_EQ(bytes, "hello" + std::string(26, 'z')) << piece;
    }
    // Five bytes are announced and three arrive: unfinished, but not refused.
    EXPECT_EQ(DecodeChunked("5\r\nhel", 1).second, 0);
    // Trailers are bounded like the head.
    EXPECT_EQ(DecodeChunked("0\r\n" + std::string(HttpChunkDecoder::kMaxTrailer + 1, 'a') + "\r\n\r\n", 512).second,
              -1);
    // Each line is short, 12 bytes, but 2000 of them make 24,000. The refusal shows that the limit
    // counts the trailers together and not line by line.
    std::string trailers = "0\r\n";
    for (int i = 0; i < 2000; ++i)
        trailers += "T: 1234567\r\n";
    EXPECT_EQ(DecodeChunked(trailers + "\r\n", 4096).second, -1);
    // A refused framing stays refused.
    HttpChunkDecoder decoder;
    const std::string bad = "g\r\n";
    const char* p = bad.data();
    const char* data = nullptr;
    std::size_t size = 0;
    EXPECT_EQ(decoder.Next(p, bad.data() + bad.size(), &data, &size), HttpChunkDecoder::kBad);
    // Well-formed by itself, so only the remembered refusal can make the second call fail.
    const std::string more = "5\r\nhello\r\n0\r\n\r\n";
    p = more.data();
    EXPECT_EQ(decoder.Next(p, more.data() + more.size(), &data, &size), HttpChunkDecoder::kBad);
}

} // namespace
