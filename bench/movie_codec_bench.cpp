// The system codec filters on 1280×720 MPEG-1 and WMV2 pictures, decoded and
// converted to 32-bit RGB through the graph (splitter, decoder, a sink that
// takes each picture), against a plain FFmpeg decode-and-convert loop over
// the same bytes in the same run. Target: the filters within 1.15× of it.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "movie/filters/graph_builders.h"
#include "movie/splitters/splitter_classes.h"
#include "platform/com/com_ptr.h"
#include "platform/media/base_filter.h"
#include "platform/media/codecs/reference/reference_decode.h"
#include "platform/media/codecs/system_codecs.h"
#include "platform/media/filter_graph.h"
#include "platform/media/filter_registry.h"
#include "tests/movie/bytes_source.h"

namespace {

using platform::com::ComPtr;

// Encodes short test movies with ffmpeg and times decoding them in two ways: through a filter
// graph that ends in a counting sink, and through the reference loop. Both ways get the same
// cached bytes, so their rates compare directly. A filter pass builds a graph, runs it until the
// sink's pin has seen the end of the stream, stops it and reports the pictures received. A run
// whose last pass gives a count other than this one is marked as an error.
constexpr int kBenchFrames = 60;

// Encoded once per run with the ffmpeg command from its test pattern.
const std::vector<std::uint8_t>& BenchMovie(const std::string& extension, const std::string& codec) {
    static std::map<std::string, std::vector<std::uint8_t>> movies;
    // The extension alone is the key, so every caller with the same extension has to pass the same
    // codec options; later ones get the movie encoded first.
    auto found = movies.find(extension);
    if (found != movies.end())
        return found->second;
    const auto path = std::filesystem::temp_directory_path() / ("movie_codec_bench" + extension);
    const std::string command = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=25 "
                                "-frames:v " +
                                std::to_string(kBenchFrames) + " " + codec + " -g 12 '" + path.string() + "'";
    // Stays empty when ffmpeg fails, and the empty movie is cached as well, so the command is not
    // tried again and the picture count shows the failure.
    std::vector<std::uint8_t> bytes;
    if (std::system(command.c_str()) == 0) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove(path);
    // References to map elements survive later insertions, so a caller may keep this one while
    // another movie is added.
    return movies.emplace(extension, std::move(bytes)).first->second;
}

class BenchSinkPin final : public platform::media::CBaseInputPin {
public:
    BenchSinkPin(platform::media::CBaseFilter* filter, platform::media::CCritSec* lock)
        : CBaseInputPin(nullptr, filter, lock, nullptr, u"In") {}
    HRESULT CheckMediaType(const platform::media::CMediaType* type) override {
        // Accepting nothing but RGB32 video forces the conversion to happen upstream, inside the
        // timed pass.
        return type->majortype == MEDIATYPE_Video && type->subtype == MEDIASUBTYPE_RGB32 ? S_OK
                                                                                         : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT Receive(IMediaSample* sample) override {
        const HRESULT hr = CBaseInputPin::Receive(sample);
        // Only S_OK counts; a sample that the base class turns away, with S_FALSE as much as with
        // an error, is not a decoded picture.
        if (hr == S_OK)
            ++frames;
        return hr;
    }
    HRESULT EndOfStream() override {
        {
            // The flag is set under the lock that the waiter holds while testing it, so the
            // wake-up cannot fall between its test and its sleep.
            std::lock_guard<std::mutex> guard(m_doneLock);
            ended = true;
        }
        m_done.notify_all();
        return CBaseInputPin::EndOfStream();
    }
    void WaitEnded() {
        std::unique_lock<std::mutex> guard(m_doneLock);
        // The predicate also covers a stream that ended before the wait began. After 60 seconds
        // the wait gives up without an error, and the short picture count tells the caller.
        m_done.wait_for(guard, std::chrono::seconds(60), [&] { return ended; });
    }
    int frames = 0;
    bool ended = false;

private:
    std::mutex m_doneLock;
    std::condition_variable m_done;
};

class BenchSink final : public platform::media::CBaseFilter {
public:
    BenchSink() : CBaseFilter(nullptr, &m_lock, GUID_NULL), pin(this, &m_lock) {}
    int GetPinCount() override { return 1; }
    platform::media::CBasePin* GetPin(int n) override { return n == 0 ? &pin : nullptr; }
    // Declared before the pin, which is given its address, so it is built earlier and destroyed
    // later.
    platform::media::CCritSec m_lock;
    BenchSinkPin pin;
};

// One pass through the graph: build, run to the end, tear down.
int DecodeThroughFilters(const std::vector<std::uint8_t>& bytes, const GUID& subtype) {
    ComPtr<IGraphBuilder> graph = ComPtr<IGraphBuilder>::Attach(platform::media::CreateFilterGraph());
    auto* sink = new BenchSink();
    // These references of our own keep the sink and the source alive past the graph's release, up
    // to the Release calls at the end.
    sink->AddRef();
    auto* source = new bytes_source::BytesSource(subtype, bytes);
    source->AddRef();
    // The sink goes in before Render, which tries the filters already in a graph when it looks for
    // somewhere to connect.
    graph->AddFilter(sink, u"Sink");
    graph->AddFilter(source, u"Source");
    // Stays -1 when the graph cannot be built or rendered, which never equals the expected count.
    int frames = -1;
    // The MPEG-1 splitter is found by the graph's own search; the Windows
    // Media one is the engine's, put in by its builder.
    const HRESULT built = subtype == MEDIASUBTYPE_Asf ? BuildWindowsMediaGraph(graph.Get(), nullptr) : S_OK;
    if (SUCCEEDED(built) && SUCCEEDED(graph->Render(source->pin.get()))) {
        ComPtr<IMediaControl> control;
        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(control.ReleaseAndGetAddressOf()));
        control->Run();
        sink->pin.WaitEnded();
        // Stopping ends the delivery of samples, so the count is read when it no longer changes,
        // even after a wait that timed out.
        control->Stop();
        frames = sink->pin.frames;
    }
    graph.Reset();
    sink->Release();
    source->Release();
    return frames;
}

void Register() {
    // The static's initializer runs once per process, however many benchmarks call this.
    static const bool done = [] {
        platform::media::RegisterFilterGraphClasses();
        platform::media::RegisterSystemCodecs();
        RegisterMovieSplitterClasses();
        return true;
    }();
    (void)done;
}

void RunFilters(benchmark::State& state, const std::string& extension, const std::string& codec, const GUID& subtype) {
    Register();
    // The movie is fetched before the loop, so a first call's encoding is not timed.
    const auto& bytes = BenchMovie(extension, codec);
    int frames = 0;
    for (auto _ : state)
        frames = DecodeThroughFilters(bytes, subtype);
    if (frames != kBenchFrames)
        state.SkipWithError(("the filters did not decode every picture: " + std::to_string(frames)).c_str());
    // Items are pictures: each pass counts as 60, and the report shows them per second.
    state.SetItemsProcessed(state.iterations() * kBenchFrames);
}

void RunReference(benchmark::State& state, const std::string& extension, const std::string& codec) {
    const auto& bytes = BenchMovie(extension, codec);
    int frames = 0;
    for (auto _ : state)
        frames = platform::media::codecs::ReferenceDecodeToRgb32(bytes);
    if (frames != kBenchFrames)
        state.SkipWithError("the reference loop did not decode every picture");
    state.SetItemsProcessed(state.iterations() * kBenchFrames);
}

void BM_Mpeg1Filters(benchmark::State& state) {
    RunFilters(state, ".mpg", "-c:v mpeg1video -q:v 3", MEDIASUBTYPE_MPEG1System);
}
void BM_Mpeg1Reference(benchmark::State& state) {
    RunReference(state, ".mpg", "-c:v mpeg1video -q:v 3");
}
void BM_Wmv2Filters(benchmark::State& state) {
    RunFilters(state, ".wmv", "-c:v wmv2 -b:v 6M", MEDIASUBTYPE_Asf);
}
void BM_Wmv2Reference(benchmark::State& state) {
    RunReference(state, ".wmv", "-c:v wmv2 -b:v 6M");
}

// Wall time is used because the calling thread sleeps in WaitEnded while a filter pass runs; its
// CPU time would leave out most of the work.
BENCHMARK(BM_Mpeg1Reference)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mpeg1Filters)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Wmv2Reference)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Wmv2Filters)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
