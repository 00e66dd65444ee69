/*
 * Queues HTTP requests and serves them on worker threads, reporting through a header callback and
 * a data callback. AddRequest copies the client's current settings into the request and wakes a
 * worker; WorkerMain passes it to Serve, which connects, sends, reads the head, answers a 401 at
 * most once on a new connection and lets Deliver hand over the body. The queue lock guards the
 * queue, the active list, the settings, the cached credentials and the callback holders; cookies
 * have a lock of their own. Callbacks run on a worker with neither lock held, so they may call
 * back into the client. Cancelling empties a request's callback holders, and the later steps check
 * for that.
 */
#include "network/http/http_client.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <thread>

#include "core/text/encoding.h"
#include "network/http/http_encoders.h"
#include "network/http/http_wire.h"
#include "platform/net/winsock.h"
#include "platform/os/native_thread.h"

namespace net = platform::net;

namespace {

// At most this many requests are in progress at once; further ones wait in the queue.
constexpr int kWorkerCount = 2;

// Tests bytes as unsigned, so text bytes from 0x80 up are not mistaken for control bytes.
bool UrlHasControlByte(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}

// The result is not looked at: an option the system refuses keeps its former value and does not
// end the request.
void SetSocketOption(const CWinsockLibrary::FunctionTable* sockets, CWinsockLibrary::SOCKET s, int name,
                     std::int32_t value) {
    char bytes[4];
    std::memcpy(bytes, &value, sizeof bytes);
    sockets->SetSockOpt(s, net::kSolSocket, name, bytes, sizeof bytes);
}

} // namespace

// The count includes the closing zero: a stored abc has count 4 and gives a view of 3. Unset and
// empty texts both give an empty view. The view borrows the holder's memory, so the holder must
// outlive it.
std::string_view HttpTextOf(const locked_ptr<char>& text) {
    if (text.IsEmpty() || text.GetCount() < 1)
        return {};
    return std::string_view(text.GetPointer(), static_cast<std::size_t>(text.GetCount() - 1));
}

// A failed start does not throw; it is remembered, and AddRequest then refuses every request.
CHttpClient::CHttpClient(const FunctionTable* sockets) : m_sockets(sockets) {
    m_workersStarted = StartWorkers();
}

// The workers are joined first, because they use the cookies, lists and callbacks cleared below.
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

// Null clears the text and counts as success. A text that is too long or cannot be converted also
// leaves it unset, but returns false.
bool CHttpClient::SetText(locked_ptr<char>& text, const char16_t* wide) {
    if (wide == nullptr) {
        text.Reset();
        return true;
    }
    std::size_t units = 0;
    while (wide[units] != 0)
        ++units;
    // A text the conversion would cut short stays unset rather than naming
    // another host or holding another password.
    if (units > kHttpMaxLine || HttpHasUnpairedSurrogate(wide)) {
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
    // The count takes in the closing zero, which HttpTextOf subtracts again.
    text.ResetArray(copy, n + 1);
    return true;
}

// Zero selects the default port 80. A value above 65535 is stored as given and makes Connect fail
// later. Requests already queued keep the port they were added with.
void CHttpClient::SetPort(std::uint32_t port) {
    CScopedLock guard(m_queueLock);
    m_port = port == 0 ? 80 : port;
}

// Cookies belong to the current host, so they are cleared when it changes, and also when the old
// or the new name is unset. The two locks are taken one after the other and not nested. Requests
// already queued keep their old host.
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
    // Both are replaced under one hold of the lock, so AddRequest cannot pair a new user name with
    // an old password.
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

// Returns 1 once the request is queued and 0 when it is refused; a refused request makes no
// callback. Later changes of host, port, credentials or agent do not reach it. An id of 0 cannot
// be cancelled singly, since CancelRequest takes 0 to mean all requests.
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
    // Null means no query. An empty one still counts as given and adds a bare question mark to the
    // target, or an empty body to a POST.
    if (query != nullptr) {
        request->m_hasQuery = true;
        if (!HttpPercentEncode(request->m_query, query))
            return 0;
    }
    {
        CScopedLock guard(m_queueLock);
        // Frees, on the calling thread, the callback objects that RetireCallback set aside.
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
        // New requests enter at the front and WorkerMain takes from the back, so the oldest is
        // started first.
        m_queue.push_front(std::move(request));
    }
    // One permit per request, given after it is in the queue, so the worker that wakes up can find
    // it.
    m_requestSemaphore.Release();
    return 1;
}

// Id 0 cancels everything. Returns 1 when the request was found or when nothing at all is queued
// or active, and 0 when there are requests but none with this id. It does not wait for a callback
// already running; WaitForCallbacks does that.
std::uint32_t CHttpClient::CancelRequest(std::uint64_t id) {
    CScopedLock guard(m_queueLock);
    m_releasedCallbacks.clear();
    if (m_queue.empty() && m_active.empty())
        return 1;
    // The shutdown wakes a worker blocked on the socket, but closing it and removing the entry
    // stay with that worker. The emptied holders keep further callbacks from starting. With no
    // socket listed yet, Connect notices the empty holder itself.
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
    // A request still in the queue has not been touched by a worker, so it is just removed and its
    // callbacks are not called.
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

// The threads are created held at their latch and let go once all of them exist. If one cannot be
// created, StopWorkers releases and joins those that were.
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

// The order matters: the flag is cleared first, so a worker that wakes sees it; the cancel then
// frees workers blocked on a socket, and the permits free those waiting for work. The call returns
// after the last join, so it must not come from a worker. A second call finds no threads and does
// nothing.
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
    // One buffer per worker, reused for its requests; a reply head has to fit into it whole.
    std::vector<char> buffer(kHttpReceiveBufferSize);
    while (m_running) {
        m_requestSemaphore.Wait(INFINITE);
        if (!m_running)
            break;
        smart_ptr<CHttpRequest> request;
        ActiveList::iterator active;
        {
            CScopedLock guard(m_queueLock);
            // An empty queue is normal here: CancelRequest removes requests without taking back
            // their permits.
            if (m_queue.empty())
                continue;
            request = std::move(m_queue.back());
            m_queue.pop_back();
            // Leaves the queue and joins the active list under one hold of the lock, so
            // CancelRequest finds the request in one of the two. The entry holds a plain pointer;
            // Serve erases the entry before it returns, while the request is still held here.
            active = m_active.insert(m_active.end(), ActiveConnection{net::INVALID_SOCKET, request.GetPointer()});
        }
        Serve(request, active, buffer);
        // The holders are given up under the queue lock, because CancelRequest may use them too
        // and their counts change only there.
        CScopedLock guard(m_queueLock);
        RetireCallback(request->m_headerCallback);
        RetireCallback(request->m_dataCallback);
        request.Reset();
    }
}

int CHttpClient::LastError() const {
    return m_sockets->WSAGetLastError();
}

// Zero restores the default. Serve reads the value once at its start, so a request already being
// served keeps its old limit.
void CHttpClient::SetProgressTimeout(std::uint32_t milliseconds) {
    m_progressTimeout = milliseconds == 0 ? kHttpProgressTimeoutMs : milliseconds;
}

namespace {

// What is left of a deadline, at most limit milliseconds; 0 once it passed.
std::uint32_t TimeLeft(std::chrono::steady_clock::time_point deadline, std::uint32_t limit) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // Less than a whole millisecond also comes out as 0. Callers must take 0 as expired and not
    // pass it to the socket, where a time-out of 0 means to wait without limit.
    if (left <= 0)
        return 0;
    return left < static_cast<std::int64_t>(limit) ? static_cast<std::uint32_t>(left) : limit;
}

} // namespace

// Returns what the socket's receive returns: a byte count, 0 on an orderly close, negative on
// failure. The deadline moves on when enough bytes have come in, so a long download may continue
// while a server that merely trickles runs into it.
int CHttpClient::Recv(Transfer& transfer, char* buffer, std::size_t length) {
    const std::uint32_t timeout = TimeLeft(transfer.m_deadline, kHttpTransferTimeoutMs);
    if (timeout == 0) {
        m_sockets->WSASetLastError(net::WSAETIMEDOUT);
        return net::SOCKET_ERROR;
    }
    // Only a deadline closer than the per-read limit changes the socket.
    if (timeout != transfer.m_receiveTimeout) {
        SetSocketOption(m_sockets, transfer.m_socket, net::kSoRcvTimeo, static_cast<std::int32_t>(timeout));
        transfer.m_receiveTimeout = timeout;
    }
    const int n =
        m_sockets->Recv(transfer.m_socket, buffer, static_cast<int>(std::min<std::size_t>(length, INT_MAX)), 0);
    if (n > 0) {
        transfer.m_sinceProgress += static_cast<std::size_t>(n);
        if (transfer.m_sinceProgress >= kHttpProgressBytes) {
            // Bytes above the threshold are not carried over; the next stretch counts from zero.
            transfer.m_sinceProgress = 0;
            transfer.m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(transfer.m_window);
        }
    }
    return n;
}

// One send may take just part of the bytes, so it repeats from the first unsent one. Sending does
// not extend the deadline; that happens in Recv.
bool CHttpClient::SendAll(Transfer& transfer, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const std::uint32_t timeout = TimeLeft(transfer.m_deadline, kHttpTransferTimeoutMs);
        if (timeout == 0) {
            m_sockets->WSASetLastError(net::WSAETIMEDOUT);
            return false;
        }
        SetSocketOption(m_sockets, transfer.m_socket, net::kSoSndTimeo, static_cast<std::int32_t>(timeout));
        const int n = m_sockets->Send(transfer.m_socket, bytes.data() + sent,
                                      static_cast<int>(std::min<std::size_t>(bytes.size() - sent, INT_MAX)), 0);
        if (n <= 0) {
            // A send of 0 bytes sets no error of its own, so one is set here; Serve reports the
            // last error as the status.
            if (n == 0)
                m_sockets->WSASetLastError(net::WSAECONNRESET);
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Returns a connected socket that is also entered in the active list, or INVALID_SOCKET with that
// entry holding no socket. Serve reads the reason from the last socket error, which is why the
// failure paths below set it as their final step.
CHttpClient::SOCKET CHttpClient::Connect(CHttpRequest& request, ActiveList::iterator active, Transfer& transfer) {
    const FunctionTable* f = m_sockets;
    // A port past 16 bits would otherwise be cut to another, real port.
    if (request.m_port > 0xFFFF) {
        f->WSASetLastError(net::WSAEADDRNOTAVAIL);
        return net::INVALID_SOCKET;
    }
    net::ADDRINFOA hints{};
    // The host is first read as a literal address, which needs no name lookup; if that fails, the
    // second call resolves it as a name.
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
    // The first address of the list is the one used; a failed connect does not go on to the next.
    net::ADDRINFOA* address = list;
    if (address == nullptr || address->ai_addr == nullptr) {
        if (list)
            f->FreeAddrInfo(list);
        f->WSASetLastError(net::WSAHOST_NOT_FOUND);
        return net::INVALID_SOCKET;
    }
    // IPv4 and IPv6 addresses keep their port at the same offset.
    const std::uint16_t port = f->Htons(static_cast<std::uint16_t>(request.m_port));
    // The lookup was given no service, so the port has to be filled in by hand.
    std::memcpy(reinterpret_cast<char*>(address->ai_addr) + 2, &port, sizeof port);
    const SOCKET s = f->Socket(address->ai_family, address->ai_socktype, address->ai_protocol);
    if (s == net::INVALID_SOCKET) {
        // Kept aside because freeing the address list may change the last error.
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
        // A cancel that came before the socket was listed had nothing to shut down; the emptied
        // holder is its trace, and without this check the connect would still go ahead.
        cancelled = request.m_headerCallback.IsEmpty();
    }
    // The send time-out bounds the connect.
    const std::uint32_t connectTimeout = TimeLeft(transfer.m_deadline, kHttpConnectTimeoutMs);
    SetSocketOption(f, s, net::kSoSndTimeo, static_cast<std::int32_t>(connectTimeout));
    int error = 0;
    if (cancelled) {
        error = net::WSAECONNABORTED;
    } else if (connectTimeout == 0) {
        error = net::WSAETIMEDOUT;
    } else if (f->Connect(s, address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0) {
        error = LastError();
        // These codes mean the connect had not finished when its time ran out, so they are
        // reported as a time-out.
        if (error == net::WSAEINPROGRESS || error == net::WSAEWOULDBLOCK || error == net::WSAEALREADY)
            error = net::WSAETIMEDOUT;
    }
    if (error != 0) {
        f->FreeAddrInfo(list);
        {
            // Closed and cleared under one hold of the lock: otherwise CancelRequest could shut
            // down a handle value the system has already given to another socket.
            CScopedLock guard(m_queueLock);
            active->m_socket = net::INVALID_SOCKET;
            f->CloseSocket(s);
        }
        f->WSASetLastError(error);
        return net::INVALID_SOCKET;
    }
    const int kept = LastError();
    SetSocketOption(f, s, net::kSoSndBuf, 2048);
    // The receive buffer keeps the system's size: a small fixed window
    // stalls every segment of a fast link.
    SetSocketOption(f, s, net::kSoSndTimeo, static_cast<std::int32_t>(kHttpTransferTimeoutMs));
    SetSocketOption(f, s, net::kSoRcvTimeo, static_cast<std::int32_t>(kHttpTransferTimeoutMs));
    SetSocketOption(f, s, net::kSoKeepAlive, 0);
    f->FreeAddrInfo(list);
    f->WSASetLastError(kept);
    transfer.m_socket = s;
    // Recv compares with this value and sets the option again when the time left is shorter.
    transfer.m_receiveTimeout = kHttpTransferTimeoutMs;
    return s;
}

// Call with the queue lock held, as Serve does, so that CancelRequest sees either an open socket
// or none. Does nothing when the entry has no socket.
void CHttpClient::CloseConnection(ActiveList::iterator active) {
    if (active->m_socket != net::INVALID_SOCKET) {
        m_sockets->Shutdown(active->m_socket, net::SD_BOTH);
        m_sockets->CloseSocket(active->m_socket);
        active->m_socket = net::INVALID_SOCKET;
    }
}

// Gives a copy that keeps the callback alive through the call even if the request is cancelled
// meanwhile. An empty result means it was cancelled: do not call. A copy that is not empty must go
// to DropCallback, or WaitForCallbacks would wait forever.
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

// Polls until no callback is running. Must not be called from inside a callback, since that call
// is itself counted and the wait would not end. It does not stop new callbacks from starting;
// cancel first if none may follow.
void CHttpClient::WaitForCallbacks() {
    while (m_callbacksRunning.load() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Call with the queue lock held, as the use count is tested and then acted on.
void CHttpClient::RetireCallback(smart_ptr<CCallback>& holder) {
    // The callback object shares its target's count with the caller's copies:
    // its last holder is kept for the next AddRequest or CancelRequest to free.
    if (holder.GetUseCount() == 1)
        m_releasedCallbacks.push_back(std::move(holder));
    else
        holder.Reset();
}

// Reports an outcome that has no body to deliver, such as a failed connect, where status is the
// socket error. The callback's result is ignored, and a cancelled request hears nothing.
void CHttpClient::CallHeader(CHttpRequest& request, std::uint32_t status, std::int64_t contentLength,
                             smart_ptr<char>* headerText) {
    smart_ptr<CCallback> callback = ShareCallback(request.m_headerCallback);
    if (callback.IsEmpty())
        return;
    (*callback)(std::uint64_t{request.m_id}, std::uint32_t{status}, std::int64_t{contentLength}, headerText);
    DropCallback(callback);
}

// Reads until the blank line that ends the head. Received may then reach past it, and those bytes
// are the start of the body, which Deliver picks up. False when the buffer is full, the peer
// closes or a receive fails.
bool CHttpClient::ReadHead(Transfer& transfer, std::vector<char>& buffer, std::size_t& received,
                           HttpReplyHeadInfo& head) {
    received = 0;
    std::size_t scanned = 0; // bytes already searched for the blank line
    for (;;) {
        // Only the bytes new since the last search are searched again.
        bool found = false;
        // The search steps back 3 bytes, as the four-byte mark may be split between two reads:
        // with 100 bytes searched it resumes at 97, the first place whose mark would need byte
        // 100.
        for (std::size_t p = scanned > 3 ? scanned - 3 : 1; p + 4 <= received && !found; ++p)
            found = std::memcmp(buffer.data() + p, "\r\n\r\n", 4) == 0;
        HttpReplyHead wire;
        if (found && ReadHttpReplyHead(buffer.data(), received, &wire)) {
            // An interim 1xx reply is followed by the real one on the same
            // connection; 101 would switch protocols and is final.
            if (wire.m_status >= 100 && wire.m_status < 200 && wire.m_status != 101) {
                const std::size_t used = wire.m_blankLine + 4;
                // What follows the interim reply moves to the front. The real head may already be
                // complete there, so the search starts over before anything more is read.
                std::memmove(buffer.data(), buffer.data() + used, received - used);
                received -= used;
                scanned = 0;
                continue;
            }
            head.m_blankLine = wire.m_blankLine;
            head.m_status = wire.m_status;
            head.m_contentLength = wire.m_contentLength;
            // The extra 2 bytes take in the line end of the last header line.
            head.m_chunked = IsHttpChunked(std::string_view(buffer.data(), wire.m_blankLine + 2));
            return true;
        }
        scanned = received;
        // No blank line within the buffer: no header block.
        if (received == buffer.size())
            return false;
        const int n = Recv(transfer, buffer.data() + received, buffer.size() - received);
        if (n <= 0)
            return false;
        received += static_cast<std::size_t>(n);
    }
}

// Runs one request to its end, with at most one repeat after a 401. The active entry is erased on
// every way out. The record stays empty until a challenge has been read, so the first attempt
// relies on the client's cache.
void CHttpClient::Serve(smart_ptr<CHttpRequest>& holder, ActiveList::iterator active, std::vector<char>& buffer) {
    CHttpRequest& request = *holder;
    // Statuses taken from the last error belong to this request only.
    m_sockets->WSASetLastError(0);
    Transfer transfer{net::INVALID_SOCKET, {}, m_progressTimeout.load()};
    // One deadline covers connecting, sending and receiving, and a repeat after a 401 does not
    // renew it; progress in Recv does.
    transfer.m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(transfer.m_window);
    SOCKET s = Connect(request, active, transfer);
    if (s == net::INVALID_SOCKET) {
        const auto error = static_cast<std::uint32_t>(LastError());
        {
            // The entry goes before the callback runs, so a cancel made from the callback no
            // longer finds this request.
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
        bool unanswerable = false;
        std::uint32_t status = 0;
        std::size_t received = 0;
        HttpReplyHeadInfo head;
        smart_ptr<char> headerText;
        std::string bytes;
        // BuildRequest leaves its own status code as the last error, so a request that cannot be
        // built is reported the same way as a failed send.
        if (!BuildRequest(*this, bytes, record, request) || !SendAll(transfer, bytes)) {
            status = static_cast<std::uint32_t>(LastError());
        } else if (!ReadHead(transfer, buffer, received, head)) {
            status = static_cast<std::uint32_t>(LastError());
        } else {
            hasHead = true;
            status = head.m_status != 0 ? head.m_status : static_cast<std::uint32_t>(LastError());
            // Replies to HEAD and those with 204 or 304 have no body whatever their Content-Length
            // says; waiting for one would run into the time-out.
            head.m_noBody = request.m_method == kHttpMethodHead || status == 204 || status == 304;
            // Keeps the line end of the last header and drops the empty line: with the blank line
            // at 100, 102 bytes are copied and a zero follows.
            const std::size_t length = head.m_blankLine + 2;
            headerText.Allocate(static_cast<std::int64_t>(length + 1));
            std::memcpy(headerText.GetPointer(), buffer.data(), length);
            headerText.GetPointer()[length] = 0;
        }
        if (hasHead && status == 401) {
            // Cached credentials that the server rejects arrive here too, since BuildRequest takes
            // them from the cache without filling the record. A second 401 goes to the else branch
            // and is delivered as the answer.
            if (record.IsEmpty() && !retried) {
                challenged = ParseAuthenticateHeader(
                    this, record,
                    std::string_view(headerText.GetPointer(), static_cast<std::size_t>(headerText.GetCount() - 1)),
                    request);
                // Without credentials no retry could answer the challenge.
                if (challenged && (request.m_userName.IsEmpty() || request.m_password.IsEmpty())) {
                    challenged = false;
                    unanswerable = true;
                    record.Reset();
                }
            } else {
                record.Reset();
            }
        }
        if (!challenged) {
            if (unanswerable) {
                status = kHttpStatusAuthFailed;
                smart_ptr<char> none;
                CallHeader(request, status, -1, &none);
            } else if (hasHead) {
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
                status = Deliver(request, transfer, buffer, received, head, status, headerText);
            } else {
                smart_ptr<char> none;
                CallHeader(request, status, -1, &none);
            }
        }
        bool retry = false;
        {
            // Closing the socket, deciding on the repeat and removing the entry happen under one
            // hold of the lock, so a cancel cannot fall between them. For a repeat the entry stays
            // listed without a socket, and Connect checks the holder again.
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
        s = Connect(request, active, transfer);
        if (s == net::INVALID_SOCKET) {
            const auto error = static_cast<std::uint32_t>(LastError());
            {
                CScopedLock guard(m_queueLock);
                m_active.erase(active);
            }
            // The owner gets the connect error as the status, together with the header text of the
            // 401 that came before.
            CallHeader(request, error, -1, &headerText);
            return;
        }
        retried = true;
    }
}

namespace {

// The body of a reply as spans of decoded bytes. What follows the head in
// the receive buffer comes first; further reads reuse the buffer, so a span
// stays valid until the next call. A body with a known length is never read
// past its end, and it ends as soon as its last byte arrived.
class HttpBodyReader {
public:
    enum Framing { kNone, kLength, kChunked, kUntilClose };
    using RecvFunction = std::function<int(char*, std::size_t)>;

    // Start is the first byte after the head and end is one past the last byte received; they are
    // equal when no body byte has come yet. The reader keeps pointers into the buffer, so it must
    // not be resized while the reader is in use.
    HttpBodyReader(Framing framing, std::int64_t length, std::vector<char>& buffer, std::size_t start, std::size_t end,
                   RecvFunction recv)
        : m_framing(framing), m_left(length), m_buffer(buffer), m_position(buffer.data() + start),
          m_end(buffer.data() + end), m_recv(std::move(recv)) {}

    // 1: a span (may be empty only without mayRead); 0: the body is complete;
    // -1: it failed with Error() as its status.
    int Next(const char*& data, std::size_t& size, bool mayRead) {
        // A span of size 0 still points into the buffer, so a caller that may not read gets a
        // usable pointer.
        data = m_buffer.data();
        size = 0;
        for (;;) {
            switch (m_framing) {
            case kNone:
                return 0;
            case kLength:
                if (m_left <= 0)
                    return 0;
                if (m_position < m_end) {
                    const auto available = static_cast<std::int64_t>(m_end - m_position);
                    // Bytes past the stated length are not handed out: with 10 due and 25 in the
                    // buffer the span is 10, and the next call reports the end.
                    size = static_cast<std::size_t>(std::min(available, m_left));
                    data = m_position;
                    m_position += size;
                    m_left -= static_cast<std::int64_t>(size);
                    return 1;
                }
                break;
            case kUntilClose:
                if (m_closed)
                    return 0;
                if (m_position < m_end) {
                    data = m_position;
                    size = static_cast<std::size_t>(m_end - m_position);
                    m_position = m_end;
                    return 1;
                }
                break;
            case kChunked: {
                // With none of the three results below, the decoder has used up the buffered bytes
                // and needs more.
                const HttpChunkDecoder::Result r = m_decoder.Next(m_position, m_end, &data, &size);
                if (r == HttpChunkDecoder::kData)
                    return 1;
                if (r == HttpChunkDecoder::kDone)
                    return 0;
                if (r == HttpChunkDecoder::kBad) {
                    m_error = kHttpStatusBadBody;
                    return -1;
                }
                break;
            }
            }
            // Lets Deliver hand over what came along with the head, even if that is nothing,
            // before it blocks on the socket.
            if (!mayRead)
                return 1;
            // Never more than the bytes still due.
            std::size_t want = m_buffer.size();
            if (m_framing == kLength && m_left < static_cast<std::int64_t>(want))
                want = static_cast<std::size_t>(m_left);
            const int n = m_recv(m_buffer.data(), want);
            if (n < 0) {
                m_error = 0;
                m_failedRecv = true;
                return -1;
            }
            // The peer closing is the regular end just for a body without length or chunks; for
            // the other framings bytes are still missing.
            if (n == 0) {
                if (m_framing == kUntilClose) {
                    m_closed = true;
                    return 0;
                }
                m_error = kHttpStatusBodyShort;
                return -1;
            }
            m_position = m_buffer.data();
            m_end = m_position + n;
        }
    }

    // The status of a failure: a framing code, or 0 when a receive failed
    // (the caller takes the socket error).
    std::uint32_t Error() const { return m_error; }
    bool FailedRecv() const { return m_failedRecv; }
    bool HasLength() const { return m_framing == kLength; }

private:
    Framing m_framing;
    std::int64_t m_left;
    std::vector<char>& m_buffer;
    const char* m_position;
    const char* m_end;
    RecvFunction m_recv;
    HttpChunkDecoder m_decoder;
    std::uint32_t m_error = 0;
    bool m_failedRecv = false;
    bool m_closed = false;
};

} // namespace

// The header callback's result picks the way: negative ends the request without a data call, 0
// collects the body and hands it over in one data call, and a positive value passes on spans as
// they arrive. Unless a callback returned a negative value or the request was cancelled, a last
// data call carries the final status. That status is also the return value.
std::uint32_t CHttpClient::Deliver(CHttpRequest& request, Transfer& transfer, std::vector<char>& buffer,
                                   std::size_t received, const HttpReplyHeadInfo& head, std::uint32_t status,
                                   smart_ptr<char>& headerText) {
    const std::int64_t contentLength = head.m_contentLength;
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

    // A chunked body ignores any Content-Length beside it.
    HttpBodyReader::Framing framing = HttpBodyReader::kUntilClose;
    // No body for bodiless replies or a length of 0; otherwise chunked goes before a positive
    // length, and with neither the body runs until the peer closes.
    if (head.m_noBody || (!head.m_chunked && contentLength == 0))
        framing = HttpBodyReader::kNone;
    else if (head.m_chunked)
        framing = HttpBodyReader::kChunked;
    else if (contentLength > 0)
        framing = HttpBodyReader::kLength;
    // The 4 skips the two line ends that close the head.
    HttpBodyReader reader(framing, contentLength, buffer, head.m_blankLine + 4, received,
                          [this, &transfer](char* to, std::size_t length) { return Recv(transfer, to, length); });

    std::uint32_t finalStatus = status;
    bool failed = false;
    smart_ptr<unsigned char> body;
    const char* data = nullptr;
    std::size_t size = 0;

    if (framing == HttpBodyReader::kNone) {
        // Nothing more is read.
    } else if (r > 0) {
        int more = reader.Next(data, size, false);
        failed = more < 0;
        while (more > 0) {
            smart_ptr<CCallback> callback = ShareCallback(request.m_dataCallback);
            if (callback.IsEmpty()) {
                // Cancelled between two spans: the negative value also suppresses the last call
                // below.
                r = -1;
                break;
            }
            smart_ptr<unsigned char> view;
            // The span lies in the receive buffer, which the next read overwrites, so it is good
            // for the length of this call.
            view.Attach(reinterpret_cast<unsigned char*>(const_cast<char*>(data)), static_cast<std::int64_t>(size));
            r = static_cast<std::int32_t>((*callback)(std::uint64_t{request.m_id}, std::uint32_t{status}, &view));
            DropCallback(callback);
            // Zero stops reading but still leads to the last data call; a negative value stops
            // without it.
            if (r <= 0)
                break;
            more = reader.Next(data, size, true);
            failed = more < 0;
        }
    } else {
        // A known length below the limit sizes the memory exactly; otherwise the full limit is set
        // aside at once.
        const std::int64_t capacity = framing == HttpBodyReader::kLength && contentLength < kHttpMaxCollectedBody
                                          ? contentLength
                                          : kHttpMaxCollectedBody;
        std::vector<unsigned char> collected(static_cast<std::size_t>(capacity));
        std::size_t filled = 0;
        bool complete = false;
        bool cut = false;
        while (!complete && !failed && !cut) {
            const int more = reader.Next(data, size, true);
            if (more < 0) {
                failed = true;
            } else if (more == 0) {
                complete = true;
            } else if (filled == collected.size()) {
                // At the limit: tell a cut body from one that ends exactly here.
                cut = true;
            } else {
                // With room for 10 more bytes and a span of 25, 10 are copied and the body counts
                // as cut.
                const std::size_t n = std::min(size, collected.size() - filled);
                std::memcpy(collected.data() + filled, data, n);
                filled += n;
                cut = n < size;
                // A length past the limit is cut without reading the rest.
                if (filled == collected.size() && framing == HttpBodyReader::kLength && contentLength > capacity)
                    cut = true;
            }
        }
        // The part that fits is still delivered; the status tells the owner that it is incomplete.
        if (cut)
            finalStatus = kHttpStatusBodyCut;
        if (filled > 0) {
            body.Allocate(static_cast<std::int64_t>(filled));
            std::memcpy(body.GetPointer(), collected.data(), filled);
        }
    }
    // A broken body likewise keeps the bytes collected so far and reports either the socket error
    // or the framing code.
    if (failed)
        finalStatus = reader.FailedRecv() ? static_cast<std::uint32_t>(LastError()) : reader.Error();
    if (r >= 0) {
        smart_ptr<CCallback> callback = ShareCallback(request.m_dataCallback);
        if (!callback.IsEmpty()) {
            smart_ptr<unsigned char> none;
            (*callback)(std::uint64_t{request.m_id}, std::uint32_t{finalStatus},
                        framing == HttpBodyReader::kNone || r > 0 ? &none : &body);
            DropCallback(callback);
        }
    }
    return finalStatus;
}

// Produces the request line, the headers, an empty line and, for a POST with content, the body as
// the last entry; BuildRequest counts on that ending. On false the list may be partly filled and
// must not be sent.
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
    // The port goes with the host unless it is the default, so that a server
    // builds its own links (redirects) to the port it was reached on.
    std::string hostLine = "Host: ";
    // A colon in the host means an IPv6 address, which needs brackets to keep it apart from the
    // port: ::1 on port 8080 becomes [::1]:8080.
    if (host.find(':') != std::string_view::npos)
        hostLine += "[" + std::string(host) + "]";
    else
        hostLine += host;
    if (request.m_port != 80)
        hostLine += ":" + std::to_string(request.m_port);
    lines.push_back(std::move(hostLine));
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
    // Asks for the body without compression, as Deliver undoes no encoding but the chunks.
    lines.push_back("Accept-Encoding: identity");
    // One connection carries one request, and the close also ends a body that comes without a
    // length.
    lines.push_back("Connection: close");
    // An empty POST sends a length of 0, so the server does not wait for a body.
    if (post)
        lines.push_back("Content-Length: " + std::to_string(request.m_query.size()));
    lines.emplace_back();
    if (post && !request.m_query.empty())
        lines.push_back(request.m_query);
    return true;
}

// Joins the lines into the bytes to send and adds the authorization when there is one. On failure
// a status code is left as the last error for Serve to report.
bool CHttpClient::BuildRequest(CHttpClient& client, std::string& bytes, const locked_ptr<CHttpAuthInfo>& record,
                               const CHttpRequest& request) {
    HttpLineList lines;
    if (!BuildHeaderLines(lines, client.m_cookies, client.m_cookieLock, request)) {
        client.m_sockets->WSASetLastError(static_cast<int>(kHttpStatusBuildFailed));
        return false;
    }
    const bool hasBody = request.m_method == kHttpMethodPost && !request.m_query.empty();
    // Index of the empty line, so the authorization lands behind the other headers: of 9 lines
    // with a body, the body is at 7 + 1 and the empty line at 9 - 2 = 7.
    const std::size_t insertAt = lines.size() - (hasBody ? 2 : 1);
    locked_ptr<CHttpAuthInfo> use = record;
    // A record from a fresh challenge goes first; the cache serves when there is none and saves
    // the round trip of another 401. A cached record is taken when host and port match and the
    // path starts with its prefix: /a/ covers /a/b but not /b.
    if (use.IsEmpty()) {
        CScopedLock guard(client.m_queueLock);
        const locked_ptr<CHttpAuthInfo>& cache = client.m_authCache;
        // The record goes back only to the origin that asked for it.
        if (!cache.IsEmpty() && HttpTextOf(cache->m_host) == HttpTextOf(request.m_hostName) &&
            cache->m_port == request.m_port &&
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
        // The body gets no line end, because its size has to equal the Content-Length announced.
        if (!(hasBody && i + 1 == lines.size()))
            bytes += "\r\n";
    }
    return true;
}
