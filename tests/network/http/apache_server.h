#pragma once
// Debian's Apache 2.4 on a free port of 127.0.0.1, run in the foreground in
// a folder of its own (configuration, ServerRoot, PidFile, logs, content)
// and stopped by the destructor; a watcher stops it too if the test process
// dies first. The content: Basic and Digest folders, an NPH CGI that sends
// files with chunked framing, a CGI that floods cookies, mod_headers
// cookies, a redirect and a 10 MB file.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/files/temp_dir.h"

namespace nettest {

inline constexpr const char* kApacheUser = "user";
inline constexpr const char* kApachePassword = "open sesame";
inline constexpr const char* kApacheRealm = "engine tests";
inline constexpr std::size_t kApacheBigFileSize = 10u << 20;

// The bytes of "/big.bin".
const std::string& ApacheBigFile();

class ApacheServer {
public:
    // Extra files below the document root: {path relative to it, bytes}.
    explicit ApacheServer(std::vector<std::pair<std::string, std::string>> files = {});
    ApacheServer(const ApacheServer&) = delete;
    ApacheServer& operator=(const ApacheServer&) = delete;
    ~ApacheServer();

    bool Started() const { return m_started; }
    // Why it did not start (with the server's own log).
    const std::string& Error() const { return m_error; }
    std::uint16_t Port() const { return m_port; }
    // Writes a file below the document root; the server reads it per request.
    void WriteFile(const std::string& name, const std::string& bytes);

private:
    bool Start();
    void Stop();
    bool WriteFiles(const std::vector<std::pair<std::string, std::string>>& files);
    std::string Path(const std::string& name) const { return m_folder.Sys(name); }

    files_test::TempDir m_folder;
    std::uint16_t m_port = 0;
    bool m_started = false;
    std::string m_error;
};

} // namespace nettest
