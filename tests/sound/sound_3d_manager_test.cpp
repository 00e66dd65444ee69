// CSound3DManager on the headless output: deferred listener and sound
// settings reach the mix only at the frame's commit, the effect list's rules
// (same key, 0 ms, finish and remove), and the release callbacks of the
// sound-effect manager ending a number's effects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <tuple>
#include <utility>

#include "core/math/curve.h"
#include "core/math/move_path.h"
#include "sound/manager/sound_3d_effects.h"
#include "sound/manager/sound_3d_manager.h"
#include "sound_manager_test_util.h"

namespace {

using managertest::FakeLoader;
using platform::audio::DS3D_DEFERRED;
using platform::audio::DS3DBUFFER;
namespace headless = platform::audio::headless;

// A frame timer that tests set.
class Manual3DTimer : public ITimer {
public:
    // Time moves only when a test writes the clock. Restart puts it back to 0, and Pause and
    // Resume do nothing, so a test's millisecond values are exact.
    std::uint64_t Restart() override { return now = 0; }
    std::uint64_t GetElapsed() override { return now; }
    std::uint64_t SetElapsed(std::uint64_t ms) override { return now = ms; }
    void Pause() override {}
    void Resume() override {}
    std::uint64_t now = 0;
};

// The default tolerance suits positions. Velocities come from dividing a small step by a short
// time, which magnifies rounding, so some callers pass a wider one.
void ExpectVector(const D3DVECTOR& v, float x, float y, float z, float tolerance = 1e-4f) {
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

// Reads what the headless output has in its mix, not the deferred value that the manager's getters
// return. Comparing the two shows whether a commit has happened. If the read fails, the test is
// marked failed and a zero vector comes back.
D3DVECTOR CommittedChannelPosition(platform::audio::IDirectSound3DBuffer* buffer) {
    DS3DBUFFER b{};
    EXPECT_TRUE(headless::CommittedBuffer3D(buffer, &b));
    return b.vPosition;
}

D3DVECTOR CommittedChannelVelocity(platform::audio::IDirectSound3DBuffer* buffer) {
    DS3DBUFFER b{};
    EXPECT_TRUE(headless::CommittedBuffer3D(buffer, &b));
    return b.vVelocity;
}

// Returns the base type that AddEffect takes. A bare braced list cannot be deduced through the
// forwarded arguments, so callers spell out D3DVECTOR{...}.
template <class Effect, class... Args> smart_ptr<CSound3DEffect> Make3DEffect(Args&&... args) {
    return smart_ptr<CSound3DEffect>(new Effect(std::forward<Args>(args)...));
}

// Owns one chain of device, loader, sound-effect manager and 3D manager. Each later object uses
// the earlier ones, so they are built in that order and taken down in reverse.
class Sound3DManagerTest : public buffertest::DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        Build(buffertest::kStereo22050 | PrimaryFormatCode::Use3D);
    }
    // The 3D manager goes first because it uses both the sound-effect manager and the device. The
    // base fixture is torn down last.
    void TearDown() override {
        m_manager.reset();
        m_effects.Reset();
        DeviceFixture::TearDown();
    }

    // Can be called again inside a test to swap the primary format. The old managers are dropped
    // before the device they point to, and effects or buffers obtained before the call must not be
    // used afterwards.
    void Build(std::uint32_t code) {
        m_manager.reset();
        m_effects.Reset();
        m_device.reset();
        MakeDevice(code);
        // The smart pointer handed to the sound-effect manager takes over this object. m_loader
        // stays behind as a plain pointer for inspecting the fake sounds and must not be deleted
        // here.
        m_loader = new FakeLoader;
        m_loader->device = m_device.get();
        m_loader->pcm = m_pcm.get();
        m_effects.Reset(new CSoundEffectManager(smart_ptr<ISoundLoader>(m_loader)));
        // The manager receives the address of m_timer, so a value written to m_timer.now is the
        // time it sees at its next AddEffect or Update.
        m_manager = std::make_unique<CSound3DManager>(60, &m_timer, m_effects, m_device.get());
    }

    platform::audio::IDirectSound3DListener* Listener() { return m_device->Get3DListener(); }

    // A 3D sound under the number and its channel 0.
    platform::audio::IDirectSound3DBuffer* Load3D(std::uint32_t number) {
        // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void.
        // Callers therefore check the returned buffer for null themselves.
        EXPECT_EQ(m_effects->Load3DSound(number, u"step.wav", 0), 1u);
        return m_manager->GetSound3DBuffer(number, 0);
    }

    // Runs one frame at an absolute time, not after a step: Frame(500) means the clock reads 500.
    // The update advances the effects and then commits once if something is pending.
    void Frame(std::uint64_t now) {
        m_timer.now = now;
        EXPECT_EQ(m_manager->Update(), 1u);
    }

    // Declared before the managers and kept across Build calls, since each new loader points at
    // this same data.
    std::unique_ptr<buffertest::KnownPcm> m_pcm = buffertest::MakePcm(22050, 2, 300);
    Manual3DTimer m_timer;
    // Not owned; valid while m_effects holds the loader, and replaced on each Build.
    FakeLoader* m_loader = nullptr;
    smart_ptr<CSoundEffectManager> m_effects;
    std::unique_ptr<CSound3DManager> m_manager;
};

// Follows listener values through their two stages: the setters store them deferred, where the
// getters already see them, and the frame's update moves them into the mix.
TEST_F(Sound3DManagerTest, ListenerSettingsReachTheMixAtTheFramesCommit) {
    // Later checks count from this baseline, so commits made while the fixture was being built do
    // not matter.
    const std::uint32_t commits = headless::CommitCount();
    ASSERT_EQ(m_manager->IsEnabled(), 1u);
    EXPECT_EQ(m_manager->GetListener(), Listener());
    EXPECT_EQ(m_manager->SetListenerPosition({1, 2, 3}), 1u);
    // The second position replaces the first while both are pending, so {1, 2, 3} never reaches
    // the mix.
    EXPECT_EQ(m_manager->SetListenerPosition({4, 5, 6}), 1u);
    EXPECT_EQ(m_manager->SetListenerVelocity({0, 0, 7}), 1u);
    EXPECT_EQ(m_manager->SetListenerOrientation({1, 0, 0}, {0, 0, 1}), 1u);

    D3DVECTOR p{}, v{}, front{}, top{};
    EXPECT_EQ(m_manager->GetListenerPosition(&p), 1u);
    ExpectVector(p, 4, 5, 6);
    EXPECT_EQ(headless::CommitCount(), commits) << "nothing reaches the mix before the frame's update";
    ExpectVector(headless::CommittedListener().vPosition, 0, 0, 0);

    Frame(16);
    // Four setter calls cost a single commit, because they share one pending mark.
    EXPECT_EQ(headless::CommitCount(), commits + 1);
    const auto committed = headless::CommittedListener();
    ExpectVector(committed.vPosition, 4, 5, 6);
    ExpectVector(committed.vVelocity, 0, 0, 7);
    ExpectVector(committed.vOrientFront, 1, 0, 0);
    ExpectVector(committed.vOrientTop, 0, 0, 1);
    EXPECT_EQ(m_manager->GetListenerVelocity(&v), 1u);
    ExpectVector(v, 0, 0, 7);
    EXPECT_EQ(m_manager->GetListenerOrientation(&front, &top), 1u);
    ExpectVector(front, 1, 0, 0);

    // Nothing pending: neither the frame nor an explicit commit calls the
    // device.
    Frame(32);
    // A commit with nothing to do still reports success. The unchanged count is what shows that
    // the device was not called.
    EXPECT_EQ(m_manager->Commit(), 1u);
    EXPECT_EQ(headless::CommitCount(), commits + 1);
}

// The manager tracks pending work with its own mark. A deferred setting made straight on the
// listener does not raise that mark, so it waits until something else does.
TEST_F(Sound3DManagerTest, ListenerFactorWaitsForTheNextCommitThatFindsWorkPending) {
    const std::uint32_t commits = headless::CommitCount();
    // Goes around the manager, which therefore does not know that there is work to commit.
    ASSERT_TRUE(SUCCEEDED(m_manager->GetListener()->SetDistanceFactor(2.5f, DS3D_DEFERRED)));
    Frame(16);
    EXPECT_EQ(m_manager->Commit(), 1u);
    EXPECT_EQ(headless::CommitCount(), commits);
    EXPECT_FLOAT_EQ(headless::CommittedListener().flDistanceFactor, 1.0f);

    // Raises the mark by hand. This is how code that writes to the listener directly gets its
    // change into the next frame.
    EXPECT_EQ(m_manager->SetDirty(), 1u);
    Frame(32);
    EXPECT_EQ(headless::CommitCount(), commits + 1);
    EXPECT_FLOAT_EQ(headless::CommittedListener().flDistanceFactor, 2.5f);

    // A position change carries a factor set after the last commit too.
    ASSERT_TRUE(SUCCEEDED(m_manager->GetListener()->SetRolloffFactor(3.0f, DS3D_DEFERRED)));
    // The device commits every deferred setting at once, so the rolloff factor set behind the
    // manager's back goes out along with this position.
    m_manager->SetListenerPosition({0, 0, 1});
    EXPECT_EQ(m_manager->Commit(), 1u);
    EXPECT_FLOAT_EQ(headless::CommittedListener().flRolloffFactor, 3.0f);
}

TEST_F(Sound3DManagerTest, SoundSettingsGoToChannelZeroOfThe3DForm) {
    platform::audio::IDirectSound3DBuffer* channel0 = Load3D(3);
    ASSERT_NE(channel0, nullptr);
    EXPECT_EQ(channel0, m_effects->Get3DSound(3)->GetChannel3DBuffer(0));
    EXPECT_EQ(m_manager->GetSoundChannelCount(3), 2u) << "one 3D buffer per channel";
    EXPECT_NE(m_manager->GetSound3DBuffer(3, 1), nullptr);
    EXPECT_EQ(m_manager->GetSound3DBuffer(3, 2), nullptr);
    // An index well past the last channel gives null, just like the first one past it.
    EXPECT_EQ(m_manager->GetSound3DBuffer(3, 8), nullptr);
    // Where loading put the channel. It is recorded rather than assumed, and it must still be the
    // committed position after the setters below.
    const D3DVECTOR placed = CommittedChannelPosition(channel0);

    ASSERT_EQ(m_effects->LoadSound(4, u"plain.wav", 0), 1u);
    // Number 4 holds a sound with no 3D form and number 9 holds nothing. The manager answers both
    // alike: setters and getters return 0, and there are no channels or buffers.
    for (std::uint32_t number : {4u, 9u}) {
        SCOPED_TRACE(number);
        D3DVECTOR out{};
        EXPECT_EQ(m_manager->GetSoundChannelCount(number), 0u);
        EXPECT_EQ(m_manager->SetSoundPosition(number, {1, 1, 1}), 0u);
        EXPECT_EQ(m_manager->SetSoundVelocity(number, {1, 1, 1}), 0u);
        EXPECT_EQ(m_manager->GetSoundPosition(number, &out), 0u);
        EXPECT_EQ(m_manager->GetSoundVelocity(number, &out), 0u);
        EXPECT_EQ(m_manager->GetSound3DBuffer(number, 0), nullptr);
    }

    const std::uint32_t commits = headless::CommitCount();
    EXPECT_EQ(m_manager->SetSoundPosition(3, {7, 8, 9}), 1u);
    EXPECT_EQ(m_manager->SetSoundVelocity(3, {1, 2, 3}), 1u);
    D3DVECTOR p{}, v{};
    EXPECT_EQ(m_manager->GetSoundPosition(3, &p), 1u);
    EXPECT_EQ(m_manager->GetSoundVelocity(3, &v), 1u);
    ExpectVector(p, 7, 8, 9);
    ExpectVector(v, 1, 2, 3);
    // The getters above already return {7, 8, 9} while the mix still has the old position.
    ExpectVector(CommittedChannelPosition(channel0), placed.x, placed.y, placed.z);
    Frame(16);
    EXPECT_EQ(headless::CommitCount(), commits + 1);
    ExpectVector(CommittedChannelPosition(channel0), 7, 8, 9);
    ExpectVector(CommittedChannelVelocity(channel0), 1, 2, 3);
}

TEST_F(Sound3DManagerTest, WithoutAListenerNothingIsPositioned) {
    // Rebuilds with a primary format that lacks Use3D, so the device has no 3D listener and the
    // manager is disabled.
    Build(buffertest::kStereo22050);
    EXPECT_EQ(m_manager->IsEnabled(), 0u);
    EXPECT_EQ(m_manager->GetListener(), nullptr);
    D3DVECTOR a{}, b{};
    EXPECT_EQ(m_manager->SetListenerPosition({1, 2, 3}), 0u);
    EXPECT_EQ(m_manager->SetListenerVelocity({1, 2, 3}), 0u);
    EXPECT_EQ(m_manager->SetListenerOrientation({1, 0, 0}, {0, 1, 0}), 0u);
    EXPECT_EQ(m_manager->GetListenerPosition(&a), 0u);
    EXPECT_EQ(m_manager->GetListenerVelocity(&a), 0u);
    EXPECT_EQ(m_manager->GetListenerOrientation(&a, &b), 0u);
    // Commit returns 1 when nothing is pending and 0 when it has work but no listener. A setter
    // that raised the mark before refusing would show up here as 0.
    EXPECT_EQ(m_manager->Commit(), 1u) << "the refused setters left nothing pending";

    EXPECT_EQ(m_manager->SetDirty(), 1u);
    // The mark is now set and there is no listener to commit to, so the call fails. It clears the
    // mark all the same, otherwise every later frame would fail too.
    EXPECT_EQ(m_manager->Commit(), 0u);
    EXPECT_EQ(m_manager->Commit(), 1u) << "the failed commit cleared the mark";

    // The load is refused, so number 3 stays empty and the sound effects below are built without a
    // sound. AddEffect must turn them down and keep nothing in the list.
    EXPECT_EQ(m_effects->Load3DSound(3, u"step.wav", 0), 0u);
    EXPECT_EQ(m_manager->AddEffect(Make3DEffect<CListenerMoveLineEffect>(m_manager->GetListener(), D3DVECTOR{1, 0, 0},
                                                                         0u, -65536.0f, 100u)),
              0u);
    EXPECT_EQ(m_manager->AddEffect(Make3DEffect<CSoundVelocityLineEffect>(3u, m_effects->Get3DSound(3),
                                                                          D3DVECTOR{1, 0, 0}, 0u, -65536.0f, 100u)),
              0u);
    EXPECT_EQ(m_manager->AddEffect(Make3DEffect<CSoundVolumeFadeEffect>(3u, m_effects->GetSound(3), 0, 1000, 100u, 0u)),
              0u);
    EXPECT_EQ(m_manager->IsEffectListEmpty(), 1u);
}

// One key has at most one running effect. Adding another finishes the older one at its end value
// instead of dropping it halfway, and effects with other keys run on.
TEST_F(Sound3DManagerTest, ANewEffectFinishesTheRunningOnesWithItsKey) {
    // Listener motions share the listener's key.
    m_manager->SetListenerPosition({0, 0, 0});
    ASSERT_EQ(m_manager->AddEffect(
                  Make3DEffect<CListenerMoveLineEffect>(Listener(), D3DVECTOR{10, 0, 0}, 0u, -65536.0f, 1000u)),
              1u);
    Frame(0);
    // Half of 1000 ms along a 10 unit line puts the listener at x = 5.
    Frame(500);
    ExpectVector(headless::CommittedListener().vPosition, 5, 0, 0);

    // Added at 500 ms. The new motion takes its start, {5, 0, 0}, before the older one is
    // finished; in the other order it would start from {10, 0, 0}.
    ASSERT_EQ(m_manager->AddEffect(
                  Make3DEffect<CListenerMoveLineEffect>(Listener(), D3DVECTOR{0, 10, 0}, 0u, -65536.0f, 1000u)),
              1u);
    D3DVECTOR p{};
    m_manager->GetListenerPosition(&p);
    ExpectVector(p, 10, 0, 0); // the older motion jumped to its end
    // ...and the new one, started from where the listener was, takes it back
    // onto its own path before the frame's commit.
    Frame(500);
    ExpectVector(headless::CommittedListener().vPosition, 5, 0, 0);
    Frame(1000);
    // Half of the second motion has passed, from 500 to 1000 ms, so the listener is midway between
    // {5, 0, 0} and {0, 10, 0}.
    ExpectVector(headless::CommittedListener().vPosition, 2.5f, 5, 0);
    Frame(1500);
    ExpectVector(headless::CommittedListener().vPosition, 0, 10, 0);
    EXPECT_EQ(m_manager->IsEffectListEmpty(), 1u);

    // A volume fade on a sound finishes the motion of that sound, not the
    // listener's.
    platform::audio::IDirectSound3DBuffer* channel0 = Load3D(3);
    ASSERT_NE(channel0, nullptr);
    m_manager->SetSoundPosition(3, {0, 0, 0});
    // The clock reads 1500 here, so this motion would run to 2500 and the listener's, added next,
    // to 3500.
    ASSERT_EQ(m_manager->AddEffect(Make3DEffect<CSoundMoveLineEffect>(3u, m_effects->Get3DSound(3), D3DVECTOR{0, 0, 20},
                                                                      0u, -65536.0f, 1000u)),
              1u);
    ASSERT_EQ(m_manager->AddEffect(
                  Make3DEffect<CListenerMoveLineEffect>(Listener(), D3DVECTOR{0, 0, 0}, 0u, -65536.0f, 2000u)),
              1u);
    Frame(2000);
    // At 2000 ms the sound is halfway, at z = 10. The fade has the same key, the sound's number,
    // so the motion jumps to z = 20 although the two effects change different things.
    ASSERT_EQ(
        m_manager->AddEffect(Make3DEffect<CSoundVolumeFadeEffect>(3u, m_effects->GetSound(3), 1000, 0, 1000u, 0u)), 1u);
    m_manager->GetSoundPosition(3, &p);
    ExpectVector(p, 0, 0, 20);
    Frame(2500);
    // The listener motion runs on.
    ExpectVector(headless::CommittedListener().vPosition, 0, 5, 0);
    ExpectVector(CommittedChannelPosition(channel0), 0, 0, 20);
}

// The two families treat a zero duration differently: a motion is accepted and dropped on the
// spot, while a fade stays listed until the next update writes its end value.
TEST_F(Sound3DManagerTest, ZeroMillisecondEffects) {
    // A motion of 0 ms is over at its start: it is not kept and nothing moves.
    const std::uint32_t commits = headless::CommitCount();
    m_timer.now = 100;
    // Returns 1 even though nothing is kept, so a caller cannot take success to mean that the
    // effect is running.
    ASSERT_EQ(m_manager->AddEffect(
                  Make3DEffect<CListenerVelocityLineEffect>(Listener(), D3DVECTOR{5, 5, 5}, 0u, -65536.0f, 0u)),
              1u);
    EXPECT_EQ(m_manager->IsEffectListEmpty(), 1u);
    D3DVECTOR p{};
    m_manager->GetListenerPosition(&p);
    ExpectVector(p, 0, 0, 0);
    Frame(100);
    EXPECT_EQ(headless::CommitCount(), commits) << "an empty list and no setter: no commit";

    // A fade of 0 ms is kept and sets its end value in the frame's update.
    ASSERT_EQ(m_effects->LoadSound(2, u"se.wav", 0), 1u);
    managertest::FakeSoundState& sound = m_loader->Last();
    ASSERT_EQ(m_manager->AddEffect(Make3DEffect<CSoundVolumeFadeEffect>(2u, m_effects->GetSound(2), 1000, 300, 0u, 0u)),
              1u);
    EXPECT_EQ(m_manager->IsEffectListEmpty(), 0u);
    // Adding the fade writes no volume; the first write comes from the update.
    EXPECT_TRUE(sound.volumes.empty());
    Frame(100);
    // A single write of 300: the start value 1000 is never sent to the sound.
    ASSERT_EQ(sound.volumes.size(), 1u);
    EXPECT_EQ(sound.Volume(), 300u);
    EXPECT_EQ(m_manager->IsEffectListEmpty(), 1u);
}

// Finishing moves an object to the end of its motion, while removing stops it where it is. Either
// can pick effects by key; removal can also go by target, the address of the sound's channel 0
// buffer.
TEST_F(Sound3DManagerTest, FinishAndRemoveByKeyAndTarget) {
    platform::audio::IDirectSound3DBuffer* a = Load3D(3);
    platform::audio::IDirectSound3DBuffer* b = Load3D(4);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    m_manager->SetSoundPosition(3, {0, 0, 0});
    m_manager->SetSoundPosition(4, {0, 0, 0});
    m_manager->SetListenerPosition({0, 0, 0});
    // Builds a 1000 ms motion along x from wherever the sound is when the effect is added.
    const auto moveSound = [this](std::uint32_t n, float x) {
        return Make3DEffect<CSoundMoveLineEffect>(n, m_effects->Get3DSound(n), D3DVECTOR{x, 0, 0}, 0u, -65536.0f,
                                                  1000u);
    };
    smart_ptr<CSound3DEffect> onA = moveSound(3, 10);
    EXPECT_EQ(onA->GetKey(), 3);
    EXPECT_EQ(onA->GetTarget(), reinterpret_cast<std::uintptr_t>(a));
    ASSERT_EQ(m_manager->AddEffect(onA), 1u);
    ASSERT_EQ(m_manager->AddEffect(moveSound(4, 10)), 1u);
    ASSERT_EQ(m_manager->AddEffect(
                  Make3DEffect<CListenerMoveLineEffect>(Listener(), D3DVECTOR{10, 0, 0}, 0u, -65536.0f, 1000u)),
              1u);
    // All three motions are halfway, at x = 5, when two of them are removed.
    Frame(500);

    // Removing leaves each object where it was.
    EXPECT_EQ(m_manager->RemoveEffectsByTarget(reinterpret_cast<std::uintptr_t>(b)), 1u);
    EXPECT_EQ(m_manager->RemoveEffects(CSound3DEffect::kListenerKey), 1u);
    // The motion of sound 3 goes on to 10 * 800 / 1000 = 8, while sound 4 and the listener stay at
    // 5.
    Frame(800);
    ExpectVector(CommittedChannelPosition(a), 8, 0, 0);
    ExpectVector(CommittedChannelPosition(b), 5, 0, 0);
    ExpectVector(headless::CommittedListener().vPosition, 5, 0, 0);

    // RemoveEffect goes by the given effect's target.
    EXPECT_EQ(m_manager->RemoveEffect(moveSound(3, 0)), 1u);
    EXPECT_EQ(m_manager->IsEffectListEmpty(), 1u);

    // Finishing jumps to the end.
    ASSERT_EQ(m_manager->AddEffect(moveSound(3, 30)), 1u);
    ASSERT_EQ(m_manager->AddEffect(moveSound(4, 40)), 1u);
    // Ends the motion of sound 3 alone; the one on sound 4 keeps the list from being empty.
    EXPECT_EQ(m_manager->FinishEffects(3), 1u);
    D3DVECTOR p{};
    m_manager->GetSoundPosition(3, &p);
    ExpectVector(p, 30, 0, 0);
    EXPECT_EQ(m_manager->IsEffectListEmpty(), 0u);
    EXPECT_EQ(m_manager->FinishAllEffects(), 1u);
    m_manager->GetSoundPosition(4, &p);
    ExpectVector(p, 40, 0, 0);
    EXPECT_EQ(m_manager->IsEffectListEmpty(), 1u);
}

// With the callbacks bound, releasing, replacing or stopping sounds also ends their effects.
// Without them an effect's reference keeps its sound alive, as the next test shows.
TEST_F(Sound3DManagerTest, ReleaseCallbacksBoundToTheManagerEndANumbersEffects) {
    m_manager->BindSoundEffectCallbacks();
    ASSERT_EQ(m_effects->LoadSound(2, u"se.wav", 0), 1u);
    managertest::FakeSoundState& faded = m_loader->Last();
    ASSERT_NE(Load3D(3), nullptr);
    m_effects->PlaySound(2, 1000, -1);
    ASSERT_EQ(m_manager->AddEffect(Make3DEffect<CSoundPanFadeEffect>(2u, m_effects->GetSound(2), 0, 1000, 1000u, 0u)),
              1u);
    ASSERT_EQ(m_manager->AddEffect(Make3DEffect<CSoundMoveLineEffect>(3u, m_effects->Get3DSound(3), D3DVECTOR{9, 0, 0},
                                                                      0u, -65536.0f, 1000u)),
              1u);
    ASSERT_EQ(m_manager->AddEffect(
                  Make3DEffect<CListenerMoveLineEffect>(Listener(), D3DVECTOR{9, 0, 0}, 0u, -65536.0f, 1000u)),
              1u);
    Frame(100);

    // The fade's own reference goes with it, so the sound ends at once.
    EXPECT_EQ(m_effects->ReleaseSound(2), 1u);
    EXPECT_FALSE(faded.alive);
    // The fake's record outlives the sound, so it can still be read here. An unchanged count after
    // the next frame shows that the fade no longer writes.
    const std::size_t pans = faded.pans.size();
    Frame(200);
    EXPECT_EQ(faded.pans.size(), pans);

    // Loading over a number releases its effects the same way.
    CSound3DBuffer* old3D = m_effects->Get3DSound(3);
    // This reference keeps the old buffer readable after it is replaced. It must be released
    // below, once the count has been checked.
    old3D->AddRef();
    ASSERT_NE(Load3D(3), nullptr);
    EXPECT_EQ(old3D->GetRefCount(), 1) << "only this test still holds the replaced sound";
    old3D->Release();
    Frame(300);
    EXPECT_EQ(m_manager->IsEffectListEmpty(), 0u) << "the listener motion is not a sound's";

    // Unlike releasing one number, stopping everything also ends the listener's motion, so the
    // list becomes empty.
    EXPECT_EQ(m_effects->StopAll(), 1u);
    EXPECT_EQ(m_manager->IsEffectListEmpty(), 1u);

    // A manager that goes first unbinds what it bound.
    ASSERT_EQ(m_effects->LoadSound(5, u"se.wav", 0), 1u);
    // From here the sound-effect manager runs alone. Had the callbacks stayed bound, the release
    // and the stop below would call into a destroyed object.
    m_manager.reset();
    EXPECT_EQ(m_effects->ReleaseSound(5), 1u);
    EXPECT_EQ(m_effects->StopAll(), 1u);
}

// Here BindSoundEffectCallbacks is not called, so releasing a number leaves its effects running
// and they hold the last reference to the sound.
TEST_F(Sound3DManagerTest, UnboundEffectsKeepTheirSoundAliveUntilTheyEnd) {
    ASSERT_EQ(m_effects->LoadSound(2, u"se.wav", 0), 1u);
    managertest::FakeSoundState& faded = m_loader->Last();
    ASSERT_NE(Load3D(3), nullptr);
    CSound3DBuffer* moved = m_effects->Get3DSound(3);
    ASSERT_EQ(
        m_manager->AddEffect(Make3DEffect<CSoundVolumeFadeEffect>(2u, m_effects->GetSound(2), 1000, 0, 1000u, 0u)), 1u);
    ASSERT_EQ(m_manager->AddEffect(
                  Make3DEffect<CSoundVelocityLineEffect>(3u, moved, D3DVECTOR{9, 0, 0}, 0u, -65536.0f, 1000u)),
              1u);
    Frame(100);
    EXPECT_EQ(moved->GetRefCount(), 3) << "the item's two forms and the motion";
    EXPECT_EQ(m_effects->ReleaseSound(2), 1u);
    EXPECT_EQ(m_effects->ReleaseSound(3), 1u);
    EXPECT_TRUE(faded.alive);
    // The release gave up the references of the item's two forms, and the one left belongs to the
    // motion. The plain pointer moved is valid only until that motion ends.
    EXPECT_EQ(moved->GetRefCount(), 1);

    Frame(500);
    // The fade from 1000 to 0 is half done at 500 ms and still writes to a sound that no longer
    // has a number.
    EXPECT_EQ(faded.Volume(), 500u);
    D3DVECTOR p{};
    ASSERT_TRUE(SUCCEEDED(moved->GetChannel3DBuffer(0)->GetPosition(&p)));
    // The start position is whatever loading gave the sound, so the test asks only that it has
    // moved clearly toward x = 9.
    EXPECT_GT(p.x, 1.0f);
    Frame(1000);
    EXPECT_EQ(m_manager->IsEffectListEmpty(), 1u);
    EXPECT_FALSE(faded.alive) << "the last reference went with the fade";
}

// The effects themselves.

TEST_F(Sound3DManagerTest, EveryKindHasItsTypeKeyAndTarget) {
    platform::audio::IDirectSound3DBuffer* channel0 = Load3D(3);
    ASSERT_EQ(m_effects->LoadSound(2, u"se.wav", 0), 1u);
    CSound3DBuffer* s = m_effects->Get3DSound(3);
    auto* l = Listener();
    const D3DVECTOR e{1, 2, 3};
    const D3DVECTOR t{0, 1, 0};
    const float u = kCurveParameterUnset;
    const std::uint64_t sound = reinterpret_cast<std::uintptr_t>(channel0);
    struct Case {
        smart_ptr<CSound3DEffect> effect;
        std::uint32_t type;
        std::int32_t key;
        std::uint64_t target;
    };
    const Case cases[] = {
        {Make3DEffect<CSoundVolumeFadeEffect>(2u, m_effects->GetSound(2), 0, 1, 1u, 0u), 0x09, 2, 0},
        {Make3DEffect<CSoundPanFadeEffect>(2u, m_effects->GetSound(2), 0, 1, 1u, 0u), 0x0A, 2, 0},
        {Make3DEffect<CListenerMoveLineEffect>(l, e, 0u, u, 1u), 0x11, -1, 0},
        {Make3DEffect<CListenerMoveArcEffect>(l, e, 1.0f, 0.0f, 0u, u, 1u), 0x12, -1, 0},
        {Make3DEffect<CListenerMoveHermiteEffect>(l, e, t, 0u, u, 1u), 0x13, -1, 0},
        {Make3DEffect<CListenerVelocityLineEffect>(l, e, 0u, u, 1u), 0x14, -1, 0},
        {Make3DEffect<CListenerVelocityArcEffect>(l, e, 1.0f, 0.0f, 0u, u, 1u), 0x15, -1, 0},
        {Make3DEffect<CListenerVelocityHermiteEffect>(l, e, t, 0u, u, 1u), 0x16, -1, 0},
        {Make3DEffect<CSoundMoveLineEffect>(3u, s, e, 0u, u, 1u), 0x21, 3, sound},
        {Make3DEffect<CSoundMoveArcEffect>(3u, s, e, 1.0f, 0.0f, 0u, u, 1u), 0x22, 3, sound},
        {Make3DEffect<CSoundMoveHermiteEffect>(3u, s, e, t, 0u, u, 1u), 0x23, 3, sound},
        {Make3DEffect<CSoundVelocityLineEffect>(3u, s, e, 0u, u, 1u), 0x24, 3, sound},
        {Make3DEffect<CSoundVelocityArcEffect>(3u, s, e, 1.0f, 0.0f, 0u, u, 1u), 0x25, 3, sound},
        {Make3DEffect<CSoundVelocityHermiteEffect>(3u, s, e, t, 0u, u, 1u), 0x26, 3, sound},
    };
    // None of these effects is ever added, so the getters must give their answers before an effect
    // has started.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(c.effect->GetTypeId(), c.type);
        EXPECT_EQ(c.effect->GetKey(), c.key);
        EXPECT_EQ(c.effect->GetTarget(), c.target);
        EXPECT_EQ(c.effect->AcceptsNotify(), 1u);
        EXPECT_EQ(c.effect->IsFinished(), 0u);
    }
}

TEST_F(Sound3DManagerTest, FadesFollowTheirCurveAndEndOnTheEndValue) {
    // Linear (code 0 becomes 257) on a stepped clock.
    ASSERT_EQ(m_effects->LoadSound(2, u"se.wav", 0), 1u);
    managertest::FakeSoundState& linear = m_loader->Last();
    m_timer.now = 1000;
    ASSERT_EQ(m_manager->AddEffect(Make3DEffect<CSoundVolumeFadeEffect>(2u, m_effects->GetSound(2), 1000, 0, 500u, 0u)),
              1u);
    // The first element spells out std::pair so that the type of the braced list can be deduced;
    // the others follow it. The values are 1000 * (1 - elapsed / 500): at 1125 ms, 125 ms have
    // passed, which gives 750.
    for (const auto& [now, volume] :
         {std::pair{1000u, 1000u}, {1125u, 750u}, {1250u, 500u}, {1375u, 250u}, {1500u, 0u}}) {
        SCOPED_TRACE(now);
        Frame(now);
        EXPECT_EQ(linear.Volume(), volume);
    }
    EXPECT_EQ(m_manager->IsEffectListEmpty(), 1u);

    // Whatever the curve gives last, the finish sets the end value exactly.
    for (std::uint32_t curve = 0; curve <= 14; ++curve) {
        SCOPED_TRACE(curve);
        ASSERT_EQ(m_effects->LoadSound(4, u"pan.wav", 0), 1u);
        managertest::FakeSoundState& panned = m_loader->Last();
        m_timer.now = 0;
        ASSERT_EQ(m_manager->AddEffect(
                      Make3DEffect<CSoundPanFadeEffect>(4u, m_effects->GetSound(4), -1000, 1000, 1000u, curve)),
                  1u);
        Frame(0);
        // One millisecond before the end the fade must still be listed, and no curve may have sent
        // a pan outside the range between its two ends.
        Frame(999);
        EXPECT_EQ(m_manager->IsEffectListEmpty(), 0u);
        for (std::int32_t pan : panned.pans) {
            EXPECT_GE(pan, -1000);
            EXPECT_LE(pan, 1000);
        }
        Frame(1000);
        ASSERT_FALSE(panned.pans.empty());
        EXPECT_EQ(panned.pans.back(), 1000);
        EXPECT_EQ(m_manager->IsEffectListEmpty(), 1u);
    }
}

// A script gives the fade's values as they stand; in single precision the
// largest ones round past the 32-bit range, which has no truncation.
TEST_F(Sound3DManagerTest, FadesOfValuesAtTheEdgesOfTheRangeStayInIt) {
    // As a float, 2147483647 rounds up to 2147483648, one more than a 32-bit signed integer can
    // hold, and converting that back is undefined in C++. The fade has to limit the value before
    // the conversion.
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    // From kMin to kMax the difference is 4294967295, which also overflows 32-bit signed
    // arithmetic. Where both ends are equal, low and high coincide, so every write must be exactly
    // that value.
    for (const auto& [from, to] : {std::pair{kMax, kMax}, {kMin, kMax}, {kMax, kMin}, {kMin, kMin}}) {
        SCOPED_TRACE(testing::Message() << from << " -> " << to);
        ASSERT_EQ(m_effects->LoadSound(6, u"edge.wav", 0), 1u);
        managertest::FakeSoundState& sound = m_loader->Last();
        m_timer.now = 0;
        ASSERT_EQ(
            m_manager->AddEffect(Make3DEffect<CSoundPanFadeEffect>(6u, m_effects->GetSound(6), from, to, 100u, 0u)),
            1u);
        Frame(0);
        Frame(50);
        // One write for each frame, at the start and in the middle, before the end value is set.
        ASSERT_EQ(sound.pans.size(), 2u);
        const std::int32_t low = std::min(from, to);
        const std::int32_t high = std::max(from, to);
        for (std::int32_t pan : sound.pans) {
            EXPECT_GE(pan, low);
            EXPECT_LE(pan, high);
        }
        Frame(100);
        EXPECT_EQ(sound.pans.back(), to);
        EXPECT_EQ(m_manager->IsEffectListEmpty(), 1u);
    }
}

// A fade writes to the sound directly, past the mute and the rate that the sound-effect manager
// keeps for the item. The manager's next mute change overwrites what the fade left.
TEST_F(Sound3DManagerTest, AFadeBypassesTheManagersMuteUntilItsNextChange) {
    ASSERT_EQ(m_effects->LoadSound(2, u"se.wav", 0), 1u);
    managertest::FakeSoundState& sound = m_loader->Last();
    m_effects->SetMute(1);
    // Played while muted: the sound gets 0, and the item remembers 500 for when the mute is
    // lifted.
    m_effects->PlaySound(2, 500, 0);
    EXPECT_EQ(sound.Volume(), 0u);
    ASSERT_EQ(m_manager->AddEffect(Make3DEffect<CSoundVolumeFadeEffect>(2u, m_effects->GetSound(2), 0, 800, 100u, 0u)),
              1u);
    Frame(100);
    EXPECT_EQ(sound.Volume(), 800u) << "the fade writes the sound itself";
    // Setting the mute again, though it is already on, sends the muted volume once more and
    // silences the sound.
    m_effects->SetMute(1);
    EXPECT_EQ(sound.Volume(), 0u);
    m_effects->SetMute(0);
    EXPECT_EQ(sound.Volume(), 500u) << "the item's rate is untouched";
}

// Velocity kinds move the object and also set its velocity, measured as the distance between two
// updates divided by the time between them, in units per second.
TEST_F(Sound3DManagerTest, VelocityMotionsMeasureTheirStepsAndKeepTheEndVelocity) {
    platform::audio::IDirectSound3DBuffer* channel0 = Load3D(3);
    ASSERT_NE(channel0, nullptr);
    // A distinctive starting velocity, so that a frame which leaves it alone can be told from one
    // that writes zero.
    m_manager->SetListenerVelocity({7, 8, 9});
    m_manager->SetSoundVelocity(3, {7, 8, 9});
    m_manager->SetSoundPosition(3, {0, 0, 0});
    Frame(0);
    const auto listenerState = [] {
        const auto l = headless::CommittedListener();
        return std::pair{l.vPosition, l.vVelocity};
    };
    const auto soundState = [channel0] {
        return std::pair{CommittedChannelPosition(channel0), CommittedChannelVelocity(channel0)};
    };
    struct Case {
        const char* name;
        smart_ptr<CSound3DEffect> effect;
        std::function<std::pair<D3DVECTOR, D3DVECTOR>()> state;
    };
    const Case cases[] = {
        {"listener",
         Make3DEffect<CListenerVelocityLineEffect>(Listener(), D3DVECTOR{100, 0, 0}, 0u, kCurveParameterUnset, 1000u),
         listenerState},
        {"sound",
         Make3DEffect<CSoundVelocityLineEffect>(3u, m_effects->Get3DSound(3), D3DVECTOR{100, 0, 0}, 0u,
                                                kCurveParameterUnset, 1000u),
         soundState},
    };
    // The effects were built beforehand but take their start time and position when they are
    // added, so each pass can put the clock back to 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_timer.now = 0;
        ASSERT_EQ(m_manager->AddEffect(c.effect), 1u);
        // No time has passed: the position is set, the velocity stays.
        Frame(0);
        auto [p, v] = c.state();
        ExpectVector(p, 0, 0, 0);
        ExpectVector(v, 7, 8, 9);
        Frame(100);
        std::tie(p, v) = c.state();
        ExpectVector(p, 10, 0, 0);
        // 10 units in 100 ms is 100 units per second. The next frame measures 20 units over 200 ms
        // and gets the same.
        ExpectVector(v, 100, 0, 0, 1e-3f);
        Frame(300);
        std::tie(p, v) = c.state();
        ExpectVector(p, 30, 0, 0);
        ExpectVector(v, 100, 0, 0, 1e-3f);
        // The end keeps the velocity of the last 4 ms.
        Frame(1000);
        // A frame after the end, with no effect left, must not bring the velocity back to zero.
        Frame(1100);
        std::tie(p, v) = c.state();
        ExpectVector(p, 100, 0, 0);
        // The last 4 ms cover 0.4 units, again 100 per second. Near 100 neighbouring floats are
        // about 0.0000076 apart, and dividing that by 0.004 s gives an error of about 0.002, hence
        // the wider tolerance.
        ExpectVector(v, 100, 0, 0, 0.02f);
        EXPECT_EQ(m_manager->IsEffectListEmpty(), 1u);
    }

    // The move kinds leave the velocity alone.
    m_manager->SetListenerVelocity({7, 8, 9});
    m_timer.now = 2000;
    ASSERT_EQ(m_manager->AddEffect(Make3DEffect<CListenerMoveLineEffect>(Listener(), D3DVECTOR{0, 0, 0}, 0u,
                                                                         kCurveParameterUnset, 100u)),
              1u);
    Frame(2050);
    Frame(2100);
    ExpectVector(headless::CommittedListener().vPosition, 0, 0, 0);
    ExpectVector(headless::CommittedListener().vVelocity, 7, 8, 9);
}

// The end velocity is normally measured over the last 4 ms. A motion no longer than that has no
// earlier point to measure from, so the whole path is used.
TEST_F(Sound3DManagerTest, MotionsShorterThanTheEndVelocityWindowEndWithTheirMeanVelocity) {
    for (std::uint64_t duration : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(duration);
        m_manager->SetListenerPosition({0, 0, 0});
        m_manager->SetListenerVelocity({0, 0, 0});
        m_timer.now = 10;
        ASSERT_EQ(m_manager->AddEffect(Make3DEffect<CListenerVelocityLineEffect>(Listener(), D3DVECTOR{12, 0, -6}, 0u,
                                                                                 kCurveParameterUnset, duration)),
                  1u);
        // A single update lands exactly on the end, so the velocity comes entirely from the finish
        // and not from an earlier step.
        Frame(10 + duration);
        const auto l = headless::CommittedListener();
        ExpectVector(l.vPosition, 12, 0, -6);
        // Turns the whole distance into units per second. For 4 ms the factor is 250, giving
        // {3000, 0, -1500}; for 1 ms it is 1000, giving {12000, 0, -6000}.
        const float perMs = 1000.0f / static_cast<float>(duration);
        ExpectVector(l.vVelocity, 12 * perMs, 0, -6 * perMs, 0.01f);
        EXPECT_EQ(m_manager->IsEffectListEmpty(), 1u);
    }
}

// The expected points come from the move path classes themselves, set up with the same end, angle
// or tangent and duration, so the effects must agree with them and not with numbers written here.
TEST_F(Sound3DManagerTest, ArcAndHermiteKindsFollowTheScenesPaths) {
    const float quarter = 1.5707964f;
    m_manager->SetListenerPosition({0, 0, 0});
    CArcMovePath arc(D3DXVECTOR3(10, 0, 0), kCurveDelayedLinear, 0.0f, 1000, quarter, 0.0f);
    ASSERT_EQ(arc.Prepare(), 1u);
    D3DXVECTOR3 expected;
    arc.Evaluate(&expected, 500);
    // Makes sure that the comparison means something: if the arc were nearly straight, a plain
    // line motion would pass as well.
    ASSERT_GT(std::fabs(expected.y) + std::fabs(expected.z), 1.0f) << "the arc leaves the chord";
    m_timer.now = 0;
    ASSERT_EQ(m_manager->AddEffect(Make3DEffect<CListenerMoveArcEffect>(Listener(), D3DVECTOR{10, 0, 0}, quarter, 0.0f,
                                                                        0u, kCurveParameterUnset, 1000u)),
              1u);
    Frame(500);
    ExpectVector(headless::CommittedListener().vPosition, expected.x, expected.y, expected.z);
    // Runs the arc to its end so that it cannot move the listener during the second half of the
    // test.
    Frame(1000);

    // The tangent is the one the listener leaves with.
    m_manager->SetListenerPosition({0, 0, 0});
    CHermiteMovePath curve(D3DXVECTOR3(10, 0, 0), D3DXVECTOR3(), D3DXVECTOR3(0, 30, 0), kCurveDelayedLinear, 0.0f,
                           1000);
    ASSERT_EQ(curve.Prepare(), 1u);
    curve.Evaluate(&expected, 250);
    m_timer.now = 2000;
    ASSERT_EQ(m_manager->AddEffect(Make3DEffect<CListenerMoveHermiteEffect>(
                  Listener(), D3DVECTOR{10, 0, 0}, D3DVECTOR{0, 30, 0}, 0u, kCurveParameterUnset, 1000u)),
              1u);
    // The effect was added at 2000, so this is 250 ms into its path, the time at which the curve
    // was evaluated above.
    Frame(2250);
    ExpectVector(headless::CommittedListener().vPosition, expected.x, expected.y, expected.z);
    // A leaving tangent lifts y early on. With the usual cubic Hermite weights, a quarter of the
    // way gives 30 * 0.14, about 4.2, whereas an arriving tangent would make y negative here.
    EXPECT_GT(expected.y, 1.0f);

    // A path that cannot be followed refuses to start; nothing moves.
    m_manager->FinishAllEffects();
    Frame(3000);
    // Taken after the Hermite motion was finished and committed, so a later difference could only
    // come from the refused effect.
    const D3DVECTOR before = headless::CommittedListener().vPosition;
    // The end differs from the current position but the angle is 0, and no arc joins two different
    // points with no turn. The path's preparation fails and AddEffect returns 0 without listing
    // the effect.
    EXPECT_EQ(m_manager->AddEffect(Make3DEffect<CListenerVelocityArcEffect>(Listener(), D3DVECTOR{20, 0, 0}, 0.0f, 0.0f,
                                                                            0u, kCurveParameterUnset, 500u)),
              0u);
    EXPECT_EQ(m_manager->IsEffectListEmpty(), 1u);
    Frame(3100);
    ExpectVector(headless::CommittedListener().vPosition, before.x, before.y, before.z);
}

} // namespace
