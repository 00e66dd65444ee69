/*
 * Tests the status file format and its manager from writing to refusal. Most tests write a file
 * through the manager, alter its bytes, its name or the disk's behaviour, and then compare what
 * the existence check, the full check, the loader and the information reader answer. A file is a
 * 128-byte head with digests, an information block up to byte 1168 and the stored data after it;
 * many offsets below rest on this layout. Later tests cover writes finished in the background,
 * refused names, and an external Python checker that reads and writes the same format.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <thread>

#include "core/debug/problem_report.h"
#include "core/text/encoding.h"
#include "state/status/background_replacer.h"
#include "state/status/status_result.h"
#include "tests/state/status/status_test_support.h"

using namespace status_test;
using namespace status_result;

namespace {

class StatusFile : public StatusFolder {};

TEST_F(StatusFile, RoundTripsDataOfEverySize) {
    // Covers no data, a single byte, both sides of 64 KiB and 1048699 bytes. The size is also the
    // seed, and the same name is used throughout, so each turn after the first replaces a file of
    // another size.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536}, std::size_t{65537},
                             std::size_t{(1u << 20) + 123}}) {
        SCOPED_TRACE(size);
        const Bytes data = Pattern(size, static_cast<std::uint32_t>(size));
        ASSERT_EQ(WriteFile("slot.dat", data), 1);
        EXPECT_EQ(manager.IsExistsFile(u"slot.dat"), 0);
        EXPECT_EQ(manager.IsValidFile(u"slot.dat"), 0);
        const Bytes file = Read("slot.dat");
        // The information block starts at byte 128 with this 16-byte tag, which must not be
        // readable in the file because the block is stored enciphered.
        EXPECT_NE(Bytes(file.begin() + 128, file.begin() + 144), files_test::B("OdalinSaveInfo  "));
        // Preset so that the empty case can be seen: loading a file without data answers 1 and
        // leaves the caller's array alone. A caller that needs an empty result must pass an empty
        // array.
        smart_ptr<unsigned char> out = ToArray(Bytes{9, 9, 9});
        ASSERT_EQ(manager.LoadStatus(u"slot.dat", out), 1);
        if (size == 0) {
            EXPECT_EQ(FromArray(out), (Bytes{9, 9, 9})); // left untouched
        } else {
            EXPECT_EQ(FromArray(out), data);
        }
        // Nothing but the file itself is left in the folder.
        EXPECT_EQ(Listing().size(), 1u);
    }
}

TEST_F(StatusFile, TwoWritesOfTheSameDataShareNoKeyNorBytes) {
    const Bytes data = Pattern(5000, 7);
    ASSERT_EQ(WriteFile("a.dat", data), 1);
    ASSERT_EQ(WriteFile("b.dat", data), 1);
    const Bytes a = Read("a.dat");
    const Bytes b = Read("b.dat");
    // Compares the key digest at 16, the stored data from 1168 on and the data's digest at 80. The
    // last covers the bytes as stored, so it differs along with them although the data is the
    // same.
    EXPECT_NE(Bytes(a.begin() + 16, a.begin() + 32), Bytes(b.begin() + 16, b.begin() + 32));
    EXPECT_NE(Bytes(a.begin() + 1168, a.end()), Bytes(b.begin() + 1168, b.end()));
    EXPECT_NE(Bytes(a.begin() + 80, a.begin() + 96), Bytes(b.begin() + 80, b.begin() + 96));
}

TEST_F(StatusFile, InformationRecordIsCutMaskedAndStamped) {
    std::u16string longTitle(300, u'あ');
    std::u16string longNote(500, u'x');
    CStatusInfo info;
    info.m_mask = StatusInfoMask::Attribute | StatusInfoMask::Title | StatusInfoMask::Note | StatusInfoMask::SaveTime;
    // Sets every bit to show that the top eight are dropped: 0xFFFFFFFF comes back as 0x00FFFFFF.
    info.m_attribute = 0xFFFFFFFFu;
    info.m_title = longTitle;
    info.m_note = longNote;
    info.m_saveTime = SystemTime{2001, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(WriteFile("slot.dat", Pattern(100, 1), &info), 1);

    CStatusInfo back;
    ASSERT_EQ(manager.ReadStatusInfo(u"slot.dat", back), 1);
    EXPECT_EQ(back.m_mask, 0x0F000000u);
    EXPECT_EQ(back.m_attribute, 0x00FFFFFFu);
    EXPECT_EQ(back.m_saveTime, info.m_saveTime);
    // Cut to whole characters within the byte limits, still a prefix.
    EXPECT_FALSE(back.m_title.empty());
    // Each of these characters counts three bytes, so at most 42 fit: 42 * 3 is 126, while 43 * 3
    // is 129.
    EXPECT_LT(back.m_title.size() * 3, 128u);
    EXPECT_EQ(longTitle.compare(0, back.m_title.size(), back.m_title), 0);
    // These characters count one byte each, so between 201 and 255 of the 500 must survive; the
    // lower bound catches a cut that takes far too much.
    EXPECT_LT(back.m_note.size(), 256u);
    EXPECT_GT(back.m_note.size(), 200u);
    EXPECT_EQ(longNote.compare(0, back.m_note.size(), back.m_note), 0);

    // CurrentTime wins over SaveTime.
    info.m_mask |= StatusInfoMask::CurrentTime;
    // Taken before the write and compared by year with >=, so the test also holds when the year
    // changes between the two calls.
    const SystemTime before = platform::time::GetLocalTime();
    ASSERT_EQ(WriteFile("now.dat", Pattern(10, 2), &info), 1);
    ASSERT_EQ(manager.ReadStatusInfo(u"now.dat", back), 1);
    EXPECT_NE(back.m_saveTime, info.m_saveTime);
    EXPECT_GE(back.m_saveTime.year, before.year);

    // Mask 0 touches nothing; one field changes only that field and keeps the data.
    const Bytes stored = Read("slot.dat");
    // The note is set but not selected in the mask, so the call answers 0 and the file stays the
    // same byte for byte.
    CStatusInfo none;
    none.m_note = u"ignored";
    EXPECT_EQ(manager.WriteStatusInfo(u"slot.dat", none), 0);
    EXPECT_EQ(Read("slot.dat"), stored);
    CStatusInfo note;
    note.m_mask = StatusInfoMask::Note;
    note.m_note = u"short";
    ASSERT_EQ(manager.WriteStatusInfo(u"slot.dat", note), 1);
    ASSERT_EQ(manager.ReadStatusInfo(u"slot.dat", back), 1);
    EXPECT_EQ(back.m_note, u"short");
    EXPECT_EQ(longTitle.compare(0, back.m_title.size(), back.m_title), 0);
    EXPECT_EQ(back.m_attribute, 0x00FFFFFFu);
    EXPECT_EQ(back.m_saveTime, info.m_saveTime);
    EXPECT_EQ(manager.IsValidFile(u"slot.dat"), 0);
    smart_ptr<unsigned char> out;
    ASSERT_EQ(manager.LoadStatus(u"slot.dat", out), 1);
    EXPECT_EQ(FromArray(out), Pattern(100, 1));
    const Bytes rewritten = Read("slot.dat");
    // Rewriting the information leaves the first 64 bytes and the stored data as they were, so the
    // key stays and the data is not enciphered anew. The digest at 64 to 79 and the block it
    // covers are what change, which is why the part from 80 on is compared by size, and by bytes
    // from 1168.
    EXPECT_EQ(Bytes(rewritten.begin(), rewritten.begin() + 64), Bytes(stored.begin(), stored.begin() + 64));
    EXPECT_EQ(Bytes(rewritten.begin() + 80, rewritten.end() - 0).size(), stored.size() - 80);
    EXPECT_EQ(Bytes(rewritten.begin() + 1168, rewritten.end()), Bytes(stored.begin() + 1168, stored.end()));
    // These are slot.dat and now.dat; the rewrite left no temporary.
    EXPECT_EQ(Listing().size(), 2u);
}

TEST_F(StatusFile, GameIdentityStampsTheFile) {
    // Has no identity set. The test is one-sided: the file it writes is refused by a manager with
    // an identity, while it accepts files from any game itself.
    CStatusFileManager anonymous;
    anonymous.SetFolder(manager.GetFolder());
    ASSERT_EQ(anonymous.WriteStatusFile(u"anon.dat", nullptr, ToArray(Pattern(10, 3))), 1);
    EXPECT_EQ(anonymous.IsValidFile(u"anon.dat"), 0);
    EXPECT_EQ(manager.IsExistsFile(u"anon.dat"), kOtherGame);
    ASSERT_EQ(WriteFile("mine.dat", Pattern(10, 3)), 1);
    // An empty identity skips the test.
    EXPECT_EQ(anonymous.IsValidFile(u"mine.dat"), 0);
    CStatusFileManager other;
    other.SetFolder(manager.GetFolder());
    other.SetGameIdentity(u"AnotherGame");
    EXPECT_EQ(other.IsExistsFile(u"mine.dat"), kOtherGame);
    // Only the first half of the identity's bytes is covered.
    other.SetGameIdentity(u"SampleGamXXXXXXXXX");
    EXPECT_EQ(other.IsExistsFile(u"mine.dat"), 0);
}

// Damages one byte at a time and expects the error that belongs to its region. The existence check
// looks at the head, the full check also at the information block and the data, and the loader
// must refuse whatever the full check refuses.
TEST_F(StatusFile, OneChangedByteIsRefusedByRegion) {
    const Bytes data = Pattern(3000, 11);
    ASSERT_EQ(WriteFile("slot.dat", data), 1);
    const Bytes good = Read("slot.dat");
    struct Region {
        // A half-open range of file offsets: from is included, to is not.
        std::size_t from, to;
        std::int32_t exists, valid;
    };
    // A changed byte at 112 to 127 breaks the key digest stored at 16 to 31. Nothing tests 48 to
    // 63. Bytes 96 to 111 hold the digest of a second section, which is not looked at here because
    // this file declares none. An error in the head shows in both columns, one further on in the
    // valid column alone.
    const Region regions[] = {
        {0, 16, kBadHeaderTag, kBadHeaderTag},
        {16, 32, kBadKeyDigest, kBadKeyDigest},
        {32, 48, kOtherGame, kOtherGame},
        {48, 64, 0, 0},
        {64, 80, 0, kBadInfoDigest},
        {80, 96, 0, kBadSection1},
        {96, 112, 0, 0},
        {112, 128, kBadKeyDigest, kBadKeyDigest},
        {128, 1168, 0, kBadInfoDigest},
        {1168, good.size(), 0, kBadSection1},
    };
    for (const Region& r : regions) {
        // Regions up to 64 bytes are tried byte by byte, longer ones at every 37th: the 1040 bytes
        // of the information block give 29 positions.
        const std::size_t step = r.to - r.from > 64 ? 37 : 1;
        for (std::size_t at = r.from; at < r.to; at += step) {
            SCOPED_TRACE(at);
            Bytes bad = good;
            // Flips a single bit, so the byte is sure to differ from the good one.
            bad[at] ^= 0x40;
            Write("bad.dat", bad);
            ASSERT_EQ(manager.IsExistsFile(u"bad.dat"), r.exists);
            ASSERT_EQ(manager.IsValidFile(u"bad.dat"), r.valid);
            smart_ptr<unsigned char> out;
            ASSERT_EQ(manager.LoadStatus(u"bad.dat", out), r.valid == 0 ? 1 : 0);
            if (r.valid == 0) {
                ASSERT_EQ(FromArray(out), data);
            }
        }
    }
}

TEST_F(StatusFile, TruncationAtEveryBoundaryIsRefused) {
    ASSERT_EQ(WriteFile("slot.dat", Pattern(70000, 5)), 1);
    const Bytes good = Read("slot.dat");
    struct Cut {
        std::size_t length;
        std::int32_t valid;
    };
    // The lengths sit on both sides of each boundary. With 127 bytes the head is incomplete, with
    // 128 it is whole but the block is missing, with 1167 the block lacks one byte, and from 1168
    // on just the data falls short.
    const Cut cuts[] = {{0, kTooShort},
                        {127, kTooShort},
                        {128, kShortInfo},
                        {1167, kShortInfo},
                        {1168, kBadSection1},
                        {1169, kBadSection1},
                        {good.size() - 1, kBadSection1}};
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.length);
        Write("cut.dat", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(c.length)));
        EXPECT_EQ(manager.IsValidFile(u"cut.dat"), c.valid);
        smart_ptr<unsigned char> out;
        EXPECT_EQ(manager.LoadStatus(u"cut.dat", out), 0);
        EXPECT_TRUE(out.IsEmpty());
        CStatusInfo info;
        // The information needs no data section, so it can be read as soon as the block is
        // complete, even from a file that no longer loads.
        EXPECT_EQ(manager.ReadStatusInfo(u"cut.dat", info), c.length >= 1168 ? 1 : 0);
    }
    EXPECT_EQ(manager.IsValidFile(u"missing.dat"), kCannotOpen);
}

// Changes sizes inside the information block and seals it again, so the digests of the block hold
// and the sizes themselves have to be tested. The full check does not compare the uncompressed
// size with the data; the loader does, and must hand over nothing.
TEST_F(StatusFile, CraftedSizesAreRefusedWithoutLargeAllocations) {
    const Bytes data = Pattern(20000, 9);
    ASSERT_EQ(WriteFile("slot.dat", data), 1);
    const Bytes good = Read("slot.dat");
    struct Craft {
        const char* what;
        // Byte offset inside the opened information block. The first section has its offset at 16,
        // its uncompressed size at 20 and its stored size at 24; the second has the same three at
        // 28, 32 and 36.
        std::size_t field;
        std::int64_t value; // absolute when >= 0, else added to the stored value
        // This flag alone decides whether value is added to the stored number, so one byte more
        // (1, true) can be told from an absolute 1.
        bool relative;
        std::int32_t valid;
    };
    const Craft crafts[] = {
        {"huge uncompressed size", 20, 0xFFFFFFF0, false, 0},
        {"uncompressed just above the limit", 20, (256 << 20) + 1, false, 0},
        {"one byte more than stored", 20, 1, true, 0},
        {"one byte less than stored", 20, -1, true, 0},
        {"stored size beyond the file", 24, 0xFFFFFF00, false, kBadSection1},
        {"stored size zero", 24, 0, false, kBadSection1},
        {"stored size one short", 24, -1, true, kBadSection1},
        {"offset beyond the file", 16, 0x7FFFFFFF, false, kBadSection1},
        {"second section beyond the file", 32, 10, false, kBadSection2},
    };
    for (const Craft& c : crafts) {
        SCOPED_TRACE(c.what);
        Bytes bad = good;
        // Hands the readable block to the function and then makes the block's digest hold again.
        // Without that, every case would end at kBadInfoDigest and never reach the size tests.
        Reseal(bad, [&](Bytes& info) {
            // Reckoned in 64 bits with a sign, so that -1 can be added and values such as
            // 0xFFFFFFF0 stay positive until they are stored as 32 bits.
            const std::int64_t v = c.relative ? static_cast<std::int64_t>(Le32(info, c.field)) + c.value : c.value;
            PutLe32(info, c.field, static_cast<std::uint32_t>(v));
            // A size alone does not describe a section, so this case also gets an offset far
            // behind the end of the file and a stored length.
            if (c.field == 32) {
                PutLe32(info, 28, 0x10000000);
                PutLe32(info, 36, 100);
            }
        });
        Write("bad.dat", bad);
        EXPECT_EQ(manager.IsValidFile(u"bad.dat"), c.valid);
        smart_ptr<unsigned char> out;
        const int loaded = manager.LoadStatus(u"bad.dat", out);
        if (c.field == 32 || c.field == 16) {
            // Neither the second section nor the offset field is used by a load.
            EXPECT_EQ(loaded, 1);
        } else {
            EXPECT_EQ(loaded, 0);
            EXPECT_TRUE(out.IsEmpty());
        }
    }
}

TEST_F(StatusFile, BytesAppendedAfterTheBodyChangeNothingThatIsRead) {
    // The digests cover the information block and the declared sections;
    // bytes after the last of them lie outside every digest. They are
    // harmless only if nothing reads them: the loader reads exactly the
    // stored size from right after the information block and checks those
    // very bytes, and a second block counts only when the (digested)
    // information block declares it, which makes the check read it too.
    const Bytes data = Pattern(30000, 31);
    ASSERT_EQ(WriteFile("slot.dat", data), 1);
    const Bytes good = Read("slot.dat");
    ASSERT_EQ(WriteFile("other.dat", Pattern(30000, 32)), 1);
    const Bytes other = Read("other.dat");
    // What follows the information block is the stored section, so this is its length in the file,
    // not the 30000 bytes it unpacks to.
    const std::size_t otherStored = other.size() - 1168;
    CStatusInfo goodInfo;
    ASSERT_EQ(manager.ReadStatusInfo(u"slot.dat", goodInfo), 1);

    struct Case {
        const char* name;
        // Changes a copy of the good file in place, so the cases do not build on each other.
        std::function<void(Bytes&)> change;
        std::int32_t valid;
    };
    // The inner function keeps its own copy of the tail. A reference would dangle, since several
    // callers pass a temporary that is gone before the case runs.
    const auto append = [](const Bytes& tail) {
        return [tail](Bytes& b) { b.insert(b.end(), tail.begin(), tail.end()); };
    };
    const std::vector<Case> cases = {
        {"random bytes", append(Pattern(777, 33)), 0},
        {"a whole other save", append(other), 0},
        {"its own data section again", append(Bytes(good.begin() + 1168, good.end())), 0},
        {"another save's data section", append(Bytes(other.begin() + 1168, other.end())), 0},
        // Declared as a second section: now checked, and refused when its
        // digest does not hold; the loader still reads only the first.
        {"declared as a second section",
         [&](Bytes& b) {
             b.insert(b.end(), other.begin() + 1168, other.end());
             Reseal(b, [&](Bytes& info) {
                 // The appended bytes begin where the good file ended, so its old size is the
                 // second section's offset.
                 PutLe32(info, 28, static_cast<std::uint32_t>(good.size()));
                 // Any size other than the true 30000 shows that the full check does not unpack
                 // the second section: with a fitting digest the next case passes in spite of this
                 // 1.
                 PutLe32(info, 32, 1);
                 PutLe32(info, 36, static_cast<std::uint32_t>(otherStored));
             });
         },
         kBadSection2},
        {"declared as a second section with its digest",
         [&](Bytes& b) {
             b.insert(b.end(), other.begin() + 1168, other.end());
             Reseal(b, [&](Bytes& info) {
                 PutLe32(info, 28, static_cast<std::uint32_t>(good.size()));
                 PutLe32(info, 32, 1);
                 PutLe32(info, 36, static_cast<std::uint32_t>(otherStored));
             });
             // Writes the digest of the appended bytes into the second section's place at 96. That
             // place lies outside the information block, so it can be filled in after the sealing.
             Fold16(b.data() + good.size(), otherStored, b.data() + 96);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes changed = good;
        c.change(changed);
        Write("appended.dat", changed);
        EXPECT_EQ(manager.IsExistsFile(u"appended.dat"), 0);
        EXPECT_EQ(manager.IsValidFile(u"appended.dat"), c.valid);
        smart_ptr<unsigned char> out;
        ASSERT_EQ(manager.LoadStatus(u"appended.dat", out), 1);
        EXPECT_TRUE(FromArray(out) == data);
        CStatusInfo info;
        ASSERT_EQ(manager.ReadStatusInfo(u"appended.dat", info), 1);
        EXPECT_EQ(info.m_title, goodInfo.m_title);
        EXPECT_EQ(info.m_saveTime, goodInfo.m_saveTime);
    }

    // Nor can the appended bytes take the place of the data: an offset field
    // pointed at them (a forged block) leaves the loader reading its own
    // place, which it checks, so what it hands over is always checked data.
    Bytes forged = good;
    forged.insert(forged.end(), other.begin() + 1168, other.end());
    Reseal(forged, [&](Bytes& info) { PutLe32(info, 16, static_cast<std::uint32_t>(good.size())); });
    // Takes over the other save's data digest as well, so the appended bytes would pass if the
    // loader followed the offset. It reads from 1168, finds the old data there and refuses it
    // against the foreign digest.
    std::copy(other.begin() + 80, other.begin() + 96, forged.begin() + 80);
    Write("forged.dat", forged);
    smart_ptr<unsigned char> out;
    EXPECT_EQ(manager.LoadStatus(u"forged.dat", out), 0);
    EXPECT_TRUE(out.IsEmpty());
}

// Lets the disk fill up at different points of a write and expects every call to fail without a
// trace: old files keep their bytes, new names do not appear and no temporary stays.
TEST_F(StatusFile, FullDiskKeepsTheOldFileAndTheListing) {
    ASSERT_EQ(WriteFile("slot.dat", Pattern(100000, 4)), 1);
    const auto fileSize = static_cast<std::int64_t>(Read("slot.dat").size());
    // Written just to learn how large the new file gets. The last budget is one byte below the
    // smaller of the two sizes, so it falls short both for writing the new data and for copying
    // the old file.
    ASSERT_EQ(WriteFile("probe.dat", Pattern(90000, 8)), 1);
    const auto newSize = static_cast<std::int64_t>(Read("probe.dat").size());
    std::filesystem::remove(Sys("probe.dat"));
    const auto before = Listing();
    for (std::int64_t budget : {std::int64_t{0}, std::int64_t{100}, std::int64_t{1168}, std::int64_t{1200},
                                std::min(newSize, fileSize) - 1}) {
        SCOPED_TRACE(budget);
        // Set anew before each call, so that none starts with what the one before has left over.
        platform::os::SetWriteByteBudget(budget);
        EXPECT_EQ(WriteFile("slot.dat", Pattern(90000, 8)), 0);
        platform::os::SetWriteByteBudget(budget);
        EXPECT_EQ(WriteFile("fresh.dat", Pattern(90000, 8)), 0);
        CStatusInfo info;
        info.m_mask = StatusInfoMask::Note;
        info.m_note = u"note";
        platform::os::SetWriteByteBudget(budget);
        EXPECT_EQ(manager.WriteStatusInfo(u"slot.dat", info), 0);
        platform::os::SetWriteByteBudget(budget);
        EXPECT_EQ(manager.CopyStatusFile(u"copy.dat", u"slot.dat"), 0);
        platform::os::SetWriteByteBudget(budget);
        // Copying a file onto itself must not open the target for writing first; with a full disk
        // that would lose the only copy.
        EXPECT_EQ(manager.CopyUserFile(u"slot.dat", u"slot.dat"), 0);
        // Lifts the limit again before the folder is looked at and the next writes begin.
        platform::os::SetWriteByteBudget(-1);
        EXPECT_EQ(Listing(), before);
    }
    smart_ptr<unsigned char> out;
    ASSERT_EQ(manager.LoadStatus(u"slot.dat", out), 1);
    EXPECT_EQ(FromArray(out), Pattern(100000, 4));
}

// Beside the frames: a disk that refuses the bytes still answers 0 in the
// call; a sync that fails afterwards keeps the old file, leaves no
// temporary and is reported.
TEST_F(StatusFile, BackgroundReplacesKeepTheOldFileOnEveryFailure) {
    manager.SetBackgroundReplace(true);
    ASSERT_EQ(WriteFile("slot.dat", Pattern(100000, 4)), 1);
    // Without the wait the listing could catch the folder before the replacer has put the new file
    // in place.
    manager.WaitForWrites();
    const auto before = Listing();
    // Enough for the head and the information block, 1168 bytes, but not for the data.
    platform::os::SetWriteByteBudget(1200);
    EXPECT_EQ(WriteFile("slot.dat", Pattern(90000, 8)), 0);
    platform::os::SetWriteByteBudget(-1);
    EXPECT_EQ(manager.GetLastWriteError(), platform::os::kErrorDiskFull);
    EXPECT_EQ(Listing(), before);

    BeginProblemReports();
    platform::os::StartFileCallCount();
    platform::os::FailFileCall(platform::os::FileCallKind::Sync, 0, platform::os::kErrorIoDevice);
    // With background replacing a 1 means that the bytes were taken, not that the file was
    // replaced. The failure shows after WaitForWrites, and then in the problem reports.
    EXPECT_EQ(WriteFile("slot.dat", Pattern(90000, 8)), 1) << "the sync comes after the call";
    manager.WaitForWrites();
    // Cleared after the wait and not before, as the sync that has to fail runs in the background.
    platform::os::ClearFileFaults();
    EXPECT_EQ(Listing(), before);
    bool told = false;
    // One and the same line must name both the file and the error to count.
    for (const std::u16string& line : ReportedProblems())
        told = told || (line.find(u"slot.dat") != std::u16string::npos &&
                        line.find(u"input/output error") != std::u16string::npos);
    EXPECT_TRUE(told);
    smart_ptr<unsigned char> out;
    ASSERT_EQ(manager.LoadStatus(u"slot.dat", out), 1);
    EXPECT_EQ(FromArray(out), Pattern(100000, 4));
}

// A call that reaches a file still due from the replacer by another spelling,
// or through the folder that holds it, sees the new file: it waits for it.
TEST_F(StatusFile, BackgroundReplacesAreWaitedForByEverySpelling) {
    enum Later { Load, Move, Write };
    struct Case {
        const char16_t* name; // what the later call names
        Later later;          // Move: the folder sub moved under that name
        const char* found;    // where the new bytes must then be
    };
    const Case cases[] = {
        {u"SUB\\Slot.dat", Load, "sub/slot.dat"},  {u"./sub/slot.dat", Load, "sub/slot.dat"},
        {u"sub//slot.dat", Load, "sub/slot.dat"},   {u"sub/./slot.dat", Load, "sub/slot.dat"},
        {u"sub/slot.dat/", Load, "sub/slot.dat"},   {u"moved", Move, "moved/slot.dat"},
        {u"sub/", Write, "sub/slot.dat"},
    };
    manager.SetBackgroundReplace(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.found) + " after call " + std::to_string(static_cast<int>(c.later)));
        // Each case starts from an empty folder, since the one with Move leaves its files under
        // another name.
        std::filesystem::remove_all(Sys(""));
        std::filesystem::create_directories(Sys("sub"));
        ASSERT_EQ(WriteFile("sub/slot.dat", Pattern(5000, 1)), 1);
        manager.WaitForWrites();
        // Holds the replacer back, so the second write stays pending: the name still has the 5000
        // old bytes while the 6000 new ones wait.
        manager.GetBackgroundReplacer()->Hold(true);
        ASSERT_EQ(WriteFile("sub/slot.dat", Pattern(6000, 2)), 1);
        // The later call has to wait for the replacer, which is released further down on this
        // thread. Made here directly, the call would never return.
        std::thread later([&] {
            if (c.later == Move) {
                EXPECT_EQ(manager.MoveUserFile(c.name, u"sub"), 1);
            } else if (c.later == Write) {
                // A folder's name is refused, and takes no temporary with it.
                EXPECT_EQ(manager.WriteStatusFile(c.name, nullptr, ToArray(Pattern(10, 3))), 0);
            } else {
                smart_ptr<unsigned char> out;
                EXPECT_EQ(manager.LoadStatus(c.name, out), 1);
                EXPECT_TRUE(FromArray(out) == Pattern(6000, 2)) << "the new bytes";
            }
        });
        // Long enough for a call that does not wait to be done with the old file.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        manager.GetBackgroundReplacer()->Hold(false);
        // Joined before the captured case and the folder are used further, and so that the later
        // call is done when the result is checked.
        later.join();
        manager.WaitForWrites();
        smart_ptr<unsigned char> out;
        // Looks under the plain name once more. In the Write case this also shows that the refused
        // 10 bytes did not replace the file.
        ASSERT_EQ(manager.LoadStatus(U(c.found), out), 1);
        EXPECT_TRUE(FromArray(out) == Pattern(6000, 2)) << "the new bytes";
        EXPECT_EQ(Listing().size(), 1u) << "no temporary is left";
    }
}

TEST_F(StatusFile, RefusedNamesFailAsMissingFiles) {
    // Lies next to the status folder, where the first two names below point, so a deletion that
    // got out would be noticed at the end.
    Write("../outside.dat", Bytes(10, 1));
    ASSERT_EQ(WriteFile("sub.dat", Pattern(10, 1)), 1);
    std::filesystem::create_directories(Sys("sub"));
    EXPECT_EQ(WriteFile("sub/inner.dat", Pattern(10, 1)), 1);
    EXPECT_EQ(manager.IsValidFile(u"sub\\inner.dat"), 0);
    // The last name contains a null character: 7 characters of sub.dat, the null and an x make the
    // length 9. If it were cut at the null it would reach sub.dat, which exists, so it has to be
    // refused as a whole.
    for (const std::u16string& name :
         {std::u16string(u"..\\outside.dat"), std::u16string(u"sub/../../outside.dat"), std::u16string(u"/etc/passwd"),
          std::u16string(u"\\etc\\passwd"), std::u16string(u"C:\\x.dat"), std::u16string(u"sub.dat\0x", 9)}) {
        EXPECT_EQ(manager.CanOpenFile(name), kCannotOpen);
        EXPECT_EQ(manager.IsExistsFile(name), kCannotOpen);
        EXPECT_EQ(manager.WriteStatusFile(name, nullptr, ToArray(Bytes(4, 1))), 0);
        EXPECT_EQ(manager.DeleteUserFile(name), 0);
        // Preset to show that a refusal empties the path and does not leave the caller with an old
        // one.
        std::u16string path = u"preset";
        EXPECT_EQ(manager.MakeUserFileName(path, name), 0);
        EXPECT_TRUE(path.empty());
    }
    EXPECT_TRUE(dir.Exists("outside.dat"));
    std::u16string path;
    // An empty name is allowed and stands for the folder itself.
    EXPECT_EQ(manager.MakeUserFileName(path, u""), 1);
    EXPECT_EQ(path, manager.GetFolder());
    // Two dots within a name are not a step to the parent folder, so this one passes unchanged.
    EXPECT_EQ(manager.MakeUserFileName(path, u"sub\\shot..png"), 1);
    EXPECT_EQ(path, manager.GetFolder() + u"sub\\shot..png");
}

TEST_F(StatusFile, SetFolderCreatesTheTree) {
    // None of the three levels exists yet. The folder is given with its closing separator and must
    // be returned in just that form.
    CStatusFileManager m;
    const std::u16string folder = dir.Engine("deep\\er\\save") + u"\\";
    EXPECT_EQ(m.SetFolder(folder), 1);
    EXPECT_EQ(m.GetFolder(), folder);
    EXPECT_TRUE(std::filesystem::is_directory(dir.Sys("deep/er/save")));
}

// The independent reader and writer in tools/.
class Checker : public StatusFile {
protected:
    // Tells whether the interpreter and its hash module can be run, so the tests can be skipped on
    // a machine without them.
    bool Available() { return std::system("python3 -c 'import hashlib' >/dev/null 2>&1") == 0; }
    // Runs the checker on one file and returns its name=value lines as a map. A line is split at
    // its first equals sign, so a value may contain more of them. A field that was not printed
    // reads as an empty string and fails the comparison with ok.
    std::map<std::string, std::string> ReadWithChecker(const std::string& name, const std::string& identity) {
        const std::string out = dir.Sys("checker.txt");
        const std::string command =
            "python3 '" STATUS_CHECKER "' read '" + Sys(name) + "' '" + identity + "' > '" + out + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::map<std::string, std::string> fields;
        std::ifstream in(out);
        for (std::string line; std::getline(in, line);)
            if (const auto eq = line.find('='); eq != std::string::npos)
                fields[line.substr(0, eq)] = line.substr(eq + 1);
        return fields;
    }
    // Writes a file with fixed identity, attribute, title and note, which the engine test expects
    // back. The damage word goes into the command without quotes, so an empty one adds no
    // argument.
    void WriteWithChecker(const std::string& name, const std::string& damage) {
        const std::string command = "python3 '" STATUS_CHECKER "' write '" + Sys(name) +
                                    "' SampleGameKey-0001 0x00350001 'タイトル' 'note text' " + damage;
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
};

// Turns each byte into two lower-case digits, so memo gives 6d656d6f. The loop uses unsigned char
// because a negative byte from the UTF-8 title would index outside the digits.
std::string Hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST_F(Checker, ReadsWhatTheEngineWrites) {
    if (!Available())
        GTEST_SKIP() << "python3 is not available";
    CStatusInfo info;
    info.m_mask = StatusInfoMask::Attribute | StatusInfoMask::Title | StatusInfoMask::Note | StatusInfoMask::SaveTime;
    // The top byte is dropped and the rest is shown in two halves: 0xAB3F1234 becomes 0x003F0000
    // and 0x00001234.
    info.m_attribute = 0xAB3F1234u;
    info.m_title = u"第一章";
    info.m_note = u"memo";
    // The order is year, month, weekday, day and then the time: Tuesday, 31 December 2024, one
    // millisecond before the new year.
    info.m_saveTime = SystemTime{2024, 12, 2, 31, 23, 59, 59, 999};
    const Bytes data = Pattern(80000, 21);
    ASSERT_EQ(WriteFile("engine.dat", data, &info), 1);
    auto f = ReadWithChecker("engine.dat", "SampleGameKey-0001");
    for (const char* check :
         {"header_tag", "game_digest", "info_digest", "key_digest", "info_tag", "section1_digest", "title_rest_zero"})
        EXPECT_EQ(f[check], "ok") << check;
    EXPECT_EQ(f["reserved"], std::string(32, '0'));
    const Bytes file = Read("engine.dat");
    // Offset, size before packing and stored size. The last depends on the packing, so it is
    // derived from the file's length.
    EXPECT_EQ(f["section1"], "1168,80000," + std::to_string(file.size() - 1168));
    EXPECT_EQ(f["section2"], "0,0,0");
    EXPECT_EQ(f["attribute"], "003f0000,00001234");
    EXPECT_EQ(f["title"], Hex("第一章"));
    EXPECT_EQ(f["note"], Hex("memo"));
    EXPECT_EQ(f["time"], "2024,12,2,31,23,59,59,999");
    // Shows that the checker does compare the identity, so the ok above means something.
    EXPECT_EQ(ReadWithChecker("engine.dat", "Other")["game_digest"], "bad");

    // Without data the file ends right after the information block, and the digest over no bytes
    // must still hold.
    ASSERT_EQ(WriteFile("empty.dat", Bytes{}), 1);
    f = ReadWithChecker("empty.dat", "SampleGameKey-0001");
    EXPECT_EQ(f["section1"], "1168,0,0");
    EXPECT_EQ(f["section1_digest"], "ok");
    EXPECT_EQ(f["file_size"], "1168");
}

TEST_F(Checker, EngineReadsOrRefusesWhatTheCheckerWrites) {
    if (!Available())
        GTEST_SKIP() << "python3 is not available";
    struct Case {
        const char* damage;
        std::int32_t exists, valid;
    };
    // The existence check stops after the head, so damage to the block, its tag or a section shows
    // in the valid column alone. The case info_tag has a block that passes its digest but carries
    // the wrong tag.
    const Case cases[] = {
        {"", 0, 0},
        {"header_tag", kBadHeaderTag, kBadHeaderTag},
        {"game", kOtherGame, kOtherGame},
        {"key", kBadKeyDigest, kBadKeyDigest},
        {"info_cipher", 0, kBadInfoDigest},
        {"info_tag", 0, kBadInfoTag},
        {"section2", 0, kBadSection2},
        {"section2_ok", 0, 0},
        {"too_short", kTooShort, kTooShort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        WriteWithChecker("py.dat", c.damage);
        EXPECT_EQ(manager.IsExistsFile(u"py.dat"), c.exists);
        EXPECT_EQ(manager.IsValidFile(u"py.dat"), c.valid);
        CStatusInfo info;
        smart_ptr<unsigned char> out;
        // A bad second section fails the full check, yet the information and the data can still be
        // read, because neither reader needs that section.
        const bool readable = c.valid == 0 || c.valid == kBadSection2;
        EXPECT_EQ(manager.ReadStatusInfo(u"py.dat", info), readable ? 1 : 0);
        EXPECT_EQ(manager.LoadStatus(u"py.dat", out), readable ? 1 : 0);
        // Holds for the readable files too: the load answers 1 but hands over no data, as with an
        // engine file of size 0.
        EXPECT_TRUE(out.IsEmpty());
        if (readable) {
            EXPECT_EQ(info.m_attribute, 0x00350001u);
            EXPECT_EQ(info.m_title, u"タイトル");
            EXPECT_EQ(info.m_note, u"note text");
            EXPECT_EQ(info.m_saveTime, (SystemTime{2024, 2, 4, 29, 23, 59, 58, 999}));
        }
    }
}

} // namespace
