// Helpers of the network script source tests.
#include "tests/network/scripts/source_fixture.h"

#include <gtest/gtest.h>

#include "crypto/pubkey/ecdsa_key.h"
#include "tests/crypto/pubkey/test_random.h"
#include "tests/files/temp_dir.h"
#include "tests/script/vm/file/script_test_files.h"
#include "tools/msgcrypt/msgcrypt_writer.h"

namespace netscrtest {

// Returns false and leaves text as it was when the name is absent. A name stored with an empty
// value returns true, so a test can tell a missing setting from an empty one.
bool TableSettings::GetSettingText(const char16_t* name, std::u16string& text) {
    const auto it = m_values.find(name);
    if (it == m_values.end())
        return false;
    text = it->second;
    return true;
}

CCallback EventRecorder::Callback() {
    CCallback callback;
    callback.Bind(this, &OnEvent);
    return callback;
}

// The context is the recorder that Callback() bound. The lock lets events come from another thread
// while a test reads them. A null text is stored as an empty string with hasText false, which
// keeps it apart from a real empty text.
std::uint32_t EventRecorder::OnEvent(void* context, std::uint32_t code, const char16_t* text, std::int64_t parameter) {
    auto* self = static_cast<EventRecorder*>(context);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_events.push_back(
        {code, text != nullptr, text != nullptr ? std::u16string(text) : std::u16string(), parameter});
    self->m_changed.notify_all();
    return 0;
}

// Counts over everything recorded so far and removes nothing, so an event that came before the
// call satisfies it at once. To wait for a second event of the same code, pass count 2.
bool EventRecorder::WaitFor(std::uint32_t code, int milliseconds, std::size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] {
        std::size_t n = 0;
        for (const SourceEvent& e : m_events)
            n += e.code == code ? 1 : 0;
        return n >= count;
    });
}

std::vector<SourceEvent> EventRecorder::Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

namespace {

struct KeyStore {
    // Declared before key, which keeps a pointer to it from SetRandom; members are destroyed in
    // reverse order, so the generator outlives the key.
    TestRandom random{5151};
    CMsgCryptEcdsaKey key;
    files_test::TempDir folder;
    TestSigningKey files;
    KeyStore() {
        key.SetRandom(&random);
        EXPECT_EQ(key.Generate(4), MSGCRYPT_OK);
        EXPECT_EQ(WriteMsgCryptKeyBlock(files.publicBlock, key, false, 1000), MSGCRYPT_OK);
        EXPECT_EQ(WriteMsgCryptKeyBlock(files.privateBlock, key, true, 1000), MSGCRYPT_OK);
        folder.Write("public.key", files_test::B(files.publicBlock));
        folder.Write("garbage.key", files_test::B("no key in here"));
        files.publicKeyFile = folder.Engine("public.key");
        files.garbageKeyFile = folder.Engine("garbage.key");
    }
};

KeyStore& Keys() {
    // Built on first use and kept until the program ends, so the references that SigningKey()
    // hands out stay valid in each test.
    static KeyStore store;
    return store;
}

} // namespace

TestSigningKey& SigningKey() {
    return Keys().files;
}

std::vector<unsigned char> SignedTestScript(unsigned char payload) {
    ScriptBuildOptions options;
    options.privateKeyBlock = Keys().files.privateBlock;
    options.random = &Keys().random;
    // The payload replaces the first of ten bytes, so scripts for different payloads differ in
    // content and a test can tell which one it got.
    return SimpleScript({payload, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {{u"go", 1}}, options);
}

std::vector<unsigned char> UnsignedTestScript() {
    return SimpleScript();
}

// Content-Length is taken from the body. Each line in extraHeaders must bring its own CRLF,
// because the blank line that ends the headers follows it directly.
std::string HttpReply(int status, const std::string& body, const std::string& extraHeaders) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           extraHeaders + "\r\n" + body;
}

// The handler captures this and may run on the server's side at once. m_server is the last member,
// so the mutex, routes and targets exist before it starts and are destroyed after it.
RoutedServer::RoutedServer(std::size_t maxConnections)
    : m_server(std::make_unique<nettest::TestServer>(
          [this](std::size_t, const std::string& request) { return Play(request); }, maxConnections)) {}

void RoutedServer::Route(const std::string& target, nettest::Script script) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_routes[target] = {std::move(script)};
}

void RoutedServer::RouteSequence(const std::string& target, std::vector<nettest::Script> scripts) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_routes[target] = std::move(scripts);
}

nettest::Script RoutedServer::Play(const std::string& request) {
    // The target lies between the first two spaces: in "GET /a HTTP/1.1" they are at 3 and 6, so
    // substr(4, 2) gives "/a". A request without two spaces is recorded with an empty target.
    const std::size_t start = request.find(' ');
    const std::size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
    const std::string target = end == std::string::npos ? "" : request.substr(start + 1, end - start - 1);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_targets.push_back(target);
    const auto it = m_routes.find(target);
    if (it == m_routes.end() || it->second.empty())
        return {nettest::Send(HttpReply(404, "missing"))};
    nettest::Script script = it->second.front();
    // The last script of a sequence stays, so further requests for the target keep getting it.
    if (it->second.size() > 1)
        it->second.erase(it->second.begin());
    return script;
}

std::vector<std::string> RoutedServer::Targets() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_targets;
}

std::size_t RoutedServer::CountOf(const std::string& target) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t n = 0;
    for (const std::string& t : m_targets)
        n += t == target ? 1 : 0;
    return n;
}

// "@f" stays in the path as a placeholder for the source to fill: infoDir "s" gives "/s/@f", which
// arrives as "/s/serverinfo.xml".
std::string ServerEntry(std::uint16_t port, const std::string& infoDir, int priority, const std::string& extra) {
    return "<server><priority>" + std::to_string(priority) + "</priority><portnum>" + std::to_string(port) +
           "</portnum><hostname>127.0.0.1</hostname><infopath>/" + infoDir + "/@f</infopath>" + extra + "</server>";
}

std::string ServerList(const std::vector<std::string>& entries) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scriptservers>";
    for (const std::string& e : entries)
        xml += e;
    return xml + "</scriptservers>";
}

std::string ServerInfo(const std::string& status, const std::string& scriptDir, const std::string& extra) {
    return "<serverinfo><status>" + status + "</status><scriptpath>/" + scriptDir + "/@f</scriptpath>" + extra +
           "</serverinfo>";
}

} // namespace netscrtest
