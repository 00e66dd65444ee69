#pragma once
// CTextImage: an image whose pixels are rendered from a stored text by the
// font layer. It keeps the font template, the text and ruby sizes, the line
// cells and pitch, the colours, the style and draw flags, the text and the
// line table of the last render.
//
// Files: text_image.cpp holds the object and its settings;
// text_font_context.cpp the font context of one operation; glyph_run.cpp the
// measuring of a run and the two glyph writers; text_layout.cpp the line
// breaking; text_render.cpp the measure and draw passes, the renders and the
// line table; text_outline.cpp the outline filter; text_markup.cpp the
// reading of ruby groups.
//
// Settings never render and never fail; they take effect at the next layout
// or render. The object owns its pixel block (freed by Destroy, which keeps
// every setting, the text and the line table). One thread at a time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/format.h"
#include "image/surface/image.h"
#include "platform/font/font.h"

namespace InterfaceId {
inline constexpr std::uint32_t TextImage = 0x4010009;
} // namespace InterfaceId

namespace TextStyleFlags {
inline constexpr std::uint32_t RubyMarkup = 1;
inline constexpr std::uint32_t RubySpread = 2;
inline constexpr std::uint32_t Vertical = 16;
} // namespace TextStyleFlags

namespace TextDrawFlags {
inline constexpr std::uint32_t Smooth = 1;
inline constexpr std::uint32_t Shadow = 2;
inline constexpr std::uint32_t Outline = 4;
} // namespace TextDrawFlags

// The default face of a new text image.
inline constexpr char16_t kDefaultTextFace[] = u"ＭＳ ゴシック";
// SetTextFormat formats into this many characters, terminator included.
inline constexpr std::size_t kTextFormatBufferChars = 2048;

class CTextFontContext;

// Non-zero (true) when the character at ch may not begin, or may not end, a
// line; only its first unit is looked at.
using LineBreakTest = bool (*)(const char16_t* ch);

// Line table answers for a line that does not exist and for an entry or a
// glyph index it does not hold.
inline constexpr std::uint32_t kNoTextLine = 0xFFFFFFFF;
inline constexpr std::uint32_t kNoTextGlyph = 0xFFFFFFFE;

// What both render passes need of the text image; only the pen offsets
// differ between the passes of one render.
struct TextRenderParams {
    std::int32_t textSize = 0;
    std::int32_t rubySize = 0;
    std::int32_t lineCell = 0;
    std::int32_t rubyCell = 0;
    std::int32_t linePitch = 0;
    std::int32_t weight = 0;
    std::int32_t offsetX = 0;
    std::int32_t offsetY = 0;
};

// Writes a run of characters into an A8R8G8B8 block (rowLength pixels per
// row, rows rows) with the pen at (x, y), y the top of the character cell.
// colors holds the top and the bottom colour of the cell's gradient.
using GlyphRunWriter = bool (*)(platform::gdi::HDC dc, std::uint32_t* pixels, std::int32_t rowLength, std::int32_t rows,
                                std::int32_t x, std::int32_t y, std::u16string_view text, const std::uint32_t colors[2],
                                std::int32_t extraSpacing);

// Coverage of at least this much (of 64) is drawn by the solid writer.
inline constexpr std::uint32_t kSolidCoverageThreshold = 26;
// A glyph bitmap may grow the writers' buffer up to this many bytes, or to
// the font's own s x s buffer where that is larger.
inline constexpr std::uint32_t kMaxGlyphBufferBytes = 1024 * 1024;

// Solid: coverage of kSolidCoverageThreshold or more sets the pixel to the
// row's colour. Smooth: every pixel of a glyph's box gets the row's colour
// with alpha coverage * alpha / 64. Both skip what lies outside the block and
// the glyph rows outside the cell; false when a glyph has no metrics either.
bool DrawGlyphRunSolid(platform::gdi::HDC dc, std::uint32_t* pixels, std::int32_t rowLength, std::int32_t rows,
                       std::int32_t x, std::int32_t y, std::u16string_view text, const std::uint32_t colors[2],
                       std::int32_t extraSpacing);
bool DrawGlyphRunSmooth(platform::gdi::HDC dc, std::uint32_t* pixels, std::int32_t rowLength, std::int32_t rows,
                        std::int32_t x, std::int32_t y, std::u16string_view text, const std::uint32_t colors[2],
                        std::int32_t extraSpacing);

// The colour of cell row r of a cell height rows high, for the gradient from
// top to bottom.
std::uint32_t GradientRowColor(std::uint32_t top, std::uint32_t bottom, std::int32_t row, std::int32_t cellHeight);

// The spacing that spreads a ruby of these advances over a base of
// baseWidth: the gap added after each full-width glyph (half of it after a
// narrow one) and the half-gap count that places the first glyph. Both 0 for
// fewer than two glyphs. Reads the metrics of the font selected in dc.
void ComputeRubySpread(platform::gdi::HDC dc, const std::vector<std::uint32_t>& advances, std::int32_t baseWidth,
                       std::int32_t* gap, std::int32_t* halfCount);

// Turns a 32-bit source h rows high clockwise into a target h wide: source
// (x, y) goes to target (h - 1 - y, x). False when the sizes do not match, a
// format is not 32 bits or a lock fails.
bool RotateImageClockwise(CImage* target, CImage* source);

class CTextImage : public CImage {
public:
    // The largest text or ruby size kept: no screen holds a larger glyph,
    // and the cells and pitches summed from it stay far from overflow.
    static constexpr std::int32_t kMaxTextSize = 4096;

    CTextImage();
    ~CTextImage() override;

    std::int32_t Release() override;
    HRESULT QueryInterface(std::uint32_t id, void** out) override;
    std::int32_t Create(std::uint32_t width, std::uint32_t height, std::uint32_t alpha) override;
    std::int32_t CreateWithFormat(std::uint32_t width, std::uint32_t height, std::uint32_t format) override;
    std::int32_t IsImplemented() override;
    // Frees the pixel block and clears the descriptor's bits, pitch and format.
    std::int32_t Destroy() override;
    // Succeeds exactly while a pixel block exists.
    bool Lock() override;
    std::int32_t Unlock() override;

    virtual void SetPixelFormat(std::uint32_t format);
    virtual void SetLogFont(const platform::gdi::LOGFONTW* font);
    virtual void SetTextSize(std::int32_t size, std::int32_t rubySize);
    virtual void SetCellSize(std::int32_t cell, std::int32_t rubyCell);
    virtual void SetLinePitch(std::int32_t pitch);
    virtual void SetWeight(std::int32_t weight);
    virtual std::int32_t SetItalic(bool on);
    virtual std::int32_t SetUnderline(bool on);
    virtual std::int32_t SetStrikeOut(bool on);
    virtual void SetVertical(bool on);
    virtual void SetFaceName(const char16_t* name);
    virtual std::int32_t CopyFontSettings(const CTextImage* other);
    virtual void GetLogFont(platform::gdi::LOGFONTW* out) const;
    virtual void GetTextSize(std::int32_t* size, std::int32_t* rubySize) const;
    virtual void GetCellSize(std::int32_t* cell, std::int32_t* rubyCell) const;
    virtual void GetLinePitch(std::int32_t* pitch) const;
    virtual std::int32_t IsVertical() const;
    virtual const char16_t* GetText() const;
    virtual std::uint32_t GetTextColor() const;
    virtual std::uint32_t GetTextColorBottom() const;
    virtual std::uint32_t GetShadowColor() const;
    // Formats with the engine's formatter; the text is cut at 2047 characters.
    template <class... Args> void SetTextFormat(const char16_t* format, const Args&... args) {
        char16_t buffer[kTextFormatBufferChars];
        buffer[0] = 0;
        if (format != nullptr)
            FormatTo(buffer, kTextFormatBufferChars, format, args...);
        SetText(buffer);
    }
    // Null stores an empty text.
    virtual void SetText(const char16_t* text);
    virtual void SetTextColor(std::uint32_t color);
    virtual void SetTextGradient(std::uint32_t top, std::uint32_t bottom);
    virtual void SetShadowColor(std::uint32_t color);
    virtual void SetShadowOffset(std::int32_t x, std::int32_t y);
    virtual std::uint32_t SetRubyMode(bool markup, bool spread);
    virtual std::int32_t SetDrawFlags(std::uint32_t flags);
    // Draw flag Smooth := smooth != 0, Shadow := shadow != 0; the others stay.
    virtual void SetRenderFlags(std::int32_t smooth, std::int32_t shadow);
    // (width, height) of a line of the last render and 1; 0 past the last line.
    virtual std::uint32_t GetLineSize(std::uint32_t line, SIZE* out) const;
    virtual std::uint32_t GetGlyphAdvance(std::uint32_t line, std::uint32_t index) const;
    // The sum of the first count advances; 0 for a count of 0.
    virtual std::uint32_t GetLineOffset(std::uint32_t line, std::uint32_t count) const;
    virtual std::uint32_t GetGlyphCount(std::uint32_t line) const;
    // The x of glyph index in a line of the last render; the line's glyph
    // count gives the line's end (where a caret after the last glyph
    // stands). Negative for a line or an index outside the layout.
    virtual std::int32_t GetGlyphX(std::uint32_t line, std::uint32_t index) const;
    // Renders the stored text: 1 smooth, 2 shadow, 4 outline. 1 on success;
    // 0 when no font, no pixel format or no memory could be had.
    virtual std::uint32_t Render(std::uint32_t flags);
    // Renders with the stored draw flags; never lays out.
    virtual std::uint32_t Redraw();
    // A horizontal render keeps at most width x height of the text from its
    // top left (0: no bound on that side): the caller shows no more, and
    // nothing past the bound is drawn or held.
    void SetRenderBound(std::uint32_t width, std::uint32_t height);
    // Copies text into out (at most outChars - 1 characters and a
    // terminator) with line feeds where the next character would not reach
    // width, the first line starting at startX. 0, with an empty out, when
    // width <= startX or a font or glyph cannot be had.
    virtual std::uint32_t LayoutText(char16_t* out, std::uint32_t outChars, const char16_t* text,
                                     LineBreakTest lineStartTest, LineBreakTest lineEndTest, std::int32_t width,
                                     std::int32_t startX);

    std::uint32_t GetPixelFormat() const { return m_pixelFormat; }
    std::uint32_t GetStyleFlags() const { return m_styleFlags; }
    std::uint32_t GetDrawFlags() const { return m_drawFlags; }
    void GetShadowOffset(std::int32_t* x, std::int32_t* y) const;
    std::uint32_t GetShadowColorWord(std::uint32_t index) const { return m_shadowColor[index & 1]; }
    std::int32_t GetWeight() const { return m_font.lfWeight; }

    // Creates the font context of one operation: the template with an "@"
    // face for vertical writing, the weight, a text font of textSize and a
    // ruby font of rubySize, the text font selected. False (and nothing
    // held) when a part cannot be created.
    bool CreateFontContext(CTextFontContext& context, std::int32_t textSize, std::int32_t rubySize,
                           std::int32_t weight) const;

    // Measures with the font selected in dc: the widest line and (line feeds
    // + 1) x tmHeight; the advances of every character, a 0 for each line
    // feed (two for a line feed that begins the text). False, with a size of
    // (0, 0), when a glyph cannot be measured.
    static bool MeasureText(platform::gdi::HDC dc, std::u16string_view text, SIZE* size,
                            std::vector<std::uint32_t>* advances);

    // The render parameters of the current settings, offsets 0.
    TextRenderParams GetRenderParams() const;
    // The measure pass: image width and height, and with buildTable the line
    // table. False when its font context cannot be made.
    bool MeasureLines(std::uint32_t* width, std::uint32_t* height, const TextRenderParams& params, bool buildTable);
    // The draw pass into an A8R8G8B8 block; false when its font context
    // cannot be made.
    bool DrawLines(std::uint32_t* pixels, std::int32_t rowLength, std::int32_t rows, const std::uint32_t colors[2],
                   const TextRenderParams& params, GlyphRunWriter writer) const;

private:
    std::uint32_t RenderSolid(bool shadow);
    std::uint32_t RenderSmooth(bool shadow, bool outline);
    // Frees the old block and makes a cleared one of the measured size in the
    // alpha form of the wanted format; 0 when that cannot be done, else the
    // format.
    std::uint32_t AllocateRendered(std::uint32_t width, std::uint32_t height);
    void ApplyRenderBound(std::uint32_t* width, std::uint32_t* height) const;
    std::uint32_t CopyRendered(CImage* source);
    bool HasShadowColor() const { return ((m_shadowColor[0] | m_shadowColor[1]) >> 24) != 0; }
    bool HasTextColor() const { return ((m_textColorTop | m_textColorBottom) >> 24) != 0; }

    std::uint8_t* m_pixels = nullptr;
    std::uint64_t m_pixelCapacity = 0; // bytes of the block, which a later render may use again
    std::uint32_t m_pixelFormat = PixelFormat::A8R8G8B8;
    std::u16string m_text;
    platform::gdi::LOGFONTW m_font{};
    std::int32_t m_shadowOffsetX = 1;
    std::int32_t m_shadowOffsetY = 1;
    std::uint32_t m_styleFlags = TextStyleFlags::RubyMarkup;
    std::int32_t m_textSize = 16;
    std::int32_t m_rubySize = 8;
    std::int32_t m_lineCell = 18;
    std::int32_t m_rubyCell = 9;
    std::int32_t m_linePitch = 0;
    std::uint32_t m_textColorTop = 0xFFFFFFFF;
    std::uint32_t m_textColorBottom = 0xFFFFFFFF;
    std::uint32_t m_shadowColor[2] = {0xFF000000, 0xFF000000};
    std::uint32_t m_drawFlags = 0;
    std::vector<std::vector<std::uint32_t>> m_lineTable;
    std::uint32_t m_boundWidth = 0;
    std::uint32_t m_boundHeight = 0;
};
