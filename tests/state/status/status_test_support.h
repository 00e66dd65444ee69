/*
 * Gives each test its own save folder with a manager pointed at it, and ways to look at and alter
 * that folder without going through the manager. Files are written by the manager, then read or
 * listed as plain bytes, so a check doesn't rest on the manager's own reading. Reseal works on
 * bytes in memory, so a test reads a file, reseals it and writes it back. The write budget and the
 * exchange switch live outside the fixture, which therefore sets both before and after a test.
 */
#pragma once
// A save folder per test with a manager over it, and helpers that read,
// damage and reseal status files from the outside.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "crypto/cipher/rc4.h"
#include "crypto/hash/sha2.h"
#include "platform/os/file_replace.h"
#include "state/status/status_file_manager.h"
#include "tests/files/temp_dir.h"

namespace status_test {

using files_test::Bytes;
using files_test::Pattern;

inline smart_ptr<unsigned char> ToArray(const Bytes& bytes) {
    smart_ptr<unsigned char> array;
    array.Allocate(static_cast<std::int64_t>(bytes.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i)
        array.At(static_cast<std::int64_t>(i)) = bytes[i];
    return array;
}

inline Bytes FromArray(const smart_ptr<unsigned char>& array) {
    if (array.IsEmpty())
        return {};
    const auto* p = array.GetPointer();
    return Bytes(p, p + array.GetCount());
}

inline std::uint32_t Le32(const Bytes& b, std::size_t at) {
    // The top byte is widened before its shift, because as an int a value of 0x80 or more would
    // run into the sign bit. Bytes 78 56 34 12 give 0x12345678.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

inline void PutLe32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void Fold16(const std::uint8_t* data, std::size_t n, std::uint8_t* out) {
    CSHA256 sha;
    sha.Init();
    sha.Update(data, n);
    sha.Final();
    sha.FoldDigest(out, 16);
}

// Deciphers the information block, lets mutate change it, and enciphers it
// again with its digest renewed, so only the change itself is wrong.
template <class F> void Reseal(Bytes& file, F mutate) {
    // The file must hold at least 1168 bytes, and mutate must keep the block's 1040, since the
    // result is written back in place.
    Bytes info(file.begin() + 128, file.begin() + 1168);
    CRC4 down;
    down.SetKey(file.data() + 16, 16);
    down.DecryptBlocks(info.data(), info.data(), info.size());
    mutate(info);
    // RC4's key stream moves on with use, so enciphering needs a freshly keyed object.
    CRC4 up;
    up.SetKey(file.data() + 16, 16);
    up.EncryptBlocks(file.data() + 128, info.data(), info.size());
    // The digest covers the enciphered bytes, so it has to come after EncryptBlocks.
    Fold16(file.data() + 128, 1040, file.data() + 64);
}

class StatusFolder : public ::testing::Test {
protected:
    void SetUp() override {
        platform::os::SetWriteByteBudget(-1);
        platform::os::SetAtomicExchangeAvailable(true);
        std::filesystem::create_directories(dir.Sys("save"));
        manager.SetGameIdentity(u"SampleGameKey-0001");
        manager.SetFolder(dir.Engine("save") + u"\\");
    }
    void TearDown() override {
        platform::os::SetWriteByteBudget(-1);
        platform::os::SetAtomicExchangeAvailable(true);
    }

    std::string Sys(const std::string& name) const { return dir.Sys("save/" + name); }
    Bytes Read(const std::string& name) const { return dir.Read("save/" + name); }
    void Write(const std::string& name, const Bytes& bytes) const { dir.Write("save/" + name, bytes); }

    // Every file of the folder with its bytes.
    std::map<std::string, Bytes> Listing() const {
        std::map<std::string, Bytes> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.Sys("save")))
            if (e.is_regular_file())
                out[std::filesystem::relative(e.path(), dir.Sys("save")).string()] =
                    dir.Read("save/" + std::filesystem::relative(e.path(), dir.Sys("save")).string());
        return out;
    }

    // Widens char by char, which is right for ASCII names only.
    std::u16string U(const std::string& s) const { return std::u16string(s.begin(), s.end()); }

    int WriteFile(const std::string& name, const Bytes& data, const CStatusInfo* info = nullptr) {
        return manager.WriteStatusFile(U(name), info, ToArray(data));
    }

    // Declared before the manager, so it is destroyed after it.
    files_test::TempDir dir;
    CStatusFileManager manager;
};

} // namespace status_test
