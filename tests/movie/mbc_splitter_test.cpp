// CMbcReader and CMbcSplitter over movies made by the MBC writer: the media
// types per format word, frames and sound against CMbcMovie played directly,
// wider rows, samples too small for a frame, seeks, and whole playback to the
// end of both streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bytes_source.h"
#include "core/io/file_io_callbacks.h"
#include "image/surface/dib.h"
#include "movie/mbc/mbc_movie.h"
#include "movie/splitters/mbc_reader.h"
#include "movie/splitters/mbc_splitter.h"
#include "platform/audio/wave_format.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_sample.h"
#include "source_filter_test_support.h"
#include "splitter_test_rig.h"
#include "tools/mbc/mbc_container_writer.h"
#include "tools/mbc/mbc_video_writer.h"

namespace {

using platform::media::CBasePin;
using platform::media::CMediaSample;

constexpr std::uint32_t kSplitLossless = 16 | 0x1000 | 0x10000; // RGB, differences, no post filter
// In the 100 ns units of REFERENCE_TIME one frame lasts 400000, the figure the tests multiply and
// divide by throughout; changing the rate means changing those literals too.
constexpr std::uint32_t kSplitRate = 25;                        // 40 ms frames
constexpr std::uint32_t kSplitSoundRate = 44100;
// Limit for waits on the decoder, so that a frame that never arrives becomes a test failure
// instead of a hang.
constexpr auto kSplitPatience = std::chrono::seconds(10);

// The literals in the tests rest on these defaults: 32 pixels of 4 bytes give rows of 128 bytes
// and frames of 128 * 16 = 2048, and 12 frames at 25 a second give a duration of 4800000. Tests
// that need other sizes change the fields before writing the movie.
struct SplitMovieShape {
    std::uint32_t width = 32;
    std::uint32_t height = 16;
    std::uint32_t frames = 12;
    bool alpha = false;
    bool audio = true;
    std::uint32_t soundRate = kSplitSoundRate;
};

// The seed is fixed and runs on from picture to picture, so the same shape gives the same bytes on
// each call while neighbouring pictures differ. The first byte of picture f is f * 17 plus noise
// of 0 to 7: 0-7, then 17-24, then 34-41, ranges that do not overlap in a 12-frame movie, so a
// frame delivered in another's place shows up.
std::vector<mbc_writer::MbcPicture> SplitPictures(const SplitMovieShape& shape) {
    std::vector<mbc_writer::MbcPicture> pictures;
    std::uint32_t seed = 777;
    for (std::uint32_t f = 0; f < shape.frames; ++f) {
        mbc_writer::MbcPicture p(std::size_t{shape.width} * shape.height * 4);
        for (std::size_t i = 0; i < p.size(); ++i) {
            // Unsigned arithmetic wraps by definition, so the sequence is the same on each
            // platform. The noise is taken from bit 16 upwards because the low bits of such a
            // generator repeat after a few steps.
            seed = seed * 1103515245u + 12345u;
            p[i] = static_cast<std::uint8_t>((i * 5 + f * 17 + ((seed >> 16) % 8)) & 0xFF);
        }
        pictures.push_back(std::move(p));
    }
    return pictures;
}

// A writer error is recorded as a test failure, but whatever is in the file buffer is still
// returned, so a caller goes on and may report further failures that follow from the first.
std::vector<std::uint8_t> WriteSplitMovie(const SplitMovieShape& shape) {
    mbc_writer::MbcVideoOptions options;
    options.width = shape.width;
    options.height = shape.height;
    options.rate = kSplitRate;
    // The alpha bit is the one difference between the two kinds of movie; the reader is expected
    // to turn it into ARGB32 instead of RGB32.
    options.format = kSplitLossless | (shape.alpha ? 0x40 : 0);
    mbc_writer::MbcAudio audio;
    if (shape.audio) {
        // At 44100 Hz a frame carries 44100 / 25 = 1764 samples, so 12 frames need 21168; the 500
        // extra make the sound run slightly past the last picture. The division is exact for the
        // rates used here, 44100 and 11025.
        std::vector<std::int16_t> samples(shape.soundRate / kSplitRate * shape.frames + 500);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<std::int16_t>((i * 397) % 2000 - 1000);
        wbcf_writer::WbcfEncodeOptions wbcf;
        wbcf.channels = 1;
        wbcf.sampleRate = shape.soundRate;
        audio = mbc_writer::EncodeMbcAudio(samples.data(), samples.size(), wbcf);
    }
    std::vector<std::uint8_t> file;
    std::string error;
    std::string plan = "IPPBPPIPPBPP";
    plan.resize(shape.frames, 'P');
    // A B picture is also predicted from a later one, so it cannot come last. With four frames the
    // plan is cut to IPPB and becomes IPPP.
    if (plan.back() == 'B')
        plan.back() = 'P';
    EXPECT_TRUE(mbc_writer::WriteMbcMovie(options, SplitPictures(shape), plan, audio, &file, nullptr, &error)) << error;
    return file;
}

// What CMbcMovie gives when played directly: each frame at its own row size
// and all the sound queued along the way.
struct SplitDirectOutput {
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::uint8_t> sound;
};

// Plays the file in a movie of its own, frame by frame, as the reference for what the reader or
// the splitter delivers. The flags must be the ones the other side uses, or the pixel bytes need
// not match. On a failure it records it and returns what was gathered so far, so callers check the
// frame count before indexing.
SplitDirectOutput PlayDirectly(const std::vector<std::uint8_t>& file, std::uint32_t flags) {
    SplitDirectOutput out;
    // Declared before the movie, so that it is destroyed after it, on the early returns as well;
    // the movie reads through it. The file bytes belong to the caller and must outlive the call
    // too.
    MemoryStream stream{};
    CMbcMovie movie;
    FileIoCallbacks callbacks{};
    GetMemoryReadCallbacks(&callbacks);
    InitMemoryStream(&stream, file.data(), file.size());
    // The order matters and the short circuit keeps it: the callbacks must be set before Load uses
    // the stream, and Open works on what was loaded.
    if (!movie.SetFileCallbacks(&callbacks) || !movie.Load(&stream) || !movie.Open(flags)) {
        ADD_FAILURE() << "the movie does not open";
        return out;
    }
    const std::uint32_t* format = movie.GetVideoFormat();
    // Words 2 and 3 of the format serve as width and height, at 4 bytes a pixel. The width is
    // widened first, so the product is not computed in 32 bits.
    std::vector<std::uint8_t> frame(std::size_t{format[2]} * 4 * format[3]);
    for (std::uint32_t f = 0; f < movie.GetFrameCount(); ++f) {
        const auto until = std::chrono::steady_clock::now() + kSplitPatience;
        // The copy fails while the frame is still being decoded, so it is polled. The movie stays
        // on the frame until Advance, which makes repeating the call harmless to the order of
        // frames.
        while (!movie.CopyCurrentFrame(frame.data(), 0)) {
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "frame " << f << " never came";
                return out;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        out.frames.push_back(frame);
        void* data = nullptr;
        std::uint64_t bytes = 0;
        // Takes all the buffers queued by now, not just one. Each is copied out before
        // ReleaseAudio, which gives it back and lets the next ReadAudio return the following
        // buffer.
        while (movie.ReadAudio(&data, &bytes)) {
            const auto* p = static_cast<const std::uint8_t*>(data);
            out.sound.insert(out.sound.end(), p, p + bytes);
            movie.ReleaseAudio(data);
        }
        movie.Advance(1);
    }
    movie.Close();
    return out;
}

// Waits until the reader's movie has its current frame decoded, so that
// the next ReadSample cannot skip it.
bool SplitWaitForFrame(CMbcReader& reader, std::size_t bytes) {
    // The copy goes to scratch memory at the movie's own row size, so the byte count is that of an
    // unpadded frame even when the reader has adopted a wider stride. The frame is not advanced,
    // and the next ReadSample still gets it.
    std::vector<std::uint8_t> scratch(bytes);
    const auto until = std::chrono::steady_clock::now() + kSplitPatience;
    while (!reader.Movie()->CopyCurrentFrame(scratch.data(), 0)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Waits a little for queued sound; the end of the movie may have none.
void SplitWaitForSound(CMbcReader& reader) {
    // ReadAudio without ReleaseAudio leaves the buffer at the head of the queue, so this wait
    // takes nothing from the ReadSample that follows. Running out of time is no failure, which is
    // why callers test the audio bit before looking at the sample.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    void* data = nullptr;
    std::uint64_t bytes = 0;
    while (!reader.Movie()->ReadAudio(&data, &bytes) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A sample over a buffer of the test's own, prefilled with a marker.
struct SplitSample {
    // The sample is given exactly the bytes asked for, and 0xCD fills them beforehand, so a test
    // can tell bytes that were written from bytes left alone.
    explicit SplitSample(std::size_t bytes) : memory(bytes, 0xCD), sample(nullptr, memory.data(), Size(bytes)) {}
    static std::int32_t Size(std::size_t bytes) { return static_cast<std::int32_t>(bytes); }
    // The -1 stays in place if GetTime writes nothing, and no expected start time is negative, so
    // a sample without times fails the comparison.
    REFERENCE_TIME Start() {
        REFERENCE_TIME start = -1;
        REFERENCE_TIME end = -1;
        sample.GetTime(&start, &end);
        return start;
    }
    REFERENCE_TIME End() {
        REFERENCE_TIME start = -1;
        REFERENCE_TIME end = -1;
        sample.GetTime(&start, &end);
        return end;
    }
    // Must stay declared before the sample: members are built in this order, and the sample's
    // constructor takes a pointer into this vector. Resizing it later would leave that pointer
    // dangling.
    std::vector<std::uint8_t> memory;
    CMediaSample sample;
};

// The frame of a sample written at `stride`, packed to its own rows.
std::vector<std::uint8_t> SplitPackRows(const std::vector<std::uint8_t>& memory, std::size_t stride,
                                        std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> packed;
    for (std::uint32_t y = 0; y < height; ++y)
        packed.insert(packed.end(), memory.begin() + static_cast<std::ptrdiff_t>(y * stride),
                      memory.begin() + static_cast<std::ptrdiff_t>(y * stride + std::size_t{width} * 4));
    return packed;
}

TEST(MbcReader, FormatWordChoosesRgb32OrArgb32) {
    struct Case {
        bool alpha;
        GUID subtype;
        std::uint32_t flags;
    };
    for (const Case& c : {Case{false, MEDIASUBTYPE_RGB32, 0x20000000u}, Case{true, MEDIASUBTYPE_ARGB32, 0x30000000u}}) {
        SCOPED_TRACE(c.alpha);
        SplitMovieShape shape;
        shape.alpha = c.alpha;
        // The source is declared before the reader and so outlives it. It counts the references
        // held on it, which lets the end of the loop check that Close gave back what Open took.
        source_filter_test::TestAsyncReader source(WriteSplitMovie(shape));
        CMbcReader reader;
        ASSERT_EQ(reader.Open(&source), S_OK);
        EXPECT_EQ(reader.OutputFlags(), c.flags);
        EXPECT_EQ(reader.FrameCount(), 12);
        EXPECT_EQ(reader.Duration(), 12 * 400000);
        AM_MEDIA_TYPE* type = nullptr;
        std::uint32_t bytes = 0;
        // A null place for the type is refused even though the size could be answered.
        EXPECT_EQ(reader.GetVideoFormat(nullptr, &bytes), E_POINTER);
        ASSERT_EQ(reader.GetVideoFormat(&type, &bytes), S_OK);
        EXPECT_EQ(bytes, 32u * 4 * 16);
        EXPECT_EQ(reader.RowStride(), 128u);
        EXPECT_EQ(type->majortype, MEDIATYPE_Video);
        EXPECT_EQ(type->subtype, c.subtype);
        EXPECT_EQ(type->formattype, FORMAT_VideoInfo);
        EXPECT_EQ(type->bFixedSizeSamples, 1);
        EXPECT_EQ(type->bTemporalCompression, 0);
        EXPECT_EQ(type->lSampleSize, bytes);
        VIDEOINFOHEADER info{};
        ASSERT_TRUE(platform::media::VideoInfoOf(*type, &info));
        EXPECT_EQ(info.rcSource.right, 32);
        EXPECT_EQ(info.rcSource.bottom, 16);
        EXPECT_EQ(info.AvgTimePerFrame, 400000);
        EXPECT_EQ(info.bmiHeader.biWidth, 32);
        // A negative height marks rows stored from the top down, which matches the order in which
        // the frames are compared elsewhere.
        EXPECT_EQ(info.bmiHeader.biHeight, -16);
        EXPECT_EQ(info.bmiHeader.biBitCount, 32);
        EXPECT_EQ(info.bmiHeader.biSizeImage, bytes);

        ASSERT_EQ(reader.GetAudioFormat(&type, &bytes), S_OK);
        // 8 frames are 320 ms: 14112 mono 16-bit frames, 28224 bytes, up to 28 KiB.
        EXPECT_EQ(bytes, 28672u);
        EXPECT_EQ(type->subtype, MEDIASUBTYPE_PCM);
        EXPECT_EQ(type->formattype, FORMAT_WaveFormatEx);
        EXPECT_EQ(type->lSampleSize, 28672u);
        ASSERT_EQ(type->cbFormat, kWaveFormatFixedSize);
        // The expected header is built by the library's own writer and compared byte by byte, so
        // each field of the fixed part is covered, not just rate and channels.
        std::uint8_t expected[kWaveFormatFixedSize];
        WriteWaveFormat(MakePcmFormat(1, kSplitSoundRate, 16), expected);
        EXPECT_EQ(std::vector<std::uint8_t>(type->pbFormat, type->pbFormat + kWaveFormatFixedSize),
                  std::vector<std::uint8_t>(expected, expected + kWaveFormatFixedSize));

        EXPECT_EQ(reader.SupportsFrameFormat(), 1);
        struct TimeCase {
            std::int64_t in;
            std::int64_t out;
        };
        // The time is divided by the frame time and rounded down, then held between 0 and the
        // frame count. 399999 is still frame 0 and 4799999 / 400000 gives 11. The upper limit is
        // 12, one past the last frame, so the end of the movie has a position of its own.
        for (const TimeCase& t : {TimeCase{-1, 0}, TimeCase{0, 0}, TimeCase{399999, 0}, TimeCase{400000, 1},
                                  TimeCase{4799999, 11}, TimeCase{4800000, 12}, TimeCase{90000000, 12}})
            EXPECT_EQ(reader.TimeToFrame(t.in), t.out) << t.in;
        // The opposite direction with the same limits: frame 3 starts at 3 * 400000 = 1200000,
        // negative frames give 0, and 500 is held at 12, the end of the movie.
        for (const TimeCase& t : {TimeCase{-1, 0}, TimeCase{0, 0}, TimeCase{3, 1200000}, TimeCase{11, 4400000},
                                  TimeCase{12, 4800000}, TimeCase{500, 4800000}})
            EXPECT_EQ(reader.FrameToTime(t.in), t.out) << t.in;
        // After Close the reader has to answer as if nothing had been opened: no formats, time 0
        // for any frame query, a failing read, and no reference left on the source.
        reader.Close();
        EXPECT_EQ(reader.GetVideoFormat(&type, &bytes), E_NOTIMPL);
        EXPECT_EQ(reader.GetAudioFormat(&type, &bytes), E_NOTIMPL);
        EXPECT_EQ(reader.TimeToFrame(400000), 0);
        std::uint32_t filled = 0;
        EXPECT_EQ(reader.ReadSample(nullptr, nullptr, &filled), E_FAIL);
        EXPECT_EQ(source.refs, 0);
    }
}

TEST(MbcReader, SilentMoviesAndFilesThatFail) {
    // One reader serves all the files in turn, so the test also covers that neither a Close nor a
    // failed Open keeps it from being opened again.
    CMbcReader reader;
    AM_MEDIA_TYPE* type = nullptr;
    std::uint32_t bytes = 0;
    SplitMovieShape silent;
    silent.audio = false;
    const std::vector<std::uint8_t> file = WriteSplitMovie(silent);
    {
        source_filter_test::TestAsyncReader source(file);
        ASSERT_EQ(reader.Open(&source), S_OK);
        EXPECT_EQ(reader.GetVideoFormat(&type, &bytes), S_OK);
        // A missing stream gives the same code as a closed reader; the video format above is what
        // tells the two apart.
        EXPECT_EQ(reader.GetAudioFormat(&type, &bytes), E_NOTIMPL);
        // The source ends with this block while the reader lives on, so the reader has to let go
        // of it here.
        reader.Close();
    }
    // An empty file and 400 bytes of one repeated value, then a valid movie cut short at three
    // lengths. Each must fail in Open itself, not in a later read.
    std::vector<std::vector<std::uint8_t>> failing = {{}, std::vector<std::uint8_t>(400, 0x4D)};
    for (std::size_t cut : {std::size_t{8}, std::size_t{100}, std::size_t{290}})
        failing.emplace_back(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    for (const auto& bytesOfFile : failing) {
        SCOPED_TRACE(bytesOfFile.size());
        source_filter_test::TestAsyncReader source(bytesOfFile);
        EXPECT_EQ(reader.Open(&source), E_FAIL);
        EXPECT_EQ(reader.GetVideoFormat(&type, &bytes), E_NOTIMPL);
        EXPECT_EQ(reader.FrameCount(), 0);
        // A failed Open must not keep the source, which goes out of scope at the end of this pass.
        EXPECT_EQ(source.refs, 0);
    }
    EXPECT_EQ(reader.Open(nullptr), E_POINTER);
}

// A 96 x 64 movie whose header says another picture size than the output
// size the samples are made for: the decoder would write rows of the
// picture's width into them.
TEST(MbcReader, AHeaderWhosePictureSizeDisagreesWithItsOutputIsRefused) {
    SplitMovieShape shape;
    shape.width = 96;
    shape.height = 64;
    shape.frames = 3;
    shape.audio = false;
    const std::vector<std::uint8_t> file = WriteSplitMovie(shape);
    struct Case {
        std::uint64_t offset;
        std::uint32_t value;
    };
    // Each case patches one field of a good file. 97 and 65 are a single pixel more than the real
    // 96 by 64, so even the smallest disagreement has to be noticed.
    for (const Case& c : {Case{124, 170}, Case{124, 97}, Case{128, 65}, Case{136, 60000}}) {
        SCOPED_TRACE(testing::Message() << c.offset << " = " << c.value);
        std::vector<std::uint8_t> bytes = file;
        mbc_writer::PutLe32(bytes, c.offset, c.value);
        source_filter_test::TestAsyncReader source(bytes);
        CMbcReader reader;
        const HRESULT opened = reader.Open(&source);
        EXPECT_EQ(opened, E_FAIL);
        // Refusal is the expected way out. The code below runs just when a file was opened against
        // that expectation, and shows what the mismatch does to memory.
        if (FAILED(opened))
            continue;
        // What an open file led to: a frame into a sample of the announced
        // size, with the bytes after it watched.
        AM_MEDIA_TYPE* type = nullptr;
        std::uint32_t sampleBytes = 0;
        ASSERT_EQ(reader.GetVideoFormat(&type, &sampleBytes), S_OK);
        // The sample is told sampleBytes, while the vector holds 4096 more. Those belong to the
        // test, so a write past the sample lands there and can be seen instead of damaging other
        // memory.
        std::vector<std::uint8_t> memory(std::size_t{sampleBytes} + 4096, 0xCD);
        CMediaSample sample(nullptr, memory.data(), static_cast<std::int32_t>(sampleBytes));
        // The frame may not be decoded on the first read, so reading is repeated with 1 ms pauses,
        // up to 2000 times.
        for (int tries = 0; tries < 2000; ++tries) {
            std::uint32_t filled = 0;
            reader.ReadSample(&sample, nullptr, &filled);
            if (filled != 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(std::all_of(memory.begin() + sampleBytes, memory.end(), [](std::uint8_t b) { return b == 0xCD; }))
            << "written past the sample";
    }
}

// The sound samples are sized from the frame time in the header; a long
// frame time must not make each of them larger than any buffer the movie
// hands out.
TEST(MbcReader, SoundSamplesAreNoLargerThanTheMoviesBuffers) {
    SplitMovieShape shape;
    shape.frames = 3;
    const std::vector<std::uint8_t> file = WriteSplitMovie(shape);
    // 25 frames a second made 1000 s a frame: 8 frames of sound would be
    // 705 MB each.
    for (const std::uint32_t scale : {1u, 25000u}) {
        SCOPED_TRACE(scale);
        std::vector<std::uint8_t> bytes = file;
        mbc_writer::PutLe32(bytes, 116, scale);
        source_filter_test::TestAsyncReader source(bytes);
        CMbcReader reader;
        ASSERT_EQ(reader.Open(&source), S_OK);
        AM_MEDIA_TYPE* type = nullptr;
        std::uint32_t sampleBytes = 0;
        ASSERT_EQ(reader.GetAudioFormat(&type, &sampleBytes), S_OK);
        // The limit is what the movie can hand out in one buffer; a larger sample could never be
        // filled. The size announced in the type must be limited along with the returned one.
        EXPECT_LE(sampleBytes, CMbcMovie::kMaxAudioBufferBytes);
        EXPECT_EQ(type->lSampleSize, sampleBytes);
        if (scale == 1) {
            EXPECT_EQ(sampleBytes, 28672u);
        }
    }
}

TEST(MbcReader, FramesAndSoundEqualTheMoviePlayedDirectly) {
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha);
        SplitMovieShape shape;
        shape.alpha = alpha;
        const std::vector<std::uint8_t> file = WriteSplitMovie(shape);
        source_filter_test::TestAsyncReader source(file);
        CMbcReader reader;
        ASSERT_EQ(reader.Open(&source), S_OK);
        // Plays a second, separate movie over the same bytes with the flags the reader chose, so
        // that the frames can be compared byte for byte.
        const SplitDirectOutput direct = PlayDirectly(file, reader.OutputFlags());
        ASSERT_EQ(direct.frames.size(), 12u);
        ASSERT_FALSE(direct.sound.empty());
        std::vector<std::uint8_t> sound;
        REFERENCE_TIME soundEnd = 0;
        for (std::uint32_t f = 0; f < 12; ++f) {
            SCOPED_TRACE(f);
            // Both waits come before the read: the first makes sure this pass gets frame f, the
            // second gives the sound a chance to be queued. A pass without sound is allowed, a
            // pass without a picture is not.
            ASSERT_TRUE(SplitWaitForFrame(reader, 128 * 16));
            SplitWaitForSound(reader);
            SplitSample video(128 * 16);
            SplitSample audio(28672);
            std::uint32_t filled = 0;
            ASSERT_EQ(reader.ReadSample(&video.sample, &audio.sample, &filled), S_OK);
            ASSERT_NE(filled & kMediaReaderVideoFilled, 0u);
            EXPECT_EQ(video.memory, direct.frames[f]);
            EXPECT_EQ(video.sample.GetActualDataLength(), 128 * 16);
            EXPECT_EQ(video.Start(), std::int64_t{f} * 400000);
            EXPECT_EQ(video.End(), std::int64_t{f + 1} * 400000);
            EXPECT_EQ(video.sample.IsSyncPoint(), f == 0 || f == 6 ? S_OK : S_FALSE);
            EXPECT_EQ(video.sample.IsDiscontinuity(), S_FALSE);
            if ((filled & kMediaReaderAudioFilled) != 0) {
                const std::int32_t length = audio.sample.GetActualDataLength();
                ASSERT_GT(length, 0);
                // One mono 16-bit frame is 2 bytes, so an odd length would split a sample.
                EXPECT_EQ(length % 2, 0);
                // Each sound sample starts where the previous one ended, so rounding the times to
                // milliseconds must not open gaps or make them overlap.
                EXPECT_EQ(audio.Start(), soundEnd);
                sound.insert(sound.end(), audio.memory.begin(), audio.memory.begin() + length);
                // Times are whole milliseconds, rounded up, of 44.1 kHz frames.
                const std::uint64_t frames = sound.size() / 2;
                // The end is computed from all the sound so far, not added up per buffer, so
                // rounding errors do not pile up. 1764 frames give (1764000 + 44099) / 44100 = 40
                // ms, or 400000; one frame more already gives 41 ms.
                EXPECT_EQ(audio.End(), static_cast<REFERENCE_TIME>((frames * 1000 + 44099) / 44100 * 10000));
                EXPECT_EQ(reader.AudioPosition(), frames);
                soundEnd = audio.End();
            }
        }
        ASSERT_FALSE(sound.empty());
        // The loop takes at most one buffer per frame, while the direct play empties the queue
        // each time. The reader's sound is therefore compared as a beginning of the direct sound,
        // not for equal length.
        ASSERT_LE(sound.size(), direct.sound.size());
        EXPECT_TRUE(std::equal(sound.begin(), sound.end(), direct.sound.begin()));
        std::uint32_t filled = 0;
        // Null samples are allowed; with the 12 frames read, the end is reported whether or not
        // there is somewhere to write.
        EXPECT_EQ(reader.ReadSample(nullptr, nullptr, &filled), NS_E_NO_MORE_SAMPLES);
    }
}

TEST(MbcReader, WiderRowsAreWrittenAtTheAdoptedStride) {
    SplitMovieShape shape;
    shape.width = 1000;
    shape.height = 16;
    shape.frames = 3;
    shape.audio = false;
    const std::vector<std::uint8_t> file = WriteSplitMovie(shape);
    source_filter_test::TestAsyncReader source(file);
    CMbcReader reader;
    ASSERT_EQ(reader.Open(&source), S_OK);
    const SplitDirectOutput direct = PlayDirectly(file, reader.OutputFlags());
    ASSERT_EQ(direct.frames.size(), 3u);
    // The movie's own rows are 1000 * 4 = 4000 bytes; 4096 stands for a renderer that wants rows
    // of 1024 pixels. The buffers below are sized for the wider rows, but the wait still uses 4000
    // because it copies at the movie's own size.
    reader.SetRowStride(4096);
    for (std::uint32_t f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        ASSERT_TRUE(SplitWaitForFrame(reader, 4000 * 16));
        SplitSample video(4096 * 16);
        std::uint32_t filled = 0;
        ASSERT_EQ(reader.ReadSample(&video.sample, nullptr, &filled), S_OK);
        // Compared for equality, not by mask: a movie without sound must not set the audio bit.
        ASSERT_EQ(filled, kMediaReaderVideoFilled);
        EXPECT_EQ(SplitPackRows(video.memory, 4096, 1000, 16), direct.frames[f]);
        // The padding past each row is left alone.
        for (std::size_t y = 0; y < 16; ++y)
            EXPECT_TRUE(std::all_of(video.memory.begin() + static_cast<std::ptrdiff_t>(y * 4096 + 4000),
                                    video.memory.begin() + static_cast<std::ptrdiff_t>(y * 4096 + 4096),
                                    [](std::uint8_t b) { return b == 0xCD; }))
                << y;
    }
}

TEST(MbcReader, ASampleSmallerThanAFrameGetsNoFrame) {
    SplitMovieShape shape;
    shape.width = 1000;
    shape.height = 16;
    shape.frames = 4;
    shape.audio = false;
    source_filter_test::TestAsyncReader source(WriteSplitMovie(shape));
    CMbcReader reader;
    ASSERT_EQ(reader.Open(&source), S_OK);
    struct Case {
        std::uint64_t stride;
        std::size_t sampleBytes;
    };
    // One byte short at the movie's stride; the movie's own frame size at a
    // wider stride; less than one row.
    const Case cases[] = {{4000, 4000 * 16 - 1}, {4096, 4000 * 16}, {4000, 3000}};
    std::uint32_t frame = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sampleBytes);
        reader.SetRowStride(c.stride);
        ASSERT_TRUE(SplitWaitForFrame(reader, 4000 * 16));
        SplitSample video(c.sampleBytes);
        // Starts at a value that is not a result, so the check for 0 proves that ReadSample wrote
        // it.
        std::uint32_t filled = 99;
        ASSERT_EQ(reader.ReadSample(&video.sample, nullptr, &filled), S_OK);
        EXPECT_EQ(filled, 0u);
        EXPECT_TRUE(std::all_of(video.memory.begin(), video.memory.end(), [](std::uint8_t b) { return b == 0xCD; }));
        // The frame is skipped all the same.
        EXPECT_EQ(reader.Movie()->GetCurrentFrame(), ++frame);
    }
    // The counterpart to the first case: exactly 64000 bytes at a stride of 4000 are enough, so
    // the limit is not one byte too strict.
    reader.SetRowStride(4000);
    ASSERT_TRUE(SplitWaitForFrame(reader, 4000 * 16));
    SplitSample video(4000 * 16);
    std::uint32_t filled = 0;
    ASSERT_EQ(reader.ReadSample(&video.sample, nullptr, &filled), S_OK);
    EXPECT_EQ(filled, kMediaReaderVideoFilled);
}

// A sound buffer that does not fit the sample is dropped, and its time
// passes: the next buffer keeps its place.
TEST(MbcReader, SoundTooLargeForTheSampleIsDroppedAndItsTimePasses) {
    source_filter_test::TestAsyncReader source(WriteSplitMovie(SplitMovieShape{}));
    CMbcReader reader;
    ASSERT_EQ(reader.Open(&source), S_OK);
    ASSERT_TRUE(SplitWaitForFrame(reader, 128 * 16));
    SplitWaitForSound(reader);
    void* data = nullptr;
    std::uint64_t bytes = 0;
    // Looks at the first buffer to learn its size without releasing it, so the ReadSample below
    // meets the same buffer and has to drop it.
    ASSERT_TRUE(reader.Movie()->ReadAudio(&data, &bytes));
    ASSERT_GT(bytes, 16u);
    SplitSample small(16);
    std::uint32_t filled = 0;
    ASSERT_EQ(reader.ReadSample(nullptr, &small.sample, &filled), S_OK);
    EXPECT_EQ(filled, 0u);
    EXPECT_TRUE(std::all_of(small.memory.begin(), small.memory.end(), [](std::uint8_t b) { return b == 0xCD; }));
    // The position moves on by the dropped buffer's length in mono 16-bit frames, two bytes each,
    // although nothing was delivered.
    EXPECT_EQ(reader.AudioPosition(), bytes / 2);
    // The read above used one of the 12 frames, so 11 more reads at most can bring sound before
    // the movie ends.
    for (int tries = 0; tries < 11 && (filled & kMediaReaderAudioFilled) == 0; ++tries) {
        ASSERT_TRUE(SplitWaitForFrame(reader, 128 * 16));
        SplitWaitForSound(reader);
        SplitSample audio(28672);
        ASSERT_EQ(reader.ReadSample(nullptr, &audio.sample, &filled), S_OK);
        if ((filled & kMediaReaderAudioFilled) != 0) {
            // The next buffer starts where the dropped one would have ended, rounded up to whole
            // milliseconds. Starting at 0 instead would move all later sound ahead of the picture.
            EXPECT_EQ(audio.Start(), static_cast<REFERENCE_TIME>((bytes / 2 * 1000 + 44099) / 44100 * 10000));
        }
    }
    EXPECT_NE(filled & kMediaReaderAudioFilled, 0u);
}

TEST(MbcReader, SeeksMoveTheFrameAndTheSoundPosition) {
    SplitMovieShape shape;
    const std::vector<std::uint8_t> file = WriteSplitMovie(shape);
    source_filter_test::TestAsyncReader source(file);
    CMbcReader reader;
    ASSERT_EQ(reader.Open(&source), S_OK);
    const SplitDirectOutput direct = PlayDirectly(file, reader.OutputFlags());
    ASSERT_EQ(direct.frames.size(), 12u);
    struct SeekCase {
        bool byTime;
        std::int64_t to;
        std::uint32_t frame;
        std::uint64_t position; // ceil(ms × 44.1), down to whole blocks of 2
    };
    // The seeks run on one open reader, forwards, backwards and to the start, so leftovers of an
    // earlier position would show. A frame has 1764 samples: frame 7 gives 7 * 1764 = 12348 and
    // frame 9 gives 15876. A time 5 units into frame 3 still goes to that frame's start, and
    // negative targets go to 0.
    const SeekCase cases[] = {
        {false, 7, 7, 12348}, {true, 3 * 400000 + 5, 3, 5292},
        {false, 0, 0, 0},     {true, 9 * 400000, 9, 15876},
        {false, -4, 0, 0},    {true, -1, 0, 0},
        {false, 1, 1, 1764},
    };
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.to);
        // A stop time that lies before most of the targets is handed in with the seeks by time;
        // the same frames and reads are expected all the same.
        const std::int64_t stop = 1;
        EXPECT_EQ(c.byTime ? reader.SeekToTime(c.to, &stop) : reader.SeekToFrame(c.to, nullptr), S_OK);
        EXPECT_EQ(reader.Movie()->GetCurrentFrame(), c.frame);
        EXPECT_EQ(reader.AudioPosition(), c.position);
        ASSERT_TRUE(SplitWaitForFrame(reader, 128 * 16));
        SplitWaitForSound(reader);
        SplitSample video(128 * 16);
        SplitSample audio(28672);
        std::uint32_t filled = 0;
        ASSERT_EQ(reader.ReadSample(&video.sample, &audio.sample, &filled), S_OK);
        ASSERT_NE(filled & kMediaReaderVideoFilled, 0u);
        EXPECT_EQ(video.memory, direct.frames[c.frame]);
        EXPECT_EQ(video.Start(), std::int64_t{c.frame} * 400000);
        if ((filled & kMediaReaderAudioFilled) != 0) {
            // For frame 7 this is (12348000 + 44099) / 44100 = 280 ms, or 2800000, the same as the
            // picture's start, so both streams resume together.
            EXPECT_EQ(audio.Start(), static_cast<REFERENCE_TIME>((c.position * 1000 + 44099) / 44100 * 10000));
        }
    }
    // A target past the end succeeds and is held at 12, the position after the last frame, where
    // the next read reports the end.
    EXPECT_EQ(reader.SeekToFrame(1000, nullptr), S_OK);
    EXPECT_EQ(reader.Movie()->GetCurrentFrame(), 12u);
    std::uint32_t filled = 0;
    EXPECT_EQ(reader.ReadSample(nullptr, nullptr, &filled), NS_E_NO_MORE_SAMPLES);
    reader.Close();
    EXPECT_EQ(reader.SeekToFrame(3, nullptr), E_FAIL);
    EXPECT_EQ(reader.SeekToTime(3, nullptr), E_FAIL);

    // At 11025 Hz a frame is 441 sample frames: an odd position stays as it is.
    SplitMovieShape slow;
    slow.soundRate = 11025;
    source_filter_test::TestAsyncReader slowSource(WriteSplitMovie(slow));
    ASSERT_EQ(reader.Open(&slowSource), S_OK);
    AM_MEDIA_TYPE* type = nullptr;
    std::uint32_t bufferBytes = 0;
    ASSERT_EQ(reader.GetAudioFormat(&type, &bufferBytes), S_OK);
    EXPECT_EQ(bufferBytes, 7168u); // 320 ms of 16-bit mono, up to whole KiB
    for (const auto& [frame, position] : {std::pair{1, 441u}, std::pair{3, 1323u}, std::pair{4, 1764u}}) {
        EXPECT_EQ(reader.SeekToFrame(frame, nullptr), S_OK);
        EXPECT_EQ(reader.AudioPosition(), position) << frame;
    }
    // This source was declared after the reader and is destroyed before it, so the reader has to
    // let go of it explicitly.
    reader.Close();
}

// Reads samples as fast as the reader gives them, as a demultiplexer with
// nothing to pace it does, until the end or the time runs out; the start
// times of the pictures, in frames.
std::vector<std::int64_t> SplitReadToTheEnd(CMbcReader& reader, HRESULT* last) {
    AM_MEDIA_TYPE* type = nullptr;
    std::uint32_t videoBytes = 0;
    std::uint32_t audioBytes = 0;
    reader.GetVideoFormat(&type, &videoBytes);
    reader.GetAudioFormat(&type, &audioBytes);
    SplitSample video(videoBytes);
    // A silent movie leaves the size at 0. The buffer still gets one byte, but the sample is not
    // passed to the reader; a null goes in its place.
    SplitSample audio(std::max<std::uint32_t>(audioBytes, 1));
    std::vector<std::int64_t> frames;
    *last = S_OK;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (*last == S_OK && std::chrono::steady_clock::now() < until) {
        std::uint32_t filled = 0;
        *last = reader.ReadSample(&video.sample, audioBytes != 0 ? &audio.sample : nullptr, &filled);
        if ((filled & kMediaReaderVideoFilled) != 0)
            frames.push_back(video.Start() / 400000);
    }
    return frames;
}

// The end is not included: from 13 to 30 gives the 17 frames 13 to 29, and a first frame at or
// past the end gives an empty list.
std::vector<std::int64_t> SplitFramesFrom(std::int64_t first, std::int64_t end) {
    std::vector<std::int64_t> frames;
    for (std::int64_t f = first; f < end; ++f)
        frames.push_back(f);
    return frames;
}

// Nothing paces the reader here, so it outruns the decoder of larger DCT
// pictures: a frame not decoded yet is waited for, never stepped over, so
// every picture comes once and in order, from the start and after a seek.
TEST(MbcReader, AFrameNotDecodedYetIsWaitedForNotSkipped) {
    constexpr std::uint32_t kFrames = 30;
    mbc_writer::MbcVideoOptions options;
    options.width = 320;
    options.height = 240;
    options.rate = kSplitRate;
    options.format = 0x2003; // DCT, 4:2:0
    // Here the shape is just the recipe for the test pictures and has to agree with the options by
    // hand; its alpha and audio fields have no effect, and the writer gets empty audio.
    SplitMovieShape shape;
    shape.width = 320;
    shape.height = 240;
    shape.frames = kFrames;
    const std::string plan = "IPBBPBBPBPIPBBPBBPBPIPBBPBBPPP";
    std::vector<std::uint8_t> file;
    std::string error;
    ASSERT_TRUE(mbc_writer::WriteMbcMovie(options, SplitPictures(shape), plan, {}, &file, nullptr, &error)) << error;
    // -1 stands for playing without a seek; the expected list then starts at 0.
    for (const std::int64_t seekTo : {std::int64_t{-1}, std::int64_t{13}}) {
        SCOPED_TRACE(seekTo);
        source_filter_test::TestAsyncReader source(file);
        CMbcReader reader;
        ASSERT_EQ(reader.Open(&source), S_OK);
        if (seekTo >= 0) {
            ASSERT_EQ(reader.SeekToFrame(seekTo, nullptr), S_OK);
        }
        HRESULT last = S_OK;
        const std::vector<std::int64_t> frames = SplitReadToTheEnd(reader, &last);
        EXPECT_EQ(last, NS_E_NO_MORE_SAMPLES);
        // Comparing whole lists catches a skipped, a repeated and a misplaced picture alike.
        EXPECT_EQ(frames, SplitFramesFrom(std::max<std::int64_t>(seekTo, 0), kFrames));
    }
}

// A header that promises more frames than its index holds, or a last group
// that claims far more frames than it has records: the movie ends at the
// end of its data.
TEST(MbcReader, AMovieEndsAtTheEndOfItsData) {
    SplitMovieShape shape;
    shape.frames = 12;
    const std::vector<std::uint8_t> file = WriteSplitMovie(shape);
    const std::uint64_t lastGroup = mbc_writer::kIndexOffset + 24; // groups of frames 0-5 and 6-11
    struct Case {
        const char* name;
        std::uint32_t frameCount;
        std::uint32_t lastGroupFrames;
        std::int64_t duration; // frames the reader reports
    };
    // In the first case the index ends at 6 + 6 = 12 and the reader reports that, not the header's
    // count. In the second the last group ends at 6 + (0x7FFFFFFF - 6), which agrees with the
    // header, so the huge duration is reported and the end has to be found from the records while
    // playing.
    const Case cases[] = {
        {"frame count past the index", 0x7FFFFFFF, 6, 12},
        {"last group past its records", 0x7FFFFFFF, 0x7FFFFFFF - 6, 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = file;
        mbc_writer::PutLe32(bytes, 104, c.frameCount);
        mbc_writer::PutLe32(bytes, lastGroup + 4, c.lastGroupFrames);
        source_filter_test::TestAsyncReader source(bytes);
        CMbcReader reader;
        ASSERT_EQ(reader.Open(&source), S_OK);
        EXPECT_EQ(reader.FrameCount(), c.duration);
        HRESULT last = S_OK;
        const std::vector<std::int64_t> frames = SplitReadToTheEnd(reader, &last);
        // The reader waits for frames that are not decoded yet, so it must tell such a frame from
        // one that will never come. If it kept waiting, the time limit would leave S_OK here.
        EXPECT_EQ(last, NS_E_NO_MORE_SAMPLES);
        EXPECT_EQ(frames, SplitFramesFrom(0, 12));
    }
}

// An index whose frames no data could ever hold, far apart groups or a group
// claiming billions of frames: every frame needs a record of at least 12
// bytes in the video data, so the movie ends within as many frames, played
// straight or with a seek to its middle on the way (into the hole, which
// fails, or past the data).
TEST(MbcReader, AMovieEndsWithinTheFramesItsVideoDataCanHold) {
    SplitMovieShape shape;
    shape.frames = 12;
    const std::vector<std::uint8_t> file = WriteSplitMovie(shape);
    constexpr std::uint64_t kFirstGroup = mbc_writer::kIndexOffset;
    constexpr std::uint64_t kLastGroup = mbc_writer::kIndexOffset + 24; // groups of frames 0-5 and 6-11
    // With the last group's 6 frames added this gives 0x7FFFFFF6, still below the frame count of
    // 0x7FFFFFFF patched in below, so the header does not cut that group off.
    constexpr std::uint32_t kFar = 0x7FFFFFF0;
    struct Case {
        const char* name;
        std::uint32_t firstGroupFrames;
        std::uint32_t lastGroupFirst;
    };
    // In the first case the groups cover 0-5 and six frames from kFar, with nothing between them.
    // In the second the first group claims everything up to kFar, so the index has no hole and the
    // missing records are the only sign.
    const Case cases[] = {
        {"a hole between the groups", 6, kFar},
        {"a first group past its records", kFar, kFar},
    };
    for (const Case& c : cases) {
        for (const bool seek : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (seek ? ", seeking" : ""));
            std::vector<std::uint8_t> bytes = file;
            mbc_writer::PutLe32(bytes, 104, 0x7FFFFFFF);
            mbc_writer::PutLe32(bytes, kFirstGroup + 4, c.firstGroupFrames);
            mbc_writer::PutLe32(bytes, kLastGroup, c.lastGroupFirst);
            source_filter_test::TestAsyncReader source(bytes);
            CMbcReader reader;
            ASSERT_EQ(reader.Open(&source), S_OK);
            // The upper bound for the frames: at 12 bytes or more per record the video data cannot
            // hold more than this.
            const std::uint64_t records = reader.Movie()->GetHeader().videoSize / 12;
            AM_MEDIA_TYPE* type = nullptr;
            std::uint32_t videoBytes = 0;
            ASSERT_EQ(reader.GetVideoFormat(&type, &videoBytes), S_OK);
            SplitSample video(videoBytes);
            std::vector<std::int64_t> frames;
            HRESULT last = S_OK;
            std::uint64_t reads = 0;
            // A read may also find its frame still being decoded.
            for (; last == S_OK && reads < 4 * records; ++reads) {
                std::uint32_t filled = 0;
                last = reader.ReadSample(&video.sample, nullptr, &filled);
                if ((filled & kMediaReaderVideoFilled) != 0)
                    frames.push_back(video.Start() / 400000);
                // Seeks once, after the ninth read. The result is not checked because a seek into
                // the hole may fail, and the reads must come to an end either way.
                if (seek && reads == 8)
                    reader.SeekToFrame(reader.FrameCount() / 2, nullptr);
            }
            EXPECT_EQ(last, NS_E_NO_MORE_SAMPLES) << "after " << reads << " reads";
            EXPECT_LE(reader.Movie()->GetEndFrame(), records);
            ASSERT_GE(frames.size(), 6u);
            // The six compared pictures are those of the first group, whose records are really in
            // the file.
            EXPECT_EQ(std::vector<std::int64_t>(frames.begin(), frames.begin() + 6), SplitFramesFrom(0, 6));
        }
    }
}

// Source → MBC splitter → a test renderer per stream.
class MbcRig {
public:
    explicit MbcRig(std::vector<std::uint8_t> bytes)
        : source(new bytes_source::BytesSource(MEDIASUBTYPE_MbcStream, std::move(bytes))),
          splitter(new CMbcSplitter(nullptr, &created)), video(new splitter_test::TestRenderer(MEDIATYPE_Video)),
          audio(new splitter_test::TestRenderer(MEDIATYPE_Audio)) {
        source->AddRef();
        splitter->AddRef();
        video->AddRef();
        audio->AddRef();
        splitter->JoinFilterGraph(&graph, CMbcSplitter::DisplayName());
    }
    // Stops the filters first, then gives back the seeking interface and breaks the connections,
    // and releases the filters last, because the pins are reached through them.
    ~MbcRig() {
        splitter->Stop();
        video->Stop();
        audio->Stop();
        if (seeking != nullptr)
            seeking->Release();
        source->pin->Disconnect();
        splitter->InputPin()->Disconnect();
        video->pin->Disconnect();
        audio->pin->Disconnect();
        source->Release();
        splitter->Release();
        video->Release();
        audio->Release();
    }
    // The rig owns its references through plain pointers, so a copy would release them a second
    // time.
    MbcRig(const MbcRig&) = delete;
    MbcRig& operator=(const MbcRig&) = delete;

    HRESULT ConnectInput() { return source->pin->Connect(splitter->InputPin(), nullptr); }
    // A pin the file did not call for is null and is passed over, so the audio renderer of a
    // silent movie stays unconnected and the result is still S_OK.
    HRESULT ConnectOutputs() {
        if (CSplitterOutputPin* pin = splitter->VideoPin()) {
            const HRESULT hr = pin->Connect(video->pin.get(), nullptr);
            if (FAILED(hr))
                return hr;
        }
        if (CSplitterOutputPin* pin = splitter->AudioPin())
            return pin->Connect(audio->pin.get(), nullptr);
        return S_OK;
    }
    // The renderers are paused and started ahead of the splitter, so they are ready before samples
    // can reach them. A failure of the splitter to pause is returned without starting anything.
    HRESULT Run() {
        video->Pause();
        audio->Pause();
        HRESULT hr = splitter->Pause();
        if (FAILED(hr))
            return hr;
        video->Run(0);
        audio->Run(0);
        return splitter->Run(0);
    }
    // Asks the first output pin, as pin 0 is the input, and keeps the interface for later calls.
    // The reference that comes with it is released in the destructor. Before ConnectInput there is
    // no such pin; the result is then null and the next call tries again.
    IMediaSeeking* Seeking() {
        if (seeking == nullptr) {
            if (CBasePin* pin = splitter->GetPin(1))
                pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
        }
        return seeking;
    }

    // Must stay declared before the splitter: the splitter's constructor writes its result here,
    // and an initializer that ran later would replace it with E_FAIL.
    HRESULT created = E_FAIL;
    splitter_test::TestGraph graph;
    bytes_source::BytesSource* source;
    CMbcSplitter* splitter;
    splitter_test::TestRenderer* video;
    splitter_test::TestRenderer* audio;
    IMediaSeeking* seeking = nullptr;
};

// The first bytes of the first rows of a frame at its own row size.
std::vector<std::uint8_t> SplitHeadOf(const std::vector<std::uint8_t>& frame, std::size_t rowBytes) {
    std::vector<std::uint8_t> head;
    for (std::size_t r = 0; r < 3 && r * rowBytes < frame.size(); ++r)
        head.push_back(frame[r * rowBytes]);
    return head;
}

TEST(MbcSplitter, PinsFollowTheStreamsOfTheFile) {
    SplitMovieShape silent;
    silent.audio = false;
    struct PinCase {
        const char* name;
        std::vector<std::uint8_t> bytes;
        // Counts the input pin as well: input, video and audio make 3.
        int pins;
    };
    const PinCase cases[] = {
        {"video and sound", WriteSplitMovie(SplitMovieShape{}), 3},
        {"video only", WriteSplitMovie(silent), 2},
    };
    for (const PinCase& c : cases) {
        SCOPED_TRACE(c.name);
        MbcRig rig(c.bytes);
        EXPECT_EQ(rig.created, S_OK);
        CLSID clsid{};
        rig.splitter->GetClassID(&clsid);
        EXPECT_EQ(clsid, CLSID_MbcSplitter);
        EXPECT_EQ(rig.splitter->InputPin()->AcceptedSubtype(), MEDIASUBTYPE_MbcStream);
        ASSERT_EQ(rig.ConnectInput(), S_OK);
        ASSERT_EQ(rig.splitter->GetPinCount(), c.pins);
        EXPECT_EQ(rig.splitter->GetPin(1)->PinName(), u"Video");
        if (c.pins == 3) {
            EXPECT_EQ(rig.splitter->GetPin(2)->PinName(), u"Audio");
            EXPECT_EQ(rig.splitter->AudioPin()->MaxSampleBytes(), 28672u);
        } else {
            EXPECT_EQ(rig.splitter->AudioPin(), nullptr);
        }
        EXPECT_EQ(rig.splitter->VideoPin()->MaxSampleBytes(), 128u * 16);
        EXPECT_EQ(rig.ConnectOutputs(), S_OK);
        EXPECT_TRUE(rig.video->pin->IsConnected());
        // In the silent case the audio renderer exists but found no pin to connect to.
        EXPECT_EQ(rig.audio->pin->IsConnected(), c.pins == 3);
    }
}

TEST(MbcSplitter, FilesThatFailToOpenLeaveOnlyTheInput) {
    const std::vector<std::uint8_t> file = WriteSplitMovie(SplitMovieShape{});
    for (const std::size_t cut : {std::size_t{0}, std::size_t{40}, std::size_t{290}}) {
        SCOPED_TRACE(cut);
        MbcRig rig(std::vector<std::uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));
        // The file is opened as part of connecting, so a file that does not open makes the
        // connection fail. Afterwards no reader, no output pin and no half-made connection may be
        // left.
        EXPECT_TRUE(FAILED(rig.ConnectInput()));
        EXPECT_EQ(rig.splitter->GetPinCount(), 1);
        EXPECT_EQ(rig.splitter->Reader(), nullptr);
        EXPECT_FALSE(rig.splitter->InputPin()->IsConnected());
    }
}

TEST(MbcSplitter, AWiderProposalIsAcceptedAndSetsTheStride) {
    SplitMovieShape shape;
    shape.width = 1000;
    shape.height = 16;
    shape.frames = 3;
    shape.audio = false;
    MbcRig rig(WriteSplitMovie(shape));
    ASSERT_EQ(rig.ConnectInput(), S_OK);
    // The renderer proposes rows of 1024 pixels for a picture 1000 wide, top down like the movie's
    // own type, and insists on that width. Both are set before ConnectOutputs, where the types are
    // negotiated.
    rig.video->pin->offered = splitter_test::MakeVideoType(1024, -16);
    rig.video->pin->requiredWidth = 1024;
    ASSERT_EQ(rig.ConnectOutputs(), S_OK);
    // 1024 pixels of 4 bytes: the accepted type has to reach the reader, or it would go on writing
    // rows of 4000 bytes into a picture read at 4096.
    EXPECT_EQ(rig.splitter->Reader()->RowStride(), 4096u);
    EXPECT_GE(rig.splitter->VideoPin()->BufferBytesNeeded(), 4096u * 16);
    rig.video->pin->headRowBytes = 4096;
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_TRUE(rig.video->pin->WaitForEndOfStream());
    for (const auto& sample : rig.video->pin->Samples()) {
        // The length covers the padded rows, 65536 bytes, not the 64000 of the movie's own frame.
        EXPECT_EQ(sample.length, 4096 * 16);
        EXPECT_EQ(sample.head.size(), 3u);
    }
}

TEST(MbcSplitter, PlaysToTheEndOfBothStreams) {
    SplitMovieShape shape;
    shape.frames = 12;
    const std::vector<std::uint8_t> file = WriteSplitMovie(shape);
    // The flags are given directly because the splitter's reader does not exist yet; they suit a
    // movie without alpha.
    const SplitDirectOutput direct = PlayDirectly(file, CMbcMovie::kOutputBgrx32);
    ASSERT_EQ(direct.frames.size(), 12u);
    MbcRig rig(file);
    rig.video->pin->headRowBytes = 128;
    ASSERT_EQ(rig.ConnectInput(), S_OK);
    ASSERT_EQ(rig.ConnectOutputs(), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    // Both streams are awaited before anything is examined, so the sample lists are complete and
    // the streaming no longer moves the reader.
    ASSERT_TRUE(rig.video->pin->WaitForEndOfStream());
    ASSERT_TRUE(rig.audio->pin->WaitForEndOfStream());
    // Every frame comes, each the movie's frame of its time.
    const auto video = rig.video->pin->Samples();
    ASSERT_EQ(video.size(), 12u);
    REFERENCE_TIME last = -1;
    for (const auto& sample : video) {
        ASSERT_TRUE(sample.timed);
        ASSERT_EQ(sample.start % 400000, 0);
        const auto frame = static_cast<std::size_t>(sample.start / 400000);
        ASSERT_LT(frame, 12u);
        // Twelve samples with rising start times that are whole frames below 12 can only be frames
        // 0 to 11, each once and in order.
        EXPECT_GT(sample.start, last);
        EXPECT_EQ(sample.end, sample.start + 400000);
        EXPECT_EQ(sample.length, 128 * 16);
        EXPECT_EQ(sample.head, SplitHeadOf(direct.frames[frame], 128)) << frame;
        last = sample.start;
    }
    const auto audio = rig.audio->pin->Samples();
    ASSERT_FALSE(audio.empty());
    EXPECT_EQ(audio[0].start, 0);
    // The sound has to join up without gaps or overlaps, as the reader's own samples do.
    for (std::size_t i = 1; i < audio.size(); ++i)
        EXPECT_EQ(audio[i].start, audio[i - 1].end) << i;
    std::uint32_t filled = 0;
    EXPECT_EQ(rig.splitter->Reader()->ReadSample(nullptr, nullptr, &filled), NS_E_NO_MORE_SAMPLES);
}

TEST(MbcSplitter, ASeekRestartsAtTheTargetFrame) {
    SplitMovieShape shape;
    shape.frames = 12;
    const std::vector<std::uint8_t> file = WriteSplitMovie(shape);
    const SplitDirectOutput direct = PlayDirectly(file, CMbcMovie::kOutputBgrx32);
    ASSERT_EQ(direct.frames.size(), 12u);
    MbcRig rig(file);
    rig.video->pin->headRowBytes = 128;
    ASSERT_EQ(rig.ConnectInput(), S_OK);
    ASSERT_EQ(rig.ConnectOutputs(), S_OK);
    // Slows the video renderer by 5 ms a sample, so that the seek is likely to arrive while the
    // movie is still playing; the wait for a first sample makes sure that streaming has begun.
    rig.video->pin->delay = std::chrono::milliseconds(5);
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_TRUE(rig.video->pin->WaitForSamples(1));
    ASSERT_NE(rig.Seeking(), nullptr);
    std::int64_t current = 7 * 400000;
    // Sets just the current position; the stop is left as it is, so play goes on to the end of the
    // movie.
    ASSERT_EQ(rig.Seeking()->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    ASSERT_TRUE(rig.video->pin->WaitForEndOfStream());
    ASSERT_TRUE(rig.audio->pin->WaitForEndOfStream());
    // The new segment counts from the position.
    const auto video = rig.video->pin->Samples();
    ASSERT_FALSE(video.empty());
    // Frames 7 to 11 make five samples; the ones delivered before the seek must not be in the list
    // any more.
    EXPECT_EQ(video.size(), 5u);
    for (const auto& sample : video) {
        // Sample times start again at 0 after the seek, so the target is added back: a start of
        // 400000 is frame 1 + 7 = 8 of the movie.
        const auto frame = static_cast<std::size_t>(sample.start / 400000) + 7;
        ASSERT_LT(frame, 12u);
        EXPECT_EQ(sample.head, SplitHeadOf(direct.frames[frame], 128)) << frame;
    }
}

} // namespace
