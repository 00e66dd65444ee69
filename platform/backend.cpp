/*
 * Settles whether the program runs on SDL or headless, and holds the answer in one process-wide
 * atomic. The first ChooseBackend call parses the command line, probes SDL video where needed and
 * stores the result; reads then just load it. A failed probe ends in headless rather than an
 * error.
 */
#include "platform/backend.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/window/sdl/sdl_events.h"

namespace platform {
namespace {

std::atomic<Backend> g_backend{Backend::Headless};
std::once_flag g_chosen;

// The result is a view into commandLine or a literal, so it must not outlive the command line's
// text.
std::u16string_view OptionValue(std::u16string_view commandLine) {
    static constexpr std::u16string_view kOption = u"--backend=";
    const std::size_t at = commandLine.find(kOption);
    // The option counts only at the start or after a space or quote, so "x--backend=sdl" yields
    // auto.
    if (at == std::u16string_view::npos || (at > 0 && commandLine[at - 1] != u' ' && commandLine[at - 1] != u'"'))
        return u"auto";
    std::u16string_view value = commandLine.substr(at + kOption.size());
    const std::size_t end = value.find_first_of(u" \t\"");
    // When no delimiter follows, end is npos and substr takes the rest.
    return value.substr(0, end);
}

bool DisplayPresent() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as absent.
    return (x != nullptr && *x != 0) || (wayland != nullptr && *wayland != 0);
}

} // namespace

Backend ChooseBackend(std::u16string_view commandLine) {
    // Concurrent callers block here until the first has stored its choice, so none returns the
    // initial value early.
    std::call_once(g_chosen, [&] {
        const std::u16string_view value = OptionValue(commandLine);
        if (value == u"headless") {
            g_backend = Backend::Headless;
        } else if (value == u"sdl") {
            // Asked for explicitly: SDL decides itself which video driver it
            // can use; the window layer falls back when none starts.
            g_backend = window::sdl::ProbeVideo() ? Backend::Sdl : Backend::Headless;
            if (g_backend == Backend::Headless)
                std::fputs("SDL video could not start; running headless.\n", stderr);
        } else {
            // An empty value, as in "--backend=", also gets this warning and then the automatic
            // choice.
            if (value != u"auto")
                std::fputs("Unknown --backend value; choosing automatically.\n", stderr);
            // The display test comes first, so SDL is not probed without one.
            if (DisplayPresent() && window::sdl::ProbeVideo()) {
                g_backend = Backend::Sdl;
            } else {
                g_backend = Backend::Headless;
                std::fputs("No display available; running headless.\n", stderr);
            }
        }
    });
    return g_backend;
}

Backend GetBackend() {
    return g_backend;
}

void SetBackend(Backend backend) {
    // Leaves g_chosen alone: a first ChooseBackend after this overwrites the value, while one that
    // has already run will return it.
    g_backend = backend;
}

} // namespace platform
