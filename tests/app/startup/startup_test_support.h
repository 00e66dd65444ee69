#pragma once
// The surroundings of the game thread and the game scene, built by hand on
// the headless backends: a stepped clock, the main window with its handler,
// a system context with a graphics device, the mouse, the setting sets (from
// INI text), the user settings and the mount table, and a hub with every
// service the frame step and the scene use. Scripts are assembled and
// written into a folder of the test's own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/hub/interface_hub.h"
#include "app/hub/system_context.h"
#include "app/scene/scene_stack.h"
#include "app/settings/setting_set.h"
#include "app/settings/setting_tables.h"
#include "app/settings/user_settings.h"
#include "app/startup/font_test.h"
#include "app/startup/game_thread.h"
#include "app/startup/scene_factory.h"
#include "app/window/main_window_handler.h"
#include "core/debug/debug_output.h"
#include "core/time/clock.h"
#include "files/ini/ini_document.h"
#include "files/loader/caching_loader.h"
#include "files/mount/archive_mount_table.h"
#include "graphics/device/device_listener_list.h"
#include "graphics/device/direct3d_device.h"
#include "graphics/device/direct3d_info.h"
#include "input/keys/virtual_keyboard.h"
#include "input/mouse/mouse.h"
#include "movie/player/movie_player.h"
#include "movie/table/movie_table.h"
#include "platform/backend.h"
#include "script/vm/interp/opcode_table.h"
#include "sound/manager/bgm_manager.h"
#include "sound/manager/sound_3d_manager.h"
#include "sound/manager/sound_effect_manager.h"
#include "sound/manager/voice_manager.h"
#include "state/backlog/log_manager.h"
#include "state/history/read_history.h"
#include "state/serializer/serializer.h"
#include "state/status/status_file_manager.h"
#include "tests/common/temp_dir.h"
#include "tests/gui/cursor/cursor_test_support.h"
#include "tools/script_asm/assembled_build.h"

namespace startuptest {

inline std::atomic<std::uint64_t>& StartupNow() {
    static std::atomic<std::uint64_t> now{1000000};
    return now;
}
// When set, the clock also runs on with real time from where it was set.
inline std::atomic<bool>& StartupFollowsRealTime() {
    static std::atomic<bool> follows{false};
    return follows;
}
inline std::uint64_t StartupRealMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
inline std::atomic<std::uint64_t>& StartupRealBase() {
    static std::atomic<std::uint64_t> base{0};
    return base;
}
inline std::uint64_t StartupSteppedNow() {
    if (!StartupFollowsRealTime().load())
        return StartupNow().load();
    return StartupNow().load() + (StartupRealMs() - StartupRealBase().load());
}
inline void StartupFollowRealTime() {
    StartupRealBase() = StartupRealMs();
    StartupFollowsRealTime() = true;
}

class StartupLines : public IDebugOutput {
public:
    void Write(const char16_t* text) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_lines.emplace_back(text);
    }
    std::vector<std::u16string> Lines() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_lines;
    }
    bool Has(const std::u16string& part) {
        for (const std::u16string& line : Lines())
            if (line.find(part) != std::u16string::npos)
                return true;
        return false;
    }

private:
    std::mutex m_mutex;
    std::vector<std::u16string> m_lines;
};

inline std::u16string StartupWide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

class StartupTest : public graphicstest::GraphicsTest {
protected:
    static constexpr std::uint32_t kWidth = 64;
    static constexpr std::uint32_t kHeight = 48;
    // The window and back buffer; a fixture that needs another size sets
    // these before SetUp.
    std::uint32_t m_screenWidth = kWidth;
    std::uint32_t m_screenHeight = kHeight;
    // The window layer's backend; a fixture under a display may pick SDL
    // before SetUp for a real window.
    platform::Backend m_windowBackend = platform::Backend::Headless;

    void SetUp() override {
        graphicstest::GraphicsTest::SetUp();
        ASSERT_EQ(GetInterfaceHub(), nullptr);
        ASSERT_EQ(GetSystemContext(), nullptr);
        CleanWindowLayer();
        platform::SetBackend(m_windowBackend);
        StartupNow() = 1000000;
        StartupFollowsRealTime() = false;
        m_previousTime = SetTimeFunction(&StartupSteppedNow);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Per process: two runs of one test at once never share a folder.
        m_dir = testcommon::ProcessTempDir("startup_") / (std::string(info->test_suite_name()) + "_" + info->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);

        m_host = std::make_unique<cursortest::CursorHost>();
        CWindowApplication& app = m_host->m_app;
        ASSERT_TRUE(app.RegisterWindowClass(u"StartupTest", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        ASSERT_TRUE(app.CreateMainWindow(0, kWindowModeStyle, 0, 0, m_screenWidth, m_screenHeight));
    }

    static void CleanWindowLayer() {
        platform::SetBackend(platform::Backend::Headless);
        platform::window::ShutdownWindowLayer();
        platform::window::headless::Reset();
        ResetMainWindowProcedure();
    }

    void TearDown() override {
        if (m_hub && !m_hub->m_gameThread.IsEmpty())
            m_hub->m_gameThread->Stop();
        SetDeviceListenerList(nullptr);
        m_hub.reset();
        m_listeners.reset();
        m_context.reset();
        m_info.reset();
        m_host.reset();
        CleanWindowLayer();
        SetTimeFunction(m_previousTime);
        StartupFollowsRealTime() = false;
        std::filesystem::remove_all(m_dir);
        graphicstest::GraphicsTest::TearDown();
    }

    // Builds the context and the hub. The INI texts are the bodies of the
    // system information file and of the initialisation file; rows they do
    // not name keep their defaults.
    void Build(const std::string& systemIni, const std::string& initIni, ISceneFactory* factory = nullptr) {
        m_context = std::make_unique<CSystemContext>();
        DisplaySettings settings = graphicstest::WindowedSettings(m_screenWidth, m_screenHeight);
        m_info = std::make_unique<CDirect3DInfo>(nullptr, &settings);
        m_context->m_graphicsDevice.Reset(new CDirect3DDevice(nullptr, m_info.get()));
        smart_ptr<CScaledMouse> mouse(new CScaledMouse());
        m_context->m_mouse = mouse;
        m_context->m_systemSettings = LoadSet(SystemSettingDefs, kSystemSettingEnd, "system.ini", systemIni);
        m_context->m_initSettings = LoadSet(InitSettingDefs, kInitSettingEnd, "init.ini", initIni);
        smart_ptr<CUserSettings> user(new CUserSettings());
        {
            CIniDocument none;
            user->LoadDefaults(none, u"UserSettingDefault");
        }
        m_context->m_userSettings = user;
        m_context->m_archiveMountTable.Reset(new CArchiveMountTable());
        // The save folder outlives a rebuild, so a second scene finds what the
        // first one wrote.
        std::filesystem::create_directories(SaveFolder());
        m_context->m_statusFileManager.Reset(new CStatusFileManager());
        m_context->m_statusFileManager->SetGameIdentity(u"startup-test");
        m_context->m_statusFileManager->SetFolder(StartupWide(SaveFolder().string()) + u"/");
        // As the engine's start-up has it.
        m_context->m_statusFileManager->SetBackgroundReplace(true);
        m_runLog = new StartupLines();
        m_context->m_runLog.Reset(m_runLog);
        m_listeners = std::make_unique<CDeviceListenerList>(m_context->m_graphicsDevice.GetPointer());
        SetDeviceListenerList(m_listeners.get());

        m_hub = std::make_unique<CInterfaceHub>();
        m_hub->m_mainWindowHandler.Reset(new CMainWindowHandler(*m_host));
        m_hub->m_timer.Reset(new CFrameStopwatch());
        m_hub->m_mouse = mouse;
        m_hub->m_virtualKeyboard.Reset(new CVirtualKeyboard());
        m_hub->m_userSettings = user;
        m_hub->m_serializer.Reset(new CSerializer());
        m_hub->m_fileHistory.Reset(new CFileHistory());
        m_hub->m_scriptHistory.Reset(new CScriptHistory());
        m_hub->m_logManager.Reset(new CLogManager(100));
        m_hub->m_loader.Reset(new CCachingLoader());
        ASSERT_TRUE(m_hub->m_loader->Initialize());
        m_hub->m_movieTable.Reset(new CMovieTable());
        smart_ptr<CSoundEffectManager> effects(new CSoundEffectManager(smart_ptr<ISoundLoader>()));
        m_hub->m_soundEffectManager = effects;
        m_hub->m_sound3DManager.Reset(new CSound3DManager(60, m_hub->m_timer.GetPointer(), effects, nullptr));
        m_hub->m_voiceManager.Reset(new CVoiceManager(smart_ptr<ISoundLoader>()));
        m_hub->m_bgmManager.Reset(new CBgmManager(smart_ptr<ISoundLoader>()));
        if (factory == nullptr) {
            m_hub->m_sceneFactory.Reset(new CSceneFactory());
            factory = m_hub->m_sceneFactory.GetPointer();
        }
        m_hub->m_sceneStack.Reset(new CSceneStack(factory));
        // The interface step's font test, as the engine runs it before the
        // first frame: the font layer has read its configuration by then.
        EXPECT_TRUE(RunTextFontTest(*user, *m_context->m_initSettings));
    }

    smart_ptr<CSettingSet> LoadSet(const SettingDef* rows, std::uint32_t end, const std::string& name,
                                   const std::string& text) {
        const std::filesystem::path path = m_dir / name;
        std::ofstream(path, std::ios::binary) << text;
        CIniDocument ini;
        EXPECT_EQ(ini.Load(StartupWide(path.string()).c_str()), 1);
        smart_ptr<CSettingSet> set(new CSettingSet(rows, 0, end));
        set->Load(ini); // the keys without defaults stay empty, as nothing here reads them
        return set;
    }

    // Assembles the source into a compiled script in the test's folder.
    void WriteScript(const std::string& name, const std::string& source) {
        const ScriptAsmOutput assembled = AssembleScript(source);
        ScriptBuildInput input = ToBuildInput(assembled);
        std::vector<unsigned char> file;
        std::string error;
        ASSERT_TRUE(BuildScriptFile(input, ScriptBuildOptions{}, file, error)) << error;
        std::ofstream out(m_dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }

    std::filesystem::path SaveFolder() const { return m_dir / "save"; }

    // The [BaseSystem] line that points the script folder at the test's folder.
    std::string ScriptFolderLine() const { return "ScriptDirectory=" + m_dir.string() + "\n"; }

    CGameThread& MakeThread() {
        m_hub->m_gameThread.Reset(new CGameThread(m_context.get(), m_hub.get()));
        return *m_hub->m_gameThread.Deref();
    }

    // Plays the user-interface thread: takes the posted messages (kept, not
    // dispatched) and serves the message boxes other threads ask for.
    void Pump() {
        platform::window::MSG m;
        while (platform::window::PeekMessageW(&m))
            m_posted.push_back(m);
    }
    // Pumps until the condition holds; false after the limit, so a stuck
    // thread fails the test instead of hanging it.
    template <class F> bool Until(F condition, int limitMs = 20000) {
        for (int waited = 0;; waited += 2) {
            Pump();
            if (condition())
                return true;
            if (waited >= limitMs)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // The messages posted since the last call.
    std::vector<platform::window::MSG> Drain() {
        Pump();
        std::vector<platform::window::MSG> out = std::move(m_posted);
        m_posted.clear();
        return out;
    }

    std::int64_t RunTimeSum() {
        std::int64_t value = -1;
        EXPECT_TRUE(m_context->m_userSettings->GetInteger(user_setting::RunTimeSum, value));
        return value;
    }

    TimeFunction m_previousTime = nullptr;
    std::filesystem::path m_dir;
    std::unique_ptr<cursortest::CursorHost> m_host;
    std::unique_ptr<CSystemContext> m_context;
    std::unique_ptr<CDirect3DInfo> m_info;
    std::unique_ptr<CDeviceListenerList> m_listeners;
    std::unique_ptr<CInterfaceHub> m_hub;
    StartupLines* m_runLog = nullptr;
    std::vector<platform::window::MSG> m_posted;
};

} // namespace startuptest
