// SetDeferredWakeup over the batch scheduling policy, which fair-share
// threads of the ordinary policy are not preempted by on its wake-ups.
#include "platform/media/thread_scheduling.h"

#include <pthread.h>
#include <sched.h>

namespace platform::media {

bool SetDeferredWakeup(bool deferred) {
    sched_param param{};
    param.sched_priority = 0;
    return ::pthread_setschedparam(::pthread_self(), deferred ? SCHED_BATCH : SCHED_OTHER, &param) == 0;
}

} // namespace platform::media
