/*
 * Checks a backlog that keeps its entries newest first and drops the oldest once a limit is
 * passed. The tests fill a manager with short texts, read it back by index, and compare what is
 * left after trimming, deleting, taking and editing. The saved form is checked byte by byte
 * against a hex string, which is also loaded back and, in damaged variants, must leave the
 * existing entries alone. A null manager that stores and writes nothing is covered last.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/errors/exception.h"
#include "files/archive/memory_archive.h"
#include "state/backlog/log_manager.h"

namespace {

// Reads the entries by index from 0, the newest, so expected lists are written in the reverse of
// the order of adding.
std::vector<std::u16string> BacklogTexts(CLogManager& log) {
    std::vector<std::u16string> out;
    for (std::uint64_t i = 0; i < log.GetCount(); ++i) {
        CLogItem item;
        EXPECT_EQ(log.GetItem(i, item), 1);
        out.push_back(item.GetText());
    }
    return out;
}

void AddTexts(CLogManager& log, std::initializer_list<const char16_t*> texts) {
    for (const char16_t* t : texts)
        log.Add(CLogItem(u"", t, u""));
}

// The archive's position after the save is taken as the number of bytes written, so Reset has to
// come before Save.
std::vector<std::uint8_t> SavedBytes(ILogManager& log) {
    CMemoryArchive archive;
    archive.Reset();
    EXPECT_EQ(log.Save(archive), 1);
    const std::uint8_t* p = archive.GetBuffer().GetPointer();
    return std::vector<std::uint8_t>(p, p + archive.GetPosition());
}

// An archive ready to load exactly these bytes.
void LoadableArchive(CMemoryArchive& archive, const std::vector<std::uint8_t>& bytes) {
    // Asks for at least one byte, so an empty input still gets a buffer; the copy is then skipped.
    archive.GetBuffer().Allocate(static_cast<std::int64_t>(bytes.empty() ? 1 : bytes.size()));
    if (!bytes.empty())
        std::memcpy(archive.GetBuffer().GetPointer(), bytes.data(), bytes.size());
    archive.SetMode(0);
}

// Turns two hex digits at a time into one byte; a leftover single digit at the end is ignored.
std::vector<std::uint8_t> FromHex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(LogManager, LimitDropsTheOldest) {
    struct Case {
        std::uint64_t limit;
        std::vector<std::u16string> kept;
    };
    const Case cases[] = {
        {3, {u"D", u"C", u"B"}},
        {4, {u"D", u"C", u"B", u"A"}},
        {1, {u"D"}},
        {0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        CLogManager log(c.limit);
        AddTexts(log, {u"A", u"B", u"C", u"D"});
        EXPECT_EQ(BacklogTexts(log), c.kept);
    }

    CLogManager five;
    AddTexts(five, {u"1", u"2", u"3", u"4", u"5"});
    // Lowering the limit trims at once, without waiting for the next Add.
    EXPECT_EQ(five.SetLimit(1), 1);
    EXPECT_EQ(BacklogTexts(five), (std::vector<std::u16string>{u"5"}));
    EXPECT_EQ(five.GetLimit(), 1u);
}

TEST(LogManager, DeleteGetAndTakeByIndex) {
    CLogManager log;
    AddTexts(log, {u"A", u"B", u"C"}); // C, B, A
    CLogItem out(u"keep", u"keep", u"keep");
    // With three entries, index 3 is one past the end: the call returns 0 and leaves the output
    // item as it was.
    EXPECT_EQ(log.GetItem(3, out), 0);
    EXPECT_EQ(out.GetText(), u"keep");
    EXPECT_EQ(log.Delete(3), 0);
    EXPECT_EQ(log.GetCount(), 3u);
    EXPECT_EQ(log.Delete(1), 1);
    EXPECT_EQ(BacklogTexts(log), (std::vector<std::u16string>{u"C", u"A"}));

    // TakeNewest both copies entry 0 out and removes it, unlike GetItem.
    EXPECT_EQ(log.TakeNewest(out), 1);
    EXPECT_EQ(out.GetText(), u"C");
    EXPECT_EQ(BacklogTexts(log), (std::vector<std::u16string>{u"A"}));
    EXPECT_EQ(log.Clear(), 1);
    EXPECT_EQ(log.GetCount(), 0u);
    EXPECT_EQ(log.TakeNewest(out), 0);
}

TEST(LogManager, NewestEntryEdits) {
    CLogManager log;
    EXPECT_EQ(log.SetNewestText(u"x"), 0);
    EXPECT_EQ(log.AppendNewestText(u"x"), 0);
    // The note setter is called once with a string object and once with a pointer; both must
    // report 0 on an empty backlog.
    EXPECT_EQ(log.SetNewestNote(std::u16string(u"x")), 0);
    EXPECT_EQ(log.SetNewestNote(u"x"), 0);

    AddTexts(log, {u"old", u"new"});
    EXPECT_EQ(log.SetNewestText(u"page"), 1);
    EXPECT_EQ(log.AppendNewestText(u" two"), 1);
    // A null append succeeds and changes nothing, whereas the null note further down clears the
    // note.
    EXPECT_EQ(log.AppendNewestText(nullptr), 1);
    EXPECT_EQ(log.SetNewestNote(u"memo"), 1);
    CLogItem item;
    log.GetItem(0, item);
    EXPECT_EQ(item.GetText(), u"page two");
    EXPECT_EQ(item.GetNote(), u"memo");
    EXPECT_EQ(log.SetNewestNote(nullptr), 1);
    log.GetItem(0, item);
    EXPECT_EQ(item.GetNote(), u"");
    log.GetItem(1, item);
    EXPECT_EQ(item.GetText(), u"old");
}

TEST(LogManager, EntryFromThreeStringsHasNoIndex) {
    const CLogItem scripted(u"name", u"text", u"voice");
    EXPECT_EQ(scripted.GetIndex(), -1);
    EXPECT_EQ(scripted.GetNote(), u"");
    CLogManager log;
    log.Add(scripted);
    CLogItem out;
    log.GetItem(0, out);
    EXPECT_EQ(out.GetIndex(), -1);
    EXPECT_EQ(out.GetName(), u"name");
    EXPECT_EQ(out.GetVoice(), u"voice");
}

// The bytes come from Python's struct module over the table of the saved
// form: count 2, limit 5, then {-1, "", "あ", "", ""} and
// {3, "Ann", "Hi", "v1.ogg", "n"}.
const char kSmallBacklogHex[] = "0200000005000000ffffffff0200000000000400000042300000020000000000"
                                "020000000000030000000800000041006e006e00000006000000480069000000"
                                "0e000000760031002e006f00670067000000040000006e000000";

TEST(LogManager, SavedBytesMatchTheStoredForm) {
    CLogManager log(5);
    CLogItem first(u"Ann", u"Hi", u"v1.ogg");
    // Index and note are not constructor arguments, so they are set separately before the entry is
    // added.
    first.SetIndex(3);
    first.SetNote(u"n");
    log.Add(first);
    log.Add(CLogItem(u"", u"あ", u""));
    const std::vector<std::uint8_t> expected = FromHex(kSmallBacklogHex);
    // The newest entry is saved first, so the one added last leads. A string is stored as its byte
    // length, terminator included, then UTF-16 little-endian text: "Ann" takes 8 bytes after the
    // length 08 00 00 00.
    EXPECT_EQ(SavedBytes(log), expected);

    // Loading gives the same entries in the same order.
    CLogManager loaded;
    CMemoryArchive archive;
    LoadableArchive(archive, expected);
    EXPECT_EQ(loaded.Load(archive), 1);
    EXPECT_EQ(archive.GetPosition(), expected.size());
    ASSERT_EQ(loaded.GetCount(), 2u);
    CLogItem out;
    loaded.GetItem(1, out);
    EXPECT_EQ(out.GetIndex(), 3);
    EXPECT_EQ(out.GetName(), u"Ann");
    EXPECT_EQ(out.GetText(), u"Hi");
    EXPECT_EQ(out.GetVoice(), u"v1.ogg");
    EXPECT_EQ(out.GetNote(), u"n");
    EXPECT_EQ(loaded.GetLimit(), CLogManager::kDefaultLimit); // the stored 5 is not taken
    // The limit sits in bytes 4 to 7, low byte first. The loaded manager writes its own limit, so
    // 05 00 becomes 00 01, which is 256.
    std::vector<std::uint8_t> resaved = expected;
    resaved[4] = 0;
    resaved[5] = 1; // limit 256
    EXPECT_EQ(SavedBytes(loaded), resaved);
}

TEST(LogManager, EmptyStringsSaveAsOneNul) {
    CLogManager log;
    log.Add(CLogItem());
    const std::vector<std::uint8_t> bytes = SavedBytes(log);
    // Header of 8 bytes, index of 4, then four strings of 6 bytes each: a length of 2 and one
    // two-byte terminator. The strings start at 12, 18, 24 and 30.
    ASSERT_EQ(bytes.size(), 8u + 4u + 4u * 6u);
    for (int s = 0; s < 4; ++s) {
        const std::size_t at = 12 + static_cast<std::size_t>(s) * 6;
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + at, bytes.begin() + at + 6),
                  (std::vector<std::uint8_t>{2, 0, 0, 0, 0, 0}));
    }
}

TEST(LogManager, LoadKeepsEntriesBeyondTheLimitUntilTheNextAdd) {
    CLogManager big(1000);
    for (int i = 0; i < 200; ++i)
        big.Add(CLogItem(u"", std::u16string(1, static_cast<char16_t>(u'a' + i % 26)), u""));
    CMemoryArchive archive;
    LoadableArchive(archive, SavedBytes(big));

    CLogManager log(128);
    EXPECT_EQ(log.Load(archive), 1);
    EXPECT_EQ(log.GetCount(), 200u);
    EXPECT_EQ(log.GetLimit(), 128u);
    // The add trims all the excess in one go: 200 loaded entries plus the new one come down to
    // 128, not to 200.
    log.Add(CLogItem(u"", u"new", u""));
    EXPECT_EQ(log.GetCount(), 128u);
    CLogItem newest;
    log.GetItem(0, newest);
    EXPECT_EQ(newest.GetText(), u"new");
}

TEST(LogManager, DamagedLoadThrowsAndKeepsTheBacklog) {
    const std::vector<std::uint8_t> good = FromHex(kSmallBacklogHex);
    std::vector<std::uint8_t> crafted = good;
    crafted[0] = crafted[1] = crafted[2] = crafted[3] = 0xFF; // 4294967295 entries in 82 bytes
    std::vector<std::uint8_t> shortCount = good;
    shortCount[0] = 5; // the count fits the 20-byte minimum, the data does not
    const std::vector<std::uint8_t> truncated(good.begin(), good.end() - 3);
    // Six bytes hold the whole count but just half of the limit field.
    const std::vector<std::uint8_t> headerCut(good.begin(), good.begin() + 6);

    for (const auto& bytes : {crafted, shortCount, truncated, headerCut}) {
        SCOPED_TRACE(bytes.size());
        CLogManager log;
        AddTexts(log, {u"kept"});
        CMemoryArchive archive;
        LoadableArchive(archive, bytes);
        try {
            log.Load(archive);
            // A non-fatal failure is used so that the check of the kept entries still runs, as do
            // the remaining cases.
            ADD_FAILURE() << "a damaged backlog loaded";
        } catch (const smart_ptr_exception& e) {
            EXPECT_EQ(e.GetCode(), 2u);
        }
        EXPECT_EQ(BacklogTexts(log), (std::vector<std::u16string>{u"kept"}));
    }
}

TEST(LogManager, NullBacklogKeepsNothing) {
    CNullLogManager none;
    CLogItem item;
    EXPECT_EQ(none.Add(item), 0);
    EXPECT_EQ(none.Delete(0), 0);
    EXPECT_EQ(none.Clear(), 0);
    EXPECT_EQ(none.SetLimit(3), 0);
    EXPECT_EQ(none.SetNewestText(u"x"), 0);
    EXPECT_EQ(none.AppendNewestText(u"x"), 0);
    EXPECT_EQ(none.SetNewestNote(u"x"), 0);
    EXPECT_EQ(none.GetItem(0, item), 0);
    EXPECT_EQ(none.TakeNewest(item), 0);
    EXPECT_EQ(none.GetCount(), 0u);
    CMemoryArchive archive;
    archive.Reset();
    // Serialize must leave the position at 0: a null backlog adds no bytes to the archive, not
    // even an empty header.
    EXPECT_EQ(none.Serialize(archive), 0);
    EXPECT_EQ(archive.GetPosition(), 0u);
}

} // namespace
