// wbcf: writes a 16-bit PCM WAVE file as WBCF audio.
//   wbcf [-m mode] [-p samples per channel per block] [-s step] [-ms] in.wav out.wbcf
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/wbcf/wbcf_writer.h"

namespace {

// Reads a WAVE file into memory, takes its format and samples, and hands them to EncodeWbcf with
// the settings from the command line. ReadWave fills the channel count and sample rate in the same
// options that main has filled with mode, row length and step, so it must run before encoding. The
// exit code is 2 for bad usage and 1 for unreadable input, refused settings or a failed write.
std::uint32_t Le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

bool ReadWave(const std::vector<std::uint8_t>& b, std::vector<std::int16_t>* samples,
              wbcf_writer::WbcfEncodeOptions* options) {
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false;
    // Walks the chunks, each an 8-byte header and a body, until the first data chunk that follows
    // a format chunk. Unknown chunks are skipped.
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::uint32_t size = Le(b, at + 4, 4);
        const std::size_t body = at + 8;
        // Written as a subtraction, since body is at most the file size here; a chunk that claims
        // more bytes than remain is refused.
        if (size > b.size() - body)
            return false;
        if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16) {
            // Zero channels are refused because the count is a divisor below and in main.
            if (Le(b, body, 2) != 1 || Le(b, body + 14, 2) != 16 || Le(b, body + 2, 2) == 0)
                return false;
            options->channels = static_cast<std::uint16_t>(Le(b, body + 2, 2));
            options->sampleRate = Le(b, body + 4, 4);
            haveFormat = true;
        } else if (std::memcmp(b.data() + at, "data", 4) == 0 && haveFormat) {
            // Rounds down to whole frames: 11 bytes in stereo hold 5 samples, of which 4 are kept.
            samples->resize(size / 2 / options->channels * options->channels);
            for (std::size_t i = 0; i < samples->size(); ++i)
                (*samples)[i] = static_cast<std::int16_t>(Le(b, body + 2 * i, 2));
            return true;
        }
        // Chunk bodies are padded to an even length, so a size of 7 advances by 8.
        at = body + size + (size & 1);
    }
    return false;
}

int Usage() {
    std::fprintf(stderr, "usage: wbcf [-m mode] [-p row length] [-s step] [-ms] in.wav out.wbcf\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    wbcf_writer::WbcfEncodeOptions options;
    options.mode = 259;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "-m" || a == "-p" || a == "-s") && i + 1 < argc) {
            const char* v = argv[++i];
            if (a == "-m")
                options.mode = static_cast<std::uint16_t>(std::strtoul(v, nullptr, 10));
            else if (a == "-p")
                options.rowLength = static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10));
            else
                options.step = std::strtod(v, nullptr);
        } else if (a == "-ms") {
            options.midSide = true;
        } else if (!a.empty() && a[0] != '-') {
            files.push_back(a);
        } else {
            return Usage();
        }
    }
    if (files.size() != 2)
        return Usage();
    std::ifstream in(files[0], std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples;
    if (!ReadWave(bytes, &samples, &options)) {
        std::fprintf(stderr, "wbcf: %s is not a 16-bit PCM WAVE file\n", files[0].c_str());
        return 1;
    }
    const auto out = wbcf_writer::EncodeWbcf(samples.data(), samples.size() / options.channels, options);
    // An encoded file has at least its header, so an empty result can only mean that the settings
    // were refused.
    if (out.empty()) {
        std::fprintf(stderr, "wbcf: cannot write mode %u with these settings\n", options.mode);
        return 1;
    }
    std::ofstream file(files[1], std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!file) {
        std::fprintf(stderr, "wbcf: cannot write %s\n", files[1].c_str());
        return 1;
    }
    return 0;
}
