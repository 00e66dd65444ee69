// CTextWindowBlock: preparing the text, the caret, the reveal's timing and
// its drawing.
#include "gui/textwindow/text_window_block.h"

#include <algorithm>
#include <vector>

#include "app/hub/interface_hub.h"
#include "core/math/wrapping_math.h"
#include "image/blit/blend.h"

namespace {

// One line as the text image measured it. Taking these once per call lets the caret and drawing
// code walk the lines without asking the image for their sizes again.
struct BlockLine {
    std::int32_t width;
    std::int32_t height;
    std::uint32_t glyphs;
};

std::vector<BlockLine> CollectLines(const CTextImage& image) {
    std::vector<BlockLine> lines;
    SIZE size{};
    // The image is not asked for a line count: the first index it has no size for, answered with
    // 0, ends the list.
    for (std::uint32_t i = 0; image.GetLineSize(i, &size) != 0; ++i) {
        const std::uint32_t count = image.GetGlyphCount(i);
        // A glyph count that is negative when read as signed is no real count. It becomes 0, so
        // DrawBody steps over the line instead of taking it for one of billions of characters.
        lines.push_back({size.cx, size.cy, static_cast<std::int32_t>(count) < 0 ? 0u : count});
    }
    return lines;
}

} // namespace

CTextWindowBlock::CTextWindowBlock(const smart_ptr<CTextWindowText>& record, ITimer* frameTimer)
    : m_record(record), m_frameTimer(frameTimer) {
    m_visible = 0;
    Prepare();
}

// The new record shares the old block's text image, so laying out here also changes the lines the
// old block measures and draws. The old block should be dropped afterwards, as
// CTextWindow::SetTextRect does by swapping its list.
CTextWindowBlock::CTextWindowBlock(const CTextWindowBlock& old, const RECT& rect, const POINT& caret)
    : m_frameTimer(old.m_frameTimer) {
    m_visible = 0;
    const CTextWindowText& from = *old.m_record;
    auto* record = new CTextWindowText();
    m_record.Reset(record);
    record->textImage = from.textImage;
    record->charTime = from.charTime;
    record->fadeTime = from.fadeTime;
    record->rect = rect;
    record->caretX = caret.x;
    record->caretY = caret.y;
    // LayoutText reads the rectangle and the caret from the record, so both are filled in first.
    // Prepare comes after it, because it renders and counts what was just laid out.
    CTextWindowText::LayoutText(*record, from.text.c_str());
    Prepare();
    SetVisible(old.m_visible);
}

std::uint32_t CTextWindowBlock::Prepare() {
    const CTextWindowText& record = *m_record;
    if (record.textImage->Redraw() == 0)
        return 0;
    // In 64 bits: a long character time must not wrap and end the reveal early.
    m_totalTime = record.charTime == 0 ? 0 : std::uint64_t{CountCharacters()} * record.charTime + record.fadeTime;
    return 1;
}

std::uint32_t CTextWindowBlock::CountCharacters() const {
    const CTextImage& image = *m_record->textImage.Get();
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0;; ++i) {
        const std::uint32_t count = image.GetGlyphCount(i);
        if (static_cast<std::int32_t>(count) < 0)
            return sum;
        sum += count;
    }
}

void CTextWindowBlock::AdvanceCaret(POINT& caret) const {
    const CTextWindowText& record = *m_record;
    caret = {record.caretX, record.caretY};
    const std::vector<BlockLine> lines = CollectLines(*record.textImage.Get());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            caret.y = WrappingSum(caret.y, lines[i - 1].height);
        caret.x = WrappingSum(i == 0 ? record.caretX : record.rect.left, lines[i].width);
    }
}

std::uint32_t CTextWindowBlock::SetVisible(std::uint32_t flag) {
    // m_started is set on the first showing even without a character time, so hiding the block and
    // showing it again never begins a second reveal.
    if (m_started == 0 && flag != 0) {
        if (m_record->charTime != 0) {
            m_stopwatch.Reset(new CLinkedStopwatch(m_frameTimer));
            CInterfaceHub* hub = GetInterfaceHub();
            // The hub's counter is kept by address because UpdateBody polls it for a change.
            // Without a hub nothing waits, and the stopwatch counts from here.
            m_shownFrames = hub != nullptr ? &hub->m_shownFrames : nullptr;
            m_framePeriod = hub != nullptr ? hub->m_framePeriod.load() : 0;
            m_shownAt = m_shownFrames != nullptr ? m_shownFrames->load() : 0;
            m_waitingToShow = m_shownFrames != nullptr ? 1 : 0;
        }
        m_started = 1;
    }
    return CGuiObject::SetVisible(flag);
}

std::uint32_t CTextWindowBlock::UpdateBody(std::uint64_t now) {
    static_cast<void>(now);
    // Whatever the frames that brought the block in took (laying it out, a
    // slow first compose) or skipped as late is no part of the reveal: its
    // first step stands until a frame has shown it, and the next is one
    // frame on.
    if (!m_stopwatch.IsEmpty() && m_waitingToShow != 0) {
        if (m_shownFrames->load() == m_shownAt) {
            m_stopwatch->SetElapsed(0);
        } else {
            m_waitingToShow = 0;
            // With a period of 16 ms, a stopwatch that reached 300 ms while the first frame was
            // being made goes back to 16. One that reads less than a period keeps its value.
            m_stopwatch->SetElapsed(std::min<std::uint64_t>(m_stopwatch->GetElapsed(), m_framePeriod));
        }
    }
    // Releasing the stopwatch is what marks the block complete: DrawBody then takes its whole-line
    // path, and GetStopwatch returns null, which CTextWindow::CountCharacters tests.
    if (!m_stopwatch.IsEmpty() && m_stopwatch->GetElapsed() >= m_record->fadeTime + m_totalTime)
        m_stopwatch.Release();
    return 1;
}

// The left column shifts source and target alike, so a piece lands where it would lie in the whole
// line. With lineX 10, left 30 and right 42, twelve columns are drawn at m_x + 40.
void CTextWindowBlock::DrawPart(CImage& target, CTextImage& image, std::int32_t lineX, std::int32_t y,
                                std::int32_t sourceTop, std::int32_t left, std::int32_t right, std::int32_t height,
                                std::uint32_t alpha) {
    const RECT source{left, sourceTop, right, sourceTop + height};
    BltTransparentOpacity(&target, &image, WrappingSum(WrappingSum(m_x, lineX), left), WrappingSum(m_y, y),
                          static_cast<std::int32_t>(alpha), nullptr, &source, 0);
}

std::uint32_t CTextWindowBlock::DrawBody(CImage& target) {
    const CTextWindowText& record = *m_record;
    CTextImage& image = *record.textImage.Get();
    const std::vector<BlockLine> lines = CollectLines(image);
    const auto lineX = [&](std::size_t line) { return line == 0 ? record.caretX : record.rect.left; };
    const std::uint64_t c = record.charTime;
    const std::uint64_t f = record.fadeTime;

    std::size_t line = 0;
    std::int32_t y = record.caretY;
    // The test for c also protects the division by c further down.
    if (m_stopwatch.IsEmpty() || c == 0) {
        for (; line < lines.size(); y = WrappingSum(y, lines[line].height), ++line)
            DrawPart(target, image, lineX(line), y, WrappingDifference(y, record.caretY), 0, lines[line].width,
                     lines[line].height, m_alpha);
        return 1;
    }

    const std::uint64_t t = m_stopwatch->GetElapsed();
    std::uint64_t n = 0;
    std::uint64_t r = t;
    // n characters are drawn as solid, and r is the age of the one after them. With c = 50, f =
    // 200 and t = 430, n is 230 / 50 = 4 and r is 430 - 200 = 230. Here r is at least f, so
    // character 4 is already solid too, but the fading loop draws it.
    if (t > f) {
        n = (t - f) / c;
        r = t - n * c;
    }

    // Solid part: whole lines while enough characters are left, then the
    // leading part of the line where the count runs out.
    std::uint32_t inLine = 0; // characters of the current line already drawn
    std::int32_t offset = 0;  // their width
    for (; n > 0 && line < lines.size(); y = WrappingSum(y, lines[line].height), ++line) {
        const BlockLine& l = lines[line];
        if (l.glyphs <= n) {
            DrawPart(target, image, lineX(line), y, WrappingDifference(y, record.caretY), 0, l.width, l.height,
                     m_alpha);
            n -= l.glyphs;
            continue;
        }
        // The count ends inside this line. For n = 4 and lines of three characters, the first line
        // is drawn whole and one character of the second follows. The break skips the loop's step,
        // so line and y stay on this line for the fading part.
        inLine = static_cast<std::uint32_t>(n);
        for (std::uint32_t i = 0; i < inLine; ++i)
            offset += static_cast<std::int32_t>(image.GetGlyphAdvance(static_cast<std::uint32_t>(line), i));
        DrawPart(target, image, lineX(line), y, WrappingDifference(y, record.caretY), 0, offset, l.height, m_alpha);
        n = 0;
        break;
    }

    if (f == 0)
        return 1;
    // Fading part: one character at a time, each one charTime behind the
    // one before, until the one that has just started.
    for (std::uint64_t rm = r;;) {
        // A loop rather than a single test, so that lines without characters are passed over as
        // well.
        while (line < lines.size() && inLine >= lines[line].glyphs) {
            y = WrappingSum(y, lines[line].height);
            ++line;
            inLine = 0;
            offset = 0;
        }
        if (line >= lines.size())
            break;
        // For r = 230, c = 50 and f = 200 the ages are 230, 180, 130, 80 and 30. The first gets
        // the full m_alpha; the second gets 180 * 255 / 200 = 229, which an m_alpha of 255 leaves
        // at 229.
        const std::uint32_t alpha =
            rm < f ? static_cast<std::uint32_t>(((rm * 255 / f) * m_alpha + 255) >> 8) & 0xFF : m_alpha;
        const auto advance = static_cast<std::int32_t>(image.GetGlyphAdvance(static_cast<std::uint32_t>(line), inLine));
        DrawPart(target, image, lineX(line), y, WrappingDifference(y, record.caretY), offset, offset + advance,
                 lines[line].height, alpha);
        // A character younger than charTime is the newest, as the next has not started. Stopping
        // here also keeps the unsigned subtraction from wrapping.
        if (rm < c)
            break;
        rm -= c;
        offset += advance;
        ++inLine;
    }
    return 1;
}

HRESULT CTextWindowBlock::QueryInterface(std::uint32_t id, void** out) {
    return QueryGuiObjectInterface(id, out, nullptr);
}

// m_started is left alone: a block shown before stays complete, while one not yet shown still
// reveals on its first showing.
std::uint32_t CTextWindowBlock::StopReveal() {
    m_stopwatch.Release();
    return 1;
}
