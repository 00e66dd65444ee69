// What the caller says last wins over what the sound's worker is doing: a
// Stop or Pause that comes while the worker seeks, restarts a loop or looks
// for the end. The headless output tells the test of every buffer call, so
// each case holds one thread at the point where the two meet.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/sound/sound_buffer_test_util.h"

namespace {

using namespace buffertest;
namespace F = SoundBufferFlags;

bool Silent(const std::vector<std::uint8_t>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Where `needle` starts in `hay`, or npos.
std::size_t FindSamples(const std::vector<std::int16_t>& hay, const std::vector<std::int16_t>& needle) {
    const auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
    return it == hay.end() ? std::string::npos : static_cast<std::size_t>(it - hay.begin());
}

// Each case runs on a plain sound and on a 3D one (param true).
class SoundOrderTest : public DeviceFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        MakeDevice(GetParam() ? (kStereo22050 | PrimaryFormatCode::Use3D | (1u << PrimaryFormatCode::AlgorithmShift))
                              : kMono22050);
    }

    // A mono sound of `ms` at 22050 Hz whose worker seeks can be held.
    CSoundBufferBase* OpenSound(std::uint32_t ms) {
        m_pcms.push_back(MakePcm(22050, 1, ms));
        m_pcm = m_pcms.back().get();
        m_pcm->onSeek = [this](std::uint32_t) { HoldSeek(); };
        if (GetParam())
            return Open<CSound3DBuffer>(*m_pcm);
        return Open<CSoundBuffer>(*m_pcm);
    }

    // The next seek a worker carries out waits, after telling the test,
    // until the test lets it go on.
    void HoldNextWorkerSeek() { m_holdSeek.store(true); }

    // `from` ms of the source, `count` samples of it.
    std::vector<std::int16_t> SourceAt(std::uint32_t fromMs, std::size_t count) const {
        const auto source = SourceChannel(*m_pcm, 0);
        const std::size_t from = 22050u * fromMs / 1000;
        return {source.begin() + static_cast<std::ptrdiff_t>(from),
                source.begin() + static_cast<std::ptrdiff_t>(from + count)};
    }

    // What the output plays from here on, `ms` of it, with no worker's help.
    std::vector<std::uint8_t> HeardNext(std::uint32_t ms) {
        headless::ClearCapture();
        headless::StepMs(ms);
        return headless::Capture();
    }

    // Every sound's source stays until the sounds are gone.
    std::vector<std::unique_ptr<KnownPcm>> m_pcms;
    KnownPcm* m_pcm = nullptr;
    const std::thread::id m_game = std::this_thread::get_id();
    std::atomic<bool> m_holdSeek{false};
    OrderLatch m_seekHeld;
    OrderLatch m_seekGoesOn;

private:
    void HoldSeek() {
        if (std::this_thread::get_id() == m_game || !m_holdSeek.exchange(false))
            return;
        m_seekHeld.Open();
        EXPECT_TRUE(m_seekGoesOn.Wait()) << "the held seek was never let go";
    }
};

TEST_P(SoundOrderTest, StopDuringAWorkerSeekSilencesTheStream) {
    CSoundBufferBase* sound = OpenSound(3000);
    ASSERT_TRUE(sound);
    ASSERT_EQ(sound->Play(CSoundSource::kPlayOnce), 1u);
    Run(200);
    OrderWatch watch;
    HoldNextWorkerSeek();
    sound->Seek(1000);
    ASSERT_TRUE(m_seekHeld.Wait());
    // The seek goes on once the Stop has silenced the buffer, so its restart
    // comes after the Stop's.
    watch.OnGame(BufferCall::Stop, [this] { m_seekGoesOn.Open(); });
    EXPECT_EQ(sound->Stop(), 1u);
    EXPECT_EQ(sound->IsPlaying(), 0u);
    EXPECT_EQ(m_device->GetPlayCount(), 0);
    EXPECT_TRUE(Silent(HeardNext(300))) << "the ring plays on after Stop";
}

TEST_P(SoundOrderTest, PauseRightAfterASeekStaysPausedAndResumesAtTheSeek) {
    CSoundBufferBase* sound = OpenSound(3000);
    ASSERT_TRUE(sound);
    ASSERT_EQ(sound->Play(CSoundSource::kPlayOnce), 1u);
    Run(200);
    OrderWatch watch;
    HoldNextWorkerSeek();
    sound->Seek(1000);
    ASSERT_TRUE(m_seekHeld.Wait());
    sound->Pause();
    const int polls = watch.Worker(BufferCall::GetCurrentPosition);
    m_seekGoesOn.Open();
    // Two more looks at the cursor: the seek is over.
    ASSERT_TRUE(watch.WaitFor([&] { return watch.Worker(BufferCall::GetCurrentPosition) >= polls + 2; }));
    EXPECT_EQ(sound->GetFlags() & (F::Playing | F::Paused), F::Playing | F::Paused);
    EXPECT_TRUE(Silent(HeardNext(300))) << "the seek undid the pause";

    sound->Pause();
    EXPECT_FALSE(sound->GetFlags() & F::Paused);
    headless::ClearCapture();
    Run(300);
    if (!GetParam()) {
        const auto heard = Channel16(headless::Capture(), 0, 1);
        EXPECT_NE(FindSamples(heard, SourceAt(1000, 2000)), std::string::npos) << "did not resume at the seek";
    } else {
        EXPECT_FALSE(Silent(headless::Capture()));
    }
}

TEST_P(SoundOrderTest, SeekAfterAPauseRestartsAStreamAndMovesAPausedStaticSound) {
    for (const std::uint32_t ms : {3000u, 1000u}) { // streamed, static
        SCOPED_TRACE(ms);
        CSoundBufferBase* sound = OpenSound(ms);
        ASSERT_TRUE(sound);
        const bool streamed = !(sound->GetFlags() & F::Static);
        ASSERT_EQ(sound->Play(CSoundSource::kPlayOnce), 1u);
        Run(200);
        sound->Pause();
        OrderWatch watch;
        sound->Seek(500);
        const int polls = watch.Worker(streamed ? BufferCall::GetCurrentPosition : BufferCall::GetStatus);
        ASSERT_TRUE(watch.WaitFor([&] {
            return !(sound->GetFlags() & F::SeekPending) &&
                   watch.Worker(streamed ? BufferCall::GetCurrentPosition : BufferCall::GetStatus) >= polls + 2;
        }));
        if (!streamed) {
            EXPECT_TRUE(sound->GetFlags() & F::Paused);
            EXPECT_TRUE(Silent(HeardNext(200)));
            sound->Pause();
        } else {
            EXPECT_FALSE(sound->GetFlags() & F::Paused);
        }
        headless::ClearCapture();
        Run(300);
        if (!GetParam()) {
            const auto heard = Channel16(headless::Capture(), 0, 1);
            EXPECT_NE(FindSamples(heard, SourceAt(500, 2000)), std::string::npos) << "did not play from the seek";
        } else {
            EXPECT_FALSE(Silent(headless::Capture()));
        }
        sound->Stop();
    }
}

TEST_P(SoundOrderTest, StaticPauseIsNotTakenForTheEnd) {
    CSoundBufferBase* sound = OpenSound(1000);
    ASSERT_TRUE(sound);
    ASSERT_TRUE(sound->GetFlags() & F::Static);
    ASSERT_EQ(sound->Play(CSoundSource::kPlayOnce), 1u);
    Run(200);
    OrderWatch watch;
    // Pause has silenced the buffer: the worker looks at it twice (or ends
    // the sound) before Pause goes on.
    watch.OnGame(BufferCall::Stop, [&] {
        const int polls = watch.Worker(BufferCall::GetStatus);
        EXPECT_TRUE(watch.WaitFor(
            [&] { return watch.Worker(BufferCall::GetStatus) >= polls + 2 || (sound->GetFlags() & F::Finished); }));
    });
    sound->Pause();
    EXPECT_EQ(sound->GetFlags() & (F::Playing | F::Paused | F::Finished), F::Playing | F::Paused)
        << "the pause was taken for the end";
    EXPECT_EQ(m_device->GetPlayCount(), 1);
    EXPECT_TRUE(Silent(HeardNext(200)));

    sound->Pause();
    headless::ClearCapture();
    EXPECT_LT(RunUntilEnd(sound, 30), 30);
    EXPECT_TRUE(sound->GetFlags() & F::Finished);
    if (!GetParam()) {
        // The rest of the sound, from where it was paused, once.
        const auto heard = WithoutSilence(Channel16(headless::Capture(), 0, 1));
        const auto source = SourceChannel(*m_pcm, 0);
        ASSERT_GE(source.size(), heard.size());
        EXPECT_EQ(heard,
                  std::vector<std::int16_t>(source.end() - static_cast<std::ptrdiff_t>(heard.size()), source.end()));
        EXPECT_NEAR(static_cast<double>(heard.size()), 22050.0 * 0.8, 22050.0 * 0.1);
    }
}

TEST_P(SoundOrderTest, StoppingALoopingStaticSoundDoesNotRestartIt) {
    CSoundBufferBase* sound = OpenSound(1000);
    ASSERT_TRUE(sound);
    ASSERT_EQ(sound->Play(0), 1u);
    Run(200);
    OrderWatch watch;
    OrderLatch workerSawTheEnd;
    OrderLatch stopped;
    // The worker finds the buffer at its end and waits there until the
    // Stop has silenced it: its loop restart comes after the Stop's.
    watch.OnWorker(
        BufferCall::GetStatus, [](std::uint32_t status) { return (status & DSBSTATUS_PLAYING) == 0; },
        [&] {
            workerSawTheEnd.Open();
            EXPECT_TRUE(stopped.Wait());
        });
    watch.OnGame(BufferCall::Stop, [&] { stopped.Open(); });
    headless::StepMs(1100);
    ASSERT_TRUE(workerSawTheEnd.Wait());
    EXPECT_EQ(sound->Stop(), 1u);
    EXPECT_EQ(sound->IsPlaying(), 0u);
    EXPECT_EQ(m_device->GetPlayCount(), 0);
    EXPECT_TRUE(Silent(HeardNext(300))) << "the loop restarted after Stop";
}

// The volume of the sound's buffers, or of its first channel.
LONG BufferVolume(CSoundBufferBase* sound) {
    IDirectSoundBuffer* buffer = nullptr;
    if (auto* plain = dynamic_cast<CSoundBuffer*>(sound)) {
        buffer = plain->GetDirectSoundBuffer();
        buffer->AddRef();
    } else if (auto* spatial = dynamic_cast<CSound3DBuffer*>(sound)) {
        void* object = nullptr;
        if (FAILED(spatial->GetChannel3DBuffer(0)->QueryInterface(IID_IDirectSoundBuffer, &object)))
            return 1;
        buffer = static_cast<IDirectSoundBuffer*>(object);
    }
    LONG volume = 1;
    buffer->GetVolume(&volume);
    buffer->Release();
    return volume;
}

// A mute-stop of the worker reads the volume, silences and stops the buffer,
// then puts the volume back: a volume the caller sets meanwhile must not be
// put back over. The worker is held after its stop; the caller's SetVolume
// either comes in that gap or waits for the mute-stop to end, and the held
// worker goes on by itself after a while when the caller has to wait.
TEST_P(SoundOrderTest, VolumeSetDuringAWorkersMuteStopStays) {
    constexpr std::uint32_t kVolume = 500;
    for (const std::uint32_t ms : {1000u, 3000u}) { // a static loop's restart, a stream's seek
        SCOPED_TRACE(ms);
        CSoundBufferBase* sound = OpenSound(ms);
        ASSERT_TRUE(sound);
        sound->SetVolume(1000);
        ASSERT_EQ(sound->Play(0), 1u);
        Run(200);
        OrderWatch watch;
        OrderLatch held;
        OrderLatch goOn;
        watch.OnWorker(
            BufferCall::Stop, [](std::uint32_t) { return true; },
            [&] {
                held.Open();
                goOn.Wait(std::chrono::milliseconds(300));
            });
        const int plays = watch.Worker(BufferCall::Play);
        if (ms == 1000u)
            headless::StepMs(900);
        else
            sound->Seek(500);
        if (GetParam() && ms == 1000u) {
            // A static 3D sound's channels end with a plain stop: no volume is touched.
            sound->Stop();
            continue;
        }
        ASSERT_TRUE(held.Wait());
        sound->SetVolume(kVolume);
        goOn.Open();
        // The worker starts the buffer again once its mute-stop is over.
        ASSERT_TRUE(watch.WaitFor([&] { return watch.Worker(BufferCall::Play) > plays; }));
        EXPECT_EQ(BufferVolume(sound), VolumeToDecibels(kVolume)) << "the mute-stop put the old volume back";
        sound->Stop();
    }
}

// Two mute-stops at once, the caller's and the worker's: when the caller's
// reads the volume the worker's has just silenced, and puts that back last,
// the sound stays silent for good, also for a later Play that sets no volume.
TEST_P(SoundOrderTest, AStopDuringAWorkersMuteStopKeepsTheVolume) {
    constexpr std::uint32_t kVolume = 800;
    CSoundBufferBase* sound = OpenSound(3000);
    ASSERT_TRUE(sound);
    sound->SetVolume(kVolume);
    ASSERT_EQ(sound->Play(CSoundSource::kPlayOnce), 1u);
    Run(200);
    OrderWatch watch;
    OrderLatch held;
    OrderLatch goOn;
    watch.OnWorker(
        BufferCall::Stop, [](std::uint32_t) { return true; },
        [&] {
            held.Open();
            goOn.Wait(std::chrono::milliseconds(300));
        });
    const int locks = watch.Worker(BufferCall::Lock);
    sound->Seek(500);
    ASSERT_TRUE(held.Wait());
    // The caller's stop lets the worker go on and waits until it has put
    // its volume back and refills the ring.
    watch.OnGame(BufferCall::Stop, [&] {
        goOn.Open();
        EXPECT_TRUE(watch.WaitFor([&] { return watch.Worker(BufferCall::Lock) > locks; }));
    });
    EXPECT_EQ(sound->Stop(), 1u);
    EXPECT_EQ(BufferVolume(sound), VolumeToDecibels(kVolume)) << "the sound was left silenced";
}

INSTANTIATE_TEST_SUITE_P(PlainAnd3D, SoundOrderTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Spatial" : "Plain"; });

} // namespace
