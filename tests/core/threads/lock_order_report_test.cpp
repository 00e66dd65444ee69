// In ThreadSanitizer builds the engine's critical sections are visible to the
// sanitizer: two sections taken in opposite orders by two threads, one after
// the other, are reported as a lock-order inversion (in a child process,
// since a report ends the binary).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "core/threads/lock.h"
#include "tests/common/child_process.h"

namespace {

#ifdef ENGINE_TSAN

constexpr const char* kLockOrderChildVariable = "ENGINE_LOCK_ORDER_CHILD";

TEST(LockOrderReportChild, OppositeOrders) {
    if (std::getenv(kLockOrderChildVariable) == nullptr)
        GTEST_SKIP() << "run by LockOrderReport.InversionIsReported";
    CCriticalSection first;
    CCriticalSection second;
    std::thread([&] {
        CScopedLock a(first);
        CScopedLock b(second);
    }).join();
    std::thread([&] {
        CScopedLock b(second);
        CScopedLock a(first);
    }).join();
}

TEST(LockOrderReport, InversionIsReported) {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    const std::filesystem::path output =
        std::filesystem::temp_directory_path() / ("lock_order_report_" + std::to_string(::getpid()) + ".txt");
    testcommon::ChildProcess child;
    ASSERT_TRUE(child.Start(self.string(), {"--gtest_filter=LockOrderReportChild.OppositeOrders"}, output,
                            {std::string(kLockOrderChildVariable) + "=1", "GTEST_TOTAL_SHARDS=1", "GTEST_SHARD_INDEX=0",
                             "TSAN_OPTIONS=halt_on_error=1:detect_deadlocks=1"}));
    ASSERT_TRUE(child.Wait(std::chrono::seconds(60)).has_value());
    std::ifstream in(output);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(output);
    EXPECT_NE(text.find("lock-order-inversion"), std::string::npos) << text;
    // Both sections are named by where they were created and taken.
    EXPECT_NE(text.find("OppositeOrders"), std::string::npos) << text;
}

// A lock left for its owner by another thread, and one destroyed while held,
// give the sanitizer no false report: the next holder takes it cleanly.
TEST(LockOrderReport, LeaveForOwnerAndDestroyWhileHeldStayQuiet) {
    CCriticalSection cs;
    int guarded = 0;
    std::thread([&] {
        cs.Lock();
        cs.Lock();
        guarded = 1;
    }).join();
    cs.Unlock(); // this thread leaves for the ended owner
    cs.Unlock();
    {
        CScopedLock guard(cs);
        EXPECT_EQ(guarded, 1);
        guarded = 2;
    }
    std::thread([&] {
        CScopedLock guard(cs);
        EXPECT_EQ(guarded, 2);
    }).join();
    auto held = std::make_unique<CCriticalSection>();
    held->Lock();
    held->Lock();
    held.reset();
    std::thread([&] {
        auto other = std::make_unique<CCriticalSection>();
        other->Lock();
        std::thread([&] { other.reset(); }).join();
    }).join();
}

#endif

} // namespace
