/*
 * Runs the script build command from its argument list to the finished file bytes, then reads the
 * result with CScriptLibrary, so that parser, builder and reader must agree on the format.
 * ParseScriptBuildArguments fills a ScriptBuildCommand, whose input and options go on to
 * BuildScriptFile. Failures come back as false with a text in `error`, which is empty when only
 * the usage text is due.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "script/vm/file/script_library.h"
#include "tests/script/vm/file/script_test_files.h"
#include "tools/script_builder/build_arguments.h"

namespace {

// Other checkouts may run the same test at once: the names carry a tick count.
struct TempFile {
    TempFile(const std::string& name, const std::string& content)
        : path(std::filesystem::temp_directory_path() /
               ("script_build_test_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                "_" + name)) {
        // The stream is a temporary that closes at the end of this statement, so the content is on
        // disk when the constructor returns. Binary mode keeps every byte as given.
        std::ofstream(path, std::ios::binary) << content;
    }
    ~TempFile() {
        // The overload with an error code does not throw when the removal fails, which matters in
        // a destructor.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    std::string Name() const { return path.string(); }
    std::filesystem::path path;
};

} // namespace

TEST(ScriptBuilderTest, CommandLineBuildsALoadableScript) {
    const TempFile codeFile("code.bin", std::string("\x01\x02\x03\x04\x05", 5));
    const TempFile labelsFile("labels.txt", "later 4\n");
    const std::string code = codeFile.Name();
    const std::string labels = labelsFile.Name();
    ScriptBuildCommand command;
    std::string error;
    // The three labels arrive in three ways: a decimal number, a line of the labels file and a
    // hexadecimal number with a name beyond ASCII. All must end up in one label table.
    ASSERT_TRUE(ParseScriptBuildArguments({"--code", code, "--label", "start=0", "--labels", labels, "--label",
                                           "開始=0x3", "--encoding", "utf8", "--encipher", "0,1", "--key",
                                           "000102030405060708090a0b0c0d0e0f", "out.spt"},
                                          command, error))
        << error;
    EXPECT_EQ(command.output, "out.spt");
    ScriptBytes file;
    ASSERT_TRUE(BuildScriptFile(command.input, command.options, file, error)) << error;
    const ScriptFileHeader h = HeaderOf(file);
    // The section numbers 0 and 1 after --encipher become flag bits 0 and 1: 0x1 | 0x2 = 0x3.
    EXPECT_EQ(h.flags, kScriptFlagScript | SCRIPT_TEXT_UTF8 | 0x3);
    EXPECT_EQ(h.sectionKey[15], 0x0F);

    CScriptLibrary library;
    smart_ptr<unsigned char> buffer = ToBuffer(file);
    // The order matters: the digest covers the stored bytes, so it is checked before deciphering,
    // and the label table in section 0 can be searched only after it.
    ASSERT_TRUE(CScriptLibrary::CheckSectionDigest(buffer));
    CScriptLibrary::DecipherSections(buffer);
    for (const auto& [name, address] :
         {std::pair<std::u16string, std::uint32_t>{u"start", 0}, {u"later", 4}, {u"開始", 3}}) {
        // 99 is none of the expected addresses, so a lookup that writes nothing is noticed.
        std::uint32_t found = 99;
        EXPECT_TRUE(library.FindLabelAddress(name, buffer, &found));
        EXPECT_EQ(found, address);
    }
    EXPECT_EQ(SectionOf(FromBuffer(buffer), 1)[4], 0x05);
}

TEST(ScriptBuilderTest, CommandLineErrors) {
    // The three usage cases have nothing wrong but the missing output name. "--hash" alone also
    // names no output, yet it lacks its value and so gets an error text. 0x100000000 is one more
    // than 32 bits can hold.
    const struct {
        std::vector<std::string> arguments;
        bool usage; // answered with the usage text alone
    } cases[] = {
        {{}, true},
        {{"--table"}, true},
        {{"--label", "x=1"}, true},
        {{"--label", "x", "o"}, false},
        {{"--label", "x=-1", "o"}, false},
        {{"--label", "x=0x100000000", "o"}, false},
        {{"--label", "x=0x-1", "o"}, false},
        {{"--label", "x=0x", "o"}, false},
        {{"--encoding", "latin1", "o"}, false},
        {{"--encoding", "0x15", "o"}, false},
        {{"--encipher", "4", "o"}, false},
        {{"--key", "0011", "o"}, false},
        {{"--code", "/nonexistent/code.bin", "o"}, false},
        {{"--entry", "a=b.spt", "o"}, false},
        {{"--table", "--label", "a=1", "o"}, false},
        {{"--bogus", "1", "o"}, false},
        {{"a", "b"}, false},
        {{"--hash"}, false},
    };
    for (const auto& c : cases) {
        // Made anew for each case, so no error text is carried over from the one before.
        ScriptBuildCommand command;
        std::string error;
        EXPECT_FALSE(ParseScriptBuildArguments(c.arguments, command, error));
        EXPECT_EQ(error.empty(), c.usage) << error;
    }
    // Twice the same label is refused by the builder.
    ScriptBuildInput input;
    input.labels = {{u"a", 1}, {u"a", 2}};
    ScriptBytes file;
    std::string error;
    EXPECT_FALSE(BuildScriptFile(input, ScriptBuildOptions{}, file, error));
    EXPECT_FALSE(error.empty());
}

TEST(ScriptBuilderTest, CommandLineNumbersAreDecimalOrHex) {
    ScriptBuildCommand command;
    std::string error;
    // A leading zero is decimal, not octal.
    ASSERT_TRUE(ParseScriptBuildArguments({"--label", "a=010", "--label", "b=0x10", "--hash", "08", "o"}, command,
                                          error))
        << error;
    ASSERT_EQ(command.input.labels.size(), 2u);
    // Read as octal, 010 would give 8 and the 08 after --hash would not be a number at all.
    EXPECT_EQ(command.input.labels[0].address, 10u);
    EXPECT_EQ(command.input.labels[1].address, 16u);
    EXPECT_EQ(command.options.hashAlgorithm, 8);
}

TEST(ScriptBuilderTest, CommandLineBuildsALabelTable) {
    ScriptBuildCommand command;
    std::string error;
    ASSERT_TRUE(ParseScriptBuildArguments(
        {"--table", "--entry", "intro=scene/intro.spt", "--entry", "end=end.spt", "--encoding", "utf16be", "t.slt"},
        command, error))
        << error;
    ScriptBytes file;
    ASSERT_TRUE(BuildScriptFile(command.input, command.options, file, error)) << error;
    // The label table flag stands in place of the script flag, not beside it.
    EXPECT_EQ(HeaderOf(file).flags, kScriptFlagLabelTable | SCRIPT_TEXT_UTF16BE);
    CScriptLibrary library;
    const smart_ptr<unsigned char> table = ToBuffer(file);
    std::u16string found;
    EXPECT_TRUE(library.FindLabel(u"intro", &table, found));
    EXPECT_EQ(found, u"scene/intro.spt");
}
