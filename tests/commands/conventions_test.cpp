// The command conventions: the stack readers over every kind of push, the
// value formatting and its slots, command errors and the trace levels, the
// wait protocol and a creation command that meets a number in use.

#include <cmath>
#include <string>
#include <vector>

#include "core/errors/exception.h"
#include "script/vm/array_helpers/array_helpers.h"
#include "script/vm/script_thread.h"
#include "tests/commands/support/command_harness.h"
#include "tests/commands/support/test_family.h"

namespace {

using commandtest::CommandHarness;
using commandtest::ScopedTestFamily;

// Gives the code of the IException that run throws, or 0 when it returns normally. Exceptions of
// other types pass through and fail the test.
std::uint32_t CaughtCode(const std::function<void()>& run) {
    try {
        run();
    } catch (const IException& e) {
        return e.GetCode();
    }
    return 0;
}

class ConventionsTest : public CommandHarness {
protected:
    // Runs the pushes, then the test family once.
    void RunWithPushes(const std::string& pushes, std::int32_t traceLevel = 6) {
        HarnessOptions options;
        options.traceLevel = traceLevel;
        // After the pushes, the bytes 0xB6, 0x10 call the body of the ScopedTestFamily that the
        // test has set up beforehand, so the body finds the pushed values on the script's stack.
        StartScene(pushes + "  .byte 0xB6, 0x10\n  OP_END\n", options);
        InstallFamily(kFamilyPolygon, &commandtest::RunTestFamily);
        Step();
    }
    using HarnessOptions = commandtest::HarnessOptions;
};

TEST_F(ConventionsTest, IntegerReadersTakeTheValuePushedLastFirst) {
    // (300, 200) pushed first, then (10, 20); then -1/2 as one point.
    const std::int64_t far = (std::int64_t{200} << 32) | 300;
    // A point is packed into one integer, with x in the low 32 bits and y in the high 32 bits.
    const std::int64_t near = (std::int64_t{20} << 32) | 10;
    // The low half 0xFFFFFFFF reads back as x = -1, the high half as y = 2.
    const std::int64_t point = (std::int64_t{2} << 32) | 0xFFFFFFFFll;
    ScriptRect rect;
    std::int32_t x = 0, y = 0;
    ScriptPoint record;
    ScopedTestFamily body([&](CSceneScriptProcess& p, std::int32_t*, std::uint8_t) {
        p.PopPoint(x, y);
        record = ScriptPoint{};
        // PopPoint has consumed the value, so it is pushed once more for the record reader to take
        // the same point.
        p.PushValue(smart_ptr<variable>(new variable(point)));
        p.PopPointRecord(record);
        // Takes two points: (10, 20), pushed last, becomes left and top, then (300, 200) becomes
        // right and bottom.
        p.PopRect(rect);
    });
    RunWithPushes("  OP_PUSH_INT " + std::to_string(far) + "\n  OP_PUSH_INT " + std::to_string(near) +
                  "\n  OP_PUSH_INT " + std::to_string(point) + "\n");
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, 2);
    EXPECT_EQ(record.x, -1);
    EXPECT_EQ(record.y, 2);
    // Packing is the inverse of reading. The sign of x = -1 must stay in the low half, or it would
    // spoil the y above it.
    EXPECT_EQ(CScriptProcess::PackPoint(ScriptPoint{-1, 2}), point);
    EXPECT_EQ(rect.left, 10);
    EXPECT_EQ(rect.top, 20);
    EXPECT_EQ(rect.right, 300);
    EXPECT_EQ(rect.bottom, 200);
}

TEST_F(ConventionsTest, BoolIntegerAndListReaders) {
    // Both flags start at 9, so a 0 or 1 afterwards was written by the reader.
    std::uint32_t flagZero = 9, flagBig = 9;
    std::int64_t wide = 0;
    std::int32_t low = 0, a = 0, b = 0;
    std::int64_t la = 0, lb = 0;
    // The readers run in the reverse order of the pushes: 0x100000000 and 0 for the flags,
    // 0x123456789, 0x1FFFFFFFF, then 8 and 7, then -5 and the first 0x100000000. The lists fill
    // their targets in pop order, so a gets 8 and b gets 7.
    ScopedTestFamily body([&](CSceneScriptProcess& p, std::int32_t*, std::uint8_t) {
        p.PopBool(flagBig);
        p.PopBool(flagZero);
        p.PopInteger64(wide);
        p.PopInteger(low);
        p.PopIntegerList(2, &a, &b);
        p.PopInteger64List(2, &la, &lb);
    });
    RunWithPushes("  OP_PUSH_INT 0x100000000\n  OP_PUSH_INT -5\n  OP_PUSH_INT 7\n  OP_PUSH_INT 8\n"
                  "  OP_PUSH_INT 0x1FFFFFFFF\n  OP_PUSH_INT 0x123456789\n  OP_PUSH_INT 0\n"
                  "  OP_PUSH_INT 0x100000000\n");
    EXPECT_EQ(flagBig, 1u); // only the high half set
    EXPECT_EQ(flagZero, 0u);
    EXPECT_EQ(wide, 0x123456789ll);
    // The 32-bit reader keeps the low half of 0x1FFFFFFFF, which is -1; it neither clamps nor
    // throws.
    EXPECT_EQ(low, -1);
    EXPECT_EQ(a, 8);
    EXPECT_EQ(b, 7);
    EXPECT_EQ(la, -5);
    EXPECT_EQ(lb, 0x100000000ll);
}

TEST_F(ConventionsTest, VectorReadersNarrowAndStoreThroughReferences) {
    float x = 0, y = 0, z = 0;
    std::vector<double> stored;
    ScopedTestFamily body([&](CSceneScriptProcess& p, std::int32_t*, std::uint8_t) {
        p.PopVector3(x, y, z);
        // Three heap values behind references, pushed c, b, a: a is popped first.
        CScriptHeap& heap = p.GetHeap();
        std::int32_t slots[3] = {-1, -1, -1};
        // A failed ASSERT in here leaves the body but not the test; the comparison of stored at
        // the end then fails as well.
        for (std::int32_t& slot : slots)
            ASSERT_TRUE(heap.Allocate(nullptr, &slot, variable(0.0)));
        // Counts down so that the reference to slots[0] is pushed last and popped first, and so
        // receives x.
        for (int i = 2; i >= 0; --i) {
            smart_ptr<variable> ref(new variable(VariableType_Reference, &heap));
            heap.AddRef(slots[i]);
            ref->SetReference(slots[i]);
            ref->SetSubType(VariableType_Float);
            p.PushValue(ref);
        }
        p.StoreVector3(1.5f, -2.0f, 0.25f);
        // Reads the heap slots themselves, since StoreVector3 has taken the references off the
        // stack.
        for (std::int32_t slot : slots)
            stored.push_back(heap.GetValue(slot, std::nothrow)->GetFloat());
    });
    // With the call wrapped, a type error shows up as a code other than 0.
    EXPECT_EQ(CaughtCode([&] { RunWithPushes("  OP_PUSH_FLT 3.0\n  OP_PUSH_FLT 2.0\n  OP_PUSH_FLT 0.1\n"); }), 0u);
    // The script's value is narrowed to float, so it equals 0.1f exactly; comparing with the
    // double 0.1 would fail.
    EXPECT_EQ(x, 0.1f);
    EXPECT_EQ(y, 2.0f);
    EXPECT_EQ(z, 3.0f);
    EXPECT_EQ(stored, (std::vector<double>{1.5, -2.0, 0.25}));
}

TEST_F(ConventionsTest, WrongTypesThrowTheVariableErrors) {
    // Pairs a push of the wrong type with the number of the reader that meets it, as used in the
    // switch below, and the code it must throw. Floats and strings are refused by the integer
    // readers, integers by the float reader, and plain integers by the reader that needs
    // references.
    struct Case {
        const char* push;
        int reader;
        std::uint32_t code;
    };
    const Case cases[] = {
        {"  OP_PUSH_FLT 1.0\n", 0, 0x8EFF0211u},                                 // PopInteger
        {"  OP_PUSH_STR \"x\"\n", 1, 0x8EFF0211u},                               // PopPoint
        {"  OP_PUSH_FLT 1.0\n  OP_PUSH_FLT 1.0\n", 2, 0x8EFF0211u},              // PopRect
        {"  OP_PUSH_FLT 1.0\n", 3, 0x8EFF0211u},                                 // PopBool
        {"  OP_PUSH_INT 1\n  OP_PUSH_INT 1\n  OP_PUSH_INT 1\n", 4, 0x8EFF0212u}, // PopVector3
        {"  OP_PUSH_INT 1\n  OP_PUSH_INT 1\n  OP_PUSH_INT 1\n", 5, 0x8EFF0216u}, // StoreVector3
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reader);
        ScopedTestFamily body([&](CSceneScriptProcess& p, std::int32_t*, std::uint8_t) {
            std::int32_t i = 0, j = 0;
            std::uint32_t u = 0;
            ScriptRect r;
            float f = 0;
            switch (c.reader) {
            case 0:
                p.PopInteger(i);
                break;
            case 1:
                p.PopPoint(i, j);
                break;
            case 2:
                p.PopRect(r);
                break;
            case 3:
                p.PopBool(u);
                break;
            case 4:
                p.PopVector3(f, f, f);
                break;
            default:
                p.StoreVector3(1, 2, 3);
                break;
            }
        });
        EXPECT_EQ(CaughtCode([&] { RunWithPushes(c.push); }), c.code);
        // The exception stopped the script halfway, so the next case needs a fresh scene. Ending
        // with SetUp also leaves a fixture in place for the TearDown that the framework calls
        // after the test.
        TearDown();
        SetUp();
    }
}

TEST_F(ConventionsTest, FormatsPerSelectorInTheirSlots) {
    StartScene("  OP_END\n");
    CSceneScriptProcess& p = Process();
    // The last argument picks both style and slot. In these cases 0 and 1 give the plain style in
    // two different slots, and 4 gives the style with two decimals.
    EXPECT_EQ(std::u16string(p.FormatVector3(1, 0.5f, -2, 0)), u"1,0.5,-2");
    const char16_t* styled = p.FormatVector3(1, 0.5f, -2, 4);
    EXPECT_EQ(std::u16string(styled), u"1.00,0.50,-2.00");
    // A selector without a style gives an empty string, not null, from which a u16string could not
    // be built.
    EXPECT_EQ(std::u16string(p.FormatVector3(1, 2, 3, 8)), u"");
    EXPECT_EQ(std::u16string(p.FormatRect(1, 2, 3, 4, 0)), u"(1,2)-(3,4)");
    EXPECT_EQ(std::u16string(p.FormatRect(-1, 2, 3, -4, 5)), u"-1,2,3,-4");
    EXPECT_EQ(std::u16string(p.FormatRect(1, 2, 3, 4, 12)), u"");

    // Two slots stand in one line; a third use of slot 0 overwrites the first.
    const char16_t* first = p.FormatRect(1, 1, 1, 1, 0);
    // Selector 1 writes to another slot than selector 0, so both texts can be used in the same
    // trace line.
    const char16_t* second = p.FormatVector3(2, 2, 2, 1);
    EXPECT_NE(first, second);
    EXPECT_EQ(std::u16string(first), u"(1,1)-(1,1)");
    EXPECT_EQ(std::u16string(second), u"2,2,2");
    const char16_t* third = p.FormatVector3(3, 3, 3, 0);
    // The vector formatter reuses the slot that FormatRect filled: the slots are shared by both
    // functions. A returned pointer is good until the next call with the same slot, whichever
    // function makes it.
    EXPECT_EQ(third, first);
    EXPECT_EQ(std::u16string(first), u"3,3,3");
    EXPECT_EQ(std::u16string(second), u"2,2,2");
}

TEST_F(ConventionsTest, AHugeFloatIsCutAtItsSlotsEnd) {
    StartScene("  OP_END\n");
    CSceneScriptProcess& p = Process();
    // Filled first, so that a write running past the end of slot 1 would damage this text and be
    // caught by the last check.
    const char16_t* next = p.FormatRect(7, 7, 7, 7, 2); // slot 2, after slot 1
    // Each value has 39 digits before the point, well over a hundred characters in all, which is
    // more than a slot takes.
    const std::u16string text = p.FormatVector3(3e38f, -3e38f, 3e38f, 5);
    // One place of the slot stays reserved for the terminating zero.
    EXPECT_EQ(text.size(), CSceneScriptProcess::kFormatSlotSize - 1);
    EXPECT_EQ(text.substr(0, 4), u"3000");
    EXPECT_EQ(std::u16string(next), u"(7,7)-(7,7)");
}

TEST_F(ConventionsTest, ACommandErrorWritesTheTextAroundTheDumpAndThrows) {
    ScopedTestFamily body([&](CSceneScriptProcess& p, std::int32_t*, std::uint8_t) {
        // The tag names the command in the message whatever bytes the script really ran, and 12 is
        // the number filled into the text.
        p.RaiseCommandError(CommandTag(kFamilyText, OPTEXT_SETCHARAPLATE), 0x8F00033Cu, 12);
    });
    StartScene("  .byte 0xA7, 0x20\n  OP_END\n");
    InstallFamily(kFamilyText, &commandtest::RunTestFamily);
    std::uint32_t code = 0;
    std::u16string message;
    // Caught by hand, since CaughtCode would drop the message that is checked here together with
    // the code.
    try {
        Step();
    } catch (const IException& e) {
        code = e.GetCode();
        message = e.GetMessage();
    }
    EXPECT_EQ(code, 0x8F00033Cu);
    const std::u16string text = u"OPTEXT_SETCHARAPLATE: Error! ポリゴン[12]は存在しません。";
    EXPECT_EQ(message, text);
    const std::vector<std::u16string> lines = Lines();
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == text)
            at.push_back(i);
    // The text is traced twice, before and after the register dump. This check is fatal because
    // at[0] and at[1] are read below.
    ASSERT_EQ(at.size(), 2u) << DumpLines();
    EXPECT_GT(at[1], at[0] + 1); // the register dump between
    // Stays in range, because the second copy of the text comes later in lines.
    EXPECT_NE(lines[at[0] + 1].find(u"thread"), std::u16string::npos) << DumpLines();
}

TEST_F(ConventionsTest, TraceLevelFiveHidesCommandLinesOnly) {
    // Each sub-opcode takes another path: 0x10 writes a command line and a notice, 0x11 reports an
    // unknown sub-opcode, and 0x12 raises an error. At level 5 the command line alone must be
    // missing.
    ScopedTestFamily body([&](CSceneScriptProcess& p, std::int32_t*, std::uint8_t sub) {
        const std::uint16_t tag = CommandTag(kFamilyPolygon, sub);
        if (sub == 0x10) {
            p.TraceCommand(tag, u"the command line");
            p.TraceCommandNotice(tag, u"the notice");
        } else if (sub == 0x11) {
            TraceUnknownSubOpcode(p, u"OPPOLYGON_UNKNOWN", u"0x%02x is not polygon operand code.", sub);
        } else {
            p.RaiseCommandError(tag, 0x8F000339u, 3);
        }
    });
    HarnessOptions options;
    options.traceLevel = 5;
    // The raising sub-opcode comes last, because its exception ends the step and nothing behind it
    // would run.
    StartScene("  .byte 0xB6, 0x10\n  .byte 0xB6, 0x11\n  .byte 0xB6, 0x12\n  OP_END\n", options);
    InstallFamily(kFamilyPolygon, &commandtest::RunTestFamily);
    EXPECT_EQ(CaughtCode([&] { Step(); }), 0x8F000339u);
    EXPECT_FALSE(HasLine(u"the command line"));
    EXPECT_TRUE(HasLine(u"the notice"));
    EXPECT_TRUE(HasLine(u"OPPOLYGON_UNKNOWN: 0x11 is not polygon operand code.")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Error! ポリゴン[3]はすでに存在しています。")) << DumpLines();
}

TEST_F(ConventionsTest, AWaitEndsTheTurnUntilTheThreadIsWoken) {
    ScopedTestFamily body([&](CSceneScriptProcess& p, std::int32_t* cont, std::uint8_t sub) {
        // The return value 1 together with a cleared *cont ends the thread's turn, so the message
        // after the bytes is not reached in this step.
        EXPECT_EQ(EndTurnForWait(p, cont, kFamilyPolygon, sub), 1u);
        EXPECT_EQ(*cont, 0);
    });
    StartScene("  .byte 0xB6, 0x10\n"
               "  OP_MOV_SRCVAR sr8, \"woken\"\n"
               "  OPDEBUG_DEBUGMSG\n"
               "  OP_END\n");
    InstallFamily(kFamilyPolygon, &commandtest::RunTestFamily);
    Step();
    EXPECT_FALSE(HasLine(u"woken"));
    CScriptThread* thread = Process().GetThreadTable().FindThread(1);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->GetState(), THREAD_WAIT_OBJECT);
    // More steps without an event must not wake the thread.
    Step(20, 100); // no time limit
    EXPECT_FALSE(HasLine(u"woken"));
    Process().SendThreadEvent(1, CScriptEvent{8724, 0, u""});
    Step();
    // The script goes on behind the waiting command. If the command ran again, the thread would
    // wait once more and this line would be missing.
    EXPECT_TRUE(HasLine(u"woken")) << DumpLines();
}

TEST_F(ConventionsTest, ATakenNumberReportsZeroBelowLevelThreeAndRaisesFromThree) {
    for (const std::int32_t level : {2, 3}) {
        SCOPED_TRACE(level);
        std::int64_t ir1 = -1;
        ScopedTestFamily body([&](CSceneScriptProcess& p, std::int32_t*, std::uint8_t sub) {
            // Set to 5 first, so the 0 expected below must come from ReportNumberTaken.
            CommandIr(p, 1) = 5;
            ReportNumberTaken(p, CommandTag(kFamilyPolygon, sub), SYSERR_POLYGON_EXISTS, 4);
            // Not reached at level 3, where the call above throws; ir1 is therefore checked for
            // the lower level only.
            ir1 = CommandIr(p, 1);
        });
        HarnessOptions options;
        options.traceLevel = level;
        StartScene("  .byte 0xB6, 0x10\n  OP_END\n", options);
        InstallFamily(kFamilyPolygon, &commandtest::RunTestFamily);
        const std::uint32_t code = CaughtCode([&] { Step(); });
        if (level < 3) {
            EXPECT_EQ(code, 0u);
            EXPECT_EQ(ir1, 0);
        } else {
            EXPECT_EQ(code, 0x8F000339u);
        }
        // Gives the next level a scene of its own, with its own trace level and without the script
        // that an exception has stopped.
        TearDown();
        SetUp();
    }
}

TEST_F(ConventionsTest, IntegerArraysCopyOutOfTheHeap) {
    StartScene("  OP_END\n");
    CScriptHeap& heap = Process().GetHeap();
    std::int32_t ints = -1, texts = -1, plain = -1;
    variable intArray(VariableType_Array, &heap);
    // The element type decides whether GetIntegerArray accepts the array: the one marked as
    // strings below is refused.
    intArray.SetSubType(VariableType_Integer);
    ASSERT_TRUE(heap.Allocate(nullptr, &ints, intArray));
    ASSERT_TRUE(SetArrayFromIntegers(heap, static_cast<std::uint32_t>(ints), {4, -7, 9}));
    variable textArray(VariableType_Array, &heap);
    textArray.SetSubType(VariableType_String);
    ASSERT_TRUE(heap.Allocate(nullptr, &texts, textArray));
    ASSERT_TRUE(SetArrayFromStrings(heap, static_cast<std::uint32_t>(texts), {u"a"}));
    ASSERT_TRUE(heap.Allocate(nullptr, &plain, variable(std::int64_t{3})));

    // The 99 shows that a successful copy replaces the old contents and does not append to them.
    std::vector<std::int32_t> out = {99};
    EXPECT_TRUE(Process().GetIntegerArray(out, static_cast<std::uint32_t>(ints)));
    EXPECT_EQ(out, (std::vector<std::int32_t>{4, -7, 9}));
    out = {99};
    EXPECT_FALSE(Process().GetIntegerArray(out, static_cast<std::uint32_t>(texts)));
    EXPECT_FALSE(Process().GetIntegerArray(out, static_cast<std::uint32_t>(plain)));
    // An index far beyond the three slots allocated here has to be reported as false, not read.
    EXPECT_FALSE(Process().GetIntegerArray(out, 0x7FFFFFF0u));
    // After all three refusals the vector still holds 99, so a caller keeps its old data when the
    // call fails.
    EXPECT_EQ(out, (std::vector<std::int32_t>{99}));
}

} // namespace
