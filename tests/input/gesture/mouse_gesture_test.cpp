// Gesture recognition over trails made of every integer point of their
// segments, matching, and the trail drawing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <numeric>
#include <string>
#include <vector>

#include "image/surface/memory_image.h"
#include "input/gesture/mouse_gesture.h"

namespace {

// A mouse that reports what the test sets.
class GestureTrailMouse : public CMouse {
public:
    // Reports success on every call. The position is whatever the test last stored in the two
    // fields, so a test moves the mouse by writing them before it calls the recognizer.
    bool GetPosition(std::int32_t* x, std::int32_t* y) override {
        *x = m_px;
        *y = m_py;
        return true;
    }
    // The flag stays as set until the test changes it. Asking does not reset it, so several
    // samples in a row can all see movement.
    bool IsMoved() override { return m_movedNow; }

    std::int32_t m_px = 0;
    std::int32_t m_py = 0;
    bool m_movedNow = false;
};

// Writes its number to a log when it is run, so a test can tell which action ran and how often.
// The log is borrowed and must outlive any Invoke.
class GestureLogAction : public IEffectCallback {
public:
    GestureLogAction(std::vector<int>* log, int id) : m_log(log), m_id(id) {}
    void Invoke() override { m_log->push_back(m_id); }

private:
    std::vector<int>* m_log;
    int m_id;
};

// The lattice points of each segment, corners once.
std::vector<POINT> GestureLattice(std::initializer_list<POINT> corners) {
    std::vector<POINT> out;
    const POINT* previous = nullptr;
    for (const POINT& corner : corners) {
        if (previous == nullptr) {
            out.push_back(corner);
        } else {
            const int dx = corner.x - previous->x;
            const int dy = corner.y - previous->y;
            // The gcd is the number of equal whole-number steps on the segment: (0,0) to (100,150)
            // gives 50 steps of (2,3). When the two ends share no factor the gcd is 1 and the
            // segment is just its two ends.
            const int g = std::gcd(std::abs(dx), std::abs(dy));
            // Starting at 1 leaves out the previous corner, which is already in the list. Two
            // equal corners give g = 0, so the loop body and its divisions by g do not run.
            for (int k = 1; k <= g; ++k)
                out.push_back(POINT{previous->x + dx / g * k, previous->y + dy / g * k});
        }
        previous = &corner;
    }
    return out;
}

// Every integer point of each segment: one per step along its longer axis,
// the other coordinate rounded; corners once.
std::vector<POINT> GestureRaster(std::initializer_list<POINT> corners) {
    std::vector<POINT> out;
    const POINT* previous = nullptr;
    for (const POINT& corner : corners) {
        if (previous == nullptr) {
            out.push_back(corner);
        } else {
            const int dx = corner.x - previous->x;
            const int dy = corner.y - previous->y;
            // The longer axis sets the count, so neighbouring points differ by at most one pixel
            // on each axis. From (0,0) to (20,300) this is 300 steps, which makes 301 points with
            // the start.
            const int n = std::max(std::abs(dx), std::abs(dy));
            // Adding 0.5 before floor rounds halves upward for negative offsets too. Equal corners
            // give n = 0 and add nothing, so there is no division by zero.
            for (int k = 1; k <= n; ++k)
                out.push_back(POINT{previous->x + static_cast<std::int32_t>(std::floor(double(dx) * k / n + 0.5)),
                                    previous->y + static_cast<std::int32_t>(std::floor(double(dy) * k / n + 0.5))});
        }
        previous = &corner;
    }
    return out;
}

// Parses into a new list. A definition that does not parse fails the test here, but the pattern is
// still handed back and the test goes on with whatever was read.
smart_ptr<std::vector<GestureStroke>> GesturePattern(const char16_t* definition) {
    smart_ptr<std::vector<GestureStroke>> pattern(new std::vector<GestureStroke>());
    EXPECT_TRUE(ParseGestureStrokes(*pattern, definition));
    return pattern;
}

// Holds a recognizer that is ready to record. Draw feeds it a trail, then either Strokes looks at
// the recognized strokes or Run ends the gesture and reports which action ran.
class GestureTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_gesture.SetEnabled(true);
        m_gesture.SetAllowed(true);
        // Wide enough to hold the trails the tests draw, negative coordinates included. Points
        // outside the capture rectangle would not be sampled. The sampling distance set from it
        // does not last, since recognition works it out again from the trail.
        const RECT capture{-2000, -2000, 2000, 2000};
        m_gesture.SetCaptureRect(&capture);
        m_gesture.SetNoMatchAction(smart_ptr<IEffectCallback>(new GestureLogAction(&m_log, -1)));
    }

    // The action logs the gesture's own identifier, so Run returns the number given here. A failed
    // ASSERT leaves this helper but not the calling test.
    void Add(std::uint32_t id, const char16_t* definition) {
        ASSERT_TRUE(
            m_gesture.AddGesture(id, GesturePattern(definition),
                                 smart_ptr<IEffectCallback>(new GestureLogAction(&m_log, static_cast<int>(id)))));
    }

    // Begin at the first point, one Sample per further point.
    void Draw(const std::vector<POINT>& trail) {
        // The trail needs at least one point. The position is set before BeginGesture because that
        // call records the starting point.
        m_mouse.m_px = trail[0].x;
        m_mouse.m_py = trail[0].y;
        m_mouse.m_movedNow = true;
        ASSERT_TRUE(m_gesture.BeginGesture());
        for (std::size_t i = 1; i < trail.size(); ++i) {
            m_mouse.m_px = trail[i].x;
            m_mouse.m_py = trail[i].y;
            m_gesture.Sample();
        }
        // With the flag still on, EndGesture would take the current position as one more trail
        // point.
        m_mouse.m_movedNow = false;
    }

    // Draws and recognizes without ending the gesture, so no action runs and the caller clears the
    // trail itself before the next case.
    std::vector<RecognizedStroke> Strokes(const std::vector<POINT>& trail) {
        Draw(trail);
        std::vector<RecognizedStroke> strokes;
        EXPECT_TRUE(m_gesture.Recognize(strokes));
        return strokes;
    }

    // The identifiers of the actions run by one gesture (-1: no match).
    std::vector<int> Run(const std::vector<POINT>& trail) {
        // The log is emptied first, so the result holds this gesture's actions and none from an
        // earlier Run. EndGesture is expected to return true even when no pattern matches; the -1
        // in the log tells the two outcomes apart.
        m_log.clear();
        Draw(trail);
        EXPECT_TRUE(m_gesture.EndGesture());
        EXPECT_EQ(m_gesture.GetTrailPointCount(), 0);
        return m_log;
    }

    // Declared before the recognizer, which keeps a pointer to it: members are built in this order
    // and destroyed in reverse, so the mouse outlives its user.
    GestureTrailMouse m_mouse;
    CMouseGestureRecognizer m_gesture{&m_mouse};
    std::vector<int> m_log;
};

struct ExpectedStroke {
    std::uint32_t direction;
    POINT start;
    POINT end;
};

// One trail with the sampling distance that recognition should derive from it and the strokes it
// should be cut into.
struct GestureTrailCase {
    const char* name;
    std::vector<POINT> trail;
    std::int32_t samplingDistance;
    std::vector<ExpectedStroke> strokes;
};

TEST_F(GestureTest, CutsTrailsIntoStrokes) {
    using namespace GestureDirection;
    // The sampling distance is the smaller side of the trail's box divided by 16, but at least 6.
    // The L-shape covers 301 by 301 pixels, so 301 / 16 gives 18; the shallow drag is 21 pixels
    // high, and 21 / 16 = 1 is raised to 6. Stroke ends lie on samples, not corners: the L's first
    // leg is sampled down to (0,288), and the next sample is (18,300), past the corner. The last
    // one is (288,300), because the remaining 12 pixels are less than 18.
    const GestureTrailCase cases[] = {
        {"L-shape",
         GestureRaster({{0, 0}, {0, 300}, {300, 300}}),
         18,
         {{Down, {0, 0}, {18, 300}}, {Right, {18, 300}, {288, 300}}}},
        {"V turn-back", GestureRaster({{0, 0}, {150, 300}, {300, 0}}), 18, {{DownRight, {0, 0}, {144, 288}}}},
        {"shallow drag", GestureRaster({{0, 0}, {300, 20}}), 6, {{Right, {0, 0}, {300, 20}}}},
        {"steep line", GestureRaster({{0, 0}, {20, 300}}), 6, {{Down, {0, 0}, {20, 300}}}},
        // Collinear samples whose cosine rounds just above 1.
        {"collinear", GestureLattice({{0, 0}, {100, 150}}), 6, {{DownRight, {0, 0}, {100, 150}}}},
        {"up then left",
         GestureRaster({{300, 300}, {300, 0}, {0, 0}}),
         18,
         {{Up, {300, 300}, {282, 0}}, {Left, {282, 0}, {12, 0}}}},
    };
    for (const GestureTrailCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Sample records nothing while no gesture is defined, so a pattern is needed even though
        // the strokes are read directly and no match is made.
        Add(1, u"mov");
        const std::vector<RecognizedStroke> strokes = Strokes(c.trail);
        // These values are read after recognition, which has replaced the ones set from the
        // capture rectangle.
        EXPECT_EQ(m_gesture.GetSamplingDistance(), c.samplingDistance);
        EXPECT_DOUBLE_EQ(m_gesture.GetUnitLength(), c.samplingDistance * 0.0625);
        ASSERT_EQ(strokes.size(), c.strokes.size());
        for (std::size_t i = 0; i < strokes.size(); ++i) {
            EXPECT_EQ(strokes[i].direction, c.strokes[i].direction) << i;
            EXPECT_EQ(strokes[i].start.x, c.strokes[i].start.x) << i;
            EXPECT_EQ(strokes[i].start.y, c.strokes[i].start.y) << i;
            EXPECT_EQ(strokes[i].end.x, c.strokes[i].end.x) << i;
            EXPECT_EQ(strokes[i].end.y, c.strokes[i].end.y) << i;
            const double dx = strokes[i].end.x - strokes[i].start.x;
            const double dy = strokes[i].end.y - strokes[i].start.y;
            // The ratio is the straight distance between the stroke's ends in unit lengths. For
            // the second stroke of the L that is 270 / (18 * 0.0625) = 270 / 1.125 = 240.
            EXPECT_FLOAT_EQ(strokes[i].ratio,
                            static_cast<float>(std::sqrt(dx * dx + dy * dy) / (c.samplingDistance * 0.0625)));
        }
        m_gesture.ClearTrail();
        m_gesture.ClearGestures();
    }
}

TEST_F(GestureTest, StraightTrailsOnBothSidesOfEachSectorBound) {
    using namespace GestureDirection;
    // Primitive directions: the lattice points are the two ends, so the
    // stroke runs from (0, 0) to (dx, dy) with s = (dy * 65536) / dx.
    const struct {
        // The quotient is cut toward zero, and the bounds depend on it. For (-239, 577) it is
        // about -158218.7 and counts as -158218, which is DownLeft; rounding down would give
        // -158219, which is Down.
        std::int32_t dx;
        std::int32_t dy;
        std::uint32_t direction;
    } cases[] = {
        {-309, 746, Down},     // s = -158219
        {309, -746, Up},       // s = -158219
        {-239, 577, DownLeft}, // s = -158218
        {239, -577, UpRight},  // s = -158218
        {-309, 128, DownLeft}, // s = -27147
        {309, -128, UpRight},  // s = -27147
        {-239, 99, Left},      // s = -27146
        {239, -99, Right},     // s = -27146
        {251, 105, Right},     // s = 27415
        {-251, -105, Left},    // s = 27415
        {349, 146, DownRight}, // s = 27416
        {-349, -146, UpLeft},  // s = 27416
        {169, 408, DownRight}, // s = 158217
        {-169, -408, UpLeft},  // s = 158217
        {239, 577, Down},      // s = 158218
        {-239, -577, Up},      // s = 158218
    };
    Add(1, u"mov");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy));
        // With only two points in the trail the stroke must end exactly at (dx, dy), so no
        // sampling step can shift the slope under test.
        const std::vector<RecognizedStroke> strokes = Strokes(GestureLattice({{0, 0}, {c.dx, c.dy}}));
        ASSERT_EQ(strokes.size(), 1u);
        EXPECT_EQ(strokes[0].direction, c.direction);
        EXPECT_EQ(strokes[0].end.x, c.dx);
        EXPECT_EQ(strokes[0].end.y, c.dy);
        m_gesture.ClearTrail();
    }
}

// A trail tried against a single pattern. When matches is true the pattern's own action should
// run, otherwise the no-match action.
struct GestureMatchCase {
    const char* name;
    std::vector<POINT> trail;
    const char16_t* pattern;
    bool matches;
};

TEST_F(GestureTest, MatchesPatterns) {
    const std::vector<POINT> lShape = GestureRaster({{0, 0}, {0, 300}, {300, 300}});
    const std::vector<POINT> down = GestureRaster({{0, 0}, {20, 300}});
    // Strokes of ratio 256 and 512: the second is twice the first.
    const std::vector<POINT> doubled = GestureRaster({{0, 0}, {0, 288}, {580, 288}});
    // A pattern has to account for the whole trail, so one stroke too few or too many fails. "mov"
    // accepts any direction, and "emp" may stand before a stroke but not at the end. Weights
    // compare ratios divided by their weight: the doubled trail gives 256 / 1 and 512 / 2, which
    // agree. The L has ratios of about 267 and 240, so it fails with weights 1 and 1 as well as
    // with 1 and 2.
    const GestureMatchCase cases[] = {
        {"L 852,456", lShape, u"852,456", true},
        {"L 456,852", lShape, u"456,852", false},
        {"L 852", lShape, u"852", false},
        {"L 852,456,mov", lShape, u"852,456,mov", false},
        {"L 852|951,mov", lShape, u"852|951,mov", true},
        {"L emp,852,emp,456", lShape, u"emp,852,emp,456", true},
        {"L trailing emp", lShape, u"852,456,emp", false},
        {"L corner names only", lShape, u"478|896|632|214,456", false},
        {"down emp,852", down, u"emp,852", true},
        {"down mov", down, u"mov", true},
        {"down 852,mov", down, u"852,mov", false},
        {"down 456", down, u"456", false},
        {"doubled weighted 1 then 2", doubled, u"852/1,456/2", true},
        {"equal weighted 1 then 2", lShape, u"852/1,456/2", false},
        {"equal weighted 1 then 1", lShape, u"852/1,456/1", false},
        {"doubled unweighted", doubled, u"852,456", true},
    };
    for (const GestureMatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        Add(7, c.pattern);
        EXPECT_EQ(Run(c.trail), std::vector<int>{c.matches ? 7 : -1});
        // Removes the pattern so that the next case can be answered by its own pattern alone.
        m_gesture.ClearGestures();
    }
}

TEST_F(GestureTest, WeightedStrokesKeepTheirRatio) {
    // The box is 581 by 289, so the distance is 289 / 16 = 18 and the unit 1.125. The first leg
    // ends on a sample at 288, and the second is sampled up to 576, leaving 4 pixels over. The
    // ratios are therefore 256 and 512.
    const std::vector<POINT> doubled = GestureRaster({{0, 0}, {0, 288}, {580, 288}});
    Add(1, u"mov");
    const std::vector<RecognizedStroke> strokes = Strokes(doubled);
    ASSERT_EQ(strokes.size(), 2u);
    EXPECT_EQ(static_cast<int>(strokes[1].ratio / 2.0f), static_cast<int>(strokes[0].ratio));
}

TEST_F(GestureTest, FirstDefinitionBySortedIdentifierWins) {
    // Added out of order on purpose: all three patterns fit the L, so the result depends on the
    // order of identifiers and not on the order of the calls. Once 2 is removed, 5 comes before 9.
    Add(5, u"852,456");
    Add(2, u"mov,mov");
    Add(9, u"852,456");
    EXPECT_EQ(Run(GestureRaster({{0, 0}, {0, 300}, {300, 300}})), std::vector<int>{2});
    EXPECT_TRUE(m_gesture.RemoveGesture(2));
    EXPECT_FALSE(m_gesture.RemoveGesture(2));
    EXPECT_EQ(Run(GestureRaster({{0, 0}, {0, 300}, {300, 300}})), std::vector<int>{5});
}

TEST_F(GestureTest, SmallOrMotionlessTrailsRunTheNoMatchAction) {
    // "mov" fits any single stroke, so a no-match result below comes from the size of the trail
    // and not from its direction. Box sides count both end pixels: a drag from 0 to 15 is 16 wide,
    // the smallest side accepted.
    Add(1, u"mov");
    EXPECT_EQ(Run(GestureRaster({{0, 0}, {299, 0}})), std::vector<int>{-1}) << "box of height 1";
    EXPECT_EQ(Run(GestureRaster({{0, 0}, {14, 14}})), std::vector<int>{-1}) << "box of 15 by 15";
    EXPECT_EQ(Run(GestureRaster({{0, 0}, {15, 15}})), std::vector<int>{1}) << "box of 16 by 16";
    // Box 40 by 40 (d = 6) but the path never leaves 5 pixels of the start
    // after reaching the corner it came from.
    EXPECT_EQ(Run(GestureRaster({{0, 0}, {5, 5}, {0, 0}})), std::vector<int>{-1});
    // An empty pointer switches the no-match action off. The gesture still ends with true and
    // clears its trail, as Run checks.
    m_gesture.SetNoMatchAction(smart_ptr<IEffectCallback>());
    EXPECT_EQ(Run(GestureRaster({{0, 0}, {299, 0}})), std::vector<int>{});
}

TEST_F(GestureTest, GatesAndTrailAccess) {
    // Sample needs a definition; without one the trail stays at its start.
    m_mouse.m_px = 10;
    m_mouse.m_py = 20;
    ASSERT_TRUE(m_gesture.BeginGesture());
    m_mouse.m_px = 30;
    m_mouse.m_movedNow = true;
    // True here does not mean that a point was added. Sample also returns true when it skips the
    // position, so the tests look at the point count.
    EXPECT_TRUE(m_gesture.Sample());
    EXPECT_EQ(m_gesture.GetTrailPointCount(), 1);
    EXPECT_FALSE(m_gesture.EndGesture()) << "no definitions";

    Add(1, u"mov");
    // The refused EndGesture left the trail in place, so this sample becomes the second point
    // after the start at (10,20).
    EXPECT_TRUE(m_gesture.Sample());
    ASSERT_EQ(m_gesture.GetTrailPointCount(), 2);
    std::int32_t x = 0;
    std::int32_t y = 0;
    EXPECT_TRUE(m_gesture.GetTrailPoint(1, &x, &y));
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 20);
    EXPECT_FALSE(m_gesture.GetTrailPoint(2, &x, &y)) << "index equal to the count";
    EXPECT_FALSE(m_gesture.GetTrailPoint(-1, &x, &y));
    m_mouse.m_movedNow = false;
    m_mouse.m_px = 50;
    EXPECT_TRUE(m_gesture.Sample());
    EXPECT_EQ(m_gesture.GetTrailPointCount(), 2) << "the mouse did not move";

    // Outside the capture rectangle nothing starts or is sampled.
    const RECT capture{0, 0, 100, 100};
    m_gesture.SetCaptureRect(&capture);
    m_mouse.m_movedNow = true;
    // The right edge is not part of the capture rectangle: x = 100 is already outside a rectangle
    // that runs from 0 to 100.
    m_mouse.m_px = 100;
    EXPECT_TRUE(m_gesture.Sample());
    EXPECT_EQ(m_gesture.GetTrailPointCount(), 2);
    EXPECT_FALSE(m_gesture.BeginGesture());
    EXPECT_FALSE(m_gesture.SetCaptureRect(nullptr));

    // Either flag off stops everything.
    m_mouse.m_px = 10;
    m_gesture.SetAllowed(false);
    EXPECT_FALSE(m_gesture.BeginGesture());
    EXPECT_FALSE(m_gesture.EndGesture());
    m_gesture.SetAllowed(true);
    m_gesture.SetEnabled(false);
    EXPECT_FALSE(m_gesture.IsEnabled());
    EXPECT_FALSE(m_gesture.BeginGesture());
    m_gesture.SetEnabled(true);
    EXPECT_TRUE(m_gesture.BeginGesture());
    // The new gesture has just its starting point; nothing of the earlier trail is carried over.
    EXPECT_EQ(m_gesture.GetTrailPointCount(), 1);
    EXPECT_TRUE(m_gesture.ClearTrail());
    EXPECT_EQ(m_gesture.GetTrailPointCount(), 0);
    EXPECT_FALSE(m_gesture.EndGesture()) << "no trail";

    // Empty patterns and actions are refused.
    const smart_ptr<IEffectCallback> action(new GestureLogAction(&m_log, 3));
    EXPECT_FALSE(m_gesture.AddGesture(3, smart_ptr<std::vector<GestureStroke>>(), action));
    EXPECT_FALSE(
        m_gesture.AddGesture(3, smart_ptr<std::vector<GestureStroke>>(new std::vector<GestureStroke>()), action));
    // The pattern is valid here, so the missing action alone causes the refusal.
    EXPECT_FALSE(m_gesture.AddGesture(3, GesturePattern(u"852"), smart_ptr<IEffectCallback>()));
}

// Checks the thresholds set directly by the capture rectangle, without a trail. The smaller side
// counts: 600 / 16 = 37 for the large one, while 50 / 16 = 3 is raised to the minimum of 6.
TEST(GestureThresholds, CaptureRectangleSetsThem) {
    CMouseGestureRecognizer gesture(nullptr);
    EXPECT_EQ(gesture.GetSamplingDistance(), 32);
    EXPECT_DOUBLE_EQ(gesture.GetUnitLength(), 2.0);
    EXPECT_FALSE(gesture.IsEnabled());
    EXPECT_FALSE(gesture.IsAllowed());
    const RECT small{0, 0, 15, 400};
    gesture.SetCaptureRect(&small);
    EXPECT_EQ(gesture.GetSamplingDistance(), 32) << "smaller side below 16 keeps the thresholds";
    const RECT large{0, 0, 800, 600};
    gesture.SetCaptureRect(&large);
    EXPECT_EQ(gesture.GetSamplingDistance(), 37);
    EXPECT_DOUBLE_EQ(gesture.GetUnitLength(), 37 * 0.0625);
    const RECT narrow{0, 0, 50, 600};
    gesture.SetCaptureRect(&narrow);
    EXPECT_EQ(gesture.GetSamplingDistance(), 6);
    // Without a mouse nothing starts.
    gesture.SetEnabled(true);
    // Both flags are on, which leaves the missing mouse as the reason for the refusal.
    gesture.SetAllowed(true);
    EXPECT_FALSE(gesture.BeginGesture());
}

// Reads the trail while the action runs.
class GestureTrailCountAction : public IEffectCallback {
public:
    // Both pointers are borrowed, so the gesture and the counter must still exist when the action
    // runs.
    GestureTrailCountAction(CMouseGesture* gesture, std::int64_t* count) : m_gesture(gesture), m_count(count) {}
    void Invoke() override { *m_count = m_gesture->GetTrailPointCount(); }

private:
    CMouseGesture* m_gesture;
    std::int64_t* m_count;
};

TEST_F(GestureTest, EndAddsTheLastMovedPositionAndActsBeforeClearing) {
    std::int64_t seen = 0;
    ASSERT_TRUE(m_gesture.AddGesture(1, GesturePattern(u"852"),
                                     smart_ptr<IEffectCallback>(new GestureTrailCountAction(&m_gesture, &seen))));
    Draw(GestureRaster({{0, 0}, {20, 300}}));
    // 300 steps down plus the starting point.
    EXPECT_EQ(m_gesture.GetTrailPointCount(), 301);
    m_mouse.m_px = 20; // below the capture rectangle: added all the same
    // The capture rectangle ends at 2000, so Sample would skip this position. The trail still runs
    // downward with it, and "852" keeps matching.
    m_mouse.m_py = 2400;
    m_mouse.m_movedNow = true;
    EXPECT_TRUE(m_gesture.EndGesture());
    // 301 drawn points and the one added at the end. A count of 0 would mean that the trail was
    // cleared before the action ran.
    EXPECT_EQ(seen, 302);
    EXPECT_EQ(m_gesture.GetTrailPointCount(), 0);
}

// The pixels of a small image that hold the colour.
std::vector<POINT> GesturePixelsOf(CImage& image, std::uint32_t argb) {
    // Goes through the image row by row and lists each matching pixel once. The comparison takes
    // in alpha, so callers pass the pen colour with 0xFF in the top byte.
    std::vector<POINT> out;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    image.GetSize(&w, &h);
    for (std::int32_t y = 0; y < static_cast<std::int32_t>(h); ++y)
        for (std::int32_t x = 0; x < static_cast<std::int32_t>(w); ++x)
            if (image.GetPixelColor(x, y) == argb)
                out.push_back(POINT{x, y});
    return out;
}

TEST_F(GestureTest, DrawTrailDrawsOnlyNewSegments) {
    CMemoryImage image;
    ASSERT_TRUE(image.Create(16, 16, 0));
    image.FillRect(0xFFFFFFFF, nullptr);
    Add(1, u"mov");
    EXPECT_EQ(m_gesture.GetPen().Get()->colour, 0x000000u) << "stock pen: black";
    EXPECT_EQ(m_gesture.GetPen().Get()->width, 1u);
    // A width of 0 still draws a line one pixel wide, as the seven expected pixels show.
    EXPECT_TRUE(m_gesture.SetPen(0x102030, 0));
    Draw(GestureRaster({{2, 3}, {6, 3}, {6, 5}}));
    EXPECT_TRUE(m_gesture.DrawTrail(&image));
    const std::vector<POINT> drawn = GesturePixelsOf(image, 0xFF102030);
    const std::vector<std::pair<int, int>> expected{{2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {6, 4}, {6, 5}};
    // The drawn pixels are distinct, so an equal count together with the lookup of each one below
    // proves that the two sets are the same.
    ASSERT_EQ(drawn.size(), expected.size());
    for (const POINT& p : drawn) {
        const bool known =
            std::find(expected.begin(), expected.end(), std::make_pair(int{p.x}, int{p.y})) != expected.end();
        EXPECT_TRUE(known) << p.x << "," << p.y;
    }
    // Nothing new: a second call changes no pixel.
    image.FillRect(0xFFFFFFFF, nullptr);
    EXPECT_TRUE(m_gesture.DrawTrail(&image));
    EXPECT_TRUE(GesturePixelsOf(image, 0xFF102030).empty());
    // One more point: only its segment.
    m_mouse.m_px = 6;
    m_mouse.m_py = 7;
    m_mouse.m_movedNow = true;
    m_gesture.Sample();
    EXPECT_TRUE(m_gesture.DrawTrail(&image));
    // The new segment runs from (6,5) to (6,7) and includes the point it shares with the old one,
    // hence three pixels and not two.
    EXPECT_EQ(GesturePixelsOf(image, 0xFF102030).size(), 3u);
    EXPECT_FALSE(m_gesture.DrawTrail(nullptr));
}

TEST_F(GestureTest, WidePenAndSharedPen) {
    CMemoryImage image;
    ASSERT_TRUE(image.Create(16, 16, 0));
    image.FillRect(0xFFFFFFFF, nullptr);
    Add(1, u"mov");
    GesturePenHandle pen;
    // The handle is given its own deleter, which frees the pen when the last reference is dropped.
    pen.Reset(new GesturePen{0xFF0000, 3}, [](GesturePen* p) { delete p; });
    EXPECT_TRUE(m_gesture.SetPenHandle(pen));
    // One reference is held by the test and one by the recognizer, so the pen is shared and not
    // copied.
    EXPECT_EQ(pen.GetUseCount(), 2u);
    Draw(GestureRaster({{8, 8}, {9, 8}}));
    EXPECT_TRUE(m_gesture.DrawTrail(&image));
    // The squares overlap: together they cover x from 7 to 10 and y from 7 to 9, which is 4 * 3 =
    // 12 pixels.
    EXPECT_EQ(GesturePixelsOf(image, 0xFFFF0000).size(), 12u) << "3 by 3 squares at (8,8) and (9,8)";
}

} // namespace
