// The device step: the primary-format code, the stages, their log lines and
// their failure codes.
#include <algorithm>
#include <fstream>

#include "app/errors/system_error.h"
#include "app/hub/interface_hub.h"
#include "app/hub/system_context.h"
#include "app/settings/setting_set.h"
#include "app/window/main_window_handler.h"
#include "core/errors/exception.h"
#include "graphics/device/device_listener_list.h"
#include "graphics/device/direct3d_device.h"
#include "graphics/device/display_settings_rules.h"
#include "input/keys/key_device.h"
#include "platform/input/dinput.h"
#include "sound/device/sound_device.h"
#include "tests/app/startup/application_test_support.h"

namespace {

using namespace startup_test;

// Adds the steps that come before InitializeDevices and a look at the log lines written from then
// on. A test prepares the application, runs the device step and asks Logged for exact lines.
class DeviceStepTest : public StartupTest {
protected:
    // Steps 1 to 4 on the default game with these init.ini lines.
    void PrepareApplication(TestApplication& app, const std::string& init) {
        // Both setting files must be on disk before InitializeSystemFiles runs; init.ini replaces
        // the one SetUp wrote.
        WriteSystemIni(DefaultSystemIni());
        WriteFile(m_game / "init.ini", init);
        app.CreateServiceHolders();
        ASSERT_EQ(app.InitializeSystemFiles(), 0);
        // The capture goes in after the system files step, so m_log holds lines from
        // CreateMainWindow onwards and none from earlier steps.
        m_log = &app.CaptureInitLog();
        ASSERT_EQ(app.CreateMainWindow(), 0);
    }
    // Compares whole lines, so a part of a line does not count; where the line stands in the log
    // is not checked.
    bool Logged(const std::u16string& line) const {
        return std::find(m_log->m_lines.begin(), m_log->m_lines.end(), line) != m_log->m_lines.end();
    }
    // Takes the wording from GetSystemErrorMessage, so the tests fix only the stage and the code.
    // The codes come out as eight lower-case hex digits and the second is 0 here: 0x8F000142 ends
    // the line with code[0x8f000142,0x00000000].
    static std::u16string FailureLine(std::int32_t stage, std::uint32_t code) {
        char16_t text[512];
        FormatTo(text, 512, u"%s code[0x%08lx,0x%08lx]", GetSystemErrorMessage(stage), code, 0u);
        return text;
    }
    // Points to the capture handed to the application's m_initLog, so it must be set before Logged
    // is called and is valid only while that application keeps the capture.
    LineCapture* m_log = nullptr;
};

// A file that cannot be opened gives an empty list, which then shows up as a mismatch. Only the
// newline is removed, so the golden file needs plain LF line ends, while ReadLogLines also drops a
// carriage return.
std::vector<std::string> ReadGolden(const std::string& name) {
    std::ifstream in(std::string(STARTUP_TEST_DATA_DIR) + "/" + name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST_F(DeviceStepTest, WholeStartUpWritesTheInitialisationLog) {
    WriteSystemIni(DefaultSystemIni());
    TestApplication app;
    // Initialize reports success with 1, unlike the single steps, which return 0.
    ASSERT_EQ(app.Initialize(), 1);
    // The log is closed at the end of start-up.
    EXPECT_TRUE(app.m_initLog.IsEmpty());
    // Compares the complete lists, so an added, missing or moved log line fails the test.
    EXPECT_EQ(ReadLogLines(DefaultUserFolder() / "init.log"), ReadGolden("init_log.txt"));

    // This reference may be used only until Terminate, which empties the holder of the context.
    CSystemContext& context = app.GetSystemContext();
    EXPECT_FALSE(context.m_graphicsDevice.IsEmpty());
    EXPECT_FALSE(context.m_soundDevice.IsEmpty());
    EXPECT_FALSE(context.m_movieManager.IsEmpty());
    EXPECT_FALSE(context.m_movieObjectManager.IsEmpty());
    // With no controller attached a CNullJoypad fills the holder, so it is not left empty.
    EXPECT_NE(dynamic_cast<CNullJoypad*>(context.m_joypad.GetPointer()), nullptr);
    // The default settings ask for neither network nor IME input, so these stages leave their
    // holders empty and start-up still succeeds.
    EXPECT_TRUE(context.m_winsock.IsEmpty());
    EXPECT_TRUE(context.m_httpClient.IsEmpty());
    EXPECT_TRUE(context.m_imeInputWindow.IsEmpty());
    EXPECT_FALSE(context.m_randomDevice.IsEmpty());
    // The next checks compare pointers: the context and the global accessor must give the very
    // lists that the application and its window handler own, not other lists.
    EXPECT_EQ(context.GetWindowListenerList(), app.GetWindowMessageListeners());
    ASSERT_NE(app.GetMainWindowHandler(), nullptr);
    EXPECT_EQ(GetDeviceListenerList(), app.GetMainWindowHandler()->GetDeviceListeners());
    EXPECT_NE(GetDisplaySettingsRules(), nullptr);

    EXPECT_EQ(app.Terminate(), 1);
    EXPECT_TRUE(app.m_hub.IsEmpty());
    EXPECT_TRUE(app.m_systemContext.IsEmpty());
    EXPECT_EQ(app.GetMainWindowHandler(), nullptr);
    EXPECT_EQ(GetDeviceListenerList(), nullptr);
}

// The code is a sum of fields. Six channels give 0x51, 16 bits give 0x200, 48000 Hz gives 0x40000,
// 3D sound gives 0x80000000 and algorithm 5 gives 0x05000000, together 0x85040251. Sticky focus
// adds 0x20000000. A rate of 44000 gives the same code as 44100, while the row with 3 channels, 12
// bits and 192000 Hz gives 0 for the whole code.
TEST_F(DeviceStepTest, PrimaryFormatCodeFromTheSoundSection) {
    struct Case {
        const char* sound;
        std::uint32_t code;
    };
    const Case cases[] = {
        {"Channels=2\r\nSampleBitCount=16\r\nSamplingRate=44100\r\n", 0x00030220},
        {"Channels=2\r\nSampleBitCount=16\r\nSamplingRate=44000\r\n", 0x00030220},
        {"Channels=1\r\nSampleBitCount=8\r\nSamplingRate=22050\r\n", 0x00010110},
        {"Channels=4\r\nSampleBitCount=32\r\nSamplingRate=32000\r\n", 0x00020440},
        {"Channels=8\r\nSampleBitCount=24\r\nSamplingRate=88200\r\n", 0x00050371},
        {"Channels=3\r\nSampleBitCount=12\r\nSamplingRate=192000\r\n", 0x00000000},
        // The algorithm counts only with 3D sound.
        {"Channels=6\r\nSampleBitCount=16\r\nSamplingRate=96000\r\nUse3DSound=0\r\nSound3DAlgorithm=5\r\n", 0x00060251},
        {"Channels=6\r\nSampleBitCount=16\r\nSamplingRate=48000\r\nUse3DSound=1\r\nSound3DAlgorithm=5\r\n", 0x85040251},
        {"Channels=2\r\nSampleBitCount=16\r\nSamplingRate=48000\r\nUse3DSound=0\r\nStickyFocus=1\r\n", 0x20040220},
        // The defaults: two channels of 16 bits at 44100 Hz, sticky focus.
        {"", 0x20030220},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sound);
        WriteSystemIni(DefaultSystemIni());
        // Sticky focus is on by default; the rows that do not name it turn it off.
        const std::string sound = c.sound;
        const std::string sticky =
            sound.empty() || sound.find("StickyFocus") != std::string::npos ? "" : "StickyFocus=0\r\n";
        WriteFile(m_game / "init.ini", "[Sound]\r\n" + sticky + sound);
        // A new application for each row keeps the settings of the row before out of the result.
        // The code can be read right after the system files step, without a window or devices.
        TestApplication app;
        app.CreateServiceHolders();
        ASSERT_EQ(app.InitializeSystemFiles(), 0);
        EXPECT_EQ(app.GetPrimaryFormatCode(), c.code);
    }
}

// Adapter numbers start at 0, so a number equal to the adapter count is the first one refused. The
// stage then leaves the graphics holder empty.
TEST_F(DeviceStepTest, AdapterNumberAtTheCountFails) {
    TestApplication app;
    PrepareApplication(app, "[Graphics]\r\nDeviceAdapterNum=1\r\n");
    EXPECT_EQ(app.InitializeDevices(), SYSERR_GRAPHICS_ADAPTER_MISSING);
    EXPECT_TRUE(Logged(FailureLine(SYSERR_GRAPHICS_ADAPTER_MISSING, 0x8F000142u)));
    EXPECT_TRUE(app.GetSystemContext().m_graphicsDevice.IsEmpty());
}

TEST_F(DeviceStepTest, DeviceThatCannotBeMadeLogsItsResult) {
    TestApplication app;
    PrepareApplication(app, "[Graphics]\r\n");
    const HRESULT notAvailable = static_cast<HRESULT>(0x8876086Au);
    // Sixteen equal failures are queued so that further attempts to create the device would fail
    // like the first one.
    platform::gfx::headless::QueueCreateDeviceResults(std::vector<HRESULT>(16, notAvailable));
    EXPECT_EQ(app.InitializeDevices(), SYSERR_D3D_INIT_FAILED);
    EXPECT_TRUE(Logged(FailureLine(SYSERR_D3D_INIT_FAILED, 0x8876086Au)));
    // An empty sound holder shows that the step stopped at the graphics failure and did not go on
    // to sound.
    EXPECT_TRUE(app.GetSystemContext().m_soundDevice.IsEmpty());
}

TEST_F(DeviceStepTest, DirectInputFailureReturnsItsStage) {
    TestApplication app;
    PrepareApplication(app, "[Graphics]\r\n");
    // Must come after SetUp, which resets the headless input, and before InitializeDevices, which
    // meets the failure.
    platform::input::headless::FailStep(platform::input::headless::Step::Create, static_cast<HRESULT>(0x80004005u));
    EXPECT_EQ(app.InitializeDevices(), SYSERR_DINPUT_INIT_FAILED);
    // What was made before stays.
    EXPECT_FALSE(app.GetSystemContext().m_soundDevice.IsEmpty());
}

TEST_F(DeviceStepTest, SoundDeviceChoiceAndMode) {
    struct Case {
        const char* sound;
        const char16_t* mode;
    };
    const Case cases[] = {
        // A number past the last device, or a GUID that differs from it,
        // takes the default device without an error.
        {"SoundDeviceNum=9\r\n", u"[Normal Mode]"},
        {"SoundDeviceNum=1\r\nSoundDeviceGUID={01234567-89AB-CDEF-0123-456789ABCDEF}\r\n", u"[Normal Mode]"},
        {"SoundDeviceNum=1\r\n", u"[Normal Mode]"},
        {"Use3DSound=1\r\n", u"[With 3DSound]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sound);
        // SetUp cleans the backends once per test, but this loop starts several applications, so
        // each row cleans them again.
        CleanBackends();
        TestApplication app;
        PrepareApplication(app, std::string("[Sound]\r\n") + c.sound);
        ASSERT_EQ(app.InitializeDevices(), 0);
        // Only success and the mode in the log line are checked, not which device was opened.
        EXPECT_TRUE(Logged(std::u16string(u"DirectSoundの初期化完了。DirectSound ") + c.mode));
    }
}

TEST_F(DeviceStepTest, ThreeDSoundWithoutAListener) {
    // Changing a copy of the current configuration keeps its other values; it has to be set before
    // the device step runs. Without a listener the request for 3D sound is dropped and the step
    // still returns 0.
    platform::audio::headless::DeviceConfig config = platform::audio::headless::GetDeviceConfig();
    config.noListener = true;
    platform::audio::headless::SetDeviceConfig(config);
    TestApplication app;
    PrepareApplication(app, "[Sound]\r\nUse3DSound=1\r\n");
    ASSERT_EQ(app.InitializeDevices(), 0);
    EXPECT_TRUE(Logged(u"DirectSoundの初期化完了。DirectSound [Without 3DSound]"));
}

TEST_F(DeviceStepTest, OptionalStagesLogWarningsOrTheirDevices) {
    IniText ini = DefaultSystemIni();
    ini.Set("BaseSystem", "EnableIMEInput", "1");
    // The steps are written out here because PrepareApplication would write the default system.ini
    // over this one.
    WriteSystemIni(ini);
    TestApplication app;
    app.CreateServiceHolders();
    ASSERT_EQ(app.InitializeSystemFiles(), 0);
    m_log = &app.CaptureInitLog();
    ASSERT_EQ(app.CreateMainWindow(), 0);
    ASSERT_EQ(app.InitializeDevices(), 0);
    EXPECT_TRUE(Logged(u"漢字変換デバイスの初期化完了。"));
    // An unused network is only a warning, so the step has still returned 0.
    EXPECT_TRUE(Logged(u"warning:ネットワーク処理は使用されません。"));
    EXPECT_FALSE(app.GetSystemContext().m_imeInputWindow.IsEmpty());
    EXPECT_FALSE(app.GetSystemContext().m_inputAreas.IsEmpty());
}

TEST_F(DeviceStepTest, ANetworkKeyFileThatCannotBeReadIsNamedWithItsCode) {
    const fs::path net = m_game / "net.ini";
    // This file is never created; net.ini only names it, which brings about the read failure.
    const fs::path key = m_game / "absent.key";
    WriteFile(net, "[ScriptInfo]\r\nSignKeyFile=" + key.string() + "\r\n");
    IniText ini = DefaultSystemIni();
    ini.Set("SettingFileName", "NetScriptConfigFile", net.string());
    WriteSystemIni(ini);
    TestApplication app;
    app.CreateServiceHolders();
    ASSERT_EQ(app.InitializeSystemFiles(), 0);
    m_log = &app.CaptureInitLog();
    ASSERT_EQ(app.CreateMainWindow(), 0);
    ASSERT_EQ(app.InitializeDevices(), 0);
    // The network stage still reports completion, so the unreadable key costs a warning and not
    // the start-up.
    EXPECT_TRUE(Logged(u"ネットワーク処理の初期化完了。"));
    EXPECT_TRUE(Logged(u"warning:ネットワーク公開鍵ファイル[" + platform::text::Utf8ToUtf16(key.string()) +
                       u"]を読み込むことが出来ません。 code[0x8f000503]"));
}

TEST_F(DeviceStepTest, AttachedControllerBecomesTheJoypad) {
    platform::input::headless::AttachController();
    TestApplication app;
    PrepareApplication(app, "[Graphics]\r\n");
    ASSERT_EQ(app.InitializeDevices(), 0);
    EXPECT_EQ(dynamic_cast<CNullJoypad*>(app.GetSystemContext().m_joypad.GetPointer()), nullptr);
    // Needed beside the cast check, because dynamic_cast also gives null for an empty holder.
    EXPECT_FALSE(app.GetSystemContext().m_joypad.IsEmpty());
}

} // namespace
