#pragma once
// A registered system context for the movie player and table tests: a
// headless graphics device (320 x 240 screen in a 640 x 480 window), a
// headless sound device and a movie manager, with Ogg movies written to a
// temporary folder. Graph notices are pumped by hand, as the window thread
// would.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/hub/system_context.h"
#include "graphics/device/direct3d_device.h"
#include "graphics/device/direct3d_info.h"
#include "movie/player/movie_player.h"
#include "movie/splitters/splitter_classes.h"
#include "ogg_fixture_writer.h"
#include "platform/audio/headless_audio.h"
#include "platform/com/com_ptr.h"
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
