/*
 * Checks CSettingSet apart from any file: a fake document made from text supplies a row reader,
 * LoadWith runs it over the table rows, and the stored values are then read back as raw bytes.
 * Rows fall back to their defaults or fail, and a failed row makes the load return false without
 * stopping it, which is why several tests look at the other items after a failure. Later tests
 * overwrite single values and go through the two adapters, one that reads integers by item number,
 * as the worker pool does, and one that reads texts by key name. The last test also covers the log
 * form.
 */
#include "app/settings/setting_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/settings/setting_tables.h"
#include "core/errors/exception.h"
#include "core/threads/task_pool.h"
#include "tests/app/settings/setting_test_support.h"

namespace {

// Mixes the cases the system test needs: a plain key next to its 64-bit form, a log level out of
// range, a hexadecimal number, a resolution by name and one by numbers. Keys left out have to take
// their defaults.
const std::u16string kSystemFile = u"[BaseSystem]\n"
                                   u"DataSubDirectory=TRUE\n"
                                   u"UserDataDirectory=save32\n"
                                   u"UserDataDirectory64bit=save64\n"
                                   u"ScriptDirectory=scr\n"
                                   u"[SystemDebug]\n"
                                   u"DebugLogLevel=11\n"
                                   u"PermitResetStatus=no\n"
                                   u"[GameSystem]\n"
                                   u"GameGUID=0badf00d-0001-0002-0304-05060708090a\n"
                                   u"GameKey=KEY-0001\n"
                                   u"Title=ゲーム\n"
                                   u"Version=1.0\n"
                                   u"GroupName=Group\n"
                                   u"Copyright=(c) Group\n"
                                   u"[GraphicStatus]\n"
                                   u"MipMapVRAM=0x10000\n"
                                   u"PrimaryResolution=hdtv\n"
                                   u"SecondaryResolution=1024,600\n";

// Reads up to the terminator. A null pointer becomes an empty text, so after a failed lookup the
// test goes on instead of crashing.
std::u16string Text(const CSettingSet& set, std::uint32_t item) {
    const unsigned char* p = nullptr;
    EXPECT_TRUE(set.GetValuePointer(item, &p));
    return p == nullptr ? std::u16string() : TerminatedText(p);
}

// Picks one little-endian 32-bit word of a value. Switches use word 0, points use 0 for x and 1
// for y, and a GUID has words 0 to 3; a higher number would read past the value.
std::uint32_t Word(const CSettingSet& set, std::uint32_t item, int word = 0) {
    const unsigned char* p = nullptr;
    EXPECT_TRUE(set.GetValuePointer(item, &p));
    return p == nullptr ? 0 : static_cast<std::uint32_t>(ValueLe(p + 4 * word, 4));
}

// Integer items take 8 bytes and are signed, so a default such as -1 only comes out right when all
// 8 are read.
std::int64_t Integer(const CSettingSet& set, std::uint32_t item) {
    const unsigned char* p = nullptr;
    EXPECT_TRUE(set.GetValuePointer(item, &p));
    return p == nullptr ? 0 : static_cast<std::int64_t>(ValueLe(p, 8));
}

// Tells an item with a value from one without. A row inside the set that is empty shows itself by
// an exception with code 1, while a number outside the set returns false; both end up as false
// here.
bool HasValue(const CSettingSet& set, std::uint32_t item) {
    const unsigned char* p = nullptr;
    try {
        return set.GetValuePointer(item, &p) && p != nullptr;
    } catch (const smart_ptr_exception& e) {
        EXPECT_EQ(e.GetCode(), 1u);
        return false;
    }
}

TEST(SettingSet, SystemSetReadsEveryTypeAndTakesDefaultsForMissingKeys) {
    const FakeSettingsDocument doc = FakeSettingsDocument::FromText(kSystemFile);
    CSettingSet set(SystemSettingDefs, 0, kSystemSettingEnd);
    ASSERT_TRUE(set.LoadWith(doc.Reader()));
    using namespace system_setting;
    EXPECT_EQ(Word(set, DataSubDirectory), 1u);
    // The file has save32 under the plain key and save64 under the 64-bit key, and the latter is
    // taken.
    EXPECT_EQ(Text(set, UserDataDirectory), u"save64");
    EXPECT_EQ(Text(set, PluginDirectory), u"plugin");
    EXPECT_EQ(Text(set, ScriptDirectory), u"scr");
    EXPECT_EQ(Text(set, MountExecuteDirectory), u"system");
    // The file says 11, which is out of range, so the item gets its default of -1 and the load
    // still succeeds.
    EXPECT_EQ(Integer(set, DebugLogLevel), -1);
    // The word "no" does not switch the item off; it reads as 1.
    EXPECT_EQ(Word(set, PermitResetStatus), 1u);
    EXPECT_EQ(Word(set, PermitDebugMode), 0u);
    EXPECT_EQ(Text(set, InitializeConfigFile), u"init.ini");
    EXPECT_EQ(Text(set, UserSettingFile), u"global.dat");
    EXPECT_EQ(Text(set, BeginScriptFile), u"main.spt");
    EXPECT_EQ(Text(set, NetScriptConfigFile), u"");
    EXPECT_EQ(Word(set, GameGUID, 0), 0x0badf00du);
    // The second and third GUID fields are 16 bits each and share this word: 0001 sits in the low
    // half and 0002 in the high half, giving 0x00020001.
    EXPECT_EQ(Word(set, GameGUID, 1), 0x00020001u);
    EXPECT_EQ(Text(set, Title), u"ゲーム");
    EXPECT_EQ(Text(set, Copyright), u"(c) Group");
    EXPECT_EQ(Integer(set, MipMapVRAM), 0x10000);
    EXPECT_EQ(Integer(set, MipMapMinSize), 256);
    // Names of resolutions are matched in lower case too; hdtv stands for 1280 by 720.
    EXPECT_EQ(Word(set, PrimaryResolution, 0), 1280u);
    EXPECT_EQ(Word(set, PrimaryResolution, 1), 720u);
    EXPECT_EQ(Word(set, SecondaryResolution, 0), 1024u);
    EXPECT_EQ(Word(set, SecondaryResolution, 1), 600u);
    // A resolution that is missing from the file becomes 0, not an error.
    EXPECT_EQ(Word(set, TeriaryResolution, 0), 0u);
    EXPECT_EQ(Word(set, RecodePictureLog), 1u);
    EXPECT_EQ(Word(set, RecordSoundLog), 0u);
    // After a good load, the rows without a value are exactly the section headers.
    for (std::uint32_t item = 0; item < kSystemSettingEnd; ++item)
        EXPECT_EQ(HasValue(set, item), SystemSettingDefs[item].type != SettingType::Section) << item;
}

TEST(SettingSet, SystemSetWithoutAGuidGetsTheZeroGuid) {
    FakeSettingsDocument doc = FakeSettingsDocument::FromText(kSystemFile);
    // Only the five text keys of this section are required. The GUID may be missing, and all four
    // of its words are then 0.
    doc.Erase(u"GameSystem", u"GameGUID");
    CSettingSet set(SystemSettingDefs, 0, kSystemSettingEnd);
    ASSERT_TRUE(set.LoadWith(doc.Reader()));
    for (int w = 0; w < 4; ++w)
        EXPECT_EQ(Word(set, system_setting::GameGUID, w), 0u);
}

TEST(SettingSet, EachRequiredSystemKeyMissingOrEmptyFailsTheLoad) {
    for (const char16_t* key : {u"GameKey", u"Title", u"Version", u"GroupName", u"Copyright"}) {
        for (bool empty : {false, true}) {
            const std::u16string wide(key);
            // The key names are ASCII, so narrowing them unit by unit is enough to show in a
            // failure message which case was running.
            SCOPED_TRACE(std::string(empty ? "empty " : "missing ") + std::string(wide.begin(), wide.end()));
            FakeSettingsDocument doc = FakeSettingsDocument::FromText(kSystemFile);
            if (empty)
                doc.Set(u"GameSystem", key, u"");
            else
                doc.Erase(u"GameSystem", key);
            // A fresh set for each case, so no value from an earlier load can hide a row that
            // failed.
            CSettingSet set(SystemSettingDefs, 0, kSystemSettingEnd);
            EXPECT_FALSE(set.LoadWith(doc.Reader()));
            // Every other row is still read.
            int withoutValue = 0;
            for (std::uint32_t item = 0; item < kSystemSettingEnd; ++item)
                if (SystemSettingDefs[item].type != SettingType::Section && !HasValue(set, item))
                    ++withoutValue;
            // Exactly one row, the one spoiled above, has no value; a failure does not carry over
            // to other rows.
            EXPECT_EQ(withoutValue, 1);
            EXPECT_EQ(Text(set, system_setting::ScriptDirectory), u"scr");
        }
    }
    // The keys must sit in their own section.
    FakeSettingsDocument doc = FakeSettingsDocument::FromText(kSystemFile);
    // The key is still in the document, but under another section, and that has to count as
    // missing.
    doc.Erase(u"GameSystem", u"Title").Set(u"BaseSystem", u"Title", u"t");
    CSettingSet set(SystemSettingDefs, 0, kSystemSettingEnd);
    EXPECT_FALSE(set.LoadWith(doc.Reader()));
}

TEST(SettingSet, EmptyInitialisationFileGivesEveryDefault) {
    const FakeSettingsDocument doc;
    CSettingSet set(InitSettingDefs, 0, kInitSettingEnd);
    // This succeeds because each row of this table that holds a value also has a default, unlike
    // the system table with its required keys.
    ASSERT_TRUE(set.LoadWith(doc.Reader()));
    using namespace init_setting;
    EXPECT_EQ(Integer(set, DrawFPS), 60);
    EXPECT_EQ(Integer(set, SamplingRate), 44100);
    EXPECT_EQ(Integer(set, SampleBitCount), 16);
    EXPECT_EQ(Integer(set, Channels), 2);
    EXPECT_EQ(Integer(set, AspectStretchMode), 2);
    EXPECT_EQ(Integer(set, TextureMagFilter), 1);
    EXPECT_EQ(Text(set, VideoRenderer), u"direct3d");
    EXPECT_EQ(Text(set, TextFontPriority), u"ゴシック,Gothic,明朝");
    EXPECT_EQ(Word(set, StopScreenSaver), 1u);
    EXPECT_EQ(Word(set, UseAnyTextFont), 1u);
    EXPECT_EQ(Word(set, StickyFocus), 1u);
    EXPECT_EQ(Word(set, UseMipMapTexture), 1u);
    EXPECT_EQ(Word(set, ForceWindowMode), 0u);
    EXPECT_EQ(Word(set, QuaternaryScreen, 0), 0u);
    EXPECT_EQ(Word(set, SoundDeviceGUID, 0), 0u);
    // Guards the table as a whole: a new row without a usable default would fail here under its
    // item number.
    for (std::uint32_t item = 0; item < kInitSettingEnd; ++item)
        EXPECT_EQ(HasValue(set, item), InitSettingDefs[item].type != SettingType::Section) << item;
}

TEST(SettingSet, InitialisationValuesOutOfRange) {
    const FakeSettingsDocument doc = FakeSettingsDocument::FromText(u"[Graphics]\n"
                                                                    u"DrawFPS=200\n"
                                                                    u"RenderThreadCount=50\n"
                                                                    u"TextureBitCount=129\n"
                                                                    u"PrimaryWindow=1280, 720\n"
                                                                    u"[Sound]\n"
                                                                    u"Channels=9\n"
                                                                    u"SamplingRate=48000\n"
                                                                    u"DrawFPS=30\n");
    CSettingSet set(InitSettingDefs, 0, kInitSettingEnd);
    ASSERT_TRUE(set.LoadWith(doc.Reader()));
    using namespace init_setting;
    // 200 is too high, so the default 60 is used. The DrawFPS=30 further down belongs to [Sound]
    // and must not be picked up in its place.
    EXPECT_EQ(Integer(set, DrawFPS), 60);
    // This value and the next one are kept just as written; not each large number is replaced by a
    // default.
    EXPECT_EQ(Integer(set, RenderThreadCount), 50);
    EXPECT_EQ(Integer(set, TextureBitCount), 129);
    // 9 channels are out of range and become the default 2, while the sampling rate of 48000 next
    // to it is accepted.
    EXPECT_EQ(Integer(set, Channels), 2);
    EXPECT_EQ(Integer(set, SamplingRate), 48000);
    EXPECT_EQ(Word(set, PrimaryWindow, 0), 1280u);
    // The blank after the comma makes the second number read as 0. Compare 1024,600 in the system
    // text, which has no blank and gives both numbers.
    EXPECT_EQ(Word(set, PrimaryWindow, 1), 0u);
}

TEST(SettingSet, FailedRowLeavesItsItemWithoutAValue) {
    // One number where two are needed breaks the row. That is treated more strictly than a number
    // out of range, which would only bring back the default.
    const FakeSettingsDocument doc = FakeSettingsDocument::FromText(u"[Graphics]\nPrimaryScreen=1280\n");
    CSettingSet set(InitSettingDefs, 0, kInitSettingEnd);
    EXPECT_FALSE(set.LoadWith(doc.Reader()));
    EXPECT_FALSE(HasValue(set, init_setting::PrimaryScreen));
    // The neighbouring row is not in the document and still gets its default, so reading went on
    // after the failure.
    EXPECT_TRUE(HasValue(set, init_setting::SecondaryScreen));
    const unsigned char* p = nullptr;
    // The item number is valid but its value is missing, so the call throws; false is kept for
    // numbers outside the set.
    EXPECT_THROW(set.GetValuePointer(init_setting::PrimaryScreen, &p), smart_ptr_exception);
}

TEST(SettingSet, NetworkScriptSetNeedsItsSignKeyFile) {
    FakeSettingsDocument doc = FakeSettingsDocument::FromText(u"[ScriptInfo]\n"
                                                              u"SignKeyFile=sign.key\n"
                                                              u"IsCheckOnRun=1\n"
                                                              u"[ServerList]\n"
                                                              u"PortNum=0x50\n"
                                                              u"HostName=scripts.example\n");
    CSettingSet set(NetSettingDefs, 0, kNetSettingEnd);
    ASSERT_TRUE(set.LoadWith(doc.Reader()));
    using namespace net_script_setting;
    EXPECT_EQ(Text(set, SignKeyFile), u"sign.key");
    // From here on, values absent from the text are defaults. SignKeyFile has none, which the
    // second half of the test relies on.
    EXPECT_EQ(Text(set, FileExtension), u".nspt");
    EXPECT_EQ(Word(set, IsCheckOnRun), 1u);
    EXPECT_EQ(Integer(set, PortNum), 80);
    EXPECT_EQ(Text(set, HostName), u"scripts.example");
    EXPECT_EQ(Text(set, Protocol), u"http");
    EXPECT_EQ(Text(set, UserAgent), u"Odalin Script Loader");
    EXPECT_EQ(Text(set, RequestMethod), u"get");
    EXPECT_EQ(Text(set, FilePath), u"list.xml");

    doc.Erase(u"ScriptInfo", u"SignKeyFile");
    // Uses a new set, since the first one already holds a key file name from its own load.
    CSettingSet without(NetSettingDefs, 0, kNetSettingEnd);
    EXPECT_FALSE(without.LoadWith(doc.Reader()));
}

TEST(SettingSet, RowsOfUnknownTypeFailAndEveryRowIsStillRead) {
    // Types 14 and 0 are not known to the set. They stand between a section and a good row, so the
    // test can see whether the rows after them are still reached.
    SettingDef rows[4] = {
        {SettingType::Section, u"S", 0, 0, {.text = u"S"}},
        {static_cast<SettingType>(14), u"Odd", 0, 0, {.number = 0}},
        {static_cast<SettingType>(0), u"Zero", 0, 0, {.number = 0}},
        {SettingType::Integer, u"N", 0, 0, {.number = 7}},
    };
    int reads = 0;
    const FakeSettingsDocument doc;
    // Wraps the fake reader only to count its calls; the reading itself is passed on unchanged.
    const SettingRowReader counting = [&](SettingValue& v, const char16_t* section, const SettingDef& row,
                                          SettingType type) {
        ++reads;
        return doc.Reader()(v, section, row, type);
    };
    // The end number is exclusive: 0 to 4 covers rows 0 to 3.
    CSettingSet set(rows, 0, 4);
    EXPECT_FALSE(set.LoadWith(counting));
    // Only the integer row gets as far as the reader. The section row needs no value, and rows of
    // unknown type are turned down before the reader is asked.
    EXPECT_EQ(reads, 1);
    EXPECT_FALSE(HasValue(set, 1));
    EXPECT_FALSE(HasValue(set, 2));
    std::uint32_t n = 0;
    // Row 3 comes after both bad rows and still received its default 7.
    ASSERT_TRUE(set.GetInt32(3, &n));
    EXPECT_EQ(n, 7u);
}

TEST(SettingSet, ItemNumbersOutsideTheSetChangeNothing) {
    CSettingSet set(InitSettingDefs, 0, kInitSettingEnd);
    ASSERT_TRUE(set.LoadWith(FakeSettingsDocument().Reader()));
    const unsigned char* p = nullptr;
    std::uint32_t v = 5;
    // 64 zero bytes are enough for an integer, a point or a GUID, so the item number is what gets
    // the call refused, not the size.
    const unsigned char bytes[64] = {};
    // The end number itself is the first one outside the set; the largest 32-bit number would show
    // a range check that overflows.
    for (std::uint32_t item : {kInitSettingEnd, kInitSettingEnd + 1, 0xFFFFFFFFu}) {
        EXPECT_FALSE(set.GetValuePointer(item, &p));
        EXPECT_FALSE(set.GetInt32(item, &v));
        EXPECT_FALSE(set.SetValue(item, bytes, sizeof bytes));
    }
    // Refused calls must leave the caller's variables as they were.
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(v, 5u);
}

TEST(SettingSet, GetInt32ReadsOnlyIntegerItems) {
    const FakeSettingsDocument doc = FakeSettingsDocument::FromText(u"[Graphics]\n"
                                                                    u"DeviceAdapterNum=0x123456789\n");
    CSettingSet set(InitSettingDefs, 0, kInitSettingEnd);
    ASSERT_TRUE(set.LoadWith(doc.Reader()));
    std::uint32_t v = 0;
    ASSERT_TRUE(set.GetInt32(init_setting::DeviceAdapterNum, &v));
    EXPECT_EQ(v, 0x23456789u);
    ASSERT_TRUE(set.GetInt32(init_setting::DrawFPS, &v));
    EXPECT_EQ(v, 60u);
    v = 9;
    // One item of each other kind: a section, a text, a switch, a point and a GUID. Each returns
    // false, even the section, for which GetValuePointer throws.
    for (std::uint32_t item : {init_setting::Graphics, init_setting::VideoRenderer, init_setting::SoftwareVertex,
                               init_setting::PrimaryWindow, init_setting::SoundDeviceGUID})
        EXPECT_FALSE(set.GetInt32(item, &v)) << item;
    EXPECT_EQ(v, 9u);
}

TEST(SettingSet, ItemsWithoutAValueRaiseBeforeTheFirstLoad) {
    CSettingSet set(InitSettingDefs, 0, kInitSettingEnd);
    std::uint32_t v = 0;
    // A new set knows its rows but has no values, not even defaults; those arrive with the first
    // load.
    EXPECT_THROW(set.GetInt32(init_setting::DrawFPS, &v), smart_ptr_exception);
    const unsigned char* p = nullptr;
    EXPECT_THROW(set.GetValuePointer(init_setting::VideoRenderer, &p), smart_ptr_exception);
}

TEST(SettingSet, SetValueReplacesStringsAndOverwritesFixedValues) {
    CSettingSet set(InitSettingDefs, 0, kInitSettingEnd);
    ASSERT_TRUE(set.LoadWith(FakeSettingsDocument().Reader()));
    using namespace init_setting;

    // Longer than the default "direct3d", so the set has to replace the stored text and cannot
    // write over it in place.
    const char16_t longer[] = u"software renderer";
    unsigned char text[sizeof longer];
    // Writes each unit low byte first, the form in which texts are stored. The loop includes the
    // terminator, which makes 18 units or 36 bytes.
    for (std::size_t i = 0; i < std::size(longer); ++i) {
        text[2 * i] = static_cast<unsigned char>(longer[i] & 0xFF);
        text[2 * i + 1] = static_cast<unsigned char>(longer[i] >> 8);
    }
    ASSERT_TRUE(set.SetValue(VideoRenderer, text, sizeof text));
    EXPECT_EQ(Text(set, VideoRenderer), u"software renderer");
    // A text that is not whole, or has no terminator, is refused.
    EXPECT_FALSE(set.SetValue(VideoRenderer, text, sizeof text - 1));
    // 34 bytes are whole units, but the terminator is cut off, so the text has no end. The call
    // before, with 35 bytes, splits a unit in half.
    EXPECT_FALSE(set.SetValue(VideoRenderer, text, sizeof text - 2));
    EXPECT_FALSE(set.SetValue(VideoRenderer, text, 0));
    EXPECT_FALSE(set.SetValue(VideoRenderer, nullptr, 4));
    // None of the refused calls may have changed the text, not even in part.
    EXPECT_EQ(Text(set, VideoRenderer), u"software renderer");

    // The first 8 bytes are the number 30, low byte first. The two 0xEE bytes after them are
    // surplus and must not end up in the set.
    const unsigned char fps[10] = {30, 0, 0, 0, 0, 0, 0, 0, 0xEE, 0xEE};
    // An integer needs 8 bytes; 7 are refused as a whole and the old 60 stays.
    EXPECT_FALSE(set.SetValue(DrawFPS, fps, 7));
    EXPECT_EQ(Integer(set, DrawFPS), 60);
    // A buffer that is too long is accepted, but only the first 8 bytes are used.
    ASSERT_TRUE(set.SetValue(DrawFPS, fps, sizeof fps));
    EXPECT_EQ(Integer(set, DrawFPS), 30);
    EXPECT_EQ(Integer(set, RefreshRate), 0); // the neighbour is untouched

    // Section headers hold no value to overwrite.
    EXPECT_FALSE(set.SetValue(Sound, fps, sizeof fps));
}

TEST(SettingSetIntegerReader, WorkerPoolSizedFromRenderThreadCount) {
    struct Case {
        const char16_t* count;
        std::int32_t value;
        bool primary;
        bool secondary;
    };
    // The cases lie around the points where pools appear: 1 thread creates neither, 3 create only
    // the primary pool, and 4 create both.
    for (const Case& c : {Case{u"1", 1, false, false}, Case{u"4", 4, true, true}, Case{u"3", 3, true, false}}) {
        const FakeSettingsDocument doc =
            FakeSettingsDocument::FromText(std::u16string(u"[Graphics]\nRenderThreadCount=") + c.count + u"\n");
        smart_ptr<CSettingSet> set(new CSettingSet(InitSettingDefs, 0, kInitSettingEnd));
        ASSERT_TRUE(set->LoadWith(doc.Reader()));
        CSettingSetIntegerReader reader(set);
        std::int32_t v = 0;
        // Checks the reader by itself first, so that a wrong count is not mistaken for a fault in
        // the pool.
        ASSERT_TRUE(reader.GetIntegerItem(kInitSettingRenderThreadCount, v));
        EXPECT_EQ(v, c.value);
        // Declared after the reader, so it is destroyed first and the pointer given to Initialize
        // stays valid for the pool's whole life.
        CWorkerPool pool;
        pool.Initialize(&reader);
        EXPECT_EQ(pool.GetPrimaryPool() != nullptr, c.primary);
        EXPECT_EQ(pool.GetSecondaryPool() != nullptr, c.secondary);
    }
}

TEST(SettingSetIntegerReader, AbsentItemsReadAsFalse) {
    std::int32_t v = 3;
    // A reader around a null set is allowed and answers false for the item asked.
    CSettingSetIntegerReader none{smart_ptr<CSettingSet>()};
    EXPECT_FALSE(none.GetIntegerItem(kInitSettingRenderThreadCount, v));
    smart_ptr<CSettingSet> unloaded(new CSettingSet(InitSettingDefs, 0, kInitSettingEnd));
    CSettingSetIntegerReader reader(unloaded);
    // The set itself throws for an item without a value. The reader turns that into false, so its
    // callers need no exception handling.
    EXPECT_FALSE(reader.GetIntegerItem(kInitSettingRenderThreadCount, v));
    // The reader shares this set, so it sees the values as soon as they are loaded.
    ASSERT_TRUE(unloaded->LoadWith(FakeSettingsDocument().Reader()));
    EXPECT_FALSE(reader.GetIntegerItem(init_setting::VideoRenderer, v));
    EXPECT_FALSE(reader.GetIntegerItem(kInitSettingEnd, v));
    EXPECT_EQ(v, 3);
    EXPECT_TRUE(reader.GetIntegerItem(kInitSettingRenderThreadCount, v));
    // 0 is the default here and comes with a true result, which sets it apart from the false
    // answers above.
    EXPECT_EQ(v, 0);
}

} // namespace

TEST(SettingSet, NamedReaderAndTheLogFormHideSecrets) {
    FakeSettingsDocument doc = FakeSettingsDocument::FromText(u"[ScriptInfo]\n"
                                                              u"SignKeyFile=sign.key\n"
                                                              u"NetKeyString=net-key-4711\n"
                                                              u"IsCheckOnRun=1\n"
                                                              u"[ServerList]\n"
                                                              u"PortNum=8080\n"
                                                              u"HostName=scripts.example\n"
                                                              u"UserName=player-login\n"
                                                              u"Password=hunter2-secret\n"
                                                              u"AllowBasicAuth=1\n");
    smart_ptr<CSettingSet> set(new CSettingSet(NetSettingDefs, 0, kNetSettingEnd));
    ASSERT_TRUE(set->LoadWith(doc.Reader()));
    CSettingSetNamedReader reader(set);
    // Covers each form of answer: integers as decimal digits, switches as 1, texts as stored, and
    // defaults for keys not in the document. Password comes back in full, because only the log
    // form hides it.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"PortNum", u"8080"},
        {u"IsCheckOnRun", u"1"},
        {u"AllowBasicAuth", u"1"},
        {u"HostName", u"scripts.example"},
        {u"Password", u"hunter2-secret"},
        {u"FileExtension", u".nspt"},
        {u"QueryString", u""},
    };
    for (const auto& [name, expected] : cases) {
        std::u16string t;
        // An empty text, as for QueryString, still returns true, since the setting exists.
        EXPECT_TRUE(reader.GetSettingText(name, t));
        EXPECT_EQ(t, expected);
    }
    std::u16string t = u"unchanged";
    // A section name is not a setting, and key names must match in case, so "hostname" does not
    // find HostName. Both calls leave the text alone.
    EXPECT_FALSE(reader.GetSettingText(u"ServerList", t));
    EXPECT_FALSE(reader.GetSettingText(u"hostname", t));
    EXPECT_EQ(t, u"unchanged");
    EXPECT_FALSE(CSettingSetNamedReader(smart_ptr<CSettingSet>()).GetSettingText(u"HostName", t));

    const std::u16string log = set->FormatForLog();
    EXPECT_NE(log.find(u"[ServerList]\n"), std::u16string::npos);
    EXPECT_NE(log.find(u"HostName=scripts.example\n"), std::u16string::npos);
    EXPECT_NE(log.find(u"PortNum=8080\n"), std::u16string::npos);
    // Hidden values become eight asterisks whatever their length, so the log does not tell how
    // long they are.
    EXPECT_NE(log.find(u"NetKeyString=********\n"), std::u16string::npos);
    EXPECT_NE(log.find(u"UserName=********\n"), std::u16string::npos);
    EXPECT_NE(log.find(u"Password=********\n"), std::u16string::npos);
    // Searches the whole log and not just the masked lines, so a secret that slips out under
    // another key is found as well.
    for (const char16_t* secret : {u"net-key-4711", u"player-login", u"hunter2-secret"})
        EXPECT_EQ(log.find(secret), std::u16string::npos);
}
