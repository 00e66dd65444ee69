// CTextImage: the object, its image slots and its settings.
#include "gui/text/text_image.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "gui/text/text_font_context.h"
#include "image/surface/memory_image.h"

namespace gdi = platform::gdi;

namespace {

// Cuts the name to the field less one unit and zeroes the rest, so the field is terminated and
// holds no tail of a longer earlier name. With the usual field of 32, a 40-unit name keeps its
// first 31.
void CopyFace(char16_t (&field)[gdi::LF_FACESIZE], std::u16string_view name) {
    const std::size_t n = std::min<std::size_t>(name.size(), gdi::LF_FACESIZE - 1);
    std::copy_n(name.data(), n, field);
    std::fill(field + n, field + gdi::LF_FACESIZE, u'\0');
}

} // namespace

CTextImage::CTextImage() {
    m_font.lfHeight = m_textSize;
    m_font.lfWeight = gdi::FW_NORMAL;
    m_font.lfCharSet = gdi::SHIFTJIS_CHARSET;
    CopyFace(m_font.lfFaceName, kDefaultTextFace);
}

CTextImage::~CTextImage() {
    CTextImage::Destroy();
}

std::int32_t CTextImage::Release() {
    // The object deletes itself when the last reference goes, so no member may be touched after
    // that; the count is kept in a local for this reason.
    const std::int32_t left = CImage::Release();
    if (left != 0)
        return left;
    delete this;
    return 0;
}

HRESULT CTextImage::QueryInterface(std::uint32_t id, void** out) {
    if (out == nullptr)
        return E_POINTER;
    if (id != InterfaceId::TextImage)
        return CImage::QueryInterface(id, out);
    // The caller gets a counted reference and has to give it back with Release.
    AddRef();
    *out = this;
    return S_OK;
}

// The size of the image follows from the text at render time, so both create calls ignore their
// arguments, allocate nothing and return 0.
std::int32_t CTextImage::Create(std::uint32_t, std::uint32_t, std::uint32_t) {
    return 0;
}

std::int32_t CTextImage::CreateWithFormat(std::uint32_t, std::uint32_t, std::uint32_t) {
    return 0;
}

std::int32_t CTextImage::IsImplemented() {
    return 1;
}

std::int32_t CTextImage::Destroy() {
    FreePixelBlock(m_pixels, m_desc);
    // Has to drop together with the block: a capacity left standing would describe memory that is
    // no longer there when a later render looks for a block to use again.
    m_pixelCapacity = 0;
    return 1;
}

bool CTextImage::Lock() {
    return m_pixels != nullptr;
}

std::int32_t CTextImage::Unlock() {
    return 1;
}

void CTextImage::SetPixelFormat(std::uint32_t format) {
    m_pixelFormat = format;
}

void CTextImage::SetLogFont(const gdi::LOGFONTW* font) {
    if (font == nullptr)
        return;
    m_font = *font;
    // The caller's face may fill the whole field; CreateFontContext reads it as a terminated
    // string and would run past the end without this.
    m_font.lfFaceName[gdi::LF_FACESIZE - 1] = 0;
    // A negative lfHeight is ignored by SetTextSize, so the old text size stays. The height left
    // in m_font does not matter for rendering fonts, as the font context replaces it with the size
    // it is given.
    SetTextSize(font->lfHeight, m_rubySize);
}

// A negative argument leaves its size and cell alone. Otherwise the cell becomes size + 2, or 0
// for size 0: sizes 24 and 10 give cells 26 and 12. This overwrites what SetCellSize stored, so
// custom cells have to be set after the sizes.
void CTextImage::SetTextSize(std::int32_t size, std::int32_t rubySize) {
    // The cells and the line pitch are sums of these: they must not overflow.
    if (size >= 0) {
        m_textSize = std::min(size, kMaxTextSize);
        m_lineCell = m_textSize > 0 ? m_textSize + 2 : 0;
    }
    if (rubySize >= 0) {
        m_rubySize = std::min(rubySize, kMaxTextSize);
        m_rubyCell = m_rubySize > 0 ? m_rubySize + 2 : 0;
    }
    // A pitch in use is recomputed from the new cells, 26 + 12 = 38 in that example; a pitch of 0
    // stays 0.
    if (m_linePitch > 0)
        m_linePitch = m_lineCell + m_rubyCell;
}

// A cell is never stored smaller than its glyph size: with size 16 a request for 10 stores 16. The
// pitch is not recomputed, so SetLinePitch belongs after this call.
void CTextImage::SetCellSize(std::int32_t cell, std::int32_t rubyCell) {
    if (cell >= 0)
        m_lineCell = std::max(cell, m_textSize);
    if (rubyCell >= 0)
        m_rubyCell = std::max(rubyCell, m_rubySize);
}

void CTextImage::SetLinePitch(std::int32_t pitch) {
    // The cells are not bounded like the sizes: their sum may pass an i32.
    const std::int64_t cells = std::int64_t{m_lineCell} + m_rubyCell;
    // Only a negative pitch stores 0; others are raised to at least both cells. With cells 18 and
    // 9, a pitch of 0 or 20 becomes 27 and 40 stays 40.
    m_linePitch =
        pitch < 0 ? 0
                  : static_cast<std::int32_t>(std::min<std::int64_t>(std::max<std::int64_t>(pitch, cells), INT32_MAX));
}

void CTextImage::SetWeight(std::int32_t weight) {
    if (weight >= 0)
        m_font.lfWeight = weight;
}

std::int32_t CTextImage::SetItalic(bool on) {
    m_font.lfItalic = on ? 1 : 0;
    return m_font.lfItalic;
}

std::int32_t CTextImage::SetUnderline(bool on) {
    m_font.lfUnderline = on ? 1 : 0;
    return m_font.lfUnderline;
}

std::int32_t CTextImage::SetStrikeOut(bool on) {
    m_font.lfStrikeOut = on ? 1 : 0;
    return m_font.lfStrikeOut;
}

void CTextImage::SetVertical(bool on) {
    // Only the flag changes; the vertical face name is made in CreateFontContext, so m_font keeps
    // the plain name.
    if (on)
        m_styleFlags |= TextStyleFlags::Vertical;
    else
        m_styleFlags &= ~TextStyleFlags::Vertical;
}

void CTextImage::SetFaceName(const char16_t* name) {
    if (name != nullptr)
        CopyFace(m_font.lfFaceName, name);
}

std::int32_t CTextImage::CopyFontSettings(const CTextImage* other) {
    if (other == nullptr)
        return 0;
    // Plain assignment keeps custom cells and pitch, which SetTextSize would recompute. The text,
    // the pixels, the line table and the render bound are not copied.
    m_font = other->m_font;
    m_shadowOffsetX = other->m_shadowOffsetX;
    m_shadowOffsetY = other->m_shadowOffsetY;
    m_styleFlags = other->m_styleFlags;
    m_textSize = other->m_textSize;
    m_rubySize = other->m_rubySize;
    m_lineCell = other->m_lineCell;
    m_rubyCell = other->m_rubyCell;
    m_linePitch = other->m_linePitch;
    m_textColorTop = other->m_textColorTop;
    m_textColorBottom = other->m_textColorBottom;
    m_shadowColor[0] = other->m_shadowColor[0];
    m_shadowColor[1] = other->m_shadowColor[1];
    m_drawFlags = other->m_drawFlags;
    m_pixelFormat = other->m_pixelFormat;
    return 1;
}

void CTextImage::GetLogFont(gdi::LOGFONTW* out) const {
    if (out != nullptr)
        *out = m_font;
}

void CTextImage::GetTextSize(std::int32_t* size, std::int32_t* rubySize) const {
    if (size != nullptr)
        *size = m_textSize;
    if (rubySize != nullptr)
        *rubySize = m_rubySize;
}

void CTextImage::GetCellSize(std::int32_t* cell, std::int32_t* rubyCell) const {
    if (cell != nullptr)
        *cell = m_lineCell;
    if (rubyCell != nullptr)
        *rubyCell = m_rubyCell;
}

void CTextImage::GetLinePitch(std::int32_t* pitch) const {
    if (pitch != nullptr)
        *pitch = m_linePitch;
}

std::int32_t CTextImage::IsVertical() const {
    return (m_styleFlags & TextStyleFlags::Vertical) != 0 ? 1 : 0;
}

const char16_t* CTextImage::GetText() const {
    // The pointer leads into m_text, so it is good only until the text is next changed or the
    // object goes.
    return m_text.c_str();
}

std::uint32_t CTextImage::GetTextColor() const {
    return m_textColorTop;
}

std::uint32_t CTextImage::GetTextColorBottom() const {
    return m_textColorBottom;
}

std::uint32_t CTextImage::GetShadowColor() const {
    return m_shadowColor[0];
}

void CTextImage::SetText(const char16_t* text) {
    m_text = text != nullptr ? text : u"";
}

void CTextImage::SetTextColor(std::uint32_t color) {
    // A flat colour is stored as a gradient with equal ends.
    m_textColorTop = color;
    m_textColorBottom = color;
}

void CTextImage::SetTextGradient(std::uint32_t top, std::uint32_t bottom) {
    m_textColorTop = top;
    m_textColorBottom = bottom;
}

void CTextImage::SetShadowColor(std::uint32_t color) {
    m_shadowColor[0] = color;
    m_shadowColor[1] = color;
}

void CTextImage::SetShadowOffset(std::int32_t x, std::int32_t y) {
    m_shadowOffsetX = x;
    m_shadowOffsetY = y;
}

std::uint32_t CTextImage::SetRubyMode(bool markup, bool spread) {
    // Both ruby bits are replaced and the vertical bit stays. The result holds the ruby bits
    // alone: with both on and vertical writing set, 19 is stored and 3 returned.
    const std::uint32_t mode = (spread ? TextStyleFlags::RubySpread : 0) | (markup ? TextStyleFlags::RubyMarkup : 0);
    m_styleFlags = (m_styleFlags & ~(TextStyleFlags::RubyMarkup | TextStyleFlags::RubySpread)) | mode;
    return mode;
}

std::int32_t CTextImage::SetDrawFlags(std::uint32_t flags) {
    m_drawFlags = flags;
    return 1;
}

void CTextImage::SetRenderFlags(std::int32_t smooth, std::int32_t shadow) {
    // Clearing both bits first lets a zero argument switch its flag off: stored flags 7 with
    // smooth 1 and shadow 0 become 4, then 5.
    m_drawFlags &= ~(TextDrawFlags::Smooth | TextDrawFlags::Shadow);
    if (smooth != 0)
        m_drawFlags |= TextDrawFlags::Smooth;
    if (shadow != 0)
        m_drawFlags |= TextDrawFlags::Shadow;
}

void CTextImage::GetShadowOffset(std::int32_t* x, std::int32_t* y) const {
    if (x != nullptr)
        *x = m_shadowOffsetX;
    if (y != nullptr)
        *y = m_shadowOffsetY;
}

bool CTextImage::CreateFontContext(CTextFontContext& context, std::int32_t textSize, std::int32_t rubySize,
                                   std::int32_t weight) const {
    // Works on a copy, so the "@" and the weight of one operation never reach the template and
    // repeated calls do not pile up prefixes. GDI takes a leading "@" as the face variant for
    // vertical writing.
    gdi::LOGFONTW font = m_font;
    if ((m_styleFlags & TextStyleFlags::Vertical) != 0) {
        // "@" and as much of the name as fits the field with its terminator.
        const std::u16string_view name(m_font.lfFaceName);
        std::u16string face = u"@";
        face.append(name.substr(0, gdi::LF_FACESIZE - 2));
        CopyFace(font.lfFaceName, face);
    }
    font.lfWeight = weight;
    return context.Create(font, textSize, rubySize);
}
