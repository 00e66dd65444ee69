// The shader_asm command: includes beside the source, output forms, and a
// failing source reported with its file and line.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

class ShaderAsmTool : public ::testing::Test {
protected:
    void SetUp() override {
        // Another build's run of the same test may be going on at once.
        m_dir = fs::temp_directory_path() / ("shader_asm_test_" + std::to_string(std::random_device{}()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        // The subdirectory is made here because opening a stream for writing does not create
        // missing directories.
        fs::create_directories(m_dir / "inc");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Binary mode keeps each newline a single byte on every platform. The stream closes on return,
    // so the tool finds the whole text.
    void Write(const fs::path& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Only stderr is caught, in a file that each run overwrites: a test must read it before its
    // next Run. The result is the shell's status, of which only zero or not zero is used.
    int Run(const std::string& arguments) {
        const std::string command =
            std::string("\"") + SHADER_ASM_TOOL + "\" " + arguments + " 2>\"" + (m_dir / "stderr").string() + "\"";
        return std::system(command.c_str());
    }
    std::string Quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

    fs::path m_dir;
};

// outer.inc names inner.inc without a directory, and that file exists only in inc, so the lookup
// has to start from the including file and not from main.asm. SOURCE must also carry over from
// inner.inc into the line after the include. The same source is then written in three output
// forms.
TEST_F(ShaderAsmTool, IncludesLieBesideTheFileThatNamesThem) {
    Write(m_dir / "main.asm", "ps_2_0\n#include \"inc/outer.inc\"\n");
    Write(m_dir / "inc" / "outer.inc", "#include \"inner.inc\"\nmov oC0, SOURCE\n");
    Write(m_dir / "inc" / "inner.inc", "#define SOURCE c0\n");
    ASSERT_EQ(Run("--format words -o " + Quoted(m_dir / "out.inc") + " " + Quoted(m_dir / "main.asm")), 0)
        << Read(m_dir / "stderr");
    EXPECT_EQ(Read(m_dir / "out.inc"), "0xFFFF0200u, 0x02000001u, 0x800F0800u, 0xA0E40000u, 0x0000FFFFu, \n");
    ASSERT_EQ(Run("-o " + Quoted(m_dir / "out.bin") + " " + Quoted(m_dir / "main.asm")), 0);
    const std::string bin = Read(m_dir / "out.bin");
    // The five words above with their low bytes first. The length 20 is given because the literal
    // holds zero bytes, at which a plain C string would end.
    EXPECT_EQ(bin, std::string("\x00\x02\xFF\xFF\x01\x00\x00\x02\x00\x08\x0F\x80\x00\x00\xE4\xA0\xFF\xFF\x00\x00", 20));
    ASSERT_EQ(Run("--format bytes -o " + Quoted(m_dir / "out.bytes") + " " + Quoted(m_dir / "main.asm")), 0);
    EXPECT_EQ(Read(m_dir / "out.bytes").substr(0, 30), "0x00, 0x02, 0xFF, 0xFF, 0x01, ");
}

TEST_F(ShaderAsmTool, FailuresNameTheFileAndLine) {
    Write(m_dir / "bad.asm", "ps_2_0\nmov oC0, c0\nbogus r0\n");
    EXPECT_NE(Run("-o " + Quoted(m_dir / "out.bin") + " " + Quoted(m_dir / "bad.asm")), 0);
    const std::string err = Read(m_dir / "stderr");
    // The full path, a colon and the line are expected: the unknown instruction stands on the
    // third line, after two good ones.
    EXPECT_NE(err.find((m_dir / "bad.asm").string() + ":3: unknown instruction 'bogus'"), std::string::npos) << err;
    // A source that fails leaves no output file behind, although its earlier lines were good.
    EXPECT_FALSE(fs::exists(m_dir / "out.bin"));

    EXPECT_NE(Run("--pack -o " + Quoted(m_dir / "p.bin") + " bad-entry"), 0);
    EXPECT_NE(Read(m_dir / "stderr").find("bad pack entry 'bad-entry'"), std::string::npos);
    EXPECT_NE(Run("--format hex -o " + Quoted(m_dir / "out.bin") + " " + Quoted(m_dir / "bad.asm")), 0);
    EXPECT_NE(Run(Quoted(m_dir / "bad.asm")), 0) << "no output named";
}

TEST_F(ShaderAsmTool, Pack) {
    Write(m_dir / "a.asm", "ps_1_1\nmov r0, c0\n");
    // An entry is written as name, number, register or none, and source path, parted by colons.
    // Both entries use one source, whose five words (version, mov, its two operands, end) give 20
    // bytes for each blob.
    ASSERT_EQ(Run("--pack -o " + Quoted(m_dir / "pack.bin") + " \"a.bin:38:0:" + (m_dir / "a.asm").string() +
                  "\" \"b.bin:33:none:" + (m_dir / "a.asm").string() + "\""),
              0)
        << Read(m_dir / "stderr");
    const std::string pack = Read(m_dir / "pack.bin");
    ASSERT_EQ(pack.size(), 384u + 2 * 20);
    EXPECT_EQ(pack.substr(0, 6), std::string("a.bin\0", 6));
    EXPECT_EQ(static_cast<unsigned char>(pack[20]), 38);
    EXPECT_EQ(pack.substr(22, 2), std::string("\0\0", 2));
    // The second record starts at 32, so its register is at 32 + 22; none is stored as 0xFFFF,
    // where the first record holds 0.
    EXPECT_EQ(pack.substr(54, 2), "\xFF\xFF");
    EXPECT_EQ(pack.substr(64, 32), std::string(32, '\0')) << "the zero record";
}

} // namespace
