/*
 * Gathers problem lines in one process-wide record and passes each new text to stderr and, once a
 * log is named, to that log. One mutex guards the whole record and stays held during log writes,
 * so lines keep their order, but a log must not call back into these functions.
 */
#include "core/debug/problem_report.h"

#include <cstdio>
#include <deque>
#include <mutex>
#include <set>

#include "core/debug/debug_output.h"
#include "platform/os/file.h"
#include "platform/text/utf8.h"

namespace {

struct ProblemState {
    std::mutex lock;
    IDebugOutput* log = nullptr;
    std::deque<std::u16string> pending;
    std::set<std::u16string> told;
    std::vector<std::u16string> lines;
};

// Built on first use, so a report made during static initialisation elsewhere finds it ready.
ProblemState& Problems() {
    static ProblemState state;
    return state;
}

} // namespace

void BeginProblemReports() {
    ProblemState& s = Problems();
    // The log itself stays named across runs.
    std::lock_guard<std::mutex> guard(s.lock);
    s.pending.clear();
    s.told.clear();
    s.lines.clear();
}

void SetProblemLog(IDebugOutput* log) {
    ProblemState& s = Problems();
    std::lock_guard<std::mutex> guard(s.lock);
    s.log = log;
    if (log == nullptr)
        return;
    for (const std::u16string& line : s.pending)
        log->Write(line.c_str());
    s.pending.clear();
    log->Flush();
}

void ReportProblem(const std::u16string& text) {
    ProblemState& s = Problems();
    std::lock_guard<std::mutex> guard(s.lock);
    // A repeated text ends here, before it reaches any output.
    if (!s.told.insert(text).second)
        return;
    s.lines.push_back(text);
    const std::string line = platform::text::Utf16ToUtf8(text) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    if (s.log != nullptr) {
        s.log->Write(text.c_str());
        // A run that ends badly right after still has the line on disk.
        s.log->Flush();
    } else if (s.pending.size() < kMaxPendingProblems) {
        s.pending.push_back(text);
    }
}

std::vector<std::u16string> ReportedProblems() {
    ProblemState& s = Problems();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.lines;
}

std::u16string ProblemPath(const std::u16string& enginePath) {
    std::u16string full(4096, u'\0');
    const std::size_t length = platform::os::GetFullPathName(enginePath.c_str(), full.data(), full.size());
    // Zero or a length that does not fit the 4096 units empties the string, and the engine's own
    // path is converted instead.
    full.resize(length > 0 && length < full.size() ? length : 0);
    const std::string path = platform::os::ToSystemPath(full.empty() ? enginePath.c_str() : full.c_str());
    return path.empty() ? enginePath : platform::text::Utf8ToUtf16(path);
}
