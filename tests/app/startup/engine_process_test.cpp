// The built engine as a process of its own on a small game: real SIGTERM and
// SIGINT end it through the orderly exit, and a run that ends through a
// fatal error ends with a non-zero exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/hub/interface_hub.h"
#include "app/settings/setting_tables.h"
#include "app/settings/user_settings.h"
#include "app/window/process_entry.h"
#include "commands/opcodes/scene_opcode_table.h"
#include "files/archive/memory_archive.h"
#include "platform/text/utf8.h"
#include "platform/window/headless.h"
#include "state/status/status_file_manager.h"
#include "tests/app/startup/application_test_support.h"
#include "tests/app/startup/fault_seed.h"
#include "tests/common/child_process.h"
#include "tools/script_asm/assembled_build.h"

namespace {

using namespace startup_test;
using namespace std::chrono_literals;

// Bounds on the waits for the child: it needs well under a second, a
// sanitizer build on a loaded machine a few.
constexpr auto kChildStartBound = 60s;
constexpr auto kChildEndBound = 60s;

// Saves once, so the test sees the game running, then idles until closed.
constexpr char kReadyScript[] = "OPSTATUS_STORELOCALSTATUS\n"
                                "OP_MOV_SRCVAR sr8, \"ready.dat\"\n"
                                "OP_MOV_SRCVAR sr7, \"ready\"\n"
                                "OPSTATUS_SAVESTATUS\n"
                                "OP_MOV_SRCVAR sr8, \"ready\"\n"
                                "OPDEBUG_DEBUGMSG\n"
                                "OP_END\n";

// Fixture for tests that run the engine as a child. A test writes its script, calls StartEngine,
// waits with WaitForReady or with the child's own Wait, then judges the exit status, the captured
// output and the files in the user folder. The child is judged only from outside, so whatever a
// former round left on disk has to be removed before the next start.
class EngineProcessTest : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        IniText system = DefaultSystemIni();
        // Debug mode takes a switch on both sides: the system file permits it here and init.ini
        // turns it on below. RunLog depends on both, as debug.log is the file most tests read
        // their evidence from.
        system.Set("BaseSystem", "ScriptDirectory", (m_game / "script").string())
            .Set("SystemDebug", "PermitDebugMode", "1")
            .Set("SystemDebug", "DebugLogLevel", "2");
        WriteSystemIni(system);
        WriteFile(m_game / "init.ini", "[DebugStatus]\r\nEnableDebugMode=1\r\n");
    }

    // A new child each time; the one before is over or is killed now.
    bool StartEngine(std::vector<std::string> arguments = {}) {
        // The backend option goes in front, so callers pass only what is special to their run,
        // such as a frame limit.
        arguments.insert(arguments.begin(), "--backend=headless");
        // The new object is built first and the assignment then destroys the old one, so a child
        // left from an earlier round is gone before Start runs and cannot write into the same
        // folders.
        m_engine = std::make_unique<testcommon::ChildProcess>();
        // The macro is a string literal that the compiler joins to the option name, which makes
        // one environment entry. Output reads back the file named here.
        return m_engine->Start(ENGINE_PATH, arguments, m_game / "engine.out",
                               {"LSAN_OPTIONS=suppressions=" ENGINE_LSAN_SUPPRESSIONS});
    }

    // Worked out on each call and not created here. Tests that need the folder before the engine
    // has run, such as those that mount over it, must create it themselves.
    fs::path SaveFolder() const { return DefaultUserFolder() / "save"; }

    // True once the game's script has saved, or false when the child ended
    // (or the bound passed) first.
    bool WaitForReady() {
        // The steady clock only moves forward, so a change of the system time can neither shorten
        // nor stretch the wait.
        const auto until = std::chrono::steady_clock::now() + kChildStartBound;
        while (std::chrono::steady_clock::now() < until) {
            // Both files are needed. The script's save makes ready.dat, but callers read
            // global.dat right afterwards to compare it with the one the exit writes, and it may
            // appear later than the slot.
            if (fs::exists(SaveFolder() / "ready.dat") && fs::exists(SaveFolder() / "global.dat"))
                return true;
            // A child that has ended will not save any more, so a failed start is reported within
            // milliseconds and does not use up the whole bound.
            if (m_engine->Poll())
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // The play time a global status file holds, or -1 when it does not load.
    std::int64_t StoredPlayTime(const fs::path& file) {
        // Reads the file in the test's own process with the engine's own classes. The identity and
        // the folder are set before the first file is asked for.
        CStatusFileManager files;
        files.SetGameIdentity(u"SAMPLE-KEY");
        // The folder is passed in the engine's text form with a closing backslash and the file
        // name goes separately, so the path is split here.
        files.SetFolder(Engine(file.parent_path()) + u"\\");
        const std::u16string name = Engine(file.filename());
        CMemoryArchive archive;
        archive.SetMode(0);
        // The two calls report success differently: IsValidFile answers 0 for a good file,
        // LoadStatus answers 1. The || keeps LoadStatus from being tried on a file that failed the
        // first check.
        if (files.IsValidFile(name) != 0 || files.LoadStatus(name, archive.GetBuffer()) != 1)
            return -1;
        CUserSettings settings;
        settings.Load(archive);
        // Starts at the failure value, so a setting that GetInteger does not fill in reads as a
        // failed load. Callers therefore test for 0 or more.
        std::int64_t seconds = -1;
        settings.GetInteger(user_setting::RunTimeSum, seconds);
        return seconds;
    }

    // Reads the file afresh on each call, so a message built while the child still runs shows what
    // it has written up to then. Tests that look for the absence of a text rely on each start
    // beginning this file anew.
    std::string Output() const { return ReadFile(m_game / "engine.out"); }

    // Gives whatever debug.log holds now. Tests that look for a line here in several rounds remove
    // the log before each start, or a line from the round before would pass for this one.
    std::vector<std::string> RunLog() const { return ReadLogLines(DefaultUserFolder() / "debug.log"); }

    // Null until a test has started a child. WaitForReady uses it unchecked, so StartEngine must
    // come first. It is replaced for each start, and the fixture owns the child to the end of the
    // test.
    std::unique_ptr<testcommon::ChildProcess> m_engine;
};

TEST_F(EngineProcessTest, TermAndIntEndTheEngineThroughItsOrderlyExit) {
    WriteScript("main.spt", kReadyScript);
    // Both signals must give the same result. Each round starts from an empty save folder and no
    // log.
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        // WaitForReady only looks for files, so saves from the previous round would make it return
        // before this child's script has run.
        fs::remove_all(SaveFolder());
        fs::remove(DefaultUserFolder() / "debug.log");
        ASSERT_TRUE(StartEngine());
        ASSERT_TRUE(WaitForReady()) << Output();
        // Taken before the signal goes out. The script has saved once and then idles, so a
        // difference found later comes from the exit.
        const std::string before = ReadFile(SaveFolder() / "global.dat");
        ASSERT_TRUE(m_engine->Signal(signal));
        // An empty result means the bound passed with the child still running. A value is the raw
        // wait status, which the checks below take apart.
        const std::optional<int> status = m_engine->Wait(kChildEndBound);
        ASSERT_TRUE(status.has_value()) << "still running after the signal";
        // Death by the signal's default action is not an exit with 0, so this also shows that the
        // engine handled the signal and left by itself.
        EXPECT_TRUE(testcommon::ExitedWith(*status, 0)) << "status " << *status << "\n" << Output();
        // The exit stored the global status again: a new file (a new key), whole.
        const std::string after = ReadFile(SaveFolder() / "global.dat");
        // Compared inside EXPECT_TRUE, so a failure does not print two binary files, as EXPECT_NE
        // would.
        EXPECT_TRUE(after != before);
        EXPECT_GE(StoredPlayTime(SaveFolder() / "global.dat"), 0);
        const std::vector<std::string> run = RunLog();
        EXPECT_NE(std::find(run.begin(), run.end(), "Application terminate."), run.end()) << Output();
        // The single-instance socket and lock went with the orderly exit:
        // nothing is left that a next start would have to clear.
        std::vector<std::string> left;
        // Searches below the runtime folder at every depth, so the check does not depend on the
        // socket's name or place.
        for (const auto& e : fs::recursive_directory_iterator(m_runtime))
            if (e.is_socket())
                left.push_back(e.path().string());
        // The message after << is evaluated only when the check fails, and then the list has at
        // least one entry, so front() is not called on an empty vector.
        EXPECT_TRUE(left.empty()) << left.front();
    }
}

// Scripts that never give their frame back: a loop without a wait, an event
// handler whose own command queues the event that calls it, and a loop after
// an exit event is installed. Each saves once first, so the test sees it run.
struct StuckScript {
    // Shown in the trace of a failing round, to tell the scripts apart.
    const char* name;
    std::string source;
    // What the log line begins with that says where the script was (its
    // source line, which the assembler records) when its frame was cut or
    // the engine ended (which comes depends on where the end finds the game
    // thread).
    const char* position;
};

// True when one single line holds the position text and also names main.spt, either as the prefix
// "(main.spt)[" or as "main.spt line " anywhere. For example "(main.spt)[9] > Execute: x" matches
// the position "] > Execute: ", while the same text after another script's name does not. rfind
// with position 0 tests only the start of the line.
bool NamesPosition(const std::vector<std::string>& lines, const std::string& position) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(position) != std::string::npos &&
               (l.rfind("(main.spt)[", 0) == 0 || l.find("main.spt line ") != std::string::npos);
    });
}

// The list is built once and lives until the process ends, so callers may keep pointers to its
// entries, as the signal test does.
const std::vector<StuckScript>& StuckScripts() {
    // Takes the ready script up to its last OP_END and leaves that command out. With it the script
    // would end after saving and never reach the loop or handler appended below.
    static const std::string ready(kReadyScript, std::string(kReadyScript).rfind("OP_END"));
    static const std::vector<StuckScript> scripts = {
        {"a loop without a wait", ready + "OPDEBUG_SETLINENUM 7\nspin:\nOP_JUMP_CODE spin\n", "(main.spt)["},
        {"a handler that queues its own event",
         ready + "OP_PUSH_INT 0\nOP_MOV_SRCVAR sr8, \"handler\"\nOP_MOV_SRCVAR ir8, 0xEE\n"
                 "OPTHREAD_REGISTEVENTHANDLER\nOPTEXT_BEGIN\nOP_MOV_SRCVAR ir8, -1\nOPTHREAD_SLEEP\nOP_END\n"
                 "handler:\nOPDEBUG_SETLINENUM 21\nOPTEXT_BEGIN\nOP_MOV_SRCVAR ir1, 0\nOP_RETURN\n",
         "last line set: main.spt line "},
        {"a loop after an exit event",
         // The exit event comes before the save the test waits for.
         "OP_MOV_SRCVAR sr8, \"OnExit\"\nOPSYSTEM_SETEXITEVENT\n" + ready +
             "OPDEBUG_SETLINENUM 9\nspin:\nOP_JUMP_CODE spin\n",
         "] > Execute: "},
    };
    return scripts;
}

TEST_F(EngineProcessTest, ASignalEndsAScriptThatNeverWaitsInOrderAndNamesWhereItWas) {
    // Pairs of script and signal. Every script gets SIGTERM; the one with an exit event also gets
    // SIGINT, and the plain loop also gets SIGHUP, so that signal's path is covered too. The
    // indexes follow the order of the list in StuckScripts.
    const std::vector<std::pair<const StuckScript*, int>> runs = {{&StuckScripts()[0], SIGTERM},
                                                                  {&StuckScripts()[1], SIGTERM},
                                                                  {&StuckScripts()[2], SIGTERM},
                                                                  {&StuckScripts()[2], SIGINT},
                                                                  {&StuckScripts()[0], SIGHUP}};
    for (const auto& [script, signal] : runs) {
        SCOPED_TRACE(std::string(script->name) + ", signal " + std::to_string(signal));
        fs::remove_all(SaveFolder());
        fs::remove(DefaultUserFolder() / "debug.log");
        // Written before the start in each round, because the script changes from pair to pair.
        WriteScript("main.spt", script->source);
        ASSERT_TRUE(StartEngine());
        ASSERT_TRUE(WaitForReady()) << Output();
        const std::string before = ReadFile(SaveFolder() / "global.dat");
        // Sent only after the save was seen. The script is then in its endless part or about to
        // enter it, and no frame will be handed back for the signal to be noticed in.
        ASSERT_TRUE(m_engine->Signal(signal));
        const std::optional<int> status = m_engine->Wait(kChildEndBound);
        ASSERT_TRUE(status.has_value()) << "still running after the signal";
        EXPECT_TRUE(testcommon::ExitedWith(*status, 0)) << "status " << *status << "\n" << Output();
        EXPECT_TRUE(ReadFile(SaveFolder() / "global.dat") != before) << "the orderly exit stores the global status";
        const std::vector<std::string> run = RunLog();
        EXPECT_NE(std::find(run.begin(), run.end(), "Application terminate."), run.end()) << Output();
        // An orderly end is not enough: the log must also say where the script was, or a game
        // maker could not find the endless loop.
        EXPECT_TRUE(NamesPosition(run, script->position)) << ReadFile(DefaultUserFolder() / "debug.log");
        // No question and no exit event: the signal is the system's.
        EXPECT_EQ(Output().find("[message box]"), std::string::npos) << Output();
    }
}

// The same scripts without a signal. The limit of five frames has to take effect although the
// script never lets its frame finish, so this test waits for the end directly and not for the
// save.
TEST_F(EngineProcessTest, TheFrameLimitEndsAScriptThatNeverWaits) {
    for (const StuckScript& script : StuckScripts()) {
        SCOPED_TRACE(script.name);
        fs::remove_all(SaveFolder());
        fs::remove(DefaultUserFolder() / "debug.log");
        WriteScript("main.spt", script.source);
        ASSERT_TRUE(StartEngine({"--frames=5"}));
        const std::optional<int> status = m_engine->Wait(kChildEndBound);
        ASSERT_TRUE(status.has_value()) << "still running past the frame limit";
        EXPECT_TRUE(testcommon::ExitedWith(*status, 0)) << "status " << *status << "\n" << Output();
        const std::vector<std::string> run = RunLog();
        EXPECT_NE(std::find(run.begin(), run.end(), "Application terminate."), run.end()) << Output();
        // The save folder was emptied before the start, so a global.dat found here was stored by
        // this run.
        EXPECT_TRUE(fs::exists(SaveFolder() / "global.dat"));
    }
}

// The window's close request, in the engine's own process: the question's
// yes ends a script that never waits; a script's exit event takes the request
// instead, and a close signal still ends the game.
TEST_F(EngineProcessTest, TheCloseRequestEndsAScriptThatNeverWaitsOrGoesToItsExitEvent) {
    for (const StuckScript& script : StuckScripts()) {
        SCOPED_TRACE(script.name);
        // Read from the script's text, so a new entry in StuckScripts that installs an exit event
        // is sorted correctly by itself. At present it is true for the third script only.
        const bool exitEvent = script.source.find("OPSYSTEM_SETEXITEVENT") != std::string::npos;
        WriteScript("main.spt", script.source);
        FrameLimitedApplication::Limit() = 0;
        // RunApplication below keeps this thread until the engine ends, so the close request has
        // to come from a second one. It captures locals by reference, which is valid because it is
        // joined before they go out of scope.
        std::thread closer([&] {
            // When the bound passes without a save, the thread goes on and still posts the close,
            // so a script that failed to save does not leave the run without any request to end.
            const auto until = std::chrono::steady_clock::now() + kChildStartBound;
            while (!(fs::exists(SaveFolder() / "ready.dat") && fs::exists(SaveFolder() / "global.dat")) &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(5ms);
            // The window layer's lock, which the window thread's loop takes
            // after start-up: what start-up wrote into the hub is seen here.
            platform::window::GetCursor();
            // Without a hub there is no main window to post to, and the thread simply ends.
            CInterfaceHub* hub = GetInterfaceHub();
            if (hub == nullptr)
                return;
            const platform::window::HWND window = hub->GetMainWindow();
            // The plain request has 0 as its first parameter and leads to the question or to the
            // exit event. The second message differs only in kCloseBySignal, which marks it as the
            // system's close, and it must be posted after the plain one.
            platform::window::PostMessageW(window, platform::window::WM_CLOSE, 0, 0);
            // The exit event took the request: the system's close still ends it.
            if (exitEvent)
                platform::window::PostMessageW(window, platform::window::WM_CLOSE, platform::window::kCloseBySignal, 0);
        });
        const std::int32_t code = RunApplication<FrameLimitedApplication>(0, 0, u"", platform::window::SW_SHOWNORMAL);
        // Needed before closer is destroyed, as destroying a thread that can still be joined ends
        // the whole process. It also makes sure that no message is posted while the fixture is
        // reset below.
        closer.join();
        EXPECT_EQ(code, 0);
        const std::vector<std::string> run = RunLog();
        EXPECT_NE(std::find(run.begin(), run.end(), "Application terminate."), run.end());
        EXPECT_TRUE(NamesPosition(run, script.position));
        // The question appears once for each of the two scripts without an exit event, and not at
        // all for the one that has it.
        EXPECT_EQ(Boxes(u"終了確認").size(), exitEvent ? 0u : 1u);
        // The next run starts as a new process of the engine would.
        TearDown();
        // Restores the folders and settings for the next script. The extra pairs stay balanced:
        // with three scripts the framework's own SetUp and TearDown and the three pairs here make
        // four calls of each.
        SetUp();
    }
}

TEST_F(EngineProcessTest, ARunThatEndsThroughAFatalErrorEndsWithANonZeroStatus) {
    struct Case {
        const char* name;
        // Runs after the script folder was emptied and before the engine starts. It puts in place
        // the one thing that is wrong in this case.
        std::function<void()> prepare;
        const char* stderrText;
    };
    // The case that removes system.ini has to stay last, because the loop restores only the script
    // folder and each later case would miss the file as well. The bytes of the second case are
    // fixed, 4096 equal ones and two more, so every run tests the same input.
    const std::vector<Case> cases = {
        {"no start script", [] {}, "[message box] Throw Exception!"},
        {"a start script of random bytes",
         [this] { WriteFile(m_game / "script" / "main.spt", std::string(4096, '\x5A') + "\x01\x02"); },
         "[message box] Throw Exception!"},
        {"a slot that does not load",
         [this] { WriteScript("main.spt", "OP_MOV_SRCVAR sr8, \"missing.dat\"\nOPSTATUS_LOADSTATUS\nOP_END\n"); },
         "[message box] Throw Exception!"},
        {"no system information file", [this] { fs::remove(m_game / "system.ini"); }, "[message box] 強制終了"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty script folder is itself the first case, and for the others it takes away the
        // script of the case before.
        fs::remove_all(m_game / "script");
        fs::create_directories(m_game / "script");
        c.prepare();
        // The limit is a backstop: an engine that does not notice the error ends after 600 frames
        // with status 0 and fails the check below, and does not run into the wait bound.
        ASSERT_TRUE(StartEngine({"--frames=600"}));
        const std::optional<int> status = m_engine->Wait(kChildEndBound);
        ASSERT_TRUE(status.has_value());
        const std::string output = Output();
        EXPECT_NE(output.find(c.stderrText), std::string::npos) << output;
        // WEXITSTATUS means something only for a process that exited. A crash is an end by a
        // signal and must not count as the engine's own error exit.
        EXPECT_TRUE(WIFEXITED(*status)) << "status " << *status << "\n" << output;
        EXPECT_NE(WEXITSTATUS(*status), 0) << output;
    }
}

// A game maker's mistakes: each ends the run with a box that says what was
// wrong and where (the script, the line and the command, or the file, folder
// or key), and the debug log has the same.
TEST_F(EngineProcessTest, AGameMakersMistakeSaysWhatWasWrongAndWhere) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        // Parts of the message, each of which must be in the output. The first one must also be in
        // a log line, so the list must not be empty.
        std::vector<std::string> boxTexts;
        // Compared with whole log lines, so it has to be given complete, unlike the box texts.
        std::string logLine;
    };
    const std::vector<Case> cases = {
        {"a forgotten stack push",
         [this] { WriteScript("main.spt", "OP_MOV_SRCVAR ir8, 0\nOPSOUND_SOUNDPLAY\nOP_END\n"); },
         {"OPSOUND_SOUNDPLAY: Error! An operand is missing on the stack", "at main.spt line 2, OPSOUND_SOUNDPLAY"},
         "ScriptFile : [main.spt] LineNum : 2"},
        {"a label the called script lacks",
         [this] {
             // The called script exists and has a label, only not the one asked for. That
             // separates this case from the next one, where the file itself is missing.
             WriteScript("other.spt", "start:\nOP_END\n");
             WriteScript("main.spt", "OP_NOP\nOP_JUMP_FILE \"other.spt\", \"nolabel\"\nOP_END\n");
         },
         {"ジャンプラベル[nolabel]", "label [nolabel] is not in script [other.spt]; at main.spt line 2, OP_JUMP_FILE"},
         "(main.spt)[2] > label [nolabel] is not in script [other.spt]"},
        {"a called script that is not there",
         [this] { WriteScript("main.spt", "OP_NOP\nOP_JUMP_FILE \"gone.spt\", \"\"\nOP_END\n"); },
         {"スクリプト[gone.spt]", "script [gone.spt] not found: looked for [", "gone.spt]",
          "at main.spt line 2, OP_JUMP_FILE"},
         "ScriptFile : [main.spt] LineNum : 2"},
        {"no start script",
         [] {},
         {"script [main.spt] not found", "at the start of a thread"},
         "ScriptFile : [] LineNum : 0"},
        {"a save that does not load",
         [this] { WriteScript("main.spt", "OP_MOV_SRCVAR sr8, \"missing.dat\"\nOPSTATUS_LOADSTATUS\nOP_END\n"); },
         {"OPSTATUS_LOADSTATUS: Error! セーブデータの読み取りに失敗しました。", "missing.dat] is missing or damaged",
          "at main.spt line 2, OPSTATUS_LOADSTATUS"},
         "ScriptFile : [main.spt] LineNum : 2"},
        {"a value that does not convert",
         [this] { WriteScript("main.spt", "OP_MOV_SRCVAR ir8, 0\nOP_PUSH_STR \"fast\"\nOPSOUND_SOUNDPLAY\nOP_END\n"); },
         {"OPSOUND_SOUNDPLAY: Error! 変数を整数値に変換できません。", "at main.spt line 3, OPSOUND_SOUNDPLAY"},
         "ScriptFile : [main.spt] LineNum : 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Also removes other.spt, and it is what leaves the case without a start script with no
        // script at all.
        fs::remove_all(m_game / "script");
        fs::create_directories(m_game / "script");
        fs::remove(DefaultUserFolder() / "debug.log");
        c.prepare();
        ASSERT_TRUE(StartEngine({"--frames=600"}));
        const std::optional<int> status = m_engine->Wait(kChildEndBound);
        ASSERT_TRUE(status.has_value());
        const std::string output = Output();
        for (const std::string& text : c.boxTexts)
            EXPECT_NE(output.find(text), std::string::npos) << text << "\n" << output;
        // The log has the error and, in the register dump, the script and line.
        const std::vector<std::string> run = RunLog();
        // The box and the log must carry the same message, so the first box text is looked for
        // again in the log.
        EXPECT_TRUE(std::any_of(run.begin(), run.end(), [&](const std::string& line) {
            return line.find(c.boxTexts.front()) != std::string::npos;
        })) << output;
        EXPECT_NE(std::find(run.begin(), run.end(), c.logLine), run.end()) << c.logLine << "\n" << output;
    }
}

TEST_F(EngineProcessTest, AMissingOrIncompleteSystemFileIsNamedWithWhatItLacks) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        const char* detail;
    };
    // Each case after the first writes a complete system file from the defaults minus the erased
    // keys, so the cases do not build on each other and the file removed by the first one comes
    // back. The case with two erased keys shows that all missing keys are listed, not just the
    // first.
    const std::vector<Case> cases = {
        {"no file", [this] { fs::remove(m_game / "system.ini"); },
         "no system information file: looked for pack/system.ini, system/system.ini and system.ini"},
        {"no title", [this] { WriteSystemIni(DefaultSystemIni().Erase("GameSystem", "Title")); },
         "[system.ini] lacks [GameSystem] Title"},
        {"no key nor copyright",
         [this] { WriteSystemIni(DefaultSystemIni().Erase("GameSystem", "GameKey").Erase("GameSystem", "Copyright")); },
         "[system.ini] lacks [GameSystem] GameKey, [GameSystem] Copyright"},
        {"no save folder key", [this] { WriteSystemIni(DefaultSystemIni().Erase("BaseSystem", "RegSaveDirKey")); },
         "[system.ini] lacks [BaseSystem] RegSaveDirKey"},
    };
    // One valid script serves every case, so the system file is the only thing that can be wrong.
    WriteScript("main.spt", "OP_END\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        ASSERT_TRUE(StartEngine({"--frames=60"}));
        const std::optional<int> status = m_engine->Wait(kChildEndBound);
        ASSERT_TRUE(status.has_value());
        const std::string output = Output();
        EXPECT_NE(output.find(c.detail), std::string::npos) << output;
        EXPECT_NE(WEXITSTATUS(*status), 0) << output;
    }
}

TEST_F(EngineProcessTest, AMisspeltEventHandlerLabelIsRefusedWhereItIsRegistered) {
    WriteScript("main.spt", "OP_PUSH_INT 0\n"
                            "OP_MOV_SRCVAR sr8, \"hadnler\"\n"
                            "OP_MOV_SRCVAR ir8, 0xEE\n"
                            "OPTHREAD_REGISTEVENTHANDLER\n"
                            "OPSUBCODE_STRVAL ir1, sr2\n"
                            "OP_MOV_SRCVAR sr8, \"Registered: \"\n"
                            "OP_CALC_ADD sr8, sr2\n"
                            "OPDEBUG_DEBUGMSG\n"
                            "OP_END\n"
                            "handler:\n"
                            "OP_END\n");
    ASSERT_TRUE(StartEngine({"--frames=30"}));
    const std::optional<int> status = m_engine->Wait(kChildEndBound);
    // The refusal is no fatal error: the run still has to end with status 0. The && keeps the
    // status from being read when the wait gave none.
    ASSERT_TRUE(status.has_value() && testcommon::ExitedWith(*status, 0)) << Output();
    const std::vector<std::string> run = RunLog();
    for (const char* line :
         {"(main.spt)[4] > OPTHREAD_REGISTEVENTHANDLER: ジャンプラベル[hadnler]がスクリプト中に見つかりません。",
          "(main.spt)[4] > OPTHREAD_REGISTEVENTHANDLER: label [hadnler] is not in script [main.spt]: "
          "the event handler is not registered.",
          "(main.spt)[8] > OPDEBUG_DEBUGMSG: Registered: 0"})
        EXPECT_NE(std::find(run.begin(), run.end(), line), run.end()) << line << "\n" << Output();
}

TEST_F(EngineProcessTest, AMusicFileThatIsNotThereIsLoggedAtTheDefaultLevel) {
    WriteScript("main.spt", "OP_MOV_SRCVAR ir8, 0\nOP_MOV_SRCVAR sr8, \"nothere.ogg\"\nOP_PUSH_INT 1000\n"
                            "OPSOUND_BGMPLAY\nOP_MOV_SRCVAR sr8, \"nosound.wav\"\nOP_MOV_SRCVAR ir8, 1\n"
                            "OPSOUND_SOUNDLOAD\nOP_END\n");
    ASSERT_TRUE(StartEngine({"--frames=30"}));
    const std::optional<int> status = m_engine->Wait(kChildEndBound);
    ASSERT_TRUE(status.has_value() && testcommon::ExitedWith(*status, 0)) << Output();
    const std::vector<std::string> run = RunLog();
    for (const char* line : {"(main.spt)[4] > OPSOUND_BGMPLAY: サウンドファイル[nothere.ogg]をロードできません。",
                             "(main.spt)[7] > OPSOUND_SOUNDLOAD: サウンドファイル[nosound.wav]をロードできません。"})
        EXPECT_NE(std::find(run.begin(), run.end(), line), run.end()) << line << "\n" << Output();
}

// The game maker's guide's own game: its file blocks are written as they
// stand, its build block is run with the shipped tools, and the game is
// played headless; so the guide cannot go stale.
TEST_F(EngineProcessTest, TheGuidesMinimalGameBuildsAndPlaysHeadless) {
    const std::string guide = ReadFile(GUIDE_PATH);
    ASSERT_FALSE(guide.empty());
    // The engine runs in the test's game folder: it holds the guide's game alone.
    const fs::path game = m_game;
    // The system file and init.ini written by SetUp go too, so the game can only start with what
    // the guide itself provides.
    for (const auto& entry : fs::directory_iterator(game))
        fs::remove_all(entry.path());
    std::string build;
    std::size_t files = 0;
    // Walks over the fenced blocks. The searched text is four characters long, a line break and
    // three backticks, so the info string starts at at + 4 and runs to the end of that line.
    for (std::size_t at = guide.find("\n```"); at != std::string::npos; at = guide.find("\n```", at + 1)) {
        const std::size_t infoEnd = guide.find('\n', at + 4);
        const std::string info = guide.substr(at + 4, infoEnd - at - 4);
        // Searching from the line break that ends the info line, and not after it, lets an empty
        // block find its closing fence at once.
        const std::size_t close = guide.find("\n```", infoEnd);
        ASSERT_NE(close, std::string::npos) << info;
        // The length takes in the line break before the closing fence, so the last line of a
        // written file is terminated.
        const std::string body = guide.substr(infoEnd + 1, close - infoEnd);
        // Steps past the start of the closing fence. The loop searches on from at + 1, so that
        // fence is not taken for the opening of another block.
        at = close + 1;
        if (const std::size_t named = info.find(" file="); named != std::string::npos) {
            // The name is everything after " file=", which must therefore be the last item of the
            // info string. From "ini file=system.ini" the search gives 3, and the text from 3 + 6
            // on is "system.ini".
            const fs::path path = game / info.substr(named + 6);
            fs::create_directories(path.parent_path());
            WriteFile(path, body);
            ++files;
        } else if (info == "sh build") {
            build = body;
        }
    }
    // An exact count, so a block whose info string is mistyped, or a file added to the guide,
    // shows up here and not as an odd failure of the build or the game.
    ASSERT_EQ(files, 3u);
    ASSERT_FALSE(build.empty());
    // Every key of the system information file and of init.ini is in the
    // guide's tables, under its section.
    const auto listsEveryKey = [&](const SettingDef* rows, std::uint32_t end) {
        // Carried from row to row: a section row names the section for the keys that follow it, so
        // the order of the table matters.
        std::string section;
        for (std::uint32_t i = 0; i < end; ++i) {
            const std::string name = platform::text::Utf16ToUtf8(rows[i].name);
            if (rows[i].type == SettingType::Section) {
                section = name;
                continue;
            }
            if (rows[i].type == SettingType::Empty)
                continue;
            // Looks for the start of a table row with exactly these spaces and bars, such as "|
            // BaseSystem | RegSaveDirKey |". A key listed under the wrong section is not found.
            EXPECT_NE(guide.find("| " + section + " | " + name + " |"), std::string::npos) << section << " " << name;
        }
    };
    listsEveryKey(SystemSettingDefs, kSystemSettingEnd);
    listsEveryKey(InitSettingDefs, kInitSettingEnd);
    WriteFile(game / "build.sh", build);
    // Runs the block inside the game folder, with two variables that point to the tools. The -e
    // option stops at the first failing command, whose status reaches std::system, and both output
    // streams go to build.out for the failure message.
    const std::string command = "cd \"" + game.string() +
                                "\" && SCRIPT_ASM=\"" SCRIPT_ASM_TOOL_PATH "\" PCFPACK=\"" PCFPACK_TOOL_PATH
                                "\" bash -e build.sh >build.out 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(game / "build.out");
    EXPECT_NE(ReadFile(game / "main.list").find("0x00000000  OPDEBUG_SETLINENUM 3\n"), std::string::npos);
    EXPECT_NE(ReadFile(game / "build.out").find("main.spt"), std::string::npos) << ReadFile(game / "build.out");

    m_engine = std::make_unique<testcommon::ChildProcess>();
    ASSERT_TRUE(m_engine->Start(ENGINE_PATH, {"--backend=headless", "--frames=120"}, game / "engine.out",
                                {"LSAN_OPTIONS=suppressions=" ENGINE_LSAN_SUPPRESSIONS}));
    const std::optional<int> status = m_engine->Wait(kChildEndBound);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(testcommon::ExitedWith(*status, 0)) << ReadFile(game / "engine.out");
    // The folder is spelled out because the guide's system file is in force here and not the
    // fixture's, so RunLog and SaveFolder would look in the wrong place.
    const fs::path user = m_data / "MyGames" / "Lantern Path";
    const std::vector<std::string> log = ReadLogLines(user / "debug.log");
    for (const char* line :
         {"(main.spt)[4] > OPDEBUG_DEBUGMSG: Lantern Path begins.", "(main.spt)[12] > OPDEBUG_DEBUGMSG: Saved."})
        EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line << "\n" << ReadFile(game / "engine.out");
    EXPECT_TRUE(fs::exists(user / "save" / "slot1.dat"));
}

TEST_F(EngineProcessTest, AnEngineKilledWhileItSavesLeavesWholeFilesAndTheNextStartClearsTheRest) {
    // Saves once a frame; SIGKILL comes at a moment drawn from the seed, so
    // it may cut a save anywhere. Whatever it cuts, the files are whole, and
    // the next start leaves no temporary.
    const std::string saving = "loop:\n"
                               "OPSTATUS_STORELOCALSTATUS\n"
                               "OP_MOV_SRCVAR sr8, \"loop.dat\"\n"
                               "OP_MOV_SRCVAR sr7, \"loop\"\n"
                               "OPSTATUS_SAVESTATUS\n"
                               "OP_MOV_SRCVAR ir8, 1\n"
                               "OPTHREAD_SLEEP\n"
                               "OP_MOV_SRCVAR ir3, 1\n"
                               "OP_COMP_NOTNULL ir3\n"
                               "OP_JUMP_FLAG loop\n"
                               "OP_END\n";
    // Used in the test's own process to judge the files, with no engine running at that moment.
    CStatusFileManager files;
    files.SetGameIdentity(u"SAMPLE-KEY");
    for (const std::uint32_t seed : faulttest::FaultSeeds("EngineKilledWhileSaving")) {
        // One generator serves all rounds of a seed, so the three delays differ from each other
        // and yet come out the same when the seed is run again.
        std::mt19937 random(seed);
        // The save folder is kept between rounds, so a later kill also meets files that an earlier
        // round left behind.
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            WriteScript("main.spt", saving);
            ASSERT_TRUE(StartEngine());
            const auto until = std::chrono::steady_clock::now() + kChildStartBound;
            // Ends when the slot exists, the child has ended or the bound has passed. The check
            // after the loop tells the first case from the other two.
            while (!fs::exists(SaveFolder() / "loop.dat") && !m_engine->Poll() &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(1ms);
            ASSERT_TRUE(fs::exists(SaveFolder() / "loop.dat")) << Output();
            std::this_thread::sleep_for(std::chrono::milliseconds(faulttest::FaultPick(random, 0, 60)));
            // SIGKILL cannot be handled, so nothing of the orderly exit runs and the files stay as
            // they were at that instant.
            ASSERT_TRUE(m_engine->Signal(SIGKILL));
            const std::optional<int> killed = m_engine->Wait(kChildEndBound);
            // WTERMSIG is valid only after WIFSIGNALED, hence the order. A child that ended by
            // itself before the kill fails here, as it would prove nothing about a cut save.
            ASSERT_TRUE(killed.has_value() && WIFSIGNALED(*killed) && WTERMSIG(*killed) == SIGKILL);
            files.SetFolder(Engine(SaveFolder()) + u"\\");
            EXPECT_EQ(files.IsValidFile(u"loop.dat"), 0);
            // The first save's global store may not have come yet.
            EXPECT_TRUE(!fs::exists(SaveFolder() / "global.dat") || files.IsValidFile(u"global.dat") == 0);

            // This script saves nothing, so the loop.dat checked after the next run is still the
            // one the killed engine left and not a fresh copy.
            WriteScript("main.spt", "OP_END\n");
            ASSERT_TRUE(StartEngine({"--frames=10"}));
            const std::optional<int> status = m_engine->Wait(kChildEndBound);
            ASSERT_TRUE(status.has_value() && testcommon::ExitedWith(*status, 0)) << Output();
            std::vector<std::string> names;
            for (const auto& e : fs::directory_iterator(SaveFolder()))
                names.push_back(e.path().filename().string());
            // A directory is listed in no fixed order, so the names are sorted before they are
            // compared.
            std::sort(names.begin(), names.end());
            // The comparison is with the full list, so a leftover of any name fails it. Here
            // global.dat is required, since this run ended in order and stored it.
            EXPECT_EQ(names, (std::vector<std::string>{"global.dat", "loop.dat"}));
            EXPECT_EQ(files.IsValidFile(u"loop.dat"), 0);
            EXPECT_EQ(files.IsValidFile(u"global.dat"), 0);
        }
    }
}

TEST_F(EngineProcessTest, AnUnreadableGlobalFileIsKeptAsideAndThePlayerToldOnce) {
    // A shipped game: no debug mode, so only the start-up log is written.
    WriteFile(m_game / "init.ini", "");
    WriteScript("main.spt", "OP_END\n");
    struct Damage {
        const char* what;
        std::size_t at; // from the end when past the header
        bool fromEnd;
    };
    // One bit of the key (only the header fails), or one of the data.
    for (const Damage& d : {Damage{"header", 20, false}, Damage{"data", 1, true}}) {
        // Each round makes three starts: one to get a good global file, one that meets the damaged
        // file, and one that must find everything in order again.
        SCOPED_TRACE(d.what);
        // Also removes the global.dat.damaged that the former round left, so the copy compared
        // below comes from this round.
        fs::remove_all(SaveFolder());
        ASSERT_TRUE(StartEngine({"--frames=30"}));
        std::optional<int> status = m_engine->Wait(kChildEndBound);
        ASSERT_TRUE(status.has_value() && testcommon::ExitedWith(*status, 0)) << Output();
        std::string global = ReadFile(SaveFolder() / "global.dat");
        // Besides the minimum size, this keeps both damaged positions, byte 20 and the last byte,
        // inside the file.
        ASSERT_GT(global.size(), 1168u);
        // With fromEnd set, at counts back from the end: for 1 and a file of 2000 bytes that is
        // index 1999, the last byte. Otherwise it is the index itself.
        const std::size_t at = d.fromEnd ? global.size() - d.at : d.at;
        // Flips the lowest bit, which always changes the byte: 0x40 becomes 0x41 and 0x41 becomes
        // 0x40. The cast is there because ^ works on int.
        global[at] = static_cast<char>(global[at] ^ 0x01);
        WriteFile(SaveFolder() / "global.dat", global);

        ASSERT_TRUE(StartEngine({"--frames=30"}));
        status = m_engine->Wait(kChildEndBound);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(testcommon::ExitedWith(*status, 0)) << Output();
        // The copy must be the damaged file byte for byte, so nothing the player had is lost or
        // altered.
        EXPECT_TRUE(ReadFile(SaveFolder() / "global.dat.damaged") == global);
        EXPECT_GE(StoredPlayTime(SaveFolder() / "global.dat"), 0);
        // The start and the end of the message are checked as two pieces. What stands between them
        // is left open, so the check holds for both kinds of damage.
        const std::string told = (SaveFolder() / "global.dat").string() + ": the global data file ";
        const std::string kept = "; it is kept as " + (SaveFolder() / "global.dat.damaged").string() +
                                 ", and play goes on with default settings";
        const std::string output = Output();
        // The box in the game's window, once.
        const std::string box = "[message box] グローバルセーブデータの読み取りに失敗しました。: " + told;
        const std::size_t shown = output.find(box);
        EXPECT_NE(shown, std::string::npos) << output;
        // Searches on from just after the first hit, so a second box with the same text is found.
        EXPECT_EQ(output.find(box, shown + 1), std::string::npos) << output;
        EXPECT_NE(output.find(kept), std::string::npos) << output;
        // With debug mode off there is no debug.log to look into. Both pieces must be in one and
        // the same line.
        const std::vector<std::string> init = ReadLogLines(DefaultUserFolder() / "init.log");
        EXPECT_TRUE(std::any_of(init.begin(), init.end(), [&](const std::string& line) {
            return line.find(told) != std::string::npos && line.find(kept) != std::string::npos;
        })) << output;

        // The next start has a good file and nothing to tell.
        ASSERT_TRUE(StartEngine({"--frames=30"}));
        status = m_engine->Wait(kChildEndBound);
        ASSERT_TRUE(status.has_value() && testcommon::ExitedWith(*status, 0)) << Output();
        // Neither the message nor, below, the file's name may appear, which shows that the second
        // run left a global file that loads without complaint.
        EXPECT_EQ(Output().find("グローバルセーブデータ"), std::string::npos) << Output();
        EXPECT_EQ(Output().find("global.dat"), std::string::npos) << Output();
    }
}

// The failed save must reach the script as an answer of 0 and the player as a message, without
// ending the game.
TEST_F(EngineProcessTest, ASaveOnAFullDiskAnswersZeroAndSaysSo) {
    // The save folder is a small file system of its own, filled up, in a
    // mount namespace that ends with the child.
    fs::create_directories(SaveFolder());
    // Tries the same mount in a namespace that ends with the command. The -r option maps the user
    // to root and -m gives it mounts of its own, which not every machine allows, so a failure
    // skips the test.
    const std::string probe =
        "unshare -rm sh -c 'mount -t tmpfs -o size=64k tmpfs \"" + SaveFolder().string() + "\"' >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0)
        GTEST_SKIP() << "no mount namespace with a tmpfs here";
    WriteScript("main.spt", "OPSTATUS_STORELOCALSTATUS\n"
                            "OP_MOV_SRCVAR sr8, \"slot.dat\"\n"
                            "OP_MOV_SRCVAR sr7, \"slot\"\n"
                            "OPSTATUS_SAVESTATUS\n"
                            "OPSUBCODE_STRVAL ir1, sr2\n"
                            "OP_MOV_SRCVAR sr8, \"Saved: \"\n"
                            "OP_CALC_ADD sr8, sr2\n"
                            "OPDEBUG_DEBUGMSG\n"
                            "OP_END\n");
    m_engine = std::make_unique<testcommon::ChildProcess>();
    // After -c the word "sh" becomes $0 and the save folder $1; shift drops the folder and exec
    // turns the shell into the engine, so the status is the engine's own. dd tries to write 256
    // KiB into 64 KiB and fails once the space is used up, which the semicolon ignores. A failed
    // mount ends with 90 and so cannot pass for a good run.
    ASSERT_TRUE(m_engine->Start("/usr/bin/unshare",
                                {"-rm", "sh", "-c",
                                 "mount -t tmpfs -o size=64k tmpfs \"$1\" || exit 90; "
                                 "dd if=/dev/zero of=\"$1/filler\" bs=1k count=256 2>/dev/null; shift; exec \"$@\"",
                                 "sh", SaveFolder().string(), ENGINE_PATH, "--backend=headless", "--frames=60"},
                                m_game / "engine.out", {"LSAN_OPTIONS=suppressions=" ENGINE_LSAN_SUPPRESSIONS}));
    const std::optional<int> status = m_engine->Wait(kChildEndBound);
    ASSERT_TRUE(status.has_value());
    const std::string output = Output();
    // Not a fatal error: the game goes on, and so does its exit.
    EXPECT_TRUE(testcommon::ExitedWith(*status, 0)) << *status << "\n" << output;
    // The log lies beside the save folder and not in it, so it is outside the mounted file system
    // and can still be read after the child has gone.
    const std::vector<std::string> run = RunLog();
    EXPECT_NE(std::find(run.begin(), run.end(), "(main.spt)[8] > OPDEBUG_DEBUGMSG: Saved: 0"), run.end()) << output;
    const std::string slot = (SaveFolder() / "slot.dat").string();
    // Applies the same checks to the captured output and to the log, whose lines are joined into
    // one text by a lambda called on the spot.
    for (const std::string& text : {output, [&] {
                                        std::string all;
                                        for (const std::string& line : run)
                                            all += line + "\n";
                                        return all;
                                    }()}) {
        EXPECT_NE(text.find(slot + ": "), std::string::npos) << text;
        EXPECT_NE(text.find("disk is full"), std::string::npos) << text;
    }
}

TEST_F(EngineProcessTest, ASaveInAReadOnlyFolderSaysSoWithItsPath) {
    // The save folder is a read-only file system of its own, in a mount
    // namespace that ends with the child.
    fs::create_directories(SaveFolder());
    // Probes for the read-only mount itself, since it is this option that the test depends on.
    const std::string probe =
        "unshare -rm sh -c 'mount -t tmpfs -o ro tmpfs \"" + SaveFolder().string() + "\"' >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0)
        GTEST_SKIP() << "no mount namespace with a tmpfs here";
    WriteScript("main.spt", "OPSTATUS_STORELOCALSTATUS\n"
                            "OP_MOV_SRCVAR sr8, \"slot.dat\"\n"
                            "OP_MOV_SRCVAR sr7, \"slot\"\n"
                            "OPSTATUS_SAVESTATUS\n"
                            "OP_END\n");
    m_engine = std::make_unique<testcommon::ChildProcess>();
    // Started like the full disk test, but nothing is filled up: the mount is read-only from the
    // beginning, so the engine cannot create any file in the folder.
    ASSERT_TRUE(m_engine->Start("/usr/bin/unshare",
                                {"-rm", "sh", "-c", "mount -t tmpfs -o ro tmpfs \"$1\" || exit 90; shift; exec \"$@\"",
                                 "sh", SaveFolder().string(), ENGINE_PATH, "--backend=headless", "--frames=30"},
                                m_game / "engine.out", {"LSAN_OPTIONS=suppressions=" ENGINE_LSAN_SUPPRESSIONS}));
    const std::optional<int> status = m_engine->Wait(kChildEndBound);
    ASSERT_TRUE(status.has_value());
    const std::string output = Output();
    // A save that cannot be written does not end the game, and the exit, which has a global status
    // to store in the same folder, still gives 0.
    EXPECT_TRUE(testcommon::ExitedWith(*status, 0)) << *status << "\n" << output;
    const std::string folder = "the folder " + SaveFolder().string();
    // The message has to name the slot file first and then the folder as the cause, both with full
    // paths.
    EXPECT_NE(output.find((SaveFolder() / "slot.dat").string() + ": the save could not be written: " + folder),
              std::string::npos)
        << output;
    EXPECT_NE(output.find(" is read-only"), std::string::npos) << output;
    // The cause is known here, so the general wording must not appear in its place or beside it.
    EXPECT_EQ(output.find("file error"), std::string::npos) << output;
}

} // namespace
