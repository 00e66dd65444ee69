// The game scene's status services: local and global stores and their
// files, the reserved reset with and without restore, the start of play
// with its reset flags, and the exact errors.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/errors/exception.h"
#include "state/status/background_replacer.h"
#include "state/status/status_result.h"
#include "tests/files/pack_entry.h"
#include "tests/state/scene/scene_services_support.h"
#include "tools/pack/pack_writer.h"

namespace {

using scenetest::CSceneTestHost;

// Joins the services under test to the host and its doubles. The link runs both ways: the services
// call the monitor through the host, and the recording monitor calls back into the services to
// store the global status.
class StatusServicesTest : public ::testing::Test {
protected:
    // Without this pointer the monitor's store hook would record "store-failed" and write no
    // global.dat.
    StatusServicesTest() : services(host) { host.m_monitor->services = &services; }

    bool Exists(const std::string& name) const { return host.m_dir.Exists(name); }
    std::vector<std::string>& MonitorCalls() { return host.m_monitor->calls; }

    // Must stay declared before the services, which are constructed from a reference to it and are
    // destroyed first.
    CSceneTestHost host;
    CSceneStatusServices services;
};

// A save writes the snapshot taken earlier by StoreLocalStatus, not the live state. With no
// snapshot it answers 0 before touching a file or calling the monitor, so the global status is not
// stored either.
TEST_F(StatusServicesTest, SavingWithNothingStoredWritesNothing) {
    EXPECT_EQ(services.IsLocalStatusStored(), 0);
    EXPECT_EQ(services.SaveStatusFile(u"save01.dat", u"one"), 0);
    EXPECT_FALSE(Exists("save01.dat"));
    EXPECT_FALSE(Exists("global.dat"));
    EXPECT_TRUE(MonitorCalls().empty());
}

TEST_F(StatusServicesTest, ExpireTwiceAnswersOneThenZeroAndKeepsASharedBackup) {
    EXPECT_EQ(services.ExpireLocalStatus(), 0);
    EXPECT_EQ(services.StoreLocalStatus(), 1);
    EXPECT_EQ(services.IsLocalStatusStored(), 1);
    // A second owner of the snapshot. Expiring releases the store's share, and the bytes must live
    // on for as long as this pointer holds them.
    smart_ptr<unsigned char> backup = host.m_serializer.GetLocalStore().GetSnapshot();
    const std::int64_t bytes = backup.GetCount();
    EXPECT_EQ(services.ExpireLocalStatus(), 1);
    EXPECT_EQ(services.IsLocalStatusStored(), 0);
    EXPECT_EQ(services.ExpireLocalStatus(), 0);
    ASSERT_FALSE(backup.IsEmpty());
    EXPECT_EQ(backup.GetCount(), bytes);
}

TEST_F(StatusServicesTest, StoreGlobalStatusWritesAProtectedUserSettingsFile) {
    EXPECT_EQ(services.StoreGlobalStatus(), 1);
    // IsValidFile answers 0 for a valid file and an error code otherwise, the reverse of the
    // neighbouring calls, which answer 1 for success.
    ASSERT_EQ(host.m_files.IsValidFile(u"global.dat"), 0);
    CStatusInfo info;
    ASSERT_EQ(host.m_files.ReadStatusInfo(u"global.dat", info), 1);
    EXPECT_EQ(info.m_attribute, CSceneStatusServices::kUserSettingsAttribute);
    EXPECT_EQ(info.m_title, u"Scene test");
    // Protected: neither deleted nor moved.
    EXPECT_EQ(host.m_files.DeleteStatusFile(u"global.dat"), 0);
    // The file to move is the second argument.
    EXPECT_EQ(host.m_files.MoveStatusFile(u"moved.dat", u"global.dat"), 0);
}

// After the save file is written, the services leave the global status to the monitor's hook. The
// double stores it through the services and then records 274, so global.dat exists only because
// that call came back.
TEST_F(StatusServicesTest, SaveWritesTheSnapshotThenTheMonitorStoresGlobalStatus) {
    host.m_monitor->value = 7;
    ASSERT_EQ(services.StoreLocalStatus(), 1);
    EXPECT_EQ(services.SaveStatusFile(u"save01.dat", u"chapter one"), 1);
    EXPECT_EQ(host.m_files.IsValidFile(u"save01.dat"), 0);
    CStatusInfo info;
    ASSERT_EQ(host.m_files.ReadStatusInfo(u"save01.dat", info), 1);
    EXPECT_EQ(info.m_title, u"chapter one");
    // An ordinary save carries no attribute, unlike the user-settings file with its protecting
    // one.
    EXPECT_EQ(info.m_attribute, 0u);
    EXPECT_EQ(MonitorCalls(), (std::vector<std::string>{"store", "274"}));
    EXPECT_TRUE(Exists("global.dat"));

    // A name that would leave the folder fails and raises nothing.
    MonitorCalls().clear();
    // The snapshot is still stored at this point, so the refusal is due to the name alone.
    EXPECT_EQ(services.SaveStatusFile(u"../outside.dat", u"x"), 0);
    EXPECT_TRUE(MonitorCalls().empty());
}

// With the monitor switched off the host returns a null hook pointer, and the services must store
// the global status themselves.
TEST_F(StatusServicesTest, SaveWithoutAMonitorStillStoresGlobalStatus) {
    host.m_withMonitor = false;
    ASSERT_EQ(services.StoreLocalStatus(), 1);
    EXPECT_EQ(services.SaveStatusFile(u"save01.dat", u"t"), 1);
    EXPECT_EQ(host.m_files.IsValidFile(u"global.dat"), 0);
}

// A missing file, an invalid one and a name outside the folder are reported alike: same code, sub
// code 0 and no message. The caller cannot tell them apart.
TEST_F(StatusServicesTest, LoadStatusFileFailureThrowsWithAnEmptyMessage) {
    host.m_dir.Write("broken.dat", std::string("not a status file"));
    for (const char16_t* name : {u"missing.dat", u"broken.dat", u"../escape.dat"}) {
        try {
            services.LoadStatusFile(name);
            ADD_FAILURE() << "no throw";
        } catch (const CException& e) {
            EXPECT_EQ(e.GetCode(), 0x8F000182u);
            EXPECT_EQ(e.GetSubCode(), 0u);
            EXPECT_EQ(std::u16string(e.GetMessage()), u"");
        }
    }
    // None of the failed loads left a snapshot behind that a later reset could restore.
    EXPECT_EQ(services.IsLocalStatusStored(), 0);
}

// Follows a play-through out to a file and back. The value 41 goes into the snapshot and the file,
// the live value then moves on to 99, and the snapshot is dropped so that 41 can only return from
// the file.
TEST_F(StatusServicesTest, LoadThenResetWithRestoreBringsBackThePlayThrough) {
    host.m_monitor->value = 41;
    ASSERT_EQ(services.StoreLocalStatus(), 1);
    ASSERT_EQ(services.SaveStatusFile(u"save01.dat", u"t"), 1);
    host.m_monitor->value = 99;
    ASSERT_EQ(services.ExpireLocalStatus(), 1);
    // The save above has already recorded "store" and "274"; they would get in the way of the
    // check after the reset.
    MonitorCalls().clear();

    // Loading only fills the snapshot.
    EXPECT_EQ(services.LoadStatusFile(u"save01.dat"), 1);
    EXPECT_EQ(services.IsLocalStatusStored(), 1);
    EXPECT_EQ(host.m_monitor->value, 99u);

    // A running thread and a waiting timer are added so that the reset has something to remove.
    ASSERT_TRUE(host.m_process->StartThread(u"other.spt", u""));
    host.m_scheduler.AddAfter(1, 1000, 0, 1, nullptr);
    // Reserving only leaves a pending call with the host. The work is done by RunPendingCall,
    // which stands for the scene's next update.
    EXPECT_EQ(services.ReserveResetStatus(1), 1);
    EXPECT_TRUE(host.m_rebuildRates.empty()); // pending until the next update
    EXPECT_EQ(host.RunPendingCall(), 1u);
    EXPECT_EQ(host.m_monitor->value, 41u);
    // Input is stopped before the state is replaced, and 275 is raised once the restore has
    // succeeded.
    EXPECT_EQ(MonitorCalls(), (std::vector<std::string>{"stop", "275"}));
    EXPECT_EQ(host.m_rebuildRates, (std::vector<std::uint32_t>{30}));
    EXPECT_EQ(host.m_scheduler.GetEntryCount(), 0u);
    // The restored process has no threads: the save had none; no start script.
    EXPECT_EQ(host.ThreadCount(), 0u);
    // A reset with restore does not apply the user settings again.
    EXPECT_TRUE(host.m_calls.empty());
}

// The reset does its clearing even when there is nothing to restore: input is stopped, the thread
// ends and the drawing managers are rebuilt. It then answers 0 and 275 stays out.
TEST_F(StatusServicesTest, ResetWithRestoreAndNothingStoredRaisesNothing) {
    ASSERT_TRUE(host.m_process->StartThread(u"main.spt", u""));
    EXPECT_EQ(services.ReserveResetStatus(1), 1);
    EXPECT_EQ(host.RunPendingCall(), 0u);
    EXPECT_EQ(MonitorCalls(), (std::vector<std::string>{"stop"}));
    EXPECT_EQ(host.ThreadCount(), 0u);
    EXPECT_EQ(host.m_rebuildRates.size(), 1u);
}

TEST_F(StatusServicesTest, ASecondReservationReplacesTheFirst) {
    // With a snapshot present the first reservation would have succeeded and raised 275, so the
    // absence of that event shows that it did not run.
    ASSERT_EQ(services.StoreLocalStatus(), 1);
    EXPECT_EQ(services.ReserveResetStatus(1), 1);
    EXPECT_EQ(services.ReserveResetStatus(0), 1);
    EXPECT_EQ(host.RunPendingCall(), 1u);
    // This number is the test host's own answer for having no pending call. It keeps that case
    // apart from a reset that ran and answered 0.
    EXPECT_EQ(host.RunPendingCall(), 0xFFFFFFFFu);
    // The reset without restore ran: the start script, no event 275.
    EXPECT_EQ(MonitorCalls(), (std::vector<std::string>{"stop"}));
    EXPECT_EQ(host.ThreadCount(), 1u);
}

// Every part that the reset should renew is first put into a state different from a fresh one,
// then the pending call is run and each part is checked.
TEST_F(StatusServicesTest, ResetWithoutRestoreStartsOverWithFreshObjects) {
    files_test::TempDir packs;
    std::string error;
    ASSERT_TRUE(
        pack_tool::WritePack(packs.Sys("base.pcf"), {files_test::Entry("a.txt", files_test::B("a"))}, {}, error));
    ASSERT_TRUE(
        pack_tool::WritePack(packs.Sys("added.pcf"), {files_test::Entry("b.txt", files_test::B("b"))}, {}, error));
    ASSERT_TRUE(host.m_mounts.Mount(packs.Engine("base.pcf").c_str(), u"d", nullptr));
    host.m_mounts.KeepStartupMounts();
    ASSERT_TRUE(host.m_mounts.Mount(packs.Engine("added.pcf").c_str(), u"d", nullptr));

    // Global status held in memory differs from the file: the reset must not
    // read the file again.
    host.m_characters->value = 1;
    ASSERT_EQ(services.StoreGlobalStatus(), 1);
    host.m_characters->value = 2;

    // This load shows that the file really holds 1, and it also starts the script. The value goes
    // back to 2 afterwards, so a reset that read the file again would be caught by finding 1.
    ASSERT_EQ(services.LoadGlobalStatus(0), 1);
    EXPECT_EQ(host.m_characters->value, 1u);
    host.m_characters->value = 2;
    ASSERT_EQ(host.ThreadCount(), 1u);
    // The load has just applied the settings once; the list is emptied so that only the calls of
    // the reset are compared.
    host.m_calls.clear();

    host.m_log->Add(CLogItem());
    host.m_window->SetName(u"Alice");
    std::u16string pageText;
    std::u16string pageName;
    host.m_window->GetDrawingText(pageText, pageName);
    // Makes sure the name is on the page first, or its absence after the reset would prove
    // nothing.
    ASSERT_EQ(pageName, u"Alice");
    host.m_window->SetActive(0);
    host.m_window->SetVisible(0);
    host.m_scheduler.AddAfter(5, 100, 0, 1, nullptr);
    ASSERT_EQ(services.ReserveResetStatus(0), 1);
    EXPECT_EQ(host.RunPendingCall(), 1u);

    EXPECT_EQ(host.ThreadCount(), 1u); // the old thread ended, the start script runs again
    EXPECT_EQ(host.m_calls, (std::vector<std::string>{"text", "sound", "input"}));
    EXPECT_EQ(host.m_characters->value, 2u);
    EXPECT_EQ(host.m_rebuildRates, (std::vector<std::uint32_t>{30}));
    // The host starts without a layer manager and creates one only on a rebuild.
    EXPECT_NE(host.GetLayerManager(), nullptr);
    EXPECT_EQ(host.m_scheduler.GetEntryCount(), 0u);
    EXPECT_EQ(host.m_log->GetCount(), 0u);
    host.m_window->GetDrawingText(pageText, pageName);
    EXPECT_EQ(pageName, u"");
    EXPECT_EQ(host.m_window->IsActive(), 1u);
    EXPECT_EQ(host.m_window->IsVisible(), 1u);
    EXPECT_FALSE(host.m_cursor.GetSystemCursor().IsEmpty());
    const std::vector<MountRecord> mounts = host.m_mounts.GetMounts();
    // The record at index 0 is read next, so the test must stop here if the list is empty. The
    // pack mounted after KeepStartupMounts is the one that has to be gone.
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_EQ(mounts[0].archivePath, packs.Engine("base.pcf"));
    EXPECT_EQ(MonitorCalls(), (std::vector<std::string>{"stop"}));
}

// Passes all four clearing flags while no global.dat exists. The state in memory must survive
// them, yet the settings are still applied and the start script still runs.
TEST_F(StatusServicesTest, NoUserSettingsFileAppliesDefaultsAndStartsTheScript) {
    host.m_fileHistory->Add(u"seen.png");
    host.m_characters->value = 5;
    ASSERT_EQ(services.LoadGlobalStatus(0x0F), 1);
    // The reset flags act only on a file that was there.
    EXPECT_EQ(host.m_fileHistory->Contains(u"seen.png"), 1);
    EXPECT_EQ(host.m_characters->clears, 0);
    EXPECT_EQ(host.m_characters->value, 5u);
    EXPECT_EQ(host.m_calls, (std::vector<std::string>{"text", "sound", "input"}));
    EXPECT_EQ(host.ThreadCount(), 1u);
}

TEST_F(StatusServicesTest, ResetFlagsClearWhatTheReloadBrought) {
    // What should be back in memory after a load with the given flags. With fileRead false nothing
    // comes back whatever the other fields say, which is why each check combines its field with
    // that one.
    struct Case {
        std::uint32_t flags;
        bool fileHistoryKept;
        bool scriptHistoryKept;
        bool charactersKept;
        bool globalsKept;
        bool fileRead;
    };
    // Each of the four lowest bits clears one thing after the load: 0x01 the file history, 0x02
    // the script history, 0x04 the character table and 0x08 the global variables. 0x0F clears the
    // four together, and 0x10 keeps the file from being read.
    const Case cases[] = {
        {0x00, true, true, true, true, true},  {0x01, false, true, true, true, true},
        {0x02, true, false, true, true, true}, {0x04, true, true, false, true, true},
        {0x08, true, true, true, false, true}, {0x0F, false, false, false, false, true},
        {0x10, true, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // A host for each row, with its own folder and script process. On a shared one the threads
        // started by earlier rows would break the count of one at the end.
        CSceneTestHost local;
        CSceneStatusServices run(local);
        local.m_fileHistory->Add(u"seen.png");
        local.m_scriptHistory->AddLabel(u"label");
        local.m_characters->value = 3;
        CScriptStack& globals = local.GetGlobalVariables();
        globals.Push(CreateValue(std::int64_t{12}));
        const std::uint32_t globalsBefore = globals.Count();
        // A cleared stack counts 0, so the count before must be above 0 for kept and cleared to
        // look different.
        ASSERT_GT(globalsBefore, 0u);
        ASSERT_EQ(run.StoreGlobalStatus(), 1);
        // Forget everything in memory; a reload brings it back.
        local.m_fileHistory->Clear();
        local.m_scriptHistory->Reset();
        local.m_characters->value = 0;
        globals.Clear();

        ASSERT_EQ(run.LoadGlobalStatus(c.flags), 1);
        EXPECT_EQ(local.m_fileHistory->Contains(u"seen.png") == 1, c.fileHistoryKept && c.fileRead);
        EXPECT_EQ(local.m_scriptHistory->IsPassedLabel(u"label") == 1, c.scriptHistoryKept && c.fileRead);
        EXPECT_EQ(local.m_characters->value == 3, c.charactersKept && c.fileRead);
        // The stack is fetched through the host again instead of the earlier reference, so the
        // check looks at whatever stack the process holds after the load.
        EXPECT_EQ(local.GetGlobalVariables().Count() == globalsBefore, c.globalsKept && c.fileRead);
        EXPECT_EQ(local.ThreadCount(), 1u);
    }
}

TEST_F(StatusServicesTest, ReloadOfAnInvalidFileThrowsItsValidityCode) {
    host.m_dir.Write("global.dat", std::string(200, 'x'));
    // The code is taken from the file manager, not written out here, because the exception must
    // carry this same number as its sub code.
    const std::int32_t validity = host.m_files.IsValidFile(u"global.dat");
    ASSERT_NE(validity, 0);
    try {
        services.ReloadGlobalStatus();
        ADD_FAILURE() << "no throw";
    } catch (const CException&) {
        // This handler stands before the one for IException so that a CException is caught here
        // and counted as a failure. The reload must throw another kind of IException.
        ADD_FAILURE() << "a CException";
    } catch (const IException& e) {
        EXPECT_EQ(e.GetCode(), 0x8F000181u);
        EXPECT_EQ(e.GetSubCode(), static_cast<std::uint32_t>(validity));
        EXPECT_EQ(std::u16string(e.GetMessage()), u"");
    }
    // A header that fails its tests counts as no file at the start of play.
    EXPECT_EQ(services.LoadGlobalStatus(0), 1);
}

TEST_F(StatusServicesTest, ReloadRestoresTheGlobalStore) {
    host.m_characters->value = 8;
    ASSERT_EQ(services.StoreGlobalStatus(), 1);
    // Cleared in memory, so the 8 found afterwards can only come from the file.
    host.m_characters->value = 0;
    EXPECT_EQ(services.ReloadGlobalStatus(), 1);
    EXPECT_EQ(host.m_characters->value, 8u);
}

TEST_F(StatusServicesTest, AStartScriptThatCannotStartThrows) {
    // Takes the free places in the thread table until CreateThread answers a negative number. The
    // start script then has no thread to run in.
    while (host.m_process->GetThreadTable().CreateThread() >= 0) {
    }
    try {
        services.LoadGlobalStatus(0);
        ADD_FAILURE() << "no throw";
    } catch (const CException& e) {
        EXPECT_EQ(e.GetCode(), 0x8F000183u);
        EXPECT_EQ(std::u16string(e.GetMessage()), u"");
    }
}

TEST_F(StatusServicesTest, TheTerminateCallbackStoresGlobalStatus) {
    smart_ptr<CDeferredCall> call = services.MakeTerminateCallback();
    // Set after the callback was made: the callback has to store the state at the time it is
    // invoked, not at the time it was created.
    host.m_characters->value = 4;
    EXPECT_EQ(call->Invoke(), 1u);
    EXPECT_EQ(call->GetResult(), 1u);
    host.m_characters->value = 0;
    EXPECT_EQ(services.ReloadGlobalStatus(), 1);
    EXPECT_EQ(host.m_characters->value, 4u);
}

} // namespace

namespace {

TEST_F(StatusServicesTest, AGlobalStoreThatCannotWriteAnswersZero) {
    // A folder in the file's place: the write cannot replace it.
    std::filesystem::create_directory(host.m_dir.Sys("global.dat"));
    // The failure comes back as 0 and not as an exception, and the terminate callback below passes
    // the same answer on.
    EXPECT_EQ(services.StoreGlobalStatus(), 0);
    smart_ptr<CDeferredCall> call = services.MakeTerminateCallback();
    EXPECT_EQ(call->Invoke(), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(host.m_dir.Sys("global.dat")));
    EXPECT_TRUE(MonitorCalls().empty());
}

} // namespace

namespace {

// With the replaces beside the frames, as the engine has them.
class BackgroundStatusServicesTest : public StatusServicesTest {
protected:
    // The host and its folder already exist from the constructor; this only switches the file
    // manager to replacing files in the background. The base tests leave that setting alone.
    void SetUp() override {
        StatusServicesTest::SetUp();
        host.m_files.SetBackgroundReplace(true);
    }
};

TEST_F(BackgroundStatusServicesTest, AFolderInTheGlobalFilesPlaceStillAnswersZero) {
    std::filesystem::create_directory(host.m_dir.Sys("global.dat"));
    EXPECT_EQ(services.StoreGlobalStatus(), 0) << "known before the frame ends, not after";
    // Waits for the background work to finish, so that the search for leftover temporary files
    // does not run too early.
    host.m_files.WaitForWrites();
    EXPECT_TRUE(std::filesystem::is_directory(host.m_dir.Sys("global.dat")));
    for (const auto& entry : std::filesystem::directory_iterator(host.m_dir.Sys("")))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// Holds the replacer so that global.dat cannot reach its place for about 100 ms. A callback that
// returned without waiting would find the file still missing.
TEST_F(BackgroundStatusServicesTest, TheTerminateCallbackEndsWithTheFilesOnTheDisk) {
    host.m_characters->value = 6;
    host.m_files.GetBackgroundReplacer()->Hold(true);
    // The hold has to be lifted from a second thread because this one is blocked inside Invoke
    // until the write is done.
    std::thread release([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        host.m_files.GetBackgroundReplacer()->Hold(false);
    });
    smart_ptr<CDeferredCall> call = services.MakeTerminateCallback();
    EXPECT_EQ(call->Invoke(), 1u);
    // Past the manager, as the next run would find it.
    const bool there = std::filesystem::is_regular_file(host.m_dir.Sys("global.dat"));
    // The presence of the file was noted before this join, since waiting first could give a late
    // write time to finish. The join itself is needed because destroying a thread that is still
    // joinable ends the program.
    release.join();
    EXPECT_TRUE(there) << "the callback returned before the file was in place";
    // A new manager knows nothing of writes the old one may still have pending, so it judges the
    // file by what is on the disk. It needs the same identity and folder to look at the same file.
    CStatusFileManager fresh;
    fresh.SetGameIdentity(host.m_files.GetGameIdentity());
    fresh.SetFolder(host.m_files.GetFolder());
    EXPECT_EQ(fresh.IsValidFile(u"global.dat"), 0);
}

} // namespace
