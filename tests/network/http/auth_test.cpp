#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "network/http/http_client.h"

namespace {

locked_ptr<char> Text(const std::string& s) {
    char* copy = new char[s.size() + 1];
    std::memcpy(copy, s.c_str(), s.size() + 1);
    locked_ptr<char> text;
    text.ResetArray(copy, static_cast<std::int64_t>(s.size() + 1));
    return text;
}

CHttpRequest Request(const std::string& path, const std::string& user = "Mufasa",
                     const std::string& password = "Circle Of Life") {
    CHttpRequest r;
    r.m_hostName = Text("host.com");
    r.m_userName = Text(user);
    r.m_password = Text(password);
    r.m_path = path;
    return r;
}

std::string Md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 15]);
    }
    return hex;
}

const std::string kRfcChallenge = "HTTP/1.1 401 Unauthorized\r\n"
                                  "WWW-Authenticate: Digest\r\n"
                                  "    realm=\"testrealm@host.com\",\r\n"
                                  "    qop=\"auth,auth-int\",\r\n"
                                  "    nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\",\r\n"
                                  "    opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"\r\n";

TEST(HttpDigest, RfcExampleGivesItsResponse) {
    // RFC 2617 section 3.5, folded as the RFC writes it but with the
    // parameters on the scheme's own line.
    std::string header = kRfcChallenge;
    header.replace(header.find("Digest\r\n    "), 12, "Digest ");
    const CHttpRequest request = Request("/dir/index.html");
    locked_ptr<CHttpAuthInfo> record;
    ASSERT_TRUE(CHttpClient::ParseAuthenticateHeader(nullptr, record, header, request));
    EXPECT_EQ(record->m_scheme, "Digest");
    EXPECT_EQ(record->m_pathPrefix, "/dir/");
    EXPECT_EQ(HttpTextOf(record->m_host), "host.com");
    EXPECT_EQ(record->m_challenge->m_qop, "auth");
    EXPECT_EQ(record->m_challenge->m_algorithm, "MD5");

    HttpLineList lines;
    ASSERT_TRUE(CHttpClient::BuildAuthorization(lines, record, request, "0a4f113b"));
    const HttpLineList expected = {
        "Authorization: Digest username=\"Mufasa\",",
        "    realm=\"testrealm@host.com\",",
        "    nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\",",
        "    uri=\"/dir/index.html\",",
        "    algorithm=MD5, qop=auth, nc=00000001, cnonce=\"0a4f113b\",",
        "    response=\"6629fae49393a05397450978507c4ef1\",",
        "    opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
    };
    EXPECT_EQ(lines, expected);
}

TEST(HttpDigest, WithoutQopAndOpaque) {
    locked_ptr<CHttpAuthInfo> record;
    ASSERT_TRUE(CHttpClient::ParseChallenge(record, "Digest\nrealm=\"r\"\nnonce=\"n\"\n"));
    CHttpRequest request = Request("/a/b");
    request.m_hasQuery = true;
    request.m_query = "x=1";
    HttpLineList lines;
    ASSERT_TRUE(CHttpClient::BuildAuthorization(lines, record, request));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[3], "    uri=\"/a/b?x=1\",");
    EXPECT_EQ(lines[4], "    algorithm=MD5,");
    const std::string ha1 = Md5Hex("Mufasa:r:Circle Of Life");
    const std::string ha2 = Md5Hex("GET:/a/b?x=1");
    EXPECT_EQ(lines[5], "    response=\"" + Md5Hex(ha1 + ":n:" + ha2) + "\"");
    lines.clear();
    ASSERT_TRUE(CHttpClient::BuildAuthorization(lines, record, request));
    EXPECT_EQ(record->m_challenge->m_nonceCount, 2u);

    // POST keeps the query out of the uri, as out of the request line.
    request.m_method = 1;
    lines.clear();
    ASSERT_TRUE(CHttpClient::BuildAuthorization(lines, record, request));
    EXPECT_EQ(lines[3], "    uri=\"/a/b\",");
    EXPECT_EQ(lines[5], "    response=\"" + Md5Hex(ha1 + ":n:" + Md5Hex("POST:/a/b")) + "\"");
}

TEST(HttpDigest, ChallengesAcceptedAndRefused) {
    struct Case {
        std::string header;
        bool accepted;
        const char* realm;
        const char* qop;
    };
    const Case cases[] = {
        {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"", true, "r", ""},
        {"WWW-Authenticate: digest realm=\"r\", nonce=\"n\", algorithm=md5", true, "r", ""},
        {"WWW-Authenticate: DIGEST realm=\"a,b\", nonce=\"n\"", true, "a,b", ""},
        {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth-int,auth\"", true, "r", "auth"},
        {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", false, "", ""},
        {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\" auth\"", false, "", ""},
        {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=MD5-sess", false, "", ""},
        {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=\"MD5\"", false, "", ""},
        {"WWW-Authenticate: Digest realm=r, nonce=\"n\"", false, "", ""},
        {"WWW-Authenticate: Digest realm=\"r\"", false, "", ""},
        {"WWW-Authenticate: Digest realm=\"\", nonce=\"n\"", false, "", ""},
        {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n", false, "", ""}, // unterminated: dropped
        {"WWW-Authenticate: Digest nonce=\"n\", Realm=\"r\"", false, "", ""},
        {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", stale=FALSE, domain=\"/\"", true, "r", ""},
        {"WWW-Authenticate: Negotiate abc", false, "", ""},
        {"WWW-Authenticate: ", false, "", ""},
        {"WWW-Authenticate: Basic realm=\"r\"", false, "", ""},               // Basic needs the client's opt-in
        {"www-authenticate: Digest realm=\"r\", nonce=\"n\"", true, "r", ""}, // names in any case
        {"WWW-Authenticate:Digest realm=\"r\", nonce=\"n\"", false, "", ""},
        {"WWW-Authenticate: Digest\r\nServer: realm=\"r\", nonce=\"n\"", false, "", ""},
        {"WWW-Authenticate: Basic realm=\"r\"\r\nWWW-Authenticate: Digest realm=\"d\", nonce=\"n\"", true, "d", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const std::string text = "HTTP/1.1 401 Unauthorized\r\n" + c.header + "\r\n";
        const CHttpRequest request = Request("noslash");
        locked_ptr<CHttpAuthInfo> record;
        ASSERT_EQ(CHttpClient::ParseAuthenticateHeader(nullptr, record, text, request), c.accepted);
        if (!c.accepted) {
            EXPECT_TRUE(record.IsEmpty());
            continue;
        }
        EXPECT_EQ(record->m_challenge->m_realm, c.realm);
        EXPECT_EQ(record->m_challenge->m_qop, c.qop);
        EXPECT_EQ(record->m_pathPrefix, ""); // applies to every path of the host
    }
}

TEST(HttpBasic, ChallengeAndLine) {
    locked_ptr<CHttpAuthInfo> record;
    ASSERT_TRUE(CHttpClient::ParseChallenge(record, "bAsIc\nrealm=\"ignored\"\n"));
    EXPECT_EQ(record->m_scheme, "Basic");
    EXPECT_TRUE(record->m_challenge.IsEmpty());
    HttpLineList lines;
    ASSERT_TRUE(CHttpClient::BuildAuthorization(lines, record, Request("/", "Aladdin", "open sesame")));
    EXPECT_EQ(lines, HttpLineList{"Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="});
}

TEST(HttpAuthorization, RefusedBuilds) {
    locked_ptr<CHttpAuthInfo> basic, digest;
    ASSERT_TRUE(CHttpClient::ParseChallenge(basic, "Basic\n"));
    ASSERT_TRUE(CHttpClient::ParseChallenge(digest, "Digest\nrealm=\"r\"\nnonce=\"n\"\nqop=\"auth\"\n"));
    HttpLineList lines;
    CHttpRequest noUser = Request("/");
    noUser.m_userName.Reset();
    EXPECT_FALSE(CHttpClient::BuildAuthorization(lines, basic, noUser));
    CHttpRequest noPassword = Request("/");
    noPassword.m_password.Reset();
    EXPECT_FALSE(CHttpClient::BuildAuthorization(lines, digest, noPassword));
    // Lines formatted in 256 bytes: longer ones fail rather than being cut.
    EXPECT_TRUE(CHttpClient::BuildAuthorization(lines, basic, Request("/", std::string(172, 'u'), "p")));
    EXPECT_FALSE(CHttpClient::BuildAuthorization(lines, basic, Request("/", std::string(173, 'u'), "p")));
    EXPECT_TRUE(CHttpClient::BuildAuthorization(lines, digest, Request("/", std::string(221, 'u'))));
    EXPECT_FALSE(CHttpClient::BuildAuthorization(lines, digest, Request("/", std::string(222, 'u'))));
    // A line end in the user name would start a header of its own.
    EXPECT_FALSE(CHttpClient::BuildAuthorization(lines, digest, Request("/", "u\r\nX-Injected: 1")));
    EXPECT_FALSE(CHttpClient::ParseChallenge(basic, "Bearer\n"));
    EXPECT_TRUE(basic.IsEmpty());
}

TEST(HttpDigest, ClientNoncesDiffer) {
    locked_ptr<CHttpAuthInfo> record;
    ASSERT_TRUE(CHttpClient::ParseChallenge(record, "Digest\nrealm=\"r\"\nnonce=\"n\"\n"));
    const std::string a = CHttpClient::MakeClientNonce(Request("/a"), *record->m_challenge);
    const std::string b = CHttpClient::MakeClientNonce(Request("/b"), *record->m_challenge);
    EXPECT_EQ(a.size(), 16u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

} // namespace
