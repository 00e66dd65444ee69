// CMovieTable over the movie manager on the headless devices: the three
// load modes and their targets, frames reaching the image and the texture,
// window placement over window and full-screen display settings, the stop
// callback, volume, mute and pan, and frame calls that outlive their movie.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "app/hub/interface_hub.h"
#include "core/errors/exception.h"
#include "graphics/resources/texture.h"
#include "image/surface/image.h"
#include "movie/splitters/splitter_demuxer.h"
#include "movie/table/movie_table.h"
#include "movie_playback_fixture.h"
#include "platform/media/platform_renderers.h"
#include "sound/buffer/sound_buffer_base.h"
#include "tools/mbc/mbc_video_writer.h"

namespace {

using movie_playback::kMovieHeight;
using movie_playback::kMovieWidth;
using movie_playback::MovieOptions;
using movie_playback::PumpUntil;

class CountingStopCallback : public IEffectCallback {
public:
    explicit CountingStopCallback(int* runs) : m_runs(runs) {}
    void Invoke() override { ++*m_runs; }

private:
    int* m_runs;
};

// Counts its runs and releases another movie of the table.
class ReleasingStopCallback : public IEffectCallback {
public:
    ReleasingStopCallback(CMovieTable* table, std::uint32_t other, int* runs)
        : m_table(table), m_other(other), m_runs(runs) {}
    void Invoke() override {
        ++*m_runs;
        m_table->ReleaseMovie(m_other);
    }

private:
    CMovieTable* m_table;
    std::uint32_t m_other;
    int* m_runs;
};

// Records the names passed along the handler chain.
class NameRecorder : public CFileNameHandler {
public:
    std::vector<std::u16string> names;

protected:
    int HandleRequest(const std::u16string& name) override {
        names.push_back(name);
        return 1;
    }
};

// Holds every splitter seek back until the test opens it.
class SeekGate {
public:
    SeekGate() {
        std::lock_guard<std::mutex> guard(s_lock);
        s_open = false;
        CSplitterDemuxer::SetSeekHookForTest(&Pass);
    }
    ~SeekGate() {
        Open();
        CSplitterDemuxer::SetSeekHookForTest(nullptr);
    }
    SeekGate(const SeekGate&) = delete;
    SeekGate& operator=(const SeekGate&) = delete;
    void Open() {
        std::lock_guard<std::mutex> guard(s_lock);
        s_open = true;
        s_changed.notify_all();
    }

private:
    static void Pass() {
        std::unique_lock<std::mutex> guard(s_lock);
        s_changed.wait(guard, [] { return s_open; });
    }
    static inline std::mutex s_lock;
    static inline std::condition_variable s_changed;
    static inline bool s_open = true;
};

// A lossless RGB MBC movie of grey pictures with a mono tone, 25 frames a
// second.
std::vector<std::uint8_t> TableMbcMovie(std::uint32_t frames, bool audio) {
    mbc_writer::MbcVideoOptions options;
    options.width = kMovieWidth;
    options.height = kMovieHeight;
    options.rate = 25;
    options.format = 16 | 0x1000 | 0x10000;
    std::vector<mbc_writer::MbcPicture> pictures;
    for (std::uint32_t f = 0; f < frames; ++f) {
        mbc_writer::MbcPicture picture(std::size_t{kMovieWidth} * kMovieHeight * 4);
        for (std::size_t i = 0; i < picture.size(); ++i)
            picture[i] = static_cast<std::uint8_t>((i % 4 == 3) ? 0xFF : 0x40 + f * 8);
        pictures.push_back(std::move(picture));
    }
    mbc_writer::MbcAudio sound;
    if (audio) {
        std::vector<std::int16_t> samples(44100 / 25 * frames + 500);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<std::int16_t>((i * 397) % 2000 - 1000);
        wbcf_writer::WbcfEncodeOptions wbcf;
        wbcf.channels = 1;
        wbcf.sampleRate = 44100;
        sound = mbc_writer::EncodeMbcAudio(samples.data(), samples.size(), wbcf);
    }
    std::string plan(frames, 'P');
    plan[0] = 'I';
    std::vector<std::uint8_t> file;
    std::string error;
    EXPECT_TRUE(mbc_writer::WriteMbcMovie(options, pictures, plan, sound, &file, nullptr, &error)) << error;
    return file;
}

class MovieTableTest : public movie_playback::MoviePlaybackTest {
protected:
    void TearDown() override {
        m_table.reset();
        movie_playback::MoviePlaybackTest::TearDown();
    }

    smart_ptr<IEffectCallback> Callback() { return smart_ptr<IEffectCallback>(new CountingStopCallback(&m_runs)); }
    // Plays until the player stops by itself, pumping its notices.
    bool PlayToEnd(std::uint32_t number) {
        CMoviePlayer* player = m_table->GetPlayer(number);
        return player != nullptr && PumpUntil(player, [&] { return m_table->IsMoviePlaying(number) == 0; });
    }
    void SetDisplay(const DisplaySettings& settings) {
        DisplaySettings validated = settings;
        validated.m_flags |= kDisplayValidated;
        ASSERT_TRUE(Device().SetDisplaySettings(&validated));
    }
    DisplaySettings Display() {
        DisplaySettings settings{};
        Device().GetDisplaySettings(&settings);
        return settings;
    }
    // The grey of a movie picture of greys (frame f is 0x40 + 8 f), read
    // under the device lock the renderers copy under.
    std::uint32_t GreyOf(CImage* image) {
        Device().GetLock()->Lock();
        const std::uint32_t grey = image->GetPixelColor(5, 5) & 0xFFu;
        Device().GetLock()->Unlock();
        return grey;
    }

    std::unique_ptr<CMovieTable> m_table = std::make_unique<CMovieTable>();
    int m_runs = 0;
};

TEST_F(MovieTableTest, ModesGiveAWindowAnImageOrATexture) {
    const std::u16string name = WriteOgg("both.ogv", MovieOptions(true));
    smart_ptr<CFileNameHandler> recorder(new NameRecorder);
    m_table->SetNext(recorder);

    ASSERT_EQ(m_table->LoadMovie(1, name, CMovieTable::kWindowMovie), 1u);
    ASSERT_EQ(m_table->LoadMovie(2, name, CMovieTable::kImageMovie), 1u);
    ASSERT_EQ(m_table->LoadMovie(3, name, CMovieTable::kTextureMovie), 1u);
    EXPECT_EQ(m_table->GetCount(), 3u);
    EXPECT_EQ(Manager().GetPlayerCount(), 3u);
    EXPECT_EQ(static_cast<NameRecorder&>(recorder.Get()).names, (std::vector<std::u16string>{name, name, name}));
    for (std::uint32_t n = 1; n <= 3; ++n) {
        const MovieItem* item = m_table->FindItem(n);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->x, 0);
        EXPECT_EQ(item->width, static_cast<std::int32_t>(kMovieWidth));
        EXPECT_EQ(item->height, static_cast<std::int32_t>(kMovieHeight));
        EXPECT_EQ(item->target.IsEmpty(), n == 1);
    }

    struct Case {
        std::uint32_t number;
        bool image, texture;
    };
    for (const Case& c : {Case{1, false, false}, Case{2, true, false}, Case{3, false, true}, Case{9, false, false}}) {
        interface_ptr<CImage> image;
        smart_ptr<IMovieCall> ready, acknowledge;
        m_table->GetMovieImage(image, c.number, ready, acknowledge);
        EXPECT_EQ(!image.IsEmpty(), c.image) << c.number;
        // Every present movie hands out its frame calls.
        EXPECT_EQ(!ready.IsEmpty(), c.number != 9);
        EXPECT_EQ(!acknowledge.IsEmpty(), c.number != 9);
        interface_ptr<CTextureBase> texture;
        m_table->GetMovieTexture(texture, c.number);
        EXPECT_EQ(!texture.IsEmpty(), c.texture) << c.number;
        if (!image.IsEmpty()) {
            std::uint32_t w = 0, h = 0;
            image->GetSize(&w, &h);
            EXPECT_EQ(w, kMovieWidth);
            EXPECT_EQ(h, kMovieHeight);
        }
    }
    EXPECT_EQ(m_table->GetMovieTime(2), m_table->GetPlayer(2)->GetLength());
    EXPECT_EQ(m_table->GetMovieTime(9), 0u);

    EXPECT_EQ(m_table->ReleaseMovie(2), 1u);
    EXPECT_EQ(m_table->ReleaseMovie(2), 0u);
    EXPECT_EQ(Manager().GetPlayerCount(), 2u);
    EXPECT_EQ(m_table->StopAll(), 1u);
    EXPECT_EQ(m_table->GetCount(), 0u);
    EXPECT_EQ(Manager().GetPlayerCount(), 0u);
}

TEST_F(MovieTableTest, FailedLoadsLeaveNothingAndStillDropTheOldMovie) {
    const std::u16string name = WriteOgg("both.ogv", MovieOptions(true));
    const std::u16string missing = (m_folder / "missing.ogv").u16string();
    const std::u16string wmv = WriteFile("movie.wmv", std::vector<std::uint8_t>(400, 0x22));
    struct Case {
        std::u16string name;
        std::uint32_t mode;
    };
    const Case cases[] = {{u"", 1}, {name, 0}, {name, 4}, {missing, 2}, {wmv, 1}};
    for (const Case& c : cases) {
        ASSERT_EQ(m_table->LoadMovie(5, name, 1), 1u);
        EXPECT_EQ(m_table->LoadMovie(5, c.name, c.mode), 0u) << c.mode;
        EXPECT_EQ(m_table->GetCount(), 0u);
        EXPECT_EQ(Manager().GetPlayerCount(), 0u);
    }
    // A new load of a number replaces its movie.
    ASSERT_EQ(m_table->LoadMovie(5, name, 1), 1u);
    CMoviePlayer* first = m_table->GetPlayer(5);
    ASSERT_EQ(m_table->LoadMovie(5, name, 2), 1u);
    EXPECT_EQ(m_table->GetCount(), 1u);
    EXPECT_EQ(Manager().GetPlayerCount(), 1u);
    EXPECT_FALSE(m_table->FindItem(5)->target.IsEmpty());
    static_cast<void>(first);

    // Numbers that are not there answer 0 and change nothing.
    EXPECT_EQ(m_table->PlayMovie(7, 0), 0);
    EXPECT_EQ(m_table->PlayMovieWithCallback(7, Callback()), 0);
    EXPECT_EQ(m_table->StopMovie(7), 0);
    EXPECT_EQ(m_table->SeekMovie(7, 10), 0u);
    EXPECT_EQ(m_table->PauseMovie(7), 0);
    EXPECT_EQ(m_table->IsMoviePlaying(7), 0);
    EXPECT_EQ(m_table->SetMovieWindow(7, nullptr, nullptr), 0u);
    EXPECT_EQ(m_table->SeekMovie(5, 10), 1u);
}

TEST_F(MovieTableTest, ImageFramesAreReportedAndAcknowledged) {
    const std::u16string name = WriteOgg("both.ogv", MovieOptions(true));
    ASSERT_EQ(m_table->LoadMovie(2, name, CMovieTable::kImageMovie), 1u);
    interface_ptr<CImage> image;
    smart_ptr<IMovieCall> ready, acknowledge;
    m_table->GetMovieImage(image, 2, ready, acknowledge);
    ASSERT_FALSE(image.IsEmpty());
    EXPECT_EQ(image->GetPixelColor(3, 3) & 0x00FFFFFFu, 0u);
    ASSERT_EQ(m_table->PlayMovie(2, 0), 1);
    ASSERT_TRUE(PlayToEnd(2));
    // The last frame waits in the image until the layer takes it.
    EXPECT_EQ(ready->Invoke(), 1u);
    EXPECT_EQ(ready->GetLastResult(), 1u);
    EXPECT_NE(image->GetPixelColor(3, 3) & 0x00FFFFFFu, 0u);
    EXPECT_EQ(acknowledge->Invoke(), 0u);
    EXPECT_EQ(ready->Invoke(), 0u);
    EXPECT_EQ(ready->GetLastResult(), 0u);
}

TEST_F(MovieTableTest, MbcMoviesPlayIntoTheImage) {
    for (const bool audio : {true, false}) {
        const std::u16string name = WriteFile(audio ? "tone.mbc" : "mute.mbc", TableMbcMovie(6, audio));
        ASSERT_EQ(m_table->LoadMovie(4, name, CMovieTable::kImageMovie), 1u) << audio;
        CMoviePlayer* player = m_table->GetPlayer(4);
        EXPECT_EQ(player->HasAudio(), audio ? 1 : 0);
        EXPECT_EQ(player->HasVideo(), 1);
        EXPECT_EQ(m_table->GetMovieTime(4), 240u);
        interface_ptr<CImage> image;
        smart_ptr<IMovieCall> ready, acknowledge;
        m_table->GetMovieImage(image, 4, ready, acknowledge);
        ASSERT_FALSE(image.IsEmpty());
        ASSERT_EQ(m_table->PlayMovieWithCallback(4, Callback()), 1);
        ASSERT_TRUE(PlayToEnd(4));
        m_table->Update();
        EXPECT_EQ(ready->Invoke(), 1u);
        // The last picture's grey.
        EXPECT_EQ(image->GetPixelColor(5, 5) & 0x00FFFFFFu, 0x00686868u);
        m_table->ReleaseMovie(4);
    }
    EXPECT_EQ(m_runs, 2);
    // Without sound a sound-only open is refused.
    const std::u16string mute = (m_folder / "mute.mbc").u16string();
    EXPECT_EQ(Manager().OpenMovie(mute.c_str(), MovieOpenFlags::FileSource | MovieOpenFlags::SoundOnly), nullptr);
}

TEST_F(MovieTableTest, TextureFramesReachTheTexture) {
    const std::u16string name = WriteOgg("both.ogv", MovieOptions(true));
    ASSERT_EQ(m_table->LoadMovie(3, name, CMovieTable::kTextureMovie), 1u);
    interface_ptr<CTextureBase> texture;
    m_table->GetMovieTexture(texture, 3);
    ASSERT_FALSE(texture.IsEmpty());
    ASSERT_EQ(m_table->PlayMovie(3, 0), 1);
    ASSERT_TRUE(PlayToEnd(3));
    EXPECT_EQ(m_table->GetPlayer(3)->IsFrameReady(), 1);
    CImage* pixels = nullptr;
    ASSERT_TRUE(texture->LockImage(&pixels));
    EXPECT_NE(pixels->GetPixelColor(3, 3) & 0x00FFFFFFu, 0u);
    EXPECT_TRUE(texture->UnlockImage(pixels, nullptr));
}

TEST_F(MovieTableTest, WindowMoviesAreScaledFromTheLogicalScreen) {
    const std::u16string name = WriteOgg("both.ogv", MovieOptions(true));
    ASSERT_EQ(m_table->LoadMovie(1, name, CMovieTable::kWindowMovie), 1u);
    CMoviePlayer* player = m_table->GetPlayer(1);
    const auto rectOf = [&] {
        const RECT& r = player->GetWindowRect();
        return std::vector<LONG>{r.left, r.top, r.right, r.bottom};
    };
    const auto w = static_cast<LONG>(kMovieWidth);
    const auto h = static_cast<LONG>(kMovieHeight);
    // Window mode, 320 x 240 drawn into 640 x 480: factor 2.
    const POINT at{10, 20};
    const SIZE size{100, 50};
    const SIZE fill{-1, -1};
    const SIZE none{0, 0};
    struct Case {
        const POINT* at;
        const SIZE* size;
        std::vector<LONG> rect;
    };
    const Case window[] = {
        {&at, &size, {20, 40, 220, 140}},
        {&at, &fill, {0, 0, 640, 480}},
        {&at, &none, {20, 40, 20 + 2 * w, 40 + 2 * h}},
        {nullptr, nullptr, {0, 0, 2 * w, 2 * h}},
    };
    for (const Case& c : window) {
        EXPECT_EQ(m_table->SetMovieWindow(1, c.at, c.size), 1u);
        EXPECT_EQ(rectOf(), c.rect);
    }

    // Full screen: 320 x 240 shown in (80, 0)-(560, 480), factors 1.5 and 2.
    DisplaySettings full = Display();
    full.m_fullScreen = 1;
    full.m_destinationRect = RECT{80, 0, 560, 480};
    SetDisplay(full);
    EXPECT_EQ(m_table->SetMovieWindow(1, &at, &size), 1u);
    EXPECT_EQ(rectOf(), (std::vector<LONG>{95, 40, 245, 140}));
    const MovieItem* item = m_table->FindItem(1);
    EXPECT_EQ(item->x, 10);
    EXPECT_EQ(item->width, 100);

    // Back to a window: the reset notice places it again from its logical
    // rectangle.
    DisplaySettings windowed = Display();
    windowed.m_fullScreen = 0;
    windowed.m_windowWidth = 960;
    windowed.m_windowHeight = 720;
    SetDisplay(windowed);
    m_table->OnNotify(&Device());
    EXPECT_EQ(rectOf(), (std::vector<LONG>{30, 60, 330, 210}));

    // A movie that fills the window keeps no size, so the notice leaves it.
    EXPECT_EQ(m_table->SetMovieWindow(1, nullptr, &fill), 1u);
    EXPECT_EQ(item->width, 0);
    Manager().SetScreenSize(960, 720);
    m_table->OnNotify(&Device());
    EXPECT_EQ(rectOf(), (std::vector<LONG>{0, 0, 640, 480}));

    // A screen size of 0 is not divided by: such settings leave units as
    // they are.
    DisplaySettings zero = Display();
    zero.m_screenWidth = 0;
    zero.m_screenHeight = 0;
    SetDisplay(zero);
    EXPECT_EQ(m_table->SetMovieWindow(1, &at, &size), 1u);
    EXPECT_EQ(rectOf(), (std::vector<LONG>{10, 20, 110, 70}));
    m_table->OnNotify(&Device());
    EXPECT_EQ(rectOf(), (std::vector<LONG>{10, 20, 110, 70}));

    // Image movies are drawn by the scene: nothing to place.
    ASSERT_EQ(m_table->LoadMovie(2, name, CMovieTable::kImageMovie), 1u);
    EXPECT_EQ(m_table->SetMovieWindow(2, &at, &size), 1u);
    EXPECT_EQ(m_table->FindItem(2)->x, 0);

    // The window movie's frames reach the overlay, which shows once the
    // movie runs (its first frame may come before).
    const std::uint64_t before = platform::window::GetVideoOverlay().frames;
    ASSERT_EQ(m_table->PlayMovie(1, 0), 1);
    EXPECT_TRUE(PumpUntil(player, [&] {
        return platform::window::GetVideoOverlay().frames > before && platform::window::GetVideoOverlay().visible;
    }));
    EXPECT_EQ(platform::window::GetVideoOverlay().width, kMovieWidth);
    EXPECT_TRUE(platform::window::GetVideoOverlay().visible);
}

// Scripts give any 32-bit place and size: scaled and added, they saturate
// at the ends of the range instead of overflowing.
TEST_F(MovieTableTest, FarWindowPlacesSaturate) {
    const std::u16string name = WriteOgg("far.ogv", MovieOptions(true));
    ASSERT_EQ(m_table->LoadMovie(1, name, CMovieTable::kWindowMovie), 1u);
    CMoviePlayer* player = m_table->GetPlayer(1);
    constexpr LONG kMax = 2147483647;
    constexpr LONG kMin = -kMax - 1;
    // Window mode, 320 x 240 drawn into 640 x 480: factor 2.
    const POINT at{2000000000, -2000000000};
    const SIZE size{2000000000, 2000000000};
    EXPECT_EQ(m_table->SetMovieWindow(1, &at, &size), 1u);
    const RECT& r = player->GetWindowRect();
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{kMax, kMin, kMax, -1}));
    const POINT low{kMin, 0};
    const SIZE back{-5, 10};
    EXPECT_EQ(player->SetWindowRect(0, &low, &back), 1);
    EXPECT_EQ(player->GetWindowRect().right, kMin);
    m_table->OnNotify(&Device());
    EXPECT_EQ(player->GetWindowRect().left, kMax);
}

TEST_F(MovieTableTest, TheStopCallbackRunsOnceInTheFrameAfterTheEnd) {
    const std::u16string name = WriteOgg("short.ogv", MovieOptions(true, 4));
    ASSERT_EQ(m_table->LoadMovie(1, name, CMovieTable::kImageMovie), 1u);
    ASSERT_EQ(m_table->PlayMovieWithCallback(1, Callback()), 1);
    EXPECT_EQ(m_table->Update(), 1u);
    EXPECT_EQ(m_runs, 0);
    ASSERT_TRUE(PlayToEnd(1));
    m_table->Update();
    EXPECT_EQ(m_runs, 1);
    m_table->Update();
    EXPECT_EQ(m_runs, 1);

    // StopMovie and PlayMovie drop it.
    ASSERT_EQ(m_table->PlayMovieWithCallback(1, Callback()), 1);
    EXPECT_EQ(m_table->StopMovie(1), 1);
    m_table->Update();
    EXPECT_EQ(m_runs, 1);
    ASSERT_EQ(m_table->PlayMovieWithCallback(1, Callback()), 1);
    ASSERT_EQ(m_table->PlayMovie(1, 0), 1);
    ASSERT_TRUE(PlayToEnd(1));
    m_table->Update();
    EXPECT_EQ(m_runs, 1);

    // A looping movie never stops by itself: its callback never runs.
    ASSERT_EQ(m_table->PlayMovie(1, 1), 1);
    ASSERT_EQ(m_table->PlayMovieWithCallback(1, Callback()), 1);
    CMoviePlayer* player = m_table->GetPlayer(1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(4 * player->GetLength());
    PumpUntil(player, [&] {
        m_table->Update();
        return std::chrono::steady_clock::now() > until;
    });
    EXPECT_EQ(m_table->IsMoviePlaying(1), 1);
    EXPECT_EQ(m_runs, 1);
}

// A stop's rewind and its first-frame cue run beside the frame: the game
// thread's stop, a release in the same turn and the table's frame step go on
// while every seek is held back. Once the rewind runs, the movie shows its
// first frame and plays again from its start.
TEST_F(MovieTableTest, AStopRewindsBesideTheFrame) {
    const std::u16string name = WriteFile("greys.mbc", TableMbcMovie(20, true));
    for (const bool release : {true, false}) {
        SCOPED_TRACE(release ? "stop and release" : "stop");
        ASSERT_EQ(m_table->LoadMovie(4, name, CMovieTable::kImageMovie), 1u);
        CMoviePlayer* player = m_table->GetPlayer(4);
        interface_ptr<CImage> image;
        smart_ptr<IMovieCall> ready, acknowledge;
        m_table->GetMovieImage(image, 4, ready, acknowledge);
        ASSERT_FALSE(image.IsEmpty());
        ASSERT_EQ(m_table->PlayMovie(4, 0), 1);
        ASSERT_TRUE(PumpUntil(player, [&] { return GreyOf(image.GetPointer()) >= 0x80; }));
        {
            SeekGate gate;
            auto turn = std::async(std::launch::async, [&] {
                m_table->StopMovie(4);
                if (release)
                    m_table->ReleaseMovie(4);
                m_table->Update();
                return m_table->IsMoviePlaying(4);
            });
            EXPECT_EQ(turn.wait_for(std::chrono::seconds(10)), std::future_status::ready)
                << "the turn waited for the rewind";
            gate.Open();
            EXPECT_EQ(turn.get(), 0);
        }
        if (release) {
            EXPECT_EQ(m_table->GetPlayer(4), nullptr);
            continue;
        }
        EXPECT_TRUE(PumpUntil(player, [&] {
            return GreyOf(image.GetPointer()) == 0x40 && GraphStateOf(player) == State_Paused &&
                   PositionOf(player) == 0;
        })) << "cued on the first frame";
        acknowledge->Invoke();
        ASSERT_EQ(m_table->PlayMovie(4, 0), 1);
        ASSERT_TRUE(PumpUntil(player, [&] { return ready->Invoke() != 0; }));
        EXPECT_LT(GreyOf(image.GetPointer()), 0x80u) << "played on from where it stopped";
        ASSERT_TRUE(PlayToEnd(4));
        EXPECT_EQ(GreyOf(image.GetPointer()), 0x40u + 8 * 19);
        m_table->ReleaseMovie(4);
    }
}

// A release hands the graph's stop and teardown to the graph thread: the
// turn that stops, releases and opens the same movie again goes on while
// that thread is held. The old picture stays alive until the teardown has
// ended and is let go by the table's next frame step, on the game thread.
TEST_F(MovieTableTest, AReleaseLeavesTheTeardownToTheGraphThread) {
    const std::u16string name = WriteFile("greys.mbc", TableMbcMovie(20, true));
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stop and release" : "release");
        ASSERT_EQ(m_table->LoadMovie(4, name, CMovieTable::kImageMovie), 1u);
        interface_ptr<CImage> old;
        smart_ptr<IMovieCall> ready, acknowledge;
        m_table->GetMovieImage(old, 4, ready, acknowledge);
        ASSERT_FALSE(old.IsEmpty());
        ASSERT_EQ(m_table->PlayMovie(4, 0), 1);
        ASSERT_TRUE(PumpUntil(m_table->GetPlayer(4), [&] { return GreyOf(old.GetPointer()) >= 0x60; }));
        {
            movie_playback::GraphThreadGate gate;
            auto turn = std::async(std::launch::async, [&] {
                if (stop)
                    m_table->StopMovie(4);
                m_table->ReleaseMovie(4);
                const std::uint32_t loaded = m_table->LoadMovie(4, name, CMovieTable::kImageMovie);
                m_table->Update();
                return loaded;
            });
            EXPECT_EQ(turn.wait_for(movie_playback::kPatience), std::future_status::ready)
                << "the turn waited for the graph thread";
            gate.Open();
            EXPECT_EQ(turn.get(), 1u);
        }
        movie_playback::GraphThreadGate::Drain();
        EXPECT_EQ(old->GetRefCount(), 2) << "the picture is kept until the frame step";
        m_table->Update();
        EXPECT_EQ(old->GetRefCount(), 1);

        // The new movie plays from its start into a picture of its own.
        interface_ptr<CImage> image;
        m_table->GetMovieImage(image, 4, ready, acknowledge);
        ASSERT_FALSE(image.IsEmpty());
        EXPECT_NE(image.GetPointer(), old.GetPointer());
        ASSERT_EQ(m_table->PlayMovie(4, 0), 1);
        ASSERT_TRUE(PumpUntil(m_table->GetPlayer(4), [&] { return ready->Invoke() != 0; }));
        EXPECT_LT(GreyOf(image.GetPointer()), 0x60u);
        ASSERT_TRUE(PlayToEnd(4));
        EXPECT_EQ(GreyOf(image.GetPointer()), 0x40u + 8 * 19);
        m_table->ReleaseMovie(4);
    }
}

// A window movie released while its stop is held on the graph thread (a
// sample held in the sound renderer keeps the splitter from parking): the
// release does not wait, and the end of the table waits for the teardown,
// which takes the movie out of the window.
TEST_F(MovieTableTest, AReleaseDuringAHeldStopDoesNotWait) {
    const std::u16string name = WriteFile("greys.mbc", TableMbcMovie(40, true));
    ASSERT_EQ(m_table->LoadMovie(1, name, CMovieTable::kWindowMovie), 1u);
    const std::uint64_t before = platform::window::GetVideoOverlay().frames;
    ASSERT_EQ(m_table->PlayMovie(1, 0), 1);
    ASSERT_TRUE(
        PumpUntil(m_table->GetPlayer(1), [&] { return platform::window::GetVideoOverlay().frames >= before + 3; }));

    // Shared with the hook: a streaming thread may leave it after the test.
    struct Hold {
        std::mutex lock;
        std::condition_variable changed;
        bool holding = false;
        bool open = false;
        void Open() {
            std::lock_guard<std::mutex> guard(lock);
            open = true;
            changed.notify_all();
        }
    };
    const auto hold = std::make_shared<Hold>();
    struct Unhook {
        std::shared_ptr<Hold> hold;
        ~Unhook() {
            hold->Open();
            platform::media::SetAudioSampleHook(nullptr);
        }
    } unhook{hold};
    platform::media::SetAudioSampleHook([hold](IMediaSample*) {
        std::unique_lock<std::mutex> guard(hold->lock);
        hold->holding = true;
        hold->changed.notify_all();
        hold->changed.wait(guard, [&] { return hold->open; });
    });
    {
        std::unique_lock<std::mutex> guard(hold->lock);
        ASSERT_TRUE(hold->changed.wait_for(guard, movie_playback::kPatience, [&] { return hold->holding; }));
    }
    auto turn = std::async(std::launch::async, [&] {
        m_table->StopMovie(1);
        m_table->ReleaseMovie(1);
        m_table->Update();
        return m_table->GetCount();
    });
    EXPECT_EQ(turn.wait_for(movie_playback::kPatience), std::future_status::ready)
        << "the release waited for the held stop";
    hold->Open();
    EXPECT_EQ(turn.get(), 0u);
    m_table.reset();
    EXPECT_FALSE(platform::window::GetVideoOverlay().visible);
    EXPECT_TRUE(platform::window::GetVideoOverlay().pixels.empty());
}

// The end of the table, as at the engine's exit, and the end of the manager
// wait for a teardown still held on the graph thread; after them nothing of
// the movie is left.
TEST_F(MovieTableTest, TheEndWaitsForPendingTeardowns) {
    const std::u16string name = WriteFile("greys.mbc", TableMbcMovie(20, true));
    for (const bool table : {true, false}) {
        SCOPED_TRACE(table ? "the table's end" : "the manager's end");
        if (!m_table)
            m_table = std::make_unique<CMovieTable>();
        ASSERT_EQ(m_table->LoadMovie(2, name, CMovieTable::kImageMovie), 1u);
        interface_ptr<CImage> image;
        smart_ptr<IMovieCall> ready, acknowledge;
        m_table->GetMovieImage(image, 2, ready, acknowledge);
        ASSERT_EQ(m_table->PlayMovie(2, 0), 1);
        ASSERT_TRUE(PumpUntil(m_table->GetPlayer(2), [&] { return ready->Invoke() != 0; }));
        movie_playback::GraphThreadGate gate;
        auto release = std::async(std::launch::async, [&] { return m_table->ReleaseMovie(2); });
        const bool released = release.wait_for(movie_playback::kPatience) == std::future_status::ready;
        EXPECT_TRUE(released) << "the release waited for the graph thread";
        if (!released) {
            gate.Open();
            release.get();
            return;
        }
        EXPECT_EQ(release.get(), 1u);
        auto end = std::async(std::launch::async, [&] {
            if (table)
                m_table.reset();
            else
                m_context->m_movieManager.Reset();
        });
        EXPECT_EQ(end.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
            << "the end did not wait for the teardown";
        gate.Open();
        end.get();
        EXPECT_EQ(image->GetRefCount(), 1);
    }
}

// A movie's stop callback goes with the movie: one that ended in the same
// frame but was released by an earlier callback of that frame does not run.
TEST_F(MovieTableTest, AStopCallbackDoesNotRunOnceAnEarlierOneReleasedItsMovie) {
    const std::u16string name = WriteOgg("short.ogv", MovieOptions(true, 4));
    ASSERT_EQ(m_table->LoadMovie(1, name, CMovieTable::kImageMovie), 1u);
    ASSERT_EQ(m_table->LoadMovie(2, name, CMovieTable::kImageMovie), 1u);
    ASSERT_EQ(m_table->PlayMovieWithCallback(
                  1, smart_ptr<IEffectCallback>(new ReleasingStopCallback(m_table.get(), 2, &m_runs))),
              1);
    ASSERT_EQ(m_table->PlayMovieWithCallback(
                  2, smart_ptr<IEffectCallback>(new ReleasingStopCallback(m_table.get(), 1, &m_runs))),
              1);
    ASSERT_TRUE(PlayToEnd(1));
    ASSERT_TRUE(PlayToEnd(2));
    m_table->Update();
    EXPECT_EQ(m_runs, 1);
    EXPECT_NE(m_table->GetPlayer(1) != nullptr, m_table->GetPlayer(2) != nullptr) << "exactly one movie is left";
}

TEST_F(MovieTableTest, VolumeMuteAndPanReachThePlayers) {
    const std::u16string name = WriteOgg("both.ogv", MovieOptions(true));
    ASSERT_EQ(m_table->LoadMovie(1, name, CMovieTable::kImageMovie), 1u);
    CMoviePlayer* player = m_table->GetPlayer(1);
    EXPECT_EQ(m_table->SetVolume(500), 1u);
    EXPECT_EQ(VolumeOf(player), VolumeToDecibels(500));
    EXPECT_EQ(m_table->SetVolume(2000), 1u);
    EXPECT_EQ(m_table->GetVolume(), 1000);
    EXPECT_EQ(VolumeOf(player), VolumeToDecibels(500)); // the player refused 2000
    EXPECT_EQ(m_table->SetVolume(-5), 1u);
    EXPECT_EQ(m_table->GetVolume(), 0);
    EXPECT_EQ(m_table->SetVolume(800), 1u);

    EXPECT_EQ(m_table->SetMute(1), 1u);
    EXPECT_EQ(m_table->GetMute(), 1u);
    EXPECT_EQ(VolumeOf(player), -10000);
    // Muted, a new volume is only stored.
    EXPECT_EQ(m_table->SetVolume(600), 1u);
    EXPECT_EQ(VolumeOf(player), -10000);
    // Play applies the table's pan and volume.
    EXPECT_EQ(m_table->SetPan(-500), 1u);
    EXPECT_EQ(m_table->PlayMovie(1, 0), 1);
    EXPECT_EQ(VolumeOf(player), -10000);
    EXPECT_EQ(BalanceOf(player), VolumeToDecibels(500));
    EXPECT_EQ(m_table->SetMute(0), 1u);
    EXPECT_EQ(VolumeOf(player), VolumeToDecibels(600));

    EXPECT_EQ(m_table->SetPan(1500), 0u);
    EXPECT_EQ(m_table->GetPan(), -500);
    EXPECT_EQ(BalanceOf(player), VolumeToDecibels(500));
    EXPECT_EQ(m_table->SetPan(400), 1u);
    EXPECT_EQ(BalanceOf(player), -VolumeToDecibels(600));

    EXPECT_EQ(m_table->PauseMovie(1), 1);
    EXPECT_EQ(m_table->IsMoviePlaying(1), 1);
    EXPECT_NE(player->GetState() & CMoviePlayer::kPaused, 0u);
}

TEST_F(MovieTableTest, FrameCallsOutliveTheirMovie) {
    const std::u16string name = WriteOgg("both.ogv", MovieOptions(true));
    struct Ending {
        const char* what;
        void (*end)(CMovieTable& table, const std::u16string& name);
    };
    const Ending endings[] = {
        {"release", [](CMovieTable& t, const std::u16string&) { t.ReleaseMovie(2); }},
        {"stop all", [](CMovieTable& t, const std::u16string&) { t.StopAll(); }},
        {"reload", [](CMovieTable& t, const std::u16string& n) { t.LoadMovie(2, n, CMovieTable::kImageMovie); }},
    };
    for (const Ending& e : endings) {
        ASSERT_EQ(m_table->LoadMovie(2, name, CMovieTable::kImageMovie), 1u);
        interface_ptr<CImage> image;
        smart_ptr<IMovieCall> ready, acknowledge;
        m_table->GetMovieImage(image, 2, ready, acknowledge);
        ASSERT_EQ(m_table->PlayMovie(2, 0), 1);
        ASSERT_TRUE(PumpUntil(m_table->GetPlayer(2), [&] { return ready->Invoke() != 0; })) << e.what;
        e.end(*m_table, name);
        EXPECT_EQ(ready->Invoke(), 0u) << e.what;
        EXPECT_EQ(ready->GetLastResult(), 0u);
        EXPECT_EQ(acknowledge->Invoke(), 0u);
        m_table->StopAll();
    }
    // And the table itself may go first.
    ASSERT_EQ(m_table->LoadMovie(2, name, CMovieTable::kImageMovie), 1u);
    interface_ptr<CImage> image;
    smart_ptr<IMovieCall> ready, acknowledge;
    m_table->GetMovieImage(image, 2, ready, acknowledge);
    m_table.reset();
    EXPECT_EQ(ready->Invoke(), 0u);
    EXPECT_EQ(acknowledge->Invoke(), 0u);
    EXPECT_EQ(Manager().GetPlayerCount(), 0u);
}

TEST_F(MovieTableTest, TheHubSlotIsTheLayersMovieSource) {
    EXPECT_THROW(GetHubMovieSource(), smart_ptr_exception);
    {
        CInterfaceHub hub;
        EXPECT_THROW(GetHubMovieSource(), smart_ptr_exception);
        auto* table = new CMovieTable;
        hub.m_movieTable.Reset(table);
        EXPECT_EQ(&GetHubMovieSource(), static_cast<IMovieImageSource*>(table));
    }
    EXPECT_THROW(GetHubMovieSource(), smart_ptr_exception);
}

} // namespace
