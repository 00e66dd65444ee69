#pragma once
// What the network script source tests share: settings from a table, a
// recorder of the source's events, a signing key with its key file, and a
// routed HTTP server on 127.0.0.1 that plays one reply per request path.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/memory/callback.h"
#include "core/settings/named_setting_reader.h"
#include "tests/network/http/test_server.h"

namespace netscrtest {

class TableSettings : public INamedSettingReader {
public:
    TableSettings() = default;
    explicit TableSettings(std::map<std::u16string, std::u16string> values) : m_values(std::move(values)) {}
    bool GetSettingText(const char16_t* name, std::u16string& text) override;
    std::u16string& operator[](const std::u16string& name) { return m_values[name]; }
    void Erase(const std::u16string& name) { m_values.erase(name); }

private:
    std::map<std::u16string, std::u16string> m_values;
};

struct SourceEvent {
    std::uint32_t code;
    bool hasText;
    std::u16string text;
    std::int64_t parameter;
};

class EventRecorder {
public:
    CCallback Callback();
    // Waits until an event with that code arrived; false after the time.
    bool WaitFor(std::uint32_t code, int milliseconds = 10000, std::size_t count = 1);
    std::vector<SourceEvent> Events();

private:
    static std::uint32_t OnEvent(void* context, std::uint32_t code, const char16_t* text, std::int64_t parameter);
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SourceEvent> m_events;
};

// One key pair for the whole binary; the public block also lies in a file.
struct TestSigningKey {
    std::string publicBlock;
    std::string privateBlock;
    std::u16string publicKeyFile; // engine path
    std::u16string garbageKeyFile;
};
TestSigningKey& SigningKey();

// A compiled script signed with the test key; payload varies its code bytes.
std::vector<unsigned char> SignedTestScript(unsigned char payload = 1);
std::vector<unsigned char> UnsignedTestScript();

std::string HttpReply(int status, const std::string& body, const std::string& extraHeaders = "");
inline std::string HttpReply(int status, const std::vector<unsigned char>& body) {
    return HttpReply(status, std::string(body.begin(), body.end()));
}

// Plays a script per request target ("/path" or "/path?query"); unknown
// targets get 404. Records the targets in arrival order.
class RoutedServer {
public:
    explicit RoutedServer(std::size_t maxConnections = 48);
    void Route(const std::string& target, nettest::Script script);
    void Route(const std::string& target, std::string reply) { Route(target, {nettest::Send(std::move(reply))}); }
    // Replaces the route after its first use with another script.
    void RouteSequence(const std::string& target, std::vector<nettest::Script> scripts);
    std::vector<std::string> Targets();
    std::size_t CountOf(const std::string& target);
    std::vector<std::string> Requests() { return m_server->Requests(); }
    std::uint16_t Port() const { return m_server->Port(); }

private:
    nettest::Script Play(const std::string& request);

    std::mutex m_mutex;
    std::map<std::string, std::vector<nettest::Script>> m_routes;
    std::vector<std::string> m_targets;
    std::unique_ptr<nettest::TestServer> m_server;
};

std::string ServerEntry(std::uint16_t port, const std::string& infoDir, int priority = 0,
                        const std::string& extra = "");
std::string ServerList(const std::vector<std::string>& entries);
std::string ServerInfo(const std::string& status, const std::string& scriptDir, const std::string& extra = "");

} // namespace netscrtest
