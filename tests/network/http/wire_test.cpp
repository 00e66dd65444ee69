#include <gtest/gtest.h>

#include <string>

#include "network/http/http_wire.h"

namespace {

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
    struct Case {
        std::string reply;
        bool hasHead;
        std::size_t blankLine;
        std::uint32_t status;
        std::int64_t length;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", true, 15, 200, -1},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", true, 35, 200, 12},
        {"HTTP/1.1 200 OK\r\nX: 1\r\nContent-Length: 99999999999\r\n\r\n", true, 50, 200, 99999999999},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", true, 56, 200, INT64_MAX},
        {"HTTP/1.1 200 OK\r\nContent-Length: \r\n7\r\n\r\n", true, 36, 200, 0},
        {"HTTP/1.1  201\r\n\r\n", true, 13, 201, -1},
        {"HTTP/1.1 -5\r\n\r\n", true, 11, static_cast<std::uint32_t>(-5), -1},
        {"HTTP/1.\r\n\r\n", true, 7, 0, -1},
        {"HTTP/\r\n\r\n", true, 5, 0, -1},
        {"HTTP/1.1 \r\n200\r\n\r\n", true, 14, 0, -1},
        {"\r\n\r\n", false, 0, 0, -1},
        {"x\r\n\r", false, 0, 0, -1},
        {"x\r\n\r\n", true, 1, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        HttpReplyHead head;
        EXPECT_EQ(ReadHttpReplyHead(c.reply.data(), c.reply.size(), &head), c.hasHead);
        EXPECT_EQ(head.m_blankLine, c.blankLine);
        EXPECT_EQ(head.m_status, c.status);
        EXPECT_EQ(head.m_contentLength, c.length);
    }
    // The status line is read only within the bytes given.
    EXPECT_EQ(ReadHttpStatus("HTTP/1.1 2", 10), 2u);
    EXPECT_EQ(ReadHttpStatus("HTTP", 4), 0u);
}

} // namespace
