// The sample game's events end to end: Alt+Enter pressed during a headless
// run switches the display mode, and the sample's event handler writes the
// screen-changed event it gets to the run log.

#include "app/window/process_entry.h"
#include "platform/window/headless.h"
#include "tests/app/startup/application_test_support.h"

namespace {

using namespace startup_test;

std::uint32_t g_eventsSampleFrameLimit = 0;

class SampleEventsApplication : public CApplication {
public:
    SampleEventsApplication(platform::window::HANDLE_VALUE instance, platform::window::HANDLE_VALUE previousInstance,
                            const char16_t* commandLine, std::int32_t showCommand)
        : CApplication(instance, previousInstance, commandLine, showCommand) {
        SetFrameLimit(g_eventsSampleFrameLimit);
    }
};

class SampleEventsTest : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        fs::copy(SAMPLE_GAME_DIR, m_game, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }

    std::int32_t Run(std::uint32_t frames) {
        g_eventsSampleFrameLimit = frames;
        return RunApplication<SampleEventsApplication>(0, 0, u"", platform::window::SW_SHOWNORMAL);
    }

    std::vector<std::string> RunLog() const { return ReadLogLines(m_data / "SampleGames" / "Sample" / "debug.log"); }
};

std::vector<std::string> EventLines(const std::vector<std::string>& lines) {
    std::vector<std::string> events;
    for (const std::string& line : lines)
        if (line.find("OPDEBUG_DEBUGMSG: Event ") != std::string::npos)
            events.push_back(line);
    return events;
}

TEST_F(SampleEventsTest, AltEnterRaisesScreenChangedToTheEventHandler) {
    using namespace platform::window;
    // Alt held: the system key message with bit 29.
    headless::PostAtFrame(10, WM_SYSKEYDOWN, VK_RETURN, LPARAM{1} << 29);
    ASSERT_EQ(Run(60), 0);
    const std::vector<std::string> events = EventLines(RunLog());
    ASSERT_EQ(events.size(), 1u) << ReadFile(m_data / "SampleGames" / "Sample" / "debug.log");
    // Full screen now, the first resolution, the sample's 800 by 600.
    EXPECT_EQ(events[0], "(events.spt)[0] > OPDEBUG_DEBUGMSG: Event 284 true,0,800,600 2576980378400");
}

TEST_F(SampleEventsTest, WithoutAltEnterNoEventReachesTheHandler) {
    ASSERT_EQ(Run(30), 0);
    const std::vector<std::string> lines = RunLog();
    EXPECT_TRUE(EventLines(lines).empty());
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) {
                               return l.find("OPTHREAD_REGISTEVENTHANDLER: Regist event handler") != std::string::npos;
                           }),
              lines.end());
}

} // namespace
