// Loopback throughput of the HTTP client: a 10 MB body from a server thread
// on 127.0.0.1, fetched by the engine's client (streamed, as a large file
// would be) and by a plain recv loop on the same URL. The ratio benchmark
// times both in each iteration; its "ratio" counter is engine time over
// recv-loop time (the goal is at most 2).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/memory/callback.h"
#include "core/system/library.h"
#include "network/http/http_client.h"
#include "platform/net/winsock.h"

namespace {

namespace net = platform::net;

// The shift gives 10 * 1,048,576 = 10,485,760 bytes. The reply's Content-Length, the fill behind
// it and the whole-body check in HttpClientStream10MB all use this one value, so they change
// together.
constexpr std::size_t kBodySize = 10u << 20;

// Port and address are stored in network byte order, hence the conversions. Port 0 is valid for
// binding only and asks the system for a free port.
net::SOCKADDR_IN Loopback(std::uint16_t port) {
    net::SOCKADDR_IN a{};
    a.sin_family = net::kAfInet;
    a.sin_port = net::Htons(port);
    a.sin_addr.s_addr = net::Htonl(net::kInAddrLoopback);
    return a;
}

// The option is passed as raw bytes, so the millisecond count is copied into a char array of the
// same four-byte size. The name picks the receive or the send timeout.
void SetTimeout(net::SOCKET s, int name, std::int32_t ms) {
    char bytes[4];
    std::memcpy(bytes, &ms, sizeof bytes);
    net::SetSockOpt(s, net::kSolSocket, name, bytes, sizeof bytes);
}

// Answers every request with the same 10 MB reply, one connection at a time.
class BodyServer {
public:
    // Header and body share one string, so Loop can send the whole reply with a single offset.
    // Content-Length counts the body alone, not the header in front of it.
    BodyServer() : m_reply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodySize) + "\r\n\r\n") {
        m_reply.resize(m_reply.size() + kBodySize, 'b');
        m_listener = net::Socket(net::kAfInet, net::kSockStream, net::kIpProtoTcp);
        net::SOCKADDR_IN a = Loopback(0);
        int size = sizeof a;
        net::Bind(m_listener, reinterpret_cast<net::SOCKADDR*>(&a), sizeof a);
        net::Listen(m_listener, 8);
        // Bind was given port 0, so the real port is known only now: this call overwrites the
        // address with the one the system chose.
        net::GetSockName(m_listener, reinterpret_cast<net::SOCKADDR*>(&a), &size);
        m_port = net::Ntohs(a.sin_port);
        SetTimeout(m_listener, net::kSoRcvTimeo, 100);
        // Started last, because Loop reads the reply, the listener and the stop flag as soon as it
        // runs. The socket is already listening, so a client that connects before the first Accept
        // waits in the backlog.
        m_thread = std::thread([this] { Loop(); });
    }
    // The join comes before the close so that Loop never calls Accept on a closed socket.
    ~BodyServer() {
        m_stop = true;
        m_thread.join();
        net::CloseSocket(m_listener);
    }
    std::uint16_t Port() const { return m_port; }

private:
    void Loop() {
        while (!m_stop) {
            const net::SOCKET s = net::Accept(m_listener, nullptr, nullptr);
            if (s == net::INVALID_SOCKET)
                continue;
            SetTimeout(s, net::kSoRcvTimeo, 5000);
            SetTimeout(s, net::kSoSndTimeo, 5000);
            std::string request;
            char buffer[4096];
            // A request can arrive in pieces, with the blank line split between two reads, so the
            // search runs over all the text gathered so far.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const int n = net::Recv(s, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            std::size_t sent = 0;
            // Send may take only part of what is offered; the offset moves by the count it
            // returns, and the next call offers the rest.
            while (sent < m_reply.size()) {
                const int n = net::Send(s, m_reply.data() + sent, static_cast<int>(m_reply.size() - sent), 0);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
            // Closing after each reply is what ends FetchWithRecvLoop, which reads until the
            // connection closes and does not look at Content-Length.
            net::Shutdown(s, net::SD_BOTH);
            net::CloseSocket(s);
        }
    }

    std::string m_reply;
    net::SOCKET m_listener = net::INVALID_SOCKET;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Built on the first call and then shared by the benchmarks, so the reply is filled and the thread
// started once per run.
BodyServer& Server() {
    static BodyServer server;
    return server;
}

// Counts streamed bytes and wakes the waiter at the final call.
struct StreamCounter {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t bytes = 0;
    bool finished = false;

    static std::int32_t OnHeader(void*, std::uint64_t, std::uint32_t, std::int64_t, smart_ptr<char>*) { return 1; }
    // An empty block marks the end of the stream; others add their size. The total and the flag
    // change under the mutex that FetchWithEngine holds while it tests them.
    static std::int32_t OnData(void* context, std::uint64_t, std::uint32_t, smart_ptr<unsigned char>* body) {
        auto* self = static_cast<StreamCounter*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (body->IsEmpty()) {
            self->finished = true;
            self->done.notify_all();
        } else {
            self->bytes += static_cast<std::size_t>(body->GetCount());
        }
        return 1;
    }
};

std::size_t FetchWithEngine(CHttpClient& client) {
    StreamCounter counter;
    smart_ptr<CCallback> header(new CCallback), data(new CCallback);
    header->Bind(&counter, &StreamCounter::OnHeader);
    data->Bind(&counter, &StreamCounter::OnData);
    client.AddRequest(1, u"/big.bin", u"GET", nullptr, header, data);
    std::unique_lock<std::mutex> lock(counter.mutex);
    // The predicate is tested before waiting, so a transfer that has already finished is not
    // missed. After 60 seconds the wait gives up and the bytes counted so far are returned.
    counter.done.wait_for(lock, std::chrono::seconds(60), [&] { return counter.finished; });
    return counter.bytes;
}

// Counts everything received, response header included, so a full transfer returns more than
// kBodySize. A failed connect returns 0.
std::size_t FetchWithRecvLoop(std::uint16_t port) {
    const net::SOCKET s = net::Socket(net::kAfInet, net::kSockStream, net::kIpProtoTcp);
    net::SOCKADDR_IN a = Loopback(port);
    std::size_t bytes = 0;
    if (net::Connect(s, reinterpret_cast<net::SOCKADDR*>(&a), sizeof a) == 0) {
        const std::string request = "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        net::Send(s, request.data(), static_cast<int>(request.size()), 0);
        std::vector<char> buffer(kHttpReceiveBufferSize);
        for (;;) {
            const int n = net::Recv(s, buffer.data(), static_cast<int>(buffer.size()), 0);
            if (n <= 0)
                break;
            bytes += static_cast<std::size_t>(n);
        }
    }
    net::CloseSocket(s);
    return bytes;
}

struct EngineClient {
    // Declared before the client, which is given a pointer to its function table: members are
    // built in this order and destroyed in reverse, so the table outlives the client.
    CWinsockLibrary library{0x0200};
    std::unique_ptr<CHttpClient> client;
    EngineClient() : client(std::make_unique<CHttpClient>(&library.functions)) {
        client->SetHost(u"127.0.0.1");
        client->SetPort(Server().Port());
    }
};

void HttpClientStream10MB(benchmark::State& state) {
    EngineClient engine;
    for (auto _ : state) {
        const std::size_t bytes = FetchWithEngine(*engine.client);
        if (bytes != kBodySize)
            state.SkipWithError("the body did not arrive whole");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBodySize));
}
// Wall time is used because the benchmark thread mostly sleeps while the body arrives, and its CPU
// time would leave that wait out.
BENCHMARK(HttpClientStream10MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void PlainRecvLoop10MB(benchmark::State& state) {
    // Fetched ahead of the loop, so building the server, if this is the first use, is not timed.
    const std::uint16_t port = Server().Port();
    for (auto _ : state)
        benchmark::DoNotOptimize(FetchWithRecvLoop(port));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBodySize));
}
BENCHMARK(PlainRecvLoop10MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both in each iteration, so the ratio sees the same machine load.
void HttpClientVsRecvLoop(benchmark::State& state) {
    EngineClient engine;
    double engineSeconds = 0;
    double recvSeconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(FetchWithEngine(*engine.client));
        // One reading both ends the engine's span and starts the recv loop's, so nothing between
        // them goes uncounted.
        auto middle = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(FetchWithRecvLoop(Server().Port()));
        auto end = std::chrono::steady_clock::now();
        engineSeconds += std::chrono::duration<double>(middle - start).count();
        recvSeconds += std::chrono::duration<double>(end - middle).count();
    }
    // A ratio of summed times, not a mean of per-iteration ratios: engine times of 30 and 50 ms
    // against 20 and 20 ms give 80 / 40 = 2. The test avoids dividing by zero.
    state.counters["ratio"] = recvSeconds > 0 ? engineSeconds / recvSeconds : 0;
}
BENCHMARK(HttpClientVsRecvLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
