#pragma once
// Process-wide notices of threads starting and ending. The thread layer calls
// NotifyThreadStarted on a new thread before its routine runs and
// NotifyThreadEnded on it after the routine returns; the module layer listens
// to pass the notices to loaded libraries, as the Windows loader would.

namespace platform::os {

using ThreadNoticeRoutine = void (*)(void* context, bool started);

// Adds a listener; the same routine and context are added only once.
void AddThreadNotifier(ThreadNoticeRoutine routine, void* context);
void RemoveThreadNotifier(ThreadNoticeRoutine routine, void* context);

// Called by the thread layer on the thread concerned. Listeners run in the
// order they were added, without any lock of this list held.
void NotifyThreadStarted();
void NotifyThreadEnded();

} // namespace platform::os
