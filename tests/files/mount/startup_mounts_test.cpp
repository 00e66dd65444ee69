// The mount table's start-up list, its restore, packs that outlive their
// mount while a file from them is open, and opens from other threads while
// the table changes.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "files/file/disk_file.h"
#include "files/mount/archive_mount_table.h"
#include "files/pack/pack_archive.h"
#include "platform/os/file.h"
#include "tests/files/pack_entry.h"
#include "tests/files/temp_dir.h"
#include "tools/pack/pack_writer.h"

namespace {

namespace os = platform::os;

// Each test gets its own fixture object and so its own directory object, and the packs it names
// are written there. The helpers below build a one-entry pack, open a path through a table and
// read the result back.
class StartupMountsTest : public ::testing::Test {
protected:
    files_test::TempDir dir;

    // Writes a pack with a single entry and returns the engine form of its path, the string the
    // tests hand to both Mount and Unmount. A failed write is recorded as a test failure but does
    // not stop the test, so the path comes back either way.
    std::u16string Pack(const std::string& name, const std::string& entry, const std::string& text,
                        std::uint32_t method = 0) {
        std::string error;
        EXPECT_TRUE(
            pack_tool::WritePack(dir.Sys(name), {files_test::Entry(entry, files_test::B(text), method)}, {}, error))
            << error;
        return dir.Engine(name);
    }

    // The caller owns the returned file. A null result means the table could not open the path,
    // which some callers accept as a normal outcome.
    static std::unique_ptr<IFile> OpenIn(const CArchiveMountTable& table, const char16_t* path) {
        return std::unique_ptr<IFile>(table.OpenFile(path, os::kGenericRead, os::kFileShareRead, os::kOpenExisting));
    }

    // One Read of at most 64 bytes is enough for the short texts used here; a longer entry would
    // come back cut. A failed read gives a marker that equals none of the expected texts.
    static std::string ReadText(IFile& file) {
        std::string out(64, '\0');
        std::uint32_t done = 0;
        if (!file.Read(out.data(), static_cast<std::uint32_t>(out.size()), &done))
            return "<fail>";
        out.resize(done);
        return out;
    }
};

TEST_F(StartupMountsTest, RestoreDropsLaterMountsAndBringsBackUnmountedOnes) {
    const std::u16string base = Pack("base.pcf", "a.txt", "base");
    const std::u16string extra = Pack("extra.pcf", "b.txt", "extra");
    CArchiveMountTable table;
    ASSERT_TRUE(table.Mount(base.c_str(), u"d", nullptr));
    table.KeepStartupMounts();
    EXPECT_EQ(table.GetStartupMountCount(), 1u);

    ASSERT_TRUE(table.Mount(extra.c_str(), u"d", nullptr));
    ASSERT_TRUE(table.Unmount(base.c_str()));
    ASSERT_EQ(table.GetMounts().size(), 1u);

    // Just before this call the table holds one mount, extra, and afterwards it must again hold
    // one, so the count alone proves nothing. The archive path and the two lookups show that base
    // replaced extra.
    table.RestoreStartupMounts();
    const std::vector<MountRecord> mounts = table.GetMounts();
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_EQ(mounts[0].archivePath, base);
    auto a = OpenIn(table, u"d/a.txt");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ReadText(*a), "base");
    EXPECT_EQ(table.FindArchive(u"d/b.txt", nullptr), nullptr);

    // The start-up list itself is not changed by the restore or later mounts.
    ASSERT_TRUE(table.Mount(extra.c_str(), u"d", nullptr));
    table.RestoreStartupMounts();
    EXPECT_EQ(table.GetMounts().size(), 1u);
    EXPECT_EQ(table.GetStartupMountCount(), 1u);
}

TEST_F(StartupMountsTest, WithoutAStartupListRestoreEmptiesTheTable) {
    const std::u16string extra = Pack("extra.pcf", "b.txt", "extra");
    CArchiveMountTable table;
    ASSERT_TRUE(table.Mount(extra.c_str(), u"d", nullptr));
    table.RestoreStartupMounts();
    EXPECT_TRUE(table.GetMounts().empty());
}

// Stored (method 0) entries read through the pack's file; packed ones from
// memory: both must keep working after their pack was dropped.
TEST_F(StartupMountsTest, ADroppedPackLivesWhileAFileFromItIsOpen) {
    for (const std::uint32_t method : {0u, 1u}) {
        SCOPED_TRACE(method);
        const std::u16string extra = Pack("extra" + std::to_string(method) + ".pcf", "b.txt", "dropped", method);
        CArchiveMountTable table;
        table.KeepStartupMounts();
        ASSERT_TRUE(table.Mount(extra.c_str(), u"d", nullptr));
        // The vector from GetMounts is a temporary that dies with this statement, so the test
        // itself keeps no strong reference. From here on the pack is held only by the table and by
        // files opened from it.
        std::weak_ptr<CPackArchive> pack = table.GetMounts()[0].archive;

        auto file = OpenIn(table, u"d/b.txt");
        ASSERT_NE(file, nullptr);
        table.RestoreStartupMounts();
        EXPECT_FALSE(pack.expired());
        EXPECT_EQ(ReadText(*file), "dropped");
        file.reset();
        EXPECT_TRUE(pack.expired());
    }
}

TEST_F(StartupMountsTest, ClosingTheFileLetsTheDroppedPackGo) {
    const std::u16string extra = Pack("extra.pcf", "b.txt", "x");
    CArchiveMountTable table;
    ASSERT_TRUE(table.Mount(extra.c_str(), u"d", nullptr));
    std::weak_ptr<CPackArchive> pack = table.GetMounts()[0].archive;
    auto file = OpenIn(table, u"d/b.txt");
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(table.Unmount(extra.c_str()));
    EXPECT_FALSE(pack.expired());
    // Close alone has to release the pack: the file object still exists when the weak pointer is
    // checked.
    file->Close();
    EXPECT_TRUE(pack.expired());
}

// Workers open files while the game thread mounts, unmounts and restores;
// the sanitizer build sees any access to a pack that was freed under them.
TEST_F(StartupMountsTest, WorkersOpenWhileTheTableChanges) {
    const std::u16string base = Pack("base.pcf", "a.txt", "base");
    const std::u16string extra = Pack("extra.pcf", "b.txt", "extra", 1);
    CArchiveMountTable table;
    ASSERT_TRUE(table.Mount(base.c_str(), u"d", nullptr));
    table.KeepStartupMounts();

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 2; ++w) {
        workers.emplace_back([&] {
            while (!stop.load()) {
                // a.txt belongs to the start-up list, so it must open at every moment, even in the
                // middle of a restore. b.txt comes and goes, so a null is fine for it, but once
                // opened it must read in full.
                if (auto a = OpenIn(table, u"d/a.txt"); a == nullptr || ReadText(*a) != "base")
                    ++wrong;
                if (auto b = OpenIn(table, u"d/b.txt"); b != nullptr && ReadText(*b) != "extra")
                    ++wrong;
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        EXPECT_TRUE(table.Mount(extra.c_str(), u"d", nullptr));
        // Even rounds drop extra by a restore and odd ones by Unmount. Both leave only base
        // mounted, so the next round's Mount starts from the same state.
        if (round % 2 == 0)
            table.RestoreStartupMounts();
        else
            EXPECT_TRUE(table.Unmount(extra.c_str()));
    }
    // The flag must be set before the joins, since the workers loop until they see it.
    stop.store(true);
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
