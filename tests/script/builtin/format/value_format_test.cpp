/*
 * Checks how single values and lists of values are put through printf-like formats. FormatInteger,
 * FormatFloat and FormatText give the same value to each conversion in the format, and
 * FormatScriptValue chooses among these forms by the variable's type. PrintFormatValues instead
 * fetches a new value per conversion through a callback, which the tests back with a small
 * counting stack. Conversions that do not suit the value fall back to its plain text, and overlong
 * results are cut.
 */
#include "script/builtin/format/value_format.h"

#include <deque>
#include <string>

#include <gtest/gtest.h>

using namespace script_format;

// 0x100000005 has 5 in its low 32 bits, which is what "%d", "%ld" and "%Id" print; "%lld" and
// "%I64d" take all 64. "%hd" keeps 16 bits: 70000 - 65536 = 4464. A "*" ends the conversion, so
// the "d" after it is ordinary text. The last two rows sit on either side of the length limit,
// with conversions of 16 and 15 characters.
TEST(ValueFormatTest, IntegerConversions) {
    struct {
        const char16_t* format;
        std::int64_t value;
        const char16_t* result;
    } cases[] = {
        {u"%03d", 7, u"007"},
        {u"%d", -5, u"-5"},
        {u"%x", 255, u"ff"},
        {u"%#X", 255, u"0XFF"},
        {u"%+5d|", 42, u"  +42|"},
        {u"%-5d|", 42, u"42   |"},
        // The low 32 bits unless the conversion asks for 64.
        {u"%d", 0x100000005, u"5"},
        {u"%u", -1, u"4294967295"},
        {u"%lld", 0x100000005, u"4294967301"},
        {u"%I64d", -4294967301, u"-4294967301"},
        {u"%I64x", 0x123456789A, u"123456789a"},
        {u"%ld", 0x100000005, u"5"},
        {u"%Id", 0x100000005, u"5"},
        {u"%I32x", 0x1000000FF, u"ff"},
        {u"%hd", 70000, u"4464"},
        {u"%c", 0x3042, u"あ"},
        // Letters that do not suit an integer give its decimal text.
        {u"%s", 12, u"12"},
        {u"%f", 12, u"12"},
        {u"%n", 12, u"12"},
        {u"%p", 12, u"12"},
        {u"%*d", 12, u"12d"},
        {u"%.*d", 12, u"12d"},
        {u"%5-3d", 12, u"12"},
        // Literal text, "%%" and several conversions: each gets the value.
        {u"[%d] %% [%x]", 26, u"[26] % [1a]"},
        {u"no conversion", 3, u"no conversion"},
        {u"end %", 3, u"end "},
        // A conversion of more than 15 characters writes nothing.
        {u"a%00000000000005db", 1, u"ab"},
        {u"a%0000000000005db", 1, u"a00001b"},
    };
    // The message shows the first three units of the format. The shortest formats have two
    // characters, so the third unit is still their terminator.
    for (const auto& c : cases)
        EXPECT_EQ(FormatInteger(c.format, c.value), c.result) << std::string(c.format, c.format + 3);
}

TEST(ValueFormatTest, FloatConversions) {
    EXPECT_EQ(FormatFloat(u"%.2f", 3.14159), u"3.14");
    // 1234.5 and the 2.25 below are exact in binary, so these are true ties, and they go to the
    // even digit: 1.234 and 2.2.
    EXPECT_EQ(FormatFloat(u"%8.3e", 1234.5), u"1.234e+03");
    EXPECT_EQ(FormatFloat(u"%g", 0.5), u"0.5");
    // The fallback for an unsuitable letter has five decimals, unlike the six that "%lf" gives.
    EXPECT_EQ(FormatFloat(u"%d", 2.5), u"2.50000");
    EXPECT_EQ(FormatFloat(u"%s", 2.5), u"2.50000");
    EXPECT_EQ(FormatFloat(u"%n", 2.5), u"2.50000");
    EXPECT_EQ(FormatFloat(u"%lf", 2.5), u"2.500000");
    EXPECT_EQ(FormatFloat(u"(%.1f|%.0f)", 2.25), u"(2.2|2)");
}

TEST(ValueFormatTest, TextConversions) {
    EXPECT_EQ(FormatText(u"[%s]", u"abc"), u"[abc]");
    EXPECT_EQ(FormatText(u"[%5s]", u"ab"), u"[   ab]");
    EXPECT_EQ(FormatText(u"[%-4s]", u"ab"), u"[ab  ]");
    // Precision counts characters, not bytes.
    EXPECT_EQ(FormatText(u"%.2s", u"日本語"), u"日本");
    EXPECT_EQ(FormatText(u"%S", u"日本語"), u"日本語");
    EXPECT_EQ(FormatText(u"%d", u"abc"), u"abc");
    EXPECT_EQ(FormatText(u"%n%n", u"x"), u"xx");
    // Cut to (2n + 10) rounded down to a multiple of 8, less one: 7 for "ab".
    EXPECT_EQ(FormatText(u"%40s", u"ab"), std::u16string(7, u' '));
    // For "abc" the limit is 6 + 10 = 16, already a multiple of 8, less one: 15 characters, which
    // is five copies, and the sixth is lost.
    EXPECT_EQ(FormatText(u"%s%s%s%s%s%s", u"abc"), u"abcabcabcabcabc");
}

TEST(ValueFormatTest, NumbersAreCutTo63Characters) {
    EXPECT_EQ(FormatInteger(u"%99999d", 1).size(), 63u);
    EXPECT_EQ(FormatFloat(u"%.99f", 1.0).size(), 63u);
    // The limit covers the whole result, not each conversion: the many five-digit copies together
    // are cut at 63.
    EXPECT_EQ(FormatInteger(u"%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d", 12345).size(), 63u);
}

TEST(ValueFormatTest, ScriptValues) {
    std::u16string out = u">";
    EXPECT_EQ(FormatScriptValue(out, nullptr, variable(std::int64_t{-9000000000})), VariableType_Integer);
    // Without a format a float gets six decimals, not the five of the fallback for an unsuitable
    // letter.
    EXPECT_EQ(FormatScriptValue(out, nullptr, variable(0.5)), VariableType_Float);
    EXPECT_EQ(FormatScriptValue(out, nullptr, variable(u"日本")), VariableType_String);
    EXPECT_EQ(FormatScriptValue(out, u"<%04d>", variable(std::int64_t{7})), VariableType_Integer);
    // The ">" is still in front because each call appends to out.
    EXPECT_EQ(out, u">-90000000000.500000日本<0007>");
    variable array(VariableType_Array, nullptr);
    // A type without a text form returns 0 and leaves out as it was.
    EXPECT_EQ(FormatScriptValue(out, u"%d", array), 0);
    EXPECT_EQ(out, u">-90000000000.500000日本<0007>");
}

namespace {

struct Stack {
    std::deque<smart_ptr<variable>> values; // front is the top
    int pops = 0;
    // The callback holds a pointer to this object, so the Stack must outlive it and stay in place.
    // Calls on an empty stack are counted as well and return a null pointer, so pops shows how
    // often a value was asked for, not how many were there.
    std::function<smart_ptr<variable>()> Popper() {
        return [this] {
            ++pops;
            if (values.empty())
                return smart_ptr<variable>();
            smart_ptr<variable> v = values.front();
            values.pop_front();
            return v;
        };
    }
};

smart_ptr<variable> IntVar(std::int64_t v) {
    return smart_ptr<variable>(new variable(v));
}
smart_ptr<variable> TextVar(const char16_t* v) {
    return smart_ptr<variable>(new variable(v));
}

} // namespace

TEST(PrintFormatTest, ConversionsTakeValuesInOrder) {
    Stack s;
    s.values = {IntVar(1), TextVar(u"two"), smart_ptr<variable>(new variable(3.5))};
    std::u16string out;
    PrintFormatValues(out, u"%d-%s-%.1f %%", 3, s.Popper());
    EXPECT_EQ(out, u"1-two-3.5 %");
    // "%%" writes a percent sign without taking a value, so three pops cover the format.
    EXPECT_EQ(s.pops, 3);
}

TEST(PrintFormatTest, SurplusAndShortage) {
    Stack s;
    s.values = {IntVar(1), IntVar(2), IntVar(3)};
    std::u16string out;
    PrintFormatValues(out, u"%d", 3, s.Popper());
    EXPECT_EQ(out, u"1");
    EXPECT_EQ(s.pops, 3); // the surplus is popped and dropped

    Stack t;
    t.values = {IntVar(1)};
    out.clear();
    PrintFormatValues(out, u"[%d][%d]", 1, t.Popper());
    EXPECT_EQ(out, u"[1][]");
    // The second conversion is past the count of 1, so it writes nothing and does not even ask the
    // callback.
    EXPECT_EQ(t.pops, 1);
}

TEST(PrintFormatTest, HostileConversions) {
    Stack s;
    s.values = {IntVar(5), IntVar(6), IntVar(7), IntVar(8)};
    std::u16string out;
    // A long conversion is dropped but takes its value; "%n" and "%*" are
    // not honoured; "%s" on an integer prints the integer.
    PrintFormatValues(out, u"%00000000000000000020d|%n|%*d|%s", 4, s.Popper());
    // 5 goes with the dropped conversion, 6 is printed for "%n", 7 for "%*" with the "d" left as
    // text, and 8 for "%s".
    EXPECT_EQ(out, u"|6|7d|8");
    EXPECT_EQ(s.pops, 4);

    Stack t;
    t.values = {IntVar(5)};
    out.clear();
    PrintFormatValues(out, u"ab%5", 1, t.Popper()); // ends inside a conversion
    EXPECT_EQ(out, u"ab");
    // The unfinished conversion writes nothing, but its value still leaves the stack, as the count
    // promised.
    EXPECT_EQ(t.pops, 1);
}

TEST(PrintFormatTest, ValuesWithoutTextFormGiveNothing) {
    Stack s;
    s.values = {smart_ptr<variable>(new variable(VariableType_Object, nullptr)), IntVar(2)};
    std::u16string out;
    PrintFormatValues(out, u"<%d><%d>", 2, s.Popper());
    // The object is used up by the first conversion even though it prints nothing; otherwise the 2
    // would move into the wrong place.
    EXPECT_EQ(out, u"<><2>");
}
