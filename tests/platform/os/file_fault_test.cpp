// The file-fault hooks: counts per kind, one failing call of a kind, the
// stop that blocks every later change, and counting across threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/file.h"
#include "platform/os/file_replace.h"

namespace os = platform::os;
namespace fs = std::filesystem;

namespace {

using Kind = os::FileCallKind;

// Gives each test an empty folder and clean fault hooks. The hooks are state of the whole process,
// so they are cleared on both sides of a test; a stop left on would make the next test's file
// calls fail.
class FileFaults : public ::testing::Test {
public:
    void SetUp() override {
        os::ClearFileFaults();
        std::random_device rd;
        dir = fs::temp_directory_path() / ("file_fault_" + std::to_string(rd()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        os::ClearFileFaults();
        fs::remove_all(dir);
    }
    std::u16string P(const std::string& name) const { return os::FromSystemPath((dir / name).string()); }
    // Writes through the standard library, past the hooks, so preparing a file neither counts as a
    // call nor meets a planned failure.
    void Put(const std::string& name, const std::string& text) const { std::ofstream(dir / name) << text; }
    // A file that cannot be opened reads as empty text.
    std::string Get(const std::string& name) const {
        std::ifstream in(dir / name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // One count per kind, placed at the kind's numeric value.
    std::vector<std::uint64_t> Counts() const {
        std::vector<std::uint64_t> out;
        for (std::size_t k = 0; k < os::kFileCallKinds; ++k)
            out.push_back(os::FileCallCount(static_cast<Kind>(k)));
        return out;
    }
    // Writes text to a new file through the handle calls; false at the first failure.
    bool WriteNew(const std::string& name, const std::string& text) const {
        os::FileHandle h = os::CreateFile(P(name).c_str(), os::kGenericWrite, 0, os::kCreateAlways);
        if (!os::IsValidFileHandle(h))
            return false;
        std::uint32_t done = 0;
        // A short write counts as a failure, and the flush is tried only after a full write.
        const bool ok = os::WriteFile(h, text.data(), static_cast<std::uint32_t>(text.size()), &done) &&
                        done == text.size() && os::FlushFileBuffers(h);
        // Closing comes first in the expression so that the handle is released even when the write
        // failed.
        return os::CloseHandle(h) && ok;
    }

    fs::path dir;
};

TEST_F(FileFaults, CountsEveryKindOnlyWhileOn) {
    Put("old", "old");
    // Runs before counting starts; the zeros below show that it left no trace.
    WriteNew("off", "not counted");
    os::StartFileCallCount();
    EXPECT_EQ(Counts(), (std::vector<std::uint64_t>{0, 0, 0, 0, 0}));
    ASSERT_TRUE(WriteNew("new", "new"));                                      // create, write, sync
    ASSERT_TRUE(os::ReplaceFileDurably(P("new").c_str(), P("old").c_str()));  // sync, rename, sync
    ASSERT_TRUE(os::MoveFileNoReplace(P("old").c_str(), P("moved").c_str())); // rename
    ASSERT_TRUE(os::CreateDirectory(P("sub").c_str()));                       // create
    ASSERT_TRUE(os::DeleteFile(P("moved").c_str()));                          // delete
    // Reads and read-only opens are not counted.
    Put("read", "r");
    os::FileHandle h = os::CreateFile(P("read").c_str(), os::kGenericRead, 0, os::kOpenExisting);
    ASSERT_TRUE(os::IsValidFileHandle(h));
    char c = 0;
    std::uint32_t done = 0;
    EXPECT_TRUE(os::ReadFile(h, &c, 1, &done));
    os::CloseHandle(h);
    // Creates: the new file and the folder. Writes: one. Syncs: one flush and two in the replace.
    // Renames: the replace and the move. Deletes: one.
    EXPECT_EQ(Counts(), (std::vector<std::uint64_t>{2, 1, 3, 2, 1}));
    os::ClearFileFaults();
    ASSERT_TRUE(WriteNew("after", "x"));
    // Clearing ends the counting but keeps the last tally, so the file made after it does not
    // raise the 2.
    EXPECT_EQ(os::FileCallCount(Kind::Create), 2u);
}

// The second call of each kind fails with the chosen error and changes
// nothing; the calls around it go through.
TEST_F(FileFaults, TheChosenCallOfAKindFailsAndChangesNothing) {
    // Pairs a call with a separate look at the disk, so that a call which reports failure but
    // still changed something is caught.
    struct Case {
        Kind kind;
        std::uint32_t error;
        // One call of the kind on a fresh file named by the index; true when it worked.
        std::function<bool(FileFaults&, int)> call;
        // Whether that call's effect is on disk.
        std::function<bool(FileFaults&, int)> done;
    };
    const Case cases[] = {
        {Kind::Create, os::kErrorDiskFull,
         [](FileFaults& t, int i) {
             os::FileHandle h =
                 os::CreateFile(t.P("c" + std::to_string(i)).c_str(), os::kGenericWrite, 0, os::kCreateNew);
             return os::IsValidFileHandle(h) && os::CloseHandle(h);
         },
         [](FileFaults& t, int i) { return fs::exists(t.dir / ("c" + std::to_string(i))); }},
        {Kind::Write, os::kErrorIoDevice,
         [](FileFaults& t, int i) {
             // The file is made past the hooks, which leaves the write itself as the step under
             // test.
             t.Put("w" + std::to_string(i), "");
             os::FileHandle h =
                 os::CreateFile(t.P("w" + std::to_string(i)).c_str(), os::kGenericWrite, 0, os::kOpenExisting);
             std::uint32_t done = 0;
             const bool ok = os::WriteFile(h, "data", 4, &done);
             os::CloseHandle(h);
             return ok;
         },
         [](FileFaults& t, int i) { return t.Get("w" + std::to_string(i)) == "data"; }},
        {Kind::Sync, os::kErrorIoDevice,
         [](FileFaults& t, int i) {
             t.Put("s" + std::to_string(i), "s");
             // A read-only handle is enough here: the flush still counts as a sync.
             os::FileHandle h =
                 os::CreateFile(t.P("s" + std::to_string(i)).c_str(), os::kGenericRead, 0, os::kOpenExisting);
             const bool ok = os::FlushFileBuffers(h);
             os::CloseHandle(h);
             return ok;
         },
         [](FileFaults&, int) { return true; }},
        {Kind::Rename, os::kErrorDiskFull,
         [](FileFaults& t, int i) {
             t.Put("r" + std::to_string(i), "r");
             return os::MoveFileNoReplace(t.P("r" + std::to_string(i)).c_str(),
                                          t.P("r" + std::to_string(i) + "moved").c_str());
         },
         [](FileFaults& t, int i) { return !fs::exists(t.dir / ("r" + std::to_string(i))); }},
        {Kind::Delete, os::kErrorIoDevice,
         [](FileFaults& t, int i) {
             t.Put("d" + std::to_string(i), "d");
             return os::DeleteFile(t.P("d" + std::to_string(i)).c_str());
         },
         [](FileFaults& t, int i) { return !fs::exists(t.dir / ("d" + std::to_string(i))); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        os::StartFileCallCount();
        // The index counts from zero, so 1 picks the second call: call 0 works, call 1 fails with
        // the error, call 2 works again.
        os::FailFileCall(c.kind, 1, c.error);
        EXPECT_TRUE(c.call(*this, 0));
        EXPECT_TRUE(c.done(*this, 0));
        EXPECT_FALSE(c.call(*this, 1));
        EXPECT_EQ(os::GetLastFileError(), c.error);
        // A sync leaves nothing visible on disk, so its check always answers true and would prove
        // nothing here.
        if (c.kind != Kind::Sync) {
            EXPECT_FALSE(c.done(*this, 1));
        }
        EXPECT_TRUE(c.call(*this, 2));
        EXPECT_TRUE(c.done(*this, 2));
        EXPECT_FALSE(os::FileCallsStopped());
        // The failed call is counted as well, which makes three.
        EXPECT_EQ(os::FileCallCount(c.kind), 3u);
    }
}

TEST_F(FileFaults, AStopBlocksEveryLaterChangeUntilCleared) {
    Put("keep", "keep");
    Put("other", "other");
    os::StartFileCallCount();
    // Again counted from zero: the first write goes through and the second one sets off the stop.
    os::StopAtFileCall(Kind::Write, 1);
    os::FileHandle h = os::CreateFile(P("partial").c_str(), os::kGenericWrite, 0, os::kCreateNew);
    ASSERT_TRUE(os::IsValidFileHandle(h));
    std::uint32_t done = 0;
    EXPECT_TRUE(os::WriteFile(h, "first", 5, &done));
    EXPECT_FALSE(os::FileCallsStopped());
    EXPECT_FALSE(os::WriteFile(h, "second", 6, &done));
    // The failed write resets the count left at 5 by the first one.
    EXPECT_EQ(done, 0u);
    EXPECT_TRUE(os::FileCallsStopped());
    // Every later change fails alike, whatever its kind.
    EXPECT_FALSE(os::FlushFileBuffers(h));
    EXPECT_FALSE(os::SetEndOfFile(h));
    os::CloseHandle(h);
    EXPECT_FALSE(os::ReplaceFileDurably(P("partial").c_str(), P("keep").c_str()));
    EXPECT_EQ(os::GetLastFileError(), os::kErrorIoDevice);
    EXPECT_FALSE(os::DeleteFile(P("partial").c_str()));
    EXPECT_FALSE(os::MoveFileNoReplace(P("other").c_str(), P("moved").c_str()));
    EXPECT_FALSE(os::ExchangeFiles(P("keep").c_str(), P("other").c_str()));
    EXPECT_FALSE(os::CreateDirectory(P("sub").c_str()));
    // Fails at its first step, the create, so no file of that name appears.
    EXPECT_FALSE(WriteNew("fresh", "fresh"));
    EXPECT_EQ(os::GetLastFileError(), os::kErrorIoDevice);
    // What reached the disk before the stop stays; reads still work.
    EXPECT_EQ(Get("partial"), "first");
    EXPECT_EQ(Get("keep"), "keep");
    EXPECT_EQ(Get("other"), "other");
    EXPECT_FALSE(fs::exists(dir / "fresh"));
    EXPECT_FALSE(fs::exists(dir / "sub"));
    std::vector<std::u16string> names;
    ASSERT_TRUE(os::ListFolderFiles(P("").c_str(), names));
    // The three are partial, keep and other: the refused calls added, removed and renamed nothing.
    EXPECT_EQ(names.size(), 3u);

    // Clearing lifts the stop, and the delete and create refused before now work.
    os::ClearFileFaults();
    EXPECT_FALSE(os::FileCallsStopped());
    EXPECT_TRUE(os::DeleteFile(P("partial").c_str()));
    EXPECT_TRUE(WriteNew("fresh", "fresh"));
}

TEST_F(FileFaults, CallsAreCountedAcrossThreadsAndOneFails) {
    constexpr int kThreads = 4;
    constexpr int kWrites = 50;
    std::vector<os::FileHandle> handles;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread gets a file of its own, opened before counting starts, so the threads share
        // only the hooks.
        handles.push_back(os::CreateFile(P("t" + std::to_string(t)).c_str(), os::kGenericWrite, 0, os::kCreateNew));
        ASSERT_TRUE(os::IsValidFileHandle(handles.back()));
    }
    os::StartFileCallCount();
    // Lies in the middle of the 200 writes. Which thread meets it depends on timing, so only the
    // number of failures is checked.
    os::FailFileCall(Kind::Write, 100, os::kErrorDiskFull);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, h = handles[static_cast<std::size_t>(t)]] {
            for (int i = 0; i < kWrites; ++i) {
                std::uint32_t done = 0;
                if (!os::WriteFile(h, "x", 1, &done))
                    failures.fetch_add(1);
            }
        });
    for (auto& t : threads)
        t.join();
    for (os::FileHandle h : handles)
        os::CloseHandle(h);
    // 4 threads with 50 writes each make 200, the failing one included; a lost update in the
    // counter would show as less.
    EXPECT_EQ(os::FileCallCount(Kind::Write), static_cast<std::uint64_t>(kThreads * kWrites));
    EXPECT_EQ(failures.load(), 1);
}

TEST_F(FileFaults, ListsRegularFilesOnly) {
    Put("a.dat", "a");
    Put("b.dat.tmp0123456789abcdef", "b");
    fs::create_directories(dir / "folder");
    // The link points to a regular file and must still be left out, as the folder is.
    fs::create_symlink(dir / "a.dat", dir / "link");
    std::vector<std::u16string> names;
    ASSERT_TRUE(os::ListFolderFiles(P("").c_str(), names));
    // Sorted because the test does not rely on the order of the listing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"a.dat", u"b.dat.tmp0123456789abcdef"}));
    // The list still holds two names at this point; a failed listing has to empty it rather than
    // leave old entries.
    EXPECT_FALSE(os::ListFolderFiles(P("missing").c_str(), names));
    EXPECT_TRUE(names.empty());
}

} // namespace
