// What is no longer drawn does not stay on screen: the area a layer leaves
// over no fill colour, a text window without a background image after a
// clear, a name display or a wait item outside its text window, a name
// emptied on a complete page, and a complete text window that moves, fades
// or hides, in the frames the scene presents.

#include "gui/text/text_image.h"
#include "gui/textwindow/text_window.h"
#include "gui/textwindow/text_window_name.h"
#include "image/surface/memory_image.h"
#include "scene/layers/layer_manager.h"
#include "tests/commands/support/layer_test_support.h"

namespace {

using namespace layertest;

class RepaintTest : public LayerHarness {
protected:
    // Pixels in the rectangle brighter than mid grey.
    int BrightIn(const RECT& area) {
        int count = 0;
        for (std::int32_t y = area.top; y < area.bottom; ++y)
            for (std::int32_t x = area.left; x < area.right; ++x) {
                const std::uint32_t p = FramePixel(x, y);
                count += (Channel(p, 16) + Channel(p, 8) + Channel(p, 0)) > 0x180 ? 1 : 0;
            }
        return count;
    }
    // The text window shown on GUI layer 10, its text white and instant.
    CTextWindow& ShownWindow() {
        CTextWindow& window = *Scene().GetTextWindow();
        EXPECT_FALSE(Scene()
                         .GetLayerManager()
                         ->CreateGuiLayer(10, smart_ptr<CGuiObject>(Scene().GetTextWindowHolder()))
                         .IsEmpty());
        window.SetPosition(20, 60);
        window.SetTextRect(RECT{0, 0, 200, 40});
        window.GetTemplateText()->textImage->SetTextGradient(0xFFFFFFFF, 0xFFFFFFFF);
        return window;
    }
    // The same window in the top left of the 64 x 48 screen, 40 x 16, its
    // name in white.
    CTextWindow& SmallWindow() {
        CTextWindow& window = ShownWindow();
        window.SetPosition(0, 0);
        window.SetTextRect(RECT{0, 0, 40, 16});
        window.GetTemplateText()->textImage->SetTextSize(12, 0);
        window.GetNameDisplay()->GetTextImage()->SetTextGradient(0xFFFFFFFF, 0xFFFFFFFF);
        return window;
    }
    static interface_ptr<CImage> WhiteSquare() {
        auto* picture = new CMemoryImage();
        interface_ptr<CImage> image;
        image.Attach(picture);
        EXPECT_EQ(picture->Create(8, 8, 1), 1);
        picture->FillRect(0xFFFFFFFF, nullptr);
        return image;
    }
};

TEST_F(RepaintTest, TheAreaALayerLeavesShowsWhatWasNeverDrawnThere) {
    StartLayers("  OP_END\n");
    auto* picture = new CMemoryImage();
    interface_ptr<CImage> image;
    image.Attach(picture);
    ASSERT_EQ(picture->Create(8, 8, 0), 1);
    picture->FillRect(0xFFFF0000, nullptr);
    const POINT at{0, 0};
    smart_ptr<CLayer> layer = Scene().GetLayerManager()->LoadSurface(2, image, &at);
    ASSERT_FALSE(layer.IsEmpty());
    Step(2);
    const std::uint32_t never = FramePixel(100, 100);
    ASSERT_EQ(FramePixel(2, 2), 0xFF0000u);
    layer->SetPosition(40, 0);
    Step(2);
    EXPECT_EQ(FramePixel(42, 2), 0xFF0000u);
    EXPECT_EQ(FramePixel(2, 2), never);
    Scene().GetLayerManager()->DeleteLayer(2);
    layer.Release();
    Step(2);
    EXPECT_EQ(FramePixel(42, 2), never);
}

TEST_F(RepaintTest, AClearedTextWindowWithoutBackgroundLeavesNoGlyphs) {
    // The scene's window with no window image: white text in (2,2)-(200,46).
    StartLayers(PushPoint(200, 46) + PushPoint(2, 2) + "  OPTEXTEX_SETTEXTRECT\n" + SetIr(8, 1) +
                "  OPTEXTEX_SETVISIBLE\n" + SetIr(8, 0xFFFFFFFF) + "  OPTEXT_SETCOLOR\n" + SetIr(8, 16) +
                "  OPTEXT_SETSIZE\n" + SetIr(8, 10) + "  OPTEXT_SETCHARTIME\n" + SetSr(8, "■■■■■■") +
                "  OPTEXT_SETTEXT\n  OPTEXT_UPDATE\n" + SetIr(8, 500) + "  OPTHREAD_SLEEP\n" + Probe() +
                "  OPTEXT_CLEAR\n  OP_END\n");
    ASSERT_FALSE(
        Scene().GetLayerManager()->CreateGuiLayer(10, smart_ptr<CGuiObject>(Scene().GetTextWindowHolder())).IsEmpty());
    const RECT text{0, 0, 220, 60};
    // The probe runs in the turn that clears the text.
    int shown = 0;
    while (g_probes.empty() && g_frame < 100) {
        StepFrames(1);
        if (g_probes.empty())
            shown = BrightIn(text);
    }
    ASSERT_EQ(g_probes.size(), 1u) << DumpLines();
    ASSERT_GT(shown, 50) << "the glyphs were drawn";
    StepFrames(2);
    EXPECT_EQ(BrightIn(text), 0);
}

TEST_F(RepaintTest, ANameDisplayOutsideItsWindowIsRepaintedWhenItGoes) {
    StartLayers("  OP_END\n");
    CTextWindow& window = ShownWindow();
    // The name 30 pixels above the window, outside its rectangle.
    window.SetNameRect(RECT{0, 0, 120, 24}, 0, -30, 0);
    window.GetNameDisplay()->GetTextImage()->SetTextGradient(0xFFFFFFFF, 0xFFFFFFFF);
    window.SetName(u"■■■");
    window.SetText(u"a");
    window.UpdateText();
    window.FinishText();
    Step(3);
    const RECT name{20, 30, 140, 54};
    ASSERT_GT(BrightIn(name), 50) << "the name was drawn";
    window.ClearText(0);
    Step(3);
    EXPECT_EQ(BrightIn(name), 0);
}

TEST_F(RepaintTest, AnEmptyNameOnACompletePageLeavesNoGlyphs) {
    StartLayers("  OP_END\n");
    CTextWindow& window = SmallWindow();
    // Inside the window and below it.
    for (const std::int32_t y : {0, 24}) {
        SCOPED_TRACE(y);
        window.SetNameRect(RECT{0, 0, 40, 16}, 0, y, 0);
        window.SetName(u"■■");
        Step(3);
        const RECT name{0, y, 40, y + 16};
        ASSERT_GT(BrightIn(name), 20) << "the name was drawn";
        // The display stays shown, with nothing in it.
        window.SetName(u"");
        Step(3);
        EXPECT_EQ(BrightIn(name), 0);
    }
}

TEST_F(RepaintTest, AWaitItemOutsideItsWindowIsRepaintedWhenItGoes) {
    StartLayers("  OP_END\n");
    CTextWindow& window = SmallWindow();
    const interface_ptr<CImage> mark = WhiteSquare();
    const RECT below{48, 30, 56, 38};
    // Shows the mark below and right of the window on a complete page.
    const auto showPage = [&] {
        window.SetWaitItem(mark, 48, 30, 8, 8, 0);
        window.ShowWaitItem(1);
        window.SetText(u"a");
        window.UpdateText();
        window.FinishText();
        Step(3);
        ASSERT_EQ(BrightIn(below), 64) << "the wait item was drawn";
    };
    // Taken away by the script.
    showPage();
    window.SetWaitItem(interface_ptr<CImage>(), 0, 0, 0, 0, 0);
    Step(3);
    EXPECT_EQ(BrightIn(below), 0);
    // Replaced by one elsewhere.
    window.ClearText(0);
    showPage();
    window.SetWaitItem(mark, 0, 30, 8, 8, 0);
    Step(3);
    EXPECT_EQ(BrightIn(below), 0);
    // No longer drawn once the next page begins.
    window.ClearText(0);
    showPage();
    window.ClearText(0);
    window.SetText(u"b");
    window.UpdateText();
    Step(3);
    EXPECT_EQ(BrightIn(below), 0);
}

TEST_F(RepaintTest, ACompleteTextWindowThatMovesFadesOrHidesIsRepainted) {
    StartLayers("  OP_END\n");
    CTextWindow& window = SmallWindow();
    window.SetText(u"■■");
    window.UpdateText();
    window.FinishText();
    Step(3);
    const RECT text{0, 0, 40, 16};
    ASSERT_GT(BrightIn(text), 20) << "the text was drawn";
    window.SetPosition(0, 28);
    Step(3);
    const RECT moved{0, 28, 40, 44};
    EXPECT_GT(BrightIn(moved), 20);
    EXPECT_EQ(BrightIn(text), 0);
    // Faded out and in where it stands, hidden and shown.
    window.SetAlpha(0);
    Step(3);
    EXPECT_EQ(BrightIn(moved), 0);
    window.SetAlpha(255);
    Step(3);
    EXPECT_GT(BrightIn(moved), 20);
    window.SetVisible(0);
    Step(3);
    EXPECT_EQ(BrightIn(moved), 0);
    window.SetVisible(1);
    Step(3);
    EXPECT_GT(BrightIn(moved), 20);
}

} // namespace
