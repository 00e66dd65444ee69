// Status commands: the execute status words, the four wait operations,
// snapshots in and out of system mode, backup and restore, reset, screen
// captures written into the save folder, status files with their
// information block, user files, and names that would leave the save folder.

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "commands/events/event_monitor.h"
#include "commands/events/wait_conditions.h"
#include "commands/families/status_commands.h"
#include "scene/polygons/polygon_manager.h"
#include "state/status/status_file_manager.h"
#include "state/status/status_info.h"
#include "tests/commands/system_commands_support.h"

namespace {

using systemtest::Int;
using systemtest::kCapture;
using systemtest::kPushIntRef;
using systemtest::kPushStrRef;
using systemtest::Op;
using systemtest::Str;
using systemtest::SystemHarness;

// Drives the status commands from script text and checks their answers, their log lines and the
// files they leave on disk. kCapture records the registers after a command, so m_seen[n] belongs
// to the n-th kCapture in the script, and Slot(n) is the n-th reference pushed. Where a test has
// to touch the engine in the middle of a script, it places kOnStep there and sets m_onStep in the
// function passed to Run. Commands build on the state and files left by earlier ones, so moving
// one line in a script shifts both the meaning and the numbering of the checks after it.
constexpr const char* kOnStep = "  .byte 0xB6, 0x17\n";

class StatusCommandsTest : public SystemHarness {
protected:
    // Reads in binary mode, so no line-end conversion alters the bytes. A file that cannot be
    // opened gives an empty string, which the callers' size and content checks then reject.
    std::string FileBytes(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    CStatusFileManager& Files() { return *m_context->m_statusFileManager.Deref(); }
    // Every file below the test's folder that lies outside the save folder.
    std::vector<std::string> FilesOutsideSave() {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir)) {
            const std::string path = entry.path().string();
            // rfind with start 0 can match at the very beginning alone, so this asks whether the
            // path starts with the save folder. Scripts and .ini files are left out, because they
            // may lie beside the folder without a command having written them.
            if (entry.is_regular_file() && path.rfind(SaveFolder().string(), 0) != 0 &&
                path.find(".spt") == std::string::npos && path.find(".ini") == std::string::npos)
                out.push_back(path);
        }
        return out;
    }
};

TEST_F(StatusCommandsTest, ExecuteStatusWordsKeepTheirLowSixteenBits) {
    // 0x12345 loses its top digit and becomes 0x2345. 0x10020 becomes 0x0020, which counts as skip
    // mode but not as auto mode. Each query is captured at once, since the next one overwrites
    // ir1.
    Run(Int("ir8", 0x12345) + Op("OPSTATUS_SETEXECSTATUS") + Op("OPSTATUS_GETEXECSTATUS") + kCapture +
        Op("OPSTATUS_ISAUTOMODE") + kCapture + Op("OPSTATUS_ISSKIPMODE") + kCapture + Int("ir8", 0x10020) +
        Op("OPSTATUS_SETEXECSTATUS") + Op("OPSTATUS_ISSKIPMODE") + kCapture + Op("OPSTATUS_ISAUTOMODE") + kCapture +
        Int("ir8", 0x10800) + Op("OPSTATUS_SETSAVEMODE"));
    ASSERT_EQ(m_seen.size(), 5u) << DumpLines();
    EXPECT_EQ(m_seen[0].ir1, 0x2345);
    EXPECT_EQ(m_seen[1].ir1, 0);
    EXPECT_EQ(m_seen[2].ir1, 0) << "0x2345 has no skip bit";
    EXPECT_EQ(m_seen[3].ir1, 1);
    EXPECT_EQ(m_seen[4].ir1, 0);
    // The save mode is cut to 16 bits in the same way: 0x10800 leaves 0x0800.
    EXPECT_EQ(Scene().GetEventMonitor()->m_autoSaveMode, 0x0800);
    EXPECT_TRUE(HasLine(u"Set execute status. status[0x2345]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Is skip mode ? true"));
}

TEST_F(StatusCommandsTest, WaitOperationsReachEveryWait) {
    std::vector<std::int32_t> suspendCounts;
    std::vector<std::size_t> waitCounts;
    // The four steps look at the waits at the start, after the suspend, after the one-frame stop
    // and resume, and after the reset.
    Run(std::string(kOnStep) + Op("OPSTATUS_SUSPENDEVENT") + kOnStep + Op("OPSTATUS_STOPONEFRAMEEVENT") +
            Op("OPSTATUS_RESUMEEVENT") + kOnStep + Op("OPSTATUS_RESETEVENT") + kOnStep,
        {}, [&] {
            m_onStep = [&] {
                CEventMonitor& monitor = *Scene().GetEventMonitor();
                // True in the first step alone, so the two waits are added once and later steps
                // merely observe them. Their time of 100000 is long enough that they do not run
                // out during the test.
                if (waitCounts.empty()) {
                    monitor.AddWaitTime(4000, nullptr, 100000);
                    monitor.AddWaitTime(4001, nullptr, 100000);
                }
                waitCounts.push_back(monitor.GetWaitList().size());
                // back() on an empty list is undefined, so the step after the reset records no
                // suspend count. That is why there are four wait counts but three suspend counts.
                if (!monitor.GetWaitList().empty())
                    suspendCounts.push_back(monitor.GetWaitList().back()->condition->GetSuspendCount());
            };
        });
    EXPECT_EQ(waitCounts, (std::vector<std::size_t>{2, 2, 2, 0})) << DumpLines();
    // Suspending raises the count from 0 to 1, and resuming brings it back to 0.
    EXPECT_EQ(suspendCounts, (std::vector<std::int32_t>{0, 1, 0}));
    EXPECT_TRUE(HasLine(u"Stop monitor event on one frame.")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Reset monitor event."));
}

TEST_F(StatusCommandsTest, SnapshotsBackupRestoreAndSystemMode) {
    // The numbers beside the lines are the positions in m_seen. ir1 is set to 7 before the store
    // in system mode, so an unchanged register can be told from an answer of 0 or 1.
    Run(Op("OPSTATUS_RESTORESTATUS") + kCapture +                                  // 0 no backup
            Int("ir1", 7) + kOnStep + Op("OPSTATUS_STORELOCALSTATUS") + kCapture + // 1 system mode: unchanged
            kOnStep + Op("OPSTATUS_ISSTORESTATUS") + kCapture +                    // 2
            Op("OPSTATUS_STORELOCALSTATUS") + kCapture +                           // 3
            Op("OPSTATUS_ISSTORESTATUS") + kCapture +                              // 4
            Op("OPSTATUS_BACKUPSTATUS") + kCapture +                               // 5
            Op("OPSTATUS_ISBACKUPSTATUS") + kCapture +                             // 6
            Op("OPSTATUS_EXPIRESTATUS") + kCapture +                               // 7
            Op("OPSTATUS_ISSTORESTATUS") + kCapture +                              // 8
            Op("OPSTATUS_RESTORESTATUS") + kCapture +                              // 9
            Op("OPSTATUS_ISSTORESTATUS") + kCapture +                              // 10
            Op("OPSTATUS_STOREGLOBALSTATUS") + kCapture,                           // 11
        {}, [&] {
            m_onStep = [this] {
                IScriptEventQueue& queue = Process().GetEventQueue();
                // The same callback serves both steps: the first enters system mode, the second
                // leaves it. The store between them is therefore the one that is turned down.
                if (queue.IsSystemMode() == 0)
                    queue.EnterSystemMode();
                else
                    queue.ExitSystemMode(0);
            };
        });
    ASSERT_EQ(m_seen.size(), 12u) << DumpLines();
    // Read in order: no backup to restore gives 0, the store in system mode leaves 7, and there is
    // still no snapshot, 0. Then store, query, backup, query and expire give 1. The next 0 shows
    // that expiring removed the snapshot, and the last three that the backup survived it, brought
    // the snapshot back, and that a global store works too.
    const std::vector<std::int64_t> expected = {0, 7, 0, 1, 1, 1, 1, 1, 0, 1, 1, 1};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(m_seen[i].ir1, expected[i]) << i;
    EXPECT_TRUE(HasLine(u"Not store on system mode.")) << DumpLines();
}

TEST_F(StatusCommandsTest, ResetWithRestoreRaisesTheRestoredEvent) {
    // A snapshot is stored first so that the reset, called with ir8 at 1, has something to
    // restore. The onevent label stands after OP_END, so the main script does not run into it.
    Run(Op("OPSTATUS_STORELOCALSTATUS") + Int("ir8", 1) + Op("OPSTATUS_RESETSTATUS") + kCapture +
        "  OP_END\nonevent:\n");
    ASSERT_EQ(m_seen.size(), 1u) << DumpLines();
    EXPECT_EQ(m_seen[0].ir1, 1);
    EXPECT_TRUE(Scene().HasOneShot());
    EXPECT_TRUE(HasLine(u"Reserved reset system status.")) << DumpLines();
}

// One capture is written three times, with the file name deciding the format: .png gives a PNG,
// .GBC the engine's own GBCF. The three zeros pushed before each name ask for the whole screen at
// its own size. The third name climbs out of the save folder and must be answered with 0 and leave
// no file behind.
TEST_F(StatusCommandsTest, CapturesAreWrittenAsPngOrGbcfInsideTheSaveFolder) {
    // A frame is presented before the capture.
    Run(Int("ir8", 20) + Op("OPTHREAD_SLEEP") + Op("OPSTATUS_CAPTURESCREEN") +
        "  OP_PUSH_INT 0\n  OP_PUSH_INT 0\n  OP_PUSH_INT 0\n" + Str("sr8", "shot.png") + Op("OPSTATUS_WRITESCREEN") +
        kCapture + "  OP_PUSH_INT 0\n  OP_PUSH_INT 0\n  OP_PUSH_INT 0\n" + Str("sr8", "shot.GBC") +
        Op("OPSTATUS_WRITESCREEN") + kCapture + "  OP_PUSH_INT 0\n  OP_PUSH_INT 0\n  OP_PUSH_INT 0\n" +
        Str("sr8", "../outside.png") + Op("OPSTATUS_WRITESCREEN") + kCapture);
    Step(4);
    ASSERT_EQ(m_seen.size(), 3u) << DumpLines();
    EXPECT_EQ(m_seen[0].ir1, 1);
    EXPECT_EQ(m_seen[1].ir1, 1);
    EXPECT_EQ(m_seen[2].ir1, 0) << "a name leaving the save folder is refused";
    // Read past the manager: its replaces must have landed.
    Files().WaitForWrites();
    const std::string png = FileBytes(SaveFolder() / "shot.png");
    // Up to the end of the height a PNG has 24 bytes: 8 of signature, 4 of chunk length, 4 of
    // chunk type, then 4 each for width and height. Checking this first keeps the reads at 16 and
    // 20 within the string.
    ASSERT_GE(png.size(), 24u);
    // The first byte of the signature is not a letter, so the comparison starts at the second.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // IHDR: the capture's own size.
    const auto be32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(png[at])) << 24 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 3]));
    };
    EXPECT_EQ(be32(16), kWidth);
    EXPECT_EQ(be32(20), kHeight);
    EXPECT_EQ(FileBytes(SaveFolder() / "shot.GBC").substr(0, 4), "GBCF");
    EXPECT_FALSE(std::filesystem::exists(m_dir / "outside.png"));
    EXPECT_TRUE(HasLine(u"Write capture screen to file. file[shot.png] size(0,0)")) << DumpLines();
}

// The information block read into four references: pushed time, note,
// title, attribute, so that the attribute is popped first.
std::string ReadInto(const std::string& name) {
    // Each call adds four new slots in push order: time, note, title, attribute. The first call
    // fills slots 0 to 3, the second 4 to 7, so the title of the second read is slot 6.
    return std::string(kPushIntRef) + kPushStrRef + kPushStrRef + kPushIntRef + Str("sr8", name) +
           Op("OPSTATUS_READSTATUS") + kCapture;
}

TEST_F(StatusCommandsTest, StatusFilesAreSavedReadRewrittenAndManaged) {
    // Some commands set no file name of their own and use the one still in sr8: the two queries
    // after the save, and the note and attribute commands after a read. For copy, move and
    // exchange, sr8 names the target and sr7 the source. The files go from slot1 to a copy in
    // slot2, which is moved to slot3, exchanged with slot1 and deleted, so the final load reads
    // the former copy under the name slot1.
    Run(Op("OPSTATUS_STORELOCALSTATUS") + Str("sr8", "slot1.dat") + Str("sr7", "First title") +
        Op("OPSTATUS_SAVESTATUS") + kCapture +                                           // 0
        Op("OPSTATUS_ISEXISTSFILE") + kCapture + Op("OPSTATUS_ISVALIDFILE") + kCapture + // 1, 2
        ReadInto("slot1.dat") +                                                          // 3: slots 0-3
        "  OP_PUSH_INT -1\n  OP_PUSH_STR \"a note\"\n  OP_PUSH_STR \"New title\"\n" + Str("sr8", "slot1.dat") +
        Op("OPSTATUS_WRITESTATUS") + kCapture + ReadInto("slot1.dat") + // 4, 5: slots 4-7
        Str("sr7", "second note") + Op("OPSTATUS_SETSTATUSNOTE") + kCapture + Int("ir8", 0x42) +
        Op("OPSTATUS_SETSTATUSATTR") + kCapture + ReadInto("slot1.dat") +                        // 6, 7, 8: slots 8-11
        ReadInto("nothing.dat") +                                                                // 9: slots 12-15
        Str("sr8", "slot2.dat") + Str("sr7", "slot1.dat") + Op("OPSTATUS_COPYFILE") + kCapture + // 10
        Str("sr8", "slot3.dat") + Str("sr7", "slot2.dat") + Op("OPSTATUS_MOVEFILE") + kCapture + // 11
        Str("sr8", "slot2.dat") + Op("OPSTATUS_ISEXISTSFILE") + kCapture +                       // 12
        Str("sr8", "slot3.dat") + Str("sr7", "slot1.dat") + Op("OPSTATUS_EXCHANGEFILE") + kCapture + // 13
        Str("sr8", "slot3.dat") + Op("OPSTATUS_DELETEFILE") + kCapture +                             // 14
        Str("sr8", "slot3.dat") + Op("OPSTATUS_ISEXISTSFILE") + kCapture +                           // 15
        Str("sr8", "slot1.dat") + Op("OPSTATUS_LOADSTATUS") + kCapture);                             // 16
    ASSERT_EQ(m_seen.size(), 17u) << DumpLines();
    EXPECT_EQ(m_seen[0].ir1, 1);
    EXPECT_EQ(m_seen[1].ir1, 1);
    EXPECT_EQ(m_seen[2].ir1, 1);
    EXPECT_EQ(m_seen[3].ir1, 1);
    EXPECT_EQ(Slot(2)->GetString(), u"First title");
    CStatusInfo first;
    ASSERT_NE(Files().ReadStatusInfo(u"slot1.dat", first), 0);
    EXPECT_EQ(m_seen[4].ir1, 1);
    EXPECT_EQ(m_seen[5].ir1, 1);
    // -1 has all bits set, and 0xFFFFFF is what remains of it in 24 bits.
    EXPECT_EQ(Slot(7)->GetInteger(), 0xFFFFFF) << "attribute -1 keeps its low 24 bits";
    EXPECT_EQ(Slot(5)->GetString(), u"a note");
    EXPECT_EQ(Slot(6)->GetString(), u"New title");
    EXPECT_EQ(m_seen[6].ir1, 1);
    EXPECT_EQ(m_seen[7].ir1, 1);
    EXPECT_EQ(Slot(11)->GetInteger(), 0x42);
    // Times are whole seconds, and the save and the rewrite may fall within the same one, so equal
    // values must pass.
    EXPECT_GE(Slot(4)->GetInteger(), Slot(0)->GetInteger()) << "attribute -1 stamps the time anew";
    EXPECT_EQ(Slot(9)->GetString(), u"second note");
    // Changing the note leaves the title from the earlier rewrite in place.
    EXPECT_EQ(Slot(10)->GetString(), u"New title");
    EXPECT_EQ(m_seen[9].ir1, 0);
    EXPECT_EQ(Slot(15)->GetInteger(), 0) << "references keep their values";
    // The text the reference held when it was pushed. A read that fails must answer 0 and write to
    // none of its four references.
    EXPECT_EQ(Slot(13)->GetString(), u"unchanged");
    EXPECT_EQ(m_seen[10].ir1, 1);
    EXPECT_EQ(m_seen[11].ir1, 1);
    // The move leaves nothing behind under the old name.
    EXPECT_EQ(m_seen[12].ir1, 0);
    EXPECT_EQ(m_seen[13].ir1, 1);
    EXPECT_EQ(m_seen[14].ir1, 1);
    EXPECT_EQ(m_seen[15].ir1, 0);
    EXPECT_EQ(m_seen[16].ir1, 1);
    EXPECT_TRUE(HasLine(u"Save status to file. file[slot1.dat] title[First title]")) << DumpLines();
    // None of the saves, copies or moves may have put a file beside the save folder.
    EXPECT_TRUE(FilesOutsideSave().empty());
}

// Rebuilds the expected time from the saved date with mktime and compares it with what the script
// received. Both run in the same time zone, so the test holds wherever it is run.
TEST_F(StatusCommandsTest, ReadTimeIsTheLocalConversionWithoutDaylightSaving) {
    Run(Op("OPSTATUS_STORELOCALSTATUS") + Str("sr8", "slot1.dat") + Str("sr7", "t") + Op("OPSTATUS_SAVESTATUS") +
        kCapture + ReadInto("slot1.dat"));
    ASSERT_EQ(m_seen.size(), 2u) << DumpLines();
    EXPECT_EQ(m_seen[0].ir1, 1) << DumpLines();
    EXPECT_EQ(m_seen[1].ir1, 1);
    CStatusInfo info;
    ASSERT_NE(Files().ReadStatusInfo(u"slot1.dat", info), 0);
    std::tm parts{};
    // std::tm counts years from 1900 and months from 0, so 1970 becomes 70 and January 0.
    parts.tm_year = info.m_saveTime.year - 1900;
    parts.tm_mon = info.m_saveTime.month - 1;
    parts.tm_mday = info.m_saveTime.day;
    parts.tm_hour = info.m_saveTime.hour;
    parts.tm_min = info.m_saveTime.minute;
    parts.tm_sec = info.m_saveTime.second;
    // 0 tells mktime to take the hour as standard time. In a summer month of a zone with daylight
    // saving, the result may differ by an hour from a conversion that applies it.
    parts.tm_isdst = 0;
    EXPECT_EQ(Slot(0)->GetInteger(), static_cast<std::int64_t>(std::mktime(&parts)));
    // The fourth value is the day. Going from 1 to 2 adds 24 * 60 * 60 = 86400 seconds, while the
    // third value stays 4 in both and has no part in the result.
    EXPECT_EQ(StatusTimeToSeconds(platform::time::SystemTime{1970, 1, 4, 2, 0, 0, 0, 0}),
              StatusTimeToSeconds(platform::time::SystemTime{1970, 1, 4, 1, 0, 0, 0, 0}) + 86400);
}

TEST_F(StatusCommandsTest, UserFilesAndNamesThatWouldLeaveTheSaveFolder) {
    // Nothing has been saved yet, so the folder is made here before a file is placed in it.
    // victim.txt goes one level above, where the refused commands aim.
    std::filesystem::create_directories(SaveFolder());
    std::ofstream(SaveFolder() / "user.txt") << "mine";
    std::ofstream(m_dir / "victim.txt") << "keep";
    // The first three commands form a chain: copy user.txt, move the copy, delete it. From record
    // 4 on the names try to leave the folder in different ways: a parent step, an absolute path, a
    // backslash, a parent step hidden behind a subfolder, and a drive letter. Records 6 and 7
    // differ in which side is outside, the target in one and the source in the other.
    Run(Str("sr8", "copy.txt") + Str("sr7", "user.txt") + Op("OPSTATUS_COPYUSERFILE") + kCapture +      // 0
        Str("sr8", "moved.txt") + Str("sr7", "copy.txt") + Op("OPSTATUS_MOVEUSERFILE") + kCapture +     // 1
        Str("sr8", "moved.txt") + Op("OPSTATUS_DELETEUSERFILE") + kCapture +                            // 2
        Str("sr8", "a.dat") + Op("OPSTATUS_MAKEFILENAME") + kCapture +                                  // 3
        Str("sr8", "../victim.txt") + Op("OPSTATUS_DELETEUSERFILE") + kCapture +                        // 4
        Str("sr8", (m_dir / "victim.txt").string()) + Op("OPSTATUS_DELETEUSERFILE") + kCapture +        // 5
        Str("sr8", "../stolen.txt") + Str("sr7", "user.txt") + Op("OPSTATUS_COPYUSERFILE") + kCapture + // 6
        Str("sr8", "here.txt") + Str("sr7", "../victim.txt") + Op("OPSTATUS_MOVEUSERFILE") + kCapture + // 7
        Str("sr8", "..\\\\victim.txt") + Op("OPSTATUS_DELETEFILE") + kCapture +                         // 8
        Str("sr8", "sub/../../victim.txt") + Op("OPSTATUS_DELETEUSERFILE") + kCapture +                 // 9
        Str("sr8", "../x.dat") + Op("OPSTATUS_MAKEFILENAME") + kCapture +                               // 10
        Op("OPSTATUS_STORELOCALSTATUS") + Str("sr8", "../x.dat") + Str("sr7", "t") + Op("OPSTATUS_SAVESTATUS") +
        kCapture +                                                           // 11
        Str("sr8", "C:\\\\x.dat") + Op("OPSTATUS_ISEXISTSFILE") + kCapture); // 12
    ASSERT_EQ(m_seen.size(), 13u) << DumpLines();
    EXPECT_EQ(m_seen[0].ir1, 1);
    EXPECT_EQ(m_seen[1].ir1, 1);
    EXPECT_EQ(m_seen[2].ir1, 1);
    EXPECT_FALSE(std::filesystem::exists(SaveFolder() / "moved.txt"));
    // The name comes back with a path in front, so just its last five characters are compared.
    EXPECT_EQ(m_seen[3].sr1.substr(m_seen[3].sr1.size() - 5), u"a.dat");
    // Record 10 is compared with itself and so passes here: making a file name answers in sr1,
    // which is checked on the next line. The others from 4 to 12 must answer 0.
    for (std::size_t i = 4; i <= 12; ++i)
        EXPECT_EQ(m_seen[i].ir1, i == 10 ? m_seen[i].ir1 : 0) << i;
    EXPECT_EQ(m_seen[10].sr1, u"");
    EXPECT_EQ(FileBytes(m_dir / "victim.txt"), "keep");
    EXPECT_FALSE(std::filesystem::exists(m_dir / "stolen.txt"));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "x.dat"));
    EXPECT_FALSE(std::filesystem::exists(SaveFolder() / "here.txt"));
}

TEST_F(StatusCommandsTest, CaptureTextureTakesTheWholeOrARectangle) {
    // A point holds y in the high 32 bits and x in the low 32, so this is (10,10). It is pushed
    // before the top-left corner, which is popped first.
    const std::int64_t bottomRight = (std::int64_t{10} << 32) | 10;
    const std::int64_t topLeft = (std::int64_t{2} << 32) | 2;
    // The step comes first, because polygon 4 has to exist before the captures that name it in
    // ir8. Two zero points ask for the whole texture. Number 99 is never created, so the last
    // capture answers 0.
    Run(std::string(kOnStep) + "  OP_PUSH_INT 0\n  OP_PUSH_INT 0\n" + Int("ir8", 4) + Op("OPSTATUS_CAPTURETEXTURE") +
            kCapture + "  OP_PUSH_INT " + std::to_string(bottomRight) + "\n  OP_PUSH_INT " + std::to_string(topLeft) +
            "\n" + Int("ir8", 4) + Op("OPSTATUS_CAPTURETEXTURE") + kCapture + "  OP_PUSH_INT 0\n  OP_PUSH_INT 0\n" +
            Int("ir8", 99) + Op("OPSTATUS_CAPTURETEXTURE") + kCapture,
        {}, [&] {
            m_onStep = [this] {
                // This reference ends with the callback. The later captures go by number, so they
                // find the polygon through the manager and not through this pointer.
                smart_ptr<IDrawable> out;
                const SIZE size{16, 16};
                // A failing ASSERT leaves the callback alone; the script goes on, and the captures
                // below would then answer 0.
                ASSERT_EQ(Scene().GetPolygonManager()->CreateLayerSurfacePolygon(out, 4, &size, 1, 0), 1u);
            };
        });
    ASSERT_EQ(m_seen.size(), 3u) << DumpLines();
    EXPECT_EQ(m_seen[0].ir1, 1);
    EXPECT_EQ(m_seen[1].ir1, 1);
    EXPECT_EQ(m_seen[2].ir1, 0) << "no such polygon";
    EXPECT_TRUE(HasLine(u"Capture texture no[4]. rect((2,2)-(10,10))")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Capture texture no[4]. rect((0,0)-(0,0))"));
}

TEST_F(StatusCommandsTest, UnknownSubOpcodesWriteTheirLine) {
    // Each unknown code takes up its two bytes and nothing more, so the script carries on with the
    // instruction right after it. The final message shows that neither one stopped the thread or
    // put it out of step.
    Run("  .byte 0xB1, 0x34\n  .byte 0xB1, 0x05\n" + Str("sr8", "went on") + Op("OPDEBUG_DEBUGMSG"));
    EXPECT_TRUE(HasLine(u"0x34 is not status operand code.")) << DumpLines();
    EXPECT_TRUE(HasLine(u"0x05 is not status operand code."));
    EXPECT_TRUE(HasLine(u"went on"));
}

} // namespace
