// Saves under file faults: a save over a good slot and "global.dat" fails at
// each of its file calls in turn (a full disk, an I/O error, the process
// killed there), and afterwards both files are whole, the failure was told,
// no temporary is left and the next save works.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/os/file_replace.h"
#include "state/status/status_file_manager.h"
#include "tests/state/scene/scene_services_support.h"

namespace {

namespace os = platform::os;
using files_test::Bytes;
using scenetest::CSceneTestHost;
using FileKind = os::FileCallKind;
using CallCounts = std::array<std::uint64_t, os::kFileCallKinds>;

const char* const kSaveFaultKindNames[] = {"create", "write", "sync", "rename", "delete"};

Bytes SaveFaultBytes(const smart_ptr<unsigned char>& array) {
    if (array.IsEmpty())
        return {};
    return Bytes(array.GetPointer(), array.GetPointer() + array.GetCount());
}

CallCounts SaveFaultCounts() {
    CallCounts counts{};
    for (std::size_t k = 0; k < os::kFileCallKinds; ++k)
        counts[k] = os::FileCallCount(static_cast<FileKind>(k));
    return counts;
}

class SaveFaultsTest : public ::testing::Test {
protected:
    SaveFaultsTest() : services(host) { host.m_monitor->services = &services; }
    void TearDown() override { os::ClearFileFaults(); }

    // New values in both stores, a fresh local snapshot, and the save that
    // writes the slot and then (through the monitor) "global.dat".
    int Save(std::uint32_t value) {
        host.m_monitor->value = value;
        host.m_characters->value = value + 1000;
        host.m_monitor->calls.clear();
        services.StoreLocalStatus();
        return services.SaveStatusFile(u"slot.dat", u"slot");
    }
    Bytes LocalSnapshot() { return SaveFaultBytes(host.m_serializer.GetLocalStore().GetSnapshot()); }
    // Taken by the save's global store.
    Bytes GlobalSnapshot() { return SaveFaultBytes(host.m_serializer.GetGlobalStore().GetSnapshot()); }
    // The status data a file loads back with, or nothing when it is refused.
    bool LoadsAs(const std::string& name, const Bytes& expected) {
        CStatusFileManager reader;
        reader.SetGameIdentity(u"scene-test");
        reader.SetFolder(host.m_dir.Engine() + u"/");
        smart_ptr<unsigned char> out;
        return reader.IsValidFile(U(name)) == 0 && reader.LoadStatus(U(name), out) == 1 &&
               SaveFaultBytes(out) == expected;
    }
    static std::u16string U(const std::string& s) { return std::u16string(s.begin(), s.end()); }
    // Every file of the save folder but the two status files.
    std::vector<std::string> Others() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(host.m_dir.Sys()))
            if (e.path().filename() != "slot.dat" && e.path().filename() != "global.dat")
                out.push_back(e.path().filename().string());
        return out;
    }
    // A new process over the same folder: a fresh manager.
    void Restart() {
        os::ClearFileFaults();
        host.m_files = CStatusFileManager();
        host.m_files.SetGameIdentity(u"scene-test");
        host.m_files.SetFolder(host.m_dir.Engine() + u"/");
    }

    CSceneTestHost host;
    CSceneStatusServices services;
};

TEST_F(SaveFaultsTest, EveryFailingCallOfASaveKeepsBothFilesAndIsReported) {
    // The calls of one status file's write, then of the whole save.
    ASSERT_EQ(Save(1), 1);
    services.StoreLocalStatus();
    os::StartFileCallCount();
    ASSERT_EQ(host.m_files.WriteStatusFile(u"slot.dat", nullptr, host.m_serializer.GetLocalStore().GetSnapshot()), 1);
    const CallCounts slotCalls = SaveFaultCounts();
    os::StartFileCallCount();
    ASSERT_EQ(Save(1), 1);
    const CallCounts saveCalls = SaveFaultCounts();
    os::ClearFileFaults();
    ASSERT_GE(slotCalls[static_cast<std::size_t>(FileKind::Write)], 4u);
    ASSERT_EQ(saveCalls[static_cast<std::size_t>(FileKind::Sync)],
              2 * slotCalls[static_cast<std::size_t>(FileKind::Sync)]);
    ASSERT_EQ(saveCalls[static_cast<std::size_t>(FileKind::Delete)], 0u);

    struct Mode {
        const char* name;
        bool stop;
        std::uint32_t error;
    };
    const Mode modes[] = {
        {"disk full", false, os::kErrorDiskFull}, {"I/O error", false, os::kErrorIoDevice}, {"killed", true, 0}};
    std::uint32_t value = 10;
    int faults = 0;
    for (const Mode& mode : modes) {
        for (std::size_t k = 0; k < os::kFileCallKinds; ++k) {
            const auto kind = static_cast<FileKind>(k);
            for (std::uint64_t at = 0; at < saveCalls[k]; ++at) {
                SCOPED_TRACE(std::string(mode.name) + " at " + kSaveFaultKindNames[k] + " call " + std::to_string(at));
                ++faults;
                // A good slot and "global.dat" to save over.
                Restart();
                ASSERT_EQ(Save(++value), 1);
                const Bytes oldSlot = host.m_dir.Read("slot.dat");
                const Bytes oldGlobal = host.m_dir.Read("global.dat");

                os::StartFileCallCount();
                if (mode.stop)
                    os::StopAtFileCall(kind, at);
                else
                    os::FailFileCall(kind, at, mode.error);
                const int saved = Save(++value);
                os::ClearFileFaults();
                const Bytes newLocal = LocalSnapshot();
                const Bytes newGlobal = GlobalSnapshot();

                // The last sync of a file's write is its folder's, after the
                // rename: the new file is then whole in place, yet the write
                // still fails, since it may not survive a crash.
                const bool inSlot = at < slotCalls[k];
                const std::uint64_t within = inSlot ? at : at - slotCalls[k];
                const bool afterRename = kind == FileKind::Sync && within + 1 == slotCalls[k];
                const std::vector<std::string> globalStored{"store", "274"};
                const std::vector<std::string> globalFailed{"store-failed", "274"};
                if (inSlot) {
                    EXPECT_EQ(saved, 0);
                    EXPECT_TRUE(host.m_monitor->calls.empty());
                    if (afterRename) {
                        EXPECT_TRUE(LoadsAs("slot.dat", newLocal));
                    } else {
                        EXPECT_EQ(host.m_dir.Read("slot.dat"), oldSlot);
                    }
                    EXPECT_EQ(host.m_dir.Read("global.dat"), oldGlobal);
                } else {
                    // The slot is written; the failed global store is told
                    // by its own result.
                    EXPECT_EQ(saved, 1);
                    EXPECT_TRUE(LoadsAs("slot.dat", newLocal));
                    EXPECT_EQ(host.m_monitor->calls, globalFailed);
                    if (afterRename) {
                        EXPECT_TRUE(LoadsAs("global.dat", newGlobal));
                    } else {
                        EXPECT_EQ(host.m_dir.Read("global.dat"), oldGlobal);
                    }
                }
                // A failed call is cleaned up at once; a killed save leaves
                // its temporary until the next write of the same file.
                if (!mode.stop) {
                    EXPECT_TRUE(Others().empty());
                }

                Restart();
                ASSERT_EQ(Save(++value), 1);
                EXPECT_EQ(host.m_monitor->calls, globalStored);
                EXPECT_TRUE(LoadsAs("slot.dat", LocalSnapshot()));
                EXPECT_TRUE(LoadsAs("global.dat", GlobalSnapshot()));
                EXPECT_TRUE(Others().empty());
                if (HasFailure())
                    return;
            }
        }
    }
    EXPECT_GE(faults, 30);
}

// A temporary that its failed clean-up could not remove, or that a killed
// save left, goes at the next write of its file; names of any other shape
// stay, and a clean-up that fails does not fail the save.
TEST_F(SaveFaultsTest, LeftTemporariesGoAtTheNextWriteOfTheirFile) {
    ASSERT_EQ(Save(1), 1);
    const Bytes oldSlot = host.m_dir.Read("slot.dat");
    os::StartFileCallCount();
    os::FailFileCall(FileKind::Write, 2, os::kErrorDiskFull);
    os::FailFileCall(FileKind::Delete, 0, os::kErrorIoDevice);
    EXPECT_EQ(Save(2), 0);
    os::ClearFileFaults();
    EXPECT_EQ(host.m_dir.Read("slot.dat"), oldSlot);
    const std::vector<std::string> left = Others();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind("slot.dat.tmp", 0), 0u);

    // Names that only look alike belong to someone else.
    const std::vector<std::string> foreign{"slot.dat.tmp0123456789ABCDEF",  "slot.dat.tmp0123456789abcde",
                                           "slot.dat.tmp0123456789abcdef0", "slot.dat.tmp0123456789abcdeg",
                                           "xslot.dat.tmp0123456789abcdef", "slot.dat.bak0123456789abcdef",
                                           "global.dat.tmp0123456789abcdef"};
    for (const std::string& name : foreign)
        host.m_dir.Write(name, "mine");
    host.m_dir.Write("slot.dat.tmpfedcba9876543210", "stale");
    std::filesystem::create_directories(host.m_dir.Sys("slot.dat.tmp00112233445566ff"));

    // The first stale name cannot be removed: the save still works.
    os::StartFileCallCount();
    os::FailFileCall(FileKind::Delete, 0, os::kErrorIoDevice);
    host.m_withMonitor = false; // the slot only: "global.dat" has its own temporaries
    services.StoreLocalStatus();
    EXPECT_EQ(host.m_files.WriteStatusFile(u"slot.dat", nullptr, host.m_serializer.GetLocalStore().GetSnapshot()), 1);
    os::ClearFileFaults();
    EXPECT_EQ(Others().size(), foreign.size() + 2);
    ASSERT_EQ(host.m_files.WriteStatusFile(u"slot.dat", nullptr, host.m_serializer.GetLocalStore().GetSnapshot()), 1);
    std::vector<std::string> expected = foreign;
    expected.push_back("slot.dat.tmp00112233445566ff");
    std::vector<std::string> others = Others();
    std::sort(others.begin(), others.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(others, expected);
    for (const std::string& name : foreign)
        EXPECT_EQ(host.m_dir.Read(name), files_test::B("mine"));
    EXPECT_TRUE(LoadsAs("slot.dat", LocalSnapshot()));
}

// A killed save whose restart stops again at the stale clean-up changes
// nothing more, and the one after it works.
TEST_F(SaveFaultsTest, AKillDuringTheCleanUpOfAnEarlierKillLosesNothing) {
    ASSERT_EQ(Save(1), 1);
    const Bytes oldSlot = host.m_dir.Read("slot.dat");
    const Bytes oldGlobal = host.m_dir.Read("global.dat");
    os::StartFileCallCount();
    os::StopAtFileCall(FileKind::Rename, 0);
    EXPECT_EQ(Save(2), 0);
    Restart();
    ASSERT_EQ(Others().size(), 1u);
    os::StartFileCallCount();
    os::StopAtFileCall(FileKind::Delete, 0);
    EXPECT_EQ(Save(3), 0);
    Restart();
    EXPECT_EQ(host.m_dir.Read("slot.dat"), oldSlot);
    EXPECT_EQ(host.m_dir.Read("global.dat"), oldGlobal);
    EXPECT_EQ(Others().size(), 1u);
    ASSERT_EQ(Save(4), 1);
    EXPECT_TRUE(Others().empty());
    EXPECT_TRUE(LoadsAs("slot.dat", LocalSnapshot()));
    EXPECT_TRUE(LoadsAs("global.dat", GlobalSnapshot()));
}

} // namespace
