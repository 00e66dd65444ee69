// CTextWindowBlock: the character reveal read back from the drawn pixels,
// its timing on the frame timer, the character count, the caret and the copy
// for a new text rectangle.
#include <gtest/gtest.h>

#include "tests/gui/textwindow/text_reveal_test_support.h"

namespace {

using namespace textwindow_test;

class TextBlockTest : public TextRevealHubTest {};

TEST_F(TextBlockTest, RevealTable) {
    struct Case {
        const char* what;
        const char16_t* text;
        std::uint32_t charTime, fadeTime, alpha;
        std::uint64_t t;
        std::vector<int> alphas;
    };
    const Case cases[] = {
        {"no reveal", u"abcdefghij", 0, 200, 255, 0, {255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
        {"no fade", u"abcdefghij", 50, 0, 255, 120, {255, 255, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"no fade, on a start", u"abcdefghij", 50, 0, 255, 150, {255, 255, 255, 0, 0, 0, 0, 0, 0, 0}},
        {"three fading", u"abcdefghij", 50, 200, 255, 100, {127, 63, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"solid then fading", u"abcdefghij", 50, 200, 255, 500, {255, 255, 255, 255, 255, 255, 255, 191, 127, 63}},
        {"half alpha", u"abcdefghij", 50, 200, 128, 500, {128, 128, 128, 128, 128, 128, 128, 96, 64, 32}},
        {"fade crosses a line end", u"abcde\nfghij", 50, 200, 255, 300, {255, 255, 255, 191, 127, 63, 0, 0, 0, 0}},
        {"solid ends at a line end",
         u"abcde\nfghij",
         50,
         200,
         255,
         450,
         {255, 255, 255, 255, 255, 255, 191, 127, 63, 0}},
        {"long after the end", u"abcde\nfghij", 50, 200, 255, 5000, {255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_window.ClearText(0);
        m_window.SetAlpha(c.alpha);
        SetTime(1000);
        CTextWindowBlock* block = Commit(c.text, c.charTime, c.fadeTime);
        EXPECT_EQ(block->GetStopwatch() != nullptr, c.charTime != 0);
        SetTime(1000 + c.t);
        interface_ptr<CImage> target = BlackSurface();
        block->Draw(*target.Get());
        EXPECT_TRUE(AlphasNear(CharAlphas(*target.Get(), *block), c.alphas));
    }
}

TEST_F(TextBlockTest, TenCharactersRevealFor900Milliseconds) {
    CTextWindowBlock* block = Commit(u"abcdefghij", 50, 200);
    EXPECT_EQ(block->CountCharacters(), 10u);
    EXPECT_EQ(block->GetTotalTime(), 700u);
    for (std::uint64_t t : {0u, 450u, 899u}) {
        SetTime(t);
        m_window.Update(t);
        EXPECT_NE(block->GetStopwatch(), nullptr) << t;
        EXPECT_EQ(m_window.IsTextFinished(), 0u) << t;
    }
    SetTime(900);
    m_window.Update(900);
    EXPECT_EQ(block->GetStopwatch(), nullptr);
    EXPECT_EQ(m_window.IsTextFinished(), 1u);
}

// The reveal's first step stands until a frame has shown it, however long
// the frames before took or how many were skipped as late; the next frame
// is one frame period (16 ms at 60 fps) on, and from there it runs with the
// clock.
TEST_F(TextBlockTest, TheRevealCountsItsTimeFromTheFirstShownFrame) {
    struct Frame {
        std::uint64_t now;
        bool drawn;
        std::vector<int> alphas; // the first two characters
    };
    const struct {
        const char* what;
        std::vector<Frame> frames;
    } cases[] = {
        {"the frames after a slow one", {{1000, true, {0, 0}}, {1300, true, {20, 0}}, {1316, true, {40, 0}}}},
        {"its first frame skipped as late",
         {{1000, false, {}}, {1300, true, {0, 0}}, {1600, true, {20, 0}}, {1616, true, {40, 0}}}},
        {"from there with the clock", {{1000, true, {0, 0}}, {1016, true, {20, 0}}, {1266, true, {255, 255}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_window.ClearText(0);
        SetTime(1000);
        CTextWindowBlock* block = Commit(u"abcdefghij", 50, 200);
        for (const Frame& f : c.frames) {
            m_hub.m_timer->SetElapsed(f.now);
            m_window.Update(f.now);
            if (!f.drawn)
                continue;
            interface_ptr<CImage> target = BlackSurface();
            block->Draw(*target.Get());
            m_hub.m_shownFrames.fetch_add(1);
            const std::vector<int> alphas = CharAlphas(*target.Get(), *block);
            EXPECT_TRUE(AlphasNear({alphas[0], alphas[1]}, f.alphas)) << "at " << f.now;
        }
    }
}

TEST_F(TextBlockTest, LongCharacterTimeDoesNotWrap) {
    // 10 x 0x40000000 wraps in 32 bits to 0x80000000 - a reveal far too short.
    CTextWindowBlock* block = Commit(u"abcdefghij", 0x40000000u, 7);
    EXPECT_EQ(block->GetTotalTime(), 10ull * 0x40000000u + 7u);
    SetTime(0x80000000ull + 7 + 7);
    m_window.Update(0);
    EXPECT_NE(block->GetStopwatch(), nullptr);
}

TEST_F(TextBlockTest, CountAndCaret) {
    // Two lines: the caret ends after line 1, at its top.
    CTextWindowBlock* block = Commit(u"abc\nde", 0, 0, RECT{10, 20, 300, 100});
    const CTextImage& image = *block->GetRecord()->textImage.Get();
    SIZE line0{}, line1{};
    ASSERT_EQ(image.GetLineSize(0, &line0), 1u);
    ASSERT_EQ(image.GetLineSize(1, &line1), 1u);
    EXPECT_EQ(block->CountCharacters(), 5u);
    POINT caret{};
    block->AdvanceCaret(caret);
    EXPECT_EQ(caret.x, 10 + line1.cx);
    EXPECT_EQ(caret.y, 20 + line0.cy);
    // The next piece starts there; the template keeps it.
    EXPECT_EQ(m_window.GetTemplateText()->caretX, caret.x);
    EXPECT_EQ(m_window.GetTemplateText()->caretY, caret.y);

    // An empty text has no line: the caret stays where the record starts.
    m_window.ClearText(0);
    CTextWindowBlock* empty = Commit(u"", 0, 0, RECT{10, 20, 300, 100});
    EXPECT_EQ(empty->CountCharacters(), 0u);
    empty->AdvanceCaret(caret);
    EXPECT_EQ(caret.x, 10);
    EXPECT_EQ(caret.y, 20);
}

TEST_F(TextBlockTest, LayoutWrapsAtTheRectangleFromTheCaret) {
    // Grid's narrow glyphs are 8 wide at the default size; a line takes a
    // character while it ends short of the width: 40 pixels hold 4.
    CTextWindowText& tmpl = *m_window.GetTemplateText();
    m_window.SetTextRect(RECT{0, 0, 40, 100});
    tmpl.caretX = 24; // room for one on the first line
    m_window.SetText(u"abcdefgh");
    const CTextWindowText& working = *m_window.GetWorkingText();
    EXPECT_EQ(working.text, u"abcdefgh");
    const CTextImage& image = *working.textImage.Get();
    m_window.UpdateText();
    EXPECT_EQ(image.GetGlyphCount(0), 1u);
    EXPECT_EQ(image.GetGlyphCount(1), 4u);
    EXPECT_EQ(image.GetGlyphCount(2), 3u);
}

TEST_F(TextBlockTest, CopyForANewRectangle) {
    CTextWindowBlock* old = Commit(u"abcdef", 50, 0);
    const CTextImage* image = old->GetRecord()->textImage.GetPointer();
    const RECT rect{5, 6, 30, 100};
    CTextWindowBlock copy(*old, rect, POINT{9, 7});
    const CTextWindowText& record = *copy.GetRecord();
    EXPECT_EQ(record.textImage.GetPointer(), image); // shared
    EXPECT_EQ(record.text, u"abcdef");
    EXPECT_EQ(record.charTime, 50u);
    EXPECT_EQ(record.caretX, 9);
    EXPECT_EQ(record.caretY, 7);
    EXPECT_EQ(record.rect.right, 30);
    // Laid out anew: 21 pixels on the first line, 25 on the others.
    EXPECT_EQ(image->GetGlyphCount(0), 2u);
    EXPECT_EQ(image->GetGlyphCount(1), 3u);
    EXPECT_EQ(copy.IsVisible(), 1u);
    EXPECT_NE(copy.GetStopwatch(), nullptr); // shown like the old one

    // A hidden block copies hidden and unstarted, and starts when shown.
    smart_ptr<CTextWindowText> hiddenRecord(new CTextWindowText());
    hiddenRecord->charTime = 50;
    CTextWindowBlock hidden(hiddenRecord, Timer());
    CTextWindowBlock hiddenCopy(hidden, rect, POINT{0, 0});
    EXPECT_EQ(hiddenCopy.IsVisible(), 0u);
    EXPECT_EQ(hiddenCopy.GetStopwatch(), nullptr);
    hiddenCopy.SetVisible(1);
    EXPECT_NE(hiddenCopy.GetStopwatch(), nullptr);
}

TEST_F(TextBlockTest, FailedRenderKeepsTheRevealLength) {
    CTextWindowBlock* block = Commit(u"abcd", 50, 10);
    EXPECT_EQ(block->GetTotalTime(), 210u);
    platform::gdi::ScriptedFace refusing = GridTextFace();
    refusing.creationFails = true;
    platform::gdi::RegisterScriptedFace(u"Refusing", refusing);
    CTextImage& image = *block->GetRecord()->textImage.Get();
    image.SetFaceName(u"Refusing");
    image.SetText(u"abcdefgh");
    EXPECT_EQ(block->Prepare(), 0u);
    EXPECT_EQ(block->GetTotalTime(), 210u);
    // It still draws what its image holds.
    SetTime(10000);
    interface_ptr<CImage> target = BlackSurface();
    EXPECT_EQ(block->Draw(*target.Get()), 1u);
    EXPECT_TRUE(AlphasNear(CharAlphas(*target.Get(), *block), {255, 255, 255, 255}));
}

TEST_F(TextBlockTest, BlockIsNeverRestarted) {
    CTextWindowBlock* block = Commit(u"ab", 50, 0);
    block->StopReveal();
    block->SetVisible(0);
    block->SetVisible(1);
    EXPECT_EQ(block->GetStopwatch(), nullptr);
    void* out = nullptr;
    EXPECT_EQ(block->QueryInterface(InterfaceId::DrawStatus2D, &out), S_OK);
    EXPECT_EQ(block->QueryInterface(InterfaceId::TextWindow, &out), E_NOINTERFACE);
    EXPECT_EQ(block->QueryInterface(1, nullptr), E_POINTER);
}

} // namespace
