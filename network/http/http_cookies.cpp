// The cookie store of the current host: Set-Cookie reading, the Cookie line.
#include <algorithm>
#include <atomic>
#include <ctime>
#include <limits>
#include <set>
#include <vector>

#include "network/http/http_client.h"
#include "network/http/http_encoders.h"
#include "network/http/http_wire.h"
#include "platform/time/calendar.h"

namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool CookieEqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

// An attribute name that is a leading part of the keyword counts as it.
bool IsAttribute(std::string_view name, std::string_view keyword) {
    // The name decides how much of the keyword is compared: "exp" counts as Expires, while
    // "expiresx" is longer than the keyword and fails.
    return name.size() <= keyword.size() && CookieEqualsNoCase(name, keyword.substr(0, name.size()));
}

// The C library's decimal conversion over a field that holds no terminator.
std::int64_t FieldNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::int64_t value = 0;
    // Past 2^40 further digits are skipped, so the multiplication cannot overflow. "12ab" gives
    // 12, and text without digits gives 0.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (value < (std::int64_t{1} << 40))
            value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

int IndexOf(std::string_view name, const char* const* names, int count) {
    for (int i = 0; i < count; ++i)
        if (CookieEqualsNoCase(name, names[i]))
            return i;
    return -1;
}

bool IsValueEnd(char c) {
    return c == ';' || c == '\r' || c == '\n';
}

// Source of m_created: a running number, not a clock time, so cookies stored within one second
// still have an order. It is atomic because stores under different locks may draw from it.
std::atomic<std::uint64_t> g_cookieOrder{0};

// Drops the oldest cookie among those that match, when more than limit do.
template <class Match> void DropOldestOver(HttpCookieStore& cookies, std::size_t limit, Match match) {
    std::size_t count = 0;
    for (const auto& cookie : cookies)
        count += match(*cookie) ? 1 : 0;
    // Each removal scans from the start again, as an erase may invalidate iterators. While count
    // exceeds limit a match is left, so oldest is a real element.
    while (count > limit) {
        auto oldest = cookies.end();
        for (auto it = cookies.begin(); it != cookies.end(); ++it)
            if (match(**it) && (oldest == cookies.end() || (*it)->m_created < (*oldest)->m_created))
                oldest = it;
        cookies.erase(oldest);
        --count;
    }
}

} // namespace

// Reads the form "Sun, 06-Nov-1994 08:49:37 GMT", with a blank also accepted for either dash. Each
// condition tests the field read before and then reads the next into the same string, so that
// order must stay. The output is written only on success.
bool ReadHttpCookieDate(std::string_view text, std::int64_t* time) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    std::string field;
    std::tm tm{};
    if (!HttpReadFixedToken(field, p, end, 3, ','))
        return false;
    tm.tm_wday = IndexOf(field, kDays, 7);
    // Width 0 reads no field, just the one blank that must follow the comma.
    if (tm.tm_wday < 0 || !HttpReadFixedToken(field, p, end, 0, ' '))
        return false;
    if (!HttpReadFixedToken(field, p, end, 2, '-', ' '))
        return false;
    const std::int64_t day = FieldNumber(field);
    if (day < 0 || day > 31 || !HttpReadFixedToken(field, p, end, 3, '-', ' '))
        return false;
    tm.tm_mday = static_cast<int>(day);
    tm.tm_mon = IndexOf(field, kMonths, 12);
    if (tm.tm_mon < 0 || !HttpReadFixedToken(field, p, end, 4, ' '))
        return false;
    const std::int64_t year = FieldNumber(field);
    if (year < 1900 || !HttpReadFixedToken(field, p, end, 2, ':'))
        return false;
    tm.tm_year = static_cast<int>(year - 1900);
    const std::int64_t hour = FieldNumber(field);
    if (hour < 0 || hour >= 24 || !HttpReadFixedToken(field, p, end, 2, ':'))
        return false;
    tm.tm_hour = static_cast<int>(hour);
    const std::int64_t minute = FieldNumber(field);
    if (minute < 0 || minute >= 60 || !HttpReadFixedToken(field, p, end, 2, ' '))
        return false;
    tm.tm_min = static_cast<int>(minute);
    const std::int64_t second = FieldNumber(field);
    if (second < 0 || second >= 60 || !HttpReadFixedToken(field, p, end, 3, 0))
        return false;
    tm.tm_sec = static_cast<int>(second);
    if (!CookieEqualsNoCase(field, "GMT"))
        return false;
    tm.tm_yday = 0;
    // The fields are UTC, and timegm converts them without applying the local time zone.
    tm.tm_isdst = 0;
    *time = static_cast<std::int64_t>(::timegm(&tm));
    return true;
}

// Adds at most one line, and erases the expired cookies of every host on the way. The result is
// true also when nothing is added.
bool CHttpClient::AddCookieHeader(HttpLineList& lines, HttpCookieStore& cookies, CCriticalSection& cookieLock,
                                  const CHttpRequest& request) {
    CScopedLock guard(cookieLock);
    const std::int64_t now = platform::time::GetUnixTime();
    const std::string_view host = HttpTextOf(request.m_hostName);
    // Plain pointers into the store: they stay valid because the lock is held until the return and
    // no cookie is erased once chosen.
    std::vector<const CHttpCookie*> chosen;
    // PutCookie keeps longer paths first, so the first match for a name has the most specific path
    // and later ones are left out. The insert is the last test, so a cookie of another host or
    // path cannot claim a name.
    std::set<std::string> names;
    for (auto it = cookies.begin(); it != cookies.end();) {
        const CHttpCookie& cookie = **it;
        // An expiry of 0 means the cookie has no end. Max-Age=0 is stored as the time of arrival,
        // and the comparison includes equality to drop it.
        if (cookie.m_expiry != 0 && cookie.m_expiry <= now) {
            it = cookies.erase(it);
            continue;
        }
        // A request queued for a host before the last SetHost sends only
        // that host's cookies.
        if (cookie.m_host == host && request.m_path.compare(0, cookie.m_path.size(), cookie.m_path) == 0 &&
            request.m_path.size() >= cookie.m_path.size() && names.insert(cookie.m_name).second)
            chosen.push_back(&cookie);
        ++it;
    }
    // Servers refuse a longer field (Apache at 8190 bytes), and the host's
    // cookies go to every port of it: the oldest stay behind until it fits.
    static constexpr std::string_view kPrefix = "Cookie: ";
    std::size_t length = kPrefix.size();
    for (const CHttpCookie* cookie : chosen)
        length += cookie->m_name.size() + 1 + cookie->m_value.size() + 2;
    // Each pair was counted with its '=' and a following separator; the last separator comes off
    // again. For a=1 and b=22 this is 8 + 5 + 6 - 2 = 17, the length of "Cookie: a=1; b=22".
    length = chosen.empty() ? 0 : length - 2;
    while (length > kHttpMaxCookieLine) {
        auto oldest = std::min_element(chosen.begin(), chosen.end(), [](const CHttpCookie* a, const CHttpCookie* b) {
            return a->m_created < b->m_created;
        });
        length -= (*oldest)->m_name.size() + 1 + (*oldest)->m_value.size() + (chosen.size() > 1 ? 2 : 0);
        chosen.erase(oldest);
    }
    if (chosen.empty())
        return true;
    std::string line(kPrefix);
    line.reserve(length);
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        if (i > 0)
            line += "; ";
        line += chosen[i]->m_name + "=" + chosen[i]->m_value;
    }
    lines.push_back(std::move(line));
    return true;
}

bool CHttpClient::StoreCookies(HttpCookieStore& cookies, CCriticalSection& cookieLock, std::string_view text,
                               const CHttpRequest& request) {
    static constexpr std::string_view kName = "\nSet-Cookie: ";
    std::size_t at = FindHttpHeaderMarker(text, kName);
    if (at == std::string_view::npos)
        return true;
    CScopedLock guard(cookieLock);
    const std::int64_t now = platform::time::GetUnixTime();
    const std::size_t slash = request.m_path.rfind('/');
    while (at != std::string_view::npos) {
        smart_ptr<CHttpCookie> cookie(new CHttpCookie);
        cookie->m_host.assign(HttpTextOf(request.m_hostName));
        bool hasPath = false;
        std::size_t p = at + kName.size();
        // Walks the parts between semicolons. For "a=1; Path=/x; HttpOnly" the first pass names
        // the cookie, the second sets its path, and the third meets the line end before any '='
        // and stops.
        for (;;) {
            std::size_t q = p;
            while (q < text.size() && text[q] != '=' && !IsValueEnd(text[q]))
                ++q;
            if (q < text.size() && text[q] == ';') {
                p = q + 1;
                if (p < text.size() && text[p] == ' ')
                    ++p;
                continue;
            }
            if (q >= text.size() || text[q] != '=')
                break;
            const std::string_view name = text.substr(p, q - p);
            std::size_t e = q + 1;
            while (e < text.size() && !IsValueEnd(text[e]))
                ++e;
            const std::string_view value = text.substr(q + 1, e - q - 1);
            if (cookie->m_name.empty()) {
                cookie->m_name.assign(name);
                cookie->m_value.assign(value);
            } else if (IsAttribute(name, "Expires")) {
                // Set before the date is parsed: an unreadable date leaves 1, a time long past, so
                // the cookie counts as expired.
                cookie->m_expiry = 1;
                std::int64_t t = 0;
                // The first second of 1970 is 0, which would mean no expiry:
                // servers send it to delete a cookie.
                if (ReadHttpCookieDate(value, &t))
                    cookie->m_expiry = t != 0 ? t : 1;
            } else if (IsAttribute(name, "Max-Age")) {
                std::int64_t age = FieldNumber(value);
                if (age > std::numeric_limits<std::int32_t>::max() || age < std::numeric_limits<std::int32_t>::min())
                    age = 0;
                cookie->m_expiry = now + age;
            } else if (IsAttribute(name, "Path")) {
                cookie->m_path.assign(value);
                hasPath = true;
            }
            // A value ended by the line end ends the header.
            if (e >= text.size() || text[e] != ';')
                break;
            p = e + 1;
            if (p < text.size() && text[p] == ' ')
                ++p;
        }
        // A cookie past the size browsers keep would make every later request
        // too large for the server.
        if (!cookie->m_name.empty() && !cookie->m_value.empty() &&
            cookie->m_name.size() + cookie->m_value.size() <= kHttpMaxCookieSize) {
            // Without a Path the cookie gets the directory of the request: /a/b.html gives /a/. If
            // the request path has no slash either, the cookie is not stored.
            if (!hasPath && slash != std::string::npos)
                cookie->m_path = request.m_path.substr(0, slash + 1);
            // An already expired cookie is stored too: it overwrites the live one with the same
            // name, path and host, and AddCookieHeader then erases it.
            if (hasPath || slash != std::string::npos)
                PutCookie(cookies, cookie);
        }
        // p is never past the end of this header's line, so the search cannot miss the LF that
        // starts the next one.
        at = FindHttpHeaderMarker(text, kName, p);
    }
    return true;
}

// Name, path and host together identify a cookie. A match is updated in place, keeping its
// creation number and position, and gives 0; a new cookie gives 1. No lock is taken here: the
// caller holds it, as StoreCookies does.
std::uint32_t CHttpClient::PutCookie(HttpCookieStore& cookies, const smart_ptr<CHttpCookie>& cookie) {
    for (auto it = cookies.begin(); it != cookies.end(); ++it) {
        CHttpCookie& stored = **it;
        if (stored.m_name == cookie->m_name && stored.m_path == cookie->m_path && stored.m_host == cookie->m_host) {
            stored.m_value = cookie->m_value;
            stored.m_expiry = cookie->m_expiry;
            return 0;
        }
    }
    cookie->m_created = ++g_cookieOrder;
    auto at = cookies.begin();
    // Keeps the store sorted by falling path length, with equal lengths in order of arrival. The
    // choice between cookies of one name in AddCookieHeader depends on this.
    while (at != cookies.end() && (*at)->m_path.size() >= cookie->m_path.size())
        ++at;
    cookies.insert(at, cookie);
    const std::string host = cookie->m_host;
    // The host's own limit comes first, so a host with too many cookies loses its own before the
    // limit on the whole store can cost another host one. The new cookie has the highest number
    // and is the last to go.
    DropOldestOver(cookies, kHttpMaxCookiesPerHost, [&host](const CHttpCookie& c) { return c.m_host == host; });
    DropOldestOver(cookies, kHttpMaxCookies, [](const CHttpCookie&) { return true; });
    return 1;
}

void CHttpClient::ClearCookies(HttpCookieStore& cookies) {
    cookies.clear();
}
