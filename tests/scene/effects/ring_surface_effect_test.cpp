// The ring surface: the window's place over time (finite and endless), the
// wrap-round pieces it draws, the catch-up after a long pause, and the
// source rectangle it leaves on the layer.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/math/curve.h"
#include "scene/effects/ring_surface_effect.h"
#include "tests/scene/effects/surface_effect_items.h"

namespace {

using sfx::LayerStage;

// Column x of the picture has colour 0xFF00xxxx (x < 65536).
interface_ptr<CImage> NumberedColumns(std::uint32_t w, std::uint32_t h) {
    // The column number sits in the low bytes, so a drawn pixel tells which column it came from.
    // The frames are filled with 0xFFFF0000, which no column below 65536 can equal, so untouched
    // pixels stand out.
    return sfx::PixelImage(w, h, PixelFormat::X8R8G8B8,
                           [](std::int32_t x, std::int32_t) { return 0xFF000000u | static_cast<std::uint32_t>(x); });
}

// dx and dy mean pixels per second when the duration is kEndless, and the whole distance when it
// is finite.
smart_ptr<CDrawingEffect> Ring(LayerStage& stage, const interface_ptr<CImage>& image, const RECT& rect, std::int32_t dx,
                               std::int32_t dy, std::uint64_t duration) {
    return smart_ptr<CDrawingEffect>(new CRingSurfaceEffect(&stage.layer, image, rect, dx, dy, duration));
}

// The cast is unchecked: ring must really hold a CRingSurfaceEffect. The reference points into the
// effect and lasts no longer than it does.
const RECT& WindowOf(const smart_ptr<CDrawingEffect>& ring) {
    return static_cast<CRingSurfaceEffect*>(ring.GetPointer())->GetCurrentRect();
}

// RECT has no comparison operator of its own; as text, two windows compare in one check and a
// failure prints all four edges.
std::string RectText(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

TEST(RingSurface, AnEndlessScrollWrapsRoundAndComesBackAfterAFullTurn) {
    LayerStage stage(NumberedColumns(400, 4));
    const auto image = NumberedColumns(400, 4);
    auto ring = Ring(stage, image, RECT{0, 0, 400, 4}, 100, 0, CRingSurfaceEffect::kEndless);
    ASSERT_EQ(stage.Runner().Add(ring), 1u);
    EXPECT_EQ(ring->GetTypeId(), 0x41u);
    EXPECT_EQ(ring->AcceptsCallback(), 0u);
    EXPECT_EQ(stage.Runner().SetCallbackByTarget(&stage.layer, stage.Callback()), 0u);
    struct Step {
        std::uint64_t at;
        std::int32_t left;
    };
    // 100 pixels a second, smoothly in between; back at 0 after 4 s.
    for (const Step s : {Step{0, 0}, Step{500, 50}, Step{1000, 100}, Step{2250, 225}, Step{3990, 399}, Step{4000, 0},
                         Step{4100, 10}}) {
        stage.At(s.at);
        // The left edge is wrapped, the right edge is not: at 2250 ms the window runs from 225 to
        // 625, past the picture's width of 400. The size stays the same, and drawing splits what
        // lies beyond the edge.
        EXPECT_EQ(RectText(WindowOf(ring)), RectText(RECT{s.left, 0, s.left + 400, 4})) << s.at;
        if (s.at != 2250)
            continue;
        // Piece 0 shows columns 225.. at the left, piece 1 the columns from 0
        // beside it.
        stage.layer.SetPosition(5, 0);
        // Ten columns wider than the window, with the layer at x = 5: columns 4 and 405 lie just
        // outside and must keep the fill colour.
        auto frame = sfx::SolidImage(410, 4, PixelFormat::X8R8G8B8, 0xFFFF0000);
        ASSERT_EQ(stage.Draw(*frame.GetPointer()), 1u);
        EXPECT_EQ(frame->GetPixelColor(4, 0), 0xFFFF0000u);
        // The seam is at x = 175, where (175 + 225) rem 400 = 0. The step of 7 hits it exactly,
        // since 175 = 25 × 7.
        for (std::int32_t x = 0; x < 400; x += 7)
            ASSERT_EQ(frame->GetPixelColor(5 + x, 2), 0xFF000000u | static_cast<std::uint32_t>((x + 225) % 400)) << x;
        EXPECT_EQ(frame->GetPixelColor(405, 0), 0xFFFF0000u);
    }
    // Finishing an endless scroll puts the layer back on the first window.
    const RECT moved{7, 0, 100, 4};
    // The layer gets a different rectangle first, so the check below proves that finishing writes
    // the first window and does not just find it there.
    stage.layer.SetSourceRect(&moved);
    stage.Runner().FinishAll();
    EXPECT_EQ(RectText(*stage.layer.GetSourceRect()), RectText(RECT{0, 0, 400, 4}));
    EXPECT_EQ(ring->IsFinished(), 1u);
}

TEST(RingSurface, FourPiecesWhenTheWindowWrapsBothWays) {
    LayerStage stage(NumberedColumns(8, 6));
    // Pixel (x, y) of the picture is 0xFF00yyxx.
    const auto image = sfx::PixelImage(8, 6, PixelFormat::X8R8G8B8, [](std::int32_t x, std::int32_t y) {
        return 0xFF000000u | static_cast<std::uint32_t>(y) << 8 | static_cast<std::uint32_t>(x);
    });
    stage.layer.SetAlpha(255);
    // The window is 6 × 5 from (5, 4) in a picture of 8 × 6. Three columns and two rows fit before
    // the edges, so three columns and three rows wrap. Pixel (3, 2) is the inner corner and shows
    // picture pixel (0, 0). No movement, so the place stays fixed.
    auto ring = Ring(stage, image, RECT{5, 4, 11, 9}, 0, 0, CRingSurfaceEffect::kEndless);
    ASSERT_EQ(stage.Runner().Add(ring), 1u);
    auto frame = sfx::SolidImage(8, 6, PixelFormat::X8R8G8B8, 0xFFFF0000);
    ASSERT_EQ(stage.Draw(*frame.GetPointer()), 1u);
    for (std::int32_t y = 0; y < 5; ++y)
        for (std::int32_t x = 0; x < 6; ++x)
            ASSERT_EQ(frame->GetPixelColor(x, y), 0xFF000000u | static_cast<std::uint32_t>((y + 4) % 6) << 8 |
                                                      static_cast<std::uint32_t>((x + 5) % 8))
                << x << "," << y;
    // One pixel right of the window and one below it: the wrapped pieces must not spill over its
    // size.
    EXPECT_EQ(frame->GetPixelColor(6, 0), 0xFFFF0000u);
    EXPECT_EQ(frame->GetPixelColor(0, 5), 0xFFFF0000u);
}

TEST(RingSurface, AFiniteScrollFollowsItsCurveAndLeavesTheLastWindow) {
    LayerStage stage(NumberedColumns(400, 4));
    auto ring = Ring(stage, NumberedColumns(400, 4), RECT{370, 0, 770, 4}, 50, 0, 2000);
    ring->SetCallback(stage.Callback());
    // A start time other than 0 shows that the scroll counts from its own start and not from the
    // clock's zero.
    stage.service.m_timer.m_now = 100;
    ASSERT_EQ(stage.Runner().Add(ring), 1u);
    EXPECT_EQ(ring->AcceptsCallback(), 1u);
    for (const std::uint64_t elapsed : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{700}, std::uint64_t{1999}}) {
        stage.At(100 + elapsed);
        const float p = EvaluateCurve(257, 0.0f, elapsed, 2000);
        // The distance is truncated to whole pixels before the start is added, then the sum is
        // wrapped. A share of 0.5 gives 25 + 370 = 395; a share of 0.8 gives 40 + 370 = 410,
        // wrapped to 10.
        const std::int32_t left = (static_cast<std::int32_t>(50.0 * static_cast<double>(p)) + 370) % 400;
        EXPECT_EQ(RectText(WindowOf(ring)), RectText(RECT{left, 0, left + 400, 4})) << elapsed;
    }
    EXPECT_EQ(stage.Calls(), 0);
    stage.At(2100);
    EXPECT_EQ(stage.Calls(), 1);
    EXPECT_EQ(stage.Runner().IsEmpty(), 1u);
    // (370 + 50) rem 400: moved by 50, wrapped into the picture.
    EXPECT_EQ(RectText(*stage.layer.GetSourceRect()), RectText(RECT{20, 0, 420, 4}));
}

TEST(RingSurface, LongPausesCatchUpInOneStep) {
    struct Case {
        std::int32_t left, dx, width;
        std::uint64_t pause; // ms after the start
    };
    // The cases mix a negative start, a negative speed, a move longer than the picture is wide,
    // and pauses up to 2^52 ms, where stepping second by second would take far too long.
    const Case cases[] = {
        {0, 100, 400, 123456789},
        {-30, 7, 97, 99999999},
        {5, -3, 10, 50000},
        {250, -1000, 333, 1'000'000'000},
        {0, 100, 400, std::uint64_t{1} << 52},
    };
    for (const Case& c : cases) {
        LayerStage stage(NumberedColumns(static_cast<std::uint32_t>(c.width), 2));
        auto ring = Ring(stage, NumberedColumns(static_cast<std::uint32_t>(c.width), 2), RECT{c.left, 0, c.left + 5, 2},
                         c.dx, 0, CRingSurfaceEffect::kEndless);
        ASSERT_EQ(stage.Runner().Add(ring), 1u);
        stage.At(c.pause);
        // One second at a time, as far as a loop can go; the rest in closed form.
        const std::uint64_t seconds = c.pause / 1000;
        // The remainder keeps the sign of the sum, so a window moving left can have a negative
        // edge: 5 moved by -3 fifty times in a width of 10 ends at -5.
        std::int64_t base = c.left;
        if (seconds <= 100'000'000) {
            for (std::uint64_t i = 0; i < seconds; ++i)
                base = (base + c.dx) % c.width;
        } else {
            // Reached by the last case alone, with about 4.5 × 10^12 seconds. It relies on
            // RingSurfaceAdvance, which a test of its own compares with plain stepping.
            base = RingSurfaceAdvance(c.left, c.dx, seconds, c.width);
        }
        // The share of the current second that has passed, found from the time left in it. For
        // 123456789 ms, 211 ms are left, so the share is 0.789 and a speed of 100 gives 78 pixels.
        const float share = 1.0f - static_cast<float>((seconds + 1) * 1000 - c.pause) / 1000.0f;
        const std::int64_t left = (static_cast<std::int64_t>(c.dx * static_cast<double>(share)) + base) % c.width;
        EXPECT_EQ(WindowOf(ring).left, left) << c.left << " " << c.dx << " " << c.pause;
        // The next second carries on from there.
        stage.At((seconds + 1) * 1000);
        // The next second starts from the whole-second base, not from the truncated place in
        // between. In the first case the window goes from 78 to 100; adding to 78 would drift.
        EXPECT_EQ(WindowOf(ring).left, (base + c.dx) % c.width) << c.pause;
    }
}

TEST(RingSurface, AdvanceMatchesSteppingOneMoveAtATime) {
    for (std::int32_t modulus : {1, 2, 7, 10}) {
        for (std::int32_t base = -25; base <= 25; base += 3) {
            for (std::int32_t move = -23; move <= 23; move += 4) {
                std::int64_t b = base;
                for (std::uint64_t n = 1; n <= 40; ++n) {
                    // One remainder of the whole sum is not the same, because the sign can change
                    // on the way. From -25 by 1 in modulus 10, twenty steps lead through -4 and 0
                    // to 5, while (-25 + 20) rem 10 is -5.
                    b = (b + move) % modulus;
                    ASSERT_EQ(RingSurfaceAdvance(base, move, n, modulus), b)
                        << base << " " << move << " " << n << " " << modulus;
                }
            }
        }
    }
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    // The sum is twice the largest 32-bit value, so it has to be formed in 64 bits before the
    // remainder is taken.
    EXPECT_EQ(RingSurfaceAdvance(kMax, kMax, 1, kMax), 0);
    // By hand: the first step leaves -4, each further move counts as -2, and (-4 - 4) rem 7 is -1.
    EXPECT_EQ(RingSurfaceAdvance(kMin, kMin, 3, 7),
              ((std::int64_t{kMin} + kMin) % 7 + 2 * (std::int64_t{kMin} % 7)) % 7);
    EXPECT_EQ(RingSurfaceAdvance(3, 0, ~std::uint64_t{0}, 5), 3);
    // With no steps, or a modulus of 0, the base comes back as it is, not even reduced: 9 stays 9
    // although the modulus is 5.
    EXPECT_EQ(RingSurfaceAdvance(9, 5, 0, 5), 9);
    EXPECT_EQ(RingSurfaceAdvance(9, 5, 3, 0), 9);
}

TEST(RingSurface, RefusalsAndDegenerateWindows) {
    // Zero width or height in the picture or the window: no start.
    struct Case {
        std::uint32_t w, h;
        RECT rect;
        bool starts;
    };
    // Two windows are empty, one in width and one in height, and must not start. Negative edges or
    // a start beyond the picture are no reason to refuse.
    const Case cases[] = {
        {8, 4, RECT{0, 0, 8, 4}, true},   {8, 4, RECT{2, 2, 2, 4}, false}, {8, 4, RECT{0, 3, 8, 3}, false},
        {8, 4, RECT{-3, -1, 5, 3}, true}, {8, 4, RECT{9, 0, 12, 4}, true},
    };
    for (const Case& c : cases) {
        LayerStage stage(NumberedColumns(8, 4));
        auto ring = Ring(stage, NumberedColumns(c.w, c.h), c.rect, 3, 1, 1000);
        EXPECT_EQ(stage.Runner().Add(ring), c.starts ? 1u : 0u) << RectText(c.rect);
        if (!c.starts)
            continue;
        // Drawn before its first update: a window that starts beyond the
        // picture shows only what wraps round, never a mirrored piece.
        auto frame = sfx::SolidImage(20, 8, PixelFormat::X8R8G8B8, 0xFFFF0000);
        EXPECT_EQ(stage.Draw(*frame.GetPointer()), 1u);
        if (c.rect.left >= 8) {
            // Columns 9 to 11 wrap round to 1 to 3.
            for (std::int32_t x = 0; x < 20; ++x)
                EXPECT_EQ(frame->GetPixelColor(x, 0),
                          x < 3 ? 0xFF000000u | static_cast<std::uint32_t>(x + 1) : 0xFFFF0000u)
                    << x;
        }
    }
    {
        LayerStage stage(NumberedColumns(8, 4));
        auto empty = smart_ptr<CDrawingEffect>(new CRingSurfaceEffect(
            &stage.layer, interface_ptr<CImage>(), RECT{0, 0, 8, 4}, 1, 0, CRingSurfaceEffect::kEndless));
        EXPECT_EQ(stage.Runner().Add(empty), 0u);
        // Stepped and drawn all the same, it divides by nothing and draws nothing.
        empty->Update(5000);
        auto frame = sfx::SolidImage(8, 4, PixelFormat::X8R8G8B8, 0xFFFF0000);
        // Render is called directly because a refused effect is not on the runner's list.
        EXPECT_EQ(static_cast<CSurfaceEffect*>(empty.GetPointer())->Render(*frame.GetPointer()), 1u);
        EXPECT_EQ(frame->GetPixelColor(0, 0), 0xFFFF0000u);
        // Finish still writes the first window to the layer, though the effect never started and
        // has no picture.
        empty->Finish();
        EXPECT_EQ(RectText(*stage.layer.GetSourceRect()), RectText(RECT{0, 0, 8, 4}));
        auto none = smart_ptr<CDrawingEffect>(
            new CRingSurfaceEffect(nullptr, NumberedColumns(8, 4), RECT{0, 0, 8, 4}, 1, 0, 1000));
        EXPECT_EQ(stage.Runner().Add(none), 0u);
    }
    // Duration 0 ends as it starts and leaves the moved window.
    LayerStage stage(NumberedColumns(8, 4));
    auto ring = Ring(stage, NumberedColumns(8, 4), RECT{6, 1, 10, 3}, 5, 2, 0);
    ring->SetCallback(stage.Callback());
    // Add reports success although the scroll is over when it returns. The window wraps on both
    // axes: (6 + 5) rem 8 = 3 and (1 + 2) rem 4 = 3, with its size of 4 × 2 kept.
    ASSERT_EQ(stage.Runner().Add(ring), 1u);
    EXPECT_EQ(stage.Calls(), 1);
    EXPECT_EQ(RectText(*stage.layer.GetSourceRect()), RectText(RECT{3, 3, 7, 5}));
    // A huge finite duration neither wraps round nor ends.
    LayerStage slow(NumberedColumns(8, 4));
    // Started at 1000, an end time formed by adding this duration would overflow 64 bits to 998,
    // already past. The share after 10^9 ms is so small that 8 pixels times it truncates to 0.
    auto long_ring = Ring(slow, NumberedColumns(8, 4), RECT{0, 0, 8, 4}, 8, 0, ~std::uint64_t{0} - 1);
    slow.service.m_timer.m_now = 1000;
    ASSERT_EQ(slow.Runner().Add(long_ring), 1u);
    EXPECT_EQ(long_ring->AcceptsCallback(), 1u);
    slow.At(1'000'000'000);
    EXPECT_EQ(long_ring->IsFinished(), 0u);
    EXPECT_EQ(WindowOf(long_ring).left, 0);
}

} // namespace
