// The RIFF/MPEG row: WAVE files from sox, MP3 from lame (bare, tagged, in WAVE
// and in RMP3), header limits and damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sound/decode/riff_sound_stream.h"
#include "sound/decode/sound_decoder.h"
#include "tests/sound/sound_test_files.h"

namespace {

using namespace soundtest;

Bytes SoxRaw(const std::string& path) {
    EXPECT_TRUE(RunTool("sox " + path + " -t raw " + path + ".raw"));
    return ReadFile(path + ".raw");
}

// The WAVE's chunks after the 12-byte RIFF header.
Bytes ChunksOf(const Bytes& wave) {
    return Bytes(wave.begin() + 12, wave.end());
}

// Finds a chunk of a sox WAVE: its data bytes.
Bytes ChunkData(const Bytes& wave, const char* id) {
    std::size_t o = 12;
    while (o + 8 <= wave.size()) {
        const std::uint32_t size = wave[o + 4] | (wave[o + 5] << 8) | (wave[o + 6] << 16) | (wave[o + 7] << 24);
        if (std::memcmp(wave.data() + o, id, 4) == 0)
            return Bytes(wave.begin() + static_cast<std::ptrdiff_t>(o + 8),
                         wave.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(o + 8 + size, wave.size())));
        o += 8 + size + (size & 1);
    }
    ADD_FAILURE() << "no chunk " << id;
    return {};
}

bool HeaderOf(const Bytes& bytes, RiffHeaderInfo* info) {
    MemoryFile file(bytes);
    void* h = file.callbacks.Open(file.Name(), 0, 0, 0);
    return ReadRiffHeader(file.callbacks, h, info);
}

Bytes DecodeMemory(const Bytes& bytes, std::uint32_t* length = nullptr, WAVEFORMATEX* format = nullptr) {
    MemoryFile file(bytes);
    CSoundDecoder decoder;
    std::uint32_t ms = 0;
    if (!decoder.OpenFile(file.Name(), &file.callbacks, &ms)) {
        ADD_FAILURE() << "refused";
        return {};
    }
    if (length != nullptr)
        *length = ms;
    if (format != nullptr)
        *format = decoder.GetFormat();
    return DecodeAll(decoder);
}

bool Opens(const Bytes& bytes) {
    MemoryFile file(bytes);
    CSoundDecoder decoder;
    return decoder.OpenFile(file.Name(), &file.callbacks, nullptr);
}

TEST(RiffWave, SoxFilesOfEveryWidthAndSeveralChannelsPlayAsSoxReadsThem) {
    struct Case {
        int bits, channels, rate;
    };
    const Case cases[] = {{8, 1, 11025}, {16, 2, 44100}, {24, 2, 48000}, {32, 1, 22050}, {16, 6, 32000}};
    for (const Case& c : cases) {
        const std::string name = "w" + std::to_string(c.bits) + "_" + std::to_string(c.channels) + ".wav";
        const std::string path =
            SoxSine(name,
                    "-t wavpcm -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b " +
                        std::to_string(c.bits) + " -e " + (c.bits == 8 ? "unsigned" : "signed"),
                    0.4);
        const Bytes raw = SoxRaw(path);
        CSoundDecoder decoder;
        std::uint32_t length = 0;
        ASSERT_TRUE(decoder.OpenFile(EnginePath(path).c_str(), nullptr, &length)) << name;
        const WAVEFORMATEX f = decoder.GetFormat();
        EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(f.nChannels, c.channels);
        EXPECT_EQ(f.nSamplesPerSec, static_cast<std::uint32_t>(c.rate));
        EXPECT_EQ(f.wBitsPerSample, c.bits);
        EXPECT_EQ(length, 400u) << name;
        const Bytes pcm = DecodeAll(decoder, 3333);
        EXPECT_EQ(pcm.size(), raw.size()) << name;
        EXPECT_TRUE(pcm == raw) << name;

        // A seek lands on the frame of that time.
        EXPECT_EQ(decoder.Seek(100), 1u);
        Bytes part(64);
        std::uint64_t done = 0;
        ASSERT_TRUE(decoder.Read(part.data(), part.size(), &done));
        const std::size_t at = std::size_t(c.rate) / 10 * f.nBlockAlign;
        EXPECT_TRUE(std::equal(part.begin(), part.end(), raw.begin() + static_cast<std::ptrdiff_t>(at))) << name;
    }
}

TEST(RiffWave, ExtensibleFormatIsRefused) {
    // sox writes WAVE_FORMAT_EXTENSIBLE for more than two channels unless asked for plain PCM.
    const std::string path = SoxSine("ext.wav", "-r 8000 -c 6 -b 16", 0.1);
    const Bytes wave = ReadFile(path);
    ASSERT_EQ(ChunkData(wave, "fmt ")[0], 0xFE);
    CSoundDecoder decoder;
    EXPECT_FALSE(decoder.OpenFile(EnginePath(path).c_str(), nullptr, nullptr));
}

TEST(RiffWave, OddChunkBeforeDataIsWalkedWithoutPadding) {
    const Bytes wave = ReadFile(SoxSine("odd.wav", "-r 8000 -c 1 -b 16", 0.1));
    const Bytes fmt = ChunkData(wave, "fmt ");
    const Bytes data = ChunkData(wave, "data");
    Bytes chunks;
    AppendChunk(chunks, "fmt ", fmt);
    AppendChunk(chunks, "junk", Bytes{1, 2, 3}); // no padding byte follows
    AppendChunk(chunks, "data", data);
    std::uint32_t length = 0;
    EXPECT_EQ(DecodeMemory(Riff("WAVE", chunks), &length), data);
    EXPECT_EQ(length, 100u);
}

TEST(RiffWave, ChunksBeyondTheFirst1024BytesAreRefused) {
    const Bytes wave = ReadFile(SoxSine("far.wav", "-r 8000 -c 1 -b 16", 0.1));
    const Bytes fmt = PcmFmt(1, 8000, 16);
    const Bytes data = ChunkData(wave, "data");
    // "fmt " starts at 20 + filler; its 16 bytes and the "data" header must end by byte 1024.
    const std::pair<std::size_t, bool> cases[] = {{960, true}, {972, true}, {973, false}, {990, false}, {1100, false}};
    for (const auto& [filler, opens] : cases) {
        Bytes chunks;
        AppendChunk(chunks, "junk", Bytes(filler, 7));
        AppendChunk(chunks, "fmt ", fmt);
        AppendChunk(chunks, "data", data);
        EXPECT_EQ(Opens(Riff("WAVE", chunks)), opens) << filler;
    }
    Bytes late;
    AppendChunk(late, "fmt ", fmt);
    AppendChunk(late, "junk", Bytes(1100, 7));
    AppendChunk(late, "data", data);
    EXPECT_FALSE(Opens(Riff("WAVE", late)));
}

TEST(RiffWave, DamagedHeadersAreRefused) {
    const Bytes data(800, 0x40);
    auto wave = [&](Bytes fmt) {
        Bytes chunks;
        AppendChunk(chunks, "fmt ", fmt);
        AppendChunk(chunks, "data", data);
        return Riff("WAVE", chunks);
    };
    Bytes noChannels = PcmFmt(1, 8000, 16), noRate = noChannels, noAlign = noChannels, floats = noChannels;
    noChannels[2] = 0;
    std::memset(noRate.data() + 4, 0, 4);
    noAlign[12] = 0;
    floats[0] = 3;
    struct Case {
        const char* what;
        Bytes file;
    };
    Bytes noData;
    AppendChunk(noData, "fmt ", PcmFmt(1, 8000, 16));
    AppendChunk(noData, "LIST", data);
    Bytes shortFmt;
    const Bytes fullFmt = PcmFmt(1, 8000, 16);
    AppendChunk(shortFmt, "fmt ", Bytes(fullFmt.begin(), fullFmt.begin() + 2));
    const Case cases[] = {
        {"0 channels", wave(noChannels)},
        {"rate 0", wave(noRate)},
        {"block align 0", wave(noAlign)},
        {"float samples", wave(floats)},
        {"12-bit samples", wave(PcmFmt(1, 8000, 12))},
        {"no data chunk", Riff("WAVE", noData)},
        {"format cut by the file end", Riff("WAVE", shortFmt)},
        {"other form", Riff("AVI ", ChunksOf(wave(PcmFmt(1, 8000, 16))))},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(Opens(c.file)) << c.what;
    EXPECT_TRUE(Opens(wave(PcmFmt(1, 8000, 16))));
}

TEST(RiffWave, ByteRateComesFromTheFrameLayout) {
    // A wrong byte rate in the file would size the buffers and the length.
    for (std::uint32_t claimed : {0u, 1u, 0xFFFFFFFFu}) {
        Bytes fmt = PcmFmt(2, 8000, 16);
        for (int i = 0; i < 4; ++i)
            fmt[8 + i] = static_cast<std::uint8_t>(claimed >> (8 * i));
        Bytes chunks;
        AppendChunk(chunks, "fmt ", fmt);
        AppendChunk(chunks, "data", Bytes(6400, 0x33));
        std::uint32_t length = 0;
        WAVEFORMATEX format{};
        EXPECT_EQ(DecodeMemory(Riff("WAVE", chunks), &length, &format).size(), 6400u) << claimed;
        EXPECT_EQ(format.nAvgBytesPerSec, 32000u);
        EXPECT_EQ(length, 200u);
    }
}

TEST(RiffWave, TruncatedDataEndsInsteadOfLooping) {
    const Bytes wave = ReadFile(SoxSine("cut.wav", "-r 8000 -c 2 -b 16", 0.5));
    const Bytes data = ChunkData(wave, "data");
    Bytes chunks;
    AppendChunk(chunks, "fmt ", ChunkData(wave, "fmt "));
    AppendChunk(chunks, "data", data);
    Bytes file = Riff("WAVE", chunks);
    file.resize(file.size() - 1001); // the chunk claims 1001 bytes more than remain
    std::uint32_t length = 0;
    const Bytes pcm = DecodeMemory(file, &length);
    EXPECT_EQ(pcm.size(), (data.size() - 1001) / 4 * 4);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), data.begin()));
    EXPECT_LT(length, 500u);

    // Every cut of a small file opens or is refused, and reads end.
    for (std::size_t size = 0; size < 120; size += 3) {
        Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
        MemoryFile memory(cut);
        CSoundDecoder decoder;
        if (decoder.OpenFile(memory.Name(), &memory.callbacks, nullptr))
            DecodeAll(decoder);
    }
}

TEST(RiffWave, ReadsStopAtTheDataChunk) {
    Bytes chunks;
    AppendChunk(chunks, "fmt ", PcmFmt(1, 8000, 8));
    AppendChunk(chunks, "data", Bytes(100, 0x90));
    AppendChunk(chunks, "LIST", Bytes(3000, 0x20));
    std::uint32_t length = 0;
    const Bytes pcm = DecodeMemory(Riff("WAVE", chunks), &length);
    EXPECT_EQ(pcm, Bytes(100, 0x90));
    EXPECT_EQ(length, 12u);
}

// lame's MP3 and libmpg123's decode of it, made once.
struct Mp3Fixture {
    std::string path;
    Bytes bytes;
    Bytes pcm;
};

const Mp3Fixture& StereoMp3() {
    static const Mp3Fixture f = [] {
        Mp3Fixture m;
        m.path = LameMp3("stereo.mp3", "-r 44100 -c 2 -b 16", "-b 128 -m s");
        m.bytes = ReadFile(m.path);
        m.pcm = Mpg123Decode(m.path);
        return m;
    }();
    return f;
}

TEST(RiffMpeg, BareMp3PlaysAsLibmpg123DecodesIt) {
    const Mp3Fixture& mp3 = StereoMp3();
    ASSERT_GT(mp3.pcm.size(), 200000u);
    RiffHeaderInfo info;
    ASSERT_TRUE(HeaderOf(mp3.bytes, &info));
    EXPECT_EQ(info.source.format.wFormatTag, WAVE_FORMAT_MPEGLAYER3);
    EXPECT_EQ(info.source.format.nChannels, 2);
    EXPECT_EQ(info.source.format.nSamplesPerSec, 44100u);
    EXPECT_EQ(info.source.format.nAvgBytesPerSec, 16000u);
    EXPECT_EQ(info.source.format.cbSize, 12);
    EXPECT_EQ(info.dataStart, 0u);
    EXPECT_EQ(info.dataSize, mp3.bytes.size());
    EXPECT_TRUE(SameWaveFormat(info.wanted, MakePcmFormat(2, 44100, 16)));

    CSoundDecoder decoder;
    std::uint32_t length = 0;
    ASSERT_TRUE(decoder.OpenFile(EnginePath(mp3.path).c_str(), nullptr, &length));
    EXPECT_TRUE(SameWaveFormat(decoder.GetFormat(), MakePcmFormat(2, 44100, 16)));
    // Length from the sizes: data bytes at 16000 per second.
    EXPECT_EQ(length, mp3.bytes.size() * 1000 / 16000);
    const Bytes pcm = DecodeAll(decoder, 10000);
    EXPECT_EQ(pcm.size(), mp3.pcm.size());
    EXPECT_TRUE(pcm == mp3.pcm);

    // A seek resumes decoding near that time; the audio goes on to the end.
    EXPECT_EQ(decoder.Seek(1000), 1u);
    const Bytes rest = DecodeAll(decoder, 10000);
    EXPECT_GT(rest.size(), 50000u);
    EXPECT_LT(rest.size(), mp3.pcm.size() / 2);
}

TEST(RiffMpeg, Id3v1TrailerIsNotPlayed) {
    const std::string path = LameMp3("tagged.mp3", "-r 44100 -c 2 -b 16", "-b 128 -m s --id3v1-only --tt Title");
    const Bytes bytes = ReadFile(path);
    ASSERT_EQ(std::memcmp(bytes.data() + bytes.size() - 128, "TAG", 3), 0);
    RiffHeaderInfo info;
    ASSERT_TRUE(HeaderOf(bytes, &info));
    EXPECT_EQ(info.dataSize, bytes.size() - 128);
    EXPECT_EQ(DecodeMemory(bytes), Mpg123Decode(path));
}

TEST(RiffMpeg, LayerTwoIsDescribedAsTag0x55AndPlays) {
    const std::string wav = SoxSine("layer2.wav", "-r 48000 -c 2 -b 16", 1.0, "sine 300-3000 sine 500");
    const std::string mp2 = Temp("layer2.mp2");
    ASSERT_TRUE(RunTool("twolame --quiet -b 192 " + wav + " " + mp2));
    const Bytes bytes = ReadFile(mp2);
    RiffHeaderInfo info;
    ASSERT_TRUE(HeaderOf(bytes, &info));
    EXPECT_EQ(info.source.format.wFormatTag, WAVE_FORMAT_MPEGLAYER3);
    EXPECT_EQ(info.source.format.nAvgBytesPerSec, 24000u);
    const Bytes pcm = DecodeMemory(bytes);
    const Bytes expect = Mpg123Decode(mp2);
    EXPECT_GT(expect.size(), 150000u);
    EXPECT_TRUE(pcm == expect);
}

Bytes Layer3Fmt(std::uint16_t channels, std::uint32_t rate, std::uint32_t avg, std::uint16_t extraSize = 12) {
    Bytes f;
    Append16(f, 0x55);
    Append16(f, channels);
    Append32(f, rate);
    Append32(f, avg);
    Append16(f, 1);
    Append16(f, 0);
    Append16(f, extraSize);
    Append16(f, 1);
    Append32(f, 2);
    Append16(f, 417);
    Append16(f, 1);
    Append16(f, 1393);
    return f;
}

TEST(RiffMpeg, WaveOfFormatTag0x55PlaysTheMp3) {
    const Mp3Fixture& mp3 = StereoMp3();
    for (std::uint16_t extra : {12, 30}) {
        Bytes chunks;
        AppendChunk(chunks, "fmt ", Layer3Fmt(2, 44100, 16000, extra));
        AppendChunk(chunks, "fact", Bytes{0, 0, 1, 0});
        AppendChunk(chunks, "data", mp3.bytes);
        const Bytes wave = Riff("WAVE", chunks);
        RiffHeaderInfo info;
        ASSERT_TRUE(HeaderOf(wave, &info));
        EXPECT_EQ(info.source.format.cbSize, 12);
        EXPECT_EQ(info.dataStart, 12u + 8 + 30 + 8 + 4 + 8);
        WAVEFORMATEX format{};
        EXPECT_EQ(DecodeMemory(wave, nullptr, &format), mp3.pcm);
        EXPECT_TRUE(SameWaveFormat(format, MakePcmFormat(2, 44100, 16)));
    }
    // A layer-3 format without a byte rate cannot be sized.
    Bytes chunks;
    AppendChunk(chunks, "fmt ", Layer3Fmt(2, 44100, 0));
    AppendChunk(chunks, "data", mp3.bytes);
    EXPECT_FALSE(Opens(Riff("WAVE", chunks)));
}

Bytes Id3Header(std::uint32_t size, std::uint8_t version = 3, std::uint8_t flags = 0) {
    return Bytes{0x49,
                 0x44,
                 0x33,
                 version,
                 0,
                 flags,
                 static_cast<std::uint8_t>((size >> 21) & 0x7F),
                 static_cast<std::uint8_t>((size >> 14) & 0x7F),
                 static_cast<std::uint8_t>((size >> 7) & 0x7F),
                 static_cast<std::uint8_t>(size & 0x7F)};
}

Bytes Rmp3(const Bytes& stream, const Bytes& after = {}) {
    Bytes chunks;
    AppendChunk(chunks, "data", stream);
    chunks.insert(chunks.end(), after.begin(), after.end());
    return Riff("RMP3", chunks);
}

TEST(RiffMpeg, Rmp3SkipsAnId3TagAndZeroPadding) {
    const Mp3Fixture& mp3 = StereoMp3();
    struct Case {
        const char* what;
        Bytes prefix;
    };
    Bytes emptyTag = Id3Header(0);
    emptyTag.resize(emptyTag.size() + 700, 0);
    Bytes bigTag = Id3Header(3000);
    bigTag.resize(bigTag.size() + 3000, 0x41);
    Bytes footer = Id3Header(100, 4, 0x10);
    footer.resize(footer.size() + 110, 0x42);
    Bytes tagThenPadding = Id3Header(1800);
    tagThenPadding.resize(tagThenPadding.size() + 1800, 0x43);
    tagThenPadding.resize(tagThenPadding.size() + 600, 0);
    const Case cases[] = {
        {"empty tag and zeros", emptyTag}, {"tag larger than the head", bigTag},
        {"v4 tag with footer", footer},    {"padding running past the head", tagThenPadding},
        {"zeros only", Bytes(333, 0)},
    };
    for (const Case& c : cases) {
        Bytes stream = c.prefix;
        stream.insert(stream.end(), mp3.bytes.begin(), mp3.bytes.end());
        const Bytes file = Rmp3(stream, Bytes{'L', 'I', 'S', 'T', 4, 0, 0, 0, 1, 2, 3, 4});
        RiffHeaderInfo info;
        ASSERT_TRUE(HeaderOf(file, &info)) << c.what;
        EXPECT_EQ(info.dataStart, 20 + c.prefix.size()) << c.what;
        EXPECT_EQ(info.dataSize, mp3.bytes.size()) << c.what;
        EXPECT_EQ(DecodeMemory(file), mp3.pcm) << c.what;
    }
}

// An MPEG-1 stream of one header and padding, in memory.
Bytes Frames(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::size_t size = 4000) {
    Bytes b(size, 0x55);
    b[0] = 0xFF;
    b[1] = b1;
    b[2] = b2;
    b[3] = b3;
    return b;
}

TEST(RiffMpeg, FrameHeadersDescribeEveryLayerAndRefuseReservedFields) {
    struct Case {
        const char* what;
        std::uint8_t b1, b2, b3;
        bool ok;
        std::uint32_t avg, rate;
        std::uint16_t channels, blockSize;
    };
    const Case cases[] = {
        {"III 128k 44.1 stereo", 0xFB, 0x90, 0x00, true, 16000, 44100, 2, 417},
        {"III 320k 48 joint", 0xFB, 0xE4, 0x40, true, 40000, 48000, 2, 960},
        {"III 32k 32 mono", 0xFB, 0x18, 0xC0, true, 4000, 32000, 1, 144},
        {"II 384k 48 dual", 0xFD, 0xE4, 0x80, true, 48000, 48000, 2, 1152},
        {"I 448k 44.1", 0xFF, 0xE0, 0x00, true, 56000, 44100, 2, 1462},
        {"reserved rate", 0xFB, 0x9C, 0x00, false, 0, 0, 0, 0},
        {"free bit rate", 0xFB, 0x00, 0x00, false, 0, 0, 0, 0},
        {"bad bit rate", 0xFB, 0xF0, 0x00, false, 0, 0, 0, 0},
        {"reserved layer", 0xF9, 0x90, 0x00, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        RiffHeaderInfo info;
        ASSERT_EQ(HeaderOf(Frames(c.b1, c.b2, c.b3), &info), c.ok) << c.what;
        if (!c.ok)
            continue;
        const WaveFormatWithExtra& f = info.source;
        EXPECT_EQ(f.format.wFormatTag, WAVE_FORMAT_MPEGLAYER3) << c.what;
        EXPECT_EQ(f.format.nAvgBytesPerSec, c.avg) << c.what;
        EXPECT_EQ(f.format.nSamplesPerSec, c.rate) << c.what;
        EXPECT_EQ(f.format.nChannels, c.channels) << c.what;
        EXPECT_EQ(f.format.nBlockAlign, 1);
        EXPECT_EQ(f.format.wBitsPerSample, 0);
        ASSERT_EQ(f.extra.size(), 12u);
        const Bytes expectExtra = [&] {
            Bytes e;
            Append16(e, 1);
            Append32(e, 2);
            Append16(e, c.blockSize);
            Append16(e, 1);
            Append16(e, 1393);
            return e;
        }();
        EXPECT_EQ(f.extra, expectExtra) << c.what;
    }
}

TEST(RiffMpeg, TagsAndTrailersThatDoNotFitAreRefused) {
    // The ID3v2 tag plus 128 bytes must fit in the stream.
    Bytes tag = Id3Header(900);
    tag.resize(tag.size() + 900, 1);
    Bytes stream = tag;
    const Bytes frames = Frames(0xFB, 0x90, 0x00, 127);
    stream.insert(stream.end(), frames.begin(), frames.end());
    EXPECT_FALSE(Opens(Rmp3(stream)));
    RiffHeaderInfo info;
    EXPECT_FALSE(HeaderOf(Rmp3(stream), &info));

    // A chunk that claims more than the file holds is read as far as the file goes.
    Bytes cut = Rmp3(Frames(0xFB, 0x90, 0x00, 3000));
    cut.resize(cut.size() - 1000);
    ASSERT_TRUE(HeaderOf(cut, &info));
    EXPECT_EQ(info.dataSize, 2000u);

    // A chunk under 128 bytes has no trailer to look for.
    ASSERT_TRUE(HeaderOf(Rmp3(Frames(0xFB, 0x90, 0x00, 100)), &info));
    EXPECT_EQ(info.dataSize, 100u);
    // A "TAG" at the end of a tiny chunk is counted only when the chunk holds it.
    Bytes tiny = Frames(0xFB, 0x90, 0x00, 128);
    std::memcpy(tiny.data(), "TAG", 3);
    tiny[0] = 0;
    EXPECT_FALSE(HeaderOf(Rmp3(tiny), &info)); // zeros then "TAG": no frame sync

    // No frame sync after zeros to the end of the stream.
    EXPECT_FALSE(HeaderOf(Rmp3(Bytes(5000, 0)), &info));
    EXPECT_FALSE(HeaderOf(Rmp3(Bytes{}), &info));
    Bytes noData = Riff("RMP3", Bytes{'L', 'I', 'S', 'T', 0, 0, 0, 0});
    EXPECT_FALSE(HeaderOf(noData, &info));
}

TEST(RiffMpeg, CorruptedMp3BytesDoNotBreakTheReader) {
    const Mp3Fixture& mp3 = StereoMp3();
    Bytes damaged = mp3.bytes;
    std::uint32_t x = 12345;
    for (std::size_t i = 3000; i < damaged.size(); i += 97) {
        x = x * 1103515245u + 12345u;
        damaged[i] = static_cast<std::uint8_t>(x >> 16);
    }
    MemoryFile file(damaged);
    CSoundDecoder decoder;
    ASSERT_TRUE(decoder.OpenFile(file.Name(), &file.callbacks, nullptr));
    const Bytes pcm = DecodeAll(decoder);
    EXPECT_LE(pcm.size(), mp3.pcm.size() + 4608);
    for (std::size_t size : {64u, 500u, 2000u, 9000u}) {
        MemoryFile cut(Bytes(mp3.bytes.begin(), mp3.bytes.begin() + static_cast<std::ptrdiff_t>(size)));
        CSoundDecoder d;
        ASSERT_TRUE(d.OpenFile(cut.Name(), &cut.callbacks, nullptr)) << size;
        EXPECT_LT(DecodeAll(d).size(), size * 60) << size;
    }
}

} // namespace
