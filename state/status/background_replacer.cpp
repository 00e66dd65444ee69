/*
 * Runs one worker thread that takes jobs from the front of a queue and puts finished temporaries
 * over their targets. The mutex guards the queue and both flags, and one condition variable tells
 * the worker and the waiters of changes. A job stays at the front while its replace is under way
 * and is popped afterwards, so a waiter that finds no matching job knows the disk work is over.
 * The thread starts with the first job posted.
 */
#include "state/status/background_replacer.h"

#include <system_error>

#include "core/debug/problem_report.h"
#include "platform/os/file.h"
#include "platform/os/file_replace.h"
#include "platform/os/last_error.h"
#include "state/status/status_file_manager.h"

namespace os = platform::os;

// The worker leaves only once the queue is empty, so the hold is cleared together with the stop: a
// held queue would keep the join waiting forever.
CBackgroundReplacer::~CBackgroundReplacer() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = false;
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

std::u16string CBackgroundReplacer::KeyOf(const std::u16string& path) {
    // The file layer skips empty and "." parts: "a//./b/" is the file "a/b".
    std::u16string key;
    std::u16string part;
    const auto flush = [&] {
        if (!part.empty() && part != u".") {
            // A leading separator is kept, so "/A//b" becomes "/a/b" while "A/b" becomes "a/b".
            if (!key.empty() || (!path.empty() && (path[0] == u'/' || path[0] == u'\\')))
                key += u'/';
            key += part;
        }
        part.clear();
    };
    for (char16_t c : path) {
        if (c == u'\\' || c == u'/')
            flush();
        else
            part += c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
    }
    flush();
    return key;
}

// The check for a slash keeps "save/a" from matching a job for "save/ab". An empty key matches
// every job.
bool CBackgroundReplacer::HasJobLocked(const std::u16string& key) const {
    // A job for the path itself, or for a file below it when the path is a
    // folder that the caller may move.
    for (const Job& job : m_jobs)
        if (job.key.size() >= key.size() && job.key.compare(0, key.size(), key) == 0 &&
            (job.key.size() == key.size() || key.empty() || job.key[key.size()] == u'/'))
            return true;
    return false;
}

bool CBackgroundReplacer::Post(const std::u16string& temporary, const std::u16string& target) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_thread.joinable()) {
            try {
                m_thread = std::thread(&CBackgroundReplacer::Run, this);
            } catch (const std::system_error&) {
                return false;
            }
        }
        m_jobs.push_back(Job{temporary, target, KeyOf(target)});
    }
    m_changed.notify_all();
    return true;
}

void CBackgroundReplacer::WaitFor(const std::u16string& path) {
    const std::u16string key = KeyOf(path);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return !HasJobLocked(key); });
}

void CBackgroundReplacer::WaitAll() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_jobs.empty(); });
}

void CBackgroundReplacer::Hold(bool held) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = held;
    }
    m_changed.notify_all();
}

void CBackgroundReplacer::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return (!m_jobs.empty() && !m_held) || (m_stop && m_jobs.empty()); });
        if (m_jobs.empty())
            return;
        const Job job = m_jobs.front();
        // The disk work runs unlocked, so Post and Hold need not wait for it.
        lock.unlock();
        const bool replaced = os::ReplaceFileDurably(job.temporary.c_str(), job.target.c_str());
        if (!replaced) {
            // Taken before the delete, which may leave an error of its own.
            const std::uint32_t error = os::GetLastFileError();
            os::DeleteFile(job.temporary.c_str());
            ReportProblem(ProblemPath(job.target) + u": the new file could not be put in place: " +
                          DescribeWriteError(error) + u"; the file keeps what it held");
        }
        lock.lock();
        m_jobs.pop_front();
        m_changed.notify_all();
    }
}
