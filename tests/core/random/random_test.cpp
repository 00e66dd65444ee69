#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <set>
#include <thread>
#include <vector>

#include "core/random/mersenne_twister.h"

namespace {

// Output positions checked against the reference values: both ends of the
// first block, the first regeneration and a later one.
constexpr std::array<int, 8> kPicks = {0, 1, 2, 623, 624, 1247, 1248, 1999};
using Outputs = std::array<std::uint32_t, 8>;

Outputs Draw(IRandom& r) {
    Outputs out{};
    std::size_t next = 0;
    for (int i = 0; i <= kPicks.back(); ++i) {
        const std::uint32_t v = r.Next32();
        if (i == kPicks[next])
            out[next++] = v;
    }
    return out;
}

std::vector<unsigned char> StateBlob(std::uint32_t index, const std::vector<std::uint32_t>& words) {
    std::vector<unsigned char> blob;
    auto put = [&](std::uint32_t v) {
        for (int s = 0; s < 32; s += 8)
            blob.push_back(static_cast<unsigned char>(v >> s));
    };
    put(index);
    for (std::uint32_t w : words)
        put(w);
    put(words[0]);
    return blob;
}

// The state of the published init_genrand(5489).
std::vector<std::uint32_t> ReferenceState() {
    std::vector<std::uint32_t> mt(624);
    mt[0] = 5489;
    for (std::uint32_t i = 1; i < 624; ++i)
        mt[i] = 1812433253u * (mt[i - 1] ^ (mt[i - 1] >> 30)) + i;
    return mt;
}

// Expected values were computed by an independent Python model of the seeding
// rules (seeding_model.py beside this file), with the outputs taken from
// Python's own MT19937 (random.setstate).
TEST(MersenneTwister, ReferenceStateGivesPublishedOutputs) {
    CMersenneTwister mt;
    const auto blob = StateBlob(624, ReferenceState());
    ASSERT_TRUE(mt.LoadState(blob.data(), blob.size()));
    EXPECT_EQ(Draw(mt), (Outputs{3499211612u, 581869302u, 3890346734u, 4020325887u, 4178893912u, 2538210759u,
                                 358555951u, 3949147603u}));
}

TEST(MersenneTwister, SeedUsesTheTwoStepLinearFill) {
    struct Case {
        std::uint32_t seed;
        Outputs expected;
    };
    const Case cases[] = {
        {4357u, {2867219139u, 1585203162u, 3113124129u, 589403970u, 1044672925u, 330565676u, 4125320456u, 1574437082u}},
        {5489u,
         {3526893021u, 1211545710u, 1184872949u, 2995721484u, 3399036970u, 2321146002u, 385739370u, 1422245955u}},
        {0u, {477480905u, 3667282373u, 2229421029u, 899856095u, 1355199074u, 4217746537u, 451286093u, 1975812275u}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        CMersenneTwister mt;
        mt.Seed(c.seed);
        EXPECT_EQ(Draw(mt), c.expected);
    }
    CMersenneTwister byDefault;
    EXPECT_EQ(Draw(byDefault), cases[1].expected); // the constructor's default seed
}

TEST(MersenneTwister, SeedArrayStartsFromTheDefaultSeed) {
    const std::uint32_t key[] = {0x123, 0x234, 0x345, 0x456};
    CMersenneTwister a, b;
    a.Next32(); // earlier draws do not matter
    a.SeedArray(key, 4);
    b.SeedArray(key, 4);
    const Outputs expected{3301796072u, 3091820088u, 2664496988u, 1677383945u,
                           913031991u,  3396060921u, 220888371u,  1640760819u};
    EXPECT_EQ(Draw(a), expected);
    EXPECT_EQ(Draw(b), expected);

    std::vector<std::uint32_t> longKey(700); // longer than the state
    for (std::uint32_t i = 0; i < 700; ++i)
        longKey[i] = i * 2654435761u;
    a.SeedArray(longKey.data(), longKey.size());
    EXPECT_EQ(Draw(a), (Outputs{772336746u, 616739975u, 3962934546u, 527501249u, 2885398698u, 1118522064u, 1864730274u,
                                4268787076u}));

    const std::uint64_t v = 0x0123456789ABCDEFull;
    a.Seed64(v);
    const std::uint32_t halves[] = {0x89ABCDEFu, 0x01234567u};
    b.SeedArray(halves, 2);
    const Outputs seed64{3218563583u, 3592512891u, 2695408626u, 665423305u,
                         2424796941u, 1795991370u, 2680113944u, 3760919026u};
    EXPECT_EQ(Draw(a), seed64);
    EXPECT_EQ(Draw(b), seed64);

    a.SeedArray(nullptr, 0); // an empty key reads nothing
    b.SeedArray(nullptr, 0);
    EXPECT_EQ(Draw(a), Draw(b));
}

TEST(MersenneTwister, SaveAndLoadContinueTheSequence) {
    CMersenneTwister a;
    a.Seed(77);
    for (int i = 0; i < 1000; ++i)
        a.Next32();
    EXPECT_EQ(a.GetStateSize(), 2504u);
    std::vector<unsigned char> blob(2504, 0xAA);
    EXPECT_FALSE(a.SaveState(blob.data(), 2503));
    EXPECT_EQ(blob, std::vector<unsigned char>(2504, 0xAA)); // nothing written
    ASSERT_TRUE(a.SaveState(blob.data(), blob.size()));
    EXPECT_EQ(blob[0], 0x78); // the index 376, little-endian
    EXPECT_EQ(blob[1], 0x01);
    CMersenneTwister b;
    EXPECT_FALSE(b.LoadState(blob.data(), 2503));
    ASSERT_TRUE(b.LoadState(blob.data(), blob.size()));
    EXPECT_EQ(Draw(a), Draw(b));

    // An index beyond the state is refused and the generator is unchanged.
    CMersenneTwister c, d;
    auto bad = blob;
    bad[0] = 0x71;
    bad[1] = 0x02; // 625
    EXPECT_FALSE(c.LoadState(bad.data(), bad.size()));
    EXPECT_EQ(Draw(c), Draw(d));
}

TEST(LockedRandom, CacheGives255ValuesPerRefill) {
    CMersenneTwister plain;
    CLockedRandom locked;
    std::vector<std::uint32_t> expected;
    for (int i = 0; i < 600; ++i)
        expected.push_back(plain.Next32());
    // Each refill hands out the value it draws, then cache[1..255]: 256
    // consecutive values of the generator; the 257th draw (cache[0]) is lost.
    std::vector<std::uint32_t> got;
    for (int i = 0; i < 512; ++i)
        got.push_back(locked.Next32());
    for (int i = 0; i < 256; ++i) {
        const int refill = i == 0 ? 0 : 1;
        EXPECT_EQ(got[i], expected[i + refill]) << i;
    }
    EXPECT_EQ(got[256], expected[257]); // the second refill's own draw
    EXPECT_EQ(got[257], expected[259]);

    locked.Seed(kDefaultRandomSeed); // empties the cache: the next value refills
    EXPECT_EQ(locked.Next32(), expected[0]);
    EXPECT_EQ(locked.Next32(), expected[2]);
}

TEST(LockedRandom, StateRoundTripAndSharedUse) {
    CLockedRandom a;
    a.Seed(1234);
    for (int i = 0; i < 300; ++i)
        a.Next32();
    EXPECT_EQ(a.GetStateSize(), 2504u + 1028u);
    std::vector<unsigned char> blob(a.GetStateSize());
    EXPECT_FALSE(a.SaveState(blob.data(), blob.size() - 1));
    ASSERT_TRUE(a.SaveState(blob.data(), blob.size()));
    CLockedRandom b;
    EXPECT_FALSE(b.LoadState(blob.data(), blob.size() - 1));
    ASSERT_TRUE(b.LoadState(blob.data(), blob.size()));
    for (int i = 0; i < 600; ++i)
        ASSERT_EQ(a.Next32(), b.Next32()) << i;

    auto bad = blob;
    bad[2504] = 0x01;
    bad[2505] = 0x01; // cache index 257
    CLockedRandom c;
    EXPECT_FALSE(c.LoadState(bad.data(), bad.size()));

    // Threads sharing one source get distinct draws of one sequence.
    CLockedRandom shared;
    std::vector<std::vector<std::uint32_t>> seen(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i)
                seen[t].push_back(shared.Next32());
        });
    for (auto& th : threads)
        th.join();
    std::multiset<std::uint32_t> all;
    for (auto& s : seen)
        all.insert(s.begin(), s.end());
    CMersenneTwister plain;
    std::multiset<std::uint32_t> sequence;
    for (int i = 0; i < 9000; ++i)
        sequence.insert(plain.Next32());
    for (std::uint32_t v : all)
        EXPECT_TRUE(sequence.count(v) > 0);
    EXPECT_EQ(all.size(), 8000u);
}

// Hands out a fixed list of values.
class ScriptedRandom : public CMersenneTwister {
public:
    explicit ScriptedRandom(std::vector<std::uint32_t> values) : m_values(std::move(values)) {}
    std::uint32_t Next32() override { return m_values.at(m_next++); }
    std::size_t m_next = 0;

private:
    std::vector<std::uint32_t> m_values;
};

TEST(RandomDistribution, BoundsAndDoubles) {
    CRandomDistribution own;
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(own.NextBelow(1), 0u);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_LT(own.NextBelow(0x80000000u), 0x80000000u);
        const double d = own.NextDouble();
        EXPECT_GE(d, 0.0);
        EXPECT_LT(d, 1.0);
        const double r = own.NextDoubleInRange(-2.0, 3.0);
        EXPECT_GE(r, -2.0);
        EXPECT_LE(r, 3.0);
    }

    // Large bounds reject instead of folding: values at or above n are skipped.
    ScriptedRandom big({0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu});
    CRandomDistribution onBig(&big);
    EXPECT_EQ(onBig.GetSource(), &big);
    EXPECT_EQ(onBig.NextBelow(0x80000000u), 0x7FFFFFFFu);
    EXPECT_EQ(big.m_next, 3u);
    // Small bounds use plain modulo.
    ScriptedRandom small({1005u});
    CRandomDistribution onSmall(&small);
    EXPECT_EQ(onSmall.NextBelow(10), 5u);

    ScriptedRandom ones({0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu});
    CRandomDistribution onOnes(&ones);
    EXPECT_EQ(onOnes.NextDoubleInclusive(), 1.0); // only the all-ones draw
    EXPECT_LT(onOnes.NextDouble(), 1.0);
    EXPECT_EQ(onOnes.NextDouble(), 1.0 - std::ldexp(1.0, -53));
    ScriptedRandom almost({0xFFFFFFFFu, 0xFFFFFFBFu}); // one below all ones in 53 bits
    CRandomDistribution onAlmost(&almost);
    EXPECT_LT(onAlmost.NextDoubleInclusive(), 1.0);
    ScriptedRandom zeros({0u, 0u});
    CRandomDistribution onZeros(&zeros);
    EXPECT_EQ(onZeros.NextDoubleInRange(4.0, 9.0), 4.0);
}

TEST(GlobalRandom, MatchesAGeneratorInTheSameState) {
    // Unseeded, it starts from the default seed and keeps going past 624.
    CMersenneTwister byDefault;
    for (int i = 0; i < 1500; ++i)
        ASSERT_EQ(GlobalRandom(), byDefault.Next32()) << i;
    SeedGlobalRandom(99);
    CMersenneTwister seeded;
    seeded.Seed(99);
    for (int i = 0; i < 1500; ++i)
        ASSERT_EQ(GlobalRandom(), seeded.Next32()) << i;
}

} // namespace
