#pragma once
// A fresh folder per test, removed afterwards, and small file helpers.

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/os/file.h"

namespace files_test {

using Bytes = std::vector<std::uint8_t>;

// The bytes of a narrow text.
inline Bytes B(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        for (;;) {
            m_path = std::filesystem::temp_directory_path() / ("files_test_" + std::to_string(rd()));
            if (std::filesystem::create_directory(m_path))
                break;
        }
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Linux path of a name inside the folder.
    std::string Sys(const std::string& name = "") const {
        return name.empty() ? m_path.string() : (m_path / name).string();
    }
    // The same in the engine's form.
    std::u16string Engine(const std::string& name = "") const { return platform::os::FromSystemPath(Sys(name)); }

    void Write(const std::string& name, const Bytes& bytes) const {
        const auto p = m_path / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void Write(const std::string& name, const std::string& text) const { Write(name, Bytes(text.begin(), text.end())); }
    Bytes Read(const std::string& name) const {
        std::ifstream in(m_path / name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(m_path / name); }

private:
    std::filesystem::path m_path;
};

inline Bytes Pattern(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    // Compressible but not trivial: words from a small alphabet with noise.
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>((rng() % 4 == 0) ? rng() : "abcdefgh"[rng() % 8]);
    return out;
}

} // namespace files_test
