#pragma once
// Problems with files the engine reads or writes (a damaged save, a settings
// file that is no settings text, a pack whose index does not add up, a save
// that found the disk full): each is told on stderr and in the log the
// application names for it, so a player and a tester learn which file and
// why, even when the engine goes on with defaults.
//
// Lines reported before a log is named wait (at most kMaxPendingProblems of
// them) and go into the first log named. A text already told since the last
// BeginProblemReports is not told again, so a pack searched on every file
// open reports its damage once. Any thread may report.

#include <cstddef>
#include <string>
#include <vector>

class IDebugOutput;

inline constexpr std::size_t kMaxPendingProblems = 64;

// Starts a run: forgets what was told and drops waiting lines.
void BeginProblemReports();

// The log later problems also go to; null keeps them on stderr only (and
// waiting for a log). The log is borrowed: name null before it goes.
void SetProblemLog(IDebugOutput* log);

// Tells one problem; text is one line, without a line break.
void ReportProblem(const std::u16string& text);

// The lines told since BeginProblemReports, for tests and the report.
std::vector<std::u16string> ReportedProblems();

// A path as the player finds it on this machine, for the lines above.
std::u16string ProblemPath(const std::u16string& enginePath);
