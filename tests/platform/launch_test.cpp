// Program launch: the Windows command-line rules, the recorded launches of
// the headless backend and a real spawn with an argument vector.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/backend.h"
#include "platform/module/module.h"
#include "platform/os/last_error.h"
#include "platform/shell/launch.h"
#include "platform/text/utf8.h"

namespace {

namespace launch = platform::shell;

struct SplitCase {
    std::u16string line;
    std::vector<std::u16string> expected;
};

TEST(CommandLineSplit, FollowsTheWindowsRules) {
    // Before a quote, each pair of backslashes gives one backslash and an odd one left over makes
    // the quote literal: three backslashes and a quote become one backslash and a quote. Before
    // anything else backslashes stay as written. A doubled quote inside quotes gives one quote and
    // the quoting goes on.
    const SplitCase cases[] = {
        {u"\"a b\" c", {u"a b", u"c"}},
        {u"a\\\"b", {u"a\"b"}},
        {u"a\\\\\"b c\"", {u"a\\b c"}},
        {u"", {}},
        {u"  x\t y  ", {u"x", u"y"}},
        {u"a\\b\\\\ c", {u"a\\b\\\\", u"c"}},
        {u"\"\"", {u""}},
        {u"\"a\"\"b\" c", {u"a\"b", u"c"}},
        {u"a\\\\\\\"b", {u"a\\\"b"}},
        {u"\"unterminated text", {u"unterminated text"}},
    };
    for (const SplitCase& c : cases)
        EXPECT_EQ(launch::SplitCommandLine(c.line), c.expected) << platform::text::Utf16ToUtf8(c.line);
}

// The launch record is shared by the whole process, so it is emptied both before and after each
// test; otherwise the counts would include launches of another test.
class LaunchRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetBackend(platform::Backend::Headless);
        launch::headless::ClearLaunches();
    }
    void TearDown() override { launch::headless::ClearLaunches(); }
};

TEST_F(LaunchRecordTest, HeadlessRecordsArgumentVectorsAndStartsNothing) {
    // The path does not exist, yet the call succeeds, because this backend notes the launch
    // instead of trying it.
    EXPECT_TRUE(launch::CreateProcessW(u"/no/such/program", u"prog \"a b\" c", 0));
    EXPECT_TRUE(launch::CreateProcessW(u"/no/such/program", u"", 0));
    EXPECT_TRUE(launch::CreateProcessW(u"/no/such/program", nullptr, 0));
    EXPECT_EQ(launch::ShellExecuteW(nullptr, nullptr, u"http://example.invalid/", nullptr, nullptr, 1),
              launch::kShellExecuteStarted);
    const auto records = launch::headless::Launches();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].program, u"/no/such/program");
    EXPECT_EQ(records[0].arguments, (std::vector<std::u16string>{u"prog", u"a b", u"c"}));
    // With an empty or null command line the program path becomes the only argument, so the
    // argument vector still has its first entry.
    EXPECT_EQ(records[1].arguments, (std::vector<std::u16string>{u"/no/such/program"}));
    EXPECT_EQ(records[2].arguments, (std::vector<std::u16string>{u"/no/such/program"}));
    // An address goes to xdg-open, which is recorded both as the program and as the first
    // argument.
    EXPECT_EQ(records[3].program, u"xdg-open");
    EXPECT_EQ(records[3].arguments, (std::vector<std::u16string>{u"xdg-open", u"http://example.invalid/"}));
}

TEST_F(LaunchRecordTest, EmptyProgramOrFileIsRefused) {
    EXPECT_FALSE(launch::CreateProcessW(u"", u"x", 0));
    EXPECT_EQ(platform::os::GetLastError(), platform::os::kErrorInvalidParameter);
    EXPECT_EQ(launch::ShellExecuteW(nullptr, nullptr, nullptr, nullptr, nullptr, 1), launch::kShellExecuteFailed);
    // A refused call must leave no record, so the parameter check has to come before the
    // recording.
    EXPECT_TRUE(launch::headless::Launches().empty());
}

// Restores the headless backend after a test that starts real programs.
class RealLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetBackend(platform::Backend::Sdl);
        // The seed and the fixture's address go into the name to keep this directory apart from
        // others in the shared temporary directory.
        m_dir = std::filesystem::temp_directory_path() /
                ("launch_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                 std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override {
        platform::SetBackend(platform::Backend::Headless);
        std::filesystem::remove_all(m_dir);
    }
    // The started program runs beside the test, so its file is polled for: 500 tries 10 ms apart,
    // about five seconds, before the answer is false.
    static bool WaitFor(const std::filesystem::path& file) {
        for (int i = 0; i < 500; ++i) {
            if (std::filesystem::exists(file))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::filesystem::path m_dir;
};

TEST_F(RealLaunchTest, ArgumentsReachTheProgramUnchangedAndNoShellRuns) {
    // A name with a space and shell characters must arrive as one argument.
    const std::filesystem::path target = m_dir / "a b;$(echo x)";
    // The quotes keep the space from splitting the name; the first word, touch, is only the
    // program's own name for itself, the path passed separately decides what runs.
    const std::u16string line = u"touch \"" + platform::text::Utf8ToUtf16(target.string()) + u"\"";
    ASSERT_TRUE(launch::CreateProcessW(u"/usr/bin/touch", line.c_str(), 0));
    EXPECT_TRUE(WaitFor(target));
    // A file called "a b" would show that the name was cut at the semicolon.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "a b"));
}

TEST_F(RealLaunchTest, MissingProgramFailsWithoutPathSearch) {
    EXPECT_FALSE(launch::CreateProcessW(u"/no/such/program", u"x", 0));
    // The error has to be known to the caller when CreateProcessW returns, not only to the child
    // that could not start.
    EXPECT_EQ(platform::os::GetLastError(), 2u);
    // A bare name is not looked up on PATH.
    EXPECT_FALSE(launch::CreateProcessW(u"touch-not-here-at-all", u"x", 0));
}

} // namespace

namespace {

TEST(LaunchExport, Shell32RecordOffersShellExecute) {
    auto module = platform::module::LoadLibraryW(u"shell32.dll");
    ASSERT_NE(module, nullptr);
    // The lookup by name must give the address of the very function linked into this program.
    EXPECT_EQ(platform::module::GetProcAddress(module, "ShellExecuteW"),
              reinterpret_cast<platform::module::FARPROC>(&platform::shell::ShellExecuteW));
    platform::module::FreeLibrary(module);
}

} // namespace
