// Script value churn: the pool against the general allocator, heap slot
// churn, and copying string values.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "script/vm/script_heap.h"
#include "script/vm/value_pool.h"

namespace {

// The interpreter's pattern: a few values alive at a time, made and dropped.
void PoolAllocateFree(benchmark::State& state) {
    CScriptValuePool pool;
    // Raw storage only: no variable is constructed in these blocks, so they go back to the pool
    // without a destructor call.
    void* blocks[8];
    for (auto _ : state) {
        for (void*& b : blocks)
            b = pool.Allocate(sizeof(variable));
        benchmark::DoNotOptimize(blocks);
        for (void* b : blocks)
            pool.Free(b);
    }
    state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(PoolAllocateFree);

void PoolValueCreate(benchmark::State& state) {
    // The library may call this function several times while it settles the iteration count; the
    // static installs the pool on the first call only. Nothing here removes it again.
    static const bool installed = SetValuePool(new CScriptValuePool);
    benchmark::DoNotOptimize(installed);
    for (auto _ : state) {
        // Declared inside the loop so that releasing the eight values is timed along with making
        // them.
        smart_ptr<variable> values[8];
        for (std::int64_t i = 0; i < 8; ++i)
            values[i] = CreateValue(i);
        benchmark::DoNotOptimize(values);
    }
    state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(PoolValueCreate);

// The same payload through the general allocator.
struct Payload {
    // Sized like a variable, so both allocators serve the same payload; make_shared adds its
    // control block and zeroes the bytes as well.
    unsigned char bytes[sizeof(variable)];
};

void MakeSharedAllocateFree(benchmark::State& state) {
    for (auto _ : state) {
        std::shared_ptr<Payload> values[8];
        for (auto& v : values)
            v = std::make_shared<Payload>();
        benchmark::DoNotOptimize(values);
    }
    state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(MakeSharedAllocateFree);

void HeapSlotChurn(benchmark::State& state) {
    CScriptHeap heap;
    const variable prototype(std::int64_t{1});
    // Allocate writes each slot's number here, and Release needs it to give the slot back.
    std::int32_t numbers[16];
    for (auto _ : state) {
        for (std::int32_t& n : numbers)
            heap.Allocate(nullptr, &n, prototype);
        for (std::int32_t n : numbers)
            heap.Release(n);
    }
    state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(HeapSlotChurn);

void StringValueCopy(benchmark::State& state) {
    const variable source(std::u16string(static_cast<std::size_t>(state.range(0)), u'x'));
    for (auto _ : state) {
        smart_ptr<variable> copy = CreateValue(source);
        benchmark::DoNotOptimize(copy.GetPointer());
    }
}
// The argument is the length in characters. In the common standard libraries 4 fit inside the
// string object, while 64 need a heap block.
BENCHMARK(StringValueCopy)->Arg(4)->Arg(64);

void U16StringVectorCopy(benchmark::State& state) {
    const std::u16string source(static_cast<std::size_t>(state.range(0)), u'x');
    std::vector<std::u16string> values;
    // The size only moves between 0 and 1, so the vector never reallocates and the string copy
    // dominates.
    values.reserve(1);
    for (auto _ : state) {
        values.push_back(source);
        benchmark::DoNotOptimize(values.data());
        values.pop_back();
    }
}
BENCHMARK(U16StringVectorCopy)->Arg(4)->Arg(64);

} // namespace
