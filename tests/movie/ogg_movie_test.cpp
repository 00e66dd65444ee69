// COggMovie over generated Theora and Vorbis files: the header parse, the
// page index against an independent page walk, frame count and duration,
// the keyframe bitmap, the empty-index cases and damaged files.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/io/file_io_callbacks.h"
#include "movie/splitters/ogg_movie.h"
#include "ogg_fixture_writer.h"
#include "ogg_test_support.h"

namespace {

using ogg_fixture::Chroma;
using ogg_test::ExpectedIndex;
using ogg_test::SameEntries;
using ogg_test::WalkPages;

// A movie over bytes in memory; the bytes must outlive the open.
bool OpenOggBytes(COggMovie* movie, MemoryStream* stream, const std::vector<std::uint8_t>& bytes) {
    // An empty vector may return a null data(), so a cut to zero bytes is passed as a valid
    // pointer with length 0. It is static so that it outlives this call.
    static const std::uint8_t kNothing = 0;
    FileIoCallbacks callbacks{};
    GetMemoryReadCallbacks(&callbacks);
    // Callbacks are refused while a movie is open, so this helper works only on a closed one. To
    // reopen an open movie, call Open directly.
    if (!movie->SetFileCallbacks(&callbacks))
        return false;
    InitMemoryStream(stream, bytes.empty() ? &kNothing : bytes.data(), bytes.size());
    return movie->Open(stream);
}

struct IndexCase {
    const char* name;
    ogg_fixture::Options options;
};

// Fields not set here keep their defaults, such as 12 frames at 25 fps and a keyframe interval of
// 64; several tests rely on those numbers.
ogg_fixture::Options MakeOptions(bool audio, std::uint32_t w, std::uint32_t h, Chroma chroma) {
    ogg_fixture::Options o;
    o.audio = audio;
    o.width = w;
    o.height = h;
    o.chroma = chroma;
    return o;
}

// The expected values come from two sources apart from COggMovie: WalkPages reads the page layout
// from the bytes, and the fixture carries the encoder's own frame count and time.
TEST(OggMovie, IndexAndTimingMatchAnIndependentWalk) {
    std::vector<IndexCase> cases = {
        {"4:2:0 video only", MakeOptions(false, 64, 48, Chroma::k420)},
        {"4:2:0 with audio", MakeOptions(true, 64, 48, Chroma::k420)},
        {"4:2:2 with audio", MakeOptions(true, 48, 32, Chroma::k422)},
        {"4:4:4 video only", MakeOptions(false, 32, 32, Chroma::k444)},
        {"odd size with offsets", MakeOptions(true, 45, 29, Chroma::k420)},
        {"NTSC rate, short keyframe interval", MakeOptions(true, 32, 16, Chroma::k420)},
        {"frames spanning pages", MakeOptions(true, 320, 240, Chroma::k420)},
    };
    // These adjustments address the cases by position, so a case inserted further up means
    // renumbering them. Here 45 by 29 at offset 3, 5 gives a coded frame of 48 by 48, which makes
    // picture size and coded size differ.
    cases[4].options.picX = 3;
    cases[4].options.picY = 5;
    // A rate that isn't a whole number exposes rounding, and an interval of 4 over 40 frames puts
    // several keyframes in the stream, so both parts of the granule are in play.
    cases[5].options.fpsNumerator = 30000;
    cases[5].options.fpsDenominator = 1001;
    cases[5].options.keyframeInterval = 4;
    cases[5].options.frames = 40;
    // Noise at 320 by 240 makes packets too large for one page.
    cases[6].options.noise = true;
    cases[6].options.frames = 3;
    for (const IndexCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ogg_fixture::Movie fixture = ogg_fixture::Write(c.options);
        COggMovie movie;
        MemoryStream stream{};
        ASSERT_TRUE(OpenOggBytes(&movie, &stream, fixture.bytes));
        EXPECT_TRUE(movie.HasTheora());
        EXPECT_EQ(movie.HasVorbis(), c.options.audio);
        const auto pages = WalkPages(fixture.bytes);
        // The serial picks one stream's pages out of the shared walk. The audio serial is above
        // 2^31, so a signed comparison on one side would show up here.
        EXPECT_TRUE(SameEntries(movie.VideoIndex(), ExpectedIndex(pages, fixture.theoraSerial)));
        EXPECT_TRUE(SameEntries(movie.AudioIndex(), c.options.audio ? ExpectedIndex(pages, fixture.vorbisSerial)
                                                                    : std::vector<OggPageIndexEntry>{}));
        EXPECT_EQ(movie.GetFrameCount(), c.options.frames);
        EXPECT_EQ(movie.GetFrameCount(), fixture.expectedFrames);
        // Durations are in units of 100 ns, cut down to a whole number: 0.48 seconds is 4800000.
        EXPECT_EQ(movie.GetDuration(), static_cast<std::uint64_t>(fixture.expectedSeconds * 10000000.0));
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        ASSERT_TRUE(movie.GetPictureSize(&w, &h));
        EXPECT_EQ(w, c.options.width);
        EXPECT_EQ(h, c.options.height);
        // Held in 64 bits because den * f * 10000000 outgrows 32 bits: 1001 * 40 * 10000000 is
        // about 4 * 10^11.
        const std::uint64_t num = c.options.fpsNumerator;
        const std::uint64_t den = c.options.fpsDenominator;
        // The last value is the frame count itself, one past the final frame, so the conversion
        // must not clamp there. Multiplying before dividing fixes the rounding: frame 1 at
        // 30000/1001 is 333666 units and 33 ms.
        for (std::uint32_t f : {0u, 1u, 7u, c.options.frames}) {
            EXPECT_EQ(movie.FrameToTime(f), den * f * 10000000 / num);
            EXPECT_EQ(movie.FrameToMs(f), den * f * 1000 / num);
        }
        // At 25 fps a frame lasts 400000 units, so 399999 still belongs to frame 0 and 400000 to
        // frame 1. 12345678 gives frame 30, beyond the 12 frames of most cases, and isn't clamped
        // either.
        for (std::uint64_t t : {0ull, 399999ull, 400000ull, 12345678ull})
            EXPECT_EQ(movie.TimeToFrame(t), num * t / (den * 10000000));
        // The conversions above must leave the play position alone.
        EXPECT_EQ(movie.CurrentFrame(), 0u);
    }
}

TEST(OggMovie, APacketSpanningPagesIsIndexedFromItsFirstPage) {
    ogg_fixture::Options o = MakeOptions(true, 320, 240, Chroma::k420);
    o.noise = true;
    o.frames = 4;
    const ogg_fixture::Movie fixture = ogg_fixture::Write(o);
    const auto pages = WalkPages(fixture.bytes);
    COggMovie movie;
    MemoryStream stream{};
    ASSERT_TRUE(OpenOggBytes(&movie, &stream, fixture.bytes));
    // Find a continued video page: its packet's entry starts there, and the
    // audio pages between it and the page that ends the packet are inside.
    bool found = false;
    for (std::size_t i = 0; i < pages.size() && !found; ++i) {
        // Sequences 0 and 1 are headers, and a granule of -1 means that no packet ends on the
        // page, so what remains is a data page whose packet runs on.
        if (pages[i].serial != fixture.theoraSerial || pages[i].sequence < 2 || pages[i].granule != -1)
            continue;
        found = true;
        std::size_t end = i + 1;
        // Steps over audio pages and further unfinished video pages to the page that completes the
        // packet, which is the one carrying its granule.
        while (end < pages.size() && !(pages[end].serial == fixture.theoraSerial && pages[end].granule != -1))
            ++end;
        ASSERT_LT(end, pages.size());
        // Without this flag a missing entry would pass unnoticed, since the checks in the loop run
        // only on a match.
        bool indexed = false;
        for (const OggPageIndexEntry& e : movie.VideoIndex()) {
            if (e.granule == pages[end].granule) {
                indexed = true;
                EXPECT_EQ(e.offset, pages[i].offset);
                // The length runs from the start of the first page to the end of the last. With
                // the first at 5000 and a last page of 700 bytes at 14000, it is 9700, whatever
                // lies between.
                EXPECT_EQ(e.bytes, pages[end].offset + pages[end].size - pages[i].offset);
            }
        }
        EXPECT_TRUE(indexed);
    }
    EXPECT_TRUE(found) << "the fixture has no packet spanning pages";
}

// The other stream's pages may lie between the pages of one packet: the run
// is still the video stream's own.
TEST(OggMovie, ARunOfPagesSkipsTheOtherStreamsPagesInBetween) {
    ogg_fixture::Options o = MakeOptions(true, 320, 240, Chroma::k420);
    o.noise = true;
    o.frames = 2;
    const ogg_fixture::Movie fixture = ogg_fixture::Write(o);
    const auto pages = WalkPages(fixture.bytes);
    // The first video data page continues its packet; move the first audio
    // data page right behind it.
    std::size_t firstVideo = pages.size();
    std::size_t firstAudio = pages.size();
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (pages[i].sequence == 2 && pages[i].serial == fixture.theoraSerial)
            firstVideo = i;
        if (pages[i].sequence == 2 && pages[i].serial == fixture.vorbisSerial)
            firstAudio = i;
    }
    ASSERT_LT(firstVideo, pages.size());
    ASSERT_LT(firstAudio, pages.size());
    // These two conditions make the move meaningful: the video packet must still be unfinished
    // after its first page, and the audio page must not already lie right behind it.
    ASSERT_EQ(pages[firstVideo].granule, -1);
    ASSERT_GT(firstAudio, firstVideo + 1);
    // With the video page at 4 and the audio page at 7, the order becomes 0 to 4, 7, 5, 6, 8 and
    // so on. Each stream keeps its own page order, so its sequence numbers stay consecutive.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (i != firstAudio)
            order.push_back(i);
        if (i == firstVideo)
            order.push_back(firstAudio);
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i : order) {
        const auto begin = fixture.bytes.begin() + static_cast<std::ptrdiff_t>(pages[i].offset);
        bytes.insert(bytes.end(), begin, begin + static_cast<std::ptrdiff_t>(pages[i].size));
    }
    COggMovie movie;
    MemoryStream stream{};
    ASSERT_TRUE(OpenOggBytes(&movie, &stream, bytes));
    // Offsets behind the video page have shifted, so the new bytes are walked again. Pages up to
    // and including it haven't moved, which is why its old offset still serves below.
    const auto moved = WalkPages(bytes);
    ASSERT_FALSE(movie.VideoIndex().empty());
    const OggPageIndexEntry& first = movie.VideoIndex().front();
    EXPECT_EQ(first.offset, pages[firstVideo].offset);
    // The moved audio page sits at firstVideo + 1, so the search for the completing video page
    // starts one later.
    std::size_t end = firstVideo + 2;
    while (moved[end].serial != fixture.theoraSerial || moved[end].granule == -1)
        ++end;
    EXPECT_EQ(first.granule, moved[end].granule);
    // The moved audio page lies inside this range and counts towards its length, although it
    // belongs to the other stream.
    EXPECT_EQ(first.bytes, moved[end].offset + moved[end].size - first.offset);
    ASSERT_FALSE(movie.AudioIndex().empty());
    // The same page is also the whole first audio entry, so the two indexes overlap here: one page
    // lies within both ranges.
    EXPECT_EQ(movie.AudioIndex().front().offset, moved[firstVideo + 1].offset);
    EXPECT_EQ(movie.AudioIndex().front().bytes, moved[firstVideo + 1].size);
}

TEST(OggMovie, KeyFrameBitmapStartsWithFrameZero) {
    ogg_fixture::Options o = MakeOptions(false, 32, 32, Chroma::k420);
    // Forty frames need more than one 32-bit word of the bitmap, so marks can be tested on both
    // sides of the word boundary.
    o.frames = 40;
    const ogg_fixture::Movie fixture = ogg_fixture::Write(o);
    COggMovie movie;
    MemoryStream stream{};
    ASSERT_TRUE(OpenOggBytes(&movie, &stream, fixture.bytes));
    EXPECT_TRUE(movie.IsKeyFrame());
    EXPECT_TRUE(movie.IsKeyFrameAt(0));
    // Opening marks frame 0 alone; other frames count as keyframes only once MarkKeyFrame has been
    // called for them.
    for (std::uint32_t f = 1; f < 40; ++f)
        EXPECT_FALSE(movie.IsKeyFrameAt(f)) << f;
    movie.MarkKeyFrame(33); // in the second word
    movie.MarkKeyFrame(39);
    movie.MarkKeyFrame(40); // the frame count: ignored
    movie.MarkKeyFrame(5000);
    EXPECT_TRUE(movie.IsKeyFrameAt(33));
    EXPECT_TRUE(movie.IsKeyFrameAt(39));
    // The neighbour of 33 and first bit of the second word: a mark must set its own bit and no
    // other.
    EXPECT_FALSE(movie.IsKeyFrameAt(32));
    EXPECT_FALSE(movie.IsKeyFrameAt(40));
    EXPECT_FALSE(movie.IsKeyFrameAt(5000));
    movie.Teardown();
    EXPECT_FALSE(movie.IsKeyFrame());
}

TEST(OggMovie, AudioFormatIsSixteenBitPcmOfTheVorbisStream) {
    struct AudioCase {
        int channels;
        int rate;
    };
    // Stereo and mono at different rates, so a fixed channel count or rate can't pass both rounds.
    for (const AudioCase& c : {AudioCase{2, 44100}, AudioCase{1, 22050}}) {
        SCOPED_TRACE(c.channels);
        ogg_fixture::Options o = MakeOptions(true, 32, 16, Chroma::k420);
        o.channels = c.channels;
        o.rate = c.rate;
        const ogg_fixture::Movie fixture = ogg_fixture::Write(o);
        COggMovie movie;
        MemoryStream stream{};
        ASSERT_TRUE(OpenOggBytes(&movie, &stream, fixture.bytes));
        WAVEFORMATEX format{};
        // A null target is refused even though the movie is open and has audio.
        EXPECT_FALSE(movie.GetAudioFormat(nullptr));
        ASSERT_TRUE(movie.GetAudioFormat(&format));
        EXPECT_EQ(format.wFormatTag, 1);
        EXPECT_EQ(format.nChannels, c.channels);
        EXPECT_EQ(format.nSamplesPerSec, static_cast<std::uint32_t>(c.rate));
        EXPECT_EQ(format.wBitsPerSample, 16);
        // Two bytes per sample: stereo gives blocks of 4 bytes and 176400 bytes a second at 44100
        // Hz, mono gives 2 and 44100 at 22050 Hz.
        EXPECT_EQ(format.nBlockAlign, c.channels * 2);
        EXPECT_EQ(format.nAvgBytesPerSec, static_cast<std::uint32_t>(c.rate * c.channels * 2));
        EXPECT_EQ(format.cbSize, 0);
        EXPECT_EQ(movie.VorbisRate(), static_cast<std::uint64_t>(c.rate));
        EXPECT_EQ(movie.BytesPerPcmFrame(), static_cast<std::uint64_t>(c.channels * 2));
    }
}

TEST(OggMovie, EmptyIndexesFailTheOpenOrDropTheAudio) {
    const ogg_fixture::Movie fixture = ogg_fixture::Write(MakeOptions(true, 32, 16, Chroma::k420));
    // Only header pages of the video: no frame count to give.
    const auto noVideo = ogg_test::WithoutPages(fixture.bytes, [&](const ogg_test::WalkedPage& p) {
        // Pages the predicate accepts are dropped; sequences 0 and 1 stay, so the headers still
        // parse and only the index ends up empty.
        return p.serial == fixture.theoraSerial && p.sequence > 1;
    });
    COggMovie movie;
    MemoryStream stream{};
    EXPECT_FALSE(OpenOggBytes(&movie, &stream, noVideo));
    EXPECT_FALSE(movie.IsOpen());
    EXPECT_FALSE(movie.HasTheora());

    // Only header pages of the audio: the movie plays as video only.
    const auto noAudio = ogg_test::WithoutPages(fixture.bytes, [&](const ogg_test::WalkedPage& p) {
        return p.serial == fixture.vorbisSerial && p.sequence > 1;
    });
    // The failed open left the movie closed, so the same object accepts callbacks again and opens
    // the next file.
    ASSERT_TRUE(OpenOggBytes(&movie, &stream, noAudio));
    EXPECT_TRUE(movie.HasTheora());
    EXPECT_FALSE(movie.HasVorbis());
    EXPECT_TRUE(movie.AudioIndex().empty());
    WAVEFORMATEX format{};
    EXPECT_FALSE(movie.GetAudioFormat(&format));
    // Losing the audio must not touch the video timing; 12 is the default frame count.
    EXPECT_EQ(movie.GetFrameCount(), 12u);
}

TEST(OggMovie, VorbisOnlyIsRefused) {
    // The writer still counts frames without video, so this file holds 12 frames' worth of sound
    // and is refused for its missing pictures, not for being empty.
    ogg_fixture::Options o;
    o.video = false;
    o.audio = true;
    const ogg_fixture::Movie fixture = ogg_fixture::Write(o);
    COggMovie movie;
    MemoryStream stream{};
    EXPECT_FALSE(OpenOggBytes(&movie, &stream, fixture.bytes));
    EXPECT_FALSE(movie.IsOpen());
    EXPECT_EQ(movie.GetFrameCount(), 0u);
}

TEST(OggMovie, CallbacksChangeOnlyWhileClosedAndReopenStartsAfresh) {
    const ogg_fixture::Movie first = ogg_fixture::Write(MakeOptions(true, 32, 16, Chroma::k420));
    ogg_fixture::Options o = MakeOptions(false, 48, 32, Chroma::k444);
    o.frames = 7;
    const ogg_fixture::Movie second = ogg_fixture::Write(o);
    COggMovie movie;
    MemoryStream stream{};
    ASSERT_TRUE(OpenOggBytes(&movie, &stream, first.bytes));
    FileIoCallbacks callbacks{};
    GetMemoryReadCallbacks(&callbacks);
    // Both a valid pointer and null must be refused while the movie is open, so the callbacks can
    // neither be swapped nor removed under it.
    EXPECT_FALSE(movie.SetFileCallbacks(&callbacks));
    EXPECT_FALSE(movie.SetFileCallbacks(nullptr));
    // A second open on the same object tears the first one down.
    MemoryStream other{};
    InitMemoryStream(&other, second.bytes.data(), second.bytes.size());
    // Open is called directly because OpenOggBytes would stop at SetFileCallbacks. The second file
    // differs in audio, size and frame count, so anything left from the first would show.
    ASSERT_TRUE(movie.Open(&other));
    EXPECT_FALSE(movie.HasVorbis());
    EXPECT_EQ(movie.GetFrameCount(), 7u);
    movie.Teardown();
    EXPECT_FALSE(movie.IsOpen());
    EXPECT_TRUE(movie.VideoIndex().empty());
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    EXPECT_FALSE(movie.GetPictureSize(&w, &h));
    // With nothing open the conversion answers 0.
    EXPECT_EQ(movie.FrameToTime(3), 0u);
    EXPECT_TRUE(movie.SetFileCallbacks(&callbacks));
    // Callbacks have just been set again, so the null stream is what makes this fail.
    EXPECT_FALSE(movie.Open(nullptr));
}

TEST(OggMovie, DamagedFilesFailOrStayWithinTheirBytes) {
    ogg_fixture::Options o = MakeOptions(true, 64, 48, Chroma::k420);
    o.frames = 6;
    const ogg_fixture::Movie fixture = ogg_fixture::Write(o);
    const auto pages = WalkPages(fixture.bytes);
    // Returns whether the bytes opened. If they did, every index entry must end within the file,
    // and the frame count must be at least 1 and no larger than the number of bytes.
    auto check = [](const std::vector<std::uint8_t>& bytes) {
        COggMovie movie;
        MemoryStream stream{};
        if (!OpenOggBytes(&movie, &stream, bytes))
            return false;
        for (const auto* index : {&movie.VideoIndex(), &movie.AudioIndex()}) {
            for (const OggPageIndexEntry& e : *index) {
                EXPECT_LE(e.offset + e.bytes, bytes.size());
            }
        }
        EXPECT_GT(movie.GetFrameCount(), 0u);
        EXPECT_LE(movie.GetFrameCount(), bytes.size());
        return true;
    };
    // Cut anywhere: up to the end of the headers nothing opens.
    std::uint64_t headersEnd = 0;
    // The writer puts all header pages before the data, so the last assignment in file order
    // leaves the end of the headers.
    for (const auto& p : pages)
        if (p.sequence <= 1)
            headersEnd = p.offset + p.size;
    // A step of 37 puts the cuts at changing places within page headers and bodies; the first cut
    // is an empty file.
    for (std::size_t cut = 0; cut < fixture.bytes.size(); cut += 37) {
        const std::vector<std::uint8_t> truncated(fixture.bytes.begin(),
                                                  fixture.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        const bool opened = check(truncated);
        // The bound is inclusive: a file with complete headers and no data has no video index, so
        // it can't open either.
        if (cut <= headersEnd) {
            EXPECT_FALSE(opened) << cut;
        }
    }
    // Bytes changed anywhere: no crash, and the answers stay in bounds.
    std::uint32_t lcg = 7;
    for (int round = 0; round < 300; ++round) {
        std::vector<std::uint8_t> damaged = fixture.bytes;
        for (int k = 0; k < 4; ++k) {
            lcg = lcg * 1664525u + 1013904223u;
            // The mask runs from 1 to 128, never 0, so each hit changes its byte. The position
            // comes from higher bits of the state than the mask.
            damaged[(lcg >> 8) % damaged.size()] ^= static_cast<std::uint8_t>(1 + (lcg & 0x7F));
        }
        // Opening or refusing are both acceptable here, so the result is dropped; the expectations
        // inside check still apply.
        check(damaged);
    }
    // A data page without its capture pattern fails the walk.
    for (const auto& p : pages) {
        if (p.sequence > 2) {
            std::vector<std::uint8_t> damaged = fixture.bytes;
            // Overwrites the first letter of the page's "OggS" mark. The open has to fail as a
            // whole instead of skipping the page.
            damaged[p.offset] = 'X';
            EXPECT_FALSE(check(damaged));
            break;
        }
    }
}

TEST(OggMovie, ADamagedLastGranuleCannotClaimMoreFramesThanTheFileHolds) {
    // Without audio the last page in the file is the last video page, whose granule determines the
    // frame count.
    const ogg_fixture::Movie fixture = ogg_fixture::Write(MakeOptions(false, 32, 16, Chroma::k420));
    const auto pages = WalkPages(fixture.bytes);
    ASSERT_FALSE(pages.empty());
    const auto& last = pages.back();
    // The default interval of 64 gives a shift of 6, so the second value claims keyframe
    // 0xFFFFFFFF with no frames after it. The first claims even more and is still positive as a
    // signed number.
    for (std::uint64_t granule : {0x7FFFFFFFFFFF0000ull, 0x00000000FFFFFFFFull << 6}) {
        std::vector<std::uint8_t> damaged = fixture.bytes;
        // The granule takes bytes 6 to 13 of the page header, lowest byte first.
        for (int i = 0; i < 8; ++i)
            damaged[last.offset + 6 + i] = static_cast<std::uint8_t>(granule >> (8 * i));
        COggMovie movie;
        MemoryStream stream{};
        EXPECT_FALSE(OpenOggBytes(&movie, &stream, damaged)) << granule;
    }
}

} // namespace
