// Encode and decode speed of the engine's compressors next to zlib (level 6)
// and bzip2 on the same data. Counters: ratio = compressed / original size.
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/compress/compress_stream.h"
#include "crypto/compress/lzss.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// Measures speed and compression ratio of the engine's codecs, zlib and bzip2 on two generated
// inputs of 4 MiB, one like script text and one like a picture. Corpus builds both inputs once and
// shares them. Engine drives any of the four engine codecs, with Io standing in for files: its
// callbacks read from one byte vector and append to another. Decoding benchmarks pack their input
// before the timed loop. Report counts original bytes in both directions, so encoding and decoding
// speeds can be compared directly.
constexpr std::size_t kCorpusSize = 4u << 20;

// Script text: ASCII commands with Japanese lines, names and numbers.
Bytes ScriptCorpus() {
    // The order matters: the loop below picks parts by index, adds a number after 0, 6, 7, 11, 13
    // and 16 and a name after 2 and 8. A part put in the middle shifts those indices, and the 17
    // must follow the array's length.
    static const char* const kParts[] = {
        "@bg storage=\"bg",
        "\" time=500\n",
        "「おはよう、",
        "さん。」\n",
        "@se file=\"door_open\"\n",
        "彼女は窓の外を見た。雨はまだ降っている。\n",
        "*scene_",
        "@jump target=*scene_",
        "[name=\"",
        "\"]\n",
        "「どうして……そんなことを言うの？」\n",
        "@wait time=",
        "今日は学校が休みだった。\n",
        "@chara id=",
        " face=smile pos=left\n",
        "ありがとう。\n",
        "@voice file=\"v_",
    };
    static const char* const kNames[] = {"田中", "佐藤", "鈴木", "高橋", "Alice", "伊藤"};
    // The C++ standard fixes this generator's output, and plain remainders avoid the library
    // distributions, whose results vary between implementations. The text is therefore the same on
    // each run.
    std::mt19937 rng(1);
    std::string text;
    while (text.size() < kCorpusSize) {
        const auto part = rng() % 17;
        text += kParts[part];
        if (part == 0 || part == 6 || part == 7 || part == 11 || part == 13 || part == 16)
            text += std::to_string(rng() % 200);
        if (part == 2 || part == 8)
            text += kNames[rng() % 6];
    }
    // The last part usually overshoots. The cut may split a UTF-8 character, which does not matter
    // to coders that work on bytes.
    text.resize(kCorpusSize);
    return Bytes(text.begin(), text.end());
}

// 32-bit pixels of a picture: gradients, flat areas and some noise.
Bytes ImageCorpus() {
    std::mt19937 rng(2);
    Bytes out(kCorpusSize);
    // 4 MiB at 4 bytes a pixel makes 1048576 pixels, so the picture is 1024 rows high.
    const std::size_t width = 1024;
    for (std::size_t i = 0; i < kCorpusSize / 4; ++i) {
        const std::size_t x = i % width, y = i / width;
        // Tiles of 128x96 pixels, about a third of them flat, in diagonal bands: the tile at
        // column 0, row 0 is flat, column 1 is not, and column 2, row 1 is flat again since 2 + 1
        // = 3.
        const bool flat = ((x / 128) + (y / 96)) % 3 == 0;
        for (std::size_t c = 0; c < 3; ++c) {
            // Flat tiles hold 40, 90 and 140 in the three channels. Elsewhere, x = 200, y = 10,
            // channel 0 gives 50 + 5 + 1 = 56.
            int v = flat ? 40 + static_cast<int>(c) * 50
                         : static_cast<int>((x * (c + 1) / 4 + y / 2 + (x * y >> 10) % 7) % 256);
            // About one in four gradient samples moves by -3 to 3. The cast to a byte wraps, so 0
            // - 3 is stored as 253.
            if (!flat && rng() % 4 == 0)
                v += static_cast<int>(rng() % 7) - 3;
            out[4 * i + c] = static_cast<std::uint8_t>(v);
        }
        out[4 * i + 3] = 255;
    }
    return out;
}

// Both inputs are built on the first call, whichever is asked for, and the references stay valid
// for the rest of the program. Any value but 0 selects the picture.
const Bytes& Corpus(int which) {
    static const Bytes text = ScriptCorpus();
    static const Bytes image = ImageCorpus();
    return which == 0 ? text : image;
}

// Memory-backed source and sink for one codec run. It points at the input without owning it, so
// the input must outlive the run, and Reset has to come before each run.
struct Io {
    const Bytes* input = nullptr;
    std::size_t position = 0;
    Bytes output;

    void Reset(const Bytes& in) {
        input = &in;
        position = 0;
        // clear keeps the vector's capacity, so later passes can write without growing it again.
        output.clear();
    }

    // Gives as much as is left and still returns 1, so the end of input shows as a short or zero
    // count: with 5 bytes left, a request for 65536 yields 5, then 0.
    static std::uint32_t Read(void* c, void* buffer, std::uint32_t size, std::uint32_t* done, void*) {
        auto& io = *static_cast<Io*>(c);
        const std::size_t n = std::min<std::size_t>(size, io.input->size() - io.position);
        std::memcpy(buffer, io.input->data() + io.position, n);
        io.position += n;
        *done = static_cast<std::uint32_t>(n);
        return 1;
    }
    static std::uint32_t Write(void* c, void* buffer, std::uint32_t size, std::uint32_t* done, void*) {
        auto& io = *static_cast<Io*>(c);
        // A null buffer stores nothing, yet the full size is reported as written and the call
        // succeeds.
        if (buffer != nullptr) {
            const auto* b = static_cast<const std::uint8_t*>(buffer);
            io.output.insert(io.output.end(), b, b + size);
        }
        *done = size;
        return 1;
    }
};

// The numeric values 0 to 3 are the "codec" argument in benchmark names, so reordering the list
// changes what recorded results refer to.
enum Codec { kLzss, kLzssHuffman, kBwtHuffman, kBwtRange };

// Expects io to have been reset, since the source size is taken from its input. Plain LZSS goes
// through a pair of functions with an argument block; the others use a stream object.
bool Engine(Codec codec, bool compress, Io& io) {
    const std::uint64_t size = io.input->size();
    if (codec == kLzss) {
        CodecStreamArgs args{&io, static_cast<std::uint32_t>(size), &Io::Read, &Io::Write, 15};
        return (compress ? LzssEncode(&args) : LzssDecode(&args)) != 0;
    }
    // Both stream types share this configuration. sourceSize is the size of what will be read: the
    // original when compressing, the packed data when decompressing.
    auto setup = [&](CCompressStream& s, std::uint32_t coder) {
        s.context = &io;
        s.sourceSize = size;
        s.entropyBlockSize = 65536;
        s.read = &Io::Read;
        s.write = &Io::Write;
        s.SelectCoder(coder);
    };
    if (codec == kLzssHuffman) {
        CLzssStream s;
        setup(s, 1);
        s.SetWindowBits(15);
        return (compress ? s.Compress() : s.Decompress()) != 0;
    }
    CBwtStream s;
    setup(s, codec == kBwtHuffman ? 1 : 2);
    s.SetBlockSize(65536);
    return (compress ? s.Compress() : s.Decompress()) != 0;
}

// The ratio is a fraction of the original, so smaller is better: 1 MiB from 4 MiB gives 0.25.
void Report(benchmark::State& state, std::size_t original, std::size_t compressed) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * original));
    state.counters["compressed"] = static_cast<double>(compressed);
    state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(original);
}

void BM_EngineEncode(benchmark::State& state) {
    const Bytes& data = Corpus(static_cast<int>(state.range(0)));
    const auto codec = static_cast<Codec>(state.range(1));
    Io io;
    for (auto _ : state) {
        io.Reset(data);
        if (!Engine(codec, true, io))
            state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(io.output.data());
    }
    // io still holds the last pass's output, which supplies the compressed size.
    Report(state, data.size(), io.output.size());
}

void BM_EngineDecode(benchmark::State& state) {
    const Bytes& data = Corpus(static_cast<int>(state.range(0)));
    const auto codec = static_cast<Codec>(state.range(1));
    Io io;
    io.Reset(data);
    Engine(codec, true, io);
    // Has to be a copy: Reset clears io.output, which would wipe the packed data before it could
    // be read.
    const Bytes packed = io.output;
    for (auto _ : state) {
        io.Reset(packed);
        // Compares the result with the original on each pass, so a wrong decode is reported as an
        // error. The comparison runs inside the timed loop and its time counts.
        if (!Engine(codec, false, io) || io.output != data)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(io.output.data());
    }
    Report(state, data.size(), packed.size());
}

Bytes Deflate(const Bytes& data) {
    // compressBound is the worst case for this input length. compress2 takes the capacity in size
    // and replaces it with the real length, to which the vector is then cut.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 6);
    out.resize(size);
    return out;
}

void BM_ZlibDeflate(benchmark::State& state) {
    const Bytes& data = Corpus(static_cast<int>(state.range(0)));
    Bytes out;
    for (auto _ : state) {
        out = Deflate(data);
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, data.size(), out.size());
}

void BM_ZlibInflate(benchmark::State& state) {
    const Bytes& data = Corpus(static_cast<int>(state.range(0)));
    const Bytes packed = Deflate(data);
    Bytes out(data.size());
    for (auto _ : state) {
        // Set again on each pass because uncompress overwrites it with the number of bytes
        // produced.
        uLongf size = static_cast<uLongf>(out.size());
        if (uncompress(out.data(), &size, packed.data(), static_cast<uLong>(packed.size())) != Z_OK)
            state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, data.size(), packed.size());
}

Bytes Bzip(const Bytes& data) {
    // bzip2 asks for room of the input plus 1% plus 600 bytes; for 4194304 bytes that is 4236847.
    unsigned int size = static_cast<unsigned int>(data.size() + data.size() / 100 + 600);
    Bytes out(size);
    // Block size 9 is the largest, 900k; the two zeros mean no messages and the default work
    // factor.
    BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                             const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                             static_cast<unsigned int>(data.size()), 9, 0, 0);
    out.resize(size);
    return out;
}

void BM_Bzip2Compress(benchmark::State& state) {
    const Bytes& data = Corpus(static_cast<int>(state.range(0)));
    Bytes out;
    for (auto _ : state) {
        out = Bzip(data);
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, data.size(), out.size());
}

void BM_Bzip2Decompress(benchmark::State& state) {
    const Bytes& data = Corpus(static_cast<int>(state.range(0)));
    // Not const, because the bzip2 call takes its source as a plain char pointer.
    Bytes packed = Bzip(data);
    Bytes out(data.size());
    for (auto _ : state) {
        unsigned int size = static_cast<unsigned int>(out.size());
        if (BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &size,
                                       reinterpret_cast<char*>(packed.data()), static_cast<unsigned int>(packed.size()),
                                       0, 0) != BZ_OK)
            state.SkipWithError("bzip2 decompress failed");
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, data.size(), packed.size());
}

// A small script file's LZSS entry, as a pack opens one for each script it
// loads: the streams' own set-up is most of the work. range(0): bytes.
void BM_LzssDecodeSmall(benchmark::State& state) {
    const Bytes& text = Corpus(0);
    // Takes the start of the script text; range(0) must not exceed the corpus size.
    const Bytes data(text.begin(), text.begin() + state.range(0));
    Io io;
    io.Reset(data);
    if (!Engine(kLzss, true, io))
        state.SkipWithError("encode failed");
    const Bytes packed = io.output;
    for (auto _ : state) {
        io.Reset(packed);
        if (!Engine(kLzss, false, io))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(io.output.data());
    }
    Report(state, data.size(), packed.size());
}

// range(0): 0 script text, 1 image-like. range(1): the engine codec.
void EngineArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"data", "codec"});
    for (int data : {0, 1})
        for (int codec : {kLzss, kLzssHuffman, kBwtHuffman, kBwtRange})
            b->Args({data, codec});
    b->Unit(benchmark::kMillisecond);
}

void DataArgs(benchmark::internal::Benchmark* b) {
    b->ArgName("data")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_EngineDecode)->Apply(EngineArgs);
BENCHMARK(BM_EngineEncode)->Apply(EngineArgs);
// Shown in microseconds, since inputs of 4 and 32 KiB would be tiny fractions in the milliseconds
// used for the 4 MiB runs.
BENCHMARK(BM_LzssDecodeSmall)->Arg(4096)->Arg(32768)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZlibInflate)->Apply(DataArgs);
BENCHMARK(BM_ZlibDeflate)->Apply(DataArgs);
BENCHMARK(BM_Bzip2Decompress)->Apply(DataArgs);
BENCHMARK(BM_Bzip2Compress)->Apply(DataArgs);

} // namespace
