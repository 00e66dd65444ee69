// Plain sound buffers on the headless output, fed known PCM through a
// caller's decoder row and checked on the captured output.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/sound/sound_buffer_test_util.h"
#include "tests/sound/sound_test_files.h"

namespace {

using namespace buffertest;
namespace F = SoundBufferFlags;

// Where `needle` starts in `hay`, or npos.
std::size_t FindRun(const std::vector<std::int16_t>& hay, const std::vector<std::int16_t>& needle,
                    std::size_t from = 0) {
    // An empty run counts as not found. std::search would report it at the first place it looks,
    // so a test whose source came out empty would pass without having heard anything.
    if (needle.empty() || hay.size() < needle.size())
        return std::string::npos;
    // The start is capped at the length of `hay`, so a search from behind the last sample looks
    // through nothing. The result still counts from the beginning of `hay`, not from `from`, and
    // so can be used to work out where the next search starts.
    const auto it = std::search(hay.begin() + static_cast<std::ptrdiff_t>(std::min(from, hay.size())), hay.end(),
                                needle.begin(), needle.end());
    return it == hay.end() ? std::string::npos : static_cast<std::size_t>(it - hay.begin());
}

// Cuts `n` samples out of `v`, or as many as there are: 10 samples, from 8, n 5 gives the last 2.
// A `from` beyond the end gives an empty vector. `from` has to be capped before `n`, or `v.size()
// - from` would wrap round to a huge count.
std::vector<std::int16_t> Slice(const std::vector<std::int16_t>& v, std::size_t from, std::size_t n) {
    from = std::min(from, v.size());
    n = std::min(n, v.size() - from);
    return {v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(from + n)};
}

// The primary runs at the rate and channel count of most test sounds, so captured samples can be
// compared one for one with the source. Tests with other rates or another primary have to allow
// for the difference themselves.
class SoundBufferTest : public DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        MakeDevice(kMono22050);
    }
    // Takes the whole capture as a single channel. What was played earlier is still in it unless
    // the test calls ClearCapture first.
    std::vector<std::int16_t> Heard() { return Channel16(headless::Capture(), 0, 1); }
};

// The results are in hundredths of a decibel, 2000 * log10(volume / 1000): 500 gives -602, 100
// gives -2000 and 1 gives -6000. Zero has no logarithm and, like negative volumes, gets the floor
// of -10000.
TEST(VolumeToDecibelsTest, KnownLevels) {
    const struct {
        std::int32_t volume;
        std::int32_t decibels;
    } cases[] = {{1000, 0}, {500, -602}, {100, -2000}, {1, -6000}, {0, -10000}, {-5, -10000}};
    for (const auto& c : cases)
        EXPECT_EQ(VolumeToDecibels(c.volume), c.decibels) << c.volume;
}

// 1499 and 1500 ms lie on the two sides of the limit. The streamed sound's ring is exactly its
// 1500 ms of data, while the static one holds all its data and a 50 ms pad behind it.
TEST_F(SoundBufferTest, SoundsShorterThanTheRingAreStaticTheRestStream) {
    auto shortPcm = MakePcm(22050, 1, 1499);
    auto longPcm = MakePcm(22050, 1, 1500);
    CSoundBuffer* shortSound = Open<CSoundBuffer>(*shortPcm);
    CSoundBuffer* longSound = Open<CSoundBuffer>(*longPcm);
    ASSERT_TRUE(shortSound && longSound);
    EXPECT_EQ(shortSound->GetFlags(), F::Open | F::Static);
    EXPECT_EQ(longSound->GetFlags(), F::Open);
    EXPECT_EQ(shortSound->GetRingBytes(), shortPcm->data.size() + CSoundBufferBase::MsToBytes(50, 44100, 2));
    EXPECT_EQ(longSound->GetRingBytes(), longPcm->data.size());
    // 100 ms of 16-bit mono: 22050 * 2 / 10 bytes.
    EXPECT_EQ(longSound->GetChunkBytes(), 4410u);
    EXPECT_EQ(shortSound->GetLength(), 1499u);

    // Both play their audio exactly once, then end.
    for (auto [sound, pcm] : {std::pair{shortSound, shortPcm.get()}, std::pair{longSound, longPcm.get()}}) {
        // Without this the second sound would be compared with the audio of both.
        headless::ClearCapture();
        ASSERT_EQ(sound->Play(CSoundSource::kPlayOnce), 1u);
        EXPECT_EQ(sound->IsPlaying(), 1u);
        // A result equal to the limit would mean that the sound had not ended by then.
        EXPECT_LT(RunUntilEnd(sound, 60), 60);
        EXPECT_EQ(sound->GetFlags() & (F::Playing | F::Finished), F::Finished);
        EXPECT_EQ(WithoutSilence(Heard()), SourceChannel(*pcm, 0));
    }
    // Ending by itself must give the play count back just as a Stop does; nobody calls Stop here.
    EXPECT_EQ(m_device->GetPlayCount(), 0);
}

// A length of zero must neither loop for good nor hang the worker, in a plain sound or in a 3D
// one.
TEST_F(SoundBufferTest, EmptySoundPlaysAndEnds) {
    auto pcm = MakePcm(22050, 1, 0);
    CSoundBuffer* plain = Open<CSoundBuffer>(*pcm);
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->Play(0), 1u); // a loop point at the length: once
    EXPECT_LT(RunUntilEnd(plain, 10), 10);
    // Taken out of the fixture's list before the Release, so that it is not released a second
    // time. The sound also has to be gone before its device is.
    m_sounds.clear();
    plain->Release();
    m_device.reset();
    MakeDevice(kStereo22050 | PrimaryFormatCode::Use3D);
    CSound3DBuffer* spatial = Open<CSound3DBuffer>(*pcm);
    ASSERT_TRUE(spatial);
    ASSERT_EQ(spatial->Play(CSoundSource::kPlayOnce), 1u);
    EXPECT_LT(RunUntilEnd(spatial, 10), 10);
    // The primary is stereo now, so Heard mixes both sides into one row of samples. That does no
    // harm where the question is just whether anything sounded.
    EXPECT_TRUE(WithoutSilence(Heard()).empty());
}

// The argument of Play is the loop point in ms. Zero repeats the whole sound; a point at the
// length leaves nothing to repeat, so the Looping flag stays off.
TEST_F(SoundBufferTest, LoopPointsZeroAndAtTheLength) {
    auto pcm = MakePcm(22050, 1, 500);
    CSoundBuffer* sound = Open<CSoundBuffer>(*pcm);
    ASSERT_TRUE(sound);
    ASSERT_EQ(sound->Play(500), 1u); // at the length: once
    EXPECT_FALSE(sound->GetFlags() & F::Looping);
    EXPECT_LT(RunUntilEnd(sound, 30), 30);

    headless::ClearCapture();
    ASSERT_EQ(sound->Play(0), 1u);
    EXPECT_TRUE(sound->GetFlags() & F::Looping);
    // Room for three rounds at the widest gap: 500 ms, then twice a gap of 150 ms and another 500
    // ms, 1800 ms in all.
    Run(1800);
    EXPECT_EQ(sound->IsPlaying(), 1u);
    const auto heard = Heard();
    const auto source = SourceChannel(*pcm, 0);
    const std::size_t first = FindRun(heard, source);
    ASSERT_NE(first, std::string::npos);
    // The search starts behind the first round, so the same samples cannot be counted twice.
    const std::size_t second = FindRun(heard, source, first + source.size());
    ASSERT_NE(second, std::string::npos);
    // The restart comes after the 50 ms pad and within the next step.
    const std::size_t gap = second - (first + source.size());
    // In samples: 1102 for the pad, 2205 for the step, and one more because 1102.5 was rounded
    // down.
    EXPECT_LE(gap, 22050u * 50 / 1000 + 22050u * 100 / 1000 + 1);
    // A third round shows that the restart itself can be repeated.
    EXPECT_NE(FindRun(heard, source, second + source.size()), std::string::npos);
    sound->Stop();
    EXPECT_EQ(m_device->GetPlayCount(), 0);
}

// Builds what a gapless loop must sound like and compares it sample by sample. The first round is
// the whole sound, the later ones run from the loop point to the end.
TEST_F(SoundBufferTest, StreamedLoopIsSeamless) {
    auto pcm = MakePcm(22050, 1, 2000);
    CSoundBuffer* sound = Open<CSoundBuffer>(*pcm);
    ASSERT_TRUE(sound);
    ASSERT_EQ(sound->Play(700), 1u);
    Run(5000);
    const auto source = SourceChannel(*pcm, 0);
    // The loop point as a sample index: 15435.
    const std::size_t loop = 22050u * 700 / 1000;
    std::vector<std::int16_t> expected = source;
    // 2000 ms grow by 1300 ms a round, to 3300, 4600 and 5900 ms, which is past the 4800 ms
    // needed.
    while (expected.size() < 22050u * 4800 / 1000)
        expected.insert(expected.end(), source.begin() + static_cast<std::ptrdiff_t>(loop), source.end());
    const auto heard = Heard();
    // The capture may begin with silence, so the first 64 samples of the source mark where the
    // sound starts. The 200 ms by which the run is longer than the compared part leave room for
    // that.
    const std::size_t start = FindRun(heard, Slice(source, 0, 64));
    ASSERT_NE(start, std::string::npos);
    const auto played = Slice(heard, start, 22050u * 4800 / 1000);
    EXPECT_EQ(played, Slice(expected, 0, played.size()));
}

// A stream may not stop when its last audio is written, since the ring still has to play it. This
// counts the silence written after the audio and checks that the end comes neither early, with the
// tail cut off, nor late.
TEST_F(SoundBufferTest, StreamEndsAfterRingOverChunkPlusOneSilentChunks) {
    // 11025 Hz mono: a ring of no whole number of chunks.
    for (std::uint32_t rate : {22050u, 11025u}) {
        SCOPED_TRACE(rate);
        auto pcm = MakePcm(rate, 1, 1550);
        CSoundBuffer* sound = Open<CSoundBuffer>(*pcm);
        ASSERT_TRUE(sound);
        RecordingSink* sink = NewSink();
        // The value 1 has the sink receive the bytes that go into the ring, which shows the silent
        // chunks apart from what the output plays.
        ASSERT_EQ(sound->AttachSink(sink, 1), 1u);
        ASSERT_EQ(sound->Play(CSoundSource::kPlayOnce), 1u);
        EXPECT_LT(RunUntilEnd(sound, 80), 80);
        // Blocks after the last one holding audio are silence.
        std::size_t lastAudio = 0;
        // The last block with a byte other than zero holds the end of the audio. It may be filled
        // up with silence, which is why the comparison below drops the zeros.
        for (std::size_t i = 0; i < sink->blocks.size(); ++i)
            if (std::any_of(sink->blocks[i].begin(), sink->blocks[i].end(), [](std::uint8_t b) { return b != 0; }))
                lastAudio = i;
        std::vector<std::uint8_t> written;
        for (std::size_t i = 0; i <= lastAudio; ++i)
            written.insert(written.end(), sink->blocks[i].begin(), sink->blocks[i].end());
        // Counted in bytes rather than blocks, so that blocks smaller than a chunk still add up to
        // the right number.
        const std::size_t silentChunks = [&] {
            std::size_t bytes = 0;
            for (std::size_t i = lastAudio + 1; i < sink->blocks.size(); ++i)
                bytes += sink->blocks[i].size();
            return bytes / sound->GetChunkBytes();
        }();
        // A ring of 66150 bytes with chunks of 4410 gives 15, so 16 silent chunks. The division
        // rounds down, and the extra chunk covers what is left over when the ring is no whole
        // number of chunks.
        EXPECT_EQ(silentChunks, sound->GetRingBytes() / sound->GetChunkBytes() + 1);
        // The data sink saw every byte of the sound in order.
        EXPECT_EQ(WithoutSilence(Channel16(written, 0, 1)), SourceChannel(*pcm, 0));
        // What was heard is the sound, every other output frame for 11025 Hz.
        const auto heard = WithoutSilence(Heard());
        const auto source = SourceChannel(*pcm, 0);
        std::vector<std::int16_t> picked;
        // The step is 1 at 22050 Hz and 2 at 11025 Hz, where the output holds two frames for each
        // one of the source.
        for (std::size_t i = 0; i < heard.size(); i += 22050 / rate)
            picked.push_back(heard[i]);
        // One sample at the end may be missing after the rate change, so the last one is left out
        // of the comparison.
        ASSERT_GE(picked.size(), source.size() - 1);
        EXPECT_EQ(Slice(picked, 0, source.size() - 1), Slice(source, 0, source.size() - 1));
        headless::ClearCapture();
    }
}

// 730 ms is 7.3 chunks of 100 ms, so the data of a static sound ends in the middle of a chunk.
// Nothing of that last part may be lost.
TEST_F(SoundBufferTest, StaticSoundOfNoWholeChunksAt11025) {
    auto pcm = MakePcm(11025, 1, 730);
    CSoundBuffer* sound = Open<CSoundBuffer>(*pcm);
    ASSERT_TRUE(sound);
    ASSERT_EQ(sound->Play(CSoundSource::kPlayOnce), 1u);
    EXPECT_LT(RunUntilEnd(sound, 30), 30);
    const auto heard = WithoutSilence(Heard());
    const auto source = SourceChannel(*pcm, 0);
    std::vector<std::int16_t> picked;
    for (std::size_t i = 0; i < heard.size(); i += 2)
        picked.push_back(heard[i]);
    ASSERT_GE(picked.size(), source.size() - 1);
    EXPECT_EQ(Slice(picked, 0, source.size() - 1), Slice(source, 0, source.size() - 1));
}

// Pause is a toggle: the first call halts the sound and the second lets it go on. A paused sound
// still counts as playing, so callers have to look at the Paused flag to tell the two apart.
TEST_F(SoundBufferTest, PauseTwiceResumesWhereItStopped) {
    for (std::uint32_t ms : {1000u, 2500u}) { // static and streamed
        SCOPED_TRACE(ms);
        headless::ClearCapture();
        auto pcm = MakePcm(22050, 1, ms);
        CSoundBuffer* sound = Open<CSoundBuffer>(*pcm);
        ASSERT_TRUE(sound);
        ASSERT_EQ(sound->Play(CSoundSource::kPlayOnce), 1u);
        Run(300);
        sound->Pause();
        EXPECT_TRUE(sound->GetFlags() & F::Paused);
        EXPECT_EQ(sound->IsPlaying(), 1u);
        // Marks where the pause begins in the capture; what was heard before it is not silent and
        // must stay out of the check.
        const std::size_t before = Heard().size();
        Run(400);
        const auto whilePaused = Heard();
        EXPECT_TRUE(std::all_of(whilePaused.begin() + static_cast<std::ptrdiff_t>(before), whilePaused.end(),
                                [](std::int16_t s) { return s == 0; }));
        sound->Pause();
        EXPECT_FALSE(sound->GetFlags() & F::Paused);
        EXPECT_LT(RunUntilEnd(sound, 60), 60);
        // The zeros of the pause lie in the middle of the capture and are dropped. What is left
        // equals the source only if no sample was lost or played twice around the pause.
        EXPECT_EQ(WithoutSilence(Heard()), SourceChannel(*pcm, 0));
    }
}

// A seek to the length itself reports success but asks for nothing, so no seek is left pending. A
// seek to 300 ms before the end has to play exactly that tail.
TEST_F(SoundBufferTest, SeekMovesPlaybackAndIgnoresTheEnd) {
    for (std::uint32_t ms : {1000u, 2500u}) {
        SCOPED_TRACE(ms);
        auto pcm = MakePcm(22050, 1, ms);
        CSoundBuffer* sound = Open<CSoundBuffer>(*pcm);
        ASSERT_TRUE(sound);
        ASSERT_EQ(sound->Play(CSoundSource::kPlayOnce), 1u);
        Run(200);
        EXPECT_EQ(sound->SeekChecked(ms), 1u);
        EXPECT_FALSE(sound->GetFlags() & F::SeekPending);
        headless::ClearCapture();
        EXPECT_EQ(sound->SeekChecked(ms - 300), 1u);
        // SeekChecked only asks for the seek; the move itself comes later, so the test waits
        // before it runs on.
        ASSERT_TRUE(WaitForSeek(sound));
        EXPECT_LT(RunUntilEnd(sound, 60), 60);
        const auto source = SourceChannel(*pcm, 0);
        // For the 1000 ms sound the tail starts at sample 15435. The count is larger than what is
        // left, and Slice cuts it down.
        const auto tail = Slice(source, 22050u * (ms - 300) / 1000, source.size());
        const auto heard = WithoutSilence(Heard());
        // Audio from the old position may come first, so the tail is compared at the end of the
        // capture. If less was heard than the tail holds, the subtraction wraps round and Slice
        // returns nothing, which fails the check instead of reading out of range.
        EXPECT_EQ(Slice(heard, heard.size() - tail.size(), tail.size()), tail);
        // At most 150 ms, 3307 samples, of the old position may still be heard before the seek
        // takes hold.
        EXPECT_LT(heard.size(), tail.size() + 22050u * 150 / 1000);
    }
}

// A sound that was never opened refuses its setters, Seek and Play with 0, but Stop and Pause
// report 1 because there is nothing left to do. On an open sound the values just outside each
// range must be refused.
TEST_F(SoundBufferTest, SettersCheckTheirRanges) {
    auto pcm = MakePcm(22050, 1, 300);
    CSoundBuffer closed(m_device.get());
    EXPECT_EQ(closed.SetVolumeChecked(500), 0u);
    EXPECT_EQ(closed.SetPanChecked(0), 0u);
    EXPECT_EQ(closed.SetPanRaw(0), 0u);
    EXPECT_EQ(closed.SetVolumeRaw(0), 0u);
    EXPECT_EQ(closed.SetFrequencyRatio(1.0), 0u);
    EXPECT_EQ(closed.SeekChecked(0), 0u);
    EXPECT_EQ(closed.Play(0), 0u);
    EXPECT_EQ(closed.Stop(), 1u);
    EXPECT_EQ(closed.PauseChecked(), 1u);

    CSoundBuffer* sound = Open<CSoundBuffer>(*pcm);
    ASSERT_TRUE(sound);
    // Borrowed from the sound, so it is not released here. It reads back what really reached the
    // buffer.
    IDirectSoundBuffer8* ds = sound->GetDirectSoundBuffer();
    LONG v = 0;
    DWORD f = 0;
    EXPECT_EQ(sound->SetVolumeChecked(1001), 0u);
    EXPECT_EQ(sound->SetVolumeChecked(500), 1u);
    ds->GetVolume(&v);
    EXPECT_EQ(v, -602);
    EXPECT_EQ(sound->SetPanChecked(1001), 0u);
    const struct {
        // Pan lowers the far side, by the same curve as the volume: at 500 the other side keeps
        // 500 of 1000, which is 602 hundredths of a decibel down, and at 1000 it is at the floor
        // of 10000.
        std::int32_t pan;
        LONG raw;
    } pans[] = {{0, 0}, {500, 602}, {-500, -602}, {1000, 10000}, {-1000, -10000}};
    for (const auto& p : pans) {
        EXPECT_EQ(sound->SetPanChecked(p.pan), 1u);
        ds->GetPan(&v);
        EXPECT_EQ(v, p.raw) << p.pan;
    }
    // Raw values are hundredths of a decibel. Volume can only lower the sound, from -10000 to 0,
    // while pan goes to 10000 either way.
    EXPECT_EQ(sound->SetVolumeRaw(1), 0u);
    EXPECT_EQ(sound->SetVolumeRaw(-10001), 0u);
    EXPECT_EQ(sound->SetVolumeRaw(-10000), 1u);
    EXPECT_EQ(sound->SetPanRaw(-10000), 1u);
    EXPECT_EQ(sound->SetPanRaw(10001), 0u);
    // DirectSound takes 100 to 200000 Hz. The ratio is applied to the sound's 22050 Hz, and 99.5
    // Hz is refused rather than rounded up to the minimum.
    EXPECT_EQ(sound->SetFrequencyRatio(99.5 / 22050.0), 0u);
    EXPECT_EQ(sound->SetFrequencyRatio(200001.5 / 22050.0), 0u);
    EXPECT_EQ(sound->SetFrequencyRatio(0.5), 1u);
    ds->GetFrequency(&f);
    EXPECT_EQ(f, 11025u);
    EXPECT_EQ(sound->SetFrequencyRatio(200000.0 / 22050.0), 1u);
}

// Play has to bring a lost buffer back and fill it again. With one restore set to fail it must
// give up: a second try would succeed and Play would return 1.
TEST_F(SoundBufferTest, LostBufferIsRestoredOnceThenPlayFails) {
    auto pcm = MakePcm(22050, 1, 2000);
    CSoundBuffer* sound = Open<CSoundBuffer>(*pcm);
    ASSERT_TRUE(sound);
    headless::LoseBuffers();
    ASSERT_EQ(sound->Play(CSoundSource::kPlayOnce), 1u);
    Run(200);
    EXPECT_FALSE(WithoutSilence(Heard()).empty());
    sound->Stop();
    headless::LoseBuffers();
    headless::FailRestores(1);
    EXPECT_EQ(sound->Play(CSoundSource::kPlayOnce), 0u);
    EXPECT_EQ(sound->IsPlaying(), 0u);
    EXPECT_EQ(m_device->GetPlayCount(), 0);
}

// The refused Play must leave nothing behind: no playing flag, no count on the device and no busy
// worker.
TEST_F(SoundBufferTest, FilledStaticSoundWhosePlayFailsDoesNotClaimToPlay) {
    auto pcm = MakePcm(22050, 1, 400);
    CSoundBuffer* sound = Open<CSoundBuffer>(*pcm);
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->SetThreadPriority(1), 1u); // no worker yet
    ASSERT_EQ(sound->Play(CSoundSource::kPlayOnce), 1u);
    EXPECT_LT(RunUntilEnd(sound, 20), 20);
    // Filled already, so nothing is locked: the lost buffer refuses Play.
    headless::LoseBuffers();
    EXPECT_EQ(sound->Play(CSoundSource::kPlayOnce), 0u);
    EXPECT_EQ(sound->IsPlaying(), 0u);
    EXPECT_EQ(m_device->GetPlayCount(), 0);
    EXPECT_EQ(m_device->GetBusyWorkerCount(), 0u);
}

TEST_F(SoundBufferTest, APlayRefusedAfterTheFillStartsAgainFromTheStart) {
    // The first ring was read, then the buffer was lost before it could
    // start: the next Play still begins with the sound's first samples.
    auto pcm = MakePcm(22050, 1, 2000);
    CSoundBuffer* sound = Open<CSoundBuffer>(*pcm);
    ASSERT_TRUE(sound);
    {
        // The scope ends the watch, so its hook cannot lose the buffer again during the second
        // Play.
        OrderWatch watch;
        // Setting the position comes after the fill and before the start, which is the gap this
        // case needs.
        watch.OnGame(BufferCall::SetCurrentPosition, [] { headless::LoseBuffers(); });
        EXPECT_EQ(sound->Play(CSoundSource::kPlayOnce), 0u);
    }
    EXPECT_EQ(sound->IsPlaying(), 0u);
    headless::ClearCapture();
    ASSERT_EQ(sound->Play(CSoundSource::kPlayOnce), 1u);
    ASSERT_LT(RunUntilEnd(sound, 80), 80);
    const auto heard = WithoutSilence(Heard());
    // Two bytes a sample. Had the second Play gone on after the first ring, the count would come
    // out short.
    ASSERT_EQ(heard.size(), pcm->data.size() / 2);
    EXPECT_EQ(heard, SourceChannel(*pcm, 0));
}

TEST_F(SoundBufferTest, EightBitSoundsEndInTheirSilence) {
    // 8-bit PCM is unsigned: its silence is 0x80, and zero bytes are full
    // negative scale. After a static sound that reads short, after the
    // audio of a stream, behind the short ring that a seek near its end
    // reads, and after a sound the device refused and plays converted,
    // nothing below silence is heard.
    struct Case {
        const char* what;
        std::uint32_t ms;
        bool seek;
        bool refused;
    };
    for (const Case& c : {Case{"static", 700, false, false}, Case{"streamed", 1800, false, false},
                          Case{"seek near the end", 1800, true, false}, Case{"converted, static", 700, false, true},
                          Case{"converted, streamed", 1800, false, true}}) {
        SCOPED_TRACE(c.what);
        m_device.reset();
        headless::DeviceConfig config;
        if (c.refused)
            config.refuseFormat = [](const WAVEFORMATEX& f) { return f.wBitsPerSample == 8; };
        MakeDevice(kMono22050, config);
        auto pcm = MakePcmOfBits(22050, 1, 8, c.ms);
        // The audio ends a little before its length: the last read comes
        // short, also of a whole conversion request.
        pcm->data.resize(pcm->data.size() - 1001);
        // Lets a read return as much as was asked for, so the short last read comes from the
        // missing end and not from the piece size.
        pcm->piece = pcm->data.size();
        CSoundBuffer* sound = Open<CSoundBuffer>(*pcm);
        ASSERT_TRUE(sound);
        EXPECT_EQ(sound->GetFormat().wBitsPerSample, c.refused ? 16 : 8);
        ASSERT_EQ(sound->Play(CSoundSource::kPlayOnce), 1u);
        Run(200);
        if (c.seek) {
            // 300 ms before the end of a stream, so there is far less audio left than the ring can
            // hold and silence has to fill the rest.
            ASSERT_EQ(sound->SeekChecked(c.ms - 300), 1u);
            ASSERT_TRUE(WaitForSeek(sound));
        }
        ASSERT_LT(RunUntilEnd(sound, 80), 80);
        const auto heard = Heard();
        const auto below = std::count_if(heard.begin(), heard.end(), [](std::int16_t s) { return s < 0; });
        const auto above = std::count_if(heard.begin(), heard.end(), [](std::int16_t s) { return s > 0; });
        // At least 100 ms of audio, so that a silent capture cannot pass the next check.
        EXPECT_GT(above, 22050 / 10);
        // Silence at 0x80 becomes 0 in the 16-bit capture, but a zero byte becomes -32768. The
        // known samples do not go below silence, so a negative one means that padding was written
        // as zeros.
        EXPECT_EQ(below, 0);
        // Each round takes its sound away itself, so none is left when the next one drops the
        // device.
        m_sounds.pop_back();
        sound->Release();
    }
}

TEST_F(SoundBufferTest, StreamEndedByADeviceFailureSaysItEnded) {
    auto pcm = MakePcm(22050, 1, 3000);
    CSoundBuffer* sound = Open<CSoundBuffer>(*pcm);
    ASSERT_TRUE(sound);
    ASSERT_EQ(sound->Play(CSoundSource::kPlayOnce), 1u);
    Run(200);
    // The worker waits at its next look for a lost buffer (none yet) while
    // the cursor moves on and the buffer is lost: the refill is then due and
    // its lock fails twice, never a restore between refills.
    OrderWatch watch;
    OrderLatch held;
    OrderLatch lost;
    watch.OnWorker(
        BufferCall::GetStatus, [](std::uint32_t) { return true; },
        [&] {
            held.Open();
            EXPECT_TRUE(lost.Wait());
        });
    ASSERT_TRUE(held.Wait());
    // Moves the output on while the worker is still held, so the refill falls due and cannot be
    // done yet.
    headless::StepMs(300);
    headless::FailRestores(1);
    headless::LoseBuffers();
    lost.Open();
    // The task ends and the flags tell.
    EXPECT_TRUE(watch.WaitFor([&] { return sound->IsPlaying() == 0 && m_device->GetPlayCount() == 0; }));
    EXPECT_EQ(sound->IsPlaying(), 0u);
    EXPECT_TRUE(sound->GetFlags() & F::Finished);
    EXPECT_EQ(m_device->GetPlayCount(), 0);
    // A new play starts over once the buffer comes back.
    ASSERT_EQ(sound->Play(CSoundSource::kPlayOnce), 1u);
    EXPECT_EQ(sound->IsPlaying(), 1u);
}

TEST_F(SoundBufferTest, StreamLostBetweenRefillsPlaysOnOnceItsBufferIsRestored) {
    auto pcm = MakePcm(22050, 1, 6000);
    CSoundBuffer* sound = Open<CSoundBuffer>(*pcm);
    ASSERT_TRUE(sound);
    ASSERT_EQ(sound->Play(CSoundSource::kPlayOnce), 1u);
    Run(300);
    // The worker has caught up, so no refill is due when the buffer goes;
    // the first restores fail and are tried again.
    headless::FailRestores(2);
    headless::LoseBuffers();
    // The worker notices at its next turn, in real time: bounded polling.
    bool heard = false;
    for (int i = 0; i < 200 && !heard; ++i) {
        // Cleared in each round, so audio from before the loss cannot count as recovery.
        headless::ClearCapture();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Run(100);
        heard = !WithoutSilence(Heard()).empty();
    }
    EXPECT_TRUE(heard) << "the stream stayed silent after the loss";
    EXPECT_EQ(sound->IsPlaying(), 1u);
}

TEST_F(SoundBufferTest, RefusedFormatPlaysConvertedToThePrimary) {
    headless::DeviceConfig config;
    config.refuseFormat = [](const WAVEFORMATEX& f) { return f.nSamplesPerSec == 11025; };
    m_device.reset();
    MakeDevice(kMono22050, config);
    auto pcm = MakePcm(11025, 1, 600);
    // Set before Open, since the conversion may already read while the sound is being opened.
    pcm->piece = pcm->data.size(); // the conversion reads whole requests
    CSoundBuffer* sound = Open<CSoundBuffer>(*pcm);
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->GetFormat().nSamplesPerSec, 22050u);
    ASSERT_EQ(sound->Play(CSoundSource::kPlayOnce), 1u);
    EXPECT_LT(RunUntilEnd(sound, 30), 30);
    const auto heard = WithoutSilence(Heard());
    // Twice the frames of the source, near its level.
    EXPECT_NEAR(static_cast<double>(heard.size()), 2.0 * SourceChannel(*pcm, 0).size(), 64.0);
}

TEST_F(SoundBufferTest, RefusedFormatStreamsConvertedAndEnds) {
    headless::DeviceConfig config;
    config.refuseFormat = [](const WAVEFORMATEX& f) { return f.nSamplesPerSec == 11025; };
    m_device.reset();
    MakeDevice(kMono22050, config);
    auto pcm = MakePcm(11025, 1, 2500);
    pcm->piece = pcm->data.size(); // the conversion reads whole requests
    CSoundBuffer* sound = Open<CSoundBuffer>(*pcm);
    ASSERT_TRUE(sound);
    // Makes sure that this case really streams. The end then has to be found from the converted
    // data, whose size differs from that of the source.
    EXPECT_FALSE(sound->GetFlags() & F::Static);
    ASSERT_EQ(sound->Play(CSoundSource::kPlayOnce), 1u);
    EXPECT_LT(RunUntilEnd(sound, 80), 80) << "the converted stream never ends";
    EXPECT_NEAR(static_cast<double>(WithoutSilence(Heard()).size()), 2.0 * SourceChannel(*pcm, 0).size(), 64.0);
}

// Six channels or 24 bits make the primary format extensible: a refused
// file is converted to it all the same, and plays to its end.
TEST_F(SoundBufferTest, RefusedFormatPlaysConvertedToAnExtensiblePrimary) {
    headless::DeviceConfig config;
    config.refuseFormat = [](const WAVEFORMATEX& f) { return f.nSamplesPerSec == 11025; };
    for (const std::uint32_t code : {0x51u | (2u << 8) | (1u << 16), 0x20u | (3u << 8) | (1u << 16)}) {
        SCOPED_TRACE(code);
        // The sounds go before the device that owns them.
        for (CSoundBufferBase* b : m_sounds)
            b->Release();
        m_sounds.clear();
        m_device.reset();
        MakeDevice(code, config);
        // The case proves nothing unless the primary really is extensible.
        ASSERT_EQ(m_device->GetPrimaryFormat()->wFormatTag, WAVE_FORMAT_EXTENSIBLE);
        for (const std::uint32_t ms : {600u, 2500u}) { // static, streamed
            SCOPED_TRACE(ms);
            auto pcm = MakePcm(11025, 1, ms);
            pcm->piece = pcm->data.size(); // the conversion reads whole requests
            CSoundBuffer* sound = Open<CSoundBuffer>(*pcm);
            ASSERT_TRUE(sound) << "the sound was not converted to the primary format";
            const WAVEFORMATEX& primary = *m_device->GetPrimaryFormat();
            EXPECT_EQ(sound->GetFormat().nSamplesPerSec, 22050u);
            EXPECT_EQ(sound->GetFormat().nChannels, primary.nChannels);
            EXPECT_EQ(sound->GetFormat().wBitsPerSample, primary.wBitsPerSample);
            // The sound keeps the whole extensible record, not zeros behind its fixed part.
            EXPECT_EQ(StoredFormatTail(*sound), ExtensiblePcmTail(primary.wBitsPerSample, 0));
            headless::ClearCapture();
            ASSERT_EQ(sound->Play(CSoundSource::kPlayOnce), 1u);
            EXPECT_LT(RunUntilEnd(sound, 80), 80);
            // Channel16 reads 16-bit samples, so with 24 bits the test checks only that the sound
            // plays to its end.
            if (primary.wBitsPerSample == 16) {
                // Twice the frames of the source on the first speaker.
                const auto heard = WithoutSilence(Channel16(headless::Capture(), 0, primary.nChannels));
                EXPECT_NEAR(static_cast<double>(heard.size()), 2.0 * SourceChannel(*pcm, 0).size(), 64.0);
            }
        }
    }
}

// StepMs moves the output without waiting for the worker, so Stop and Release can meet it in the
// middle of its work. The rounds show that a new sound can follow at once.
TEST_F(SoundBufferTest, StopAndReleaseWhileStreaming) {
    auto pcm = MakePcm(22050, 1, 3000);
    for (int round = 0; round < 3; ++round) {
        CSoundBuffer* sound = Open<CSoundBuffer>(*pcm);
        ASSERT_TRUE(sound);
        RecordingSink* sink = NewSink();
        sound->AttachSink(sink, 0);
        ASSERT_EQ(sound->Play(0), 1u);
        headless::StepMs(300);
        EXPECT_EQ(sound->Stop(), 1u);
        // One Stop tells the sink exactly once.
        EXPECT_EQ(sink->notifies, 1);
        EXPECT_EQ(sound->IsPlaying(), 0u);
        ASSERT_EQ(sound->Play(0), 1u);
        headless::StepMs(300);
        // Released while its worker streams.
        m_sounds.erase(std::find(m_sounds.begin(), m_sounds.end(), sound));
        sound->Release();
    }
    // The second Play of each round was never stopped, so it is Release that must end the playback
    // and free the worker.
    EXPECT_EQ(m_device->GetPlayCount(), 0);
    EXPECT_EQ(m_device->GetBusyWorkerCount(), 0u);
}

// Follows a sound from a file on disk through the device's own list. CreateSound gives a separate
// sound on each call, and these are not in the fixture's list, so the test or the device has to
// end them.
TEST_F(SoundBufferTest, DeviceMakesSoundsFromFilesAndEndsThemOnRelease) {
    auto pcm = MakePcm(22050, 1, 2500);
    soundtest::Bytes chunks;
    soundtest::AppendChunk(chunks, "fmt ", soundtest::PcmFmt(1, 22050, 16));
    soundtest::AppendChunk(chunks, "data", pcm->data);
    const std::string path = soundtest::Temp("device_sound.wav");
    soundtest::WriteFile(path, soundtest::Riff("WAVE", chunks));
    const std::u16string name = soundtest::EnginePath(path);

    EXPECT_EQ(m_device->CreateSound(nullptr), nullptr);
    EXPECT_EQ(m_device->CreateSound(u"no such file.wav"), nullptr);
    CSoundBuffer* a = m_device->CreateSound(name.c_str());
    CSoundBuffer* b = m_device->CreateSound(name.c_str());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->GetLength(), 2500u);
    // The primary runs from the first play to the last stop.
    DWORD status = 0;
    // Two sounds play, so the count goes 2, 1, 0, and the primary may stop only when it reaches 0.
    ASSERT_EQ(a->Play(0), 1u);
    ASSERT_EQ(b->Play(CSoundSource::kPlayOnce), 1u);
    m_device->GetPrimaryBuffer()->GetStatus(&status);
    EXPECT_TRUE(status & DSBSTATUS_PLAYING);
    Run(200);
    EXPECT_EQ(WithoutSilence(Heard()).size() > 0, true);
    a->Stop();
    m_device->GetPrimaryBuffer()->GetStatus(&status);
    EXPECT_TRUE(status & DSBSTATUS_PLAYING);
    b->Stop();
    m_device->GetPrimaryBuffer()->GetStatus(&status);
    EXPECT_FALSE(status & DSBSTATUS_PLAYING);
    // Close takes a sound out of the list; the device ends the rest while
    // they still stream.
    a->Release();
    // Zero says that the list no longer holds the sound: its last Release had already taken it
    // out.
    EXPECT_EQ(m_device->RemoveSound(a), 0u);
    ASSERT_EQ(b->Play(0), 1u);
    headless::StepMs(300);
    // The sound `b` still loops and was never released. The device has to stop its worker and end
    // it, so `b` must not be used after this.
    m_device.reset();
}

// A successful query adds a reference, so each one is followed by a Release. The two that fail
// hand out nothing and need none.
TEST_F(SoundBufferTest, InterfaceIds) {
    auto pcm = MakePcm(22050, 1, 300);
    CSoundBuffer* sound = Open<CSoundBuffer>(*pcm);
    ASSERT_TRUE(sound);
    void* out = nullptr;
    EXPECT_EQ(sound->QueryInterface(SoundInterfaceId::SoundBuffer, &out), S_OK);
    EXPECT_EQ(out, sound);
    sound->Release();
    EXPECT_EQ(sound->QueryInterface(SoundInterfaceId::SoundSource, &out), S_OK);
    sound->Release();
    EXPECT_EQ(sound->QueryInterface(SoundInterfaceId::Sound3DBuffer, &out), E_NOINTERFACE);
    EXPECT_EQ(sound->QueryInterface(SoundInterfaceId::SoundBuffer, nullptr), E_POINTER);
}

} // namespace
