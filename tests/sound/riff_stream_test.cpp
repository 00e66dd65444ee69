// The RIFF/MPEG row: WAVE files from sox, MP3 from lame (bare, tagged, in WAVE
// and in RMP3), header limits and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sound/decode/riff_sound_stream.h"
#include "sound/decode/sound_decoder.h"
#include "tests/sound/sound_test_files.h"

namespace {

using namespace soundtest;

// The output command names no encoding or width, so the raw samples keep those of the input and a
// 24-bit WAVE can be compared byte for byte. A failed sox run only records a failure, and the read
// of the raw file still follows.
Bytes SoxRaw(const std::string& path) {
    EXPECT_TRUE(RunTool("sox " + path + " -t raw " + path + ".raw"));
    return ReadFile(path + ".raw");
}

// The WAVE's chunks after the 12-byte RIFF header.
Bytes ChunksOf(const Bytes& wave) {
    // The input must hold at least the 12 bytes of "RIFF", size and form. What is left can be
    // wrapped again under another form, as the "AVI " case does.
    return Bytes(wave.begin() + 12, wave.end());
}

// Finds a chunk of a sox WAVE: its data bytes.
Bytes ChunkData(const Bytes& wave, const char* id) {
    // Starts behind the 12-byte RIFF header and needs a whole 8-byte chunk header at each step, so
    // a few stray bytes at the end finish the walk instead of being read as a chunk.
    std::size_t o = 12;
    while (o + 8 <= wave.size()) {
        const std::uint32_t size = wave[o + 4] | (wave[o + 5] << 8) | (wave[o + 6] << 16) | (wave[o + 7] << 24);
        if (std::memcmp(wave.data() + o, id, 4) == 0)
            return Bytes(wave.begin() + static_cast<std::ptrdiff_t>(o + 8),
                         wave.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(o + 8 + size, wave.size())));
        // An odd chunk is followed by one padding byte: one of 3 bytes at offset 12 puts the next
        // header at 12 + 8 + 3 + 1 = 24. This helper therefore suits files written with padding,
        // not those the tests build without it.
        o += 8 + size + (size & 1);
    }
    ADD_FAILURE() << "no chunk " << id;
    return {};
}

// Runs the header parser alone through the memory callbacks, which lets a test check the data
// range and source format without decoding. The result is false for a refused header, and info
// should then not be relied on.
bool HeaderOf(const Bytes& bytes, RiffHeaderInfo* info) {
    MemoryFile file(bytes);
    void* h = file.callbacks.Open(file.Name(), 0, 0, 0);
    return ReadRiffHeader(file.callbacks, h, info);
}

// A refused file records a test failure and returns no bytes, with length and format left as the
// caller had them. Use Opens where a refusal is the expected result.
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

// Reports a refusal as a plain false, without a test failure. The file is declared before the
// decoder here and in the other tests, so the decoder is destroyed first, while the callbacks it
// was given still exist.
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
        // "-t wavpcm" makes sox write the plain PCM tag even for the six-channel case, which it
        // would otherwise write as extensible and the reader would refuse. Samples of 8 bits are
        // unsigned in a WAVE, the wider ones signed.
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
        // 3333 is no multiple of the 4, 6 and 12-byte frames used here, so the output must stay
        // whole even when the requested size would split a frame.
        const Bytes pcm = DecodeAll(decoder, 3333);
        EXPECT_EQ(pcm.size(), raw.size()) << name;
        EXPECT_TRUE(pcm == raw) << name;

        // A seek lands on the frame of that time.
        EXPECT_EQ(decoder.Seek(100), 1u);
        Bytes part(64);
        std::uint64_t done = 0;
        ASSERT_TRUE(decoder.Read(part.data(), part.size(), &done));
        // The frame at 100 ms is a tenth of the rate, rounded down: 44100 Hz stereo at 16 bits
        // gives 4410 * 4 = byte 17640, and 11025 Hz gives frame 1102 rather than 1102.5.
        const std::size_t at = std::size_t(c.rate) / 10 * f.nBlockAlign;
        EXPECT_TRUE(std::equal(part.begin(), part.end(), raw.begin() + static_cast<std::ptrdiff_t>(at))) << name;
    }
}

TEST(RiffWave, ExtensibleFormatIsRefused) {
    // sox writes WAVE_FORMAT_EXTENSIBLE for more than two channels unless asked for plain PCM.
    const std::string path = SoxSine("ext.wav", "-r 8000 -c 6 -b 16", 0.1);
    const Bytes wave = ReadFile(path);
    // 0xFE is the low byte of the extensible tag 0xFFFE, stored little-endian. Without this check
    // a sox that wrote another tag would leave the refusal below unexplained.
    ASSERT_EQ(ChunkData(wave, "fmt ")[0], 0xFE);
    CSoundDecoder decoder;
    EXPECT_FALSE(decoder.OpenFile(EnginePath(path).c_str(), nullptr, nullptr));
}

TEST(RiffWave, OddChunkBeforeDataIsWalkedWithoutPadding) {
    const Bytes wave = ReadFile(SoxSine("odd.wav", "-r 8000 -c 1 -b 16", 0.1));
    const Bytes fmt = ChunkData(wave, "fmt ");
    const Bytes data = ChunkData(wave, "data");
    Bytes chunks;
    // With a 16-byte format chunk, "junk" starts at 36 and its 3 bytes end at 47, so the "data"
    // header sits at an odd offset. A reader that always skipped a padding byte would look at 48
    // and miss it.
    AppendChunk(chunks, "fmt ", fmt);
    AppendChunk(chunks, "junk", Bytes{1, 2, 3}); // no padding byte follows
    AppendChunk(chunks, "data", data);
    std::uint32_t length = 0;
    EXPECT_EQ(DecodeMemory(Riff("WAVE", chunks), &length), data);
    // 0.1 s at 8000 Hz is 800 frames, which is 100 ms.
    EXPECT_EQ(length, 100u);

    // A file written with the padding byte that RIFF asks for after an odd
    // chunk (a "LIST" of odd size, say) is found all the same.
    for (const bool oddFmt : {false, true}) {
        SCOPED_TRACE(oddFmt ? "odd chunk before fmt" : "odd chunk between fmt and data");
        Bytes padded;
        if (oddFmt) {
            AppendChunk(padded, "LIST", Bytes{'I', 'N', 'F', 'O', 'x'});
            padded.push_back(0);
        }
        AppendChunk(padded, "fmt ", fmt);
        if (!oddFmt) {
            AppendChunk(padded, "LIST", Bytes{'I', 'N', 'F', 'O', 'x'});
            padded.push_back(0);
        }
        AppendChunk(padded, "data", data);
        // DecodeMemory leaves length alone when the file is refused, so the 100 of the previous
        // decode has to be cleared or it would satisfy the check below.
        length = 0;
        EXPECT_EQ(DecodeMemory(Riff("WAVE", padded), &length), data);
        EXPECT_EQ(length, 100u);
    }
}

TEST(RiffWave, ChunksBeyondTheFirst1024BytesAreRefused) {
    const Bytes wave = ReadFile(SoxSine("far.wav", "-r 8000 -c 1 -b 16", 0.1));
    const Bytes fmt = PcmFmt(1, 8000, 16);
    const Bytes data = ChunkData(wave, "data");
    // "fmt " starts at 20 + filler; its 16 bytes and the "data" header must end by byte 1024.
    const std::pair<std::size_t, bool> cases[] = {{960, true}, {972, true}, {973, false}, {990, false}, {1100, false}};
    // The limit follows from the sizes. With a filler of 972, "fmt " starts at 992, its 16 bytes
    // end at 1016 and the "data" header ends at exactly 1024, so the file opens. One more byte of
    // filler ends that header at 1025, and it is refused.
    for (const auto& [filler, opens] : cases) {
        Bytes chunks;
        AppendChunk(chunks, "junk", Bytes(filler, 7));
        AppendChunk(chunks, "fmt ", fmt);
        AppendChunk(chunks, "data", data);
        EXPECT_EQ(Opens(Riff("WAVE", chunks)), opens) << filler;
    }
    // Here the format is within reach, but the "data" header starts at 12 + 24 + 1108 = 1144.
    // Finding the format early does not extend the range that is searched.
    Bytes late;
    AppendChunk(late, "fmt ", fmt);
    AppendChunk(late, "junk", Bytes(1100, 7));
    AppendChunk(late, "data", data);
    EXPECT_FALSE(Opens(Riff("WAVE", late)));
}

TEST(RiffWave, DamagedHeadersAreRefused) {
    const Bytes data(800, 0x40);
    // Puts the given format in front of the same 800 data bytes each time, so a refusal can only
    // come from the format.
    auto wave = [&](Bytes fmt) {
        Bytes chunks;
        AppendChunk(chunks, "fmt ", fmt);
        AppendChunk(chunks, "data", data);
        return Riff("WAVE", chunks);
    };
    Bytes noChannels = PcmFmt(1, 8000, 16), noRate = noChannels, noAlign = noChannels, floats = noChannels;
    // Offsets in the format chunk: the tag is at 0, the channels at 2, the rate at 4 and the block
    // align at 12, all little-endian. One channel and a block align of 2 fit in their low bytes,
    // so clearing one byte makes the field zero, while the rate of 8000 needs all four cleared.
    // Tag 3 is floating point.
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
    // Only the 2-byte format tag is present and no chunk follows, so the file ends before the
    // channels and the rate can be read.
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
    // The control case: the same builder with an unchanged format opens, which ties the refusals
    // above to the fields that were changed.
    EXPECT_TRUE(Opens(wave(PcmFmt(1, 8000, 16))));
}

TEST(RiffWave, ByteRateComesFromTheFrameLayout) {
    // A wrong byte rate in the file would size the buffers and the length.
    for (std::uint32_t claimed : {0u, 1u, 0xFFFFFFFFu}) {
        Bytes fmt = PcmFmt(2, 8000, 16);
        // Overwrites the byte rate at offset 8 of the format, low byte first.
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
    // Half a second is 4000 frames, or 16000 bytes, so 14999 remain. That is 3749 whole frames and
    // 3 bytes, and only the 14996 bytes of whole frames are expected back. An odd cut is needed to
    // leave such a partial frame.
    file.resize(file.size() - 1001); // the chunk claims 1001 bytes more than remain
    std::uint32_t length = 0;
    const Bytes pcm = DecodeMemory(file, &length);
    EXPECT_EQ(pcm.size(), (data.size() - 1001) / 4 * 4);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), data.begin()));
    // The length must come from the bytes present, not from the claimed size: 14996 bytes at 32000
    // a second are about 468 ms.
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
    // The 3000 bytes after the data differ from the samples, so reading past the end of the chunk
    // would show both in the size and in the content.
    AppendChunk(chunks, "LIST", Bytes(3000, 0x20));
    std::uint32_t length = 0;
    const Bytes pcm = DecodeMemory(Riff("WAVE", chunks), &length);
    EXPECT_EQ(pcm, Bytes(100, 0x90));
    // 100 bytes at 8000 a second last 12.5 ms, and the length is rounded down.
    EXPECT_EQ(length, 12u);
}

// lame's MP3 and libmpg123's decode of it, made once.
struct Mp3Fixture {
    std::string path;
    Bytes bytes;
    Bytes pcm;
};

// The static local is built on the first call and kept for the rest of the run, so lame and the
// reference decode run once. The tests share it through a const reference and copy its bytes
// before damaging them.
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
    // Guards the fixture: an empty or very short reference would make the comparisons below say
    // little.
    ASSERT_GT(mp3.pcm.size(), 200000u);
    RiffHeaderInfo info;
    ASSERT_TRUE(HeaderOf(mp3.bytes, &info));
    EXPECT_EQ(info.source.format.wFormatTag, WAVE_FORMAT_MPEGLAYER3);
    EXPECT_EQ(info.source.format.nChannels, 2);
    EXPECT_EQ(info.source.format.nSamplesPerSec, 44100u);
    // 128 kbit/s divided by 8 is 16000 bytes a second. The same figure turns a byte count into a
    // length for a stream without a table.
    EXPECT_EQ(info.source.format.nAvgBytesPerSec, 16000u);
    EXPECT_EQ(info.source.format.cbSize, 12);
    // A bare stream has no container, so the data starts at byte 0 and covers the whole file, the
    // Info frame included.
    EXPECT_EQ(info.dataStart, 0u);
    EXPECT_EQ(info.dataSize, mp3.bytes.size());
    EXPECT_TRUE(SameWaveFormat(info.wanted, MakePcmFormat(2, 44100, 16)));

    CSoundDecoder decoder;
    std::uint32_t length = 0;
    ASSERT_TRUE(decoder.OpenFile(EnginePath(mp3.path).c_str(), nullptr, &length));
    EXPECT_TRUE(SameWaveFormat(decoder.GetFormat(), MakePcmFormat(2, 44100, 16)));
    // lame's Info header counts the frames: the length is theirs.
    ASSERT_EQ(std::memcmp(mp3.bytes.data() + 36, "Info", 4), 0);
    EXPECT_EQ(length, mp3.pcm.size() / 4 * 1000 / 44100);
    const Bytes pcm = DecodeAll(decoder, 10000);
    EXPECT_EQ(pcm.size(), mp3.pcm.size());
    EXPECT_TRUE(pcm == mp3.pcm);

    // A seek resumes decoding near that time; the audio goes on to the end.
    EXPECT_EQ(decoder.Seek(1000), 1u);
    const Bytes rest = DecodeAll(decoder, 10000);
    // Only bounds are checked, because a seek lands near the time and not on an exact sample.
    // 50000 bytes are about 0.28 s of audio, and staying under half of the full decode shows that
    // playing did not start over from the beginning.
    EXPECT_GT(rest.size(), 50000u);
    EXPECT_LT(rest.size(), mp3.pcm.size() / 2);
}

TEST(RiffMpeg, Id3v1TrailerIsNotPlayed) {
    const std::string path = LameMp3("tagged.mp3", "-r 44100 -c 2 -b 16", "-b 128 -m s --id3v1-only --tt Title");
    const Bytes bytes = ReadFile(path);
    // An ID3v1 tag is the last 128 bytes of a file and begins with "TAG". Checking it here makes
    // sure that lame really wrote one, as otherwise the size check below would be testing nothing.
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
    // 192 kbit/s divided by 8. The rate is that of the layer II frame, although the format tag is
    // the one for layer III.
    EXPECT_EQ(info.source.format.nAvgBytesPerSec, 24000u);
    const Bytes pcm = DecodeMemory(bytes);
    const Bytes expect = Mpg123Decode(mp2);
    EXPECT_GT(expect.size(), 150000u);
    EXPECT_TRUE(pcm == expect);
}

// Builds an 18-byte wave format followed by the 12 extra bytes of an MP3 format. extraSize changes
// only the count that is claimed; the bytes written stay 12, so a larger value claims more than
// the chunk holds. The block size 417 is 144 * 128000 / 44100, rounded down.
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
    // A claim of 30 extra bytes runs past the 30-byte chunk, which has 12 left after the fixed
    // part. The reader is expected to cut the claim to those 12 and still play the file.
    for (std::uint16_t extra : {12, 30}) {
        Bytes chunks;
        AppendChunk(chunks, "fmt ", Layer3Fmt(2, 44100, 16000, extra));
        AppendChunk(chunks, "fact", Bytes{0, 0, 1, 0});
        AppendChunk(chunks, "data", mp3.bytes);
        const Bytes wave = Riff("WAVE", chunks);
        RiffHeaderInfo info;
        ASSERT_TRUE(HeaderOf(wave, &info));
        EXPECT_EQ(info.source.format.cbSize, 12);
        // The RIFF header, the format chunk with its header, the "fact" chunk with its header and
        // the "data" header add up to 70.
        EXPECT_EQ(info.dataStart, 12u + 8 + 30 + 8 + 4 + 8);
        WAVEFORMATEX format{};
        EXPECT_EQ(DecodeMemory(wave, nullptr, &format), mp3.pcm);
        EXPECT_TRUE(SameWaveFormat(format, MakePcmFormat(2, 44100, 16)));
    }
    // A layer-3 format without a byte rate takes it from the first frame.
    Bytes chunks;
    AppendChunk(chunks, "fmt ", Layer3Fmt(2, 44100, 0));
    AppendChunk(chunks, "data", mp3.bytes);
    std::uint32_t length = 0;
    EXPECT_EQ(DecodeMemory(Riff("WAVE", chunks), &length), mp3.pcm);
    EXPECT_EQ(length, mp3.pcm.size() / 4 * 1000 / 44100); // lame's Info header counts the frames
}

// The size is stored in four bytes of 7 bits each, so no byte has its top bit set: 3000 is 23 *
// 128 + 56 and becomes 00 00 17 38 in hex. It does not count this 10-byte header, so callers
// append the body themselves.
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

// The stream sits in a "data" chunk with no format chunk before it, so the format has to come from
// the MPEG frames. Its first byte is at 12 + 8 = 20. The bytes in after follow the data chunk and
// must not be taken for audio.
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
    // The 700 zeros lie outside this tag, whose size is 0. Skipping by the tag size alone would
    // stop at byte 10, so the zeros have to be passed over as well.
    Bytes emptyTag = Id3Header(0);
    emptyTag.resize(emptyTag.size() + 700, 0);
    Bytes bigTag = Id3Header(3000);
    bigTag.resize(bigTag.size() + 3000, 0x41);
    // Flag 0x10 in version 4 announces a 10-byte footer that the size of 100 leaves out, so 110
    // bytes follow the header and the tag takes 120 in all. Ignoring the flag would end the skip
    // on 0x42 bytes, which are neither padding nor a frame.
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
        // The well-formed chunk behind the stream shows that the data size comes from the "data"
        // chunk and not from the end of the file.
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
    // The filler holds no 0xFF byte, so the header at the start is the only frame sync in the
    // buffer.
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
    // The second byte selects the layer, the high half of the third the bit rate, its bits 2 and 3
    // the sample rate, and the top two bits of the fourth the channel mode. For 0x90 that is index
    // 9, 128 kbit/s, and index 0, 44100 Hz. The expected block size is 144 * bit rate / sample
    // rate, rounded down, for each layer: 448000 at 44100 gives 1462 for layer I.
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
        // An assertion rather than an expectation, so that the fields of info are not examined
        // when the parser's answer differs from the expected one.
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
        // The same 12 extra bytes that Layer3Fmt writes, in the same order. Only the block size
        // depends on the frame header.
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
    // 127 bytes after the 910-byte tag are one short of the 128 required, which puts this case
    // right at the limit.
    const Bytes frames = Frames(0xFB, 0x90, 0x00, 127);
    stream.insert(stream.end(), frames.begin(), frames.end());
    EXPECT_FALSE(Opens(Rmp3(stream)));
    RiffHeaderInfo info;
    EXPECT_FALSE(HeaderOf(Rmp3(stream), &info));

    // A chunk that claims more than the file holds is read as far as the file goes.
    Bytes cut = Rmp3(Frames(0xFB, 0x90, 0x00, 3000));
    // The file shrinks from 3020 to 2020 bytes while the chunk still claims 3000. With the data
    // starting at 20, 2000 bytes are left to count.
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
    // A fixed seed makes the damage the same on every run, so a failure can be repeated.
    std::uint32_t x = 12345;
    // The first 3000 bytes stay intact, so the stream still opens with its real format and only
    // later frames are hit.
    for (std::size_t i = 3000; i < damaged.size(); i += 97) {
        x = x * 1103515245u + 12345u;
        damaged[i] = static_cast<std::uint8_t>(x >> 16);
    }
    MemoryFile file(damaged);
    CSoundDecoder decoder;
    ASSERT_TRUE(decoder.OpenFile(file.Name(), &file.callbacks, nullptr));
    const Bytes pcm = DecodeAll(decoder);
    // 4608 bytes are one frame of 1152 samples in 16-bit stereo, the most by which the damaged
    // stream may exceed the intact decode.
    EXPECT_LE(pcm.size(), mp3.pcm.size() + 4608);
    for (std::size_t size : {64u, 500u, 2000u, 9000u}) {
        MemoryFile cut(Bytes(mp3.bytes.begin(), mp3.bytes.begin() + static_cast<std::ptrdiff_t>(size)));
        CSoundDecoder d;
        ASSERT_TRUE(d.OpenFile(cut.Name(), &cut.callbacks, nullptr)) << size;
        // A loose bound that shows the output stays in proportion to the input. At 128 kbit/s a
        // frame of about 417 bytes decodes to 4608, roughly 11 times its size, so a factor of 60
        // leaves ample room.
        EXPECT_LT(DecodeAll(d).size(), size * 60) << size;
    }
}

// Variable-rate streams: lame's Xing table, a VBRI table built over lame's
// frames, and tables that do not hold.

const Mp3Fixture& VbrMp3() {
    static const Mp3Fixture f = [] {
        Mp3Fixture m;
        m.path = LameMp3("vbr.mp3", "-r 44100 -c 2 -b 16", "-V 2", 3.082);
        m.bytes = ReadFile(m.path);
        m.pcm = Mpg123Decode(m.path);
        return m;
    }();
    return f;
}

// Overwrites four bytes in place, high byte first, as the Xing and VBRI headers store their
// numbers. The chunk fields of a WAVE go the other way round. The buffer must already reach at +
// 4.
void Put32BE(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

void Put16BE(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

// The offsets and sizes of the MPEG-1 layer III frames of a stream.
std::vector<std::pair<std::size_t, std::size_t>> Layer3Frames(const Bytes& stream) {
    static const int kbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int rates[4] = {44100, 48000, 32000, 0};
    std::vector<std::pair<std::size_t, std::size_t>> frames;
    std::size_t at = 0;
    while (at + 4 <= stream.size() && stream[at] == 0xFF && (stream[at + 1] & 0xFE) == 0xFA) {
        // 144000 * kbit/s / rate, rounded down, plus the padding bit: 128 kbit/s at 44100 Hz gives
        // 417 bytes, or 418 with padding.
        const std::size_t size =
            static_cast<std::size_t>(144000 * kbps[stream[at + 2] >> 4] / rates[(stream[at + 2] >> 2) & 3]) +
            ((stream[at + 2] >> 1) & 1);
        // The unusable bit rate indexes 0 and 15 are zero in the table and give a size of 0 or 1.
        // Stopping here keeps the walk from standing still.
        if (size < 4)
            break;
        frames.emplace_back(at, size);
        at += size;
    }
    return frames;
}

// The defaults describe a table that holds. The two claimed counts change only what the header
// says, not the entries that are written, which is how the damaged cases get a header that
// disagrees with its table.
struct VbriOptions {
    std::uint32_t framesPerEntry = 2;
    std::uint32_t scale = 1;
    std::uint32_t entryBytes = 2;
    std::int64_t claimedFrames = -1; // the real count when negative
    std::int64_t claimedEntries = -1;
};

// lame's stream with its Xing frame turned into a VBRI frame: the same frame
// header, the VBRI header at byte 36 and a table of the bytes of each run of
// audio frames.
Bytes VbriStream(const Bytes& lame, const VbriOptions& o = {}) {
    const auto frames = Layer3Frames(lame);
    EXPECT_GT(frames.size(), 10u);
    // The new frame has the size and the 4-byte header of the Xing frame it replaces, so the audio
    // frames keep their offsets and the total stream size stays equal to lame.size().
    Bytes tag(frames[0].second, 0);
    std::copy(lame.begin(), lame.begin() + 4, tag.begin());
    const std::size_t audioFrames = frames.size() - 1;
    std::vector<std::uint32_t> entries;
    // Starts at 1 because frame 0 is the tag and not audio. The last run may hold fewer frames
    // than the others.
    for (std::size_t i = 1; i < frames.size(); i += o.framesPerEntry) {
        std::size_t bytes = 0;
        for (std::size_t k = i; k < std::min(frames.size(), i + o.framesPerEntry); ++k)
            bytes += frames[k].second;
        // The division drops the remainder: four frames of 522 bytes are 2088, stored as 130 at a
        // scale of 16, which loses 8 bytes. Seek positions taken from a scaled table are therefore
        // slightly early.
        entries.push_back(static_cast<std::uint32_t>(bytes / o.scale));
    }
    std::memcpy(tag.data() + 36, "VBRI", 4);
    Put16BE(tag, 40, 1);
    Put16BE(tag, 42, 576);
    Put16BE(tag, 44, 75);
    Put32BE(tag, 46, static_cast<std::uint32_t>(lame.size()));
    Put32BE(tag, 50, static_cast<std::uint32_t>(o.claimedFrames < 0 ? audioFrames : o.claimedFrames));
    Put16BE(tag, 54, static_cast<std::uint32_t>(o.claimedEntries < 0 ? entries.size() : o.claimedEntries));
    Put16BE(tag, 56, o.scale);
    Put16BE(tag, 58, o.entryBytes);
    Put16BE(tag, 60, o.framesPerEntry);
    // The VBRI header takes 26 bytes from byte 36, so the table begins at 62.
    std::size_t at = 62;
    for (std::uint32_t e : entries) {
        EXPECT_TRUE(o.entryBytes > 4 || (std::uint64_t{e} >> (8 * o.entryBytes)) == 0) << "an entry does not fit";
        // Entries wider than four bytes are left as zeros, since that case only tests the refusal
        // of the width. The position still advances, so the space taken is checked as for any
        // other table.
        for (std::uint32_t b = 0; b < o.entryBytes && o.entryBytes <= 4; ++b)
            tag[at + b] = static_cast<std::uint8_t>(e >> (8 * (o.entryBytes - 1 - b)));
        at += o.entryBytes;
    }
    EXPECT_LE(at, tag.size()) << "the table does not fit its frame";
    Bytes stream = tag;
    stream.insert(stream.end(), lame.begin() + static_cast<std::ptrdiff_t>(frames[1].first), lame.end());
    return stream;
}

// The time in the reference decode (16-bit stereo at 44100 Hz) where the
// decode after a seek to `ms` starts, or -1. The first frames after a seek
// miss the decoder's history, so it is matched from its fourth frame on.
double LandedMs(CSoundDecoder& decoder, std::uint32_t ms, const Bytes& reference) {
    // 1152 samples of two 16-bit channels, 4608 bytes. Five such frames, about 131 ms, must remain
    // after the seek, or the result is -1. The tests seek no earlier than 300 ms with a tolerance
    // of 40, so a -1 can never pass for a landing.
    constexpr std::size_t kFrameBytes = 1152 * 4;
    if (!decoder.Seek(ms))
        return -1;
    Bytes after(kFrameBytes * 5);
    std::uint64_t got = 0;
    // Gathers the five frames over as many reads as it takes. done starts at 1 so that the loop is
    // entered, and a read that gives 0 bytes ends it.
    for (std::uint64_t done = 1; got < after.size() && done != 0; got += done)
        if (!decoder.Read(after.data() + got, after.size() - got, &done))
            break;
    if (got < after.size())
        return -1;
    const auto needle = after.begin() + 3 * kFrameBytes;
    // Tries each sample position and takes the first match, so the reference must not hold the
    // same 1152 samples twice. A match at sample 47556, less the three skipped frames of 3456
    // samples, means that the seek landed at sample 44100, or 1000 ms.
    for (std::size_t at = 0; at + kFrameBytes <= reference.size(); at += 4)
        if (std::equal(needle, needle + kFrameBytes, reference.begin() + static_cast<std::ptrdiff_t>(at)))
            return (static_cast<double>(at / 4) - 3 * 1152) * 1000.0 / 44100.0;
    return -1;
}

// ffprobe's length of a file in ms, or -1.
double FfprobeMs(const std::string& path) {
    // The tool's output goes into a file beside the input and is read back from there. -1 stands
    // for a failed run only; text without a number gives 0.
    const std::string out = path + ".duration";
    if (!RunTool("ffprobe -v error -show_entries format=duration -of csv=p=0 " + path + " > " + out))
        return -1;
    const Bytes text = ReadFile(out);
    return std::atof(std::string(text.begin(), text.end()).c_str()) * 1000.0;
}

TEST(RiffMpegTable, XingTableGivesTheLengthAndTheSeeksOfAVariableRate) {
    const Mp3Fixture& mp3 = VbrMp3();
    ASSERT_EQ(std::memcmp(mp3.bytes.data() + 36, "Xing", 4), 0);
    const std::uint64_t samples = mp3.pcm.size() / 4;
    // The reference must consist of whole frames, because the length expected below is the frame
    // count of the table times 1152.
    ASSERT_EQ(samples % 1152, 0u);
    // An independent reading of the same file, which confirms the reference length before the
    // decoder is measured against it.
    EXPECT_NEAR(FfprobeMs(mp3.path), samples * 1000.0 / 44100, 0.5);
    Bytes wave;
    AppendChunk(wave, "fmt ", Layer3Fmt(2, 44100, 16000));
    AppendChunk(wave, "data", mp3.bytes);
    // The same stream bare, in RMP3 and in a WAVE. Table offsets count from the start of the
    // stream, so a reader that forgot where the data chunk starts would seek wrongly in the last
    // two.
    for (const Bytes& file : {mp3.bytes, Rmp3(mp3.bytes), Riff("WAVE", wave)}) {
        MemoryFile memory(file);
        CSoundDecoder decoder;
        std::uint32_t length = 0;
        ASSERT_TRUE(decoder.OpenFile(memory.Name(), &memory.callbacks, &length));
        EXPECT_EQ(length, samples * 1000 / 44100);
        EXPECT_TRUE(DecodeAll(decoder) == mp3.pcm);
        for (std::uint32_t ms : {300u, 1000u, 1700u, 2400u, 2900u}) {
            const double landed = LandedMs(decoder, ms, mp3.pcm);
            // A frame lasts 1152 / 44100 s, about 26 ms, so the tolerance is roughly one and a
            // half frames.
            EXPECT_NEAR(landed, ms, 40.0) << ms;
        }
    }
}

TEST(RiffMpegTable, VbriTableGivesTheLengthAndTheSeeksAndItsFrameIsNotPlayed) {
    const Mp3Fixture& mp3 = VbrMp3();
    const Bytes stream = VbriStream(mp3.bytes);
    const std::string path = Temp("vbri.mp3");
    // Only ffprobe needs the stream on disk; the decoder reads it from memory.
    WriteFile(path, stream);
    const std::uint64_t samples = mp3.pcm.size() / 4;
    // ffprobe reads the same count from the VBRI header.
    EXPECT_NEAR(FfprobeMs(path), samples * 1000.0 / 44100, 0.5);
    MemoryFile memory(stream);
    CSoundDecoder decoder;
    std::uint32_t length = 0;
    ASSERT_TRUE(decoder.OpenFile(memory.Name(), &memory.callbacks, &length));
    EXPECT_EQ(length, samples * 1000 / 44100);
    // Had the VBRI frame been decoded as audio, the output would hold 1152 samples too many.
    EXPECT_TRUE(DecodeAll(decoder) == mp3.pcm);
    for (std::uint32_t ms : {300u, 1000u, 1700u, 2400u, 2900u}) {
        const double landed = LandedMs(decoder, ms, mp3.pcm);
        EXPECT_NEAR(landed, ms, 40.0) << ms;
    }
}

TEST(RiffMpegTable, VbriEntriesOfEveryWidthAndScale) {
    const Mp3Fixture& mp3 = VbrMp3();
    const std::uint64_t samples = mp3.pcm.size() / 4;
    struct Case {
        std::uint32_t framesPerEntry, scale, entryBytes;
    };
    for (const Case& c : {Case{1, 1, 2}, Case{3, 1, 3}, Case{4, 16, 1}, Case{4, 1, 4}}) {
        // Packs the case into one number for the failure message: 4 frames, scale 16 and 1 byte
        // show as 400 + 160 + 1 = 561.
        SCOPED_TRACE(c.framesPerEntry * 100 + c.scale * 10 + c.entryBytes);
        VbriOptions o;
        o.framesPerEntry = c.framesPerEntry;
        o.scale = c.scale;
        o.entryBytes = c.entryBytes;
        MemoryFile memory(VbriStream(mp3.bytes, o));
        CSoundDecoder decoder;
        std::uint32_t length = 0;
        ASSERT_TRUE(decoder.OpenFile(memory.Name(), &memory.callbacks, &length));
        EXPECT_EQ(length, samples * 1000 / 44100);
        for (std::uint32_t ms : {800u, 2100u})
            EXPECT_NEAR(LandedMs(decoder, ms, mp3.pcm), ms, 40.0) << ms;
    }
}

TEST(RiffMpegTable, WithoutATableTheFirstFrameGivesTheRate) {
    const std::string path = LameMp3("untagged.mp3", "-r 44100 -c 2 -b 16", "-b 128 -m s -t");
    const Bytes bytes = ReadFile(path);
    // Confirms that "-t" kept lame from writing its tag. With one present, the length would come
    // from the frame count and not from the byte rate.
    ASSERT_NE(std::memcmp(bytes.data() + 36, "Info", 4), 0);
    std::uint32_t length = 0;
    EXPECT_EQ(DecodeMemory(bytes, &length), Mpg123Decode(path));
    EXPECT_EQ(length, bytes.size() * 1000 / 16000);
}

TEST(RiffMpegTable, DamagedTablesFallBackToWhatStillHolds) {
    const Mp3Fixture& mp3 = VbrMp3();
    const std::uint32_t tableLength = static_cast<std::uint32_t>(mp3.pcm.size() / 4 * 1000 / 44100);
    struct Case {
        const char* what;
        Bytes file;
        std::uint32_t length;
        bool playsTheStream;
    };
    std::vector<Case> cases;
    Bytes absurd = mp3.bytes;
    // From byte 36 a Xing header holds its name, the flags at 40, the frame count at 44, the byte
    // count at 48 and the table of contents at 52. The cases below each damage one of these
    // fields.
    Put32BE(absurd, 44, 0x00FFFFFF);
    // Without a table that holds, the frame headers measure the stream, the
    // Xing frame with it.
    const std::uint32_t scanned = static_cast<std::uint32_t>((mp3.pcm.size() / 4 + 1152) * 1000 / 44100);
    cases.push_back({"more Xing frames than the bytes hold", absurd, scanned, true});
    Bytes none = mp3.bytes;
    Put32BE(none, 44, 0);
    cases.push_back({"no Xing frames", none, scanned, true});
    Bytes backwards = mp3.bytes;
    // Clears entry 50 of the table of contents, so the positions no longer rise. The frame count
    // is untouched, and the length must still come from it.
    backwards[52 + 50] = 0;
    cases.push_back({"a table of contents that goes back", backwards, tableLength, true});
    Bytes bigBytes = mp3.bytes;
    Put32BE(bigBytes, 48, 0xFFFFFFF0);
    cases.push_back({"more Xing bytes than the stream", bigBytes, tableLength, true});
    // 100 bytes keep the first frame header but not the whole table. At 16000 bytes a second they
    // last 6.25 ms, which gives the expected 6.
    cases.push_back({"a Xing header cut short", Bytes(mp3.bytes.begin(), mp3.bytes.begin() + 100), 6, false});
    VbriOptions wide;
    // The entries cannot be used at this width, but the frame count before them still holds and
    // gives the length.
    wide.entryBytes = 5;
    cases.push_back({"VBRI entries of five bytes", VbriStream(mp3.bytes, wide), tableLength, true});
    VbriOptions many;
    many.claimedEntries = 60000;
    cases.push_back({"a VBRI table beyond the stream", VbriStream(mp3.bytes, many), tableLength, true});
    VbriOptions frames;
    frames.claimedFrames = 0x7FFFFFFF;
    cases.push_back({"more VBRI frames than the bytes hold", VbriStream(mp3.bytes, frames), 0, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryFile memory(c.file);
        CSoundDecoder decoder;
        std::uint32_t length = 0;
        ASSERT_TRUE(decoder.OpenFile(memory.Name(), &memory.callbacks, &length));
        // A length of 0 in a case means that no particular value is expected, as for the absurd
        // VBRI frame count.
        if (c.length != 0) {
            EXPECT_EQ(length, c.length);
        }
        // This decode has to come before the seeks, since it is compared with the whole reference
        // from its start.
        const Bytes pcm = DecodeAll(decoder);
        if (c.playsTheStream) {
            EXPECT_TRUE(pcm == mp3.pcm);
        }
        // A seek anywhere reads on from inside the stream.
        for (std::uint32_t ms : {0u, length / 2, length})
            EXPECT_EQ(decoder.Seek(ms), 1u);
        // Reads on from the last seek, the one to the reported length. Whatever position a damaged
        // table yields, at most the full stream and one more frame may come out.
        EXPECT_LE(DecodeAll(decoder).size(), mp3.pcm.size() + 4608);
    }
}

// A variable rate without any table, as lame writes it with -t: the frame
// headers give the length and the seek points.
TEST(RiffMpegTable, WithoutATableAVariableRateIsMeasuredByItsFrameHeaders) {
    const std::string path = LameMp3("vbr-untagged.mp3", "-r 44100 -c 2 -b 16", "-V 2 -t", 3.082);
    const Bytes bytes = ReadFile(path);
    // Both names are ruled out, because either tag would supply a frame count and the scan of the
    // frame headers would go untested.
    ASSERT_NE(std::memcmp(bytes.data() + 36, "Xing", 4), 0);
    ASSERT_NE(std::memcmp(bytes.data() + 36, "Info", 4), 0);
    const Bytes pcm = Mpg123Decode(path);
    const std::uint64_t samples = pcm.size() / 4;
    ASSERT_EQ(samples % 1152, 0u);
    Bytes wave;
    AppendChunk(wave, "fmt ", Layer3Fmt(2, 44100, 16000));
    AppendChunk(wave, "data", bytes);
    for (const Bytes& file : {bytes, Rmp3(bytes), Riff("WAVE", wave)}) {
        MemoryFile memory(file);
        CSoundDecoder decoder;
        std::uint32_t length = 0;
        ASSERT_TRUE(decoder.OpenFile(memory.Name(), &memory.callbacks, &length));
        EXPECT_EQ(length, samples * 1000 / 44100);
        EXPECT_TRUE(DecodeAll(decoder) == pcm);
        for (std::uint32_t ms : {300u, 1000u, 1700u, 2400u, 2900u})
            EXPECT_NEAR(LandedMs(decoder, ms, pcm), ms, 40.0) << ms;
    }
}

// ffmpeg's WAVE of variable-rate MP3 says 0 bytes a second in its format
// chunk: the frames give the rate, and their headers the length.
TEST(RiffMpegTable, FfmpegWaveOfAVariableRateMp3Plays) {
    const std::string source = SoxSine("ffmpeg-vbr.wav", "-r 44100 -c 2 -b 16", 3.082, "sine 300-3000 sine 500");
    const std::string wave = Temp("ffmpeg-vbr-mp3.wav");
    ASSERT_TRUE(RunTool("ffmpeg -hide_banner -loglevel error -y -i " + source + " -c:a libmp3lame -q:a 2 " + wave));
    const Bytes file = ReadFile(wave);
    const Bytes fmt = ChunkData(file, "fmt ");
    ASSERT_GE(fmt.size(), 12u);
    ASSERT_EQ(fmt[0] | fmt[1] << 8, 0x55);
    // The zero byte rate is the point of the fixture. If ffmpeg wrote a real one, the test would
    // pass without reaching the case it is meant for.
    ASSERT_EQ(fmt[8] | fmt[9] << 8 | fmt[10] << 16 | fmt[11] << 24, 0) << "the fixture has a byte rate";
    // The data chunk is saved as a bare MP3, so the reference decode does not depend on any
    // reading of the WAVE around it.
    const std::string mp3 = Temp("ffmpeg-vbr-data.mp3");
    WriteFile(mp3, ChunkData(file, "data"));
    const Bytes pcm = Mpg123Decode(mp3);
    // More than two seconds of 16-bit stereo, which shows that the extracted chunk really held the
    // sound.
    ASSERT_GT(pcm.size(), 44100u * 4 * 2);
    MemoryFile memory(file);
    CSoundDecoder decoder;
    std::uint32_t length = 0;
    ASSERT_TRUE(decoder.OpenFile(memory.Name(), &memory.callbacks, &length));
    EXPECT_EQ(length, pcm.size() / 4 * 1000 / 44100);
    EXPECT_TRUE(DecodeAll(decoder) == pcm);
    for (std::uint32_t ms : {500u, 1500u, 2500u})
        EXPECT_NEAR(LandedMs(decoder, ms, pcm), ms, 40.0) << ms;
}

} // namespace
