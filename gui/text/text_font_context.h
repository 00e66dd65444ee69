#pragma once
// The font context of one text-image operation: a memory context with the
// text font selected and the ruby font at hand. Released in reverse order of
// creation: the previous font back, both fonts deleted, the context deleted.

#include <cstdint>

#include "platform/font/font.h"

class CTextFontContext {
public:
    CTextFontContext() = default;
    CTextFontContext(const CTextFontContext&) = delete;
    CTextFontContext& operator=(const CTextFontContext&) = delete;
    ~CTextFontContext() { Release(); }

    // Makes the context and both fonts from the description (its height
    // replaced by each size) and selects the text font. False, with nothing
    // held, when a part cannot be made.
    bool Create(const platform::gdi::LOGFONTW& description, std::int32_t textSize, std::int32_t rubySize);
    void Release();

    platform::gdi::HDC GetDC() const { return m_dc; }
    platform::gdi::HFONT GetTextFont() const { return m_textFont; }
    platform::gdi::HFONT GetRubyFont() const { return m_rubyFont; }
    void SelectTextFont();
    void SelectRubyFont();

private:
    platform::gdi::HDC m_dc = nullptr;
    platform::gdi::HFONT m_textFont = nullptr;
    platform::gdi::HFONT m_rubyFont = nullptr;
    platform::gdi::HFONT m_previousFont = nullptr;
    bool m_selected = false;
};
