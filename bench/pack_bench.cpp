// Pack reading against plain files: opening a pack of 20,000 entries (time and
// resident memory; opening reads no entry data), lookups by name, and reading
// 64 KiB and 4 MiB entries of each method next to the same bytes from a file.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "files/file/disk_file.h"
#include "files/pack/pack_archive.h"
#include "platform/os/file.h"
#include "tools/pack/pack_writer.h"

namespace {

namespace fs = std::filesystem;
using pack_tool::Bytes;

// The folder is created on the first call, and the random suffix keeps two runs at the same time
// from writing into each other's files.
const fs::path& Folder() {
    static const fs::path folder = [] {
        fs::path p = fs::temp_directory_path() / ("pack_bench_" + std::to_string(std::random_device{}()));
        fs::create_directories(p);
        return p;
    }();
    return folder;
}

struct Cleanup {
    ~Cleanup() {
        std::error_code ec;
        fs::remove_all(Folder(), ec);
    }
} g_cleanup;

// The fixed seed gives the same bytes for the same size in each run. About one byte in five is
// random and the others are picked from a 19-character phrase, so the data is neither trivial nor
// impossible to compress.
Bytes Content(std::size_t n) {
    std::mt19937 rng(1);
    Bytes out(n);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng() % 5 == 0 ? rng() : "the quick brown fox"[rng() % 19]);
    return out;
}

// The number in the file part makes each name unique, while i % 50 spreads the files over 50
// folders: 123 gives dir23/file123.dat. BM_FindEntry builds its lookup names here too, so they
// match the pack.
std::string EntryName(int i) {
    return "dir" + std::to_string(i % 50) + "/file" + std::to_string(i) + ".dat";
}

std::u16string Engine(const fs::path& p) {
    return platform::os::FromSystemPath(p.string());
}

const std::u16string& ManyEntryPack() {
    static const std::u16string path = [] {
        std::vector<pack_tool::PackEntryInput> entries;
        for (int i = 0; i < 20000; ++i) {
            pack_tool::PackEntryInput e;
            e.name = EntryName(i);
            // Each entry is 256 bytes of the low byte of its index, so entry 300 is filled with
            // 44.
            e.data = Bytes(256, static_cast<std::uint8_t>(i));
            entries.push_back(std::move(e));
        }
        pack_tool::PackWriteOptions options;
        options.tableMethod = 0x220750;
        std::string error;
        const fs::path p = Folder() / "many.pcf";
        // A failed write is only printed; the path is returned all the same, and BM_OpenPack20000
        // then reports that the open failed.
        if (!pack_tool::WritePack(p.string(), std::move(entries), options, error))
            std::fprintf(stderr, "%s\n", error.c_str());
        return Engine(p);
    }();
    return path;
}

// Reads the resident size from Linux's proc file. After the six characters of the label, stol
// skips the blanks and stops before the unit, so a line with 5120 kB returns 5120. Where the file
// or the line is absent the result is 0.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

void BM_OpenPack20000(benchmark::State& state) {
    // Fetched before the loop so that writing the pack is not timed.
    const std::u16string& p = ManyEntryPack();
    long grown = 0;
    for (auto _ : state) {
        const long before = ResidentKiB();
        CPackArchive archive;
        if (!archive.Open(p.c_str(), true))
            state.SkipWithError("open failed");
        // Taken while the archive is still open, so its tables are included; the counter shows the
        // last iteration's figure.
        grown = ResidentKiB() - before;
        benchmark::DoNotOptimize(archive.GetEntryCount());
    }
    state.counters["rss_growth_KiB"] = static_cast<double>(grown);
    // A computed yardstick, not a measurement: 20,000 entries at 128 bytes are 2500 KiB, to be
    // read beside the resident growth.
    state.counters["index_KiB"] = 20000.0 * 128 / 1024;
}
BENCHMARK(BM_OpenPack20000)->Unit(benchmark::kMillisecond);

void BM_FindEntry(benchmark::State& state) {
    CPackArchive archive;
    archive.Open(ManyEntryPack().c_str(), false);
    std::vector<std::u16string> names;
    for (int i = 0; i < 1000; ++i) {
        // Every twentieth entry, from 0 to 19980, so the lookups reach across the whole pack.
        const std::string n = EntryName(i * 20);
        // Widening byte by byte is enough because EntryName produces only ASCII.
        names.emplace_back(n.begin(), n.end());
    }
    std::size_t k = 0;
    for (auto _ : state) {
        std::uint32_t index = 0;
        benchmark::DoNotOptimize(archive.FindEntry(names[k++ % names.size()].c_str(), &index));
    }
}
BENCHMARK(BM_FindEntry);

// One pack per method holding one entry of the given size, plus the plain file.
struct Fixture {
    std::u16string pack;
    // Path of the entry through the pack: the pack's name without its extension stands as a
    // folder, so m0_65536.pcf is reached as m0_65536/entry.bin. No such folder is created on disk.
    std::u16string entryPath;
    std::u16string plain;
};

// Writes the files for a method and size once and finds them in the cache afterwards. The
// reference points into a vector, so it holds only until a call with a new pair adds an element;
// each benchmark calls this once and is done with it before the next one starts.
const Fixture& FixtureFor(std::uint32_t method, std::size_t size) {
    static std::vector<std::pair<std::pair<std::uint32_t, std::size_t>, Fixture>> cache;
    for (const auto& c : cache)
        if (c.first == std::make_pair(method, size))
            return c.second;
    const std::string stem = "m" + std::to_string(method) + "_" + std::to_string(size);
    const Bytes data = Content(size);
    pack_tool::PackEntryInput e;
    e.name = "entry.bin";
    e.data = data;
    e.method = method;
    std::string error;
    const fs::path packPath = Folder() / (stem + ".pcf");
    pack_tool::WritePack(packPath.string(), {e}, {}, error);
    const fs::path plainPath = Folder() / (stem + ".bin");
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before anything reads it.
    std::ofstream(plainPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    Fixture f{Engine(packPath), Engine(Folder() / stem / "entry.bin"), Engine(plainPath)};
    cache.emplace_back(std::make_pair(method, size), f);
    return cache.back().second;
}

// Reads in steps of the buffer's size until a read fails or returns nothing. With the 64 KiB
// buffers used here, a 4 MiB entry takes 64 full reads and one more that ends the loop.
void ReadWhole(benchmark::State& state, CDiskFile& file, std::vector<std::uint8_t>& buffer) {
    std::uint32_t got = 0;
    std::uint64_t total = 0;
    while (file.Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &got) && got > 0)
        total += got;
    benchmark::DoNotOptimize(total);
    if (total == 0)
        state.SkipWithError("nothing read");
}

void BM_ReadEntry(benchmark::State& state) {
    const auto method = static_cast<std::uint32_t>(state.range(0));
    const auto size = static_cast<std::size_t>(state.range(1));
    const Fixture& f = FixtureFor(method, size);
    CPackArchive archive;
    archive.Open(f.pack.c_str(), false);
    std::vector<std::uint8_t> buffer(65536);
    for (auto _ : state) {
        // Built inside the loop, so opening and closing the entry count towards the time, as they
        // do for the plain file; the archive itself is opened only once.
        CDiskFile file;
        if (!file.OpenInArchive(f.entryPath.c_str(), &archive))
            state.SkipWithError("entry did not open");
        ReadWhole(state, file, buffer);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(1));
}

void BM_ReadPlainFile(benchmark::State& state) {
    // The plain file has the same content whatever the method, so the fixture of method 0 serves.
    // The size stays the second argument, as in BM_ReadEntry.
    const Fixture& f = FixtureFor(0, static_cast<std::size_t>(state.range(1)));
    std::vector<std::uint8_t> buffer(65536);
    for (auto _ : state) {
        CDiskFile file(f.plain.c_str(), platform::os::kGenericRead, 1, platform::os::kOpenExisting);
        ReadWhole(state, file, buffer);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(1));
}

// Registers seven methods at two sizes, 14 runs, with all the 64 KiB runs before the 4 MiB ones.
void Methods(benchmark::internal::Benchmark* b) {
    const std::int64_t methods[] = {0, 0x2A0000, 0x50, 0x750, 0x7001, 0x3000, 0x2A0750};
    for (std::int64_t size : {std::int64_t{65536}, std::int64_t{4} << 20})
        for (std::int64_t m : methods)
            b->Args({m, size});
}

BENCHMARK(BM_ReadPlainFile)->Args({0, 65536})->Args({0, 4 << 20})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadEntry)->Apply(Methods)->Unit(benchmark::kMicrosecond);

} // namespace
