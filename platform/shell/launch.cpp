// Program launch through posix_spawn with argument vectors.
#include "platform/shell/launch.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/backend.h"
#include "platform/os/file.h"
#include "platform/os/last_error.h"
#include "platform/text/utf8.h"

extern char** environ;

namespace platform::shell {
namespace {

std::mutex& RecordMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<LaunchRecord>& Records() {
    static std::vector<LaunchRecord> records;
    return records;
}

// True under the headless backend, where launches go to the record instead of being started.
bool Recording() {
    return platform::GetBackend() == platform::Backend::Headless;
}

void Record(LaunchRecord record) {
    std::lock_guard lock(RecordMutex());
    Records().push_back(std::move(record));
}

} // namespace

namespace detail {

// The pointers in argv borrow the strings in arguments, which outlive the spawn call. The
// const_cast only satisfies the signature, as posix_spawn does not write to the strings. The list
// must end in a null pointer.
int SpawnDetached(const std::string& program, const std::vector<std::string>& arguments, bool searchPath) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Both calls return the error number instead of setting errno, so the value is passed on as it
    // is.
    const int error = searchPath ? ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ)
                                 : ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0)
        return error;
    // The caller does not wait; this thread collects the child's end so no
    // zombie is left.
    std::thread([pid] {
        int status = 0;
        // A signal can interrupt the wait, so EINTR tries again; any other failure ends the
        // thread.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return 0;
}

} // namespace detail

// The outer loop takes one argument per turn, and the inner loop runs until a blank outside quotes
// or the end of the line. An unclosed quote therefore takes in the rest of the line.
std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
    std::vector<std::u16string> out;
    std::size_t i = 0;
    const std::size_t n = line.size();
    auto isBlank = [](char16_t c) { return c == u' ' || c == u'\t'; };
    while (true) {
        while (i < n && isBlank(line[i]))
            ++i;
        if (i >= n)
            break;
        std::u16string arg;
        bool quoted = false;
        while (i < n && (quoted || !isBlank(line[i]))) {
            if (line[i] == u'\\') {
                // Backslashes are counted as a run because their meaning depends on what follows.
                // Three before a quote append 3 / 2 = 1 backslash, and the odd one makes the quote
                // literal. Two also append one, but the quote then opens or closes a group.
                std::size_t slashes = 0;
                while (i < n && line[i] == u'\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && line[i] == u'"') {
                    arg.append(slashes / 2, u'\\');
                    if (slashes % 2 == 1) {
                        arg.push_back(u'"');
                        ++i;
                    }
                    // An even run leaves the quote to the code below.
                } else {
                    // No quote follows, so a path such as C:\dir\file keeps its separators.
                    arg.append(slashes, u'\\');
                }
            } else if (line[i] == u'"') {
                // A doubled quote inside a group adds one quote and leaves the group open: "a""b"
                // gives a"b as a single argument.
                if (quoted && i + 1 < n && line[i + 1] == u'"') {
                    arg.push_back(u'"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg.push_back(line[i]);
                ++i;
            }
        }
        // Pushed even when empty, so a bare "" still counts as an argument.
        out.push_back(std::move(arg));
    }
    return out;
}

std::intptr_t ShellExecuteW(void*, const char16_t*, const char16_t* file, const char16_t*, const char16_t*,
                            std::int32_t) {
    if (file == nullptr)
        return kShellExecuteFailed;
    // The file is one element of the vector, so spaces in it do not split it. The first element is
    // the program's own name, as argv[0] by convention.
    LaunchRecord record{u"xdg-open", {u"xdg-open", std::u16string(file)}};
    if (Recording()) {
        Record(std::move(record));
        return kShellExecuteStarted;
    }
    const std::vector<std::string> argv{"xdg-open", platform::text::Utf16ToUtf8(file)};
    // Success means only that the opener started; whether it could open the file is not known
    // here.
    return detail::SpawnDetached("xdg-open", argv, true) == 0 ? kShellExecuteStarted : kShellExecuteFailed;
}

bool CreateProcessW(const char16_t* application, const char16_t* commandLine, std::uint32_t) {
    if (application == nullptr || application[0] == 0) {
        platform::os::SetLastError(platform::os::kErrorInvalidParameter);
        return false;
    }
    LaunchRecord record{application, {}};
    if (commandLine != nullptr && commandLine[0] != 0)
        record.arguments = SplitCommandLine(commandLine);
    // Also covers a command line of nothing but blanks, which splits into no arguments. The
    // program always gets an argv[0].
    if (record.arguments.empty())
        record.arguments.push_back(application);
    if (Recording()) {
        Record(std::move(record));
        return true;
    }
    std::vector<std::string> argv;
    // Arguments are only re-encoded, while the program's path also goes through ToSystemPath.
    // argv[0] comes from the command line and may differ from the program started.
    for (const std::u16string& a : record.arguments)
        argv.push_back(platform::text::Utf16ToUtf8(a));
    const int error = detail::SpawnDetached(platform::os::ToSystemPath(application), argv, false);
    if (error != 0) {
        platform::os::SetLastErrorFromErrno(error);
        return false;
    }
    return true;
}

namespace headless {

// Returns a copy made under the lock, so the caller can walk it while other threads add launches.
std::vector<LaunchRecord> Launches() {
    std::lock_guard lock(RecordMutex());
    return Records();
}

void ClearLaunches() {
    std::lock_guard lock(RecordMutex());
    Records().clear();
}

} // namespace headless

} // namespace platform::shell
