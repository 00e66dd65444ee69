// Mosaic and binomial blur: the oracle's images (the blur by its weighted
// sums), the worked rows, the parameters that change nothing, the refused
// orders, the working memory and the bytes around the rectangle.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "image/effects/mosaic_blur.h"
#include "image/surface/pixel_op.h"
#include "tests/image/blit_test_image.h"

namespace {

// Packs the two parameters of an operation into one word, horizontal in the low half and vertical
// in the high half. The masks keep a negative value inside its own half: Halves(-1, 3) gives
// 0x0003FFFF, where an unmasked -1 would overwrite the 3 with its sign bits.
std::uint32_t Halves(std::int32_t low, std::int32_t high) {
    return (static_cast<std::uint32_t>(high) & 0xFFFFu) << 16 | (static_cast<std::uint32_t>(low) & 0xFFFFu);
}

void SetRow(CTestImage& image, const std::vector<std::uint32_t>& row) {
    for (std::size_t i = 0; i < row.size(); ++i)
        image.Set(static_cast<std::int32_t>(i), 0, row[i]);
}

std::vector<std::uint32_t> GetRow(CTestImage& image, std::size_t n) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(image.Get(static_cast<std::int32_t>(i), 0));
    return out;
}

// Each line: an image, a rectangle, the orders or block sizes, the pixels
// before and after (those outside the rectangle unchanged).
TEST(MosaicBlurTest, OracleImages) {
    std::ifstream in(IMAGE_FIXTURE_DIR "/blur_cases.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    std::size_t cases = 0;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string tag;
        f >> tag;
        if (tag != "blur" && tag != "mosaic")
            continue;
        std::uint32_t format;
        std::int32_t w, h, bw, bh;
        RECT rect;
        // These fields are decimal and must be read before std::hex, which stays set on the
        // stream. The next line gets a new stream and so starts in decimal again.
        f >> format >> w >> h >> rect.left >> rect.top >> rect.right >> rect.bottom >> bw >> bh;
        // Checked before w and h are used to size the vectors, so a malformed line stops here.
        ASSERT_TRUE(f) << line;
        std::vector<std::uint32_t> before(static_cast<std::size_t>(w * h)), after(before.size());
        for (auto& v : before)
            f >> std::hex >> v;
        for (auto& v : after)
            f >> std::hex >> v;
        ASSERT_TRUE(f) << line;
        CTestImage image(format, w, h);
        for (std::int32_t y = 0; y < h; ++y)
            for (std::int32_t x = 0; x < w; ++x)
                image.Set(x, y, before[static_cast<std::size_t>(y * w + x)]);
        const std::int32_t op = tag == "blur" ? PixelOp::Blur : PixelOp::Mosaic;
        ASSERT_EQ(ApplyPixelOp(&image, op, Halves(bw, bh), &rect), 1u) << line.substr(0, 40);
        for (std::int32_t y = 0; y < h; ++y)
            for (std::int32_t x = 0; x < w; ++x)
                ASSERT_EQ(image.Get(x, y), after[static_cast<std::size_t>(y * w + x)])
                    << tag << " format " << format << " orders " << bw << "," << bh << " at " << x << "," << y;
        ++cases;
    }
    // Without this count, a file whose tags no longer match would pass with nothing tested.
    EXPECT_GE(cases, 50u);
}

// A mosaic block takes the value of one of its pixels, the one at half the block size, and not the
// mean. Size 2 on 1 2 3 4 5 picks 2 and 4, and the last block holds just the 5. Size 3 picks 2
// from 1 2 3, and 5 from the cut block 4 5.
TEST(MosaicBlurTest, WorkedRows) {
    struct Case {
        std::uint32_t m_op;
        std::int32_t m_bw, m_bh;
        std::vector<std::uint32_t> m_in, m_out;
    };
    // A blur of order n weighs n + 1 pixels by the binomial row, rounds to nearest and repeats the
    // edge pixel. Order 2 has weights 1 2 1 over 4: a lone 255 gives 63.75, so 64, beside it and
    // 127.5, so 128, in place. At the right edge it counts as its own neighbour: (2 * 255 + 255) /
    // 4 = 191. Order 1 weighs a pixel with the one on its left, so 255 spreads to the right: (0 +
    // 255) / 2 and (255 + 0) / 2 both give 128.
    const Case cases[] = {
        {PixelOp::Mosaic, 2, 1, {1, 2, 3, 4, 5}, {2, 2, 4, 4, 5}},
        {PixelOp::Mosaic, 1, 1, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
        {PixelOp::Mosaic, 3, 0, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
        {PixelOp::Mosaic, 3, 1, {1, 2, 3, 4, 5}, {2, 2, 2, 5, 5}},
        {PixelOp::Blur, 2, 0, {0, 0, 255, 0, 0}, {0, 64, 128, 64, 0}},
        {PixelOp::Blur, 2, 0, {0, 0, 0, 0, 255}, {0, 0, 0, 64, 191}},
        // Vertical orders on a single row see the row itself above and below.
        {PixelOp::Blur, 0, 5, {0, 7, 255, 0, 9}, {0, 7, 255, 0, 9}},
        {PixelOp::Blur, 1, 0, {0, 255, 0, 100, 0}, {0, 128, 128, 50, 50}},
    };
    for (const Case& c : cases) {
        CTestImage a8(PixelFormat::A8, 5, 1);
        SetRow(a8, c.m_in);
        ASSERT_EQ(ApplyPixelOp(&a8, static_cast<std::int32_t>(c.m_op), Halves(c.m_bw, c.m_bh), nullptr), 1u);
        EXPECT_EQ(GetRow(a8, 5), c.m_out) << c.m_op << " " << c.m_bw << "," << c.m_bh;
        // The same row in each byte of a 32-bit image.
        CTestImage argb(PixelFormat::A8R8G8B8, 5, 1);
        std::vector<std::uint32_t> wide, expected;
        for (std::size_t i = 0; i < 5; ++i) {
            // Repeats the value in the four bytes, so 64 becomes 0x40404040. A carry or a mix-up
            // between channels would break the pattern.
            wide.push_back(c.m_in[i] * 0x01010101u);
            expected.push_back(c.m_out[i] * 0x01010101u);
        }
        SetRow(argb, wide);
        ASSERT_EQ(ApplyPixelOp(&argb, static_cast<std::int32_t>(c.m_op), Halves(c.m_bw, c.m_bh), nullptr), 1u);
        EXPECT_EQ(GetRow(argb, 5), expected) << c.m_op << " " << c.m_bw << "," << c.m_bh;
    }
}

TEST(MosaicBlurTest, ColumnMosaicAndBlur) {
    CTestImage image(PixelFormat::A8, 1, 5);
    const std::uint32_t in[] = {0, 0, 255, 0, 0};
    for (std::int32_t y = 0; y < 5; ++y)
        image.Set(0, y, in[y]);
    ASSERT_EQ(ApplyPixelOp(&image, PixelOp::Blur, Halves(0, 2), nullptr), 1u);
    const std::uint32_t blurred[] = {0, 64, 128, 64, 0};
    for (std::int32_t y = 0; y < 5; ++y)
        EXPECT_EQ(image.Get(0, y), blurred[y]) << y;
    ASSERT_EQ(ApplyPixelOp(&image, PixelOp::Mosaic, Halves(1, 2), nullptr), 1u);
    // The column is now 0 64 128 64 0, and each block of two rows shows its second row: 64, 64,
    // then the single 0. Means would have given 32 and 96.
    const std::uint32_t blocks[] = {64, 64, 64, 64, 0};
    for (std::int32_t y = 0; y < 5; ++y)
        EXPECT_EQ(image.Get(0, y), blocks[y]) << y;
}

// Parameters that ask for no work answer 1, orders summing to 24 or more
// answer 0; neither changes the image.
TEST(MosaicBlurTest, ParametersThatChangeNothing) {
    struct Case {
        std::uint32_t m_op;
        std::int32_t m_bw, m_bh;
        std::uint32_t m_result;
    };
    // The halves are read as signed 16-bit numbers, and a negative order ends the blur before the
    // limit is tested: -1 with 30 answers 1 although the sum is 29. For the mosaic, a zero or
    // negative size on either axis leaves nothing to do, as does 1 x 1.
    const Case cases[] = {
        {PixelOp::Blur, 0, 0, 1},        {PixelOp::Blur, -1, 3, 1},    {PixelOp::Blur, 3, -1, 1},
        {PixelOp::Blur, -1, 30, 1},      {PixelOp::Blur, 12, 12, 0},   {PixelOp::Blur, 24, 0, 0},
        {PixelOp::Blur, 0, 24, 0},       {PixelOp::Blur, 32767, 1, 0}, {PixelOp::Mosaic, 1, 1, 1},
        {PixelOp::Mosaic, 3, 0, 1},      {PixelOp::Mosaic, 0, 3, 1},   {PixelOp::Mosaic, -4, 8, 1},
        {PixelOp::Mosaic, 8, -32768, 1},
    };
    std::mt19937 rng(7);
    for (std::uint32_t format : {PixelFormat::A8, PixelFormat::X8R8G8B8, PixelFormat::A8R8G8B8})
        for (const Case& c : cases) {
            CTestImage image(format, 6, 5);
            for (std::int32_t y = 0; y < 5; ++y)
                for (std::int32_t x = 0; x < 6; ++x)
                    image.Set(x, y, rng());
            const auto before = image.Bytes();
            EXPECT_EQ(ApplyPixelOp(&image, static_cast<std::int32_t>(c.m_op), Halves(c.m_bw, c.m_bh), nullptr),
                      c.m_result)
                << format << " " << c.m_op << " " << c.m_bw << "," << c.m_bh;
            EXPECT_EQ(image.Bytes(), before);
            // Locks are balanced on the refused and the empty paths too.
            EXPECT_EQ(image.m_held, 0);
        }
}

// A one-pixel rectangle and a one-colour rectangle keep their values under
// any orders that run; the X8R8G8B8 fourth byte becomes 255.
TEST(MosaicBlurTest, FlatAreasKeepTheirValues) {
    // The last four pairs sum to 23, the largest total that still runs.
    const std::int32_t orders[][2] = {{1, 0}, {0, 1}, {2, 2}, {5, 3}, {11, 12}, {23, 0}, {0, 23}, {7, 16}};
    for (const auto& o : orders) {
        CTestImage one(PixelFormat::A8R8G8B8, 3, 3);
        // The pixels around hold 0x11, so a blur that read past the rectangle would pull the
        // centre towards it. The edge repeated is that of the rectangle, not of the image.
        one.FillBytes(0x11);
        one.Set(1, 1, 0x8C3A77F1u);
        const RECT centre{1, 1, 2, 2};
        ASSERT_EQ(ApplyPixelOp(&one, PixelOp::Blur, Halves(o[0], o[1]), &centre), 1u);
        EXPECT_EQ(one.Get(1, 1), 0x8C3A77F1u);
        EXPECT_EQ(one.Get(0, 0), 0x11111111u);

        // The colour is the same throughout while the fourth byte alternates between 0x00 and
        // 0x7F. Blurring that byte would give something in between, so 255 shows that it is set
        // and not computed.
        CTestImage flat(PixelFormat::X8R8G8B8, 9, 7);
        for (std::int32_t y = 0; y < 7; ++y)
            for (std::int32_t x = 0; x < 9; ++x)
                flat.Set(x, y, (x + y) % 2 ? 0x00D2690Fu : 0x7FD2690Fu);
        ASSERT_EQ(ApplyPixelOp(&flat, PixelOp::Blur, Halves(o[0], o[1]), nullptr), 1u);
        for (std::int32_t y = 0; y < 7; ++y)
            for (std::int32_t x = 0; x < 9; ++x)
                ASSERT_EQ(flat.Get(x, y), 0xFFD2690Fu) << o[0] << "," << o[1] << " at " << x << "," << y;
    }
}

// Only the clipped rectangle changes; padding bytes between rows and the
// pixels around stay as they were.
TEST(MosaicBlurTest, GuardBytesAroundTheRectangle) {
    for (std::uint32_t op : {PixelOp::Blur, PixelOp::Mosaic})
        for (std::uint32_t format : {PixelFormat::A8, PixelFormat::A8R8G8B8}) {
            const std::int32_t bpp = format == PixelFormat::A8 ? 1 : 4;
            // Five padding bytes per row give pitches of 16 and 49; with 49, the 32-bit rows do
            // not start on multiples of 4.
            const std::int64_t pitch = 11 * bpp + 5;
            CTestImage image(format, 11, 9, pitch);
            std::mt19937 rng(op * 31 + format);
            auto bytes = image.Bytes();
            for (auto& b : bytes)
                b = static_cast<std::uint8_t>(rng());
            // Copies the whole buffer, so the padding gets random bytes as well and a stray write
            // there shows up.
            std::memcpy(image.At(0, 0), bytes.data(), bytes.size());
            const RECT clip{2, 1, 9, 8};
            image.SetClipRect(&clip);
            ASSERT_EQ(ApplyPixelOp(&image, static_cast<std::int32_t>(op), Halves(3, 2), nullptr), 1u);
            const auto after = image.Bytes();
            std::size_t changed = 0;
            for (std::size_t i = 0; i < after.size(); ++i) {
                // Turns a byte index into a row and a byte column. With pitch 49, byte 60 is row
                // 1, column 11, which lies inside the clip's columns 8 to 35.
                const std::int64_t y = static_cast<std::int64_t>(i) / pitch,
                                   column = static_cast<std::int64_t>(i) % pitch;
                const bool inside = y >= 1 && y < 8 && column >= 2 * bpp && column < 9 * bpp;
                if (!inside) {
                    ASSERT_EQ(after[i], bytes[i]) << "op " << op << " byte " << i;
                }
                changed += after[i] != bytes[i];
            }
            // Makes sure the operation did something. In the A8 mosaic the 7 x 7 area has 12
            // blocks, each leaving one pixel as it was, so at most 37 bytes can change.
            EXPECT_GT(changed, 20u);
        }
}

// The allocation functions are passed without a context, so their counts live here; the test sets
// them to zero before each part.
std::size_t g_allocations = 0;
std::size_t g_releases = 0;
std::size_t g_lastBytes = 0;
void* CountingAllocate(std::size_t bytes) {
    ++g_allocations;
    g_lastBytes = bytes;
    return std::malloc(bytes);
}
void CountingRelease(void* block) {
    ++g_releases;
    std::free(block);
}
// Counts the attempt before failing, so a refused allocation can be told from one that was not
// asked for.
void* FailingAllocate(std::size_t) {
    ++g_allocations;
    return nullptr;
}

// The blur takes one block per call; without it the call fails and the
// image is unchanged.
TEST(MosaicBlurTest, BlurMemoryIsOneBlockPerCall) {
    CTestImage image(PixelFormat::X8R8G8B8, 13, 6);
    std::mt19937 rng(3);
    for (std::int32_t y = 0; y < 6; ++y)
        for (std::int32_t x = 0; x < 13; ++x)
            image.Set(x, y, rng());
    const auto before = image.Bytes();
    // BlurWorker is called directly, past the locking that ApplyPixelOp does. The record describes
    // the locked pixels, so the lock is held until the last call is done.
    ASSERT_TRUE(image.Lock());
    BltParams record;
    record.SetSource(image.GetDesc(), nullptr);
    record.m_word0 = Halves(4, 3);

    g_allocations = g_releases = 0;
    // The block is requested before any pixel is written, and a null block is not handed to the
    // release function.
    EXPECT_EQ(BlurWorker(PixelFormat::X8R8G8B8, record, BlurMemory{FailingAllocate, CountingRelease}), 0u);
    EXPECT_EQ(g_allocations, 1u);
    EXPECT_EQ(g_releases, 0u);
    EXPECT_EQ(image.Bytes(), before);

    g_allocations = g_releases = 0;
    EXPECT_EQ(BlurWorker(PixelFormat::X8R8G8B8, record, BlurMemory{CountingAllocate, CountingRelease}), 1u);
    EXPECT_EQ(g_allocations, 1u);
    EXPECT_EQ(g_releases, 1u);
    EXPECT_GT(g_lastBytes, 0u);
    EXPECT_NE(image.Bytes(), before);

    // Work that is refused or empty takes no memory.
    g_allocations = 0;
    // 20 + 4 is 24, the first sum that is refused; orders 0 and 0 succeed with no work. The count
    // is read after both calls.
    record.m_word0 = Halves(20, 4);
    EXPECT_EQ(BlurWorker(PixelFormat::X8R8G8B8, record, BlurMemory{CountingAllocate, CountingRelease}), 0u);
    record.m_word0 = Halves(0, 0);
    EXPECT_EQ(BlurWorker(PixelFormat::X8R8G8B8, record, BlurMemory{CountingAllocate, CountingRelease}), 1u);
    EXPECT_EQ(g_allocations, 0u);
    image.Unlock();
}

TEST(MosaicBlurTest, UnservedFormatsAndFailedLocks) {
    for (std::uint32_t format : {PixelFormat::R5G6B5, PixelFormat::A8L8, PixelFormat::B8G8R8}) {
        CTestImage image(format, 4, 4);
        image.FillBytes(0x5C);
        EXPECT_EQ(ApplyPixelOp(&image, PixelOp::Blur, Halves(1, 1), nullptr), 0u);
        EXPECT_EQ(ApplyPixelOp(&image, PixelOp::Mosaic, Halves(2, 2), nullptr), 0u);
        EXPECT_EQ(image.Bytes(), std::vector<std::uint8_t>(image.Bytes().size(), 0x5C));
        EXPECT_EQ(image.m_held, 0);
    }
    CTestImage refused(PixelFormat::A8R8G8B8, 4, 4);
    // Format and orders are ones that run elsewhere, so the 0 can come from the refused lock
    // alone.
    refused.m_refuse = true;
    EXPECT_EQ(ApplyPixelOp(&refused, PixelOp::Blur, Halves(1, 1), nullptr), 0u);
    EXPECT_EQ(ApplyPixelOp(&refused, PixelOp::Mosaic, Halves(2, 2), nullptr), 0u);
    // A rectangle beyond the image fails the preparation.
    CTestImage image(PixelFormat::A8R8G8B8, 4, 4);
    const RECT beyond{9, 0, 12, 4};
    EXPECT_EQ(ApplyPixelOp(&image, PixelOp::Blur, Halves(1, 1), &beyond), 0u);
    EXPECT_EQ(ApplyPixelOp(&image, PixelOp::Mosaic, Halves(2, 2), &beyond), 0u);
}

} // namespace
