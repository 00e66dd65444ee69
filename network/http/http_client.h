#pragma once
// CHttpClient: the engine's HTTP/1.1 client. Callers set the target, then
// queue requests with a header and a data callback; two worker threads serve
// the queue, one connection per request, with Basic and Digest answers to a
// 401 and a cookie store for the current host. Sockets are reached only
// through the socket library's function table.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory/callback.h"
#include "core/memory/smart_ptr.h"
#include "core/system/library.h"
#include "core/threads/lock.h"
#include "network/http/locked_ptr.h"

namespace platform::os {
class Thread;
}

// Status values the client reports besides reply statuses and socket errors.
inline constexpr std::uint32_t kHttpStatusBuildFailed = 10014; // the header lines could not be built
inline constexpr std::uint32_t kHttpStatusAuthFailed = 401;    // the Authorization could not be built
inline constexpr std::uint32_t kHttpStatusBodyCut = 10040;     // a collected body was cut at its limit
inline constexpr std::uint32_t kHttpStatusBadBody = 10022;     // the chunked framing of a body is broken
inline constexpr std::uint32_t kHttpStatusBodyShort = 10054;   // the connection ended before the body did
inline constexpr std::uint32_t kHttpStatusTimedOut = 10060;

inline constexpr std::size_t kHttpReceiveBufferSize = 16384;
inline constexpr std::int64_t kHttpMaxCollectedBody = 2097152;
inline constexpr std::size_t kHttpMaxLine = 4095;
inline constexpr std::size_t kHttpMaxAuthorizationLine = 255;
inline constexpr std::uint32_t kHttpConnectTimeoutMs = 10000;
inline constexpr std::uint32_t kHttpTransferTimeoutMs = 3000;
// A request must move kHttpProgressBytes (or reach its end) within this
// time, again and again: a server that stalls or trickles its reply cannot
// keep a worker, and a transfer that keeps arriving goes on to its size bound.
inline constexpr std::uint32_t kHttpProgressTimeoutMs = 10000;
inline constexpr std::size_t kHttpProgressBytes = 1024;

using HttpLineList = std::vector<std::string>;

// A reply head as the worker uses it: the wire reading and how its body is
// framed.
struct HttpReplyHeadInfo {
    std::size_t m_blankLine = 0;
    std::uint32_t m_status = 0;
    std::int64_t m_contentLength = -1;
    bool m_chunked = false;
    bool m_noBody = false; // HEAD, 204 and 304 replies carry none
};

// Header callback: (u64 id, u32 status, i64 content length, smart_ptr<char>*
// header text) -> i32: < 0 ends the request, 0 collects the body, > 0 streams.
// Data callback: (u64 id, u32 status, smart_ptr<unsigned char>* body) -> i32.
using HttpHeaderFunction = std::int32_t (*)(void* context, std::uint64_t id, std::uint32_t status,
                                            std::int64_t contentLength, smart_ptr<char>* headerText);
using HttpDataFunction = std::int32_t (*)(void* context, std::uint64_t id, std::uint32_t status,
                                          smart_ptr<unsigned char>* body);

// The bytes of a client text without its terminating zero; empty when unset.
std::string_view HttpTextOf(const locked_ptr<char>& text);

struct CHttpChallenge {
    std::string m_realm;
    std::string m_nonce;
    std::string m_opaque;
    std::string m_algorithm;
    std::string m_qop;
    // Shared by every request that uses the cached record.
    std::atomic<std::uint32_t> m_nonceCount{0};
};

// The client speaks http only, so host and port name the record's origin.
struct CHttpAuthInfo {
    locked_ptr<char> m_host;
    std::uint32_t m_port = 80;
    std::string m_pathPrefix; // up to and including the path's last '/'
    std::string m_scheme;     // "Basic" or "Digest"
    smart_ptr<CHttpChallenge> m_challenge;
};

struct CHttpCookie {
    std::string m_host; // the host that set it; it goes back to that host only
    std::string m_path;
    std::string m_name;
    std::string m_value;
    std::int64_t m_expiry = 0;   // seconds since 1970; 0: no expiry
    std::uint64_t m_created = 0; // order of first storing; the oldest goes first
};

// Bounds of the cookie store, as browsers keep them.
inline constexpr std::size_t kHttpMaxCookieSize = 4096; // name and value
inline constexpr std::size_t kHttpMaxCookiesPerHost = 50;
inline constexpr std::size_t kHttpMaxCookies = 3000;
// The Cookie line a request sends, "Cookie: " included, as common servers
// take it.
inline constexpr std::size_t kHttpMaxCookieLine = 8190;

using HttpCookieStore = std::list<smart_ptr<CHttpCookie>>;

struct CHttpRequest {
    std::uint64_t m_id = 0;
    locked_ptr<char> m_hostName;
    locked_ptr<char> m_userName;
    locked_ptr<char> m_password;
    locked_ptr<char> m_userAgent;
    std::uint32_t m_port = 80;
    std::int32_t m_method = 0;
    std::string m_path;  // percent-encoded
    std::string m_query; // percent-encoded
    bool m_hasQuery = false;
    smart_ptr<CCallback> m_headerCallback;
    smart_ptr<CCallback> m_dataCallback;
};

class CHttpClient {
public:
    using SOCKET = CWinsockLibrary::SOCKET;
    using FunctionTable = CWinsockLibrary::FunctionTable;

    explicit CHttpClient(const FunctionTable* sockets);
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;
    ~CHttpClient();

    void SetPort(std::uint32_t port);
    void SetHost(const char16_t* host);
    void SetCredentials(const char16_t* user, const char16_t* password);
    void SetUserAgent(const char16_t* agent);
    // Basic sends the password readable on the path: answered only when
    // allowed, and never in place of Digest. Off after construction.
    void SetAllowBasic(bool allow);
    // The time each kHttpProgressBytes of a request may take, from its start
    // on a worker; 0 gives kHttpProgressTimeoutMs.
    void SetProgressTimeout(std::uint32_t milliseconds);

    // 1 queued, 0 refused (no host, no path, a missing callback, an unknown
    // method, a path or query too long, or no worker running).
    std::uint32_t AddRequest(std::uint64_t id, const char16_t* path, const char16_t* method, const char16_t* query,
                             const smart_ptr<CCallback>& headerCallback, const smart_ptr<CCallback>& dataCallback);
    // Id 0 cancels every request. Cancelled requests get no further callback.
    std::uint32_t CancelRequest(std::uint64_t id);
    // Returns once no worker is inside a header or data callback. After
    // CancelRequest the cancelled callbacks are never called again, so their
    // owner may go once this returns. Never called from a callback.
    void WaitForCallbacks();

    bool AreWorkersRunning() const { return m_workersStarted; }

    // Wire format.
    static bool BuildHeaderLines(HttpLineList& lines, HttpCookieStore& cookies, CCriticalSection& cookieLock,
                                 const CHttpRequest& request);
    static bool BuildRequest(CHttpClient& client, std::string& bytes, const locked_ptr<CHttpAuthInfo>& record,
                             const CHttpRequest& request);

    // Authentication. A null client answers no Basic challenge.
    static bool ParseAuthenticateHeader(CHttpClient* client, locked_ptr<CHttpAuthInfo>& record,
                                        std::string_view headerText, const CHttpRequest& request);
    static bool ParseChallenge(locked_ptr<CHttpAuthInfo>& record, std::string_view form);
    // A null client nonce draws a fresh one.
    static bool BuildAuthorization(HttpLineList& lines, const locked_ptr<CHttpAuthInfo>& record,
                                   const CHttpRequest& request, const char* clientNonce = nullptr);
    static std::string MakeClientNonce(const CHttpRequest& request, const CHttpChallenge& challenge);

    // Cookies.
    static bool AddCookieHeader(HttpLineList& lines, HttpCookieStore& cookies, CCriticalSection& cookieLock,
                                const CHttpRequest& request);
    static bool StoreCookies(HttpCookieStore& cookies, CCriticalSection& cookieLock, std::string_view headerText,
                             const CHttpRequest& request);
    static std::uint32_t PutCookie(HttpCookieStore& cookies, const smart_ptr<CHttpCookie>& cookie);
    static void ClearCookies(HttpCookieStore& cookies);

private:
    struct ActiveConnection {
        SOCKET m_socket;
        CHttpRequest* m_request;
    };
    using ActiveList = std::list<ActiveConnection>;
    // One connection of a request under the request's deadline, which moves
    // on with each kHttpProgressBytes received.
    struct Transfer {
        SOCKET m_socket;
        std::chrono::steady_clock::time_point m_deadline;
        std::uint32_t m_window = kHttpProgressTimeoutMs;
        std::size_t m_sinceProgress = 0;    // bytes received since the deadline last moved
        std::uint32_t m_receiveTimeout = 0; // as set on the socket; 0 not yet
    };

    static bool SetText(locked_ptr<char>& text, const char16_t* wide);
    bool StartWorkers();
    bool StopWorkers();
    static void WorkerEntry(void* self);
    void WorkerMain();
    void Serve(smart_ptr<CHttpRequest>& request, ActiveList::iterator active, std::vector<char>& buffer);
    SOCKET Connect(CHttpRequest& request, ActiveList::iterator active, Transfer& transfer);
    bool ReadHead(Transfer& transfer, std::vector<char>& buffer, std::size_t& received, HttpReplyHeadInfo& head);
    void CloseConnection(ActiveList::iterator active);
    smart_ptr<CCallback> ShareCallback(const smart_ptr<CCallback>& holder);
    void DropCallback(smart_ptr<CCallback>& holder);
    void RetireCallback(smart_ptr<CCallback>& holder);
    void CallHeader(CHttpRequest& request, std::uint32_t status, std::int64_t contentLength,
                    smart_ptr<char>* headerText);
    std::uint32_t Deliver(CHttpRequest& request, Transfer& transfer, std::vector<char>& buffer, std::size_t received,
                          const HttpReplyHeadInfo& head, std::uint32_t status, smart_ptr<char>& headerText);
    bool SendAll(Transfer& transfer, const std::string& bytes);
    // recv bounded by the per-read limit and the request's deadline.
    int Recv(Transfer& transfer, char* buffer, std::size_t length);
    int LastError() const;

    const FunctionTable* m_sockets;
    locked_ptr<char> m_hostName;
    locked_ptr<char> m_userName;
    locked_ptr<char> m_password;
    locked_ptr<char> m_userAgent;
    std::uint32_t m_port = 80;
    locked_ptr<CHttpAuthInfo> m_authCache;
    std::atomic<std::uint32_t> m_running{0};
    smart_ptr<std::unique_ptr<platform::os::Thread>> m_threads;
    CSemaphore m_requestSemaphore{0x7FFFFFFF, 0};
    CCriticalSection m_queueLock;
    CCriticalSection m_cookieLock;
    std::deque<smart_ptr<CHttpRequest>> m_queue;
    ActiveList m_active;
    HttpCookieStore m_cookies;
    // Finished requests' callbacks, freed under the queue lock by the callers.
    std::vector<smart_ptr<CCallback>> m_releasedCallbacks;
    // Workers between taking a callback and letting it go.
    std::atomic<std::uint32_t> m_callbacksRunning{0};
    bool m_allowBasic = false;
    bool m_workersStarted = false;
    std::atomic<std::uint32_t> m_progressTimeout{kHttpProgressTimeoutMs};
};

// An Expires date ("Wed, 09 Jun 2021 10:18:14 GMT" or with '-' around the
// month) as seconds since 1970; false when it does not match.
bool ReadHttpCookieDate(std::string_view text, std::int64_t* time);
