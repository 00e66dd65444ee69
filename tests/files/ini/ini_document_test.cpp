/*
 * Checks how the two ini document classes parse, look up, edit and save, mostly by loading small
 * files made on the spot and comparing saved files byte for byte. The fixture gives a test its own
 * directory; Put() writes raw bytes there and returns the path to load, and Bytes() reads a saved
 * file back. Free helpers turn calls with output parameters into values that can be compared in
 * one line. CIniDocument keeps one value per key, CMultiValueIniDocument a list of them, and in
 * both a repeated section header starts a separate section.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <string>
#include <vector>

#include "files/file/disk_file.h"
#include "files/ini/ini_document.h"
#include "files/ini/multi_value_ini_document.h"
#include "files/pack/pack_archive.h"
#include "platform/os/file.h"
#include "tools/pack/pack_writer.h"

namespace {

namespace fs = std::filesystem;

// Widens char by char, which is right for ASCII only. It serves for paths here, so the temporary
// directory must have an ASCII path as well.
std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Gives a test a fresh directory and removes it afterwards, so files saved by one test are not
// seen by another.
class IniTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together keep test processes that run at the same time
        // out of each other's directory.
        m_dir = fs::temp_directory_path() / ("ini_test_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::u16string Put(const std::string& name, const std::string& bytes) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the path is returned. Binary mode keeps line ends and byte-order marks
        // as given.
        std::ofstream(m_dir / name, std::ios::binary) << bytes;
        return Path(name);
    }
    std::u16string Path(const std::string& name) const { return Wide((m_dir / name).string()); }
    std::string Bytes(const std::string& name) const {
        std::ifstream in(m_dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path m_dir;
};

// GetString counts the terminator, so an empty value returns 1 and 0 is left for a missing key.
// That is why "<absent>" can be told from an empty string.
std::u16string Get(CIniDocument& doc, const char16_t* section, const char16_t* key) {
    char16_t buffer[512];
    if (doc.GetString(section, key, buffer, 512) == 0)
        return u"<absent>";
    return buffer;
}

// Takes the interface so that it serves both document classes. The return code is dropped, so a
// missing section and one without keys look the same here.
std::vector<std::u16string> Keys(IIniDocument& doc, const char16_t* section) {
    std::vector<std::u16string> names;
    doc.GetKeyNames(section, names);
    return names;
}

std::vector<std::u16string> Sections(IIniDocument& doc) {
    std::vector<std::u16string> names;
    doc.GetSectionNames(names);
    return names;
}

// For a missing key this gives an empty list, the same as for a key that has lost its values.
std::list<std::u16string> Values(CMultiValueIniDocument& doc, const char16_t* section, const char16_t* key) {
    std::list<std::u16string> out;
    doc.GetValueList(section, key, out);
    return out;
}

using V = std::vector<std::u16string>;
using L = std::list<std::u16string>;

// Runs one key line per case under a section [S]. An unquoted key or value ends at the first
// blank, so "my key=5" gives the key "my". A quoted value runs to the closing quote, or to the end
// of the line if there is none, and extra opening quotes are skipped. Only the first equals sign
// splits the line, and ';' or '#' in front is part of the key.
TEST_F(IniTest, KeyLineGrammar) {
    struct Case {
        const char* line;
        const char16_t* key;
        const char16_t* value; // null: no key
    };
    const Case cases[] = {
        {"x = 1 2", u"x", u"1"},
        {" y=abc // note", u"y", u"abc"},
        {"my key=5", u"my", u"5"},
        {"k=", u"k", nullptr},
        {"k=  \t", u"k", nullptr},
        {"k=\"\"", u"k", u""},
        {"q=\"  a = b  \" tail", u"q", u"  a = b  "},
        {"q=\"open to end", u"q", u"open to end"},
        {"q=\"\"\"x y\"", u"q", u"x y"},
        {"a=b=c", u"a", u"b=c"},
        {"=v", u"", u"v"},
        {";x=1", u";x", u"1"},
        {"#x=1", u"#x", u"1"},
        {"\tt\t=\tv\tw", u"t", u"v"},
        {"\xef\xbc\xa1=\xef\xbc\xa2", u"\uff21", u"\uff22"}, // full-width letters are plain text (UTF-8 file)
    };
    for (const Case& c : cases) {
        // The byte-order mark makes the reader take the text as UTF-8, which the full-width case
        // depends on.
        std::string text = std::string("\xef\xbb\xbf[S]\n") + c.line + "\n";
        CIniDocument doc;
        ASSERT_EQ(doc.Load(Put("k.ini", text).c_str()), 1) << c.line;
        // A line with nothing after the equals sign stores no key, and as a section appears only
        // with its first key, [S] is missing too. A pair of quotes, by contrast, stores an empty
        // value.
        if (c.value == nullptr) {
            EXPECT_FALSE(doc.HasSection(u"S")) << c.line;
        } else {
            EXPECT_EQ(Keys(doc, u"S"), V{c.key}) << c.line;
            EXPECT_EQ(Get(doc, u"S", c.key), c.value) << c.line;
        }
    }
}

TEST_F(IniTest, SectionsCommentsAndIgnoredLines) {
    // "a" comes before any header and goes to a section with an empty name. [B] gets no key and
    // never appears. "[A" has no closing bracket, so it is no header and "e" stays in C. A lone CR
    // ends a line just as LF and CR LF do, and blanks inside the brackets belong to the name.
    const std::string text = "a=1\r\n"
                             "// c=comment\r\n"
                             "  //d=comment\r\n"
                             "#comment\r\n"
                             "no equals sign\r\n"
                             "\r\n"
                             "[B]\r\n"
                             "[C] trailing\r\n"
                             "c=3\r\n"
                             "[A\r\n"
                             "e=5\r\n"
                             "[ A ]\r"
                             "f=6\n"
                             "[]\n"
                             "g=7\n";
    CIniDocument doc;
    ASSERT_EQ(doc.Load(Put("s.ini", text).c_str()), 1);
    EXPECT_EQ(Sections(doc), (V{u"", u"C", u" A ", u""}));
    EXPECT_FALSE(doc.HasSection(u"B"));
    EXPECT_EQ(Keys(doc, u""), V{u"a"}); // first of the two empty-named sections answers
    EXPECT_EQ(Keys(doc, u"C"), (V{u"c", u"e"}));
    EXPECT_EQ(Get(doc, u" A ", u"f"), u"6");
    // "g" was stored under "[]", the second section with an empty name, which a lookup by name
    // does not reach.
    EXPECT_FALSE(doc.HasKey(u"", u"g"));
}

TEST_F(IniTest, RepeatedKeysAndHeadersInSingleValueDocument) {
    CIniDocument doc;
    // The second x in the first [A] replaces the value but keeps the key's place, so x=3 stays
    // ahead of y. The later [A] is a section of its own: lookups stop at the first and do not see
    // "z", yet Save writes both.
    ASSERT_EQ(doc.Load(Put("r.ini", "[A]\nx=1\ny=2\nx=3\n[A]\nz=9\nx=4\n").c_str()), 1);
    EXPECT_EQ(Get(doc, u"A", u"x"), u"3");
    EXPECT_EQ(Keys(doc, u"A"), (V{u"x", u"y"}));
    EXPECT_FALSE(doc.HasKey(u"A", u"z"));
    EXPECT_EQ(Sections(doc), (V{u"A", u"A"}));
    ASSERT_EQ(doc.Save(Path("out.ini").c_str(), nullptr, 1), 1);
    EXPECT_EQ(Bytes("out.ini"), "[A]\r\nx=3\r\ny=2\r\n\r\n[A]\r\nz=9\r\nx=4\r\n\r\n");
}

TEST_F(IniTest, EncodingsGiveTheSameDocument) {
    // "[日本]\nkey=日本 x\n" in every encoding the reader recognises.
    const std::string sjis = "[\x93\xfa\x96\x7b]\r\nkey=\"\x93\xfa\x96\x7b x\"\r\n";
    const std::string utf8 = "\xef\xbb\xbf[\xe6\x97\xa5\xe6\x9c\xac]\nkey=\"\xe6\x97\xa5\xe6\x9c\xac x\"\n";
    const std::u16string wide = u"[日本]\r\nkey=\"日本 x\"\r\n";
    std::string le = "\xff\xfe", be = "\xfe\xff";
    // Splits each UTF-16 unit into two bytes, low byte first for one text and high byte first for
    // the other, to match the marks they begin with.
    for (char16_t c : wide) {
        le += static_cast<char>(c & 0xFF);
        le += static_cast<char>(c >> 8);
        be += static_cast<char>(c >> 8);
        be += static_cast<char>(c & 0xFF);
    }
    for (const std::string& text : {sjis, utf8, le, be}) {
        CIniDocument doc;
        ASSERT_EQ(doc.Load(Put("e.ini", text).c_str()), 1);
        EXPECT_EQ(Sections(doc), V{u"日本"});
        EXPECT_EQ(Get(doc, u"日本", u"key"), u"日本 x");
    }
}

TEST_F(IniTest, LongLinesAndNamesAreCut) {
    // A line of 1030 characters arrives in two pieces: the second, "k2=v2",
    // is a key line of its own.
    const std::string first = "k1=" + std::string(1021, 'a');
    const std::string text = "[S]\n" + first + "k2=v2\n" + "[" + std::string(300, 'N') + "]\n" + std::string(300, 'K') +
                             "=" + std::string(300, 'v') + "\n";
    CIniDocument doc;
    ASSERT_EQ(doc.Load(Put("l.ini", text).c_str()), 1);
    EXPECT_EQ(Get(doc, u"S", u"k1"), std::u16string(255, u'a'));
    EXPECT_EQ(Get(doc, u"S", u"k2"), u"v2");
    // Section name, key and value are 300 characters long in the file and are each cut to 255, so
    // the lookup uses the cut names.
    const std::u16string section(255, u'N'), key(255, u'K');
    EXPECT_EQ(Keys(doc, section.c_str()), V{key});
    EXPECT_EQ(Get(doc, section.c_str(), key.c_str()), std::u16string(255, u'v'));

    // Exactly 1024 characters: followed by an empty piece, nothing lost.
    const std::string exact = "e=" + std::string(1022, 'b');
    CIniDocument doc2;
    ASSERT_EQ(doc2.Load(Put("l2.ini", "[S]\n" + exact + "\nz=1\n").c_str()), 1);
    // "z" must still land in S, which shows that the empty piece neither ends the section nor
    // swallows the next line.
    EXPECT_EQ(Keys(doc2, u"S"), (V{u"e", u"z"}));
}

TEST_F(IniTest, LoadFailuresAndLoadFromFile) {
    CIniDocument doc;
    doc.SetString(u"A", u"k", u"v");
    // Load empties the document before it finds that the file is missing, so the key set above is
    // gone although the call failed.
    EXPECT_EQ(doc.Load(Path("missing.ini").c_str()), 0);
    EXPECT_TRUE(Sections(doc).empty());
    EXPECT_EQ(doc.Load(nullptr), 0);
    EXPECT_EQ(doc.LoadFromFile(nullptr), 0);
    CDiskFile closed;
    EXPECT_EQ(doc.LoadFromFile(&closed), 0);
    EXPECT_EQ(doc.LoadFromArchive(nullptr, nullptr), 0);

    // An empty file is a success without sections, unlike a missing one, which returns 0.
    EXPECT_EQ(doc.Load(Put("empty.ini", "").c_str()), 1);
    EXPECT_TRUE(Sections(doc).empty());

    CDiskFile file(Put("f.ini", "[A]\nk=v\n").c_str(), platform::os::kGenericRead, platform::os::kFileShareRead,
                   platform::os::kOpenExisting);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(doc.LoadFromFile(&file), 1);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(Get(doc, u"A", u"k"), u"v");
    // Moving by 0 from the current position only reports it. The result 0 shows that LoadFromFile
    // leaves the caller's file open and back at its start.
    EXPECT_EQ(file.SetFilePointer(0, nullptr, platform::os::kFileCurrent), 0u);
}

TEST_F(IniTest, LoadFromArchiveAppends) {
    pack_tool::PackEntryInput entry;
    entry.name = "conf/a.ini";
    const std::string text = "[S]\r\nk=packed\r\n[P]\r\nm=1\r\n";
    entry.data.assign(text.begin(), text.end());
    entry.method = 0x2A0750;
    std::string error;
    ASSERT_TRUE(pack_tool::WritePack((m_dir / "data.pcf").string(), {entry}, {}, error)) << error;
    CPackArchive archive;
    ASSERT_TRUE(archive.Open(Path("data.pcf").c_str(), true));

    CIniDocument doc;
    // Loading from an archive adds to what is there, unlike Load. The packed [S] becomes a second
    // section behind this one, so the lookup of "k" still answers "first", while "m" is found in
    // the new [P].
    doc.SetString(u"S", u"k", u"first");
    EXPECT_EQ(doc.LoadFromArchive(u"conf/a.ini", &archive), 1);
    EXPECT_EQ(Sections(doc), (V{u"S", u"S", u"P"}));
    EXPECT_EQ(Get(doc, u"S", u"k"), u"first");
    EXPECT_EQ(Get(doc, u"P", u"m"), u"1");
    // A missing entry returns 0 and leaves the three sections alone.
    EXPECT_EQ(doc.LoadFromArchive(u"conf/missing.ini", &archive), 0);
    EXPECT_EQ(Sections(doc).size(), 3u);

    CMultiValueIniDocument multi;
    // Backslash and slash name the same archive entry.
    EXPECT_EQ(multi.LoadFromArchive(u"conf\\a.ini", &archive), 1);
    EXPECT_EQ(Values(multi, u"S", u"k"), L{u"packed"});
}

TEST_F(IniTest, GetIntGetStringAndSetters) {
    CIniDocument doc;
    struct Case {
        const char16_t* value;
        bool stores;
        std::int32_t expected;
    };
    // Digits are read up to the first other character, so "12abc" gives 12, but a sign or blank in
    // front means no number. Full-width digits count as digits yet add nothing, hence 0 and not
    // 12; the full-width colon just after them and the Arabic-Indic digit do not count.
    const Case cases[] = {{u"42", true, 42},    {u"007", true, 7},     {u"12abc", true, 12},
                          {u"-5", false, 0},    {u"+5", false, 0},     {u" 5", false, 0},
                          {u"abc", false, 0},   {u"", false, 0},       {u"\uff11\uff12", true, 0},
                          {u"\uff19", true, 0}, {u"\uff1a", false, 0}, {u"\u0661", false, 0}};
    for (const Case& c : cases) {
        ASSERT_EQ(doc.SetString(u"N", u"v", c.value), 1);
        // 1234 shows whether GetInt wrote anything: without a number it leaves the output alone,
        // so callers can preset a default.
        std::int32_t out = 1234;
        // The result is the length of the text plus terminator, 4 for "007", and does not tell
        // whether a number was found. It is 0 only when the lookup itself fails.
        EXPECT_EQ(doc.GetInt(u"N", u"v", &out), static_cast<std::int32_t>(std::u16string(c.value).size() + 1));
        EXPECT_EQ(out, c.stores ? c.expected : 1234) << static_cast<int>(c.value[0]);
    }
    std::int32_t out = 0;
    EXPECT_EQ(doc.GetInt(u"N", u"missing", &out), 0);
    EXPECT_EQ(doc.GetInt(nullptr, u"v", &out), 0);
    EXPECT_EQ(doc.GetInt(u"N", u"v", nullptr), 0);

    ASSERT_EQ(doc.SetInt(u"N", u"neg", -5), 1);
    EXPECT_EQ(Get(doc, u"N", u"neg"), u"-5");
    out = 99;
    // "-5" is stored as text, so the result is 2 + 1 = 3, but the leading sign keeps GetInt from
    // storing a number and 99 stays.
    EXPECT_EQ(doc.GetInt(u"N", u"neg", &out), 3);
    EXPECT_EQ(out, 99);
    EXPECT_EQ(doc.SetInt(nullptr, u"k", 1), 0);

    doc.SetString(u"N", u"s", u"abcdef");
    char16_t buffer[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
    // Capacity includes the terminator: three letters and a zero are written, 4 is returned, and
    // the unit behind them keeps its mark.
    EXPECT_EQ(doc.GetString(u"N", u"s", buffer, 4), 4);
    EXPECT_EQ(std::u16string(buffer), u"abc");
    EXPECT_EQ(buffer[4], u'#');
    // A null buffer asks for the size needed, 6 + 1 = 7. A real buffer with capacity 0 is left
    // untouched and the call returns 1.
    EXPECT_EQ(doc.GetString(u"N", u"s", nullptr, 0), 7);
    EXPECT_EQ(doc.GetString(u"N", u"s", buffer, 0), 1);
    EXPECT_EQ(buffer[0], u'a');
    doc.SetString(u"N", u"e", u"");
    EXPECT_EQ(doc.GetString(u"N", u"e", buffer, 8), 1);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(doc.GetString(u"N", nullptr, buffer, 8), 0);
    EXPECT_EQ(doc.SetString(u"N", u"k", nullptr), 0);

    doc.SetString(u"Z", u"k", u"v");
    EXPECT_EQ(Sections(doc).back(), u"Z");
    // Keys stay in the order of their first use. "v" was overwritten by each case and is still
    // first, and the refused null value left no "k" behind.
    EXPECT_EQ(Keys(doc, u"N"), (V{u"v", u"neg", u"s", u"e"}));
}

TEST_F(IniTest, RemovalRenumbersKeys) {
    CIniDocument doc;
    doc.SetString(u"A", u"c", u"1");
    doc.SetString(u"A", u"a", u"2");
    doc.SetString(u"A", u"b", u"3");
    EXPECT_EQ(doc.RemoveKey(u"A", u"a"), 1);
    EXPECT_EQ(Keys(doc, u"A"), (V{u"c", u"b"}));
    // The new key goes to the end and does not fill the gap left by "a".
    doc.SetString(u"A", u"d", u"4");
    EXPECT_EQ(Keys(doc, u"A"), (V{u"c", u"b", u"d"}));
    // Removing a key that is not there succeeds as long as its section exists; a missing section
    // gives 0.
    EXPECT_EQ(doc.RemoveKey(u"A", u"missing"), 1);
    EXPECT_EQ(doc.RemoveKey(u"Missing", u"c"), 0);
    EXPECT_EQ(doc.RemoveKey(u"A", nullptr), 0);
    // For this class removing an unknown or null section counts as success, while the multi-value
    // class returns 0.
    EXPECT_EQ(doc.RemoveSection(u"Missing"), 1);
    EXPECT_EQ(doc.RemoveSection(nullptr), 1);
    EXPECT_FALSE(doc.HasSection(nullptr));
    EXPECT_FALSE(doc.HasKey(u"A", nullptr));

    std::vector<std::u16string> names{u"stale"};
    // The output vector is cleared even on failure. Since a section without keys gives an empty
    // vector too, only the return value tells the two apart.
    EXPECT_EQ(doc.GetKeyNames(u"Missing", names), 0);
    EXPECT_TRUE(names.empty());
    doc.AddSection(u"Empty");
    EXPECT_EQ(doc.GetKeyNames(u"Empty", names), 1);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(doc.RemoveSection(u"A"), 1);
    EXPECT_EQ(Sections(doc), V{u"Empty"});
    EXPECT_EQ(doc.Clear(), 1);
    EXPECT_TRUE(Sections(doc).empty());
}

// Fixes the exact output: CR LF line ends, a value quoted only if it holds a blank, and an empty
// line after the section. With line ends that is 8 for the header, 11 for width, 19 for the quoted
// title and 2 for the empty line, 40 in total.
TEST_F(IniTest, SaveGoldenBytes) {
    CIniDocument doc;
    doc.SetString(u"Main", u"width", u"640");
    doc.SetString(u"Main", u"title", u"two words");
    ASSERT_EQ(doc.Save(Path("g.ini").c_str(), nullptr, 1), 1);
    EXPECT_EQ(Bytes("g.ini"), std::string("\x5B\x4D\x61\x69\x6E\x5D\x0D\x0A"
                                          "\x77\x69\x64\x74\x68\x3D\x36\x34\x30\x0D\x0A"
                                          "\x74\x69\x74\x6C\x65\x3D\x22\x74\x77\x6F\x20\x77\x6F\x72\x64\x73\x22\x0D\x0A"
                                          "\x0D\x0A"));
    EXPECT_EQ(Bytes("g.ini").size(), 40u);

    // Shift_JIS output (a trail byte 0x5C stays), tabs quoted, the empty value
    // bare, an unrepresentable character as '?', no escaping, sections
    // without keys skipped.
    CIniDocument more;
    more.AddSection(u"Nothing");
    more.SetString(u"表", u"tab", u"a\tb");
    more.SetString(u"表", u"empty", u"");
    more.SetString(u"表", u"accent", u"caf\u00e9");
    more.SetString(u"表", u"quote", u"\"q\"");
    // A line feed does not cause quoting as blank and tab do, and it goes out as CR LF.
    more.SetString(u"表", u"lf", u"a\nb");
    ASSERT_EQ(more.Save(Path("j.ini").c_str(), nullptr, 1), 1);
    EXPECT_EQ(Bytes("j.ini"),
              "[\x95\x5c]\r\ntab=\"a\tb\"\r\nempty=\r\naccent=caf?\r\nquote=\"q\"\r\nlf=a\r\nb\r\n\r\n");
}

// The second argument of Save picks a section by name, with null for the whole document. The third
// appends to the file if 0 and replaces its content if 1.
TEST_F(IniTest, SaveModesAndSectionFilter) {
    CIniDocument doc;
    doc.SetString(u"A", u"k", u"1");
    doc.SetString(u"B", u"k", u"2");
    // A byte-order mark already in the file is kept, none is added.
    Put("a.ini", "\xef\xbb\xbfold\r\n");
    ASSERT_EQ(doc.Save(Path("a.ini").c_str(), u"B", 0), 1);
    EXPECT_EQ(Bytes("a.ini"), "\xef\xbb\xbfold\r\n[B]\r\nk=2\r\n\r\n");

    // A name that matches nothing is still a success. Appending then leaves an old file as it was
    // or creates an empty one, while replacing empties the file.
    ASSERT_EQ(doc.Save(Path("a.ini").c_str(), u"None", 0), 1);
    EXPECT_EQ(Bytes("a.ini"), "\xef\xbb\xbfold\r\n[B]\r\nk=2\r\n\r\n");
    ASSERT_EQ(doc.Save(Path("new.ini").c_str(), u"None", 0), 1);
    EXPECT_TRUE(fs::exists(m_dir / "new.ini"));
    EXPECT_EQ(Bytes("new.ini"), "");
    ASSERT_EQ(doc.Save(Path("a.ini").c_str(), u"None", 1), 1);
    EXPECT_EQ(Bytes("a.ini"), "");

    // Save does not create missing folders.
    EXPECT_EQ(doc.Save(Path("no/such/dir.ini").c_str(), nullptr, 1), 0);
    EXPECT_EQ(doc.Save(nullptr, nullptr, 1), 0);
}

TEST_F(IniTest, SaveReportsAFailedWrite) {
    // This Linux device can be opened, but writes to it fail for lack of space, so the 0 has to
    // come from the write and not from the open.
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    CIniDocument doc;
    doc.SetString(u"A", u"k", u"1");
    EXPECT_EQ(doc.Save(u"/dev/full", nullptr, 0), 0);
    CMultiValueIniDocument multi;
    multi.AddValue(u"A", u"k", u"1", 0);
    EXPECT_EQ(multi.Save(u"/dev/full", nullptr, 0), 0);
}

TEST_F(IniTest, RoundTripKeepsOrderAndBlanks) {
    CIniDocument doc;
    // Names are added in reverse alphabetical order, so a document that sorted them would fail the
    // checks below.
    doc.SetString(u"Z", u"b", u"with blank");
    doc.SetString(u"Z", u"a", u"plain");
    // The saved file has no byte-order mark, so this text survives only because Save and Load both
    // use Shift_JIS for such files.
    doc.SetString(u"Y", u"k", u"日本");
    ASSERT_EQ(doc.Save(Path("rt.ini").c_str(), nullptr, 1), 1);
    CIniDocument back;
    ASSERT_EQ(back.Load(Path("rt.ini").c_str()), 1);
    EXPECT_EQ(Sections(back), (V{u"Z", u"Y"}));
    EXPECT_EQ(Keys(back, u"Z"), (V{u"b", u"a"}));
    EXPECT_EQ(Get(back, u"Z", u"b"), u"with blank");
    EXPECT_EQ(Get(back, u"Y", u"k"), u"日本");
}

TEST_F(IniTest, MultiValueReading) {
    CMultiValueIniDocument doc;
    // The two values of "a" gather under the key's first place. The 9 belongs to the second [S],
    // which lookups do not reach, so the count is 2 and not 3.
    ASSERT_EQ(doc.Load(Put("m.ini", "p=0\n[S]\na=1\nb=2\na=3\nq=\"x y\"\n[S]\na=9\n").c_str()), 1);
    EXPECT_EQ(Keys(doc, u""), V{u"p"});
    EXPECT_EQ(Keys(doc, u"S"), (V{u"a", u"b", u"q"}));
    EXPECT_EQ(Values(doc, u"S", u"a"), (L{u"1", u"3"}));
    EXPECT_EQ(Values(doc, u"S", u"b"), L{u"2"});
    EXPECT_EQ(Values(doc, u"S", u"q"), L{u"x y"});
    EXPECT_EQ(doc.GetValueCount(u"S", u"a"), 2);
    EXPECT_EQ(Sections(doc), (V{u"", u"S", u"S"}));

    char16_t buffer[4];
    EXPECT_EQ(doc.GetValueAt(u"S", u"a", 1, buffer, 4), 2);
    EXPECT_EQ(std::u16string(buffer), u"3");
    EXPECT_EQ(doc.GetValueAt(u"S", u"q", 0, nullptr, 0), 4);
    // "x y" needs four units with its terminator. Capacity 3 leaves room for two characters, and
    // the result counts what was written, not what was needed.
    EXPECT_EQ(doc.GetValueAt(u"S", u"q", 0, buffer, 3), 3);
    EXPECT_EQ(std::u16string(buffer), u"x ");
    // Indexes start at 0, so with two values 2 is out of range and gives the same 0 as an unknown
    // key.
    EXPECT_EQ(doc.GetValueAt(u"S", u"a", 2, buffer, 4), 0);
    EXPECT_EQ(doc.GetValueAt(u"S", u"zz", 0, buffer, 4), 0);

    std::list<std::u16string> list{u"stale"};
    EXPECT_EQ(doc.GetValueList(u"S", u"missing", list), 0);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(doc.GetValueList(nullptr, u"a", list), 0);
}

TEST_F(IniTest, MultiValueEditing) {
    CMultiValueIniDocument doc;
    EXPECT_EQ(doc.AddValue(u"S", u"x", u"1", 0), 1);
    EXPECT_EQ(doc.AddValue(u"S", u"y", u"1", 0), 1);
    // With 1 as the last argument a value the key already holds is refused; with 0 it is added
    // again. A new key is accepted either way.
    EXPECT_EQ(doc.AddValue(u"S", u"z", u"1", 1), 1);
    EXPECT_EQ(Keys(doc, u"S"), (V{u"x", u"y", u"z"}));
    EXPECT_EQ(doc.AddValue(u"S", u"z", u"1", 1), 0);
    EXPECT_EQ(Values(doc, u"S", u"z"), L{u"1"});
    EXPECT_EQ(doc.AddValue(u"S", u"z", u"1", 0), 1);
    EXPECT_EQ(Values(doc, u"S", u"z"), (L{u"1", u"1"}));
    EXPECT_EQ(doc.AddValue(u"S", u"z", nullptr, 0), 0);

    doc.AddValue(u"S", u"r", u"1", 0);
    doc.AddValue(u"S", u"r", u"2", 0);
    doc.AddValue(u"S", u"r", u"1", 0);
    // Removes every equal value, not just the first: 1, 2, 1 becomes 2. Doing it again still
    // returns 1 because the key exists; only an unknown key gives 0.
    EXPECT_EQ(doc.RemoveValue(u"S", u"r", u"1"), 1);
    EXPECT_EQ(Values(doc, u"S", u"r"), L{u"2"});
    EXPECT_EQ(doc.RemoveValue(u"S", u"r", u"1"), 1);
    EXPECT_EQ(doc.RemoveValue(u"S", u"none", u"1"), 0);

    EXPECT_EQ(doc.RemoveValueAt(u"S", u"x", 1), 0);
    EXPECT_EQ(doc.RemoveValueAt(u"S", u"x", 0), 1);
    // A key outlives its last value. GetValueList returns 0 for it as for a missing key, so HasKey
    // is the way to tell them apart.
    EXPECT_TRUE(doc.HasKey(u"S", u"x"));
    EXPECT_EQ(doc.GetValueCount(u"S", u"x"), 0);
    std::list<std::u16string> list{u"stale"};
    EXPECT_EQ(doc.GetValueList(u"S", u"x", list), 0);
    EXPECT_TRUE(list.empty());

    doc.RemoveKey(u"S", u"y");
    EXPECT_EQ(Keys(doc, u"S"), (V{u"x", u"z", u"r"}));
    ASSERT_EQ(doc.Save(Path("m.ini").c_str(), nullptr, 1), 1);
    // Repeated values go out as one line each, and "x", which has no values left, writes no line.
    EXPECT_EQ(Bytes("m.ini"), "[S]\r\nz=1\r\nz=1\r\nr=2\r\n\r\n");

    // Keys that all lost their values still write the header.
    doc.AddValue(u"T", u"k", u"v", 0);
    doc.RemoveValueAt(u"T", u"k", 0);
    doc.AddSection(u"Empty");
    ASSERT_EQ(doc.Save(Path("t.ini").c_str(), u"T", 1), 1);
    EXPECT_EQ(Bytes("t.ini"), "[T]\r\n\r\n");
    // This section has no keys, so not even its header is written, in contrast to [T] above.
    ASSERT_EQ(doc.Save(Path("e.ini").c_str(), u"Empty", 1), 1);
    EXPECT_EQ(Bytes("e.ini"), "");

    EXPECT_EQ(doc.RemoveSection(u"Missing"), 0);
    EXPECT_EQ(doc.RemoveSection(nullptr), 0);
    EXPECT_EQ(doc.RemoveSection(u"S"), 1);
    EXPECT_EQ(Sections(doc), (V{u"T", u"Empty"}));
}

} // namespace
