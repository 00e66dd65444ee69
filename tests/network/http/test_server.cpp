/*
 * Runs a small HTTP server on loopback sockets, plus two kinds of port for failing connects. The
 * constructor binds and starts one accept thread; that thread hands each accepted socket to a
 * thread of its own, which reads the request, stores it under its connection index, asks the
 * handler for a script and plays it before closing the socket. The request list and the accepted
 * count are shared with the test's thread under one mutex, and a condition variable announces
 * changes to them. Destruction joins the threads before the listener is closed.
 */
#include "tests/network/http/test_server.h"

#include <chrono>
#include <cstring>

namespace nettest {
namespace net = platform::net;

namespace {

// The option value travels as four raw bytes, copied with memcpy so that no pointer to the integer
// has to be cast.
void SetTimeout(net::SOCKET s, int name, std::int32_t ms) {
    char bytes[4];
    std::memcpy(bytes, &ms, sizeof bytes);
    net::SetSockOpt(s, net::kSolSocket, name, bytes, sizeof bytes);
}

net::SOCKADDR_IN Loopback(std::uint16_t port) {
    net::SOCKADDR_IN a{};
    a.sin_family = net::kAfInet;
    a.sin_port = net::Htons(port);
    a.sin_addr.s_addr = net::Htonl(net::kInAddrLoopback);
    return a;
}

// Port 0 lets the system choose a free port. The caller's port is written only on success, so it
// keeps its old value when INVALID_SOCKET is returned.
net::SOCKET Listen(int backlog, std::uint16_t* port) {
    const net::SOCKET s = net::Socket(net::kAfInet, net::kSockStream, net::kIpProtoTcp);
    if (s == net::INVALID_SOCKET)
        return s;
    net::SOCKADDR_IN a = Loopback(0);
    int size = sizeof a;
    // The order matters: GetSockName can report the chosen port only after Bind. The first failing
    // call skips the rest, and the socket is closed here because the caller never sees it.
    if (net::Bind(s, reinterpret_cast<net::SOCKADDR*>(&a), sizeof a) != 0 || net::Listen(s, backlog) != 0 ||
        net::GetSockName(s, reinterpret_cast<net::SOCKADDR*>(&a), &size) != 0) {
        net::CloseSocket(s);
        return net::INVALID_SOCKET;
    }
    *port = net::Ntohs(a.sin_port);
    return s;
}

// One request: the head up to its blank line, then Content-Length bytes.
std::string ReadRequest(net::SOCKET s) {
    std::string data;
    char buffer[4096];
    // npos means that the blank line has not arrived yet; once the total is known, the head is not
    // searched again.
    std::size_t wanted = std::string::npos;
    for (int reads = 0; reads < 10000; ++reads) {
        if (wanted == std::string::npos) {
            const std::size_t end = data.find("\r\n\r\n");
            if (end != std::string::npos) {
                std::size_t length = 0;
                // The name is matched in this exact spelling, and a match behind the blank line
                // belongs to the body and is ignored. 18 is the length of the searched text. For
                // "POST / HTTP/1.1", "Content-Length: 5" and the body "hello", the blank line is
                // found at 34, so wanted is 34 + 4 + 5 = 43. Without the header the body counts as
                // empty.
                const std::size_t at = data.find("\r\nContent-Length: ");
                if (at != std::string::npos && at < end)
                    length = std::stoul(data.substr(at + 18));
                wanted = end + 4 + length;
            }
        }
        // Tested before the next Recv, since a client waiting for its reply sends nothing more and
        // the read would sit until its timeout.
        if (wanted != std::string::npos && data.size() >= wanted)
            break;
        const int n = net::Recv(s, buffer, sizeof buffer, 0);
        // Zero is a close by the client, a negative value an error or timeout; either way the
        // bytes so far are returned, even if incomplete.
        if (n <= 0)
            break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

} // namespace

TestServer::TestServer(Handler handler, std::size_t maxConnections)
    : m_handler(std::move(handler)), m_maxConnections(maxConnections) {
    // On failure no thread is started and Port() stays 0.
    m_listener = Listen(16, &m_port);
    if (m_listener == net::INVALID_SOCKET)
        return;
    SetTimeout(m_listener, net::kSoRcvTimeo, 100);
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

TestServer::~TestServer() {
    // The accept thread is joined first because it appends to m_connections, which no mutex
    // guards; only then can the list be walked. The connection threads use the handler and the
    // mutex, so they must end before the members are destroyed.
    m_stop = true;
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    for (std::thread& t : m_connections)
        t.join();
    if (m_listener != net::INVALID_SOCKET)
        net::CloseSocket(m_listener);
}

void TestServer::AcceptLoop() {
    // Bounded: at most 10 minutes of 100 ms waits, and the connection limit.
    for (int waits = 0; waits < 6000 && !m_stop; ++waits) {
        const net::SOCKET s = net::Accept(m_listener, nullptr, nullptr);
        if (s == net::INVALID_SOCKET)
            continue;
        std::size_t index;
        {
            // The count is also read by ConnectionCount and WaitForConnections on other threads.
            // The value before the increment becomes the connection's index, so the first one is
            // 0.
            std::lock_guard<std::mutex> lock(m_mutex);
            index = m_accepted++;
        }
        m_changed.notify_all();
        m_connections.emplace_back([this, index, s] { Serve(index, s); });
        // Tested after accepting: with a limit of 1, index 0 already ends the loop.
        if (index + 1 >= m_maxConnections)
            break;
    }
}

void TestServer::Serve(std::size_t index, net::SOCKET s) {
    SetTimeout(s, net::kSoRcvTimeo, 5000);
    SetTimeout(s, net::kSoSndTimeo, 5000);
    const std::string request = ReadRequest(s);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Connections may finish reading in any order. If index 2 is first, the list grows to
        // three entries, and 0 and 1 stay empty strings until their own threads fill them.
        if (m_requests.size() <= index)
            m_requests.resize(index + 1);
        m_requests[index] = request;
    }
    m_changed.notify_all();
    // Called without the lock, so a handler may itself call Requests(). Handlers of different
    // connections can run at the same time.
    const Script script = m_handler(index, request);
    for (const Step& step : script) {
        if (step.kind == Step::kSend) {
            std::size_t sent = 0;
            // Send may take only part of the bytes, so the rest is offered again from where it
            // stopped.
            while (sent < step.bytes.size()) {
                const int n = net::Send(s, step.bytes.data() + sent, static_cast<int>(step.bytes.size() - sent), 0);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
            // The client is gone or not reading; the remaining steps are dropped and the socket is
            // closed below.
            if (sent < step.bytes.size())
                break;
        } else if (step.kind == Step::kPause) {
            std::this_thread::sleep_for(std::chrono::milliseconds(step.milliseconds));
        } else {
            // Whatever the client sends is read and thrown away. Recv ends the hold by returning 0
            // on a close or a negative value on timeout; the deadline ends it for a client that
            // keeps sending.
            SetTimeout(s, net::kSoRcvTimeo, step.milliseconds);
            char scratch[256];
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.milliseconds);
            while (std::chrono::steady_clock::now() < until && net::Recv(s, scratch, sizeof scratch, 0) > 0) {
            }
        }
    }
    net::Shutdown(s, net::SD_BOTH);
    net::CloseSocket(s);
}

std::vector<std::string> TestServer::Requests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::size_t TestServer::ConnectionCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accepted;
}

bool TestServer::WaitForConnections(std::size_t n, int milliseconds) {
    // The condition is checked before any waiting, so connections accepted earlier count and no
    // notification can be missed.
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return m_accepted >= n; });
}

// The socket is bound to learn a free port but never listens, and it is closed again before the
// number is returned.
std::uint16_t ClosedPort() {
    std::uint16_t port = 0;
    const net::SOCKET s = net::Socket(net::kAfInet, net::kSockStream, net::kIpProtoTcp);
    net::SOCKADDR_IN a = Loopback(0);
    int size = sizeof a;
    net::Bind(s, reinterpret_cast<net::SOCKADDR*>(&a), sizeof a);
    net::GetSockName(s, reinterpret_cast<net::SOCKADDR*>(&a), &size);
    port = net::Ntohs(a.sin_port);
    net::CloseSocket(s);
    return port;
}

StuckListener::StuckListener() {
    m_listener = Listen(0, &m_port);
    // Fill the accept queue; once full, the kernel drops further handshakes.
    for (int i = 0; i < 4; ++i) {
        // The result of Connect is not looked at, because some of these attempts are meant to get
        // stuck. The sockets stay open in m_fillers so that they keep their places in the queue
        // until destruction.
        const net::SOCKET s = net::Socket(net::kAfInet, net::kSockStream, net::kIpProtoTcp);
        SetTimeout(s, net::kSoSndTimeo, 300);
        net::SOCKADDR_IN a = Loopback(m_port);
        net::Connect(s, reinterpret_cast<net::SOCKADDR*>(&a), sizeof a);
        m_fillers.push_back(s);
    }
}

StuckListener::~StuckListener() {
    for (const net::SOCKET s : m_fillers)
        net::CloseSocket(s);
    if (m_listener != net::INVALID_SOCKET)
        net::CloseSocket(m_listener);
}

} // namespace nettest
