// The Ogg Vorbis row: files from sox, chained streams, seeks and damaged files.
#include <gtest/gtest.h>

#include <string>

#include "sound/decode/ogg_sound_stream.h"
#include "sound/decode/sound_decoder.h"
#include "tests/sound/sound_test_files.h"

namespace {

using namespace soundtest;

std::vector<std::int16_t> Channel16Of(const Bytes& bytes, std::uint32_t channel, std::uint32_t channels) {
    std::vector<std::int16_t> out;
    for (std::size_t i = channel * 2; i + 1 < bytes.size(); i += 2u * channels)
        out.push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return out;
}

struct OggFixture {
    std::string path;
    Bytes bytes;
    Bytes pcm; // sox's decode through libvorbisfile
};

OggFixture MakeOgg(const std::string& name, const std::string& options, double seconds, const std::string& synth) {
    OggFixture f;
    f.path = SoxSine(name, options, seconds, synth, false);
    f.bytes = ReadFile(f.path);
    EXPECT_TRUE(RunTool("sox " + f.path + " -t raw -e signed -b 16 -L " + f.path + ".raw"));
    f.pcm = ReadFile(f.path + ".raw");
    return f;
}

const OggFixture& Stereo() {
    static const OggFixture f = MakeOgg("a.ogg", "-r 44100 -c 2", 1.2, "sine 440 sine 880");
    return f;
}

const OggFixture& Short() {
    static const OggFixture f = MakeOgg("b.ogg", "-r 44100 -c 2", 0.7, "sine 660");
    return f;
}

TEST(OggRow, PlaysAsVorbisfileDecodesIt) {
    const OggFixture& ogg = Stereo();
    CSoundDecoder decoder;
    std::uint32_t length = 0;
    ASSERT_TRUE(decoder.OpenFile(EnginePath(ogg.path).c_str(), nullptr, &length));
    EXPECT_TRUE(SameWaveFormat(decoder.GetFormat(), MakePcmFormat(2, 44100, 16)));
    EXPECT_EQ(length, 1200u);
    const Bytes pcm = DecodeAll(decoder, 4097);
    EXPECT_EQ(pcm.size(), ogg.pcm.size());
    EXPECT_TRUE(pcm == ogg.pcm);

    // A seek to 1 s leaves 0.2 s.
    EXPECT_EQ(decoder.Seek(1000), 1u);
    const Bytes rest = DecodeAll(decoder);
    EXPECT_EQ(rest.size(), 44100u / 5 * 4);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), ogg.pcm.end() - static_cast<std::ptrdiff_t>(rest.size())));
}

TEST(OggRow, ChainedStreamsReportTheirTotalLength) {
    Bytes chained = Stereo().bytes;
    chained.insert(chained.end(), Short().bytes.begin(), Short().bytes.end());
    MemoryFile file(chained);
    CSoundDecoder decoder;
    std::uint32_t length = 0;
    ASSERT_TRUE(decoder.OpenFile(file.Name(), &file.callbacks, &length));
    EXPECT_EQ(length, 1900u);
    Bytes expect = Stereo().pcm;
    expect.insert(expect.end(), Short().pcm.begin(), Short().pcm.end());
    EXPECT_TRUE(DecodeAll(decoder) == expect);
}

const OggFixture& MonoLow() {
    static const OggFixture f = MakeOgg("c.ogg", "-r 22050 -c 1", 0.7, "sine 330");
    return f;
}

// A chain whose links differ in channels or rate plays in the format of its
// first link, which is the one the sound reports.
TEST(OggRow, ChainedStreamsOfAnotherFormatPlayInTheFirstOnes) {
    struct Case {
        const OggFixture* first;
        const OggFixture* second;
        double secondSeconds;
    };
    for (const Case& c : {Case{&Stereo(), &MonoLow(), 0.7}, Case{&MonoLow(), &Stereo(), 1.2}}) {
        Bytes chained = c.first->bytes;
        chained.insert(chained.end(), c.second->bytes.begin(), c.second->bytes.end());
        MemoryFile file(chained);
        CSoundDecoder decoder;
        std::uint32_t length = 0;
        ASSERT_TRUE(decoder.OpenFile(file.Name(), &file.callbacks, &length));
        EXPECT_EQ(length, 1900u);
        const WAVEFORMATEX format = decoder.GetFormat();
        const Bytes pcm = DecodeAll(decoder, 4097);
        ASSERT_GE(pcm.size(), c.first->pcm.size());
        EXPECT_TRUE(std::equal(c.first->pcm.begin(), c.first->pcm.end(), pcm.begin()));
        // The second link takes as many frames of the first's format as its time holds.
        const double secondFrames = static_cast<double>(pcm.size() - c.first->pcm.size()) / format.nBlockAlign;
        EXPECT_NEAR(secondFrames, c.secondSeconds * format.nSamplesPerSec, 8.0);
        if (format.nChannels == 2) {
            // The mono link is heard on both sides alike.
            const auto left = Channel16Of(pcm, 0, 2);
            const auto right = Channel16Of(pcm, 1, 2);
            const std::size_t from = c.first->pcm.size() / 4;
            for (std::size_t i = from; i < left.size(); i += 97)
                ASSERT_EQ(left[i], right[i]) << i;
        }
        // A seek into the second link gives the rest of it, converted (vorbisfile's
        // own seek into a later link may land some milliseconds late).
        EXPECT_EQ(decoder.Seek(1500), 1u);
        const double rest = static_cast<double>(DecodeAll(decoder).size()) / format.nBlockAlign;
        EXPECT_NEAR(rest, 0.4 * format.nSamplesPerSec, 0.01 * format.nSamplesPerSec);
    }
}

TEST(OggRow, DamagedFilesAreRefusedOrEndTheirReads) {
    const Bytes& good = Stereo().bytes;
    for (std::size_t size : {0u, 63u, 64u, 200u, 3000u, 4000u}) {
        if (size > good.size())
            continue;
        MemoryFile file(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size)));
        CSoundDecoder decoder;
        if (decoder.OpenFile(file.Name(), &file.callbacks, nullptr)) {
            EXPECT_LT(DecodeAll(decoder).size(), Stereo().pcm.size()) << size;
        }
    }
    // A file cut in the middle: vorbisfile finds no end position and gives no audio.
    MemoryFile half(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)));
    CSoundDecoder decoder;
    std::uint32_t length = 99;
    ASSERT_TRUE(decoder.OpenFile(half.Name(), &half.callbacks, &length));
    EXPECT_EQ(length, 0u);
    EXPECT_LT(DecodeAll(decoder).size(), Stereo().pcm.size());

    // Bytes changed across the pages: holes are skipped and the read ends.
    Bytes damaged = good;
    for (std::size_t i = good.size() / 3; i < good.size(); i += 501)
        damaged[i] ^= 0x5A;
    MemoryFile bad(damaged);
    if (decoder.OpenFile(bad.Name(), &bad.callbacks, nullptr)) {
        EXPECT_LE(DecodeAll(decoder).size(), Stereo().pcm.size());
    }

    // "OggS" that is not Vorbis.
    Bytes notVorbis(500, 0);
    notVorbis[0] = 'O';
    notVorbis[1] = 'g';
    notVorbis[2] = 'g';
    notVorbis[3] = 'S';
    MemoryFile other(notVorbis);
    EXPECT_FALSE(decoder.OpenFile(other.Name(), &other.callbacks, nullptr));
}

TEST(OggRow, ReadAtTheEndGivesNothing) {
    MemoryFile file(Short().bytes);
    void* handle = OggOpen(file.Name(), &file.callbacks, nullptr, nullptr);
    ASSERT_NE(handle, nullptr);
    Bytes buffer(Short().pcm.size() + 100);
    std::uint64_t done = 0;
    EXPECT_EQ(OggRead(handle, buffer.data(), buffer.size(), &done), 1u);
    EXPECT_EQ(done, Short().pcm.size());
    EXPECT_EQ(OggRead(handle, buffer.data(), buffer.size(), &done), 0u);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(OggClose(handle), 1u);
}

} // namespace
