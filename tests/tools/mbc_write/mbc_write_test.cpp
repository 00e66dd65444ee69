// mbc_write: PNG pictures and WAVE or WBCF audio become a movie that
// CMbcMovie plays back; bad input is refused without leaving a file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/io/file_io_callbacks.h"
#include "image/file/image_file.h"
#include "image/surface/pixel_format.h"
#include "movie/mbc/mbc_movie.h"
#include "tools/mbc/mbc_container_writer.h"
#include "tools/mbc/mbc_write_tool.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kW = 24, kH = 16;

// B, G, R, A rows, top first; every picture differs.
std::vector<std::uint8_t> ToolPicture(std::uint32_t index) {
    // Kept as four bytes a pixel with no row padding, which is the layout CopyToolFrame fills, so
    // a decoded frame and a source picture can be compared as whole vectors.
    std::vector<std::uint8_t> p(std::size_t{kW} * kH * 4);
    for (std::uint32_t y = 0; y < kH; ++y)
        for (std::uint32_t x = 0; x < kW; ++x) {
            std::uint8_t* d = &p[(std::size_t{y} * kW + x) * 4];
            // None of these sums passes 255 for the picture numbers used here: with x = 23 and
            // index = 6, blue is 23 * 9 + 6 * 5 = 237. The cast loses nothing, and the gradients
            // stay free of sudden jumps.
            d[0] = static_cast<std::uint8_t>(x * 9 + index * 5);
            d[1] = static_cast<std::uint8_t>(y * 13 + index);
            d[2] = static_cast<std::uint8_t>((x ^ y) * 7 + index * 3);
            d[3] = static_cast<std::uint8_t>(200 + x);
        }
    return p;
}

// The pixels come by value because SetBits gets a writable pointer. The size defaults to the
// common one; the refusal test passes 16 by 16 to get a picture that does not match. The vector
// must hold w * h * 4 bytes.
bool WriteToolPng(const fs::path& path, std::vector<std::uint8_t> pixels, std::uint32_t w = kW, std::uint32_t h = kH) {
    CImageDesc desc;
    desc.m_format = PixelFormat::A8R8G8B8;
    desc.SetSize(w, h);
    // A positive stride of w * 4 means the first row in memory is the top one, as ToolPicture lays
    // it out.
    desc.SetBits(pixels.data(), std::int64_t{w} * 4);
    const std::string narrow = path.string();
    const std::u16string wide(narrow.begin(), narrow.end());
    return SaveImageAs(ImageFileKind::Png, wide.c_str(), desc, nullptr, 0);
}

// Builds a canonical 44-byte header followed by 16-bit mono PCM, so the tool has a sound file
// whose samples the test knows exactly.
std::vector<std::uint8_t> WaveFile(const std::vector<std::int16_t>& samples, std::uint32_t rate) {
    std::vector<std::uint8_t> b;
    // Appends the low bytes of v, least significant first, as RIFF wants: put(16, 4) gives 16, 0,
    // 0, 0.
    const auto put = [&b](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const auto tag = [&b](const char* t) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<std::uint8_t>(t[i]));
    };
    const auto data = static_cast<std::uint32_t>(samples.size() * 2);
    tag("RIFF");
    // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the fmt chunk and 8 for
    // the data chunk header make 36, plus the samples.
    put(36 + data, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    // Format 1 is PCM, and the next field is one channel. With 2 bytes a sample this fixes the
    // later fields: rate * 2 bytes a second, a block of 2 bytes and 16 bits a sample.
    put(1, 2);
    put(1, 2);
    put(rate, 4);
    put(rate * 2, 4);
    put(2, 2);
    put(16, 2);
    tag("data");
    put(data, 4);
    for (const std::int16_t s : samples)
        put(static_cast<std::uint16_t>(s), 2);
    return b;
}

// A scratch folder that lives as long as the test. Declare it first, so that it is destroyed last
// and nothing declared after it is still using files in it when they are removed.
struct ToolDir {
    fs::path dir;
    ToolDir() {
        dir = fs::temp_directory_path() /
              ("mbc_write_test_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(dir);
    }
    ~ToolDir() {
        // The error code overload keeps remove_all from throwing on a file system error out of a
        // destructor, which would end the whole test program.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Runs the tool inside the test process with a made-up program name in front. The name must go in
// before the pointers are taken, because the insertion moves the strings and would leave earlier
// c_str() results dangling.
int RunTool(std::vector<std::string> args) {
    args.insert(args.begin(), "mbc_write");
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    return mbc_writer::RunMbcWrite(static_cast<int>(argv.size()), argv.data());
}

// Holds the movie together with the bytes it is read from. Members are destroyed in reverse order,
// so the movie goes before the stream and the file data it was loaded from; keep that order.
struct PlayedMovie {
    std::vector<std::uint8_t> file;
    MemoryStream stream{};
    CMbcMovie movie;
    bool Load(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        FileIoCallbacks callbacks{};
        GetMemoryReadCallbacks(&callbacks);
        InitMemoryStream(&stream, file.data(), file.size());
        // The callbacks must be in place before Load can use the stream, and a refusal there skips
        // Load.
        return movie.SetFileCallbacks(&callbacks) && movie.Load(&stream);
    }
};

// Polls until the current frame can be copied, sleeping a millisecond between tries, and gives up
// after the time limit. The caller must size the buffer for a full picture beforehand. It does not
// move on to the next frame; the tests call Advance themselves.
bool CopyToolFrame(CMbcMovie& movie, std::vector<std::uint8_t>* out) {
    // Generous: only a hang fails.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!movie.CopyCurrentFrame(out->data(), 0)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Takes the lossless route from end to end: seven pictures and a WAVE file go through the built
// program, and both sound and pixels must come back unchanged.
TEST(MbcWriteTool, LosslessFolderWithWaveAudioPlaysBackExactly) {
    ToolDir t;
    const fs::path pictures = t.dir / "pictures";
    fs::create_directories(pictures);
    constexpr std::uint32_t n = 7;
    // Written out of order: the folder is read in name order.
    for (std::uint32_t i = n; i-- > 0;)
        ASSERT_TRUE(WriteToolPng(pictures / ("frame" + std::to_string(i) + ".png"), ToolPicture(i)));
    // This file sits among the pictures and must be passed over; the frame count below would show
    // it if it were not.
    std::ofstream(pictures / "notes.txt") << "not a picture";
    // At 25 pictures a second, 8000 Hz gives 320 samples a picture, so 7 pictures need 2240
    // samples and the sound is just as long as the film.
    std::vector<std::int16_t> samples(8000 / 25 * n);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>((i * 611) % 4000 - 2000);
    const auto wave = WaveFile(samples, 8000);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // program opens it.
    std::ofstream(t.dir / "sound.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(wave.data()), static_cast<std::streamsize>(wave.size()));
    const fs::path out = t.dir / "movie.mbc";
    // The real program, once.
    const std::string command = std::string("\"") + MBC_WRITE_PATH + "\" -l rgb -m 1 -n -g IBBP -r 25 -a \"" +
                                (t.dir / "sound.wav").string() + "\" -o \"" + out.string() + "\" \"" +
                                pictures.string() + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0);
    PlayedMovie m;
    ASSERT_TRUE(m.Load(out));
    EXPECT_EQ(m.movie.GetFrameCount(), n);
    EXPECT_EQ(m.movie.GetTiming()[2], 25u);
    EXPECT_EQ(m.movie.GetVideoFormat()[0], kW);
    EXPECT_EQ(m.movie.GetVideoFormat()[4] & 0xF0FF, 0x1010u);
    ASSERT_TRUE(m.movie.Open(3u << 28));
    ASSERT_TRUE(m.movie.HasAudioQueue());
    void* buffer = nullptr;
    std::uint64_t bytes = 0;
    ASSERT_TRUE(m.movie.ReadAudio(&buffer, &bytes));
    ASSERT_GT(bytes, 0u);
    // ReadAudio says how much it delivered, so only that first piece is compared, against the
    // start of the samples.
    EXPECT_EQ(std::memcmp(buffer, samples.data(), static_cast<std::size_t>(bytes)), 0);
    std::vector<std::uint8_t> frame(std::size_t{kW} * kH * 4);
    for (std::uint32_t f = 0; f < n; ++f) {
        ASSERT_TRUE(CopyToolFrame(m.movie, &frame)) << f;
        auto expected = ToolPicture(f);
        for (std::size_t i = 3; i < expected.size(); i += 4)
            expected[i] = 0xFF; // no alpha plane coded
        // Matching picture f at position f shows three things at once: the folder was read by
        // name, the IBBP pattern still plays in display order, and the coding lost nothing.
        EXPECT_EQ(frame, expected) << f;
        m.movie.Advance(1);
    }
}

// Passes the pictures as a list of files and runs the same input through four layouts. Pixels are
// not compared; each frame only has to become available in time.
TEST(MbcWriteTool, DctListWithWbcfAudioAndEveryLayoutOpens) {
    ToolDir t;
    std::vector<std::string> files;
    for (std::uint32_t i = 0; i < 5; ++i) {
        files.push_back((t.dir / ("p" + std::to_string(i) + ".png")).string());
        ASSERT_TRUE(WriteToolPng(files.back(), ToolPicture(i)));
    }
    // 4000 samples at 8000 Hz last half a second, while five pictures at 30000/1001 last about a
    // sixth of one, so the sound runs on past the pictures.
    std::vector<std::int16_t> samples(4000, 300);
    wbcf_writer::WbcfEncodeOptions wbcf;
    wbcf.channels = 1;
    wbcf.sampleRate = 8000;
    const auto audio = mbc_writer::EncodeMbcAudio(samples.data(), samples.size(), wbcf);
    ASSERT_FALSE(audio.wbcf.empty());
    const fs::path wbcfPath = t.dir / "sound.wbcf";
    std::ofstream(wbcfPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(audio.wbcf.data()), static_cast<std::streamsize>(audio.wbcf.size()));
    for (const char* layout : {"420", "422", "444", "rgb"}) {
        SCOPED_TRACE(layout);
        const fs::path out = t.dir / (std::string(layout) + ".mbc");
        std::vector<std::string> args = {
            "-l", layout,      "-f", "-q", "3", "-g", "IPB", "-r", "30000/1001", "-a", wbcfPath.string(),
            "-o", out.string()};
        args.insert(args.end(), files.begin(), files.end());
        ASSERT_EQ(RunTool(args), 0);
        PlayedMovie m;
        ASSERT_TRUE(m.Load(out));
        EXPECT_EQ(m.movie.GetFrameCount(), 5u);
        // The rate is kept as a fraction: the entry after the one holding 25 in the test above
        // holds the divisor, 1001 here.
        EXPECT_EQ(m.movie.GetTiming()[3], 1001u);
        // The stored audio has the same size as the WBCF file that was handed in.
        EXPECT_EQ(m.movie.GetAudioSize(), audio.wbcf.size());
        ASSERT_TRUE(m.movie.Open((2u << 28) | 0x200000u));
        EXPECT_TRUE(m.movie.HasAudioQueue());
        std::vector<std::uint8_t> frame(std::size_t{kW} * kH * 4);
        for (std::uint32_t f = 0; f < 5; ++f) {
            ASSERT_TRUE(CopyToolFrame(m.movie, &frame)) << f;
            m.movie.Advance(1);
        }
    }
}

TEST(MbcWriteTool, BadInputIsRefusedWithoutAFile) {
    ToolDir t;
    const std::string a = (t.dir / "a.png").string(), b = (t.dir / "b.png").string();
    ASSERT_TRUE(WriteToolPng(a, ToolPicture(0)));
    ASSERT_TRUE(WriteToolPng(b, std::vector<std::uint8_t>(16 * 16 * 4, 9), 16, 16));
    std::ofstream(t.dir / "bad.png") << "not a png";
    std::ofstream(t.dir / "bad.wav") << "RIFF....WAVEjunk";
    const std::string out = (t.dir / "out.mbc").string();
    // Status 2 stands for a command line the tool cannot accept, status 1 for a run that fails on
    // its input, its plan or its output.
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{a}, 2},                         // no output
        {{"-o", out}, 2},                 // no pictures
        {{"-l", "411", "-o", out, a}, 2}, // unknown layout
        {{"-q", "64", "-o", out, a}, 2},  // quantiser out of range
        {{"-r", "0", "-o", out, a}, 2},   // no rate
        {{"-x", "-o", out, a}, 2},        // unknown option
        {{"-o", out, (t.dir / "missing.png").string()}, 1},
        {{"-o", out, (t.dir / "bad.png").string()}, 1},
        {{"-o", out, a, b}, 1}, // sizes differ
        {{"-a", (t.dir / "bad.wav").string(), "-o", out, a}, 1},
        {{"-g", "PPP", "-o", out, a}, 1}, // the writer refuses the plan
        {{"-o", t.dir.string(), a}, 1},   // a folder is no output file
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& s : c.args)
            line += s + " ";
        SCOPED_TRACE(line);
        EXPECT_EQ(RunTool(c.args), c.status);
        // The cases share one output path, so checking after each run pins a leftover on the run
        // that made it. The .part name is checked as well, so a partly written file may not stay
        // behind either.
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(out + ".part"));
    }
    // The last case named this folder as its output; the refusal must leave it standing.
    EXPECT_TRUE(fs::is_directory(t.dir));
    // Bidirectional frames without a predicted frame after them become
    // predicted, so a repeated pattern always fits.
    EXPECT_EQ(RunTool({"-g", "IB", "-o", out, a, a, a, a}), 0);
    EXPECT_TRUE(fs::exists(out));
}

} // namespace
