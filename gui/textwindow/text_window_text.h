#pragma once
// CTextWindowText: the text settings and text of one piece of message, as
// the text window keeps them for its template, the piece being prepared and
// each committed block. Shared through smart_ptr.

#include <cstdint>
#include <string>

#include "core/memory/interface_ptr.h"
#include "gui/text/text_image.h"
#include "platform/types.h"

struct CTextWindowText {
    // Layouts go through a buffer of this many characters, terminator included.
    static constexpr std::uint32_t kLayoutBufferChars = 512;

    // A new text image with its default font; no text, no reveal, caret
    // (0, 0), empty rectangle.
    CTextWindowText();
    // As above, with the font settings of source (none when null).
    explicit CTextWindowText(const CTextImage* source);
    CTextWindowText(const CTextWindowText&) = delete;
    CTextWindowText& operator=(const CTextWindowText&) = delete;

    // Breaks text into lines of the rectangle's width, the first line
    // starting at the caret, gives the result to the text image and keeps
    // text as given. A null text is an empty one. 1.
    static std::uint32_t LayoutText(CTextWindowText& record, const char16_t* text);
    // The font settings of source into the record's text image; the copy's
    // result.
    static std::int32_t CopyFont(CTextWindowText& record, const CTextImage* source);

    interface_ptr<CTextImage> textImage;
    std::u16string text;        // as given, before layout
    std::uint32_t charTime = 0; // ms between two characters' starts; 0 shows the text at once
    std::uint32_t fadeTime = 0; // ms a character takes to fade in
    std::int32_t caretX = 0;    // where the first line starts, in window coordinates
    std::int32_t caretY = 0;
    RECT rect{0, 0, 0, 0}; // later lines start at rect.left
};
