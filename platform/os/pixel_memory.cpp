// Pixel memory: large blocks on large pages, kept a while once let go.

#include "platform/os/pixel_memory.h"

#include <cstdint>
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
// Blocks from here up are kept when let go, in steps of kKeptStep below a
// large page; those are made present in one call when made: a picture's
// first touch a page at a time costs a fault a page, each slow on some
// virtual machines.
constexpr std::size_t kKeepFrom = std::size_t{256} << 10;
constexpr std::size_t kKeptStep = std::size_t{64} << 10;

// Blocks let go are kept for the next of the same size, the last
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

void Populate([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) {
#if defined(__linux__)
#if !defined(MADV_POPULATE_WRITE)
    constexpr int MADV_POPULATE_WRITE = 23;
#endif
    // Only whole pages inside the block; only a hint: a kernel without it
    // leaves the pages to their first touch.
    constexpr std::uintptr_t kPage = 4096;
    const auto first = (reinterpret_cast<std::uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kPage - 1);
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#endif
}

// The whole block a request of kKeepFrom bytes or more takes.
std::size_t WholeOf(std::size_t bytes) {
    const std::size_t step = bytes >= kLargePage ? kLargePage : kKeptStep;
    return (bytes + step - 1) & ~(step - 1);
}

// A kept block of that size, the last let go first; null when none.
void* TakeKept(std::size_t whole) {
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
    return nullptr;
}

} // namespace

void* AllocatePixelMemory(std::size_t bytes) {
    if (bytes < kKeepFrom)
        return ::operator new(bytes);
    if (bytes > static_cast<std::size_t>(-1) - kLargePage)
        throw std::bad_alloc();
    const std::size_t whole = WholeOf(bytes);
    if (void* p = TakeKept(whole))
        return p;
    if (whole < kLargePage) {
        void* p = std::malloc(whole);
        if (p == nullptr)
            throw std::bad_alloc();
        Populate(p, whole);
        return p;
    }
    void* p = std::aligned_alloc(kLargePage, whole);
    if (p == nullptr)
        throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only a hint: without large pages the block works as any other. A last
    // large page the block fills less than half of stays in small pages: a
    // 600 x 900 picture would otherwise hold 2 MB more than its 2.06.
    const std::size_t over = bytes % kLargePage;
    const std::size_t large = over >= kLargePage / 2 ? whole : bytes - over;
    if (large != 0)
        madvise(p, large, MADV_HUGEPAGE);
    if (large != whole)
        madvise(static_cast<char*>(p) + large, whole - large, MADV_NOHUGEPAGE);
#endif
    return p;
}

void FreePixelMemory(void* p, std::size_t bytes) noexcept {
    if (bytes < kKeepFrom) {
        ::operator delete(p);
        return;
    }
    const std::size_t whole = WholeOf(bytes);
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
