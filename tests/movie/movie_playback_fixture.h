#pragma once
// A registered system context for the movie player and table tests: a
// headless graphics device (320 x 240 screen in a 640 x 480 window), a
// headless sound device and a movie manager, with Ogg movies written to a
// temporary folder. Graph notices are pumped by hand, as the window thread
// would, and a graph may run on a stepped clock with the mixer.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/hub/system_context.h"
#include "graphics/device/direct3d_device.h"
#include "graphics/device/direct3d_info.h"
#include "movie/player/graph_work.h"
#include "movie/player/movie_player.h"
#include "movie/splitters/splitter_classes.h"
#include "ogg_fixture_writer.h"
#include "platform/audio/headless_audio.h"
#include "platform/com/com_ptr.h"
#include "platform/media/reference_clock.h"
#include "platform/media/renderer.h"
#include "platform/window/window.h"
#include "sound/device/primary_format.h"
#include "sound/device/sound_device.h"
#include "tests/common/temp_dir.h"
#include "tests/graphics/graphics_fixture.h"

namespace movie_playback {

inline constexpr std::uint32_t kScreenWidth = 320;
inline constexpr std::uint32_t kScreenHeight = 240;
inline constexpr std::uint32_t kWindowWidth = 640;
inline constexpr std::uint32_t kWindowHeight = 480;
inline constexpr std::uint32_t kMovieWidth = 32;
inline constexpr std::uint32_t kMovieHeight = 16;
inline constexpr auto kPatience = std::chrono::seconds(10);

inline ogg_fixture::Options MovieOptions(bool audio, std::uint32_t frames = 6) {
    ogg_fixture::Options o;
    o.audio = audio;
    o.width = kMovieWidth;
    o.height = kMovieHeight;
    o.frames = frames;
    return o;
}

// Drains the player's graph notices until the condition holds or the time
// runs out; the answer is the condition's last value.
template <class Condition>
bool PumpUntil(CMoviePlayer* player, Condition condition, std::chrono::milliseconds limit = kPatience) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        CMoviePlayer::OnGraphEvent(nullptr, kMovieGraphNotifyMessage, 0,
                                   reinterpret_cast<platform::window::LPARAM>(player));
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Holds the players' shared graph thread from construction until Open: a
// call of its own waits on that thread, and whatever any player posts after
// it waits behind it.
class GraphThreadGate {
public:
    GraphThreadGate() : m_opened(m_open.get_future().share()) {
        m_work.Post([opened = m_opened] { opened.wait(); });
    }
    // Opens, then waits until the held call has left the thread.
    ~GraphThreadGate() {
        Open();
        m_work.Wait();
    }
    GraphThreadGate(const GraphThreadGate&) = delete;
    GraphThreadGate& operator=(const GraphThreadGate&) = delete;

    void Open() {
        std::call_once(m_once, [this] { m_open.set_value(); });
    }
    // Returns once every call posted before it, by anyone, has run.
    static void Drain() {
        CGraphWork marker;
        marker.Post([] {});
        marker.Wait();
    }

private:
    std::promise<void> m_open;
    std::shared_future<void> m_opened;
    std::once_flag m_once;
    CGraphWork m_work;
};

// A player's graph on a stepped clock, with the headless mixer stepped along
// at the movie's sound rate: a step moves both, and Settle waits until
// nothing moves until the next step, so every time a test sees is exact.
class SteppedGraph {
public:
    static constexpr REFERENCE_TIME kStep = 2 * platform::media::kUnitsPerMillisecond;
    // The headless mixer's write cursor leads what it plays by 10 ms.
    static constexpr REFERENCE_TIME kMixLead = 15 * platform::media::kUnitsPerMillisecond;

    // Before the movie plays: `video` names the graph's video renderer.
    SteppedGraph(CMoviePlayer* player, const char16_t* video, std::uint32_t soundRate)
        : m_clock(platform::com::ComPtr<platform::media::CReferenceClock>::Attach(
              platform::media::CReferenceClock::CreateStepped(0))),
          m_rate(soundRate) {
        platform::com::ComPtr<IMediaFilter> control;
        player->GetGraph()->QueryInterface(IID_IMediaFilter,
                                           reinterpret_cast<void**>(control.ReleaseAndGetAddressOf()));
        EXPECT_EQ(control->SetSyncSource(m_clock.Get()), S_OK);
        m_video = Renderer(player, video);
        m_sound = Renderer(player, u"Audio Renderer");
        EXPECT_NE(m_video, nullptr);
    }

    platform::media::CBaseRenderer* Video() const { return m_video; }
    platform::media::CBaseRenderer* Sound() const { return m_sound; }
    REFERENCE_TIME Now() const { return m_now; }

    // Each renderer waits for the clock, or has had the end of its stream
    // with nothing left to render; the sound renderer, which renders ahead,
    // may instead have what plays up to the next step already. And every
    // advise the clock fired has been taken by its waiter.
    bool Settle() {
        const auto settled = [&] {
            std::size_t waiting = 0;
            for (platform::media::CBaseRenderer* r : {m_video, m_sound})
                waiting += r != nullptr && r->IsWaitingForClock() ? 1 : 0;
            return Ready(m_video, false) && Ready(m_sound, true) && m_clock->PendingAdvises() == waiting;
        };
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!settled()) {
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "the graph does not settle at " << m_now / 10000 << " ms: video ready "
                              << Ready(m_video, false) << ", sound ready " << Ready(m_sound, true);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    void Step() {
        m_clock->Step(kStep);
        m_now += kStep;
        const auto due = static_cast<std::uint64_t>(m_now) * m_rate / 10'000'000;
        platform::audio::headless::Step(static_cast<std::uint32_t>(due - m_mixed));
        m_mixed = due;
    }

private:
    static platform::media::CBaseRenderer* Renderer(CMoviePlayer* player, const char16_t* name) {
        platform::com::ComPtr<IBaseFilter> filter;
        if (FAILED(player->GetGraph()->FindFilterByName(name, filter.ReleaseAndGetAddressOf())))
            return nullptr;
        return dynamic_cast<platform::media::CBaseRenderer*>(filter.Get());
    }
    bool Ready(platform::media::CBaseRenderer* renderer, bool sound) const {
        return renderer == nullptr || renderer->IsWaitingForClock() ||
               (renderer->IsEndOfStream() && !renderer->HaveCurrentSample()) ||
               (sound && renderer->RenderedUntil() >= m_now + kStep + kMixLead);
    }

    platform::com::ComPtr<platform::media::CReferenceClock> m_clock;
    std::uint32_t m_rate;
    platform::media::CBaseRenderer* m_video = nullptr;
    platform::media::CBaseRenderer* m_sound = nullptr;
    REFERENCE_TIME m_now = 0;
    std::uint64_t m_mixed = 0;
};

class MoviePlaybackTest : public graphicstest::GraphicsTest {
protected:
    void SetUp() override {
        ASSERT_EQ(GetSystemContext(), nullptr);
        graphicstest::GraphicsTest::SetUp();
        platform::audio::headless::Reset();
        platform::window::ClearVideoOverlay();
        m_folder = testcommon::ProcessTempDir("movie_playback_");
        m_context = std::make_unique<CSystemContext>();
        DisplaySettings settings = graphicstest::WindowedSettings(kScreenWidth, kScreenHeight);
        settings.m_windowWidth = kWindowWidth;
        settings.m_windowHeight = kWindowHeight;
        settings.m_fullWidth = 640;
        settings.m_fullHeight = 480;
        m_info = std::make_unique<CDirect3DInfo>(nullptr, &settings);
        m_context->m_graphicsDevice.Reset(new CDirect3DDevice(nullptr, m_info.get()));
        const std::uint32_t code = 0x20 | (2u << 8) | (3u << 16);
        m_context->m_soundDevice.Reset(new CSoundDevice(nullptr, nullptr, code));
        m_context->m_movieManager.Reset(new CMovieManager(nullptr, kWindowWidth, kWindowHeight));
        Manager().SetGraphicsDevice(&Device());
        Manager().SetDirectSound(m_context->m_soundDevice->GetDirectSound());
        // Another test of the binary may have taken the classes out.
        RegisterMovieSplitterClasses();
    }
    void TearDown() override {
        m_context.reset();
        m_info.reset();
        platform::audio::headless::Reset();
        platform::window::ClearVideoOverlay();
        graphicstest::GraphicsTest::TearDown();
    }

    CDirect3DDevice& Device() { return *m_context->m_graphicsDevice.Deref(); }
    CMovieManager& Manager() { return *m_context->m_movieManager.Deref(); }

    std::u16string WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::filesystem::path path = m_folder / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.u16string();
    }
    std::u16string WriteOgg(const std::string& name, const ogg_fixture::Options& options, double* seconds = nullptr) {
        const ogg_fixture::Movie movie = ogg_fixture::Write(options);
        if (seconds != nullptr)
            *seconds = movie.expectedSeconds;
        return WriteFile(name, movie.bytes);
    }

    // The graph's audio control of a player, for reading back what it set.
    static platform::com::ComPtr<IBasicAudio> AudioOf(CMoviePlayer* player) {
        platform::com::ComPtr<IBasicAudio> audio;
        player->GetGraph()->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(audio.ReleaseAndGetAddressOf()));
        return audio;
    }
    static std::int32_t VolumeOf(CMoviePlayer* player) {
        std::int32_t volume = 1;
        AudioOf(player)->get_Volume(&volume);
        return volume;
    }
    static std::int32_t BalanceOf(CMoviePlayer* player) {
        std::int32_t balance = 1;
        AudioOf(player)->get_Balance(&balance);
        return balance;
    }
    static OAFilterState GraphStateOf(CMoviePlayer* player) {
        platform::com::ComPtr<IMediaControl> control;
        player->GetGraph()->QueryInterface(IID_IMediaControl,
                                           reinterpret_cast<void**>(control.ReleaseAndGetAddressOf()));
        OAFilterState state = -1;
        control->GetState(1000, &state);
        return state;
    }
    static std::int64_t PositionOf(CMoviePlayer* player) {
        platform::com::ComPtr<IMediaSeeking> seeking;
        player->GetGraph()->QueryInterface(IID_IMediaSeeking,
                                           reinterpret_cast<void**>(seeking.ReleaseAndGetAddressOf()));
        std::int64_t position = -1;
        seeking->GetCurrentPosition(&position);
        return position;
    }

    std::filesystem::path m_folder;
    std::unique_ptr<CSystemContext> m_context;
    std::unique_ptr<CDirect3DInfo> m_info;
};

} // namespace movie_playback
