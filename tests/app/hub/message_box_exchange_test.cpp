/*
 * Tests how a script's message box request reaches the window and how the answer returns. The
 * request leaves text, caption and a notifier's address in the hub's typed value map, and a posted
 * message makes the main window handler show the box. The handler then stores the answer in the
 * map and fires the notifier, and TakeDialogResult picks the answer up. ExchangeHost links the
 * handler to the registered hub, so the hub must exist and its map be filled before messages are
 * dispatched. The headless window layer supplies the button presses and records the boxes shown.
 */
#include "app/hub/message_box_exchange.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/hub/interface_hub.h"
#include "app/hub/typed_value_map.h"
#include "app/window/main_window_handler.h"
#include "app/window/window_application.h"
#include "core/debug/debug_output.h"
#include "core/threads/lock.h"
#include "tests/app/window/window_test_support.h"

using namespace platform::window;

namespace {

// Logs the wake-up and its own deletion separately, so tests can check that both happen, once each
// and in that order. The log must outlive the notifier.
class ExchangeNotifier : public IMessageBoxNotifier {
public:
    explicit ExchangeNotifier(std::vector<std::string>& log) : m_log(log) {}
    ~ExchangeNotifier() override { m_log.push_back("notifier deleted"); }
    void Notify() override { m_log.push_back("notified"); }
    std::vector<std::string>& m_log;
};

// Every call reports success and nothing is locked, which suffices because these tests run on one
// thread.
class ExchangeLock : public ILockable {
public:
    int Lock() override { return 1; }
    int Unlock() override { return 1; }
    int TryLock() override { return 1; }
    bool IsOwnedByCurrentThread() override { return false; }
};

// The application as far as the message box needs it: its map methods reach
// the registered hub's typed value map, its callback fires the notifier.
class ExchangeHost : public IMainWindowHost {
public:
    ExchangeHost() : m_app(0, 0, u"", SW_SHOWNORMAL) {}

    CWindowApplication& GetWindowApplication() override { return m_app; }
    const DisplaySettings& GetDesktopDisplaySettings() override { return m_display; }
    const std::u16string& GetDataFolder() override { return m_folder; }
    bool BuildDisplaySettings(DisplaySettings*) override { return false; }
    std::int32_t ApplyDisplaySettingsToDevice(const DisplaySettings&) override { return 0; }
    bool ReloadUserSettings() override { return false; }
    std::u16string GetTitle() override { return u"Exchange"; }
    std::u16string GetKeySettingFile() override { return u""; }
    bool GetResolution(std::int32_t, std::uint32_t*, std::uint32_t*) override { return false; }
    bool GetStopScreenSaver() override { return false; }
    bool SetUserFullScreen(bool) override { return false; }
    IDebugOutput& GetSystemLog() override { return m_log; }
    bool HasGraphicsDevice() override { return false; }
    bool GetDeviceDisplaySettings(DisplaySettings*) override { return false; }
    void GetDeviceWindowSize(std::uint32_t* width, std::uint32_t* height) override {
        *width = 640;
        *height = 480;
    }
    bool IsDeviceFullScreen() override { return false; }
    bool IsDeviceReady() override { return true; }
    bool WaitForDevice(std::uint32_t) override { return true; }
    bool ResetDeviceIfLost() override { return true; }
    bool ApplyDeviceDisplaySettings() override { return false; }
    void NotifyDeviceListeners() override {}
    bool HasMovieManager() override { return false; }
    void PauseMovies() override {}
    void ResumeMovies() override {}
    void SetMovieScreenSize(std::uint32_t, std::uint32_t) override {}
    LRESULT OnMovieGraphEvent(HWND, std::uint32_t, WPARAM, LPARAM) override { return 0; }
    void SetMouseMappingRects(const RECT&, const RECT&) override {}
    bool HasVirtualKeyboard() override { return false; }
    void ClearKeyMap() override {}
    ILockable* GetKeyMapLock() override { return nullptr; }
    bool SetDefaultKeyMap() override { return false; }
    bool LoadKeyMap(IFile&) override { return false; }
    // Stores the count in the hub, where the accelerator check reads it back.
    void SetKeyboardPauseCountdown(std::int32_t frames) override {
        GetInterfaceHub()->m_keyboardPauseCountdown = static_cast<std::uint32_t>(frames);
    }
    bool HasGameThread() override { return false; }
    ILockable& GetGameThreadLock() override { return m_lock; }
    void ClearGameThreadRunFlag() override {}
    void StopGameThread() override {}
    void SuspendGameThread() override {}
    void ResumeGameThread() override {}
    void SetDeviceUsable(bool) override {}
    void ResetFramePacer() override {}

    // The handler's keys are signed and the map's are unsigned; the cast keeps the bits, so both
    // sides address the same entry.
    bool GetMapString(std::int32_t key, std::u16string* value) override {
        return Map().GetString(static_cast<std::uint32_t>(key), value);
    }
    bool GetMapInt64(std::int32_t key, std::int64_t* value) override {
        return Map().GetInt64(static_cast<std::uint32_t>(key), value);
    }
    void SetMapInt32(std::int32_t key, std::int32_t value) override {
        Map().SetInt32(static_cast<std::uint32_t>(key), value);
    }
    void RemoveMapKey(std::int32_t key) override { Map().RemoveById(static_cast<std::uint32_t>(key)); }
    // The callback value is the notifier's address as an integer, the form in which
    // StoreMessageBoxRequest put it into the map.
    void RunMessageBoxCallback(std::int64_t callback) override { FireMessageBoxNotifier(callback); }

    // Looks the hub up on each call, so it always uses the registered one. GetTypedValueMap raises
    // an exception if the map slot is still empty.
    static CTypedValueMap& Map() { return *GetInterfaceHub()->GetTypedValueMap(); }

    CWindowApplication m_app;
    DisplaySettings m_display{};
    std::u16string m_folder;
    CDebugNullOutput m_log;
    ExchangeLock m_lock;
};

// Sets up a hub, a host and a real window of the headless layer, connected as the message box path
// needs them.
class MessageBoxExchangeTest : public HeadlessWindowTest {
protected:
    void SetUp() override {
        HeadlessWindowTest::SetUp();
        m_hub = std::make_unique<CInterfaceHub>();
        // If another hub were still registered, the host would use that hub's map and the tests
        // would look into the wrong one.
        ASSERT_EQ(GetInterfaceHub(), m_hub.get());
        m_host = std::make_unique<ExchangeHost>();
        CWindowApplication& app = m_host->m_app;
        // The window class has to be registered before a window of that class can be created.
        ASSERT_TRUE(app.RegisterWindowClass(u"ExchangeTest", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        ASSERT_TRUE(app.CreateMainWindow(0, 0x00CA0000, CW_USEDEFAULT, CW_USEDEFAULT, 640, 480));
        m_hub->m_typedValueMap.Reset(new CTypedValueMap);
        // The handler keeps using the host it is given, so the host is created first and destroyed
        // last.
        m_hub->m_mainWindowHandler.Reset(new CMainWindowHandler(*m_host));
        // The list receives a bare pointer; the hub remains the owner of the handler.
        app.GetWindowMessageListeners()->Add(m_hub->m_mainWindowHandler.GetPointer());
        // Empties the queue, so that tests counting posted messages see only their own.
        Drain();
    }
    void TearDown() override {
        // The order matters: the listener list drops its pointer before the hub destroys the
        // handler, and the handler goes before the host it refers to.
        m_host->m_app.GetWindowMessageListeners()->Clear();
        m_hub.reset();
        m_host.reset();
        HeadlessWindowTest::TearDown();
    }

    // The window thread's turn: every posted message through the window.
    static void Pump() {
        // Drain returns the waiting messages as one batch, so anything posted during dispatch
        // waits for the next Pump.
        for (const MSG& m : Drain())
            DispatchMessageW(&m);
    }

    CTypedValueMap& Map() { return *m_hub->GetTypedValueMap(); }

    std::unique_ptr<ExchangeHost> m_host;
    std::unique_ptr<CInterfaceHub> m_hub;
};

TEST_F(MessageBoxExchangeTest, AnswerTravelsFromTheBoxToTheScript) {
    struct Row {
        std::int32_t button;
        // What TakeDialogResult gives for kind 0: 1 if the pressed button is the one named in the
        // message, else 0. The message names IDYES, so IDNO gives 0.
        std::int32_t matched;
    };
    for (const Row& r : {Row{IDYES, 1}, Row{IDNO, 0}}) {
        SCOPED_TRACE(r.button);
        std::vector<std::string> log;
        // Game thread: the request, then the show message through the hub.
        ASSERT_TRUE(
            StoreMessageBoxRequest(Map(), u"セーブしますか？", u"確認", std::make_unique<ExchangeNotifier>(log)));
        // The first parameter carries the button to compare the answer with, the second the box
        // style. The texts don't fit into a message and travel through the map.
        ASSERT_TRUE(m_hub->PostWindowMessage(static_cast<std::uint32_t>(EngineWindowMessage::ShowScriptMessageBox),
                                             IDYES, MB_YESNO | MB_ICONQUESTION));
        EXPECT_EQ(TakeDialogResult(Map(), 0), -1) << "no answer before the box has closed";

        // The answer is queued before pumping, because the box opens and closes inside the
        // dispatch.
        headless::PushMessageBoxAnswer(r.button);
        Pump();
        const std::vector<headless::BoxRecord> boxes = headless::MessageBoxes();
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back().text, u"セーブしますか？");
        EXPECT_EQ(boxes.back().caption, u"確認");
        EXPECT_EQ(boxes.back().type, MB_YESNO | MB_ICONQUESTION);
        EXPECT_EQ(boxes.back().owner, m_hub->GetMainWindow());
        // Notify runs before the deletion, and the box path does both, so nobody else may delete
        // this notifier.
        EXPECT_EQ(log, (std::vector<std::string>{"notified", "notifier deleted"}));
        std::int64_t notifier = 0;
        // The id must leave the map, since it would now be the address of a deleted object.
        EXPECT_FALSE(Map().GetInt64(message_box_key::kNotifier, &notifier)) << "the notifier's id is gone";

        // The script reads each answer once.
        EXPECT_EQ(TakeDialogResult(Map(), 0), r.matched);
        EXPECT_EQ(TakeDialogResult(Map(), 0), -1);
        // The match and the button are kept apart: taking kind 0 leaves kind 1 in place, and each
        // reads -1 once taken. Kind 2 does not exist and gives -1 as well.
        EXPECT_EQ(TakeDialogResult(Map(), 1), r.button);
        EXPECT_EQ(TakeDialogResult(Map(), 1), -1);
        EXPECT_EQ(TakeDialogResult(Map(), 2), -1);
    }
}

TEST_F(MessageBoxExchangeTest, AnIncompleteRequestShowsNothing) {
    // Text and caption are present but no notifier, and that alone keeps the box from being shown.
    Map().SetString(message_box_key::kText, u"text only");
    Map().SetString(message_box_key::kCaption, u"caption");
    // Compared as a difference, because the record of boxes may already hold some from earlier
    // tests.
    const std::size_t shown = headless::MessageBoxes().size();
    m_hub->PostWindowMessage(static_cast<std::uint32_t>(EngineWindowMessage::ShowScriptMessageBox), IDOK, MB_OK);
    Pump();
    EXPECT_EQ(headless::MessageBoxes().size(), shown);
    // With no box there is no answer, so neither kind may report one.
    EXPECT_EQ(TakeDialogResult(Map(), 0), -1);
    EXPECT_EQ(TakeDialogResult(Map(), 1), -1);
}

TEST_F(MessageBoxExchangeTest, HubPostsToTheHandlersWindow) {
    EXPECT_EQ(m_hub->GetMainWindow(), m_host->m_app.GetWindow());
    ASSERT_TRUE(m_hub->PostWindowMessage(0x8088, 0, 1));
    // Drain removes the message without dispatching it, so its fields can be checked before it is
    // delivered by hand below.
    const std::vector<MSG> posted = Drain();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].hwnd, m_host->m_app.GetWindow());
    EXPECT_EQ(posted[0].message, 0x8088u);
    EXPECT_EQ(posted[0].lParam, 1);

    // An accelerator command pauses the keyboard merge for two frames.
    DispatchMessageW(&posted[0]);
    // In WM_COMMAND a high word of 1 marks an accelerator, and the low word is the command, here
    // 0x2000. SendMessageW returns only after the handler has run, so the counter can be read on
    // the next line.
    SendMessageW(m_hub->GetMainWindow(), WM_COMMAND, (WPARAM{1} << 16) | 0x2000, 0);
    EXPECT_EQ(m_hub->m_keyboardPauseCountdown.load(), 2u);
}

TEST(MessageBoxRequestTest, StoredRequestHoldsTheTextsAndTheNotifiersAddress) {
    CTypedValueMap map;
    std::vector<std::string> log;
    auto notifier = std::make_unique<ExchangeNotifier>(log);
    // Taken before the move, which leaves the unique_ptr empty.
    const IMessageBoxNotifier* address = notifier.get();
    ASSERT_TRUE(StoreMessageBoxRequest(map, u"本文", u"題", std::move(notifier)));
    std::u16string text;
    std::u16string caption;
    std::int64_t held = 0;
    EXPECT_TRUE(map.GetString(message_box_key::kText, &text));
    EXPECT_TRUE(map.GetString(message_box_key::kCaption, &caption));
    ASSERT_TRUE(map.GetInt64(message_box_key::kNotifier, &held));
    EXPECT_EQ(text, u"本文");
    EXPECT_EQ(caption, u"題");
    // The map holds integers only, so the pointer is stored as 64 bits and restored through
    // uintptr_t.
    EXPECT_EQ(reinterpret_cast<const IMessageBoxNotifier*>(static_cast<std::uintptr_t>(held)), address);
    EXPECT_TRUE(log.empty());
    // Ownership passed to the stored integer, so firing it has to delete the notifier after waking
    // the script.
    FireMessageBoxNotifier(held);
    EXPECT_EQ(log, (std::vector<std::string>{"notified", "notifier deleted"}));
    // Zero means that there is no notifier, and the call does nothing.
    FireMessageBoxNotifier(0);
    EXPECT_EQ(log.size(), 2u);
}

TEST(MessageBoxRequestTest, ASecondRequestWakesTheEarlierOneWhoseBoxWasNotShown) {
    CTypedValueMap map;
    std::vector<std::string> first;
    std::vector<std::string> second;
    ASSERT_TRUE(StoreMessageBoxRequest(map, u"one", u"1", std::make_unique<ExchangeNotifier>(first)));
    // Storing a request first takes out a notifier that is still waiting, wakes it and deletes it.
    // Overwriting the entry instead would leak the first notifier and leave its script waiting.
    ASSERT_TRUE(StoreMessageBoxRequest(map, u"two", u"2", std::make_unique<ExchangeNotifier>(second)));
    EXPECT_EQ(first, (std::vector<std::string>{"notified", "notifier deleted"}));
    EXPECT_TRUE(second.empty());
    EXPECT_EQ(TakeDialogResult(map, 0), -1) << "the woken script finds no answer";
    std::int64_t held = 0;
    // Taking reads and removes the entry in one step, so a notifier can't be fired twice. Whoever
    // takes the value must fire it.
    ASSERT_TRUE(map.TakeInt64(message_box_key::kNotifier, &held));
    EXPECT_FALSE(map.TakeInt64(message_box_key::kNotifier, &held)) << "taken once only";
    FireMessageBoxNotifier(held);
    EXPECT_EQ(second, (std::vector<std::string>{"notified", "notifier deleted"}));
}

TEST(MessageBoxRequestTest, ARequestWhoseBoxNeverCameGoesWithTheHub) {
    // The window closed before it showed the box (the game ended while the
    // script asked): the notifier goes with the hub, and nobody is woken, as
    // the script that asked is gone with its scene.
    std::vector<std::string> log;
    {
        CInterfaceHub hub;
        // Fills the slot with a map that also deletes a notifier still waiting in it when the slot
        // is released. The fixture's plain map is not set up through this call.
        ResetMessageBoxMap(hub.m_typedValueMap);
        ASSERT_TRUE(
            StoreMessageBoxRequest(*hub.m_typedValueMap, u"本文", u"題", std::make_unique<ExchangeNotifier>(log)));
    }
    // A single entry: the notifier was deleted without Notify having been called.
    EXPECT_EQ(log, std::vector<std::string>{"notifier deleted"});
}

} // namespace
