// The shake patterns and the shake effects of the four families: random
// offsets from a distribution over chosen words, the swing's timing, short
// periods, long frames, the axis flags, finishing and refused targets.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>

#include "core/random/mersenne_twister.h"
#include "core/random/random.h"
#include "scene/effects/shake_effects.h"
#include "scene/effects/shake_patterns.h"
#include "tests/scene/effects/effect_3d_items.h"

namespace {

using fx3d::Fx3D;

// Used with a floor of 1 wherever a test wants steady strength: the envelope is curve × (1 -
// floor) + floor, which is then 1 whatever the curve gives.
constexpr std::uint32_t kShakeConstant = 1; // short code of 513
constexpr std::uint32_t kShakeFall = 7;     // short code of 519, falling from 1 to 0
constexpr float kShakeNoParameter = kCurveParameterUnset;

// Hands out the words a test queued; 0 once they run out.
class CShakeTestWords : public IRandom {
public:
    // The queue doubles as a draw counter. Each draw takes two words, so a test fills it before an
    // update and reads its size afterwards to learn whether a change was made.
    std::uint32_t Next32() override {
        // Two words of 0 make the lowest draw, -width, so a change made with an empty queue still
        // gives a defined offset.
        if (words.empty())
            return 0;
        const std::uint32_t w = words.front();
        words.pop_front();
        return w;
    }
    // Seeding and state calls do nothing, so the queued words alone decide the draws.
    void Seed(std::uint32_t) override {}
    void Seed64(std::uint64_t) override {}
    void SeedArray(const std::uint32_t*, std::uint64_t) override {}
    bool LoadState(const void*, std::uint64_t) override { return false; }
    bool SaveState(void*, std::uint64_t) override { return false; }
    std::uint64_t GetStateSize() override { return 0; }

    std::deque<std::uint32_t> words;
};

// Word pairs and the draw they give in [-5, 5] (computed with Python from
// lo + (hi - lo) × ((a >> 5) × 2^26 + (b >> 6)) / (2^53 - 1)), truncated.
struct ShakeDraw {
    std::uint32_t a, b;
    // The offset whole-pixel targets get: cut toward zero, not rounded or floored.
    std::int32_t truncated;
};
// The first two rows reach both ends of the range exactly: (2^27 - 1) × 2^26 + (2^26 - 1) is 2^53
// - 1, the divisor, so the fraction is 1 and not just below it. The rows at -4.7 and 4.7 tell
// truncation from rounding, which would give -5 and 5; the row at -0.9 tells it from flooring,
// which would give -1.
constexpr ShakeDraw kShakeDraws[] = {
    {0x00000000u, 0x00000000u, -5}, // -5.0
    {0xFFFFFFE0u, 0xFFFFFFC0u, 5},  // 5.0
    {0x07AE1460u, 0xD70A3D80u, -4}, // -4.7
    {0xF851EB80u, 0x28F5C240u, 4},  // 4.7
    {0x80000000u, 0x00000000u, 0},  // 8.9e-16
    {0x68F5C280u, 0x7AE14780u, 0},  // -0.9
};

class ShakeEffectsTest : public fx3d::Scene3DTest {
protected:
    CShakeTestWords m_words;
    // Holds the address of m_words, so it is declared after it: members are built in this order
    // and destroyed in reverse, and the source of words outlives the distribution.
    CRandomDistribution m_random{&m_words};
};

// Passing a distribution selects the random pattern. Whole-pixel widths grow by one for the
// pattern, 4 to 5 and 0 to 1, so the truncated offset can still reach past the given width. The
// axis flags come from the given widths: y draws words but is not written.
TEST_F(ShakeEffectsTest, RandomShakeDrawsTruncatedOffsetsOnTheAxesWithAWidth) {
    fx2d::Item item;
    item.SetPosition(100, 200);
    const std::int32_t width[2] = {4, 0};
    auto shake = Fx3D<CShakeEffect>(&item, &m_random, width, 0, kShakeConstant, kShakeNoParameter, 1.0f, 50, 10000);
    ASSERT_EQ(m_stage.runner.Add(shake), 1u);
    EXPECT_EQ(shake->GetTypeId(), 0x29u);
    EXPECT_EQ(static_cast<CShakeEffect&>(*shake).GetFlags(), 0x1u);
    std::uint64_t now = 0;
    for (const ShakeDraw& d : kShakeDraws) {
        // One whole period a step, so exactly one change is due at each update.
        now += 50;
        // x draws from [-5, 5]; y's pattern width is 1, so it draws too.
        m_words.words = {d.a, d.b, 0u, 0u};
        // Moves y behind the effect's back; the check below fails if the effect writes the axis
        // whose flag is clear.
        item.SetPosition(item.GetX(), 77 + static_cast<std::int32_t>(now)); // another effect's y
        m_stage.At(now);
        // The offset counts from the 100 found at the start and does not add up over the changes.
        EXPECT_EQ(item.GetX(), 100 + d.truncated) << now;
        EXPECT_EQ(item.GetY(), 77 + static_cast<std::int32_t>(now)) << now;
        // Four words are two draws, one for x and one for y.
        EXPECT_TRUE(m_words.words.empty()) << now;
    }
    // Between two changes the offset stays.
    m_words.words = {0xFFFFFFE0u, 0xFFFFFFC0u, 0u, 0u};
    // The last change was at 300 and the next is due at 350, so 349 must draw nothing. Had it
    // drawn, x would be 105 and the queue empty.
    m_stage.At(now + 49);
    EXPECT_EQ(item.GetX(), 100);
    EXPECT_EQ(m_words.words.size(), 4u);
}

// A null distribution selects the swing. It starts in the middle, and with a period of 200 the
// peaks fall at 50, 150, 250 and so on, with a crossing halfway between them. Both axes move
// together, and a width of 10 peaks at 11.
TEST_F(ShakeEffectsTest, SwingOfAFifthOfASecondCrossesTheMiddleEveryHalfPeriod) {
    fx2d::Item item;
    item.SetPosition(10, 20);
    const std::int32_t width[2] = {10, 10};
    auto shake = Fx3D<CShakeEffect>(&item, nullptr, width, 0, kShakeConstant, kShakeNoParameter, 1.0f, 200, 10000);
    ASSERT_EQ(m_stage.runner.Add(shake), 1u);
    struct Step {
        std::uint64_t now;
        std::int32_t offset;
    };
    // The last step jumps a whole half period, from one peak to the opposite one, without a frame
    // at the crossing.
    for (const Step s : {Step{0, 0}, Step{50, 11}, Step{100, 0}, Step{150, -11}, Step{250, 11}}) {
        m_stage.At(s.now);
        EXPECT_EQ(item.GetX(), 10 + s.offset) << s.now;
        EXPECT_EQ(item.GetY(), 20 + s.offset) << s.now;
    }
}

// A frame lasts 1000 / rate milliseconds, cut to a whole number. The random pattern raises its
// period to that, while the swing raises half its period and then doubles it. At 15 frames per
// second a frame is 66 ms: a period of 100 stays 100 for the random pattern, but its half of 50
// becomes 66 and the full swing 132.
TEST_F(ShakeEffectsTest, PeriodsShorterThanAFrameBecomeOneFrame) {
    const float widths[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    struct Case {
        std::uint32_t frameRate;
        std::uint64_t period;
        std::uint64_t random;    // the random pattern's period
        std::uint64_t half;      // the swing's half period
        std::uint64_t fullSwing; // and its period
    };
    // A rate of 0 counts as one frame per second.
    const Case cases[] = {{60, 5, 16, 16, 32}, {60, 40, 40, 20, 40}, {15, 100, 100, 66, 132}, {0, 5, 1000, 1000, 2000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frameRate);
        SCOPED_TRACE(c.period);
        CRandomShakePattern random(&m_random, widths, kShakeConstant, kShakeNoParameter, 1.0f, c.period, 1000);
        ASSERT_EQ(random.Start(0, c.frameRate), 1u);
        EXPECT_EQ(random.GetPeriod(), c.random);
        CSwingShakePattern swing(widths, kShakeConstant, kShakeNoParameter, 1.0f, c.period, 1000);
        ASSERT_EQ(swing.Start(0, c.frameRate), 1u);
        EXPECT_EQ(swing.GetHalfPeriod(), c.half);
        EXPECT_EQ(swing.GetPeriod(), c.fullSwing);
        EXPECT_EQ(swing.Update(0), 1u);
        EXPECT_TRUE(fx3d::Fx3DFinite(swing.GetOffset(), 4));
    }
}

// Only x has a width, so one change takes one pair of words.
TEST_F(ShakeEffectsTest, RandomChangesCatchUpOnePerUpdateAfterALongFrame) {
    const float widths[4] = {5.0f, 0.0f, 0.0f, 0.0f};
    CRandomShakePattern random(&m_random, widths, kShakeConstant, kShakeNoParameter, 1.0f, 50, kEndlessDuration);
    ASSERT_EQ(random.Start(0, 60), 1u);
    // Ten changes are due at 500 ms (50, 100 ... 500); each update makes one.
    for (int update = 0; update < 10; ++update) {
        // A fresh pair each time shows that every update makes a change. If one update made two,
        // the ten due changes would be used up after five updates and the sixth would leave its
        // pair in the queue.
        m_words.words = {0xFFFFFFE0u, 0xFFFFFFC0u};
        ASSERT_EQ(random.Update(500), 1u);
        EXPECT_TRUE(m_words.words.empty()) << update;
    }
    // All due changes are made now, so this pair has to stay. Drawing it would turn the offset
    // from 5 to -5.
    m_words.words = {0u, 0u};
    ASSERT_EQ(random.Update(500), 1u);
    EXPECT_EQ(m_words.words.size(), 2u);
    EXPECT_EQ(random.GetOffset()[0], 5.0f);
    EXPECT_EQ(random.IsFinite(), 0u);
    EXPECT_EQ(random.IsDone(~std::uint64_t{0}), 0u);
}

// Two swings with the same settings get the same end time, one in 16 ms frames and one in a single
// jump over 360,000 half periods. The offsets are compared exactly, so the jump may not gather any
// rounding error on the way.
TEST_F(ShakeEffectsTest, ATenHourJumpGivesTheOffsetOfAFrameByFrameRun) {
    const float widths[4] = {10.0f, -7.0f, 3.0f, 0.0f};
    constexpr std::uint64_t kTenHours = 36000000;
    // The window ends on 50 + 100 k, so the second jump lands on an end.
    for (const std::uint64_t target : {kTenHours, kTenHours + 50, kTenHours + 17}) {
        SCOPED_TRACE(target);
        CSwingShakePattern stepped(widths, kShakeConstant, kShakeNoParameter, 1.0f, 200, kEndlessDuration);
        CSwingShakePattern jumped(widths, kShakeConstant, kShakeNoParameter, 1.0f, 200, kEndlessDuration);
        ASSERT_EQ(stepped.Start(0, 60), 1u);
        ASSERT_EQ(jumped.Start(0, 60), 1u);
        // Stops short of the target, so that the update after the loop is the first to land on it,
        // also when the target is a multiple of 16.
        for (std::uint64_t now = 0; now < target; now += 16)
            ASSERT_EQ(stepped.Update(now), 1u);
        ASSERT_EQ(stepped.Update(target), 1u);
        ASSERT_EQ(jumped.Update(0), 1u);
        ASSERT_EQ(jumped.Update(target), 1u);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(jumped.GetOffset()[i], stepped.GetOffset()[i]) << i;
        // And both go on alike.
        ASSERT_EQ(stepped.Update(target + 30), 1u);
        // Equal offsets at the target could hide different windows; 30 ms later such a difference
        // would show.
        ASSERT_EQ(jumped.Update(target + 30), 1u);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(jumped.GetOffset()[i], stepped.GetOffset()[i]) << i;
    }
}

// The strength is curve × (1 - floor) + floor. With the curve at 0.15 and a width of 10, a floor
// of 0 leaves 1.5, a floor of 0.5 leaves 5.75 and a floor of 1 the full 10.
TEST_F(ShakeEffectsTest, TheFloorKeepsItsShareOfTheWidthAsTheCurveFalls) {
    const float widths[4] = {10.0f, 0.0f, 0.0f, 0.0f};
    // Curve 519 falls from 1 to 0 over the second; at 850 ms it is 0.15 and
    // the swing is at its peak (t = 1 in the window from 750 to 850).
    for (const float floor : {0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE(floor);
        CSwingShakePattern swing(widths, kShakeFall, kShakeNoParameter, floor, 200, 1000);
        ASSERT_EQ(swing.Start(0, 60), 1u);
        ASSERT_EQ(swing.Update(850), 1u);
        // The sign is dropped, as only the size of the peak depends on the floor.
        EXPECT_NEAR(std::fabs(swing.GetOffset()[0]), 10.0f * (0.15f * (1.0f - floor) + floor), 1e-4f);
        // The duration itself already counts as the end: the update at 1000 returns 0.
        EXPECT_EQ(swing.Update(1000), 0u);
        EXPECT_EQ(swing.IsDone(1000), 1u);
    }
}

// A plain shake sets start + offset, a relative one adds each offset to the position it finds.
// Widths given as floats are used as they are, so the peaks are exactly 2 and 4.
TEST_F(ShakeEffectsTest, FinishingPutsAPlainShakeBackAndLeavesARelativeOneWhereItIs) {
    const vec3 width(2.0f, 0.0f, 4.0f);
    for (const std::int32_t relative : {0, 1}) {
        SCOPED_TRACE(relative);
        CTexturePolygon& item = Item();
        item.SetPosition(1.0f, 2.0f, 3.0f);
        auto shake = Fx3D<CPolygonShakeEffect>(&item, nullptr, &width, relative, kShakeConstant, kShakeNoParameter,
                                               1.0f, 200, 1000);
        shake->SetCallback(m_stage.Callback());
        // The rounds share one stage, and the first leaves its clock at 1000. It goes back to 0
        // before the add so that the second shake has the same times.
        m_stage.timer.m_now = 0;
        ASSERT_EQ(m_stage.runner.Add(shake), 1u);
        EXPECT_EQ(shake->GetTypeId(), 0x3Au);
        // Bits 0x1 and 0x4 stand for x and z, and 0x80 marks the relative shake. The y bit is
        // clear because its width is 0.
        EXPECT_EQ(static_cast<CPolygonShakeEffect&>(*shake).GetFlags(), relative != 0 ? 0x85u : 0x05u);
        m_stage.At(50);
        item.SetPosition(item.GetPosition().x, 9.0f, item.GetPosition().z); // y belongs to others
        m_stage.At(150);
        const vec3 moved = item.GetPosition();
        // After offsets of +2 at 50 and -2 at 150, the plain shake is at 1 - 2 = -1 on x, while
        // the relative one has gone 1, 3, 1.
        if (relative == 0) {
            EXPECT_EQ(moved.x, 1.0f - 2.0f);
            EXPECT_EQ(moved.z, 3.0f - 4.0f);
        } else {
            EXPECT_EQ(moved.x, 1.0f + 2.0f - 2.0f);
            EXPECT_EQ(moved.z, 3.0f + 4.0f - 4.0f);
        }
        EXPECT_EQ(moved.y, 9.0f);
        // Between a peak and a crossing the offset is not 0, so the end at 1000 shows whether the
        // item is put back or left alone.
        m_stage.At(175);
        const vec3 before = item.GetPosition();
        m_stage.At(1000);
        EXPECT_EQ(m_stage.runner.IsEmpty(), 1u);
        EXPECT_EQ(shake->IsFinished(), 1u);
        if (relative == 0) {
            EXPECT_EQ(item.GetPosition().x, 1.0f);
            EXPECT_EQ(item.GetPosition().z, 3.0f);
        } else {
            EXPECT_EQ(item.GetPosition().x, before.x);
            EXPECT_EQ(item.GetPosition().z, before.z);
        }
        EXPECT_EQ(item.GetPosition().y, 9.0f);
    }
    // One call for each round; both kinds of ending notify.
    EXPECT_EQ(m_stage.Calls(), 2);
}

// The same offset goes to all four edges, 11 at the peak, so the rectangle moves but keeps its
// size of 100 by 200.
TEST_F(ShakeEffectsTest, SpriteShakeMovesTheDestinationRectangleEdges) {
    CTexturePolygon& item = Item();
    const std::int32_t rect[4] = {10, 20, 110, 220};
    item.SetDestRect(rect);
    const std::int32_t width[2] = {10, 10};
    auto shake = Fx3D<CPolygonShake2DEffect>(&item, nullptr, width, 0, kShakeConstant, kShakeNoParameter, 1.0f, 200,
                                             kEndlessDuration);
    ASSERT_EQ(m_stage.runner.Add(shake), 1u);
    EXPECT_EQ(shake->GetTypeId(), 0x3Bu);
    // An endless shake has no end to report, so it refuses a callback both directly and through
    // the runner.
    EXPECT_EQ(shake->AcceptsCallback(), 0u);
    EXPECT_EQ(m_stage.runner.SetCallbackByTarget(&item, m_stage.Callback()), 0u);
    m_stage.At(50);
    const std::int32_t peak[4] = {21, 31, 121, 231};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(item.GetDestRect()[i], peak[i]) << i;
    // Finishing by hand is what ends an endless shake, and it puts the starting rectangle back.
    m_stage.runner.FinishAll();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(item.GetDestRect()[i], rect[i]) << i;
}

TEST_F(ShakeEffectsTest, ViewShakeMovesTheCameraByRandomDraws) {
    const vec3 start(1.0f, 2.0f, 3.0f);
    Camera().SetPosition(&start);
    const vec3 width(0.0f, 0.0f, 5.0f);
    auto shake =
        Fx3D<CViewShakeEffect>(m_manager.get(), &m_random, &width, 0, kShakeConstant, kShakeNoParameter, 1.0f, 16, 500);
    ASSERT_EQ(m_stage.runner.Add(shake), 1u);
    EXPECT_EQ(shake->GetTypeId(), 0x14u);
    EXPECT_EQ(static_cast<CViewShakeEffect&>(*shake).GetFlags(), 0x4u);
    // Only z has a width, so it alone draws: 0.5 gives 0 (almost), 1 gives 5.
    m_words.words = {0xFFFFFFE0u, 0xFFFFFFC0u};
    m_stage.At(16);
    vec3 at(0.0f, 0.0f, 0.0f);
    Camera().GetPosition(&at);
    EXPECT_EQ(at.x, 1.0f);
    EXPECT_EQ(at.y, 2.0f);
    EXPECT_EQ(at.z, 8.0f);
    // The duration is over, so z returns to its start. Another change instead would draw from the
    // empty queue and give 3 - 5 = -2.
    m_stage.At(500);
    Camera().GetPosition(&at);
    EXPECT_EQ(at.z, 3.0f);
}

// Layer shakes get a polygon, polygon shakes a layer and the view shake a polygon instead of the
// manager. Widths and durations are usable ones, which leaves the target as the reason for the
// refusal.
TEST_F(ShakeEffectsTest, EveryKindRefusesATargetWithoutItsPart) {
    fx2d::Item layer;
    CTexturePolygon& polygon = Item();
    const std::int32_t width2[2] = {1, 1};
    const vec3 width3(1.0f, 1.0f, 1.0f);
    const smart_ptr<CDrawingEffect> kinds[] = {
        Fx3D<CShakeEffect>(&polygon, nullptr, width2, 0, kShakeConstant, kShakeNoParameter, 1.0f, 100, 1000),
        Fx3D<CPolygonShakeEffect>(&layer, &m_random, &width3, 0, kShakeConstant, kShakeNoParameter, 1.0f, 100, 1000),
        Fx3D<CPolygonShake2DEffect>(&layer, nullptr, width2, 0, kShakeConstant, kShakeNoParameter, 1.0f, 100, 1000),
        Fx3D<CViewShakeEffect>(&polygon, &m_random, &width3, 0, kShakeConstant, kShakeNoParameter, 1.0f, 100, 1000),
    };
    for (const auto& effect : kinds)
        EXPECT_EQ(m_stage.runner.Add(effect), 0u) << effect->GetTypeId();
    EXPECT_EQ(m_stage.runner.IsEmpty(), 1u);
    // A refused effect must not have touched its target.
    EXPECT_EQ(layer.GetX(), 0);
}

} // namespace
