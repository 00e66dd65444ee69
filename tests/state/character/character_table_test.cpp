// The character table: adding and deleting, id matching, selection and voices
// through a recording callback, and the saved form against an independent
// encoding and damaged data.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors/exception.h"
#include "files/archive/memory_archive.h"
#include "state/character/character_table.h"

namespace {

// Keeps ASCII and puts one '?' in place of each other UTF-16 unit, so recorded calls and trace
// messages stay plain. Two different Japanese texts of equal length look the same here.
std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// Writes every call as one line, e.g. "SetName Alice".
class RecordingCharacterCallback : public ICharacterCallback {
public:
    std::vector<std::string> calls;
    // What PlayVoice returns. A test sets it to something other than 1 to see that the table hands
    // the callback's result back to its caller.
    int playResult = 1;

    int SetName(const std::u16string& name) override { return Record("SetName " + Narrow(name)); }
    int SetLogIndex(std::int32_t number) override { return Record("SetLogIndex " + std::to_string(number)); }
    int SetNamePlate(const std::u16string& plate) override { return Record("SetNamePlate " + Narrow(plate)); }
    int SetLogVoice(const std::u16string& file) override { return Record("SetLogVoice " + Narrow(file)); }
    int SetTextColors(std::uint32_t begin, std::uint32_t end) override {
        char text[64];
        // Fixed eight-digit upper-case hex, so that expected lines can be written literally.
        std::snprintf(text, sizeof text, "SetTextColors %08X %08X", begin, end);
        return Record(text);
    }
    int SetVoiceFile(const std::u16string& file) override { return Record("SetVoiceFile " + Narrow(file)); }
    int SetVoicePan(std::int32_t pan) override { return Record("SetVoicePan " + std::to_string(pan)); }
    int SetVoicePosition(const CharacterVoicePosition& p) override {
        char text[64];
        // %g leaves out trailing zeros: 1.5, -2 and 3 are recorded as "1.5 -2 3".
        std::snprintf(text, sizeof text, "SetVoicePosition %g %g %g", p.x, p.y, p.z);
        return Record(text);
    }
    int PlayVoice(std::int32_t volume) override {
        Record("PlayVoice " + std::to_string(volume));
        return playResult;
    }
    int ReplayVoice() override { return Record("ReplayVoice"); }
    int StopVoice() override { return Record("StopVoice"); }

private:
    // Appends in call order, which lets a test check the sequence of calls as well as their
    // arguments. Returns 1, the success value the callbacks report.
    int Record(const std::string& call) {
        calls.push_back(call);
        return 1;
    }
};

using Calls = std::vector<std::string>;

// Gives each test a new table with the scene flags set and a recorder attached. Tests read or
// clear the recorder through calls(), so a test with several steps clears it before the step whose
// calls it wants to compare.
class CharacterTableTest : public ::testing::Test {
protected:
    CharacterTableTest()
        : m_callback(new RecordingCharacterCallback), table(CCharacterTable::kSceneFlags, m_callback) {}

    Calls& calls() { return m_callback->calls; }
    RecordingCharacterCallback& callback() { return *m_callback; }

    // Must stay declared before the table: members are initialised in declaration order, and the
    // table's constructor is given this pointer.
    smart_ptr<RecordingCharacterCallback> m_callback;
    CCharacterTable table;
};

// Lists the numbers in stored order, so a comparison checks the order too.
std::vector<std::int32_t> CharacterNumbers(const CCharacterTable& table) {
    std::vector<std::int32_t> out;
    for (const CCharacterItem& item : table.GetCharacters())
        out.push_back(item.GetNumber());
    return out;
}

TEST_F(CharacterTableTest, AddReplacesAndDeleteKeepsTheOthers) {
    table.Add(5, u"a", u"First");
    table.Add(6, u"b", u"Other");
    // Adding a number that exists removes the old character and appends the new one. That is why 5
    // ends up behind 6 and its id and name are the second ones.
    table.Add(5, u"c", u"Second");
    EXPECT_EQ(CharacterNumbers(table), (std::vector<std::int32_t>{6, 5}));
    std::u16string text;
    EXPECT_EQ(table.GetId(text, 5), 1);
    EXPECT_EQ(text, u"c");
    EXPECT_EQ(table.GetName(5, text), 1);
    EXPECT_EQ(text, u"Second");

    CCharacterTable abc;
    abc.Add(1, u"1", u"A");
    abc.Add(2, u"2", u"B");
    abc.Add(3, u"3", u"C");
    // Gives the last character values that Add does not set, to show that deleting an earlier
    // entry keeps every field with its owner.
    abc.SetTextColors(3, 0x11, 0x22);
    EXPECT_EQ(abc.Delete(1), 1);
    EXPECT_EQ(abc.Delete(1), 0);
    EXPECT_EQ(CharacterNumbers(abc), (std::vector<std::int32_t>{2, 3}));
    EXPECT_EQ(abc.GetName(2, text), 1);
    EXPECT_EQ(text, u"B");
    EXPECT_EQ(abc.GetName(3, text), 1);
    EXPECT_EQ(text, u"C");
    std::uint32_t begin = 0, end = 0;
    EXPECT_EQ(abc.GetTextColors(3, begin, end), 1);
    EXPECT_EQ(begin, 0x11u);
    EXPECT_EQ(end, 0x22u);

    CCharacterTable nulls;
    // Null id and name are accepted and stored as empty strings. The cast gives the first argument
    // the pointer type for overload resolution.
    EXPECT_EQ(nulls.Add(4, static_cast<const char16_t*>(nullptr), nullptr), 1);
    EXPECT_EQ(nulls.GetId(text, 4), 1);
    EXPECT_EQ(text, u"");
}

TEST_F(CharacterTableTest, NewCharacterValues) {
    table.Add(2, u"id", u"Name");
    const CCharacterItem& item = table.GetCharacters().front();
    EXPECT_EQ(item.GetPlate(), u"");
    EXPECT_EQ(item.GetColorBegin(), 0xFFFFFFFFu);
    EXPECT_EQ(item.GetColorEnd(), 0xFFFFFFFFu);
    EXPECT_EQ(item.GetStatus(), 0u);
    EXPECT_EQ(item.GetPan(), 0);
    // The voice word packs several settings. The low 16 bits hold the volume, where FFFF reads
    // back as -1; bit 28 enables the pan, bit 29 the position, and bit 31 mutes. A new character
    // therefore has both enables on, no mute and no volume of its own.
    EXPECT_EQ(item.GetVoice(), 0x3000FFFFu);
    // The starting values differ from the expected results, so a getter that returned 1 without
    // writing would be noticed.
    std::int32_t position = -5, pan = -5, mute = -5, volume = 0;
    EXPECT_EQ(table.GetVoiceEnables(2, &position, &pan), 1);
    EXPECT_EQ(position, 1);
    EXPECT_EQ(pan, 1);
    EXPECT_EQ(table.GetVoiceEnables(2, nullptr, nullptr), 1);
    EXPECT_EQ(table.GetVoiceMute(2, mute), 1);
    EXPECT_EQ(mute, 0);
    EXPECT_EQ(table.GetVoiceVolume(2, volume), 1);
    EXPECT_EQ(volume, -1);
}

// Operations on a number that is not in the table must return 0, leave their output arguments
// alone and reach no callback. The variables start with recognisable values to show this.
TEST_F(CharacterTableTest, NumberAddressedOperationsOnAMissingNumber) {
    table.Add(1, u"a", u"A");
    std::u16string text = u"kept";
    std::uint32_t u = 7, u2 = 7;
    std::int32_t i = 7, j = 7;
    CharacterVoicePosition p{9, 9, 9};
    EXPECT_EQ(table.GetId(text, 2), 0);
    EXPECT_EQ(table.SelectByNumber(2), 0);
    EXPECT_EQ(table.SetName(2, u"x"), 0);
    EXPECT_EQ(table.SetNamePlate(2, u"x"), 0);
    EXPECT_EQ(table.SetStatus(2, 1), 0);
    EXPECT_EQ(table.SetTextColor(2, 1), 0);
    EXPECT_EQ(table.SetTextColors(2, 1, 2), 0);
    EXPECT_EQ(table.SetVoicePosition(2, p), 0);
    EXPECT_EQ(table.SetVoicePan(2, 1), 0);
    EXPECT_EQ(table.SetVoiceVolume(2, 1), 0);
    EXPECT_EQ(table.SetVoiceMute(2, true), 0);
    EXPECT_EQ(table.SetVoiceEnables(2, false, false), 0);
    EXPECT_EQ(table.GetName(2, text), 0);
    EXPECT_EQ(table.GetNamePlate(2, text), 0);
    EXPECT_EQ(table.GetStatus(2, u), 0);
    EXPECT_EQ(table.GetTextColors(2, u, u2), 0);
    EXPECT_EQ(table.GetVoicePosition(2, p), 0);
    EXPECT_EQ(table.GetVoicePan(2, i), 0);
    EXPECT_EQ(table.GetVoiceVolume(2, i), 0);
    EXPECT_EQ(table.GetVoiceMute(2, i), 0);
    EXPECT_EQ(table.GetVoiceEnables(2, &i, &j), 0);
    EXPECT_EQ(text, u"kept");
    EXPECT_EQ(u, 7u);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(p.x, 9.0f);
    EXPECT_TRUE(calls().empty());
}

TEST_F(CharacterTableTest, VoiceWordFields) {
    table.Add(1, u"a", u"A");
    EXPECT_EQ(table.SetVoiceVolume(1, -1), 1);
    std::int32_t volume = 0;
    EXPECT_EQ(table.GetVoiceVolume(1, volume), 1);
    EXPECT_EQ(volume, -1);
    // Volumes from -1 to 1000 are accepted; the values just outside, 1001 and -2, are refused.
    EXPECT_EQ(table.SetVoiceVolume(1, 1001), 0);
    EXPECT_EQ(table.SetVoiceVolume(1, -2), 0);
    EXPECT_EQ(table.SetVoiceVolume(1, 1000), 1);
    EXPECT_EQ(table.GetVoiceVolume(1, volume), 1);
    EXPECT_EQ(volume, 1000);

    EXPECT_EQ(table.SetVoiceMute(1, true), 1);
    EXPECT_EQ(table.SetVoiceEnables(1, false, true), 1);
    // Mute is 0x80000000, the pan enable 0x10000000 and the volume 1000 is 0x3E8, which add up to
    // 0x900003E8. The position enable, 0x20000000, has been cleared.
    EXPECT_EQ(table.GetCharacters().front().GetVoice(), 0x900003E8u);
    std::int32_t position = 5, pan = 5, mute = 5;
    EXPECT_EQ(table.GetVoiceEnables(1, &position, &pan), 1);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(pan, 1);
    EXPECT_EQ(table.GetVoiceMute(1, mute), 1);
    EXPECT_EQ(mute, 1);
    EXPECT_EQ(table.SetVoiceMute(1, false), 1);
    // Unmuting clears the top bit alone; the volume and the enables share the word and must
    // survive.
    EXPECT_EQ(table.GetCharacters().front().GetVoice(), 0x100003E8u);

    // The pan has no range check.
    EXPECT_EQ(table.SetVoicePan(1, 50000), 1);
    std::int32_t storedPan = 0;
    EXPECT_EQ(table.GetVoicePan(1, storedPan), 1);
    EXPECT_EQ(storedPan, 50000);
}

TEST_F(CharacterTableTest, IdMatching) {
    struct Case {
        const char16_t* text;
        std::int32_t number;
    };
    table.Add(1, u"ab", u"AB");
    table.Add(2, u"abc", u"ABC");
    table.Add(3, u"", u"Empty");
    table.Add(4, u"か", u"Kana");
    table.Add(5, u"Ab", u"Upper");
    // An id matches when the text begins with it, in the same case, and the next character is not
    // a letter. So "abc_01" is 2 and not 1, because "ab" is followed by the letter c, while "ab1"
    // still matches "ab". Kana, kanji and accented letters count as letters too. The empty id of
    // character 3 matches nothing, not even an empty text.
    const Case cases[] = {
        {u"abc_01", 2}, {u"abc", 2},  {u"ab", 1},   {u"ab1", 1},    {u"abcd", -1}, {u"ab.ogg", 1},
        {u"a", -1},     {u"", -1},    {u"Ab_x", 5}, {u"AB_x", -1},  {u"か_01", 4}, {u"かな", -1},
        {u"か漢", -1},  {u"abé", -1}, {u"ab-é", 1}, {u"x_abc", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        std::int32_t number = 99;
        EXPECT_EQ(table.FindById(number, c.text), c.number >= 0 ? 1 : 0);
        // A failed search writes -1 instead of leaving the old value, unlike the getters that
        // address a character by number.
        EXPECT_EQ(number, c.number);
    }
    std::int32_t number = 99;
    EXPECT_EQ(table.FindByName(number, u"ABC"), 1);
    EXPECT_EQ(number, 2);
    // Names are compared whole and with case, so "abc" does not find "ABC".
    EXPECT_EQ(table.FindByName(number, u"abc"), 0);
    EXPECT_EQ(number, -1);
}

TEST_F(CharacterTableTest, SelectionGoesThroughTheCallbackByFlags) {
    table.Add(3, u"c", u"Carol");
    table.SetNamePlate(3, u"carol.png");
    table.SetTextColors(3, 0xFF112233, 0xFF445566);

    EXPECT_EQ(table.SelectByNumber(3), 1);
    // The order is part of the check: colours first, then the log index, the name and the plate.
    EXPECT_EQ(calls(),
              (Calls{"SetTextColors FF112233 FF445566", "SetLogIndex 3", "SetName Carol", "SetNamePlate carol.png"}));
    std::uint32_t status = 0;
    // Setting the status replaces the whole word, including the mark left by the selection above.
    // Selecting again adds bit 0x00100000 to it, so 0x5 becomes 0x00100005, and selecting twice
    // changes nothing more.
    table.SetStatus(3, 0x5);
    EXPECT_EQ(table.SelectById(u"c_1"), 1);
    EXPECT_EQ(table.SelectByNumber(3), 1);
    EXPECT_EQ(table.GetStatus(3, status), 1);
    EXPECT_EQ(status, 0x00100005u);

    calls().clear();
    table.SetApplyColors(false);
    EXPECT_EQ(table.SelectById(u"c"), 1);
    EXPECT_EQ(calls(), (Calls{"SetLogIndex 3", "SetName Carol", "SetNamePlate carol.png"}));
    EXPECT_EQ(table.SelectById(u"cx"), 0);

    calls().clear();
    // Without the window flag a selection still succeeds and still marks the status, but no
    // callback is made. Both scene flags are now off, hence the final flags of 0.
    table.SetApplyToWindow(false);
    table.SetStatus(3, 0);
    EXPECT_EQ(table.SelectByNumber(3), 1);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(table.GetStatus(3, status), 1);
    EXPECT_EQ(status, 0x00100000u);
    EXPECT_EQ(table.GetFlags(), 0u);
}

TEST_F(CharacterTableTest, FlagSetters) {
    CCharacterTable plain;
    plain.SetUseSubVoice(true);
    // The two arguments are position, 0x20000000, and pan, 0x10000000. Each call sets both bits
    // anew, so the later (false, true) clears the position bit. The sub voice flag is 4 and the
    // colour flag 2, and these survive: 0x10000000 + 4 + 2 = 0x10000006.
    plain.SetVoiceFlags(true, false);
    EXPECT_EQ(plain.GetFlags(), 0x20000004u);
    plain.SetVoiceFlags(false, true);
    plain.SetApplyColors(true);
    EXPECT_EQ(plain.GetFlags(), 0x10000006u);
    plain.SetUseSubVoice(false);
    EXPECT_EQ(plain.GetFlags(), 0x10000002u);
}

TEST_F(CharacterTableTest, SetVoicePicksTheCharacterFromTheFileName) {
    table.Add(1, u"ab", u"AB");
    table.Add(2, u"abc", u"ABC");
    // The full path goes to the log and the voice player before the character is selected. The
    // name part "abc_001.ogg" then picks character 2, whose colours are still the defaults and
    // whose plate is empty.
    EXPECT_EQ(table.SetVoice(u"voice\\abc_001.ogg"), 1);
    EXPECT_EQ(calls(), (Calls{"SetLogVoice voice\\abc_001.ogg", "SetVoiceFile voice\\abc_001.ogg",
                              "SetTextColors FFFFFFFF FFFFFFFF", "SetLogIndex 2", "SetName ABC", "SetNamePlate "}));
    EXPECT_EQ(table.GetVoiceCharacterNumber(), 2);

    // Only the name part counts, after either separator.
    calls().clear();
    EXPECT_EQ(table.SetVoice(u"ab/x\\ab_9.ogg"), 1);
    EXPECT_EQ(table.GetVoiceCharacterNumber(), 1);
    // The directory "ab" would match character 1 if the whole path were searched. A file that
    // matches nobody still returns 1, but clears the previous voice character.
    EXPECT_EQ(table.SetVoice(u"ab/zz_9.ogg"), 1);
    EXPECT_EQ(table.GetVoiceCharacterNumber(), std::nullopt);

    // A null or empty file forgets the voice character and reaches nobody.
    table.SetVoice(u"abc.ogg");
    calls().clear();
    EXPECT_EQ(table.SetVoice(u""), 0);
    EXPECT_EQ(table.GetVoiceCharacterNumber(), std::nullopt);
    table.SetVoice(u"abc.ogg");
    calls().clear();
    EXPECT_EQ(table.SetVoice(nullptr), 0);
    EXPECT_EQ(table.GetVoiceCharacterNumber(), std::nullopt);
    EXPECT_TRUE(calls().empty());
}

TEST_F(CharacterTableTest, SetVoiceWithoutTheWindowFlagSelectsNothing) {
    table.Add(2, u"abc", u"ABC");
    // Makes 2 the voice character while the window flag is still on, so that the next call has
    // something it could change.
    table.SetVoice(u"abc.ogg");
    table.SetApplyToWindow(false);
    calls().clear();
    // Returns 0 because no character is selected, although the file has already been passed to
    // both voice callbacks.
    EXPECT_EQ(table.SetVoice(u"v/abc_1.ogg"), 0);
    EXPECT_EQ(calls(), (Calls{"SetLogVoice v/abc_1.ogg", "SetVoiceFile v/abc_1.ogg"}));
    std::uint32_t status = 0;
    table.GetStatus(2, status);
    EXPECT_EQ(status, 0x00100000u);                // from the first, selecting call only
    EXPECT_EQ(table.GetVoiceCharacterNumber(), 2); // unchanged
}

TEST_F(CharacterTableTest, SetVoicesTakesTheSubVoiceOnlyWhenAsked) {
    // Switching off selection leaves just the two voice calls per file. The first SetVoices
    // ignores the sub voice, the second uses it in place of the main one, and the third falls back
    // to the main one because the sub voice is null.
    table.SetApplyToWindow(false);
    table.SetVoices(u"main.ogg", u"sub.ogg");
    table.SetUseSubVoice(true);
    table.SetVoices(u"main.ogg", u"sub.ogg");
    table.SetVoices(u"main2.ogg", nullptr);
    EXPECT_EQ(calls(), (Calls{"SetLogVoice main.ogg", "SetVoiceFile main.ogg", "SetLogVoice sub.ogg",
                              "SetVoiceFile sub.ogg", "SetLogVoice main2.ogg", "SetVoiceFile main2.ogg"}));
}

TEST_F(CharacterTableTest, PlayReplayAndStop) {
    // No voice character: the default volume.
    EXPECT_EQ(table.PlayVoice(), 1);
    // With no voice character, replaying returns 1 without reaching the callback.
    EXPECT_EQ(table.ReplayVoice(), 1);
    EXPECT_EQ(calls(), (Calls{"PlayVoice -1"}));

    table.Add(4, u"dan", u"Dan");
    table.SetVoicePan(4, -250);
    table.SetVoicePosition(4, CharacterVoicePosition{1.5f, -2.0f, 3.0f});
    table.SetVoiceVolume(4, 700);
    table.SetApplyColors(false);
    // Makes Dan the voice character by the file name, so the settings stored for number 4 apply to
    // the plays below.
    table.SetVoice(u"dan_01.ogg");

    struct Case {
        bool tablePos, tablePan, charPos, charPan;
        Calls expected;
    };
    // Pan and position are each sent only if both the table flag and the character's own enable
    // are on, and they go out before the play call, pan first. In the last row each setting has
    // just one of its two switches on, so neither is sent.
    const Case cases[] = {
        {false, false, true, true, {"PlayVoice 700"}},
        {true, true, true, true, {"SetVoicePan -250", "SetVoicePosition 1.5 -2 3", "PlayVoice 700"}},
        {true, true, false, true, {"SetVoicePan -250", "PlayVoice 700"}},
        {true, false, true, true, {"SetVoicePosition 1.5 -2 3", "PlayVoice 700"}},
        {false, true, true, false, {"PlayVoice 700"}},
    };
    for (const Case& c : cases) {
        table.SetVoiceFlags(c.tablePos, c.tablePan);
        table.SetVoiceEnables(4, c.charPos, c.charPan);
        calls().clear();
        callback().playResult = 5;
        EXPECT_EQ(table.PlayVoice(), 5);
        EXPECT_EQ(calls(), c.expected);
    }

    calls().clear();
    EXPECT_EQ(table.ReplayVoice(), 1);
    EXPECT_EQ(calls(), (Calls{"ReplayVoice"}));

    // Muted: nothing plays, nothing replays.
    table.SetVoiceMute(4, true);
    calls().clear();
    // Muting differs in the return values: PlayVoice gives 0, while ReplayVoice still gives 1.
    EXPECT_EQ(table.PlayVoice(), 0);
    EXPECT_EQ(table.ReplayVoice(), 1);
    EXPECT_TRUE(calls().empty());

    // Stopping is passed on even though the character is muted, and it also forgets the voice
    // character.
    EXPECT_EQ(table.StopVoice(), 1);
    EXPECT_EQ(calls(), (Calls{"StopVoice"}));
    EXPECT_EQ(table.GetVoiceCharacterNumber(), std::nullopt);
}

TEST_F(CharacterTableTest, VoiceCharacterIsForgottenByDeleteClearAndReset) {
    table.Add(1, u"a", u"A");
    table.Add(2, u"b", u"B");
    // Sets the voice character again before each action, since the action before has cleared it.
    // This needs character 2 in the table every time, so Clear has to be the last action tried.
    const auto check = [&](auto action) {
        table.SetVoice(u"b_1.ogg");
        ASSERT_EQ(table.GetVoiceCharacterNumber(), 2);
        action();
        EXPECT_EQ(table.GetVoiceCharacterNumber(), std::nullopt);
    };
    check([&] { table.ResetVoiceCharacter(); });
    check([&] { table.Delete(1); }); // any deletion, not only the voice's
    // Puts character 1 back, so that the next Add replaces an existing entry and does not merely
    // append one.
    table.Add(1, u"a", u"A");
    check([&] { table.Add(1, u"a", u"A"); }); // replacing deletes
    check([&] { table.Clear(); });
    EXPECT_TRUE(table.GetCharacters().empty());
}

TEST(CharacterTable, CallbackHolder) {
    // The scene flags matter here: with the window flag on, selecting a character needs the
    // callback. A table built without one therefore throws on selection and on play instead of
    // skipping the calls.
    CCharacterTable table(CCharacterTable::kSceneFlags);
    EXPECT_EQ(table.SetSceneCallback(smart_ptr<ICharacterCallback>()), 0);
    try {
        table.GetSceneCallback();
        FAIL() << "no exception";
    } catch (const smart_ptr_exception& e) {
        EXPECT_EQ(e.GetCode(), 1u);
    }
    table.Add(1, u"a", u"A");
    EXPECT_THROW(table.SelectByNumber(1), smart_ptr_exception);
    EXPECT_THROW(table.PlayVoice(), smart_ptr_exception);

    smart_ptr<RecordingCharacterCallback> recorder(new RecordingCharacterCallback);
    EXPECT_EQ(table.SetSceneCallback(recorder), 1);
    EXPECT_EQ(&table.GetSceneCallback(), recorder.GetPointer());
    // A null callback is refused and the current one stays in place.
    EXPECT_EQ(table.SetSceneCallback(smart_ptr<ICharacterCallback>()), 0);
    EXPECT_EQ(&table.GetSceneCallback(), recorder.GetPointer());
}

// Saves into a reset archive and copies out the bytes up to its final position.
std::vector<std::uint8_t> CharacterTableBytes(CCharacterTable& table) {
    CMemoryArchive archive;
    archive.Reset();
    EXPECT_EQ(table.Save(archive), 1);
    const std::uint8_t* p = archive.GetBuffer().GetPointer();
    return std::vector<std::uint8_t>(p, p + archive.GetPosition());
}

// Prepares the archive for loading. An empty input still allocates one byte and skips the copy.
void CharacterLoadableArchive(CMemoryArchive& archive, const std::vector<std::uint8_t>& bytes) {
    archive.GetBuffer().Allocate(static_cast<std::int64_t>(bytes.empty() ? 1 : bytes.size()));
    if (!bytes.empty())
        std::memcpy(archive.GetBuffer().GetPointer(), bytes.data(), bytes.size());
    archive.SetMode(0);
}

std::vector<std::uint8_t> CharacterHexBytes(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Made with:
// python3 -c "import struct
// def ws(s): b=s.encode('utf-16-le')+b'\0\0'; return struct.pack('<I',len(b))+b
// def ch(n,i,nm,pl,cb,ce,st,pan,v,x,y,z):
//     return struct.pack('<i',n)+ws(i)+ws(nm)+ws(pl)+struct.pack('<IIIiIfff',cb,ce,st,pan,v,x,y,z)
// print((struct.pack('<II',3,2)+ch(1,'abc','Alice','plate.png',0xFF102030,0x80405060,0x12,-300,0xB00001F4,
//     1.5,-2.25,3.0)+ch(7,'\u540d','','',0xFFFFFFFF,0xFFFFFFFF,0,0,0x3000FFFF,0,0,0)).hex())"
const char kTwoCharactersHex[] =
    "0300000002000000010000000800000061006200630000000c00000041006c0069006300650000001400000070006c006100740065"
    "002e0070006e0067000000302010ff6050408012000000d4fefffff40100b00000c03f000010c00000404007000000040000000d54"
    "0000020000000000020000000000ffffffffffffffff0000000000000000ffff0030000000000000000000000000";

void FillTwoCharacters(CCharacterTable& table) {
    table.Add(1, u"abc", u"Alice");
    table.SetNamePlate(1, u"plate.png");
    table.SetTextColors(1, 0xFF102030, 0x80405060);
    table.SetStatus(1, 0x12);
    table.SetVoicePan(1, -300);
    // Volume 500 is 0x1F4. With the mute bit and the two enables that are on from the start, the
    // stored voice word becomes 0xB00001F4.
    table.SetVoiceVolume(1, 500);
    table.SetVoiceMute(1, true);
    table.SetVoicePosition(1, CharacterVoicePosition{1.5f, -2.25f, 3.0f});
    table.Add(7, u"名", u"");
}

TEST(CharacterTable, SavedBytesMatchTheIndependentEncoding) {
    CCharacterTable table(CCharacterTable::kSceneFlags);
    FillTwoCharacters(table);
    EXPECT_EQ(CharacterTableBytes(table), CharacterHexBytes(kTwoCharactersHex));

    CCharacterTable back(0);
    // The old character and the flags of 0 must both be gone after loading: Load replaces the
    // contents and does not add to them.
    back.Add(99, u"old", u"Old");
    CMemoryArchive archive;
    CharacterLoadableArchive(archive, CharacterHexBytes(kTwoCharactersHex));
    EXPECT_EQ(back.Load(archive), 1);
    EXPECT_EQ(back.GetFlags(), 3u);
    EXPECT_EQ(CharacterNumbers(back), (std::vector<std::int32_t>{1, 7}));
    const CCharacterItem& alice = back.GetCharacters()[0];
    EXPECT_EQ(alice.GetId(), u"abc");
    EXPECT_EQ(alice.GetName(), u"Alice");
    EXPECT_EQ(alice.GetPlate(), u"plate.png");
    EXPECT_EQ(alice.GetColorBegin(), 0xFF102030u);
    EXPECT_EQ(alice.GetColorEnd(), 0x80405060u);
    EXPECT_EQ(alice.GetStatus(), 0x12u);
    EXPECT_EQ(alice.GetPan(), -300);
    EXPECT_EQ(alice.GetVoice(), 0xB00001F4u);
    EXPECT_EQ(alice.GetPosition().y, -2.25f);
    EXPECT_EQ(back.GetCharacters()[1].GetId(), u"名");
    EXPECT_EQ(CharacterTableBytes(back), CharacterHexBytes(kTwoCharactersHex));
}

TEST_F(CharacterTableTest, LoadForgetsTheVoiceCharacter) {
    table.Add(1, u"a", u"A");
    // The bytes are taken before a voice is set and the same character 1 is in them, yet loading
    // still forgets the voice character.
    std::vector<std::uint8_t> bytes = CharacterTableBytes(table);
    table.SetVoice(u"a.ogg");
    ASSERT_EQ(table.GetVoiceCharacterNumber(), 1);
    CMemoryArchive archive;
    CharacterLoadableArchive(archive, bytes);
    EXPECT_EQ(table.Load(archive), 1);
    EXPECT_EQ(table.GetVoiceCharacterNumber(), std::nullopt);
}

TEST(CharacterTable, DamagedDataIsRefusedAndTheTableKept) {
    std::vector<std::uint8_t> good = CharacterHexBytes(kTwoCharactersHex);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::uint8_t> crafted = {0x01, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
    // Zeros follow the header, so there is data to read and it is the announced count of
    // 0x7FFFFFFF that cannot be met.
    crafted.resize(64, 0);
    std::vector<std::uint8_t> oneMore = good;
    oneMore[4] = 3; // three characters announced, two stored
    std::vector<std::uint8_t> truncated(good.begin(), good.end() - 5);
    std::vector<std::uint8_t> badLength = good;
    // Offset 12 follows the flags, the count and the first number, 4 bytes each. A length of 0xF0
    // is 240 bytes, more than the 128 that come after it.
    badLength[12] = 0xF0; // the first id's length runs past the end
    const Case cases[] = {
        {"crafted count", crafted},   {"one more than stored", oneMore},  {"truncated", truncated},
        {"string length", badLength}, {"header only half", {0x03, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The flags differ from those in the damaged data, so a load that stored the header before
        // failing would show up in the checks after the exception.
        CCharacterTable table(0x10000000);
        table.Add(42, u"keep", u"Kept");
        CMemoryArchive archive;
        CharacterLoadableArchive(archive, c.bytes);
        EXPECT_THROW(table.Load(archive), IException);
        EXPECT_EQ(table.GetFlags(), 0x10000000u);
        EXPECT_EQ(CharacterNumbers(table), (std::vector<std::int32_t>{42}));
    }
}

} // namespace
