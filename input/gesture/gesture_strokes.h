#pragma once
// Gesture strokes: the direction bits, a definition's pattern items, the
// strokes found in a trail, and the parser of the stroke syntax
// ("852,456/2", "852|951,mov").

#include <cstdint>
#include <string>
#include <vector>

#include "core/memory/smart_ptr.h"
#include "image/effects/effect_callback.h"
#include "platform/types.h"

// Each name is a stroke's path over a numeric keypad (7 8 9 / 4 5 6 / 1 2 3),
// with y growing downward.
namespace GestureDirection {
inline constexpr std::uint32_t Down = 0x1;             // "852"
inline constexpr std::uint32_t DownLeft = 0x2;         // "951"
inline constexpr std::uint32_t Left = 0x4;             // "654"
inline constexpr std::uint32_t UpLeft = 0x8;           // "357"
inline constexpr std::uint32_t Up = 0x10;              // "258"
inline constexpr std::uint32_t UpRight = 0x20;         // "159"
inline constexpr std::uint32_t Right = 0x40;           // "456"
inline constexpr std::uint32_t DownRight = 0x80;       // "753"
inline constexpr std::uint32_t UpThenRight = 0x100;    // "478"
inline constexpr std::uint32_t RightThenDown = 0x200;  // "896"
inline constexpr std::uint32_t DownThenLeft = 0x400;   // "632"
inline constexpr std::uint32_t LeftThenUp = 0x800;     // "214"
inline constexpr std::uint32_t RightThenUp = 0x1000;   // "236"
inline constexpr std::uint32_t DownThenRight = 0x2000; // "412"
inline constexpr std::uint32_t LeftThenDown = 0x4000;  // "874"
inline constexpr std::uint32_t UpThenLeft = 0x8000;    // "698"
inline constexpr std::uint32_t Move = 0x10000000;      // "mov": matches any stroke
inline constexpr std::uint32_t Empty = 0x20000000;     // "emp": may be skipped

// The bits of one name (exact, case-sensitive); 0 for a name outside the table.
std::uint32_t FromName(const std::u16string& name);
} // namespace GestureDirection

// One item of a definition's pattern.
struct GestureStroke {
    std::uint32_t direction; // OR of the item's names
    float weight;            // 0 when none was given
};

// One stroke found in a trail.
struct RecognizedStroke {
    std::uint32_t direction; // exactly one straight direction
    float ratio;             // length divided by the unit length
    POINT start;
    POINT end;
};

struct GestureDefinition {
    std::uint32_t identifier;
    smart_ptr<std::vector<GestureStroke>> pattern;
    smart_ptr<IEffectCallback> action;
};

// Appends one stroke per item of the definition. False at the first item
// whose names give no bits (what was appended before stays in out), and for
// a definition that yields nothing. Items end at each comma, blank, tab or
// line feed, so a doubled or trailing separator makes an empty item.
bool ParseGestureStrokes(std::vector<GestureStroke>& out, const std::u16string& definition);
