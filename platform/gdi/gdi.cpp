/*
 * Keeps memory device contexts, bitmaps and palettes as plain heap objects and copies pixels
 * between bitmaps and caller buffers. A context points to its selected objects without owning
 * them; each object counts its selections and cannot be deleted until that count is back to 0.
 * Pixel access goes through RowOf, which hides whether rows are stored bottom-up or top-down, and
 * then through the index or mask helpers for the depth. The two counters at the top are atomic,
 * while selections and pixels are plain data without a lock here.
 */
#include "platform/gdi/gdi.h"

#include "platform/gdi/device_context.h"
#include "platform/os/pixel_memory.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace platform::gdi {

// The sign of header.biHeight is kept, since it tells the row order. Depths up to 8 bits use
// colors and leave masks at 0; deeper ones use masks (red, green, blue) and leave colors empty.
// rowBytes is a multiple of 4, and selected is the number of selections by contexts.
struct BitmapObject {
    BITMAPINFOHEADER header{};
    std::vector<RGBQUAD> colors;
    std::uint32_t masks[3] = {};
    std::uint64_t rowBytes = 0;
    os::PixelBuffer<std::uint8_t> pixels;
    std::int32_t selected = 0;
};

struct PaletteObject {
    std::vector<PALETTEENTRY> entries;
    std::int32_t selected = 0;
};

namespace {

// Contexts, bitmaps and palettes together. Each creation that succeeds adds one, and each deletion
// takes one away.
std::atomic<std::int64_t> liveObjects{0};
// A running total that is not lowered when a bitmap is freed.
std::atomic<std::uint64_t> bitmapBytes{0};

// Widened to 64 bits before negating, because the lowest 32-bit height has no positive 32-bit
// counterpart.
std::int64_t AbsHeight(const BITMAPINFOHEADER& h) {
    return h.biHeight < 0 ? -std::int64_t{h.biHeight} : h.biHeight;
}

// A const bitmap gives const rows.
template <class Bitmap> auto* RowOf(Bitmap& b, std::int64_t topDownRow) {
    const std::int64_t h = AbsHeight(b.header);
    // A positive height stores the bottom row first: with 10 rows, image row 0 lies at memory row
    // 9. A negative height stores image row 0 first.
    const std::int64_t memoryRow = b.header.biHeight > 0 ? h - 1 - topDownRow : topDownRow;
    return b.pixels.data() + static_cast<std::uint64_t>(memoryRow) * b.rowBytes;
}

// The leftmost pixel sits in the highest bits. At 1 bit, x = 10 is byte 1 shifted by 5; at 4 bits,
// x = 3 is the low half of byte 1.
std::uint32_t IndexAt(const std::uint8_t* row, std::int64_t x, std::uint32_t bpp) {
    switch (bpp) {
    case 1:
        return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4:
        return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xFu;
    default:
        return row[x];
    }
}

// Below 8 bits the byte is read, changed and written back so that its other pixels survive: at 4
// bits, writing 0xA to x = 2 turns a byte 1 of 0x35 into 0xA5.
void SetIndexAt(std::uint8_t* row, std::int64_t x, std::uint32_t bpp, std::uint32_t v) {
    if (bpp == 1) {
        const int shift = 7 - static_cast<int>(x & 7);
        row[x >> 3] = static_cast<std::uint8_t>((row[x >> 3] & ~(1u << shift)) | ((v & 1u) << shift));
    } else if (bpp == 4) {
        const int shift = (x & 1) ? 0 : 4;
        row[x >> 1] = static_cast<std::uint8_t>((row[x >> 1] & ~(0xFu << shift)) | ((v & 0xFu) << shift));
    } else {
        row[x] = static_cast<std::uint8_t>(v);
    }
}

// Lowest byte first, whatever the host's byte order: bytes 34 12 (hex) give 0x1234.
std::uint32_t ReadLe(const std::uint8_t* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

void FreeBitmap(HBITMAP b) {
    delete b;
    liveObjects.fetch_sub(1);
}

} // namespace

// Widens by shifting up, narrows by dropping low bits.
std::uint8_t MaskChannel(std::uint32_t pixel, std::uint32_t mask) {
    // Without a set bit the shift would be 32, which is undefined for a 32-bit value.
    if (mask == 0)
        return 0;
    // Taking the lowest set bit as shift and the bit count as width works for masks whose bits are
    // adjacent. Mask 0x7C00 gives shift 10 and width 5, so a full channel of 31 becomes 31 << 3 =
    // 248, not 255.
    const int shift = std::countr_zero(mask);
    const int width = std::popcount(mask);
    std::uint32_t v = (pixel & mask) >> shift;
    v = width >= 8 ? v >> (width - 8) : v << (8 - width);
    return static_cast<std::uint8_t>(v);
}

std::uint64_t DibRowBytes(std::int64_t width, std::uint32_t bitsPerPixel) {
    if (width <= 0)
        return 0;
    // Rounds the bits up to whole 32-bit units: 5 pixels of 24 bits are 120 bits, hence 4 units or
    // 16 bytes.
    return (static_cast<std::uint64_t>(width) * bitsPerPixel + 31) / 32 * 4;
}

HDC CreateCompatibleDC(HDC) {
    auto* dc = new (std::nothrow) DeviceContext;
    if (dc)
        liveObjects.fetch_add(1);
    return dc;
}

BOOL DeleteDC(HDC dc) {
    if (dc == nullptr)
        return 0;
    // Every selection is undone first so that the objects' counts drop; otherwise they could never
    // be deleted once the context is gone.
    SelectObject(dc, HBITMAP{nullptr});
    SelectPalette(dc, nullptr, 0);
    DeselectFont(dc);
    delete dc;
    liveObjects.fetch_sub(1);
    return 1;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, std::uint32_t usage, void** bits) {
    // Cleared before any check, so a caller sees null after every failure.
    if (bits)
        *bits = nullptr;
    if (info == nullptr || usage > DIB_PAL_COLORS)
        return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const std::int64_t height = AbsHeight(h);
    // Both dimensions are bounded before they are multiplied below. A negative height is accepted
    // through its absolute value; a height of 0 is refused.
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth < 1 || h.biWidth > kMaxDibDimension || height < 1 ||
        height > kMaxDibDimension || h.biPlanes != 1)
        return nullptr;
    const std::uint32_t bpp = h.biBitCount;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return nullptr;
    if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && (bpp == 16 || bpp == 32)))
        return nullptr;
    const std::uint64_t rowBytes = DibRowBytes(h.biWidth, bpp);
    const std::uint64_t total = rowBytes * static_cast<std::uint64_t>(height);
    if (total > kMaxDibBytes)
        return nullptr;

    auto b = std::unique_ptr<BitmapObject>(new (std::nothrow) BitmapObject);
    if (!b)
        return nullptr;
    // The copied header is then made to describe this object: a longer header from the caller is
    // recorded with the plain size, and the image size is computed instead of taken over.
    b->header = h;
    b->header.biSize = sizeof(BITMAPINFOHEADER);
    b->header.biSizeImage = static_cast<std::uint32_t>(total);
    b->rowBytes = rowBytes;
    if (bpp <= 8) {
        const std::uint32_t full = 1u << bpp;
        // 0 stands for a full table. At 4 bits, 0 gives 16 entries, 5 gives 5 and 100 is cut to
        // 16; the caller must supply that many behind the header.
        const std::uint32_t count = h.biClrUsed != 0 ? std::min(h.biClrUsed, full) : full;
        b->colors.assign(info->bmiColors, info->bmiColors + count);
    } else if (h.biCompression == BI_BITFIELDS) {
        // With BI_BITFIELDS three 32-bit masks, red, green and blue, stand where the colour table
        // would begin.
        const auto* raw = reinterpret_cast<const std::uint8_t*>(info->bmiColors);
        for (int i = 0; i < 3; ++i)
            b->masks[i] = ReadLe(raw + 4 * i, 4);
    } else if (bpp == 16) {
        // Five bits per channel with the top bit unused, the standard layout of 16-bit BI_RGB.
        b->masks[0] = 0x7C00;
        b->masks[1] = 0x03E0;
        b->masks[2] = 0x001F;
    } else {
        b->masks[0] = 0xFF0000;
        b->masks[1] = 0x00FF00;
        b->masks[2] = 0x0000FF;
    }
    bitmapBytes.fetch_add(total);
    try {
        b->pixels.Reset(static_cast<std::size_t>(total));
    } catch (const std::bad_alloc&) {
        // The unique pointer frees the half-made object, and liveObjects has not been raised yet,
        // so the count stays right.
        return nullptr;
    }
    std::memset(b->pixels.data(), 0, b->pixels.size());
    // This is the start of memory, so for a positive height it is the bottom row. The bitmap keeps
    // ownership of the pixels.
    if (bits)
        *bits = b->pixels.data();
    liveObjects.fetch_add(1);
    return b.release();
}

// Lowering the old count before raising the new one makes selecting the same bitmap again leave
// its count unchanged. Null deselects. A bitmap may be selected into several contexts, each adding
// one.
HBITMAP SelectObject(HDC dc, HBITMAP bitmap) {
    if (dc == nullptr)
        return nullptr;
    HBITMAP old = dc->bitmap;
    if (old)
        --old->selected;
    dc->bitmap = bitmap;
    if (bitmap)
        ++bitmap->selected;
    return old;
}

BOOL DeleteObject(HBITMAP bitmap) {
    if (bitmap == nullptr || bitmap->selected > 0)
        return 0;
    FreeBitmap(bitmap);
    return 1;
}

BOOL DeleteObject(HPALETTE palette) {
    if (palette == nullptr || palette->selected > 0)
        return 0;
    delete palette;
    liveObjects.fetch_sub(1);
    return 1;
}

HPALETTE CreatePalette(const LOGPALETTE* palette) {
    // The entries are copied below, so the caller's structure need not outlive the call.
    if (palette == nullptr || palette->palNumEntries < 1 || palette->palNumEntries > 256)
        return nullptr;
    auto* p = new (std::nothrow) PaletteObject;
    if (!p)
        return nullptr;
    p->entries.assign(palette->palPalEntry, palette->palPalEntry + palette->palNumEntries);
    liveObjects.fetch_add(1);
    return p;
}

HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL) {
    if (dc == nullptr)
        return nullptr;
    HPALETTE old = dc->palette;
    if (old)
        --old->selected;
    dc->palette = palette;
    if (palette)
        ++palette->selected;
    return old;
}

// There is no display palette to map into, so the answer is simply the size of the selected
// palette.
std::uint32_t RealizePalette(HDC dc) {
    if (dc == nullptr || dc->palette == nullptr)
        return 0;
    return static_cast<std::uint32_t>(dc->palette->entries.size());
}

std::int32_t GetObjectW(HBITMAP bitmap, std::int32_t size, void* out) {
    // The buffer must hold a whole BITMAP, and a larger one gets no more than that. The height
    // keeps its sign, and bmBits points to the live pixels, not to a copy.
    if (bitmap == nullptr || out == nullptr || size < static_cast<std::int32_t>(sizeof(BITMAP)))
        return 0;
    BITMAP bm{};
    bm.bmType = 0;
    bm.bmWidth = bitmap->header.biWidth;
    bm.bmHeight = bitmap->header.biHeight;
    bm.bmWidthBytes = static_cast<std::int32_t>(bitmap->rowBytes);
    bm.bmPlanes = bitmap->header.biPlanes;
    bm.bmBitsPixel = bitmap->header.biBitCount;
    bm.bmBits = bitmap->pixels.data();
    std::memcpy(out, &bm, sizeof bm);
    return static_cast<std::int32_t>(sizeof bm);
}

// Copies scan lines counted from the bottom of the image, whichever way the source stores them,
// and answers how many were written. The caller's header and colour table are only read.
std::int32_t GetDIBits(HDC, HBITMAP bitmap, std::uint32_t start, std::uint32_t lines, void* bits, BITMAPINFO* info,
                       std::uint32_t usage) {
    if (bitmap == nullptr || bits == nullptr || info == nullptr || usage > DIB_PAL_COLORS)
        return 0;
    const BITMAPINFOHEADER& dh = info->bmiHeader;
    const BitmapObject& src = *bitmap;
    const std::uint32_t srcBpp = src.header.biBitCount;
    const std::uint32_t dstBpp = dh.biBitCount;
    const std::int64_t height = AbsHeight(src.header);
    // Nothing is scaled, so the dimensions must agree. The sign of the height may differ, as it
    // only picks the row order of the output.
    if (dh.biWidth != src.header.biWidth || AbsHeight(dh) != height || dh.biCompression != BI_RGB)
        return 0;
    if (!(dstBpp == 24 || dstBpp == 32 || (dstBpp == 8 && srcBpp <= 8)))
        return 0;
    if (start >= height)
        return 0;
    const std::int64_t count = std::min<std::int64_t>(lines, height - start);
    const std::int64_t width = src.header.biWidth;
    const std::uint64_t dstRowBytes = DibRowBytes(width, dstBpp);

    // Palette depths into 8 bits: each source index goes to the nearest entry
    // of the destination's table.
    std::uint8_t indexMap[256] = {};
    if (dstBpp == 8) {
        const std::uint32_t dstCount = dh.biClrUsed != 0 ? std::min<std::uint32_t>(dh.biClrUsed, 256) : 256;
        for (std::size_t i = 0; i < src.colors.size(); ++i) {
            const RGBQUAD c = src.colors[i];
            std::int64_t best = -1;
            std::uint32_t bestIndex = 0;
            for (std::uint32_t j = 0; j < dstCount; ++j) {
                const RGBQUAD d = info->bmiColors[j];
                const std::int64_t dr = c.rgbRed - d.rgbRed, dg = c.rgbGreen - d.rgbGreen, db = c.rgbBlue - d.rgbBlue;
                const std::int64_t dist = dr * dr + dg * dg + db * db;
                // The strict comparison keeps the lowest index among equally near entries; -1
                // marks that none has been tried.
                if (best < 0 || dist < best) {
                    best = dist;
                    bestIndex = j;
                }
            }
            indexMap[i] = static_cast<std::uint8_t>(bestIndex);
        }
    }

    auto* out = static_cast<std::uint8_t*>(bits);
    for (std::int64_t k = 0; k < count; ++k) {
        const std::int64_t scanLine = static_cast<std::int64_t>(start) + k; // 0 is the bottom row
        const std::uint8_t* s = RowOf(src, height - 1 - scanLine);
        // The buffer holds just the copied rows, so a top-down output is flipped within count, not
        // within the image: of 4 rows, the first scan line goes to row 3.
        const std::int64_t dstMemoryRow = dh.biHeight > 0 ? k : count - 1 - k;
        std::uint8_t* d = out + static_cast<std::uint64_t>(dstMemoryRow) * dstRowBytes;
        // Equal 24 or 32-bit layouts are copied as they are, including the fourth byte. Indices of
        // 8 bits still need the map, and a BI_BITFIELDS source may order its channels differently,
        // so both take the loop below.
        if (dstBpp == srcBpp && src.header.biCompression == BI_RGB && dstBpp != 8) {
            std::memcpy(d, s, static_cast<std::size_t>(width * (dstBpp / 8)));
            continue;
        }
        for (std::int64_t x = 0; x < width; ++x) {
            std::uint8_t r, g, b;
            if (srcBpp <= 8) {
                const std::uint32_t index = IndexAt(s, x, srcBpp);
                if (dstBpp == 8) {
                    // A colour table may be shorter than its depth allows. An index beyond it
                    // becomes entry 0 here and black in the deeper outputs.
                    d[x] = index < src.colors.size() ? indexMap[index] : 0;
                    continue;
                }
                const RGBQUAD c = index < src.colors.size() ? src.colors[index] : RGBQUAD{0, 0, 0, 0};
                r = c.rgbRed;
                g = c.rgbGreen;
                b = c.rgbBlue;
            } else if (srcBpp == 24) {
                b = s[x * 3];
                g = s[x * 3 + 1];
                r = s[x * 3 + 2];
            } else {
                const int bytes = static_cast<int>(srcBpp / 8);
                const std::uint32_t px = ReadLe(s + x * bytes, bytes);
                r = MaskChannel(px, src.masks[0]);
                g = MaskChannel(px, src.masks[1]);
                b = MaskChannel(px, src.masks[2]);
            }
            const int db = static_cast<int>(dstBpp / 8);
            d[x * db] = b;
            d[x * db + 1] = g;
            d[x * db + 2] = r;
            if (db == 4)
                d[x * db + 3] = 0;
        }
    }
    return static_cast<std::int32_t>(count);
}

// Copies raw pixel values between bitmaps of equal depth, so palette indices are not translated
// between colour tables. An empty or wholly clipped rectangle counts as success.
BOOL BitBlt(HDC dest, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, HDC source,
            std::int32_t sourceX, std::int32_t sourceY, std::uint32_t rop) {
    if (dest == nullptr || source == nullptr || dest->bitmap == nullptr || source->bitmap == nullptr || rop != SRCCOPY)
        return 0;
    const BitmapObject& s = *source->bitmap;
    BitmapObject& d = *dest->bitmap;
    const std::uint32_t bpp = d.header.biBitCount;
    if (s.header.biBitCount != bpp)
        return 0;
    // In 64 bits the negations and sums below cannot overflow.
    std::int64_t dx = x, dy = y, sx = sourceX, sy = sourceY, w = width, h = height;
    if (w <= 0 || h <= 0)
        return 1;
    // Clip against both bitmaps.
    const std::int64_t shiftX = std::max({std::int64_t{0}, -dx, -sx});
    const std::int64_t shiftY = std::max({std::int64_t{0}, -dy, -sy});
    // Both origins move by the same amount to keep the pixels paired: x = -3, sourceX = -5 and
    // width 10 shift by 5, leaving dx = 2, sx = 0 and w = 5.
    dx += shiftX;
    sx += shiftX;
    w -= shiftX;
    dy += shiftY;
    sy += shiftY;
    h -= shiftY;
    w = std::min({w, std::int64_t{d.header.biWidth} - dx, std::int64_t{s.header.biWidth} - sx});
    h = std::min({h, AbsHeight(d.header) - dy, AbsHeight(s.header) - sy});
    if (w <= 0 || h <= 0)
        return 1;
    for (std::int64_t r = 0; r < h; ++r) {
        // Each bitmap resolves its own row order, so a bottom-up source can be copied to a
        // top-down target.
        const std::uint8_t* sr = RowOf(s, sy + r);
        std::uint8_t* dr = RowOf(d, dy + r);
        if (bpp >= 8) {
            const std::int64_t bytes = bpp / 8;
            std::memmove(dr + dx * bytes, sr + sx * bytes, static_cast<std::size_t>(w * bytes));
        } else {
            // Source and target may begin at different bit positions within a byte, so these
            // pixels move one at a time.
            for (std::int64_t c = 0; c < w; ++c)
                SetIndexAt(dr, dx + c, bpp, IndexAt(sr, sx + c, bpp));
        }
    }
    return 1;
}

std::int64_t LiveObjectCount() {
    return liveObjects.load();
}

std::uint64_t BitmapBytesMade() {
    return bitmapBytes.load();
}

} // namespace platform::gdi
