#include "network/http/http_client.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "core/text/encoding.h"
#include "network/http/http_encoders.h"
#include "network/http/http_wire.h"
#include "platform/net/winsock.h"
#include "platform/os/native_thread.h"

namespace net = platform::net;

namespace {

constexpr int kWorkerCount = 2;

bool UrlHasControlByte(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}

void SetSocketOption(const CWinsockLibrary::FunctionTable* sockets, CWinsockLibrary::SOCKET s, int name,
                     std::int32_t value) {
    char bytes[4];
    std::memcpy(bytes, &value, sizeof bytes);
    sockets->SetSockOpt(s, net::kSolSocket, name, bytes, sizeof bytes);
}

} // namespace

std::string_view HttpTextOf(const locked_ptr<char>& text) {
    if (text.IsEmpty() || text.GetCount() < 1)
        return {};
    return std::string_view(text.GetPointer(), static_cast<std::size_t>(text.GetCount() - 1));
}

CHttpClient::CHttpClient(const FunctionTable* sockets) : m_sockets(sockets) {
    m_workersStarted = StartWorkers();
}

CHttpClient::~CHttpClient() {
    StopWorkers();
    {
        CScopedLock guard(m_cookieLock);
        ClearCookies(m_cookies);
    }
    CScopedLock guard(m_queueLock);
    m_active.clear();
    m_queue.clear();
    m_releasedCallbacks.clear();
    m_authCache.Reset();
}

bool CHttpClient::SetText(locked_ptr<char>& text, const char16_t* wide) {
    if (wide == nullptr) {
        text.Reset();
        return true;
    }
    std::size_t units = 0;
    while (wide[units] != 0)
        ++units;
    if (units > kHttpMaxLine) {
        text.Reset();
        return false;
    }
    // Room for every form the conversion may write; longer texts stay unset
    // rather than being cut.
    std::vector<char> ascii(units * 3 + 4);
    const int n = ConvertTextEncoding(ascii.data(), wide, static_cast<int>(ascii.size()), TEXT_ENCODING_ASCII,
                                      TEXT_ENCODING_DEFAULT);
    if (n < 0 || static_cast<std::size_t>(n) > kHttpMaxLine) {
        text.Reset();
        return false;
    }
    char* copy = new char[static_cast<std::size_t>(n) + 1];
    std::memcpy(copy, ascii.data(), static_cast<std::size_t>(n));
    copy[n] = 0;
    text.ResetArray(copy, n + 1);
    return true;
}

void CHttpClient::SetPort(std::uint32_t port) {
    CScopedLock guard(m_queueLock);
    m_port = port == 0 ? 80 : port;
}

void CHttpClient::SetHost(const char16_t* host) {
    locked_ptr<char> text;
    SetText(text, host);
    bool changed = false;
    {
        CScopedLock guard(m_queueLock);
        changed = m_hostName.IsEmpty() || text.IsEmpty() || HttpTextOf(m_hostName) != HttpTextOf(text);
        m_hostName = text;
    }
    if (changed) {
        CScopedLock guard(m_cookieLock);
        ClearCookies(m_cookies);
    }
}

void CHttpClient::SetCredentials(const char16_t* user, const char16_t* password) {
    locked_ptr<char> userText, passwordText;
    SetText(userText, user);
    SetText(passwordText, password);
    CScopedLock guard(m_queueLock);
    m_userName = userText;
    m_password = passwordText;
}

void CHttpClient::SetUserAgent(const char16_t* agent) {
    locked_ptr<char> text;
    SetText(text, agent);
    CScopedLock guard(m_queueLock);
    m_userAgent = text;
}

void CHttpClient::SetAllowBasic(bool allow) {
    CScopedLock guard(m_queueLock);
    m_allowBasic = allow;
}

std::uint32_t CHttpClient::AddRequest(std::uint64_t id, const char16_t* path, const char16_t* method,
                                      const char16_t* query, const smart_ptr<CCallback>& headerCallback,
                                      const smart_ptr<CCallback>& dataCallback) {
    // Without workers nobody would ever answer the request.
    if (!m_workersStarted || path == nullptr || headerCallback.IsEmpty() || dataCallback.IsEmpty())
        return 0;
    smart_ptr<CHttpRequest> request(new CHttpRequest);
    request->m_id = id;
    request->m_method = GetHttpMethodIndex(method);
    if (request->m_method == kHttpMethodUnknown)
        return 0;
    if (!HttpPercentEncode(request->m_path, path))
        return 0;
    if (query != nullptr) {
        request->m_hasQuery = true;
        if (!HttpPercentEncode(request->m_query, query))
            return 0;
    }
    {
        CScopedLock guard(m_queueLock);
        m_releasedCallbacks.clear();
        if (m_hostName.IsEmpty())
            return 0;
        // Holders of the request's own: their counts change only under the
        // queue lock, and the copies of the caller's callbacks are made and
        // dropped only on the callers' threads.
        request->m_headerCallback.Reset(new CCallback(*headerCallback));
        request->m_dataCallback.Reset(new CCallback(*dataCallback));
        request->m_hostName = m_hostName;
        request->m_userName = m_userName;
        request->m_password = m_password;
        request->m_userAgent = m_userAgent;
        request->m_port = m_port;
        m_queue.push_front(std::move(request));
    }
    m_requestSemaphore.Release();
    return 1;
}

std::uint32_t CHttpClient::CancelRequest(std::uint64_t id) {
    CScopedLock guard(m_queueLock);
    m_releasedCallbacks.clear();
    if (m_queue.empty() && m_active.empty())
        return 1;
    auto detach = [this](ActiveConnection& connection) {
        if (connection.m_socket != net::INVALID_SOCKET)
            m_sockets->Shutdown(connection.m_socket, net::SD_BOTH);
        RetireCallback(connection.m_request->m_headerCallback);
        RetireCallback(connection.m_request->m_dataCallback);
    };
    if (id == 0) {
        m_queue.clear();
        for (ActiveConnection& connection : m_active)
            detach(connection);
        return 1;
    }
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if ((*it)->m_id == id) {
            m_queue.erase(it);
            return 1;
        }
    }
    for (ActiveConnection& connection : m_active) {
        if (connection.m_request->m_id == id) {
            detach(connection);
            return 1;
        }
    }
    return 0;
}

bool CHttpClient::StartWorkers() {
    m_running = 1;
    m_threads.ResetArray(new std::unique_ptr<platform::os::Thread>[kWorkerCount], kWorkerCount);
    for (int i = 0; i < kWorkerCount; ++i) {
        m_threads.At(i) = platform::os::Thread::Create(&CHttpClient::WorkerEntry, this);
        if (!m_threads.At(i)) {
            StopWorkers();
            return false;
        }
    }
    for (int i = 0; i < kWorkerCount; ++i)
        m_threads.At(i)->Go();
    return true;
}

bool CHttpClient::StopWorkers() {
    if (m_threads.IsEmpty())
        return true;
    m_running = 0;
    CancelRequest(0);
    m_requestSemaphore.Release(static_cast<std::int32_t>(m_threads.GetCount()));
    for (std::int64_t i = 0; i < m_threads.GetCount(); ++i) {
        std::unique_ptr<platform::os::Thread>& thread = m_threads.At(i);
        if (thread) {
            // A thread never let through its start latch would wait there forever.
            thread->Go();
            thread->Join();
        }
    }
    m_threads.Reset();
    return true;
}

void CHttpClient::WorkerEntry(void* self) {
    static_cast<CHttpClient*>(self)->WorkerMain();
}

void CHttpClient::WorkerMain() {
    std::vector<char> buffer(kHttpReceiveBufferSize);
    while (m_running) {
        m_requestSemaphore.Wait(INFINITE);
        if (!m_running)
            break;
        smart_ptr<CHttpRequest> request;
        ActiveList::iterator active;
        {
            CScopedLock guard(m_queueLock);
            if (m_queue.empty())
                continue;
            request = std::move(m_queue.back());
            m_queue.pop_back();
            active = m_active.insert(m_active.end(), ActiveConnection{net::INVALID_SOCKET, request.GetPointer()});
        }
        Serve(request, active, buffer);
        CScopedLock guard(m_queueLock);
        RetireCallback(request->m_headerCallback);
        RetireCallback(request->m_dataCallback);
        request.Reset();
    }
}

int CHttpClient::LastError() const {
    return m_sockets->WSAGetLastError();
}

int CHttpClient::Recv(SOCKET s, char* buffer, std::size_t length) {
    return m_sockets->Recv(s, buffer, static_cast<int>(std::min<std::size_t>(length, INT_MAX)), 0);
}

bool CHttpClient::SendAll(SOCKET s, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const int n = m_sockets->Send(s, bytes.data() + sent,
                                      static_cast<int>(std::min<std::size_t>(bytes.size() - sent, INT_MAX)), 0);
        if (n <= 0) {
            if (n == 0)
                m_sockets->WSASetLastError(net::WSAECONNRESET);
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

CHttpClient::SOCKET CHttpClient::Connect(CHttpRequest& request, ActiveList::iterator active) {
    const FunctionTable* f = m_sockets;
    // A port past 16 bits would otherwise be cut to another, real port.
    if (request.m_port > 0xFFFF) {
        f->WSASetLastError(net::WSAEADDRNOTAVAIL);
        return net::INVALID_SOCKET;
    }
    net::ADDRINFOA hints{};
    hints.ai_flags = net::kAiNumericHost;
    hints.ai_family = net::kAfUnspec;
    hints.ai_socktype = net::kSockStream;
    hints.ai_protocol = net::kIpProtoTcp;
    net::ADDRINFOA* list = nullptr;
    const char* host = request.m_hostName.GetPointer();
    if (f->GetAddrInfo(host, nullptr, &hints, &list) != 0) {
        hints.ai_flags = 0;
        list = nullptr;
        if (f->GetAddrInfo(host, nullptr, &hints, &list) != 0)
            return net::INVALID_SOCKET;
    }
    net::ADDRINFOA* address = list;
    if (address == nullptr || address->ai_addr == nullptr) {
        if (list)
            f->FreeAddrInfo(list);
        f->WSASetLastError(net::WSAHOST_NOT_FOUND);
        return net::INVALID_SOCKET;
    }
    // IPv4 and IPv6 addresses keep their port at the same offset.
    const std::uint16_t port = f->Htons(static_cast<std::uint16_t>(request.m_port));
    std::memcpy(reinterpret_cast<char*>(address->ai_addr) + 2, &port, sizeof port);
    const SOCKET s = f->Socket(address->ai_family, address->ai_socktype, address->ai_protocol);
    if (s == net::INVALID_SOCKET) {
        const int error = LastError();
        f->FreeAddrInfo(list);
        f->WSASetLastError(error);
        return net::INVALID_SOCKET;
    }
    bool cancelled = false;
    {
        // On the active list before connecting, so that a cancel shuts the
        // connect down instead of waiting for it.
        CScopedLock guard(m_queueLock);
        active->m_socket = s;
        cancelled = request.m_headerCallback.IsEmpty();
    }
    // The send time-out bounds the connect.
    SetSocketOption(f, s, net::kSoSndTimeo, static_cast<std::int32_t>(kHttpConnectTimeoutMs));
    int error = 0;
    if (cancelled) {
        error = net::WSAECONNABORTED;
    } else if (f->Connect(s, address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0) {
        error = LastError();
        if (error == net::WSAEINPROGRESS || error == net::WSAEWOULDBLOCK || error == net::WSAEALREADY)
            error = net::WSAETIMEDOUT;
    }
    if (error != 0) {
        f->FreeAddrInfo(list);
        {
            CScopedLock guard(m_queueLock);
            active->m_socket = net::INVALID_SOCKET;
            f->CloseSocket(s);
        }
        f->WSASetLastError(error);
        return net::INVALID_SOCKET;
    }
    const int kept = LastError();
    SetSocketOption(f, s, net::kSoSndBuf, 2048);
    SetSocketOption(f, s, net::kSoRcvBuf, 8192);
    SetSocketOption(f, s, net::kSoSndTimeo, static_cast<std::int32_t>(kHttpTransferTimeoutMs));
    SetSocketOption(f, s, net::kSoRcvTimeo, static_cast<std::int32_t>(kHttpTransferTimeoutMs));
    SetSocketOption(f, s, net::kSoKeepAlive, 0);
    f->FreeAddrInfo(list);
    f->WSASetLastError(kept);
    return s;
}

void CHttpClient::CloseConnection(ActiveList::iterator active) {
    if (active->m_socket != net::INVALID_SOCKET) {
        m_sockets->Shutdown(active->m_socket, net::SD_BOTH);
        m_sockets->CloseSocket(active->m_socket);
        active->m_socket = net::INVALID_SOCKET;
    }
}

smart_ptr<CCallback> CHttpClient::ShareCallback(const smart_ptr<CCallback>& holder) {
    CScopedLock guard(m_queueLock);
    if (!holder.IsEmpty())
        ++m_callbacksRunning;
    return holder;
}

void CHttpClient::DropCallback(smart_ptr<CCallback>& holder) {
    CScopedLock guard(m_queueLock);
    RetireCallback(holder);
    --m_callbacksRunning;
}

void CHttpClient::WaitForCallbacks() {
    while (m_callbacksRunning.load() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void CHttpClient::RetireCallback(smart_ptr<CCallback>& holder) {
    // The callback object shares its target's count with the caller's copies:
    // its last holder is kept for the next AddRequest or CancelRequest to free.
    if (holder.GetUseCount() == 1)
        m_releasedCallbacks.push_back(std::move(holder));
    else
        holder.Reset();
}

void CHttpClient::CallHeader(CHttpRequest& request, std::uint32_t status, std::int64_t contentLength,
                             smart_ptr<char>* headerText) {
    smart_ptr<CCallback> callback = ShareCallback(request.m_headerCallback);
    if (callback.IsEmpty())
        return;
    (*callback)(std::uint64_t{request.m_id}, std::uint32_t{status}, std::int64_t{contentLength}, headerText);
    DropCallback(callback);
}

void CHttpClient::Serve(smart_ptr<CHttpRequest>& holder, ActiveList::iterator active, std::vector<char>& buffer) {
    CHttpRequest& request = *holder;
    // Statuses taken from the last error belong to this request only.
    m_sockets->WSASetLastError(0);
    SOCKET s = Connect(request, active);
    if (s == net::INVALID_SOCKET) {
        const auto error = static_cast<std::uint32_t>(LastError());
        {
            CScopedLock guard(m_queueLock);
            m_active.erase(active);
        }
        smart_ptr<char> none;
        CallHeader(request, error, -1, &none);
        return;
    }
    locked_ptr<CHttpAuthInfo> record;
    bool retried = false;
    for (;;) {
        bool hasHead = false;
        bool challenged = false;
        std::uint32_t status = 0;
        std::size_t received = 0;
        HttpReplyHead head;
        smart_ptr<char> headerText;
        std::string bytes;
        if (!BuildRequest(*this, bytes, record, request) || !SendAll(s, bytes)) {
            status = static_cast<std::uint32_t>(LastError());
        } else {
            bool failed = false;
            while (received < buffer.size()) {
                const int n = Recv(s, buffer.data() + received, buffer.size() - received);
                if (n < 0) {
                    failed = true;
                    break;
                }
                if (n == 0)
                    break;
                received += static_cast<std::size_t>(n);
            }
            if (failed || !ReadHttpReplyHead(buffer.data(), received, &head)) {
                status = static_cast<std::uint32_t>(LastError());
            } else {
                hasHead = true;
                status = head.m_status != 0 ? head.m_status : static_cast<std::uint32_t>(LastError());
                const std::size_t length = head.m_blankLine + 2;
                headerText.Allocate(static_cast<std::int64_t>(length + 1));
                std::memcpy(headerText.GetPointer(), buffer.data(), length);
                headerText.GetPointer()[length] = 0;
            }
        }
        if (hasHead && status == 401) {
            if (record.IsEmpty() && !retried)
                challenged = ParseAuthenticateHeader(
                    this, record,
                    std::string_view(headerText.GetPointer(), static_cast<std::size_t>(headerText.GetCount() - 1)),
                    request);
            else
                record.Reset();
        }
        if (!challenged) {
            if (hasHead) {
                // Cached before the callbacks hear of the answer, so a request
                // their owner starts next already carries the credentials.
                // Dropped once cached: storing it again afterwards could replace
                // a newer record that a request started from those callbacks has
                // cached meanwhile.
                if (!record.IsEmpty() && status != 401) {
                    CScopedLock guard(m_queueLock);
                    m_authCache = record;
                    record.Reset();
                }
                status =
                    Deliver(request, s, buffer, received, head.m_blankLine, status, head.m_contentLength, headerText);
            } else {
                smart_ptr<char> none;
                CallHeader(request, status, -1, &none);
            }
        }
        bool retry = false;
        {
            CScopedLock guard(m_queueLock);
            CloseConnection(active);
            if (challenged && m_running && !request.m_headerCallback.IsEmpty()) {
                retry = true;
            } else {
                if (!record.IsEmpty() && (status != 401 || !m_running))
                    m_authCache = record;
                m_active.erase(active);
            }
        }
        if (!retry)
            return;
        s = Connect(request, active);
        if (s == net::INVALID_SOCKET) {
            const auto error = static_cast<std::uint32_t>(LastError());
            {
                CScopedLock guard(m_queueLock);
                m_active.erase(active);
            }
            CallHeader(request, error, -1, &headerText);
            return;
        }
        retried = true;
    }
}

std::uint32_t CHttpClient::Deliver(CHttpRequest& request, SOCKET s, std::vector<char>& buffer, std::size_t received,
                                   std::size_t blankLine, std::uint32_t status, std::int64_t contentLength,
                                   smart_ptr<char>& headerText) {
    std::int32_t r = 0;
    {
        smart_ptr<CCallback> callback = ShareCallback(request.m_headerCallback);
        if (callback.IsEmpty())
            return status;
        r = static_cast<std::int32_t>(
            (*callback)(std::uint64_t{request.m_id}, std::uint32_t{status}, std::int64_t{contentLength}, &headerText));
        DropCallback(callback);
    }
    if (r < 0)
        return status;
    // The callback may have emptied the holder it was given.
    if (!headerText.IsEmpty() && headerText.GetCount() > 0)
        StoreCookies(m_cookies, m_cookieLock,
                     std::string_view(headerText.GetPointer(), static_cast<std::size_t>(headerText.GetCount() - 1)),
                     request);

    const std::size_t bodyStart = blankLine + 4;
    std::size_t buffered = received - bodyStart;
    if (contentLength >= 0 && static_cast<std::uint64_t>(contentLength) < buffered)
        buffered = static_cast<std::size_t>(contentLength);
    std::uint32_t finalStatus = status;
    bool recvFailed = false;
    smart_ptr<unsigned char> body;
    auto* bytes = reinterpret_cast<unsigned char*>(buffer.data());

    if (contentLength == 0) {
        // Nothing more is read.
    } else if (r > 0) {
        std::int64_t remaining = contentLength;
        std::size_t viewStart = bodyStart;
        std::size_t viewSize = buffered;
        for (;;) {
            smart_ptr<CCallback> callback = ShareCallback(request.m_dataCallback);
            if (callback.IsEmpty()) {
                r = -1;
                break;
            }
            smart_ptr<unsigned char> view;
            view.Attach(bytes + viewStart, static_cast<std::int64_t>(viewSize));
            r = static_cast<std::int32_t>((*callback)(std::uint64_t{request.m_id}, std::uint32_t{status}, &view));
            DropCallback(callback);
            if (remaining >= 0)
                remaining -= static_cast<std::int64_t>(viewSize);
            const std::size_t next = remaining >= 0 && remaining < static_cast<std::int64_t>(buffer.size())
                                         ? static_cast<std::size_t>(remaining)
                                         : buffer.size();
            if (next == 0 || r <= 0)
                break;
            const int n = Recv(s, buffer.data(), next);
            if (n < 0) {
                recvFailed = true;
                break;
            }
            if (n == 0)
                break;
            viewStart = 0;
            viewSize = static_cast<std::size_t>(n);
        }
    } else {
        const std::int64_t capacity =
            contentLength > 0 && contentLength < kHttpMaxCollectedBody ? contentLength : kHttpMaxCollectedBody;
        std::vector<unsigned char> collected(static_cast<std::size_t>(capacity));
        std::size_t filled = std::min(buffered, collected.size());
        std::memcpy(collected.data(), bytes + bodyStart, filled);
        bool closed = false;
        while (filled < collected.size()) {
            const int n = Recv(s, reinterpret_cast<char*>(collected.data() + filled), collected.size() - filled);
            if (n < 0) {
                recvFailed = true;
                break;
            }
            if (n == 0) {
                closed = true;
                break;
            }
            filled += static_cast<std::size_t>(n);
        }
        if (!recvFailed && !closed && filled == collected.size() && capacity == kHttpMaxCollectedBody) {
            // At the limit: tell a cut body from one that ends exactly here.
            if (contentLength > kHttpMaxCollectedBody) {
                finalStatus = kHttpStatusBodyCut;
            } else if (contentLength < 0) {
                const int n = Recv(s, buffer.data(), 1);
                if (n > 0)
                    finalStatus = kHttpStatusBodyCut;
                else if (n < 0)
                    recvFailed = true;
            }
        }
        if (filled > 0) {
            body.Allocate(static_cast<std::int64_t>(filled));
            std::memcpy(body.GetPointer(), collected.data(), filled);
        }
    }
    if (recvFailed)
        finalStatus = static_cast<std::uint32_t>(LastError());
    if (r >= 0) {
        smart_ptr<CCallback> callback = ShareCallback(request.m_dataCallback);
        if (!callback.IsEmpty()) {
            smart_ptr<unsigned char> none;
            (*callback)(std::uint64_t{request.m_id}, std::uint32_t{finalStatus},
                        contentLength == 0 || r > 0 ? &none : &body);
            DropCallback(callback);
        }
    }
    return finalStatus;
}

bool CHttpClient::BuildHeaderLines(HttpLineList& lines, HttpCookieStore& cookies, CCriticalSection& cookieLock,
                                   const CHttpRequest& request) {
    const std::string_view host = HttpTextOf(request.m_hostName);
    const std::string_view agent = HttpTextOf(request.m_userAgent);
    // Host and agent travel as they stand: a line end in them would start a header.
    if (UrlHasControlByte(host) || UrlHasControlByte(agent))
        return false;
    const bool post = request.m_method == kHttpMethodPost;
    std::string line = HttpMethodTable[request.m_method];
    line += " " + request.m_path;
    if (request.m_hasQuery && !post)
        line += "?" + request.m_query;
    line += " HTTP/1.1";
    lines.push_back(std::move(line));
    lines.push_back("Host: " + std::string(host));
    if (!agent.empty())
        lines.push_back("User-Agent: " + std::string(agent));
    // The formatted lines keep their limit; the Cookie line is joined from
    // the store and has none.
    for (const std::string& l : lines)
        if (l.size() > kHttpMaxLine)
            return false;
    AddCookieHeader(lines, cookies, cookieLock, request);
    lines.push_back("Accept: */*");
    lines.push_back("Accept-Charset: *");
    lines.push_back("Accept-Encoding: identity");
    lines.push_back("Connection: close");
    if (post)
        lines.push_back("Content-Length: " + std::to_string(request.m_query.size()));
    lines.emplace_back();
    if (post && !request.m_query.empty())
        lines.push_back(request.m_query);
    return true;
}

bool CHttpClient::BuildRequest(CHttpClient& client, std::string& bytes, const locked_ptr<CHttpAuthInfo>& record,
                               const CHttpRequest& request) {
    HttpLineList lines;
    if (!BuildHeaderLines(lines, client.m_cookies, client.m_cookieLock, request)) {
        client.m_sockets->WSASetLastError(static_cast<int>(kHttpStatusBuildFailed));
        return false;
    }
    const bool hasBody = request.m_method == kHttpMethodPost && !request.m_query.empty();
    const std::size_t insertAt = lines.size() - (hasBody ? 2 : 1);
    locked_ptr<CHttpAuthInfo> use = record;
    if (use.IsEmpty()) {
        CScopedLock guard(client.m_queueLock);
        const locked_ptr<CHttpAuthInfo>& cache = client.m_authCache;
        if (!cache.IsEmpty() && HttpTextOf(cache->m_host) == HttpTextOf(request.m_hostName) &&
            request.m_path.compare(0, cache->m_pathPrefix.size(), cache->m_pathPrefix) == 0 &&
            request.m_path.size() >= cache->m_pathPrefix.size())
            use = cache;
    }
    if (!use.IsEmpty()) {
        HttpLineList authorization;
        if (!BuildAuthorization(authorization, use, request)) {
            client.m_sockets->WSASetLastError(static_cast<int>(kHttpStatusAuthFailed));
            return false;
        }
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), authorization.begin(), authorization.end());
    }
    bytes.clear();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        bytes += lines[i];
        if (!(hasBody && i + 1 == lines.size()))
            bytes += "\r\n";
    }
    return true;
}
