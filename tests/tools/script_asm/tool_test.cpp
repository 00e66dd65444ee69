// The assembler as a game maker runs it: line numbers before each
// instruction, a listing with code offsets, and signing with the shipped key
// tool's private block, which the engine's signed source accepts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "script/vm/file/script_source.h"
#include "tools/script_asm/script_asm.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps each byte as the tool wrote it, which the signature check needs. A file that
// cannot be opened reads as an empty string, so a missing output shows up as a failed comparison
// in the test that asked for it.
std::string ReadToolFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The command goes through the shell, hence the quotes round each path. The order of the
// redirections matters: stderr is pointed at stdout after stdout went to the file, so both land in
// output. The value is the raw status of std::system, whose form differs between platforms, so the
// tests compare it with 0 and nothing else.
int RunTool(const std::string& command, const fs::path& output) {
    const std::string line = command + " >\"" + output.string() + "\" 2>&1";
    return std::system(line.c_str());
}

// The signed source with nothing to fetch: only its key and checks are used.
class ToolCheckedSource : public CSignedScriptSource {
public:
    // These answers only fill in the interface. The signing test calls LoadKeyText and
    // VerifySignature, which the class inherits.
    std::uint32_t Accepts(const std::u16string&) override { return 1; }
    std::int32_t GetResult() override { return 0; }
    std::int32_t GetLoadState(const std::u16string&) override { return 1; }
    std::int32_t GetStatus() override { return 1; }
    std::int32_t RequestFile(const std::u16string&) override { return 1; }
    std::int32_t LoadFile(const std::u16string&, smart_ptr<unsigned char>&) override { return 1; }
    std::uint32_t Release(const std::u16string&) override { return 1; }
};

class ScriptAsmToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory carries the running test's name, so tests of this fixture do not meet in
        // one place. What an aborted run left there is removed before the new directory is made;
        // remove_all on a missing path is no error.
        m_dir = fs::temp_directory_path() /
                ("script_asm_tool_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

TEST_F(ScriptAsmToolTest, EachInstructionIsPrecededByItsSourceLineUnlessAskedNot) {
    const std::string source = "; a comment\nstart:\n    OP_NOP\n\n    OP_END\n";
    ScriptAsmOptions options;
    options.lineNumbers = true;
    // An inserted OPDEBUG_SETLINENUM is ten bytes, two of opcode and an eight-byte operand with
    // the low byte first.
    const ScriptAsmOutput lined = AssembleScript(source, options);
    // OPDEBUG_SETLINENUM 3, OP_NOP, OPDEBUG_SETLINENUM 5, OP_END.
    const std::vector<std::uint8_t> expected = {0xA0, 0x12, 3, 0, 0, 0, 0, 0, 0, 0, OP_NOP,
                                                0xA0, 0x12, 5, 0, 0, 0, 0, 0, 0, 0, OP_END};
    EXPECT_EQ(lined.code, expected);
    ASSERT_EQ(lined.labels.size(), 1u);
    // The label lies at 0, on the inserted line number and not on OP_NOP at 10, so a jump to start
    // also sets the line.
    EXPECT_EQ(lined.labels[0].offset, 0u);
    // An explicit line number is kept as written, without another before it.
    const ScriptAsmOutput given = AssembleScript("OPDEBUG_SETLINENUM 40\n", options);
    EXPECT_EQ(given.code, (std::vector<std::uint8_t>{0xA0, 0x12, 40, 0, 0, 0, 0, 0, 0, 0}));
    options.lineNumbers = false;
    EXPECT_EQ(AssembleScript(source, options).code, (std::vector<std::uint8_t>{OP_NOP, OP_END}));

    fs::path in = m_dir / "main.sasm";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the tool reads it.
    std::ofstream(in) << source;
    // No option asks for line numbers here, yet the listing shows them: the tool adds them by
    // default, while AssembleScript follows options.lineNumbers.
    ASSERT_EQ(RunTool(std::string("\"") + SCRIPT_ASM_TOOL_PATH + "\" --list \"" + in.string() + "\" \"" +
                          (m_dir / "main.spt").string() + "\"",
                      m_dir / "list.txt"),
              0);
    // The offsets follow from the sizes: 10 bytes of line number put OP_NOP at 0x0a, its single
    // byte puts the next line number at 0x0b, and ten more put OP_END at 0x15.
    EXPECT_EQ(ReadToolFile(m_dir / "list.txt"), "start:\n"
                                                "0x00000000  OPDEBUG_SETLINENUM 3\n"
                                                "0x0000000a  OP_NOP\n"
                                                "0x0000000b  OPDEBUG_SETLINENUM 5\n"
                                                "0x00000015  OP_END\n");
}

TEST_F(ScriptAsmToolTest, ALineWithWrongOperandsSaysWhatTheCommandTakes) {
    const struct {
        const char* line;
        const char* message;
    } cases[] = {
        {"OPLAYER_SETGUIMANAGER ir8", "line 1: OPLAYER_SETGUIMANAGER reads ir8 and takes no operand on its line"},
        {"OPSOUND_SOUNDPLAYEVENT 1",
         "line 1: OPSOUND_SOUNDPLAYEVENT reads ir8, pops integer, string (the first popped pushed last) and takes "
         "no operand on its line"},
        {"OP_PUSH_INT", "line 1: OP_PUSH_INT takes 1 operand on its line"},
        {"OP_MOV_SRCVAR ir1", "line 1: OP_MOV_SRCVAR takes 2 operands on its line"},
    };
    // The same file names serve each case, the source being overwritten every time. The message is
    // looked for inside the output, so the tool may print more around it.
    for (const auto& c : cases) {
        fs::path in = m_dir / "wrong.sasm";
        std::ofstream(in) << c.line << "\n";
        EXPECT_NE(RunTool(std::string("\"") + SCRIPT_ASM_TOOL_PATH + "\" \"" + in.string() + "\" \"" +
                              (m_dir / "wrong.spt").string() + "\"",
                          m_dir / "wrong.txt"),
                  0);
        EXPECT_NE(ReadToolFile(m_dir / "wrong.txt").find(c.message), std::string::npos)
            << ReadToolFile(m_dir / "wrong.txt");
    }
}

TEST_F(ScriptAsmToolTest, ANetworkScriptIsSignedWithTheShippedTools) {
    const fs::path pub = m_dir / "key.pub", priv = m_dir / "key.priv";
    // The key pair is made anew for each run. A failure here ends the test, since signing needs
    // the private file and the check below the public one.
    ASSERT_EQ(RunTool(std::string("\"") + MSGCRYPT_TOOL_PATH + "\" genkey ecdsa 4 \"" + pub.string() + "\" \"" +
                          priv.string() + "\"",
                      m_dir / "genkey.txt"),
              0)
        << ReadToolFile(m_dir / "genkey.txt");
    std::ofstream(m_dir / "net.sasm") << "OP_NOP\nOP_END\n";
    const fs::path out = m_dir / "net.spt";
    ASSERT_EQ(RunTool(std::string("\"") + SCRIPT_ASM_TOOL_PATH + "\" --sign \"" + priv.string() + "\" \"" +
                          (m_dir / "net.sasm").string() + "\" \"" + out.string() + "\"",
                      m_dir / "asm.txt"),
              0)
        << ReadToolFile(m_dir / "asm.txt");
    const std::string key = ReadToolFile(pub);
    const std::string file = ReadToolFile(out);
    ToolCheckedSource source;
    // The key has to be loaded before either signature check; 0 is success for both calls.
    ASSERT_EQ(source.LoadKeyText(reinterpret_cast<const unsigned char*>(key.data()), key.size()), 0);
    EXPECT_EQ(source.VerifySignature(reinterpret_cast<const unsigned char*>(file.data()), file.size()), 0);
    // One changed code byte and the signature no longer holds.
    std::string changed = file;
    // XOR with 1 is sure to alter the byte, so the copy differs from the signed file in one place
    // and keeps its length.
    changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x01);
    EXPECT_NE(source.VerifySignature(reinterpret_cast<const unsigned char*>(changed.data()), changed.size()), 0);

    // A build option without its value is refused, not taken as the input.
    EXPECT_NE(RunTool(std::string("\"") + SCRIPT_ASM_TOOL_PATH + "\" \"" + (m_dir / "net.sasm").string() + "\" \"" +
                          out.string() + "\" --sign",
                      m_dir / "bad.txt"),
              0);
}

} // namespace
