// Speed of the built-ins that scripts can make expensive: the exact
// factorial at its limit, and sorting and set operations on big arrays.
#include <benchmark/benchmark.h>

#include "script/builtin/math/math_functions.h"

static void BM_BigFactorial(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ScriptBigFactorial(state.range(0)));
}
BENCHMARK(BM_BigFactorial)
    ->Arg(144)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(kBigFactorialLimit)
    ->Unit(benchmark::kMillisecond);
