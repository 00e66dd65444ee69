#pragma once
// Starting other programs in the shape of ShellExecuteW and CreateProcessW.
// A program always gets an argument vector: nothing is passed through a
// shell, so text from a script cannot become a command. The headless backend
// records each launch and starts nothing.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::shell {

inline constexpr std::int32_t kSwShowNormal = 1;
// ShellExecuteW's answers: above 32 means the program started.
inline constexpr std::intptr_t kShellExecuteStarted = 33;
inline constexpr std::intptr_t kShellExecuteFailed = 0;
inline constexpr std::uint32_t kCreateDefaultErrorMode = 0x04000000u;
inline constexpr std::uint32_t kNormalPriorityClass = 0x00000020u;

// Opens file with the desktop's opener ("xdg-open file"). Verb, parameters,
// folder and show state are accepted for the caller's shape and not used.
// kShellExecuteStarted when the opener started, kShellExecuteFailed when it
// is missing or file is null.
std::intptr_t ShellExecuteW(void* window, const char16_t* verb, const char16_t* file, const char16_t* parameters,
                            const char16_t* directory, std::int32_t show);

// Starts application (a path; PATH is not searched) with the argument vector
// parsed from commandLine by the Windows rules, or the application alone when
// the command line is null or empty. Does not wait; the child is reaped when
// it ends. False with the last error set when it did not start.
bool CreateProcessW(const char16_t* application, const char16_t* commandLine, std::uint32_t creationFlags);

// The Windows command-line rules: arguments split at spaces and tabs; quotes
// group and are dropped; 2n backslashes before a quote give n backslashes
// and the quote groups, 2n+1 give n and a literal quote; "" inside a quoted
// part is a literal quote; other backslashes stay as they are.
std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine);

// What a launch was asked to run (the headless record, also the spawn's input).
struct LaunchRecord {
    std::u16string program;                // the path started, or "xdg-open"
    std::vector<std::u16string> arguments; // argument vector, argv[0] first
};

namespace headless {
std::vector<LaunchRecord> Launches();
void ClearLaunches();
} // namespace headless

namespace detail {
// Spawns a program with an argument vector, the current environment and
// folder; searchPath asks for a PATH lookup of a bare name. The child is
// reaped by a waiting thread. The errno value, 0 on success.
int SpawnDetached(const std::string& program, const std::vector<std::string>& arguments, bool searchPath);
} // namespace detail

} // namespace platform::shell
