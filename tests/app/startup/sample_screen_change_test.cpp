// The sample game's screen change end to end: Alt+Enter pressed during a
// headless run switches the display mode, and the sample's event procedure
// writes the screen-changed event it gets to the run log.

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

#include "app/window/process_entry.h"
#include "platform/window/headless.h"
#include "tests/app/startup/application_test_support.h"

namespace {

using namespace startup_test;

// A run-log sink that closes the window once a line holding the text is
// written: the run ends when the event has been handled, however slowly
// the frames, the window thread and the script get there.
class ScreenChangeCloseOnLine : public IDebugOutput {
public:
    ScreenChangeCloseOnLine(platform::window::HWND window, std::u16string text)
        : m_window(window), m_text(std::move(text)) {}
    void Write(const char16_t* text) override {
        if (std::u16string_view(text).find(m_text) != std::u16string_view::npos && !m_closed.exchange(true))
            platform::window::PostMessageW(m_window, platform::window::WM_CLOSE, 0, 0);
    }

private:
    platform::window::HWND m_window;
    std::u16string m_text;
    std::atomic<bool> m_closed{false};
};

// The sample run, ended by the first screen-changed event it logs; the frame
// limit only ends a run that never gets one.
class ScreenChangeWatchApplication : public FrameLimitedApplication {
public:
    using FrameLimitedApplication::FrameLimitedApplication;
    std::int32_t Initialize() {
        const std::int32_t result = FrameLimitedApplication::Initialize();
        if (result == 0 || m_systemContext.IsEmpty())
            return result;
        auto* list = dynamic_cast<CDebugOutputList*>(m_systemContext->m_runLog.GetPointer());
        if (list == nullptr)
            return 0;
        smart_ptr<IDebugOutput> sink(new ScreenChangeCloseOnLine(GetWindow(), u"EventProc: code[284]"));
        list->Add(sink.GetPointer());
        m_systemContext->m_keepAlive.push_back(sink);
        return result;
    }
};

class SampleScreenChangeTest : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        fs::copy(SAMPLE_GAME_DIR, m_game, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }

    std::int32_t Run(std::uint32_t frames) {
        FrameLimitedApplication::Limit() = frames;
        return RunApplication<FrameLimitedApplication>(0, 0, u"", platform::window::SW_SHOWNORMAL);
    }
    std::int32_t RunUntilScreenChanged(std::uint32_t frameLimit) {
        FrameLimitedApplication::Limit() = frameLimit;
        return RunApplication<ScreenChangeWatchApplication>(0, 0, u"", platform::window::SW_SHOWNORMAL);
    }

    std::vector<std::string> RunLog() const { return ReadLogLines(m_data / "SampleGames" / "Sample" / "debug.log"); }
};

// The event procedure's lines for event 284.
std::vector<std::string> ScreenChangedLines(const std::vector<std::string>& lines) {
    std::vector<std::string> events;
    for (const std::string& line : lines)
        if (line.find("EventProc: code[284]") != std::string::npos)
            events.push_back(line.substr(line.find("EventProc: ")));
    return events;
}

TEST_F(SampleScreenChangeTest, AltEnterRaisesScreenChangedToTheEventProcedure) {
    using namespace platform::window;
    // Alt held: the system key message with bit 29, after the first frame
    // shown (the title, once up, stands still and shows few new frames).
    headless::PostAtFrame(1, WM_SYSKEYDOWN, VK_RETURN, LPARAM{1} << 29);
    // A loaded machine shows few of its frames (a late one is skipped), and
    // the switch goes through the window thread to the script: the run ends
    // at the event, not at a count of frames.
    ASSERT_EQ(RunUntilScreenChanged(3600), 0);
    const std::vector<std::string> events = ScreenChangedLines(RunLog());
    ASSERT_EQ(events.size(), 1u) << ReadFile(m_data / "SampleGames" / "Sample" / "debug.log");
    // Full screen now, the first resolution, the sample's 800 by 600; the
    // procedure's %d shows the parameter's low half, the width.
    EXPECT_EQ(events[0], "EventProc: code[284] name[true,0,800,600] parameter[800]");
}

TEST_F(SampleScreenChangeTest, WithoutAltEnterTheScreenStaysUnchanged) {
    ASSERT_EQ(Run(30), 0);
    const std::vector<std::string> lines = RunLog();
    EXPECT_TRUE(ScreenChangedLines(lines).empty());
    // The procedure itself ran, for the events scene's own event.
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.find("EventProc: code[48]") != std::string::npos; }),
              lines.end());
}

} // namespace
