// The sample game's GUI scene: the title menu's text buttons with their push
// actions and the settings screen's volume slider and menu bar come up
// without an error and without an unknown command.

#include <algorithm>

#include "tests/commands/support/sample_run.h"

namespace {

using commandtest::SampleRunTest;

class SampleGuiTest : public SampleRunTest {};

TEST_F(SampleGuiTest, TheTitleMenuAndTheSettingsScreenComeUp) {
    const auto& run = SampleRun();
    EXPECT_EQ(run.failure, "");
    const std::vector<std::u16string> said = SampleMessages();
    const auto title = std::find(said.begin(), said.end(), u"GUI scene: the title menu is up.");
    const auto settings = std::find(said.begin(), said.end(), u"GUI scene: the settings screen is up.");
    const auto end = std::find(said.begin(), said.end(), u"The sample game ends.");
    ASSERT_NE(title, said.end());
    ASSERT_NE(settings, said.end());
    ASSERT_NE(end, said.end());
    EXPECT_LT(title, settings);
    EXPECT_LT(settings, end);
    EXPECT_TRUE(std::none_of(run.lines.begin(), run.lines.end(), [](const std::u16string& line) {
        for (const char16_t* family : {u"gui object operand", u"button or slider operand", u"menu bar operand"})
            if (line.find(family) != std::u16string::npos)
                return true;
        return false;
    }));
}

} // namespace
