// Every served mode, format pair and path against tools/blit_oracle.py.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "image/blit/blend.h"
#include "image/blit/blend_rows.h"
#include "image/blit/blend_rules.h"
#include "tests/image/blit_test_image.h"

namespace {

// One line of the case file. The arrays s, d and e run in parallel: source pixel s[i] drawn over
// d[i] must give e[i].
struct BlitCase {
    std::string name;
    std::uint32_t mode = 0;
    // False selects the scaled path, which RunCase reaches with a mirrored size.
    bool unscaled = true;
    // The two formats, then the values that go into m_word1 and m_word0 of the parameters.
    std::uint32_t src = 0, dst = 0, word1 = 0, key = 0;
    std::vector<std::uint32_t> s, d, e;
    std::string Label() const {
        std::ostringstream out;
        out << name << " mode " << mode << (unscaled ? " unscaled " : " mirrored ") << src << "->" << dst << " word1 "
            << std::hex << word1 << " key " << key;
        return out.str();
    }
};

// Parses the file on first use and keeps the list for all tests. A file that cannot be opened
// gives an empty list, over which the loops below pass without checking anything; the coverage
// test's minimum count is what reports it.
const std::vector<BlitCase>& Cases() {
    static const std::vector<BlitCase> cases = [] {
        std::vector<BlitCase> out;
        std::ifstream in(IMAGE_FIXTURE_DIR "/blit_cases.txt");
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream fields(line);
            std::string tag, path;
            BlitCase c;
            std::size_t n = 0;
            // The formats and the pixel count are decimal, while word1 and the key are
            // hexadecimal, hence the switch there and back.
            fields >> tag >> c.name >> c.mode >> path >> c.src >> c.dst >> std::hex >> c.word1 >> c.key >> std::dec >>
                n;
            c.unscaled = path == "unscaled";
            for (std::size_t i = 0; i < n; ++i) {
                std::uint32_t s = 0, d = 0, e = 0;
                fields >> std::hex >> s >> d >> e;
                c.s.push_back(s);
                c.d.push_back(d);
                c.e.push_back(e);
            }
            // A short or malformed line leaves the stream failed, and the whole case is dropped
            // rather than kept with zero pixels.
            if (fields)
                out.push_back(std::move(c));
        }
        return out;
    }();
    return cases;
}

class BlitOracleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitImageLibrary(); }
};

TEST_F(BlitOracleTest, CaseFileCoversEveryModeAndPair) {
    const auto& cases = Cases();
    ASSERT_GT(cases.size(), 400u);
    // Indexed directly by a case's mode, so the file may only hold modes 0 to 5.
    std::set<std::uint32_t> pairs[6];
    // Packs a format pair into one number, so 1 to 9 becomes 1 * 16 + 9 = 25; formats below 16
    // cannot collide.
    for (const BlitCase& c : cases)
        pairs[c.mode].insert(c.src * 16 + c.dst);
    // These counts equal the sizes of the dispatch test's pair sets for modes 0 to 5 and have to
    // change with them.
    EXPECT_EQ(pairs[0].size(), 4u);
    EXPECT_EQ(pairs[1].size(), 35u);
    EXPECT_EQ(pairs[2].size(), 3u);
    EXPECT_EQ(pairs[3].size(), 4u);
    EXPECT_EQ(pairs[4].size(), 4u);
    EXPECT_EQ(pairs[5].size(), 3u);
}

// Lays the case's pixels out over a width x height rectangle at (1, 1) of a
// destination with a guard ring and a wider pitch; the source is exactly its
// own size. Pixel k of the rectangle (row-major) takes case pixel k mod N.
void RunCase(const BlitCase& c, std::int32_t width, std::int32_t height, std::int64_t pad) {
    const std::int32_t sb = static_cast<std::int32_t>(PixelFormatBytesPerPixel(c.src));
    const std::int32_t db = static_cast<std::int32_t>(PixelFormatBytesPerPixel(c.dst));
    CTestImage source(c.src, width, height, width * sb + pad);
    CTestImage dest(c.dst, width + 2, height + 2, (width + 2) * db + pad);
    if (!source.HasAlpha()) {
        ASSERT_EQ(source.SetColorKey(c.key), 1);
    }
    dest.FillBytes(0xA5);
    const std::size_t n = c.s.size();
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            const std::size_t k = static_cast<std::size_t>(y * width + x) % n;
            // A mirrored case stores each source row back to front, so that the mirrored draw puts
            // pixel k at place k again. At width 4, pixel 0 is stored in column 3. The expected
            // values then hold for both paths.
            source.Set(c.unscaled ? x : width - 1 - x, y, c.s[k]);
            dest.Set(x + 1, y + 1, c.d[k]);
        }
    // Taken after the pixels are laid out, so it also holds the guard ring and the row padding.
    std::vector<std::uint8_t> before = dest.Bytes();
    BltParams params;
    const POINT point{1, 1};
    // A negative width still draws from the point rightwards, so the rectangle stays at columns 1
    // to width and inside the guard ring.
    const SIZE mirrored{-width, height};
    params.SetSource(source.GetDesc(), nullptr);
    params.SetDest(dest.GetDesc(), &point, c.unscaled ? nullptr : &mirrored, 0);
    params.m_word0 = c.key;
    params.m_word1 = c.word1;
    ASSERT_EQ(BltBlend(&dest, static_cast<BltMode>(c.mode), &source, params), 1);
    EXPECT_EQ(source.m_held, 0);
    EXPECT_EQ(dest.m_held, 0);
    const std::vector<std::uint8_t> after = dest.Bytes();
    // Marks the destination bytes the blit may change; every other byte, padding included, must
    // match the earlier copy.
    std::vector<bool> inside(after.size(), false);
    for (std::int32_t y = 1; y <= height; ++y)
        for (std::int32_t x = 1; x <= width; ++x) {
            const std::size_t k = static_cast<std::size_t>((y - 1) * width + (x - 1)) % n;
            ASSERT_EQ(dest.Get(x, y), c.e[k])
                << "pixel " << k << std::hex << " source " << c.s[k] << " dest " << c.d[k];
            const std::size_t at = static_cast<std::size_t>(dest.At(x, y) - dest.At(0, 0));
            for (std::int32_t b = 0; b < db; ++b)
                inside[at + static_cast<std::size_t>(b)] = true;
        }
    for (std::size_t i = 0; i < after.size(); ++i)
        if (!inside[i]) {
            ASSERT_EQ(after[i], before[i]) << "byte " << i << " outside the rectangle written";
        }
}

// The scaled path once more at twice the width, so that the columns go
// through the sampler's table: destination columns 2i and 2i + 1 show source
// column i.
void RunDoubled(const BlitCase& c, std::int32_t width) {
    const std::int32_t height = 2;
    CTestImage source(c.src, width, height);
    CTestImage dest(c.dst, 2 * width + 2, height + 2);
    if (!source.HasAlpha()) {
        ASSERT_EQ(source.SetColorKey(c.key), 1);
    }
    dest.FillBytes(0x5A);
    const std::size_t n = c.s.size();
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            const std::size_t k = static_cast<std::size_t>(y * width + x) % n;
            source.Set(x, y, c.s[k]);
            // Both columns that will show source column x get the same starting pixel: x = 0 fills
            // columns 1 and 2, x = 3 fills 7 and 8.
            dest.Set(2 * x + 1, y + 1, c.d[k]);
            dest.Set(2 * x + 2, y + 1, c.d[k]);
        }
    BltParams params;
    const POINT point{1, 1};
    const SIZE doubled{2 * width, height};
    params.SetSource(source.GetDesc(), nullptr);
    params.SetDest(dest.GetDesc(), &point, &doubled, 0);
    params.m_word0 = c.key;
    params.m_word1 = c.word1;
    ASSERT_EQ(BltBlend(&dest, static_cast<BltMode>(c.mode), &source, params), 1);
    for (std::int32_t y = 0; y < height + 2; ++y)
        for (std::int32_t x = 0; x < 2 * width + 2; ++x) {
            const bool inside = x >= 1 && x <= 2 * width && y >= 1 && y <= height;
            if (!inside) {
                // Pixel (0, 0) belongs to the guard itself, so this compares every guard pixel
                // with the fill as that format reads it.
                ASSERT_EQ(dest.Get(x, y), dest.Get(0, 0)) << "guard " << x << "," << y;
                continue;
            }
            // Undoes the doubling: columns 1 and 2 give 0, columns 3 and 4 give 1.
            const std::size_t k = static_cast<std::size_t>((y - 1) * width + (x - 1) / 2) % n;
            ASSERT_EQ(dest.Get(x, y), c.e[k]) << "column " << x << std::hex << " source " << c.s[k];
        }
}

TEST_F(BlitOracleTest, ScaledPathThroughTheColumnTable) {
    for (const BlitCase& c : Cases()) {
        if (c.unscaled)
            continue;
        SCOPED_TRACE(c.Label());
        RunDoubled(c, static_cast<std::int32_t>(c.s.size()));
        // A fatal assertion returns only from the helper, so the loop has to check for it and stop
        // at the first failing case.
        if (HasFatalFailure())
            return;
    }
}

TEST_F(BlitOracleTest, OneRowOfEveryCase) {
    for (const BlitCase& c : Cases()) {
        SCOPED_TRACE(c.Label());
        // The width is the case's pixel count, so each listed pixel is drawn exactly once.
        RunCase(c, static_cast<std::int32_t>(c.s.size()), 1, 0);
        if (HasFatalFailure())
            return;
    }
}

void RunWidths() {
    for (const BlitCase& c : Cases()) {
        SCOPED_TRACE(c.Label());
        // Widths 1 to 9 reach every remainder of a four- or eight-pixel step; 16 is whole steps
        // only, and 19 is two eights and three left over.
        for (std::int32_t width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 19}) {
            SCOPED_TRACE(width);
            // Three rows with 12 spare bytes each show an advance by width instead of pitch.
            RunCase(c, width, 3, 12);
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

TEST_F(BlitOracleTest, WidthsOneToNineWithPaddedPitchesAndGuards) {
    RunWidths();
}

// Where the eight-pixel form is in use, the four-pixel form must give the
// same pixels.
TEST_F(BlitOracleTest, FourPixelKernelsWhereEightAreTheDefault) {
    // The returned value is kept to be put back at the end, and it decides whether the test
    // reports itself as skipped.
    const bool wide = SetWideRowKernels(true);
    SetWideRowKernels(false);
    RunWidths();
    // The setting outlives this test, so it is put back before the skip, which returns at once. A
    // fatal failure inside RunWidths leaves only that function, so this line is still reached.
    SetWideRowKernels(wide);
    if (!wide)
        GTEST_SKIP() << "no eight-pixel form on this processor";
}

// The per-pixel forms that builds without SSE2 run in place of the kernels.
TEST_F(BlitOracleTest, ScalarKernelFormsMatchTheOracle) {
    using namespace blit;
    for (const BlitCase& c : Cases()) {
        if (!c.unscaled || c.src != PixelFormat::A8R8G8B8 || c.mode < 2 || c.mode > 5)
            continue;
        SCOPED_TRACE(c.Label());
        for (std::size_t i = 0; i < c.s.size(); ++i) {
            const std::uint32_t s = c.s[i], d = c.d[i], sa = s >> 24;
            // Works out the alpha each mode blends with: mode 2 takes the source's own, mode 5
            // offsets it by word1, and modes 3 and 4 scale it by word1's low byte.
            const std::uint32_t a = c.mode == 2   ? sa
                                    : c.mode == 5 ? OffsetAlpha(sa, OffsetOf(c.word1))
                                                  : OpacityAlpha(sa, c.word1 & 0xFF);
            // The destination format picks the formula, since a destination with alpha needs its
            // own alpha blended as well.
            const std::uint32_t got = c.dst == PixelFormat::X8R8G8B8 ? OverOpaque(s, d, a) : KernelOverAlpha(s, d, a);
            ASSERT_EQ(got, c.e[i]) << std::hex << s << " over " << d;
        }
    }
    // The keyed form is compared for the pair without alpha on either side, with the key and
    // word1's low byte taken from the case.
    for (const BlitCase& c : Cases()) {
        if (!c.unscaled || c.mode != 3 || c.src != PixelFormat::X8R8G8B8 || c.dst != PixelFormat::X8R8G8B8)
            continue;
        for (std::size_t i = 0; i < c.s.size(); ++i)
            ASSERT_EQ(KernelKeyedOpacity(c.s[i], c.d[i], c.key, c.word1 & 0xFF), c.e[i]) << c.Label();
    }
}

// The expected values are 16320 / a rounded to the nearest integer, with 0 for a = 0 instead of a
// division. For example 16320 / 219 is about 74.52 and gives 75, where truncation would give 74.
TEST_F(BlitOracleTest, KernelReciprocalIsTheRoundedSingleQuotient) {
    using blit::KernelReciprocal;
    EXPECT_EQ(KernelReciprocal(0), 0u);
    EXPECT_EQ(KernelReciprocal(1), 16320u);
    EXPECT_EQ(KernelReciprocal(160), 102u);
    EXPECT_EQ(KernelReciprocal(219), 75u);
    EXPECT_EQ(KernelReciprocal(255), 64u);
    // 16320 / 128 = 127.5 exactly: the tie goes to the even 128.
    EXPECT_EQ(KernelReciprocal(128), 128u);
}

} // namespace
