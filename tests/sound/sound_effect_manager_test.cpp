// CSoundEffectManager: volumes of relative and absolute items, repeats and
// stop callbacks, loads under a used number, and the release callbacks.
#include <gtest/gtest.h>

#include <climits>

#include "sound/manager/sound_effect_manager.h"
#include "sound_manager_test_util.h"

namespace {

using managertest::EventLog;
using managertest::FakeLoader;
using managertest::MakeCounting;

// The manager owns the loader through its smart pointer, and m_loader is a borrowed view for
// looking at the doubles. Member order matters: m_loader must be set before m_manager is built
// from it, and m_log must outlive m_manager, because sounds closed by the manager's destructor
// still write to the log.
class SoundEffectManagerTest : public ::testing::Test {
protected:
    SoundEffectManagerTest() : m_loader(new FakeLoader), m_manager(smart_ptr<ISoundLoader>(m_loader)) {
        m_loader->log = &m_log;
    }

    // Loads under the number and answers the double's record.
    managertest::FakeSoundState& Load(std::uint32_t number) {
        EXPECT_EQ(m_manager.LoadSound(number, u"se.ogg", 1), 1u);
        // The record is held by shared pointer in the loader's list, so the reference stays valid
        // when more sounds are loaded and after this sound is closed.
        return m_loader->Last();
    }

    EventLog m_log;
    FakeLoader* m_loader;
    CSoundEffectManager m_manager;
};

// A rate of zero or more is scaled by the manager's volume, held to 0 to 1000, with the fraction
// dropped: 999 * 999 / 1000 gives 998. The rate itself has no upper limit, so 3000 at full volume
// stays 3000. A negative rate is an absolute volume that ignores the manager's volume and mute:
// -301 gives 301. INT32_MIN has no positive counterpart in 32 bits and becomes 2147483647.
TEST_F(SoundEffectManagerTest, VolumeFollowsManagerVolumeMuteAndRate) {
    struct Case {
        std::int32_t managerVolume;
        std::int32_t mute;
        std::int32_t rate;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {900, 0, 500, 450},
        {1000, 0, 1000, 1000},
        {999, 0, 999, 998},
        {-5, 0, 1000, 0},
        {5000, 0, 1000, 1000},
        {900, 1, 500, 0},
        {900, 0, 0, 0},
        {1000, 0, 3000, 3000},
        {900, 0, -301, 301},
        {900, 1, -301, 301},
        {0, 0, -1001, 1001},
        {900, 0, -1, 1},
        {1000, 0, INT32_MIN, 2147483647u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.managerVolume << " mute " << c.mute << " rate " << c.rate);
        // A new manager for each case keeps volume and mute from carrying over. It owns the
        // loader, and the raw pointer is kept to read the double.
        FakeLoader* own = new FakeLoader;
        CSoundEffectManager m{smart_ptr<ISoundLoader>(own)};
        m.SetVolume(c.managerVolume);
        m.SetMute(c.mute);
        ASSERT_EQ(m.LoadSound(3, u"a.wav", 0), 1u);
        EXPECT_EQ(m.PlaySound(3, c.rate, 0), 1u);
        EXPECT_EQ(own->Last().Volume(), c.expected);
        // No repeats means one pass, so the sound is started with the play-once loop point.
        EXPECT_EQ(own->Last().lastLoopPoint, CSoundSource::kPlayOnce);
    }
}

TEST_F(SoundEffectManagerTest, ManagerChangesReachRelativeItemsOnly) {
    auto& relative = Load(1);
    auto& absolute = Load(2);
    auto& zero = Load(3);
    m_manager.SetVolume(800);
    m_manager.PlaySound(1, 500, 0);
    m_manager.PlaySound(2, -600, 0);
    m_manager.PlaySound(3, 0, 0);
    EXPECT_EQ(relative.Volume(), 400u);
    EXPECT_EQ(absolute.Volume(), 600u);
    EXPECT_EQ(zero.Volume(), 0u);
    // Counting the calls also catches a volume sent again with the same value, which Volume()
    // alone would not show. The item played at rate 0 is left alone as well, although its rate is
    // not negative.
    const std::size_t absoluteSets = absolute.volumes.size();
    const std::size_t zeroSets = zero.volumes.size();

    m_manager.SetMute(1);
    EXPECT_EQ(relative.Volume(), 0u);
    m_manager.SetVolume(500); // stored while muted, applied on unmute
    EXPECT_EQ(relative.Volume(), 0u);
    m_manager.SetMute(0);
    // The stored 500 takes effect now: 500 * 500 / 1000 = 250.
    EXPECT_EQ(relative.Volume(), 250u);
    m_manager.SetVolume(-5);
    EXPECT_EQ(m_manager.GetVolume(), 0);
    EXPECT_EQ(relative.Volume(), 0u);
    m_manager.SetVolume(1000);
    // Passing through volume zero does not lose the item's own rate of 500, so full manager volume
    // brings back 500.
    EXPECT_EQ(relative.Volume(), 500u);

    EXPECT_EQ(absolute.volumes.size(), absoluteSets);
    EXPECT_EQ(zero.volumes.size(), zeroSets);
    EXPECT_EQ(absolute.Volume(), 600u);
}

TEST_F(SoundEffectManagerTest, PerSoundVolumeKeepsTheItemsKind) {
    auto& relative = Load(1);
    auto& absolute = Load(2);
    m_manager.SetVolume(900);
    m_manager.PlaySound(1, 500, 0);
    m_manager.PlaySound(2, -500, 0);

    // A negative per-sound volume means full, not silent.
    EXPECT_EQ(m_manager.SetSoundVolume(1, -5), 1u);
    // -5 and 5000 both count as 1000 here, which at manager volume 900 gives 900. The 200 below
    // gives 200 * 900 / 1000 = 180.
    EXPECT_EQ(relative.Volume(), 900u);
    EXPECT_EQ(m_manager.SetSoundVolume(1, 5000), 1u);
    EXPECT_EQ(relative.Volume(), 900u);
    EXPECT_EQ(m_manager.SetSoundVolume(1, 200), 1u);
    EXPECT_EQ(relative.Volume(), 180u);

    // A positive value does not turn the absolute item into a relative one. It gets 300 as it
    // stands, where scaling by 900 would give 270.
    EXPECT_EQ(m_manager.SetSoundVolume(2, 300), 1u);
    EXPECT_EQ(absolute.Volume(), 300u);
    m_manager.SetMute(1);
    m_manager.SetVolume(100);
    EXPECT_EQ(absolute.Volume(), 300u);
    EXPECT_EQ(m_manager.SetSoundVolume(2, -5), 1u);
    // Full is 1000 for the absolute item, even with the manager muted and at volume 100.
    EXPECT_EQ(absolute.Volume(), 1000u);
    EXPECT_EQ(relative.Volume(), 0u);

    EXPECT_EQ(m_manager.SetSoundVolume(9, 100), 0u);
}

// A repeat count of 2 means three plays. Update does the work: it sees that a play has ended and
// starts the next one, or runs the callback when no repeats are left. The callback therefore comes
// with the first Update after the end, not at the end itself.
TEST_F(SoundEffectManagerTest, RepeatsPlayAgainAndCallbackRunsOnceAfterTheLast) {
    auto& sound = Load(4);
    int called = 0;
    ASSERT_EQ(m_manager.PlaySound(4, 1000, 2, MakeCounting(&called)), 1u);
    EXPECT_EQ(sound.plays, 1);
    for (int expectedPlays = 2; expectedPlays <= 3; ++expectedPlays) {
        sound.playing = false; // the play ends
        // The double is silent here, but repeats are left, so the manager still reports the item
        // as playing.
        EXPECT_EQ(m_manager.IsSoundPlaying(4), 1u) << "between plays";
        m_manager.Update();
        EXPECT_EQ(sound.plays, expectedPlays);
        EXPECT_EQ(called, 0);
        m_manager.Update(); // still playing: nothing happens
        EXPECT_EQ(sound.plays, expectedPlays);
    }
    sound.playing = false;
    // With no repeats left the item counts as ended at once, before Update has run the callback.
    EXPECT_EQ(m_manager.IsSoundPlaying(4), 0u);
    m_manager.Update();
    EXPECT_EQ(called, 1);
    m_manager.Update();
    m_manager.Update();
    EXPECT_EQ(called, 1);
    EXPECT_EQ(sound.plays, 3);
    // The item stays after the end and can play again.
    EXPECT_EQ(m_manager.PlaySound(4, 1000, 0), 1u);
    EXPECT_EQ(sound.plays, 4);
}

// A repeat count of -1 has no end: the first play and one restart in each of 20 updates make 21.
// After a stop, Update neither restarts the sound nor runs the callback, so stopping is not the
// same as reaching the end.
TEST_F(SoundEffectManagerTest, EndlessRepeatsUntilStoppedAndStopDropsTheCallback) {
    auto& sound = Load(5);
    int called = 0;
    m_manager.PlaySound(5, 1000, -1, MakeCounting(&called));
    for (int i = 0; i < 20; ++i) {
        sound.playing = false;
        m_manager.Update();
    }
    EXPECT_EQ(sound.plays, 21);
    EXPECT_EQ(m_manager.IsSoundPlaying(5), 1u);
    EXPECT_EQ(m_manager.StopSound(5), 1u);
    EXPECT_EQ(sound.stops, 1);
    EXPECT_EQ(m_manager.IsSoundPlaying(5), 0u);
    m_manager.Update();
    m_manager.Update();
    EXPECT_EQ(called, 0);
    EXPECT_EQ(sound.plays, 21);
}

TEST_F(SoundEffectManagerTest, NewPlayDropsTheEarlierCallbackUnrun) {
    auto& sound = Load(6);
    int first = 0;
    int second = 0;
    m_manager.PlaySound(6, 1000, 0, MakeCounting(&first));
    // The second play comes while the first is still running and replaces its callback, so the one
    // end that follows counts for the second alone.
    m_manager.PlaySound(6, 1000, 0, MakeCounting(&second));
    sound.playing = false;
    m_manager.Update();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    m_manager.PlaySound(6, 1000, 0, MakeCounting(&first));
    // A play without a callback also removes the one set before it.
    m_manager.PlaySound(6, 1000, 0);
    sound.playing = false;
    m_manager.Update();
    EXPECT_EQ(first, 0);
}

TEST_F(SoundEffectManagerTest, LoadUnderAUsedNumber) {
    auto& old = Load(7);
    // The loader makes nothing for this name. The load fails before the number is touched, so the
    // old sound stays alive and playable.
    m_loader->missing.insert(u"gone.ogg");
    EXPECT_EQ(m_manager.LoadSound(7, u"gone.ogg", 1), 0u);
    EXPECT_TRUE(old.alive);
    EXPECT_EQ(m_manager.PlaySound(7, 1000, 0), 1u);
    EXPECT_EQ(old.plays, 1);
    EXPECT_EQ(m_manager.LoadSound(8, u"", 0), 0u);
    EXPECT_EQ(m_manager.GetSound(8), nullptr);

    int released = 0;
    CCallback onRelease;
    struct Target {
        EventLog* log;
        int* count;
        void Released(std::uint32_t number) {
            log->push_back("release " + std::to_string(number));
            ++*count;
        }
    } target{&m_log, &released};
    onRelease.Bind(&target, &Target::Released);
    // The target is a local that is gone before the fixture's manager is destroyed. That works
    // because the manager's destructor runs no callbacks.
    m_manager.SetReleaseCallback(onRelease);

    auto& fresh = Load(7);
    EXPECT_FALSE(old.alive);
    EXPECT_TRUE(fresh.alive);
    EXPECT_EQ(fresh.plays, 0) << "a load does not start the sound";
    // The release callback comes before the close, so a listener hears of the number while the old
    // sound still exists. The failed loads made no records, so the two doubles are se.ogg#0 and
    // se.ogg#1, and the suffix shows that it was the old one that closed.
    ASSERT_EQ(m_log.size(), 2u);
    EXPECT_EQ(m_log[0], "release 7");
    EXPECT_EQ(m_log[1], "close " + old.name);
    EXPECT_EQ(released, 1);

    // The record flag reaches the loader as given.
    ASSERT_GE(m_loader->calls.size(), 2u);
    // The loader notes failed loads too: entry 0 is the first load, 1 is gone.ogg, 2 is the empty
    // name and 3 is the reload.
    EXPECT_EQ(m_loader->calls.back().record, 1u);
    EXPECT_EQ(m_loader->calls[1].record, 1u);
    EXPECT_EQ(m_loader->calls[2].record, 0u);
}

TEST_F(SoundEffectManagerTest, ReleaseAndStopAllTellTheirCallbacksFirst) {
    struct Target {
        EventLog* log;
        void Released(std::uint32_t number) { log->push_back("release " + std::to_string(number)); }
        void StoppedAll() { log->push_back("stop all"); }
    } target{&m_log};
    CCallback onRelease;
    onRelease.Bind(&target, &Target::Released);
    CCallback onStopAll;
    onStopAll.Bind(&target, &Target::StoppedAll);

    // Unbound callbacks are harmless.
    Load(1);
    EXPECT_EQ(m_manager.ReleaseSound(1), 1u);
    // The release above has already logged its close, which would upset the exact counts below.
    m_log.clear();

    m_manager.SetReleaseCallback(onRelease);
    m_manager.SetStopAllCallback(onStopAll);
    auto& a = Load(1);
    auto& b = Load(2);
    auto& c = Load(3);
    EXPECT_EQ(m_manager.ReleaseSound(2), 1u);
    EXPECT_EQ(m_manager.ReleaseSound(2), 0u) << "no second release, no second call";
    ASSERT_EQ(m_log.size(), 2u);
    EXPECT_EQ(m_log[0], "release 2");
    EXPECT_EQ(m_log[1], "close " + b.name);

    m_log.clear();
    EXPECT_EQ(m_manager.StopAll(), 1u);
    // One stop-all entry and two closes: the callback runs once for the whole call, and the
    // release callback stays silent for the sounds it lets go.
    ASSERT_EQ(m_log.size(), 3u);
    EXPECT_EQ(m_log[0], "stop all");
    EXPECT_FALSE(a.alive);
    EXPECT_FALSE(c.alive);
    EXPECT_EQ(m_manager.PlaySound(1, 1000, 0), 0u) << "numbers are free after stop-all";
    EXPECT_EQ(m_manager.GetSound(3), nullptr);
}

TEST_F(SoundEffectManagerTest, DestructorReleasesWithoutCallbacks) {
    EventLog log;
    int calls = 0;
    // This test has its own log and loader, so the count at the end holds nothing from the
    // fixture's manager.
    auto* loader = new FakeLoader;
    loader->log = &log;
    struct Target {
        int* calls;
        void Released(std::uint32_t) { ++*calls; }
        void StoppedAll() { ++*calls; }
    } target{&calls};
    {
        // The inner scope destroys the manager while the log, the counter and the target still
        // exist.
        CSoundEffectManager manager{smart_ptr<ISoundLoader>(loader)};
        CCallback onRelease;
        onRelease.Bind(&target, &Target::Released);
        CCallback onStopAll;
        onStopAll.Bind(&target, &Target::StoppedAll);
        manager.SetReleaseCallback(onRelease);
        manager.SetStopAllCallback(onStopAll);
        manager.LoadSound(1, u"x", 0);
        manager.PlaySound(1, 1000, -1);
    }
    EXPECT_EQ(calls, 0);
    // The single entry is the close of the one sound, released although it was set to repeat
    // without end.
    ASSERT_EQ(log.size(), 1u);
}

TEST_F(SoundEffectManagerTest, PauseSeekTimePanAndMissingNumbers) {
    auto& sound = Load(2);
    sound.length = 4321;
    m_manager.SetMute(1);
    EXPECT_EQ(m_manager.PauseSound(2), 1u);
    // While muted, PauseSound answers 1 without a lookup, so a number that was never loaded
    // succeeds too, and the loaded sound is not paused.
    EXPECT_EQ(m_manager.PauseSound(99), 1u) << "muted: 1 before looking";
    EXPECT_EQ(sound.pauses, 0);
    m_manager.SetMute(0);
    EXPECT_EQ(m_manager.PauseSound(2), 1u);
    EXPECT_EQ(sound.pauses, 1);
    EXPECT_EQ(m_manager.PauseSound(99), 0u);

    EXPECT_EQ(m_manager.SeekSound(2, 750), 1u);
    ASSERT_EQ(sound.seeks.size(), 1u);
    EXPECT_EQ(sound.seeks[0], 750u);
    EXPECT_EQ(m_manager.GetSoundTime(2), 4321u);

    EXPECT_EQ(m_manager.SetSoundPan(2, -1000), 1u);
    // A pan outside -1000 to 1000 is refused and does not reach the sound, unlike a volume, which
    // is held to its range.
    EXPECT_EQ(m_manager.SetSoundPan(2, 1001), 0u);
    EXPECT_EQ(m_manager.SetSoundPan(2, -1001), 0u);
    ASSERT_EQ(sound.pans.size(), 1u);
    EXPECT_EQ(sound.pans[0], -1000);

    // The manager's own pan is only stored.
    EXPECT_EQ(m_manager.SetPan(300), 1u);
    EXPECT_EQ(m_manager.SetPan(1001), 0u);
    EXPECT_EQ(m_manager.GetPan(), 300);
    EXPECT_EQ(sound.pans.size(), 1u);

    // Number 0 is treated like any other number that holds no sound: the calls answer 0 or null.
    for (std::uint32_t missing : {0u, 99u}) {
        EXPECT_EQ(m_manager.PlaySound(missing, 1000, 0), 0u);
        EXPECT_EQ(m_manager.StopSound(missing), 0u);
        EXPECT_EQ(m_manager.SeekSound(missing, 1), 0u);
        EXPECT_EQ(m_manager.GetSoundTime(missing), 0u);
        EXPECT_EQ(m_manager.IsSoundPlaying(missing), 0u);
        EXPECT_EQ(m_manager.SetSoundPan(missing, 0), 0u);
        EXPECT_EQ(m_manager.ReleaseSound(missing), 0u);
        EXPECT_EQ(m_manager.GetSound(missing), nullptr);
        EXPECT_EQ(m_manager.Get3DSound(missing), nullptr);
    }
    EXPECT_EQ(m_manager.Get3DSound(2), nullptr) << "a plain load has no 3D form";
}

TEST_F(SoundEffectManagerTest, PlayAnswersTheSoundsResult) {
    auto& sound = Load(1);
    // The load succeeds and the sound itself refuses to play, so the 0 must come from the sound
    // and not from the lookup.
    sound.playResult = 0;
    EXPECT_EQ(m_manager.PlaySound(1, 1000, 0), 0u);
}

// The missing loader goes unnoticed in the constructor and throws at the first load. Update and
// StopAll do not need a loader and still answer 1.
TEST(SoundEffectManagerLoaderTest, EmptyLoaderThrows) {
    CSoundEffectManager manager{smart_ptr<ISoundLoader>()};
    EXPECT_THROW(manager.LoadSound(1, u"a", 0), smart_ptr_exception);
    EXPECT_THROW(manager.Load3DSound(1, u"a", 0), smart_ptr_exception);
    EXPECT_EQ(manager.Update(), 1u);
    EXPECT_EQ(manager.StopAll(), 1u);
}

// 3D loads on the headless device keep one object as sound and 3D form.
class SoundEffectManager3DTest : public buffertest::DeviceFixture {};

TEST_F(SoundEffectManager3DTest, Load3DKeepsTheSameObjectAsBothForms) {
    MakeDevice(buffertest::kStereo22050 | PrimaryFormatCode::Use3D);
    // The loader keeps plain pointers to this PCM data and to the device, so both have to outlive
    // the manager. The inner scope below sees to that.
    auto pcm = buffertest::MakePcm(22050, 2, 300);
    auto* loader = new FakeLoader;
    loader->device = m_device.get();
    loader->pcm = pcm.get();
    {
        CSoundEffectManager manager{smart_ptr<ISoundLoader>(loader)};
        ASSERT_EQ(manager.Load3DSound(9, u"step.wav", 1), 1u);
        CSound3DBuffer* sound3D = manager.Get3DSound(9);
        ASSERT_NE(sound3D, nullptr);
        EXPECT_EQ(static_cast<CSoundSource*>(sound3D), manager.GetSound(9));
        // The manager holds one reference for the sound and one for the 3D form, and Get3DSound
        // adds none of its own.
        EXPECT_EQ(sound3D->GetRefCount(), 2);
        EXPECT_EQ(manager.GetSoundTime(9), 300u);
        EXPECT_TRUE(loader->calls.back().is3D);

        // A plain load under the same number drops the 3D form.
        ASSERT_EQ(manager.LoadSound(9, u"plain.wav", 0), 1u);
        EXPECT_EQ(manager.Get3DSound(9), nullptr);
        ASSERT_NE(manager.GetSound(9), nullptr);

        ASSERT_EQ(manager.Load3DSound(10, u"step.wav", 0), 1u);
        EXPECT_EQ(manager.PlaySound(10, 1000, 0), 1u);
        EXPECT_EQ(manager.IsSoundPlaying(10), 1u);
        // 500 ms is longer than the 300 ms of PCM, so the play is over. With no repeats left, no
        // Update is needed before the item counts as ended.
        Run(500);
        EXPECT_EQ(manager.IsSoundPlaying(10), 0u);
    }
}

TEST_F(SoundEffectManager3DTest, PerSoundPanAndVolumeAnswerTheSoundsResult) {
    // A 3D sound has no pan: the manager says so instead of claiming it was set.
    MakeDevice(buffertest::kStereo22050 | PrimaryFormatCode::Use3D);
    auto pcm = buffertest::MakePcm(22050, 2, 300);
    auto* loader = new FakeLoader;
    loader->device = m_device.get();
    loader->pcm = pcm.get();
    // Declared after the PCM data, so it is destroyed first and its sounds let go of the data in
    // time.
    CSoundEffectManager manager{smart_ptr<ISoundLoader>(loader)};
    ASSERT_EQ(manager.Load3DSound(4, u"step.wav", 1), 1u);
    // 300 is within the range the manager accepts, so the 0 is the sound's own answer. The double
    // loaded under 5 accepts the same value.
    EXPECT_EQ(manager.SetSoundPan(4, 300), 0u);
    EXPECT_EQ(manager.SetSoundVolume(4, 500), 1u);
    ASSERT_EQ(manager.LoadSound(5, u"plain.wav", 1), 1u);
    EXPECT_EQ(manager.SetSoundPan(5, 300), 1u);
}

} // namespace
