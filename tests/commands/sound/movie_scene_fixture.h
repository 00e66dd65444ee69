#pragma once
// The sound scene with movies: a movie manager over the headless graphics and
// sound devices, built before the scene. Movies play on the system clock, so
// frames here also take real time, and the graph notices of every movie are
// pumped as the window thread would.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "graphics/device/direct3d_device.h"
#include "movie/player/movie_player.h"
#include "movie/splitters/splitter_classes.h"
#include "movie/table/movie_table.h"
#include "tests/commands/sound/sound_scene_fixture.h"

namespace soundscene {

class MovieSceneTest : public SoundSceneTest {
protected:
    void BeforeScene() override { commandtest::InstallGameMovies(*m_context, kWidth, kHeight); }
    void TearDown() override {
        m_scene.reset();
        commandtest::StopGameMovies(m_hub.get());
        SoundSceneTest::TearDown();
    }

    void Play(std::uint32_t frames) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
            for (std::uint32_t n = 0; n < 16; ++n)
                if (CMoviePlayer* player = Movies().GetPlayer(n))
                    CMoviePlayer::OnGraphEvent(nullptr, kMovieGraphNotifyMessage, 0,
                                               reinterpret_cast<platform::window::LPARAM>(player));
            Run(1);
        }
    }
    // Until the condition holds, within ten seconds.
    template <class Condition> bool PlayUntil(Condition condition) {
        for (int i = 0; i < 600; ++i) {
            if (condition())
                return true;
            Play(1);
        }
        return condition();
    }

    std::string WriteMovieFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::filesystem::path path = m_dir / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    CMovieTable& Movies() { return *m_hub->m_movieTable; }
    std::uint32_t CaughtCode(std::uint32_t frames) {
        try {
            Play(frames);
        } catch (const IException& e) {
            return e.GetCode();
        }
        return 0;
    }
};

} // namespace soundscene
