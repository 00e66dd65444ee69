// CTextWindow: composition of the background, window images, queries, moves
// and fades over every part, the dirty report and the draw order.
#include <gtest/gtest.h>

#include "core/errors/exception.h"
#include "tests/gui/textwindow/text_window_test_support.h"

namespace {

using namespace textwindow_test;

constexpr std::uint32_t kRed = 0xFFFF0000u;
// Not pure green: that is an opaque image's default colour key.
constexpr std::uint32_t kGreen = 0xFF00C000u;
constexpr std::uint32_t kBlue = 0xFF0000FFu;
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
constexpr std::uint32_t kClear = 0x00000000u;

class TextWindowTest : public TextWindowHubTest {};

TEST_F(TextWindowTest, CompositionTable) {
    const interface_ptr<CImage> none;
    const interface_ptr<CImage> opaque = FilledImage(4, 2, false, kRed);
    // Left half opaque green, right half clear.
    const interface_ptr<CImage> framed = FillPart(FilledImage(4, 2, true, kClear), RECT{0, 0, 2, 2}, kGreen);
    // Top row opaque blue, bottom row clear; larger than the window image.
    const interface_ptr<CImage> mask = FillPart(FilledImage(6, 3, true, kClear), RECT{0, 0, 6, 1}, kBlue);

    struct Case {
        const char* what;
        const interface_ptr<CImage>* image;
        const interface_ptr<CImage>* mask;
        std::uint32_t color;
        std::uint32_t result;
        const interface_ptr<CImage>* same; // the composition is this very image
        std::uint32_t width, height;
        // Pixels (0,0), (3,0), (3,1) of the new image.
        std::uint32_t p00, p30, p31;
    };
    const Case cases[] = {
        {"nothing", &none, &none, kWhite, 0, nullptr, 0, 0, 0, 0, 0},
        {"opaque image ignores mask and colour", &opaque, &mask, kWhite, 1, &opaque, 4, 2, 0, 0, 0},
        {"opaque image alone", &opaque, &none, kWhite, 1, &opaque, 4, 2, 0, 0, 0},
        {"alpha image alone", &framed, &none, kWhite, 1, &framed, 4, 2, 0, 0, 0},
        {"mask with transparent colour", &none, &mask, 0x00FFFFFFu, 0, nullptr, 0, 0, 0, 0, 0},
        {"mask over colour", &none, &mask, kWhite, 1, nullptr, 6, 3, kBlue, kBlue, kWhite},
        {"alpha image over mask over colour", &framed, &mask, kWhite, 1, nullptr, 4, 2, kGreen, kBlue, kWhite},
        // A transparent colour still composes when an image is given.
        {"alpha image with clear colour", &framed, &mask, kClear, 1, nullptr, 4, 2, kGreen, kBlue, kClear},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = m_loader->created;
        interface_ptr<CImage> out = FilledImage(1, 1, false, kRed);
        EXPECT_EQ(CTextWindow::ComposeWindowImage(out, *c.image, *c.mask, c.color), c.result);
        if (c.result == 0) {
            EXPECT_TRUE(out.IsEmpty());
            continue;
        }
        ASSERT_FALSE(out.IsEmpty());
        std::uint32_t w = 0, h = 0;
        out->GetSize(&w, &h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        if (c.same != nullptr) {
            EXPECT_EQ(out.GetPointer(), c.same->GetPointer());
            EXPECT_EQ(m_loader->created, before);
            continue;
        }
        EXPECT_EQ(m_loader->created, before + 1);
        EXPECT_TRUE(out->HasAlpha());
        EXPECT_TRUE(ColorNear(out->GetPixelColor(0, 0), c.p00));
        EXPECT_TRUE(ColorNear(out->GetPixelColor(3, 0), c.p30));
        EXPECT_TRUE(ColorNear(out->GetPixelColor(3, 1), c.p31));
    }
}

TEST_F(TextWindowTest, LoaderWithoutImageRaisesAndLeavesNoBackground) {
    m_loader->refuse = true;
    const interface_ptr<CImage> mask = FilledImage(4, 4, true, kBlue);
    interface_ptr<CImage> out = mask;
    EXPECT_THROW(CTextWindow::ComposeWindowImage(out, interface_ptr<CImage>(), mask, kWhite), interface_ptr_exception);
    EXPECT_TRUE(out.IsEmpty());
}

TEST_F(TextWindowTest, WindowImageSetsSizeAndRecolours) {
    CTextWindowProbe window;
    EXPECT_FALSE(window.GetSize(nullptr, nullptr));
    // Recolouring needs a mask.
    EXPECT_EQ(window.SetWindowImage(interface_ptr<CImage>(), interface_ptr<CImage>(), kWhite), 0u);
    EXPECT_EQ(window.FrameColor(), CTextWindow::kDefaultFrameColor);

    const interface_ptr<CImage> mask = FillPart(FilledImage(6, 3, true, kClear), RECT{0, 0, 6, 1}, kBlue);
    EXPECT_EQ(window.SetWindowImage(interface_ptr<CImage>(), mask, kWhite), 1u);
    std::int32_t w = 0, h = 0;
    EXPECT_TRUE(window.GetSize(&w, &h));
    EXPECT_EQ(w, 6);
    EXPECT_EQ(h, 3);
    EXPECT_TRUE(ColorNear(window.GetWindowImage()->GetPixelColor(0, 2), kWhite));

    // Empty holders keep the images and compose again with the new colour.
    EXPECT_EQ(window.SetWindowImage(interface_ptr<CImage>(), interface_ptr<CImage>(), kGreen), 1u);
    EXPECT_EQ(window.FrameMask().GetPointer(), mask.GetPointer());
    EXPECT_TRUE(ColorNear(window.GetWindowImage()->GetPixelColor(0, 2), kGreen));
    EXPECT_TRUE(ColorNear(window.GetWindowImage()->GetPixelColor(0, 0), kBlue));

    // A mask with a transparent colour gives no background but keeps the size.
    EXPECT_EQ(window.SetWindowImage(interface_ptr<CImage>(), interface_ptr<CImage>(), 0x00FFFFFFu), 0u);
    EXPECT_TRUE(window.GetWindowImage().IsEmpty());
    EXPECT_TRUE(window.GetSize(&w, &h));
    EXPECT_EQ(w, 6);

    // An opaque image replaces both and is used as it is.
    const interface_ptr<CImage> opaque = FilledImage(10, 5, false, kRed);
    EXPECT_EQ(window.SetWindowImage(opaque, interface_ptr<CImage>(), kWhite), 1u);
    EXPECT_TRUE(window.FrameMask().IsEmpty());
    EXPECT_EQ(window.GetWindowImage().GetPointer(), opaque.GetPointer());
    EXPECT_TRUE(window.GetSize(&w, &h));
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 5);
}

TEST_F(TextWindowTest, NameWindowImageAndReset) {
    CTextWindowProbe window;
    CTextWindowName* name = window.GetNameDisplay();
    EXPECT_EQ(window.SetNameWindowImage(interface_ptr<CImage>(), interface_ptr<CImage>(), kWhite), 0u);

    const interface_ptr<CImage> mask = FilledImage(8, 4, true, kClear);
    EXPECT_EQ(window.SetNameWindowImage(interface_ptr<CImage>(), mask, kGreen), 1u);
    std::int32_t w = 0, h = 0;
    EXPECT_TRUE(name->GetSize(&w, &h));
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 4);
    ASSERT_FALSE(name->GetWindowImage().IsEmpty());
    EXPECT_TRUE(ColorNear(name->GetWindowImage()->GetPixelColor(1, 1), kGreen));

    // A failed composition leaves the display as it was.
    const CImage* shown = name->GetWindowImage().GetPointer();
    EXPECT_EQ(window.SetNameWindowImage(interface_ptr<CImage>(), interface_ptr<CImage>(), 0x00FFFFFFu), 0u);
    EXPECT_EQ(name->GetWindowImage().GetPointer(), shown);
    EXPECT_EQ(window.NameFrameColor(), 0x00FFFFFFu);

    const interface_ptr<CImage> opaque = FilledImage(10, 5, false, kRed);
    window.SetWindowImage(opaque, interface_ptr<CImage>(), kWhite);
    EXPECT_EQ(window.ResetWindowImages(1, 0), 1u);
    EXPECT_TRUE(window.GetWindowImage().IsEmpty());
    EXPECT_TRUE(window.FrameImage().IsEmpty());
    EXPECT_EQ(window.FrameColor(), CTextWindow::kDefaultFrameColor);
    EXPECT_TRUE(window.GetSize(&w, &h)); // the size stays
    EXPECT_EQ(w, 10);
    EXPECT_FALSE(name->GetWindowImage().IsEmpty());

    EXPECT_EQ(window.ResetWindowImages(0, 1), 1u);
    EXPECT_TRUE(name->GetWindowImage().IsEmpty());
    EXPECT_EQ(window.NameFrameColor(), CTextWindow::kDefaultFrameColor);
    EXPECT_TRUE(name->GetSize(&w, &h));
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    // Recolouring now has no mask to work with.
    EXPECT_EQ(window.SetNameWindowImage(interface_ptr<CImage>(), interface_ptr<CImage>(), kWhite), 0u);
}

TEST_F(TextWindowTest, ConstructionAndQueries) {
    smart_ptr<CLogManager> backlog(new CLogManager());
    CTextWindowProbe window{smart_ptr<ILogManager>(backlog)};
    EXPECT_EQ(window.Number(), 7u);
    EXPECT_EQ(window.TextState(), 1);
    EXPECT_EQ(window.IsTextFinished(), 1u);
    EXPECT_EQ(window.GetNameDisplay()->IsVisible(), 0u);
    EXPECT_EQ(window.GetWaitItem(), nullptr);

    struct Case {
        std::uint32_t id;
        HRESULT result;
        void* expected;
    };
    const Case cases[] = {
        {16, S_OK, static_cast<CTextWindow*>(&window)},
        {6, S_OK, static_cast<CGuiObject*>(&window)},
        {2, S_OK, static_cast<CDrawable2D*>(&window)},
        {1, S_OK, static_cast<IDrawable*>(&window)},
        {3, S_OK, static_cast<CDrawStatus2D*>(&window)},
        {17, S_OK, window.GetNameDisplay()},
        {4, E_NOINTERFACE, nullptr},
        {7, E_NOINTERFACE, nullptr},
        {18, E_NOINTERFACE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        void* out = nullptr;
        EXPECT_EQ(window.QueryInterface(c.id, &out), c.result);
        EXPECT_EQ(out, c.expected);
    }
    EXPECT_EQ(window.QueryInterface(16, nullptr), E_POINTER);

    void* out = nullptr;
    CTextWindowName* name = window.GetNameDisplay();
    EXPECT_EQ(name->QueryInterface(17, &out), S_OK);
    EXPECT_EQ(out, name);
    EXPECT_EQ(name->QueryInterface(16, &out), E_NOINTERFACE);
}

TEST_F(TextWindowTest, MovesAndAlphaReachEveryPart) {
    CTextWindowProbe window;
    CPaintedBlock* block = window.AddBlock(0, 0, 0, kBlue, Timer());
    block->SetPosition(5, 6);
    window.GetNameDisplay()->SetPosition(-10, -20);
    window.SetWaitItem(FilledImage(8, 8, true, kWhite), 30, 40, 8, 8, 100);
    ASSERT_NE(window.GetWaitItem(), nullptr);

    // Through the draw-status part, as movers and faders reach the window.
    CDrawStatus2D& status = window;
    status.SetPosition(100, 50);
    status.SetPosition(120, 50);
    struct Where {
        const char* what;
        const CDrawStatus2D* part;
        std::int32_t x, y;
    };
    const Where parts[] = {
        {"window", &window, 120, 50},
        {"block", block, 125, 56},
        {"name", window.GetNameDisplay(), 110, 30},
        {"wait item", window.GetWaitItem(), 150, 90},
    };
    for (const Where& p : parts) {
        SCOPED_TRACE(p.what);
        EXPECT_EQ(p.part->GetX(), p.x);
        EXPECT_EQ(p.part->GetY(), p.y);
    }

    EXPECT_EQ(status.SetAlpha(300), 255u);
    status.SetAlpha(90);
    for (const Where& p : parts)
        EXPECT_EQ(p.part->GetAlpha(), 90u) << p.what;
    EXPECT_EQ(window.SetAlpha(300), 255u);
    for (const Where& p : parts)
        EXPECT_EQ(p.part->GetAlpha(), 255u) << p.what;

    // A move carries the window's alpha to the name display and the wait item.
    window.GetNameDisplay()->SetAlpha(3);
    window.SetPosition(0, 0);
    EXPECT_EQ(window.GetNameDisplay()->GetAlpha(), 255u);

    // A wait item made later starts at its place relative to the window.
    window.SetPosition(7, 8);
    window.SetWaitItem(FilledImage(8, 8, true, kWhite), 1, 2, 8, 8, 100);
    EXPECT_EQ(window.GetWaitItem()->GetX(), 8);
    EXPECT_EQ(window.GetWaitItem()->GetY(), 10);
}

TEST_F(TextWindowTest, DirtyReportsFrameByFrame) {
    CTextWindowProbe window;
    interface_ptr<CImage> surface = FilledImage(200, 120, false, 0xFF000000u);
    window.SetWindowImage(FilledImage(100, 40, false, kRed), interface_ptr<CImage>(), kWhite);
    window.SetPosition(10, 20);
    window.SetWaitItem(FilledImage(16, 8, true, kWhite), 80, 30, 8, 8, 100);
    EXPECT_EQ(window.ShowWaitItem(1), 1u);

    CRectRecorder sink;
    // First frame: the whole window, with the place the move left, and the
    // wait item, which may lie outside it.
    EXPECT_EQ(window.ReportDirtyRects(sink), 1u);
    EXPECT_EQ(RectsText(sink.rects), "(0,0,100,40)(10,20,110,60)(90,50,98,58)");
    EXPECT_EQ(window.TextState(), 2);
    window.Update(0);
    window.Draw(*surface.Get());
    EXPECT_EQ(window.FullRedraw(), 0);
    EXPECT_EQ(window.IsDirty(), 0u);

    // Later frames: only the wait item, once it moved to another cell.
    SetTime(150);
    window.Update(150);
    EXPECT_EQ(window.GetWaitItem()->GetColumn(), 1);
    EXPECT_EQ(window.IsDirty(), 1u);
    sink.Clear();
    EXPECT_EQ(window.ReportDirtyRects(sink), 1u);
    EXPECT_EQ(RectsText(sink.rects), "(90,50,98,58)");
    window.Draw(*surface.Get());
    sink.Clear();
    EXPECT_EQ(window.ReportDirtyRects(sink), 1u);
    EXPECT_TRUE(sink.rects.empty()); // the item was drawn and is clean

    // A change of look reports the whole window again, with the place it left.
    window.SetPosition(20, 20);
    window.SetWindowImage(FilledImage(50, 40, false, kRed), interface_ptr<CImage>(), kWhite);
    sink.Clear();
    // The wait item was drawn at (90, 50) and moved with the window.
    EXPECT_EQ(window.ReportDirtyRects(sink), 1u);
    EXPECT_EQ(RectsText(sink.rects), "(10,20,110,60)(20,20,70,60)(90,50,98,58)(90,50,98,58)(100,50,108,58)");
    window.Draw(*surface.Get());

    // Removing the wait item changes the look; afterwards a finished,
    // unchanged window reports nothing and counts as clean.
    window.SetWaitItem(interface_ptr<CImage>(), 0, 0, 0, 0, 0);
    sink.Clear();
    // Where the item was drawn lies outside the window now.
    EXPECT_EQ(window.ReportDirtyRects(sink), 1u);
    EXPECT_EQ(RectsText(sink.rects), "(20,20,70,60)(100,50,108,58)");
    window.Draw(*surface.Get());
    window.SetVisible(1);
    sink.Clear();
    EXPECT_EQ(window.ReportDirtyRects(sink), 0u);
    EXPECT_TRUE(sink.rects.empty());
    EXPECT_EQ(window.IsDirty(), 0u);

    // Hidden, it reports the place it leaves once, then nothing.
    window.SetVisible(0);
    EXPECT_EQ(window.ReportDirtyRects(sink), 1u);
    window.Draw(*surface.Get());
    sink.Clear();
    EXPECT_EQ(window.ReportDirtyRects(sink), 0u);
    EXPECT_TRUE(sink.rects.empty());
}

TEST_F(TextWindowTest, ShrinkingWindowReportsTheAreaItLeaves) {
    CTextWindowProbe window;
    interface_ptr<CImage> surface = FilledImage(200, 120, false, 0xFF000000u);
    window.SetWindowImage(FilledImage(100, 40, false, kRed), interface_ptr<CImage>(), kWhite);
    CRectRecorder sink;
    window.ReportDirtyRects(sink);
    window.Draw(*surface.Get());
    window.SetWindowImage(FilledImage(30, 10, false, kRed), interface_ptr<CImage>(), kWhite);
    sink.Clear();
    window.ReportDirtyRects(sink);
    EXPECT_EQ(RectsText(sink.rects), "(0,0,100,40)(0,0,30,10)");
}

TEST_F(TextWindowTest, RevealingWindowReportsWholeEveryFrame) {
    CTextWindowProbe window;
    interface_ptr<CImage> surface = FilledImage(200, 120, false, 0xFF000000u);
    window.SetWindowImage(FilledImage(100, 40, false, kRed), interface_ptr<CImage>(), kWhite);
    window.AddBlock(50, 0, 100, kBlue, Timer());
    CRectRecorder sink;
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        SetTime(static_cast<std::uint64_t>(frame) * 20);
        sink.Clear();
        EXPECT_EQ(window.ReportDirtyRects(sink), 1u);
        EXPECT_EQ(RectsText(sink.rects), "(0,0,100,40)");
        window.Update(0);
        window.Draw(*surface.Get());
        EXPECT_EQ(window.TextState(), 0);
    }
}

TEST_F(TextWindowTest, UpdateRevealsBlocksInTurnAndTellsTheEndOnce) {
    CTextWindowProbe window;
    smart_ptr<CCountingFinish> finish(new CCountingFinish());
    window.SetFinish(smart_ptr<ITextFinishCallback>(finish));
    window.SetWaitItem(FilledImage(16, 8, true, kWhite), 0, 0, 8, 8, 10);
    window.ShowWaitItem(1);
    // One character of 50 ms fading over 50 ms: the next block may start
    // after 100 ms, this one ends at 150 ms.
    CPaintedBlock* first = window.AddBlock(50, 50, 100, kBlue, Timer());
    CPaintedBlock* second = window.AddBlock(50, 50, 100, kGreen, Timer());
    CPaintedBlock* instant = window.AddBlock(0, 0, 0, kRed, Timer());
    EXPECT_EQ(window.IsTextFinished(), 0u);

    struct Step {
        std::uint64_t t;
        bool firstRevealing, secondShown, secondRevealing, instantShown;
        std::uint16_t state;
        int finished;
    };
    const Step steps[] = {
        {0, true, false, false, false, 0, 0},   {16, true, false, false, false, 0, 0},
        {100, true, false, false, false, 0, 0}, {101, true, true, true, false, 0, 0},
        {117, true, true, true, false, 0, 0},   {150, false, true, true, false, 0, 0},
        {251, false, true, false, true, 1, 1},  {400, false, true, false, true, 1, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.t);
        SetTime(s.t);
        window.Update(s.t);
        EXPECT_EQ(first->IsVisible(), 1u);
        EXPECT_EQ(first->GetStopwatch() != nullptr, s.firstRevealing);
        EXPECT_EQ(second->IsVisible() != 0, s.secondShown);
        EXPECT_EQ(second->GetStopwatch() != nullptr, s.secondRevealing);
        EXPECT_EQ(instant->IsVisible() != 0, s.instantShown);
        EXPECT_EQ(instant->GetStopwatch(), nullptr); // no character time: shown whole
        EXPECT_EQ(window.TextState(), s.state);
        EXPECT_EQ(finish->count, s.finished);
        // The wait item stands still while the text is revealing.
        EXPECT_EQ(window.GetWaitItem()->GetAnimation()->cycleStart, s.state == 0 ? 0u : s.t - s.t % 20);
    }
}

TEST_F(TextWindowTest, DrawOrder) {
    CTextWindowProbe window;
    interface_ptr<CImage> surface = FilledImage(64, 64, false, 0xFF000000u);
    window.SetWindowImage(FilledImage(64, 64, false, kRed), interface_ptr<CImage>(), kWhite);
    window.SetNameWindowImage(FilledImage(32, 32, false, kGreen), interface_ptr<CImage>(), kWhite);
    window.GetNameDisplay()->SetVisible(1);
    window.SetWaitItem(FilledImage(4, 4, true, kWhite), 0, 0, 4, 4, 100);
    window.ShowWaitItem(1);
    CPaintedBlock* block = window.AddBlock(0, 0, 0, kBlue, Timer());
    block->SetVisible(1);

    // Revealing: no wait item.
    window.Draw(*surface.Get());
    EXPECT_EQ(surface->GetPixelColor(0, 0), kBlue);
    EXPECT_EQ(surface->GetPixelColor(5, 5), kBlue);
    EXPECT_EQ(surface->GetPixelColor(20, 20), kGreen);
    EXPECT_EQ(surface->GetPixelColor(40, 40), kRed);
    EXPECT_EQ(block->draws, 1);

    window.Update(0); // every block shown whole: complete
    ASSERT_EQ(window.IsTextFinished(), 1u);
    window.Draw(*surface.Get());
    EXPECT_EQ(surface->GetPixelColor(0, 0), kWhite);
    EXPECT_EQ(surface->GetPixelColor(5, 5), kBlue);

    // An invisible window draws nothing and stays due for a full report.
    window.SetWindowImage(FilledImage(64, 64, false, kRed), interface_ptr<CImage>(), kWhite);
    window.SetVisible(0);
    interface_ptr<CImage> other = FilledImage(64, 64, false, 0xFF000000u);
    EXPECT_EQ(window.Draw(*other.Get()), 0u);
    EXPECT_EQ(other->GetPixelColor(40, 40), 0xFF000000u);
    EXPECT_EQ(window.FullRedraw(), 1);
}

} // namespace
