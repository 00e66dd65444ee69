// The server list and server information documents, request templates and
// the mapping of HTTP statuses to result codes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/settings/named_setting_reader.h"
#include "network/scripts/net_script_codes.h"
#include "network/scripts/script_server.h"

namespace netscrtest {

namespace {

using namespace net_script_code;

// The text is taken byte for byte; with bom set, the three bytes of the UTF-8 byte-order mark go
// in front.
std::vector<unsigned char> Utf8Bytes(const std::string& text, bool bom = false) {
    std::vector<unsigned char> bytes;
    if (bom)
        bytes = {0xEF, 0xBB, 0xBF};
    for (const char c : text)
        bytes.push_back(static_cast<unsigned char>(c));
    return bytes;
}

// ASCII text as UTF-16 with its byte-order mark.
std::vector<unsigned char> Utf16Bytes(const std::string& text, bool bigEndian) {
    // The mark is U+FEFF in the chosen byte order, which is how a reader can tell the two orders
    // apart.
    std::vector<unsigned char> bytes =
        bigEndian ? std::vector<unsigned char>{0xFE, 0xFF} : std::vector<unsigned char>{0xFF, 0xFE};
    for (const char c : text) {
        // Each character becomes one 16-bit unit with a zero high byte: 'A' (0x41) is 00 41 in
        // big-endian and 41 00 in little-endian order. This holds for ASCII only.
        const auto u = static_cast<unsigned char>(c);
        if (bigEndian) {
            bytes.push_back(0);
            bytes.push_back(u);
        } else {
            bytes.push_back(u);
            bytes.push_back(0);
        }
    }
    return bytes;
}

// Nothing is checked or added, so a case can build a server that lacks a required element.
std::string ServerXml(const std::string& children) {
    return "<server>" + children + "</server>";
}

// The least a server needs to be accepted: a host and an info path. Tests put it before or after a
// doubtful server to see whether reading went on.
const std::string kComplete = "<hostname>a.example</hostname><infopath>/@f</infopath>";

// The status defaults to 200 so that most tests deal only with the document. The agent given here
// is the one expected later for servers that name none.
std::int32_t ReadList(const std::vector<unsigned char>& bytes, ScriptServerList& servers, std::uint32_t status = 200) {
    return ReadServerList(status, bytes.data(), bytes.size(), u"Default Agent", servers);
}

// Cuts each unit to one char, so it is fit only for ASCII; here it serves host comparisons and
// failure messages.
std::string ToAscii(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

} // namespace

// The root must be the only top-level element and be spelled in lower case. Servers are taken in
// order up to the first unusable one, which ends the list instead of being skipped; those before
// it are kept. If none was taken the outcome is kListNoServer, and a document that is not a list
// gives kListUnreadable.
TEST(ServerListDocument, WhichDocumentsAndServersCount) {
    struct Case {
        const char* what;
        std::string xml;
        std::int32_t outcome;
        std::vector<std::string> hosts;
    };
    // In the https case a.example is kept, c.example ends the reading, and d.example is lost
    // although it is complete. An incomplete server in first place leaves no hosts even with a
    // good one behind it. Foreign elements between servers do no harm, and "HTTP" in capitals is
    // as good as "http".
    const Case cases[] = {
        {"one server", "<scriptservers>" + ServerXml(kComplete) + "</scriptservers>", 0, {"a.example"}},
        {"declaration and comment",
         "<?xml version=\"1.0\"?><!-- c --><scriptservers>" + ServerXml(kComplete) + "</scriptservers>",
         0,
         {"a.example"}},
        {"root in capitals", "<ScriptServers>" + ServerXml(kComplete) + "</ScriptServers>", kListUnreadable, {}},
        {"two top-level elements",
         "<scriptservers>" + ServerXml(kComplete) + "</scriptservers><other/>",
         kListUnreadable,
         {}},
        {"two lists", "<scriptservers/><scriptservers/>", kListUnreadable, {}},
        {"not XML", "this is no document <", kListUnreadable, {}},
        {"no servers", "<scriptservers><other>x</other></scriptservers>", kListNoServer, {}},
        {"server without infopath first",
         "<scriptservers>" + ServerXml("<hostname>b.example</hostname>") + ServerXml(kComplete) + "</scriptservers>",
         kListNoServer,
         {}},
        {"server without hostname first",
         "<scriptservers>" + ServerXml("<infopath>/x</infopath>") + ServerXml(kComplete) + "</scriptservers>",
         kListNoServer,
         {}},
        {"https after a complete one",
         "<scriptservers>" + ServerXml(kComplete) +
             ServerXml("<protocol>https</protocol><hostname>c.example</hostname><infopath>/</infopath>") +
             ServerXml("<hostname>d.example</hostname><infopath>/</infopath>") + "</scriptservers>",
         0,
         {"a.example"}},
        {"protocol in capitals",
         "<scriptservers>" + ServerXml("<protocol>HTTP</protocol>" + kComplete) + "</scriptservers>",
         0,
         {"a.example"}},
        {"empty texts count as present",
         "<scriptservers>" + ServerXml("<hostname></hostname><infopath/>") + "</scriptservers>",
         0,
         {""}},
        {"other elements between servers",
         "<scriptservers><note>n</note>" + ServerXml(kComplete) + "<x/>" +
             ServerXml("<hostname>e.example</hostname><infopath>/</infopath>") + "</scriptservers>",
         0,
         {"a.example", "e.example"}},
        {"the later element wins",
         "<scriptservers>" + ServerXml("<hostname>x</hostname>" + kComplete) + "</scriptservers>",
         0,
         {"a.example"}},
    };
    for (const Case& c : cases) {
        // A list of its own for each case, so that hosts from an earlier document cannot be
        // counted.
        ScriptServerList servers;
        EXPECT_EQ(ReadList(Utf8Bytes(c.xml), servers), c.outcome) << c.what;
        std::vector<std::string> hosts;
        // An absent host gets a visible marker, because an empty host is a valid result and must
        // not be confused with it.
        for (const auto& s : servers)
            hosts.push_back(s->host ? ToAscii(*s->host) : "(absent)");
        EXPECT_EQ(hosts, c.hosts) << c.what;
    }
}

// Four servers in one list: one with the required elements only, one with all fields set, one with
// words in place of numbers, and one with a signed priority.
TEST(ServerListDocument, FieldsAndDefaults) {
    ScriptServerList servers;
    // The blank before 8080 is deliberate: leading space does not spoil the number. "Http" tests
    // that mixed case is accepted and also kept as written.
    const std::string xml = "<scriptservers>" + ServerXml(kComplete) +
                            ServerXml("<priority>-3</priority><portnum> 8080</portnum><protocol>Http</protocol>"
                                      "<method>POST</method><useragent>Agent/2</useragent>"
                                      "<hostname>b.example</hostname><username>u</username>"
                                      "<password>p</password><infopath>/i/@f</infopath>"
                                      "<infoquery>q=@n</infoquery>") +
                            ServerXml("<priority>high</priority><portnum>none</portnum>" + kComplete) +
                            ServerXml("<priority>+7</priority>" + kComplete) + "</scriptservers>";
    // ASSERT stops the test here, since the lines below index the list and would read past its end
    // after a failure.
    ASSERT_EQ(ReadList(Utf8Bytes(xml), servers), 0);
    ASSERT_EQ(servers.size(), 4u);
    const ScriptServerInfo& d = *servers[0];
    // Nothing in the list document tells a server's state, so an entry starts as unknown.
    EXPECT_EQ(d.status, kServerUnknown);
    EXPECT_EQ(d.priority, 0);
    // A missing port gives 80, unlike the port that is present but unreadable in the third server,
    // which gives 0.
    EXPECT_EQ(d.port, 80u);
    EXPECT_EQ(d.protocol, u"http");
    EXPECT_EQ(d.method, u"GET");
    EXPECT_EQ(d.userAgent, u"Default Agent");
    // Optional texts stay unset when their element is missing. That is distinct from an element
    // without text, which counts as present.
    EXPECT_FALSE(d.userName);
    EXPECT_FALSE(d.password);
    EXPECT_FALSE(d.infoQuery);
    // Placeholders such as @f are stored as they are; reading the list does not expand them.
    EXPECT_EQ(*d.infoPath, u"/@f");

    const ScriptServerInfo& f = *servers[1];
    EXPECT_EQ(f.priority, -3);
    EXPECT_EQ(f.port, 8080u);
    // The protocol is compared without regard to case, but the text is not normalized to "http".
    EXPECT_EQ(f.protocol, u"Http");
    EXPECT_EQ(f.method, u"POST");
    EXPECT_EQ(f.userAgent, u"Agent/2");
    EXPECT_EQ(*f.host, u"b.example");
    EXPECT_EQ(*f.userName, u"u");
    EXPECT_EQ(*f.password, u"p");
    EXPECT_EQ(*f.infoPath, u"/i/@f");
    EXPECT_EQ(*f.infoQuery, u"q=@n");

    // A word is no number: priority 0, and port 0 which the client sends to 80.
    EXPECT_EQ(servers[2]->priority, 0);
    EXPECT_EQ(servers[2]->port, 0u);
    // An explicit plus sign is accepted just as the minus sign in -3 is.
    EXPECT_EQ(servers[3]->priority, 7);
}

TEST(ServerListDocument, EncodingsByByteOrderMark) {
    const std::string xml = "<scriptservers>" + ServerXml(kComplete) + "</scriptservers>";
    // Both bodies hold the same list, one as UTF-8 with its mark and one as little-endian UTF-16,
    // so they must give the same host. The mark must not get in the way of finding the root
    // element.
    const std::vector<unsigned char> bodies[] = {Utf8Bytes(xml, true), Utf16Bytes(xml, false)};
    for (const auto& body : bodies) {
        ScriptServerList servers;
        ASSERT_EQ(ReadList(body, servers), 0);
        ASSERT_EQ(servers.size(), 1u);
        EXPECT_EQ(*servers[0]->host, u"a.example");
    }
    // The XML reader takes no big-endian text.
    ScriptServerList servers;
    EXPECT_EQ(ReadList(Utf16Bytes(xml, true), servers), kListUnreadable);
}

TEST(ServerListDocument, RepliesWithoutAListAndControlBytes) {
    const std::string xml = "<scriptservers>" + ServerXml(kComplete) + "</scriptservers>";
    ScriptServerList servers;
    // The body is a good list, so the 404 alone must cause the refusal.
    EXPECT_EQ(ReadList(Utf8Bytes(xml), servers, 404), kListUnreadable);
    // Null with size 0 is a reply without a body; it has to be refused, not read.
    EXPECT_EQ(ReadServerList(200, nullptr, 0, u"", servers), kListUnreadable);
    EXPECT_TRUE(servers.empty());

    // A value that goes into a header line must not carry a line break or
    // another control byte; such a server ends the list like one without host.
    const char* fields[] = {"hostname", "useragent", "method", "username", "password"};
    // One value for each sort of control byte: a line break, a tab, 0x7F and 0x01. The tab counts
    // too, although it is harmless in ordinary text.
    const char* values[] = {"a\r\nX-Evil: 1", "tab\there", "del\x7f", "nul\x01"};
    // Five fields with four values make 20 combinations, and each is read twice: between two good
    // servers and alone.
    for (const char* field : fields) {
        for (const char* value : values) {
            // This element is put behind a complete set of fields, so for "hostname" it is the
            // second one. Since the later element wins, the bad text is the one that would be
            // used.
            const std::string bad = std::string("<") + field + ">" + value + "</" + field + ">";
            const std::string body = "<scriptservers>" + ServerXml(kComplete) +
                                     ServerXml("<hostname>h</hostname><infopath>/</infopath>" + bad) +
                                     ServerXml(kComplete) + "</scriptservers>";
            ScriptServerList list;
            // The server before the bad one is kept, so the outcome is still 0, but the good one
            // after it is no longer read.
            EXPECT_EQ(ReadList(Utf8Bytes(body), list), 0) << field << value;
            EXPECT_EQ(list.size(), 1u) << field << value;
            // With no good server in front the same element leaves the list empty, which turns the
            // outcome into kListNoServer.
            ScriptServerList alone;
            EXPECT_EQ(
                ReadList(Utf8Bytes("<scriptservers>" + ServerXml("<hostname>h</hostname><infopath>/</infopath>" + bad) +
                                   "</scriptservers>"),
                         alone),
                kListNoServer)
                << field << value;
        }
    }
}

// A usable document needs exactly one status element and a script path, in either order. The
// status words are matched in lower case only. As long as these conditions are not met, the result
// is kServerUnreadable, which is also what an unknown word leaves behind.
TEST(ServerInfoDocument, StatusWordsAndWhatEndsTheReading) {
    struct Case {
        const char* what;
        std::string xml;
        std::int32_t status;
    };
    const std::string path = "<scriptpath>/s/@f</scriptpath>";
    // "active" and "enabled" both give 0, while "inactive" and "disabled" have codes of their own.
    // Some cases come in both orders because reading runs from front to back: a bad word before
    // the path stops the path from being read, and one after it must still not yield 0. A second
    // status element is refused even when it repeats the first.
    const Case cases[] = {
        {"active", "<serverinfo><status>active</status>" + path + "</serverinfo>", 0},
        {"enabled", "<serverinfo>" + path + "<status>enabled</status></serverinfo>", 0},
        {"inactive", "<serverinfo><status>inactive</status>" + path + "</serverinfo>", kServerInactive},
        {"disabled after the path", "<serverinfo>" + path + "<status>disabled</status></serverinfo>", kServerDisabled},
        {"Active in capitals ends the reading", "<serverinfo><status>Active</status>" + path + "</serverinfo>",
         kServerUnreadable},
        {"an unknown word after the path keeps the status",
         "<serverinfo>" + path + "<status>maybe</status></serverinfo>", kServerUnreadable},
        {"enabled without a script path", "<serverinfo><status>enabled</status></serverinfo>", kServerUnreadable},
        {"two status elements", "<serverinfo><status>active</status><status>active</status>" + path + "</serverinfo>",
         kServerUnreadable},
        {"two status elements, path first",
         "<serverinfo>" + path + "<status>active</status><status>active</status></serverinfo>", kServerUnreadable},
        {"no status", "<serverinfo>" + path + "</serverinfo>", kServerUnreadable},
        {"an empty script path counts", "<serverinfo><status>active</status><scriptpath/></serverinfo>", 0},
        {"root in capitals", "<ServerInfo><status>active</status>" + path + "</ServerInfo>", kServerUnreadable},
        {"two top-level elements", "<serverinfo><status>active</status>" + path + "</serverinfo><x/>",
         kServerUnreadable},
        {"a server list", "<scriptservers/>", kServerUnreadable},
        {"header line break", "<serverinfo><status>active</status>" + path + "<useragent>a\nb</useragent></serverinfo>",
         kServerUnreadable},
        {"control byte in a password",
         "<serverinfo><status>active</status>" + path + "<password>p\x01</password></serverinfo>", kServerUnreadable},
        {"control byte in the method",
         "<serverinfo><method>GET\r</method><status>active</status>" + path + "</serverinfo>", kServerUnreadable},
    };
    for (const Case& c : cases) {
        CurrentScriptServer current;
        // Reset gives the starting state for a read: the position in the server list and the agent
        // to use when the document names none.
        current.Reset(0, u"List Agent");
        const auto bytes = Utf8Bytes(c.xml);
        EXPECT_EQ(ReadServerInfo(200, bytes.data(), bytes.size(), current), c.status) << c.what;
    }
}

TEST(ServerInfoDocument, FieldsDefaultsAndReplies) {
    CurrentScriptServer current;
    // Position 2 differs from the usual 0, so the check below shows that reading a document does
    // not touch it.
    current.Reset(2, u"List Agent");
    const auto plain = Utf8Bytes("<serverinfo><status>active</status><scriptpath>/s/@f</scriptpath></serverinfo>");
    // ASSERT, because scriptPath is dereferenced below and is unset if the read failed.
    ASSERT_EQ(ReadServerInfo(200, plain.data(), plain.size(), current), 0);
    EXPECT_EQ(current.position, 2u);
    EXPECT_EQ(current.method, u"GET");
    // Without a useragent element the agent handed to Reset stays in force.
    EXPECT_EQ(current.userAgent, u"List Agent");
    EXPECT_FALSE(current.userName);
    EXPECT_FALSE(current.password);
    EXPECT_FALSE(current.scriptQuery);
    EXPECT_EQ(*current.scriptPath, u"/s/@f");

    // The object is used again, so Reset must come first to clear what the previous document
    // filled in.
    current.Reset(0, u"List Agent");
    // This document is little-endian UTF-16, so the encoding is covered here as well. The unknown
    // element "extra" at its end is passed over without spoiling the result.
    const auto full = Utf16Bytes("<serverinfo><method>POST</method><useragent>Doc Agent</useragent>"
                                 "<username>du</username><password>dp</password><status>enabled</status>"
                                 "<scriptpath>/p</scriptpath><scriptquery>k=@n</scriptquery><extra>1</extra>"
                                 "</serverinfo>",
                                 false);
    ASSERT_EQ(ReadServerInfo(200, full.data(), full.size(), current), 0);
    EXPECT_EQ(current.method, u"POST");
    EXPECT_EQ(current.userAgent, u"Doc Agent");
    EXPECT_EQ(*current.userName, u"du");
    EXPECT_EQ(*current.password, u"dp");
    EXPECT_EQ(*current.scriptQuery, u"k=@n");

    // The previous read left "/p" as the script path. The last check of this test finds it unset,
    // so Reset must have cleared it, and neither failed read may put one back.
    current.Reset(0, u"List Agent");
    // The same bytes were accepted above with status 200; only the 404 makes them unreadable.
    EXPECT_EQ(ReadServerInfo(404, plain.data(), plain.size(), current), kServerUnreadable);
    EXPECT_EQ(ReadServerInfo(200, nullptr, 0, current), kServerUnreadable);
    EXPECT_FALSE(current.scriptPath);
}

namespace {

// Settings held in memory, so that the template tests control which names exist and what they
// return.
class MapSettings : public INamedSettingReader {
public:
    explicit MapSettings(std::map<std::u16string, std::u16string> values) : m_values(std::move(values)) {}
    // A missing name returns false and leaves text as it was. The lookup builds a string from
    // name, so name must not be null.
    bool GetSettingText(const char16_t* name, std::u16string& text) override {
        const auto it = m_values.find(name);
        if (it == m_values.end())
            return false;
        text = it->second;
        return true;
    }

private:
    std::map<std::u16string, std::u16string> m_values;
};

} // namespace

// @f is the script name, @n the key, @c and @r come from the user settings, @t and @v from the
// system settings, and @@ is a literal @. An @ followed by another character vanishes together
// with it, and an @ at the very end vanishes alone.
TEST(RequestTemplate, PlaceholdersExpand) {
    MapSettings user({{u"RunCount", u"12"}, {u"RunTimeSum", u"34567"}});
    // No name is in both maps, so a value looked up in the wrong reader would come out empty and
    // fail the case.
    MapSettings system({{u"Title", u"ゲーム"}, {u"Version", u"1.0"}});
    struct Case {
        const char16_t* pattern;
        const char16_t* expected;
    };
    // In "a@xb@Fc" both @x and @F are dropped, leaving "abc": placeholder letters are
    // case-sensitive. "@@@" is one literal @ followed by a lone @ that disappears. The key
    // "key+&=?" is inserted unchanged, so the expansion does no URL escaping.
    const Case cases[] = {
        {u"/scripts/@f@@", u"/scripts/main.nspt@"},
        {u"/k/@n/@f", u"/k/key+&=?/main.nspt"},
        {u"c=@c&r=@r", u"c=12&r=34567"},
        {u"@t-@v", u"ゲーム-1.0"},
        {u"a@xb@Fc", u"abc"},
        {u"end@", u"end"},
        {u"@@@", u"@"},
        {u"", u""},
        {u"@", u""},
        {u"plain", u"plain"},
    };
    for (const Case& c : cases) {
        // The old content shows that the result replaces the string and is not appended to it,
        // even for an empty pattern.
        std::u16string out = u"old";
        ExpandRequestTemplate(out, u"main.nspt", u"key+&=?", c.pattern, &user, &system);
        EXPECT_EQ(out, c.expected) << ToAscii(c.pattern);
    }
    // Without the settings the values are left out.
    std::u16string out;
    // Null readers are allowed. The four placeholders that depend on settings become empty, while
    // @f and @n still work and the text between them stays.
    ExpandRequestTemplate(out, u"f", u"n", u"[@c|@r|@t|@v|@f|@n]", nullptr, nullptr);
    EXPECT_EQ(out, u"[||||f|n]");
    // A reader that lacks the name gives the same empty text as no reader at all.
    MapSettings empty({});
    ExpandRequestTemplate(out, u"f", u"n", u"[@c|@t]", &empty, &empty);
    EXPECT_EQ(out, u"[|]");
}

TEST(RequestTemplate, HttpStatusesMapToResultCodes) {
    // Even 200 has an entry, kScriptNoData, so this mapping has no result that means success. The
    // entries from 10049 on are Winsock error numbers, which share one number space with the HTTP
    // statuses.
    std::map<std::uint32_t, std::int32_t> table = {
        {200, kScriptNoData},
        {201, kScriptNotSuccessful},
        {202, kScriptNotSuccessful},
        {203, kScriptNotSuccessful},
        {204, kScriptNotSuccessful},
        {205, kScriptNotSuccessful},
        {206, kScriptNotSuccessful},
        {400, kScriptBadRequest},
        {401, kScriptAuthFailed},
        {403, kScriptForbidden},
        {404, kScriptNotFound},
        {405, kScriptNotAllowed},
        {406, kScriptNotAcceptable},
        {410, kScriptGone},
        {500, kServerInternalError},
        {501, kServerProcessingError},
        {502, kServerProcessingError},
        {503, kServiceUnavailable},
        {504, kServerProcessingError},
        {505, kServerProcessingError},
        {10049, kConnectFailed},
        {10050, kNetworkDown},
        {10054, kConnectionReset},
        {10058, kConnectionShutDown},
        {10060, kTimedOut},
        {10061, kConnectionRefused},
        {10064, kServerDown},
        {10065, kHostUnreachable},
        {11001, kHostNotFound},
    };
    // Goes through each number from 0 to 11999, past the highest entry 11001, so the gaps are
    // tested too: 402 and 10051 are not in the table and must give kLoadFailed.
    for (std::uint32_t status = 0; status < 12000; ++status) {
        const auto it = table.find(status);
        const std::int32_t expected = it == table.end() ? kLoadFailed : it->second;
        EXPECT_EQ(HttpStatusToResultCode(status), expected) << status;
    }
    // The largest 32-bit value lies far outside the loop and must fall to the same default.
    EXPECT_EQ(HttpStatusToResultCode(0xFFFFFFFFu), kLoadFailed);
}

} // namespace netscrtest
