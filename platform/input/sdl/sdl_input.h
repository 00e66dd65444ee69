#pragma once
// SDL-free entry points of the SDL input backend for tests: SDL events and
// SDL's virtual joysticks go through the same paths as a user's.

#include <cstdint>

namespace platform::input::sdl {

// The DIK number of an SDL scancode (0 when it has none), and SDL's scancode
// of a key name (0 when SDL knows no such name).
std::uint8_t DikFromScancode(int scancode);
int ScancodeFromName(const char* name);

// Push SDL events as the system would; false when SDL events are not running.
bool PushKey(int scancode, bool down);
bool PushFocus(bool gained);

// A virtual joystick: a game controller (buttons and axes in SDL's game
// controller order) or a plain joystick. Returns a handle, or -1.
int AttachVirtualPad(bool gameController, int buttons, int axes);
bool SetVirtualButton(int handle, int button, bool down);
bool SetVirtualAxis(int handle, int axis, std::int16_t value);
bool DetachVirtualPad(int handle);

} // namespace platform::input::sdl
