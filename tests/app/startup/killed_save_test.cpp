// Saves killed for real (SIGKILL of a process stopped right before each file
// call of its write) leave the old file whole and perhaps a temporary; the
// next start-up clears every such temporary of the save folder, also those
// of files that are never written again, and nothing else.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/os/file_replace.h"
#include "state/status/status_file_manager.h"
#include "tests/app/startup/application_test_support.h"
#include "tests/common/child_process.h"

namespace {

using namespace startup_test;
using namespace std::chrono_literals;
namespace os = platform::os;

// Limits each wait for the child, so one that never stops or exits fails the test instead of
// hanging it.
constexpr auto kChildBound = 60s;

// Holds a status file manager that works directly on the default user's save folder. It writes the
// old files and judges the survivors, while a child process does the saves that get killed and an
// application is started only at the end.
class KilledSaveTest : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        WriteSystemIni(DefaultSystemIni());
        fs::create_directories(SaveFolder());
        m_files.SetGameIdentity(u"SAMPLE-KEY");
        // The folder ends in a separator because the write calls pass bare file names.
        m_files.SetFolder(Engine(SaveFolder()) + u"\\");
    }
    void TearDown() override {
        // Also covers a test that an ASSERT ended while calls were being counted, so the counting
        // does not reach into later tests.
        os::ClearFileFaults();
        StartupTest::TearDown();
    }

    fs::path SaveFolder() const { return DefaultUserFolder() / "save"; }

    // Maps each file name to its bytes, without going into subfolders. The test uses the size to
    // count temporaries and the contents for the final comparison.
    std::map<std::string, std::string> Listing() const {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::directory_iterator(SaveFolder()))
            out[e.path().filename().string()] = ReadFile(e.path());
        return out;
    }

    // With fill 1 the bytes run 1, 2, 3, 1, 2, 3 and so on. A different fill for neighbouring
    // slots makes mixed-up files visible. Returns 1 on success.
    int WriteGood(const std::string& name, std::uint8_t fill) {
        smart_ptr<unsigned char> data;
        data.Allocate(3000);
        for (std::int64_t i = 0; i < data.GetCount(); ++i)
            data.At(i) = static_cast<unsigned char>(fill + i % 3);
        return m_files.WriteStatusFile(Engine(fs::path(name)), nullptr, data);
    }

    CStatusFileManager m_files;
};

TEST_F(KilledSaveTest, TheNextStartClearsWhatKilledSavesLeftAndKeepsTheOldFiles) {
    // The calls one write makes, counted in this process on the data the
    // child writes.
    ASSERT_EQ(WriteGood("count.dat", 1), 1);
    os::StartFileCallCount();
    {
        smart_ptr<unsigned char> data;
        data.Allocate(20000);
        for (std::int64_t i = 0; i < data.GetCount(); ++i)
            data.At(i) = static_cast<unsigned char>(i * 7);
        ASSERT_EQ(m_files.WriteStatusFile(u"count.dat", nullptr, data), 1);
    }
    std::uint64_t calls[os::kFileCallKinds];
    // The counts are copied out before ClearFileFaults ends the counting.
    for (std::size_t k = 0; k < os::kFileCallKinds; ++k)
        calls[k] = os::FileCallCount(static_cast<os::FileCallKind>(k));
    os::ClearFileFaults();
    // Removed so that it does not turn up in the final listing, which must match the expected
    // files exactly.
    fs::remove(SaveFolder() / "count.dat");
    // With a count of zero the loop below would skip that kind and still pass.
    ASSERT_GE(calls[static_cast<std::size_t>(os::FileCallKind::Write)], 3u);
    ASSERT_GE(calls[static_cast<std::size_t>(os::FileCallKind::Rename)], 1u);

    // Files of the folder that only look like temporaries stay.
    WriteFile(SaveFolder() / "temp.tmp", "an exchange's file");
    WriteFile(SaveFolder() / "notes.tmp", "a user file");
    // This suffix is hexadecimal but has four characters; the next one has sixteen but no
    // hexadecimal digit.
    WriteFile(SaveFolder() / "slot.dat.tmp0123", "too short a suffix");
    WriteFile(SaveFolder() / "slot.dat.tmpXYZXYZXYZXYZXYZX", "not hexadecimal");

    std::map<std::string, std::string> kept;
    int leftTemporaries = 0;
    int slot = 0;
    // The slot number runs on across the kinds, so each kill gets its own file. No later save
    // touches that name, which leaves its temporary to the start-up.
    for (const os::FileCallKind kind :
         {os::FileCallKind::Create, os::FileCallKind::Write, os::FileCallKind::Sync, os::FileCallKind::Rename}) {
        for (std::uint64_t at = 0; at < calls[static_cast<std::size_t>(kind)]; ++at, ++slot) {
            const std::string name = "slot" + std::to_string(slot) + ".dat";
            SCOPED_TRACE(name + " killed before call " + std::to_string(at) + " of kind " +
                         std::to_string(static_cast<int>(kind)));
            ASSERT_EQ(WriteGood(name, static_cast<std::uint8_t>(slot)), 1);
            kept[name] = ReadFile(SaveFolder() / name);
            // Taken once the old file is in place, so growth after the kill can only be a
            // temporary.
            const std::size_t before = Listing().size();
            testcommon::ChildProcess child;
            ASSERT_TRUE(
                child.Start(STATUS_SAVE_CHILD,
                            {SaveFolder().string(), name, std::to_string(static_cast<int>(kind)), std::to_string(at)},
                            m_root / "child.out"));
            // The child must be seen stopped before the signal, or the kill could land at another
            // point of the write. SIGKILL also ends a stopped process and cannot be caught, so the
            // child gets no chance to clean up.
            ASSERT_TRUE(child.WaitStopped(kChildBound)) << ReadFile(m_root / "child.out");
            ASSERT_TRUE(child.Signal(SIGKILL));
            const std::optional<int> status = child.Wait(kChildBound);
            ASSERT_TRUE(status.has_value());
            // Proves that the signal ended the child, not a normal exit after a finished save.
            ASSERT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
            // The file is the old one, or (killed after the rename, before
            // the folder's sync) the new one, whole.
            const std::string now = ReadFile(SaveFolder() / name);
            EXPECT_TRUE(now == kept[name] || m_files.IsValidFile(Engine(fs::path(name))) == 0);
            // From here on the bytes found after the kill count, old or new, and the start-up must
            // leave exactly these.
            kept[name] = now;
            leftTemporaries += static_cast<int>(Listing().size() - before);
        }
    }
    // Without a leftover temporary the check of the clearing would prove nothing.
    ASSERT_GT(leftTemporaries, 0);

    TestApplication app;
    app.CreateServiceHolders();
    // The clearing must be done by the end of this step, since no later one is run.
    ASSERT_EQ(app.InitializeSystemFiles(), 0);
    std::map<std::string, std::string> expected = kept;
    expected["temp.tmp"] = "an exchange's file";
    expected["notes.tmp"] = "a user file";
    expected["slot.dat.tmp0123"] = "too short a suffix";
    expected["slot.dat.tmpXYZXYZXYZXYZXYZX"] = "not hexadecimal";
    const std::map<std::string, std::string> after = Listing();
    // Equal sizes together with every expected name and content found mean that no temporary is
    // left and no other file was lost or changed.
    EXPECT_EQ(after.size(), expected.size());
    for (const auto& [name, bytes] : expected)
        EXPECT_TRUE(after.count(name) == 1 && after.at(name) == bytes) << name;
    for (const auto& [name, bytes] : kept)
        EXPECT_EQ(m_files.IsValidFile(Engine(fs::path(name))), 0) << name;
}

} // namespace
