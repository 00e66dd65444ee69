/*
 * Checks bitmap helpers and the small drawing layer below them against hand-worked values: row
 * sizes, row order, palettes, size limits, depth conversion and block copies. A shared helper
 * builds source bitmaps through CreateDIBSection and fills them by picture row, so the tests need
 * not care which way the rows lie in memory. The tests then convert, copy or query those bitmaps
 * and compare raw bytes. Tests that make bitmaps read the live object count first and expect the
 * same count at the end, so every bitmap, section and palette has to be deleted before that last
 * check.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/surface/dib.h"

namespace gdi = platform::gdi;

namespace {

// A DIB section of the given depth with a grey table and rows filled by fill(x, topDownRow).
template <class Fill>
HBITMAP MakeSection(std::int32_t w, std::int32_t h, std::uint32_t bpp, Fill fill, std::uint32_t compression = 0,
                    const std::uint32_t* masks = nullptr) {
    // The caller owns the returned bitmap and has to delete it. A null return means the section
    // was refused, and fill has not run then.
    BITMAPINFO info{};
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<std::uint16_t>(bpp);
    info.bmiHeader.biCompression = compression;
    // The three 32-bit channel masks sit where the colour table would start, so a section gets
    // either masks or a grey palette. Writing both would overwrite the masks. Masks are meant to
    // go with BI_BITFIELDS as the compression.
    if (masks)
        std::memcpy(info.bmiColors, masks, 12);
    else
        WriteGreyPalette(info, bpp);
    void* bits = nullptr;
    HBITMAP b = gdi::CreateDIBSection(nullptr, &info, 0, &bits);
    if (b == nullptr)
        return nullptr;
    // A negative height marks a top-down bitmap, and the row count is its magnitude. The table
    // hides the direction: rows[0] is the top of the picture either way.
    std::vector<std::uint8_t*> rows(static_cast<std::size_t>(h < 0 ? -h : h));
    BuildDibRowTable(rows.data(), static_cast<std::uint8_t*>(bits), w, h, bpp);
    for (std::size_t y = 0; y < rows.size(); ++y)
        fill(rows[y], static_cast<std::int32_t>(y));
    return b;
}

TEST(DibTest, StrideAndRowTable) {
    struct Case {
        std::uint32_t width, bpp;
        std::uint64_t stride;
    };
    // Rows are padded to whole 4-byte units. 3 pixels at 24 bits take 9 bytes and become 12; 33
    // pixels at 1 bit need 5 bytes and become 8, while 32 pixels fit in 4.
    const Case cases[] = {{3, 24, 12}, {5, 8, 8},  {2, 16, 4}, {1, 32, 4}, {0, 32, 0},
                          {33, 1, 8},  {32, 1, 4}, {9, 4, 8},  {7, 4, 4},  {32767, 32, 131068}};
    for (const Case& c : cases)
        EXPECT_EQ(DibStride(c.width, c.bpp), c.stride) << c.width << " x " << c.bpp;
    // The product needs 64 bits: 0xFFFFFFFF pixels of 4 bytes each give 0x3FFFFFFFC, which 32-bit
    // arithmetic would cut short.
    EXPECT_EQ(DibStride(0xFFFFFFFFu, 32), 0x3FFFFFFFCull);

    std::uint8_t block[64];
    std::uint8_t* rows[4];
    // The stride is 12, so four rows use 48 of the 64 bytes. With a positive height the top row is
    // stored last, at 3 * 12 = 36; with a negative one it comes first.
    BuildDibRowTable(rows, block, 3, 4, 24);
    EXPECT_EQ(rows[0], block + 36);
    EXPECT_EQ(rows[3], block);
    BuildDibRowTable(rows, block, 3, -4, 24);
    EXPECT_EQ(rows[0], block);
    EXPECT_EQ(rows[3], block + 36);
}

TEST(DibTest, GreyPalettesAndInfoBlocks) {
    BITMAPINFO info{};
    WriteGreyPalette(info, 1);
    EXPECT_EQ(info.bmiColors[1].rgbRed, 255);
    EXPECT_EQ(info.bmiColors[1].rgbReserved, 0);
    WriteGreyPalette(info, 4);
    EXPECT_EQ(info.bmiColors[15].rgbGreen, 255);
    // Sixteen greys are spread evenly over 0 to 255, a step of 17, so entry 3 is 51 and entry 15
    // is 255.
    EXPECT_EQ(info.bmiColors[3].rgbBlue, 51);
    WriteGreyPalette(info, 8);
    EXPECT_EQ(info.bmiColors[200].rgbRed, 200);

    BITMAPINFO* made = nullptr;
    std::uint64_t stride = 0;
    bool palette = false;
    ASSERT_TRUE(CreateBitmapInfo(&made, &stride, &palette, 5, 3, 8));
    EXPECT_TRUE(palette);
    EXPECT_EQ(stride, 8u);
    EXPECT_EQ(made->bmiHeader.biSize, 40u);
    EXPECT_EQ(made->bmiHeader.biBitCount, 8);
    EXPECT_EQ(made->bmiHeader.biSizeImage, 24u);
    EXPECT_EQ(made->bmiHeader.biXPelsPerMeter, 3780);
    EXPECT_EQ(made->bmiHeader.biClrUsed, 256u);
    EXPECT_EQ(made->bmiColors[77].rgbGreen, 77);
    // No bitmap goes with this block, so only the info is released. That has to happen before made
    // is pointed at the next one.
    FreeDib(nullptr, made);

    ASSERT_TRUE(CreateBitmapInfo(&made, &stride, &palette, 5, -3, 24));
    EXPECT_FALSE(palette);
    EXPECT_EQ(stride, 16u);
    EXPECT_EQ(made->bmiHeader.biHeight, -3);
    // The image size uses the magnitude of the height: 15 bytes pad to 16, times 3 rows is 48,
    // although biHeight keeps its sign.
    EXPECT_EQ(made->bmiHeader.biSizeImage, 48u);
    EXPECT_EQ(made->bmiHeader.biClrUsed, 0u);
    FreeDib(nullptr, made);

    // Depths below a byte are written as 8 bits.
    BITMAP bm{};
    // Ten pixels at the raised depth take 10 bytes, padded to 12. At the bitmap's own 1 bit the
    // stride would have been 4.
    bm.bmWidth = 10;
    bm.bmHeight = 2;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = 1;
    ASSERT_TRUE(BuildBitmapInfo(&made, &stride, bm, false));
    EXPECT_EQ(made->bmiHeader.biBitCount, 8);
    EXPECT_EQ(stride, 12u);
    FreeDib(nullptr, made);
}

TEST(DibTest, SectionLimits) {
    const std::int64_t live = gdi::LiveObjectCount();
    BITMAPINFO info{};
    info.bmiHeader = gdi::BITMAPINFOHEADER{40, 10, 10, 1, 24, 0, 0, 0, 0, 0, 0};
    struct Case {
        std::int32_t w, h;
        std::uint16_t bpp;
        std::uint32_t compression;
        bool ok;
    };
    // Sides stop at 32767 in either direction, and zero is refused. INT32_MIN has no positive
    // counterpart in 32 bits, so it tests the sign handling. 16384 x 16385 at 32 bits has valid
    // sides but needs 65536 * 16385 = 1073807360 bytes, and is refused for its total size.
    // Compression 3 passes at 16 bits but not at 24.
    const Case cases[] = {
        {10, 10, 24, 0, true},       {32767, 1, 32, 0, true}, {32768, 1, 8, 0, false}, {1, -32768, 8, 0, false},
        {1, INT32_MIN, 8, 0, false}, {0, 5, 8, 0, false},     {5, 0, 8, 0, false},     {16384, 16385, 32, 0, false},
        {10, 10, 7, 0, false},       {10, 10, 24, 3, false},  {10, 10, 16, 3, true},   {10, 10, 8, 1, false},
    };
    for (const Case& c : cases) {
        info.bmiHeader.biWidth = c.w;
        info.bmiHeader.biHeight = c.h;
        info.bmiHeader.biBitCount = c.bpp;
        info.bmiHeader.biCompression = c.compression;
        // Starts non-null so that a refused call passes only if it clears the pointer itself.
        void* bits = reinterpret_cast<void*>(1);
        HBITMAP b = gdi::CreateDIBSection(nullptr, &info, 0, &bits);
        EXPECT_EQ(b != nullptr, c.ok) << c.w << " x " << c.h << " at " << c.bpp;
        EXPECT_EQ(bits != nullptr, c.ok);
        if (b) {
            // The pixels start out zero.
            BITMAP bm{};
            ASSERT_EQ(gdi::GetObjectW(b, sizeof bm, &bm), static_cast<std::int32_t>(sizeof bm));
            const auto* p = static_cast<const std::uint8_t*>(bits);
            // Only accepted sizes get here, so negating the height cannot overflow. The product
            // finds the last byte of the last row, which shows that the whole block is readable
            // and cleared.
            const std::uint64_t bytes = gdi::DibRowBytes(c.w, c.bpp) * static_cast<std::uint64_t>(c.h < 0 ? -c.h : c.h);
            EXPECT_EQ(bm.bmBits, bits);
            EXPECT_EQ(p[0], 0);
            EXPECT_EQ(p[bytes - 1], 0);
            EXPECT_EQ(gdi::DeleteObject(b), 1);
        }
    }
    EXPECT_EQ(gdi::LiveObjectCount(), live);
}

TEST(DibTest, SectionsConvertedFromABitmap) {
    const std::int64_t live = gdi::LiveObjectCount();
    // 1 bit into 8 with a grey palette: white becomes 255.
    HBITMAP mono = MakeSection(10, 2, 1, [](std::uint8_t* row, std::int32_t y) { row[0] = y == 0 ? 0xA0 : 0x01; });
    ASSERT_NE(mono, nullptr);
    BITMAPINFO* info = nullptr;
    std::uint64_t stride = 0;
    bool palette = false;
    ASSERT_TRUE(CreateBitmapInfo(&info, &stride, &palette, 10, 2, 8));
    void* bits = nullptr;
    HBITMAP grey = CreateDibSectionFrom(&bits, info, gdi::DIB_PAL_COLORS, mono);
    ASSERT_NE(grey, nullptr);
    std::uint8_t* rows[2];
    BuildDibRowTable(rows, static_cast<std::uint8_t*>(bits), 10, 2, 8);
    // The leftmost pixel is the highest bit: 0xA0 is 1010 0000, so pixels 0 and 2 are white, and
    // 0x01 sets pixel 7. Pixels 8 and 9 come from the second byte, which the fill left at zero.
    const std::uint8_t top[10] = {255, 0, 255, 0, 0, 0, 0, 0, 0, 0};
    const std::uint8_t bottom[10] = {0, 0, 0, 0, 0, 0, 0, 255, 0, 0};
    EXPECT_EQ(std::memcmp(rows[0], top, 10), 0);
    EXPECT_EQ(std::memcmp(rows[1], bottom, 10), 0);
    FreeDib(grey, info);

    // 16 bits, 5-5-5 and 5-6-5 masks, into 32: channels shifted up.
    HBITMAP x555 = MakeSection(2, 1, 16, [](std::uint8_t* row, std::int32_t) {
        // Pixels are little-endian words: 0x1F, 0x7C is 0x7C1F, with red and blue full, and 0xE0,
        // 0x03 is 0x03E0, with green full.
        row[0] = 0x1F; // blue 31
        row[1] = 0x7C; // red 31
        row[2] = 0xE0;
        row[3] = 0x03; // green 31
    });
    const std::uint32_t masks565[3] = {0xF800, 0x07E0, 0x001F};
    HBITMAP r565 = MakeSection(
        1, 1, 16,
        [](std::uint8_t* row, std::int32_t) {
            row[0] = 0xE0;
            row[1] = 0x07; // green 63
        },
        gdi::BI_BITFIELDS, masks565);
    ASSERT_NE(x555, nullptr);
    ASSERT_NE(r565, nullptr);
    ASSERT_TRUE(CreateBitmapInfo(&info, &stride, &palette, 2, 1, 32));
    HBITMAP wide = CreateDibSectionFrom(&bits, info, 0, x555);
    ASSERT_NE(wide, nullptr);
    // Bytes run blue, green, red, unused. A full 5-bit channel becomes 31 << 3 = 0xF8, not 0xFF,
    // because the low bits are left at zero.
    const std::uint8_t expect555[8] = {0xF8, 0, 0xF8, 0, 0, 0xF8, 0, 0};
    EXPECT_EQ(std::memcmp(bits, expect555, 8), 0);
    FreeDib(wide, info);
    ASSERT_TRUE(CreateBitmapInfo(&info, &stride, &palette, 1, 1, 24));
    wide = CreateDibSectionFrom(&bits, info, 0, r565);
    ASSERT_NE(wide, nullptr);
    // Green has 6 bits here, so the shift is 2 and 63 becomes 0xFC. Reading the word as 5-5-5
    // would give different bytes.
    const std::uint8_t expect565[3] = {0, 0xFC, 0};
    EXPECT_EQ(std::memcmp(bits, expect565, 3), 0);
    FreeDib(wide, info);

    // A size that does not match the bitmap gives no section.
    ASSERT_TRUE(CreateBitmapInfo(&info, &stride, &palette, 3, 1, 24));
    EXPECT_EQ(CreateDibSectionFrom(&bits, info, 0, r565), nullptr);
    // bits still held the address of the section freed above, so this also shows that a failed
    // call overwrites it.
    EXPECT_EQ(bits, nullptr);
    FreeDib(nullptr, info);

    gdi::DeleteObject(mono);
    gdi::DeleteObject(x555);
    gdi::DeleteObject(r565);
    EXPECT_EQ(gdi::LiveObjectCount(), live);
}

TEST(DibTest, GetDibBitsFlags) {
    const std::int64_t live = gdi::LiveObjectCount();
    struct Case {
        std::uint32_t bpp, flags, depth;
        bool copied;
    };
    // Depths 1 and 4 are raised to 8 even without flags. 0x4 turns palette depths into 24 bits,
    // 0x10 does so for 16 and 0x20 for 32; each leaves the other's depth alone. 0x1 asks for a
    // copy at the same depth. A copy is expected exactly when the depth changes or 0x1 is given.
    const Case cases[] = {
        {1, 0, 8, true},       {4, 0, 8, true},    {1, 0x4, 24, true},   {8, 0, 8, false},      {8, 0x4, 24, true},
        {8, 0x1, 8, true},     {16, 0, 16, false}, {16, 0x10, 24, true}, {16, 0x20, 16, false}, {24, 0, 24, false},
        {24, 0x30, 24, false}, {32, 0, 32, false}, {32, 0x20, 24, true}, {32, 0x10, 32, false}, {32, 0x1, 32, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bpp << " bits, flags " << c.flags);
        HBITMAP b = MakeSection(
            6, 3, c.bpp, [](std::uint8_t* row, std::int32_t y) { row[0] = static_cast<std::uint8_t>(0xF0 | y); });
        ASSERT_NE(b, nullptr);
        BITMAP bm{};
        gdi::GetObjectW(b, sizeof bm, &bm);
        BITMAPINFO* info = nullptr;
        HBITMAP section = nullptr;
        std::uint64_t stride = 0;
        std::uint32_t infoSize = 0;
        void* bits = GetDibBits(b, &info, &section, &stride, &infoSize, c.flags);
        ASSERT_NE(bits, nullptr);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->bmiHeader.biBitCount, c.depth);
        EXPECT_EQ(info->bmiHeader.biWidth, 6);
        EXPECT_EQ(info->bmiHeader.biHeight, 3);
        EXPECT_EQ(stride, DibStride(6, c.depth));
        // Up to 8 bits the colour table counts too: 40 + 4 * 256 = 1064 bytes at 8 bits.
        EXPECT_EQ(infoSize, c.depth <= 8 ? 40u + 4u * (1u << c.depth) : 40u);
        EXPECT_EQ(section != nullptr, c.copied);
        // Without a copy the result points into the bitmap's own pixels and section stays null, so
        // b has to live until the checks are done.
        EXPECT_EQ(bits == bm.bmBits, !c.copied);
        FreeDib(section, info);
        gdi::DeleteObject(b);
    }
    void* none = reinterpret_cast<void*>(1);
    // A non-null start value proves that the call clears info when there is no bitmap.
    BITMAPINFO* info = reinterpret_cast<BITMAPINFO*>(1);
    none = GetDibBits(nullptr, &info, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(gdi::LiveObjectCount(), live);
}

TEST(GdiTest, BlockCopyAndSelection) {
    const std::int64_t live = gdi::LiveObjectCount();
    // Each pixel holds its own position, row * 4 + column from the top, so a copied byte tells
    // where it came from. This bitmap is bottom-up and the other top-down, so the copy has to
    // match picture rows, not memory order.
    HBITMAP a = MakeSection(4, 4, 8, [](std::uint8_t* row, std::int32_t y) {
        for (int x = 0; x < 4; ++x)
            row[x] = static_cast<std::uint8_t>(y * 4 + x);
    });
    HBITMAP b = MakeSection(4, -4, 8, [](std::uint8_t* row, std::int32_t) { std::memset(row, 0xEE, 4); });
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    gdi::HDC da = gdi::CreateCompatibleDC(nullptr), db = gdi::CreateCompatibleDC(nullptr);
    // A new context has no bitmap selected, so the previous object handed back is null.
    EXPECT_EQ(gdi::SelectObject(da, a), nullptr);
    gdi::SelectObject(db, b);
    // A selected bitmap cannot be deleted.
    EXPECT_EQ(gdi::DeleteObject(a), 0);
    // The target runs over the edges and is clipped to columns 2 and 3 of rows 0 to 2. Target (x,
    // y) takes source (x - 2, y + 1).
    EXPECT_EQ(gdi::BitBlt(db, 2, -1, 4, 4, da, 0, 0, gdi::SRCCOPY), 1);
    // A raster operation other than SRCCOPY is refused.
    EXPECT_EQ(gdi::BitBlt(db, 0, 0, 1, 1, da, 0, 0, 0x42), 0);
    BITMAP bm{};
    gdi::GetObjectW(b, sizeof bm, &bm);
    const auto* p = static_cast<const std::uint8_t*>(bm.bmBits);
    // b is top-down: row 0 of the picture is first in memory; it got a's row 1.
    const std::uint8_t row0[4] = {0xEE, 0xEE, 4, 5};
    const std::uint8_t row3[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(std::memcmp(p, row0, 4), 0);
    EXPECT_EQ(std::memcmp(p + 12, row3, 4), 0);
    // Row 2, column 3 takes source column 1 of row 3: 3 * 4 + 1 = 13.
    EXPECT_EQ(p[8 + 3], 13);

    gdi::LOGPALETTE log{};
    log.palVersion = 0x300;
    log.palNumEntries = 2;
    gdi::HPALETTE pal = gdi::CreatePalette(&log);
    ASSERT_NE(pal, nullptr);
    gdi::SelectPalette(da, pal, 0);
    EXPECT_EQ(gdi::RealizePalette(da), 2u);
    EXPECT_EQ(gdi::DeleteObject(pal), 0);
    // Deleting the contexts ends the selections. Only after that can the palette and both bitmaps
    // be deleted, so this order matters.
    gdi::DeleteDC(da);
    gdi::DeleteDC(db);
    EXPECT_EQ(gdi::DeleteObject(pal), 1);
    EXPECT_EQ(gdi::DeleteObject(a), 1);
    EXPECT_EQ(gdi::DeleteObject(b), 1);
    log.palNumEntries = 0;
    EXPECT_EQ(gdi::CreatePalette(&log), nullptr);
    EXPECT_EQ(gdi::LiveObjectCount(), live);
}

} // namespace
