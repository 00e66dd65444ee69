// CTextWindowText: the two ways to make a record, its layout and its font.
#include "gui/textwindow/text_window_text.h"

#include <vector>

#include "core/math/wrapping_math.h"
#include "core/text/wide_string.h"

CTextWindowText::CTextWindowText() {
    textImage.Attach(new CTextImage());
}

CTextWindowText::CTextWindowText(const CTextImage* source) : CTextWindowText() {
    if (source != nullptr)
        textImage->CopyFontSettings(source);
}

std::uint32_t CTextWindowText::LayoutText(CTextWindowText& record, const char16_t* text) {
    if (text == nullptr)
        text = u"";
    std::vector<char16_t> laidOut(kLayoutBufferChars, 0);
    const RECT& r = record.rect;
    const std::int32_t width = WrappingDifference(r.right, r.left);
    std::int32_t startX = WrappingDifference(record.caretX, r.left);
    // A caret on or past the right edge (a full line is one shadow offset
    // wider than its layout) starts the piece on the next line, where the
    // layout would refuse it and lose its text.
    if (width > 0 && startX >= width)
        startX = width - 1;
    record.textImage->LayoutText(laidOut.data(), kLayoutBufferChars, text, IsLineStartForbidden, IsLineEndForbidden,
                                 width, startX);
    record.textImage->SetText(laidOut.data());
    record.text = text;
    return 1;
}

std::int32_t CTextWindowText::CopyFont(CTextWindowText& record, const CTextImage* source) {
    return record.textImage->CopyFontSettings(source);
}
