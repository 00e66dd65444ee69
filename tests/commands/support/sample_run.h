#pragma once
// The built sample game's scripts run once per test process on the headless
// game scene: its script pack mounted, the scene script process with every
// family, 400 frames of 16 ms. Each command issue's sample checks read the
// run's log in a file of their own (sample_<issue>_test.cpp).

#include <mutex>
#include <string>
#include <vector>

#include "platform/os/file.h"
#include "tests/commands/support/command_harness.h"

namespace commandtest {

struct SampleRunRecord {
    std::vector<std::u16string> lines;
    std::string failure; // an engine error that escaped a frame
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
            StartScene("", options);
            try {
                Step(kSampleRunFrames);
            } catch (const IException& e) {
                const std::u16string message = e.GetMessage() != nullptr ? e.GetMessage() : u"";
                record.failure =
                    "code " + std::to_string(e.GetCode()) + " " + std::string(message.begin(), message.end());
            }
            record.lines = Lines();
        }
        return record;
    }

    void BeforeScene() override {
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
