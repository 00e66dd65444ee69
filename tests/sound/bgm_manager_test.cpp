// CBgmManager: cross-fades, volume fades and the lowering under a voice,
// frame by frame on a stepped clock, with mute, pan and loads.
#include <gtest/gtest.h>

#include "sound/manager/bgm_manager.h"
#include "sound/manager/voice_manager.h"
#include "sound_manager_test_util.h"
#include "tests/core/time/fake_clock.h"

namespace {

using managertest::FakeLoader;
using managertest::FakeSoundState;

// Fixture with a manager on a fake loader and a stepped clock. No time passes unless a test calls
// Frame, so levels can be compared exactly.
class BgmManagerTest : public ::testing::Test {
protected:
    // The smart pointer given to the manager owns the loader; m_loader only looks at it and must
    // not be deleted here.
    BgmManagerTest() : m_loader(new FakeLoader), m_bgm(smart_ptr<ISoundLoader>(m_loader)) {}

    // Loads without playing: the piece waits until PlayBgm makes it current. The returned state
    // can still be read after the sound itself is gone, which is how tests see `alive` turn false.
    FakeSoundState& Load(const std::u16string& name) {
        EXPECT_EQ(m_bgm.LoadBgm(name), 1u);
        return m_loader->Last();
    }

    // Loads and starts a piece at full level with no fade.
    FakeSoundState& Start(const std::u16string& name) {
        // The arguments used here are the loop point, the level in thousandths and the fade time
        // in milliseconds.
        auto& sound = Load(name);
        EXPECT_EQ(m_bgm.PlayBgm(0, 1000, 0, 0), 1u);
        return sound;
    }

    // One frame `ms` after the last.
    void Frame(std::uint64_t ms) {
        // The clock has to move before Update, which works out the levels from the time reached.
        m_clock.Advance(ms);
        EXPECT_EQ(m_bgm.Update(), 1u);
    }

    test_clock::FakeClock m_clock;
    // Must stay declared before m_bgm: members are built in this order, and the constructor passes
    // m_loader on to the manager.
    FakeLoader* m_loader;
    CBgmManager m_bgm;
};

TEST_F(BgmManagerTest, CrossFadeFrameByFrame) {
    auto& a = Start(u"a.ogg");
    EXPECT_EQ(a.Volume(), 1000u);
    EXPECT_EQ(a.plays, 1);
    EXPECT_EQ(m_bgm.IsBgmPlaying(), 1u);

    auto& b = Load(u"b.ogg");
    ASSERT_EQ(m_bgm.PlayBgm(1234, 1000, 2000, 0), 1u);
    EXPECT_EQ(b.Volume(), 0u) << "the new piece starts silent";
    EXPECT_EQ(b.plays, 1);
    EXPECT_EQ(b.lastLoopPoint, 1234u);
    EXPECT_EQ(a.Volume(), 1000u);

    struct Level {
        std::uint32_t rising;
        std::uint32_t falling;
    };
    // Each frame is 500 of 2000 ms, a quarter of the fade, so 250 moves from the old piece to the
    // new one and the sum stays 1000.
    const Level levels[] = {{250, 750}, {500, 500}, {750, 250}};
    for (const Level& l : levels) {
        Frame(500);
        EXPECT_EQ(b.Volume(), l.rising);
        EXPECT_EQ(a.Volume(), l.falling);
        EXPECT_TRUE(a.alive);
    }
    // At 1999 ms the old piece still exists; the frame that reaches 2000 releases it and empties
    // the previous track.
    Frame(499);
    EXPECT_TRUE(a.alive);
    Frame(1);
    EXPECT_EQ(b.Volume(), 1000u);
    EXPECT_EQ(a.Volume(), 0u);
    EXPECT_FALSE(a.alive) << "released when its fade ends";
    EXPECT_EQ(m_bgm.GetPreviousTrack().GetPointer(), nullptr);
    EXPECT_EQ(m_bgm.IsBgmPlaying(), 1u);
    EXPECT_EQ(b.stops, 0);
}

TEST_F(BgmManagerTest, ChangeWithoutFadeStopsTheOldPieceAtOnce) {
    // A negative fade time counts as no fade. StopAll at the end of each round leaves state 0, so
    // the second round starts from nothing.
    for (std::int64_t fade : {0, -5}) {
        auto& a = Start(fade == 0 ? u"a.ogg" : u"c.ogg");
        auto& b = Load(u"b.ogg");
        m_bgm.PlayBgm(0, 700, fade, 0);
        EXPECT_FALSE(a.alive);
        EXPECT_EQ(b.Volume(), 700u);
        m_bgm.StopAll();
        EXPECT_FALSE(b.alive);
        EXPECT_EQ(m_bgm.GetState(), 0u);
    }
}

TEST_F(BgmManagerTest, LoweringUnderAVoiceThroughItsPhases) {
    m_bgm.SetRateOnVoice(500);
    // The times are the fall, the hold after the voice ends and the rise, in that order.
    m_bgm.SetVoiceFadeTimes(300, 500, 1000);
    auto& a = Start(u"a.ogg");
    using B = CBgmManager;

    // The call only begins the fall; the level follows with the frames. After 150 of 300 ms it is
    // 1000 - 500 * 150 / 300 = 750.
    m_bgm.OnVoiceStart();
    EXPECT_EQ(m_bgm.GetState(), B::kStatePlaying | B::kStateVoice | B::kStateFalling);
    EXPECT_EQ(a.Volume(), 1000u);
    Frame(150);
    EXPECT_EQ(a.Volume(), 750u);
    Frame(150);
    EXPECT_EQ(a.Volume(), 500u);
    EXPECT_EQ(m_bgm.GetState(), B::kStatePlaying | B::kStateVoice) << "lowered";
    // Once lowered, the music stays at 500 for as long as the voice goes on.
    Frame(1000);
    EXPECT_EQ(a.Volume(), 500u);

    // The end of the voice starts the hold, not the rise, so lines that follow closely do not make
    // the music swell in between.
    m_bgm.OnVoiceEnd();
    EXPECT_EQ(m_bgm.GetState(), B::kStatePlaying | B::kStateVoice | B::kStateHolding);
    Frame(250);
    EXPECT_EQ(a.Volume(), 500u);
    // The frame that ends the hold switches to rising but leaves the level at 500. The rise is
    // timed from here: 500 ms later it is halfway, at 750.
    Frame(250);
    EXPECT_EQ(m_bgm.GetState(), B::kStatePlaying | B::kStateVoice | B::kStateRising);
    EXPECT_EQ(a.Volume(), 500u);
    Frame(500);
    EXPECT_EQ(a.Volume(), 750u);
    Frame(500);
    EXPECT_EQ(a.Volume(), 1000u);
    EXPECT_EQ(m_bgm.GetState(), B::kStatePlaying) << "all voice flags clear";
    EXPECT_EQ(a.stops, 0);
}

TEST_F(BgmManagerTest, LoweringWithAllTimesZero) {
    m_bgm.SetRateOnVoice(500);
    auto& a = Start(u"a.ogg");
    m_bgm.OnVoiceStart();
    // With a fall time of 0 the level drops inside OnVoiceStart, without a frame.
    EXPECT_EQ(a.Volume(), 500u);
    EXPECT_EQ(m_bgm.GetState(), CBgmManager::kStatePlaying | CBgmManager::kStateVoice);
    m_bgm.OnVoiceEnd();
    EXPECT_EQ(a.Volume(), 1000u);
    // A timed rise clears the voice flag at its end. With all times 0 the level returns at once
    // and the flag is still set after the call.
    EXPECT_EQ(m_bgm.GetState(), CBgmManager::kStatePlaying | CBgmManager::kStateVoice);
    // The voice flag stays, so a new voice rate applies at once.
    m_bgm.SetRateOnVoice(300);
    EXPECT_EQ(a.Volume(), 300u);
    // A negative voice rate means full level, 1000, so the music is not lowered.
    m_bgm.SetRateOnVoice(-1);
    EXPECT_EQ(m_bgm.GetRateOnVoice(), 1000u);
    EXPECT_EQ(a.Volume(), 1000u);
}

TEST_F(BgmManagerTest, NewPieceStartsAtTheVoiceRateOnlyWhileRising) {
    m_bgm.SetRateOnVoice(400);
    // No fall and no hold: OnVoiceStart lowers at once and OnVoiceEnd goes straight to rising.
    m_bgm.SetVoiceFadeTimes(0, 0, 1000);
    Start(u"a.ogg");
    m_bgm.OnVoiceStart();
    auto& b = Start(u"b.ogg");
    EXPECT_EQ(b.Volume(), 1000u) << "lowered, not rising: full level";
    m_bgm.OnVoiceEnd();
    ASSERT_NE(m_bgm.GetState() & CBgmManager::kStateRising, 0u);
    auto& c = Start(u"c.ogg");
    // In the rising state a new piece begins at the voice rate, 400, although it is played with
    // level 1000.
    EXPECT_EQ(c.Volume(), 400u);
    EXPECT_FALSE(b.alive);
}

TEST_F(BgmManagerTest, VoiceDuringACrossFadeCompletesIt) {
    m_bgm.SetRateOnVoice(500);
    m_bgm.SetVoiceFadeTimes(300, 0, 0);
    auto& a = Start(u"a.ogg");
    auto& b = Load(u"b.ogg");
    m_bgm.PlayBgm(0, 1000, 2000, 0);
    Frame(500);
    ASSERT_EQ(b.Volume(), 250u);
    // The rise of the new piece is cut short at full level, so the fall under the voice runs from
    // 1000 to 500 and not from the 250 reached so far.
    m_bgm.OnVoiceStart();
    EXPECT_EQ(b.Volume(), 1000u) << "the cross-fade is completed first";
    EXPECT_EQ(m_bgm.GetState(), CBgmManager::kStatePlaying | CBgmManager::kStateVoice | CBgmManager::kStateFalling);
    Frame(300);
    EXPECT_EQ(b.Volume(), 500u);
    // 500 + 300 + 1200 ms add up to the 2000 of the cross-fade: the old piece kept its own timing
    // throughout the voice's fall.
    Frame(1200);
    EXPECT_FALSE(a.alive) << "the old piece still fades out and goes";
    EXPECT_EQ(m_bgm.GetState(), CBgmManager::kStatePlaying | CBgmManager::kStateVoice);
    // The voice ends with no hold or restore time: back at once.
    m_bgm.OnVoiceEnd();
    EXPECT_EQ(b.Volume(), 1000u);
}

TEST_F(BgmManagerTest, VolumeFades) {
    EXPECT_EQ(m_bgm.SetBgmFade(500, 100, 0), 0u) << "no current track";
    EXPECT_EQ(m_bgm.SetBgmVolume(500), 0u);
    auto& a = Start(u"a.ogg");

    // Time 0 leaves the rate as it is.
    EXPECT_EQ(m_bgm.SetBgmFade(300, 0, 0), 1u);
    EXPECT_EQ(a.Volume(), 1000u);
    // A negative time fades from the given rate back to the present one.
    m_bgm.SetBgmFade(300, -1000, 0);
    EXPECT_EQ(a.Volume(), 300u);
    Frame(500);
    EXPECT_EQ(a.Volume(), 650u);
    Frame(500);
    EXPECT_EQ(a.Volume(), 1000u);

    // Fading to 0 stops the sound; the track stays current and playing.
    m_bgm.SetBgmFade(0, 1000, 0);
    Frame(500);
    EXPECT_EQ(a.Volume(), 500u);
    EXPECT_EQ(a.stops, 0);
    Frame(500);
    EXPECT_EQ(a.Volume(), 0u);
    EXPECT_EQ(a.stops, 1);
    EXPECT_NE(m_bgm.GetCurrentTrack().GetPointer(), nullptr);
    EXPECT_EQ(m_bgm.IsBgmPlaying(), 1u);

    // A negative rate stands for full level here, whereas SetVolume below takes a negative value
    // as 0.
    EXPECT_EQ(m_bgm.SetBgmVolume(-5), 1u);
    EXPECT_EQ(a.Volume(), 1000u);
    m_bgm.SetBgmVolume(400);
    // The two levels multiply: 400 * 500 / 1000 = 200.
    m_bgm.SetVolume(500);
    EXPECT_EQ(a.Volume(), 200u);
    m_bgm.SetVolume(-3);
    EXPECT_EQ(a.Volume(), 0u);
}

TEST_F(BgmManagerTest, SameNameLoadIsANoOp) {
    auto& a = Start(u"a.ogg");
    // The name is compared before the loader is asked, so the second call loads nothing, leaves no
    // waiting track and does not disturb the sound.
    EXPECT_EQ(m_bgm.LoadBgm(u"a.ogg"), 0u);
    EXPECT_EQ(m_bgm.PlayBgm(0, 1000, 0, 0), 0u) << "nothing waiting";
    EXPECT_EQ(m_loader->calls.size(), 1u);
    EXPECT_EQ(m_loader->calls[0].record, 1u);
    EXPECT_EQ(a.plays, 1);
    EXPECT_EQ(m_bgm.GetFileName(), u"a.ogg");

    // A failed load changes nothing: the name and the playing piece stay.
    m_loader->missing.insert(u"x.ogg");
    EXPECT_EQ(m_bgm.LoadBgm(u"x.ogg"), 0u);
    EXPECT_EQ(m_bgm.GetFileName(), u"a.ogg");
    EXPECT_TRUE(a.alive);

    // After a stop the same name loads again.
    EXPECT_EQ(m_bgm.StopBgm(0, 0), 1u);
    EXPECT_FALSE(a.alive);
    EXPECT_EQ(m_bgm.GetFileName(), u"");
    EXPECT_EQ(m_bgm.IsBgmPlaying(), 0u);
    EXPECT_EQ(m_bgm.LoadBgm(u"a.ogg"), 1u);
}

TEST_F(BgmManagerTest, StopWithFadeAndWithout) {
    EXPECT_EQ(m_bgm.StopBgm(100, 0), 0u);
    auto& a = Start(u"a.ogg");
    a.length = 9000;
    EXPECT_EQ(m_bgm.GetBgmTime(), 9000u);
    // The fading piece is no longer the current track, so its time reads 0 at once, while
    // IsBgmPlaying still counts it until the fade ends.
    EXPECT_EQ(m_bgm.StopBgm(1000, 0), 1u);
    EXPECT_EQ(m_bgm.GetBgmTime(), 0u);
    EXPECT_EQ(m_bgm.IsBgmPlaying(), 1u) << "still fading out";
    Frame(500);
    EXPECT_EQ(a.Volume(), 500u);
    Frame(500);
    EXPECT_FALSE(a.alive);
    EXPECT_EQ(m_bgm.IsBgmPlaying(), 0u);

    // A stop of 0 without a current track cuts a fade-out short.
    auto& b = Start(u"b.ogg");
    m_bgm.StopBgm(1000, 0);
    // The answer is 0 because there is no current track, yet the call still ends the fade-out.
    EXPECT_EQ(m_bgm.StopBgm(0, 0), 0u);
    EXPECT_FALSE(b.alive);
    EXPECT_EQ(m_bgm.IsBgmPlaying(), 0u);

    // So do a mute and a pause: with nothing left the music is not playing.
    auto& c = Start(u"c.ogg");
    m_bgm.StopBgm(1000, 0);
    m_bgm.SetMute(1);
    EXPECT_FALSE(c.alive);
    EXPECT_EQ(m_bgm.IsBgmPlaying(), 0u);
    // Unmuted again so that the next piece is really played.
    m_bgm.SetMute(0);
    auto& d = Start(u"d.ogg");
    m_bgm.StopBgm(1000, 0);
    EXPECT_EQ(m_bgm.PauseBgm(), 1u);
    EXPECT_FALSE(d.alive);
    EXPECT_EQ(m_bgm.IsBgmPlaying(), 0u);
}

TEST_F(BgmManagerTest, MuteStopsAndUnmuteRestarts) {
    auto& a = Load(u"a.ogg");
    m_bgm.PlayBgm(500, 1000, 0, 0);
    EXPECT_EQ(m_bgm.SetMute(1), 1u);
    EXPECT_EQ(a.stops, 1);
    // Repeating the state it already has neither stops nor restarts the sound a second time.
    m_bgm.SetMute(1);
    EXPECT_EQ(a.stops, 1);
    m_bgm.SetMute(0);
    EXPECT_EQ(a.plays, 2);
    // The restart needs the loop point given to PlayBgm, so the manager has to keep it over the
    // mute.
    EXPECT_EQ(a.lastLoopPoint, 500u);
    m_bgm.SetMute(0);
    EXPECT_EQ(a.plays, 2);

    // A play while muted is held back until unmuted; the old piece goes.
    m_bgm.SetMute(1);
    auto& b = Load(u"b.ogg");
    m_bgm.PlayBgm(70, 1000, 1000, 0);
    EXPECT_EQ(b.plays, 0);
    EXPECT_EQ(m_bgm.IsBgmPlaying(), 1u);
    // Muting while already muted still drops the old piece that was fading out.
    m_bgm.SetMute(1);
    EXPECT_FALSE(a.alive);
    // The 1000 ms fade-in runs on the clock even though the sound was not started, so unmuting
    // starts the piece at full level.
    Frame(1000);
    EXPECT_EQ(b.Volume(), 1000u) << "fades go on silently";
    m_bgm.SetMute(0);
    EXPECT_EQ(b.plays, 1);
    EXPECT_EQ(b.lastLoopPoint, 70u);
}

TEST_F(BgmManagerTest, PanIsStoredUntilTheNextLoad) {
    // A value beyond 1000 is refused and not stored.
    EXPECT_EQ(m_bgm.SetPan(1001), 0u);
    EXPECT_EQ(m_bgm.SetPan(300), 1u);
    EXPECT_EQ(m_bgm.GetPan(), 300);
    auto& a = Load(u"a.ogg");
    ASSERT_EQ(a.pans.size(), 1u);
    EXPECT_EQ(a.pans[0], 300);
    // The load has passed the stored pan to the sound and reset it to 0, so it does not carry over
    // to a later piece.
    EXPECT_EQ(m_bgm.GetPan(), 0);
    m_bgm.PlayBgm(0, 1000, 0, 0);
    // With a current track and none waiting, the pan goes straight to the sound.
    m_bgm.SetPan(-200);
    ASSERT_EQ(a.pans.size(), 2u);
    EXPECT_EQ(a.pans[1], -200);
    auto& b = Load(u"b.ogg");
    m_bgm.SetPan(100);
    EXPECT_EQ(a.pans.size(), 2u) << "the waiting track takes it";
    // Two entries: one set by the load itself, one by the SetPan after it.
    ASSERT_EQ(b.pans.size(), 2u);
    EXPECT_EQ(b.pans[1], 100);
}

TEST_F(BgmManagerTest, PauseSeekAndEmptyLoader) {
    auto& a = Start(u"a.ogg");
    EXPECT_EQ(m_bgm.PauseBgm(), 1u);
    EXPECT_EQ(a.pauses, 1);
    EXPECT_EQ(m_bgm.SeekBgm(321), 1u);
    ASSERT_EQ(a.seeks.size(), 1u);
    EXPECT_EQ(a.seeks[0], 321u);
    // SeekBgm hands back what the sound answers; without a track it answers 0 itself, while
    // PauseBgm answers 1 even then.
    a.seekResult = 0;
    EXPECT_EQ(m_bgm.SeekBgm(322), 0u) << "the sound's own answer";
    m_bgm.StopAll();
    EXPECT_EQ(m_bgm.SeekBgm(1), 0u);
    EXPECT_EQ(m_bgm.PauseBgm(), 1u);

    CBgmManager empty{smart_ptr<ISoundLoader>()};
    // A missing loader shows up at the first load that needs it, not in the constructor.
    EXPECT_THROW(empty.LoadBgm(u"a"), smart_ptr_exception);
    EXPECT_EQ(empty.LoadBgm(u""), 0u) << "the stored (empty) name";
}

} // namespace

namespace {

// Music and voice on real buffers: the levels heard in the captured mix.
// The music is panned full left and the voice full right, so each side of
// the output carries one of them.
class BgmMixTest : public buffertest::DeviceFixture {
protected:
    // The loader gets the device before any load, so that its sounds can be real buffers. Both
    // managers share this loader, and m_loader stays usable after `shared` goes because they hold
    // it.
    void SetUp() override {
        DeviceFixture::SetUp();
        MakeDevice(buffertest::kStereo22050);
        m_loader = new FakeLoader;
        m_loader->device = m_device.get();
        const smart_ptr<ISoundLoader> shared(m_loader);
        m_bgm = std::make_unique<CBgmManager>(shared);
        m_voice = std::make_unique<CVoiceManager>(shared);
    }
    // The voice goes before the music, since its callbacks may be bound to the music manager, and
    // both go before the base class takes the device down.
    void TearDown() override {
        m_voice.reset();
        m_bgm.reset();
        DeviceFixture::TearDown();
    }

    static constexpr int kFrameMs = 25;

    // Frames of 25 ms over `ms`: the managers update as the frame step does,
    // then the frame is mixed. With `listen` the last frame's output alone is
    // kept.
    void Frames(int ms, bool listen = false) {
        // Whole frames only: a rest below 25 ms is dropped, so pass multiples of kFrameMs.
        const int count = ms / kFrameMs;
        for (int i = 0; i < count; ++i) {
            // Clearing just before the last frame keeps earlier levels out of the mean.
            if (listen && i == count - 1)
                platform::audio::headless::ClearCapture();
            m_clock.Advance(kFrameMs);
            // The voice is updated first, so when a line ends the music is told before its own
            // update in the same frame.
            m_voice->Update();
            m_bgm->Update();
            platform::audio::headless::StepMs(kFrameMs);
            // A failed ASSERT leaves only this helper; the test that called it runs on.
            ASSERT_TRUE(platform::audio::headless::Settle());
        }
    }

    test_clock::FakeClock m_clock;
    FakeLoader* m_loader = nullptr;
    std::unique_ptr<CBgmManager> m_bgm;
    std::unique_ptr<CVoiceManager> m_voice;
};

TEST_F(BgmMixTest, CrossFadeHeardInTheMix) {
    // Static sounds that outlast the fade, so no loop falls inside it.
    auto first = managertest::MakeConstantPcm(1400, 10000);
    // The first piece must last 100 ms before the fade and 1000 ms during it, which 1400 ms
    // covers.
    auto second = managertest::MakeConstantPcm(1400, 8000);
    m_loader->realPcm[u"first.wav"] = first.get();
    m_loader->realPcm[u"second.wav"] = second.get();

    // Set before the load, so it is stored and the load gives it to the first piece, full left.
    m_bgm->SetPan(-1000);
    ASSERT_EQ(m_bgm->LoadBgm(u"first.wav"), 1u);
    ASSERT_EQ(m_bgm->PlayBgm(0, 1000, 0, 0), 1u);
    Frames(100, true);
    EXPECT_NEAR(managertest::CapturedMean(0), 10000.0, 10.0);
    EXPECT_NEAR(managertest::CapturedMean(1), 0.0, 10.0);

    // The waiting piece takes the pan, not the one playing.
    ASSERT_EQ(m_bgm->LoadBgm(u"second.wav"), 1u);
    m_bgm->SetPan(1000);
    ASSERT_EQ(m_bgm->PlayBgm(0, 1000, 1000, 0), 1u);
    // At each quarter of the fade: the old piece on the left falls, the new
    // one on the right rises.
    const double quarters[] = {0.25, 0.5, 0.75};
    for (double q : quarters) {
        Frames(250, true);
        SCOPED_TRACE(q);
        // At a quarter of the fade the left side is near 7500 and the right near 2000; at three
        // quarters, 2500 and 6000.
        EXPECT_NEAR(managertest::CapturedMean(0), 10000.0 * (1.0 - q), 30.0);
        EXPECT_NEAR(managertest::CapturedMean(1), 8000.0 * q, 30.0);
    }
    Frames(250, true);
    EXPECT_NEAR(managertest::CapturedMean(0), 0.0, 10.0);
    EXPECT_NEAR(managertest::CapturedMean(1), 8000.0, 10.0);
    EXPECT_EQ(m_bgm->GetPreviousTrack().GetPointer(), nullptr);
}

TEST_F(BgmMixTest, MusicLoweredUnderAVoiceLine) {
    auto music = managertest::MakeConstantPcm(1000, 10000);
    auto line = managertest::MakeConstantPcm(300, 6000);
    m_loader->realPcm[u"music.wav"] = music.get();
    m_loader->realPcm[u"line.wav"] = line.get();

    // The event monitor's binding: the voice tells the music.
    CCallback start;
    // Binds a plain pointer to the music manager, so that manager must live as long as the voice
    // manager can call it.
    start.Bind(m_bgm.get(), &CBgmManager::OnVoiceStart);
    CCallback end;
    end.Bind(m_bgm.get(), &CBgmManager::OnVoiceEnd);
    m_voice->SetPlayNotification(start);
    m_voice->SetStopNotification(end);
    m_bgm->SetRateOnVoice(500);
    // Fall 100 ms, no hold, rise 200 ms.
    m_bgm->SetVoiceFadeTimes(100, 0, 200);

    m_bgm->SetPan(-1000);
    ASSERT_EQ(m_bgm->LoadBgm(u"music.wav"), 1u);
    ASSERT_EQ(m_bgm->PlayBgm(0, 1000, 0, 0), 1u);
    Frames(100, true);
    EXPECT_NEAR(managertest::CapturedMean(0), 10000.0, 10.0);

    ASSERT_EQ(m_voice->LoadVoice(u"line.wav"), 1u);
    ASSERT_EQ(m_voice->SetPan(1000), 1u);
    ASSERT_EQ(m_voice->PlayVoice(1000), 1u);
    // No frame has run yet: the voice manager tells the music from within PlayVoice.
    EXPECT_NE(m_bgm->GetState() & CBgmManager::kStateFalling, 0u);
    // 150 ms is past the 100 ms fall and within the 300 ms line, so the last frame holds the
    // lowered music and the voice together.
    Frames(150, true);
    EXPECT_NEAR(managertest::CapturedMean(0), 5000.0, 10.0) << "lowered to half";
    EXPECT_NEAR(managertest::CapturedMean(1), 6000.0, 10.0) << "the voice";

    // The line ends by itself; the music rises back over 200 ms.
    int frames = 0;
    // The end of the line is noticed by the voice manager's Update, so frames must keep running.
    // The limit of 100 frames, 2.5 s, turns a line that does not end into a failure instead of a
    // hang.
    while (m_voice->GetFlags() != 0 && frames < 100) {
        Frames(kFrameMs);
        ++frames;
    }
    ASSERT_EQ(m_voice->GetFlags(), 0u);
    EXPECT_NE(m_bgm->GetState() & CBgmManager::kStateRising, 0u);
    // The 200 ms rise and one more frame, so that the captured frame lies wholly at full level.
    Frames(225, true);
    EXPECT_NEAR(managertest::CapturedMean(0), 10000.0, 10.0);
    EXPECT_NEAR(managertest::CapturedMean(1), 0.0, 10.0);
    EXPECT_EQ(m_bgm->GetState(), CBgmManager::kStatePlaying);
}

} // namespace
