/*
 * Pins down how CXmlNode parses markup and how its tree behaves when edited, copied and destroyed.
 * Most tests turn a byte string into a tree through ParseBytes, check the 1 or 0 it returns, then
 * step down with Child and ChildNames to compare names, attributes and text. The node parsed into
 * stands for the document, so top-level elements are its children. A result of 0 does not mean an
 * empty tree, which is why several tests inspect the tree after a failure too. The tests build
 * their own nodes and share no state.
 */
#include "files/xml/xml_node.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// Parses exactly the bytes of text from a heap block of that size, so the
// sanitizer build catches any read past the end.
int ParseBytes(CXmlNode& node, const std::string& text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    // data() of an empty vector may be null, and a null pointer is a separate case, tried in
    // BigEndianMarkLeavesNodeUnchanged. The node's own address serves as a non-null pointer here;
    // with size 0 nothing may be read through it.
    if (bytes.empty())
        return node.Parse(&node, 0);
    return node.Parse(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// Keeps the terminating 0 as the last byte, so "<a/>" becomes 5 bytes. That 0 gives the parser a
// character after the last '>', without which the result would be 0.
std::string WithNul(const char* text) {
    return std::string(text, std::strlen(text) + 1);
}

// Steps forward from the first child without checking for the end, so the node must have more than
// index children. Tests therefore assert the count or the names first wherever a wrong tree is
// likely. The reference is to the node inside the tree, so writing through it changes the tree.
CXmlNode& Child(CXmlNode& node, std::size_t index) {
    auto it = node.ChildrenBegin();
    for (std::size_t i = 0; i < index; ++i)
        ++it;
    return *it;
}

// Copies the names in child order, so one comparison checks the number, order and spelling of the
// children together.
std::vector<std::u16string> ChildNames(CXmlNode& node) {
    std::vector<std::u16string> names;
    for (auto it = node.ChildrenBegin(); it != node.ChildrenEnd(); ++it)
        names.push_back(it->name);
    return names;
}

// Writes each 16-bit unit low byte first: U+540D becomes 0D 54. A character above U+FFFF is
// already two units in the input, and each is written in turn. With mark set, FF FE goes in front;
// the parser needs it to recognise UTF-16.
std::string Utf16LE(const std::u16string& text, bool mark) {
    std::string out;
    if (mark)
        out += "\xFF\xFE";
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

TEST(XmlNode, SiblingsWithSameNameKeepDocumentOrder) {
    CXmlNode doc;
    // The newline after the last '>' matters: the same text without it gives 0 in the next test.
    ASSERT_EQ(ParseBytes(doc, "<a><b>x</b><b>y</b></a>\n"), 1);
    ASSERT_EQ(doc.GetChildCount(), 1u);
    CXmlNode& a = Child(doc, 0);
    EXPECT_EQ(a.name, u"a");
    EXPECT_EQ(a.GetChildCount(), 2u);
    EXPECT_EQ(a.CountChildren(u"b"), 2u);
    // Names are matched by exact case.
    EXPECT_EQ(a.CountChildren(u"B"), 0u);
    EXPECT_EQ(Child(a, 0).GetText(), u"x");
    EXPECT_EQ(Child(a, 1).GetText(), u"y");
}

// A result of 0 can come with a whole tree: here the only thing wanting is a character after the
// final '>'. Code that calls Parse can't take 0 to mean that nothing was read.
TEST(XmlNode, TextEndingAtLastBracketFailsWithCompleteTree) {
    CXmlNode doc;
    EXPECT_EQ(ParseBytes(doc, "<a><b>x</b><b>y</b></a>"), 0);
    ASSERT_EQ(doc.GetChildCount(), 1u);
    CXmlNode& a = Child(doc, 0);
    EXPECT_EQ(a.CountChildren(u"b"), 2u);
    EXPECT_EQ(Child(a, 1).GetText(), u"y");
}

TEST(XmlNode, EndOfTextMarkers) {
    // After the last markup: a 0 character, white space or text all end cleanly.
    for (const std::string& text : {WithNul("<a/>"), std::string("<a/> \t\r\n"), std::string("<a/>tail")}) {
        CXmlNode doc;
        EXPECT_EQ(ParseBytes(doc, text), 1) << text;
        EXPECT_EQ(doc.CountChildren(u"a"), 1u) << text;
    }
    CXmlNode empty;
    // Size 0 fails, while a single 0 character below counts as a text that ended properly and
    // merely holds no elements.
    EXPECT_EQ(ParseBytes(empty, ""), 0);
    CXmlNode nul;
    EXPECT_EQ(ParseBytes(nul, std::string(1, '\0')), 1);
    EXPECT_EQ(nul.GetChildCount(), 0u);
}

// One document and the text expected from its only top-level element. The xml must parse with
// result 1, so each one ends in a newline.
struct TextCase {
    const char* xml;
    const char16_t* text;
};

TEST(XmlNode, ElementTexts) {
    // An element keeps its last run of text: a comment, child or CDATA section starts a new run,
    // so "1<b/>2" gives "2". Only the five named entities are decoded; any other reference,
    // numeric ones included, or a bare '&' cuts the run there without failing the parse. Quote
    // characters are dropped, except those of the other kind inside a quoted stretch. CDATA is
    // taken literally, and line ends stay as they are.
    const TextCase cases[] = {
        {"<a>1<!-- c -->2</a>\n", u"2"},
        {"<a><![CDATA[<b>&amp;</b>]]></a>\n", u"<b>&amp;</b>"},
        {"<a><![CDATA[]]></a>\n", u""},
        {"<a>x &lt; y</a>\n", u"x < y"},
        {"<a>&lt;&gt;&amp;&apos;&quot;</a>\n", u"<>&'\""},
        {"<a>x &nbsp; y</a>\n", u"x "},
        {"<a>a &#65; b</a>\n", u"a "},
        {"<a>x & y</a>\n", u"x "},
        {"<a>Hi!</a>\n", u"Hi!"},
        {"<a>  padded  </a>\n", u"  padded  "},
        {"<a>say \"x 'y'\" and 'z'</a>\n", u"say x 'y' and z"},
        {"<a>it's</a>\n", u"its"},
        {"<a>1<b/>2</a>\n", u"2"},
        {"<a>1<![CDATA[2]]></a>\n", u"2"},
        {"<a>x > y</a>\n", u"x > y"},
        {"<a>line1\r\nline2</a>\n", u"line1\r\nline2"},
    };
    for (const auto& c : cases) {
        CXmlNode doc;
        // A failed ASSERT leaves the test at once, which keeps Child below from stepping to an
        // element that isn't there.
        ASSERT_EQ(ParseBytes(doc, c.xml), 1) << c.xml;
        ASSERT_EQ(doc.GetChildCount(), 1u) << c.xml;
        EXPECT_EQ(Child(doc, 0).GetText(), c.text) << c.xml;
    }
}

// Runs made only of white space are discarded, whereas blanks around real text survive, as "
// padded  " in ElementTexts shows.
TEST(XmlNode, WhiteSpaceBetweenElementsLeavesNoText) {
    CXmlNode doc;
    ASSERT_EQ(ParseBytes(doc, "<a>\n  <b/>\n  <c></c>\n</a>\n"), 1);
    CXmlNode& a = Child(doc, 0);
    EXPECT_EQ(ChildNames(a), (std::vector<std::u16string>{u"b", u"c"}));
    EXPECT_EQ(a.GetText(), u"");
    EXPECT_EQ(Child(a, 1).GetText(), u"");
}

TEST(XmlNode, Attributes) {
    CXmlNode doc;
    ASSERT_EQ(ParseBytes(doc, WithNul("<a x=\"1\" x=\"2\"/>")), 1);
    ASSERT_EQ(doc.GetChildCount(), 1u);
    // For a repeated attribute the last value wins.
    EXPECT_EQ(Child(doc, 0).Attribute(u"x"), u"2");
    EXPECT_EQ(Child(doc, 0).GetChildCount(), 0u);

    CXmlNode spaced;
    ASSERT_EQ(ParseBytes(spaced, "<a   b = 'v w' >\n"), 1);
    EXPECT_EQ(Child(spaced, 0).name, u"a");
    EXPECT_EQ(Child(spaced, 0).Attribute(u"b"), u"v w");

    CXmlNode mixed;
    // Covers the value forms in one tag: the other kind of quote inside a value, an unquoted
    // value, a '>' that does not end the tag because it is quoted, decoded entities, a name with
    // no value, and two attributes with no space between them.
    ASSERT_EQ(ParseBytes(mixed, "<e d=\"it's\" s='say \"hi\"' u=plain g='a>b' t=\"&lt;&amp;&quot;\" flag "
                                "p='x/y' j='1'k='2'/>\n"),
              1);
    CXmlNode& e = Child(mixed, 0);
    EXPECT_EQ(e.Attribute(u"d"), u"it's");
    EXPECT_EQ(e.Attribute(u"s"), u"say \"hi\"");
    EXPECT_EQ(e.Attribute(u"u"), u"plain");
    EXPECT_EQ(e.Attribute(u"g"), u"a>b");
    EXPECT_EQ(e.Attribute(u"t"), u"<&\"");
    // A name without a value reads as empty, the same result an absent name gives.
    EXPECT_EQ(e.Attribute(u"flag"), u"");
    EXPECT_EQ(e.Attribute(u"p"), u"x/y");
    EXPECT_EQ(e.Attribute(u"j"), u"1");
    EXPECT_EQ(e.Attribute(u"k"), u"2");
}

// The text is stored as the attribute whose name is empty, so GetText and Attribute(u"") refer to
// the same string and a write through one shows through the other.
TEST(XmlNode, EmptyNamedAttributeIsTheText) {
    CXmlNode node;
    node.Attribute(u"") = u"hello";
    EXPECT_EQ(node.GetText(), u"hello");
    node.GetText() = u"bye";
    EXPECT_EQ(node.Attribute(u""), u"bye");
}

TEST(XmlNode, EmptyElementsAndNameStarts) {
    const char* accepted[] = {"<a/>\n", "<a />\n", "<a></a>\n", "<1a>\n", "<_x>\n", "<ns:x/>\n", "<\xE5\x90\x8D/>\n"};
    // Matched to accepted by index, so an entry added to one array needs its partner at the same
    // place in the other.
    const char16_t* names[] = {u"a", u"a", u"a", u"1a", u"_x", u"ns:x", u"\u540D"};
    for (std::size_t i = 0; i < std::size(accepted); ++i) {
        CXmlNode doc;
        ASSERT_EQ(ParseBytes(doc, accepted[i]), 1) << accepted[i];
        ASSERT_EQ(doc.GetChildCount(), 1u) << accepted[i];
        EXPECT_EQ(Child(doc, 0).name, names[i]);
        EXPECT_EQ(Child(doc, 0).GetChildCount(), 0u);
    }
}

// Every input ends in a newline, so the 0 comes from the markup and not from stopping at the last
// '>'. Some rules are stricter here than in element text: an unknown entity fails inside a tag but
// only cuts text short. A '>' is refused as the first character of text, though "x > y" passes.
TEST(XmlNode, MalformedInputFails) {
    const char* rejected[] = {
        "< >\n",
        "<-a>\n",
        "<>\n",
        "<a>></a>\n",
        ">\n",
        "<a\n",
        "<a b='x\n",
        "<a b='<'/>\n",
        "<a b=x/y>\n",
        "<a b='1'/c>\n",
        "<a &nbsp;/>\n",
        "<a b='&x;'/>\n",
        "<a\"b\">\n",
        "<a b='1' ='t'>\n",
        "</a b>\n",
        "<?pi x='1'>\n",
        "<?pi=1?>\n",
        "<a=1>\n",
        "<a <b>\n",
        "<![CDATA[open\n",
        "<a/x>\n",
        "<a b=\"1\" ?>\n",
        "<?xml version='1.0' /?>\n",
    };
    for (const char* text : rejected) {
        CXmlNode doc;
        EXPECT_EQ(ParseBytes(doc, text), 0) << text;
    }
    // A 0 inside a tag is an error; between elements it ends the text.
    CXmlNode nulInTag;
    // The explicit length is needed because a string built from the bare literal would stop at the
    // embedded 0.
    EXPECT_EQ(ParseBytes(nulInTag, std::string("<a\0b>\n", 6)), 0);
    CXmlNode nulInCData;
    // The literal spells out 22 characters; length 23 also takes in its terminating 0.
    EXPECT_EQ(ParseBytes(nulInCData, std::string("<a><![CDATA[x\0]]></a>\n", 23)), 0);
}

TEST(XmlNode, FailureKeepsWhatWasBuilt) {
    CXmlNode doc;
    // The unknown entity fails the parse while c's attributes are being read. By then c is already
    // attached to a, and b is complete with its text.
    EXPECT_EQ(ParseBytes(doc, "<a><b>1</b><c d='&bad;'/></a>\n"), 0);
    ASSERT_EQ(doc.GetChildCount(), 1u);
    CXmlNode& a = Child(doc, 0);
    EXPECT_EQ(ChildNames(a), (std::vector<std::u16string>{u"b", u"c"}));
    EXPECT_EQ(Child(a, 0).GetText(), u"1");
}

TEST(XmlNode, EndTagsAreLenient) {
    CXmlNode doc;
    // "</x>" has nothing to close and "</b>" matches no open element, so both are ignored. "</a>"
    // does close a, which makes c its sibling.
    ASSERT_EQ(ParseBytes(doc, "</x><a></b></a><c/>\n"), 1);
    EXPECT_EQ(ChildNames(doc), (std::vector<std::u16string>{u"a", u"c"}));
    EXPECT_EQ(Child(doc, 0).GetChildCount(), 0u);

    // A stray end tag at the top never closes the node parsed into.
    CXmlNode named;
    named.name = u"root";
    ASSERT_EQ(ParseBytes(named, "</root><a/>\n"), 1);
    EXPECT_EQ(named.name, u"root");
    EXPECT_EQ(ChildNames(named), (std::vector<std::u16string>{u"a"}));

    // Missing end tags leave the elements open in the tree.
    CXmlNode open;
    // The result is still 1 with three elements open, so success says nothing about end tags being
    // present.
    ASSERT_EQ(ParseBytes(open, "<a><b><c>t\n"), 1);
    CXmlNode& b = Child(Child(open, 0), 0);
    EXPECT_EQ(b.name, u"b");
    EXPECT_EQ(Child(b, 0).name, u"c");
}

TEST(XmlNode, DeclarationsCommentsAndInstructions) {
    CXmlNode doc;
    const char* text = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n"
                       "<!DOCTYPE list>\n"
                       "<!-- a <b>comment</b> -->\n"
                       "<list <!-- inside --> n='1'>\n"
                       "  <?app mode='fast' level=\"2\"?>\n"
                       "  <item/>\n"
                       "</list>\n";
    // The declaration, document type and comment leave neither a child nor text at the top. The
    // comment inside the list tag is skipped and the tag carries on, so n still lands on list.
    ASSERT_EQ(ParseBytes(doc, text), 1);
    ASSERT_EQ(ChildNames(doc), (std::vector<std::u16string>{u"list"}));
    EXPECT_EQ(doc.GetText(), u"");
    CXmlNode& list = Child(doc, 0);
    EXPECT_EQ(list.Attribute(u"n"), u"1");
    // An instruction becomes a child whose name keeps the '?', so it counts towards child
    // positions and GetChildCount.
    ASSERT_EQ(ChildNames(list), (std::vector<std::u16string>{u"?app", u"item"}));
    EXPECT_EQ(Child(list, 0).Attribute(u"mode"), u"fast");
    EXPECT_EQ(Child(list, 0).Attribute(u"level"), u"2");

    // An instruction at the top is an element of its own with its attributes.
    CXmlNode top;
    ASSERT_EQ(ParseBytes(top, "<?app x='1'?><a/>\n"), 1);
    ASSERT_EQ(ChildNames(top), (std::vector<std::u16string>{u"?app", u"a"}));
    EXPECT_EQ(Child(top, 0).Attribute(u"x"), u"1");

    // The "xml" declaration inside an element lands on that element and closes it.
    CXmlNode inner;
    // The '?>' closes a, so b becomes a sibling of a, and the later "</a>" has nothing left to
    // close.
    ASSERT_EQ(ParseBytes(inner, "<a><?xml v='1'?><b/></a>\n"), 1);
    ASSERT_EQ(ChildNames(inner), (std::vector<std::u16string>{u"a", u"b"}));
    EXPECT_EQ(Child(inner, 0).Attribute(u"v"), u"1");

    // A document type with an internal subset does not hide the element after it.
    CXmlNode subset;
    ASSERT_EQ(ParseBytes(subset, "<!DOCTYPE x [<!ENTITY e 'v'>]>\n<x>&lt;</x>\n"), 1);
    EXPECT_EQ(subset.CountChildren(u"x"), 1u);
    // x is found at index 0, so the internal subset leaves no element ahead of it.
    EXPECT_EQ(Child(subset, 0).GetText(), u"<");

    // An unterminated comment is read as markup.
    CXmlNode unterminated;
    EXPECT_EQ(ParseBytes(unterminated, "<a/><!-- open\n"), 0);
}

TEST(XmlNode, ServerListDocument) {
    const char* text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                       "<scriptservers>\r\n"
                       "  <server>\r\n"
                       "    <priority>-3</priority>\r\n"
                       "    <portnum>8080</portnum>\r\n"
                       "    <protocol>http</protocol>\r\n"
                       "    <hostname> scripts.example.net </hostname>\r\n"
                       "    <username></username>\r\n"
                       "    <infopath>/net/%s?a=1&amp;b=2</infopath>\r\n"
                       "  </server>\r\n"
                       "  <!-- backup -->\r\n"
                       "  <server>\r\n"
                       "    <protocol>HTTP</protocol>\r\n"
                       "    <hostname>backup.example.net</hostname>\r\n"
                       "    <infopath>/info/</infopath>\r\n"
                       "    <infoquery>id=%s</infoquery>\r\n"
                       "  </server>\r\n"
                       "  <mirror/>\r\n"
                       "</scriptservers>\r\n";
    CXmlNode doc;
    ASSERT_EQ(ParseBytes(doc, text), 1);
    ASSERT_EQ(doc.GetChildCount(), 1u);
    ASSERT_EQ(doc.CountChildren(u"scriptservers"), 1u);
    CXmlNode& list = Child(doc, 0);
    EXPECT_EQ(list.CountChildren(u"server"), 2u);
    EXPECT_EQ(ChildNames(list), (std::vector<std::u16string>{u"server", u"server", u"mirror"}));

    CXmlNode& first = Child(list, 0);
    EXPECT_EQ(ChildNames(first), (std::vector<std::u16string>{u"priority", u"portnum", u"protocol", u"hostname",
                                                              u"username", u"infopath"}));
    EXPECT_EQ(Child(first, 0).GetText(), u"-3");
    EXPECT_EQ(Child(first, 1).GetText(), u"8080");
    // Blanks around a value are kept; code that wants a bare host name must trim it itself.
    EXPECT_EQ(Child(first, 3).GetText(), u" scripts.example.net ");
    EXPECT_EQ(Child(first, 4).GetText(), u"");
    // "&amp;" is decoded to '&', while "%s" passes through untouched.
    EXPECT_EQ(Child(first, 5).GetText(), u"/net/%s?a=1&b=2");
    CXmlNode& second = Child(list, 1);
    // Positions depend on what the document lists: index 0 is priority in the first server but
    // protocol here.
    EXPECT_EQ(Child(second, 0).GetText(), u"HTTP");
    EXPECT_EQ(Child(second, 3).GetText(), u"id=%s");

    CXmlNode info;
    ASSERT_EQ(ParseBytes(info, "<serverinfo><status>active</status><scriptpath>/s/%s</scriptpath>"
                               "<status>disabled</status></serverinfo>\n"),
              1);
    CXmlNode& si = Child(info, 0);
    EXPECT_EQ(si.CountChildren(u"status"), 2u);
    EXPECT_EQ(si.CountChildren(u"scriptpath"), 1u);
    EXPECT_EQ(Child(si, 2).GetText(), u"disabled");

    CXmlNode two;
    // More than one top-level element is accepted.
    ASSERT_EQ(ParseBytes(two, "<scriptservers/><scriptservers/>\n"), 1);
    EXPECT_EQ(two.GetChildCount(), 2u);
}

TEST(XmlNode, Encodings) {
    // UTF-8 with and without the mark, with a supplementary character.
    const std::string body = "<\xE5\x90\x8D a='\xF0\x9F\x98\x80'>\xE3\x81\x82</\xE5\x90\x8D>\n";
    for (const std::string& text : {body, "\xEF\xBB\xBF" + body}) {
        CXmlNode doc;
        ASSERT_EQ(ParseBytes(doc, text), 1);
        CXmlNode& e = Child(doc, 0);
        EXPECT_EQ(e.name, u"\u540D");
        // The four bytes F0 9F 98 80 decode to one character held as two 16-bit units.
        EXPECT_EQ(e.Attribute(u"a"), u"\U0001F600");
        EXPECT_EQ(e.GetText(), u"\u3042");
        EXPECT_EQ(doc.GetChildCount(), 1u); // the end tag matched
    }

    const std::u16string wide = u"<\u540D a='\U0001F600'>\u3042 &amp;</\u540D>\n";
    CXmlNode le;
    ASSERT_EQ(ParseBytes(le, Utf16LE(wide, true)), 1);
    EXPECT_EQ(Child(le, 0).name, u"\u540D");
    EXPECT_EQ(Child(le, 0).Attribute(u"a"), u"\U0001F600");
    EXPECT_EQ(Child(le, 0).GetText(), u"\u3042 &");

    // Without a mark UTF-16 is read as UTF-8: the 0 bytes end it at once.
    CXmlNode unmarked;
    // The first unit, '<', is stored as 3C 00, so the 0 follows the opening bracket directly and
    // falls inside a tag. That gives 0, with no element created.
    EXPECT_EQ(ParseBytes(unmarked, Utf16LE(wide, false)), 0);
    EXPECT_EQ(unmarked.GetChildCount(), 0u);
}

TEST(XmlNode, BigEndianMarkLeavesNodeUnchanged) {
    CXmlNode doc;
    doc.name = u"keep";
    ASSERT_EQ(ParseBytes(doc, "<a>x</a>\n"), 1);
    // This parse is refused before the node is touched, so the tree from the first parse survives;
    // the length is given because of the embedded 0 bytes.
    EXPECT_EQ(ParseBytes(doc, std::string("\xFE\xFF\0<\0a\0/\0>\0\n", 12)), 0);
    EXPECT_EQ(doc.name, u"keep");
    ASSERT_EQ(ChildNames(doc), (std::vector<std::u16string>{u"a"}));
    EXPECT_EQ(Child(doc, 0).GetText(), u"x");

    EXPECT_EQ(doc.Parse(nullptr, 10), 0);
    EXPECT_EQ(doc.GetChildCount(), 1u);
}

TEST(XmlNode, ShiftJisWithoutMarkIsReadAsUtf8) {
    // "あ" in Shift_JIS is 82 A0: an invalid UTF-8 lead byte, which ends the
    // text like a 0 character.
    CXmlNode doc;
    // Reading stops inside b, so b exists with empty text and c is not reached. The result is 1
    // because the stop comes between tags.
    ASSERT_EQ(ParseBytes(doc, "<a>ok</a><b>\x82\xA0</b><c/>\n"), 1);
    EXPECT_EQ(ChildNames(doc), (std::vector<std::u16string>{u"a", u"b"}));
    EXPECT_EQ(Child(doc, 0).GetText(), u"ok");
    EXPECT_EQ(Child(doc, 1).GetText(), u"");

    // Inside a tag the same byte is an error.
    CXmlNode tag;
    EXPECT_EQ(ParseBytes(tag, "<a b='\x82\xA0'/>\n"), 0);
}

// A second Parse on a node drops its earlier children and attributes rather than adding to them.
// The name is left as the code using the node set it.
TEST(XmlNode, ParseReplacesContentButKeepsName) {
    CXmlNode doc;
    doc.name = u"document";
    doc.Attribute(u"old") = u"1";
    ASSERT_EQ(ParseBytes(doc, "<a/>\n"), 1);
    ASSERT_EQ(ParseBytes(doc, "<b/>\n"), 1);
    EXPECT_EQ(doc.name, u"document");
    EXPECT_EQ(ChildNames(doc), (std::vector<std::u16string>{u"b"}));
    EXPECT_EQ(doc.CountChildren(u"a"), 0u);
    EXPECT_EQ(doc.Attribute(u"old"), u"");
}

TEST(XmlNode, EmptyNodeAccessors) {
    CXmlNode node;
    EXPECT_EQ(node.name, u"");
    EXPECT_EQ(node.GetChildCount(), 0u);
    EXPECT_EQ(node.CountChildren(u"x"), 0u);
    EXPECT_TRUE(node.ChildrenBegin() == node.ChildrenEnd());
    EXPECT_EQ(node.GetText(), u"");
    // Asking for a missing name yields an empty string that can be written to, and the value then
    // shows in later lookups. The second attribute added below would expose storage that moves its
    // values.
    std::u16string& value = node.Attribute(u"k");
    EXPECT_EQ(value, u"");
    value = u"v";
    node.Attribute(u"other") = u"o";
    EXPECT_EQ(node.Attribute(u"k"), u"v");
    // References stay valid while more attributes are added.
    EXPECT_EQ(&value, &node.Attribute(u"k"));
}

TEST(XmlNode, CopyIsDeepAndIndependent) {
    CXmlNode doc;
    ASSERT_EQ(ParseBytes(doc, "<a k='v'><b>1</b><b>2</b><c><d>3</d></c></a>\n"), 1);
    CXmlNode copy(doc);
    CXmlNode& a = Child(copy, 0);
    EXPECT_EQ(a.Attribute(u"k"), u"v");
    EXPECT_EQ(a.CountChildren(u"b"), 2u);
    EXPECT_EQ(ChildNames(a), (std::vector<std::u16string>{u"b", u"b", u"c"}));
    EXPECT_EQ(Child(Child(a, 2), 0).GetText(), u"3");

    // Changes the copy at its deepest level and in an attribute, then checks the original: a copy
    // that shared nodes at any of these levels would show the change there.
    Child(Child(a, 2), 0).GetText() = u"changed";
    a.Attribute(u"k") = u"w";
    EXPECT_EQ(Child(Child(Child(doc, 0), 2), 0).GetText(), u"3");
    EXPECT_EQ(Child(doc, 0).Attribute(u"k"), u"v");

    CXmlNode assigned;
    assigned = copy;
    EXPECT_EQ(Child(Child(Child(assigned, 0), 2), 0).GetText(), u"changed");
    const CXmlNode& same = assigned;
    // Self-assignment. An operator that cleared its target before copying would lose the three
    // children checked next.
    assigned = same;
    EXPECT_EQ(Child(assigned, 0).GetChildCount(), 3u);
    CXmlNode moved(std::move(assigned));
    EXPECT_EQ(Child(moved, 0).CountChildren(u"c"), 1u);
}

// Recursion per level while parsing, copying or destroying 200000 nested elements could exhaust
// the stack, so this test guards all three.
TEST(XmlNode, DeepNestingParsesCopiesAndDestroys) {
    constexpr std::size_t kDepth = 200000;
    std::string text;
    // A level takes 3 bytes for "<e>" and 4 for "</e>"; "leaf" and the newline add 5, which fits
    // the 8 spare.
    text.reserve(kDepth * 7 + 8);
    for (std::size_t i = 0; i < kDepth; ++i)
        text += "<e>";
    text += "leaf";
    for (std::size_t i = 0; i < kDepth; ++i)
        text += "</e>";
    text += "\n";

    // Follows only children in a loop, so the check does not recurse either. It stops at the first
    // node without exactly one child and returns the number of elements below root.
    auto depthOf = [](CXmlNode& root, std::u16string& leafText) {
        std::size_t depth = 0;
        CXmlNode* node = &root;
        while (node->GetChildCount() == 1) {
            node = &*node->ChildrenBegin();
            ++depth;
        }
        leafText = node->GetText();
        return depth;
    };

    auto doc = std::make_unique<CXmlNode>();
    ASSERT_EQ(ParseBytes(*doc, text), 1);
    std::u16string leaf;
    EXPECT_EQ(depthOf(*doc, leaf), kDepth);
    EXPECT_EQ(leaf, u"leaf");

    auto copy = std::make_unique<CXmlNode>(*doc);
    // The original goes first, so the walk below would run into freed nodes if the copy still
    // pointed into it.
    doc.reset();
    EXPECT_EQ(depthOf(*copy, leaf), kDepth);
    EXPECT_EQ(leaf, u"leaf");
    copy.reset();

    // Unclosed, deeply open elements stay in the tree and go away as well.
    CXmlNode open;
    // The first kDepth * 3 bytes are exactly the start tags. The newline is added so that the text
    // does not end at the last '>'.
    ASSERT_EQ(ParseBytes(open, text.substr(0, kDepth * 3) + "\n"), 1);
    EXPECT_EQ(depthOf(open, leaf), kDepth);
}

TEST(XmlNode, NeverReadsPastTheSize) {
    // Every prefix, once in its own exact-size block (the sanitizer build
    // traps a read past it) and once with the rest of the document behind the
    // size, which must change nothing.
    const std::string utf8 = "\xEF\xBB\xBF<a x='\xE5\x90\x8D'><!-- c --><![CDATA[z]]>\xF0\x9F\x98\x80&amp;</a>\n";
    const std::string utf16 = Utf16LE(u"<a x='1'>\u540D<!-- c --></a>\n", true);
    for (const std::string& text : {utf8, utf16}) {
        // Runs from nothing to the whole text, so cuts fall inside the mark, tags, the comment,
        // CDATA, multi-byte characters and, in UTF-16, halfway through a unit.
        for (std::size_t n = 0; n <= text.size(); ++n) {
            CXmlNode exact;
            CXmlNode tail;
            const int result = ParseBytes(exact, text.substr(0, n));
            EXPECT_EQ(tail.Parse(text.data(), static_cast<std::uint32_t>(n)), result) << n;
            EXPECT_EQ(tail.GetChildCount(), exact.GetChildCount()) << n;
            // Child needs an element to step to, and short prefixes have none.
            if (exact.GetChildCount() == 1) {
                EXPECT_EQ(Child(tail, 0).GetText(), Child(exact, 0).GetText()) << n;
            }
        }
        CXmlNode whole;
        EXPECT_EQ(ParseBytes(whole, text), 1);
        // Drops only the final newline, 1 byte in UTF-8 and 2 in UTF-16, so the text ends at the
        // last '>' and fails.
        EXPECT_EQ(ParseBytes(whole, text.substr(0, text.size() - (text == utf8 ? 1 : 2))), 0);
    }
    // A multi-byte form cut by the size reads as the end, not beyond it.
    CXmlNode cut;
    // Two of the three bytes of U+540D are present. They still count as something after the last
    // '>', so the result is 1.
    EXPECT_EQ(ParseBytes(cut, "<a/>\xE5\x90"), 1);
    EXPECT_EQ(cut.GetChildCount(), 1u);
}

} // namespace

TEST(XmlNode, ManyUnterminatedCommentsReadAsMarkup) {
    // Every "<!--" without a "-->" after it is a declaration-like token; the
    // elements between them still count. The sizes make a rescan of the rest
    // of the data for each one plainly visible.
    std::string text = "<r>";
    // i % 1000 is 0 for 0, 1000 and so on up to 19000, which gives 20 b elements. They take
    // indexes 0 to 19, so c is child 20 below.
    for (int i = 0; i < 20000; ++i)
        text += i % 1000 == 0 ? "<b/><!--" : "<!--";
    text += "<c x='1'/></r>";
    text += '\0';
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide);
        CXmlNode node;
        std::string bytes = text;
        if (wide) {
            // The text is plain ASCII, so widening char by char is exact, and the closing 0
            // becomes a 16-bit 0.
            bytes = Utf16LE(std::u16string(text.begin(), text.end()), true);
        }
        ASSERT_EQ(ParseBytes(node, bytes), 1);
        ASSERT_EQ(ChildNames(node), std::vector<std::u16string>{u"r"});
        CXmlNode& r = Child(node, 0);
        EXPECT_EQ(r.CountChildren(u"b"), 20u);
        ASSERT_EQ(r.CountChildren(u"c"), 1u);
        EXPECT_EQ(Child(r, 20).Attribute(u"x"), u"1");
    }
    // Inside a tag the same holds: the tag ends where the comment would start.
    CXmlNode tag;
    // Compare the list tag in DeclarationsCommentsAndInstructions, where a comment that does end
    // is skipped inside the tag.
    EXPECT_EQ(ParseBytes(tag, WithNul("<a x='1' <!--<b/>")), 0);
}
