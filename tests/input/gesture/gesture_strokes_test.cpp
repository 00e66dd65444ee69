// The stroke syntax and the direction of a straight stroke.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "input/gesture/gesture_strokes.h"
#include "input/gesture/mouse_gesture.h"

namespace {

struct StrokeParseCase {
    const char16_t* definition;
    bool result;
    std::vector<GestureStroke> strokes;
};

TEST(GestureStrokes, ParsesTheStrokeSyntax) {
    using namespace GestureDirection;
    const StrokeParseCase cases[] = {
        {u"852", true, {{Down, 0.0f}}},
        {u"852/1.5", true, {{Down, 1.5f}}},
        {u"852,,456", false, {{Down, 0.0f}}},
        {u"abc", false, {}},
        {u"", false, {}},
        {u"852,456/2", true, {{Down, 0.0f}, {Right, 2.0f}}},
        {u"852|951,mov", true, {{Down | DownLeft, 0.0f}, {Move, 0.0f}}},
        {u"emp,852", true, {{Empty, 0.0f}, {Down, 0.0f}}},
        {u"852 456\t753\n159", true, {{Down, 0.0f}, {Right, 0.0f}, {DownRight, 0.0f}, {UpRight, 0.0f}}},
        {u"478|896|632|214|236|412|874|698", true, {{0xFF00, 0.0f}}},
        // Weights: exponents d, D, e, E with signs, blanks before the number.
        {u"852/2d1", true, {{Down, 20.0f}}},
        {u"852/2D-1", true, {{Down, 0.2f}}},
        {u"852/-1.5e+1", true, {{Down, -15.0f}}},
        {u"852/+25E-2", true, {{Down, 0.25f}}},
        // A blank ends the item, so the weight cannot be spaced out.
        {u"852/ 2", false, {{Down, 0.0f}}},
        {u"852|951/4", true, {{Down | DownLeft, 4.0f}}},
        // Only the last name carries a weight: "852/4" is no name.
        {u"852/4|951", true, {{DownLeft, 0.0f}}},
        // A trailing separator ends one more, empty item.
        {u"852,", false, {{Down, 0.0f}}},
        {u"852,456 ", false, {{Down, 0.0f}, {Right, 0.0f}}},
        // Unknown names add nothing; names are case-sensitive.
        {u"852|xyz", true, {{Down, 0.0f}}},
        {u"456,MOV", false, {{Right, 0.0f}}},
        {u"xyz|abc/2", false, {}},
        {u"/2", false, {}},
    };
    for (const StrokeParseCase& c : cases) {
        const std::u16string definition(c.definition);
        SCOPED_TRACE(std::string(definition.begin(), definition.end()));
        std::vector<GestureStroke> out;
        EXPECT_EQ(ParseGestureStrokes(out, definition), c.result);
        ASSERT_EQ(out.size(), c.strokes.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].direction, c.strokes[i].direction) << i;
            EXPECT_FLOAT_EQ(out[i].weight, c.strokes[i].weight) << i;
        }
    }
}

TEST(GestureStrokes, KeepsWhatTheListHeldAndHugeWeightsBecomeInfinite) {
    std::vector<GestureStroke> out{{GestureDirection::Up, 1.0f}};
    EXPECT_FALSE(ParseGestureStrokes(out, u"852,bad,456"));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].direction, GestureDirection::Down);
    out.clear();
    EXPECT_TRUE(ParseGestureStrokes(out, u"852/1e300"));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(std::isinf(out[0].weight));
}

struct StrokeDirectionCase {
    std::int32_t dx;
    std::int32_t dy;
    std::uint32_t direction;
};

TEST(GestureStrokes, DirectionOnBothSidesOfEachSectorBound) {
    using namespace GestureDirection;
    // With dx = 65536 the slope value s equals dy.
    const std::int32_t w = 65536;
    const StrokeDirectionCase cases[] = {
        {0, 5, Down},
        {0, -5, Up},
        {5, 0, Right},
        {-5, 0, Left},
        // Downward (dy > 0) with dx < 0 gives negative s.
        {-w, 158219, Down},
        {-w, 158218, DownLeft},
        {-w, 27147, DownLeft},
        {-w, 27146, Left},
        {-w, 1, Left},
        // Downward with dx > 0: positive s; the bound is 27416.
        {w, 1, Right},
        {w, 27415, Right},
        {w, 27416, DownRight},
        {w, 158217, DownRight},
        {w, 158218, Down},
        // Upward (dy < 0) with dx > 0: negative s.
        {w, -158219, Up},
        {w, -158218, UpRight},
        {w, -27147, UpRight},
        {w, -27146, Right},
        {w, -1, Right},
        // Upward with dx < 0: positive s.
        {-w, -1, Left},
        {-w, -27415, Left},
        {-w, -27416, UpLeft},
        {-w, -158217, UpLeft},
        {-w, -158218, Up},
        // dy * 65536 does not fit 32 bits.
        {40000, 30000, DownRight},
        {1, 40000, Down},
    };
    for (const StrokeDirectionCase& c : cases)
        EXPECT_EQ(StrokeDirection(c.dx, c.dy), c.direction) << c.dx << "," << c.dy;
}

} // namespace
