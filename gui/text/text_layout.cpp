// CTextImage::LayoutText: line breaking with the Japanese rules for the
// characters that may not begin or end a line, escapes and ruby groups.
#include <algorithm>
#include <new>
#include <string>

#include "gui/text/text_font_context.h"
#include "gui/text/text_image.h"
#include "gui/text/text_markup.h"

namespace gdi = platform::gdi;

namespace {

constexpr char16_t kIdeographicSpace = u'\u3000';

// Units taken by the character at i, which must lie inside the text: 2 for a complete surrogate
// pair, else 1, so a lone surrogate passes as a character of its own.
std::size_t CharacterLength(std::u16string_view text, std::size_t i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
        return 2;
    return 1;
}

// Joins a surrogate pair: D842 DFB7 gives 0x10000 + (0x42 << 10) + 0x3B7 = 0x20BB7. The view must
// not be empty.
char32_t CodePoint(std::u16string_view ch) {
    if (ch.size() == 2)
        return 0x10000 + ((static_cast<char32_t>(ch[0]) - 0xD800) << 10) + (static_cast<char32_t>(ch[1]) - 0xDC00);
    return ch[0];
}

// Asks for the metrics alone, so no bitmap buffer is needed. The answer depends on the font
// selected in dc at that moment; on failure *advance is left as it was.
bool CellAdvance(gdi::HDC dc, std::u16string_view ch, std::int64_t* advance) {
    gdi::GLYPHMETRICS gm{};
    if (gdi::GetGlyphOutlineW(dc, CodePoint(ch), gdi::GGO_METRICS, &gm, 0, nullptr, &gdi::kIdentityMat2) ==
        gdi::GDI_ERROR)
        return false;
    *advance = gm.gmCellIncX;
    return true;
}

// Doubles the delimiter inside a base or ruby so that the renderer reads the
// group back as it was written.
std::u16string DoubleDelimiter(const std::u16string& text, char16_t delimiter) {
    // With "|" as the delimiter, "a|b" becomes "a||b".
    std::u16string out;
    out.reserve(text.size());
    for (char16_t ch : text) {
        out.push_back(ch);
        if (ch == delimiter)
            out.push_back(ch);
    }
    return out;
}

// Holds the line being built in m_line and the finished lines, with their line feeds, in m_output.
// m_x is the pen position: startX on the first line, counted from 0 on later ones. m_previous and
// m_previousLength describe the last character, which may still move down to the next line. Finish
// is called once, at the end.
class LineBreaker {
public:
    LineBreaker(gdi::HDC dc, LineBreakTest startTest, LineBreakTest endTest, std::int64_t width, std::int64_t startX,
                bool markup)
        : m_dc(dc), m_startTest(startTest), m_endTest(endTest), m_width(width), m_x(startX), m_markup(markup) {}

    void ForcedBreak() {
        PlainBreak();
        m_lineStart = true;
        // Nothing may be carried over a break the text asked for. m_previousLength can stay, as it
        // is read only while m_previous is not empty.
        m_previous.clear();
    }

    // False when the character (or a carried one) cannot be measured.
    bool AddCharacter(std::u16string_view ch) {
        std::int64_t advance = 0;
        if (!CellAdvance(m_dc, ch, &advance))
            return false;
        const std::u16string chText(ch);
        bool carried = false;
        // The end of a line must stay below the width: with width 100 and advances of 10, the
        // ninth character ends at 90 and the tenth, reaching 100, breaks. A character too wide for
        // a fresh line is still placed after the break, so the loop in LayoutText always moves on.
        if (m_x + advance >= m_width) {
            if (!m_lineStart && !m_previous.empty() &&
                (Forbidden(m_startTest, chText) || Forbidden(m_endTest, m_previous))) {
                // The previous character goes down with this one.
                std::int64_t previousAdvance = 0;
                if (!CellAdvance(m_dc, m_previous, &previousAdvance))
                    return false;
                // The length counts units written, so a doubled "<" moves as a pair and a
                // surrogate pair is not split.
                const std::u16string moved = m_line.substr(m_line.size() - m_previousLength);
                m_output.append(m_line, 0, m_line.size() - m_previousLength);
                m_output.push_back(u'\n');
                m_line = moved;
                // Both characters now stand on the new line, so this one's advance is already in
                // the pen and must not be added again below.
                m_x = advance + previousAdvance;
                carried = true;
            } else {
                PlainBreak();
            }
        }
        // A literal "<" is written doubled where the renderer reads markup.
        const bool doubled = m_markup && ch == u"<";
        m_line += chText;
        if (doubled)
            m_line.push_back(u'<');
        // A doubled "<" takes two units in the line but only one advance, since it stands for a
        // single character.
        m_previousLength = chText.size() + (doubled ? 1 : 0);
        if (!carried)
            m_x += advance;
        m_previous = chText;
        m_lineStart = false;
        return true;
    }

    // B and R measured by the caller; s the ideographic space's advance.
    void AddGroup(const std::u16string& base, const std::u16string& ruby, std::int64_t baseWidth,
                  std::int64_t rubyWidth, std::int64_t spaceWidth) {
        // The ruby is centred over the base: half is its right end measured from the base's left
        // edge, over what hangs out on each side. Base 20 and ruby 40 give 30 and 10, so at pen 50
        // the ruby covers 40 to 80. For a ruby narrower than the base, over is not positive and
        // the base decides the fit.
        const std::int64_t half = (rubyWidth + baseWidth) / 2;
        const std::int64_t over = (rubyWidth - baseWidth) / 2;
        if (m_x + std::max(baseWidth, half) < m_width && m_x >= over) {
            m_x += baseWidth;
        } else if (m_x < over) {
            // Too near the left edge for the overhang, so spaces push the base right. In the
            // example with a space of 16, one space brings the padded width to 36, past the 30
            // needed.
            m_x += Pad(baseWidth, half, spaceWidth);
        } else {
            // The break has to come before Pad, which writes its spaces into the current line. The
            // pen is then 0, so the padded width is the new position.
            PlainBreak();
            m_x = Pad(baseWidth, half, spaceWidth);
        }
        m_line.push_back(u'<');
        m_line += DoubleDelimiter(base, u'|');
        m_line.push_back(u'|');
        m_line += DoubleDelimiter(ruby, u'>');
        m_line.push_back(u'>');
        // Keeps the group whole: with no previous character, a following one that may not begin a
        // line breaks plainly and does not pull part of the group down.
        m_previous.clear();
        m_previousLength = 0;
        m_lineStart = true;
    }

    std::u16string Finish() {
        m_output += m_line;
        m_line.clear();
        // Moves the text out, so the breaker is spent afterwards. The last line gets no line feed
        // of its own.
        return std::move(m_output);
    }

private:
    static bool Forbidden(LineBreakTest test, const std::u16string& ch) {
        // A null test forbids nothing.
        return test != nullptr && !ch.empty() && test(ch.c_str());
    }

    // Leaves m_previous alone; the callers overwrite or clear it.
    void PlainBreak() {
        m_line.push_back(u'\n');
        m_output += m_line;
        m_line.clear();
        m_x = 0;
    }

    // Ideographic spaces in front of a group until base and spaces reach
    // half; the width they and the base take.
    std::int64_t Pad(std::int64_t baseWidth, std::int64_t half, std::int64_t spaceWidth) {
        std::int64_t padded = baseWidth;
        // A space width of 0 would never reach half, so no spaces are added then.
        while (spaceWidth > 0 && padded < half) {
            m_line.push_back(kIdeographicSpace);
            padded += spaceWidth;
        }
        return padded;
    }

    gdi::HDC m_dc;
    LineBreakTest m_startTest;
    LineBreakTest m_endTest;
    std::int64_t m_width;
    std::int64_t m_x;
    bool m_markup;
    std::u16string m_output;
    std::u16string m_line;
    std::u16string m_previous;
    std::size_t m_previousLength = 0;
    bool m_lineStart = true;
};

void StoreOutput(char16_t* out, std::uint32_t outChars, std::u16string_view text) {
    if (out == nullptr || outChars == 0)
        return;
    // Text that does not fit is cut without notice: "abcdef" into 4 units stores "abc".
    const std::size_t n = std::min<std::size_t>(text.size(), outChars - 1);
    std::copy_n(text.data(), n, out);
    out[n] = 0;
}

} // namespace

// Walks the text once and hands each character, break or ruby group to the LineBreaker, which
// decides where lines end. The text is not stored in the object, and the font context frees itself
// on each return.
std::uint32_t CTextImage::LayoutText(char16_t* out, std::uint32_t outChars, const char16_t* text,
                                     LineBreakTest lineStartTest, LineBreakTest lineEndTest, std::int32_t width,
                                     std::int32_t startX) {
    // Emptied first so that the early failures leave an empty string. For the same reason text
    // must not point into out.
    StoreOutput(out, outChars, u"");
    if (out == nullptr || outChars == 0 || width <= startX)
        return 0;
    CTextFontContext context;
    if (!CreateFontContext(context, m_textSize, m_rubySize, m_font.lfWeight))
        return 0;
    const gdi::HDC dc = context.GetDC();
    try {
        // A copy, because a group may be replaced by its base in place further down.
        std::u16string input = text != nullptr ? text : u"";
        LineBreaker breaker(dc, lineStartTest, lineEndTest, width, startX,
                            (m_styleFlags & TextStyleFlags::RubyMarkup) != 0);
        // Set right after a group: a "<<" there drops its first "<".
        bool afterGroup = false;
        std::size_t i = 0;
        while (i < input.size()) {
            const char16_t ch = input[i];
            // An escaped n or r breaks the line; another escaped character is taken literally, so
            // an escaped "<" opens no group. A lone backslash at the end is dropped.
            if (ch == u'\\') {
                if (i + 1 >= input.size())
                    break;
                const char16_t next = input[i + 1];
                afterGroup = false;
                if (next == u'n' || next == u'r') {
                    breaker.ForcedBreak();
                    i += 2;
                    continue;
                }
                const std::size_t n = CharacterLength(input, i + 1);
                if (!breaker.AddCharacter(std::u16string_view(input).substr(i + 1, n)))
                    return 0;
                i += 1 + n;
                continue;
            }
            if (ch == u'\n') {
                afterGroup = false;
                breaker.ForcedBreak();
                ++i;
                continue;
            }
            if (ch == u'<') {
                if (i + 1 < input.size() && input[i + 1] == u'<') {
                    // In "<a|b><<c|d>" the second group is still read as a group: the first "<" is
                    // skipped and the next one starts it.
                    if (afterGroup) {
                        afterGroup = false;
                        ++i;
                        continue;
                    }
                    if (!breaker.AddCharacter(u"<"))
                        return 0;
                    i += 2;
                    continue;
                }
                std::u16string base, ruby;
                std::size_t stop = 0;
                // When no delimiter is found the loop ends: the lines built so far are kept and
                // the call still returns 1.
                if (!ReadUntilDelimiter(input, i + 1, u'|', base, &stop))
                    break;
                if (base.empty()) {
                    afterGroup = true;
                    i = stop;
                    continue;
                }
                if (!ReadUntilDelimiter(input, stop + 1, u'>', ruby, &stop))
                    break;
                if (ruby.empty()) {
                    afterGroup = true;
                    i = stop;
                    continue;
                }
                const std::size_t next = stop + 1;
                // Without a ruby size the reading is left out and the base goes through the loop
                // as ordinary characters, so a line may break inside it.
                if (m_rubySize <= 0) {
                    // The base is read again in place of the group; the input
                    // gets shorter each time, so this ends.
                    input.replace(i, next - i, base);
                    afterGroup = false;
                    continue;
                }
                SIZE baseSize{}, rubySize{};
                if (!MeasureText(dc, base, &baseSize, nullptr))
                    return 0;
                context.SelectRubyFont();
                const bool rubyMeasured = MeasureText(dc, ruby, &rubySize, nullptr);
                // The text font has to be back before the space and the next characters are
                // measured, so the ruby's result is tested only afterwards.
                context.SelectTextFont();
                if (!rubyMeasured)
                    return 0;
                std::int64_t space = 0;
                // A font without a measurable space does not fail the layout; the group just gets
                // no padding.
                if (!CellAdvance(dc, std::u16string_view(&kIdeographicSpace, 1), &space))
                    space = 0;
                breaker.AddGroup(base, ruby, baseSize.cx, rubySize.cx, space);
                afterGroup = true;
                i = next;
                continue;
            }
            afterGroup = false;
            const std::size_t n = CharacterLength(input, i);
            if (!breaker.AddCharacter(std::u16string_view(input).substr(i, n)))
                return 0;
            i += n;
        }
        StoreOutput(out, outChars, breaker.Finish());
    } catch (const std::bad_alloc&) {
        // Running out of memory gives the same answer as the other failures, an empty out and 0.
        StoreOutput(out, outChars, u"");
        return 0;
    }
    return 1;
}
