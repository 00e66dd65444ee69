#include <gtest/gtest.h>

#include <vector>

#include "core/errors/exception.h"
#include "files/archive/memory_archive.h"
#include "state/history/read_history.h"

namespace {

// Saves an object and hands back an archive ready to load it.
template <class T> void SaveInto(T& object, CMemoryArchive& archive) {
    archive.Reset();
    object.Save(archive);
    archive.SetMode(0);
}

std::vector<std::u16string> ReadStrings(CMemoryArchive& archive) {
    std::uint32_t count = 0;
    archive.Serialize(count);
    std::vector<std::u16string> out(count);
    for (auto& s : out)
        archive.Serialize(s);
    return out;
}

TEST(FileHistory, AddContainsAndSavedOrder) {
    CFileHistory history;
    EXPECT_EQ(history.Add(u"cg/b.png"), 1);
    EXPECT_EQ(history.Add(u"cg/b.png"), 1);
    EXPECT_EQ(history.Add(u"cg/a.png"), 1);
    EXPECT_EQ(history.Contains(u"cg/a.png"), 1);
    EXPECT_EQ(history.Contains(u"CG/A.PNG"), 0); // case matters

    CMemoryArchive archive;
    SaveInto(history, archive);
    EXPECT_EQ(ReadStrings(archive), (std::vector<std::u16string>{u"cg/a.png", u"cg/b.png"}));

    // Loaded names are the sorted run; names added after go to the recent set,
    // so a later save writes two ascending runs.
    archive.SetMode(0);
    CFileHistory loaded;
    EXPECT_EQ(loaded.Load(archive), 1);
    EXPECT_EQ(loaded.Contains(u"cg/b.png"), 1);
    loaded.Add(u"cg/0.png");
    loaded.Add(u"cg/a.png"); // already there: stored once
    EXPECT_EQ(loaded.Contains(u"cg/0.png"), 1);
    SaveInto(loaded, archive);
    EXPECT_EQ(ReadStrings(archive), (std::vector<std::u16string>{u"cg/a.png", u"cg/b.png", u"cg/0.png"}));

    loaded.Clear();
    EXPECT_EQ(loaded.Contains(u"cg/a.png"), 0);
}

// A handler of the loader chain whose requests go straight down the chain.
class PassOnHandler : public CFileNameHandler {
protected:
    int HandleRequest(const std::u16string& name) override { return Forward(name); }
};

TEST(FileHistory, RecordsNamesForwardedDownTheChain) {
    smart_ptr<CFileHistory> history(new CFileHistory);
    smart_ptr<CFileNameHandler> middle(new PassOnHandler);
    middle->SetNext(history);
    PassOnHandler head;
    head.SetNext(middle);
    EXPECT_EQ(head.Forward(u"bg/sky.png"), 1);
    EXPECT_EQ(history->Contains(u"bg/sky.png"), 1);
    // Cut below the head: nothing more reaches the history.
    head.ClearNext();
    EXPECT_EQ(head.Forward(u"bg/sea.png"), 1);
    EXPECT_EQ(history->Contains(u"bg/sea.png"), 0);
}

TEST(FileHistory, StoredBytesAndEmptyLoad) {
    CFileHistory history;
    history.Add(u"ab");
    CMemoryArchive archive;
    SaveInto(history, archive);
    const unsigned char expected[] = {1, 0, 0, 0, 6, 0, 0, 0, 'a', 0, 'b', 0, 0, 0};
    ASSERT_GE(archive.GetBuffer().GetCount(), 14);
    EXPECT_EQ(std::vector<unsigned char>(archive.GetBuffer().GetPointer(), archive.GetBuffer().GetPointer() + 14),
              std::vector<unsigned char>(expected, expected + 14));

    CFileHistory empty;
    SaveInto(empty, archive);
    CFileHistory loaded;
    loaded.Add(u"x");
    EXPECT_EQ(loaded.Load(archive), 1);
    EXPECT_EQ(loaded.Contains(u"x"), 0);
}

TEST(FileHistory, LoadIsSkippedWhileStoring) {
    CFileHistory history;
    history.Add(u"keep");
    CMemoryArchive storing;
    EXPECT_EQ(history.Load(storing), 1);
    EXPECT_EQ(history.Contains(u"keep"), 1);
    EXPECT_EQ(storing.GetPosition(), 0u);
}

TEST(RangeSet, AddRangeAndNormalize) {
    CRangeSet set;
    set.AddRange(10, 20);
    EXPECT_TRUE(set.Contains(10));
    EXPECT_TRUE(set.Contains(19));
    EXPECT_FALSE(set.Contains(20));
    EXPECT_FALSE(set.Contains(9));

    // (0, 50) matches no pair by its begin or end and is appended.
    set.AddRange(0, 50);
    EXPECT_EQ(set.GetRanges().size(), 2u);
    for (std::uint32_t p = 0; p < 50; ++p)
        EXPECT_TRUE(set.Contains(p)) << p;
    EXPECT_FALSE(set.Contains(50));
    set.Normalize();
    EXPECT_EQ(set.GetRanges(), (std::vector<CRangeSet::Range>{{0, 50}}));

    CRangeSet touching;
    touching.AddRange(30, 40);
    touching.AddRange(10, 20);
    touching.AddRange(20, 25); // extends (10, 20)
    touching.AddRange(50, 60);
    touching.Normalize();
    EXPECT_EQ(touching.GetRanges(), (std::vector<CRangeSet::Range>{{10, 25}, {30, 40}, {50, 60}}));
}

TEST(ScriptHistory, RangesSurviveSaveAndLoad) {
    CScriptHistory history;
    history.AddRange(u"main.spt", 10, 20);
    history.AddRange(u"main.spt", 20, 30);
    history.AddRange(u"main.spt", 5, 40);
    history.AddRange(u"sub.spt", 100, 110);
    history.AddLabel(u"*start");
    CMemoryArchive archive;
    SaveInto(history, archive);
    CScriptHistory loaded;
    loaded.AddRange(u"stale.spt", 0, 1);
    EXPECT_EQ(loaded.Load(archive), 1);
    EXPECT_EQ(loaded.IsPassed(u"stale.spt", 0), 0);
    EXPECT_EQ(loaded.IsPassed(u"main.spt", 5), 1);
    EXPECT_EQ(loaded.IsPassed(u"main.spt", 39), 1);
    EXPECT_EQ(loaded.IsPassed(u"main.spt", 40), 0);
    EXPECT_EQ(loaded.IsPassed(u"sub.spt", 105), 1);
    EXPECT_EQ(loaded.IsPassed(u"never.spt", 0), 0);
    EXPECT_EQ(loaded.IsPassedLabel(u"*start"), 1);
    EXPECT_EQ(loaded.RemoveScript(u"never.spt"), 0);
    EXPECT_EQ(loaded.RemoveScript(u"sub.spt"), 1);
    EXPECT_EQ(loaded.IsPassed(u"sub.spt", 105), 0);

    // The stored form: scripts in name order, each with its normalised ranges.
    archive.SetMode(0);
    std::uint32_t scripts = 0, values = 0, begin = 0, end = 0;
    std::u16string name;
    archive.Serialize(scripts).Serialize(name).Serialize(values).Serialize(begin).Serialize(end);
    EXPECT_EQ(scripts, 2u);
    EXPECT_EQ(name, u"main.spt");
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(begin, 5u);
    EXPECT_EQ(end, 40u);

    loaded.Reset();
    EXPECT_EQ(loaded.IsPassed(u"main.spt", 5), 0);
    EXPECT_EQ(loaded.IsPassedLabel(u"*start"), 0);
}

// Writes a script history by hand: one script whose range count is given.
void WriteHistory(CMemoryArchive& archive, const std::vector<std::uint32_t>& values, std::uint32_t labelCount) {
    archive.Reset();
    std::uint32_t one = 1;
    std::u16string name = u"a.spt";
    archive.Serialize(one).Serialize(name);
    std::uint32_t n = static_cast<std::uint32_t>(values.size());
    archive.Serialize(n);
    for (std::uint32_t v : values)
        archive.Serialize(v);
    archive.Serialize(labelCount);
    archive.SetMode(0);
}

TEST(ScriptHistory, OddRangeCountGivesAnEmptyEntry) {
    CMemoryArchive archive;
    WriteHistory(archive, {1, 5, 9}, 0);
    CScriptHistory history;
    EXPECT_EQ(history.Load(archive), 1);
    EXPECT_EQ(history.IsPassed(u"a.spt", 2), 0);
    EXPECT_EQ(history.RemoveScript(u"a.spt"), 1); // the entry exists, holding nothing
}

TEST(ScriptHistory, DamagedCountsFailTheLoad) {
    CMemoryArchive archive;
    // A label count far beyond the bytes that follow.
    WriteHistory(archive, {1, 5}, 0x40000000u);
    CScriptHistory history;
    EXPECT_THROW(history.Load(archive), smart_ptr_exception);

    // A range count beyond the archive.
    archive.Reset();
    std::uint32_t one = 1, huge = 0xFFFFFFFEu;
    std::u16string name = u"a.spt";
    archive.Serialize(one).Serialize(name).Serialize(huge);
    archive.SetMode(0);
    EXPECT_THROW(history.Load(archive), smart_ptr_exception);

    // A script count beyond the archive.
    archive.Reset();
    std::uint32_t many = 0x7FFFFFFFu;
    archive.Serialize(many);
    archive.SetMode(0);
    EXPECT_THROW(history.Load(archive), smart_ptr_exception);
}

TEST(ScriptHistory, EveryTruncationFails) {
    CScriptHistory history;
    history.AddRange(u"main.spt", 1, 9);
    history.AddLabel(u"*l");
    CMemoryArchive full;
    SaveInto(history, full);
    // Stored size: count, name (4 + 18), values count, two values, label count, label (4 + 6).
    const std::uint32_t size = 4 + 4 + 18 + 4 + 8 + 4 + 4 + 6;
    for (std::uint32_t cut = 0; cut < size; ++cut) {
        // Carry the first cut bytes through a nested archive: loading it gives
        // a buffer of exactly cut bytes, so nothing beyond them can be read.
        CMemoryArchive partial;
        partial.WriteBytes(full.GetBuffer().GetPointer(), cut);
        CMemoryArchive carrier;
        carrier.Serialize(static_cast<IArchive&>(partial));
        carrier.SetMode(0);
        CMemoryArchive exact;
        carrier.Serialize(static_cast<IArchive&>(exact));
        ASSERT_EQ(exact.GetBuffer().GetCount(), static_cast<std::int64_t>(cut));
        CScriptHistory loaded;
        EXPECT_THROW(loaded.Load(exact), IException) << cut;
    }
}

} // namespace
