// The MBC container: header check and reset, loading header and index (with
// the refusals of hostile sizes and groups), the region sub-streams sharing
// one file, and the frame record reader.
#include "movie/mbc/mbc_format.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "image/codec/codec_tables.h"
#include "movie/mbc/mbc_frame_reader.h"
#include "movie/mbc/mbc_sub_stream.h"
#include "sound/wbcf/wbcf_stream.h"
#include "tools/mbc/mbc_container_writer.h"

namespace {

using mbc_writer::MakeFrameWord;
using Bytes = std::vector<std::uint8_t>;

// A file in memory that counts the calls made on it. reportedSize lets the
// size answer differ from the bytes there are.
struct MbcTestFile {
    // Declared before reportedSize, so the constructor can take reportedSize from the moved-in
    // vector; the parameter itself is empty by then. Swapping the two members would read data
    // before it is constructed.
    Bytes data;
    std::uint64_t reportedSize = 0;
    // Shared by whoever uses this file, as with a real file handle. A sub-stream therefore can't
    // assume the file still stands where its own last read ended.
    std::uint64_t position = 0;
    // Counts attempts, so a refused seek is included.
    int seeks = 0;
    int reads = 0;
    bool failSeeks = false;

    explicit MbcTestFile(Bytes bytes) : data(std::move(bytes)), reportedSize(data.size()) {}

    // Reading at or past the end still succeeds with *done set to 0, so a caller learns of a short
    // read from the count and not from the return value.
    static bool Read(void* h, void* buffer, std::uint32_t n, std::uint32_t* done, void*) {
        auto& f = *static_cast<MbcTestFile*>(h);
        ++f.reads;
        // Seek accepts positions past the data, and without the comparison the unsigned
        // subtraction would wrap to a huge remainder there.
        const std::uint64_t left = f.position < f.data.size() ? f.data.size() - f.position : 0;
        // The cast loses nothing: it is reached only when left is not above n, which has 32 bits.
        const std::uint32_t k = n < left ? n : static_cast<std::uint32_t>(left);
        // With nothing to copy, the pointer sum is avoided too: the position may lie past the end
        // of the vector, and an empty vector may have a null data pointer.
        if (k != 0)
            std::memcpy(buffer, f.data.data() + f.position, k);
        f.position += k;
        *done = k;
        return true;
    }
    static bool Seek(void* h, std::int64_t offset, std::int64_t* newPosition, std::uint32_t origin) {
        auto& f = *static_cast<MbcTestFile*>(h);
        ++f.seeks;
        // Only offsets from the start of the file are supported, so code under test that seeks
        // relative to the current position or the end fails here. The position stays unchanged on
        // failure.
        if (f.failSeeks || origin != 0 || offset < 0)
            return false;
        f.position = static_cast<std::uint64_t>(offset);
        if (newPosition != nullptr)
            *newPosition = offset;
        return true;
    }
    // Answers with reportedSize and not with the vector's size, so a test can make the size answer
    // and the readable bytes disagree.
    static bool Size(void* h, std::uint64_t* size) {
        *size = static_cast<MbcTestFile*>(h)->reportedSize;
        return true;
    }
    static bool Close(void*) { return true; }
    // The open slot stays null because the tests pass the address of an MbcTestFile as a handle
    // that is already open. The file object must outlive everything that was given this handle.
    static FileIoCallbacks Callbacks() { return {nullptr, &Read, &Seek, &Size, &Close}; }
};

// The file goes in by reference and its address serves as the handle, so changes a test makes to
// reportedSize or the data beforehand are what the loader meets.
bool MbcTestLoad(MbcTestFile& file, MbcHeader* header, std::vector<MbcIndexEntry>* index) {
    return LoadMbcHeaderAndIndex(MbcTestFile::Callbacks(), &file, header, index);
}

// The relative number counts from the first frame of the group, not of the movie. Giving each
// payload its own fill byte lets a reader test tell which record's bytes are in the buffer.
mbc_writer::MbcRecord MbcTestRecord(std::uint32_t relative, std::uint32_t type, std::size_t payloadBytes,
                                    std::uint8_t fill) {
    return {MakeFrameWord(relative, type), Bytes(payloadBytes, fill)};
}

// Two groups: frames 0-2 (key, predicted, repeat) and 3-4 (key, bidirectional).
Bytes MbcTestMovie(mbc_writer::MbcLayout* layout = nullptr) {
    std::vector<mbc_writer::MbcGroup> groups(2);
    groups[0].firstFrame = 0;
    // The three sizes cover a normal payload, a short one that reuses the buffer, and an empty
    // one. The reader tests rely on the repeat record having no bytes and on the record before it
    // having 7.
    groups[0].records = {MbcTestRecord(0, kMbcFrameKey, 40, 0x11), MbcTestRecord(1, kMbcFramePredicted, 7, 0x22),
                         MbcTestRecord(2, kMbcFrameRepeat, 0, 0)};
    // Group 0 covers frames 0 to 2, so this must be 3. The index tests lower it to 2 and 1 to make
    // the groups overlap.
    groups[1].firstFrame = 3;
    // 1030 bytes exceed the 1020 that the buffer holds after the first group, so this record makes
    // it grow. The last payload of 3 bytes ends exactly at the end of the file, which the
    // truncation tests depend on.
    groups[1].records = {MbcTestRecord(0, kMbcFrameKey, 1030, 0x33), MbcTestRecord(1, kMbcFrameBidirectional, 3, 0x44)};
    mbc_writer::MbcMovieFields fields;
    fields.width = 320;
    fields.height = 240;
    fields.format = 0x23;
    // The frame count is not set here; the load test expects 5 in the header, the sum over both
    // groups. The empty third argument means no audio, so tests that need an audio region patch it
    // in.
    return mbc_writer::AssembleMbc(fields, groups, {}, layout);
}

// Without groups the file is the 288-byte header alone. The requested frame count is kept even
// though no group covers those frames.
Bytes MbcTestBareHeader(std::uint32_t frames) {
    mbc_writer::MbcMovieFields fields;
    fields.frameCount = frames;
    return mbc_writer::AssembleMbc(fields, {});
}

TEST(MbcHeaderCheck, AcceptsOnlyTheMagicAFittingSizeAndNonZeroTiming) {
    const Bytes good = MbcTestBareHeader(0);
    ASSERT_EQ(good.size(), kMbcHeaderSize);
    struct Case {
        const char* name;
        std::uint64_t offset;
        std::uint64_t value; // written as u64 at 8, else u32
        std::uint64_t available;
        bool valid;
    };
    // The size field is only an upper bound: 288 of 288 passes, 289 fails, and 0 passes although
    // it is below the header's own length. Rate and scale are each refused when zero. Offset 7 is
    // the last magic byte, so the whole magic has to be compared.
    const Case cases[] = {
        {"size equal to the file", 8, 288, 288, true},
        {"size one more than the file", 8, 289, 288, false},
        {"size below the file", 8, 0, 288, true},
        {"rate 0", 112, 0, 288, false},
        {"scale 0", 116, 0, 288, false},
        {"wrong magic", 7, '1', 288, false},
    };
    for (const Case& c : cases) {
        // A fresh copy per case keeps a patch from leaking into the next one, so each result
        // depends on a single changed field.
        Bytes b = good;
        if (c.offset == 8)
            mbc_writer::PutLe64(b, 8, c.value);
        else if (c.offset == 7)
            b[7] = static_cast<std::uint8_t>(c.value);
        else
            mbc_writer::PutLe32(b, c.offset, static_cast<std::uint32_t>(c.value));
        EXPECT_EQ(IsValidMbcHeader(b.data(), c.available), c.valid) << c.name;
    }
    EXPECT_FALSE(IsValidMbcHeader(nullptr, 288));
}

TEST(MbcHeaderCheck, ResetHeaderHoldsMagicAndDefaultMatricesOnly) {
    MbcHeader header;
    // A non-zero pattern first, so a byte that the reset doesn't write shows up in the checks
    // below.
    std::memset(&header, 0xCD, sizeof header);
    ResetMbcHeader(&header);
    EXPECT_EQ(std::memcmp(header.magic, "MBCFILE0", 8), 0);
    EXPECT_EQ(std::memcmp(header.intraMatrix, GetIntraQuantMatrix(), 64), 0);
    EXPECT_EQ(std::memcmp(header.interMatrix, GetInterQuantMatrix(), 64), 0);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&header);
    // Bytes 8 to 159 lie between the 8-byte magic and the matrices. With two matrices of 64 bytes
    // at 160 and 224, the checks cover the header up to byte 288.
    for (std::size_t i = 8; i < 160; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
}

TEST(MbcLoad, ReadsEveryFieldAndTheIndex) {
    mbc_writer::MbcLayout layout;
    Bytes movie = MbcTestMovie(&layout);
    // MbcTestMovie assembles no audio, so channels, bits per sample and sample rate are written
    // straight to their header offsets.
    mbc_writer::PutLe16(movie, 144, 2);
    mbc_writer::PutLe16(movie, 146, 16);
    mbc_writer::PutLe32(movie, 148, 22050);
    // The audio region lies inside the file (a region past it is refused).
    const std::uint64_t audioOffset = movie.size() - 0x10;
    // The last 16 bytes of the file, which already belong to the video data. The load succeeds all
    // the same: what counts is that the region ends within the file, not that it is apart from the
    // video.
    mbc_writer::PutLe64(movie, 72, audioOffset);
    mbc_writer::PutLe64(movie, 80, 0x10);
    // First byte of one matrix and, next, the last byte of the other (224 + 63 = 287, the end of
    // the header). A matrix read from a shifted offset would miss one of the two marks.
    movie[160] = 99;
    movie[224 + 63] = 77;
    MbcTestFile file(movie);
    MbcHeader h;
    std::vector<MbcIndexEntry> index;
    ASSERT_TRUE(MbcTestLoad(file, &h, &index));
    EXPECT_EQ(h.fileSize, movie.size());
    // The video starts right after the 288-byte header and two index entries of 24 bytes each.
    EXPECT_EQ(h.videoOffset, 288u + 48);
    EXPECT_EQ(h.videoSize, layout.videoSize);
    EXPECT_EQ(h.audioOffset, audioOffset);
    EXPECT_EQ(h.audioSize, 0x10u);
    EXPECT_EQ(h.frameCount, 5u);
    EXPECT_EQ(h.indexCount, 2u);
    // MbcTestMovie sets neither rate, scale, buffer depth nor output size, so these expectations
    // also pin the values the writer fills in by itself.
    EXPECT_EQ(h.rate, 30u);
    EXPECT_EQ(h.scale, 1u);
    EXPECT_EQ(h.bufferDepth, 8u);
    EXPECT_EQ(h.width, 320u);
    EXPECT_EQ(h.height, 240u);
    EXPECT_EQ(h.outputWidth, 320u);
    EXPECT_EQ(h.outputHeight, 240u);
    EXPECT_EQ(h.format, 0x23u);
    EXPECT_EQ(h.audioChannels, 2);
    EXPECT_EQ(h.audioBitsPerSample, 16);
    EXPECT_EQ(h.audioSampleRate, 22050u);
    EXPECT_EQ(h.intraMatrix[0], 99);
    EXPECT_EQ(h.interMatrix[63], 77);
    ASSERT_EQ(index.size(), 2u);
    EXPECT_EQ(index[0].firstFrame, 0u);
    EXPECT_EQ(index[0].frameCount, 3u);
    // Index offsets count from the start of the file, not from the video region, and point at the
    // first record of the group.
    EXPECT_EQ(index[0].offset, layout.recordOffsets[0][0]);
    EXPECT_EQ(index[1].firstFrame, 3u);
    EXPECT_EQ(index[1].frameCount, 2u);
    EXPECT_EQ(index[1].offset, layout.recordOffsets[1][0]);
}

TEST(MbcLoad, EmptyIndexLoadsWithAndWithoutFrames) {
    for (std::uint32_t frames : {0u, 5u}) {
        MbcTestFile file(MbcTestBareHeader(frames));
        MbcHeader h;
        // Starts with three stale entries, so the check for an empty index proves that the load
        // clears the vector and doesn't merely leave it alone.
        std::vector<MbcIndexEntry> index(3);
        ASSERT_TRUE(MbcTestLoad(file, &h, &index)) << frames;
        // Five frames without any group are accepted: the frame count may exceed what the index
        // covers, but no group may reach past it.
        EXPECT_EQ(h.frameCount, frames);
        EXPECT_TRUE(index.empty());
    }
}

TEST(MbcLoad, RefusesShortFilesAndBadHeaders) {
    Bytes header = MbcTestBareHeader(0);
    Bytes shortFile(header.begin(), header.end() - 1);
    // The size field is lowered to 287 to match the cut file. Otherwise it would exceed the file
    // and the refusal could come from that check instead of the missing header byte.
    mbc_writer::PutLe64(shortFile, 8, shortFile.size());
    Bytes sizeTooLarge = header;
    mbc_writer::PutLe64(sizeTooLarge, 8, 289);
    Bytes noRate = header;
    mbc_writer::PutLe32(noRate, 112, 0);
    for (const Bytes* b : {&shortFile, &sizeTooLarge, &noRate}) {
        MbcTestFile file(*b);
        MbcHeader h;
        std::vector<MbcIndexEntry> index;
        EXPECT_FALSE(MbcTestLoad(file, &h, &index));
        // A refused file leaves the reset header.
        MbcHeader reset;
        ResetMbcHeader(&reset);
        // Compares the whole structure, so no field of the refused file may survive in the
        // caller's header.
        EXPECT_EQ(std::memcmp(&h, &reset, sizeof h), 0);
    }
}

TEST(MbcLoad, RefusesIndexesAndPicturesThatCannotBeRight) {
    mbc_writer::MbcLayout layout;
    const Bytes movie = MbcTestMovie(&layout);
    const std::uint64_t videoEnd = layout.videoOffset + layout.videoSize;
    // Address of the second index entry. Within an entry the first frame is at 0, the frame count
    // at 4 and the file offset at 8, which the cases below add to it.
    const std::uint64_t second = mbc_writer::kIndexOffset + 24;
    struct Case {
        const char* name;
        std::uint64_t offset;
        std::uint64_t value;
        int width; // 4 or 8 bytes
        bool loads;
        // Picture and output size must match, so a case that tests the 8192 limit has to change
        // both; with the picture alone changed, the mismatch would cause the refusal.
        bool outputToo = false; // the output size (8 bytes on) gets the same value
    };
    // Each case breaks one rule, mostly right at its edge. The groups cover frames 0-2 and 3-4, so
    // a count of 4 cuts off frame 4, a start of 2 overlaps the first group, and a second group of
    // 3 frames would end at 6, past the 5 there are. A group offset 12 bytes before the end of the
    // video loads, one 11 bytes before it doesn't.
    const Case cases[] = {
        // 24 x 0x0AAAAAAB wraps to 8 in 32 bits.
        {"index count wrapping in 32 bits", 108, 0x0AAAAAABu, 4, false},
        {"index past the file", 108, (movie.size() - 288) / 24 + 1, 4, false},
        {"groups out of frame order", second, 2, 4, false},
        {"groups overlapping", second, 1, 4, false},
        {"group past the frame count", 104, 4, 4, false},
        {"frame count above the groups", 104, 6, 4, true},
        {"group count past the frame count", second + 4, 3, 4, false},
        {"group inside the header", second + 8, 0, 8, false},
        {"group at the end of the video", second + 8, videoEnd, 8, false},
        {"group with no room for a record", second + 8, videoEnd - 11, 8, false},
        {"group with room for one record", second + 8, videoEnd - 12, 8, true},
        {"group below the video offset", second + 8, layout.videoOffset - 1, 8, false},
        {"video region wrapping", 40, ~std::uint64_t{0} - 8, 8, false},
        {"audio region wrapping", 72, ~std::uint64_t{0} - 8, 8, false},
        {"no video but groups", 48, 0, 8, false},
        {"video region past the file", 48, layout.videoSize + 1, 8, false},
        {"video region far past the file", 48, std::uint64_t{1} << 40, 8, false},
        // The audio stream sizes its tables from this length.
        {"audio region past the file", 80, movie.size() + 1, 8, false},
        {"audio region far past the file", 80, std::uint64_t{1} << 40, 8, false},
        {"width 8192", 124, 8192, 4, true, true},
        {"width 8193", 124, 8193, 4, false, true},
        {"height 8193", 128, 8193, 4, false, true},
        {"height 0xFFFFFFFF", 128, 0xFFFFFFFFu, 4, false, true},
        // The output size is what a reader sizes its samples by, the
        // picture size what the decoder writes: they must agree.
        {"picture wider than the output", 124, 321, 4, false},
        {"picture narrower than the output", 124, 319, 4, false},
        {"picture taller than the output", 128, 241, 4, false},
        {"output wider than the picture", 132, 336, 4, false},
        {"output taller than the picture", 136, 4000, 4, false},
        {"no output size", 132, 0, 4, false},
    };
    for (const Case& c : cases) {
        Bytes b = movie;
        if (c.width == 8) {
            mbc_writer::PutLe64(b, c.offset, c.value);
            // The movie has no audio, and an empty region would not wrap. With 100 bytes the end
            // is 2^64 - 9 + 100, which wraps to 91 and would look as if it lay inside the file.
            if (c.offset == 72)
                mbc_writer::PutLe64(b, 80, 100);
        } else {
            mbc_writer::PutLe32(b, c.offset, static_cast<std::uint32_t>(c.value));
            if (c.outputToo)
                mbc_writer::PutLe32(b, c.offset + 8, static_cast<std::uint32_t>(c.value));
        }
        MbcTestFile file(b);
        MbcHeader h;
        std::vector<MbcIndexEntry> index;
        EXPECT_EQ(MbcTestLoad(file, &h, &index), c.loads) << c.name;
        // A refused load must leave no entries behind, even when the fault is in a later entry
        // than the first.
        EXPECT_EQ(index.empty(), !c.loads) << c.name;
    }
}

TEST(MbcLoad, RefusesAnIndexThatReadsShort) {
    // The size answer claims more bytes than the file gives.
    Bytes movie = MbcTestMovie();
    // Keeps the header, the first index entry and 10 of the 24 bytes of the second, so the read of
    // the index comes back short.
    const Bytes head(movie.begin(), movie.begin() + 288 + 24 + 10);
    MbcTestFile file(head);
    // With the full size reported, the bounds checks on index and regions pass, and the short read
    // is what has to stop the load.
    file.reportedSize = movie.size();
    // A size field of 0 fits a file of any length, so the header check can't be the cause of the
    // refusal.
    mbc_writer::PutLe64(file.data, 8, 0);
    MbcHeader h;
    std::vector<MbcIndexEntry> index;
    EXPECT_FALSE(MbcTestLoad(file, &h, &index));
    EXPECT_TRUE(index.empty());
}

// Stream a covers file bytes 0 to 99 and stream b bytes 200 to 249. The file, the lock and the
// owner word are declared before the streams because both streams hold their addresses and must be
// destroyed first.
struct MbcTwoStreams {
    MbcTestFile file;
    CCriticalSection lock;
    // Shared by both streams to tell whose read last placed the file. Null means nobody's, so the
    // first read of either stream has to seek.
    MbcOwnerWord owner = nullptr;
    CMbcSubStream a;
    CMbcSubStream b;

    explicit MbcTwoStreams(Bytes data)
        : file(std::move(data)), a(MbcTestFile::Callbacks(), &file, &lock, &owner, 0, 100),
          b(MbcTestFile::Callbacks(), &file, &lock, &owner, 200, 50) {}
};

// Each byte holds its own offset modulo 256, so a byte read shows where in the file it came from.
// Both stream regions end below 256, where the values are still unique.
Bytes MbcTestCounting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i);
    return b;
}

TEST(MbcSubStream, AlternatingStreamsSeekOnlyWhenTheOtherMovedTheFile) {
    MbcTwoStreams s(MbcTestCounting(300));
    std::uint8_t buf[8];
    std::uint32_t done = 0;
    struct Step {
        CMbcSubStream* stream;
        std::uint8_t first; // the first byte read
        int seeks;          // seeks so far
    };
    // The first read seeks because the file has no owner yet, and the second goes on from there.
    // Each change of stream then costs one seek, even though each stream reads on in sequence,
    // while the last two reads of b need none.
    const Step steps[] = {
        {&s.a, 0, 1}, {&s.a, 4, 1}, {&s.b, 200, 2}, {&s.a, 8, 3}, {&s.b, 204, 4}, {&s.b, 208, 4}, {&s.b, 212, 4},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(step.stream->Read(buf, 4, &done));
        ASSERT_EQ(done, 4u);
        EXPECT_EQ(buf[0], step.first);
        EXPECT_EQ(s.file.seeks, step.seeks);
    }
    // One file read per stream read; a change of owner adds a seek but no further read.
    EXPECT_EQ(s.file.reads, 7);
    // Moving a stream makes its next read seek; staying put does not.
    s.b.SetPosition(s.b.GetPosition());
    ASSERT_TRUE(s.b.Read(buf, 4, &done));
    EXPECT_EQ(s.file.seeks, 4);
    // Position 0 of b is byte 200 of the file, so the seek must add the start of the region.
    s.b.SetPosition(0);
    ASSERT_TRUE(s.b.Read(buf, 4, &done));
    EXPECT_EQ(s.file.seeks, 5);
    EXPECT_EQ(buf[0], 200);
}

TEST(MbcSubStream, AFileThatCannotSeekReadsNothingAndIsTriedAgain) {
    MbcTwoStreams s(MbcTestCounting(300));
    std::uint8_t buf[4] = {};
    std::uint32_t done = 99;
    s.file.failSeeks = true;
    // A failed seek is reported as a successful read of 0 bytes, so callers have to look at the
    // count. Starting from 99 shows that the count is written in this case too.
    ASSERT_TRUE(s.b.Read(buf, 4, &done));
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(s.file.reads, 0) << "reading from the wrong place would return other bytes";
    // The owner is set only once the file is in place. If the failed attempt had claimed it, the
    // next read would skip the seek and return bytes from the wrong offset.
    EXPECT_EQ(s.owner, nullptr);
    s.file.failSeeks = false;
    ASSERT_TRUE(s.b.Read(buf, 4, &done));
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(buf[0], 200);
    // The failed attempt and the one that worked after it.
    EXPECT_EQ(s.file.seeks, 2);
}

TEST(MbcSubStream, ReadsAreClippedToTheRegion) {
    MbcTwoStreams s(MbcTestCounting(300));
    std::uint8_t buf[64];
    std::uint32_t done = 99;
    std::int64_t at = 0;
    ASSERT_TRUE(s.b.Seek(40, &at, 0));
    ASSERT_TRUE(s.b.Read(buf, 64, &done));
    // From position 40 only 10 of the 50 bytes remain, although 64 were asked for. The last of
    // them is region byte 49, file byte 200 + 49 = 249; beyond it lie bytes of the file that
    // belong to no stream.
    EXPECT_EQ(done, 10u);
    EXPECT_EQ(buf[9], 249);
    const int reads = s.file.reads;
    ASSERT_TRUE(s.b.Read(buf, 64, &done));
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(s.file.reads, reads) << "nothing left: the file is not asked";
}

TEST(MbcSubStream, SeekOriginsClampToTheRegion) {
    MbcTwoStreams s(MbcTestCounting(300));
    struct Case {
        std::int64_t offset;
        std::uint32_t origin;
        std::int64_t expected;
    };
    // The cases run in order on one stream, and those with origin 1 start from the previous
    // result: 10, then 10 + 5 = 15, then 15 - 20 clamped to 0. The largest offset is added at
    // position 50, where a plain 64-bit sum would overflow instead of clamping to the end.
    const Case cases[] = {
        {10, 0, 10},
        {5, 1, 15},
        {-20, 1, 0},
        {-10, 2, 40},
        {10, 2, 50},
        {std::numeric_limits<std::int64_t>::max(), 1, 50},
        {std::numeric_limits<std::int64_t>::min(), 1, 0},
        {-1, 0, 0},
    };
    for (const Case& c : cases) {
        std::int64_t at = -5;
        ASSERT_TRUE(s.b.Seek(c.offset, &at, c.origin));
        EXPECT_EQ(at, c.expected) << c.offset << " " << c.origin;
        EXPECT_EQ(s.b.GetPosition(), static_cast<std::uint64_t>(c.expected));
    }
    std::int64_t at = -5;
    // An unknown origin is the one refusal here, and it leaves the caller's position as it was.
    // Offsets out of range are clamped and succeed.
    EXPECT_FALSE(s.b.Seek(0, &at, 3));
    EXPECT_EQ(at, -5);
    EXPECT_TRUE(s.b.Seek(0, nullptr, 0));
}

TEST(MbcSubStream, CallbacksServeTheRegionAsAFile) {
    MbcTwoStreams s(MbcTestCounting(300));
    FileIoCallbacks cb{};
    MakeSubStreamCallbacks(&cb);
    // The callbacks take the stream itself in place of a file name: its address travels as the
    // name pointer, and Open gives the same address back as the handle. No string is ever read
    // from it.
    const auto* name = reinterpret_cast<const char16_t*>(&s.b);
    EXPECT_EQ(cb.Open(name, 0x80000000u, 1, 3), &s.b);
    // Changing the access value or the last argument alone is enough for a refusal, so each of the
    // two is checked by itself.
    EXPECT_EQ(cb.Open(name, 0x40000000u, 1, 3), nullptr);
    EXPECT_EQ(cb.Open(name, 0x80000000u, 1, 2), nullptr);
    std::uint64_t size = 0;
    EXPECT_TRUE(cb.SizeOrFlush(&s.b, &size));
    EXPECT_EQ(size, 50u);
    std::int64_t at = 0;
    // Three bytes before the end of the 50-byte region is 47. A transfer of 8 bytes from there
    // gives 3, the first of them file byte 200 + 47 = 247.
    EXPECT_TRUE(cb.Seek(&s.b, -3, &at, 2));
    EXPECT_EQ(at, 47);
    std::uint8_t buf[8];
    std::uint32_t done = 0;
    EXPECT_TRUE(cb.Transfer(&s.b, buf, 8, &done, nullptr));
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(buf[0], 247);
    EXPECT_TRUE(cb.Close(&s.b));
}

// A frame reader over the whole video region of a test movie.
struct MbcReaderFixture {
    // Filled by the default constructor only. Tests that pass a movie of their own keep a layout
    // of their own and must not use this one.
    mbc_writer::MbcLayout layout;
    MbcTestFile file;
    CCriticalSection lock;
    MbcOwnerWord owner = nullptr;
    CMbcSubStream video;
    CMbcFrameReader reader;

    // A region end of 0 stands for the whole file. The size comes from file.data and not from the
    // parameter, which has been moved from; this works because file is declared before video, and
    // video before reader. The region starts at 0, so file offsets from the layout serve directly
    // as stream positions.
    explicit MbcReaderFixture(Bytes movie, std::uint64_t regionEnd = 0)
        : file(std::move(movie)),
          video(MbcTestFile::Callbacks(), &file, &lock, &owner, 0, regionEnd != 0 ? regionEnd : file.data.size()),
          reader(&video) {}
    // Builds the movie twice, once for the file and once for its layout. Both calls assemble the
    // same input, so the offsets fit the file.
    MbcReaderFixture() : MbcReaderFixture(MbcTestMovie()) { MbcTestMovie(&layout); }
};

TEST(MbcFrameReader, ReadsRecordsInOrderWithZeroBytesAfterEachPayload) {
    MbcReaderFixture f;
    f.video.SetPosition(f.layout.recordOffsets[0][0]);
    struct Expect {
        std::uint32_t type;
        std::uint32_t size;
        std::uint8_t fill;
        std::uint64_t capacity;
    };
    // Capacity follows the largest payload so far and doesn't shrink: 40 bytes give 1020, 1030
    // give 2044, and the 3-byte record after that keeps 2044. The repeat record lists fill 0x22
    // because the buffer still holds the payload before it.
    const Expect records[] = {{kMbcFrameKey, 40, 0x11, 1020},
                              {kMbcFramePredicted, 7, 0x22, 1020},
                              {kMbcFrameRepeat, 0, 0x22, 1020},
                              {kMbcFrameKey, 1030, 0x33, 2044},
                              {kMbcFrameBidirectional, 3, 0x44, 2044}};
    std::uint32_t relative[] = {0, 1, 2, 0, 1};
    int i = 0;
    for (const Expect& e : records) {
        ASSERT_TRUE(f.reader.Read());
        EXPECT_TRUE(f.reader.IsPending());
        // Each record must be consumed before the next Read. The refused call must not move the
        // stream or touch the header, or the checks that follow would see the next record.
        EXPECT_FALSE(f.reader.Read()) << "a pending record is not replaced";
        EXPECT_FALSE(f.reader.IsPayloadTruncated());
        EXPECT_EQ(MbcFrameTypeOf(f.reader.GetHeader().frameWord), e.type);
        EXPECT_EQ(MbcFrameNumber(f.reader.GetHeader().frameWord), relative[i++]);
        EXPECT_EQ(f.reader.GetHeader().payloadSize, e.size);
        EXPECT_EQ(f.reader.GetCapacity(), e.capacity);
        const std::uint8_t* p = f.reader.GetPayload();
        ASSERT_NE(p, nullptr);
        // A zero-size record leaves the previous payload as it was.
        const std::uint32_t shown = e.size != 0 ? e.size : 7;
        for (std::uint32_t k = 0; k < shown; ++k)
            ASSERT_EQ(p[k], e.fill) << k;
        // Four zero bytes follow the payload, or here the old payload when the record is empty.
        // They are why the capacity is 4 less than a multiple of 1024.
        for (std::uint32_t k = 0; k < 4; ++k)
            EXPECT_EQ(p[shown + k], 0);
        f.reader.Consume();
        EXPECT_FALSE(f.reader.IsPending());
        EXPECT_EQ(f.reader.GetHeader().payloadSize, 0u);
    }
    // The exact end of the region: nothing is read, the header stays zero.
    EXPECT_EQ(f.video.GetPosition(), f.video.GetSize());
    // The end of the region is not an error: Read returns true with nothing pending. A caller has
    // to test IsPending to tell the end from a record.
    ASSERT_TRUE(f.reader.Read());
    EXPECT_FALSE(f.reader.IsPending());
    EXPECT_EQ(f.reader.GetHeader().frameWord, 0u);
    EXPECT_EQ(f.reader.GetHeader().payloadSize, 0u);
    EXPECT_FALSE(f.reader.IsPayloadTruncated());
    f.reader.FreeBuffer();
    EXPECT_EQ(f.reader.GetPayload(), nullptr);
    EXPECT_EQ(f.reader.GetCapacity(), 0u);
}

TEST(MbcFrameReader, BufferSizesFollowThePayload) {
    // capacity = ((size + 1027) rounded down to 1024) - 4
    const std::uint32_t sizes[] = {1, 1020, 1021, 2044, 2045};
    // The sizes sit on both sides of each step: 1020 + 1027 = 2047 rounds down to 1024 and gives
    // 1020, while 1021 + 1027 = 2048 gives 2044.
    const std::uint64_t capacities[] = {1020, 1020, 2044, 2044, 3068};
    for (int i = 0; i < 5; ++i) {
        mbc_writer::MbcGroup group;
        group.records = {MbcTestRecord(0, kMbcFrameKey, sizes[i], 0x5A)};
        MbcReaderFixture f(mbc_writer::AssembleMbc({}, {group}));
        // Header plus one index entry: with a single group the first record starts here.
        f.video.SetPosition(288 + 24);
        ASSERT_TRUE(f.reader.Read());
        EXPECT_EQ(f.reader.GetCapacity(), capacities[i]) << sizes[i];
        // For 1020 and 2044 the payload fills the capacity, so this byte is the first of the four
        // beyond it.
        EXPECT_EQ(f.reader.GetPayload()[sizes[i]], 0);
    }
}

// Size 4 is one more than the 3 bytes left. 0xFFFFFBFD is the smallest size for which adding 1027
// reaches 2^32, leaving 0 in 32 bits, and 0xFFFFFFFF would leave 1026, which looks like a small,
// valid buffer.
TEST(MbcFrameReader, PayloadPastTheRegionIsRefusedWithoutReadingIt) {
    // The last record's size is patched beyond the region; sizes near 4 GiB
    // wrapped the 32-bit buffer size and the read overran it.
    for (std::uint32_t size : {4u, 0xFFFFFFFFu, 0xFFFFFC00u, 0xFFFFFBFDu}) {
        mbc_writer::MbcLayout layout;
        Bytes movie = MbcTestMovie(&layout);
        const std::uint64_t last = layout.recordOffsets[1][1];
        mbc_writer::PutLe32(movie, last + 4, size);
        MbcReaderFixture f(movie);
        f.video.SetPosition(last);
        ASSERT_TRUE(f.reader.Read());
        // The record still becomes pending, so its frame isn't lost, but it is marked truncated
        // and no buffer is allocated for it.
        EXPECT_TRUE(f.reader.IsPending());
        EXPECT_TRUE(f.reader.IsPayloadTruncated()) << size;
        EXPECT_EQ(f.reader.GetCapacity(), 0u);
        // The stream is moved to the end of the region, because no record can be found behind a
        // size that is wrong. After Consume the next Read therefore meets the ordinary end.
        EXPECT_EQ(f.video.GetPosition(), f.video.GetSize());
        f.reader.Consume();
        EXPECT_FALSE(f.reader.IsPayloadTruncated());
        ASSERT_TRUE(f.reader.Read());
        EXPECT_FALSE(f.reader.IsPending());
    }
}

TEST(MbcFrameReader, PayloadCutByTheEndOfTheFileReadsAsZerosAndIsMarked) {
    Bytes movie = MbcTestMovie();
    const std::size_t fileBytes = movie.size();
    // Removes two of the three bytes of the last payload.
    movie.resize(fileBytes - 2);
    // The region claims the whole movie; the file lacks the last two bytes.
    MbcReaderFixture f(movie, fileBytes);
    // Offsets come from the intact movie; the cut at the end doesn't move any record.
    mbc_writer::MbcLayout layout;
    MbcTestMovie(&layout);
    f.video.SetPosition(layout.recordOffsets[1][1]);
    ASSERT_TRUE(f.reader.Read());
    // The size fits the region, so the payload is read, but the file returns 1 byte of 3. The rest
    // must be zeros and not whatever the buffer held.
    EXPECT_TRUE(f.reader.IsPayloadTruncated());
    const std::uint8_t* p = f.reader.GetPayload();
    EXPECT_EQ(p[0], 0x44);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 0);
}

TEST(MbcFrameReader, SkipStepsOverARecordAndKeepsThePendingOne) {
    MbcReaderFixture f;
    f.video.SetPosition(f.layout.recordOffsets[0][0]);
    ASSERT_TRUE(f.reader.Read());
    ASSERT_TRUE(f.reader.Skip());
    // The first record was read and the second skipped, so the stream stands at the third. Skip
    // works on the stream alone, and the pending header of the first record is still there
    // afterwards.
    EXPECT_EQ(f.video.GetPosition(), f.layout.recordOffsets[0][2]);
    EXPECT_EQ(MbcFrameTypeOf(f.reader.GetHeader().frameWord), kMbcFrameKey);
    EXPECT_EQ(f.reader.GetHeader().payloadSize, 40u);
    f.reader.Consume();
    ASSERT_TRUE(f.reader.Read());
    EXPECT_EQ(MbcFrameTypeOf(f.reader.GetHeader().frameWord), kMbcFrameRepeat);
    // A skipped size past the region stops at its end.
    mbc_writer::MbcLayout layout;
    Bytes movie = MbcTestMovie(&layout);
    mbc_writer::PutLe32(movie, layout.recordOffsets[1][0] + 4, 0xFFFFFFFFu);
    MbcReaderFixture g(movie);
    g.video.SetPosition(layout.recordOffsets[1][0]);
    ASSERT_TRUE(g.reader.Skip());
    EXPECT_EQ(g.video.GetPosition(), g.video.GetSize());
    // At the end Skip returns false, unlike Read, which returns true with nothing pending. A loop
    // that skips records can stop on the result.
    EXPECT_FALSE(g.reader.Skip());
}

TEST(MbcSubStream, AudioRegionOpensAsAWbcfFileBetweenVideoReads) {
    std::vector<std::int16_t> pcm(2 * 3000);
    // A stepping pattern from -1000 to 999, so that samples taken from a wrong place would differ.
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int16_t>((i * 37) % 2000 - 1000);
    wbcf_writer::WbcfEncodeOptions options;
    options.channels = 2;
    options.sampleRate = 22050;
    const mbc_writer::MbcAudio audio = mbc_writer::EncodeMbcAudio(pcm.data(), 3000, options);
    ASSERT_FALSE(audio.wbcf.empty());
    mbc_writer::MbcLayout layout;
    std::vector<mbc_writer::MbcGroup> groups(1);
    for (std::uint32_t i = 0; i < 8; ++i)
        groups[0].records.push_back(MbcTestRecord(i, i == 0 ? kMbcFrameKey : kMbcFramePredicted, 100, 0x60));
    MbcTestFile file(mbc_writer::AssembleMbc({}, groups, audio, &layout));
    MbcHeader h;
    std::vector<MbcIndexEntry> index;
    ASSERT_TRUE(MbcTestLoad(file, &h, &index));
    EXPECT_EQ(h.audioChannels, 2);
    EXPECT_EQ(h.audioSampleRate, 22050u);

    // The same audio read straight from memory.
    FileIoCallbacks memoryCallbacks{};
    // A second decoder reads the same bytes without any sub-stream. Comparing two decodes shows
    // whether sharing the file changes anything, without requiring that the codec reproduce the
    // input samples.
    GetMemoryReadCallbacks(&memoryCallbacks);
    MemoryStream memory{};
    InitMemoryStream(&memory, audio.wbcf.data(), audio.wbcf.size());
    CWbcfStream direct;
    ASSERT_TRUE(direct.SetFileCallbacks(&memoryCallbacks) && direct.Open(&memory));

    CCriticalSection lock;
    MbcOwnerWord owner = nullptr;
    // The video stream starts at file byte 0 and ends with the video region, so index offsets can
    // be used as positions unchanged. The audio stream starts at its own region, so the WBCF data
    // appears at position 0 as in a file of its own.
    CMbcSubStream videoStream(MbcTestFile::Callbacks(), &file, &lock, &owner, 0, MbcVideoRegionEnd(h));
    CMbcSubStream audioStream(MbcTestFile::Callbacks(), &file, &lock, &owner, h.audioOffset, h.audioSize);
    CMbcFrameReader reader(&videoStream);
    videoStream.SetPosition(index[0].offset);
    FileIoCallbacks subCallbacks{};
    MakeSubStreamCallbacks(&subCallbacks);
    CWbcfStream wbcf;
    ASSERT_TRUE(wbcf.SetFileCallbacks(&subCallbacks));
    ASSERT_TRUE(wbcf.Open(&audioStream));
    std::vector<std::int16_t> a(2 * 400), b(2 * 400);
    // Each round takes one video record and then 400 audio frames, so the two streams keep moving
    // the file away from each other. Eight rounds ask for 3200 frames where 3000 were encoded, so
    // the end of the audio is passed as well.
    for (int frame = 0; frame < 8; ++frame) {
        ASSERT_TRUE(reader.Read());
        EXPECT_EQ(MbcFrameNumber(reader.GetHeader().frameWord), static_cast<std::uint32_t>(frame));
        EXPECT_EQ(reader.GetPayload()[99], 0x60);
        reader.Consume();
        std::uint32_t gotA = 0, gotB = 0;
        wbcf.Read(a.data(), 400, &gotA);
        direct.Read(b.data(), 400, &gotB);
        ASSERT_EQ(gotA, gotB);
        // Only the frames returned are compared, at 4 bytes each: two channels of 16 bits.
        ASSERT_EQ(std::memcmp(a.data(), b.data(), gotA * 4), 0) << frame;
    }
}

} // namespace
