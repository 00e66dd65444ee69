// mbc_write: PNG pictures and optional audio to an MBC movie.
//   mbc_write [options] -o out.mbc picture.png... | folder...
#include "tools/mbc/mbc_write_tool.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/file/png_file.h"
#include "image/surface/dib.h"
#include "sound/wbcf/wbcf_stream.h"
#include "tools/mbc/mbc_container_writer.h"
#include "tools/mbc/mbc_video_writer.h"

namespace mbc_writer {
namespace {

// The defaults in brackets repeat values set in RunMbcWrite and MbcVideoOptions, so a change to a
// default there has to be made here too.
constexpr const char* kUsage = "usage: mbc_write [options] -o out.mbc picture.png... | folder...\n"
                               "  -l 420|422|444|rgb  plane layout (420)\n"
                               "  -m 1|2              1 lossless differences, 2 DCT (2)\n"
                               "  -g PLAN             frame kinds repeated over the pictures: I key, P predicted,\n"
                               "                      B bidirectional, R repeat (IPPPPPPPPPPPPPPP)\n"
                               "  -r RATE[/SCALE]     frames per second (30)\n"
                               "  -q 1..63            quantiser scale (4)\n"
                               "  -d FRAMES           decoder buffer depth (8)\n"
                               "  -a FILE             audio: 16-bit PCM WAVE or WBCF\n"
                               "  -n                  no post filter\n"
                               "  -f                  floating-point DCT\n"
                               "  -alpha              code the alpha plane\n";

// Returns the exit status, so a caller can report bad usage and leave in one return statement.
// Fail does the same for errors that come after the arguments were understood.
int Usage(const char* why) {
    std::fprintf(stderr, "mbc_write: %s\n%s", why, kUsage);
    return 2;
}

int Fail(const std::string& why) {
    std::fprintf(stderr, "mbc_write: %s\n", why.c_str());
    return 1;
}

// An empty file counts as read and gives an empty vector. LoadAudio's size tests then turn it
// down.
bool ReadFile(const std::string& path, std::vector<std::uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Takes decimal text that must be used up to its end: "30x" fails on *end and an empty text on end
// == text. A number too large for strtoull comes back as the largest unsigned long long, which is
// above every limit passed here, so it fails the range test instead of wrapping. On failure *out
// keeps its old value.
bool ParseNumber(const char* text, std::uint32_t low, std::uint32_t high, std::uint32_t* out) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (end == text || *end != 0 || v < low || v > high)
        return false;
    *out = static_cast<std::uint32_t>(v);
    return true;
}

// The picture as B, G, R, A bytes, top row first.
bool LoadPng(const std::string& path, std::uint32_t* width, std::uint32_t* height, MbcPicture* picture,
             std::string* error) {
    std::vector<std::uint8_t> bytes;
    if (!ReadFile(path, &bytes)) {
        *error = "cannot read " + path;
        return false;
    }
    platform::gdi::BITMAPINFOHEADER header{};
    void* bits = nullptr;
    HBITMAP bitmap = nullptr;
    if (ReadPngHeader(&header, bytes.data(), bytes.size()))
        bitmap = DecodePng(bytes.data(), bytes.size(), &bits);
    // One test covers a header that was not accepted, a failed decode and a size that cannot be
    // used. The bitmap may exist in the last case, so it is released before leaving.
    if (bitmap == nullptr || bits == nullptr || header.biWidth <= 0 || header.biHeight == 0) {
        if (bitmap != nullptr)
            platform::gdi::DeleteObject(bitmap);
        *error = path + " is not a PNG picture";
        return false;
    }
    const auto w = static_cast<std::uint32_t>(header.biWidth);
    const bool bottomUp = header.biHeight > 0;
    // The height is widened to 64 bits before the sign changes, because the most negative 32-bit
    // value has no positive counterpart in 32 bits.
    const std::uint32_t h =
        static_cast<std::uint32_t>(bottomUp ? header.biHeight : -static_cast<std::int64_t>(header.biHeight));
    const std::uint32_t bpp = header.biBitCount / 8u;
    const std::uint64_t stride = DibStride(w, header.biBitCount);
    picture->assign(std::size_t{w} * h * 4, 0);
    for (std::uint32_t y = 0; y < h; ++y) {
        // A positive DIB height means the bottom row is stored first, so the rows are read in
        // reverse. With h = 3, output row 0 comes from stored row 2. The stride is used rather
        // than w * bpp because DIB rows are padded to a multiple of four bytes: 5 pixels of 24
        // bits take 15 bytes but occupy 16.
        const auto* row = static_cast<const std::uint8_t*>(bits) + stride * (bottomUp ? h - 1 - y : y);
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* s = row + std::size_t{x} * bpp;
            std::uint8_t* d = &(*picture)[(std::size_t{y} * w + x) * 4];
            // One byte per pixel is taken as a grey level and copied to all three colours, without
            // looking at a palette.
            if (bpp == 1) {
                d[0] = d[1] = d[2] = s[0];
                d[3] = 0xFF;
            } else {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                // Only 32-bit pictures bring their own alpha; the others become fully opaque.
                d[3] = bpp == 4 ? s[3] : 0xFF;
            }
        }
    }
    // The pixels are reached through the bitmap, so it can go only after the copy is finished.
    platform::gdi::DeleteObject(bitmap);
    *width = w;
    *height = h;
    return true;
}

// Reads a little-endian number by starting at its last byte: 44 AC 00 00 in hexadecimal gives
// 44100. There is no bounds check, so the caller must make sure that at + bytes lies within b.
std::uint32_t Le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

// 16-bit PCM WAVE, coded with the WBCF writer's defaults.
bool WaveToAudio(const std::vector<std::uint8_t>& b, MbcAudio* audio) {
    wbcf_writer::WbcfEncodeOptions options;
    bool haveFormat = false;
    // Chunks start after the 12 bytes of RIFF, size and WAVE, which LoadAudio has already checked.
    // Each has a four-letter name and a 32-bit size before its body. The loop condition keeps body
    // within b, so the subtraction below cannot wrap.
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::uint32_t size = Le(b, at + 4, 4);
        const std::size_t body = at + 8;
        if (size > b.size() - body)
            return false;
        if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16) {
            // Format tag 1 is integer PCM, and the field at offset 14 is the bits per sample. Zero
            // channels must be refused here because the data branch divides by the channel count.
            if (Le(b, body, 2) != 1 || Le(b, body + 14, 2) != 16 || Le(b, body + 2, 2) == 0)
                return false;
            options.channels = static_cast<std::uint16_t>(Le(b, body + 2, 2));
            options.sampleRate = Le(b, body + 4, 4);
            haveFormat = true;
        } else if (std::memcmp(b.data() + at, "data", 4) == 0 && haveFormat) {
            // Rounds down to whole frames, one sample for each channel. With 2 channels and 11
            // bytes, 11 / 2 = 5 samples, 5 / 2 = 2 frames, so 4 samples are kept and the last 3
            // bytes are dropped.
            std::vector<std::int16_t> samples(size / 2 / options.channels * options.channels);
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<std::int16_t>(Le(b, body + 2 * i, 2));
            *audio = EncodeMbcAudio(samples.data(), samples.size() / options.channels, options);
            // The first data chunk after a format chunk ends the search. An empty stream is
            // reported as a failure.
            return !audio->wbcf.empty();
        }
        // RIFF chunks are padded to an even length, and the pad byte is not counted in size: a
        // body of 5 bytes is stepped over as 6.
        at = body + size + (size & 1);
    }
    // Reached when no data chunk follows a format chunk. A data chunk that comes first is skipped,
    // as its channel count is not yet known.
    return false;
}

bool LoadAudio(const std::string& path, MbcAudio* audio, std::string* error) {
    std::vector<std::uint8_t> bytes;
    if (!ReadFile(path, &bytes)) {
        *error = "cannot read " + path;
        return false;
    }
    // Once the file is known to be RIFF/WAVE, a failure is final and WBCF is not tried, so the
    // message can name the real cause.
    if (bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
        std::memcmp(bytes.data() + 8, "WAVE", 4) == 0) {
        if (WaveToAudio(bytes, audio))
            return true;
        *error = path + " is not a 16-bit PCM WAVE file";
        return false;
    }
    WbcfHeader header{};
    // The size test comes first so that the header parser is not run on a shorter buffer.
    if (bytes.size() >= kWbcfHeaderSize && ParseWbcfHeader(bytes.data(), &header)) {
        // Stored as it is: the movie plays the whole stream.
        audio->wbcf = std::move(bytes);
        audio->channels = header.channels;
        audio->bitsPerSample = header.bitsPerSample;
        audio->sampleRate = header.sampleRate;
        return true;
    }
    *error = path + " is neither WAVE nor WBCF audio";
    return false;
}

// Files as given; folders give their PNG files in name order.
bool CollectPictures(const std::vector<std::string>& inputs, std::vector<std::string>* files, std::string* error) {
    namespace fs = std::filesystem;
    // The order of the inputs is kept, and only the files within one folder are sorted. A path
    // that is not a directory, even one that does not exist, goes through as a file, and LoadPng
    // then reports it.
    for (const std::string& input : inputs) {
        std::error_code ec;
        if (!fs::is_directory(input, ec)) {
            files->push_back(input);
            continue;
        }
        std::vector<std::string> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(input, ec)) {
            std::string ext = entry.path().extension().string();
            // The lambda takes unsigned char because tolower is undefined for negative values,
            // which a plain char can hold. Lowering the case lets .PNG match too.
            std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
            if (ext == ".png" && entry.is_regular_file(ec))
                found.push_back(entry.path().string());
        }
        if (ec) {
            *error = "cannot list " + input;
            return false;
        }
        // This compares characters, not numbers: frame10.png comes before frame2.png, so numbered
        // pictures need leading zeros to play in order.
        std::sort(found.begin(), found.end());
        files->insert(files->end(), found.begin(), found.end());
    }
    return true;
}

// The pattern repeated over the pictures. A bidirectional frame needs a
// predicted frame after it in its group; where the repetition gives it a key
// frame or the end instead, it becomes predicted itself.
std::string PlanFor(const std::string& pattern, std::size_t count) {
    // The pattern must not be empty, since its length is the divisor below; RunMbcWrite refuses an
    // empty one.
    std::string plan;
    for (std::size_t i = 0; i < count; ++i)
        plan += pattern[i % pattern.size()];
    char next = 0; // the next key or predicted frame
    // Walks backwards so that next already describes what follows each B. Pattern IBP over 5
    // pictures gives IBPIB; the last B has nothing after it and becomes P, giving IBPIP. The first
    // B has a P after it and stays. A B turned into P counts as next for those before it, so IBB
    // over 4 pictures gives IBPI. R leaves next unchanged.
    for (std::size_t i = plan.size(); i-- > 0;) {
        if (plan[i] == 'B' && next != 'P')
            plan[i] = 'P';
        if (plan[i] == 'I' || plan[i] == 'P')
            next = plan[i];
    }
    return plan;
}

} // namespace

// Arguments are read in full first, then pictures and audio are loaded, the movie is built in
// memory, and only then is the disk written. An error in any earlier step therefore leaves an
// existing output file untouched.
int RunMbcWrite(int argc, const char* const* argv) {
    MbcVideoOptions options;
    std::uint32_t layout = 3, method = 2;
    std::string pattern = "IPPPPPPPPPPPPPPP";
    std::string output, audioPath;
    bool noFilter = false, floating = false, alpha = false;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but stands last matches none of its branches and ends as an
        // unknown option. When there is a value it is taken as it is, even if it starts with a
        // dash.
        const bool hasValue = i + 1 < argc;
        if (a == "-l" && hasValue) {
            const std::string v = argv[++i];
            if (v == "420")
                layout = 3;
            else if (v == "422")
                layout = 2;
            else if (v == "444")
                layout = 1;
            else if (v == "rgb")
                layout = 16;
            else
                return Usage("unknown layout");
        } else if (a == "-m" && hasValue) {
            if (!ParseNumber(argv[++i], 1, 2, &method))
                return Usage("the method is 1 or 2");
        } else if (a == "-g" && hasValue) {
            pattern = argv[++i];
            if (pattern.empty())
                return Usage("an empty plan");
        } else if (a == "-r" && hasValue) {
            // 30000/1001 gives rate 30000 and scale 1001. Without a slash, find returns npos,
            // substr then takes the whole text, and the scale is 1. A trailing slash leaves an
            // empty scale, which ParseNumber refuses.
            std::string v = argv[++i];
            const std::size_t slash = v.find('/');
            const std::string scale = slash == std::string::npos ? "1" : v.substr(slash + 1);
            if (!ParseNumber(v.substr(0, slash).c_str(), 1, 0xFFFFFFFFu, &options.rate) ||
                !ParseNumber(scale.c_str(), 1, 0xFFFFFFFFu, &options.scale))
                return Usage("the rate is RATE or RATE/SCALE, neither 0");
        } else if (a == "-q" && hasValue) {
            // Parsed into a 32-bit variable because quantScale has 16 bits; the limit of 63 makes
            // the later cast lossless.
            std::uint32_t q = 0;
            if (!ParseNumber(argv[++i], 1, 63, &q))
                return Usage("the quantiser scale is 1 to 63");
            options.quantScale = static_cast<std::uint16_t>(q);
        } else if (a == "-d" && hasValue) {
            if (!ParseNumber(argv[++i], 1, 64, &options.bufferDepth))
                return Usage("the buffer depth is 1 to 64");
        } else if (a == "-a" && hasValue) {
            audioPath = argv[++i];
        } else if (a == "-o" && hasValue) {
            output = argv[++i];
        } else if (a == "-n") {
            noFilter = true;
        } else if (a == "-f") {
            floating = true;
        } else if (a == "-alpha") {
            alpha = true;
        } else if (!a.empty() && a[0] != '-') {
            // A file whose name starts with a dash has to be given with a path, such as ./-a.png.
            inputs.push_back(a);
        } else {
            return Usage(("unknown option " + a).c_str());
        }
    }
    if (output.empty() || inputs.empty())
        return Usage("an output and at least one picture are needed");

    std::string error;
    std::vector<std::string> files;
    if (!CollectPictures(inputs, &files, &error))
        return Fail(error);
    if (files.empty())
        return Fail("no PNG pictures found");
    std::vector<MbcPicture> pictures(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::uint32_t w = 0, h = 0;
        if (!LoadPng(files[i], &w, &h, &pictures[i], &error))
            return Fail(error);
        // The first picture sets the size of the movie, and every later one must match it.
        if (i == 0) {
            options.width = w;
            options.height = h;
        } else if (w != options.width || h != options.height) {
            return Fail(files[i] + " differs in size from the first picture");
        }
    }
    // Without -a this stays as constructed and is passed to the writer that way.
    MbcAudio audio;
    if (!audioPath.empty() && !LoadAudio(audioPath, &audio, &error))
        return Fail(error);
    // Builds the format word from separate bit fields. The defaults give 3 | 0x2000 = 0x2003;
    // adding -alpha and -n gives 0x12043.
    options.format =
        layout | (method << 12) | (alpha ? 0x40u : 0) | (noFilter ? 0x10000u : 0) | (floating ? 0x200000u : 0);
    std::vector<std::uint8_t> file;
    if (!WriteMbcMovie(options, pictures, PlanFor(pattern, pictures.size()), audio, &file, nullptr, &error))
        return Fail(error);
    // Written beside the target and renamed, so a failed write leaves no
    // half movie under the target's name.
    const std::string temporary = output + ".part";
    // symlink_status does not follow links, so a symbolic link is refused along with folders and
    // devices. The rename would replace the link itself, not the file it points to, and opening
    // the temporary name would write through a link.
    for (const std::string& path : {output, temporary}) {
        std::error_code ec;
        const auto status = std::filesystem::symlink_status(path, ec);
        if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
            return Fail(path + " exists and is not a regular file");
    }
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        // Closed before the test, because buffered bytes may reach the disk only now and a full
        // disk would show up here. The file must also be closed before some systems allow it to be
        // renamed.
        out.close();
        if (!out) {
            std::error_code ec;
            std::filesystem::remove(temporary, ec);
            return Fail("cannot write " + output);
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, output, ec);
    if (ec) {
        // ec is reused because the message does not need the rename's error.
        std::filesystem::remove(temporary, ec);
        return Fail("cannot write " + output);
    }
    return 0;
}

} // namespace mbc_writer
