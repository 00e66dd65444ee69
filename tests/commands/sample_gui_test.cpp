// The sample game's GUI scene: the title menu's text and picture buttons
// with their push actions and help picture, and the settings screen's volume
// slider with its knob, menu bar and name field come up without an error and
// without an unknown command; a click on the Quit picture button ends the
// game through EventProc.

#include <algorithm>
#include <string>
#include <utility>

#include "gui/editor/line_editor.h"
#include "platform/window/window.h"
#include "scene/drawables/interface_id.h"

#include "tests/commands/support/sample_run.h"

namespace {

using commandtest::SampleRunTest;

class SampleGuiTest : public SampleRunTest {
protected:
    std::uint32_t FramePixel(std::int32_t x, std::int32_t y) {
        const auto frame = LastFrame();
        if (x < 0 || y < 0 || static_cast<std::uint32_t>(x) >= frame.width ||
            static_cast<std::uint32_t>(y) >= frame.height)
            return 0;
        return frame.pixels[static_cast<std::size_t>(y) * frame.width + static_cast<std::size_t>(x)] & 0xFFFFFF;
    }
};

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
    // Nobody pushes Quit in this run, so the game runs to its own end.
    EXPECT_EQ(std::find(said.begin(), said.end(), u"EventProc: Quit was pushed; the game ends."), said.end());
}

// Once the title menu is up, a click on Quit (204 at (520, 132), 240 x 48) shows
// its focus and push faces, raises 6424 with 204 to EventProc, and EventProc ends the
// game before the scenes after the GUI scene run.
TEST_F(SampleGuiTest, ClickingQuitEndsTheGameAsScripted) {
    using namespace platform::window;
    StartSampleScene();
    std::vector<std::u16string> said;
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(StepSample(10), "");
        said = MessagesOf(Lines());
        if (std::find(said.begin(), said.end(), u"GUI scene: the settings screen is up.") != said.end())
            break;
    }
    ASSERT_NE(std::find(said.begin(), said.end(), u"GUI scene: the settings screen is up."), said.end());
    EXPECT_EQ(CountLines(u"name[title_quit]"), 0);

    // The pictures came from the game folder and the name field was made.
    const auto& registry = Process().GetGuiObjectRegistry();
    const auto size = [&](std::int32_t n) {
        std::int32_t width = -1;
        std::int32_t height = -1;
        const auto found = registry.find(n);
        if (found != registry.end() && found->second.object != nullptr)
            found->second.object->GetSize(&width, &height);
        return std::pair(width, height);
    };
    EXPECT_EQ(size(203), std::pair(240, 48));
    EXPECT_EQ(size(204), std::pair(240, 48));
    EXPECT_EQ(size(210), std::pair(240, 12));
    EXPECT_EQ(size(230), std::pair(240, 28));
    void* role = nullptr;
    ASSERT_TRUE(SUCCEEDED(registry.at(230).object->QueryInterface(InterfaceId::LineEditor, &role)));
    EXPECT_EQ(std::u16string(static_cast<CLineEditor*>(role)->GetText()), u"Player");
    ASSERT_EQ(StepSample(20), "");
    // Left of the labels the faces are flat.
    EXPECT_EQ(FramePixel(540, 156), 0x404080u); // Quit's off face

    SendMouse(WM_MOUSEMOVE, 600, 156);
    ASSERT_EQ(StepSample(30), "");
    EXPECT_EQ(FramePixel(540, 156), 0x8080FFu); // its focus face, faded in
    SendMouse(WM_LBUTTONDOWN, 600, 156, MK_LBUTTON);
    ASSERT_EQ(StepSample(30), "");
    EXPECT_EQ(FramePixel(540, 156), 0xFF8000u); // its push face
    EXPECT_EQ(FramePixel(540, 64), 0x404080u);  // New stays off
    SendMouse(WM_LBUTTONUP, 600, 156);
    ASSERT_EQ(StepSample(30), "");

    said = MessagesOf(Lines());
    const auto pushed = std::find(said.begin(), said.end(), u"EventProc: code[6424] name[title_quit] parameter[204]");
    const auto ends = std::find(said.begin(), said.end(), u"EventProc: Quit was pushed; the game ends.");
    ASSERT_NE(pushed, said.end()) << DumpLines();
    ASSERT_NE(ends, said.end());
    EXPECT_LT(pushed, ends);
    EXPECT_EQ(CountLines(u"name[title_new]"), 0);
    EXPECT_TRUE(HasLine(u"Post quit message to system."));
    EXPECT_EQ(std::find(said.begin(), said.end(), u"The sample game ends."), said.end());
}

} // namespace
