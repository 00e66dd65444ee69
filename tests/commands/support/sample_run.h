#pragma once
// The built sample game's scripts run once per test process on the headless
// game scene: its script pack mounted, the scene script process with every
// family, the game's sound and movie side, 2000 frames of 16 ms in the game's
// folder (where the scenes name their media). Each command issue's sample
// checks read the run's log in a file of their own (sample_<issue>_test.cpp).

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/file.h"
#include "tests/commands/support/command_harness.h"
#include "tests/commands/support/game_media.h"

namespace commandtest {

struct SampleRunRecord {
    std::vector<std::u16string> lines;
    std::string failure; // an engine error that escaped a frame
};

// The current folder, changed for the object's life.
class FolderChange {
public:
    explicit FolderChange(const std::filesystem::path& folder) : m_previous(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~FolderChange() { std::filesystem::current_path(m_previous); }
    FolderChange(const FolderChange&) = delete;
    FolderChange& operator=(const FolderChange&) = delete;

private:
    std::filesystem::path m_previous;
};

class SampleRunTest : public CommandHarness {
protected:
    static constexpr std::uint32_t kSampleRunFrames = 2000;

    // The one run, made by the first test that asks.
    const SampleRunRecord& SampleRun() {
        static SampleRunRecord record;
        static bool ran = false;
        if (!ran) {
            ran = true;
            HarnessOptions options;
            options.traceLevel = 5;
            options.scriptDirectory = std::string(SAMPLE_GAME_DIR) + "/script";
            // The sound device is the game's own, made before the scene.
            options.soundDevice = false;
            const FolderChange inGame(SAMPLE_GAME_DIR);
            StartScene("", options);
            try {
                for (std::uint32_t frame = 0; frame < kSampleRunFrames; ++frame) {
                    Step();
                    // The game thread's 3D step follows the scene's update.
                    m_hub->GetSound3DManager()->Update();
                }
            } catch (const IException& e) {
                const std::u16string message = e.GetMessage() != nullptr ? e.GetMessage() : u"";
                record.failure =
                    "code " + std::to_string(e.GetCode()) + " " + std::string(message.begin(), message.end());
            }
            record.lines = Lines();
        }
        return record;
    }

    void TearDown() override {
        m_scene.reset();
        StopGameMovies(m_hub.get());
        CommandHarness::TearDown();
    }

    void BeforeScene() override {
        // A device the harness made gives way to the game's.
        m_context->m_soundDevice.Reset();
        platform::audio::headless::Reset();
        InstallGameSound(*m_context, *m_hub, HarnessOptions{}.frameRate);
        InstallGameMovies(*m_context, kWidth, kHeight);
        const std::u16string pack = platform::os::FromSystemPath(std::string(SAMPLE_GAME_DIR) + "/script.pcf");
        const std::u16string folder = platform::os::FromSystemPath(std::string(SAMPLE_GAME_DIR) + "/script");
        ASSERT_TRUE(m_context->m_archiveMountTable->Mount(pack.c_str(), folder.c_str(), nullptr));
    }

    // The texts of the run's OPDEBUG_DEBUGMSG lines, in order.
    std::vector<std::u16string> SampleMessages() {
        std::vector<std::u16string> out;
        const std::u16string marker = u"OPDEBUG_DEBUGMSG: ";
        for (const std::u16string& line : SampleRun().lines) {
            const std::size_t at = line.find(marker);
            if (at != std::u16string::npos)
                out.push_back(line.substr(at + marker.size()));
        }
        return out;
    }
};

} // namespace commandtest
