/*
 * Lets a test commit text to the window, draw it at a chosen time and read back how opaque each
 * character came out. SetUp gives the template text and the name display the scripted face, so the
 * advances and line heights are known. Commit then puts one piece through the window, and the test
 * draws that piece on BlackSurface. CharAlphas finds the characters again through the piece's own
 * line table, and AlphasNear compares the result with the expected values. The red channel stands
 * for opacity only while the text is white and the surface black.
 */
#pragma once
// The pieces of the reveal and message tests: the window over the scripted
// "Grid" face with exact metrics, an opaque black surface, and the drawn
// opacity of each character read back from it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "image/surface/image.h"
#include "platform/font/scripted_face.h"
#include "tests/gui/text/grid_face.h"
#include "tests/gui/textwindow/text_window_test_support.h"

namespace textwindow_test {

class TextRevealHubTest : public TextWindowHubTest {
protected:
    void SetUp() override {
        TextWindowHubTest::SetUp();
        platform::gdi::RegisterScriptedFace(u"Grid", GridTextFace());
        m_window.GetTemplateText()->textImage->SetFaceName(u"Grid");
        m_window.GetNameDisplay()->GetTextImage()->SetFaceName(u"Grid");
    }
    void TearDown() override { platform::gdi::ClearScriptedFaces(); }

    // The template's speed, a wide text rectangle and one committed piece
    // shown from time 0.
    CTextWindowBlock* Commit(const char16_t* text, std::uint32_t charTime, std::uint32_t fadeTime,
                             RECT rect = RECT{0, 0, 400, 100}) {
        // The times go into the template before SetText, so that the new piece is made with them.
        m_window.GetTemplateText()->charTime = charTime;
        m_window.GetTemplateText()->fadeTime = fadeTime;
        m_window.SetTextRect(rect);
        m_window.SetText(text);
        m_window.UpdateText();
        // The newest block is the last in the list. The window keeps it; the caller gets only a
        // plain pointer.
        return m_window.Blocks().back().GetPointer();
    }

    static interface_ptr<CImage> BlackSurface(std::uint32_t width = 480, std::uint32_t height = 120) {
        return FilledImage(width, height, false, 0xFF000000u);
    }

    // The brightest red under each character's cell: its drawn opacity on
    // black (0 when not drawn).
    static std::vector<int> CharAlphas(CImage& target, const CTextWindowBlock& block) {
        const CTextWindowText& record = *block.GetRecord();
        const CTextImage& image = *record.textImage.Get();
        std::vector<int> alphas;
        CImageLock lock(&target);
        std::uint32_t tw = 0, th = 0;
        target.GetSize(&tw, &th);
        std::int32_t y = record.caretY;
        SIZE size{};
        for (std::uint32_t line = 0; image.GetLineSize(line, &size) != 0; ++line) {
            // Only the first line starts at the caret; later lines start at the left edge of the
            // text rectangle. The block's own position is added to both.
            std::int32_t x = (line == 0 ? record.caretX : record.rect.left) + block.GetX();
            for (std::uint32_t i = 0; i < image.GetGlyphCount(line); ++i) {
                const auto advance = static_cast<std::int32_t>(image.GetGlyphAdvance(line, i));
                // The maximum is taken because a cell also holds empty and partly covered pixels,
                // which would lower an average.
                int best = 0;
                for (std::int32_t py = y + block.GetY(); py < y + block.GetY() + size.cy; ++py)
                    for (std::int32_t px = x; px < x + advance; ++px) {
                        // Cells may reach past the surface. Those pixels are skipped, so a
                        // character entirely outside reports 0, just like one not yet drawn.
                        if (px < 0 || py < 0 || px >= static_cast<std::int32_t>(tw) ||
                            py >= static_cast<std::int32_t>(th))
                            continue;
                        const std::uint32_t p =
                            reinterpret_cast<const std::uint32_t*>(lock.GetBits() + py * lock.GetPitch())[px];
                        best = std::max(best, static_cast<int>((p >> 16) & 0xFF));
                    }
                alphas.push_back(best);
                x += advance;
            }
            y += size.cy;
        }
        return alphas;
    }

    static ::testing::AssertionResult AlphasNear(const std::vector<int>& actual, const std::vector<int>& expected) {
        bool ok = actual.size() == expected.size();
        // A difference of up to 3 passes, to allow for rounding in the blending: 128 matches 131
        // but not 132. Lists of different length fail at once, before any element is read.
        for (std::size_t i = 0; ok && i < actual.size(); ++i)
            ok = actual[i] - expected[i] <= 3 && expected[i] - actual[i] <= 3;
        if (ok)
            return ::testing::AssertionSuccess();
        auto text = [](const std::vector<int>& v) {
            std::string s;
            for (int a : v)
                s += std::to_string(a) + " ";
            return s;
        };
        return ::testing::AssertionFailure() << "drawn " << text(actual) << "expected " << text(expected);
    }

    CTextWindowProbe m_window;
};

} // namespace textwindow_test
