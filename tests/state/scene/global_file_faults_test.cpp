// A global file that cannot be read is never written over: the start of play
// keeps it aside byte for byte under a name of its own, says which file and
// why, and goes on with what it has; a save that cannot be written says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/errors/system_error.h"
#include "core/debug/problem_report.h"
#include "core/errors/exception.h"
#include "platform/os/file_replace.h"
#include "platform/text/utf8.h"
#include "state/status/status_file_manager.h"
#include "state/status/status_result.h"
#include "tests/state/scene/scene_services_support.h"
#include "tests/state/status/status_test_support.h"

namespace {

using files_test::Bytes;
using scenetest::CSceneTestHost;
using namespace status_result;

// The first kept file takes this name; when it is already taken, the next one gets ".2" added, as
// AKeptFileIsNeverReplacedByALaterOne shows.
constexpr char kKeptGlobalName[] = "global.dat.damaged";

// One row of a damage table. The damage function gets the bytes of a good file and of a second one
// and returns new bytes, so the originals stay whole for the rows that follow.
struct GlobalDamage {
    std::string name;
    std::function<Bytes(const Bytes& good, const Bytes& other)> damage;
    std::int32_t code; // what the file's checks answer
    const char* told;  // a word the report carries
};

class GlobalFileFaultsTest : public ::testing::Test {
protected:
    // The monitor needs the services back-pointer because SaveStatusFile stores "global.dat"
    // through it once the slot is written.
    GlobalFileFaultsTest() : services(host) {
        host.m_monitor->services = &services;
        BeginProblemReports();
    }
    // The file faults are set through free functions and outlive the fixture. TearDown also runs
    // after an ASSERT has left a test early, so a fault still set there cannot reach the next
    // test.
    void TearDown() override {
        platform::os::ClearFileFaults();
        BeginProblemReports();
    }

    // A good "global.dat" holding value, and the in-memory state moved on to
    // something else afterwards.
    Bytes WriteGood(std::uint32_t value) {
        // The file gets value and "seen.png", while memory ends with 5 and an empty history. With
        // WriteGood(77), a load that took anything from the file would show up as 77 or as
        // "seen.png" in the history.
        host.m_characters->value = value;
        host.m_fileHistory->Add(u"seen.png");
        EXPECT_EQ(services.StoreGlobalStatus(), 1);
        const Bytes good = host.m_dir.Read("global.dat");
        host.m_characters->value = 5;
        host.m_fileHistory->Clear();
        return good;
    }
    // Maps each file name to its full content, so comparing two listings finds an added, a lost
    // and a changed file alike.
    std::map<std::string, Bytes> Listing() const {
        std::map<std::string, Bytes> out;
        for (const auto& e : std::filesystem::directory_iterator(host.m_dir.Sys()))
            out[e.path().filename().string()] = host.m_dir.Read(e.path().filename().string());
        return out;
    }
    // The one report that names the file, or empty.
    std::string ReportAbout(const std::string& name) const {
        // Reports are UTF-16 and are converted before the search. If several lines hold the name,
        // the last one is returned.
        std::string found;
        for (const std::u16string& line : ReportedProblems()) {
            const std::string text = platform::text::Utf16ToUtf8(line);
            if (text.find(name) != std::string::npos)
                found = text;
        }
        return found;
    }
    // After a refused file: it is kept aside whole, nothing else changed,
    // the report names it and why, and the next store writes a fresh file
    // without touching the kept one.
    void ExpectKeptAside(const Bytes& damaged, const std::map<std::string, Bytes>& before, const char* told) {
        // The expected folder is the old one with "global.dat" moved to the kept name. Comparing
        // the whole map also catches a leftover temporary or a touched slot file.
        std::map<std::string, Bytes> expected = before;
        expected.erase("global.dat");
        expected[kKeptGlobalName] = damaged;
        EXPECT_EQ(Listing(), expected);
        const std::string report = ReportAbout("global.dat");
        EXPECT_NE(report.find(host.m_dir.Sys("global.dat")), std::string::npos) << report;
        EXPECT_NE(report.find(kKeptGlobalName), std::string::npos) << report;
        EXPECT_NE(report.find(told), std::string::npos) << report;
        // This ASSERT leaves only the helper, not the test that called it. The store has to
        // succeed here because the damaged file no longer stands in its place.
        ASSERT_EQ(services.StoreGlobalStatus(), 1);
        EXPECT_EQ(host.m_files.IsValidFile(u"global.dat"), 0);
        EXPECT_EQ(host.m_dir.Read(kKeptGlobalName), damaged);
        // Both files go so that the next case starts from the same folder; with the kept one still
        // there, the next would be kept under the ".2" name and the listing would not match.
        std::filesystem::remove(host.m_dir.Sys(kKeptGlobalName));
        std::filesystem::remove(host.m_dir.Sys("global.dat"));
        BeginProblemReports();
    }

    // Must stay above services, which is constructed from it and is destroyed before it.
    CSceneTestHost host;
    CSceneStatusServices services;
};

TEST_F(GlobalFileFaultsTest, AHeaderThatFailsItsChecksIsKeptAsideAndPlayGoesOnWithDefaults) {
    // Another game's file: the same bytes under another identity.
    CStatusFileManager otherGame;
    // Only the identity differs from the host's manager. Its file therefore passes the earlier
    // header checks and is refused as kOtherGame.
    otherGame.SetGameIdentity(u"another game");
    otherGame.SetFolder(host.m_dir.Engine() + u"/");
    // Each row pairs one kind of damage with the header check that must answer it. The table can
    // be built before the good file exists, since the lambdas get their bytes as arguments when
    // the loop runs.
    const std::vector<GlobalDamage> cases = {
        {"tag bit",
         [](const Bytes& g, const Bytes&) {
             Bytes b = g;
             // XOR with a one-bit mask flips exactly that bit, so the damaged copy differs from
             // the good file whatever the byte held before.
             b[3] ^= 0x04;
             return b;
         },
         kBadHeaderTag, "header"},
        {"key bit",
         [](const Bytes& g, const Bytes&) {
             Bytes b = g;
             b[20] ^= 0x01;
             return b;
         },
         kBadKeyDigest, "0x8f000166"},
        {"key digest bit",
         [](const Bytes& g, const Bytes&) {
             Bytes b = g;
             // Damage at byte 120 gets the same answer as damage at byte 20: key and digest no
             // longer agree, whichever of the two was changed.
             b[120] ^= 0x80;
             return b;
         },
         kBadKeyDigest, "0x8f000166"},
        {"game digest bit",
         [](const Bytes& g, const Bytes&) {
             Bytes b = g;
             b[40] ^= 0x10;
             return b;
         },
         kOtherGame, "another game"},
        {"another game's file", [](const Bytes&, const Bytes& other) { return other; }, kOtherGame, "another game"},
        {"cut to 100 bytes", [](const Bytes& g, const Bytes&) { return Bytes(g.begin(), g.begin() + 100); }, kTooShort,
         "shorter"},
        {"empty", [](const Bytes&, const Bytes&) { return Bytes(); }, kTooShort, "shorter"},
        {"all zero", [](const Bytes& g, const Bytes&) { return Bytes(g.size(), 0); }, kBadHeaderTag, "header"},
    };
    const Bytes good = WriteGood(77);
    // Writes the very snapshot that WriteGood just stored, so the two files carry the same status
    // data under different identities.
    ASSERT_EQ(otherGame.WriteStatusFile(u"other.dat", nullptr, host.m_serializer.GetGlobalStore().GetSnapshot()), 1);
    const Bytes other = host.m_dir.Read("other.dat");
    std::filesystem::remove(host.m_dir.Sys("other.dat"));
    // A bystander: it is part of the listing, so a load that touched other files of the folder
    // would be noticed.
    host.m_dir.Write("slot.dat", Bytes{1, 2, 3});
    for (const GlobalDamage& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes damaged = c.damage(good, other);
        host.m_dir.Write("global.dat", damaged);
        // Confirms that the damage trips the intended check before the load is tried; otherwise a
        // case could pass for the wrong reason.
        ASSERT_EQ(host.m_files.IsExistsFile(u"global.dat"), c.code);
        const auto before = Listing();
        host.m_characters->value = 5;
        // A refused header is no failure of the load: it returns 1 and does not throw, unlike
        // damage further into the file.
        EXPECT_EQ(services.LoadGlobalStatus(0), 1);
        // Nothing of the file was taken: play goes on with what it had.
        EXPECT_EQ(host.m_characters->value, 5u);
        EXPECT_EQ(host.m_fileHistory->Contains(u"seen.png"), 0);
        ExpectKeptAside(damaged, before, c.told);
    }
}

TEST_F(GlobalFileFaultsTest, DamageAfterTheHeaderIsRefusedAndTheFileKeptAside) {
    const Bytes good = WriteGood(77);
    // The cut at 300 bytes answers kShortInfo where the cut at 100 bytes answered kTooShort, so
    // the header is complete by then and the fault lies behind it.
    const std::vector<GlobalDamage> cases = {
        {"information bit",
         [](const Bytes& g, const Bytes&) {
             Bytes b = g;
             b[600] ^= 0x01;
             return b;
         },
         kBadInfoDigest, "0x8f000169"},
        {"data bit",
         [](const Bytes& g, const Bytes&) {
             Bytes b = g;
             b[b.size() - 1] ^= 0x20;
             return b;
         },
         kBadSection1, "0x8f00016b"},
        {"cut after the header", [](const Bytes& g, const Bytes&) { return Bytes(g.begin(), g.begin() + 300); },
         kShortInfo, "0x8f000167"},
    };
    for (const GlobalDamage& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes damaged = c.damage(good, good);
        host.m_dir.Write("global.dat", damaged);
        // These damages leave the header whole, so the check is made with IsValidFile, which
        // answers for the parts behind it too.
        ASSERT_EQ(host.m_files.IsValidFile(u"global.dat"), c.code);
        const auto before = Listing();
        host.m_characters->value = 5;
        try {
            // Must throw. The code names the global file as unreadable, and the sub code carries
            // the answer of the file check that failed.
            services.LoadGlobalStatus(0);
            ADD_FAILURE() << "loaded";
        } catch (const IException& e) {
            EXPECT_EQ(e.GetCode(), static_cast<std::uint32_t>(SYSERR_GLOBAL_SAVE_UNREADABLE));
            EXPECT_EQ(e.GetSubCode(), static_cast<std::uint32_t>(c.code));
        }
        EXPECT_EQ(host.m_characters->value, 5u);
        // The game ends with the box; its exit stores the global status.
        ExpectKeptAside(damaged, before, c.told);
    }
}

TEST_F(GlobalFileFaultsTest, DataThatEndsEarlyIsRefusedByNameAndChangesNothingInMemory) {
    WriteGood(77);
    // Sealed as the engine seals it, but the objects' data stops halfway: a
    // forged or mismatched file whose digests all hold.
    const smart_ptr<unsigned char>& snapshot = host.m_serializer.GetGlobalStore().GetSnapshot();
    ASSERT_GT(snapshot.GetCount(), 8);
    // A copy, because ExpectKeptAside stores again inside the loop and the later cuts must still
    // come from the data written with 77.
    const Bytes whole(snapshot.GetPointer(), snapshot.GetPointer() + snapshot.GetCount());
    // Three cuts: near the start, in the middle and one byte short. With 100 bytes they keep 4, 50
    // and 99; the last one fails only at the very end, when nearly everything has been read.
    for (std::size_t keep : {std::size_t{4}, whole.size() / 2, whole.size() - 1}) {
        SCOPED_TRACE(keep);
        ASSERT_EQ(host.m_files.WriteStatusFile(
                      u"global.dat", nullptr,
                      status_test::ToArray(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep)))),
                  1);
        // The digests were made over the shortened data, so the file checks find nothing wrong and
        // only reading the objects can refuse it.
        ASSERT_EQ(host.m_files.IsValidFile(u"global.dat"), 0);
        const Bytes damaged = host.m_dir.Read("global.dat");
        const auto before = Listing();
        host.m_characters->value = 5;
        // Gives the running history something to lose: a load that cleared or filled it before
        // failing would drop this name or bring in "seen.png".
        host.m_fileHistory->Add(u"running.png");
        try {
            services.LoadGlobalStatus(0);
            ADD_FAILURE() << "loaded";
        } catch (const IException& e) {
            EXPECT_EQ(e.GetCode(), static_cast<std::uint32_t>(SYSERR_GLOBAL_SAVE_UNREADABLE));
        }
        // Every object is as it was before the attempt.
        EXPECT_EQ(host.m_characters->value, 5u);
        EXPECT_EQ(host.m_fileHistory->Contains(u"running.png"), 1);
        EXPECT_EQ(host.m_fileHistory->Contains(u"seen.png"), 0);
        ExpectKeptAside(damaged, before, "cannot be read");
        host.m_fileHistory->Clear();
    }
}

TEST_F(GlobalFileFaultsTest, AKeptFileIsNeverReplacedByALaterOne) {
    const Bytes good = WriteGood(77);
    Bytes first = good;
    // The two damaged files differ from each other in their first two bytes, so a mix-up of the
    // kept copies would be seen.
    first[0] ^= 1;
    Bytes second = good;
    second[1] ^= 1;
    host.m_dir.Write("global.dat", first);
    EXPECT_EQ(services.LoadGlobalStatus(0), 1);
    host.m_dir.Write("global.dat", second);
    EXPECT_EQ(services.LoadGlobalStatus(0), 1);
    EXPECT_EQ(host.m_dir.Read(kKeptGlobalName), first);
    EXPECT_EQ(host.m_dir.Read(std::string(kKeptGlobalName) + ".2"), second);
    EXPECT_FALSE(host.m_dir.Exists("global.dat"));
}

TEST_F(GlobalFileFaultsTest, AFileThatCannotBeKeptAsideIsNeverWrittenOver) {
    const Bytes good = WriteGood(77);
    Bytes damaged = good;
    damaged[0] ^= 1;
    host.m_dir.Write("global.dat", damaged);
    // No rename (nor any other change) gets through: the file cannot be
    // moved aside, so no store may write.
    platform::os::StartFileCallCount();
    // Index 0 is the first rename counted from the StartFileCallCount call above.
    platform::os::StopAtFileCall(platform::os::FileCallKind::Rename, 0);
    EXPECT_EQ(services.LoadGlobalStatus(0), 1);
    // The load still returned 1, but the store must refuse with 0, since writing would destroy the
    // only copy of the damaged file.
    EXPECT_EQ(services.StoreGlobalStatus(), 0);
    platform::os::ClearFileFaults();
    EXPECT_TRUE(host.m_dir.Read("global.dat") == damaged);
    EXPECT_NE(ReportAbout("global.dat").find("not written"), std::string::npos) << ReportAbout("global.dat");
}

TEST_F(GlobalFileFaultsTest, ASaveThatFindsTheDiskFullSaysSo) {
    host.m_monitor->value = 3;
    services.StoreLocalStatus();
    ASSERT_EQ(services.SaveStatusFile(u"slot.dat", u"slot"), 1);
    const Bytes slot = host.m_dir.Read("slot.dat");
    const Bytes global = host.m_dir.Read("global.dat");
    host.m_monitor->value = 4;
    // Takes the snapshot that SaveStatusFile writes. Without it the second save would carry the
    // old value 3, and an overwritten slot could pass for an untouched one.
    services.StoreLocalStatus();
    // The disk fills up after a few bytes of the new file.
    platform::os::SetWriteByteBudget(200);
    EXPECT_EQ(services.SaveStatusFile(u"slot.dat", u"slot"), 0);
    // Called on its own because a save that fails at the slot does not go on to "global.dat".
    EXPECT_EQ(services.StoreGlobalStatus(), 0);
    platform::os::SetWriteByteBudget(-1);
    EXPECT_EQ(host.m_dir.Read("slot.dat"), slot);
    EXPECT_EQ(host.m_dir.Read("global.dat"), global);
    for (const char* name : {"slot.dat", "global.dat"}) {
        SCOPED_TRACE(name);
        const std::string report = ReportAbout(name);
        EXPECT_NE(report.find(host.m_dir.Sys(name)), std::string::npos) << report;
        EXPECT_NE(report.find("disk is full"), std::string::npos) << report;
    }
}

} // namespace
