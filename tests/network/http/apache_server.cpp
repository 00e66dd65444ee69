#include "tests/network/http/apache_server.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/net/winsock.h"
#include "tests/network/http/test_server.h"

namespace nettest {
namespace fs = std::filesystem;
namespace net = platform::net;

namespace {

constexpr const char* kApache = "/usr/sbin/apache2";
constexpr const char* kModules = "/usr/lib/apache2/modules";

// Serves the file named by PATH_INFO with chunked framing: two chunks (the
// first with an extension), then a trailer.
constexpr const char* kChunkedCgi = R"(#!/bin/sh
case "$PATH_INFO" in *..*) exit 1;; esac
f="$DOCUMENT_ROOT$PATH_INFO"
if [ ! -f "$f" ]; then
    printf 'HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n'
    exit 0
fi
n=$(wc -c < "$f")
h=$(( (n + 1) / 2 ))
printf 'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n'
printf '%x;part=1\r\n' "$h"; head -c "$h" "$f"; printf '\r\n'
if [ "$n" -gt "$h" ]; then printf '%x\r\n' $((n - h)); tail -c +$((h + 1)) "$f"; printf '\r\n'; fi
printf '0\r\nX-Trailer: done\r\n\r\n'
)";

// 200 cookies per reply, named after the process, so every reply adds new ones.
constexpr const char* kFloodCgi = R"(#!/bin/sh
printf 'Content-Type: text/plain\r\n'
i=0
while [ $i -lt 200 ]; do printf 'Set-Cookie: f%s_%s=%s; Path=/\r\n' $$ $i $i; i=$((i + 1)); done
printf '\r\nflood'
)";

// One cookie of 15000 bytes, past what any server takes back in a request.
constexpr const char* kBigCookieCgi = R"(#!/bin/sh
v=$(head -c 15000 /dev/zero | tr '\0' x)
printf 'HTTP/1.1 200 OK\r\nSet-Cookie: big=%s; Path=/\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok' "$v"
)";

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// Waits for a condition, checking every 20 ms; false after the time.
template <class Condition> bool WaitUntil(int milliseconds, Condition condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool Accepts(std::uint16_t port) {
    const net::SOCKET s = net::Socket(net::kAfInet, net::kSockStream, net::kIpProtoTcp);
    if (s == net::INVALID_SOCKET)
        return false;
    net::SOCKADDR_IN a{};
    a.sin_family = net::kAfInet;
    a.sin_port = net::Htons(port);
    a.sin_addr.s_addr = net::Htonl(net::kInAddrLoopback);
    const bool ok = net::Connect(s, reinterpret_cast<net::SOCKADDR*>(&a), sizeof a) == 0;
    net::CloseSocket(s);
    return ok;
}

} // namespace

const std::string& ApacheBigFile() {
    static const std::string bytes = [] {
        std::string b(kApacheBigFileSize, '\0');
        for (std::size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
        return b;
    }();
    return bytes;
}

ApacheServer::ApacheServer(std::vector<std::pair<std::string, std::string>> files) {
    if (!fs::exists(kApache)) {
        m_error = std::string(kApache) + " not found: these tests need Debian's apache2 and apache2-utils "
                                         "(.ci/packages.sh installs them)";
        return;
    }
    if (!WriteFiles(files))
        return;
    // A port found free may be taken before the server binds it: try again.
    for (int attempt = 0; attempt < 3 && !m_started; ++attempt)
        m_started = Start();
}

ApacheServer::~ApacheServer() {
    Stop();
}

bool ApacheServer::WriteFiles(const std::vector<std::pair<std::string, std::string>>& files) {
    m_folder.Write("www/big.bin", ApacheBigFile());
    m_folder.Write("www/basic/secret.txt", std::string("basic secret"));
    m_folder.Write("www/digest/secret.txt", std::string("digest secret"));
    m_folder.Write("www/cookies/ok.txt", std::string("cookies"));
    m_folder.Write("www/plain.txt", std::string("plain text"));
    for (const auto& [name, bytes] : files)
        m_folder.Write("www/" + name, bytes);
    m_folder.Write("cgi/nph-chunked.cgi", std::string(kChunkedCgi));
    m_folder.Write("cgi/flood.cgi", std::string(kFloodCgi));
    m_folder.Write("cgi/nph-bigcookie.cgi", std::string(kBigCookieCgi));
    fs::create_directories(Path("logs"));
    const std::string passwords = Path("basic.pw");
    const std::string digests = Path("digest.pw");
    if (!Run("htpasswd -cb '" + passwords + "' " + kApacheUser + " '" + kApachePassword + "' >/dev/null 2>&1") ||
        !Run("printf '%s\\n%s\\n' '" + std::string(kApachePassword) + "' '" + kApachePassword + "' | htdigest -c '" +
             digests + "' '" + kApacheRealm + "' " + kApacheUser + " >/dev/null 2>&1")) {
        m_error = "htpasswd or htdigest failed: these tests need Debian's apache2-utils";
        return false;
    }
    // When the tests run as root the server drops to nobody, who must read
    // the folder and run the CGIs.
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(m_folder.Sys())) {
        const bool script = entry.path().extension() == ".cgi";
        fs::permissions(entry.path(), entry.is_directory() || script ? fs::perms(0755) : fs::perms(0644), ec);
    }
    fs::permissions(m_folder.Sys(), fs::perms(0755), ec);
    return true;
}

void ApacheServer::WriteFile(const std::string& name, const std::string& bytes) {
    m_folder.Write("www/" + name, bytes);
    std::error_code ec;
    for (fs::path p = fs::path(Path("www/" + name)); p != fs::path(Path("www")) && !p.empty(); p = p.parent_path())
        fs::permissions(p, fs::is_directory(p) ? fs::perms(0755) : fs::perms(0644), ec);
}

bool ApacheServer::Start() {
    m_port = ClosedPort();
    const std::string root = m_folder.Sys();
    const bool rootUser = Run("[ \"$(id -u)\" = 0 ]");
    std::string conf;
    conf += "ServerRoot \"" + root + "\"\n";
    conf += "PidFile \"" + Path("httpd.pid") + "\"\n";
    conf += "Listen 127.0.0.1:" + std::to_string(m_port) + "\n";
    conf += "ServerName 127.0.0.1\n";
    conf += "ErrorLog \"" + Path("logs/error.log") + "\"\n";
    conf += "LogLevel warn\n";
    for (const char* module : {"mpm_prefork", "authz_core", "authn_core", "authn_file", "authz_user", "auth_basic",
                               "auth_digest", "cgi", "headers", "alias"})
        conf += std::string("LoadModule ") + module + "_module " + kModules + "/mod_" + module + ".so\n";
    if (rootUser)
        conf += "User nobody\nGroup nogroup\n";
    conf += "DocumentRoot \"" + Path("www") + "\"\n";
    conf += "ScriptAlias /cgi/ \"" + Path("cgi") + "/\"\n";
    conf += "Redirect 302 /moved /plain.txt\n";
    conf += "<Location /basic>\nAuthType Basic\nAuthName \"" + std::string(kApacheRealm) +
            "\"\nAuthBasicProvider file\nAuthUserFile \"" + Path("basic.pw") + "\"\nRequire valid-user\n</Location>\n";
    conf += "<Location /digest>\nAuthType Digest\nAuthName \"" + std::string(kApacheRealm) +
            "\"\nAuthDigestProvider file\nAuthUserFile \"" + Path("digest.pw") +
            "\"\nRequire valid-user\n</Location>\n";
    conf += "<Location /cookies>\nHeader always add Set-Cookie \"a=1; Path=/\"\n"
            "Header always add Set-Cookie \"b=2; Path=/cookies/\"\n</Location>\n";
    m_folder.Write("httpd.conf", conf);
    std::error_code ec;
    fs::remove(Path("exited"), ec);
    fs::remove(Path("httpd.pid"), ec);
    fs::remove(Path("server.pid"), ec);

    // The subshell waits for the server and marks its end; the watcher stops
    // it when the test process ($PPID of this shell) is gone.
    const std::string command = "t=$PPID; ( '" + std::string(kApache) + "' -X -f '" + Path("httpd.conf") + "' >'" +
                                Path("logs/console.log") + "' 2>&1 & a=$!; echo $a >'" + Path("server.pid") +
                                "'; ( while kill -0 $t 2>/dev/null; do sleep 0.5; done; kill $a ) >/dev/null 2>&1 & "
                                "w=$!; wait $a; kill $w 2>/dev/null; echo done >'" +
                                Path("exited") + "' ) >/dev/null 2>&1 &";
    if (!Run(command)) {
        m_error = "could not start the shell that runs apache2";
        return false;
    }
    const bool up = WaitUntil(10000, [&] { return fs::exists(Path("exited")) || Accepts(m_port); });
    if (up && !fs::exists(Path("exited")))
        return true;
    m_error = "apache2 did not start on port " + std::to_string(m_port) + ":\n" + ReadText(Path("logs/console.log")) +
              ReadText(Path("logs/error.log"));
    Stop();
    return false;
}

void ApacheServer::Stop() {
    const std::string pid = ReadText(Path("server.pid"));
    if (pid.empty() || fs::exists(Path("exited")))
        return;
    Run("kill -TERM " + std::to_string(std::stol(pid)) + " 2>/dev/null");
    WaitUntil(10000, [&] { return fs::exists(Path("exited")); });
}

} // namespace nettest
