// Pixel memory: large blocks on large pages, kept a while once let go.

#include "platform/os/pixel_memory.h"

#include <cstdlib>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define ENGINE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ENGINE_ASAN 1
#endif
#endif
#if ENGINE_ASAN
#include <sanitizer/asan_interface.h>
#else
#define ENGINE_ASAN 0
#endif

namespace platform::os {
namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;

// Large blocks let go are kept for the next of the same size, the last
// kKeptBytes of them: a scene that changes its layers then reuses memory the
// kernel has mapped already (the first touch of a page costs far more than
// the fill). Under the address sanitizer a kept block is poisoned, so a use
// after free is still reported.
constexpr std::size_t kKeptBytes = std::size_t{64} << 20;

struct KeptBlocks {
    std::mutex lock;
    std::vector<std::pair<void*, std::size_t>> blocks;
    std::size_t bytes = 0;
};

KeptBlocks& Kept() {
    static KeptBlocks* kept = new KeptBlocks; // never destroyed: surfaces may outlive statics
    return *kept;
}

void Poison([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) {
#if ENGINE_ASAN
    ASAN_POISON_MEMORY_REGION(p, n);
#endif
}

void Unpoison([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) {
#if ENGINE_ASAN
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
}

} // namespace

void* AllocatePixelMemory(std::size_t bytes) {
    if (bytes < kLargePage)
        return ::operator new(bytes);
    if (bytes > static_cast<std::size_t>(-1) - kLargePage)
        throw std::bad_alloc();
    const std::size_t whole = (bytes + kLargePage - 1) & ~(kLargePage - 1);
    {
        KeptBlocks& kept = Kept();
        std::lock_guard<std::mutex> guard(kept.lock);
        for (auto it = kept.blocks.rbegin(); it != kept.blocks.rend(); ++it)
            if (it->second == whole) {
                void* p = it->first;
                kept.bytes -= whole;
                kept.blocks.erase(std::next(it).base());
                Unpoison(p, whole);
                return p;
            }
    }
    void* p = std::aligned_alloc(kLargePage, whole);
    if (p == nullptr)
        throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only a hint: without large pages the block works as any other.
    madvise(p, whole, MADV_HUGEPAGE);
#endif
    return p;
}

void FreePixelMemory(void* p, std::size_t bytes) noexcept {
    if (bytes < kLargePage) {
        ::operator delete(p);
        return;
    }
    const std::size_t whole = (bytes + kLargePage - 1) & ~(kLargePage - 1);
    KeptBlocks& kept = Kept();
    {
        std::lock_guard<std::mutex> guard(kept.lock);
        if (whole <= kKeptBytes) {
            // The oldest go first: the sizes let go last are the likeliest.
            while (kept.bytes + whole > kKeptBytes) {
                std::free(kept.blocks.front().first);
                kept.bytes -= kept.blocks.front().second;
                kept.blocks.erase(kept.blocks.begin());
            }
            try {
                kept.blocks.emplace_back(p, whole);
                kept.bytes += whole;
                Poison(p, whole);
                return;
            } catch (const std::bad_alloc&) {
                // no room to note it: let it go
            }
        }
    }
    std::free(p);
}

std::size_t KeptPixelMemory() {
    KeptBlocks& kept = Kept();
    std::lock_guard<std::mutex> guard(kept.lock);
    return kept.bytes;
}

} // namespace platform::os
