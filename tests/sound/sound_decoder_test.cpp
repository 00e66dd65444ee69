// CSoundDecoder: probing the table, caller rows, output formats and conversion on read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sound/decode/ogg_sound_stream.h"
#include "sound/decode/riff_sound_stream.h"
#include "sound/decode/sound_decoder.h"
#include "sound/decode/sound_decoder_table.h"
#include "sound/wbcf/wbcf_row.h"
#include "tests/sound/sound_test_files.h"
#include "tools/wbcf/wbcf_writer.h"

namespace {

using namespace soundtest;

// Filler bytes are 0x11 and `start` overwrites the first of them, so a probe sees only the magic a
// case spells out. `start` must not be longer than `size`, as the copy isn't bounded by it.
Bytes Head(std::initializer_list<std::uint8_t> start, std::size_t size, const char* laterText = nullptr) {
    Bytes b(size, 0x11);
    std::copy(start.begin(), start.end(), b.begin());
    // Later text goes in at offset 20 without its terminator, and only when the head has at least
    // 40 bytes: "OggS" fills bytes 20 to 23. It checks that a probe looks at the start of the head
    // rather than searching it.
    if (laterText != nullptr && size >= 40)
        std::memcpy(b.data() + 20, laterText, std::strlen(laterText));
    return b;
}

// Index of the row that claims the head, or -1.
int ChosenRow(const Bytes& head) {
    // The first row whose probe returns nonzero wins, so the order of the table matters. The row
    // with a null probe ends the loop and is never counted.
    int index = 0;
    for (const SoundDecoderEntry* row = GetSoundDecoderTable(); row->probe != nullptr; ++row, ++index)
        if (row->probe(u"x", head.data(), head.size()) != 0)
            return index;
    return -1;
}

TEST(SoundDecoderTable, HeadsChooseTheirRow) {
    struct Case {
        const char* what;
        Bytes head;
        int row;
    };
    // Heads of 64 and 63 bytes with the same magic pin the smallest size a probe accepts. In the
    // MPEG cases the second byte carries the version in bits 3 and 4: 0xFB has 11 (MPEG-1) and is
    // claimed by row 2, while 0xF3 has 10 and 0xE3 has 00, and no row takes them.
    const Case cases[] = {
        {"Ogg", Head({'O', 'g', 'g', 'S'}, 64), 0},
        {"RIFF", Head({'R', 'I', 'F', 'F'}, 64), 2},
        {"RIFF with OggS later", Head({'R', 'I', 'F', 'F'}, 200, "OggS"), 2},
        {"OggS with RIFF later", Head({'O', 'g', 'g', 'S'}, 200, "RIFF"), 0},
        {"MPEG-1 layer III", Head({0xFF, 0xFB}, 64), 2},
        {"MPEG-1 layer I", Head({0xFF, 0xFF}, 64), 2},
        {"MPEG-1 layer II no CRC", Head({0xFF, 0xFD}, 64), 2},
        {"MPEG-2 layer III", Head({0xFF, 0xF3}, 64), -1},
        {"MPEG-2 layer III CRC", Head({0xFF, 0xF2}, 64), -1},
        {"MPEG-2.5", Head({0xFF, 0xE3}, 64), -1},
        {"ID3 first", Head({0x49, 0x44, 0x33, 3}, 64), -1},
        {"WBCF", Head({'W', 'B', 'C', 'F'}, 64), 1},
        {"63 bytes of WBCF", Head({'W', 'B', 'C', 'F'}, 63), -1},
        {"63 bytes of Ogg", Head({'O', 'g', 'g', 'S'}, 63), -1},
        {"63 bytes of RIFF", Head({'R', 'I', 'F', 'F'}, 63), -1},
        {"63 bytes of MPEG", Head({0xFF, 0xFB}, 63), -1},
        {"zeros", Head({}, 1024), -1},
        {"riff lower case", Head({'r', 'i', 'f', 'f'}, 64), -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChosenRow(c.head), c.row) << c.what;
    // A size of 100 passes the length limit, so here the null pointer alone has to make the probe
    // answer 0.
    EXPECT_EQ(RiffProbe(u"x", nullptr, 100), 0u);
    EXPECT_EQ(OggProbe(u"x", nullptr, 100), 0u);
}

TEST(SoundDecoderTable, RowsComeInOrderThenTheNullRow) {
    // ChosenRow's indices rest on this order, and its loop rests on the null probe in the fourth
    // row.
    const SoundDecoderEntry* table = GetSoundDecoderTable();
    EXPECT_EQ(table[0].open, &OggOpen);
    EXPECT_EQ(table[1].open, GetWbcfDecoderEntry()->open);
    EXPECT_EQ(table[2].open, &RiffOpen);
    EXPECT_EQ(table[3].probe, nullptr);
}

TEST(SoundDecoder, RefusesMissingShortAndUnknownFiles) {
    CSoundDecoder decoder;
    // 77 is a marker: every failed open below must leave the caller's length as it was.
    std::uint32_t length = 77;
    EXPECT_FALSE(decoder.OpenFile(EnginePath(Temp("missing.wav")).c_str(), nullptr, &length));
    // Three ways to fail: an empty file, a known magic one byte short of the minimum, and a long
    // enough head that no row claims.
    for (const Bytes& bytes : {Bytes{}, Head({'R', 'I', 'F', 'F'}, 63), Head({'X'}, 2000)}) {
        MemoryFile file(bytes);
        EXPECT_FALSE(decoder.OpenFile(file.Name(), &file.callbacks, &length));
        EXPECT_FALSE(decoder.IsOpen());
    }
    EXPECT_EQ(length, 77u);
    // With nothing open, each call must report failure instead of reaching for a row or handle,
    // and closing twice must do no harm.
    std::uint64_t done = 5;
    std::uint8_t buffer[4];
    EXPECT_FALSE(decoder.Read(buffer, 4, &done));
    EXPECT_EQ(decoder.Seek(100), 0u);
    EXPECT_FALSE(decoder.SetOutputFormat(&decoder.GetFormat()));
    decoder.Close();
    decoder.Close();
}

// A caller's row: counts its calls and hands out a byte ramp.
struct RampRow {
    // A row holds plain function pointers, so what the calls record has to be static. It outlives
    // a test, and a test that checks the counts must zero them first.
    static inline int opens = 0, closes = 0;
    static inline const void* context = nullptr;
    // Starts as a non-null value that is never dereferenced, so finding null later proves that
    // Open was called and given null.
    static inline const FileIoCallbacks* callbacks = reinterpret_cast<const FileIoCallbacks*>(1);
    struct Handle {
        std::uint64_t position = 0;
        std::uint64_t size = 0;
    };
    static void* Open(const void* c, const FileIoCallbacks* io, WAVEFORMATEX* format, std::uint32_t* length) {
        ++opens;
        context = c;
        callbacks = io;
        *format = MakePcmFormat(1, 8000, 16);
        *length = 1234;
        // The handle serves 1000 bytes, which is 62.5 ms at 16 bytes per ms. The length of 1234
        // reported above doesn't follow from that, so a test can tell that the row's own figure
        // was passed on.
        return new Handle{0, 1000};
    }
    // Each byte is its stream position modulo 256, so a byte read shows where it came from:
    // position 999 gives 231. A read at the end yields 0 bytes and returns 0.
    static std::uint32_t Read(void* h, void* buffer, std::uint64_t bytes, std::uint64_t* done) {
        auto* s = static_cast<Handle*>(h);
        const std::uint64_t n = std::min(bytes, s->size - s->position);
        for (std::uint64_t i = 0; i < n; ++i)
            static_cast<std::uint8_t*>(buffer)[i] = static_cast<std::uint8_t>(s->position + i);
        s->position += n;
        *done = n;
        return n != 0;
    }
    static std::uint32_t Seek(void* h, std::uint32_t ms) {
        // 8000 frames a second of 2 bytes make 16 bytes per ms, so 10 ms lands on byte 160. The
        // odd return value of 5 lets a test see that the decoder hands it back.
        static_cast<Handle*>(h)->position = std::uint64_t{ms} * 16;
        return 5;
    }
    static std::uint32_t Close(void* h) {
        ++closes;
        // Frees what Open allocated, so each successful open needs exactly one close.
        delete static_cast<Handle*>(h);
        return 1;
    }
    // The probe is null, so the row can't be picked by its head and is given to OpenWithEntry
    // directly.
    static SoundDecoderEntry Row() { return {nullptr, &Open, &Read, &Seek, &Close}; }
};

TEST(SoundDecoder, WbcfFileIsProbedAndReadThroughItsRow) {
    std::vector<std::int16_t> samples(2 * 3000);
    // The values run from -1000 to 1000. The subtraction wraps in size_t, and the cast to 16 bits
    // brings the negative value back: i = 0 gives -1000.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>((i * 37) % 2001 - 1000);
    wbcf_writer::WbcfEncodeOptions options;
    options.channels = 2;
    options.sampleRate = 22050;
    options.rowLength = 256;
    MemoryFile file(wbcf_writer::EncodeWbcf(samples.data(), 3000, options));
    ASSERT_FALSE(file.bytes.empty());
    CSoundDecoder decoder;
    std::uint32_t length = 0;
    ASSERT_TRUE(decoder.OpenFile(file.Name(), &file.callbacks, &length));
    // The length is cut to whole milliseconds: 3000000 / 22050 gives 136.
    EXPECT_EQ(length, 3000u * 1000 / 22050);
    const WAVEFORMATEX& format = decoder.GetFormat();
    EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(format.nChannels, 2);
    EXPECT_EQ(format.nSamplesPerSec, 22050u);
    EXPECT_EQ(format.wBitsPerSample, 16);
    // Mode 0 is raw: the samples come back as written.
    std::vector<std::int16_t> out(samples.size() + 64);
    std::uint64_t done = 0;
    // The buffer has room for 64 samples more than the file holds, so `done` must report the 12000
    // bytes that exist and not the size asked for.
    ASSERT_TRUE(decoder.Read(out.data(), out.size() * 2, &done));
    ASSERT_EQ(done, samples.size() * 2);
    out.resize(samples.size());
    EXPECT_EQ(out, samples);
}

TEST(SoundDecoder, CallerRowGetsTheContextAndNoCallbacks) {
    RampRow::opens = RampRow::closes = 0;
    const SoundDecoderEntry row = RampRow::Row();
    int context = 0;
    {
        // The inner scope makes the destructor run before the final counts are checked; it
        // accounts for the third close.
        CSoundDecoder decoder;
        std::uint32_t length = 0;
        ASSERT_TRUE(decoder.OpenWithEntry(&context, &row, &length));
        EXPECT_EQ(RampRow::context, &context);
        EXPECT_EQ(RampRow::callbacks, nullptr);
        EXPECT_EQ(length, 1234u);
        EXPECT_EQ(decoder.Seek(10), 5u);
        // Opening again closes the first handle.
        ASSERT_TRUE(decoder.OpenWithEntry(&context, &row, &length));
        EXPECT_EQ(RampRow::closes, 1);
        // A null row fails, yet the handle already open is closed first, which brings the closes
        // to 2.
        EXPECT_FALSE(decoder.OpenWithEntry(&context, nullptr, &length));
        EXPECT_EQ(RampRow::closes, 2);
        ASSERT_TRUE(decoder.OpenWithEntry(&context, &row, &length));
    }
    EXPECT_EQ(RampRow::opens, 3);
    EXPECT_EQ(RampRow::closes, 3);
}

TEST(SoundDecoder, TheSourceFormatItselfMakesNoConverter) {
    const SoundDecoderEntry row = RampRow::Row();
    CSoundDecoder decoder;
    ASSERT_TRUE(decoder.OpenWithEntry(nullptr, &row, nullptr));
    // Taken by value, because GetFormat refers to the decoder's current output format and changes
    // once another one is set.
    const WAVEFORMATEX source = decoder.GetFormat();
    ASSERT_TRUE(decoder.SetOutputFormat(&source));
    EXPECT_FALSE(decoder.IsConverting());
    Bytes out = DecodeAll(decoder, 300);
    ASSERT_EQ(out.size(), 1000u);
    EXPECT_EQ(out[999], static_cast<std::uint8_t>(999));

    WAVEFORMATEX stereo = MakePcmFormat(2, 8000, 16);
    ASSERT_TRUE(decoder.SetOutputFormat(&stereo));
    EXPECT_TRUE(decoder.IsConverting());
    EXPECT_TRUE(SameWaveFormat(decoder.GetFormat(), stereo));
    // Back to the source format drops the converter.
    ASSERT_TRUE(decoder.SetOutputFormat(&source));
    EXPECT_FALSE(decoder.IsConverting());
    // Only the tag differs from the stereo format accepted above. The refusal must leave the
    // earlier output format in place and create no converter.
    WAVEFORMATEX float32 = stereo;
    float32.wFormatTag = 3;
    EXPECT_FALSE(decoder.SetOutputFormat(&float32));
    EXPECT_FALSE(decoder.IsConverting());
    EXPECT_TRUE(SameWaveFormat(decoder.GetFormat(), source));
}

TEST(SoundDecoder, ConvertedReadAtTheEndConvertsTheZeroPadding) {
    const SoundDecoderEntry row = RampRow::Row();
    CSoundDecoder decoder;
    ASSERT_TRUE(decoder.OpenWithEntry(nullptr, &row, nullptr));
    WAVEFORMATEX stereo = MakePcmFormat(2, 8000, 16);
    ASSERT_TRUE(decoder.SetOutputFormat(&stereo));
    // 1000 mono bytes are 500 frames: 2000 stereo bytes, then silence.
    Bytes out(2400, 0xEE);
    // The 0xEE fill shows that the zeros checked below were written by the decoder. The first read
    // takes 400 stereo frames, or 800 source bytes. The second wants 200 frames, but only 200
    // source bytes (100 frames) remain, so the other 100 frames are padding, and `done` counts
    // them too.
    std::uint64_t done = 0;
    ASSERT_TRUE(decoder.Read(out.data(), 1600, &done));
    EXPECT_EQ(done, 1600u);
    ASSERT_TRUE(decoder.Read(out.data() + 1600, 800, &done));
    EXPECT_EQ(done, 800u);
    // Both channels must repeat the mono sample: source frame f holds bytes 2f and 2f + 1, modulo
    // 256.
    for (std::size_t frame = 0; frame < 500; ++frame) {
        for (int c = 0; c < 2; ++c) {
            ASSERT_EQ(out[frame * 4 + c * 2], static_cast<std::uint8_t>(frame * 2)) << frame;
            ASSERT_EQ(out[frame * 4 + c * 2 + 1], static_cast<std::uint8_t>(frame * 2 + 1)) << frame;
        }
    }
    for (std::size_t i = 2000; i < 2400; ++i)
        ASSERT_EQ(out[i], 0) << i;
    // Past the end nothing more comes: the stream ends, converted or not.
    ASSERT_TRUE(decoder.Read(out.data(), 400, &done));
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(DecodeAll(decoder).size(), 0u);
}

TEST(SoundDecoder, SeekDropsConvertedAudioOfTheOldPosition) {
    const SoundDecoderEntry row = RampRow::Row();
    CSoundDecoder decoder;
    ASSERT_TRUE(decoder.OpenWithEntry(nullptr, &row, nullptr));
    WAVEFORMATEX faster = MakePcmFormat(1, 11025, 16);
    ASSERT_TRUE(decoder.SetOutputFormat(&faster));
    Bytes out(64);
    std::uint64_t done = 0;
    // 62 bytes are 31 output frames, which use up about 22.5 source frames, so the converter
    // stands near byte 45 of the ramp. Anything it kept across the seek would show up as values
    // far from 160.
    ASSERT_TRUE(decoder.Read(out.data(), 62, &done));
    decoder.Seek(10); // the ramp goes on at byte 160
    ASSERT_TRUE(decoder.Read(out.data(), 2, &done));
    ASSERT_EQ(done, 2u);
    EXPECT_EQ(out[0], 160);
    EXPECT_EQ(out[1], 161);
}

TEST(SoundDecoder, WaveFileOnDiskWithAndWithoutConversion) {
    const std::string wav = SoxSine("mono8k.wav", "-r 8000 -c 1 -b 16", 0.25);
    // sox's own raw output serves as the reference, independent of the decoder. The lambda returns
    // a value, so it has to use EXPECT_TRUE: a fatal assertion needs a void function.
    const Bytes raw = [&] {
        EXPECT_TRUE(RunTool("sox " + wav + " -t raw " + wav + ".raw"));
        return ReadFile(wav + ".raw");
    }();
    // 0.25 s at 8000 Hz is 2000 samples of 2 bytes.
    ASSERT_EQ(raw.size(), 4000u);
    CSoundDecoder decoder;
    std::uint32_t length = 0;
    ASSERT_TRUE(decoder.OpenFile(EnginePath(wav).c_str(), nullptr, &length));
    EXPECT_EQ(length, 250u);
    EXPECT_TRUE(SameWaveFormat(decoder.GetFormat(), MakePcmFormat(1, 8000, 16)));
    EXPECT_EQ(DecodeAll(decoder), raw);

    // Wider and stereo: each sample repeated, the low byte zero.
    ASSERT_TRUE(decoder.OpenFile(EnginePath(wav).c_str(), nullptr, &length));
    WAVEFORMATEX wide = MakePcmFormat(2, 8000, 24);
    ASSERT_TRUE(decoder.SetOutputFormat(&wide));
    // An output frame is 2 channels of 3 bytes. A source sample with bytes 34 12 becomes 00 34 12
    // 00 34 12.
    Bytes out(2000 * 6);
    std::uint64_t done = 0;
    ASSERT_TRUE(decoder.Read(out.data(), out.size(), &done));
    ASSERT_EQ(done, out.size());
    for (std::size_t i = 0; i < 2000; ++i) {
        const std::uint8_t expect[6] = {0, raw[i * 2], raw[i * 2 + 1], 0, raw[i * 2], raw[i * 2 + 1]};
        ASSERT_EQ(0, std::memcmp(out.data() + i * 6, expect, 6)) << i;
    }
}

} // namespace
