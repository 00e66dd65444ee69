// The problem reports: lines wait for a log, each text is told once per run,
// and a new run starts empty.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/debug/debug_output.h"
#include "core/debug/problem_report.h"

namespace {

class ProblemLines : public IDebugOutput {
public:
    void Write(const char16_t* text) override { lines.emplace_back(text); }
    std::vector<std::u16string> lines;
};

TEST(ProblemReport, LinesWaitForTheFirstLogAndAreToldOnce) {
    BeginProblemReports();
    ReportProblem(u"a.ini: line 1 is longer than 1024 characters");
    ReportProblem(u"b.pcf: the index does not add up");
    ReportProblem(u"a.ini: line 1 is longer than 1024 characters");
    ProblemLines log;
    SetProblemLog(&log);
    EXPECT_EQ(log.lines, (std::vector<std::u16string>{u"a.ini: line 1 is longer than 1024 characters",
                                                      u"b.pcf: the index does not add up"}));
    ReportProblem(u"c.dat: kept aside");
    ReportProblem(u"b.pcf: the index does not add up");
    EXPECT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(log.lines.back(), u"c.dat: kept aside");
    EXPECT_EQ(ReportedProblems().size(), 3u);
    SetProblemLog(nullptr);

    // A new run tells the same text again, and nothing of the last run waits.
    BeginProblemReports();
    EXPECT_TRUE(ReportedProblems().empty());
    ReportProblem(u"c.dat: kept aside");
    ProblemLines next;
    SetProblemLog(&next);
    EXPECT_EQ(next.lines, std::vector<std::u16string>{u"c.dat: kept aside"});
    SetProblemLog(nullptr);
    BeginProblemReports();
}

TEST(ProblemReport, OnlySoManyLinesWaitForALog) {
    BeginProblemReports();
    for (std::size_t i = 0; i < kMaxPendingProblems + 10; ++i)
        ReportProblem(u"line " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                      std::u16string(i / 26 + 1, u'x'));
    ProblemLines log;
    SetProblemLog(&log);
    EXPECT_EQ(log.lines.size(), kMaxPendingProblems);
    SetProblemLog(nullptr);
    BeginProblemReports();
}

} // namespace
