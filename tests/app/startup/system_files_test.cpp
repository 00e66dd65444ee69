// The system-files step: where the system information file is found, the user
// and save folders, the single instance, the plug-in and the settings.
#include "app/display/setting_read.h"
#include "app/errors/system_error.h"
#include "app/settings/setting_set.h"
#include "app/settings/setting_tables.h"
#include "app/settings/user_settings.h"
#include "core/debug/problem_report.h"
#include "core/system/registry_key.h"
#include "files/file/disk_file.h"
#include "files/mount/archive_mount_table.h"
#include "files/pack/pack_archive.h"
#include "state/status/status_file_manager.h"
#include "tests/app/startup/application_test_support.h"
#include "tools/pack/pack_writer.h"

namespace {

using namespace startup_test;

// Each test lays out its input first, as INI text, packs, registry values or environment, then
// runs the step on a TestApplication and checks what came out. Results are read from three places:
// the application's folders and settings, the registry key, and the directories on disk. Input
// written after RunStep would not be seen by that run, so the order within a test matters. Most
// tests change one row of DefaultSystemIni, so that a different result can be traced to that row.
class SystemFilesTest : public StartupTest {
protected:
    // Returns the step's own code: 0 on success, otherwise one of the SYSERR_ values that the
    // failure tests compare. The service holders are created on the application before the step
    // runs on it.
    std::int32_t RunStep(TestApplication& app) {
        app.CreateServiceHolders();
        return app.InitializeSystemFiles();
    }
    // The title tells which of several system.ini files was read, since those tests give each file
    // a different one. The settings pointer is dereferenced unchecked, so call this only after a
    // step that returned 0.
    std::u16string Title(TestApplication& app) {
        return setting_read::Text(*app.GetSystemContext().GetSystemSettings(), system_setting::Title);
    }
    static pack_tool::PackEntryInput Entry(const std::string& name, const std::string& text) {
        return pack_tool::PackEntryInput{name, pack_tool::Bytes(text.begin(), text.end())};
    }
    // The engine's own registry key of DefaultSystemIni.
    static void SetRegistryValue(const char16_t* name, const std::u16string& value) {
        CRegistryKey key;
        // Create makes the key when it is absent, so setting any value is enough to make the key
        // exist for the step. A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(key.Create(platform::registry::HKEY_CURRENT_USER, u"Software\\ExampleWorks\\Sample",
                             platform::registry::KEY_ALL_ACCESS),
                  0);
        ASSERT_TRUE(key.SetString(name, value.c_str(), -1));
    }
    // The two markers in angle brackets keep a missing key apart from a missing value. Any result
    // of Open other than 0 counts as no key.
    static std::u16string RegistryValue(const char16_t* name) {
        CRegistryKey key;
        if (key.Open(platform::registry::HKEY_CURRENT_USER, u"Software\\ExampleWorks\\Sample",
                     platform::registry::KEY_ALL_ACCESS) != 0)
            return u"<no key>";
        char16_t buffer[512] = {};
        std::uint32_t length = 512;
        if (!key.QueryString(name, buffer, &length))
            return u"<no value>";
        return buffer;
    }
};

TEST_F(SystemFilesTest, DefaultsGiveGroupAndTitleFolderAndSaveFolderInIt) {
    WriteSystemIni(DefaultSystemIni());
    TestApplication app;
    ASSERT_EQ(RunStep(app), 0);
    // The user folder carries a trailing backslash, so a name can be appended to it directly.
    EXPECT_EQ(app.GetUserFolder(), Engine(DefaultUserFolder()) + u"\\");
    EXPECT_TRUE(fs::is_directory(DefaultUserFolder()));
    EXPECT_EQ(Title(app), u"Sample");
    CSystemContext& context = app.GetSystemContext();
    EXPECT_NE(context.GetInitSettings(), nullptr);
    EXPECT_FALSE(context.m_userSettings.IsEmpty());
    EXPECT_NE(context.GetArchiveMountTable(), nullptr);
    ASSERT_NE(context.GetStatusFileManager(), nullptr);
    EXPECT_EQ(context.GetStatusFileManager()->GetGameIdentity(), u"SAMPLE-KEY");
    EXPECT_TRUE(fs::is_directory(DefaultUserFolder() / "save"));
    // The key did not exist: the registry is neither read nor written.
    EXPECT_EQ(RegistryValue(u"UserDir"), u"<no key>");
}

TEST_F(SystemFilesTest, ExistingKeyIsWrittenWithBothFolders) {
    WriteSystemIni(DefaultSystemIni());
    // An unrelated value is enough: what counts is that the key exists before the step. In the
    // test above it does not, and nothing is written.
    SetRegistryValue(u"Other", u"x");
    TestApplication app;
    ASSERT_EQ(RunStep(app), 0);
    EXPECT_EQ(RegistryValue(u"UserDir"), app.GetUserFolder());
    // Only the user folder ends in a separator; the save folder is stored without one.
    EXPECT_EQ(RegistryValue(u"SaveDir"), app.GetUserFolder() + u"save");
}

TEST_F(SystemFilesTest, RegistryFolderWithoutSeparatorIsTakenUnchanged) {
    WriteSystemIni(DefaultSystemIni());
    // Engine gives the path without a trailing backslash, which is the case under test.
    const std::u16string folder = Engine(m_root / "mine");
    SetRegistryValue(u"UserDir", folder);
    TestApplication app;
    ASSERT_EQ(RunStep(app), 0);
    EXPECT_EQ(app.GetUserFolder(), folder);
    // The save folder follows directly, without a separator between.
    EXPECT_EQ(RegistryValue(u"SaveDir"), folder + u"save");
    // Plain joining turns "mine" and "save" into the sibling folder "minesave", not "mine/save".
    EXPECT_TRUE(fs::is_directory(m_root / "minesave"));
}

TEST_F(SystemFilesTest, PackSystemFileWinsOverLooseOne) {
    IniText loose = DefaultSystemIni();
    loose.Set("GameSystem", "Title", "Loose");
    WriteSystemIni(loose);
    IniText packed = DefaultSystemIni();
    packed.Set("GameSystem", "Title", "Packed");
    std::string error;
    ASSERT_TRUE(pack_tool::WritePack((m_game / "pack.pcf").string(), {Entry("system.ini", packed.Text())}, {}, error))
        << error;
    TestApplication app;
    ASSERT_EQ(RunStep(app), 0);
    EXPECT_EQ(Title(app), u"Packed");
    // FailuresReturnTheirCodes expects the same policy after failed runs, so it does not depend on
    // the step's success.
    EXPECT_EQ(GetFileSourcePolicy(), 2);
}

TEST_F(SystemFilesTest, SystemFolderFileBeforeLooseOne) {
    IniText loose = DefaultSystemIni();
    loose.Set("GameSystem", "Title", "Loose");
    WriteSystemIni(loose);
    IniText folder = DefaultSystemIni();
    folder.Set("GameSystem", "Title", "Folder");
    WriteSystemIni(folder, "system/system.ini");
    TestApplication app;
    ASSERT_EQ(RunStep(app), 0);
    EXPECT_EQ(Title(app), u"Folder");
}

TEST_F(SystemFilesTest, PackAppendedToTheExecutableIsSearchedForItsOwnName) {
    // On Linux this link names the running test binary. Its copy in the game folder must keep the
    // same file name, because the step looks for that name.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    IniText packed = DefaultSystemIni();
    packed.Set("GameSystem", "Title", "Appended");
    std::string error;
    // The step opens the executable's file name in the current directory and
    // asks for "<name without extension>\system.ini", which is the pack's
    // entry "system.ini".
    ASSERT_TRUE(pack_tool::WriteAppendedPack(self.string(), (m_game / self.filename()).string(),
                                             {Entry("system.ini", packed.Text())}, {}, error))
        << error;
    TestApplication app;
    ASSERT_EQ(RunStep(app), 0);
    EXPECT_EQ(Title(app), u"Appended");
}

TEST_F(SystemFilesTest, MountedAppendedPackIsKeptAsTheStartupMount) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    IniText packed = DefaultSystemIni();
    // This row is the difference from the test before: the appended pack is not only read for
    // system.ini but stays mounted.
    packed.Set("BaseSystem", "MountExecuteFile", "1");
    std::string error;
    ASSERT_TRUE(pack_tool::WriteAppendedPack(self.string(), (m_game / self.filename()).string(),
                                             {Entry("system.ini", packed.Text())}, {}, error))
        << error;
    TestApplication app;
    ASSERT_EQ(RunStep(app), 0);
    CArchiveMountTable& mounts = *app.GetSystemContext().m_archiveMountTable;
    ASSERT_EQ(mounts.GetMounts().size(), 1u);
    EXPECT_EQ(mounts.GetStartupMountCount(), 1u);
    // A later mount is dropped again by a return to the start-up list.
    ASSERT_TRUE(mounts.MountAppendedArchive(Engine(self.filename()).c_str(), u"other"));
    ASSERT_EQ(mounts.GetMounts().size(), 2u);
    mounts.RestoreStartupMounts();
    EXPECT_EQ(mounts.GetMounts().size(), 1u);
}

TEST_F(SystemFilesTest, DataSubDirectoryUsesCurrentDirectoryOnlyOnOldSystems) {
    IniText ini = DefaultSystemIni();
    ini.Set("BaseSystem", "DataSubDirectory", "1");
    WriteSystemIni(ini);
    {
        // The inner scope ends this application before the next one starts;
        // SecondInstanceIsRefused shows that a second one alive at the same time is turned away.
        TestApplication app;
        // 0x1F and 0x20 are the two sides of the limit: with the same INI text, the first gives
        // the current directory and the second the per-user folder.
        app.m_osCode = 0x1F;
        ASSERT_EQ(RunStep(app), 0);
        EXPECT_EQ(app.GetUserFolder(), Engine(m_game) + u"\\");
    }
    TestApplication app;
    app.m_osCode = 0x20;
    ASSERT_EQ(RunStep(app), 0);
    EXPECT_EQ(app.GetUserFolder(), Engine(DefaultUserFolder()) + u"\\");
}

TEST_F(SystemFilesTest, UserSystemDirectoryReplacesGroupAndTitle) {
    IniText ini = DefaultSystemIni();
    ini.Set("BaseSystem", "UserSystemDirectory", "Studio\\Own");
    WriteSystemIni(ini);
    TestApplication app;
    ASSERT_EQ(RunStep(app), 0);
    // The backslash in the value separates folder levels, so "Studio\Own" becomes two nested
    // folders directly below the data folder.
    EXPECT_EQ(app.GetUserFolder(), Engine(m_data / "Studio" / "Own") + u"\\");
}

TEST_F(SystemFilesTest, ForceWindowModeClearsFullScreen) {
    IniText ini = DefaultSystemIni();
    ini.Set("UserSettingDefault", "IsFullScreen", "1");
    WriteSystemIni(ini);
    // The pass without the forcing file proves that the default of 1 reaches the user settings;
    // without it, a 0 in the second pass would prove nothing.
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force);
        // Removes what the earlier pass left in the user folder, so each pass starts from the
        // defaults alone.
        fs::remove_all(DefaultUserFolder());
        if (force)
            WriteFile(DefaultUserFolder() / "init.ini", "[Graphics]\r\nForceWindowMode=1\r\n");
        TestApplication app;
        ASSERT_EQ(RunStep(app), 0);
        // Starts at -1, which neither pass expects, so a value that was never filled in cannot
        // pass.
        std::int64_t full = -1;
        ASSERT_TRUE(app.GetSystemContext().m_userSettings->GetInteger(user_setting::IsFullScreen, full));
        EXPECT_EQ(full, force ? 0 : 1);
    }
}

TEST_F(SystemFilesTest, FailuresReturnTheirCodes) {
    struct Case {
        const char* name;
        const char* section;
        const char* key;
        const char* value; // null erases the row
        std::int32_t code;
    };
    const Case cases[] = {
        {"missing title", "GameSystem", "Title", nullptr, SYSERR_SYSTEM_INFO_UNREADABLE},
        {"no registry key", "BaseSystem", "RegistryKey", "", SYSERR_REGISTRY_SETTINGS_MISSING},
        {"no user value", "BaseSystem", "RegUserDirKey", "", SYSERR_REGISTRY_SETTINGS_MISSING},
        {"no save value", "BaseSystem", "RegSaveDirKey", "", SYSERR_REGISTRY_SETTINGS_MISSING},
        {"absolute user folder", "BaseSystem", "UserSystemDirectory", "/tmp/elsewhere",
         SYSERR_USER_DIRECTORY_UNAVAILABLE},
        {"climbing user folder", "BaseSystem", "UserSystemDirectory", "Group\\..\\..\\up",
         SYSERR_USER_DIRECTORY_UNAVAILABLE},
        {"climbing title", "GameSystem", "Title", "..", SYSERR_USER_DIRECTORY_UNAVAILABLE},
        {"absolute group", "GameSystem", "GroupName", "\\etc", SYSERR_USER_DIRECTORY_UNAVAILABLE},
        {"plug-in outside the game", "BaseSystem", "DLLMainDispatcher", "../plugin.dll",
         SYSERR_PLUGIN_LIBRARY_UNLOADABLE},
        {"plug-in not there", "BaseSystem", "DLLMainDispatcher", "plugin.dll", SYSERR_PLUGIN_LIBRARY_UNLOADABLE},
    };
    // A library that does exist, but outside the game and executable folders.
    WriteFile(m_root / "plugin.dll", "not loaded");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from fresh defaults in each pass, so that exactly one row is wrong and the code
        // belongs to it.
        IniText ini = DefaultSystemIni();
        if (c.value == nullptr)
            ini.Erase(c.section, c.key);
        else
            ini.Set(c.section, c.key, c.value);
        WriteSystemIni(ini);
        TestApplication app;
        // EXPECT rather than ASSERT, so one wrong code does not hide the cases after it.
        EXPECT_EQ(RunStep(app), c.code);
        EXPECT_EQ(GetFileSourcePolicy(), 2);
    }
    // Nothing to read at all.
    fs::remove(m_game / "system.ini");
    // With the file gone the step gives the same code as for a file without a title.
    TestApplication app;
    EXPECT_EQ(RunStep(app), SYSERR_SYSTEM_INFO_UNREADABLE);
}

TEST_F(SystemFilesTest, ClimbingSaveFolderFallsBackToSave) {
    IniText ini = DefaultSystemIni();
    // Unlike a climbing UserSystemDirectory, this does not fail the step. Two levels up from the
    // group and title folder is m_data, which is why the last check looks for "outside" there.
    ini.Set("BaseSystem", "UserDataDirectory", "..\\..\\outside");
    WriteSystemIni(ini);
    TestApplication app;
    ASSERT_EQ(RunStep(app), 0);
    EXPECT_TRUE(fs::is_directory(DefaultUserFolder() / "save"));
    EXPECT_FALSE(fs::exists(m_data / "outside"));
}

TEST_F(SystemFilesTest, SecondInstanceIsRefused) {
    WriteSystemIni(DefaultSystemIni());
    // Must stay alive while the second application runs its step, since it is the instance that
    // the second one meets.
    TestApplication first;
    ASSERT_EQ(RunStep(first), 0);
    TestApplication second;
    EXPECT_EQ(RunStep(second), SYSERR_ALREADY_RUNNING);
}

TEST_F(SystemFilesTest, ResolveUserFolderModes) {
    TestApplication app;
    // Mode 1 takes the current directory and does not use the path given, so no folder of that
    // name may appear.
    ASSERT_TRUE(app.ResolveUserFolder(1, u"ignored"));
    EXPECT_EQ(app.GetUserFolder(), Engine(m_game) + u"\\");
    EXPECT_FALSE(fs::exists(m_game / "ignored"));
    // With an empty path, mode 0 gives the data folder itself, still with a single trailing
    // backslash.
    ASSERT_TRUE(app.ResolveUserFolder(0, u""));
    EXPECT_EQ(app.GetUserFolder(), Engine(m_data) + u"\\");
    // Without XDG_DATA_HOME the XDG default below HOME.
    SaveEnv("HOME", m_root / "home");
    unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(app.ResolveUserFolder(0, u"A\\B"));
    EXPECT_EQ(app.GetUserFolder(), Engine(m_root / "home" / ".local" / "share" / "A" / "B") + u"\\");
    EXPECT_TRUE(fs::is_directory(m_root / "home" / ".local" / "share" / "A" / "B"));
    EXPECT_FALSE(app.ResolveUserFolder(0, u"..\\x"));
    // A refused path also clears the folder found by the successful call before it, so no stale
    // folder is left to be used.
    EXPECT_TRUE(app.GetUserFolder().empty());
}

} // namespace

namespace {

// The one line told about a file, or empty.
std::string ToldAbout(const std::string& path) {
    std::string found;
    // The loop does not stop at a match, so with several matching lines the last one is returned.
    for (const std::u16string& line : ReportedProblems())
        if (Utf8(line).find(path) != std::string::npos)
            found = Utf8(line);
    return found;
}

TEST_F(SystemFilesTest, AnInitialisationFileThatIsNoSettingsTextIsNamedAndDefaultsAreTaken) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* why;
    };
    std::string random(4096, '\0');
    // A fixed seed makes the same 4096 bytes in every run. Unsigned arithmetic wraps without
    // undefined behaviour, and each byte is taken from bits 16 to 23 of the state, as the low bits
    // of such a generator repeat after short cycles.
    std::uint32_t state = 12345;
    for (char& c : random) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    // The random case asks only for the word "offset", without a position. The last case is
    // 1,048,576 characters with no line break, far beyond the limit of 1024.
    const Case cases[] = {
        {"random bytes", random, "offset"},
        {"zeros", std::string(8192, '\0'), "NUL byte at offset 0"},
        {"one line of a megabyte", std::string(1 << 20, '='), "longer than 1024 characters"},
    };
    WriteSystemIni(DefaultSystemIni());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(m_game / "init.ini", c.bytes);
        // All cases write the same path, so the reports are begun anew before each run; otherwise
        // ToldAbout could find an earlier case's line.
        BeginProblemReports();
        TestApplication app;
        // An unreadable init.ini is reported but does not stop the start: the step still returns
        // 0.
        ASSERT_EQ(RunStep(app), 0);
        // Every row keeps its default.
        EXPECT_EQ(setting_read::Integer(*app.GetSystemContext().GetInitSettings(), init_setting::DrawFPS), 60);
        const std::string told = ToldAbout((m_game / "init.ini").string());
        EXPECT_NE(told.find(c.why), std::string::npos) << told;
    }
    // Begun once more, so the last case's report is not carried into a later test.
    BeginProblemReports();
}

} // namespace
