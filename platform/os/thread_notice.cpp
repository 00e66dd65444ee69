/*
 * Keeps one process-wide list of routines to call when a thread starts or ends. Adding and
 * removing change the list under its mutex, while Notify copies it under the mutex and calls the
 * copy on the current thread.
 */
#include "platform/os/thread_notice.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::os {

namespace {

using Listener = std::pair<ThreadNoticeRoutine, void*>;

// Built on first use, so a static initialiser in another source may already register a listener.
std::mutex& ListMutex() {
    static std::mutex m;
    return m;
}

std::vector<Listener>& Listeners() {
    static std::vector<Listener> list;
    return list;
}

void Notify(bool started) {
    std::vector<Listener> copy;
    {
        std::lock_guard<std::mutex> lock(ListMutex());
        // A listener removed after this copy is still called for the current notice.
        copy = Listeners();
    }
    // Called outside the lock so that a listener may add or remove listeners.
    for (const Listener& l : copy)
        l.first(l.second, started);
}

} // namespace

void AddThreadNotifier(ThreadNoticeRoutine routine, void* context) {
    if (!routine)
        return;
    std::lock_guard<std::mutex> lock(ListMutex());
    auto& list = Listeners();
    if (std::find(list.begin(), list.end(), Listener(routine, context)) == list.end())
        list.emplace_back(routine, context);
}

void RemoveThreadNotifier(ThreadNoticeRoutine routine, void* context) {
    std::lock_guard<std::mutex> lock(ListMutex());
    auto& list = Listeners();
    list.erase(std::remove(list.begin(), list.end(), Listener(routine, context)), list.end());
}

void NotifyThreadStarted() {
    Notify(true);
}

void NotifyThreadEnded() {
    Notify(false);
}

} // namespace platform::os
