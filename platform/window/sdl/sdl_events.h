#pragma once
// SDL-free entry points of the SDL window backend: the video probe used when
// the backend is chosen, and event injection for tests, which pushes real SDL
// events into SDL's queue so that they pass the same translation as a user's.

#include <cstdint>
#include <string>

namespace platform::window::sdl {

// Whether SDL video can start. It is left started for the window backend,
// which ends it when it goes.
bool ProbeVideo();
// The name of the video driver SDL runs, empty while video is not started.
std::string CurrentVideoDriver();

// Keys are given as virtual keys and pushed as the SDL key that maps to them.
enum class Modifier : std::uint32_t { None = 0, Shift = 1, Control = 2, Alt = 4 };
bool InjectKey(std::uint16_t virtualKey, bool down, std::uint32_t modifiers, bool repeat);
bool InjectText(const char* utf8);
// A composition with its selection, counted in code points as SDL does.
bool InjectEditing(const char* utf8, std::int32_t start, std::int32_t length);
// button 1 left, 2 middle, 3 right.
bool InjectMouseButton(std::uint8_t button, bool down, std::uint8_t clicks, std::int32_t x, std::int32_t y);
bool InjectMouseMotion(std::int32_t x, std::int32_t y);
bool InjectWheel(std::int32_t steps);
enum class WindowEvent { Close, Expose, FocusGained, FocusLost, Leave, Enter, Moved };
bool InjectWindowEvent(WindowEvent kind, std::int32_t x, std::int32_t y);

} // namespace platform::window::sdl
