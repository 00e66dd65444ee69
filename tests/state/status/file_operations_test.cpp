/*
 * Runs the move, copy, exchange and delete calls of the status file manager against a folder of
 * prepared files and compares the whole folder afterwards. The fixture makes files with different
 * protections, a plain user file and an unreadable status file, and remembers their bytes in
 * original. The table test rebuilds that folder for each row, while the other two tests work on a
 * single one. Operations run both with the atomic exchange and without it, where an exchange has
 * to be done by moves, and the results must be the same.
 */
#include <gtest/gtest.h>

#include <functional>

#include "state/status/status_result.h"
#include "tests/state/status/status_test_support.h"

using namespace status_test;

namespace {

class FileOperations : public StatusFolder {
protected:
    void SetUp() override {
        StatusFolder::SetUp();
        Make("a.dat", 0, 1);
        // These attribute bits must not protect the file: the table still expects b.dat to be
        // overwritten and exchanged.
        Make("b.dat", 0x00000077u, 2);
        Make("nomove.dat", StatusFileAttribute::NoMove, 3);
        Make("nocopy.dat", StatusFileAttribute::NoCopy, 4);
        Make("nooverwrite.dat", StatusFileAttribute::NoOverwrite, 5);
        Make("global.dat", 0x003F0000u, 6);
        Write("plain.txt", files_test::B("user file"));
        // Not a status file in spite of its name; a status copy may replace it, as a table row
        // shows.
        Write("bad.dat", Bytes(2000, 0x41));
        // Taken last, so it holds all eight files made above.
        original = Listing();
    }

    // Writes through the manager, with just the attribute field selected in the mask. Each caller
    // passes another seed, so the files differ in their bytes and a listing shows which one ended
    // up under which name. A failing ASSERT leaves this helper but not the test that called it.
    void Make(const std::string& name, std::uint32_t attribute, std::uint32_t seed) {
        CStatusInfo info;
        info.m_mask = StatusInfoMask::Attribute;
        info.m_attribute = attribute;
        ASSERT_EQ(WriteFile(name, Pattern(3000, seed), &info), 1);
    }

    std::map<std::string, Bytes> original;
};

using Op = std::function<int(CStatusFileManager&)>;

// One call and its effect on the folder. A row with result 0 has no changes, as a refused
// operation must leave every file as it was.
struct Row {
    const char* what;
    Op op;
    int result;
    // The listing afterwards: name -> the original file whose bytes it holds;
    // names not mentioned keep their own bytes, "" removes a name.
    std::map<std::string, std::string> changes;
};

TEST_F(FileOperations, TableOfOperations) {
    // The manager takes the new name first and the existing one second: MoveStatusFile(c.dat,
    // a.dat) leaves a's bytes under c.dat and no a.dat. Status moves refuse a target that exists,
    // even when spelled in another case, while copies replace it unless it is protected. The user
    // file calls also accept an unprotected status file as their source, but the protections still
    // hold there.
    const Row rows[] = {
        {"move to a new name",
         [](auto& m) { return m.MoveStatusFile(u"c.dat", u"a.dat"); },
         1,
         {{"c.dat", "a.dat"}, {"a.dat", ""}}},
        {"move onto a status file", [](auto& m) { return m.MoveStatusFile(u"b.dat", u"a.dat"); }, 0, {}},
        {"move onto a user file", [](auto& m) { return m.MoveStatusFile(u"plain.txt", u"a.dat"); }, 0, {}},
        {"move onto a name in other case", [](auto& m) { return m.MoveStatusFile(u"B.DAT", u"a.dat"); }, 0, {}},
        {"move a NoMove file", [](auto& m) { return m.MoveStatusFile(u"c.dat", u"nomove.dat"); }, 0, {}},
        {"move global.dat", [](auto& m) { return m.MoveStatusFile(u"c.dat", u"global.dat"); }, 0, {}},
        {"move a user file as status", [](auto& m) { return m.MoveStatusFile(u"c.dat", u"plain.txt"); }, 0, {}},
        {"move a missing file", [](auto& m) { return m.MoveStatusFile(u"c.dat", u"none.dat"); }, 0, {}},
        {"copy to a new name", [](auto& m) { return m.CopyStatusFile(u"c.dat", u"a.dat"); }, 1, {{"c.dat", "a.dat"}}},
        {"copy over an unprotected file",
         [](auto& m) { return m.CopyStatusFile(u"b.dat", u"a.dat"); },
         1,
         {{"b.dat", "a.dat"}}},
        {"copy over an invalid file",
         [](auto& m) { return m.CopyStatusFile(u"bad.dat", u"a.dat"); },
         1,
         {{"bad.dat", "a.dat"}}},
        {"copy over a NoOverwrite file", [](auto& m) { return m.CopyStatusFile(u"nooverwrite.dat", u"a.dat"); }, 0, {}},
        {"copy over global.dat", [](auto& m) { return m.CopyStatusFile(u"global.dat", u"a.dat"); }, 0, {}},
        {"copy a NoCopy file", [](auto& m) { return m.CopyStatusFile(u"c.dat", u"nocopy.dat"); }, 0, {}},
        {"copy global.dat", [](auto& m) { return m.CopyStatusFile(u"c.dat", u"global.dat"); }, 0, {}},
        {"copy a user file as status", [](auto& m) { return m.CopyStatusFile(u"c.dat", u"plain.txt"); }, 0, {}},
        {"exchange two files",
         [](auto& m) { return m.ExchangeStatusFiles(u"a.dat", u"b.dat"); },
         1,
         {{"a.dat", "b.dat"}, {"b.dat", "a.dat"}}},
        {"exchange with a NoMove file", [](auto& m) { return m.ExchangeStatusFiles(u"a.dat", u"nomove.dat"); }, 0, {}},
        {"exchange with global.dat", [](auto& m) { return m.ExchangeStatusFiles(u"global.dat", u"a.dat"); }, 0, {}},
        {"exchange with a user file", [](auto& m) { return m.ExchangeStatusFiles(u"a.dat", u"plain.txt"); }, 0, {}},
        {"exchange with a missing file", [](auto& m) { return m.ExchangeStatusFiles(u"a.dat", u"none.dat"); }, 0, {}},
        {"delete a status file", [](auto& m) { return m.DeleteStatusFile(u"a.dat"); }, 1, {{"a.dat", ""}}},
        {"delete a NoOverwrite file", [](auto& m) { return m.DeleteStatusFile(u"nooverwrite.dat"); }, 0, {}},
        {"delete global.dat", [](auto& m) { return m.DeleteStatusFile(u"global.dat"); }, 0, {}},
        {"delete a user file as status", [](auto& m) { return m.DeleteStatusFile(u"plain.txt"); }, 0, {}},
        {"move a user file",
         [](auto& m) { return m.MoveUserFile(u"moved.txt", u"plain.txt"); },
         1,
         {{"moved.txt", "plain.txt"}, {"plain.txt", ""}}},
        {"move a user file onto a name", [](auto& m) { return m.MoveUserFile(u"a.dat", u"plain.txt"); }, 0, {}},
        {"move a status file as user file",
         [](auto& m) { return m.MoveUserFile(u"c.dat", u"a.dat"); },
         1,
         {{"c.dat", "a.dat"}, {"a.dat", ""}}},
        {"move global.dat as user file", [](auto& m) { return m.MoveUserFile(u"c.dat", u"global.dat"); }, 0, {}},
        {"move a NoMove file as user file", [](auto& m) { return m.MoveUserFile(u"c.dat", u"nomove.dat"); }, 0, {}},
        {"copy a user file",
         [](auto& m) { return m.CopyUserFile(u"copy.txt", u"plain.txt"); },
         1,
         {{"copy.txt", "plain.txt"}}},
        {"copy a user file over a status file",
         [](auto& m) { return m.CopyUserFile(u"b.dat", u"plain.txt"); },
         1,
         {{"b.dat", "plain.txt"}}},
        {"copy a user file over global.dat",
         [](auto& m) { return m.CopyUserFile(u"global.dat", u"plain.txt"); },
         0,
         {}},
        {"copy a user file over NoOverwrite",
         [](auto& m) { return m.CopyUserFile(u"nooverwrite.dat", u"plain.txt"); },
         0,
         {}},
        {"copy global.dat as user file", [](auto& m) { return m.CopyUserFile(u"c.dat", u"global.dat"); }, 0, {}},
        {"copy a NoCopy file as user file", [](auto& m) { return m.CopyUserFile(u"c.dat", u"nocopy.dat"); }, 0, {}},
        {"copy a missing user file", [](auto& m) { return m.CopyUserFile(u"c.dat", u"none.txt"); }, 0, {}},
        {"delete a user file", [](auto& m) { return m.DeleteUserFile(u"plain.txt"); }, 1, {{"plain.txt", ""}}},
        {"delete a status file as user file", [](auto& m) { return m.DeleteUserFile(u"a.dat"); }, 1, {{"a.dat", ""}}},
        {"delete global.dat as user file", [](auto& m) { return m.DeleteUserFile(u"global.dat"); }, 0, {}},
        {"delete NoOverwrite as user file", [](auto& m) { return m.DeleteUserFile(u"nooverwrite.dat"); }, 0, {}},
        {"delete a missing user file", [](auto& m) { return m.DeleteUserFile(u"none.txt"); }, 0, {}},
        {"move out of the folder", [](auto& m) { return m.MoveUserFile(u"..\\out.txt", u"plain.txt"); }, 0, {}},
        {"copy out of the folder", [](auto& m) { return m.CopyUserFile(u"../out.txt", u"plain.txt"); }, 0, {}},
        {"copy in from outside", [](auto& m) { return m.CopyUserFile(u"c.txt", u"/etc/hostname"); }, 0, {}},
    };
    for (bool atomic : {true, false}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (atomic ? "" : " (moves)"));
            // The framework has already run SetUp once and will run TearDown once more after the
            // body. The rows call both by hand to get a fresh folder each, so both must bear being
            // repeated.
            SetUp();
            // Set again in each row, after SetUp, so the mode holds whatever SetUp and TearDown do
            // to it.
            platform::os::SetAtomicExchangeAvailable(atomic);
            EXPECT_EQ(row.op(manager), row.result);
            // Sources are looked up in original and not in expected, which is what makes a swap
            // come out right: with a.dat from b.dat and then b.dat from a.dat, a lookup in
            // expected would give b.dat its own bytes back.
            std::map<std::string, Bytes> expected = original;
            for (const auto& [name, from] : row.changes) {
                if (from.empty())
                    expected.erase(name);
                else
                    expected[name] = original.at(from);
            }
            // Comparing the full listing also catches a temporary file left behind or a bystander
            // that changed.
            EXPECT_EQ(Listing(), expected);
            // The status folder lies one level below dir, so a name that climbed out with two dots
            // would land here, where the listing does not look.
            EXPECT_FALSE(dir.Exists("out.txt"));
            EXPECT_FALSE(dir.Exists("c.txt"));
            TearDown();
            // Removes what the row left, so that no file of one row can be taken for a result of
            // the next.
            std::filesystem::remove_all(dir.Sys("save"));
        }
    }
}

// The folder is not rebuilt between the calls: each is refused, so one listing at the end of a
// round must still equal original. The name is tried as source and as target, since a call has to
// test both.
TEST_F(FileOperations, GlobalDatSurvivesEveryOperation) {
    for (bool atomic : {true, false}) {
        platform::os::SetAtomicExchangeAvailable(atomic);
        EXPECT_EQ(manager.MoveStatusFile(u"x.dat", u"global.dat"), 0);
        EXPECT_EQ(manager.CopyStatusFile(u"x.dat", u"global.dat"), 0);
        EXPECT_EQ(manager.CopyStatusFile(u"global.dat", u"a.dat"), 0);
        EXPECT_EQ(manager.ExchangeStatusFiles(u"global.dat", u"a.dat"), 0);
        // The protected name is matched without regard to case; otherwise another spelling would
        // get round the refusal.
        EXPECT_EQ(manager.ExchangeStatusFiles(u"a.dat", u"GLOBAL.DAT"), 0);
        EXPECT_EQ(manager.DeleteStatusFile(u"global.dat"), 0);
        EXPECT_EQ(manager.MoveUserFile(u"x.dat", u"Global.dat"), 0);
        EXPECT_EQ(manager.CopyUserFile(u"x.dat", u"global.dat"), 0);
        EXPECT_EQ(manager.CopyUserFile(u"global.dat", u"plain.txt"), 0);
        EXPECT_EQ(manager.MoveUserFile(u"global.dat", u"plain.txt"), 0);
        EXPECT_EQ(manager.DeleteUserFile(u"global.dat"), 0);
        EXPECT_EQ(manager.DeleteUserFile(u"GLOBAL.DAT"), 0);
        EXPECT_EQ(Listing(), original);
    }
}

TEST_F(FileOperations, ExchangeByMovesUsesAFreeTemporaryName) {
    platform::os::SetAtomicExchangeAvailable(false);
    // Occupies a likely temporary name. An exchange that used this name without looking would
    // destroy the file, and the listing below would show it.
    Write("temp.tmp", files_test::B("someone else's"));
    const auto before = Listing();
    ASSERT_EQ(manager.ExchangeStatusFiles(u"a.dat", u"b.dat"), 1);
    // Starts from the listing before the call, so the foreign file must keep its bytes and no
    // further name may appear.
    auto expected = before;
    expected["a.dat"] = before.at("b.dat");
    expected["b.dat"] = before.at("a.dat");
    EXPECT_EQ(Listing(), expected);
    // A failed exchange undoes its moves.
    std::filesystem::create_directories(Sys("locked"));
    Make("locked/x.dat", 0, 9);
    const auto beforeLocked = Listing();
    // Without write permission the folder's files can still be read, but none can be renamed,
    // added or removed there. The exchange can therefore start on a.dat and get stuck at the other
    // file.
    std::filesystem::permissions(Sys("locked"),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const int result = manager.ExchangeStatusFiles(u"a.dat", u"locked\\x.dat");
    // Given back before the checks, so the folder can be listed and cleaned up whatever the
    // outcome.
    std::filesystem::permissions(Sys("locked"), std::filesystem::perms::owner_all);
    // Root passes the folder's permissions; then the exchange simply succeeds.
    if (result == 0) {
        EXPECT_EQ(Listing(), beforeLocked);
    } else {
        // The successful branch is checked as strictly: the two files trade bytes and everything
        // else stays.
        auto swapped = beforeLocked;
        swapped["a.dat"] = beforeLocked.at("locked/x.dat");
        swapped["locked/x.dat"] = beforeLocked.at("a.dat");
        EXPECT_EQ(Listing(), swapped);
    }
}

} // namespace
