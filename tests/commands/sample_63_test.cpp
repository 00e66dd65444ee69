// The sample game's story lines end to end: NEW GAME brings Alice in, her
// lines wait for clicks in the named text window, the chime plays with the
// second, the timer event reaches EventProc and the cursor becomes an image
// cursor; the backlog then holds both lines.

#include <string>

#include "gui/cursor/mouse_cursor.h"
#include "gui/textwindow/text_window.h"
#include "scene/layers/layer_manager.h"
#include "tests/commands/support/playthrough.h"

namespace {

using commandtest::PlaythroughTest;

class SampleTextSceneTest : public PlaythroughTest {
protected:
    void Click(std::int32_t x, std::int32_t y) {
        SendMouse(platform::window::WM_MOUSEMOVE, x, y);
        StepOrFail(5);
        SendMouse(platform::window::WM_LBUTTONDOWN, x, y, platform::window::MK_LBUTTON);
        StepOrFail(2);
        SendMouse(platform::window::WM_LBUTTONUP, x, y);
        StepOrFail(3);
    }
    bool StepUntil(const std::u16string& part, int limit) {
        for (int frame = 0; frame < limit && !HasLine(part); ++frame)
            StepOrFail();
        return HasLine(part);
    }
};

TEST_F(SampleTextSceneTest, TwoLinesWithClicksAChimeATimerAndAnImageCursor) {
    m_traceLevel = 6;
    StartGame();
    ASSERT_TRUE(StepUntil(u"Title: the title screen is up.", 300)) << DumpLines();
    EXPECT_EQ(Scene().GetCursor()->GetImageMode(), 0u);
    Click(640, 174); // NEW GAME
    ASSERT_TRUE(StepUntil(u"Story: Alice is in.", 200)) << DumpLines();
    // The text window is GUI object 300, on a layer of its own.
    EXPECT_TRUE(Process().IsGuiObjectRegistered(300));
    EXPECT_NE(Scene().GetLayerManager()->FindLayer(300), nullptr);
    StepOrFail(30);
    EXPECT_NE(Scene().GetCursor()->GetImageMode(), 0u) << DumpLines();
    EXPECT_TRUE(HasLine(u"EventProc: code[4372] name[sample timer] parameter[1]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"OPTEXT_BEGIN: Begin output text."));
    EXPECT_FALSE(HasLine(u"Story: line 1 was read."));
    // The whole line shown first: a click while it is revealed only shows it
    // whole.
    StepOrFail(120);
    Click(300, 520);
    EXPECT_TRUE(HasLine(u"Story: line 1 was read.")) << DumpLines();
    EXPECT_FALSE(HasLine(u"Story: line 2 was read."));
    EXPECT_TRUE(HasLine(u"file[chime.wav]")) << DumpLines();
    StepOrFail(120);
    Click(300, 520);
    EXPECT_TRUE(HasLine(u"Story: line 2 was read.")) << DumpLines();
    CLogItem newest;
    ASSERT_TRUE(m_hub->m_logManager->GetItem(0, newest));
    EXPECT_EQ(newest.GetName(), u"Alice");
    EXPECT_EQ(newest.GetText(), u"こんにちは。今日はいい天気ですね。");
    CLogItem first;
    ASSERT_TRUE(m_hub->m_logManager->GetItem(1, first));
    EXPECT_EQ(first.GetText(), u"Good morning. This is the sample game speaking.");
}

} // namespace
