#pragma once
// The signals that ask a program to end (SIGTERM as at a session logout,
// SIGINT from a terminal's Ctrl+C) taken as a request to close, so the
// engine ends through its orderly exit instead of at once. The handler only
// marks the request; the window layer's message loop turns it into a close
// of the main window.

namespace platform::os {

// Installs the handlers for both signals; the process's own choice, made
// once at its start (a library never calls this).
void InstallCloseSignals();

// Whether a close signal came and has not been taken yet.
bool IsCloseSignalPending();
// Takes the pending request; false when there was none.
bool TakeCloseSignal();

} // namespace platform::os
