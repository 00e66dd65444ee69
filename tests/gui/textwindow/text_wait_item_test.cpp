// CTextWaitItem through the text window: cells in reading order on the
// frame timer, frame time 0, pausing and resuming, replacement, drawing.
#include <gtest/gtest.h>

#include <limits>

#include "tests/gui/textwindow/text_window_test_support.h"

namespace {

using namespace textwindow_test;

class TextWaitItemTest : public TextWindowHubTest {
protected:
    // Makes the window's wait item and shows it, as the text wait does.
    CTextWaitItem* MakeItem(std::uint32_t width, std::uint32_t height, std::uint32_t cell, std::uint32_t frameTime) {
        m_window.SetWaitItem(FilledImage(width, height, true, 0xFFFFFFFFu), 0, 0, cell, cell, frameTime);
        m_window.ShowWaitItem(1);
        return m_window.GetWaitItem();
    }
    // One frame of the finished window at time t; the cell shown.
    std::pair<std::int32_t, std::int32_t> CellAt(std::uint64_t t) {
        SetTime(t);
        m_window.Update(t);
        CTextWaitItem* item = m_window.GetWaitItem();
        return {item->GetColumn(), item->GetRow()};
    }

    CTextWindowProbe m_window;
};

using Cell = std::pair<std::int32_t, std::int32_t>;

TEST_F(TextWaitItemTest, CellsInReadingOrderOnTheFrameTimer) {
    struct Case {
        std::uint32_t width, height, frameTime;
        std::vector<std::pair<std::uint64_t, Cell>> at;
    };
    const Case cases[] = {
        {96, 32, 100, {{0, {0, 0}}, {99, {0, 0}}, {100, {1, 0}}, {250, {2, 0}}, {300, {0, 0}}, {1050, {1, 0}}}},
        {64, 64, 100, {{0, {0, 0}}, {100, {1, 0}}, {200, {0, 1}}, {300, {1, 1}}, {400, {0, 0}}}},
        // Partial cells at the edges do not count: 2 x 1.
        {70, 40, 50, {{0, {0, 0}}, {50, {1, 0}}, {100, {0, 0}}}},
        // Frame time 0: always the first cell, even after a long time.
        {96, 32, 0, {{0, {0, 0}}, {1, {0, 0}}, {150, {0, 0}}, {std::numeric_limits<std::uint32_t>::max(), {0, 0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "/" + std::to_string(c.frameTime));
        SetTime(0);
        ASSERT_NE(MakeItem(c.width, c.height, 32, c.frameTime), nullptr);
        for (const auto& [t, cell] : c.at)
            EXPECT_EQ(CellAt(t), cell) << "t=" << t;
    }
}

TEST_F(TextWaitItemTest, FrameTimeZeroKeepsTheDefaultCounter) {
    CTextWaitItem* item = MakeItem(96, 32, 32, 0);
    const CAnimationTimer* a = item->GetAnimation();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->frameCount, 1);
    EXPECT_EQ(a->framePeriod, 1u);
    EXPECT_EQ(a->cycleLength, 1u);
    // A far time is one step, and the cell stays 0.
    EXPECT_EQ(CellAt(std::uint64_t{1} << 40), Cell(0, 0));
    EXPECT_EQ(a->cycleStart, std::uint64_t{1} << 40);
}

TEST_F(TextWaitItemTest, HidingFreezesTheCellAndShowingResumesIt) {
    MakeItem(96, 32, 32, 100);
    EXPECT_EQ(CellAt(250), Cell(2, 0));
    EXPECT_EQ(m_window.ShowWaitItem(0), 1u);
    EXPECT_EQ(m_window.GetWaitItem()->IsVisible(), 0u);
    EXPECT_EQ(CellAt(3000), Cell(2, 0)); // inactive: not advanced
    SetTime(5250);
    EXPECT_EQ(m_window.ShowWaitItem(1), 1u);
    EXPECT_EQ(CellAt(5250), Cell(2, 0));
    EXPECT_EQ(CellAt(5349), Cell(2, 0));
    EXPECT_EQ(CellAt(5350), Cell(0, 0));
}

TEST_F(TextWaitItemTest, FrameTimerRestartedBelowTheCycle) {
    MakeItem(96, 32, 32, 100);
    EXPECT_EQ(CellAt(5250), Cell(1, 0));
    // The frame timer starts again at 0: the cycle begins anew.
    EXPECT_EQ(CellAt(20), Cell(0, 0));
    EXPECT_EQ(CellAt(120), Cell(1, 0));
    // Resuming at a reading below the cell's own time starts the cycle at 0.
    EXPECT_EQ(CellAt(250), Cell(2, 0));
    m_window.ShowWaitItem(0);
    SetTime(50);
    m_window.ShowWaitItem(1);
    EXPECT_EQ(m_window.GetWaitItem()->GetAnimation()->cycleStart, 0u);
    EXPECT_EQ(CellAt(50), Cell(0, 0));
}

TEST_F(TextWaitItemTest, ImagesThatGiveNoCell) {
    struct Case {
        std::uint32_t width, height, cellWidth, cellHeight;
    };
    const Case cases[] = {{16, 16, 0, 8}, {16, 16, 8, 0}, {16, 16, 32, 8}, {16, 16, 8, 17}};
    for (const Case& c : cases) {
        MakeItem(96, 32, 32, 100);
        ASSERT_NE(m_window.GetWaitItem(), nullptr);
        EXPECT_EQ(m_window.SetWaitItem(FilledImage(c.width, c.height, true, 0), 0, 0, c.cellWidth, c.cellHeight, 10),
                  1u);
        EXPECT_EQ(m_window.GetWaitItem(), nullptr) << c.cellWidth << "x" << c.cellHeight;
        EXPECT_EQ(m_window.ShowWaitItem(1), 0u);
    }
    // An empty image removes the item.
    MakeItem(96, 32, 32, 100);
    EXPECT_EQ(m_window.SetWaitItem(interface_ptr<CImage>(), 0, 0, 32, 32, 10), 1u);
    EXPECT_EQ(m_window.GetWaitItem(), nullptr);
}

TEST_F(TextWaitItemTest, ReplacementKeepsTheOldVisibility) {
    m_window.SetWaitItem(FilledImage(32, 32, true, 0), 0, 0, 32, 32, 10);
    ASSERT_NE(m_window.GetWaitItem(), nullptr);
    EXPECT_EQ(m_window.GetWaitItem()->IsVisible(), 0u); // the first item starts hidden
    EXPECT_EQ(m_window.GetWaitItem()->IsActive(), 0u);
    m_window.ShowWaitItem(1);
    const CTextWaitItem* old = m_window.GetWaitItem();
    m_window.SetWaitItem(FilledImage(32, 32, true, 0), 0, 0, 32, 32, 10);
    EXPECT_NE(m_window.GetWaitItem(), old);
    EXPECT_EQ(m_window.GetWaitItem()->IsVisible(), 1u);
    EXPECT_EQ(m_window.GetWaitItem()->IsActive(), 1u);
    m_window.ShowWaitItem(0);
    m_window.SetWaitItem(FilledImage(32, 32, true, 0), 0, 0, 32, 32, 10);
    EXPECT_EQ(m_window.GetWaitItem()->IsVisible(), 0u);
}

TEST_F(TextWaitItemTest, DrawsTheCurrentCellWithItsAlpha) {
    // Three cells of 4 x 4: red, green, blue.
    interface_ptr<CImage> strip = FilledImage(12, 4, true, 0xFFFF0000u);
    FillPart(strip, RECT{4, 0, 8, 4}, 0xFF00FF00u);
    FillPart(strip, RECT{8, 0, 12, 4}, 0xFF0000FFu);
    m_window.SetPosition(10, 10);
    m_window.SetWaitItem(strip, 2, 3, 4, 4, 100);
    m_window.ShowWaitItem(1);
    CTextWaitItem* item = m_window.GetWaitItem();
    EXPECT_EQ(item->QueryInterface(16, nullptr), E_POINTER);
    void* out = nullptr;
    EXPECT_EQ(item->QueryInterface(16, &out), E_NOINTERFACE);
    EXPECT_EQ(item->QueryInterface(6, &out), S_OK);
    EXPECT_EQ(out, static_cast<CGuiObject*>(item));

    interface_ptr<CImage> surface = FilledImage(32, 32, false, 0xFF000000u);
    CellAt(150);
    item->Draw(*surface.Get());
    EXPECT_EQ(surface->GetPixelColor(12, 13), 0xFF00FF00u);
    EXPECT_EQ(surface->GetPixelColor(15, 16), 0xFF00FF00u);
    EXPECT_EQ(surface->GetPixelColor(16, 13), 0xFF000000u); // one cell wide
    EXPECT_EQ(item->IsDirty(), 0u);

    // Half alpha over black halves the blue cell.
    item->SetAlpha(128);
    surface->FillRect(0xFF000000u, nullptr);
    CellAt(250);
    item->Draw(*surface.Get());
    const std::uint32_t p = surface->GetPixelColor(13, 14);
    EXPECT_EQ(p & 0x00FFFF00u, 0u);
    EXPECT_NEAR(static_cast<int>(p & 0xFF), 128, 2);
}

} // namespace
