// CTextWindow message operations: pieces and blocks, the reveal in turn,
// finishing and clearing, the page's backlog entry, counting characters and
// moving the text rectangle.
#include <gtest/gtest.h>

#include <limits>

#include "core/math/wrapping_math.h"
#include "tests/gui/textwindow/text_reveal_test_support.h"

namespace {

using namespace textwindow_test;

class TextMessageTest : public TextRevealHubTest {
protected:
    TextMessageTest() : m_log(new CLogManager(16)), m_logged(smart_ptr<ILogManager>(m_log)) {}
    void SetUp() override {
        TextRevealHubTest::SetUp();
        m_logged.GetTemplateText()->textImage->SetFaceName(u"Grid");
        m_logged.SetTextRect(RECT{0, 0, 400, 100});
    }

    smart_ptr<CLogManager> m_log;
    CTextWindowProbe m_logged;
};

TEST_F(TextMessageTest, SecondSetTextReplacesThePieceAndTheEntryKeepsBoth) {
    m_logged.SetText(u"abc");
    m_logged.SetText(u"def");
    EXPECT_EQ(m_logged.UpdateText(), 1u);
    ASSERT_EQ(m_logged.Blocks().size(), 1u);
    const CTextWindowText& record = *m_logged.Blocks()[0]->GetRecord();
    EXPECT_EQ(record.text, u"def");
    EXPECT_EQ(record.caretX, 0);
    EXPECT_EQ(std::u16string(record.textImage->GetText()), u"def");
    std::u16string text, name;
    EXPECT_EQ(m_logged.GetDrawingText(text, name), 1u);
    EXPECT_EQ(text, u"abcdef");
    EXPECT_EQ(name, u"");
    // The second commit has no piece.
    EXPECT_EQ(m_logged.UpdateText(), 1u);
    EXPECT_EQ(m_logged.Blocks().size(), 1u);
}

TEST_F(TextMessageTest, WorkingRecordComesFromTheTemplateOnce) {
    CTextWindowText& tmpl = *m_logged.GetTemplateText();
    tmpl.charTime = 40;
    tmpl.fadeTime = 80;
    tmpl.textImage->SetTextSize(24, 12);
    CTextWindowText* working = m_logged.GetWorkingText();
    EXPECT_NE(working, &tmpl);
    EXPECT_NE(working->textImage.GetPointer(), tmpl.textImage.GetPointer());
    EXPECT_EQ(working->charTime, 40u);
    EXPECT_EQ(working->fadeTime, 80u);
    EXPECT_EQ(working->rect.right, 400);
    std::int32_t size = 0, ruby = 0;
    working->textImage->GetTextSize(&size, &ruby);
    EXPECT_EQ(size, 24);
    // Changes to the piece stay with the piece.
    working->charTime = 5;
    tmpl.charTime = 41;
    EXPECT_EQ(m_logged.GetWorkingText(), working);
    EXPECT_EQ(m_logged.GetWorkingText()->charTime, 5u);
    m_logged.SetText(u"a");
    m_logged.UpdateText();
    EXPECT_EQ(m_logged.GetWorkingText()->charTime, 41u);
}

TEST_F(TextMessageTest, BlocksRevealInTurnAndContinueAtTheCaret) {
    m_logged.GetTemplateText()->charTime = 50;
    m_logged.GetTemplateText()->fadeTime = 20;
    m_logged.SetText(u"abc");
    m_logged.UpdateText();
    m_logged.SetText(u"de");
    m_logged.UpdateText();
    ASSERT_EQ(m_logged.Blocks().size(), 2u);
    CTextWindowBlock& first = *m_logged.Blocks()[0];
    CTextWindowBlock& second = *m_logged.Blocks()[1];
    POINT caret{};
    first.AdvanceCaret(caret);
    EXPECT_EQ(second.GetRecord()->caretX, caret.x);
    EXPECT_EQ(second.GetRecord()->caretY, caret.y);
    EXPECT_EQ(first.IsVisible(), 1u);
    EXPECT_EQ(second.IsVisible(), 0u);
    EXPECT_EQ(m_logged.TextState(), 0u);

    // The second starts once the first's last character has begun its fade
    // (3 x 50 + 20), while that one is still fading.
    for (std::uint64_t t : {0u, 100u, 170u}) {
        SetTime(t);
        m_logged.Update(t);
        EXPECT_EQ(second.IsVisible(), 0u) << t;
    }
    SetTime(171);
    m_logged.Update(171);
    EXPECT_EQ(second.IsVisible(), 1u);
    EXPECT_NE(first.GetStopwatch(), nullptr);
    ASSERT_NE(second.GetStopwatch(), nullptr);
    EXPECT_EQ(second.GetStopwatch()->GetElapsed(), 0u);
    EXPECT_EQ(m_logged.CountCharacters(0), 5u);
    // A frame on, the second's reveal has run that frame.
    SetTime(187);
    m_logged.Update(187);
    EXPECT_EQ(second.GetStopwatch()->GetElapsed(), 16u);
    SetTime(190);
    m_logged.Update(190); // the first block is done
    EXPECT_EQ(first.GetStopwatch(), nullptr);
    EXPECT_EQ(m_logged.CountCharacters(0), 2u);
    EXPECT_EQ(m_logged.CountCharacters(1), 5u);
    SetTime(310);
    m_logged.Update(310);
    EXPECT_EQ(m_logged.IsTextFinished(), 0u);
    SetTime(311);
    m_logged.Update(311);
    EXPECT_EQ(m_logged.IsTextFinished(), 1u);
    EXPECT_EQ(m_logged.CountCharacters(0), 0u);
    EXPECT_EQ(m_logged.CountCharacters(1), 5u);
}

TEST_F(TextMessageTest, FinishShowsHiddenBlocksWholeAndTellsOnce) {
    smart_ptr<CCountingFinish> finish(new CCountingFinish());
    EXPECT_EQ(m_logged.AddFinishCallback(smart_ptr<ITextFinishCallback>(finish)), 1u);
    m_logged.GetTemplateText()->charTime = 50;
    m_logged.SetText(u"abc");
    m_logged.UpdateText();
    m_logged.SetText(u"de");
    m_logged.UpdateText();
    EXPECT_EQ(m_logged.FinishText(), 1u);
    EXPECT_EQ(finish->count, 1);
    EXPECT_EQ(m_logged.IsTextFinished(), 1u);
    for (const smart_ptr<CTextWindowBlock>& block : m_logged.Blocks()) {
        EXPECT_EQ(block->IsVisible(), 1u);
        EXPECT_EQ(block->GetStopwatch(), nullptr);
    }
    // Every character drawn in full.
    interface_ptr<CImage> target = BlackSurface();
    m_logged.DrawBody(*target.Get());
    for (const smart_ptr<CTextWindowBlock>& block : m_logged.Blocks())
        EXPECT_TRUE(AlphasNear(CharAlphas(*target.Get(), *block), std::vector<int>(block->CountCharacters(), 255)));
    EXPECT_EQ(m_logged.FinishText(), 1u);
    SetTime(1000);
    m_logged.Update(1000);
    EXPECT_EQ(finish->count, 1);
    // Removing the callback: the next page tells nobody.
    m_logged.RemoveFinishCallback(smart_ptr<ITextFinishCallback>(finish));
    m_logged.SetText(u"f");
    m_logged.UpdateText();
    m_logged.FinishText();
    EXPECT_EQ(finish->count, 1);
}

TEST_F(TextMessageTest, ClearTextLogsThePageOnlyWhenAsked) {
    m_logged.GetTemplateText()->caretX = 33;
    m_logged.SetName(u"Ann");
    m_logged.SetLogIndex(4);
    m_logged.SetLogVoice(u"v01");
    m_logged.SetLogVoice(nullptr);
    m_logged.SetLogNote(u"note");
    m_logged.SetText(u"hello");
    m_logged.UpdateText();
    m_logged.SetText(u" world");
    EXPECT_EQ(m_logged.ClearText(1), 1u);
    ASSERT_EQ(m_log->GetCount(), 1u);
    CLogItem item;
    m_log->GetItem(0, item);
    EXPECT_EQ(item.GetIndex(), 4);
    EXPECT_EQ(item.GetName(), u"Ann");
    EXPECT_EQ(item.GetText(), u"hello world");
    EXPECT_EQ(item.GetVoice(), u"v01");
    EXPECT_EQ(item.GetNote(), u"note");
    // The page is gone; the piece not yet committed stays.
    EXPECT_TRUE(m_logged.Blocks().empty());
    EXPECT_EQ(m_logged.IsTextFinished(), 1u);
    EXPECT_EQ(m_logged.GetTemplateText()->caretX, 0);
    EXPECT_EQ(m_logged.GetNameDisplay()->IsVisible(), 0u);
    EXPECT_EQ(m_logged.GetNameDisplay()->GetShownImage(), nullptr);
    EXPECT_EQ(std::u16string(m_logged.GetNameDisplay()->GetTextImage()->GetText()), u"");
    EXPECT_EQ(m_logged.GetWorkingText()->text, u" world");

    // Without asking, or with no entry, nothing reaches the backlog.
    m_logged.SetText(u"dropped");
    m_logged.ClearText(0);
    m_logged.ClearText(1);
    EXPECT_EQ(m_log->GetCount(), 1u);
    // A fresh entry: index -1, null note empties.
    m_logged.SetLogNote(nullptr);
    std::u16string text, name;
    m_logged.GetDrawingText(text, name);
    m_logged.ClearText(1);
    ASSERT_EQ(m_log->GetCount(), 2u);
    m_log->GetItem(0, item);
    EXPECT_EQ(item.GetIndex(), -1);
    EXPECT_EQ(item.GetText(), u"");
}

TEST_F(TextMessageTest, ResetLogManagerDropsLaterPages) {
    EXPECT_EQ(m_logged.GetLogManager(), m_log.GetPointer());
    EXPECT_EQ(m_logged.ResetLogManager(), 1u);
    EXPECT_NE(m_logged.GetLogManager(), m_log.GetPointer());
    EXPECT_NE(dynamic_cast<CNullLogManager*>(m_logged.GetLogManager()), nullptr);
    m_logged.SetText(u"x");
    m_logged.ClearText(1);
    EXPECT_EQ(m_log->GetCount(), 0u);
    // A window without a backlog logs nothing either.
    m_window.SetText(u"y");
    EXPECT_EQ(m_window.GetLogManager(), nullptr);
    EXPECT_EQ(m_window.ClearText(1), 1u);
}

TEST_F(TextMessageTest, SetTextRectRebuildsTheBlocks) {
    m_logged.SetPosition(100, 50);
    m_logged.SetAlpha(200);
    m_logged.GetTemplateText()->charTime = 50;
    m_logged.SetText(u"abcdef");
    m_logged.UpdateText();
    m_logged.SetText(u"gh");
    m_logged.UpdateText();
    EXPECT_EQ(m_logged.Blocks()[0]->GetX(), 100);

    const RECT rect{8, 4, 40, 200};
    EXPECT_EQ(m_logged.SetTextRect(rect), 1u);
    ASSERT_EQ(m_logged.Blocks().size(), 2u);
    CTextWindowBlock& first = *m_logged.Blocks()[0];
    CTextWindowBlock& second = *m_logged.Blocks()[1];
    EXPECT_EQ(first.GetRecord()->caretX, 8);
    EXPECT_EQ(first.GetRecord()->caretY, 4);
    EXPECT_EQ(first.GetRecord()->textImage->GetGlyphCount(0), 3u); // 32 pixels hold three
    EXPECT_EQ(first.GetRecord()->textImage->GetGlyphCount(1), 3u);
    POINT caret{};
    first.AdvanceCaret(caret);
    EXPECT_EQ(second.GetRecord()->caretX, caret.x);
    EXPECT_EQ(second.GetRecord()->caretY, caret.y);
    // The shown block draws complete, the waiting one stays hidden.
    EXPECT_EQ(first.GetStopwatch(), nullptr);
    EXPECT_EQ(first.IsVisible(), 1u);
    EXPECT_EQ(second.IsVisible(), 0u);
    EXPECT_EQ(first.GetX(), 100);
    EXPECT_EQ(first.GetY(), 50);
    EXPECT_EQ(second.GetAlpha(), 200u);
    EXPECT_EQ(m_logged.GetTemplateText()->caretX, 8);
    EXPECT_EQ(m_logged.GetTemplateText()->caretY, 4);
    // Without a window image the window takes (right, bottom).
    std::int32_t w = 0, h = 0;
    ASSERT_TRUE(m_logged.GetSize(&w, &h));
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 200);
    EXPECT_EQ(m_logged.FullRedraw(), 1u);
    SetTime(10);
    m_logged.Update(10);
    EXPECT_EQ(second.IsVisible(), 1u);
    EXPECT_NE(second.GetStopwatch(), nullptr);

    // With a window image the size stays the image's.
    m_logged.SetWindowImage(FilledImage(64, 32, false, 0xFF102030u), interface_ptr<CImage>(), 0);
    m_logged.SetTextRect(RECT{0, 0, 300, 300});
    ASSERT_TRUE(m_logged.GetSize(&w, &h));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 32);
}

TEST_F(TextMessageTest, APieceAfterAFullLineWithItsShadowStartsOnTheNextLine) {
    // 25 wide characters fill 400 of 401 pixels; the shadow widens the line
    // by one, so the next piece's caret lies on the right edge.
    m_logged.SetTextRect(RECT{0, 0, 401, 100});
    m_logged.GetTemplateText()->textImage->SetDrawFlags(TextDrawFlags::Shadow);
    m_logged.SetText(std::u16string(25, u'\u3042').c_str());
    m_logged.UpdateText();
    EXPECT_EQ(m_logged.GetTemplateText()->caretX, 401);
    m_logged.SetText(u"bc");
    m_logged.UpdateText();
    ASSERT_EQ(m_logged.Blocks().size(), 2u);
    const CTextImage& second = *m_logged.Blocks()[1]->GetRecord()->textImage.Get();
    EXPECT_EQ(std::u16string(second.GetText()), u"\nbc");
    POINT caret{};
    m_logged.Blocks()[1]->AdvanceCaret(caret);
    EXPECT_EQ(caret.x, 17);
    EXPECT_EQ(caret.y, 18);
}

TEST_F(TextMessageTest, CommittedBlockFollowsTheWindow) {
    m_logged.SetPosition(30, 40);
    m_logged.SetAlpha(300);
    m_logged.SetText(u"ab");
    m_logged.UpdateText();
    CTextWindowBlock& block = *m_logged.Blocks()[0];
    EXPECT_EQ(block.GetX(), 30);
    EXPECT_EQ(block.GetY(), 40);
    EXPECT_EQ(block.GetAlpha(), 255u);
    m_logged.SetPosition(50, 40);
    EXPECT_EQ(block.GetX(), 50);
    // Drawn where the window is.
    interface_ptr<CImage> target = BlackSurface();
    m_logged.DrawBody(*target.Get());
    EXPECT_TRUE(AlphasNear(CharAlphas(*target.Get(), block), {255, 255}));
}

// Rectangles, carets and positions come from scripts as they stand: sums and
// differences of them wrap as drawing coordinates do, never overflow.
TEST_F(TextMessageTest, ScriptCoordinatesAtTheEdgesWrap) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

    // A rectangle across the whole range: its width wraps below zero, so
    // nothing fits on its lines.
    m_logged.SetTextRect(RECT{kMin, 0, 400, 100});
    m_logged.SetText(u"abc");
    EXPECT_EQ(m_logged.GetWorkingText()->text, u"abc");
    EXPECT_EQ(std::u16string(m_logged.GetWorkingText()->textImage->GetText()), u"");

    // A caret at the far end, set after the text as a script may, and a
    // window there too.
    m_logged.SetTextRect(RECT{0, 0, 400, 100});
    m_logged.GetTemplateText()->charTime = 50;
    m_logged.GetTemplateText()->fadeTime = 20;
    m_logged.SetText(u"abc");
    CTextWindowText& working = *m_logged.GetWorkingText();
    working.caretX = kMax - 4;
    working.caretY = kMax - 4;
    m_logged.UpdateText();
    ASSERT_EQ(m_logged.Blocks().size(), 1u);
    CTextWindowBlock& block = *m_logged.Blocks()[0];
    SIZE line{};
    ASSERT_EQ(block.GetRecord()->textImage->GetLineSize(0, &line), 1u);
    ASSERT_GT(line.cx, 4);
    EXPECT_EQ(m_logged.GetTemplateText()->caretX, WrappingSum(kMax - 4, line.cx));
    EXPECT_EQ(m_logged.GetTemplateText()->caretY, kMax - 4);
    m_logged.SetPosition(kMax - 2, kMax - 2);

    // Revealing and complete: the text lies where the wrapped sums put it,
    // partly above and left of the surface.
    const std::int32_t left = WrappingSum(kMax - 2, kMax - 4);
    const std::int32_t top = WrappingSum(kMax - 2, kMax - 4);
    ASSERT_EQ(left, -8);
    for (std::uint64_t now : {30u, 5000u}) {
        SCOPED_TRACE(now);
        SetTime(now);
        m_logged.Update(now);
        interface_ptr<CImage> target = BlackSurface();
        m_logged.DrawBody(*target.Get());
        std::uint32_t w = 0, h = 0;
        target->GetSize(&w, &h);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const bool inside =
                    static_cast<std::int32_t>(x) < left + line.cx && static_cast<std::int32_t>(y) < top + line.cy;
                if (!inside) {
                    ASSERT_EQ(target->GetPixelColor(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)),
                              0xFF000000u)
                        << x << "," << y;
                }
            }
    }
    // The next piece continues from the wrapped caret.
    m_logged.SetText(u"d");
    EXPECT_EQ(m_logged.UpdateText(), 1u);
}

} // namespace
