/*
 * Computes DIB row pitches and row tables, fills BITMAPINFO blocks with grey palettes, and turns
 * GDI bitmaps into directly readable pixels. GetDibBits is the longest path: it reads the bitmap's
 * description, settles on a depth, fills a header, and has CreateDibSectionFrom copy the pixels
 * when the bitmap exposes no memory or must change depth. Info blocks handed out belong to the
 * caller and go back through FreeDib, which also takes the section that owns copied pixels.
 */
#include "image/surface/dib.h"

#include <new>

namespace gdi = platform::gdi;

// Width 5 at 24 bits is 15 bytes, padded to a stride of 16; width 10 at 1 bit is 2 bytes, padded
// to 4. The 64-bit product keeps a large width from overflowing.
std::uint64_t DibStride(std::uint32_t width, std::uint32_t bitsPerPixel) {
    // Rounding the bits up keeps 1- and 4-bit rows from running short; for
    // whole-byte depths it changes nothing.
    return ((std::uint64_t{width} * bitsPerPixel + 7) / 8 + 3) & ~std::uint64_t{3};
}

void BuildDibRowTable(std::uint8_t** rows, std::uint8_t* bits, std::int32_t width, std::int32_t height,
                      std::uint32_t bitsPerPixel) {
    // A negative width would become a huge unsigned one in the cast below.
    if (rows == nullptr || width < 0)
        return;
    const std::uint64_t stride = DibStride(static_cast<std::uint32_t>(width), bitsPerPixel);
    // With height 3, rows[0] points at bits + 2 * stride, the row stored last, and rows[2] at
    // bits. Height 0 takes the other branch and writes nothing.
    if (height > 0) {
        for (std::int64_t i = 0; i < height; ++i)
            rows[i] = bits + static_cast<std::uint64_t>(height - 1 - i) * stride;
    } else {
        // Widened before the sign change, since the lowest 32-bit value has no positive
        // counterpart.
        const std::int64_t count = -std::int64_t{height};
        for (std::int64_t i = 0; i < count; ++i)
            rows[i] = bits + static_cast<std::uint64_t>(i) * stride;
    }
}

// Depths other than 1, 4 and 8 leave the colour table as it was.
void WriteGreyPalette(BITMAPINFO& info, std::uint32_t bitsPerPixel) {
    if (bitsPerPixel == 1) {
        info.bmiColors[0] = gdi::RGBQUAD{0, 0, 0, 0};
        info.bmiColors[1] = gdi::RGBQUAD{255, 255, 255, 0};
    } else if (bitsPerPixel == 4) {
        for (int i = 0; i < 16; ++i) {
            // Repeats the 4-bit value in both halves of the byte, so 0 stays 0, 8 becomes 136 and
            // 15 reaches 255.
            const auto v = static_cast<std::uint8_t>(i * 16 + i);
            info.bmiColors[i] = gdi::RGBQUAD{v, v, v, 0};
        }
    } else if (bitsPerPixel == 8) {
        for (int i = 0; i < 256; ++i) {
            const auto v = static_cast<std::uint8_t>(i);
            info.bmiColors[i] = gdi::RGBQUAD{v, v, v, 0};
        }
    }
}

namespace {

// biHeight keeps its sign, which tells GDI bottom-up from top-down, while the image size uses the
// magnitude. stride must belong to bitCount; the colour table is left to the caller.
void FillHeader(BITMAPINFO& info, std::int32_t width, std::int32_t height, std::uint16_t planes, std::uint32_t bitCount,
                std::uint64_t stride) {
    gdi::BITMAPINFOHEADER& h = info.bmiHeader;
    const std::uint64_t rows = height < 0 ? -std::int64_t{height} : height;
    h.biSize = sizeof(gdi::BITMAPINFOHEADER);
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = planes;
    h.biBitCount = static_cast<std::uint16_t>(bitCount);
    h.biCompression = gdi::BI_RGB;
    h.biSizeImage = static_cast<std::uint32_t>(rows * stride);
    h.biXPelsPerMeter = 3780;
    h.biYPelsPerMeter = 3780;
    h.biClrUsed = bitCount <= 8 ? (1u << bitCount) : 0;
    h.biClrImportant = 0;
}

} // namespace

bool BuildBitmapInfo(BITMAPINFO** info, std::uint64_t* stride, const BITMAP& bitmap, bool) {
    if (info == nullptr)
        return false;
    *info = nullptr;
    auto* block = new (std::nothrow) BITMAPINFO{};
    if (block == nullptr)
        return false;
    // Depths below a byte are described as 8 bits, so the stride handed back can exceed the
    // bitmap's own: width 10 at 1 bit gives 12, not 4.
    const std::uint32_t bitCount = bitmap.bmBitsPixel < 8 ? 8 : bitmap.bmBitsPixel;
    const std::uint64_t s = DibStride(bitmap.bmWidth < 0 ? 0u : static_cast<std::uint32_t>(bitmap.bmWidth), bitCount);
    FillHeader(*block, bitmap.bmWidth, bitmap.bmHeight, bitmap.bmPlanes, bitCount, s);
    if (bitCount == 8)
        WriteGreyPalette(*block, 8);
    *info = block;
    if (stride)
        *stride = s;
    return true;
}

bool CreateBitmapInfo(BITMAPINFO** info, std::uint64_t* stride, bool* hasPalette, std::int32_t width,
                      std::int32_t height, std::uint32_t bitsPerPixel) {
    BITMAP bm{};
    bm.bmWidth = width;
    bm.bmHeight = height;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = static_cast<std::uint16_t>(bitsPerPixel);
    // Written before the allocation, so it is set even when the call then fails.
    if (hasPalette)
        *hasPalette = bitsPerPixel < 9;
    return BuildBitmapInfo(info, stride, bm, bitsPerPixel < 9);
}

// ok carries a failure past the later steps to the shared clean-up at the end, where the DCs and
// the palette are released. The section is the caller's to delete, and the pixel pointer dies with
// it.
HBITMAP CreateDibSectionFrom(void** bits, const BITMAPINFO* info, std::uint32_t usage, HBITMAP sourceBitmap) {
    if (bits)
        *bits = nullptr;
    if (info == nullptr)
        return nullptr;
    gdi::HDC sourceDc = nullptr;
    gdi::HDC sectionDc = nullptr;
    gdi::HPALETTE palette = nullptr;
    gdi::HPALETTE oldPalette = nullptr;
    HBITMAP section = nullptr;
    void* sectionBits = nullptr;
    bool ok = true;

    if (sourceBitmap) {
        sourceDc = gdi::CreateCompatibleDC(nullptr);
        ok = sourceDc != nullptr;
        // DIB_PAL_COLORS refers to the palette selected in the DC, so a grey ramp of 2, 16 or 256
        // entries goes into the source DC before the pixels are read; other depths fail here.
        if (ok && usage == gdi::DIB_PAL_COLORS) {
            auto* log = new (std::nothrow) gdi::LOGPALETTE{};
            const std::uint32_t depth = info->bmiHeader.biBitCount;
            ok = log != nullptr && (depth == 1 || depth == 4 || depth == 8);
            if (ok) {
                const int count = 1 << depth;
                log->palVersion = 0x300;
                log->palNumEntries = static_cast<std::uint16_t>(count);
                for (int i = 0; i < count; ++i) {
                    const auto v = static_cast<std::uint8_t>(depth == 1 ? i * 255 : depth == 4 ? i * 17 : i);
                    log->palPalEntry[i] = gdi::PALETTEENTRY{v, v, v, 0};
                }
                palette = gdi::CreatePalette(log);
                ok = palette != nullptr;
            }
            delete log;
            if (ok) {
                oldPalette = gdi::SelectPalette(sourceDc, palette, 0);
                gdi::RealizePalette(sourceDc);
            }
        }
        if (ok) {
            sectionDc = gdi::CreateCompatibleDC(nullptr);
            ok = sectionDc != nullptr;
        }
    } else if (usage == gdi::DIB_PAL_COLORS) {
        sectionDc = gdi::CreateCompatibleDC(nullptr);
        ok = sectionDc != nullptr;
    }

    // sectionDc is still null for RGB colours without a source bitmap; CreateDIBSection needs the
    // DC only for DIB_PAL_COLORS.
    if (ok)
        section = gdi::CreateDIBSection(sectionDc, info, usage, &sectionBits);
    if (section && sourceBitmap) {
        const HBITMAP old = gdi::SelectObject(sourceDc, sourceBitmap);
        // GetDIBits can write to the header and colour table it is given, so it gets a copy and
        // the caller's info stays unchanged.
        BITMAPINFO copy = *info;
        const std::uint32_t lines = static_cast<std::uint32_t>(
            info->bmiHeader.biHeight < 0 ? -std::int64_t{info->bmiHeader.biHeight} : info->bmiHeader.biHeight);
        // Zero lines read means failure: the section is dropped, so the caller gets null instead
        // of a section without the picture.
        if (gdi::GetDIBits(sourceDc, sourceBitmap, 0, lines, sectionBits, &copy, usage) == 0) {
            gdi::DeleteObject(section);
            section = nullptr;
            sectionBits = nullptr;
        }
        gdi::SelectObject(sourceDc, old);
    }

    // The former palette goes back first, so the grey one is no longer selected when it is
    // deleted.
    if (palette) {
        gdi::SelectPalette(sourceDc, oldPalette, 0);
        gdi::DeleteObject(palette);
    }
    if (sourceDc)
        gdi::DeleteDC(sourceDc);
    if (sectionDc)
        gdi::DeleteDC(sectionDc);
    if (bits)
        *bits = sectionBits;
    return section;
}

void* GetDibBits(HBITMAP bitmap, BITMAPINFO** info, HBITMAP* newSection, std::uint64_t* stride, std::uint32_t* infoSize,
                 std::uint32_t flags) {
    if (info)
        *info = nullptr;
    if (newSection)
        *newSection = nullptr;
    if (stride)
        *stride = 0;
    if (infoSize)
        *infoSize = 0;
    BITMAP bm{};
    if (bitmap == nullptr || gdi::GetObjectW(bitmap, sizeof bm, &bm) == 0)
        return nullptr;
    auto* block = new (std::nothrow) BITMAPINFO{};
    if (block == nullptr)
        return nullptr;

    // bmBits is null for a bitmap whose pixels GDI does not expose as memory; reading those takes
    // a section.
    bool needNew = bm.bmBits == nullptr || (flags & DibBitsFlag::NewSection) != 0;
    std::uint32_t depth = bm.bmBitsPixel;
    // A 4-bit bitmap becomes 8-bit grey, or 24-bit with PaletteToRgb; a 32-bit one keeps its depth
    // and its own memory unless DeepToRgb or NewSection is given.
    if (depth < 8) {
        depth = (flags & DibBitsFlag::PaletteToRgb) ? 24 : 8;
        needNew = true;
    } else if (depth == 8 && (flags & DibBitsFlag::PaletteToRgb)) {
        depth = 24;
        needNew = true;
    } else if (depth >= 16 && depth <= 23 && (flags & DibBitsFlag::HighColorToRgb)) {
        depth = 24;
        needNew = true;
    } else if (depth >= 25 && (flags & DibBitsFlag::DeepToRgb)) {
        depth = 24;
        needNew = true;
    }

    const std::uint64_t s = DibStride(bm.bmWidth < 0 ? 0u : static_cast<std::uint32_t>(bm.bmWidth), depth);
    FillHeader(*block, bm.bmWidth, bm.bmHeight, bm.bmPlanes, depth, s);
    std::uint32_t size = 40;
    if (depth <= 8) {
        // Header plus colour table: 40 + 4 * 256 = 1064 bytes at 8 bits, and just 40 for deeper
        // pixels.
        size = 40 + 4 * (1u << depth);
        WriteGreyPalette(*block, depth);
    }

    void* result = bm.bmBits;
    if (needNew) {
        HBITMAP section =
            CreateDibSectionFrom(&result, block, depth <= 8 ? gdi::DIB_PAL_COLORS : gdi::DIB_RGB_COLORS, bitmap);
        if (section == nullptr) {
            delete block;
            return nullptr;
        }
        if (newSection)
            *newSection = section;
        else
            gdi::DeleteObject(section); // nobody could free it
    }
    // The copy went with its section, so a caller that passes no newSection gets null whenever a
    // copy is needed. The remaining outputs are written after this last failure, so they stay
    // cleared until then.
    if (needNew && newSection == nullptr) {
        delete block;
        return nullptr;
    }
    if (info)
        *info = block;
    else
        delete block;
    if (stride)
        *stride = s;
    if (infoSize)
        *infoSize = size;
    return result;
}

// Either argument may be null. Pixels obtained from the section must not be used afterwards.
void FreeDib(HBITMAP section, BITMAPINFO* info) {
    if (section)
        gdi::DeleteObject(section);
    delete info;
}
