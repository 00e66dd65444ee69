// The sample game's text scene end to end: Alice's two lines wait for
// clicks, the chime plays between them, the timer event reaches EventProc
// and the cursor becomes an image cursor. The shared sample run, which
// nobody clicks, holds at the first line.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "files/loader/file_loader.h"
#include "gui/cursor/mouse_cursor.h"
#include "gui/textwindow/text_window.h"
#include "scene/layers/layer_manager.h"
#include "sound/manager/sound_effect_manager.h"
#include "sound/manager/voice_manager.h"
#include "tests/commands/support/sample_run.h"
#include "tests/commands/support/script_output.h"

namespace {

using commandtest::SampleRunTest;

class SampleTextSceneTest : public SampleRunTest {};

// A run of its own in the game's folder, where the scene finds its cursor
// image and chime; sounds load through the game's file loader; the test
// clicks.
class SampleTextSceneClickTest : public SampleRunTest {
protected:
    void SetUp() override {
        SampleRunTest::SetUp();
        m_previousFolder = std::filesystem::current_path();
        std::filesystem::current_path(SAMPLE_GAME_DIR);
    }
    void TearDown() override {
        SampleRunTest::TearDown();
        std::filesystem::current_path(m_previousFolder);
    }
    void Click() {
        SendMouse(platform::window::WM_LBUTTONDOWN, 100, 500, platform::window::MK_LBUTTON);
        StepOrFail();
        SendMouse(platform::window::WM_LBUTTONUP, 100, 500);
        StepOrFail(3);
    }
    std::filesystem::path m_previousFolder;
};

TEST_F(SampleTextSceneTest, TheSharedRunHoldsAtTheFirstLine) {
    const auto& run = SampleRun();
    EXPECT_EQ(run.failure, "") << DumpLines();
    const std::vector<std::u16string> said = SampleMessages();
    EXPECT_NE(std::find(said.begin(), said.end(), u"EventProc: code[4372] name[sample timer] parameter[1]"),
              said.end());
    EXPECT_EQ(std::find(said.begin(), said.end(), u"Text scene: the first line was read."), said.end());
    EXPECT_NE(std::find(said.begin(), said.end(), u"The sample game ends."), said.end());
}

TEST_F(SampleTextSceneClickTest, TwoLinesWithClicksAChimeATimerAndAnImageCursor) {
    commandtest::HarnessOptions options;
    options.traceLevel = 6;
    options.scriptDirectory = std::string(SAMPLE_GAME_DIR) + "/script";
    StartScene("", options);
    StepOrFail(90); // the line is shown whole
    // The scene shows its text window as GUI object 300, on a layer of its own.
    EXPECT_TRUE(Process().IsGuiObjectRegistered(300));
    EXPECT_NE(Scene().GetLayerManager()->FindLayer(300), nullptr);
    // The scenes beside this one wait for their effects too, and a click
    // would end those waits first: the test clicks once they are over.
    for (int frame = 0; frame < 600 && !HasLine(u"Polygon scene: the effects ended."); ++frame)
        StepOrFail();
    ASSERT_TRUE(HasLine(u"Polygon scene: the effects ended.")) << DumpLines();
    // No scene deletes the layers of the others: the window is still shown.
    EXPECT_NE(Scene().GetLayerManager()->FindLayer(300), nullptr);
    EXPECT_EQ(Scene().GetCursor()->GetImageMode(), 0u);
    EXPECT_TRUE(HasLine(u"EventProc: code[4372] name[sample timer] parameter[1]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"OPTEXT_BEGIN: Begin output text."));
    EXPECT_FALSE(HasLine(u"Text scene: the first line was read."));
    // The whole line shown first: a click while it is revealed only shows it whole.
    StepOrFail(120);
    Click();
    EXPECT_TRUE(HasLine(u"Text scene: the first line was read.")) << DumpLines();
    EXPECT_FALSE(HasLine(u"Text scene: the second line was read."));
    EXPECT_TRUE(HasLine(u"Set and play sound. file[chime.wav]"));
    EXPECT_NE(Scene().GetCursor()->GetImageMode(), 0u) << DumpLines();
    StepOrFail(90);
    Click();
    EXPECT_TRUE(HasLine(u"Text scene: the second line was read.")) << DumpLines();
    CLogItem newest;
    ASSERT_TRUE(m_hub->m_logManager->GetItem(0, newest));
    EXPECT_EQ(newest.GetName(), u"Alice");
    EXPECT_EQ(newest.GetText(), u"And this is the second line.");
}

} // namespace
