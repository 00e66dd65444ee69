// What is no longer drawn does not stay on screen: the area a layer leaves
// over no fill colour, a text window without a background image after a
// clear, a name display outside its text window and a name emptied on a
// complete page, in the frames the scene presents.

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

} // namespace
