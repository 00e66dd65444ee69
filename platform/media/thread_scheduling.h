#pragma once
// How the threads that do media work beside the frame are scheduled.

namespace platform::media {

// For the calling thread. While deferred, a wake-up of this thread does not
// take the core from the thread that woke it: it runs at the next scheduling
// point instead. Cleared, it is an ordinary thread again, and so are the
// threads it starts. False when the system refused.
bool SetDeferredWakeup(bool deferred);

} // namespace platform::media
