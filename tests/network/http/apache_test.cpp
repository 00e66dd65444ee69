// The client against Debian's Apache 2.4, started by the tests on a free port
// of 127.0.0.1: logins, chunked CGI replies, cookies, redirects and a large
// file; and where credentials and cookies may go afterwards.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "network/http/http_client.h"
#include "tests/network/http/apache_server.h"
#include "tests/network/http/client_fixture.h"
#include "tests/network/http/test_server.h"

namespace nettest {

namespace {

class ApacheTest : public ::testing::Test {
protected:
    // One server for the suite's tests of a process.
    static void SetUpTestSuite() { s_server = new ApacheServer(); }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(m_library.IsUsable());
        ASSERT_TRUE(s_server->Started()) << s_server->Error();
        m_client = std::make_unique<CHttpClient>(&m_library.functions);
        m_client->SetHost(u"127.0.0.1");
        m_client->SetPort(s_server->Port());
    }

    // Queues a request and waits for its last callback.
    void Fetch(std::uint64_t id, const char16_t* path, const char16_t* method = u"GET", int milliseconds = 10000) {
        ASSERT_EQ(
            m_client->AddRequest(id, path, method, nullptr, m_recorder.HeaderCallback(), m_recorder.DataCallback()),
            1u);
        ASSERT_TRUE(m_recorder.WaitDone(++m_done, milliseconds)) << id;
    }

    HeaderCall LastHeader() { return m_recorder.Headers().back(); }
    DataCall LastData() { return m_recorder.Data().back(); }

    static ApacheServer* s_server;
    CWinsockLibrary m_library{0x0200};
    std::unique_ptr<CHttpClient> m_client;
    Recorder m_recorder;
    std::size_t m_done = 0;
};

ApacheServer* ApacheTest::s_server = nullptr;

TEST_F(ApacheTest, BasicAndDigestFoldersLogIn) {
    m_client->SetCredentials(u"user", u"open sesame");
    // Basic stays unanswered until allowed.
    Fetch(1, u"/basic/secret.txt");
    EXPECT_EQ(LastHeader().status, 401u);
    m_client->SetAllowBasic(true);
    Fetch(2, u"/basic/secret.txt");
    EXPECT_EQ(LastHeader().status, 200u);
    EXPECT_EQ(LastData().bytes, "basic secret");
    Fetch(3, u"/digest/secret.txt");
    EXPECT_EQ(LastHeader().status, 200u);
    EXPECT_EQ(LastData().bytes, "digest secret");
    // A wrong password gets the server's second 401.
    m_client->SetCredentials(u"user", u"wrong");
    Fetch(4, u"/digest/other/secret.txt");
    EXPECT_EQ(LastHeader().status, 401u);
}

TEST_F(ApacheTest, CredentialsStayWithTheOriginThatAskedForThem) {
    m_client->SetCredentials(u"user", u"open sesame");
    Fetch(1, u"/digest/secret.txt");
    ASSERT_EQ(LastHeader().status, 200u);
    // The same host on another port, below the same path.
    TestServer other([](std::size_t, const std::string&) { return Script{Send("HTTP/1.1 200 OK\r\n\r\n")}; }, 1);
    m_client->SetPort(other.Port());
    Fetch(2, u"/digest/secret.txt");
    ASSERT_EQ(other.Requests().size(), 1u);
    EXPECT_EQ(other.Requests()[0].find("Authorization"), std::string::npos) << other.Requests()[0];
    // Back on the first port the record still applies.
    m_client->SetPort(s_server->Port());
    Fetch(3, u"/digest/secret.txt");
    EXPECT_EQ(LastHeader().status, 200u);
}

TEST_F(ApacheTest, ChunkedCgiRepliesAreDecoded) {
    Fetch(1, u"/cgi/nph-chunked.cgi/plain.txt");
    EXPECT_EQ(LastHeader().status, 200u);
    EXPECT_EQ(LastData().status, 200u);
    EXPECT_EQ(LastData().bytes, "plain text");
    // Streamed, the pieces join to the same body.
    m_recorder.m_headerAnswer = 1;
    Fetch(2, u"/cgi/nph-chunked.cgi/big.bin", u"GET", 30000);
    std::string joined;
    for (const DataCall& call : m_recorder.Data())
        if (call.id == 2)
            joined += call.bytes;
    EXPECT_EQ(LastData().status, 200u);
    EXPECT_TRUE(joined == ApacheBigFile()) << joined.size();
}

TEST_F(ApacheTest, LargeFileStreamsWholeAndCollectsCut) {
    m_recorder.m_headerAnswer = 1;
    Fetch(1, u"/big.bin", u"GET", 30000);
    std::string joined;
    for (const DataCall& call : m_recorder.Data())
        joined += call.bytes;
    EXPECT_EQ(LastHeader().length, static_cast<std::int64_t>(kApacheBigFileSize));
    EXPECT_EQ(LastData().status, 200u);
    EXPECT_TRUE(joined == ApacheBigFile()) << joined.size();
    // Collected, the body stops at its limit and says so.
    m_recorder.m_headerAnswer = 0;
    Fetch(2, u"/big.bin", u"GET", 30000);
    EXPECT_EQ(LastData().status, kHttpStatusBodyCut);
    EXPECT_TRUE(LastData().bytes == ApacheBigFile().substr(0, static_cast<std::size_t>(kHttpMaxCollectedBody)));
}

TEST_F(ApacheTest, RepliesWithoutBodyEndAtTheirHead) {
    Fetch(1, u"/plain.txt", u"HEAD");
    EXPECT_EQ(LastHeader().status, 200u);
    EXPECT_EQ(LastHeader().length, 10);
    EXPECT_EQ(LastData().status, 200u);
    EXPECT_TRUE(LastData().empty);
}

TEST_F(ApacheTest, RedirectsPointBackToThePortInUse) {
    Fetch(1, u"/moved");
    EXPECT_EQ(LastHeader().status, 302u);
    const std::string location =
        "\r\nLocation: http://127.0.0.1:" + std::to_string(s_server->Port()) + "/plain.txt\r\n";
    EXPECT_NE(LastHeader().text.find(location), std::string::npos) << LastHeader().text;
}

TEST_F(ApacheTest, CookiesComeBackAndStayWithinBounds) {
    Fetch(1, u"/cookies/ok.txt");
    ASSERT_EQ(LastHeader().status, 200u);
    // A flood of new cookies per reply, then one cookie too large for any
    // server: every later request is still taken.
    for (std::uint64_t id = 2; id < 30; ++id) {
        Fetch(id, u"/cgi/flood.cgi");
        ASSERT_EQ(LastHeader().status, 200u) << id;
    }
    Fetch(30, u"/cgi/nph-bigcookie.cgi");
    ASSERT_EQ(LastHeader().status, 200u);
    Fetch(31, u"/cookies/ok.txt");
    EXPECT_EQ(LastHeader().status, 200u);

    // Cookies go by host, not port: a scripted server on the same host sees
    // the Cookie line the client now sends.
    TestServer other([](std::size_t, const std::string&) { return Script{Send("HTTP/1.1 200 OK\r\n\r\n")}; }, 1);
    m_client->SetPort(other.Port());
    Fetch(32, u"/cookies/x");
    ASSERT_EQ(other.Requests().size(), 1u);
    const std::string request = other.Requests()[0];
    const std::size_t at = request.find("\r\nCookie: ");
    ASSERT_NE(at, std::string::npos);
    const std::string line = request.substr(at + 2, request.find("\r\n", at + 2) - at - 2);
    std::size_t cookies = 1;
    for (const char c : line)
        cookies += c == ';' ? 1 : 0;
    EXPECT_LE(cookies, kHttpMaxCookiesPerHost);
    EXPECT_EQ(line.find("big="), std::string::npos);
    // The newest stay: the last reply's, and the last flood's last ones.
    EXPECT_NE(line.find("a=1"), std::string::npos);
    EXPECT_NE(line.find("_199=199"), std::string::npos);
}

TEST_F(ApacheTest, CookiesWithinTheirBoundsFromAnotherPortStillLetApacheAnswer) {
    // Three 4,000-byte cookies from a server on another port of this host.
    const std::string value(4000, 'v');
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (const char* name : {"one", "two", "three"})
        head += std::string("Set-Cookie: ") + name + "=" + value + "; Path=/\r\n";
    TestServer other([&](std::size_t, const std::string&) { return Script{Send(head + "\r\n")}; }, 1);
    m_client->SetPort(other.Port());
    Fetch(1, u"/");
    ASSERT_EQ(LastHeader().status, 200u);
    m_client->SetPort(s_server->Port());
    Fetch(2, u"/plain.txt");
    EXPECT_EQ(LastHeader().status, 200u);
    EXPECT_EQ(LastData().bytes, "plain text");
}

} // namespace
} // namespace nettest
