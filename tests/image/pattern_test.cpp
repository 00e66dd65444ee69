// The pattern modes 9 to 14: stripe order, random pixels and runs predicted
// by a second generator, the sine-wave shifts, the four format pairs and the
// pixels around the rectangle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "image/blit/blend.h"
#include "image/effects/patterns.h"
#include "tests/image/blit_test_image.h"

namespace {

// Runs the pattern blits through BltBlend and checks them against a model that names the source
// pixel behind each destination pixel. A Scene fills a source and a destination with repeatable
// noise, snapshots the destination, performs one blend and compares the whole destination with a
// Map supplied by the test. The random modes draw from the shared ImageRandom, so their tests seed
// it before the blend and replay the draws on a second CMersenneTwister. The lock test uses bare
// CTestImages that write to a common log, and the last test compares four direct entry points with
// the dispatcher.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

struct FormatPair {
    std::uint32_t from, to;
};
constexpr FormatPair kPairs[] = {{1, 1}, {1, 9}, {8, 8}, {9, 9}, {8, 9}, {9, 8}};

// What one copied pixel becomes.
std::uint32_t Copied(FormatPair p, std::uint32_t s, std::uint32_t d) {
    // The scene masks format 1 pixels to one byte, so s fits the top byte without spilling. Into
    // format 9 it replaces that byte and keeps the destination's colour: s 0x80 over d 0x11223344
    // gives 0x80223344.
    if (p.from == 1)
        return p.to == 1 ? s : (d & 0x00FFFFFFu) | s << 24;
    // Equal formats copy all 32 bits. Between 8 and 9 the fourth byte is forced to 0xFF in both
    // directions, so s 0x12345678 arrives as 0xFF345678.
    return p.from == p.to ? s : (s & 0x00FFFFFFu) | 0xFF000000u;
}

using Map = std::function<std::optional<std::pair<std::int32_t, std::int32_t>>(std::int32_t, std::int32_t)>;

// A W x H rectangle at (1, 2) of a padded source, drawn at (3, 2) of a
// destination with a guard of untouched pixels on every side.
class Scene {
public:
    // The destination has 3 columns to the left and right, 2 rows above and 3 below the drawn
    // rectangle. The last size argument exceeds four bytes per pixel by 5 for the source and by 3
    // for the destination, which makes code that assumes tightly packed rows miss its pixels.
    Scene(FormatPair pair, std::int32_t w, std::int32_t h)
        : m_pair(pair), m_w(w), m_h(h), m_source(pair.from, w + 3, h + 4, (w + 3) * 4 + 5),
          m_dest(pair.to, w + 6, h + 5, (w + 6) * 4 + 3) {
        // The seed depends on just the pair and the size, so two scenes built alike hold the same
        // pixels. EntryPoints relies on this when it compares two destinations.
        std::uint32_t seed = 0x9E3779B9u * (pair.from * 16 + pair.to) + static_cast<std::uint32_t>(w * 131 + h);
        // The unsigned arithmetic wraps modulo 2^32. The low byte runs through 256 different
        // values before it repeats, so even one-byte images rarely hide a pixel copied from the
        // wrong place.
        const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
        const std::uint32_t sourceMask = pair.from == 1 ? 0xFFu : 0xFFFFFFFFu;
        const std::uint32_t destMask = pair.to == 1 ? 0xFFu : 0xFFFFFFFFu;
        for (std::int32_t y = 0; y < h + 4; ++y)
            for (std::int32_t x = 0; x < w + 3; ++x)
                m_source.Set(x, y, next() & sourceMask);
        for (std::int32_t y = 0; y < h + 5; ++y)
            for (std::int32_t x = 0; x < w + 6; ++x)
                m_dest.Set(x, y, next() & destMask);
        // This has to follow the fill and precede any blend, because Expect treats it as the
        // untouched state.
        m_before = Snapshot();
    }

    // Signed arguments arrive as their 32-bit patterns, and word2 is stored straight into the
    // parameters. Without a size the rectangle is drawn at its own dimensions. The rect and point
    // locals stay alive until BltBlend returns.
    std::int32_t Blend(BltMode mode, std::uint32_t p0, std::uint32_t p1, std::uint32_t p2, std::uint32_t word2,
                       const SIZE* size = nullptr) {
        BltParams params;
        const RECT rect = Rect();
        const POINT point{kAtX, kAtY};
        params.SetSource(m_source.GetDesc(), &rect);
        params.SetDest(m_dest.GetDesc(), &point, size, 0);
        params.SetParams(p0, p1, p2);
        params.m_word2 = word2;
        return BltBlend(&m_dest, mode, &m_source, params);
    }

    RECT Rect() const { return {1, 2, 1 + m_w, 2 + m_h}; }

    // Every destination pixel: in the rectangle and mapped, the copy of the
    // mapped source pixel; anywhere else, what it was.
    void Expect(const Map& map, const std::string& what) {
        std::int32_t wrong = 0;
        const std::vector<std::uint32_t> now = Snapshot();
        for (std::int32_t y = 0; y < m_h + 5; ++y)
            for (std::int32_t x = 0; x < m_w + 6; ++x) {
                const std::uint32_t old = m_before[Index(x, y)];
                std::uint32_t want = old;
                const std::int32_t i = x - kAtX, j = y - kAtY;
                // Map coordinates are relative to the rectangle, so guard pixels skip the map and
                // keep old as their expected value. The 1 and 2 added to the source position are
                // the origin given by Rect().
                if (i >= 0 && i < m_w && j >= 0 && j < m_h)
                    if (auto from = map(i, j))
                        want = Copied(m_pair, m_source.Get(1 + from->first, 2 + from->second), old);
                // The counter moves only on a mismatch, and reporting stops after four, so one
                // wrong shift does not flood the log with a failure for each pixel.
                if (now[Index(x, y)] != want && ++wrong <= 4)
                    ADD_FAILURE() << what << " pair " << m_pair.from << "->" << m_pair.to << " at " << x << "," << y
                                  << ": " << std::hex << now[Index(x, y)] << " expected " << want;
            }
    }
    // A map that yields no source anywhere makes the snapshot the expected value for the rectangle
    // as well as for the guard.
    void ExpectUnchanged(const std::string& what) {
        Expect([](std::int32_t, std::int32_t) { return std::nullopt; }, what);
    }

    CTestImage& Source() { return m_source; }
    CTestImage& Dest() { return m_dest; }
    static constexpr std::int32_t kAtX = 3, kAtY = 2;

private:
    // Row-major with the full destination width, matching the order in which Snapshot appends its
    // pixels. The two have to change together.
    std::size_t Index(std::int32_t x, std::int32_t y) const { return static_cast<std::size_t>(y * (m_w + 6) + x); }
    std::vector<std::uint32_t> Snapshot() {
        std::vector<std::uint32_t> out;
        for (std::int32_t y = 0; y < m_h + 5; ++y)
            for (std::int32_t x = 0; x < m_w + 6; ++x)
                out.push_back(m_dest.Get(x, y));
        return out;
    }

    FormatPair m_pair;
    std::int32_t m_w, m_h;
    CTestImage m_source;
    CTestImage m_dest;
    // The destination as filled, taken once. A second blend on the same scene would still be
    // judged against this first state, so tests build a new scene for each call.
    std::vector<std::uint32_t> m_before;
};

class PatternTest : public ::testing::Test {
protected:
    // GoogleTest runs this once before the first test of the suite, so the tables and generator
    // are set up ahead of any blend or seeding here.
    static void SetUpTestSuite() { InitImageLibrary(); }
};

// Conversion is modulo 2^32, so -1 travels as 0xFFFFFFFF and the blend has to read it back as
// signed.
std::uint32_t U(std::int32_t v) {
    return static_cast<std::uint32_t>(v);
}

// The set is captured by value because callers pass temporaries and the returned map outlives
// them. A listed row or column maps to itself, and the others yield no source.
Map Lines(const std::set<std::int32_t>& lines, bool rows) {
    return [lines, rows](std::int32_t i, std::int32_t j) -> std::optional<std::pair<std::int32_t, std::int32_t>> {
        if (lines.count(rows ? j : i))
            return std::make_pair(i, j);
        return std::nullopt;
    };
}

TEST_F(PatternTest, StripeOrderOfFourRowBands) {
    struct Step {
        std::int32_t step;
        std::int32_t result;
        std::set<std::int32_t> lines;
    };
    const std::vector<Step> steps = {
        {0, 1, {0}},          {1, 1, {1, 4}}, {2, 1, {2, 5, 8}}, {3, 1, {3, 6, 9, 12}}, {4, 1, {7, 10, 13, 16}},
        {5, 1, {11, 14, 17}}, {6, 1, {15}},   {7, 0, {}}};
    for (const FormatPair pair : kPairs)
        for (const bool rows : {true, false})
            for (const Step& s : steps) {
                // The long side runs across the stripes, so rows and columns can share one table
                // of line numbers.
                Scene scene(pair, rows ? 3 : 18, rows ? 18 : 3);
                const BltMode mode = rows ? BltMode::StripeRows : BltMode::StripeColumns;
                EXPECT_EQ(scene.Blend(mode, U(s.step), 0, 0, 4), s.result) << s.step;
                scene.Expect(Lines(s.lines, rows), (rows ? "rows step " : "columns step ") + std::to_string(s.step));
            }
}

TEST_F(PatternTest, StripeOfSingleRows) {
    for (std::int32_t t = 0; t <= 19; ++t) {
        Scene scene({8, 8}, 4, 18);
        // With bands of one row, step t copies row t. Step 18 is one past the last row, 17, and
        // still answers 1 though it copies nothing; the answer turns to 0 at 19.
        EXPECT_EQ(scene.Blend(BltMode::StripeRows, U(t), 0, 0, 1), t <= 18 ? 1 : 0) << t;
        scene.Expect(Lines(t < 18 ? std::set<std::int32_t>{t} : std::set<std::int32_t>{}, true),
                     "w 1 step " + std::to_string(t));
    }
}

TEST_F(PatternTest, StripeCountsOfNothing) {
    struct Case {
        // Step and band are signed here and pass through U, so the negative cases reach the blend
        // as large unsigned words.
        std::int32_t step, band, result;
    };
    // Bands of 0 or less and negative steps copy nothing and answer 1. Large
    // steps and bands put the first line far beyond the rectangle (3 and
    // 1431655767 would wrap to row 1 in 32 bits).
    const Case cases[] = {{0, 0, 1},       {5, 0, 1},           {0, -3, 1},       {-10, -3, 1}, {kMax, kMin, 1},
                          {kMin, kMin, 1}, {-1, 4, 1},          {-5, 4, 1},       {kMin, 5, 1}, {1431655767, 3, 0},
                          {kMax, kMax, 0}, {kMax - 1, kMax, 0}, {kMax, 65536, 0}, {kMax, 2, 0}};
    // For step 1431655767 and band 3 the first line is 3 * 1431655765 + 2 = 4294967297, which is
    // 2^32 + 1. Line arithmetic therefore needs more than 32 bits to keep such a step from drawing
    // row 1.
    for (const Case& c : cases)
        for (const bool rows : {true, false}) {
            Scene scene({9, 9}, 18, 18);
            EXPECT_EQ(scene.Blend(rows ? BltMode::StripeRows : BltMode::StripeColumns, U(c.step), 0, 0, U(c.band)),
                      c.result)
                << c.step << " " << c.band;
            scene.ExpectUnchanged("step " + std::to_string(c.step) + " band " + std::to_string(c.band));
        }
}

TEST_F(PatternTest, WaveShifts) {
    struct Case {
        BltMode mode;
        std::int32_t amplitude;
        std::uint32_t phaseStep, phase;
        std::vector<std::int32_t> shifts; // per column (mode 13) or row (14), repeated
    };
    const std::vector<Case> cases = {
        {BltMode::WaveColumns, 10 << 16, 0, 16384, {10}},
        {BltMode::WaveColumns, 10 << 16, 0, 49152, {-10}},
        // Whole turns and the low 7 bits of the phase play no part.
        {BltMode::WaveColumns, 10 << 16, 0, 3 * 65536 + 16384 + 127, {10}},
        {BltMode::WaveColumns, 0, 0x800, 1234, {0}},
        {BltMode::WaveColumns, 5 << 16, 0x800, 0, {0, 0, 1, 2, 3, 4, 4, 4, 5, 4, 4, 4, 3, 2}},
        // The product's high word rounds toward minus infinity.
        {BltMode::WaveColumns, -5 * 65536, 0x800, 0, {0, -1, -2, -3, -4, -5, -5, -5, -5, -5, -5, -5, -4, -3}},
        // The phase wraps past 2^32.
        {BltMode::WaveColumns, 2 << 16, 0x4000, 0xFFFFC000u, {-2, 0, 2, 0}},
        {BltMode::WaveColumns, 40 << 16, 0, 16384, {40}},
        {BltMode::WaveRows, -3 * 65536, 0, 16384, {-3}},
        {BltMode::WaveRows, 3 << 16, 0, 16384, {3}},
        {BltMode::WaveRows, 5 << 16, 0x800, 0, {0, 0, 1, 2, 3, 4, 4, 4, 5, 4, 4, 4, 3, 2}},
        {BltMode::WaveRows, 2 << 16, 0x4000, 0xFFFFC000u, {-2, 0, 2, 0}},
        {BltMode::WaveRows, kMin, 0, 16384, {-32768}},
    };
    for (const FormatPair pair : kPairs)
        for (const Case& c : cases) {
            const std::int32_t w = 8, h = 14;
            Scene scene(pair, w, h);
            EXPECT_EQ(scene.Blend(c.mode, U(c.amplitude), c.phaseStep, c.phase, 0), 1);
            const bool columns = c.mode == BltMode::WaveColumns;
            const auto shifts = c.shifts;
            scene.Expect(
                [=](std::int32_t i, std::int32_t j) -> std::optional<std::pair<std::int32_t, std::int32_t>> {
                    // Shorter lists repeat across the lines. The modulo also lets the 14-entry
                    // lists serve 8 columns, which use just the first eight entries.
                    const std::int32_t d = shifts[static_cast<std::size_t>(columns ? i : j) % shifts.size()];
                    // A positive shift moves pixels down or to the right, so the source lies at
                    // the position minus d. Positions outside the rectangle do not wrap round:
                    // with shift 10 and 14 rows, rows 0 to 9 keep the destination and row 10 takes
                    // source row 0. Shifts of 40 and -32768 therefore copy nothing, yet still
                    // answer 1.
                    const std::int32_t si = columns ? i : i - d, sj = columns ? j - d : j;
                    if (si < 0 || si >= w || sj < 0 || sj >= h)
                        return std::nullopt;
                    return std::make_pair(si, sj);
                },
                std::string(columns ? "columns" : "rows") + " amplitude " + std::to_string(c.amplitude));
        }
}

// The draws of mode 11 or 12, made again by a generator seeded alike.
TEST_F(PatternTest, RandomPixelsFollowTheGenerator) {
    for (const FormatPair pair : kPairs) {
        const std::int32_t w = 7, h = 5;
        Scene scene(pair, w, h);
        ImageRandom.Seed(777);
        CMersenneTwister predictor;
        predictor.Seed(777);
        // A set, because several draws may hit the same pixel and a repeated copy changes nothing.
        std::set<std::pair<std::int32_t, std::int32_t>> copied;
        for (int k = 0; k < 20; ++k) {
            // The row is drawn before the column. Swapping these two lines would pair the same
            // random numbers differently and fail the comparison.
            const auto j = static_cast<std::int32_t>(predictor.NextBelow32(h));
            const auto i = static_cast<std::int32_t>(predictor.NextBelow32(w));
            copied.insert({i, j});
        }
        EXPECT_EQ(scene.Blend(BltMode::RandomPixels, 20, 0, 0, 0), 1);
        scene.Expect(
            [&](std::int32_t i, std::int32_t j) -> std::optional<std::pair<std::int32_t, std::int32_t>> {
                if (copied.count({i, j}))
                    return std::make_pair(i, j);
                return std::nullopt;
            },
            "random pixels");
        // Equal next values show that the blend left the shared generator exactly where the replay
        // stands, with no extra or missing draw.
        EXPECT_EQ(ImageRandom.Next32(), predictor.Next32());
    }
}

TEST_F(PatternTest, RandomSpansFollowTheGenerator) {
    // The large and negative values test 32-bit limits. Half -2 moves the start two pixels right
    // of the drawn column, which can put it past the right edge.
    const std::int32_t halves[] = {3, 1, 20, kMax, -2, 0x40000000};
    for (const FormatPair pair : kPairs)
        for (const std::int32_t half : halves) {
            const std::int32_t w = 12, h = 6;
            Scene scene(pair, w, h);
            ImageRandom.Seed(4242);
            CMersenneTwister predictor;
            predictor.Seed(4242);
            std::set<std::pair<std::int32_t, std::int32_t>> copied;
            for (int k = 0; k < 9; ++k) {
                const std::int64_t j = predictor.NextBelow32(h);
                const std::int64_t x = predictor.NextBelow32(w);
                // The bound doubles in unsigned arithmetic: 3 allows lengths 0 to 5, kMax gives
                // 0xFFFFFFFE and -2 gives 0xFFFFFFFC. Start and length are kept in 64 bits so that
                // later sums cannot overflow.
                std::int64_t len = predictor.NextBelow32(static_cast<std::uint32_t>(half) * 2u);
                std::int64_t start = x - half;
                // A run that starts left of the rectangle moves to column 0 and gains the distance
                // moved, where ordinary clipping would shorten it.
                if (start < 0) {
                    len -= start;
                    start = 0;
                }
                // The run ends at the right edge at the latest. If start is already beyond w, the
                // minimum is negative and the loop copies nothing.
                for (std::int64_t i = start; i < start + std::min<std::int64_t>(w - start, len); ++i)
                    copied.insert({static_cast<std::int32_t>(i), static_cast<std::int32_t>(j)});
            }
            EXPECT_EQ(scene.Blend(BltMode::RandomSpans, 9, 0, 0, U(half)), 1);
            scene.Expect(
                [&](std::int32_t i, std::int32_t j) -> std::optional<std::pair<std::int32_t, std::int32_t>> {
                    if (copied.count({i, j}))
                        return std::make_pair(i, j);
                    return std::nullopt;
                },
                "random spans half " + std::to_string(half));
            EXPECT_EQ(ImageRandom.Next32(), predictor.Next32());
            if (half == kMax) {
                // The run starts far left of the rectangle and covers whole rows.
                for (std::int32_t j = 0; j < h; ++j) {
                    // With half kMax the start lies over two thousand million pixels to the left,
                    // and adding that distance makes the run longer than any row here. A row is
                    // thus either full or untouched.
                    const bool any = copied.count({0, j}) != 0;
                    EXPECT_EQ(copied.count({w - 1, j}) != 0, any);
                }
            }
        }
}

TEST_F(PatternTest, RandomSpanLeftOfTheRectangleGrows) {
    // Half length 5, x 2, length 6: the run starts at column 0 and is 9
    // pixels long. A seed that gives those draws is looked for first.
    const std::int32_t w = 12, h = 4;
    std::uint32_t seed = 0;
    std::int32_t row = -1;
    // The loop increments seed once more after a match, which is why the blend is seeded with seed
    // - 1.
    for (; seed < 100000 && row < 0; ++seed) {
        CMersenneTwister probe;
        probe.Seed(seed);
        const auto j = static_cast<std::int32_t>(probe.NextBelow32(h));
        // The short-circuit keeps the blend's draw order of row, column, length. The bound 10 is
        // twice the half length 5.
        if (probe.NextBelow32(w) == 2 && probe.NextBelow32(10) == 6)
            row = j;
    }
    ASSERT_GE(row, 0);
    Scene scene({8, 8}, w, h);
    ImageRandom.Seed(seed - 1);
    EXPECT_EQ(scene.Blend(BltMode::RandomSpans, 1, 0, 0, 5), 1);
    scene.Expect(
        [&](std::int32_t i, std::int32_t j) -> std::optional<std::pair<std::int32_t, std::int32_t>> {
            // Start 2 - 5 = -3 becomes 0 and the length 6 becomes 9, so columns 0 to 8 of the
            // drawn row are copied.
            if (j == row && i < 9)
                return std::make_pair(i, j);
            return std::nullopt;
        },
        "grown span");
}

TEST_F(PatternTest, RandomCountsOfNothing) {
    struct Case {
        BltMode mode;
        std::int32_t count, half, result;
    };
    // A zero count or an empty length range answers 0, and a negative count answers 1. Half kMin
    // belongs with the zeros because doubling it in 32 bits gives 0. Read as unsigned, a count of
    // -5 would ask for over four thousand million pixels.
    const Case cases[] = {{BltMode::RandomPixels, 0, 0, 0},   {BltMode::RandomPixels, -5, 0, 1},
                          {BltMode::RandomSpans, 0, 3, 0},    {BltMode::RandomSpans, 4, 0, 0},
                          {BltMode::RandomSpans, 4, kMin, 0}, {BltMode::RandomSpans, -1, 3, 1}};
    for (const Case& c : cases) {
        Scene scene({9, 8}, 6, 4);
        ImageRandom.Seed(99);
        CMersenneTwister predictor;
        predictor.Seed(99);
        EXPECT_EQ(scene.Blend(c.mode, U(c.count), 0, 0, U(c.half)), c.result) << c.count << " " << c.half;
        scene.ExpectUnchanged("count " + std::to_string(c.count));
        EXPECT_EQ(ImageRandom.Next32(), predictor.Next32()) << "no draw was taken";
    }
}

TEST_F(PatternTest, ScaledOrMirroredRequestsDrawNothing) {
    // Double width, mirrored, flipped and one row taller than the 8 x 5 rectangle: even a single
    // extra row is refused.
    const SIZE sizes[] = {{16, 5}, {-8, 5}, {8, -5}, {8, 6}};
    for (const SIZE& size : sizes)
        for (std::uint32_t mode = 9; mode <= 14; ++mode) {
            Scene scene({8, 8}, 8, 5);
            EXPECT_EQ(scene.Blend(static_cast<BltMode>(mode), 1, 0, 0, 1, &size), 0) << mode;
            scene.ExpectUnchanged("scaled mode " + std::to_string(mode));
        }
}

// Both images append to one log, so its order shows how their locks nest. The call asks for step,
// count or amplitude 1 with word2 1.
TEST_F(PatternTest, LocksAndRefusals) {
    using Log = std::vector<std::string>;
    for (std::uint32_t mode = 9; mode <= 14; ++mode) {
        SCOPED_TRACE(mode);
        const auto draw = [mode](CImage& dest, CImage& source) {
            BltParams params;
            const POINT point{0, 0};
            params.SetSource(source.GetDesc(), nullptr);
            params.SetDest(dest.GetDesc(), &point, nullptr, 0);
            params.SetParams(1, 0, 0);
            params.m_word2 = 1;
            return BltBlend(&dest, static_cast<BltMode>(mode), &source, params);
        };
        {
            Log log;
            CTestImage source(3, 2, 2, 0, &log, "source");
            CTestImage dest(3, 2, 2, 0, &log, "dest");
            EXPECT_EQ(draw(dest, source), 0);
            // Format 3 is turned down only after both images are locked, so both have to be
            // released, in reverse order.
            EXPECT_EQ(log, (Log{"lock source", "lock dest", "unlock dest", "unlock source"}));
        }
        {
            Log log;
            CTestImage source(8, 2, 2, 0, &log, "source");
            CTestImage dest(8, 2, 2, 0, &log, "dest");
            dest.m_refuse = true;
            EXPECT_EQ(draw(dest, source), 0);
            // The refused lock is logged as an attempt but has no matching unlock. The source,
            // already locked, still has to be released.
            EXPECT_EQ(log, (Log{"lock source", "lock dest", "unlock source"}));
        }
        {
            Log log;
            CTestImage source(8, 2, 2, 0, &log, "source");
            CTestImage dest(8, 2, 2, 0, &log, "dest");
            source.m_refuse = true;
            EXPECT_EQ(draw(dest, source), 0);
            // The source is locked first, so its refusal ends the call before the destination is
            // touched.
            EXPECT_EQ(log, (Log{"lock source"}));
        }
        {
            Log log;
            CTestImage image(8, 2, 2, 0, &log, "image");
            EXPECT_EQ(draw(image, image), 0);
            // One image as both source and destination is rejected before any lock is tried.
            EXPECT_TRUE(log.empty());
        }
    }
}

// The entry points draw what the dispatcher draws with their words stored.
TEST_F(PatternTest, EntryPoints) {
    // The same rectangle that Scene::Rect gives for an 8 x 14 scene. The entry calls also repeat
    // its 3, 2 destination point, so both routes cover the same pixels.
    const RECT rect{1, 2, 9, 16};
    using Entry = std::function<std::int32_t(CImage*, CImage*)>;
    struct Case {
        Entry entry;
        BltMode mode;
        std::uint32_t p0, p1, p2, word2;
    };
    // The stripe functions pass their step as p0 and their band as word2. The wave functions pass
    // amplitude, phase step and phase as p0 to p2 and leave word2 at 0.
    const std::vector<Case> cases = {
        {[&](CImage* d, CImage* s) { return BltStripeRows(d, s, 3, 2, 5, 3, &rect); }, BltMode::StripeRows, 5, 0, 0, 3},
        {[&](CImage* d, CImage* s) { return BltStripeColumns(d, s, 3, 2, 2, 2, &rect); }, BltMode::StripeColumns, 2, 0,
         0, 2},
        {[&](CImage* d, CImage* s) { return BltWaveColumns(d, s, 3, 2, 3 << 16, 0x900, 777, &rect); },
         BltMode::WaveColumns, 3 << 16, 0x900, 777, 0},
        {[&](CImage* d, CImage* s) { return BltWaveRows(d, s, 3, 2, -(2 << 16), 0x1300, 40000, &rect); },
         BltMode::WaveRows, U(-(2 << 16)), 0x1300, 40000, 0},
    };
    for (const Case& c : cases) {
        // Both scenes start with identical pixels because they share a pair and a size, so equal
        // bytes afterwards mean equal drawing.
        Scene viaEntry({9, 9}, 8, 14), viaBlend({9, 9}, 8, 14);
        EXPECT_EQ(c.entry(&viaEntry.Dest(), &viaEntry.Source()), 1);
        EXPECT_EQ(viaBlend.Blend(c.mode, c.p0, c.p1, c.p2, c.word2), 1);
        EXPECT_EQ(viaEntry.Dest().Bytes(), viaBlend.Dest().Bytes()) << static_cast<std::uint32_t>(c.mode);
    }
    CTestImage image(8, 2, 2);
    // A null image on either side answers 0. The two calls cover one side each.
    EXPECT_EQ(BltStripeRows(nullptr, &image, 0, 0, 0, 1, nullptr), 0);
    EXPECT_EQ(BltWaveRows(&image, nullptr, 0, 0, 0, 0, 0, nullptr), 0);
}

} // namespace
