/*
 * Queries CPUID once, on first use, and keeps the answers in a static object; a separate atomic
 * switch can be changed at run time. On other processors both features stay false.
 */
#include "crypto/hash/cpu_accel.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define CRYPTO_X86 1
#endif

namespace crypto_accel {
namespace {

struct Features {
    bool sha = false;
    bool aes = false;
    Features() {
#ifdef CRYPTO_X86
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (__get_cpuid(1, &a, &b, &c, &d)) {
            const bool ssse3 = (c & (1u << 9)) != 0;
            const bool sse41 = (c & (1u << 19)) != 0;
            aes = (c & (1u << 25)) != 0 && sse41;
            if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
                // The SHA bit alone is not enough: SSSE3 and SSE4.1 from leaf 1 must be present
                // too.
                sha = (b & (1u << 29)) != 0 && ssse3 && sse41;
            }
        }
#endif
    }
};

const Features& Get() {
    static const Features features;
    return features;
}

std::atomic<bool> g_enabled{true};

} // namespace

bool HasShaExtensions() {
    return Get().sha;
}
bool HasAesNi() {
    return Get().aes;
}
void SetEnabled(bool enabled) {
    g_enabled.store(enabled, std::memory_order_relaxed);
}
bool Enabled() {
    return g_enabled.load(std::memory_order_relaxed);
}

} // namespace crypto_accel
