#pragma once
// The signals that ask a program to end (SIGTERM as at a session logout,
// SIGINT from a terminal's Ctrl+C, SIGHUP when the terminal closes) taken as
// a request to close, so the engine ends through its orderly exit instead of
// at once. The handler only marks the request; the window layer's message
// loop turns it into a close of the main window. Should the orderly end not
// get far enough within a short time (a thread that never answers, a box
// that waits for a person), the process exits on its own: saves are written
// whole or not at all, so nothing stored is lost.

#include <cstdint>

namespace platform::os {

// How long after a close signal the orderly end may take before the process
// exits with 128 plus the signal's number.
inline constexpr std::uint32_t kCloseSignalGraceMs = 5000;

// Installs the handlers for the three signals and the watch that ends the
// process when the orderly end does not come; the process's own choice,
// made once at its start (a library never calls this).
void InstallCloseSignals();

// Whether a close signal came and has not been taken yet.
bool IsCloseSignalPending();
// Takes the pending request; false when there was none.
bool TakeCloseSignal();

// The orderly end has passed what the watch guards (the game has ended and
// stored what it keeps): no forced exit follows a signal from now on.
void EndCloseSignalWatch();

} // namespace platform::os
