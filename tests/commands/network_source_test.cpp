// The network script source joins the scene script process's loader only
// when its settings file and public key were read; without them scripts
// still load from the script folder.

#include <algorithm>
#include <fstream>

#include "core/debug/problem_report.h"
#include "crypto/pubkey/ecdsa_key.h"
#include "network/scripts/network_script_source.h"
#include "tests/commands/support/command_harness.h"
#include "tests/crypto/pubkey/test_random.h"
#include "tools/msgcrypt/msgcrypt_writer.h"

namespace {

using commandtest::CommandHarness;
using commandtest::HarnessOptions;

// Starts scenes with different network settings and checks whether the script process ends up with
// a network source, and what a script sees when it has none. Settings and key files are written to
// the harness folder first, because the scene reads their paths from its system settings as it
// starts. StartWith also checks that a folder script still loads, so tests that use it cover both
// loading paths.
class NetworkSourceTest : public CommandHarness {
protected:
    // Binary mode writes the text unchanged on each platform, and the temporary stream closes
    // before the path is returned.
    std::string WriteFile(const std::string& name, const std::string& text) {
        const std::filesystem::path path = m_dir / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    std::string PublicKeyFile() {
        // The fixed seed gives the same key on each run. It is declared before the key, which
        // holds a pointer to it, so it is destroyed after the key.
        TestRandom random(77);
        CMsgCryptEcdsaKey key;
        key.SetRandom(&random);
        // EXPECT is used because ASSERT cannot return from a function that gives a value.
        EXPECT_EQ(key.Generate(4), MSGCRYPT_OK);
        std::string block;
        EXPECT_EQ(WriteMsgCryptKeyBlock(block, key, false, 1000), MSGCRYPT_OK);
        return WriteFile("public.key", block);
    }
    // Starts a scene whose script greets, with the system lines given.
    void StartWith(const std::string& settingFileLines) {
        HarnessOptions options;
        // Empty lines leave just the section heading, which is the case with no network setting.
        options.system = "[SettingFileName]\n" + settingFileLines;
        StartScene("  OP_MOV_SRCVAR sr8, \"loaded from the folder\"\n  OPDEBUG_DEBUGMSG\n  OP_END\n", options);
        Step();
        EXPECT_TRUE(HasLine(u"loaded from the folder")) << DumpLines();
    }
};

TEST_F(NetworkSourceTest, WithoutItsConfigurationThereIsNoNetworkSource) {
    // Each case gets one stage further: no setting, a setting that names an absent file, and a
    // settings file that names an absent key. fileWritten counts only when settingGiven is true.
    struct Case {
        const char* what;
        bool settingGiven;
        bool fileWritten; // with a key file that does not exist
    };
    for (const Case& c :
         {Case{"no setting", false, false}, Case{"missing file", true, false}, Case{"no key", true, true}}) {
        SCOPED_TRACE(c.what);
        std::string lines;
        if (c.settingGiven) {
            const std::string net =
                c.fileWritten
                    ? WriteFile("net.ini", "[ScriptInfo]\nSignKeyFile=" + (m_dir / "absent.key").string() + "\n")
                    : (m_dir / "absent.ini").string();
            lines = "NetScriptConfigFile=" + net + "\n";
        }
        StartWith(lines);
        EXPECT_EQ(Process().GetNetworkScriptSource(), nullptr);
        // Each case needs a fresh harness. The SetUp after the last one leaves a fixture for the
        // framework's own TearDown to close.
        TearDown();
        SetUp();
    }
}

TEST_F(NetworkSourceTest, ANetworkScriptWithoutItsKeyFailsWithThatCause) {
    const std::string key = (m_dir / "absent.key").string();
    const std::string net = WriteFile("net.ini", "[ScriptInfo]\nFileExtension=.nspt\nSignKeyFile=" + key +
                                                     "\n[ServerList]\nHostName=127.0.0.1\nPortNum=9\n");
    HarnessOptions options;
    options.system = "[SettingFileName]\nNetScriptConfigFile=" + net + "\n";
    // The called name ends in the extension set in net.ini, so it is a network script and cannot
    // be found as a folder one.
    StartScene("  OP_CALL_FILENAME \"remote.nspt\", \"entry\"\n  OP_END\n", options);
    // Stays 0 if nothing is thrown, so the check on the code also proves that the call failed.
    std::uint32_t code = 0;
    std::u16string message;
    try {
        Step();
    } catch (const IException& e) {
        code = e.GetCode();
        // The text is copied because the exception is gone after the handler. A null message
        // becomes empty, as a string cannot be built from a null pointer.
        message = e.GetMessage() != nullptr ? e.GetMessage() : u"";
    }
    EXPECT_EQ(code, 0x8F000503u) << DumpLines();
    EXPECT_NE(message.find(u"ネットワーク公開鍵ファイルを読み込むことが出来ません。"), std::u16string::npos);
    const std::vector<std::u16string> told = ReportedProblems();
    // One reported line must hold both the key's file name and the code; finding them in separate
    // lines is not enough.
    EXPECT_TRUE(std::any_of(told.begin(), told.end(), [&](const std::u16string& line) {
        return line.find(u"absent.key") != std::u16string::npos && line.find(u"0x8f000503") != std::u16string::npos;
    }));
}

TEST_F(NetworkSourceTest, WithSettingsAndKeyTheSourceJoinsTheLoader) {
    const std::string net = WriteFile("net.ini", "[ScriptInfo]\nFileExtension=.nspt\nSignKeyFile=" + PublicKeyFile() +
                                                     "\n[ServerList]\nHostName=127.0.0.1\nPortNum=9\n");
    StartWith("NetScriptConfigFile=" + net + "\n");
    CNetworkScriptSource* source = Process().GetNetworkScriptSource();
    ASSERT_NE(source, nullptr);
    EXPECT_NE(source->IsEnabled(), 0u);
    // The loader asks it for names with the network extension only.
    EXPECT_NE(source->Accepts(u"remote.nspt"), 0u);
    // Folder scripts must be refused here, so that the network source does not claim names with
    // another extension.
    EXPECT_EQ(source->Accepts(u"main.spt"), 0u);
}

} // namespace
