// The sample game's screen change end to end: Alt+Enter pressed during a
// headless run switches the display mode, and the sample's event procedure
// writes the screen-changed event it gets to the run log.

#include "app/window/process_entry.h"
#include "platform/window/headless.h"
#include "tests/app/startup/application_test_support.h"

namespace {

using namespace startup_test;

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
    // The switch resets the device on the window's side; a loaded machine
    // may take a second before the event reaches the script.
    ASSERT_EQ(Run(180), 0);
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
