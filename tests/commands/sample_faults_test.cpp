// Faults injected into the running sample game on the headless backends, at
// frames drawn from a seed: lost sound buffers while the story's music
// plays, and a missing or damaged movie file in a copy of the game folder,
// met by a player's run.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/errors/exception.h"
#include "platform/audio/headless_audio.h"
#include "sound/manager/bgm_manager.h"
#include "tests/app/startup/fault_seed.h"
#include "tests/commands/support/playthrough.h"

namespace {

using commandtest::PlaythroughTest;

constexpr std::uint32_t kFaultRunFrames = 2000;

// What escaped a frame, with its code.
struct EscapedError {
    bool escaped = false;
    std::uint32_t code = 0;
    std::u16string message;
    std::uint32_t frame = 0;
};

// True when some sample of 16-bit output is not silence.
bool HasSound(const std::vector<std::uint8_t>& pcm, std::size_t from = 0) {
    for (std::size_t i = from & ~std::size_t{1}; i + 1 < pcm.size(); i += 2) {
        const auto sample = static_cast<std::int16_t>(pcm[i] | (pcm[i + 1] << 8));
        if (sample > 64 || sample < -64)
            return true;
    }
    return false;
}

class SampleFaultTest : public PlaythroughTest {
protected:
    // Steps until the condition holds (checked after each frame) or the
    // frames run out; an escaping engine error ends the run.
    template <typename Done> bool StepFaultRun(std::uint32_t frames, Done done) {
        try {
            for (std::uint32_t i = 0; i < frames; ++i) {
                Step();
                m_hub->GetSound3DManager()->Update();
                ++m_frame;
                if (done())
                    return true;
            }
        } catch (const IException& e) {
            m_error.escaped = true;
            m_error.code = e.GetCode();
            m_error.message = e.GetMessage() != nullptr ? e.GetMessage() : u"";
            m_error.frame = m_frame;
        }
        return false;
    }
    void StepFaultRun(std::uint32_t frames) {
        StepFaultRun(frames, [] { return false; });
    }

    // A copy of the built game to damage; the scene runs in it.
    std::filesystem::path CopyGame() {
        const std::filesystem::path copy = m_dir / "game";
        std::filesystem::copy(SAMPLE_GAME_DIR, copy, std::filesystem::copy_options::recursive);
        m_gameDir = copy.string();
        return copy;
    }

    std::uint32_t m_frame = 0;
    EscapedError m_error;
};

// Lost sound buffers while the story's music plays. Nothing lost: the music
// that played before the loss still plays afterwards and is heard again
// (the loss stops every buffer, so sound after it means they were restored
// and played on), and the story goes on without an error.
class SampleSoundLossTest : public SampleFaultTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(SampleSoundLossTest, TheMusicIsRestoredAndHeardAgain) {
    std::mt19937 random(GetParam());
    StartSampleScene();
    ASSERT_TRUE(StepFaultRun(kFaultRunFrames, [&] { return HasLine(u"Title: the title screen is up."); }));
    // NEW GAME.
    SendMouse(platform::window::WM_MOUSEMOVE, 640, 174);
    StepFaultRun(10);
    SendMouse(platform::window::WM_LBUTTONDOWN, 640, 174, platform::window::MK_LBUTTON);
    StepFaultRun(2);
    SendMouse(platform::window::WM_LBUTTONUP, 640, 174);
    CBgmManager& music = *m_hub->GetBgmManager();
    ASSERT_TRUE(StepFaultRun(kFaultRunFrames, [&] { return music.IsBgmPlaying() != 0; })) << DumpLines();
    StepFaultRun(faulttest::FaultPick(random, 10, 240));
    platform::audio::headless::ClearCapture();
    StepFaultRun(30);
    ASSERT_TRUE(HasSound(CapturedSound())) << "the music is heard before the loss";
    const std::u16string track = music.GetFileName();

    const std::uint32_t failedRestores = faulttest::FaultPick(random, 0, 3);
    // Once the music's worker has caught up, so no refill is due at the loss.
    ASSERT_TRUE(platform::audio::headless::Settle());
    platform::audio::headless::FailRestores(failedRestores);
    platform::audio::headless::LoseBuffers();
    const std::uint32_t lostAt = m_frame;
    // The music's worker notices the loss at its next turn, in real time, so
    // the frames wait a little for it (bounded).
    bool heard = false;
    for (int i = 0; i < 100 && !heard && !m_error.escaped; ++i) {
        platform::audio::headless::ClearCapture();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        StepFaultRun(6);
        heard = HasSound(CapturedSound());
    }
    EXPECT_TRUE(heard) << "lost at frame " << lostAt << ", restores failed " << failedRestores;
    EXPECT_EQ(music.IsBgmPlaying(), 1u);
    EXPECT_EQ(music.GetFileName(), track);

    StepFaultRun(300);
    EXPECT_FALSE(m_error.escaped) << std::string(m_error.message.begin(), m_error.message.end()) << DumpLines();
    EXPECT_TRUE(HasLine(u"OPDEBUG_DEBUGMSG: Story: Alice is in.")) << DumpLines();
}

INSTANTIATE_TEST_SUITE_P(Seeds, SampleSoundLossTest, ::testing::ValuesIn(faulttest::FaultSeeds("SampleSoundLossTest")));

// A movie file of the copied game missing or damaged, met in the extras. A
// movie that does not load is a runtime error of its command naming the
// file, which ends the game; one that loads plays (damaged pictures and all)
// and the game goes on to its end.
struct MovieFault {
    const char* name;
    const char* file;
    // Bytes kept (a truncation); 0 removes the file; -1 flips every seventh
    // byte from the given share of the file on.
    std::int64_t keep;
    double flipFrom;
    bool loads;
};

class SampleMovieFaultTest : public SampleFaultTest, public ::testing::WithParamInterface<MovieFault> {};

TEST_P(SampleMovieFaultTest, TheCommandReportsOrTheMoviePlays) {
    const MovieFault fault = GetParam();
    const std::filesystem::path game = CopyGame();
    const std::filesystem::path file = game / fault.file;
    if (fault.keep == 0) {
        std::filesystem::remove(file);
    } else if (fault.keep > 0) {
        std::filesystem::resize_file(file, static_cast<std::uintmax_t>(fault.keep));
    } else {
        std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
        const auto size = static_cast<std::int64_t>(std::filesystem::file_size(file));
        for (auto at = static_cast<std::int64_t>(fault.flipFrom * static_cast<double>(size)); at < size; at += 7) {
            io.seekg(at);
            const int c = io.get();
            io.seekp(at);
            io.put(static_cast<char>(c ^ 0x5A));
        }
    }
    m_traceLevel = 6;
    StartGame();
    const commandtest::PlaythroughResult result = commandtest::RunPlaythrough(*this);
    ASSERT_TRUE(HasLine(u"Movies: starts.")) << DumpLines();
    if (fault.loads) {
        EXPECT_EQ(result.failure, "");
        EXPECT_TRUE(HasLine(u"The window movie ended.")) << DumpLines();
        EXPECT_TRUE(HasLine(u"The sample game ends.")) << DumpLines();
    } else {
        EXPECT_NE(result.failure.find("code " + std::to_string(0x8F000332u) + " "), std::string::npos)
            << result.failure;
        EXPECT_NE(result.failure.find("[" + std::string(fault.file) + "]"), std::string::npos) << result.failure;
        EXPECT_TRUE(HasLine(u": Error! ")) << DumpLines();
        EXPECT_FALSE(HasLine(u"Movies: done."));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, SampleMovieFaultTest,
                         ::testing::Values(MovieFault{"MissingWindowMovie", "media/opening.mbc", 0, 0.0, false},
                                           MovieFault{"TruncatedWindowMovie", "media/opening.mbc", 40, 0.0, false},
                                           MovieFault{"FlippedWindowMovie", "media/opening.mbc", -1, 0.3, true},
                                           MovieFault{"MissingLayerMovie", "media/clip.ogv", 0, 0.0, false},
                                           MovieFault{"FlippedLayerMovie", "media/clip.ogv", -1, 0.3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
