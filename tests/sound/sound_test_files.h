#pragma once
// Test helpers: sound files made at test time by sox, lame and mpg123 in a
// temporary folder, RIFF containers built around their bytes, and readers
// that decode a whole stream.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/io/file_io_callbacks.h"
#include "platform/os/file.h"
#include "sound/decode/sound_decoder.h"
#include "tests/common/temp_dir.h"

namespace soundtest {

using Bytes = std::vector<std::uint8_t>;

inline std::filesystem::path TempDir() {
    return testcommon::ProcessTempDir("sound_tests_");
}

inline std::string Temp(const std::string& name) {
    return (TempDir() / name).string();
}

// Runs a fixture command quietly; true when it succeeded.
inline bool RunTool(const std::string& command) {
    return std::system((command + " 2>/dev/null").c_str()) == 0;
}

inline Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::u16string EnginePath(const std::string& path) {
    return platform::os::FromSystemPath(path);
}

inline void Append16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void Append32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void AppendChunk(Bytes& b, const char* id, const Bytes& data, std::uint32_t claimedSize = 0xFFFFFFFFu) {
    b.insert(b.end(), id, id + 4);
    Append32(b, claimedSize != 0xFFFFFFFFu ? claimedSize : static_cast<std::uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
}

// "RIFF" size form, then the chunks as given (no padding bytes added).
inline Bytes Riff(const char* form, const Bytes& chunks) {
    Bytes b = {'R', 'I', 'F', 'F'};
    Append32(b, static_cast<std::uint32_t>(chunks.size() + 4));
    b.insert(b.end(), form, form + 4);
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}

inline Bytes PcmFmt(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    Bytes f;
    Append16(f, 1);
    Append16(f, channels);
    Append32(f, rate);
    Append32(f, rate * channels * bits / 8);
    Append16(f, static_cast<std::uint16_t>(channels * bits / 8));
    Append16(f, bits);
    return f;
}

// A sine made by sox; `options` are its output options (rate, channels, width).
// sox's dither is random unless -R is given, and so would the fixtures be.
// Ogg files keep the random form: -R also fixes the stream serial number, and
// chained streams need different ones.
inline std::string SoxSine(const std::string& name, const std::string& options, double seconds,
                           const std::string& synth = "sine 440", bool repeatable = true) {
    const std::string path = Temp(name);
    EXPECT_TRUE(RunTool(std::string(repeatable ? "sox -R -n " : "sox -n ") + options + " " + path + " synth " +
                        std::to_string(seconds) + " " + synth))
        << path;
    return path;
}

// An MP3 by lame from a sox sine; `lameOptions` such as "-b 128".
inline std::string LameMp3(const std::string& name, const std::string& soxOptions, const std::string& lameOptions,
                           double seconds = 1.5) {
    const std::string wav = SoxSine(name + ".wav", soxOptions, seconds, "sine 300-3000 sine 500");
    const std::string mp3 = Temp(name);
    EXPECT_TRUE(RunTool("lame --quiet " + lameOptions + " " + wav + " " + mp3)) << mp3;
    return mp3;
}

// libmpg123's own decode of a file (every frame, 16-bit, native byte order).
inline Bytes Mpg123Decode(const std::string& mp3) {
    const std::string raw = mp3 + ".mpg123.raw";
    EXPECT_TRUE(RunTool("mpg123 -q --no-gapless -s " + mp3 + " > " + raw));
    return ReadFile(raw);
}

// Reads the whole decoded stream in pieces of `piece` bytes.
inline Bytes DecodeAll(CSoundDecoder& decoder, std::uint64_t piece = 7000) {
    Bytes out;
    Bytes buffer(piece);
    for (int guard = 0; guard < 100000; ++guard) {
        std::uint64_t done = 0;
        const bool ok = decoder.Read(buffer.data(), piece, &done);
        EXPECT_LE(done, piece);
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(done));
        if (!ok || done == 0)
            break;
    }
    return out;
}

// A file held in memory, opened through the memory callbacks.
struct MemoryFile {
    explicit MemoryFile(Bytes b) : bytes(std::move(b)) {
        InitMemoryStream(&stream, bytes.empty() ? reinterpret_cast<const void*>(&stream) : bytes.data(), bytes.size());
        GetMemoryReadCallbacks(&callbacks);
        callbacks.Open = &OpenAtStart;
    }
    // Every open starts at the first byte, as a file does.
    static void* OpenAtStart(const char16_t* path, std::uint32_t, std::uint32_t, std::uint32_t) {
        auto* s = reinterpret_cast<MemoryStream*>(const_cast<char16_t*>(path));
        s->position = 0;
        return s;
    }
    const char16_t* Name() { return reinterpret_cast<const char16_t*>(&stream); }
    Bytes bytes;
    MemoryStream stream{};
    FileIoCallbacks callbacks{};
};

} // namespace soundtest
