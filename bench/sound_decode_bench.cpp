// Sound decoding speed: the Ogg and MPEG rows against plain vorbisfile and
// libmpg123 loops over the same bytes, and PCM rate conversion against a
// memcpy of its output. Fixtures are made by sox and lame at start.
#include <benchmark/benchmark.h>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <mpg123.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/io/file_io_callbacks.h"
#include "platform/audio/conversion_stream.h"
#include "sound/decode/sound_decoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// 100 ms of 44.1 kHz 16-bit stereo: the streaming buffers' chunk.
constexpr std::size_t kChunk = 17640;

// Runs a shell command that writes a fixture into a folder under the system's temporary one, then
// returns the file's bytes. The command names its output as OUT and the folder as DIR. An empty
// result means failure, and the rows test for that before they use it.
Bytes Make(const std::string& name, const std::string& command) {
    const auto dir = std::filesystem::temp_directory_path() / "sound_decode_bench";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / name).string();
    std::string line = command;
    for (std::size_t at; (at = line.find("OUT")) != std::string::npos;)
        line.replace(at, 3, path);
    // DIR lets a two-step command keep its intermediate file beside the output, as the MP3 fixture
    // does with its WAV.
    for (std::size_t at; (at = line.find("DIR")) != std::string::npos;)
        line.replace(at, 3, dir.string());
    if (std::system((line + " 2>/dev/null").c_str()) != 0)
        return {};
    // If the command succeeded but left no file, the stream fails to open, both iterators compare
    // equal and the result is empty as well.
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The static is filled on the first call, which the rows make before their timing loops, so
// neither sox nor the file read is timed. An empty result is kept too, so a failed command is not
// run again.
const Bytes& OggFile() {
    static const Bytes b = Make("bench.ogg", "sox -n -r 44100 -c 2 OUT synth 10 sine 300-3000 sine 500");
    return b;
}

const Bytes& Mp3File() {
    // The && passes on a sox failure as the command's own. At 128 kbit/s the file holds 128000 / 8
    // = 16000 bytes for each second of sound, which is the step the plain mpg123 loop feeds.
    static const Bytes b =
        Make("bench.mp3", "sox -n -r 44100 -c 2 -b 16 DIR/bench.wav synth 10 sine 300-3000 sine 500 && "
                          "lame --quiet -b 128 DIR/bench.wav OUT");
    return b;
}

// Passes a memory stream through an interface that opens files by name: the "name" is the address
// of the stream member, and the Open set here casts it back. The name holds only while this object
// stays where it is.
struct Memory {
    explicit Memory(const Bytes& bytes) {
        InitMemoryStream(&stream, bytes.data(), bytes.size());
        GetMemoryReadCallbacks(&callbacks);
        // Set after GetMemoryReadCallbacks so that this Open is the one left in the table. It
        // rewinds the stream, which lets each benchmark iteration open the same Memory again from
        // its first byte.
        callbacks.Open = [](const char16_t* p, std::uint32_t, std::uint32_t, std::uint32_t) -> void* {
            auto* s = reinterpret_cast<MemoryStream*>(const_cast<char16_t*>(p));
            s->position = 0;
            return s;
        };
    }
    const char16_t* Name() { return reinterpret_cast<const char16_t*>(&stream); }
    MemoryStream stream{};
    FileIoCallbacks callbacks{};
};

// Decodes the whole file once per iteration with a new decoder, so the cost of opening is part of
// the figure, as it is in the plain loops.
void DecodeRow(benchmark::State& state, const Bytes& file) {
    if (file.empty()) {
        state.SkipWithError("fixture tools missing");
        return;
    }
    Memory memory(file);
    Bytes buffer(kChunk);
    std::uint64_t total = 0;
    for (auto _ : state) {
        CSoundDecoder decoder;
        if (!decoder.OpenFile(memory.Name(), &memory.callbacks, nullptr)) {
            state.SkipWithError("open failed");
            return;
        }
        std::uint64_t done = 0;
        while (decoder.Read(buffer.data(), buffer.size(), &done) && done != 0)
            total += done;
        benchmark::DoNotOptimize(buffer.data());
    }
    // The total already spans all iterations and counts decoded PCM, not file bytes, so it is not
    // multiplied by the iteration count.
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

void BM_OggRow(benchmark::State& state) {
    DecodeRow(state, OggFile());
}

void BM_OggPlainVorbisfile(benchmark::State& state) {
    const Bytes& file = OggFile();
    if (file.empty()) {
        state.SkipWithError("fixture tools missing");
        return;
    }
    struct Source {
        const Bytes* bytes;
        std::size_t at;
    };
    const ov_callbacks io{
        [](void* p, std::size_t size, std::size_t n, void* s) -> std::size_t {
            auto* src = static_cast<Source*>(s);
            // With 100 bytes left, a request for 1 x 2048 copies 100 and returns 100; at the end
            // it returns 0, which vorbisfile takes as end of file.
            const std::size_t want = std::min(size * n, src->bytes->size() - src->at);
            std::memcpy(p, src->bytes->data() + src->at, want);
            src->at += want;
            return want / size;
        },
        [](void* s, ogg_int64_t offset, int whence) -> int {
            auto* src = static_cast<Source*>(s);
            const auto size = static_cast<ogg_int64_t>(src->bytes->size());
            ogg_int64_t base = whence == 0 ? 0 : whence == 1 ? static_cast<ogg_int64_t>(src->at) : size;
            // The position stays within 0 and the size, so the subtraction in the read callback
            // cannot wrap. A seek to the end followed by tell yields the file's length.
            src->at = static_cast<std::size_t>(std::clamp<ogg_int64_t>(base + offset, 0, size));
            return 0;
        },
        [](void*) -> int { return 0; },
        [](void* s) -> long { return static_cast<long>(static_cast<Source*>(s)->at); },
    };
    Bytes buffer(kChunk);
    std::uint64_t total = 0;
    for (auto _ : state) {
        Source source{&file, 0};
        OggVorbis_File vf;
        if (ov_open_callbacks(&source, &vf, nullptr, 0, io) != 0) {
            state.SkipWithError("open failed");
            return;
        }
        for (;;) {
            std::size_t got = 0;
            // ov_read may return far less than asked, so the inner loop gathers pieces until the
            // chunk is full. Zero is the end and a negative value an error; both finish the file,
            // after the partly filled chunk has been counted.
            long n = 0;
            while (got < buffer.size() && (n = ov_read(&vf, reinterpret_cast<char*>(buffer.data()) + got,
                                                       static_cast<int>(buffer.size() - got), 0, 2, 1, nullptr)) > 0)
                got += static_cast<std::size_t>(n);
            total += got;
            if (n <= 0)
                break;
        }
        ov_clear(&vf);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

void BM_MpegRow(benchmark::State& state) {
    DecodeRow(state, Mp3File());
}

void BM_MpegPlainMpg123(benchmark::State& state) {
    const Bytes& file = Mp3File();
    if (file.empty() || mpg123_init() != MPG123_OK) {
        state.SkipWithError("fixture tools missing");
        return;
    }
    Bytes buffer(kChunk);
    std::uint64_t total = 0;
    for (auto _ : state) {
        mpg123_handle* h = mpg123_new(nullptr, nullptr);
        mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
        // Without gapless trimming, the encoder's delay and padding samples stay in the output and
        // in the byte count.
        mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
        mpg123_open_feed(h);
        // One second of input at a time, as the row feeds it.
        for (std::size_t at = 0; at < file.size(); at += 16000) {
            mpg123_feed(h, file.data() + at, std::min<std::size_t>(16000, file.size() - at));
            for (;;) {
                std::size_t done = 0;
                const int r = mpg123_read(h, buffer.data(), buffer.size(), &done);
                // Counted before the result is tested, because a read that ends in
                // MPG123_NEED_MORE can still deliver bytes. MPG123_NEW_FORMAT announces the format
                // and must not end the loop.
                total += done;
                if (r != MPG123_OK && r != MPG123_NEW_FORMAT)
                    break;
            }
        }
        mpg123_delete(h);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

// One second of 44.1 kHz stereo to 48 kHz stereo.
void BM_PcmRateConversion(benchmark::State& state) {
    auto stream = platform::audio::OpenConversionStream(WaveFormatWithExtra::From(MakePcmFormat(2, 44100, 16)),
                                                        WaveFormatWithExtra::From(MakePcmFormat(2, 48000, 16)));
    // 44100 frames x 4 bytes make 176400 in, and 48000 x 4 make 192000 out, with 64 bytes to
    // spare.
    Bytes in(176400), out(192000 + 64);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
    for (auto _ : state) {
        // Both counts are passed by address, so they are set to the full sizes again for each
        // call.
        auto used = static_cast<std::uint32_t>(in.size());
        auto made = static_cast<std::uint32_t>(out.size());
        stream->Convert(in.data(), &used, out.data(), &made);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 192000);
}

void BM_PcmOutputMemcpy(benchmark::State& state) {
    Bytes in(192000, 3), out(192000);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), out.size());
        benchmark::DoNotOptimize(out.data());
        // The buffers are the same every time; without this barrier the compiler could drop the
        // repeated copies.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 192000);
}

BENCHMARK(BM_OggRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OggPlainVorbisfile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpegRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpegPlainMpg123)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PcmRateConversion)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PcmOutputMemcpy)->Unit(benchmark::kMicrosecond);

} // namespace
