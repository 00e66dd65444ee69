// Script preparation against the real network script source and a routed
// HTTP server on 127.0.0.1: the list is fetched, the source gets ready, a
// signed scene script is prepared, fetched, run, expired and fetched again,
// and a script the server does not have shows its code in the trace.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/system/library.h"
#include "network/http/http_client.h"
#include "network/scripts/net_script_codes.h"
#include "network/scripts/network_script_source.h"
#include "tests/commands/system_commands_support.h"
#include "tests/crypto/pubkey/test_random.h"
#include "tests/network/scripts/source_fixture.h"
#include "tools/script_asm/assembled_build.h"
#include "tools/script_asm/script_asm.h"
#include "tools/script_builder/script_builder.h"

namespace {

using systemtest::kCapture;
using systemtest::Op;
using systemtest::Str;
using systemtest::SystemHarness;

constexpr const char* kPrepWait = "  .byte 0xB6, 0x17\n";

// Polls until done() holds; false after ten seconds.
template <class Done> bool PrepWaitUntil(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class NetworkPreparationTest : public SystemHarness {
protected:
    std::string WritePrepFile(const std::string& name, const std::string& text) {
        const std::filesystem::path path = m_dir / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    // A scene script signed with the key whose public half the source reads.
    std::string SignedSceneScript(const std::string& source) {
        ScriptAsmOptions asmOptions;
        asmOptions.table = &GetSceneOpcodeTable();
        const ScriptAsmOutput assembled = AssembleScript(source, asmOptions);
        ScriptBuildOptions options;
        options.privateKeyBlock = netscrtest::SigningKey().privateBlock;
        options.random = &m_signRandom;
        std::vector<unsigned char> file;
        std::string error;
        EXPECT_TRUE(BuildScriptFile(ToBuildInput(assembled), options, file, error)) << error;
        return std::string(file.begin(), file.end());
    }

    // The system lines that point the scene at the server.
    std::string NetLines(std::uint16_t port) {
        const std::string key = WritePrepFile("public.key", netscrtest::SigningKey().publicBlock);
        const std::string net =
            WritePrepFile("net.ini", "[ScriptInfo]\nFileExtension=.nspt\nSignKeyFile=" + key +
                                         "\n[ServerList]\nHostName=127.0.0.1\nPortNum=" + std::to_string(port) +
                                         "\nFilePath=/list/@f\n");
        return "[SettingFileName]\nNetScriptConfigFile=" + net + "\n";
    }

    // The harness skips the device step, which makes the HTTP client when a
    // network configuration is named.
    void BeforeScene() override {
        m_context->m_winsock.Reset(new CWinsockLibrary(2));
        ASSERT_TRUE(m_context->m_winsock->IsUsable());
        m_context->m_httpClient.Reset(new CHttpClient(&m_context->m_winsock->functions));
    }

    CNetworkScriptSource& Source() { return *Process().GetNetworkScriptSource(); }

    TestRandom m_signRandom{4242};
};

TEST_F(NetworkPreparationTest, ListScriptsAnd404ThroughTheRealSource) {
    using namespace net_script_code;
    netscrtest::RoutedServer server;
    // The list comes late enough for the first commands to see it pending,
    // even on a loaded machine.
    server.Route(
        "/list/serverlist.xml",
        {nettest::Pause(1000), nettest::Send(netscrtest::HttpReply(
                                   200, netscrtest::ServerList({netscrtest::ServerEntry(server.Port(), "s", 1)})))});
    server.Route("/s/serverinfo.xml", netscrtest::HttpReply(200, netscrtest::ServerInfo("active", "s/scripts")));
    server.Route("/s/scripts/remote.nspt",
                 {nettest::Pause(1000), nettest::Send(netscrtest::HttpReply(
                                            200, SignedSceneScript("entry:\n" + Str("sr8", "ran the fetched script") +
                                                                   Op("OPDEBUG_DEBUGMSG") + Op("OP_RETURN"))))});
    // "/s/scripts/missing.nspt" has no route: the server answers 404.

    int waits = 0;
    bool waited = true;
    commandtest::HarnessOptions options;
    options.system = NetLines(server.Port());
    const std::string remote = Str("sr8", "remote.nspt");
    const std::string missing = Str("sr8", "missing.nspt");
    try {
        Run(Op("OPSYSTEM_READYTOLOAD") + kCapture +                             // 0 list pending
                Op("OPSYSTEM_ISREADYTOLOAD") + kCapture +                       // 1 not yet
                kPrepWait +                                                     // until ready
                Op("OPSYSTEM_ISREADYTOLOAD") + kCapture +                       // 2
                Op("OPSYSTEM_READYTOLOAD") + kCapture +                         // 3 ready: 0
                remote + Op("OPSYSTEM_PREPARESCRIPT") + kCapture +              // 4 being fetched
                Op("OPSYSTEM_ISPREPARESCRIPT") + kCapture +                     // 5 not yet
                kPrepWait +                                                     // until fetched
                Op("OPSYSTEM_ISPREPARESCRIPT") + kCapture +                     // 6
                Op("OPSYSTEM_PREPARESCRIPT") + kCapture +                       // 7 cached: 0
                missing + Op("OPSYSTEM_PREPARESCRIPT") + kCapture + kPrepWait + // 8
                Op("OPSYSTEM_ISPREPARESCRIPT") + kCapture +                     // 9 404
                "  OP_CALL_FILENAME \"remote.nspt\", \"entry\"\n" + remote +    //
                Op("OPSYSTEM_EXPIRESCRIPT") + kCapture +                        // 10
                Op("OPSYSTEM_ISPREPARESCRIPT") + kCapture +                     // 11 forgotten
                Op("OPSYSTEM_EXPIRESCRIPT") + kCapture +                        // 12 nothing to forget
                "  OP_CALL_FILENAME \"remote.nspt\", \"entry\"\n",              // fetched again
            options, [&] {
                ASSERT_NE(Process().GetNetworkScriptSource(), nullptr);
                m_onStep = [&] {
                    CNetworkScriptSource& source = Source();
                    switch (waits++) {
                    case 0:
                        waited = waited && PrepWaitUntil([&] { return source.GetResult() == 0; });
                        break;
                    case 1:
                        waited = waited && PrepWaitUntil([&] { return source.GetLoadState(u"remote.nspt") == 0; });
                        break;
                    default:
                        waited =
                            waited && PrepWaitUntil([&] { return source.GetLoadState(u"missing.nspt") != kNotReady; });
                        break;
                    }
                };
            });
        Step(2);
    } catch (const IException& e) {
        // A failed load into the fetched script ends the frame with its error.
        const std::u16string text = e.GetMessage() != nullptr ? e.GetMessage() : u"";
        ADD_FAILURE() << "code 0x" << std::hex << e.GetCode() << " " << std::string(text.begin(), text.end()) << "\n"
                      << DumpLines();
    }
    EXPECT_TRUE(waited);
    EXPECT_EQ(waits, 3);
    ASSERT_EQ(m_seen.size(), 13u) << DumpLines();
    EXPECT_EQ(m_seen[0].ir1, kListPending) << "sign-extended";
    EXPECT_EQ(m_seen[1].ir1, 0);
    EXPECT_EQ(m_seen[2].ir1, 1);
    EXPECT_EQ(m_seen[3].ir1, 0);
    EXPECT_EQ(m_seen[4].ir1, 1) << "being fetched";
    EXPECT_EQ(m_seen[5].ir1, 0);
    EXPECT_EQ(m_seen[6].ir1, 1);
    EXPECT_EQ(m_seen[7].ir1, 0);
    EXPECT_TRUE(m_seen[8].ir1 == 1 || m_seen[8].ir1 == kScriptNotFound) << m_seen[8].ir1;
    EXPECT_EQ(m_seen[9].ir1, 0);
    EXPECT_EQ(m_seen[10].ir1, 1);
    EXPECT_EQ(m_seen[11].ir1, 0);
    EXPECT_EQ(m_seen[12].ir1, 0);

    EXPECT_TRUE(HasLine(u"Ready to load script. code[0x8f000506]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Ready to load script. code[0x00000000]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Is ready to load script ? code[0x00000000(true)]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Prepare script. file[remote.nspt] code[0x00000001]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Do script [remote.nspt] prepared ? true (code[0x00000000])")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Do script [missing.nspt] prepared ? false (code[0x8f000527])")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Expire script cache. file[remote.nspt] code[0x00000000]")) << DumpLines();
    EXPECT_EQ(CountLines(u"ran the fetched script"), 2) << DumpLines();

    // One list, one search; the expired script was fetched a second time.
    EXPECT_EQ(server.CountOf("/list/serverlist.xml"), 1u);
    EXPECT_EQ(server.CountOf("/s/serverinfo.xml"), 1u);
    EXPECT_EQ(server.CountOf("/s/scripts/remote.nspt"), 2u);
    EXPECT_EQ(server.CountOf("/s/scripts/missing.nspt"), 1u);
}

} // namespace
