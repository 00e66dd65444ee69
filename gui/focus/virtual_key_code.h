#pragma once
// The game actions of the virtual keyboard that the GUI objects read by
// number: OK pushes a focused button, the two Tab actions step through the
// focus groups.

#include <cstdint>

namespace VirtualKeyCode {
inline constexpr std::int32_t None = 0;
inline constexpr std::int32_t Ok = 1;
inline constexpr std::int32_t TabNext = 9;
inline constexpr std::int32_t TabPrev = 10;
} // namespace VirtualKeyCode
