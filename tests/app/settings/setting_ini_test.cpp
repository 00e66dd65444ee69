/*
 * Checks how setting sets are built from ini files on disk. The tests write their files into a
 * folder of their own, let CIniDocument parse them and read the stored values back through
 * pointers into the resulting set. The sets form a chain: the system set has to exist first,
 * because it holds the names of the files from which the initialisation set and the net script set
 * are then loaded. The first two tests work one level lower and read single rows straight from a
 * document, without a set.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/settings/setting_ini.h"
#include "app/settings/setting_tables.h"
#include "core/debug/problem_report.h"
#include "core/errors/exception.h"
#include "files/ini/ini_document.h"
#include "tests/app/settings/setting_test_support.h"

namespace {

namespace fs = std::filesystem;

// Turns each byte into one UTF-16 unit, which is a correct conversion for ASCII only, so file
// texts and folder paths passed through here have to be ASCII.
std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// A system information file with every required key.
std::string SystemText(const std::string& initFile, const std::string& netFile) {
    // Both dispatcher keys are present so that a test can tell which one wins. The text ends
    // inside [GraphicStatus], so a line that a test appends lands in that section.
    return "[BaseSystem]\n"
           "DLLMainDispatcher=plugin.dll\n"
           "DLLMainDispatcher64bit=plugin64.dll\n"
           "[SettingFileName]\n"
           "InitializeConfigFile=" +
           initFile +
           "\n"
           "NetScriptConfigFile=" +
           netFile +
           "\n"
           "[GameSystem]\n"
           "GameGUID=01234567-89ab-cdef-0123-456789abcdef\n"
           "GameKey=key\n"
           "Title=\"A Title\"\n"
           "Version=1.0\n"
           "GroupName=Group\n"
           "Copyright=(c)\n"
           "[GraphicStatus]\n"
           "PrimaryResolution=XGA\n"
           "SecondaryResolution=1280,720\n"
           "MipMapLevel=-3\n"
           "EnableDialogBox=FALSE\n";
}

// Gives each test a scratch folder, with a "user" folder inside it for the search order tests, and
// the steps from ini text to document to system set.
class SettingIniTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together keep runs that share the temporary directory
        // from touching each other's files.
        m_dir = fs::temp_directory_path() / ("setting_ini_test_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Creates the test's own folder as well, being the parent of "user", so Put can write at
        // once.
        fs::create_directories(m_dir / "user");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Writes a file, replacing one of the same name, and returns its full path. Binary mode keeps
    // the line ends exactly as given.
    std::string Put(const std::string& name, const std::string& text) {
        // The stream is a temporary that is closed at the end of this statement, so the file is
        // complete before a caller loads it.
        std::ofstream(m_dir / name, std::ios::binary) << text;
        return (m_dir / name).string();
    }
    // Always uses the name doc.ini, so a second call in one test overwrites the file of the first;
    // a document already loaded is what the caller keeps.
    CIniDocument Doc(const std::string& text) {
        CIniDocument doc;
        EXPECT_EQ(doc.Load(Wide(Put("doc.ini", text)).c_str()), 1);
        return doc;
    }
    // The document is destroyed on return while the tests go on reading the set, so the set must
    // not depend on it. The result is null when a row is refused.
    smart_ptr<CSettingSet> System(const std::string& text) {
        CIniDocument doc = Doc(text);
        return CreateSystemSettings(doc);
    }

    fs::path m_dir;
};

// Fails the test and returns null for an item number outside the set. An item inside the set that
// has no value throws instead.
const unsigned char* Item(const smart_ptr<CSettingSet>& set, std::uint32_t item) {
    const unsigned char* p = nullptr;
    EXPECT_TRUE(set->GetValuePointer(item, &p));
    return p;
}

TEST_F(SettingIniTest, ReadsRowsThroughTheDocument) {
    // The row stores a pointer to its real default, not the number, so the number has to outlive
    // the row.
    static const double kHalf = 0.5;
    const SettingDef real{SettingType::Real, u"Real", 0, 0, {.real = &kHalf}};
    const SettingDef flag{SettingType::Bool64, u"Flag", 0, 0, {.number = 0}};
    // A default point is packed into one 64-bit number with x in the low half and y in the high
    // half, here x = 3 and y = 7.
    const SettingDef point{SettingType::Point, u"Pos", 0, 0, {.number = (std::int64_t{7} << 32) | 3}};
    CIniDocument doc = Doc("[S]\n"
                           "Real=1" +
                           std::string(70, '0') +
                           "\n"
                           "Flag=false\n"
                           "Flag64bit=TRUE\n"
                           "Pos=10,20\n"
                           "[T]\n"
                           "Real=2.25\n");
    SettingValue v;
    // A real is read with room for 63 characters only.
    ASSERT_TRUE(ReadSettingFromIni(v, doc, u"S", real, SettingType::Real));
    // The file holds 71 characters, a 1 and 70 zeros. The first 63 are a 1 and 62 zeros, so the
    // value is 1e62 instead of 1e70.
    EXPECT_NEAR(ValueF64(v) / 1e62, 1.0, 1e-9);
    ASSERT_TRUE(ReadSettingFromIni(v, doc, u"T", real, SettingType::Real));
    EXPECT_EQ(ValueF64(v), 2.25);
    ASSERT_TRUE(ReadSettingFromIni(v, doc, u"Missing", real, SettingType::Real));
    // A missing section is no error: the row falls back to its default.
    EXPECT_EQ(ValueF64(v), 0.5);

    ASSERT_TRUE(ReadSettingFromIni(v, doc, u"S", flag, SettingType::Bool64));
    // Flag says false and the default is 0, so a 1 can only come from Flag64bit, which goes before
    // the plain key.
    EXPECT_EQ(ValueU32(v), 1u);
    ASSERT_TRUE(ReadSettingFromIni(v, doc, u"S", point, SettingType::Point));
    EXPECT_EQ(ValueI32(v, 0), 10);
    EXPECT_EQ(ValueI32(v, 1), 20);
    // Keys are looked up in the given section only.
    ASSERT_TRUE(ReadSettingFromIni(v, doc, u"T", point, SettingType::Point));
    EXPECT_EQ(ValueI32(v, 0), 3);
    EXPECT_EQ(ValueI32(v, 1), 7);
}

TEST_F(SettingIniTest, StringsAreCutTo255Characters) {
    // The null default is not needed here, because the key is present.
    const SettingDef row{SettingType::String, u"Text", 0, 0, {.text = nullptr}};
    CIniDocument doc = Doc("[S]\nText=" + std::string(400, 'x') + "\n");
    SettingValue v;
    ASSERT_TRUE(ReadSettingFromIni(v, doc, u"S", row, SettingType::String));
    EXPECT_EQ(ValueText(v), std::u16string(255, u'x'));
    // Title has no default and section S lacks the key, so the read has to fail and leave this
    // fresh value empty.
    SettingValue untouched;
    EXPECT_FALSE(
        ReadSettingFromIni(untouched, doc, u"S", SystemSettingDefs[system_setting::Title], SettingType::String));
    EXPECT_FALSE(untouched);
}

TEST_F(SettingIniTest, SystemSettingsFromAFile) {
    smart_ptr<CSettingSet> set = System(SystemText("init.ini", ""));
    ASSERT_TRUE(set);
    using namespace system_setting;
    EXPECT_EQ(TerminatedText(Item(set, Title)), u"A Title");
    // The 64-bit key wins over plugin.dll, as both are in the file.
    EXPECT_EQ(TerminatedText(Item(set, DLLMainDispatcher)), u"plugin64.dll");
    EXPECT_EQ(TerminatedText(Item(set, PluginDirectory)), u"plugin"); // missing: default
    const unsigned char* p = nullptr;
    // A section row is inside the set but holds no value, so asking for it throws instead of
    // returning false.
    EXPECT_THROW(set->GetValuePointer(BaseSystem, &p), smart_ptr_exception);
    const unsigned char* guid = Item(set, GameGUID);
    // The first GUID field is stored as a little-endian number, while the last bytes keep their
    // order in the text, so byte 15 is the final "ef".
    EXPECT_EQ(ValueLe(guid, 4), 0x01234567u);
    EXPECT_EQ(guid[15], 0xEF);
    // A resolution may be given by name: XGA becomes 1024 by 768, stored as two 32-bit words with
    // the width first.
    EXPECT_EQ(ValueLe(Item(set, PrimaryResolution), 4), 1024u);
    EXPECT_EQ(ValueLe(Item(set, PrimaryResolution) + 4, 4), 768u);
    EXPECT_EQ(ValueLe(Item(set, SecondaryResolution), 4), 1280u);
    EXPECT_EQ(ValueLe(Item(set, SecondaryResolution) + 4, 4), 720u);
    EXPECT_EQ(ValueLe(Item(set, TeriaryResolution), 8), 0u);
    // The range 0.. starts at 0, so nothing is checked at load.
    EXPECT_EQ(static_cast<std::int64_t>(ValueLe(Item(set, MipMapLevel), 8)), -3);
    EXPECT_EQ(ValueLe(Item(set, EnableDialogBox), 4), 0u);
    EXPECT_EQ(ValueLe(Item(set, RecordMovieLog), 4), 1u);
    EXPECT_EQ(static_cast<std::int64_t>(ValueLe(Item(set, DebugLogLevel), 8)), -1);
}

TEST_F(SettingIniTest, SystemSettingsNeedTheFiveKeys) {
    for (const std::string key : {"GameKey", "Title", "Version", "GroupName", "Copyright"}) {
        std::string text = SystemText("init.ini", "");
        // The leading newline makes the search match only at the start of a line; adding 1 steps
        // over it. With end just past the next newline, the range covers exactly one whole line.
        const std::size_t at = text.find("\n" + key + "=") + 1;
        const std::size_t end = text.find('\n', at) + 1;
        std::string missing = text;
        missing.erase(at, end - at);
        EXPECT_FALSE(System(missing)) << key;
        std::string empty = text;
        // The key stays but holds a quoted empty text, which has to be refused just like a missing
        // key.
        empty.replace(at, end - at, key + "=\"\"\n");
        EXPECT_FALSE(System(empty)) << key;
    }
    // Without a GUID the all-zero one is taken.
    std::string text = SystemText("init.ini", "");
    // GameKey directly follows GameGUID, so this cuts out exactly the GUID line.
    text.erase(text.find("GameGUID"), text.find("GameKey") - text.find("GameGUID"));
    smart_ptr<CSettingSet> set = System(text);
    ASSERT_TRUE(set);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(Item(set, system_setting::GameGUID)[i], 0);
    // A broken row elsewhere also refuses the set.
    EXPECT_FALSE(System(SystemText("init.ini", "") + "QuaternaryResolution=1280\n"));
}

TEST_F(SettingIniTest, InitSettingsSearchOrder) {
    // The system set gets this file's full path. The copy in the user folder shares only its last
    // part, init.ini, and that is enough for it to be found.
    const std::string written = Put("init.ini", "[Graphics]\nDrawFPS=0x3C\nVideoRenderer=written\n");
    Put("user/init.ini", "[Graphics]\nDrawFPS=200\nRenderThreadCount=50\nVideoRenderer=user\n"
                         "PrimaryWindow=\"1280, 720\"\n[Sound]\nSamplingRate=1000\nThreadPriority=-2\n"
                         "[InitOption]\nUseAnyTextFont=maybe\nResetUserSettings=true\n");
    smart_ptr<CSettingSet> system = System(SystemText(written, ""));
    ASSERT_TRUE(system);
    using namespace init_setting;
    const std::u16string user = Wide((m_dir / "user").string());
    // The folder has to work with and without a slash at its end.
    for (const std::u16string& folder : {user, user + u"/"}) {
        smart_ptr<CSettingSet> init = CreateInitSettings(*system, folder.c_str(), nullptr);
        ASSERT_TRUE(init);
        EXPECT_EQ(TerminatedText(Item(init, VideoRenderer)), u"user");
        EXPECT_EQ(ValueLe(Item(init, DrawFPS), 8), 60u); // out of 15..120
        EXPECT_EQ(ValueLe(Item(init, RenderThreadCount), 8), 50u);
        // 1000 is out of range and gives way to the default, whereas 50 threads above are kept as
        // written.
        EXPECT_EQ(ValueLe(Item(init, SamplingRate), 8), 44100u);
        EXPECT_EQ(static_cast<std::int64_t>(ValueLe(Item(init, ThreadPriority), 8)), -2);
        EXPECT_EQ(ValueLe(Item(init, PrimaryWindow), 4), 1280u);
        // The blank after the comma ends the reading of the second number, so the height is 0 and
        // not 720. The row still counts as good.
        EXPECT_EQ(ValueLe(Item(init, PrimaryWindow) + 4, 4), 0u);
        EXPECT_EQ(ValueLe(Item(init, UseAnyTextFont), 4), 1u);
        EXPECT_EQ(ValueLe(Item(init, ResetUserSettings), 4), 1u);
        EXPECT_EQ(TerminatedText(Item(init, TextFontPriority)), u"ゴシック,Gothic,明朝");
        std::uint32_t fps = 0;
        EXPECT_TRUE(init->GetInt32(DrawFPS, &fps));
        EXPECT_EQ(fps, 60u);
    }
    // No copy in the user folder: the name as written.
    fs::remove(m_dir / "user" / "init.ini");
    // With the user copy gone, the path stored in the system set is opened as it stands; an empty
    // folder name below leads to the same file.
    smart_ptr<CSettingSet> init = CreateInitSettings(*system, user.c_str(), nullptr);
    ASSERT_TRUE(init);
    EXPECT_EQ(TerminatedText(Item(init, VideoRenderer)), u"written");
    EXPECT_EQ(ValueLe(Item(init, DrawFPS), 8), 60u);
    init = CreateInitSettings(*system, u"", nullptr);
    ASSERT_TRUE(init);
    // Nowhere to be found.
    fs::remove(written);
    EXPECT_FALSE(CreateInitSettings(*system, user.c_str(), nullptr));
}

TEST_F(SettingIniTest, InitSwitchesWithoutAYesOrNoAreNamed) {
    const std::string written = Put(
        "init.ini", "[DebugStatus]\nEnableDebugMode=banana\nUseDebugWindow=TRUE\n[InitOption]\nResetUserSettings=0\n");
    smart_ptr<CSettingSet> system = System(SystemText(written, ""));
    ASSERT_TRUE(system);
    // Collecting has to begin before the load, because the report is made while the rows are read.
    BeginProblemReports();
    smart_ptr<CSettingSet> init = CreateInitSettings(*system, nullptr, nullptr);
    ASSERT_TRUE(init);
    EXPECT_EQ(ValueLe(Item(init, init_setting::EnableDebugMode), 4), 0u);
    const std::vector<std::u16string> told = ReportedProblems();
    // Only "banana" is reported: TRUE and 0 are both understood as switches.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(u"init.ini: the setting EnableDebugMode in [DebugStatus] holds \"banana\""),
              std::u16string::npos);
    EXPECT_NE(told[0].find(u"its default is used"), std::u16string::npos);
}

TEST_F(SettingIniTest, InitSettingsRefusals) {
    // A screen size with a single number is a broken row, not a missing one, so no default steps
    // in and the whole set is refused.
    Put("bad.ini", "[Graphics]\nPrimaryScreen=1280\n");
    smart_ptr<CSettingSet> system = System(SystemText((m_dir / "bad.ini").string(), ""));
    ASSERT_TRUE(system);
    EXPECT_FALSE(CreateInitSettings(*system, nullptr, nullptr));
    smart_ptr<CSettingSet> noName = System(SystemText("\"\"", ""));
    // The file name is not among the required keys, so the system set still loads; the refusal
    // comes only when the name is used.
    ASSERT_TRUE(noName);
    EXPECT_FALSE(CreateInitSettings(*noName, nullptr, nullptr));
    // A set that does not cover the item.
    CSettingSet other(NetSettingDefs, 0, kNetSettingEnd);
    EXPECT_FALSE(CreateInitSettings(other, nullptr, nullptr));
}

TEST_F(SettingIniTest, NetScriptSettings) {
    const std::string net = Put("net.ini", "[ScriptInfo]\nSignKeyFile=sign.key\nIsCheckOnRun=1\n"
                                           "[ServerList]\nPortNum=0x50\nHostName=example.invalid\n");
    smart_ptr<CSettingSet> system = System(SystemText("init.ini", net));
    ASSERT_TRUE(system);
    using namespace net_script_setting;
    // The file is read anew on each call, so rewriting or removing net.ini below changes the
    // result for the same system set.
    smart_ptr<CSettingSet> set = CreateNetScriptSettings(*system);
    ASSERT_TRUE(set);
    EXPECT_EQ(TerminatedText(Item(set, SignKeyFile)), u"sign.key");
    EXPECT_EQ(ValueLe(Item(set, IsCheckOnRun), 4), 1u);
    EXPECT_EQ(ValueLe(Item(set, PortNum), 8), 80u);
    EXPECT_EQ(TerminatedText(Item(set, UserAgent)), u"Odalin Script Loader");
    EXPECT_EQ(TerminatedText(Item(set, FilePath)), u"list.xml");

    // SignKeyFile has no default.
    Put("net.ini", "[ServerList]\nPortNum=0x50\n");
    EXPECT_FALSE(CreateNetScriptSettings(*system));
    fs::remove(net);
    EXPECT_FALSE(CreateNetScriptSettings(*system));
    // Here the file name is empty, and the call returns null instead of a set full of defaults.
    smart_ptr<CSettingSet> none = System(SystemText("init.ini", ""));
    EXPECT_FALSE(CreateNetScriptSettings(*none));
}

} // namespace
