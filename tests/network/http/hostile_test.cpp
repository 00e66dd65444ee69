// The client against scripted servers that misbehave: trickled replies,
// interim and impossible statuses, bodies cut short or held open, broken
// chunk framing, challenges it cannot answer, cookies for another host.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "network/http/http_client.h"
#include "tests/network/http/client_fixture.h"
#include "tests/network/http/test_server.h"

namespace nettest {

namespace {

// A reply that dribbles out one byte per step.
Script Trickle(const std::string& start, int steps) {
    // The start goes out at once and each further byte follows a pause of 100 ms, so 100 steps
    // last ten seconds.
    Script script{Send(start)};
    for (int i = 0; i < steps; ++i) {
        script.push_back(Pause(100));
        script.push_back(Send("x"));
    }
    return script;
}

// The tests share one way of working: scripted servers, a client aimed at them, and a recorder
// that collects the callbacks. The client is given a pointer to the library's function table and
// callbacks of the recorder, so both must outlive it. They do, as fixture members, because the
// clients are local to the test bodies or to Play.
class HostileServerTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a working socket library.
    void SetUp() override { ASSERT_TRUE(m_library.IsUsable()); }

    // Host and port apply to requests added later. A test can therefore call SetPort between two
    // Add calls and send them to different servers with one client.
    std::unique_ptr<CHttpClient> MakeClient(std::uint16_t port) {
        auto client = std::make_unique<CHttpClient>(&m_library.functions);
        client->SetHost(u"127.0.0.1");
        client->SetPort(port);
        return client;
    }

    // The result is 1 when the request was taken and 0 when it was refused, as for a client
    // without a usable host.
    std::uint32_t Add(CHttpClient& client, std::uint64_t id, const char16_t* path = u"/") {
        return client.AddRequest(id, path, u"GET", nullptr, m_recorder.HeaderCallback(), m_recorder.DataCallback());
    }

    // Each reply on its own connection; the recorder's calls in order.
    void Play(const std::vector<Script>& scripts, std::int32_t headerAnswer) {
        // The server picks the script by connection number. This matches the request ids only
        // because each request is waited for before the next is added: script i answers id i + 1.
        TestServer server([&](std::size_t i, const std::string&) { return scripts[i]; }, scripts.size());
        auto client = MakeClient(server.Port());
        // With 0 the body comes in a single data call; with 1 it is streamed and closed by an
        // empty call.
        m_recorder.m_headerAnswer = headerAnswer;
        for (std::size_t i = 0; i < scripts.size(); ++i) {
            ASSERT_EQ(Add(*client, i + 1), 1u);
            // WaitDone takes the number of requests finished so far, not an id. A failed ASSERT
            // leaves only this helper, so callers check the number of recorded calls again before
            // they index them.
            ASSERT_TRUE(m_recorder.WaitDone(i + 1, 5000)) << i;
        }
    }

    CWinsockLibrary m_library{0x0200};
    Recorder m_recorder;
};

TEST_F(HostileServerTest, TrickledRepliesEndAtTheDeadlineAndOthersGoOn) {
    // Ten seconds of one byte per 100 ms: every single read is quick.
    TestServer slowHead([](std::size_t, const std::string&) { return Trickle("HTTP/1.1 200 OK\r\n", 100); }, 1);
    // The first server never finishes its header block. This one does, then promises 1000 bytes
    // and would send only 100, so the deadline is tested in both phases.
    TestServer slowBody(
        [](std::size_t, const std::string&) { return Trickle("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", 100); },
        1);
    TestServer fast([](std::size_t, const std::string&) { return Script{Send("HTTP/1.1 200 OK\r\n\r\nfast")}; }, 1);
    auto client = MakeClient(slowHead.Port());
    // A byte every 100 ms is far inside 800 ms, so a time limit on single reads would not stop
    // these servers; only one that measures progress does.
    client->SetProgressTimeout(800);
    ASSERT_EQ(Add(*client, 1), 1u);
    client->SetPort(slowBody.Port());
    ASSERT_EQ(Add(*client, 2), 1u);
    client->SetPort(fast.Port());
    ASSERT_EQ(Add(*client, 3), 1u);
    // Both workers are taken by the slow servers until their deadline.
    ASSERT_TRUE(m_recorder.WaitDone(3, 4000));
    const auto headers = m_recorder.Headers();
    const auto data = m_recorder.Data();
    // The requests run side by side and may finish in any order, so the calls are found by id and
    // not by position.
    auto headerOf = [&](std::uint64_t id) {
        for (const HeaderCall& h : headers)
            if (h.id == id)
                return h;
        return HeaderCall{};
    };
    auto dataOf = [&](std::uint64_t id) {
        for (const DataCall& d : data)
            if (d.id == id)
                return d;
        return DataCall{};
    };
    // Without a complete header block the time-out is reported in the header call, with no text.
    // Request 2 had already reported 200 there, so its time-out shows in the data call, together
    // with the bytes that did arrive.
    EXPECT_EQ(headerOf(1).status, kHttpStatusTimedOut);
    EXPECT_FALSE(headerOf(1).hasText);
    EXPECT_EQ(headerOf(2).status, 200u);
    EXPECT_EQ(dataOf(2).status, kHttpStatusTimedOut);
    EXPECT_LT(dataOf(2).bytes.size(), 1000u);
    EXPECT_EQ(dataOf(3).status, 200u);
    EXPECT_EQ(dataOf(3).bytes, "fast");
}

TEST_F(HostileServerTest, ATransferThatKeepsArrivingOutlastsTheProgressTime) {
    // 64 KB in 2 KB pieces 50 ms apart: three seconds in all, each piece far
    // within the second the client allows for one kilobyte.
    const std::string piece(2048, 'p');
    Script script{Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(32 * piece.size()) + "\r\n\r\n")};
    for (int i = 0; i < 32; ++i) {
        script.push_back(Pause(50));
        script.push_back(Send(piece));
    }
    TestServer server([&](std::size_t, const std::string&) { return script; }, 1);
    auto client = MakeClient(server.Port());
    // The pauses alone add up to 32 * 50 = 1600 ms, more than this limit, so the test fails if the
    // limit covers the transfer as a whole instead of its progress.
    client->SetProgressTimeout(1000);
    ASSERT_EQ(Add(*client, 1), 1u);
    ASSERT_TRUE(m_recorder.WaitDone(1, 20000));
    ASSERT_EQ(m_recorder.Data().size(), 1u);
    EXPECT_EQ(m_recorder.Data()[0].status, 200u);
    EXPECT_EQ(m_recorder.Data()[0].bytes.size(), 32 * piece.size());
}

TEST_F(HostileServerTest, TheCookieLineStaysWithinWhatServersTakeAndDropsTheOldest) {
    // Three cookies each within its own bound; together past a server's
    // field limit.
    const std::string value(4000, 'v');
    // With second and third the line has 15 + 4000 + 8 + 4000 = 8023 characters; first would bring
    // it to 12031. A cookie that does not fit is left out whole, as half a value would be a wrong
    // one.
    const std::string head = "HTTP/1.1 200 OK\r\nSet-Cookie: first=" + value +
                             "; Path=/\r\nSet-Cookie: second=" + value + "; Path=/\r\nSet-Cookie: third=" + value +
                             "; Path=/\r\n\r\n";
    TestServer server(
        [&](std::size_t i, const std::string&) { return Script{Send(i == 0 ? head : "HTTP/1.1 200 OK\r\n\r\n")}; }, 2);
    auto client = MakeClient(server.Port());
    ASSERT_EQ(Add(*client, 1), 1u);
    ASSERT_TRUE(m_recorder.WaitDone(1, 5000));
    ASSERT_EQ(Add(*client, 2), 1u);
    ASSERT_TRUE(m_recorder.WaitDone(2, 5000));
    const std::string request = server.Requests().at(1);
    // Searching with the CRLF in front finds the field only at the start of a line; the + 2 then
    // skips those two characters.
    const std::size_t at = request.find("\r\nCookie: ");
    ASSERT_NE(at, std::string::npos);
    const std::string line = request.substr(at + 2, request.find("\r\n", at + 2) - at - 2);
    EXPECT_LE(line.size(), kHttpMaxCookieLine);
    EXPECT_EQ(line, "Cookie: second=" + value + "; third=" + value);
}

TEST_F(HostileServerTest, InterimRepliesAreSkippedAndImpossibleStatusesRefused) {
    // The pause makes the final reply arrive apart from the interim ones, so the client has to go
    // on reading after it skipped them. 4294967496 is 2^32 + 200 and would look like 200 if cut to
    // 32 bits.
    const std::vector<Script> scripts = {
        {Send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX: y\r\n\r\n"), Pause(30),
         Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")},
        {Send("HTTP/1.1 4294967496 Wrapped\r\nContent-Length: 2\r\n\r\nok")},
        {Send("HTTP/1.1 -200 Negative\r\n\r\n")},
        {Send("HTTP/1.1 99 Low\r\n\r\n")},
        {Send("HTTP/1.1 1200 High\r\n\r\n")},
        {Send("HTTP/1.1 100 Continue\r\n\r\n")},
    };
    Play(scripts, -1);
    const auto headers = m_recorder.Headers();
    ASSERT_EQ(headers.size(), scripts.size());
    EXPECT_EQ(headers[0].status, 200u);
    // The text holds the final reply only, and ends with the last field's CRLF, without the blank
    // line.
    EXPECT_EQ(headers[0].text, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n");
    // Entries 1 to 4 are the impossible numbers. They are reported as status 0, but with the text,
    // which tells them from a reply that had no header block.
    for (std::size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(headers[i].status, 0u) << i;
        EXPECT_TRUE(headers[i].hasText) << i;
    }
    // Only an interim reply, then the end: no header block at all.
    EXPECT_FALSE(headers[5].hasText);
}

TEST_F(HostileServerTest, BodiesCutShortFailAndCompleteOnesDoNotWaitForTheClose) {
    const std::string half(500, 'h');
    // The first two replies end early, once against Content-Length and once inside a chunk of five
    // bytes with three sent. The last two are complete but leave the connection open, so the
    // client must find the end from the framing.
    const std::vector<Script> scripts = {
        {Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + half)},
        {Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel")},
        // Complete, and the connection held open.
        {Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"), Hold(5000)},
        {Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n"), Hold(5000)},
    };
    // Waiting for the close would cost up to five seconds for each held connection, so the bound
    // of 2500 ms tells the two ways apart.
    const auto start = std::chrono::steady_clock::now();
    Play(scripts, 0);
    // The held connections ended with their last byte, not with a time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    auto data = m_recorder.Data();
    ASSERT_EQ(data.size(), 4u);
    EXPECT_EQ(data[0].status, kHttpStatusBodyShort);
    // The bytes that came before the break are still handed over; only the status says that the
    // body is not whole.
    EXPECT_EQ(data[0].bytes, half);
    EXPECT_EQ(data[1].status, kHttpStatusBodyShort);
    EXPECT_EQ(data[1].bytes, "hel");
    EXPECT_EQ(data[2].status, 200u);
    EXPECT_EQ(data[2].bytes, "hi");
    EXPECT_EQ(data[3].status, 200u);
    EXPECT_EQ(data[3].bytes, "hi");

    // Streamed, the final call carries the failure.
    Recorder streamed;
    // A new recorder is used because m_recorder already counts four finished requests. The wait
    // below is for one finished request, although its id is 9.
    streamed.m_headerAnswer = 1;
    TestServer server([&](std::size_t, const std::string&) { return scripts[0]; }, 1);
    auto client = MakeClient(server.Port());
    ASSERT_EQ(client->AddRequest(9, u"/", nullptr, nullptr, streamed.HeaderCallback(), streamed.DataCallback()), 1u);
    ASSERT_TRUE(streamed.WaitDone(1, 5000));
    EXPECT_TRUE(streamed.Data().back().empty);
    EXPECT_EQ(streamed.Data().back().status, kHttpStatusBodyShort);
}

TEST_F(HostileServerTest, ChunkedBodiesAreDecodedAndBrokenFramingRefused) {
    struct Case {
        std::string body;
        std::uint32_t status;
        std::string bytes;
    };
    // Chunk sizes are hexadecimal: "A " is ten, the length of ", chunked!", and the extension, the
    // space behind the size and the trailer are skipped. A size line with a sign, no digits or a
    // bare line feed is refused. So is 1000000000000000, which is 2^60, while sixteen digits worth
    // 5 pass: the value is limited, not the number of digits. Where framing breaks after a full
    // chunk, as in helloXX, that chunk is still delivered.
    const Case cases[] = {
        {"5;name=\"v\"\r\nhello\r\nA \r\n, chunked!\r\n0\r\nTrailer: 1\r\n\r\n", 200, "hello, chunked!"},
        {"0\r\n\r\n", 200, ""},
        {"zz\r\nhello\r\n0\r\n\r\n", kHttpStatusBadBody, ""},
        {"-1\r\nhello\r\n0\r\n\r\n", kHttpStatusBadBody, ""},
        {"\r\nhello\r\n0\r\n\r\n", kHttpStatusBadBody, ""},
        {"5\r\nhelloXX\r\n0\r\n\r\n", kHttpStatusBadBody, "hello"},
        {"5\nhello\r\n0\r\n\r\n", kHttpStatusBadBody, ""},
        {"1000000000000000\r\nhello", kHttpStatusBadBody, ""},
        // Leading zeros are no part of the size's limit.
        {"0000000000000005\r\nhello\r\n00000000000000000000\r\n\r\n", 200, "hello"},
        {std::string(5000, '1') + "\r\n", kHttpStatusBadBody, ""},
    };
    // One script per case in table order, so data[i] below belongs to cases[i].
    std::vector<Script> scripts;
    for (const Case& c : cases)
        scripts.push_back({Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + c.body)});
    Play(scripts, 0);
    const auto data = m_recorder.Data();
    ASSERT_EQ(data.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(data[i].status, cases[i].status) << i;
        EXPECT_EQ(data[i].bytes, cases[i].bytes) << i;
    }
}

TEST_F(HostileServerTest, AnUnusableDigestNeverFallsBackToBasic) {
    // The challenges use an algorithm variant, a quality of protection and an unquoted realm that
    // the client does not answer.
    const char* digests[] = {"Digest realm=\"r\", nonce=\"n\", algorithm=MD5-sess",
                             "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", "digest realm=r, nonce=\"n\""};
    for (const char* digest : digests) {
        SCOPED_TRACE(digest);
        Recorder recorder;
        // Basic is offered beside the Digest challenge and also allowed in the client, so only the
        // client's own rule holds it back from sending the password nearly in the clear.
        const std::string reply = std::string("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: ") + digest +
                                  "\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n";
        // Two connections are allowed though one is expected, so that a second attempt would be
        // recorded and not just fail to connect.
        TestServer server([&](std::size_t, const std::string&) { return Script{Send(reply)}; }, 2);
        auto client = MakeClient(server.Port());
        client->SetCredentials(u"user", u"password");
        client->SetAllowBasic(true);
        ASSERT_EQ(client->AddRequest(1, u"/", nullptr, nullptr, recorder.HeaderCallback(), recorder.DataCallback()),
                  1u);
        ASSERT_TRUE(recorder.WaitDone(1, 5000));
        EXPECT_EQ(recorder.Headers()[0].status, 401u);
        // The client is destroyed before the requests are counted, so it cannot add another one
        // after the check.
        client.reset();
        ASSERT_EQ(server.Requests().size(), 1u);
        EXPECT_EQ(server.Requests()[0].find("Authorization"), std::string::npos);
    }
}

TEST_F(HostileServerTest, CookiesOfOneHostNeverReachTheNextOne) {
    // These are declared before the server because its handler uses them by reference while the
    // server lives.
    std::mutex mutex;
    std::condition_variable changed;
    bool hostChanged = false;
    TestServer server(
        [&](std::size_t i, const std::string&) {
            if (i == 0) {
                // The reply comes only after the client was pointed elsewhere.
                std::unique_lock<std::mutex> lock(mutex);
                // The predicate covers a change signalled before the wait began, and the time
                // limit keeps a failed test from hanging.
                changed.wait_for(lock, std::chrono::seconds(5), [&] { return hostChanged; });
                return Script{Send("HTTP/1.1 200 OK\r\nSet-Cookie: first=1; Path=/\r\n\r\n")};
            }
            return Script{Send("HTTP/1.1 200 OK\r\n\r\n")};
        },
        2);
    auto client = MakeClient(server.Port());
    ASSERT_EQ(Add(*client, 1), 1u);
    // Request 1 must already be connected under the old host name when the host changes. Otherwise
    // the test would not show that its cookie is filed under the host the request was made for,
    // not the one set when the reply comes in.
    ASSERT_TRUE(server.WaitForConnections(1, 3000));
    // Another host text for the same address.
    client->SetHost(u"127.1");
    {
        std::lock_guard<std::mutex> lock(mutex);
        hostChanged = true;
    }
    changed.notify_all();
    ASSERT_TRUE(m_recorder.WaitDone(1, 5000));
    ASSERT_EQ(Add(*client, 2), 1u);
    ASSERT_TRUE(m_recorder.WaitDone(2, 5000));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // This shows that request 2 really used the new name, so the missing Cookie field is due to
    // the host and not to a change that came too late.
    EXPECT_NE(requests[1].find("\r\nHost: 127.1:"), std::string::npos);
    EXPECT_EQ(requests[1].find("Cookie"), std::string::npos) << requests[1];
}

TEST_F(HostileServerTest, ACookieFloodKeepsTheNewestWithinBounds) {
    // All cookies arrive in one reply, so the bounds have to hold while a single header block is
    // being read. The last one, big, is over the size limit by its value alone and must not take
    // the place of a stored cookie.
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 600; ++i)
        head += "Set-Cookie: c" + std::to_string(i) + "=v\r\n";
    head += "Set-Cookie: big=" + std::string(kHttpMaxCookieSize, 'x') + "\r\n\r\n";
    TestServer server(
        [&](std::size_t i, const std::string&) { return Script{Send(i == 0 ? head : "HTTP/1.1 200 OK\r\n\r\n")}; }, 2);
    auto client = MakeClient(server.Port());
    ASSERT_EQ(Add(*client, 1), 1u);
    ASSERT_TRUE(m_recorder.WaitDone(1, 5000));
    ASSERT_EQ(Add(*client, 2), 1u);
    ASSERT_TRUE(m_recorder.WaitDone(2, 5000));
    const std::string request = server.Requests()[1];
    const std::size_t at = request.find("\r\nCookie: ");
    ASSERT_NE(at, std::string::npos);
    const std::string line = request.substr(at + 2, request.find("\r\n", at + 2) - at - 2);
    // Cookies are separated by ';', so their number is one more than the separators.
    std::size_t cookies = 1;
    for (const char c : line)
        cookies += c == ';' ? 1 : 0;
    EXPECT_EQ(cookies, kHttpMaxCookiesPerHost);
    EXPECT_NE(line.find("c599=v"), std::string::npos);
    // Searching with the leading c and the '=' keeps c10 or c100 from matching c0.
    EXPECT_EQ(line.find("c0=v"), std::string::npos);
    EXPECT_EQ(line.find("big="), std::string::npos);
}

// A target text that cannot be converted whole is not set, rather than cut
// at the bad unit to another host or another password.
TEST_F(HostileServerTest, TargetTextsWithAnUnpairedSurrogateAreNotSet) {
    // The server would take a second connection, so an answer to the challenge could be seen if
    // the client sent one.
    TestServer server(
        [](std::size_t, const std::string&) {
            return Script{
                Send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n")};
        },
        2);
    auto client = MakeClient(server.Port());
    client->SetHost(u"127.0.0.1\xD800x");
    // MakeClient had set a good host, yet the request is refused: a bad text does not leave the
    // earlier host in force, which would send the request somewhere the caller no longer meant.
    EXPECT_EQ(Add(*client, 1), 0u);
    client->SetHost(u"127.0.0.1");
    client->SetCredentials(u"user", u"pass\xDC00word");
    ASSERT_EQ(Add(*client, 2), 1u);
    // The count is 1 although the id is 2, because the first request was never taken.
    ASSERT_TRUE(m_recorder.WaitDone(1, 5000));
    EXPECT_EQ(m_recorder.Headers()[0].status, 401u);
    EXPECT_FALSE(m_recorder.Headers()[0].hasText);
    // No credentials are set, so the challenge goes unanswered; the short wait gives a second
    // connection time to show up.
    EXPECT_FALSE(server.WaitForConnections(2, 300));
}

} // namespace
} // namespace nettest
