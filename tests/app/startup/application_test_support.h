#pragma once
// A game folder of its own for each start-up test: temporary XDG folders, the
// current directory set to the game folder, clean headless backends, and
// helpers that write the setting files and read the logs back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/hub/interface_hub.h"
#include "app/hub/system_context.h"
#include "app/startup/application.h"
#include "app/window/window_listener.h"
#include "commands/opcodes/scene_opcode_table.h"
#include "core/debug/debug_output.h"
#include "platform/audio/headless_audio.h"
#include "platform/backend.h"
#include "platform/font/scripted_face.h"
#include "platform/gfx/headless.h"
#include "platform/input/headless.h"
#include "platform/os/file.h"
#include "platform/registry/registry.h"
#include "platform/text/cp932.h"
#include "platform/text/utf8.h"
#include "platform/window/headless.h"
#include "platform/window/window.h"
#include "resources/builtin_strings.h"
#include "tests/common/temp_dir.h"
#include "tools/script_asm/assembled_build.h"

namespace startup_test {

namespace fs = std::filesystem;

// Lines a step writes, kept in memory.
class LineCapture : public IDebugOutput {
public:
    void Write(const char16_t* text) override { m_lines.emplace_back(text); }
    std::vector<std::u16string> m_lines;
};

// The application with its members open to the tests.
class TestApplication : public CApplication {
public:
    TestApplication() : CApplication(0, 0, u"", 1) {}
    using CApplication::m_acceleratorTable;
    using CApplication::m_hub;
    using CApplication::m_initLog;
    using CApplication::m_osCode;
    using CApplication::m_systemContext;
    using CApplication::m_userFolder;

    // The initialisation log goes to a capture.
    LineCapture& CaptureInitLog() {
        auto* capture = new LineCapture();
        m_initLog.Reset(capture);
        return *capture;
    }
};

// INI text from sections of key=value rows, in the order given.
struct IniText {
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> sections;

    IniText& Set(const std::string& section, const std::string& key, const std::string& value) {
        for (auto& s : sections)
            if (s.first == section) {
                for (auto& row : s.second)
                    if (row.first == key) {
                        row.second = value;
                        return *this;
                    }
                s.second.emplace_back(key, value);
                return *this;
            }
        sections.push_back({section, {{key, value}}});
        return *this;
    }
    IniText& Erase(const std::string& section, const std::string& key) {
        for (auto& s : sections)
            if (s.first == section)
                std::erase_if(s.second, [&](const auto& row) { return row.first == key; });
        return *this;
    }
    std::string Text() const {
        std::string out;
        for (const auto& s : sections) {
            out += "[" + s.first + "]\r\n";
            for (const auto& row : s.second)
                out += row.first + "=" + row.second + "\r\n";
        }
        return out;
    }
};

// A system information file that start-up accepts; no report, a quiet log.
inline IniText DefaultSystemIni() {
    IniText ini;
    ini.Set("BaseSystem", "RegistryKey", "ExampleWorks\\Sample")
        .Set("BaseSystem", "RegUserDirKey", "UserDir")
        .Set("BaseSystem", "RegSaveDirKey", "SaveDir")
        .Set("SystemDebug", "GetSystemLog", "0")
        .Set("GameSystem", "GameKey", "SAMPLE-KEY")
        .Set("GameSystem", "Title", "Sample")
        .Set("GameSystem", "Version", "1.0")
        .Set("GameSystem", "GroupName", "ExampleWorks")
        .Set("GameSystem", "Copyright", "ExampleWorks");
    return ini;
}

// The application the engine's entry makes, stopped after the frames a test
// sets in FrameLimitedApplication::Limit() before it runs the game.
class FrameLimitedApplication : public CApplication {
public:
    FrameLimitedApplication(platform::window::HANDLE_VALUE instance, platform::window::HANDLE_VALUE previousInstance,
                            const char16_t* commandLine, std::int32_t showCommand)
        : CApplication(instance, previousInstance, commandLine, showCommand) {
        SetFrameLimit(Limit());
    }
    static std::uint32_t& Limit() {
        static std::uint32_t limit = 0;
        return limit;
    }
};

inline void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of a CP932 log file, in UTF-8.
inline std::vector<std::string> ReadLogLines(const fs::path& path) {
    const std::string bytes = ReadFile(path);
    std::u16string text;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    while (i < bytes.size()) {
        char16_t unit = 0;
        const int used = platform::text::DecodeCp932Char(p + i, bytes.size() - i, &unit);
        if (used <= 0)
            break;
        text.push_back(unit);
        i += static_cast<std::size_t>(used);
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    const std::string utf8 = platform::text::Utf16ToUtf8(text);
    while (start < utf8.size()) {
        std::size_t end = utf8.find('\n', start);
        if (end == std::string::npos)
            end = utf8.size();
        std::string line = utf8.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

inline std::string Utf8(const std::u16string& text) {
    return platform::text::Utf16ToUtf8(text);
}

inline std::u16string Engine(const fs::path& path) {
    return platform::os::FromSystemPath(path.string());
}

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        CleanBackends();
        resources::RegisterBuiltinStrings();
        m_root =
            testcommon::ProcessTempDir("startup_") / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(m_root);
        m_game = m_root / "game";
        m_data = m_root / "data";
        m_config = m_root / "config";
        m_runtime = m_root / "runtime";
        for (const fs::path& p : {m_game, m_data, m_config, m_runtime})
            fs::create_directories(p);
        SaveEnv("XDG_DATA_HOME", m_data);
        SaveEnv("XDG_CONFIG_HOME", m_config);
        SaveEnv("XDG_RUNTIME_DIR", m_runtime);
        platform::registry::SetStoreRoot("");
        m_savedCwd = fs::current_path();
        fs::current_path(m_game);
        // Start-up needs an initialisation file; its rows keep their defaults.
        WriteFile(m_game / "init.ini", "[Graphics]\r\n");
    }

    void TearDown() override {
        fs::current_path(m_savedCwd);
        for (const auto& [name, value] : m_savedEnv) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        platform::registry::SetStoreRoot("");
        CleanBackends();
    }

    static void CleanBackends() {
        platform::SetBackend(platform::Backend::Headless);
        platform::window::ShutdownWindowLayer();
        platform::window::headless::Reset();
        platform::gfx::headless::Reset();
        platform::audio::headless::Reset();
        platform::input::headless::Reset();
        platform::gdi::ClearScriptedFaces();
        ResetMainWindowProcedure();
    }

    void SaveEnv(const std::string& name, const fs::path& value) {
        const char* old = std::getenv(name.c_str());
        m_savedEnv.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        setenv(name.c_str(), value.c_str(), 1);
    }

    void WriteSystemIni(const IniText& ini, const std::string& name = "system.ini") {
        WriteFile(m_game / name, ini.Text());
    }

    // Assembles the source into a compiled script in the game's script
    // folder, where the default settings look for the first script.
    void WriteScript(const std::string& name, const std::string& source) {
        ScriptAsmOptions options;
        options.table = &GetSceneOpcodeTable();
        options.lineNumbers = true;
        const ScriptAsmOutput assembled = AssembleScript(source, options);
        std::vector<unsigned char> file;
        std::string error;
        ASSERT_TRUE(BuildScriptFile(ToBuildInput(assembled), ScriptBuildOptions{}, file, error)) << error;
        WriteFile(m_game / "script" / name, std::string(file.begin(), file.end()));
    }

    // Where start-up puts the user folder of DefaultSystemIni.
    fs::path DefaultUserFolder() const { return m_data / "ExampleWorks" / "Sample"; }
    // The sample game's user folder, where its logs and saves go.
    fs::path UserFolder() const { return m_data / "SampleGames" / "Sample"; }
    // The texts of the message boxes shown so far under that caption.
    std::vector<std::string> Boxes(const std::u16string& caption) const {
        std::vector<std::string> texts;
        for (const platform::window::headless::BoxRecord& box : platform::window::headless::MessageBoxes())
            if (box.caption == caption)
                texts.push_back(Utf8(box.text));
        return texts;
    }

    fs::path m_root, m_game, m_data, m_config, m_runtime, m_savedCwd;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_savedEnv;
};

} // namespace startup_test
