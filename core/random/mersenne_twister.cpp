/*
 * Produces MT19937 random numbers through shared helpers: SeedWords fills 624 state words,
 * Regenerate advances them as a block and Temper turns a state word into an output. The plain
 * generator tempers on demand, while the process-wide one tempers a whole block ahead. The locked
 * source keeps a 256-slot cache in front of a plain generator, so that a draw found there takes no
 * lock. The distribution helper shapes raw 32-bit draws into bounded integers and doubles. In the
 * two generator classes an index at its upper limit means nothing is left, and seeding leaves it
 * there to force a refill.
 */
#include "core/random/mersenne_twister.h"

#include <algorithm>

namespace {

constexpr int kN = 624;
constexpr int kM = 397;
constexpr std::uint32_t kMatrixA = 0x9908B0DFu;
constexpr std::uint32_t kUpper = 0x80000000u;
constexpr std::uint32_t kLower = 0x7FFFFFFFu;

// Builds a word from the high halves of two successive steps of a linear congruential sequence,
// the earlier one on top. Seed 0 gives word 0 as 0 and word 1 as 0x00011C59. Word 624 is left for
// the caller to set.
void SeedWords(std::uint32_t* mt, std::uint32_t s) {
    for (int i = 0; i < kN; ++i) {
        const std::uint32_t hi = s & 0xFFFF0000u;
        s = 69069u * s + 1u;
        mt[i] = hi | ((s & 0xFFFF0000u) >> 16);
        s = 69069u * s + 1u;
    }
}

// Joins the top bit of a to the low 31 bits of b, halves the result and folds it into c; an odd
// joined value also mixes in the matrix constant.
std::uint32_t Twist(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    const std::uint32_t y = (a & kUpper) | (b & kLower);
    return c ^ (y >> 1) ^ ((y & 1u) != 0 ? kMatrixA : 0u);
}

// The published recurrence. Word 624 carries word 0 for the last step; it is
// written after word 0 has been regenerated, so that step reads the new word
// as the published generator does.
void Regenerate(std::uint32_t* mt) {
    int k = 0;
    for (; k < kN - kM; ++k)
        mt[k] = Twist(mt[k], mt[k + 1], mt[k + kM]);
    // From k = 227 on, the word 397 places ahead wraps round to k - 227, which the first loop has
    // already regenerated. The update is in place, so the loops must run in ascending order.
    for (; k < kN - 1; ++k)
        mt[k] = Twist(mt[k], mt[k + 1], mt[k + kM - kN]);
    mt[kN] = mt[0];
    mt[kN - 1] = Twist(mt[kN - 1], mt[kN], mt[kM - 1]);
}

// Works on a copy: the state must keep its untempered words, because the next Regenerate reads
// them.
std::uint32_t Temper(std::uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

// Stores the low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12. GetU32
// is the inverse.
void PutU32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

std::uint32_t GetU32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

} // namespace

CMersenneTwister::CMersenneTwister() {
    Seed(kDefaultRandomSeed);
}

void CMersenneTwister::Seed(std::uint32_t seed) {
    SeedWords(m_state, seed);
    m_state[kN] = m_state[0];
    m_index = kN;
}

void CMersenneTwister::Seed64(std::uint64_t seed) {
    // The low half comes first, and both halves are passed even when the high one is 0, so seed 1
    // uses the key {1, 0} and not {1}.
    const std::uint32_t key[2] = {static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32)};
    SeedArray(key, 2);
}

void CMersenneTwister::SeedArray(const std::uint32_t* key, std::uint64_t count) {
    Seed(kDefaultRandomSeed);
    // An empty key adds nothing instead of reading past it.
    const std::uint32_t none = 0;
    if (key == nullptr || count == 0) {
        key = &none;
        count = 1;
    }
    std::uint32_t* mt = m_state;
    int i = 1;
    std::uint64_t j = 0;
    // Runs for the longer of state and key, so that all the key words are used and words 1 to 623
    // are all mixed. The shorter side wraps round; a key of two words is read as 0, 1, 0, 1 and so
    // on.
    for (std::uint64_t k = std::max<std::uint64_t>(kN, count); k != 0; --k) {
        mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525u)) + key[j] + static_cast<std::uint32_t>(j);
        ++i;
        ++j;
        if (i >= kN) {
            // Word 0 is not mixed itself. It takes the last word's value so that the step for word
            // 1 has its predecessor to read.
            mt[0] = mt[kN - 1];
            i = 1;
        }
        if (j >= count)
            j = 0;
    }
    // A second pass without the key, starting at the i where the first stopped; for a key of up to
    // 624 words that is 2.
    for (int k = kN - 1; k != 0; --k) {
        mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941u)) - static_cast<std::uint32_t>(i);
        ++i;
        if (i >= kN) {
            mt[0] = mt[kN - 1];
            i = 1;
        }
    }
    // The set top bit keeps the state from being all zero, from which the recurrence could never
    // leave.
    mt[0] = 0x80000000u;
    mt[kN] = mt[0];
    m_index = kN;
}

std::uint32_t CMersenneTwister::Next32() {
    if (m_index >= static_cast<std::uint64_t>(kN)) {
        Regenerate(m_state);
        m_index = 0;
    }
    return Temper(m_state[m_index++]);
}

std::uint64_t CMersenneTwister::GetStateSize() {
    return kStateSize;
}

bool CMersenneTwister::SaveState(void* buffer, std::uint64_t size) {
    if (buffer == nullptr || size < kStateSize)
        return false;
    auto* p = static_cast<unsigned char*>(buffer);
    // Layout: the index, then all 625 words, 4 bytes apiece, which makes 4 + 2500 = 2504 bytes.
    PutU32(p, static_cast<std::uint32_t>(m_index));
    for (int i = 0; i <= kN; ++i)
        PutU32(p + 4 + 4 * i, m_state[i]);
    return true;
}

bool CMersenneTwister::LoadState(const void* buffer, std::uint64_t size) {
    if (buffer == nullptr || size < kStateSize)
        return false;
    const auto* p = static_cast<const unsigned char*>(buffer);
    const std::uint32_t index = GetU32(p);
    // An index of exactly 624 is valid: it marks a used-up block, as seeding leaves it, and the
    // next draw regenerates.
    if (index > static_cast<std::uint32_t>(kN))
        return false;
    m_index = index;
    for (int i = 0; i <= kN; ++i)
        m_state[i] = GetU32(p + 4 + 4 * i);
    return true;
}

CLockedRandom::CLockedRandom() = default;

bool CLockedRandom::TakeCached(std::uint32_t& value) {
    // Claims a slot atomically, so that two threads do not get the same one. The increment comes
    // before the use: after a refill sets the index to 0, the next caller takes slot 1.
    const std::uint32_t i = m_cacheIndex.fetch_add(1) + 1;
    if (i >= 256)
        return false;
    value = m_cache[i].load(std::memory_order_relaxed);
    return true;
}

std::uint32_t CLockedRandom::Next32() {
    std::uint32_t value = 0;
    if (TakeCached(value))
        return value;
    CScopedLock guard(m_lock);
    // Another thread may have refilled the cache while this one waited for the lock; a second
    // refill would throw its values away.
    if (TakeCached(value))
        return value;
    const std::uint32_t r = m_generator.Next32();
    for (auto& slot : m_cache)
        slot.store(m_generator.Next32(), std::memory_order_relaxed);
    // Published after the slots are written, so that a thread claiming from the new index sees the
    // new values although the slot accesses are relaxed.
    m_cacheIndex = 0;
    return r;
}

void CLockedRandom::Seed(std::uint32_t seed) {
    m_generator.Seed(seed);
    // Drops the values cached from the old sequence, so that the next draw refills from the new
    // seed.
    m_cacheIndex = 256;
}

void CLockedRandom::Seed64(std::uint64_t seed) {
    m_generator.Seed64(seed);
    m_cacheIndex = 256;
}

void CLockedRandom::SeedArray(const std::uint32_t* key, std::uint64_t count) {
    m_generator.SeedArray(key, count);
    m_cacheIndex = 256;
}

std::uint64_t CLockedRandom::GetStateSize() {
    return kStateSize;
}

bool CLockedRandom::SaveState(void* buffer, std::uint64_t size) {
    if (buffer == nullptr || size < kStateSize)
        return false;
    auto* p = static_cast<unsigned char*>(buffer);
    // The fast path may have run past the cache; 256 and beyond mean empty.
    const std::uint32_t index = std::min<std::uint32_t>(m_cacheIndex, 256);
    CScopedLock guard(m_lock);
    m_generator.SaveState(p, CMersenneTwister::kStateSize);
    p += CMersenneTwister::kStateSize;
    // The generator's 2504 bytes are followed by the cache index and the 256 slots: 4 + 1024 =
    // 1028 more.
    PutU32(p, index);
    for (int i = 0; i < 256; ++i)
        PutU32(p + 4 + 4 * i, m_cache[i].load(std::memory_order_relaxed));
    return true;
}

bool CLockedRandom::LoadState(const void* buffer, std::uint64_t size) {
    if (buffer == nullptr || size < kStateSize)
        return false;
    const auto* p = static_cast<const unsigned char*>(buffer);
    const std::uint32_t index = GetU32(p + CMersenneTwister::kStateSize);
    if (index > 256 || GetU32(p) > 624)
        return false; // refused before anything changes
    m_cacheIndex = 256;
    CScopedLock guard(m_lock);
    if (!m_generator.LoadState(p, CMersenneTwister::kStateSize))
        return false;
    p += CMersenneTwister::kStateSize;
    for (int i = 0; i < 256; ++i)
        m_cache[i].store(GetU32(p + 4 + 4 * i), std::memory_order_relaxed);
    m_cacheIndex = index;
    return true;
}

// Only the address of m_own is taken here, as that member is constructed after m_source.
CRandomDistribution::CRandomDistribution(IRandom* source) : m_source(source != nullptr ? source : &m_own) {}

std::uint32_t CRandomDistribution::NextBelow(std::uint32_t n) {
    // Below 2^29 every result has at least eight source values under plain modulo, so the
    // unevenness is small. Larger bounds redraw instead; at n = 0x20000000 about one draw in eight
    // is accepted.
    if (n < 0x20000000u)
        return m_source->NextBelow32(n);
    for (;;) {
        const std::uint32_t v = m_source->Next32();
        if (v < n)
            return v;
    }
}

// Joins 27 high bits of one draw and 26 of the next: a * 2^26 + b covers 0 to 2^53 - 1, which a
// double holds exactly. Separate statements fix the order of the draws.
std::uint64_t CRandomDistribution::Next53() {
    const std::uint64_t a = m_source->Next32() >> 5;
    const std::uint64_t b = m_source->Next32() >> 6;
    return a * 67108864u + b;
}

double CRandomDistribution::NextDoubleInclusive() {
    return static_cast<double>(Next53()) / 9007199254740991.0; // 2^53 - 1
}

double CRandomDistribution::NextDouble() {
    return static_cast<double>(Next53()) * (1.0 / 9007199254740992.0); // 2^-53
}

// Both ends can be reached, since the factor includes 0 and 1. With lo = 2 and hi = 4, a factor of
// 0.5 gives 3.
double CRandomDistribution::NextDoubleInRange(double lo, double hi) {
    return lo + NextDoubleInclusive() * (hi - lo);
}

namespace {

// Starts out with index 624 and seeded false, so the first GlobalRandom call finds no output and
// applies the default seed, unless SeedGlobalRandom has run before.
struct GlobalGenerator {
    std::uint32_t state[625] = {};
    std::uint32_t output[624] = {};
    std::uint32_t index = 624;
    bool seeded = false;

    void Refill() {
        Regenerate(state);
        for (int i = 0; i < kN; ++i)
            output[i] = Temper(state[i]);
        index = 0;
    }
};

GlobalGenerator globalGenerator;

} // namespace

void SeedGlobalRandom(std::uint32_t seed) {
    SeedWords(globalGenerator.state, seed);
    globalGenerator.state[kN] = globalGenerator.state[0];
    globalGenerator.seeded = true;
    globalGenerator.Refill();
}

std::uint32_t GlobalRandom() {
    if (globalGenerator.index >= static_cast<std::uint32_t>(kN)) {
        if (!globalGenerator.seeded) {
            SeedWords(globalGenerator.state, kDefaultRandomSeed);
            globalGenerator.state[kN] = globalGenerator.state[0];
            globalGenerator.seeded = true;
        }
        globalGenerator.Refill();
    }
    return globalGenerator.output[globalGenerator.index++];
}
