/*
 * Builds a memory device context and two fonts that differ only in height, then switches the
 * context between them. The font it held at first is kept so that Release can put it back.
 */
#include "gui/text/text_font_context.h"

namespace gdi = platform::gdi;

bool CTextFontContext::Create(const gdi::LOGFONTW& description, std::int32_t textSize, std::int32_t rubySize) {
    Release();
    m_dc = gdi::CreateCompatibleDC(nullptr);
    if (m_dc == nullptr)
        return false;
    gdi::LOGFONTW font = description;
    font.lfHeight = textSize;
    m_textFont = gdi::CreateFontIndirectW(&font);
    font.lfHeight = rubySize;
    // Skipped when the text font failed, so the one check below covers both and Release frees
    // whatever was made.
    m_rubyFont = m_textFont ? gdi::CreateFontIndirectW(&font) : nullptr;
    if (m_textFont == nullptr || m_rubyFont == nullptr) {
        Release();
        return false;
    }
    m_previousFont = gdi::SelectObject(m_dc, m_textFont);
    m_selected = true;
    return true;
}

void CTextFontContext::Release() {
    // GDI must not delete a font that is still selected, so the first font goes back before either
    // is deleted.
    if (m_dc != nullptr && m_selected)
        gdi::SelectObject(m_dc, m_previousFont);
    m_selected = false;
    m_previousFont = nullptr;
    if (m_textFont != nullptr)
        gdi::DeleteObject(m_textFont);
    if (m_rubyFont != nullptr)
        gdi::DeleteObject(m_rubyFont);
    m_textFont = nullptr;
    m_rubyFont = nullptr;
    if (m_dc != nullptr)
        gdi::DeleteDC(m_dc);
    m_dc = nullptr;
}

void CTextFontContext::SelectTextFont() {
    if (m_dc != nullptr && m_textFont != nullptr)
        gdi::SelectObject(m_dc, m_textFont);
}

void CTextFontContext::SelectRubyFont() {
    if (m_dc != nullptr && m_rubyFont != nullptr)
        gdi::SelectObject(m_dc, m_rubyFont);
}
