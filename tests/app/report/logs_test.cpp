/*
 * These tests run the start-up step that creates the initialisation log and the run log from two
 * sets of settings. The fixture supplies a temporary user folder, a headless display, fixed system
 * records and a fake Direct3D object; each test then writes its settings, calls InitializeLogs and
 * inspects the LogSetup it filled. The return value is 0 or an error code. File contents are read
 * after the setup has been replaced by an empty one, which lets go of the logs and their files.
 * Tests that compare a whole file turn the system report off so that only their own lines appear.
 */
#include "app/report/logs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/display/display_settings.h"
#include "app/errors/system_error.h"
#include "app/settings/setting_set.h"
#include "app/settings/setting_tables.h"
#include "platform/backend.h"
#include "platform/os/file.h"
#include "platform/window/headless.h"
#include "tests/app/report/report_test_support.h"
#include "tests/app/settings/setting_test_support.h"
#include "tests/files/temp_dir.h"

namespace {

// Binary mode keeps line ends as written, so expected texts can use plain "\n". A file that cannot
// be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Directory order is unspecified, so the names are sorted before comparing. Folders are listed
// too, but their contents are not.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class LogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetBackend(platform::Backend::Headless);
        // One fixed mode keeps the tests independent of the real screen. The largest-mode cache is
        // dropped afterwards, as it could still hold a value from another test's modes.
        platform::window::headless::SetDisplayModes({{1920, 1080, 32, 60}}, 0);
        ResetLargestDisplayModeCache();
        m_inputs.userFolder = platform::os::FromSystemPath(m_dir.Sys());
        // The lambda reads the fixture when it is called, not when it is stored, so a test can
        // still change m_hasDirect3D after SetUp. The counter shows whether the object was asked
        // for at all.
        m_inputs.makeDirect3DInfo = [this] {
            ++m_made;
            auto* d3d = new FakeDirect3DInformation();
            d3d->m_has = m_hasDirect3D;
            return smart_ptr<IDirect3DInformation>(d3d);
        };
        // Fixed records stand in for the real machine's, which makes the report text predictable.
        m_inputs.reportPorts.collect = [](SystemRecords& r) { r = FixedRecords(); };
        m_inputs.reportPorts.makeDirectXInfo = [](std::uint32_t) {
            return std::unique_ptr<IDirectXInformation>(new FakeDirectXInformation());
        };
    }
    void TearDown() override {
        platform::window::headless::Reset();
        ResetLargestDisplayModeCache();
    }

    // Settings files as "[section]" and "key=value" lines.
    void Settings(const std::u16string& system, const std::u16string& init) {
        // New sets on every call mean that a second call starts again from the defaults instead of
        // adding to the first.
        m_inputs.system.Reset(new CSettingSet(SystemSettingDefs, 0, kSystemSettingEnd));
        m_inputs.init.Reset(new CSettingSet(InitSettingDefs, 0, kInitSettingEnd));
        // The caller's text follows the [GameSystem] lines, so it has to open its own section
        // first or its keys would land in that one.
        m_systemDoc = FakeSettingsDocument::FromText(u"[GameSystem]\nTitle=Example Quest\nVersion=1.0\n"
                                                     u"GroupName=Example Works\nCopyright=(C) Example\n" +
                                                     system);
        m_initDoc = FakeSettingsDocument::FromText(init);
        m_inputs.system->LoadWith(m_systemDoc.Reader());
        m_inputs.init->LoadWith(m_initDoc.Reader());
    }

    files_test::TempDir m_dir;
    FakeSettingsDocument m_systemDoc;
    FakeSettingsDocument m_initDoc;
    LogInputs m_inputs;
    int m_made = 0;
    bool m_hasDirect3D = true;
};

TEST_F(LogsTest, DefaultsWriteTheReportIntoInitLog) {
    Settings(u"", u"");
    LogSetup setup;
    ASSERT_EQ(InitializeLogs(m_inputs, setup), 0);
    EXPECT_EQ(m_made, 1);
    EXPECT_FALSE(setup.m_direct3DInfo.IsEmpty()) << "kept for the device step";
    // With no debug settings given, the run log is a sink that discards its text, and no debug.log
    // appears below.
    EXPECT_NE(dynamic_cast<CDebugNullOutput*>(setup.m_runLog.GetPointer()), nullptr);
    EXPECT_TRUE(setup.m_runLogFile.IsEmpty());
    setup = LogSetup{};
    EXPECT_EQ(FilesIn(m_dir.Sys()), std::vector<std::string>{"init.log"});
    const std::string text = ReadFile(m_dir.Sys("init.log"));
    // A prefix test: the search may only match at position 0. The spelling of the first word is
    // part of the expected output and must match the program's text exactly.
    EXPECT_EQ(text.rfind("Begining to get system information...\n\n[Game Information]\n"
                         "Example Quest Version 1.0 <Example Works>\n",
                         0),
              0u);
    EXPECT_NE(text.find("[Direct3D9 Caps]\nMaxTextureWidth  : 4096\n"), std::string::npos);
}

TEST_F(LogsTest, EmptyInitializeDebugFileGivesNoFileAndNoReport) {
    // An entry with an empty value is not the same as an absent one: absent means the default
    // init.log, empty means no file.
    Settings(u"[SystemDebug]\nInitializeDebugFile=\n", u"");
    LogSetup setup;
    ASSERT_EQ(InitializeLogs(m_inputs, setup), 0);
    EXPECT_NE(dynamic_cast<CDebugNullOutput*>(setup.m_initLog.GetPointer()), nullptr);
    EXPECT_TRUE(setup.m_initLogFile.IsEmpty());
    // With nowhere to write the report, the Direct3D object is not even made, although the system
    // log was not turned off.
    EXPECT_EQ(m_made, 0);
    EXPECT_TRUE(FilesIn(m_dir.Sys()).empty());
}

TEST_F(LogsTest, BothLogsShareOneFileThatOutlivesStartUp) {
    Settings(u"[SystemDebug]\nInitializeDebugFile=init.log\nDebugInfoFile=INIT.LOG\nPermitDebugMode=1\n"
             u"GetSystemLog=0\n",
             u"[DebugStatus]\nEnableDebugMode=1\n");
    LogSetup setup;
    ASSERT_EQ(InitializeLogs(m_inputs, setup), 0);
    // The two names differ only in case and count as one file, so both holders point to the same
    // object and its use count is 2. Opening it twice could let one log overwrite the other.
    EXPECT_EQ(setup.m_runLogFile.Get(), setup.m_initLogFile.Get());
    EXPECT_EQ(setup.m_initLogFile.GetUseCount(), 2u);
    ASSERT_EQ(setup.m_keepAlive.size(), 1u);
    // The run log writes through the initialisation log, so the setup keeps a second hold on that
    // object. Without it the resets below would leave the run log with a dead sink.
    EXPECT_EQ(setup.m_keepAlive[0].GetPointer(), setup.m_initLog.GetPointer());

    setup.m_initLog->Printf(u"init line");
    // The end of start-up lets go of the initialisation log and its file.
    setup.m_initLog.Reset();
    setup.m_initLogFile.Release();
    // Written after the start-up holders are gone; finding this line in the file proves that the
    // shared output is still alive.
    setup.m_runLog->Printf(u"run line %d", 1);
    setup.m_runLog->Flush();
    setup = LogSetup{};
    EXPECT_EQ(FilesIn(m_dir.Sys()), std::vector<std::string>{"init.log"}) << "no second file";
    EXPECT_EQ(ReadFile(m_dir.Sys("init.log")), "init line\nrun line 1\n");
}

TEST_F(LogsTest, NamesOfOneFileInDifferentFoldersShareIt) {
    Settings(u"[SystemDebug]\nInitializeDebugFile=logs\\Init.Log\nDebugInfoFile=init.log\nPermitDebugMode=1\n"
             u"GetSystemLog=0\n",
             u"[DebugStatus]\nEnableDebugMode=1\n");
    LogSetup setup;
    ASSERT_EQ(InitializeLogs(m_inputs, setup), 0);
    // Folder parts are dropped before names are compared, so logs\Init.Log and init.log meet in
    // one file. The first name decides the spelling on disk, hence "Init.Log".
    EXPECT_EQ(setup.m_runLogFile.Get(), setup.m_initLogFile.Get());
    setup.m_initLog->Printf(u"one");
    setup.m_runLog->Printf(u"two");
    setup = LogSetup{};
    EXPECT_EQ(FilesIn(m_dir.Sys()), std::vector<std::string>{"Init.Log"});
    EXPECT_EQ(ReadFile(m_dir.Sys("Init.Log")), "one\ntwo\n");
}

TEST_F(LogsTest, RunLogOfItsOwn) {
    // Neither file is named here, so both take their defaults, debug.log and init.log.
    Settings(u"[SystemDebug]\nPermitDebugMode=1\nGetSystemLog=0\n", u"[DebugStatus]\nEnableDebugMode=1\n");
    LogSetup setup;
    ASSERT_EQ(InitializeLogs(m_inputs, setup), 0);
    EXPECT_FALSE(setup.m_runLogFile.IsEmpty());
    EXPECT_NE(setup.m_runLogFile.Get(), setup.m_initLogFile.Get());
    auto* list = dynamic_cast<CDebugOutputList*>(setup.m_runLog.GetPointer());
    ASSERT_NE(list, nullptr);
    // The single sink is the file; a debug window would have added another.
    ASSERT_EQ(list->Sinks().size(), 1u);
    setup.m_runLog->Printf(u"to the run log");
    setup = LogSetup{};
    EXPECT_EQ(FilesIn(m_dir.Sys()), (std::vector<std::string>{"debug.log", "init.log"}));
    EXPECT_EQ(ReadFile(m_dir.Sys("debug.log")), "to the run log\n");
}

TEST_F(LogsTest, DebugModeNeedsPermission) {
    // The player's settings ask for debug mode and a window, but the system settings permit only
    // the window. That alone is not enough: debug mode has to be permitted first.
    Settings(u"[SystemDebug]\nPermitDebugMode=0\nPermitDebugWindow=1\n",
             u"[DebugStatus]\nEnableDebugMode=1\nUseDebugWindow=1\n");
    LogSetup setup;
    ASSERT_EQ(InitializeLogs(m_inputs, setup), 0);
    EXPECT_NE(dynamic_cast<CDebugNullOutput*>(setup.m_runLog.GetPointer()), nullptr);
    EXPECT_TRUE(setup.m_keepAlive.empty()) << "no debug window";
    setup = LogSetup{};
    EXPECT_EQ(FilesIn(m_dir.Sys()), std::vector<std::string>{"init.log"});
}

TEST_F(LogsTest, DebugWindowOnly) {
    struct Case {
        const char16_t* permitWindow;
        std::size_t sinks;
    };
    // Both cases ask for a window with no log file. Where it is permitted the list has one sink;
    // where it is not, the list still exists but is empty.
    for (const Case& c : {Case{u"1", 1}, Case{u"0", 0}}) {
        // The permit flag comes last in the text so that the case's digit can simply be appended.
        Settings(
            std::u16string(u"[SystemDebug]\nPermitDebugMode=1\nDebugInfoFile=\nGetSystemLog=0\nPermitDebugWindow=") +
                c.permitWindow,
            u"[DebugStatus]\nEnableDebugMode=1\nUseDebugWindow=1\n");
        LogSetup setup;
        ASSERT_EQ(InitializeLogs(m_inputs, setup), 0);
        auto* list = dynamic_cast<CDebugOutputList*>(setup.m_runLog.GetPointer());
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->Sinks().size(), c.sinks);
        EXPECT_TRUE(setup.m_runLogFile.IsEmpty());
        if (c.sinks == 1) {
            auto* window = dynamic_cast<CDebugListBoxOutput*>(list->Sinks()[0]);
            ASSERT_NE(window, nullptr);
            setup.m_runLog->Printf(u"shown %d", 3);
            ASSERT_TRUE(window->Window());
            EXPECT_EQ(window->Window()->Lines(), std::vector<std::u16string>{u"shown 3"});
            // The list hands out plain pointers to its sinks, so the window output is held here
            // for as long as the setup lives.
            ASSERT_EQ(setup.m_keepAlive.size(), 1u);
        }
    }
    // A run log with neither file nor window discards everything.
    Settings(u"[SystemDebug]\nPermitDebugMode=1\nDebugInfoFile=\nPermitDebugWindow=1\n",
             u"[DebugStatus]\nEnableDebugMode=1\nUseDebugWindow=0\n");
    LogSetup setup;
    ASSERT_EQ(InitializeLogs(m_inputs, setup), 0);
    // Here the player's settings turn the window off, and the result is a discarding output rather
    // than the empty list seen for a window that was asked for but not permitted.
    EXPECT_NE(dynamic_cast<CDebugNullOutput*>(setup.m_runLog.GetPointer()), nullptr);
}

TEST_F(LogsTest, UnwritableFiles) {
    Settings(u"", u"");
    // Copied after Settings, so it carries the loaded sets and differs only in its folder. The
    // missing folder is not created on the way; the log just fails.
    LogInputs missing = m_inputs;
    missing.userFolder = platform::os::FromSystemPath(m_dir.Sys("no-such-folder"));
    LogSetup setup;
    EXPECT_EQ(InitializeLogs(missing, setup), SYSERR_INIT_LOG_NOT_CREATED);

    // The run log's name is taken by a folder.
    std::filesystem::create_directory(m_dir.Sys("debug.log"));
    Settings(u"[SystemDebug]\nPermitDebugMode=1\n", u"[DebugStatus]\nEnableDebugMode=1\n");
    LogSetup second;
    EXPECT_EQ(InitializeLogs(m_inputs, second), SYSERR_RUN_LOG_NOT_CREATED);
    // The initialisation log is made before the run log, so it is already in the setup when the
    // second step fails and can still take messages.
    EXPECT_FALSE(second.m_initLogFile.IsEmpty()) << "what was made stays";
}

TEST_F(LogsTest, LogNamesStayInTheUserFolder) {
    // The user folder sits one level down so that a file written outside it would show up beside
    // it in the listing below.
    std::filesystem::create_directory(m_dir.Sys("user"));
    m_inputs.userFolder = platform::os::FromSystemPath(m_dir.Sys("user"));
    Settings(u"[SystemDebug]\nInitializeDebugFile=..\\..\\escape.log\nDebugInfoFile=../run.log\nPermitDebugMode=1\n"
             u"GetSystemLog=0\n",
             u"[DebugStatus]\nEnableDebugMode=1\n");
    LogSetup setup;
    ASSERT_EQ(InitializeLogs(m_inputs, setup), 0);
    setup = LogSetup{};
    EXPECT_EQ(FilesIn(m_dir.Sys("user")), (std::vector<std::string>{"escape.log", "run.log"}));
    EXPECT_EQ(FilesIn(m_dir.Sys()), std::vector<std::string>{"user"});
    // Only the part after the last slash or backslash is used. A folder that already ends in a
    // separator gets no second one, while "/tmp/x" gets a "/".
    EXPECT_EQ(LogFilePath(u"C:\\save\\", u"a/b\\c.log"), u"C:\\save\\c.log");
    EXPECT_EQ(LogFilePath(u"/tmp/x", u"c.log"), u"/tmp/x/c.log");

    // A name that is all folder opens nothing.
    Settings(u"[SystemDebug]\nInitializeDebugFile=logs/\n", u"");
    LogSetup bad;
    // "logs/" has nothing after its separator, which is an error, whereas an entirely empty value
    // means no log and returns 0.
    EXPECT_EQ(InitializeLogs(m_inputs, bad), SYSERR_INIT_LOG_NOT_CREATED);
}

TEST_F(LogsTest, NoSystemLogMakesNoReportAndNoDirect3DObject) {
    Settings(u"[SystemDebug]\nGetSystemLog=0\n", u"");
    LogSetup setup;
    ASSERT_EQ(InitializeLogs(m_inputs, setup), 0);
    EXPECT_EQ(m_made, 0);
    // Later steps must be ready for an empty holder: the object is made for the report, so no
    // report means no object.
    EXPECT_TRUE(setup.m_direct3DInfo.IsEmpty());
    setup = LogSetup{};
    EXPECT_EQ(ReadFile(m_dir.Sys("init.log")), "");
}

TEST_F(LogsTest, ThrowingMakerAndMissingDirect3D) {
    Settings(u"", u"");
    LogInputs throwing = m_inputs;
    // The return type is spelled out because a body that only throws would otherwise be deduced as
    // void and not fit the maker's type.
    throwing.makeDirect3DInfo = []() -> smart_ptr<IDirect3DInformation> { throw std::runtime_error("no adapter"); };
    LogSetup a;
    EXPECT_EQ(InitializeLogs(throwing, a), SYSERR_D3D_INFO_FAILED);
    // The program's own exception type is tried as well as a standard one. Both become the same
    // error code, and neither leaves InitializeLogs.
    throwing.makeDirect3DInfo = []() -> smart_ptr<IDirect3DInformation> { throw CException(u"Direct3D", 0x88760868u); };
    LogSetup b;
    EXPECT_EQ(InitializeLogs(throwing, b), SYSERR_D3D_INFO_FAILED);

    // Now the maker succeeds but its object says that Direct3D is absent, which leads to a
    // different code from a maker that throws.
    m_hasDirect3D = false;
    LogSetup c;
    EXPECT_EQ(InitializeLogs(m_inputs, c), SYSERR_SYSTEM_REPORT_FAILED);
    c = LogSetup{};
    const std::string text = ReadFile(m_dir.Sys("init.log"));
    // The failure is also written into the log, so the file explains the error code that start-up
    // returned.
    EXPECT_NE(text.find("[Direct3D Information]\nDirect3D9 Interface not found.\n\n"), std::string::npos);
}

} // namespace
