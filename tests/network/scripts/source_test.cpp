// The network script source against a routed server on 127.0.0.1: set-up,
// the server list, the search by priority, script fetches, their failures,
// the bounded waits and what stays secret.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/errors/system_error.h"
#include "app/settings/setting_set.h"
#include "app/settings/setting_tables.h"
#include "app/settings/setting_value.h"
#include "network/http/http_client.h"
#include "network/scripts/net_script_codes.h"
#include "network/scripts/network_script_source.h"
#include "script/vm/file/script_file.h"
#include "tests/crypto/pubkey/test_random.h"
#include "tests/network/http/apache_server.h"
#include "tests/network/http/client_fixture.h"
#include "tests/network/scripts/source_fixture.h"
#include "tests/script/vm/file/script_test_files.h"

namespace netscrtest {

namespace {

using namespace net_script_code;
using nettest::Hold;
using nettest::Pause;
using nettest::Send;

// Narrows unit by unit, which keeps the text intact for ASCII alone; used for file names in
// failure messages.
std::string Ascii(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

class NetScriptSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An ASSERT here ends the set-up, so no client is built on a function table that could not
        // be loaded.
        ASSERT_TRUE(m_library.IsUsable());
        m_client = std::make_unique<CHttpClient>(&m_library.functions);
    }

    // The baseline that the tests vary: plain GET over HTTP, no credentials, Basic not allowed and
    // no request at start. FilePath "/list/@f" makes the list request arrive as
    // "/list/serverlist.xml".
    TableSettings Settings(std::uint16_t port) {
        return TableSettings({{u"FileExtension", u".nspt"},
                              {u"SignKeyFile", SigningKey().publicKeyFile},
                              {u"NetKeyString", u"nk"},
                              {u"IsCheckOnRun", u"0"},
                              {u"Protocol", u"http"},
                              {u"PortNum", Wide(std::to_string(port))},
                              {u"HostName", u"127.0.0.1"},
                              {u"UserName", u""},
                              {u"Password", u""},
                              {u"UserAgent", u"Test Loader"},
                              {u"RequestMethod", u"get"},
                              {u"FilePath", u"/list/@f"},
                              {u"QueryString", u""},
                              {u"AllowBasicAuth", u"0"}});
    }

    // The services are raw pointers, so the settings reader and the random source must outlive the
    // returned source. Tests therefore declare them before it. A null net is passed on as it is,
    // to test a source without settings.
    std::unique_ptr<CNetworkScriptSource> MakeSource(INamedSettingReader* net, IRandom* random = nullptr) {
        NetworkScriptServices services;
        services.client = m_client.get();
        services.random = random != nullptr ? random : &m_random;
        services.netScriptSettings = net;
        services.systemSettings = &m_system;
        services.userSettings = &m_user;
        services.errorMessage = &GetSystemErrorMessage;
        auto source = std::make_unique<CNetworkScriptSource>(services);
        source->SetNotificationCallback(m_events.Callback());
        // Long enough for the local servers to answer, while a request that never ends still lets
        // the test finish. Tests of the bounded waits set their own limit.
        source->SetWaitLimit(10000);
        return source;
    }

    // A list with one active server "s" whose scripts lie below "/s/scripts".
    void RouteOneServer(RoutedServer& server) {
        // The entry needs the server's real port, so the routes can be set only once the server
        // exists, and they must be in place before the source first asks.
        server.Route("/list/serverlist.xml", HttpReply(200, ServerList({ServerEntry(server.Port(), "s", 1)})));
        server.Route("/s/serverinfo.xml", HttpReply(200, ServerInfo("active", "s/scripts")));
    }

    // LoadFile hands out scripts without their signature, so the expected bytes come from running
    // the source's own stripping over the file that was served.
    std::vector<unsigned char> Stripped(CNetworkScriptSource& source, const std::vector<unsigned char>& file) {
        smart_ptr<unsigned char> buffer = ToBuffer(file);
        EXPECT_EQ(source.StripSignature(buffer), 0);
        return FromBuffer(buffer);
    }

    std::vector<SourceEvent> EventsOf(std::uint32_t code) {
        std::vector<SourceEvent> out;
        for (const SourceEvent& e : m_events.Events())
            if (e.code == code)
                out.push_back(e);
        return out;
    }

    // Declared before m_client, which points into its function table, so the library is still
    // there when the client is destroyed.
    CWinsockLibrary m_library{0x0200};
    std::unique_ptr<CHttpClient> m_client;
    // Has no draws scripted. Tests that care about the server order pass their own source of draws
    // to MakeSource.
    ScriptedRandom m_random{{}};
    TableSettings m_system{{{u"Title", u"Game"}, {u"Version", u"1.2"}}};
    TableSettings m_user{{{u"RunCount", u"3"}, {u"RunTimeSum", u"99"}}};
    EventRecorder m_events;
};

TEST_F(NetScriptSourceTest, SetUpFollowsTheSettings) {
    {
        // Without a settings reader the source still constructs, but it is disabled and reports
        // why through GetResult.
        auto source = MakeSource(nullptr);
        EXPECT_EQ(source->GetResult(), kConfigUnreadable);
        EXPECT_EQ(source->IsEnabled(), 0u);
    }
    struct KeyCase {
        const char* what;
        bool present;
        std::u16string file;
    };
    // Four ways to have no usable key: setting absent, setting empty, file absent, file without a
    // key. They share one result code, so the label in each message tells them apart.
    const KeyCase keys[] = {
        {"no SignKeyFile", false, u""},
        {"empty SignKeyFile", true, u""},
        {"missing file", true, SigningKey().publicKeyFile + u".gone"},
        {"no key in the file", true, SigningKey().garbageKeyFile},
    };
    for (const KeyCase& k : keys) {
        // Fresh settings for each case, with a port nobody listens on, so the result cannot come
        // from a server's answer.
        TableSettings net = Settings(nettest::ClosedPort());
        if (k.present)
            net[u"SignKeyFile"] = k.file;
        else
            net.Erase(u"SignKeyFile");
        auto source = MakeSource(&net);
        EXPECT_EQ(source->GetResult(), kPublicKeyUnreadable) << k.what;
        EXPECT_EQ(source->IsEnabled(), 0u) << k.what;
        EXPECT_EQ(source->GetStatus(), kPublicKeyUnreadable) << k.what;
    }

    // Ready to start, and nothing is asked before the first status query.
    RoutedServer server;
    RouteOneServer(server);
    TableSettings net = Settings(server.Port());
    auto source = MakeSource(&net);
    EXPECT_EQ(source->IsEnabled(), 1u);
    EXPECT_EQ(source->GetResult(), kNotPrepared);
    // The limit is far above the 5 seconds allowed below, so a RequestFile that waited for a
    // search nobody had started would exceed the bound and fail the test.
    source->SetWaitLimit(60000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(source->RequestFile(u"main.nspt"), kNotPrepared);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(source->GetLoadState(u"main.nspt"), kNotReady);
    smart_ptr<unsigned char> buffer;
    EXPECT_EQ(source->LoadFile(u"main.nspt", buffer), kNotPrepared);
    // RequestFile, GetLoadState and LoadFile have all run by now, and none of them may have caused
    // a request.
    EXPECT_TRUE(server.Targets().empty());

    // The first status query starts the list request.
    EXPECT_NE(source->GetStatus(), kNotPrepared);
    // The list and the server information are fetched in the background, so the result is 0 only
    // after the ready event.
    ASSERT_TRUE(m_events.WaitFor(kNetEventReady));
    EXPECT_EQ(source->GetResult(), 0);
}

TEST_F(NetScriptSourceTest, CheckOnRunAsksForTheListAtOnce) {
    RoutedServer server;
    RouteOneServer(server);
    TableSettings net = Settings(server.Port());
    // Moves the list request from the first status query to construction; the test never calls
    // GetStatus.
    net[u"IsCheckOnRun"] = u"1";
    auto source = MakeSource(&net);
    EXPECT_EQ(source->IsEnabled(), 1u);
    EXPECT_NE(source->GetResult(), kNotPrepared);
    // RequestFile waits for the search, then fetches.
    server.Route("/s/scripts/a.nspt", HttpReply(200, SignedTestScript()));
    // Either 0 or 1 is right: the script may have landed already or still be on its way. A
    // negative value is an error code.
    EXPECT_GE(source->RequestFile(u"a.nspt"), 0);
    EXPECT_EQ(source->GetResult(), 0);
    // RequestFile joined the search begun at construction instead of asking for a second list.
    EXPECT_EQ(server.CountOf("/list/serverlist.xml"), 1u);
}

TEST_F(NetScriptSourceTest, AcceptsItsExtensionOnly) {
    TableSettings net = Settings(nettest::ClosedPort());
    auto source = MakeSource(&net);
    // The match ignores case and looks at the end of the whole name. "a.nspt/b" fails because the
    // extension sits in a directory, "main.nsptx" because more follows it, and ".nspt" because
    // nothing stands before it.
    const std::pair<const char16_t*, std::uint32_t> cases[] = {
        {u"a/b.NSPT", 1},   {u"main.nspt", 1}, {u"dir\\x.nSpT", 1}, {u"a.nspt/b", 0}, {u"abc", 0}, {u"main.spt", 0},
        {u"main.nsptx", 0}, {u"", 0},          {u".nspt", 0},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(source->Accepts(name), expected) << Ascii(name);
}

TEST_F(NetScriptSourceTest, FetchesVerifiedScriptsEndToEnd) {
    RoutedServer server;
    const auto script = SignedTestScript(7);
    // The target the source must build from "/list/@t/@f" and "k=@n&c=@c&r=@r&v=@v": title Game
    // and version 1.2 come from the system settings, run count 3 and run time 99 from the user
    // settings, and nk from NetKeyString.
    server.Route("/list/Game/serverlist.xml?k=nk&c=3&r=99&v=1.2",
                 HttpReply(200, ServerList({ServerEntry(server.Port(), "s", 1,
                                                        "<infoquery>t=@t</infoquery><method>POST</method>")})));
    // A POST carries its query as the body.
    server.Route("/s/serverinfo.xml",
                 HttpReply(200, ServerInfo("active", "s/scripts", "<scriptquery>n=@n&amp;f=@f</scriptquery>")));
    // The "&amp;" in the server information has to be decoded by the XML reader, so the request
    // separates its parameters with a plain "&".
    server.Route("/s/scripts/main.nspt?n=nk&f=main.nspt", HttpReply(200, script));
    TableSettings net = Settings(server.Port());
    net[u"FilePath"] = u"/list/@t/@f";
    net[u"QueryString"] = u"k=@n&c=@c&r=@r&v=@v";
    auto source = MakeSource(&net);

    smart_ptr<unsigned char> buffer;
    // Starts the search; LoadFile alone would answer kNotPrepared, as IsCheckOnRun is 0. LoadFile
    // then waits for both the search and the script.
    source->GetStatus();
    ASSERT_EQ(source->LoadFile(u"main.nspt", buffer), 0);
    EXPECT_EQ(FromBuffer(buffer), Stripped(*source, script));
    EXPECT_EQ(source->GetLoadState(u"main.nspt"), 0);
    // 0 means the script is already held, so no new fetch begins; the list of three targets below
    // confirms it.
    EXPECT_EQ(source->RequestFile(u"main.nspt"), 0);

    const std::vector<std::string> expected = {"/list/Game/serverlist.xml?k=nk&c=3&r=99&v=1.2", "/s/serverinfo.xml",
                                               "/s/scripts/main.nspt?n=nk&f=main.nspt"};
    EXPECT_EQ(server.Targets(), expected);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].rfind("GET ", 0), 0u);
    EXPECT_NE(requests[0].find("User-Agent: Test Loader\r\n"), std::string::npos);
    EXPECT_EQ(requests[1].rfind("POST ", 0), 0u);
    // The last 8 characters are the line end of the empty header line plus the 6 of "t=Game", so
    // the body is exactly the filled query "t=@t". The recorded target of this request has no
    // query part.
    EXPECT_EQ(requests[1].substr(requests[1].size() - 8), "\r\nt=Game");
    EXPECT_EQ(requests[2].rfind("GET ", 0), 0u);

    const auto ready = EventsOf(kNetEventReady);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].text, u"127.0.0.1");
    EXPECT_EQ(ready[0].parameter, 0);
    // LoadFile's return does not prove that the event has been recorded, so wait for it before
    // counting.
    ASSERT_TRUE(m_events.WaitFor(kNetEventScriptReceived));
    const auto received = EventsOf(kNetEventScriptReceived);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].text, u"main.nspt");
    EXPECT_EQ(received[0].parameter, 0);

    // Released scripts are fetched again.
    EXPECT_EQ(source->Release(u"main.nspt"), 0u);
    EXPECT_EQ(source->Release(u"main.nspt"), 1u);
    EXPECT_EQ(source->GetLoadState(u"main.nspt"), kNotReady);
    ASSERT_EQ(source->LoadFile(u"main.nspt", buffer), 0);
    EXPECT_EQ(FromBuffer(buffer), Stripped(*source, script));
    EXPECT_EQ(server.CountOf("/s/scripts/main.nspt?n=nk&f=main.nspt"), 2u);
    // Fetching the script again reuses the server already found: its target is counted twice, the
    // list's once.
    EXPECT_EQ(server.CountOf("/list/Game/serverlist.xml?k=nk&c=3&r=99&v=1.2"), 1u);
}

TEST_F(NetScriptSourceTest, ServersAreTriedByPriorityInShuffledOrder) {
    struct Case {
        std::vector<std::uint32_t> draws;
        std::vector<std::string> order;
    };
    // List order a(1), b(5), c(5). Draws 0, 0 shuffle it to c, a, b; draws
    // 1, 2 leave it. The stable sort by priority then puts a last.
    const Case cases[] = {
        {{0, 0}, {"/c/serverinfo.xml", "/b/serverinfo.xml", "/a/serverinfo.xml"}},
        {{1, 2}, {"/b/serverinfo.xml", "/c/serverinfo.xml", "/a/serverinfo.xml"}},
    };
    for (const Case& c : cases) {
        RoutedServer server;
        const std::uint16_t port = server.Port();
        server.Route("/list/serverlist.xml",
                     HttpReply(200, ServerList({ServerEntry(port, "a", 1), ServerEntry(port, "b", 5),
                                                ServerEntry(port, "c", 5)})));
        // Each server answers "inactive", so the search has to go through all three and the
        // requests reveal its order.
        for (const char* dir : {"a", "b", "c"})
            server.Route(std::string("/") + dir + "/serverinfo.xml", HttpReply(200, ServerInfo("inactive", "x")));
        ScriptedRandom random(c.draws);
        TableSettings net = Settings(port);
        // A recorder for this pass alone. The shared m_events would carry failures over from the
        // pass before, and WaitFor would return at once on the old one.
        EventRecorder events;
        auto source = MakeSource(&net, &random);
        source->SetNotificationCallback(events.Callback());
        source->GetStatus();
        ASSERT_TRUE(events.WaitFor(kNetEventFailed));
        // Three entries take two draws, one fewer than the number of servers.
        EXPECT_EQ(random.draws, 2);
        std::vector<std::string> targets = server.Targets();
        ASSERT_FALSE(targets.empty());
        // Drops the list request, which comes first, and leaves the information requests in the
        // order they were made.
        targets.erase(targets.begin());
        EXPECT_EQ(targets, c.order);

        EXPECT_EQ(source->GetResult(), kNoServerFound);
        EXPECT_EQ(source->RequestFile(u"main.nspt"), kNoServerFound);
        // The overall result says that no server was found, while each server keeps its own
        // reason.
        for (const auto& s : source->GetServers())
            EXPECT_EQ(s->status, kServerInactive);
        const auto failed = events.Events();
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].code, kNetEventFailed);
        EXPECT_EQ(failed[0].text, std::u16string(GetSystemErrorMessage(kNoServerFound)));
        EXPECT_EQ(failed[0].text, u"有効なスクリプトサーバーがありませんでした。");
        EXPECT_EQ(failed[0].parameter, kNoServerFound);
    }
}

TEST_F(NetScriptSourceTest, RefusedUnreadableAndDisabledServersAreSkipped) {
    RoutedServer server;
    const std::uint16_t port = server.Port();
    // The priorities differ and fall from 9 to 5, so the order of the search is fixed whatever the
    // shuffle does. The one usable server has the lowest and is reached last.
    server.Route("/list/serverlist.xml",
                 HttpReply(200, ServerList({ServerEntry(port, "refused", 9, "<method>BOGUS</method>"),
                                            ServerEntry(port, "garbage", 8), ServerEntry(port, "off", 7),
                                            ServerEntry(port, "gone", 6), ServerEntry(port, "ok", 5)})));
    // The closing tag of serverinfo is missing, so the document cannot be read even though it says
    // "active".
    server.Route("/garbage/serverinfo.xml", HttpReply(200, "<serverinfo><status>active</status>"));
    server.Route("/off/serverinfo.xml", HttpReply(200, ServerInfo("disabled", "x")));
    // "enabled" is accepted just as "active" is in the other tests.
    server.Route("/ok/serverinfo.xml", HttpReply(200, ServerInfo("enabled", "ok/scripts")));
    server.Route("/ok/scripts/main.nspt", HttpReply(200, SignedTestScript()));
    TableSettings net = Settings(port);
    auto source = MakeSource(&net);
    source->GetStatus();
    smart_ptr<unsigned char> buffer;
    ASSERT_EQ(source->LoadFile(u"main.nspt", buffer), 0);

    // "/refused" does not appear: its unknown method makes the request fail before anything is
    // sent. "/gone" does appear, as it has no route and gets a 404.
    const std::vector<std::string> expected = {"/list/serverlist.xml", "/garbage/serverinfo.xml",
                                               "/off/serverinfo.xml",  "/gone/serverinfo.xml",
                                               "/ok/serverinfo.xml",   "/ok/scripts/main.nspt"};
    EXPECT_EQ(server.Targets(), expected);
    const auto servers = source->GetServers();
    ASSERT_EQ(servers.size(), 5u);
    const std::int32_t statuses[] = {kServerRequestFailed, kServerUnreadable, kServerDisabled, kScriptNotFound, 0};
    for (std::size_t i = 0; i < servers.size(); ++i)
        EXPECT_EQ(servers[i]->status, statuses[i]) << i;
    // The position is the index in the list, so the fifth entry is 4. Its script path still holds
    // "@f", which is filled for each script.
    EXPECT_EQ(source->GetCurrentServer().position, 4u);
    EXPECT_EQ(*source->GetCurrentServer().scriptPath, u"/ok/scripts/@f");
    EXPECT_EQ(EventsOf(kNetEventReady).size(), 1u);
    EXPECT_TRUE(EventsOf(kNetEventFailed).empty());
}

TEST_F(NetScriptSourceTest, ListFailuresAreFinal) {
    struct Case {
        const char* what;
        std::string reply;
        std::int32_t code;
    };
    // A 404 and a 503 keep codes of their own, while other unexpected statuses, a redirect among
    // them, count as an unreadable list. A list that parses but holds no complete server entry has
    // a separate code.
    const Case cases[] = {
        {"not found", HttpReply(404, "no"), kScriptNotFound},
        {"unavailable", HttpReply(503, "later"), kServiceUnavailable},
        {"not a list", HttpReply(200, "<ScriptServers/>"), kListUnreadable},
        {"empty body", HttpReply(200, ""), kListUnreadable},
        {"no usable server", HttpReply(200, ServerList({"<server><hostname>h</hostname></server>"})), kListNoServer},
        {"redirected", HttpReply(302, "", "Location: /elsewhere/serverlist.xml\r\n"), kListUnreadable},
        {"unlisted status", HttpReply(418, "teapot"), kListUnreadable},
    };
    for (const Case& c : cases) {
        RoutedServer server;
        server.Route("/list/serverlist.xml", c.reply);
        TableSettings net = Settings(server.Port());
        EventRecorder events;
        auto source = MakeSource(&net);
        source->SetNotificationCallback(events.Callback());
        source->GetStatus();
        ASSERT_TRUE(events.WaitFor(kNetEventFailed)) << c.what;
        EXPECT_EQ(source->GetResult(), c.code) << c.what;
        EXPECT_EQ(source->GetStatus(), c.code) << c.what;
        EXPECT_EQ(source->RequestFile(u"main.nspt"), c.code) << c.what;
        const auto failed = events.Events();
        ASSERT_EQ(failed.size(), 1u) << c.what;
        EXPECT_EQ(failed[0].parameter, c.code) << c.what;
        EXPECT_EQ(failed[0].text, std::u16string(GetSystemErrorMessage(c.code))) << c.what;
        // One request in total: the redirect was not followed, and neither GetStatus nor
        // RequestFile asked again after the failure.
        EXPECT_EQ(server.Targets().size(), 1u) << c.what;
    }

    // Nobody listens: the socket error's code.
    TableSettings net = Settings(nettest::ClosedPort());
    auto source = MakeSource(&net);
    source->GetStatus();
    EXPECT_EQ(source->RequestFile(u"main.nspt"), kConnectionRefused);

    // The list's body stops coming: a time-out, also while it comes.
    RoutedServer server;
    const std::string list = ServerList({ServerEntry(server.Port(), "s", 1)});
    // Content-Length promises the whole list, but only 10 characters are sent before the
    // connection goes quiet. The client has begun to read a good reply and must give up by its own
    // timer.
    server.Route("/list/serverlist.xml", {Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(list.size()) +
                                               "\r\n\r\n" + list.substr(0, 10)),
                                          Hold(10000)});
    // Far below both the 10000 of the Hold and the source's wait limit, so the result is the
    // client's time-out and not kListPending.
    m_client->SetProgressTimeout(300);
    TableSettings slow = Settings(server.Port());
    auto stalled = MakeSource(&slow);
    stalled->GetStatus();
    EXPECT_EQ(stalled->RequestFile(u"main.nspt"), kTimedOut);
}

TEST_F(NetScriptSourceTest, EmptyHostNameRefusesTheListRequest) {
    TableSettings net = Settings(nettest::ClosedPort());
    net[u"HostName"] = u"";
    auto source = MakeSource(&net);
    ASSERT_EQ(source->IsEnabled(), 1u);
    // No request can be started, so GetStatus itself already returns the failure instead of a
    // pending state.
    EXPECT_NO_THROW(EXPECT_EQ(source->GetStatus(), kListRequestFailed));
    EXPECT_EQ(source->RequestFile(u"main.nspt"), kListRequestFailed);
    // Read without waiting: the failure event has to be recorded by the time the calls above
    // return, and just once although both report the error.
    const auto failed = EventsOf(kNetEventFailed);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].parameter, kListRequestFailed);
    EXPECT_EQ(failed[0].text, u"スクリプトサーバーリストの取得要求に失敗しました。");
}

TEST_F(NetScriptSourceTest, ScriptFailuresAreRememberedOrRetried) {
    RoutedServer server;
    RouteOneServer(server);
    server.Route("/s/scripts/missing.nspt", HttpReply(404, "no"));
    // The first request gets a 503 and the next one the script, so a second attempt can succeed.
    server.RouteSequence("/s/scripts/busy.nspt",
                         {{Send(HttpReply(503, "later"))}, {Send(HttpReply(200, SignedTestScript(3)))}});
    auto tampered = SignedTestScript(4);
    // Flips one bit behind the header. The length and the header stay as they were, so it is the
    // signature check that has to notice the change.
    tampered[kScriptFileHeaderSize + 2] ^= 0x01;
    server.Route("/s/scripts/tampered.nspt", HttpReply(200, tampered));
    server.Route("/s/scripts/unsigned.nspt", HttpReply(200, UnsignedTestScript()));
    server.Route("/s/scripts/short.nspt", HttpReply(200, std::string("SideroScriptFile")));
    TableSettings net = Settings(server.Port());
    auto source = MakeSource(&net);
    source->GetStatus();
    smart_ptr<unsigned char> buffer;

    EXPECT_EQ(source->LoadFile(u"missing.nspt", buffer), kScriptNotFound);
    EXPECT_TRUE(buffer.IsEmpty());
    EXPECT_EQ(source->GetLoadState(u"missing.nspt"), kScriptNotFound);
    // A 404 is remembered: asking again returns the same code, and the count below stays at one
    // request.
    EXPECT_EQ(source->RequestFile(u"missing.nspt"), kScriptNotFound);
    EXPECT_EQ(server.CountOf("/s/scripts/missing.nspt"), 1u);

    EXPECT_EQ(source->LoadFile(u"busy.nspt", buffer), kServiceUnavailable);
    // A 503 is not remembered, so the same call fetches again and gets the script.
    EXPECT_EQ(source->LoadFile(u"busy.nspt", buffer), 0);
    EXPECT_FALSE(buffer.IsEmpty());
    EXPECT_EQ(server.CountOf("/s/scripts/busy.nspt"), 2u);

    const std::pair<const char16_t*, std::int32_t> bad[] = {
        {u"tampered.nspt", static_cast<std::int32_t>(ScriptFileError::BadSignature)},
        {u"unsigned.nspt", static_cast<std::int32_t>(ScriptFileError::NoSignature)},
        {u"short.nspt", 0},
    };
    for (const auto& [name, code] : bad) {
        const std::int32_t r = source->LoadFile(name, buffer);
        EXPECT_LT(r, 0) << Ascii(name);
        if (code != 0) {
            EXPECT_EQ(r, code) << Ascii(name);
        }
        // A rejected script is remembered with the code LoadFile gave, and both calls here return
        // it.
        EXPECT_EQ(source->GetLoadState(name), r) << Ascii(name);
        EXPECT_EQ(source->RequestFile(name), r) << Ascii(name);
    }

    const auto failed = EventsOf(kNetEventScriptFailed);
    // One each for missing, busy, tampered, unsigned and short. Repeating a remembered failure
    // adds no event, and the one received script is the second answer for busy.
    ASSERT_EQ(failed.size(), 5u);
    EXPECT_EQ(failed[0].text, u"missing.nspt");
    EXPECT_EQ(failed[0].parameter, kScriptNotFound);
    EXPECT_EQ(failed[1].text, u"busy.nspt");
    EXPECT_EQ(failed[1].parameter, kServiceUnavailable);
    EXPECT_EQ(failed[2].text, u"tampered.nspt");
    EXPECT_EQ(EventsOf(kNetEventScriptReceived).size(), 1u);
}

TEST_F(NetScriptSourceTest, LoadFileWaitsForARunningFetch) {
    RoutedServer server;
    RouteOneServer(server);
    const auto script = SignedTestScript(9);
    // The pause keeps the fetch running while the next calls are made, so they meet a request that
    // is still out.
    server.Route("/s/scripts/slow.nspt", {Pause(300), Send(HttpReply(200, script))});
    TableSettings net = Settings(server.Port());
    auto source = MakeSource(&net);
    source->GetStatus();
    // 1 means that the fetch is under way. The second call returns the same and joins it, and so
    // does LoadFile, since the server sees a single request.
    EXPECT_EQ(source->RequestFile(u"slow.nspt"), 1);
    EXPECT_EQ(source->RequestFile(u"slow.nspt"), 1);
    EXPECT_EQ(source->GetLoadState(u"slow.nspt"), kNotReady);
    smart_ptr<unsigned char> buffer;
    ASSERT_EQ(source->LoadFile(u"slow.nspt", buffer), 0);
    EXPECT_EQ(FromBuffer(buffer), Stripped(*source, script));
    EXPECT_EQ(server.CountOf("/s/scripts/slow.nspt"), 1u);
}

TEST_F(NetScriptSourceTest, WaitsAreBounded) {
    {
        // The list server never answers.
        RoutedServer server;
        server.Route("/list/serverlist.xml", {Hold(5000)});
        TableSettings net = Settings(server.Port());
        auto source = MakeSource(&net);
        // Much shorter than the Hold, so both calls below must return while the list is still
        // outstanding.
        source->SetWaitLimit(200);
        EXPECT_EQ(source->GetStatus(), kListPending);
        smart_ptr<unsigned char> buffer;
        EXPECT_EQ(source->LoadFile(u"main.nspt", buffer), kListPending);
        EXPECT_EQ(source->RequestFile(u"main.nspt"), kListPending);
        // The destructor cancels the request still out.
    }
    // A script that comes too late for LoadFile still lands.
    RoutedServer server;
    RouteOneServer(server);
    const auto script = SignedTestScript(5);
    server.Route("/s/scripts/late.nspt", {Pause(700), Send(HttpReply(200, script))});
    TableSettings net = Settings(server.Port());
    auto source = MakeSource(&net);
    source->GetStatus();
    // The result 1 shows that the search is over, so the short limit set next applies to the
    // script alone. other.nspt has no route and ends in a failed event, which cannot satisfy the
    // wait for a received script below.
    ASSERT_EQ(source->RequestFile(u"other.nspt"), 1); // waits for the search
    source->SetWaitLimit(100);
    smart_ptr<unsigned char> buffer;
    // The limit of 100 runs out well before the 700 of the pause. This time-out ends the waiting
    // and not the fetch: the state stays kNotReady and RequestFile still reports it as running.
    EXPECT_EQ(source->LoadFile(u"late.nspt", buffer), kTimedOut);
    EXPECT_EQ(source->GetLoadState(u"late.nspt"), kNotReady);
    EXPECT_EQ(source->RequestFile(u"late.nspt"), 1);
    ASSERT_TRUE(m_events.WaitFor(kNetEventScriptReceived));
    EXPECT_EQ(source->GetLoadState(u"late.nspt"), 0);
    EXPECT_EQ(source->LoadFile(u"late.nspt", buffer), 0);
    EXPECT_EQ(FromBuffer(buffer), Stripped(*source, script));
    // The late reply belongs to the first request; none of the calls in between started another.
    EXPECT_EQ(server.CountOf("/s/scripts/late.nspt"), 1u);
}

TEST_F(NetScriptSourceTest, CutOrBrokenBodiesAreNotVerified) {
    RoutedServer server;
    RouteOneServer(server);
    // Larger than the client collects: it reports the body as cut.
    const std::string big(static_cast<std::size_t>(kHttpMaxCollectedBody) + 16, 'x');
    server.Route("/s/scripts/big.nspt", HttpReply(200, big));
    server.Route("/s/scripts/broken.nspt", HttpReply(200, std::string(100000, 'y')));
    // The client gets the address of this local table, so the table must live longer than the
    // client.
    const CWinsockLibrary::FunctionTable table = nettest::FaultySockets::Make(m_library.functions);
    nettest::FaultySockets::Arm(-1);
    // Replaced before the source is made, because the source keeps the plain pointer it receives.
    m_client = std::make_unique<CHttpClient>(&table);
    TableSettings net = Settings(server.Port());
    auto source = MakeSource(&net);
    source->GetStatus();
    smart_ptr<unsigned char> buffer;
    EXPECT_EQ(source->LoadFile(u"big.nspt", buffer), kLoadFailed);
    // The connection resets in the middle of the body.
    nettest::FaultySockets::Arm(30000);
    EXPECT_EQ(source->LoadFile(u"broken.nspt", buffer), kLoadFailed);
    // The fault setting is static and shared, so it is put back for whatever uses these sockets
    // next.
    nettest::FaultySockets::Arm(-1);
    const auto failed = EventsOf(kNetEventScriptFailed);
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0].parameter, kLoadFailed);
    EXPECT_EQ(failed[1].parameter, kLoadFailed);
    // The source goes first because it uses the client, then the client because it uses the table.
    // m_client belongs to the fixture and would otherwise outlive the local table.
    source.reset();
    m_client.reset();
}

// The network-script set as the application reads it, from a table of texts.
smart_ptr<CSettingSet> NetSetFrom(TableSettings& values) {
    smart_ptr<CSettingSet> set(new CSettingSet(NetSettingDefs, 0, kNetSettingEnd));
    EXPECT_TRUE(set->LoadWith([&values](SettingValue& value, const char16_t*, const SettingDef& row, SettingType type) {
        std::u16string text;
        const bool found = values.GetSettingText(row.name, text);
        return ParseSettingValue(value, row, type, found ? text.c_str() : nullptr, nullptr);
    }));
    return set;
}

// Ends with CRLF, as HttpReply needs for its extra headers.
const std::string kDigestChallenge = "WWW-Authenticate: Digest realm=\"scripts\", nonce=\"abc123\", qop=\"auth\"\r\n";

TEST_F(NetScriptSourceTest, CredentialsAndKeysStaySecret) {
    RoutedServer server;
    // The key is part of the path because FilePath below is "/list/@n/@f".
    const std::string listTarget = "/list/netkey-4711/serverlist.xml";
    // The first request gets the challenge and the second, which must carry the answer, gets the
    // list. That list brings credentials of its own for the server entry.
    server.RouteSequence(listTarget,
                         {{Send(HttpReply(401, "", kDigestChallenge))},
                          {Send(HttpReply(200, ServerList({ServerEntry(server.Port(), "s", 1,
                                                                       "<username>list-user</username>"
                                                                       "<password>list-pass-77</password>")})))}});
    // The script path "/s/@n/@f" becomes "/s/netkey-4711/main.nspt" for the first script.
    server.Route("/s/serverinfo.xml", HttpReply(200, ServerInfo("active", "s/@n")));
    server.Route("/s/netkey-4711/main.nspt", HttpReply(200, SignedTestScript()));
    server.Route("/s/netkey-4711/gone.nspt", HttpReply(404, ""));
    TableSettings values = Settings(server.Port());
    values[u"UserName"] = u"player-login";
    values[u"Password"] = u"hunter2-secret";
    values[u"NetKeyString"] = u"netkey-4711";
    values[u"FilePath"] = u"/list/@n/@f";
    smart_ptr<CSettingSet> set = NetSetFrom(values);
    CSettingSetNamedReader reader(set);
    auto source = MakeSource(&reader);
    source->GetStatus();
    smart_ptr<unsigned char> buffer;
    ASSERT_EQ(source->LoadFile(u"main.nspt", buffer), 0);
    // A failing script is included on purpose, so that the text of a failure event is searched for
    // secrets too.
    EXPECT_EQ(source->LoadFile(u"gone.nspt", buffer), kScriptNotFound);
    // Closed before the checks, so the requests and events examined below cover the source's whole
    // life.
    source.reset();

    // The list server asked, and the second request answered the challenge.
    EXPECT_EQ(server.CountOf(listTarget), 2u);
    const auto requests = server.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_NE(requests[1].find("Authorization: Digest username=\"player-login\""), std::string::npos);
    // Just the two passwords are searched for in the requests. Digest sends the user name in the
    // clear, and the key is part of the requested path, so both are bound to appear there.
    const char* secrets[] = {"hunter2-secret", "list-pass-77"};
    for (const std::string& r : requests)
        for (const char* secret : secrets)
            EXPECT_EQ(r.find(secret), std::string::npos);

    // Events and the log must show none of the five values, user names and key included.
    const std::u16string all[] = {u"player-login", u"hunter2-secret", u"netkey-4711", u"list-user", u"list-pass-77"};
    for (const SourceEvent& e : m_events.Events())
        for (const std::u16string& secret : all)
            EXPECT_EQ(e.text.find(secret), std::u16string::npos) << e.code;
    const std::u16string log = set->FormatForLog();
    for (const std::u16string& secret : all)
        EXPECT_EQ(log.find(secret), std::u16string::npos);
    // Masked settings keep their name and show a row of asterisks in place of the value.
    EXPECT_NE(log.find(u"Password=********"), std::u16string::npos);
    EXPECT_NE(log.find(u"UserName=********"), std::u16string::npos);
    EXPECT_NE(log.find(u"NetKeyString=********"), std::u16string::npos);
}

TEST_F(NetScriptSourceTest, AUserNameWithoutPasswordIsDropped) {
    RoutedServer server;
    server.Route("/list/serverlist.xml", HttpReply(401, "", kDigestChallenge));
    TableSettings net = Settings(server.Port());
    // The password stays empty from Settings(), so the challenge goes unanswered: the server sees
    // one request and the 401 becomes the final result.
    net[u"UserName"] = u"player-login";
    auto source = MakeSource(&net);
    source->GetStatus();
    EXPECT_EQ(source->RequestFile(u"main.nspt"), kScriptAuthFailed);
    EXPECT_EQ(server.CountOf("/list/serverlist.xml"), 1u);
}

TEST_F(NetScriptSourceTest, BasicAnswersOnlyWhenAllowed) {
    for (const bool allowed : {false, true}) {
        RoutedServer server;
        // Both passes offer the list on a second request. Whether that request is made is what the
        // setting decides.
        server.RouteSequence("/list/serverlist.xml",
                             {{Send(HttpReply(401, "", "WWW-Authenticate: Basic realm=\"r\"\r\n"))},
                              {Send(HttpReply(200, ServerList({ServerEntry(server.Port(), "s", 1)})))}});
        server.Route("/s/serverinfo.xml", HttpReply(200, ServerInfo("active", "s")));
        TableSettings net = Settings(server.Port());
        net[u"UserName"] = u"u";
        net[u"Password"] = u"p";
        net[u"AllowBasicAuth"] = allowed ? u"1" : u"0";
        auto source = MakeSource(&net);
        source->GetStatus();
        // When allowed, the search succeeds and 1 reports a started fetch; how the script itself
        // ends does not matter here. When not allowed, no second request is made and the search
        // ends with the authentication error.
        EXPECT_EQ(source->RequestFile(u"main.nspt"), allowed ? 1 : kScriptAuthFailed);
        EXPECT_EQ(server.CountOf("/list/serverlist.xml"), allowed ? 2u : 1u);
    }
}

// A signed script that Apache's CGI sends with chunked framing.
TEST_F(NetScriptSourceTest, FetchesFromApacheThroughAChunkedCgi) {
    nettest::ApacheServer apache;
    ASSERT_TRUE(apache.Started()) << apache.Error();
    const auto script = SignedTestScript(9);
    apache.WriteFile("list/serverlist.xml", ServerList({ServerEntry(apache.Port(), "s", 1)}));
    // The script path runs through the CGI: main.nspt is requested as
    // "/cgi/nph-chunked.cgi/scripts/main.nspt", while the file is written to "scripts/main.nspt".
    apache.WriteFile("s/serverinfo.xml", ServerInfo("active", "cgi/nph-chunked.cgi/scripts"));
    apache.WriteFile("scripts/main.nspt", std::string(script.begin(), script.end()));
    TableSettings net = Settings(apache.Port());
    auto source = MakeSource(&net);
    smart_ptr<unsigned char> buffer;
    source->GetStatus();
    ASSERT_EQ(source->LoadFile(u"main.nspt", buffer), 0);
    EXPECT_EQ(FromBuffer(buffer), Stripped(*source, script));
}

// Globals, because the hook and the replaced socket function are plain function pointers that
// cannot carry a test's state. The two flags are atomic since the source's worker and the test's
// threads both use them.
std::atomic<int> g_closingShutdowns{0};
std::atomic<bool> g_closingListRead{false};
int (*g_closingRealShutdown)(CWinsockLibrary::SOCKET, int) = nullptr;

// Stands in for the table's Shutdown: it counts the call, which releases WaitForTheCancel, and
// then passes it on to the real function.
int CountingShutdown(CWinsockLibrary::SOCKET s, int how) {
    ++g_closingShutdowns;
    return g_closingRealShutdown(s, how);
}

// Holds the worker between reading the list and using it until the closing
// source has cancelled its requests (the first shutdown of a socket).
void WaitForTheCancel(void*) {
    g_closingListRead = true;
    // Bounded to 5000 steps of at least a millisecond, so the worker goes on even if no socket is
    // ever shut down.
    for (int i = 0; i < 5000 && g_closingShutdowns == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(NetScriptSourceTest, AClosingSourceQueuesNoMoreRequests) {
    // A server of its own for the information request, so a single connection to it proves that
    // the search went on after closing.
    nettest::TestServer info([](std::size_t, const std::string&) { return nettest::Script{Send(HttpReply(404, ""))}; },
                             1);
    RoutedServer server;
    server.Route("/list/serverlist.xml", HttpReply(200, ServerList({ServerEntry(info.Port(), "s", 1)})));
    CWinsockLibrary::FunctionTable table = m_library.functions;
    // Saved before the entry is replaced; taken afterwards, it would point at CountingShutdown,
    // which would then call itself.
    g_closingRealShutdown = table.Shutdown;
    g_closingShutdowns = 0;
    g_closingListRead = false;
    table.Shutdown = &CountingShutdown;
    m_client = std::make_unique<CHttpClient>(&table);

    TableSettings net = Settings(server.Port());
    // Filled by hand because MakeSource does not set listReadHook. The hook has to be in place
    // when the source is constructed.
    NetworkScriptServices services;
    services.client = m_client.get();
    services.random = &m_random;
    services.netScriptSettings = &net;
    services.systemSettings = &m_system;
    services.userSettings = &m_user;
    services.listReadHook = &WaitForTheCancel;
    auto source = std::make_unique<CNetworkScriptSource>(services);
    source->GetStatus();
    // Waits until the worker is inside the hook. Closing earlier could cancel the list request
    // itself, and the moment between reading the list and using it would not be tested.
    for (int i = 0; i < 5000 && !g_closingListRead; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(g_closingListRead);
    // The destructor runs while the worker holds the list it has read.
    std::thread closing([&] { source.reset(); });
    closing.join();
    // Had the search gone on, its information request would reach the server.
    EXPECT_FALSE(info.WaitForConnections(1, 1000));
    // The client points at the local function table and has to go before the table does.
    m_client.reset();
}

// The codes are defined in two places, here for the source and there for the application's error
// table. This fails when one side is renumbered without the other.
TEST(NetScriptCodes, MatchTheApplicationTable) {
    EXPECT_EQ(kDisabled, SYSERR_NET_SCRIPTS_DISABLED);
    EXPECT_EQ(kNoServerFound, SYSERR_NO_SERVER_FOUND);
    EXPECT_EQ(kServerUnknown, SYSERR_SERVER_STATUS_UNKNOWN);
    EXPECT_EQ(kServerDisabled, SYSERR_SERVER_DISABLED);
    EXPECT_EQ(kScriptRequestFailed, SYSERR_SCRIPT_REQUEST_FAILED);
    EXPECT_EQ(kServerProcessingError, SYSERR_SERVER_PROCESSING_ERROR);
    EXPECT_EQ(kHostNotFound, SYSERR_SERVER_NOT_FOUND);
    EXPECT_EQ(kNotReady, static_cast<std::int32_t>(ScriptFileError::NotReady));
    EXPECT_EQ(kLoadFailed, static_cast<std::int32_t>(ScriptFileError::LoadFailed));
}

} // namespace

} // namespace netscrtest
