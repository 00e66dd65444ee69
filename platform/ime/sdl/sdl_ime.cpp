// The input method on SDL: the open state switches SDL's text input on and
// off and the composition point becomes its input rectangle. Runs on the
// user-interface thread, from the window backend's pump.

#include <SDL.h>

#include <mutex>

#include "platform/ime/ime_impl.h"

namespace platform::ime::sdl {
namespace {

struct Applied {
    std::mutex lock;
    bool valid = false;
    std::uint32_t generation = 0;
    bool open = false;
};

Applied& A() {
    static Applied applied;
    return applied;
}

} // namespace

void ApplyOnUiThread() {
    const detail::UiState ui = detail::CurrentUiState();
    Applied& a = A();
    std::lock_guard<std::mutex> guard(a.lock);
    if (a.valid && a.generation == ui.generation)
        return;
    if (!a.valid || a.open != ui.open) {
        if (ui.open)
            SDL_StartTextInput();
        else
            SDL_StopTextInput();
        a.open = ui.open;
    }
    if (ui.open && ui.hasPoint) {
        SDL_Rect rect{ui.point.x, ui.point.y, 1, 1};
        SDL_SetTextInputRect(&rect);
    }
    a.generation = ui.generation;
    a.valid = true;
}

void ForgetApplied() {
    Applied& a = A();
    std::lock_guard<std::mutex> guard(a.lock);
    a.valid = false;
}

} // namespace platform::ime::sdl
