// CWbcfStream and the WBCF decoder row over files from the writer and by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "sound/wbcf/wbcf_block.h"
#include "sound/wbcf/wbcf_row.h"
#include "sound/wbcf/wbcf_stream.h"
#include "tests/common/temp_dir.h"
#include "tests/sound/wbcf_test_util.h"
#include "tools/wbcf/wbcf_writer.h"

namespace {

using wbcf_test::MemoryWbcf;
using wbcf_writer::WbcfEncodeOptions;

// Stores the low 16 bits of v with the low byte first, as the file fields are laid out: 261
// becomes 05 01. The vector must already reach past at + 1, as nothing here grows it.
void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Same byte order over four bytes: 0x46434258 is stored as 58 42 43 46, which reads "XBCF" and so
// differs from the real magic in one letter.
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Reads back what Put32 stores. Only the top byte needs the cast: the lower three are promoted to
// int and stay below 2^24, while a top byte of 0x80 or more shifted by 24 would run into the sign
// bit of an int.
std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

// Takes interleaved samples, so the frame count is the size divided by the channels. `row` counts
// samples of one channel per block, whereas the block length in the header counts all channels: 64
// with two channels is stored as 128.
std::vector<std::uint8_t> Encode(const std::vector<std::int16_t>& pcm, std::uint16_t mode, std::uint16_t channels,
                                 std::uint32_t row = 64, bool midSide = false, double step = 1.0) {
    WbcfEncodeOptions o;
    o.mode = mode;
    o.channels = channels;
    o.rowLength = row;
    o.midSide = midSide;
    o.step = step;
    return wbcf_writer::EncodeWbcf(pcm.data(), pcm.size() / channels, o);
}

// One line of the round-trip table. The value 200 is also what Snr returns when there is no noise
// at all, but the exact cases compare the samples themselves.
struct ModeCase {
    std::uint16_t mode;
    std::uint16_t channels;
    bool midSide;
    double minimumSnr; // dB; 200 means exact
};

// The banded modes quantise the lowest band of 64-sample blocks (0 to 344 Hz
// at 44100 Hz) with the multiplier 315: that bounds their quality here.

TEST(WbcfStream, EveryModeRoundTripsThroughTheWriter) {
    const ModeCase cases[] = {
        {0, 1, false, 200},  {0, 2, false, 200},  {1, 2, false, 50},   {64, 1, false, 50},
        {64, 2, false, 50},  {256, 1, false, 45}, {256, 2, false, 45}, {257, 2, false, 24},
        {258, 1, false, 24}, {259, 2, true, 24},  {260, 2, false, 24}, {260, 3, true, 24},
    };
    for (const auto& c : cases) {
        // 700 frames are ten blocks of 64 and 60 frames more, so the total in the header has to
        // cut the padding off the end.
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " channels " << c.channels);
        // 700 frames: the last block is partly filled.
        const auto pcm = wbcf_test::TestSignal(700, c.channels, 44100, 8000, 5000);
        MemoryWbcf file(Encode(pcm, c.mode, c.channels, 64, c.midSide));
        ASSERT_TRUE(file.Open());
        EXPECT_EQ(file.stream.GetTotalFrames(), 700u);
        EXPECT_EQ(file.stream.GetChannels(), c.channels);
        EXPECT_EQ(file.stream.GetBlockAlign(), 2u * c.channels);
        // Pieces of 100 frames do not line up with blocks of 64, so reads stop and resume inside a
        // block.
        const auto decoded = file.ReadAll(100);
        ASSERT_EQ(decoded.size(), pcm.size());
        if (c.minimumSnr >= 200)
            EXPECT_EQ(decoded, pcm);
        else
            EXPECT_GT(wbcf_test::Snr(pcm, decoded), c.minimumSnr);
    }
}

TEST(WbcfStream, OpenRefusesBadHeadersAndAcceptsTheSmallestBlock) {
    const auto pcm = wbcf_test::TestSignal(300, 2, 44100);
    const auto good = Encode(pcm, 0, 2);
    // Each case overwrites one field of a header that opens as it stands, so the result hangs on
    // that field alone. `at` is the byte offset: 8 mode, 10 channels, 12 bits, 16 rate, 20 number
    // of blocks, 28 block length over all channels, 32 largest block. The 1000 blocks need a table
    // of 4000 bytes, more than the 1200 bytes that 300 raw stereo frames take.
    struct Case {
        const char* what;
        std::size_t at;
        int width;
        std::uint32_t value;
        bool opens;
    } cases[] = {
        {"magic", 0, 4, 0x46434258, false},
        {"no channels", 10, 2, 0, false},
        {"8 bits", 12, 2, 8, false},
        {"24 bits", 12, 2, 24, false},
        {"rate 0", 16, 4, 0, false},
        {"mode 2", 8, 2, 2, false},
        {"mode 65", 8, 2, 65, false},
        {"mode 261", 8, 2, 261, false},
        {"63 samples per channel", 28, 4, 63 * 2, false},
        {"64 samples per channel", 28, 4, 64 * 2, true},
        {"65536 samples per channel", 28, 4, 65536 * 2, true},
        {"65537 samples per channel", 28, 4, 65537 * 2, false},
        {"block length above 2^22", 28, 4, (1u << 22) + 2, false},
        {"offset table past the file", 20, 4, 1000, false},
        {"largest block past the file", 32, 4, 100000, false},
        {"reserved bytes are not read", 40, 4, 0xFFFFFFFF, true},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case keeps the damage from adding up.
        auto bytes = good;
        if (c.width == 2)
            Put16(bytes, c.at, c.value);
        else
            Put32(bytes, c.at, c.value);
        MemoryWbcf file(bytes);
        EXPECT_EQ(file.Open(), c.opens) << c.what;
    }
    // An empty file, the magic alone, and one byte less than the 96 bytes that come before the
    // offset table.
    for (std::size_t cut : {0u, 4u, 95u}) {
        MemoryWbcf file(std::vector<std::uint8_t>(good.begin(), good.begin() + cut));
        EXPECT_FALSE(file.Open()) << cut;
    }
    // No callbacks are set on this stream, so Open is given a file name instead of a memory
    // stream.
    CWbcfStream stream;
    EXPECT_FALSE(stream.Open(u"/nonexistent/none.wbcf"));
}

TEST(WbcfStream, CallbacksCannotChangeWhileOpen) {
    MemoryWbcf file(Encode(wbcf_test::TestSignal(100, 1, 44100), 0, 1));
    ASSERT_TRUE(file.Open());
    // While a file is open, a change is refused whatever is passed, even the very table in use.
    // After Close, null is accepted.
    EXPECT_FALSE(file.stream.SetFileCallbacks(nullptr));
    EXPECT_FALSE(file.stream.SetFileCallbacks(&file.Callbacks()));
    EXPECT_EQ(file.stream.Close(), 1u);
    EXPECT_TRUE(file.stream.SetFileCallbacks(nullptr));
    // A table with one entry missing is refused when it is set, before a call could go through the
    // null pointer.
    FileIoCallbacks partial = file.Callbacks();
    partial.SizeOrFlush = nullptr;
    EXPECT_FALSE(file.stream.SetFileCallbacks(&partial));
}

TEST(WbcfStream, TheLaggedFirstBlockOnlyPrimes) {
    // Block 0 carries coefficients, block 1 none: the first samples handed
    // out are block 1's, the second half of block 0's waveform.
    std::mt19937 rng(4);
    std::vector<std::int16_t> coefficients(64);
    wbcf_writer::CBitString block0, block1;
    for (auto& v : coefficients) {
        v = static_cast<std::int16_t>(std::uniform_int_distribution<int>(-2000, 2000)(rng));
        wbcf_writer::WriteCoefficient(block0, v);
    }
    // Block 1 must still be written out as 64 coded zeros. It is needed as the block that releases
    // the second half of block 0's waveform.
    for (int i = 0; i < 64; ++i)
        wbcf_writer::WriteCoefficient(block1, 0);
    wbcf_writer::WbcfFileFields fields;
    fields.mode = 256;
    fields.channels = 1;
    // Two blocks of 64 give only 64 samples in a lagged mode, because the first block hands out
    // nothing of its own.
    fields.totalSamples = 64;
    fields.blockLength = 64;
    MemoryWbcf file(wbcf_writer::AssembleWbcf(fields, {block0.Bytes(), block1.Bytes()}));
    ASSERT_TRUE(file.Open());
    const auto decoded = file.ReadAll();
    ASSERT_EQ(decoded.size(), 64u);
    const std::vector<std::int16_t> zeros(64, 0);
    // The coefficients go in as the previous block and the zeros as the current one, so only the
    // falling half of the window contributes. One unit of difference is allowed for rounding, and
    // Round16 clamps sums that leave the 16-bit range.
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR(decoded[i], wbcf_test::Round16(wbcf_test::DirectLapped(coefficients, zeros, i)), 1) << i;
}

TEST(WbcfStream, SeeksToBlockBoundariesMidBlockAndTheEnd) {
    const struct {
        std::uint16_t mode;
        std::uint16_t channels;
    } cases[] = {{0, 2}, {1, 1}, {64, 2}, {256, 2}, {259, 2}};
    // The reference is a straight read of the same stream, not the source signal, so the lossy
    // modes can be compared exactly. For the lagged modes this holds only if a seek also restores
    // the overlap from the block before its target.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const auto pcm = wbcf_test::TestSignal(1000, c.channels, 44100);
        MemoryWbcf file(Encode(pcm, c.mode, c.channels, 128, false, 4.0));
        ASSERT_TRUE(file.Open());
        const auto whole = file.ReadAll(333);
        ASSERT_EQ(whole.size(), pcm.size());
        // With blocks of 128, frames 0, 128, 256, 512 and 896 start a block, 300 lies 44 frames
        // into block 2, 511 ends block 3 and 999 is the last frame of all.
        for (std::uint32_t frame : {0u, 128u, 256u, 300u, 511u, 512u, 896u, 999u}) {
            ASSERT_EQ(file.stream.Seek(frame), 0u) << frame;
            // Pieces of 77 here against 333 for the reference: the samples must not depend on how
            // the reads are divided.
            const auto rest = file.ReadAll(77);
            ASSERT_EQ(rest.size(), whole.size() - std::size_t{frame} * c.channels) << frame;
            EXPECT_TRUE(std::equal(rest.begin(), rest.end(), whole.begin() + std::ptrdiff_t{frame} * c.channels))
                << frame;
        }
        std::vector<std::int16_t> buffer(16);
        // Starts at 9 so that the check for 0 proves that Read writes the count even when it has
        // nothing to give.
        std::uint32_t frames = 9;
        // Seek returns 0 for a frame inside the audio and 1 at or past the end. Frame 1000 of 1000
        // is already past it, and the next Read then returns 0.
        EXPECT_EQ(file.stream.Seek(1000), 1u);
        EXPECT_EQ(file.stream.Read(buffer.data(), 4, &frames), 0u);
        EXPECT_EQ(frames, 0u);
        EXPECT_EQ(file.stream.Seek(5000), 1u);
        EXPECT_EQ(file.stream.Read(buffer.data(), 4, &frames), 0u);
        // A seek back brings the data back.
        EXPECT_EQ(file.stream.Seek(0), 0u);
        EXPECT_EQ(file.stream.Read(buffer.data(), 4, &frames), 1u);
        EXPECT_EQ(frames, 4u);
    }
}

// The last block of a lagged stream only closes the audio before it: a
// header that claims samples there must not make a seek hand out its primer.
TEST(WbcfStream, ASeekPastTheLaggedAudioFindsWhatReadingFinds) {
    for (std::uint16_t mode : {256, 259}) {
        SCOPED_TRACE(mode);
        const auto pcm = wbcf_test::TestSignal(256, 2, 44100);
        auto bytes = Encode(pcm, mode, 2);
        const std::uint32_t blocks = Get32(bytes, 20);
        // 256 frames make four blocks of 64 and one closing block. The header now claims 5 * 64 =
        // 320 frames, though only 256 can be handed out.
        Put32(bytes, 24, blocks * 64 * 2);
        MemoryWbcf file(bytes);
        ASSERT_TRUE(file.Open());
        const auto whole = file.ReadAll(50);
        ASSERT_EQ(whole.size(), pcm.size());
        // The last two are frames 256 and 261. Both lie below the claimed 320, so Seek accepts
        // them, but the read after it must come back empty.
        for (std::uint32_t frame : {0u, 200u, (blocks - 1) * 64, (blocks - 1) * 64 + 5}) {
            EXPECT_EQ(file.stream.Seek(frame), 0u) << frame;
            const auto rest = file.ReadAll(50);
            // Clamped to the length of the audio, so that a frame past it expects zero samples
            // rather than a wrapped size.
            const std::size_t skipped = std::min<std::size_t>(whole.size(), std::size_t{frame} * 2);
            ASSERT_EQ(rest.size(), whole.size() - skipped) << frame;
            EXPECT_TRUE(std::equal(rest.begin(), rest.end(), whole.begin() + std::ptrdiff_t(skipped))) << frame;
        }
    }
}

TEST(WbcfStream, OneReadSpansEveryBlockAndMonoKeepsOrder) {
    // The ramp runs from -3000 to 3993 in steps of 7, so no value repeats and a lost, doubled or
    // swapped block would show.
    std::vector<std::int16_t> pcm(1000);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int16_t>(i * 7 - 3000);
    MemoryWbcf file(Encode(pcm, 0, 1));
    ASSERT_TRUE(file.Open());
    std::vector<std::int16_t> out(1200, 1);
    std::uint32_t frames = 0;
    // A read that asks for more than is left still returns 1 and reports the 1000 frames it has.
    // Only the next one, with nothing left, returns 0.
    EXPECT_EQ(file.stream.Read(out.data(), 1200, &frames), 1u);
    EXPECT_EQ(frames, 1000u);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), out.begin()));
    EXPECT_EQ(file.stream.Read(out.data(), 10, &frames), 0u);
}

// A raw stereo file of four blocks of 64 frames whose table is then damaged.
std::vector<std::uint8_t> FourBlocks() {
    // Each sample equals its own index, 0 to 511, so a decoded value tells where in the file it
    // came from.
    std::vector<std::int16_t> pcm(4 * 64 * 2);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int16_t>(i);
    return Encode(pcm, 0, 2);
}

TEST(WbcfStream, DamagedBlockSizesEndTheDataInsteadOfOverrunning) {
    const auto good = FourBlocks();
    // The table starts at byte 96 with four bytes per block, so 96 + 8 is the start of block 2. A
    // block's size is the next start minus its own, and the last block ends at the value stored at
    // byte 4.
    const std::uint32_t block2 = Get32(good, 96 + 8);
    // `frames` counts what is read before the damaged block: 64 for each intact one. Raw blocks of
    // 64 stereo frames take 256 bytes, so a size of 300, or a stated largest block of 100, breaks
    // the limit.
    struct Case {
        const char* what;
        std::size_t at;
        std::uint32_t value;
        std::size_t frames;
    } cases[] = {
        {"block 2 starts before block 1: negative size of block 1", 96 + 8, Get32(good, 96 + 4) - 10, 64},
        {"block 2 larger than the largest block", 96 + 12, block2 + 300, 128},
        {"end of data past the file", 4, static_cast<std::uint32_t>(good.size() + 1), 192},
        {"end of data before the last block", 4, Get32(good, 96 + 12) - 1, 192},
        {"largest block smaller than a block", 32, 100, 0},
    };
    for (const auto& c : cases) {
        auto bytes = good;
        Put32(bytes, c.at, c.value);
        MemoryWbcf file(bytes);
        ASSERT_TRUE(file.Open()) << c.what;
        const auto decoded = file.ReadAll(50);
        EXPECT_EQ(decoded.size(), c.frames * 2) << c.what;
        for (std::size_t i = 0; i < decoded.size(); ++i)
            ASSERT_EQ(decoded[i], static_cast<std::int16_t>(i)) << c.what;
        // Seeking past the damaged block reaches the later ones again.
        file.stream.Seek(192);
        // Block 3 gives its 128 samples when the damage lies in an earlier table entry. Damage at
        // byte 4 hits block 3 itself, and the limit at byte 32 applies to each block, so both
        // leave nothing. Only the count is compared, since a moved start of block 3 also changes
        // its contents.
        EXPECT_EQ(file.ReadAll().size(), c.at == 4 ? 0u : (c.at == 32 ? 0u : 128u)) << c.what;
    }
}

TEST(WbcfStream, TheLastBlocksSampleCountIsClamped) {
    const auto good = FourBlocks();
    // Blocks before the last are handed out whole; the last one gives what
    // the total leaves for it, at least none and at most a block.
    const struct {
        std::uint32_t total;
        std::size_t samples;
    } cases[] = {
        {4 * 128, 4 * 128}, {3 * 128 + 10, 3 * 128 + 10}, {3 * 128, 3 * 128}, {2 * 128, 3 * 128}, {9 * 128, 4 * 128},
    };
    for (const auto& c : cases) {
        auto bytes = good;
        Put32(bytes, 24, c.total);
        MemoryWbcf file(bytes);
        ASSERT_TRUE(file.Open());
        EXPECT_EQ(file.ReadAll().size(), c.samples) << c.total;
    }
    // A lagged stream of one block holds no samples, whatever the header says.
    wbcf_writer::CBitString block;
    for (int i = 0; i < 64; ++i)
        wbcf_writer::WriteCoefficient(block, 100);
    for (std::uint32_t total : {0u, 64u, 1000u}) {
        wbcf_writer::WbcfFileFields fields;
        fields.mode = 256;
        fields.totalSamples = total;
        fields.blockLength = 64;
        MemoryWbcf file(wbcf_writer::AssembleWbcf(fields, {block.Bytes()}));
        ASSERT_TRUE(file.Open());
        EXPECT_TRUE(file.ReadAll().empty()) << total;
    }
}

TEST(WbcfStream, BandedSilenceDecodesToZerosAndStaysSmall) {
    std::vector<std::int16_t> pcm = wbcf_test::TestSignal(64 * 6, 2, 44100);
    // Samples are interleaved, so this keeps 128 stereo frames, two blocks of sound, and silences
    // the other four.
    std::fill(pcm.begin() + 64 * 2 * 2, pcm.end(), std::int16_t{0});
    const auto bytes = Encode(pcm, 259, 2, 64, true);
    // Blocks 4 to 6 are silent after block 3 completes the sound: one byte.
    for (std::uint32_t i = 4; i < 7; ++i)
        EXPECT_EQ((i + 1 < 7 ? Get32(bytes, 96 + 4 * (i + 1)) : Get32(bytes, 4)) - Get32(bytes, 96 + 4 * i), 1u) << i;
    MemoryWbcf file(bytes);
    ASSERT_TRUE(file.Open());
    const auto decoded = file.ReadAll();
    ASSERT_EQ(decoded.size(), pcm.size());
    // Must be exactly zero from frame 192 on: nothing of the sound may linger in the overlap once
    // the silent blocks are decoded.
    for (std::size_t i = 64 * 2 * 3; i < decoded.size(); ++i)
        ASSERT_EQ(decoded[i], 0) << i;
    EXPECT_GT(wbcf_test::Snr(pcm, decoded), 22);
}

// There is no expectation on the output, because damaged data may decode to anything or be
// refused. What counts is that each open, read and seek returns. The fixed seed repeats the same
// damage on every run.
TEST(WbcfStream, TruncatedAndCorruptedFilesDecodeWithoutFaults) {
    std::vector<std::vector<std::uint8_t>> files;
    for (std::uint16_t mode : {0, 1, 64, 256, 257, 259})
        files.push_back(Encode(wbcf_test::TestSignal(400, 2, 44100), mode, 2, 64, mode == 259));
    std::mt19937 rng(8);
    for (const auto& good : files) {
        // The step grows with the length: each cut from 0 to 8 bytes is tried, then 10, 12 and so
        // on, which keeps the header dense and the long data quick.
        for (std::size_t cut = 0; cut < good.size(); cut += 1 + cut / 8) {
            MemoryWbcf file(std::vector<std::uint8_t>(good.begin(), good.begin() + cut));
            if (file.Open()) {
                file.ReadAll(37);
                file.stream.Seek(100);
                file.ReadAll();
            }
        }
        for (int round = 0; round < 200; ++round) {
            auto bytes = good;
            // Flips up to four single bits anywhere in the file, header and table included. Two
            // flips of the same bit cancel out.
            for (int i = 0; i < 4; ++i)
                bytes[std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(rng)] ^=
                    static_cast<std::uint8_t>(1 << (rng() % 8));
            MemoryWbcf file(bytes);
            if (file.Open()) {
                file.ReadAll(64);
                file.stream.Seek(static_cast<std::uint32_t>(rng() % 500));
                file.ReadAll(13);
            }
        }
    }
}

TEST(WbcfRow, ProbeTakesWbcfHeadsOfAtLeast64Bytes) {
    const SoundDecoderEntry* row = GetWbcfDecoderEntry();
    // Everything after the magic is zero, which Open would refuse for its zero channels. The probe
    // still accepts it, as it goes by the four letters, in capitals, and the length.
    std::vector<std::uint8_t> head(2048, 0);
    std::memcpy(head.data(), "WBCF", 4);
    EXPECT_NE(row->probe(u"a.wbc", head.data(), 64), 0u);
    EXPECT_NE(row->probe(u"a.wbc", head.data(), 2048), 0u);
    EXPECT_EQ(row->probe(u"a.wbc", head.data(), 63), 0u);
    for (const char* other : {"OggS", "RIFF", "WBCG", "wbcf"}) {
        std::memcpy(head.data(), other, 4);
        EXPECT_EQ(row->probe(u"a.wbc", head.data(), 64), 0u) << other;
    }
}

TEST(WbcfRow, OpenReadSeekAndCloseThroughTheRow) {
    const auto pcm = wbcf_test::TestSignal(44100 / 2, 2, 44100);
    MemoryWbcf file(Encode(pcm, 0, 2, 1024));
    const SoundDecoderEntry* row = GetWbcfDecoderEntry();
    WAVEFORMATEX format{};
    std::uint32_t length = 0;
    // The row works in bytes and milliseconds where the stream works in frames: 22050 frames at
    // 44100 Hz give a length of 500.
    void* handle = row->open(file.Memory(), &file.Callbacks(), &format, &length);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(SameWaveFormat(format, MakePcmFormat(2, 44100, 16)));
    EXPECT_EQ(format.nAvgBytesPerSec, 44100u * 4);
    EXPECT_EQ(length, 500u);
    std::vector<std::int16_t> buffer(2000);
    std::uint64_t done = 0;
    // Bytes that are not whole frames are left for the next read.
    EXPECT_NE(row->read(handle, buffer.data(), 4 * 100 + 3, &done), 0u);
    EXPECT_EQ(done, 400u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 200, pcm.begin()));
    // 250 ms * 44100 / 1000 is frame 11025, hence sample 22050 of the interleaved signal.
    EXPECT_EQ(row->seek(handle, 250), 1u);
    EXPECT_NE(row->read(handle, buffer.data(), 4 * 10, &done), 0u);
    EXPECT_EQ(done, 40u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 20, pcm.begin() + 11025 * 2));
    // 600 ms is past the 500 ms of audio. Unlike the stream, the row reports success for both the
    // seek and the read, so a caller sees the end only by `done` being 0.
    EXPECT_EQ(row->seek(handle, 600), 1u);
    EXPECT_NE(row->read(handle, buffer.data(), 400, &done), 0u);
    EXPECT_EQ(done, 0u);
    // 44100 * 97392 passes 2^32 by 19904: in 32 bits that would be frame 19.
    EXPECT_EQ(row->seek(handle, 97392), 1u);
    EXPECT_NE(row->read(handle, buffer.data(), 400, &done), 0u);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(row->close(handle), 1u);

    // The length of the longest header, worked out in 64 bits.
    auto longest = file.Bytes();
    // With one channel the total counts frames directly, which gives the largest length possible
    // at this rate. The block length of 2048 now belongs to a single channel and is still within
    // the limits.
    Put16(longest, 10, 1);
    Put32(longest, 24, 0xFFFFFFFF);
    MemoryWbcf mono(longest);
    handle = row->open(mono.Memory(), &mono.Callbacks(), &format, &length);
    ASSERT_NE(handle, nullptr);
    // The product needs more than 32 bits, but the quotient, 97391548 ms, fits the 32-bit length.
    EXPECT_EQ(length, std::uint32_t(0xFFFFFFFFull * 1000 / 44100));
    row->close(handle);

    auto bad = file.Bytes();
    Put16(bad, 10, 0);
    MemoryWbcf broken(bad);
    EXPECT_EQ(row->open(broken.Memory(), &broken.Callbacks(), &format, &length), nullptr);
}

TEST(WbcfRow, OpensAFileByNameWithTheDiskCallbacks) {
    const auto pcm = wbcf_test::TestSignal(3000, 1, 22050);
    WbcfEncodeOptions o;
    o.mode = 0;
    o.sampleRate = 22050;
    o.rowLength = 256;
    const auto bytes = wbcf_writer::EncodeWbcf(pcm.data(), pcm.size(), o);
    const auto path = testcommon::ProcessTempDir("wbcf_tests_") / "wbcf_row_test.wbcf";
    {
        // The inner scope closes the file, so all bytes are written out before the row opens it.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const std::u16string name = path.u16string();
    const SoundDecoderEntry* row = GetWbcfDecoderEntry();
    WAVEFORMATEX format{};
    std::uint32_t length = 0;
    // Null callbacks make the row treat the first argument as a file name instead of a stream.
    void* handle = row->open(name.c_str(), nullptr, &format, &length);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(format.nSamplesPerSec, 22050u);
    // Whole milliseconds, rounded down: 3000000 / 22050 is 136.05, so 136.
    EXPECT_EQ(length, 3000u * 1000 / 22050);
    std::vector<std::int16_t> buffer(3000);
    std::uint64_t done = 0;
    row->read(handle, buffer.data(), 6000, &done);
    EXPECT_EQ(done, 6000u);
    EXPECT_EQ(buffer, pcm);
    row->close(handle);
}

} // namespace
