// The maths and constant families inside an assembled program.
#include <gtest/gtest.h>

#include <cmath>

#include "script/builtin/builtin_families.h"
#include "tests/script/vm/interp/vm_harness.h"

// Each draw is copied out of ir1 straight away because the next operation overwrites it: ir2 keeps
// the first and ir4 the second, and seeding with 42 both times must make them equal.
TEST(MathPrograms, SeededDrawsRepeatAndUnnamedOperationsRun) {
    vm_test::AsmProcess p;
    RegisterBuiltinFamilies(p);
    // The math operations write their lines at level 7, so at a lower level the checks on tagged
    // lines would find nothing.
    p.SetTraceLevel(7);
    // The two .byte lines write operations that have no mnemonic. 0xA5, 0x1F still computes a
    // result, while 0xA5, 0x50 is only reported, and the thread must go on to OP_END after it.
    p.AddScript(u"main.spt", "  OP_MOV_SRCVAR ir8, 42\n"
                             "  OPMATH_SRAND\n"
                             "  OP_MOV_SRCVAR ir8, 1000000\n"
                             "  OPMATH_RANDINT\n"
                             "  OP_MOV_REG ir2, ir1\n"
                             "  OP_MOV_SRCVAR ir8, 42\n"
                             "  OPMATH_SRAND\n"
                             "  OP_MOV_SRCVAR ir8, 1000000\n"
                             "  OPMATH_RANDINT\n"
                             "  OP_MOV_REG ir4, ir1\n"
                             "  OP_MOV_SRCVAR fr8, -3.75\n"
                             "  .byte 0xA5, 0x1F\n"
                             "  OP_MOV_REG fr2, fr1\n"
                             "  OPCONST_LOAD_PI\n"
                             "  OP_PUSH_INT 4\n"
                             "  OP_PUSH_INT 9\n"
                             "  OP_MOV_SRCVAR ir8, 2\n"
                             "  OPMATH_MAXINTVAL\n"
                             "  OP_MOV_REG ir3, ir1\n"
                             "  .byte 0xA5, 0x50\n"
                             "  OP_END\n");
    ASSERT_TRUE(p.StartThread(u"main.spt", u""));
    p.RunToEnd();
    ASSERT_EQ(p.Thread().GetState(), static_cast<std::uint32_t>(THREAD_ENDED));
    register_script& c = p.Context();
    // Context indexes start at 0, so IR1 + 3 is ir4 and Float(1) below is fr2.
    EXPECT_EQ(c.Integer(SCRIPT_REG_IR1 + 3), c.Integer(SCRIPT_REG_IR1 + 1));
    EXPECT_EQ(c.Float(1), -3.0);
    EXPECT_EQ(c.Float(0), M_PI);
    EXPECT_EQ(c.Integer(SCRIPT_REG_IR1 + 2), 9);
    EXPECT_EQ(p.Tagged(u"OP_UNKNOWN"), std::vector<std::u16string>{u"modfint(-3.75) = -3"});
    EXPECT_EQ(p.Tagged(u"OPMATH_UNKNOWN"), std::vector<std::u16string>{u"0x50 is not math operand code."});
    EXPECT_EQ(p.Tagged(u"OPCONST_LOAD_PI"),
              std::vector<std::u16string>{u"Get float constant value. value is 3.141593"});
    EXPECT_EQ(p.Tagged(u"OPMATH_SRAND").size(), 2u);
}
