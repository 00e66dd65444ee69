// Big-integer multiplication, division and modular exponentiation at RSA
// sizes, next to GMP on the same operands; the ratios (ours / GMP) are
// printed after the run.

#include <benchmark/benchmark.h>
#include <gmp.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "crypto/bigint/bigint.h"
#include "crypto/bigint/bigint_mod.h"
#include "crypto/bigint/bigint_random.h"

namespace {

using _bigint::bigint;

// Measures the project's bigint arithmetic and GMP on identical random operands, then prints how
// the times compare. OperandsFor draws one operand set per size and keeps it, so both halves of a
// pair read the same numbers, and Mpz converts them before the timed loop starts. While the
// benchmarks run, RatioReporter stores times by benchmark name; main afterwards finds each pair by
// that name. The operands come from one shared generator, so their values depend on the order in
// which the sizes are first asked for.
std::uint32_t g_state = 0x2545F491;

// A 32-bit xorshift step. Each of the three shifts is reversible, so a nonzero state cannot reach
// zero; a zero state would return zero for good. The unused pointer is there to fit the callback
// type.
std::uint32_t NextRandom(void*) {
    g_state ^= g_state << 13;
    g_state ^= g_state >> 17;
    g_state ^= g_state << 5;
    return g_state;
}

bigint RandomOdd(int bits) {
    bigint r;
    _bigint::RandomBits(NextRandom, nullptr, r, bits, 0, 1);
    return r;
}

bigint RandomValue(int bits) {
    bigint r;
    _bigint::RandomBits(NextRandom, nullptr, r, bits, 0, 0);
    return r;
}

class Mpz {
public:
    Mpz() { mpz_init(m_value); }
    // Delegating to the default constructor initialises m_value first, so the destructor still
    // clears it if the vector throws. The first ToBytes call, with a null buffer, asks for the
    // length and the second fills the bytes.
    explicit Mpz(const bigint& v) : Mpz() {
        std::uint32_t length = 0;
        v.ToBytes(nullptr, length);
        std::vector<std::uint8_t> bytes(length);
        v.ToBytes(bytes.data(), length);
        // Order -1 means the least significant byte comes first, which must match what ToBytes
        // writes: bytes 1, 0, 1 import as 65537.
        mpz_import(m_value, length, -1, 1, 0, 0, bytes.data());
    }
    ~Mpz() { mpz_clear(m_value); }
    // An mpz_t holds a pointer to its limbs, so a member-wise copy would have them freed twice.
    Mpz(const Mpz&) = delete;
    Mpz& operator=(const Mpz&) = delete;
    mpz_ptr get() { return m_value; }

private:
    mpz_t m_value;
};

struct Operands {
    bigint a, b, wide, modulus, exponent;
};

// The returned reference stays good while other sizes are added, because std::map does not move
// its elements on insertion.
const Operands& OperandsFor(int bits) {
    static std::map<int, Operands> cache;
    auto it = cache.find(bits);
    if (it == cache.end()) {
        Operands o;
        o.a = RandomValue(bits);
        o.b = RandomValue(bits);
        // Twice the modulus width, so that division yields a quotient of about the full operand
        // size: 2048 by 1024 bits leaves roughly 1024.
        o.wide = RandomValue(2 * bits);
        o.modulus = RandomOdd(bits);
        o.exponent = RandomValue(bits);
        it = cache.emplace(bits, o).first;
    }
    return it->second;
}

void Mul(benchmark::State& state) {
    const Operands& o = OperandsFor(static_cast<int>(state.range(0)));
    bigint r;
    for (auto _ : state) {
        _bigint::Mul(r, o.a, o.b);
        benchmark::DoNotOptimize(r.Digits());
    }
}

void GmpMul(benchmark::State& state) {
    const Operands& o = OperandsFor(static_cast<int>(state.range(0)));
    Mpz a(o.a), b(o.b), r;
    for (auto _ : state) {
        mpz_mul(r.get(), a.get(), b.get());
        benchmark::DoNotOptimize(r.get());
    }
}

void Div(benchmark::State& state) {
    const Operands& o = OperandsFor(static_cast<int>(state.range(0)));
    bigint q, r;
    for (auto _ : state) {
        _bigint::Divide(&q, &r, o.wide, o.modulus);
        benchmark::DoNotOptimize(r.Digits());
    }
}

void GmpDiv(benchmark::State& state) {
    const Operands& o = OperandsFor(static_cast<int>(state.range(0)));
    Mpz a(o.wide), d(o.modulus), q, r;
    for (auto _ : state) {
        mpz_tdiv_qr(q.get(), r.get(), a.get(), d.get());
        benchmark::DoNotOptimize(r.get());
    }
}

void ExpFull(benchmark::State& state) {
    const Operands& o = OperandsFor(static_cast<int>(state.range(0)));
    bigint r;
    for (auto _ : state) {
        _bigint::ModExp(r, o.a, o.exponent, o.modulus);
        benchmark::DoNotOptimize(r.Digits());
    }
}

void GmpExpFull(benchmark::State& state) {
    const Operands& o = OperandsFor(static_cast<int>(state.range(0)));
    Mpz a(o.a), p(o.exponent), m(o.modulus), r;
    for (auto _ : state) {
        mpz_powm(r.get(), a.get(), p.get(), m.get());
        benchmark::DoNotOptimize(r.get());
    }
}

// 65537 is 2^16 + 1, with two bits set, so plain square-and-multiply needs 16 squarings and one
// multiplication. That shows the cost of a short exponent, where per-call preparation weighs more
// than in ExpFull.
void Exp65537(benchmark::State& state) {
    const Operands& o = OperandsFor(static_cast<int>(state.range(0)));
    const bigint e(65537);
    bigint r;
    for (auto _ : state) {
        _bigint::ModExp(r, o.a, e, o.modulus);
        benchmark::DoNotOptimize(r.Digits());
    }
}

void GmpExp65537(benchmark::State& state) {
    const Operands& o = OperandsFor(static_cast<int>(state.range(0)));
    Mpz a(o.a), p(bigint(65537)), m(o.modulus), r;
    for (auto _ : state) {
        mpz_powm(r.get(), a.get(), p.get(), m.get());
        benchmark::DoNotOptimize(r.get());
    }
}

// Even modulus: the reciprocal path.
void ExpEvenModulus(benchmark::State& state) {
    const Operands& o = OperandsFor(static_cast<int>(state.range(0)));
    bigint m = o.modulus;
    // Taking 1 from an odd number clears just its lowest bit, so the modulus becomes even without
    // losing size. Montgomery reduction needs an odd modulus and cannot serve here.
    _bigint::SubWord(m, 1);
    bigint r;
    for (auto _ : state) {
        _bigint::ModExp(r, o.a, o.exponent, m);
        benchmark::DoNotOptimize(r.Digits());
    }
}

void GmpExpEvenModulus(benchmark::State& state) {
    const Operands& o = OperandsFor(static_cast<int>(state.range(0)));
    bigint even = o.modulus;
    _bigint::SubWord(even, 1);
    Mpz a(o.a), p(o.exponent), m(even), r;
    for (auto _ : state) {
        mpz_powm(r.get(), a.get(), p.get(), m.get());
        benchmark::DoNotOptimize(r.get());
    }
}

// Registers a function and its GMP twin, which must carry the same name with Gmp in front. The
// microsecond unit matters as well, since main prints the stored times as "us". The closing
// semicolon comes from the place of use.
#define BIGINT_PAIR(name)                                                                                              \
    BENCHMARK(name)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);                                   \
    BENCHMARK(Gmp##name)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond)

BIGINT_PAIR(Mul);
BIGINT_PAIR(Div);
BIGINT_PAIR(ExpFull);
BIGINT_PAIR(Exp65537);
BIGINT_PAIR(ExpEvenModulus);

// Keeps the console output and remembers each run's time for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Aggregates such as mean and median are passed over. With repetitions, each run overwrites
    // the last under the same name, so the final one supplies the ratio.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration) {
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-16s %6s %14s %14s %8s\n", "operation", "bits", "ours", "GMP", "ratio");
    for (const char* name : {"Mul", "Div", "ExpFull", "Exp65537", "ExpEvenModulus"}) {
        for (int bits : {1024, 2048, 4096}) {
            const std::string suffix = "/" + std::to_string(bits);
            // The keys follow the library's naming of a benchmark with one argument, such as
            // "Mul/1024" and "GmpMul/1024".
            const auto ours = reporter.times.find(name + suffix);
            const auto gmp = reporter.times.find(std::string("Gmp") + name + suffix);
            // A command-line filter can leave out either half of a pair; such rows are dropped,
            // and a zero time never becomes a divisor.
            if (ours == reporter.times.end() || gmp == reporter.times.end() || gmp->second <= 0) {
                continue;
            }
            // Above 1 means slower than GMP: 3.00us against 2.00us prints 1.50.
            std::printf("%-16s %6d %12.2fus %12.2fus %8.2f\n", name, bits, ours->second, gmp->second,
                        ours->second / gmp->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
