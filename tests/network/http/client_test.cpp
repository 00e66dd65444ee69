// The client against a scripted server on 127.0.0.1: request bytes, heads,
// bodies, failures, cancelling, Digest and Basic answers and cookies.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "network/http/http_client.h"
#include "platform/net/winsock.h"
#include "platform/os/native_thread.h"
#include "tests/network/http/client_fixture.h"
#include "tests/network/http/test_server.h"

namespace nettest {

namespace {

// Negative means no fault and no small reads; from 0 up it is the count of received bytes after
// which receives fail. The client's worker threads read it while the test thread sets it through
// Arm, hence the atomic.
std::atomic<std::int64_t> g_failAfter{-1};
// Bytes received since the last Arm, added up over every socket that uses the wrapped table, heads
// as well as bodies.
std::atomic<std::int64_t> g_received{0};
// The wrapper must have recv's plain signature and so has no context argument. The real function
// is kept here instead, and Make has to set it before a client uses the wrapped table.
int (*g_realRecv)(CWinsockLibrary::SOCKET, char*, int, int) = nullptr;

// The limit is checked before a read and not during it, so the total can pass it by up to one
// read. With a limit of 30000 and full reads of 4096, seven reads give 28672, the eighth is still
// allowed and makes 32768, and the ninth fails. Tests therefore ask Received for the real total
// instead of assuming the limit.
int FaultyRecv(CWinsockLibrary::SOCKET s, char* buffer, int length, int flags) {
    const std::int64_t limit = g_failAfter;
    if (limit >= 0 && g_received >= limit) {
        // A failed recv gives its reason through the thread's last error, so it has to be set
        // before returning. This is the 10054 that the failure test expects as status.
        platform::net::WSASetLastError(platform::net::WSAECONNRESET);
        return platform::net::SOCKET_ERROR;
    }
    // Small reads, so that the failure lands inside the body.
    if (limit >= 0)
        length = std::min(length, 4096);
    const int n = g_realRecv(s, buffer, length, flags);
    // Only positive counts are added: 0 is the peer's orderly close and a negative value is a
    // failure of the real call, and neither brought any bytes.
    if (n > 0)
        g_received += n;
    return n;
}

int (*g_realSetSockOpt)(CWinsockLibrary::SOCKET, int, int, const char*, int) = nullptr;

// Loopback's large segments crawl through an 8192-byte receive window; bulk
// tests keep the system's window.
int SetSockOptKeepingReceiveBuffer(CWinsockLibrary::SOCKET s, int level, int name, const char* value, int length) {
    // The request to change the buffer is dropped but success is reported, so the caller goes on
    // as if it had been applied. Every other option goes through to the real function.
    if (level == platform::net::kSolSocket && name == platform::net::kSoRcvBuf)
        return 0;
    return g_realSetSockOpt(s, level, name, value, length);
}

} // namespace

// Copies the real table and swaps two entries, so all other calls stay the system's own. The real
// pointers are stored first because the wrappers call through them. The argument must be an
// unwrapped table: given a table made here, FaultyRecv would be stored as its own target and call
// itself without end.
CWinsockLibrary::FunctionTable FaultySockets::Make(const CWinsockLibrary::FunctionTable& real) {
    g_realRecv = real.Recv;
    g_realSetSockOpt = real.SetSockOpt;
    CWinsockLibrary::FunctionTable table = real;
    table.Recv = &FaultyRecv;
    table.SetSockOpt = &SetSockOptKeepingReceiveBuffer;
    return table;
}

// The count is cleared before the limit is set. In the other order a receive in between could
// compare the new limit with the old total and fail at once. The state is shared by the whole
// process, so call this while no request is running.
void FaultySockets::Arm(std::int64_t failAfter) {
    g_received = 0;
    g_failAfter = failAfter;
}

// Can be larger than the armed limit, since the read that crosses the limit is still delivered in
// full.
std::int64_t FaultySockets::Received() {
    return g_received;
}

namespace {

// Without a Content-Length the body lasts until the connection closes, so this reply makes a
// header call followed by one data call with an empty body.
constexpr const char* kOk = "HTTP/1.1 200 OK\r\n\r\n";
// The lines expected in each request after Host and the optional User-Agent and Cookie lines. They
// are compared as exact text, so their order and spelling count too.
const std::string kStandardLines =
    "Accept: */*\r\nAccept-Charset: *\r\nAccept-Encoding: identity\r\nConnection: close\r\n";

// Gives lower-case hex with the high half of each byte first, so 0xd4 becomes "d4". The case
// matters because Digest hashes the hex text of earlier hashes again; upper-case digits would give
// a different final value.
std::string Md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 15]);
    }
    return out;
}

// The encoder writes four characters for each started group of three bytes and then a terminating
// zero. The buffer covers that for any length: one byte needs 5 and gets 10, ten bytes need 17 and
// get 28. The returned count leaves out the zero, so the string does not contain it.
std::string Base64(const std::string& text) {
    std::vector<unsigned char> out(text.size() * 2 + 8);
    const int n =
        EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    return std::string(reinterpret_cast<char*>(out.data()), static_cast<std::size_t>(n));
}

// The parameters of a (possibly folded) Authorization header.
std::map<std::string, std::string> AuthorizationParams(const std::string& request) {
    // An empty map means that the request has no Digest header, which is how DigestServer
    // recognises a first, unauthenticated request.
    std::map<std::string, std::string> params;
    const std::size_t at = request.find("\r\nAuthorization: Digest ");
    if (at == std::string::npos)
        return params;
    // 24 is the length of the search text, line end included. Searching with the leading line end
    // makes the name match only at the start of a line.
    std::size_t p = at + 24;
    std::string header;
    // The header goes on over continuation lines that start with a space.
    for (;;) {
        // Joins the folded lines into one string without their line ends. The space that starts a
        // continuation line is kept, and the parameter loop below skips it together with the
        // commas. So a line ending in a comma and the next line read like one list.
        const std::size_t end = request.find("\r\n", p);
        header += request.substr(p, end - p);
        if (request.compare(end + 2, 1, " ") != 0)
            break;
        p = end + 2;
    }
    std::size_t i = 0;
    while (i < header.size()) {
        while (i < header.size() && (header[i] == ' ' || header[i] == ','))
            ++i;
        // A remainder without an equals sign, or an empty one after a trailing comma, ends the
        // parse. What was read up to there is kept.
        const std::size_t eq = header.find('=', i);
        if (eq == std::string::npos)
            break;
        const std::string name = header.substr(i, eq - i);
        std::size_t v = eq + 1;
        std::string value;
        // A quoted value runs to the next quote, so a comma inside it does not split it. An
        // unquoted one such as nc=00000001 ends at the comma or at the end of the header. Either
        // way the index stops at the separator, which the next round skips.
        if (v < header.size() && header[v] == '"') {
            const std::size_t close = header.find('"', v + 1);
            value = header.substr(v + 1, close - v - 1);
            i = close + 1;
        } else {
            const std::size_t comma = header.find(',', v);
            value = header.substr(v, comma == std::string::npos ? std::string::npos : comma - v);
            i = comma == std::string::npos ? header.size() : comma;
        }
        params[name] = value;
    }
    return params;
}

// Callbacks hold a plain pointer to the recorder. The clients are locals of the test bodies, so
// they are destroyed before the fixture's members, and the recorder is still there for a callback
// that comes late.
class HttpClientTest : public ::testing::Test {
protected:
    // A failed assertion here makes gtest skip the test body, so no test runs with a socket table
    // that could not be loaded.
    void SetUp() override { ASSERT_TRUE(m_library.IsUsable()); }

    // A null table selects the real sockets. Tests that pass their own table declare it before the
    // client, so that it outlives the client.
    std::unique_ptr<CHttpClient> MakeClient(std::uint16_t port, const CWinsockLibrary::FunctionTable* table = nullptr) {
        auto client = std::make_unique<CHttpClient>(table ? table : &m_library.functions);
        client->SetHost(u"127.0.0.1");
        client->SetPort(port);
        return client;
    }

    // Each request gets its own callback objects, but all of them report to the one recorder. The
    // result is 1 for an accepted request and 0 for a refused one. WaitDone counts finished
    // requests over the whole test, so waiting for the id only works where ids start at 1 and
    // every request finishes in turn.
    std::uint32_t Add(CHttpClient& client, std::uint64_t id, const char16_t* path, const char16_t* method = u"GET",
                      const char16_t* query = nullptr) {
        return client.AddRequest(id, path, method, query, m_recorder.HeaderCallback(), m_recorder.DataCallback());
    }

    CWinsockLibrary m_library{0x0200};
    Recorder m_recorder;
};

Script Reply(const std::string& bytes) {
    return {Send(bytes)};
}

// Each case changes one input. A null method means GET and lower case is raised; a null query adds
// nothing, while an empty one still adds the question mark. POST moves the query into the body and
// counts it, so "a=1&b=2" gives length 7 and a null query gives 0. The path has its space, # and ?
// escaped, and U+3042 becomes its three UTF-8 bytes; in the query & and = stay as they are.
TEST_F(HttpClientTest, RequestsAreSentByteForByte) {
    struct Case {
        const char16_t* path;
        const char16_t* method;
        const char16_t* query;
        const char16_t* agent;
        std::string expected;
    };
    const Case cases[] = {
        {u"/list.xml", u"GET", nullptr, nullptr,
         "GET /list.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kStandardLines + "\r\n"},
        {u"/list.xml", nullptr, u"a b&c=d", nullptr,
         "GET /list.xml?a%20b&c=d HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kStandardLines + "\r\n"},
        {u"/p", u"get", u"", nullptr, "GET /p? HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kStandardLines + "\r\n"},
        {u"/cgi", u"POST", u"a=1&b=2", nullptr,
         "POST /cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kStandardLines + "Content-Length: 7\r\n\r\na=1&b=2"},
        {u"/cgi", u"post", nullptr, nullptr,
         "POST /cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kStandardLines + "Content-Length: 0\r\n\r\n"},
        {u"/x", u"dElEtE", u"q=1", nullptr, "DELETE /x?q=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kStandardLines + "\r\n"},
        {u"/\u3042 #?", u"OPTIONS", nullptr, u"Agent/1.0",
         "OPTIONS /%E3%81%82%20%23%3F HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Agent/1.0\r\n" + kStandardLines +
             "\r\n"},
    };
    TestServer server([](std::size_t, const std::string&) { return Reply(kOk); }, std::size(cases));
    auto client = MakeClient(server.Port());
    std::uint64_t id = 1;
    for (const Case& c : cases) {
        // The agent belongs to the client and not to a request. It is set only after the previous
        // request is done, and null leaves the User-Agent line out.
        client->SetUserAgent(c.agent);
        ASSERT_EQ(Add(*client, id, c.path, c.method, c.query), 1u);
        // Waiting here keeps one request in flight at a time, so the server's list has the same
        // order as the cases.
        ASSERT_TRUE(m_recorder.WaitDone(id));
        ++id;
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    // The port goes with the host when it is not 80.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::string expected = cases[i].expected;
        // The server's port is known only at run time, so the cases hold the Host line without it
        // and it is put in here. 17 is the length of the replaced line with its line end: 6 for
        // the name, 9 for the address and 2 for the line end.
        expected.replace(expected.find("Host: 127.0.0.1\r\n"), 17, host);
        EXPECT_EQ(requests[i], expected) << i;
    }
}

TEST(HttpHostLine, PortAndAddressForms) {
    struct Case {
        const char* host;
        std::uint32_t port;
        const char* line;
    };
    const Case cases[] = {
        {"example.net", 80, "Host: example.net"},
        {"example.net", 8080, "Host: example.net:8080"},
        {"::1", 80, "Host: [::1]"},
        {"::1", 18080, "Host: [::1]:18080"},
    };
    for (const Case& c : cases) {
        CHttpRequest request;
        // The count handed over includes the terminating zero. The request takes the array, so it
        // is not deleted here.
        const std::size_t n = std::strlen(c.host) + 1;
        char* text = new char[n];
        std::memcpy(text, c.host, n);
        request.m_hostName.ResetArray(text, static_cast<std::int64_t>(n));
        request.m_port = c.port;
        request.m_path = "/";
        HttpCookieStore cookies;
        CCriticalSection lock;
        HttpLineList lines;
        ASSERT_TRUE(CHttpClient::BuildHeaderLines(lines, cookies, lock, request));
        EXPECT_EQ(lines[1], c.line);
    }
}

// Covers what AddRequest turns down by returning 0: an unknown or overlong method, a null path, a
// path or query that is too long, a missing callback and a client without a host. The id 1 can be
// used again and again because none of these calls queues anything.
TEST_F(HttpClientTest, RefusedRequestsGetNoCallback) {
    TestServer server([](std::size_t, const std::string&) { return Reply(kOk); }, 1);
    auto client = MakeClient(server.Port());
    // The slash and 4095 letters make 4096 characters, one more than the longest path that is
    // accepted below.
    const std::u16string longPath = u"/" + std::u16string(4095, u'a');
    const std::u16string longQuery(1366, u'\u3042'); // 4098 UTF-8 bytes
    EXPECT_EQ(Add(*client, 1, u"/x", u"FETCH"), 0u);
    EXPECT_EQ(Add(*client, 1, u"/x", u"GETGETGETGETGETGE"), 0u);
    EXPECT_EQ(Add(*client, 1, nullptr), 0u);
    EXPECT_EQ(Add(*client, 1, longPath.c_str()), 0u);
    EXPECT_EQ(Add(*client, 1, u"/x", u"GET", longQuery.c_str()), 0u);
    EXPECT_EQ(client->AddRequest(1, u"/x", nullptr, nullptr, smart_ptr<CCallback>(), m_recorder.DataCallback()), 0u);
    EXPECT_EQ(client->AddRequest(1, u"/x", nullptr, nullptr, m_recorder.HeaderCallback(), smart_ptr<CCallback>()), 0u);
    CHttpClient hostless(&m_library.functions);
    EXPECT_EQ(Add(hostless, 1, u"/x"), 0u);
    // The longest accepted path still goes out.
    const std::u16string path = u"/" + std::u16string(4094, u'a');
    EXPECT_EQ(Add(*client, 2, path.c_str()), 1u);
    // The accepted path has 4095 characters, but "GET " and " HTTP/1.1" bring the request line to
    // 4108. The request is thus queued and fails later while it is built. That failure is its only
    // callback, and since the refused requests never count, one finished request is all there is
    // to wait for.
    ASSERT_TRUE(m_recorder.WaitDone(1));
    EXPECT_EQ(m_recorder.Headers()[0].status, 10014u); // the request line is over 4095 characters
    // Gives a stray callback of a refused request time to arrive before the calls are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(m_recorder.CallCount(), 1u);
}

// The agent text is not checked when it is set or when the request is added. The failure appears
// when the worker builds the lines, and it arrives as a header call with status 10014, no text and
// length -1.
TEST_F(HttpClientTest, HeaderInjectionAndLongLinesFailTheBuild) {
    TestServer server([](std::size_t, const std::string&) { return Reply(kOk); }, 4);
    auto client = MakeClient(server.Port());
    client->SetUserAgent(u"Agent\r\nX-Injected: 1");
    ASSERT_EQ(Add(*client, 1, u"/"), 1u);
    ASSERT_TRUE(m_recorder.WaitDone(1));
    client->SetUserAgent(std::u16string(4084, u'a').c_str()); // "User-Agent: " makes 4096
    ASSERT_EQ(Add(*client, 2, u"/"), 1u);
    ASSERT_TRUE(m_recorder.WaitDone(2));
    // "User-Agent: " has 12 characters, so this agent makes a line of 4095, the longest that
    // passes. Together with the case before, it pins the limit from both sides.
    client->SetUserAgent(std::u16string(4083, u'a').c_str());
    ASSERT_EQ(Add(*client, 3, u"/"), 1u);
    ASSERT_TRUE(m_recorder.WaitDone(3));
    const auto headers = m_recorder.Headers();
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[0].status, 10014u);
    EXPECT_FALSE(headers[0].hasText);
    EXPECT_EQ(headers[0].length, -1);
    EXPECT_EQ(headers[1].status, 10014u);
    EXPECT_EQ(headers[2].status, 200u);
    const auto requests = server.Requests();
    // Failed builds still connect but send nothing.
    for (std::size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].find("X-Injected"), std::string::npos);

    // A host with a line end never reaches the Host line.
    CHttpRequest request;
    // Eight elements with the terminating zero. The request is filled in by hand so that the check
    // in BuildHeaderLines itself is tested, whatever SetHost does with such a name.
    request.m_hostName.ResetArray(new char[8]{'a', '\r', '\n', 'X', ':', ' ', 'y', 0}, 8);
    request.m_path = "/";
    HttpCookieStore cookies;
    CCriticalSection lock;
    HttpLineList lines;
    EXPECT_FALSE(CHttpClient::BuildHeaderLines(lines, cookies, lock, request));
}

// Two kinds of bad reply are told apart. A complete head with an unusable status line gives status
// 0 but still has its text; a head that never ends, starts with its own end or grows too long
// gives status 0 without text. A Content-Length counts only with a space after the colon, its name
// matches in any case, and reading stops at the first non-digit: "5abc" and "5 5" both give 5, and
// "-5" gives -1 for unknown.
TEST_F(HttpClientTest, ReplyHeadsAreRead) {
    struct Case {
        std::string reply;
        std::uint32_t status;
        std::int64_t length;
        bool hasText;
    };
    const std::string big = "HTTP/1.1 200 OK\r\nX: " + std::string(17000, 'a') + "\r\n\r\n";
    const Case cases[] = {
        {"HTTP/1.0 404 Not Found\r\n\r\n", 404, -1, true},
        {"HTTP/2 200 OK\r\n\r\n", 200, -1, true},
        {"http/1.1 204 No Content\r\n\r\n", 204, -1, true},
        {"HTTP/1.1 OK\r\n\r\n", 0, -1, true},
        {"HTTPS/1.1 200 OK\r\n\r\n", 0, -1, true},
        {"HTTP 200 OK\r\n\r\n", 0, -1, true},
        {"HTTP/1.1 200 OK\r\nContent-Length:5\r\n\r\nhello", 200, -1, true},
        {"HTTP/1.1 200 OK\r\nContent-Length:  5\r\n\r\nhello", 200, 5, true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5 5\r\n\r\nhello", 200, 5, true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5abc\r\n\r\nhello", 200, 5, true},
        {"HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nhello", 200, 5, true},
        {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 5\r\n\r\nhello", 200, 5, true},
        {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello", 200, -1, true},
        {"\r\n\r\nHTTP/1.1 200 OK\r\n", 0, -1, false},
        {"HTT", 0, -1, false},
        {"HTTP/1.1 200 OK\r\n", 0, -1, false},
        {big, 0, -1, false},
    };
    TestServer server([&](std::size_t i, const std::string&) { return Reply(cases[i].reply); }, std::size(cases));
    auto client = MakeClient(server.Port());
    // Stopping at the header makes each request end after exactly one call, so no case depends on
    // its body and the headers line up with the cases by index.
    m_recorder.m_headerAnswer = -1;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_EQ(Add(*client, i + 1, u"/"), 1u);
        ASSERT_TRUE(m_recorder.WaitDone(i + 1)) << i;
    }
    const auto headers = m_recorder.Headers();
    ASSERT_EQ(headers.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(headers[i].status, cases[i].status);
        EXPECT_EQ(headers[i].length, cases[i].length);
        EXPECT_EQ(headers[i].hasText, cases[i].hasText);
    }
    EXPECT_EQ(headers[0].text, "HTTP/1.0 404 Not Found\r\n");
    // The delivered text keeps the line end of the last header line but not the blank line that
    // ends the head.
    EXPECT_EQ(headers[7].text, "HTTP/1.1 200 OK\r\nContent-Length:  5\r\n");
    EXPECT_TRUE(m_recorder.Data().empty());
}

// The recorder's default answer 0 asks for the whole body in a single data call. With a length,
// bytes past it are dropped ("abcdef" with 3 gives "abc") and a body that ends early keeps what
// came but has its own status. Without a length, the close of the connection is the normal end.
// Chunk sizes and line ends are removed from a chunked body.
TEST_F(HttpClientTest, CollectedBodies) {
    struct Case {
        Script script;
        std::string body;
        bool empty;
        std::uint32_t status = 200;
    };
    const std::string body(30000, 'b');
    const Case cases[] = {
        // Split writes with pauses in the head and the body.
        {{Send("HTTP/1.1 200 OK\r\nConte"), Pause(50), Send("nt-Length: 5\r\n\r\nhe"), Pause(50), Send("llo")},
         "hello",
         false},
        {{Send("HTTP/1.1 200 OK\r\n\r\n"), Send(body)}, body, false},
        {{Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nignored")}, "", true},
        // Cut short by the server: the bytes that came, and the failure.
        {{Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789")}, "0123456789", false, kHttpStatusBodyShort},
        {{Send("HTTP/1.1 200 OK\r\n\r\n")}, "", true},
        {{Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef")}, "abc", false},
        {{Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")}, "hello", false},
    };
    TestServer server([&](std::size_t i, const std::string&) { return cases[i].script; }, std::size(cases));
    auto client = MakeClient(server.Port());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_EQ(Add(*client, i + 1, u"/"), 1u);
        ASSERT_TRUE(m_recorder.WaitDone(i + 1)) << i;
    }
    const auto data = m_recorder.Data();
    ASSERT_EQ(data.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(data[i].status, cases[i].status);
        EXPECT_EQ(data[i].empty, cases[i].empty);
        EXPECT_EQ(data[i].bytes, cases[i].body);
    }
}

// The first two bodies are 100 bytes over the limit, once with and once without a length. Both
// arrive cut to exactly the limit with status 10040. The third is exactly at the limit and must
// come through whole with 200, which shows that only a body past the limit is an error.
TEST_F(HttpClientTest, BodiesOverTheLimitArriveCutWithTheirStatus) {
    const std::string body(static_cast<std::size_t>(kHttpMaxCollectedBody) + 100, 'z');
    const std::string exact(static_cast<std::size_t>(kHttpMaxCollectedBody), 'y');
    const Script scripts[] = {
        {Send("HTTP/1.1 200 OK\r\n\r\n"), Send(body)},
        {Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"), Send(body)},
        {Send("HTTP/1.1 200 OK\r\n\r\n"), Send(exact)},
    };
    TestServer server([&](std::size_t i, const std::string&) { return scripts[i]; }, 3);
    const CWinsockLibrary::FunctionTable table = FaultySockets::Make(m_library.functions);
    // The wrapped table is used here only to keep the system's receive window. The fault state
    // outlives a test, so it is switched off explicitly before the client starts.
    FaultySockets::Arm(-1);
    auto client = MakeClient(server.Port(), &table);
    for (std::uint64_t i = 0; i < 3; ++i) {
        ASSERT_EQ(Add(*client, i + 1, u"/"), 1u);
        ASSERT_TRUE(m_recorder.WaitDone(i + 1, 30000));
    }
    const auto data = m_recorder.Data();
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0].status, 10040u);
    EXPECT_EQ(data[0].bytes.size(), exact.size());
    EXPECT_EQ(data[1].status, 10040u);
    EXPECT_EQ(data[1].bytes.size(), exact.size());
    // The header call reports the length the server announced, not the cut size that is delivered
    // later.
    EXPECT_EQ(m_recorder.Headers()[1].length, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(data[2].status, 200u);
    EXPECT_EQ(data[2].bytes, exact);
}

// The body repeats the alphabet, so lost, doubled or swapped pieces show when the parts are
// joined. The server sends 1000 bytes with the head, the rest after a pause, and then bytes past
// the announced length that must never reach the callback.
TEST_F(HttpClientTest, StreamingNeverPassesMoreThanIsDue) {
    std::string body;
    for (int i = 0; i < 40000; ++i)
        body.push_back(static_cast<char>('a' + i % 26));
    TestServer server(
        [&](std::size_t, const std::string&) {
            return Script{Send("HTTP/1.1 200 OK\r\nContent-Length: 40000\r\n\r\n" + body.substr(0, 1000)), Pause(30),
                          Send(body.substr(1000)), Send("trailing bytes past the length")};
        },
        1);
    auto client = MakeClient(server.Port());
    m_recorder.m_headerAnswer = 1;
    ASSERT_EQ(Add(*client, 7, u"/"), 1u);
    // This waits for one finished request; the id 7 plays no part. When streaming, a request
    // counts as finished at its empty data call.
    ASSERT_TRUE(m_recorder.WaitDone(1));
    const auto data = m_recorder.Data();
    // At least two pieces, because of the pause in the server's script, and the closing empty
    // call.
    ASSERT_GE(data.size(), 3u);
    std::string joined;
    std::size_t due = 40000;
    // The last call is left out because it marks the end and carries no bytes. What is still due
    // shrinks with each piece, so a piece that reaches past the length fails here even if it fits
    // the receive buffer.
    for (std::size_t i = 0; i + 1 < data.size(); ++i) {
        EXPECT_FALSE(data[i].empty) << i;
        EXPECT_LE(data[i].bytes.size(), kHttpReceiveBufferSize);
        EXPECT_LE(data[i].bytes.size(), due);
        due -= data[i].bytes.size();
        joined += data[i].bytes;
    }
    EXPECT_EQ(joined, body);
    EXPECT_TRUE(data.back().empty);
    EXPECT_EQ(data.back().status, 200u);
}

TEST_F(HttpClientTest, RedirectsAreDeliveredAndNotFollowed) {
    TestServer server(
        [](std::size_t, const std::string&) {
            return Reply("HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n");
        },
        2);
    auto client = MakeClient(server.Port());
    ASSERT_EQ(Add(*client, 1, u"/"), 1u);
    ASSERT_TRUE(m_recorder.WaitDone(1));
    // A client that followed the redirect would connect again only after this reply, so the
    // connection count is checked a little later.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(m_recorder.Headers()[0].status, 302u);
    EXPECT_EQ(server.ConnectionCount(), 1u);
}

// The first reply offers a cookie, but its header call answers with stop. The second request shows
// that nothing was kept from it: it carries no Cookie line, and its data call is the only one
// recorded.
TEST_F(HttpClientTest, HeaderCallbackStoppingTakesNoCookiesAndNoData) {
    TestServer server(
        [](std::size_t, const std::string&) {
            return Reply("HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nContent-Length: 2\r\n\r\nhi");
        },
        2);
    auto client = MakeClient(server.Port());
    m_recorder.m_headerAnswer = -1;
    ASSERT_EQ(Add(*client, 1, u"/"), 1u);
    ASSERT_TRUE(m_recorder.WaitDone(1));
    // Changed only after the first request is done. The recorder reads the answer in both
    // callbacks, so changing it in the middle of a request would spoil the count of finished
    // requests.
    m_recorder.m_headerAnswer = 0;
    ASSERT_EQ(Add(*client, 2, u"/"), 1u);
    ASSERT_TRUE(m_recorder.WaitDone(2));
    const auto data = m_recorder.Data();
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].id, 2u);
    EXPECT_EQ(server.Requests()[1].find("Cookie:"), std::string::npos);
}

TEST_F(HttpClientTest, ConnectAndTransferFailures) {
    {
        // Nothing listens on this port, so the connect is refused. The request ends with one
        // header call, status 10061 and no text, and has no data call.
        auto client = MakeClient(ClosedPort());
        ASSERT_EQ(Add(*client, 1, u"/"), 1u);
        ASSERT_TRUE(m_recorder.WaitDone(1));
    }
    {
        // A short reply without a length on a connection the server keeps
        // open: the receive time-out ends it.
        TestServer server(
            [](std::size_t, const std::string&) {
                // The hold is longer than the client's receive time-out, so it is the client that
                // ends the wait. The two bytes that came before are still delivered, together with
                // status 10060.
                return Script{Send("HTTP/1.1 200 OK\r\n\r\nhi"), Hold(8000)};
            },
            1);
        auto client = MakeClient(server.Port());
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(Add(*client, 2, u"/"), 1u);
        ASSERT_TRUE(m_recorder.WaitDone(2));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(elapsed, std::chrono::milliseconds(2500));
    }
    const auto headers = m_recorder.Headers();
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0].status, 10061u);
    EXPECT_EQ(headers[0].length, -1);
    EXPECT_FALSE(headers[0].hasText);
    EXPECT_EQ(headers[1].status, 200u);
    const auto data = m_recorder.Data();
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].status, 10060u);
    EXPECT_EQ(data[0].bytes, "hi");
}

TEST_F(HttpClientTest, APortPastSixteenBitsIsNotCutToAnother) {
    // 65536 + p would reach p if the port were cut to 16 bits.
    TestServer server([](std::size_t, const std::string&) { return Reply(kOk); }, 1);
    // Built by hand because MakeClient takes a 16-bit port and would itself cut the value this
    // test needs.
    auto client = std::make_unique<CHttpClient>(&m_library.functions);
    client->SetHost(u"127.0.0.1");
    client->SetPort(0x10000u + server.Port());
    ASSERT_EQ(Add(*client, 1, u"/"), 1u);
    ASSERT_TRUE(m_recorder.WaitDone(1));
    const auto headers = m_recorder.Headers();
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].status, 10049u);
    EXPECT_TRUE(server.Requests().empty());
}

// The listener never lets a connect finish, so the first two requests keep both workers busy
// connecting. Adding and cancelling must still return quickly, which they could not do if a worker
// held the queue's lock during its connect.
TEST_F(HttpClientTest, ConnectIsBoundedAndNeverBlocksTheQueue) {
    StuckListener stuck;
    auto client = MakeClient(stuck.Port());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Add(*client, 1, u"/"), 1u);
    ASSERT_EQ(Add(*client, 2, u"/"), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Both workers are connecting; the queue stays free.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Add(*client, 3, u"/"), 1u);
    EXPECT_EQ(client->CancelRequest(3), 1u);
    EXPECT_EQ(client->CancelRequest(2), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
    // The connect is given up after roughly ten seconds, so the default wait of ten would be too
    // tight.
    ASSERT_TRUE(m_recorder.WaitDone(1, 20000));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(9000));
    EXPECT_LT(elapsed, std::chrono::milliseconds(15000));
    const auto headers = m_recorder.Headers();
    // Requests 2 and 3 were cancelled, one while connecting and one in the queue, and neither may
    // report anything. Only request 1 ran into its time-out.
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].id, 1u);
    EXPECT_EQ(headers[0].status, 10060u);

    // Shutdown does not wait for a pending connect either.
    ASSERT_EQ(Add(*client, 4, u"/"), 1u);
    // Gives a worker time to take request 4 and start its connect, so that the destruction below
    // meets a connect in progress and not just a queued request.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto stop = std::chrono::steady_clock::now();
    client.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::milliseconds(2000));
    EXPECT_EQ(m_recorder.CallCount(), 1u);
}

// A receive failure in the middle of the body must not lose or invent bytes. The wrapped recv
// counts what really came in, so the exact size of the delivered part can be worked out even
// though the size of each read varies.
TEST_F(HttpClientTest, FailedReceiveKeepsExactlyTheBytesReceived) {
    std::string body;
    for (int i = 0; i < 60000; ++i)
        body.push_back(static_cast<char>('0' + i % 10));
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 60000\r\n\r\n";
    TestServer server([&](std::size_t, const std::string&) { return Reply(head + body); }, 2);
    const CWinsockLibrary::FunctionTable table = FaultySockets::Make(m_library.functions);
    auto client = MakeClient(server.Port(), &table);
    // Armed before the request is added, since a worker may start to receive at once.
    FaultySockets::Arm(30000);
    ASSERT_EQ(Add(*client, 1, u"/"), 1u);
    ASSERT_TRUE(m_recorder.WaitDone(1));
    const std::int64_t received = FaultySockets::Received();
    auto data = m_recorder.Data();
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].status, 10054u);
    // The total also counts the head, which is 42 bytes here. If 32768 bytes were received in all,
    // the body part must have 32726.
    ASSERT_EQ(data[0].bytes.size(), static_cast<std::size_t>(received) - head.size());
    EXPECT_EQ(data[0].bytes, body.substr(0, data[0].bytes.size()));

    // Streaming: the final call carries the failure.
    m_recorder.m_headerAnswer = 1;
    // Arming again also clears the count. Otherwise the total left by the first request would
    // already be past the limit and the second would fail on its first receive.
    FaultySockets::Arm(30000);
    ASSERT_EQ(Add(*client, 2, u"/"), 1u);
    ASSERT_TRUE(m_recorder.WaitDone(2));
    data = m_recorder.Data();
    ASSERT_TRUE(data.back().empty);
    EXPECT_EQ(data.back().status, 10054u);
    FaultySockets::Arm(-1);
}

// The server never answers, so a request leaves its worker only by being cancelled. Ids known to
// the client give 1, an unknown one gives 0, and 0 as the id cancels everything that is active.
TEST_F(HttpClientTest, CancellingQueuedAndActiveRequests) {
    std::atomic<int> closedByClient{0};
    TestServer server([&](std::size_t, const std::string&) { return Script{Hold(5000)}; }, 4);
    auto client = MakeClient(server.Port());
    ASSERT_EQ(Add(*client, 1, u"/"), 1u);
    ASSERT_EQ(Add(*client, 2, u"/"), 1u);
    // Two open connections prove that both workers are taken. Without this wait request 3 could be
    // picked up at once instead of staying in the queue.
    ASSERT_TRUE(server.WaitForConnections(2, 3000));
    // Both workers are busy: this one waits in the queue.
    ASSERT_EQ(Add(*client, 3, u"/"), 1u);
    EXPECT_EQ(client->CancelRequest(3), 1u);
    EXPECT_EQ(client->CancelRequest(99), 0u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client->CancelRequest(0), 1u);
    // The shut-down sockets end the server's holds at once.
    ASSERT_EQ(Add(*client, 4, u"/"), 1u);
    // The third connection can only be request 4, as request 3 was cancelled before it ever
    // connected. It can only come this soon if the cancel has freed a worker, because the server
    // holds each connection for five seconds.
    ASSERT_TRUE(server.WaitForConnections(3, 2000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_EQ(client->CancelRequest(4), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(m_recorder.CallCount(), 0u);
    EXPECT_EQ(server.ConnectionCount(), 3u);
    (void)closedByClient;
}

// A header callback that stays inside until it is let go.
struct BlockingHeader {
    // The two flags form a handshake between the worker and the test thread: the callback sets the
    // first when it is inside, and the test sets the second to let it out.
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};

    static std::int32_t OnHeader(void* context, std::uint64_t, std::uint32_t, std::int64_t, smart_ptr<char>*) {
        auto* self = static_cast<BlockingHeader*>(context);
        self->entered = true;
        while (!self->release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return -1;
    }
    // Not expected to run, since the header callback answers with stop. It exists because
    // AddRequest refuses a request without a data callback.
    static std::int32_t OnData(void*, std::uint64_t, std::uint32_t, smart_ptr<unsigned char>*) { return 1; }
};

// Cancelling does not wait for a callback that is already running; WaitForCallbacks does. An owner
// needs both, in this order, before it destroys what its callbacks point to. Here that is the
// blocking object, which is declared after the client and so is destroyed before it.
TEST_F(HttpClientTest, WaitForCallbacksOutlastsACallbackTakenBeforeTheCancel) {
    TestServer server([](std::size_t, const std::string&) { return Reply(kOk); }, 1);
    auto client = MakeClient(server.Port());
    BlockingHeader blocking;
    smart_ptr<CCallback> header(new CCallback);
    header->Bind(&blocking, &BlockingHeader::OnHeader);
    smart_ptr<CCallback> data(new CCallback);
    data->Bind(&blocking, &BlockingHeader::OnData);
    ASSERT_EQ(client->AddRequest(1, u"/", u"GET", nullptr, header, data), 1u);
    // The test gives up its own references early, so from here on only those held on the client's
    // side keep the callbacks alive.
    header.Reset();
    data.Reset();
    for (int i = 0; i < 10000 && !blocking.entered; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(blocking.entered);

    EXPECT_EQ(client->CancelRequest(1), 1u);
    std::atomic<bool> waited{false};
    // The wait runs on a thread of its own so that the test can see it still blocked and then
    // release the callback. Called directly on this thread it would never return, since the
    // release comes later.
    std::thread waiter([&] {
        client->WaitForCallbacks();
        waited = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The worker is still inside the callback: its owner must not go yet.
    EXPECT_FALSE(waited);
    blocking.release = true;
    waiter.join();
    EXPECT_TRUE(waited);
    // With nothing running it returns at once.
    client->WaitForCallbacks();
}

// A data callback that gives its request up: the call completes, nothing follows.
struct CancellingReader {
    CHttpClient* client = nullptr;
    std::atomic<int> calls{0};

    static std::int32_t OnHeader(void*, std::uint64_t, std::uint32_t, std::int64_t, smart_ptr<char>*) { return 1; }
    static std::int32_t OnData(void* context, std::uint64_t id, std::uint32_t, smart_ptr<unsigned char>*) {
        auto* self = static_cast<CancellingReader*>(context);
        // Only the first call cancels, from inside the callback and on the worker's own thread, so
        // CancelRequest must not wait for the callback that is calling it. Any further call is
        // still counted and shows up in the test.
        if (self->calls++ == 0)
            self->client->CancelRequest(id);
        return 1;
    }
};

// "first" comes with the head and leads to the first data call, which cancels. The 50000 bytes
// sent after the pause would cause more calls if the stream went on.
TEST_F(HttpClientTest, CancellingFromTheDataCallbackStopsTheStream) {
    TestServer server(
        [](std::size_t, const std::string&) {
            return Script{Send("HTTP/1.1 200 OK\r\n\r\nfirst"), Pause(100), Send(std::string(50000, 'x')), Hold(2000)};
        },
        1);
    auto client = MakeClient(server.Port());
    CancellingReader reader;
    reader.client = client.get();
    smart_ptr<CCallback> header(new CCallback), data(new CCallback);
    header->Bind(&reader, &CancellingReader::OnHeader);
    data->Bind(&reader, &CancellingReader::OnData);
    ASSERT_EQ(client->AddRequest(5, u"/", nullptr, nullptr, header, data), 1u);
    ASSERT_TRUE(server.WaitForConnections(1, 3000));
    // Well past the server's pause of 100 ms, so the later bytes have had time to arrive before
    // the calls are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // The reader is declared after the client and would be destroyed first. Ending the client here
    // puts that order right, as the callbacks point to the reader.
    client.reset();
    EXPECT_EQ(reader.calls, 1);
}

// Each server handler holds back its reply until it sees two connections. A client that served one
// request at a time would leave the first handler waiting for its full three seconds and not
// counting, so the count of two proves that both ran together.
TEST_F(HttpClientTest, TwoRequestsAreServedAtOnce) {
    std::atomic<int> together{0};
    // The handler needs the server, which does not exist yet when the handler is made. The pointer
    // is set before the first request is added, so the handler does not meet it as null.
    TestServer* self = nullptr;
    TestServer server(
        [&](std::size_t, const std::string&) {
            if (self->WaitForConnections(2, 3000))
                ++together;
            return Reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        },
        2);
    self = &server;
    auto client = MakeClient(server.Port());
    ASSERT_EQ(Add(*client, 1, u"/first"), 1u);
    ASSERT_EQ(Add(*client, 2, u"/second"), 1u);
    ASSERT_TRUE(m_recorder.WaitDone(2));
    EXPECT_EQ(together, 2);
    // Two workers serve at once, so the server may see either request first.
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    std::sort(requests.begin(), requests.end());
    EXPECT_EQ(requests[0].rfind("GET /first ", 0), 0u);
    EXPECT_EQ(requests[1].rfind("GET /second ", 0), 0u);
}

// The failure is switched on around the constructor alone, so other threads of the test are not
// affected.
TEST_F(HttpClientTest, WithoutWorkersRequestsAreRefused) {
    platform::os::FailThreadCreationAfter(1);
    CHttpClient client(&m_library.functions);
    platform::os::FailThreadCreationAfter(-1);
    // The host is set so that a missing host cannot be the reason for the refusal below.
    client.SetHost(u"127.0.0.1");
    EXPECT_FALSE(client.AreWorkersRunning());
    EXPECT_EQ(Add(client, 1, u"/"), 0u);
}

// The server's side of Digest: checks each Authorization with an independent
// MD5 and answers 200 when it is right, 403 when it is wrong, 401 without one.
struct DigestServer {
    // When empty, the challenge has no qop and the older, shorter response formula is expected.
    std::string qop = "auth";
    std::string opaque = "5ccc069c403ebaf9f0171e9517f40e41";
    // One entry for each request in order of arrival, empty for those without a Digest header.
    // Guarded by the mutex, since handlers can run at the same time.
    std::vector<std::map<std::string, std::string>> seen;
    std::mutex mutex;

    Script Answer(const std::string& request) {
        const std::string nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
        const std::string realm = "testrealm@host.com";
        auto params = AuthorizationParams(request);
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The copy is stored before the lookups below. Those use operator[], which adds an
            // empty entry for each missing name, and the test later checks with count that some
            // names were really absent.
            seen.push_back(params);
        }
        if (params.empty()) {
            std::string challenge = "WWW-Authenticate: Digest realm=\"" + realm + "\"";
            if (!qop.empty())
                challenge += ", qop=\"" + qop + "\"";
            challenge += ", nonce=\"" + nonce + "\"";
            if (!opaque.empty())
                challenge += ", opaque=\"" + opaque + "\"";
            return Reply("HTTP/1.1 401 Unauthorized\r\n" + challenge + "\r\nContent-Length: 0\r\n\r\n");
        }
        const std::size_t space = request.find(' ');
        const std::string method = request.substr(0, space);
        // The first hash covers user, realm and password, the second the method and the uri from
        // the header. With qop, the final hash also takes in the request count, the client's nonce
        // and the word auth.
        const std::string ha1 = Md5Hex("Mufasa:" + realm + ":Circle Of Life");
        const std::string ha2 = Md5Hex(method + ":" + params["uri"]);
        const std::string expected =
            qop.empty() ? Md5Hex(ha1 + ":" + nonce + ":" + ha2)
                        : Md5Hex(ha1 + ":" + nonce + ":" + params["nc"] + ":" + params["cnonce"] + ":auth:" + ha2);
        // A missing parameter reads as an empty string. It therefore fails against a required
        // value, but matches an opaque that was left empty and so was never sent.
        const bool ok = params["response"] == expected && params["username"] == "Mufasa" && params["realm"] == realm &&
                        params["nonce"] == nonce && params["opaque"] == opaque;
        return Reply(ok ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"
                        : "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    }
};

// Runs once with qop and opaque and once without either. Four requests reach the server as six:
// the first is challenged and repeated, the next two lie under /dir/ and are answered in advance,
// and the last is outside and is challenged and repeated again.
TEST_F(HttpClientTest, DigestIsAnsweredOnceThenCachedForThePathPrefix) {
    for (const bool withQop : {true, false}) {
        SCOPED_TRACE(withQop);
        // Each round needs a fresh recorder, because the ids start again at 1 and the fixture's
        // one would still count the requests of the round before.
        Recorder recorder;
        DigestServer digest;
        if (!withQop) {
            digest.qop.clear();
            digest.opaque.clear();
        }
        TestServer server([&](std::size_t, const std::string& r) { return digest.Answer(r); }, 8);
        auto client = MakeClient(server.Port());
        client->SetCredentials(u"Mufasa", u"Circle Of Life");
        const char16_t* paths[] = {u"/dir/index.html", u"/dir/sub/other", u"/dir/index.html", u"/elsewhere"};
        std::uint64_t id = 1;
        for (const char16_t* path : paths) {
            ASSERT_EQ(client->AddRequest(id, path, u"GET", u"q=1", recorder.HeaderCallback(), recorder.DataCallback()),
                      1u);
            ASSERT_TRUE(recorder.WaitDone(id));
            ++id;
        }
        const auto headers = recorder.Headers();
        ASSERT_EQ(headers.size(), 4u);
        EXPECT_EQ(headers[0].status, 200u); // the 401 is never seen
        EXPECT_EQ(headers[1].status, 200u);
        EXPECT_EQ(headers[2].status, 200u);
        EXPECT_EQ(headers[3].status, 200u);
        std::lock_guard<std::mutex> lock(digest.mutex);
        ASSERT_EQ(digest.seen.size(), 6u);
        EXPECT_TRUE(digest.seen[0].empty());
        EXPECT_EQ(digest.seen[1]["uri"], "/dir/index.html?q=1");
        EXPECT_EQ(digest.seen[2]["uri"], "/dir/sub/other?q=1");
        if (withQop) {
            // The count goes up with each use of the same nonce, as eight digits, and starts again
            // at 1 after a new challenge even though this server repeats its nonce.
            EXPECT_EQ(digest.seen[1]["nc"], "00000001");
            EXPECT_EQ(digest.seen[2]["nc"], "00000002");
            EXPECT_EQ(digest.seen[3]["nc"], "00000003");
            EXPECT_EQ(digest.seen[1]["qop"], "auth");
            EXPECT_EQ(digest.seen[1]["cnonce"].size(), 16u);
        } else {
            EXPECT_EQ(digest.seen[1].count("nc"), 0u);
            EXPECT_EQ(digest.seen[1].count("cnonce"), 0u);
            EXPECT_EQ(digest.seen[1].count("opaque"), 0u);
        }
        // Outside the prefix nothing is sent before the new challenge.
        EXPECT_TRUE(digest.seen[4].empty());
        if (withQop) {
            EXPECT_EQ(digest.seen[5]["nc"], "00000001");
        }
    }
}

// Four runs make six requests: one for the first, two each for the second and third, where the
// challenge is answered, and one for the last. The indexes 2, 4 and 5 below are therefore the
// Basic answer, the Digest answer and the unanswered last request.
TEST_F(HttpClientTest, BasicOnlyByOptInAndNeverOverDigest) {
    const std::string basicOnly = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n";
    const std::string both = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
                             "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n";
    std::vector<std::string> replies;
    std::mutex mutex;
    TestServer server(
        [&](std::size_t, const std::string& request) {
            if (request.find("\r\nAuthorization: ") != std::string::npos)
                return Reply("HTTP/1.1 200 OK\r\n\r\n");
            std::lock_guard<std::mutex> lock(mutex);
            // Only a request without Authorization takes a reply from the list, and each run adds
            // exactly one. A second such request in the same run would find the list empty, so the
            // one-to-one match has to be kept.
            const std::string reply = replies.front();
            replies.erase(replies.begin());
            return Reply(reply);
        },
        8);
    auto client = MakeClient(server.Port());
    client->SetCredentials(u"user", u"pa:ss");
    auto run = [&](std::uint64_t id, const std::string& reply) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            replies.push_back(reply);
        }
        // Each on its own path, so no cached record applies.
        const std::u16string path = u"/" + std::u16string(1, static_cast<char16_t>(u'a' + id)) + u"/x";
        EXPECT_EQ(Add(*client, id, path.c_str()), 1u);
        EXPECT_TRUE(m_recorder.WaitDone(id));
    };
    run(1, basicOnly); // off by default: delivered
    client->SetAllowBasic(true);
    run(2, basicOnly); // answered
    run(3, both);      // Digest preferred
    run(4, basicOnly); // the host's cache is Digest now: no downgrade
    const auto headers = m_recorder.Headers();
    ASSERT_EQ(headers.size(), 4u);
    EXPECT_EQ(headers[0].status, 401u);
    EXPECT_EQ(headers[1].status, 200u);
    EXPECT_EQ(headers[2].status, 200u);
    EXPECT_EQ(headers[3].status, 401u);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 6u);
    // The password contains a colon, which goes into the encoded text unchanged; only the first
    // colon separates the user from the password.
    EXPECT_NE(requests[2].find("\r\nAuthorization: Basic " + Base64("user:pa:ss") + "\r\n"), std::string::npos);
    EXPECT_NE(requests[4].find("\r\nAuthorization: Digest username=\"user\",\r\n"), std::string::npos);
    EXPECT_EQ(requests[5].find("Authorization"), std::string::npos);
}

// The 401 goes to the header callback without text and with no data call after it, so the request
// already counts as done at that point.
TEST_F(HttpClientTest, ChallengeWithoutCredentialsEndsWith401) {
    TestServer server(
        [](std::size_t, const std::string&) {
            return Reply("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n");
        },
        3);
    auto client = MakeClient(server.Port());
    ASSERT_EQ(Add(*client, 1, u"/"), 1u);
    ASSERT_TRUE(m_recorder.WaitDone(1));
    const auto headers = m_recorder.Headers();
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].status, 401u);
    EXPECT_FALSE(headers[0].hasText);
    // No retry could answer the challenge, so none is tried.
    EXPECT_FALSE(server.WaitForConnections(2, 500));
    EXPECT_EQ(server.ConnectionCount(), 1u);
}

// The second request's path lies under /d/ and gets both cookies, the one with the longer path
// first. The third gets only the cookie for the root. The fourth uses the same host as before, but
// the host was changed and set back in between, and that alone is enough to drop the cookies.
TEST_F(HttpClientTest, CookiesTravelBackAndANewHostEmptiesTheStore) {
    TestServer server(
        [](std::size_t i, const std::string&) {
            if (i == 0)
                return Reply("HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nSet-Cookie: b=2; Path=/d/\r\n\r\n");
            return Reply(kOk);
        },
        4);
    auto client = MakeClient(server.Port());
    client->SetUserAgent(u"UA");
    const char16_t* hosts[] = {u"127.0.0.1", u"127.0.0.1", u"127.0.0.1", u"127.0.0.1"};
    for (std::uint64_t id = 1; id <= 4; ++id) {
        if (id == 4) {
            client->SetHost(u"elsewhere");
            client->SetHost(hosts[id - 1]);
        } else {
            // Setting the same host again must keep the cookies; requests 2 and 3 depend on it.
            client->SetHost(hosts[id - 1]);
        }
        ASSERT_EQ(Add(*client, id, id == 2 ? u"/d/x" : u"/x"), 1u);
        ASSERT_TRUE(m_recorder.WaitDone(id));
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    // The neighbouring lines are part of the search text, so the place of the Cookie line between
    // User-Agent and Accept is checked as well as its content.
    EXPECT_NE(requests[1].find("\r\nUser-Agent: UA\r\nCookie: b=2; a=1\r\nAccept: */*\r\n"), std::string::npos);
    EXPECT_NE(requests[2].find("\r\nUser-Agent: UA\r\nCookie: a=1\r\nAccept: */*\r\n"), std::string::npos);
    EXPECT_EQ(requests[3].find("Cookie"), std::string::npos);
}

} // namespace
} // namespace nettest
