#pragma once
// CBackgroundReplacer: puts finished temporaries in their targets' places on
// a thread of its own, in the order they came: the sync of the file, the
// rename over the target and the sync of the folder, which can wait on the
// disk for tens of milliseconds while the game thread has a frame to make.
//
// A replace that fails removes the temporary, leaves the target as it was
// and is told through core/debug/problem_report. Paths match as the file
// layer finds them: without ASCII case, with either separator, and with
// empty and "." parts skipped.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class CBackgroundReplacer {
public:
    CBackgroundReplacer() = default;
    CBackgroundReplacer(const CBackgroundReplacer&) = delete;
    CBackgroundReplacer& operator=(const CBackgroundReplacer&) = delete;
    // Finishes every replace handed over, held or not.
    ~CBackgroundReplacer();

    // Hands over a closed temporary to be put in target's place; false, with
    // nothing taken, when the thread cannot be started: the caller replaces.
    bool Post(const std::u16string& temporary, const std::u16string& target);
    // Until no replace handed over is due for path (as target), nor for a
    // file below it: the path may be a folder about to be moved.
    void WaitFor(const std::u16string& path);
    // Until every replace handed over has been made.
    void WaitAll();

    // Test hook: while held, no queued replace starts, so a test sees what a
    // slow disk makes of a frame. A wait for a held replace waits until the
    // hold ends.
    void Hold(bool held);

private:
    struct Job {
        std::u16string temporary;
        std::u16string target;
        std::u16string key; // the target as paths are matched
    };

    static std::u16string KeyOf(const std::u16string& path);
    bool HasJobLocked(const std::u16string& key) const;
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Job> m_jobs; // the front one may be under way
    bool m_held = false;
    bool m_stop = false;
    std::thread m_thread;
};
