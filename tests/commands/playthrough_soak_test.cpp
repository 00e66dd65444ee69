// The play-through again and again in one process, the game made anew each
// time, until a number of frames ran: every round plays to its end, and
// what the process holds after the last round (resident memory, open files,
// threads, the game's hub objects) stays within a bound of what it held
// after the first. Leaks and bad accesses are the sanitizer build's to
// find. ENGINE_SOAK_FRAMES sets the frames (20000 is about six minutes of
// play at 60 frames a second); without it the soak is two rounds.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/commands/support/playthrough.h"

#if defined(__SANITIZE_ADDRESS__)
#define PLAYTHROUGH_SOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLAYTHROUGH_SOAK_ASAN 1
#endif
#endif
#if defined(PLAYTHROUGH_SOAK_ASAN)
#include <sanitizer/allocator_interface.h>
#endif

namespace {

using commandtest::PlaythroughTest;

// Two rounds of about 500 frames: the least that compares a last round
// with a first.
constexpr std::uint32_t kShortSoakFrames = 1000;
// A round may take a little memory the first never needed (allocator
// pools); a leak of a round's worth grows far past it. The address
// sanitizer also keeps freed memory in its quarantine, up to 256 MB by
// default, before it is used again.
// There the heap the game holds is also read from the sanitizer, without
// the quarantine.
#if defined(PLAYTHROUGH_SOAK_ASAN)
constexpr bool kAddressSanitizer = true;
std::uint64_t LiveHeapKb() {
    return __sanitizer_get_current_allocated_bytes() / 1024;
}
#else
constexpr bool kAddressSanitizer = false;
std::uint64_t LiveHeapKb() {
    return 0;
}
#endif
constexpr std::uint64_t kLiveHeapSlackKb = 8 * 1024;
constexpr std::uint64_t kResidentSlackKb = (48 + (kAddressSanitizer ? 256 : 0)) * 1024;

std::uint32_t SoakFrames() {
    const char* text = std::getenv("ENGINE_SOAK_FRAMES");
    if (text == nullptr || *text == '\0')
        return kShortSoakFrames;
    const unsigned long value = std::strtoul(text, nullptr, 10);
    return value > 0 ? static_cast<std::uint32_t>(value) : kShortSoakFrames;
}

struct SoakSample {
    commandtest::ProcessUsage usage;
    std::uint64_t liveHeapKb = 0;
    std::uint32_t hubObjects = 0;
};

class PlaythroughSoakTest : public PlaythroughTest {
protected:
    SoakSample Sample() { return SoakSample{commandtest::ReadProcessUsage(), LiveHeapKb(), HubObjectCount()}; }
    static void Print(const char* when, std::uint32_t round, std::uint32_t frames, const SoakSample& s) {
        std::printf("soak %s round %u after %u frames: resident %llu kB, live heap %llu kB, open files %u, threads "
                    "%u, hub objects %u\n",
                    when, round, frames, static_cast<unsigned long long>(s.usage.residentKb),
                    static_cast<unsigned long long>(s.liveHeapKb), s.usage.openFiles, s.usage.threads, s.hubObjects);
    }
};

TEST_F(PlaythroughSoakTest, RoundAfterRoundHoldsNoMoreThanTheFirst) {
    const std::uint32_t target = SoakFrames();
    std::uint32_t frames = 0;
    std::uint32_t rounds = 0;
    SoakSample first;
    SoakSample last;
    StartGame();
    for (;;) {
        const commandtest::PlaythroughResult result = RunPlaythrough(*this);
        ++rounds;
        frames += result.frames;
        ASSERT_EQ(result.failure, "") << "round " << rounds << "\n" << DumpLines();
        ASSERT_TRUE(result.AllScenesEnded()) << "round " << rounds;
        ASSERT_TRUE(result.errorLines.empty()) << commandtest::PlaythroughNarrow(result.errorLines.front());
        last = Sample();
        if (rounds == 1)
            first = last;
        Print(rounds == 1 ? "first" : "then", rounds, frames, last);
        if (frames >= target && rounds >= 2)
            break;
        RestartGame();
    }

    EXPECT_EQ(last.hubObjects, first.hubObjects);
    EXPECT_EQ(last.usage.threads, first.usage.threads);
    EXPECT_LE(last.usage.openFiles, first.usage.openFiles);
    EXPECT_LE(last.usage.residentKb, first.usage.residentKb + kResidentSlackKb);
    EXPECT_LE(last.liveHeapKb, first.liveHeapKb + kLiveHeapSlackKb);
}

} // namespace
