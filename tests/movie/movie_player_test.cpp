// CMovieManager and CMoviePlayer over Ogg movies on the headless devices:
// flag conflicts, what opens and what is refused, the state bits through
// play, pause, stop and the end of a movie, volume and pan, placement, and
// the manager's pause, resume and teardown.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "movie_playback_fixture.h"
#include "ogg_test_support.h"
#include "sound/buffer/sound_buffer_base.h"

namespace {

using movie_playback::kMovieHeight;
using movie_playback::kMovieWidth;
using movie_playback::MovieOptions;
using movie_playback::PumpUntil;
namespace Flags = MovieOpenFlags;

// Holds the creator's reference of an opened player.
struct PlayerRef {
    explicit PlayerRef(CMoviePlayer* p) : player(p) {}
    ~PlayerRef() {
        if (player != nullptr)
            player->Release();
    }
    PlayerRef(const PlayerRef&) = delete;
    PlayerRef& operator=(const PlayerRef&) = delete;
    CMoviePlayer* operator->() const { return player; }
    CMoviePlayer* player;
};

TEST(MovieOpenFlagsTest, ConflictsAreResolvedInOrder) {
    struct Case {
        std::uint32_t in, out;
    };
    const Case cases[] = {
        {Flags::SoundOnly | Flags::VideoOnly, 0},
        {Flags::SoundOnly | Flags::SurfaceRenderer, Flags::SoundOnly},
        {Flags::SoundOnly | Flags::TextureRenderer, Flags::SoundOnly},
        {Flags::SurfaceRenderer | Flags::TextureRenderer, Flags::TextureRenderer},
        // Both sound and video only cancel out first, so the renderers stay.
        {Flags::SoundOnly | Flags::VideoOnly | Flags::SurfaceRenderer, Flags::SurfaceRenderer},
        {Flags::SoundOnly | Flags::SurfaceRenderer | Flags::TextureRenderer, Flags::SoundOnly},
        {Flags::FileSource | Flags::SoundRenderer | Flags::VideoOnly,
         Flags::FileSource | Flags::SoundRenderer | Flags::VideoOnly},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CMovieManager::ResolveOpenFlags(c.in), c.out) << std::hex << c.in;
}

class MoviePlayerTest : public movie_playback::MoviePlaybackTest {};

TEST_F(MoviePlayerTest, AnOggMovieOpensWithItsSizeLengthAndStreams) {
    double seconds = 0;
    const std::u16string name = WriteOgg("both.ogv", MovieOptions(true), &seconds);
    PlayerRef p(Manager().OpenMovie(name.c_str(), Flags::FileSource | Flags::SurfaceRenderer));
    ASSERT_NE(p.player, nullptr);
    EXPECT_EQ(Manager().GetPlayerCount(), 1u);
    EXPECT_EQ(p->GetState(), CMoviePlayer::kOpen | CMoviePlayer::kHasAudio | CMoviePlayer::kHasVideo);
    EXPECT_EQ(p->HasAudio(), 1);
    EXPECT_EQ(p->HasVideo(), 1);
    std::uint32_t w = 0, h = 0;
    EXPECT_EQ(p->GetVideoSize(&w, &h), 1);
    EXPECT_EQ(w, kMovieWidth);
    EXPECT_EQ(h, kMovieHeight);
    EXPECT_EQ(p->GetLength100ns(), static_cast<std::int64_t>(seconds * 10000000.0));
    EXPECT_EQ(p->GetLength(), static_cast<std::uint32_t>(seconds * 1000.0));
    EXPECT_NE(p->GetPixelFormat(), 0u);
    EXPECT_EQ(p->IsPlaying(), 0);
    const RECT empty{};
    EXPECT_EQ(std::memcmp(&p->GetWindowRect(), &empty, sizeof empty), 0);

    void* out = nullptr;
    for (std::uint32_t id : {InterfaceId::MoviePlayer, InterfaceId::MovieVideo, InterfaceId::MovieBase, 1u}) {
        ASSERT_EQ(p->QueryInterface(id, &out), S_OK);
        EXPECT_EQ(out, static_cast<CRefObject*>(p.player));
        p->Release();
    }
    EXPECT_EQ(p->QueryInterface(0x4010000, &out), static_cast<HRESULT>(0x80004002u));
    EXPECT_EQ(p->QueryInterface(InterfaceId::MovieBase, nullptr), E_POINTER);

    // The last reference closes the player and takes it off the list.
    p->Release();
    p.player = nullptr;
    EXPECT_EQ(Manager().GetPlayerCount(), 0u);
}

TEST_F(MoviePlayerTest, WhatDoesNotOpenGivesNull) {
    const std::u16string silent = WriteOgg("silent.ogv", MovieOptions(false));
    const std::u16string mpeg = WriteFile("movie.mpg", std::vector<std::uint8_t>(400, 0x11));
    const std::u16string wmv = WriteFile("movie.wmv", std::vector<std::uint8_t>(400, 0x22));
    const std::u16string broken = WriteFile("broken.ogv", std::vector<std::uint8_t>(300, 0x4F));
    const std::u16string missing = (m_folder / "missing.ogv").u16string();
    struct Case {
        const char16_t* name;
        std::uint32_t flags;
    };
    const Case cases[] = {
        {nullptr, Flags::FileSource},
        {silent.c_str(), Flags::FileSource | Flags::SoundOnly}, // sound only needs sound
        {mpeg.c_str(), Flags::FileSource},                      // not an MPEG stream
        {wmv.c_str(), Flags::FileSource},                       // not a Windows Media file
        {broken.c_str(), Flags::FileSource},
        {missing.c_str(), Flags::FileSource},
        {silent.c_str(), 0}, // no system file source either
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Manager().OpenMovie(c.name, c.flags), nullptr) << std::hex << c.flags;
        EXPECT_EQ(Manager().GetPlayerCount(), 0u);
    }
    // The engine's sound renderer needs the sound device's object.
    Manager().SetDirectSound(nullptr);
    const std::u16string both = WriteOgg("both.ogv", MovieOptions(true));
    EXPECT_EQ(Manager().OpenMovie(both.c_str(), Flags::FileSource | Flags::SoundRenderer), nullptr);
}

TEST_F(MoviePlayerTest, SoundOnlyHidesTheVideoAndVideoOnlySilencesTheSound) {
    const std::u16string name = WriteOgg("both.ogv", MovieOptions(true));
    {
        PlayerRef p(Manager().OpenMovie(name.c_str(), Flags::FileSource | Flags::SoundOnly));
        ASSERT_NE(p.player, nullptr);
        EXPECT_EQ(p->HasVideo(), 0);
        EXPECT_EQ(p->HasAudio(), 1);
        EXPECT_EQ(p->SetWindowRect(0, nullptr, nullptr), 0);
        EXPECT_EQ(p->SetVolume(500), 1);
    }
    {
        PlayerRef p(Manager().OpenMovie(name.c_str(), Flags::FileSource | Flags::VideoOnly));
        ASSERT_NE(p.player, nullptr);
        EXPECT_EQ(p->HasVideo(), 1);
        EXPECT_EQ(p->HasAudio(), 0);
        EXPECT_EQ(VolumeOf(p.player), -10000);
        EXPECT_EQ(p->SetVolume(500), 0);
        EXPECT_EQ(p->SetPan(0), 0);
        EXPECT_EQ(VolumeOf(p.player), -10000);
    }
    {
        // Both flags cancel: picture and sound.
        PlayerRef p(Manager().OpenMovie(name.c_str(), Flags::FileSource | Flags::SoundOnly | Flags::VideoOnly));
        ASSERT_NE(p.player, nullptr);
        EXPECT_EQ(p->HasVideo(), 1);
        EXPECT_EQ(p->HasAudio(), 1);
    }
    {
        // The engine's sound renderer takes the sound when asked for.
        PlayerRef p(Manager().OpenMovie(name.c_str(), Flags::FileSource | Flags::SoundRenderer));
        ASSERT_NE(p.player, nullptr);
        EXPECT_EQ(p->HasAudio(), 1);
        platform::com::ComPtr<IBaseFilter> renderer;
        EXPECT_EQ(p->GetGraph()->FindFilterByName(u"SoundRenderer", renderer.ReleaseAndGetAddressOf()), S_OK);
    }
}

TEST_F(MoviePlayerTest, VolumeAndPanRanges) {
    const std::u16string name = WriteOgg("both.ogv", MovieOptions(true));
    PlayerRef p(Manager().OpenMovie(name.c_str(), Flags::FileSource));
    ASSERT_NE(p.player, nullptr);
    EXPECT_EQ(p->SetVolume(500), 1);
    EXPECT_EQ(VolumeOf(p.player), VolumeToDecibels(500));
    EXPECT_EQ(p->SetVolume(1001), 0);
    EXPECT_EQ(p->SetVolume(0xFFFFFFFFu), 0);
    EXPECT_EQ(VolumeOf(p.player), VolumeToDecibels(500));
    EXPECT_EQ(p->SetVolume(0), 1);
    EXPECT_EQ(VolumeOf(p.player), -10000);

    struct PanCase {
        std::int32_t pan;
        std::int32_t result;
        std::int32_t balance;
    };
    const PanCase pans[] = {
        {-1000, 1, -10000}, {-500, 1, VolumeToDecibels(500)},
        {0, 1, 0},          {250, 1, -VolumeToDecibels(750)},
        {1000, 1, 10000},   {-1001, 0, 10000},
        {1001, 0, 10000},
    };
    for (const PanCase& c : pans) {
        EXPECT_EQ(p->SetPan(c.pan), c.result) << c.pan;
        EXPECT_EQ(BalanceOf(p.player), c.balance) << c.pan;
    }
    EXPECT_EQ(p->SetVolumeRaw(-2000), 1);
    EXPECT_EQ(VolumeOf(p.player), -2000);
    EXPECT_EQ(p->SetVolumeRaw(1), 0);
    EXPECT_EQ(p->SetVolumeRaw(-10001), 0);
    EXPECT_EQ(p->SetBalanceRaw(-3000), 1);
    EXPECT_EQ(BalanceOf(p.player), -3000);
    EXPECT_EQ(p->SetBalanceRaw(10001), 0);
    EXPECT_EQ(p->SetBalanceRaw(-10001), 0);
    EXPECT_EQ(BalanceOf(p.player), -3000);
    EXPECT_EQ(p->SetRate(0.0), 0);
    EXPECT_EQ(p->SetRate(-1.0), 0);
}

TEST_F(MoviePlayerTest, PlayPauseAndStopMoveTheStateBits) {
    const std::u16string name = WriteOgg("both.ogv", MovieOptions(true, 50));
    PlayerRef p(Manager().OpenMovie(name.c_str(), Flags::FileSource | Flags::SurfaceRenderer));
    ASSERT_NE(p.player, nullptr);
    const std::uint32_t built = p->GetState();
    // The graph's state once the graph thread has run what the calls left
    // to it.
    const auto settledState = [&] {
        p->FinishGraphWork();
        return GraphStateOf(p.player);
    };
    // Stopping what does not play changes nothing.
    EXPECT_EQ(p->Stop(), 1);
    EXPECT_EQ(p->TogglePause(), 1);
    EXPECT_EQ(p->GetState(), built);

    EXPECT_EQ(p->Play(0), 1);
    EXPECT_EQ(p->IsPlaying(), 1);
    EXPECT_EQ(settledState(), State_Running);
    EXPECT_EQ(p->TogglePause(), 1);
    EXPECT_EQ(p->GetState(), built | CMoviePlayer::kPlaying | CMoviePlayer::kPaused);
    EXPECT_EQ(settledState(), State_Paused);
    // Play does not resume a paused movie.
    EXPECT_EQ(p->Play(1), 1);
    EXPECT_EQ(p->GetState(), built | CMoviePlayer::kPlaying | CMoviePlayer::kPaused);
    EXPECT_EQ(settledState(), State_Paused);
    EXPECT_EQ(p->TogglePause(), 1);
    EXPECT_EQ(p->GetState(), built | CMoviePlayer::kPlaying);
    EXPECT_EQ(settledState(), State_Running);

    EXPECT_EQ(p->Seek(400), 1);
    EXPECT_EQ(p->Stop(), 1);
    EXPECT_EQ(p->IsPlaying(), 0);
    EXPECT_EQ(p->GetState(), built);
    // Cued on the first frame.
    EXPECT_EQ(settledState(), State_Paused);
    EXPECT_EQ(PositionOf(p.player), 0);

    // A loop bit, once set, stays until the player goes.
    EXPECT_EQ(p->Play(1), 1);
    EXPECT_EQ(p->Play(0), 1);
    EXPECT_NE(p->GetState() & CMoviePlayer::kLoop, 0u);
}

TEST_F(MoviePlayerTest, TheEndStopsAMovieAndALoopStartsAgain) {
    const std::u16string name = WriteOgg("short.ogv", MovieOptions(true, 4));
    PlayerRef p(Manager().OpenMovie(name.c_str(), Flags::FileSource | Flags::SurfaceRenderer));
    ASSERT_NE(p.player, nullptr);
    ASSERT_EQ(p->Play(0), 1);
    EXPECT_TRUE(PumpUntil(p.player, [&] { return p->IsPlaying() == 0; }));
    EXPECT_EQ(GraphStateOf(p.player), State_Stopped);

    // Looping: each end stops, rewinds and runs again, and the playing bit
    // stays: the position falls back while the movie keeps running. The
    // rewind can be seen in the pause before the restart, so the graph is
    // waited for to run again.
    ASSERT_EQ(p->Play(1), 1);
    std::int64_t highest = 0;
    bool rewound = false;
    EXPECT_TRUE(PumpUntil(p.player, [&] {
        const std::int64_t position = PositionOf(p.player);
        if (position < highest && p->IsPlaying() != 0 && highest > 0)
            rewound = true;
        highest = std::max(highest, position);
        return rewound;
    }));
    EXPECT_TRUE(PumpUntil(p.player, [&] { return GraphStateOf(p.player) == State_Running; }));
    EXPECT_EQ(p->IsPlaying(), 1);
}

// The game thread's Stop or Pause that falls in the pause before a looping
// movie restarts is its last word: the notice does not run the movie again.
CMoviePlayer* g_loopingPlayer = nullptr;
std::atomic<int> g_loopDelays{0};
std::int32_t (CMoviePlayer::*g_inLoopDelay)() = nullptr;

void CallerActsInTheLoopDelay(std::uint32_t) {
    if (g_loopDelays++ == 0)
        (g_loopingPlayer->*g_inLoopDelay)();
}

TEST_F(MoviePlayerTest, AStopOrPauseInTheLoopRestartsPauseHolds) {
    const std::u16string name = WriteOgg("short.ogv", MovieOptions(true, 4));
    struct Case {
        const char* what;
        std::int32_t (CMoviePlayer::*call)();
        std::uint32_t state; // beyond the built bits and the loop bit
    };
    const Case cases[] = {
        {"stop", &CMoviePlayer::Stop, 0},
        {"pause", &CMoviePlayer::TogglePause, CMoviePlayer::kPlaying | CMoviePlayer::kPaused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlayerRef p(Manager().OpenMovie(name.c_str(), Flags::FileSource | Flags::SurfaceRenderer));
        ASSERT_NE(p.player, nullptr);
        const std::uint32_t built = p->GetState();
        g_loopingPlayer = p.player;
        g_loopDelays = 0;
        g_inLoopDelay = c.call;
        CMoviePlayer::SetLoopDelayForTest(&CallerActsInTheLoopDelay);
        ASSERT_EQ(p->Play(1), 1);
        const bool ended = PumpUntil(p.player, [&] { return g_loopDelays > 0; });
        CMoviePlayer::SetLoopDelayForTest(nullptr);
        ASSERT_TRUE(ended);
        EXPECT_EQ(p->GetState(), built | CMoviePlayer::kLoop | c.state);
        // Cued on the first frame, as the caller left it.
        p->FinishGraphWork();
        EXPECT_EQ(GraphStateOf(p.player), State_Paused);
        EXPECT_EQ(PositionOf(p.player), 0);
        EXPECT_EQ(g_loopDelays, 1);
    }
}

// The notice of a looping movie's end comes on the window thread: the pause
// before the restart must not hold it, or the window's frames and input
// stop for that long at every loop.
std::thread::id g_loopDelayThread;
std::atomic<bool> g_loopDelayEntered{false};

void NoteTheLoopDelaysThread(std::uint32_t) {
    if (!g_loopDelayEntered.exchange(true))
        g_loopDelayThread = std::this_thread::get_id();
}

TEST_F(MoviePlayerTest, TheLoopsPauseDoesNotHoldTheNoticesThread) {
    const std::u16string name = WriteOgg("short.ogv", MovieOptions(true, 4));
    PlayerRef p(Manager().OpenMovie(name.c_str(), Flags::FileSource | Flags::SurfaceRenderer));
    ASSERT_NE(p.player, nullptr);
    g_loopDelayEntered = false;
    CMoviePlayer::SetLoopDelayForTest(&NoteTheLoopDelaysThread);
    ASSERT_EQ(p->Play(1), 1);
    const bool looped = PumpUntil(p.player, [&] { return g_loopDelayEntered.load(); });
    p->FinishGraphWork();
    CMoviePlayer::SetLoopDelayForTest(nullptr);
    ASSERT_TRUE(looped);
    EXPECT_NE(g_loopDelayThread, std::this_thread::get_id());
    // And the movie runs again from its start.
    EXPECT_EQ(p->IsPlaying(), 1);
    EXPECT_EQ(GraphStateOf(p.player), State_Running);
}

TEST_F(MoviePlayerTest, PauseAllAndResumeAllKeepEachMoviesState) {
    const std::u16string name = WriteOgg("long.ogv", MovieOptions(true, 50));
    PlayerRef playing(Manager().OpenMovie(name.c_str(), Flags::FileSource | Flags::SurfaceRenderer));
    PlayerRef paused(Manager().OpenMovie(name.c_str(), Flags::FileSource | Flags::SurfaceRenderer));
    PlayerRef stopped(Manager().OpenMovie(name.c_str(), Flags::FileSource | Flags::SurfaceRenderer));
    ASSERT_NE(playing.player, nullptr);
    ASSERT_NE(paused.player, nullptr);
    ASSERT_NE(stopped.player, nullptr);
    EXPECT_EQ(Manager().GetPlayerCount(), 3u);
    playing->Play(0);
    paused->Play(0);
    paused->TogglePause();
    const std::uint32_t states[3] = {playing->GetState(), paused->GetState(), stopped->GetState()};

    EXPECT_EQ(Manager().PauseAll(), 1);
    EXPECT_EQ(GraphStateOf(playing.player), State_Stopped);
    EXPECT_EQ(GraphStateOf(paused.player), State_Stopped);
    EXPECT_EQ(Manager().ResumeAll(), 1);
    EXPECT_EQ(GraphStateOf(playing.player), State_Running);
    EXPECT_EQ(GraphStateOf(paused.player), State_Paused);
    EXPECT_EQ(GraphStateOf(stopped.player), State_Stopped);
    EXPECT_EQ(playing->GetState(), states[0]);
    EXPECT_EQ(paused->GetState(), states[1]);
    EXPECT_EQ(stopped->GetState(), states[2]);
}

TEST_F(MoviePlayerTest, WindowPlacementFillsOrPlacesTheOverlay) {
    const std::u16string name = WriteOgg("both.ogv", MovieOptions(true));
    PlayerRef p(Manager().OpenMovie(name.c_str(), Flags::FileSource));
    ASSERT_NE(p.player, nullptr);
    EXPECT_EQ(p->GetPixelFormat(), 0u);
    EXPECT_EQ(p->IsFrameReady(), 0);
    EXPECT_EQ(p->WaitFrame(0), 0xFFFFFFFFu);
    EXPECT_EQ(p->SetRenderTarget(nullptr), 0);

    const POINT at{10, 20};
    const SIZE size{100, 50};
    EXPECT_EQ(p->SetWindowRect(0, &at, &size), 1);
    EXPECT_EQ(p->GetWindowRect().left, 10);
    EXPECT_EQ(p->GetWindowRect().bottom, 70);
    EXPECT_EQ(platform::window::GetVideoOverlay().rect.right, 110);
    EXPECT_EQ(p->SetWindowRect(0, nullptr, nullptr), 1);
    EXPECT_EQ(p->GetWindowRect().right, static_cast<LONG>(kMovieWidth));
    EXPECT_EQ(p->GetWindowRect().bottom, static_cast<LONG>(kMovieHeight));
    // Fill covers the manager's screen, which follows SetScreenSize.
    Manager().SetScreenSize(800, 600);
    EXPECT_EQ(p->SetWindowRect(1, &at, &size), 1);
    EXPECT_EQ(p->GetWindowRect().left, 0);
    EXPECT_EQ(p->GetWindowRect().right, 800);
    EXPECT_EQ(p->GetWindowRect().bottom, 600);
    // The overlay has no full-screen window of its own.
    EXPECT_EQ(p->SetFullScreen(1), 0);
    EXPECT_EQ(p->SetFullScreen(0), 1);

    // The overlay counts frames since the window layer began.
    // It shows once the movie runs; its first frame may come before.
    const std::uint64_t before = platform::window::GetVideoOverlay().frames;
    ASSERT_EQ(p->Play(0), 1);
    EXPECT_TRUE(PumpUntil(p.player, [&] {
        return platform::window::GetVideoOverlay().frames > before && platform::window::GetVideoOverlay().visible;
    }));
    EXPECT_TRUE(platform::window::GetVideoOverlay().visible);
    EXPECT_EQ(platform::window::GetVideoOverlay().width, kMovieWidth);
}

TEST_F(MoviePlayerTest, ANoticeForAPlayerThatIsGoneDoesNothing) {
    const std::u16string name = WriteOgg("short.ogv", MovieOptions(true, 4));
    CMoviePlayer* player = Manager().OpenMovie(name.c_str(), Flags::FileSource | Flags::SurfaceRenderer);
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(player->Play(0), 1);
    // The end's notice is queued but not handled before the player goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * player->GetLength()));
    const auto stale = reinterpret_cast<platform::window::LPARAM>(player);
    player->Release();
    EXPECT_EQ(CMoviePlayer::OnGraphEvent(nullptr, kMovieGraphNotifyMessage, 0, stale), 1);
    EXPECT_EQ(CMoviePlayer::OnGraphEvent(nullptr, 0x1400, 0, stale), 0);
    EXPECT_EQ(CMoviePlayer::OnGraphEvent(nullptr, kMovieGraphNotifyMessage, 0, 0), 1);
}

// One flipped byte in a Theora page loses its pictures: the movie still
// ends, after all its sound, and the player stops, as a script waiting on it
// needs. On a stepped clock, so that "never" is a bound of stream time.
TEST_F(MoviePlayerTest, AMovieThatLostAPageEndsAtTheEndOfItsData) {
    ogg_fixture::Options options = MovieOptions(true, 40);
    options.noise = true;
    std::vector<std::uint8_t> bytes = ogg_fixture::Write(options).bytes;
    std::vector<ogg_test::WalkedPage> video;
    const std::vector<ogg_test::WalkedPage> pages = ogg_test::WalkPages(bytes);
    for (const ogg_test::WalkedPage& page : pages)
        if (page.serial == pages.front().serial && page.sequence > 2)
            video.push_back(page);
    ASSERT_GT(video.size(), 4u);
    const ogg_test::WalkedPage& lost = video[video.size() / 2];
    bytes[lost.offset + lost.size - 1] ^= 0x40;
    const std::u16string name = WriteFile("lost.ogv", bytes);
    PlayerRef p(Manager().OpenMovie(name.c_str(), Flags::FileSource | Flags::SurfaceRenderer));
    ASSERT_NE(p.player, nullptr);
    movie_playback::SteppedGraph graph(p.player, u"SurfaceRenderer", 44100);
    ASSERT_EQ(p->Play(0), 1);
    // 40 frames are 1.6 s; the sound lasts as long.
    while (p->IsPlaying() != 0 && graph.Now() < 3 * platform::media::kUnitsPerSecond && graph.Settle()) {
        CMoviePlayer::OnGraphEvent(nullptr, kMovieGraphNotifyMessage, 0,
                                   reinterpret_cast<platform::window::LPARAM>(p.player));
        if (p->IsPlaying() != 0)
            graph.Step();
    }
    EXPECT_EQ(p->IsPlaying(), 0);
    EXPECT_GE(graph.Now(), 1600 * platform::media::kUnitsPerMillisecond);
}

TEST_F(MoviePlayerTest, TheManagerTearsDownPlayersStillOpen) {
    const std::u16string name = WriteOgg("both.ogv", MovieOptions(true, 50));
    CMoviePlayer* player = Manager().OpenMovie(name.c_str(), Flags::FileSource | Flags::SurfaceRenderer);
    ASSERT_NE(player, nullptr);
    player->Play(1);
    // Never released: the manager's end stops and deletes it.
    m_context->m_movieManager.Reset();
}

// Without sound, a movie ends once the time of its last picture has passed,
// not when that picture is first shown: ten frames at 25 fps are 400 ms.
TEST_F(MoviePlayerTest, AMovieWithoutSoundEndsWhenItsLastPictureHasHadItsTime) {
    const std::u16string name = WriteOgg("silent.ogv", MovieOptions(false, 10));
    PlayerRef p(Manager().OpenMovie(name.c_str(), Flags::FileSource | Flags::SurfaceRenderer));
    ASSERT_NE(p.player, nullptr);
    EXPECT_EQ(p->HasAudio(), 0);
    movie_playback::SteppedGraph graph(p.player, u"SurfaceRenderer", 44100);
    ASSERT_EQ(p->Play(0), 1);
    while (p->IsPlaying() != 0 && graph.Now() < 2 * platform::media::kUnitsPerSecond && graph.Settle()) {
        CMoviePlayer::OnGraphEvent(nullptr, kMovieGraphNotifyMessage, 0,
                                   reinterpret_cast<platform::window::LPARAM>(p.player));
        if (p->IsPlaying() != 0)
            graph.Step();
    }
    EXPECT_EQ(p->IsPlaying(), 0);
    EXPECT_GE(graph.Now(), 400 * platform::media::kUnitsPerMillisecond);
    EXPECT_LE(graph.Now(), 400 * platform::media::kUnitsPerMillisecond + 2 * movie_playback::SteppedGraph::kStep);
}

} // namespace

namespace {

// A stop leaves its rewind to the graph thread: the calls that follow it in
// the same turn still find the movie cued on its first frame, a second
// player's calls interleaved with them keep their own order, and a player
// released with its stop still posted goes cleanly.
TEST_F(MoviePlayerTest, CallsRightAfterAStopFindItsRewind) {
    const std::u16string name = WriteOgg("both.ogv", MovieOptions(true, 50));
    constexpr std::int64_t kMs = platform::media::kUnitsPerMillisecond;
    struct Case {
        const char* what;
        std::function<void(CMoviePlayer*)> after;
        OAFilterState state;
        std::int64_t position;
    };
    const Case cases[] = {
        {"seek", [](CMoviePlayer* p) { EXPECT_EQ(p->Seek(200), 1); }, State_Paused, 200 * kMs},
        {"rate", [](CMoviePlayer* p) { p->SetRate(1.0); }, State_Paused, 0},
        {"suspend", [](CMoviePlayer* p) { p->Suspend(); p->Resume(); }, State_Paused, 0},
        {"pause", [](CMoviePlayer* p) { p->TogglePause(); }, State_Paused, 0},
        {"play", [](CMoviePlayer* p) { p->Play(0); p->TogglePause(); }, State_Paused, -1},
        {"forward", [](CMoviePlayer* p) { EXPECT_EQ(p->SeekForward(100), 1); }, State_Paused, 100 * kMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlayerRef a(Manager().OpenMovie(name.c_str(), Flags::FileSource | Flags::SurfaceRenderer));
        PlayerRef b(Manager().OpenMovie(name.c_str(), Flags::FileSource | Flags::SurfaceRenderer));
        ASSERT_NE(a.player, nullptr);
        ASSERT_NE(b.player, nullptr);
        ASSERT_EQ(a->Play(0), 1);
        ASSERT_EQ(b->Play(0), 1);
        EXPECT_EQ(a->Seek(400), 1);
        EXPECT_EQ(b->Seek(300), 1);
        EXPECT_EQ(a->Stop(), 1);
        EXPECT_EQ(b->Stop(), 1);
        c.after(a.player);
        b->PostDueRewind();
        a->FinishGraphWork();
        b->FinishGraphWork();
        EXPECT_EQ(GraphStateOf(a.player), c.state);
        if (c.position >= 0) {
            EXPECT_EQ(PositionOf(a.player), c.position);
        }
        EXPECT_EQ(GraphStateOf(b.player), State_Paused);
        EXPECT_EQ(PositionOf(b.player), 0);
        // Released with work posted.
        EXPECT_EQ(b->Play(0), 1);
        EXPECT_EQ(b->Stop(), 1);
        b->Release();
        b.player = nullptr;
        EXPECT_EQ(a->Play(0), 1);
    }
}

} // namespace
