/*
 * Runs the process entry functions against a fake application and checks exit codes, message boxes
 * and the crash report text. The entry templates construct FakeApplication themselves, so a test
 * steers it through the global g_plan and afterwards reads the order of its calls from the global
 * g_calls; both have to be set up before each run. Failures surface through the headless backend's
 * recorded boxes. The later tests build a report from a fixed record first, then cause real faults
 * and compare what the guard reports with what the faulting frame held.
 */
#include "app/window/process_entry.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "window_test_support.h"

using namespace platform::window;

namespace {

// InitFalse and the three Throw plans end the run inside Initialize. Normal and Fault both get
// through it and part only in Run.
enum class Plan { InitFalse, ThrowMessage, ThrowEmpty, ThrowOther, Normal, Fault };

Plan g_plan;
// Lives outside the application object so that the "destroy" entry can still be checked once the
// object is gone.
std::vector<std::string> g_calls;

class FakeApplication {
public:
    // Records which arguments arrived, so swapped ones would show: instance 7 and show 1 give
    // "construct 7 1 args". The first character is read without a null check, so a command line
    // must be passed.
    FakeApplication(HANDLE_VALUE instance, HANDLE_VALUE, const char16_t* commandLine, std::int32_t show) {
        g_calls.push_back("construct " + std::to_string(instance) + " " + std::to_string(show) + " " +
                          std::string(commandLine[0] == u'-' ? "args" : "none"));
    }
    ~FakeApplication() { g_calls.push_back("destroy"); }
    bool Initialize() {
        g_calls.push_back("initialize");
        switch (g_plan) {
        case Plan::InitFalse:
            return false;
        case Plan::ThrowMessage:
            throw CException(u"ファイルがありません", 0x8F000150u);
        case Plan::ThrowEmpty:
            // With an empty message the expected box text comes from the system message for the
            // code, not from the exception.
            throw CException(u"", static_cast<std::uint32_t>(SYSERR_ALREADY_RUNNING));
        case Plan::ThrowOther:
            // Not a CException, so the box is expected to show the fixed unknown-error text with
            // neither this message nor a code suffix.
            throw std::runtime_error("not ours");
        default:
            return true;
        }
    }
    std::int32_t Run() {
        g_calls.push_back("run");
        // "run" is logged before the fault. The write of 1 to address 0x10 is what the death test
        // finds in the report as the two exception parameters, 0x1 for a write and 0x10 for the
        // address.
        if (g_plan == Plan::Fault) {
            // A write to an unmapped page the compiler cannot see through.
            volatile std::uintptr_t address = 0x10;
            *reinterpret_cast<volatile int*>(address) = 1;
        }
        return 42;
    }
    void Terminate() { g_calls.push_back("terminate"); }
};

using ProcessEntryTest = HeadlessWindowTest;

TEST_F(ProcessEntryTest, FailuresGiveOneBoxAndTheirExitCode) {
    struct Row {
        Plan plan;
        std::u16string text;
        std::int32_t exitCode;
    };
    const Row rows[] = {
        // A failure never ends as a good run does.
        {Plan::InitFalse, u"初期化作業中にエラーが発生しました。", kFailedRunExitCode},
        {Plan::ThrowMessage, u"ファイルがありません code[0x8f000150,0x00000000]",
         static_cast<std::int32_t>(0x8F000150u)},
        {Plan::ThrowEmpty,
         std::u16string(GetSystemErrorMessage(SYSERR_ALREADY_RUNNING)) + u" code[0x8f000138,0x00000000]",
         static_cast<std::int32_t>(0x8F000138u)},
        {Plan::ThrowOther, u"不明なエラーが発生しました。", kFailedRunExitCode},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.plan));
        // Boxes and logged calls would otherwise add up from row to row, and the checks for
        // exactly one box and three calls would fail from the second row on.
        headless::Reset();
        g_plan = r.plan;
        g_calls.clear();
        EXPECT_EQ(RunApplication<FakeApplication>(7, 0, u"-x", 1), r.exitCode);
        const std::vector<headless::BoxRecord> boxes = headless::MessageBoxes();
        // Has to stop the test here, because the next checks index boxes[0].
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, r.text);
        EXPECT_EQ(boxes[0].caption, u"強制終了");
        EXPECT_EQ(boxes[0].type, 0x10u);
        EXPECT_EQ(boxes[0].owner, nullptr);
        EXPECT_EQ(g_calls, (std::vector<std::string>{"construct 7 1 args", "initialize", "destroy"}))
            << "no terminate after a failure; the application is released";
    }
}

// The result 42 from Run must come through unchanged, and "terminate" must fall between "run" and
// "destroy".
TEST_F(ProcessEntryTest, NormalRunReturnsTheRunResult) {
    g_plan = Plan::Normal;
    g_calls.clear();
    EXPECT_EQ(wWinMain<FakeApplication>(3, 0, u"--backend=headless", 5), 42);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"construct 3 5 args", "initialize", "run", "terminate", "destroy"}));
    EXPECT_TRUE(headless::MessageBoxes().empty());
}

TEST(ProcessExitStatus, OnlyZeroEndsAsAGoodRun) {
    // The system keeps 8 bits of a status: a code whose low byte is 0 must
    // not end as a good run.
    struct Row {
        std::int32_t code;
        int status;
    };
    // The low byte is kept unless it is 0 while the code is not: 0x8F000183 gives 0x83 and -1
    // gives 255, but 0x8F000100 and 256 would both become 0 and are turned into 1.
    const Row rows[] = {{0, 0},
                        {42, 42},
                        {static_cast<std::int32_t>(0x8F000183u), 0x83},
                        {static_cast<std::int32_t>(0x8F000100u), 1},
                        {static_cast<std::int32_t>(0x8EFF0200u), 1},
                        {256, 1},
                        {-1, 255}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(ProcessExitStatus(r.code), r.status);
    }
}

TEST_F(ProcessEntryTest, EmptyMessageOfUnknownCodeUsesTheUnknownText) {
    // No message is given and the code has no system text, so the unknown text is used, still
    // followed by the code pair. The second number, 9, is padded to eight digits.
    const std::u16string text = FormatExceptionMessage(IException(0x12345678u, 9));
    EXPECT_EQ(text, u"不明なエラーが発生しました。 code[0x12345678,0x00000009]");
}

// Each general register gets its own value, so two registers swapped in the report would show. The
// address and rsp contain hex letters to pin down upper case, while the exception code is expected
// in lower case.
platform::os::CrashRecord SampleRecord() {
    platform::os::CrashRecord r{};
    r.code = 0xC0000005u;
    r.address = 0x00007FF6DEADBEEFull;
    r.parameterCount = 2;
    r.parameters[0] = 1;
    r.parameters[1] = 0x10;
    r.rax = 0x1;
    r.rbx = 0x2;
    r.rcx = 0x3;
    r.rdx = 0x4;
    r.rsi = 0x5;
    r.rdi = 0x6;
    r.rbp = 0x7;
    r.rsp = 0xABCDEF0123456789ull;
    r.r8 = 0x8;
    r.r9 = 0x9;
    r.r10 = 0xA;
    r.r11 = 0xB;
    r.r12 = 0xC;
    r.r13 = 0xD;
    r.r14 = 0xE;
    r.r15 = 0xF;
    r.rip = 0x00007FF6DEADBEEFull;
    r.eflags = 0x10246;
    return r;
}

TEST_F(ProcessEntryTest, CrashReportLayout) {
    std::uint8_t stack[128];
    // The product wraps at 256 (i = 86 gives 258, stored as 2), but as 3 is odd all 128 bytes
    // still differ, so a misplaced byte is noticed.
    for (int i = 0; i < 128; ++i)
        stack[i] = static_cast<std::uint8_t>(i * 3);
    char16_t out[kCrashReportSize];
    std::size_t head = 0;
    // head receives the length of the text before the stack bytes, which lets the two parts be
    // compared separately.
    const std::size_t length = BuildCrashReport(SampleRecord(), stack, out, kCrashReportSize, &head);
    const std::u16string report(out, length);
    const std::u16string expectedHead =
        u"致命的なエラーが発生しました。以下はエラー情報です。\n\n"
        u"Exception Code:0xc0000005 Address:0x00007FF6DEADBEEF\n"
        u"Exception Parameters: 0x0000000000000001 0x0000000000000010 \n\n"
        u"Register Parameters\n"
        u"rax:0x0000000000000001 rbx:0x0000000000000002 rcx:0x0000000000000003 rdx:0x0000000000000004\n"
        u"rsi:0x0000000000000005 rdi:0x0000000000000006 rbp:0x0000000000000007 rsp:0xABCDEF0123456789\n"
        u" r8:0x0000000000000008  r9:0x0000000000000009 r10:0x000000000000000A r11:0x000000000000000B\n"
        u"r12:0x000000000000000C r13:0x000000000000000D r14:0x000000000000000E r15:0x000000000000000F\n"
        u"eflags:0x00010246 rip:0x00007FF6DEADBEEF\n"
        u"\nStack Status (0xABCDEF0123456789)\n";
    EXPECT_EQ(report.substr(0, head), expectedHead);
    std::u16string bytes;
    const char16_t* digits = u"0123456789abcdef";
    // Rebuilds the expected dump independently: two lower-case digits and a space per byte, with a
    // newline after each sixteenth. Byte 5 holds 15 and becomes "0f ".
    for (int i = 0; i < 128; ++i) {
        bytes += digits[stack[i] >> 4];
        bytes += digits[stack[i] & 15];
        bytes += u' ';
        if (i % 16 == 15)
            bytes += u'\n';
    }
    EXPECT_EQ(report.substr(head), bytes);
    EXPECT_EQ(out[length], 0);

    // No parameters and an unreadable stack: the report ends after the stack
    // line.
    platform::os::CrashRecord bare = SampleRecord();
    bare.parameterCount = 0;
    const std::size_t bareLength = BuildCrashReport(bare, nullptr, out, kCrashReportSize, &head);
    const std::u16string bareReport(out, bareLength);
    EXPECT_NE(bareReport.find(u"\nException Parameters: \n\nRegister"), std::u16string::npos);
    EXPECT_EQ(bareLength, head);
    // 35 is the length of the whole stack line, counting the newline at each end.
    EXPECT_EQ(bareReport.substr(bareReport.size() - 35), u"\nStack Status (0xABCDEF0123456789)\n");

    // Fifteen parameters (the longest line) fit; a count beyond is cut to it.
    platform::os::CrashRecord many = SampleRecord();
    many.parameterCount = 99;
    const std::u16string manyReport(out, BuildCrashReport(many, nullptr, out, kCrashReportSize, nullptr));
    const std::size_t from = manyReport.find(u"Exception Parameters: ");
    const std::size_t to = manyReport.find(u'\n', from);
    // The label takes 22 characters and each parameter 19, so the line is 22 + 285 = 307
    // characters long, although the record claims 99 parameters.
    EXPECT_EQ(to - from, 22u + 15u * 19u); // "0x", sixteen digits and a space each

    // A small buffer is cut, never overrun, and stays terminated.
    char16_t tiny[10];
    // The returned length leaves out the terminator: ten units hold nine characters and the
    // closing zero.
    EXPECT_EQ(BuildCrashReport(SampleRecord(), stack, tiny, 10, nullptr), 9u);
    EXPECT_EQ(tiny[9], 0);
}

#if defined(__SANITIZE_ADDRESS__)
#define ENGINE_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in its own nested #if because a compiler without __has_feature could not
// parse the call, even behind a defined() check on the same line.
#define ENGINE_UNDER_SANITIZER 1
#endif
#endif

TEST(ProcessEntryDeathTest, RealFaultGivesTheReportAndMinusOne) {
#ifdef ENGINE_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizer owns the fault signals";
#else
    // The threadsafe style starts the test binary afresh for the child instead of carrying on from
    // a bare fork, which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The fault happens in a child process whose error output is matched against the pattern. The
    // child turns a result of -1 into exit code 3 and any other into 4, so code 3 proves that
    // wWinMain returned after the fault instead of the process dying from it. There is no fixture
    // here, so the child selects the headless backend itself.
    EXPECT_EXIT(
        {
            platform::SetBackend(platform::Backend::Headless);
            g_plan = Plan::Fault;
            std::exit(wWinMain<FakeApplication>(0, 0, u"--backend=headless", 1) == -1 ? 3 : 4);
        },
        ::testing::ExitedWithCode(3),
        "Exception Code:0xc0000005 .*\nException Parameters: 0x0000000000000001 0x0000000000000010 \n(.|\n)*"
        "Stack Status \\(0x[0-9A-F]{16}\\)\n\\[message box\\] "); // the stack bytes stay in the box
#endif
}

#if defined(__x86_64__) && !defined(ENGINE_UNDER_SANITIZER)
// What the faulting frame held at its stack pointer, noted just before the
// fault. The fault address is a global, so nothing is stored on the stack
// after the copy.
struct FaultingFrameSeen {
    std::uintptr_t rsp = 0;
    std::uint8_t bytes[platform::os::kCrashStackBytes] = {};
};
FaultingFrameSeen g_faultingFrame;
volatile std::uintptr_t g_faultAddress = 0x10;

// Must not be inlined, or the noted stack pointer would belong to the caller's frame.
[[gnu::noinline]] std::int32_t FaultAfterNotingTheStack(void*) {
    volatile std::uint8_t marks[64];
    // Fills the frame with a known, varied pattern (0x5A, 0x7F, ...), so that bytes taken from
    // another frame would hardly match. The array is volatile to keep these stores from being
    // dropped.
    for (std::size_t i = 0; i < sizeof marks; ++i)
        marks[i] = static_cast<std::uint8_t>(0x5A ^ (i * 37));
    std::uintptr_t sp = 0;
    asm volatile("mov %%rsp, %0" : "=r"(sp));
    g_faultingFrame.rsp = sp;
    // Copies upward from the stack pointer. The call to memcpy pushes its return address below
    // that point and so leaves the copied range alone.
    std::memcpy(g_faultingFrame.bytes, reinterpret_cast<const void*>(sp), sizeof g_faultingFrame.bytes);
    *reinterpret_cast<volatile int*>(g_faultAddress) = 1;
    // Not reached when the write faults; the read keeps the array's storage in use up to that
    // point.
    return marks[0];
}

TEST_F(ProcessEntryTest, TheReportsStackBytesAreTheFaultingFrames) {
    // The guard's own calls after the fault run on the same stack: the
    // bytes must be taken before they do.
    headless::Reset();
    ASSERT_EQ(RunUnderCrashGuard(FaultAfterNotingTheStack, nullptr), -1);
    const std::vector<headless::BoxRecord> boxes = headless::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    // Narrowing garbles the Japanese heading, but the parts parsed below are plain ASCII and
    // survive.
    const std::string text(boxes[0].text.begin(), boxes[0].text.end());
    const std::size_t at = text.find("Stack Status (0x");
    ASSERT_NE(at, std::string::npos) << text;
    // The searched label is 16 characters long, so the address digits start at at + 16, and there
    // are 16 of them.
    EXPECT_EQ(std::stoull(text.substr(at + 16, 16), nullptr, 16), g_faultingFrame.rsp);
    std::size_t p = text.find(")\n", at) + 2;
    int differ = 0;
    // Each byte takes three characters, "xx ". After every sixteenth, p lands on the newline,
    // which the inner loop skips before the next pair is read.
    for (std::size_t i = 0; i < platform::os::kCrashStackBytes; ++i, p += 3) {
        while (p < text.size() && text[p] == '\n')
            ++p;
        ASSERT_LT(p + 2, text.size() + 1) << text;
        // Mismatches are counted rather than stopping at the first, so one failure shows how far
        // the dump is off.
        differ += std::stoul(text.substr(p, 2), nullptr, 16) != g_faultingFrame.bytes[i] ? 1 : 0;
    }
    EXPECT_EQ(differ, 0) << text;
}
#endif

} // namespace
