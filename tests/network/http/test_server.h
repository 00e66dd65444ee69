#pragma once
// A scripted HTTP server on 127.0.0.1 with an ephemeral port. Each accepted
// connection reads one request (head and Content-Length body), records its
// bytes and plays the script the handler gives for it: writes, pauses, an
// early close or a connection held open. Every wait is bounded.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/winsock.h"

namespace nettest {

struct Step {
    enum Kind { kSend, kPause, kHold } kind;
    std::string bytes;    // kSend
    int milliseconds = 0; // kPause; kHold: at most this long
};
using Script = std::vector<Step>;

inline Step Send(std::string bytes) {
    return Step{Step::kSend, std::move(bytes), 0};
}
inline Step Pause(int ms) {
    return Step{Step::kPause, {}, ms};
}
// Keeps the connection open until the client closes it or the time is up.
inline Step Hold(int ms) {
    return Step{Step::kHold, {}, ms};
}

class TestServer {
public:
    // Connection index (from 0) and the request bytes -> what to play.
    using Handler = std::function<Script(std::size_t index, const std::string& request)>;

    explicit TestServer(Handler handler, std::size_t maxConnections = 8);
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;
    ~TestServer();

    std::uint16_t Port() const { return m_port; }
    std::vector<std::string> Requests();
    std::size_t ConnectionCount();
    // Waits until n connections were accepted; false after the time.
    bool WaitForConnections(std::size_t n, int milliseconds);

private:
    void AcceptLoop();
    void Serve(std::size_t index, platform::net::SOCKET s);

    Handler m_handler;
    std::size_t m_maxConnections;
    platform::net::SOCKET m_listener = platform::net::INVALID_SOCKET;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_requests;
    std::size_t m_accepted = 0;
    std::vector<std::thread> m_connections;
    std::thread m_acceptThread;
};

// A port on 127.0.0.1 where nobody listens.
std::uint16_t ClosedPort();

// A listener that never accepts, its queue filled, so that further connects
// hang in the handshake.
class StuckListener {
public:
    StuckListener();
    ~StuckListener();
    std::uint16_t Port() const { return m_port; }

private:
    platform::net::SOCKET m_listener = platform::net::INVALID_SOCKET;
    std::vector<platform::net::SOCKET> m_fillers;
    std::uint16_t m_port = 0;
};

} // namespace nettest
