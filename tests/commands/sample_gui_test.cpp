// The sample game's GUI: the title menu's picture buttons with their push
// actions, faces and help picture, and the settings screen's volume slider
// and name field come up without an unknown command; QUIT asks first, and
// YES ends the game through EventProc.

#include <algorithm>
#include <string>
#include <utility>

#include "gui/editor/line_editor.h"
#include "platform/window/window.h"
#include "scene/drawables/interface_id.h"

#include "tests/commands/support/playthrough.h"

namespace {

using commandtest::PlaythroughTest;

class SampleGuiTest : public PlaythroughTest {
protected:
    std::uint32_t FramePixel(std::int32_t x, std::int32_t y) {
        const auto frame = LastFrame();
        if (x < 0 || y < 0 || static_cast<std::uint32_t>(x) >= frame.width ||
            static_cast<std::uint32_t>(y) >= frame.height)
            return 0;
        return frame.pixels[static_cast<std::size_t>(y) * frame.width + static_cast<std::size_t>(x)] & 0xFFFFFF;
    }
    bool StepUntil(const std::u16string& part, int limit) {
        for (int frame = 0; frame < limit && !HasLine(part); ++frame)
            if (!StepSample(1).empty())
                return false;
        return HasLine(part);
    }
    void Click(std::int32_t x, std::int32_t y) {
        using namespace platform::window;
        SendMouse(WM_MOUSEMOVE, x, y);
        ASSERT_EQ(StepSample(10), "");
        SendMouse(WM_LBUTTONDOWN, x, y, MK_LBUTTON);
        ASSERT_EQ(StepSample(2), "");
        SendMouse(WM_LBUTTONUP, x, y);
        ASSERT_EQ(StepSample(8), "");
    }
};

TEST_F(SampleGuiTest, TheTitleMenuAndTheSettingsScreenComeUp) {
    const auto& run = PlayedRun();
    EXPECT_EQ(run.failure, "");
    const std::vector<std::u16string> said = PlayedMessages();
    const auto title = std::find(said.begin(), said.end(), u"Title: the title screen is up.");
    const auto settings = std::find(said.begin(), said.end(), u"Settings: the settings screen is up.");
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

// On the title, a click on QUIT (204 at (520, 390), 240 x 48) shows its focus
// and push faces and raises 6424 with 204 to EventProc; the question comes,
// and YES ends the game.
TEST_F(SampleGuiTest, QuitAsksAndYesEndsTheGame) {
    using namespace platform::window;
    StartGame();
    ASSERT_TRUE(StepUntil(u"Title: the title screen is up.", 300)) << DumpLines();
    // The pictures came from the game folder.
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
    ASSERT_EQ(StepSample(20), "");
    // Left of the labels the faces are flat.
    EXPECT_EQ(FramePixel(540, 414), 0x404080u); // QUIT's off face

    SendMouse(WM_MOUSEMOVE, 640, 414);
    ASSERT_EQ(StepSample(30), "");
    EXPECT_EQ(FramePixel(540, 414), 0x8080FFu); // its focus face, faded in
    SendMouse(WM_LBUTTONDOWN, 640, 414, MK_LBUTTON);
    ASSERT_EQ(StepSample(30), "");
    EXPECT_EQ(FramePixel(540, 414), 0xFF8000u); // its push face
    EXPECT_EQ(FramePixel(540, 174), 0x404080u); // NEW GAME stays off
    SendMouse(WM_LBUTTONUP, 640, 414);
    ASSERT_TRUE(StepUntil(u"Title: quit? is asked.", 60)) << DumpLines();
    EXPECT_TRUE(HasLine(u"EventProc: code[6424] name[title_quit] parameter[204]"));
    EXPECT_FALSE(HasLine(u"Post quit message to system."));
    Click(167, 298); // YES
    ASSERT_TRUE(StepUntil(u"The sample game ends.", 60)) << DumpLines();
    EXPECT_TRUE(HasLine(u"Post quit message to system."));
    EXPECT_EQ(CountLines(u"name[title_new]"), 0);
}

// The settings screen's slider and name field, with the name kept in the
// user settings ("Player" until one is typed).
TEST_F(SampleGuiTest, TheSettingsScreenHasItsSliderAndNameField) {
    StartGame();
    ASSERT_TRUE(StepUntil(u"Title: the title screen is up.", 300)) << DumpLines();
    Click(640, 354); // SETTINGS
    ASSERT_TRUE(StepUntil(u"Settings: the settings screen is up.", 60)) << DumpLines();
    const auto& registry = Process().GetGuiObjectRegistry();
    ASSERT_EQ(registry.count(210), 1u);
    ASSERT_EQ(registry.count(230), 1u);
    std::int32_t width = -1;
    std::int32_t height = -1;
    registry.at(210).object->GetSize(&width, &height);
    EXPECT_EQ(width, 240);
    void* role = nullptr;
    ASSERT_TRUE(SUCCEEDED(registry.at(230).object->QueryInterface(InterfaceId::LineEditor, &role)));
    EXPECT_EQ(std::u16string(static_cast<CLineEditor*>(role)->GetText()), u"Player");
}

} // namespace
