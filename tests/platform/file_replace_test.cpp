/*
 * Exercises moving, swapping and replacing files in a temporary folder made afresh for each
 * fixture test, then checks the local clock against the calendar conversion. Files are written and
 * read with standard streams, so the results are judged apart from the functions under test. Two
 * switches in the file layer, a write budget and the availability of atomic exchange, force
 * failures that a healthy disk would not give.
 */
#include "platform/os/file_replace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/os/file.h"
#include "platform/time/calendar.h"
#include "platform/time/local_time.h"

namespace os = platform::os;
namespace fs = std::filesystem;

namespace {

class FileReplace : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("file_replace_" + std::to_string(rd()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        // Both switches live outside the fixture and would carry over into later tests. Resetting
        // them here also covers a test that an ASSERT ended early.
        os::SetWriteByteBudget(-1);
        os::SetAtomicExchangeAvailable(true);
        fs::remove_all(dir);
    }
    std::u16string P(const std::string& name) { return os::FromSystemPath((dir / name).string()); }
    // The temporary stream closes at the end of the statement, so the text is on file before the
    // next call looks at it.
    void Put(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
    std::string Get(const std::string& name) {
        std::ifstream in(dir / name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::path dir;
};

TEST_F(FileReplace, MovesNeverReplaceAndExchangesSwap) {
    Put("a", "A");
    Put("b", "B");
    EXPECT_FALSE(os::MoveFileNoReplace(P("a").c_str(), P("b").c_str()));
    EXPECT_EQ(os::GetLastFileError(), os::kErrorAlreadyExists);
    EXPECT_FALSE(os::MoveFileNoReplace(P("a").c_str(), P("B").c_str())); // found without case
    EXPECT_EQ(Get("b"), "B");
    // The source is found without case too: "A" moves the file a.
    EXPECT_TRUE(os::MoveFileNoReplace(P("A").c_str(), P("c").c_str()));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(Get("c"), "A");
    EXPECT_TRUE(os::PathExists(P("C").c_str()));
    EXPECT_FALSE(os::PathExists(P("a").c_str()));

    EXPECT_TRUE(os::ExchangeFiles(P("b").c_str(), P("c").c_str()));
    EXPECT_EQ(Get("b"), "A");
    EXPECT_EQ(Get("c"), "B");
    EXPECT_FALSE(os::ExchangeFiles(P("b").c_str(), P("missing").c_str()));
    os::SetAtomicExchangeAvailable(false);
    EXPECT_FALSE(os::ExchangeFiles(P("b").c_str(), P("c").c_str()));
    EXPECT_EQ(os::GetLastFileError(), os::kErrorNotSupported);
    EXPECT_EQ(Get("b"), "A");
}

TEST_F(FileReplace, DurableReplaceAndTheWriteBudget) {
    Put("old", "old contents");
    Put("new", "new");
    // "OLD" replaces the existing old rather than adding a second file beside it, so the text is
    // read back under the lower-case name.
    EXPECT_TRUE(os::ReplaceFileDurably(P("new").c_str(), P("OLD").c_str()));
    EXPECT_EQ(Get("old"), "new");
    EXPECT_FALSE(fs::exists(dir / "new"));
    EXPECT_FALSE(os::ReplaceFileDurably(P("missing").c_str(), P("old").c_str()));
    EXPECT_EQ(Get("old"), "new");

    os::SetWriteByteBudget(5);
    os::FileHandle h = os::CreateFile(P("w").c_str(), os::kGenericWrite, 0, os::kCreateAlways);
    ASSERT_TRUE(os::IsValidFileHandle(h));
    // A value no write here can give, so a count left unset would show.
    std::uint32_t done = 99;
    EXPECT_TRUE(os::WriteFile(h, "abc", 3, &done));
    EXPECT_EQ(done, 3u);
    // Three of the five budget bytes are spent, so two of these four still go out: the call fails,
    // yet done reports 2 and "de" stays in the file.
    EXPECT_FALSE(os::WriteFile(h, "defg", 4, &done));
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(os::GetLastFileError(), os::kErrorDiskFull);
    EXPECT_FALSE(os::WriteFile(h, "x", 1, &done));
    os::SetWriteByteBudget(-1);
    EXPECT_TRUE(os::WriteFile(h, "h", 1, &done));
    os::CloseHandle(h);
    // "abc" in full, "de" from the cut write, nothing from "x", and "h" once the budget was
    // lifted.
    EXPECT_EQ(Get("w"), "abcdeh");
}

TEST(LocalTime, AgreesWithTheCalendar) {
    const std::int64_t t = platform::time::GetUnixTime();
    const platform::time::SystemTime now = platform::time::GetLocalTime();
    platform::time::CalendarTime cal{};
    ASSERT_TRUE(platform::time::ToLocalCalendar(t, &cal));
    EXPECT_EQ(now.year, cal.year);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_LT(now.dayOfWeek, 7);
    EXPECT_LT(now.milliseconds, 1000);
    EXPECT_LT(now.second, 60);
    // Within the same minute unless the clock just turned over.
    EXPECT_LE(std::abs((now.hour * 60 + now.minute) - (cal.hour * 60 + cal.minute)), 1);
}

} // namespace
