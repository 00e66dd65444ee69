// Speed of the built-ins that scripts can make expensive: the exact
// factorial at its limit, sorting a big array and the linear set operations.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "script/builtin/array/array_operations.h"
#include "script/builtin/math/math_functions.h"
#include "script/vm/script_heap.h"

namespace {

// Times three costly script built-ins: big factorials, array sorting and array merging. MakeArray
// prepares the input for the last two by giving each element its own heap slot, storing the
// finished array in the heap too and returning its slot number. That number is meaningful only
// with the heap that made it, so the benchmarks pass both along together.
std::int32_t MakeArray(CScriptHeap& heap, std::uint32_t n, std::uint64_t seed) {
    variable a(VariableType_Array, &heap);
    a.ResizeArray(n, VariableType_Integer);
    std::uint64_t x = seed;
    for (std::uint32_t i = 0; i < n; ++i) {
        // A 64-bit linear congruential step that wraps on overflow. The shift by 40 below keeps
        // the top 24 bits, so elements range from 0 to 16777215.
        x = x * 6364136223846793005u + 1442695040888963407u;
        std::int32_t slot = -1;
        heap.Allocate(nullptr, &slot, variable(static_cast<std::int64_t>(x >> 40)));
        a.SetArrayElement(i, slot);
    }
    std::int32_t number = -1;
    heap.Allocate(nullptr, &number, a);
    return number;
}

} // namespace

static void BM_BigFactorial(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ScriptBigFactorial(state.range(0)));
}
BENCHMARK(BM_BigFactorial)->Arg(144)->Arg(1000)->Arg(kBigFactorialLimit)->Unit(benchmark::kMillisecond);

static void BM_SortIntegers(benchmark::State& state) {
    CScriptHeap heap;
    const std::int32_t a = MakeArray(heap, static_cast<std::uint32_t>(state.range(0)), 1);
    for (auto _ : state) {
        SortScriptArray(heap, *heap.GetValue(a), (state.iterations() & 1) != 0);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortIntegers)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

static void BM_MergeArrays(benchmark::State& state) {
    for (auto _ : state) {
        // Each pass gets a new heap and new arrays, so every merge starts from the same contents;
        // building them is kept off the clock.
        state.PauseTiming();
        CScriptHeap heap;
        const auto n = static_cast<std::uint32_t>(state.range(0));
        const std::int32_t d = MakeArray(heap, n, 1), s = MakeArray(heap, n, 2);
        state.ResumeTiming();
        benchmark::DoNotOptimize(MergeScriptArray(heap, *heap.GetValue(d), *heap.GetValue(s)));
    }
}
BENCHMARK(BM_MergeArrays)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond);
