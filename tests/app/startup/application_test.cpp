// The application object: step results, the message loop, the whole start-up
// and termination on the headless backends.
#include <algorithm>

#include "app/errors/system_error.h"
#include "app/settings/setting_set.h"
#include "app/settings/setting_tables.h"
#include "app/settings/user_settings.h"
#include "app/startup/game_thread.h"
#include "app/window/main_window_handler.h"
#include "core/errors/exception.h"
#include "files/archive/memory_archive.h"
#include "files/ini/ini_document.h"
#include "image/surface/image.h"
#include "movie/player/movie_player.h"
#include "movie/table/movie_image_source.h"
#include "movie/table/movie_table.h"
#include "platform/resource/resource.h"
#include "resources/builtin_shaders.h"
#include "scene/layers/layer_image_source.h"
#include "state/serializer/serializer.h"
#include "state/status/status_file_manager.h"
#include "tests/app/startup/application_test_support.h"

namespace {

using namespace startup_test;
using namespace platform::window;

// Adds nothing to the shared fixture; the separate name groups these tests in the output.
class ApplicationTest : public StartupTest {};

// Records every message the window's listener list hands out.
class RecordingListener : public IWindowMessageListener {
public:
    // Returns 1, as the other listeners in these tests do for messages that are not theirs, so
    // that recording does not swallow a message.
    LRESULT HandleMessage(HWND, std::uint32_t message, WPARAM wParam, LPARAM) override {
        m_seen.emplace_back(message, wParam);
        return 1;
    }
    std::vector<std::pair<std::uint32_t, WPARAM>> m_seen;
};

TEST_F(ApplicationTest, CheckStepResultThrowsNegativeCodesWithTheirMessage) {
    TestApplication app;
    EXPECT_EQ(app.CheckStepResult(0), 1);
    // Zero and positive results both count as success and become the same 1; only negative codes
    // are thrown.
    EXPECT_EQ(app.CheckStepResult(7), 1);
    struct Case {
        std::int32_t code;
        std::u16string message;
    };
    // The codes have their top bit set and are therefore negative as 32-bit integers, which is
    // what makes CheckStepResult throw. The last two are negative as well but have no message of
    // their own.
    const Case cases[] = {
        {SYSERR_SYSTEM_INFO_UNREADABLE, GetSystemErrorMessage(SYSERR_SYSTEM_INFO_UNREADABLE)},
        {SYSERR_WINDOW_NOT_CREATED, GetSystemErrorMessage(SYSERR_WINDOW_NOT_CREATED)},
        // Not an engine code: the mask test fails and the fallback is shown.
        {static_cast<std::int32_t>(0x80004002u), u"不明なエラーが発生しました。"},
        {static_cast<std::int32_t>(0x8E000110u), u"不明なエラーが発生しました。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        try {
            app.CheckStepResult(c.code);
            // Reached only if the call returned, and it does not end the loop: the remaining codes
            // are still checked.
            ADD_FAILURE() << "no exception";
        } catch (const CException& e) {
            // The exception holds the code unsigned. The cast keeps the bits, so 0x80004002
            // compares equal to its negative form.
            EXPECT_EQ(e.GetCode(), static_cast<std::uint32_t>(c.code));
            EXPECT_EQ(e.GetSubCode(), 0u);
            EXPECT_EQ(std::u16string(e.GetMessage()), c.message);
        }
    }
}

TEST_F(ApplicationTest, EmptyHoldersRaiseSmartPtrException) {
    TestApplication app;
    // Before Initialize the holders are empty. Using one raises an exception that a caller can
    // catch, where a plain null pointer would give undefined behaviour.
    EXPECT_THROW(app.GetSystemContext(), smart_ptr_exception);
    EXPECT_THROW(app.GetInitLog(), smart_ptr_exception);
    EXPECT_THROW(app.Run(), smart_ptr_exception);
}

TEST_F(ApplicationTest, InitializeStopsAtTheFirstFailingStep) {
    // No system information file: step 2 fails, no log and no window follow.
    TestApplication app;
    try {
        app.Initialize();
        ADD_FAILURE() << "no exception";
    } catch (const CException& e) {
        EXPECT_EQ(e.GetCode(), static_cast<std::uint32_t>(SYSERR_SYSTEM_INFO_UNREADABLE));
    }
    // The context was created by the step before the failing one and stays, so the object is left
    // partly built and must still be destroyed without trouble.
    EXPECT_FALSE(app.m_systemContext.IsEmpty());
    EXPECT_TRUE(app.m_initLog.IsEmpty());
    EXPECT_EQ(app.GetWindow(), nullptr);
}

TEST_F(ApplicationTest, RunReturnsTheQuitCodeAndStoresTheGameThread) {
    // The game thread runs real frames, so the whole start-up comes first.
    // Its first frame may come before the quit is taken: the game's first
    // script idles, so that frame is sound either way.
    WriteSystemIni(DefaultSystemIni());
    WriteScript("main.spt", "idle:\nOP_MOV_SRCVAR ir8, 50\nOPTHREAD_SLEEP\nOP_JUMP_CODE idle\n");
    TestApplication app;
    ASSERT_EQ(app.Initialize(), 1);
    // Set between Initialize and Run: the thread does not exist yet, and Run has to hand the limit
    // on to it, as the check for 7 shows.
    app.SetFrameLimit(7);
    // Posted before the loop starts, so Run finds the quit waiting and returns its code.
    PostQuitMessage(3);
    EXPECT_EQ(app.Run(), 3);
    ASSERT_FALSE(app.m_hub->m_gameThread.IsEmpty());
    // Run has ended the thread by the time it returns, while the object stays in the hub and can
    // be examined.
    EXPECT_FALSE(app.m_hub->m_gameThread->IsRunning());
    // The thread works on the application's own context and hub, not on copies, so both must
    // outlive it.
    EXPECT_EQ(app.m_hub->m_gameThread->GetSystemContext(), app.m_systemContext.GetPointer());
    EXPECT_EQ(app.m_hub->m_gameThread->GetHub(), app.m_hub.GetPointer());
    EXPECT_EQ(app.m_hub->m_gameThread->GetFrameLimit(), 7u);
    EXPECT_TRUE(headless::MessageBoxes().empty());
    EXPECT_EQ(app.Terminate(), 1);
}

TEST_F(ApplicationTest, AStoredResolutionOutOfRangeStartsOnItsDefaultAndIsNamed) {
    // A forged user settings file whose resolution choice is beyond the five:
    // the game starts on the default, and the start-up log says which file.
    WriteSystemIni(DefaultSystemIni());
    CUserSettings defaults;
    {
        CIniDocument none;
        defaults.LoadDefaults(none, u"UserSettingDefault");
    }
    std::vector<SettingValue> values;
    for (std::uint32_t item = defaults.GetFirstItem(); item < defaults.GetEndItem(); ++item)
        values.push_back(defaults.GetValue(item));
    SettingValue nine;
    // An integer setting is eight bytes with the low byte first, so 9 followed by seven zeros is
    // the number 9.
    nine.Allocate(8);
    for (int i = 0; i < 8; ++i)
        nine.At(i) = i == 0 ? 9 : 0;
    // The list starts at the first item, hence the subtraction. With at(), a wrong offset throws
    // instead of writing outside the list.
    values.at(user_setting::ResolutionSelect - defaults.GetFirstItem()) = nine;
    CMemoryArchive record;
    record.Serialize(values);
    // The record ends with the count of extended settings. Without this zero it would be cut short
    // and refused as a whole, and the single bad value would never be judged.
    std::uint32_t none = 0;
    record.Serialize(none);
    smart_ptr<unsigned char> data;
    data.Allocate(record.GetPosition());
    // Copies as many bytes as were stored, which is the position and not necessarily the size of
    // the buffer.
    for (std::uint32_t i = 0; i < record.GetPosition(); ++i)
        data.At(i) = record.GetBuffer().At(i);
    CStatusFileManager files;
    // Has to be the key of the default system information file, or the game would refuse the file
    // as another game's before reaching the resolution.
    files.SetGameIdentity(u"SAMPLE-KEY");
    files.SetFolder(Engine(DefaultUserFolder() / "save") + u"\\");
    // Written before Initialize, which reads the user settings during start-up.
    ASSERT_EQ(files.WriteStatusFile(u"global.dat", nullptr, data), 1);

    TestApplication app;
    ASSERT_EQ(app.Initialize(), 1);
    std::int64_t choice = -1;
    ASSERT_TRUE(app.GetSystemContext().m_userSettings->GetInteger(user_setting::ResolutionSelect, choice));
    EXPECT_EQ(choice, 0);
    const std::vector<std::string> init = ReadLogLines(DefaultUserFolder() / "init.log");
    const std::string path = (DefaultUserFolder() / "save" / "global.dat").string();
    // Path and setting name must stand in the same line; two separate lines with one each would
    // not tell which file the setting came from.
    EXPECT_TRUE(std::any_of(init.begin(), init.end(), [&](const std::string& line) {
        return line.find(path) != std::string::npos && line.find("ResolutionSelect") != std::string::npos;
    }));
    EXPECT_EQ(app.Terminate(), 1);
}

TEST_F(ApplicationTest, MainWindowTakesTheClassNameAndTheTitle) {
    IniText ini = DefaultSystemIni();
    ini.Set("GameSystem", "Title", "SampleQuest");
    WriteSystemIni(ini);
    TestApplication app;
    // Runs the early steps one by one and not through Initialize, so that the log holds nothing
    // but the line of the window step.
    app.CreateServiceHolders();
    ASSERT_EQ(app.InitializeSystemFiles(), 0);
    // Has to follow the system files and precede the window: CreateMainWindow writes its line to
    // the log that is set at that moment.
    LineCapture& log = app.CaptureInitLog();
    ASSERT_EQ(app.CreateMainWindow(), 0);
    EXPECT_EQ(app.GetClassName(), u"Odalin");
    // The application brings the built-in shader pack the colour filters load from.
    EXPECT_NE(platform::resource::FindResourceW(nullptr, resources::kShaderPackId, resources::kShaderPackType),
              nullptr);
    const headless::WindowRecord window = headless::Window();
    EXPECT_EQ(window.title, u"SampleQuest");
    EXPECT_EQ(window.style, 0x00CA0000u);
    ASSERT_EQ(log.m_lines.size(), 1u);
    EXPECT_EQ(log.m_lines[0], u"ウィンドウ生成完了。ゲームタイトル:SampleQuest");
    // A second class of the same name cannot be registered.
    TestApplication other;
    // Shares the context, so the title and settings are there and the class name is the one thing
    // left to fail. The step returns its code and does not throw; turning codes into exceptions is
    // the work of CheckStepResult.
    other.m_systemContext = app.m_systemContext;
    other.CaptureInitLog();
    EXPECT_EQ(other.CreateMainWindow(), SYSERR_WINDOW_CLASS_NOT_REGISTERED);
}

TEST_F(ApplicationTest, AcceleratorKeyBecomesItsCommandAndIsNotDispatched) {
    WriteSystemIni(DefaultSystemIni());
    TestApplication app;
    ASSERT_EQ(app.Initialize(), 1);
    ASSERT_NE(app.GetAcceleratorTable(), nullptr);
    // The handler answers its commands itself: the recorder goes before it.
    RecordingListener listener;
    // Listeners are called in the order they were added, so the handler is taken out and put back
    // behind the recorder.
    app.GetWindowMessageListeners()->Remove(app.GetMainWindowHandler());
    app.GetWindowMessageListeners()->Add(&listener);
    app.GetWindowMessageListeners()->Add(app.GetMainWindowHandler());
    PostMessageW(app.GetWindow(), WM_KEYDOWN, VK_SNAPSHOT, 0);
    PostMessageW(app.GetWindow(), WM_KEYDOWN, 'A', 0);
    // The quit comes after the two key messages, so the loop handles both before Run returns.
    PostQuitMessage(0);
    EXPECT_EQ(app.Run(), 0);
    // The recorder is declared after the application and so is destroyed first. It has to leave
    // the list before that, and before Terminate sends anything more to the window.
    app.GetWindowMessageListeners()->Remove(&listener);
    bool command = false;
    for (const auto& [message, wParam] : listener.m_seen) {
        EXPECT_FALSE(message == WM_KEYDOWN && wParam == VK_SNAPSHOT);
        // For WM_COMMAND the low word of wParam holds the command; the high word only tells where
        // it came from, so it is left out of the comparison.
        if (message == WM_COMMAND && LOWORD(wParam) == static_cast<std::uint16_t>(AcceleratorCommand::PrintScreen))
            command = true;
    }
    EXPECT_TRUE(command);
    // Other keys are dispatched as they are.
    EXPECT_NE(std::find(listener.m_seen.begin(), listener.m_seen.end(), std::make_pair(WM_KEYDOWN, WPARAM{'A'})),
              listener.m_seen.end());
    EXPECT_TRUE(headless::MessageBoxes().empty());
    EXPECT_EQ(app.Terminate(), 1);
}

} // namespace

namespace {

using namespace startup_test;

class WindowHostTest : public StartupTest {};

TEST_F(WindowHostTest, AnswersFromTheSettingsAndTheHub) {
    IniText ini = DefaultSystemIni();
    // XGA as the secondary resolution is what makes choice 2 below answer 1024.
    ini.Set("GraphicStatus", "SecondaryResolution", "XGA").Set("SettingFileName", "KeySettingFile", "keys.ini");
    WriteSystemIni(ini);
    TestApplication app;
    ASSERT_EQ(app.Initialize(), 1);
    // Calls go through the interface that the window side uses, not through the test class.
    IMainWindowHost& host = app;
    EXPECT_EQ(host.GetTitle(), u"Sample");
    EXPECT_EQ(host.GetKeySettingFile(), u"keys.ini");
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ASSERT_TRUE(host.GetResolution(0, &width, &height));
    EXPECT_EQ(width, 800u);
    EXPECT_EQ(height, 600u);
    ASSERT_TRUE(host.GetResolution(2, &width, &height));
    EXPECT_EQ(width, 1024u);
    // There are five choices, 0 to 4, so 5 is the first number refused.
    EXPECT_FALSE(host.GetResolution(5, &width, &height));
    // Read back from the user settings below, which shows that the choice is kept there and not
    // just in the window.
    ASSERT_TRUE(host.SetUserFullScreen(true));
    std::int64_t full = 0;
    app.GetSystemContext().m_userSettings->GetInteger(user_setting::IsFullScreen, full);
    EXPECT_EQ(full, 1);
    EXPECT_TRUE(host.HasGraphicsDevice());
    EXPECT_TRUE(host.HasMovieManager());
    EXPECT_TRUE(host.HasVirtualKeyboard());
    host.GetDeviceWindowSize(&width, &height);
    EXPECT_EQ(width, 800u);
    EXPECT_EQ(height, 600u);
    // No game thread before Run: nothing to lock or stop.
    EXPECT_FALSE(host.HasGameThread());
    host.GetGameThreadLock().Lock();
    host.GetGameThreadLock().Unlock();
    // Without a thread this call has to return at once, as there is nothing to wait for.
    host.StopGameThread();
    // Setting a map value at this point is passed over without an error, and the read then answers
    // false and not with the 2.
    host.SetMapInt32(4, 2);
    std::int64_t value = 0;
    EXPECT_FALSE(host.GetMapInt64(4, &value));
    host.SetKeyboardPauseCountdown(3);
    // The countdown belongs to the hub, so it is kept even though no game thread is there yet.
    EXPECT_EQ(app.m_hub->m_keyboardPauseCountdown.load(), 3u);
    EXPECT_EQ(app.Terminate(), 1);
}

// The global status, the scene and the scripts keep the user settings they
// were handed at start: a reload must reach them, or a store writes the
// settings of before the reload.
TEST_F(WindowHostTest, AReloadOfTheUserSettingsReachesTheGlobalStatus) {
    IniText ini = DefaultSystemIni();
    ini.Set("UserSettingDefault", "BGMVolume", "600");
    WriteSystemIni(ini);
    TestApplication app;
    ASSERT_EQ(app.Initialize(), 1);
    CStatusStore& global = app.m_hub->m_serializer->GetGlobalStore();
    // 100 is held in memory only. Reading 600 after the reload therefore shows that the settings
    // were really made anew from the system information file.
    ASSERT_TRUE(app.m_hub->m_userSettings->SetInteger(user_setting::BGMVolume, 100));
    IMainWindowHost& host = app;
    ASSERT_TRUE(host.ReloadUserSettings());
    std::int64_t volume = 0;
    ASSERT_TRUE(app.m_hub->m_userSettings->GetInteger(user_setting::BGMVolume, volume));
    EXPECT_EQ(volume, 600);
    // The hub and the context must hold the same new object; otherwise a change made through one
    // would be missing in the other.
    EXPECT_EQ(app.m_hub->m_userSettings.GetPointer(), app.GetSystemContext().m_userSettings.GetPointer());
    // Stores 600, changes the live settings to 300 and restores. If the global status still held
    // the object of before the reload, Restore would fill that one and the hub's settings would
    // stay at 300.
    ASSERT_EQ(global.Store(), 1);
    ASSERT_TRUE(app.m_hub->m_userSettings->SetInteger(user_setting::BGMVolume, 300));
    ASSERT_EQ(global.Restore(), 1);
    ASSERT_TRUE(app.m_hub->m_userSettings->GetInteger(user_setting::BGMVolume, volume));
    EXPECT_EQ(volume, 600);
    EXPECT_EQ(app.Terminate(), 1);
}

} // namespace

namespace {

using namespace startup_test;

class LayerSeamTest : public StartupTest {};

TEST_F(LayerSeamTest, LayersReachTheHubsLoaderAndMovieTable) {
    interface_ptr<CImage> image;
    // Without an application there is no loader. Creating an image can report this with false, but
    // the movie source is returned by reference and has no such value, so it throws.
    EXPECT_FALSE(CreateLayerImage(image, 16, 16, 0));
    EXPECT_THROW(GetLayerMovieSource(), smart_ptr_exception);
    WriteSystemIni(DefaultSystemIni());
    TestApplication app;
    ASSERT_EQ(app.Initialize(), 1);
    // The cast comes before the comparison because an interface base may lie at another address
    // than the object itself.
    EXPECT_EQ(&GetLayerMovieSource(), static_cast<IMovieImageSource*>(app.m_hub->m_movieTable.GetPointer()));
    ASSERT_TRUE(CreateLayerImage(image, 32, 16, 1));
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    image->GetSize(&width, &height);
    EXPECT_EQ(width, 32u);
    EXPECT_EQ(height, 16u);
    // 0 stands for the size the game draws at.
    ASSERT_TRUE(CreateLayerImage(image, 0, 0, 0));
    image->GetSize(&width, &height);
    EXPECT_EQ(width, 800u);
    EXPECT_EQ(height, 600u);
    // The holder still had the 800 by 600 image. A failed load empties it, so a caller cannot go
    // on drawing the previous picture by mistake.
    EXPECT_FALSE(LoadLayerImage(image, u"missing.png"));
    EXPECT_TRUE(image.IsEmpty());
    EXPECT_EQ(app.Terminate(), 1);
}

} // namespace

namespace {

using namespace startup_test;
using namespace platform::window;

class RunExceptionTest : public StartupTest {};

// Throws out of the message loop for one message.
class ThrowingListener : public IWindowMessageListener {
public:
    LRESULT HandleMessage(HWND, std::uint32_t message, WPARAM, LPARAM) override {
        // Reacts to a single private message number, so that the messages of window creation and
        // start-up pass through undisturbed.
        if (message == WM_USER + 7)
            throw CException(u"thrown by a listener", 0x8F000153u);
        return 1;
    }
};

// On its message, asks the window side's device calls of the running game
// thread, as the handler does around a device reset: under the thread's lock.
class DeviceCallListener : public IWindowMessageListener {
public:
    // Keeps a reference and not a copy, so the application must outlive the listener. The test
    // declares it first for this reason.
    explicit DeviceCallListener(TestApplication& app) : m_app(app) {}
    LRESULT HandleMessage(HWND, std::uint32_t message, WPARAM, LPARAM) override {
        if (message != WM_USER + 9)
            return 1;
        IMainWindowHost& host = m_app;
        // Looked up when the message arrives, because the hub has a game thread only once Run has
        // started it.
        CGameThread& thread = *m_app.m_hub->m_gameThread;
        // Both changes and both reads happen under one lock, so the game thread cannot run a frame
        // while the device counts as unusable.
        host.GetGameThreadLock().Lock();
        host.SetDeviceUsable(false);
        m_usable.push_back(thread.IsDeviceUsable());
        host.SetDeviceUsable(true);
        m_usable.push_back(thread.IsDeviceUsable());
        host.ResetFramePacer();
        host.GetGameThreadLock().Unlock();
        // Posted from here and not before Run, so the loop cannot end before this message has been
        // handled.
        PostQuitMessage(0);
        return 0;
    }
    TestApplication& m_app;
    std::vector<std::uint32_t> m_usable;
};

TEST_F(RunExceptionTest, DeviceCallsReachTheRunningGameThread) {
    WriteSystemIni(DefaultSystemIni());
    TestApplication app;
    ASSERT_EQ(app.Initialize(), 1);
    DeviceCallListener listener(app);
    app.GetWindowMessageListeners()->Remove(app.GetMainWindowHandler());
    app.GetWindowMessageListeners()->Add(&listener);
    app.GetWindowMessageListeners()->Add(app.GetMainWindowHandler());
    PostMessageW(app.GetWindow(), WM_USER + 9, 0, 0);
    EXPECT_EQ(app.Run(), 0);
    app.GetWindowMessageListeners()->Remove(&listener);
    // One entry for each switch, first unusable and then usable again. An empty list would mean
    // that the message never reached the listener.
    EXPECT_EQ(listener.m_usable, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(app.Terminate(), 1);
}

TEST_F(RunExceptionTest, ReleaseAfterAnExceptionLeavesRunEndsTheGameThread) {
    WriteSystemIni(DefaultSystemIni());
    // Declared outside the block, so it is still alive when the application is destroyed at the
    // end of it.
    ThrowingListener listener;
    CGameThread* thread = nullptr;
    {
        TestApplication app;
        ASSERT_EQ(app.Initialize(), 1);
        app.GetWindowMessageListeners()->Add(&listener);
        PostMessageW(app.GetWindow(), WM_USER + 7, 0, 0);
        // The exception passes through Run while the game thread is going. Terminate is not called
        // on purpose, so the destructor alone has to end the thread.
        EXPECT_THROW(app.Run(), CException);
        thread = app.m_hub->m_gameThread.GetPointer();
        ASSERT_NE(thread, nullptr);
        app.GetWindowMessageListeners()->Remove(&listener);
        // The release that follows stops and joins the thread before the
        // hub and the context go; a sanitizer run sees any use after that.
    }
    // Nothing is left waiting in the queue for the next test.
    MSG message;
    // The queue outlives the application, and a message left over from the aborted loop would be
    // handed to the next test that runs one. The loop takes messages out until none is left.
    while (PeekMessageW(&message)) {
    }
}

} // namespace
