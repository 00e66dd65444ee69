#pragma once
// The engine's own options on its command line: "--backend=auto|headless|sdl"
// picks the backend of every layer a person sees or hears, "--frames=N" ends
// the run after frame N (0 or absent: no limit). Every other argument is
// passed on to the game as written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/backend.h"

struct EngineCommandLine {
    // Empty: chosen automatically (a display present and SDL video starting).
    std::optional<platform::Backend> backend;
    std::uint32_t frameLimit = 0;
    // The other arguments, each as written (quotes kept), one blank apart.
    std::u16string rest;
};

// Arguments are separated by blanks; a double-quoted stretch belongs to the
// argument it is in. A later option overrides an earlier one. A bad value, or
// an option without "=value", throws CException with E_INVALIDARG and a
// message naming the option.
EngineCommandLine ParseEngineCommandLine(std::u16string_view commandLine);
