/*
 * Runs the string operations one byte at a time through a FamilyProcess and checks both the trace
 * line and the values left behind. The fixture's Op loads the byte, executes it in a turn and
 * returns the last line written, and Tail drops the prefix so that most checks see just the
 * message. Inputs are placed in Sr and Ir or pushed before the call, and results are read from
 * Sr(1), Ir(1) or a heap slot afterwards. The process lives as long as one test, so values set for
 * one call are still there for the next.
 */
#include "script/builtin/string/string_family.h"

#include <gtest/gtest.h>

#include "core/errors/exception.h"
#include "tests/script/builtin/format/family_process.h"

namespace {

class StringFamilyTest : public ::testing::Test {
protected:
    // Runs one sub-operation; answers the trace line it wrote.
    std::u16string Op(std::uint8_t sub) {
        p.SetCode({sub});
        p.ClearLines();
        p.Turn([&] { EXPECT_TRUE(ExecuteStringOperation(p, nullptr)); });
        // One byte was loaded, so a position of 1 proves that the operation consumed just its own
        // byte.
        EXPECT_EQ(p.Context().GetInstructionPointer(), 1u);
        return p.LastLine();
    }
    static std::u16string Tail(const std::u16string& line) {
        // Cuts after the first colon and space, so a later one inside the message survives; a line
        // without one comes back whole.
        const std::size_t at = line.find(u": ");
        return at == std::u16string::npos ? line : line.substr(at + 2);
    }
    FamilyProcess p;
};

TEST_F(StringFamilyTest, LengthAndSearch) {
    // The explicit count keeps the NUL and the c behind it in the string. The expected length of 2
    // shows that counting stops at the NUL.
    p.Sr(8) = std::u16string(u"ab\0c", 4);
    EXPECT_EQ(Op(0x10), u"(test.spt)[0] > OPSTRING_STRLEN: String [ab] length = 2.");
    EXPECT_EQ(p.Ir(1), 2);
    EXPECT_EQ(Tail(Op(0x21)), u"String [ab] length = 2.");
    p.Sr(8) = u"abcb";
    p.Ir(8) = 0x10000 + u'b'; // only the low 16 bits count
    EXPECT_EQ(Tail(Op(0x11)), u"Find code[0062] from [abcb]. pos[1]");
    Op(0x12);
    EXPECT_EQ(p.Ir(1), 3);
    // Searching for code 0 finds the end of the text, so "abcb" gives 4 and not -1.
    p.Ir(8) = 0;
    Op(0x22);
    EXPECT_EQ(p.Ir(1), 4);
    p.Sr(8) = u"日本語の日本";
    p.Sr(7) = u"日本";
    EXPECT_EQ(Tail(Op(0x13)), u"Find string [日本] from [日本語の日本]. pos[0]");
    // Positions count UTF-16 units, not bytes: three characters stand before this one, so the
    // answer is 3.
    p.Sr(7) = u"の";
    Op(0x23);
    EXPECT_EQ(p.Ir(1), 3);
}

TEST_F(StringFamilyTest, Compare) {
    p.Sr(8) = u"abc";
    p.Sr(7) = u"abd";
    EXPECT_EQ(Tail(Op(0x14)), u"Compare string abc and abd. ret[-1]");
    EXPECT_EQ(p.Ir(1), -1);
    // With a limit of 2 both sides shrink to "ab", which turns the -1 above into 0.
    p.Ir(8) = 2;
    EXPECT_EQ(Tail(Op(0x15)), u"Compare string abc and abd len[2]. ret[0]");
    EXPECT_EQ(p.Ir(1), 0);
    p.Ir(8) = -1; // unsigned: no limit
    Op(0x15);
    EXPECT_EQ(p.Ir(1), -1);
}

TEST_F(StringFamilyTest, TokenThroughAReference) {
    const std::int32_t slot = p.HeapSlot(variable(std::int64_t{0}));
    p.Sr(8) = u"a,,b";
    p.Sr(7) = u",";
    const char16_t* expected[] = {u"a", u"", u"b", u"a"};
    // Position after each call: "a" ends at the comma at 1, so the next start is 2; the empty
    // token at 2 leads to 3; "b" reaches the end and gives -1; a call with -1 starts over.
    const std::int64_t positions[] = {2, 3, -1, 2};
    for (int i = 0; i < 4; ++i) {
        // The reference is pushed again for each call, while the position itself stays in the heap
        // slot between calls.
        p.Push(p.Reference(slot));
        Op(0x16);
        EXPECT_EQ(p.Sr(1), expected[i]);
        EXPECT_EQ(p.GetHeap().GetValue(slot)->GetInteger(), positions[i]);
    }
    EXPECT_EQ(Tail(p.LastLine()), u"Token string. delimit[,] result[a]");
    // A plain integer works too, and a text does not.
    p.Push(Int(2));
    // Starting at 2 in "a,,b" lands on the second comma, so the token is empty.
    Op(0x16);
    EXPECT_EQ(p.Sr(1), u"");
    p.Push(Text(u"0"));
    EXPECT_THROW(Op(0x16), variable_exception);
}

TEST_F(StringFamilyTest, SubStringAndReplace) {
    p.Sr(8) = u"abcdef";
    // A negative start counts from the end: 6 - 2 = 4. The count is reported as the 5 asked for,
    // though two characters are left.
    p.Ir(8) = -2;
    p.Ir(7) = 5;
    EXPECT_EQ(Tail(Op(0x17)), u"Sub string abcdef (start 4 count 5) is ef");
    EXPECT_EQ(p.Sr(1), u"ef");
    // A start before the beginning is raised to 0, and a count of -1 becomes the full length, 6.
    p.Ir(8) = -10;
    p.Ir(7) = -1;
    EXPECT_EQ(Tail(Op(0x24)), u"Sub string abcdef (start 0 count 6) is abcdef");
    // The text to work on comes from the stack, the search text from Sr(8) and the replacement
    // from Sr(7). Matching runs from the left without overlap, so "aaa" gives "b" and a left-over
    // "a".
    p.Push(Text(u"aaa"));
    p.Sr(8) = u"aa";
    p.Sr(7) = u"b";
    EXPECT_EQ(Tail(Op(0x18)), u"Replace string. [aa] to [b].");
    EXPECT_EQ(p.Sr(1), u"ba");
}

TEST_F(StringFamilyTest, SplitIntoAStringArray) {
    const std::int32_t array = p.Array(VariableType_String, {Text(u"old")});
    // The order matters: text first, then delimiters, with the array reference on top.
    p.Push(Text(u"a,b,"));
    p.Push(Text(u","));
    p.Push(p.Reference(array));
    EXPECT_EQ(Tail(Op(0x19)), u"Split string. delimit[,] splitcnt[3]");
    EXPECT_EQ(p.Ir(1), 3);
    const variable* a = p.GetHeap().GetValue(array);
    // Stops the test here if the array is too short, since the element reads below depend on three
    // entries.
    ASSERT_EQ(a->GetLength(), 3u);
    EXPECT_EQ(p.GetHeap().GetValue(a->GetArrayElement(0))->GetString(), u"a");
    EXPECT_EQ(p.GetHeap().GetValue(a->GetArrayElement(1))->GetString(), u"b");
    EXPECT_EQ(p.GetHeap().GetValue(a->GetArrayElement(2))->GetString(), u"");

    // Empty text still splits into one empty piece, so the array shrinks from three elements to
    // one.
    p.Push(Text(u""));
    p.Push(Text(u","));
    p.Push(p.Reference(array));
    Op(0x19);
    EXPECT_EQ(p.Ir(1), 1);
    EXPECT_EQ(p.GetHeap().GetValue(array)->GetLength(), 1u);

    // An integer array keeps its elements; the count is still given.
    const std::int32_t ints = p.Array(VariableType_Integer, {Int(1)});
    p.Push(Text(u"x y"));
    p.Push(Text(u" "));
    p.Push(p.Reference(ints));
    Op(0x19);
    EXPECT_EQ(p.Ir(1), 2);
    EXPECT_EQ(p.GetHeap().GetValue(ints)->GetLength(), 1u);

    p.Push(Text(u"x"));
    p.Push(Text(u" "));
    // A plain integer in place of the array reference is refused with an exception.
    p.Push(Int(5));
    EXPECT_THROW(Op(0x19), variable_exception);
}

TEST_F(StringFamilyTest, ExpandPrintNumberTrim) {
    p.SetFrameBase(0);
    p.Local(u"x", Int(5));
    p.Sr(8) = u"x=#{x}";
    // Old content shows that the result replaces Sr(1) and is not appended to it.
    p.Sr(1) = u"stale";
    EXPECT_EQ(Tail(Op(0x1A)), u"Expand string [x=#{x}].");
    EXPECT_EQ(p.Sr(1), u"x=5");
    // Nested markers need 0x1B: the inner one yields x, and the outer one then yields 5. The
    // single pass of 0x1A gives an empty string for the same text.
    p.Sr(8) = u"#{#{n}}";
    p.Local(u"n", Text(u"x"));
    Op(0x1B);
    EXPECT_EQ(p.Sr(1), u"5");
    Op(0x1A);
    EXPECT_EQ(p.Sr(1), u"");

    // Arguments are taken from the top down, so "two" pushed last fills %s and 2 fills %03d.
    p.Push(Int(2));
    p.Push(Text(u"two"));
    p.Sr(8) = u"%s:%03d";
    p.Ir(8) = 0x100000002; // the low 32 bits count
    EXPECT_EQ(Tail(Op(0x1C)), u"String print format. result[two:002]");

    // The 2 below the number sets the decimals, which makes .891 come out as .89.
    p.Push(Int(2));
    p.Push(CreateValue(1234567.891));
    EXPECT_EQ(Tail(Op(0x1D)), u"String format on number. result[1,234,567.89]");

    p.Sr(8) = u"  ab  ";
    // The three trims leave Sr(8) alone; the left trim still sees the trailing blanks that the
    // right trim dropped from its own result.
    EXPECT_EQ(Tail(Op(0x1E)), u"Trim space string on right. result[  ab]");
    EXPECT_EQ(Tail(Op(0x1F)), u"Trim space string on left. result[ab  ]");
    EXPECT_EQ(Tail(Op(0x20)), u"Trim space string. result[ab]");
}

TEST_F(StringFamilyTest, Codes) {
    p.Sr(8) = u"xyz";
    // An index past the end falls back to the first character, x, while the trace keeps the 7 that
    // was asked for.
    p.Ir(8) = 7;
    EXPECT_EQ(Tail(Op(0x25)), u"String character [xyz](7) = code[0x0078].");
    p.Sr(8) = u"";
    Op(0x25);
    EXPECT_EQ(p.Ir(1), 0);
    p.Ir(8) = 0x3042;
    EXPECT_EQ(Tail(Op(0x26)), u"Code [0x3042] to string.");
    EXPECT_EQ(p.Sr(1), u"あ");
    // Code 0 becomes an empty string, not a string holding one NUL.
    p.Ir(8) = 0;
    Op(0x26);
    EXPECT_EQ(p.Sr(1), u"");
    p.Ir(8) = u'Q';
    EXPECT_EQ(Tail(Op(0x27)), u"To lower character [0071]");
    p.Ir(8) = 0xE9;
    EXPECT_EQ(Tail(Op(0x28)), u"To upper character [00c9]");
}

TEST_F(StringFamilyTest, Classes) {
    // This code sits on the border of the two kana classes and counts as hiragana only.
    p.Ir(8) = 0x30A0;
    EXPECT_EQ(Tail(Op(0x32)), u"Is hiragana code [0x30a0] ? true");
    EXPECT_EQ(Tail(Op(0x33)), u"Is katakana code [0x30a0] ? false");
    EXPECT_EQ(p.Ir(1), 0);
    p.Ir(8) = u'!';
    EXPECT_EQ(Tail(Op(0x2B)), u"Is graph code [0x0021] ? true");
    // With no character to fail the test, an empty string passes.
    p.Sr(8) = u"";
    EXPECT_EQ(Tail(Op(0x38)), u"Is hiragana string [] ? true");
    p.Sr(8) = u"日本語";
    EXPECT_EQ(Tail(Op(0x3B)), u"Is Japanese string [日本語] ? true");
    EXPECT_EQ(Tail(Op(0x36)), u"Is single byte string [日本語] ? false");
}

TEST_F(StringFamilyTest, UnknownSubOperations) {
    // 0x0F and 0x3C lie just outside the known operations, 0x10 to 0x3B. Op also checks that an
    // unknown byte is consumed and reported as handled.
    for (std::uint8_t sub : {0x00, 0x0F, 0x3C, 0xFF}) {
        const std::u16string line = Op(sub);
        EXPECT_EQ(line, u"(test.spt)[0] > OPSTRING_UNKNOWN: " +
                            Format(u"0x%02x is not string operand code.", static_cast<unsigned>(sub)));
    }
}

TEST_F(StringFamilyTest, RegistrationInstallsTheHandler) {
    // A new process has no handler for this prefix, so the one found below must come from the
    // registration.
    EXPECT_EQ(p.GetFamilyHandler(kStringFamilyPrefix), nullptr);
    RegisterStringFamilies(p);
    ScriptFamilyHandler h = p.GetFamilyHandler(kStringFamilyPrefix);
    ASSERT_NE(h, nullptr);
    p.Sr(8) = u"abc";
    p.SetCode({0x10});
    // The handler must leave the caller's flag as it was.
    std::int32_t flag = 1;
    p.Turn([&] { h(p, &flag); });
    EXPECT_EQ(p.Ir(1), 3);
    EXPECT_EQ(flag, 1);
}

} // namespace
