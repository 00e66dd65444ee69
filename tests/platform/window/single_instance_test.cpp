/*
 * Exercises the named single-instance lock from both sides within one process. The first case
 * holds a lock, tries the same name again and waits for the holder's callback to report the second
 * caller's text, then releases the lock and takes it anew. The second case redirects the per-user
 * folder through environment variables and puts a file and then a link in its place.
 */
#include "platform/os/single_instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include "tests/common/temp_dir.h"

using platform::os::SingleInstanceLock;

namespace {

// Twelve random letters keep concurrent or repeated runs from meeting on the same lock.
std::u16string UniqueName() {
    std::random_device device;
    std::u16string name = u"instance-test-";
    for (int i = 0; i < 12; ++i)
        name += static_cast<char16_t>(u'a' + device() % 26);
    return name;
}

TEST(SingleInstanceTest, SecondAcquisitionSendsItsNameToTheFirst) {
    const std::u16string name = UniqueName();
    // Declared before the lock, so these outlive it even when an ASSERT returns early: the
    // callback holds references to them.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::u16string> heard;
    SingleInstanceLock::Result result;
    auto first = SingleInstanceLock::Acquire(
        name, u"first.exe",
        [&](const std::u16string& other) {
            std::lock_guard<std::mutex> guard(m);
            heard.push_back(other);
            cv.notify_all();
        },
        &result);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(result, SingleInstanceLock::Result::Acquired);

    EXPECT_EQ(SingleInstanceLock::Acquire(name, u"ゲーム.exe", nullptr, &result), nullptr);
    EXPECT_EQ(result, SingleInstanceLock::Result::Taken);
    {
        std::unique_lock<std::mutex> guard(m);
        // The predicate also covers a callback that ran before the wait began; the time limit
        // turns a lost message into a failure, not a hang.
        ASSERT_TRUE(cv.wait_for(guard, std::chrono::seconds(5), [&] { return !heard.empty(); }));
        EXPECT_EQ(heard[0], u"ゲーム.exe");
    }

    auto other = SingleInstanceLock::Acquire(UniqueName(), u"x", nullptr, &result);
    EXPECT_NE(other, nullptr) << "another name is another lock";

    first.reset();
    auto again = SingleInstanceLock::Acquire(name, u"x", nullptr, &result);
    EXPECT_NE(again, nullptr) << "the lock is free once its holder is gone";
}

TEST(SingleInstanceTest, FolderOfAnotherKindIsRefused) {
    const std::filesystem::path tmp =
        testcommon::ProcessTempDir("single_instance_test_") / "engine-instance-folder-test";
    std::filesystem::remove_all(tmp);
    std::filesystem::create_directories(tmp);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Copied, since changing the environment may invalidate getenv's pointer.
    const std::string savedRuntime = runtime ? runtime : "";
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", tmp.c_str(), 1);

    const std::string folder = SingleInstanceLock::UserFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(std::filesystem::path(folder).parent_path(), tmp);
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    // A file, or a link to some other folder, in its place is not used.
    std::filesystem::remove_all(folder);
    std::ofstream(folder) << "x";
    EXPECT_TRUE(SingleInstanceLock::UserFolder().empty());
    SingleInstanceLock::Result result;
    EXPECT_EQ(SingleInstanceLock::Acquire(u"n", u"x", nullptr, &result), nullptr);
    EXPECT_EQ(result, SingleInstanceLock::Result::Failed);
    std::filesystem::remove(folder);
    // Links to an existing directory, so a check that follows links would accept it.
    std::filesystem::create_directory_symlink(tmp, folder);
    EXPECT_TRUE(SingleInstanceLock::UserFolder().empty());

    unsetenv("TMPDIR");
    if (!savedRuntime.empty())
        setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    std::filesystem::remove_all(tmp);
}

} // namespace
