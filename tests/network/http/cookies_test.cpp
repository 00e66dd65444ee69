/*
 * Feeds Set-Cookie header text to the client's static cookie functions and checks both the stored
 * records and the Cookie line built from them. The fixture owns one store and one lock, and the
 * fixture helpers hand both to the client. State therefore builds up within a test, while gtest
 * gives the next test a fresh fixture. Several checks depend on order: a cookie that is out of
 * date stays in the store until a Cookie line is built, so the size is read before and after that
 * call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "network/http/http_client.h"
#include "platform/time/calendar.h"

namespace {

// The host name is left as the constructor made it, so cookies stored and sent through this helper
// agree on the host and only the path decides.
CHttpRequest CookieRequest(const std::string& path) {
    CHttpRequest r;
    r.m_path = path;
    return r;
}

class HttpCookies : public ::testing::Test {
protected:
    // The text starts with a status line because StoreCookies is given a whole reply head, and
    // each header passed in must bring its own CRLF. The path is that of the request being
    // answered, which matters when a cookie names no Path.
    void Store(const std::string& headers, const std::string& path = "/") {
        const std::string text = "HTTP/1.1 200 OK\r\n" + headers;
        EXPECT_TRUE(CHttpClient::StoreCookies(m_store, m_lock, text, CookieRequest(path)));
    }
    // The Cookie line for a request path, or "" when none is sent.
    std::string Line(const std::string& path) {
        // The list starts empty, so lines[0] can only be the line this call added.
        HttpLineList lines;
        EXPECT_TRUE(CHttpClient::AddCookieHeader(lines, m_store, m_lock, CookieRequest(path)));
        return lines.empty() ? std::string() : lines[0];
    }
    // The index is a position in the store's own order, longest path first, not order of arrival.
    // There is no range check, so tests assert the size first. The reference is to the stored
    // cookie and must not be used after that cookie is removed.
    const CHttpCookie& At(std::size_t i) {
        auto it = m_store.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(i));
        return **it;
    }

    HttpCookieStore m_store;
    CCriticalSection m_lock;
};

TEST_F(HttpCookies, AttributesAndPaths) {
    // The clock is read on both sides of the call because the client takes its own time in
    // between; the expiry must then lie from before + 60 to after + 60.
    const std::int64_t before = platform::time::GetUnixTime();
    Store("Set-Cookie: id=1; Path=/a; Max-Age=60\r\n");
    const std::int64_t after = platform::time::GetUnixTime();
    ASSERT_EQ(m_store.size(), 1u);
    EXPECT_EQ(At(0).m_path, "/a");
    EXPECT_GE(At(0).m_expiry, before + 60);
    EXPECT_LE(At(0).m_expiry, after + 60);
    EXPECT_EQ(Line("/a"), "Cookie: id=1");
    EXPECT_EQ(Line("/a/b"), "Cookie: id=1");
    // Paths are compared as plain prefixes, so /a covers /abc as well as /a/b, while the shorter /
    // does not match.
    EXPECT_EQ(Line("/abc"), "Cookie: id=1");
    EXPECT_EQ(Line("/b"), "");
    EXPECT_EQ(Line("/"), "");
}

TEST_F(HttpCookies, LongestPathWinsPerName) {
    // The cookie for /a/ is sent second but stored first, as its path is longer. For /a/x both n
    // cookies match and the first one met is used, so n=root is left out; for /b only the two root
    // cookies match.
    Store("Set-Cookie: n=root; Path=/\r\nSet-Cookie: n=deep; Path=/a/\r\nSet-Cookie: m=2; Path=/\r\n");
    ASSERT_EQ(m_store.size(), 3u);
    EXPECT_EQ(At(0).m_path, "/a/");
    EXPECT_EQ(Line("/a/x"), "Cookie: n=deep; m=2");
    EXPECT_EQ(Line("/b"), "Cookie: n=root; m=2");
}

TEST_F(HttpCookies, ExpiryReplacementAndIgnoredHeaders) {
    // Max-Age=0 does not keep a cookie out of the store. It goes in already expired, which is why
    // the size is 2 here and drops to 1 only once Line has run.
    Store("Set-Cookie: gone=1; Max-Age=0\r\nSet-Cookie: keep=1; Max-Age=3600\r\n", "/dir/page");
    ASSERT_EQ(m_store.size(), 2u);
    EXPECT_EQ(At(0).m_path, "/dir/"); // no Path: the request path up to its last '/'
    EXPECT_EQ(Line("/dir/x"), "Cookie: keep=1");
    EXPECT_EQ(m_store.size(), 1u); // the expired one is removed unsent

    // An empty value is ignored; the old value stays.
    Store("Set-Cookie: keep=; Path=/dir/\r\n");
    EXPECT_EQ(Line("/dir/x"), "Cookie: keep=1");
    // The same name and path without an expiry: replaced, no expiry now.
    Store("Set-Cookie: keep=2; Path=/dir/\r\n");
    ASSERT_EQ(m_store.size(), 1u);
    EXPECT_EQ(At(0).m_value, "2");
    EXPECT_EQ(At(0).m_expiry, 0);

    // Each entry must leave the store as it was: no '=', no name, no value, and a complete pair
    // that lacks the space after the colon.
    const char* ignored[] = {
        "Set-Cookie: novalue\r\n",
        "Set-Cookie: =v\r\n",
        "Set-Cookie: n=\r\n",
        "Set-Cookie:tight=1\r\n",
    };
    for (const char* header : ignored)
        Store(header, "/dir/");
    EXPECT_EQ(m_store.size(), 1u);
    // Header names are read in any case.
    Store("set-cookie: lower=1\r\nSET-COOKIE: upper=1\r\n", "/dir/");
    EXPECT_EQ(Line("/dir/x"), "Cookie: keep=2; lower=1; upper=1");
    // The lower and upper cookies have the same path as keep and came later, so they are the last
    // two and only keep remains.
    m_store.pop_back();
    m_store.pop_back();
    // Without Path and with a request path that has no '/', nothing is kept.
    Store("Set-Cookie: lost=1\r\n", "noslash");
    EXPECT_EQ(m_store.size(), 1u);
}

TEST_F(HttpCookies, AttributeNamesAndFlags) {
    // A leading part of a keyword counts as it; flags without '=' are skipped.
    Store("Set-Cookie: a=1; Secure; HttpOnly; Pa=/p\r\n"
          "Set-Cookie: b=2; max=5\r\n"
          "Set-Cookie: c=3; Domain=x; =whatever\r\n"
          "Set-Cookie: d=4; Pathname=/q\r\n",
          "/r/s");
    ASSERT_EQ(m_store.size(), 4u);
    // Looks up by name because the paths differ in length and the store order is not the order
    // sent. A missing name throws, which fails the test, since there would be no cookie to refer
    // to.
    auto find = [this](const char* name) -> const CHttpCookie& {
        for (const auto& c : m_store)
            if (c->m_name == name)
                return *c;
        throw std::runtime_error(name);
    };
    EXPECT_EQ(find("a").m_path, "/p");
    EXPECT_GT(find("b").m_expiry, 0);
    EXPECT_EQ(find("c").m_expiry, 1); // an empty attribute name counts as Expires
    // Pathname is longer than the keyword Path, so it is not a leading part of it and the default
    // /r/ from the request path stays.
    EXPECT_EQ(find("d").m_path, "/r/");
    EXPECT_EQ(At(3).m_name, "a"); // the shortest path comes last
}

TEST_F(HttpCookies, ExpiresDates) {
    struct Case {
        const char* date;
        std::int64_t expiry;
    };
    // The first time is 18787 days of 86400 seconds plus 37094 seconds for 10:18:14. Case does not
    // matter and '-' may stand for the spaces in the date, but field widths, ranges and GMT are
    // strict. A date that cannot be read gives 1, not 0: 0 would mean no expiry, while 1 is long
    // past.
    const Case cases[] = {
        {"Wed, 09 Jun 2021 10:18:14 GMT", 1623233894},
        {"wed, 09-jun-2021 10:18:14 gmt", 1623233894},
        {"Fri, 31 Dec 1999 23:59:59 GMT; extra", 946684799},
        {"Wednesday, 09 Jun 2021 10:18:14 GMT", 1},
        {"Wed, 9 Jun 2021 10:18:14 GMT", 1},
        {"Wed, 09 Jun 21 10:18:14 GMT", 1},
        {"Wed, 09 June 2021 10:18:14 GMT", 1},
        {"Wed, 09 Jun 2021 24:00:00 GMT", 1},
        {"Wed, 09 Jun 2021 10:60:00 GMT", 1},
        {"Wed, 09 Jun 2021 10:18:14 UTC", 1},
        {"Wed, 32 Jun 2021 10:18:14 GMT", 1},
        {"Wed, 09 Jun 1899 10:18:14 GMT", 1},
        {"Wed, 09 Jun 2021 10:18", 1},
        {"", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        m_store.clear();
        Store(std::string("Set-Cookie: n=v; Expires=") + c.date + "\r\n");
        ASSERT_EQ(m_store.size(), 1u);
        EXPECT_EQ(At(0).m_expiry, c.expiry);
    }
    std::int64_t t = 0;
    // The epoch is a valid date whose result is 0, so success has to be taken from the return
    // value and not from the time.
    EXPECT_TRUE(ReadHttpCookieDate("Thu, 01 Jan 1970 00:00:00 GMT", &t));
    EXPECT_EQ(t, 0);
}

TEST_F(HttpCookies, TheFirstSecondOf1970DeletesACookie) {
    // Servers delete a cookie by dating it 1970-01-01 00:00:00; that time is 0
    // seconds, the mark of a cookie without expiry.
    Store("Set-Cookie: id=1; Path=/\r\n");
    ASSERT_EQ(Line("/"), "Cookie: id=1");
    for (const char* date : {"Thu, 01 Jan 1970 00:00:00 GMT", "Thu, 01-Jan-1970 00:00:00 GMT"}) {
        SCOPED_TRACE(date);
        // The dated cookie has the same name and path as id=1 and replaces it, so the size stays 1
        // until Line removes it. The cookie is stored again at the end of the pass so that the
        // second spelling also has something to delete.
        Store(std::string("Set-Cookie: id=deleted; Path=/; Expires=") + date + "\r\n");
        ASSERT_EQ(m_store.size(), 1u);
        EXPECT_NE(At(0).m_expiry, 0);
        EXPECT_EQ(Line("/"), "");
        EXPECT_TRUE(m_store.empty());
        Store("Set-Cookie: id=1; Path=/\r\n");
    }
}

TEST_F(HttpCookies, StoreOrderAndPut) {
    auto make = [](const char* name, const char* path) {
        smart_ptr<CHttpCookie> c(new CHttpCookie);
        c->m_name = name;
        c->m_value = "v";
        c->m_path = path;
        return c;
    };
    // PutCookie returns 1 for a cookie added and 0 for one replaced. Longer paths go first and
    // equal lengths keep arrival order: b (4), c (3), d (3), c (2), a (1). The repeated c with /x/
    // keeps its place ahead of d, whereas /x is another path and so another cookie.
    EXPECT_EQ(CHttpClient::PutCookie(m_store, make("a", "/")), 1u);
    EXPECT_EQ(CHttpClient::PutCookie(m_store, make("b", "/xy/")), 1u);
    EXPECT_EQ(CHttpClient::PutCookie(m_store, make("c", "/x/")), 1u);
    EXPECT_EQ(CHttpClient::PutCookie(m_store, make("d", "/z/")), 1u);
    EXPECT_EQ(CHttpClient::PutCookie(m_store, make("c", "/x/")), 0u);
    EXPECT_EQ(CHttpClient::PutCookie(m_store, make("c", "/x")), 1u);
    std::string order;
    for (const auto& c : m_store)
        order += c->m_name;
    EXPECT_EQ(order, "bcdca");
    CHttpClient::ClearCookies(m_store);
    EXPECT_TRUE(m_store.empty());
}

CHttpRequest CookieRequestTo(const std::string& host, const std::string& path) {
    CHttpRequest r;
    char* text = new char[host.size() + 1];
    std::copy(host.begin(), host.end(), text);
    text[host.size()] = 0;
    // The size given includes the closing zero, so host "one" is passed with 4.
    r.m_hostName.ResetArray(text, static_cast<std::int64_t>(host.size() + 1));
    r.m_path = path;
    return r;
}

TEST_F(HttpCookies, TheStoreIsBoundedAndDropsTheOldest) {
    auto store = [this](const std::string& host, const std::string& cookies) {
        EXPECT_TRUE(
            CHttpClient::StoreCookies(m_store, m_lock, "HTTP/1.1 200 OK\r\n" + cookies, CookieRequestTo(host, "/")));
    };
    std::string many;
    for (int i = 0; i < 60; ++i)
        many += "Set-Cookie: n" + std::to_string(i) + "=v; Path=/\r\n";
    // Sixty cookies meet a bound of fifty, so n10 to n59 remain.
    store("a", many);
    EXPECT_EQ(m_store.size(), kHttpMaxCookiesPerHost);
    // An update keeps a cookie's age; the oldest ten went.
    store("a", "Set-Cookie: n10=w; Path=/\r\nSet-Cookie: new=1; Path=/\r\n");
    HttpLineList lines;
    CHttpClient::AddCookieHeader(lines, m_store, m_lock, CookieRequestTo("a", "/"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("n9=v"), std::string::npos);
    // The update left n10 the oldest of its host, so adding new pushed it out and n11 is now the
    // oldest.
    EXPECT_EQ(lines[0].find("n10="), std::string::npos);
    EXPECT_NE(lines[0].find("n11=v"), std::string::npos);
    EXPECT_NE(lines[0].find("new=1"), std::string::npos);

    // Across hosts, the whole store has its own bound.
    for (std::size_t host = 0; host < kHttpMaxCookies / kHttpMaxCookiesPerHost + 1; ++host)
        store("h" + std::to_string(host), many);
    // The loop uses one host more than full shares fit in the store, so the newer cookies alone
    // exceed the bound and those of host a, the oldest, are all gone.
    EXPECT_EQ(m_store.size(), kHttpMaxCookies);
    lines.clear();
    CHttpClient::AddCookieHeader(lines, m_store, m_lock, CookieRequestTo("a", "/"));
    EXPECT_TRUE(lines.empty());

    // One cookie past the size browsers keep is not stored.
    CHttpClient::ClearCookies(m_store);
    // The size counts name and value together: one letter plus kHttpMaxCookieSize - 1 is exactly
    // at the limit, one letter plus kHttpMaxCookieSize is one over.
    store("a", "Set-Cookie: k=" + std::string(kHttpMaxCookieSize - 1, 'x') +
                   "\r\nSet-Cookie: l=" + std::string(kHttpMaxCookieSize, 'x') + "\r\n");
    ASSERT_EQ(m_store.size(), 1u);
    EXPECT_EQ(At(0).m_name, "k");
}

TEST_F(HttpCookies, CookiesGoBackToTheirHostOnly) {
    EXPECT_TRUE(CHttpClient::StoreCookies(m_store, m_lock, "HTTP/1.1 200 OK\r\nSet-Cookie: s=1; Path=/\r\n",
                                          CookieRequestTo("one", "/")));
    HttpLineList lines;
    CHttpClient::AddCookieHeader(lines, m_store, m_lock, CookieRequestTo("two", "/"));
    EXPECT_TRUE(lines.empty());
    // The same list is used again, as the call for the other host added nothing to it and left the
    // cookie in the store.
    CHttpClient::AddCookieHeader(lines, m_store, m_lock, CookieRequestTo("one", "/x"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Cookie: s=1");
}

} // namespace
