// A close signal whose orderly end does not come: the process ends by
// itself after the grace time, with 128 plus the signal's number.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/os/close_signal.h"
#include "tests/common/child_process.h"

namespace {

constexpr const char* kCloseSignalChildVariable = "ENGINE_CLOSE_SIGNAL_CHILD";

// The child's half of the test below. It loops for good by design, so it skips itself unless the
// parent set the variable.
TEST(CloseSignalChild, NeverEndsInOrder) {
    if (std::getenv(kCloseSignalChildVariable) == nullptr)
        GTEST_SKIP() << "run by CloseSignal.AnEndThatDoesNotComeIsForced";
    // Must come before the raise: by default SIGTERM would end the process at once and the grace
    // time would never run.
    platform::os::InstallCloseSignals();
    ::raise(SIGTERM);
    EXPECT_TRUE(platform::os::IsCloseSignalPending());
    // Nothing answers: a thread that never gets to the orderly end.
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST(CloseSignal, AnEndThatDoesNotComeIsForced) {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    const std::filesystem::path output =
        std::filesystem::temp_directory_path() / ("close_signal_" + std::to_string(::getpid()) + ".txt");
    testcommon::ChildProcess child;
    // The child runs this one test. The shard variables are overridden because values inherited
    // from a sharded run could leave the test out.
    ASSERT_TRUE(
        child.Start(self.string(), {"--gtest_filter=CloseSignalChild.NeverEndsInOrder"}, output,
                    {std::string(kCloseSignalChildVariable) + "=1", "GTEST_TOTAL_SHARDS=1", "GTEST_SHARD_INDEX=0"}));
    // Far longer than the 5000 ms of grace, so running out means the forced end failed.
    const std::optional<int> status = child.Wait(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << "the child still runs";
    std::ifstream in(output);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(output);
    EXPECT_TRUE(testcommon::ExitedWith(*status, 128 + SIGTERM)) << "status " << *status << "\n" << text;
    // The status, 128 + 15 = 143, could have another cause; the message ties it to the grace time.
    EXPECT_NE(text.find("did not end in order within 5000 ms of signal 15"), std::string::npos) << text;
}

} // namespace
