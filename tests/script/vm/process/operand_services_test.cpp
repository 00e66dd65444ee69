/*
 * Checks how script values travel between a thread's stack and C++ variables, and how points and
 * rectangles are packed into integers. The tests that push or pop successfully add one running
 * thread and work inside RunTurn, because the current context and stack are reached through the
 * thread whose turn it is. IntValue and FloatValue make the operands, and the stack pointer
 * register is read back beside the popped results. The packing helpers are static and need neither
 * a process nor a thread.
 */
#include <gtest/gtest.h>

#include "core/errors/exception.h"
#include "script/vm/error_texts.h"
#include "tests/script/vm/process/process_test_support.h"

namespace {

// The register counts the values on the current stack: 0 means empty, and four pushes give 4.
std::int64_t Rsp(CScriptProcess& process) {
    return process.GetCurrentContext().Integer(SCRIPT_REG_RSP);
}

TEST(ScriptProcessOperands, PushAndPopMoveTheStackPointer) {
    ProbeProcess process;
    process.AddThread();
    process.RunTurn([](ProbeProcess& p) {
        // This value needs more than 32 bits. PopInt at the end of the turn keeps the low half,
        // which is 5.
        p.PushValue(IntValue(0x100000005));
        p.PushValue(FloatValue(0.1));
        p.PushValue(FloatValue(2.5));
        p.PushValue(IntValue(-7));
        EXPECT_EQ(Rsp(p), 4);
        EXPECT_EQ(p.GetCurrentStack().Count(), 4u);

        std::int64_t wide = 0;
        p.PopInt64(wide);
        EXPECT_EQ(wide, -7);
        double d = 0;
        p.PopDouble(d);
        EXPECT_EQ(d, 2.5);
        float f = 0;
        p.PopFloat(f);
        // The stack holds 0.1 as a double, and the pop rounds it to float, so the comparison has
        // to be with 0.1f.
        EXPECT_EQ(f, 0.1f);
        std::int32_t narrow = 0;
        p.PopInt(narrow);
        EXPECT_EQ(narrow, 5);
        EXPECT_EQ(Rsp(p), 0);
        EXPECT_EQ(p.GetCurrentStack().Count(), 0u);
    });
    // The expectations above run only inside the turn, so without this count a turn that never
    // came would pass unnoticed.
    EXPECT_EQ(process.turns, 1);
}

TEST(ScriptProcessOperands, ListFormsTakeTheLastPushedFirst) {
    ProbeProcess process;
    process.AddThread();
    process.RunTurn([](ProbeProcess& p) {
        for (std::int64_t v : {1, 2, 3})
            p.PushValue(IntValue(v));
        std::int64_t a = 0, b = 0, c = 0;
        // The first output takes the top of the stack: after pushing 1, 2, 3 the outputs a, b, c
        // get 3, 2, 1.
        p.PopInt64s(3, &a, &b, &c);
        EXPECT_EQ(a, 3);
        EXPECT_EQ(b, 2);
        EXPECT_EQ(c, 1);
        EXPECT_EQ(Rsp(p), 0);

        // The low 32 bits are 1, and the high half is dropped without an error.
        p.PushValue(IntValue(0x7FFFFFFF00000001));
        p.PushValue(IntValue(-1));
        std::int32_t x = 0, y = 0;
        p.PopInts(2, &x, &y);
        EXPECT_EQ(x, -1);
        EXPECT_EQ(y, 1);

        p.PushValue(FloatValue(1.5));
        p.PushValue(FloatValue(0.1));
        double d1 = 0, d2 = 0;
        p.PopDoubles(2, &d1, &d2);
        EXPECT_EQ(d1, 0.1);
        EXPECT_EQ(d2, 1.5);
        p.PushValue(FloatValue(0.1));
        float f1 = 0;
        p.PopFloats(1, &f1);
        EXPECT_EQ(f1, 0.1f);

        const smart_ptr<variable> first = IntValue(10);
        const smart_ptr<variable> second = IntValue(20);
        p.PushValue(first);
        p.PushValue(second);
        smart_ptr<variable> h1, h2;
        p.PopArguments(2, &h1, &h2);
        // Comparing addresses shows that the pop hands over the pushed objects themselves and not
        // equal copies.
        EXPECT_EQ(h1.GetPointer(), second.GetPointer());
        EXPECT_EQ(h2.GetPointer(), first.GetPointer());
        EXPECT_EQ(Rsp(p), 0);
    });
}

TEST(ScriptProcessOperands, FailedPopsWriteNoOutput) {
    ProbeProcess process;
    process.AddThread();
    process.RunTurn([](ProbeProcess& p) {
        std::int64_t out = 99;
        // A runtime error that says what is missing, not an empty holder.
        try {
            p.PopInt64(out);
            ADD_FAILURE() << "popped from an empty stack";
        } catch (const script_runtime_exception& e) {
            EXPECT_EQ(e.GetCode(), ScriptError::General);
            EXPECT_NE(std::u16string(e.GetMessage()).find(u"An operand is missing on the stack"), std::u16string::npos);
        }
        EXPECT_EQ(out, 99);

        // One value where two are asked for: neither output changes.
        p.GetCurrentContext().Integer(SCRIPT_REG_RSP) = 0;
        p.PushValue(IntValue(4));
        std::int64_t a = 99, b = 99;
        // The stack pointer was set to 0 above, so exactly one value is available here whatever
        // the earlier failed pop left behind.
        EXPECT_THROW(p.PopInt64s(2, &a, &b), script_runtime_exception);
        EXPECT_EQ(a, 99);
        EXPECT_EQ(b, 99);

        // No conversion between integer and float.
        p.PushValue(IntValue(4));
        double d = 99;
        try {
            p.PopDouble(d);
            ADD_FAILURE() << "an integer converted to a float";
        } catch (const variable_exception& e) {
            EXPECT_EQ(e.GetCode(), ScriptError::GetFloat);
        }
        EXPECT_EQ(d, 99);
        p.PushValue(FloatValue(1.0));
        p.PushValue(IntValue(2));
        std::int64_t i1 = 99, i2 = 99;
        // The top value, 2, is a proper integer and only the 1.0 below it is wrong. Since i1 still
        // holds 99 afterwards, every operand is checked before the first output is written.
        EXPECT_THROW(p.PopInt64s(2, &i1, &i2), variable_exception);
        EXPECT_EQ(i1, 99);
        EXPECT_EQ(i2, 99);
    });
}

TEST(ScriptProcessOperands, AccessWithoutACurrentThreadThrows) {
    ProbeProcess process;
    // No thread was added, so no holder has anything to give and the accesses below throw.
    EXPECT_EQ(process.GetCurrentThread(), nullptr);
    try {
        process.GetCurrentContext();
        ADD_FAILURE();
    } catch (const smart_ptr_exception& e) {
        EXPECT_EQ(e.GetCode(), 1u);
    }
    EXPECT_THROW(process.PushValue(IntValue(1)), smart_ptr_exception);
    // This empty holder replaces the generator a new process starts with, and GetRandom then fails
    // in the same way as a missing thread.
    process.SetRandom(smart_ptr<CRandomDistribution>());
    EXPECT_THROW(process.GetRandom(), smart_ptr_exception);
}

TEST(ScriptProcessOperands, PointsPackIntoOneInteger) {
    // x fills the low 32 bits and y the high 32: -1 becomes FFFFFFFF and 2 becomes 00000002. The
    // low half has to be widened without its sign, or a negative x would overwrite y.
    EXPECT_EQ(CScriptProcess::PackPoint({-1, 2}), static_cast<std::int64_t>(0x00000002FFFFFFFFull));
    ScriptPoint point;
    CScriptProcess::UnpackPoint(point, static_cast<std::int64_t>(0x00000002FFFFFFFFull));
    EXPECT_EQ(point.x, -1);
    EXPECT_EQ(point.y, 2);
    // The extreme values show that the sign bit of one half does not leak into the other.
    CScriptProcess::UnpackPoint(point, CScriptProcess::PackPoint({INT32_MIN, INT32_MAX}));
    EXPECT_EQ(point.x, INT32_MIN);
    EXPECT_EQ(point.y, INT32_MAX);

    ScriptRect rect;
    const variable topLeft(CScriptProcess::PackPoint({10, -20}));
    const variable bottomRight(CScriptProcess::PackPoint({30, 40}));
    CScriptProcess::UnpackRect(rect, topLeft, bottomRight);
    EXPECT_EQ(rect.left, 10);
    EXPECT_EQ(rect.top, -20);
    EXPECT_EQ(rect.right, 30);
    EXPECT_EQ(rect.bottom, 40);
    // The packed form has to be an integer variable; a float is refused, not converted.
    EXPECT_THROW(CScriptProcess::UnpackPoint(point, variable(1.0)), variable_exception);
}

} // namespace
