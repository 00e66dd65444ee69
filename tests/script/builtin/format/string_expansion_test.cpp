/*
 * Runs ExpandString and PrintFormat inside a script thread's turn and checks the text they
 * produce. The fixture fills the thread's stack with one caller's local below the frame base and
 * the running function's locals above it, some of them references to heap arrays and objects, and
 * adds one global. Expressions in the tests name these values by local name, by path or by a
 * special name that the process resolves itself. Expressions that resolve to nothing expand to
 * empty text, while an unclosed one stays as typed.
 */
#include "script/builtin/format/string_expansion.h"

#include <gtest/gtest.h>

#include "tests/script/builtin/format/family_process.h"

namespace {

// Knows a single special name and turns down the others, so both outcomes can be tested. The name
// is recorded before the decision, so refused names show up in asked too.
class SpecialNameProcess : public FamilyProcess {
public:
    bool ResolveSpecialName(std::u16string& text, const std::u16string& name) override {
        asked.push_back(name);
        if (name != u"hero")
            return false;
        text = u"太郎";
        return true;
    }
    std::vector<std::u16string> asked;
};

class ExpansionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A caller's variable lies below the frame base.
        p.Local(u"callerVar", Int(99));
        // The caller's variable is the one entry pushed so far, at index 0. Base 1 leaves it just
        // below the frame, and the locals pushed from here on fall inside it.
        p.SetFrameBase(1);
        arraySlot = p.Array(VariableType_Integer, {Int(4), Int(9)});
        p.Local(u"a", p.Reference(arraySlot));
        p.Local(u"x", Int(5));
        p.Local(u"n", Text(u"x"));
        p.Local(u"i", Int(1));
        p.Local(u"f", CreateValue(2.5));
        p.Local(u"s", Text(u"日本"));
        // o->pos[1] is 7, o->name is "box".
        const std::int32_t pos = p.Array(VariableType_Integer, {Int(6), Int(7)});
        variable object(VariableType_Object, &p.GetHeap());
        const std::int32_t objectSlot = p.HeapSlot(object);
        // AddProperty is given only a slot number, so the property's name has to be on the heap
        // slot itself.
        const std::int32_t name = p.HeapSlot(variable(u"box"), u"name");
        variable posRef(VariableType_Reference, &p.GetHeap());
        const std::int32_t posSlot = p.HeapSlot(posRef, u"pos");
        // No AddRef goes with this reference, because the property is the only holder of pos. The
        // object is held twice, by the local o and by list[0], so its slot gets an extra count
        // below.
        p.GetHeap().GetValue(posSlot)->SetReference(pos);
        p.GetHeap().GetValue(objectSlot)->AddProperty(name);
        p.GetHeap().GetValue(objectSlot)->AddProperty(posSlot);
        p.Local(u"o", p.Reference(objectSlot));
        // A list of objects: list[0]->name is "box".
        p.GetHeap().AddRef(objectSlot);
        const std::int32_t list = p.Array(VariableType_Reference);
        p.GetHeap().GetValue(list)->ResizeArray(1);
        variable element(VariableType_Reference, &p.GetHeap());
        element.SetReference(objectSlot);
        p.GetHeap().GetValue(list)->SetArrayElement(0, p.HeapSlot(element));
        p.Local(u"list", p.Reference(list));
        // A global of the same name as nothing local.
        p.GetGlobalVariables().PushNamed(u"g", Int(1), false);
    }

    // ExpandString works on the running thread, so the call has to go through Turn. An exception
    // inside the turn is thrown again here and fails the calling test.
    std::u16string Expand(const std::u16string& text, bool extended = false) {
        std::u16string out;
        p.Turn([&] { ExpandString(p, out, text, extended); });
        return out;
    }

    SpecialNameProcess p;
    std::int32_t arraySlot = -1;
};

// The part after "|" is the format, and an empty one counts as none. Letters that do not suit the
// value, such as "%s" on 5, give its plain text. Neither the global g nor the caller's local is
// found. Without the extended form "#{n}" is itself taken as a name, which matches no local.
TEST_F(ExpansionTest, LocalsAndFormats) {
    struct {
        const char16_t* text;
        const char16_t* result;
    } cases[] = {
        {u"a#{x}b", u"a5b"},          {u"a#{nothing}b", u"ab"},
        {u"#{x|%03d}", u"005"},       {u"#{$x}", u"5"},
        {u"#{$x|[%d|%x]}", u"[5|5]"}, {u"#{x|}", u"5"},
        {u"#{f}", u"2.50000"},        {u"#{f|%.1f}", u"2.5"},
        {u"#{s}!", u"日本!"},         {u"#{s|%s%s}", u"日本日本"},
        {u"#{x|%s}", u"5"},           {u"#{x|%n}", u"5"},
        {u"#{g}#{callerVar}", u""},   {u"text #{abc", u"text #{abc"},
        {u"#{1x}#{ x}#{}", u""},      {u"#{#{n}}", u""},
    };
    // The loop variable has to be a reference into the table, since its address gives the row
    // number in the failure message.
    for (const auto& c : cases)
        EXPECT_EQ(Expand(c.text), c.result) << "case " << (&c - cases);
}

// Inner expressions are replaced first. n holds "x", so "#{#{n}}" becomes "#{x}" and then 5; i is
// 1, so "a[#{i}]" becomes "a[1]", which is 9.
TEST_F(ExpansionTest, ExtendedFormExpandsInside) {
    EXPECT_EQ(Expand(u"#{#{n}}", true), u"5");
    EXPECT_EQ(Expand(u"[#{a[#{i}]}]", true), u"[9]");
    EXPECT_EQ(Expand(u"#{x}", true), u"5");
}

// An index may be a decimal or hex number or the name of an integer local; the string s does not
// serve as one. Indexes outside the array, text after the closing bracket, and indexing something
// that is not an array give nothing. In "o->pos[a[0]]" the inner value is 4, past the two elements
// of pos.
TEST_F(ExpansionTest, Paths) {
    struct {
        const char16_t* text;
        const char16_t* result;
    } cases[] = {
        {u"#{a[1]}", u"9"},
        {u"#{a[0x1]}", u"9"},
        {u"#{a[0]}", u"4"},
        {u"#{a[2]}", u""},
        {u"#{a[-1]}", u""},
        {u"#{a[i]}", u"9"},
        {u"#{$a[i]|%02d}", u"09"},
        {u"#{a[s]}", u""},
        {u"#{a[1}", u""},
        {u"#{o->name}", u"box"},
        {u"#{o->pos[1]}", u"7"},
        {u"#{o->pos[a[0]]}", u""},
        {u"#{o->none}", u""},
        {u"#{x[0]}", u""},
        {u"#{o[0]}", u""},
        {u"#{list[0]->name}", u"box"},
        {u"#{list[0]->pos[0]}", u"6"},
        {u"#{a[1]x}", u""},
        {u"#{a}", u""},
        {u"#{g[0]}", u""},
        // The first "|" ends the name, even inside brackets.
        {u"#{a[i|%d]}", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Expand(c.text), c.result) << "case " << (&c - cases);
}

TEST_F(ExpansionTest, SpecialNames) {
    EXPECT_EQ(Expand(u"I am #{@hero}."), u"I am 太郎.");
    EXPECT_EQ(Expand(u"#{@nobody}"), u"");
    // The names arrive without the "@", once for each expression and in text order.
    EXPECT_EQ(p.asked, (std::vector<std::u16string>{u"hero", u"nobody"}));
}

TEST_F(ExpansionTest, ReferenceChainsThatLoopExpandToNothing) {
    variable ref(VariableType_Reference, &p.GetHeap());
    const std::int32_t slot = p.HeapSlot(ref);
    // The slot is about to refer to itself, and that reference is a holder too, so the count is
    // raised before it is set, as Reference does.
    p.GetHeap().AddRef(slot);
    p.GetHeap().GetValue(slot)->SetReference(slot);
    p.Local(u"loop", p.Reference(slot));
    EXPECT_EQ(Expand(u"<#{loop}>"), u"<>");
    variable empty(VariableType_Reference, &p.GetHeap());
    p.Local(u"none", CreateValue(empty));
    EXPECT_EQ(Expand(u"<#{none}>"), u"<>");
}

TEST_F(ExpansionTest, DeepNestingDoesNotExhaustTheStack) {
    std::u16string text;
    for (int i = 0; i < 20000; ++i)
        text += u"#{";
    text += u"x";
    for (int i = 0; i < 20000; ++i)
        text += u"}";
    // The innermost "#{x}" would give 5, and "#{5}" names no local, so empty text is right at
    // whatever depth the expansion stops. What matters is that the call returns.
    EXPECT_EQ(Expand(text, true), u"");
    std::u16string path = u"#{";
    for (int i = 0; i < 5000; ++i)
        path += u"a[";
    path += u"0";
    for (int i = 0; i < 5000; ++i)
        path += u"]";
    path += u"}";
    // Here a[0] is 4 and a[4] is out of range, so the nested path also has no value.
    EXPECT_EQ(Expand(path), u"");
}

TEST_F(ExpansionTest, PrintFormatTakesStackValues) {
    std::u16string out;
    p.Push(Text(u"c"));
    p.Push(CreateValue(1.5));
    p.Push(Int(7));
    const std::uint32_t before = p.Stack().Count();
    p.Turn([&] { PrintFormat(p, out, u"%d/%.2f/%s/%d", 3); });
    // The value pushed last is on top and goes to the first conversion. The fourth conversion
    // exceeds the count of 3 and writes nothing, though locals still lie below on the stack.
    EXPECT_EQ(out, u"7/1.50/c/");
    EXPECT_EQ(p.Stack().Count(), before - 3);
}

TEST_F(ExpansionTest, PrintFormatCountBeyondTheStackIsARuntimeError) {
    // The function's local lies below the pushed value: a count of -1 must
    // not quietly take the whole stack with it.
    p.Local(u"kept", Int(5));
    p.Push(Int(1));
    std::u16string out;
    EXPECT_THROW(p.Turn([&] { PrintFormat(p, out, u"%d%d", 0xFFFFFFFF); }), IException);
}

} // namespace
