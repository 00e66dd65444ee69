// CShaderInclude: files read whole into padded buffers, and the names, sizes
// and arguments it refuses.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "graphics/resources/shader_include.h"
#include "tests/common/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Works inside <temp>/work, with a file beside that folder to reach for.
class ShaderIncludeTest : public ::testing::Test {
protected:
    // The working folder belongs to the whole process, so relative names in the tests, in Write
    // and in Open all resolve inside work until TearDown puts the old folder back.
    void SetUp() override {
        m_root = testcommon::ProcessTempDir("shader_include_") /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(m_root / "work" / "inc");
        m_before = fs::current_path();
        fs::current_path(m_root / "work");
        Write(m_root / "outside.txt", "outside");
    }
    void TearDown() override { fs::current_path(m_before); }

    // Binary mode keeps "\n" as one byte on every platform, which the exact byte counts below rely
    // on. The temporary stream closes at the end of the statement, so the file is complete before
    // a test opens it.
    static void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

    // Clears both outputs first, so a failed call cannot pass on the result of an earlier one. A
    // successful buffer is closed again at once, so after the return a test may look at the result
    // code and m_bytes but must not read through m_data.
    HRESULT Open(const char* name) {
        m_data = nullptr;
        m_bytes = 0;
        const HRESULT hr = m_include.Open(D3DXINC_LOCAL, name, nullptr, &m_data, &m_bytes);
        if (SUCCEEDED(hr)) {
            EXPECT_EQ(m_include.Close(m_data), S_OK);
        }
        return hr;
    }

    fs::path m_root, m_before;
    CShaderInclude m_include;
    const void* m_data = nullptr;
    std::uint32_t m_bytes = 0;
};

TEST_F(ShaderIncludeTest, ReadsTheWholeFileIntoAPaddedBuffer) {
    Write("inc/body.inc", "mov r0, v0\n");
    const void* data = nullptr;
    std::uint32_t bytes = 0;
    ASSERT_EQ(m_include.Open(D3DXINC_SYSTEM, "inc/body.inc", "parent", &data, &bytes), S_OK);
    // Ten characters of text and the newline; the padding is not part of the reported size.
    EXPECT_EQ(bytes, 11u);
    EXPECT_EQ(std::string(static_cast<const char*>(data), bytes), "mov r0, v0\n");
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 8, 0u);
    // Rounded up to 16 bytes, the rest zero.
    const auto* p = static_cast<const char*>(data);
    // Checks offsets 11 to 15, the gap between the text and the next multiple of 16.
    for (std::uint32_t i = bytes; i < 16; ++i)
        EXPECT_EQ(p[i], 0) << i;
    EXPECT_EQ(m_include.Close(data), S_OK);

    // Backslashes, names with dots that are not "..", and an empty file.
    Write("..a", "x");
    Write("inc/empty", "");
    EXPECT_EQ(Open("inc\\body.inc"), S_OK);
    EXPECT_EQ(Open("..a"), S_OK);
    EXPECT_EQ(Open("./inc/empty"), S_OK);
    EXPECT_EQ(m_bytes, 0u);
}

TEST_F(ShaderIncludeTest, RefusesNamesOutsideTheWorkingFolder) {
    const std::string absolute = (m_root / "outside.txt").string();
    // A missing file also gives E_INVALIDARG, so the target has to exist for the absolute name's
    // refusal to mean anything.
    ASSERT_TRUE(fs::exists(absolute));
    // "inc/.." leads back to the working folder without leaving it and is still refused, while
    // "..a" in the test above opens. The last three names cover a leading backslash and drive
    // prefixes with and without a root.
    const char* refused[] = {
        "../outside.txt", "inc/../../outside.txt", "inc\\..\\..\\outside.txt", "..", "inc/..", absolute.c_str(),
        "\\outside.txt",  "C:outside.txt",         "c:\\outside.txt"};
    for (const char* name : refused)
        EXPECT_EQ(Open(name), E_INVALIDARG) << name;
}

TEST_F(ShaderIncludeTest, ReportsArgumentsMissingFilesAndSizes) {
    const void* data = nullptr;
    std::uint32_t bytes = 0;
    Write("a.inc", "a");
    // One pointer is null in each call and the rest are valid, so each E_POINTER belongs to a
    // single argument.
    EXPECT_EQ(m_include.Open(D3DXINC_LOCAL, nullptr, nullptr, &data, &bytes), E_POINTER);
    EXPECT_EQ(m_include.Open(D3DXINC_LOCAL, "a.inc", nullptr, nullptr, &bytes), E_POINTER);
    EXPECT_EQ(m_include.Open(D3DXINC_LOCAL, "a.inc", nullptr, &data, nullptr), E_POINTER);
    EXPECT_EQ(m_include.Close(nullptr), E_POINTER);
    EXPECT_EQ(Open("missing.inc"), E_INVALIDARG);
    // A name longer than the 256-character wide buffer.
    const std::string longName(300, 'n');
    EXPECT_EQ(Open(longName.c_str()), E_INVALIDARG);

    // 16 MiB is read; one byte more is refused before any allocation.
    {
        // Makes an empty file and then sets its length, which gives the exact size without writing
        // 16 MiB of data from the test.
        std::ofstream("limit.bin", std::ios::binary).close();
        fs::resize_file("limit.bin", CShaderInclude::kMaxFileSize);
        std::ofstream("over.bin", std::ios::binary).close();
        fs::resize_file("over.bin", CShaderInclude::kMaxFileSize + 1);
    }
    EXPECT_EQ(Open("limit.bin"), S_OK);
    // The limit itself is allowed: exactly kMaxFileSize bytes open, and one more is refused.
    EXPECT_EQ(m_bytes, CShaderInclude::kMaxFileSize);
    EXPECT_EQ(Open("over.bin"), E_OUTOFMEMORY);
}

// A file that says it holds more than it gives: sysfs files report 4096 bytes.
TEST_F(ShaderIncludeTest, ShortReadIsAnError) {
    const fs::path source = "/sys/devices/system/cpu/online";
    std::error_code error;
    // On failure file_size returns the largest value of its type, which passes the first
    // comparison, so the error code has to be tested as well.
    if (fs::file_size(source, error) <= 8 || error)
        GTEST_SKIP() << "no sysfs file of a stated size here";
    // Absolute names are refused, so the sysfs file is reached through a relative link in the
    // working folder.
    fs::create_symlink(source, "short", error);
    if (error)
        GTEST_SKIP() << "no symbolic links here";
    EXPECT_EQ(Open("short"), E_FAIL);
}

} // namespace
