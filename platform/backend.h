#pragma once
// The backend of every layer that a person sees or hears, chosen once by the
// process entry and asked by each such layer.

#include <string_view>

namespace platform {

enum class Backend { Headless, Sdl };

// Reads "--backend=auto|sdl|headless" from the command line (auto when the
// option is absent or unknown). auto picks sdl when DISPLAY or WAYLAND_DISPLAY
// is set and SDL video starts, else headless with one line on stderr. Only the
// first call chooses; later calls return the first choice.
Backend ChooseBackend(std::u16string_view commandLine);

// The chosen backend; headless until ChooseBackend or SetBackend ran.
Backend GetBackend();

// For tests and tools that pick the backend themselves.
void SetBackend(Backend backend);

} // namespace platform
