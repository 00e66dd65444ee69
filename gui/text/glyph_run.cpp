// Measuring a run of text and the two glyph writers of CTextImage.
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "gui/text/text_image.h"

namespace gdi = platform::gdi;

namespace {

// One code point: a high surrogate followed by a low one joins it; a lone
// surrogate stands for itself.
char32_t NextCodePoint(std::u16string_view text, std::size_t& i) {
    // Reads one unit and moves i past it, or past two for a pair; the caller has to make sure that
    // i is below the text's size.
    const char16_t unit = text[i++];
    if (unit >= 0xD800 && unit <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
        const char16_t low = text[i++];
        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
    }
    return unit;
}

// Hard edges: a pixel covered enough takes the whole colour, alpha included, and one below the
// threshold keeps what it had.
struct SolidPixel {
    static void Write(std::uint32_t& pixel, std::uint32_t coverage, std::uint32_t color) {
        if (coverage >= kSolidCoverageThreshold)
            pixel = color;
    }
};

struct SmoothPixel {
    static void Write(std::uint32_t& pixel, std::uint32_t coverage, std::uint32_t color) {
        // GGO_GRAY8_BITMAP coverage runs from 0 to 64 and scales the colour's own alpha: coverage
        // 32 with alpha 255 gives 127. The pixel is replaced, not blended, so zero coverage leaves
        // alpha 0.
        const std::uint32_t alpha = std::min<std::uint32_t>(coverage, 64) * (color >> 24) / 64;
        pixel = (alpha << 24) | (color & 0x00FFFFFF);
    }
};

// The glyph buffer: s x s bytes to start with, grown for a glyph that needs
// more, up to s x s or kMaxGlyphBufferBytes, whichever is larger.
class GlyphBuffer {
public:
    explicit GlyphBuffer(std::uint64_t limit) : m_limit(std::max<std::uint64_t>(limit, kMaxGlyphBufferBytes)) {}

    // Grows the buffer and never shrinks it. The old bytes are not carried over, so a glyph has to
    // be fetched again after growing. On failure the previous buffer stays as it was.
    bool Reserve(std::uint64_t bytes) {
        if (bytes <= m_size)
            return true;
        if (bytes > m_limit)
            return false;
        // The nothrow form turns lack of memory into a false result instead of an exception.
        std::unique_ptr<std::uint8_t[]> grown(new (std::nothrow) std::uint8_t[bytes]);
        if (!grown)
            return false;
        m_bytes = std::move(grown);
        m_size = static_cast<std::uint32_t>(bytes);
        return true;
    }
    std::uint8_t* Data() const { return m_bytes.get(); }
    std::uint32_t Size() const { return m_size; }

private:
    std::uint64_t m_limit;
    std::unique_ptr<std::uint8_t[]> m_bytes;
    std::uint32_t m_size = 0;
};

// Rasterises the run glyph by glyph, with x, y as the top left corner of the first cell, and
// leaves the writing of each pixel to the Pixel type. False means missing colours, no metrics, no
// memory or a glyph that cannot even be measured; glyphs written before that stay in the pixels.
template <class Pixel>
bool DrawGlyphRun(gdi::HDC dc, std::uint32_t* pixels, std::int32_t rowLength, std::int32_t rows, std::int32_t x,
                  std::int32_t y, std::u16string_view text, const std::uint32_t colors[2], std::int32_t extraSpacing) {
    gdi::TEXTMETRICW tm{};
    if (colors == nullptr || !gdi::GetTextMetricsW(dc, &tm))
        return false;
    // Adds 7 and rounds down to a multiple of 4: a height of 20 gives 24. Italic glyphs lean out
    // of their cell, so their side grows by half, here to 36.
    std::int64_t side = (std::int64_t{tm.tmHeight} + 7) & ~std::int64_t{3};
    if (tm.tmItalic)
        side = side * 3 * 2 / 4;
    side = std::max<std::int64_t>(side, 4);
    // A large font's glyphs fill its s x s buffer: that much may be had.
    const std::int64_t limitSide = std::min<std::int64_t>(side, 0x10000);
    GlyphBuffer buffer(static_cast<std::uint64_t>(limitSide * limitSide));
    // The first size is capped by kMaxGlyphBufferBytes, which the limit never falls below, so this
    // fails only for lack of memory.
    if (!buffer.Reserve(static_cast<std::uint64_t>(std::min<std::int64_t>(side * side, kMaxGlyphBufferBytes))))
        return false;

    // One colour per cell row.
    const std::int32_t cellHeight = std::max(tm.tmHeight, 0);
    // Computed once for the run, so every glyph shares the same gradient, fixed to the cell rather
    // than to the glyph's own height.
    std::vector<std::uint32_t> rowColors;
    try {
        rowColors.resize(static_cast<std::size_t>(cellHeight));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::int32_t r = 0; r < cellHeight; ++r)
        rowColors[static_cast<std::size_t>(r)] = GradientRowColor(colors[0], colors[1], r, cellHeight);

    // A run the buffer does not show is not rasterised.
    if (std::int64_t{y} >= rows || std::int64_t{y} + cellHeight <= 0)
        return true;
    // Kept in 64 bits so that a long run's advances cannot overflow the pen.
    std::int64_t penX = x;
    for (std::size_t i = 0; i < text.size();) {
        // Past the right edge by more than a cell nothing more reaches the
        // buffer, unless spacing moves the pen back.
        if (extraSpacing >= 0 && penX >= std::int64_t{rowLength} + tm.tmHeight)
            break;
        const char32_t ch = NextCodePoint(text, i);
        gdi::GLYPHMETRICS gm{};
        std::uint32_t bytes = gdi::GetGlyphOutlineW(dc, ch, gdi::GGO_GRAY8_BITMAP, &gm, buffer.Size(), buffer.Data(),
                                                    &gdi::kIdentityMat2);
        if (bytes == gdi::GDI_ERROR) {
            // A glyph larger than the buffer grows it rather than vanish.
            const std::uint32_t needed =
                gdi::GetGlyphOutlineW(dc, ch, gdi::GGO_GRAY8_BITMAP, &gm, 0, nullptr, &gdi::kIdentityMat2);
            if (needed != gdi::GDI_ERROR && needed > buffer.Size() && buffer.Reserve(needed))
                bytes = gdi::GetGlyphOutlineW(dc, ch, gdi::GGO_GRAY8_BITMAP, &gm, buffer.Size(), buffer.Data(),
                                              &gdi::kIdentityMat2);
        }
        // A glyph without a bitmap but with metrics is left out and still moves the pen, so the
        // rest of the run keeps its place.
        if (bytes == gdi::GDI_ERROR) {
            if (gdi::GetGlyphOutlineW(dc, ch, gdi::GGO_METRICS, &gm, 0, nullptr, &gdi::kIdentityMat2) == gdi::GDI_ERROR)
                return false;
        } else if (bytes > 0 && gm.gmBlackBoxX > 0) {
            // Bitmap rows are padded to four bytes: a box 10 pixels wide has a pitch of 12.
            const std::uint64_t pitch = (std::uint64_t{gm.gmBlackBoxX} + 3) & ~std::uint64_t{3};
            // Only rows the returned bytes hold are read.
            const std::uint64_t glyphRows = std::min<std::uint64_t>(gm.gmBlackBoxY, bytes / pitch);
            // The origin's y is measured up from the baseline: with an ascent of 16 and an origin
            // of 12 the bitmap starts in cell row 4.
            const std::int64_t top = std::int64_t{tm.tmAscent} - gm.gmptGlyphOrigin.y;
            const std::int64_t left = penX + gm.gmptGlyphOrigin.x;
            for (std::int32_t r = 0; r < cellHeight; ++r) {
                const std::int64_t glyphRow = r - top;
                const std::int64_t py = std::int64_t{y} + r;
                // Walking cell rows cuts off whatever a glyph has above or below its cell, and py
                // clips it to the buffer.
                if (glyphRow < 0 || static_cast<std::uint64_t>(glyphRow) >= glyphRows || py < 0 || py >= rows)
                    continue;
                const std::uint8_t* src = buffer.Data() + static_cast<std::uint64_t>(glyphRow) * pitch;
                std::uint32_t* dst = pixels + py * std::int64_t{rowLength};
                const std::uint32_t color = rowColors[static_cast<std::size_t>(r)];
                for (std::uint32_t c = 0; c < gm.gmBlackBoxX; ++c) {
                    const std::int64_t px = left + c;
                    if (px >= 0 && px < rowLength)
                        Pixel::Write(dst[px], src[c], color);
                }
            }
        }
        // A glyph wider than half the font's height gets the whole spacing, a narrower one half of
        // it. At height 20 and spacing 4, a box of 11 pixels adds 4 and one of 10 adds 2.
        const std::int32_t extra = std::int64_t{gm.gmBlackBoxX} * 2 > tm.tmHeight ? extraSpacing : extraSpacing / 2;
        penX += gm.gmCellIncX + extra;
    }
    return true;
}

} // namespace

std::uint32_t GradientRowColor(std::uint32_t top, std::uint32_t bottom, std::int32_t row, std::int32_t cellHeight) {
    const std::int32_t d = cellHeight - 1;
    // A cell of one row or less has no distance to blend over, and d would be a zero or negative
    // divisor.
    if (top == bottom || d <= 0)
        return top;
    // Row 0 gives 0 and the last row 256, so both end colours are met exactly. In a cell of 5
    // rows, row 2 gives 128, and a channel going from 0 to 255 becomes 127.
    const std::int64_t t = std::int64_t{std::clamp(row, 0, d)} * 256 / d;
    std::uint32_t out = 0;
    // Blends the four bytes separately, alpha included.
    for (int shift = 0; shift < 32; shift += 8) {
        const std::int64_t a = (top >> shift) & 0xFF;
        const std::int64_t b = (bottom >> shift) & 0xFF;
        // (b - a) * t + a * 256 is never negative for t in 0..256.
        const std::int64_t v = ((b - a) * t + a * 256) / 256;
        out |= static_cast<std::uint32_t>(v & 0xFF) << shift;
    }
    return out;
}

bool DrawGlyphRunSolid(gdi::HDC dc, std::uint32_t* pixels, std::int32_t rowLength, std::int32_t rows, std::int32_t x,
                       std::int32_t y, std::u16string_view text, const std::uint32_t colors[2],
                       std::int32_t extraSpacing) {
    return DrawGlyphRun<SolidPixel>(dc, pixels, rowLength, rows, x, y, text, colors, extraSpacing);
}

bool DrawGlyphRunSmooth(gdi::HDC dc, std::uint32_t* pixels, std::int32_t rowLength, std::int32_t rows, std::int32_t x,
                        std::int32_t y, std::u16string_view text, const std::uint32_t colors[2],
                        std::int32_t extraSpacing) {
    return DrawGlyphRun<SmoothPixel>(dc, pixels, rowLength, rows, x, y, text, colors, extraSpacing);
}

// Gives the widest line and the height of all lines. The advances are appended to the list, one
// per code point, so a surrogate pair takes one entry, not two. They hold the font's own widths,
// without the extra spacing that DrawGlyphRun adds.
bool CTextImage::MeasureText(gdi::HDC dc, std::u16string_view text, SIZE* size, std::vector<std::uint32_t>* advances) {
    if (size == nullptr)
        return false;
    gdi::TEXTMETRICW tm{};
    if (!gdi::GetTextMetricsW(dc, &tm)) {
        *size = {0, 0};
        return false;
    }
    std::int64_t widest = 0, line = 0, breaks = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t ch = NextCodePoint(text, i);
        if (ch == u'\n') {
            ++breaks;
            widest = std::max(widest, line);
            if (advances != nullptr) {
                // A line break keeps its place in the list with a width of 0; one at the very
                // start of the text adds two entries.
                advances->push_back(0);
                if (start == 0)
                    advances->push_back(0);
            }
            line = 0;
            continue;
        }
        gdi::GLYPHMETRICS gm{};
        if (gdi::GetGlyphOutlineW(dc, ch, gdi::GGO_METRICS, &gm, 0, nullptr, &gdi::kIdentityMat2) == gdi::GDI_ERROR) {
            *size = {0, 0};
            // The size is cleared on failure, but advances already appended remain in the list.
            return false;
        }
        line += gm.gmCellIncX;
        if (advances != nullptr)
            advances->push_back(static_cast<std::uint32_t>(gm.gmCellIncX));
    }
    // The last line has no break after it to record its width.
    widest = std::max(widest, line);
    // One line more than there are breaks: empty text is one line high, and a trailing break adds
    // an empty line.
    const std::int64_t height = (breaks + 1) * tm.tmHeight;
    size->cx = static_cast<std::int32_t>(std::clamp<std::int64_t>(widest, INT32_MIN, INT32_MAX));
    size->cy = static_cast<std::int32_t>(std::clamp<std::int64_t>(height, INT32_MIN, INT32_MAX));
    return true;
}
