// The character commands run from scripts: re-adding a number, the voice
// volume range, pans without a range, id matching, unsigned status and
// colours, the 64-bit mute test, the defaults of a missing character and
// the values stored through references.

#include <string>
#include <vector>

#include "state/character/character_table.h"
#include "tests/commands/support/command_harness.h"
#include "tests/commands/support/script_output.h"
#include "tests/commands/support/test_family.h"

namespace {

using commandtest::CommandHarness;
using commandtest::kPrintIr1;
using commandtest::kPrintSr1;

// One section of the joint script. said holds the debug messages the section must produce, in
// order, without the heading that RunCases adds.
struct CharacterCase {
    const char* name;
    std::string script;
    std::vector<std::u16string> said;
};

// Script text that puts the number in ir8, the name in sr8 and the id in sr7, then adds the
// character. Name and id are placed between quotes unescaped, so they must not contain a quote
// themselves.
std::string CharacterAdd(int number, const char* name, const char* id) {
    return "  OP_MOV_SRCVAR ir8, " + std::to_string(number) + "\n  OP_MOV_SRCVAR sr8, \"" + name +
           "\"\n  OP_MOV_SRCVAR sr7, \"" + id + "\"\n  OPCHARACTER_ADDITEM\n";
}

// Script text for a command that takes its number in ir8 and a value in ir7. ir7 is written even
// when no value is given, so nothing from an earlier call is left in it. The value is a long long
// because the mute case needs 0x100000000, which does not fit in 32 bits.
std::string CharacterCall(const char* command, int number, long long value = 0) {
    return "  OP_MOV_SRCVAR ir8, " + std::to_string(number) + "\n  OP_MOV_SRCVAR ir7, " + std::to_string(value) +
           "\n  " + command + "\n";
}

// The same for commands that read a text from sr8. ir7 is not written here and keeps its last
// value. The id lookups pass 0 as the number, since the text is what they search for.
std::string CharacterCallText(const char* command, int number, const char* text) {
    return "  OP_MOV_SRCVAR ir8, " + std::to_string(number) + "\n  OP_MOV_SRCVAR sr8, \"" + text + "\"\n  " + command +
           "\n";
}

class CharacterCommandsTest : public CommandHarness {
protected:
    // Joins the cases into one script and runs it in one scene, so changes to the table carry over
    // from case to case. Each section first prints "case <name>", and the same heading goes into
    // the returned list; a missing or surplus message therefore shows up beside the case it
    // belongs to. The messages really printed come back in said.
    std::vector<std::u16string> RunCases(const std::vector<CharacterCase>& cases, std::vector<std::u16string>& said) {
        std::string script;
        std::vector<std::u16string> expected;
        for (const CharacterCase& c : cases) {
            script += "  OP_MOV_SRCVAR sr8, \"case " + std::string(c.name) + "\"\n  OPDEBUG_DEBUGMSG\n" + c.script;
            // Widens the name char by char, which is right for ASCII names.
            expected.push_back(u"case " + std::u16string(c.name, c.name + std::char_traits<char>::length(c.name)));
            expected.insert(expected.end(), c.said.begin(), c.said.end());
        }
        // OP_END stands once, after the last section; inside a case it would cut off all the cases
        // behind it.
        StartScene(script + "  OP_END\n");
        StepOrFail();
        said = commandtest::DebugMessages(Lines());
        return expected;
    }
};

// The order of the cases matters. Character 3 comes from "re-add" and is used by most later cases,
// and "ids" relies on its second id, "bea". The checks after the run read the state that the last
// cases left in the table.
TEST_F(CharacterCommandsTest, EdgeCasesOfTheTable) {
    // Adding 3 again resets the plate to empty and the colour to 4294967295 (0xFFFFFFFF). Volumes
    // 1001 and -2 are refused and leave 500 standing, while 1000 and -1 are accepted; a pan of
    // -5000 is stored as it is. An empty id is never found, although character 4 has one. Focusing
    // 3 adds 0x100000 to status 1, giving 1048577, and a missing 99 answers 0. A mute value of
    // 0x100000000 counts as set although its low half is 0. For the enables, the 0 pushed last
    // goes to the position and the 1 to the pan.
    const std::vector<CharacterCase> cases = {
        {"re-add",
         CharacterAdd(3, "Ann", "ann") + CharacterCallText("OPCHARACTER_SETNAMEPLATE", 3, "plate.png") +
             CharacterCall("OPCHARACTER_SETTEXTCOLOR", 3, 0xFF102030) + CharacterAdd(3, "Bea", "bea") +
             CharacterCall("OPCHARACTER_GETNAME", 3) + kPrintSr1 + CharacterCall("OPCHARACTER_GETNAMEPLATE", 3) +
             kPrintSr1 + CharacterCall("OPCHARACTER_GETTEXTCOLOR", 3) + kPrintIr1,
         {u"Bea", u"", u"4294967295"}},
        {"defaults",
         CharacterCall("OPCHARACTER_GETVOICEVOLUME", 3) + kPrintIr1 +
             CharacterCall("OPCHARACTER_GETENABLEVOICEPOS", 3) + kPrintIr1 +
             CharacterCall("OPCHARACTER_GETENABLEVOICEPAN", 3) + kPrintIr1,
         {u"-1", u"1", u"1"}},
        {"volume range",
         CharacterCall("OPCHARACTER_SETVOICEVOLUME", 3, 500) + CharacterCall("OPCHARACTER_SETVOICEVOLUME", 3, 1001) +
             CharacterCall("OPCHARACTER_GETVOICEVOLUME", 3) + kPrintIr1 +
             CharacterCall("OPCHARACTER_SETVOICEVOLUME", 3, -2) + CharacterCall("OPCHARACTER_GETVOICEVOLUME", 3) +
             kPrintIr1 + CharacterCall("OPCHARACTER_SETVOICEVOLUME", 3, 1000) +
             CharacterCall("OPCHARACTER_GETVOICEVOLUME", 3) + kPrintIr1 +
             CharacterCall("OPCHARACTER_SETVOICEVOLUME", 3, -1) + CharacterCall("OPCHARACTER_GETVOICEVOLUME", 3) +
             kPrintIr1,
         {u"500", u"500", u"1000", u"-1"}},
        {"pan",
         CharacterCall("OPCHARACTER_SETVOICEPAN", 3, -5000) + CharacterCall("OPCHARACTER_GETVOICEPAN", 3) + kPrintIr1,
         {u"-5000"}},
        {"ids",
         CharacterAdd(4, "Cid", "") + CharacterCallText("OPCHARACTER_ISEXISTSID", 0, "") + kPrintIr1 +
             CharacterCallText("OPCHARACTER_ISEXISTSID", 0, "Bea") + kPrintIr1 +
             CharacterCallText("OPCHARACTER_ISEXISTSID", 0, "bea") + kPrintIr1 +
             CharacterCall("OPCHARACTER_ISEXISTSNO", 4) + kPrintIr1 + CharacterCall("OPCHARACTER_ISEXISTSNO", 5) +
             kPrintIr1,
         {u"0", u"0", u"1", u"1", u"0"}},
        {"focus",
         CharacterCall("OPCHARACTER_SETSTATUS", 3, 0x1) + CharacterCall("OPCHARACTER_SETCHARACTER", 3) + kPrintIr1 +
             CharacterCall("OPCHARACTER_GETSTATUS", 3) + kPrintIr1 + CharacterCall("OPCHARACTER_SETCHARACTER", 99) +
             kPrintIr1,
         {u"1", u"1048577", u"0"}},
        {"unsigned status",
         CharacterCall("OPCHARACTER_SETSTATUS", 3, 0x80000000) + CharacterCall("OPCHARACTER_GETSTATUS", 3) + kPrintIr1,
         {u"2147483648"}},
        {"colours popped",
         "  OP_PUSH_INT 0xFF000000\n  OP_PUSH_INT 0xFFFFFFFF\n" + CharacterCall("OPCHARACTER_SETTEXTCOLOREX", 3) +
             CharacterCall("OPCHARACTER_GETTEXTCOLOR", 3) + kPrintIr1,
         {u"4294967295"}},
        {"64-bit mute",
         CharacterCall("OPCHARACTER_SETISMUTEVOICE", 3, 0x100000000LL) +
             CharacterCall("OPCHARACTER_GETISMUTEVOICE", 3) + kPrintIr1 +
             CharacterCall("OPCHARACTER_SETISMUTEVOICE", 3, 0) + CharacterCall("OPCHARACTER_GETISMUTEVOICE", 3) +
             kPrintIr1,
         {u"1", u"0"}},
        {"enables popped",
         "  OP_PUSH_INT 1\n  OP_PUSH_INT 0\n" + CharacterCall("OPCHARACTER_SETENABLEVOICEPOS", 3) +
             CharacterCall("OPCHARACTER_GETENABLEVOICEPOS", 3) + kPrintIr1 +
             CharacterCall("OPCHARACTER_GETENABLEVOICEPAN", 3) + kPrintIr1,
         {u"0", u"1"}},
        {"missing",
         CharacterCall("OPCHARACTER_GETID", 77) + kPrintSr1 + CharacterCall("OPCHARACTER_GETNAME", 77) + kPrintSr1 +
             CharacterCall("OPCHARACTER_GETSTATUS", 77) + kPrintIr1 + CharacterCall("OPCHARACTER_GETTEXTCOLOR", 77) +
             kPrintIr1 + CharacterCall("OPCHARACTER_GETVOICEPAN", 77) + kPrintIr1 +
             CharacterCall("OPCHARACTER_GETVOICEVOLUME", 77) + kPrintIr1 +
             CharacterCall("OPCHARACTER_GETISMUTEVOICE", 77) + kPrintIr1 +
             CharacterCall("OPCHARACTER_GETENABLEVOICEPOS", 77) + kPrintIr1 + CharacterCall("OPCHARACTER_SETNAME", 77) +
             CharacterCall("OPCHARACTER_DELETEITEM", 77),
         {u"", u"", u"0", u"0", u"0", u"-1", u"0", u"0"}},
        {"negative number",
         CharacterAdd(-8, "Neg", "neg") + CharacterCall("OPCHARACTER_ISEXISTSNO", -8) + kPrintIr1 +
             CharacterCall("OPCHARACTER_DELETEITEM", -8) + CharacterCall("OPCHARACTER_ISEXISTSNO", -8) + kPrintIr1,
         {u"1", u"0"}},
        // -1 is a number like any other, not "none found".
        {"id of character -1",
         CharacterAdd(-1, "Minus", "minus") + CharacterCallText("OPCHARACTER_ISEXISTSID", 0, "minus") + kPrintIr1,
         {u"1"}},
    };
    std::vector<std::u16string> said;
    const std::vector<std::u16string> expected = RunCases(cases, said);
    // Comparing the whole lists also catches messages that nobody expected, such as one from
    // setting the name of the missing character 77 or deleting it.
    EXPECT_EQ(said, expected) << DumpLines();
    EXPECT_TRUE(HasLine(u"Get character id. no[77] id[]")) << DumpLines();
    // Bit 31 is set, so the trace has to treat the status as unsigned too.
    EXPECT_TRUE(HasLine(u"Set character status. no[3] status[0x80000000]"));
    // One character 3, one 4: the re-add replaced the first 3.
    CCharacterTable* table = Scene().GetCharacterTable();
    ASSERT_NE(table, nullptr);
    // Counted by walking the items, because a lookup by number would not reveal a second entry
    // with the same number.
    int threes = 0;
    for (const CCharacterItem& item : table->GetCharacters())
        threes += item.GetNumber() == 3 ? 1 : 0;
    EXPECT_EQ(threes, 1);
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    ASSERT_TRUE(table->GetTextColors(3, first, second));
    // "colours popped" pushed 0xFF000000 and then 0xFFFFFFFF. The last push is popped first and
    // becomes the first colour; the later cases leave both alone.
    EXPECT_EQ(first, 0xFFFFFFFFu);
    EXPECT_EQ(second, 0xFF000000u);
}

TEST_F(CharacterCommandsTest, GettersStoreThroughReferencesAndVectorsTravelInOrder) {
    std::vector<std::int32_t> colourSlots;
    std::vector<std::int32_t> missingSlots;
    std::vector<std::int32_t> vectorSlots;
    // The body runs for each ".byte 0xBB, n" in the script, with n as sub. It pushes references to
    // fresh heap values just before the getter that pops them, and keeps their slots so that the
    // test can look at them afterwards.
    commandtest::ScopedTestFamily pushes([&](CSceneScriptProcess& p, std::int32_t*, std::uint8_t sub) {
        // The starting values 5 and 6, and 9.0 below, differ from every expected result, so a slot
        // the getter failed to write is noticed.
        if (sub == 1)
            colourSlots = commandtest::PushHeapReferences(p, {variable(std::int64_t{5}), variable(std::int64_t{6})});
        else if (sub == 2)
            missingSlots = commandtest::PushHeapReferences(p, {variable(std::int64_t{5}), variable(std::int64_t{6})});
        else
            vectorSlots = commandtest::PushHeapReferences(p, {variable(9.0), variable(9.0), variable(9.0)});
    });
    // Setters pop the last push first: 0x80000001 becomes the first colour and 0x11223344 the
    // second, and the floats 3.5, -2.0, 0.25 become x 0.25, y -2, z 3.5. The getters must then
    // fill the references in that same order.
    StartScene(CharacterAdd(2, "Dee", "dee") + "  OP_PUSH_INT 0x11223344\n  OP_PUSH_INT 0x80000001\n" +
               CharacterCall("OPCHARACTER_SETTEXTCOLOREX", 2) + "  OP_PUSH_FLT 3.5\n  OP_PUSH_FLT -2.0\n" +
               "  OP_PUSH_FLT 0.25\n" + CharacterCall("OPCHARACTER_SETVOICEPOS", 2) + "  .byte 0xBB, 1\n" +
               CharacterCall("OPCHARACTER_GETTEXTCOLOREX", 2) + "  .byte 0xBB, 2\n" +
               CharacterCall("OPCHARACTER_GETTEXTCOLOREX", 40) + "  .byte 0xBB, 3\n" +
               CharacterCall("OPCHARACTER_GETVOICEPOS", 2) + "  OP_END\n");
    // Has to be in place before the step below, which runs the 0xBB bytes.
    InstallFamily(kFamilyDraw2D, &commandtest::RunTestFamily);
    StepOrFail();
    CScriptHeap& heap = Process().GetHeap();
    // Fatal on a wrong size, because the lines below index into the vector.
    ASSERT_EQ(colourSlots.size(), 2u);
    // The colour arrives as a positive 64-bit number; sign extension would have turned 0x80000001
    // into a negative one.
    EXPECT_EQ(heap.GetValue(colourSlots[0], std::nothrow)->GetInteger(), 0x80000001LL);
    EXPECT_EQ(heap.GetValue(colourSlots[1], std::nothrow)->GetInteger(), 0x11223344LL);
    ASSERT_EQ(missingSlots.size(), 2u);
    // For the missing character 40 the getter still pops and writes both references, replacing 5
    // and 6 with 0.
    EXPECT_EQ(heap.GetValue(missingSlots[0], std::nothrow)->GetInteger(), 0);
    EXPECT_EQ(heap.GetValue(missingSlots[1], std::nothrow)->GetInteger(), 0);
    ASSERT_EQ(vectorSlots.size(), 3u);
    EXPECT_EQ(heap.GetValue(vectorSlots[0], std::nothrow)->GetFloat(), 0.25);
    EXPECT_EQ(heap.GetValue(vectorSlots[1], std::nothrow)->GetFloat(), -2.0);
    EXPECT_EQ(heap.GetValue(vectorSlots[2], std::nothrow)->GetFloat(), 3.5);
    EXPECT_TRUE(HasLine(u"Set character position. no[2] pos(0.25,-2,3.5)")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Get character text color. no[2] color[0x80000001->0x11223344]"));
}

TEST_F(CharacterCommandsTest, AnUnknownSubOpcodeWritesItsLineAndTheScriptGoesOn) {
    // 0x2B is no known sub-opcode of family 0xB2. "after" can be printed only if the interpreter
    // skips exactly these two bytes and reads the next instruction from its start.
    StartScene("  .byte 0xB2, 0x2B\n  OP_MOV_SRCVAR sr8, \"after\"\n  OPDEBUG_DEBUGMSG\n  OP_END\n");
    StepOrFail();
    EXPECT_TRUE(HasLine(u"OPCHARACTER_UNKNOWN: 0x2b is not character operand code.")) << DumpLines();
    EXPECT_TRUE(HasLine(u"after"));
}

} // namespace
