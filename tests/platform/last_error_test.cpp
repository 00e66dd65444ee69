/*
 * Checks two per-thread services: the last-error value, which one thread must not see from
 * another, and the thread notifiers, which are called in the order they were added and told by a
 * flag whether a thread started or ended.
 */
#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "platform/os/last_error.h"
#include "platform/os/thread_notice.h"

namespace {

TEST(LastError, BelongsToEachThread) {
    platform::os::SetLastError(126);
    // Starts at 1 so that reading 0 proves the new thread has a value of its own, neither the 126
    // set above nor an untouched variable.
    std::uint32_t seen = 1;
    std::thread([&] {
        seen = platform::os::GetLastError();
        platform::os::SetLastError(5);
    }).join();
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(platform::os::GetLastError(), 126u);
}

std::vector<std::pair<int, bool>> heard;

void ListenerA(void*, bool started) {
    heard.emplace_back(1, started);
}
void ListenerB(void* context, bool started) {
    heard.emplace_back(*static_cast<int*>(context), started);
}

TEST(ThreadNotice, ListenersInOrderOnceEachUntilRemoved) {
    heard.clear();
    int two = 2;
    platform::os::AddThreadNotifier(&ListenerA, nullptr);
    platform::os::AddThreadNotifier(&ListenerB, &two);
    platform::os::AddThreadNotifier(&ListenerA, nullptr); // already there
    platform::os::NotifyThreadStarted();
    platform::os::RemoveThreadNotifier(&ListenerA, nullptr);
    platform::os::NotifyThreadEnded();
    platform::os::RemoveThreadNotifier(&ListenerB, &two);
    platform::os::NotifyThreadStarted();
    // The first start gives 1 then 2, the end gives only 2 because A is gone, and the last start
    // finds nobody.
    const std::vector<std::pair<int, bool>> expected = {{1, true}, {2, true}, {2, false}};
    EXPECT_EQ(heard, expected);
}

} // namespace
