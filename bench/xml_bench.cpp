// Parsing large XML documents: the time per byte should stay flat as the
// document grows, also for hostile input such as many unterminated comments.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "files/xml/xml_node.h"

namespace {

void Parse(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        CXmlNode node;
        benchmark::DoNotOptimize(node.Parse(text.data(), static_cast<std::uint32_t>(text.size())));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.SetComplexityN(static_cast<std::int64_t>(text.size()));
}

// A server list of n entries.
void XmlServerList(benchmark::State& state) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<scriptservers>\r\n";
    for (std::int64_t i = 0; i < state.range(0); ++i)
        text += "  <server>\r\n    <priority>" + std::to_string(i % 7) +
                "</priority>\r\n    <hostname>host.example.net</hostname>\r\n"
                "    <infopath>/info/?a=1&amp;b=2</infopath>\r\n  </server>\r\n  <!-- next -->\r\n";
    text += "</scriptservers>\r\n";
    Parse(state, text);
}
BENCHMARK(XmlServerList)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity(benchmark::oN);

// n repetitions of "<!--" with no "-->" anywhere: each opening is tried as a
// comment between tokens and again inside the tag token it starts.
void XmlUnterminatedComments(benchmark::State& state) {
    std::string text;
    for (std::int64_t i = 0; i < state.range(0); ++i)
        text += "<!--";
    Parse(state, text);
}
BENCHMARK(XmlUnterminatedComments)->RangeMultiplier(2)->Range(100000, 400000)->Complexity(benchmark::oN);

} // namespace
