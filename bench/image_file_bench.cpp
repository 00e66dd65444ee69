// Image file loads against the plain libraries: PNG into a memory image
// against libpng alone, GBCF 0xA000 against libjpeg-turbo at 4:4:4, and the
// two encoders; and what a load from a file costs its caller when the
// decode is in the call and when it is put off to a worker.
#include <benchmark/benchmark.h>

#include <jpeglib.h>
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "image/file/gbcf_file.h"
#include "image/file/image_file.h"
#include "image/file/png_file.h"
#include "image/surface/memory_image.h"
#include "platform/os/file.h"

namespace gdi = platform::gdi;

namespace {

// Times image decoders, encoders and file loads on one generated 1920 x 1080 picture. ThePicture
// builds it on first use and holds the same pixels twice: as a 24-bit bottom-up bitmap for the
// image library's writers and as top-down RGB for libjpeg. The byte getters encode it once into
// static vectors, which the decoding benchmarks fetch before their loops. Loads by name go through
// FileOf, which puts those bytes on disk once for each name.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Photograph-like: smooth gradients, some texture and noise.
struct Picture {
    Picture() {
        // m_stride comes back as the length of a bitmap row in bytes and is used below to step
        // between rows.
        CreateBitmapInfo(&m_info, &m_stride, nullptr, kWidth, kHeight, 24);
        m_bitmap = CreateDibSectionFrom(&m_bits, m_info, gdi::DIB_RGB_COLORS, nullptr);
        // The fixed seed gives the same noise in each run, so encoded sizes and times can be
        // compared between runs.
        std::mt19937 rng(1);
        m_rgb.resize(std::size_t{kWidth} * kHeight * 3);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c) {
                    // The waves swing by 70 and 25 and the noise runs from -5 to 5, so v stays
                    // between 28 and 228. The clamp below matters only if these amplitudes are
                    // raised.
                    const double v = 128 + 70 * std::sin(x * 0.004 + c) * std::cos(y * 0.006 - c * 0.5) +
                                     25 * std::sin((x + y) * 0.05 * (c + 1)) + static_cast<int>(rng() % 11) - 5;
                    const auto b = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
                    m_rgb[(std::size_t(y) * kWidth + x) * 3 + c] = b;
                    // The bitmap keeps its bottom row first and its bytes as B, G, R: picture row
                    // 0 lands in row 1079, and red (c = 0) at offset 2 of its pixel.
                    static_cast<std::uint8_t*>(m_bits)[(kHeight - 1 - y) * m_stride + x * 3 + (2 - c)] = b;
                }
    }
    ~Picture() { FreeDib(m_bitmap, m_info); }
    BITMAPINFO* m_info = nullptr;
    std::uint64_t m_stride = 0;
    // Points into the bitmap's own memory, so it is good only until the destructor frees m_bitmap.
    void* m_bits = nullptr;
    HBITMAP m_bitmap = nullptr;
    std::vector<std::uint8_t> m_rgb; // top-down R, G, B
};

// A static local, so the costly sine loop runs once, on the first call, and not at program start.
Picture& ThePicture() {
    static Picture picture;
    return picture;
}

std::filesystem::path Temp(const char* name) {
    return std::filesystem::temp_directory_path() / name;
}

// Stream buffer iterators take raw bytes without skipping white space. A file that cannot be
// opened gives an empty vector.
std::vector<std::uint8_t> ReadAll(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The writer takes a path, so the bytes make a round trip through a temporary file, which is
// removed once read. The static's initialiser runs once, so later calls cost nothing but the
// return.
const std::vector<std::uint8_t>& PngBytes() {
    static std::vector<std::uint8_t> bytes = [] {
        const auto p = Temp("image_file_bench.png");
        const auto path = platform::os::FromSystemPath(p.string());
        WritePng(path.c_str(), ThePicture().m_bitmap, nullptr, 0);
        auto b = ReadAll(p);
        std::filesystem::remove(p);
        return b;
    }();
    return bytes;
}

// Made in the same way as PngBytes, from the same bitmap, so both loads decode the same picture.
const std::vector<std::uint8_t>& GbcfBytes() {
    static std::vector<std::uint8_t> bytes = [] {
        const auto p = Temp("image_file_bench.gbc");
        const auto path = platform::os::FromSystemPath(p.string());
        WriteGbcfWithFormat(path.c_str(), ThePicture().m_bitmap, 0xA000, nullptr, 0);
        auto b = ReadAll(p);
        std::filesystem::remove(p);
        return b;
    }();
    return bytes;
}

std::vector<std::uint8_t> EncodeJpeg(const std::vector<std::uint8_t>& rgb) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The error manager has to be in place before jpeg_create_compress, which may already report
    // through it. The standard one ends the process on a fatal error, so no return codes are
    // looked at here.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0, libjpeg allocates the output itself and enlarges it as
    // needed. The caller owns the result.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = kWidth;
    c.image_height = kHeight;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Needs in_color_space to be set and overwrites quality and sampling, so it stands after the
    // first and before the other two.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 50, TRUE);
    // The defaults halve the chroma both ways (4:2:0). Factors of 1 for all three components keep
    // it at full size, 4:4:4.
    for (int i = 0; i < 3; ++i)
        c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // jpeg_write_scanlines advances next_scanline, which drives both the loop and the row
        // address. The cast is there because the interface takes non-const rows, though it only
        // reads them.
        JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + std::size_t(c.next_scanline) * kWidth * 3);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // out and size are final only after jpeg_finish_compress has flushed the last bytes.
    // Destroying the compressor leaves the buffer alone, so it is copied and then freed here.
    std::vector<std::uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

const std::vector<std::uint8_t>& JpegBytes() {
    static std::vector<std::uint8_t> bytes = EncodeJpeg(ThePicture().m_rgb);
    return bytes;
}

void PlainPngDecode(const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, data.data(), data.size());
    // Set after the header is read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which depends on it: 1920 * 1080 * 3 = 6220800 bytes.
    image.format = PNG_FORMAT_BGR;
    out.resize(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
}

} // namespace

static void BM_PngLoadIntoMemoryImage(benchmark::State& state) {
    const auto& bytes = PngBytes();
    CImageFile file;
    for (auto _ : state) {
        // A new image for each pass, so its construction and destruction are part of the time. The
        // CImageFile is shared by all passes.
        CMemoryImage image;
        benchmark::DoNotOptimize(image.LoadFromMemory(u"bench.png", bytes.data(), bytes.size(), &file));
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_PngLoadIntoMemoryImage)->Unit(benchmark::kMillisecond);

// The picture in a file of its own, for the loads by name.
const std::u16string& FileOf(const std::vector<std::uint8_t>& bytes, const char* name) {
    // Looked up by name alone: for a known name the bytes are ignored and the file is not written
    // again. The returned reference lasts until another name is added, since the vector may then
    // move its elements.
    static std::vector<std::pair<std::string, std::u16string>> files;
    for (const auto& [n, path] : files)
        if (n == name)
            return path;
    const auto p = Temp(name);
    // The temporary stream closes at the end of the statement, so the whole file is written before
    // anyone loads it.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    files.emplace_back(name, platform::os::FromSystemPath(p.string()));
    return files.back().second;
}

// The caller's time only: the put-off decode is waited out untimed.
void LoadFromFileCall(benchmark::State& state, const std::u16string& path, bool deferred) {
    CImageFile file;
    for (auto _ : state) {
        CMemoryImage image;
        // Has to come before the load, which is where the choice between decoding now and later
        // takes effect.
        image.SetDeferredDecode(deferred);
        benchmark::DoNotOptimize(image.LoadFromFile(path.c_str(), &file));
        // Waiting inside the pass keeps a put-off decode from running on into the next pass and
        // disturbing its time. The image is destroyed after the clock resumes, so that part is
        // counted.
        state.PauseTiming();
        image.AwaitPixels();
        state.ResumeTiming();
    }
}

static void BM_PngLoadFromFileCall(benchmark::State& state) {
    LoadFromFileCall(state, FileOf(PngBytes(), "image_file_bench_call.png"), state.range(0) != 0);
}
BENCHMARK(BM_PngLoadFromFileCall)->ArgName("deferred")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

static void BM_GbcfLoadFromFileCall(benchmark::State& state) {
    LoadFromFileCall(state, FileOf(GbcfBytes(), "image_file_bench_call.gbc"), state.range(0) != 0);
}
BENCHMARK(BM_GbcfLoadFromFileCall)->ArgName("deferred")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

static void BM_PngPlainLibpng(benchmark::State& state) {
    const auto& bytes = PngBytes();
    // Kept across passes, so only the first one pays for allocating the output.
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        PlainPngDecode(bytes, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_PngPlainLibpng)->Unit(benchmark::kMillisecond);

static void BM_GbcfDecodeA000(benchmark::State& state) {
    const auto& bytes = GbcfBytes();
    for (auto _ : state) {
        void* bits = nullptr;
        HBITMAP b = DecodeGbcf(bytes.data(), bytes.size(), &bits);
        benchmark::DoNotOptimize(bits);
        // Each decode makes a new bitmap. Deleting it in the loop keeps them from piling up, and
        // its cost is timed.
        gdi::DeleteObject(b);
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_GbcfDecodeA000)->Unit(benchmark::kMillisecond);

static void BM_JpegDecode444(benchmark::State& state) {
    const auto& bytes = JpegBytes();
    for (auto _ : state) {
        // A fresh picture each time, as the GBCF decoder makes its bitmap.
        std::vector<std::uint8_t> out(std::size_t{kWidth} * kHeight * 3);
        jpeg_decompress_struct d{};
        jpeg_error_mgr err{};
        d.err = jpeg_std_error(&err);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, bytes.data(), bytes.size());
        jpeg_read_header(&d, TRUE);
        // Follows jpeg_read_header, which sets a default output colour space of its own.
        // JCS_EXT_BGR is a libjpeg-turbo extension that gives the byte order of a 24-bit bitmap.
        d.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&d);
        while (d.output_scanline < d.output_height) {
            JSAMPROW row = out.data() + std::size_t(d.output_scanline) * kWidth * 3;
            jpeg_read_scanlines(&d, &row, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_JpegDecode444)->Unit(benchmark::kMillisecond);

// Each pass writes the file anew under the same name, so the time includes file output, whereas
// BM_JpegEncode444 stays in memory.
static void BM_GbcfEncodeA000(benchmark::State& state) {
    const auto p = Temp("image_file_bench_encode.gbc");
    const auto path = platform::os::FromSystemPath(p.string());
    for (auto _ : state)
        benchmark::DoNotOptimize(WriteGbcfWithFormat(path.c_str(), ThePicture().m_bitmap, 0xA000, nullptr, 0));
    std::filesystem::remove(p);
}
BENCHMARK(BM_GbcfEncodeA000)->Unit(benchmark::kMillisecond);

// The time includes the copy from libjpeg's buffer into the vector that EncodeJpeg returns.
static void BM_JpegEncode444(benchmark::State& state) {
    const auto& rgb = ThePicture().m_rgb;
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodeJpeg(rgb));
}
BENCHMARK(BM_JpegEncode444)->Unit(benchmark::kMillisecond);
