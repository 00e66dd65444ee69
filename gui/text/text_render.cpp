// CTextImage rendering: the measure pass that sizes the image and fills the
// line table, the draw pass, the solid and smooth renders with shadow and
// outline, the copy into the image's own format and the line table queries.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "gui/text/text_font_context.h"
#include "gui/text/text_image.h"
#include "gui/text/text_markup.h"
#include "gui/text/text_outline.h"
#include "image/blit/blend.h"
#include "image/surface/dib.h"
#include "image/surface/memory_image.h"

namespace gdi = platform::gdi;

namespace {

// Positions and sizes are summed in 64 bits and brought back through here, so an extreme value
// ends at the limit instead of wrapping to the other sign.
std::int32_t ClampToInt32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Width of a run in the selected font; 0 when it cannot be measured.
std::int64_t RunWidth(gdi::HDC dc, std::u16string_view text) {
    if (text.empty())
        return 0;
    SIZE size{};
    if (!CTextImage::MeasureText(dc, text, &size, nullptr))
        return 0;
    return size.cx;
}

// Pixel blocks of work images, kept between the renders of a thread: a
// fresh block of a page's size costs more in page faults than the render.
class WorkBlockPool {
public:
    // Enough for the three work images a smooth render can hold at once, plus one more.
    static constexpr std::size_t kBlocks = 4;
    // A limit in bytes, which is why Give multiplies the pixel count by 4 before comparing. Larger
    // blocks are freed after use and do not stay with the thread.
    static constexpr std::uint64_t kLargestKept = kMaxImageBytes / 16;

    struct Block {
        std::unique_ptr<std::uint32_t[]> pixels;
        std::uint64_t count = 0;
    };

    // A block of at least count pixels; empty when none can be had.
    Block Take(std::uint64_t count) {
        std::size_t best = m_blocks.size();
        // Picks the smallest block that is large enough: with 100, 400 and 900 pixels kept, a
        // request for 300 takes the 400. The block leaves the pool and belongs to the caller until
        // it is given back, still holding its old pixels.
        for (std::size_t i = 0; i < m_blocks.size(); ++i)
            if (m_blocks[i].count >= count && (best == m_blocks.size() || m_blocks[i].count < m_blocks[best].count))
                best = i;
        if (best < m_blocks.size()) {
            Block block = std::move(m_blocks[best]);
            m_blocks.erase(m_blocks.begin() + static_cast<std::ptrdiff_t>(best));
            return block;
        }
        Block block;
        // At least one element is asked for, so a null pointer means failure and not an empty
        // request. The memory is not cleared here; MakeWorkImage does that.
        block.pixels.reset(new (std::nothrow) std::uint32_t[count == 0 ? 1 : count]);
        block.count = block.pixels ? count : 0;
        return block;
    }
    // Takes the block over. Whatever is not kept is freed when the parameter goes out of scope,
    // and an empty block is simply ignored.
    void Give(Block block) {
        if (!block.pixels || block.count * 4 > kLargestKept)
            return;
        if (m_blocks.size() == kBlocks) {
            // Keep the larger ones; they serve every smaller request too.
            auto smallest = std::min_element(m_blocks.begin(), m_blocks.end(),
                                             [](const Block& a, const Block& b) { return a.count < b.count; });
            // With 100, 200, 300 and 400 kept, a returned block of 50 is freed, while one of 250
            // takes the place of the 100.
            if (smallest->count >= block.count)
                return;
            m_blocks.erase(smallest);
        }
        m_blocks.push_back(std::move(block));
    }

private:
    std::vector<Block> m_blocks;
};

// One pool per thread, so taking and giving need no lock. A block goes to the pool of the thread
// that destroys its image.
thread_local WorkBlockPool workBlocks;

// An A8R8G8B8 image over a pooled block, for the length of one render.
class CTextWorkImage : public CImage {
public:
    CTextWorkImage() = default;
    CTextWorkImage(const CTextWorkImage&) = delete;
    CTextWorkImage& operator=(const CTextWorkImage&) = delete;
    ~CTextWorkImage() override { CTextWorkImage::Destroy(); }

    bool Allocate(std::uint64_t width, std::uint64_t height) {
        // The old block goes back first, so that the new request can be served from it.
        Destroy();
        if (width > kMaxImageDimension || height > kMaxImageDimension || width * height * 4 > kMaxImageBytes)
            return false;
        m_block = workBlocks.Take(width * height);
        if (!m_block.pixels)
            return false;
        m_desc.m_format = PixelFormat::A8R8G8B8;
        m_desc.SetSize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
        // Rows are packed without padding. The pooled block may be longer than the image, and the
        // rest of it is not used.
        m_desc.SetBits(reinterpret_cast<std::uint8_t*>(m_block.pixels.get()), static_cast<std::int64_t>(width * 4));
        ResetColorKey();
        return true;
    }
    std::int32_t Destroy() override {
        // Safe to repeat, since Give ignores a block without pixels. The description is emptied as
        // well, because its bits pointer would otherwise refer to memory that the pool may hand to
        // another image.
        workBlocks.Give(std::move(m_block));
        m_block = {};
        m_desc.m_bits = nullptr;
        m_desc.m_pitch = 0;
        m_desc.m_format = PixelFormat::None;
        return 1;
    }
    bool Lock() override { return m_block.pixels != nullptr; }
    std::int32_t Unlock() override { return 1; }

private:
    WorkBlockPool::Block m_block;
};

// A cleared work image; null when it cannot be had.
std::unique_ptr<CTextWorkImage> MakeWorkImage(std::uint64_t width, std::uint64_t height) {
    std::unique_ptr<CTextWorkImage> image(new (std::nothrow) CTextWorkImage);
    if (!image || !image->Allocate(width, height))
        return nullptr;
    // A pooled block still shows an earlier render, and the draw passes count on starting from
    // transparent pixels.
    image->FillRect(0, nullptr);
    return image;
}

// Draws into an image through its lock; false when it cannot be locked.
bool DrawInto(const CTextImage& text, CImage* image, const std::uint32_t colors[2], const TextRenderParams& params,
              GlyphRunWriter writer) {
    std::uint32_t width = 0, height = 0;
    image->GetSize(&width, &height);
    CImageLock lock(image);
    if (!lock.IsLocked())
        return false;
    text.DrawLines(reinterpret_cast<std::uint32_t*>(lock.GetBits()), static_cast<std::int32_t>(lock.GetPitch() / 4),
                   static_cast<std::int32_t>(height), colors, params, writer);
    return true;
}

TextRenderParams WithOffsets(TextRenderParams params, std::int32_t x, std::int32_t y) {
    params.offsetX = x;
    params.offsetY = y;
    return params;
}

} // namespace

// Works out how to space a short ruby over its base. The ruby font must be selected in dc, since
// its height decides which glyphs count as wide. With fewer than two glyphs both results stay 0
// and the caller just centres the ruby.
void ComputeRubySpread(gdi::HDC dc, const std::vector<std::uint32_t>& advances, std::int32_t baseWidth,
                       std::int32_t* gap, std::int32_t* halfCount) {
    *gap = 0;
    *halfCount = 0;
    gdi::TEXTMETRICW tm{};
    if (advances.size() < 2 || !gdi::GetTextMetricsW(dc, &tm))
        return;
    // n counts half gaps: two for the ends together, then two after a wide glyph and one after a
    // narrow one. Advances 20 and 20 at height 20 over a base of 100 give n = 4, a gap of (100 -
    // 40) / 4 * 2 = 30 and a halfCount of 2.
    std::int64_t sum = 0, n = 2;
    for (std::size_t i = 0; i < advances.size(); ++i) {
        sum += advances[i];
        if (i + 1 < advances.size())
            n += std::int64_t{advances[i]} * 2 > tm.tmHeight ? 2 : 1;
    }
    *gap = ClampToInt32((baseWidth - sum) / n * 2);
    *halfCount = ClampToInt32(n / 2);
}

bool RotateImageClockwise(CImage* target, CImage* source) {
    if (target == nullptr || source == nullptr || target == source)
        return false;
    std::uint32_t tw = 0, th = 0, sw = 0, sh = 0;
    target->GetSize(&tw, &th);
    source->GetSize(&sw, &sh);
    // The target must have the source's sides swapped. Only the bit count is compared, and pixels
    // are copied as they are, so converting between formats is left to the caller.
    if (tw != sh || th != sw || PixelFormatBitCount(target->GetFormat()) != 32 ||
        PixelFormatBitCount(source->GetFormat()) != 32)
        return false;
    CImageLock sourceLock(source);
    CImageLock targetLock(target);
    if (!sourceLock.IsLocked() || !targetLock.IsLocked())
        return false;
    for (std::uint32_t y = 0; y < sh; ++y) {
        const auto* src = reinterpret_cast<const std::uint32_t*>(sourceLock.GetBits() + y * sourceLock.GetPitch());
        // Source row y becomes column sh - 1 - y, read downwards: of three rows, the top one lands
        // in column 2, the rightmost.
        std::uint8_t* column = targetLock.GetBits() + std::uint64_t{sh - 1 - y} * 4;
        for (std::uint32_t x = 0; x < sw; ++x)
            *reinterpret_cast<std::uint32_t*>(column + x * targetLock.GetPitch()) = src[x];
    }
    return true;
}

TextRenderParams CTextImage::GetRenderParams() const {
    TextRenderParams p;
    p.textSize = m_textSize;
    p.rubySize = m_rubySize;
    p.lineCell = m_lineCell;
    p.rubyCell = m_rubyCell;
    p.linePitch = m_linePitch;
    p.weight = m_font.lfWeight;
    return p;
}

// Walks the text line by line to find the image size and, when asked, fills the line table that
// the query methods read. DrawLines walks the same way, so a change to line heights or ruby
// handling here has to be made there too.
bool CTextImage::MeasureLines(std::uint32_t* width, std::uint32_t* height, const TextRenderParams& params,
                              bool buildTable) {
    CTextFontContext context;
    if (!CreateFontContext(context, params.textSize, params.rubySize, params.weight))
        return false;
    const gdi::HDC dc = context.GetDC();
    if (buildTable)
        m_lineTable.clear();
    const bool markup = (m_styleFlags & TextStyleFlags::RubyMarkup) != 0;
    const std::int64_t x0 = params.offsetX, y0 = params.offsetY;
    std::int64_t widest = 0, total = 0;
    TextLine line;
    std::size_t pos = 0;
    bool more = true;
    // The body runs at least once, so an empty text still counts as one line with a height.
    while (more) {
        pos = ReadTextLine(m_text, pos, markup, line, &more);
        std::int64_t extent = 0;
        bool band = false;
        if (params.rubySize > 0) {
            for (const TextRubyGroup& group : line.groups) {
                if (!group.hasRuby)
                    continue;
                const std::int64_t before = RunWidth(dc, std::u16string_view(line.text).substr(0, group.offset));
                const std::int64_t base = RunWidth(dc, group.base);
                context.SelectRubyFont();
                const std::int64_t ruby = RunWidth(dc, group.ruby);
                context.SelectTextFont();
                // The ruby is centred on its base, so its right end is the base's middle plus half
                // the ruby. With 40 before, a base of 20 and a ruby of 60 it ends at 80, beyond
                // the base's end at 60.
                extent = before + (base + ruby) / 2;
                band = true;
            }
        }
        std::vector<std::uint32_t> advances;
        SIZE size{};
        MeasureText(dc, line.text, &size, &advances);
        std::int64_t w = size.cx;
        // A shift to the right widens the line, and the last advance takes it up so that the
        // advances still cover the added width. A negative offset changes nothing here.
        if (x0 >= 1 && !line.text.empty()) {
            w += x0;
            if (!advances.empty())
                advances.back() += static_cast<std::uint32_t>(x0);
            extent += x0;
        }
        widest = std::max(widest, w);
        if (extent > widest) {
            widest = extent;
            w = extent;
        }
        const std::int64_t bandHeight = band ? params.rubyCell : 0;
        // A fixed line pitch overrides the natural height, whether or not the line has ruby.
        std::int64_t h = params.linePitch > 0 ? params.linePitch : params.lineCell + bandHeight;
        // Only the last line makes room for a downward shift, and only if its height lacks it:
        // cell 20 with offset 3 grows to 23, while a pitch of 30 stays.
        if (y0 > 0 && !more && h < params.lineCell + y0 + bandHeight)
            h += y0;
        total += h;
        if (buildTable) {
            // Width and height go behind the advances, so the last two entries of a row are never
            // glyphs. All the queries below rely on this layout.
            advances.push_back(static_cast<std::uint32_t>(ClampToInt32(w)));
            advances.push_back(static_cast<std::uint32_t>(ClampToInt32(h)));
            m_lineTable.push_back(std::move(advances));
        }
    }
    *width = static_cast<std::uint32_t>(std::clamp<std::int64_t>((widest + 4) & ~std::int64_t{3}, 0, 0xFFFFFFFC));
    *height = static_cast<std::uint32_t>(std::clamp<std::int64_t>((total + 4) & ~std::int64_t{3}, 0, 0xFFFFFFFC));
    return true;
}

// Draws all lines into a pixel block through the given writer, rubies before the text of their
// line. rowLength is in pixels, not bytes. It returns false when there is no writer or the fonts
// cannot be made.
bool CTextImage::DrawLines(std::uint32_t* pixels, std::int32_t rowLength, std::int32_t rows,
                           const std::uint32_t colors[2], const TextRenderParams& params, GlyphRunWriter writer) const {
    CTextFontContext context;
    if (writer == nullptr || !CreateFontContext(context, params.textSize, params.rubySize, params.weight))
        return false;
    const gdi::HDC dc = context.GetDC();
    const bool markup = (m_styleFlags & TextStyleFlags::RubyMarkup) != 0;
    const bool spread = (m_styleFlags & TextStyleFlags::RubySpread) != 0;
    const std::int64_t x0 = params.offsetX, y0 = params.offsetY;
    std::int64_t y = 0;
    TextLine line;
    std::size_t pos = 0;
    bool more = true;
    while (more) {
        pos = ReadTextLine(m_text, pos, markup, line, &more);
        std::int64_t band = 0;
        if (params.rubySize > 0) {
            for (const TextRubyGroup& group : line.groups) {
                if (!group.hasRuby)
                    continue;
                const std::int64_t before = RunWidth(dc, std::u16string_view(line.text).substr(0, group.offset));
                const std::int64_t base = RunWidth(dc, group.base);
                context.SelectRubyFont();
                SIZE rubySize{};
                std::vector<std::uint32_t> advances;
                MeasureText(dc, group.ruby, &rubySize, &advances);
                std::int32_t gap = 0, halfCount = 0;
                // Only a ruby narrower than its base is spread. The gap is capped at the ruby
                // size, so a few small glyphs over a long base stay together.
                if (spread && rubySize.cx < base) {
                    ComputeRubySpread(dc, advances, ClampToInt32(base), &gap, &halfCount);
                    gap = std::min(gap, params.rubySize);
                }
                // Without a gap this centres the ruby: base 100 and ruby 40 start at 30. With gap
                // 20 and halfCount 2 the start moves left to (-20 - 40 + 100) / 2 = 20, to make
                // room for the spacing.
                const std::int64_t x = before + ((1 - std::int64_t{halfCount}) * gap - rubySize.cx + base) / 2 + x0;
                writer(dc, pixels, rowLength, rows, ClampToInt32(x), ClampToInt32(y + y0), group.ruby, colors, gap);
                band = params.rubyCell;
                // The text font must be back before the next group's base and the line itself are
                // measured or drawn.
                context.SelectTextFont();
            }
        }
        // With a fixed pitch every line leaves the ruby row free, so the text sits at the same
        // height in lines with and without ruby.
        if (params.linePitch > 0)
            band = params.rubyCell;
        writer(dc, pixels, rowLength, rows, ClampToInt32(x0), ClampToInt32(y + y0 + band), line.text, colors, 0);
        // Matches the heights of MeasureLines: with a line cell of 20 and a ruby cell of 8, a line
        // with ruby takes 28 and one without takes 20.
        y += params.linePitch > 0 ? params.linePitch : band + params.lineCell;
    }
    return true;
}

// Zero leaves that side unlimited. The bound is only stored here and applies from the next render
// on.
void CTextImage::SetRenderBound(std::uint32_t width, std::uint32_t height) {
    m_boundWidth = width;
    m_boundHeight = height;
}

void CTextImage::ApplyRenderBound(std::uint32_t* width, std::uint32_t* height) const {
    // Vertical text is not bounded. For the rest only the image shrinks; the line table, filled
    // before this runs, keeps the full sizes.
    if (IsVertical())
        return;
    if (m_boundWidth != 0)
        *width = std::min(*width, m_boundWidth);
    if (m_boundHeight != 0)
        *height = std::min(*height, m_boundHeight);
}

// Sets up the image's own block and returns its format, or 0 on failure. Width and height come in
// as measured, before any turning; the swap for vertical text touches only the local copies, so
// the caller's work images keep the unturned size.
std::uint32_t CTextImage::AllocateRendered(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t wanted = m_pixelFormat != 0 ? m_pixelFormat : DesktopPixelFormat();
    const std::uint32_t format = PixelFormatWithAlpha(wanted, true);
    const std::uint32_t bits = PixelFormatBitCount(format);
    if (IsVertical())
        std::swap(width, height);
    const std::uint64_t stride = DibStride(width, bits);
    const std::uint64_t bytes = stride * height;
    if (bits == 0 || width > kMaxImageDimension || height > kMaxImageDimension || bytes > kMaxImageBytes) {
        Destroy();
        return 0;
    }
    // The old block serves again when it is large enough; either way the
    // block starts cleared, so that a render that fails later leaves a
    // transparent image.
    if (m_pixels != nullptr && bytes <= m_pixelCapacity) {
        std::memset(m_pixels, 0, static_cast<std::size_t>(bytes));
    } else {
        Destroy();
        const std::uint64_t capacity = bytes == 0 ? 1 : bytes;
        m_pixels = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(capacity), 1));
        if (m_pixels == nullptr)
            return 0;
        // Records the size of the block, not of the current image, so a small render in between
        // does not prevent later reuse for a larger one.
        m_pixelCapacity = capacity;
    }
    m_desc.m_format = format;
    m_desc.SetSize(width, height);
    m_desc.SetBits(m_pixels, static_cast<std::int64_t>(stride));
    ResetColorKey();
    return format;
}

std::uint32_t CTextImage::RenderSolid(bool shadow) {
    const bool vertical = IsVertical();
    const std::int32_t sx = m_shadowOffsetX, sy = m_shadowOffsetY;
    TextRenderParams params = GetRenderParams();
    // Offsets are given in the unturned image. After the clockwise turn, right on screen is up
    // there and down on screen is right, so a screen shift of (sx, sy) becomes (sy, -sx).
    if (shadow)
        params = vertical ? WithOffsets(params, sy, -sx) : WithOffsets(params, sx, sy);
    std::uint32_t width = 0, height = 0;
    if (!MeasureLines(&width, &height, params, true))
        return 0;
    ApplyRenderBound(&width, &height);
    const std::uint32_t format = AllocateRendered(width, height);
    if (format == 0)
        return 0;
    std::unique_ptr<CTextWorkImage> work;
    CImage* target = this;
    // The glyph writers work on 32-bit pixels in unturned lines, so any other format or vertical
    // text goes through a work image first.
    if (format != PixelFormat::A8R8G8B8 || vertical) {
        work = MakeWorkImage(width, height);
        if (!work)
            return 0;
        target = work.get();
    }
    // Work images and the image's own block start cleared.
    if (shadow)
        DrawInto(*this, target, m_shadowColor, vertical ? WithOffsets(params, sy, 0) : WithOffsets(params, sx, sy),
                 &DrawGlyphRunSolid);
    if (HasTextColor()) {
        const std::uint32_t colors[2] = {m_textColorTop, m_textColorBottom};
        DrawInto(*this, target, colors, vertical ? WithOffsets(params, 0, sx) : WithOffsets(params, 0, 0),
                 &DrawGlyphRunSolid);
    }
    return CopyRendered(target);
}

std::uint32_t CTextImage::RenderSmooth(bool shadow, bool outline) {
    const bool vertical = IsVertical();
    const std::int32_t sx = m_shadowOffsetX, sy = m_shadowOffsetY;
    TextRenderParams params = GetRenderParams();
    if (shadow)
        params = vertical ? WithOffsets(params, sy, -sx) : WithOffsets(params, sx, sy);
    std::uint32_t width = 0, height = 0;
    if (!MeasureLines(&width, &height, params, true))
        return 0;
    ApplyRenderBound(&width, &height);
    const std::uint32_t format = AllocateRendered(width, height);
    if (format == 0)
        return 0;
    const bool direct = format == PixelFormat::A8R8G8B8 && !vertical;
    const bool textVisible = HasTextColor();
    std::unique_ptr<CTextWorkImage> shadowImage, outlineImage, textImage;
    // All work images are made before anything is drawn, so running out of memory returns 0 with
    // the image still blank.
    if (shadow && !direct && !(shadowImage = MakeWorkImage(width, height)))
        return 0;
    if (outline && !(outlineImage = MakeWorkImage(std::uint64_t{width} + 4, std::uint64_t{height} + 4)))
        return 0;
    // With a shadow the text needs a layer of its own, because the outline filter overwrites every
    // target pixel and would wipe out the shadow.
    if (textVisible && (shadow || !direct) && !(textImage = MakeWorkImage(width, height)))
        return 0;
    CImage* base = this;
    if (shadowImage)
        base = shadowImage.get();
    else if (textVisible && !shadow && textImage)
        base = textImage.get();
    // Every base starts cleared: work images are filled when made, the
    // image's own block when allocated.

    if (shadow)
        DrawInto(*this, base, m_shadowColor, vertical ? WithOffsets(params, sy, 0) : WithOffsets(params, sx, sy),
                 &DrawGlyphRunSmooth);
    if (textVisible) {
        CImage* textTarget = shadow ? textImage.get() : base;
        const TextRenderParams textParams = vertical ? WithOffsets(params, 0, sx) : WithOffsets(params, 0, 0);
        const std::uint32_t colors[2] = {m_textColorTop, m_textColorBottom};
        if (outline) {
            // The shift by 2 moves the text inside the border that the filter skips, so it comes
            // out at its intended place while the outline finds its neighbours in the margin.
            DrawInto(*this, outlineImage.get(), colors,
                     WithOffsets(textParams, textParams.offsetX + 2, textParams.offsetY + 2), &DrawGlyphRunSmooth);
            ApplyTextOutline(textTarget, outlineImage.get(), m_shadowColor[0]);
        } else {
            DrawInto(*this, textTarget, colors, textParams, &DrawGlyphRunSmooth);
        }
        if (shadow)
            BltAlpha(base, textImage.get(), 0, 0, nullptr, nullptr, 0);
    }
    return CopyRendered(base);
}

// Brings the finished render into this image, which is nothing to do when it was drawn in place.
// Horizontal text needs at most a format conversion, vertical text also the turn.
std::uint32_t CTextImage::CopyRendered(CImage* source) {
    if (source == this)
        return 1;
    if (!IsVertical())
        return BltCopy(this, source, 0, 0, nullptr, nullptr, 0) != 0 ? 1 : 0;
    if (source->GetFormat() == GetFormat())
        return RotateImageClockwise(this, source) ? 1 : 0;
    std::uint32_t width = 0, height = 0;
    source->GetSize(&width, &height);
    // Turning does not convert, so the pixels are first turned in their own format and then copied
    // into the image's format.
    CMemoryImage turned;
    if (turned.CreateWithFormat(height, width, source->GetFormat()) == 0 || !RotateImageClockwise(&turned, source))
        return 0;
    return BltCopy(this, &turned, 0, 0, nullptr, nullptr, 0) != 0 ? 1 : 0;
}

std::uint32_t CTextImage::Render(std::uint32_t flags) {
    try {
        // Shadow and outline both take the shadow colour and are dropped without one. An outline
        // request then still gives smooth text, not solid.
        const bool shadow = (flags & TextDrawFlags::Shadow) != 0 && HasShadowColor();
        if ((flags & TextDrawFlags::Outline) != 0 && HasShadowColor())
            return RenderSmooth(shadow, true);
        if ((flags & (TextDrawFlags::Smooth | TextDrawFlags::Outline)) != 0)
            return RenderSmooth(shadow, false);
        return RenderSolid(shadow);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

std::uint32_t CTextImage::Redraw() {
    return Render(m_drawFlags);
}

std::uint32_t CTextImage::GetLineSize(std::uint32_t line, SIZE* out) const {
    if (line >= m_lineTable.size() || out == nullptr)
        return 0;
    const std::vector<std::uint32_t>& entry = m_lineTable[line];
    // Testing for two entries first keeps the unsigned size() - 2 in these queries from wrapping.
    if (entry.size() < 2)
        return 0;
    out->cx = static_cast<std::int32_t>(entry[entry.size() - 2]);
    out->cy = static_cast<std::int32_t>(entry[entry.size() - 1]);
    return 1;
}

std::uint32_t CTextImage::GetGlyphAdvance(std::uint32_t line, std::uint32_t index) const {
    if (line >= m_lineTable.size())
        return kNoTextLine;
    const std::vector<std::uint32_t>& entry = m_lineTable[line];
    if (entry.size() < 2 || index >= entry.size() - 2)
        return kNoTextGlyph;
    return entry[index];
}

std::uint32_t CTextImage::GetLineOffset(std::uint32_t line, std::uint32_t count) const {
    if (line >= m_lineTable.size())
        return kNoTextLine;
    const std::vector<std::uint32_t>& entry = m_lineTable[line];
    if (entry.size() < 2)
        return kNoTextGlyph;
    if (count == 0)
        return 0;
    // The count must stay below the number of advances: for 10, 12 and 8, a count of 2 gives 22
    // and a count of 3 gives kNoTextGlyph. GetGlyphX does accept 3.
    if (count >= entry.size() - 2)
        return kNoTextGlyph;
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < count; ++i)
        sum += entry[i];
    return sum;
}

std::uint32_t CTextImage::GetGlyphCount(std::uint32_t line) const {
    if (line >= m_lineTable.size())
        return kNoTextLine;
    const std::vector<std::uint32_t>& entry = m_lineTable[line];
    if (entry.size() < 2)
        return kNoTextGlyph;
    return static_cast<std::uint32_t>(entry.size() - 2);
}

std::int32_t CTextImage::GetGlyphX(std::uint32_t line, std::uint32_t index) const {
    if (line >= m_lineTable.size())
        return -1;
    const std::vector<std::uint32_t>& entry = m_lineTable[line];
    // An index equal to the number of advances is allowed and gives the right end of the line, 30
    // for advances 10, 12 and 8.
    if (entry.size() < 2 || index > entry.size() - 2)
        return -1;
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < index; ++i)
        sum += entry[i];
    // Capped at the largest positive value, so that a long line cannot turn negative and be taken
    // for the -1 of a miss.
    return static_cast<std::int32_t>(std::min<std::uint64_t>(sum, 0x7FFFFFFF));
}
