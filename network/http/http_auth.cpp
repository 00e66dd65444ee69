// Basic and Digest answers to a 401: reading the challenges, the record that
// may become the client's cache, and the Authorization lines.
#include <chrono>
#include <cstring>

#include "crypto/hash/md5.h"
#include "network/http/http_client.h"
#include "network/http/http_encoders.h"
#include "network/http/http_wire.h"
#include "platform/time/calendar.h"

namespace {

// Folds A to Z alone and ignores the locale, so scheme names and MD5 compare the same on any
// system; bytes outside those letters must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// One WWW-Authenticate header as the challenge form: the scheme and LF, then
// name=value and LF per parameter. Empty when the header gives no scheme.
std::string ReadChallengeForm(std::string_view text, std::size_t p) {
    // Digest realm="a", nonce="b" followed by a line end comes out as the lines Digest, realm="a"
    // and nonce="b". The quotes stay on, because ParseChallenge checks them.
    const std::size_t start = p;
    while (p < text.size() && text[p] != ' ' && !IsLineEnd(text[p]))
        ++p;
    if (p == start)
        return {};
    std::string form(text.substr(start, p - start));
    form.push_back('\n');
    // A scheme that ends its line has no parameters; the next line is another
    // header.
    if (p >= text.size() || IsLineEnd(text[p]))
        return form;
    for (;;) {
        // Line ends are skipped here as well as spaces, so after a comma the parameters may go on
        // in a folded continuation line.
        while (p < text.size() && (text[p] == ' ' || IsLineEnd(text[p])))
            ++p;
        const std::size_t nameStart = p;
        while (p < text.size() && text[p] != '=' && !IsLineEnd(text[p]))
            ++p;
        // A piece without an equals sign ends the list; the parameters read before it are kept.
        if (p >= text.size() || text[p] != '=')
            break;
        ++p;
        bool quoted = false;
        // A comma inside quotes belongs to the value: qop="auth,auth-int" stays one parameter
        // instead of being split in two.
        while (p < text.size() && !IsLineEnd(text[p]) && (quoted || text[p] != ',')) {
            if (text[p] == '"')
                quoted = !quoted;
            ++p;
        }
        // A quote still open at the line end means the value was cut, so this parameter is dropped
        // and the form ends with the ones before it.
        if (quoted)
            break;
        form.append(text.substr(nameStart, p - nameStart));
        form.push_back('\n');
        if (p < text.size() && text[p] == ',') {
            ++p;
            continue;
        }
        break;
    }
    return form;
}

// Accepts nothing but a value in double quotes and leaves out alone on failure. A quoted empty
// value succeeds and gives an empty string.
bool Unquote(std::string_view value, std::string& out) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return false;
    out.assign(value.substr(1, value.size() - 2));
    return true;
}

// "auth" standing alone in a quoted, comma-separated list.
bool HasAuthQop(std::string_view value) {
    // In "auth-int,auth" the first hit at index 1 is followed by a hyphen and is passed over; the
    // search resumes at 2 and finds the hit at 10, between a comma and the closing quote.
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = value.find("auth", from);
        if (at == std::string_view::npos)
            return false;
        const std::size_t after = at + 4;
        if (at > 0 && (value[at - 1] == '"' || value[at - 1] == ',') && after < value.size() &&
            (value[after] == '"' || value[after] == ','))
            return true;
        from = at + 1;
    }
}

// Hex text of the 16 digest bytes, since the Digest scheme hashes the hex form of its inner hashes
// again.
std::string Md5Hex(std::string_view text) {
    CMD5 md5;
    md5.Init();
    md5.Update(text.data(), text.size());
    md5.Final();
    unsigned char digest[16];
    md5.GetDigest(digest);
    std::string hex;
    HttpHexEncode(hex, digest, sizeof digest);
    return hex;
}

// The cast matters: where char is signed, bytes from 0x80 up would be negative and count as
// control bytes.
bool HasControlByte(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}

// The directory part with its slash: /a/b.html gives /a/. A path without a slash gives an empty
// prefix, which the comparison in BuildRequest accepts for any path on the same host and port.
std::string PathPrefix(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Zero point of the uptime that MakeClientNonce mixes into its hash.
const std::chrono::steady_clock::time_point kProcessStart = std::chrono::steady_clock::now();

} // namespace

// On success the record holds the chosen challenge together with the host, port and path prefix it
// came from. On false the record is empty, whatever it held before. A null client means that Basic
// is not allowed and that no cached Digest is known.
bool CHttpClient::ParseAuthenticateHeader(CHttpClient* client, locked_ptr<CHttpAuthInfo>& record,
                                          std::string_view headerText, const CHttpRequest& request) {
    record.Reset();
    bool allowBasic = false;
    bool cachedDigest = false;
    if (client != nullptr) {
        // Both values are copied under the queue lock, which guards the setting and the cache; the
        // header text is then parsed without holding it.
        CScopedLock guard(client->m_queueLock);
        allowBasic = client->m_allowBasic;
        const locked_ptr<CHttpAuthInfo>& cache = client->m_authCache;
        // Once this host and port have a Digest record in the cache, a later offer of Basic alone
        // is not taken, since it would send the password merely encoded.
        cachedDigest = !cache.IsEmpty() && cache->m_scheme == "Digest" &&
                       HttpTextOf(cache->m_host) == HttpTextOf(request.m_hostName) && cache->m_port == request.m_port;
    }
    // Every challenge is read so that an offered Digest always wins over
    // Basic, also one this client cannot answer: the server asked for it.
    static constexpr std::string_view kName = "\nWWW-Authenticate: ";
    locked_ptr<CHttpAuthInfo> basic;
    bool digestOffered = false;
    for (std::size_t at = FindHttpHeaderMarker(headerText, kName); at != std::string_view::npos;
         at = FindHttpHeaderMarker(headerText, kName, at + kName.size())) {
        const std::string form = ReadChallengeForm(headerText, at + kName.size());
        if (form.empty())
            continue;
        // Noted before the challenge is parsed, so a Digest that ParseChallenge turns down still
        // blocks the fallback to Basic.
        if (EqualsNoCase(std::string_view(form).substr(0, form.find('\n')), "Digest"))
            digestOffered = true;
        locked_ptr<CHttpAuthInfo> candidate;
        if (!ParseChallenge(candidate, form))
            continue;
        // The first usable Digest ends the search. A Basic challenge is just remembered, as a
        // Digest may still follow in a later header.
        if (candidate->m_scheme == "Digest") {
            record = candidate;
            break;
        }
        if (basic.IsEmpty())
            basic = candidate;
    }
    if (record.IsEmpty() && !basic.IsEmpty() && allowBasic && !cachedDigest && !digestOffered)
        record = basic;
    if (record.IsEmpty())
        return false;
    // BuildRequest compares these three with a new request before it reuses a cached record.
    record->m_host = request.m_hostName;
    record->m_port = request.m_port;
    record->m_pathPrefix = PathPrefix(request.m_path);
    return true;
}

// Reads the form made by ReadChallengeForm. Basic needs no parameters here. For Digest, one
// malformed known parameter rejects the whole challenge, while unknown names are passed over.
bool CHttpClient::ParseChallenge(locked_ptr<CHttpAuthInfo>& record, std::string_view form) {
    record.Reset();
    const std::size_t lineEnd = form.find('\n');
    const std::string_view scheme = form.substr(0, lineEnd);
    std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : form.substr(lineEnd + 1);
    if (EqualsNoCase(scheme, "Basic")) {
        auto* info = new CHttpAuthInfo;
        info->m_scheme = "Basic";
        record.Reset(info);
        return true;
    }
    if (!EqualsNoCase(scheme, "Digest"))
        return false;
    smart_ptr<CHttpChallenge> challenge(new CHttpChallenge);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // The first equals sign splits the line, so one inside the value, as in nonce="ab==",
        // stays part of it.
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view name = line.substr(0, eq);
        const std::string_view value = line.substr(eq + 1);
        // Stays true for names not handled below. The comma expressions store the normalised text
        // once the check has passed: an algorithm other than MD5 or a qop without auth fails,
        // because BuildAuthorization computes no other form.
        bool ok = true;
        if (name == "realm")
            ok = Unquote(value, challenge->m_realm);
        else if (name == "nonce")
            ok = Unquote(value, challenge->m_nonce);
        else if (name == "opaque")
            ok = Unquote(value, challenge->m_opaque);
        else if (name == "algorithm")
            ok = EqualsNoCase(value, "MD5") && (challenge->m_algorithm = "MD5", true);
        else if (name == "qop")
            ok = HasAuthQop(value) && (challenge->m_qop = "auth", true);
        if (!ok)
            return false;
    }
    // Both go into the response hash, so an empty value is treated like a missing one.
    if (challenge->m_realm.empty() || challenge->m_nonce.empty())
        return false;
    // MD5 is the scheme's default when the server names no algorithm.
    if (challenge->m_algorithm.empty())
        challenge->m_algorithm = "MD5";
    auto* info = new CHttpAuthInfo;
    info->m_scheme = "Digest";
    info->m_challenge = challenge;
    record.Reset(info);
    return true;
}

// Hashes the path, realm and opaque value with the wall clock and the uptime in milliseconds, so
// the result changes from one moment to the next. The digest is folded to 8 bytes, which gives 16
// hex digits.
std::string CHttpClient::MakeClientNonce(const CHttpRequest& request, const CHttpChallenge& challenge) {
    const auto uptime =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kProcessStart);
    const std::string clock =
        std::to_string(platform::time::GetUnixTime()) + "," + std::to_string(static_cast<long long>(uptime.count()));
    CMD5 md5;
    md5.Init();
    md5.Update(request.m_path.data(), request.m_path.size());
    md5.Update(challenge.m_realm.data(), challenge.m_realm.size());
    md5.Update(challenge.m_opaque.data(), challenge.m_opaque.size());
    md5.Update(clock.data(), clock.size());
    md5.Final();
    unsigned char folded[8];
    md5.FoldDigest(folded, sizeof folded);
    std::string hex;
    HttpHexEncode(hex, folded, sizeof folded);
    return hex;
}

// Appends the finished Authorization lines and returns true, or returns false with lines
// unchanged. Both user name and password must be set. For Digest, each call that gets past the
// first checks uses up one nonce count, even if a length limit then fails it.
bool CHttpClient::BuildAuthorization(HttpLineList& lines, const locked_ptr<CHttpAuthInfo>& record,
                                     const CHttpRequest& request, const char* clientNonce) {
    if (record.IsEmpty() || request.m_userName.IsEmpty() || request.m_password.IsEmpty())
        return false;
    const std::string_view user = HttpTextOf(request.m_userName);
    const std::string_view password = HttpTextOf(request.m_password);
    if (record->m_scheme == "Basic") {
        std::string credentials(user);
        credentials.push_back(':');
        credentials.append(password);
        std::string encoded;
        HttpBase64Encode(encoded, credentials.data(), credentials.size());
        std::string line = "Authorization: Basic " + encoded;
        if (line.size() > kHttpMaxAuthorizationLine)
            return false;
        lines.push_back(std::move(line));
        return true;
    }
    if (record->m_scheme != "Digest" || record->m_challenge.IsEmpty())
        return false;
    // The user name travels as it stands: a line end in it would start a header.
    if (HasControlByte(user))
        return false;
    CHttpChallenge& challenge = *record->m_challenge;
    const std::string method = HttpMethodTable[request.m_method];
    // Must equal the target that BuildHeaderLines puts in the request line, or the server computes
    // another hash. The query of a POST travels as the body and so stays out.
    std::string uri = request.m_path;
    if (request.m_hasQuery && request.m_method != kHttpMethodPost)
        uri += "?" + request.m_query;

    // Workers can share one cached challenge. The atomic add gives each call its own number, so
    // two requests do not send the same count for one nonce.
    const std::uint32_t count = challenge.m_nonceCount.fetch_add(1) + 1;
    static const char kHex[] = "0123456789abcdef";
    std::string nc(8, '0');
    // Highest four bits first: a count of 26, hex 1a, becomes 0000001a.
    for (int i = 0; i < 8; ++i)
        nc[static_cast<std::size_t>(i)] = kHex[(count >> (28 - 4 * i)) & 15];
    const bool hasQop = !challenge.m_qop.empty();
    std::string cnonce;
    // A nonce passed in is used as it stands; null has one made from the request and the clock.
    // Without a qop none is sent.
    if (hasQop)
        cnonce = clientNonce ? std::string(clientNonce) : MakeClientNonce(request, challenge);

    std::string a1(user);
    a1 += ":" + challenge.m_realm + ":";
    a1.append(password);
    const std::string ha1 = Md5Hex(a1);
    const std::string ha2 = Md5Hex(method + ":" + uri);
    // With a qop the hash also covers the count, the client nonce and the qop; without one it is
    // the older, shorter form that servers offering no qop expect.
    const std::string response =
        hasQop ? Md5Hex(ha1 + ":" + challenge.m_nonce + ":" + nc + ":" + cnonce + ":" + challenge.m_qop + ":" + ha2)
               : Md5Hex(ha1 + ":" + challenge.m_nonce + ":" + ha2);

    // Collected apart from the caller's list, so a line that turns out too long leaves that list
    // untouched.
    HttpLineList out;
    std::string first = "Authorization: Digest username=\"";
    first.append(user);
    first += "\",";
    // The leading spaces make this a continuation of the header begun by the username line.
    std::string algorithm = "    algorithm=" + challenge.m_algorithm + ",";
    if (hasQop)
        algorithm += " qop=" + challenge.m_qop + ", nc=" + nc + ", cnonce=\"" + cnonce + "\",";
    if (first.size() > kHttpMaxAuthorizationLine || algorithm.size() > kHttpMaxAuthorizationLine)
        return false;
    out.push_back(std::move(first));
    std::string line;
    HttpFormatQuotedParam(line, challenge.m_realm, "realm", true);
    out.push_back(line);
    HttpFormatQuotedParam(line, challenge.m_nonce, "nonce", true);
    out.push_back(line);
    HttpFormatQuotedParam(line, uri, "uri", true);
    out.push_back(line);
    out.push_back(std::move(algorithm));
    const bool hasOpaque = !challenge.m_opaque.empty();
    // The last argument tells whether another parameter follows; response ends the header unless
    // the server sent an opaque value to be returned.
    HttpFormatQuotedParam(line, response, "response", hasOpaque);
    out.push_back(line);
    if (hasOpaque) {
        HttpFormatQuotedParam(line, challenge.m_opaque, "opaque", false);
        out.push_back(line);
    }
    for (const std::string& l : out)
        if (l.size() > kHttpMaxLine)
            return false;
    lines.insert(lines.end(), out.begin(), out.end());
    return true;
}
