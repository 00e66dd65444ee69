// CVoiceManager: the voice line's play, stop, replay and fade-out on a
// stepped clock, mute, pan and position, and the start and stop
// notifications.
#include <gtest/gtest.h>

#include "sound/manager/voice_manager.h"
#include "sound_manager_test_util.h"
#include "tests/core/time/fake_clock.h"

namespace {

using managertest::FakeLoader;
using managertest::FakeSoundState;

// Drives CVoiceManager through a fake loader and a clock that the tests advance by hand. LoadVoice
// fills a loaded slot, PlayVoice moves that sound to the playing slot and releases the one before,
// and Update carries out fades and notices a line that ended. StopVoice leaves the sound in its
// slot for ReplayVoice, while StopAll lets go of both slots. The counters here are bound as the
// start and stop notifications, so a test can see that each change is told once. The last test
// repeats the position and pan checks with 3D sounds on a headless device.
struct VoiceNotes {
    int starts = 0;
    int stops = 0;
    void Started() { ++starts; }
    void Stopped() { ++stops; }
};

class VoiceManagerTest : public ::testing::Test {
protected:
    // The raw loader pointer is stored first and then handed to the smart pointer, which works
    // because m_loader is declared before m_voice.
    VoiceManagerTest() : m_loader(new FakeLoader), m_voice(smart_ptr<ISoundLoader>(m_loader)) {
        CCallback start;
        start.Bind(&m_notes, &VoiceNotes::Started);
        CCallback stop;
        stop.Bind(&m_notes, &VoiceNotes::Stopped);
        m_voice.SetPlayNotification(start);
        m_voice.SetStopNotification(stop);
    }

    // Returns the state of the sound just loaded. Tests go on reading it after the manager has
    // released the sound, for example to see that alive turned false.
    FakeSoundState& Load(const std::u16string& name = u"v001.ogg") {
        EXPECT_EQ(m_voice.LoadVoice(name), 1u);
        return m_loader->Last();
    }

    test_clock::FakeClock m_clock;
    VoiceNotes m_notes;
    // Owned by the smart pointer inside m_voice; kept here to look at calls and sounds, not to be
    // deleted.
    FakeLoader* m_loader;
    // Declared last and so destroyed first, while the notes bound to its callbacks and the clock
    // still exist.
    CVoiceManager m_voice;
};

TEST_F(VoiceManagerTest, PlayScalesByManagerVolumeAndClamps) {
    struct Case {
        std::int32_t managerVolume;
        std::int32_t volume;
        std::uint32_t expected;
    };
    // The result is manager volume times play volume over 1000, cut to a whole number: 800 * 600 /
    // 1000 = 480, and 999 * 999 / 1000 = 998. A play volume of -1 counts as full, 5000 is clamped
    // to 1000, and a manager volume of -5 becomes 0.
    const Case cases[] = {{800, 600, 480}, {800, -1, 800}, {800, 5000, 800}, {999, 999, 998}, {-5, 1000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.managerVolume << " x " << c.volume);
        m_voice.SetVolume(c.managerVolume);
        auto& sound = Load();
        EXPECT_EQ(m_voice.PlayVoice(c.volume), 1u);
        EXPECT_EQ(sound.Volume(), c.expected);
        EXPECT_EQ(sound.plays, 1);
        // A voice line is played once, without a loop point.
        EXPECT_EQ(sound.lastLoopPoint, CSoundSource::kPlayOnce);
        EXPECT_EQ(m_voice.GetFlags(), CVoiceManager::kFlagStarted);
        EXPECT_EQ(m_voice.IsVoicePlaying(), 1u);
    }
}

TEST_F(VoiceManagerTest, FadeOutFollowsTheCurveFromTheManagerVolume) {
    m_voice.SetVolume(800);
    m_voice.SetFadeTime(500);
    auto& sound = Load();
    m_voice.PlayVoice(600);
    ASSERT_EQ(sound.Volume(), 480u);
    // The call just marks the line as fading; the volume moves and the stop comes in later Update
    // calls.
    EXPECT_EQ(m_voice.FadeOutVoice(), 1u);
    EXPECT_EQ(m_voice.GetFlags(), CVoiceManager::kFlagStarted | CVoiceManager::kFlagFading);

    // Times count from the start of the fade, not from the step before.
    struct Step {
        std::uint64_t at;
        std::uint32_t volume;
    };
    // Linear progress: 800 - trunc(800 * t / 500).
    const Step steps[] = {{0, 800}, {100, 640}, {250, 400}, {499, 2}};
    // Turns those times into clock steps of 0, 100, 150 and 249. At time 0 the volume rises from
    // 480 to 800, since the fade starts from the manager volume and not from the line's own. At
    // 499, 800 * 499 / 500 is cut to 798, which leaves 2.
    std::uint64_t now = 0;
    for (const Step& s : steps) {
        m_clock.Advance(s.at - now);
        now = s.at;
        EXPECT_EQ(m_voice.Update(), 1u);
        EXPECT_EQ(sound.Volume(), s.volume) << "at " << s.at;
        EXPECT_EQ(sound.stops, 0);
    }
    // The last tick reaches the full fade time of 500. Update then stops the sound, clears both
    // flags and empties the file name.
    m_clock.Advance(1);
    m_voice.Update();
    EXPECT_EQ(sound.stops, 1);
    EXPECT_EQ(m_voice.GetFlags(), 0u);
    EXPECT_EQ(m_voice.GetVoiceFileName(), u"");
    // With nothing started, Update reports 0 and sends no second stop.
    EXPECT_EQ(m_voice.Update(), 0u);
    EXPECT_EQ(m_notes.starts, 1);
    EXPECT_EQ(m_notes.stops, 1);
}

TEST_F(VoiceManagerTest, FadeOutKinds) {
    // A second fade-out stops at once.
    m_voice.SetFadeTime(500);
    auto& fading = Load();
    m_voice.PlayVoice(1000);
    m_voice.FadeOutVoice();
    m_clock.Advance(100);
    m_voice.Update();
    // The line is 100 into a fade of 500 when the second call comes, so the stop cannot be the
    // fade running out.
    EXPECT_EQ(m_voice.FadeOutVoice(), 1u);
    EXPECT_EQ(fading.stops, 1);
    EXPECT_EQ(m_voice.GetFlags(), 0u);

    // Fade time 0 stops at once.
    m_voice.SetFadeTime(0);
    auto& quick = Load();
    m_voice.PlayVoice(1000);
    m_voice.FadeOutVoice();
    EXPECT_EQ(quick.stops, 1);
    EXPECT_EQ(m_voice.GetFlags(), 0u);

    // A negative fade time lets the line play to its end.
    m_voice.SetFadeTime(-1);
    auto& whole = Load(u"whole.ogg");
    m_voice.PlayVoice(1000);
    // The call succeeds but sets no fading flag, so the line is still started long after any
    // earlier fade time has passed.
    EXPECT_EQ(m_voice.FadeOutVoice(), 1u);
    m_clock.Advance(10000);
    m_voice.Update();
    EXPECT_EQ(whole.stops, 0);
    EXPECT_EQ(m_voice.GetFlags(), CVoiceManager::kFlagStarted);
    EXPECT_EQ(m_voice.GetVoiceFileName(), u"whole.ogg");
    whole.playing = false; // ends by itself
    // Update finds a started sound that no longer plays and treats it as a stop: flags, name and
    // notification.
    m_voice.Update();
    EXPECT_EQ(m_voice.GetFlags(), 0u);
    EXPECT_EQ(m_voice.GetVoiceFileName(), u"");

    // With nothing started a fade-out is a stop.
    EXPECT_EQ(m_voice.FadeOutVoice(), 1u);
    // Three lines were started and three ended. The last fade-out found nothing started, so it
    // told no one.
    EXPECT_EQ(m_notes.starts, 3);
    EXPECT_EQ(m_notes.stops, 3);
}

TEST_F(VoiceManagerTest, PlayDuringAFadeOutEndsTheFade) {
    m_voice.SetFadeTime(500);
    Load();
    m_voice.PlayVoice(1000);
    m_voice.FadeOutVoice();
    // The fade is 400 into its 500 when the next line takes over. The later step of 200 passes its
    // end at 600, so a fade left running would have stopped the new line.
    m_clock.Advance(400);
    auto& next = Load(u"next.ogg");
    m_voice.PlayVoice(700);
    EXPECT_EQ(m_voice.GetFlags(), CVoiceManager::kFlagStarted);
    m_clock.Advance(200);
    m_voice.Update();
    EXPECT_EQ(next.stops, 0);
    // 700 is the play volume at a manager volume of 1000, untouched by the fade.
    EXPECT_EQ(next.Volume(), 700u);
    EXPECT_EQ(m_voice.GetVoiceFileName(), u"next.ogg");
}

TEST_F(VoiceManagerTest, MuteStopsAndHoldsBackPlays) {
    auto& playing = Load();
    m_voice.PlayVoice(1000);
    // Muting stops the line like StopVoice: it keeps its slot, but the started flag and the name
    // are cleared.
    EXPECT_EQ(m_voice.SetMute(1), 1u);
    EXPECT_EQ(playing.stops, 1);
    EXPECT_EQ(m_voice.GetFlags(), 0u);
    EXPECT_EQ(m_voice.GetVoiceFileName(), u"");
    EXPECT_EQ(m_notes.stops, 1);

    auto& held = Load(u"held.ogg");
    // A muted play still returns 1 and moves the sound to the playing slot, but does not start it,
    // sets no flag and sends no start notification.
    EXPECT_EQ(m_voice.PlayVoice(1000), 1u);
    EXPECT_FALSE(playing.alive) << "the play released the voice before";
    EXPECT_EQ(held.plays, 0);
    EXPECT_EQ(m_voice.IsVoicePlaying(), 0u);
    EXPECT_EQ(m_voice.GetFlags(), 0u);
    EXPECT_EQ(m_voice.PlayVoice(1000), 0u) << "nothing loaded any more";
    EXPECT_EQ(m_voice.GetVoiceLength(), held.length) << "the playing slot holds it";
    EXPECT_EQ(m_notes.starts, 1);

    m_voice.SetMute(0);
    // Unmuting alone starts nothing. The held sound can be replayed because it already sits in the
    // playing slot.
    EXPECT_EQ(m_voice.ReplayVoice(), 1u);
    EXPECT_EQ(held.plays, 1);
    EXPECT_EQ(m_notes.starts, 2);
}

TEST_F(VoiceManagerTest, ReplayKeepsTheVolumeTheFadeReached) {
    m_voice.SetFadeTime(500);
    auto& sound = Load();
    m_voice.PlayVoice(1000);
    m_voice.FadeOutVoice();
    // Halfway through the fade: 1000 - 1000 * 250 / 500 = 500.
    m_clock.Advance(250);
    m_voice.Update();
    ASSERT_EQ(sound.Volume(), 500u);
    EXPECT_EQ(m_voice.StopVoice(), 1u);
    // Replay sets no new volume, so the sound keeps the 500 it had when stopped.
    EXPECT_EQ(m_voice.ReplayVoice(), 1u);
    EXPECT_EQ(sound.plays, 2);
    EXPECT_EQ(sound.Volume(), 500u);
    EXPECT_EQ(m_voice.GetFlags(), CVoiceManager::kFlagStarted);
    // Longer than the whole fade time, so a fade still pending would show here as a lower volume
    // or a stop.
    m_clock.Advance(1000);
    m_voice.Update();
    EXPECT_EQ(sound.Volume(), 500u) << "the replay does not fade";
    EXPECT_EQ(m_voice.IsVoicePlaying(), 1u);
}

TEST_F(VoiceManagerTest, NotificationsOncePerStartAndStop) {
    // A replay needs a sound in the playing slot and fails without one, whereas a stop with
    // nothing to stop still counts as done.
    EXPECT_EQ(m_voice.ReplayVoice(), 0u);
    EXPECT_EQ(m_voice.StopVoice(), 1u);
    EXPECT_EQ(m_notes.stops, 0) << "nothing started, nothing told";

    auto& sound = Load();
    m_voice.PlayVoice(1000);
    EXPECT_EQ(m_notes.starts, 1);
    m_voice.StopVoice();
    m_voice.StopVoice();
    EXPECT_EQ(m_notes.stops, 1);
    m_voice.ReplayVoice(); // a replay of a stopped voice: one start
    EXPECT_EQ(m_notes.starts, 2);
    EXPECT_EQ(m_notes.stops, 1);
    m_voice.ReplayVoice(); // of a playing one: a stop and a start
    EXPECT_EQ(m_notes.starts, 3);
    EXPECT_EQ(m_notes.stops, 2);
    sound.playing = false;
    // The first Update reports the end of the line; the second has no started line left and must
    // not report it again.
    m_voice.Update();
    m_voice.Update();
    EXPECT_EQ(m_notes.stops, 3);
    m_voice.ReplayVoice();
    // Unlike StopVoice, this also releases the sound, which is why alive is false afterwards.
    m_voice.StopAll();
    EXPECT_EQ(m_notes.starts, 4);
    EXPECT_EQ(m_notes.stops, 4);
    EXPECT_FALSE(sound.alive);
    m_voice.StopAll();
    EXPECT_EQ(m_notes.stops, 4);
}

TEST_F(VoiceManagerTest, LoadsAndSlots) {
    m_loader->missing.insert(u"missing.ogg");
    auto& first = Load(u"first.ogg");
    // The old loaded sound goes even though the new load fails, and the name keeps its former
    // value. Nothing is left to play, so the next PlayVoice returns 0.
    EXPECT_EQ(m_voice.LoadVoice(u"missing.ogg"), 0u);
    EXPECT_FALSE(first.alive) << "the loaded voice is released either way";
    EXPECT_EQ(m_voice.GetVoiceFileName(), u"first.ogg");
    EXPECT_EQ(m_voice.PlayVoice(1000), 0u);
    EXPECT_EQ(m_voice.GetVoiceLength(), 0u);
    EXPECT_FALSE(m_loader->calls.back().is3D);
    EXPECT_EQ(m_loader->calls.back().record, 0u);

    auto& playing = Load(u"a.ogg");
    playing.length = 2000;
    m_voice.PlayVoice(1000);
    // Two sounds are now held: a.ogg in the playing slot and b.ogg in the loaded one. Length and
    // name then come from the loaded voice.
    auto& next = Load(u"b.ogg");
    next.length = 3000;
    EXPECT_EQ(m_voice.GetVoiceLength(), 3000u) << "the loaded voice first";
    EXPECT_TRUE(playing.playing) << "a load does not disturb the playing voice";
    EXPECT_EQ(m_voice.GetVoiceFileName(), u"b.ogg");

    // Volume changes reach only later plays.
    m_voice.SetVolume(300);
    EXPECT_EQ(playing.Volume(), 1000u);
    // Moves b.ogg into the playing slot, which releases a.ogg, and applies the new manager volume:
    // 300 * 1000 / 1000 = 300.
    m_voice.PlayVoice(1000);
    EXPECT_FALSE(playing.alive);
    EXPECT_EQ(next.Volume(), 300u);
    EXPECT_EQ(m_voice.GetVoiceLength(), 3000u);

    EXPECT_EQ(m_voice.StopAll(), 1u);
    EXPECT_FALSE(next.alive);
    EXPECT_EQ(m_voice.GetVoiceLength(), 0u);
    EXPECT_EQ(m_voice.ReplayVoice(), 0u);
    EXPECT_EQ(m_voice.IsVoicePlaying(), 0u);
}

TEST_F(VoiceManagerTest, PanGoesToOneVoiceOnce) {
    EXPECT_EQ(m_voice.SetPan(1001), 0u);
    EXPECT_EQ(m_voice.SetPan(-1001), 0u);
    // The range ends at 1000 on either side. Without a sound to take it, the value is stored in
    // the manager.
    EXPECT_EQ(m_voice.SetPan(400), 1u);
    EXPECT_EQ(m_voice.GetPan(), 400) << "no voice: kept";
    auto& playing = Load();
    EXPECT_TRUE(playing.pans.empty()) << "a load does not apply a stored pan";
    m_voice.PlayVoice(1000);
    EXPECT_EQ(m_voice.SetPan(-200), 1u);
    ASSERT_EQ(playing.pans.size(), 1u);
    EXPECT_EQ(playing.pans[0], -200);
    // Once a sound has taken a pan, the stored value reads 0, so the earlier 400 is gone as well.
    EXPECT_EQ(m_voice.GetPan(), 0);

    auto& loaded = Load(u"next.ogg");
    // With both slots filled, the pan goes to the loaded voice alone; the playing one keeps its
    // single entry.
    EXPECT_EQ(m_voice.SetPan(700), 1u);
    ASSERT_EQ(loaded.pans.size(), 1u);
    EXPECT_EQ(loaded.pans[0], 700);
    EXPECT_EQ(playing.pans.size(), 1u);
}

TEST(VoiceManagerLoaderTest, EmptyLoaderThrows) {
    CVoiceManager voice{smart_ptr<ISoundLoader>()};
    // Loading is the call that needs the loader, so it throws on the empty pointer. The calls
    // below work on the empty slots and return normally.
    EXPECT_THROW(voice.LoadVoice(u"a"), smart_ptr_exception);
    EXPECT_EQ(voice.Update(), 0u);
    EXPECT_EQ(voice.PlayVoice(1000), 0u);
    EXPECT_EQ(voice.SetVoicePosition(1, 2, 3), 1u);
    EXPECT_EQ(voice.StopAll(), 1u);
}

// 3D voices on the headless device.
class Voice3DTest : public buffertest::DeviceFixture {};

TEST_F(Voice3DTest, PositionReachesChannelZeroAndPanIsNotApplied) {
    MakeDevice(buffertest::kStereo22050 | PrimaryFormatCode::Use3D);
    auto pcm = buffertest::MakePcm(22050, 1, 400);
    auto* loader = new FakeLoader;
    loader->device = m_device.get();
    loader->pcm = pcm.get();
    {
        // The inner scope destroys the manager, and its hold on the loader, before the PCM data
        // and the device they use.
        CVoiceManager voice{smart_ptr<ISoundLoader>(loader)};
        voice.Set3DVoice(loader->Is3DSoundAvailable());
        ASSERT_EQ(voice.LoadVoice(u"v3d.ogg"), 1u);
        EXPECT_TRUE(loader->calls.back().is3D);
        EXPECT_EQ(loader->calls.back().record, 0u);
        EXPECT_EQ(voice.GetVoiceLength(), 400u);

        // In 3D mode the call succeeds, but the pan is neither stored nor applied.
        EXPECT_EQ(voice.SetPan(500), 1u);
        EXPECT_EQ(voice.GetPan(), 0);
        EXPECT_EQ(voice.SetVoicePosition(1.5f, -2.0f, 3.25f), 1u);
        ASSERT_EQ(loader->made3D.size(), 1u);
        // The channel buffer is borrowed from the sound. It stays usable after PlayVoice because
        // the same sound changes slot.
        platform::audio::IDirectSound3DBuffer* channel = loader->made3D[0]->GetChannel3DBuffer(0);
        ASSERT_NE(channel, nullptr);
        D3DVECTOR at{};
        channel->GetPosition(&at);
        // Exact comparison works because these coordinates have exact float values.
        EXPECT_EQ(at.x, 1.5f);
        EXPECT_EQ(at.y, -2.0f);
        EXPECT_EQ(at.z, 3.25f);
        ASSERT_EQ(voice.PlayVoice(1000), 1u);
        EXPECT_EQ(voice.IsVoicePlaying(), 1u);

        // Nothing loaded: the playing voice is placed.
        EXPECT_EQ(voice.SetVoicePosition(-4.0f, 0.5f, 1.0f), 1u);
        channel->GetPosition(&at);
        EXPECT_EQ(at.x, -4.0f);
        EXPECT_EQ(at.y, 0.5f);
        // 600 outlasts the line's length of 400, so the next Update finds it ended.
        Run(600);
        voice.Update();
        EXPECT_EQ(voice.GetFlags(), 0u) << "the line ended by itself";
        EXPECT_EQ(voice.GetVoiceFileName(), u"");
        voice.StopAll();
    }
}

} // namespace
