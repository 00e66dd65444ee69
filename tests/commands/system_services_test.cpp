// System commands on files, packs, INI and registry values, the clipboard,
// fonts, the version, the caption, full-screen mode and the sizes.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/setting_tables.h"
#include "core/errors/exception.h"
#include "platform/os/file_replace.h"
#include "platform/window/headless.h"
#include "platform/window/window.h"
#include "resources/builtin_strings.h"
#include "script/vm/array_helpers/array_helpers.h"
#include "tests/commands/system_commands_support.h"
#include "tools/pack/pack_writer.h"

namespace {

using systemtest::Int;
using systemtest::kCapture;
using systemtest::kPushIntRef;
using systemtest::Op;
using systemtest::Str;
using systemtest::SystemHarness;
namespace headless = platform::window::headless;

// Returns the code of an IException thrown by run, or 0 when run comes back normally. An exception
// of another type passes through.
std::uint32_t CaughtServiceCode(const std::function<void()>& run) {
    try {
        run();
    } catch (const IException& e) {
        return e.GetCode();
    }
    return 0;
}

// Sets an environment variable for the object's life and restores the former state afterwards. The
// optional tells a variable that was unset, and must be removed again, from one that held an empty
// text.
class ServiceEnv {
public:
    ServiceEnv(const char* name, const std::string& value) : m_name(name) {
        // The old text is copied before setenv runs, because the pointer from getenv may no longer
        // be valid once the variable changes.
        if (const char* old = std::getenv(name))
            m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ServiceEnv() {
        if (m_old)
            setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

class SystemServicesTest : public SystemHarness {
protected:
    std::string Path(const std::string& name) const { return (m_dir / name).string(); }
    void WriteBytes(const std::string& name, const std::string& bytes) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a script looks for it.
        std::ofstream(m_dir / name, std::ios::binary) << bytes;
    }
    std::string ReadBytes(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Writes a pack with a single entry. A failed ASSERT ends this helper alone; the calling test
    // still runs on with the failure recorded.
    void WritePackFile(const std::string& name, const std::string& entry, const std::string& bytes,
                       std::uint32_t method) {
        std::string error;
        pack_tool::PackEntryInput input;
        input.name = entry;
        input.data.assign(bytes.begin(), bytes.end());
        input.method = method;
        ASSERT_TRUE(pack_tool::WritePack(Path(name), {input}, {}, error)) << error;
    }
};

TEST_F(SystemServicesTest, FilesOnDiskAndInPacksExistHaveSizesAndCopyOut) {
    const std::string packed(3000, 'p');
    WriteBytes("loose.bin", "12345");
    std::filesystem::create_directories(m_dir / "folder");
    WritePackFile("arc.pcf", "inner.txt", packed, 0);
    // The numbers at the line ends are indexes into m_seen, one per kCapture. Steps 3 and 5 reach
    // into arc.pcf through the path arc/inner.txt before it is mounted. Steps 8 and 9 use the
    // mount name from step 7, so they must stay between the mount and the unmount.
    Run(Str("sr8", Path("loose.bin")) + Op("OPSYSTEM_ISEXISTSFILE") + kCapture +                            // 0
        Str("sr8", Path("folder")) + Op("OPSYSTEM_ISEXISTSFILE") + kCapture +                               // 1
        Str("sr8", Path("nothing")) + Op("OPSYSTEM_ISEXISTSFILE") + kCapture +                              // 2
        Str("sr8", Path("arc/inner.txt")) + Op("OPSYSTEM_ISEXISTSFILEARC") + kCapture +                     // 3
        Str("sr8", Path("arc/missing.txt")) + Op("OPSYSTEM_ISEXISTSFILEARC") + kCapture +                   // 4
        Str("sr8", Path("arc/inner.txt")) + Op("OPSYSTEM_GETFILESIZE") + kCapture +                         // 5
        Str("sr8", Path("nothing")) + Op("OPSYSTEM_GETFILESIZE") + kCapture +                               // 6
        Str("sr8", Path("arc.pcf")) + Str("sr7", "mnt") + Op("OPSYSTEM_MOUNTARCHIVE") + kCapture +          // 7
        Str("sr8", Path("copied.bin")) + Str("sr7", "mnt/inner.txt") + Op("OPSYSTEM_COPYFILE") + kCapture + // 8
        Str("sr8", Path("copy2.bin")) + Str("sr7", "mnt/none.txt") + Op("OPSYSTEM_COPYFILE") + kCapture +   // 9
        Str("sr8", Path("arc.pcf")) + Op("OPSYSTEM_UNMOUNTARCHIVE") + kCapture +                            // 10
        Str("sr8", Path("arc.pcf")) + Op("OPSYSTEM_UNMOUNTARCHIVE") + kCapture);                            // 11
    ASSERT_EQ(m_seen.size(), 12u) << DumpLines();
    // A file and a folder both answer 1. A missing file has size -1, which keeps it apart from an
    // empty one. The last pair is 1, then 0, because the second unmount finds nothing left to
    // unmount.
    const std::vector<std::int64_t> expected = {1, 1, 0, 1, 0, 3000, -1, 1, 1, 0, 1, 0};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(m_seen[i].ir1, expected[i]) << i;
    EXPECT_EQ(ReadBytes(m_dir / "copied.bin"), packed);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "copy2.bin"));
    EXPECT_TRUE(HasLine(u"size = 0")) << DumpLines();
    EXPECT_TRUE(HasLine(u"ファイル[mnt/none.txt]を読み取り専用で開くことができません。")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Copy file[mnt/inner.txt] to file[")) << DumpLines();
}

TEST_F(SystemServicesTest, ACopyWhoseWritesFailAnswersZero) {
    // The disk fills after the first thousand bytes: the copy is short.
    WriteBytes("loose.bin", std::string(5000, 'x'));
    // The limit is set through a free function and would outlast the test, so the destructor
    // resets it to -1 however the block is left.
    struct Budget {
        Budget() { platform::os::SetWriteByteBudget(1000); }
        ~Budget() { platform::os::SetWriteByteBudget(-1); }
    };
    {
        Budget budget;
        Run(Str("sr8", Path("copy.bin")) + Str("sr7", Path("loose.bin")) + Op("OPSYSTEM_COPYFILE") + kCapture);
    }
    ASSERT_EQ(m_seen.size(), 1u) << DumpLines();
    EXPECT_EQ(m_seen[0].ir1, 0) << DumpLines();
}

TEST_F(SystemServicesTest, ACopyOntoItsOwnSourceKeepsTheFile) {
    WriteBytes("self.bin", std::string(3000, 'y'));
    // A copy that opened the destination for writing first would truncate the very bytes it is
    // about to read. The content is what counts here; the command's answer is left open.
    Run(Str("sr8", Path("self.bin")) + Str("sr7", Path("self.bin")) + Op("OPSYSTEM_COPYFILE") + kCapture);
    ASSERT_EQ(m_seen.size(), 1u) << DumpLines();
    EXPECT_EQ(ReadBytes(m_dir / "self.bin"), std::string(3000, 'y'));
}

TEST_F(SystemServicesTest, MountWithAKeyKeepsTheKeyOutOfTheTrace) {
    WritePackFile("keyed.pcf", "a.txt", "abc", 0);
    // The operands are pushed as key, mount name, path, so the path is on top of the stack when
    // the command runs.
    Run("  OP_PUSH_STR \"SecretPackKey\"\n  OP_PUSH_STR \"kmnt\"\n  OP_PUSH_STR \"" + Path("keyed.pcf") + "\"\n" +
        Op("OPSYSTEM_MOUNTARCHIVEEX") + kCapture);
    ASSERT_EQ(m_seen.size(), 1u) << DumpLines();
    // Proves that the mount was traced at all; without it, the check for the absent key would also
    // pass on an empty trace.
    EXPECT_TRUE(HasLine(u"Mount archive file.")) << DumpLines();
    EXPECT_FALSE(HasLine(u"SecretPackKey")) << DumpLines();
}

TEST_F(SystemServicesTest, IniValuesAndTheLineForAMissingKey) {
    WriteBytes("game.ini", "[Sec]\r\nKey=ValueHere\r\n");
    // Three lookups: a key that exists, a missing key, and a missing file. The second sets no sr8
    // and relies on the path still being there after the first command.
    Run("  OP_PUSH_STR \"Key\"\n  OP_PUSH_STR \"Sec\"\n" + Str("sr8", Path("game.ini")) + Op("OPSYSTEM_GETINISETTING") +
        kCapture + "  OP_PUSH_STR \"Nope\"\n  OP_PUSH_STR \"Sec\"\n" + Op("OPSYSTEM_GETINISETTING") + kCapture +
        "  OP_PUSH_STR \"Key\"\n  OP_PUSH_STR \"Sec\"\n" + Str("sr8", Path("none.ini")) + Op("OPSYSTEM_GETINISETTING") +
        kCapture);
    ASSERT_EQ(m_seen.size(), 3u) << DumpLines();
    EXPECT_EQ(m_seen[0].sr1, u"ValueHere");
    EXPECT_EQ(m_seen[1].sr1, u"");
    EXPECT_EQ(m_seen[2].sr1, u"");
    EXPECT_TRUE(HasLine(u"キー[Nope]がセクション[Sec]に存在しません。")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Get ini file[")) << DumpLines();
}

TEST_F(SystemServicesTest, RegistryRoundTripStaysBelowTheGameKey) {
    const std::filesystem::path config = m_dir / "config";
    std::filesystem::create_directories(config);
    // Must be set before Run and outlive it, so that registry values are stored below the test's
    // own folder and not in the user's configuration.
    ServiceEnv env("XDG_CONFIG_HOME", config.string());
    // A GET directly after a SET takes sr8 and sr7 over from it, so the first one asks for
    // [Save](Name). The last pair uses a key that tries to climb three levels up.
    Run("  OP_PUSH_STR \"Alice\"\n" + Str("sr8", "Save") + Str("sr7", "Name") + Op("OPSYSTEM_SETREGISTORY") + kCapture +
            Op("OPSYSTEM_GETREGISTORY") + kCapture + Str("sr7", "Other") + Op("OPSYSTEM_GETREGISTORY") + kCapture +
            "  OP_PUSH_STR \"out\"\n" + Str("sr8", "..\\\\..\\\\..\\\\escape") + Str("sr7", "V") +
            Op("OPSYSTEM_SETREGISTORY") + kCapture + Op("OPSYSTEM_GETREGISTORY") + kCapture,
        {}, [&] {
            m_context->m_systemSettings = LoadSet(SystemSettingDefs, kSystemSettingEnd, "keyed.ini",
                                                  "[BaseSystem]\nRegistryKey=TestMaker\\TestGame\n");
        });
    ASSERT_EQ(m_seen.size(), 5u) << DumpLines();
    std::u16string gameKey;
    // The folder checks below mean something only if the settings put in by the callback took
    // effect, so the game's key is confirmed first.
    m_context->m_systemSettings->GetItemText(system_setting::RegistryKey, gameKey);
    EXPECT_EQ(gameKey, u"TestMaker\\TestGame");
    EXPECT_EQ(m_seen[0].ir1, 1);
    EXPECT_EQ(m_seen[1].sr1, u"Alice") << DumpLines();
    EXPECT_EQ(m_seen[2].sr1, u"");
    EXPECT_TRUE(HasLine(u"レジストリキー[Save](Other)が見つかりません。")) << DumpLines();
    EXPECT_EQ(m_seen[4].sr1, u"out");
    // Everything written lies below the game's key.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir)) {
        if (!entry.is_regular_file())
            continue;
        const std::string path = entry.path().string();
        // rfind at position 0 is a prefix test: files outside the config folder are passed over,
        // and those inside must have the game's key in their path.
        if (path.rfind(config.string(), 0) == 0) {
            EXPECT_NE(path.find("TestGame"), std::string::npos) << path;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir / "escape"));
    EXPECT_FALSE(std::filesystem::exists(config / "escape"));
}

TEST_F(SystemServicesTest, ClipboardTextRoundTrip) {
    Run(Str("sr8", "コピー text") + Op("OPSYSTEM_SETCLIPBOARD") + kCapture + Op("OPSYSTEM_GETCLIPBOARD") + kCapture);
    ASSERT_EQ(m_seen.size(), 2u) << DumpLines();
    EXPECT_EQ(m_seen[0].ir1, 1);
    EXPECT_EQ(m_seen[1].sr1, u"コピー text");
    EXPECT_EQ(platform::window::GetClipboardText(), u"コピー text");
}

TEST_F(SystemServicesTest, FontsFillAStringArrayAndRefuseAnIntegerArray) {
    Run("  OP_PUSH_INT 0\n" + std::string(systemtest::kPushStrArrayRef) + Op("OPSYSTEM_ENUMFONTS") + kCapture);
    ASSERT_EQ(m_seen.size(), 1u) << DumpLines();
    EXPECT_EQ(m_seen[0].ir1, 1);
    const variable* array = Slot(0);
    ASSERT_NE(array, nullptr);
    const std::uint32_t count = array->GetLength();
    EXPECT_TRUE(HasLine(u"Enumerate installed font name. size[" + systemtest::Wide(std::to_string(count)) + u"]"))
        << DumpLines();
    if (count == 0)
        GTEST_SKIP() << "no installed faces";
    // The second Run gets a fresh harness, and the framework's own TearDown later pairs with this
    // SetUp. The array pointer belongs to the first run and is not used past this point.
    TearDown();
    SetUp();
    EXPECT_EQ(CaughtServiceCode([&] {
                  Run("  OP_PUSH_INT 0\n" + std::string(systemtest::kPushIntArrayRef) + Op("OPSYSTEM_ENUMFONTS"));
              }),
              0x8F000302u);
}

TEST_F(SystemServicesTest, VersionGameTextsAndCaption) {
    resources::RegisterBuiltinStrings();
    commandtest::HarnessOptions options;
    options.system = "[GameSystem]\nTitle=SampleTitle\nVersion=0.9\nCopyright=(c) nobody\n";
    // The raw 0xB6 instruction runs between setting and resetting the caption. At the end the
    // window shows the title again, so Caption X can be seen only in m_titles.
    Run(std::string(kPushIntRef) + Op("OPSYSTEM_GETSYSTEMVERSION") + kCapture + Int("ir8", 1) +
            Op("OPSYSTEM_GETGAMEINFORMATION") + kCapture + Int("ir8", 2) + Op("OPSYSTEM_GETGAMEINFORMATION") +
            kCapture + Int("ir8", 7) + Op("OPSYSTEM_GETGAMEINFORMATION") + kCapture + Str("sr8", "Caption X") +
            Op("OPSYSTEM_SETCAPTION") + "  .byte 0xB6, 0x16\n" + Op("OPSYSTEM_RESETCAPTION"),
        options);
    ASSERT_EQ(m_seen.size(), 4u) << DumpLines();
    EXPECT_EQ(m_seen[0].ir1, 0);
    // The first number is in the low 32 bits, the second in the high 32: 1 | 2 << 32 is
    // 8589934593. The 64-bit type is needed because shifting a 32-bit int by 32 is undefined.
    EXPECT_EQ(Slot(0)->GetInteger(), 1 | (std::int64_t{2} << 32));
    EXPECT_TRUE(HasLine(u"Get system version. version[1.2.0]")) << DumpLines();
    EXPECT_EQ(m_seen[1].sr1, u"SampleTitle");
    EXPECT_EQ(m_seen[2].sr1, u"0.9");
    EXPECT_EQ(m_seen[3].sr1, u"");
    EXPECT_EQ(m_titles, (std::vector<std::u16string>{u"Caption X"}));
    EXPECT_EQ(headless::Window().title, u"SampleTitle");
}

TEST_F(SystemServicesTest, FullScreenTogglesPostOneDisplayMessageEach) {
    // 0x100000000 has its low 32 bits clear, so a command that cut ir8 down to 32 bits would read
    // it as 0 and leave full screen.
    Run(Op("OPSYSTEM_SWITCHSCREEN") + Op("OPSYSTEM_ISFULLSCREEN") + kCapture + Int("ir8", 0x100000000) +
        Op("OPSYSTEM_SETFULLSCREEN") + Op("OPSYSTEM_ISFULLSCREEN") + kCapture + Int("ir8", 0) +
        Op("OPSYSTEM_SETFULLSCREEN") + Op("OPSYSTEM_ISFULLSCREEN") + kCapture);
    ASSERT_EQ(m_seen.size(), 3u) << DumpLines();
    EXPECT_EQ(m_seen[0].ir1, 1);
    EXPECT_EQ(m_seen[1].ir1, 1) << "all 64 bits are tested";
    EXPECT_EQ(m_seen[2].ir1, 0);
    // The second command posts a message too, although the mode was already full screen.
    EXPECT_EQ(PostedMessages(), (std::vector<std::uint32_t>{0x8081, 0x8081, 0x8081}));
    EXPECT_TRUE(HasLine(u"Switch screen mode. [false] -> [true]")) << DumpLines();
}

TEST_F(SystemServicesTest, SizesPackWidthLowAndHeightHigh) {
    Run(Op("OPSYSTEM_GETDRAWSIZE") + kCapture + Op("OPSYSTEM_GETWINDOWSIZE") + kCapture);
    ASSERT_EQ(m_seen.size(), 2u) << DumpLines();
    // With width 64 and height 48 the packed value is 64 | 48 << 32, which is 206158430272.
    EXPECT_EQ(m_seen[0].ir1, kWidth | (std::int64_t{kHeight} << 32));
    EXPECT_EQ(m_seen[1].ir1, kWidth | (std::int64_t{kHeight} << 32));
    EXPECT_TRUE(HasLine(u"Get draw screen size. width[64] height[48]")) << DumpLines();
}

} // namespace
