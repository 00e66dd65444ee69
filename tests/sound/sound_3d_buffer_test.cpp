// 3D sound buffers: one mono 3D buffer per channel placed around the
// listener, played together, on the headless output.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "tests/sound/sound_buffer_test_util.h"
#include "tests/sound/sound_test_files.h"

namespace {

using namespace buffertest;
namespace F = SoundBufferFlags;

// The fixture gives each test here a fresh device whose primary format has 3D switched on. Tests
// that need another device reset m_device and call MakeDevice again themselves.
class Sound3DBufferTest : public DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        // The value in bit 24 is the algorithm field of the format code. It is non-zero here;
        // VirtualisationRequestFallsBackToPlainPanning leaves it at 0, which asks for HRTF light.
        MakeDevice(kStereo22050 | PrimaryFormatCode::Use3D | (1u << 24));
    }
};

// Opens one sound for each channel count from 1 to 8 and reads the placement back from the 3D
// buffers themselves, so it checks what DirectSound was told and not a table inside the sound.
TEST_F(Sound3DBufferTest, ChannelsArePlacedAroundTheListener) {
    // c is the sine and cosine of 45 degrees and s the cosine of 30 degrees, so each placed
    // channel lies at distance 1: 0.866 squared plus 0.5 squared is 1. Positive x is to the
    // listener's right and positive z straight ahead.
    constexpr float c = 0.70710677f;
    constexpr float s = 0.8660254f;
    // Row n - 1 holds the positions for n channels, in channel order. A new row must keep this
    // order, because the loop below indexes by channels - 1 and then by channel.
    const std::vector<std::vector<D3DVECTOR>> expected = {
        {{0, 0, 1}},
        {{-c, 0, c}, {c, 0, c}},
        {{-c, 0, c}, {c, 0, c}, {0, 0, 1}},
        {{-c, 0, c}, {c, 0, c}, {-c, 0, -c}, {c, 0, -c}},
        {{-c, 0, c}, {c, 0, c}, {-c, 0, -c}, {c, 0, -c}, {0, 0, 1}},
        {{-c, 0, c}, {c, 0, c}, {-c, 0, -c}, {c, 0, -c}, {0, 0, 1}, {0, 0, 1}},
        {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, // unplaced
        {{-c, 0, c}, {c, 0, c}, {-s, 0, -0.5f}, {s, 0, -0.5f}, {-0.5f, 0, -s}, {0.5f, 0, -s}, {0, 0, 1}, {0, 0, 1}},
    };
    for (std::uint16_t channels = 1; channels <= 8; ++channels) {
        SCOPED_TRACE(channels);
        auto pcm = MakePcm(22050, channels, 200);
        CSound3DBuffer* sound = Open<CSound3DBuffer>(*pcm);
        ASSERT_TRUE(sound);
        EXPECT_EQ(sound->GetChannelCount(), channels);
        // GetFormat describes one channel's buffer and not the source: mono at 16 bits, hence a
        // block of 2 bytes whatever the channel count.
        EXPECT_EQ(sound->GetFormat().nChannels, 1);
        EXPECT_EQ(sound->GetBlockAlign(), 2u);
        for (std::uint32_t ch = 0; ch < channels; ++ch) {
            IDirectSound3DBuffer* b = sound->GetChannel3DBuffer(ch);
            ASSERT_NE(b, nullptr);
            DS3DBUFFER p{};
            // DirectSound requires the caller to set dwSize before GetAllParameters; without it
            // the call fails.
            p.dwSize = sizeof p;
            ASSERT_EQ(b->GetAllParameters(&p), DS_OK);
            const D3DVECTOR& want = expected[channels - 1][ch];
            EXPECT_FLOAT_EQ(p.vPosition.x, want.x) << ch;
            EXPECT_FLOAT_EQ(p.vPosition.y, want.y) << ch;
            EXPECT_FLOAT_EQ(p.vPosition.z, want.z) << ch;
            // Seven channels stay at the origin, where there is no direction to turn a cone to, so
            // the cone and distance checks apply to the other layouts only.
            if (channels != 7) {
                EXPECT_EQ(p.dwInsideConeAngle, 45u);
                EXPECT_EQ(p.dwOutsideConeAngle, 360u);
                // The cone points from the channel back at the listener, so it is the negated
                // position: front left at (-c, 0, c) faces (c, 0, -c).
                EXPECT_FLOAT_EQ(p.vConeOrientation.x, -want.x);
                EXPECT_FLOAT_EQ(p.vConeOrientation.z, -want.z);
                EXPECT_FLOAT_EQ(p.flMaxDistance, 1e9f);
            }
        }
        // The index just behind the last channel must give null, and so must 8, which is out of
        // range for even the largest layout.
        EXPECT_EQ(sound->GetChannel3DBuffer(channels), nullptr);
        EXPECT_EQ(sound->GetChannel3DBuffer(8), nullptr);
    }
}

// Frames of a 16-bit stereo capture with a side above silence, and with a
// side below it.
struct HeardSigns3D {
    std::size_t above = 0;
    std::size_t below = 0;
};

// Counts frames, not samples: a frame with both sides above silence adds one. A frame with one
// side above and the other below adds to both counts, so the two need not sum to the number of
// frames.
HeardSigns3D CountHeardSigns3D(const std::vector<std::uint8_t>& capture) {
    HeardSigns3D n;
    const auto left = Channel16(capture, 0, 2);
    const auto right = Channel16(capture, 1, 2);
    // Stops at the shorter side, so a capture that ends in half a frame is not read past its end.
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
        n.above += (left[i] > 0 || right[i] > 0) ? 1 : 0;
        n.below += (left[i] < 0 || right[i] < 0) ? 1 : 0;
    }
    return n;
}

// Plays 28 combinations of width, channel count, rate and length, and compares the number of
// audible output frames with the length the source should have after conversion to 22050 Hz.
TEST_F(Sound3DBufferTest, EveryAcceptedFormatPlaysWhole) {
    // Each channel's share of the source ring and chunk must match its own
    // buffer's ring and chunk, also where 100 ms and 1500 ms are no whole
    // number of frames (11025 Hz, and an odd rate).
    struct Format3D {
        std::uint16_t bits;
        std::uint16_t channels;
        std::uint32_t rate;
        std::uint32_t ms;
    };
    std::vector<Format3D> formats;
    // At 11025 Hz, 100 ms is 1102.5 frames and 1500 ms is 16537.5, so the sizes have to be
    // rounded. Rounding the interleaved source and the mono buffers separately could make them
    // disagree. 1600 ms is long enough to be streamed.
    for (const std::uint16_t bits : {8, 16, 24, 32})
        for (const std::uint16_t channels : {2, 3, 8})
            formats.push_back({bits, channels, 11025, 1600});
    // 700 ms is below the 1500 ms streaming limit, so these cases take the static path.
    for (const std::uint16_t bits : {8, 32})
        for (const std::uint16_t channels : {2, 7})
            formats.push_back({bits, channels, 11025, 700});
    for (const std::uint16_t bits : {8, 24})
        for (const std::uint16_t channels : {1, 5})
            for (const std::uint32_t rate : {8000u, 12345u, 48000u})
                formats.push_back({bits, channels, rate, 1600});
    for (const Format3D& f : formats) {
        SCOPED_TRACE(testing::Message() << f.bits << " bits, " << f.channels << " channels, " << f.rate << " Hz, "
                                        << f.ms << " ms");
        // The capture keeps growing over the loop. Without this the count below would include the
        // formats played before.
        headless::ClearCapture();
        auto pcm = MakePcmOfBits(f.rate, f.channels, f.bits, f.ms);
        CSound3DBuffer* sound = Open<CSound3DBuffer>(*pcm);
        ASSERT_TRUE(sound);
        // The source ring is interleaved and a channel's ring is mono, so the ratio must be
        // exactly the channel count. A remainder would let the channels slip against the source at
        // each wrap.
        EXPECT_EQ(sound->GetSourceRingBytes(), sound->GetRingBytes() * f.channels);
        EXPECT_EQ(sound->GetSourceChunkBytes(), sound->GetChunkBytes() * f.channels);
        ASSERT_EQ(sound->Play(CSoundSource::kPlayOnce), 1u);
        ASSERT_LT(RunUntilEnd(sound, 20, 800), 20);
        const double frames = static_cast<double>(pcm->data.size() / pcm->format.nBlockAlign);
        // For 1600 ms at 11025 Hz this is 17640 source frames times 2, or 35280 output frames.
        // 1600 ms at 48000 Hz gives 76800 source frames and the same 35280.
        const double want = frames * 22050.0 / f.rate;
        const double heard = static_cast<double>(CountHeardSigns3D(headless::Capture()).above);
        // The tolerance is the output length of one source frame plus 2 frames: 4 at 11025 Hz,
        // about 4.8 at 8000 Hz. A lost or repeated chunk is far larger than that.
        EXPECT_NEAR(heard, want, 22050.0 / f.rate + 2.0);
        // The sound leaves the fixture's list before it is released, so the list does not keep an
        // entry for it while the next format is opened.
        m_sounds.pop_back();
        sound->Release();
    }
}

// Relies on test samples that never go below silence: any negative output sample then comes from
// filler bytes written as 0 instead of 0x80.
TEST_F(Sound3DBufferTest, EightBitSoundsEndInTheirSilence) {
    // 8-bit PCM is unsigned: its silence is 0x80, and zero bytes are full
    // negative scale. After the audio of a stream, and behind the short ring
    // that a seek near its end reads, nothing below silence is heard.
    for (const std::uint16_t channels : {1, 2})
        for (const bool seekNearTheEnd : {false, true}) {
            SCOPED_TRACE(testing::Message() << channels << " channels" << (seekNearTheEnd ? ", seek" : ""));
            headless::ClearCapture();
            auto pcm = MakePcmOfBits(22050, channels, 8, 1800);
            CSound3DBuffer* sound = Open<CSound3DBuffer>(*pcm);
            ASSERT_TRUE(sound);
            ASSERT_EQ(sound->Play(CSoundSource::kPlayOnce), 1u);
            Run(200);
            if (seekNearTheEnd) {
                // 1500 ms of 1800 ms leaves 300 ms to read, much less than a full ring, so the
                // rest of the ring has to be filled with silence.
                ASSERT_EQ(sound->SeekChecked(1500), 1u);
                ASSERT_TRUE(WaitForSeek(sound));
            }
            ASSERT_LT(RunUntilEnd(sound, 80), 80);
            const HeardSigns3D heard = CountHeardSigns3D(headless::Capture());
            // 22050 / 10 is 2205 frames, or 100 ms of sound. Without this lower bound a silent
            // capture would pass the check for samples below silence.
            EXPECT_GT(heard.above, 22050u / 10);
            EXPECT_EQ(heard.below, 0u);
        }
}

// The channel's own buffer, for its cursors.
IDirectSoundBuffer8* ChannelBufferOf3D(const CSound3DBuffer& sound, std::uint32_t channel) {
    void* out = nullptr;
    IDirectSound3DBuffer* b3 = sound.GetChannel3DBuffer(channel);
    // The 3D interface has no cursors, so the sound buffer interface of the same object is asked
    // for. A channel out of range and a failed query both give null.
    if (b3 == nullptr || FAILED(b3->QueryInterface(IID_IDirectSoundBuffer8, &out)))
        return nullptr;
    auto* b = static_cast<IDirectSoundBuffer8*>(out);
    // QueryInterface added a reference, which is given back at once. The returned pointer is
    // therefore borrowed: it is valid only while the sound lives, and callers must not release it.
    b->Release(); // the sound keeps its own reference
    return b;
}

TEST_F(Sound3DBufferTest, LoopingStaticChannelsRestartTogether) {
    // Channel 1 starts one output pass (20 ms) after channel 0. Channel 0
    // ends while channel 1 still plays; the channels then restart at the
    // loop point together, so they never drift further apart.
    auto pcm = MakePcm(22050, 2, 500);
    CSound3DBuffer* sound = Open<CSound3DBuffer>(*pcm);
    ASSERT_TRUE(sound);
    {
        // The watch lives only in this block, so its hook delays the channels at the first start
        // and not at the restarts that the loop below measures.
        OrderWatch watch;
        // Moves the output on by 20 ms at a channel's Play call, which puts a known gap between
        // the two starts.
        watch.OnGame(BufferCall::Play, [] { headless::StepMs(20); });
        ASSERT_EQ(sound->Play(0), 1u);
    }
    IDirectSoundBuffer8* left = ChannelBufferOf3D(*sound, 0);
    IDirectSoundBuffer8* right = ChannelBufferOf3D(*sound, 1);
    ASSERT_TRUE(left && right);
    // Distance between the two play cursors in bytes, measured the short way round the ring.
    // Adding ring before subtracting keeps the unsigned value from wrapping. With a ring of 1000,
    // l = 10 and r = 990, d is 20 and the result 20; with l and r swapped, d is 980 and the result
    // is again 20.
    const auto apart = [&] {
        DWORD l = 0, r = 0;
        left->GetCurrentPosition(&l, nullptr);
        right->GetCurrentPosition(&r, nullptr);
        const DWORD ring = static_cast<DWORD>(sound->GetRingBytes());
        const DWORD d = (l + ring - r) % ring;
        return std::min(d, ring - d);
    };
    const DWORD start = apart();
    // 20 ms of 16-bit mono at 22050 Hz is 882 bytes; the 2 added bytes allow one sample of
    // rounding.
    EXPECT_LE(start, 22050u * 2 * 20 / 1000 + 2);
    // 560 ms in channel 0's time: it ended (at 550 ms), channel 1 has not.
    Run(540, 540);
    for (int loop = 0; loop < 3; ++loop) {
        SCOPED_TRACE(loop);
        Run(600);
        EXPECT_EQ(sound->IsPlaying(), 1u);
        // Compares with the gap measured at the start and not with a fixed limit, so even a small
        // growth at each restart fails within the three loops.
        EXPECT_LE(apart(), start);
    }
}

TEST_F(Sound3DBufferTest, AFailedPlayLeavesTheSoundAsItWas) {
    // The channels cannot be locked once: Play fails. The next Play plays
    // the sound whole from its start, static (400 ms) and streamed.
    for (const std::uint32_t ms : {400u, 2000u}) {
        SCOPED_TRACE(ms);
        auto pcm = MakePcm(22050, 1, ms);
        CSound3DBuffer* sound = Open<CSound3DBuffer>(*pcm);
        ASSERT_TRUE(sound);
        headless::LoseBuffers();
        // Only one restore fails. The first Play meets it and gives up, and the second Play finds
        // buffers that can be restored again.
        headless::FailRestores(1);
        EXPECT_EQ(sound->Play(CSoundSource::kPlayOnce), 0u);
        EXPECT_EQ(sound->IsPlaying(), 0u);
        headless::ClearCapture();
        ASSERT_EQ(sound->Play(CSoundSource::kPlayOnce), 1u);
        ASSERT_LT(RunUntilEnd(sound, 80), 80);
        const auto left = WithoutSilence(Channel16(headless::Capture(), 0, 2));
        const auto source = SourceChannel(*pcm, 0);
        // Source and output both run at 22050 Hz, so the heard samples match the source one to
        // one. An equal count shows that the failed Play used up nothing and left nothing behind
        // to be heard.
        ASSERT_EQ(left.size(), source.size());
        for (std::size_t i = 0; i < source.size(); ++i)
            ASSERT_NEAR(left[i], source[i], 1) << i;
    }
}

TEST_F(Sound3DBufferTest, APlayRefusedAfterTheFillStartsAgainFromTheStart) {
    // A streamed sound's first ring was read, then the channels were lost
    // before they could start: the next Play still begins with the sound's
    // first samples.
    {
        auto pcm = MakePcm(22050, 1, 2000);
        CSound3DBuffer* sound = Open<CSound3DBuffer>(*pcm);
        ASSERT_TRUE(sound);
        {
            OrderWatch watch;
            // The cursor is set after the ring was filled and before the channels start, so losing
            // the buffers at this call makes the start fail with source data already consumed. The
            // block ends before the second Play, which would otherwise lose its buffers too.
            watch.OnGame(BufferCall::SetCurrentPosition, [] { headless::LoseBuffers(); });
            EXPECT_EQ(sound->Play(CSoundSource::kPlayOnce), 0u);
        }
        EXPECT_EQ(sound->IsPlaying(), 0u);
        headless::ClearCapture();
        ASSERT_EQ(sound->Play(CSoundSource::kPlayOnce), 1u);
        ASSERT_LT(RunUntilEnd(sound, 80), 80);
        const auto left = WithoutSilence(Channel16(headless::Capture(), 0, 2));
        const auto source = SourceChannel(*pcm, 0);
        ASSERT_EQ(left.size(), source.size());
        for (std::size_t i = 0; i < source.size(); ++i)
            ASSERT_NEAR(left[i], source[i], 1) << i;
    }
}

TEST_F(Sound3DBufferTest, NineChannelsAreRefused) {
    auto pcm = MakePcm(22050, 8, 200);
    // Only the format is replaced; the data stays that of eight channels. Nine is one more than
    // the largest layout, and Open must return null.
    pcm->format = MakePcmFormat(9, 22050, 16);
    EXPECT_EQ(Open<CSound3DBuffer>(*pcm), nullptr);
}

TEST_F(Sound3DBufferTest, MonoStraightAheadPlaysOnBothSides) {
    // Static and streamed, the latter at 11025 Hz (a ring of no whole
    // number of chunks).
    for (auto [rate, ms] : {std::pair{22050u, 800u}, std::pair{11025u, 1700u}, std::pair{22050u, 1600u}}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz " << ms << " ms");
        headless::ClearCapture();
        auto pcm = MakePcm(rate, 1, ms);
        CSound3DBuffer* sound = Open<CSound3DBuffer>(*pcm);
        ASSERT_TRUE(sound);
        // Sounds shorter than 1500 ms are held whole in a static buffer and longer ones are
        // streamed, so 800 ms is static while 1600 and 1700 ms are streamed.
        EXPECT_EQ(sound->GetFlags(), ms < 1500 ? (F::Open | F::Static) : F::Open);
        ASSERT_EQ(sound->Play(CSoundSource::kPlayOnce), 1u);
        EXPECT_LT(RunUntilEnd(sound, 80), 80);
        const auto capture = headless::Capture();
        const auto left = WithoutSilence(Channel16(capture, 0, 2));
        const auto right = WithoutSilence(Channel16(capture, 1, 2));
        const auto source = SourceChannel(*pcm, 0);
        std::vector<std::int16_t> picked;
        // At 11025 Hz each source sample covers two output samples, so the step is 2 and the
        // samples in between are skipped. At 22050 Hz the step is 1.
        for (std::size_t i = 0; i < left.size(); i += 22050 / rate)
            picked.push_back(left[i]);
        // The last source sample may be missing after the rate conversion, so both this check and
        // the loop leave it out.
        ASSERT_GE(picked.size(), source.size() - 1);
        for (std::size_t i = 0; i + 1 < source.size(); ++i)
            ASSERT_NEAR(picked[i], source[i], 1) << i;
        EXPECT_EQ(left.size(), right.size());
        EXPECT_EQ(m_device->GetPlayCount(), 0);
    }
}

TEST_F(Sound3DBufferTest, StereoChannelsGoToTheirSides) {
    auto pcm = MakePcm(22050, 2, 1800);
    CSound3DBuffer* sound = Open<CSound3DBuffer>(*pcm);
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->GetSourceRingBytes(), 2 * sound->GetRingBytes());
    EXPECT_EQ(sound->GetSourceChunkBytes(), 2 * sound->GetChunkBytes());
    RecordingSink* sink = NewSink();
    ASSERT_EQ(sound->AttachSink(sink, 1), 1u);
    // Channel 1 (front right) moved far away: channel 0 is heard from the
    // front left.
    ASSERT_EQ(sound->GetChannel3DBuffer(1)->SetPosition(1e6f, 0, 1e6f, DS3D_IMMEDIATE), DS_OK);
    ASSERT_EQ(sound->Play(CSoundSource::kPlayOnce), 1u);
    EXPECT_LT(RunUntilEnd(sound, 80), 80);
    // The data sink sees each channel's mono share.
    std::size_t bytes = 0;
    // The blocks of both channels are added up, so together they must cover at least the whole
    // interleaved source.
    for (const auto& b : sink->blocks)
        bytes += b.size();
    EXPECT_GE(bytes, pcm->data.size());
    const auto capture = headless::Capture();
    const auto left = Channel16(capture, 0, 2);
    const auto right = Channel16(capture, 1, 2);
    double l = 0, r = 0;
    for (std::size_t i = 0; i < left.size(); ++i) {
        l += std::abs(left[i]);
        r += std::abs(right[i]);
    }
    // Front left is panned and not hard left, so the right side still carries some of it. This
    // also keeps the ratio below from passing merely because the right side is silent.
    EXPECT_GT(r, 0.0);
    EXPECT_GT(l, 2.5 * r);
}

TEST_F(Sound3DBufferTest, PanIsRefusedVolumeReachesEveryChannel) {
    auto pcm = MakePcm(22050, 2, 300);
    CSound3DBuffer* sound = Open<CSound3DBuffer>(*pcm);
    ASSERT_TRUE(sound);
    // DirectSound does not offer pan control on a 3D buffer; the position takes its place.
    EXPECT_EQ(sound->SetPanChecked(500), 0u);
    EXPECT_EQ(sound->SetVolumeChecked(1001), 0u);
    EXPECT_EQ(sound->SetVolumeChecked(100), 1u);
    // A raw DirectSound volume is an attenuation of 0 or less, in hundredths of a decibel, so 1 is
    // out of range.
    EXPECT_EQ(sound->SetVolumeRaw(1), 0u);
    void* out = nullptr;
    EXPECT_EQ(sound->QueryInterface(SoundInterfaceId::Sound3DBuffer, &out), S_OK);
    // The successful QueryInterface above added a reference, and this gives it back. The refused
    // query below adds none.
    sound->Release();
    EXPECT_EQ(sound->QueryInterface(SoundInterfaceId::SoundBuffer, &out), E_NOINTERFACE);
}

TEST_F(Sound3DBufferTest, VirtualisationRequestFallsBackToPlainPanning) {
    // Algorithm bits 0: HRTF light, which the output answers with plain panning.
    m_device.reset();
    MakeDevice(kStereo22050 | PrimaryFormatCode::Use3D);
    EXPECT_EQ(m_device->Get3DAlgorithm(), DS3DALG_HRTF_LIGHT);
    auto pcm = MakePcm(22050, 2, 2000);
    // The samples are written to a wave file because Create3DSound takes a path, unlike Open,
    // which takes the test's PCM object.
    soundtest::Bytes chunks;
    soundtest::AppendChunk(chunks, "fmt ", soundtest::PcmFmt(2, 22050, 16));
    soundtest::AppendChunk(chunks, "data", pcm->data);
    const std::string path = soundtest::Temp("device_3d_sound.wav");
    soundtest::WriteFile(path, soundtest::Riff("WAVE", chunks));
    CSound3DBuffer* sound = m_device->Create3DSound(soundtest::EnginePath(path).c_str());
    ASSERT_NE(sound, nullptr);
    // The device reports the algorithm that was asked for and the sound the one it really got, so
    // the two values differ here.
    EXPECT_EQ(sound->Get3DAlgorithm(), DS3DALG_NO_VIRTUALIZATION);
    EXPECT_EQ(sound->GetChannelCount(), 2u);
    EXPECT_EQ(sound->GetLength(), 2000u);
    ASSERT_EQ(sound->Play(0), 1u);
    Run(200);
    EXPECT_FALSE(WithoutSilence(Channel16(headless::Capture(), 0, 2)).empty());
    EXPECT_EQ(m_device->Create3DSound(nullptr), nullptr);
    m_device.reset(); // ends the sound while it streams
}

TEST_F(Sound3DBufferTest, FailingChannelPlayStopsTheSound) {
    auto pcm = MakePcm(22050, 2, 400);
    CSound3DBuffer* sound = Open<CSound3DBuffer>(*pcm);
    ASSERT_TRUE(sound);
    ASSERT_EQ(sound->Play(CSoundSource::kPlayOnce), 1u);
    // The sound has to play to its end once, so that the second Play starts from a filled static
    // buffer.
    EXPECT_LT(RunUntilEnd(sound, 30), 30);
    ASSERT_TRUE(sound->GetFlags() & F::StaticFilled);
    // A filled static sound is not locked again: the lost channels' Play fails.
    headless::LoseBuffers();
    EXPECT_EQ(sound->Play(CSoundSource::kPlayOnce), 0u);
    EXPECT_EQ(sound->IsPlaying(), 0u);
    EXPECT_EQ(m_device->GetPlayCount(), 0);
    // A failed start must also give back what it had taken: the play count and the worker are
    // checked, not just the sound's own state.
    EXPECT_EQ(m_device->GetBusyWorkerCount(), 0u);
    headless::ClearCapture();
    Run(200);
    EXPECT_TRUE(WithoutSilence(Channel16(headless::Capture(), 0, 2)).empty());
}

TEST_F(Sound3DBufferTest, PauseAndResumeKeepTheChannelsTogether) {
    for (std::uint32_t ms : {900u, 2000u}) {
        SCOPED_TRACE(ms);
        headless::ClearCapture();
        auto pcm = MakePcm(22050, 1, ms);
        CSound3DBuffer* sound = Open<CSound3DBuffer>(*pcm);
        ASSERT_TRUE(sound);
        ASSERT_EQ(sound->Play(CSoundSource::kPlayOnce), 1u);
        Run(300);
        sound->Pause();
        Run(300);
        // Pause is a toggle: the first call halts the sound and this second one resumes it.
        sound->Pause();
        EXPECT_LT(RunUntilEnd(sound, 80), 80);
        const auto left = WithoutSilence(Channel16(headless::Capture(), 0, 2));
        const auto source = SourceChannel(*pcm, 0);
        // An equal length after the silence is dropped means that the pause neither lost samples
        // nor played any twice.
        ASSERT_EQ(left.size(), source.size());
        for (std::size_t i = 0; i < source.size(); ++i)
            ASSERT_NEAR(left[i], source[i], 1) << i;
    }
}

TEST_F(Sound3DBufferTest, SeekMovesEveryChannel) {
    for (std::uint32_t ms : {900u, 2200u}) {
        SCOPED_TRACE(ms);
        auto pcm = MakePcm(22050, 1, ms);
        CSound3DBuffer* sound = Open<CSound3DBuffer>(*pcm);
        ASSERT_TRUE(sound);
        ASSERT_EQ(sound->Play(CSoundSource::kPlayOnce), 1u);
        Run(200);
        // A seek to exactly the sound's length is accepted. The seek that follows replaces it, so
        // the sound must not simply end here.
        EXPECT_EQ(sound->SeekChecked(ms), 1u);
        headless::ClearCapture();
        EXPECT_EQ(sound->SeekChecked(ms - 300), 1u);
        ASSERT_TRUE(WaitForSeek(sound));
        EXPECT_LT(RunUntilEnd(sound, 60), 60);
        const auto source = SourceChannel(*pcm, 0);
        // For 900 ms this is 22050 * 600 / 1000 = 13230, which leaves 6615 of the 19845 samples to
        // be heard.
        const std::size_t from = 22050u * (ms - 300) / 1000;
        const auto left = WithoutSilence(Channel16(headless::Capture(), 0, 2));
        ASSERT_GE(left.size(), source.size() - from);
        // Audio from before the seek may still be heard until the seek takes effect; up to 150 ms
        // of it, 3307 samples, is allowed.
        EXPECT_LT(left.size(), source.size() - from + 22050u * 150 / 1000);
        // Lines the two up at their ends: if 7000 samples were heard and 6615 were due, the first
        // 385 are old audio and are skipped.
        const std::size_t off = left.size() - (source.size() - from);
        for (std::size_t i = from; i < source.size(); ++i)
            ASSERT_NEAR(left[off + i - from], source[i], 1) << i;
    }
}

TEST_F(Sound3DBufferTest, StreamLostBetweenRefillsPlaysOnOnceItsChannelsAreRestored) {
    auto pcm = MakePcm(22050, 2, 6000);
    CSound3DBuffer* sound = Open<CSound3DBuffer>(*pcm);
    ASSERT_TRUE(sound);
    ASSERT_EQ(sound->Play(CSoundSource::kPlayOnce), 1u);
    Run(300);
    // The worker has caught up, so no refill is due when the channels go;
    // the first restores fail and are tried again.
    headless::FailRestores(2);
    headless::LoseBuffers();
    // The worker notices at its next turn, in real time: bounded polling.
    bool heard = false;
    for (int i = 0; i < 200 && !heard; ++i) {
        // Cleared on each pass, so the 300 ms heard before the loss cannot count as recovery.
        headless::ClearCapture();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Run(100);
        // Both sides must be heard within the same pass, so a stream that gets only one of its
        // channels back does not pass.
        heard = !WithoutSilence(Channel16(headless::Capture(), 0, 2)).empty() &&
                !WithoutSilence(Channel16(headless::Capture(), 1, 2)).empty();
    }
    EXPECT_TRUE(heard) << "the stream stayed silent after the loss";
    EXPECT_EQ(sound->IsPlaying(), 1u);
}

// An extensible primary format (six channels here): a refused file is
// converted to it and spread over the channels' mono buffers.
TEST_F(Sound3DBufferTest, RefusedFormatPlaysConvertedToAnExtensiblePrimary) {
    headless::DeviceConfig config;
    // Refusing 11025 Hz forces the conversion, because the sounds below have exactly that rate.
    config.refuseFormat = [](const WAVEFORMATEX& f) { return f.nSamplesPerSec == 11025; };
    m_device.reset();
    MakeDevice(0x51u | (2u << 8) | (1u << 16) | PrimaryFormatCode::Use3D, config);
    ASSERT_EQ(m_device->GetPrimaryFormat()->wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    for (const std::uint32_t ms : {600u, 2500u}) { // static, streamed
        SCOPED_TRACE(ms);
        auto pcm = MakePcm(11025, 1, ms);
        pcm->piece = pcm->data.size(); // the conversion reads whole requests
        CSound3DBuffer* sound = Open<CSound3DBuffer>(*pcm);
        ASSERT_TRUE(sound) << "the sound was not converted to the primary format";
        // The source is mono at 11025 Hz. Six channels and 22050 Hz show that the sound took over
        // the primary's format and not just its rate.
        EXPECT_EQ(sound->GetChannelCount(), 6u);
        EXPECT_EQ(sound->GetFormat().nChannels, 1);
        EXPECT_EQ(sound->GetFormat().nSamplesPerSec, 22050u);
        // Each channel's mono form is a whole extensible record too.
        EXPECT_EQ(StoredFormatTail(*sound), ExtensiblePcmTail(16, 0));
        ASSERT_EQ(sound->Play(CSoundSource::kPlayOnce), 1u);
        EXPECT_LT(RunUntilEnd(sound, 80), 80);
    }
}

TEST_F(Sound3DBufferTest, StopAndReleaseWhileStreaming) {
    auto pcm = MakePcm(22050, 2, 3000);
    CSound3DBuffer* sound = Open<CSound3DBuffer>(*pcm);
    ASSERT_TRUE(sound);
    ASSERT_EQ(sound->Play(0), 1u);
    headless::StepMs(300);
    // The result is not checked: the point is that Stop may arrive while this seek is still
    // pending, and that the next Play works all the same.
    sound->Seek(1000);
    EXPECT_EQ(sound->Stop(), 1u);
    ASSERT_EQ(sound->Play(0), 1u);
    headless::StepMs(300);
    m_sounds.clear();
    sound->Release();
    // The sound was released while playing, so the release itself has to end playback and bring
    // the device's count back to 0.
    EXPECT_EQ(m_device->GetPlayCount(), 0);
}

} // namespace
