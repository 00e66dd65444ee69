/*
 * Runs short assembled scripts and checks the instructions that move data between registers, the
 * value stack, locals, globals, the heap, arrays and objects. The source goes to RunMain,
 * RunMainError or StartMain; afterwards the tests read registers, stack or heap slots and often
 * the trace lines kept under an opcode's name. Tests that look at state in mid-run put OP_BREAK in
 * the script, so that one Update stops there and a later Update or RunToEnd goes on. In the checks
 * SCRIPT_REG_IR1 + n is ir(n+1), while Float(n) and String(n) are fr(n+1) and sr(n+1).
 */
#include <gtest/gtest.h>

#include "files/archive/memory_archive.h"
#include "script/vm/error_texts.h"
#include "tests/script/vm/interp/vm_harness.h"

namespace {

using vm_test::AsmProcess;
using vm_test::HasLineWith;
using vm_test::LastTagged;
using vm_test::RunMain;
using vm_test::RunMainError;

// Copies run in both directions between the integer and the system registers: ir2 goes out to rsi,
// and 0x1234 comes back through rdi into ir3. The trace writes integers in decimal, hence 4660 for
// 0x1234, and puts strings in quotes.
TEST(DataMovement, RegisterMovesAndImmediates) {
    auto p = RunMain("OP_MOV_SRCVAR ir2, -5\n"
                     "OP_MOV_REG ir1, ir2\n"
                     "OP_MOV_SRCVAR fr2, 1.5\n"
                     "OP_MOV_REG fr1, fr2\n"
                     "OP_MOV_SRCVAR sr2, \"x\"\n"
                     "OP_MOV_REG sr1, sr2\n"
                     "OP_MOV_REGTOSYS ir2, rsi\n"
                     "OP_MOV_SRCVAR rdi, 0x1234\n"
                     "OP_MOV_REGFROMSYS rdi, ir3\n"
                     "OP_END\n");
    register_script& c = p->Context();
    EXPECT_EQ(c.Integer(SCRIPT_REG_IR1), -5);
    EXPECT_EQ(c.Float(0), 1.5);
    EXPECT_EQ(c.String(0), u"x");
    EXPECT_EQ(c.Integer(SCRIPT_REG_RSI), -5);
    EXPECT_EQ(c.Integer(SCRIPT_REG_IR1 + 2), 0x1234);
    const std::vector<std::u16string> moves = {u"ir2 (-5) to ir1.", u"fr2 (1.5) to fr1.", u"sr2 (\"x\") to sr1."};
    // Comparing the whole list also checks the order of the lines and that there is no further
    // one; LastTagged looks at the final line only.
    EXPECT_EQ(p->Tagged(u"OP_MOV_REG"), moves);
    EXPECT_EQ(LastTagged(*p, u"OP_MOV_REGTOSYS"), u"ir2 (-5) to rsi.");
    EXPECT_EQ(LastTagged(*p, u"OP_MOV_REGFROMSYS"), u"rdi (4660) to ir3.");
    const std::vector<std::u16string> immediates = {u"-5 to ir2.", u"1.5 to fr2.", u"\"x\" to sr2.", u"4660 to rdi."};
    EXPECT_EQ(p->Tagged(u"OP_MOV_SRCVAR"), immediates);
}

// The pops mirror the pushes, so the four values come back last first: 3, "s", 2.5 and 7. Each pop
// names a register of the type that lies on top at that moment.
TEST(DataMovement, ValueStack) {
    auto p = RunMain("OP_PUSH_INT 7\n"
                     "OP_PUSH_FLT 2.5\n"
                     "OP_PUSH_STR \"s\"\n"
                     "OP_MOV_SRCVAR rbp, 3\n"
                     "OP_PUSH_REG rbp\n"
                     "OP_POP ir4\n"
                     "OP_POP sr1\n"
                     "OP_POP fr1\n"
                     "OP_POP ir1\n"
                     "OP_MOV_SRCVAR rbp, 0\n"
                     "OP_END\n");
    register_script& c = p->Context();
    EXPECT_EQ(c.Integer(SCRIPT_REG_IR1 + 3), 3); // rbp pushed as an integer value
    EXPECT_EQ(c.String(0), u"s");
    EXPECT_EQ(c.Float(0), 2.5);
    EXPECT_EQ(c.Integer(SCRIPT_REG_IR1), 7);
    // Four pushes and four pops bring rsp back to where it began.
    EXPECT_EQ(c.Integer(SCRIPT_REG_RSP), 0);
    EXPECT_EQ(LastTagged(*p, u"OP_PUSH_INT"), u"Push stack. value[7]");
    EXPECT_EQ(LastTagged(*p, u"OP_PUSH_FLT"), u"Push stack. value[2.5]");
    // Unlike a register move, a push writes its string without quotes.
    EXPECT_EQ(LastTagged(*p, u"OP_PUSH_STR"), u"Push stack. value[s]");
    EXPECT_EQ(LastTagged(*p, u"OP_PUSH_REG"), u"Push stack from register rbp.");
    EXPECT_EQ(LastTagged(*p, u"OP_POP"), u"Pop stack to register ir1.");
}

// The stack is checked before the register operand is fetched. The instruction pointer therefore
// stays at 1, between the opcode and its operand, which fixes the order of the two steps.
TEST(DataMovement, PopOfAnEmptyStackFailsBeforeItsOperand) {
    std::unique_ptr<AsmProcess> p;
    EXPECT_EQ(RunMainError("OP_POP ir1\nOP_END\n", &p), ScriptError::General);
    // Only the opcode byte was read.
    EXPECT_EQ(p->Context().GetInstructionPointer(), 1u);
}

// A local's slot is the base register's value plus the displacement. With "a" in slot 0 and "b" in
// slot 1, rsi = 1 with -1 reaches slot 0 and rbp = 0 with 1 reaches slot 1. The 99 is written
// through rsi and read back through rbp, so both routes must arrive at the same slot.
TEST(DataMovement, LocalsByBaseAndDisplacement) {
    auto p = RunMain("OP_MOV_SRCVAR ir1, 11\n"
                     "OP_VAR_ALLOCLOCAL ir1, \"a\"\n"
                     "OP_MOV_SRCVAR sr1, \"text\"\n"
                     "OP_VAR_ALLOCLOCAL sr1, \"b\"\n"
                     "OP_MOV_SRCVAR rsi, 1\n"
                     "OP_MOV_SRCLOCAL rsi, ir2, -1\n"
                     "OP_MOV_SRCLOCAL rbp, sr2, 1\n"
                     "OP_MOV_SRCVAR ir3, 99\n"
                     "OP_MOV_DESTLOCAL ir3, rsi, -1\n"
                     "OP_MOV_SRCLOCAL rbp, ir4, 0\n"
                     "OP_VAR_RELEASE 0\n"
                     "OP_VAR_RELEASE 2\n"
                     "OP_END\n");
    register_script& c = p->Context();
    EXPECT_EQ(c.Integer(SCRIPT_REG_IR1 + 1), 11);
    EXPECT_EQ(c.String(1), u"text");
    EXPECT_EQ(c.Integer(SCRIPT_REG_IR1 + 3), 99);
    EXPECT_EQ(c.Integer(SCRIPT_REG_RSP), 0);
    EXPECT_EQ(p->Thread().GetStackObject().Count(), 0u);
    // The brackets hold the resolved slot and the parentheses the base and displacement it came
    // from, as in [0](1 + -1).
    const std::vector<std::u16string> loads = {u"Local [0](1 + -1) to ir2.", u"Local [1](0 + 1) to sr2.",
                                               u"Local [0](0 + 0) to ir4."};
    EXPECT_EQ(p->Tagged(u"OP_MOV_SRCLOCAL"), loads);
    EXPECT_EQ(LastTagged(*p, u"OP_MOV_DESTLOCAL"), u"ir3 to local [0](1 + -1).");
    EXPECT_EQ(LastTagged(*p, u"OP_VAR_ALLOCLOCAL"), u"Allocate local memory [b] from sr1.");
    // A release of 0 is a valid instruction: it leaves the stack alone but still writes its trace
    // line.
    const std::vector<std::u16string> releases = {u"Release (0) stack variable(s).", u"Release (2) stack variable(s)."};
    EXPECT_EQ(p->Tagged(u"OP_VAR_RELEASE"), releases);
}

TEST(DataMovement, ReleasePastTheStackEmptiesItAndGoesOn) {
    // The count a script names may lie far past the slots there are; the
    // stack empties and the run goes on (the cost is in the benchmarks).
    auto p = RunMain("OP_PUSH_INT 1\n"
                     "OP_PUSH_INT 2\n"
                     "OP_VAR_RELEASE 0x7FFFFFFF\n"
                     "OP_VAR_RELEASE -1\n"
                     "OP_MOV_SRCVAR ir1, 7\n"
                     "OP_END\n");
    EXPECT_EQ(p->Thread().GetStackObject().Count(), 0u);
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1), 7);
    // rsp moves by the count the script names, not by the slots really dropped. It stands at 2
    // after the pushes, loses 0x7FFFFFFF, and gains 1 from the release of -1, while the stack
    // itself simply stays empty.
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_RSP), 2 - 0x7FFFFFFFLL + 1);
}

// Two kinds of failure are told apart by their codes. A local, global or heap value that does not
// exist gives 0x8EFF0302; one that exists with the wrong type gives 0x8EFF0211 when it is read and
// 0x8EFF0216 when it is written.
TEST(DataMovement, MissingSlotsAndWrongTypesAreErrors) {
    std::unique_ptr<AsmProcess> p;
    EXPECT_EQ(RunMainError("OP_MOV_SRCVAR rbp, 5\nOP_MOV_SRCLOCAL rbp, ir1, 0\nOP_END\n", &p), 0x8EFF0302u);
    // The message names the slot that was computed, 5 + 0, even though nothing was ever allocated
    // there.
    EXPECT_TRUE(HasLineWith(*p, u"OP_MOV_SRCLOCAL: Error! 変数[5]が見つかりません。インデックスが不正です。"));
    EXPECT_EQ(RunMainError("OP_MOV_SRCGLOBAL ir1, \"nothing\"\nOP_END\n", &p), 0x8EFF0302u);
    // A global is looked up by name, so there is no slot to report for an unknown one and the
    // message carries -1.
    EXPECT_TRUE(HasLineWith(*p, u"変数[-1]が見つかりません。"));
    EXPECT_EQ(RunMainError("OP_MOV_SRCHEAP rsi, ir1\nOP_END\n", &p), 0x8EFF0302u);
    // Slot 0 holds a string here, and ir1 can take only an integer.
    EXPECT_EQ(RunMainError("OP_MOV_SRCVAR sr1, \"s\"\nOP_VAR_ALLOCLOCAL sr1, \"s\"\n"
                           "OP_MOV_SRCLOCAL rbp, ir1, 0\nOP_END\n",
                           &p),
              0x8EFF0211u);
    // The reverse direction: the slot was made from an integer register and refuses a float.
    EXPECT_EQ(RunMainError("OP_VAR_ALLOCLOCAL ir1, \"i\"\nOP_MOV_DESTLOCAL fr1, rbp, 0\nOP_END\n", &p), 0x8EFF0216u);
}

// Allocating a global that exists already only finds it again: "g" keeps its 5 although ir1 holds
// 6 by then. OP_VAR_ISSETGLOBAL answers in ir1, overwriting what was there, which is why the
// script copies each answer to ir5 and ir6 before asking the next question.
TEST(DataMovement, Globals) {
    auto p = RunMain("OP_MOV_SRCVAR ir1, 5\n"
                     "OP_VAR_ALLOCGLOBAL ir1, \"g\"\n"
                     "OP_MOV_SRCVAR ir1, 6\n"
                     "OP_VAR_ALLOCGLOBAL ir1, \"g\"\n"
                     "OP_MOV_SRCGLOBAL ir2, \"g\"\n"
                     "OP_MOV_SRCVAR ir3, 8\n"
                     "OP_MOV_DESTGLOBAL ir3, \"g\"\n"
                     "OP_MOV_SRCGLOBAL ir4, \"g\"\n"
                     "OP_VAR_ISSETGLOBAL \"g\"\n"
                     "OP_MOV_REG ir5, ir1\n"
                     "OP_VAR_ISSETGLOBAL \"h\"\n"
                     "OP_MOV_REG ir6, ir1\n"
                     "OP_VAR_UNSETGLOBAL \"g\"\n"
                     "OP_VAR_ISSETGLOBAL \"g\"\n"
                     "OP_END\n");
    register_script& c = p->Context();
    EXPECT_EQ(c.Integer(SCRIPT_REG_IR1 + 1), 5); // the second allocation left the value alone
    EXPECT_EQ(c.Integer(SCRIPT_REG_IR1 + 3), 8);
    EXPECT_EQ(c.Integer(SCRIPT_REG_IR1 + 4), 1);
    EXPECT_EQ(c.Integer(SCRIPT_REG_IR1 + 5), 0);
    EXPECT_EQ(c.Integer(SCRIPT_REG_IR1), 1); // still found after the unset
    // Globals live in a stack object of their own, so allocating them does not move the thread's
    // rsp.
    EXPECT_EQ(c.Integer(SCRIPT_REG_RSP), 0);
    // One entry for "g" in spite of two allocations, and the unset has not removed it.
    EXPECT_EQ(p->GetGlobalVariables().Count(), 1u);
    // The two lines differ because the second allocation took the branch that finds the name, at
    // index 0.
    const std::vector<std::u16string> allocs = {u"Allocate global memory [g] from ir1.",
                                                u"Global variable [g] is found on [0]."};
    EXPECT_EQ(p->Tagged(u"OP_VAR_ALLOCGLOBAL"), allocs);
    EXPECT_EQ(LastTagged(*p, u"OP_MOV_SRCGLOBAL"), u"Global [g](0) to ir4.");
    EXPECT_EQ(LastTagged(*p, u"OP_MOV_DESTGLOBAL"), u"ir3 to global [g](0).");
    const std::vector<std::u16string> isset = {u"Is global variable g is already set ? true",
                                               u"Is global variable h is already set ? false",
                                               u"Is global variable g is already set ? true"};
    EXPECT_EQ(p->Tagged(u"OP_VAR_ISSETGLOBAL"), isset);
    EXPECT_EQ(LastTagged(*p, u"OP_VAR_UNSETGLOBAL"), u"Unset global variable g.");
}

// Follows one heap value through direct access, a local reference and a heap reference. The value
// is 21 at first and 22 after OP_MOV_DESTHEAP, so ir2 and ir4 show the slot before and after the
// write, and ir5 shows that a plain local load on a reference delivers the target's value. The
// break comes before OP_VAR_RELEASE, while the local still holds its count.
TEST(DataMovement, HeapValuesAndReferences) {
    auto p = vm_test::StartMain("OP_MOV_SRCVAR ir1, 21\n"
                                "OP_VAR_ALLOCHEAP ir1, rsi, \"h\"\n" // rsi = slot of 21
                                "OP_MOV_SRCHEAP rsi, ir2\n"
                                "OP_MOV_SRCVAR ir3, 22\n"
                                "OP_MOV_DESTHEAP ir3, rsi\n"
                                "OP_MOV_SRCHEAP rsi, ir4\n"
                                "OP_VAR_ALLOCLOCALREF \"r\"\n"      // local 0: a reference
                                "OP_REF_DESTLOCAL rsi, rbp, 0\n"    // points to rsi, count + 1
                                "OP_REF_SRCLOCAL rbp, rdi, 0\n"     // rdi = its target
                                "OP_MOV_SRCLOCAL rbp, ir5, 0\n"     // read through the reference
                                "OP_VAR_ALLOCHEAPREF rai, \"hr\"\n" // rai = slot of a heap reference
                                "OP_VAR_SETREFHEAP rsi, rai\n"
                                "OP_REF_SRCHEAP rai, rap\n"
                                "OP_BREAK\n"
                                "OP_VAR_RELEASE 1\n"
                                "OP_END\n");
    p->Update();
    register_script& c = p->Context();
    // The slot number is taken from the register rather than assumed, and serves below as the
    // expected value for rdi and rap.
    const std::int32_t slot = static_cast<std::int32_t>(c.Integer(SCRIPT_REG_RSI));
    EXPECT_GE(slot, 0);
    EXPECT_EQ(c.Integer(SCRIPT_REG_IR1 + 1), 21);
    EXPECT_EQ(c.Integer(SCRIPT_REG_IR1 + 3), 22);
    EXPECT_EQ(c.Integer(SCRIPT_REG_RDI), slot);
    EXPECT_EQ(c.Integer(SCRIPT_REG_IR1 + 4), 22);
    EXPECT_EQ(c.Integer(SCRIPT_REG_RAP), slot);
    // Allocation gave 1, the reference of the local 1 more; SETREFHEAP none.
    EXPECT_EQ(p->GetHeap().GetReferenceCount(slot), 2);
    variable* local = p->Thread().GetStackObject().GetValue(0).GetPointer();
    // A reference reports the type of what it points to as its subtype, here the integer in the
    // heap slot.
    EXPECT_EQ(local->GetSubType(), static_cast<std::uint32_t>(VariableType_Integer));
    // The expected text is made by adding the slot to the character 0, which works for slots 0 to
    // 9.
    EXPECT_EQ(LastTagged(*p, u"OP_VAR_ALLOCHEAP"),
              u"Allocate heap value [" + std::u16string(1, static_cast<char16_t>(u'0' + slot)) + u"].");
    EXPECT_EQ(LastTagged(*p, u"OP_REF_DESTLOCAL"), u"Reference index rsi to local [0](0 + 0)");
    EXPECT_EQ(LastTagged(*p, u"OP_REF_SRCLOCAL"), u"Local [0](0 + 0) reference index to rdi");
    // Dropping the local gives its count back.
    p->RunToEnd();
    EXPECT_EQ(p->GetHeap().GetReferenceCount(slot), 1);
}

// OP_VAR_SETREFLOCAL stores the target but leaves its count at the 1 from the allocation, where
// OP_REF_DESTLOCAL in the test above raised it to 2. The second reference is given slot 1000,
// where no value was allocated; that is accepted without an error.
TEST(DataMovement, SetReferenceDoesNotCountAndPointsToNothing) {
    auto p = vm_test::StartMain("OP_MOV_SRCVAR ir1, 1\n"
                                "OP_VAR_ALLOCHEAP ir1, rsi, \"\"\n"
                                "OP_VAR_ALLOCLOCALREF \"r\"\n"
                                "OP_VAR_SETREFLOCAL rsi, rbp, 0\n"
                                "OP_VAR_ALLOCLOCALREF \"q\"\n"
                                "OP_MOV_SRCVAR rdi, 1000\n"
                                "OP_VAR_SETREFLOCAL rdi, rbp, 1\n"
                                "OP_BREAK\n"
                                "OP_VAR_RELEASE 2\n"
                                "OP_END\n");
    p->Update();
    const std::int32_t slot = static_cast<std::int32_t>(p->Context().Integer(SCRIPT_REG_RSI));
    EXPECT_EQ(p->GetHeap().GetReferenceCount(slot), 1);
    CScriptStack& stack = p->Thread().GetStackObject();
    EXPECT_EQ(stack.GetValue(0)->GetReference(), slot);
    // With no value at slot 1000 there is no type to take over, so the subtype is None.
    EXPECT_EQ(stack.GetValue(1)->GetSubType(), static_cast<std::uint32_t>(VariableType_None));
    // The trace still shows the index the script asked for, not the outcome.
    EXPECT_EQ(LastTagged(*p, u"OP_VAR_SETREFLOCAL"), u"Set local ref [1](0 + 1) reference index [1000].");
}

TEST(DataMovement, SettingAReferenceToTheTargetItHoldsLeavesNothingToFollow) {
    // The slot's one count is the allocation's; setting the reference a
    // second time releases its old target, the same slot, which is freed,
    // and a value allocated afterwards takes the slot over. Reads through
    // the reference find no integer there.
    const struct {
        // Makes a reference, as a local in the first case and on the heap in the second, and
        // points it at rsi twice.
        const char* setTwice;
        // The load that goes through that reference once the slot has been reused.
        const char* read;
    } cases[] = {
        {"OP_VAR_ALLOCLOCALREF \"r\"\nOP_VAR_SETREFLOCAL rsi, rbp, 0\nOP_VAR_SETREFLOCAL rsi, rbp, 0\n",
         "OP_MOV_SRCLOCAL rbp, ir2, 0\n"},
        {"OP_VAR_ALLOCHEAPREF rai, \"q\"\nOP_VAR_SETREFHEAP rsi, rai\nOP_VAR_SETREFHEAP rsi, rai\n",
         "OP_MOV_SRCHEAP rai, ir2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setTwice);
        std::unique_ptr<AsmProcess> p;
        // Three parts are joined: a value of 5 in the slot named by rsi, the doubled setting, then
        // a new value of 999 whose slot goes to rdi, followed by the read. The new allocation has
        // to come after the doubled setting, as only then is the old slot free to be taken again.
        EXPECT_EQ(RunMainError(std::string("OP_MOV_SRCVAR ir1, 5\nOP_VAR_ALLOCHEAP ir1, rsi, \"\"\n") + c.setTwice +
                                   "OP_MOV_SRCVAR ir1, 999\nOP_VAR_ALLOCHEAP ir1, rdi, \"\"\n" + c.read + "OP_END\n",
                               &p),
                  0x8EFF0211u);
        // Equal registers show that the slot was freed and handed out again. Without this check
        // the error could come from some other state.
        EXPECT_EQ(p->Context().Integer(SCRIPT_REG_RDI), p->Context().Integer(SCRIPT_REG_RSI));
        // The failed read must not have passed the new owner's value on to ir2.
        EXPECT_NE(p->Context().Integer(SCRIPT_REG_IR1 + 1), 999);
    }
}

// rai carries the element index for OP_REF_ARRAY and OP_VAR_SETREFARRAY, so it has to be loaded
// before each change of element. Of the three elements, index 1 gives a slot whose value is the 4
// used for filling, and index 3 gives -1 instead of an error. OP_VAR_SETREFOBJECT takes no
// property name: the heap value is found as "x", the name it was allocated under, and the unknown
// "y" also gives -1.
TEST(DataMovement, ArraysAndObjects) {
    auto p = RunMain("OP_VAR_ALLOCARRAY rap, \"arr\"\n"
                     "OP_MOV_SRCVAR rdi, 3\n"
                     "OP_VAR_SETARRAYSIZE rap, rdi\n"
                     "OP_MOV_SRCVAR ir1, 4\n"
                     "OP_VAR_ALLOCARRAYVAR ir1, rap\n"
                     "OP_VAR_GETARRAYSIZE rap, rsi\n"
                     "OP_MOV_REGFROMSYS rsi, ir3\n"
                     "OP_MOV_SRCVAR rai, 1\n"
                     "OP_REF_ARRAY rap, rdi\n" // rdi = element 1's slot
                     "OP_MOV_SRCHEAP rdi, ir2\n"
                     "OP_MOV_SRCVAR rai, 3\n"
                     "OP_REF_ARRAY rap, rbp\n" // past the end: -1
                     "OP_VAR_ALLOCOBJECT rop, \"obj\"\n"
                     "OP_MOV_SRCVAR fr1, 0.5\n"
                     "OP_VAR_ALLOCHEAP fr1, rhp, \"x\"\n"
                     "OP_VAR_SETREFOBJECT rhp, rop\n"
                     "OP_REF_OBJECT rop, rai, \"x\"\n"
                     "OP_MOV_SRCHEAP rai, fr2\n"
                     "OP_REF_OBJECT rop, rdi, \"y\"\n"
                     "OP_MOV_SRCVAR rai, 0\n"
                     "OP_VAR_SETREFARRAY rhp, rap\n" // element 0 now names the property slot
                     "OP_REF_ARRAY rap, rsi\n"
                     "OP_END\n");
    register_script& c = p->Context();
    EXPECT_EQ(c.Integer(SCRIPT_REG_IR1 + 2), 3);
    EXPECT_EQ(c.Integer(SCRIPT_REG_IR1 + 1), 4);
    EXPECT_EQ(c.Integer(SCRIPT_REG_RBP), -1);
    EXPECT_EQ(c.Float(1), 0.5);
    EXPECT_EQ(c.Integer(SCRIPT_REG_RDI), -1);
    // Element 0 was redirected to the property's slot, so array and object now lead to the same
    // heap value.
    EXPECT_EQ(c.Integer(SCRIPT_REG_RSI), c.Integer(SCRIPT_REG_RHP));
    variable* array = p->GetHeap().GetValue(static_cast<std::int32_t>(c.Integer(SCRIPT_REG_RAP)));
    // Filling the array from an integer register gave it the integer subtype.
    EXPECT_EQ(array->GetSubType(), static_cast<std::uint32_t>(VariableType_Integer));
    EXPECT_EQ(LastTagged(*p, u"OP_VAR_ALLOCARRAYVAR"), u"Set array [0] to value.");
    EXPECT_EQ(LastTagged(*p, u"OP_VAR_GETARRAYSIZE"), u"Get array [0] size [3] to rsi.");
    EXPECT_EQ(LastTagged(*p, u"OP_VAR_SETARRAYSIZE"), u"Set array [0] size [3].");
    // Entry 1 is the second OP_REF_ARRAY, the one past the end; its line shows the index 3 that
    // was asked for.
    EXPECT_EQ(p->Tagged(u"OP_REF_ARRAY")[1], u"Heap [0](3) reference index to rbp");
    // The array took slot 0 and the object got slot 4, after the array's three elements.
    EXPECT_EQ(p->Tagged(u"OP_REF_OBJECT")[0], u"Heap [4](x) reference index to rai");
}

// Two fills of one array. The first puts objects into both elements; after growing to 3, the
// second fill makes arrays, but only where an element is still empty. rai stays 0 across the
// fills, so rsi and rbp hold element 0 from before and after, and rhp holds the new element 2.
TEST(DataMovement, FillingArraysKeepsExistingElements) {
    auto p = RunMain("OP_VAR_ALLOCARRAY rap, \"\"\n"
                     "OP_MOV_SRCVAR rdi, 2\n"
                     "OP_VAR_SETARRAYSIZE rap, rdi\n"
                     "OP_VAR_ALLOCARRAYOBJ rap\n"
                     "OP_MOV_SRCVAR rai, 0\n"
                     "OP_REF_ARRAY rap, rsi\n"
                     "OP_MOV_SRCVAR rdi, 3\n"
                     "OP_VAR_SETARRAYSIZE rap, rdi\n"
                     "OP_VAR_ALLOCARRAYMLT rap\n"
                     "OP_REF_ARRAY rap, rbp\n"
                     "OP_MOV_SRCVAR rai, 2\n"
                     "OP_REF_ARRAY rap, rhp\n"
                     "OP_END\n");
    register_script& c = p->Context();
    EXPECT_EQ(c.Integer(SCRIPT_REG_RBP), c.Integer(SCRIPT_REG_RSI)); // element 0 kept its object
    CScriptHeap& heap = p->GetHeap();
    EXPECT_EQ(heap.GetValue(static_cast<std::int32_t>(c.Integer(SCRIPT_REG_RSI)))->GetType(), VariableType_Object);
    EXPECT_EQ(heap.GetValue(static_cast<std::int32_t>(c.Integer(SCRIPT_REG_RHP)))->GetType(), VariableType_Array);
    variable* array = heap.GetValue(static_cast<std::int32_t>(c.Integer(SCRIPT_REG_RAP)));
    // The array's subtype follows the latest fill, although elements from the earlier one are
    // still objects.
    EXPECT_EQ(array->GetSubType(), static_cast<std::uint32_t>(VariableType_Array));
    // A value that is no array fails.
    std::unique_ptr<AsmProcess> q;
    // rsi names a reference here, and the fill refuses it by its type.
    EXPECT_EQ(RunMainError("OP_VAR_ALLOCHEAPREF rsi, \"\"\nOP_VAR_ALLOCARRAYREF rsi\nOP_END\n", &q), 0x8EFF0206u);
}

// For "hello" that is five characters and a terminator at two bytes each, so 6 * 2 = 12 and not
// the 5 a reader might expect.
TEST(DataMovement, ArraySizeOfAString) {
    auto p = RunMain("OP_MOV_SRCVAR sr1, \"hello\"\n"
                     "OP_VAR_ALLOCHEAP sr1, rsi, \"\"\n"
                     "OP_VAR_GETARRAYSIZE rsi, rdi\n"
                     "OP_END\n");
    // The length word: the text's bytes with its terminator.
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_RDI), 12);
}

// An array whose index list cannot be held throws std::bad_alloc, which the
// game thread's frame does not handle: it must end the run as a runtime
// error, with its text and the thread's registers, like any other.
TEST(DataMovement, AnArrayTooLargeToHoldIsARuntimeError) {
    // 0x40000000 elements are asked for. The run has to end in an ordinary error code that
    // RunMainError can return, with the process still usable for the checks below.
    std::unique_ptr<AsmProcess> p;
    EXPECT_EQ(RunMainError("OP_VAR_ALLOCARRAY rap, \"\"\n"
                           "OP_MOV_SRCVAR rdi, 0x40000000\n"
                           "OP_VAR_SETARRAYSIZE rap, rdi\n"
                           "OP_END\n",
                           &p),
              0x8EFF0001u);
    EXPECT_TRUE(HasLineWith(*p, u"Error! "));
    // The register dump names thread 1, the one that ran the script.
    EXPECT_TRUE(HasLineWith(*p, u"thread 1 register status"));
    // The array kept its old size.
    EXPECT_EQ(p->GetHeap().GetValue(static_cast<std::int32_t>(p->Context().Integer(SCRIPT_REG_RAP)))->GetLength(), 0u);
}

// A push or a call that never comes back grows the stack only to a bound no
// game reaches, then stops as a runtime error instead of taking the memory.
TEST(DataMovement, AStackThatGrowsWithoutEndIsARuntimeError) {
    // Three ways to add a slot in each round without giving one back: a pushed integer, a named
    // local, and the record a call leaves. Each must meet the same bound.
    for (const char* source : {"again:\nOP_PUSH_INT 1\nOP_JUMP_CODE again\nOP_END\n",
                               "again:\nOP_VAR_ALLOCLOCAL ir1, \"v\"\nOP_JUMP_CODE again\nOP_END\n",
                               "again:\nOP_CALL_CODE again\nOP_END\n"}) {
        SCOPED_TRACE(source);
        std::unique_ptr<AsmProcess> p;
        EXPECT_EQ(RunMainError(source, &p, 0), 0x8EFF0001u);
        EXPECT_TRUE(HasLineWith(*p, u"Out of memory."));
        // The count stands exactly at the limit, so the step that failed added nothing.
        EXPECT_EQ(p->GetCurrentStack().Count(), kMaxStackSlots);
    }
}

// Sharing looks for a live slot of the same name and makes the new slot an alias of it. Slot 1
// therefore reads 1, the value of slot 0, although ir1 held 2 when it was made. Slot 5 holds a 2
// of its own, because the "p" below it came from OP_VAR_ALLOCLOCAL.
TEST(DataMovement, SharingLocals) {
    auto p = RunMain("OP_MOV_SRCVAR ir1, 1\n"
                     "OP_VAR_SHARELOCAL ir1, \"v\"\n" // slot 0, shareable
                     "OP_MOV_SRCVAR ir1, 2\n"
                     "OP_VAR_SHARELOCAL ir1, \"v\"\n" // slot 1 shares slot 0
                     "OP_VAR_SHARELOCALREF \"v\"\n"   // v is no reference: slot 2, a new reference
                     "OP_VAR_SHARELOCALREF \"v\"\n"   // now v names a reference: shared, slot 3
                     "OP_VAR_ALLOCLOCAL ir1, \"p\"\n" // slot 4, not shareable
                     "OP_VAR_SHARELOCAL ir1, \"p\"\n" // not found among live slots: slot 5
                     "OP_VAR_PUSH_REF rbp, 0\n"       // slot 6 shares slot 0, unnamed
                     "OP_MOV_SRCLOCAL rbp, ir2, 1\n"
                     "OP_MOV_SRCLOCAL rbp, ir3, 6\n"
                     "OP_MOV_SRCLOCAL rbp, ir4, 5\n"
                     "OP_VAR_RELEASE 7\n"
                     "OP_END\n");
    register_script& c = p->Context();
    EXPECT_EQ(c.Integer(SCRIPT_REG_IR1 + 1), 1);
    EXPECT_EQ(c.Integer(SCRIPT_REG_IR1 + 2), 1);
    EXPECT_EQ(c.Integer(SCRIPT_REG_IR1 + 3), 2);
    // The middle line reports sharing; the last, for "p", reports an allocation, which is how the
    // trace tells the two outcomes apart.
    const std::vector<std::u16string> shares = {u"Allocate local memory [v] from ir1.", u"Share local [0] memory [v].",
                                                u"Allocate local memory [p] from ir1."};
    EXPECT_EQ(p->Tagged(u"OP_VAR_SHARELOCAL"), shares);
    const std::vector<std::u16string> refs = {u"Allocate local reference memory [v].",
                                              u"Share local reference [2] memory [v]."};
    EXPECT_EQ(p->Tagged(u"OP_VAR_SHARELOCALREF"), refs);
    EXPECT_EQ(LastTagged(*p, u"OP_VAR_PUSH_REF"), u"Push local [0](0 + 0) reference.");
    // Aliases count as slots too: slots 0 to 6 need a release of 7 to bring rsp to 0.
    EXPECT_EQ(c.Integer(SCRIPT_REG_RSP), 0);
}

} // namespace

namespace {

// Before a save and load an unset global is still found, as the Globals test shows. Here the
// globals are sent through an archive at the break, and afterwards the name is free, so the second
// allocation makes a new variable instead of finding the old one.
TEST(DataMovement, UnsetGlobalTakesEffectWhenTheGlobalsAreLoadedAgain) {
    auto p = vm_test::StartMain("OP_MOV_SRCVAR ir1, 3\n"
                                "OP_VAR_ALLOCGLOBAL ir1, \"g\"\n"
                                "OP_VAR_UNSETGLOBAL \"g\"\n"
                                "OP_BREAK\n"
                                "OP_VAR_ISSETGLOBAL \"g\"\n"
                                "OP_MOV_SRCVAR ir1, 4\n"
                                "OP_VAR_ALLOCGLOBAL ir1, \"g\"\n"
                                "OP_END\n");
    p->Update();
    CMemoryArchive archive;
    p->GetGlobalVariables().Save(archive);
    // Turns the archive from writing to reading; the load below needs the same object that was
    // just filled.
    archive.SetMode(0);
    smart_ptr<CScriptStack> reloaded(new CScriptStack());
    reloaded->Load(archive);
    p->SetGlobalVariables(reloaded);
    // The check on OP_VAR_ISSETGLOBAL reads its trace line, since ir1 is overwritten with 4 right
    // after the question.
    p->SetTraceLevel(8);
    p->RunToEnd();
    EXPECT_EQ(p->Tagged(u"OP_VAR_ISSETGLOBAL").back(), u"Is global variable g is already set ? false");
    // The unset entry keeps its place at index 0 after loading, so the new "g" lands at index 1
    // with the value 4.
    EXPECT_EQ(p->GetGlobalVariables().Count(), 2u);
    EXPECT_EQ(p->GetGlobalVariables().GetValue(1)->GetInteger(), 4);
}

// Follows the counts of two heap values while one local reference moves from the first to the
// second. The two breaks hold the script after each OP_REF_DESTLOCAL, and the release at the end
// drops the reference itself.
TEST(DataMovement, PointingAReferenceElsewhereReleasesTheOldTarget) {
    auto p = vm_test::StartMain("OP_VAR_ALLOCHEAP ir1, rsi, \"\"\n"
                                "OP_VAR_ALLOCHEAP ir1, rdi, \"\"\n"
                                "OP_VAR_ALLOCLOCALREF \"r\"\n"
                                "OP_REF_DESTLOCAL rsi, rbp, 0\n"
                                "OP_BREAK\n"
                                "OP_REF_DESTLOCAL rdi, rbp, 0\n"
                                "OP_BREAK\n"
                                "OP_VAR_RELEASE 1\n"
                                "OP_END\n");
    p->Update();
    CScriptHeap& heap = p->GetHeap();
    const auto first = static_cast<std::int32_t>(p->Context().Integer(SCRIPT_REG_RSI));
    const auto second = static_cast<std::int32_t>(p->Context().Integer(SCRIPT_REG_RDI));
    // One count from the allocation and one from the local reference.
    EXPECT_EQ(heap.GetReferenceCount(first), 2);
    p->Update();
    // Redirecting takes the reference's count from the first value and gives it to the second, so
    // the counts 2 and 1 become 1 and 2.
    EXPECT_EQ(heap.GetReferenceCount(first), 1);
    EXPECT_EQ(heap.GetReferenceCount(second), 2);
    p->RunToEnd();
    // With the local gone only the allocation's own count remains.
    EXPECT_EQ(heap.GetReferenceCount(second), 1);
}

} // namespace
