#pragma once
// The input-method layer's entry points for the window layer and its
// backends; not for the engine.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/backend_impl.h"

namespace platform::ime::detail {

// Text events of a backend, turned into IME messages appended to out. False
// (nothing appended) while the IME is closed.
bool OnEditing(window::HWND window, const std::u16string& text, std::size_t selectionStart, std::size_t selectionLength,
               std::vector<window::detail::Message>& out);
bool OnInput(window::HWND window, const std::u16string& text, std::vector<window::detail::Message>& out);

// The window layer took a message from its queue (outside its lock).
void OnMessageTaken(std::uint32_t message);
// The default window procedure: a result becomes WM_CHARs.
void DefaultProcessing(window::HWND window, std::uint32_t message, window::WPARAM wParam, window::LPARAM lParam);
// The window layer dropped its queue.
void OnWindowLayerShutdown();

// What the user-interface thread must apply to the backend.
struct UiState {
    bool open = false;
    bool hasPoint = false;
    POINT point{0, 0};
    std::uint32_t generation = 0; // changes whenever one of the above does
};
UiState CurrentUiState();

} // namespace platform::ime::detail

namespace platform::ime::sdl {

// Called by the SDL window backend on the user-interface thread.
void ApplyOnUiThread();
// Forgets what was applied (the window went away).
void ForgetApplied();

} // namespace platform::ime::sdl
