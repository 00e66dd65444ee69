// One-image pixel operations: the worked values, the key tests, the block
// loops against the per-pixel rules, and the failures that change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "image/effects/pixel_ops.h"
#include "image/surface/pixel_op.h"
#include "tests/image/blit_test_image.h"

namespace {

// Checks ApplyPixelOp by putting known pixels into a test image, running one operation code with
// one 32-bit value, and reading back both the pixels and the 0 or 1 answer. Tables feed single
// pixels through ApplyOne, a random-data test compares whole buffers byte by byte with ByteRule,
// and a text fixture supplies further rows. The test image records its locks and can refuse one,
// so the failure test can show that storage stays as it was and locks are given back. The tests
// share no state, and the random ones use fixed seeds, so a failure repeats.
std::uint32_t Rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return 0xFF000000u | r << 16 | g << 8 | b;
}

// One pixel through ApplyPixelOp on a 1x1 image.
std::uint32_t ApplyOne(std::uint32_t format, std::int32_t op, std::uint32_t value, std::uint32_t pixel) {
    CTestImage image(format, 1, 1);
    image.Set(0, 0, pixel);
    // A null rectangle means the whole image. The answer is checked with EXPECT, not ASSERT, so
    // the pixel is still returned after a wrong answer; operations that should answer 0 can't go
    // through this helper.
    EXPECT_EQ(ApplyPixelOp(&image, op, value, nullptr), 1u);
    return image.Get(0, 0);
}

TEST(PixelOpTest, WorkedColourValues) {
    struct Case {
        std::int32_t m_op;
        std::uint32_t m_value;
        std::uint32_t m_in;
        std::uint32_t m_out;
    };
    // Traced rows: Add works per byte and saturates, so 0x20 + 0xF0 = 0x110 becomes 0xFF while
    // 0x80 + 0x10 gives alpha 0x90. Multiply rounds up: the low bytes 1 * 2 give (2 + 255) / 256 =
    // 1, not 0. Threshold includes its limit and keeps alpha: 0x90 >= 0x80 gives 0xFF, 0x5F < 0x60
    // gives 0, and 0x40 >= 0x40 gives 0xFF.
    const Case cases[] = {
        {PixelOp::Gray, 0, Rgb(255, 255, 255), Rgb(254, 254, 254)},
        {PixelOp::Gray, 0, Rgb(200, 100, 50), Rgb(124, 124, 124)},
        {PixelOp::Sepia, 0, Rgb(255, 255, 255), Rgb(255, 252, 214)},
        {PixelOp::Sepia, 0, 0x01000000u, 0x01140000u},
        {PixelOp::YuvBlend, 0x808080, Rgb(200, 100, 50), Rgb(200, 99, 50)},
        {PixelOp::YuvBlend, 0x8A8080, Rgb(100, 100, 100), Rgb(120, 119, 120)},
        {PixelOp::HsvAdjust, 0x808080, Rgb(200, 100, 50), Rgb(200, 100, 50)},
        {PixelOp::HsvAdjust, 0x008080, Rgb(200, 100, 50), Rgb(50, 150, 200)},
        {PixelOp::HsvAdjust, 0x800080, Rgb(200, 100, 50), Rgb(200, 200, 200)},
        {PixelOp::Invert, 0, Rgb(1, 2, 3) & 0x7FFFFFFFu, Rgb(254, 253, 252) & 0x7FFFFFFFu},
        {PixelOp::Threshold, 0x00806040, 0x11905F40u, 0x11FF00FFu},
        {PixelOp::Add, 0x10F01020, 0x80204050u, 0x90FF5070u},
        {PixelOp::Subtract, 0x10F01020, 0x80204050u, 0x70003030u},
        {PixelOp::Multiply, 0x80FF0001u, 0xFF80FF02u, 0x80800001u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ApplyOne(PixelFormat::A8R8G8B8, c.m_op, c.m_value, c.m_in), c.m_out)
            << "op " << c.m_op << " in " << std::hex << c.m_in;
}

TEST(PixelOpTest, A8Bytes) {
    struct Case {
        std::int32_t m_op;
        std::uint32_t m_value;
        std::uint32_t m_in;
        std::uint32_t m_out;
    };
    // On A8 only the top byte of the value counts: 0x40FFFFFF adds 64, so 10 becomes 74, and
    // 0x00FFFFFF multiplies by 0. The four colour operations leave the byte at 77 yet must still
    // answer 1, which ApplyOne checks.
    const Case cases[] = {
        {PixelOp::Add, 0x40FFFFFF, 10, 74},
        {PixelOp::Add, 0x40000000, 200, 255},
        {PixelOp::Subtract, 0x40FFFFFF, 10, 0},
        {PixelOp::Multiply, 0x80000000, 255, 128},
        {PixelOp::Multiply, 0x00FFFFFF, 255, 0},
        {PixelOp::Invert, 0, 30, 225},
        {PixelOp::Threshold, 0x80000000, 128, 255},
        {PixelOp::Threshold, 0x80000000, 127, 0},
        {PixelOp::Sepia, 0, 77, 77},
        {PixelOp::Gray, 0, 77, 77},
        {PixelOp::YuvBlend, 0, 77, 77},
        {PixelOp::HsvAdjust, 0, 77, 77},
        {PixelOp::FillKeyed, 0x9A123456, 77, 0x9A},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ApplyOne(PixelFormat::A8, c.m_op, c.m_value, c.m_in), c.m_out) << "op " << c.m_op;
}

TEST(PixelOpTest, AlphaLevelsWindow) {
    struct Case {
        std::uint32_t m_lo, m_hi, m_alpha, m_out;
    };
    // The value packs the upper limit in its high half and the lower one in its low half. Alpha at
    // or below the lower limit gives 0, even with the limits reversed: in 200..100, 150 gives 0
    // and 201 gives 255. Inside the window a plain truncated 255 * (a - lo) / (hi - lo) is not the
    // rule: for 199 in 100..200 it would give 252, and the table wants 253.
    const Case cases[] = {{100, 200, 100, 0}, {100, 200, 150, 127}, {100, 200, 199, 253}, {100, 200, 200, 255},
                          {100, 100, 100, 0}, {100, 100, 101, 255}, {0, 255, 254, 255},   {0, 1, 1, 255},
                          {200, 100, 150, 0}, {200, 100, 201, 255}, {0, 0, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(
            ApplyOne(PixelFormat::A8R8G8B8, PixelOp::AlphaLevels, c.m_hi << 16 | c.m_lo, c.m_alpha << 24 | 0x123456),
            c.m_out << 24 | 0x123456)
            << c.m_lo << ".." << c.m_hi << " a " << c.m_alpha;
    // On X8R8G8B8 it changes nothing and succeeds; on A8 it fails.
    EXPECT_EQ(ApplyOne(PixelFormat::X8R8G8B8, PixelOp::AlphaLevels, 200 << 16 | 100, 0x11223344), 0x11223344u);
    // This case calls ApplyPixelOp directly because ApplyOne expects an answer of 1. The byte 150
    // lies inside the window, so a wrongly applied ramp would show as a changed value.
    CTestImage a8(PixelFormat::A8, 1, 1);
    a8.Set(0, 0, 150);
    EXPECT_EQ(ApplyPixelOp(&a8, PixelOp::AlphaLevels, 200 << 16 | 100, nullptr), 0u);
    EXPECT_EQ(a8.Get(0, 0), 150u);
}

TEST(PixelOpTest, ColourKeyTests) {
    // Key 0xFF00FF00 (the default of a keyed image).
    const std::uint32_t keyed = 0xFF00FF00u, lowKeyed = 0x0000FF00u, other = 0xFF102030u;
    // The second flag tells how much of the pixel is compared with the key. 0x0000FF00 differs
    // from the key 0xFF00FF00 only in its top byte, so an operation that compares 32 bits changes
    // it, while one that compares the low 24 bits leaves it alone.
    struct Case {
        std::int32_t m_op;
        std::uint32_t m_value;
        bool m_keyedKept, m_lowKeyedKept;
    };
    const Case cases[] = {
        {PixelOp::Add, 0x00101010, true, false},
        {PixelOp::Subtract, 0x00101010, true, false},
        {PixelOp::Multiply, 0x00808080, true, false},
        {PixelOp::Sepia, 0, true, false},
        {PixelOp::Gray, 0, true, false},
        {PixelOp::Invert, 0, true, false},
        {PixelOp::Threshold, 0x00808080, true, true},
        {PixelOp::YuvBlend, 0x908080, true, true},
        {PixelOp::HsvAdjust, 0x408080, true, true},
        {PixelOp::FillKeyed, 0x00ABCDEF, true, true},
    };
    for (const Case& c : cases) {
        CTestImage image(PixelFormat::X8R8G8B8, 3, 1);
        // The table is only meaningful for this key, so the test stops here if the image starts
        // with a different one.
        ASSERT_EQ(image.GetColorKey(), 0xFF00FF00u);
        image.Set(0, 0, keyed);
        image.Set(1, 0, lowKeyed);
        image.Set(2, 0, other);
        ASSERT_EQ(ApplyPixelOp(&image, c.m_op, c.m_value, nullptr), 1u);
        EXPECT_EQ(image.Get(0, 0) == keyed, c.m_keyedKept) << "op " << c.m_op;
        EXPECT_EQ(image.Get(1, 0) == lowKeyed, c.m_lowKeyedKept) << "op " << c.m_op;
        // The unkeyed pixel has to change; otherwise an operation that did nothing would pass the
        // two checks above.
        EXPECT_NE(image.Get(2, 0), other) << "op " << c.m_op;
    }
    // X8R8G8B8: the X byte stays for the channel rules and becomes 255 for
    // the 24-bit-key ones.
    EXPECT_EQ(ApplyOne(PixelFormat::X8R8G8B8, PixelOp::Add, 0xFF010101, 0x12102030), 0x12112131u);
    EXPECT_EQ(ApplyOne(PixelFormat::X8R8G8B8, PixelOp::Threshold, 0x00808080, 0x12FF0000), 0xFFFF0000u);
    EXPECT_EQ(ApplyOne(PixelFormat::X8R8G8B8, PixelOp::YuvBlend, 0x808080, 0x12000000), 0xFF000000u);
    EXPECT_EQ(ApplyOne(PixelFormat::X8R8G8B8, PixelOp::FillKeyed, 0x00ABCDEF, 0x12000000), 0xFFABCDEFu);
    // A8R8G8B8: only all-zero pixels are left by sepia, grey and invert.
    EXPECT_EQ(ApplyOne(PixelFormat::A8R8G8B8, PixelOp::Invert, 0, 0), 0u);
    // Sepia turns 0x01000000 into 0x01140000 in the worked table, so a result of 0 here shows that
    // the pixel was skipped and not computed.
    EXPECT_EQ(ApplyOne(PixelFormat::A8R8G8B8, PixelOp::Sepia, 0, 0), 0u);
    // This pixel is not all zero, but the grey of black is black and alpha is kept, so the result
    // equals the input.
    EXPECT_EQ(ApplyOne(PixelFormat::A8R8G8B8, PixelOp::Gray, 0, 0x01000000), 0x01000000u);
}

// Per-pixel forms of the byte rules, written out independently of the block
// loops.
std::uint32_t ByteRule(std::int32_t op, std::uint32_t p, std::uint32_t c) {
    // Covers the three byte operations that use a value. Invert has no case and would fall into
    // the multiply branch, so the caller must handle it before coming here.
    switch (op) {
    case PixelOp::Add:
        return std::min(p + c, 255u);
    case PixelOp::Subtract:
        // The operands are unsigned, so without the comparison 10 - 64 would wrap to a huge number
        // instead of stopping at 0.
        return p >= c ? p - c : 0;
    default:
        // Adding 255 before the division rounds up, which keeps full scale intact: 255 * 255 + 255
        // = 65280, and 65280 / 256 = 255.
        return (p * c + 255) / 256;
    }
}

TEST(PixelOpTest, BlockLoopsMatchPerPixelRulesAndKeepGuards) {
    std::mt19937 rng(7);
    // The four bytes all differ, so a channel that picked up its neighbour's byte would give wrong
    // results.
    const std::uint32_t value = 0x9C3F80E1u;
    for (std::uint32_t format : {PixelFormat::A8, PixelFormat::A8R8G8B8}) {
        const std::int32_t bpp = format == PixelFormat::A8 ? 1 : 4;
        for (std::int32_t op : {PixelOp::Add, PixelOp::Subtract, PixelOp::Multiply, PixelOp::Invert}) {
            // Widths 1 to 19 make rows of 1 to 19 bytes on A8 and 4 to 76 bytes on the 32-bit
            // format, so a loop working in blocks meets many different leftover lengths. The odd
            // padding of 5 also shifts the alignment from row to row.
            for (std::int32_t w = 1; w <= 19; ++w) {
                // Guards: a frame of one pixel and a padded pitch.
                CTestImage image(format, w + 2, 4, (w + 2) * bpp + 5);
                // The buffer covers the row padding too, so stray writes past the last pixel are
                // caught along with those into the one-pixel frame.
                std::vector<std::uint8_t> bytes(image.Bytes().size());
                for (auto& b : bytes)
                    b = static_cast<std::uint8_t>(rng());
                std::copy(bytes.begin(), bytes.end(), image.At(0, 0));
                const RECT rect{1, 1, 1 + w, 3};
                ASSERT_EQ(ApplyPixelOp(&image, op, value, &rect), 1u);
                const std::vector<std::uint8_t> after = image.Bytes();
                const std::int64_t pitch = (w + 2) * bpp + 5;
                for (std::size_t i = 0; i < bytes.size(); ++i) {
                    const std::int64_t y = static_cast<std::int64_t>(i) / pitch;
                    // Padding starts at byte (w + 2) * bpp, so its bytes get an x of w + 2 or more
                    // and count as outside the rectangle.
                    const std::int64_t x = (static_cast<std::int64_t>(i) % pitch) / bpp;
                    const int ch = static_cast<int>((static_cast<std::int64_t>(i) % pitch) % bpp);
                    const bool inside = y >= 1 && y < 3 && x >= 1 && x < 1 + w;
                    std::uint32_t want = bytes[i];
                    if (inside) {
                        // Byte 0 of a 32-bit pixel is blue and byte 3 is alpha, so channel ch uses
                        // bits 8 * ch and up of the value: 0xE1, 0x80, 0x3F, 0x9C in turn. A8
                        // takes the top byte, 0x9C.
                        const std::uint32_t c = format == PixelFormat::A8 ? value >> 24 : (value >> (8 * ch)) & 0xFF;
                        if (op == PixelOp::Invert)
                            want = (format == PixelFormat::A8 || ch < 3) ? 255 - want : want;
                        else
                            want = ByteRule(op, want, c);
                    }
                    // Invert leaves an all-zero 32-bit pixel alone, which a single byte can't
                    // reveal. The whole pixel is therefore rebuilt from the bytes saved before the
                    // call, starting at its first byte i - ch, and the expected byte goes back to
                    // the original if the sum is 0. A8 has no such exception: 0 becomes 255.
                    if (op == PixelOp::Invert && inside && format != PixelFormat::A8) {
                        std::uint32_t px = 0;
                        const std::size_t base = i - ch;
                        for (int k = 0; k < 4; ++k)
                            px |= static_cast<std::uint32_t>(bytes[base + k]) << (8 * k);
                        if (px == 0)
                            want = bytes[i];
                    }
                    ASSERT_EQ(after[i], want) << "format " << format << " op " << op << " w " << w << " byte " << i;
                }
            }
        }
    }
}

// Restoring depends on the data: on A8R8G8B8 the pixel 0x00FFFFFF inverts to 0, which the second
// pass then skips. A new seed or size must not produce such a pixel.
TEST(PixelOpTest, InvertTwiceRestores) {
    std::mt19937 rng(3);
    for (std::uint32_t format : {PixelFormat::A8, PixelFormat::X8R8G8B8, PixelFormat::A8R8G8B8}) {
        CTestImage image(format, 13, 5);
        for (std::int32_t y = 0; y < 5; ++y)
            for (std::int32_t x = 0; x < 13; ++x)
                image.Set(x, y, static_cast<std::uint32_t>(rng()));
        const auto before = image.Bytes();
        ASSERT_EQ(ApplyPixelOp(&image, PixelOp::Invert, 0, nullptr), 1u);
        // Without this check an Invert that did nothing would pass the final comparison.
        EXPECT_NE(image.Bytes(), before);
        ASSERT_EQ(ApplyPixelOp(&image, PixelOp::Invert, 0, nullptr), 1u);
        EXPECT_EQ(image.Bytes(), before);
    }
}

TEST(PixelOpTest, FailuresChangeNothing) {
    CTestImage image(PixelFormat::A8R8G8B8, 4, 4);
    // Adding 0x10 to 0x5A would give 0x6A, so a write by one of the refused Add calls would be
    // visible.
    image.FillBytes(0x5A);
    const auto before = image.Bytes();
    // Codes outside 1..13 never reach the image.
    for (std::int32_t op : {0, 14, -1})
        EXPECT_EQ(ApplyPixelOp(&image, op, 0x10101010, nullptr), 0u) << op;
    EXPECT_EQ(image.m_lockCalls, 0);
    EXPECT_EQ(ApplyPixelOp(nullptr, PixelOp::Add, 0, nullptr), 0u);
    // A rectangle outside the image.
    const RECT outside{10, 10, 12, 12};
    EXPECT_EQ(ApplyPixelOp(&image, PixelOp::Add, 0x10101010, &outside), 0u);
    // A refused lock.
    image.m_refuse = true;
    EXPECT_EQ(ApplyPixelOp(&image, PixelOp::Add, 0x10101010, nullptr), 0u);
    image.m_refuse = false;
    // The image is not refilled between the calls, so this one comparison covers every failure
    // above that was given it.
    EXPECT_EQ(image.Bytes(), before);
    EXPECT_EQ(image.m_held, 0);

    // Formats served only by the fill: locked and unlocked, answer 0.
    for (std::uint32_t format :
         {PixelFormat::R5G6B5, PixelFormat::X4R4G4B4, PixelFormat::A4R4G4B4, PixelFormat::B8G8R8}) {
        std::vector<std::string> log;
        CTestImage other(format, 3, 3, 0, &log, "i");
        other.FillBytes(0x33);
        const auto otherBefore = other.Bytes();
        for (std::int32_t op = 1; op <= 11; ++op)
            EXPECT_EQ(ApplyPixelOp(&other, op, 0x80808080, nullptr), 0u) << format << " op " << op;
        EXPECT_EQ(other.Bytes(), otherBefore);
        EXPECT_EQ(other.m_held, 0);
        // Eleven codes, each with one lock and one unlock, make 22 entries. An early return before
        // the lock would leave fewer.
        EXPECT_EQ(log.size(), 22u);
    }
}

TEST(PixelOpTest, RectangleAndClipBoundTheChange) {
    CTestImage image(PixelFormat::X8R8G8B8, 6, 4);
    for (std::int32_t y = 0; y < 4; ++y)
        for (std::int32_t x = 0; x < 6; ++x)
            image.Set(x, y, Rgb(10, 20, 30));
    // Cut to the 6x4 image this becomes columns 2 to 5 and rows 1 and 2, so 8 of the 24 pixels
    // change.
    const RECT rect{2, 1, 9, 3}; // runs past the right edge
    ASSERT_EQ(ApplyPixelOp(&image, PixelOp::Add, 0x00010101, &rect), 1u);
    for (std::int32_t y = 0; y < 4; ++y)
        for (std::int32_t x = 0; x < 6; ++x)
            EXPECT_EQ(image.Get(x, y), x >= 2 && y >= 1 && y < 3 ? Rgb(11, 21, 31) : Rgb(10, 20, 30)) << x << "," << y;
}

// Each line of the oracle's file is one row of pixels through one code.
TEST(PixelOpTest, OracleCases) {
    std::ifstream in(IMAGE_FIXTURE_DIR "/pixel_op_cases.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    std::size_t lines = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string tag;
        std::int32_t op = 0;
        std::uint32_t format = 0, value = 0;
        std::size_t n = 0;
        fields >> tag;
        if (tag != "pixelop")
            continue;
        // Only the value is hexadecimal. Without the switch back to decimal a count of 16 would be
        // read as 22. Operation and format are plain numbers, so renumbering either set of codes
        // invalidates the fixture.
        fields >> op >> format >> std::hex >> value >> std::dec >> n;
        ASSERT_TRUE(fields && n > 0) << line;
        std::vector<std::uint32_t> ins(n), outs(n);
        for (std::size_t i = 0; i < n; ++i)
            fields >> std::hex >> ins[i] >> outs[i];
        // A row with fewer pairs than its count promises leaves the stream failed and stops the
        // test before half-read pixels are used.
        ASSERT_TRUE(fields) << line;
        CTestImage image(format, static_cast<std::int32_t>(n), 1);
        for (std::size_t i = 0; i < n; ++i)
            image.Set(static_cast<std::int32_t>(i), 0, ins[i]);
        ASSERT_EQ(ApplyPixelOp(&image, op, value, nullptr), 1u) << line;
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_EQ(image.Get(static_cast<std::int32_t>(i), 0), outs[i])
                << "op " << op << " format " << format << " value " << std::hex << value << " in " << ins[i];
        ++lines;
    }
    // A fixture that is empty, cut short or tagged differently would otherwise pass without
    // checking much; rows are counted only after their pixels were compared.
    EXPECT_GT(lines, 300u);
}

} // namespace
