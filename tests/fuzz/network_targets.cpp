// Fuzz entry points of the HTTP client's readers of server text: the reply
// head, the WWW-Authenticate challenges and the Set-Cookie headers; and the
// network script source's readers of the script-server documents.
#include "tests/fuzz/fuzz_targets.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "network/http/http_client.h"
#include "network/http/http_wire.h"
#include "network/scripts/net_script_codes.h"
#include "network/scripts/script_server.h"

namespace fuzz {
namespace {

// Feeds arbitrary bytes to the parsers of server text and aborts when an accepted result breaks
// its rules; accepted and refused input both return 0. Each target keeps its state in locals, so
// no input affects the next. FuzzRequest supplies the fixed request that the challenge and cookie
// targets work against; the lengths it passes count the closing zero, 5 for "host".
CHttpRequest FuzzRequest(std::string path) {
    CHttpRequest request;
    char* host = new char[5];
    std::memcpy(host, "host", 5);
    request.m_hostName.ResetArray(host, 5);
    char* user = new char[2];
    std::memcpy(user, "u", 2);
    request.m_userName.ResetArray(user, 2);
    char* password = new char[2];
    std::memcpy(password, "p", 2);
    request.m_password.ResetArray(password, 2);
    request.m_path = std::move(path);
    return request;
}

} // namespace

int HttpHeadTarget(const std::uint8_t* data, std::size_t size) {
    const auto* text = reinterpret_cast<const char*>(data);
    HttpReplyHead head;
    if (ReadHttpReplyHead(text, size, &head)) {
        // The four bytes from m_blankLine on must lie inside the text, which also keeps the views
        // below, reaching two bytes past it, within bounds.
        if (head.m_blankLine < 1 || head.m_blankLine + 4 > size)
            std::abort();
        (void)ReadHttpContentLength(std::string_view(text, head.m_blankLine + 2));
        (void)IsHttpChunked(std::string_view(text, head.m_blankLine + 2));
    }
    (void)ReadHttpStatus(text, size);
    return 0;
}

int HttpChallengeTarget(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const CHttpRequest request = FuzzRequest("/dir/file");
    locked_ptr<CHttpAuthInfo> record;
    if (CHttpClient::ParseAuthenticateHeader(nullptr, record, text, request)) {
        HttpLineList lines;
        CHttpClient::BuildAuthorization(lines, record, request, "0a4f113b");
    }
    // Reuses the record in whatever state the first parse left it, whether or not that parse
    // succeeded.
    CHttpClient::ParseChallenge(record, text);
    return 0;
}

int HttpSetCookieTarget(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    HttpCookieStore store;
    CCriticalSection lock;
    CHttpClient::StoreCookies(store, lock, text, FuzzRequest("/a/b"));
    HttpLineList lines;
    // The second request has the same host and a path below the first one's, so cookies stored
    // above can match and be written out.
    CHttpClient::AddCookieHeader(lines, store, lock, FuzzRequest("/a/b/c"));
    std::int64_t time = 0;
    (void)ReadHttpCookieDate(text, &time);
    return 0;
}

// A chunked body fed in pieces whose size the first byte picks: every span
// lies inside the piece it came from, and a refused framing stays refused.
int HttpChunkedTarget(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // Pieces are 1 to 256 bytes long. A first byte of 0 feeds single bytes, splitting every size
    // line and line end; the added 1 also keeps the outer loop moving.
    const std::size_t piece = std::size_t{data[0]} + 1;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;
    HttpChunkDecoder decoder;
    std::size_t decoded = 0;
    bool bad = false;
    for (std::size_t at = 0; at < length; at += piece) {
        const char* p = text + at;
        const char* end = text + std::min(length, at + piece);
        // Next is called until it returns something other than data. A data span must be non-empty
        // and end at the new p, so each such round uses up at least one byte and the loop ends.
        for (;;) {
            const char* span = nullptr;
            std::size_t n = 0;
            const char* before = p;
            const HttpChunkDecoder::Result r = decoder.Next(p, end, &span, &n);
            if (p < before || p > end || (bad && r != HttpChunkDecoder::kBad))
                std::abort();
            if (r == HttpChunkDecoder::kData) {
                if (n == 0 || span < before || span + n > end || span + n != p)
                    std::abort();
                decoded += n;
                continue;
            }
            // Only the inner loop is left, so after a refusal the remaining pieces are still fed
            // and the check above can demand kBad for them.
            bad = r == HttpChunkDecoder::kBad;
            break;
        }
    }
    if (decoded > length)
        std::abort();
    return 0;
}

int ScriptServersTarget(const std::uint8_t* data, std::size_t size) {
    ScriptServerList servers;
    const std::int32_t outcome = ReadServerList(200, data, size, u"agent", servers);
    // Every accepted server can be asked: a host, an info path, no header breaks.
    if ((outcome == 0) == servers.empty())
        std::abort();
    for (const auto& server : servers)
        if (!server->host || !server->infoPath || HasControlCharacter(*server->host) ||
            HasControlCharacter(server->method) || HasControlCharacter(server->userAgent))
            std::abort();
    // The same bytes are read again as the other kind of document; success there must leave a
    // script path.
    CurrentScriptServer current;
    current.Reset(0, u"agent");
    if (ReadServerInfo(200, data, size, current) == 0 && !current.scriptPath)
        std::abort();
    return 0;
}

} // namespace fuzz
